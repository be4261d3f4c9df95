// File stamps: building, escaping, parsing and comparing.
#include "symtab/container/st_xof.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_util.h"

namespace {

// Builds file stamps as text and takes them apart again. Encoders size a buffer for the worst
// case, escape names through ST_EncodeXofName and write times as eight hexadecimal digits; parsers
// find the doubled separators, mostly through split, and hand out decoded copies of the names. The
// comparisons sit on top of the parsers, apart from one purely textual route. No state is shared
// between calls. Strings returned through results or char** outputs are allocated, and the caller
// releases them with gen_free_hook.
constexpr int32_t kHeadLength = 6;  // "..bof." / "..eof."

bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first doubled separator at or after p, or null.
const char* find_double(const char* p, char sep) {
  // Of three separators in a row the first two count as the pair. In "a...2Eb" the name "a" ends
  // at once and the next part starts with the escape ".2E".
  for (; *p != '\0'; ++p)
    if (p[0] == sep && p[1] == sep) return p;
  return nullptr;
}

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Where the parts of a stamp lie. Valid when the delimiters after the first
// and the second name exist; the time and extra parts may be missing.
struct Parts {
  char sep;
  const char* first;
  const char* first_end;
  const char* second;
  const char* second_end;
  const char* time;   // after the delimiter that ends the second name
  const char* extra;  // null when no delimiter follows the time stamp
};

bool split(const char* stamp, Parts* parts) {
  // strnlen looks at no more than six bytes, so a short text is refused before the code steps past
  // its head.
  if (stamp == nullptr || strnlen(stamp, kHeadLength) < static_cast<size_t>(kHeadLength))
    return false;
  // The separator comes from the stamp itself, so parsers need not be told which one the encoder
  // used.
  parts->sep = stamp[0];
  parts->first = stamp + kHeadLength;
  parts->first_end = find_double(parts->first, parts->sep);
  if (parts->first_end == nullptr) return false;
  parts->second = parts->first_end + 2;
  parts->second_end = find_double(parts->second, parts->sep);
  if (parts->second_end == nullptr) return false;
  parts->time = parts->second_end + 2;
  const char* p = parts->time;
  while (is_hex(static_cast<unsigned char>(*p))) ++p;
  // The extra part counts only if a doubled separator follows the hexadecimal run directly. A
  // stamp that ends after its time, or has another character there, still splits, with extra null.
  parts->extra = p[0] == parts->sep && p[0] != '\0' && p[1] == parts->sep ? p + 2 : nullptr;
  return true;
}

// Writes eight digits and a terminator, so out needs 9 bytes; 26 becomes "0000001a". The result
// points at the terminator, where the caller can go on writing.
char* format_hex(char* out, uint32_t value) {
  gen_snprintf(out, 9, "%08x", value);
  return out + 8;
}

}  // namespace

// The output must hold 3 * strlen(name) + 1 bytes, since each byte outside letters, digits and '_'
// grows to three: with '.', "a.c" becomes "a.2Ec". Two digits follow each separator written, which
// is what keeps a doubled one out of the name.
void ST_EncodeXofName(char* output, const char* name, char separator) {
  static const char kDigits[] = "0123456789ABCDEF";
  char* o = output;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (is_name_char(*p)) {
      *o++ = static_cast<char>(*p);
    } else {
      *o++ = separator;
      *o++ = kDigits[*p >> 4];
      *o++ = kDigits[*p & 15];
    }
  }
  *o = '\0';
}

// A null end means decoding up to the terminator, and an end before start gives an empty string.
// The work is done in place on a copy, which is possible because decoding never lengthens the
// text.
char* ST_DecodeXofName(const char* start, const char* end, char separator) {
  if (start == nullptr) return nullptr;
  int64_t n = end != nullptr ? end - start : static_cast<int64_t>(std::strlen(start));
  char* out = gen_strndup(start, n < 0 ? 0 : n);
  auto value = [](char c) -> int32_t {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  char* w = out;
  for (const char* r = out; *r != '\0';) {
    // An escape needs two more characters. A separator closer to the end than that is copied as it
    // stands, so r cannot jump over the terminator. ".2E" gives 16 * 2 + 14 = 46, a '.'.
    if (*r == separator && r[1] != '\0' && r[2] != '\0') {
      *w++ = static_cast<char>(16 * value(r[1]) + value(r[2]));
      r += 3;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return out;
}

char* ST_EncodeXof(bool begin, const char* first, const char* second, STTime time, STTime extra,
                   char separator) {
  if (first == nullptr || second == nullptr) return nullptr;
  // This only warns; the stamp is still built with that time.
  if (time == 1) ST_Warning("ST_EncodeXof: invalid time stamp");
  // Names may triple in length. The fixed parts take 6 + 2 + 2 + 8 + 2 + 8 characters and a
  // terminator, 29 in all, which the constant covers.
  uint64_t room = 3 * (std::strlen(first) + std::strlen(second)) + 38;
  char* text = static_cast<char*>(gen_alloc_hook(room, 1));
  char* o = text;
  *o++ = separator;
  *o++ = separator;
  *o++ = begin ? 'b' : 'e';
  *o++ = 'o';
  *o++ = 'f';
  *o++ = separator;
  ST_EncodeXofName(o, first, separator);
  o += std::strlen(o);
  *o++ = separator;
  *o++ = separator;
  ST_EncodeXofName(o, second, separator);
  o += std::strlen(o);
  *o++ = separator;
  *o++ = separator;
  // The returned position is that of the terminator, which the next delimiter overwrites.
  o = format_hex(o, static_cast<uint32_t>(time));
  *o++ = separator;
  *o++ = separator;
  format_hex(o, static_cast<uint32_t>(extra));
  return text;
}

// Reading stops at the first character that is not a hexadecimal digit; null or no digits gives
// zero. With more than eight digits the unsigned value wraps, so the last eight count.
STTime ST_ParseXofHex(const char* text) {
  uint32_t v = 0;
  for (const char* p = text; p != nullptr && is_hex(static_cast<unsigned char>(*p)); ++p) {
    char c = *p;
    // After is_hex, a character up to '9' is a decimal digit; setting bit 0x20 turns 'C' into 'c',
    // giving 12.
    uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * 16 + d;
  }
  return ST_TimeFromLong(static_cast<int32_t>(v));
}

// Each output may be null if not wanted. All are cleared before parsing, so after a failure the
// caller can read or free them without having seen them set. A missing extra part is no failure
// and leaves 0.
int32_t ST_ParseXof(const char* stamp, char** first, char** second, STTime* time, STTime* extra) {
  if (first != nullptr) *first = nullptr;
  if (second != nullptr) *second = nullptr;
  if (time != nullptr) *time = 0;
  if (extra != nullptr) *extra = 0;
  Parts p;
  if (!split(stamp, &p)) return 1;
  if (first != nullptr) *first = ST_DecodeXofName(p.first, p.first_end, p.sep);
  if (second != nullptr) *second = ST_DecodeXofName(p.second, p.second_end, p.sep);
  if (time != nullptr) *time = ST_ParseXofHex(p.time);
  if (extra != nullptr && p.extra != nullptr) *extra = ST_ParseXofHex(p.extra);
  return 0;
}

int32_t ST_CompareXof(const char* a, const char* b, const char* display_name, bool exact,
                      bool parse, bool quiet) {
  if (a == nullptr || b == nullptr) return -1;
  // Asking for a warning also forces parsing, because the warning needs the two times. The extra
  // value takes no part on this route.
  if (parse || !quiet) {
    // Dummy stamps have no parts to parse, so their whole texts are compared.
    if (starts_with(a, "dummy") || starts_with(b, "dummy"))
      return ST_StrCmp(a, b) == 0 ? ST_XOF_SAME : ST_XOF_DIFFERENT;
    char *a1, *a2, *b1, *b2;
    STTime ta, tb;
    // Both stamps are parsed before either result is tested, so all four names are set when they
    // are freed below.
    int32_t ra = ST_ParseXof(a, &a1, &a2, &ta, nullptr);
    int32_t rb = ST_ParseXof(b, &b1, &b2, &tb, nullptr);
    int32_t result;
    if (ra != 0 || rb != 0 || ST_StrCmp(a1, b1) != 0 || ST_StrCmp(a2, b2) != 0) {
      result = ST_XOF_DIFFERENT;
    } else if (ta == tb) {
      result = ST_XOF_SAME;
    } else {
      result = ta > tb ? ST_XOF_YOUNGER : ST_XOF_OLDER;
      if (!quiet)
        ST_Warning("timestamp for \"%s\" is too %s", display_name != nullptr ? display_name : a1,
                   ta > tb ? "young" : "old");
    }
    gen_free_hook(a1);
    gen_free_hook(a2);
    gen_free_hook(b1);
    gen_free_hook(b2);
    return result;
  }
  if (exact || a[0] == 'd' || b[0] == 'd')
    return ST_StrCmp(a, b) == 0 ? ST_XOF_SAME : ST_XOF_DIFFERENT;
  // Textual comparison: texts that differ only in a final run of hexadecimal
  // digits (a trailing time stamp) compare equal.
  while (*a != '\0' && *a == *b) ++a, ++b;
  // Stopping on equal characters means both texts ended together. Otherwise the rest of each must
  // be hexadecimal to its end: tails "5f" and "60" match, while "a..1" and "b..1" do not, as '.'
  // stops the skipping.
  if (*a == *b) return ST_XOF_SAME;
  while (is_hex(static_cast<unsigned char>(*a))) ++a;
  while (is_hex(static_cast<unsigned char>(*b))) ++b;
  return *a == '\0' && *b == '\0' ? ST_XOF_SAME : ST_XOF_DIFFERENT;
}

// Returns 0 when the stamp's first name equals the path, 1 when it differs or the stamp is a dummy
// or does not parse, and -1 on null. The path is decoded with the stamp's own separator, so it may
// carry escapes.
int32_t ST_CompareXofWithPath(const char* stamp, const char* path) {
  if (stamp == nullptr || path == nullptr) return -1;
  if (starts_with(stamp, "dummy")) return 1;
  char* first = nullptr;
  if (ST_ParseXof(stamp, &first, nullptr, nullptr, nullptr) != 0) return 1;
  char* decoded = ST_DecodeXofName(path, nullptr, stamp[0]);
  int32_t r = ST_StrCmp(first, decoded) == 0 ? 0 : 1;
  gen_free_hook(first);
  gen_free_hook(decoded);
  return r;
}

// --- builders and parsers of the writing side ---

void ST_FormatXofHex(char* output, uint32_t value) { format_hex(output, value); }

char* ST_EncodeXofWithPrefix(const char* name, const char* prefix, char separator) {
  return ST_EncodeXofWithTwoPrefixes(name, nullptr, prefix, separator);
}

// Prefix and middle are copied unescaped; only the name is encoded. With '.', name "a.c" and
// prefix "p" give "p..a.2Ec.", ending in a single separator.
char* ST_EncodeXofWithTwoPrefixes(const char* name, const char* middle, const char* prefix,
                                  char separator) {
  if (name == nullptr) return nullptr;
  if (prefix == nullptr) prefix = "";
  // The last 4 bytes are the delimiter after the prefix, the closing separator and the terminator.
  uint64_t room = std::strlen(prefix) + (middle != nullptr ? std::strlen(middle) + 2 : 0) +
                  3 * std::strlen(name) + 4;
  char* text = static_cast<char*>(gen_alloc_hook(room, 1));
  char* o = text;
  const char sep2[3] = {separator, separator, '\0'};
  std::strcpy(o, prefix);
  std::strcat(o, sep2);
  if (middle != nullptr) {
    std::strcat(o, middle);
    std::strcat(o, sep2);
  }
  o += std::strlen(o);
  ST_EncodeXofName(o, name, separator);
  o += std::strlen(o);
  *o++ = separator;
  *o = '\0';
  return text;
}

char* ST_EncodeDotStamp(const char* name, STTime time) {
  if (name == nullptr) return nullptr;
  // The 11 extra bytes are two dots, eight digits and the terminator.
  char* text = static_cast<char*>(gen_alloc_hook(3 * std::strlen(name) + 11, 1));
  ST_EncodeXofName(text, name, '.');
  char* o = text + std::strlen(text);
  *o++ = '.';
  *o++ = '.';
  format_hex(o, static_cast<uint32_t>(time));
  return text;
}

int32_t ST_ParseDotStamp(const char* stamp, char** name, STTime* time) {
  if (name != nullptr) *name = nullptr;
  if (time != nullptr) *time = 0;
  // Encoded names hold no doubled dot, so the first one found ends the name.
  const char* d = stamp != nullptr ? find_double(stamp, '.') : nullptr;
  if (d == nullptr) return 1;
  if (name != nullptr) *name = ST_DecodeXofName(stamp, d, '.');
  if (time != nullptr) *time = ST_ParseXofHex(d + 2);
  return 0;
}

int32_t ST_ParseXofRawName(const char* stamp, char** name, STTime* extra) {
  if (name != nullptr) *name = nullptr;
  if (extra != nullptr) *extra = 0;
  Parts p;
  if (!split(stamp, &p)) return 1;
  // The name is copied with its escapes left in, unlike in ST_ParseXof.
  if (name != nullptr) *name = gen_strndup(p.first, p.first_end - p.first);
  if (extra != nullptr && p.extra != nullptr) *extra = ST_ParseXofHex(p.extra);
  return 0;
}

// Accepts a stamp that ends after its second name, which split would refuse for lack of a second
// delimiter.
int32_t ST_ParseXofPair(const char* stamp, char** first, char** second) {
  if (first != nullptr) *first = nullptr;
  if (second != nullptr) *second = nullptr;
  if (stamp == nullptr || strnlen(stamp, kHeadLength) < static_cast<size_t>(kHeadLength)) return 1;
  char sep = stamp[0];
  const char* a = stamp + kHeadLength;
  const char* a_end = find_double(a, sep);
  if (a_end == nullptr) return 1;
  const char* b = a_end + 2;
  const char* b_end = find_double(b, sep);  // a two-name stamp has none
  if (first != nullptr) *first = ST_DecodeXofName(a, a_end, sep);
  // With b_end null the decoder runs to the end of the text.
  if (second != nullptr) *second = ST_DecodeXofName(b, b_end, sep);
  return 0;
}

bool ST_IsBofEofStamp(const char* text) {
  return text != nullptr && (starts_with(text, "..bof.") || starts_with(text, "..eof."));
}

// Edits the text in place without changing its length. Both refusals come before any write, so a
// failing call leaves the stamp as it was.
int32_t ST_ZeroXofTimes(char* stamp, bool zero_time, bool zero_extra) {
  Parts p;
  if (!ST_IsBofEofStamp(stamp) || !split(stamp, &p)) return 1;
  if (zero_extra && p.extra == nullptr) return 1;
  if (zero_time)
    for (char* c = stamp + (p.time - stamp); is_hex(static_cast<unsigned char>(*c)); ++c) *c = '0';
  // Everything up to the terminator is overwritten here, while the time loop stops at the first
  // character that is no hexadecimal digit.
  if (zero_extra)
    for (char* c = stamp + (p.extra - stamp); *c != '\0'; ++c) *c = '0';
  return 0;
}

bool ST_XofPrefixMatches(const char* text, const char* other) {
  // Six characters cover the head, so a bof stamp never matches an eof stamp.
  return ST_IsBofEofStamp(text) && other != nullptr && std::strncmp(text, other, 6) == 0;
}

// Returns the length of text on a match and 0 otherwise. The names must agree in their encoded
// form, while the time stamp itself is left out of the comparison.
int32_t ST_XofMatchLength(const char* text, const char* other) {
  Parts p;
  if (!ST_XofPrefixMatches(text, other) || !split(text, &p)) return 0;
  size_t head = static_cast<size_t>(p.second_end - text);
  if (std::strncmp(text, other, head) != 0) return 0;
  size_t time_at = static_cast<size_t>(p.time - text);
  // Both texts must reach past the time stamp before the 8 characters after
  // it are compared.
  if (strnlen(text, time_at + 8) < time_at + 8 || strnlen(other, time_at + 8) < time_at + 8)
    return 0;
  if (std::strncmp(text + time_at + 8, other + time_at + 8, 8) != 0) return 0;
  return ST_StrLen(text);
}
