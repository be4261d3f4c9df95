// Process operations that a fatal-signal handler may still make: only
// async-signal-safe system calls, nothing allocated.
#pragma once
#include <cstdint>

namespace plat {

// Runs argv[0] (an absolute path) with argv and the process's environment
// and waits for it; its exit status, 128 + the ending signal, or -1 when it
// could not be started.
int32_t run_and_wait_sigsafe(const char* const* argv);

// Empties a file open for writing and moves to its start; false on failure.
bool rewind_and_truncate_sigsafe(int fd);

}  // namespace plat
