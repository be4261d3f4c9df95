/*
 * Wraps single system calls for writing, exiting, finding the executable and ignoring SIGPIPE.
 */
#include "platform/plat_io.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

namespace plat {

int64_t write_fd(int fd, const void* buf, size_t n) {
  ssize_t r;
  do {
    r = ::write(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return static_cast<int64_t>(r);
}

void exit_now(int code) { ::_exit(code); }

const char* executable_path() {
  static char path[PATH_MAX + 1];
  // readlink does not terminate its result; the array's extra byte leaves room for that even at
  // PATH_MAX bytes.
  ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
  path[n < 0 ? 0 : n] = '\0';
  return path;
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace plat
