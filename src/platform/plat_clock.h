// The processor's cycle counter and the wall clock, in the host log's units.
#pragma once
#include <cstdint>

namespace plat {

// Time-stamp counter of the processor (a monotonic nanosecond count where
// the processor has none we can read).
uint64_t cycle_counter();

// Wall-clock time in 100-nanosecond units since 1601-01-01 UTC.
uint64_t system_time_1601();

}  // namespace plat
