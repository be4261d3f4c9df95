// Lock files of the base library: an exclusively created file on which its
// holder keeps an advisory lock for as long as it holds it, so that a lock
// left behind by a process that died can be told from a live one.
#pragma once
#include <cstdint>

namespace plat {

enum class LockCreate { created, busy, path_missing, disk_full };
// Creates path exclusively (mode 0644, close-on-exec) and takes an exclusive
// advisory lock on it; *fd receives the descriptor when created. busy also
// covers a file that was removed by a stale-lock breaker before our lock
// was in place (the created file is then closed again).
LockCreate create_lock_file(const char* path, int* fd);

enum class LockProbe { held, free, unknown };
// Tries an exclusive advisory lock on fd without waiting. held: a live
// process holds the file; free: nobody did, and we now hold it until fd is
// closed; unknown: the file system keeps no such locks.
LockProbe try_lock_fd(int fd);

// Whether path still names the file open as fd.
bool fd_names_path(int fd, const char* path);

// Releases a lock file: deletes path only while it still names fd's file
// (a lock broken and taken over by another process stays), then closes fd.
// Returns what close returns.
int release_lock_file(int fd, const char* path);

}  // namespace plat
