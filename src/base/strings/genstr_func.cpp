// Comparisons, searches and other string functions that do not copy.
#include <cctype>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"

namespace {

// ASCII only: the locale never changes how names compare.
inline unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Reading through unsigned char keeps bytes from 0x80 up positive, which the folding, BOM and
// isspace tests need.
inline const unsigned char* bytes(const char* s) {
  return reinterpret_cast<const unsigned char*>(s);
}

// Reduces any difference to -1, 0 or 1, so callers may compare the result with those values.
inline int sign(int v) { return (v > 0) - (v < 0); }

// Three-way comparison over at most n bytes, bytes read as signed 8-bit
// values; the string that ends first is the smaller.
int compare_signed(const char* a, const char* b, uint64_t n, bool fold_case) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (uint64_t i = 0; i < n; ++i) {
    unsigned char x = bytes(a)[i], y = bytes(b)[i];
    if (fold_case) x = fold(x), y = fold(y);
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    // The end tests must come before the signed subtraction. Byte 0xE9 reads as -23, so comparing
    // "a" with "a" plus 0xE9 would otherwise give 0 - (-23), a positive result, and make the
    // shorter string the larger.
    if (x == 0) return -1;
    if (y == 0) return 1;
    return sign(static_cast<signed char>(x) - static_cast<signed char>(y));
  }
  return 0;
}

// Equality of the first n bytes; both must end at the same place within them.
int equal_n(const char* a, const char* b, uint64_t n, bool fold_case) {
  // Two nulls are equal and a null differs from an empty string, unlike in compare_signed, where
  // null is replaced by "".
  if (a == nullptr || b == nullptr) return a == b;
  for (uint64_t i = 0; i < n; ++i) {
    unsigned char x = bytes(a)[i], y = bytes(b)[i];
    if (fold_case) x = fold(x), y = fold(y);
    // This also catches one string ending first, so the zero test below needs to look at x alone.
    if (x != y) return 0;
    if (x == 0) return 1;
  }
  return 1;
}

int starts_n(const char* s, const char* prefix, int64_t n, bool fold_case) {
  if (s == nullptr || prefix == nullptr) return prefix == nullptr;
  for (int64_t i = 0; i < n && prefix[i] != '\0'; ++i) {
    unsigned char x = bytes(s)[i], y = bytes(prefix)[i];
    if (fold_case) x = fold(x), y = fold(y);
    // When s is shorter, its terminator differs from the non-zero prefix byte, so the loop stops
    // here before reading past s.
    if (x != y) return 0;
  }
  return 1;
}

// Does not look for terminators: the callers must ensure that n bytes are readable at both
// pointers.
bool equal_at(const char* s, const char* t, size_t n, bool fold_case) {
  if (!fold_case) return std::memcmp(s, t, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (fold(bytes(s)[i]) != fold(bytes(t)[i])) return false;
  return true;
}

char* find_first(const char* s, const char* t, bool fold_case) {
  size_t ls = std::strlen(s), lt = std::strlen(t);
  if (lt > ls) return nullptr;
  // The bound is written as a sum because the lengths are unsigned. It keeps every compared window
  // inside s, as equal_at requires.
  for (size_t i = 0; i + lt <= ls; ++i)
    if (equal_at(s + i, t, lt, fold_case)) return const_cast<char*>(s + i);
  return nullptr;
}

char* find_last(const char* s, const char* t, bool fold_case) {
  if (s == nullptr || t == nullptr) return nullptr;
  size_t ls = std::strlen(s), lt = std::strlen(t);
  if (lt > ls) return nullptr;
  // The decrement sits in the test so that the unsigned index reaches 0 without wrapping. For
  // "abcab" and "ab", i starts at 4 and the first position compared is 3, which matches. An empty
  // t matches at the terminator of s.
  for (size_t i = ls - lt + 1; i-- > 0;)
    if (equal_at(s + i, t, lt, fold_case)) return const_cast<char*>(s + i);
  return nullptr;
}

// strchr also finds the set's own terminator, so without the zero test the end of a text would
// count as a delimiter and the skipping loop in gen_strtok would run past it.
bool in_set(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

}  // namespace

// --- character tests ---

int gen_isspace(int c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

int gen_isalnum(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int gen_isupper(int c) { return c >= 'A' && c <= 'Z'; }

int gen_isblank(int c) { return c == ' ' || c == '\t'; }

int gen_iswhite(int c) {
  // Reducing to a byte makes a negative char value and its unsigned form give the same answer;
  // gen_isident and gen_is_word_break do likewise.
  unsigned char b = static_cast<unsigned char>(c);
  return b == '\t' || b == '\n' || b == ' ' ? 2 : 0;
}

int gen_is_path_separator(int c) { return c == '/' || c == '\\'; }

int gen_isident(int c) {
  unsigned char b = static_cast<unsigned char>(c);
  // '_' is not included. Callers that want it as a word character, such as gen_char_class, test
  // for it themselves.
  return gen_isalnum(b) || b == '$' || b >= 0x80;
}

int gen_is_word_break(int c) {
  unsigned char b = static_cast<unsigned char>(c);
  return b == ';' || b <= 32 || b >= 127;
}

// --- string tests ---

int gen_str_is_blank(const char* s) {
  // Null is not blank, but an empty string is.
  if (s == nullptr) return 0;
  while (gen_isblank(*s)) ++s;
  return *s == '\0';
}

int gen_utf8_bom_length(const char* s) {
  if (s == nullptr) return 0;
  const unsigned char* b = bytes(s);
  // The tests stop at the first mismatch, so a text shorter than three bytes is not read past its
  // terminator.
  return b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
}

int32_t gen_strlen(const char* s) {
  if (s == nullptr) return 0;
  size_t n = std::strlen(s);
  if (n > INT32_MAX) gen_error("result of strlen() call truncated");
  return static_cast<int32_t>(n);
}

// --- comparisons ---

int gen_strequal_exact(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

int gen_strequal(const char* a, const char* b) { return equal_n(a, b, UINT64_MAX, true); }

int gen_strnequal_exact(const char* a, const char* b, uint64_t n) {
  return equal_n(a, b, n, false);
}

int gen_strnequal(const char* a, const char* b, uint64_t n) { return equal_n(a, b, n, true); }

int gen_strcmp(const char* a, const char* b) {
  // std::strcmp orders bytes as unsigned, so 0xE9 sorts after 'z' here, while compare_signed puts
  // it before. Do not mix this function with gen_strncmp or gen_strcasecmp on one sorted list.
  return sign(std::strcmp(a != nullptr ? a : "", b != nullptr ? b : ""));
}

int gen_strcasecmp(const char* a, const char* b) { return compare_signed(a, b, UINT64_MAX, true); }

int gen_strncmp(const char* a, const char* b, int32_t n) {
  // The test must precede the cast: a negative n would turn into a huge unsigned limit.
  return n <= 0 ? 0 : compare_signed(a, b, static_cast<uint64_t>(n), false);
}

int gen_strncasecmp(const char* a, const char* b, int64_t n) {
  return n <= 0 ? 0 : compare_signed(a, b, static_cast<uint64_t>(n), true);
}

// --- prefixes and suffixes ---

int gen_strstarts(const char* s, const char* prefix) {
  return starts_n(s, prefix, INT64_MAX, false);
}

int gen_strnstarts(const char* s, const char* prefix, int64_t n) {
  return starts_n(s, prefix, n, false);
}

int gen_strcasestarts(const char* s, const char* prefix) {
  return starts_n(s, prefix, INT64_MAX, true);
}

int gen_strncasestarts(const char* s, const char* prefix, int64_t n) {
  return starts_n(s, prefix, n, true);
}

int gen_strends(const char* s, const char* suffix) {
  if (s == nullptr || suffix == nullptr) return suffix == nullptr;
  size_t ls = std::strlen(s), lx = std::strlen(suffix);
  // The length test comes first so that s + ls - lx cannot point before s. An empty suffix matches
  // any non-null s.
  return lx <= ls && std::memcmp(s + ls - lx, suffix, lx) == 0;
}

// --- searches ---

char* gen_strstr(const char* s, const char* t) {
  // An empty t finds nothing here. gen_strcasestr instead returns s for it, unless s is empty too,
  // and the backward searches return the end of s.
  if (s == nullptr || t == nullptr || *t == '\0') return nullptr;
  return find_first(s, t, false);
}

char* gen_strcasestr(const char* s, const char* t) {
  if (s == nullptr || t == nullptr) return nullptr;
  if (*t == '\0') return *s != '\0' ? const_cast<char*>(s) : nullptr;
  return find_first(s, t, true);
}

char* gen_strrstr(const char* s, const char* t) { return find_last(s, t, false); }

char* gen_strrcasestr(const char* s, const char* t) { return find_last(s, t, true); }

// --- tokenizers ---

char* gen_strtok(char* buf, const char* delims, char** rest) {
  // A null buf leaves *rest unwritten; the other paths set it when rest is given.
  if (buf == nullptr) return nullptr;
  if (delims == nullptr) delims = "";
  while (in_set(*buf, delims)) ++buf;
  // Leading delimiters are already skipped, so empty tokens are not produced: ",,a,b" gives "a"
  // with rest at "b".
  if (*buf == '\0') {
    if (rest != nullptr) *rest = nullptr;
    return nullptr;
  }
  char* end = buf;
  while (*end != '\0' && !in_set(*end, delims)) ++end;
  char* next = nullptr;
  // The delimiter is overwritten in buf itself, so buf must be writable, and the returned token
  // lives as long as buf does.
  if (*end != '\0') {
    *end = '\0';
    next = end + 1;
  }
  if (rest != nullptr) *rest = next;
  return buf;
}

char* gen_strsep(char* buf, const char* delims, char** rest) {
  // The end of input returns before *rest is written, so a caller's loop must test the returned
  // pointer and not *rest.
  if (buf == nullptr || *buf == '\0') return nullptr;
  if (delims == nullptr || *delims == '\0') {
    if (rest != nullptr) *rest = nullptr;
    return nullptr;
  }
  // No delimiters are skipped first, so empty fields come back: "a,,b" gives "a", "" and "b".
  // After the last delimiter of "a," the rest is empty and the next call returns null, not an
  // empty field.
  char* end = buf;
  while (*end != '\0' && !in_set(*end, delims)) ++end;
  char* next = nullptr;
  if (*end != '\0') {
    *end = '\0';
    next = end + 1;
  }
  if (rest != nullptr) *rest = next;
  return buf;
}

// --- URLs ---

int gen_is_url(const char* s) {
  if (s == nullptr) return 0;
  const char* sep = std::strstr(s, "://");
  return sep != nullptr && std::strchr(s, ':') == sep && std::strchr(s, '/') == sep + 1;
}

const char* gen_url_host_span(const char* s, int32_t* len) {
  const char* sep = s != nullptr ? std::strstr(s, "://") : nullptr;
  if (sep == nullptr) return nullptr;
  const char* host = sep + 3;
  const char* end = std::strchr(host, '/');
  if (end == nullptr) end = host + std::strlen(host);
  if (len != nullptr) *len = static_cast<int32_t>(end - host);
  return host;
}

char* gen_url_host(const char* s) {
  int32_t len = 0;
  const char* host = gen_url_host_span(s, &len);
  return host != nullptr ? gen_strndup(host, len) : nullptr;
}

const char* gen_url_path(const char* s) {
  int32_t len = 0;
  const char* host = gen_url_host_span(s, &len);
  // The result starts with the slash; a URL without a path gives a pointer to its terminator, not
  // null.
  return host != nullptr ? host + len : nullptr;
}

char* gen_url_scheme(const char* s) {
  const char* sep = s != nullptr ? std::strstr(s, "://") : nullptr;
  return sep != nullptr ? gen_strndup(s, sep - s) : nullptr;
}

// --- other ---

int gen_str_case_kind(const char* s) {
  if (s == nullptr) return 3;
  bool upper = false, lower = false;
  for (; *s != '\0'; ++s) {
    if (*s >= 'A' && *s <= 'Z') upper = true;
    if (*s >= 'a' && *s <= 'z') lower = true;
  }
  if (upper && lower) return 2;
  if (upper) return 0;
  if (lower) return 1;
  return 3;
}

int gen_shell_quote_char(const char* s) {
  if (s == nullptr || *s == '\0') return '"';
  size_t n = std::strlen(s);
  // Text wrapped in backquotes is left unquoted whatever it contains. The empty case has been
  // handled above, so n - 1 is valid.
  if (s[0] == '`' && s[n - 1] == '`') return 0;
  bool dq = false, sq = false;
  for (const unsigned char* p = bytes(s); *p != 0; ++p) {
    // Blanks, parentheses and semicolons settle on double quotes at once, even when the text
    // contains a '"'. The quote flags matter only if none of these occurs.
    if (std::isspace(*p) || *p == '(' || *p == ')' || *p == ';') return '"';
    if (*p == '"') dq = true;
    if (*p == '\'') sq = true;
  }
  // With one kind of quote inside, the other kind is chosen; with both kinds or neither, 0 means
  // no quoting.
  if (dq && !sq) return '\'';
  if (sq && !dq) return '"';
  return 0;
}

int gen_wildcard_match(const char* pattern, const char* text, int64_t length, int exact_case) {
  for (;; ++pattern) {
    unsigned char p = static_cast<unsigned char>(*pattern);
    if (p == 0) return length == 0;
    // text is read only while length is positive, so it needs no terminator.
    if (length > 0) {
      unsigned char t = static_cast<unsigned char>(*text);
      // Literal tests come first: a '*' meeting a '*' is that byte.
      bool same =
          p == t || p == '?' || (!exact_case && std::isalpha(p) && (p | 0x20) == (t | 0x20));
      if (same) {
        ++text;
        --length;
        continue;
      }
    }
    // Reached on a mismatch or when the text has run out; '*' can still match nothing there, so
    // "a*" matches "a". For "*.c" and "a.c", skip 0 fails on 'a' and skip 1 matches ".c". Each '*'
    // starts a nested search, so many of them multiply the work.
    if (p != '*') return 0;
    // Shortest match first: the rest of the pattern at every position.
    for (int64_t skip = 0; skip <= length; ++skip)
      if (gen_wildcard_match(pattern + 1, text + skip, length - skip, exact_case)) return 1;
    return 0;
  }
}

void gen_split_first_word(const char* line, char** word, const char** rest) {
  if (word != nullptr) *word = nullptr;
  if (rest != nullptr) *rest = nullptr;
  if (line == nullptr) return;
  const char* p = line;
  bool quoted = false;
  while (*p != '\0') {
    // A backslash before '"' or another backslash is passed over as a pair, so an escaped quote
    // does not toggle quoted. The backslashes stay in the word, and any other backslash is an
    // ordinary byte.
    if (p[0] == '\\' && (p[1] == '"' || p[1] == '\\')) {
      p += 2;
      continue;
    }
    if (*p == '"')
      quoted = !quoted;
    else if (*p == ' ' && !quoted)
      break;
    ++p;
  }
  const char* start = line;
  const char* end = p;
  // A lone '"' opens and closes itself: it is kept as the word.
  if (end - start >= 2 && start[0] == '"' && end[-1] == '"') ++start, --end;
  char* w = gen_strndup(start, end - start);
  // Strips a second pair of quotes: ""a"" becomes "a" with quotes in the step above and plain a
  // here.
  size_t n = std::strlen(w);
  if (n >= 2 && w[0] == '"' && w[n - 1] == '"') {
    char* shorter = gen_strndup(w + 1, static_cast<int64_t>(n) - 2);
    gen_free_hook(w);
    w = shorter;
  }
  if (word != nullptr)
    *word = w;
  else
    gen_free_hook(w);
  // One space is consumed, so "a  b" leaves " b", and "a " leaves an empty string. Null means that
  // the line ended with the word.
  if (rest != nullptr) *rest = *p == ' ' ? p + 1 : nullptr;
}

// --- character classes of the word tokenizer ---

int gen_char_class(int c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b == 0) return -1;
  if (gen_isident(b) || b == '_') return 0;
  if (gen_iswhite(b)) return 2;
  return 3;
}

int gen_operator_class(int c) {
  // strchr would match the terminator of the list, hence the zero test.
  return c != '\0' && std::strchr("!&*+-/:<=>|", c) != nullptr ? 9 : 0;
}

int gen_token_class(int prev, int c, int next, int backslash_escapes, int comments) {
  if (c == '\0') return 0;
  // Must come before the other tests: with escapes on, both the backslash and the character after
  // it get 8, so the 'n' of \n is not a word character.
  if (backslash_escapes && (c == '\\' || prev == '\\')) return 8;
  if (gen_isident(c)) return 1;
  if (gen_iswhite(c)) return 2;
  switch (c) {
    case '\'':
      // An apostrophe between two word characters stays in the word, as in don't; elsewhere it is
      // 13.
      return gen_isident(prev) && gen_isident(next) ? 1 : 13;
    case '(':
      // Both halves of an empty pair get 12: the opener looks at next, the closer at prev further
      // down.
      return next == ')' ? 12 : 5;
    case '*':
      return comments && (prev == '/' || next == '/') ? 10 : 13;
    case ',':
      return 4;
    case '-':
      return 9;
    case '/':
      return comments && (prev == '*' || next == '*' || prev == '/' || next == '/') ? 10 : 13;
    case ';':
      return 3;
    case '_':
      return 1;
    default:
      break;
  }
  // A character not settled above takes the class of the bracket before it, so in "({" both get 5.
  // Round brackets are tested before braces, and braces before square ones.
  if (prev == '(') return c == ')' ? 12 : 5;
  if (c == '{') return next == '}' ? 12 : 6;
  if (prev == '{') return c == '}' ? 12 : 6;
  if (c == '[') return next == ']' ? 12 : 7;
  if (prev == '[') return c == ']' ? 12 : 7;
  return 13;
}

// --- string hashes ---

namespace {

constexpr uint32_t kHashTable[16] = {
    0x96696996, 0x3CC3C33C, 0x5AA5A55A, 0xF00F0FF0, 0x66999966, 0xCC3333CC, 0xAA5555AA, 0x00FFFF00,
    0x69699696, 0xC3C33C3C, 0xA5A55A5A, 0x0F0FF0F0, 0x99999999, 0x33333333, 0x55555555, 0xFFFFFFFF};

// t sums the inputs and h sums the successive values of t, which makes order count: inputs 1 then
// 2 give h = 1 + 3 = 4, but 2 then 1 give 2 + 3 = 5. The arithmetic wraps at 32 bits.
struct Hasher {
  uint32_t t = 0, h = 0;
  void step(uint32_t m) {
    t += m;
    h += t;
  }
  void feed(char b) {
    // The byte is sign-extended explicitly, so 0xE9 enters as 0xFFFFFFE9 whatever the platform's
    // char is. The table entry is picked by the low four bits of h before this step changes it.
    step(static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b))) ^
         kHashTable[h & 15]);
  }
  uint32_t result() const { return h & 0x7FFFFFFF; }
};

}  // namespace

uint32_t gen_hash_sampled(const char* s, int32_t length) {
  Hasher hs;
  if (length <= 9) {
    for (int32_t i = 0; i < length; ++i) hs.feed(s[i]);
  } else {
    int32_t half = length / 2;
    // Beyond nine bytes, nine distinct positions are read: for length 20, half is 10 and they are
    // 0, 1, 2, 9, 10, 11, 17, 18, 19. Strings that agree there collide, even when their lengths
    // differ.
    const int32_t at[9] = {0, 1, 2, half - 1, half, half + 1, length - 3, length - 2, length - 1};
    for (int32_t i : at) hs.feed(s[i]);
  }
  return hs.result();
}

uint32_t gen_hash_padded(const char* s, int32_t length) {
  Hasher hs;
  for (int32_t i = 0; i < length; ++i) hs.feed(s[i]);
  // Each padding step equals feeding a space, so "ab" and "ab " hash alike. Strings of nine bytes
  // or more get no padding.
  for (int32_t i = length; i < 9; ++i) hs.step(kHashTable[hs.h & 15] ^ 0x20);
  return hs.result();
}
