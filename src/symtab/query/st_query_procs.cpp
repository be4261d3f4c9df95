// Procedures of one loaded .dbg by name, the newest update of the module
// asked first.
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_properties.h"
#include "symtab/table/st_symtab.h"

namespace {

enum class Match { kUseName, kUseNameWithoutArgs, kMangledName };

// ASCII A-Z folded to a-z when `ignoreCase` is set.
char fold(char c, int32_t ignoreCase) {
  return ignoreCase != 0 && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The procedure's name is `name`, or, without arguments, `name` followed
// by an argument list.
bool matches(const char* procName, const char* name, int32_t ignoreCase, Match match) {
  if (match != Match::kUseNameWithoutArgs)
    return (ignoreCase != 0 ? ST_StrCaseCmp(procName, name) : ST_StrCmp(procName, name)) == 0;
  const char* p = procName;
  for (const char* n = name; *n != '\0'; ++n, ++p)
    if (*p == '\0' || fold(*p, ignoreCase) != fold(*n, ignoreCase)) return false;
  return *p == '\0' || *p == '(';
}

STProc* scan(STDbg* dbg, const char* name, int32_t ignoreCase, Match match) {
  if (dbg->procs == nullptr) return nullptr;
  for (int32_t i = 0; i < dbg->procCount; ++i) {
    STProc* proc = &dbg->procs[i];
    const char* procName =
        match == Match::kMangledName ? ST_MangledNameFromProc(proc) : ST_UseNameFromProc(proc);
    if (matches(procName, name, ignoreCase, match)) return proc;
  }
  return nullptr;
}

// How many dlo files a chain of updates can pass through: a longer chain
// has come back on itself.
int32_t chain_bound(const STDbg* dbg) {
  if (dbg->symbolTable != nullptr) return ST_DloFileCount(dbg->symbolTable);
  return dbg->dnm != nullptr ? dbg->dnm->dloFileCount : 0;
}

STDbg* nth_update(STDbg* dbg, int32_t n) {
  for (int32_t i = 0; i < n && dbg != nullptr; ++i) dbg = STDbg_NextUpdate(dbg);
  return dbg;
}

// The module and its updates, newest first. Each update is loaded as the
// chain is walked.
STProc* lookup(STDbg* dbg, const char* name, int32_t ignoreCase, Match match, const char* who) {
  if (dbg == nullptr || name == nullptr) return nullptr;
  const int32_t bound = chain_bound(dbg);
  int32_t length = 0;
  for (STDbg* d = STDbg_NextUpdate(dbg); d != nullptr; d = STDbg_NextUpdate(d)) {
    if (++length > bound) {
      ST_Error("[%s]: update chain of \"%s\" does not end", who, STDbg_DloFileName(dbg));
      return nullptr;
    }
  }
  for (int32_t n = length; n >= 0; --n) {
    STDbg* d = nth_update(dbg, n);
    if (d == nullptr) continue;
    if (STProc* proc = scan(d, name, ignoreCase, match); proc != nullptr) return proc;
  }
  return nullptr;
}

int32_t ignore_case_of(const STSymHandle* handle) {
  return handle != nullptr ? handle->ignoreCase : 0;
}

}  // namespace

STProc* STDbg_ProcFromUseName(STDbg* dbg, const char* name, int32_t ignoreCase) {
  return lookup(dbg, name, ignoreCase, Match::kUseName, "STDbg_ProcFromUseName");
}

STProc* STDbg_ProcFromUseNameWithoutArgs(STDbg* dbg, const char* name, int32_t ignoreCase) {
  return lookup(dbg, name, ignoreCase, Match::kUseNameWithoutArgs,
                "STDbg_ProcFromUseNameWithoutArgs");
}

STProc* STDbg_ProcFromMangledName(STDbg* dbg, const char* name, int32_t ignoreCase) {
  return lookup(dbg, name, ignoreCase, Match::kMangledName, "STDbg_ProcFromMangledName");
}

STProc* ST_ProcFromDbgAndUseName(STDbg* dbg, const STSymHandle* handle, const char* name) {
  return STDbg_ProcFromUseName(dbg, name, ignore_case_of(handle));
}

STProc* ST_ProcFromDbgAndUseNameWithoutArgs(STDbg* dbg, const STSymHandle* handle,
                                            const char* name) {
  return STDbg_ProcFromUseNameWithoutArgs(dbg, name, ignore_case_of(handle));
}

STProc* ST_ProcFromDbgAndMangledName(STDbg* dbg, const STSymHandle* handle, const char* name) {
  return STDbg_ProcFromMangledName(dbg, name, ignore_case_of(handle));
}
