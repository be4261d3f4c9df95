// libst's string comparisons, hashes and memory-resident string references.
// ASCII only: the locale never changes how symbol names compare.
#include <cstdlib>
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"

namespace {

// Compares, hashes and tail-matches symbol and path names, and encodes addresses of in-memory
// strings as ISS values. Functions that take whole strings mostly go through bytes(), which reads
// null as an empty string and characters as unsigned; case folding touches only A to Z. The ISS
// functions share memoryResidentStringBits, so encoding and decoding must see the same pair:
// changing it after an ISS was made changes what that ISS decodes to.
inline int32_t lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline const unsigned char* bytes(const char* s) {
  return reinterpret_cast<const unsigned char*>(s != nullptr ? s : "");
}
inline bool is_sep(int32_t c) { return c == '/' || c == '\\'; }
// Under FixAnyHostPath a '/' and a '\\' stand for the same separator.
inline bool same_separator(int32_t a, int32_t b) {
  return is_sep(a) && is_sep(b) && ST_FlagOn(STFLAG_FixAnyHostPath);
}

}  // namespace

int32_t ST_StrCmp(const char* a, const char* b) {
  const unsigned char* x = bytes(a);
  const unsigned char* y = bytes(b);
  while (*x != 0 && *x == *y) ++x, ++y;
  // The bytes are unsigned, so characters above 127 sort after the ASCII ones.
  return static_cast<int32_t>(*x) - static_cast<int32_t>(*y);
}

int32_t ST_StrCaseCmp(const char* a, const char* b) {
  const unsigned char* x = bytes(a);
  const unsigned char* y = bytes(b);
  while (*x != 0 && lower(*x) == lower(*y)) ++x, ++y;
  return lower(*x) - lower(*y);
}

int32_t ST_StrEqual(const char* a, const char* b) { return ST_StrCmp(a, b) == 0; }
int32_t ST_StrCaseEqual(const char* a, const char* b) { return ST_StrCaseCmp(a, b) == 0; }

int32_t ST_PathCaseCmp(const char* a, const char* b) {
  const unsigned char* x = bytes(a);
  const unsigned char* y = bytes(b);
  for (;; ++x, ++y) {
    int32_t cx = lower(*x), cy = lower(*y);
    if (cx != cy && !same_separator(cx, cy)) return cx - cy;
    // Reached only when the characters matched, and 0 matches nothing but 0, so both strings end
    // here.
    if (cx == 0) return 0;
  }
}

int32_t ST_StrLen(const char* s) {
  return s == nullptr ? 0 : ST_Int32FromInt64(static_cast<int64_t>(std::strlen(s)));
}

char* ST_StrCpy(char* dst, const char* src) { return std::strcpy(dst, src); }

int32_t ST_HasPathSeparator(const char* s) {
  return s != nullptr && (std::strchr(s, '/') != nullptr || std::strchr(s, '\\') != nullptr);
}

// Gives the length only when the name contains "::" and 0 otherwise, so the result also serves as
// a test for a qualified name.
int32_t ST_QualifiedNameLength(const char* s) {
  if (s == nullptr || std::strstr(s, "::") == nullptr) return 0;
  return ST_StrLen(s);
}

uint32_t ST_StringHash(const char* s, int32_t* length) {
  uint32_t h = 0;
  const unsigned char* p = bytes(s);
  const unsigned char* start = p;
  // Rotates left by 7, then XORs the byte in: "ab" gives 97, then 12416 XOR 98 = 12514.
  // ST_HashDefineRotatingHash computes the same value.
  for (; *p != 0; ++p) h = ((h << 7) | (h >> 25)) ^ *p;
  if (length != nullptr) *length = ST_Int32FromInt64(p - start);
  return h;
}

int32_t ST_ShortNameHash(const char* s) {
  if (s == nullptr || s[0] == '\0') return 0;
  // 32-bit wrap-around over signed characters.
  uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[0])) - 48);
  // Only the first six characters count, so longer names that share them collide. "AB" gives 17,
  // then 17 * 64 + 18 = 1106, which the final fold turns into 20996.
  for (int i = 1; i < 6 && s[i] != '\0'; ++i)
    v = v * 64 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[i])) - 48);
  int32_t sv = static_cast<int32_t>(v);
  if (sv < 0) {
    // INT32_MIN has no positive counterpart in 32 bits, so it gets a fixed result instead of being
    // negated.
    if (sv == INT32_MIN) return 8;
    sv = -sv;
  }
  // Each of the three terms fits in 16 bits, so the result lies in 0 to 65535; ST_HashDefineBucket
  // relies on that for its signed modulo.
  return ((sv >> 8) & 0xFFFF) ^ ((sv & 0xFF) << 8) ^ ((sv >> 24) & 0xFF);
}

// Tells whether the last `n` characters of both strings agree, case included. A negative length is
// measured, and a negative `n` means all of `a`: "src/x.c" matches the tail of "/p/src/x.c".
int32_t ST_PathTailMatch(const char* a, int32_t a_len, const char* b, int32_t b_len, int32_t n) {
  if (a == nullptr || b == nullptr || n == 0) return 0;
  if (a_len < 0) a_len = ST_StrLen(a);
  if (b_len < 0) b_len = ST_StrLen(b);
  if (n < 0) n = a_len;
  if (a_len == 0 || b_len == 0 || n > b_len) return 0;
  const unsigned char* x = bytes(a);
  const unsigned char* y = bytes(b);
  int32_t i = a_len - 1, j = b_len - 1, matched = 0;
  // Stops before index 0 of either string, so a match that needs a first character leaves the loop
  // one short and is settled by the final return. In the example above, six characters match here
  // and the leading 's' is checked there.
  while (i > 0 && j > 0 && matched < n) {
    if (x[i] != y[j] && !same_separator(x[i], y[j])) break;
    ++matched, --i, --j;
  }
  if (matched == n) return 1;
  // The first character of either string is compared exactly.
  return matched == n - 1 && (i == 0 || j == 0) && x[i] == y[j];
}

// --- tie-breaking comparisons ---

namespace {

// One step of a case-insensitive walk: true on a mismatch after lowering, with
// the lowered difference in *result and the raw one in *raw; otherwise notes
// a case-only difference in *last.
inline bool differs(int32_t ca, int32_t cb, int32_t* result, int32_t* raw, int32_t* last) {
  if (lower(static_cast<unsigned char>(ca)) != lower(static_cast<unsigned char>(cb))) {
    *result = lower(static_cast<unsigned char>(ca)) - lower(static_cast<unsigned char>(cb));
    if (raw != nullptr) *raw = ca - cb;
    return true;
  }
  // Later positions overwrite earlier ones, so the case-only difference visited last decides the
  // tie.
  if (ca != cb) *last = ca - cb;
  return false;
}

inline int32_t tie(int32_t* raw, int32_t last) {
  if (raw != nullptr) *raw = last;
  return 0;
}

}  // namespace

// Returns 0 for strings that differ only in case and leaves the tie-break in *raw: "Foo" against
// "foO" notes -32, then 32, so *raw is 32. On a real mismatch *raw is the unlowered difference.
int32_t ST_StrCaseCmpTieBreak(const char* a, const char* b, int32_t* raw) {
  const unsigned char* x = bytes(a);
  const unsigned char* y = bytes(b);
  int32_t last = 0, result = 0;
  for (;; ++x, ++y) {
    if (differs(*x, *y, &result, raw, &last)) return result;
    if (*x == 0) return tie(raw, last);
  }
}

// Returns 0 when `a` is a prefix of `b`, ignoring case. If `b` is shorter, its terminator
// mismatches, so the walk never reads beyond it.
int32_t ST_StrCasePrefixTieBreak(const char* a, const char* b, int32_t* raw) {
  const unsigned char* x = bytes(a);
  const unsigned char* y = bytes(b);
  int32_t last = 0, result = 0;
  for (; *x != 0; ++x, ++y) {
    if (differs(*x, *y, &result, raw, &last)) return result;
  }
  return tie(raw, last);
}

// Returns 0 when the range `a` is a suffix of the range `b`, ignoring case. The end pointers are
// exclusive, and 0 stands in for characters once `b` is used up.
int32_t ST_StrCaseSuffixTieBreak(const char* a_begin, const char* a_end, const char* b_begin,
                                 const char* b_end, int32_t* raw) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a_end);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b_end);
  const unsigned char* xb = reinterpret_cast<const unsigned char*>(a_begin);
  const unsigned char* yb = reinterpret_cast<const unsigned char*>(b_begin);
  int32_t last = 0, result = 0;
  while (x > xb) {
    int32_t ca = *--x;
    int32_t cb = y > yb ? *--y : 0;
    if (differs(ca, cb, &result, raw, &last)) return result;
  }
  return tie(raw, last);
}

// Orders whole ranges by their last characters first. The range that runs out supplies 0, so "b.c"
// sorts before "ab.c".
int32_t ST_StrCaseCmpFromEnd(const char* a_begin, const char* a_end, const char* b_begin,
                             const char* b_end, int32_t* raw) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a_end);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b_end);
  const unsigned char* xb = reinterpret_cast<const unsigned char*>(a_begin);
  const unsigned char* yb = reinterpret_cast<const unsigned char*>(b_begin);
  int32_t last = 0, result = 0;
  while (x > xb || y > yb) {
    int32_t ca = x > xb ? *--x : 0;
    int32_t cb = y > yb ? *--y : 0;
    if (differs(ca, cb, &result, raw, &last)) return result;
  }
  return tie(raw, last);
}

int32_t ST_PathCaseCmpTieBreak(const char* a, const char* b) {
  const unsigned char* x = bytes(a);
  const unsigned char* y = bytes(b);
  int32_t last = 0;
  for (;; ++x, ++y) {
    int32_t cx = lower(*x), cy = lower(*y);
    if (cx != cy && !same_separator(cx, cy)) return cx - cy;
    // Two different separators accepted as equal leave cx and cy unequal, so they do not count as
    // a tie-break; only case differences do.
    if (cx == cy && *x != *y) last = *x - *y;
    if (cx == 0) return last;
  }
}

// --- memory-resident string references ---

STMemoryResidentStringBits memoryResidentStringBits = {0x8000000000000000ull, 0};

namespace {

bool g_bits_initialised = false;
char g_zero_sample;
char g_data_sample = 1;

// An address can be encoded when its mask and pass tests agree. If just one is set, decoding could
// not recover it; with pass 0, that means every address with a mask bit set.
bool collides(uint64_t address, uint64_t mask, uint64_t pass) {
  bool m = (address & mask) != 0;
  bool p = (address & pass) != 0;
  return m != p;
}

}  // namespace

const char* ST_StringFromMemoryISS(ISS iss) {
  if (iss == 0) return "";
  const STMemoryResidentStringBits& bits = memoryResidentStringBits;
  // A pass bit marks an address stored unchanged; otherwise the XOR takes the mask off again. With
  // the initial pair, 0x8000000000001000 decodes to 0x1000.
  uint64_t address = (iss & bits.pass) != 0 ? iss : iss ^ bits.mask;
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
}

// The result encodes the address, not the text, so the string must outlive the ISS. Null, empty
// and colliding strings all give 0, which decodes to "".
ISS ST_MemoryISSFromString(const char* s) {
  if (s == nullptr || *s == '\0') return 0;
  const STMemoryResidentStringBits& bits = memoryResidentStringBits;
  uint64_t a = reinterpret_cast<uintptr_t>(s);
  bool m = (a & bits.mask) != 0;
  bool p = (a & bits.pass) != 0;
  if (!m && !p) return a ^ bits.mask;
  if (m && p) return a;
  ST_ReportMemoryStringCollision(s);
  return 0;
}

ISS STDnm_ISSFromMemoryString(STDnm*, const char* s) { return ST_MemoryISSFromString(s); }
ISS STDbg_ISSFromMemoryString(STDbg*, const char* s) { return ST_MemoryISSFromString(s); }

void ST_ReportMemoryStringCollision(const void* p) {
  ST_Error("memory string collides with memoryResidentStringBits (%p,%p,%p)!", p,
           reinterpret_cast<void*>(static_cast<uintptr_t>(memoryResidentStringBits.mask)),
           reinterpret_cast<void*>(static_cast<uintptr_t>(memoryResidentStringBits.pass)));
}

// Tries the pair on one address each from the stack, the heap, zeroed data, initialised data and a
// literal. Returns 1 on a collision and otherwise 0, storing the pair if `install` is set.
int32_t ST_ProbeMemoryResidentStringBits(uint64_t mask, uint64_t pass, int32_t install) {
  char on_stack = 0;
  void* heap = std::malloc(1);
  // Only the numeric address is needed, so the block can be freed before the test.
  uint64_t heap_address = reinterpret_cast<uintptr_t>(heap);
  std::free(heap);
  const uint64_t samples[] = {reinterpret_cast<uintptr_t>(&on_stack), heap_address,
                              reinterpret_cast<uintptr_t>(&g_zero_sample),
                              reinterpret_cast<uintptr_t>(&g_data_sample),
                              reinterpret_cast<uintptr_t>("libst")};
  for (uint64_t s : samples)
    if (collides(s, mask, pass)) return 1;
  if (install) memoryResidentStringBits = {mask, pass};
  return 0;
}

int32_t ST_InitMemoryResidentStringBits() {
  if (g_bits_initialised) return 0;
  g_bits_initialised = true;
  // Tried in order: the top bit, the pair already in place, then zeros. No address collides with
  // the zero pair, so the loop ends with a pair installed.
  const STMemoryResidentStringBits candidates[] = {
      {0x8000000000000000ull, 0}, memoryResidentStringBits, {0, 0}};
  for (const STMemoryResidentStringBits& c : candidates)
    if (ST_ProbeMemoryResidentStringBits(c.mask, c.pass, 1) == 0) break;
  return 0;
}

int32_t ST_SetMemoryResidentStringBits(uint64_t mask, uint64_t pass) {
  // Initialising first keeps a later first flag operation from replacing the pair set here. This
  // pair is stored without being probed.
  ST_InitMemoryResidentStringBits();
  memoryResidentStringBits = {mask, pass};
  return 0;
}
