// Values of variable descriptors: the classification of a descriptor's value
// buffer by kind, size, signedness and representation, the integer, address
// and real readers over it, and the integer writer. The buffer is filled by
// the library's client; nothing here reads target memory.
#include <cmath>
#include <cstring>

#include "base/startup/gen_switch.h"
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

// On: a 12- or 16-byte real is read through its first 8 bytes as a double
// instead of being refused.
GSWITCH_DECLARE(gsw_FixFloatingValue, "FixFloatingValue", 1);

namespace {

// Unnamed debug flag: an in-memory address of a Register-Bits variable is
// not shrunk to the register size.
constexpr int32_t kFlagRegisterBitsAddress = 141;

// The architecture record's bytes that this unit reads besides the sizes:
// bytes H and I are the signedness of data and function pointers, size C
// the register size.

// The element count of a Vector.
int64_t vector_count(const STVar* var) {
  // Copied out with memcpy because typeExtra is a byte array, which gives no promise of int64_t
  // alignment.
  int64_t v;
  std::memcpy(&v, var->typeExtra + ST_VAR_EXTRA_VECTOR_COUNT, sizeof v);
  return v;
}

// Builds the word from single bytes, lowest first, so the result depends on neither the host's
// byte order nor the alignment of p: bytes 78 56 34 12 give 0x12345678. The readers below fetch
// integers through it; store32() is its inverse.
uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sign extension from bit `bits - 1`, in unsigned arithmetic.
uint32_t sext32(uint32_t v, int32_t bits) {
  // Flipping the sign bit and subtracting it again copies it into all higher bits. With bits = 8
  // and v = 0xFB, m is 0x80, the xor gives 0x7B and the subtraction 0xFFFFFFFB, which is -5.
  const uint32_t m = 1u << (bits - 1);
  // Bits above the field are dropped first, since callers pass a whole loaded word. 32 is handled
  // apart because shifting a 32-bit value by 32 is undefined.
  v &= (bits == 32) ? ~0u : ((1u << bits) - 1);
  return (v ^ m) - m;
}

// Upper half for a 64-bit result, decided by bit 31. A narrower value must therefore have been
// sign-extended to 32 bits before it comes here, as low_word() does.
uint64_t high_ones(uint32_t low) { return (low & 0x80000000u) != 0 ? 0xFFFFFFFF00000000ull : 0; }

const char* vvc_name(int32_t kind) { return ST_SbFVvc(kind); }

// Turns a byte size and sign into the rep that the readers and the writer switch on. Sizes 16 and
// 32 have one rep each whatever the sign. A size without a case gives ST_REP_NONE, which
// classify() reports as an error.
int32_t integer_rep(uint64_t byteSize, bool isSigned) {
  switch (byteSize) {
    case 1:
      return isSigned ? ST_REP_S1 : ST_REP_U1;
    case 2:
      return isSigned ? ST_REP_S2 : ST_REP_U2;
    case 3:
      return isSigned ? ST_REP_S3 : ST_REP_U3;
    case 4:
      return isSigned ? ST_REP_S4 : ST_REP_U4;
    case 5:
      return isSigned ? ST_REP_S5 : ST_REP_U5;
    case 6:
      return isSigned ? ST_REP_S6 : ST_REP_U6;
    case 8:
      return isSigned ? ST_REP_S8 : ST_REP_U8;
    case 16:
      return ST_REP_INT16;
    case 32:
      return ST_REP_INT32;
    default:
      return ST_REP_NONE;
  }
}

// Falls back to the default architecture when the variable yields none, so callers can index the
// size tables without a null test.
const STArchitectureInfo* architecture_of(const STVar* var) {
  const STArchitectureInfo* arch = ST_ArchitectureInfoFromVar(var);
  return arch != nullptr ? arch : ST_DefaultArchitectureInfo();
}

// The Address rule: the size (and for the target sizes the signedness) of an
// address-valued variable. `shrinkAlways` is the byte-size query's wider
// register test, which also covers storage classes 7 and 9.
void address_size(const STVar* var, const STArchitectureInfo* arch, int32_t inMemory,
                  bool shrinkAlways, uint64_t* size, uint8_t* isSigned) {
  // True only when the debug flag is on, the query is for memory and the storage class is
  // Register-Bits. It then switches off the inRegister test below, which would otherwise replace
  // the size.
  const bool regBits =
      ST_FlagOn(kFlagRegisterBitsAddress) && inMemory != 0 && var->asym.sc == ST_SC_REGISTER_BITS;
  // In this branch *isSigned is left as the caller set it. classify() zeroes its info beforehand,
  // so such an address counts as unsigned there.
  if (!ST_FlagOn(STFLAG_trz4) && inMemory == 0) {
    *size = arch->addSize;
  } else if (ST_IsPointerToCodeFromVar(var) != 0) {
    *size = arch->basicSizes[ST_BS_PTR];
    *isSigned = arch->byteI;
  } else {
    *size = arch->basicSizes[ST_BS_ADR];
    *isSigned = arch->byteH;
  }
  // The register tests come after the table sizes because they override them. The signedness
  // chosen above is kept even when the size is replaced.
  const bool inRegister = !regBits && ST_IsRegisterStorageFromVar(var) != 0;
  const bool otherRegister = shrinkAlways && (var->asym.sc == ST_SC_LOCAL || var->asym.sc == 9);
  // Only an architecture with narrow pointers shrinks the size: to 4 when the variable carries
  // ST_VARF_ADR4, otherwise to the register size.
  if (arch->narrowPointers != 0 && (inRegister || otherRegister))
    *size = (var->varFlags & ST_VARF_ADR4) != 0 ? 4 : arch->sizeC;
}

// Fixed sizes of the base type of a Range or Scaled type.
void range_base_size(const STVar* var, int32_t base, uint64_t* size, uint8_t* isSigned) {
  // These sizes do not come from the architecture's tables. Base 8, for instance, is 4 bytes here,
  // while classify_bt() gives type 8 whatever size the table holds for a long.
  switch (base) {
    case 2:
    case 28:
      *size = 1;
      *isSigned = 1;
      return;
    case 3:
    case 57:
    case 70:
      *size = 1;
      *isSigned = 0;
      return;
    case 4:
      *size = 2;
      *isSigned = 1;
      return;
    case 5:
    case 68:
      *size = 2;
      *isSigned = 0;
      return;
    case 7:
    case 9:
    case 69:
      *size = 4;
      *isSigned = 0;
      return;
    case 8:
      *size = 4;
      *isSigned = 1;
      return;
    case 16:
      *size = 8;
      *isSigned = 1;
      return;
    case 17:
      *size = 8;
      *isSigned = 0;
      return;
    case 71: {
      // The wide character size is rounded to one that has a rep: below 4 becomes 2, 4 to 7
      // becomes 4, and 8 or more becomes 8.
      const int32_t w = ST_GetWchartSize(var->symTab, 1);
      *size = w < 4 ? 2 : w > 7 ? 8 : 4;
      *isSigned = ST_GetWchartSigned(var->symTab) != 0 ? 1 : 0;
      return;
    }
    // Base 6 ends here as well, so classify_bt()'s substitute for a missing base is a signed
    // 4-byte integer.
    default:
      *size = 4;
      *isSigned = 1;
      return;
  }
}

// Marks a type that has no readable value. Size, signedness and value pointer stay zero from
// classify()'s memset, and the kind makes the integer and real readers refuse the variable.
// alsoError adds an error for codes the switch does not list at all.
void unexpected_bt(STVarValueInfo* info, int32_t bt, bool alsoError) {
  if (alsoError) ST_Error("[ST_VarValueInfoFromVar]: unexpected basic type (0x%x)", bt);
  ST_Warning("[ST_VarValueInfoFromVar]: unexpected basic type (0x%x)", bt);
  info->kind = ST_VVC_SPECIAL;
}

// Returns true when the classification is complete; false leaves the rep to
// the real and integer rules.
bool classify_bt(STVarValueInfo* info, const STVar* var, int32_t bt, int32_t inMemory) {
  // With the switch on, a real variable flagged as a value query is measured with the 64-bit
  // default architecture's sizes instead of those of its own architecture.
  const bool hostSized = GSwitch_IsOn(&gsw_FixHostBt) &&
                         (var->varFlags2 & ST_VARF2_VALUE_QUERY) != 0 &&
                         ST_IsRealBt(ST_ValueBtFromVar(var, 0)) != 0;
  const STArchitectureInfo* arch =
      hostSized ? ST_Default64ArchitectureInfo() : architecture_of(var);
  // An architecture has two size tables, one for values in memory and one for values outside it.
  // The readers and the writer classify with inMemory 0 and so use the second.
  const uint8_t* sizes = inMemory != 0 ? arch->basicSizes : arch->secondBasicSizes;
  // Leaves info->kind alone. A case that sets no kind of its own is turned into an integer by
  // classify() afterwards.
  auto set = [info](uint64_t size, bool isSigned) {
    info->byteSize = size;
    info->isSigned = isSigned ? 1 : 0;
  };
  // Enumerations whose type code fixes the size; the architecture's tables are not consulted for
  // them.
  auto sized_enum = [info](uint64_t size, bool isSigned) {
    info->byteSize = size;
    info->isSigned = isSigned ? 1 : 0;
    info->isEnum = 1;
  };
  switch (bt) {
    // Only this character type takes its sign from the architecture. Type 31 is signed and types 3
    // and 70 are unsigned on every architecture.
    case 2:
      set(sizes[ST_BS_CHAR], ST_ArchitectureCharIsSigned(arch) != 0);
      info->kind = ST_VVC_CHARACTER;
      break;
    case 31:
      set(sizes[ST_BS_CHAR], true);
      info->kind = ST_VVC_CHARACTER;
      break;
    case 3:
    case 70:
      set(sizes[ST_BS_CHAR], false);
      info->kind = ST_VVC_CHARACTER;
      break;
    case 4:
      set(sizes[ST_BS_SHORT], true);
      break;
    case 5:
    case 68:
      set(sizes[ST_BS_SHORT], false);
      break;
    case 6:
      set(sizes[ST_BS_INT], true);
      break;
    case 7:
    case 21:
    case 58:
    case 69:
      set(sizes[ST_BS_INT], false);
      break;
    case 8:
      set(sizes[ST_BS_LONG], true);
      break;
    case 9:
      set(sizes[ST_BS_LONG], false);
      break;
    case 16:
      set(sizes[ST_BS_LONGLONG], true);
      break;
    case 17:
      set(sizes[ST_BS_LONGLONG], false);
      break;
    // Reals set only size and kind. classify() derives the rep from the size, and isSigned stays
    // 0, so ST_IsSignedValueFromVar() answers 0 for a real.
    case 10:
      info->byteSize = sizes[ST_BS_FLOAT];
      info->kind = ST_VVC_REAL;
      break;
    case 11:
      info->byteSize = sizes[ST_BS_DOUBLE];
      info->kind = ST_VVC_REAL;
      break;
    case 30:
      info->byteSize = sizes[ST_BS_LDOUBLE];
      info->kind = ST_VVC_REAL;
      break;
    // Types 60 and 63 have fixed sizes of 16 and 12 bytes, whereas the long double of type 30
    // follows the table.
    case 60:
      info->byteSize = 16;
      info->kind = ST_VVC_REAL;
      break;
    case 63:
      info->byteSize = 12;
      info->kind = ST_VVC_REAL;
      break;
    case 12:
    case 13: {
      // Found as the type query finds it: a variable built from a .dbg
      // without a symbol table names its type in that .dbg.
      const STSym* type = ST_TypeSymFromVar(var);
      // The symbol's value holds the size in addressable units, hence the factor. Without a type
      // symbol the size stays 0 and an error is reported, but the kind is still Aggregate.
      if (type != nullptr)
        info->byteSize = type->value * static_cast<uint64_t>(arch->addrUnitSize);
      else
        ST_Error("[ST_VarValueInfoFromVar]: no type sym for struct/union!");
      info->kind = ST_VVC_AGGREGATE;
      info->rep = ST_REP_NO_VALUE;
      // Returns before info->value is set. An aggregate has no scalar value, so its value pointer
      // stays null.
      return true;
    }
    case 14: {
      const STSym* type = ST_TypeSymFromVar(var);
      // A missing type symbol, or one with size 0, falls back to 4 bytes. The integer rule in
      // classify() then picks the rep from whichever size was found.
      if (type != nullptr && type->value != 0) {
        info->byteSize = type->value;
      } else {
        info->byteSize = 4;
        info->isEnum = 1;
      }
      break;
    }
    case 33:
      sized_enum(1, false);
      break;
    case 34:
      sized_enum(2, false);
      break;
    case 36:
      sized_enum(8, false);
      break;
    case 42:
      sized_enum(1, true);
      break;
    case 43:
      sized_enum(2, true);
      break;
    case 44:
      sized_enum(4, true);
      break;
    case 67:
      sized_enum(8, true);
      break;
    case 15:
      // Only a typedef that does not resolve comes here: classify() takes
      // the others' resolved type.
      unexpected_bt(info, bt, false);
      return true;
    case 18: {
      const int64_t low = ST_RangeLowFromVar(var);
      const int64_t high = ST_RangeHighFromVar(var);
      // Computed unsigned so that bounds from a file cannot overflow.
      const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
      // Element count, capped at 128. The cap also keeps span + 1 from wrapping to 0 at the
      // largest span, and reversed bounds count as an empty range.
      const uint64_t n = high < low ? 0 : span >= 127 ? 128 : span + 1;
      // One bit per element, rounded up to whole 32-bit words. Bounds 0 and 40 give n = 41, (41 +
      // 31) / 32 = 2 words and so 8 bytes; the cap of 128 limits the size to 16 bytes.
      info->byteSize = ((n + 31) / 32) * 4;
      info->value = var->value;
      // Returning true skips the integer rule, so kind and rep stay zero and the size does not
      // pick an integer rep.
      return true;
    }
    case 19:
    case 35: {
      int32_t base = ST_RangeBaseBtFromVar(var);
      // A range that names no base type is treated as type 6, which range_base_size() resolves
      // through its default.
      if (base == 0) base = 6;
      range_base_size(var, base, &info->byteSize, &info->isSigned);
      if (bt == 35) info->kind = ST_VVC_FRACTIONAL_INTEGER;
      break;
    }
    case 20:
    case 24:
    case 38: {
      const int32_t which = bt == 20 ? ST_BS_FLOAT : bt == 24 ? ST_BS_DOUBLE : ST_BS_LDOUBLE;
      // Two parts of equal size. Parts of 4, 8, 12 or 16 bytes give totals of 8, 16, 24 or 32,
      // each with its own rep; for another total the error is reported and rep stays unset.
      info->byteSize = 2u * sizes[which];
      info->kind = ST_VVC_COMPLEX_REAL;
      switch (info->byteSize) {
        case 8:
          info->rep = ST_REP_COMPLEX8;
          break;
        case 16:
          info->rep = ST_REP_COMPLEX16;
          break;
        case 24:
          info->rep = ST_REP_COMPLEX24;
          break;
        case 32:
          info->rep = ST_REP_COMPLEX32;
          break;
        default:
          ST_Error("[ST_VarValueInfoFromVar]: unexpected complex real type size");
          break;
      }
      info->value = var->value;
      return true;
    }
    case 23:
    case 29:
      info->kind = ST_VVC_VOID;
      info->rep = ST_REP_NO_VALUE;
      return true;
    case 25:
      set(1, false);
      info->kind = ST_VVC_BOOLEAN;
      break;
    case 26:
      set(2, false);
      info->kind = ST_VVC_BOOLEAN;
      break;
    case 27:
      set(4, false);
      info->kind = ST_VVC_BOOLEAN;
      break;
    case 37:
      set(8, false);
      info->kind = ST_VVC_BOOLEAN;
      break;
    case 39:
      info->kind = ST_VVC_BOOLEAN;
      info->rep = ST_REP_U1;
      // The size is all ones although the rep is one byte. The integer readers and write_int() go
      // by the rep and handle a single byte, but ST_ValueByteSizeFromVar() returns the all-ones
      // size, so it must not be used as a length.
      info->byteSize = ~0ull;
      info->value = var->value;
      return true;
    case 28:
      set(1, true);
      break;
    case 47:
    case 57:
      set(1, false);
      break;
    case 48:
      set(2, false);
      break;
    case 49:
      set(4, false);
      break;
    case 50:
      set(8, false);
      break;
    // Types 51 and 52 are wider than 64 bits. integer_rep() gives them ST_REP_INT16 and
    // ST_REP_INT32, and the 64-bit readers return only their low eight bytes.
    case 51:
      set(16, false);
      break;
    case 52:
      set(32, false);
      break;
    case 41: {
      const uint8_t* layout = var->typeExtra;
      // Bytes 1 to 3 of typeExtra are bit widths that add up, and a nonzero byte 0 adds one sign
      // bit. The sum is rounded up to whole bytes: 1 + 16 + 8 + 7 = 32 bits is 4 bytes, and 33
      // bits would be 5.
      const uint32_t total = layout[1] + layout[2] + layout[3] + (layout[0] != 0 ? 1u : 0u);
      set((total + 7) / 8, layout[0] != 0);
      info->kind = ST_VVC_FRACTIONAL_INTEGER;
      break;
    }
    case 45: {
      const uint64_t count = static_cast<uint64_t>(vector_count(var));
      info->byteSize = sizes[ST_BS_CHAR] * count;
      info->kind = ST_VVC_VECTOR;
      // A vector of exactly 8 bytes has its own rep; all other sizes share ST_REP_VECTOR and are
      // told apart by byteSize.
      info->rep = info->byteSize == 8 ? ST_REP_VECTOR8 : ST_REP_VECTOR;
      info->value = var->value;
      return true;
    }
    case 71: {
      // The wide character size only selects a table entry, and the resulting byte size is the
      // architecture's own for short, int or long long.
      const int32_t w = ST_GetWchartSize(var->symTab, 1);
      set(w <= 3  ? sizes[ST_BS_SHORT]
          : w > 7 ? sizes[ST_BS_LONGLONG]
                  : sizes[ST_BS_INT],
          ST_GetWchartSigned(var->symTab) != 0);
      break;
    }
    case 1:
      info->kind = ST_VVC_ADDRESS;
      // Passes shrinkAlways as false, so a local variable keeps its full pointer size here.
      // ST_AddressByteSizeFromVar() passes true and can give a smaller size for the same variable.
      address_size(var, arch, inMemory, false, &info->byteSize, &info->isSigned);
      break;
    case 61:
      // Type 61 counts as an address only while this flag is on; otherwise it is reported and
      // classified as Special.
      if (ST_FlagOn(STFLAG_FixDotProc)) {
        info->kind = ST_VVC_ADDRESS;
        address_size(var, arch, inMemory, false, &info->byteSize, &info->isSigned);
        break;
      }
      unexpected_bt(info, bt, false);
      return true;
    // Listed codes that have no value rule: they give a warning only, while a code reaching the
    // default also raises an error.
    case 22:
    case 32:
    case 54:
    case 55:
    case 59:
    case 62:
      unexpected_bt(info, bt, false);
      return true;
    default:
      unexpected_bt(info, bt, true);
      return true;
  }
  return false;
}

int32_t classify(STVarValueInfo* info, const STVar* var, int32_t baseFlag, int32_t inMemory,
                 int32_t depth) {
  // The cases in classify_bt() set only what differs from zero, so the record has to be cleared
  // first. For a null variable it stays cleared, and the callers' kind tests then reject it.
  std::memset(info, 0, sizeof *info);
  info->var = var;
  if (var == nullptr) return 0;
  // A kept typedef is classified as its resolved type: the sizes of a
  // structure, union or enumeration and the bounds in typeExtra are the
  // resolved type's, not the typedef's own (which has none).
  if (depth == 0 && ST_BtFromVar(var) == ST_BT_TYPEDEF) {
    STVar resolved;
    // When the typedef cannot be resolved, or resolves to another typedef, control falls through
    // and classify_bt() reports type 15.
    if (ST_ResolveTypedefFromVar(var, &resolved, 0) == 0 &&
        ST_BtFromVar(&resolved) != ST_BT_TYPEDEF) {
      // The raised depth keeps the nested call from resolving again, so the recursion goes one
      // level deep.
      classify(info, &resolved, baseFlag, inMemory, depth + 1);
      info->var = var;
      // Both pointers were set from the local `resolved`, which ends with this block, so they are
      // moved to the caller's variable. A null value is kept, because it marks types such as
      // aggregates and void that have no scalar value.
      if (info->value != nullptr) info->value = var->value;
      return 0;
    }
  }
  const int32_t bt = ST_ValueBtFromVar(var, baseFlag);
  if (classify_bt(info, var, bt, inMemory)) return 0;
  if (info->kind == ST_VVC_REAL) {
    switch (info->byteSize) {
      case 4:
        info->rep = ST_REP_REAL4;
        break;
      case 8:
        info->rep = ST_REP_REAL8;
        break;
      case 12:
        info->rep = ST_REP_REAL12;
        break;
      case 16:
        info->rep = ST_REP_REAL16;
        break;
      default:
        ST_Error("[ST_VarValueInfoFromVar]: unexpected real type size");
        break;
    }
  } else {
    // Addresses, booleans, characters and fractional integers keep the kind they were given; only
    // a kind still unset becomes Integer. All of them get an integer rep from their size.
    if (info->kind == ST_VVC_UNKNOWN) info->kind = ST_VVC_INTEGER;
    info->rep = integer_rep(info->byteSize, info->isSigned != 0);
    if (info->rep == ST_REP_NONE)
      ST_Error("[ST_VarValueInfoFromVar]: unexpected integer type size");
  }
  // Also reached after a size error. The value pointer is then set while the rep is not, so
  // readers must check the rep before they decode.
  info->value = var->value;
  return 0;
}

// Relies on the order Address, Boolean, Character, Integer in the kind enumeration. Fractional
// integers come next and are excluded, unlike in write_int() and ST_UInt64ValueFromVar(), which
// accept them.
bool integral_kind(int32_t kind) { return kind >= ST_VVC_ADDRESS && kind <= ST_VVC_INTEGER; }

// The low 32 bits of an integral value: reps 2-5 extended from their width,
// wider ones their first word; a 3-byte value cut to 24 bits.
bool low_word(const STVarValueInfo& info, uint32_t* out) {
  // Loads four bytes before looking at the rep, so callers must first have checked that the kind
  // is one that carries a value; for an aggregate the pointer is null.
  const uint32_t w0 = load32(info.value);
  switch (info.rep) {
    case ST_REP_S1:
      *out = sext32(w0, 8);
      break;
    case ST_REP_U1:
      *out = w0 & 0xFFu;
      break;
    case ST_REP_S2:
      *out = sext32(w0, 16);
      break;
    case ST_REP_U2:
      *out = w0 & 0xFFFFu;
      break;
    default:
      if (info.rep < ST_REP_S3 || info.rep > ST_REP_INT32) return false;
      *out = w0;
      break;
  }
  // Bytes FB FF FF loaded with a stray fourth byte become 0xFFFFFFFB when signed and 0x00FFFFFB
  // when unsigned.
  if (info.byteSize == 3) *out = info.isSigned != 0 ? sext32(*out, 24) : *out & 0xFFFFFFu;
  return true;
}

// The high word of a value of 5 bytes or more: reps 10-13 extend the second
// word's low byte or half word, wider reps take the whole second word.
uint32_t high_word(const STVarValueInfo& info) {
  // Reads bytes 4 to 7 of the buffer even for 5- and 6-byte values; the cases below discard what
  // lies beyond the value. A signed 5-byte value whose last byte is 0xFF gets a high word of
  // 0xFFFFFFFF.
  const uint32_t w1 = load32(info.value + 4);
  switch (info.rep) {
    case ST_REP_S5:
      return sext32(w1, 8);
    case ST_REP_U5:
      return w1 & 0xFFu;
    case ST_REP_S6:
      return sext32(w1, 16);
    case ST_REP_U6:
      return w1 & 0xFFFFu;
    default:
      return w1;
  }
}

// Common body of the two 32-bit readers; fn only names the caller in messages. It returns 0 on
// success, and 1 with *out set to 0 on failure. Integers wider than 4 bytes are cut to their low
// word without a message.
int32_t read32(uint32_t* out, const STVar* var, const char* fn, bool acceptReal) {
  *out = 0;
  STVarValueInfo info;
  classify(&info, var, 0, 0, 0);
  if (acceptReal && info.kind == ST_VVC_REAL) {
    double d = 0.0;
    // This reader refuses 12- and 16-byte reals, so converting one of those to 32 bits fails as
    // well.
    if (ST_Real64ValueFromVar(&d, var) != 0) return 1;
    // Truncation toward zero; values outside int32 saturate instead of
    // being undefined.
    if (std::isnan(d)) d = 0.0;
    // -3.9 becomes -3, 3e9 becomes INT32_MAX and NaN becomes 0. The limits are tested on the
    // truncated value because casting an out-of-range double to int32_t is undefined.
    const double t = std::trunc(d);
    const int32_t v = t >= 2147483647.0    ? INT32_MAX
                      : t <= -2147483648.0 ? INT32_MIN
                                           : static_cast<int32_t>(t);
    *out = static_cast<uint32_t>(v);
    return 0;
  }
  if (!integral_kind(info.kind)) {
    ST_Error("[%s]: can't convert to integral from %s", fn, vvc_name(info.kind));
    return 1;
  }
  if (!low_word(info, out)) {
    *out = 0;
    ST_Error("[%s]: unexpected integral type size", fn);
    return 1;
  }
  return 0;
}

int32_t write_int(STVar* var, const uint32_t words[8]) {
  // Clearing first leaves zeros behind a value shorter than the buffer. It also happens before the
  // type is checked, so a refused write leaves the old value erased; callers that need the old
  // bits must read them beforehand.
  ST_ClearVarValue(var->value);
  STVarValueInfo info;
  classify(&info, var, 0, 0, 0);
  if (info.kind < ST_VVC_ADDRESS || info.kind > ST_VVC_FRACTIONAL_INTEGER) {
    ST_Error("[ST_SetVarFromIntValue]: can't convert from integral to %s", vvc_name(info.kind));
    return 1;
  }
  uint8_t bytes[32];
  for (int32_t i = 0; i < 8; ++i) store32(bytes + 4 * i, words[i]);
  int32_t n = 0;
  // The byte count comes from the rep, not from byteSize, which type 39 sets to all ones.
  switch (info.rep) {
    case ST_REP_S1:
    case ST_REP_U1:
      n = 1;
      break;
    case ST_REP_S2:
    case ST_REP_U2:
      n = 2;
      break;
    case ST_REP_S3:
    case ST_REP_U3:
      n = 3;
      break;  // the first word cut to 24 bits
    case ST_REP_S4:
    case ST_REP_U4:
      n = 4;
      break;
    case ST_REP_S5:
    case ST_REP_U5:
      n = 5;
      break;
    case ST_REP_S6:
    case ST_REP_U6:
      n = 6;
      break;
    case ST_REP_S8:
    case ST_REP_U8:
      n = 8;
      break;
    case ST_REP_INT12:
      n = 12;
      break;
    case ST_REP_INT16:
      n = 16;
      break;
    case ST_REP_INT32:
      n = 32;
      break;
    default:
      ST_Error("[ST_SetVarFromIntValue]: unexpected integral type size");
      return 1;
  }
  // Copies the low n bytes and drops the rest without a range check: 300 (0x12C) written to a
  // 1-byte variable leaves 0x2C, which is 44.
  std::memcpy(var->value, bytes, static_cast<size_t>(n));
  return 0;
}

// Spreads a 64-bit value over the eight words write_int() takes, lowest word first. The upper six
// repeat the sign, so -5 fills a 16- or 32-byte variable as 0xFFFFFFFB followed by all ones, and
// an unsigned value is followed by zeros.
void extend_words(uint32_t words[8], uint64_t value, bool negative) {
  words[0] = static_cast<uint32_t>(value);
  words[1] = static_cast<uint32_t>(value >> 32);
  for (int32_t i = 2; i < 8; ++i) words[i] = negative ? ~0u : 0u;
}

}  // namespace

const char* ST_SbFVvc(int32_t vvc) {
  // Indexed directly by kind, so the order must match the ST_VVC_ numbering; a new kind needs its
  // name at the same position.
  static const char* const kNames[] = {"Unknown",
                                       "Void",
                                       "Address",
                                       "Boolean",
                                       "Character",
                                       "Integer",
                                       "Fractional-Integer",
                                       "Complex-Integer",
                                       "Real",
                                       "Complex-Real",
                                       "Vector",
                                       "Aggregate",
                                       "Special"};
  if (vvc < 0 || vvc >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0]))
    return "<<unknown vvc>>";
  return kNames[vvc];
}

int32_t ST_VarValueInfoFromVar(STVarValueInfo* info, const STVar* var, int32_t baseFlag,
                               int32_t inMemory) {
  // The result is 0 in every case. Callers learn of a problem from info->kind and info->rep, not
  // from the return value.
  if (info == nullptr) return 0;
  return classify(info, var, baseFlag, inMemory, 0);
}

uint64_t ST_ValueByteSizeFromVar(const STVar* var, int32_t baseFlag, int32_t inMemory) {
  STVarValueInfo info;
  classify(&info, var, baseFlag, inMemory, 0);
  // 0 means that the variable is null or its type has no size here.
  return var == nullptr || info.kind == ST_VVC_SPECIAL ? 0 : info.byteSize;
}

int32_t ST_IsSignedValueFromVar(const STVar* var, int32_t baseFlag) {
  STVarValueInfo info;
  // Classified as a value outside memory, so an address can get a different signedness than a
  // query with inMemory set would give.
  classify(&info, var, baseFlag, 0, 0);
  return info.kind == ST_VVC_SPECIAL ? 0 : info.isSigned;
}

int32_t ST_AddressByteSizeFromVar(const STVar* var, int32_t inMemory) {
  if (var == nullptr) return 0;
  uint64_t size = 0;
  uint8_t isSigned = 0;
  // Applies the address rule without looking at the variable's type, so the answer is meaningful
  // only for a variable that holds an address. The signedness is computed but dropped.
  address_size(var, architecture_of(var), inMemory, true, &size, &isSigned);
  return static_cast<int32_t>(size);
}

int32_t ST_Int32ValueFromVar(int32_t* out, const STVar* var) {
  uint32_t v = 0;
  // Accepts reals and converts them with truncation and saturation; the unsigned variant below
  // refuses them with an error.
  const int32_t rc = read32(&v, var, "ST_Int32ValueFromVar", true);
  *out = static_cast<int32_t>(v);
  return rc;
}

int32_t ST_UInt32ValueFromVar(uint32_t* out, const STVar* var) {
  return read32(out, var, "ST_UInt32ValueFromVar", false);
}

int32_t ST_Int64ValueFromVar(int64_t* out, const STVar* var) {
  *out = 0;
  STVarValueInfo info;
  classify(&info, var, 0, 0, 0);
  if (!integral_kind(info.kind)) {
    ST_Error("[ST_Int64ValueFromVar]: can't convert to integral from %s", vvc_name(info.kind));
    return 1;
  }
  uint32_t low = 0;
  // Checked before the switch because its default takes any remaining rep as 5 bytes or wider.
  if (!low_word(info, &low)) {
    ST_Error("[ST_Int64ValueFromVar]: unexpected integral type size");
    return 1;
  }
  uint64_t v = 0;
  switch (info.rep) {
    case ST_REP_S1:
    case ST_REP_S2:
    case ST_REP_S3:
    case ST_REP_S4:
      // low_word() has already extended the value to 32 bits, so a byte 0xFB arrives as 0xFFFFFFFB
      // and only the upper half has to follow bit 31.
      v = high_ones(low) | low;
      break;
    case ST_REP_U1:
    case ST_REP_U2:
    case ST_REP_U3:
    case ST_REP_U4:
      v = low;
      break;
    default:
      // high_word() extends signed 5- and 6-byte values; 12-, 16- and 32-byte values lose
      // everything above their low 64 bits.
      v = static_cast<uint64_t>(high_word(info)) << 32 | load32(info.value);
      break;
  }
  *out = static_cast<int64_t>(v);
  return 0;
}

int32_t ST_UInt64ValueFromVar(uint64_t* out, const STVar* var, int32_t convertReals) {
  *out = 0;
  STVarValueInfo info;
  classify(&info, var, 0, 0, 0);
  // Reals pass this test even when they are not converted: with convertReals 0 the caller gets
  // their bit pattern, so a double 1.0 reads as 0x3FF0000000000000.
  if (!(info.kind >= ST_VVC_ADDRESS && info.kind <= ST_VVC_FRACTIONAL_INTEGER) &&
      info.kind != ST_VVC_REAL) {
    ST_Error("[ST_UInt64ValueFromVar]: can't convert to integral from %s", vvc_name(info.kind));
    return 1;
  }
  if (convertReals != 0 && info.kind == ST_VVC_REAL) {
    double d = 0.0;
    if (ST_Real64ValueFromVar(&d, var) != 0) return 1;
    // 2^63, the first value a signed conversion cannot hold. Doubles from there up to 2^64 are
    // lowered by 2^63, converted and raised again. -1.0 goes through int64_t and becomes
    // 0xFFFFFFFFFFFFFFFF, and anything from -2^63 down gives 1 << 63.
    constexpr double kTwo63 = 9223372036854775808.0;
    // Values a 64-bit unsigned cannot hold saturate rather than being
    // undefined; negative ones wrap as a signed conversion gives them.
    if (std::isnan(d)) {
      *out = 0;
    } else if (d >= 2.0 * kTwo63) {
      *out = UINT64_MAX;
    } else if (d >= kTwo63) {
      *out = static_cast<uint64_t>(std::trunc(d - kTwo63)) + (1ull << 63);
    } else if (d > -kTwo63) {
      *out = static_cast<uint64_t>(static_cast<int64_t>(std::trunc(d)));
    } else {
      *out = 1ull << 63;
    }
    return 0;
  }
  const uint32_t w0 = load32(info.value);
  switch (info.rep) {
    case ST_REP_S1:
    case ST_REP_U1:
    case ST_REP_S2:
    case ST_REP_U2:
    case ST_REP_S3:
    case ST_REP_U3: {
      // Signed narrow values are extended to 32 bits only, and the upper half stays 0: a signed
      // byte 0xFF reads as 0x00000000FFFFFFFF. ST_Int64ValueFromVar() is the reader that carries
      // the sign through all 64 bits.
      uint32_t low = 0;
      low_word(info, &low);
      *out = low;
      return 0;
    }
    case ST_REP_S4:
    case ST_REP_U4:
    case ST_REP_REAL4:
      *out = w0;
      return 0;
    case ST_REP_S5:
    case ST_REP_U5:
    case ST_REP_S6:
    case ST_REP_U6:
    case ST_REP_S8:
    case ST_REP_U8:
    case ST_REP_INT12:
    case ST_REP_INT16:
    case ST_REP_INT32:
    case ST_REP_REAL8:
      *out = static_cast<uint64_t>(high_word(info)) << 32 | w0;
      return 0;
    // Reals of 12 and 16 bytes end here when their bits were asked for, since they have no 64-bit
    // pattern.
    default:
      ST_Error("[ST_UInt64ValueFromVar]: unexpected integral type size");
      return 1;
  }
}

int32_t ST_UInt64BitsValueFromVar(uint64_t* out, const STVar* var) {
  return ST_UInt64ValueFromVar(out, var, 0);
}

int32_t ST_UInt64ConvertedValueFromVar(uint64_t* out, const STVar* var) {
  return ST_UInt64ValueFromVar(out, var, 1);
}

int32_t ST_AdrValueFromVar(gadr* out, const STVar* var) {
  uint64_t v = 0;
  // On failure the output is set to the invalid address instead of 0, so it cannot be taken for
  // address 0.
  if (ST_UInt64ValueFromVar(&v, var, 0) != 0) {
    gadr_set_invalid(out);
    return 1;
  }
  const STArchitectureInfo* arch = architecture_of(var);
  // Code and data pointers can differ in size, and the size decides whether the narrow-pointer
  // rule applies. On such a target 0x80001000 becomes 0xFFFFFFFF80001000; a value whose upper half
  // is already nonzero is left alone.
  const int32_t size = ST_IsPointerToCodeFromVar(var) != 0 ? arch->secondBasicSizes[ST_BS_PTR]
                                                           : arch->secondBasicSizes[ST_BS_ADR];
  // A 32-bit pointer of a 64-bit target keeps its sign in the upper half.
  if (ST_HasNarrowPointers(arch, size) != 0 && (v & 0x80000000u) != 0 && (v >> 32) == 0)
    v |= 0xFFFFFFFF00000000ull;
  gadr_from_u64(out, v);
  return 0;
}

// Takes the words lowest first and keeps byteCount bytes of them. Above 4 bytes words[1] is read
// too, so the caller must supply at least two words. With 5 bytes, {0x11223344, 0xAABBCCDD} gives
// 0xDD11223344.
int32_t ST_UInt64FromIntBytes(uint64_t* out, const uint32_t* words, int32_t byteCount) {
  *out = 0;
  if (byteCount <= 0 || words == nullptr) return 1;
  const uint64_t w0 = words[0];
  switch (byteCount) {
    case 1:
      *out = w0 & 0xFFu;
      return 0;
    case 2:
      *out = w0 & 0xFFFFu;
      return 0;
    case 3:
    case 4:
      *out = w0;
      return 0;
    case 5:
      *out = (static_cast<uint64_t>(words[1] & 0xFFu) << 32) | w0;
      return 0;
    case 6:
      *out = (static_cast<uint64_t>(words[1] & 0xFFFFu) << 32) | w0;
      return 0;
    case 7:
      *out = (static_cast<uint64_t>(words[1] & 0xFFFFFFu) << 32) | w0;
      return 0;
    default:
      *out = (static_cast<uint64_t>(words[1]) << 32) | w0;
      // A longer integer is cut to its low 8 bytes. That is only a warning, and the call still
      // succeeds.
      if (byteCount > 8)
        ST_Warning("Value truncated when casting %d-byte integer to 8-byte integer.", byteCount);
      return 0;
  }
}

namespace {

// Common body of the two real readers; fn names the caller in messages. *out is 0.0 whenever 1 is
// returned. wide lets 12- and 16-byte reals through, subject to the switch.
int32_t read_real(double* out, const STVar* var, const char* fn, bool wide) {
  *out = 0.0;
  STVarValueInfo info;
  classify(&info, var, 0, 0, 0);
  if (info.kind != ST_VVC_REAL) {
    ST_Error("[%s]: can't convert to real from %s", fn, vvc_name(info.kind));
    return 1;
  }
  const bool firstEight = wide && (info.rep == ST_REP_REAL12 || info.rep == ST_REP_REAL16) &&
                          GSwitch_IsOn(&gsw_FixFloatingValue);
  if (info.rep == ST_REP_REAL4) {
    // Read as an integer first so that the byte order is fixed by load32(), then reinterpreted.
    // Widening a float to double is exact.
    const uint32_t bits = load32(info.value);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    *out = f;
    return 0;
  }
  if (info.rep == ST_REP_REAL8 || firstEight) {
    const uint64_t bits = static_cast<uint64_t>(load32(info.value + 4)) << 32 | load32(info.value);
    std::memcpy(out, &bits, sizeof *out);
    return 0;
  }
  ST_Error("[%s]: unexpected real type size", fn);
  return 1;
}

}  // namespace

int32_t ST_Real64ValueFromVar(double* out, const STVar* var) {
  // Strict variant: 4- and 8-byte reals only, whatever the switch says.
  return read_real(out, var, "ST_Real64ValueFromVar", false);
}

int32_t ST_Real128ValueFromVar(double* out, const STVar* var) {
  // The result is still a double; the difference from the 64-bit variant is that longer reals are
  // read through their first 8 bytes while the switch is on.
  return read_real(out, var, "ST_Real128ValueFromVar", true);
}

int32_t ST_SetVarFromIntValue(STVar* var, const uint32_t words[8]) {
  // Tested here because write_int() clears the buffer before anything else. All the fixed-width
  // setters below pass through this check.
  if (var == nullptr || words == nullptr) return 1;
  return write_int(var, words);
}

int32_t ST_SetVarFromInt32Value(STVar* var, int32_t value) {
  uint32_t words[8];
  // The cast through int64_t carries the sign into the second word, so -5 stored in an 8-byte
  // variable stays -5.
  extend_words(words, static_cast<uint64_t>(static_cast<int64_t>(value)), value < 0);
  return ST_SetVarFromIntValue(var, words);
}

int32_t ST_SetVarFromUInt32Value(STVar* var, uint32_t value) {
  uint32_t words[8];
  // Zero-extended: 0xFFFFFFFF stored in an 8-byte variable reads back as 4294967295, not as -1.
  extend_words(words, value, false);
  return ST_SetVarFromIntValue(var, words);
}

int32_t ST_SetVarFromInt64Value(STVar* var, int64_t value) {
  uint32_t words[8];
  extend_words(words, static_cast<uint64_t>(value), value < 0);
  return ST_SetVarFromIntValue(var, words);
}

int32_t ST_SetVarFromUInt64Value(STVar* var, uint64_t value) {
  uint32_t words[8];
  extend_words(words, value, false);
  return ST_SetVarFromIntValue(var, words);
}

uint8_t* ST_ValueBytesFromVar(STVar* var) {
  if (var == nullptr) return nullptr;
  // The classified value always starts the buffer; the classification is
  // still run for its reports.
  STVarValueInfo info;
  classify(&info, var, 0, 0, 0);
  return var->value;
}

void ST_ClearVarValue(uint8_t value[ST_VAR_VALUE_BYTES]) {
  if (value != nullptr) std::memset(value, 0, ST_VAR_VALUE_BYTES);
}

void ST_ClearVarValueBeyondSize(uint8_t value[ST_VAR_VALUE_BYTES], int64_t byteSize) {
  if (value == nullptr || byteSize > 16) return;
  // Rounds the size up to 1, 2, 4, 8, 12 or 16 and keeps that many bytes: size 3 keeps 4 and size
  // 5 keeps 8. Zero and negative sizes still keep the first byte, and sizes above 16 returned
  // earlier with nothing cleared.
  const int32_t keep = byteSize <= 1    ? 1
                       : byteSize <= 2  ? 2
                       : byteSize <= 4  ? 4
                       : byteSize <= 8  ? 8
                       : byteSize <= 12 ? 12
                                        : 16;
  std::memset(value + keep, 0, static_cast<size_t>(ST_VAR_VALUE_BYTES - keep));
}
