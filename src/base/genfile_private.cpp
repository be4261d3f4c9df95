/*
 * Splits, joins and compares file paths as plain text, accepting both slash styles; only
 * same_inode consults the file system. The joining, directory and trimming functions hand back
 * newly made strings, while basename and extension return pointers into the caller's path, valid
 * only as long as it is. Extension tests build on basename, and resolve falls through to join.
 */
#include "base/genfile_private.h"

#include <cstring>

#include "base/genstr.h"
#include "base/indgen.h"
#include "platform/plat_file.h"

namespace genfile_private {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_absolute(const char* path) { return path != nullptr && is_sep(path[0]); }

char* join(const char* dir, const char* name) {
  if (name != nullptr && is_absolute(name)) return gen_strdup(name);
  if (dir == nullptr || *dir == '\0') return gen_strdup(name);
  if (name == nullptr || *name == '\0') return gen_strdup(dir);
  size_t ld = std::strlen(dir), ln = std::strlen(name);
  bool sep = !is_sep(dir[ld - 1]);
  char* out = static_cast<char*>(gen_alloc_hook(ld + ln + 2, 1));
  std::memcpy(out, dir, ld);
  // Added only when dir lacks a separator: "a" and "a/" joined with "b" both give "a/b".
  if (sep) out[ld++] = '/';
  std::memcpy(out + ld, name, ln);
  return out;
}

char* resolve(const char* base, const char* name) {
  if (name == nullptr || *name == '\0') return gen_strdup(base);
  if (base == nullptr || *base == '\0' || is_absolute(name)) return gen_strdup(name);
  return join(base, name);
}

char* dirname(const char* path) {
  if (path == nullptr) return nullptr;
  const char* last = nullptr;
  for (const char* p = path; *p != '\0'; ++p)
    if (is_sep(*p)) last = p;
  if (last == nullptr) return nullptr;
  // Keeps the root: "/x" gives "/" rather than an empty string. A path without a separator gave
  // null above.
  if (last == path) return gen_strndup(path, 1);
  return gen_strndup(path, last - path);
}

const char* basename(const char* path) {
  if (path == nullptr) return nullptr;
  const char* b = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (is_sep(*p)) b = p + 1;
  return b;
}

const char* extension(const char* path) {
  // Searching the last component alone keeps a dot in a directory from counting: "a.b/c" has no
  // extension. A final dot gives an empty one, not null.
  const char* dot = std::strrchr(basename(path), '.');
  return dot == nullptr ? nullptr : dot + 1;
}

bool has_extension(const char* path, const char* ext) {
  if (path == nullptr) return false;
  const char* e = extension(path);
  if (ext == nullptr) return e != nullptr;
  if (e == nullptr) return false;
  if (*ext == '.') ++ext;
  return strcasecmp_ascii(e, ext) == 0;
}

int strcasecmp_ascii(const char* a, const char* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a ? a : "");
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b ? b : "");
  while (*x != 0 && fold(*x) == fold(*y)) ++x, ++y;
  // Null was read as an empty string, so it equals "" and sorts before other text.
  return fold(*x) - fold(*y);
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool same_inode(const char* a, const char* b) {
  plat::FileStat x, y;
  // Inode numbers repeat across devices, so both must match. A path that can't be examined equals
  // nothing, even itself.
  return a != nullptr && b != nullptr && plat::stat_path(a, &x) == 0 &&
         plat::stat_path(b, &y) == 0 && x.dev == y.dev && x.ino == y.ino;
}

char* without_trailing_sep(const char* path) {
  size_t n = std::strlen(path);
  // Removes one separator at most and leaves "/" whole; "a//" becomes "a/".
  if (n >= 2 && is_sep(path[n - 1])) --n;
  return gen_strndup(path, static_cast<int64_t>(n));
}

}  // namespace genfile_private
