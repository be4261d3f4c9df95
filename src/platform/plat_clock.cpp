/*
 * Reads the processor counter and the system clocks afresh on each call and converts them to the
 * units callers need, keeping no state of its own.
 */
#include "platform/plat_clock.h"

#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace plat {

uint64_t cycle_counter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

uint64_t system_time_1601() {
  // 100-ns units between 1601-01-01 and 1970-01-01.
  constexpr uint64_t kEpochDelta = 116444736000000000ull;
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // One second and 250 ns past 1970 add 10000002 units; the last 50 ns are dropped.
  return kEpochDelta + static_cast<uint64_t>(ts.tv_sec) * 10000000u +
         static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

void wall_clock(int64_t* seconds, int32_t* nanoseconds) {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  *seconds = static_cast<int64_t>(ts.tv_sec);
  *nanoseconds = static_cast<int32_t>(ts.tv_nsec);
}

bool local_time_of_day(int64_t seconds, int32_t* hour, int32_t* minute, int32_t* second) {
  time_t t = static_cast<time_t>(seconds);
  tm parts;
  // The _r form fills the local parts instead of a buffer shared between threads. On failure the
  // outputs stay unwritten.
  if (::localtime_r(&t, &parts) == nullptr) return false;
  *hour = parts.tm_hour;
  *minute = parts.tm_min;
  *second = parts.tm_sec;
  return true;
}

int64_t time_seconds() {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  wall_clock(&seconds, &nanoseconds);
  return seconds;
}

}  // namespace plat
