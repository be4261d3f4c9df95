// Small questions over the symbols of one .dbg: whether a type definition is
// complete, the basic type of a symbol's type, the constants of an
// enumeration and the block or namespace that encloses a symbol.
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

// Answers questions about symbols from one .dbg's symbol array and aux entries. Type questions
// read a symbol's type-info entry and, for structs and unions, follow the aux entries after it to
// the defining symbol. Enumeration questions scan the symbols after an Enum-Begin, and enclosing
// blocks are found by walking forward to the end symbol that closes them. An enum search must be
// started before it is stepped, as its struct carries the state between calls.
enum : int32_t {
  kBtUnnamedBitField = 22,
  kStmEnum = ST_STM_ENUM,
};

// The position of a symbol in its .dbg's array, -1 when it lies outside.
int64_t index_of(const STSym* sym) {
  if (sym == nullptr || sym->dbg == nullptr || sym->dbg->syms == nullptr) return -1;
  const int64_t i = sym - sym->dbg->syms;
  return i >= 0 && i < sym->dbg->symCount ? i : -1;
}

STSym* sym_at(STDbg* dbg, int64_t i) {
  if (dbg == nullptr || dbg->syms == nullptr || i < 0 || i >= dbg->symCount) return nullptr;
  return &dbg->syms[i];
}

bool is_enum_begin(const STSym* sym) {
  return sym != nullptr && sym->st == ST_ST_BLOCK_BEGIN && sym->stm == kStmEnum;
}

bool is_enum_val(const STSym* sym) {
  return sym != nullptr && sym->st == ST_ST_MEMBER && sym->stm == ST_STM_ENUM_VAL;
}

int32_t bt_of(uint32_t typeInfo) {
  return static_cast<int32_t>((typeInfo & ST_TI_BT_MASK) >> ST_TI_BT_SHIFT);
}

// The aux type of an entry the accessors handed back; -1 for none.
int32_t aux_type_of(const STDbg* dbg, const uint32_t* aux) {
  if (dbg == nullptr || aux == nullptr || dbg->auxs == nullptr || dbg->auxTypes == nullptr)
    return -1;
  const int64_t i = aux - dbg->auxs;
  // auxTypes runs parallel to auxs but has its own count, so the index must lie within both.
  if (i < 0 || i >= dbg->auxCount || i >= dbg->auxTypeCount) return -1;
  return dbg->auxTypes[i];
}

const char* dbg_name(const STDbg* dbg) {
  return dbg != nullptr && dbg->path != nullptr ? dbg->path : "";
}

int32_t report_unparsed(const STSym* sym, const char* name) {
  ST_Error(
      "[ST_HasIncompleteTypeDefinitionFromSym]: failed to parse type definition for \"%s\" "
      "in \"%s\"",
      name != nullptr ? name : ST_MangledNameFromSym(sym), dbg_name(sym->dbg));
  // The fixed result of 1 lets callers report and return in one statement.
  return 1;
}

// The symbol after the begin symbol `from` of type `endSt` closes the block
// that encloses `from`; its index field names the begin symbol.
STSym* enclosing(const STSym* from, int32_t endSt) {
  STDbg* dbg = from->dbg;
  int64_t at = index_of(from);
  if (at < 0) return nullptr;
  const STSym* cur = from;
  for (;;) {
    const STSym* next = STDbg_SymSkipFromSym(dbg, cur);
    // A null next symbol becomes -1, so it leaves through the same test as an index that fails to
    // advance.
    const int64_t i = next != nullptr ? next - dbg->syms : -1;
    // A damaged index that does not move forward ends the walk.
    if (i <= at || i >= dbg->symCount) return nullptr;
    if (next->st == endSt) return sym_at(dbg, next->iAux);
    at = i;
    cur = next;
  }
}

}  // namespace

int32_t ST_IsCompleteTypeSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  if (sym->stm == kStmEnum) {
    const int64_t i = index_of(sym);
    if (i < 0) return 0;
    const STSym* end = STDbg_EndSymFromBeginSym(sym->dbg, sym);
    const STSym* next = sym_at(sym->dbg, i + 1);
    // An enumeration is complete when something lies between its begin and end: begin 10 with end
    // 11 gives 0, begin 10 with end 14 gives 1.
    return next != nullptr && next != end ? 1 : 0;
  }
  return sym->value != 0 ? 1 : 0;
}

int32_t ST_HasIncompleteTypeDefinitionFromSym(STSym* sym, const char* name, int32_t* incomplete,
                                              int32_t* unknownBound) {
  // Both outputs are cleared before the first return, so they are defined on every path. The
  // result is -1 for a null symbol, 1 when the type cannot be parsed and 0 otherwise.
  if (incomplete != nullptr) *incomplete = 0;
  if (unknownBound != nullptr) *unknownBound = 0;
  if (sym == nullptr) return -1;
  if (sym->st == ST_ST_PROC_BEGIN || sym->st == ST_ST_STATIC) return 0;
  if (sym->st == ST_ST_BLOCK_BEGIN && ST_IsAggregateOrEnumStm(sym->stm) != 0) {
    if (incomplete != nullptr) *incomplete = ST_IsCompleteTypeSym(sym) != 0 ? 0 : 1;
    return 0;
  }
  if (sym->st != ST_ST_TYPEDEF && sym->st != ST_ST_EXTERN && sym->st != ST_ST_STATIC_FIELD)
    return 0;
  STDbg* dbg = sym->dbg;
  const uint32_t* type = STDbg_AuxFromIAux(dbg, sym->iAux, ST_AUX_TYPE_INFO);
  if (type == nullptr) return report_unparsed(sym, name);
  const int32_t bt = bt_of(*type);
  // Only the basic type is tested, so a pointer to a struct is also judged by whether the struct
  // is complete.
  if (bt == ST_BT_STRUCT || bt == ST_BT_UNION) {
    const uint32_t* cur = type;
    // The extension words are present only when the continued bits say so, and they come before
    // the symbol index. They have to be stepped over, or an extension word would be read as the
    // index.
    if ((*type & ST_TI_CONTINUED) != 0) {
      cur = STDbg_AuxFromNext(dbg, cur, ST_AUX_MORE_TYPE_INFO);
      if (cur != nullptr && (*cur & ST_MTI_CONTINUED) != 0)
        cur = STDbg_AuxFromNext(dbg, cur, ST_AUX_MORE_TYPE_INFO2);
    }
    const uint32_t* isym = cur != nullptr ? STDbg_AuxFromNext(dbg, cur, ST_AUX_ISYM) : nullptr;
    // A null isym gives -1 here, so this test also guards the dereference below.
    if (aux_type_of(dbg, isym) != ST_AUX_ISYM) return report_unparsed(sym, name);
    const STSym* def = sym_at(dbg, static_cast<int32_t>(*isym));
    if (def == nullptr) return report_unparsed(sym, name);
    if (incomplete != nullptr) *incomplete = ST_IsCompleteTypeSym(def) != 0 ? 0 : 1;
    return 0;
  }
  if (ST_DerivationFromTypeInfo(*type, 0) != ST_TQ_ARRAY) return 0;
  const int32_t lc = static_cast<int32_t>((*type & ST_TI_LANGUAGE_MASK) >> ST_TI_LANGUAGE_SHIFT);
  if ((lc != ST_LC_C && lc != ST_LC_CPP) || ST_FlagOn(STFLAG_noUnkonwnBoundArrayCheck)) return 0;
  STVar var;
  ST_InitVar(&var, nullptr);
  if (ST_VarFromSym(&var, nullptr, sym, 1, 0) != 0) return report_unparsed(sym, name);
  const STVarDim* outer = ST_ArrayDimensionFromVar(&var);
  if (outer == nullptr) return report_unparsed(sym, name);
  // Bounds 0 to -1 describe zero elements and stand for an array without a stated size; ten
  // elements would be 0 to 9.
  if (unknownBound != nullptr && outer->low == 0 && outer->high == -1) *unknownBound = 1;
  return 0;
}

int32_t ST_BtFromSym(const STSym* sym, int32_t raw) {
  if (sym == nullptr || sym->iAux == -1) return 0;
  STDbg* dbg = sym->dbg;
  const uint32_t* type = nullptr;
  int32_t derivation = 0;
  switch (sym->st) {
    case ST_ST_PROC_BEGIN:
    case ST_ST_PROCEDURE_DECLARATION: {
      const uint32_t* end = STDbg_AuxFromIAux(dbg, sym->iAux, ST_AUX_ISYM);
      type = end != nullptr ? STDbg_AuxFromNext(dbg, end, ST_AUX_TYPE_INFO) : nullptr;
      // Index 1 passes over the outermost derivation, the procedure itself, so the final test
      // looks at the result type.
      derivation = 1;
      break;
    }
    case ST_ST_BLOCK_BEGIN:
      switch (sym->stm) {
        case ST_STM_STRUCT:
        case ST_STM_CLASS:
        case ST_STM_LAMBDA_CLASS:
          return ST_BT_STRUCT;
        case ST_STM_UNION:
        case ST_STM_ENUM:
          return ST_BT_UNION;
        default:
          return 0;
      }
    case ST_ST_MEMBER:
      // Answered before the 0 in iAux could be taken for the index of an aux entry.
      if (sym->stm == ST_STM_ENUM_VAL && sym->iAux == 0) return ST_BT_ENUM;
      type = STDbg_AuxFromIAux(dbg, sym->iAux, ST_AUX_TYPE_INFO);
      break;
    case ST_ST_EXTERN:
    case ST_ST_STATIC:
    case ST_ST_PARAM:
    case ST_ST_LOCAL:
    case ST_ST_TYPEDEF:
    case ST_ST_VARIANT_TAG:
    case ST_ST_PARENT_CLASS:
    case ST_ST_STATIC_FIELD:
    case ST_ST_VIRTUAL_FUNCTION_TABLE:
    case ST_ST_MEMBER_FUNCTION:
    case ST_ST_TEMPLATE_VALUE_PARAM:
    case ST_ST_TEMPLATE_TYPE_PARAM:
    case ST_ST_FIELD_OFFSET:
    case ST_ST_CONSTANT:
    case ST_ST_DOUBLE_CONSTANT:
      type = STDbg_AuxFromIAux(dbg, sym->iAux, ST_AUX_TYPE_INFO);
      break;
    default:
      return 0;
  }
  if (type == nullptr) return 0;
  // Without raw, a derived type such as a pointer to int answers ST_BT_ADR; with raw, it answers
  // the basic type underneath.
  if (raw != 0 || ST_DerivationFromTypeInfo(*type, derivation) == 0) return bt_of(*type);
  return ST_BT_ADR;
}

int32_t ST_HasReturnValueFromProc(const STProc* proc) {
  if (proc == nullptr || proc->dbg == nullptr) return 0;
  const STSym* sym = sym_at(proc->dbg, proc->iSym);
  const int32_t bt = ST_BtFromSym(sym, 0);
  // A procedure returning a pointer to void still counts as returning a value, since its derived
  // result arrives as ST_BT_ADR and not ST_BT_VOID.
  return bt != 0 && bt != ST_BT_VOID ? 1 : 0;
}

int32_t ST_IsUnnamedBitFieldVar(const STVar* var) {
  if (var == nullptr) return 0;
  return ST_BtFromVar(var) == kBtUnnamedBitField && ST_TypeQualifierFromVar(var, 0) == 0 &&
                 (var->asym.sc == ST_SC_BIT_FIELD || var->asym.sc == ST_SC_REGISTER_BITS) &&
                 *ST_UseNameFromSym(&var->asym) == '\0'
             ? 1
             : 0;
}

// Unlike the descriptor test, this does not look at the type, only at the symbol's kind, storage
// class and empty name.
int32_t ST_IsUnnamedBitFieldSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  return sym->st == ST_ST_MEMBER &&
                 (sym->sc == ST_SC_BIT_FIELD || sym->sc == ST_SC_REGISTER_BITS) &&
                 *ST_UseNameFromSym(sym) == '\0'
             ? 1
             : 0;
}

int32_t ST_StartEnumSearchFromSym(STEnumSearch* search, STSym* sym) {
  if (search == nullptr || sym == nullptr) return 1;
  // Cleared before the checks, so a start that fails below leaves a search whose first step
  // returns null.
  search->current = nullptr;
  search->end = nullptr;
  if (!is_enum_begin(sym) || index_of(sym) < 0) {
    ST_Error("[ST_StartEnumSearchFromSym]: bad sym");
    return -1;
  }
  STSym* end = STDbg_EndSymFromBeginSym(sym->dbg, sym);
  if (end == nullptr || end <= sym) return -1;
  // The begin symbol itself is stored, because each step moves on by one before it returns.
  search->current = sym;
  search->end = end;
  return 0;
}

STSym* ST_NextEnumSearchSym(STEnumSearch* search) {
  if (search == nullptr || search->current == nullptr || search->end == nullptr) return nullptr;
  STSym* next = search->current + 1;
  // current stays put at the end, so further calls keep returning null.
  if (next >= search->end) return nullptr;
  search->current = next;
  return next;
}

STSym* ST_EnumSymFromEnumValSym(const STSym* sym) {
  if (!is_enum_val(sym)) {
    ST_Error("[ST_EnumSymFromEnumValSym]: bad sym");
    return nullptr;
  }
  // Backwards to the Enum-Begin; a File-Begin or the first symbol ends the
  // walk without one.
  for (int64_t i = index_of(sym) - 1; i >= 0; --i) {
    // index_of was found to be valid if the loop runs at all: a symbol outside the array gives -1,
    // and the loop then starts at -2 and ends at once.
    STSym* s = &sym->dbg->syms[i];
    if (is_enum_begin(s)) return s;
    if (s->st == ST_ST_FILE_BEGIN) return nullptr;
  }
  return nullptr;
}

STSym* ST_EnumValSymFromEnumSymAndIntVal(const STSym* enumSym, int64_t value, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (!is_enum_begin(enumSym) || index_of(enumSym) < 0) {
    ST_Error("[ST_EnumValSymFromEnumSymAndIntVal]: bad sym");
    return nullptr;
  }
  STDbg* dbg = enumSym->dbg;
  for (int64_t i = index_of(enumSym) + 1; i < dbg->symCount; ++i) {
    STSym* s = &dbg->syms[i];
    // The first end symbol stops the scan, which keeps enumerators of later blocks out of the
    // result.
    if (s->st == ST_ST_END) break;
    if (!is_enum_val(s)) continue;
    // Counted before the comparison, so on a match count is the enumerator's place from 1, and
    // without one it is the total. With values 0, 5, 9, looking for 5 gives 2 and looking for 7
    // gives 3.
    if (count != nullptr) ++*count;
    // With duplicate values the first enumerator in symbol order wins.
    if (static_cast<int64_t>(s->value) == value) return s;
  }
  return nullptr;
}

STSym* ST_EnumValSymFromEnumSymAndName(const STSym* enumSym, const char* name) {
  if (!is_enum_begin(enumSym) || index_of(enumSym) < 0) {
    ST_Error("[ST_EnumValSymFromEnumSymAndName]: bad sym");
    return nullptr;
  }
  if (name == nullptr) return nullptr;
  STDbg* dbg = enumSym->dbg;
  // The whole enumeration is searched for an exact match before case is ignored, so RED finds RED
  // even when Red comes earlier.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int64_t i = index_of(enumSym) + 1; i < dbg->symCount; ++i) {
      STSym* s = &dbg->syms[i];
      if (s->st == ST_ST_END) break;
      if (!is_enum_val(s)) continue;
      const char* use = ST_UseNameFromSym(s);
      if ((pass == 0 ? ST_StrCmp(use, name) : ST_StrCaseCmp(use, name)) == 0) return s;
    }
  }
  return nullptr;
}

int32_t ST_IntValFromEnumSymAndName(const STSym* enumSym, const char* name, int64_t* value) {
  // Bad arguments give -1, an unknown name gives 1, and in both cases *value is left as it was.
  if (enumSym == nullptr || name == nullptr || value == nullptr) return -1;
  const STSym* s = ST_EnumValSymFromEnumSymAndName(enumSym, name);
  if (s == nullptr) return 1;
  *value = static_cast<int64_t>(s->value);
  return 0;
}

// Only the values are compared, so enumerators of different enumerations can be the same.
int32_t ST_IsSameEnumVal(const STSym* a, const STSym* b) {
  return is_enum_val(a) && is_enum_val(b) && a->value == b->value ? 1 : 0;
}

int32_t ST_EnumValIndexFromSym(const STSym* sym) {
  const STSym* enumSym = ST_EnumSymFromEnumValSym(sym);
  if (enumSym == nullptr) return -1;
  // The first symbol after the Enum-Begin has index 0: with the begin at 20, symbol 23 gives 2.
  return ST_Int32FromInt64((sym - enumSym) - 1);
}

STSym* ST_EnclosingBeginSymFromSym(const STSym* sym) {
  if (sym == nullptr) return nullptr;
  return enclosing(sym, ST_ST_END);
}

STSym* ST_EnclosingNamespaceSymFromSym(const STSym* sym) {
  // Only a namespace's begin symbol is accepted, and the walk then looks for a namespace end,
  // passing ordinary block ends by.
  if (sym == nullptr || sym->st != ST_ST_NAMESPACE_BEGIN) return nullptr;
  return enclosing(sym, ST_ST_NAMESPACE_END);
}
