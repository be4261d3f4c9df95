// Display texts of the symbol-table codes and the predicates over basic types
// and type qualifiers. The names come from st_names_tables.inc, transcribed by
// tools/gen_st_names.py; composed texts go into the base library's scratch
// ring so callers never free them.
#include "symtab/dbg/st_names.h"

#include <cstring>
#include <initializer_list>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"

namespace {

// Just enough for the longest text of ST_SbUnknown: "<<unknown_" takes 10 characters, a
// four-letter tag such as "stmt" 4, the bracket 1, -2147483648 11 and ")>>" 3, which makes 29 plus
// the terminator. A longer tag needs a larger buffer.
constexpr int32_t kScratchSize = 30;
// The access text with all four words is 33 characters long: a 30-byte buffer
// would cut "(Hidden)" short.
constexpr int32_t kAccessScratchSize = 40;

struct Named {
  int32_t value;
  const char* name;
};

// The .inc is included again for each table, with just that table's row macro defined here, so it
// must not carry an include guard.
constexpr Named kLc[] = {
#define LC_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kSc[] = {
#define SC_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kStm[] = {
#define STM_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kSt[] = {
#define ST_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
// Names that depend on both codes. ST_SbFSt searches these rows before the plain kSt table, so a
// row here overrides the general name for that one pair.
struct ByStm {
  int32_t st;
  int32_t stm;
  const char* name;
};
constexpr ByStm kStByStm[] = {
#define ST_BY_STM(s, m, n) {s, m, n},
#include "symtab/dbg/st_names_tables.inc"
};
// The first two texts serve Fortran and the "Other" pair serves the remaining languages; within
// each pair the caller's prefix_form chooses.
struct Tq {
  int32_t tq;
  const char* prefix;
  const char* bare;
  const char* prefixOther;
  const char* bareOther;
};
constexpr Tq kTq[] = {
#define TQ_ROW(v, p, b, po, bo) {v, p, b, po, bo},
#include "symtab/dbg/st_names_tables.inc"
};
// ST_SbFBt reads own and ownAda: a null own gives the unknown text, and a null ownAda falls back
// to own. ST_SbFBtAndLc returns cFamily and ada without a null test, so a new row needs both
// filled.
struct Bt {
  int32_t bt;
  const char* own;
  const char* ownAda;
  const char* cFamily;
  const char* ada;
};
constexpr Bt kBt[] = {
#define BT_ROW(v, o, oa, c, a) {v, o, oa, c, a},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kAt[] = {
#define AT_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kLlc[] = {
#define LLC_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kXrt[] = {
#define XRT_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kLck[] = {
#define LCK_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kPacking[] = {
#define PACKING_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
// A null ada means that Ada uses the same word as the other languages.
struct Keyword {
  int32_t stm;
  const char* name;
  const char* ada;
};
constexpr Keyword kKeyword[] = {
#define KEYWORD_ROW(v, n, a) {v, n, a},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kStmt[] = {
#define STMT_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kExpr[] = {
#define EXPR_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};
constexpr Named kOp[] = {
#define OP_ROW(v, n) {v, n},
#include "symtab/dbg/st_names_tables.inc"
};

// The first matching row wins, so of two rows with the same value the later one is never seen. A
// row with a null name looks the same to the callers as no row.
template <size_t N>
const char* find(const Named (&table)[N], int32_t value) {
  for (const Named& row : table) {
    if (row.value == value) return row.name;
  }
  return nullptr;
}

template <size_t N>
const char* name_or_unknown(const Named (&table)[N], int32_t value, const char* tag) {
  const char* name = find(table, value);
  return name ? name : ST_SbUnknown(tag, value);
}

const Bt* bt_row(int32_t bt) {
  for (const Bt& row : kBt) {
    if (row.bt == bt) return &row;
  }
  return nullptr;
}

// Appends one word of a composed text, a blank before every word but the first.
void append_word(char* buf, const char* word) {
  const size_t used = std::strlen(buf);
  // The space left is worked out from kAccessScratchSize, so buf must have exactly that size and
  // already hold a terminated string. The longest text uses "Protected": 8 + 9 + 7 + 8 characters
  // and 3 blanks make 35, or 36 with the terminator.
  gen_snprintf(buf + used, kAccessScratchSize - used, "%s%s", used ? " " : "", word);
}

bool one_of(int32_t value, std::initializer_list<int32_t> set) {
  for (int32_t v : set) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

// The text sits in the shared scratch ring, where later calls can overwrite it, so copy it if it
// has to last.
const char* ST_SbUnknown(const char* tag, int32_t value) {
  char* buf = gen_scratch_buffer(8, kScratchSize);
  gen_snprintf(buf, kScratchSize, "<<unknown_%s(%d)>>", tag, value);
  return buf;
}

const char* ST_SbFLc(int32_t lc) { return name_or_unknown(kLc, lc, "lc"); }
const char* ST_SbFSc(int32_t sc) { return name_or_unknown(kSc, sc, "sc"); }
const char* ST_SbFStm(int32_t stm) { return name_or_unknown(kStm, stm, "stm"); }

const char* ST_SbFSt(int32_t st, int32_t stm) {
  for (const ByStm& row : kStByStm) {
    if (row.st == st && row.stm == stm) return row.name;
  }
  return name_or_unknown(kSt, st, "st");
}

const char* ST_SbFAccessFlags(int32_t st, int32_t /*stm*/, int32_t flags) {
  char* buf = gen_scratch_buffer(4, kAccessScratchSize);
  buf[0] = '\0';
  // Other symbol types get an empty string rather than an unknown marker, so the result can be
  // printed without a test.
  if (st != ST_ST_PARENT_CLASS) return buf;
  const uint32_t f = static_cast<uint32_t>(flags);
  if (ST_IsIndirectFromAccessFlags(f)) append_word(buf, "Indirect");
  static const char* const kAccess[4] = {nullptr, "Public", "Protected", "Private"};
  // The access value indexes four entries and must lie in 0 to 3; 0 means no access was recorded
  // and adds no word.
  if (const char* access = kAccess[ST_AccessFromAccessFlags(f)]) append_word(buf, access);
  if (ST_IsVirtualFromAccessFlags(f)) append_word(buf, "Virtual");
  if (ST_IsHiddenFromAccessFlags(f)) append_word(buf, "(Hidden)");
  return buf;
}

// A code without a keyword gives an empty string, unlike the lookups that return an unknown
// marker.
const char* ST_SbKeywordFStmAndLc(int32_t stm, int32_t lc) {
  for (const Keyword& row : kKeyword) {
    if (row.stm == stm) return (lc == ST_LC_ADA && row.ada) ? row.ada : row.name;
  }
  return "";
}

const char* ST_SbFTq(int32_t tq, int32_t lc, int32_t prefix_form) {
  for (const Tq& row : kTq) {
    if (row.tq != tq) continue;
    if (lc == ST_LC_FORTRAN) return prefix_form ? row.prefix : row.bare;
    return prefix_form ? row.prefixOther : row.bareOther;
  }
  return ST_SbUnknown("tq", tq);
}

const char* ST_SbFBt(int32_t bt, int32_t lc) {
  const Bt* row = bt_row(bt);
  if (!row || !row->own) return ST_SbUnknown("bt", bt);
  return (lc == ST_LC_ADA && row->ownAda) ? row->ownAda : row->own;
}

const char* ST_SbFBtAndLc(int32_t bt, int32_t lc) {
  const Bt* row = bt_row(bt);
  if (!row) {
    // Out of range, or 46, which has no spelling at all.
    ST_Error("[ST_SbFBtAndLc] encountered bad type %d", bt);
    return "bad_type";
  }
  // Booleans are settled before the table is consulted. Fortran has no case here or in the switch
  // below for them, so a Fortran boolean takes the cFamily text.
  if (ST_IsBooleanBt(bt)) {
    if (lc == ST_LC_C || lc == ST_LC_CPP) return "bool";
    if (lc == ST_LC_ADA) return "boolean";
  }
  // Types without a Fortran spelling leave the switch and also end at the cFamily column.
  if (lc == ST_LC_FORTRAN) {
    switch (bt) {
      case ST_BT_LONG_LONG:
        return "integer*8";
      case ST_BT_LONG:
        return "integer*4";
      case ST_BT_SHORT:
        return "integer*2";
      case ST_BT_INT:
        return "integer";
      case ST_BT_DOUBLE:
        return "real*8";
      case ST_BT_FLOAT:
        return "real*4";
      case ST_BT_COMPLEX:
        return "complex";
      case ST_BT_COMPLEX16:
        return "complex*16";
      case ST_BT_COMPLEX32:
        return "complex*32";
      default:
        break;
    }
  }
  // From bt 47 on the Ada column differs from the C family only for 55 and
  // 57, which is exactly the Ada rule there.
  return lc == ST_LC_ADA ? row->ada : row->cFamily;
}

const char* ST_SbFAt(int32_t at) { return name_or_unknown(kAt, at, "at"); }
const char* ST_SbFSvt() { return "<<unknown svt>>"; }
const char* ST_SbFLlc(int32_t llc) { return name_or_unknown(kLlc, llc, "llc"); }
const char* ST_SbFXrt(int32_t xrt) { return name_or_unknown(kXrt, xrt, "xrt"); }
const char* ST_SbFStmt(int32_t stmt) { return name_or_unknown(kStmt, stmt, "stmt"); }
const char* ST_SbFExpr(int32_t expr) { return name_or_unknown(kExpr, expr, "expr"); }
const char* ST_SbFOp(int32_t op) { return name_or_unknown(kOp, op, "op"); }
const char* ST_SbFPacking(int32_t packing) { return name_or_unknown(kPacking, packing, "type"); }

// Builds a short fixed-width tag for a line entry. Entry value 2 with no kLck name, the ignore bit
// and the hidden bit set gives "(noFT,Ignr*)".
const char* ST_SbFLineStabFlag(const STLineStab* ls) {
  char* buf = gen_scratch_buffer(4, kScratchSize);
  const uint32_t entry = STLineStab_Field(ls, STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE);
  const char* first = entry == 1 ? "  FT" : entry == 2 ? "noFT" : "    ";
  const uint32_t lck = STLineStab_Field(ls, STLS_LCK);
  const char* code = find(kLck, static_cast<int32_t>(lck));
  // A name from kLck takes precedence; the ignore and not-text bits are looked at only when there
  // is none, in that order.
  if (!code) {
    if (STLineStab_Field(ls, STLS_IGNORE)) {
      code = "Ignr";
    } else if (STLineStab_Field(ls, STLS_IS_NOT_TEXT) == 1) {
      code = "Data";
    }
  }
  // One mark at most is shown: merged1 hides merged2, and both hide the hidden mark.
  const char* mark = STLineStab_Field(ls, STLS_MERGED1)   ? "%"
                     : STLineStab_Field(ls, STLS_MERGED2) ? "#"
                     : STLineStab_Field(ls, STLS_HIDDEN)  ? "*"
                                                          : "";
  if (code) {
    gen_snprintf(buf, kScratchSize, "(%s,%s%s)", first, code, mark);
  } else {
    // The five blanks replace the comma and a four-letter code, so entries with and without a code
    // line up.
    gen_snprintf(buf, kScratchSize, "(%s     %s)", first, mark);
  }
  return buf;
}

// ST_SbFBtAndLc relies on this list, so adding a number here also changes how that type is spelled
// in C, C++ and Ada.
int32_t ST_IsBooleanBt(int32_t bt) { return one_of(bt, {21, 25, 26, 27, 39}); }
int32_t ST_IsEnumBt(int32_t bt) { return one_of(bt, {14, 33, 34, 36, 42, 43, 44, 67}); }
int32_t ST_IsStructOrUnionBt(int32_t bt) { return one_of(bt, {12, 13}); }
int32_t ST_IsStructBt(int32_t bt) { return bt == ST_BT_STRUCT; }
int32_t ST_IsUnionBt(int32_t bt) { return bt == ST_BT_UNION; }
int32_t ST_IsComplexBt(int32_t bt) { return one_of(bt, {20, 24, 38}); }
int32_t ST_IsRealBt(int32_t bt) { return one_of(bt, {10, 11, 30, 63}); }
// Covers structs, unions and the enum types except 67, which ST_IsEnumBt accepts but this list
// leaves out, so the two tests are not interchangeable.
int32_t ST_HasTypeSymBt(int32_t bt) {
  return one_of(bt, {12, 13, 14, 15, 33, 34, 36, 42, 43, 44, 64, 65, 66});
}
int32_t ST_IsArrayTq(int32_t tq) { return tq == ST_TQ_ARRAY || tq == ST_TQ_FARRAY; }
int32_t ST_IsFArrayTq(int32_t tq, int32_t lc) { return tq == ST_TQ_FARRAY && lc == ST_LC_FORTRAN; }
// ST_TQ_FARRAY has two readings: an array in Fortran, tested by ST_IsFArrayTq, and a packed array
// in any other language. For a given language exactly one of the two tests accepts it.
int32_t ST_IsPackedArrayTq(int32_t tq, int32_t lc) {
  return tq == ST_TQ_FARRAY && lc != ST_LC_FORTRAN;
}
int32_t ST_IsFunctionTq(int32_t tq) { return tq == ST_TQ_FUNCTION || tq == ST_TQ_PROTOTYPE; }
int32_t ST_IsReferenceTq(int32_t tq) { return tq == ST_TQ_REFERENCE; }
int32_t ST_IsFakeReferenceTq(int32_t tq) { return tq == ST_TQ_FAKE_REFERENCE; }
int32_t ST_IsAnyReferenceTq(int32_t tq) {
  return tq == ST_TQ_REFERENCE || tq == ST_TQ_FAKE_REFERENCE;
}
// A range test that depends on the numeric order of the qualifiers: a new one placed between
// ST_TQ_POINTER and ST_TQ_FARRAY counts as deriving without any change here.
int32_t ST_IsDerivingTq(int32_t tq) { return tq >= ST_TQ_POINTER && tq <= ST_TQ_FARRAY; }
