// Floating-point conversions of the format engine: %a %e %f %g and their
// upper-case forms. Decimal digits come from our own generator, which takes
// the exact decimal digits of the double and keeps at most 17 significant
// ones, rounded half up on the digit text; hexadecimal output converts the
// bits exactly.
#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstring>

#include "base/format/mt_vsprintf_internal.h"

namespace {

constexpr int32_t kMaxDigits = 17;
// Precisions beyond this would only print more zeros than any buffer holds.
constexpr int32_t kPrecisionCap = 1 << 28;

const char* decimal_point() {
  const std::lconv* lc = std::localeconv();
  return lc != nullptr && lc->decimal_point != nullptr && *lc->decimal_point != '\0'
             ? lc->decimal_point
             : ".";
}

bool upper_case(char conversion) { return conversion >= 'A' && conversion <= 'Z'; }

}  // namespace

namespace {

// The first kExactDigits significant decimal digits of a finite, non-zero
// double, cut (not rounded), and the number of digits before its decimal
// point. Every double is a whole number times a power of two, so its decimal
// expansion is finite; these are its exact digits, padded with zeros where
// the expansion ends. One digit beyond the 17 we print decides the rounding.
constexpr int32_t kExactDigits = kMaxDigits + 1;

struct ExactDigits {
  char d[kExactDigits];
  int32_t n = 0;    // digits collected
  int32_t pos = 0;  // digits before the decimal point
  // Digits past the one that decides the rounding are never read: the
  // collection stops there. `wanted` as gen_float_digits takes it; in fixed
  // mode the count depends on the position, known once a digit is put.
  int64_t wanted = kExactDigits;
  bool fixed = false;

  // The digits worth collecting now: at least one while none is (so that
  // the position is complete), at most kExactDigits.
  int32_t cap() const {
    if (n == 0) return kExactDigits;
    const int64_t c = (fixed ? wanted + pos : wanted) + 1;
    return c < 1 ? 1 : c > kExactDigits ? kExactDigits : static_cast<int32_t>(c);
  }
  void put(unsigned digit) {
    if (n < cap()) d[n++] = static_cast<char>('0' + digit);
  }
  // Digits of a whole number, most significant first; each counts toward
  // the position, also those past the ones kept.
  void whole(unsigned __int128 v) {
    char tmp[40];
    int32_t len = 0;
    // Above 64 bits, 19 digits per 128-bit division; the rest in 64 bits.
    constexpr uint64_t k1e19 = 10000000000000000000u;
    while ((v >> 64) != 0) {
      uint64_t chunk = static_cast<uint64_t>(v % k1e19);
      v /= k1e19;
      for (int k = 0; k < 19; ++k, chunk /= 10) tmp[len++] = static_cast<char>('0' + chunk % 10);
    }
    for (uint64_t w = static_cast<uint64_t>(v); w != 0; w /= 10)
      tmp[len++] = static_cast<char>('0' + w % 10);
    pos += len;
    while (len > 0) put(static_cast<unsigned>(tmp[--len] - '0'));
  }
  // Digits of the fraction f / 2^shift (f < 2^shift), multiplying by ten;
  // zeros before the first significant digit only lower the position.
  // U must hold f * 10.
  template <typename U>
  void fraction(U f, unsigned shift) {
    const U mask = (U{1} << shift) - 1;
    while (f != 0 && n < cap()) {
      f *= 10;
      unsigned digit = static_cast<unsigned>(f >> shift);
      f &= mask;
      if (n == 0 && digit == 0)
        --pos;
      else
        put(digit);
    }
  }
  void pad() {
    while (n < kExactDigits) d[n++] = '0';
  }
};

// Little-endian 32-bit limbs wide enough for 2^1024 and for the fraction
// bits of the smallest subnormal, 2^-1074, times 10^9.
struct BigNum {
  static constexpr int kLimbs = 36;
  uint32_t limb[kLimbs] = {};
  int used = 0;

  void set_shifted(uint64_t m, unsigned shift) {
    unsigned word = shift / 32, bit = shift % 32;
    unsigned __int128 v = static_cast<unsigned __int128>(m) << bit;
    for (int i = 0; i < 3; ++i) limb[word + i] = static_cast<uint32_t>(v >> (32 * i));
    used = static_cast<int>(word) + 3;
    trim();
  }
  void trim() {
    while (used > 0 && limb[used - 1] == 0) --used;
  }
  // Divides by 10^9 in place and returns the remainder (a constant divisor
  // turns each step into a multiplication).
  uint32_t divide_1e9() {
    constexpr uint64_t d = 1000000000u;
    uint64_t rem = 0;
    for (int i = used - 1; i >= 0; --i) {
      uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    trim();
    return static_cast<uint32_t>(rem);
  }
  void multiply(uint32_t f) {
    uint64_t carry = 0;
    for (int i = 0; i < used; ++i) {
      uint64_t cur = static_cast<uint64_t>(limb[i]) * f + carry;
      limb[i] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    if (carry != 0) limb[used++] = static_cast<uint32_t>(carry);
  }
  // Takes out the bits from `shift` up (fewer than 32 of them) and returns
  // them.
  uint32_t take_above(unsigned shift) {
    unsigned word = shift / 32, bit = shift % 32;
    if (static_cast<int>(word) >= used) return 0;
    uint64_t top = limb[word];
    if (static_cast<int>(word) + 1 < used) top |= static_cast<uint64_t>(limb[word + 1]) << 32;
    uint32_t v = static_cast<uint32_t>(top >> bit);
    limb[word] &= (uint32_t{1} << bit) - 1;
    for (int i = static_cast<int>(word) + 1; i < used; ++i) limb[i] = 0;
    used = static_cast<int>(word) + 1;
    trim();
    return v;
  }
};

// Nine decimal digits of a chunk, leading zeros included.
void nine_digits(uint32_t chunk, char* out) {
  for (int k = 8; k >= 0; --k) {
    out[k] = static_cast<char>('0' + chunk % 10);
    chunk /= 10;
  }
}

// m * 2^e2 for a large e2: the whole number's digits, nine at a time from
// the least significant end.
void big_whole(ExactDigits& x, uint64_t m, unsigned e2) {
  BigNum b;
  b.set_shifted(m, e2);
  char text[320];
  int32_t len = 0;
  while (b.used > 0) {
    char chunk[9];
    nine_digits(b.divide_1e9(), chunk);
    for (int k = 8; k >= 0; --k) text[len++] = chunk[k];
  }
  while (len > 0 && text[len - 1] == '0') --len;  // leading zeros of the top chunk
  x.pos = len;
  while (len > 0) x.put(static_cast<unsigned>(text[--len] - '0'));
}

// m / 2^shift for a large shift (the value is below 2^-70): nine digits per
// multiplication by 10^9.
void big_fraction(ExactDigits& x, uint64_t m, unsigned shift) {
  BigNum b;
  b.set_shifted(m, 0);
  while (b.used > 0 && x.n < x.cap()) {
    b.multiply(1000000000u);
    char chunk[9];
    nine_digits(b.take_above(shift), chunk);
    for (char c : chunk) {
      if (x.n == 0 && c == '0')
        --x.pos;
      else
        x.put(static_cast<unsigned>(c - '0'));
    }
  }
}

void exact_digits(ExactDigits& x, double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  int32_t stored = static_cast<int32_t>(bits >> 52) & 0x7FF;
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int32_t e2 = -1074;
  if (stored != 0) {
    m |= uint64_t{1} << 52;
    e2 = stored - 1075;
  }
  if (e2 >= 0) {
    if (e2 <= 75)
      x.whole(static_cast<unsigned __int128>(m) << e2);
    else
      big_whole(x, m, static_cast<unsigned>(e2));
  } else {
    unsigned shift = static_cast<unsigned>(-e2);
    if (shift < 64) x.whole(m >> shift);
    if (shift <= 60)
      x.fraction(m & ((uint64_t{1} << shift) - 1), shift);
    else if (shift <= 124)
      x.fraction(static_cast<unsigned __int128>(shift < 64 ? m & ((uint64_t{1} << shift) - 1) : m),
                 shift);
    else
      big_fraction(x, m, shift);
  }
  x.pad();
}

}  // namespace

int32_t gen_float_digits(char* buf, double value, int32_t wanted, bool fixed, bool /*long*/) {
  double v = std::fabs(value);
  int32_t pos = 0;
  int32_t len = 0;
  if (v != 0) {
    ExactDigits x;
    x.wanted = wanted;
    x.fixed = fixed;
    exact_digits(x, v);
    pos = x.pos;
    std::memcpy(buf, x.d, kExactDigits);
    len = kExactDigits;
  }

  int64_t want = fixed ? static_cast<int64_t>(wanted) + pos : wanted;
  bool rounding = want <= kMaxDigits;
  if (fixed && want < 0) {
    buf[0] = '\0';
    return pos;
  }
  int32_t need = static_cast<int32_t>(want < kMaxDigits ? want : kMaxDigits);
  // Zero: as many zeros as asked for.
  while (len < need + 1) buf[len++] = '0';

  if (rounding && buf[need] >= '5') {
    int32_t i = need - 1;
    while (i >= 0 && buf[i] == '9') buf[i--] = '0';
    if (i >= 0) {
      ++buf[i];
    } else {
      // Carry out of the first digit: "1" and zeros, one place higher.
      buf[0] = '1';
      if (need == 0 || fixed) {
        if (need > 0) buf[need] = '0';
        ++need;
      }
      for (int32_t k = 1; k < need; ++k) buf[k] = '0';
      ++pos;
    }
  }
  buf[need] = '\0';
  return pos;
}

namespace {

// Emits a decimal field (e or f style); `strip` drops trailing zeros as %g
// does without "#".
int32_t format_decimal(GenOut* out, GenFormatSpec& spec, double value, bool exponent_style,
                       bool strip, int32_t precision) {
  char sign = std::signbit(value) ? '-' : spec.sign;
  char digits[48];
  char lead[2] = {'0', '\0'};
  GenSegment segs[6];
  int32_t n = 0;
  const char* after = digits;  // digit text after the point
  int32_t after_len = 0;
  int32_t lead_zeros = 0;     // zeros between the point and that text
  int32_t count = precision;  // places after the point
  char exp_text[8];
  int32_t exp_len = 0;

  if (exponent_style) {
    int32_t pos = gen_float_digits(digits, value, precision + 1, false, spec.long_double);
    int32_t len = static_cast<int32_t>(std::strlen(digits));
    lead[0] = len > 0 ? digits[0] : '0';
    segs[n++] = {lead, 1, 0};
    after = digits + (len > 0 ? 1 : 0);
    after_len = len > 1 ? len - 1 : 0;
    if (strip && count > kMaxDigits - 1) count = kMaxDigits - 1;
    int32_t x = value == 0 ? 0 : pos - 1;
    exp_text[exp_len++] = upper_case(spec.conversion) ? 'E' : 'e';
    exp_text[exp_len++] = x < 0 ? '-' : '+';
    if (x < 0) x = -x;
    if (x >= 100) exp_text[exp_len++] = static_cast<char>('0' + x / 100);
    exp_text[exp_len++] = static_cast<char>('0' + x / 10 % 10);
    exp_text[exp_len++] = static_cast<char>('0' + x % 10);
  } else {
    int32_t pos = gen_float_digits(digits, value, precision, true, spec.long_double);
    int32_t len = static_cast<int32_t>(std::strlen(digits));
    if (pos > 0) {
      int32_t in_text = pos < len ? pos : len;
      segs[n++] = {digits, in_text, pos - in_text};
      after = digits + in_text;
      after_len = len - in_text;
      if (strip) count = pos >= kMaxDigits ? 0 : std::min(count, kMaxDigits - pos);
    } else {
      segs[n++] = {lead, 1, 0};
      lead_zeros = -pos < precision ? -pos : precision;
      after_len = len;
      if (strip && count > lead_zeros + kMaxDigits) count = lead_zeros + kMaxDigits;
    }
  }

  int32_t z = lead_zeros < count ? lead_zeros : count;
  int32_t t = count - z;
  if (t > after_len) t = after_len;
  int32_t r = count - z - t;
  if (strip) {
    r = 0;
    while (t > 0 && after[t - 1] == '0') --t;
    if (t == 0) z = 0;
  }
  if (z + t + r > 0 || spec.alternate) {
    const char* point = decimal_point();
    segs[n++] = {point, static_cast<int32_t>(std::strlen(point)), z};
    segs[n++] = {after, t, r};
  }
  if (exp_len > 0) segs[n++] = {exp_text, exp_len, 0};
  return gen_format_emit(out, spec, sign, nullptr, 0, segs, n, spec.zero);
}

int32_t format_hex(GenOut* out, GenFormatSpec& spec, double value) {
  const bool upper = upper_case(spec.conversion);
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  uint64_t bits = std::bit_cast<uint64_t>(value);
  char sign = (bits >> 63) != 0 ? '-' : spec.sign;
  uint32_t stored = static_cast<uint32_t>(bits >> 52) & 0x7FF;
  uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  int32_t exp2 = stored != 0 ? static_cast<int32_t>(stored) - 1023 : (frac != 0 ? -1022 : 0);
  uint64_t mant = (stored != 0 ? uint64_t{1} << 52 : 0) | frac;  // leading digit + 13 digits

  bool absent = spec.precision == kGenPrecisionAbsent;
  int32_t p = absent ? 13 : std::min(spec.precision, kPrecisionCap);
  int32_t kept = p < 13 ? p : 13;
  if (p < 13) {
    // Ties to even on the dropped bits.
    unsigned drop = 4 * static_cast<unsigned>(13 - p);
    uint64_t rest = mant & ((uint64_t{1} << drop) - 1);
    uint64_t half = uint64_t{1} << (drop - 1);
    mant >>= drop;
    if (rest > half || (rest == half && (mant & 1) != 0)) ++mant;
  }
  char text[40];
  int32_t len = 0;
  text[len++] = set[mant >> (4 * kept)];  // may be 2 after a carry
  int32_t point_at = len;
  const char* point = decimal_point();
  int32_t point_len = static_cast<int32_t>(std::strlen(point));
  if (point_len > 8) point_len = 8;
  if (p > 0 || spec.alternate) {
    std::memcpy(text + len, point, static_cast<size_t>(point_len));
    len += point_len;
  }
  for (int32_t i = kept - 1; i >= 0; --i) text[len++] = set[(mant >> (4 * i)) & 15];
  if (absent) {
    while (len > point_at + point_len && text[len - 1] == '0') --len;
    if (len == point_at + point_len && !spec.alternate) len = point_at;
  }
  spec.extra_zeros = p > 13 ? p - 13 : 0;
  char exp_text[8];
  int32_t exp_len = 0;
  exp_text[exp_len++] = upper ? 'P' : 'p';
  exp_text[exp_len++] = exp2 < 0 ? '-' : '+';
  int32_t x = exp2 < 0 ? -exp2 : exp2;
  char num[6];
  char* e = num + sizeof num;
  char* d = e;
  do {
    *--d = static_cast<char>('0' + x % 10);
    x /= 10;
  } while (x != 0);
  std::memcpy(exp_text + exp_len, d, static_cast<size_t>(e - d));
  exp_len += static_cast<int32_t>(e - d);

  spec.alternate = true;
  spec.precision = kGenPrecisionAbsent;
  GenSegment segs[2] = {{text, len, spec.extra_zeros}, {exp_text, exp_len, 0}};
  return gen_format_emit(out, spec, sign, upper ? "0X" : "0x", 2, segs, 2, spec.zero);
}

}  // namespace

int32_t gen_format_float(GenOut* out, GenFormatSpec& spec, va_list* cursor) {
  double value = va_arg(*cursor, double);
  char conv = static_cast<char>(spec.conversion | 0x20);
  if (std::isinf(value) || std::isnan(value)) {
    bool upper = upper_case(spec.conversion);
    const char* word = std::isinf(value) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan");
    char sign = std::isinf(value) && value < 0 ? '-' : spec.sign;
    spec.precision = 0;
    spec.alternate = false;
    GenSegment seg{word, 3, 0};
    return gen_format_emit(out, spec, sign, nullptr, 0, &seg, 1, false);
  }
  if (conv == 'a') return format_hex(out, spec, value);

  bool absent = spec.precision == kGenPrecisionAbsent;
  int32_t p = absent ? 6 : std::min(spec.precision, kPrecisionCap);
  if (conv == 'g') {
    if (p <= 0) p = 1;
    char probe[48];
    int32_t x = gen_float_digits(probe, value, p, false, spec.long_double);
    bool strip = !spec.alternate;
    if (x < -3 || x > p) return format_decimal(out, spec, value, true, strip, p - 1);
    int32_t fixed = p - x;
    if (spec.alternate && value == 0) fixed = p - x - 1;
    return format_decimal(out, spec, value, false, strip, fixed);
  }
  return format_decimal(out, spec, value, conv == 'e', false, p);
}
