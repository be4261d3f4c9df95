// Searches across the attached .dnm files in the search order of a scope,
// and the result lists they hand out.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Answers lookups for dlo files, sections, link labels, stubs and attributes by asking the
// attached STDnm objects one after another, in the order ST_StartDnmIteration sets up for a
// handle. The simple lookups pass a lambda to first_hit, which stops at the first non-null answer.
// Searches that need a fallback, every match or a position within a file run the same start, next
// and end calls by hand, and leave their loops by break so that ST_EndDnmIteration still runs.
// Result lists come from STList_CreateWithCapacity, whose array has one slot more than was asked
// for, so that a closing null fits.
uint8_t ignore_case(const STSymHandle* handle) {
  return handle != nullptr ? handle->ignoreCase : 0;
}

// The first non-null answer of `lookup` over the .dnm files in the scope's
// order; the iteration is ended on every path.
template <typename Lookup>
auto first_hit(STSymbolTable* table, const STSymHandle* handle, Lookup lookup)
    -> decltype(lookup(static_cast<STDnm*>(nullptr))) {
  // The result type follows the lambda, so a lambda must return a pointer, with null meaning "not
  // in this file, ask the next one".
  decltype(lookup(static_cast<STDnm*>(nullptr))) hit = nullptr;
  if (table == nullptr) return hit;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  // The hit is tested before the next file is fetched, so the iterator does not advance past the
  // file that answered.
  while (hit == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    hit = lookup(dnm);
  }
  ST_EndDnmIteration(&it);
  return hit;
}

// The class that matches every label in the list builders.
constexpr int32_t kAnyClass = 15;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
// Folds the ASCII letters only, 'A' (65) to 'a' (97), and leaves other bytes as they are, whatever
// the locale.
char fold(char c) { return is_upper(c) ? static_cast<char>(c + 32) : c; }

}  // namespace

// --- first-hit searches ---

STDloFile* ST_DloFileFromUpdateName(STSymbolTable* table, const char* name) {
  return first_hit(table, nullptr, [&](STDnm* d) { return STDnm_DloFileFromMagic(d, name); });
}

// Like the update-name search, this passes a null handle, so no scope takes part in choosing the
// order.
STDloFile* ST_DloFileFromStamp(STSymbolTable* table, const char* stamp) {
  return first_hit(table, nullptr, [&](STDnm* d) { return STDnm_DloFileFromStamp(d, stamp); });
}

STDbg* ST_DbgFromUpdateName(STSymbolTable* table, const char* name) {
  STDloFile* dlo = ST_DloFileFromUpdateName(table, name);
  // A dlo file has to be found first; without one the answer is null and ST_DbgFromDloFile is not
  // called.
  return dlo != nullptr ? ST_DbgFromDloFile(dlo) : nullptr;
}

STDbg* ST_DbgFromStamp(STSymbolTable* table, const char* stamp) {
  STDloFile* dlo = ST_DloFileFromStamp(table, stamp);
  return dlo != nullptr ? ST_DbgFromDloFile(dlo) : nullptr;
}

STSection* ST_SectionFromAdr(STSymbolTable* table, const STSymHandle* handle, const gadr* address,
                             int32_t wantText) {
  if (address == nullptr) return nullptr;
  return first_hit(table, handle,
                   [&](STDnm* d) { return STDnm_SectionFromAdr(d, address, wantText); });
}

// Reduces the section search to the section's sc value. 0 is also the answer when no section holds
// the address, so callers that must tell the two apart need ST_SectionFromAdr.
int32_t ST_ScFromAdr(STSymbolTable* table, const STSymHandle* handle, const gadr* address,
                     int32_t wantText) {
  const STSection* section = ST_SectionFromAdr(table, handle, address, wantText);
  return section != nullptr ? section->sc : 0;
}

STSection* ST_SectionFromName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  // An empty name is turned away like a null one, before any iteration starts, so it can't match a
  // record without a name.
  if (name == nullptr || *name == '\0') return nullptr;
  return first_hit(table, handle, [&](STDnm* d) {
    // The per-file lookup returns a const pointer. The cast sits inside the lambda because
    // first_hit takes its own return type from it.
    return const_cast<STSection*>(STDnm_SectionFromName(d, name));
  });
}

STLinkLabel* ST_LinkLabelFromUseName(STSymbolTable* table, const STSymHandle* handle,
                                     const char* name, int32_t llc) {
  if (name == nullptr || *name == '\0') return nullptr;
  // Read once here, since the case rule belongs to the handle and is the same for every file
  // asked. A null handle gives 0, an exact-case search.
  const int32_t ic = ignore_case(handle);
  return first_hit(table, handle,
                   [&](STDnm* d) { return STDnm_LinkLabelFromUseName(d, name, ic, llc); });
}

STLinkLabel* ST_LinkLabelFromMangledName(STSymbolTable* table, const STSymHandle* handle,
                                         const char* name, int32_t llc) {
  if (name == nullptr || *name == '\0') return nullptr;
  const int32_t ic = ignore_case(handle);
  return first_hit(table, handle,
                   [&](STDnm* d) { return STDnm_LinkLabelFromMangledName(d, name, ic, llc); });
}

STLinkLabel* ST_LinkLabelFromDnmAndUseName(STDnm* dnm, const STSymHandle* handle, const char* name,
                                           int32_t llc) {
  // Only the given file is asked, with no iteration and no fallback to others; the handle serves
  // just to supply the case rule.
  if (dnm == nullptr || name == nullptr || *name == '\0') return nullptr;
  return STDnm_LinkLabelFromUseName(dnm, name, ignore_case(handle), llc);
}

STLinkLabel* ST_LinkLabelFromDnmAndMangledName(STDnm* dnm, const STSymHandle* handle,
                                               const char* name, int32_t llc) {
  if (dnm == nullptr || name == nullptr || *name == '\0') return nullptr;
  return STDnm_LinkLabelFromMangledName(dnm, name, ignore_case(handle), llc);
}

STLinkLabel* ST_LinkLabelFromAdr(STSymbolTable* table, const STSymHandle* handle,
                                 const gadr* address, int32_t wantText) {
  if (address == nullptr) return nullptr;
  return first_hit(table, handle,
                   [&](STDnm* d) { return STDnm_LinkLabelFromAdr(d, address, wantText); });
}

STLinkLabel* ST_LinkLabelFromReg(STSymbolTable* table, const STSymHandle* handle, int32_t reg) {
  // No value of reg is refused here, so the per-file lookup alone decides whether it names a
  // label.
  return first_hit(table, handle, [&](STDnm* d) { return STDnm_LinkLabelFromReg(d, reg); });
}

STLinkLabel* ST_LinkLabelFromRegPlusOffset(STSymbolTable* table, const STSymHandle* handle,
                                           int32_t reg, int64_t offset) {
  return first_hit(table, handle,
                   [&](STDnm* d) { return STDnm_LinkLabelFromRegPlusOffset(d, reg, offset); });
}

STLinkageStub* ST_LinkageStubFromAdr(STSymbolTable* table, const STSymHandle* handle,
                                     const gadr* address, int32_t) {
  if (address == nullptr) return nullptr;
  return first_hit(table, handle, [&](STDnm* d) { return STDnm_LinkageStubFromAdr(d, address); });
}

STLinkageStub* ST_LinkageStubFromLinkName(STSymbolTable* table, const STSymHandle* handle,
                                          const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return first_hit(table, handle, [&](STDnm* d) { return STDnm_LinkageStubFromLinkName(d, name); });
}

const char* ST_AttributeValueFromName(STSymbolTable* table, const STSymHandle* handle,
                                      const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  // The search ends on a non-null pointer, not on the text behind it: a file that answers with an
  // empty string still stops it.
  return first_hit(table, handle, [&](STDnm* d) { return STDnm_AttributeValueFromName(d, name); });
}

// --- searches with their own rules ---

STLinkLabel* ST_LinkLabelFromLinkName(STSymbolTable* table, const STSymHandle* handle,
                                      const char* name) {
  if (table == nullptr || name == nullptr || *name == '\0') return nullptr;
  // An Undefined label that marks a reference (flag 15) stands in only when
  // no file defines the name; the last one in the order wins.
  STLinkLabel* fallback = nullptr;
  STLinkLabel* result = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  // Only a defining label ends the loop early. If the first file holds just a reference and the
  // second defines the name, the second file's label is returned and a third file is never asked;
  // if no file defines it, the whole order is walked.
  while (result == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    STLinkLabel* hit = STDnm_LinkLabelFromLinkName(dnm, name);
    if (hit == nullptr) continue;
    // Both tests must hold. An Undefined label without flag 15 counts as a full result and ends
    // the search at once.
    if (hit->llc == ST_LLC_UNDEFINED && STLinkLabel_Flag(hit, 15))
      fallback = hit;
    else
      result = hit;
  }
  ST_EndDnmIteration(&it);
  return result != nullptr ? result : fallback;
}

// Collects, from every file in the order, the labels whose use name starts with the prefix,
// optionally held to one llc class. Letters that differ only in case still count as a match unless
// exactCase is set. The answer is null rather than an empty list when nothing fits.
STList* ST_LinkLabelListFromUseName(STSymbolTable* table, const STSymHandle* handle,
                                    const char* prefix, int32_t exactCase, int32_t llc) {
  if (table == nullptr || prefix == nullptr) return nullptr;
  STList* list = STList_CreateWithCapacity(table, 10);
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  for (STDnm* dnm = ST_NextDnm(&it); dnm != nullptr; dnm = ST_NextDnm(&it)) {
    // Gives the place in the file's use-name index where the walk begins; a negative answer means
    // this file has nothing to offer and the next one is asked.
    int32_t position = STDnm_UseNameIndexSearch(dnm, prefix);
    if (position < 0) continue;
    for (; position < dnm->linkLabelByUseNameCount; ++position) {
      const STLinkLabel* label = STDnm_LinkLabelFromILinkLabel(
          dnm, static_cast<int32_t>(dnm->linkLabelByUseNames[position]));
      if (label == nullptr) break;
      const char* use = ST_UseNameFromLinkLabel(label);
      bool mismatch = false, differs = false;
      // Compares as far as the prefix reaches. For prefix "Ab", the name "abc" sets mismatch at
      // index 0 and is listed only when exactCase is 0, while "Ax" sets differs at index 1. An
      // empty prefix runs no round, so each name reached passes.
      for (int32_t i = 0; prefix[i] != '\0'; ++i) {
        if (use[i] == prefix[i]) continue;
        // The test for the terminator makes a name shorter than the prefix fall through to
        // differs, which stops the loop before it reads past the end of the name.
        if (use[i] != '\0' && fold(use[i]) == fold(prefix[i]) &&
            (is_upper(use[i]) || is_upper(prefix[i]))) {
          mismatch = true;
          continue;
        }
        differs = true;
        break;
      }
      // The walk relies on matching names lying next to each other in the index, so the first one
      // that differs ends this file. A label of the wrong class or case is merely left out, and
      // the walk goes on.
      if (differs) break;
      if ((llc == kAnyClass || llc == label->llc) && (exactCase == 0 || !mismatch))
        STList_Add(list, label);
    }
  }
  ST_EndDnmIteration(&it);
  // The empty list is freed here because the caller gets null and would have nothing to free.
  if (list->count == 0) {
    STList_FreeSearchResult(list);
    return nullptr;
  }
  return list;
}

STList* ST_SizedLinkLabelListFromSymbolTable(STSymbolTable* table, int32_t proceduresOnly) {
  // Created before the table is checked, so a null table yields an empty list, not null, unlike
  // the prefix search above.
  STList* list = STList_CreateWithCapacity(table, 50);
  if (table == nullptr) return list;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, nullptr, 0);
  for (STDnm* dnm = ST_NextDnm(&it); dnm != nullptr; dnm = ST_NextDnm(&it)) {
    for (int32_t i = 0; i < dnm->linkLabelCount; ++i) {
      // The list holds pointers into the file's own label array, so its entries are good only as
      // long as that array stays in place.
      STLinkLabel* label = &dnm->linkLabels[i];
      if (label->size == 0) continue;
      if (proceduresOnly != 0 && label->llc != ST_LLC_PROCEDURE) continue;
      STList_Add(list, label);
    }
  }
  ST_EndDnmIteration(&it);
  return list;
}

int32_t ST_AttributeValuesFromName(STSymbolTable* table, const STSymHandle* handle,
                                   const char* prefix, STList* list) {
  // Missing arguments answer 1, whereas a missing table answers 0, the same as a search that ran
  // through without a file objecting.
  if (prefix == nullptr || *prefix == '\0' || list == nullptr) return 1;
  if (table == nullptr) return 0;
  int32_t answer = 0;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  // A file that answers 0 lets the search go on, so several files can contribute to the same list;
  // the first nonzero answer stops it and is returned.
  while (answer == 0) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    answer = STDnm_AttributeValuesFromName(dnm, prefix, list);
  }
  ST_EndDnmIteration(&it);
  return answer;
}

namespace {

// Moves an address from its section to the linked one, keeping its distance from the start. With a
// section at 0x1000 and the linked one at 0x8000, 0x1040 becomes 0x8040 and the answer is 1.
// Without a link, out receives the address unchanged and the answer is 0; a null address leaves
// out untouched.
int32_t adr_in_linked(STSymbolTable* table, const STSymHandle* handle, const gadr* address,
                      int32_t wantText, gadr* out, int32_t flag) {
  if (address == nullptr) return 0;
  const STSection* section = ST_SectionFromAdr(table, handle, address, wantText);
  // The linked section number is read only if the flag is set, and it is looked up in the
  // section's own file, since the numbers count within one file.
  const STSection* linked =
      section != nullptr && STSection_Flag(section, flag)
          ? STDnm_SectionFromSectionNumber(section->dnm, section->linkedSectionNumber)
          : nullptr;
  if (linked == nullptr) {
    if (out != nullptr) gadr_copy(out, address);
    return 0;
  }
  if (out != nullptr) {
    gadr offset;
    // The distance goes into a local first, so out is written only in the last step, when address
    // is no longer needed.
    gadr_sub(&offset, address, &section->start);
    gadr_sum(out, &offset, &linked->start);
  }
  return 1;
}

}  // namespace

int32_t ST_AdrInLinkedSectionFromAdr(STSymbolTable* table, const STSymHandle* handle,
                                     const gadr* address, int32_t wantText, gadr* out) {
  return adr_in_linked(table, handle, address, wantText, out, 8);
}

int32_t ST_AdrInOtherLinkedSectionFromAdr(STSymbolTable* table, const STSymHandle* handle,
                                          const gadr* address, int32_t wantText, gadr* out) {
  // Differs from the function above only in the section flag it asks for, 7 instead of 8; both
  // follow the same linkedSectionNumber.
  return adr_in_linked(table, handle, address, wantText, out, 7);
}

// --- dlo files by name ---

int32_t ST_IDloFileFromDloFileName(STSymbolTable* table, const STSymHandle* handle,
                                   const char* name, int32_t baseName, STDnm** outDnm) {
  // Cleared before the other checks, so outDnm is null whenever the answer is -1.
  if (outDnm != nullptr) *outDnm = nullptr;
  if (table == nullptr || name == nullptr) return -1;
  int32_t found = -1;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  while (found == -1) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    for (int32_t i = 0; i < dnm->dloFileCount; ++i) {
      const STDloFile* dlo = &dnm->dloFiles[i];
      const char* s = baseName != 0 ? ST_BaseNameFromDloFile(dlo) : ST_NameFromDloFile(dlo);
      // An exact comparison: the handle sets the order of the files, but its ignoreCase is not
      // consulted here.
      if (std::strcmp(s, name) == 0) {
        found = i;
        if (outDnm != nullptr) *outDnm = dnm;
        // Leaves only the inner loop; the outer one then stops because found is no longer -1.
        break;
      }
    }
  }
  ST_EndDnmIteration(&it);
  return found;
}

int32_t ST_IDloFileFromName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  // The index counts within the file that matched, and this form does not report which file that
  // was.
  return ST_IDloFileFromDloFileName(table, handle, name, 0, nullptr);
}

int32_t ST_IDloFileFromBaseName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  return ST_IDloFileFromDloFileName(table, handle, name, 1, nullptr);
}

STDloFile* ST_DloFileFromName(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  // The index means something only together with its file, so both are taken from the same search.
  STDnm* dnm = nullptr;
  const int32_t i = ST_IDloFileFromDloFileName(table, handle, name, 0, &dnm);
  return i == -1 ? nullptr : STDnm_DloFileFromIDloFile(dnm, i);
}

const char* ST_NameFromIDloFile(STDnm* dnm, int32_t iDloFile) {
  if (dnm == nullptr) return "";
  return ST_NameFromDloFile(STDnm_DloFileFromIDloFile(dnm, iDloFile));
}

// --- result lists ---

STList* STList_CreateWithCapacity(STSymbolTable* table, int32_t n) {
  STList* list = STList_Create(table);
  if (n >= 0) {
    list->items = static_cast<void**>(gen_alloc_hook(static_cast<uint64_t>(n) + 1, sizeof(void*)));
    // The capacity includes the slot for the closing null: asking for 10 items allocates 11 slots
    // and records 11.
    list->capacity = n + 1;
  }
  return list;
}

STList* STList_CreateConstFromArray(STSymbolTable* table, void** array) {
  return STList_CreateConst(table, array);
}

STList* STList_Copy(const STList* list) {
  if (list == nullptr) return nullptr;
  STList* copy = STList_CreateWithCapacity(list->owner, list->count);
  // A copySize above 0 means that each item is a block of that many bytes to duplicate; otherwise
  // the copy shares the item pointers with the source.
  copy->copySize = list->copySize;
  for (int32_t i = 0; i < list->count; ++i) {
    // A list that owns its items gets its own copies, so the two lists
    // never free the same block.
    copy->items[i] = list->copySize > 0
                         ? gen_memdup(list->items[i], static_cast<uint64_t>(list->copySize))
                         : list->items[i];
  }
  copy->count = list->count;
  copy->items[copy->count] = nullptr;
  return copy;
}

int32_t STList_CopyInto(STList* destination, const STList* source) {
  if (destination == nullptr || source == nullptr) return 1;
  // Capacity counts the null slot, so 3 items need a capacity of 4. The old array is replaced
  // without saving its contents, because every slot in use is written again below.
  if (destination->capacity < source->count + 1) {
    gen_free_hook(destination->items);
    destination->items = static_cast<void**>(
        gen_alloc_hook(static_cast<uint64_t>(source->count) + 1, sizeof(void*)));
    destination->capacity = source->count + 1;
  }
  for (int32_t i = 0; i < source->count; ++i) destination->items[i] = source->items[i];
  destination->items[source->count] = nullptr;
  destination->count = source->count;
  return 0;
}

void STList_FreeSearchResult(STList* list) { STList_Free(list); }

int32_t STList_ClearSearchResult(STList* list) {
  // A null list is reported as -1 and otherwise 0 is returned; the list object itself stays usable
  // for another search.
  if (list == nullptr) return -1;
  STList_Clear(list);
  return 0;
}

int32_t STList_Add(STList* list, const void* item) { return STList_DataAdd(list, item); }
