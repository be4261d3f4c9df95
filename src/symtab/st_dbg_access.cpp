// Names of .dbg records through the module's own string table, the shared
// range of its .dnm's table, or a memory-resident reference; and the checked
// proc access.
#include "symtab/st_base.h"
#include "symtab/st_dbg.h"

const char* STDbg_StringFromISS(const STDbg* dbg, ISS iss) {
  const int64_t r = static_cast<int64_t>(iss);
  // -1 is the empty name of the file's records, never an address.
  if (r == -1) return "";
  if (dbg->strings != nullptr && r >= 0 && r < dbg->stringCount) return dbg->strings + r;
  // The offset of the table's end names its spare NUL: the empty name.
  if (dbg->strings != nullptr && r == dbg->stringCount) return "";
  if (dbg->dnmStringBase != 0 && r >= 0 &&
      static_cast<uint64_t>(r - dbg->dnmStringBase) <
          static_cast<uint64_t>(dbg->numDnmStrings > 0 ? dbg->numDnmStrings : 0)) {
    if (dbg->dnm == nullptr) return "<DBG_BAD_ISS_DNM_NOT_LOADED>";
    const STDnm* dnm = dbg->dnm;
    if (dnm->strings == nullptr || r >= dnm->stringCount) return "<BAD_ISS>";
    return dnm->strings + r;
  }
  const STMemoryResidentStringBits& bits = memoryResidentStringBits;
  const char* s = nullptr;
  if ((iss & bits.mask) != 0) {
    uint64_t address = (iss & bits.pass) != 0 ? iss : iss ^ bits.mask;
    s = reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
  } else if (bits.mask == 0) {
    s = reinterpret_cast<const char*>(static_cast<uintptr_t>(iss));
  } else {
    ST_ReportMemoryStringCollision(reinterpret_cast<const void*>(static_cast<uintptr_t>(iss)));
    return "<BAD_ISS>";
  }
  return s != nullptr ? s : "";
}

STProc* STDbg_ProcFromIProc(STDbg* dbg, int32_t i) {
  if (dbg == nullptr) return nullptr;
  return static_cast<STProc*>(
      ST_CheckedRecord(dbg->procs, dbg->procCount, i, sizeof(STProc), "bad iProc (%d)"));
}
