// Several set-ups in one service process: each accepted Init starts its run
// from what a fresh process starts from. Every run's outputs (profiles and
// transcript included) equal byte for byte those of a fresh process that
// serves only that step, and the replay of the run's own transcript. The
// program runs as a child driven over STP by tools/stp_peer (router,
// debuggers, state manager); tools/fake_feeder.py serves each debugger
// connection the memory of its recording.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"
#include "support/test_slice.h"
#include "support/watchdog.h"

namespace {

const std::string kPeer = VANTREL_TOOLS_DIR "/stp_peer";
const std::string kFeeder = VANTREL_SOURCE_DIR "/tools/fake_feeder.py";

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string installDir() {
  std::string install = VANTREL_BINARY;
  return install.erase(install.rfind('/'));
}

// The router's side up to the first debugger's connection ("Vantrel"),
// with the state manager, whose XSwitch group the session changes later.
std::string handshake() {
  return R"([
  {"do": "listen"},
  {"do": "start", "argv": [")" VANTREL_BINARY R"(", "-connect_servicerouter", "{port}"]},
  {"do": "accept", "timeout_ms": 20000},
  {"do": "negotiate", "iface": "ServiceRouter", "local": 1, "remote": 2},
  {"do": "send", "iface": "ServiceRouter", "message": "PluginId", "fields": {"plugin_id": 7}},
  {"do": "expect", "iface": "ServiceRouter", "message": "RequestServiceConnection",
   "contains": ["serviceName:\"WhiteBoard\""], "timeout_ms": 20000},
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionReplyEvent",
   "fields": {"serviceName": "WhiteBoard", "localRN": 20, "wasFound": 1, "is_shared_object": 0,
              "wasAccepted": 1, "serviceRN": 21, "plugin_id": 3, "plugin_pid": 0,
              "shared_object_name": "", "client_cookie": 0, "error_msg": ""}},
  {"do": "negotiate", "iface": "WhiteBoard", "local": 21, "remote": 20, "timeout_ms": 20000},
  {"do": "expect", "iface": "WhiteBoard", "message": "RegisterGroup",
   "contains": ["groupname:\"XSwitch\""], "timeout_ms": 20000},
  {"do": "expect", "iface": "WhiteBoard", "message": "RequestChangesInGroup",
   "contains": ["XSwitch"], "timeout_ms": 20000},
  {"do": "send", "iface": "WhiteBoard", "message": "Changes",
   "fields": {"bool_info_array": {"_info": [
     {"_group": "XSwitch", "_name": "IntVal", "_value": 0}]}}},
  {"do": "expect", "iface": "ServiceRouter", "message": "RegisterServiceList",
   "contains": ["VantrelService"], "timeout_ms": 20000},
  {"do": "send", "iface": "ServiceRouter", "message": "RNBlockReservedEvent",
   "fields": {"rn_list": {"data": [40]}}},)";
}

// Debugger n (1 and up) connects as "Vantrel" (the first) or "Vantrel<n>".
std::string iface(int n) { return n == 1 ? "Vantrel" : "Vantrel" + std::to_string(n); }

std::string connects(int n) {
  const std::string rn = std::to_string(7 + n);
  return R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionRequestedEvent",
   "fields": {"requesting_plugin_id": )" +
         std::to_string(8 + n) + R"(, "requesting_plugin_pid": 4321, "serviceRN": 40,
              "remoteRN": )" + rn + R"(, "name_value_pairs": {"data": []}, "direct_connect": 0,
              "direct_connect_port": 0, "direct_connect_addr": ""}},
  {"do": "expect", "iface": "ServiceRouter", "message": "ConnectionAcceptedEvent",
   "timeout_ms": 20000},
  {"do": "negotiate", "iface": ")" +
         iface(n) + R"(", "local": )" + rn + R"(, "remote": 40, "timeout_ms": 20000},)";
}

std::string leaves(int n) {
  return R"(
  {"do": "send", "iface": "ServiceRouter", "message": "ConnectionDroppedEvent",
   "fields": {"serviceRN": 40, "remoteRN": )" +
         std::to_string(7 + n) + "}},";
}

// The IDE switches branch coverage on or off.
std::string coverage(bool on) {
  return R"(
  {"do": "send", "iface": "WhiteBoard", "message": "Changes",
   "fields": {"bool_info_array": {"_info": [
     {"_group": "XSwitch", "_name": "VantrelBranchCoverage", "_value": )" +
         std::string(on ? "1" : "0") + R"(}]}}},
  {"do": "wait", "ms": 100},)";
}

// An Init with full logging: everything of the set-up lands in dir, the
// transcript too. Without dir, an Init without any directory that names
// the kernel itself (kernel: its executable): answered, with no set-up to
// run.
std::string init(int debugger, const std::string& dir, const std::string& kernel = "") {
  const std::string d = dir;
  const std::string described =
      kernel.empty() ? ""
                     : R"("num_cpus": 2, "cpu_major_type": 52, "as_info": [{"aid": 2,
        "uniquifier": 1, "kernel": 1, "supports_dtrace": 0, "host_exec_name": ")" +
                           kernel + R"("}], )";
  return R"(
  {"do": "send", "iface": ")" +
         iface(debugger) + R"(", "message": "Init", "fields": {
     "ul_feeder_port": @FEEDER@, "target_state": {)" + described + R"("IDE_install_dir": ")" +
         installDir() + R"("},
     "trace_dest_dir": ")" + d + R"(", "other_dest_dir": ")" + d + R"(",
     "hvs_args": {"data": []}, "transcript_dir": ")" + d + R"(", "log_bytes_to_read": 0,
     "full_logging_to_other_dest_dir": )" + (d.empty() ? "0" : "1") + R"(, "start_demuxing": 0,
     "feeder_supports_version_information": 0, "act_like_version": "",
     "ul_feeder_host": "localhost"}},
  {"do": "expect", "iface": ")" +
         iface(debugger) + R"(", "message": "Init",
   "contains": ["UL_support_present:0x1", "UL_init_error:0x0"], "timeout_ms": 30000},)";
}

std::string demux(int debugger) {
  return R"(
  {"do": "send", "iface": ")" +
         iface(debugger) + R"(", "message": "Demux"},
  {"do": "expect", "iface": ")" +
         iface(debugger) + R"(", "message": "DemuxDone", "timeout_ms": 30000},)";
}

// The files of a directory, sorted, with their contents; each occurrence
// of the directory's own path read as "DIR".
std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string text = testsupport::read_file(dir + "/" + name);
    for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at))
      text.replace(at, dir.size(), "DIR");
    files[name] = text;
  }
  ::closedir(d);
  return files;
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
};

// The recordings: the bundled scenario (32-bit, little-endian, generic
// back end), the same as a big-endian target and as a 64-bit big-endian
// one, the bundled AArch64 DTrace scenario (64-bit little-endian, profiles
// with coverage on) and another AArch64 one (another program, other
// times).
class ServiceModeFreshRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string plain = testsupport::read_file(VANTREL_SOURCE_DIR
                                                     "/tools/scenarios/bundled.json");
    std::string bigEndian = plain;
    bigEndian.replace(bigEndian.find('{'), 1, R"({"bigEndian": true, )");
    std::string wide = bigEndian;
    wide.replace(wide.find("\"elfClass\": 32"), 14, "\"elfClass\": 64");
    made_ = new demuxtest::Scenarios();
    ASSERT_TRUE(made_->make(
        {plain, bigEndian, wide,
         testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/bundled_aarch64.json"),
         testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/a64_redispatch.json")}));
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
    std::string s = handshake();
    std::vector<size_t> images;
    bool coverageOn = false;
    int connected = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (step.debugger > connected) {
        s += connects(++connected);
        images.push_back(step.recording);
      }
      if (step.coverage != coverageOn) s += coverage(coverageOn = step.coverage);
      if (i > 0 && !between.empty()) s += between;
      if (!step.noDirectory) {
        const std::string& dir = dirs[i];
        EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
        EXPECT_TRUE(testsupport::write_file(
            dir + "/info.list", testsupport::read_file(made_->infoList(step.recording))));
      }
      s += step.noDirectory ? init(step.debugger, "", made_->kernel(step.recording))
                            : init(step.debugger, dirs[i]);
      if (step.run) s += demux(step.debugger);
    }
    for (int n = connected; n >= 1; --n) s += leaves(n);
    s += R"(
  {"do": "exit", "status": 0, "timeout_ms": 20000}
])";
    const std::string path = dir_.file("session" + std::to_string(++sessions_) + ".tmpl");
    EXPECT_TRUE(testsupport::write_file(path, s));
    std::vector<std::string> args = {VANTREL_PYTHON, kFeeder};
    for (size_t r : images) args.insert(args.end(), {"--image", made_->image(r)});
    args.insert(args.end(), {"--", "/bin/sh", "-c",
                             "sed \"s/@FEEDER@/$1/g\" \"$0\" > \"$0.json\" && exec \"" + kPeer +
                                 "\" --plain \"$0.json\"",
                             path});
    auto r = testsupport::run_child(VANTREL_PYTHON, args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "program-exit 0"), 1u) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.err;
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
      session({alone}, {fresh});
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

constexpr size_t kPlain = 0, kBigEndian = 1, kWide = 2, kAArch64 = 3, kRedispatch = 4;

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
// on): the second run reads the file as it is now.
TEST_F(ServiceModeFreshRunTest, AnExecutableRebuiltBetweenTheRuns) {
  const std::string app = made_->out(kAArch64) + "/app.elf";
  const std::string built = app + ".built";
  ASSERT_EQ(::rename(app.c_str(), built.c_str()), 0);
  ASSERT_TRUE(testsupport::write_file(
      app, testsupport::read_file(made_->out(kAArch64) + "/plain.elf")));
  // The peer moves the new build into place between the runs.
  const std::string rebuild = R"(
  {"do": "rename", "from": ")" + built + R"(", "to": ")" + app + R"("},)";
  expectEachRunFresh({{1, kAArch64}, {1, kAArch64}}, rebuild, 1);
  EXPECT_FALSE(exists(built));
}

}  // namespace
