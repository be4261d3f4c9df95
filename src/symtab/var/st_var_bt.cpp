// Which architecture sizes a descriptor and in which basic type its value is
// read: the choices the value readers and the byte sizes start from.
#include <cstring>
#include <initializer_list>

#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/var/st_var.h"

namespace {

// Basic types this unit names that the shared code list leaves out.
enum : int32_t {
  kBtSubrange = 22,
  kBtInteger1 = 28,
  kBtSChar = 31,
  kBtInt8Hex = 47,
  kBtInt16Hex = 48,
  kBtInt32Hex = 49,
  kBtInt64Hex = 50,
  kBtInt128Hex = 51,
  kBtInt256Hex = 52,
  kBtUInt1 = 57,
};

enum : int32_t { kStDoubleConstant = 38, kScToolLocal = 7, kScToolLocal2 = 9 };

// Flags 35 and 57 have no name of their own.
enum : int32_t { kFlagQuietNoTableForSc0 = 35, kFlagDefaultArchitecture = 57 };

// Indexes into the two size tables of an architecture record.
enum : int32_t { kSizeChar = 2, kSizeShort, kSizeInt, kSizeLong, kSizeLongLong, kSizeDouble = 8 };

int32_t language_of(const STVar* var) {
  return static_cast<int32_t>((var->typeInfo & ST_TI_LANGUAGE_MASK) >> ST_TI_LANGUAGE_SHIFT);
}

bool is_c_family(int32_t lc) { return lc == ST_LC_C || lc == ST_LC_CPP; }

int64_t read_i64(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void write_i64(uint8_t* p, int64_t v) { std::memcpy(p, &v, sizeof v); }

// Membership in a set of basic types given as a 72-bit mask; codes outside
// 0..71 (a corrupt file) are in no set.
struct BtSet {
  uint64_t low;  // bt 0..63
  uint8_t high;  // bt 64..71
};

constexpr BtSet make_set(std::initializer_list<int32_t> bts) {
  BtSet s{0, 0};
  for (int32_t bt : bts) {
    if (bt < 64)
      s.low |= uint64_t{1} << bt;
    else
      s.high = static_cast<uint8_t>(s.high | (1u << (bt - 64)));
  }
  return s;
}

bool in_set(const BtSet& s, int32_t bt) {
  if (bt < 0 || bt > ST_BT_MAX) return false;
  if (bt < 64) return (s.low >> bt & 1u) != 0;
  return (s.high >> (bt - 64) & 1u) != 0;
}

constexpr BtSet kScalar =
    make_set({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 14, 16, 17, 21, 22, 25, 26, 27, 28, 30,
              31, 33, 34, 35, 36, 37, 41, 42, 43, 44, 47, 48, 49, 50, 57, 58, 67, 68, 69, 70, 71});
constexpr BtSet kIntegral =
    make_set({2,  3,  4,  5,  6,  7,  8,  9,  14, 16, 17, 21, 22, 25, 26, 27, 28, 31, 33, 34,
              36, 37, 39, 42, 43, 44, 47, 48, 49, 50, 51, 52, 57, 58, 67, 68, 69, 70, 71});
constexpr BtSet kUnsigned = make_set(
    {3, 5, 7, 9, 17, 21, 25, 26, 27, 33, 34, 36, 37, 39, 47, 48, 49, 50, 51, 52, 57, 58, 67});

// The choice for an Ada subrange that names no base type.
int32_t ada_bt_from_bounds(int64_t low, int64_t high) {
  if (low >= 0 && high < 256) return kBtUInt1;
  if (low >= -128 && high < 128) return kBtInteger1;
  if (low >= 0 && high < 65536) return ST_BT_USHORT;
  if (low >= -32768 && high < 32768) return ST_BT_SHORT;
  return low >= 0 ? ST_BT_UINT : ST_BT_INT;
}

}  // namespace

// --- the range layout of typeExtra ---

int32_t ST_RangeBaseBtFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  int32_t bt;
  std::memcpy(&bt, var->typeExtra + ST_VAR_EXTRA_BASE_BT, sizeof bt);
  return bt;
}

void ST_SetRangeBaseBtOfVar(STVar* var, int32_t bt) {
  if (var != nullptr) std::memcpy(var->typeExtra + ST_VAR_EXTRA_BASE_BT, &bt, sizeof bt);
}

int64_t ST_RangeLowFromVar(const STVar* var) {
  return var != nullptr ? read_i64(var->typeExtra + ST_VAR_EXTRA_LOW) : 0;
}

int64_t ST_RangeHighFromVar(const STVar* var) {
  return var != nullptr ? read_i64(var->typeExtra + ST_VAR_EXTRA_HIGH) : 0;
}

void ST_SetRangeBoundsOfVar(STVar* var, int64_t low, int64_t high) {
  if (var == nullptr) return;
  write_i64(var->typeExtra + ST_VAR_EXTRA_LOW, low);
  write_i64(var->typeExtra + ST_VAR_EXTRA_HIGH, high);
}

int32_t ST_ArchitectureCharIsSigned(const STArchitectureInfo* info) {
  return info != nullptr && info->byteG == 0 ? 1 : 0;
}

// --- architecture ---

const STArchitectureInfo* ST_ArchitectureInfoFromVar(const STVar* var) {
  if (var == nullptr) return nullptr;
  const int32_t sc = var->asym.sc;
  const bool tool_local = sc == kScToolLocal || sc == kScToolLocal2;
  // Debugger-side scalars live in host memory, which is 64-bit.
  if (tool_local && ST_DerivationFromVar(var, 0) == 0 && ST_BtFromVar(var) != ST_BT_ADR)
    return ST_Default64ArchitectureInfo();
  if (ST_FlagOn(kFlagDefaultArchitecture)) return ST_DefaultArchitectureInfo();
  if (var->symTab != nullptr) return ST_ArchitectureInfoFromSymbolTable(var->symTab);
  if (var->asym.dbg != nullptr && var->asym.dbg->symbolTable != nullptr) {
    ST_Warning("[ST_ArchitectureInfoFromVar] symTab not set, but asym.dbg is set");
    return ST_ArchitectureInfoFromSymbolTable(var->asym.dbg->symbolTable);
  }
  if (!tool_local && !(sc == 0 && ST_FlagOn(kFlagQuietNoTableForSc0)))
    ST_Error("[ST_ArchitectureInfoFromVar]: symTab not set");
  return ST_DefaultArchitectureInfo();
}

// --- value basic types ---

int32_t ST_ValueBtFromVar(const STVar* var, int32_t asBasic) {
  if (var == nullptr) return 0;
  STVar expanded;
  if (ST_BtFromVar(var) == ST_BT_TYPEDEF && ST_ResolveTypedefFromVar(var, &expanded, 0) == 0)
    var = &expanded;
  int32_t bt = ST_BtFromVar(var);
  if (asBasic == 0 && ST_DerivationFromVar(var, 0) != 0) return ST_BT_ADR;
  if (var->asym.st == kStDoubleConstant) bt = ST_BT_DOUBLE;
  if (bt == kBtSubrange) {
    // The Ada choice is stored in the descriptor; a caller's const
    // descriptor keeps its bytes, so the choice is made on a copy.
    STVar copy;
    std::memcpy(&copy, var, sizeof copy);
    return ST_SubrangeBtFromVar(&copy);
  }
  if (bt == ST_BT_COMPLEX32 && is_c_family(language_of(var))) {
    const STArchitectureInfo* arch = ST_ArchitectureInfoFromVar(var);
    if (arch->basicSizes[kSizeDouble] == arch->basicSizes[kSizeDouble + 1]) return ST_BT_COMPLEX16;
  }
  return bt;
}

int32_t ST_SubrangeBtFromVar(STVar* var) {
  if (var == nullptr) return 0;
  const int32_t lc = language_of(var);
  int32_t base = ST_RangeBaseBtFromVar(var);
  if (lc == ST_LC_ADA) {
    if (base != 0) return base;
    base = ada_bt_from_bounds(ST_RangeLowFromVar(var), ST_RangeHighFromVar(var));
    ST_SetRangeBaseBtOfVar(var, base);
    return base;
  }
  const STArchitectureInfo* arch = ST_ArchitectureInfoFromVar(var);
  const int32_t int_size = arch->basicSizes[kSizeInt];
  // Only a bit field narrower than int promotes; a plain unsigned subrange
  // (bitSize 0) keeps its unsigned reading.
  if (base == ST_BT_UINT && is_c_family(lc) && ST_FlagOn(STFLAG_PromoteBitfieldIntoInt) &&
      var->bitSize > 0 && var->bitSize < int_size * 8)
    return ST_BT_INT;
  bool is_signed;
  switch (base) {
    case ST_BT_CHAR:
      is_signed =
          is_c_family(lc) ? ST_RangeLowFromVar(var) != 0 : ST_ArchitectureCharIsSigned(arch) != 0;
      break;
    case ST_BT_UCHAR:
      is_signed = false;
      break;
    case kBtSChar:
      is_signed = true;
      break;
    default:
      return base;
  }
  const int32_t char_size = arch->basicSizes[kSizeChar];
  if (char_size == 1) return is_signed ? kBtInteger1 : kBtUInt1;
  if (char_size == int_size) return is_signed ? ST_BT_INT : ST_BT_UINT;
  if (char_size == 2) return is_signed ? ST_BT_SHORT : ST_BT_USHORT;
  return base;
}

int32_t ST_VectorElementBtFromVar(const STVar* var) {
  return var != nullptr ? var->typeExtra[ST_VAR_EXTRA_VECTOR_BT] : 0;
}

int32_t ST_EnumBtFromByteSize(int64_t size, int32_t isSigned) {
  if (size <= 1) return isSigned ? ST_BT_SENUM1 : ST_BT_ENUM1;
  if (size == 2) return isSigned ? ST_BT_SENUM2 : ST_BT_ENUM2;
  if (size <= 4) return isSigned ? ST_BT_SENUM : ST_BT_ENUM;
  return isSigned ? ST_BT_SENUM8 : ST_BT_ENUM8;
}

int32_t ST_IntegerBtFromByteSize(STSymbolTable* symTab, int64_t size, int32_t isSigned,
                                 int32_t isEnum, int32_t inHex) {
  const STArchitectureInfo* arch = ST_ArchitectureInfoFromSymbolTable(symTab);
  if (arch == nullptr) return 0;
  if (size > 8) return size > 16 ? kBtInt256Hex : kBtInt128Hex;
  if (isEnum) return ST_EnumBtFromByteSize(size, isSigned);
  if (inHex) {
    if (size <= 1) return kBtInt8Hex;
    if (size == 2) return kBtInt16Hex;
    return size <= 4 ? kBtInt32Hex : kBtInt64Hex;
  }
  const uint8_t* sizes = arch->basicSizes;
  if (size == sizes[kSizeInt]) return isSigned ? ST_BT_INT : ST_BT_UINT;
  if (size <= sizes[kSizeChar]) {
    // The type must read with the asked signedness: plain char only where
    // the target's char is unsigned already.
    if (isSigned) return kBtSChar;
    return ST_ArchitectureCharIsSigned(arch) ? ST_BT_UCHAR : ST_BT_CHAR;
  }
  if (size == sizes[kSizeShort]) return isSigned ? ST_BT_SHORT : ST_BT_USHORT;
  if (size == sizes[kSizeLong]) return isSigned ? ST_BT_LONG : ST_BT_ULONG;
  if (size == sizes[kSizeLongLong]) return isSigned ? ST_BT_LONG_LONG : ST_BT_ULONG_LONG;
  return kBtInt64Hex;
}

// --- basic-type sets ---

int32_t ST_IsScalarBt(int32_t bt) { return in_set(kScalar, bt) ? 1 : 0; }
int32_t ST_IsIntegralBt(int32_t bt) { return in_set(kIntegral, bt) ? 1 : 0; }
int32_t ST_IsUnsignedBt(int32_t bt) { return in_set(kUnsigned, bt) ? 1 : 0; }
