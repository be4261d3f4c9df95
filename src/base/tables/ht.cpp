// Chained hash table: every node keeps its full hash, so a chain search only
// calls the compare callback on equal hashes and growth never rehashes.
#include "base/tables/ht.h"

#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"

const int32_t HT_Primes[26] = {
    29,      59,       127,      257,      521,       1049,      2099,      4201,      8419,
    16843,   33703,    67409,    134837,   269683,    539389,    1078787,   2157587,   4315183,
    8630387, 17260781, 34521589, 69043189, 138086407, 276172823, 552345671, 1104691373};

namespace {

constexpr int kPrimeCount = static_cast<int>(sizeof HT_Primes / sizeof HT_Primes[0]);

// First bucket count not below n, never beyond the largest.
int32_t prime_at_least(int64_t n) {
  for (int i = 0; i < kPrimeCount; ++i)
    if (HT_Primes[i] >= n) return HT_Primes[i];
  return HT_Primes[kPrimeCount - 1];
}

HT_Node** alloc_buckets(int32_t count) {
  return static_cast<HT_Node**>(gen_alloc_hook(static_cast<uint64_t>(count), sizeof(HT_Node*)));
}

}  // namespace

struct HT_NodeBlock {
  HT_NodeBlock* next;
};

namespace {

constexpr int32_t kFirstBlockNodes = 16;
constexpr int32_t kMaxBlockNodes = 4096;

HT_Node* alloc_node(HT_PT t) {
  HT_Node* n = t->freeNodes;
  if (n != nullptr) {
    t->freeNodes = n->next;
    n->next = nullptr;  // the rest was cleared when it was released
    return n;
  }
  if (t->blockLeft == 0) {
    int32_t count = t->nextBlockNodes != 0 ? t->nextBlockNodes : kFirstBlockNodes;
    if (count < kMaxBlockNodes) t->nextBlockNodes = count * 2;
    // The header and the slack that aligns the nodes to 32 bytes fit in
    // two nodes' room; then the nodes (the block is zero-filled).
    auto* block = static_cast<HT_NodeBlock*>(
        gen_alloc_hook(1, 2 * sizeof(HT_Node) + static_cast<uint64_t>(count) * sizeof(HT_Node)));
    block->next = t->nodeBlocks;
    t->nodeBlocks = block;
    uintptr_t first =
        (reinterpret_cast<uintptr_t>(block) + sizeof(HT_NodeBlock) + 31) & ~uintptr_t{31};
    t->blockCursor = reinterpret_cast<HT_Node*>(first);
    t->blockLeft = count;
  }
  --t->blockLeft;
  return t->blockCursor++;
}

void release_node(HT_PT t, HT_Node* n) {
  *n = HT_Node{};
  n->next = t->freeNodes;
  t->freeNodes = n;
}

void free_node_blocks(HT_PT t) {
  for (HT_NodeBlock* b = t->nodeBlocks; b != nullptr;) {
    HT_NodeBlock* next = b->next;
    gen_free_hook(b);
    b = next;
  }
}

unsigned __int128 reciprocal_of(int32_t bucketCount) {
  return ~static_cast<unsigned __int128>(0) / static_cast<uint64_t>(bucketCount) + 1;
}

// hash % count, exact for every 64-bit hash (Lemire, Kaser and Kurz, "Faster
// remainder by direct computation"): the fraction hash / count sits in the
// low 128 bits of hash * reciprocal, and multiplying it by count brings the
// remainder into the top bits. A 64-bit division would cost several times
// as much on every probe.
inline uint64_t bucket_of(uint64_t hash, const HT_Table* t) {
  unsigned __int128 fraction = t->bucketReciprocal * hash;
  uint64_t count = static_cast<uint64_t>(t->bucketCount);
  unsigned __int128 low = static_cast<unsigned __int128>(static_cast<uint64_t>(fraction)) * count;
  unsigned __int128 high = (fraction >> 64) * count;
  return static_cast<uint64_t>((high + (low >> 64)) >> 64);
}

// The chain search's match: an equal stored hash, then the compare callback.
inline bool same_key(const HT_Table* t, const HT_Node* n, const void* key, uint64_t hash) {
  return n->hash == hash && t->compare(n->key, key) == 0;
}

// Finds the node with an equal key; *link receives the slot that points to it
// or, when none matches, the slot at the chain's tail.
HT_Node* search(HT_PT t, const void* key, uint64_t hash, HT_Node*** link) {
  HT_Node** slot = &t->buckets[bucket_of(hash, t)];
  while (*slot != nullptr) {
    HT_Node* n = *slot;
    if (same_key(t, n, key, hash)) {
      *link = slot;
      return n;
    }
    slot = &n->next;
  }
  *link = slot;
  return nullptr;
}

void set_bucket_count(HT_PT t, int32_t count) {
  t->bucketCount = count;
  t->bucketReciprocal = reciprocal_of(count);
}

void grow(HT_PT t) {
  HT_Node** old = t->buckets;
  int32_t oldCount = t->bucketCount;
  set_bucket_count(t, prime_at_least(t->count));
  t->buckets = alloc_buckets(t->bucketCount);
  for (int32_t b = 0; b < oldCount; ++b) {
    HT_Node* n = old[b];
    while (n != nullptr) {
      HT_Node* next = n->next;
      HT_Node** head = &t->buckets[bucket_of(n->hash, t)];
      n->next = *head;
      *head = n;
      n = next;
    }
  }
  gen_free_hook(old);
}

bool is_end(HTIter_PT it) { return it == &it->table->end; }

// First non-empty bucket at or after b; false when none is left.
bool seek_bucket(HTIter_PT it, int64_t b) {
  HT_PT t = it->table;
  for (; b < t->bucketCount; ++b) {
    if (t->buckets[b] != nullptr) {
      it->bucket = b;
      it->node = t->buckets[b];
      return true;
    }
  }
  return false;
}

// One step; at the end the iterator is deleted and the end iterator stored.
// Returns false once the end is reached.
bool step(HTIter_PT* ip) {
  HTIter_PT it = *ip;
  if (is_end(it)) return false;
  if (it->node != nullptr && it->node->next != nullptr) {
    it->node = it->node->next;
    return true;
  }
  if (seek_bucket(it, it->bucket + 1)) return true;
  HTIter_PT endIt = &it->table->end;
  HTIter_Delete(it);
  *ip = endIt;
  return false;
}

}  // namespace

HT_PT HT_New(int32_t approxSize, HashFunc_PT hash, CompareFunc_PT compare, HT_FreeFunc keyFreeFuncP,
             HT_FreeFunc objectFreeFuncP, HT_CloneFunc keyCloneFuncP,
             HT_CloneFunc objectCloneFuncP) {
  if (approxSize < 0 || approxSize > HT_Primes[kPrimeCount - 1]) {
    gen_error("approxSize far too big in HT_New()\n");
    return nullptr;
  }
  if (hash == nullptr) {
    gen_error("HashFunc_PT NULL in HT_New()\n");
    return nullptr;
  }
  if (compare == nullptr) {
    gen_error("CompareFunc_PT NULL in HT_New()\n");
    return nullptr;
  }
  if ((keyCloneFuncP == nullptr) != (objectCloneFuncP == nullptr)) {
    gen_error("Only one of keyCloneFuncP, objectCloneFuncP provided\n");
    keyCloneFuncP = nullptr;
    objectCloneFuncP = nullptr;
  }
  HT_PT t = static_cast<HT_PT>(gen_alloc_hook(1, sizeof(HT_Table)));
  set_bucket_count(t, prime_at_least(approxSize));
  t->buckets = alloc_buckets(t->bucketCount);
  t->hash = hash;
  t->compare = compare;
  t->keyFree = keyFreeFuncP;
  t->objectFree = objectFreeFuncP;
  t->keyClone = keyCloneFuncP;
  t->objectClone = objectCloneFuncP;
  t->end.table = t;
  return t;
}

void HT_Delete(HT_PT t) {
  if (t == nullptr) return;
  if (t->buckets == nullptr) {
    gen_error("HT_Delete() called on NULL or invalid HT_PT\n");
    return;
  }
  for (int32_t b = 0; b < t->bucketCount; ++b) {
    HT_Node* n = t->buckets[b];
    while (n != nullptr) {
      HT_Node* next = n->next;
      if (t->keyFree != nullptr) t->keyFree(n->key);
      if (t->objectFree != nullptr) t->objectFree(n->object);
      n = next;
    }
  }
  free_node_blocks(t);
  if (t->liveIterators != 0) gen_error("HT_Delete() called on HT_PT with active iterators\n");
  gen_free_hook(t->buckets);
  gen_free_hook(t);
}

HT_PT HT_Clone(HT_PT t) {
  if (t == nullptr) return nullptr;
  if (t->keyClone == nullptr || t->objectClone == nullptr) {
    gen_error("HT_Clone() can't clone a HT_PT with not CloneFuncP\n");
    return nullptr;
  }
  HT_PT copy =
      HT_New(t->count, t->hash, t->compare, t->keyFree, t->objectFree, t->keyClone, t->objectClone);
  if (copy == nullptr) return nullptr;
  HTIter_PT it = HT_Begin(t);
  while (it != HT_End(t)) {
    void* key = nullptr;
    void* object = nullptr;
    void* newKey = nullptr;
    void* newObject = nullptr;
    HTIter_GetValue(it, &key, &object);
    t->keyClone(key, &newKey);
    t->objectClone(object, &newObject);
    HT_InsertItem(copy, newKey, newObject);
    HTIter_Inc(&it);
  }
  HTIter_Delete(it);
  return copy;
}

int32_t HT_GetSize(HT_PT t) {
  if (t == nullptr) {
    gen_error("HT_GetSize() called on NULL HT_PT\n");
    return -1;
  }
  return t->count;
}

bool HT_InsertItem(HT_PT t, void* key, void* object) {
  if (t == nullptr) {
    gen_error("HT_InsertItem() called on NULL HT_PT\n");
    return false;
  }
  uint64_t hash = t->hash(key);
  HT_Node** link = nullptr;
  if (search(t, key, hash, &link) != nullptr) return false;
  HT_Node* n = alloc_node(t);
  n->key = key;
  n->hash = hash;
  n->object = object;
  *link = n;
  ++t->count;
  // An iterator holds a bucket index and a node: growth waits until none is
  // live, and is simply tried again at a later insertion.
  if (static_cast<int64_t>(t->count) > 2 * static_cast<int64_t>(t->bucketCount) &&
      t->liveIterators == 0 && t->bucketCount < HT_Primes[kPrimeCount - 1])
    grow(t);
  return true;
}

bool HT_RemoveItem(HT_PT t, const void* key) {
  if (t == nullptr) {
    gen_error("HT_RemoveItem() called with NULLHT_PT\n");
    return false;
  }
  HT_Node** link = nullptr;
  HT_Node* n = search(t, key, t->hash(key), &link);
  if (n == nullptr) return false;
  if (t->keyFree != nullptr) t->keyFree(n->key);
  if (t->objectFree != nullptr) t->objectFree(n->object);
  *link = n->next;
  release_node(t, n);
  --t->count;
  return true;
}

bool HT_FindItem(HT_PT t, const void* key, void** keyOut, void** objectOut) {
  if (t == nullptr) {
    gen_error("HT_FindItem() called with NULL HT_PT\n");
    return false;
  }
  // The chain walk of search(), without the link it reports.
  uint64_t hash = t->hash(key);
  HT_Node* n = t->buckets[bucket_of(hash, t)];
  while (n != nullptr && !same_key(t, n, key, hash)) n = n->next;
  if (keyOut != nullptr) *keyOut = n != nullptr ? n->key : nullptr;
  if (objectOut != nullptr) *objectOut = n != nullptr ? n->object : nullptr;
  return n != nullptr;
}

HTIter_PT HT_Begin(HT_PT t) {
  if (t == nullptr) {
    gen_error("HT_Begin() called with NULL HT_PT\n");
    return nullptr;
  }
  if (t->count == 0) return &t->end;
  HTIter_PT it = static_cast<HTIter_PT>(gen_alloc_hook(1, sizeof(HT_Iter)));
  it->table = t;
  if (!seek_bucket(it, 0)) {  // a count above 0 with no node: not expected
    gen_free_hook(it);
    return &t->end;
  }
  ++t->liveIterators;
  return it;
}

HTIter_PT HT_End(HT_PT t) {
  if (t == nullptr) {
    gen_error("HT_End() called on NULL HT_PT\n");
    return nullptr;
  }
  return &t->end;
}

void HTIter_Inc(HTIter_PT* ip) {
  if (ip == nullptr || *ip == nullptr) {
    gen_error("HTIter_Inc called with NULL HTIter_PT *\n");
    return;
  }
  step(ip);
}

void HTIter_Advance(HTIter_PT* ip, int32_t n) {
  if (ip == nullptr || *ip == nullptr) {
    gen_error("HTIter_Inc called with NULL HTIter_PT *\n");
    return;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!step(ip)) break;
}

void HTIter_Delete(HTIter_PT it) {
  if (it == nullptr) {
    gen_error("HTIter_Delete() called with NULL HTIter_PT\n");
    return;
  }
  if (is_end(it)) return;
  --it->table->liveIterators;
  gen_free_hook(it);
}

bool HTIter_GetValue(HTIter_PT it, void** keyOut, void** objectOut) {
  if (it == nullptr) {
    gen_error("HTIter_GetValue() called with NULL HTIter_PT\n");
    return false;
  }
  if (is_end(it) || it->node == nullptr) {
    if (keyOut != nullptr) *keyOut = nullptr;
    return false;
  }
  if (keyOut != nullptr) *keyOut = it->node->key;
  if (objectOut != nullptr) *objectOut = it->node->object;
  return true;
}

uint64_t HT_StringHash(const void* text) {
  uint64_t h = 0;
  if (text == nullptr) return 0;
  for (const unsigned char* p = static_cast<const unsigned char*>(text); *p != 0; ++p)
    h = ((h << 7) | ((h >> 25) & 0x7F)) ^ *p;
  return h;
}

int HT_StringCompare(const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

void HT_StringFree(void* text) { gen_free_hook(text); }

bool HT_StringClone(const void* src, void** dst) {
  *dst = gen_strdup(static_cast<const char*>(src));
  return true;
}
