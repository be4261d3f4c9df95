// The query side's variable descriptor: everything known of one variable,
// member, constant, label, procedure or type symbol of a loaded .dbg.
#pragma once
#include <cstdint>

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

// --- Checked casts and byte sizes of descriptors ---

// --- Building, copying and describing descriptors ---

// --- Values of descriptors ---

// --- Storage predicates and location moves ---

// --- Helpers of descriptors and symbols ---

// Bit n of the .dbg's flag word (its producer properties); 0 without a .dbg
// or for a bit outside the word.
int32_t ST_IsDbgFlagSet(const STDbg* dbg, int32_t n);
int32_t ST_IsDbgFlagSetFromSym(const STSym* sym, int32_t n);
int32_t ST_IsDbgFlagSetFromVar(const STVar* var, int32_t n);
// The type key (or the original type key) names the symbol; a symbol of a
// loaded .dbg also gives the descriptor its table. A null symbol clears the
// key and leaves the table.
void ST_SetVarTypeSym(STVar* var, const STSym* sym);
void ST_SetVarOrigTypeSym(STVar* var, const STSym* sym);
// The .dbg's own record of the descriptor's symbol; null when it has none.
STSym* ST_SymFromVarISym(const STVar* var);
// The link label of that record, or null.
STLinkLabel* ST_LinkLabelFromVar(const STVar* var);
