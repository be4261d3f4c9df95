/*
 * Tells separators, compares files by device and inode, and brings paths into the form directory
 * calls take.
 */
#include "base/files/genfile_private.h"

#include <cstring>

#include "base/files/genprog.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"

namespace genfile_private {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool same_inode(const char* a, const char* b) {
  plat::FileStat x, y;
  // False also when either path cannot be examined.
  return a != nullptr && b != nullptr && plat::stat_path(a, &x) == 0 &&
         plat::stat_path(b, &y) == 0 && x.dev == y.dev && x.ino == y.ino;
}

char* dir_test_form(const char* path) {
  size_t n = std::strlen(path);
  // One byte stays as it is, even a separator.
  if (n < 2) return gen_strdup(path);
  bool root = gen_path_is_root(path, static_cast<int32_t>(n)) != 0;
  bool trailing = is_sep(path[n - 1]);
  if (root && !trailing) return gen_strcat2(path, "/");
  // One separator goes: a/b/ becomes a/b.
  if (!root && trailing) return gen_strndup(path, static_cast<int64_t>(n - 1));
  return gen_strdup(path);
}

}  // namespace genfile_private
