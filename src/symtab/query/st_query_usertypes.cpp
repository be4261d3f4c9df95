// User types by name across the loaded .dnm files, and sorted lists of the
// program's aggregate types and typedefs.
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Type flag bit 0 marks a record that only declares its type; bit 3 one that
// must never be merged with a look-alike.
constexpr int32_t kDeclarationOnlyFlag = 0;
constexpr int32_t kDistinctFlag = 3;
constexpr int32_t kListCapacity = 100;

int32_t ignore_case_of(const STSymHandle* handle) {
  return handle != nullptr ? handle->ignoreCase : 0;
}

bool declaration_only(const STUserType* type) {
  return STUserType_Flag(type, kDeclarationOnlyFlag);
}

// Chooses the name index to search. Up to three stm kinds can be asked for at once; callers in
// this code pass 0 for the ones they don't need.
STUserType* lookup_one(STDnm* dnm, const char* name, int32_t ignoreCase, int32_t mangled,
                       int32_t stm1, int32_t stm2, int32_t stm3) {
  return mangled != 0 ? STDnm_UserTypeFromMangledNameEx(dnm, name, ignoreCase, stm1, stm2, stm3)
                      : STDnm_UserTypeFromUseName(dnm, name, ignoreCase, stm1, stm2, stm3);
}

// An emptied candidate list between the tries of the one-at-a-time form.
void reset_candidates(STList* list) {
  if (list == nullptr) return;
  // The array and its capacity are kept for the next try; only the count and the first slot
  // change, so a reader that walks to the null also sees an empty list.
  list->count = 0;
  if (list->items != nullptr && list->capacity > 0) list->items[0] = nullptr;
}

// The sort hands its comparators the address of an array slot, and the slot itself holds a
// pointer, hence the extra dereference.
const STUserType* item_at(const void* element) {
  return *static_cast<const STUserType* const*>(element);
}

// Compares instead of subtracting, so values far apart can't overflow into the wrong sign.
int compare_int(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

STList* new_list(STSymbolTable* table) { return STList_CreateWithCapacity(table, kListCapacity); }

}  // namespace

// Prefers a full definition to a record that only declares the type. The handle's own file is
// asked first, then the files in the scope's order, and a definition ends the search wherever it
// turns up. A declaration is returned only if no definition was found.
STUserType* ST_UserTypeFromName(STSymbolTable* table, const STSymHandle* handle, const char* name,
                                int32_t mangled, int32_t stm1, int32_t stm2, int32_t stm3) {
  if (name == nullptr) return nullptr;
  const int32_t ignoreCase = ignore_case_of(handle);
  STUserType* remembered = nullptr;
  if (handle != nullptr && handle->dnm != nullptr) {
    STUserType* hit = lookup_one(handle->dnm, name, ignoreCase, mangled, stm1, stm2, stm3);
    if (hit != nullptr && !declaration_only(hit)) return hit;
    if (hit != nullptr) remembered = hit;
  }
  // Without a table the handle's own file is all there is to search, so a declaration found there
  // is the best answer.
  if (table == nullptr) return remembered;
  STUserType* result = nullptr;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  for (STDnm* dnm = ST_NextDnm(&it); dnm != nullptr && result == nullptr; dnm = ST_NextDnm(&it)) {
    STUserType* hit = lookup_one(dnm, name, ignoreCase, mangled, stm1, stm2, stm3);
    if (hit == nullptr) continue;
    // A later declaration replaces an earlier one, so with no definition in sight the last file
    // that declares the type supplies the answer, even over the handle's own file.
    if (declaration_only(hit))
      remembered = hit;
    else
      result = hit;
  }
  ST_EndDnmIteration(&it);
  return result != nullptr ? result : remembered;
}

STUserType* ST_UserTypeFromUseName(STSymbolTable* table, const STSymHandle* handle,
                                   const char* name, int32_t stm) {
  return ST_UserTypeFromName(table, handle, name, 0, stm, 0, 0);
}

STUserType* ST_UserTypeFromMangledName(STSymbolTable* table, const STSymHandle* handle,
                                       const char* name, int32_t stm) {
  return ST_UserTypeFromName(table, handle, name, 1, stm, 0, 0);
}

namespace {

// The two modes can give different types. Suppose the first file defines the name as stm2 and the
// second as stm1: asked together, the first file wins; one at a time, stm1 is searched through all
// files first, so the second file wins.
STUserType* either(STSymbolTable* table, const STSymHandle* handle, const char* name,
                   int32_t mangled, int32_t stm1, int32_t stm2, int32_t oneAtATime) {
  if (oneAtATime == 0) return ST_UserTypeFromName(table, handle, name, mangled, stm1, stm2, 0);
  STUserType* hit = ST_UserTypeFromName(table, handle, name, mangled, stm1, 0, 0);
  // Any hit for stm1, even a mere declaration, keeps stm2 from being tried. A stm2 of 0 means
  // there is no second kind.
  if (hit == nullptr && stm2 != 0)
    hit = ST_UserTypeFromName(table, handle, name, mangled, stm2, 0, 0);
  return hit;
}

}  // namespace

STUserType* ST_UserTypeFromUseNameEither(STSymbolTable* table, const STSymHandle* handle,
                                         const char* name, int32_t stm1, int32_t stm2,
                                         int32_t oneAtATime) {
  return either(table, handle, name, 0, stm1, stm2, oneAtATime);
}

STUserType* ST_UserTypeFromMangledNameEither(STSymbolTable* table, const STSymHandle* handle,
                                             const char* name, int32_t stm1, int32_t stm2,
                                             int32_t oneAtATime) {
  return either(table, handle, name, 1, stm1, stm2, oneAtATime);
}

// Returns the first file's match and reports through ambiguity whether it was the only one. The
// first match comes back even when ambiguous is set, so a caller that needs a unique type must
// check the flag and not just the pointer.
STUserType* ST_UserTypeFromCppName(STSymbolTable* table, const STSymHandle* handle,
                                   const char* name, int32_t stm, int32_t* ambiguity) {
  int32_t ambiguous = 0;
  STUserType* first = nullptr;
  if (table != nullptr && name != nullptr) {
    const int32_t ignoreCase = ignore_case_of(handle);
    STDnmIterator it;
    ST_StartDnmIteration(&it, table, handle, 0);
    // One hit does not end the loop, since the remaining files must be asked to show that the name
    // is unique. It stops as soon as ambiguity is known, whether a single file reported it or a
    // second file matched.
    for (STDnm* dnm = ST_NextDnm(&it); dnm != nullptr && ambiguous == 0; dnm = ST_NextDnm(&it)) {
      STUserType* hit = STDnm_UserTypeFromCppRevUseName(dnm, name, ignoreCase, stm, &ambiguous);
      if (hit == nullptr) continue;
      if (first == nullptr)
        first = hit;
      else
        ambiguous = 1;  // a second file defines the name as well
    }
    ST_EndDnmIteration(&it);
  }
  // Written on every path, so a null table or name leaves 0 here along with a null result.
  if (ambiguity != nullptr) *ambiguity = ambiguous;
  return first;
}

// Like the C++ name search, but a match in a second file is ambiguous only if its use name differs
// from the first one's. Two files that both answer with "Node" give the first of them and no
// ambiguity. The list is passed on to each file's lookup.
STUserType* ST_UserTypeFromUseNameUnique(STSymbolTable* table, const STSymHandle* handle,
                                         const char* name, int32_t stm1, int32_t stm2, int32_t stm3,
                                         int32_t* ambiguity, STList* list) {
  int32_t ambiguous = 0;
  STUserType* first = nullptr;
  if (table != nullptr && name != nullptr) {
    const int32_t ignoreCase = ignore_case_of(handle);
    STDnmIterator it;
    ST_StartDnmIteration(&it, table, handle, 0);
    for (STDnm* dnm = ST_NextDnm(&it); dnm != nullptr && ambiguous == 0; dnm = ST_NextDnm(&it)) {
      STUserType* hit =
          STDnm_UserTypeFromUseNameEx(dnm, name, ignoreCase, stm1, stm2, stm3, &ambiguous, list);
      if (hit == nullptr) continue;
      if (first == nullptr)
        first = hit;
      else if (!gen_strequal(ST_UseNameFromUserType(first), ST_UseNameFromUserType(hit)))
        ambiguous = 1;
    }
    ST_EndDnmIteration(&it);
  }
  if (ambiguity != nullptr) *ambiguity = ambiguous;
  return first;
}

STUserType* ST_UserTypeFromUseNameUniqueOne(STSymbolTable* table, const STSymHandle* handle,
                                            const char* name, int32_t stm, int32_t* ambiguity,
                                            STList* list) {
  return ST_UserTypeFromUseNameUnique(table, handle, name, stm, 0, 0, ambiguity, list);
}

// Tries the kinds together or, one at a time, in the order stm1, stm2, stm3, stopping at the first
// that yields a type. In the second mode each try writes ambiguity anew, so the value left behind
// belongs to the last kind tried.
STUserType* ST_UserTypeFromUseNameUniqueEither(STSymbolTable* table, const STSymHandle* handle,
                                               const char* name, int32_t stm1, int32_t stm2,
                                               int32_t stm3, int32_t oneAtATime, int32_t* ambiguity,
                                               STList* list) {
  if (oneAtATime == 0)
    return ST_UserTypeFromUseNameUnique(table, handle, name, stm1, stm2, stm3, ambiguity, list);
  STUserType* hit = ST_UserTypeFromUseNameUnique(table, handle, name, stm1, 0, 0, ambiguity, list);
  const int32_t further[2] = {stm2, stm3};
  for (int32_t stm : further) {
    if (hit != nullptr) break;
    // 0 marks an unused kind and must be skipped before the reset, so that the candidates of the
    // last real try stay in the list.
    if (stm == 0) continue;
    // Without this, candidates from a kind that gave no type would mix with those of the next one.
    reset_candidates(list);
    hit = ST_UserTypeFromUseNameUnique(table, handle, name, stm, 0, 0, ambiguity, list);
  }
  return hit;
}

STList* ST_AggregateTypeListFromSymbolTable(STSymbolTable* table, int32_t sorted,
                                            int32_t namespaces) {
  STList* list = new_list(table);
  STSearch s;
  ST_StartUserTypeSearch(&s, table, nullptr, 0);
  for (STUserType* type = ST_NextUserType(&s); type != nullptr; type = ST_NextUserType(&s)) {
    // Types that are only declared are left out, so a type with no definition in any file does not
    // appear in the list.
    if (declaration_only(type)) continue;
    if (ST_IsAggregateStm(type->stm) || (namespaces != 0 && type->stm == ST_STM_NAMESPACE))
      STList_DataAdd(list, type);
  }
  ST_EndUserTypeSearch(&s);
  // Asking for a sorted list also merges look-alikes, because unique is passed as 1; an unsorted
  // list keeps one entry per definition found.
  if (sorted != 0) ST_SortUserTypeList(list, 1);
  return list;
}

STList* ST_StructTypeListFromSymbolTable(STSymbolTable* table, int32_t sorted) {
  return ST_AggregateTypeListFromSymbolTable(table, sorted, 0);
}

STList* ST_StructOrNamespaceTypeListFromSymbolTable(STSymbolTable* table, int32_t sorted) {
  return ST_AggregateTypeListFromSymbolTable(table, sorted, 1);
}

STList* ST_TypedefListFromSymbolTable(STSymbolTable* table) {
  STList* list = new_list(table);
  STSearch s;
  ST_StartUserTypeSearch(&s, table, nullptr, 0);
  // The typedefs stay in the order the search delivers them, neither sorted nor merged.
  for (STUserType* type = ST_NextTypedefUserType(&s); type != nullptr;
       type = ST_NextTypedefUserType(&s))
    STList_DataAdd(list, type);
  ST_EndUserTypeSearch(&s);
  return list;
}

// Orders types by where they are stored: file index, then iDbg, then iSym. The triple 0, 2, 9
// comes before 0, 3, 1, because a later number counts only when the earlier ones tie. A type
// without a file takes -1 and so sorts ahead of file 0.
int ST_CompareUserTypesByKey(void*, const void* a, const void* b) {
  const STUserType* x = item_at(a);
  const STUserType* y = item_at(b);
  const int32_t dx = x->dnm != nullptr ? x->dnm->iDnm : -1;
  const int32_t dy = y->dnm != nullptr ? y->dnm->iDnm : -1;
  if (int c = compare_int(dx, dy)) return c;
  if (int c = compare_int(x->iDbg, y->iDbg)) return c;
  return compare_int(x->iSym, y->iSym);
}

// Sorts by use name, then stm, and falls back on the storage position. That last step gives types
// with the same name and kind a fixed order, so the one that survives merging does not depend on
// how the list was filled.
int ST_CompareUserTypesByName(void* context, const void* a, const void* b) {
  const STUserType* x = item_at(a);
  const STUserType* y = item_at(b);
  if (int32_t c = ST_StrCmp(ST_UseNameFromUserType(x), ST_UseNameFromUserType(y)))
    return c < 0 ? -1 : 1;
  if (int c = compare_int(x->stm, y->stm)) return c;
  return ST_CompareUserTypesByKey(context, a, b);
}

// Sorts by name and, if unique is set, squeezes out neighbours with the same name, size and stm.
// It works in place and needs a slot beyond the last item for the closing null. A null list
// answers -1; lists of fewer than two items are left as they are.
int32_t ST_SortUserTypeList(STList* list, int32_t unique) {
  if (list == nullptr) return -1;
  if (list->count < 2 || list->items == nullptr) return 0;
  ST_Sort(nullptr, list->items, list->count, static_cast<int32_t>(sizeof(void*)),
          ST_CompareUserTypesByName, nullptr);
  if (unique == 0) return 0;
  // Slots below kept hold the result so far. For Node, Node, Tree with equal Nodes, the second is
  // dropped, Tree moves to slot 1 and kept ends at 2. Since kept never exceeds i, no item is
  // overwritten before it has been read.
  int32_t kept = 1;
  for (int32_t i = 1; i < list->count; ++i) {
    const STUserType* last = static_cast<const STUserType*>(list->items[kept - 1]);
    const STUserType* type = static_cast<const STUserType*>(list->items[i]);
    // The distinct flag on either of the two types is enough to keep both, however alike they
    // look.
    const bool same = !STUserType_Flag(last, kDistinctFlag) &&
                      !STUserType_Flag(type, kDistinctFlag) &&
                      ST_StrCmp(ST_UseNameFromUserType(last), ST_UseNameFromUserType(type)) == 0 &&
                      last->size == type->size && last->stm == type->stm;
    if (!same) list->items[kept++] = list->items[i];
  }
  list->count = kept;
  list->items[kept] = nullptr;
  return 0;
}

// Restores storage order and drops nothing, so the count stays the same.
int32_t ST_SortUserTypeListByKey(STList* list) {
  if (list == nullptr) return -1;
  if (list->count < 2 || list->items == nullptr) return 0;
  ST_Sort(nullptr, list->items, list->count, static_cast<int32_t>(sizeof(void*)),
          ST_CompareUserTypesByKey, nullptr);
  return 0;
}

int32_t ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType(const STUserType* userType) {
  if (userType == nullptr) return 0;
  if (userType->stm == ST_STM_TYPEDEF) return 1;
  ST_Unimplemented("[ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType]");
  return 0;
}
