/*
 * Keeps a readdir stream in a small malloc block, from open_dir through repeated read_dir calls to
 * close_dir, which frees both. Each read settles whether the entry is a directory, if possible
 * without a stat.
 */
#include "platform/plat_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

namespace plat {

struct DirStream {
  DIR* dir;
};

DirStream* open_dir(const char* path) {
  DIR* d = ::opendir(path[0] == '\0' ? "." : path);  // opendir uses O_CLOEXEC
  if (d == nullptr) return nullptr;
  // The C heap, not operator new: this layer sits below the allocation hooks.
  auto* s = static_cast<DirStream*>(std::malloc(sizeof(DirStream)));
  if (s == nullptr) {
    ::closedir(d);
    return nullptr;
  }
  s->dir = d;
  return s;
}

const char* read_dir(DirStream* dir, bool* is_dir) {
  struct dirent* e = ::readdir(dir->dir);
  if (e == nullptr) return nullptr;
  bool d = e->d_type == DT_DIR;
  // Some file systems do not report the type. The name is then looked up relative to the open
  // directory, and a failed lookup counts as no directory.
  if (e->d_type == DT_UNKNOWN) {
    struct stat st {};
    d = ::fstatat(::dirfd(dir->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode);
  }
  *is_dir = d;
  return e->d_name;
}

void close_dir(DirStream* dir) {
  if (dir == nullptr) return;
  ::closedir(dir->dir);
  std::free(dir);
}

}  // namespace plat
