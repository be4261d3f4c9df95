// Locale-encoded (multibyte) text helpers of the format engine's unit.
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"

namespace {

// Cached because each non-ASCII character measured needs it. gen_setlocale refreshes it; a direct
// std::setlocale call would leave it stale.
int32_t g_mb_cur_max = 0;  // 0: not read yet

// Negative, so a null text can't be mistaken for a real offset, count or length.
constexpr int32_t kNullAnswer = -(1 << 28);

}  // namespace

int32_t gen_mb_cur_max() {
  if (g_mb_cur_max == 0) g_mb_cur_max = static_cast<int32_t>(MB_CUR_MAX);
  return g_mb_cur_max;
}

char* gen_setlocale(int32_t category, const char* locale) {
  char* result = std::setlocale(category, locale);
  if (locale != nullptr) g_mb_cur_max = result != nullptr ? static_cast<int32_t>(MB_CUR_MAX) : 8;
  return result;
}

// Gives -1 for null and 0 at the terminator, otherwise at least 1: an invalid or cut-off sequence
// counts as one byte, so a walk adding the result moves on.
int32_t gen_mbchar_length(const char* text) {
  if (text == nullptr) return -1;
  if (*text == '\0') return 0;
  if ((static_cast<unsigned char>(*text) & 0x80) == 0) return 1;
  size_t limit = strnlen(text, static_cast<size_t>(2 * gen_mb_cur_max()));
  std::mbstate_t state{};
  size_t n = std::mbrlen(text, limit, &state);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) return 1;
  return static_cast<int32_t>(n);
}

// Walks whole characters until one breaks the mode's limit. Mode 0 reserves a byte for a
// terminator, mode 1 doesn't, and mode 2 takes a character that starts at or before the limit. For
// "a" plus a two-byte UTF-8 character, limit 3 gives position 1 in mode 0 but 3 in mode 1; limit 2
// gives 1 in mode 1 but 3 in mode 2.
const char* gen_mb_boundary(const char* text, int32_t limit, int32_t mode, int stop_at_invalid,
                            int32_t* position, int32_t* count, int32_t* length) {
  if (text == nullptr) {
    if (position != nullptr) *position = kNullAnswer;
    if (count != nullptr) *count = kNullAnswer;
    if (length != nullptr) *length = kNullAnswer;
    return nullptr;
  }
  int32_t max = gen_mb_cur_max();
  size_t total = std::strlen(text);
  // Without a count to report, a long text is walked from shortly before the
  // limit: any character boundary there will do as a start.
  const char* start = text;
  bool shortened = false;
  // A count must start at the first byte, so callers wanting one don't get the shortcut. The other
  // tests keep start inside the text.
  if (count == nullptr && limit > max && total > static_cast<size_t>(limit)) {
    start = text + (limit - max);
    shortened = true;
  }
  const char* p = start;
  int32_t chars = 0;
  int32_t last = 0;
  for (;;) {
    int32_t n = gen_mbchar_length(p);
    if (n <= 0) break;  // end of the text
    // Length 1 with the high bit set is either a valid single-byte character of an 8-bit locale or
    // the fallback for an invalid one; a second mbrlen tells them apart.
    if (n == 1 && (static_cast<unsigned char>(*p) & 0x80) != 0 && stop_at_invalid) {
      std::mbstate_t st{};
      size_t r = std::mbrlen(p, strnlen(p, static_cast<size_t>(2 * max)), &st);
      if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) break;
    }
    int64_t end = (p - text) + n;
    bool fits;
    if (mode == 0)
      fits = end + 1 <= limit;
    else if (mode == 1)
      fits = end <= limit;
    else
      fits = (p - text) <= limit;
    if (!fits) {
      // Length describes the character that didn't fit. If the text ends first, it stays that of
      // the last one taken, or 0 for empty text.
      last = n;
      break;
    }
    last = n;
    p += n;
    ++chars;
  }
  // Only max bytes lie between start and limit and mode 0 needs one for the terminator, so a
  // character of max bytes can't be taken there.
  if (mode == 0 && shortened && p == start) GEN_ASSERT(false, "MB_CUR_MAX=%d too small", max);
  if (position != nullptr) *position = static_cast<int32_t>(p - text);
  if (count != nullptr) *count = chars;
  if (length != nullptr) *length = last;
  return p;
}

// These pass 0 for stop_at_invalid, so invalid bytes count as one-byte characters.
#define GEN_MB_WRAPPERS(name, mode)                                          \
  const char* gen_mb_##name##_ptr(const char* text, int32_t limit) {         \
    return gen_mb_boundary(text, limit, mode, 0, nullptr, nullptr, nullptr); \
  }                                                                          \
  int32_t gen_mb_##name##_pos(const char* text, int32_t limit) {             \
    int32_t v = kNullAnswer;                                                 \
    gen_mb_boundary(text, limit, mode, 0, &v, nullptr, nullptr);             \
    return v;                                                                \
  }                                                                          \
  int32_t gen_mb_##name##_count(const char* text, int32_t limit) {           \
    int32_t v = kNullAnswer;                                                 \
    gen_mb_boundary(text, limit, mode, 0, nullptr, &v, nullptr);             \
    return v;                                                                \
  }                                                                          \
  int32_t gen_mb_##name##_len(const char* text, int32_t limit) {             \
    int32_t v = kNullAnswer;                                                 \
    gen_mb_boundary(text, limit, mode, 0, nullptr, nullptr, &v);             \
    return v;                                                                \
  }

GEN_MB_WRAPPERS(fit, 0)
GEN_MB_WRAPPERS(prefix, 1)
GEN_MB_WRAPPERS(at, 2)

#undef GEN_MB_WRAPPERS

char* gen_mbs_reverse(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  std::mbstate_t st{};
  const char* src = text;
  size_t n = std::mbsrtowcs(nullptr, &src, 0, &st);
  if (n == static_cast<size_t>(-1)) return nullptr;
  std::vector<wchar_t> wide(n + 1);
  st = {};
  src = text;
  std::mbsrtowcs(wide.data(), &src, n + 1, &st);
  // Swapping wide characters keeps multibyte sequences intact. wide[n] isn't touched, so the
  // terminator stays last; for n = 3 just 0 and 2 swap.
  for (size_t i = 0, j = n; i + 1 < j; ++i, --j) std::swap(wide[i], wide[j - 1]);
  const wchar_t* wsrc = wide.data();
  st = {};
  size_t bytes = std::wcsrtombs(nullptr, &wsrc, 0, &st);
  if (bytes == static_cast<size_t>(-1)) return nullptr;
  char* out = static_cast<char*>(gen_alloc_hook(bytes + 1, 1));
  wsrc = wide.data();
  st = {};
  std::wcsrtombs(out, &wsrc, bytes + 1, &st);
  return out;
}

char16_t* gen_put_wchar16(char16_t* pos, char16_t c) {
  // Null passes through, so calls can be chained on the returned position.
  if (pos == nullptr) return nullptr;
  *pos = c;
  return pos + 1;
}
