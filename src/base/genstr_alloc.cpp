// Allocated copies and concatenation.
#include <cstring>

#include "base/genstr.h"
#include "base/indgen.h"

namespace {
bool empty(const char* s) { return s == nullptr || *s == '\0'; }
}  // namespace

char* gen_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  // The extra byte is not written here, so the terminator depends on the hook returning zeroed
  // memory.
  char* p = static_cast<char*>(gen_alloc_hook(n + 1, 1));
  std::memcpy(p, s, n);
  return p;
}

char* gen_strndup(const char* s, int64_t n) {
  if (s == nullptr || n < 0) return nullptr;
  char* p = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(n) + 1, 1));
  // strnlen stops at n, so s need not be terminated within n bytes. For "abc" with n = 10, 3 bytes
  // are copied into a block of 11.
  size_t len = strnlen(s, static_cast<size_t>(n));
  std::memcpy(p, s, len);
  return p;
}

char* gen_strcat2(const char* a, const char* b) {
  if (empty(a)) return gen_strdup(b);
  if (empty(b)) return gen_strdup(a);
  size_t la = std::strlen(a), lb = std::strlen(b);
  char* p = static_cast<char*>(gen_alloc_hook(la + lb + 1, 1));
  std::memcpy(p, a, la);
  std::memcpy(p + la, b, lb);
  return p;
}
