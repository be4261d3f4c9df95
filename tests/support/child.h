// Test helpers: run a real child process, capture a descriptor, temp dirs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
  int exit_status = -1;  // exit code, or -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs program with args (argv[0] is the program path); standard input is
// /dev/null, output and error are collected. extra_env entries ("NAME=value")
// are added to the inherited environment.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env = {});

// The same, with the child's file-size limit set to limit_bytes and SIGXFSZ
// ignored: a write past the limit fails with EFBIG ("File too large"), as
// one on a full disk fails with ENOSPC, without a device or a filesystem
// of its own. Pipes are not limited: output and error are whole.
ChildResult run_child_file_limit(const std::string& program, const std::vector<std::string>& args,
                                 uint64_t limit_bytes,
                                 const std::vector<std::string>& extra_env = {});

// Collects what the process writes to descriptor fd between construction and
// take().
class CaptureFd {
 public:
  explicit CaptureFd(int fd);
  ~CaptureFd();
  std::string take();

 private:
  int fd_;
  int saved_;
  int file_;
};

// A fresh directory under the system temporary directory, removed with its
// contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
