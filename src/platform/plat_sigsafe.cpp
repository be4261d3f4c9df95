/*
 * Runs a program to its end, or empties an open file, by direct system calls with no state kept
 * between calls.
 */
#include "platform/plat_sigsafe.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

int32_t run_and_wait_sigsafe(const char* const* argv) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execve(argv[0], const_cast<char* const*>(argv), environ);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // The child exits with 127 when execve fails, so that status is reported as not started.
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool rewind_and_truncate_sigsafe(int fd) {
  return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace plat
