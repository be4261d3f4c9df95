// Direct formatting with the format engine's bytes (see gen_direct.h).
#include "base/format/gen_direct.h"

#include "base/format/mt_vsprintf_internal.h"

#include <langinfo.h>

#include <bit>
#include <cstring>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two hexadecimal digits per byte value.
struct HexPairs {
  char text[512];
  constexpr HexPairs() : text() {
    for (int32_t i = 0; i < 256; ++i) {
      text[2 * i] = kHex[i >> 4];
      text[2 * i + 1] = kHex[i & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

int32_t decimal_length(uint64_t v) {
  int32_t n = 1;
  for (uint64_t bound = 10; n < 20 && v >= bound; bound *= 10) ++n;
  return n;
}

}  // namespace

char* gen_put_u64(char* p, uint64_t value) {
  char* end = p + decimal_length(value);
  if (value == 0)
    end[-1] = '0';
  else
    gen_decimal_digits(value, end);
  return end;
}

char* gen_put_i64(char* p, int64_t value) {
  if (value < 0) {
    *p++ = '-';
    return gen_put_u64(p, 0 - static_cast<uint64_t>(value));
  }
  return gen_put_u64(p, static_cast<uint64_t>(value));
}

char* gen_put_hex64(char* p, uint64_t value) {
  char* const end = p + (67 - std::countl_zero(value | 1)) / 4;
  char* d = end;
  do {
    *--d = kHex[value & 15];
    value >>= 4;
  } while (value != 0);
  return end;
}

char* gen_put_hex08(char* p, uint32_t value) {
  for (int32_t i = 6; i >= 0; i -= 2) {
    std::memcpy(p + i, kHexPairs.text + (value & 0xFF) * 2, 2);
    value >>= 8;
  }
  return p + 8;
}

char* gen_put_i32_w2(char* p, int32_t value) {
  // One character (a digit) is padded to two with a space in front.
  if (value >= 0 && value < 10) {
    *p++ = ' ';
    *p++ = static_cast<char>('0' + value);
    return p;
  }
  return gen_put_i64(p, value);
}

char* gen_put_fixed9(char* p, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint32_t stored = static_cast<uint32_t>(bits >> 52) & 0x7FF;
  if (stored == 0x7FF) return nullptr;  // infinite or not a number
  const double magnitude = value < 0 ? -value : value;
  // From 1e8 on, nine places need more than the 17 significant digits the
  // engine keeps; it cuts the rest, so it has to write those itself.
  if (magnitude >= 1e8) return nullptr;
  // The engine's decimal point is localeconv()'s; nl_langinfo gives the same
  // text of the same locale for a fraction of the work.
  const char* point = nl_langinfo(RADIXCHAR);
  if (point != nullptr && point[0] != '\0' && (point[0] != '.' || point[1] != '\0'))
    return nullptr;

  // The value is m * 2^-shift (shift >= 26 below 1e8); the places wanted
  // are m * 10^9 / 2^shift, rounded half up. m * 10^9 < 2^83, so from
  // shift 84 on the value is below half a unit of the last place.
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int32_t e2 = -1074;
  if (stored != 0) {
    m |= uint64_t{1} << 52;
    e2 = static_cast<int32_t>(stored) - 1075;
  }
  const uint32_t shift = static_cast<uint32_t>(-e2);
  uint64_t units = 0;
  if (shift < 84) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * 1000000000u;
    const unsigned __int128 one = 1;
    units = static_cast<uint64_t>(scaled >> shift);
    if ((scaled & ((one << shift) - 1)) >= (one << (shift - 1))) ++units;
  }

  if ((bits >> 63) != 0) *p++ = '-';  // -0.0 too, as the engine writes it
  p = gen_put_u64(p, units / 1000000000u);
  *p++ = '.';
  uint32_t fraction = static_cast<uint32_t>(units % 1000000000u);
  for (int32_t i = 7; i >= 1; i -= 2) {
    std::memcpy(p + i, kDigitPairs + (fraction % 100) * 2, 2);
    fraction /= 100;
  }
  p[0] = static_cast<char>('0' + fraction);
  return p + 9;
}
