// Allocated copies and concatenation.
#include <cstring>
#include <initializer_list>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

// Builds new strings from existing text or decimal numbers and hands each to the caller, who frees
// it. Sizes are measured first, one block is taken from the allocation hook, and the bytes are
// copied in without a written terminator, so the code relies on that block arriving zeroed. The
// growing variants build the full result through their copying counterpart and then free the first
// argument in release_first. Null and empty parts differ in places: joins of two or three parts
// can return null, longer ones cannot.
bool empty(const char* s) { return s == nullptr || *s == '\0'; }

char* alloc_text(size_t len) { return static_cast<char*>(gen_alloc_hook(len + 1, 1)); }

// Joins the parts, a null part reading as empty; always a new string.
char* join(std::initializer_list<const char*> parts) {
  // Both passes skip null parts in the same way; the sum here must cover exactly what the second
  // pass copies.
  size_t total = 0;
  for (const char* p : parts)
    if (p != nullptr) total += std::strlen(p);
  char* out = alloc_text(total);
  char* w = out;
  for (const char* p : parts) {
    if (p == nullptr) continue;
    size_t n = std::strlen(p);
    std::memcpy(w, p, n);
    w += n;
  }
  return out;
}

// The result is built before the first argument goes: a later argument may
// point into it.
char* release_first(char* first, char* result) {
  gen_free_hook(first);
  return result;
}

// Shifts letters in a fresh copy, so s itself is untouched: 'A' (65) plus 32 is 'a' (97). Bytes
// from 0x80 up fall outside lo..hi whether char is signed or not.
char* copy_mapped(const char* s, char lo, char hi, int delta) {
  if (s == nullptr) return nullptr;
  char* p = gen_strdup(s);
  for (char* q = p; *q != '\0'; ++q)
    if (*q >= lo && *q <= hi) *q = static_cast<char>(*q + delta);
  return p;
}

}  // namespace

char* gen_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  char* p = alloc_text(n);
  std::memcpy(p, s, n);
  return p;
}

char* gen_strndup(const char* s, int64_t n) {
  if (s == nullptr || n < 0) return nullptr;
  // The block has n + 1 bytes even when s is shorter: n = 10 with "abc" takes 11 bytes and copies
  // 3.
  char* p = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(n) + 1, 1));
  // The bounded length lets s be a span without a terminator, as long as n bytes are readable.
  size_t len = strnlen(s, static_cast<size_t>(n));
  std::memcpy(p, s, len);
  return p;
}

char* gen_strdup_lower(const char* s) { return copy_mapped(s, 'A', 'Z', 32); }
char* gen_strdup_upper(const char* s) { return copy_mapped(s, 'a', 'z', -32); }

char* gen_strdup_replace(char* old, const char* s) { return release_first(old, gen_strdup(s)); }

char* gen_strndup_replace(char* old, const char* s, int32_t n) {
  return release_first(old, gen_strndup(s, n));
}

void gen_strset(char** slot, const char* s) {
  // Compares pointers, not contents. A pointer into the middle of the held string goes on to be
  // copied before that string is freed.
  if (*slot == s) return;
  char* held = *slot;
  *slot = gen_strdup(s);
  gen_free_hook(held);
}

void gen_strnset(char** slot, const char* s, int32_t n) {
  // There is no same-pointer shortcut, so passing the slot's own string cuts it to n bytes. A null
  // s or negative n leaves the slot null.
  char* held = *slot;
  *slot = gen_strndup(s, n);
  gen_free_hook(held);
}

char* gen_strcat2(const char* a, const char* b) {
  // When a is empty, b alone decides the result: ("", null) gives null, while (null, "") gives an
  // empty string.
  if (empty(a)) return gen_strdup(b);
  if (empty(b)) return gen_strdup(a);
  return join({a, b});
}

char* gen_strncat2(const char* a, const char* b, int64_t n) {
  // n limits b and not a. With an empty a, gen_strndup's rules apply and a negative n gives null;
  // with text in a, the next line returns a copy of a instead.
  if (empty(a)) return gen_strndup(b, n);
  if (b == nullptr || n <= 0) return gen_strdup(a);
  size_t la = std::strlen(a);
  size_t lb = strnlen(b, static_cast<size_t>(n));
  char* p = alloc_text(la + lb);
  std::memcpy(p, a, la);
  std::memcpy(p + la, b, lb);
  return p;
}

char* gen_strappend(char* a, const char* b) { return release_first(a, gen_strcat2(a, b)); }

char* gen_strnappend(char* a, const char* b, int32_t n) {
  return release_first(a, gen_strncat2(a, b, n));
}

char* gen_strcat3(const char* a, const char* b, const char* c) {
  // A null part drops to the two-part rules, so three nulls give null, unlike the longer joins.
  if (a == nullptr) return gen_strcat2(b, c);
  if (b == nullptr) return gen_strcat2(a, c);
  if (c == nullptr) return gen_strcat2(a, b);
  return join({a, b, c});
}

char* gen_strappend2(char* a, const char* b, const char* c) {
  return release_first(a, gen_strcat3(a, b, c));
}

char* gen_strjoin_char(const char* a, char sep, const char* b) {
  // A null side also drops the separator, but an empty one keeps it: (null, ',', "x") gives "x"
  // and ("", ',', "x") gives ",x".
  if (a == nullptr) return gen_strdup(b);
  if (sep == '\0') return gen_strcat2(a, b);
  if (b == nullptr) return gen_strdup(a);
  const char s[2] = {sep, '\0'};
  return join({a, s, b});
}

char* gen_strappend_char(char* a, char sep, const char* b) {
  return release_first(a, gen_strjoin_char(a, sep, b));
}

char* gen_strcat4(const char* a, const char* b, const char* c, const char* d) {
  return join({a, b, c, d});
}
char* gen_strcat5(const char* a, const char* b, const char* c, const char* d, const char* e) {
  return join({a, b, c, d, e});
}
char* gen_strcat6(const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f) {
  return join({a, b, c, d, e, f});
}
char* gen_strcat7(const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f, const char* g) {
  return join({a, b, c, d, e, f, g});
}
char* gen_strcat8(const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f, const char* g, const char* h) {
  return join({a, b, c, d, e, f, g, h});
}
char* gen_strcat9(const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f, const char* g, const char* h, const char* i) {
  return join({a, b, c, d, e, f, g, h, i});
}

char* gen_strappend3(char* a, const char* b, const char* c, const char* d) {
  return release_first(a, join({a, b, c, d}));
}
char* gen_strappend4(char* a, const char* b, const char* c, const char* d, const char* e) {
  return release_first(a, join({a, b, c, d, e}));
}
char* gen_strappend5(char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f) {
  return release_first(a, join({a, b, c, d, e, f}));
}
char* gen_strappend6(char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f, const char* g) {
  return release_first(a, join({a, b, c, d, e, f, g}));
}
char* gen_strappend7(char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f, const char* g, const char* h) {
  return release_first(a, join({a, b, c, d, e, f, g, h}));
}
char* gen_strappend8(char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f, const char* g, const char* h, const char* i) {
  return release_first(a, join({a, b, c, d, e, f, g, h, i}));
}

char* gen_strcat_int(const char* a, int32_t n) {
  // The longest value, -2147483648, needs 11 characters and a terminator, which fits in 16.
  char num[16];
  gen_snprintf(num, sizeof num, "%d", n);
  return gen_strcat2(a, num);
}

char* gen_strappend_int(char* a, int32_t n) { return release_first(a, gen_strcat_int(a, n)); }

char* gen_strjoin_char_long(const char* a, char sep, int32_t n) {
  char num[16];
  gen_snprintf(num, sizeof num, "%d", n);
  // num is non-null here, so a null a gives the bare number and any other a is followed by sep,
  // unless sep is '\0'.
  return gen_strjoin_char(a, sep, num);
}

char* gen_strappend_char_long(char* a, char sep, int32_t n) {
  return release_first(a, gen_strjoin_char_long(a, sep, n));
}
