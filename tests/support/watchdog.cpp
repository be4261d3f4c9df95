/*
 * Bounds a test's waits with a timer thread and runs a helper child that can be polled. The timer
 * thread sleeps on a condition variable until the destructor sets the done flag or the bound
 * passes; on expiry it kills the registered pids and ends the whole process with status 124. The
 * child is polled against a deadline, and its stored status tells the destructor whether it still
 * has to kill and reap.
 */
#include "support/watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

Watchdog::Watchdog(std::string what, int milliseconds) : what_(std::move(what)) {
  thread_ = std::thread([this, milliseconds] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases the mutex, so pids can be registered meanwhile; the predicate also covers
    // a flag set before the thread got here.
    if (done_cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done_; }))
      return;
    std::fprintf(stderr, "Watchdog: \"%s\" did not finish within %d ms\n", what_.c_str(),
                 milliseconds);
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    // _exit flushes no stdio buffers, so pending output would be lost without this.
    std::fflush(nullptr);
    ::_exit(124);
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
  thread_.join();
}

void Watchdog::killOnExpiry(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  pids_.push_back(pid);
}

BackgroundChild::BackgroundChild(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> store = args;
  // args supplies argv[0] itself; when empty, the program path stands in.
  if (store.empty()) store.push_back(program);
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(rc));
}

BackgroundChild::~BackgroundChild() {
  if (status_ != -1 || pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  int s = 0;
  while (::waitpid(pid_, &s, 0) < 0 && errno == EINTR) {
  }
}

int BackgroundChild::wait(int milliseconds) {
  // A reaped pid cannot be waited for again, so later calls return the stored result.
  if (status_ != -1) return status_;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int s = 0;
    pid_t r = ::waitpid(pid_, &s, WNOHANG);
    if (r == pid_) {
      // For example, SIGKILL (9) gives 137.
      status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
      return status_;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= end) return -1;
    ::usleep(2000);
  }
}

}  // namespace testsupport
