// Operators on target addresses in the decoder's unit, and the address
// parser and formatter that go with them. All arithmetic runs in the width
// of the process-wide address mode, through the base library's gadr calls.
#include <cstdlib>
#include <cstring>

#include "arch/x86_decoder.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"

namespace {

// The sign bit of the current mode's width, for wrap-around comparisons.
bool negativeInMode(const gadr& d) {
  // The argument is a difference, and its top bit in the mode's width tells whether the
  // subtraction went below zero. In 32-bit mode 0xFFFFFFF0 - 0x10 gives 0xFFFFFFE0, whose bit 31
  // is set.
  if (gadr_mode_is_64bit()) return (d.high & 0x80000000u) != 0;
  if (gadr_mode_is_16bit()) return (d.low & 0x8000u) != 0;
  return (d.low & 0x80000000u) != 0;
}

uint64_t u64(const gadr& a) { return gadr_to_u64(&a); }

gadr fromU64(uint64_t v) {
  gadr r;
  gadr_from_u64(&r, v);
  return r;
}

}  // namespace

bool operator==(const gadr& a, const gadr& b) { return gadr_equal(&a, &b); }
bool operator!=(const gadr& a, const gadr& b) { return !gadr_equal(&a, &b); }

// Ordering goes by the sign of a - b and not by the unsigned values, so in 32-bit mode 0xFFFFFFF0
// sorts below 0x10. The result is meaningful only for addresses less than half the address space
// apart.
bool operator<(const gadr& a, const gadr& b) {
  gadr d;
  gadr_sub(&d, &a, &b);
  return negativeInMode(d);
}
bool operator<=(const gadr& a, const gadr& b) { return a == b || a < b; }
bool operator>(const gadr& a, const gadr& b) { return b < a; }
bool operator>=(const gadr& a, const gadr& b) { return b <= a; }

gadr operator&(const gadr& a, const gadr& b) { return gadr{a.low & b.low, a.high & b.high}; }
gadr operator|(const gadr& a, const gadr& b) { return gadr{a.low | b.low, a.high | b.high}; }

// A shift of zero or less returns the address unchanged. 64 or more gives zero by its own test,
// because C++ leaves shifting a 64-bit value by its full width undefined.
gadr operator<<(const gadr& a, int32_t shift) {
  if (shift <= 0) return a;
  return fromU64(shift >= 64 ? 0 : u64(a) << shift);
}
gadr operator>>(const gadr& a, int32_t shift) {
  if (shift <= 0) return a;
  return fromU64(shift >= 64 ? 0 : u64(a) >> shift);
}

gadr operator+(const gadr& a, const gadr& b) {
  gadr r;
  gadr_sum(&r, &a, &b);
  return r;
}
gadr operator-(const gadr& a, const gadr& b) {
  gadr r;
  gadr_sub(&r, &a, &b);
  return r;
}
gadr operator+(const gadr& a, int64_t n) {
  gadr r;
  // A negative n becomes its two's complement, so the sum wraps around to a subtraction: -1 is
  // added as 0xFFFFFFFFFFFFFFFF.
  gadr_add_u64(&r, &a, static_cast<uint64_t>(n));
  return r;
}
gadr operator-(const gadr& a, int64_t n) {
  gadr r;
  gadr_sub_u64(&r, &a, static_cast<uint64_t>(n));
  return r;
}
gadr operator++(gadr& a, int) {
  gadr old = a;
  gadr_add_u64_inplace(&a, 1);
  return old;
}
gadr operator--(gadr& a, int) {
  gadr old = a;
  gadr_sub_u64_inplace(&a, 1);
  return old;
}

bool x86_adrInside(const gadr& a, const gadr& start, const gadr& end) {
  return gadr_range_position(&a, &start, &end) == 0;
}
bool x86_adrBelow(const gadr& a, const gadr& start) { return a < start; }
bool x86_adrAbove(const gadr& a, const gadr& end) { return a >= end; }

gadr x86_parseAdr(const char* text, char separator) {
  gadr r;
  // r stays invalid until the whole text has been accepted, so the returns for bad text below
  // simply hand it back.
  gadr_set_invalid(&r);
  if (text == nullptr || *text == '\0') return r;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    uint64_t value = 0;
    uint64_t high = 0;
    int32_t digits = 0;
    int32_t lowDigits = 0;
    bool split = false;
    const char* p = text + 2;
    for (; *p != '\0'; p++) {
      char c = *p;
      int32_t v;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
      else if (c == separator && !split && separator != '\0' && digits > 0) {
        // The digits so far become the high word and the low word starts afresh. With ':' as
        // separator, 0x12:34 gives high 0x12 and low 0x34. A second separator ends the loop and
        // fails the parse.
        split = true;
        high = value;
        value = 0;
        continue;
      } else {
        break;
      }
      // Counting before the shift keeps value within 64 bits.
      if (++digits > 16) return r;
      if (split && ++lowDigits > 8) return r;
      value = (value << 4) | static_cast<uint64_t>(v);
    }
    if (*p != '\0' || digits == 0) return r;
    if (split) {
      if (high > 0xFFFFFFFFu) return r;
      r.high = static_cast<uint32_t>(high);
      r.low = static_cast<uint32_t>(value);
    } else {
      r.low = static_cast<uint32_t>(value);
      r.high = static_cast<uint32_t>(value >> 32);
    }
    return r;
  }
  char* end = nullptr;
  // Base 0 reads a leading 0 as octal, so 010 is 8. Text without 0x is limited to 32 bits, and a
  // number that overflows comes back as the largest 64-bit value and fails that test.
  uint64_t v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || v > 0xFFFFFFFFu) return r;
  r.low = static_cast<uint32_t>(v);
  r.high = 0;
  return r;
}

const char* x86_formatAdr(const gadr& a, int32_t byteWidth, char separator) {
  char* out = gen_scratch_buffer(8, 64);
  char format[32];
  if (byteWidth <= 0) {
    // %#x prints zero without its 0x, so zero has a case of its own.
    if (a.low == 0 && a.high == 0) {
      gen_snprintf(out, 64, "0x0");
    } else if (a.high == 0) {
      gen_snprintf(out, 64, "%#x", a.low);
    } else if (separator != '\0') {
      gen_snprintf(out, 64, "0x%x%c%08x", a.high, separator, a.low);
    } else {
      // The low word is padded to eight digits to keep its leading zeros: high 1 and low 0x23
      // print as 0x100000023.
      gen_snprintf(out, 64, "0x%x%08x", a.high, a.low);
    }
    return out;
  }
  if (byteWidth <= 4) {
    // The width goes into the format first: byteWidth 2 builds 0x%04x. It is a minimum, so a
    // larger low word still prints in full, but the high word is not shown.
    gen_snprintf(format, sizeof format, "0x%%0%dx", byteWidth * 2);
    gen_snprintf(out, 64, format, a.low);
  } else if (byteWidth < 8) {
    if (separator != '\0') {
      gen_snprintf(format, sizeof format, "0x%%0%dx%c%%08x", (byteWidth - 4) * 2, separator);
    } else {
      gen_snprintf(format, sizeof format, "0x%%0%dx%%08x", (byteWidth - 4) * 2);
    }
    gen_snprintf(out, 64, format, a.high, a.low);
  } else if (separator != '\0') {
    gen_snprintf(out, 64, "0x%08x%c%08x", a.high, separator, a.low);
  } else {
    gen_snprintf(out, 64, "0x%08x%08x", a.high, a.low);
  }
  return out;
}
