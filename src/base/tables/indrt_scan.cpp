// Text scanners: white space, numbers, identifiers, keywords, JSON-style
// quoted strings and paths into JSON-like text, all read in place.
#include <cstring>

#include "base/tables/indrt.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

int digit_value(char c, int32_t base) {
  if (c >= '0' && c <= '7') return c - '0';
  if (base >= 10 && (c == '8' || c == '9')) return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

// Reads at most max_digits digits of the base; saturates instead of wrapping
// so that a long run of digits cannot pass for a small number.
const char* read_bounded(const char* p, int32_t base, int max_digits, uint64_t* out) {
  uint64_t v = 0;
  int n = 0;
  while (digit_value(*p, base) >= 0) {
    if (++n > max_digits) return nullptr;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(*p, base));
    ++p;
  }
  if (n == 0) return nullptr;
  *out = v;
  return p;
}

}  // namespace

const char* INDRT_SkipSpace(const char* text) {
  if (text == nullptr) return nullptr;
  while (is_space(*text)) ++text;
  return text;
}

int32_t INDRT_CharClass(int32_t c) {
  if (c >= 'a' && c <= 'z') return 4;
  if (c >= 'A' && c <= 'Z') return 3;
  if (c >= '0' && c <= '9') return 2;
  if (c == '_') return 1;
  return 0;
}

const char* INDRT_ParseDigits(const char* text, int32_t base, uint64_t* out) {
  if (text == nullptr || (base != 8 && base != 10 && base != 16)) return nullptr;
  uint64_t v = 0;
  const char* p = text;
  for (int d; (d = digit_value(*p, base)) >= 0; ++p)
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  if (p == text) return nullptr;
  if (out != nullptr) *out = v;
  return p;
}

const char* INDRT_ParseInt(const char* text, int64_t* out) {
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr) return nullptr;
  char sign = 0;
  if (*p == '+' || *p == '-' || *p == '~') sign = *p++;
  uint64_t v = 0;
  const char* q;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    q = INDRT_ParseDigits(p + 2, 16, &v);
  } else if (p[0] == '0') {
    q = INDRT_ParseDigits(p, 8, &v);
  } else {
    q = INDRT_ParseDigits(p, 10, &v);
    if (q != nullptr) {
      switch (*q) {
        case 'k':
        case 'K':
          v *= 1024u;
          ++q;
          break;
        case 'm':
        case 'M':
          v *= 1048576u;
          ++q;
          break;
        case 'g':
        case 'G':
          v *= 1073741824u;
          ++q;
          break;
        default:
          break;
      }
    }
  }
  if (q == nullptr) return nullptr;
  if (sign == '-') v = 0 - v;
  if (sign == '~') v = ~v;
  if (out != nullptr) *out = static_cast<int64_t>(v);
  return INDRT_SkipSpace(q);
}

const char* INDRT_ParseIdent(const char* text, char* buf, int32_t limit) {
  if (limit == 0) limit = 64;
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr || !(is_alpha(*p) || *p == '_')) return nullptr;
  const char* q = p;
  while (is_word(*q)) ++q;
  int64_t n = q - p;
  if (n >= limit) return nullptr;
  if (buf != nullptr) {
    std::memcpy(buf, p, static_cast<size_t>(n));
    buf[n] = '\0';
  }
  return INDRT_SkipSpace(q);
}

const char* INDRT_ParseName(const char* text, char* buf, char separator, int32_t limit) {
  if (limit == 0) limit = 64;
  if (limit <= 1) return nullptr;
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr) return nullptr;
  const char* q;
  if (*p == '"') {
    q = INDRT_ParseIdent(p + 1, buf, limit);
    if (q == nullptr || *q != '"') return nullptr;
    q = INDRT_SkipSpace(q + 1);
  } else {
    q = INDRT_ParseIdent(p, buf, limit);
    if (q == nullptr) return nullptr;
  }
  if (separator != 0) {
    if (*q != separator) return nullptr;
    q = INDRT_SkipSpace(q + 1);
  }
  return q;
}

const char* INDRT_ParseHexN(const char* text, int32_t count, uint32_t* out) {
  if (text == nullptr) return nullptr;
  uint32_t v = 0;
  const char* p = text;
  for (int32_t i = 0; i < count; ++i, ++p) {
    int d = digit_value(*p, 16);
    if (d < 0) return nullptr;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  if (out != nullptr) *out = v;
  return INDRT_SkipSpace(p);
}

const char* INDRT_ParseQuoted(const char* text, char* buf, int32_t size, int32_t* count) {
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr || *p != '"') return nullptr;
  ++p;
  int32_t n = 0;
  while (*p != '"') {
    unsigned char c = static_cast<unsigned char>(*p);
    char ch;
    if (c == '\\') {
      switch (p[1]) {
        case '"':
        case '\\':
        case '/':
          ch = p[1];
          break;
        case 'b':
          ch = '\b';
          break;
        case 'f':
          ch = '\f';
          break;
        case 'n':
          ch = '\n';
          break;
        case 'r':
          ch = '\r';
          break;
        case 't':
          ch = '\t';
          break;
        case 'u': {
          uint32_t v = 0;
          for (int i = 2; i < 6; ++i) {
            int d = digit_value(p[i], 16);
            if (d < 0) return nullptr;
            v = (v << 4) | static_cast<uint32_t>(d);
          }
          if (v < 1 || v > 126) return nullptr;
          ch = static_cast<char>(v);
          p += 4;
          break;
        }
        default:
          return nullptr;
      }
      p += 2;
    } else {
      // Control characters, DEL, bytes above it and the end of the text.
      if (c < 32 || c >= 127) return nullptr;
      ch = static_cast<char>(c);
      ++p;
    }
    if (buf != nullptr) {
      if (n + 1 >= size) return nullptr;
      buf[n] = ch;
    }
    ++n;
  }
  if (buf != nullptr) {
    if (n >= size) return nullptr;
    buf[n] = '\0';
  }
  if (count != nullptr) *count = n;
  return INDRT_SkipSpace(p + 1);
}

int32_t INDRT_QuotedLength(const char* text) {
  int32_t n = 0;
  return INDRT_ParseQuoted(text, nullptr, 0, &n) != nullptr ? n : -1;
}

const char* INDRT_MatchKeyword(const char* text, const char* keyword) {
  if (text == nullptr || keyword == nullptr) return nullptr;
  const char* p = text;
  const char* k = keyword;
  char last = 0;
  while (*k != '\0') {
    if (*k == ' ') {
      if (!is_space(*p)) return nullptr;
      while (is_space(*p)) ++p;
      while (*k == ' ') ++k;
      last = ' ';
      continue;
    }
    if (*p != *k) return nullptr;
    last = *p;
    ++p;
    ++k;
  }
  if (is_word(last) && is_word(*p)) return nullptr;
  return INDRT_SkipSpace(p);
}

const char* INDRT_ParseBool(const char* text, int32_t* out) {
  static const struct {
    const char* word;
    int32_t value;
  } kWords[] = {{"1", 1},     {"0", 0},   {"on", 1}, {"off", 0}, {"true", 1},
                {"false", 0}, {"yes", 1}, {"no", 0}, {"ON", 1},  {"OFF", 0}};
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr) return nullptr;
  for (const auto& w : kWords) {
    const char* q = INDRT_MatchKeyword(p, w.word);
    if (q != nullptr) {
      if (out != nullptr) *out = w.value;
      return q;
    }
  }
  return nullptr;
}

const char* INDRT_ParseHexOrWord(const char* text, uint64_t* number, const char** word,
                                 int32_t* length) {
  if (number != nullptr) *number = 0;
  if (word != nullptr) *word = nullptr;
  if (length != nullptr) *length = 0;
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr) return nullptr;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    if (number == nullptr) return nullptr;
    int64_t v = 0;
    const char* q = INDRT_ParseInt(p, &v);
    if (q == nullptr) return nullptr;
    *number = static_cast<uint64_t>(v);
    return q;
  }
  if (word == nullptr || length == nullptr) return nullptr;
  const char* start;
  const char* end;
  const char* next;
  if (*p == '"' || *p == '\'') {
    char quote = *p;
    start = p + 1;
    end = start;
    while (*end != '\0' && *end != quote) ++end;
    next = *end != '\0' ? end + 1 : end;
  } else {
    start = p;
    end = p;
    while (*end != '\0' && !is_space(*end) && *end != '/') ++end;
    next = end;
  }
  if (end == start) return nullptr;
  *word = start;
  *length = static_cast<int32_t>(end - start);
  return INDRT_SkipSpace(next);
}

const char* INDRT_ParseMacAddress(const char* text, uint8_t bytes[6], int32_t* error) {
  if (text == nullptr) {
    if (error != nullptr) *error = INDRT_ENOADDR;
    return nullptr;
  }
  uint8_t b[6];
  const char* p = text;
  bool ok = true;
  for (int i = 0; i < 6 && ok; ++i) {
    uint64_t v = 0;
    const char* q = read_bounded(p, 16, 16, &v);
    if (q == nullptr || v > 255) {
      ok = false;
      break;
    }
    b[i] = static_cast<uint8_t>(v);
    p = q;
    if (i < 5) {
      if (*p != ':') ok = false;
      ++p;
    }
  }
  if (ok && error != nullptr && *p != '\0' && !is_space(*p)) ok = false;
  if (!ok) {
    if (error != nullptr) *error = INDRT_EBADADDR;
    return nullptr;
  }
  if (error != nullptr) {
    if ((b[0] & 1) != 0) {  // a group address
      *error = INDRT_EGROUPADDR;
      return nullptr;
    }
    *error = 0;
  }
  if (bytes != nullptr) std::memcpy(bytes, b, sizeof b);
  return INDRT_SkipSpace(p);
}

const char* INDRT_ParseUtcOffset(const char* text, int32_t* minutes) {
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr) return nullptr;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint64_t hours = 0;
  uint64_t mins = 0;
  const char* q = read_bounded(p, 10, 9, &hours);
  if (q == nullptr) return nullptr;
  if (*q == ':') {
    q = read_bounded(q + 1, 10, 9, &mins);
    if (q == nullptr) return nullptr;
  }
  if (hours > 14 || mins >= 60) return nullptr;
  int32_t total = static_cast<int32_t>(hours * 60 + mins);
  if (minutes != nullptr) *minutes = negative ? -total : total;
  return INDRT_SkipSpace(q);
}

const char* INDRT_JsonSkip(const char* text, int32_t count) {
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr) return nullptr;
  if (count == 0) return p;
  int32_t depth = 0;
  for (;;) {
    char c = *p;
    if (c == '\0') return nullptr;
    if (c == '"') {
      p = INDRT_ParseQuoted(p, nullptr, 0, nullptr);
      if (p == nullptr) return nullptr;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return p;
      --depth;
    } else if (c == ',' && depth == 0) {
      // Only a positive count ends by counting; -1 runs to the list's end.
      if (count > 0 && --count == 0) return INDRT_SkipSpace(p + 1);
    }
    ++p;
  }
}

const char* INDRT_JsonNext(const char* text) {
  const char* p = INDRT_JsonSkip(text, 1);
  if (p == nullptr || *p == ']' || *p == '}') return nullptr;
  return p;
}

const char* INDRT_JsonFind(const char* text, const char* path) {
  const char* p = INDRT_SkipSpace(text);
  if (p == nullptr || path == nullptr) return nullptr;
  for (;;) {
    bool object;
    if (*p == '{' || *p == '[') {
      object = *p == '{';
      ++p;
    } else if (INDRT_ParseName(p, nullptr, ':', 0) != nullptr) {
      object = true;  // members without braces
    } else {
      if (*path == '\0') return p;
      return nullptr;  // a plain value has nothing inside
    }
    if (*path == '\0') return p;

    const char* dot = std::strchr(path, '.');
    size_t compLen = dot != nullptr ? static_cast<size_t>(dot - path) : std::strlen(path);
    const char* rest = dot != nullptr ? dot + 1 : path + compLen;
    int64_t wanted = -1;  // array index named by the component
    if (!object) {
      uint64_t v = 0;
      const char* end = read_bounded(path, 10, 9, &v);
      if (end == path + compLen) wanted = static_cast<int64_t>(v);
    }

    const char* e = INDRT_SkipSpace(p);
    const char* found = nullptr;
    for (int64_t index = 0; found == nullptr; ++index) {
      if (*e == '\0' || *e == ']' || *e == '}') return nullptr;
      if (object) {
        char name[64];
        const char* value = INDRT_ParseName(e, name, ':', 0);
        if (value == nullptr) return nullptr;
        if (std::strlen(name) == compLen && std::memcmp(name, path, compLen) == 0) {
          found = value;
          break;
        }
      } else if (index == wanted) {
        found = e;
        break;
      }
      e = INDRT_JsonNext(e);
      if (e == nullptr) return nullptr;
    }
    p = found;
    path = rest;
  }
}
