// Name accessors of records: each name is resolved in the file that owns the
// record, and a null record reads as "".
#include "symtab/st_dbg.h"
#include "symtab/st_dnm.h"
#include "symtab/st_query.h"

namespace {

const char* dbg_string(const STDbg* dbg, ISS iss) {
  // A symbol without its .dbg carries memory-resident names.
  const char* s = dbg != nullptr ? STDbg_StringFromISS(dbg, iss) : ST_StringFromMemoryISS(iss);
  return s != nullptr ? s : "";
}

}  // namespace

const char* ST_MangledNameFromProc(const STProc* proc) {
  return proc == nullptr ? "" : dbg_string(proc->dbg, proc->mangledName);
}

const char* ST_MangledNameFromSym(const STSym* sym) {
  return sym == nullptr ? "" : dbg_string(sym->dbg, sym->mangledName);
}

const char* ST_ObjectFileBaseNameFromLinkLabel(const STLinkLabel* label) {
  const STDloFile* dlo = ST_DloFileFromLinkLabel(label);
  if (dlo == nullptr || dlo->iTopLevelSourceFile == -1) return "";
  const char* s = STDnm_StringFromISS(label->dnm, dlo->objectFileBaseName);
  return s != nullptr ? s : "";
}
