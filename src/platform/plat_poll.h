// One wait for readiness on a set of descriptors (sockets, event and
// process descriptors), the way the event loop waits. Every wait on
// descriptors goes through poll_wait; poll_items (plat_child.h) and
// wait_readable (plat_proc.h) are its callers in other shapes.
#pragma once
#include <cstdint>

namespace plat {

// Interest and readiness bits of a poll entry.
enum : uint16_t {
  POLL_READ = 1,  // data, a pending connection, or end of stream
  POLL_WRITE = 2,
  POLL_PRIORITY = 4,  // out-of-band data
  POLL_HANGUP = 8,    // reported without being asked for
  POLL_ERROR = 16,    // reported without being asked for
  POLL_INVALID = 32,  // the descriptor is not open
};

struct PollEntry {
  int32_t fd;     // negative: ignored, never ready
  uint16_t want;  // POLL_READ | POLL_WRITE | POLL_PRIORITY
  uint16_t got;   // filled in by poll_wait
};

// Waits until an entry is ready or timeout_ms passed (negative: no limit;
// 0: only looks). A signal does not end the wait early: it goes on for the
// time that is left. Returns the number of entries with readiness, or -1
// with the system's error number in *error.
int32_t poll_wait(PollEntry* entries, int32_t count, int32_t timeout_ms, int32_t* error);

// Whether the descriptor is open.
bool descriptor_open(int32_t fd);

// Whether a system error number says the process (or the system) has no
// descriptor left to give.
bool out_of_descriptors(int32_t error);

// Whether one more socket could be opened now: one is made and closed.
bool socket_descriptor_available();

}  // namespace plat
