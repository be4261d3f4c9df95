// Accessors of records of loaded files that the loading machinery shares.
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

// Ownership is tested by pointer identity along record, module and .dnm: two .dnm objects with
// equal contents are still different owners. A null anywhere on the way gives 0, so callers need
// no checks of their own.
int32_t ST_IsDbgRecordInDnm(const STDnm* dnm, const STFile* record) {
  return dnm != nullptr && record != nullptr && record->dbg != nullptr && record->dbg->dnm == dnm
             ? 1
             : 0;
}

int32_t ST_IsDbgRecordInDnm(const STDnm* dnm, const STSym* record) {
  return dnm != nullptr && record != nullptr && record->dbg != nullptr && record->dbg->dnm == dnm
             ? 1
             : 0;
}

int32_t ST_IsDbgRecordInDnm2(const STDnm* dnm, const STFile* record) {
  return ST_IsDbgRecordInDnm(dnm, record);
}

int32_t ST_IsDbgRecordInDnm2(const STDnm* dnm, const STSym* record) {
  return ST_IsDbgRecordInDnm(dnm, record);
}

int32_t ST_IsProcInDnm(const STDnm* dnm, const STProc* proc) {
  return dnm != nullptr && proc != nullptr && proc->dbg != nullptr && proc->dbg->dnm == dnm ? 1 : 0;
}

// The way back from a module's file to the .dnm's list: iSourceFile indexes the source files of
// the .dnm that owns the module.
STSourceFile* ST_SourceFileFromFile(const STFile* file) {
  if (file == nullptr || file->dbg == nullptr || file->dbg->dnm == nullptr) return nullptr;
  return STDnm_SourceFileFromISourceFile(file->dbg->dnm, file->iSourceFile);
}

// The name is an offset into the strings of the file's own module, so a file without a module
// gives an empty name. The two functions below follow the same rule.
const char* ST_BaseNameFromFile(const STFile* file) {
  return file != nullptr && file->dbg != nullptr ? STDbg_StringFromISS(file->dbg, file->baseName)
                                                 : "";
}

const char* ST_RelNameFromFile(const STFile* file) {
  return file != nullptr && file->dbg != nullptr ? STDbg_StringFromISS(file->dbg, file->relName)
                                                 : "";
}

const char* ST_FullNameFromFile(const STFile* file) {
  return file != nullptr && file->dbg != nullptr ? STDbg_StringFromISS(file->dbg, file->fullName)
                                                 : "";
}

const char* ST_FullOrRelNameFromFile(const STFile* file) {
  if (file == nullptr) return "";
  const char* full = ST_FullNameFromFile(file);
  // A full name that is null or empty counts as absent, and the relative name is returned instead.
  return full != nullptr && *full != '\0' ? full : ST_RelNameFromFile(file);
}

STSection* ST_LinkedSectionFromSection(const STSection* section) {
  // linkedSectionNumber is read only when flag 8 is set; without it the section has no link to
  // report.
  if (section == nullptr || !STSection_Flag(section, 8)) return nullptr;
  return STDnm_SectionFromSectionNumber(section->dnm, section->linkedSectionNumber);
}

STSection* ST_AltLinkedSectionFromSection(const STSection* section) {
  if (section == nullptr || !STSection_Flag(section, 7)) return nullptr;
  return STDnm_SectionFromSectionNumber(section->dnm, section->linkedSectionNumber);
}

STUpdateInfo* STDnm_LastUpdate(STDnm* dnm) {
  if (dnm == nullptr || dnm->updateInfoCount <= 0 || dnm->updateInfos == nullptr) return nullptr;
  // Entries are taken from the end of the array: with a count of 3 this is index 2.
  return &dnm->updateInfos[dnm->updateInfoCount - 1];
}

// The .dnm keeps its own copy, so the caller may drop text afterwards. Text must not point into
// the current spareString, which is released before the copy is made. Null is stored as an empty
// string.
int32_t STDnm_SetSpareString(STDnm* dnm, const char* text) {
  if (dnm == nullptr) return -1;
  gen_free_hook(dnm->spareString);
  dnm->spareString = gen_strdup(text != nullptr ? text : "");
  return 0;
}

// Steps along the chain of dlo records, not of loaded modules, so the neighbour is loaded on
// demand. The last record gives null, as the first does in the function below.
STDbg* STDbg_LoadNextUpdateDbg(STDbg* dbg) {
  if (dbg == nullptr || dbg->dloFile == nullptr || dbg->dloFile->next == nullptr) return nullptr;
  return ST_LoadDloFileFromDloFileInfo(dbg->dloFile->next, 0, 1);
}

STDbg* STDbg_LoadPrevUpdateDbg(STDbg* dbg) {
  if (dbg == nullptr || dbg->dloFile == nullptr || dbg->dloFile->prev == nullptr) return nullptr;
  return ST_LoadDloFileFromDloFileInfo(dbg->dloFile->prev, 0, 1);
}
