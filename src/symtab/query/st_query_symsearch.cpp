// The by-name symbol search over one loaded .dbg: a caller-owned cursor that
// walks the symbol array in order, entering or stepping over scopes by its
// option bytes, and returns one matching symbol per call.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

enum : uint8_t {
  kExtern = 1,
  kStatic = 2,
  kProcBegin = 6,
  kBlockBegin = 7,
  kMember = 9,
  kTypedef = 10,
  kFileBegin = 11,
  kCommonBegin = 14,
  kNamespaceBegin = 25,
  kNamespaceUsing = 27,
  kNamespaceUsingId = 28,
  kSt30 = 30,
  kProcDecl = 35,
  kConstant = 36,
  kDoubleConstant = 38,
  kThreadLocal = 39,
  kScText = 1,
  kStmEnum = 8,
  kAggregatesByName = 5,  // .dbg flag bit: aggregate begin symbols are candidates
};

bool is_aggregate_or_enum(uint8_t stm) {
  return stm == ST_STM_STRUCT || stm == ST_STM_CLASS || stm == ST_STM_UNION || stm == ST_STM_ENUM ||
         stm == ST_STM_LAMBDA_CLASS;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_bytes(const char* a, const char* b, size_t n, bool caseInsensitive) {
  if (!caseInsensitive) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// What one step enters; the rest it steps over.
struct StepRules {
  bool code;       // code blocks and procedures
  bool enums;      // enumeration scopes
  bool commons;    // Common blocks
  bool other;      // every other scope
  bool procDecls;  // Procedure-Declaration symbols are candidates
};

// The position after `p` by the rules, or null when the search ends there
// (a code block that is not entered, or a skip that does not move forward:
// an end index read from the file that points back would loop for ever).
STSym* step(STDbg* dbg, STSym* p, const StepRules& r) {
  bool enter = true;
  switch (p->st) {
    case kBlockBegin:
    case kNamespaceBegin:
      if (p->sc == kScText) {
        if (!r.code) return nullptr;
      } else {
        enter = p->stm == kStmEnum ? r.enums : r.other;
      }
      break;
    case kProcBegin:
      enter = r.code;
      break;
    case kCommonBegin:
      enter = r.commons;
      break;
    default:  // File-Begin and every symbol that opens no scope
      break;
  }
  if (enter) return p + 1;
  STSym* next = STDbg_SymSkipFromSym(dbg, p);
  return next != nullptr && next > p ? next : nullptr;
}

bool candidate(const STSymSearch* s, const STSym* sym, bool aggregates, bool procDecls) {
  switch (sym->st) {
    case kExtern:
    case kThreadLocal: {
      if (s->superseded != 0) return false;
      if (s->skipUnresolvedExterns == 0) return true;
      gadr a;
      gadr_from_u64(&a, sym->value);
      return !gadr_is_invalid(&a);
    }
    case kTypedef:
    case kStatic:
    case kProcBegin:
    case kMember:
    case kNamespaceBegin:
    case kDoubleConstant:
      return true;
    case kBlockBegin:
      return aggregates && is_aggregate_or_enum(sym->stm);
    case kProcDecl:
      return procDecls;
    case kConstant:
      return ST_FlagOn(STFLAG_FixIntTemplate);
    default:
      return false;
  }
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
  search->caseInsensitive = ST_IsCaseSensitiveLanguage(STDbg_Language(dbg)) != 0 ? 0 : 1;
  search->current = search->first = dbg->symCount > 0 ? dbg->syms : nullptr;
  // A superseded module's globals live on in its update: only the part
  // before them is searched.
  const bool global =
      dbg->iSymGlobal >= 0 && dbg->iSymGlobal <= dbg->symCount && search->superseded != 0;
  search->end =
      search->first != nullptr ? dbg->syms + (global ? dbg->iSymGlobal : dbg->symCount) : nullptr;
  return 0;
}

STSym* ST_NextSymFromNameEx(STSymSearch* search, const char* name, int32_t useMangled) {
  if (search == nullptr || search->current == nullptr || search->dbg == nullptr) return nullptr;
  STDbg* dbg = search->dbg;
  const bool flat = search->flat != 0;
  StepRules rules{flat, search->enterEnums != 0 || flat, search->enterCommons != 0 || flat, flat,
                  search->includeProcDecls != 0 || flat};

  // In C++ "counter" may also be asked as the last component of
  // "ns::counter"; such names live inside namespaces, so those are entered.
  char* suffix = nullptr;
  if (useMangled == 0 && search->cppScopePrefix != 0 && STDbg_Language(dbg) == ST_LANGUAGE_CPP &&
      name != nullptr && std::strstr(name, "::") == nullptr) {
    suffix = gen_strcat2("::", name);
    rules.other = true;
  }
  const int32_t nameLength = name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0;
  const int32_t suffixLength = suffix != nullptr ? static_cast<int32_t>(std::strlen(suffix)) : 0;
  const bool aggregates = ST_IsDbgFlagSet(dbg, kAggregatesByName) != 0;

  STSym* found = nullptr;
  for (STSym* p = search->current;;) {
    p = step(dbg, p, rules);
    if (p == nullptr || p >= search->end) break;
    if (!candidate(search, p, aggregates, rules.procDecls)) continue;
    if (ST_SymMatchesName(p, name, nameLength, suffix, suffixLength, useMangled,
                          search->caseInsensitive, search->flat) != 0) {
      found = p;
      break;
    }
  }
  search->current = found;
  gen_free_hook(suffix);
  return found;
}

STSym* ST_NextSymFromName(STSymSearch* search, const char* name) {
  return ST_NextSymFromNameEx(search, name, 0);
}

STSym* ST_NextSymFromMangledName(STSymSearch* search, const char* name) {
  return ST_NextSymFromNameEx(search, name, 1);
}

STSym* ST_SymFromNameInDbg(STDbg* dbg, const char* name) {
  STSymSearch search;
  if (ST_StartSymSearchFromDbg(&search, dbg) != 0) return nullptr;
  search.flat = 1;
  return ST_NextSymFromName(&search, name);
}

STSym* ST_NextTopLevelSymOfType(STSymSearch* search, int32_t st) {
  if (search == nullptr || search->current == nullptr || search->dbg == nullptr) return nullptr;
  STSym* p = search->current;
  for (;;) {
    STSym* next = p->st == kFileBegin ? p + 1 : STDbg_SymSkipFromSym(search->dbg, p);
    if (next == nullptr || next <= p || next >= search->end) break;
    p = next;
    if (p->st == st) {
      search->current = p;
      return p;
    }
  }
  search->current = nullptr;
  return nullptr;
}

STSym* ST_NextTopLevelNamespaceSym(STSymSearch* search) {
  return ST_NextTopLevelSymOfType(search, kNamespaceBegin);
}
STSym* ST_NextTopLevelNamespaceUsingIdSym(STSymSearch* search) {
  return ST_NextTopLevelSymOfType(search, kNamespaceUsingId);
}
STSym* ST_NextTopLevelNamespaceUsingSym(STSymSearch* search) {
  return ST_NextTopLevelSymOfType(search, kNamespaceUsing);
}
STSym* ST_NextTopLevelSt30Sym(STSymSearch* search) {
  return ST_NextTopLevelSymOfType(search, kSt30);
}
STSym* ST_NextTopLevelCommonSym(STSymSearch* search) {
  return ST_NextTopLevelSymOfType(search, kCommonBegin);
}

int32_t ST_SymNameMatch(const char* symName, const char* name, int32_t nameLength,
                        const char* suffix, int32_t suffixLength, int32_t caseInsensitive) {
  if (name == nullptr) return 1;
  if (symName == nullptr) symName = "";
  const size_t len = std::strlen(symName);
  const bool ci = caseInsensitive != 0;
  if (nameLength >= 0) {
    const size_t n = static_cast<size_t>(nameLength);
    // A procedure's name may carry its parameter list.
    if (len >= n && same_bytes(symName, name, n, ci) && (len == n || symName[n] == '(')) return 1;
  }
  if (suffix != nullptr && suffixLength >= 0) {
    const size_t m = static_cast<size_t>(suffixLength);
    if (len >= m && same_bytes(symName + len - m, suffix, m, ci)) return 1;
  }
  return 0;
}

int32_t ST_SymMatchesName(const STSym* sym, const char* name, int32_t nameLength,
                          const char* suffix, int32_t suffixLength, int32_t useMangled,
                          int32_t caseInsensitive, int32_t flat) {
  if (sym == nullptr) return 0;
  const char* symName =
      STDbg_StringFromISS(sym->dbg, useMangled != 0 ? sym->mangledName : sym->useName);
  if (ST_SymNameMatch(symName, name, nameLength, suffix, suffixLength, caseInsensitive) != 0)
    return 1;
  if (flat == 0 || useMangled != 0) return 0;
  // Instantiations carry " (instance N)"; a flat search finds them by the
  // bare name.
  char* bare = ST_SplitInstanceSuffix(symName, nullptr);
  if (bare == nullptr) return 0;
  const int32_t r = ST_SymNameMatch(bare, name, nameLength, suffix, suffixLength, caseInsensitive);
  gen_free_hook(bare);
  return r;
}
