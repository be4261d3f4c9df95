// The query side's variable descriptor: everything known of one variable,
// member, constant, label, procedure or type symbol of a loaded .dbg.
#pragma once
#include <cstdint>

#include "base/tables/gadr.h"
#include "symtab/st_dbg.h"
#include "symtab/st_symtab.h"

// A dimension entry, innermost first. rangeAux -1 means none, -2 a reversed
// dimension not yet indexed; unknown bounds are low 0, high -1.
struct STVarDim {
  int32_t rangeAux;
  int32_t spare;
  int64_t low;
  int64_t high;
};
static_assert(sizeof(STVarDim) == 24);

enum : int32_t {
  ST_VAR_MAX_QUALIFIERS = 19,
  ST_VAR_MAX_DIMS = 9,
  ST_VAR_VALUE_BYTES = 64,
  ST_VAR_TYPE_EXTRA_BYTES = 32,
};

// Symbol types of descriptors no symbol backs.
enum : uint8_t {
  ST_VAR_ST_FROM_NAMES = 60,
  ST_VAR_ST_REGISTER_VALUE = 61,
  ST_VAR_ST_FROM_BT = 62,
};

// varFlags bits.
enum : uint8_t {
  ST_VARF_NOT_LIVE = 1u << 0,
  ST_VARF_AT_BOUNDARY = 1u << 1,
  ST_VARF_OPTIMIZED_AWAY = 1u << 2,
  ST_VARF_LOCATION_OPTIMIZED_AWAY = 1u << 3,
  ST_VARF_REGISTER_PAIR = 1u << 4,
  ST_VARF_INITIALIZED = 1u << 5,
  ST_VARF_ADR4 = 1u << 6,
};

// varFlags2 bits.
enum : uint8_t {
  ST_VARF2_PARAM_PACK = 1u << 3,
  ST_VARF2_VALUE_QUERY = 1u << 4,
};

// The packed type words (typeInfo byte 0 and 1, moreTypeInfo byte 2).
enum : uint32_t {
  ST_TI_BITFIELD = 1u << 0,
  ST_TI_CONTINUED = 1u << 1,
  ST_TI_KEPT = 1u << 2,
  ST_TI_LANGUAGE_SHIFT = 3,
  ST_TI_LANGUAGE_MASK = 0x1Fu << 3,
  ST_TI_BT_SHIFT = 8,
  ST_TI_BT_MASK = 0x7Fu << 8,
  ST_TI_VALUE_SET = 1u << 15,
  ST_MTI_CONTINUED = 1u << 17,  // a More-Type-Info2 entry follows
};

// A plain record owned by the caller; it owns no pointers. The fields are
// read and written with masks, never through bit-fields, so the packing is
// the same on every compiler.
struct STVar {
  STSymbolTable* symTab;
  STSym asym;
  uint32_t typeInfo;
  uint32_t moreTypeInfo;
  uint32_t moreTypeInfo2;
  STIndexKey typeKey;
  STIndexKey origTypeKey;
  uint8_t value[ST_VAR_VALUE_BYTES];
  int32_t bitSize;
  int64_t bitOffset;
  uint8_t typeExtra[ST_VAR_TYPE_EXTRA_BYTES];
  // Array access state, set when a dimension is indexed away.
  int32_t accessKind;  // 0 none, 1 array, 2 packed array, 3 Fortran array
  STVarDim curDim;
  int64_t elemBits;
  int64_t strideBits;  // negative for a reversed dimension
  uint8_t packing[8];  // byte 2 elements per 32-bit word, byte 3 layout flags
  int64_t curIndex;
  STVarDim dims[ST_VAR_MAX_DIMS];
  uint32_t dimFlags[ST_VAR_MAX_DIMS];
  uint8_t varFlags;
  uint8_t varFlags2;
  uint32_t spare;
};

// Every field to its empty value; returns 0.
int32_t ST_InitVar(STVar* var, STSymbolTable* symTab);
// The empty symbol record a descriptor starts from.
void ST_InitSym(STSym* sym);

// --- Type qualifiers: access and editing ---
// Positions run tq0 (outermost) to tq18 (innermost); a 0 ends the list.
// A position walk starts at -1 and ends at 19.
enum : int32_t { ST_TQ_END_POS = 19 };
int32_t ST_TypeQualifierFromVar(const STVar* var, int32_t iTq);
int32_t ST_SetTypeQualifierOfVar(STVar* var, int32_t tq, int32_t iTq);
int32_t ST_NumTypeQualifiersFromVar(const STVar* var);
int32_t ST_HasTypeQualifierFromVar(const STVar* var, int32_t tq);
int32_t ST_AppendTypeQualifierOfVar(STVar* var, int32_t tq);
int32_t ST_PrependTypeQualifierOfVar(STVar* var, int32_t tq);
int32_t ST_RemoveFirstTypeQualifierOfVar(STVar* var);
int32_t ST_ClearTypeQualifiersOfVar(STVar* var);  // no caller in this program
void ST_InitTypeQualifierPos(const STVar* var, int32_t* pos);
int32_t ST_NextDerivationFromVar(const STVar* var, int32_t* pos);
int32_t ST_NthDerivationFromVar(const STVar* var, int32_t n, int32_t* pos);
int32_t ST_DerivationFromVar(const STVar* var, int32_t n);
int32_t ST_SetDerivationOfVar(STVar* var, int32_t tq, int32_t n);
int32_t ST_RemoveFirstDerivationOfVar(STVar* var);
int32_t ST_ReplaceFirstDerivationOfVar(STVar* var, int32_t tq);
int32_t ST_DerivationFromTypeInfo(uint32_t typeInfo, int32_t n);
// The basic type and language bits of the Type-Info word.
int32_t ST_BtFromVar(const STVar* var);
void ST_SetBtOfVar(STVar* var, int32_t bt);

// --- Type qualifiers: derivation predicates, modifiers, dimension counts ---
// Dimension entries the qualifiers after `pos` use: a packed array (tq 7
// outside Fortran) takes two, any other array one.
int32_t ST_NumDimEntriesAfterPosFromVar(const STVar* var, int32_t pos);
int32_t ST_NumDimEntriesFromVar(const STVar* var);

// Predicates answer 1 or 0; a null descriptor gives 0. Pointer, reference and
// array look through typedefs one level at a time; the aggregate, enum and
// complex ones resolve a typedef completely first.
int32_t ST_IsBasicFromVar(const STVar* var);
int32_t ST_IsPointerFromVar(const STVar* var);
int32_t ST_IsReferenceFromVar(const STVar* var);
int32_t ST_IsFakeReferenceFromVar(const STVar* var);
int32_t ST_IsAnyReferenceFromVar(const STVar* var);
int32_t ST_IsPointerOrReferenceFromVar(const STVar* var);
int32_t ST_IsPrototypeFromVar(const STVar* var);
int32_t ST_IsFunctionReturningFromVar(const STVar* var);
int32_t ST_IsFunctionFromVar(const STVar* var);
int32_t ST_IsArrayFromVar(const STVar* var);
int32_t ST_IsFArrayFromVar(const STVar* var);
int32_t ST_IsPackedArrayFromVar(const STVar* var);
int32_t ST_IsFunctionOrArrayFromVar(const STVar* var);
int32_t ST_IsPointerOrArrayFromVar(const STVar* var);
int32_t ST_HasSecondDerivationFromVar(const STVar* var);
int32_t ST_HasFunctionTargetFromVar(const STVar* var);

// The type behind the first derivation.
int32_t ST_IsPointerToFunctionFromVar(const STVar* var);
int32_t ST_IsPointerOrReferenceToFunctionFromVar(const STVar* var);
int32_t ST_IsPointerToCodeFromVar(const STVar* var);
int32_t ST_IsPointerOrReferenceToCodeFromVar(const STVar* var);
int32_t ST_IsPointerToArrayFromVar(const STVar* var);
int32_t ST_IsReferenceToArrayFromVar(const STVar* var);
int32_t ST_IsPointerOrReferenceToArrayFromVar(const STVar* var);
int32_t ST_IsArrayOfAggregateFromVar(const STVar* var);
int32_t ST_IsPointerToAggregateFromVar(const STVar* var);
int32_t ST_IsReferenceToAggregateFromVar(const STVar* var);
int32_t ST_IsPointerOrReferenceToAggregateFromVar(const STVar* var);
int32_t ST_IsPointerToVoidFromVar(const STVar* var);
int32_t ST_IsPointerToBtFromVar(const STVar* var, int32_t a, int32_t b, int32_t c, int32_t d);
int32_t ST_IsArrayOfBtFromVar(const STVar* var, int32_t a, int32_t b, int32_t c, int32_t d);
int32_t ST_IsPointerToCharFromVar(const STVar* var, int32_t signedOnly);
int32_t ST_IsArrayOfCharFromVar(const STVar* var, int32_t signedOnly);
int32_t ST_IsFunctionReturningAggregateFromVar(const STVar* var);

// The basic type; the descriptor must have no derivation.
int32_t ST_IsBtFromVar(const STVar* var, int32_t a, int32_t b, int32_t c, int32_t d);
int32_t ST_IsCharFromVar(const STVar* var, int32_t signedOnly);
int32_t ST_IsAnyCharFromVar(const STVar* var);
int32_t ST_IsStructOrUnionFromVar(const STVar* var);
int32_t ST_IsStructFromVar(const STVar* var);
int32_t ST_IsUnionFromVar(const STVar* var);
int32_t ST_IsEnumFromVar(const STVar* var);
int32_t ST_IsComplexFromVar(const STVar* var);
// Char and SChar always; UChar, char16_t, char32_t and char8_t unless only
// signed ones are asked for; wchar_t when that, or the table's wchar_t, is
// signed.
int32_t ST_IsCharBt(STSymbolTable* symTab, int32_t bt, int32_t signedOnly);

// Modifiers (tq 8 const, 9 volatile, 10 bytereversed). `inner` 1 searches
// the modifiers of the basic type (after the last derivation), 0 those before
// the last derivation (all of them without one).
int32_t ST_HasModifierFromVar(const STVar* var, int32_t tq, int32_t inner);
int32_t ST_IsConstTargetFromVar(const STVar* var);
int32_t ST_IsVolatileTargetFromVar(const STVar* var);
int32_t ST_IsByteReversedTargetFromVar(const STVar* var);
int32_t ST_IsConstPointerFromVar(const STVar* var);
int32_t ST_IsVolatilePointerFromVar(const STVar* var);
int32_t ST_IsByteReversedPointerFromVar(const STVar* var);
// The modifiers directly in front of the derivation at `pos`.
int32_t ST_HasModifierAtPosFromVar(const STVar* var, int32_t pos, int32_t tq);
int32_t ST_IsConstAtPosFromVar(const STVar* var, int32_t pos);
int32_t ST_IsVolatileAtPosFromVar(const STVar* var, int32_t pos);
int32_t ST_IsByteReversedAtPosFromVar(const STVar* var, int32_t pos);
int32_t ST_IsConstObjectFromVar(const STVar* var);
int32_t ST_IsVolatileObjectFromVar(const STVar* var);
int32_t ST_IsPointerToVolatileFromVar(const STVar* var);
int32_t ST_IsArrayOfVolatileFromVar(const STVar* var);

// Storage of the descriptor itself.
int32_t ST_IsOptimizedAwayFromVar(const STVar* var);
int32_t ST_IsInfoOnlyFromVar(const STVar* var);  // no caller in this program
int32_t ST_IsMemberLikeSt(int32_t st);

// wchar_t of a table: the recorded size in bits (in bytes when `inBytes`)
// and sign; 32 bits and signed when nothing was recorded.
int32_t ST_GetWchartSize(STSymbolTable* symTab, int32_t inBytes);
int32_t ST_GetWchartSigned(STSymbolTable* symTab);

// Copies `var` into `out` with a Typedef basic type replaced by the type it
// names (only the first typedef when `oneLevel`); 0 done, 1 not resolved,
// -1 a null argument. `out` may be `var`.
int32_t ST_ResolveTypedefFromVar(const STVar* var, STVar* out, int32_t oneLevel);
// Whether the descriptor is an element of a C++ parameter pack; `mode` 0
// and 1 also ask for varFlags2's pack bit clear or set.
int32_t ST_IsParamPackElementFromVar(const STVar* var, int32_t mode);

// --- Checked casts and byte sizes of descriptors ---

// --- Building, copying and describing descriptors ---

// typeExtra of Range, Subrange, Set of and Scaled: the base basic type
// (4 bytes at 0), the low and high bound (8 bytes each at 8 and 16) and, for
// Scaled, the scale factor (a float at 24). Vector: the two Dn values at 0
// and 8 and the element basic type in the byte at 16. Read and written
// through these, never by casting the buffer.
enum : int32_t {
  ST_VAR_EXTRA_BASE_BT = 0,
  ST_VAR_EXTRA_LOW = 8,
  ST_VAR_EXTRA_HIGH = 16,
  ST_VAR_EXTRA_SCALE = 24,
  ST_VAR_EXTRA_VECTOR_COUNT = 0,
  ST_VAR_EXTRA_VECTOR_BT = 16,
};
int32_t ST_RangeBaseBtFromVar(const STVar* var);
void ST_SetRangeBaseBtOfVar(STVar* var, int32_t bt);
int64_t ST_RangeLowFromVar(const STVar* var);
int64_t ST_RangeHighFromVar(const STVar* var);
void ST_SetRangeBoundsOfVar(STVar* var, int64_t low, int64_t high);
// Whether the target's plain char is signed: the architecture record's
// char-is-unsigned byte (byteG, 0 by default) is clear.
int32_t ST_ArchitectureCharIsSigned(const STArchitectureInfo* info);

// The architecture record that sizes the variable; never NULL for a
// non-NULL variable.
const STArchitectureInfo* ST_ArchitectureInfoFromVar(const STVar* var);
// The basic type in which the value is read: a derived variable reads as an
// address (1) unless asBasic is set.
int32_t ST_ValueBtFromVar(const STVar* var, int32_t asBasic);
// The integer basic type of a Subrange; an Ada subrange without a base type
// gets one chosen from its bounds and stored.
int32_t ST_SubrangeBtFromVar(STVar* var);
int32_t ST_VectorElementBtFromVar(const STVar* var);
int32_t ST_IntegerBtFromByteSize(STSymbolTable* symTab, int64_t size, int32_t isSigned,
                                 int32_t isEnum, int32_t inHex);
int32_t ST_EnumBtFromByteSize(int64_t size, int32_t isSigned);
int32_t ST_IsScalarBt(int32_t bt);
int32_t ST_IsIntegralBt(int32_t bt);
int32_t ST_IsUnsignedBt(int32_t bt);

// --- Values of descriptors ---

// --- Storage predicates and location moves ---
int32_t ST_IsRegisterLikeStorageFromVar(const STVar* var);  // sc 4, 7, 9, 31
int32_t ST_IsMemoryResidentFromVar(const STVar* var);
int32_t ST_IsRegisterSc(int32_t sc);                    // 4 and 31
int32_t ST_IsRegisterStorageFromVar(const STVar* var);  // sc 4 or 31
int32_t ST_IsRegisterStorage(const STVar* var);
int32_t ST_IsRegisterCharArrayFromVar(const STVar* var);
int32_t ST_IsRegPlusOffsetFromVar(const STVar* var);
int32_t ST_IsRegisterOrRegPlusOffsetFromVar(const STVar* var);
// Not implemented: reports so and answers 0.
int32_t ST_HasMemoryStorageFromVar(const STVar* var, void* a, void* b, void* c);
int32_t ST_IsHostStringValueFromVar(const STVar* var);
int32_t ST_IsHostStringLocationFromVar(const STVar* var);
int32_t ST_IsHostStringFromVar(const STVar* var);
// Move the location (asym value, offset, storage class) into the value
// buffer and back; `clear` also clears valueSet. Both return 0.
int32_t ST_SetVarValueFromLocation(STVar* var, int32_t clear);
int32_t ST_SetVarLocationFromValue(STVar* var, int32_t clear);
