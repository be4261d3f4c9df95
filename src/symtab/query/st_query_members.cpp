// Members of aggregate types: the demux core's member-by-name lookup and the
// member-search cursor with its variant-record handling, parents and static
// fields. An aggregate is its begin symbol, its members and its end symbol;
// every walk here stays inside that range and only ever moves forward, so an
// end index read from the file that points back ends a walk instead of
// repeating it.
#include <cstring>

#include "base/memory/indgen.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

// Three separate code spaces share this list, so a value means something only against the right
// field: 9 is kMember for st but kStmEnumVal for stm, and 20 is kParentClass for st but
// kScOptimizedAway for sc.
enum : uint8_t {
  kStNil = 0,
  kExtern = 1,
  kStatic = 2,
  kProcBegin = 6,
  kBlockBegin = 7,
  kBlockEnd = 8,
  kMember = 9,
  kTypedef = 10,
  kCommonBegin = 14,
  kVariantTag = 15,
  kVariantBegin = 16,
  kVariantEnd = 17,
  kVariantNumber = 18,
  kVariantRange = 19,
  kParentClass = 20,
  kStaticField = 21,
  kVirtualFunctionTable = 22,
  kMemberFunction = 23,
  kNamespaceBegin = 25,
  kTemplateValueParam = 31,
  kTemplateTypeParam = 32,
  kFieldOffset = 34,
  kProcDecl = 35,
  kConstant = 36,
  kTemplateTemplateParam = 37,
  kDoubleConstant = 38,

  kScInfo = 11,
  kScOptimizedAway = 20,
  kStmEnumVal = 9,
  kStmTypedef = 10,
  kBtUnion = 13,
  kLcAda = 4,
  kNestedDeclarations = 4,  // .dbg flag bit: nested declarations are listed as members
};

// Unions are left out on purpose: the lookup by type name and the sole-parent test take only these
// three kinds, and callers that accept a union test for it separately.
bool is_struct_class_or_lambda(uint8_t stm) {
  return stm == ST_STM_STRUCT || stm == ST_STM_CLASS || stm == ST_STM_LAMBDA_CLASS;
}

bool is_aggregate_or_enum(uint8_t stm) {
  return is_struct_class_or_lambda(stm) || stm == ST_STM_UNION || stm == ST_STM_ENUM;
}

// Both fields are needed, because the end symbol of an enumeration carries the same stm and
// differs only in st.
bool is_enum_begin(const STSym* s) { return s->st == kBlockBegin && s->stm == ST_STM_ENUM; }

int32_t language_of(const STSym* sym) { return sym != nullptr ? STDbg_Language(sym->dbg) : 0; }

bool case_insensitive(const STDbg* dbg) {
  return ST_IsCaseSensitiveLanguage(STDbg_Language(dbg)) == 0;
}

// Folds ASCII letters only and ignores the locale, so bytes outside A to Z, including those of
// multibyte characters, must match exactly.
unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Orders like strcmp on unsigned bytes, with null read as the empty string. "ab" against "abc"
// gives 0 - 99 = -99, and with ci set "Ab" against "aB" gives 0.
int32_t name_cmp(const char* a, const char* b, bool ci) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (ci) {
      x = fold(x);
      y = fold(y);
    }
    // A string that ends first differs from the other here, and two that end together hit x == 0,
    // so neither pointer moves past its terminator.
    if (x != y || x == 0) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
  }
}

bool names_equal(const char* a, const char* b, bool ci) { return name_cmp(a, b, ci) == 0; }

// An empty prefix matches everything. A string shorter than the prefix fails at its terminator,
// before anything behind it is read.
bool begins_with(const char* s, const char* prefix, bool ci) {
  for (; *prefix != '\0'; ++s, ++prefix) {
    if (*s == '\0') return false;
    unsigned char x = static_cast<unsigned char>(*s), y = static_cast<unsigned char>(*prefix);
    if (ci ? fold(x) != fold(y) : x != y) return false;
  }
  return true;
}

const char* use_name(const STSym* s) { return STDbg_StringFromISS(s->dbg, s->useName); }

// One past the last symbol: a bound to compare with, not a symbol to read.
STSym* end_of_syms(const STDbg* dbg) { return dbg->syms + dbg->symCount; }

// The position past `p`'s scope (the next symbol for symbols that open
// none), or null when the file's index does not lead forward.
STSym* skip(STSym* p) {
  STSym* next = STDbg_SymSkipFromSym(p->dbg, p);
  return next != nullptr && next > p ? next : nullptr;
}

// The end symbol itself is outside the range. Null counts as outside too, so the result of skip()
// can be passed in untested.
bool before_end(const STStructSearch* s, const STSym* q) { return q != nullptr && q < s->end; }

// With current cleared, later calls on the cursor return null at once until it is started again.
// The null result lets callers end and return in one statement.
STSym* end_search(STStructSearch* s) {
  s->current = nullptr;
  return nullptr;
}

// The iSym that the aux entry after `sym`'s own aux entry holds (the base
// class of a Parent-Class, the variant part of a variant descriptor); -1
// when there is none.
int32_t isym_after_aux(const STSym* sym, uint32_t** first) {
  STDbg* dbg = sym->dbg;
  const int32_t type = STDbg_AuxTypeFromIAux(dbg, sym->iAux);
  if (type < 0) return -1;
  uint32_t* entry = STDbg_AuxFromIAux(dbg, sym->iAux, type);
  // Written even when the entry is null, but left untouched when the type is negative, so the
  // caller has to initialise its pointer.
  if (first != nullptr) *first = entry;
  if (entry == nullptr) return -1;
  const uint32_t* next = STDbg_AuxFromNext(dbg, entry, ST_AUX_ISYM);
  return next != nullptr ? static_cast<int32_t>(*next) : -1;
}

// The begin symbol of the variant part a Variant-Tag introduces: the
// symbol after the tag describes it by a union type entry followed by the
// part's iSym. Null when it names none.
STSym* variant_part_begin(STSym* tag) {
  STDbg* dbg = tag->dbg;
  STSym* descriptor = tag + 1;
  // The tag can be the last symbol of the file, and then there is no descriptor to read behind it.
  if (descriptor >= end_of_syms(dbg)) return nullptr;
  uint32_t* typeEntry = nullptr;
  const int32_t iSym = isym_after_aux(descriptor, &typeEntry);
  // A type entry that is not a union is only reported. Whether a part is returned depends on the
  // iSym check that follows.
  if (typeEntry != nullptr && STDbg_AuxTypeFromIAux(dbg, descriptor->iAux) == ST_AUX_TYPE_INFO &&
      ST_TypeInfoUnpack(*typeEntry).basicType != kBtUnion)
    ST_Error("[ST_VariantSymFromVMemberSym]: VariantTransition - no union");
  // The index comes from the file, so it is checked against the symbol count before an address is
  // formed from it.
  if (iSym < 0 || iSym >= dbg->symCount) return nullptr;
  return &dbg->syms[iSym];
}

// Whether one of the enumeration's EnumVal members has the value.
bool enum_has_value(STSym* enumBegin, int64_t value) {
  // Scans the symbols strictly between the enumeration's begin and end and compares as signed
  // 64-bit values. With enumerators 1, 2 and 3, the value 2 is found and 5 is not.
  STDbg* dbg = enumBegin->dbg;
  STSym* end = STDbg_EndSymFromBeginSym(dbg, enumBegin);
  if (end == nullptr || end <= enumBegin) return false;
  for (STSym* m = enumBegin + 1; m < end; ++m)
    if (m->st == kMember && m->stm == kStmEnumVal && static_cast<int64_t>(m->value) == value)
      return true;
  return false;
}

// The selector enumeration of one alternative [alt, altEnd]: the Enum-Begin
// of an Info-class Enum-End just before the alternative's end, else the
// first Info-class Enum-Begin inside it, where a nested variant part met on
// the way is looked into as well.
STSym* selector_enum(STSym* alt, STSym* altEnd) {
  STDbg* dbg = alt->dbg;
  STSym* last = altEnd - 1;
  // last > alt keeps an alternative without contents from being read as its own Enum-End.
  if (last > alt && last->sc == kScInfo && last->st == kBlockEnd && last->stm == ST_STM_ENUM) {
    // The iAux of an Enum-End is used as the index of its begin symbol. It must lie strictly
    // inside the alternative: with alt at 100 and last at 109, only 101 to 108 are accepted.
    const int32_t b = last->iAux;
    if (b > alt - dbg->syms && b < last - dbg->syms && is_enum_begin(&dbg->syms[b]))
      return &dbg->syms[b];
  }
  // Takes the first match in file order. Other scopes are stepped over whole, and a null from
  // skip() ends the loop.
  for (STSym* p = alt + 1; p != nullptr && p < altEnd;) {
    if (p->sc == kScInfo && is_enum_begin(p)) return p;
    if (p->st == kVariantTag) {
      STSym* part = variant_part_begin(p);
      // The part is entered only if it lies ahead of the tag and inside this alternative;
      // otherwise the tag is passed like an ordinary symbol, so p still moves forward.
      if (part != nullptr && part > p && part < altEnd) {
        p = part + 1;
        continue;
      }
    }
    p = skip(p);
  }
  return nullptr;
}

// Phase 2 of a member step: whether the candidate is returned.
bool is_member_result(STStructSearch* s, STSym* q) {
  // The first switch decides the kinds that do not depend on the nested option; what it leaves
  // undecided counts only as a nested declaration.
  switch (q->st) {
    case kExtern:
    // These are reported but still returned, so the caller sees the symbol and the walk goes on.
    case kStatic:
      ST_Warning("[ST_NextMemberSym]: unexpected global or static sym");
      return true;
    case kMember:
    case kVariantTag:
    case kVirtualFunctionTable:
    case kFieldOffset:
    case kTemplateValueParam:
    case kTemplateTypeParam:
    case kConstant:
    case kTemplateTemplateParam:
    case kDoubleConstant:
      return true;
    case kStaticField:
      return s->includeStatics != 0;
    // Parents are left to ST_NextParentSym, which walks them with its own filters.
    case kParentClass:
      return false;
    default:
      break;
  }
  // Both sides must agree: the cursor has to ask for nested declarations and the .dbg has to be
  // flagged as listing them.
  if (s->nested == 0 || ST_IsDbgFlagSet(q->dbg, kNestedDeclarations) == 0) return false;
  switch (q->st) {
    case kProcBegin:
    case kTypedef:
      return true;
    case kProcDecl:
      return ST_FlagOn(STFLAG_FixPureAbstractFunc);
    case kBlockBegin:
      return is_aggregate_or_enum(q->stm);
    default:
      return false;
  }
}

// Reads the tag value for the cursor through the client; all alternatives
// are walked when it cannot be had.
void read_tag(STStructSearch* s, STSym* tag) {
  // The states are 0 for not read, 1 for a known tagValue and 2 for a failed read. tagValue may be
  // used for choosing labels only in state 1.
  s->tagState = 0;
  STVar var;
  ST_InitVar(&var, tag->dbg != nullptr ? tag->dbg->symbolTable : nullptr);
  int64_t value = 0;
  // The steps build on each other: the tag's variable is derived from the searched variable, its
  // value is fetched, and that is converted to an integer. The first failure stops the chain.
  if (STClient_varFromSym(s->var, &var, tag) == 0 && STClient_valueFromVar(&var) == 0 &&
      ST_Int64ValueFromVar(&value, &var) == 0) {
    s->tagState = 1;
    s->tagValue = value;
  } else {
    s->tagState = 2;
  }
  if (s->tagState != 1) {
    if (!ST_FlagOn(STFLAG_noCouldNotDetermineTagVariantWarning))
      ST_Warning("[ST_NextMemberSym]: Could not determine tag variant!");
    // The change belongs to the cursor, not to this tag: later tags in the same search are walked
    // in full as well, and are no longer read.
    s->allVariants = 1;
  }
}

// A symbol that counts as an incomplete type: an enumeration without
// enumerators, or another type of size 0.
bool is_incomplete(STSym* sym) {
  // The end symbol directly behind the begin leaves no room for an enumerator.
  if (is_enum_begin(sym)) return STDbg_EndSymFromBeginSym(sym->dbg, sym) == sym + 1;
  return sym->value == 0;
}

// Each failed step falls back to the symbol passed in, so the result is null only for a null
// argument.
STSym* resolve_incomplete(STSym* sym) {
  if (sym == nullptr || !is_incomplete(sym)) return sym;
  STUserType* type = ST_UserTypeFromSym(sym);
  if (type == nullptr) return sym;
  STSym* full = ST_SymFromUserType(type);
  return full != nullptr ? full : sym;
}

// Parent and static-field walks: directly inside the scope.
STSym* next_direct(STStructSearch* s, bool (*wanted)(const STSym*, int32_t, int32_t), int32_t a,
                   int32_t b) {
  if (s == nullptr || s->current == nullptr) return nullptr;
  STSym* p = s->current;
  for (;;) {
    // The begin symbol is entered with p + 1, because skip() would jump over the whole aggregate.
    // Later symbols go through skip(), so contents of nested scopes are not seen.
    p = p == s->begin ? p + 1 : skip(p);
    if (!before_end(s, p)) return end_search(s);
    if (wanted(p, a, b)) {
      // current moves only to a match, and the next call resumes behind it. The walk shares this
      // field with the member walk, so a finished member walk needs a restart before parents can
      // be listed.
      s->current = p;
      return p;
    }
  }
}

// Two independent filters: skipIndirect drops indirect parents, and hidden parents are dropped
// unless includeHidden is set.
bool wanted_parent(const STSym* p, int32_t skipIndirect, int32_t includeHidden) {
  if (p->st != kParentClass) return false;
  if (skipIndirect != 0 && ST_IsIndirectFromAccessFlags(p->parentClass) != 0) return false;
  return includeHidden != 0 || ST_IsHiddenFromAccessFlags(p->parentClass) == 0;
}

bool wanted_static(const STSym* p, int32_t, int32_t) { return p->st == kStaticField; }

bool wanted_static_or_proc(const STSym* p, int32_t, int32_t) {
  return p->st == kStaticField || p->st == kProcBegin;
}

}  // namespace

// The language of the symbol's own file decides whether case counts. A null symbol has no language
// and compares as an empty name with case kept.
int32_t ST_SymMangledNameCmp(const STSym* sym, const char* name) {
  if (sym == nullptr) return name_cmp("", name, false);
  return name_cmp(STDbg_StringFromISS(sym->dbg, sym->mangledName), name,
                  case_insensitive(sym->dbg));
}

int32_t ST_SymUseNameCmp(const STSym* sym, const char* name) {
  if (sym == nullptr) return name_cmp("", name, false);
  return name_cmp(use_name(sym), name, case_insensitive(sym->dbg));
}

// Linear search over the whole symbol array by mangled names. A matching type without the member
// does not end it, so a later type of the same name is still tried.
STSym* STDbg_MemberSymFromTypeNameAndMemberName(STDbg* dbg, const char* typeName,
                                                const char* memberName) {
  if (dbg == nullptr || typeName == nullptr || memberName == nullptr || dbg->syms == nullptr)
    return nullptr;
  const int32_t count = dbg->symCount;
  for (int32_t i = 0; i < count; ++i) {
    STSym* type = &dbg->syms[i];
    if (type->st != kBlockBegin || !is_struct_class_or_lambda(type->stm) ||
        ST_SymMangledNameCmp(type, typeName) != 0)
      continue;
    // Array order, nested scopes not skipped: the first Block-End of any
    // kind closes the candidate.
    int32_t j = i + 1;
    for (; j < count; ++j) {
      STSym* q = &dbg->syms[j];
      if (q->st == kBlockEnd) break;
      if ((q->st == kMember || q->st == kVariantTag || q->st == kVirtualFunctionTable ||
           q->st == kMemberFunction) &&
          ST_SymMangledNameCmp(q, memberName) == 0)
        return q;
    }
    // Resumes behind the symbol that closed the candidate: with the type at 10 and its Block-End
    // at 14, the loop goes on at 15. Without a Block-End j equals count and the search ends.
    i = j;
  }
  return nullptr;
}

// Returns 0 when the cursor is started, 1 for a null symbol or a kind the caller declined, and -1
// for bad input. The cursor is reset first, so after any result but 0 its current is null and
// walks return nothing.
int32_t ST_StartStructSearchFromSym_Doit(STStructSearch* search, STSym* sym, int32_t acceptEnums,
                                         int32_t acceptVariants) {
  if (search == nullptr) return -1;
  *search = STStructSearch{};
  search->includeStatics = 1;
  search->allVariants = 1;
  search->unreadOption = 1;
  if (sym == nullptr) return 1;
  bool accepted = false;
  switch (sym->st) {
    case kBlockBegin:
      if (sym->stm == ST_STM_ENUM) {
        // A declined enumeration is an expected answer, so it returns 1 without the error report
        // that an unsuitable symbol gets.
        if (acceptEnums == 0) return 1;
        accepted = true;
      } else {
        accepted = is_struct_class_or_lambda(sym->stm) || sym->stm == ST_STM_UNION;
      }
      break;
    case kVariantBegin:
      if (acceptVariants == 0) return 1;
      accepted = true;
      break;
    case kCommonBegin:
    case kNamespaceBegin:
      accepted = true;
      break;
    case kTypedef:
      accepted = sym->stm == kStmTypedef;
      break;
    default:
      break;
  }
  if (!accepted || sym->dbg == nullptr) {
    ST_Error("[ST_StartStructSearchFromSym_Doit]: bad sym");
    return -1;
  }
  STSym* end = STDbg_EndSymFromBeginSym(sym->dbg, sym);
  // A scope whose end index does not lead past its begin has no end symbol
  // to stop at (a Typedef is its own end).
  if (end == nullptr || end < sym || (end == sym && sym->st != kTypedef)) return -1;
  // current equal to begin means that nothing has been returned yet; the walks test for this to
  // enter the scope instead of skipping it.
  search->current = search->begin = sym;
  search->end = end;
  search->caseInsensitive = case_insensitive(sym->dbg) ? 1 : 0;
  return 0;
}

// Variant alternatives are accepted and enumerations refused; the struct-or-enum starter below has
// it the other way round.
int32_t ST_StartStructSearchFromSym(STStructSearch* search, STSym* sym) {
  return ST_StartStructSearchFromSym_Doit(search, resolve_incomplete(sym), 0, 1);
}

int32_t ST_StartStructOrEnumSearchFromSym(STStructSearch* search, STSym* sym) {
  return ST_StartStructSearchFromSym_Doit(search, resolve_incomplete(sym), 1, 0);
}

int32_t ST_StartStructSearchFromVar(STStructSearch* search, STVar* var) {
  if (search == nullptr) return -1;
  // Still goes through the start function, so the cursor is reset and the result is 1.
  if (var == nullptr) return ST_StartStructSearchFromSym(search, nullptr);
  // The typedef is resolved with FixKeepTypedef on; the copy only lends its
  // type symbol.
  STVar* resolved = ST_NewVar();
  // The flag is global, so its previous value is kept and put back right after the resolve,
  // whether that succeeded or not.
  const int32_t saved = st_debug_flag_values[STFLAG_FixKeepTypedef];
  ST_SetDebugFlagFNumber(STFLAG_FixKeepTypedef, 1);
  const bool ok = ST_ResolveTypedefFromVar(var, resolved, 0) == 0;
  ST_SetDebugFlagFNumber(STFLAG_FixKeepTypedef, saved);
  const int32_t r = ST_StartStructSearchFromSym(search, ST_TypeSymFromVar(ok ? resolved : var));
  ST_FreeVar(resolved);
  // Has to follow the start, which clears the whole cursor. The caller's variable is stored
  // because the resolved copy is already freed; it must outlive the search, since read_tag derives
  // the tag from it.
  if (search->current != nullptr) {
    search->var = var;
    search->allVariants = 1;
  }
  return r;
}

int32_t ST_StartStructOrEnumSearchFromVar(STStructSearch* search, STVar* var) {
  if (search == nullptr) return -1;
  const int32_t r =
      ST_StartStructOrEnumSearchFromSym(search, var != nullptr ? ST_TypeSymFromVar(var) : nullptr);
  if (search->current != nullptr) {
    search->var = var;
    search->allVariants = 1;
  }
  return r;
}

// Call this after starting the cursor, since a start sets the option back to 1. With 0, the walk
// reads the tag and follows only the matching alternative.
int32_t ST_SetStructSearchAllVariants(STStructSearch* search, int32_t value) {
  if (search != nullptr) search->allVariants = value != 0 ? 1 : 0;
  return 0;
}

int32_t ST_SetStructSearchNested(STStructSearch* search, int32_t nested, int32_t second) {
  if (search != nullptr) {
    search->nested = nested != 0 ? 1 : 0;
    search->unreadOption = second != 0 ? 1 : 0;
  }
  return 0;
}

// Affects the member walk only; ST_NextStaticFieldSym returns static fields whatever is set here.
int32_t ST_SetStructSearchStatics(STStructSearch* search, int32_t value) {
  if (search != nullptr) search->includeStatics = value != 0 ? 1 : 0;
  return 0;
}

// Steps over the remaining labels of an alternative to its block. For Range, Number, Number,
// Variant-Begin the result is the symbol after Variant-Begin; any other kind in between is an
// error.
STSym* ST_FirstMemberOfNextVBlockSym(STStructSearch* search, STSym* selector) {
  if (search == nullptr || selector == nullptr) return nullptr;
  for (STSym* p = selector; before_end(search, p); ++p) {
    if (p->st == kVariantBegin) return p + 1;
    if (p->st != kVariantNumber && p->st != kVariantRange) break;
  }
  ST_Error("[ST_FirstMemberOfNextVBlockSym]");
  return nullptr;
}

// The result depends on the mode: with allVariants it is the first non-nil symbol of the part,
// otherwise the Variant-Begin whose selector enumeration contains tagValue. Null means no part or
// no match.
STSym* ST_VariantSymFromVMemberSym(STSym* tagSym, int64_t tagValue, int32_t allVariants) {
  if (tagSym == nullptr || tagSym->dbg == nullptr) return nullptr;
  STDbg* dbg = tagSym->dbg;
  STSym* part = variant_part_begin(tagSym);
  if (part == nullptr) return nullptr;
  STSym* const limit = end_of_syms(dbg);
  STSym* start = part + 1;
  while (start < limit && start->st == kStNil) ++start;
  if (start >= limit) return nullptr;
  if (allVariants != 0) return start;
  STSym* partEnd = STDbg_EndSymFromBeginSym(dbg, part);
  // When the part has no usable end symbol, the end of the file's symbols bounds the loop, and a
  // Block-End still stops it earlier.
  const STSym* stop = partEnd != nullptr && partEnd > part ? partEnd : limit;
  for (STSym* alt = start; alt != nullptr && alt < stop && alt->st != kBlockEnd;) {
    if (alt->st != kVariantBegin) {
      ST_Error("[ST_NextMemberSym]: VariantTransition - no vblock");
      return nullptr;
    }
    STSym* altEnd = STDbg_EndSymFromBeginSym(dbg, alt);
    if (altEnd == nullptr || altEnd <= alt) return nullptr;
    STSym* selector = selector_enum(alt, altEnd);
    if (selector != nullptr && enum_has_value(selector, tagValue)) return alt;
    alt = skip(alt);
  }
  return nullptr;
}

// Phase 1 finds the position after p and phase 2 decides whether it is a result. A rejected
// candidate becomes the new p, and current is stored only on a hit.
STSym* ST_NextMemberSym(STStructSearch* search) {
  if (search == nullptr || search->current == nullptr) return nullptr;
  STStructSearch* s = search;
  STSym* p = s->current;
  const bool cpp = language_of(p) == ST_LANGUAGE_CPP;
  for (;;) {
    // Read again in each round, because read_tag in phase 2 can switch the cursor to all
    // alternatives.
    const bool allv = s->allVariants != 0;
    STSym* q = nullptr;
    // Phase 1: the position after p.
    for (;;) {
      if (p == s->begin &&
          (p->st == kBlockBegin || p->st == kCommonBegin || p->st == kVariantBegin)) {
        q = p + 1;
      } else if (p->sc == kScInfo && p->stm == ST_STM_ENUM && s->nested != 0) {
        // Has to come before the Block-End test: the end symbol of a nested enumeration matches
        // here and would otherwise end the whole search.
        q = p + 1;  // into a nested enumeration, and past its end
      } else if (p->st == kBlockEnd) {
        return end_search(s);
      } else if (p->st == kVariantNumber) {
        if (allv) {
          q = ST_FirstMemberOfNextVBlockSym(s, p);
        } else if (s->tagState != 1) {
          ST_Warning("[ST_NextMemberSym]: Did not get tag variant!");
          // Without a tag value no label can be judged, so the search ends instead of guessing an
          // alternative.
          return end_search(s);
        } else if (static_cast<int64_t>(p->value) == s->tagValue) {
          q = ST_FirstMemberOfNextVBlockSym(s, p);
        } else {
          // Tries the next label of the same alternative. With tag value 3 and labels 1 and 3, the
          // first fails, the second matches and the block is entered; if none matches,
          // Variant-Begin is reached and skipped below.
          ++p;
          if (!before_end(s, p)) return end_search(s);
          continue;
        }
      } else if (p->st == kVariantRange) {
        // A range takes two symbols: its own value is the low bound and the Number behind it holds
        // the high bound.
        STSym* number = p + 1;
        if (!before_end(s, number) || number->st != kVariantNumber) {
          ST_Warning("[ST_NextMemberSym]: stVRange not followed by stVNumber");
          return end_search(s);
        }
        if (allv) {
          q = ST_FirstMemberOfNextVBlockSym(s, p);
        } else if (s->tagState != 1) {
          ST_Warning("[ST_NextMemberSym]: Did not get tag variant!");
          return end_search(s);
        } else if (static_cast<int64_t>(p->value) <= s->tagValue &&
                   s->tagValue <= static_cast<int64_t>(number->value)) {
          q = ST_FirstMemberOfNextVBlockSym(s, p);
        } else {
          // Steps over both halves, or the high bound would be tried as a label of its own. For
          // the inclusive range 5 to 9, tag value 7 enters the block and 12 lands here.
          p += 2;
          if (!before_end(s, p)) return end_search(s);
          continue;
        }
      } else if (cpp && allv && p->st == kVariantBegin) {
        q = p + 1;
      } else if (cpp && allv && p->st == kVariantEnd) {
        // Leaves the alternative and also passes the Block-Ends behind it, since taking one of
        // those as the next position would end the search.
        q = p + 1;
        while (before_end(s, q) && q->st == kBlockEnd) ++q;
      } else if (cpp && p->st == kVariantTag) {
        STSym* v = ST_VariantSymFromVMemberSym(p, s->tagValue, allv ? 1 : 0);
        if (v != nullptr && v > p) {
          if (!allv) {
            // The chosen alternative bounds the rest of the search.
            STSym* altEnd = STDbg_SymSkipFromSym(v->dbg, v);
            // The bound is only ever tightened, so the walk cannot leave the enclosing aggregate.
            if (altEnd != nullptr && altEnd > v && altEnd < s->end) s->end = altEnd;
          }
          q = v + 1;
        } else {
          q = skip(p);
        }
      } else if (p->st == kVariantBegin) {
        // Reached when no label matched: the whole alternative is jumped over, and the labels of
        // the next one are examined without being offered as results.
        p = skip(p);
        if (!before_end(s, p)) return end_search(s);
        continue;
      } else if (p->st == kVariantEnd) {
        if (allv) {
          q = p + 1;
        } else if (language_of(p) != kLcAda) {
          return end_search(s);
        } else {
          // The alternatives that follow the chosen one are stepped over.
          q = p + 1;
          // Each round moves from the labels to their Variant-Begin and then past that block, so
          // fields behind the variant part are still found. A null from skip() ends the loop and
          // then the search.
          while (before_end(s, q) && (q->st == kVariantNumber || q->st == kVariantRange)) {
            while (before_end(s, q) && q->st != kVariantBegin) ++q;
            if (!before_end(s, q)) break;
            q = skip(q);
          }
        }
      } else {
        q = skip(p);
      }
      break;
    }
    // Phase 2: the candidate q.
    if (!before_end(s, q)) return end_search(s);
    if (q->st == kVariantTag) {
      // ST_NextVariantRange refuses to work until this is set. The tag is read here, before its
      // labels are reached, so that phase 1 can compare them.
      s->tagSeen = 1;
      if (!allv) read_tag(s, q);
    }
    if (is_member_result(s, q)) {
      s->current = q;
      return q;
    }
    p = q;
  }
}

STSym* ST_NextStructMemberSym(STStructSearch* search) { return ST_NextMemberSym(search); }

// An exact match is returned at once and leaves the cursor on it, so another call finds the next
// one. The optional prefix match is decided only after all remaining members have been seen.
STSym* ST_NextMemberSymFromName(STStructSearch* search, const char* name, int32_t allowPrefix) {
  if (search == nullptr || search->current == nullptr) return nullptr;
  const bool ci = search->caseInsensitive != 0;
  const bool cpp = language_of(search->begin) == ST_LANGUAGE_CPP;
  const bool qualified = cpp && name != nullptr && ST_NumComponentsFromName(0, name, 0) > 1;
  const bool fallback = name != nullptr && allowPrefix != 0 && ST_FlagOn(STFLAG_FixClassNameSearch);
  STSym* kept = nullptr;
  bool cancelled = false;
  for (STSym* m; (m = ST_NextMemberSym(search)) != nullptr;) {
    if (name == nullptr) return m;
    const char* use = use_name(m);
    if (names_equal(use, name, ci)) return m;
    // An optimized-away procedure can still be found by its exact name above, but does not count
    // as a prefix match.
    if (!fallback || cancelled || (m->st == kProcBegin && m->sc == kScOptimizedAway)) continue;
    const char* compared = use;
    // An unqualified C++ name is matched against the last component only: "A::foo" has two
    // components, one is stepped over, and "foo" is tested for the prefix "fo".
    if (cpp && !qualified) {
      const int32_t n = ST_NumComponentsFromName(0, use, 0);
      const char* last = n > 1 ? ST_NameAfterComponents(nullptr, use, n - 1) : nullptr;
      if (last != nullptr) compared = last;
    }
    if (!begins_with(compared, name, ci)) continue;
    if (kept == nullptr) {
      kept = m;
    } else {
      // Two members begin with the name: no guess is made.
      kept = nullptr;
      // Stays set, so a third match cannot become the answer; the loop goes on only for an exact
      // match.
      cancelled = true;
    }
  }
  // The cursor has run to its end here, so after a prefix match the next call returns null.
  return kept;
}

STSym* ST_NextUnnamedMemberSym(STStructSearch* search) {
  for (STSym* m; (m = ST_NextMemberSym(search)) != nullptr;)
    if (*use_name(m) == '\0') return m;
  return nullptr;
}

// Uses a private cursor with the default options and no variable, so all alternatives and static
// fields are searched and no tag is read from the client.
STSym* ST_MemberSymFromSymAndName(STSym* typeSym, const char* name) {
  if (typeSym == nullptr || name == nullptr || *name == '\0') return nullptr;
  STStructSearch s;
  if (ST_StartStructOrEnumSearchFromSym(&s, typeSym) != 0) return nullptr;
  const bool ci = s.caseInsensitive != 0;
  for (STSym* m; (m = ST_NextMemberSym(&s)) != nullptr;)
    if (names_equal(use_name(m), name, ci)) return m;
  return nullptr;
}

// Expects a freshly started cursor to see all parents, which are returned one per call in symbol
// order.
STSym* ST_NextParentSym(STStructSearch* search, int32_t skipIndirect, int32_t includeHidden) {
  return next_direct(search, wanted_parent, skipIndirect, includeHidden);
}

STSym* ST_NextStaticFieldSym(STStructSearch* search) {
  return next_direct(search, wanted_static, 0, 0);
}

STSym* ST_NextStaticFieldOrProcSym(STStructSearch* search) {
  return next_direct(search, wanted_static_or_proc, 0, 0);
}

STSym* ST_ClassSymFromParentSym(STSym* parentSym, int32_t resolve, int32_t loadConfiguration,
                                int32_t loadType) {
  // Besides a Parent-Class, an Ada Field-Offset is accepted, since its base class is read from the
  // aux entries in the same way.
  if (parentSym == nullptr || parentSym->dbg == nullptr ||
      !(parentSym->st == kParentClass ||
        (parentSym->st == kFieldOffset && language_of(parentSym) == kLcAda))) {
    ST_Error("[ST_ClassSymFromParentSym] bad sym");
    return nullptr;
  }
  STDbg* dbg = parentSym->dbg;
  const int32_t iSym = isym_after_aux(parentSym, nullptr);
  if (iSym < 0) return nullptr;
  STSym* base = STDbg_SymFromISym(dbg, iSym);
  if (base == nullptr || resolve == 0 || dbg->dnm == nullptr ||
      ST_IsShadowObjectClassSym(base) == 0)
    return base;
  // A shadow-object class stands for the class its name carries.
  char* name = ST_ClassNameFromShadowObjectSym(base);
  STUserType* type = STDnm_UserTypeFromUseName(dbg->dnm, name, case_insensitive(dbg) ? 1 : 0,
                                               ST_STM_CLASS, ST_STM_STRUCT, ST_STM_LAMBDA_CLASS);
  // The name is owned here and needed only for the lookup, so it is freed before any of the
  // returns below.
  gen_free_hook(name);
  // From here on each failure falls back to the shadow class, so a base that was found is not
  // lost.
  if (type == nullptr) return base;
  STSym* real = ST_SymFromUserTypeEx(type, loadConfiguration, loadType);
  return real != nullptr ? real : base;
}

STSym* ST_ClassSymFromParent(STSym* parentSym, int32_t resolve) {
  return ST_ClassSymFromParentSym(parentSym, resolve, 0, 1);
}

// Answers only for a class that adds no data members, tags or virtual table of its own. Static
// fields do not disqualify it.
STSym* ST_SoleParentSymFromClassSym(STSym* classSym) {
  if (classSym == nullptr || classSym->st != kBlockBegin ||
      !is_struct_class_or_lambda(classSym->stm))
    return nullptr;
  STStructSearch s;
  if (ST_StartStructSearchFromSym(&s, classSym) != 0) return nullptr;
  for (STSym* m; (m = ST_NextMemberSym(&s)) != nullptr;)
    if (m->st == kMember || m->st == kVariantTag || m->st == kVirtualFunctionTable ||
        m->st == kMemberFunction)
      return nullptr;
  // The first walk ran to the end and cleared current, so the same cursor must be started again
  // for the parents.
  if (ST_StartStructSearchFromSym(&s, classSym) != 0) return nullptr;
  STSym* sole = nullptr;
  int32_t count = 0;
  // Indirect parents are counted and hidden ones are not. With two counted parents the result is
  // null, not the last one found.
  for (STSym* p; (p = ST_NextParentSym(&s, 0, 0)) != nullptr;) {
    sole = p;
    ++count;
  }
  return count == 1 ? sole : nullptr;
}

// Lists the labels of one alternative: 0 means a range was stored, 1 that its Variant-Begin was
// reached, and -1 that there is nothing more or the call was not valid.
int32_t ST_NextVariantRange(STStructSearch* search, STVariantRange* range) {
  if (range == nullptr) return -1;
  range->kind = -1;
  range->low = 0;
  range->high = 0;
  if (search == nullptr || search->current == nullptr) return -1;
  if (search->tagSeen == 0) {
    ST_Error("[ST_NextVariantRange]: variant tag was not already encountered");
    return -1;
  }
  STSym* n = search->current + 1;
  if (before_end(search, n)) {
    if (n->st == kVariantNumber) {
      // A single label is a range of one value, so a Number of 4 gives low 4 and high 4.
      range->low = range->high = static_cast<int64_t>(n->value);
      search->current = n;
      return 0;
    }
    if (n->st == kVariantRange) {
      STSym* number = n + 1;
      if (before_end(search, number) && number->st == kVariantNumber) {
        range->low = static_cast<int64_t>(n->value);
        range->high = static_cast<int64_t>(number->value);
        // Moves to the second half of the pair, so that the next call does not report the high
        // bound again as a single label.
        search->current = number;
        return 0;
      }
      ST_Warning("[ST_NextVariantRange]: stVRange not followed by stVNumber");
    } else if (n->st == kVariantBegin) {
      // The cursor is left on the block's begin symbol, the kind ST_StartVariantSearchFromSym asks
      // for.
      search->current = n;
      return 1;
    }
  }
  search->current = nullptr;
  return -1;
}

// position is read and written: it names the Variant-Begin to search, and after a successful start
// holds the end symbol of that block. On failure it is unchanged.
int32_t ST_StartVariantSearchFromSym(STStructSearch* search, STSym** position) {
  if (search == nullptr) return -1;
  STSym* sym = position != nullptr ? *position : nullptr;
  if (sym == nullptr || sym->st != kVariantBegin) {
    // Starting with null resets the cursor, so a caller that ignores the result gets an empty
    // walk.
    ST_StartStructSearchFromSym_Doit(search, nullptr, 0, 0);
    return 1;
  }
  const int32_t r = ST_StartStructSearchFromSym_Doit(search, sym, 0, 1);
  if (r == 0) *position = search->end;
  return r;
}
