// Child processes and files of the benchmarks that run the real programs.
#ifndef VANTREL_BENCH_BENCH_PROCESS_H
#define VANTREL_BENCH_BENCH_PROCESS_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace benchprocess {

// Runs argv with stdout/stderr to logPath; returns the exit status (-1 when
// it did not exit normally) and the child's resource use.
inline int runChild(const std::vector<std::string>& argv, const std::string& logPath,
                    struct rusage* usage) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0) return -1;
  if (usage != nullptr) *usage = ru;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace benchprocess

#endif  // VANTREL_BENCH_BENCH_PROCESS_H
