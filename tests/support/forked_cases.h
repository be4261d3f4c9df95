// Many cases of one probe, each in a child forked after the probe's start-up
// rather than in a program started per case: the exit status, the signal and
// the exact output and error bytes of each case are still those of a process
// of its own, without a sanitised program start each.
//
// The probe side runs a case with run_forked and passes what came back to
// report_case, which writes it on standard output as
//   "case N STATUS SIGNAL OUTLEN ERRLEN\n" OUT ERR
// (STATUS -1 when a signal ended the child); the test side reads those back
// with read_cases. Header-only and without the test framework, so that a
// probe can include it.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"
#include "drain_pipes.h"

namespace testsupport {

// Runs body() in a forked child with its standard output and error going to
// pipes; the child ends through exit(body()), as a program returning from
// main does. False when no child could be made.
template <class Body>
bool run_forked(Body body, ChildResult* r) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::exit(body());
  }
  close(out[1]);
  close(err[1]);
  int fds[2] = {out[0], err[0]};
  std::string* into[2] = {&r->out, &r->err};
  drain_pipes(fds, into);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  r->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

// Writes case n's end on standard output.
inline void report_case(unsigned long long n, const ChildResult& r) {
  std::printf("case %llu %d %d %zu %zu\n", n, r.exit_status, r.signal, r.out.size(),
              r.err.size());
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fwrite(r.err.data(), 1, r.err.size(), stdout);
}

// The cases of a probe's output, numbered from 1 in order; false (with the
// byte where reading stopped in *bad_at) when the report does not parse.
inline bool read_cases(const std::string& report, std::vector<ChildResult>* cases,
                       size_t* bad_at) {
  size_t at = 0;
  while (at < report.size()) {
    const size_t eol = report.find('\n', at);
    unsigned long long n = 0;
    int status = 0, signal = 0;
    size_t out_len = 0, err_len = 0;
    if (eol == std::string::npos ||
        std::sscanf(report.substr(at, eol - at).c_str(), "case %llu %d %d %zu %zu", &n, &status,
                    &signal, &out_len, &err_len) != 5 ||
        n != cases->size() + 1 || out_len > report.size() - eol - 1 ||
        err_len > report.size() - eol - 1 - out_len) {
      *bad_at = at;
      return false;
    }
    ChildResult c;
    c.exit_status = status;
    c.signal = signal;
    c.out = report.substr(eol + 1, out_len);
    c.err = report.substr(eol + 1 + out_len, err_len);
    cases->push_back(c);
    at = eol + 1 + out_len + err_len;
  }
  return true;
}

}  // namespace testsupport
