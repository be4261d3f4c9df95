#include "platform/plat_poll.h"

#include <errno.h>
#include <poll.h>

#include <cstdlib>

namespace plat {

int32_t poll_items(PollItem* items, int32_t count, int32_t timeout_ms) {
  if (count <= 0) return 0;
  pollfd* fds = static_cast<pollfd*>(std::calloc(static_cast<size_t>(count), sizeof(pollfd)));
  if (fds == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    fds[i].fd = items[i].fd;
    short ev = 0;
    if (items[i].want & POLL_READ) ev |= POLLIN;
    if (items[i].want & POLL_WRITE) ev |= POLLOUT;
    if (items[i].want & POLL_ERROR) ev |= POLLPRI;
    fds[i].events = ev;
    items[i].got = 0;
  }
  int rc = ::poll(fds, static_cast<nfds_t>(count), timeout_ms < 0 ? -1 : timeout_ms);
  if (rc < 0) {
    int saved = errno;
    std::free(fds);
    errno = saved;
    return -1;
  }
  int32_t ready = 0;
  for (int32_t i = 0; i < count; ++i) {
    short re = fds[i].revents;
    if (re & POLLNVAL) {
      std::free(fds);
      errno = EBADF;
      return -1;
    }
    uint8_t got = 0;
    if (re & (POLLIN | POLLHUP | POLLERR)) got |= POLL_READ;
    if (re & (POLLOUT | POLLERR)) got |= POLL_WRITE;
    if (re & (POLLPRI | POLLERR)) got |= POLL_ERROR;
    items[i].got = got & items[i].want;
    if (items[i].got != 0) ++ready;
  }
  std::free(fds);
  return ready;
}

}  // namespace plat
