// From .dnm records (link labels, source files, user types, dlo files) to
// the .dbg records they name, loading the module on the way, and back from a
// .dbg type symbol to its .dnm user type.
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Two unrelated number spaces share this enum: kProcedure and kUndefined are compared with a
// label's llc, kProcBegin and kProcDecl with a symbol's st.
enum : uint8_t { kProcedure = 2, kUndefined = 11, kProcBegin = 6, kProcDecl = 35 };
// The first two go to the loader during the table-wide walk. kConfirmByName is a caller's
// loadConfiguration that changes how a flag 18 label is checked. The 11 here has nothing to do
// with kUndefined, which is also 11.
enum : int32_t { kWalkConfiguration = 11, kWalkLoadType = 2, kConfirmByName = 14 };

// The table the .dnm is attached to, or null.
STSymbolTable* table_of(const STDnm* dnm) {
  // The stored pointer alone is not enough: the slot numbered iDnm must also hold this very .dnm.
  // With attachedCount 3, an iDnm of 3 or -1 gives null, and so does slot 2 once another .dnm sits
  // there.
  if (dnm == nullptr || dnm->symbolTable == nullptr) return nullptr;
  STSymbolTable* table = dnm->symbolTable;
  if (dnm->iDnm < 0 || dnm->iDnm >= table->attachedCount || table->attached[dnm->iDnm] != dnm)
    return nullptr;
  return table;
}

// Shared entry for the record lookups below. It checks the attachment and the module index first,
// so callers may pass a null .dnm or an index of -1 and get null back.
STDbg* load(STDnm* dnm, int32_t iDlo, int32_t configuration, int32_t loadType) {
  STSymbolTable* table = table_of(dnm);
  if (table == nullptr || iDlo < 0 || iDlo >= dnm->dloFileCount) return nullptr;
  return ST_LoadDloFile(table, dnm, iDlo, configuration, loadType);
}

}  // namespace

// The table is looked up only as a check that the owner is attached; the load itself works from
// the dlo record, with configuration 0 and load type 1 like the other default forms.
STDbg* ST_DbgFromDloFile(STDloFile* dloFile) {
  if (dloFile == nullptr || table_of(dloFile->dnm) == nullptr) return nullptr;
  return ST_LoadDloFileFromDloFileInfo(dloFile, 0, 1);
}

STDbg* ST_DbgFromLinkLabel(STLinkLabel* label, int32_t loadConfiguration, int32_t loadType) {
  if (label == nullptr) return nullptr;
  return load(label->dnm, label->iDbg, loadConfiguration, loadType);
}

STProc* ST_ProcFromLinkLabel(STLinkLabel* label) { return ST_ProcFromLinkLabelEx(label, 0, 1); }

// The label is classified before its module is loaded, so one that cannot be a procedure costs no
// load. An undefined label qualifies only with flag 5 or 18; with llc 11 and both clear the answer
// is null.
STProc* ST_ProcFromLinkLabelEx(STLinkLabel* label, int32_t loadConfiguration, int32_t loadType) {
  if (label == nullptr) return nullptr;
  const bool f18 = STLinkLabel_Flag(label, 18);
  const bool procedure =
      label->llc == kProcedure || (label->llc == kUndefined && (STLinkLabel_Flag(label, 5) || f18));
  if (!procedure || table_of(label->dnm) == nullptr) return nullptr;
  STDbg* dbg = load(label->dnm, label->iDbg, loadConfiguration, loadType);
  if (dbg == nullptr) return nullptr;
  // Flag 18 demands the check even when llc already says Procedure. By name, any proc found under
  // the mangled name confirms it; otherwise the symbol at iSym must be a kProcBegin.
  if (f18) {
    // The label must be confirmed to name a proc of the module.
    bool confirmed;
    if (loadConfiguration == kConfirmByName) {
      const char* mangled = STDnm_StringFromISS(label->dnm, label->mangleName);
      confirmed = STDbg_ProcFromMangledName(dbg, mangled != nullptr ? mangled : "", 0) != nullptr;
    } else {
      const STSym* sym = STDbg_SymFromISym(dbg, label->iSym);
      confirmed = sym != nullptr && sym->st == kProcBegin;
    }
    if (!confirmed) return nullptr;
  }
  // The proc comes from iSym even when the label was confirmed by name, so the name lookup decides
  // only whether there is an answer, not which one.
  return STDbg_ProcFromProcISym(dbg, label->iSym);
}

STSym* ST_SymFromLinkLabel(STLinkLabel* label) { return ST_SymFromLinkLabelEx(label, 0, 1); }

STSym* ST_SymFromLinkLabelEx(STLinkLabel* label, int32_t loadConfiguration, int32_t loadType) {
  if (label == nullptr) return nullptr;
  // An iDbg of -1 means the label names no module. Once the module loads, its answer is final,
  // even a null one; the walk below is reached only without a module or after a failed load.
  if (label->iDbg != -1) {
    if (STDbg* dbg = load(label->dnm, label->iDbg, loadConfiguration, loadType); dbg != nullptr)
      return STDbg_SymFromISym(dbg, label->iSym);
  }
  STSymbolTable* table = table_of(label->dnm);
  if (label->llc != kUndefined || table == nullptr) return nullptr;

  // Every module of every attached .dnm, loaded temporarily, for the first
  // Procedure-Declaration of the label's use name.
  const char* name = STDnm_StringFromISS(label->dnm, label->useName);
  // The match is kept as .dnm, module index and symbol index, not as a symbol pointer, because the
  // module it was found in may be unloaded before the result is built.
  STDnm* foundDnm = nullptr;
  int32_t foundDlo = -1, foundSym = -1;
  for (int32_t k = 0; k < table->attachedCount && foundDnm == nullptr; ++k) {
    STDnm* dnm = table->attached[k];
    if (dnm == nullptr) continue;
    for (int32_t i = 0; i < dnm->dloFileCount && foundDnm == nullptr; ++i) {
      // The special .dnm's modules come from files of their own, never from a
      // .dla: only those already attached are searched.
      STDbg* dbg = dnm->iDnm == 0
                       ? dnm->dloFiles[i].dbg
                       : ST_LoadDloFile(table, dnm, i, kWalkConfiguration, kWalkLoadType);
      STSymSearch search;
      if (ST_StartSymSearchFromDbg(&search, dbg) != 0) continue;
      // Set after the search is started and before the first symbol is fetched, so that the
      // declarations looked for here are among the results.
      search.includeProcDecls = 1;
      for (STSym* sym = ST_NextSymFromName(&search, name); sym != nullptr;
           sym = ST_NextSymFromName(&search, name)) {
        // Other kinds of symbol can carry the same name, so the search goes on past them to the
        // next match.
        if (sym->st != kProcDecl) continue;
        foundDnm = dnm;
        foundDlo = i;
        foundSym = static_cast<int32_t>(sym - dbg->syms);
        break;
      }
    }
  }
  // Runs whether or not a match was found, so the walk's modules do not stay loaded. It must come
  // before the load below, which brings the chosen module back with the caller's own configuration
  // and load type.
  ST_UnloadTempDloFilesFromLoadType(table, kWalkLoadType);
  if (foundDnm == nullptr) return nullptr;
  STDbg* dbg = ST_LoadDloFile(table, foundDnm, foundDlo, loadConfiguration, loadType);
  return dbg != nullptr ? STDbg_SymFromISym(dbg, foundSym) : nullptr;
}

// With sameModule set, iDlo is ignored and iSym indexes dbg itself. Otherwise iDlo picks a module
// of the same .dnm: {iDlo 4, iSym 20} is symbol 20 of its fifth module.
STSym* ST_SymFromDloAndISym(const STDloAndISym* reference, STDbg* dbg, int32_t sameModule) {
  if (reference == nullptr || dbg == nullptr) return nullptr;
  if (sameModule != 0) return STDbg_SymFromISym(dbg, reference->iSym);
  STDnm* dnm = dbg->dnm;
  if (dnm == nullptr || reference->iDlo < 0 || reference->iDlo >= dnm->dloFileCount) return nullptr;
  STDbg* other = load(dnm, reference->iDlo, 0, 1);
  return other != nullptr ? STDbg_SymFromISym(other, reference->iSym) : nullptr;
}

STFile* ST_FileFromSourceFile(STSourceFile* sourceFile, int32_t loadConfiguration,
                              int32_t loadType) {
  if (sourceFile == nullptr) return nullptr;
  STDbg* dbg = load(sourceFile->dnm, sourceFile->iDbg, loadConfiguration, loadType);
  if (dbg == nullptr) return nullptr;
  // The version decides what iFile means: from 12 on it is a file index, before that a symbol
  // index. Reading sourceFile->dnm needs no null check here, since load has already failed for a
  // null one.
  if (sourceFile->dnm->version >= 12) return STDbg_FileFromIFile(dbg, sourceFile->iFile);
  // Older files name the file by its File-Begin symbol.
  STFile* file = STDbg_FileFromFileBeginISym(dbg, sourceFile->iFile);
  if (file == nullptr) ST_Error("[ST_FileFromSourceFile]: OOPS!");
  return file;
}

STFile* ST_FileFromSourceFileDefault(STSourceFile* sourceFile) {
  return ST_FileFromSourceFile(sourceFile, 0, 1);
}

STSym* ST_SymFromUserTypeEx(STUserType* userType, int32_t loadConfiguration, int32_t loadType) {
  if (userType == nullptr) return nullptr;
  STDbg* dbg = load(userType->dnm, userType->iDbg, loadConfiguration, loadType);
  return dbg != nullptr ? STDbg_SymFromISym(dbg, userType->iSym) : nullptr;
}

STSym* ST_SymFromUserType(STUserType* userType) { return ST_SymFromUserTypeEx(userType, 0, 1); }

STUserType* ST_UserTypeFromSym(STSym* sym) {
  if (sym == nullptr || sym->dbg == nullptr || sym->dbg->dnm == nullptr) return nullptr;
  STDnm* dnm = sym->dbg->dnm;
  const int32_t iDlo = sym->dbg->iDlo;
  // Pointer distance gives the index, so sym must point into the module's own syms array; a copy
  // of the symbol would give a meaningless number.
  const int32_t iSym = static_cast<int32_t>(sym - sym->dbg->syms);
  // The name lookup, narrowed by stm, comes first. If it fails, the scan below looks for the user
  // type recorded at exactly this module and symbol index, the reverse of ST_SymFromUserTypeEx.
  if (STUserType* t = STDnm_UserTypeFromMangledName(dnm, ST_MangledNameFromSym(sym), 0, sym->stm);
      t != nullptr)
    return t;
  for (int32_t i = 0; i < dnm->userTypeCount; ++i)
    if (dnm->userTypes[i].iDbg == iDlo && dnm->userTypes[i].iSym == iSym) return &dnm->userTypes[i];
  return nullptr;
}
