// The event loop's process-wide paths, run in real child processes: the
// global notifier's life, fatal misuse, the statistics switch, and the
// log-spam bracket of a loop function from a clean start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/hostlog_reader.h"

namespace {

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/loop_probe";

TEST(LoopProcess, NoNotifierOnceTheGlobalOneIsDestroyed) {
  testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, "destroyed"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "null null\n");
}

TEST(LoopProcess, MisuseIsFatal) {
  testsupport::ChildResult second = testsupport::run_child(kProbe, {kProbe, "second-global"});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.err.find("Assertion (!global || globalNotifier == 0) failed"), std::string::npos)
      << second.err;
  testsupport::ChildResult alarm = testsupport::run_child(kProbe, {kProbe, "alarm-no-notifier"});
  EXPECT_EQ(alarm.exit_status, 1);
  EXPECT_NE(alarm.err.find("Unable to get IdleNotifier in AlarmHandler.\n"), std::string::npos)
      << alarm.err;
}

TEST(LoopProcess, StatisticsTimerFollowsItsSwitch) {
  testsupport::ChildResult on = testsupport::run_child(kProbe, {kProbe, "stats"});
  EXPECT_EQ(on.out, "1000\n");
  testsupport::ChildResult off =
      testsupport::run_child(kProbe, {kProbe, "stats"}, {"QXR_GSW_ReportQXRLogStats=0"});
  EXPECT_EQ(off.out, "-1\n");
}

// 210 quick calls of notifyIdle, then one after the interval: scopes for
// the first 199, the switch-off at the 200th, silence, and the switch-on.
TEST(LoopProcess, LogSpamBracketOfALoopFunction) {
  testsupport::TempDir dir;
  testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, "logspam", dir.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = "void IdleNotifier::notifyIdle(bool)";
  std::vector<std::string> seen;
  int scopes = 0;
  for (const hostlog_reader::Record& rec : hostlog_reader::read_file(files[0]).records()) {
    if (rec.type == 18) {
      EXPECT_EQ(rec.text, name);
      ++scopes;
    } else if (rec.type == 4 && rec.name == "LogSpam") {
      seen.push_back(std::to_string(scopes) + " " + rec.text);
    }
  }
  EXPECT_EQ(scopes, 200);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "199 1: " + name + ", logging disabled",
                      "199 1: " + name + ", logging enabled, 11 calls blocked",
                  }));
}

// A process that ran the loop (its log-spam sites and statistics timer in
// place) ends cleanly under the leak checker whichever way it leaves: the
// fatal path and a held lock file both switch the free hook off before the
// loop's statics are destroyed.
TEST(LoopProcess, ExitLeavesNoLeakFromTheLoopStatics) {
  struct Case {
    const char* how;
    bool lock;
    int status;
  };
  for (const Case& c : {Case{"fatal", false, 4}, Case{"fatal", true, 4}, Case{"return", true, 0},
                        Case{"return", false, 0}}) {
    SCOPED_TRACE(std::string(c.how) + (c.lock ? " with a lock" : ""));
    testsupport::TempDir dir;
    std::vector<std::string> args = {kProbe, "exit-after-loop", c.how};
    if (c.lock) args.push_back(dir.path());
    testsupport::ChildResult r = testsupport::run_child(kProbe, args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
  }
}

}  // namespace
