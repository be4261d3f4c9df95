// Bounded steps over a .dbg's symbol array for the scope and namespace
// walks: a position only ever moves forward and never past the symbol
// count, whatever the index fields of a damaged file say.
#pragma once
#include <cstdint>

#include "symtab/dbg/st_dbg.h"

namespace stwalk {

// The symbol's index in its .dbg, or -1 when it is not one of its symbols.
inline int32_t index_of(const STDbg* dbg, const STSym* sym) {
  if (dbg == nullptr || sym == nullptr || dbg->syms == nullptr) return -1;
  if (sym < dbg->syms || sym >= dbg->syms + dbg->symCount) return -1;
  return static_cast<int32_t>(sym - dbg->syms);
}

// The index past the symbol's block, when that lies after the symbol and
// at most at the symbol count; -1 otherwise.
inline int32_t skip_index(STDbg* dbg, const STSym* sym) {
  const int32_t i = index_of(dbg, sym);
  if (i < 0) return -1;
  const int32_t skip = STDbg_ISymSkipFromSym(dbg, sym);
  if (skip <= i || skip > dbg->symCount) return -1;
  return skip;
}

// The end symbol of a begin symbol, strictly after it; null otherwise.
inline STSym* end_of(STDbg* dbg, const STSym* begin) {
  const int32_t skip = skip_index(dbg, begin);
  if (skip < 0 || skip - 1 <= index_of(dbg, begin)) return nullptr;
  return dbg->syms + skip - 1;
}

}  // namespace stwalk
