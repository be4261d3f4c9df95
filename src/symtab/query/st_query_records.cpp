// Record accessors that lead from one record to another, the small numbers
// and flags clients read, the keys and locations that name records across
// files, and the procedures of a module's file record.
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Flag bit n of a procedure's stored flag word (the reader keeps the bits
// at other places in memory).
int32_t proc_flag(const STProc* proc, int32_t n) { return STProc_StoredFlag(proc, n) ? 1 : 0; }

// The record's position in an array of `count`, or -1 when it lies outside.
template <typename Record>
int32_t position_in(const Record* record, const Record* array, int32_t count) {
  // Valid positions run from 0 to count - 1. In an array of 4, the address of element 3 gives 3,
  // and the address just past it gives -1. The bounds are tested before the subtraction, which has
  // a meaning only within one array.
  if (record == nullptr || array == nullptr || record < array || record >= array + count) return -1;
  return ST_IndexFromInt64(record - array);
}

// A procedure of the file: its own file index and, with trz3, line stabs.
bool proc_of_file(const STProc* proc, int32_t iFile) {
  // The index must match even inside the file's own run, since walk tests each procedure it
  // passes. With trz3 on, equal iLineStab and iLineStabMax mean an empty stab range, and the
  // procedure is skipped.
  if (proc->iFile != iFile) return false;
  return !ST_FlagOn(STFLAG_trz3) || proc->iLineStab != proc->iLineStabMax;
}

}  // namespace

// --- procedures ---

int32_t ST_ILineFromProc(const STProc* proc) { return proc != nullptr ? proc->iLine : -1; }
int32_t ST_ILine2FromProc(const STProc* proc) {
  return proc != nullptr ? proc->iLineFirstLbrac : -1;
}
int32_t ST_ILineMaxFromProc(const STProc* proc) { return proc != nullptr ? proc->iLineMax : -1; }

// Prefers the line of the first stab. Without one, iLineFirstLbrac stands in, but only when
// positive: 12 gives 12, while 0 gives -1.
int32_t ST_FirstStabLineFromProc(const STProc* proc) {
  if (proc == nullptr) return -1;
  if (const STLineStab* stab = ST_FirstLineStabFromProc(proc); stab != nullptr) return stab->iLine;
  return proc->iLineFirstLbrac > 0 ? proc->iLineFirstLbrac : -1;
}

// Falls back to iLineMax as it is stored, without the test for a positive value that
// ST_FirstStabLineFromProc makes.
int32_t ST_LastStabLineFromProc(const STProc* proc) {
  if (proc == nullptr) return -1;
  if (const STLineStab* stab = ST_LastLineStabFromProc(proc); stab != nullptr) return stab->iLine;
  return proc->iLineMax;
}

// Compares the two stored name fields, not the characters they lead to, so no string has to be
// read.
int32_t ST_HasDistinctMangledNameFromProc(const STProc* proc) {
  return proc != nullptr && proc->mangledName != proc->useName ? 1 : 0;
}

STSym* ST_SymFromProc(const STProc* proc) {
  if (proc == nullptr || proc->dbg == nullptr) return nullptr;
  return STDbg_SymFromISym(proc->dbg, proc->iSym);
}

STFile* ST_FileFromProc(const STProc* proc) {
  if (proc == nullptr || proc->dbg == nullptr) return nullptr;
  return STDbg_FileFromIFile(proc->dbg, proc->iFile);
}

// The symbol is turned into its index first, because procedures are looked up by the index of
// their symbol. An index of -1 ends the search.
STProc* ST_ProcFromSym(const STSym* sym) {
  if (sym == nullptr || sym->dbg == nullptr) return nullptr;
  const int32_t iSym = STDbg_ISymFromSym(sym->dbg, sym);
  return iSym == -1 ? nullptr : STDbg_ProcFromProcISym(sym->dbg, iSym);
}

// Both parts must agree, since a symbol index is unique only within its module. The .dnm is not
// compared, so the label and the procedure must come from the same one for the answer to mean
// anything.
int32_t ST_IsLinkLabelOfProc(const STLinkLabel* label, const STProc* proc) {
  if (label == nullptr || proc == nullptr || proc->dbg == nullptr) return 0;
  return label->iDbg == proc->dbg->iDlo && label->iSym == proc->iSym ? 1 : 0;
}

int32_t ST_HasLinesFromProc(const STProc* proc) {
  if (proc == nullptr || ST_HasProcInfoFromDbg(proc->dbg) == 0) return 0;
  // With trz2 on, information for the module is not enough: the procedure itself must have a first
  // line stab.
  if (ST_FlagOn(STFLAG_trz2)) return ST_FirstLineStabFromProc(proc) != nullptr ? 1 : 0;
  return 1;
}

// The order of the tests decides. Assembly is refused even when the module has procedure
// information; next, a result of exactly 1 accepts. Only then can flag 0 of the dlo file refuse,
// and what is left counts as a source procedure.
int32_t ST_IsSourceProc(const STProc* proc) {
  if (proc == nullptr) return 0;
  const STDbg* dbg = proc->dbg;
  if (STDbg_Language(dbg) == ST_LC_ASSEMBLY) return 0;
  if (ST_HasProcInfoFromDbg(dbg) == 1) return 1;
  if (dbg != nullptr && dbg->dloFile != nullptr && STDloFile_Flag(dbg->dloFile, 0)) return 0;
  return 1;
}

// Whether the flag is stored depends on the .dbg version. Above 25 it is read at once; from 7 to
// 25 only if bit 0 of the procedure directory's attr1 is set; up to 6 the answer is 0. Version 20
// with attr1 equal to 2 therefore gives 0, and with 3 it gives the stored flag.
int32_t ST_ProcFlag1FromProc(const STProc* proc) {
  if (proc == nullptr || proc->dbg == nullptr) return 0;
  const STDbg* dbg = proc->dbg;
  const bool stored =
      dbg->version > 25 || (dbg->version > 6 && (dbg->directory[STDBG_PROCS].attr1 & 1) != 0);
  return stored ? proc_flag(proc, 1) : 0;
}
int32_t ST_ProcFlag2FromProc(const STProc* proc) { return proc_flag(proc, 2); }
int32_t ST_ProcFlag7FromProc(const STProc* proc) { return proc_flag(proc, 7); }

// The end address is exclusive, so a procedure from 0x1000 to 0x1040 has size 64 and an empty
// range gives 0.
int64_t ST_SizeFromProc(const STProc* proc) {
  if (proc == nullptr) return 0;
  gadr size;
  gadr_sub(&size, &proc->end, &proc->begin);
  return static_cast<int64_t>(gadr_to_u64(&size));
}

// Versions before 6 report 0 whatever the record's byte holds.
int32_t ST_LastByteFromProc(const STProc* proc) {
  return proc != nullptr && proc->dbg != nullptr && proc->dbg->version >= 6 ? proc->procByte : 0;
}

int32_t ST_DnmHeaderByteFromProc(const STProc* proc) {
  if (proc == nullptr || proc->dbg == nullptr || proc->dbg->dnm == nullptr) return 0;
  return STDnm_HeaderKind(proc->dbg->dnm);
}

// --- link labels, dlo files, libraries, .dbg files ---

STDloFile* ST_DloFileFromLinkLabel(const STLinkLabel* label) {
  // iDbg is an index into the label's own .dnm, so it must be resolved there and not in the .dnm
  // of the caller's handle.
  if (label == nullptr || label->dnm == nullptr) return nullptr;
  return STDnm_DloFileFromIDloFile(label->dnm, label->iDbg);
}

STSourceFile* ST_SourceFileFromLinkLabel(const STLinkLabel* label) {
  if (label == nullptr || label->dnm == nullptr) return nullptr;
  return STDnm_SourceFileFromISourceFile(label->dnm, label->iSourceFile);
}

// Goes by way of the dlo file and may differ from ST_SourceFileFromLinkLabel, which uses the
// label's own source-file index. A missing dlo file comes through as null and gives null.
STSourceFile* ST_TopLevelSourceFileFromLinkLabel(const STLinkLabel* label) {
  return ST_TopLevelSourceFileFromDloFile(ST_DloFileFromLinkLabel(label));
}

int32_t ST_LabelFlag2FromLinkLabel(const STLinkLabel* label) {
  return label != nullptr && STLinkLabel_Flag(label, 2) ? 1 : 0;
}
int32_t ST_LabelFlag7FromLinkLabel(const STLinkLabel* label) {
  return label != nullptr && STLinkLabel_Flag(label, 7) ? 1 : 0;
}
int32_t ST_LabelFlag18FromLinkLabel(const STLinkLabel* label) {
  return label != nullptr && STLinkLabel_Flag(label, 18) ? 1 : 0;
}

STLibrary* ST_LibraryFromDloFile(const STDloFile* dlo) {
  if (dlo == nullptr || dlo->dnm == nullptr) return nullptr;
  return STDnm_LibraryFromILibrary(dlo->dnm, dlo->iLibrary);
}

STSourceFile* ST_TopLevelSourceFileFromDloFile(const STDloFile* dlo) {
  if (dlo == nullptr || dlo->dnm == nullptr) return nullptr;
  return STDnm_SourceFileFromISourceFile(dlo->dnm, dlo->iTopLevelSourceFile);
}

int32_t ST_DloFlag0FromDloFile(const STDloFile* dlo) {
  return dlo != nullptr && STDloFile_Flag(dlo, 0) ? 1 : 0;
}

STDnm* ST_DnmFromDloFile(const STDloFile* dlo) { return dlo != nullptr ? dlo->dnm : nullptr; }

STDloFile* STDbg_DloFile(const STDbg* dbg) { return dbg != nullptr ? dbg->dloFile : nullptr; }

namespace {

// Resolves the module's index through its .dnm, whereas STDbg_DloFile returns the pointer kept in
// the module.
STDloFile* dlo_of_dbg(const STDbg* dbg) {
  if (dbg == nullptr || dbg->dnm == nullptr) return nullptr;
  return STDnm_DloFileFromIDloFile(dbg->dnm, dbg->iDlo);
}

// Tries the procedures in array order and returns the first whose range holds the address. Empty
// ranges are left out before the position test, so a record without code of its own never answers
// for an address.
STProc* proc_in_dbg(STDbg* dbg, const gadr* address) {
  if (dbg == nullptr || dbg->procs == nullptr || address == nullptr) return nullptr;
  for (int32_t i = 0; i < dbg->procCount; ++i) {
    STProc* p = &dbg->procs[i];
    if (gadr_compare(&p->begin, &p->end) != 0 &&
        gadr_range_position(address, &p->begin, &p->end) == 0)
      return p;
  }
  return nullptr;
}

}  // namespace

STDloFile* ST_DloFileFromSym(const STSym* sym) {
  return sym != nullptr ? dlo_of_dbg(sym->dbg) : nullptr;
}
STDloFile* ST_DloFileFromSym(const STFile* file) {
  return file != nullptr ? dlo_of_dbg(file->dbg) : nullptr;
}

STProc* ST_ProcInDbgFromAdr(const STSym* sym, const gadr* address) {
  return sym != nullptr ? proc_in_dbg(sym->dbg, address) : nullptr;
}
STProc* ST_ProcInDbgFromAdr(const STFile* file, const gadr* address) {
  return file != nullptr ? proc_in_dbg(file->dbg, address) : nullptr;
}

// --- source files and .dbg file records ---

int32_t ST_SourceFileKindFromSourceFile(const STSourceFile* f) {
  // The kind sits in bits 2 to 4 of state. A state of 0x0D shifted right by 2 is 3, so the kind is
  // 3. A null source file reads as kind 2.
  return f != nullptr ? (f->state >> 2) & 7 : 2;
}

int32_t ST_SourceFileKindFromFile(const STFile* file) {
  return ST_SourceFileKindFromSourceFile(ST_SourceFileFromFile(file));
}

void ST_SetSourceFileKindFromFile(const STFile* file, int32_t value) {
  STSourceFile* f = ST_SourceFileFromFile(file);
  if (f == nullptr) return;
  // Only bits 2 to 4 change; the other bits of state hold unrelated values and must survive.
  // Writing 5 into 0x0F clears it to 0x03 and adds 0x14, giving 0x17. Values above 7 lose their
  // high bits, so 9 is stored as 1.
  f->state = (f->state & ~0x1C) | ((value & 7) << 2);
}

int32_t ST_IsTopLevelSourceFile(const STSourceFile* f) {
  if (f == nullptr) return 0;
  // Files of .dnm versions above 16 carry the answer in flag 2, and nothing else is asked. A
  // record without a .dnm falls through to the older rules.
  if (f->dnm != nullptr && f->dnm->version > 16) return STSourceFile_Flag(f, 2) ? 1 : 0;
  if (f->iFile == 0) return 1;
  // Older files do not mark it: a header is never the top-level file.
  const char* base = ST_BaseNameFromSourceFile(f);
  // Counts the length of the name; the test below needs at least two characters before it may look
  // at the last two.
  size_t n = 0;
  while (base[n] != '\0') ++n;
  // Only a name ending in .h or .H is refused: "defs.h" gives 0, while "main.c" and "defs.hpp"
  // give 1.
  return n >= 2 && base[n - 2] == '.' && (base[n - 1] == 'h' || base[n - 1] == 'H') ? 0 : 1;
}

// The time belongs to the .dnm, so all of its source files report the same value.
int32_t ST_ExecMtimeFromSourceFile(const STSourceFile* f) {
  return f != nullptr && f->dnm != nullptr ? f->dnm->executableTimeStampSeen : 0;
}

// Works from the record's place in memory. The pointer must lead into the .dnm's own array; a copy
// of the record gives -1.
int32_t ST_ISourceFileFromSourceFile(const STSourceFile* f) {
  if (f == nullptr || f->dnm == nullptr) return -1;
  return position_in(f, f->dnm->sourceFiles, f->dnm->sourceFileCount);
}

// Starts from the handle's procedure, but resolves the source-file index in the handle's .dnm.
STSourceFile* ST_SourceFileFromSymHandle(const STSymHandle* handle) {
  if (handle == nullptr || handle->dnm == nullptr) return nullptr;
  const STFile* file = ST_FileFromProc(handle->proc);
  if (file == nullptr) return nullptr;
  return STDnm_SourceFileFromISourceFile(handle->dnm, file->iSourceFile);
}

// The .dnm is not used for the lookup, yet a handle without one gets null, as in
// ST_SourceFileFromSymHandle.
STFile* ST_FileFromSymHandle(const STSymHandle* handle) {
  if (handle == nullptr || handle->dnm == nullptr) return nullptr;
  return ST_FileFromProc(handle->proc);
}

STDbg* ST_DbgFromFile(const STFile* file) { return file != nullptr ? file->dbg : nullptr; }

int32_t ST_IDloFromFile(const STFile* file) {
  return file != nullptr && file->dbg != nullptr ? file->dbg->iDlo : -1;
}

// The file record has no line of its own here: the value is that of the first procedure
// ST_FirstProcFromFile accepts, or -1 when there is none. With trz3 on, procedures without line
// stabs are therefore passed over.
int32_t ST_ILineFromFile(const STFile* file) {
  return ST_ILineFromProc(ST_FirstProcFromFile(file));
}

int32_t ST_ILineMaxFromFile(const STFile* file) {
  return ST_ILineMaxFromProc(ST_LastProcFromFile(file));
}

int32_t ST_HasSourceInfoFromFile(const STFile* file) {
  return file != nullptr && ST_HasProcInfoFromDbg(file->dbg) != 0 ? 1 : 0;
}

// Asks only whether the file's procedure run is non-empty. It does not look at the procedures, so
// ST_FirstProcFromFile can still return null for such a file.
int32_t ST_HasProcsWithSourceInfoFromFile(const STFile* file) {
  return ST_HasSourceInfoFromFile(file) != 0 && file->iProc != file->iProcMax ? 1 : 0;
}

// The exact opposite of ST_HasSourceInfoFromFile, also for a null file, which lacks source
// information.
int32_t ST_LacksSourceInfoFromFile(const STFile* file) {
  return file == nullptr || ST_HasProcInfoFromDbg(file->dbg) == 0 ? 1 : 0;
}

int32_t ST_DloFlag4FromFile(const STFile* file) {
  if (file == nullptr || file->dbg == nullptr || file->dbg->dloFile == nullptr) return 0;
  return STDloFile_Flag(file->dbg->dloFile, 4) ? 1 : 0;
}

// Translates an index into the module's file records to an index into the .dnm's source files. The
// two count different tables and must not be mixed.
int32_t STDbg_ISourceFileFromIFile(STDbg* dbg, int32_t iFile) {
  if (dbg == nullptr) return -1;
  const STFile* file = STDbg_FileFromIFile(dbg, iFile);
  return file != nullptr ? file->iSourceFile : -1;
}

// --- symbols ---

int32_t ST_ISymSkipFromSym(const STSym* sym, int32_t iSym) {
  // Gives the index at which a walk goes on after this symbol. At index 10, a block begin with
  // iAux 25 gives 25 and a plain symbol gives 11.
  if (sym == nullptr) return iSym + 1;
  if (sym->st == ST_ST_PROC_BEGIN) {
    // For a procedure, iAux leads to an auxiliary word that holds the next index, while a block
    // keeps that index in iAux itself. If the word cannot be read the result is -1, which callers
    // must check before using it as an index.
    const uint32_t* aux = STDbg_AuxFromIAux(sym->dbg, sym->iAux, 4);
    return aux != nullptr ? static_cast<int32_t>(*aux) : -1;
  }
  if (sym->st == ST_ST_BLOCK_BEGIN) return sym->iAux;
  return iSym + 1;
}

int32_t ST_IsParamLocalOrLabelSym(const STSym* sym) {
  return sym != nullptr && (sym->st == 3 || sym->st == 4 || sym->st == 5) ? 1 : 0;
}

// --- keys and locations ---

STIndexKey* ST_IndexKeyFromDbgAndIndex(STIndexKey* key, const STDbg* dbg, int32_t index) {
  // The index is stored even without a module; only the two parts that name the module become -1.
  if (key == nullptr) return nullptr;
  key->iDlo = dbg != nullptr ? dbg->iDlo : -1;
  key->iDnm = dbg != nullptr && dbg->dnm != nullptr ? dbg->dnm->iDnm : -1;
  key->index = index;
  return key;
}

void ST_IndexKeyClear(STIndexKey* key) {
  if (key == nullptr) return;
  key->iDnm = key->iDlo = key->index = -1;
}

// Only the index decides. A key with index 7 and no module is not null, though its other parts are
// -1.
int32_t ST_IndexKeyIsNull(const STIndexKey* key) {
  return key == nullptr || key->index == -1 ? 1 : 0;
}

int32_t ST_IndexKeyEqual(const STIndexKey* a, const STIndexKey* b) {
  // Two null pointers are equal, but a null pointer and a cleared key are not, although
  // ST_IndexKeyIsNull accepts both.
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  return a->iDnm == b->iDnm && a->iDlo == b->iDlo && a->index == b->index ? 1 : 0;
}

void ST_IndexKeyCopy(STIndexKey* destination, const STIndexKey* source) {
  if (destination != nullptr && source != nullptr) *destination = *source;
}

void ST_DnmKeyCopy(STDnmKey* destination, const STDnmKey* source) {
  if (destination != nullptr && source != nullptr) *destination = *source;
}

namespace {

void clear_location(STCrossReferenceLocation* location) {
  // Leaves kind untouched. Of the functions here only ST_LocationFromCrossReference sets it, so
  // after the others it still holds what the caller had there.
  location->iDnm = location->iSourceFile = location->iLine = location->iCol = -1;
  location->reserved = nullptr;
}

}  // namespace

void ST_LocationFromSourceFile(STCrossReferenceLocation* location, const STSourceFile* f,
                               int32_t line, int32_t column) {
  if (location == nullptr) return;
  if (f == nullptr) {
    clear_location(location);
    return;
  }
  location->iDnm = f->dnm != nullptr ? f->dnm->iDnm : -1;
  // Becomes -1 when the record lies outside its .dnm's array; line and column are still stored.
  location->iSourceFile = ST_ISourceFileFromSourceFile(f);
  location->iLine = line;
  location->iCol = column;
  location->reserved = nullptr;
}

void ST_LocationFromFile(STCrossReferenceLocation* location, const STFile* file, int32_t line,
                         int32_t column) {
  if (location == nullptr) return;
  if (file == nullptr) {
    clear_location(location);
    return;
  }
  const STDbg* dbg = file->dbg;
  location->iDnm = dbg != nullptr && dbg->dnm != nullptr ? dbg->dnm->iDnm : -1;
  // The file record already holds the .dnm's source-file index, so no translation is needed here.
  location->iSourceFile = file->iSourceFile;
  location->iLine = line;
  location->iCol = column;
  location->reserved = nullptr;
}

void ST_LocationFromCrossReference(STCrossReferenceLocation* location, STDbg* dbg,
                                   const STCrossReference* reference) {
  if (location == nullptr) return;
  // Clearing first means that a missing module or reference leaves a cleared location and no
  // values from an earlier use.
  clear_location(location);
  if (dbg == nullptr || reference == nullptr) return;
  location->iDnm = dbg->dnm != nullptr ? dbg->dnm->iDnm : -1;
  location->iSourceFile = STDbg_ISourceFileFromIFile(dbg, reference->iFile);
  location->iLine = reference->iLine;
  location->iCol = reference->iCol;
  location->kind = static_cast<int32_t>(reference->refType);
}

void ST_LocationFromHashDefine(STCrossReferenceLocation* location, const STHashDefine* record) {
  if (location == nullptr) return;
  clear_location(location);
  if (record == nullptr) return;
  location->iLine = record->iLine;
  location->iCol = record->iCol;
  // Without bit 0 in flags, iDnm and iSourceFile stay at -1 from the clearing, and only line and
  // column are known. With it, iFile is used directly as a source-file index.
  if ((record->flags & 1) != 0) {
    location->iDnm = record->dnm != nullptr ? record->dnm->iDnm : -1;
    location->iSourceFile = record->iFile;
  }
}

void ST_LocationFromHashDefine(STCrossReferenceLocation* location, const STDbgHashDefine* record) {
  if (location == nullptr) return;
  clear_location(location);
  if (record == nullptr) return;
  location->iLine = record->iLine;
  location->iCol = record->iCol;
  STDbg* dbg = record->dbg;
  location->iDnm = dbg != nullptr && dbg->dnm != nullptr ? dbg->dnm->iDnm : -1;
  // In this record iFile counts the module's file records, so it is translated, unlike in the
  // overload above.
  location->iSourceFile = STDbg_ISourceFileFromIFile(dbg, record->iFile);
}

// Returns 0 on success and 1 when there was nothing to clear.
int32_t ST_LocationClear(STCrossReferenceLocation* location) {
  if (location == nullptr) return 1;
  clear_location(location);
  return 0;
}

// --- procedures of a file record ---

namespace {

// The file's position, and the first and last procedure of its run; false
// when the run is empty or either end is missing.
bool file_run(const STFile* file, int32_t* iFile, STProc** first, STProc** last) {
  // The run goes from iProc up to but not including iProcMax: with 5 and 8 the first procedure is
  // 5 and the last is 7. An empty run has to be refused here, because its last index would lie
  // before its first.
  if (file == nullptr || file->dbg == nullptr || file->iProc == file->iProcMax) return false;
  STDbg* dbg = file->dbg;
  *iFile = position_in(file, dbg->files, dbg->fileCount);
  *first = STDbg_ProcFromIProc(dbg, file->iProc);
  *last = STDbg_ProcFromIProc(dbg, file->iProcMax - 1);
  return *first != nullptr && *last != nullptr;
}

// From `from` towards `to` (inclusive), by `step`; null past the end.
STProc* walk(STProc* from, STProc* to, int32_t step, int32_t iFile) {
  // Catches a start that is already past the end, as when the next procedure is asked for after
  // the last one of the run.
  if (step > 0 ? from > to : from < to) return nullptr;
  for (STProc* p = from;; p += step) {
    if (proc_of_file(p, iFile)) return p;
    // Tested after the procedure itself, so the end is still examined and the pointer never steps
    // beyond it.
    if (p == to) return nullptr;
  }
}

}  // namespace

STProc* ST_FirstProcFromFile(const STFile* file) {
  int32_t iFile = -1;
  STProc *first = nullptr, *last = nullptr;
  return file_run(file, &iFile, &first, &last) ? walk(first, last, 1, iFile) : nullptr;
}

STProc* ST_LastProcFromFile(const STFile* file) {
  int32_t iFile = -1;
  STProc *first = nullptr, *last = nullptr;
  return file_run(file, &iFile, &first, &last) ? walk(last, first, -1, iFile) : nullptr;
}

STProc* ST_NextProcFromFileAndProc(const STFile* file, const STProc* proc) {
  int32_t iFile = -1;
  STProc *first = nullptr, *last = nullptr;
  if (proc == nullptr || !file_run(file, &iFile, &first, &last)) return nullptr;
  // A procedure outside the file's run has no successor in it. The check also keeps the start of
  // the walk within one step of the run.
  if (proc < first || proc > last) return nullptr;
  // Starts one past the given procedure and filters on that procedure's own file index, not on the
  // position file_run found.
  return walk(const_cast<STProc*>(proc) + 1, last, 1, proc->iFile);
}

STProc* ST_PrevProcFromFileAndProc(const STFile* file, const STProc* proc) {
  int32_t iFile = -1;
  STProc *first = nullptr, *last = nullptr;
  if (proc == nullptr || !file_run(file, &iFile, &first, &last)) return nullptr;
  if (proc < first || proc > last) return nullptr;
  // Mirror of the forward step: for the first procedure of the run the start lies before the end,
  // and walk returns null at once.
  return walk(const_cast<STProc*>(proc) - 1, first, -1, proc->iFile);
}
