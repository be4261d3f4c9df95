// The target-memory channel: the request queue in process, and the feeder
// protocol against tools/fake_feeder.py, which runs the probe as its child
// and reports the frames it decoded, what the probe printed and its status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/io/vantrel_io.h"
#include "platform/plat_socket.h"
#include "support/child.h"

namespace {

using testsupport::run_child;

// Answers each read from a table at the wait, by address.
class TableIO : public VantrelIO {
 public:
  // Only notes the address, so nothing is answered until waitForMemory runs and several requests
  // can be outstanding at once. The channel and the size are ignored: a reply's length comes from
  // the table, not from what was asked.
  void requestMemory(uint64_t, uint32_t, VantrelMemRange range) override {
    sent.push_back(range.address);
  }
  // Answers every outstanding request, not just the one waited for, in the order they were sent.
  // The deliveries carry no id, so this order is what pairs each reply with its request.
  void waitForMemory(VantrelMemRequest*) override {
    for (uint64_t address : sent) {
      // An address missing from the table gets an empty entry here, and so a zero-length reply,
      // the same as an address listed with no bytes.
      const std::vector<uint8_t>& bytes = memory[address];
      deliverMemoryReply(static_cast<int32_t>(bytes.size()), bytes.data());
    }
    // Without this a second wait would deliver replies again for requests already answered.
    sent.clear();
  }
  std::map<uint64_t, std::vector<uint8_t>> memory;
  std::vector<uint64_t> sent;
};

// Sets the global target byte order for one scope and puts the old value back, so that one case's
// order does not leak into the next or into another test.
struct BigEndianScope {
  explicit BigEndianScope(int32_t v) : saved(demux_target_big_endian) {
    demux_target_big_endian = v;
  }
  ~BigEndianScope() { demux_target_big_endian = saved; }
  int32_t saved;
};

TEST(VantrelIOQueue, IdsCountOnAcrossChannelsAndRepliesGoInOrder) {
  TableIO io;
  io.memory[0x10] = {1, 2, 3, 4};
  // The empty entry makes a zero-length reply, which stands for a failed read and still uses up
  // its place in the queue.
  io.memory[0x20] = {};
  io.memory[0x30] = {9, 8};
  int32_t a = io.queueMemoryRequest(5, 0, {0x10, 4});
  int32_t b = io.queueMemoryRequest(5, 0, {0x20, 4});
  int32_t c = io.queueMemoryRequest(5, 0, {0x30, 2});
  // The ids are compared with the first one, so the test does not depend on where the numbering
  // starts.
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  // The sizes queued are 4, 4 and 2, so the 4 expected here is neither their sum, 10, nor the
  // newest request's 2.
  EXPECT_EQ(io.pendingReplySize(), 4);
  // Taking the last one answers all three in order.
  uint8_t* last = io.takeMemoryReply(c);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(last, last + 2), (std::vector<uint8_t>{9, 8}));
  // A taken reply belongs to the caller, who has to free it.
  gen_free_hook(last);
  // Replies already delivered no longer count as pending, though a and b have not been taken yet.
  EXPECT_EQ(io.pendingReplySize(), 0);
  EXPECT_EQ(io.takeMemoryReply(b), nullptr);  // the read failed
  // The oldest reply is taken last: replies are held by id until asked for, in whatever order that
  // happens.
  uint8_t* first = io.takeMemoryReply(a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  gen_free_hook(first);
  EXPECT_EQ(io.takeMemoryReply(a), nullptr);  // already taken
  // A queued request left untaken is freed with its channel (the leak
  // checker watches).
  io.queueMemoryRequest(5, 0, {0x10, 4});
}

TEST(VantrelIOQueue, ReadTargetValueByteOrderAndSizes) {
  struct Case {
    int32_t big_endian;
    uint64_t address;
    int32_t size;
    uint64_t want;
    bool ok;
  };
  // The same bytes are read in both orders where the size is above one: 89 AB CD EF gives
  // 0x89ABCDEF big-endian and 0xEFCDAB89 little-endian. All ones is the result without a value, so
  // only ok tells a failed read (0x600) from data of a size that cannot be converted (0x500).
  const Case cases[] = {
      {1, 0x100, 2, 0x1234, true},
      {0, 0x100, 2, 0x3412, true},
      {0, 0x200, 1, 0xFE, true},
      {1, 0x300, 4, 0x89ABCDEF, true},
      {0, 0x300, 4, 0xEFCDAB89, true},
      {1, 0x400, 8, 0x0102030405060708, true},
      {0, 0x400, 8, 0x0807060504030201, true},
      {0, 0x500, 3, 0xFFFFFFFFFFFFFFFF, true},  // data came, size unsupported
      {0, 0x600, 4, 0xFFFFFFFFFFFFFFFF, false},
  };
  TableIO io;
  io.memory[0x100] = {0x12, 0x34};
  io.memory[0x200] = {0xFE};
  io.memory[0x300] = {0x89, 0xAB, 0xCD, 0xEF};
  io.memory[0x400] = {1, 2, 3, 4, 5, 6, 7, 8};
  io.memory[0x500] = {1, 2, 3};
  io.memory[0x600] = {};
  for (const Case& c : cases) {
    BigEndianScope order(c.big_endian);
    // Starts as the opposite of the expected result, so a call that leaves ok unset fails the
    // check.
    bool ok = !c.ok;
    EXPECT_EQ(io.readTargetValue(1, 2, c.address, c.size, &ok), c.want) << c.address;
    EXPECT_EQ(ok, c.ok) << c.address;
  }
}

// ---- the feeder protocol, in real processes over a loopback socket ----

const std::string kProbe = VANTREL_PROBE_DIR "/demux_probe";
const std::string kFeeder = VANTREL_SOURCE_DIR "/tools/fake_feeder.py";
// Ten bytes from 0x1000 to 0x1009 for aid 1, uniq 7. The reads below follow from it: two bytes at
// 0x1008 are 12 34, and four at 0x1004 are aa bb cc dd, or 0xddccbbaa little-endian.
const std::string kImage = "1:7:1000:12345678aabbccdd1234";

struct FeederCase {
  const char* name;
  std::vector<std::string> feeder;  // options of the fake feeder
  std::vector<std::string> steps;   // probe steps
  std::string want;                 // the feeder's whole report
};

// Runs the feeder, which in turn starts the probe with the steps given after the "--". The status
// checked here is the feeder's own and must be 0 even in the fatal cases; the probe's 255 shows up
// as the report's program-exit line.
std::string run_feeder(const FeederCase& c) {
  std::vector<std::string> args = {VANTREL_PYTHON, kFeeder, "--region", kImage};
  args.insert(args.end(), c.feeder.begin(), c.feeder.end());
  args.push_back("--");
  args.push_back(kProbe);
  args.push_back("feeder");
  args.insert(args.end(), c.steps.begin(), c.steps.end());
  auto r = run_child(VANTREL_PYTHON, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// A plain pointer, so a case that begins with it wraps it in std::string first; otherwise the +
// would have no string operand.
const char* const kReq1000x4 = "request aid=1 uniq=7 pad=0 addr=0x1000 size=0x4\n";

TEST(VantrelMemReader, FeederCases) {
  // Step addresses are hexadecimal and sizes decimal: queue:2:0:400000:3145728 is reported as
  // addr=0x400000 size=0x300000. Feeder options that pick a reply count from 1, so "2=3" leaves
  // the first reply whole and gives the second a size of 3.
  const FeederCase cases[] = {
      {"big-endian 0x1234 reads as written; little-endian swaps it",
       {},
       {"connect", "be", "value:1:7:1008:2", "le", "value:1:7:1008:2"},
       "request aid=1 uniq=7 pad=0 addr=0x1008 size=0x2\n"
       "request aid=1 uniq=7 pad=0 addr=0x1008 size=0x2\n"
       "program-output value 0x1234 ok=1\n"
       "program-output value 0x3412 ok=1\n"
       "program-exit 0\n"},
      {"zero-length reply, then the next request gets its own reply",
       {"--zero", "1"},
       {"connect", "le", "value:1:7:1000:4", "value:1:7:1004:4"},
       std::string(kReq1000x4) + "request aid=1 uniq=7 pad=0 addr=0x1004 size=0x4\n"
                                 "program-output value 0xffffffffffffffff ok=0\n"
                                 "program-output value 0xddccbbaa ok=1\n"
                                 "program-exit 0\n"},
      {"a read the image does not cover yields no data",
       {},
       {"connect", "value:1:7:2000:4", "value:2:7:1000:4"},
       "request aid=1 uniq=7 pad=0 addr=0x2000 size=0x4\n"
       "request aid=2 uniq=7 pad=0 addr=0x1000 size=0x4\n"
       "program-output value 0xffffffffffffffff ok=0\n"
       "program-output value 0xffffffffffffffff ok=0\n"
       "program-exit 0\n"},
      {"replies sent a byte at a time and three replies in one write",
       {"--split", "--merge", "3", "--zero", "2"},
       {"connect", "queue:1:7:1000:4", "queue:1:7:1004:4", "queue:1:7:1000:8", "take", "take",
        "take"},
       std::string(kReq1000x4) + "request aid=1 uniq=7 pad=0 addr=0x1004 size=0x4\n"
                                 "request aid=1 uniq=7 pad=0 addr=0x1000 size=0x8\n"
                                 "program-output take 1 12345678\n"
                                 "program-output take 2 none\n"
                                 "program-output take 3 12345678aabbccdd\n"
                                 "program-exit 0\n"},
      {"version exchange first; a read queued before it gets the next reply",
       {},
       {"queue:1:7:1000:4", "connect-version", "take"},
       std::string("version 5 7b20207d00\n") + kReq1000x4 +
           "program-output take 1 12345678\n"
           "program-exit 0\n"},
      {"an unreadable version reply is a warning, not the read's reply",
       {"--version-reply", "{bad"},
       {"queue:1:7:1000:4", "connect-version", "take"},
       std::string("version 5 7b20207d00\n") + kReq1000x4 +
           "program-output demux_probe: warning: Error parsing version information from "
           "plovrik2:\n"
           "program-output Error: unexpected 'b' at beginning of object contents, got 'bad'\n"
           "program-output {bad\n"
           "program-output \n"
           "program-output take 1 12345678\n"
           "program-exit 0\n"},
      {"reads larger than the input buffer and than one send",
       {"--pattern", "2:0:400000:300000"},
       {"connect", "queue:2:0:400000:3145728", "queue:2:0:400000:327680", "take", "take"},
       "request aid=2 uniq=0 pad=0 addr=0x400000 size=0x300000\n"
       "request aid=2 uniq=0 pad=0 addr=0x400000 size=0x50000\n"
       "program-output take 1 3145728 bytes, pattern\n"
       "program-output take 2 327680 bytes, pattern\n"
       "program-exit 0\n"},
      // Fatal paths: the text on the channel, status 255.
      {"a reply of the wrong size names both sizes",
       {"--size", "2=3"},
       {"connect", "value:1:7:1000:4", "value:1:7:1000:4"},
       std::string(kReq1000x4) + kReq1000x4 +
           "program-output value 0x78563412 ok=1\n"
           "program-output demux_probe: fatal: Unexpected memory response size (got 0x3, "
           "expected 0x4)\n"
           "program-exit 255\n"},
      {"a huge length word is refused before any buffer is sized by it",
       {"--length", "1=0x7ffffff0"},
       {"connect", "value:1:7:1000:4"},
       std::string(kReq1000x4) +
           "program-output demux_probe: fatal: Unexpected memory response size (got "
           "0x7ffffff0, expected 0x4)\n"
           "program-exit 255\n"},
      {"a version reply longer than 64 KiB",
       {"--version-length", "0x10001"},
       {"connect-version"},
       "version 5 7b20207d00\n"
       "program-output demux_probe: fatal: Unexpected memory response size (got 0x10001, "
       "expected 0x10000)\n"
       "program-exit 255\n"},
      {"the feeder going away",
       {"--close", "1"},
       {"connect", "value:1:7:1000:4"},
       std::string(kReq1000x4) + "program-output demux_probe: fatal: Connection to feeder lost.\n"
                                 "program-exit 255\n"},
      {"no feeder port",
       {},
       {"port0"},
       "program-output demux_probe: fatal: Failed to find memory feeder port.\n"
       "program-exit 255\n"},
  };
  // The whole report is compared, so an extra, missing or reordered line fails the case. A failure
  // does not stop the loop, and the name tells which case it was.
  for (const FeederCase& c : cases) EXPECT_EQ(run_feeder(c), c.want) << c.name;
}

// The feeder socket as the platform layer makes it: connected to the
// loopback listener, close-on-exec, non-blocking, without Nagle's delay.
TEST(FeederSocket, LocalhostConnectionOptions) {
  plat::SockStage stage = plat::SockStage::Done;
  int32_t error = 0;
  // Port 0 lets the system choose a free one, which is read back below, so the test cannot clash
  // with a port in use. Nothing accepts the connection: the kernel completes it for a listening
  // socket.
  int32_t listener = plat::tcp_listen(0, true, 1, &stage, &error);
  ASSERT_GE(listener, 0) << error;
  int32_t port = 0;
  ASSERT_TRUE(plat::sock_local_port(listener, &port));
  int32_t fd = plat::tcp_connect_localhost(port, &stage, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(stage, plat::SockStage::Done);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  // Starts at 0, so the check below passes only if the option is really reported as set.
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  char peer[64] = {};
  ASSERT_TRUE(plat::sock_peer_address(fd, peer, sizeof peer));
  EXPECT_STREQ(peer, "127.0.0.1");
  plat::sock_close(fd, &error);

  // Nobody listening: the fatal text carries the system's reason.
  plat::sock_close(listener, &error);
  // The probe runs without the feeder here, so its output and status are seen directly. The port
  // had a listener until just now, which makes a refusal the expected answer.
  auto r = run_child(kProbe, {kProbe, "feeder", "connect", std::to_string(port)});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.out, "demux_probe: fatal: Failed to connect to memory feeder.: Connection refused\n");
}

}  // namespace
