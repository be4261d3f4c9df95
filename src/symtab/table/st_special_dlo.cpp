// Special dlo files: a .dbg that belongs to no program's .dla (such as the
// OS-awareness debug information kept in a section of an ELF file) is
// attached to the special .dnm of slot 0 as one of its dlo files, so every
// walk and lookup finds it like any module. And index keys, which name a
// record by numbers instead of a pointer.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/genfile64.h"
#include "base/files/genvpath.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_switches.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

namespace {

// Loads a .dbg from a file, hangs it on a record of the special .dnm, takes it off again and finds
// it by index or client key. The loaders share one path: open, seek if asked, read, close, attach.
// Attaching picks or grows a slot, then links record and .dbg in both directions, and detaching
// relies on those links agreeing. The index-key functions turn a symbol into numbers and walk back
// from table to .dnm to module to record, with null for a failed step.
constexpr uint32_t kAllTables = 0x1FFFFF;
constexpr int32_t kFirstAutomaticIDlo = 2;

void report_open_failure(const char* path, int err) {
  if (!GSwitch_IsOn(&gsw_ShowReasonForFileOpenErrorInSymTab)) {
    ST_Error(".dlo load failed, could not open \"%s\"", path);
    return;
  }
  const char* why = std::strerror(err);
  if (why != nullptr && *why != '\0')
    ST_Error(".dlo load failed, could not open \"%s\" (errno %d, %s)", path, err, why);
  else
    ST_Error(".dlo load failed, could not open \"%s\" (errno %d)", path, err);
}

// Reads a .dbg from `path`, at `offset` when `fromOffset`, and attaches it.
STDbg* load_special(STSymbolTable* table, const char* path, int32_t iDlo, bool fromOffset,
                    uint64_t offset, int32_t configuration) {
  if (path == nullptr) return nullptr;
  if (ST_FlagOn(STFLAG_reportDloLoads)) {
    if (fromOffset)
      ST_Info("loading \"%s\" from offset 0x%I64x", path, offset);
    else
      ST_Info("loading \"%s\"", path);
  }
  std::FILE* file = gen_vp_fopen64(path, "rb");
  if (file == nullptr) {
    // errno is read directly after the failed open, before another call can overwrite it.
    report_open_failure(path, errno);
    return nullptr;
  }
  // The seek takes a signed offset, so anything above INT64_MAX is refused before the cast;
  // 0x8000000000000000 would otherwise become negative.
  if (fromOffset && (offset > static_cast<uint64_t>(INT64_MAX) ||
                     gen_fseek64(file, static_cast<int64_t>(offset), SEEK_SET) != 0)) {
    ST_Error("failed to seek to 0x%I64x in \"%s\"", offset, path);
    gen_fclose(file);
    return nullptr;
  }
  // The reader is not handed the offset; the file position set by the seek is what carries it. The
  // file is closed next, whether or not the read worked.
  STDbg* dbg = STDbg_ReadFile(nullptr, file, path, configuration);
  gen_fclose(file);
  if (dbg == nullptr) {
    if (fromOffset)
      ST_Error(".dlo load failed for \"%s\" from offset 0x%I64x", path, offset);
    else
      ST_Error("special .dlo load failed for \"%s\"", path);
    return nullptr;
  }
  // Replace is 1, so a .dbg already at that index is unloaded. The attach call returns its errors
  // before it stores dbg in a record, so on failure dbg still belongs to this function and is
  // freed here.
  if (ST_AttachSpecialDloFileToSymbolTable(table, dbg, iDlo, 1) != 0) {
    STDbg_Free(dbg);
    return nullptr;
  }
  return dbg;
}

}  // namespace

// --- special dlo files ---

int32_t STDnm_DloFileSlotAlloc(STDnm* dnm, int32_t iDlo) {
  // Returns a usable index or -1. With -1 asked and 5 records of which 3 has no .dbg, it gives 3;
  // with all of 2 to 4 taken it gives 5 and grows the table to 6. With a single record it gives 2,
  // and record 1 comes into being as an empty one.
  if (dnm == nullptr) return -1;
  if (iDlo == -1) {
    iDlo = dnm->dloFileCount > kFirstAutomaticIDlo ? dnm->dloFileCount : kFirstAutomaticIDlo;
    for (int32_t i = kFirstAutomaticIDlo; i < dnm->dloFileCount; ++i)
      if (dnm->dloFiles[i].dbg == nullptr) {
        iDlo = i;
        break;
      }
  }
  if (iDlo < 0) return -1;
  // An existing index is returned even when its record holds a .dbg; the caller must check for
  // that.
  if (iDlo < dnm->dloFileCount) return iDlo;
  STDnm_TableDouble(dnm, STDNM_DLO_FILES, iDlo + 1);
  dnm->dloFileCount = iDlo + 1;
  // The records may have moved: their .dbg files point back at them.
  for (int32_t i = 0; i < dnm->dloFileCount; ++i) {
    STDloFile& d = dnm->dloFiles[i];
    if (d.dbg != nullptr) d.dbg->dloFile = &d;
    // A null dnm tells records just added from older ones. They get their owner and the gone bit,
    // so iterations pass over them until a .dbg is attached.
    if (d.dnm == nullptr) {
      d.dnm = dnm;
      d.state |= ST_DLO_GONE;
    }
  }
  return iDlo;
}

int32_t ST_AttachSpecialDloFileToSymbolTable(STSymbolTable* table, STDbg* dbg, int32_t iDlo,
                                             int32_t replace) {
  STDnm* special = ST_SpecialDnm(table);
  if (table == nullptr || dbg == nullptr || special == nullptr) return 1;
  if (dbg->iDlo != -1) {
    STDloFile* held = dbg->iDlo >= 0 && dbg->iDlo < special->dloFileCount
                          ? &special->dloFiles[dbg->iDlo]
                          : nullptr;
    // Attaching a .dbg that already sits in its own record succeeds without change, whatever index
    // was asked for, and adds no reference.
    if (held != nullptr && held->dbg == dbg) return 0;
    ST_Error("special dbg is already loaded with iDlo=%d", dbg->iDlo);
  }
  iDlo = STDnm_DloFileSlotAlloc(special, iDlo);
  if (iDlo < 0) return 1;
  // The address is taken after the slot call because growing the table can move the records.
  STDloFile* dlo = &special->dloFiles[iDlo];
  if (dlo->dbg != nullptr) {
    if (replace == 0) {
      ST_Error("special .dlo already loaded at iDlo=%d", iDlo);
      return 1;
    }
    ST_UnloadDloFile(table, dlo);
  }
  dlo->dbg = dbg;
  dlo->dbgLoadType = 1;
  // A .dbg that arrives without a load mask is marked as having all its tables loaded.
  if (dbg->loadMask == 0) dbg->loadMask = kAllTables;
  // Clearing the gone bit is what makes iterations visit this record.
  dlo->state &= static_cast<uint8_t>(~ST_DLO_GONE);
  dlo->dnm = special;
  dbg->dnm = special;
  dbg->symbolTable = table;
  // The .dbg's index and the record's pointer must agree, because detaching compares them before
  // it touches anything.
  dbg->iDlo = iDlo;
  dbg->dloFile = dlo;
  return 0;
}

// The table argument is unused; the .dnm comes from the .dbg itself. A null .dbg counts as
// success.
int32_t ST_DetachSpecialDloFileFromSymbolTable(STSymbolTable*, STDbg* dbg, int32_t release) {
  if (dbg == nullptr) return 0;
  STDnm* dnm = dbg->dnm;
  // The unsigned comparison also catches negative indexes: -1 becomes 0xFFFFFFFF, which is beyond
  // any count.
  if (dnm == nullptr || dnm->dloFiles == nullptr ||
      static_cast<uint32_t>(dbg->iDlo) >= static_cast<uint32_t>(dnm->dloFileCount)) {
    ST_Error("[ST_DetachSpecialDloFileFromSymbolTable]: bad iDlo");
    return 1;
  }
  const int32_t old = dbg->iDlo;
  if (dnm->dloFiles[old].dbg != dbg) {
    ST_Error("[ST_DetachSpecialDloFileFromSymbolTable]: bad dbg");
    return 1;
  }
  // While others hold references, one is dropped and the .dbg stays attached and visible.
  if (dbg->refCount >= 2) {
    --dbg->refCount;
    return 0;
  }
  if (release != 0) {
    STDloFile& d = dnm->dloFiles[old];
    d.dbg = STDbg_DetachFrom(d.dbg);
    d.dbgLoadType = 0;
  } else if (old == 0 || old == 1) {
    // The reserved indexes are freed for their callers; the .dbg stays
    // attached at an automatic index.
    const int32_t moved = STDnm_DloFileSlotAlloc(dnm, -1);
    // Bound after the slot call, which may have moved the records. For a .dbg at index 1 in a
    // table of 2 records, the slot call grows the table and the .dbg moves to index 2.
    STDloFile& to = dnm->dloFiles[moved];
    to.dbg = dbg;
    to.dbgLoadType = 1;
    to.dnm = dnm;
    to.state |= ST_DLO_GONE;
    dbg->iDlo = moved;
    dbg->dloFile = &to;
    dnm->dloFiles[old].dbg = nullptr;
    dnm->dloFiles[old].dbgLoadType = 0;
  }
  // The old record is hidden from iterations in every case that gets here. Without release, a .dbg
  // at index 2 or higher stays in its record and can still be reached by number.
  dnm->dloFiles[old].state |= ST_DLO_GONE;
  return 0;
}

STDbg* ST_LoadSpecialDloFile(STSymbolTable* table, int32_t iDlo, const char* path,
                             int32_t loadConfiguration) {
  // The index comes before the path here but after it in the offset variant. The offset of 0 is
  // unused because no seek is requested.
  return load_special(table, path, iDlo, false, 0, loadConfiguration);
}

STDbg* ST_LoadSpecialDloFileFromOffset(STSymbolTable* table, const char* path, int32_t iDlo,
                                       uint64_t offset, int32_t loadConfiguration) {
  return load_special(table, path, iDlo, true, offset, loadConfiguration);
}

// --- special .dbg lookups ---

STDbg* ST_DbgFromDloKey(STSymbolTable* table, const STIndexKey* key) {
  if (key == nullptr) return nullptr;
  STDnm* dnm = ST_DnmFromIDnm(table, key->iDnm);
  return dnm != nullptr ? STDnm_DbgFromIDbg(dnm, key->iDlo) : nullptr;
}

// Reads the record as it is and loads nothing, so an empty record gives null. The gone bit is not
// consulted.
STDbg* ST_DbgFromSpecialIDlo(STSymbolTable* table, int32_t i) {
  STDnm* special = ST_SpecialDnm(table);
  if (special == nullptr || special->dloFiles == nullptr ||
      static_cast<uint32_t>(i) >= static_cast<uint32_t>(special->dloFileCount))
    return nullptr;
  return special->dloFiles[i].dbg;
}

STDbg* ST_SpecialDbg(STSymbolTable* table) { return ST_DbgFromSpecialIDlo(table, 1); }

STDbg* ST_SpecialDbgFromClientKey(STSymbolTable* table, const void* key) {
  STDnm* special = ST_SpecialDnm(table);
  if (special == nullptr || special->dloFiles == nullptr) return nullptr;
  for (int32_t i = 0; i < special->dloFileCount; ++i) {
    STDbg* dbg = special->dloFiles[i].dbg;
    // Keys are compared as pointers, not by content, and the first match in index order wins. A
    // null key matches the first .dbg whose clientKey is null.
    if (dbg != nullptr && dbg->clientKey == key) return dbg;
  }
  return nullptr;
}

// --- index keys ---

int32_t ST_IndexKeyFromSym(STIndexKey* key, const STSym* sym) {
  if (key == nullptr) return -1;
  // All fields start at -1, so a null symbol or one without a .dbg yields the "none" key and still
  // returns 0.
  key->iDnm = key->iDlo = key->index = -1;
  if (sym == nullptr || sym->dbg == nullptr) return 0;
  STDbg* dbg = sym->dbg;
  // The index is the symbol's distance from the start of the array, so the symbol at syms + 7 gets
  // 7. A symbol outside the array keeps index -1, though its module and .dnm are still filled in.
  if (dbg->syms != nullptr && sym >= dbg->syms && sym < dbg->syms + dbg->symCount)
    key->index = ST_IndexFromInt64(sym - dbg->syms);
  key->iDlo = dbg->iDlo;
  if (dbg->dnm != nullptr) key->iDnm = dbg->dnm->iDnm;
  return 0;
}

STSym* ST_SymFromIndexKey(STSymbolTable* table, const STIndexKey* key) {
  STDbg* dbg = ST_DbgFromDloKey(table, key);
  return dbg != nullptr ? STDbg_SymFromISym(dbg, key->index) : nullptr;
}

STFile* ST_FileFromIndexKey(STSymbolTable* table, const STIndexKey* key) {
  STDbg* dbg = ST_DbgFromDloKey(table, key);
  // The key does not say what kind of record it names. The same index is read here as a file
  // number and in ST_SymFromIndexKey as a symbol number, so the caller must pair them correctly.
  return dbg != nullptr ? STDbg_FileFromIFile(dbg, key->index) : nullptr;
}

STLinkLabel* ST_LinkLabelFromIDnmAndILinkLabel(STSymbolTable* table, int32_t iDnm, int32_t i) {
  STDnm* dnm = ST_DnmFromIDnm(table, iDnm);
  return dnm != nullptr ? STDnm_LinkLabelFromILinkLabel(dnm, i) : nullptr;
}

STLinkLabel* ST_LinkLabelFromKey(STSymbolTable* table, const STIndexKey* key) {
  if (key == nullptr) return nullptr;
  return ST_LinkLabelFromIDnmAndILinkLabel(table, key->iDnm, key->iDlo);
}

STUserType* ST_UserTypeFromIDnmAndIUserType(STSymbolTable* table, int32_t iDnm, int32_t i) {
  STDnm* dnm = ST_DnmFromIDnm(table, iDnm);
  return dnm != nullptr ? STDnm_UserTypeFromIUserType(dnm, i) : nullptr;
}

STSourceFile* ST_SourceFileFromIDnmAndISourceFile(STSymbolTable* table, int32_t iDnm, int32_t i) {
  STDnm* dnm = ST_DnmFromIDnm(table, iDnm);
  return dnm != nullptr ? STDnm_SourceFileFromISourceFile(dnm, i) : nullptr;
}
