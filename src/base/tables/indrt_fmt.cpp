// Buffer formatters: numbers, escaped characters, error names, CRC-32,
// base64 and the enumeration formats. None allocates; each returns the NUL
// it wrote so that calls chain.
#include <cstring>

#include "base/tables/indrt.h"
#include "base/tables/indrt_errno_table.h"

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Writes count copies of c.
char* fill(char* p, char c, int64_t count) {
  for (int64_t i = 0; i < count; ++i) *p++ = c;
  return p;
}

char* fmt_unsigned(char* buf, uint64_t value, int32_t width, char pad) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* p = buf;
  if (width > n) p = fill(p, pad, width - n);
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
  return p;
}

char* fmt_signed(char* buf, int64_t value, int32_t width) {
  char* p = buf;
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *p++ = '-';
    if (width > 0) --width;
    magnitude = 0 - magnitude;
  }
  return fmt_unsigned(p, magnitude, width, ' ');
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

char* INDRT_FmtUInt32(char* buf, uint32_t value, int32_t width, char pad) {
  return fmt_unsigned(buf, value, width, pad);
}

char* INDRT_FmtUInt64(char* buf, uint64_t value, int32_t width, char pad) {
  return fmt_unsigned(buf, value, width, pad);
}

char* INDRT_FmtInt32(char* buf, int32_t value, int32_t width) {
  return fmt_signed(buf, value, width);
}

char* INDRT_FmtInt64(char* buf, int64_t value, int32_t width) {
  return fmt_signed(buf, value, width);
}

char* INDRT_FmtHex(char* buf, uint64_t value, int32_t width) {
  width = clamp(width, -18, 18);
  int need = 0;
  for (uint64_t v = value; v != 0; v >>= 4) ++need;
  if (need < 2) need = 2;
  int digits = need;
  char* p = buf;
  if (width >= 0) {
    *p++ = '0';
    *p++ = 'x';
    if (width - 2 > digits) digits = width - 2;
  } else if (-width > digits) {
    digits = -width;
  }
  for (int i = digits - 1; i >= 0; --i) *p++ = i < 16 ? kHexDigits[(value >> (4 * i)) & 0xF] : '0';
  *p = '\0';
  return p;
}

char* INDRT_FmtOctal(char* buf, uint64_t value, int32_t width) {
  width = clamp(width, -23, 23);
  int n = 0;  // octal digits of value; none for 0
  for (uint64_t v = value; v != 0; v >>= 3) ++n;
  int total;
  if (width >= 0) {
    total = n + 1;  // the leading "0" (alone for the value 0)
    if (width > total) total = width;
  } else {
    total = n > 0 ? n : 1;
    if (-width > total) total = -width;
  }
  char* p = fill(buf, '0', total - n);
  for (int i = n - 1; i >= 0; --i) *p++ = static_cast<char>('0' + ((value >> (3 * i)) & 7));
  *p = '\0';
  return p;
}

char* INDRT_StrCopy(char* dst, const char* src, int32_t limit) {
  char* p = dst;
  if (src != nullptr) {
    int64_t max = limit == 0 ? INT64_MAX : static_cast<int64_t>(limit) - 1;
    for (int64_t i = 0; i < max && src[i] != '\0'; ++i) *p++ = src[i];
  }
  *p = '\0';
  return p;
}

char* INDRT_FmtIPv4(char* buf, uint32_t address) {
  char* p = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = fmt_unsigned(p, (address >> shift) & 0xFF, 0, ' ');
    if (shift > 0) *p++ = '.';
  }
  *p = '\0';
  return p;
}

char* INDRT_FmtEscapedChar(char* buf, uint16_t c, char quote) {
  char* p = buf;
  bool isQuote = quote != '\0' && c == static_cast<unsigned char>(quote);
  if (c == '\\' || isQuote) {
    *p++ = '\\';
    *p++ = static_cast<char>(c);
  } else if (c >= 32 && c <= 126) {
    *p++ = static_cast<char>(c);
  } else {
    char letter = 0;
    switch (c) {
      case 8:
        letter = 'b';
        break;
      case 9:
        letter = 't';
        break;
      case 10:
        letter = 'n';
        break;
      case 12:
        letter = 'f';
        break;
      case 13:
        letter = 'r';
        break;
      default:
        break;
    }
    *p++ = '\\';
    if (letter != 0) {
      *p++ = letter;
    } else {
      *p++ = 'u';
      for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHexDigits[(c >> shift) & 0xF];
    }
  }
  *p = '\0';
  return p;
}

void INDRT_EmitQuoted(INDRT_EmitFunc emit, const char* text, char quote) {
  if (emit == nullptr) return;
  char piece[40];  // at most 24 characters, one escape of 6 and the NUL
  char* p = piece;
  if (quote != '\0') *p++ = quote;
  if (text != nullptr) {
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s != 0; ++s) {
      p = INDRT_FmtEscapedChar(p, *s, quote);
      if (p - piece > 24) {
        emit(piece);
        p = piece;
      }
    }
  }
  if (quote != '\0') *p++ = quote;
  *p = '\0';
  if (p != piece) emit(piece);
}

namespace {
// INDRT_QuoteString's output, shared with its emit callback.
char* g_quotePos = nullptr;
char* g_quoteLast = nullptr;  // where the NUL goes when the buffer is full
bool g_quoteOverflow = false;

void quote_into_buffer(const char* piece) {
  while (*piece != '\0') {
    if (g_quotePos >= g_quoteLast) {
      g_quoteOverflow = true;
      return;
    }
    *g_quotePos++ = *piece++;
  }
}
}  // namespace

char* INDRT_QuoteString(char* buf, int32_t size, const char* text) {
  if (buf == nullptr || size <= 0) return nullptr;
  g_quotePos = buf;
  g_quoteLast = buf + size - 1;
  g_quoteOverflow = false;
  INDRT_EmitQuoted(quote_into_buffer, text, '"');
  *g_quotePos = '\0';
  return g_quoteOverflow ? nullptr : g_quotePos;
}

char* INDRT_ErrnoName(char* buf, int32_t size, int32_t number) {
  if (buf == nullptr || size <= 0) return buf;
  const char* name = nullptr;
  const char* message = "";
  if (number >= 0 && number < indrt_errno_count) {
    name = indrt_errno_table[number].name;
    if (indrt_errno_table[number].message != nullptr) message = indrt_errno_table[number].message;
  }
  char* p = buf;
  if (name != nullptr) {
    int64_t n = static_cast<int64_t>(std::strlen(name));
    int64_t m = static_cast<int64_t>(std::strlen(message));
    if (size >= n + m + 4) {
      p = INDRT_StrCopy(p, name, 0);
      p = INDRT_StrCopy(p, " (", 0);
      p = INDRT_StrCopy(p, message, 0);
      return INDRT_StrCopy(p, ")", 0);
    }
    if (n < size) return INDRT_StrCopy(p, name, 0);
  }
  static const char kUnknown[] = "Unknown errno";
  if (static_cast<int32_t>(sizeof kUnknown) - 1 < size) {
    p = INDRT_StrCopy(p, kUnknown, 0);
    // " (", at most 11 characters of number and ")" after 13: fits above 37.
    if (size > 37) {
      p = INDRT_StrCopy(p, " (", 0);
      p = INDRT_FmtInt32(p, number, 0);
      p = INDRT_StrCopy(p, ")", 0);
    }
  }
  *p = '\0';
  return p;
}

namespace {
struct Crc32Table {
  uint32_t entry[256];
  constexpr Crc32Table() : entry() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entry[i] = c;
    }
  }
};
constexpr Crc32Table kCrc32;
}  // namespace

uint32_t INDRT_Crc32(const void* data, uint64_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < length; ++i) crc = kCrc32.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

char* INDRT_Base64Encode(char* buf, const void* data, uint64_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const uint8_t* s = static_cast<const uint8_t*>(data);
  char* p = buf;
  uint64_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v =
        (static_cast<uint32_t>(s[i]) << 16) | (static_cast<uint32_t>(s[i + 1]) << 8) | s[i + 2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  uint64_t rest = length - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(s[i]) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(s[i + 1]) << 8;
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
  *p = '\0';
  return p;
}

namespace {
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}
}  // namespace

uint8_t* INDRT_Base64Decode(uint8_t* buf, const char* text) {
  if (buf == nullptr || text == nullptr) return nullptr;
  uint8_t* out = buf;
  const char* s = text;
  for (;;) {
    uint32_t v = 0;
    int n = 0;
    for (; n < 4; ++n) {
      int d = base64_value(s[n]);
      if (d < 0) break;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    if (n == 4) {
      *out++ = static_cast<uint8_t>(v >> 16);
      *out++ = static_cast<uint8_t>(v >> 8);
      *out++ = static_cast<uint8_t>(v);
      s += 4;
      continue;
    }
    if (n == 1) return nullptr;  // a dangling character holds no whole byte
    if (n == 2) {
      *out++ = static_cast<uint8_t>(v >> 4);
    } else if (n == 3) {
      *out++ = static_cast<uint8_t>(v >> 10);
      *out++ = static_cast<uint8_t>(v >> 2);
    }
    return out;
  }
}

// --- enumeration formats ---

namespace {

// The caller's buffer; last is where the NUL goes once it is full.
struct Out {
  char* start;
  char* pos;
  char* last;
  bool any() const { return pos > start; }
  bool full() const { return pos >= last; }
  void put(const char* s) {
    while (*s != '\0' && pos < last) *pos++ = *s++;
  }
};

uint64_t bit_at(uint64_t pos) { return pos < 64 ? uint64_t{1} << pos : 0; }
uint64_t field_mask(uint64_t width, uint64_t pos) {
  uint64_t low = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  return pos < 64 ? low << pos : 0;
}
uint64_t field_width(int64_t w) { return w < 0 ? 0 : (w > 64 ? 64 : static_cast<uint64_t>(w)); }

// A name in single quotes, "''" standing for one quote; keeps the first 79
// characters. Null when the closing quote is missing.
const char* read_quoted_name(const char* p, char name[80]) {
  ++p;
  int n = 0;
  for (;;) {
    char c;
    if (*p == '\0') return nullptr;
    if (*p == '\'') {
      if (p[1] != '\'') {
        ++p;
        break;
      }
      c = '\'';
      p += 2;
    } else {
      c = *p++;
    }
    if (n < 79) name[n++] = c;
  }
  name[n] = '\0';
  return p;
}

// Sum of the widths of the fields from p up to the closing brace, for "^".
uint64_t widths_after(const char* p) {
  uint64_t sum = 0;
  while (*p != '\0' && *p != '}') {
    if (*p == '\'') {
      ++p;  // a quoted name may hold ":" and "}"
      while (*p != '\0') {
        if (*p == '\'') {
          if (p[1] != '\'') {
            ++p;
            break;
          }
          p += 2;
        } else {
          ++p;
        }
      }
      continue;
    }
    if (*p == ':') {
      int64_t w = 0;
      const char* num = INDRT_ParseInt(p + 1, &w);
      if (num != nullptr) {
        sum += field_width(w);
        p = num;
      } else {
        sum += 1;
        ++p;
      }
      continue;
    }
    ++p;
  }
  return sum;
}

// The name list after "{"; returns where the cursor stays.
const char* name_list(const char* p, Out& out, uint64_t& value, int32_t* flags) {
  p = INDRT_SkipSpace(p);
  bool reversed = false;
  if (*p == '^') {
    reversed = true;
    ++p;
  }
  uint64_t pos = 0;
  uint64_t width = 0;  // the whole value: the first ":" starts at bit 0
  uint64_t mask = ~uint64_t{0};
  uint64_t cur = 0;
  for (;;) {
    p = INDRT_SkipSpace(p);
    if (*p == '}') return p + 1;
    if (*p == '\0' || out.full()) return p;
    if (*p == ',') {
      cur += bit_at(pos);
      ++p;
      continue;
    }
    if (*p == ':') {
      const char* q = p + 1;
      int64_t w = 0;
      const char* num = INDRT_ParseInt(q, &w);
      if (num != nullptr) q = num;
      pos = reversed ? widths_after(q) : pos + width;
      if (num != nullptr) {
        width = field_width(w);
        mask = field_mask(width, pos);
        cur = 0;
      } else {
        width = 1;
        mask = bit_at(pos);
        cur = mask;
      }
      p = q;
      continue;
    }
    const char* q = p;
    bool marked = *q == '-';
    if (marked) ++q;
    char name[80];
    bool quoted = *q == '\'';
    const char* r = quoted ? read_quoted_name(q, name) : INDRT_ParseIdent(q, name, 80);
    if (r == nullptr) {
      if (marked) {  // a lone "-" is ignored
        p = q;
        continue;
      }
      return p;
    }
    r = INDRT_SkipSpace(r);
    bool any = false;
    bool endsList = false;
    if (*r == '=') {
      const char* s = INDRT_SkipSpace(r + 1);
      int64_t n = 0;
      const char* t;
      if (*s == '*') {
        any = true;
        r = s + 1;
      } else if ((t = INDRT_ParseInt(s, &n)) != nullptr) {
        cur = pos < 64 ? static_cast<uint64_t>(n) << pos : 0;
        r = t;
      } else {
        endsList = true;
        r = s;
      }
    }
    bool match = any ? (value & mask) != 0 : (value & mask) == cur;
    if (match) {
      if (out.any() && !out.full()) out.put("|");
      out.put(name);
      value &= ~mask;
      if (flags != nullptr) {
        if (marked) *flags |= INDRT_FMT_MARKED;
        if (quoted) *flags |= INDRT_FMT_QUOTED;
      }
    }
    p = r;
    if (endsList) return p;
  }
}

// "%", width, "l"s and the conversion character; returns the position after
// them. *conv is 0 when the text ends where the character should stand.
const char* read_conversion(const char* p, int32_t* width, int* longs, char* conv) {
  const char* q = p + 1;
  int64_t w = 0;
  const char* num = INDRT_ParseInt(q, &w);
  if (num != nullptr) q = num;
  *width = static_cast<int32_t>(w < -64 ? -64 : (w > 64 ? 64 : w));
  *longs = 0;
  while (*q == 'l') {
    ++*longs;
    ++q;
  }
  *conv = *q;
  return *q != '\0' ? q + 1 : q;
}

void write_rest(const char* conversion, uint64_t value, Out& out, const char** after) {
  char tmp[192];
  if (conversion == nullptr || *conversion != '%') {
    INDRT_FmtUInt64(tmp, value, 0, ' ');
    out.put(tmp);
    return;
  }
  int32_t width = 0;
  int longs = 0;
  char conv = 0;
  *after = read_conversion(conversion, &width, &longs, &conv);
  switch (conv) {
    case '\0':
      INDRT_FmtUInt64(tmp, value, 0, ' ');
      break;
    case 'd':
      if (longs > 0)
        INDRT_FmtInt64(tmp, static_cast<int64_t>(value), width);
      else
        INDRT_FmtInt32(tmp, static_cast<int32_t>(static_cast<uint32_t>(value)), width);
      break;
    case 'u':
      INDRT_FmtUInt64(tmp, value, width, ' ');
      break;
    case 'p':
      if (value == 0) {
        INDRT_StrCopy(tmp, "(null)", 0);
        break;
      }
      [[fallthrough]];
    case 'x':
      INDRT_FmtHex(tmp, value, width);
      break;
    case 'o':
      INDRT_FmtOctal(tmp, value, width);
      break;
    case 's':
      INDRT_FmtEscapedChar(tmp, static_cast<uint16_t>(value), '"');
      break;
    default: {
      char* t = INDRT_StrCopy(tmp, "INDRT_StrFmtEnum(): Bad format character (", 0);
      t = INDRT_FmtEscapedChar(t, static_cast<unsigned char>(conv), '\0');
      INDRT_StrCopy(t, ")", 0);
    }
  }
  out.put(tmp);
}

const char* builtin_format(char prefix) {
  switch (prefix) {
    case '#':
      return "%u";
    case '&':
      return "%lu";
    case '*':
      return "%p";
    case '+':
      return "%ld";
    case '-':
      return "%d";
    case '?':
      return "{false,true=*}";
    default:
      return nullptr;
  }
}

}  // namespace

char* INDRT_StrFmtEnum(char* buf, int32_t size, const char** cursor, uint64_t value,
                       int32_t* flags) {
  if (flags != nullptr) *flags = 0;
  bool writable = buf != nullptr && size > 0;
  // Without room for even the NUL nothing is written, but the cursor moves.
  Out out{buf, buf, writable ? buf + size - 1 : buf};

  const char* fmt = cursor != nullptr && *cursor != nullptr ? *cursor : "";
  const char* resume = nullptr;  // the caller's cursor after a built-in format
  if (const char* builtin = builtin_format(*fmt)) {
    const char* q = fmt + 1;
    const char* num = INDRT_ParseInt(q, nullptr);
    if (num != nullptr) q = num;
    if (*q == '{' || *q == '%') {
      fmt = q;  // an explicit format overrides the prefix
    } else {
      resume = q;
      fmt = builtin;
    }
  }

  const char* p = fmt;
  if (*p == '{') p = name_list(p + 1, out, value, flags);

  int64_t left = out.last - out.pos + 1;  // bytes left, the NUL's included
  if ((value != 0 || !out.any()) && left > 25) {
    if (out.any()) out.put("|");
    const char* after = p;
    write_rest(*p == '%' ? p : nullptr, value, out, &after);
    p = after;
  } else if (*p == '%') {
    int32_t width;
    int longs;
    char conv;
    p = read_conversion(p, &width, &longs, &conv);
  }
  if (writable) *out.pos = '\0';
  if (cursor != nullptr && *cursor != nullptr) *cursor = resume != nullptr ? resume : p;
  return out.pos;
}
