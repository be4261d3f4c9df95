/*
 * Reads each clock through a replaceable function pointer, with null selecting the platform's
 * clock; both wall-clock readings go through system_time, so one replaced source drives
 * milliseconds and microseconds alike.
 */
#include "util/loop/ut_time.h"

#include "platform/plat_clock.h"
#include "platform/plat_proc.h"

namespace {

ut_tick_source_fn g_tick_source = nullptr;
ut_time_source_fn g_time_source = nullptr;

uint64_t system_time() {
  return g_time_source != nullptr ? g_time_source() : plat::system_time_1601();
}

}  // namespace

int32_t ut_tick_count() {
  return g_tick_source != nullptr ? g_tick_source() : static_cast<int32_t>(plat::tick_ms());
}

// 25000 units of 100 ns read as 2 ms; the rest is cut off.
uint64_t ut_time_ms() { return system_time() / 10000; }

uint64_t ut_time_us() { return system_time() / 10; }

void ut_set_tick_source(ut_tick_source_fn source) { g_tick_source = source; }

void ut_set_time_source(ut_time_source_fn source) { g_time_source = source; }
