// Target addresses in the process-wide address mode. Modes other than the
// four known ones are handled as 64-bit, as the formatter does.
#include "base/tables/gadr.h"

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"

namespace {

// Shared by the whole process and read by nearly every function here. An address does not record
// its mode, so the same two words mean something else after a change of mode.
int32_t g_mode = GADR_MODE_32BIT;

// Both words set to this value form the invalid address, which every mode recognises.
constexpr uint32_t kOnes = 0xFFFFFFFFu;

uint64_t u64(const gadr* a) { return (static_cast<uint64_t>(a->high) << 32) | a->low; }
void set64(gadr* a, uint64_t v) {
  a->low = static_cast<uint32_t>(v);
  a->high = static_cast<uint32_t>(v >> 32);
}
uint32_t off(const gadr* a) { return a->low & 0xFFFFu; }
uint32_t seg(const gadr* a) { return a->low >> 16; }
// Segment and offset wrap separately: an offset overflow is cut off and never carries into the
// segment, and segment bits above 16 are shifted out.
uint32_t seg_off(uint32_t segment, uint32_t offset) { return (segment << 16) | (offset & 0xFFFFu); }
// Replaces the offset, keeping segment and high word.
void set_off(gadr* a, uint32_t offset) { a->low = (a->low & 0xFFFF0000u) | (offset & 0xFFFFu); }
bool is16() { return g_mode == GADR_MODE_16BIT || g_mode == GADR_MODE_16BIT_16SEG; }
// Tests by exclusion so that unknown modes count as 64-bit; gadr_mode_is_64bit, in contrast,
// matches only the exact mode.
bool is64() {
  return g_mode != GADR_MODE_16BIT && g_mode != GADR_MODE_16BIT_16SEG && g_mode != GADR_MODE_32BIT;
}

// Comparison key: the offset in mode 0, the low word in modes 1 and 2, the
// whole value in mode 3.
uint64_t key(const gadr* a) {
  if (g_mode == GADR_MODE_16BIT) return off(a);
  if (is64()) return u64(a);
  return a->low;
}

// Compares instead of subtracting, since a 64-bit difference would not fit the result.
int32_t cmp(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

void warn_range() { gen_warning("gadr: invalid range"); }

// Range rule for 16- and 32-bit keys: a wrapped range is accepted when it is
// shorter than half the address space.
int32_t range_narrow(uint32_t v, uint32_t s, uint32_t e, int width) {
  // The end is exclusive, so a range with s equal to e is empty and never gives 0.
  if (s <= e) return v < s ? -1 : (v < e ? 0 : 1);
  // For width 16, s 0xFFF0 and e 0x10 differ by 0xFFE0, more than 0x8000, so this is a wrapped
  // range of 0x20 addresses: 0xFFF8 and 5 give 0, while 0x100 gives -1.
  if (s - e > (1u << (width - 1))) return (v >= s || v < e) ? 0 : -1;
  warn_range();
  // A rejected range contains nothing; the answer only tells on which side of the start v lies.
  return v < s ? -1 : 1;
}

// 64-bit rule: only a range from the top 4 GB into the bottom 4 GB may wrap.
int32_t range_wide(const gadr* v, const gadr* s, const gadr* e) {
  uint64_t vv = u64(v), sv = u64(s), ev = u64(e);
  if (sv <= ev) return vv < sv ? -1 : (vv < ev ? 0 : 1);
  // With start 0xFFFFFFFF_FFFFF000 and end 0x1000, address 0 is inside, and everything between end
  // and start counts as before the range.
  if (s->high == kOnes && e->high == 0) return (vv >= sv || vv < ev) ? 0 : -1;
  warn_range();
  return vv < sv ? -1 : 1;
}

// Position of the highest set bit, counted from 1: 8 gives 4, 0 gives 0.
int bit_length(uint32_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_hex accepted. The tests rely on digits, capitals and small letters
// following each other in that order in ASCII.
uint32_t hex_value(char c) {
  if (c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Up to 8 hex digits; *count receives how many were read.
const char* read_hex8(const char* p, uint32_t* value, int* count) {
  uint32_t v = 0;
  int n = 0;
  // Stopping after eight digits keeps the shift from pushing out earlier ones. Without any digit,
  // value and count are both 0 and p does not move.
  while (n < 8 && is_hex(*p)) {
    v = (v << 4) | hex_value(*p);
    ++p;
    ++n;
  }
  *value = v;
  *count = n;
  return p;
}

void warn_unimplemented_16bit() { gen_error("gadr: unimplemented 16bit case"); }

}  // namespace

// --- mode ---

int32_t gadr_set_mode(int32_t mode) {
  // The previous mode is returned so that a caller can switch for a while and then restore it.
  int32_t previous = g_mode;
  g_mode = mode;
  return previous;
}

int32_t gadr_get_mode() { return g_mode; }
bool gadr_mode_is_16bit() { return g_mode == GADR_MODE_16BIT; }
bool gadr_mode_is_16bit_16seg() { return g_mode == GADR_MODE_16BIT_16SEG; }
bool gadr_mode_is_32bit() { return g_mode == GADR_MODE_32BIT; }
bool gadr_mode_is_64bit() { return g_mode == GADR_MODE_64BIT; }

const char* adr_name_from_mode(int32_t mode) {
  switch (mode) {
    case GADR_MODE_16BIT:
      return "16bit";
    case GADR_MODE_16BIT_16SEG:
      return "16bit-16seg";
    case GADR_MODE_32BIT:
      return "32bit";
    case GADR_MODE_64BIT:
      return "64bit";
    default:
      gen_error("[adr_name_from_mode]: unknown mode!");
      return "unknown";
  }
}

// A segment size of 0 means flat addresses. Any combination not listed is reported and treated as
// 32-bit.
int32_t gadr_get_mode_for_adr_byte_size(int32_t addressBytes, int32_t segmentBytes) {
  if (segmentBytes == 0) {
    if (addressBytes == 2) return GADR_MODE_16BIT;
    if (addressBytes == 4) return GADR_MODE_32BIT;
    if (addressBytes == 8) return GADR_MODE_64BIT;
  } else if (addressBytes == 2 && segmentBytes == 2) {
    return GADR_MODE_16BIT_16SEG;
  }
  gen_error("[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
  return GADR_MODE_32BIT;
}

int32_t gadr_encoding_from_mode(int32_t mode) {
  switch (mode) {
    case GADR_MODE_16BIT:
      return 2;
    case GADR_MODE_16BIT_16SEG:
      return 0x42;  // two bytes, segmented
    case GADR_MODE_32BIT:
      return 4;
    case GADR_MODE_64BIT:
      return 8;
    default:
      gen_error("[gadr_encoding_from_mode]: unknown mode!");
      return 4;
  }
}

int32_t gadr_mode_from_encoding(int32_t encoding) {
  // Only the low byte counts, so 0x104 reads as 4. For the four known modes this reverses
  // gadr_encoding_from_mode.
  switch (encoding & 0xFF) {
    case 2:
      return GADR_MODE_16BIT;
    case 0x42:
      return GADR_MODE_16BIT_16SEG;
    case 4:
      return GADR_MODE_32BIT;
    case 8:
      return GADR_MODE_64BIT;
    default:
      gen_error("[gadr_mode_from_encoding]: unknown mode!");
      return GADR_MODE_32BIT;
  }
}

// --- construction and conversion ---

void gadr_clear(gadr* a) { a->low = a->high = 0; }
// Independent of the mode: all ones also has the offset 0xFFFF and the low word that the narrow
// modes test for.
void gadr_set_invalid(gadr* a) { a->low = a->high = kOnes; }
void gadr_copy(gadr* dst, const gadr* src) { *dst = *src; }
void gadr_from_u32(gadr* a, uint32_t v) {
  a->low = v;
  a->high = 0;
}
void gadr_from_u64(gadr* a, uint64_t v) { set64(a, v); }
uint64_t gadr_to_u64(const gadr* a) { return u64(a); }

void gadr_sign_extend(gadr* a) {
  // In the exact 64-bit mode 0x80000000 becomes 0xFFFFFFFF_80000000. A high word that is already
  // set is left alone, and so a 32-bit invalid value turns into the 64-bit one.
  if (g_mode == GADR_MODE_64BIT && a->high == 0 && (a->low & 0x80000000u) != 0) a->high = kOnes;
}

// Returns false when the address did not fit the mode, even though its high word has then been
// cleared. The invalid address passes in every mode.
bool gadr_check_format(gadr* a, bool report) {
  if (a->low == kOnes && a->high == kOnes) return true;
  bool fits;
  const char* warning = nullptr;
  switch (g_mode) {
    case GADR_MODE_16BIT:
      // A low word of all ones is let through as the invalid value, although its upper half is not
      // zero.
      fits = a->high == 0 && (seg(a) == 0 || a->low == kOnes);
      warning = "gadr: invalid 16bit address format";
      break;
    case GADR_MODE_16BIT_16SEG:
      fits = a->high == 0;
      warning = "gadr: invalid 16bit_16seg address format";
      break;
    case GADR_MODE_32BIT:
      fits = a->high == 0;
      warning = "gadr: invalid 32bit address format";
      break;
    default:
      fits = true;
  }
  if (fits) return true;
  // Only the high word is cleared; segment bits that do not belong in a 16-bit address remain in
  // the low word.
  a->high = 0;
  if (report) gen_warning("%s", warning);
  return false;
}

// --- text ---

namespace {
// The longest text, "0x%08x_%08x", takes 19 characters and a terminator, so 32 bytes are enough.
// The formatters return this scratch memory, so text that must last has to be copied.
char* format_buffer() { return gen_scratch_buffer(8, 32); }
}  // namespace

const char* gadr_format(const gadr* a) {
  char* buf = format_buffer();
  switch (g_mode) {
    case GADR_MODE_16BIT:
      gen_snprintf(buf, 32, "0x%04x", off(a));
      break;
    case GADR_MODE_16BIT_16SEG:
      if (seg(a) != 0)
        gen_snprintf(buf, 32, "0x%04x%04x", seg(a), off(a));
      else
        gen_snprintf(buf, 32, "0x%04x", off(a));
      break;
    case GADR_MODE_32BIT:
      gen_snprintf(buf, 32, "0x%08x", a->low);
      break;
    default:
      // gadr_scan_hex joins the two halves again across the underscore.
      gen_snprintf(buf, 32, "0x%08x_%08x", a->high, a->low);
  }
  return buf;
}

const char* gadr_format_short(const gadr* a) {
  char* buf = format_buffer();
  switch (g_mode) {
    case GADR_MODE_16BIT:
      gen_snprintf(buf, 32, "0x%x", off(a));
      break;
    case GADR_MODE_16BIT_16SEG:
      // The offset keeps its four digits after a segment; otherwise segment 0x12 with offset 5
      // would print as 0x125 instead of 0x120005.
      if (seg(a) != 0)
        gen_snprintf(buf, 32, "0x%x%04x", seg(a), off(a));
      else
        gen_snprintf(buf, 32, "0x%x", off(a));
      break;
    case GADR_MODE_32BIT:
      gen_snprintf(buf, 32, "0x%x", a->low);
      break;
    default:
      if (a->high != 0)
        gen_snprintf(buf, 32, "0x%x_%08x", a->high, a->low);
      else
        gen_snprintf(buf, 32, "0x%x", a->low);
  }
  return buf;
}

const char* gadr_scan_hex(const char* text, uint32_t* low, uint32_t* high) {
  *low = 0;
  *high = 0;
  // Both outputs are already zero here, so a null text reads as address 0.
  if (text == nullptr) return nullptr;
  const char* p = text;
  while (*p == ' ' || (*p >= 8 && *p <= 13)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t first = 0;
  int n = 0;
  p = read_hex8(p, &first, &n);
  // Only a first group of exactly eight digits can be continued. A shorter one is the complete
  // value, and the result points at the character that ended it.
  if (n != 8) {
    *low = first;
    return p;
  }
  // Eight digits may be the high half of "0x%08x_%08x".
  if (*p == '_') ++p;
  // An underscore skipped just before stays consumed even when no second group follows.
  if (!is_alnum(*p)) {
    *low = first;
    return p;
  }
  uint32_t second = 0;
  int m = 0;
  p = read_hex8(p, &second, &m);
  // The first group moves up by as many digits as the second has: "123456789" gives 0x12345678 and
  // one digit, together 0x1_23456789. Eight more digits shift by 32, which is why the first group
  // is widened before the shift.
  uint64_t value = m == 0 ? first : ((static_cast<uint64_t>(first) << (4 * m)) | second);
  *low = static_cast<uint32_t>(value);
  *high = static_cast<uint32_t>(value >> 32);
  return p;
}

const char* gadr_scan(const char* text, uint32_t scale, gadr* a) {
  if (scale == 0) scale = 1;  // never divide by zero
  uint32_t low = 0;
  uint32_t high = 0;
  const char* p = gadr_scan_hex(text, &low, &high);
  switch (g_mode) {
    case GADR_MODE_16BIT:
    case GADR_MODE_16BIT_16SEG:
      a->high = 0;
      // The division uses the whole low word and the cut to 16 bits comes afterwards, so 0x20000
      // with scale 2 gives 0x10000 and then 0. No segment survives in either 16-bit mode.
      a->low = (low / scale) & 0xFFFFu;
      break;
    case GADR_MODE_32BIT:
      a->high = 0;
      a->low = low / scale;
      break;
    default:
      // A scale is not applied in 64-bit mode; it is reported and the address is stored as read.
      if (scale != 1) gen_error("[gadr_scan]: illegal scale factor");
      a->low = low;
      a->high = high;
  }
  return p;
}

bool gadr_scan_cursor(const char** cursor, uint32_t scale, gadr* a) {
  if (cursor == nullptr || *cursor == nullptr) return false;
  const char* start = *cursor;
  const char* p = gadr_scan(start, scale, a);
  *cursor = p;
  // True means the cursor moved, not that digits were found: leading blanks or a lone "0x" also
  // move it. The address and the cursor are written in either case.
  return p != start;
}

// --- predicates ---

bool gadr_is_zero(const gadr* a) {
  // The segment is ignored, so 0x00120000 is zero in segmented mode.
  if (g_mode == GADR_MODE_16BIT_16SEG) return off(a) == 0 && a->high == 0;
  return a->low == 0 && a->high == 0;
}
bool gadr_is_nonzero(const gadr* a) { return !gadr_is_zero(a); }

bool gadr_is_invalid(const gadr* a) {
  // Only the offset decides, so 0x0012FFFF is invalid whatever its segment.
  if (is16()) return off(a) == 0xFFFFu;
  if (g_mode == GADR_MODE_32BIT) return a->low == kOnes;
  return a->low == kOnes && a->high == kOnes;
}
bool gadr_is_valid(const gadr* a) { return !gadr_is_invalid(a); }

bool gadr_is_zero_or_invalid(const gadr* a) {
  // The zero test covers the segment here, whereas gadr_is_set looks only at the offset. In
  // segmented mode 0x00120000 therefore gives false from both.
  if (is16()) return a->low == 0 || off(a) == 0xFFFFu;
  if (g_mode == GADR_MODE_32BIT) return a->low == 0 || a->low == kOnes;
  return (a->low == 0 && a->high == 0) || (a->low == kOnes && a->high == kOnes);
}

bool gadr_is_set(const gadr* a) {
  if (is16()) return off(a) != 0 && off(a) != 0xFFFFu;
  if (g_mode == GADR_MODE_32BIT) return a->low != 0 && a->low != kOnes;
  return !(a->low == 0 && a->high == 0) && !(a->low == kOnes && a->high == kOnes);
}

// --- comparisons ---

int32_t gadr_compare(const gadr* a, const gadr* b) { return cmp(key(a), key(b)); }
bool gadr_less(const gadr* a, const gadr* b) { return key(a) < key(b); }
bool gadr_less_equal(const gadr* a, const gadr* b) { return key(a) <= key(b); }
// Only the part that key returns takes part: in GADR_MODE_16BIT 0x10005 and 0x0005 are equal.
bool gadr_equal(const gadr* a, const gadr* b) { return key(a) == key(b); }
bool gadr_not_equal(const gadr* a, const gadr* b) { return key(a) != key(b); }

// v is not reduced to the width of the mode, so in GADR_MODE_16BIT any v above 0xFFFF compares
// greater than every address.
int32_t gadr_compare_u64(const gadr* a, uint64_t v) { return cmp(key(a), v); }

int32_t gadr_compare_u32(const gadr* a, uint32_t v) {
  // A nonzero high word already makes the address larger than any 32-bit value, and the low words
  // need not be compared.
  if (is64()) return a->high != 0 ? 1 : cmp(a->low, v);
  return cmp(key(a), v);
}

bool gadr_less_u32(const gadr* a, uint32_t v) {
  if (is64()) return a->high == 0 && a->low < v;
  return key(a) < v;
}

bool gadr_less_equal_u32(const gadr* a, uint32_t v) {
  if (is64()) return a->high == 0 && a->low <= v;
  return key(a) <= v;
}

// Like gadr_less_equal, but b may also lie just past the wrap: in GADR_MODE_16BIT a 0xFFF0 and b
// 0x10 differ by 0xFFE0, more than half the space, and the result is true.
bool gadr_le_wrapping(const gadr* a, const gadr* b) {
  if (g_mode == GADR_MODE_16BIT) {
    uint32_t ka = off(a), kb = off(b);
    return kb >= ka || ka - kb > 0x8000u;
  }
  if (!is64()) return b->low >= a->low || a->low - b->low > 0x80000000u;
  // Same rule as range_wide: only a step from the top 4 GB to the bottom 4 GB counts as a wrap.
  if (b->high < a->high) return a->high == kOnes && b->high == 0;
  if (b->high > a->high) return true;
  return b->low >= a->low;
}

// --- arithmetic ---

void gadr_sum(gadr* dst, const gadr* a, const gadr* b) {
  // The sum is built in a local value, so dst may be the same object as a or b.
  gadr r{};
  switch (g_mode) {
    case GADR_MODE_16BIT:
      r.low = (off(a) + off(b)) & 0xFFFFu;
      break;
    case GADR_MODE_16BIT_16SEG:
      // Segments are added as well, unlike in gadr_add: 0x0001FFFF plus 0x00020001 gives
      // 0x00030000 here and 0x00010000 there.
      r.low = seg_off(seg(a) + seg(b), off(a) + off(b));
      break;
    case GADR_MODE_32BIT:
      r.low = a->low + b->low;
      break;
    default:
      set64(&r, u64(a) + u64(b));
  }
  *dst = r;
}

void gadr_add(gadr* a, const gadr* b) {
  if (is16())
    set_off(a, off(a) + off(b));
  else if (g_mode == GADR_MODE_32BIT)
    a->low += b->low;
  else
    set64(a, u64(a) + u64(b));
}

void gadr_add_if_valid(gadr* a, const gadr* b) {
  // Without the test, adding 1 to the invalid offset 0xFFFF would yield the valid looking address
  // 0.
  if (gadr_is_valid(a)) gadr_add(a, b);
}

// dst = src + v, v taken modulo the mode's width.
static void add_wrapped(gadr* dst, const gadr* src, uint64_t v) {
  // Starting from zero clears whatever the mode does not use, unlike the in-place variant, which
  // leaves those bits of the address alone.
  gadr r{};
  switch (g_mode) {
    case GADR_MODE_16BIT:
      r.low = (off(src) + static_cast<uint32_t>(v)) & 0xFFFFu;
      break;
    case GADR_MODE_16BIT_16SEG:
      r.low = seg_off(seg(src), off(src) + static_cast<uint32_t>(v));
      break;
    case GADR_MODE_32BIT:
      r.low = src->low + static_cast<uint32_t>(v);
      break;
    default:
      set64(&r, u64(src) + v);
  }
  *dst = r;
}

// a += v in place: only the offset or the low word changes in the narrow
// modes.
static void add_wrapped_inplace(gadr* a, uint64_t v) {
  if (is16())
    set_off(a, off(a) + static_cast<uint32_t>(v));
  else if (g_mode == GADR_MODE_32BIT)
    a->low += static_cast<uint32_t>(v);
  else
    set64(a, u64(a) + v);
}

// Turns -1 into all ones, so that unsigned addition subtracts; the narrow modes use just the low
// bits of the same value.
static uint64_t sext(int32_t k) { return static_cast<uint64_t>(static_cast<int64_t>(k)); }

void gadr_add_offset(gadr* dst, const gadr* src, int32_t k) { add_wrapped(dst, src, sext(k)); }
void gadr_add_offset_inplace(gadr* a, int32_t k) { add_wrapped_inplace(a, sext(k)); }
void gadr_add_offset_if_valid(gadr* a, int32_t k) {
  if (gadr_is_valid(a)) gadr_add_offset_inplace(a, k);
}
void gadr_add_u64(gadr* dst, const gadr* src, uint64_t v) { add_wrapped(dst, src, v); }
void gadr_add_u64_inplace(gadr* a, uint64_t v) { add_wrapped_inplace(a, v); }

void gadr_sub(gadr* dst, const gadr* a, const gadr* b) {
  gadr r{};
  switch (g_mode) {
    case GADR_MODE_16BIT:
      r.low = (off(a) - off(b)) & 0xFFFFu;
      break;
    case GADR_MODE_16BIT_16SEG:
      // A borrow stays within the offset: 0x00020000 minus 0x00010001 is 0x0001FFFF.
      r.low = seg_off(seg(a) - seg(b), off(a) - off(b));
      break;
    case GADR_MODE_32BIT:
      r.low = a->low - b->low;
      break;
    default:
      set64(&r, u64(a) - u64(b));
  }
  *dst = r;
}

// Passing a twice works because gadr_sub writes dst last.
void gadr_sub_inplace(gadr* a, const gadr* b) { gadr_sub(a, a, b); }

// Negating after widening, in unsigned arithmetic, also handles the smallest int32_t, whose
// negation would overflow as an int32_t.
void gadr_sub_offset(gadr* dst, const gadr* src, int32_t k) { add_wrapped(dst, src, 0 - sext(k)); }
void gadr_sub_offset_inplace(gadr* a, int32_t k) { add_wrapped_inplace(a, 0 - sext(k)); }
void gadr_sub_u64(gadr* dst, const gadr* src, uint64_t v) { add_wrapped(dst, src, 0 - v); }
void gadr_sub_u64_inplace(gadr* a, uint64_t v) { add_wrapped_inplace(a, 0 - v); }

int64_t gadr_difference(const gadr* a, const gadr* b) {
  gadr d;
  gadr_sub(&d, a, b);
  // Taken as signed, so distances work across the wrap: 0x0001 minus 0xFFFF is 2.
  if (is16()) return static_cast<int16_t>(off(&d));
  // Applies to 64-bit mode too, where only the low 32 bits of the distance are returned.
  return static_cast<int32_t>(d.low);
}

int64_t gadr_difference64(const gadr* a, const gadr* b) {
  gadr d;
  gadr_sub(&d, a, b);
  if (is16()) return static_cast<int16_t>(off(&d));
  // Not sign-extended in 32-bit mode: 0x1000 minus 0x2000 gives 4294963200, where gadr_difference
  // gives -4096.
  if (g_mode == GADR_MODE_32BIT) return static_cast<int64_t>(d.low);
  return static_cast<int64_t>(u64(&d));
}

static void scale(gadr* a, uint32_t factor, bool up) {
  if (factor <= 1) return;  // 1 changes nothing; 0 is taken as 1
  if (is16()) {
    // An invalid address stays as it is, and a product that exceeds 16 bits wraps without touching
    // the segment.
    if (gadr_is_valid(a)) set_off(a, up ? off(a) * factor : off(a) / factor);
  } else if (g_mode == GADR_MODE_32BIT) {
    if (a->low != kOnes) a->low = up ? a->low * factor : a->low / factor;
    a->high = 0;
  } else {
    // Shift by the largest power of two not above the factor.
    int shift = bit_length(factor) - 1;
    // Factor 8 has bit length 4 and shifts by 3. Factor 6 shifts by 2, which scales by 4.
    set64(a, up ? u64(a) << shift : u64(a) >> shift);
  }
}

void gadr_scale_up(gadr* a, uint32_t factor) { scale(a, factor, true); }
void gadr_scale_down(gadr* a, uint32_t factor) { scale(a, factor, false); }

// An alignment of 0 and an invalid address leave the value unchanged. In 64-bit mode only the low
// word is rounded, which equals rounding the whole address when the alignment is a power of two.
void gadr_align_down(gadr* a, uint32_t alignment) {
  if (alignment == 0 || gadr_is_invalid(a)) return;
  if (is16())
    set_off(a, off(a) / alignment * alignment);
  else
    a->low = a->low / alignment * alignment;
}

void gadr_align_up(gadr* a, int32_t alignment) {
  if (alignment == 0 || gadr_is_invalid(a)) return;
  uint32_t al = static_cast<uint32_t>(alignment);
  // The masks below round correctly only for powers of two; other values draw a warning and are
  // still applied.
  if (alignment < 0 || (al & (al - 1)) != 0)
    gen_warning("gadr_align_up: expected alignment to be power of 2");
  if (is16()) {
    // 0x1001 with alignment 0x10 becomes 0x1010. Near the top the offset wraps, so 0xFFF1 becomes
    // 0.
    set_off(a, (off(a) + al - 1) & ~(al - 1));
  } else if (g_mode == GADR_MODE_32BIT) {
    a->low = (a->low + al - 1) & ~(al - 1);
  } else {
    // The addition has to carry into the high word before the low bits are masked: 0x0_FFFFFFF1
    // aligned to 16 becomes 0x1_00000000.
    gadr_add_offset_inplace(a, static_cast<int32_t>(al - 1));
    a->low &= ~(al - 1);
  }
}

void gadr_min(gadr* dst, const gadr* a, const gadr* b) {
  if (g_mode == GADR_MODE_16BIT) warn_unimplemented_16bit();
  if (!is64()) {
    // Computed before dst is written, so dst may be a or b. The whole low word is compared,
    // segment bits included.
    uint32_t low = a->low < b->low ? a->low : b->low;
    dst->low = low;
    dst->high = 0;
  } else {
    *dst = gadr_compare(a, b) < 0 ? *a : *b;
  }
}

void gadr_max(gadr* dst, const gadr* a, const gadr* b) {
  if (g_mode == GADR_MODE_16BIT) warn_unimplemented_16bit();
  if (!is64()) {
    uint32_t low = a->low > b->low ? a->low : b->low;
    dst->low = low;
    dst->high = 0;
  } else {
    *dst = gadr_compare(a, b) < 0 ? *b : *a;
  }
}

// Returns one of its two arguments, not a copy; when they are equal it is b.
const gadr* gadr_min_ptr(const gadr* a, const gadr* b) {
  if (g_mode == GADR_MODE_16BIT) warn_unimplemented_16bit();
  if (!is64()) return a->low < b->low ? a : b;
  return gadr_compare(a, b) < 0 ? a : b;
}

const gadr* gadr_max_ptr(const gadr* a, const gadr* b) {
  if (g_mode == GADR_MODE_16BIT) warn_unimplemented_16bit();
  // On a tie this gives b, while the 64-bit comparison below gives a.
  if (!is64()) return a->low > b->low ? a : b;
  return gadr_compare(a, b) >= 0 ? a : b;
}

// --- ranges ---

int32_t gadr_range_position(const gadr* v, const gadr* start, const gadr* end) {
  // Gives -1 before, 0 inside and 1 at or after the end, in agreement with the other range
  // functions.
  if (g_mode == GADR_MODE_16BIT) return range_narrow(off(v), off(start), off(end), 16);
  if (!is64()) return range_narrow(v->low, start->low, end->low, 32);
  return range_wide(v, start, end);
}

int32_t gadr_range_position_u32(const gadr* v, uint32_t start, uint32_t end) {
  if (g_mode == GADR_MODE_16BIT) return range_narrow(off(v), start & 0xFFFFu, end & 0xFFFFu, 16);
  // An address above 4 GB lies past any range with 32-bit bounds; the rest follow the 32-bit rule
  // even in 64-bit mode.
  if (is64() && v->high != 0) return 1;
  return range_narrow(v->low, start, end, 32);
}

int32_t gadr_range_position_len(const gadr* v, const gadr* start, int32_t length) {
  if (g_mode == GADR_MODE_16BIT)
    return range_narrow(off(v), off(start), (off(start) + static_cast<uint32_t>(length)) & 0xFFFFu,
                        16);
  if (!is64())
    return range_narrow(v->low, start->low, start->low + static_cast<uint32_t>(length), 32);
  gadr end;
  // A negative length puts the end before the start, which normally ends in the range warning; a
  // length of 0 contains nothing.
  gadr_add_offset(&end, start, length);
  return range_wide(v, start, &end);
}

int32_t gadr_range_position_len64(const gadr* v, const gadr* start, uint64_t length) {
  if (g_mode == GADR_MODE_16BIT)
    return range_narrow(off(v), off(start), (off(start) + static_cast<uint32_t>(length)) & 0xFFFFu,
                        16);
  // The narrow modes cut the length to their own width, so a length of 0x1_00000000 acts as 0
  // here.
  if (!is64())
    return range_narrow(v->low, start->low, start->low + static_cast<uint32_t>(length), 32);
  gadr end;
  gadr_add_u64(&end, start, length);
  return range_wide(v, start, &end);
}

int32_t gadr_range_position_u32_len(const gadr* v, uint32_t start, uint32_t length) {
  if (g_mode == GADR_MODE_16BIT)
    return range_narrow(off(v), start & 0xFFFFu, (start + length) & 0xFFFFu, 16);
  // With a zero high word, start + length wraps at 32 bits and range_narrow judges the wrap.
  if (!is64() || v->high == 0) return range_narrow(v->low, start, start + length, 32);
  gadr s;
  gadr_from_u32(&s, start);
  gadr e;
  // Here the end can pass 4 GB: start 0xFFFFFFF0 and length 0x20 give end 0x1_00000010, so
  // 0x1_00000005 is inside. A length with its top bit set is extended as a negative number.
  set64(&e, u64(&s) + sext(static_cast<int32_t>(length)));
  return range_wide(v, &s, &e);
}
