// libst's shared small helpers: ASCII-only string comparisons and hashes,
// memory-resident string references, the STList result list, and stable
// sorting, de-duplication and binary search over arrays of records.
#pragma once
#include <cstdint>

#include "base/tables/gen_sort.h"
#include "symtab/common/st_base.h"

struct STSymbolTable;
struct STDnm;
struct STDbg;

// A string reference: a string-table offset or a tagged in-memory address.
using ISS = uint64_t;

// --- comparisons and hashes (bytes compared as unsigned) ---
int32_t ST_StrCmp(const char* a, const char* b);
int32_t ST_StrCaseCmp(const char* a, const char* b);
int32_t ST_StrEqual(const char* a, const char* b);
int32_t ST_StrCaseEqual(const char* a, const char* b);
int32_t ST_PathCaseCmp(const char* a, const char* b);
int32_t ST_StrLen(const char* s);
char* ST_StrCpy(char* dst, const char* src);
int32_t ST_HasPathSeparator(const char* s);
int32_t ST_QualifiedNameLength(const char* s);
uint32_t ST_StringHash(const char* s, int32_t* length);
int32_t ST_ShortNameHash(const char* s);
int32_t ST_PathTailMatch(const char* a, int32_t a_len, const char* b, int32_t b_len, int32_t n);

// Case-insensitive comparisons that also give the raw difference that breaks
// a tie between strings equal after lowering.
int32_t ST_StrCaseCmpTieBreak(const char* a, const char* b, int32_t* raw);
int32_t ST_StrCasePrefixTieBreak(const char* a, const char* b, int32_t* raw);
int32_t ST_StrCaseSuffixTieBreak(const char* a_begin, const char* a_end, const char* b_begin,
                                 const char* b_end, int32_t* raw);
int32_t ST_StrCaseCmpFromEnd(const char* a_begin, const char* a_end, const char* b_begin,
                             const char* b_end, int32_t* raw);
int32_t ST_PathCaseCmpTieBreak(const char* a, const char* b);

// --- memory-resident string references ---
struct STMemoryResidentStringBits {
  uint64_t mask;  // tag of a memory-resident reference
  uint64_t pass;  // addresses carrying these bits pass unchanged
};
extern STMemoryResidentStringBits memoryResidentStringBits;

const char* ST_StringFromMemoryISS(ISS iss);
ISS ST_MemoryISSFromString(const char* s);
ISS STDnm_ISSFromMemoryString(STDnm* dnm, const char* s);
ISS STDbg_ISSFromMemoryString(STDbg* dbg, const char* s);
void ST_ReportMemoryStringCollision(const void* p);
int32_t ST_SetMemoryResidentStringBits(uint64_t mask, uint64_t pass);
int32_t ST_ProbeMemoryResidentStringBits(uint64_t mask, uint64_t pass, int32_t install);
int32_t ST_InitMemoryResidentStringBits();

// --- STList ---
struct STList {
  STSymbolTable* owner;
  void** items;  // followed by a null entry once an element was added
  int32_t count;
  int32_t capacity;
  int32_t copySize;  // 0 pointers, >0 owned copies of that size, -1 constant
};

STList* STList_Create(STSymbolTable* st);
STList* STList_CreateWithCopySize(STSymbolTable* st, int32_t size);
int32_t STList_Init(STSymbolTable* st, STList* list);
int32_t STList_InitWithCopySize(STSymbolTable* st, STList* list, int32_t size);
STList* STList_CreateConst(STSymbolTable* st, void** array);
int32_t STList_DataAdd(STList* list, const void* element);
int32_t STList_DataAddIfUnique(STList* list, const void* element);
void* ST_ListElementGet(const STList* list, int32_t i);
int32_t STList_Append(STList* dst, const STList* src);
int32_t STList_Clear(STList* list);
STList* STList_Free(STList* list);

// --- sorting and searching ---
using STCompareFn = gen_compare_fn;
using STSearchFn = int32_t (*)(const void* key, void* context, const void* element);
// Exchanges two elements; the third argument is the element size, which the
// library's own swaps ignore.
using STSwapFn = gen_swap_fn;

void ST_Swap4(void* a, void* b, uint64_t size);
void ST_Swap8(void* a, void* b, uint64_t size);
void ST_SwapIntPair(void* a, void* b, uint64_t size);
void ST_SwapIntPair2(void* a, void* b, uint64_t size);
void ST_Swap16(void* a, void* b, uint64_t size);

// A null swap exchanges the bytes.
void ST_Sort(void* context, void* base, int32_t count, int32_t size, STCompareFn compare,
             STSwapFn swap);
STTableSize ST_Unique(void* context, void* base, int32_t count, int32_t size, STCompareFn compare,
                      STSwapFn swap);
STTableSize ST_SortUnique(void* context, void* base, int32_t count, int32_t size,
                          STCompareFn compare, STSwapFn swap);
void* ST_BSearch(const void* key, int32_t* hint, void* context, const void* base, int32_t count,
                 int32_t size, STSearchFn compare);

// --- member access flags ---
inline uint32_t ST_AccessFlagsTest(uint32_t flags, uint32_t mask) { return flags & 0xFF & mask; }
inline uint32_t ST_AccessFromAccessFlags(uint32_t flags) { return flags & 3; }
inline uint32_t ST_IsVirtualFromAccessFlags(uint32_t flags) { return flags & 4; }
inline uint32_t ST_IsIndirectFromAccessFlags(uint32_t flags) { return flags & 8; }
inline uint32_t ST_IsHiddenFromAccessFlags(uint32_t flags) { return flags & 16; }
