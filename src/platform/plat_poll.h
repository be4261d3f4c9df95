// Waiting on a list of descriptors for readiness.
#pragma once
#include <cstdint>

namespace plat {

enum : uint8_t { POLL_READ = 1, POLL_WRITE = 2, POLL_ERROR = 4 };

struct PollItem {
  int32_t fd;
  uint8_t want;  // POLL_* bits asked for
  uint8_t got;   // POLL_* bits met, among those asked for
};

// Waits up to timeout_ms (negative: without limit) until one of the items is
// ready. Readiness follows select(): read also on hang-up or error, write
// also on error, error on urgent data or a pending socket error. Returns the
// number of items with bits met, 0 on time-out, -1 with errno (EBADF for a
// descriptor that is not open).
int32_t poll_items(PollItem* items, int32_t count, int32_t timeout_ms);

}  // namespace plat
