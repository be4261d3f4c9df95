/*
 * Starts and collects child processes, tests whether one still runs, and adjusts the own process's
 * priority, CPU limit, sleep and clock. spawn hands its work to child_spawn, and the id it returns
 * goes to wait_child, which folds the ChildExit from child_wait into one int. Nothing is
 * remembered between calls, so the caller must keep the id.
 */
#include "platform/plat_proc.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/plat_child.h"
#include "platform/plat_poll.h"

namespace plat {

int32_t spawn(const char* const* argv, bool null_stdio) {
  int null_fd = -1;
  if (null_stdio) {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return -1;
  }
  int32_t pid = child_spawn(argv[0], argv, nullptr, null_fd, null_fd, null_fd, nullptr, true);
  if (null_fd >= 0) {
    // close may change errno, so the value child_spawn left is put back for the caller.
    int saved = errno;
    ::close(null_fd);
    errno = saved;
  }
  return pid;
}

int32_t wait_child(int32_t pid) {
  ChildExit exit;
  return child_wait(pid, -1, &exit) == WaitResult::exited ? exit.code : -1;
}

int exec_program(const char* program, const char* const* argv) {
  ::execvp(program, const_cast<char* const*>(argv));
  return -1;
}

Liveness process_liveness(int32_t pid) {
  if (pid <= 0) return Liveness::gone;  // 0 and negatives name groups
  // Signal 0 delivers nothing and only tests for existence; EPERM means the process is there but
  // belongs to another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return Liveness::gone;
  // A zombie has ended; only its exit status waits to be collected.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return Liveness::alive;
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The state letter follows the last ')': in "42 (a) b) Z 1" the first one would give 'b', the
  // last gives 'Z'.
  const char* close_paren = std::strrchr(buf, ')');  // the name may hold anything
  if (close_paren != nullptr && close_paren[1] == ' ' &&
      (close_paren[2] == 'Z' || close_paren[2] == 'X'))
    return Liveness::gone;
  return Liveness::alive;
}

bool set_idle_priority(bool idle) { return ::setpriority(PRIO_PROCESS, 0, idle ? 19 : 0) == 0; }

bool set_cpu_time_limit(uint32_t seconds) {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_CPU, &rl) != 0) return false;
  rl.rlim_cur = seconds;
  // The soft limit may not exceed the hard one: 600 asked under a hard limit of 300 becomes 300.
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < rl.rlim_cur) rl.rlim_cur = rl.rlim_max;
  return ::setrlimit(RLIMIT_CPU, &rl) == 0;
}

void sleep_ms(uint32_t ms) {
  struct timespec ts {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  // An interrupted nanosleep stores the time left in ts, so each retry sleeps only the remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void yield() { ::sched_yield(); }

int wait_readable(const int* fds, int32_t count, uint32_t ms) {
  std::vector<PollEntry> p;
  for (int32_t i = 0; i < count; ++i) p.push_back({fds[i], POLL_READ, 0});
  int32_t error = 0;
  int32_t r = poll_wait(p.data(), count, static_cast<int32_t>(ms), &error);
  if (r < 0) errno = error;
  return r;
}

uint32_t tick_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Keeping the low 32 bits makes the counter wrap after 2^32 ms, about 49.7 days; unsigned
  // differences stay right across one wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace plat
