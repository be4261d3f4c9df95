// Array dimensions of descriptors, the element variable made by indexing a
// dimension away and its moves from element to element, and the location
// arithmetic those moves need (bytes, register bits, packed bit offsets).
#include <cstring>

#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/var/st_var.h"

namespace {

constexpr uint8_t kScData = 2;
constexpr uint8_t kScRegPlusOffset = 19;
constexpr int32_t kMaxTypedefSteps = 64;

// Bounds, indexes and strides come from files and callers: the arithmetic
// on them wraps instead of overflowing.
int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t length_of(const STVarDim& dim) { return wrap_add(wrap_sub(dim.high, dim.low), 1); }

int32_t language_of(const STVar* var) {
  return static_cast<int32_t>((var->typeInfo & ST_TI_LANGUAGE_MASK) >> ST_TI_LANGUAGE_SHIFT);
}

bool is_array_tq(int32_t tq) { return tq == ST_TQ_ARRAY || tq == ST_TQ_FARRAY; }

// The address-unit and packed-word geometry of the variable's target; the
// defaults (1-byte units, 32-bit words) stand in for fields a hand-built
// record leaves zero.
struct Geometry {
  int64_t unitBytes;
  int64_t unitBits;
  int64_t wordBits;
  int64_t wordUnits;
};

Geometry geometry_of(const STVar* var) {
  const STArchitectureInfo* arch = ST_ArchitectureInfoFromVar(var);
  Geometry g{1, 8, 32, 4};
  if (arch == nullptr) return g;
  if (arch->addrUnitSize != 0) g.unitBytes = arch->addrUnitSize;
  if (arch->bits[0] != 0) g.unitBits = arch->bits[0];
  if (arch->bits[4] != 0) g.wordBits = arch->bits[4];
  if (arch->ratios[2] != 0) g.wordUnits = arch->ratios[2];
  return g;
}

// Expands a typedef without derivation one level at a time, in place; false
// when an expansion fails. A chain that does not shrink ends at the bound.
bool expand_typedefs(STVar* var) {
  for (int32_t i = 0; i < kMaxTypedefSteps; ++i) {
    if (ST_DerivationFromVar(var, 0) != 0 || ST_BtFromVar(var) != ST_BT_TYPEDEF) return true;
    if (ST_ResolveTypedefFromVar(var, var, 1) != 0) return false;
  }
  return ST_DerivationFromVar(var, 0) != 0 || ST_BtFromVar(var) != ST_BT_TYPEDEF;
}

// The index of the outermost dimension's entry: the entries that the array
// qualifiers inside the first derivation use.
int32_t outer_dim_index(STVar* var) {
  expand_typedefs(var);
  int32_t pos = -1;
  ST_InitTypeQualifierPos(var, &pos);
  ST_NextDerivationFromVar(var, &pos);
  return ST_NumDimEntriesAfterPosFromVar(var, pos);
}

bool plain_element(const STVar* var) { return ST_IsBasicFromVar(var) != 0; }

gadr address_of(const STVar* var) {
  gadr a;
  gadr_from_u64(&a, var->asym.value);
  return a;
}

void add_address_units(STVar* var, int64_t units) {
  gadr a = address_of(var);
  if (!gadr_is_valid(&a)) return;
  gadr_add_u64_inplace(&a, static_cast<uint64_t>(units));
  var->asym.value = gadr_to_u64(&a);
}

// Asks the client which register and remaining bit offset the variable's
// register number plus bit offset name; without a client table both stay.
int32_t map_register(STVar* var) {
  const int32_t reg = static_cast<int32_t>(var->asym.value);
  int32_t mapped = reg;
  int64_t offset = var->bitOffset;
  STClient_offsetRegisterNumber(&mapped, var, reg, &offset);
  var->asym.value = static_cast<uint32_t>(mapped);
  var->bitOffset = offset;
  return mapped;
}

// Floor division, so that a negative bit offset still leaves a remainder
// inside the address unit.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Dimension entries and the packed-array layout share one 24-byte shape:
// element bits, stride bits, a word whose bytes 2 and 3 are the elements
// per 32-bit word and the layout flags (the same bytes as `packing`).
void read_layout(const STVarDim& entry, int64_t* elemBits, int64_t* strideBits,
                 uint8_t packing[8]) {
  uint8_t bytes[sizeof(STVarDim)];
  std::memcpy(bytes, &entry, sizeof bytes);
  std::memcpy(elemBits, bytes, 8);
  std::memcpy(strideBits, bytes + 8, 8);
  std::memcpy(packing, bytes + 16, 8);
}

STVarDim make_layout(int64_t elemBits, int64_t strideBits, uint8_t perWord, uint8_t flags) {
  uint8_t bytes[sizeof(STVarDim)] = {};
  std::memcpy(bytes, &elemBits, 8);
  std::memcpy(bytes + 8, &strideBits, 8);
  bytes[18] = perWord;
  bytes[19] = flags;
  STVarDim entry;
  std::memcpy(&entry, bytes, sizeof entry);
  return entry;
}

enum : uint8_t { kPackBitAddressed = 1u << 0, kPackFromFarEnd = 1u << 1, kPackReverse = 1u << 2 };

// The bit offset of the first element of a word whose offsets count from
// its far end.
int64_t far_end_start(int32_t bitSize) { return bitSize > 32 && bitSize % 32 == 0 ? bitSize : 32; }

}  // namespace

int32_t ST_CheckDimIdx(const STVar*, int32_t iDim, const char* caller) {
  if (iDim < ST_VAR_MAX_DIMS) return 1;
  ST_Warning("[%s]: too many dimensions in array (only %d are supported).",
             caller != nullptr ? caller : "ST_CheckDimIdx", ST_VAR_MAX_DIMS);
  return 0;
}

STVarDim* ST_ArrayDimensionFromVar(STVar* var) {
  if (var == nullptr) return nullptr;
  // A C++ parameter pack is an array without a qualifier: one shared entry,
  // rewritten on each call, describes it.
  static STVarDim packDim;
  int32_t length = 0;
  if (ST_ParamPackFromVar(var, &length) != nullptr && length > 1) {
    packDim = STVarDim{0, 0, 0, length - 1};
    return &packDim;
  }
  const int32_t i = outer_dim_index(var);
  if (i >= ST_VAR_MAX_DIMS) {
    ST_Warning("[ST_ArrayDimensionFromVar]: too many array dimensions");
    return nullptr;
  }
  return &var->dims[i];
}

int64_t ST_ArrayLengthFromVar(STVar* var) {
  const STVarDim* dim = ST_ArrayDimensionFromVar(var);
  return dim != nullptr ? length_of(*dim) : 0;
}

STVarDim* ST_PackedArrayInfoFromVar(STVar* var) {
  if (var == nullptr) return nullptr;
  const int32_t i = outer_dim_index(var) + 1;
  if (i >= ST_VAR_MAX_DIMS) {
    ST_Warning("[ST_PackedArrayInfoFromVar]: too many array dimensions");
    return nullptr;
  }
  return &var->dims[i];
}

int32_t ST_AddArrayDimensionFromVar(STVar* var, int64_t low, int64_t high) {
  if (var == nullptr) return 1;
  const int32_t n = ST_NumDimEntriesFromVar(var);
  if (n >= ST_VAR_MAX_DIMS) {
    ST_Warning("[ST_AddArrayDimensionFromVar]: too many array dimensions");
    return 1;
  }
  if (ST_AppendTypeQualifierOfVar(var, ST_TQ_ARRAY) != 0) return 1;
  for (int32_t i = n; i > 0; --i) var->dims[i] = var->dims[i - 1];
  var->dims[0] = STVarDim{-1, 0, low, high};
  return 0;
}

int32_t ST_InsertArrayDimensionFromVar(STVar* var, int64_t low, int64_t high) {
  if (var == nullptr) return 1;
  const int32_t n = ST_NumDimEntriesFromVar(var);
  if (n >= ST_VAR_MAX_DIMS) {
    ST_Warning("[ST_InsertArrayDimensionFromVar]: too many array dimensions");
    return 1;
  }
  if (ST_PrependTypeQualifierOfVar(var, ST_TQ_ARRAY) != 0) return 1;
  var->dims[n] = STVarDim{-1, 0, low, high};
  return 0;
}

int32_t ST_InsertReversedArrayDimensionFromVar(STVar* var, int64_t low, int64_t high) {
  if (var == nullptr) return 1;
  const int32_t n = ST_NumDimEntriesFromVar(var);
  if (ST_InsertArrayDimensionFromVar(var, low, high) != 0) return 1;
  var->dims[n].rangeAux = -2;
  return 0;
}

int32_t ST_InsertFArrayDimensionFromVar(STVar* var, int64_t low, int64_t high,
                                        const STVarDim* layout) {
  if (var == nullptr) return 1;
  const int32_t n = ST_NumDimEntriesFromVar(var);
  // The dimension and its layout take two entries; the second must fit.
  if (n + 1 >= ST_VAR_MAX_DIMS) {
    ST_Warning("[ST_InsertArrayDimensionFromVar]: too many array dimensions");
    return 1;
  }
  if (ST_PrependTypeQualifierOfVar(var, ST_TQ_FARRAY) != 0) return 1;
  var->dims[n] = STVarDim{-1, 0, low, high};
  var->dims[n + 1] = layout != nullptr ? *layout : STVarDim{};
  return 0;
}

int32_t ST_InsertPackedDimensionFromVar(STVar* var, int64_t low, int64_t high, int32_t reverseBits,
                                        int32_t useRegister) {
  if (var == nullptr) return 1;
  const int64_t elemBits = wrap_mul(8, ST_SkipTopLevelArrayByteSizeFromVar(var, 0));
  const int64_t strideBits = wrap_mul(8, ST_SkipTopLevelArrayByteSizeFromVar(var, 1));
  uint8_t flags = kPackBitAddressed | kPackFromFarEnd;
  if (reverseBits != 0) flags |= kPackReverse;
  if (ST_FlagOn(STFLAG_FixVectorValue) && useRegister != 0 &&
      ST_IsRegisterStorageFromVar(var) != 0) {
    // A vector in a register: its elements are addressed by bit offset from
    // the register's far end, so the offset starts at the register's size.
    int32_t ignored = 0;
    int64_t registerBits = 0;
    STClient_offsetRegisterNumber(&ignored, var, static_cast<int32_t>(var->asym.value),
                                  &registerBits);
    var->bitSize = ST_Int32FromInt64(elemBits);
    var->bitOffset = far_end_start(var->bitSize);
    const int64_t arrayBits = wrap_mul(length_of(STVarDim{-1, 0, low, high}), elemBits);
    if (registerBits > arrayBits) registerBits = arrayBits;
    if (var->bitOffset < registerBits) var->bitOffset = registerBits;
    flags &= static_cast<uint8_t>(~kPackFromFarEnd);
  }
  const STVarDim layout = make_layout(elemBits, strideBits, 0, flags);
  return ST_InsertFArrayDimensionFromVar(var, low, high, &layout);
}

int32_t ST_NumDimBoundsFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  int32_t n = 0;
  while (n < ST_VAR_MAX_DIMS && (var->dims[n].low != 0 || var->dims[n].high != 0)) ++n;
  return n;
}

int64_t ST_FArrayStrideFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  const int32_t m = ST_NumDimBoundsFromVar(var);
  const int32_t q = ST_NumTypeQualifiersFromVar(var);
  int64_t product = 1;
  for (int32_t i = m - 1; i >= q + 1; --i) product = wrap_mul(product, length_of(var->dims[i]));
  STVar copy = *var;
  for (int32_t i = 0; i < ST_VAR_MAX_QUALIFIERS && ST_IsFArrayFromVar(&copy) != 0; ++i)
    ST_RemoveFirstTypeQualifierOfVar(&copy);
  return wrap_mul(product, ST_SkipTopLevelArrayByteSizeFromVar(&copy, 1));
}

int32_t ST_IndexArrayDimensionAwayFromVar(STVar* var) {
  if (var == nullptr) return 1;
  const bool startedAsTypedef = ST_BtFromVar(var) == ST_BT_TYPEDEF;
  if (ST_IsHostStringValueFromVar(var) != 0) {
    ST_SetVarLocationFromValue(var, 0);
    var->asym.sc = 0;
  }
  if (!expand_typedefs(var)) return 1;
  const int32_t n = ST_NumDimEntriesFromVar(var);
  if (n > ST_VAR_MAX_DIMS) {
    ST_Warning("[ST_IndexArrayDimensionAwayFromVar]: too many array dimensions");
    return 1;
  }
  const int32_t first = ST_DerivationFromVar(var, 0);
  const bool keepConst =
      ST_FlagOn(STFLAG_keepConst) && is_array_tq(first) && ST_IsConstObjectFromVar(var) != 0;
  const bool keepVolatile =
      ST_FlagOn(STFLAG_keepVolatile) && is_array_tq(first) && ST_IsVolatileObjectFromVar(var) != 0;
  ST_RemoveFirstDerivationOfVar(var);
  if (keepConst) ST_PrependTypeQualifierOfVar(var, ST_TQ_CONST);
  if (keepVolatile) ST_PrependTypeQualifierOfVar(var, ST_TQ_VOLATILE);
  if (!is_array_tq(first)) {
    var->accessKind = 0;
    return 0;
  }
  const bool fortran = language_of(var) == ST_LC_FORTRAN;
  if (first == ST_TQ_FARRAY && !fortran) {
    // A packed array counts two entries, so n is at least 2 here.
    var->curDim = var->dims[n - 2];
    read_layout(var->dims[n - 1], &var->elemBits, &var->strideBits, var->packing);
    if (plain_element(var)) {
      var->bitSize = ST_Int32FromInt64(var->elemBits);
      if ((var->packing[3] & kPackBitAddressed) != 0) {
        if ((var->packing[3] & kPackFromFarEnd) != 0)
          var->bitOffset = wrap_add(var->bitOffset, far_end_start(var->bitSize));
        var->bitOffset = wrap_sub(var->bitOffset, var->bitSize);
      }
    }
    var->accessKind = 2;
  } else if (first == ST_TQ_FARRAY) {
    var->curDim = var->dims[n - 1];
    var->strideBits = wrap_mul(8, ST_FArrayStrideFromVar(var));
    var->elemBits = wrap_mul(8, ST_ByteSizeFromVar(var, 0));
    var->accessKind = 3;
  } else {
    var->curDim = var->dims[n - 1];
    var->elemBits = wrap_mul(8, ST_SkipTopLevelArrayByteSizeFromVar(var, 0));
    var->strideBits = wrap_mul(8, ST_SkipTopLevelArrayByteSizeFromVar(var, 1));
    if (var->curDim.rangeAux == -2) {
      // Laid out from high to low: the first element is the last in memory.
      ST_IncrementVarLocationByNBytes(
          var, wrap_mul(wrap_sub(var->curDim.high, var->curDim.low), var->strideBits / 8));
      var->curDim.rangeAux = -1;
      var->strideBits = wrap_sub(0, var->strideBits);
    }
    var->accessKind = 1;
  }
  var->curIndex = 0;
  const uint8_t sc = var->asym.sc;
  if (sc == ST_SC_REGISTER || (sc == ST_SC_REGISTER_BITS && ST_FlagOn(138))) {
    if (var->elemBits <= 64) {
      var->asym.sc = ST_SC_REGISTER_BITS;
      var->bitSize = static_cast<int32_t>(var->elemBits);
    }
  } else if (sc == ST_SC_REGISTER_IMAGE) {
    var->asym.sc = kScData;
  }
  if (ST_IsFunctionFromVar(var) == 0 && ST_IsArrayFromVar(var) == 0)
    var->typeInfo &= ~ST_TI_VALUE_SET;
  if (!startedAsTypedef) var->origTypeKey = STIndexKey{-1, -1, -1};
  return 0;
}

int32_t ST_IndexArrayDimensionAwayToNthFromVar(STVar* var, int64_t n) {
  if (ST_IndexArrayDimensionAwayFromVar(var) != 0) return 1;
  return n != 0 ? ST_NthArrayElementFromVar(var, n) : 0;
}

int32_t ST_NextArrayElementFromVar(STVar* var) {
  if (var == nullptr) return 1;
  const int64_t old = var->curIndex;
  // The index is compared as unsigned: its largest value cannot grow.
  if (static_cast<uint64_t>(old) == UINT64_MAX) {
    ST_Error("[ST_NextArrayElementFromVar]: overflowed array index.\n");
    return 1;
  }
  var->curIndex = wrap_add(old, 1);
  if (ST_IsHostStringLocationFromVar(var) != 0) {
    add_address_units(var, 1);
    return 0;
  }
  switch (var->accessKind) {
    case 1:
    case 3:
      ST_IncrementVarLocationByNBytes(var, var->strideBits / 8);
      return 0;
    case 2: {
      if (plain_element(var) && (var->packing[3] & kPackBitAddressed) != 0) {
        ST_AdvanceVarBitOffset(var, var->strideBits, 1);
        return 0;
      }
      var->bitOffset = wrap_add(var->bitOffset, var->strideBits);
      const int64_t perWord = var->packing[2];
      if (perWord != 0 && var->curIndex % perWord == 0)
        var->bitOffset = wrap_add(var->bitOffset, wrap_sub(32, wrap_mul(perWord, var->strideBits)));
      ST_AdvanceVarBitOffset(var, 0, 0);
      return 0;
    }
    default:
      var->curIndex = old;
      ST_Error("[ST_NextArrayElementFromVar]: array info is not set up");
      return 1;
  }
}

int32_t ST_NthArrayElementFromVar(STVar* var, int64_t n) {
  if (var == nullptr) return 1;
  const int64_t old = var->curIndex;
  const int64_t d = wrap_sub(n, old);
  if (ST_IsHostStringLocationFromVar(var) != 0) {
    add_address_units(var, d);
  } else if (var->accessKind == 1 || var->accessKind == 3) {
    ST_IncrementVarLocationByNBytes(var, wrap_mul(d, var->strideBits / 8));
  } else if (var->accessKind == 2) {
    if (plain_element(var) && (var->packing[3] & kPackBitAddressed) != 0) {
      ST_AdvanceVarBitOffset(var, wrap_mul(d, var->strideBits), 1);
    } else {
      var->bitOffset = wrap_add(var->bitOffset, wrap_mul(d, var->strideBits));
      const int64_t perWord = var->packing[2];
      if (perWord != 0) {
        // The unused bits at the end of every word crossed.
        const int64_t words = wrap_sub(floor_div(n, perWord), floor_div(old, perWord));
        var->bitOffset = wrap_add(
            var->bitOffset, wrap_mul(wrap_sub(32, wrap_mul(perWord, var->strideBits)), words));
      }
      ST_AdvanceVarBitOffset(var, 0, 0);
    }
  } else {
    ST_Error("[ST_NthArrayElementFromVar]: array info is not set up");
    return 1;
  }
  var->curIndex = n;
  return 0;
}

int32_t ST_IncrementVarLocationByNBytes(STVar* var, int64_t n) {
  if (var == nullptr) return 0;
  if (ST_IsRegisterStorageFromVar(var) != 0) {
    const uint8_t sc = var->asym.sc;
    const int32_t reg = static_cast<int32_t>(var->asym.value);
    var->bitOffset = wrap_add(var->bitOffset, wrap_mul(8, n));
    const int32_t mapped = map_register(var);
    if (sc == ST_SC_REGISTER && var->bitOffset != 0) {
      if (mapped != reg)
        ST_Error("[ST_IncrementVarLocationByNBytes]: scRBits is not set for \"%s\"",
                 ST_UseNameFromVar(var));
      if (var->elemBits != 0 && var->elemBits <= 64)
        var->bitSize = static_cast<int32_t>(var->elemBits);
      var->asym.sc = ST_SC_REGISTER_BITS;
    }
    return 0;
  }
  if (var->asym.sc == kScRegPlusOffset) {
    var->asym.secondValue = wrap_add(var->asym.secondValue, n);
    return 0;
  }
  add_address_units(var, n / geometry_of(var).unitBytes);
  return 0;
}

int32_t ST_AdvanceVarBitOffset(STVar* var, int64_t bits, int32_t backward) {
  if (var == nullptr) return 0;
  const bool inRegister = ST_IsRegisterStorageFromVar(var) != 0;
  if (backward != 0) {
    var->bitOffset = wrap_sub(var->bitOffset, bits);
    if (var->bitOffset < 0 && !inRegister) {
      // Whole words at once: the same end as one word per turn, in bounded
      // time whatever the offset.
      const Geometry g = geometry_of(var);
      const uint64_t missing = 0 - static_cast<uint64_t>(var->bitOffset);
      const uint64_t wordBits = static_cast<uint64_t>(g.wordBits);
      const auto words = static_cast<int64_t>(missing / wordBits + (missing % wordBits != 0));
      add_address_units(var, wrap_mul(words, g.wordUnits));
      var->bitOffset = wrap_add(var->bitOffset, wrap_mul(words, g.wordBits));
    }
  } else {
    var->bitOffset = wrap_add(var->bitOffset, bits);
    if (!inRegister) {
      const Geometry g = geometry_of(var);
      const int64_t units = floor_div(var->bitOffset, g.unitBits);
      add_address_units(var, units);
      var->bitOffset = wrap_sub(var->bitOffset, wrap_mul(units, g.unitBits));
    }
  }
  if (inRegister) map_register(var);
  return 0;
}

int32_t ST_ValueIsAddressFromVar(const STVar* var) {
  if (var == nullptr || (var->typeInfo & ST_TI_VALUE_SET) == 0) return 0;
  if (ST_IsNullPtrConstantFromVar(var) != 0) return 0;
  if ((var->typeInfo & ST_TI_KEPT) == 0 && var->asym.sc == ST_SC_REGISTER &&
      ST_IsPointerFromVar(var) != 0)
    return 0;
  uint64_t value = 0;
  for (int32_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(var->value[i]) << (8 * i);
  gadr held;
  gadr_from_u64(&held, value);
  const gadr address = address_of(var);
  return gadr_equal(&held, &address) ? 1 : 0;
}
