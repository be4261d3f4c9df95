// Control of blocking waits. A waiter runs
//   beginOp(); installCondition(c);
//   do waitForProgress(); while (!arrived && retryOp());
//   removeCondition(c); endOp();
// The handler decides how the time between two looks passes (for the
// handlers here: turns of the event loop in retry mode, so the loop keeps
// serving everything else) and when to give up: at its time limit, when a
// condition vetoes, or at the process-wide deadline.
#pragma once
#include <cstdint>

#include "util/loop/ut_idle.h"
#include "util/containers/ut_list.h"
#include "util/containers/ut_splay.h"

class RetryCondition {
 public:
  RetryCondition() = default;
  RetryCondition(const RetryCondition&) = delete;
  RetryCondition& operator=(const RetryCondition&) = delete;
  virtual ~RetryCondition() = default;
  // False vetoes further waiting.
  virtual bool allowsRetry() = 0;
};

class RetryHandler {
 public:
  // No time limit.
  RetryHandler();
  // Limit codes: -1 is the default unit (15000 ms); 1 to 1000000 are that
  // many units; above 1000000, code - 1000000 milliseconds. Codes outside
  // these ranges mean no limit, and a unit count whose product does not
  // fit 32 bits gives the largest limit.
  explicit RetryHandler(int32_t code);
  RetryHandler(const RetryHandler&) = delete;
  RetryHandler& operator=(const RetryHandler&) = delete;
  // Deletes the owned conditions; warns about any other still installed.
  virtual ~RetryHandler();

  // Starts the clock (when there is a limit).
  virtual void beginOp();
  virtual bool retryOp();
  virtual void endOp() {}
  // Restarts the clock of a running operation.
  virtual void resetTimer();
  // One wait step.
  virtual void waitForProgress() = 0;
  virtual bool checkFlag() { return false; }

  bool installCondition(RetryCondition* condition);
  bool removeCondition(RetryCondition* condition);
  // Installs it, and deletes it with the handler.
  bool installOwnedCondition(RetryCondition* condition);

  int32_t getLimit() const { return limit_; }
  // Milliseconds left before the time limit of the running operation (0
  // once passed); -1 without a limit.
  int32_t timeLeftMs() const;
  void setLimit(int32_t ms) { limit_ = ms; }

  // The process-wide deadline: seconds from the moment it is set; a
  // negative number removes it.
  static bool isTimeToDie();
  static void setTimeToDie(int32_t seconds);

 private:
  int32_t limit_ = -1;                       // ms; -1: none
  int32_t start_ = -1;                       // tick of beginOp
  UTValueList<RetryCondition*> conditions_;  // newest first
  UTValueList<RetryCondition*> owned_;
};

// Each wait step is one retry-mode turn of every notifier in its set, or a
// sleep of the step when the set is empty.
class IdleNotifierRetryHandler : public RetryHandler {
 public:
  IdleNotifierRetryHandler(int32_t code, int32_t stepMs, IdleNotifier* notifier);
  IdleNotifierRetryHandler(int32_t stepMs, IdleNotifier* notifier);
  ~IdleNotifierRetryHandler() override = default;

  void waitForProgress() override;
  bool checkFlag() override { return false; }

  void setWaitStep(int32_t ms) { step_ = ms; }
  void addNotifier(IdleNotifier* notifier);
  bool removeNotifier(IdleNotifier* notifier);

 private:
  int32_t step_;
  SplayMap<IdleNotifier*> notifiers_;
};
