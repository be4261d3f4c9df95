/*
 * Decides after each wait step whether a blocking wait goes on. retryOp asks the installed
 * conditions first, then measures the process-wide deadline and the handler's own limit against
 * one reading of the tick clock. The deadline lives in two variables shared by every handler,
 * while limit, start tick and conditions belong to the handler. beginOp must run before retryOp or
 * timeLeftMs when there is a limit, since both measure from the tick it stores.
 * IdleNotifierRetryHandler supplies the step itself by running its notifiers or sleeping.
 */
#include "util/loop/ut_retryhandler.h"

#include "base/hostlog/qxrlog.h"
#include "base/messages/genout.h"
#include "platform/plat_proc.h"
#include "util/loop/ut_time.h"

namespace {

using ConditionList = UTValueList<RetryCondition*>;

constexpr int32_t kDefaultUnit = 15000;  // ms
int32_t g_deadline_seconds = -1;         // -1: no deadline
int32_t g_deadline_start = 0;

// Code 2 gives 30000 ms and code 1000250 gives 250 ms. The product is formed in 64 bits because it
// outgrows 32 from code 143166 on; 0 and codes below -1 fall through to -1.
int32_t limitFromCode(int32_t code) {
  if (code == -1) return kDefaultUnit;
  if (code >= 1 && code <= 1000000) {
    int64_t ms = static_cast<int64_t>(code) * kDefaultUnit;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
  }
  if (code > 1000000) return code - 1000000;
  return -1;
}

RetryCondition* valueOf(UTListNode* n) { return static_cast<ConditionList::Node*>(n)->value; }

// Both sides are widened because seconds * 1000 overflows 32 bits above 2147483. With a deadline
// of 5 seconds, 5000 ms have not passed it and 5001 have.
bool deadlinePassed(int32_t now) {
  return static_cast<int64_t>(ut_tick_diff(now, g_deadline_start)) >
         static_cast<int64_t>(g_deadline_seconds) * 1000;
}

}  // namespace

RetryHandler::RetryHandler() = default;

RetryHandler::RetryHandler(int32_t code) : limit_(limitFromCode(code)) {}

RetryHandler::~RetryHandler() {
  for (UTListNode* n = owned_.head; n != nullptr; n = n->next) {
    RetryCondition* c = valueOf(n);
    // The owned condition is unlinked before it is deleted, so conditions_ holds no dangling
    // pointer and the count below covers just the conditions that belong to others.
    for (UTListNode* m = conditions_.head; m != nullptr;)
      m = valueOf(m) == c ? conditions_.erase(m) : m->next;
    delete c;
  }
  if (conditions_.count > 0)
    gen_warning("Deleting RetryHandler, but it still has %d RetryConditions installed on it.\n",
                conditions_.count);
}

void RetryHandler::beginOp() {
  if (limit_ != -1) start_ = ut_tick_count();
}

void RetryHandler::resetTimer() {
  if (limit_ != -1) start_ = ut_tick_count();
}

bool RetryHandler::retryOp() {
  for (UTListNode* n = conditions_.head; n != nullptr; n = n->next) {
    if (!valueOf(n)->allowsRetry()) {
      QXRLog_String("retryOp",
                    "bool RetryHandler::retryOp(): Retry condition blocked further attempts");
      return false;
    }
  }
  // Without a limit start_ is not kept, so the conditions alone decide here.
  if (limit_ == -1) return true;
  int32_t now = ut_tick_count();
  if (g_deadline_seconds != -1 && deadlinePassed(now)) {
    QXRLog_String("retryOp", "bool RetryHandler::retryOp(): Time to die limit exceeded");
    return false;
  }
  // With a limit of 15000, 14999 ms elapsed still allows a retry and 15000 does not.
  if (ut_tick_diff(now, start_) < limit_) return true;
  QXRLog_String("retryOp", "bool RetryHandler::retryOp(): Time limit exceeded");
  return false;
}

int32_t RetryHandler::timeLeftMs() const {
  if (limit_ == -1) return -1;
  int32_t spent = ut_tick_diff(ut_tick_count(), start_);
  return spent >= limit_ ? 0 : limit_ - spent;
}

bool RetryHandler::installCondition(RetryCondition* condition) {
  if (conditions_.findValue(reinterpret_cast<uint64_t>(condition)) != nullptr) {
    gen_warning("Attempting to install a RetryCondition that is already installed.\n");
    return false;
  }
  conditions_.prependValue(condition);
  return true;
}

// Walks the whole list instead of stopping at the first match. owned_ is left alone, so an owned
// condition removed here is still deleted with the handler.
bool RetryHandler::removeCondition(RetryCondition* condition) {
  int32_t removed = 0;
  for (UTListNode* n = conditions_.head; n != nullptr;) {
    if (valueOf(n) != condition) {
      n = n->next;
      continue;
    }
    n = conditions_.erase(n);
    if (++removed > 1)
      gen_warning("A RetryCondition was installed more than once in this RetryHandler.\n");
  }
  return removed > 0;
}

bool RetryHandler::installOwnedCondition(RetryCondition* condition) {
  if (!installCondition(condition)) return false;
  if (owned_.findValue(reinterpret_cast<uint64_t>(condition)) != nullptr) {
    gen_warning(
        "Attempting to install a RetryCondition that is already installed into the owned list.\n");
    return false;
  }
  owned_.appendValue(condition);
  return true;
}

bool RetryHandler::isTimeToDie() {
  if (g_deadline_seconds == -1) return false;
  if (!deadlinePassed(ut_tick_count())) return false;
  QXRLog_String("retryOp", "static bool RetryHandler::isTimeToDie(): Time limit expired");
  return true;
}

void RetryHandler::setTimeToDie(int32_t seconds) {
  // Every negative number becomes -1, the one value the deadline tests compare with.
  g_deadline_seconds = seconds < 0 ? -1 : seconds;
  g_deadline_start = ut_tick_count();
}

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int32_t code, int32_t stepMs,
                                                   IdleNotifier* notifier)
    : RetryHandler(code), step_(stepMs) {
  if (notifier != nullptr) addNotifier(notifier);
}

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int32_t stepMs, IdleNotifier* notifier)
    : step_(stepMs) {
  if (notifier != nullptr) addNotifier(notifier);
}

void IdleNotifierRetryHandler::addNotifier(IdleNotifier* notifier) {
  notifiers_.insertUnique({notifier});
}

bool IdleNotifierRetryHandler::removeNotifier(IdleNotifier* notifier) {
  if (notifiers_.find(notifier) == nullptr) return false;
  notifiers_.eraseKey(notifier);
  return true;
}

void IdleNotifierRetryHandler::waitForProgress() {
  if (notifiers_.empty()) {
    // A zero or negative step returns at once; cast to unsigned, a negative one would become a
    // very long sleep.
    if (step_ > 0) plat::sleep_ms(static_cast<uint32_t>(step_));
    return;
  }
  // The set is copied first: a turn runs arbitrary callbacks.
  SplayMap<IdleNotifier*> turn(notifiers_);
  for (auto p = turn.first(); p != turn.end(); p = SplayMap<IdleNotifier*>::next(p)) {
    IdleNotifier* notifier = SplayMap<IdleNotifier*>::key(p);
    notifier->notifyIdle(false);
    notifier->notifyTimers(true);
    notifier->notifySocketActivity(step_, true, true);
  }
}
