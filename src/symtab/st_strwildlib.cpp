// Canonical C++ names and wildcard matching.
#include "symtab/st_strwildlib.h"

// Tracks nesting in one pass, comparing only the first character of open and close: in "a<b<c>>d"
// depth reaches 2, and index 6 returns 7.
int32_t ST_BalancedSpanLength(const char* text, const char* open, const char* close,
                              int32_t depth) {
  if (text == nullptr || open == nullptr || close == nullptr) return 0;
  for (int32_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] == *open) {
      ++depth;
    } else if (text[i] == *close) {
      if (depth == 0) return -2;
      if (--depth == 0) return i + 1;
    }
  }
  return depth > 0 ? -1 : 0;
}
