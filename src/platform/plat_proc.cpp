#include "platform/plat_proc.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

extern char** environ;

namespace plat {

int32_t spawn(const char* const* argv, bool null_stdio) {
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  if (null_stdio) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Whatever a library opened without close-on-exec stays here too.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return static_cast<int32_t>(pid);
}

int32_t wait_child(int32_t pid) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int exec_program(const char* program, const char* const* argv) {
  ::execvp(program, const_cast<char* const*>(argv));
  return -1;
}

Liveness process_liveness(int32_t pid) {
  if (pid <= 0) return Liveness::gone;  // 0 and negatives name groups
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
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < rl.rlim_cur) rl.rlim_cur = rl.rlim_max;
  return ::setrlimit(RLIMIT_CPU, &rl) == 0;
}

void sleep_ms(uint32_t ms) {
  struct timespec ts {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void yield() { ::sched_yield(); }

int wait_readable(const int* fds, int32_t count, uint32_t ms) {
  std::vector<pollfd> p;
  for (int32_t i = 0; i < count; ++i) p.push_back({fds[i], POLLIN, 0});
  return ::poll(p.data(), p.size(), static_cast<int>(ms));
}

uint32_t tick_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace plat
