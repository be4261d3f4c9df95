// Lists of link labels and source files: builders, and set operations done
// by marking the shared records, so each is linear in the lengths of the
// lists without any search or hash table.
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Returned when a record already carries a mark as an operation starts: the old mark would be
// taken for one of its own, so unique and intersect give up before they change the list.
constexpr int32_t kMarkedOnEntry = 6;

// A label's marks live in bits 6 and 7 of its state byte; the low six bits
// belong to others.
constexpr uint8_t kLabelMark = 0x40;
// Either bit counts as marked, but marking sets only 0x40 and drops 0x80. A state of 0x85 reads as
// marked, becomes 0x45 when marked and 0x05 when cleared; the low bits survive.
constexpr uint8_t kLabelMarks = 0xC0;
// A source file's in bits 15 and 16 of its state word; bit 15 marks it.
constexpr int32_t kFileMark = 1 << 15;
// Both bits are cleared together though only bit 15 is tested, so a file with bit 16 alone passes
// as unmarked and loses that bit when cleared.
constexpr int32_t kFileMarks = (1 << 15) | (1 << 16);

struct LabelMarks {
  static bool marked(const void* item) {
    return (static_cast<const STLinkLabel*>(item)->state & kLabelMarks) != 0;
  }
  static void mark(void* item) {
    STLinkLabel* l = static_cast<STLinkLabel*>(item);
    l->state = static_cast<uint8_t>((l->state & ~kLabelMarks) | kLabelMark);
  }
  static void clear(void* item) {
    STLinkLabel* l = static_cast<STLinkLabel*>(item);
    l->state = static_cast<uint8_t>(l->state & ~kLabelMarks);
  }
};

struct FileMarks {
  static bool marked(const void* item) {
    return (static_cast<const STSourceFile*>(item)->state & kFileMark) != 0;
  }
  static void mark(void* item) {
    STSourceFile* f = static_cast<STSourceFile*>(item);
    f->state = (f->state & ~kFileMarks) | kFileMark;
  }
  static void clear(void* item) { static_cast<STSourceFile*>(item)->state &= ~kFileMarks; }
};

bool has_items(const STList* list) { return list != nullptr && list->items != nullptr; }

// Clears the marks of every record of the list; with `check`, stops with 6
// at the first one that was marked.
template <typename Marks>
int32_t clear_marks(STList* list, int32_t check) {
  if (!has_items(list)) return 0;
  for (int32_t i = 0; i < list->count; ++i) {
    void* item = list->items[i];
    if (item == nullptr) continue;
    // Stops here with the marked record and those after it untouched, so the existing marks are
    // not wiped.
    if (check != 0 && Marks::marked(item)) return kMarkedOnEntry;
    Marks::clear(item);
  }
  return 0;
}

// Moves the items `keep` accepts to the front in their order and ends the
// list there; the others stay behind the terminator until `after` has seen
// every item of the old list (their marks may need clearing).
template <typename Keep, typename After>
void compact(STList* list, Keep keep, After after) {
  if (!has_items(list)) return;
  // The old length is kept because the second pass must also reach the rejected items, which lie
  // past the new end.
  const int32_t n = list->count;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    // `keep` is asked exactly once per item, in list order, so it may carry state from one item to
    // the next, as the marking in unique does.
    if (!keep(list->items[i])) continue;
    void* item = list->items[i];
    // A swap rather than an overwrite, so no rejected item is lost before `after` runs. With [A,
    // B, C] and B rejected, C trades places with B, giving [A, C, B] and kept = 2.
    list->items[i] = list->items[kept];
    list->items[kept++] = item;
  }
  for (int32_t i = 0; i < n; ++i)
    if (list->items[i] != nullptr) after(list->items[i]);
  list->count = kept;
  // The terminator overwrites the first rejected item, so it must come after the second pass. If
  // nothing was rejected it lands at index n, so the array needs room for one entry more than its
  // count.
  list->items[kept] = nullptr;
}

// Keeps the first occurrence of each record that `wanted` accepts.
template <typename Marks, typename Wanted>
int32_t unique(STList* list, Wanted wanted) {
  if (!has_items(list) || list->count < 2) return 0;
  if (clear_marks<Marks>(list, 1) != 0) return kMarkedOnEntry;
  compact(
      list,
      [&](void* item) {
        // Null entries have no state to mark, so each one stays, repeats included.
        if (item == nullptr) return true;
        if (Marks::marked(item) || !wanted(item)) return false;
        // The mark is what makes a later repeat fail the test above: in [A, B, A] the second A is
        // found marked and dropped. Clearing afterwards covers kept and dropped entries alike.
        Marks::mark(item);
        return true;
      },
      Marks::clear);
  return 0;
}

void add_label(STList* list, STLinkLabel* label) {
  if (label != nullptr) STList_Add(list, label);
}

// The sort hands comparators the address of an array element, and the elements are pointers, hence
// the extra dereference.
STLinkLabel* label_at(const void* item) { return *static_cast<STLinkLabel* const*>(item); }
STSourceFile* file_at(const void* item) { return *static_cast<STSourceFile* const*>(item); }

// Compares instead of subtracting, which could overflow for values far apart.
int order(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

void sort(STList* list, STCompareFn compare) {
  if (!has_items(list) || list->count < 2) return;
  ST_Sort(nullptr, list->items, list->count, static_cast<int32_t>(sizeof(void*)), compare, nullptr);
}

}  // namespace

// --- builders ---

STList* ST_LinkLabelListFromScope(STSymbolTable* table, const STSymHandle* handle, STDnm* dnm,
                                  STDbg* dbg, STSourceFile* sourceFile, STFile* file) {
  // The narrowest scope given wins: file, then dbg, then source file, then dnm. `handle` matters
  // only when all four are null and the table is searched.
  if (table == nullptr) return nullptr;
  STList* list = nullptr;
  if (file != nullptr) {
    list = STList_CreateWithCapacity(table, 10);
    for (STProc* p = ST_FirstProcFromFile(file); p != nullptr;
         p = ST_NextProcFromFileAndProc(file, p))
      add_label(list, ST_LinkLabelFromProc(p));
  } else if (dbg != nullptr) {
    list = STList_CreateWithCapacity(table, dbg->procs != nullptr ? dbg->procCount : 0);
    if (dbg->procs != nullptr)
      for (int32_t i = 0; i < dbg->procCount; ++i)
        add_label(list, ST_LinkLabelFromProc(&dbg->procs[i]));
  } else if (sourceFile != nullptr || dnm != nullptr) {
    int32_t wanted = -1;
    if (sourceFile != nullptr) {
      list = STList_CreateWithCapacity(table, 20);
      // The source file's own .dnm replaces the one passed in, since `wanted` is compared with
      // label indexes of that .dnm.
      dnm = sourceFile->dnm;
      wanted = ST_ISourceFileFromSourceFile(sourceFile);
    } else {
      list = STList_CreateWithCapacity(table, dnm->linkLabelCount / 4);
    }
    if (dnm != nullptr && dnm->linkLabels != nullptr)
      for (int32_t i = 0; i < dnm->linkLabelCount; ++i) {
        STLinkLabel* label = &dnm->linkLabels[i];
        if (sourceFile == nullptr || label->iSourceFile == wanted) add_label(list, label);
      }
  } else {
    list = STList_CreateWithCapacity(table, 50);
    STSearch search;
    ST_StartLinkLabelSearch(&search, table, handle, 0);
    while (STLinkLabel* label = ST_NextProcLinkLabel(&search)) add_label(list, label);
    ST_EndLinkLabelSearch(&search);
  }
  return list;
}

STList* ST_DataLinkLabelListFromSymbolTable(STSymbolTable* table, int32_t withStatic) {
  if (table == nullptr) return nullptr;
  STList* list = STList_CreateWithCapacity(table, 50);
  STSearch search;
  ST_StartLinkLabelSearch(&search, table, nullptr, 0);
  while (STLinkLabel* label = ST_NextDataLinkLabel(&search))
    if (withStatic != 0 || !STLinkLabel_Flag(label, 0)) add_label(list, label);
  ST_EndLinkLabelSearch(&search);
  return list;
}

STList* ST_SourceFileListFromSymbolTable(STSymbolTable* table, int32_t sorted) {
  if (table == nullptr) return nullptr;
  STList* list = STList_CreateWithCapacity(table, 100);
  STSearch search;
  ST_StartSourceFileSearch(&search, table, nullptr, 0);
  while (STSourceFile* f = ST_NextSourceFile(&search)) STList_Add(list, f);
  ST_EndSourceFileSearch(&search);
  // Asking for a sorted list also removes repeats, because the second argument turns on the unique
  // step.
  if (sorted != 0) ST_SortSourceFileList(list, 1);
  return list;
}

// --- link-label lists ---

int32_t ST_LinkLabelListClearMarks(STList* list, int32_t check) {
  return clear_marks<LabelMarks>(list, check);
}

// The marks stay on the shared records after the call. They must be cleared before a unique or
// intersect that meets the same labels, or it returns 6.
int32_t ST_LinkLabelListSetMarks(STList* list) {
  if (!has_items(list)) return 0;
  for (int32_t i = 0; i < list->count; ++i)
    if (list->items[i] != nullptr) LabelMarks::mark(list->items[i]);
  return 0;
}

// Counts entries, not distinct labels: a marked label listed twice adds two.
int32_t ST_LinkLabelListCountMarked(const STList* list, int32_t* outCount) {
  int32_t n = 0;
  if (has_items(list))
    for (int32_t i = 0; i < list->count; ++i)
      if (list->items[i] != nullptr && LabelMarks::marked(list->items[i])) ++n;
  if (outCount != nullptr) *outCount = n;
  return 0;
}

// Clears the marks of everything this list held, dropped labels included; a marked label found
// only in another list stays marked.
int32_t ST_LinkLabelListRemoveMarked(STList* list) {
  compact(
      list, [](void* item) { return item == nullptr || !LabelMarks::marked(item); },
      LabelMarks::clear);
  return 0;
}

int32_t ST_LinkLabelListKeepMarked(STList* list) {
  compact(
      list, [](void* item) { return item == nullptr || LabelMarks::marked(item); },
      LabelMarks::clear);
  return 0;
}

int32_t ST_LinkLabelListUnique(STList* list, int32_t dropFlag7, int32_t dropFlag8) {
  return unique<LabelMarks>(list, [&](void* item) {
    const STLinkLabel* l = static_cast<const STLinkLabel*>(item);
    return !(dropFlag7 != 0 && STLinkLabel_Flag(l, 7)) &&
           !(dropFlag8 != 0 && STLinkLabel_Flag(l, 8));
  });
}

int32_t ST_LinkLabelListIntersect(STList* list, STList* other, int32_t onlyIfCommon) {
  if (list == nullptr) return 0;
  // Both lists are checked before any mark is set, so an early return leaves `list` as it was.
  if (ST_LinkLabelListClearMarks(list, 1) != 0 || ST_LinkLabelListClearMarks(other, 1) != 0)
    return kMarkedOnEntry;
  ST_LinkLabelListSetMarks(other);
  int32_t common = 0;
  ST_LinkLabelListCountMarked(list, &common);
  // For [A, B, C] and [B, D] the result is [B]. With nothing in common the list is emptied, unless
  // `onlyIfCommon` is set, which leaves it whole.
  if (onlyIfCommon == 0 || common != 0)
    compact(
        list, [](void* item) { return item == nullptr || LabelMarks::marked(item); }, [](void*) {});
  // The compaction clears nothing itself, as every mark was set through `other`; this pass removes
  // them all, including those on labels `list` never held.
  ST_LinkLabelListClearMarks(other, 0);
  return 0;
}

int32_t ST_LinkLabelListRemoveSupport(STList* list) {
  compact(
      list,
      [](void* item) {
        // Class 2 limits the flag tests to procedure labels; labels of other classes can still be
        // dropped by the run-time support name check.
        return item == nullptr || ST_IsSupportLinkLabel(static_cast<STLinkLabel*>(item), 2) == 0;
      },
      [](void*) {});
  return 0;
}

int ST_CompareLinkLabelsByName(void*, const void* a, const void* b) {
  const int32_t d =
      ST_StrCmp(ST_UseNameFromLinkLabel(label_at(a)), ST_UseNameFromLinkLabel(label_at(b)));
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

int ST_CompareLinkLabelsByKey(void*, const void* a, const void* b) {
  const STLinkLabel* x = label_at(a);
  const STLinkLabel* y = label_at(b);
  // Nulls sort first and equal each other: a null x against a real y gives order(0, 1) = -1.
  if (x == nullptr || y == nullptr) return order(x != nullptr, y != nullptr);
  // A label without a .dnm gets -1, which puts it ahead of those with an index of 0 or more.
  const int32_t dnmX = x->dnm != nullptr ? x->dnm->iDnm : -1;
  const int32_t dnmY = y->dnm != nullptr ? y->dnm->iDnm : -1;
  if (int d = order(dnmX, dnmY)) return d;
  if (int d = order(x->iDbg, y->iDbg)) return d;
  return order(x->iSym, y->iSym);
}

void ST_SortLinkLabelListByName(STList* list) { sort(list, ST_CompareLinkLabelsByName); }

void ST_SortLinkLabelListByKey(STList* list) { sort(list, ST_CompareLinkLabelsByKey); }

// --- source-file lists ---

int32_t ST_SourceFileListClearMarks(STList* list, int32_t check) {
  return clear_marks<FileMarks>(list, check);
}

int32_t ST_SourceFileListUniquePointers(STList* list) {
  return unique<FileMarks>(list, [](void*) { return true; });
}

int ST_CompareSourceFilesByName(void*, const void* a, const void* b) {
  const int32_t d = ST_StrCmp(ST_FullOrRelNameFromSourceFile(file_at(a)),
                              ST_FullOrRelNameFromSourceFile(file_at(b)));
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

int ST_CompareSourceFilesByDbg(void*, const void* a, const void* b) {
  const STSourceFile* x = file_at(a);
  const STSourceFile* y = file_at(b);
  if (x == nullptr || y == nullptr) return order(x != nullptr, y != nullptr);
  // Only the dbg index is compared, so files from different .dnm files with the same index count
  // as equal.
  return order(x->iDbg, y->iDbg);
}

void ST_SortSourceFileList(STList* list, int32_t unique) {
  if (!has_items(list) || list->count < 2) return;
  // Repeated pointers go first, by marks. The later pass compares names, so it also folds distinct
  // records that share a name into one, and it needs the sort before it to bring them together.
  if (unique != 0) ST_SourceFileListUniquePointers(list);
  sort(list, ST_CompareSourceFilesByName);
  if (unique == 0) return;
  list->count = ST_Unique(nullptr, list->items, list->count, static_cast<int32_t>(sizeof(void*)),
                          ST_CompareSourceFilesByName, nullptr);
  // Restores the null terminator at the shortened length.
  list->items[list->count] = nullptr;
}

void ST_SortSourceFileListByDbg(STList* list) { sort(list, ST_CompareSourceFilesByDbg); }
