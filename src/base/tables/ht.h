// Chained hash table from untyped keys to untyped objects. The table never
// looks inside a key or an object: the creator's callbacks hash, compare,
// free and copy them.
#pragma once
#include <cstdint>

using HashFunc_PT = uint64_t (*)(const void* key);
// 0 means equal; any other value means different.
using CompareFunc_PT = int (*)(const void* storedKey, const void* soughtKey);
using HT_FreeFunc = void (*)(void* item);
// Stores a copy of src through dst; the result is not examined.
using HT_CloneFunc = bool (*)(const void* src, void** dst);

struct HT_Node {
  HT_Node* next;
  void* key;
  uint64_t hash;  // as returned for the key at insertion; never recomputed
  void* object;
};

struct HT_Table;

struct HT_Iter {
  HT_Table* table;
  int64_t bucket;
  HT_Node* node;
};

struct HT_Table {
  HT_Node** buckets;
  int32_t count;
  int32_t bucketCount;
  int32_t liveIterators;  // growth waits while any is live
  HashFunc_PT hash;
  CompareFunc_PT compare;
  HT_FreeFunc keyFree;
  HT_FreeFunc objectFree;
  HT_CloneFunc keyClone;
  HT_CloneFunc objectClone;
  HT_Iter end;  // HT_End's iterator: table set, the rest zero
  // 2^128 / bucketCount rounded up: the bucket index hash % bucketCount is
  // taken with multiplications instead of a division.
  unsigned __int128 bucketReciprocal;
  // Nodes are carved from blocks the table owns, densely and 32-byte
  // aligned, so a lookup touches one cache line per node; removed nodes wait
  // on a free list for the next insertion.
  struct HT_NodeBlock* nodeBlocks;  // every block, newest first
  HT_Node* freeNodes;
  HT_Node* blockCursor;  // next unused node of the newest block
  int32_t blockLeft;     // unused nodes left there
  int32_t nextBlockNodes;
};

using HT_PT = HT_Table*;
using HTIter_PT = HT_Iter*;

HT_PT HT_New(int32_t approxSize, HashFunc_PT hash, CompareFunc_PT compare, HT_FreeFunc keyFreeFuncP,
             HT_FreeFunc objectFreeFuncP, HT_CloneFunc keyCloneFuncP,
             HT_CloneFunc objectCloneFuncP);
void HT_Delete(HT_PT table);
HT_PT HT_Clone(HT_PT table);
int32_t HT_GetSize(HT_PT table);
bool HT_InsertItem(HT_PT table, void* key, void* object);
bool HT_RemoveItem(HT_PT table, const void* key);
bool HT_FindItem(HT_PT table, const void* key, void** keyOut, void** objectOut);

HTIter_PT HT_Begin(HT_PT table);
HTIter_PT HT_End(HT_PT table);
void HTIter_Inc(HTIter_PT* iteratorPointer);
void HTIter_Advance(HTIter_PT* iteratorPointer, int32_t n);
void HTIter_Delete(HTIter_PT iterator);
bool HTIter_GetValue(HTIter_PT iterator, void** keyOut, void** objectOut);

// Callbacks for tables keyed by NUL-terminated text.
uint64_t HT_StringHash(const void* text);
int HT_StringCompare(const void* a, const void* b);
void HT_StringFree(void* text);
bool HT_StringClone(const void* src, void** dst);

// The bucket counts a table may have, in ascending order.
extern const int32_t HT_Primes[26];
