// Low-level descriptor I/O and process control of the host, in the form the
// base library needs. The only place above which no system header is seen.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// write(2) once, retried on EINTR: the bytes written (possibly fewer than
// n) or -1 with errno set. The one single write of a descriptor:
// write_some (plat_child.h) and write_fd_once (plat_file.h) are this in
// their own shapes; write_all (plat_rawfile.h) writes everything.
int64_t write_fd(int fd, const void* buf, size_t n);

// Ends the process at once, running no exit handlers and flushing nothing.
[[noreturn]] void exit_now(int code);

// Absolute path of the running executable; empty when it cannot be read.
// The result is a static buffer overwritten by the next call.
const char* executable_path();

// Broken pipes are reported as EPIPE, never as a fatal signal.
void ignore_sigpipe();

}  // namespace plat
