#include "platform/plat_socket.h"

#include <errno.h>
#include <fcntl.h>

namespace plat {

bool set_blocking(int32_t fd, bool blocking, int32_t* error) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    *error = errno;
    return false;
  }
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) {
    *error = errno;
    return false;
  }
  return true;
}

}  // namespace plat
