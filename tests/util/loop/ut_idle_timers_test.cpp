// Timers and idle callbacks of the event loop, on notifiers of their own and
// on a tick the tests drive (starting just below the signed 32-bit wrap).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "support/loop_support.h"
#include "util/loop/ut_idle.h"
#include "util/loop/ut_time.h"

namespace {

using looptest::FakeTick;

constexpr int32_t kNearWrap = INT32_MAX - 50;

// A timer that records its firings in a shared log and runs an optional
// action from its callback.
class Timer : public TimerListener {
 public:
  Timer(std::string name, std::vector<std::string>* log, bool retry = true)
      : name_(std::move(name)), log_(log), retry_(retry) {}
  void timerFired(int32_t now) override {
    log_->push_back(name_);
    last_now = now;
    if (action) action();
  }
  bool runsDuringRetry() override { return retry_; }

  std::function<void()> action;
  int32_t last_now = 0;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool retry_;
};

TEST(IdleTimers, FireInDueOrderAcrossTheWrapAndEqualTicksInAddedOrder) {
  FakeTick tick(kNearWrap);
  IdleNotifier n(false);
  std::vector<std::string> log;
  Timer a("a", &log), b("b", &log), c("c", &log), d("d", &log), e("e", &log);
  n.addTimer(&a, 100);  // due past the wrap
  n.addTimer(&b, 30);
  n.addTimer(&c, 100);  // same due tick as a, added later
  n.addTimer(&d, 0);    // due at once
  n.addTimer(&e, 49);   // due just before the wrap

  n.notifyTimers(false);
  EXPECT_EQ(log, (std::vector<std::string>{"d"}));
  EXPECT_EQ(d.last_now, kNearWrap);

  log.clear();
  tick.advance(60);  // the tick is now negative
  ASSERT_LT(looptest::g_tick, 0);
  EXPECT_EQ(n.msUntilNextTimer(false), 0);
  n.notifyTimers(false);
  // d (interval 0) was queued again due at the first call's tick, so it
  // leads; b and e follow in due order across the wrap.
  EXPECT_EQ(log, (std::vector<std::string>{"d", "b", "e"}));

  log.clear();
  n.removeTimer(&b);
  n.removeTimer(&d);
  n.removeTimer(&e);
  tick.advance(39);  // one before a and c are due
  n.notifyTimers(false);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(n.msUntilNextTimer(false), 1);
  tick.advance(1);
  n.notifyTimers(false);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));

  n.removeTimer(&a);
  n.removeTimer(&c);
  EXPECT_EQ(n.msUntilNextTimer(false), -1);
}

TEST(IdleTimers, AFiredTimerIsRequeuedFromTheStartOfTheCall) {
  FakeTick tick(kNearWrap);
  IdleNotifier n(false);
  std::vector<std::string> log;
  Timer a("a", &log);
  n.addTimer(&a, 40);
  tick.advance(45);  // fires 5 ms late
  n.notifyTimers(false);
  ASSERT_EQ(log.size(), 1u);
  // Due again 40 ms after the call's tick, across the wrap.
  EXPECT_EQ(n.msUntilNextTimer(false), 40);
  EXPECT_EQ(n.getTimerInterval(&a), 40);
  tick.advance(39);
  n.notifyTimers(false);
  EXPECT_EQ(log.size(), 1u);
  tick.advance(1);
  n.notifyTimers(false);
  EXPECT_EQ(log.size(), 2u);
  n.removeTimer(&a);
}

TEST(IdleTimers, CallbacksRemovingTimersDuringDispatch) {
  FakeTick tick(kNearWrap);
  IdleNotifier n(false);
  std::vector<std::string> log;
  Timer self("self", &log), victim("victim", &log), other("other", &log), late("late", &log);
  // self removes itself and the victim, which is due in the same call.
  self.action = [&] {
    n.removeTimer(&self);
    n.removeTimer(&victim);
  };
  n.addTimer(&self, 10);
  n.addTimer(&victim, 10);
  n.addTimer(&other, 10);
  n.addTimer(&late, 500);
  tick.advance(20);
  n.notifyTimers(false);
  EXPECT_EQ(log, (std::vector<std::string>{"self", "other"}));
  EXPECT_EQ(n.getTimerInterval(&self), -1);
  EXPECT_EQ(n.getTimerInterval(&victim), -1);

  // Removed, then added again in the same call: the new entry is not due
  // and does not fire in that call.
  log.clear();
  other.action = [&] {
    n.removeTimer(&late);
    n.addTimer(&late, 1000);
  };
  Timer second("second", &log);
  n.addTimer(&second, 10);
  tick.advance(600);
  n.notifyTimers(false);
  EXPECT_EQ(log, (std::vector<std::string>{"other", "second"}));
  EXPECT_EQ(n.getTimerInterval(&late), 1000);
  EXPECT_TRUE(n.removeTimer(&other));
  EXPECT_TRUE(n.removeTimer(&late));
  EXPECT_TRUE(n.removeTimer(&second));
  EXPECT_FALSE(n.removeTimer(&second));
}

TEST(IdleTimers, RetryModeSkipsTimersThatDoNotRunDuringRetry) {
  FakeTick tick(kNearWrap);
  IdleNotifier n(false);
  std::vector<std::string> log;
  Timer normal("normal", &log, false), retry("retry", &log, true);
  n.addTimer(&normal, 10);
  n.addTimer(&retry, 80);
  EXPECT_EQ(n.msUntilNextTimer(false), 10);
  EXPECT_EQ(n.msUntilNextTimer(true), 80);

  tick.advance(100);  // both overdue
  n.notifyTimers(true);
  EXPECT_EQ(log, (std::vector<std::string>{"retry"}));
  // The skipped timer stays queued, overdue, and fires outside retry.
  EXPECT_EQ(n.msUntilNextTimer(false), 0);
  EXPECT_EQ(n.msUntilNextTimer(true), 80);
  n.notifyTimers(false);
  EXPECT_EQ(log, (std::vector<std::string>{"retry", "normal"}));

  n.removeTimer(&retry);
  EXPECT_EQ(n.msUntilNextTimer(true), -1);
  n.removeTimer(&normal);
}

TEST(IdleTimers, SeveralEntriesOfOneListenerGoTogether) {
  FakeTick tick(kNearWrap);
  IdleNotifier n(false);
  std::vector<std::string> log;
  Timer a("a", &log), b("b", &log);
  n.addTimer(&a, 5);
  n.addTimer(&b, 7);
  n.addTimer(&a, 9);
  EXPECT_EQ(n.getTimerInterval(&a), 5);
  EXPECT_EQ(n.listenerCount(), 3);
  EXPECT_TRUE(n.restartTimer(&a, 3));  // both entries of a replaced by one
  EXPECT_EQ(n.listenerCount(), 2);
  EXPECT_EQ(n.getTimerInterval(&a), 3);
  Timer idle("idle", &log);
  EXPECT_FALSE(n.restartTimer(&idle, 1));  // not queued
  tick.advance(10);
  n.notifyTimers(false);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  n.removeTimer(&a);
  n.removeTimer(&b);
  EXPECT_EQ(n.listenerCount(), 0);
}

// An idler that records its calls and runs an optional action.
// Final: the interface's destructor is protected and not virtual, and
// vector<RecIdler> destroys its elements as RecIdler.
class RecIdler final : public Idler {
 public:
  RecIdler() = default;
  RecIdler(int id, std::vector<int>* log, bool restricted = true)
      : id(id), log(log), restricted(restricted) {}
  void idle(IdleNotifier* n) override {
    EXPECT_NE(n, nullptr);
    log->push_back(id);
    if (action) action();
  }
  bool runsWhenRestricted() override { return restricted; }

  int id = 0;
  std::vector<int>* log = nullptr;
  bool restricted = true;
  std::function<void()> action;
};

// With few idlers the snapshot is on the stack, with 16 or more on the
// heap; the behaviour is the same.
class IdlePass : public ::testing::TestWithParam<int> {};

TEST_P(IdlePass, CallsEachRegisteredIdlerOnceAndToleratesChanges) {
  const int count = GetParam();
  IdleNotifier n(false);
  std::vector<int> log;
  std::vector<RecIdler> idlers(static_cast<size_t>(count));  // ascending addresses
  for (int i = 0; i < count; ++i) {
    idlers[static_cast<size_t>(i)] = RecIdler(i, &log);
    n.addIdler(&idlers[static_cast<size_t>(i)]);
  }
  n.addIdler(&idlers[0]);  // already present: no second entry
  RecIdler added(100, &log);
  // The first removes itself and the last; the second adds a new idler.
  idlers[0].action = [&] {
    n.removeIdler(&idlers[0]);
    n.removeIdler(&idlers.back());
  };
  idlers[1].action = [&] { n.addIdler(&added); };

  n.notifyIdle(false);
  std::vector<int> want;
  for (int i = 0; i < count - 1; ++i) want.push_back(i);
  EXPECT_EQ(log, want);

  log.clear();
  idlers[1].action = nullptr;
  n.notifyIdle(false);
  EXPECT_EQ(static_cast<int>(log.size()), count - 1);  // minus 0 and last, plus added
  EXPECT_NE(std::find(log.begin(), log.end(), 100), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), 0), log.end());
}

INSTANTIATE_TEST_SUITE_P(Sizes, IdlePass, ::testing::Values(4, 15, 16, 40));

TEST(IdleIdlers, RestrictedPassCallsOnlyThoseThatRunWhenRestricted) {
  IdleNotifier n(false);
  std::vector<int> log;
  RecIdler yes(1, &log, true), no(2, &log, false);
  n.addIdler(&yes);
  n.addIdler(&no);
  n.notifyIdle(true);
  EXPECT_EQ(log, (std::vector<int>{1}));
  log.clear();
  n.notifyIdle(false);
  EXPECT_EQ(log.size(), 2u);
  n.removeIdler(&no);
  n.removeIdler(&no);  // absent: no effect
  EXPECT_EQ(n.listenerCount(), 1);
}

// Alarms live on the global notifier and delete themselves after firing.
class Alarm : public AlarmHandler {
 public:
  Alarm(int32_t ms, int* fired, int* deleted)
      : AlarmHandler(ms), fired_(fired), deleted_(deleted) {}
  ~Alarm() override { ++*deleted_; }
  void alarm() override { ++*fired_; }

 private:
  int* fired_;
  int* deleted_;
};

TEST(IdleAlarms, FireOnceOutsideRetryAndDeleteThemselves) {
  FakeTick tick(kNearWrap);
  IdleNotifier* g = getIdleNotifier();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(getIdleNotifier(), g);
  int fired = 0, deleted = 0;
  auto* alarm = new Alarm(10, &fired, &deleted);
  EXPECT_EQ(alarm->getNotifier(), g);
  tick.advance(20);
  g->notifyTimers(true);  // alarms never fire in retry waits
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(g->getTimerInterval(alarm), 10);
  g->notifyTimers(false);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(deleted, 1);
  tick.advance(20);
  g->notifyTimers(false);
  EXPECT_EQ(fired, 1);

  // Deleted before it fires: it leaves the queue (asked through the queue,
  // since the deleted object's address may no longer be used; the clock is
  // fake, so the wait for the other timers stays what it was).
  const int32_t others = g->msUntilNextTimer(false);
  auto* early = new Alarm(10, &fired, &deleted);
  early->restart();
  EXPECT_EQ(g->getTimerInterval(early), 10);
  EXPECT_EQ(g->msUntilNextTimer(false), 10);
  delete early;
  EXPECT_EQ(g->msUntilNextTimer(false), others);
  tick.advance(20);
  g->notifyTimers(false);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(deleted, 2);
}

}  // namespace
