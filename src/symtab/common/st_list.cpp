// STList: the growable pointer list in which libst returns search results.
#include "base/memory/indgen.h"
#include "symtab/common/st_util.h"

namespace {

// Implements a null-terminated pointer array whose copySize picks its mode: 0 stores the caller's
// pointers, a positive size stores heap copies of that many bytes, and a negative one wraps a
// caller's array that may not be changed. Additions pass through append, and STList_Clear uses the
// same field to decide what to free. Initialising overwrites the fields without releasing earlier
// contents.
void init(STList* list, STSymbolTable* st, int32_t copy_size) {
  list->owner = st;
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
  list->copySize = copy_size;
}

void append(STList* list, const void* element) {
  // Keeps room for the new element and the closing null: capacity goes from 0 to 2 at the first
  // add, to 4 at the second and to 8 at the fourth.
  if (list->count + 1 >= list->capacity) {
    list->capacity = 2 * list->count + 2;
    list->items = static_cast<void**>(
        gen_realloc_array(list->items, static_cast<uint64_t>(list->capacity), sizeof(void*)));
  }
  void* stored = list->copySize > 0 ? gen_memdup(element, static_cast<uint64_t>(list->copySize))
                                    : const_cast<void*>(element);
  list->items[list->count++] = stored;
  list->items[list->count] = nullptr;
}

}  // namespace

STList* STList_Create(STSymbolTable* st) { return STList_CreateWithCopySize(st, 0); }

STList* STList_CreateWithCopySize(STSymbolTable* st, int32_t size) {
  STList* list = static_cast<STList*>(gen_alloc_hook(1, sizeof(STList)));
  init(list, st, size);
  return list;
}

int32_t STList_Init(STSymbolTable* st, STList* list) {
  return STList_InitWithCopySize(st, list, 0);
}

int32_t STList_InitWithCopySize(STSymbolTable* st, STList* list, int32_t size) {
  if (list == nullptr) return -1;
  init(list, st, size);
  return 0;
}

STList* STList_CreateConst(STSymbolTable* st, void** array) {
  // Size -1 marks the array as borrowed. It must end in a null pointer, since the count is found
  // by scanning for one.
  STList* list = STList_CreateWithCopySize(st, -1);
  list->items = array;
  if (array != nullptr)
    while (array[list->count] != nullptr) ++list->count;
  return list;
}

int32_t STList_DataAdd(STList* list, const void* element) {
  if (list == nullptr) return -1;
  if (element == nullptr) return 1;
  if (list->copySize < 0) {
    ST_Error("[STList_DataAdd]: attempt to modify a const list");
    return -1;
  }
  append(list, element);
  return 0;
}

int32_t STList_DataAddIfUnique(STList* list, const void* element) {
  if (list == nullptr) return -1;
  if (element == nullptr) return 1;
  // Uniqueness is judged by pointer, which tells nothing about stored copies, so a copying list
  // adds the element unchecked and a const list refuses it.
  if (list->copySize != 0) {
    ST_Error("[STList_DataAddIfUnique]: copySize is not 0");
    return STList_DataAdd(list, element);
  }
  for (int32_t i = 0; i < list->count; ++i)
    if (list->items[i] == element) return 1;
  append(list, element);
  return 0;
}

void* ST_ListElementGet(const STList* list, int32_t i) {
  if (i == -1 || list == nullptr) return nullptr;
  // The unsigned comparison also rejects indexes below -1; -1 itself gives null without a message.
  if (list->count > 0 && static_cast<uint32_t>(i) < static_cast<uint32_t>(list->count))
    return list->items[i];
  ST_Error("[ST_ListElementGet]: bad ind (%d)", i);
  return nullptr;
}

int32_t STList_Append(STList* dst, const STList* src) {
  if (dst == nullptr) return 1;
  if (src != nullptr) {
    // Counted up front: appending a list to itself adds each element once.
    int32_t n = src->count;
    // src->items is read afresh on each pass, because appending a list to itself may move the
    // array.
    for (int32_t i = 0; i < n; ++i) STList_DataAdd(dst, src->items[i]);
  }
  return 0;
}

int32_t STList_Clear(STList* list) {
  if (list == nullptr) return -1;
  if (list->copySize < 0) {
    // The borrowed array is dropped, not freed, and the list becomes an ordinary empty one that
    // accepts additions.
    init(list, list->owner, 0);
    return 0;
  }
  if (list->copySize != 0)
    for (int32_t i = 0; i < list->count; ++i) gen_free_hook(list->items[i]);
  gen_free_hook(list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
  return 0;
}

// Frees the STList itself, so it suits lists from the Create functions; one initialised in the
// caller's own storage ends with STList_Clear. The null result lets a caller reset its pointer in
// the same statement.
STList* STList_Free(STList* list) {
  if (list == nullptr) return nullptr;
  STList_Clear(list);
  gen_free_hook(list);
  return nullptr;
}
