// Bounds on tests that wait for a peer. A Watchdog fails the test process
// when its scope has not ended within the bound: it names the wait on
// standard error, kills the children it was told about, and ends the test
// program, so a stuck peer costs seconds instead of the ctest time-out.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class Watchdog {
 public:
  Watchdog(std::string what, int milliseconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Killed (SIGKILL) when the bound passes.
  void killOnExpiry(pid_t pid);

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::vector<pid_t> pids_;
  std::thread thread_;
};

// A child process that runs beside the test: standard input is /dev/null,
// output and error go where the test's go. Killed on destruction unless it
// has been waited for.
class BackgroundChild {
 public:
  BackgroundChild(const std::string& program, const std::vector<std::string>& args);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;
  pid_t pid() const { return pid_; }
  // Waits at most milliseconds; the exit code, 128 + signal when killed by
  // one, or -1 when it is still running.
  int wait(int milliseconds);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace testsupport
