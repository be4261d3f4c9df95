// Internals shared by the format engine and its floating-point conversions:
// the output window, the conversion record and the field emitter.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Where produced characters go. Characters are copied straight into the
// window [cur, lim); what does not fit is handed to `overflow`, which may
// write it elsewhere and move the window (a null overflow drops it: bounded
// buffers and counting). `count` counts every character produced.
struct GenOut {
  char* cur = nullptr;
  char* lim = nullptr;
  void (*overflow)(GenOut* out, const char* s, size_t n) = nullptr;
  int64_t count = 0;
  void* ctx = nullptr;  // the front end's own state
};

void gen_out_fill_slow(GenOut* out, char c, size_t n);

inline void gen_out_write(GenOut* out, const char* s, size_t n) {
  if (n == 0) return;
  out->count += static_cast<int64_t>(n);
  size_t room = static_cast<size_t>(out->lim - out->cur);
  if (n <= room) {
    std::memcpy(out->cur, s, n);
    out->cur += n;
    return;
  }
  if (room != 0) {
    std::memcpy(out->cur, s, room);
    out->cur += room;
  }
  if (out->overflow != nullptr) out->overflow(out, s + room, n - room);
}

inline void gen_out_put(GenOut* out, char c) {
  if (out->cur != out->lim) {
    ++out->count;
    *out->cur++ = c;
  } else {
    gen_out_write(out, &c, 1);
  }
}

inline void gen_out_fill(GenOut* out, char c, size_t n) {
  if (n == 0) return;
  size_t room = static_cast<size_t>(out->lim - out->cur);
  if (n <= room) {
    out->count += static_cast<int64_t>(n);
    std::memset(out->cur, c, n);
    out->cur += n;
    return;
  }
  gen_out_fill_slow(out, c, n);
}

constexpr int32_t kGenPrecisionAbsent = -32000;

// One % conversion, filled anew for each.
struct GenFormatSpec {
  int32_t width = 0;
  int32_t precision = kGenPrecisionAbsent;
  int32_t extra_zeros = 0;  // zeros before a hexadecimal float's exponent
  bool zero = false;
  bool left = false;
  char sign = 0;  // '+' or ' ' from the flags
  bool alternate = false;
  bool string_marker = false;
  bool char_marker = false;
  bool wide = false;         // a single "l"
  bool is64 = false;         // ll, L, j, z, t, I, I64
  bool long_double = false;  // L
  bool is_short = false;     // h
  bool is_char = false;      // hh
  char conversion = 0;
};

// A piece of a field's body: `len` bytes of text followed by `zeros` '0's.
struct GenSegment {
  const char* text;
  int32_t len;
  int32_t zeros;
};

// Emits a number-like field: leading blanks, sign, prefix, padding zeros
// (when zero_pad), the body, trailing blanks (left flag). Returns the field
// length.
int32_t gen_format_emit(GenOut* out, const GenFormatSpec& spec, char sign, const char* prefix,
                        int32_t prefix_len, const GenSegment* body, int32_t parts, bool zero_pad);

// Decimal digits of |value| into buf (at least 40 bytes): `wanted`
// significant digits (exponent mode) or digits after the point (fixed mode),
// at most 17, rounded half up on the text. Returns the number of digits
// before the decimal point (0 for zero).
int32_t gen_float_digits(char* buf, double value, int32_t wanted, bool fixed, bool long_flag);

// The a, e, f and g conversions: reads one double from the cursor.
int32_t gen_format_float(GenOut* out, GenFormatSpec& spec, va_list* cursor);

// "00" to "99", two characters each: decimal digits are written in pairs.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of v backwards ending at end (none for zero);
// returns the first digit.
inline char* gen_decimal_digits(uint64_t v, char* end) {
  while (v >= 100) {
    const char* pair = kDigitPairs + (v % 100) * 2;
    v /= 100;
    *--end = pair[1];
    *--end = pair[0];
  }
  if (v >= 10) {
    const char* pair = kDigitPairs + v * 2;
    *--end = pair[1];
    *--end = pair[0];
  } else if (v > 0) {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}
