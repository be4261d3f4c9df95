// The monotonic millisecond tick and sleeping, as the event loop needs them.
#pragma once
#include <cstdint>

namespace plat {

// Milliseconds of the monotonic clock, truncated to 32 bits: it wraps about
// every 49.7 days, so callers compare two ticks only through their
// difference taken as a signed 32-bit number.
int32_t tick_ms();

// The monotonic clock in milliseconds, without truncation.
int64_t monotonic_ms();

// Sleeps for ms milliseconds (nothing for ms <= 0); a signal does not cut
// the sleep short.
void sleep_ms(int32_t ms);

}  // namespace plat
