/*
 * Reads the monotonic clock in milliseconds and sleeps for whole intervals.
 */
#include "platform/plat_time.h"

#include <errno.h>
#include <time.h>

namespace plat {

int64_t monotonic_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int32_t tick_ms() {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(monotonic_ms())));
}

void sleep_ms(int32_t ms) {
  if (ms <= 0) return;
  timespec left;
  left.tv_sec = ms / 1000;
  left.tv_nsec = (ms % 1000) * 1000000;
  // nanosleep puts the unslept remainder into left, so a retry after a signal sleeps just what is
  // missing.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace plat
