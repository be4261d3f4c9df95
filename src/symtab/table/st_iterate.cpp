// Walks over a symbol table: the attached .dnm files in search order, the
// .dbg of every module (loaded on the way, in .dla offset order), searches
// over one record table of every .dnm or every .dbg, and the line stabs of
// a proc.
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

namespace {

constexpr uint8_t kInfoClass = 11;
constexpr uint8_t kLlcData = 1;
constexpr uint8_t kLlcProc = 2;
constexpr uint8_t kLlcUndefined = 11;
constexpr uint8_t kStmTypedef = 10;

// The order a walk follows: the context's slot, else the table's default.
const int32_t* order_of(const STDnmIterator* it) {
  // A context without a .dnm, marked by -1, uses order 0. A slot outside the orders gives null,
  // which ends the walk at once.
  const STSymbolTable* table = it->table;
  if (table->orders == nullptr || table->orderCount <= 0) return nullptr;
  int32_t slot = it->context != nullptr && it->context->iDnm != -1 ? it->context->iDnm : 0;
  if (slot < 0 || slot >= table->orderCount) return nullptr;
  return table->orders[slot];
}

bool flag(const STDloFile* d, int32_t n) { return STDloFile_Flag(d, n); }

// Whether a walk with `configuration` keeps the dlo file (its kind by the
// .dnm's version).
bool kind_kept(const STDloFile* d, int32_t configuration, int32_t version) {
  // From version 31 on, one flag or pair of flags decides the kind; older versions have looser
  // tests. Configuration 7 at version 30 needs flags 5 and 6, at version 20 only flag 5, and at
  // version 16 just flag 0 clear. Configurations 16 and 17 keep nothing below version 31.
  switch (configuration) {
    case 7:
    case 14:
      if (flag(d, 0)) return false;
      if (version >= 31) return flag(d, 6);
      if (version >= 17 && !flag(d, 5)) return false;
      if (version == 30 && !flag(d, 6)) return false;
      return true;
    case 8:
      if (flag(d, 0)) return false;
      if (version >= 31) return flag(d, 7) || flag(d, 8);
      if (version >= 17 && !flag(d, 5)) return false;
      if (version == 30 && !flag(d, 7) && !flag(d, 8)) return false;
      return true;
    case 13:
      if (flag(d, 0)) return false;
      return version < 31 || flag(d, 9);
    case 16:
      return flag(d, 10) && !flag(d, 0) && version >= 31;
    case 17:
      return flag(d, 11) && !flag(d, 0) && version >= 31;
    default:
      return true;
  }
}

// Leaves the search before the first .dnm, so the first next_record moves on to it. The filter is
// reset here, so a caller that wants one sets it after the start call.
int32_t start_search(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                     int32_t value) {
  ST_StartDnmIteration(&s->dnmIterator, table, context, value);
  s->index = -1;
  s->count = 0;
  s->current = nullptr;
  s->filter = 0;
  return 0;
}

// Must follow each start, also when the search stops early: it ends the .dnm walk, which gives
// back the hold on the .dla cache.
int32_t end_search(STSearch* s) {
  s->index = -1;
  s->count = 0;
  s->current = nullptr;
  s->filter = 0;
  return ST_EndDnmIteration(&s->dnmIterator);
}

// The next record of table `table` over every .dnm; empty tables are passed.
void* next_record(STSearch* s, int32_t table, size_t size) {
  for (;;) {
    STDnm* dnm = s->dnmIterator.dnm;
    // The count was taken when the walk entered this .dnm, while the array pointer is read again
    // on each call.
    if (dnm != nullptr && s->index + 1 < s->count) {
      ++s->index;
      char* array = static_cast<char*>(*STDnm_TableArrayPtr(dnm, table));
      s->current = array + static_cast<size_t>(s->index) * size;
      return s->current;
    }
    dnm = ST_NextDnm(&s->dnmIterator);
    s->index = -1;
    s->count = 0;
    s->current = nullptr;
    if (dnm == nullptr) return nullptr;
    if (*STDnm_TableArrayPtr(dnm, table) != nullptr) s->count = *STDnm_TableCountPtr(dnm, table);
  }
}

// Turns the iteration's result into 0 or 1. No module is loaded until the first record is asked
// for.
int32_t start_dbg_search(STDbgSearch* s, STSymbolTable* table, const STSearchContext* context,
                         int32_t loadConfiguration, int32_t temporary) {
  s->index = -1;
  s->count = 0;
  s->current = nullptr;
  return ST_StartDbgIteration(&s->dbgIterator, table, context, loadConfiguration, temporary) == 0
             ? 0
             : 1;
}

int32_t end_dbg_search(STDbgSearch* s) {
  s->index = -1;
  s->count = 0;
  s->current = nullptr;
  return ST_EndDbgIteration(&s->dbgIterator);
}

// Works like next_record, but moving on loads the next module. Records point into that module's
// arrays, so those from a temporary search must not be used after its end call.
template <typename Record>
Record* next_dbg_record(STDbgSearch* s, Record* STDbg::*array, int32_t STDbg::*count) {
  for (;;) {
    STDbg* dbg = s->dbgIterator.dbg;
    if (dbg != nullptr && s->index + 1 < s->count) {
      ++s->index;
      s->current = (dbg->*array) + s->index;
      return static_cast<Record*>(s->current);
    }
    dbg = ST_NextDbg(&s->dbgIterator);
    s->index = -1;
    s->count = 0;
    s->current = nullptr;
    if (dbg == nullptr) return nullptr;
    if (dbg->*array != nullptr) s->count = dbg->*count;
  }
}

// The search stays on the label it returned, so the next call goes on behind it, and different
// label filters can be mixed within one search.
template <typename Keep>
STLinkLabel* next_label_where(STSearch* s, Keep keep) {
  while (STLinkLabel* label = ST_NextLinkLabel(s))
    if (keep(label)) return label;
  return nullptr;
}

// The stabs of a proc run from iLineStab up to but not including iLineStabMax, so equal values
// mean that there are none.
bool has_stabs(const STProc* proc) {
  return proc != nullptr && proc->dbg != nullptr && proc->iLineStab != proc->iLineStabMax;
}

}  // namespace

// --- .dnm iteration ---

int32_t ST_StartDnmIteration(STDnmIterator* it, STSymbolTable* table,
                             const STSearchContext* context, int32_t value) {
  // The context is kept by pointer and read on each step, so it must live as long as the walk.
  it->table = table;
  it->context = context;
  it->iDnm = -1;
  it->position = -1;
  it->dnm = nullptr;
  it->value = value;
  // The walk keeps each .dla open while it reads its modules.
  if (table != nullptr) ST_DlaCacheHold(table);
  return 0;
}

STDnm* ST_NextDnm(STDnmIterator* it) {
  if (it->table == nullptr) return nullptr;
  ++it->position;
  // The walk ends at the -1 that closes the order, and also at an entry whose slot is empty. Such
  // an entry is not skipped, so the order must be kept up to date with the attached set.
  const int32_t* order = it->position < it->table->attachedCount ? order_of(it) : nullptr;
  STDnm* dnm = order != nullptr ? ST_DnmFromIDnm(it->table, order[it->position]) : nullptr;
  if (dnm == nullptr) {
    it->iDnm = -1;
    it->dnm = nullptr;
    return nullptr;
  }
  it->iDnm = order[it->position];
  it->dnm = dnm;
  return dnm;
}

int32_t ST_EndDnmIteration(STDnmIterator* it) {
  it->iDnm = -1;
  it->position = -1;
  it->dnm = nullptr;
  // The iterator keeps its table, so call this once for each start; a second call would release
  // the cache again.
  if (it->table != nullptr) ST_DlaCacheRelease(it->table);
  return 0;
}

// --- .dbg iteration ---

int32_t ST_StartDbgIteration(STDbgIterator* it, STSymbolTable* table,
                             const STSearchContext* context, int32_t loadConfiguration,
                             int32_t temporary) {
  ST_StartDnmIteration(&it->dnmIterator, table, context, 0);
  // Load type 2 marks modules that go again when the walk ends; those of type 1 stay loaded.
  it->loadType = temporary != 0 ? 2 : 1;
  it->loadConfiguration = loadConfiguration;
  it->started = 0;
  it->iDlo = -1;
  it->dloPosition = -1;
  it->startPosition = 0;
  it->dbg = nullptr;
  it->dloFilter = 0;
  if (table != nullptr && it->loadType == 2) ST_UnloadTempDloFilesFromLoadType(table, 2);
  return 0;
}

STDbg* ST_NextDbg(STDbgIterator* it) {
  // The first .dnm is fetched here and not at the start, so starting a walk reads nothing from the
  // table's order.
  if (it->started == 0) {
    ST_NextDnm(&it->dnmIterator);
    it->started = 1;
    it->iDlo = -1;
    it->dloPosition = -1;
    it->startPosition = 0;
  }
  while (STDnm* dnm = it->dnmIterator.dnm) {
    const int32_t count = dnm->dloFiles != nullptr ? dnm->dloFileCount : 0;
    // The position goes round in a ring. With three modules it takes 0, 1 and 2, wraps to 0 and
    // finds itself back at startPosition with iDlo set, which means the round is done. iDlo is -1
    // before the first module, so that one is not mistaken for the end, and a .dnm without modules
    // is passed at once.
    if (++it->dloPosition >= count) it->dloPosition = 0;
    if (it->dloPosition == it->startPosition && (it->iDlo != -1 || count == 0)) {
      ST_NextDnm(&it->dnmIterator);
      it->iDlo = -1;
      it->dloPosition = -1;
      it->startPosition = 0;
      continue;
    }
    // Modules in the order their .dbg files lie in the .dla.
    it->iDlo = dnm->dloFileByOffsets != nullptr && it->dloPosition < dnm->dloFileByOffsetCount
                   ? static_cast<int32_t>(dnm->dloFileByOffsets[it->dloPosition])
                   : it->dloPosition;
    if (static_cast<uint32_t>(it->iDlo) >= static_cast<uint32_t>(count)) {
      // Must differ from -1, which means that no module was visited yet. With one module and a bad
      // index entry, -1 would make the round start over without end.
      it->iDlo = -2;  // a bad index entry still counts towards the round
      continue;
    }
    STDloFile* dlo = &dnm->dloFiles[it->iDlo];
    if ((dlo->state & ST_DLO_GONE) != 0) continue;
    // The start call clears this filter, so it has to be set between that call and the first step.
    if (it->dloFilter != 0 && !(flag(dlo, 5) && (flag(dlo, 7) || flag(dlo, 8)))) continue;
    if (!kind_kept(dlo, it->loadConfiguration, static_cast<int32_t>(dnm->version))) continue;
    // A module that cannot be loaded is passed over, and the walk goes on with the next one.
    if (STDbg* dbg = ST_LoadDloFileFromDloFileInfo(dlo, it->loadConfiguration, it->loadType)) {
      it->dbg = dbg;
      return dbg;
    }
  }
  it->dbg = nullptr;
  return nullptr;
}

int32_t ST_EndDbgIteration(STDbgIterator* it) {
  it->iDlo = -1;
  it->dloPosition = -1;
  it->startPosition = -1;
  it->dbg = nullptr;
  STSymbolTable* table = it->dnmIterator.table;
  // The temporary modules are unloaded while the .dla cache is still held; the .dnm walk gives it
  // back last.
  if (table != nullptr && it->loadType != 1) ST_UnloadTempDloFilesFromLoadType(table, it->loadType);
  return ST_EndDnmIteration(&it->dnmIterator);
}

// --- record searches over every .dnm ---

int32_t ST_StartDloFileSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                              int32_t value) {
  return start_search(s, table, context, value);
}
STDloFile* ST_NextDloFile(STSearch* s) {
  return static_cast<STDloFile*>(next_record(s, STDNM_DLO_FILES, sizeof(STDloFile)));
}
int32_t ST_EndDloFileSearch(STSearch* s) { return end_search(s); }

int32_t ST_StartSectionSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                              int32_t value) {
  return start_search(s, table, context, value);
}
STSection* ST_NextSectionAll(STSearch* s) {
  return static_cast<STSection*>(next_record(s, STDNM_SECTIONS, sizeof(STSection)));
}
// Passes over sections of class 11; ST_NextSectionAll returns those as well. Both advance the same
// search.
STSection* ST_NextSection(STSearch* s) {
  while (STSection* section = ST_NextSectionAll(s))
    if (section->sc != kInfoClass) return section;
  return nullptr;
}
int32_t ST_EndSectionSearch(STSearch* s) { return end_search(s); }

int32_t ST_StartLinkAgainstSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                                  int32_t value) {
  return start_search(s, table, context, value);
}
STLinkAgainst* ST_NextLinkAgainst(STSearch* s) {
  return static_cast<STLinkAgainst*>(next_record(s, STDNM_LINKED_AGAINSTS, sizeof(STLinkAgainst)));
}
int32_t ST_EndLinkAgainstSearch(STSearch* s) { return end_search(s); }

int32_t ST_StartSourceFileSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                                 int32_t value) {
  return start_search(s, table, context, value);
}
STSourceFile* ST_NextSourceFile(STSearch* s) {
  return static_cast<STSourceFile*>(next_record(s, STDNM_FILES, sizeof(STSourceFile)));
}
int32_t ST_EndSourceFileSearch(STSearch* s) { return end_search(s); }

int32_t ST_StartLinkLabelSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                                int32_t value) {
  return start_search(s, table, context, value);
}
STLinkLabel* ST_NextLinkLabel(STSearch* s) {
  return static_cast<STLinkLabel*>(next_record(s, STDNM_LABELS, sizeof(STLinkLabel)));
}
STLinkLabel* ST_NextProcLinkLabel(STSearch* s) {
  // With the filter set, labels carrying flag 5 are returned along with the procs. It is read on
  // each call, so a change takes effect at the next label.
  const bool flagged = s->filter != 0;
  return next_label_where(s, [flagged](const STLinkLabel* l) {
    return l->llc == kLlcProc || (flagged && STLinkLabel_Flag(l, 5));
  });
}
STLinkLabel* ST_NextDataLinkLabel(STSearch* s) {
  return next_label_where(s, [](const STLinkLabel* l) { return l->llc == kLlcData; });
}
STLinkLabel* ST_NextUndefinedLinkLabel(STSearch* s) {
  return next_label_where(s, [](const STLinkLabel* l) { return l->llc == kLlcUndefined; });
}
STLinkLabel* ST_NextProcOrDataLinkLabel(STSearch* s) {
  return next_label_where(
      s, [](const STLinkLabel* l) { return l->llc == kLlcProc || l->llc == kLlcData; });
}
STLinkLabel* ST_NextProcOrUndefinedLinkLabel(STSearch* s) {
  return next_label_where(
      s, [](const STLinkLabel* l) { return l->llc == kLlcProc || l->llc == kLlcUndefined; });
}
STLinkLabel* ST_NextProcDataOrUndefinedLinkLabel(STSearch* s) {
  return next_label_where(s, [](const STLinkLabel* l) {
    return l->llc == kLlcProc || l->llc == kLlcUndefined || l->llc == kLlcData;
  });
}
int32_t ST_EndLinkLabelSearch(STSearch* s) { return end_search(s); }

int32_t ST_StartUserTypeSearch(STSearch* s, STSymbolTable* table, const STSearchContext* context,
                               int32_t value) {
  return start_search(s, table, context, value);
}
STUserType* ST_NextUserType(STSearch* s) {
  return static_cast<STUserType*>(next_record(s, STDNM_TYPES, sizeof(STUserType)));
}
// Shares its position with ST_NextUserType, so types that are passed over here do not come up
// again in the same search.
STUserType* ST_NextTypedefUserType(STSearch* s) {
  while (STUserType* type = ST_NextUserType(s))
    if (type->stm == kStmTypedef) return type;
  return nullptr;
}
int32_t ST_EndUserTypeSearch(STSearch* s) { return end_search(s); }

// --- record searches over every .dbg ---

int32_t ST_StartProcSearch(STDbgSearch* s, STSymbolTable* table, const STSearchContext* context,
                           int32_t loadConfiguration, int32_t temporary) {
  return start_dbg_search(s, table, context, loadConfiguration, temporary);
}
STProc* ST_NextProc(STDbgSearch* s) { return next_dbg_record(s, &STDbg::procs, &STDbg::procCount); }
int32_t ST_EndProcSearch(STDbgSearch* s) { return end_dbg_search(s); }

int32_t ST_StartFileSearch(STDbgSearch* s, STSymbolTable* table, const STSearchContext* context,
                           int32_t loadConfiguration, int32_t temporary) {
  return start_dbg_search(s, table, context, loadConfiguration, temporary);
}
STFile* ST_NextFile(STDbgSearch* s) { return next_dbg_record(s, &STDbg::files, &STDbg::fileCount); }
int32_t ST_EndFileSearch(STDbgSearch* s) { return end_dbg_search(s); }

// --- line stabs of a proc ---

STLineStab* ST_FirstLineStabFromProc(const STProc* proc) {
  if (!has_stabs(proc)) return nullptr;
  return STDbg_LineStabFromILineStab(proc->dbg, proc->iLineStab);
}

// Prefers the stab recorded as first by line, and takes the first one in the proc's range when
// that index is -1.
STLineStab* ST_EntryLineStabFromProc(const STProc* proc) {
  if (!has_stabs(proc)) return nullptr;
  const int32_t i =
      proc->iLineStabFirstByILine != -1 ? proc->iLineStabFirstByILine : proc->iLineStab;
  return STDbg_LineStabFromILineStab(proc->dbg, i);
}

STLineStab* ST_LastLineStabFromProc(const STProc* proc) {
  if (!has_stabs(proc)) return nullptr;
  return STDbg_LineStabFromILineStab(proc->dbg, proc->iLineStabMax - 1);
}

// Gives the position just past the last stab. It is a bound for comparing with and must not be
// read as a stab of this proc.
STLineStab* ST_EndLineStabFromProc(const STProc* proc) {
  if (ST_FirstLineStabFromProc(proc) == nullptr) return nullptr;
  // The accessor takes the count itself as the end position.
  return STDbg_LineStabFromILineStab(proc->dbg, proc->iLineStabMax);
}

// Skips the hidden stabs at the front and gives null when the proc has no other kind. Hidden stabs
// further on are not looked at.
STLineStab* ST_FirstLineStabPastFlaggedFromProc(const STProc* proc) {
  STLineStab* ls = ST_FirstLineStabFromProc(proc);
  STLineStab* end = ST_EndLineStabFromProc(proc);
  if (ls == nullptr || end == nullptr) return nullptr;
  while (ls < end && STLineStab_Field(ls, STLS_HIDDEN) != 0) ++ls;
  return ls < end ? ls : nullptr;
}

// Gives the line of the stab before this one. The proc's first stab has none before it within the
// proc, so the proc's own line is used instead.
int32_t ST_PrevILineFromProcAndLineStab(const STProc* proc, const STLineStab* stab) {
  if (proc == nullptr || stab == nullptr) return -1;
  STLineStab* first = ST_FirstLineStabFromProc(proc);
  if (first == nullptr) {
    ST_Error("[ST_PrevILineFromProcAndLineStab]");
    return -1;
  }
  if (stab == first) return proc->iLine;
  const STDbg* dbg = proc->dbg;
  // The upper bound lets the end position through, so passing the result of ST_EndLineStabFromProc
  // gives the line of the proc's last stab. The check is against the whole module, not the proc.
  // The lower bound keeps stab - 1 inside the array.
  if (stab <= dbg->lineStabs || stab > dbg->lineStabs + dbg->lineStabCount) return -1;
  return (stab - 1)->iLine;
}
