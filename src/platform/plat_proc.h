// Child processes and the own process's scheduling, in the form the base
// library's host services need.
#pragma once
#include <cstdint>

namespace plat {

// Starts argv[0] (searched along PATH when it has no '/') with argv; the
// child keeps descriptors 0-2 only, or gets /dev/null on all three with
// null_stdio. Returns the child's id, or -1 with errno. child_spawn
// (plat_child.h), the one way to start a child, in this shape.
int32_t spawn(const char* const* argv, bool null_stdio);
// Waits for a child that spawn started; its exit code, 128 + the signal
// that ended it, or -1. child_wait (plat_child.h) without a time limit.
int32_t wait_child(int32_t pid);
// Replaces the process image (PATH search as above); returns only on failure.
int exec_program(const char* program, const char* const* argv);

enum class Liveness { alive, gone };
// A process that exists (also one of another user) is alive; a zombie is gone.
Liveness process_liveness(int32_t pid);

// Lowest scheduling priority for idle, normal otherwise; false on failure.
bool set_idle_priority(bool idle);
// Limits the CPU time of the own process (seconds); false on failure.
bool set_cpu_time_limit(uint32_t seconds);

void sleep_ms(uint32_t ms);
void yield();
// Waits up to ms for any of the descriptors to become readable; the number
// ready (0 on timeout), -1 on error. poll_wait (plat_poll.h) in this shape:
// a signal does not end the wait, which goes on for the time that is left.
int wait_readable(const int* fds, int32_t count, uint32_t ms);
uint32_t tick_ms();  // a millisecond counter that wraps

}  // namespace plat
