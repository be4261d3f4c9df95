// Namespace searches: walks over the symbols between a Namespace-Begin and
// its end symbol, by name, over using-declarations and using-directives,
// directly or into nested scopes, and comparisons of namespace and using
// symbols. Positions only move forward inside the namespace's range, so a
// damaged index field ends a search instead of repeating it.
#include <cstring>

#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/query/st_query_walk.h"
#include "symtab/table/st_symtab.h"

namespace {

using stwalk::index_of;
using stwalk::skip_index;

// Members of aggregates are not names of the namespace; enumerators are.
bool is_data_member(const STSym* s) { return s->st == ST_ST_MEMBER && s->stm != ST_STM_ENUM_VAL; }

// The position `next` (an index), stepped once more over a Block-End when
// IgnoreStEndInSearch is on; null at or past the namespace's end.
STSym* position(const STNamespaceSearch* search, int32_t next) {
  STDbg* dbg = search->begin->dbg;
  const int32_t end = index_of(dbg, search->end);
  if (next < 0 || next >= end) return nullptr;
  if (ST_FlagOn(STFLAG_IgnoreStEndInSearch) && dbg->syms[next].st == ST_ST_END) {
    if (++next >= end) return nullptr;
  }
  return dbg->syms + next;
}

// The descending step: the begin symbol and every nested block or
// namespace is entered, anything else is stepped over whole.
STSym* descend(const STNamespaceSearch* search, const STSym* p) {
  STDbg* dbg = search->begin->dbg;
  const bool enter =
      p == search->begin || p->st == ST_ST_BLOCK_BEGIN || p->st == ST_ST_NAMESPACE_BEGIN;
  return position(search, enter ? index_of(dbg, p) + 1 : skip_index(dbg, p));
}

// The direct step: only the begin symbol is entered.
STSym* direct(const STNamespaceSearch* search, const STSym* p) {
  STDbg* dbg = search->begin->dbg;
  return position(search, p == search->begin ? index_of(dbg, p) + 1 : skip_index(dbg, p));
}

bool active(const STNamespaceSearch* search) {
  return search != nullptr && search->current != nullptr && search->begin != nullptr &&
         search->end != nullptr;
}

STSym* finish(STNamespaceSearch* search, STSym* result) {
  search->current = result;
  return result;
}

STSym* next_of_type(STNamespaceSearch* search, int32_t st) {
  for (STSym* s; (s = ST_NextNamespaceSymFromName(search, nullptr)) != nullptr;)
    if (s->st == st) return s;
  return nullptr;
}

// The shared checks of the two equivalence tests.
int32_t equivalent(const STSym* a, const STSym* b, int32_t st, const char* who) {
  if (a == nullptr || b == nullptr) return 0;
  if (a->st != st || b->st != st) {
    ST_Error("[%s]: bad sym type", who);
    return 0;
  }
  if (a->dbg != b->dbg) {
    ST_Error("[%s]: sym .dbo mismatch", who);
    return 0;
  }
  return a->iAux == b->iAux ? 1 : 0;
}

STSym* used_sym(const STSym* sym, const char* who) {
  if (sym == nullptr) return nullptr;
  if (sym->st != ST_ST_NAMESPACE_USING_ID) {
    ST_Error("[%s]: bad st", who);
    return nullptr;
  }
  return STDbg_SymFromISym(sym->dbg, sym->iAux);
}

}  // namespace

int32_t ST_StartNamespaceSearchFromSym(STNamespaceSearch* search, STSym* sym) {
  if (search == nullptr) return -1;
  search->current = search->begin = search->end = nullptr;
  if (sym == nullptr) return 1;
  if (sym->st != ST_ST_NAMESPACE_BEGIN ||
      (sym->stm != ST_STM_NAMESPACE && sym->stm != ST_STM_PACKAGE)) {
    ST_Error("[ST_StartNamespaceSearchFromSym]: bad sym");
    return -1;
  }
  // The end must follow the begin; an index field pointing back (a
  // namespace nested in itself) has no end.
  STSym* end = stwalk::end_of(sym->dbg, sym);
  if (end == nullptr) {
    ST_Error("[ST_StartNamespaceSearchFromSym]: Couldn't find end of namespace");
    return -1;
  }
  search->current = sym;
  search->begin = sym;
  search->end = end;
  return 0;
}

STSym* ST_NextNamespaceSymFromNames(STNamespaceSearch* search, const char* first,
                                    const char* second, int32_t* whichMatched) {
  if (whichMatched != nullptr) *whichMatched = 0;
  if (!active(search)) return nullptr;
  STSym* p = search->current;
  while ((p = descend(search, p)) != nullptr) {
    if (first == nullptr && second == nullptr) return finish(search, p);
    if (is_data_member(p)) continue;
    const char* use = ST_UseNameFromSym(p);
    for (int32_t k = 1; k <= 2; ++k) {
      const char* name = k == 1 ? first : second;
      if (name != nullptr && ST_StrCmp(use, name) == 0) {
        if (whichMatched != nullptr) *whichMatched = k;
        return finish(search, p);
      }
    }
  }
  return finish(search, nullptr);
}

STSym* ST_NextNamespaceSymFromName(STNamespaceSearch* search, const char* name) {
  return ST_NextNamespaceSymFromNames(search, name, nullptr, nullptr);
}

STSym* ST_NextNamespaceUsingIdSym(STNamespaceSearch* search) {
  return next_of_type(search, ST_ST_NAMESPACE_USING_ID);
}

STSym* ST_NextNamespaceUsingSym(STNamespaceSearch* search) {
  return next_of_type(search, ST_ST_NAMESPACE_USING);
}

STSym* ST_NextNamespaceMemberSymFromName(STNamespaceSearch* search, const char* name) {
  if (!active(search)) return nullptr;
  STSym* p = search->current;
  while ((p = direct(search, p)) != nullptr) {
    if (name == nullptr) return finish(search, p);
    if (!is_data_member(p) && ST_StrCmp(ST_UseNameFromSym(p), name) == 0) return finish(search, p);
  }
  return finish(search, nullptr);
}

int32_t ST_AreEquivalentNamespaceSyms(const STSym* a, const STSym* b) {
  return equivalent(a, b, ST_ST_NAMESPACE_BEGIN, "ST_AreEquivalentNamespaceSyms");
}

int32_t ST_AreEquivalentNamespaceUsingSyms(const STSym* a, const STSym* b) {
  return equivalent(a, b, ST_ST_NAMESPACE_USING, "ST_AreEquivalentNamespaceUsingSyms");
}

const char* ST_UseNameFromNamespaceUsingIdUsedSym(const STSym* sym) {
  return ST_UseNameFromSym(used_sym(sym, "ST_UseNameFromNamespaceUsingIdUsedSym"));
}

const char* ST_MangledNameFromNamespaceUsingIdUsedSym(const STSym* sym) {
  return ST_MangledNameFromSym(used_sym(sym, "ST_MangledNameFromNamespaceUsingIdUsedSym"));
}
