// Symbol handles: the scope a query starts from, and the language facts
// that fill one.
#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Fills a symbol handle with the scope a query starts from and the language facts that decide how
// names compare. The initialisers for a module, label, procedure or address first reset the whole
// handle through ST_SymHandleInit, then set the pointers and indexes they can derive, so what
// stays unknown keeps its null or -1. The language is stored here with two case bytes:
// languageIgnoresCase follows the language, while ST_SymHandleSetIgnoreCase can override
// ignoreCase alone. An address takes the longest route: to a label, to that label's procedure,
// then to the handle.
void set_language(STSymHandle* handle, int32_t lc) {
  handle->language = static_cast<uint8_t>(lc);
  const uint8_t ignores = ST_IsCaseSensitiveLanguage(lc) != 0 ? 0 : 1;
  handle->languageIgnoresCase = ignores;
  handle->ignoreCase = ignores;
}

}  // namespace

// --- languages ---

int32_t STDbg_Language(const STDbg* dbg) {
  if (dbg == nullptr) return 0;
  // The first source file's language wins; the module's own field is only the fallback for a
  // module without files.
  if (dbg->files != nullptr && dbg->fileCount > 0) return dbg->files[0].language;
  return dbg->language;
}

int32_t ST_LanguageFromProc(const STProc* proc) {
  if (proc == nullptr) return 0;
  const STFile* file = ST_FileFromProc(proc);
  // This fallback reads the module's field directly, so the first-file rule of STDbg_Language does
  // not apply here.
  int32_t lc = file != nullptr ? file->language : (proc->dbg != nullptr ? proc->dbg->language : 0);
  // A C compiler's module may still be marked C++; a procedure whose use
  // and mangled names are the same string was not mangled.
  if (lc == ST_LC_CPP && proc->useName == proc->mangledName && proc->dbg != nullptr &&
      proc->dbg->dloFile != nullptr && STDloFile_Flag(proc->dbg->dloFile, 0))
    lc = ST_LC_C;
  return lc;
}

int32_t ST_IsCaseSensitiveLanguage(int32_t lc) {
  return lc == ST_LC_FORTRAN || lc == ST_LC_ADA ? 0 : 1;
}

// --- procedures by address ---

STProc* ST_ProcFromAdr(STSymbolTable* table, const STSymHandle* handle, const gadr* address) {
  if (table == nullptr || address == nullptr) return nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  STLinkLabel* label = nullptr;
  while (label == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    // The first dnm that yields a label ends the walk, so iteration order decides if several could
    // match.
    label = STDnm_LinkLabelFromAdr(dnm, address, 1);
  }
  ST_EndDnmIteration(&it);
  return label != nullptr ? ST_ProcFromLinkLabel(label) : nullptr;
}

// --- handles ---

int32_t ST_SymHandleInit(STSymHandle* handle, STSymbolTable* table) {
  if (handle == nullptr) return -1;
  *handle = STSymHandle{};
  handle->symTab = table;
  // Zero is a real position (iProc is 0 for a module's first procedure), so "none" has to be -1,
  // which the cleared handle does not give.
  handle->iDnm = -1;
  handle->iDlo = -1;
  handle->iProc = -1;
  handle->narrowLanguage = ST_FlagOn(STFLAG_narrowLanguageSearches) ? 1 : 0;
  return 0;
}

STSymHandle* ST_SymHandleNew() {
  auto* handle = static_cast<STSymHandle*>(gen_alloc_hook(1, sizeof(STSymHandle)));
  if (handle != nullptr) ST_SymHandleInit(handle, nullptr);
  return handle;
}

STSymHandle* ST_SymHandleNewFor(STSymbolTable* table) {
  STSymHandle* handle = ST_SymHandleNew();
  ST_SymHandleInit(handle, table);
  return handle;
}

int32_t ST_SymHandleFree(STSymHandle* handle) {
  gen_free_hook(handle);
  return 0;
}

int32_t ST_SymHandleInitFor(STSymHandle* handle, STSymbolTable* table) {
  ST_SymHandleInit(handle, table);
  return 1;
}

int32_t ST_SymHandleCopy(STSymHandle* dest, const STSymHandle* source) {
  if (dest == nullptr) return -1;
  // A null source still resets dest, and the 1 tells that apart from a real copy (0) and a missing
  // dest (-1).
  if (source == nullptr) {
    ST_SymHandleInit(dest, nullptr);
    return 1;
  }
  *dest = *source;
  return 0;
}

int32_t ST_SymHandleInitForDnm(STSymHandle* handle, STSymbolTable* table, STDnm* dnm) {
  if (ST_SymHandleInit(handle, table) != 0) return -1;
  if (dnm != nullptr) {
    handle->dnm = dnm;
    handle->iDnm = dnm->iDnm;
  }
  return 0;
}

int32_t ST_SymHandleInitForDbg(STSymHandle* handle, STSymbolTable* table, STDbg* dbg) {
  if (ST_SymHandleInit(handle, table) != 0) return -1;
  // A module without a dnm is skipped whole, and the call still returns 0 with a handle scoped to
  // the table only.
  if (dbg != nullptr && dbg->dnm != nullptr) {
    handle->dbg = dbg;
    handle->dnm = dbg->dnm;
    handle->iDlo = dbg->iDlo;
    handle->iDnm = dbg->dnm->iDnm;
    set_language(handle, STDbg_Language(dbg));
  }
  return 0;
}

int32_t ST_SymHandleInitForLinkLabel(STSymHandle* handle, STSymbolTable* table,
                                     STLinkLabel* label) {
  if (ST_SymHandleInit(handle, table) != 0) return -1;
  if (label == nullptr || label->dnm == nullptr) return 0;
  handle->dnm = label->dnm;
  handle->iDnm = label->dnm->iDnm;
  handle->iDlo = label->iDbg;
  // A label outside every module (iDbg -1) has no module to name.
  STDloFile* dlo = label->iDbg >= 0 ? STDnm_DloFileFromIDloFile(label->dnm, label->iDbg) : nullptr;
  // The dnm fields are already set, so a label without a module still narrows the query to its
  // dnm.
  if (dlo == nullptr) return 0;
  handle->dbg = dlo->dbg;
  set_language(handle, dlo->dbg != nullptr ? STDbg_Language(dlo->dbg) : dlo->language);
  return 0;
}

int32_t ST_SymHandleInitForProc(STSymHandle* handle, STSymbolTable* table, STProc* proc) {
  if (ST_SymHandleInit(handle, table) != 0) return -1;
  if (proc == nullptr || proc->dbg == nullptr) return 0;
  STDbg* dbg = proc->dbg;
  handle->proc = proc;
  handle->dbg = dbg;
  handle->dnm = dbg->dnm;
  // A record outside the module's table (a copy) has no position.
  if (dbg->procs != nullptr && proc >= dbg->procs && proc < dbg->procs + dbg->procCount)
    handle->iProc = ST_IndexFromInt64(proc - dbg->procs);
  handle->iDlo = dbg->iDlo;
  // Unlike ST_SymHandleInitForDbg, a module without a dnm is accepted here, and only the dnm
  // position stays -1.
  handle->iDnm = dbg->dnm != nullptr ? dbg->dnm->iDnm : -1;
  set_language(handle, ST_LanguageFromProc(proc));
  return 0;
}

int32_t ST_SymHandleInitForAdr(STSymHandle* handle, STSymbolTable* table, const gadr* address) {
  if (ST_SymHandleInit(handle, table) != 0) return -1;
  STProc* proc = ST_ProcFromAdr(table, nullptr, address);
  // An address that resolves to no procedure is not an error: the result is 0 either way, and only
  // handle->proc tells the cases apart.
  if (proc != nullptr && proc->dbg != nullptr) ST_SymHandleInitForProc(handle, table, proc);
  return 0;
}

int32_t ST_SymHandleInitForAdr32(STSymHandle* handle, STSymbolTable* table, uint32_t address) {
  gadr a;
  gadr_from_u32(&a, address);
  return ST_SymHandleInitForAdr(handle, table, &a);
}

// Returns the previous setting so that a caller can restore it after a temporary change;
// languageIgnoresCase is left as it was.
int32_t ST_SymHandleSetIgnoreCase(STSymHandle* handle, int32_t value) {
  if (handle == nullptr) return 0;
  const int32_t previous = handle->ignoreCase;
  handle->ignoreCase = static_cast<uint8_t>(value);
  return previous;
}
