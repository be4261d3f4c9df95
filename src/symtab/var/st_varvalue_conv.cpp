// Values of variable descriptors, second half: bit fields inside a value,
// in-place conversions to another basic type, equivalent basic types on
// another architecture, byte-reversed values, long hexadecimal constants and
// the floating-point classification tests.
#include <cstring>

#include "base/strings/genconv.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

// The first bit of a field counted from the least significant bit.
int64_t field_start(int64_t offset, int32_t count, int64_t byteSize, int32_t fromTop) {
  // With fromTop set, the offset counts down from the most significant bit: offset 0, count 3 in a
  // 4-byte value starts at bit 32 - 0 - 3 = 29. A field that does not fit gives a negative start,
  // which callers have to test for.
  return fromTop != 0 ? byteSize * 8 - offset - count : offset;
}

uint64_t field_mask(int32_t count) {
  // Shifting by 64 is undefined, so a full-width mask is returned directly.
  if (count >= 64) return ~0ull;
  if (count <= 0) return 0;
  return (1ull << count) - 1;
}

// Unlike the plain integer readers, the bit-field functions also accept fractional integers. Reals
// are excluded even though ST_UInt64BitsValueFromVar() could deliver their bits.
bool bits_kind(int32_t kind) { return kind >= ST_VVC_ADDRESS && kind <= ST_VVC_FRACTIONAL_INTEGER; }

// Bytes of the wide integer reps, which are walked byte by byte.
int32_t wide_rep_bytes(int32_t rep) {
  switch (rep) {
    case ST_REP_INT12:
      return 12;
    case ST_REP_INT16:
      return 16;
    case ST_REP_INT32:
      return 32;
    default:
      return 0;
  }
}

// memcpy reinterprets the bytes without breaking aliasing rules and works at any alignment.
uint32_t float_bits(const void* p) {
  uint32_t bits;
  std::memcpy(&bits, p, sizeof bits);
  return bits;
}

uint64_t double_bits(const void* p) {
  uint64_t bits;
  std::memcpy(&bits, p, sizeof bits);
  return bits;
}

bool nan_float_at(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return ST_IsNaNFloat(f) != 0;
}

bool nan_double_at(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return ST_IsNaNDouble(d) != 0;
}

int32_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shared by the real and the integer path below, which both warn when even the widest destination
// type is too small.
const char kTruncated[] =
    "[ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType]: value may be truncated";

}  // namespace

uint64_t ST_ExtractBits(uint64_t value, int64_t bitOffset, int32_t bitCount, int64_t byteSize,
                        int32_t fromTop) {
  // A count of 64 or more means the whole value, and the offset is then ignored.
  if (bitCount >= 64) return value;
  const int64_t start = field_start(bitOffset, bitCount, byteSize, fromTop);
  // A field outside the 64 bits reads as 0 rather than shifting out of range.
  if (start < 0 || start >= 64) return 0;
  // With value 0xABCD, offset 4 and count 8 counted from the bottom, the shift gives 0xABC and the
  // mask 0xBC.
  return (value >> start) & field_mask(bitCount);
}

uint64_t ST_InsertBits(uint64_t value, uint64_t newBits, int64_t bitOffset, int32_t bitCount,
                       int64_t byteSize, int32_t fromTop) {
  if (bitCount >= 64) return newBits;
  const int64_t start = field_start(bitOffset, bitCount, byteSize, fromTop);
  // A field that starts outside the 64 bits leaves the value unchanged, matching ST_ExtractBits(),
  // which reads it as 0.
  if (start < 0 || start >= 64) return value;
  const uint64_t mask = field_mask(bitCount) << start;
  // The second mask stops surplus bits of newBits from spilling into the neighbouring fields.
  // Inserting 0x12 into 0xABCD at offset 4, count 8 uses mask 0xFF0 and gives 0xA00D | 0x120 =
  // 0xA12D.
  return (value & ~mask) | ((newBits << start) & mask);
}

int32_t ST_BitsValueFromVar(uint64_t* out, const STVar* var, int64_t bitOffset, int32_t bitCount,
                            int64_t byteSize, int32_t fromTop) {
  *out = 0;
  STVarValueInfo info;
  ST_VarValueInfoFromVar(&info, var, 0, 0);
  if (var == nullptr || !bits_kind(info.kind)) return 1;
  // Values up to 8 bytes go through a 64-bit integer. Only the 12-, 16- and 32-byte reps need the
  // bit loop further down.
  if (info.rep >= ST_REP_S1 && info.rep <= ST_REP_U8) {
    uint64_t bits = 0;
    if (ST_UInt64BitsValueFromVar(&bits, var) != 0) return 1;
    *out = ST_ExtractBits(bits, bitOffset, bitCount, byteSize, fromTop);
    return 0;
  }
  const int32_t bytes = wide_rep_bytes(info.rep);
  if (bytes == 0) return 1;
  // At most 64 bits fit the result. The start is computed from this capped count, so a longer
  // field counted from the top yields its uppermost 64 bits.
  const int32_t n = bitCount > 64 ? 64 : bitCount;
  const int64_t start = field_start(bitOffset, n, byteSize, fromTop);
  uint64_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t bit = start + i;
    if (bit < 0 || bit >= 8 * bytes) continue;  // never past the value
    // Byte 0 holds the least significant bits: bit 70 is bit 6 of byte 8. Positions skipped above
    // stay 0 in the result.
    const uint64_t b = (info.value[bit / 8] >> (bit % 8)) & 1u;
    result |= b << i;
  }
  *out = result;
  return 0;
}

int32_t ST_SetVarBitsFromIntValue(uint64_t newValue, STVar* var, int64_t bitOffset,
                                  int32_t bitCount, int64_t byteSize, int32_t fromTop) {
  STVarValueInfo info;
  ST_VarValueInfoFromVar(&info, var, 0, 0);
  if (var == nullptr || !bits_kind(info.kind)) return 1;
  if (info.rep >= ST_REP_S1 && info.rep <= ST_REP_U8) {
    uint64_t bits = 0;
    // The old value has to be read before the setter runs, because the setter clears the buffer
    // before it writes.
    if (ST_UInt64BitsValueFromVar(&bits, var) != 0) return 1;
    return ST_SetVarFromUInt64Value(
        var, ST_InsertBits(bits, newValue, bitOffset, bitCount, byteSize, fromTop));
  }
  const int32_t bytes = wide_rep_bytes(info.rep);
  if (bytes == 0) return 1;
  // 32 bytes is the largest size wide_rep_bytes() returns. Only the value's own bytes are copied
  // and written back; the rest of the buffer is not touched.
  uint8_t copy[32];
  std::memcpy(copy, var->value, static_cast<size_t>(bytes));
  const int32_t n = bitCount > 64 ? 64 : bitCount;
  const int64_t start = field_start(bitOffset, n, byteSize, fromTop);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t bit = start + i;
    // New bits that fall outside the value are dropped, and the call still returns 0.
    if (bit < 0 || bit >= 8 * bytes) continue;
    const uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
    if (((newValue >> i) & 1u) != 0)
      copy[bit / 8] = static_cast<uint8_t>(copy[bit / 8] | m);
    else
      copy[bit / 8] = static_cast<uint8_t>(copy[bit / 8] & ~m);
  }
  std::memcpy(var->value, copy, static_cast<size_t>(bytes));
  return 0;
}

int32_t ST_IsAdrBtFromVar(const STVar* var, int32_t baseFlag) {
  return var != nullptr && ST_ValueBtFromVar(var, baseFlag) == 1 ? 1 : 0;
}

int32_t ST_IsIntOrAdrBtFromVar(const STVar* var, int32_t baseFlag) {
  if (var == nullptr) return 0;
  // A fixed list, narrower than "integral": characters, shorts and 8-byte integers are not in it.
  // Type 29 is included although value classification treats it as void.
  switch (ST_ValueBtFromVar(var, baseFlag)) {
    case 1:
    case 6:
    case 7:
    case 8:
    case 9:
    case 29:
    case 49:
    case 58:
      return 1;
    default:
      return 0;
  }
}

int32_t ST_IsNaNValueFromVar(const STVar* var, int32_t baseFlag) {
  if (var == nullptr) return 0;
  int32_t bt = ST_ValueBtFromVar(var, baseFlag);
  // A long double of 12 bytes in memory is recoded as type 63, which has no case below, so the
  // answer for it is 0.
  if (bt == 30 && ST_ByteSizeFromVar(var, 1) == 12) bt = 63;
  const uint8_t* p = var->value;
  switch (bt) {
    case 10:
      return nan_float_at(p) ? 1 : 0;
    case 11:
      return nan_double_at(p) ? 1 : 0;
    // A complex value is NaN when either part is. The second part follows the first directly, at
    // byte 4 for type 20 and at byte 8 for type 24.
    case 20:
      return nan_float_at(p) || nan_float_at(p + 4) ? 1 : 0;
    case 24:
      return nan_double_at(p) || nan_double_at(p + 8) ? 1 : 0;
    case 30: {
      double d;
      std::memcpy(&d, p, sizeof d);
      return ST_IsNaNLongDouble(d);
    }
    default:
      return 0;
  }
}

int32_t ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(
    STSymbolTable* symTab, const STArchitectureInfo* dest, const STArchitectureInfo* src,
    int32_t bt, int32_t inMemory) {
  // Without two different architectures there is nothing to translate, so the type is returned
  // unchanged.
  if (dest == src || dest == nullptr || src == nullptr) return bt;
  const uint8_t* from = inMemory != 0 ? src->basicSizes : src->secondBasicSizes;
  const uint8_t* to = inMemory != 0 ? dest->basicSizes : dest->secondBasicSizes;
  int32_t size = 0;
  bool isSigned = false;
  bool real = false;
  switch (bt) {
    case 2:
    case 31:
      size = from[ST_BS_CHAR];
      isSigned = true;
      break;
    case 3:
    case 70:
      size = from[ST_BS_CHAR];
      break;
    case 4:
      size = from[ST_BS_SHORT];
      isSigned = true;
      break;
    case 5:
    case 68:
      size = from[ST_BS_SHORT];
      break;
    case 6:
      size = from[ST_BS_INT];
      isSigned = true;
      break;
    case 7:
    case 58:
    case 69:
      size = from[ST_BS_INT];
      break;
    case 8:
      size = from[ST_BS_LONG];
      isSigned = true;
      break;
    case 9:
      size = from[ST_BS_LONG];
      break;
    case 16:
      size = from[ST_BS_LONGLONG];
      isSigned = true;
      break;
    case 17:
      size = from[ST_BS_LONGLONG];
      break;
    case 71:
      size = ST_GetWchartSize(symTab, 1);
      isSigned = true;
      break;
    case 10:
      size = from[ST_BS_FLOAT];
      real = true;
      break;
    case 11:
      size = from[ST_BS_DOUBLE];
      real = true;
      break;
    case 30:
      size = from[ST_BS_LDOUBLE];
      real = true;
      break;
    // Any type without an entry here, such as an address or a structure, keeps its code.
    default:
      return bt;
  }
  if (real) {
    // The candidates are tried from narrow to wide, and the first that holds the source size wins.
    // An 8-byte double thus maps to type 11 where the destination's double has 8 bytes.
    if (to[ST_BS_FLOAT] >= size) return 10;
    if (to[ST_BS_DOUBLE] >= size) return 11;
    if (to[ST_BS_LDOUBLE] < size) ST_Warning(kTruncated);
    return 30;
  }
  // Only size and sign survive, not the original name: a 4-byte long comes back as int when the
  // destination's int has 4 bytes, and type 2 comes back as 31 when it fits a char.
  if (to[ST_BS_CHAR] >= size) return isSigned ? 31 : 3;
  if (to[ST_BS_SHORT] >= size) return isSigned ? 4 : 5;
  if (to[ST_BS_INT] >= size) return isSigned ? 6 : 7;
  if (to[ST_BS_LONG] >= size) return isSigned ? 8 : 9;
  if (to[ST_BS_LONGLONG] < size) ST_Warning(kTruncated);
  return isSigned ? 16 : 17;
}

int32_t ST_HostEquivalentBtFromVar(const STVar* var, int32_t baseFlag, int32_t inMemory) {
  if (var == nullptr) return 0;
  // Source is the variable's architecture and destination the 64-bit default. If the variable
  // yields no architecture, the null test in the called function returns its type unchanged.
  return ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(
      var->symTab, ST_Default64ArchitectureInfo(), ST_ArchitectureInfoFromVar(var),
      ST_ValueBtFromVar(var, baseFlag), inMemory);
}

int32_t ST_TargetEquivalentBtFromVar(const STVar* var, int32_t baseFlag, int32_t inMemory) {
  if (var == nullptr) return 0;
  // The same mapping with source and destination exchanged.
  return ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(
      var->symTab, ST_ArchitectureInfoFromVar(var), ST_Default64ArchitectureInfo(),
      ST_ValueBtFromVar(var, baseFlag), inMemory);
}

int32_t ST_ConvertIntVarToBt(STVar* var, int32_t bt) {
  if (var == nullptr) return 1;
  if (ST_BtFromVar(var) == bt) return 0;
  const int32_t oldBt = ST_ValueBtFromVar(var, 0);
  if (ST_IsIntegralBt(oldBt) == 0 || ST_IsIntegralBt(bt) == 0) return 1;
  // Size and signedness must be taken while the variable still has its old type, because both are
  // derived from the type.
  const uint64_t oldSize = ST_ValueByteSizeFromVar(var, 0, 0);
  // A signed value keeps its sign when it widens (-5 as Long stays -5 as
  // LongLong); an unsigned one is zero-extended.
  const bool isSigned = ST_IsSignedValueFromVar(var, 0) != 0;
  if (oldSize <= 4) {
    uint32_t v = 0;
    if (ST_UInt32ValueFromVar(&v, var) != 0) return 1;
    // Order matters: the reader above decodes by the old type and the setter below encodes by the
    // new one, so the type changes between them. If the setter refuses, the variable already has
    // the new type.
    ST_SetBtOfVar(var, bt);
    return isSigned ? ST_SetVarFromInt32Value(var, static_cast<int32_t>(v))
                    : ST_SetVarFromUInt32Value(var, v);
  }
  if (oldSize <= 8) {
    uint64_t v = 0;
    if (isSigned) {
      // The signed path needs the 64-bit signed reader so that 5- and 6-byte values arrive with
      // their sign extended.
      int64_t s = 0;
      if (ST_Int64ValueFromVar(&s, var) != 0) return 1;
      v = static_cast<uint64_t>(s);
    } else if (ST_UInt64BitsValueFromVar(&v, var) != 0) {
      return 1;
    }
    ST_SetBtOfVar(var, bt);
    return isSigned ? ST_SetVarFromInt64Value(var, static_cast<int64_t>(v))
                    : ST_SetVarFromUInt64Value(var, v);
  }
  // Values wider than 8 bytes are refused, with type and buffer unchanged.
  return 1;
}

int32_t ST_ConvertRealVarToBt(STVar* var, int32_t bt) {
  if (var == nullptr) return 1;
  if (ST_BtFromVar(var) == bt) return 0;
  const int32_t oldBt = ST_ValueBtFromVar(var, 0);
  if (ST_IsIntegralBt(oldBt) != 0 || ST_IsIntegralBt(bt) != 0) return 1;
  if (ST_ValueByteSizeFromVar(var, 0, 0) > 8) return 1;
  double value = 0.0;
  // Sizes above 8 were refused earlier, so a long double reaching this point is read as an
  // ordinary double.
  if (oldBt == 30 || oldBt == 11) {
    std::memcpy(&value, var->value, sizeof value);
  } else if (oldBt == 10) {
    float f;
    std::memcpy(&f, var->value, sizeof f);
    value = f;
  } else {
    return 1;
  }
  ST_SetBtOfVar(var, bt);
  // Asked again after the type change, so this is the new type's size. Up to 4 bytes the value is
  // narrowed to float and may lose precision.
  if (ST_ValueByteSizeFromVar(var, 0, 0) <= 4) {
    const float f = static_cast<float>(value);
    std::memcpy(var->value, &f, sizeof f);
  } else {
    std::memcpy(var->value, &value, sizeof value);
  }
  return 0;
}

int32_t ST_SwapByteReversedValueFromVar(const STVar* var, uint8_t* value) {
  if (var == nullptr || value == nullptr) return 0;
  // Two independent reasons to swap: the variable is a byte-reversed pointer, or it is a plain
  // integer without derivation on a byte-reversed target. The variable only decides; the bytes
  // swapped are those in `value`.
  const bool applies =
      ST_IsByteReversedPointerFromVar(var) != 0 ||
      (ST_IsIntegralBt(ST_BtFromVar(var)) != 0 && ST_DerivationFromVar(var, 0) == 0 &&
       ST_IsByteReversedTargetFromVar(var) != 0);
  if (!applies) return 0;
  // Only sizes 8, 4 and 2 are swapped. Other sizes leave the buffer as it is, and the result is 0
  // in every case.
  const int64_t size = ST_ByteSizeFromVar(var, ST_IsMemoryResidentFromVar(var));
  if (size == 8) {
    gen_switch_endian(value, 8, 8);
  } else if (size == 4) {
    uint32_t w;
    std::memcpy(&w, value, sizeof w);
    w = gen_bswap32(w);
    std::memcpy(value, &w, sizeof w);
  } else if (size == 2) {
    uint16_t h;
    std::memcpy(&h, value, sizeof h);
    h = gen_bswap16(h);
    std::memcpy(value, &h, sizeof h);
  }
  return 0;
}

// Parses from the end of the text, eight digits per word, lowest word first. Returns the number of
// words written, 0 for null, empty or all-zero text, -1 for a character that is not a hex digit
// and -2 when the words do not suffice. After an error some words may already be filled.
int32_t ST_IntWordsFromHexString(const char* text, uint32_t* words, int32_t wordCount) {
  for (int32_t i = 0; i < wordCount; ++i) words[i] = 0;
  if (text == nullptr) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  while (*text == '0') ++text;
  int64_t end = static_cast<int64_t>(std::strlen(text));
  int32_t written = 0;
  while (end > 0) {
    if (written >= wordCount) return -2;
    // The last group to be taken may be shorter than eight digits: "1FFFFFFFF" gives 0xFFFFFFFF
    // first, then 1, and the result is 2.
    const int64_t begin = end > 8 ? end - 8 : 0;
    uint32_t word = 0;
    for (int64_t i = begin; i < end; ++i) {
      const int32_t d = hex_digit(text[i]);
      if (d < 0) return -1;
      word = word << 4 | static_cast<uint32_t>(d);
    }
    words[written++] = word;
    end = begin;
  }
  return written;
}

// The shift drops the sign bit. Infinity becomes exactly 0xFF000000, and anything larger has a
// nonzero mantissa and is NaN: 0x7FC00000 becomes 0xFF800000.
int32_t ST_IsNaNFloat(float value) { return (float_bits(&value) << 1) > 0xFF000000u ? 1 : 0; }

int32_t ST_IsNaNDouble(double value) {
  return (double_bits(&value) << 1) > 0xFFE0000000000000ull ? 1 : 0;
}

// The target's long double is held as a double on this host.
int32_t ST_IsNaNLongDouble(double value) { return ST_IsNaNDouble(value); }

int32_t ST_IsFiniteDouble(double value) {
  // An exponent of all ones means infinity or NaN, so neither counts as finite.
  return (double_bits(&value) & 0x7FF0000000000000ull) != 0x7FF0000000000000ull ? 1 : 0;
}

int32_t ST_IsNotInfiniteFloat(float value) {
  // Only the two infinities give 0; a NaN has mantissa bits set and therefore counts as not
  // infinite.
  return (float_bits(&value) & 0x7FFFFFFFu) == 0x7F800000u ? 0 : 1;
}

int32_t ST_InfinitySign(double value) {
  if (ST_IsFiniteDouble(value) != 0) return 0;
  // Finite values returned 0 above. A NaN gets this far too and yields -1, because its comparison
  // with 0.0 is false.
  return value >= 0.0 ? 1 : -1;
}

double ST_NaNDouble() {
  // All exponent bits and the top mantissa bit are set, which makes it a quiet NaN. The low 29
  // bits are zero, so the mantissa also fits a float without loss.
  const uint64_t bits = 0x7FFFFFFFE0000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
