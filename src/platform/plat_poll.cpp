/*
 * Waits on descriptors with poll, translating PollEntry wishes into a per-thread pollfd array and
 * the results back. The array grows as needed and is freed when its thread ends. Two small probes
 * tell whether a descriptor is open and whether a socket can still be made.
 */
#include "platform/plat_poll.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/plat_proc.h"

namespace plat {

namespace {

// The pollfd array of the calling thread, reused from wait to wait. Nested
// waits are fine: a wait has copied its results out before it returns.
struct PollBuffer {
  pollfd* fds = nullptr;
  int32_t capacity = 0;
  ~PollBuffer() { ::free(fds); }

  pollfd* get(int32_t n) {
    if (n > capacity) {
      // Capacity starts at 64 and doubles, so 100 entries get 128 slots.
      int32_t want = capacity > 0 ? capacity : 64;
      while (want < n) want *= 2;
      void* p = ::realloc(fds, static_cast<size_t>(want) * sizeof(pollfd));
      // The old block and capacity stay valid when realloc fails.
      if (p == nullptr) return nullptr;
      fds = static_cast<pollfd*>(p);
      capacity = want;
    }
    return fds;
  }
};

thread_local PollBuffer t_buffer;

}  // namespace

// Returns the number of entries with a result, 0 on timeout, or -1 with *error set; *error is
// otherwise not written. A negative timeout waits without limit.
int32_t poll_wait(PollEntry* entries, int32_t count, int32_t timeout_ms, int32_t* error) {
  if (count < 0) count = 0;
  // Asks for at least one slot, so that null can only mean lack of memory.
  pollfd* fds = t_buffer.get(count > 0 ? count : 1);
  if (fds == nullptr) {
    *error = ENOMEM;
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    short ev = 0;
    if (entries[i].want & POLL_READ) ev |= POLLIN;
    if (entries[i].want & POLL_WRITE) ev |= POLLOUT;
    if (entries[i].want & POLL_PRIORITY) ev |= POLLPRI;
    fds[i].fd = entries[i].fd;
    fds[i].events = ev;
    fds[i].revents = 0;
    // Cleared before waiting, so no old result remains after a timeout or an error.
    entries[i].got = 0;
  }
  int32_t wait = timeout_ms < 0 ? -1 : timeout_ms;
  uint32_t start = tick_ms();
  int rc;
  for (;;) {
    rc = ::poll(fds, static_cast<nfds_t>(count), wait);
    if (rc >= 0) break;
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
    if (wait > 0) {
      // Counted from the first start, so repeated signals cannot stretch the wait: 500 ms
      // interrupted after 200 leaves 300. Waits of 0 and -1 are repeated unchanged.
      int64_t left = static_cast<int64_t>(timeout_ms) - static_cast<int64_t>(tick_ms() - start);
      wait = left > 0 ? static_cast<int32_t>(left) : 0;
    }
  }
  if (rc == 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    short r = fds[i].revents;
    uint16_t got = 0;
    if (r & POLLIN) got |= POLL_READ;
    if (r & POLLOUT) got |= POLL_WRITE;
    if (r & POLLPRI) got |= POLL_PRIORITY;
    // poll reports hangup, error and invalid descriptors even when they were not asked for.
    if (r & POLLHUP) got |= POLL_HANGUP;
    if (r & POLLERR) got |= POLL_ERROR;
    if (r & POLLNVAL) got |= POLL_INVALID;
    entries[i].got = got;
  }
  return rc;
}

bool descriptor_open(int32_t fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0; }

// Covers both the process's own limit and the system-wide one.
bool out_of_descriptors(int32_t error) { return error == EMFILE || error == ENFILE; }

bool socket_descriptor_available() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace plat
