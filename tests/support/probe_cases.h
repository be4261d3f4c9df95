// Many cases of one probe program in one start: each case still runs in a
// process of its own, forked after the probe has started, with its own
// standard input (/dev/null), output, error, exit status and sanitizer
// checks at exit. Under the sanitizers a process's start and end cost more
// than a damaged input's run: a loop over dozens of inputs pays the
// program's start once, and runs a few cases at a time.
//
//   PROBE --cases LIST DIR
//
// LIST holds the cases one after another: the number of arguments on a
// line of its own, then each argument (argv[0] first) ended by a '\0'.
// Case N leaves DIR/N.out, DIR/N.err and DIR/N.status ("EXIT SIGNAL\n",
// EXIT -1 when a signal ended it). testsupport::run_child_cases
// (support/child_cases.h) writes the list and reads the results.
//
// Header only: the probes link their library and nothing of the tests.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

namespace probe_cases_detail {

inline bool read_all(const char* path, std::string* text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    text->append(buf, static_cast<size_t>(n));
  }
}

inline bool write_all(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == text.size();
}

// The cases of LIST; false when it is not in the form above.
inline bool parse(const std::string& text, std::vector<std::vector<std::string>>* cases) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos || eol == at) return false;
    size_t count = 0;
    for (size_t i = at; i < eol; ++i) {
      if (text[i] < '0' || text[i] > '9' || count > 1000) return false;
      count = count * 10 + static_cast<size_t>(text[i] - '0');
    }
    at = eol + 1;
    std::vector<std::string> args;
    for (size_t k = 0; k < count; ++k) {
      const size_t end = text.find('\0', at);
      if (end == std::string::npos) return false;
      args.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    if (args.empty()) return false;
    cases->push_back(std::move(args));
  }
  return true;
}

// Starts one case in a forked child: its pid, or -1 when it could not be
// made.
inline pid_t start_case(int (*probe_main)(int, char**), std::vector<std::string> args,
                        const std::string& stem) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = open("/dev/null", O_RDONLY);
  const int out = open((stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open((stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(120);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  close(in);
  close(out);
  close(err);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // As returning from main would: exit handlers and the leak check run.
  std::exit(probe_main(static_cast<int>(args.size()), argv.data()));
}

inline bool write_status(const std::string& stem, int status) {
  int exit_status = -1, signal = 0;
  if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) signal = WTERMSIG(status);
  return write_all(stem + ".status",
                   std::to_string(exit_status) + " " + std::to_string(signal) + "\n");
}

// How many cases run at once: the processors this process may use, at
// most four; the cases share nothing but the probe's start.
inline size_t parallel_cases() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n > 4 ? 4 : static_cast<size_t>(n);
}

}  // namespace probe_cases_detail

// The probe's main: "--cases LIST DIR" runs the listed cases, anything
// else is one ordinary run of probe_main.
inline int probe_cases_main(int argc, char** argv, int (*probe_main)(int, char**)) {
  if (argc < 2 || std::strcmp(argv[1], "--cases") != 0) return probe_main(argc, argv);
  namespace d = probe_cases_detail;
  std::string text;
  std::vector<std::vector<std::string>> cases;
  if (argc != 4 || !d::read_all(argv[2], &text) || !d::parse(text, &cases)) {
    std::fputs("probe: --cases LIST DIR: no readable list of cases\n", stderr);
    return 2;
  }
  const std::string dir = argv[3];
  const size_t width = d::parallel_cases();
  std::vector<std::pair<pid_t, size_t>> running;
  size_t next = 0;
  while (next < cases.size() || !running.empty()) {
    if (next < cases.size() && running.size() < width) {
      const pid_t pid = d::start_case(probe_main, cases[next], dir + "/" + std::to_string(next));
      if (pid < 0) {
        const std::string why = std::strerror(errno);
        std::fputs(("probe: case " + std::to_string(next) + " could not be run: " + why + "\n")
                       .c_str(),
                   stderr);
        break;
      }
      running.emplace_back(pid, next++);
      continue;
    }
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < running.size(); ++i) {
      if (running[i].first != pid) continue;
      if (!d::write_status(dir + "/" + std::to_string(running[i].second), status)) return 2;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // Cases left unrun have no status; the test reports them.
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid < 0 && errno != EINTR) break;
    for (size_t i = 0; i < running.size(); ++i) {
      if (running[i].first != pid) continue;
      d::write_status(dir + "/" + std::to_string(running[i].second), status);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (next < cases.size()) return 2;
  return 0;
}

}  // namespace testsupport
