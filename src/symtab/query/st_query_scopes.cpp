// Scope queries: the innermost code block at an address, the scope of a
// symbol, searches by name that walk outward from a scope, and scans over
// the local symbols of a procedure. The block structure comes from index
// fields in the file; every walk here only moves forward (or, walking
// outward, to a begin symbol before the current one) and stays inside the
// symbol array, so a damaged file ends a query instead of looping.
#include <cstring>

#include "base/memory/indgen.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/query/st_query_walk.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

using stwalk::end_of;
using stwalk::index_of;
using stwalk::skip_index;

// The storage class test matters: class, struct and enum definitions use the same Block-Begin type
// with another storage class and must not count as code.
bool is_code_block(const STSym* s) { return s->st == ST_ST_BLOCK_BEGIN && s->sc == ST_SC_TEXT; }
bool is_end(const STSym* s) { return s->st == ST_ST_END || s->st == ST_ST_NAMESPACE_END; }
bool is_class_scope(const STSym* s) {
  return s->stm == ST_STM_CLASS || s->stm == ST_STM_LAMBDA_CLASS;
}

// Reads the symbol's value field as an address, so it means something only for symbols whose value
// is one, such as code blocks, their ends and labels.
gadr adr_of(const STSym* s) {
  gadr a;
  gadr_from_u64(&a, s->value);
  return a;
}

void bad_linkage(const STProc* proc) {
  ST_Error("[ST_SymFromMostEnclosing]: bad sym linkage in \"%s\"", ST_MangledNameFromProc(proc));
}

// Whether the line stab at exactly this address is entered only from the
// line before it.
bool only_entry_from_previous_line(STProc* proc, const gadr* address) {
  // The delta starts at -1 so that only a lookup that reports a distance of exactly 0 can pass. A
  // stab covering the address from an earlier start does not count.
  int64_t delta = -1;
  int64_t length = 0;
  STLineStab* stab = ST_LineStabFromProcAndAdr(&delta, &length, proc, address, 0, 0, 0, 0);
  return stab != nullptr && delta == 0 &&
         STLineStab_Field(stab, STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE) == 1;
}

// Checks the procedure's own index against the symbol array before it is used. Null here covers a
// missing procedure, a missing file, an absent symbol array and an index out of range, and callers
// rely on it before they call proc_limit or read proc->dbg.
STSym* proc_begin_sym(const STProc* proc) {
  if (proc == nullptr || proc->dbg == nullptr) return nullptr;
  STDbg* dbg = proc->dbg;
  if (proc->iSym < 0 || proc->iSym >= dbg->symCount || dbg->syms == nullptr) return nullptr;
  return dbg->syms + proc->iSym;
}

// The index the procedure's range ends at (its Procedure-End included),
// clamped to the symbol array.
int32_t proc_limit(const STProc* proc) {
  const int32_t count = proc->dbg->symCount;
  return proc->iSymMax < count ? proc->iSymMax : count;
}

// The procedure's language decides when there is one, otherwise the language of the file that
// holds the scope. The result is 1 for case-insensitive, the inverse of the query it calls.
int32_t case_insensitive(const STProc* proc, const STSym* scope) {
  const int32_t lc = proc != nullptr ? ST_LanguageFromProc(proc) : STDbg_Language(scope->dbg);
  return ST_IsCaseSensitiveLanguage(lc) ? 0 : 1;
}

void clear_search(STScopeSearch* search) { std::memset(search, 0, sizeof *search); }

// Returns 0 when the search is ready and 1 on failure. The search is cleared first, so after a
// failure its begin is null and ST_NextScopeSymFromName returns null at once. Type blocks are off
// by default; a caller that wants them sets includeTypes after the start.
int32_t start_at(STScopeSearch* search, STSym* scope, STProc* proc) {
  clear_search(search);
  if (scope == nullptr) return 1;
  STSym* end = end_of(scope->dbg, scope);
  if (end == nullptr) return 1;
  search->current = scope;
  search->begin = scope;
  search->end = end;
  search->proc = proc;
  search->caseInsensitive = static_cast<uint8_t>(case_insensitive(proc, scope));
  search->includeTypes = 0;
  return 0;
}

// A type definition whose name may carry the scope of a procedure.
bool is_type_definition(const STSym* s) {
  if (s->st == ST_ST_TYPEDEF) return true;
  // A Block-Begin with text storage is code, so only the info storage class can introduce a type
  // here.
  if (s->st != ST_ST_BLOCK_BEGIN || s->sc != ST_SC_INFO) return false;
  switch (s->stm) {
    case ST_STM_STRUCT:
    case ST_STM_UNION:
    case ST_STM_ENUM:
    case ST_STM_CLASS:
    case ST_STM_LAMBDA_CLASS:
      // Type blocks count only in C++ files that have flag 5 set; typedefs were already accepted
      // above without either condition.
      return STDbg_Language(s->dbg) == ST_LANGUAGE_CPP && ST_IsDbgFlagSet(s->dbg, 5) != 0;
    default:
      return false;
  }
}

// A C++ type local to the search's procedure, found by its qualified name.
bool matches_local_type(const STScopeSearch* search, STSym* s, const char* name) {
  if (search->proc == nullptr || STDbg_Language(s->dbg) != ST_LANGUAGE_CPP) return false;
  if (!ST_SymNameMatches(s, name, 1) || !is_type_definition(s)) return false;
  const STUserType* type = ST_UserTypeFromSym(s);
  // Only user types with flag 3 set go on to the comparison of names.
  if (type == nullptr || !STUserType_Flag(type, 3)) return false;
  const char* procName = ST_UseNameFromProc(search->proc);
  const size_t n = std::strlen(procName);
  const char* use = ST_UseNameFromSym(s);
  // The procedure name must be followed by "::", not merely be a prefix. For procedure "f" the
  // name "f::T" matches, while "fo::T" fails because use[1] is 'o'. An empty procedure name is
  // refused, as it would be a prefix of everything. Reading use[n] is in bounds because strncmp
  // has already matched n characters.
  return n > 0 && std::strncmp(use, procName, n) == 0 && use[n] == ':' && use[n + 1] == ':';
}

// The position after `pos` within the current scope: the begin symbol and
// enumerations are entered, everything else is stepped over whole.
STSym* scope_step(const STScopeSearch* search, STSym* pos) {
  STDbg* dbg = pos->dbg;
  // The begin symbol has to be entered by one, since skipping it would jump over the whole scope
  // being searched. Enumerations are entered so that their members are seen as if declared in the
  // surrounding scope.
  const bool enter =
      pos == search->begin || ((pos->st == ST_ST_BLOCK_BEGIN || pos->st == ST_ST_NAMESPACE_BEGIN) &&
                               pos->sc != ST_SC_TEXT && pos->stm == ST_STM_ENUM);
  const int32_t next = enter ? index_of(dbg, pos) + 1 : skip_index(dbg, pos);
  if (next < 0 || next >= dbg->symCount) return nullptr;
  return dbg->syms + next;
}

// The nearest Procedure-Begin at or before the symbol.
STSym* preceding_proc_begin(STSym* sym) {
  STDbg* dbg = sym != nullptr ? sym->dbg : nullptr;
  // The symbol itself is tested first, so a Procedure-Begin is its own answer. Nothing here checks
  // that the procedure found still encloses the symbol.
  for (int32_t j = index_of(dbg, sym); j >= 0; --j)
    if (dbg->syms[j].st == ST_ST_PROC_BEGIN) return dbg->syms + j;
  return nullptr;
}

void clear_scan(STProcScan* scan) { std::memset(scan, 0, sizeof *scan); }

// Shared start for the scans below, returning 0 when ready. Current is set to the Procedure-Begin,
// which ST_NextProcScanSym steps past before its first answer, and last is one past the final
// index to visit. On failure the cleared scan has no current symbol, so the next call yields null.
int32_t start_scan(STProcScan* scan, STProc* proc, int32_t enterNested, int32_t includeParams,
                   int32_t includeLabels, int32_t includeUplevel) {
  clear_scan(scan);
  STSym* begin = proc_begin_sym(proc);
  if (begin == nullptr) return 1;
  scan->current = begin;
  scan->last = proc->dbg->syms + proc_limit(proc);
  scan->proc = proc;
  scan->includeParams = includeParams != 0;
  scan->includeUplevelDisplays = includeUplevel != 0;
  scan->enterNestedBlocks = enterNested != 0;
  scan->includeLabels = includeLabels != 0;
  scan->caseInsensitive = static_cast<uint8_t>(case_insensitive(proc, begin));
  return 0;
}

}  // namespace

// --- innermost block at an address ---

STSym* ST_SymFromMostEnclosing(STProc* proc, const gadr* address, STSym* preferred) {
  // The walk descends from the procedure into nested code blocks, narrowing limit to the end of
  // each block that contains the address. The deepest block reached is the result; with no match
  // it stays the Procedure-Begin. Blocks at one level must be in ascending address order for the
  // early stop below to hold. The address is not checked against the procedure's own range.
  if (proc == nullptr || address == nullptr) return nullptr;
  STSym* result = proc_begin_sym(proc);
  if (result == nullptr) {
    bad_linkage(proc);
    return nullptr;
  }
  STDbg* dbg = proc->dbg;
  const int32_t procSkip = skip_index(dbg, result);
  if (procSkip < 0) {
    bad_linkage(proc);
    return nullptr;
  }
  // The skip index is one past the Procedure-End, so the end symbol itself is one less. With a
  // skip of 20, the end is 19 and the walk visits indexes below 19.
  const int32_t procEnd = procSkip - 1;
  int32_t limit = procEnd;
  int32_t i = proc->iSym + 1;
  while (i < limit) {
    STSym* s = dbg->syms + i;
    if (!is_code_block(s)) {
      // The end of a block that was entered sits at limit and is not visited, and skipped blocks
      // take their ends with them, so there is nothing further to search at this level.
      if (s->st == ST_ST_END) break;
      const int32_t next = skip_index(dbg, s);
      // A skip may land on limit, which ends the loop, but going past it would mean the symbol
      // reaches out of the block that holds it.
      if (next < 0 || next > limit) {
        bad_linkage(proc);
        return nullptr;
      }
      i = next;
      continue;
    }
    const int32_t skip = skip_index(dbg, s);
    const int32_t e = skip - 1;
    // The end must come after its begin and within the enclosing block; without this, limit could
    // grow or i could fail to advance.
    if (skip < 0 || e <= i || e > limit) {
      bad_linkage(proc);
      return nullptr;
    }
    const gadr begin = adr_of(s);
    const gadr end = adr_of(dbg->syms + e);
    // Later siblings begin at the same or a higher address, so none of them can contain this one.
    if (gadr_compare(address, &begin) < 0) break;
    const int32_t vsEnd = gadr_compare(address, &end);
    if (vsEnd < 0) {
      // The address is strictly inside, so siblings after this block are no longer of interest.
      // Lowering limit to its end restricts the rest of the walk to its children.
      result = s;
      limit = e;
      i = i + 1;
      continue;
    }
    if (vsEnd == 0) {
      // At its end address the block is only a provisional answer, as a sibling that starts there
      // may take over. With blocks 0x10 to 0x20 and 0x20 to 0x30, address 0x20 first selects the
      // former, then the latter. If no later sibling matches, the first stays the result.
      result = s;
      // An address at the end of a block that closes the procedure is the
      // procedure's last instruction, so it still belongs to that block.
      if (e + 1 == procEnd) break;
      // The caller's preferred block keeps its end address when that line is entered only from the
      // previous line, so a following sibling is not tried.
      if (s == preferred && only_entry_from_previous_line(proc, address)) break;
    }
    i = e + 1;
  }
  return result;
}

STSym* ST_SymFromMostEnclosingAdr(STSymbolTable* table, const gadr* address, STSym* preferred,
                                  STProc** procOut) {
  STProc* proc =
      (table != nullptr && address != nullptr) ? ST_ProcFromAdr(table, nullptr, address) : nullptr;
  // The output is written before the search and also when no procedure was found, so the caller
  // can read it whatever is returned.
  if (procOut != nullptr) *procOut = proc;
  return ST_SymFromMostEnclosing(proc, address, preferred);
}

// --- enclosing scopes ---

STSym* ST_EnclosingScopeSymFromSym(STSym* sym) {
  if (sym == nullptr) return nullptr;
  STDbg* dbg = sym->dbg;
  const int32_t self = index_of(dbg, sym);
  if (self < 0) return nullptr;
  // Starting with a skip passes over the symbol's own contents when it is itself a begin, so its
  // own end is not mistaken for that of an enclosing scope.
  int32_t i = skip_index(dbg, sym);
  while (i >= 0 && i < dbg->symCount) {
    STSym* s = dbg->syms + i;
    if (!is_end(s)) {
      i = skip_index(dbg, s);
      continue;
    }
    if (s->stm == ST_STM_FILE) return nullptr;
    // Unlike ST_EnclosingBlockSymFromSym, this also accepts structures, enumerations and
    // namespaces, and accepts classes whether or not the symbol is a lambda function.
    bool encloses = s->sc == ST_SC_TEXT || s->sc == ST_SC_OPTIMIZED_AWAY;
    if (!encloses && s->sc == ST_SC_INFO) {
      encloses = s->stm == ST_STM_CLASS || s->stm == ST_STM_STRUCT || s->stm == ST_STM_ENUM ||
                 s->stm == ST_STM_LAMBDA_CLASS || s->stm == ST_STM_NAMESPACE;
    }
    if (encloses) {
      // The begin of an enclosing scope lies before the symbol.
      const int32_t begin = s->iAux;
      return begin >= 0 && begin < self ? dbg->syms + begin : nullptr;
    }
    // An end that closes no accepted scope is stepped over by one, and the walk goes on in the
    // surrounding level.
    i = i + 1;
  }
  return nullptr;
}

// Answers by position only: a symbol after a procedure's end still gets that procedure.
// ST_StartScopeSearchFromSym adds the containment check where it matters.
STProc* ST_ProcFromPrecedingSym(STSym* sym) {
  STSym* begin = preceding_proc_begin(sym);
  if (begin == nullptr) return nullptr;
  return STDbg_ProcFromProcISym(begin->dbg, index_of(begin->dbg, begin));
}

STSym* ST_ScopeSymFromSym(STSym* sym, int32_t preferFollowing) {
  if (sym == nullptr) return nullptr;
  STDbg* dbg = sym->dbg;
  const int32_t self = index_of(dbg, sym);
  if (self < 0) return nullptr;
  const gadr address = adr_of(sym);
  // With flag 9 set the scope is found by address through the preceding procedure; otherwise it is
  // found by the symbol's position in the array.
  if (ST_IsDbgFlagSet(dbg, 9)) {
    STProc* proc = ST_ProcFromPrecedingSym(sym);
    STSym* block = ST_SymFromMostEnclosing(proc, &address, nullptr);
    if (block == nullptr || block->st == ST_ST_PROC_BEGIN) return block;
    const gadr start = adr_of(block);
    const int32_t order = gadr_compare(&start, &address);
    if (order != 0) return block;
    // The block starts exactly at the symbol's address. If it comes after the symbol in the array,
    // the symbol belongs outside it, so the enclosing block is returned unless the caller prefers
    // the following one.
    if (block < sym || preferFollowing) return block;
    return ST_EnclosingBlockSymFromSym(block);
  }
  // A symbol placed just before a code block that starts at the same address is assigned to that
  // block when the caller asks for it.
  if (preferFollowing && self + 1 < dbg->symCount) {
    STSym* next = sym + 1;
    const gadr start = adr_of(next);
    if (is_code_block(next) && gadr_compare(&start, &address) == 0) return next;
  }
  // Going backwards, an end opens a finished block and its begin closes it again, so depth counts
  // the finished blocks still being crossed. With a procedure at 5, a block at 6, its end at 7 and
  // the symbol at 8, the end raises depth to 1, the block lowers it to 0, and the procedure at 5
  // is returned.
  int32_t depth = 0;
  for (int32_t j = self; j > 0; --j) {
    STSym* s = dbg->syms + j;
    if (s->st == ST_ST_END) {
      depth++;
    } else if (s->st == ST_ST_BLOCK_BEGIN || s->st == ST_ST_PROC_BEGIN) {
      if (depth == 0 && s->sc == ST_SC_TEXT) return s;
      depth--;
    }
  }
  return nullptr;
}

STSym* ST_FirstBlockSymFromProc(STProc* proc) {
  STSym* begin = proc_begin_sym(proc);
  if (begin == nullptr) return nullptr;
  const int32_t limit = proc_limit(proc);
  // A plain index walk is enough, because a block's begin precedes its contents and the first one
  // met is therefore outermost.
  for (int32_t i = proc->iSym + 1; i < limit; ++i)
    if (is_code_block(proc->dbg->syms + i)) return proc->dbg->syms + i;
  return nullptr;
}

// --- scope searches ---

int32_t ST_StartScopeSearchFromAdr(STScopeSearch* search, STSymbolTable* table,
                                   const gadr* address) {
  if (search == nullptr) return 1;
  STProc* proc = nullptr;
  STSym* block = ST_SymFromMostEnclosingAdr(table, address, nullptr, &proc);
  return start_at(search, block, proc);
}

int32_t ST_StartScopeSearchFromProcAndAdr(STScopeSearch* search, STSymbolTable*, STProc* proc,
                                          const gadr* address) {
  // The procedure is kept even though the scope comes from the address, since matches_local_type
  // needs its name and case_insensitive its language.
  if (search == nullptr) return 1;
  return start_at(search, ST_SymFromMostEnclosing(proc, address, nullptr), proc);
}

int32_t ST_StartScopeSearchFromSym(STScopeSearch* search, STSymbolTable*, STSym* sym,
                                   int32_t preferFollowing) {
  if (search == nullptr) return 1;
  if (sym == nullptr) {
    clear_search(search);
    return 1;
  }
  // A code block or procedure is searched itself; any other symbol is first replaced by the scope
  // that holds it.
  const bool isScope = is_code_block(sym) || sym->st == ST_ST_PROC_BEGIN;
  STSym* scope = isScope ? sym : ST_ScopeSymFromSym(sym, preferFollowing);
  STSym* procSym = preceding_proc_begin(scope);
  STProc* proc = nullptr;
  // The procedure counts only when the scope lies inside it.
  if (procSym != nullptr) {
    STSym* end = end_of(procSym->dbg, procSym);
    if (end != nullptr && scope < end)
      proc = STDbg_ProcFromProcISym(procSym->dbg, index_of(procSym->dbg, procSym));
  }
  return start_at(search, scope, proc);
}

// Resumes after search->current and moves outward when a scope has no more matches, so repeated
// calls list inner declarations before outer ones. A null result also clears current, which makes
// later calls return null until the search is started again.
STSym* ST_NextScopeSymFromName(STScopeSearch* search, const char* name) {
  if (search == nullptr || search->begin == nullptr || search->current == nullptr) return nullptr;
  STSym* pos = search->current;
  STSym* firstBlock = nullptr;
  // Both the global flag and the search's own setting are needed before type blocks can be
  // returned.
  const bool typesToo = ST_FlagOn(STFLAG_FixTypeSearchInLocalScope) && search->includeTypes;
  for (;;) {
    pos = scope_step(search, pos);
    if (pos == nullptr || pos >= search->end) {
      // A type block is given only after the rest of its scope held no other match, so a variable
      // named like a structure wins over it. Current is set to that block, so the next call
      // continues after it.
      if (firstBlock != nullptr) {
        search->current = firstBlock;
        return firstBlock;
      }
      // Nothing in this scope: search the enclosing block, which must
      // begin before this one.
      STSym* outer = ST_EnclosingBlockSymFromSym(search->begin);
      STSym* end = outer != nullptr ? end_of(outer->dbg, outer) : nullptr;
      // Requiring the outer block to begin earlier makes every move outward lower search->begin,
      // so the search must end. With the C++11 flag on, the search also stops at a class instead
      // of listing its members.
      if (outer == nullptr || outer >= search->begin || end == nullptr ||
          (is_class_scope(outer) && ST_FlagOn(STFLAG_FixCpp11))) {
        search->current = nullptr;
        return nullptr;
      }
      search->begin = outer;
      search->end = end;
      // Because pos now equals search->begin, scope_step enters the outer block. The whole of it
      // is scanned, including what follows the inner block, and the inner code block is stepped
      // over.
      pos = outer;
      continue;
    }
    if (pos->st == ST_ST_END) continue;
    if (pos->st == ST_ST_BLOCK_BEGIN && !typesToo) continue;
    if (!ST_SymNameMatches(pos, name, 0) && !matches_local_type(search, pos, name)) continue;
    if (pos->st != ST_ST_BLOCK_BEGIN) {
      search->current = pos;
      return pos;
    }
    // Only the first matching type block is remembered, and the scan goes on in case a symbol that
    // is not a block matches too.
    if (firstBlock == nullptr) firstBlock = pos;
  }
}

namespace {
// Symbols of other kinds are consumed, not kept for later: once a search for one kind has passed
// them, another of these functions on the same search will not return them. A negative st accepts
// every kind.
STSym* next_scope_of_type(STScopeSearch* search, const char* name, int32_t st) {
  for (STSym* s; (s = ST_NextScopeSymFromName(search, name)) != nullptr;)
    if (st < 0 || s->st == st) return s;
  return nullptr;
}
}  // namespace

STSym* ST_NextScopeSym(STScopeSearch* search) { return next_scope_of_type(search, nullptr, -1); }
STSym* ST_NextScopeUsingIdSym(STScopeSearch* search) {
  return next_scope_of_type(search, nullptr, ST_ST_NAMESPACE_USING_ID);
}
STSym* ST_NextScopeUsingSym(STScopeSearch* search) {
  return next_scope_of_type(search, nullptr, ST_ST_NAMESPACE_USING);
}
STSym* ST_NextScopeType30Sym(STScopeSearch* search) {
  return next_scope_of_type(search, nullptr, 30);
}
STSym* ST_NextScopeNamespaceSym(STScopeSearch* search) {
  return next_scope_of_type(search, nullptr, ST_ST_NAMESPACE_BEGIN);
}
STSym* ST_NextScopeCommonSymFromName(STScopeSearch* search, const char* name) {
  return next_scope_of_type(search, name, ST_ST_COMMON_BEGIN);
}

STSym* ST_OuterSymFromSymAndName(STProc* proc, STSym* sym, const char* name) {
  if (sym == nullptr) return nullptr;
  const bool isBegin = sym->st == ST_ST_BLOCK_BEGIN || sym->st == ST_ST_FILE_BEGIN ||
                       sym->st == ST_ST_COMMON_BEGIN || sym->st == ST_ST_VARIANT_BEGIN ||
                       sym->st == ST_ST_NAMESPACE_BEGIN;
  // For a symbol that is not a begin, the block it sits in is the starting point, and the loop
  // moves outward before it searches. Names in that same block are therefore not considered, which
  // is what keeps the symbol from finding itself.
  STSym* block = isBegin ? sym : ST_EnclosingBlockSymFromSym(sym);
  while (block != nullptr) {
    STSym* outer = ST_EnclosingBlockSymFromSym(block);
    if (outer == nullptr || outer >= block) return nullptr;
    if (is_class_scope(outer) && ST_FlagOn(STFLAG_FixCpp11)) return nullptr;
    block = outer;
    STScopeSearch search;
    // Each outer block gets a fresh search, with type blocks off.
    if (start_at(&search, block, proc) != 0) return nullptr;
    STSym* found = ST_NextScopeSymFromName(&search, name);
    if (found != nullptr) return found;
  }
  return nullptr;
}

STSym* ST_VisibleSymFromLocalAndLine(STProc* proc, STSym* sym, int32_t line) {
  // Only a local with a usable line can be replaced; anything else is returned as given.
  if (sym == nullptr || sym->st != ST_ST_LOCAL || line <= 0) return sym;
  STCrossReferenceLocation definition;
  const bool defined = ST_DefinitionFromSym(&definition, sym) == 0;
  if (defined && line >= definition.iLine) return sym;
  if (definition.iLine <= 0) {
    // No line to compare: the local hides the outer name wherever it is
    // live, which its life-time ranges say at the line's address.
    gadr address;
    ST_AdrFromProcAndILine(&address, nullptr, nullptr, nullptr, proc, line, 1, 0, 0);
    if (gadr_is_valid(&address)) {
      STVar var;
      ST_InitVar(&var, sym->dbg != nullptr ? sym->dbg->symbolTable : nullptr);
      const bool built = ST_VarFromSym(&var, nullptr, sym, 0, 0) == 0;
      const bool set = built && ST_SetLifeTimeFlagsFromProcAndAdr(&var, proc, &address) == 0;
      // The local is given up only when the life-time check succeeded and says it is not live. A
      // failure to build the variable or to set its flags keeps the local.
      if (!(set && (var.varFlags & ST_VARF_NOT_LIVE) != 0)) return sym;
    }
  }
  // Also reached when the line has no valid address. The result is null if no outer scope declares
  // the name.
  return ST_OuterSymFromSymAndName(proc, sym, ST_UseNameFromSym(sym));
}

int32_t ST_IsSymInScopeAtAdr(STProc* proc, STSym* sym, const gadr* address,
                             int32_t preferFollowing) {
  if (proc == nullptr || proc->dbg == nullptr || sym == nullptr || address == nullptr) return 0;
  STSym* scope = ST_ScopeSymFromSym(sym, preferFollowing);
  if (scope == nullptr) return 0;
  // Passing the symbol's scope as the preferred block lets it keep its own end address where
  // ST_SymFromMostEnclosing allows that.
  STSym* inner = ST_SymFromMostEnclosingAdr(proc->dbg->symbolTable, address, scope, nullptr);
  // The range test below compares symbol pointers, which has meaning only within one file's symbol
  // array.
  if (inner == nullptr || inner->dbg != scope->dbg) return 0;
  STSym* end = end_of(scope->dbg, scope);
  // The innermost block may be the scope itself or anything nested in it, so it has to lie between
  // the scope's begin and end.
  return end != nullptr && inner >= scope && inner <= end ? 1 : 0;
}

// --- procedure scans ---

int32_t ST_StartProcScan(STProcScan* scan, STProc* proc, int32_t enterNested, int32_t includeParams,
                         int32_t includeLabels) {
  if (scan == nullptr) return 1;
  return start_scan(scan, proc, enterNested, includeParams, includeLabels, 0);
}

STSym* ST_NextProcScanSym(STProcScan* scan) {
  if (scan == nullptr || scan->current == nullptr || scan->proc == nullptr) return nullptr;
  STDbg* dbg = scan->proc->dbg;
  const int32_t last = static_cast<int32_t>(scan->last - dbg->syms);
  int32_t i = index_of(dbg, scan->current) + 1;
  // A failed skip gives a negative index, which the lower bound turns into the end of the scan.
  while (i > 0 && i < last) {
    STSym* s = dbg->syms + i;
    if (s->st == ST_ST_END) {
      if (s->stm == ST_STM_PROCEDURE) break;
      i++;
      continue;
    }
    // Nested procedures are stepped over whole, so their parameters and locals are not reported as
    // belonging to this one.
    if (s->st == ST_ST_PROC_BEGIN) {
      i = skip_index(dbg, s);
      continue;
    }
    if (s->st == ST_ST_BLOCK_BEGIN || s->st == ST_ST_NAMESPACE_BEGIN) {
      // A code block is entered, ends the scan or is skipped whole, depending on the flags.
      // Without nesting, the scan normally stops at the first code block; a scan for uplevel
      // displays skips it and continues, so displays placed after it are still found.
      if (s->sc == ST_SC_TEXT && scan->enterNestedBlocks) {
        i++;
      } else if (s->sc == ST_SC_TEXT && !scan->includeUplevelDisplays) {
        break;
      } else {
        i = skip_index(dbg, s);
      }
      continue;
    }
    // A common's begin is passed by one step and not skipped, so the symbols inside it are still
    // visited.
    const bool passed = s->st == ST_ST_COMMON_BEGIN ||
                        (s->st == ST_ST_PARAM && !scan->includeParams) ||
                        (s->st == ST_ST_UPLEVEL_DISPLAY && !scan->includeUplevelDisplays) ||
                        (s->st == ST_ST_LABEL && !scan->includeLabels) ||
                        s->st == ST_ST_NAMESPACE_USING_ID || s->st == ST_ST_NAMESPACE_USING;
    if (passed) {
      i++;
      continue;
    }
    scan->current = s;
    return s;
  }
  scan->current = nullptr;
  return nullptr;
}

STSym* ST_ThisSymFromProc(STProc* proc) {
  if (proc == nullptr || ST_LanguageFromProc(proc) != ST_LANGUAGE_CPP) return nullptr;
  STProcScan scan;
  // Parameters must be included, or the scan would pass over the one wanted here; nested blocks
  // and labels are left out.
  if (ST_StartProcScan(&scan, proc, 0, 1, 0) != 0) return nullptr;
  const bool lambda = ST_IsLambdaFunctionProc(proc) != 0;
  for (STSym* s; (s = ST_NextProcScanSym(&scan)) != nullptr;) {
    if (s->st != ST_ST_PARAM) continue;
    const char* name = ST_UseNameFromSym(s);
    if (std::strcmp(name, "this") == 0 || (lambda && std::strcmp(name, "__qxr_lambda_this") == 0))
      return s;
  }
  return nullptr;
}

STSym* ST_UplevelDisplaySymFromProc(STProc* proc) {
  if (proc == nullptr) return nullptr;
  switch (ST_LanguageFromProc(proc)) {
    case ST_LC_C:
    case ST_LC_FORTRAN:
    case ST_LC_CPP:
    case ST_LC_ASSEMBLY:
      return nullptr;
    default:
      break;
  }
  STProcScan scan;
  // Calls start_scan directly because ST_StartProcScan has no way to ask for uplevel displays.
  if (start_scan(&scan, proc, 0, 1, 0, 1) != 0) return nullptr;
  for (STSym* s; (s = ST_NextProcScanSym(&scan)) != nullptr;)
    if (s->st == ST_ST_UPLEVEL_DISPLAY) return s;
  return nullptr;
}

int32_t ST_HasUplevelDisplayFromProc(STProc* proc) {
  return ST_UplevelDisplaySymFromProc(proc) != nullptr ? 1 : 0;
}

// Counts over the raw index range of the procedure instead of using a scan; a procedure without a
// usable begin symbol has 0.
int32_t ST_NumParamsFromProc(STProc* proc) {
  if (proc_begin_sym(proc) == nullptr) return 0;
  int32_t n = 0;
  const int32_t limit = proc_limit(proc);
  for (int32_t i = proc->iSym + 1; i < limit; ++i)
    if (proc->dbg->syms[i].st == ST_ST_PARAM) n++;
  return n;
}

STSym* ST_LabelSymFromProcAndAdr(STProc* proc, const gadr* address) {
  if (proc == nullptr || address == nullptr || gadr_is_invalid(address)) return nullptr;
  STProcScan scan;
  // Nested blocks are entered because a label may sit in any of them, and labels are passed over
  // unless asked for.
  if (ST_StartProcScan(&scan, proc, 1, 0, 1) != 0) return nullptr;
  for (STSym* s; (s = ST_NextProcScanSym(&scan)) != nullptr;) {
    if (s->st != ST_ST_LABEL) continue;
    const gadr value = adr_of(s);
    // A label with an invalid address is ignored, and of several labels at one address the first
    // in symbol order is returned.
    if (gadr_is_valid(&value) && gadr_compare(&value, address) == 0) return s;
  }
  return nullptr;
}

STSym* ST_LabelSymFromProcAndName(STProc* proc, const char* name) {
  if (proc == nullptr || name == nullptr) return nullptr;
  STProcScan scan;
  if (ST_StartProcScan(&scan, proc, 1, 0, 1) != 0) return nullptr;
  for (STSym* s; (s = ST_NextProcScanSym(&scan)) != nullptr;) {
    if (s->st != ST_ST_LABEL) continue;
    const char* use = ST_UseNameFromSym(s);
    // The scan took its case rule from the procedure's language when it started, so the name is
    // compared as that language would.
    const int32_t cmp = scan.caseInsensitive ? ST_StrCaseCmp(use, name) : ST_StrCmp(use, name);
    if (cmp == 0) return s;
  }
  return nullptr;
}
