// The .dla of a program (an ar archive holding each module's .dbg at the
// offset its dlo-file record names), the one open .dla a symbol table keeps
// while a walk holds it, and the loading, widening and unloading of a
// module's debug information, permanently or in one temporary slot per load
// type.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files/genfile64.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_switches.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

namespace {

constexpr uint32_t kAllTables = 0x1FFFFF;
// The value 20 stands for "nothing forced", so 20 itself can never be forced; passing it to
// ST_SetForcedDbgLoadConfiguration switches forcing off again.
constexpr int32_t kNoForcedConfiguration = 20;
constexpr int32_t kRebuiltWarningLimit = 4;
constexpr int32_t kArchiveCommon = 2;
constexpr int32_t kArchive64 = 5;

int32_t g_forcedConfiguration = kNoForcedConfiguration;

// A null program or a null path gives an empty string, so the result can go straight into a "%s"
// message or an open call.
const char* dla_path(const STDnm* dnm) {
  return dnm != nullptr && dnm->dlaPath != nullptr ? dnm->dlaPath : "";
}

const char* base_name(const STDloFile* dlo) {
  return dlo->dnm != nullptr ? STDnm_StringFromISS(dlo->dnm, dlo->baseName) : "";
}

// The three forms of an open failure; `prefix` is "" or ".dlo load failed, ".
void report_open_failure(const char* prefix, const char* path, int err) {
  if (!GSwitch_IsOn(&gsw_ShowReasonForFileOpenErrorInSymTab)) {
    ST_Error("%scould not open \"%s\"", prefix, path);
    return;
  }
  const char* why = std::strerror(err);
  if (why != nullptr && *why != '\0')
    ST_Error("%scould not open \"%s\" (errno %d, %s)", prefix, path, err, why);
  else
    ST_Error("%scould not open \"%s\" (errno %d)", prefix, path, err);
}

void close_file(std::FILE* file) {
  if (file != nullptr) gen_fclose(file);
}

// Forgets a .dbg that a failed read has already freed.
void forget_dbg(STSymbolTable* table, STDloFile* dlo) {
  // The type is range-checked because it indexes the six slots, and the slot is cleared while
  // dbgLoadType still holds the old value. A slot that meanwhile holds another dlo file stays as
  // it is.
  if (table != nullptr && dlo->dbgLoadType >= 0 && dlo->dbgLoadType <= 5 &&
      table->tempDloSlots[dlo->dbgLoadType] == dlo)
    table->tempDloSlots[dlo->dbgLoadType] = nullptr;
  dlo->dbg = nullptr;
  dlo->dbgLoadType = 0;
}

// These configurations matter for one message: with STFLAG_dontUnloadBrowseInfo on, replacing a
// .dbg loaded in one of them gives no partial-load warning. The .dbg is still unloaded.
bool is_browse_configuration(int32_t configuration) {
  switch (configuration) {
    case 7:
    case 8:
    case 11:
    case 13:
    case 14:
    case 16:
      return true;
    default:
      return false;
  }
}

// Call this after belongs_to_table has accepted the dlo file: subtracting pointers is defined only
// within one array, and dnm is not tested here.
int32_t index_of(const STDloFile* dlo) {
  const STDnm* dnm = dlo->dnm;
  return ST_IndexFromInt64(dlo - dnm->dloFiles);
}

bool belongs_to_table(const STDloFile* dlo) {
  const STDnm* dnm = dlo->dnm;
  return dnm != nullptr && dnm->dloFiles != nullptr && dlo >= dnm->dloFiles &&
         dlo < dnm->dloFiles + dnm->dloFileCount;
}

}  // namespace

// --- the .dla cache ---

int32_t ST_DlaCacheHold(STSymbolTable* table) {
  if (table == nullptr) return -1;
  if (ST_FlagOn(STFLAG_noDlaFpCaching)) return 0;
  // Holds nest: each one needs its own release, and ST_OpenDla keeps its file open for reuse as
  // long as the count is not zero. With STFLAG_noDlaFpCaching on, the count does not move, so the
  // flag should not change between a hold and its release.
  ++table->dlaHoldCount;
  return 0;
}

// Drops one hold and closes the kept file when none is left. The count stops at zero, so a surplus
// release does not cancel a later hold.
int32_t ST_DlaCacheRelease(STSymbolTable* table) {
  if (table == nullptr) return -1;
  if (ST_FlagOn(STFLAG_noDlaFpCaching)) return 0;
  if (table->dlaHoldCount > 0) --table->dlaHoldCount;
  if (table->dlaHoldCount <= 0 && table->dlaFile != nullptr) {
    table->dlaIDnm = -1;
    close_file(table->dlaFile);
    table->dlaFile = nullptr;
  }
  return 0;
}

int32_t ST_DlaCacheReleaseAll(STSymbolTable* table) {
  if (table == nullptr) return -1;
  ST_DlaCacheRelease(table);
  // A table that goes away leaves no file open, whatever walk was unfinished.
  if ((table->flags & ST_TABLE_DESTROYING) != 0 && table->dlaFile != nullptr) {
    close_file(table->dlaFile);
    table->dlaFile = nullptr;
    table->dlaIDnm = -1;
    table->dlaHoldCount = 0;
  }
  return 0;
}

int32_t ST_IsDlaCached(const STSymbolTable* table) {
  return table != nullptr && table->dlaFile != nullptr ? 1 : 0;
}

// Returns the kept file if it belongs to this program, otherwise opens and checks the .dla anew. A
// kept file stands wherever the last reader left it, so callers must seek before they read. Hand
// the result back through ST_CloseDla rather than closing it directly, since the table may still
// own it.
std::FILE* ST_OpenDla(STSymbolTable* table, STDnm* dnm) {
  if (table == nullptr || dnm == nullptr) return nullptr;
  if (table->dlaHoldCount != 0 && table->dlaIDnm == dnm->iDnm && table->dlaFile != nullptr)
    return table->dlaFile;
  const char* path = dla_path(dnm);
  std::FILE* file = gen_vp_fopen64(path, "rb");
  if (file == nullptr) {
    report_open_failure("", path, errno);
    return nullptr;
  }
  const int32_t kind = gen_archive_kind(file, path);
  if (kind != kArchiveCommon && kind != kArchive64) {
    close_file(file);
    return nullptr;
  }
  // A recorded time of 0 means there is nothing to compare with. A failed stat counts as a changed
  // file. Either way the archive is still used; a difference leads to a warning, not to a refusal.
  if (dnm->dlaTime != 0) {
    gen_stat_record status{};
    const bool same =
        gen_stat64(path, &status) == 0 && status.mtime == static_cast<int64_t>(dnm->dlaTime);
    // Four mismatching opens in a row each give the warning, and the fourth, taking the count from
    // 3 to 4, adds the closing notice; later ones are silent. One matching open sets the count
    // back to 0 and so brings the warnings back.
    if (same) {
      dnm->dlaRebuiltWarnings = 0;
    } else if (dnm->dlaRebuiltWarnings < kRebuiltWarningLimit) {
      ST_Warning("\"%s\" appears to have been rebuilt", path);
      if (++dnm->dlaRebuiltWarnings == kRebuiltWarningLimit)
        ST_Warning("\"%s\" warnings will no longer be given", path);
    }
  }
  // During a hold the new file replaces the kept one, which is closed here. A FILE pointer
  // obtained earlier for another program of the same table is therefore dead after this point.
  if (table->dlaHoldCount != 0) {
    close_file(table->dlaFile);
    table->dlaIDnm = dnm->iDnm;
    table->dlaFile = file;
  }
  return file;
}

// The counterpart of ST_OpenDla: a file the table keeps for this program stays open until the last
// hold is released, and any other file is closed now.
void ST_CloseDla(STSymbolTable* table, STDnm* dnm, std::FILE* file) {
  if (table != nullptr && dnm != nullptr && table->dlaHoldCount != 0 &&
      table->dlaIDnm == dnm->iDnm) {
    if (file != table->dlaFile)
      ST_Error("Inconsistent file pointer for dla file: %s\n", dla_path(dnm));
    return;
  }
  close_file(file);
}

// --- loading ---

int32_t ST_SetForcedDbgLoadConfiguration(int32_t configuration) {
  // Takes effect on later permanent loads (type 1) and on reloads of modules loaded that way;
  // temporary loads keep the configuration they ask for.
  g_forcedConfiguration = configuration;
  return configuration;
}

STDbg* ST_LoadDloFile(STSymbolTable*, STDnm* dnm, int32_t iDlo, int32_t loadConfiguration,
                      int32_t loadType) {
  // An index of -1 means "no module" and returns null without a message. Other negative values
  // turn into huge unsigned numbers in the next test, -2 into 0xFFFFFFFE, and are reported as bad
  // along with those past the end.
  if (iDlo == -1 || dnm == nullptr) return nullptr;
  if (static_cast<uint32_t>(iDlo) >= static_cast<uint32_t>(dnm->dloFileCount) ||
      dnm->dloFiles == nullptr) {
    ST_Error("[ST_LoadDloFile]: bad iDlo (%d)", iDlo);
    return nullptr;
  }
  return ST_LoadDloFileFromDloFileInfo(&dnm->dloFiles[iDlo], loadConfiguration, loadType);
}

// Reuses the loaded .dbg if it covers the request, otherwise unloads it and reads the module
// again. Type 1 loads are permanent. Any other type has one slot in the table, so a temporary load
// frees the module that held the slot before, and pointers into that module's .dbg must not
// outlive the next load of the same type.
STDbg* ST_LoadDloFileFromDloFileInfo(STDloFile* dlo, int32_t loadConfiguration, int32_t loadType) {
  if (dlo == nullptr) return nullptr;
  if (g_forcedConfiguration != kNoForcedConfiguration && loadType == 1)
    loadConfiguration = g_forcedConfiguration;
  STDnm* dnm = dlo->dnm;
  if (dnm == nullptr || dnm->symbolTable == nullptr || !belongs_to_table(dlo)) return nullptr;
  STSymbolTable* table = dnm->symbolTable;
  if (STDbg* dbg = dlo->dbg; dbg != nullptr) {
    // The request is covered when each table bit it needs is already loaded. With loadMask 0xE, a
    // mask of 0x6 is covered, while 0x11 is not, as 0x11 & 0xE is 0.
    const uint32_t mask = STDbg_LoadConfigurationMask(loadConfiguration);
    const int32_t loaded = static_cast<int32_t>(dbg->STDbg_LoadConfiguration);
    if (dbg->loadMask == kAllTables || loaded == loadConfiguration ||
        (mask & dbg->loadMask) == mask) {
      // A permanent request must not leave the .dbg where a later temporary
      // load of the same type would free it under the caller.
      if (loadType == 1 && dlo->dbgLoadType != 1) {
        if (dlo->dbgLoadType >= 0 && dlo->dbgLoadType <= 5 &&
            table->tempDloSlots[dlo->dbgLoadType] == dlo)
          table->tempDloSlots[dlo->dbgLoadType] = nullptr;
        dlo->dbgLoadType = 1;
      }
      return dbg;
    }
    if (dlo->dbgLoadType != 4 &&
        !(ST_FlagOn(STFLAG_dontUnloadBrowseInfo) && is_browse_configuration(loaded)))
      ST_Warning("[ST_LoadDloFileFromDloFileInfo]: attempting full load of a partially loaded dbo");
    ST_UnloadDloFile(table, dlo);
  }
  if (loadType < 0 || loadType > 5) {
    ST_Error("[ST_LoadDloFileFromDloFileInfo] bad loadType(%d)", loadType);
    loadType = 1;
  }
  if (loadType != 1) {
    // The previous occupant goes first, while the slot still points at it, because
    // ST_UnloadDloFile clears a slot only for the dlo file it finds there.
    STDloFile* occupant = table->tempDloSlots[loadType];
    if (occupant != nullptr && occupant != dlo) ST_UnloadDloFile(table, occupant);
    table->tempDloSlots[loadType] = dlo;
  }
  STDbg* dbg = ST_ReadDloFile(table, dnm, index_of(dlo), loadConfiguration, loadType, 0);
  // A failed first read leaves dbgLoadType untouched, so nothing else would take this dlo file out
  // of the slot it was given above.
  if (dbg == nullptr && loadType != 1 && table->tempDloSlots[loadType] == dlo)
    table->tempDloSlots[loadType] = nullptr;
  return dbg;
}

// Widens a loaded .dbg in place so that pointers to it stay valid. Returns 0 on success or when
// both masks are equal, 1 otherwise. The load type is passed on unchanged, so a temporary module
// keeps its slot.
int32_t ST_ReloadDloFileFromDloFileInfo(STDloFile* dlo, int32_t loadConfiguration) {
  if (dlo == nullptr || dlo->dbg == nullptr) return 1;
  if (g_forcedConfiguration != kNoForcedConfiguration && dlo->dbgLoadType == 1)
    loadConfiguration = g_forcedConfiguration;
  STDbg* dbg = dlo->dbg;
  const uint32_t wanted = STDbg_LoadConfigurationMask(loadConfiguration);
  const uint32_t loaded =
      STDbg_LoadConfigurationMask(static_cast<int32_t>(dbg->STDbg_LoadConfiguration));
  if (wanted == loaded) return 0;
  // Tables may be added but not dropped. With 0x3 loaded, 0x7 is accepted, but 0x5 is refused
  // because bit 0x2 would be lost.
  if ((loaded & ~wanted) != 0) {
    ST_Error(
        "[ST_ReloadDloFileFromDloFileInfo]: Reloading dloFile without some of the already loaded "
        "tables.\n");
    return 1;
  }
  STDnm* dnm = dlo->dnm;
  if (dnm == nullptr || dnm->symbolTable == nullptr || !belongs_to_table(dlo)) return 1;
  STDbg* read =
      ST_ReadDloFile(dnm->symbolTable, dnm, index_of(dlo), loadConfiguration, dlo->dbgLoadType, 1);
  // A failed read returns null and also ends here. By then the old .dbg has been freed, so dbg
  // serves for comparing addresses and must not be dereferenced.
  if (read != dbg) {
    ST_Error(
        "[ST_ReloadDloFileFromDloFileInfo]: Reloading dloFile resulted in newly allocated "
        "dbgFile.\n");
    return 1;
  }
  return 0;
}

STDbg* ST_ReadDloFile(STSymbolTable* table, STDnm* dnm, int32_t iDlo, int32_t loadConfiguration,
                      int32_t loadType, int32_t reuse) {
  STDloFile* dlo = STDnm_DloFileFromIDloFile(dnm, iDlo);
  // ST_DLO_FAILED is set on each failure below and never cleared here, so a module that failed
  // once is not tried again while the bit stays set.
  if (dlo == nullptr || (dlo->state & ST_DLO_FAILED) != 0) return nullptr;
  STDbg* into = reuse != 0 ? dlo->dbg : nullptr;
  const char* path = dla_path(dnm);
  char* display = gen_strcat4(path, "(", base_name(dlo), ")");
  if (ST_FlagOn(STFLAG_reportDloLoads)) ST_Info("loading \"%s\"", display);

  std::FILE* file = ST_OpenDla(table, dnm);
  if (file == nullptr) {
    report_open_failure(".dlo load failed, ", path, errno);
    dlo->state |= ST_DLO_FAILED;
    gen_free_hook(display);
    return nullptr;
  }
  // The offset is unsigned but the seek takes a signed one; a value above INT64_MAX would turn
  // negative in the cast.
  if (dlo->offset > static_cast<uint64_t>(INT64_MAX) ||
      gen_fseek64(file, static_cast<int64_t>(dlo->offset), SEEK_SET) != 0) {
    ST_Error(".dlo load failed, could not seek to \"%s\"", display);
    ST_CloseDla(table, dnm, file);
    dlo->state |= ST_DLO_FAILED;
    gen_free_hook(display);
    return nullptr;
  }
  const bool newer = STDloFile_Flag(dlo, 1);
  const char* stamp = STDnm_StringFromISS(dnm, dlo->magic);
  STSymbolTable* previous = ST_SetCorruptionSymbolTable(table);
  (void)previous;
  STDbg* dbg =
      STDbg_ReadForDloFile(into, file, path, loadConfiguration, stamp, newer, newer, reuse != 0);
  ST_SetCorruptionSymbolTable(nullptr);
  if (dbg == nullptr) {
    ST_Error(".dlo load failed for \"%s\"", display);
    KAVRO_LogPrintf("libst", "exec mtime from symbol: 0x%x", dnm->executableTimeStamp);
    KAVRO_LogPrintf("libst", "exec mtime from file: 0x%x", dnm->executableTimeStampSeen);
    ST_CloseDla(table, dnm, file);
    // The reader frees the .dbg it was given to read into.
    if (into != nullptr) forget_dbg(table, dlo);
    dlo->state |= ST_DLO_FAILED;
    gen_free_hook(display);
    return nullptr;
  }
  gen_free_hook(display);
  ST_CloseDla(table, dnm, file);
  dlo->dbg = dbg;
  dlo->dbgLoadType = loadType;
  dlo->dbgLoadConfiguration = loadConfiguration;
  // Old .dnm files do not record which modules carry procedures.
  if (dnm->version <= 16) STDloFile_SetFlag(dlo, 5, (ST_HasProcInfoFromDbg(dbg) & 1) != 0);
  // The reader is not given the program or the module, so the links back to them are set here,
  // before the offset and relocation calls below receive the .dbg.
  dbg->dnm = dnm;
  dbg->symbolTable = table;
  dbg->iDlo = iDlo;
  dbg->dloFile = dlo;
  dbg->nextUpdateHook = STDbg_LoadNextUpdateDbg;
  dbg->prevUpdateHook = STDbg_LoadPrevUpdateDbg;
  if (dnm->offsetApplied != 0 && dnm->appliedOffsets != nullptr)
    ST_OffsetDbgFile(dbg, dnm->appliedOffsets);
  if (dnm->copyForwardOffsetApplied != 0 && dnm->copyForwardOffsets != nullptr)
    ST_OffsetDbgCopyForward(dbg, dnm->copyForwardOffsets);
  if (dnm->runTimeRelocationFlag != 0) ST_RunTimeRelocateDloFile(dbg);
  if (ST_FlagOn(STFLAG_setGAdrModeOnBuildReadWrite)) ST_SetGAdrModeFromSymbolTable(table);
  return dbg;
}

// --- unloading ---

int32_t ST_UnloadDloFile(STSymbolTable* table, STDloFile* dlo) {
  if (dlo == nullptr) return -1;
  if (ST_FlagOn(STFLAG_reportDloLoads))
    ST_Info("unloading \"%s(%s)\"", dla_path(dlo->dnm), base_name(dlo));
  // The caller may pass a null table; the one of the module's program is then used, so that the
  // slot can still be cleared.
  if (table == nullptr && dlo->dnm != nullptr) table = dlo->dnm->symbolTable;
  // Only this dlo file's own slot: an unloaded one must not free another's.
  if (table != nullptr && dlo->dbgLoadType >= 0 && dlo->dbgLoadType <= 5 &&
      table->tempDloSlots[dlo->dbgLoadType] == dlo)
    table->tempDloSlots[dlo->dbgLoadType] = nullptr;
  dlo->dbg = STDbg_DetachFrom(dlo->dbg);
  // Type 0 marks a module that is not loaded. The slot test above needs the old type, so this
  // reset has to come after it.
  dlo->dbgLoadType = 0;
  if (dlo->dnm != nullptr && dlo->dnm->iDnm == 0) dlo->state |= ST_DLO_GONE;
  return 0;
}

int32_t ST_UnloadTempDloFilesFromLoadType(STSymbolTable* table, int32_t loadType) {
  // Type 1 is permanent and has no temporary module to free, and type 0 is the unloaded state, so
  // both are refused.
  if (loadType < 2 || loadType > 5) {
    ST_Error("[ST_UnloadTempDloFilesFromLoadType] bad loadType(%d)", loadType);
    return -1;
  }
  if (table == nullptr) return -1;
  if (STDloFile* occupant = table->tempDloSlots[loadType]; occupant != nullptr)
    ST_UnloadDloFile(table, occupant);
  return 0;
}

int32_t ST_UnloadTempDloFilesFromDnm(STSymbolTable* table, STDnm* dnm) {
  if (table == nullptr) return -1;
  for (int32_t slot = 0; slot < 6; ++slot) {
    STDloFile* occupant = table->tempDloSlots[slot];
    if (occupant == nullptr || occupant->dnm != dnm) continue;
    ST_UnloadDloFile(table, occupant);
    // ST_UnloadDloFile clears the slot matching the module's load type; with this flag on, the
    // slot being visited is emptied even if the two differ.
    if (ST_FlagOn(STFLAG_ClearTempDloPtr)) table->tempDloSlots[slot] = nullptr;
  }
  return 0;
}
