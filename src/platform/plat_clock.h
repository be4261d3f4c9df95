// The processor's cycle counter and the wall clock, in the host log's units.
#pragma once
#include <cstdint>

namespace plat {

// Time-stamp counter of the processor (a monotonic nanosecond count where
// the processor has none we can read).
uint64_t cycle_counter();

// Wall-clock time in 100-nanosecond units since 1601-01-01 UTC.
uint64_t system_time_1601();

// Wall-clock time since 1970-01-01 UTC, split into seconds and nanoseconds.
// The one reading of the wall clock; time_seconds is its seconds.
void wall_clock(int64_t* seconds, int32_t* nanoseconds);
int64_t time_seconds();  // seconds since 1970

// The local (time-zone adjusted) hour, minute and second of a time in
// seconds since 1970; false when it cannot be converted.
bool local_time_of_day(int64_t seconds, int32_t* hour, int32_t* minute, int32_t* second);

}  // namespace plat
