// The code block or procedure that encloses a symbol, walking forward from
// the symbol past whole blocks to the end symbol of the block it sits in.
// Every step is taken from index fields of the file: a step that does not
// move forward, or leaves the symbol array, ends the walk with no answer.
#include <cstring>

#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"

namespace {

int64_t index_of(const STSym* sym) {
  const STDbg* dbg = sym->dbg;
  if (dbg == nullptr || dbg->syms == nullptr || sym < dbg->syms || sym >= dbg->syms + dbg->symCount)
    return -1;
  return sym - dbg->syms;
}

// Whether the Block-End `end` closes the block the walk is looking for.
bool closes_block(const STSym* end, bool lambda) {
  if (end->sc == ST_SC_TEXT || end->sc == ST_SC_OPTIMIZED_AWAY) return true;
  return lambda && end->sc == ST_SC_INFO &&
         (end->stm == ST_STM_CLASS || end->stm == ST_STM_LAMBDA_CLASS);
}

}  // namespace

STSym* ST_EnclosingBlockSymFromSym(const STSym* sym) {
  if (sym == nullptr || index_of(sym) < 0) return nullptr;
  STDbg* dbg = sym->dbg;
  const bool lambda = ST_IsLambdaFunctionSym(sym) != 0;
  if (sym->st == ST_ST_PROC_BEGIN && !lambda) return nullptr;

  int64_t at = index_of(sym);
  const STSym* cur = sym;
  for (;;) {
    int64_t next;
    if (cur->st == ST_ST_END && cur != sym) {
      next = at + 1;  // an end that is not the answer is stepped over
    } else {
      const STSym* skip = STDbg_SymSkipFromSym(dbg, cur);
      next = skip != nullptr ? skip - dbg->syms : -1;
    }
    if (next <= at || next >= dbg->symCount) return nullptr;
    at = next;
    cur = &dbg->syms[at];
    if (cur->st != ST_ST_END) continue;
    if (cur->stm == ST_STM_FILE) return nullptr;
    if (!closes_block(cur, lambda)) continue;
    // The begin lies before its end; anything else is a damaged link.
    const int32_t begin = STDbg_ISymBeginFromEndSym(dbg, cur);
    if (begin < 0 || begin >= at) return nullptr;
    return &dbg->syms[begin];
  }
}

STProc* ST_EnclosingProcFromSym(const STSym* sym) {
  if (sym == nullptr || index_of(sym) < 0) return nullptr;
  STDbg* dbg = sym->dbg;
  // Each step moves to another block; a damaged file cannot make more
  // steps than it has symbols.
  const STSym* cur = sym;
  for (int32_t steps = 0; steps < dbg->symCount; ++steps) {
    cur = ST_EnclosingBlockSymFromSym(cur);
    if (cur == nullptr) return nullptr;
    if (cur->st == ST_ST_PROC_BEGIN)
      return STDbg_ProcFromProcISym(dbg, static_cast<int32_t>(index_of(cur)));
  }
  return nullptr;
}
