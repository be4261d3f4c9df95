// The by-name symbol search over one loaded .dbg.
#include <cstring>

#include "base/tables/gadr.h"
#include "symtab/st_dbg.h"
#include "symtab/st_query.h"

namespace {

// Walks one .dbg's symbol table in order, testing each symbol's kind first and its name second.
// The start call clears the caller's record and fixes the range and defaults; every step resumes
// from the position kept there, so a start must come before the first step.
enum : uint8_t {
  kExtern = 1,
  kStatic = 2,
  kProcBegin = 6,
  kBlockBegin = 7,
  kMember = 9,
  kTypedef = 10,
  kNamespaceBegin = 25,
  kConstant = 36,
  kProcDecl = 35,
  kDoubleConstant = 38,
  kThreadLocal = 39,
};

bool is_aggregate_or_enum(uint8_t stm) {
  return stm == 5 || stm == 6 || stm == 7 || stm == 8 || stm == 20;
}

bool candidate(const STSymSearch* s, const STSym* sym) {
  switch (sym->st) {
    case kExtern:
    case kThreadLocal: {
      if (s->superseded != 0) return false;
      gadr a;
      gadr_from_u64(&a, sym->value);
      // An extern whose value is an invalid address counts as unresolved, and the default set at
      // the start drops it.
      return s->skipUnresolvedExterns == 0 || !gadr_is_invalid(&a);
    }
    case kStatic:
    case kProcBegin:
    case kMember:
    case kTypedef:
    case kNamespaceBegin:
    case kDoubleConstant:
      return true;
    case kBlockBegin:
      return is_aggregate_or_enum(sym->stm);
    case kProcDecl:
      return s->includeProcDecls != 0 || s->flat != 0;
    case kConstant:
      return ST_FlagOn(STFLAG_FixIntTemplate);
    default:
      return false;
  }
}

bool name_matches(const char* symName, const char* name, bool caseInsensitive) {
  if (name == nullptr) return true;
  const size_t n = std::strlen(name);
  const size_t m = std::strlen(symName);
  if (m < n) return false;
  const bool prefix = caseInsensitive ? ST_StrCasePrefixTieBreak(name, symName, nullptr) == 0
                                      : std::strncmp(symName, name, n) == 0;
  // A bare prefix is not enough: "foo" matches "foo" and "foo(int)" but not "foobar".
  return prefix && (m == n || symName[n] == '(');
}

}  // namespace

int32_t ST_StartSymSearchFromDbg(STSymSearch* search, STDbg* dbg) {
  if (search == nullptr) return -1;
  *search = STSymSearch{};
  search->skipUnresolvedExterns = 1;
  if (dbg == nullptr) return 1;
  search->dbg = dbg;
  search->enterEnums = 1;
  search->superseded = dbg->dnm != nullptr && dbg->dnm->nextUpdate != nullptr ? 1 : 0;
  search->current = search->first = dbg->syms;
  // When the .dnm has a newer update, the walk stops before iSymGlobal: with 100 symbols and
  // iSymGlobal 60, indexes 1 to 59 are visited. Without an update, or with an index out of range,
  // it runs to symCount.
  const bool global = dbg->iSymGlobal != -1 && dbg->iSymGlobal >= 0 &&
                      dbg->iSymGlobal <= dbg->symCount && search->superseded != 0;
  search->end =
      dbg->syms != nullptr ? dbg->syms + (global ? dbg->iSymGlobal : dbg->symCount) : nullptr;
  return 0;
}

STSym* ST_NextSymFromName(STSymSearch* search, const char* name) {
  if (search == nullptr || search->current == nullptr || search->dbg == nullptr) return nullptr;
  // Each step begins after the last symbol returned, so the start position
  // is never a candidate.
  for (STSym* sym = search->current + 1; sym < search->end; ++sym) {
    if (!candidate(search, sym)) continue;
    if (!name_matches(STDbg_StringFromISS(search->dbg, sym->useName), name,
                      search->caseInsensitive != 0))
      continue;
    search->current = sym;
    return sym;
  }
  // Further steps on a finished search return null at once until it is started again.
  search->current = nullptr;
  return nullptr;
}
