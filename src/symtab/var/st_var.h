// The query side's variable descriptor: everything known of one variable,
// member, constant, label, procedure or type symbol of a loaded .dbg.
#pragma once
#include <cstdint>

#include "base/startup/gen_switch.h"
#include "base/tables/gadr.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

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
// Bytes of the variable: -1 when not a whole number of bytes, 0 for no type.
int64_t ST_ByteSizeFromVar(const STVar* var, int32_t inMemory);
int64_t ST_SkipTopLevelArrayByteSizeFromVar(const STVar* var, int32_t inMemory);
int64_t ST_CSizeOfFromVar(const STVar* var);  // in target chars
int32_t ST_AdrBtFromSymbolTable(STSymbolTable* symTab);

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

// Construction. Each starts from ST_InitVar; the synthetic symbol types say
// what no symbol backs: 60 names only, 61 a register value, 62 a basic type.
int32_t ST_InitVarSymOnly(STVar* var, STSymbolTable* symTab);
int32_t ST_InitVarFromVarNames(STVar* var, const STVar* from);
int32_t ST_InitVarFromName(STVar* var, STSymbolTable* symTab, const char* name);
int32_t ST_InitVarFromNames(STVar* var, STSymbolTable* symTab, const char* useName,
                            const char* mangledName);
int32_t ST_InitVarFromSymNames(STVar* var, const STSym* sym);
int32_t ST_InitVarFromBt(STVar* var, STSymbolTable* symTab, int32_t bt, int32_t valueSet);
int32_t ST_InitVarFromRegisterValue(STVar* var, STSymbolTable* symTab, uint64_t value);
int32_t ST_InitPointerToBt(STVar* var, STSymbolTable* symTab, int32_t bt, int32_t valueSet);
int32_t ST_InitVarFromInt32(STVar* var, STSymbolTable* symTab, int32_t bt, int32_t valueSet,
                            int32_t value);
int32_t ST_InitVarFromInt64(STVar* var, STSymbolTable* symTab, int32_t bt, int32_t valueSet,
                            int64_t value);
// A variable located at the address (bt 1, valueSet kept set).
int32_t ST_InitVarAtAdr(STVar* var, STSymbolTable* symTab, gadr address);
int32_t ST_InitVarAtAdr32(STVar* var, STSymbolTable* symTab, uint32_t address);
int32_t ST_InitPointerToBtAtAdr(STVar* var, STSymbolTable* symTab, gadr address, int32_t bt,
                                int32_t valueSet);
int32_t ST_InitPointerToBtAtAdr32(STVar* var, STSymbolTable* symTab, uint32_t address, int32_t bt,
                                  int32_t valueSet);
int32_t ST_RetypeVarAsBt(STVar* var, int32_t bt, int32_t valueSet);

// A macro descriptor (bt 59) owns what its value buffer points at: a 32-bit
// argument count at 0, the argument array at 8, two further strings at 16
// and 24, all from the allocation hooks.
enum : int32_t {
  ST_VAR_MACRO_ARG_COUNT = 0,
  ST_VAR_MACRO_ARGS = 8,
  ST_VAR_MACRO_TEXT1 = 16,
  ST_VAR_MACRO_TEXT2 = 24,
};

// Allocation and copying.
STVar* ST_NewVar();
int32_t ST_FreeVar(STVar* var);
int32_t ST_FreeVarMemory(void* p);
int32_t ST_CopyVar(STVar* dst, const STVar* src);
int32_t ST_DupVar(STVar* dst, const STVar* src);
int32_t ST_SetVarTypeFromVarType(STSymbolTable* defSymTab, STVar* var, const STVar* from);

// Names and keys. Names set here are references to the caller's strings,
// which must outlive the descriptor.
const char* ST_UseNameFromVar(const STVar* var);
const char* ST_MangledNameFromVar(const STVar* var);
const char* ST_NameFromVar(const STVar* var, int32_t mangled);
int32_t ST_SetVarNamesFromVar(STVar* var, const STVar* from);
int32_t ST_SetVarName(STVar* var, const char* name);
int32_t ST_SetVarNames2(STVar* var, const char* useName, const char* mangledName);
int32_t ST_SetVarNames3(STVar* var, const char* useName, const char* mangledName,
                        const char* linkName);
int32_t ST_ClearVarNames(STVar* var);
int32_t ST_HasUseNameFromVar(const STVar* var);
STSym* ST_TypeSymFromVar(const STVar* var);
STSym* ST_OrigTypeSymFromVar(const STVar* var);
const char* ST_TypeNameFromVar(const STVar* var);
const char* ST_OrigTypeNameFromVar(const STVar* var);
STDbg* ST_TypeDbgFromVar(const STVar* var);
int32_t ST_CopyVarTypeKey(STVar* dst, const STVar* src);
int32_t ST_CopyVarOrigTypeKey(STVar* dst, const STVar* src);
int32_t ST_ClearVarTypeKey(STVar* var);
int32_t ST_ClearVarOrigTypeKey(STVar* var);
int32_t ST_SetVarTypeKey(STVar* var, STDbg* dbg, int32_t iSym);
int32_t ST_SetVarOrigTypeKey(STVar* var, STDbg* dbg, int32_t iSym);
STSymbolTable* ST_SymbolTableFromVar(const STVar* var);
STDbg* ST_DbgFromVar(const STVar* var);
STDnm* ST_DnmFromVar(const STVar* var);
int32_t ST_DnmHeaderByteFromVar(const STVar* var);
int32_t ST_IsSpecialDnmFromVar(const STVar* var);
int32_t ST_IsToolLocalFromVar(const STVar* var);
int32_t ST_HasLocalTypeFromVar(const STVar* var);  // no caller in this program

// Styles of C++ names: the .dbg's own when set, else its .dnm's, else 0.
int32_t ST_MangleStyleFromDbg(const STDbg* dbg);
int32_t ST_CppAbiStyleFromDbg(const STDbg* dbg);
int32_t ST_MangleStyleFromSym(const STSym* sym);
int32_t ST_CppAbiStyleFromSym(const STSym* sym);
int32_t ST_MangleStyleFromProc(const STProc* proc);
int32_t ST_CppAbiStyleFromProc(const STProc* proc);
int32_t ST_MangleStyleFromLinkLabel(const STLinkLabel* label);
int32_t ST_CppAbiStyleFromLinkLabel(const STLinkLabel* label);
int32_t ST_MangleStyleFromUserType(const STUserType* type);
int32_t ST_CppAbiStyleFromUserType(const STUserType* type);

// Display text for the symbol of a code-tree node.
const char* ST_SbFTreeSym(const STCodeTree* tree, STDbg* dbg);

// --- Values of descriptors ---
// On: a real read for a value query (varFlags2 bit 4) is sized on the 64-bit
// default architecture, the host's, rather than the target's.
GSWITCH_DECLARE(gsw_FixHostBt, "FixHostBt", 1);

// Value kinds (vvc).
enum : int32_t {
  ST_VVC_UNKNOWN = 0,
  ST_VVC_VOID = 1,
  ST_VVC_ADDRESS = 2,
  ST_VVC_BOOLEAN = 3,
  ST_VVC_CHARACTER = 4,
  ST_VVC_INTEGER = 5,
  ST_VVC_FRACTIONAL_INTEGER = 6,
  ST_VVC_COMPLEX_INTEGER = 7,
  ST_VVC_REAL = 8,
  ST_VVC_COMPLEX_REAL = 9,
  ST_VVC_VECTOR = 10,
  ST_VVC_AGGREGATE = 11,
  ST_VVC_SPECIAL = 12,
};

// Representations of a value in the buffer (little-endian 32-bit words, low
// word first): signed/unsigned integers of 1-6 and 8 bytes, wide integers,
// reals, complex reals and vectors.
enum : int32_t {
  ST_REP_NONE = 0,
  ST_REP_NO_VALUE = 1,
  ST_REP_S1 = 2,
  ST_REP_U1 = 3,
  ST_REP_S2 = 4,
  ST_REP_U2 = 5,
  ST_REP_S3 = 6,
  ST_REP_U3 = 7,
  ST_REP_S4 = 8,
  ST_REP_U4 = 9,
  ST_REP_S5 = 10,
  ST_REP_U5 = 11,
  ST_REP_S6 = 12,
  ST_REP_U6 = 13,
  ST_REP_S8 = 14,
  ST_REP_U8 = 15,
  ST_REP_INT12 = 16,
  ST_REP_INT16 = 17,
  ST_REP_INT32 = 18,
  ST_REP_REAL4 = 19,
  ST_REP_REAL8 = 20,
  ST_REP_REAL12 = 21,
  ST_REP_REAL16 = 22,
  ST_REP_COMPLEX8 = 23,
  ST_REP_COMPLEX16 = 24,
  ST_REP_COMPLEX24 = 25,
  ST_REP_COMPLEX32 = 26,
  ST_REP_VECTOR8 = 27,
  ST_REP_VECTOR = 28,
};

// How a descriptor's value buffer is read; filled by ST_VarValueInfoFromVar.
struct STVarValueInfo {
  int32_t kind;       // vvc
  int32_t rep;        // 0 when the kind has no fixed representation
  uint64_t byteSize;  // all ones for a one-bit boolean
  uint8_t isSigned;
  uint8_t isEnum;
  const STVar* var;
  const uint8_t* value;  // the var's buffer, for every kind with a representation
};

const char* ST_SbFVvc(int32_t vvc);
// Always 0: a value that cannot be classified shows as kind Special or rep 0.
int32_t ST_VarValueInfoFromVar(STVarValueInfo* info, const STVar* var, int32_t baseFlag,
                               int32_t inMemory);
uint64_t ST_ValueByteSizeFromVar(const STVar* var, int32_t baseFlag, int32_t inMemory);
int32_t ST_IsSignedValueFromVar(const STVar* var, int32_t baseFlag);
int32_t ST_AddressByteSizeFromVar(const STVar* var, int32_t inMemory);
// Readers: 0 on success, 1 (with a zero output) on failure.
int32_t ST_Int32ValueFromVar(int32_t* out, const STVar* var);
int32_t ST_UInt32ValueFromVar(uint32_t* out, const STVar* var);
int32_t ST_Int64ValueFromVar(int64_t* out, const STVar* var);
int32_t ST_UInt64ValueFromVar(uint64_t* out, const STVar* var, int32_t convertReals);
int32_t ST_UInt64BitsValueFromVar(uint64_t* out, const STVar* var);
int32_t ST_UInt64ConvertedValueFromVar(uint64_t* out, const STVar* var);
int32_t ST_AdrValueFromVar(gadr* out, const STVar* var);  // the invalid address on failure
int32_t ST_UInt64FromIntBytes(uint64_t* out, const uint32_t* words, int32_t byteCount);
int32_t ST_Real64ValueFromVar(double* out, const STVar* var);
// The target's long double is read into a double on this host.
int32_t ST_Real128ValueFromVar(double* out, const STVar* var);
// Writers: eight 32-bit words, low first; the value is cut to the var's size.
int32_t ST_SetVarFromIntValue(STVar* var, const uint32_t words[8]);
int32_t ST_SetVarFromInt32Value(STVar* var, int32_t value);
int32_t ST_SetVarFromUInt32Value(STVar* var, uint32_t value);
int32_t ST_SetVarFromInt64Value(STVar* var, int64_t value);
int32_t ST_SetVarFromUInt64Value(STVar* var, uint64_t value);
uint8_t* ST_ValueBytesFromVar(STVar* var);
void ST_ClearVarValue(uint8_t value[ST_VAR_VALUE_BYTES]);
void ST_ClearVarValueBeyondSize(uint8_t value[ST_VAR_VALUE_BYTES], int64_t byteSize);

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

// --- Variable descriptors from symbols ---
// Describes the symbol's variable, member, constant, label, procedure or
// type: 0 done, -1 unusable, 1 no target; with a table, the client's fix-up.
int32_t ST_VarFromSym(STVar* var, STSymHandle* scope, STSym* sym, int32_t expandTypedef,
                      int32_t resolve);
// Starts the descriptor from `sym`; with `resolve`, an external declaration
// takes the type of its definition in another module (keeping its own
// location). Returns the symbol whose type is read.
STSym* ST_VarFromSym_FindDefinition(STVar* var, STSymHandle* scope, STSym* sym, int32_t resolve);
// Replaces the typedef that typeKey names by its type, appending its
// qualifiers and dimension entries (`nDims` are the variable's own); 0, or
// -1 when the dimensions overflow.
int32_t ST_VarFromSym_MergeTypeSym(STVar* var, STSymHandle* scope, int32_t expandTypedef,
                                   int32_t resolve, int32_t nDims);
// 1 when an Enum-Begin has a negative constant; 0 otherwise (a symbol that
// is not an Enum-Begin is reported).
int32_t ST_IsEnumSignedFromValue(const STSym* enumSym);
// The target of a Namespace-Using-Id symbol, or null.
STSym* ST_SymFromNamespaceUsingIdSym(const STSym* sym);
// C++ parameter packs: a Param (or, under HandleParamPackCaptures, a lambda
// capture member) whose pack position, or its successor's, is above 0.
int32_t ST_IsParamOrCaptureSym(const STSym* sym);
int32_t ST_IsParamPackElementSym(const STSym* sym);
// The first symbol of the pack and its length.
STSym* ST_ParamPackFromSym(STSym* sym, int32_t* length);
// The same for a C++ variable; null unless the pack has two or more.
STSym* ST_ParamPackFromVar(const STVar* var, int32_t* length);

// --- Type completeness, symbol basic types and enumeration searches ---
// A cursor over the constants of an enumeration, owned by the caller.
struct STEnumSearch {
  STSym* current;
  STSym* end;
};
int32_t ST_IsCompleteTypeSym(const STSym* sym);
// 0 with the two flags set, 1 after a report, -1 for null.
int32_t ST_HasIncompleteTypeDefinitionFromSym(STSym* sym, const char* name, int32_t* incomplete,
                                              int32_t* unknownBound);
// The basic type of the symbol's type; 1 (Adr) for a derived type unless
// `raw`; 0 when none.
int32_t ST_BtFromSym(const STSym* sym, int32_t raw);
int32_t ST_HasReturnValueFromProc(const STProc* proc);
int32_t ST_IsUnnamedBitFieldVar(const STVar* var);
int32_t ST_IsUnnamedBitFieldSym(const STSym* sym);
// 0 ready, -1 not an enumeration (or no end), 1 for null.
int32_t ST_StartEnumSearchFromSym(STEnumSearch* search, STSym* sym);
STSym* ST_NextEnumSearchSym(STEnumSearch* search);
STSym* ST_EnumSymFromEnumValSym(const STSym* sym);
// `count` is the 1-based position of the match, else the number of constants.
STSym* ST_EnumValSymFromEnumSymAndIntVal(const STSym* enumSym, int64_t value, int32_t* count);
// An exact match wins over an earlier one that differs only in case.
STSym* ST_EnumValSymFromEnumSymAndName(const STSym* enumSym, const char* name);
int32_t ST_IntValFromEnumSymAndName(const STSym* enumSym, const char* name, int64_t* value);
int32_t ST_IsSameEnumVal(const STSym* a, const STSym* b);
int32_t ST_EnumValIndexFromSym(const STSym* sym);
STSym* ST_EnclosingBeginSymFromSym(const STSym* sym);
STSym* ST_EnclosingNamespaceSymFromSym(const STSym* sym);

// --- C++ lambda classes and null-pointer constants ---
int32_t ST_IsLambdaClassSym(const STSym* sym);
STSym* ST_LambdaClassSymFromMember(const STSym* sym);
int32_t ST_IsNullPtrConstantFromVar(const STVar* var);

// --- Definitions, weak symbols and address values ---
int32_t ST_VarFromSym_ResolveForwardRefs(STVar* var, STSymHandle* scope);
int32_t ST_VarFromSym_ResolveUnknownBound(STVar* var, STSymHandle* scope, STSym* sym);
int32_t ST_RelocateSymAddressFromVar(STVar* var, STSym* sym, gadr* address);
int32_t ST_SetAddressValueFromVar(STVar* var, int32_t setValueFlag);
// How many forward declarations were completed from another module than the
// scope's; kept for inspection only.
extern int32_t st_crossModuleTypeResolutions;
// An undefined weak symbol that the program was linked without: its label's
// .dnm has header kind 3, its class is Undefined and its flag bit 3 is set.
// The label is the given one, else the symbol's, else the variable's own.
int32_t ST_IsNonexistentWeakFromVar(const STVar* var, STLinkLabel* label, const STSym* sym);
// Sets the address of such a variable to 0 (1 when it did); an absent
// symbol also makes it an Extern whose value is not set.
int32_t ST_ClearNonexistentWeakAddressFromVar(STVar* var, STLinkLabel* label, const STSym* sym);
// Neither a Member nor an Extern with an invalid address.
int32_t ST_IsPlainDataSym(const STSym* sym);
// Restores the location from the value buffer of a variable whose value
// reads as an address; returns 0.
int32_t ST_SetRegisterValueFromVar(STVar* var, int32_t setValueFlag);
// A descriptor for a link label: a synthetic Label for a label without
// .dbg symbol, else the descriptor of its symbol (-1 when it has none).
int32_t ST_VarFromLinkLabel(STVar* var, STSymHandle* scope, STLinkLabel* label,
                            int32_t expandTypedef, int32_t resolve);
// The aggregate or enumeration a typedef names through its Isym entry; null
// for other symbols.
STSym* ST_TypedefSymFromAnonymousSym(const STSym* sym);
// The use name of the descriptor's own symbol; "" when it has none.
const char* ST_SymNameFromVarISym(const STVar* var);
// A struct, class, union or lambda class begin symbol itself, or the one a
// variable's or member's struct or union type names; null otherwise.
STSym* ST_AggregateTypeSymFromSym(const STSym* sym);
// A namespace begin symbol itself, or the one a using symbol reaches through
// its aliases; null otherwise.
STSym* ST_NamespaceSymFromSym(const STSym* sym);
// Expresses `var` through the typedef `typedefVar`: when the innermost
// qualifiers of `var` repeat the typedef's own, drops the qualifiers in
// front of them and makes the basic type Typedef. 0 done, 1 no match, -1 bad
// arguments.
int32_t ST_StripLeadingTypeQualifiersFromVar(STVar* var, const STVar* typedefVar);
// Drops the function qualifier a procedure's own type adds, or turns a
// macro-like descriptor into an int value; returns 0.
int32_t ST_ApplyProcTypeToVar(STVar* var, const STVar* procVar);

// --- Array dimensions, element access and locations ---
// 1 when iDim is a usable dimension index (below 9); otherwise warns in the
// caller's name and gives 0. The descriptor is not read.
int32_t ST_CheckDimIdx(const STVar* var, int32_t iDim, const char* caller);
// The entry of the outermost dimension (a typedef without derivation is
// expanded in place first); the packed layout is the entry after it. NULL
// after a warning when the index is past the nine entries.
STVarDim* ST_ArrayDimensionFromVar(STVar* var);
int64_t ST_ArrayLengthFromVar(STVar* var);
STVarDim* ST_PackedArrayInfoFromVar(STVar* var);
// Add an innermost (Add) or outermost (Insert) dimension: 0, or 1 when the
// entries or the qualifier positions are used up. The FArray form stores
// the element layout after the dimension; the packed form builds it from
// the current element.
int32_t ST_AddArrayDimensionFromVar(STVar* var, int64_t low, int64_t high);
int32_t ST_InsertArrayDimensionFromVar(STVar* var, int64_t low, int64_t high);
int32_t ST_InsertReversedArrayDimensionFromVar(STVar* var, int64_t low, int64_t high);
int32_t ST_InsertFArrayDimensionFromVar(STVar* var, int64_t low, int64_t high,
                                        const STVarDim* layout);
int32_t ST_InsertPackedDimensionFromVar(STVar* var, int64_t low, int64_t high,
                                        int32_t reverseBits, int32_t useRegister);
int32_t ST_NumDimBoundsFromVar(const STVar* var);
// Bytes between elements of a Fortran array's outermost dimension.
int64_t ST_FArrayStrideFromVar(const STVar* var);
// Turn an array variable into its first (or n-th) element, then move that
// element variable; 0, or 1 on failure.
int32_t ST_IndexArrayDimensionAwayFromVar(STVar* var);
int32_t ST_IndexArrayDimensionAwayToNthFromVar(STVar* var, int64_t n);
int32_t ST_NextArrayElementFromVar(STVar* var);
int32_t ST_NthArrayElementFromVar(STVar* var, int64_t n);
// Location moves: by bytes (register variables through the client's register
// mapping) and by bits inside a packed word. Both return 0.
int32_t ST_IncrementVarLocationByNBytes(STVar* var, int64_t n);
int32_t ST_AdvanceVarBitOffset(STVar* var, int64_t bits, int32_t backward);
// Whether the value buffer holds the variable's own address.
int32_t ST_ValueIsAddressFromVar(const STVar* var);

// --- Conversions of values and floating-point tests ---
// Bit fields: the field of `bitCount` bits (64 = all) at `bitOffset` from
// the least significant bit, or from the top of `byteSize` bytes.
uint64_t ST_ExtractBits(uint64_t value, int64_t bitOffset, int32_t bitCount, int64_t byteSize,
                        int32_t fromTop);
uint64_t ST_InsertBits(uint64_t value, uint64_t newBits, int64_t bitOffset, int32_t bitCount,
                       int64_t byteSize, int32_t fromTop);
int32_t ST_BitsValueFromVar(uint64_t* out, const STVar* var, int64_t bitOffset, int32_t bitCount,
                            int64_t byteSize, int32_t fromTop);
int32_t ST_SetVarBitsFromIntValue(uint64_t newValue, STVar* var, int64_t bitOffset,
                                  int32_t bitCount, int64_t byteSize, int32_t fromTop);
int32_t ST_IsAdrBtFromVar(const STVar* var, int32_t baseFlag);
int32_t ST_IsIntOrAdrBtFromVar(const STVar* var, int32_t baseFlag);
int32_t ST_IsNaNValueFromVar(const STVar* var, int32_t baseFlag);
// The destination's basic type able to hold the values of `bt` on the
// source architecture; warns when even the widest type is smaller.
int32_t ST_ArchitectureEquivalentBasicTypeFromArchitectureAndBasicType(
    STSymbolTable* symTab, const STArchitectureInfo* dest, const STArchitectureInfo* src,
    int32_t bt, int32_t inMemory);
int32_t ST_HostEquivalentBtFromVar(const STVar* var, int32_t baseFlag, int32_t inMemory);
int32_t ST_TargetEquivalentBtFromVar(const STVar* var, int32_t baseFlag, int32_t inMemory);
// In-place conversions of the value to another integral or real basic type.
int32_t ST_ConvertIntVarToBt(STVar* var, int32_t bt);
int32_t ST_ConvertRealVarToBt(STVar* var, int32_t bt);
// Swaps the bytes of `value` when the variable's type is byte-reversed.
int32_t ST_SwapByteReversedValueFromVar(const STVar* var, uint8_t* value);
// Words of a hexadecimal text, lowest first: their number, -1 for a bad
// digit, -2 when the words are too few.
int32_t ST_IntWordsFromHexString(const char* text, uint32_t* words, int32_t wordCount);
int32_t ST_IsNaNDouble(double value);
int32_t ST_IsNaNFloat(float value);
int32_t ST_IsNaNLongDouble(double value);  // the target's long double is a double here
int32_t ST_IsFiniteDouble(double value);
int32_t ST_IsNotInfiniteFloat(float value);
int32_t ST_InfinitySign(double value);
double ST_NaNDouble();
