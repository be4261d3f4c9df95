// Line cross references: the cross-reference records of a range of lines of
// one source file, from the file's own module and, for a header, from every
// module the .dnm lists for it; and the restriction of a link-label list to
// the labels of a list of symbols.
#include "symtab/query/st_query_linexref.h"

#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

constexpr int32_t kCapacityHint = 100;
constexpr int32_t kHeaderLoadConfiguration = 8;
constexpr int32_t kHeaderLoadType = 3;
constexpr int32_t kVisitedStep = 50;
constexpr uint8_t kLabelMarks = 0xC0;  // a label's two mark bits

// The location order of the index: file, line, column, symbol, kind.
int compare_location(void* context, const void* a, const void* b) {
  const STDbg* dbg = static_cast<const STDbg*>(context);
  int32_t ia, ib;
  std::memcpy(&ia, a, sizeof ia);
  std::memcpy(&ib, b, sizeof ib);
  const STCrossReference& x = dbg->crossReferences[ia];
  const STCrossReference& y = dbg->crossReferences[ib];
  const int32_t xs[] = {x.iFile, x.iLine, x.iCol, x.iSym, x.refType};
  const int32_t ys[] = {y.iFile, y.iLine, y.iCol, y.iSym, y.refType};
  for (int32_t i = 0; i < 5; ++i)
    if (xs[i] != ys[i]) return xs[i] < ys[i] ? -1 : 1;
  return 0;
}

// Builds the location index on first use; false when there is nothing to
// search.
bool location_index(STDbg* dbg) {
  if (dbg->crossReferenceCount <= 0 || dbg->crossReferences == nullptr) return false;
  if (dbg->references != nullptr && dbg->referenceCount == dbg->crossReferenceCount) return true;
  const int32_t n = dbg->crossReferenceCount;
  uint32_t* index =
      static_cast<uint32_t*>(gen_alloc_hook(static_cast<uint64_t>(n), sizeof(uint32_t)));
  for (int32_t i = 0; i < n; ++i) index[i] = static_cast<uint32_t>(i);
  ST_Sort(dbg, index, n, sizeof(uint32_t), compare_location, nullptr);
  STDbg_TableFree(dbg, STDBG_REFERENCES);
  dbg->references = index;
  dbg->referenceCount = n;
  return true;
}

// The first position of the index whose reference is at or after (iFile,
// line).
int32_t lower_bound(const STDbg* dbg, int32_t iFile, int32_t line) {
  int32_t lo = 0, hi = dbg->referenceCount;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const STCrossReference& r = dbg->crossReferences[dbg->references[mid]];
    if (r.iFile < iFile || (r.iFile == iFile && r.iLine < line))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

STLineCrossReferenceList* new_list(STDbg* dbg, int32_t copySize) {
  auto* list =
      static_cast<STLineCrossReferenceList*>(gen_alloc_hook(1, sizeof(STLineCrossReferenceList)));
  STList_InitWithCopySize(dbg != nullptr ? dbg->symbolTable : nullptr, &list->list, copySize);
  list->dbg = dbg;
  return list;
}

// Adds the references of one file record of `dbg` in [first, end).
void add_references(STLineCrossReferenceList* list, STDbg* dbg, const STFile* file,
                    int32_t iSourceFile, int32_t first, int32_t end, bool raw) {
  if (!location_index(dbg)) return;
  if (file < dbg->files || file >= dbg->files + dbg->fileCount) return;
  const int32_t iFile = static_cast<int32_t>(file - dbg->files);
  for (int32_t at = lower_bound(dbg, iFile, first); at < dbg->referenceCount; ++at) {
    STCrossReference* r = &dbg->crossReferences[dbg->references[at]];
    if (r->iFile != iFile || r->iLine >= end) break;
    if (raw) {
      STList_DataAdd(&list->list, r);
      continue;
    }
    STLineCrossReference entry{};
    entry.reference = *r;
    entry.iDnm = dbg->dnm != nullptr ? dbg->dnm->iDnm : -1;
    entry.iDlo = dbg->iDlo;
    entry.iSourceFile = iSourceFile;
    const char* name = ST_UseNameFromSym(STDbg_SymFromISym(dbg, r->iSym));
    entry.name = gen_strdup(name != nullptr ? name : "");
    STList_DataAdd(&list->list, &entry);
  }
}

STLineCrossReference* entry_at(const STList* list, int32_t i) {
  return static_cast<STLineCrossReference*>(list->items[i]);
}

// The place of a reference: .dnm, source file, line, column.
int compare_places(void*, const void* a, const void* b) {
  const STLineCrossReference* x = *static_cast<const STLineCrossReference* const*>(a);
  const STLineCrossReference* y = *static_cast<const STLineCrossReference* const*>(b);
  const int32_t xs[] = {x->iDnm, x->iSourceFile, x->reference.iLine, x->reference.iCol};
  const int32_t ys[] = {y->iDnm, y->iSourceFile, y->reference.iLine, y->reference.iCol};
  for (int32_t i = 0; i < 4; ++i)
    if (xs[i] != ys[i]) return xs[i] < ys[i] ? -1 : 1;
  return 0;
}

// Whether two references at one place are the same: within one module the
// same symbol; across modules the same symbol name (a header reached
// through two modules that include it).
bool same_reference(const STLineCrossReference* x, const STLineCrossReference* y) {
  if (x->iDlo == y->iDlo) return x->reference.iSym == y->reference.iSym;
  return std::strcmp(x->name, y->name) == 0;
}

// Orders the references of one place, in[0..n), into out: each module's by
// symbol index, the modules' interleaved by symbol name (the module added
// first ahead on equal names). The modules' references lie together in the
// order the modules were searched, since the sort by place keeps the order
// in which they were added. Taken entries of `in` are set to null.
void order_place(void** in, int32_t n, STLineCrossReference** out) {
  auto at = [in](int32_t i) { return static_cast<STLineCrossReference*>(in[i]); };
  // Each module's run by symbol index (an insertion sort: runs are short).
  for (int32_t i = 1; i < n; ++i) {
    void* e = in[i];
    const STLineCrossReference* x = static_cast<STLineCrossReference*>(e);
    int32_t k = i;
    while (k > 0 && at(k - 1)->iDlo == x->iDlo && at(k - 1)->reference.iSym > x->reference.iSym) {
      in[k] = in[k - 1];
      --k;
    }
    in[k] = e;
  }
  for (int32_t done = 0; done < n; ++done) {
    // A module's first entry not yet taken is its head; the rest of its run
    // waits behind it.
    int32_t pick = -1;
    for (int32_t i = 0; i < n; ++i) {
      if (in[i] == nullptr) continue;
      if (pick == -1 || std::strcmp(at(i)->name, at(pick)->name) < 0) pick = i;
      const int32_t iDlo = at(i)->iDlo;
      while (i + 1 < n && (in[i + 1] == nullptr || at(i + 1)->iDlo == iDlo)) ++i;
    }
    out[done] = at(pick);
    in[pick] = nullptr;
  }
}

// Sorts (by place, then as order_place says) and drops repeats of a
// reference at its place. The working names are freed afterwards.
void sort_unique(STList* list) {
  if (list->count > 1) {
    ST_Sort(nullptr, list->items, list->count, sizeof(void*), compare_places, nullptr);
    auto** ordered = static_cast<STLineCrossReference**>(
        gen_alloc_hook(static_cast<uint64_t>(list->count), sizeof(STLineCrossReference*)));
    int32_t kept = 0;
    for (int32_t start = 0; start < list->count;) {
      int32_t end = start + 1;
      while (end < list->count &&
             compare_places(nullptr, &list->items[start], &list->items[end]) == 0)
        ++end;
      order_place(list->items + start, end - start, ordered);
      const int32_t placeStart = kept;
      for (int32_t i = 0; i < end - start; ++i) {
        STLineCrossReference* e = ordered[i];
        bool repeat = false;
        for (int32_t k = placeStart; k < kept && !repeat; ++k)
          repeat = same_reference(entry_at(list, k), e);
        if (repeat) {
          gen_free_hook(e->name);
          gen_free_hook(e);
          continue;
        }
        list->items[kept++] = e;
      }
      start = end;
    }
    gen_free_hook(ordered);
    for (int32_t i = kept; i < list->count; ++i) list->items[i] = nullptr;
    list->count = kept;
  }
  for (int32_t i = 0; i < list->count; ++i) {
    STLineCrossReference* e = entry_at(list, i);
    gen_free_hook(e->name);
    e->name = nullptr;
  }
}

bool visited(const int32_t* modules, int32_t count, int32_t iDlo) {
  for (int32_t i = 0; i < count; ++i)
    if (modules[i] == iDlo) return true;
  return false;
}

// The references of the same header in the other modules that include it.
void add_header_references(STLineCrossReferenceList* list, STDbg* dbg, const STFile* file,
                           int32_t first, int32_t end) {
  STDnm* dnm = dbg->dnm;
  if (dnm == nullptr || dnm->headerSymbols == nullptr) return;
  const char* fullName = ST_FullNameFromFile(file);
  int32_t capacity = kVisitedStep;
  int32_t count = 0;
  int32_t* modules =
      static_cast<int32_t*>(gen_alloc_hook(static_cast<uint64_t>(capacity), sizeof(int32_t)));
  modules[count++] = dbg->iDlo;
  for (int32_t i = 0; i < dnm->headerSymbolCount; ++i) {
    const STHeaderSymbol& h = dnm->headerSymbols[i];
    if (h.iSourceFile < file->iSourceFile) continue;
    if (h.iSourceFile > file->iSourceFile) break;
    if (visited(modules, count, h.iDbg)) continue;
    if (count == capacity) {
      capacity += kVisitedStep;
      modules = static_cast<int32_t*>(
          gen_realloc_array(modules, static_cast<uint64_t>(capacity), sizeof(int32_t)));
    }
    modules[count++] = h.iDbg;
    STDbg* other = nullptr;
    if (h.iDbg >= 0 && h.iDbg < dnm->dloFileCount && dnm->dloFiles != nullptr)
      other = dnm->dloFiles[h.iDbg].dbg;
    if (other == nullptr)
      other =
          ST_LoadDloFile(dnm->symbolTable, dnm, h.iDbg, kHeaderLoadConfiguration, kHeaderLoadType);
    if (other == nullptr) break;  // a module that cannot be had ends the walk
    const STFile* same = fullName != nullptr ? STDbg_FileFromFullName(other, fullName) : nullptr;
    if (same != nullptr) add_references(list, other, same, file->iSourceFile, first, end, false);
  }
  gen_free_hook(modules);
  ST_UnloadTempDloFilesFromLoadType(dnm->symbolTable, kHeaderLoadType);
}

}  // namespace

STLineCrossReferenceList* STLineCrossReferenceList_Create(STDbg* dbg, int32_t capacityHint,
                                                          int32_t entrySize) {
  (void)capacityHint;  // the list grows as needed
  return new_list(dbg, entrySize);
}

int32_t STLineCrossReferenceList_Add(STLineCrossReferenceList* list, const void* entry) {
  return list != nullptr ? STList_DataAdd(&list->list, entry) : -1;
}

int32_t STLineCrossReferenceList_Free(STLineCrossReferenceList* list) {
  if (list == nullptr) return -1;
  if (list->list.copySize == static_cast<int32_t>(sizeof(STLineCrossReference)))
    for (int32_t i = 0; i < list->list.count; ++i) {
      STLineCrossReference* e = static_cast<STLineCrossReference*>(list->list.items[i]);
      gen_free_hook(e->name);
      e->name = nullptr;
    }
  return STList_Clear(&list->list);
}

STLineCrossReferenceList* STLineCrossReferenceList_Destroy(STLineCrossReferenceList* list) {
  if (list == nullptr) return nullptr;
  STLineCrossReferenceList_Free(list);
  gen_free_hook(list);
  return nullptr;
}

STLineCrossReferenceList* ST_LineCrossReferenceListFromFile(STFile* file, int32_t firstLine,
                                                            int32_t endLine, int32_t raw) {
  if (file == nullptr || file->dbg == nullptr || firstLine < 0 || firstLine >= endLine)
    return nullptr;
  if (file->iLineMax >= 0 && firstLine >= file->iLineMax) return nullptr;
  STDbg* dbg = file->dbg;
  STLineCrossReferenceList* list = STLineCrossReferenceList_Create(
      dbg, kCapacityHint, raw != 0 ? 0 : static_cast<int32_t>(sizeof(STLineCrossReference)));
  if (!ST_FlagOn(STFLAG_runtimeDbgSortGeneration)) return list;
  add_references(list, dbg, file, file->iSourceFile, firstLine, endLine, raw != 0);
  if (raw != 0) return list;
  add_header_references(list, dbg, file, firstLine, endLine);
  sort_unique(&list->list);
  return list;
}

STLineCrossReferenceList* ST_LineCrossReferenceListFromFileAndLine(STFile* file, int32_t line,
                                                                   int32_t raw) {
  if (line == INT32_MAX) return nullptr;
  return ST_LineCrossReferenceListFromFile(file, line, line + 1, raw);
}

STLineCrossReferenceList* ST_LineCrossReferenceListFromProc(STProc* proc) {
  if (proc == nullptr) return nullptr;
  return ST_LineCrossReferenceListFromFile(ST_FileFromProc(proc), proc->iLine, proc->iLineMax, 1);
}

STSym* ST_SymFromSymIndexList(const STLineCrossReferenceList* list, int32_t position) {
  if (list == nullptr || position < 0 || position >= list->list.count) return nullptr;
  int32_t iSym;
  std::memcpy(&iSym, list->list.items[position], sizeof iSym);
  return STDbg_SymFromISym(list->dbg, iSym);
}

int32_t ST_RestrictLinkLabelListToSyms(STList* labels, const STLineCrossReferenceList* syms,
                                       int32_t keepIfEmpty) {
  if (labels == nullptr || syms == nullptr || labels->count == 0) return 0;
  const int32_t r = ST_LinkLabelListSetMarks(labels);
  if (r != 0) return r;
  int32_t found = 0;
  for (int32_t i = 0; i < syms->list.count; ++i) {
    STLinkLabel* label = ST_LinkLabelFromSym(ST_SymFromSymIndexList(syms, i));
    if (label == nullptr || (label->state & kLabelMarks) == 0) continue;
    label->state = static_cast<uint8_t>(label->state & ~kLabelMarks);
    ++found;
  }
  if (keepIfEmpty != 0 && found == 0) return ST_LinkLabelListClearMarks(labels, 0);
  // What is still marked owns none of the symbols.
  return ST_LinkLabelListRemoveMarked(labels);
}
