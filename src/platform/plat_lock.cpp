#include "platform/plat_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

namespace {
bool same_file(int fd, const char* path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}
}  // namespace

LockCreate create_lock_file(const char* path, int* fd) {
  int f;
  do {
    f = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (f < 0 && errno == EINTR);
  if (f < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return LockCreate::path_missing;
    if (errno == ENOSPC || errno == EDQUOT) return LockCreate::disk_full;
    return LockCreate::busy;
  }
  // A breaker may hold the fresh file for a moment while it judges it; it
  // never waits itself, so waiting here is short.
  int rc;
  do {
    rc = ::flock(f, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  // Until our lock was in place a breaker could judge the empty file by age
  // and remove it: then the name is no longer ours.
  if (!same_file(f, path)) {
    ::close(f);
    errno = EEXIST;
    return LockCreate::busy;
  }
  *fd = f;
  return LockCreate::created;
}

LockProbe try_lock_fd(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return LockProbe::free;
  return errno == EWOULDBLOCK ? LockProbe::held : LockProbe::unknown;
}

bool fd_names_path(int fd, const char* path) { return same_file(fd, path); }

int release_lock_file(int fd, const char* path) {
  // Deleted while still locked, so no one can judge it free in between.
  if (path != nullptr && same_file(fd, path)) ::unlink(path);
  return ::close(fd);
}

}  // namespace plat
