/*
 * Turns the platform-neutral file calls into system calls. Open flags are translated bit by bit,
 * while mode and access bits pass through unchanged because their values are checked against the
 * system's at compile time. The stat calls share one path that copies the system's struct into
 * FileStat. Failures are left in errno, which the cleanup paths save around their own calls.
 */
#include "platform/plat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/plat_io.h"

namespace plat {

// FileStat.mode and the argument of access_path are handed over untranslated, so a host with other
// values must fail to compile here.
static_assert(kModeTypeMask == S_IFMT && kModeDirectory == S_IFDIR && kModeRegular == S_IFREG &&
              kModeSymlink == S_IFLNK && kModeFifo == S_IFIFO);
static_assert(kAccessExists == F_OK && kAccessExec == X_OK && kAccessWrite == W_OK &&
              kAccessRead == R_OK);

namespace {

// Starts from O_CLOEXEC, so a descriptor is never inheritable, not even between open and a later
// fcntl. The access mode is a two-bit number, not separate flags, hence the switch; for example
// 0x51 becomes O_WRONLY, O_CREAT and O_TRUNC.
int to_system_flags(int32_t flags) {
  int f = O_CLOEXEC;
  switch (flags & kOpenAccessMask) {
    case kOpenWrite:
      f |= O_WRONLY;
      break;
    case kOpenReadWrite:
      f |= O_RDWR;
      break;
    default:
      f |= O_RDONLY;
      break;
  }
  if (flags & kOpenCreate) f |= O_CREAT;
  if (flags & kOpenExclusive) f |= O_EXCL;
  if (flags & kOpenTruncate) f |= O_TRUNC;
  if (flags & kOpenAppend) f |= O_APPEND;
  if (flags & kOpenNoFollow) f |= O_NOFOLLOW;
  return f;
}

// Times are cut to whole seconds; the nanoseconds are dropped.
void fill(FileStat* out, const struct stat& st) {
  out->dev = static_cast<uint64_t>(st.st_dev);
  out->ino = static_cast<uint64_t>(st.st_ino);
  out->mode = static_cast<uint32_t>(st.st_mode);
  out->nlink = static_cast<int64_t>(st.st_nlink);
  out->uid = static_cast<int64_t>(st.st_uid);
  out->gid = static_cast<int64_t>(st.st_gid);
  out->rdev = static_cast<uint64_t>(st.st_rdev);
  out->size = static_cast<int64_t>(st.st_size);
  out->atime = static_cast<int64_t>(st.st_atim.tv_sec);
  out->mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  out->ctime = static_cast<int64_t>(st.st_ctim.tv_sec);
}

// Leaves out untouched when the call failed. A null out is allowed and makes the call a mere test.
int stat_with(int rc, const struct stat& st, FileStat* out) {
  if (rc == 0 && out != nullptr) fill(out, st);
  return rc;
}

// The fopen mode with 'e' (close-on-exec) added right after the first
// letter: the runtime reads only the first few modifier letters.
std::string cloexec_mode(const char* mode) {
  std::string m = mode;
  if (!m.empty() && m.find('e') == std::string::npos) m.insert(1, 1, 'e');
  return m;
}

}  // namespace

// The mode matters only when the call creates the file, and the umask still applies to it. With
// kOpenRegularOnly the file is opened first and judged through its descriptor, so the name cannot
// come to mean another file between check and use.
int open_file(const char* path, int32_t flags, uint32_t mode) {
  if ((flags & kOpenRegularOnly) == 0)
    return ::open(path, to_system_flags(flags), static_cast<mode_t>(mode));
  // Without O_NONBLOCK, opening a FIFO with no peer would wait here, before fstat could refuse it.
  const int fd = ::open(path, to_system_flags(flags) | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  } else {
    // Writes to the file block as usual.
    const int status = ::fcntl(fd, F_GETFL);
    // Clears just the one flag and writes the others back, so that O_APPEND survives.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    // close may overwrite errno, and the caller must see the reason for the refusal.
    errno = error;
    return -1;
  }
  return fd;
}

int64_t read_fd(int fd, void* buf, uint64_t n) {
  return static_cast<int64_t>(::read(fd, buf, static_cast<size_t>(n)));
}

// The template is overwritten with the chosen name, so it must be writable memory; the caller
// learns the path from it.
int make_temp_file(char* path_template, uint32_t mode) {
  int fd = ::mkostemp(path_template, O_CLOEXEC);
  if (fd < 0) return -1;
  // Set on the descriptor rather than at creation, so the umask does not reduce the bits. If it
  // fails, the new file is closed and removed again.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int saved = errno;
    ::close(fd);
    ::unlink(path_template);
    errno = saved;
    return -1;
  }
  return fd;
}

int64_t write_fd_once(int fd, const void* buf, uint64_t n) {
  return write_fd(fd, buf, static_cast<size_t>(n));
}

int64_t seek_fd(int fd, int64_t offset, int whence) {
  return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
}

int truncate_fd(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

int stat_path(const char* path, FileStat* out) {
  struct stat st {};
  int rc = ::stat(path, &st);
  return stat_with(rc, st, out);
}

int lstat_path(const char* path, FileStat* out) {
  struct stat st {};
  int rc = ::lstat(path, &st);
  return stat_with(rc, st, out);
}

int stat_fd(int fd, FileStat* out) {
  struct stat st {};
  int rc = ::fstat(fd, &st);
  return stat_with(rc, st, out);
}

int access_path(const char* path, int32_t how) { return ::access(path, how); }
int unlink_path(const char* path) { return ::unlink(path); }
int rmdir_path(const char* path) { return ::rmdir(path); }
int mkdir_path(const char* path, uint32_t mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }
int rename_path(const char* from, const char* to) { return ::rename(from, to); }
int chmod_path(const char* path, uint32_t mode) { return ::chmod(path, static_cast<mode_t>(mode)); }
int chdir_path(const char* path) { return ::chdir(path); }

// readlink adds no terminator, so one byte is kept back for it. With size 5 the target "/usr/bin"
// becomes "/usr" and 4 is returned; a result of size - 1 may therefore mean a cut target.
int64_t read_link(const char* path, char* buf, size_t size) {
  if (size == 0) return -1;
  ssize_t n = ::readlink(path, buf, size - 1);
  if (n < 0) return -1;
  buf[n] = '\0';
  return static_cast<int64_t>(n);
}

// Slot 0 is the access time and slot 1 the modification time. When now is set, atime and mtime are
// ignored and the system supplies its own clock. A symbolic link is followed.
int set_times(const char* path, int64_t atime, int64_t mtime, bool now) {
  struct timespec ts[2];
  if (now) {
    ts[0].tv_sec = ts[1].tv_sec = 0;
    ts[0].tv_nsec = ts[1].tv_nsec = UTIME_NOW;
  } else {
    ts[0].tv_sec = static_cast<time_t>(atime);
    ts[1].tv_sec = static_cast<time_t>(mtime);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
  }
  return ::utimensat(AT_FDCWD, path, ts, 0);
}

FILE* open_stream(const char* path, const char* mode) {
  return ::fopen(path, cloexec_mode(mode).c_str());
}

// The mode goes to freopen without an added 'e', which would make descriptors 0 to 2 close-on-exec
// as well. The flag is set afterwards by descriptor number instead. On failure the old stream is
// already closed.
FILE* reopen_stream(const char* path, const char* mode, FILE* stream) {
  FILE* f = ::freopen(path, mode, stream);
  // A reopened standard stream stays what children inherit; any other is
  // kept from them like every other file of ours.
  if (f != nullptr && ::fileno(f) > 2) set_fd_inheritable(::fileno(f), false);
  return f;
}

// The stream takes over fd, so fclose closes it too. The descriptor's close-on-exec flag stays as
// it was.
FILE* stream_from_fd(int fd, const char* mode) { return ::fdopen(fd, mode); }

int stream_fd(FILE* stream) { return stream == nullptr ? -1 : ::fileno(stream); }

// Reads the descriptor flags first so that only FD_CLOEXEC changes.
int set_fd_inheritable(int fd, bool inheritable) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  flags = inheritable ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  return ::fcntl(fd, F_SETFD, flags);
}

int64_t stream_tell(FILE* stream) { return static_cast<int64_t>(::ftello(stream)); }

int stream_seek(FILE* stream, int64_t offset, int whence) {
  return ::fseeko(stream, static_cast<off_t>(offset), whence);
}

}  // namespace plat
