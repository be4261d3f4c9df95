// Procedures of one loaded .dbg by name.
#include "symtab/st_dbg.h"
#include "symtab/st_query.h"

STProc* STDbg_ProcFromMangledName(STDbg* dbg, const char* name, int32_t caseInsensitive) {
  if (dbg == nullptr || name == nullptr) return nullptr;
  // A newer update of the module replaces its procs, so it answers first.
  if (STDbg* next = STDbg_NextUpdate(dbg); next != nullptr && next != dbg)
    if (STProc* p = STDbg_ProcFromMangledName(next, name, caseInsensitive); p != nullptr) return p;
  if (dbg->procs == nullptr) return nullptr;
  for (int32_t i = 0; i < dbg->procCount; ++i) {
    const char* mangled = ST_MangledNameFromProc(&dbg->procs[i]);
    if ((caseInsensitive != 0 ? ST_StrCaseCmp(mangled, name) : ST_StrCmp(mangled, name)) == 0)
      return &dbg->procs[i];
  }
  return nullptr;
}
