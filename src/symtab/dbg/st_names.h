// The symbol-table codes (language, storage class, symbol type, scope kind,
// type qualifier, basic type, aux type, link-label class, cross-reference
// kind, line code kind and the code-model kinds) and their display texts for
// messages and dumps. The codes the readers already named stay in st_dnm.h
// and st_dbg.h; this header completes each set.
#pragma once
#include <cstdint>

#include "symtab/dbg/st_dbg.h"

// Languages (lc).
enum : uint8_t {
  ST_LC_C = 0,
  ST_LC_FORTRAN = 1,
  ST_LC_CPP = 3,
  ST_LC_ADA = 4,
  ST_LC_ASSEMBLY = 7,
  ST_LC_CUSTOM = 30,
};

// Storage classes (sc) not named in st_dnm.h or st_dbg.h.
enum : uint8_t {
  ST_SC_NIL = 0,
  ST_SC_REGISTER = 4,
  ST_SC_UNDEFINED = 6,
  ST_SC_LOCAL = 7,
  ST_SC_BIT_FIELD = 8,
  ST_SC_REGISTER_IMAGE = 10,
  ST_SC_USER_SPACE_STRUCT = 12,
  ST_SC_FLOAT_REGISTER = 13,
  ST_SC_EQUIVALENCE = 14,
  ST_SC_MEMORY = 15,
  ST_SC_NAME = 17,
  ST_SC_IO_PORT = 18,
  ST_SC_REG_PLUS_OFFSET_BITS = 29,
  ST_SC_USER_SPACE_BITS = 30,
  ST_SC_REGISTER_BITS = 31,
  ST_SC_DEREF_PLUS_OFFSET_DEREF = 32,
  ST_SC_INITIAL_SP_PLUS_OFFSET = 34,
};

// Symbol types (st) not named in st_dbg.h (25 and 26 are ST_ST_NAMESPACE_BEGIN
// and _END there).
enum : uint8_t {
  ST_ST_NIL = 0,
  ST_ST_EXTERN = 1,
  ST_ST_LOCAL = 4,
  ST_ST_LABEL = 5,
  ST_ST_TYPEDEF = 10,
  ST_ST_VARIANT_END = 17,
  ST_ST_STATIC_FIELD = 21,
  ST_ST_UPLEVEL_DISPLAY = 24,
  ST_ST_NAMESPACE_USING = 27,
  ST_ST_UNKNOWN_SPACE_USING_ALIAS = 29,
  ST_ST_TEMPLATE_TYPE_PARAM = 32,
  ST_ST_FRIEND = 33,
  ST_ST_PROCEDURE_DECLARATION = 35,
  ST_ST_TEMPLATE_TEMPLATE_PARAM = 37,
  ST_ST_THREAD_LOCAL = 39,
};

// Scope kinds (stm) not named in st_dbg.h.
enum : uint8_t {
  ST_STM_NIL = 0,
  ST_STM_FILE = 1,
  ST_STM_NAMESPACE = 2,
  ST_STM_PROCEDURE = 3,
  ST_STM_SCOPE = 4,
  ST_STM_TYPEDEF = 10,
  ST_STM_TRY_SCOPE = 12,
  ST_STM_CATCH_SCOPE = 13,
  ST_STM_PACKAGE = 14,
  ST_STM_COMMON_BLOCK = 15,
  ST_STM_ADA_ARRAY = 17,
  ST_STM_ADA_SUBRANGE = 18,
  ST_STM_ADA_ACCESS = 19,
};

// Type qualifiers (tq): 1..7 derive a type, 8..11 modify one.
enum : uint8_t {
  ST_TQ_NIL = 0,
  ST_TQ_POINTER = 1,
  ST_TQ_FUNCTION = 2,
  ST_TQ_ARRAY = 3,
  ST_TQ_REFERENCE = 4,
  ST_TQ_PROTOTYPE = 5,
  ST_TQ_FAKE_REFERENCE = 6,
  ST_TQ_FARRAY = 7,
  ST_TQ_CONST = 8,
  ST_TQ_VOLATILE = 9,
  ST_TQ_BYTE_REVERSED = 10,
  ST_TQ_TEMPLATE = 11,
};

// Basic types (bt), the ones the library itself names in code.
enum : uint8_t {
  ST_BT_NIL = 0,
  ST_BT_ADR = 1,
  ST_BT_CHAR = 2,
  ST_BT_UCHAR = 3,
  ST_BT_SHORT = 4,
  ST_BT_USHORT = 5,
  ST_BT_INT = 6,
  ST_BT_UINT = 7,
  ST_BT_LONG = 8,
  ST_BT_ULONG = 9,
  ST_BT_FLOAT = 10,
  ST_BT_DOUBLE = 11,
  ST_BT_STRUCT = 12,
  ST_BT_UNION = 13,
  ST_BT_ENUM = 14,
  ST_BT_TYPEDEF = 15,
  ST_BT_LONG_LONG = 16,
  ST_BT_ULONG_LONG = 17,
  ST_BT_COMPLEX = 20,
  ST_BT_LOGICAL = 21,
  ST_BT_VOID = 23,
  ST_BT_COMPLEX16 = 24,
  ST_BT_LOGICAL1 = 25,
  ST_BT_LOGICAL2 = 26,
  ST_BT_LOGICAL4 = 27,
  ST_BT_LDOUBLE = 30,
  ST_BT_ENUM1 = 33,
  ST_BT_ENUM2 = 34,
  ST_BT_ENUM8 = 36,
  ST_BT_LOGICAL8 = 37,
  ST_BT_COMPLEX32 = 38,
  ST_BT_BIT = 39,
  ST_BT_SENUM1 = 42,
  ST_BT_SENUM2 = 43,
  ST_BT_SENUM = 44,
  ST_BT_MACRO = 59,
  ST_BT_REAL96 = 63,
  ST_BT_ARRAY = 64,
  ST_BT_SUBRANGE = 65,
  ST_BT_ACCESS = 66,
  ST_BT_SENUM8 = 67,
  ST_BT_MAX = 71,
};

// Link-label classes (llc).
enum : uint8_t {
  ST_LLC_UNKNOWN = 0,
  ST_LLC_DATA = 1,
  ST_LLC_PROCEDURE = 2,
  ST_LLC_PROCEDURE_END = 3,
  ST_LLC_LABEL = 5,
  ST_LLC_DBO_BEGIN = 6,
  ST_LLC_DBO_END = 7,
  ST_LLC_SECTION_BEGIN = 8,
  ST_LLC_SECTION_END = 9,
  ST_LLC_SOURCE_LINE = 10,
  ST_LLC_UNDEFINED = 11,
  ST_LLC_DATA_TRACE = 13,
  ST_LLC_DATA_TRACE_END = 14,
};

// Cross-reference kinds (xrt).
enum : uint8_t {
  ST_XRT_DECLARATION = 1,
  ST_XRT_COMMON_DECLARATION = 2,
  ST_XRT_DEFINITION = 3,
  ST_XRT_READ = 4,
  ST_XRT_READ_WRITE = 5,
  ST_XRT_WRITE = 6,
  ST_XRT_ADDRESS_TAKEN = 7,
  ST_XRT_OTHER = 8,
};

// Line code kinds (lck) the library looks at.
enum : uint8_t {
  ST_LCK_NONE = 0,
  ST_LCK_END_LOOP = 2,
  ST_LCK_ELSE = 6,
  ST_LCK_MAX = 18,
};

// --- display texts: read-only, never freed by the caller; the composed ones
// live in the base library's scratch ring until it comes round again ---
const char* ST_SbUnknown(const char* tag, int32_t value);
const char* ST_SbFLc(int32_t lc);
const char* ST_SbFSc(int32_t sc);
const char* ST_SbFSt(int32_t st, int32_t stm);
const char* ST_SbFStm(int32_t stm);
const char* ST_SbFAccessFlags(int32_t st, int32_t stm, int32_t flags);
const char* ST_SbKeywordFStmAndLc(int32_t stm, int32_t lc);
const char* ST_SbFTq(int32_t tq, int32_t lc, int32_t prefix_form);
const char* ST_SbFBt(int32_t bt, int32_t lc);
const char* ST_SbFBtAndLc(int32_t bt, int32_t lc);
const char* ST_SbFAt(int32_t at);
const char* ST_SbFSvt();
const char* ST_SbFLlc(int32_t llc);
const char* ST_SbFXrt(int32_t xrt);
const char* ST_SbFLineStabFlag(const STLineStab* ls);
const char* ST_SbFStmt(int32_t stmt);
const char* ST_SbFExpr(int32_t expr);
const char* ST_SbFOp(int32_t op);
const char* ST_SbFPacking(int32_t packing);

// --- classification predicates: 1 or 0 ---
int32_t ST_IsBooleanBt(int32_t bt);
int32_t ST_IsEnumBt(int32_t bt);
int32_t ST_IsStructOrUnionBt(int32_t bt);
int32_t ST_IsStructBt(int32_t bt);
int32_t ST_IsUnionBt(int32_t bt);
int32_t ST_IsComplexBt(int32_t bt);
int32_t ST_IsRealBt(int32_t bt);
// Basic types whose type-info aux entry is followed by an Isym entry naming
// the defining symbol.
int32_t ST_HasTypeSymBt(int32_t bt);
int32_t ST_IsArrayTq(int32_t tq);
int32_t ST_IsFArrayTq(int32_t tq, int32_t lc);
int32_t ST_IsPackedArrayTq(int32_t tq, int32_t lc);
int32_t ST_IsFunctionTq(int32_t tq);
int32_t ST_IsReferenceTq(int32_t tq);
int32_t ST_IsFakeReferenceTq(int32_t tq);
int32_t ST_IsAnyReferenceTq(int32_t tq);
int32_t ST_IsDerivingTq(int32_t tq);
