// Comparisons, searches and other non-allocating string functions.
#include <cstring>

#include "base/genstr.h"

namespace {
// ASCII only: the locale never changes how names compare.
inline unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
}  // namespace

int gen_strequal_exact(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

int gen_strequal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && fold(*x) == fold(*y)) ++x, ++y;
  return fold(*x) == fold(*y);
}
