// Retry handlers: limits, conditions, the process-wide deadline, and wait
// steps that turn the event loop in retry mode.
#include "util/loop/ut_retryhandler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "support/loop_support.h"
#include "support/message_log.h"
#include "util/loop/ut_idle.h"
#include "util/loop/ut_time.h"

namespace {

using looptest::FakeTick;
using Clock = std::chrono::steady_clock;

// Starting tick 50 ms below the largest int32_t. Advancing by 99 lands on INT32_MIN + 48, so a
// limit kept as an absolute deadline would misjudge the time that has passed.
constexpr int32_t kNearWrap = INT32_MAX - 50;

// A handler whose wait step does nothing: the tests move the clock.
class StillHandler : public RetryHandler {
 public:
  StillHandler() = default;
  explicit StillHandler(int32_t code) : RetryHandler(code) {}
  void waitForProgress() override {}
};

class Veto : public RetryCondition {
 public:
  Veto(std::vector<std::string>* asked, std::string name, bool allow, int* deleted = nullptr)
      : asked_(asked), name_(std::move(name)), deleted_(deleted), allow(allow) {}
  ~Veto() override {
    // Counts destructions, so a test can tell an owned condition that was deleted once from one
    // deleted twice or leaked.
    if (deleted_ != nullptr) ++*deleted_;
  }
  bool allowsRetry() override {
    // Recorded before answering, so a refusal leaves its name in the list too. A null list turns
    // recording off.
    if (asked_ != nullptr) asked_->push_back(name_);
    return allow;
  }

 private:
  std::vector<std::string>* asked_;
  std::string name_;
  int* deleted_;

 public:
  // Public, so that a test can change the answer while the condition is installed. It is declared
  // last to match the constructor's initializer order.
  bool allow;
};

struct LimitCase {
  int32_t code;
  int32_t limit;
};

TEST(RetryHandler, LimitCodes) {
  // Small positive codes count steps of 15 s (2 gives 30000 ms). Above 1000000 the excess is the
  // limit in milliseconds, so 1060000 gives 60000. 1000000 itself is still multiplied, and the
  // result is capped at INT32_MAX. -1 acts like 1, while 0 and -7 mean no limit.
  const LimitCase cases[] = {
      {-1, 15000},       {1, 15000},   {2, 30000},           {1060000, 60000},
      {1300000, 300000}, {1000001, 1}, {1000000, INT32_MAX},  // 15000000000 ms does not fit
      {0, -1},           {-7, -1},
  };
  for (const LimitCase& c : cases) {
    StillHandler h(c.code);
    EXPECT_EQ(h.getLimit(), c.limit) << c.code;
  }
  StillHandler none;
  EXPECT_EQ(none.getLimit(), -1);
  // setLimit takes plain milliseconds, not a code: 20 stays 20 and does not become 20 * 15000.
  none.setLimit(20);
  EXPECT_EQ(none.getLimit(), 20);
}

TEST(RetryHandler, LimitCountsFromBeginOpAcrossTheWrap) {
  FakeTick tick(kNearWrap);
  StillHandler h(1000100);  // 100 ms
  h.beginOp();
  tick.advance(99);  // past the wrap
  EXPECT_TRUE(h.retryOp());
  tick.advance(1);
  // Elapsed time equal to the limit already ends the wait: 99 of 100 ms passes, 100 does not.
  EXPECT_FALSE(h.retryOp());
  // Restarts the count at the current tick and keeps the 100 ms limit, so the next refusal comes
  // another 100 ms later.
  h.resetTimer();
  EXPECT_TRUE(h.retryOp());
  tick.advance(100);
  EXPECT_FALSE(h.retryOp());

  StillHandler unlimited;
  unlimited.beginOp();
  tick.advance(INT32_MAX);
  EXPECT_TRUE(unlimited.retryOp());
  // The two advances add up to 4294967294 ms, which as an int32_t difference reads -2. Without a
  // limit that must not matter.
  tick.advance(INT32_MAX);
  EXPECT_TRUE(unlimited.retryOp());
}

TEST(RetryHandler, ConditionsAreAskedNewestFirstAndAVetoEndsTheWait) {
  std::vector<std::string> asked;
  // Declared before the handler, so both conditions outlive it; the handler holds plain pointers
  // to them.
  Veto older(&asked, "older", true), newer(&asked, "newer", true);
  StillHandler h;
  EXPECT_TRUE(h.installCondition(&older));
  EXPECT_TRUE(h.installCondition(&newer));
  EXPECT_TRUE(h.retryOp());
  EXPECT_EQ(asked, (std::vector<std::string>{"newer", "older"}));
  asked.clear();
  newer.allow = false;
  EXPECT_FALSE(h.retryOp());  // also without a limit
  // The first refusal settles the answer, so the older condition is not asked at all.
  EXPECT_EQ(asked, (std::vector<std::string>{"newer"}));
  EXPECT_TRUE(h.removeCondition(&newer));
  EXPECT_FALSE(h.removeCondition(&newer));
  EXPECT_TRUE(h.retryOp());
  EXPECT_TRUE(h.removeCondition(&older));
}

TEST(RetryHandler, DuplicatesAndLeftoversAreWarnedAbout) {
  testsupport::MessageLog messages;
  int deleted = 0;
  Veto kept(nullptr, "kept", true), again(nullptr, "again", true);
  {
    // The inner block destroys the handler before the messages are compared, which brings its
    // leftover warning into the log.
    StillHandler h;
    EXPECT_TRUE(h.installCondition(&kept));
    EXPECT_FALSE(h.installCondition(&kept));
    auto* owned = new Veto(nullptr, "owned", true, &deleted);
    EXPECT_TRUE(h.installOwnedCondition(owned));
    EXPECT_FALSE(h.installOwnedCondition(owned));  // refused: already installed
    EXPECT_TRUE(h.installCondition(&again));
    EXPECT_TRUE(h.removeCondition(&again));
    // Removal takes the condition out of use but leaves ownership with the handler, which still
    // deletes it at the end.
    EXPECT_TRUE(h.removeCondition(owned));
    // Owned but no longer installed: the owned list still refuses it.
    EXPECT_FALSE(h.installOwnedCondition(owned));
    // Succeeds although the install just before returned false: that refusal concerned the owned
    // list, and the condition had gone back among the installed ones.
    EXPECT_TRUE(h.removeCondition(owned));
  }
  // Several install attempts still lead to one deletion. The leftover that the last message counts
  // is "kept", which the handler does not own.
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(messages.joined(),
            "4:Attempting to install a RetryCondition that is already installed.\n|"
            "4:Attempting to install a RetryCondition that is already installed.\n|"
            "4:Attempting to install a RetryCondition that is already installed into the owned "
            "list.\n|"
            "4:Deleting RetryHandler, but it still has 1 RetryConditions installed on it.\n");
}

TEST(RetryHandler, ReasonsGoToTheHostLog) {
  auto records = looptest::hostlog_of([] {
    FakeTick tick(kNearWrap);
    StillHandler limited(1000010);
    limited.beginOp();
    tick.advance(10);
    EXPECT_FALSE(limited.retryOp());

    Veto no(nullptr, "no", false);
    StillHandler vetoed;
    vetoed.installCondition(&no);
    EXPECT_FALSE(vetoed.retryOp());
    vetoed.removeCondition(&no);

    // The deadline counts only for handlers with a limit.
    RetryHandler::setTimeToDie(2);
    // The argument is in seconds: nothing has expired yet, and the advance of 2001 ms below goes
    // just past 2 s.
    EXPECT_FALSE(RetryHandler::isTimeToDie());
    StillHandler unlimited;
    limited.beginOp();
    tick.advance(2001);
    EXPECT_TRUE(RetryHandler::isTimeToDie());
    // Lifts the handler's own 10 ms limit out of the way, so the refusal that follows can come
    // from the deadline alone.
    limited.setLimit(INT32_MAX);
    EXPECT_FALSE(limited.retryOp());
    EXPECT_TRUE(unlimited.retryOp());
    // A negative value clears the deadline. It is shared by the whole process, so leaving it set
    // would make limited handlers in later tests fail.
    RetryHandler::setTimeToDie(-1);
    EXPECT_FALSE(RetryHandler::isTimeToDie());
    EXPECT_TRUE(limited.retryOp());
  });
  EXPECT_EQ(looptest::strings_named(records, "retryOp"),
            (std::vector<std::string>{
                "bool RetryHandler::retryOp(): Time limit exceeded",
                "bool RetryHandler::retryOp(): Retry condition blocked further attempts",
                "static bool RetryHandler::isTimeToDie(): Time limit expired",
                "bool RetryHandler::retryOp(): Time to die limit exceeded",
            }));
}

class CountIdler : public Idler {
 public:
  void idle(IdleNotifier*) override { ++calls; }
  // The wait-step test still expects one call, so a retry-mode turn reaches idlers that decline
  // restricted turns.
  bool runsWhenRestricted() override { return false; }
  int calls = 0;
};

class CountTimer : public TimerListener {
 public:
  explicit CountTimer(bool retry) : retry_(retry) {}
  void timerFired(int32_t) override { ++fired; }
  bool runsDuringRetry() override { return retry_; }
  int fired = 0;

 private:
  bool retry_;
};

TEST(IdleNotifierRetryHandler, AWaitStepIsOneRetryModeTurn) {
  IdleNotifier n(false);
  CountIdler idler;
  // Both timers get interval 0 and are due at once, so the flag alone decides which of them fires.
  CountTimer retry(true), normal(false);
  n.addIdler(&idler);
  n.addTimer(&retry, 0);
  n.addTimer(&normal, 0);
  // Limit code, wait step in milliseconds, notifier. The 2500 ms bound below is half the wait
  // step, so a step that slept it out would fail.
  IdleNotifierRetryHandler h(1060000, 5000, &n);
  EXPECT_EQ(h.getLimit(), 60000);
  auto t0 = Clock::now();
  h.waitForProgress();
  // The retry timer is due again at once, so the socket wait is zero.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2500);
  EXPECT_EQ(idler.calls, 1);
  EXPECT_EQ(retry.fired, 1);
  EXPECT_EQ(normal.fired, 0);
  n.removeTimer(&retry);
  n.removeTimer(&normal);
}

TEST(IdleNotifierRetryHandler, WithoutNotifiersAStepSleeps) {
  IdleNotifier n(false);
  CountIdler idler;
  n.addIdler(&idler);
  IdleNotifierRetryHandler h(60, &n);
  EXPECT_EQ(h.getLimit(), -1);
  EXPECT_TRUE(h.removeNotifier(&n));
  EXPECT_FALSE(h.removeNotifier(&n));
  auto t0 = Clock::now();
  h.waitForProgress();
  // The step is 60 ms; 5 ms are left for timer and clock rounding.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 55);
  EXPECT_EQ(idler.calls, 0);
  h.addNotifier(&n);
  h.setWaitStep(0);
  h.waitForProgress();
  EXPECT_EQ(idler.calls, 1);
}

// The road of a wait: a connection's listener notices that its peer went
// away, the waiter's condition vetoes, and the wait ends long before its
// time limit.
class PeerListener : public SocketListener {
 public:
  PeerListener(IdleNotifier* n, int fd) : n_(n), fd_(fd) { n_->addSocketListener(this); }
  ~PeerListener() override { n_->removeSocketListener(this); }
  bool hasSocket() override { return true; }
  int32_t getSocket() override { return fd_; }
  // Stops asking once the peer is gone: a socket at end of stream stays readable and would be
  // reported on every turn.
  bool wantsRead() override { return !down; }
  bool wantsWrite() override { return false; }
  bool hasPendingWork() override { return false; }
  bool isClosed() override { return false; }
  void handleRead() override {
    char buf[16];
    // On a stream socket, 0 means the peer closed its end. Data or an error (-1) leaves the
    // connection counted as up.
    if (::recv(fd_, buf, sizeof buf, 0) == 0) down = true;
  }
  void handleWrite() override {}
  void handlePendingWork() override {}
  void handleClosed() override {}
  bool down = false;

 private:
  IdleNotifier* n_;
  int fd_;
};

class ConnectionUp : public RetryCondition {
 public:
  explicit ConnectionUp(const PeerListener* l) : l_(l) {}
  bool allowsRetry() override { return !l_->down; }

 private:
  const PeerListener* l_;
};

TEST(IdleNotifierRetryHandler, AWaitEndsWhenItsConditionVetoes) {
  IdleNotifier n(false);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  PeerListener conn(&n, sv[0]);
  ConnectionUp up(&conn);
  ::close(sv[1]);

  IdleNotifierRetryHandler h(1060000, 5000, &n);
  h.beginOp();
  ASSERT_TRUE(h.installCondition(&up));
  int steps = 0;
  auto t0 = Clock::now();
  // Waits first and asks afterwards: step one reads the end of stream and sets down, then retryOp
  // asks the condition and gets the veto, so steps is 1.
  do {
    h.waitForProgress();
    ++steps;
  } while (h.retryOp());
  h.removeCondition(&up);
  h.endOp();
  EXPECT_TRUE(conn.down);
  EXPECT_EQ(steps, 1);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2500);
  ::close(sv[0]);
}

}  // namespace
