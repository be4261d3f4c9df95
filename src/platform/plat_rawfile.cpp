#include "platform/plat_rawfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/plat_io.h"

namespace plat {

int open_dump_file(const char* path) {
  int fd;
  // Non-blocking, so that a pipe planted under the name cannot stall a
  // dump taken in a crash handler; the checks below refuse it anyway.
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // The dump directory may be shared: only a plain file of ours that other
  // users may not write is taken, and only then cut, so that no tail of
  // an older, longer dump stays behind the new one.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & S_IWOTH) != 0 || ::ftruncate(fd, 0) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool write_all(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    int64_t w = write_fd(fd, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int close_fd(int fd) { return ::close(fd); }

int unlink_file(const char* path) { return ::unlink(path); }

DirResult make_dir(const char* path, uint32_t mode) {
  if (::mkdir(path, static_cast<mode_t>(mode)) == 0) return DirResult::created;
  struct stat st;
  if (errno == EEXIST && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return DirResult::existed;
  return DirResult::failed;
}

bool is_private_dir(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool path_exists(const char* path) { return ::access(path, F_OK) == 0; }

bool path_readable(const char* path) { return ::access(path, R_OK) == 0; }

bool current_dir(char* buf, size_t size) { return ::getcwd(buf, size) != nullptr; }

}  // namespace plat
