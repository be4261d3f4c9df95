// The executable checksum check reads the live target's copy once in each
// pass: the kernel's during Init (primary) and again when the run builds
// the look-ahead's entities, a task address space's when the look-ahead
// meets it and again when the primary does. A feeder that fails or changes
// only one of those reads must not make the passes disagree: the first
// pass to judge an address space decides for both, and a failure is
// reported once, as the primary's own. The program runs as a child driven
// over STP by tools/stp_peer; tools/fake_feeder.py serves the recording's
// memory and spoils the chosen read. The session's own transcript replays
// to the same outputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// One debugger connects, sets up the recording in dir with full logging
// and a transcript, runs it and leaves.
std::string checkReadSession(const std::string& dir) {
  return serviceOffered(true) + connects(1) + setUpIn(dir).send() + expects(1, "Init", kSetUp) +
         demux(1) + leaves(1) + exits(0);
}

// Where the target holds the kernel's checksum (read by the primary during
// Init, then by the look-ahead) and the application's (address space 0x30:
// read by the look-ahead first, then by the primary).
constexpr const char* kKernelCopy = "15000";
constexpr const char* kAppCopy = "2100";

// A bundled recording whose kernel and traced program "app.elf" carry an
// executable checksum that the target's memory holds.
std::string checksummedRecording(const char* bundled) {
  std::string s = testsupport::read_file(std::string(VANTREL_SOURCE_DIR "/tools/scenarios/") +
                                         bundled);
  s.replace(s.find('{'), 1, R"({"labels": [
    {"name": "..qxr.exec.checksum", "address": "0x1234abcd", "size": 0},
    {"name": "__qxr_exec_checksum", "address": "0x15000", "size": 4}],
  "memory": [{"address": "0x15000", "hex": "cdab3412"},
             {"address": "0x2100", "hex": "cdab3412", "aid": 48}],
  )");
  const std::string functions = R"("functions": [)";
  const size_t at = s.find(functions, s.find(R"("file": "app.elf")"));
  EXPECT_NE(at, std::string::npos);
  s.insert(at + functions.size(), R"(
    {"name": "..qxr.exec.checksum", "address": "0x1234abcd", "size": 0},
    {"name": "__qxr_exec_checksum", "address": "0x2100", "size": 4},)");
  return s;
}

class ServiceModeCheckReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The plain scenario (generic back end) and the AArch64 DTrace one.
    made_ = new demuxtest::Scenarios();
    ASSERT_TRUE(made_->make(
        {checksummedRecording("bundled.json"), checksummedRecording("bundled_aarch64.json")}));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  // Runs the session with the feeder's options; the outputs land in dir.
  testsupport::ChildResult session(size_t recording, const std::string& dir,
                                   const std::vector<std::string>& spoil) {
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    EXPECT_TRUE(testsupport::write_file(dir + "/info.list",
                                        testsupport::read_file(made_->infoList(recording))));
    const std::string path = dir_.file("session" + std::to_string(++sessions_) + ".tmpl");
    EXPECT_TRUE(testsupport::write_file(path, checkReadSession(dir)));
    auto r = runWithFeeder(path, {made_->image(recording)}, spoil);
    expectEndedCleanly(r);
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 1u) << r.out;
    return r;
  }

  std::string newDir() { return dir_.file("d" + std::to_string(100 + ++dirs_)); }

  static demuxtest::Scenarios* made_;
  testsupport::Watchdog watchdog_{"checksum read sessions", 240000};
  testsupport::TempDir dir_;
  int sessions_ = 0;
  int dirs_ = 0;
};

demuxtest::Scenarios* ServiceModeCheckReadTest::made_ = nullptr;

constexpr size_t kPlain = 0, kAArch64 = 1;

const char* const kStoppedEarly = "The demux stopped early on core ";

// One read of the pair failed or changed alone, and both: the outputs are
// those of the session whose reads agree with the first pass's (the
// transcripts aside, which hold the reads as they came); a failure's
// message goes to the debugger and the kernel-record log once, and no run
// stops early. The session's transcript replays to the same files.
TEST_F(ServiceModeCheckReadTest, ACheckReadThatFailsInOnePassIsJudgedByTheFirst) {
  const std::string appUnread =
      "Failed to read __qxr_exec_checksum from live AddressSpace \"app\" with ID 0x30\n"
      "Everything logged by tasks in this AddressSpace will be ignored.";
  const std::string appOther =
      "warning: Checksum mismatch for live AddressSpace \"app\" with ID 0x30\n"
      "Target checksum = 0xedcb5432\nELF file checksum = 0x1234abcd\nELF path = ";
  const std::string fail = "--fail-at", flip = "--flip-at";
  const std::string app = kAppCopy, kernel = kKernelCopy;
  const struct {
    const char* what;
    size_t recording;
    std::vector<std::string> spoil;
    std::string message;  // "" for none
    const char* sameAs;   // the case whose outputs these equal, or null
  } cases[] = {
      {"plain: no read spoiled", kPlain, {}, "", nullptr},
      {"plain: both reads of a task address space's copy fail", kPlain,
       {fail, app + ":1", fail, app + ":2"}, appUnread, nullptr},
      // The look-ahead meets the application first and decides.
      {"plain: the look-ahead's read of a task address space's copy fails", kPlain,
       {fail, app + ":1"}, appUnread, "plain: both reads of a task address space's copy fail"},
      {"plain: the look-ahead's read of a task address space's copy is other bytes", kPlain,
       {flip, app + ":1"}, appOther, nullptr},
      {"plain: the primary's read of a task address space's copy fails", kPlain,
       {fail, app + ":2"}, "", "plain: no read spoiled"},
      // The primary read the kernel's during Init and decided.
      {"plain: the look-ahead's read of the kernel's copy is other bytes", kPlain,
       {flip, kernel + ":2"}, "", "plain: no read spoiled"},
      {"DTrace: no read spoiled", kAArch64, {}, "", nullptr},
      {"DTrace: both reads of a task address space's copy fail", kAArch64,
       {fail, app + ":1", fail, app + ":2"}, appUnread, nullptr},
      {"DTrace: the look-ahead's read of a task address space's copy fails", kAArch64,
       {fail, app + ":1"}, appUnread, "DTrace: both reads of a task address space's copy fail"},
      {"DTrace: the look-ahead's read of the kernel's copy fails", kAArch64,
       {fail, kernel + ":2"}, "", "DTrace: no read spoiled"},
  };
  std::map<std::string, std::map<std::string, std::string>> outputs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = newDir();
    auto r = session(c.recording, dir, c.spoil);
    const std::string log = testsupport::read_file(dir + "/vantrel_kernel_records.log");
    // Every checksum message names the symbol or the target's value.
    EXPECT_EQ(count(log, "__qxr_exec_checksum") + count(log, "Target checksum"),
              c.message.empty() ? 0u : 1u)
        << log;
    if (!c.message.empty()) {
      EXPECT_EQ(count(log, c.message), 1u) << log;
      // The debugger is told too.
      const std::string shown = c.message.substr(0, c.message.find('\n'));
      EXPECT_EQ(count(r.out, shown), 1u) << r.out;
    }
    EXPECT_EQ(count(log, kStoppedEarly), 0u) << log;
    EXPECT_EQ(count(r.out, "Inconsistent"), 0u) << r.out;

    const std::string replayed = newDir();
    ASSERT_EQ(::mkdir(replayed.c_str(), 0700), 0);
    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", dir, "-dest_dir", replayed});
    EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
    auto live = filesOf(dir);
    for (const auto& [name, text] : filesOf(replayed)) {
      auto it = live.find(name);
      ASSERT_NE(it, live.end()) << name;
      EXPECT_TRUE(it->second == text) << name << " differs from the replay's";
    }
    live.erase("demux_inputs.json");
    live.erase("demux_inputs.mem");
    if (c.sameAs != nullptr) {
      ASSERT_EQ(outputs.count(c.sameAs), 1u) << c.sameAs;
      const auto& other = outputs[c.sameAs];
      ASSERT_EQ(live.size(), other.size());
      for (const auto& [name, text] : live) {
        auto it = other.find(name);
        ASSERT_NE(it, other.end()) << name;
        EXPECT_TRUE(it->second == text) << name << " differs from " << c.sameAs;
      }
    }
    outputs[c.what] = std::move(live);
  }
}

}  // namespace
