/*
 * Opens, positions and measures C streams for reading. Opening starts from a descriptor, so the
 * kind of file is checked before fdopen builds a stream that then owns the descriptor.
 */
#include "platform/plat_elffile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace plat {

std::FILE* elffile_open_read(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  int why = 0;
  if (::fstat(fd, &st) != 0)
    why = errno;
  else if (S_ISDIR(st.st_mode))
    why = EISDIR;
  // close may change errno, so the cause is kept in why and put back afterwards.
  if (why != 0) {
    ::close(fd);
    errno = why;
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    int why = errno;
    ::close(fd);
    errno = why;
  }
  return f;
}

int elffile_seek(std::FILE* stream, int64_t offset, int origin) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return ::fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t elffile_tell(std::FILE* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int64_t>(::ftello(stream));
}

// Asks fstat rather than seeking to the end, so the stream's position does not move. Anything but
// a regular file gives -1.
int64_t elffile_size(std::FILE* stream) {
  if (stream == nullptr) return -1;
  struct stat st;
  if (::fstat(::fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace plat
