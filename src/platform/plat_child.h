// Child processes with redirected standard streams, waited for and killed
// through pidfds, and the pipes between parent and child. A child is named
// by its process id; the pidfd behind it stays open until the child is
// reaped, so no wait or kill can reach a reused id.
#pragma once
#include <cstdint>

namespace plat {

// Starts path with argv (path searched along PATH when search is set and it
// holds no '/'). dir: the child's working directory, or null. fd_in, fd_out,
// fd_err: descriptors that become the child's 0, 1, 2, or -1 to keep the
// parent's. envp: the child's whole environment, or null for the parent's.
// The child keeps no descriptor beyond 0-2. Returns the child's id, or -1
// with errno. The one way to start a child; spawn (plat_proc.h) calls it.
int32_t child_spawn(const char* path, const char* const* argv, const char* dir, int fd_in,
                    int fd_out, int fd_err, const char* const* envp, bool search);

struct ChildExit {
  int32_t code = -1;   // exit code, or 128 + the signal that ended it
  int32_t signal = 0;  // the signal that ended it, 0 after a normal exit
};
enum class WaitResult { exited, timeout, failed };
// Waits up to ms (negative: without limit) for the child to end and reaps
// it. A child that is not ours, or was reaped already, fails.
WaitResult child_wait(int32_t pid, int32_t ms, ChildExit* exit);
// Waits for the first (or, with all, the last) of the children to end;
// reaps the ones that ended. The index of the one that ended, -1 on timeout,
// -2 on failure.
int32_t child_wait_any(const int32_t* pids, int32_t count, bool all, int32_t ms, ChildExit* exit);
// The pidfd of a running child of ours (readable once it has ended), or -1.
int child_pidfd(int32_t pid);
// Sends SIGKILL to a child of ours that has not been reaped; false otherwise.
bool child_kill(int32_t pid);
// Nobody waits for the child any more: it is reaped when it ends, by the
// next child operation or by child_reap_detached.
void child_detach(int32_t pid);
// Reaps the detached children that have ended; the number still running.
int32_t child_reap_detached();

// A pipe, both ends close-on-exec: fds[0] reads, fds[1] writes.
bool make_pipe(int fds[2]);
bool set_nonblocking(int fd, bool on);
// read(2)/write(2) once, retried on EINTR: bytes moved, 0 at end of file,
// -1 with errno (EAGAIN when a non-blocking descriptor has nothing yet).
// write_some is write_fd (plat_io.h).
int64_t read_some(int fd, void* buf, int64_t n);
int64_t write_some(int fd, const void* buf, int64_t n);
// Bytes waiting in a pipe, -1 when that cannot be asked.
int64_t pipe_bytes_waiting(int fd);

struct PollItem {
  int fd;
  bool want_write;  // else readable
  bool ready;       // out: readable/writable, or the other end is gone
};
// Waits up to ms (negative: without limit) for any item; the number ready,
// 0 on timeout, -1 on failure. poll_wait (plat_poll.h) in this shape: a
// signal does not end the wait, which goes on for the time that is left.
int poll_items(PollItem* items, int32_t count, int32_t ms);

// The process's current environment block (null-terminated).
const char* const* environment();
// Opens a file for the child's output: created when missing, truncated
// unless append; close-on-exec. -1 with errno.
int open_output(const char* path, bool append);

}  // namespace plat
