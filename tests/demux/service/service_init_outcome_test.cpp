// What an Init's reply and a later Demux tell the debugger when the set-up
// is refused or another Init takes its place, what an Init that replaces
// an unrun set-up leaves in the directory they share, which debuggers a
// run and its answers are for, and how long an Init waits for the feeder's
// version. The program runs as a child driven over STP by tools/stp_peer
// (router and debuggers); tools/fake_feeder.py serves each debugger
// connection its recording.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "demux/service_session.h"
#include "support/child.h"
#include "support/files.h"
#include "support/watchdog.h"

using namespace servicesession;

namespace {

std::string pauses(int n) {
  return R"(
  {"do": "send", "iface": ")" +
         iface(n) + R"(", "message": "DemuxSetPaused", "await": 0, "fields": {"paused": 1}},)";
}

// An Init with full logging (everything of the set-up lands in dir, the
// transcript too) that starts no run. actLike: the act-like version text,
// as JSON string content. Without await the peer goes on at once.
std::string sendsInit(int n, const std::string& dir, const std::string& actLike = "",
                      bool await = true) {
  InitRequest q = setUpIn(dir);
  q.actLike = actLike;
  return q.send(30000, iface(n), await);
}

std::string init(int n, const std::string& dir) {
  return sendsInit(n, dir) + expects(n, "Init", kSetUp);
}

// A Demux ignored with the text: said on the debugger's command pane, and
// answered.
std::string demuxIgnored(int n, const std::string& text) {
  return R"(
  {"do": "send", "iface": ")" +
         iface(n) + R"(", "message": "Demux"},)" +
         expects(n, "PrintToCommandPane", "\"warning: " + text + "\"") + expects(n, "DemuxDone");
}

const char* const kNoInit = "Demux request ignored: no Init has succeeded on this connection.";
const char* const kReplaced =
    "Demux request ignored: the set-up of this connection's Init was replaced by a later Init. "
    "Send Init again before the next Demux.";
const char* const kRefusedInWait =
    R"("UL_init_error:0x1", "Init request refused: another request is waiting for target )"
    R"(memory. Send it again once that request is answered.")";

// The request goes out without waiting for its answer.
std::string sends(int n, const std::string& message) {
  return R"(
  {"do": "send", "iface": ")" +
         iface(n) + R"(", "message": ")" + message + R"(", "await": 0, "fields": {}},)";
}

// What is sent between the two reaches the program in one turn of its
// loop.
const char* const kStop = R"(
  {"do": "signal", "signal": "STOP"},)";
const char* const kResume = R"(
  {"do": "signal", "signal": "CONT"},)";

// The files a run writes.
const char* const kRunOutputs[] = {"output.hvs", "output.hvs.txt", "demuxed_dtrace",
                                   "demuxed_rtrace", "vantrel_kernel_records.log"};

// The recordings: one core of kernel records (32-bit little-endian, the
// generic back end), the bundled scenario with its tasks, and the same as
// a 64-bit big-endian target.
class ServiceModeInitOutcomeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string wide = testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/bundled.json");
    const std::string plain = wide;
    wide.replace(wide.find('{'), 1, R"({"bigEndian": true, )");
    wide.replace(wide.find("\"elfClass\": 32"), 14, "\"elfClass\": 64");
    made_ = new demuxtest::Scenarios();
    ASSERT_TRUE(made_->make(
        {R"({"elfClass":32,"cpuMajor":52,"numCores":1,"cores":[{"startTime":1000,"records":[
            {"k":"KCALL","u32":3,"dt":5},{"k":"LOCK_GOT","u32":1},{"chunkBreak":"kernel"},
            {"k":"LOCK_REL","u32":1},{"k":"KCALL_RET","u32":3}]}]})",
         plain, wide}));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  // A new directory holding the info.list text; all are as long as each
  // other (the outputs hold their directory's path with its length).
  std::string dirWith(const std::string& infoList) {
    const std::string dir = dir_.file("d" + std::to_string(100 + ++dirs_));
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_TRUE(testsupport::write_file(dir + "/info.list", infoList));
    return dir;
  }
  std::string infoList(size_t recording) const {
    return testsupport::read_file(made_->infoList(recording));
  }

  // Runs the session (the first debugger already connected); the feeder's
  // n-th connection is served recording images[n - 1] (the last one every
  // further connection); feederOptions: the feeder's further options. The
  // process must end 0 once the last debugger has left.
  testsupport::ChildResult run(const std::string& session, const std::vector<size_t>& images,
                               const std::vector<std::string>& feederOptions = {}) {
    const std::string path = dir_.file("session" + std::to_string(++sessions_) + ".tmpl");
    EXPECT_TRUE(
        testsupport::write_file(path, serviceOffered(false) + connects(1) + session + exits(0)));
    std::vector<std::string> recordings;
    for (size_t r : images) recordings.push_back(made_->image(r));
    auto r = runWithFeeder(path, recordings, feederOptions);
    expectEndedCleanly(r);
    return r;
  }

  static demuxtest::Scenarios* made_;
  testsupport::Watchdog watchdog_{"service sessions", 120000};
  testsupport::TempDir dir_;
  int sessions_ = 0;
  int dirs_ = 0;
};

demuxtest::Scenarios* ServiceModeInitOutcomeTest::made_ = nullptr;

constexpr size_t kKernelOnly = 0, kBundled = 1, kWide = 2;

// Every refusal with a reason is a refusal in the flag as well: the reply
// the debugger reads says UL_init_error, with the reason, and its Demux
// then has no set-up to run.
TEST_F(ServiceModeInitOutcomeTest, ARefusedSetUpSetsTheErrorFlagBesideItsText) {
  const std::string plain = infoList(kKernelOnly);
  // The kernel's address space is built with Rewindor support while one of
  // its tasks is not paused: it cannot be loaded.
  std::string unpaused = plain;
  const size_t kernelEnd = unpaused.find('\n', unpaused.find("Executable: ")) + 1;
  unpaused.insert(kernelEnd, "Rewindor: yes\nTask: 7 runner\nNumber: 3\nPaused: 0\n");
  std::string otherCpu = plain;
  otherCpu.replace(otherCpu.find("CPU Major: 52"), 13, "CPU Major: 99");
  const struct {
    const char* what;
    std::string infoList;
    const char* actLike;
    const char* text;
  } cases[] = {
      {"an act-like version of newer tools", plain, R"({\"Version\": 3})",
       "The loaded Debug Snapshot was generated with newer tools."},
      {"a kernel address space that cannot be loaded", unpaused, "",
       "Failed to initialize kernel AddressSpace."},
      {"a processor without a back end", otherCpu, "", "Unsupported CPU type 99/0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = dirWith(c.infoList);
    auto r = run(
        sendsInit(1, dir, c.actLike) +
            expects(1, "Init",
                    R"("UL_init_error:0x1", "UL_init_error_str:\")" + std::string(c.text) + "\"") +
            demuxIgnored(1, kNoInit) + leaves(1),
        {kKernelOnly});
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
  }
}

// A debugger whose accepted Init's set-up a later Init took away (that
// Init refused, abandoned by its debugger leaving inside it, or made and
// gone with its debugger) is told so when it asks for a run, not that it
// never had one; it sets up again and its run is served.
TEST_F(ServiceModeInitOutcomeTest, ADemuxWhoseSetUpALaterInitTookAwaySaysSo) {
  const std::string dir = dirWith(infoList(kKernelOnly));
  // later: the second debugger's Init; it stays to the end unless it
  // leaves there.
  const struct {
    const char* what;
    std::string later;
    bool stays;
  } cases[] = {
      {"refused",
       sendsInit(2, dir, R"({\"Version\": 3})") + expects(2, "Init", R"("UL_init_error:0x1")"),
       true},
      {"abandoned: its debugger left at its first read",
       pauses(2) + sendsInit(2, dir, "", false) + waits(300) + leaves(2) + waits(300), false},
      {"made, and its debugger left", init(2, dir) + leaves(2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(init(1, dir) + connects(2) + c.later + demuxIgnored(1, kReplaced) + init(1, dir) +
                     demux(1) + (c.stays ? leaves(2) : "") + leaves(1),
                 {kKernelOnly});
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 2u) << r.out;
    EXPECT_EQ(count(r.out, "Demux request ignored"), 1u) << r.out;
  }
}

// An Init that replaces a set-up never run, in the directory the two
// share: the unrun history is closed before the next one opens (the
// stand-in writer refuses an open over an open file), and the directory
// ends as a fresh process serving the second Init alone leaves it.
TEST_F(ServiceModeInitOutcomeTest, AnUnrunSetUpsDirectoryEndsAsAFreshProcessLeavesIt) {
  const struct {
    const char* what;
    size_t first, second;
    int debugger;  // the second Init's
  } cases[] = {
      {"the same debugger and recording", kBundled, kBundled, 1},
      {"another debugger and recording", kWide, kBundled, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = dirWith(infoList(c.first));
    // The second Init reads its own description, moved into place between
    // the two.
    const std::string next = shared + "/info.list.next";
    ASSERT_TRUE(testsupport::write_file(next, infoList(c.second)));
    std::string session = init(1, shared) + R"(
  {"do": "rename", "from": ")" +
                          next + R"(", "to": ")" + shared + R"(/info.list"},)";
    if (c.debugger == 2) session += connects(2);
    session += init(c.debugger, shared) + demux(c.debugger);
    if (c.debugger == 2) session += leaves(2);
    std::vector<size_t> images = {c.first};
    if (c.debugger == 2) images.push_back(c.second);
    run(session + leaves(1), images);

    const std::string fresh = dirWith(infoList(c.second));
    run(init(1, fresh) + demux(1) + leaves(1), {c.second});
    const auto live = filesOf(shared);
    const auto alone = filesOf(fresh);
    ASSERT_TRUE(alone.count("output.hvs") != 0) << fresh;
    EXPECT_EQ(live.size(), alone.size());
    for (const auto& [name, text] : alone) {
      auto it = live.find(name);
      ASSERT_NE(it, live.end()) << name;
      EXPECT_TRUE(it->second == text) << name << " differs from a fresh process's";
    }
  }
}

// Who is answered when debuggers ask for runs: only the debugger whose Init
// made the current set-up has a run; every one that asked and is still
// there is answered, and no one else.
class ServiceModeAskersTest : public ServiceModeInitOutcomeTest {};

// Debugger 1's set-up was replaced by debugger 2's, which stays. 1's Demux
// is refused as replaced and runs nothing: when 2 leaves right after, its
// set-up has had no run. 2's own Demux then runs its set-up whole (its
// outputs are those of its transcript's replay), also when both ask in one
// turn of the loop, 1 first.
TEST_F(ServiceModeAskersTest, ADemuxRunsOnlyTheSetUpItsOwnDebuggersInitMade) {
  const struct {
    const char* what;
    std::string after;  // debugger 2's set-up made; ends with 2 gone
    bool ran;
  } cases[] = {
      {"the other leaves", demuxIgnored(1, kReplaced) + leaves(2), false},
      {"the other runs its own after", demuxIgnored(1, kReplaced) + demux(2) + leaves(2), true},
      {"both ask in one turn",
       kStop + sends(1, "Demux") + sends(2, "Demux") + kResume +
           expects(1, "PrintToCommandPane", "\"warning: " + std::string(kReplaced) + "\"") +
           expects(1, "DemuxDone") + expects(2, "DemuxDone") + leaves(2),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = dirWith(infoList(kKernelOnly));
    const std::string second = dirWith(infoList(kKernelOnly));
    auto r =
        run(init(1, first) + connects(2) + init(2, second) + c.after + leaves(1), {kKernelOnly});
    EXPECT_EQ(count(r.out, "Demux request ignored"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), c.ran ? 2u : 1u) << r.out;
    EXPECT_FALSE(exists(first + "/demuxer.done"));
    // A run starts by noting the log's lowest timestamp.
    const std::string log = testsupport::read_file(second + "/vantrel_kernel_records.log");
    EXPECT_EQ(log.find("timestamp_lower_bound") != std::string::npos, c.ran) << log;
    EXPECT_EQ(exists(second + "/demuxer.done"), c.ran);
    if (!c.ran) continue;
    const std::string replayed = dirWith(infoList(kKernelOnly));
    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", second, "-dest_dir", replayed});
    EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
    auto live = filesOf(second);
    const auto again = filesOf(replayed);
    // Every message of the process goes into the open kernel-record log,
    // the other debugger's refusal too.
    std::string& said = live["vantrel_kernel_records.log"];
    const std::string refusal = "vantrel: warning: " + std::string(kReplaced) + "\n";
    ASSERT_NE(said.find(refusal), std::string::npos) << said;
    said.erase(said.find(refusal), refusal.size());
    ASSERT_EQ(again.count("output.hvs"), 1u) << replay.out << replay.err;
    for (const char* name : kRunOutputs) {
      SCOPED_TRACE(name);
      ASSERT_EQ(live.count(name), again.count(name));
      if (live.count(name) != 0) {
        EXPECT_EQ(live.at(name), again.at(name));
      }
    }
  }
}

// Debugger 1 asks for a run of its set-up and leaves in the same moment:
// nothing runs and no one is answered in its place. Debugger 2, idle
// beside it (without an Init, or with a set-up 1's replaced), hears
// nothing until it sets up and asks itself.
TEST_F(ServiceModeAskersTest, ADemuxWhoseDebuggerLeavesInTheSameMomentIsAnsweredToNoOne) {
  const struct {
    const char* what;
    bool otherSetUp;
  } cases[] = {{"the other without an Init", false}, {"the other's set-up replaced", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = dirWith(infoList(kKernelOnly));
    const std::string second = dirWith(infoList(kKernelOnly));
    auto r = run(connects(2) + (c.otherSetUp ? init(2, second) : std::string()) + init(1, first) +
                     kStop + sends(1, "Demux") + leaves(1) + kResume + waits(500) +
                     init(2, second) + demux(2) + leaves(2),
                 {kKernelOnly});
    EXPECT_EQ(count(r.out, "Demux request ignored"), 0u) << r.out;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
    EXPECT_FALSE(exists(first + "/demuxer.done"));
    EXPECT_TRUE(exists(second + "/demuxer.done"));
  }
}

// The wait for the feeder's version reply is its debugger's. A feeder that
// accepts the connection and never answers holds that debugger's Init, and
// another debugger's Init meanwhile is refused as waiting; once the
// debugger leaves, the wait ends. The other's Init is then served, the
// same again with a third debugger that meets such a feeder, and the
// process ends after the last leaves; alone, it ends as that debugger
// leaves.
class ServiceModeVersionWaitTest : public ServiceModeInitOutcomeTest {};

TEST_F(ServiceModeVersionWaitTest, TheWaitForAnUnansweredVersionEndsWithItsDebugger) {
  auto unanswered = [this](int n) {
    InitRequest q = setUpIn(dirWith(infoList(kKernelOnly)));
    q.versionExchange = true;
    return q.send(30000, iface(n), false) + waits(300);
  };
  auto refused = [](int n, const std::string& dir) {
    return sendsInit(n, dir) + expects(n, "Init", kRefusedInWait);
  };
  {
    SCOPED_TRACE("alone");
    auto r = run(unanswered(1) + leaves(1), {kKernelOnly}, {"--stall", "1:0"});
    EXPECT_EQ(count(r.out, "version 5 7b20207d00"), 1u) << r.out;
  }
  {
    SCOPED_TRACE("beside another, twice");
    // The feeder's first and third connections never answer; the second is
    // debugger 2's.
    const std::string dir = dirWith(infoList(kKernelOnly));
    auto r = run(connects(2) + unanswered(1) + refused(2, dir) + leaves(1) + waits(300) +
                     init(2, dir) + connects(3) + unanswered(3) + refused(2, dir) + leaves(3) +
                     waits(300) + init(2, dir) + demux(2) + leaves(2),
                 {kKernelOnly}, {"--stall", "1:0", "--stall", "3:0"});
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "version 5 7b20207d00"), 2u) << r.out;
  }
}

}  // namespace
