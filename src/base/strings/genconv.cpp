// Number and text conversions.
#include "base/strings/genconv.h"

#include <cerrno>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"

namespace {

// Converts between text and numbers, computes CRCs, encodes and decodes hexadecimal, adds and
// removes quotes and escapes, swaps byte order and copies stream bytes. The integer readers share
// one scanner for blanks, sign and base, then gather digits with their own overflow rules and
// report trouble through errno and the end pointer. The quoting functions are thin wrappers around
// gen_quote_string and gen_unquote_ex, the latter decoding through gen_parse_escape. Functions
// that return text or decoded bytes allocate the result, which the caller then owns.
int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than the highest base, 36, so the digit loops stop here, the terminating null included.
  return 99;
}

// What the readers share: blanks, sign, base and prefix. Returns false for a
// bad base.
struct Scan {
  const char* start;
  const char* p;
  bool negative = false;
  int32_t base;
};

// Moves s.p to the first digit and replaces base 0 by a real one: "0x1F" gives 16, "017" gives 8
// and "17" gives 10. For octal the leading 0 is not skipped, so a plain "0" still counts as having
// a digit.
bool scan_prefix(Scan& s, bool (*is_blank)(unsigned char)) {
  while (is_blank(static_cast<unsigned char>(*s.p))) ++s.p;
  if (*s.p == '-' || *s.p == '+') s.negative = *s.p++ == '-';
  // Checked before any digit is read; base 1 or 37 makes the readers set EINVAL and return 0.
  if (s.base != 0 && (s.base < 2 || s.base > 36)) return false;
  bool hex_prefix = s.p[0] == '0' && (s.p[1] == 'x' || s.p[1] == 'X');
  if (s.base == 0) s.base = hex_prefix ? 16 : (s.p[0] == '0' ? 8 : 10);
  if (s.base == 16 && hex_prefix) s.p += 2;
  return true;
}

// Differs from blank_c_locale only in also skipping character 8, the backspace; the 64-bit readers
// use this one.
bool blank_8_to_13(unsigned char c) { return c == ' ' || (c >= 8 && c <= 13); }
bool blank_c_locale(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

void set_end(char** end, const char* at) {
  if (end != nullptr) *end = const_cast<char*>(at);
}

}  // namespace

// --- integers from text ---

uint32_t gen_strtoul(const char* text, char** end, int32_t base) {
  if (text == nullptr) {
    set_end(end, nullptr);
    return 0;
  }
  Scan s{text, text, false, base};
  if (!scan_prefix(s, blank_c_locale)) {
    errno = EINVAL;
    set_end(end, text);
    return 0;
  }
  uint64_t value = 0;
  bool overflow = false, any = false;
  for (int d; (d = digit_value(static_cast<unsigned char>(*s.p))) < s.base; ++s.p) {
    any = true;
    value = value * static_cast<uint64_t>(s.base) + static_cast<uint64_t>(d);
    if (value > UINT32_MAX) {
      overflow = true;
      // Holding the value at the 32-bit maximum means the next step is at most 4294967295 * 36 +
      // 35, far below the 64-bit limit. The loop goes on so that end lands behind the whole
      // number.
      value = UINT32_MAX;  // keeps the product in range while digits go on
    }
  }
  if (!any) {
    // Without digits end returns to the very start, before blanks and sign, which lets a caller
    // tell "no number" from a real 0.
    set_end(end, text);
    return 0;
  }
  set_end(end, s.p);
  if (overflow) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  uint32_t v = static_cast<uint32_t>(value);
  // A minus sign wraps modulo 2^32, so "-1" gives 4294967295, which gen_strtoul_int turns back
  // into -1.
  return s.negative ? 0u - v : v;
}

// Values above 2147483647 come out negative, and overflow comes out as -1 for either sign;
// gen_parse_version relies on this when it rejects numbers that are not positive.
int32_t gen_strtoul_int(const char* text, char** end, int32_t base) {
  return static_cast<int32_t>(gen_strtoul(text, end, base));
}

int64_t gen_strtoll(const char* text, char** end, int32_t base) {
  // Unlike gen_strtoul, the 64-bit readers treat null text as an error instead of reading it as 0.
  if (text == nullptr) ERROR_EXIT(1, "gen_strtoll(): str is NULL");
  Scan s{text, text, false, base};
  if (!scan_prefix(s, blank_8_to_13)) {
    errno = EINVAL;
    set_end(end, text);
    return 0;
  }
  const uint64_t b = static_cast<uint64_t>(s.base);
  const uint64_t cutoff = UINT64_MAX / b;
  uint64_t value = 0;
  bool overflow = false, any = false;
  for (int d; (d = digit_value(static_cast<unsigned char>(*s.p))) < s.base; ++s.p) {
    any = true;
    if (overflow) continue;
    // A coarse test is enough here: below the cutoff the next step cannot wrap, and from the
    // cutoff on one more digit always gives a value beyond the signed range.
    if (value >= cutoff) {
      overflow = true;
      continue;
    }
    value = value * b + static_cast<uint64_t>(d);
  }
  if (!any) {
    set_end(end, text);
    return 0;
  }
  set_end(end, s.p);
  // The negative side reaches one further: "-9223372036854775808" is accepted, while the same
  // digits without the sign give ERANGE and INT64_MAX.
  const uint64_t limit = s.negative ? uint64_t{1} << 63 : INT64_MAX;
  if (overflow || value > limit) {
    errno = ERANGE;
    return s.negative ? INT64_MIN : INT64_MAX;
  }
  return s.negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

uint64_t gen_strtoull(const char* text, char** end, int32_t base) {
  if (text == nullptr) ERROR_EXIT(1, "gen_strtoull(): str is NULL");
  Scan s{text, text, false, base};
  if (!scan_prefix(s, blank_8_to_13)) {
    errno = EINVAL;
    set_end(end, text);
    return 0;
  }
  const uint64_t b = static_cast<uint64_t>(s.base);
  uint64_t value = 0;
  bool overflow = false, any = false;
  for (int d; (d = digit_value(static_cast<unsigned char>(*s.p))) < s.base; ++s.p) {
    any = true;
    if (overflow) continue;
    uint64_t du = static_cast<uint64_t>(d);
    // This test must be exact because the full unsigned range is valid. In base 10, after
    // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 overflows.
    if (value > (UINT64_MAX - du) / b)
      overflow = true;
    else
      value = value * b + du;
  }
  if (!any) {
    set_end(end, text);
    return 0;
  }
  set_end(end, s.p);
  if (overflow) {
    errno = ERANGE;
    return UINT64_MAX;
  }
  return s.negative ? 0 - value : value;
}

int64_t gen_abs64(int64_t v) {
  // The most negative value has no positive counterpart and stays itself.
  return v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v;
}

// --- CRCs ---

void gen_crc32_msb_update(const void* bytes, int64_t count, uint32_t* state, uint32_t polynomial) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t s = *state;
  for (int64_t i = 0; i < count; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      uint32_t data = (p[i] >> bit) & 1u;
      // Data bits enter from the highest down and are compared with the top bit of the state; the
      // polynomial is applied when they differ. Nothing is inverted, so a buffer may be fed in
      // pieces through the same state.
      s = ((s >> 31) != data) ? (s << 1) ^ polynomial : s << 1;
    }
  *state = s;
}

void gen_crc32_msb(const void* bytes, int64_t count, uint32_t* state) {
  gen_crc32_msb_update(bytes, count, state, 0x10211021);
}

uint32_t gen_crc32_update(const void* bytes, int64_t count, uint32_t state, uint32_t polynomial) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (int64_t i = 0; i < count; ++i) {
    // The mirrored form: the byte goes into the low end and the state shifts right, so the
    // polynomial must be given bit-reversed.
    state ^= p[i];
    for (int k = 0; k < 8; ++k) state = (state & 1) ? (state >> 1) ^ polynomial : state >> 1;
  }
  return state;
}

uint32_t gen_crc32(const void* bytes, int64_t count) {
  // The usual CRC-32, starting from all ones and inverted at the end; the text "123456789" gives
  // 0xCBF43926.
  return ~gen_crc32_update(bytes, count, 0xFFFFFFFF, 0xEDB88320);
}

// Neither starts nor finishes the sum: begin with 0xFFFFFFFF, pass each result to the next call
// and invert the last one to match gen_crc32.
uint32_t gen_crc32_continue(const void* bytes, int64_t count, uint32_t state) {
  return gen_crc32_update(bytes, count, state, 0xEDB88320);
}

// --- hexadecimal ---

char* gen_hex_encode(const void* bytes, int32_t count) {
  static const char kHex[] = "0123456789abcdef";
  if (count < 0) count = 0;
  if (bytes == nullptr && count > 0) return nullptr;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  char* out = static_cast<char*>(gen_alloc_hook(2 * static_cast<uint64_t>(count) + 1, 1));
  for (int32_t i = 0; i < count; ++i) {
    // The low half of each byte comes first, so 0x1F is written as "f1". gen_hex_decode expects
    // this order, and the two must change together.
    out[2 * i] = kHex[p[i] & 15];
    out[2 * i + 1] = kHex[p[i] >> 4];
  }
  return out;
}

int gen_hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t* gen_hex_decode(const char* text, int32_t* count) {
  int32_t len = gen_strlen(text);
  // Set before the digits are checked, so count is filled in even when a bad digit makes the
  // result null; test the pointer, not the count.
  if (count != nullptr) *count = len / 2;
  if (text == nullptr) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(gen_alloc_hook(static_cast<uint64_t>(len), 1));
  // Takes whole pairs only; a last single character is ignored, so "f12" gives the one byte 0x1F.
  for (int32_t i = 0; i + 1 < len; i += 2) {
    int lo = gen_hex_value(static_cast<unsigned char>(text[i]));
    int hi = gen_hex_value(static_cast<unsigned char>(text[i + 1]));
    if (lo < 0 || hi < 0) {
      gen_free_hook(out);
      return nullptr;
    }
    out[i / 2] = static_cast<uint8_t>(lo | (hi << 4));
  }
  return out;
}

// --- escapes and quotes ---

int gen_parse_escape(const char** cursor) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  // Reads one byte or one escape and moves the cursor past it; a byte that is not a backslash is
  // returned unchanged.
  if (*p != '\\') {
    *cursor += 1;
    return *p;
  }
  ++p;
  int value;
  switch (*p) {
    case '\0':
      *cursor = reinterpret_cast<const char*>(p);
      // A backslash at the very end leaves the cursor on the terminating null, so the loop in
      // gen_unquote_ex stops instead of running past the text.
      return 0;
    case 'a':
      value = 7;
      ++p;
      break;
    case 'b':
      value = 8;
      ++p;
      break;
    case 'f':
      value = 12;
      ++p;
      break;
    case 'n':
      value = 10;
      ++p;
      break;
    case 'r':
      value = 13;
      ++p;
      break;
    case 't':
      value = 9;
      ++p;
      break;
    case 'v':
      value = 11;
      ++p;
      break;
    case 'x': {
      ++p;
      value = 0;
      // Takes at most two digits: "\x414" is read as the byte 0x41, and the last 4 remains as
      // ordinary text.
      for (int k = 0; k < 2 && gen_hex_value(*p) >= 0; ++k, ++p)
        value = value * 16 + gen_hex_value(*p);
      break;
    }
    default:
      if (*p >= '0' && *p <= '7') {
        value = 0;
        for (int k = 0; k < 3 && *p >= '0' && *p <= '7'; ++k, ++p) value = value * 8 + (*p - '0');
        // Three octal digits can exceed a byte: "\777" is 511 and is cut to 255.
        value &= 0xFF;
      } else {
        value = *p++;  // quotes, '?', backslash and any other byte stand for themselves
      }
      break;
  }
  *cursor = reinterpret_cast<const char*>(p);
  return value;
}

namespace {

// The escape letter for a byte, or 0 when it is copied as it is.
char escape_letter(unsigned char c, int escape_controls) {
  // Both kinds of quote and the backslash are escaped whichever quote surrounds the text, and even
  // when escape_controls is off.
  if (c == '"' || c == '\'' || c == '\\') return static_cast<char>(c);
  if (!escape_controls) return 0;
  switch (c) {
    case 1:
      return '1';
    case 2:
      return '2';
    case 3:
      return '3';
    case 7:
      return 'a';
    case 8:
      return 'b';
    case 9:
      return 't';
    case 10:
      return 'n';
    case 11:
      return 'v';
    case 12:
      return 'f';
    case 13:
      return 'r';
    default:
      return 0;
  }
}

}  // namespace

char* gen_quote_string(const char* text, char quote, int escape_controls) {
  if (text == nullptr) return nullptr;
  size_t len = std::strlen(text);
  size_t escapes = 0;
  for (const char* p = text; *p != '\0';) {
    // Multi-byte characters are stepped over whole, so a later byte that happens to equal a quote
    // or backslash is not escaped.
    int32_t n = gen_mbchar_length(p);
    if (n == 1 && escape_letter(static_cast<unsigned char>(*p), escape_controls) != 0) ++escapes;
    p += n;
  }
  // Room for two quotes and the terminating null. The text a"b in double quotes has length 3 and
  // one escape, so 7 bytes are reserved. The loop below must apply the same escape test as the
  // counting loop, or the size is wrong.
  char* out = static_cast<char*>(gen_alloc_hook(len + escapes + 3, 1));
  char* w = out;
  if (quote != '\0') *w++ = quote;
  for (const char* p = text; *p != '\0';) {
    int32_t n = gen_mbchar_length(p);
    char letter = n == 1 ? escape_letter(static_cast<unsigned char>(*p), escape_controls) : 0;
    if (letter != 0) {
      *w++ = '\\';
      *w++ = letter;
      ++p;
    } else {
      std::memcpy(w, p, static_cast<size_t>(n));
      w += n;
      p += n;
    }
  }
  if (quote != '\0') *w++ = quote;
  return out;
}

char* gen_quote_double(const char* text) { return gen_quote_string(text, '"', 0); }
char* gen_quote_single(const char* text) { return gen_quote_string(text, '\'', 0); }
char* gen_escape_string(const char* text) { return gen_quote_string(text, '\0', 1); }

char* gen_unquote_ex(const char* text, char quote, int decode) {
  if (text == nullptr) return nullptr;
  // The length of the input is enough, since removing quotes and decoding escapes never lengthens
  // the text.
  char* out = static_cast<char*>(gen_alloc_hook(std::strlen(text) + 1, 1));
  char* w = out;
  const char* p = text;
  while (*p != '\0') {
    // Drops the quote character wherever it stands bare, not only at the ends. When decoding, an
    // escaped quote survives because gen_parse_escape consumes it together with its backslash.
    if (quote != '\0' && *p == quote) {
      ++p;
    } else if (decode) {
      *w++ = static_cast<char>(gen_parse_escape(&p));
    } else {
      *w++ = *p++;
    }
  }
  return out;
}

char* gen_unquote(const char* text) {
  if (text == nullptr) return nullptr;
  // The first character decides which quote is removed, so "it's" in double quotes keeps its
  // apostrophe.
  if (*text == '\'' || *text == '"') return gen_unquote_ex(text, *text, 1);
  if (*text == '\0') return gen_strdup("");
  return gen_unquote_ex(text, '\0', 1);
}

char* gen_unquote_single(const char* text) { return gen_unquote_ex(text, '\'', 1); }
char* gen_unquote_double(const char* text) { return gen_unquote_ex(text, '"', 1); }
char* gen_unescape_string(const char* text) { return gen_unquote_ex(text, '\0', 1); }

int gen_needs_quotes(const char* text) {
  return text != nullptr && std::strpbrk(text, " \"") != nullptr;
}

char* gen_quote_if_needed(const char* text, int escape) {
  if (text == nullptr) return nullptr;
  if (!gen_needs_quotes(text)) return gen_strdup(text);
  if (escape) return gen_quote_double(text);
  return gen_strcat3("'", text, "'");
}

char* gen_strip_quotes(const char* text) {
  if (text == nullptr) return nullptr;
  if (*text == '\'') {
    size_t n = std::strlen(text + 1);
    // n counts from text + 1, so text[n] is the last character: for 'ab' n is 3 and drops to 2.
    // The n > 0 test keeps a lone quote from being taken for its own closing one. Backslashes in
    // single-quoted text stay as they are, unlike in double-quoted text.
    if (n > 0 && text[n] == '\'') --n;
    return gen_strndup(text + 1, static_cast<int64_t>(n));
  }
  if (*text == '"') return gen_unquote(text);
  return gen_strdup(text);
}

// --- byte order ---

int gen_store_u32(uint32_t value, void* out, int big_endian) {
  if (out == nullptr) return 0;
  unsigned char* p = static_cast<unsigned char*>(out);
  for (int i = 0; i < 4; ++i) {
    // Shifting the value makes the result independent of the host's own byte order: 0x01020304
    // stored big-endian is 01 02 03 04, otherwise 04 03 02 01.
    int shift = big_endian ? 8 * (3 - i) : 8 * i;
    p[i] = static_cast<unsigned char>(value >> shift);
  }
  return 1;
}

int gen_load_u32(const void* in, uint32_t* out, int big_endian) {
  if (in == nullptr || out == nullptr) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(in);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int shift = big_endian ? 8 * (3 - i) : 8 * i;
    // Widened to unsigned first, because shifting a byte of 0x80 or more by 24 would not fit a
    // signed int.
    v |= static_cast<uint32_t>(p[i]) << shift;
  }
  *out = v;
  return 1;
}

int gen_switch_endian(void* buf, uint64_t size, uint64_t unit) {
  // The zero test must come before the remainder, which would otherwise divide by zero.
  if (buf == nullptr || unit == 0 || size % unit != 0) {
    gen_error("[gen_switch_endian] null buf or unit_size does not divide buf_size evenly");
    return 0;
  }
  unsigned char* p = static_cast<unsigned char*>(buf);
  for (uint64_t at = 0; at < size; at += unit)
    for (uint64_t i = 0, j = unit - 1; i < j; ++i, --j) {
      // Reverses each unit in place: with unit 4, bytes 0 1 2 3 4 5 6 7 become 3 2 1 0 7 6 5 4.
      // The middle byte of an odd unit stays put.
      unsigned char t = p[at + i];
      p[at + i] = p[at + j];
      p[at + j] = t;
    }
  return 1;
}

uint16_t gen_bswap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

uint32_t gen_bswap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

uint64_t gen_bswap64(uint64_t v) {
  // Swaps each half and exchanges them, so the swapped low half becomes the high one.
  return (static_cast<uint64_t>(gen_bswap32(static_cast<uint32_t>(v))) << 32) |
         gen_bswap32(static_cast<uint32_t>(v >> 32));
}

// --- streams ---

int32_t gen_copy_stream_bytes(FILE* in, FILE* out, int64_t count) {
  char buf[1024];
  int64_t left = count;
  // A negative count copies until the input ends; otherwise exactly count bytes are wanted, so
  // 1500 is read as 1024 and then 476.
  while (count < 0 || left > 0) {
    size_t want = sizeof buf;
    if (count >= 0 && static_cast<uint64_t>(left) < want) want = static_cast<size_t>(left);
    size_t got = std::fread(buf, 1, want, in);
    // What was read is written before a short read is judged, so on -1 the output already holds
    // the bytes that did arrive; -2 means the write failed.
    if (got > 0 && std::fwrite(buf, 1, got, out) != got) return -2;
    if (got < want) {
      if (count < 0) break;
      return -1;
    }
    left -= static_cast<int64_t>(got);
  }
  // Archive members of odd size are followed by one filler byte.
  if (count > 0 && (count & 1) != 0) std::fgetc(in);
  return 0;
}
