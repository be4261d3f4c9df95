// What a descriptor takes from beyond its own symbol: the definition of a
// forward-declared type or of an array declared without bounds, the
// relocated address of a global (undefined weak symbols stay at 0), and the
// address as the value of functions, arrays and labels. Also descriptors of
// link labels and a few operations of the same family.
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

int32_t st_crossModuleTypeResolutions = 0;

namespace {

constexpr int32_t kBtSubrange = 22;
constexpr int32_t kBtDotMacro = 54;
// The .dnm header kind of a program whose undefined weak labels were never
// linked in, and the label flag that marks such a label weak.
constexpr int32_t kDnmKindWeakUndefined = 3;
constexpr int32_t kWeakLabelFlag = 3;
constexpr int32_t kStaticLabelFlag = 0;
constexpr int32_t kUndefinedLabelIsLabelFlag = 2;
// How many Namespace-Using-Alias symbols a namespace search follows before it
// takes a damaged file's cycle for what it is.
constexpr int32_t kMaxAliasSteps = 64;

int32_t bt_of_word(uint32_t w) {
  return static_cast<int32_t>((w & ST_TI_BT_MASK) >> ST_TI_BT_SHIFT);
}

bool is_weak_undefined_label(const STLinkLabel* label) {
  return label != nullptr && STDnm_HeaderKind(label->dnm) == kDnmKindWeakUndefined &&
         label->llc == ST_LLC_UNDEFINED && STLinkLabel_Flag(label, kWeakLabelFlag);
}

// The symbol at an index of the .dbg, or null past either end (silently: the
// callers probe neighbours that need not exist).
STSym* sym_at(STDbg* dbg, int64_t iSym) {
  if (dbg == nullptr || dbg->syms == nullptr || iSym < 0 || iSym >= dbg->symCount) return nullptr;
  return &dbg->syms[iSym];
}

int32_t index_of(const STSym* sym) {
  const STDbg* dbg = sym->dbg;
  if (dbg != nullptr && dbg->syms != nullptr && sym >= dbg->syms && sym < dbg->syms + dbg->symCount)
    return static_cast<int32_t>(sym - dbg->syms);
  return sym->iSym;
}

bool same_sym(const STSym* a, const STSym* b) {
  if (a == b) return true;
  return a != nullptr && b != nullptr && a->dbg == b->dbg && index_of(a) == index_of(b);
}

// The real aux position after `real` when it holds an entry of `type`; -1
// otherwise, without a report.
int32_t next_real_of_type(const STDbg* dbg, int32_t real, int32_t type) {
  const int64_t next = static_cast<int64_t>(real) + 1;
  if (real < 0 || next >= dbg->auxCount || dbg->auxTypes == nullptr || next >= dbg->auxTypeCount)
    return -1;
  return dbg->auxTypes[next] == type ? static_cast<int32_t>(next) : -1;
}

// The real position of the Type-Info entry at a symbol's aux index; -1 when
// the entry is of another kind.
int32_t type_info_real(STDbg* dbg, int32_t iAux) {
  if (dbg == nullptr || STDbg_AuxTypeFromIAux(dbg, iAux) != ST_AUX_TYPE_INFO) return -1;
  const int32_t real = STDbg_RealIAuxFromIAux(dbg, iAux);
  return real >= 0 && real < dbg->auxCount ? real : -1;
}

// The symbol index of the Isym entry that follows the Type-Info entry at
// `iAux` and its More-Type-Info entries; -1 when the chain does not have
// one there. `bt` receives the entry's basic type.
int32_t isym_after_type_info(STDbg* dbg, int32_t iAux, int32_t* bt) {
  *bt = 0;
  int32_t real = type_info_real(dbg, iAux);
  if (real < 0) return -1;
  const uint32_t typeInfo = dbg->auxs[real];
  *bt = bt_of_word(typeInfo);
  if ((typeInfo & ST_TI_CONTINUED) != 0) {
    real = next_real_of_type(dbg, real, ST_AUX_MORE_TYPE_INFO);
    if (real < 0) return -1;
    if ((dbg->auxs[real] & ST_MTI_CONTINUED) != 0) {
      real = next_real_of_type(dbg, real, ST_AUX_MORE_TYPE_INFO2);
      if (real < 0) return -1;
    }
  }
  real = next_real_of_type(dbg, real, ST_AUX_ISYM);
  return real < 0 ? -1 : static_cast<int32_t>(dbg->auxs[real]);
}

bool is_type_block(const STSym* sym) {
  if (sym->st != ST_ST_BLOCK_BEGIN) return false;
  return sym->stm == ST_STM_STRUCT || sym->stm == ST_STM_CLASS || sym->stm == ST_STM_UNION ||
         sym->stm == ST_STM_ENUM || sym->stm == ST_STM_LAMBDA_CLASS;
}

// An enumeration with values, or an aggregate with a size; a declaration has
// neither.
bool is_defined_type(STSym* sym) {
  if (sym == nullptr) return false;
  if (sym->stm == ST_STM_ENUM) {
    const STSym* next = sym_at(sym->dbg, static_cast<int64_t>(index_of(sym)) + 1);
    return next != nullptr && next->st != ST_ST_END;
  }
  return sym->value != 0;
}

bool is_aggregate_or_enum_bt(int32_t bt) { return ST_IsStructOrUnionBt(bt) || ST_IsEnumBt(bt); }

STSym* defined_sym_of(STUserType* type) {
  if (type == nullptr) return nullptr;
  STSym* sym = ST_SymFromUserType(type);
  return is_defined_type(sym) ? sym : nullptr;
}

bool is_c_or_cpp(const STVar* var) {
  const int32_t lc = ST_LanguageFromVar(var);
  return lc == ST_LC_C || lc == ST_LC_CPP;
}

STSymbolTable* table_of(const STVar* var, const STSym* sym) {
  if (var != nullptr && var->symTab != nullptr) return var->symTab;
  return sym != nullptr && sym->dbg != nullptr ? sym->dbg->symbolTable : nullptr;
}

// The number of qualifiers in use (a 0 ends the list).
int32_t qualifier_count(const STVar* var) {
  int32_t n = 0;
  while (n < ST_VAR_MAX_QUALIFIERS && ST_TypeQualifierFromVar(var, n) != 0) ++n;
  return n;
}

}  // namespace

int32_t ST_VarFromSym_ResolveForwardRefs(STVar* var, STSymHandle* scope) {
  if (var == nullptr || !is_c_or_cpp(var)) return 0;
  const int32_t lc = ST_LanguageFromVar(var);
  int32_t bt = ST_BtFromVar(var);
  if (bt == kBtSubrange) bt = ST_RangeBaseBtFromVar(var);
  if (!is_aggregate_or_enum_bt(bt)) return 0;

  STSym* typeSym = ST_TypeSymFromVar(var);
  if (typeSym == nullptr) return 0;
  if (!is_type_block(typeSym)) {
    ST_Warning("[ST_VarFromSym_ResolveForwardRefs]: bad sym");
    return 0;
  }
  STDbg* dbg = typeSym->dbg;

  if (is_defined_type(typeSym)) {
    // An anonymous C aggregate is known by the typedef that follows it.
    if (lc == ST_LC_C && *ST_UseNameFromSym(typeSym) == '\0' && dbg != nullptr) {
      STSym* after = sym_at(dbg, STDbg_ISymSkipFromSym(dbg, typeSym));
      if (after != nullptr && after->st == ST_ST_TYPEDEF &&
          same_sym(ST_TypedefSymFromAnonymousSym(after), typeSym))
        ST_SetVarOrigTypeSym(var, after);
    }
    return 0;
  }

  const char* mangled = ST_MangledNameFromSym(typeSym);
  if (*mangled == '\0') {
    // An unnamed declaration: the typedef after its end names the definition.
    STSym* typedefSym = sym_at(dbg, static_cast<int64_t>(index_of(typeSym)) + 2);
    if (typedefSym == nullptr || typedefSym->st != ST_ST_TYPEDEF) return 1;
    int32_t typedefBt = 0;
    const int32_t iSym = isym_after_type_info(dbg, typedefSym->iAux, &typedefBt);
    if (!is_aggregate_or_enum_bt(typedefBt) || iSym < 0) return 1;
    STSym* target = sym_at(dbg, iSym);
    if (target == nullptr) return 1;
    ST_SetVarTypeSym(var, target);
    return 0;
  }

  if (scope != nullptr && scope->dbg != nullptr && scope->dbg != dbg)
    ++st_crossModuleTypeResolutions;
  const int32_t ignoreCase = scope != nullptr ? scope->ignoreCase : 0;
  STSym* definition = defined_sym_of(STDnm_UserTypeFromMangledName(
      dbg != nullptr ? dbg->dnm : nullptr, mangled, ignoreCase, typeSym->stm));
  if (definition == nullptr)
    definition = defined_sym_of(
        ST_UserTypeFromMangledName(table_of(var, typeSym), scope, mangled, typeSym->stm));
  if (definition != nullptr) ST_SetVarTypeSym(var, definition);
  return 0;
}

int32_t ST_VarFromSym_ResolveUnknownBound(STVar* var, STSymHandle* scope, STSym* sym) {
  if (var == nullptr || sym == nullptr) return 0;
  if (ST_FlagOn(STFLAG_noUnkonwnBoundArrayCheck)) return 0;
  if (!is_c_or_cpp(var) || !ST_IsArrayFromVar(var)) return 0;
  if (var->asym.st != ST_ST_EXTERN && var->asym.st != ST_ST_STATIC_FIELD) return 0;
  STVarDim* dim = ST_ArrayDimensionFromVar(var);
  if (dim == nullptr || dim->low != 0 || dim->high != -1) return 0;

  STLinkLabel* label = ST_LinkLabelFromSym(sym);
  if (label == nullptr || STLinkLabel_Flag(label, kStaticLabelFlag)) return 1;
  STSym* definition = ST_SymFromLinkLabel(label);
  if (definition == nullptr) return 1;
  if (same_sym(definition, sym)) return 0;

  STVar nested;
  // A definition that is no array (a damaged file) has no bounds to give.
  if (ST_VarFromSym(&nested, scope, definition, 0, 0) == -1 || !ST_IsArrayFromVar(&nested))
    return 1;
  const STVarDim* bounds = ST_ArrayDimensionFromVar(&nested);
  if (bounds == nullptr) return 1;
  dim->low = bounds->low;
  dim->high = bounds->high;
  return 0;
}

int32_t ST_IsNonexistentWeakFromVar(const STVar* var, STLinkLabel* label, const STSym* sym) {
  if (label == nullptr && sym != nullptr) label = ST_LinkLabelFromSym(sym);
  if (label == nullptr && var != nullptr) label = ST_LinkLabelFromVar(var);
  if (!is_weak_undefined_label(label)) return 0;
  if (sym != nullptr && sym->st != ST_ST_EXTERN) return 0;
  if (var == nullptr && sym == nullptr) return 0;
  gadr address;
  gadr_from_u64(&address, var != nullptr ? var->asym.value : sym->value);
  return gadr_is_zero_or_invalid(&address) ? 1 : 0;
}

int32_t ST_ClearNonexistentWeakAddressFromVar(STVar* var, STLinkLabel* label, const STSym* sym) {
  if (var == nullptr || ST_IsNonexistentWeakFromVar(var, label, sym) == 0) return 0;
  var->asym.value = 0;
  if (sym == nullptr) {
    var->asym.st = ST_ST_EXTERN;
    var->typeInfo &= ~ST_TI_VALUE_SET;
  }
  return 1;
}

int32_t ST_IsPlainDataSym(const STSym* sym) {
  if (sym == nullptr || sym->st == ST_ST_MEMBER) return 0;
  if (sym->st != ST_ST_EXTERN) return 1;
  gadr address;
  gadr_from_u64(&address, sym->value);
  return gadr_is_invalid(&address) ? 0 : 1;
}

int32_t ST_RelocateSymAddressFromVar(STVar* var, STSym* sym, gadr* address) {
  if (sym == nullptr || address == nullptr) return 0;
  gadr_from_u64(address, sym->value);
  int32_t kind = sym->sc;
  STLinkLabel* label = nullptr;
  int32_t status = 0;
  if (sym->st == ST_ST_EXTERN) {
    label = ST_LinkLabelFromSym(sym);
    if (label == nullptr) status = 1;
    if (is_weak_undefined_label(label)) {
      if (gadr_is_invalid(address)) gadr_clear(address);
      if (kind != ST_SC_DATA && kind != ST_SC_BSS && kind != ST_SC_DATA_IN_TEXT) kind = ST_SC_DATA;
    }
  }
  if (status == 0 && ST_IsNonexistentWeakFromVar(var, label, sym) == 0)
    status = STClient_relocateAdr(table_of(var, sym), address, address, kind, 1);
  // The relocated address is the variable's location.
  if (var != nullptr) var->asym.value = gadr_to_u64(address);
  return status;
}

int32_t ST_SetAddressValueFromVar(STVar* var, int32_t setValueFlag) {
  if (var == nullptr) return 0;
  const bool hasAddressValue = ST_IsFunctionFromVar(var) || ST_IsArrayFromVar(var) ||
                               ST_IsFArrayFromVar(var) || var->asym.st == ST_ST_LABEL;
  if (!hasAddressValue || ST_IsRegisterOrRegPlusOffsetFromVar(var)) return 0;
  ST_SetVarValueFromLocation(var, 0);
  if (setValueFlag != 0) var->typeInfo |= ST_TI_VALUE_SET;
  return 0;
}

int32_t ST_SetRegisterValueFromVar(STVar* var, int32_t setValueFlag) {
  if (var == nullptr || ST_ValueBtFromVar(var, 0) != ST_BT_ADR) return 0;
  ST_SetVarLocationFromValue(var, 0);
  if (setValueFlag != 0) var->typeInfo |= ST_TI_VALUE_SET;
  return 0;
}

int32_t ST_VarFromLinkLabel(STVar* var, STSymHandle* scope, STLinkLabel* label,
                            int32_t expandTypedef, int32_t resolve) {
  if (var == nullptr) return -1;
  STSymbolTable* table =
      label != nullptr && label->dnm != nullptr ? label->dnm->symbolTable : nullptr;
  ST_InitVar(var, table);
  if (label == nullptr) return -1;
  const bool synthetic =
      label->iDbg == -1 && label->iSym == -1 &&
      (label->llc == ST_LLC_LABEL || label->llc == ST_LLC_PROCEDURE_END ||
       label->llc == ST_LLC_SECTION_BEGIN || label->llc == ST_LLC_SECTION_END ||
       (label->llc == ST_LLC_UNDEFINED && STLinkLabel_Flag(label, kUndefinedLabelIsLabelFlag)));
  if (!synthetic) {
    STSym* sym = ST_SymFromLinkLabel(label);
    return sym != nullptr ? ST_VarFromSym(var, scope, sym, expandTypedef, resolve) : -1;
  }
  var->asym.useName = ST_MemoryISSFromString(ST_UseNameFromLinkLabel(label));
  var->asym.mangledName = ST_MemoryISSFromString(ST_MangledNameFromLinkLabel(label));
  var->asym.linkName = ST_MemoryISSFromString(ST_LinkNameFromLinkLabel(label));
  var->asym.st = ST_ST_LABEL;
  var->asym.sc = label->sc;
  ST_SetBtOfVar(var, ST_BT_ADR);
  gadr address = label->address;
  const int32_t status = STClient_relocateAdr(table, &address, &address, label->sc, 1);
  var->asym.value = gadr_to_u64(&address);
  // A label's value is its address, as for labels read from a module.
  ST_SetAddressValueFromVar(var, 1);
  if (status != 0) return status;
  return STClient_varFixup(var);
}

STSym* ST_TypedefSymFromAnonymousSym(const STSym* sym) {
  if (sym == nullptr || sym->st != ST_ST_TYPEDEF || sym->dbg == nullptr) return nullptr;
  STDbg* dbg = sym->dbg;
  const int32_t real = type_info_real(dbg, sym->iAux);
  if (real < 0 || !ST_HasTypeSymBt(bt_of_word(dbg->auxs[real]))) return nullptr;
  const int32_t isym = next_real_of_type(dbg, real, ST_AUX_ISYM);
  return isym < 0 ? nullptr : sym_at(dbg, static_cast<int32_t>(dbg->auxs[isym]));
}

namespace {

// The descriptor's own symbol, without a report for a descriptor no symbol
// backs.
const STSym* own_sym(const STVar* var) {
  if (var == nullptr || var->asym.dbg == nullptr || var->asym.iSym < 0) return nullptr;
  return ST_SymFromVarISym(var);
}

}  // namespace

const char* ST_SymNameFromVarISym(const STVar* var) {
  const STSym* sym = own_sym(var);
  return sym != nullptr ? ST_UseNameFromSym(sym) : "";
}

STSym* ST_AggregateTypeSymFromSym(const STSym* sym) {
  if (sym == nullptr || sym->dbg == nullptr) return nullptr;
  STDbg* dbg = sym->dbg;
  if (sym->st == ST_ST_BLOCK_BEGIN) {
    const bool aggregate = sym->stm == ST_STM_STRUCT || sym->stm == ST_STM_CLASS ||
                           sym->stm == ST_STM_UNION || sym->stm == ST_STM_LAMBDA_CLASS;
    return aggregate ? sym_at(dbg, index_of(sym)) : nullptr;
  }
  switch (sym->st) {
    case ST_ST_EXTERN:
    case ST_ST_STATIC_FIELD:
    case ST_ST_STATIC:
    case ST_ST_PARAM:
    case ST_ST_LOCAL:
      break;
    case ST_ST_MEMBER:
      // An enumeration value carries its value, not a type.
      if (sym->stm == ST_STM_ENUM_VAL && sym->iAux == 0) return nullptr;
      break;
    default:
      return nullptr;
  }
  int32_t bt = 0;
  const int32_t iSym = isym_after_type_info(dbg, sym->iAux, &bt);
  return ST_IsStructOrUnionBt(bt) && iSym >= 0 ? sym_at(dbg, iSym) : nullptr;
}

STSym* ST_NamespaceSymFromSym(const STSym* sym) {
  if (sym == nullptr || sym->dbg == nullptr) return nullptr;
  if (sym->st == ST_ST_NAMESPACE_BEGIN) return sym_at(sym->dbg, index_of(sym));
  if (sym->st != ST_ST_NAMESPACE_USING) return nullptr;
  STSym* target = sym_at(sym->dbg, sym->iAux);
  for (int32_t steps = 0; target != nullptr && target->st == ST_ST_UNKNOWN_SPACE_USING_ALIAS;
       ++steps) {
    if (steps == kMaxAliasSteps) return nullptr;
    target = sym_at(target->dbg, target->iAux);
  }
  return target != nullptr && target->st == ST_ST_NAMESPACE_BEGIN ? target : nullptr;
}

int32_t ST_StripLeadingTypeQualifiersFromVar(STVar* var, const STVar* typedefVar) {
  if (var == nullptr || typedefVar == nullptr) return -1;
  const bool isTypedef =
      typedefVar->asym.st == ST_ST_TYPEDEF || ST_BtFromVar(typedefVar) == ST_BT_TYPEDEF;
  if (!isTypedef || ST_BtFromVar(var) == ST_BT_TYPEDEF) return -1;
  STVar target;
  ST_CopyVar(&target, typedefVar);
  if (ST_BtFromVar(typedefVar) == ST_BT_TYPEDEF) ST_ResolveTypedefFromVar(typedefVar, &target, 0);

  // The typedef's own qualifiers are the innermost ones of `var`.
  const int32_t nVar = qualifier_count(var);
  const int32_t nTarget = qualifier_count(&target);
  const int32_t position = nVar - nTarget;
  for (int32_t i = 0; i < nTarget && position >= 0; ++i)
    if (ST_TypeQualifierFromVar(var, position + i) != ST_TypeQualifierFromVar(&target, i)) return 1;
  if (position < 0) return 1;
  for (int32_t i = 0; i < position; ++i) ST_RemoveFirstTypeQualifierOfVar(var);
  var->typeInfo &= ~ST_TI_BITFIELD;
  ST_SetBtOfVar(var, ST_BT_TYPEDEF);
  if (var->asym.dbg == nullptr) var->asym.dbg = typedefVar->asym.dbg;
  var->typeKey = var->origTypeKey;
  return 0;
}

int32_t ST_ApplyProcTypeToVar(STVar* var, const STVar* procVar) {
  if (var == nullptr || procVar == nullptr) return 0;
  const STSym* own = own_sym(procVar);
  const int32_t tq0 = ST_TypeQualifierFromVar(var, 0);
  if (own != nullptr && own->st == ST_ST_PROC_BEGIN &&
      (tq0 == ST_TQ_PROTOTYPE || tq0 == ST_TQ_FUNCTION)) {
    ST_RemoveFirstTypeQualifierOfVar(var);
    return 0;
  }
  const int32_t procBt = ST_BtFromVar(procVar);
  if (procBt == ST_BT_MACRO || procBt == kBtDotMacro)
    ST_InitVarFromBt(var, var->symTab, ST_BT_INT, 1);
  return 0;
}
