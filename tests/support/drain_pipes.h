// Reads two pipes until both end, so that a child filling one while the
// other is read never stalls. Header only: probes use it without the test
// support library.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {

// Appends what arrives on fds[i] to *outs[i]; closes both descriptors.
inline void drain_pipes(int fds[2], std::string* outs[2]) {
  pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        outs[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(p[i].fd);
        p[i].fd = -1;
        --open;
      }
    }
  }
  for (int i = 0; i < 2; ++i)
    if (p[i].fd >= 0) close(p[i].fd);
}

}  // namespace testsupport
