// The profiles and their marker of a coverage run in service mode, where
// they cannot be written as asked: something planted under a profile's
// name, a write or a close that fails, a marker that cannot be made. Each
// ends the service naming the file; nothing is written through a link, no
// cut profile stays, and no "profiler.done" says the profiles are complete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "demux/scenario.h"
#include "demux/service_session.h"
#include "support/child.h"
#include "support/files.h"
#include "support/watchdog.h"

using namespace servicesession;

namespace {

std::string reason(int error) { return std::strerror(error); }

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool regularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The bundled AArch64 recording (profiles "_2_dtrace.pro",
// "app.elf_48_dtrace.pro" and "plain.elf_49_dtrace.pro" with coverage on),
// with plain.elf's text made large: its profile (8 bytes a 4-byte
// instruction) then takes 256 KiB, more than one write of the writer,
// while every other output stays under 16 KiB.
class ServiceModeProfilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string text =
        testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/bundled_aarch64.json");
    const std::string small = "\"textSize\": \"0x100\"";
    const size_t plain = text.find(small, text.find("\"plain.elf\""));
    ASSERT_NE(plain, std::string::npos);
    text.replace(plain, small.size(), "\"textSize\": \"0x20000\"");
    made_ = new demuxtest::Scenario();
    ASSERT_TRUE(made_->make(text));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }

  struct Case {
    const char* label;
    // Run before the session: plants what the case needs in dir (the
    // outputs' directory) and elsewhere.
    void (*plant)(const std::string& dir, const std::string& elsewhere);
    std::string shell;  // commands of the shell that starts the program
    std::string text;   // the fatal line ("@" the outputs' directory)
    int status;
    const char* cut;  // a profile that must not stay (null: none)
    // No "profiler.done" file; a marker whose own close failed is made
    // (as "demuxer.done" is): the status tells.
    bool noMarker = true;
  };

  // Runs a coverage session into a directory of its own; the run must end
  // with the case's text and status, before any DemuxDone.
  void runCase(const Case& c) {
    SCOPED_TRACE(c.label);
    testsupport::TempDir dir, elsewhere;
    ASSERT_TRUE(testsupport::write_file(dir.file("info.list"),
                                        testsupport::read_file(made_->infoList())));
    ASSERT_TRUE(testsupport::write_file(elsewhere.file("victim"), std::string("precious")));
    if (c.plant != nullptr) c.plant(dir.path(), elsewhere.path());
    InitRequest q;
    q.trace = q.other = dir.path();
    q.install = installDir();
    q.logBytesToRead = 1 << 20;
    std::string text = c.text;
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
      text.replace(at, 1, dir.path());
    const std::string session =
        serviceOffered(true, R"(,
                {"_group": "XSwitch", "_name": "VantrelBranchCoverage", "_value": 1})",
                       c.shell) +
        connects(1) + q.send() + expects("Vantrel", "Init", kSetUp) + R"(
  {"do": "expect", "iface": "Vantrel", "message": "PrintToCommandPane",
   "contains": ["error:0x1", ")" +
        text + R"("], "timeout_ms": 30000},)" + exits(c.status);
    const std::string path = dir.file("session.tmpl");
    ASSERT_TRUE(testsupport::write_file(path, session));
    auto r = runWithFeeder(path, {made_->image()});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "RECV: DemuxDone"), 0u) << r.out;
    EXPECT_EQ((r.out + r.err).find("Sanitizer"), std::string::npos) << r.out << r.err;
    // Nothing was written through a link, nor created where one points.
    EXPECT_TRUE(testsupport::read_file(elsewhere.file("victim")) == "precious")
        << "written through the link";
    EXPECT_FALSE(present(elsewhere.file("created")));
    if (c.cut != nullptr) {
      EXPECT_FALSE(present(dir.file(c.cut))) << c.cut;
    }
    if (c.noMarker) {
      EXPECT_FALSE(regularFile(dir.file("profiler.done")));
    }
  }

  testsupport::Watchdog watchdog_{"coverage session", 120000};
  static demuxtest::Scenario* made_;
};
demuxtest::Scenario* ServiceModeProfilesTest::made_ = nullptr;

const char* const kProfile = "app.elf_48_dtrace.pro";

// A link, a link to nothing or a FIFO under a profile's name is refused
// as a profile that cannot be opened; the planted thing stays as it was.
TEST_F(ServiceModeProfilesTest, SomethingPlantedUnderAProfilesNameIsRefused) {
  const std::string open = "vantrel: fatal: Unable to open profile '@/" + std::string(kProfile) +
                           "' for output: ";
  const Case cases[] = {
      {"link",
       [](const std::string& dir, const std::string& elsewhere) {
         ASSERT_EQ(::symlink((elsewhere + "/victim").c_str(), (dir + "/" + kProfile).c_str()), 0);
       },
       "", open + reason(ELOOP), 1, nullptr},
      {"link to nothing",
       [](const std::string& dir, const std::string& elsewhere) {
         ASSERT_EQ(::symlink((elsewhere + "/created").c_str(), (dir + "/" + kProfile).c_str()), 0);
       },
       "", open + reason(ELOOP), 1, nullptr},
      // It would hang the open until a reader came.
      {"FIFO",
       [](const std::string& dir, const std::string&) {
         ASSERT_EQ(::mkfifo((dir + "/" + kProfile).c_str(), 0644), 0);
       },
       "", open + reason(ENXIO), 1, nullptr},
  };
  for (const Case& c : cases) runCase(c);
}

// A profile whose write or close fails is taken away and ends the run:
// the write under a file-size limit that the other outputs stay under
// (SIGXFSZ ignored: EFBIG), the close as on network storage that reports
// write-back errors there.
TEST_F(ServiceModeProfilesTest, AProfileThatCannotBeWrittenGoesAndEndsTheRun) {
  const Case cases[] = {
      {"write", nullptr, "trap '' XFSZ; ulimit -f 64; ",
       "vantrel: fatal: Error writing to '@/plain.elf_49_dtrace.pro': " + reason(EFBIG), 255,
       "plain.elf_49_dtrace.pro"},
      {"close", nullptr,
       std::string("export LD_PRELOAD=") + VANTREL_CLOSE_FAULT + " VANTREL_FAIL_CLOSE=" +
           kProfile + "; ",
       "vantrel: fatal: Error closing profile '@/" + std::string(kProfile) + "': " + reason(EIO),
       255, kProfile},
  };
  for (const Case& c : cases) runCase(c);
}

// "profiler.done" that cannot be made ends the run as "demuxer.done" does:
// a directory under its name (which the set-up cannot take away), a close
// that fails. The set-up removes a stale marker, so the run creates it
// afresh: the close is the touch's own, of a file it has just made.
TEST_F(ServiceModeProfilesTest, AMarkerThatCannotBeMadeEndsTheRun) {
  const Case cases[] = {
      {"directory",
       [](const std::string& dir, const std::string&) {
         ASSERT_EQ(::mkdir((dir + "/profiler.done").c_str(), 0755), 0);
       },
       "", "vantrel: fatal: Failed to create @/profiler.done: " + reason(EISDIR), 255, nullptr},
      {"close", nullptr,
       std::string("export LD_PRELOAD=") + VANTREL_CLOSE_FAULT +
           " VANTREL_FAIL_CLOSE=profiler.done; ",
       "vantrel: fatal: Failed to create @/profiler.done: " + reason(EIO), 255, nullptr, false},
  };
  for (const Case& c : cases) runCase(c);
}

}  // namespace
