// The format engine: reads % specifications, converts integers, characters
// and texts, and emits fields; the front ends route the characters to
// buffers, streams and heap blocks.
#include "base/format/mt_vsprintf.h"

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/format/mt_vsprintf_internal.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"

// Declared for the hexadecimal floating conversion; nothing tests it.
GSWITCH_DECLARE(gsw_SupportHexFloatFormat, "SupportHexFloatFormat", 1);

// Window and count are kept apart here: without an overflow handler, only what fits before lim is
// stored, yet count grows by the full n. That is how a bounded front end can return the length the
// whole text would have had.
void gen_out_fill_slow(GenOut* out, char c, size_t n) {
  if (out->overflow == nullptr) {
    // Nowhere to go past the window: fill what fits, count the rest.
    size_t room = static_cast<size_t>(out->lim - out->cur);
    if (room > n) room = n;
    if (room > 0) {
      std::memset(out->cur, c, room);
      out->cur += room;
    }
    out->count += static_cast<int64_t>(n);
    return;
  }
  // A wide field goes out in pieces of at most 1024 bytes, so a fill of 3000 becomes 1024, 1024
  // and 952. This branch leaves count alone, since the pieces pass through gen_out_write.
  char chunk[1024];
  std::memset(chunk, c, sizeof chunk);
  while (n > 0) {
    size_t k = n < sizeof chunk ? n : sizeof chunk;
    gen_out_write(out, chunk, k);
    n -= k;
  }
}

// Lays a field out in fixed order: left spaces, sign, prefix, padding zeros, segments (each text
// followed by its own zeros), right spaces. With width 8, sign '-', body "42" and zero_pad, len is
// 3 and surplus 5, giving "-0000042". The left flag beats zero_pad, because both fills ahead of
// the body test for it.
int32_t gen_format_emit(GenOut* out, const GenFormatSpec& spec, char sign, const char* prefix,
                        int32_t prefix_len, const GenSegment* body, int32_t parts, bool zero_pad) {
  // Summed in 64 bits, because a precision may ask for nearly INT32_MAX zeros and the other parts
  // come on top.
  int64_t len = (sign != 0 ? 1 : 0) + prefix_len;
  for (int32_t i = 0; i < parts; ++i) len += body[i].len + body[i].zeros;
  int64_t surplus = spec.width > len ? spec.width - len : 0;
  if (surplus > 0 && !spec.left && !zero_pad) gen_out_fill(out, ' ', surplus);
  if (sign != 0) gen_out_put(out, sign);
  if (prefix_len > 0) gen_out_write(out, prefix, prefix_len);
  if (surplus > 0 && !spec.left && zero_pad) gen_out_fill(out, '0', surplus);
  for (int32_t i = 0; i < parts; ++i) {
    gen_out_write(out, body[i].text, body[i].len);
    gen_out_fill(out, '0', body[i].zeros);
  }
  if (surplus > 0 && spec.left) gen_out_fill(out, ' ', surplus);
  return static_cast<int32_t>(len + surplus);
}

namespace {

// Writes digits backward from end, lowest first, and returns the first one. For 0x1f with shift 4
// it stores 'f', then '1'. Zero yields no digits at all and returns end, so each caller decides
// whether a "0" is printed.
char* radix_digits(uint64_t v, char* end, unsigned shift, const char* set) {
  const uint64_t mask = (1u << shift) - 1;
  while (v != 0) {
    *--end = set[v & mask];
    v >>= shift;
  }
  return end;
}

// Width and precision numbers saturate instead of overflowing.
int32_t read_number(const char*& f) {
  // With no digit at f the result is 0 and f stays put, which is what makes an absent width 0 and
  // "%.f" a precision of 0.
  int64_t v = 0;
  while (*f >= '0' && *f <= '9') {
    // Once v has reached INT32_MAX it stops growing, so it stays below about 2.2e10 and cannot
    // overflow 64 bits. The remaining digits are still skipped, or they would be taken for the
    // conversion.
    if (v < INT32_MAX) v = v * 10 + (*f - '0');
    ++f;
  }
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// One 16-bit wide character (or a surrogate pair) in the locale encoding.
// Returns the byte count, or -1 when it has none; *used gets the 16-bit
// units consumed.
int32_t wide_to_mb(const char16_t* w, char* out, int32_t* used) {
  char32_t c = w[0];
  *used = 1;
  // The second unit is read only after a high surrogate, so the text's NUL is a sufficient end.
  // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate goes to wcrtomb as
  // it stands.
  if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
    c = 0x10000 + ((c - 0xD800) << 10) + (w[1] - 0xDC00);
    *used = 2;
  }
  // A fresh state per call keeps characters independent, so emit_string can convert the same text
  // twice and get the same bytes.
  std::mbstate_t state{};
  size_t n = std::wcrtomb(out, static_cast<wchar_t>(c), &state);
  return n == static_cast<size_t>(-1) ? -1 : static_cast<int32_t>(n);
}

// The state of one pass over a format. The argument cursor is held by pointer, so everything the
// helpers and gen_format_float take from it is also seen by the caller that passed it in.
struct Engine {
  GenOut* out;
  va_list* ap;
  int32_t* error_code;  // non-null: strict mode

  // Ends the run with -1; the code is stored only in strict mode. Characters already sent to the
  // output stay there.
  int64_t fail(int32_t code) {
    if (error_code != nullptr) *error_code = code;
    return -1;
  }

  // A single character or byte sequence as a field; the zero flag pads.
  void emit_char_field(const GenFormatSpec& spec, const char* bytes, int32_t n) {
    // Precision plays no part for a single character, and zero padding is honoured here, unlike in
    // emit_text.
    GenSegment seg{bytes, n, 0};
    gen_format_emit(out, spec, 0, nullptr, 0, &seg, 1, spec.zero);
  }

  void emit_integer(GenFormatSpec& spec, char conv) {
    uint64_t value;
    char sign = 0;
    if (conv == 'd' || conv == 'i') {
      int64_t v;
      if (spec.is64)
        v = va_arg(*ap, int64_t);
      else
        v = va_arg(*ap, int32_t);
      // Arguments narrower than int arrive promoted, so they are read as 32 bits and cut down
      // afterwards: %hhd with 300 prints 44.
      if (spec.is_char)
        v = static_cast<int8_t>(v);
      else if (spec.is_short)
        v = static_cast<int16_t>(v);
      if (v < 0) {
        sign = '-';
        // Negated as unsigned, because INT64_MIN has no positive int64_t counterpart; this way it
        // correctly gives 2^63.
        value = 0 - static_cast<uint64_t>(v);
      } else {
        sign = spec.sign;
        value = static_cast<uint64_t>(v);
      }
    } else if (conv == 'p') {
      value = reinterpret_cast<uintptr_t>(va_arg(*ap, void*));
    } else {
      if (spec.is64)
        value = va_arg(*ap, uint64_t);
      else
        value = va_arg(*ap, uint32_t);
      if (spec.is_char)
        value = static_cast<uint8_t>(value);
      else if (spec.is_short)
        value = static_cast<uint16_t>(value);
    }

    // The longest text is octal: 22 digits for 64 bits plus the '0' of the alternate form.
    // Precision zeros are never stored here; they travel as a count in the segment.
    char buf[32];
    char* end = buf + sizeof buf;
    char* digits;
    const char* prefix = nullptr;
    int32_t prefix_len = 0;
    // conv arrives in lower case, so the letter case has to come from spec.conversion, which keeps
    // the character as written.
    bool upper = spec.conversion == 'X' || spec.conversion == 'P';
    switch (conv) {
      case 'o':
        digits = radix_digits(value, end, 3, "01234567");
        // The added '0' counts as a digit toward the precision: 8 with "%#.3o" becomes "010" with
        // no further zeros. A zero value needs it only at precision 0, since otherwise min_digits
        // already supplies a zero.
        if (spec.alternate && (value != 0 || spec.precision == 0)) *--digits = '0';
        break;
      case 'x':
      case 'p':
        digits = radix_digits(value, end, 4, upper ? "0123456789ABCDEF" : "0123456789abcdef");
        if (spec.alternate && value != 0) {
          prefix = upper ? "0X" : "0x";
          prefix_len = 2;
        }
        break;
      default:
        digits = gen_decimal_digits(value, end);
        break;
    }
    int32_t ndigits = static_cast<int32_t>(end - digits);
    bool has_precision = spec.precision != kGenPrecisionAbsent;
    // Without a precision at least one digit is due, which prints 0 as "0"; with "%.0x" a zero
    // value prints no digits.
    int32_t min_digits = has_precision ? spec.precision : 1;
    // The first segment has no text, only zeros, which places the precision zeros between prefix
    // and digits: 0x1f with "%#.4x" gives "0x", "00", "1f".
    GenSegment body[2] = {{nullptr, 0, min_digits > ndigits ? min_digits - ndigits : 0},
                          {digits, ndigits, 0}};
    // A given precision cancels the zero flag, so 5 with "%08.3d" is five spaces and "005".
    gen_format_emit(out, spec, sign, prefix, prefix_len, body, 2, spec.zero && !has_precision);
  }

  // Returns false when a wide text cannot be converted.
  bool emit_string(GenFormatSpec& spec) {
    spec.string_marker = true;
    // INT32_MAX stands for "no limit"; emit_text tests for this very value to choose between
    // strlen and strnlen.
    int32_t limit = spec.precision != kGenPrecisionAbsent ? spec.precision : INT32_MAX;
    if (spec.wide) {
      const char16_t* w = va_arg(*ap, const char16_t*);
      if (w == nullptr) {
        // The substitute text obeys width and precision like any other, so "%.3ls" of a null
        // prints "(nu".
        emit_text(spec, "(null)", limit);
        return true;
      }
      // First pass: the length that fits the precision.
      int64_t len = 0;
      // The text is converted twice because right-aligned padding must go out before it, and its
      // byte length is known only after conversion. No heap block is needed for the result.
      char mb[MB_LEN_MAX];
      int32_t used = 0;
      for (const char16_t* p = w; *p != 0; p += used) {
        int32_t n = wide_to_mb(p, mb, &used);
        // Failing in this pass means nothing of the field has been written yet. Characters beyond
        // the precision limit are not covered, except the one that crosses it.
        if (n < 0) return false;
        // Precision counts bytes, but a character that would cross the limit is dropped whole, so
        // a multibyte sequence is never split.
        if (len + n > limit) break;
        len += n;
      }
      int64_t surplus = spec.width > len ? spec.width - len : 0;
      if (!spec.left) gen_out_fill(out, ' ', surplus);
      int64_t written = 0;
      // Retraces the first pass and stops at len bytes. Each character reached here has already
      // been converted once, so n needs no error check.
      for (const char16_t* p = w; *p != 0 && written < len; p += used) {
        int32_t n = wide_to_mb(p, mb, &used);
        gen_out_write(out, mb, n);
        written += n;
      }
      if (spec.left) gen_out_fill(out, ' ', surplus);
      return true;
    }
    const char* s = va_arg(*ap, const char*);
    emit_text(spec, s != nullptr ? s : "(null)", limit);
    return true;
  }

  void emit_text(const GenFormatSpec& spec, const char* s, int32_t limit) {
    // With a precision, at most limit bytes are read, so the text may lack a NUL if it is at least
    // that long.
    size_t len = limit == INT32_MAX ? std::strlen(s) : strnlen(s, static_cast<size_t>(limit));
    // Width is compared before subtracting, since the unsigned difference would wrap for a text
    // longer than the field.
    size_t surplus = spec.width > 0 && static_cast<size_t>(spec.width) > len ? spec.width - len : 0;
    if (!spec.left) gen_out_fill(out, ' ', surplus);
    gen_out_write(out, s, len);
    if (spec.left) gen_out_fill(out, ' ', surplus);
  }

  // Stores the characters produced so far, including those a bounded buffer had no room for. The
  // size flags choose how many bytes are written through the pointer, and a null pointer is
  // consumed but skipped.
  void store_count(const GenFormatSpec& spec) {
    void* p = va_arg(*ap, void*);
    if (p == nullptr) return;
    if (spec.is_char)
      *static_cast<signed char*>(p) = static_cast<signed char>(out->count);
    else if (spec.is_short)
      *static_cast<int16_t*>(p) = static_cast<int16_t>(out->count);
    else if (spec.is64)
      *static_cast<int64_t*>(p) = out->count;
    else
      *static_cast<int32_t*>(p) = static_cast<int32_t>(out->count);
  }

  // A bare %d, %i, %u or %x (no flags, width or precision; no size, or
  // I64 / ll) or %s is written straight, without the field machinery: the
  // texts formatted per record are mostly made of these. Anything else,
  // and %s in strict mode (which checks for a null text), returns false
  // with nothing consumed.
  bool bare_conversion(const char*& f) {
    // Parsing runs on a copy; f moves only on success, so after a false return run() can read the
    // same specification again from its first character.
    const char* p = f;
    bool is64 = false;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      is64 = true;
      p += 3;
    } else if (p[0] == 'l' && p[1] == 'l') {
      is64 = true;
      p += 2;
    }
    // Enough for the 20 decimal digits of the largest 64-bit value; a minus sign goes straight to
    // the output instead.
    char buf[24];
    char* end = buf + sizeof buf;
    char* digits;
    switch (*p) {
      case 'd':
      case 'i': {
        int64_t v = is64 ? va_arg(*ap, int64_t) : va_arg(*ap, int32_t);
        if (v < 0) {
          gen_out_put(out, '-');
          digits = gen_decimal_digits(0 - static_cast<uint64_t>(v), end);
        } else {
          digits = gen_decimal_digits(static_cast<uint64_t>(v), end);
        }
        break;
      }
      case 'u':
        digits = gen_decimal_digits(is64 ? va_arg(*ap, uint64_t) : va_arg(*ap, uint32_t), end);
        break;
      case 'x':
        digits = radix_digits(is64 ? va_arg(*ap, uint64_t) : va_arg(*ap, uint32_t), end, 4,
                              "0123456789abcdef");
        break;
      case 's': {
        // This test must come before va_arg, because run() will fetch the same argument through
        // the full path.
        if (is64 || error_code != nullptr) return false;
        const char* s = va_arg(*ap, const char*);
        if (s == nullptr) s = "(null)";
        gen_out_write(out, s, std::strlen(s));
        f = p + 1;
        return true;
      }
      default:
        return false;
    }
    // Zero leaves the digit text empty, so its "0" is added here.
    if (digits == end) *--digits = '0';
    gen_out_write(out, digits, static_cast<size_t>(end - digits));
    f = p + 1;
    return true;
  }

  int64_t run(const char* f) {
    if (f == nullptr) f = "(null)";
    for (;;) {
      const char* plain = f;
      while (*f != '\0' && *f != '%') ++f;
      // Literal text between conversions goes out as one piece, not character by character.
      gen_out_write(out, plain, static_cast<size_t>(f - plain));
      if (*f == '\0') break;
      ++f;
      if (bare_conversion(f)) continue;

      GenFormatSpec spec;
      for (;; ++f) {
        if (*f == '-')
          spec.left = true;
        else if (*f == '+')
          spec.sign = '+';
        else if (*f == ' ') {
          // A plus beats a space in whichever order the two flags appear.
          if (spec.sign != '+') spec.sign = ' ';
        } else if (*f == '0')
          spec.zero = true;
        else if (*f == '#')
          spec.alternate = true;
        else
          break;
      }
      if (*f == '*') {
        ++f;
        int32_t w = va_arg(*ap, int32_t);
        // A negative width argument means the left flag plus its absolute value. INT32_MIN cannot
        // be negated in 32 bits and becomes INT32_MAX.
        if (w < 0) {
          spec.left = true;
          w = w == INT32_MIN ? INT32_MAX : -w;
        }
        spec.width = w;
      } else {
        spec.width = read_number(f);
      }
      if (*f == '.') {
        ++f;
        if (*f == '*') {
          ++f;
          int32_t p = va_arg(*ap, int32_t);
          // A negative precision argument counts as none given, so the conversion's default
          // applies rather than 0.
          spec.precision = p < 0 ? kGenPrecisionAbsent : p;
        } else {
          spec.precision = read_number(f);
        }
      }
      while (*f == ' ') ++f;
      switch (*f) {
        case 'l':
          if (f[1] == 'l') {
            spec.is64 = true;
            f += 2;
          } else {
            // A single 'l' only marks c and s as wide; emit_integer ignores the flag, so "%ld"
            // takes a 32-bit argument.
            spec.wide = true;
            ++f;
          }
          break;
        case 'L':
          spec.long_double = spec.is64 = true;
          ++f;
          break;
        case 'j':
        case 'z':
        case 't':
          spec.is64 = true;
          ++f;
          break;
        case 'I':
          spec.is64 = true;
          f += (f[1] == '6' && f[2] == '4') ? 3 : 1;
          break;
        case 'h':
          if (f[1] == 'h') {
            spec.is_char = true;
            f += 2;
          } else {
            spec.is_short = true;
            ++f;
          }
          break;
        default:
          break;
      }
      char conv = *f;
      if (conv == '\0') break;  // an unfinished conversion ends the text
      ++f;
      spec.conversion = conv;
      // Upper-case letters share the routine of their lower-case form, while spec.conversion keeps
      // the original for the letter case of the output.
      char lower = (conv >= 'A' && conv <= 'Z') ? static_cast<char>(conv + 32) : conv;
      switch (lower) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
          emit_integer(spec, lower);
          break;
        case 'p':
          spec.is64 = true;
          emit_integer(spec, 'p');
          break;
        case 'c': {
          spec.char_marker = true;
          int32_t c = va_arg(*ap, int32_t);
          if (spec.wide) {
            // The zero second unit keeps wide_to_mb from pairing: a single argument carries one
            // 16-bit unit, so half a surrogate pair cannot find its partner here.
            char16_t w[2] = {static_cast<char16_t>(c), 0};
            char mb[MB_LEN_MAX];
            int32_t used = 0;
            int32_t n = wide_to_mb(w, mb, &used);
            if (n < 0) return fail(GEN_FORMAT_ERR_WIDE_CHAR);
            emit_char_field(spec, mb, n);
          } else {
            char ch = static_cast<char>(c);
            emit_char_field(spec, &ch, 1);
          }
          break;
        }
        case 's':
          if (error_code != nullptr) {
            // Strict mode refuses a null text; peek without consuming.
            va_list peek;
            va_copy(peek, *ap);
            bool null_text = va_arg(peek, const void*) == nullptr;
            va_end(peek);
            // Returning here leaves the null argument unconsumed at the caller's cursor.
            if (null_text) return fail(GEN_FORMAT_ERR_NULL_STRING);
          }
          if (!emit_string(spec)) return fail(GEN_FORMAT_ERR_WIDE_CHAR);
          break;
        case 'n':
          // Refused before the pointer is fetched, so strict mode never writes through an
          // argument.
          if (error_code != nullptr) return fail(GEN_FORMAT_ERR_PERCENT_N);
          store_count(spec);
          break;
        case 'a':
        case 'e':
        case 'f':
        case 'g':
          gen_format_float(out, spec, ap);
          break;
        default:
          // An unknown letter prints itself, padded to the width, and takes no argument. "%%" also
          // arrives here, as bare_conversion does not handle it.
          spec.char_marker = true;
          emit_char_field(spec, &conv, 1);
          break;
      }
    }
    return out->count;
  }
};

// The full count, or -1 on an error of strict mode.
int64_t run_engine(GenOut* out, const char* format, va_list* cursor, int32_t* error_code) {
  Engine e{out, cursor, error_code};
  return e.run(format);
}

// A count the front ends can return: past INT32_MAX the text has no int
// length, and a wrapped count could make a caller believe it fit, so the
// result is -1, as the C library's printf family gives.
int32_t count_result(int64_t n) { return n > INT32_MAX ? -1 : static_cast<int32_t>(n); }

// --- output targets ---

struct PutTarget {
  gen_put_fn put;
  void* user;
};

// gen_format_engine sets no window, so characters reach put through here. The unsigned cast hands
// byte 0xE9 over as 233, not as a negative number.
void put_overflow(GenOut* out, const char* s, size_t n) {
  auto* t = static_cast<PutTarget*>(out->ctx);
  for (size_t i = 0; i < n; ++i) t->put(static_cast<unsigned char>(s[i]), t->user);
}

// Unbounded buffer: the window keeps moving forward.
void unbounded_overflow(GenOut* out, const char* s, size_t n) {
  // gen_vsprintf starts with an empty window, so its first write lands here. The new 4096-byte
  // window only lets later writes skip this call; it says nothing about the room the caller's
  // buffer really has.
  std::memcpy(out->cur, s, n);
  out->cur += n;
  out->lim = out->cur + 4096;
}

// Collects output on the stack so that the stream sees few large writes. accepted sums what fwrite
// reported, which may be less than what was formatted.
struct StreamTarget {
  FILE* stream;
  char buf[1024];
  int64_t accepted;
};

void stream_flush(GenOut* out) {
  auto* t = static_cast<StreamTarget*>(out->ctx);
  size_t n = static_cast<size_t>(out->cur - t->buf);
  if (n > 0) t->accepted += static_cast<int64_t>(std::fwrite(t->buf, 1, n, t->stream));
  // The buffer is emptied even after a short write: bytes the stream refused are dropped and show
  // up only as a lower accepted count.
  out->cur = t->buf;
}

void stream_overflow(GenOut* out, const char* s, size_t n) {
  // Flushing first keeps the order of the text. A piece of 1024 bytes or more then goes straight
  // to the stream, and a smaller one is sure to fit the emptied buffer.
  stream_flush(out);
  auto* t = static_cast<StreamTarget*>(out->ctx);
  if (n >= sizeof t->buf) {
    t->accepted += static_cast<int64_t>(std::fwrite(s, 1, n, t->stream));
    return;
  }
  std::memcpy(out->cur, s, n);
  out->cur += n;
}

// gen_asprintf: a stack buffer first, then a heap overflow buffer that grows
// to twice (bytes to write + capacity) whenever it would overflow.
constexpr size_t kStackBytes = 1024;
struct HeapSpill {
  char* heap = nullptr;
  size_t cap = 0;
};

// The first call finds no heap block and starts one holding only what came after the stack buffer.
// For spills of 100 and then 50 bytes the capacity goes to 200, then 2 * (50 + 200) = 500. The
// bytes in use never exceed the old capacity, so adding n always fits.
void spill_overflow(GenOut* out, const char* s, size_t n) {
  auto* h = static_cast<HeapSpill*>(out->ctx);
  // Taken as an offset before the reallocation, because the block may move and out->cur would then
  // point into the old one.
  size_t used = h->heap != nullptr ? static_cast<size_t>(out->cur - h->heap) : 0;
  size_t cap = 2 * (n + h->cap);
  h->heap = static_cast<char*>(gen_realloc_array(h->heap, cap, 1));
  h->cap = cap;
  std::memcpy(h->heap + used, s, n);
  out->cur = h->heap + used + n;
  out->lim = h->heap + cap;
}

int64_t bounded(char* buf, size_t size, const char* format, va_list* cursor, int32_t* err) {
  GenOut out;
  // One byte is held back for the NUL, so size 100 gives a window of 99. With size 0 or a null
  // buffer there is no window and the run only counts.
  if (size > 0 && buf != nullptr) {
    out.cur = buf;
    out.lim = buf + (size - 1);
  }
  int64_t n = run_engine(&out, format, cursor, err);
  // Terminated even when the run failed, so the buffer then holds the text produced up to the
  // error.
  if (size > 0 && buf != nullptr) *out.cur = '\0';
  return n;
}

}  // namespace

int32_t gen_format_engine(void* user, gen_put_fn put, const char* format, va_list* cursor,
                          int32_t* error_code) {
  PutTarget target{put, user};
  GenOut out;
  // With a null put no handler is set, and the engine just counts.
  if (put != nullptr) {
    out.overflow = put_overflow;
    out.ctx = &target;
  }
  return count_result(run_engine(&out, format, cursor, error_code));
}

int32_t gen_vformat(void* user, gen_put_fn put, const char* format, va_list args) {
  // The engine needs a va_list pointer. Where va_list is an array type, a parameter of that type
  // has decayed and its address would have the wrong type, so a local copy is used; the same holds
  // in the other front ends taking args.
  va_list cursor;
  va_copy(cursor, args);
  int32_t n = gen_format_engine(user, put, format, &cursor, nullptr);
  va_end(cursor);
  return n;
}

int32_t gen_vsprintf(char* buf, const char* format, va_list args) {
  GenOut out;
  out.cur = buf;
  // The window starts empty, which sends the first write to unbounded_overflow.
  out.lim = buf;
  out.overflow = unbounded_overflow;
  va_list cursor;
  va_copy(cursor, args);
  int64_t n = run_engine(&out, format, &cursor, nullptr);
  va_end(cursor);
  *out.cur = '\0';
  return count_result(n);
}

int32_t gen_sprintf(char* buf, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_vsprintf(buf, format, ap);
  va_end(ap);
  return n;
}

int32_t gen_vsnprintf(char* buf, size_t size, const char* format, va_list args) {
  va_list cursor;
  va_copy(cursor, args);
  int64_t n = bounded(buf, size, format, &cursor, nullptr);
  va_end(cursor);
  return count_result(n);
}

int32_t gen_snprintf(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

int32_t gen_vsnprintf_ex(char* buf, size_t size, const char* format, va_list* cursor,
                         gen_format_error_fn on_error) {
  // Without a handler the run is not strict. Either way the caller's own cursor is used, not a
  // copy, so it moves past the arguments read.
  if (on_error == nullptr) return count_result(bounded(buf, size, format, cursor, nullptr));
  int32_t code = 0;
  int64_t n = bounded(buf, size, format, cursor, &code);
  // on_error sees only errors of the run itself; a text longer than INT32_MAX returns -1 without
  // calling it.
  return n < 0 ? on_error(code) : count_result(n);
}

int32_t gen_vfprintf(FILE* stream, const char* format, va_list args) {
  // Checked before the run, because the engine would otherwise print "(null)" for a null format.
  if (stream == nullptr || format == nullptr) return -1;
  StreamTarget target;
  target.stream = stream;
  target.accepted = 0;
  GenOut out;
  out.cur = target.buf;
  out.lim = target.buf + sizeof target.buf;
  out.overflow = stream_overflow;
  out.ctx = &target;
  va_list cursor;
  va_copy(cursor, args);
  run_engine(&out, format, &cursor, nullptr);
  va_end(cursor);
  // Up to a full buffer may still be waiting, and accepted is complete only after this flush.
  stream_flush(&out);
  return count_result(target.accepted);
}

int32_t gen_fprintf(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = gen_vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}

char* gen_asprintf(const char* format, va_list args) {
  if (format == nullptr) {
    gen_error("[%s]: Format was NULL (illegal).", "gen_asprintf");
    return nullptr;
  }
  char stack[kStackBytes];
  HeapSpill spill;
  GenOut out;
  out.cur = stack;
  out.lim = stack + sizeof stack;
  out.overflow = spill_overflow;
  out.ctx = &spill;
  va_list cursor;
  va_copy(cursor, args);
  run_engine(&out, format, &cursor, nullptr);
  va_end(cursor);
  // The count is taken from out, not from the run's result, because that is -1 after a failed wide
  // character while the text before it is still returned.
  uint64_t total = static_cast<uint64_t>(out.count);
  size_t in_stack = total < kStackBytes ? static_cast<size_t>(total) : kStackBytes;
  // The extra byte is for the NUL. No line below stores it, so this relies on the block arriving
  // zeroed.
  char* result = static_cast<char*>(gen_alloc_hook(total + 1, 1));
  std::memcpy(result, stack, in_stack);
  if (spill.heap != nullptr) {
    // The heap part continues exactly where the stack part ends. This counts on the stack buffer
    // having been filled to its last byte before the first spill.
    std::memcpy(result + in_stack, spill.heap, static_cast<size_t>(total) - in_stack);
    gen_free_hook(spill.heap);
  }
  return result;
}

char* gen_asprintf_varargs(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* s = gen_asprintf(format, ap);
  va_end(ap);
  return s;
}

char* gen_vasprintf_malloc(const char* format, va_list args) {
  // Counted in 64 bits, so a text past INT32_MAX still gets its whole block.
  va_list cursor;
  va_copy(cursor, args);
  // No window and no handler: this first pass only measures. Each pass needs its own copy of args,
  // since a run uses its cursor up.
  GenOut counter;
  int64_t n = run_engine(&counter, format, &cursor, nullptr);
  va_end(cursor);
  // A failed conversion gives a block of one byte, in which the second pass leaves just the NUL,
  // so the caller gets an empty text rather than null.
  size_t bytes = static_cast<size_t>(n < 0 ? 0 : n) + 1;
  char* p = static_cast<char*>(std::malloc(bytes));
  if (p == nullptr) OUT_OF_MEM(bytes);
  va_copy(cursor, args);
  bounded(p, bytes, format, &cursor, nullptr);
  va_end(cursor);
  return p;
}

char* gen_asprintf_malloc(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* s = gen_vasprintf_malloc(format, ap);
  va_end(ap);
  return s;
}

// For 'x' the value is printed as unsigned, so -1 gives sixteen f's. The longest result is
// INT64_MIN in decimal, 20 characters and the NUL; a kind other than 'x' or 'd' is a fatal error.
char* gen_str64(char* buf, int64_t value, char kind) {
  if (buf == nullptr) ERROR_EXIT(1, "gen_str64(): Buffer to fill is NULL");
  // The runtime's formatter, as the original did; 21 bytes always suffice.
  if (kind == 'x')
    std::snprintf(buf, 21, "%" PRIx64, static_cast<uint64_t>(value));
  else if (kind == 'd')
    std::snprintf(buf, 21, "%" PRId64, value);
  else
    ERROR_EXIT(1, "gen_str64(): Unrecognized format character");
  return buf;
}
