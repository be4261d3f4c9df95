// Log statistics: keeping the host log from being flooded by functions that
// run very often, and reporting how often they ran.
#pragma once
#include <cstdint>

#include "util/loop/ut_idle.h"
#include "util/containers/ut_list.h"

// One call site's counter. Once a period's number of calls falls within
// the interval, the site stops logging; it starts again when calls slow
// down.
class LogSpamSite {
 public:
  LogSpamSite(const char* name, const char* statisticsName, uint32_t intervalMs, uint32_t period);
  ~LogSpamSite();
  LogSpamSite(const LogSpamSite&) = delete;
  LogSpamSite& operator=(const LogSpamSite&) = delete;

  // Counts one call; whether this call may log.
  bool shouldLog();

  const char* statisticsName() const { return statistics_name_; }
  uint64_t count() const { return count_; }
  void resetCount() { count_ = 0; }

 private:
  uint32_t interval_;
  uint32_t period_;
  uint64_t count_ = 0;  // since the last check or statistics report
  char* name_;
  char* statistics_name_;
  uint64_t last_check_ = 0;  // wall-clock ms; 0 before the first check
  uint64_t blocked_ = 0;
  bool enabled_ = true;
  uint64_t number_ = 0;  // which switch-off of all sites this one was
};

// Reports every site's call count to the host log once per second of loop
// time, and resets it.
class QXRLogStatsTimerListener : public TimerListener {
 public:
  // Queues itself on the global notifier (creating it) while the switch
  // "ReportQXRLogStats" is on.
  QXRLogStatsTimerListener();
  ~QXRLogStatsTimerListener() override;
  void timerFired(int32_t now) override;
  bool runsDuringRetry() override { return true; }

  void addSite(LogSpamSite* site);
  // Sites leave the list when they are destroyed.
  void removeSite(LogSpamSite* site);

 private:
  UTValueList<LogSpamSite*> sites_;
};

// The one statistics listener, made during static initialization.
extern QXRLogStatsTimerListener initLogStatsTimer;

// A named scope of the host log (in its shared stack scope), entered on
// construction when asked and left on destruction.
class LogScope {
 public:
  LogScope(const char* name, bool enabled);
  explicit LogScope(const char* name);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  bool opened_;
};
