// Several set-ups in one service process: each accepted Init starts its run
// from what a fresh process starts from. Every run's outputs (profiles and
// transcript included) equal byte for byte those of a fresh process that
// serves only that step, and the replay of the run's own transcript. The
// program runs as a child driven over STP by tools/stp_peer (router,
// debuggers, state manager); tools/fake_feeder.py serves each debugger
// connection the memory of its recording.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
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

// The IDE switches a switch (branch coverage, the function records'
// timing adjustment) on or off.
std::string xswitch(const std::string& name, bool on) {
  return R"(
  {"do": "send", "iface": "WhiteBoard", "message": "Changes",
   "fields": {"bool_info_array": {"_info": [
     {"_group": "XSwitch", "_name": ")" +
         name + R"(", "_value": )" + std::string(on ? "1" : "0") + R"(}]}}},
  {"do": "wait", "ms": 100},)";
}

// An Init with full logging: everything of the set-up lands in dir, the
// transcript too. Without dir, an Init without any directory that names
// the kernel itself (kernel: its executable): answered, with no set-up to
// run.
std::string init(int debugger, const std::string& dir, const std::string& kernel = "",
                 const std::string& actLike = "") {
  InitRequest q = setUpIn(dir);
  q.fullLogging = !dir.empty();
  q.actLike = actLike;
  if (!kernel.empty())
    q.targetState = R"("num_cpus": 2, "cpu_major_type": 52, "as_info": [{"aid": 2,
        "uniquifier": 1, "kernel": 1, "supports_dtrace": 0, "host_exec_name": ")" +
                    kernel + R"("}], )";
  return q.send(0, iface(debugger)) + expects(debugger, "Init", kSetUp);
}

// One step of a session: an Init of a recording (through the debugger
// whose feeder connection serves it), then its run unless another Init
// replaces its set-up first.
struct Step {
  int debugger;
  size_t recording;
  bool coverage = false;
  bool run = true;
  bool noDirectory = false;  // an Init without any directory
  bool adjusted = false;     // the function records' timing adjustment on
  std::string actLike = "";  // the Init's act-like version (JSON, escaped)
  // The call stack its debugger gives the main task of the bundled
  // recording, asked for as a delayed one ("": none asked for).
  std::string callstack = "";
};

// The Init replies' version texts, in order.
std::vector<std::string> versionsOf(const std::string& out) {
  std::vector<std::string> versions;
  const std::string reply = "RECV: Init: ";
  for (size_t at = out.find(reply); at != std::string::npos; at = out.find(reply, at + 1)) {
    const size_t from = out.find("version:", at);
    const size_t to = out.find(", checker_port", from);
    versions.push_back(from == std::string::npos || to == std::string::npos
                           ? std::string()
                           : out.substr(from, to - from));
  }
  return versions;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The bundled recording with more records at the start of its main task's
// turn.
std::string withRecords(const std::string& plain, const std::string& records) {
  const std::string dispatch = R"({"k": "TASK_DISPATCH_TO", "tid": 65543, "pc": "0x1000"},)";
  return replaced(plain, dispatch, dispatch + records);
}

constexpr size_t kPlain = 0, kBigEndian = 1, kWide = 2, kAArch64 = 3, kRedispatch = 4,
                 kAtomicOnce = 5, kAtomicRetry = 6, kConsole = 7, kBudget = 8, kAdjusted = 9,
                 kUids = 10, kVersion2 = 11, kX64 = 12, kX64Other = 13;

// The recordings: the bundled scenario (32-bit, little-endian, generic
// back end), the same as a big-endian target and as a 64-bit big-endian
// one, the bundled AArch64 DTrace scenario (64-bit little-endian, profiles
// with coverage on) and another AArch64 one (another program, other
// times); AArch64 atomic operations (one that stores at once, one that
// retries); the bundled scenario with console text, with more warnings
// than the message budget, with function entries whose timestamps the
// adjustment moves (and fails to move far enough), with a task named
// through the kernel's entity-UID file; the bundled AArch64 scenario as a
// log of version 2 (register states not compressed); an x86-64 atomic
// operation and another build of its program.
class ServiceModeFreshRunTest : public ::testing::Test {
 protected:
  static std::string scenario(const char* name) {
    return testsupport::read_file(std::string(VANTREL_SOURCE_DIR "/tools/scenarios/") + name +
                                  ".json");
  }
  static void SetUpTestSuite() {
    const std::string plain = scenario("bundled");
    std::string bigEndian = plain;
    bigEndian.replace(bigEndian.find('{'), 1, R"({"bigEndian": true, )");
    std::string wide = bigEndian;
    wide.replace(wide.find("\"elfClass\": 32"), 14, "\"elfClass\": 64");
    // Console text: a line, and (read last, the log being read newest
    // first) a piece still waiting for its line when the log ends; the
    // address space's id is one the history declares the "CONSOLE"
    // variable for.
    const std::string console = replaced(
        replaced(withRecords(plain, R"({"task": 876, "text": "left over"},
      {"task": 872, "text": "boot: "}, {"task": 876, "text": "done\\n"},)"),
                 R"("aid": 48,)", R"("aid": 4144,)"),
        R"({"k": "ENTITY", "id": 48,)", R"({"k": "ENTITY", "id": 4144,)");
    std::string warnings;
    for (int i = 0; i < 205; ++i)
      warnings += R"({"k": "TASK_PRIORITY", "priority": 3, "entity": )" + std::to_string(900 + i) +
                  "},";
    const std::string budget = withRecords(plain, warnings);
    const std::string adjusted =
        replaced(withRecords(plain, R"({"task": "FEE", "address": "0x1030"},
      {"task": "FEE", "address": "0x1030", "dt": 1},)"),
                 R"({"file": "app.elf", )",
                 R"({"file": "app.elf", "patches": [{"address": "0x1030", "kind": 1}], )");
    const std::string uids = replaced(
        plain, R"("id": 65544, "domain": 5, "entity": 7, "name": "worker",
       "path": "@app.elf"})",
        R"("version": 3, "id": 65544, "domain": 5, "entity": 7, "uid": 11})");
    // Log version 2: register states as their groups.
    static const std::regex compressed(
        R"re("compressed":\s*\{\s*"layout":\s*"0x60000",\s*"mask":\s*0,\s*"values":\s*)re"
        R"re(\[\s*(\d+),\s*(\d+),\s*(\d+)\s*\]\s*\})re");
    const std::string version2 = std::regex_replace(
        replaced(scenario("bundled_aarch64"), "{", R"({"logVersion": 2, )"), compressed,
        R"("groups": [{"first": 192, "width": 64, "values": [$1]},
                      {"first": 60, "width": 64, "values": [$2]},
                      {"first": 62, "width": 64, "values": [$3]}])");
    EXPECT_EQ(version2.find("compressed"), std::string::npos);
    // An x86-64 program, and another build of it whose second block has
    // no entry sequence (the first block runs on through it).
    const std::string x64 = scenario("x64_atomic_once");
    const std::string entry = "2e4c8d3df9ffffff2e4d893e2e4d8d7608";
    std::string x64Other = x64;
    const size_t second = x64Other.find(entry, x64Other.find(entry) + 1);
    ASSERT_NE(second, std::string::npos);
    std::string nops;
    while (nops.size() < entry.size()) nops += "90";
    x64Other.replace(second, entry.size(), nops);
    made_ = new demuxtest::Scenarios();
    ASSERT_TRUE(made_->make({plain, bigEndian, wide, scenario("bundled_aarch64"),
                             scenario("a64_redispatch"), scenario("a64_atomic_once"),
                             scenario("a64_atomic_retry"), console, budget, adjusted, uids,
                             version2, x64, x64Other}));
    // The adjustment, far more than the time between the records.
    ASSERT_TRUE(testsupport::write_file(
        made_->infoList(kAdjusted),
        testsupport::read_file(made_->infoList(kAdjusted)) + "decoderFeeAdjust: 18446744073709\n"));
    ASSERT_TRUE(testsupport::write_file(made_->kernel(kUids) + ".uids", uidFile("worker")));
  }
  // The kernel's entity-UID file naming the bundled recording's worker.
  static std::string uidFile(const std::string& name) {
    return R"([{"UID": 11, "name": ")" + name + R"(", "exec": ")" + made_->out(kUids) +
           R"(/app.elf"}])";
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  // Runs the session; the feeder serves debugger n's connection the
  // recording of the first step of debugger n.
  testsupport::ChildResult session(const std::vector<Step>& steps,
                                   const std::vector<std::string>& dirs,
                                   const std::string& between = "") {
    std::string s = serviceOffered(true);
    std::vector<size_t> images;
    bool coverageOn = false, adjustedOn = false;
    int connected = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (step.debugger > connected) {
        s += connects(++connected);
        images.push_back(step.recording);
      }
      if (step.coverage != coverageOn)
        s += xswitch("VantrelBranchCoverage", coverageOn = step.coverage);
      if (step.adjusted != adjustedOn)
        s += xswitch("AdjustFunctionRecords", adjustedOn = step.adjusted);
      if (i > 0 && !between.empty()) s += between;
      if (!step.noDirectory) {
        const std::string& dir = dirs[i];
        EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
        std::string infoList = testsupport::read_file(made_->infoList(step.recording));
        if (!step.callstack.empty()) {
          // The debugger has written the call stack before the Init.
          infoList = replaced(infoList, "Task: 65543 main task\n",
                              "Task: 65543 main task\nDelayed Call Stack\n");
          EXPECT_TRUE(testsupport::write_file(
              dir + "/callstacks.list",
              "\"0x10007\" {\n  Calls = \"" + step.callstack + "\"\n}\n"));
          EXPECT_TRUE(testsupport::write_file(dir + "/callstacks.list.ready", ""));
        }
        EXPECT_TRUE(testsupport::write_file(dir + "/info.list", infoList));
      }
      s += step.noDirectory ? init(step.debugger, "", made_->kernel(step.recording))
                            : init(step.debugger, dirs[i], "", step.actLike);
      if (step.run) s += demux(step.debugger);
    }
    for (int n = connected; n >= 1; --n) s += leaves(n);
    s += exits(0);
    const std::string path = dir_.file("session" + std::to_string(++sessions_) + ".tmpl");
    EXPECT_TRUE(testsupport::write_file(path, s));
    std::vector<std::string> recordings;
    for (size_t r : images) recordings.push_back(made_->image(r));
    auto r = runWithFeeder(path, recordings);
    expectEndedCleanly(r);
    return r;
  }

  // A new directory name, as long as every other one: the outputs hold
  // their own directory's path with its length.
  std::string newDir() { return dir_.file("d" + std::to_string(100 + ++dirs_)); }

  // The session's steps, then for every step that ran (from step first
  // on): a fresh process serving that step alone, and the replay of the
  // step's own transcript; the same files byte for byte. between goes into
  // the session before every step but the first.
  void expectEachRunFresh(const std::vector<Step>& steps, const std::string& between = "",
                          size_t first = 0) {
    std::vector<std::string> dirs;
    for (size_t i = 0; i < steps.size(); ++i) dirs.push_back(newDir());
    auto r = session(steps, dirs, between);
    const std::vector<std::string> versions = versionsOf(r.out);
    EXPECT_EQ(versions.size(), steps.size()) << r.out;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"),
              static_cast<size_t>(std::count_if(steps.begin(), steps.end(),
                                                [](const Step& s) { return s.run; })))
        << r.out;
    for (size_t i = first; i < steps.size(); ++i) {
      if (!steps[i].run) continue;
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const auto live = filesOf(dirs[i]);
      ASSERT_TRUE(live.count("output.hvs") != 0 && live.count("demuxed_dtrace") != 0)
          << dirs[i];
      EXPECT_EQ(live.count("profiler.done") != 0, steps[i].coverage);

      Step alone = steps[i];
      alone.debugger = 1;
      const std::string fresh = newDir();
      // The Init's answer too: the version the process acts as.
      const std::vector<std::string> freshVersions = versionsOf(session({alone}, {fresh}).out);
      if (i < versions.size() && freshVersions.size() == 1) {
        EXPECT_EQ(versions[i], freshVersions[0]);
      }
      const auto freshFiles = filesOf(fresh);
      EXPECT_EQ(live.size(), freshFiles.size());
      for (const auto& [name, text] : freshFiles) {
        auto it = live.find(name);
        ASSERT_NE(it, live.end()) << name;
        EXPECT_TRUE(it->second == text) << name << " differs from a fresh process's";
      }

      const std::string replayed = newDir();
      ASSERT_EQ(::mkdir(replayed.c_str(), 0700), 0);
      auto replay = testsupport::run_child(
          VANTREL_BINARY, {VANTREL_BINARY, "-replay", dirs[i], "-dest_dir", replayed});
      EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
      for (const auto& [name, text] : filesOf(replayed)) {
        auto it = live.find(name);
        ASSERT_NE(it, live.end()) << name;
        EXPECT_TRUE(it->second == text) << name << " differs from the replay's";
      }
    }
  }

  static demuxtest::Scenarios* made_;
  testsupport::Watchdog watchdog_{"service sessions", 240000};
  testsupport::TempDir dir_;
  int sessions_ = 0;
  int dirs_ = 0;
};

demuxtest::Scenarios* ServiceModeFreshRunTest::made_ = nullptr;

// The same recording twice through one debugger: each run complete and
// the same.
TEST_F(ServiceModeFreshRunTest, TheSameRecordingTwice) {
  const size_t recordings[] = {kPlain, kAArch64};
  for (size_t k = 0; k < std::size(recordings); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    const size_t r = recordings[k];
    SCOPED_TRACE(r);
    expectEachRunFresh({{1, r}, {1, r}});
  }
}

// Another window's Init replaces the set-up: a later recording whose
// kernel has the same entity number and another address size or byte
// order, DTrace after a plain one and the other way.
TEST_F(ServiceModeFreshRunTest, DifferentRecordingsOneAfterTheOther) {
  const std::pair<size_t, size_t> pairs[] = {
      {kPlain, kWide}, {kAArch64, kBigEndian}, {kBigEndian, kAArch64}};
  for (size_t k = 0; k < std::size(pairs); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    const auto& [first, second] = pairs[k];
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    expectEachRunFresh({{1, first}, {2, second}});
  }
}

// An Init whose set-up another Init replaces before any run: the run's
// history holds only its own set-up.
TEST_F(ServiceModeFreshRunTest, AnInitReplacedBeforeItsRun) {
  Step unrun{1, kPlain};
  unrun.run = false;
  Step unrunOther{1, kWide};
  unrunOther.run = false;
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the same debugger and recording", {unrun, {1, kPlain}}},
      {"another debugger and recording", {unrunOther, {2, kPlain}}},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    SCOPED_TRACE(cases[k].what);
    expectEachRunFresh(cases[k].steps);
  }
}

// An Init without any directory switches the history off for its own
// set-up only.
TEST_F(ServiceModeFreshRunTest, AnInitWithoutDirectoriesBeforeAnOrdinaryOne) {
  Step none{1, kPlain};
  none.run = false;
  none.noDirectory = true;
  expectEachRunFresh({none, {1, kPlain}});
}

// Branch coverage switched on between two runs, and on for both (the
// profiles' times are each run's own).
TEST_F(ServiceModeFreshRunTest, BranchCoverageOffThenOnAndOnThenOn) {
  Step off{1, kAArch64};
  Step on{1, kAArch64};
  on.coverage = true;
  Step onOther{2, kRedispatch};
  onOther.coverage = true;
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"off, then on", {off, on}},
      {"on, then on", {on, on}},
      {"on, then on for another recording", {on, onOther}},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    SCOPED_TRACE(cases[k].what);
    expectEachRunFresh(cases[k].steps);
  }
}

// The task's executable rebuilt at its path between two runs (here: the
// scenario's other program there first, the right one from the second run
// on): the second run reads the file as it is now, and decodes its code
// afresh (on x86-64 through blocks and block starts the back end caches).
TEST_F(ServiceModeFreshRunTest, AnExecutableRebuiltBetweenTheRuns) {
  const struct {
    size_t recording;
    std::string app;
    std::string before;  // the executable there for the first run
  } cases[] = {
      {kAArch64, made_->out(kAArch64) + "/app.elf", made_->out(kAArch64) + "/plain.elf"},
      {kX64, made_->out(kX64) + "/x64.elf", made_->out(kX64Other) + "/x64.elf"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    const auto& c = cases[k];
    SCOPED_TRACE(c.app);
    const std::string built = c.app + ".built";
    ASSERT_EQ(::rename(c.app.c_str(), built.c_str()), 0);
    ASSERT_TRUE(testsupport::write_file(c.app, testsupport::read_file(c.before)));
    // The peer moves the new build into place between the runs.
    const std::string rebuild = R"(
  {"do": "rename", "from": ")" + built + R"(", "to": ")" + c.app + R"("},)";
    expectEachRunFresh({{1, c.recording}, {1, c.recording}}, rebuild, 1);
    EXPECT_FALSE(exists(built));
  }
}

// The kernel's entity-UID file changed between two runs at the same kernel
// path: the second run names the task as the file does now.
TEST_F(ServiceModeFreshRunTest, AKernelsUidFileChangedBetweenTheRuns) {
  const std::string uids = made_->kernel(kUids) + ".uids";
  ASSERT_TRUE(testsupport::write_file(uids + ".next", uidFile("second worker")));
  const std::string change = R"(
  {"do": "rename", "from": ")" + uids + R"(.next", "to": ")" + uids + R"("},)";
  expectEachRunFresh({{1, kUids}, {1, kUids}}, change, 1);
  EXPECT_TRUE(testsupport::write_file(uids, uidFile("worker")));
}

// What one run's log, request or switches set stays with that run: the
// atomic operation the kernel-record log compares the next one with
// (full logging), console text, the message budget once reached, the
// timing adjustment's shortfall, a delayed call stack, the log version's
// register-state form and the version an Init asked the process to act as.
TEST_F(ServiceModeFreshRunTest, WhatOneRunLeavesBehind) {
  Step adjusted{1, kAdjusted};
  adjusted.adjusted = true;
  Step stack1{1, kPlain}, stack2{1, kPlain};
  stack1.callstack = "0x1010 0x1050";
  stack2.callstack = "0x1054";
  Step olderTools{1, kPlain};
  olderTools.actLike = R"({ \"Version\" : 2, \"TOOLS-21650\" : false })";
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"an atomic operation retried, twice", {{1, kAtomicRetry}, {1, kAtomicRetry}}},
      {"an atomic operation, then another recording's", {{1, kAtomicOnce}, {2, kAtomicRetry}}},
      {"console text and log points", {{1, kConsole}, {1, kConsole}}},
      {"more warnings than the budget", {{1, kBudget}, {1, kBudget}}},
      {"the timing adjustment falling short", {adjusted, adjusted}},
      {"delayed call stacks", {stack1, stack2}},
      {"log version 4, then 2", {{1, kAArch64}, {2, kVersion2}}},
      {"an Init acting as older tools", {olderTools, {1, kPlain}}},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    if (!testsupport::in_test_slice(k)) continue;
    SCOPED_TRACE(cases[k].what);
    expectEachRunFresh(cases[k].steps);
  }
}

// A debugger that leaves inside its run: the run sends no further read
// through its channel. Its reads are paused, it asks for its run and goes
// while the run waits for its first read; another debugger stays (so the
// service goes on) and leaves later. The feeder sees the reads of the
// Init (as many as an Init alone sends) and that one read, no more.
TEST_F(ServiceModeFreshRunTest, NoReadIsSentForADebuggerThatHasGone) {
  auto feederRequests = [&](const std::string& leaving, const std::string& run) {
    const std::string dir = newDir();
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    EXPECT_TRUE(testsupport::write_file(dir + "/info.list",
                                        testsupport::read_file(made_->infoList(kPlain))));
    const std::string path = dir_.file("gone" + std::to_string(++sessions_) + ".tmpl");
    EXPECT_TRUE(testsupport::write_file(path, serviceOffered(true) + connects(1) + connects(2) +
                                                  init(2, dir) + run + leaving + waits(1000) +
                                                  leaves(1) + exits(0)));
    auto r = runWithFeeder(path, {made_->image(kPlain)});
    expectEndedCleanly(r);
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 0u) << r.out;
    return count(r.out, "request aid=");
  };
  const size_t initReads = feederRequests(leaves(2), "");
  ASSERT_GT(initReads, 0u);
  const std::string pausedRun = R"(
  {"do": "send", "iface": "Vantrel2", "message": "DemuxSetPaused", "await": 0,
   "fields": {"paused": 1}},
  {"do": "send", "iface": "Vantrel2", "message": "Demux", "await": 0, "fields": {}},
  {"do": "wait", "ms": 300},)";
  EXPECT_EQ(feederRequests(leaves(2), pausedRun), initReads + 1);
}

}  // namespace
