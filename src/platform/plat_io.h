// Low-level descriptor I/O and process control of the host, in the form the
// base library needs. The only place above which no system header is seen.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// write(2) once; returns the bytes written or -1 with errno set.
int64_t write_fd(int fd, const void* buf, size_t n);

// Ends the process at once, running no exit handlers and flushing nothing.
[[noreturn]] void exit_now(int code);

// Absolute path of the running executable; empty when it cannot be read.
// The result is a static buffer overwritten by the next call.
const char* executable_path();

// Broken pipes are reported as EPIPE, never as a fatal signal.
void ignore_sigpipe();

}  // namespace plat
