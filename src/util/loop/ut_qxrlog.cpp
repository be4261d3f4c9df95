/*
 * Throttles the logging of busy call sites and reports how often each is called. Each LogSpamSite
 * counts its calls in shouldLog, which turns the site off when calls come too densely and on again
 * after a quiet gap; callers pass the answer to a LogScope. Sites add themselves to the global
 * listener's list, which its timer walks to report and reset their counts. The clock and counters
 * shared by all sites have no locking here.
 */
#include "util/loop/ut_qxrlog.h"

#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/startup/gen_switch.h"
#include "base/strings/genstr.h"
#include "util/loop/ut_time.h"

GSWITCH_DECLARE(gsw_ReportQXRLogStats, "ReportQXRLogStats", 1);

namespace {

// Shared by all sites: calls since the cached clock was last read, the
// cached wall clock, and the number of switch-offs so far.
uint64_t g_calls = 0;
uint64_t g_clock = 0;
uint64_t g_disables = 0;

}  // namespace

QXRLogStatsTimerListener initLogStatsTimer;

LogSpamSite::LogSpamSite(const char* name, const char* statisticsName, uint32_t intervalMs,
                         uint32_t period)
    : interval_(intervalMs),
      period_(period),
      name_(gen_strdup(name)),
      statistics_name_(gen_strdup(statisticsName)) {
  initLogStatsTimer.addSite(this);
}

LogSpamSite::~LogSpamSite() {
  // Leaving the statistics list here keeps the listener from reading a
  // destroyed site.
  initLogStatsTimer.removeSite(this);
  gen_free_hook(name_);
  gen_free_hook(statistics_name_);
}

bool LogSpamSite::shouldLog() {
  ++g_calls;
  ++count_;
  // Spares most calls a clock read: the cached time is refreshed on the 101st call counted over
  // all sites.
  if (g_calls > 100) {
    g_clock = ut_time_ms();
    g_calls = 0;
  }
  // A zero period would divide by zero: such a site checks at every call.
  if (enabled_ && (period_ == 0 || count_ % period_ == 0)) {
    uint64_t now = ut_time_ms();
    // The first full period only sets the starting time. With interval 25 and period 100, a later
    // run of 100 calls that takes 25 ms or less turns the site off.
    if (last_check_ != 0 && now - last_check_ <= interval_) {
      enabled_ = false;
      // Kept in the site so that the later "enabled" message carries the same number as this one.
      number_ = ++g_disables;
      QXRLog_Printf("LogSpam", "%I64u: %s, logging disabled", number_, name_);
    }
    last_check_ = ut_time_ms();
    count_ = 0;
  } else if (!enabled_ && last_check_ + interval_ > g_clock) {
    g_clock = ut_time_ms();
    g_calls = 0;
    // With interval 25 and a last check at 1000, a call at 1030 re-enables the site if count_ is
    // below the period; a call at 1020 moves last_check_ to 1020, so the quiet gap starts over.
    if (last_check_ + interval_ < g_clock && count_ < period_) {
      enabled_ = true;
      QXRLog_Printf("LogSpam", "%I64u: %s, logging enabled, %I64u calls blocked", number_, name_,
                    blocked_);
    } else {
      last_check_ = g_clock;
    }
  }
  // Also counts the call that has just switched the site off.
  if (!enabled_) ++blocked_;
  return enabled_;
}

QXRLogStatsTimerListener::QXRLogStatsTimerListener() {
  if (GSwitch_IsOn(&gsw_ReportQXRLogStats)) {
    IdleNotifier* notifier = getIdleNotifier();
    if (notifier != nullptr) notifier->addTimer(this, 1000);
  }
}

QXRLogStatsTimerListener::~QXRLogStatsTimerListener() {
  IdleNotifier* notifier = getIdleNotifier();
  // The notifier is null once destroyed, and its destructor has then already freed the timer
  // entries.
  if (notifier != nullptr) notifier->removeTimer(this);
}

void QXRLogStatsTimerListener::timerFired(int32_t) {
  for (UTListNode* n = sites_.head; n != nullptr; n = n->next) {
    LogSpamSite* site = static_cast<UTValueList<LogSpamSite*>::Node*>(n)->value;
    QXRLog_ReportValue64(site->statisticsName(), site->count());
    site->resetCount();
  }
}

void QXRLogStatsTimerListener::addSite(LogSpamSite* site) { sites_.appendValue(site); }

void QXRLogStatsTimerListener::removeSite(LogSpamSite* site) {
  // The walk goes on from what erase returns, since the erased node's own link can't be used
  // afterwards.
  for (UTListNode* n = sites_.head; n != nullptr;)
    n = static_cast<UTValueList<LogSpamSite*>::Node*>(n)->value == site ? sites_.erase(n) : n->next;
}

LogScope::LogScope(const char* name, bool enabled) : opened_(enabled) {
  if (enabled) QXRLog_ScopeEnter(&QXRLog_Stack, name);
}

LogScope::LogScope(const char* name) : opened_(true) { QXRLog_ScopeEnter(&QXRLog_Stack, name); }

// Goes by the value stored at construction, so enter and exit stay paired even if the site is
// switched meanwhile.
LogScope::~LogScope() {
  if (opened_) QXRLog_ScopeExit(&QXRLog_Stack);
}
