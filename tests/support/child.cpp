/*
 * Starts a program with its standard descriptors redirected, gathers both outputs and the way it
 * ended, and offers scoped capture of a descriptor and scoped temporary directories. Both runners
 * make two pipes, build the exec arrays, start the child, close their own copies of the write ends
 * and leave the reading and waiting to collect_child. One uses posix_spawn; the other forks by
 * hand, because it has to change a signal disposition and a resource limit in the child before the
 * exec.
 */
#include "support/child.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/drain_pipes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {
// With VANTREL_KEEP_REPLAYS naming a directory, the recording and the
// destination of every "-replay" run are copied to DIR/Suite.Test/N/
// ("recording", and "replay" when the outputs went elsewhere) before the
// test's temporary directories go, so that tools/output_digests.py can hash
// what the program wrote.
void keep_replay(const std::vector<std::string>& args) {
  const char* keep = std::getenv("VANTREL_KEEP_REPLAYS");
  if (keep == nullptr || *keep == '\0') return;
  std::string recording, dest;
  // Starts at 1 to skip argv[0] and stops one short of the end, so args[i + 1] exists. When an
  // option is repeated, the last value wins.
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-replay") recording = args[i + 1];
    if (args[i] == "-dest_dir") dest = args[i + 1];
  }
  if (recording.empty()) return;
  std::string test = "none";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    test = std::string(info->test_suite_name()) + "." + info->name();
  namespace fs = std::filesystem;
  // The filesystem calls that are given ec report errors there instead of throwing, so a failed
  // copy does not fail the test.
  std::error_code ec;
  const fs::path base = fs::path(keep) / test;
  // Takes the first unused number, so several replays in one test stay apart: with 0 and 1
  // present, the next goes to 2.
  int n = 0;
  while (fs::exists(base / std::to_string(n), ec)) ++n;
  const fs::path to = base / std::to_string(n);
  fs::create_directories(to, ec);
  const auto opts = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::copy(recording, to / "recording", opts, ec);
  if (!dest.empty() && fs::path(dest) != fs::path(recording)) fs::copy(dest, to / "replay", opts, ec);
}
// The inherited environment with the added entries. An added entry
// replaces the inherited one of the same name: getenv takes the first
// match.
std::vector<std::string> environment_with(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_store;
  // "A=1" gives "A". Without an '=', find returns npos and the whole entry counts as the name.
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || name_of(x) == name_of(*e);
    if (!replaced) env_store.emplace_back(*e);
  }
  for (const auto& e : extra_env) env_store.push_back(e);
  return env_store;
}

// The argument and environment arrays an exec takes, with the strings they
// point into.
class ExecVectors {
 public:
  ExecVectors(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env)
      : args_(args), env_(environment_with(extra_env)) {
    if (args_.empty()) args_.push_back(program);
    // Pointers are taken only once args_ and env_ are complete, as growing either vector could
    // move the strings. Copying is deleted for the same reason: a copy's pointers would still lead
    // into the original's strings.
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }
  const std::vector<std::string>& args() const { return args_; }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// Reads the child's output and error to their ends, then waits for it.
ChildResult collect_child(pid_t pid, int out, int err) {
  ChildResult r;
  int fds[2] = {out, err};
  std::string* outs[2] = {&r.out, &r.err};
  // Draining comes before waiting: a child blocked on a full pipe would never exit, and waitpid
  // would never return. drain_pipes also closes both descriptors.
  drain_pipes(fds, outs);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}
}  // namespace

ChildResult run_child_file_limit(const std::string& program, const std::vector<std::string>& args,
                                 uint64_t limit_bytes,
                                 const std::vector<std::string>& extra_env) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  ExecVectors exec(program, args, extra_env);
  // Soft and hard limits are equal, so an unprivileged child cannot raise its own limit again.
  const rlimit limit{static_cast<rlim_t>(limit_bytes), static_cast<rlim_t>(limit_bytes)};
  // Everything the child needs is made above: between fork and exec only
  // async-signal-safe calls.
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // dup2 leaves close-on-exec off on the new descriptor, so 0, 1 and 2 survive the exec while
    // the original pipe ends close there. Status 126 marks a failed setup, 127 a failed execve.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    // An ignored signal stays ignored across execve, so this still holds in the new program.
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    execve(program.c_str(), exec.argv(), exec.envp());
    _exit(127);
  }
  // While the parent holds a write end open, the matching read end never reports end of file and
  // the drain would not finish.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("fork failed");
  }
  return collect_child(pid, out[0], err[0]);
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  ExecVectors exec(program, args, extra_env);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(rc));
  }
  ChildResult r = collect_child(pid, out[0], err[0]);
  // Runs once the child has ended, so its files are complete, and before the caller can remove its
  // temporary directories.
  keep_replay(exec.args());
  return r;
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  char name[] = "/tmp/vantrel-capture-XXXXXX";
  file_ = mkostemp(name, O_CLOEXEC);
  if (file_ < 0) throw std::runtime_error("mkostemp failed");
  // Only the name goes; the file lives until its last descriptor is closed, so nothing is left
  // behind even if the test crashes.
  unlink(name);
  // Text already buffered in stdio belongs to the old destination and must leave before fd_ is
  // switched.
  fflush(nullptr);
  saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  dup2(file_, fd_);
}

CaptureFd::~CaptureFd() {
  // saved_ is -1 once take() has restored the descriptor, which leaves only the file to close.
  if (saved_ >= 0) {
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
  }
  close(file_);
}

// Flushes while fd_ still leads to the file, so buffered text is captured, then restores fd_.
// Meant to be called once per object, since it gives up saved_.
std::string CaptureFd::take() {
  fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::string s;
  char buf[4096];
  // fd_ was a duplicate of file_ and shared its offset, which the writes left at their end;
  // without the rewind nothing would be read.
  lseek(file_, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/vantrel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
