// The program's clocks: the millisecond tick of the event loop and the
// retry handlers, and the wall clock.
#pragma once
#include <cstdint>

// Milliseconds of a monotonic clock as a signed 32-bit number. It wraps, so
// two ticks are compared only through ut_tick_diff.
int32_t ut_tick_count();
// Wall-clock milliseconds since 1601-01-01 UTC.
uint64_t ut_time_ms();
// Wall-clock microseconds since 1601-01-01 UTC.
uint64_t ut_time_us();

// a - b as a signed 32-bit number (defined across the wrap).
inline int32_t ut_tick_diff(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// tick + ms, wrapping.
inline int32_t ut_tick_add(int32_t tick, int32_t ms) {
  return static_cast<int32_t>(static_cast<uint32_t>(tick) + static_cast<uint32_t>(ms));
}

// Where the clocks come from, so that tests can drive them (across the
// tick's wrap, for example). A null source restores the system's clock.
// The wall-clock source gives 100-nanosecond units since 1601-01-01 UTC.
using ut_tick_source_fn = int32_t (*)();
using ut_time_source_fn = uint64_t (*)();
void ut_set_tick_source(ut_tick_source_fn source);
void ut_set_time_source(ut_time_source_fn source);
