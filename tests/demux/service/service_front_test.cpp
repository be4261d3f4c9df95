// The program in service mode, driven over real STP by the test peer, which
// plays the service router, the debugger and the state manager; the memory
// feeder is tools/fake_feeder.py. Every session runs under a time bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "demux/service_session.h"
#include "support/child.h"
#include "support/files.h"
#include "support/test_slice.h"
#include "support/watchdog.h"

using namespace servicesession;

namespace {

// The lines that begin with start.
size_t count_lines(const std::string& text, const std::string& start) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, start.size(), start) == 0) ++n;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

// The value after key on the peer's "usage <label>" line; -1 when none.
int64_t usage_of(const std::string& out, const std::string& label, const std::string& key) {
  size_t at = out.find("usage " + label + " ");
  if (at == std::string::npos) return -1;
  size_t end = out.find('\n', at);
  size_t k = out.find(key, at);
  if (k == std::string::npos || k > end) return -1;
  return std::stoll(out.substr(k + key.size()));
}

// Every checker_port the debugger was told, in order.
std::vector<std::string> checker_ports(const std::string& out) {
  std::vector<std::string> ports;
  const std::string key = "checker_port:";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    size_t end = out.find_first_of(",\n", at);
    ports.push_back(out.substr(at + key.size(), end - at - key.size()));
  }
  return ports;
}

// The router's side up to an accepted debugger connection: the program
// asks for the state manager first (accepted or refused), then offers its
// service, and the debugger connects to it. switches and shell as for
// serviceOffered.
std::string handshake(bool stateManager, const std::string& switches = "",
                      const std::string& shell = "") {
  return serviceOffered(stateManager, switches, shell) + connects(1);
}

// The router tells the program that the debugger has gone; the program
// must then end with status.
std::string debugger_leaves(int status) { return dropped(40, 8) + exits(status); }

// Debuggers after the first run in another process.
constexpr int kOtherPid = 4322;

// A further debugger connects to the service as "Vantrel2" (its routing
// number 9; the service's is the same 40).
const std::string kSecondDebuggerConnects = connects(2, kOtherPid);

class ServiceModeTest : public ::testing::Test {
 protected:
  // Runs the peer on the scenario; with a feeder, "@FEEDER@" in it becomes
  // the fake feeder's port (known only once the feeder runs).
  // image, when given, is the memory the feeder serves.
  testsupport::ChildResult run(const std::string& scenario, bool withFeeder,
                               const std::string& image = "") {
    const std::string path = dir_.file("scenario.tmpl");
    EXPECT_TRUE(testsupport::write_file(path, scenario));
    if (!withFeeder) return testsupport::run_child(kPeer, {kPeer, "--plain", path});
    return runWithFeeder(
        path, image.empty() ? std::vector<std::string>{} : std::vector<std::string>{image},
        feederOptions_);
  }

  // An Init of the scenario made, its description files in a directory of
  // their own, the program's libraries beside it; it starts no demux.
  bool initOf(const demuxtest::Scenario& made, InitRequest* q) {
    const std::string other = dir_.file("other");
    if (::mkdir(other.c_str(), 0700) != 0 ||
        !testsupport::write_file(other + "/info.list", testsupport::read_file(made.infoList())))
      return false;
    q->trace = other;
    q->other = other;
    q->install = installDir();
    q->startDemuxing = false;
    return true;
  }

  testsupport::Watchdog watchdog_{"service mode session", 120000};
  testsupport::TempDir dir_;
  // Further options of the fake feeder.
  std::vector<std::string> feederOptions_;
};

TEST_F(ServiceModeTest, ADemuxBeforeAnyInitIsAnsweredAndTheLastDebuggerLeavingEndsTheLoop) {
  auto r = run(handshake(false) + R"(
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "expect", "iface": "Vantrel", "message": "PrintToCommandPane",
   "contains": ["error:0x0", "warning: Demux request ignored"]},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone"},)" +
              debugger_leaves(0),
          false);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "RECV: RequestServiceRouterDisconnect"), 1u) << r.out;
}

TEST_F(ServiceModeTest, TheLoopEndsWhenTheLastDebuggerLeavesWhileTheStateManagerStays) {
  auto r = run(handshake(true) + R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionDroppedEvent",
   "fields": {"serviceRN": 40, "remoteRN": 8}},
  {"do": "expect", "iface": "ServiceRouter", "message": "DropServiceConnection",
   "timeout_ms": 20000},
  {"do": "exit", "status": 0, "timeout_ms": 20000}
])",
               false);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // The state manager's link was still up at the end: shutdown dropped it.
  EXPECT_EQ(count(r.out, "RECV: DropServiceConnection"), 1u) << r.out;
}

TEST_F(ServiceModeTest, DemuxAbortEndsTheProcessOnlyOnceTheDebuggerHasGone) {
  auto r = run(handshake(false) + R"(
  {"do": "send", "iface": "Vantrel", "message": "DemuxAbort"},
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone"},)" +
                   debugger_leaves(0),
               false);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // Requests are still served while the abort waits; it ends the process
  // itself, not through main's shutdown.
  EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "RECV: RequestServiceRouterDisconnect"), 0u) << r.out;
}

// An Init that cannot set up (the kernel executable has no log information),
// sent twice on one connection with start_demuxing, then with full logging.
TEST_F(ServiceModeTest, InitRecordsTheTranscriptReusesTheFeederAndReportsANewCheckerPortEachTime) {
  const std::string other = dir_.file("other");
  const std::string trace = dir_.file("trace");
  const std::string transcript = dir_.file("transcript");
  const std::string unused = dir_.file("unused");
  for (const std::string& d : {other, trace, transcript, unused})
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
  ASSERT_TRUE(testsupport::write_file(other + "/info.list", R"(num_cores = 1
cpu_major_type = 0
cpu_minor_type = 0
cores { c0 { n = 1 } }
sourceroots { }
address_spaces {
  k { name = "kernel"; kernel = yes; ASID = 2; number = 2; uniquifier = 0; rewindor = no
      kavro_modifications = no; executable = ")" VANTREL_BINARY R"(" }
}
)"));
  auto init = [&](bool full, const std::string& transcriptDir) {
    InitRequest q;
    q.trace = trace;
    q.other = other;
    q.transcript = transcriptDir;
    q.hvsArgs = "\"-a\"";
    q.fullLogging = full;
    return q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x0"], "timeout_ms": 20000},)";
  };
  auto r = run(handshake(false) + init(false, transcript) + init(false, transcript) +
                   init(true, unused) + R"(
  {"do": "send", "iface": "Vantrel", "message": "GetLogRanges", "fields": {"read_first": 1}},
  {"do": "expect", "iface": "Vantrel", "message": "GetLogRanges"},)" +
                   debugger_leaves(0),
               true);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out;

  // One feeder connection: the version information was exchanged once.
  EXPECT_EQ(count_lines(r.out, "version "), 1u) << r.out;
  // A refused set-up starts no demux, start_demuxing or not.
  EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 0u) << r.out;
  // Each Init opened a further checker port.
  std::vector<std::string> ports = checker_ports(r.out);
  ASSERT_EQ(ports.size(), 3u) << r.out;
  for (const std::string& p : ports) EXPECT_NE(p, "0x0");
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_NE(ports[1], ports[2]);
  EXPECT_NE(ports[0], ports[2]);

  // The transcript of the plain Inits, with the description beside it.
  for (const char* name : {"info.list", "demux_inputs.json", "demux_inputs.mem"})
    EXPECT_TRUE(exists(transcript + "/" + name)) << name;
  EXPECT_EQ(testsupport::read_file(transcript + "/info.list"),
            testsupport::read_file(other + "/info.list"));
  EXPECT_NE(testsupport::read_file(transcript + "/demux_inputs.json").find("\"-a\""),
            std::string::npos);
  // Full logging: the log and the transcript in the other directory,
  // whatever the request named.
  for (const char* name : {"vantrel_kernel_records.log", "demux_inputs.json", "demux_inputs.mem"})
    EXPECT_TRUE(exists(other + "/" + name)) << name;
  EXPECT_FALSE(exists(unused + "/demux_inputs.json"));
  EXPECT_FALSE(exists(unused + "/info.list"));
}

// What a run leaves in its output directory, file by file ("-" for none).
// "demuxer.done" is left out: a replay always makes it, a live set-up only
// when its run finishes the streams.
std::string outputs_of(const std::string& dir) {
  std::string out;
  for (const char* name :
       {"vantrel_kernel_records.log", "output.hvs", "demuxed_dtrace", "demuxed_rtrace"}) {
    std::string path = dir + "/" + name;
    out += std::string(name) + ": " +
           (exists(path) ? "[" + testsupport::read_file(path) + "]" : "-") + "\n";
  }
  // The history names its own path: the directory is left out.
  for (size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at))
    out.replace(at, dir.size(), "DIR");
  return out;
}

// One core, 32-bit little-endian kernel, two chunks; the generic back end.
const char* const kOneCoreScenario =
    "{\"elfClass\":32,\"cpuMajor\":52,\"cores\":[{\"newestKernel\":1,\"newestTask\":0,"
    "\"apertureStart\":\"0x100000\",\"apertureEnd\":\"0x1fffff\"}],\"oldestDecodable\":0,"
    "\"descriptors\":[{\"kernelFirst\":1048576,\"beginTime\":1000,\"older\":null,\"newer\":1,"
    "\"bytesUsed\":256},{\"kernelFirst\":1052672,\"beginTime\":1010,\"older\":0,\"newer\":null,"
    "\"bytesUsed\":257}]}";

// One core whose kernel records fill two chunks (32-bit little-endian
// kernel, the generic back end): a run that decodes something.
const char* const kOneCoreRecordsScenario =
    R"({"elfClass":32,"cpuMajor":52,"numCores":1,"cores":[{"startTime":1000,"records":[
        {"k":"KCALL","u32":3,"dt":5},{"k":"LOCK_GOT","u32":1},{"chunkBreak":"kernel"},
        {"k":"LOCK_REL","u32":1},{"k":"KCALL_RET","u32":3}]}]})";

// A live set-up from the feeder with full logging: everything lands in the
// other directory, which the transcript shares (so no copy of "info.list"
// onto itself), the requested demux runs and is answered, and the recorded
// transcript replays to the same outputs.
TEST_F(ServiceModeTest, ALiveInitWithFullLoggingRecordsATranscriptThatReplaysTheSame) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreRecordsScenario));
  const std::string other = dir_.file("other");
  const std::string unused = dir_.file("unused");
  for (const std::string& d : {other, unused}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
  const std::string info = testsupport::read_file(made.infoList());
  ASSERT_TRUE(testsupport::write_file(other + "/info.list", info));
  const std::string install = installDir();

  InitRequest q;
  q.trace = unused;
  q.other = other;
  q.transcript = unused;
  q.install = install;
  q.fullLogging = true;
  q.versionExchange = false;
  // A replay reads with no budget: the live run must not be cut short by
  // one, or the replay asks for chunks the recording never read.
  q.logBytesToRead = 1 << 20;
  auto r = run(handshake(false) + q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)" +
                   debugger_leaves(0),
               true, made.image());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
  EXPECT_EQ(count_lines(r.out, "version "), 0u) << r.out;
  EXPECT_GT(count_lines(r.out, "request "), 0u) << r.out;

  for (const char* name : {"demux_inputs.json", "demux_inputs.mem", "vantrel_kernel_records.log"})
    EXPECT_TRUE(exists(other + "/" + name)) << name;
  EXPECT_EQ(testsupport::read_file(other + "/info.list"), info);
  EXPECT_FALSE(exists(unused + "/demux_inputs.json"));
  EXPECT_FALSE(exists(unused + "/demuxed_dtrace"));
  // The run decoded the records of both chunks, the older one's too.
  const std::string records = testsupport::read_file(other + "/vantrel_kernel_records.log");
  for (const char* name : {" KCALL\n", " LOCK_GOT\n", " LOCK_REL\n", " KCALL_RET\n"})
    EXPECT_NE(records.find(name), std::string::npos) << name << records;

  // The replay's directory has a name as long as "other": the history
  // holds its own path with its length, and only the path is masked.
  const std::string replayed = dir_.file("again");
  ASSERT_EQ(::mkdir(replayed.c_str(), 0700), 0);
  auto replay = testsupport::run_child(
      VANTREL_BINARY, {VANTREL_BINARY, "-replay", other, "-dest_dir", replayed});
  EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
  EXPECT_EQ(outputs_of(other), outputs_of(replayed));
}

// A close that fails in a live run (as on network storage that reports
// write-back errors there) is a failed output, said as a failed write of
// the same file is: the streams and the marker at the run's end end the
// service naming the file; the kernel-record log, closed when its debugger
// leaves, too; the recorded replies are said to be incomplete.
TEST_F(ServiceModeTest, AFailedCloseInALiveRunIsAFailedOutput) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreRecordsScenario));
  const std::string eio = std::strerror(EIO);
  struct Case {
    const char* name;  // the file whose close fails
    bool atRunEnd;     // the run's end says it, before its DemuxDone
    std::string text;  // what is said ("@" the directory)
    int status;
  } cases[] = {
      {"demuxed_dtrace", true, "vantrel: fatal: Error writing to @/demuxed_dtrace: " + eio, 255},
      {"demuxed_rtrace", true, "vantrel: fatal: Error writing to @/demuxed_rtrace: " + eio, 255},
      {"demuxer.done", true, "vantrel: fatal: Failed to create @/demuxer.done: " + eio, 255},
      {"vantrel_kernel_records.log", false,
       "vantrel: fatal: Error writing to @/vantrel_kernel_records.log: " + eio, 255},
      {"demux_inputs.mem", false,
       "vantrel: error: Failed to write demux_inputs.mem: the transcript is incomplete", 0},
  };
  for (const Case& c : cases) {
    const std::string other = dir_.file(std::string("other-") + c.name);
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    ASSERT_TRUE(
        testsupport::write_file(other + "/info.list", testsupport::read_file(made.infoList())));
    InitRequest q;
    q.trace = q.other = q.transcript = other;
    q.install = installDir();
    q.fullLogging = true;
    q.versionExchange = false;
    std::string text = c.text;
    if (text.find('@') != std::string::npos) text.replace(text.find('@'), 1, other);
    const std::string shell = std::string("export LD_PRELOAD=") + VANTREL_CLOSE_FAULT +
                              " VANTREL_FAIL_CLOSE=" + c.name + "; ";
    std::string session = serviceOffered(false, "", shell) + connects(1) + q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},)";
    if (c.atRunEnd)
      session += R"(
  {"do": "expect", "iface": "Vantrel", "message": "PrintToCommandPane",
   "contains": ["error:0x1", ")" +
                 text + R"("], "timeout_ms": 30000},)" + exits(c.status);
    else
      session += R"(
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)" +
                 debugger_leaves(c.status);
    auto r = run(session, true, made.image());
    // The peer saw the program end with the status asked for.
    EXPECT_EQ(r.exit_status, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), c.atRunEnd ? 0u : 1u) << c.name << r.out;
    if (!c.atRunEnd) {
      // Said where the program's messages go once its debugger has gone.
      EXPECT_EQ(count(r.out + r.err, text), 1u) << c.name << r.out << r.err;
    }
  }
}

// A Demux while a run is going starts no second run: the run's DemuxDone
// answers it. The pause holds the run at its first chunk read. The second
// Demux goes out only once GetLogRanges is answered, when the loop turn that
// took the first Demux is over and the run is held (the peer cannot see the
// run begin; a second Demux taken before it would still pass, proving less).
TEST_F(ServiceModeTest, ADemuxDuringARunIsAnsweredByThatRunsDemuxDone) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreRecordsScenario));
  InitRequest q;
  ASSERT_TRUE(initOf(made, &q));
  q.logBytesToRead = 1 << 20;
  const std::string logRanges = R"(
  {"do": "send", "iface": "Vantrel", "message": "GetLogRanges",
   "fields": {"just_kernel": 1, "log_bytes_to_read": 0}},
  {"do": "expect", "iface": "Vantrel", "message": "GetLogRanges", "contains": ["ranges:\"0x"],
   "timeout_ms": 20000},)";
  auto r = run(handshake(false) + q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},
  {"do": "send", "iface": "Vantrel", "message": "DemuxSetPaused", "fields": {"paused": 1}},
  {"do": "send", "iface": "Vantrel", "message": "Demux"},)" +
                   logRanges + R"(
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "send", "iface": "Vantrel", "message": "DemuxSetPaused", "fields": {"paused": 0}},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)" +
                   // A second run would answer before this round trip ends.
                   logRanges + debugger_leaves(0),
               true, made.image());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
  // One run: the newest chunk was read once (a second run reads it again).
  EXPECT_EQ(count(r.out, "addr=0x101000 size="), 1u) << r.out;
}

// Init may follow a finished run on the same connection: the new set-up
// replaces the old run's log metadata, which that run's cores still point
// into. Both ways on from there end cleanly: the debugger leaving, or a
// second run. A suite of its own: each session runs a demux.
class ServiceModeReinitTest : public ServiceModeTest {};

TEST_F(ServiceModeReinitTest, InitAfterARunReplacesItsSetUp) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreRecordsScenario));
  InitRequest q;
  ASSERT_TRUE(initOf(made, &q));
  q.startDemuxing = true;
  q.logBytesToRead = 1 << 20;
  const std::string initAndRun = q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)";
  InitRequest again = q;
  again.startDemuxing = false;
  const std::string initOnly = again.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},)";
  const std::string demux = R"(
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)";
  struct Case {
    const char* what;
    std::string session;
    size_t runs;
  } cases[] = {
      {"Init, run, Init, the debugger leaves", initAndRun + initOnly, 1},
      {"Init, run, Init, run", initAndRun + initOnly + demux, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(handshake(false) + c.session + debugger_leaves(0), true, made.image());
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), c.runs) << r.out;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
  }
}

// One debugger's sequences of requests: the outputs of each session are
// those of the replay of its own transcript, byte for byte (full logging:
// everything lands in one directory). A second Demux on one Init is
// refused, with a DemuxDone; a set-up's run is complete after an earlier
// run; the debugger's questions about the log are no part of the
// transcript; a read budget that stops the run is replayed.
// The same records with their chunks' descriptors in the second group of
// 16: sixteen empty descriptors come first, the oldest decodable chunk among
// them. The Init decodes only the first group; the run reads the second.
std::string spreadOverTwoGroups(const std::string& scenario) {
  std::string empties;
  for (int i = 0; i < 16; ++i)
    empties += std::string(i > 0 ? "," : "") + R"({"kernelFirst":)" +
               std::to_string(0x200000 + 0x1000 * i) +
               R"(,"beginTime":900,"older":null,"newer":null,"bytesUsed":0})";
  std::string out = scenario;
  out.insert(out.rfind('}'), R"(,"oldestDecodable":0,"descriptors":[)" + empties + "]");
  return out;
}

class ServiceModeTranscriptTest : public ServiceModeTest {
 protected:
  void SetUp() override {
    // A log-range answer that decoded descriptors for the run would spare
    // the run a read its replay makes: the run's own come from a group the
    // Init did not read.
    ASSERT_TRUE(made_.make(spreadOverTwoGroups(kOneCoreRecordsScenario)));
    ASSERT_TRUE(initOf(made_, &q_));
    q_.versionExchange = false;
    q_.fullLogging = true;
    q_.logBytesToRead = 1 << 20;
  }

  std::string init() const {
    return q_.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},)";
  }
  static std::string demux() {
    return R"(
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)";
  }
  // Every mode of the log-range question, each answered.
  static std::string everyRange() {
    std::string out;
    for (const char* fields :
         {R"({"read_first": 1})", R"({"read_last": 1})", "{}", R"({"just_kernel": 1})",
          R"({"just_unread_ranges": 1, "log_bytes_to_read": 4096})",
          R"({"just_kernel": 1, "just_unread_ranges": 1})"})
      out += R"(
  {"do": "send", "iface": "Vantrel", "message": "GetLogRanges", "fields": )" +
             std::string(fields) + R"(},
  {"do": "expect", "iface": "Vantrel", "message": "GetLogRanges"},)";
    return out;
  }

  // The session, then its transcript replayed elsewhere: the same outputs.
  // Lines the live log holds of messages the replay never meets (skip) are
  // left out.
  void checkReplays(const std::string& session, size_t demuxDones,
                    const std::string& skip = "") {
    auto r = run(handshake(false) + session + debugger_leaves(0), true, made_.image());
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), demuxDones) << r.out;
    // As long a name as "other": the history holds its own path.
    const std::string replayed = dir_.file("rep" + std::to_string(10 + ++replays_));
    ASSERT_EQ(::mkdir(replayed.c_str(), 0700), 0);
    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", q_.other, "-dest_dir", replayed});
    EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
    std::string live = outputs_of(q_.other);
    for (size_t at; !skip.empty() && (at = live.find(skip)) != std::string::npos;)
      live.erase(live.rfind('\n', at) + 1, live.find('\n', at) - live.rfind('\n', at));
    EXPECT_EQ(live, outputs_of(replayed));
    EXPECT_NE(live.find("timestamp_lower_bound=0x"), std::string::npos) << live;
  }

  demuxtest::Scenario made_;
  InitRequest q_;
  int replays_ = 0;
};

TEST_F(ServiceModeTranscriptTest, ASecondDemuxOnOneInitIsRefused) {
  checkReplays(init() + demux() + R"(
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "expect", "iface": "Vantrel", "message": "PrintToCommandPane",
   "contains": ["warning: Demux request ignored: this Init's set-up has been demuxed already. )"
               R"(Send Init again before the next Demux."]},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone"},)",
               2, "Demux request ignored");
}

TEST_F(ServiceModeTranscriptTest, EachInitsRunIsCompleteAndLogQuestionsAreNotRecorded) {
  const struct {
    const char* name;
    std::string session;
  } cases[] = {
      {"Init, Demux, Init, Demux", init() + demux() + init() + demux()},
      {"every log-range mode before the run", init() + everyRange() + demux()},
      {"every log-range mode during a paused run", init() + R"(
  {"do": "send", "iface": "Vantrel", "message": "DemuxSetPaused", "fields": {"paused": 1}},
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "wait", "ms": 200},)" + everyRange() + R"(
  {"do": "send", "iface": "Vantrel", "message": "DemuxSetPaused", "fields": {"paused": 0}},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    checkReplays(c.session, c.session == cases[0].session ? 2 : 1);
  }
}

TEST_F(ServiceModeTranscriptTest, AReadBudgetThatStopsTheRunIsReplayed) {
  // One chunk's worth: the older of the two kernel chunks is never read.
  // A budget of 0 is none.
  const struct {
    uint64_t budget;
    bool olderChunkRead;
  } cases[] = {{4096, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    q_.logBytesToRead = c.budget;
    checkReplays(init() + demux(), 1);
    const std::string records =
        testsupport::read_file(q_.other + "/vantrel_kernel_records.log");
    EXPECT_EQ(records.find(" KCALL\n") != std::string::npos, c.olderChunkRead) << records;
    EXPECT_NE(records.find(" KCALL_RET\n"), std::string::npos) << records;
  }
}

// Two cores, each with two kernel chunks; core 1's begin later than all of
// core 0's. A budget of three chunks reads both newest chunks and asks for
// core 0's older one; core 1's chain ends at its newest chunk, which ends
// the run above core 0's older chunk: that read is never taken.
const char* const kBudgetLeavesAReadScenario =
    R"({"elfClass":32,"cpuMajor":52,"numCores":2,"cores":[
        {"startTime":1000,"records":[{"k":"KCALL","u32":3},{"chunkBreak":"kernel"},
                                     {"k":"KCALL_RET","u32":3}]},
        {"startTime":5000,"records":[{"k":"KCALL","u32":4},{"chunkBreak":"kernel"},
                                     {"k":"KCALL_RET","u32":4}]}]})";

// The feeder answers the stopped run's last read only once the next Init,
// its transcript open, reads. That reply belongs to the earlier run: it is
// neither the next transcript's first nor given to the next run.
TEST_F(ServiceModeTranscriptTest, AStoppedRunsLateReplyIsNoPartOfTheNextTranscript) {
  ASSERT_TRUE(made_.make(kBudgetLeavesAReadScenario));
  ASSERT_TRUE(
      testsupport::write_file(q_.other + "/info.list", testsupport::read_file(made_.infoList())));
  q_.logBytesToRead = 3 * 4096;
  // The reads of one Init and its run.
  auto once = run(handshake(false) + init() + demux() + debugger_leaves(0), true, made_.image());
  ASSERT_EQ(once.exit_status, 0) << once.out << once.err;
  const size_t reads = count_lines(once.out, "request ");
  ASSERT_GT(reads, 0u) << once.out;
  feederOptions_ = {"--hold", std::to_string(reads)};
  checkReplays(init() + demux() + init() + demux(), 2);
}

// The last word before the process ends reaches the debugger.
TEST_F(ServiceModeTest, NoLogDataToDecodeIsSaidToTheDebuggerBeforeTheEnd) {
  std::string scenario = kOneCoreScenario;
  scenario.replace(scenario.find("\"oldestDecodable\":0"), 19, "\"oldestDecodable\":null");
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(scenario));
  InitRequest q;
  ASSERT_TRUE(initOf(made, &q));
  q.versionExchange = false;
  auto r = run(handshake(false) + q.send(0, "Vantrel", false) + R"(
  {"do": "expect", "iface": "Vantrel", "message": "PrintToCommandPane",
   "contains": ["No log data to decode.\nAll log memory was used to load applications.\n"],
   "timeout_ms": 30000},
  {"do": "exit", "status": 255, "timeout_ms": 20000}
])",
               true, made.image());
  // The peer saw the program end with -1 and the message before it.
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
}

// DemuxAbort after a live set-up: requests are still served while it waits
// for the debugger to go, and then the outputs are finished.
TEST_F(ServiceModeTest, DemuxAbortAfterALiveInitFinishesTheOutputs) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreScenario));
  InitRequest q;
  ASSERT_TRUE(initOf(made, &q));
  auto r = run(handshake(false) + q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},
  {"do": "send", "iface": "Vantrel", "message": "DemuxAbort"},
  {"do": "send", "iface": "Vantrel", "message": "GetLogRanges", "fields": {"read_first": 1}},
  {"do": "expect", "iface": "Vantrel", "message": "GetLogRanges"},)" +
                   debugger_leaves(0),
               true, made.image());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 0u) << r.out;
  EXPECT_EQ(count(r.out, "RECV: RequestServiceRouterDisconnect"), 0u) << r.out;
  EXPECT_TRUE(exists(q.other + "/demuxer.done"));
  // The streams were closed: their headers reached the files.
  EXPECT_GE(testsupport::read_file(q.other + "/demuxed_dtrace").size(), 16u);
}

// A fatal error inside a request reaches the debugger before the process
// ends.
TEST_F(ServiceModeTest, InitWithoutAFeederPortIsFatalAndTheDebuggerIsTold) {
  InitRequest q;
  q.feederPort = "0";
  q.trace = q.other = dir_.path();
  auto r = run(handshake(false) + q.send() + exits(255), false);
  // The Init never gets its reply: the peer gives up on it.
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("send Init"), std::string::npos) << r.err;
  EXPECT_EQ(count(r.out, "RECV: PrintToCommandPane: error:0x1, message:\"vantrel: fatal: Failed to "
                         "find memory feeder port.\""),
            1u)
      << r.out;
}

// Full logging that cannot create its kernel-record log (a link planted
// under the name) ends the service with the file and the reason, before
// anything else of the Init; the link's target is left alone.
TEST_F(ServiceModeTest, InitWhoseKernelRecordLogCannotBeCreatedIsFatal) {
  const std::string log = dir_.file("vantrel_kernel_records.log");
  const std::string victim = dir_.file("victim");
  ASSERT_TRUE(testsupport::write_file(victim, std::string("precious")));
  ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
  InitRequest q;
  q.feederPort = "0";
  q.trace = q.other = dir_.path();
  q.fullLogging = true;
  auto r = run(handshake(false) + q.send() + exits(255), false);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(count(r.out, "RECV: PrintToCommandPane: error:0x1, message:\"vantrel: fatal: Failed to "
                         "create " +
                             log + ": Too many levels of symbolic links\""),
            1u)
      << r.out;
  EXPECT_EQ(count(r.out, "memory feeder"), 0u) << r.out;
  EXPECT_EQ(testsupport::read_file(victim), "precious");
}

// GetLogRanges reads the chunk descriptors even while the demux is paused;
// the pause is back afterwards and holds the next Init's reads, so that
// Init gets no answer.
TEST_F(ServiceModeTest, GetLogRangesCompletesWhilePausedAndThePauseIsBackAfterwards) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreScenario));
  InitRequest q;
  ASSERT_TRUE(initOf(made, &q));
  auto r = run(handshake(false) + q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},
  {"do": "send", "iface": "Vantrel", "message": "DemuxSetPaused", "fields": {"paused": 1}},
  {"do": "send", "iface": "Vantrel", "message": "GetLogRanges",
   "fields": {"just_kernel": 1, "log_bytes_to_read": 0}},
  {"do": "expect", "iface": "Vantrel", "message": "GetLogRanges", "contains": ["ranges:\"0x"]},)" +
                   q.send(3000) + debugger_leaves(0),
               true, made.image());
  // The peer gave up on the held Init (its send waits three seconds here,
  // not its default ten).
  EXPECT_EQ(count(r.out, "program-exit 1"), 1u) << r.out;
  EXPECT_NE(r.err.find("send Init"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(count(r.out, "RECV: GetLogRanges: ranges:\"0x"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "RECV: Init:"), 1u) << r.out;
}

// GetELFPaths hands its files to the chunk-file reader, whose fatal text
// reaches the debugger.
TEST_F(ServiceModeTest, GetELFPathsReadsTheNamedChunkFile) {
  const std::string missing = dir_.file("no-such-chunks");
  auto r = run(handshake(false) + R"(
  {"do": "send", "iface": "Vantrel", "message": "GetELFPaths",
   "fields": {"log_bytes_to_read": 0, "kernel_chunk_filename": ")" +
                   missing + R"(", "results_filename": ")" + dir_.file("paths") + R"("}},
  {"do": "expect", "iface": "Vantrel", "message": "PrintToCommandPane",
   "contains": ["error:0x1", "fatal: getELFPaths: Failed to open )" +
                   missing + R"("], "timeout_ms": 20000},
  {"do": "exit", "status": 255, "timeout_ms": 20000}
])",
               false);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_FALSE(exists(dir_.file("paths.done")));
}

// A second debugger that only connects does not become the channel the
// program speaks through: the first one's request, answered outside any
// read, still tells the first one (here its fatal end).
TEST_F(ServiceModeTest, ADebuggerThatOnlyConnectsTakesNoOnesMessages) {
  const std::string missing = dir_.file("no-such-chunks");
  auto r = run(handshake(false) + kSecondDebuggerConnects + R"(
  {"do": "send", "iface": "Vantrel", "message": "GetELFPaths",
   "fields": {"log_bytes_to_read": 0, "kernel_chunk_filename": ")" +
                   missing + R"(", "results_filename": ")" + dir_.file("paths") + R"("}},
  {"do": "expect", "iface": "Vantrel", "message": "PrintToCommandPane",
   "contains": ["error:0x1", "fatal: getELFPaths: Failed to open )" +
                   missing + R"("], "timeout_ms": 20000},
  {"do": "exit", "status": 255, "timeout_ms": 20000}
])",
               false);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

// Branch coverage switched on by the state manager: the task's profile,
// written beside the other outputs, counts where control went from each
// block's end, also where the trace of one execution of a block is split
// (the barrier's time inside the loop's block, a dispatch resumed inside
// it). The program (tools/gen_scenario_switches.py): main's block at
// 0x1000 falls into the loop's block at 0x100c, whose b.ne at 0x1034 goes
// back to it or falls through to 0x1038, which falls into "b ." at 0x1044.
TEST_F(ServiceModeTest, BranchCoverageCountsTheEdgesTheTaskTook) {
  // main's debug information is cut to its first block: the loop's blocks
  // lie outside every procedure and are found as the trace meets them, in
  // parts first.
  const char* const scenarios[] = {
      // Switched out between the barrier's adr and its first store: the
      // second pass's block is traced in two dispatches.
      "a64_barrier_split",
      // Switched out at a block entry, each pass in a dispatch of its own;
      // the barrier's time splits each pass's trace.
      "a64_redispatch",
  };
  // Each block's last instruction with its successors, counted by hand: the
  // loop runs twice (back to its start once, then out); the task ends in
  // "b ." (the block 0x1038 to 0x1044), whose own edge is never counted
  // (the trace ends there).
  const std::string blocks =
      "0x1008: 0x100c=1\n"
      "0x1034: 0x100c=1 0x1038=1\n"
      "0x1044:\n";
  std::vector<std::string> texts;
  for (const char* scenario : scenarios) {
    std::string text = testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/" +
                                              std::string(scenario) + ".json");
    const std::string size = "\"size\": 72";
    const size_t at = text.find(size);
    ASSERT_NE(at, std::string::npos) << scenario;
    text.replace(at, size.size(), "\"size\": 12");
    texts.push_back(text);
  }
  demuxtest::Scenarios made;
  ASSERT_TRUE(made.make(texts));
  const std::string install = installDir();
  for (size_t i = 0; i < std::size(scenarios); ++i) {
    SCOPED_TRACE(scenarios[i]);
    const std::string other = dir_.file(std::string("other") + std::to_string(i));
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0) << other;
    ASSERT_TRUE(testsupport::write_file(other + "/info.list",
                                        testsupport::read_file(made.infoList(i))));
    InitRequest q;
    q.trace = other;
    q.other = other;
    q.install = install;
    q.logBytesToRead = 1 << 20;
    auto r = run(handshake(true, R"(,
                {"_group": "XSwitch", "_name": "VantrelBranchCoverage", "_value": 1})") +
                     q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)" +
                     debugger_leaves(0),
                 true, made.image(i));
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(exists(other + "/profiler.done"));
    // The blocks of the profile with their successors, from the file.
    auto read = testsupport::run_child(
        VANTREL_PYTHON,
        {VANTREL_PYTHON, "-c",
         "import glob, sys\n"
         "sys.path.insert(0, sys.argv[1])\n"
         "from read_profile import read_profile\n"
         "files = glob.glob(sys.argv[2] + '/app.elf_*_dtrace.pro')\n"
         "assert len(files) == 1, files\n"
         "for b in read_profile(open(files[0], 'rb').read())['blocks']:\n"
         "    print('0x%x:' % b['address'] + ''.join(' 0x%x=%d' % (d['address'], d['count'])\n"
         "          for d in b['destinations']))\n",
         VANTREL_SOURCE_DIR "/tools", other});
    ASSERT_EQ(read.exit_status, 0) << read.err;
    EXPECT_EQ(read.out, blocks);
  }
}

// Branch coverage on for a target whose processor's code cannot be decoded
// (the bundled recording: the generic back end, which answers no question
// about basic blocks): nothing is profiled, the debugger is told once, and
// the run goes on to write what it writes with coverage off.
TEST_F(ServiceModeTest, BranchCoverageOnATargetWithoutBlockDecodingCollectsNothing) {
  demuxtest::Scenario made;
  ASSERT_TRUE(
      made.make(testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/bundled.json")));
  const std::string notice =
      "warning: No branch coverage is collected: the code of this target's processor cannot "
      "be decoded.";
  std::map<std::string, std::string> outputs[2];
  for (int coverage : {1, 0}) {
    SCOPED_TRACE(coverage != 0 ? "coverage on" : "coverage off");
    const std::string other = dir_.file("coverage" + std::to_string(coverage));
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0) << other;
    ASSERT_TRUE(testsupport::write_file(other + "/info.list",
                                        testsupport::read_file(made.infoList())));
    InitRequest q;
    q.trace = other;
    q.other = other;
    q.install = installDir();
    auto r = run(handshake(true, R"(,
                {"_group": "XSwitch", "_name": "VantrelBranchCoverage", "_value": )" +
                                     std::to_string(coverage) + "}") +
                     q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)" +
                     debugger_leaves(0),
                 true, made.image());
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    size_t told = 0;
    for (size_t at = r.out.find(notice); at != std::string::npos; at = r.out.find(notice, at + 1))
      ++told;
    EXPECT_EQ(told, coverage != 0 ? 1u : 0u) << r.out;
    outputs[coverage] = filesOf(other);
  }
  // With coverage on, the marker that the profiler is done and no profile;
  // everything else as with coverage off.
  EXPECT_EQ(outputs[1].count("profiler.done"), 1u);
  outputs[1].erase("profiler.done");
  EXPECT_EQ(outputs[1].size(), outputs[0].size());
  for (const auto& [name, text] : outputs[0]) {
    auto it = outputs[1].find(name);
    ASSERT_NE(it, outputs[1].end()) << name;
    EXPECT_TRUE(it->second == text) << name << " differs with coverage on";
  }
}

// Debuggers that come and go beside one that stays: each takes away only
// its own channel and set-up, frees what it held, and the one that stays
// goes on through its own channel. The one process-wide set-up is the
// latest Init's: a debugger whose set-up another replaced must Init again.
// Each session ends with exactly one demux, answered to the debugger that
// stayed.
class ServiceModeDebuggersTest : public ServiceModeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(made_.make(kOneCoreRecordsScenario));
    ASSERT_TRUE(initOf(made_, &q_));
    q_.versionExchange = false;
    q_.logBytesToRead = 1 << 20;
  }

  std::string init(const std::string& iface) const {
    return q_.send(0, iface) + R"(
  {"do": "expect", "iface": ")" + iface + R"(", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},)";
  }
  // answer: the start of the ranges text, after its opening quote.
  static std::string ranges(const std::string& iface, const char* answer) {
    return R"(
  {"do": "send", "iface": ")" + iface + R"(", "message": "GetLogRanges",
   "fields": {"just_kernel": 1, "log_bytes_to_read": 0}},
  {"do": "expect", "iface": ")" + iface + R"(", "message": "GetLogRanges",
   "contains": ["ranges:\")" + answer + R"("], "timeout_ms": 20000},)";
  }

  void check(const std::string& session) {
    auto r = run(handshake(false) + session + exits(0), true, made_.image());
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
    EXPECT_EQ((r.out + r.err).find("No connection to debug server"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
  }

  demuxtest::Scenario made_;
  InitRequest q_;
};

TEST_F(ServiceModeDebuggersTest, ASecondThatConnectsAndLeavesLeavesTheFirstItsChannel) {
  check(init("Vantrel") + kSecondDebuggerConnects + dropped(40, 9) + ranges("Vantrel", "0x") +
        demux("Vantrel") + dropped(40, 8));
}

TEST_F(ServiceModeDebuggersTest, ASecondThatSetsUpAndLeavesTakesItsSetUpAlong) {
  // The first debugger's set-up was replaced: nothing to answer until it
  // sets up again.
  check(init("Vantrel") + kSecondDebuggerConnects + init("Vantrel2") + dropped(40, 9) +
        ranges("Vantrel", "\\\"") + init("Vantrel") + demux("Vantrel") + dropped(40, 8));
}

TEST_F(ServiceModeDebuggersTest, TheFirstLeavingLeavesTheSecondItsSetUp) {
  check(init("Vantrel") + kSecondDebuggerConnects + init("Vantrel2") + dropped(40, 8) +
        ranges("Vantrel2", "0x") + demux("Vantrel2") + dropped(40, 9));
}

TEST_F(ServiceModeDebuggersTest, ADebuggerLeavingDuringAnothersRunLeavesTheRunItsChannel) {
  // The first debugger's Init made the set-up after the second's: the run
  // reads through the first's channel, held paused while the second (whose
  // set-up was replaced) leaves.
  check(kSecondDebuggerConnects + init("Vantrel2") + init("Vantrel") + R"(
  {"do": "send", "iface": "Vantrel", "message": "DemuxSetPaused", "fields": {"paused": 1}},
  {"do": "send", "iface": "Vantrel", "message": "Demux"},
  {"do": "wait", "ms": 300},)" + dropped(40, 9) + R"(
  {"do": "wait", "ms": 300},
  {"do": "send", "iface": "Vantrel", "message": "DemuxSetPaused", "fields": {"paused": 0}},
  {"do": "expect", "iface": "Vantrel", "message": "DemuxDone", "timeout_ms": 30000},)" +
        ranges("Vantrel", "0x") + dropped(40, 8));
}

TEST_F(ServiceModeDebuggersTest, ASecondLeavingKeepsTheFirstsFullLog) {
  q_.fullLogging = true;
  check(init("Vantrel") + kSecondDebuggerConnects + dropped(40, 9) + demux("Vantrel") +
        dropped(40, 8));
  const std::string log = testsupport::read_file(q_.other + "/vantrel_kernel_records.log");
  EXPECT_NE(log.find("timestamp_lower_bound=0x"), std::string::npos) << log;
}

TEST_F(ServiceModeDebuggersTest, AnInitDuringARunIsRefusedAndLeavesTheRunItsSetUp) {
  // The second debugger runs its set-up and holds the run paused (its
  // reads wait) while one of the two sends Init; with full logging an Init
  // would also reopen the kernel-record log the run writes.
  const struct {
    const char* sender;
    bool full;
  } cases[] = {{"Vantrel", false}, {"Vantrel", true}, {"Vantrel2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + (c.full ? ", full logging" : ""));
    q_.fullLogging = c.full;
    check(init("Vantrel") + kSecondDebuggerConnects + init("Vantrel2") + R"(
  {"do": "send", "iface": "Vantrel2", "message": "DemuxSetPaused", "fields": {"paused": 1}},
  {"do": "send", "iface": "Vantrel2", "message": "Demux"},
  {"do": "wait", "ms": 300},)" + q_.send(0, c.sender) + R"(
  {"do": "expect", "iface": ")" + c.sender + R"(", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x1",
                "Init request refused: a demux is running. Send it again once the demux is done."],
   "timeout_ms": 20000},
  {"do": "send", "iface": "Vantrel2", "message": "DemuxSetPaused", "fields": {"paused": 0}},
  {"do": "expect", "iface": "Vantrel2", "message": "DemuxDone", "timeout_ms": 30000},)" +
          // The run's set-up is still there, and once the run is done the
          // sender sets up again (with full logging that would start the
          // log afresh, so the run's lines are looked at instead).
          ranges("Vantrel2", "0x") +
          (c.full ? std::string() : init(c.sender) + ranges(c.sender, "0x")) + dropped(40, 9) +
          dropped(40, 8));
    if (c.full) {
      const std::string log = testsupport::read_file(q_.other + "/vantrel_kernel_records.log");
      EXPECT_NE(log.find("timestamp_lower_bound=0x"), std::string::npos) << log;
    }
  }
}

// The request goes out without waiting for its answer.
std::string sends(const std::string& iface, const std::string& message,
                  const std::string& fields = "{}") {
  return R"(
  {"do": "send", "iface": ")" + iface + R"(", "message": ")" + message +
         R"(", "await": 0, "fields": )" + fields + "},";
}

const char* const kPause = R"({"paused": 1})";
const char* const kResume = R"({"paused": 0})";
const char* const kKernelRanges = R"({"just_kernel": 1, "log_bytes_to_read": 0})";
const char* const kRefusedInWait =
    R"("UL_support_present:0x1", "UL_init_error:0x1", "Init request refused: another request is )"
    R"(waiting for target memory. Send it again once that request is answered.")";

// Requests that overlap: each sent without waiting for the answer to the one
// before, by one debugger or by several that come and go meanwhile. A memory
// wait serves every other request; the feeder holds each reply 100 ms, or
// a pause holds the wait. Each session ends with status 0, every request
// answered as the case says, and the one run asked for complete with its
// DemuxDone.
struct OverlapCase {
  const char* name;
  bool slowFeeder;
  std::string session;
  // In place of the slow feeder's.
  std::vector<std::string> feederOptions = {};
};

class ServiceModeOverlapTest : public ServiceModeDebuggersTest {
 protected:
  void checkAll(const std::vector<OverlapCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      feederOptions_.clear();
      if (c.slowFeeder) feederOptions_ = {"--delay", "100"};
      if (!c.feederOptions.empty()) feederOptions_ = c.feederOptions;
      check(c.session);
    }
  }
  const std::string A = "Vantrel", B = "Vantrel2";
};

TEST_F(ServiceModeOverlapTest, OneDebuggersRequestsThatOverlap) {
  checkAll({
      {"log ranges, then an Init inside their wait", true,
       init(A) + sends(A, "GetLogRanges", kKernelRanges) + q_.send(0, A, false) +
           expects(A, "Init", kRefusedInWait) + expects(A, "GetLogRanges", R"("ranges:\"0x")") +
           demux(A) + dropped(40, 8)},
      {"an Init, then an Init inside its wait", true,
       q_.send(0, A, false) + q_.send(0, A, false) + expects(A, "Init", kRefusedInWait) +
           expects(A, "Init", kSetUp) + ranges(A, "0x") + demux(A) + dropped(40, 8)},
      {"log ranges between an Init's reads", false,
       sends(A, "DemuxSetPaused", kPause) + q_.send(0, A, false) + waits(300) +
           sends(A, "GetLogRanges", kKernelRanges) + waits(300) +
           sends(A, "DemuxSetPaused", kResume) + expects(A, "GetLogRanges", R"("ranges:\"\"")") +
           expects(A, "Init", kSetUp) + ranges(A, "0x") + demux(A) + dropped(40, 8)},
      // The feeder holds the Init's second read (the per-core records): the
      // metadata then knows where the descriptor array lies and how many
      // descriptors it has, not yet their size; nothing of the set-up is
      // ready to be answered from.
      {"log ranges during an Init's second read", false,
       q_.send(0, A, false) + waits(300) + sends(A, "GetLogRanges", R"({"read_first": 1})") +
           expects(A, "GetLogRanges", R"("ranges:\"\"")") + expects(A, "Init", kSetUp) +
           ranges(A, "0x") + demux(A) + dropped(40, 8),
       {"--hold", "2:800"}},
  });
}

TEST_F(ServiceModeOverlapTest, TwoDebuggersRequestsThatOverlapWhileOneComesOrGoes) {
  checkAll({
      {"the first's log ranges read through the second, who leaves meanwhile", true,
       init(A) + connects(2, kOtherPid) + init(B) + sends(A, "GetLogRanges", kKernelRanges) +
           waits(50) + dropped(40, 9) + expects(A, "GetLogRanges") + init(A) + demux(A) +
           dropped(40, 8)},
      {"the first's Init while the second, whose set-up is current, leaves", false,
       init(A) + connects(2, kOtherPid) + init(B) + sends(A, "DemuxSetPaused", kPause) +
           q_.send(0, A, false) + waits(300) + dropped(40, 9) + waits(200) +
           sends(A, "DemuxSetPaused", kResume) + expects(A, "Init", kSetUp) + ranges(A, "0x") +
           demux(A) + dropped(40, 8)},
      {"the second's Init while the first leaves", false,
       init(A) + connects(2, kOtherPid) + sends(B, "DemuxSetPaused", kPause) +
           q_.send(0, B, false) + waits(300) + dropped(40, 8) + waits(300) +
           sends(B, "DemuxSetPaused", kResume) + expects(B, "Init", kSetUp) + ranges(B, "0x") +
           demux(B) + dropped(40, 9)},
      {"the second's Init inside the first's log ranges", true,
       init(A) + connects(2, kOtherPid) + sends(A, "GetLogRanges", kKernelRanges) +
           q_.send(0, B, false) + expects(B, "Init", kRefusedInWait) +
           expects(A, "GetLogRanges", R"("ranges:\"0x")") + demux(A) + dropped(40, 9) +
           dropped(40, 8)},
      {"a second connects during a paused run", false,
       init(A) + sends(A, "DemuxSetPaused", kPause) + sends(A, "Demux") + waits(300) +
           connects(2, kOtherPid) + waits(300) + sends(A, "DemuxSetPaused", kResume) +
           expects(A, "DemuxDone") + dropped(40, 9) + dropped(40, 8)},
      {"a second connects during an Init", false,
       sends(A, "DemuxSetPaused", kPause) + q_.send(0, A, false) + waits(300) +
           connects(2, kOtherPid) + waits(300) + sends(A, "DemuxSetPaused", kResume) +
           expects(A, "Init", kSetUp) + demux(A) + dropped(40, 9) + dropped(40, 8)},
      {"the first asks for a run of the second's set-up: refused, the set-up stays", false,
       init(A) + connects(2, kOtherPid) + init(B) + demux(A) + ranges(B, "0x") + dropped(40, 9) +
           dropped(40, 8)},
      {"a second connects during log ranges", true,
       init(A) + sends(A, "GetLogRanges", kKernelRanges) + connects(2, kOtherPid) +
           expects(A, "GetLogRanges", R"("ranges:\"0x")") + demux(A) + dropped(40, 9) +
           dropped(40, 8)},
  });
}

// A debugger that leaves inside its own Init or inside the run of its
// set-up ends only those: the Init is abandoned (no set-up, nothing fatal)
// and the run ends as one that reads no more; a read whose reply was still
// on its way takes it when it comes. The debugger that stays, whose set-up
// the leaving one's Init replaced, sets up again and runs.
TEST_F(ServiceModeOverlapTest, ADebuggerLeavingInsideItsInitOrItsRunEndsOnlyThose) {
  const std::string stayerServed = waits(500) + init(A) + demux(A) + dropped(40, 8);
  checkAll({
      {"inside its Init, whose read a pause holds", false,
       init(A) + connects(2, kOtherPid) + sends(B, "DemuxSetPaused", kPause) +
           q_.send(1000, B, false) + waits(300) + dropped(40, 9) + stayerServed},
      {"inside its Init, whose reply is on its way", true,
       init(A) + connects(2, kOtherPid) + q_.send(1000, B, false) + waits(30) + dropped(40, 9) +
           stayerServed},
      {"inside its run, whose read a pause holds", false,
       init(A) + connects(2, kOtherPid) + init(B) + sends(B, "DemuxSetPaused", kPause) +
           sends(B, "Demux") + waits(300) + dropped(40, 9) + stayerServed},
      {"inside its run, whose reply is on its way", true,
       init(A) + connects(2, kOtherPid) + init(B) + sends(B, "Demux") + waits(150) +
           dropped(40, 9) + stayerServed},
  });
}

// The same on recordings whose runs read register-snapshot layouts through
// the run's own channel, two cores on four instruction sets (a core's
// newest chunk is among the run's reads): the leaving debugger's run
// reaches read n of its feeder connection (its Init's reads counted first),
// whose reply, and every later one, comes late (after it has left) or
// never. Its run ends there, its outputs finished; the debugger that stays
// then sets up and runs, and its outputs are those of its transcript's
// replay. The program's descriptors are back where they were once the
// leaving one's run is over.
struct LeavingRecording {
  const char* name;
  // The feeder requests of an Init of it and of the run after it (a read
  // beyond a run's last stalls nothing).
  int initReads, runReads;
};
const LeavingRecording kLeavingRecordings[] = {
    {"bundled_aarch64", 4, 8},
    {"x64_atomic_switch_two_cores", 4, 6},
    {"ppc_atomic_switch_two_cores", 4, 8},
    {"arm_atomic_switch_two_cores", 4, 6},
};

class ServiceModeLeavingTest : public ServiceModeTest {
 protected:
  static void SetUpTestSuite() {
    made_ = new demuxtest::Scenarios();
    std::vector<std::string> texts;
    for (const LeavingRecording& r : kLeavingRecordings)
      texts.push_back(testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/" +
                                             std::string(r.name) + ".json"));
    ASSERT_TRUE(made_->make(texts));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  // An Init of recording r into a new directory: its outputs land there,
  // with full logging the kernel-record log and the transcript too.
  InitRequest initInto(size_t r, const std::string& dir, bool run, bool full) {
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_TRUE(testsupport::write_file(dir + "/info.list",
                                        testsupport::read_file(made_->infoList(r))));
    InitRequest q;
    q.trace = q.other = dir;
    q.install = installDir();
    q.fullLogging = full;
    q.versionExchange = false;
    q.startDemuxing = run;
    return q;
  }

  static demuxtest::Scenarios* made_;
};

demuxtest::Scenarios* ServiceModeLeavingTest::made_ = nullptr;

TEST_F(ServiceModeLeavingTest, ADebuggerLeavingAtAnyReadOfItsRunEndsOnlyThatRun) {
  const std::string A = "Vantrel", B = "Vantrel2";
  const std::string setUp = R"("UL_support_present:0x1", "UL_init_error:0x0")";
  // Each case: a recording, a read and how late its reply comes (0: never).
  struct Case {
    size_t recording;
    int read;
    int lateMs;
  };
  std::vector<Case> cases;
  for (size_t r = 0; r < std::size(kLeavingRecordings); ++r)
    for (int n = 1; n <= kLeavingRecordings[r].runReads; ++n)
      for (int late : {600, 0})
        cases.push_back({r, kLeavingRecordings[r].initReads + n, late});
  for (size_t k = 0; k < cases.size(); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(kLeavingRecordings[c.recording].name) + ", read " +
                 std::to_string(c.read) + (c.lateMs > 0 ? ", late" : ", never"));
    const std::string tag = std::to_string(k);
    const std::string first = dir_.file("first" + tag), leaving = dir_.file("leave" + tag),
                      stays = dir_.file("stays" + tag);
    // The one that stays is the feeder's first connection, the leaving
    // one its second.
    feederOptions_ = {"--stall", "2:" + std::to_string(c.read) +
                                     (c.lateMs > 0 ? ":" + std::to_string(c.lateMs) : "")};
    // Counted once the first set-up has run: nothing of it is open then.
    // Only the run of the one that stays writes a kernel-record log.
    auto r =
        run(handshake(false) + initInto(c.recording, first, true, false).send(0, A) +
                expects(A, "Init", setUp) + expects(A, "DemuxDone") + R"(
  {"do": "usage", "label": "before"},)" +
                connects(2, kOtherPid) + initInto(c.recording, leaving, true, false).send(0, B) +
                expects(B, "Init", setUp) + waits(400) + dropped(40, 9) + waits(300) + R"(
  {"do": "usage", "label": "after"},)" +
                initInto(c.recording, stays, true, true).send(0, A) + expects(A, "Init", setUp) +
                expects(A, "DemuxDone") + dropped(40, 8) + exits(0),
            true, made_->image(c.recording));
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ(r.out.find("fatal:"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 2u) << r.out;
    // The leaving one's run ended and finished its outputs.
    EXPECT_TRUE(exists(leaving + "/demuxer.done"));
    const int64_t before = usage_of(r.out, "before", "fds=");
    ASSERT_GT(before, 0) << r.out;
    EXPECT_EQ(usage_of(r.out, "after", "fds="), before) << r.out;

    const std::string replayed = dir_.file("again" + tag);
    ASSERT_EQ(::mkdir(replayed.c_str(), 0700), 0);
    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", stays, "-dest_dir", replayed});
    EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
    const std::string live = outputs_of(stays);
    EXPECT_NE(live.find("demuxed_dtrace: ["), std::string::npos) << live;
    EXPECT_EQ(live, outputs_of(replayed));
  }
}

// A debugger that leaves inside its Init or its run while its feeder
// connection ends (closed or reset) in the same moment: whichever of the
// two the program notices first, only that Init or run ends. The feeder
// ends the connection at one of the leaving debugger's reads; then either
// the program sees that before the debugger's leaving comes, or it is
// stopped while both reach it and so meets them in one turn of its loop.
// The debugger that stays is then served, and its outputs are those of its
// transcript's replay; without it, the leaving one was the last and the
// program ends with status 0.
TEST_F(ServiceModeLeavingTest, ADebuggerLeavingAsItsFeederConnectionEndsEndsOnlyItsOwnRequest) {
  const std::string setUp = R"("UL_support_present:0x1", "UL_init_error:0x0")";
  const size_t kRecording = 1;  // two cores, x86-64
  const int initRead = 2, runRead = kLeavingRecordings[kRecording].initReads + 3;
  struct Case {
    bool inRun;
    const char* how;  // "fin" or "rst"
    bool oneTurn;     // else the feeder's end is seen first
    bool alone;       // no other debugger
  };
  std::vector<Case> cases;
  for (bool inRun : {false, true})
    for (const char* how : {"fin", "rst"})
      for (bool oneTurn : {false, true}) cases.push_back({inRun, how, oneTurn, false});
  cases.push_back({true, "fin", false, true});
  cases.push_back({false, "rst", true, true});
  for (size_t k = 0; k < cases.size(); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(c.inRun ? "run" : "Init") + ", " + c.how +
                 (c.oneTurn ? ", one turn" : ", feeder first") + (c.alone ? ", alone" : ""));
    const std::string tag = std::to_string(k);
    const std::string first = dir_.file("first" + tag), leaving = dir_.file("leave" + tag),
                      stays = dir_.file("stays" + tag), reached = dir_.file("reached" + tag),
                      go = dir_.file("go" + tag), done = dir_.file("done" + tag);
    ASSERT_TRUE(testsupport::write_file(go + ".tmp", ""));
    const std::string leaver = c.alone ? "Vantrel" : "Vantrel2";
    const int leaverRN = c.alone ? 8 : 9;
    feederOptions_ = {"--cut", std::string(c.alone ? "1" : "2") + ":" +
                                   std::to_string(c.inRun ? runRead : initRead) + ":" + c.how,
                      "--cut-done", done};
    if (c.oneTurn)
      feederOptions_.insert(feederOptions_.end(), {"--cut-reached", reached, "--cut-when", go});
    std::string session = handshake(false);
    if (!c.alone)
      session += initInto(kRecording, first, true, false).send(0, "Vantrel") +
                 expects("Vantrel", "Init", setUp) + expects("Vantrel", "DemuxDone") +
                 connects(2, kOtherPid);
    // Inside the Init, whose answer never comes; or inside the run the
    // Init asked for.
    const InitRequest q = initInto(kRecording, leaving, true, false);
    session += c.inRun ? q.send(0, leaver) + expects(leaver, "Init", setUp)
                       : q.send(5000, leaver, false);
    if (c.oneTurn) {
      session += R"(
  {"do": "await_file", "path": ")" + reached + R"(", "timeout_ms": 20000},
  {"do": "signal", "signal": "STOP"},)" + dropped(40, leaverRN) + R"(
  {"do": "rename", "from": ")" + go + R"(.tmp", "to": ")" + go + R"("},
  {"do": "await_file", "path": ")" + done + R"(", "timeout_ms": 20000},)" + waits(50) + R"(
  {"do": "signal", "signal": "CONT"},)";
    } else {
      session += R"(
  {"do": "await_file", "path": ")" + done + R"(", "timeout_ms": 20000},)" + waits(100) +
                 dropped(40, leaverRN);
    }
    if (!c.alone)
      session += waits(300) + initInto(kRecording, stays, true, true).send(0, "Vantrel") +
                 expects("Vantrel", "Init", setUp) + expects("Vantrel", "DemuxDone") +
                 dropped(40, 8);
    auto r = run(session + exits(0), true, made_->image(kRecording));
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ(r.out.find("fatal:"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), c.alone ? 0u : 2u) << r.out;
    if (c.alone) continue;

    const std::string replayed = dir_.file("again" + tag);
    ASSERT_EQ(::mkdir(replayed.c_str(), 0700), 0);
    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", stays, "-dest_dir", replayed});
    EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
    const std::string live = outputs_of(stays);
    EXPECT_NE(live.find("demuxed_dtrace: ["), std::string::npos) << live;
    EXPECT_EQ(live, outputs_of(replayed));
  }
}

// While its debugger stays connected, the end of its feeder connection
// (closed or reset, inside its Init or its run) ends the service, saying
// why.
TEST_F(ServiceModeLeavingTest, AConnectedDebuggersFeederConnectionEndingEndsTheService) {
  const std::string setUp = R"("UL_support_present:0x1", "UL_init_error:0x0")";
  const size_t kRecording = 1;
  struct Case {
    bool inRun;
    const char* how;
    const char* said;
  };
  const Case cases[] = {
      {false, "fin", "vantrel: fatal: Connection to feeder lost."},
      {true, "fin", "vantrel: fatal: Connection to feeder lost."},
      {false, "rst", "vantrel: fatal: Error reading from feeder socket.: Connection reset by peer"},
      {true, "rst", "vantrel: fatal: Error reading from feeder socket.: Connection reset by peer"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(c.inRun ? "run, " : "Init, ") + c.how);
    const int read = c.inRun ? kLeavingRecordings[kRecording].initReads + 3 : 2;
    feederOptions_ = {"--cut", "1:" + std::to_string(read) + ":" + c.how};
    const InitRequest q = initInto(kRecording, dir_.file("out" + std::to_string(k)), true, false);
    auto r = run(handshake(false) +
                     (c.inRun ? q.send(0, "Vantrel") + expects("Vantrel", "Init", setUp)
                              : q.send(8000, "Vantrel", false)) +
                     expects("Vantrel", "PrintToCommandPane", "\"error:0x1\"") + exits(255),
                 true, made_->image(kRecording));
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    // The peer saw the program end with status 255.
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ(count(r.out, "RECV: PrintToCommandPane: error:0x1, message:\"" + std::string(c.said) +
                               "\""),
              1u)
        << r.out;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 0u) << r.out;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
  }
}

// Debuggers that come one after another, each setting up and running and
// then leaving, beside one that stays: each takes along what it opened (its
// feeder connection, the checker ports its Init replies named), so the
// program holds no more descriptors than before they came.
TEST_F(ServiceModeDebuggersTest, DebuggersThatComeRunAndLeaveLeaveNoDescriptorsBehind) {
  InitRequest running = q_;
  running.startDemuxing = true;
  // Counted with no set-up open (its outputs are open until its run).
  std::string session = init("Vantrel") + demux("Vantrel") + R"(
  {"do": "usage", "label": "before"},)";
  for (int n = 2; n <= 31; ++n) {
    const std::string iface = "Vantrel" + std::to_string(n);
    session += connects(n, kOtherPid) + running.send(0, iface) + expects(iface, "DemuxDone") +
               dropped(40, 7 + n);
  }
  session += waits(300) + R"(
  {"do": "usage", "label": "after"},)" + init("Vantrel") + demux("Vantrel") + dropped(40, 8);
  auto r = run(handshake(false) + session + exits(0), true, made_.image());
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
  EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 32u) << r.out;
  const int64_t before = usage_of(r.out, "before", "fds=");
  ASSERT_GT(before, 0) << r.out;
  EXPECT_EQ(usage_of(r.out, "after", "fds="), before) << r.out;
}

// Two or three debuggers that connect, set up, ask for the log ranges,
// demux, pause and come and go in a seeded random order, each request sent
// without waiting for the answer to the one before. Debuggers that only
// connect may leave at any time; the others stay until every pause is
// lifted and the runs are done; others leave inside their own Init or
// inside the run their Init asked for. One debugger connects at the start,
// sends nothing meanwhile and stays: once the churn is over it sets up and
// demuxes, and so does a fresh debugger: the service is whole. Every
// session ends with status 0, no sanitizer or leak report, and every Init
// refused only for the reason the refusal names.
class ServiceModeChurnTest : public ServiceModeDebuggersTest {};

TEST_F(ServiceModeChurnTest, SeededSessionsOfDebuggersThatComeAndGo) {
  const char* const kModes[] = {R"({"read_first": 1})", R"({"read_last": 1})", "{}",
                                R"({"just_kernel": 1})",
                                R"({"just_unread_ranges": 1, "log_bytes_to_read": 4096})"};
  // Each reply held a little, so that requests overlap.
  feederOptions_ = {"--delay", "20"};
  InitRequest running = q_;
  running.startDemuxing = true;
  const std::string stayer = "Vantrel30";
  const uint32_t seeds[] = {7u, 1234u, 99991u, 4242u, 31337u};
  for (size_t k = 0; k < std::size(seeds); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    const uint32_t seed = seeds[k];
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    struct Debugger {
      std::string iface;
      int rn;
      bool connected;
      bool active;  // sent something: stays to the end
    };
    std::vector<Debugger> ds = {{"Vantrel", 8, true, true},
                                {"Vantrel2", 9, false, false},
                                {"Vantrel3", 10, false, false}};
    std::string session = init("Vantrel") + connects(30, kOtherPid);
    for (int event = 0; event < 28; ++event) {
      Debugger& d = ds[pick(static_cast<uint32_t>(ds.size()))];
      if (!d.connected) {
        if (d.rn == 9 || pick(2) == 0) {
          session += connects(d.rn - 7, kOtherPid);
          d.connected = true;
        }
        continue;
      }
      // A debugger that leaves inside its own request has sent nothing
      // before (the answers to what it sent would be awaited for ever).
      const bool mayLeave = !d.active && d.rn != 8;
      switch (pick(10)) {
        case 0:
        case 1:
          session += q_.send(0, d.iface, false);
          d.active = true;
          break;
        case 2:
        case 3:
          session += sends(d.iface, "GetLogRanges", kModes[pick(5)]);
          d.active = true;
          break;
        case 4:
          session += sends(d.iface, "DemuxSetPaused", pick(2) == 0 ? kPause : kResume);
          d.active = true;
          break;
        case 5:
          session += sends(d.iface, "Demux");
          d.active = true;
          break;
        case 6:
          if (!d.active) {
            session += dropped(40, d.rn);
            d.connected = false;
            d.rn += 3;  // a later connection is another debugger
            d.iface = "Vantrel" + std::to_string(d.rn - 7);
          }
          break;
        case 8:
        case 9:
          if (mayLeave) {
            // Inside its Init, or inside the run its Init asked for.
            session += (pick(2) == 0 ? q_ : running).send(500, d.iface, false) +
                       waits(static_cast<int>(pick(250))) + dropped(40, d.rn);
            d.connected = false;
            d.rn += 3;
            d.iface = "Vantrel" + std::to_string(d.rn - 7);
          }
          break;
        default:
          session += waits(static_cast<int>(pick(120)));
          break;
      }
    }
    for (const Debugger& d : ds)
      if (d.connected) session += sends(d.iface, "DemuxSetPaused", kResume);
    session += waits(800);
    for (const Debugger& d : ds)
      if (d.connected && d.rn != 8) session += dropped(40, d.rn);
    session += init(stayer) + demux(stayer) + dropped(40, 37);
    const std::string last = "Vantrel20";
    session +=
        connects(20, kOtherPid) + init(last) + demux(last) + dropped(40, 27) + dropped(40, 8);

    auto r = run(handshake(false) + session + exits(0), true, made_.image());
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("fatal:"), std::string::npos) << r.out;
    for (size_t at = r.out.find("RECV: Init: "); at != std::string::npos;
         at = r.out.find("RECV: Init: ", at + 1)) {
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      if (line.find("UL_init_error:0x1") != std::string::npos) {
        EXPECT_NE(line.find("Init request refused: "), std::string::npos) << line;
      }
    }
  }
}

// The checker port is open to any local process. What the checker
// connections hold together is bounded: many connections that each send
// more than a checker ever holds leave the program's size about where it
// was.
TEST_F(ServiceModeTest, ManyCheckerConnectionsHoldABoundedAmountOfMemory) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreScenario));
  InitRequest q;
  ASSERT_TRUE(initOf(made, &q));
  q.versionExchange = false;
  // Freed memory leaves the sanitizers' build at once, as it does the
  // release build's.
  auto r = run(handshake(false, "", "ASAN_OPTIONS=\\\"$ASAN_OPTIONS:quarantine_size_mb=0\\\"; export "
                                "ASAN_OPTIONS; ") +
                   q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init", "contains": ["checker_port:0x"],
   "timeout_ms": 30000},
  {"do": "usage", "label": "before"},
  {"do": "checkers", "iface": "Vantrel", "count": 64, "bytes": 1100000, "timeout_ms": 8000},
  {"do": "wait", "ms": 300},
  {"do": "usage", "label": "after"},
  {"do": "close_checkers", "count": 64},)" +
                   debugger_leaves(0),
               true, made.image());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
  EXPECT_EQ(count(r.out, "checkers opened 64"), 1u) << r.out;
  const int64_t before = usage_of(r.out, "before", "rss_kb=");
  const int64_t after = usage_of(r.out, "after", "rss_kb=");
  ASSERT_GT(before, 0) << r.out;
  // 64 connections holding what they were sent add some 40 MiB or more;
  // bounded, they add half of that or less.
  EXPECT_LT(after - before, 30 * 1024) << r.out;
}

// After an Init under "ulimit -n 40", checkers take every descriptor the
// program has left, one left pending. A checker that comes and goes first:
// the sanitizers' first look at a closing connection needs descriptors of
// its own.
const char* const kCheckersTakeEveryDescriptor = R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init", "contains": ["checker_port:0x"],
   "timeout_ms": 30000},
  {"do": "checkers", "iface": "Vantrel", "count": 1},
  {"do": "close_checkers", "count": 1},
  {"do": "wait", "ms": 200},
  {"do": "checkers", "iface": "Vantrel", "count": 100,
   "until": "Failed to accept feeder connection", "timeout_ms": 1000},)";

// At the descriptor limit a pending checker connection cannot be accepted:
// the program says so once and rests instead of spinning on the ready
// socket, and takes connections again once descriptors are free.
TEST_F(ServiceModeTest, AtTheDescriptorLimitTheCheckerPortRestsAndSaysSoOnce) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreScenario));
  InitRequest q;
  ASSERT_TRUE(initOf(made, &q));
  q.versionExchange = false;
  auto r = run(handshake(false, "", "ulimit -n 40; ") + q.send() +
                   kCheckersTakeEveryDescriptor + R"(
  {"do": "usage", "label": "before"},
  {"do": "wait", "ms": 1500},
  {"do": "usage", "label": "after"},
  {"do": "close_checkers", "count": 100},
  {"do": "wait", "ms": 300},)" +
                   debugger_leaves(0),
               true, made.image());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
  EXPECT_EQ(count(r.out, "RECV: PrintToCommandPane: error:0x1, message:\"vantrel: error: Failed "
                         "to accept feeder connection: Too many open files\""),
            1u)
      << r.out;
  const int64_t before = usage_of(r.out, "before", "cpu_ms=");
  const int64_t after = usage_of(r.out, "after", "cpu_ms=");
  ASSERT_GE(before, 0) << r.out;
  // A second and a half of waiting; a spinning loop spends most of it.
  EXPECT_LT(after - before, 300) << r.out;
}

// With the descriptors nearly all taken, the kernel executable can still
// be opened once but not for its log information: Init says it could not
// be opened, and why, rather than that it holds no log information.
TEST_F(ServiceModeTest, InitAtTheDescriptorLimitReportsTheFailedOpen) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(kOneCoreScenario));
  InitRequest q;
  ASSERT_TRUE(initOf(made, &q));
  q.versionExchange = false;
  // The checkers take every descriptor; closing the newest two (the one
  // left pending and one taken) leaves the program a single one.
  auto r = run(handshake(false, "", "ulimit -n 40; ") + q.send() +
                   kCheckersTakeEveryDescriptor + R"(
  {"do": "close_checkers", "count": 2},
  {"do": "wait", "ms": 300},)" +
                   q.send() + R"(
  {"do": "expect", "iface": "Vantrel", "message": "Init", "timeout_ms": 30000},
  {"do": "close_checkers", "count": 100},
  {"do": "wait", "ms": 300},)" +
                   debugger_leaves(0),
               true, made.image());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
  EXPECT_EQ(count(r.out, "RECV: Init:"), 2u) << r.out;
  EXPECT_EQ(r.out.find("does not contain a .osa section"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "RECV: Init: UL_support_present:0x0, UL_init_error:0x1, "
                         "UL_init_error_str:\"Failed to open '" +
                             made.kernel() + "': Too many open files.\""),
            1u)
      << r.out;
}

}  // namespace
