/*
 * Starts children with posix_spawn and records each in one process-wide list, where waits, kills
 * and detaches look the process id up. Once waitpid reports a child ended, its pidfd is closed and
 * its entry erased, so the id is then unknown here. A wait alternates between non-blocking waitpid
 * calls and a poll that sleeps until something may have changed. Detached entries are hidden from
 * lookups and collected by a sweep that spawns, waits and detaches also run. The list has no lock,
 * so callers must serialise these calls. The pipe and descriptor helpers do not touch it.
 */
#include "platform/plat_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/plat_io.h"
#include "platform/plat_poll.h"
#include "platform/plat_proc.h"
#include "platform/plat_rawfile.h"

extern char** environ;

namespace plat {

namespace {

struct Child {
  int32_t pid;
  int pidfd;  // -1 when the kernel has no pidfds: waits then poll the id
  bool detached;
};

std::vector<Child>& children() {
  static std::vector<Child>* list = new std::vector<Child>;  // outlives exit handlers
  return *list;
}

// The pointer goes into the vector, so it is good only until the next spawn or erase.
Child* find_child(int32_t pid) {
  for (Child& c : children())
    if (c.pid == pid && !c.detached) return &c;
  return nullptr;
}

void forget(int32_t pid) {
  std::vector<Child>& list = children();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].pid == pid) {
      if (list[i].pidfd >= 0) close_fd(list[i].pidfd);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// exit(3) gives code 3 and signal 0; death by SIGKILL, which is 9, gives code 137 and signal 9.
ChildExit decode(int status) {
  ChildExit e;
  if (WIFEXITED(status)) {
    e.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
    e.code = 128 + e.signal;
  }
  return e;
}

// Reaps the child when it has ended; true then.
bool try_reap(Child& c, ChildExit* exit) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(c.pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child is still running.
  if (r == 0) return false;
  // A waitpid error also counts as ended, with the default code -1. Otherwise a child whose status
  // cannot be had would be waited for forever.
  if (exit != nullptr) *exit = r > 0 ? decode(status) : ChildExit{};
  return true;
}

// Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32 ms.
int32_t elapsed_since(uint32_t start) { return static_cast<int32_t>(tick_ms() - start); }

}  // namespace

int32_t child_spawn(const char* path, const char* const* argv, const char* dir, int fd_in,
                    int fd_out, int fd_err, const char* const* envp, bool search) {
  // Sweeping on each spawn keeps ended detached children from piling up as zombies.
  child_reap_detached();
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  int rc = 0;
  const int fds[3] = {fd_in, fd_out, fd_err};
  // The copies made by dup2 lack close-on-exec, so ends from make_pipe survive the exec as 0, 1
  // and 2.
  for (int target = 0; target < 3 && rc == 0; ++target)
    if (fds[target] >= 0) rc = posix_spawn_file_actions_adddup2(&fa, fds[target], target);
  if (rc == 0 && dir != nullptr) rc = posix_spawn_file_actions_addchdir_np(&fa, dir);
  // File actions run in the order added, so this must follow the dup2 calls, whose sources it
  // closes.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  char* const* env = const_cast<char* const*>(envp != nullptr ? envp : environ);
  if (rc == 0) {
    char* const* args = const_cast<char* const*>(argv);
    rc = search ? posix_spawnp(&pid, path, &fa, nullptr, args, env)
                : posix_spawn(&pid, path, &fa, nullptr, args, env);
  }
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number instead of setting errno, so it is moved there for the
  // caller.
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  // The child cannot be reaped before we wait for it, so the id is still its.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  children().push_back({static_cast<int32_t>(pid), pidfd, false});
  return static_cast<int32_t>(pid);
}

WaitResult child_wait(int32_t pid, int32_t ms, ChildExit* exit) {
  int32_t index = child_wait_any(&pid, 1, false, ms, exit);
  if (index == 0) return WaitResult::exited;
  return index == -1 ? WaitResult::timeout : WaitResult::failed;
}

int32_t child_wait_any(const int32_t* pids, int32_t count, bool all, int32_t ms, ChildExit* exit) {
  child_reap_detached();
  if (count <= 0) return -2;
  // Every id is checked before any of these children is reaped, so one unknown id fails the call
  // without losing another's status.
  for (int32_t i = 0; i < count; ++i)
    if (find_child(pids[i]) == nullptr) {
      errno = ECHILD;
      return -2;
    }
  std::vector<bool> done(static_cast<size_t>(count), false);
  int32_t last = -1;
  uint32_t start = tick_ms();
  for (;;) {
    int32_t remaining = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (done[static_cast<size_t>(i)]) continue;
      // An id listed twice is gone after its first reap; the null then counts neither as done nor
      // as remaining.
      Child* c = find_child(pids[i]);
      ChildExit e;
      if (c != nullptr && try_reap(*c, &e)) {
        forget(pids[i]);
        done[static_cast<size_t>(i)] = true;
        last = i;
        if (exit != nullptr) *exit = e;
        // When several have ended, the lowest index wins and the others stay unreaped for a later
        // call. With all set, exit ends up holding the status reaped last.
        if (!all) return i;
      } else if (c != nullptr) {
        ++remaining;
      }
    }
    if (remaining == 0) return last;
    int32_t wait_ms = -1;
    if (ms >= 0) {
      wait_ms = ms - elapsed_since(start);
      // Checked after a reaping pass, so ms 0 still looks once. With all set, children reaped
      // before the timeout stay reaped and their ids are no longer known.
      if (wait_ms <= 0) return -1;
    }
    std::vector<PollEntry> p;
    bool polled_ids = false;
    for (int32_t i = 0; i < count; ++i) {
      if (done[static_cast<size_t>(i)]) continue;
      Child* c = find_child(pids[i]);
      if (c != nullptr && c->pidfd >= 0) p.push_back({c->pidfd, POLL_READ, 0});
      if (c != nullptr && c->pidfd < 0) polled_ids = true;
    }
    // A child without a pidfd cannot wake the poll, so it is asked about at least every 20 ms.
    if (polled_ids && (wait_ms < 0 || wait_ms > 20)) wait_ms = 20;
    int32_t error = 0;
    // The poll only wakes the loop; the next pass decides by waitpid which child ended.
    if (poll_wait(p.data(), static_cast<int32_t>(p.size()), wait_ms, &error) < 0) {
      errno = error;
      return -2;
    }
  }
}

int child_pidfd(int32_t pid) {
  Child* c = find_child(pid);
  return c != nullptr ? c->pidfd : -1;
}

bool child_kill(int32_t pid) {
  Child* c = find_child(pid);
  if (c == nullptr) return false;
  if (c->pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, c->pidfd, SIGKILL, nullptr, 0) == 0;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;  // unreaped, so still ours
}

void child_detach(int32_t pid) {
  Child* c = find_child(pid);
  if (c != nullptr) c->detached = true;
  // Collects the child at once if it had already ended.
  child_reap_detached();
}

int32_t child_reap_detached() {
  std::vector<Child>& list = children();
  int32_t running = 0;
  for (size_t i = 0; i < list.size();) {
    if (list[i].detached && try_reap(list[i], nullptr)) {
      if (list[i].pidfd >= 0) close_fd(list[i].pidfd);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      // The erase moved the next entry to index i, so i must not advance.
      continue;
    }
    if (list[i].detached) ++running;
    ++i;
  }
  return running;
}

bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

bool set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // The other status flags are read first and kept, since F_SETFL replaces the whole set.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

int64_t read_some(int fd, void* buf, int64_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, static_cast<size_t>(n));
  } while (r < 0 && errno == EINTR);
  return r;
}

int64_t write_some(int fd, const void* buf, int64_t n) {
  return write_fd(fd, buf, static_cast<size_t>(n));
}

int64_t pipe_bytes_waiting(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

int poll_items(PollItem* items, int32_t count, int32_t ms) {
  std::vector<PollEntry> p;
  for (int32_t i = 0; i < count; ++i) {
    p.push_back({items[i].fd, static_cast<uint16_t>(items[i].want_write ? POLL_WRITE : POLL_READ),
                 0});
    items[i].ready = false;
  }
  int32_t error = 0;
  int32_t r = poll_wait(p.data(), count, ms < 0 ? -1 : ms, &error);
  if (r < 0) errno = error;
  if (r <= 0) return r;
  // Any reported event counts, so a hang-up marks the item ready and the following read or write
  // reveals it.
  for (int32_t i = 0; i < count; ++i) items[i].ready = p[static_cast<size_t>(i)].got != 0;
  return r;
}

const char* const* environment() { return environ; }

int open_output(const char* path, bool append) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace plat
