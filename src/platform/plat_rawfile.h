// Plain descriptor file and directory operations that are safe inside a
// signal handler (no allocation, no stdio).
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Opens path for writing, creating it with owner read and write permission,
// and empties it. Anything but a regular file owned by the effective user
// and not writable by other users (a symbolic link, a pipe, a file anyone
// may write) is refused and left as it was. Returns the descriptor or -1.
int open_dump_file(const char* path);
// Writes all n bytes: a short write is continued, an interrupted one
// retried; false on an error. The one way to write everything (write_fd of
// plat_io.h writes once).
bool write_all(int fd, const void* buf, size_t n);
int close_fd(int fd);
int unlink_file(const char* path);

enum class DirResult { created, existed, failed };
// mkdir; an existing directory (also through a link) counts as existed.
DirResult make_dir(const char* path, uint32_t mode);

// A directory (not a link) owned by the effective user and writable by no
// one else.
bool is_private_dir(const char* path);

bool path_exists(const char* path);
bool path_readable(const char* path);

// The current directory into buf; false when it does not fit.
bool current_dir(char* buf, size_t size);

}  // namespace plat
