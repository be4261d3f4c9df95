// Files and descriptors of the host, in the form the base library needs.
// Flags and mode bits are our own values; the implementation translates them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/plat_rawfile.h"  // close_fd, current_dir

namespace plat {

// Open flags (combine with |). Every descriptor opened here is close-on-exec.
enum : int32_t {
  kOpenRead = 0,
  kOpenWrite = 1,
  kOpenReadWrite = 2,
  kOpenAccessMask = 3,
  kOpenCreate = 0x10,
  kOpenExclusive = 0x20,
  kOpenTruncate = 0x40,
  kOpenAppend = 0x80,
  kOpenNoFollow = 0x100,  // the last component must not be a symbolic link
  // Opened without blocking, and only a regular file is kept: a directory is
  // refused with EISDIR, anything else (a FIFO, a socket, a device) with
  // ENXIO, as the system refuses a FIFO nobody reads. For output files with
  // fixed names, where something planted would hang the open or swallow
  // the data.
  kOpenRegularOnly = 0x200,
};

// Mode word type bits (the permission bits are the usual octal ones).
enum : uint32_t {
  kModeTypeMask = 0170000,
  kModeDirectory = 0040000,
  kModeRegular = 0100000,
  kModeSymlink = 0120000,
  kModeFifo = 0010000,
};

// access() tests.
enum : int32_t { kAccessExists = 0, kAccessExec = 1, kAccessWrite = 2, kAccessRead = 4 };

struct FileStat {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t mode = 0;
  int64_t nlink = 0;
  int64_t uid = 0;
  int64_t gid = 0;
  uint64_t rdev = 0;
  int64_t size = 0;
  int64_t atime = 0;  // seconds since 1970
  int64_t mtime = 0;
  int64_t ctime = 0;
};

// Each returns what the system call returns (-1 with errno on failure).
// write_fd_once is write_fd (plat_io.h): one write, retried on EINTR.
int open_file(const char* path, int32_t flags, uint32_t mode);
// Creates a new file from the template (its last six characters "XXXXXX"
// are replaced), close-on-exec, with the given permission bits set on the
// open descriptor. -1 with errno.
int make_temp_file(char* path_template, uint32_t mode);
int64_t read_fd(int fd, void* buf, uint64_t n);
int64_t write_fd_once(int fd, const void* buf, uint64_t n);
int64_t seek_fd(int fd, int64_t offset, int whence);  // whence: SEEK_SET/CUR/END
int truncate_fd(int fd, int64_t size);
int stat_path(const char* path, FileStat* st);   // follows links
int lstat_path(const char* path, FileStat* st);  // the link itself
int stat_fd(int fd, FileStat* st);
int access_path(const char* path, int32_t how);
int unlink_path(const char* path);
int rmdir_path(const char* path);
int mkdir_path(const char* path, uint32_t mode);
int rename_path(const char* from, const char* to);
int chmod_path(const char* path, uint32_t mode);
int chdir_path(const char* path);
// The target of a symbolic link into buf (NUL-terminated, cut to fit);
// its length, or -1.
int64_t read_link(const char* path, char* buf, size_t size);
// Sets both times, or both to now when now is set.
int set_times(const char* path, int64_t atime, int64_t mtime, bool now);

// Streams: the mode letters of fopen; every stream opened here is
// close-on-exec. freopen keeps the standard descriptors 0-2 inheritable.
FILE* open_stream(const char* path, const char* mode);
FILE* reopen_stream(const char* path, const char* mode, FILE* stream);
FILE* stream_from_fd(int fd, const char* mode);
int stream_fd(FILE* stream);  // -1 for null
int set_fd_inheritable(int fd, bool inheritable);
int64_t stream_tell(FILE* stream);
int stream_seek(FILE* stream, int64_t offset, int whence);

}  // namespace plat
