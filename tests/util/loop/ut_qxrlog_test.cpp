// Log statistics (call sites that stop and restart logging, the
// once-a-second report), log scopes, and deletion at exit.
#include "util/loop/ut_qxrlog.h"

#include <gtest/gtest.h>

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 at -O2 with the sanitizers takes a std::function that <regex>'s
// automaton moves for maybe uninitialized: a false positive inside the
// standard library, silenced for that header alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
#include <string>
#include <vector>

#include "support/loop_support.h"
#include "util/loop/ut_deleteable.h"
#include "util/loop/ut_idle.h"

namespace {

using hostlog_reader::Record;
using looptest::FakeWall;

constexpr uint64_t kT0 = 13400000000000ull;  // a wall-clock time in 2025

// The switch-off number in a "LogSpam" text, checked against the pattern.
uint64_t spam_number(const std::string& text, const std::string& rest) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex("([0-9]+): (.*)")) || m[2] != rest) {
    ADD_FAILURE() << "unexpected LogSpam text: " << text;
    return 0;
  }
  return std::stoull(m[1]);
}

TEST(LogSpamSite, StopsAtTheSecondQuickPeriodAndStartsAgainWhenCallsSlowDown) {
  std::vector<bool> answers;
  auto records = looptest::hostlog_of([&] {
    FakeWall wall(kT0);
    LogSpamSite site("busy()", "Stats__busy()", 25, 100);
    for (int i = 0; i < 205; ++i) answers.push_back(site.shouldLog());
    wall.advance(26);  // past the interval since the last check
    answers.push_back(site.shouldLog());
    answers.push_back(site.shouldLog());
  });
  // The 100th call only sets the first check time; the 200th, as quick,
  // switches logging off, itself included.
  for (int i = 0; i < 199; ++i) EXPECT_TRUE(answers[static_cast<size_t>(i)]) << i;
  for (int i = 199; i < 205; ++i) EXPECT_FALSE(answers[static_cast<size_t>(i)]) << i;
  EXPECT_TRUE(answers[205]);
  EXPECT_TRUE(answers[206]);
  std::vector<std::string> texts = looptest::strings_named(records, "LogSpam");
  ASSERT_EQ(texts.size(), 2u);
  uint64_t off = spam_number(texts[0], "busy(), logging disabled");
  uint64_t on = spam_number(texts[1], "busy(), logging enabled, 6 calls blocked");
  EXPECT_GE(off, 1u);
  EXPECT_EQ(on, off);
}

TEST(LogSpamSite, SlowCallsNeverStopLoggingAndSwitchOffsAreNumbered) {
  FakeWall wall(kT0);
  LogSpamSite slow("slow()", "Stats__slow()", 25, 100);
  for (int i = 0; i < 500; ++i) {
    wall.advance(1);  // 100 calls take 100 ms, more than the interval
    EXPECT_TRUE(slow.shouldLog()) << i;
  }
  std::vector<std::string> texts;
  auto records = looptest::hostlog_of([&] {
    LogSpamSite a("a()", "Stats__a()", 25, 100), b("b()", "Stats__b()", 25, 100);
    for (int i = 0; i < 200; ++i) a.shouldLog();
    for (int i = 0; i < 200; ++i) b.shouldLog();
  });
  texts = looptest::strings_named(records, "LogSpam");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(spam_number(texts[1], "b(), logging disabled"),
            spam_number(texts[0], "a(), logging disabled") + 1);
}

TEST(LogSpamSite, ACachedClockMovedOnByOtherCallsKeepsASiteOff) {
  FakeWall wall(kT0);
  LogSpamSite off("off()", "Stats__off()", 25, 100), other("other()", "Stats__other()", 25, 1000);
  for (int i = 0; i < 200; ++i) off.shouldLog();
  EXPECT_FALSE(off.shouldLog());
  wall.advance(100);
  // Enough calls elsewhere to refresh the shared clock past the interval.
  for (int i = 0; i < 101; ++i) other.shouldLog();
  EXPECT_FALSE(off.shouldLog());
  EXPECT_FALSE(off.shouldLog());
}

TEST(LogStatistics, TimerReportsAndResetsEverySiteCount) {
  IdleNotifier* g = getIdleNotifier();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getTimerInterval(&initLogStatsTimer), 1000);
  EXPECT_TRUE(initLogStatsTimer.runsDuringRetry());

  auto values_of = [](const std::vector<Record>& records, const std::string& name) {
    std::vector<uint64_t> out;
    for (const Record& r : records)
      if (r.type == KAVRO_VALUE64 && r.name == name) out.push_back(r.value);
    return out;
  };
  auto records = looptest::hostlog_of([] {
    auto* site = new LogSpamSite("counted()", "Stats__counted()", 25, 100);
    for (int i = 0; i < 3; ++i) site->shouldLog();
    initLogStatsTimer.timerFired(0);
    initLogStatsTimer.timerFired(0);
    // A destroyed site leaves the report.
    delete site;
    initLogStatsTimer.timerFired(0);
  });
  EXPECT_EQ(values_of(records, "Stats__counted()"), (std::vector<uint64_t>{3, 0}));
}

TEST(LogScope, EntersTheSharedScopeOnlyWhenAsked) {
  auto records = looptest::hostlog_of([] {
    { LogScope quiet("quiet()", false); }
    {
      LogScope loud("loud()", true);
      LogScope always("always()");
    }
  });
  std::vector<std::string> seen;
  for (const Record& r : records) {
    if (r.type == KAVRO_SCOPE_ENTER) seen.push_back("enter " + r.name + " " + r.text);
    if (r.type == KAVRO_SCOPE_EXIT) seen.push_back("exit " + r.name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"enter Stack loud()", "enter Stack always()",
                                            "exit Stack", "exit Stack"}));
}

class Doomed : public DeleteAble {
 public:
  Doomed(std::vector<int>* log, int id) : log_(log), id_(id) {}
  ~Doomed() override { log_->push_back(id_); }

 private:
  std::vector<int>* log_;
  int id_;
};

TEST(DeleteAble, ZapDeletesInKeyOrderThenForgetsTheRegistry) {
  std::vector<int> deleted;
  auto records = looptest::hostlog_of([&] {
    DeleteAble::registerForExit(new Doomed(&deleted, 1), 2.0f);
    DeleteAble::registerForExit(new Doomed(&deleted, 2), -1.5f);
    DeleteAble::registerForExit(nullptr, 0.0f);
    DeleteAble::registerForExit(new Doomed(&deleted, 3), 2.0f);
    DeleteAble::registerForExit(new Doomed(&deleted, 4), 1.0f);
    zap_them();
    zap_them();
  });
  EXPECT_EQ(deleted, (std::vector<int>{2, 4, 1, 3}));
  EXPECT_EQ(looptest::strings_named(records, "deleteable"),
            (std::vector<std::string>{"zap_them: called", "zap_them: returning", "zap_them: called",
                                      "zap_them: returning early"}));
}

}  // namespace
