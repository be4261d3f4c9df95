// Hash table: sizing and growth, the live-iterator rule, ownership through
// the callbacks, cloning, and a seeded comparison with std::unordered_map.
#include "base/tables/ht.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/message_log.h"

namespace {

using testsupport::MessageLog;

// Integer keys stored in the pointer itself; the hash is the key, so tests
// choose buckets directly.
void* K(uintptr_t k) { return reinterpret_cast<void*>(k); }
// Inverse of K(): it turns a stored pointer back into the integer that a test put in.
uintptr_t U(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uint64_t IdHash(const void* k) { return U(k); }

// Shared by calls of IdCompare, so a test that reads these two must reset them first.
int g_compareCalls = 0;
bool g_compareSawDifferentHashes = false;
// Reports equality only, 0 for equal and 1 for different, with no ordering. It also notes whether
// it was ever handed keys with different IdHash values.
int IdCompare(const void* a, const void* b) {
  ++g_compareCalls;
  if (IdHash(a) != IdHash(b)) g_compareSawDifferentHashes = true;
  return U(a) == U(b) ? 0 : 1;
}

// Logs the free callbacks in call order, keys as "k5" and objects as "o50", so that tests can
// check the order as well as the number of calls.
std::vector<std::string> g_freed;
void FreeKey(void* k) { g_freed.push_back("k" + std::to_string(U(k))); }
void FreeObject(void* o) { g_freed.push_back("o" + std::to_string(U(o))); }

// Hash that puts every key into one 64-bit value class modulo 29 buckets,
// with distinct full hashes.
uint64_t Bucket0Hash(const void* k) { return U(k) * 29 * 59 * 127; }

// Without free callbacks the table owns neither keys nor objects, which is needed here because the
// pointers are plain integers and must not be released.
HT_PT NewIdTable(int32_t size = 0) {
  return HT_New(size, IdHash, IdCompare, nullptr, nullptr, nullptr, nullptr);
}

// Returns the keys in the table's own iteration order. The walk holds a live iterator, which the
// loop's last HTIter_Inc gives up, so the HTIter_Delete after it acts on the end iterator and
// changes nothing.
std::vector<uintptr_t> Keys(HT_PT t) {
  std::vector<uintptr_t> out;
  HTIter_PT it = HT_Begin(t);
  while (it != HT_End(t)) {
    void* k = nullptr;
    EXPECT_TRUE(HTIter_GetValue(it, &k, nullptr));
    out.push_back(U(k));
    HTIter_Inc(&it);
  }
  HTIter_Delete(it);
  return out;
}

TEST(HashTable, BucketCountFromApproxSize) {
  struct Case {
    int32_t approx;
    int32_t buckets;  // 0: refused
  } cases[] = {{0, 29}, {29, 29}, {30, 59}, {128, 257}, {1104691374, 0}, {-1, 0}};
  // The table takes the first bucket count not below the request: 29 still fits 29 buckets, 30
  // needs 59, and 128 passes over 127 to reach 257. A negative request is refused with the same
  // message as one that is too large.
  for (const Case& c : cases) {
    // A log per case, so that joined() holds the messages of this case alone.
    MessageLog log;
    HT_PT t = NewIdTable(c.approx);
    if (c.buckets == 0) {
      EXPECT_EQ(t, nullptr) << c.approx;
      EXPECT_EQ(log.joined(), "3:approxSize far too big in HT_New()\n");
      continue;
    }
    ASSERT_NE(t, nullptr) << c.approx;
    EXPECT_EQ(t->bucketCount, c.buckets);
    EXPECT_EQ(HT_GetSize(t), 0);
    EXPECT_EQ(log.joined(), "");
    HT_Delete(t);
  }
}

TEST(HashTable, RefusesMissingCallbacksAndDropsAHalfClonePair) {
  MessageLog log;
  EXPECT_EQ(HT_New(0, nullptr, IdCompare, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(HT_New(0, IdHash, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(log.joined(), "3:HashFunc_PT NULL in HT_New()\n|3:CompareFunc_PT NULL in HT_New()\n");
  log.clear();
  // Only the key clone callback is given. The table is still created, but with both clone
  // callbacks dropped, and so the later HT_Clone() has to fail with a message of its own.
  HT_PT t = HT_New(0, HT_StringHash, HT_StringCompare, nullptr, nullptr, HT_StringClone, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->keyClone, nullptr);
  EXPECT_EQ(HT_Clone(t), nullptr);
  EXPECT_EQ(log.joined(),
            "3:Only one of keyCloneFuncP, objectCloneFuncP provided\n"
            "|3:HT_Clone() can't clone a HT_PT with not CloneFuncP\n");
  HT_Delete(t);
}

TEST(HashTable, GrowsOnlyAboveTwoItemsPerBucket) {
  HT_PT t = NewIdTable();
  // 58 items are exactly two for each of the 29 buckets, which is still allowed. The next
  // insertion makes 59 and brings the growth.
  for (uintptr_t k = 1; k <= 58; ++k) ASSERT_TRUE(HT_InsertItem(t, K(k), K(k)));
  EXPECT_EQ(t->bucketCount, 29);
  ASSERT_TRUE(HT_InsertItem(t, K(59), K(59)));
  EXPECT_EQ(t->bucketCount, 59);
  // With 59 buckets the limit is 118 items, so the 119th insertion moves the table on to 127.
  for (uintptr_t k = 60; k <= 119; ++k) ASSERT_TRUE(HT_InsertItem(t, K(k), K(k)));
  EXPECT_EQ(t->bucketCount, 127);
  // After two rounds of moving nodes, each key must still lead to its own object.
  for (uintptr_t k = 1; k <= 119; ++k) {
    void* o = nullptr;
    ASSERT_TRUE(HT_FindItem(t, K(k), nullptr, &o));
    EXPECT_EQ(U(o), k);
  }
  HT_Delete(t);
}

TEST(HashTable, LiveIteratorHoldsGrowthBack) {
  HT_PT t = NewIdTable();
  for (uintptr_t k = 1; k <= 58; ++k) HT_InsertItem(t, K(k), nullptr);
  HTIter_PT it = HT_Begin(t);
  EXPECT_EQ(t->liveIterators, 1);
  // 59 and 60 items are over the limit of 58, but moving nodes under a live iterator would upset
  // its walk, so the bucket count has to stay.
  HT_InsertItem(t, K(59), nullptr);
  HT_InsertItem(t, K(60), nullptr);
  EXPECT_EQ(t->bucketCount, 29);
  HTIter_Delete(it);
  EXPECT_EQ(t->liveIterators, 0);
  // The first insertion without a live iterator makes up for the delay in one step and goes past
  // 59, which would be below the 61 items.
  HT_InsertItem(t, K(61), nullptr);
  EXPECT_EQ(t->bucketCount, 127);  // first count not below 61 items
  HT_Delete(t);
}

TEST(HashTable, IterationOrderFollowsBucketsAndChains) {
  HT_PT t = NewIdTable();
  // 1, 30 and 59 share bucket 1 of 29; 0 is in bucket 0.
  for (uintptr_t k : {30u, 1u, 59u, 0u}) HT_InsertItem(t, K(k), nullptr);
  // Within a chain the order is that of insertion, so 30 comes before 1 and 59 although it is the
  // larger key. New items are therefore added at the tail.
  EXPECT_EQ(Keys(t), (std::vector<uintptr_t>{0, 30, 1, 59}));
  HT_Delete(t);

  // Growth pushes nodes onto the front of their new chain: 1 (old bucket 1)
  // is moved before 60 (old bucket 2), and both land in bucket 1 of 59.
  t = NewIdTable();
  // In 29 buckets these two lie apart, 1 in bucket 1 and 60 in bucket 2. Only the growth brings
  // them together.
  HT_InsertItem(t, K(1), nullptr);
  HT_InsertItem(t, K(60), nullptr);
  // The fillers are k + 59000 and fall into bucket k % 59 of the grown table. Running from k = 2
  // to 58 they supply the 57 missing items, take one bucket each from 2 to 58, and leave bucket 1
  // to the keys 1 and 60.
  for (uintptr_t k = 2; HT_GetSize(t) < 59; ++k)
    if (k % 59 != 1) HT_InsertItem(t, K(k + 1000 * 59), nullptr);
  ASSERT_EQ(t->bucketCount, 59);
  std::vector<uintptr_t> keys = Keys(t);
  ASSERT_EQ(keys.size(), 59u);
  EXPECT_EQ(keys[0], 60u);  // bucket 0 is empty
  EXPECT_EQ(keys[1], 1u);
  HT_Delete(t);
}

TEST(HashTable, IteratorLifecycle) {
  HT_PT t = NewIdTable();
  HTIter_PT it = HT_Begin(t);
  // On an empty table HT_Begin() gives the end iterator at once, and this one is not counted as
  // live.
  EXPECT_EQ(it, HT_End(t));
  EXPECT_EQ(t->liveIterators, 0);
  void* k = K(7);
  void* o = K(8);
  // At the end the read fails and clears the key output but leaves the object output as it was,
  // hence the 8 still in o.
  EXPECT_FALSE(HTIter_GetValue(it, &k, &o));
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(U(o), 8u);
  HTIter_Delete(it);  // the end iterator: nothing happens
  // Stepping on from the end is allowed and stays at the end.
  HTIter_Inc(&it);
  EXPECT_EQ(it, HT_End(t));

  for (uintptr_t n = 1; n <= 5; ++n) HT_InsertItem(t, K(n), K(n * 10));
  it = HT_Begin(t);
  ASSERT_NE(it, HT_End(t));
  EXPECT_EQ(t->liveIterators, 1);
  // Distances of zero and below do not move the iterator: it still stands on key 1 afterwards.
  HTIter_Advance(&it, 0);
  HTIter_Advance(&it, -3);
  ASSERT_TRUE(HTIter_GetValue(it, &k, &o));
  EXPECT_EQ(U(k), 1u);
  EXPECT_EQ(U(o), 10u);
  // Three steps from key 1 lead to key 4, since the keys 1 to 5 lie in consecutive buckets.
  HTIter_Advance(&it, 3);
  ASSERT_TRUE(HTIter_GetValue(it, &k, nullptr));
  EXPECT_EQ(U(k), 4u);
  // Only key 5 is left after key 4, so the advance stops early at the end. Arriving there releases
  // the iterator, and the live count falls to zero without a call of HTIter_Delete().
  HTIter_Advance(&it, 10);
  EXPECT_EQ(it, HT_End(t));
  EXPECT_EQ(t->liveIterators, 0);

  // Two live iterators, run to the end one by one.
  HTIter_PT a = HT_Begin(t);
  HTIter_PT b = HT_Begin(t);
  EXPECT_EQ(t->liveIterators, 2);
  while (a != HT_End(t)) HTIter_Inc(&a);
  // Iterator a released itself on reaching the end. Iterator b has not moved and still counts
  // until it is deleted.
  EXPECT_EQ(t->liveIterators, 1);
  HTIter_Delete(b);
  EXPECT_EQ(t->liveIterators, 0);
  HT_Delete(t);
}

TEST(HashTable, DuplicateInsertKeepsTheFirstAndFreesNothing) {
  g_freed.clear();
  HT_PT t = HT_New(0, IdHash, IdCompare, FreeKey, FreeObject, nullptr, nullptr);
  EXPECT_TRUE(HT_InsertItem(t, K(5), K(50)));
  // A refused insertion leaves the new key and object with the caller. The table has free
  // callbacks here, so the empty g_freed checked below shows that it did not release them.
  EXPECT_FALSE(HT_InsertItem(t, K(5), K(51)));
  EXPECT_EQ(HT_GetSize(t), 1);
  void* k = nullptr;
  void* o = nullptr;
  EXPECT_TRUE(HT_FindItem(t, K(5), &k, &o));
  EXPECT_EQ(U(o), 50u);
  EXPECT_TRUE(g_freed.empty());

  // Both start as non-null, so the nulls after the failed lookup must come from HT_FindItem()
  // itself.
  k = K(1);
  o = K(1);
  EXPECT_FALSE(HT_FindItem(t, K(6), &k, &o));
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(o, nullptr);

  EXPECT_FALSE(HT_RemoveItem(t, K(6)));
  EXPECT_TRUE(HT_RemoveItem(t, K(5)));
  // Removal frees the key before its object.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"k5", "o50"}));
  EXPECT_EQ(HT_GetSize(t), 0);
  EXPECT_FALSE(HT_FindItem(t, K(5), nullptr, nullptr));

  g_freed.clear();
  HT_InsertItem(t, K(2), K(20));
  HT_InsertItem(t, K(1), K(10));
  HT_InsertItem(t, K(30), K(300));  // bucket 1, behind 1
  HT_Delete(t);
  // Deletion goes through buckets in order and along each chain, so key 2, inserted first, is
  // freed last: 1 and 30 are in bucket 1, 2 is in bucket 2.
  EXPECT_EQ(g_freed, (std::vector<std::string>{"k1", "o10", "k30", "o300", "k2", "o20"}));
}

TEST(HashTable, CompareSeesOnlyEqualHashes) {
  g_compareCalls = 0;
  g_compareSawDifferentHashes = false;
  // The hash is a multiple of 29, so the keys share bucket 0 while their full hashes differ.
  // IdCompare checks the plain keys, which is equivalent here because distinct small keys give
  // distinct products.
  HT_PT t = HT_New(0, Bucket0Hash, IdCompare, nullptr, nullptr, nullptr, nullptr);
  for (uintptr_t k = 1; k <= 20; ++k) HT_InsertItem(t, K(k), nullptr);
  ASSERT_EQ(t->buckets[1], nullptr);  // all in bucket 0
  // Keys 21 to 25 are not in the table. They walk the whole chain without one compare call,
  // because no stored full hash matches theirs.
  for (uintptr_t k = 1; k <= 25; ++k) HT_FindItem(t, K(k), nullptr, nullptr);
  HT_RemoveItem(t, K(3));
  EXPECT_FALSE(g_compareSawDifferentHashes);
  // The 20 insertions of new keys need no comparison, the 20 successful lookups need one each and
  // the removal needs one more, which makes 21.
  EXPECT_EQ(g_compareCalls, 20 + 1);  // one per key found, one for the removal
  HT_Delete(t);
}

TEST(HashTable, DeleteWithLiveIteratorReportsAfterFreeing) {
  g_freed.clear();
  HT_PT t = HT_New(0, IdHash, IdCompare, FreeKey, nullptr, nullptr, nullptr);
  HT_InsertItem(t, K(1), nullptr);
  HTIter_PT it = HT_Begin(t);
  // Opened just before the deletion, so that the log covers that call alone.
  MessageLog log;
  HT_Delete(t);
  EXPECT_EQ(g_freed, (std::vector<std::string>{"k1"}));
  EXPECT_EQ(log.joined(), "3:HT_Delete() called on HT_PT with active iterators\n");
  gen_free_hook(it);  // the table is gone; the iterator's block is still ours

  // A zeroed table on the stack counts as invalid. Unlike a null handle, which is passed over in
  // silence, it is reported.
  HT_Table broken{};
  HT_Delete(&broken);
  EXPECT_EQ(log.messages().back().text, "HT_Delete() called on NULL or invalid HT_PT\n");
}

TEST(HashTable, NullHandlesReportAndReturnNeutral) {
  MessageLog log;
  void* k = K(1);
  void* o = K(2);
  HT_Delete(nullptr);
  EXPECT_EQ(HT_Clone(nullptr), nullptr);
  EXPECT_EQ(log.joined(), "");  // these two are silent
  EXPECT_EQ(HT_GetSize(nullptr), -1);
  EXPECT_FALSE(HT_InsertItem(nullptr, k, o));
  EXPECT_FALSE(HT_RemoveItem(nullptr, k));
  EXPECT_FALSE(HT_FindItem(nullptr, k, &k, &o));
  EXPECT_EQ(HT_Begin(nullptr), nullptr);
  EXPECT_EQ(HT_End(nullptr), nullptr);
  HTIter_Inc(nullptr);
  HTIter_PT none = nullptr;
  // A pointer to a null iterator is passed here, not a null pointer. HTIter_Advance() reports it
  // in the name of HTIter_Inc, which is why that message appears twice below.
  HTIter_Advance(&none, 1);
  HTIter_Delete(nullptr);
  EXPECT_FALSE(HTIter_GetValue(nullptr, &k, &o));
  // With a null handle the outputs keep their values, unlike a failed lookup in a real table,
  // which clears both.
  EXPECT_EQ(U(k), 1u);
  EXPECT_EQ(U(o), 2u);
  EXPECT_EQ(log.joined(),
            "3:HT_GetSize() called on NULL HT_PT\n"
            "|3:HT_InsertItem() called on NULL HT_PT\n"
            "|3:HT_RemoveItem() called with NULLHT_PT\n"
            "|3:HT_FindItem() called with NULL HT_PT\n"
            "|3:HT_Begin() called with NULL HT_PT\n"
            "|3:HT_End() called on NULL HT_PT\n"
            "|3:HTIter_Inc called with NULL HTIter_PT *\n"
            "|3:HTIter_Inc called with NULL HTIter_PT *\n"
            "|3:HTIter_Delete() called with NULL HTIter_PT\n"
            "|3:HTIter_GetValue() called with NULL HTIter_PT\n");
}

TEST(HashTable, StringHash) {
  EXPECT_EQ(HT_StringHash(nullptr), 0u);
  EXPECT_EQ(HT_StringHash(""), 0u);
  EXPECT_EQ(HT_StringHash("a"), 0x61u);
  // The first byte is multiplied by 128 before the second is added: 0x61 * 128 + 0x62 = 0x30e2.
  EXPECT_EQ(HT_StringHash("ab"), 0x30e2u);
  EXPECT_EQ(HT_StringHash("abcdefghij"), 0xe2c7931e8e3da7f4u);
  EXPECT_EQ(HT_StringHash("\xff"), 0xffu);  // bytes are unsigned
}

TEST(HashTable, CloneCopiesEveryPair) {
  HT_PT t = HT_New(0, HT_StringHash, HT_StringCompare, HT_StringFree, HT_StringFree, HT_StringClone,
                   HT_StringClone);
  // Cloning a table without items must give a usable table and not null.
  HT_PT empty = HT_Clone(t);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->bucketCount, 29);
  EXPECT_EQ(HT_GetSize(empty), 0);
  HT_Delete(empty);

  for (int i = 0; i < 100; ++i) {
    std::string key = "key" + std::to_string(i);
    std::string value = "value" + std::to_string(i * 7);
    // The table takes over both copies and releases them through HT_StringFree, so they must come
    // from the gen allocator.
    HT_InsertItem(t, gen_strdup(key.c_str()), gen_strdup(value.c_str()));
  }
  HT_PT c = HT_Clone(t);
  // Deleting the source before the lookups exposes a clone that merely shares its pointers.
  HT_Delete(t);  // the clone owns copies, not the originals
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(HT_GetSize(c), 100);
  // The clone is sized for its item count, and 127 is the first bucket count not below 100. The
  // source had grown only to 59 buckets, which hold up to 118 items.
  EXPECT_EQ(c->bucketCount, 127);
  for (int i = 0; i < 100; ++i) {
    std::string key = "key" + std::to_string(i);
    void* o = nullptr;
    ASSERT_TRUE(HT_FindItem(c, key.c_str(), nullptr, &o)) << key;
    EXPECT_STREQ(static_cast<char*>(o), ("value" + std::to_string(i * 7)).c_str());
  }
  HT_Delete(c);
}

// Each node sits in bucket hash % bucket count for hashes over the whole
// 64-bit range (the index is taken without a division), at every size the
// table grows through.
TEST(HashTable, NodesSitInTheirHashModuloBucket) {
  // The fixed seed repeats the same draws on each run. A draw is shifted right by 0 to 63 bits, so
  // short hashes occur as well as full 64-bit ones.
  std::mt19937_64 rng(161);
  // The fixed values cover both sides of the smallest bucket count, the largest 64-bit values and
  // both sides of the top bit, where an index computed without division could be off by one.
  std::vector<uint64_t> hashes = {0,
                                  1,
                                  28,
                                  29,
                                  30,
                                  UINT64_MAX,
                                  UINT64_MAX - 1,
                                  uint64_t{1} << 63,
                                  (uint64_t{1} << 63) - 1,
                                  uint64_t{1104691373} * 16769023};
  while (hashes.size() < 3000) hashes.push_back(rng() >> (rng() % 64));
  HT_PT t = NewIdTable();
  std::set<int32_t> sizes;
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (!HT_InsertItem(t, K(hashes[i]), nullptr)) continue;  // a repeated draw
    sizes.insert(t->bucketCount);
    // The step widens as the table fills, so that a pass makes at most 64 checks: below 64 entries
    // it looks at each one, at i = 640 at every eleventh.
    for (size_t j = 0; j <= i; j += 1 + i / 64) {
      bool found = false;
      for (HT_Node* n = t->buckets[hashes[j] % static_cast<uint64_t>(t->bucketCount)]; n != nullptr;
           n = n->next)
        found = found || U(n->key) == hashes[j];
      ASSERT_TRUE(found) << hashes[j] << " in " << t->bucketCount << " buckets";
    }
  }
  // These are the sizes seen after insertions. 1049 buckets hold up to 2098 items, the next item
  // brings 2099 buckets, and those have room for the remaining draws.
  EXPECT_EQ(sizes, (std::set<int32_t>{29, 59, 127, 257, 521, 1049, 2099}));
  HT_Delete(t);
}

TEST(HashTable, AgreesWithUnorderedMapUnderRandomOperations) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    // The free callbacks make the table release the copies it accepted, on removal and in the
    // final HT_Delete().
    HT_PT t =
        HT_New(0, HT_StringHash, HT_StringCompare, HT_StringFree, HT_StringFree, nullptr, nullptr);
    std::unordered_map<std::string, std::string> ref;
    for (int op = 0; op < 20000; ++op) {
      // Drawing from 3000 names makes repeated insertions and successful removals frequent.
      std::string key = "k" + std::to_string(rng() % 3000);
      switch (rng() % 4) {
        case 0:
        case 1: {
          // The value is the operation number, so if a refused insertion replaced the stored
          // value, a later lookup would show it.
          std::string value = std::to_string(op);
          char* kc = gen_strdup(key.c_str());
          char* vc = gen_strdup(value.c_str());
          bool inserted = HT_InsertItem(t, kc, vc);
          // emplace() also keeps the first value for a key that is already present, so the two
          // results can be compared directly.
          ASSERT_EQ(inserted, ref.emplace(key, value).second) << seed << " " << op;
          if (!inserted) {  // refused items stay ours
            HT_StringFree(kc);
            HT_StringFree(vc);
          }
          break;
        }
        case 2:
          ASSERT_EQ(HT_RemoveItem(t, key.c_str()), ref.erase(key) == 1) << seed << " " << op;
          break;
        default: {
          void* k = nullptr;
          void* o = nullptr;
          auto found = ref.find(key);
          ASSERT_EQ(HT_FindItem(t, key.c_str(), &k, &o), found != ref.end());
          if (found != ref.end()) {
            EXPECT_STREQ(static_cast<char*>(k), key.c_str());
            EXPECT_STREQ(static_cast<char*>(o), found->second.c_str());
          }
        }
      }
      ASSERT_EQ(HT_GetSize(t), static_cast<int32_t>(ref.size()));
      // The load limit can be checked after each operation because no iterator is live in this
      // loop to hold growth back.
      ASSERT_LE(t->count, 2 * t->bucketCount);
    }
    std::set<std::string> seen;
    HTIter_PT it = HT_Begin(t);
    while (it != HT_End(t)) {
      void* k = nullptr;
      void* o = nullptr;
      HTIter_GetValue(it, &k, &o);
      // A second visit to the same key makes insert() report false. Together with the size check
      // after the loop this shows that the walk meets each entry exactly once.
      EXPECT_TRUE(seen.insert(static_cast<char*>(k)).second);
      EXPECT_EQ(ref.at(static_cast<char*>(k)), static_cast<char*>(o));
      HTIter_Inc(&it);
    }
    HTIter_Delete(it);
    EXPECT_EQ(seen.size(), ref.size());
    HT_Delete(t);
  }
}

}  // namespace
