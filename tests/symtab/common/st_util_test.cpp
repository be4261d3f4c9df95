// libst's string comparisons and hashes, memory-resident string references,
// STList, and sorting, de-duplication and binary search.
#include "symtab/common/st_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/message_log.h"

namespace {


// Checks the libst helpers by calling them on small literal inputs and comparing exact return
// values, not just signs. The fixture sets up the debug flag names before its tests, since path
// comparison depends on STFLAG_FixAnyHostPath. Tests that change a flag or the global
// memoryResidentStringBits put the old value back for those that follow. Sorting, de-duplication
// and searching take comparison callbacks defined beside the tests, and the sort test counts calls
// through its own swap callback. Reports from the helpers are caught by a MessageLog while one is
// alive.
class StUtil : public testing::Test {
 protected:
  void SetUp() override { ST_InitDebugFlagNames(); }
};

// --- comparisons ---

TEST_F(StUtil, Comparisons) {
  EXPECT_EQ(ST_StrCmp("abc", "abc"), 0);
  EXPECT_EQ(ST_StrCmp("abd", "abc"), 1);
  // The shorter string's terminator takes part as 0, so the result is 0 - 99 = -99 and not merely
  // -1.
  EXPECT_EQ(ST_StrCmp("ab", "abc"), -'c');
  EXPECT_EQ(ST_StrCmp("\xe9", "a"), 0xE9 - 'a');  // bytes are unsigned
  EXPECT_EQ(ST_StrCaseCmp("ABC", "abc"), 0);
  // '[' is 91, directly after 'Z' at 90, so an upper bound one too high would lower it to 123.
  // Left alone, it gives 91 - 97 = -6.
  EXPECT_EQ(ST_StrCaseCmp("[", "a"), '[' - 'a');          // only A..Z are lowered
  EXPECT_EQ(ST_StrCaseCmp("\xC9", "\xE9"), 0xC9 - 0xE9);  // ASCII only
  EXPECT_EQ(ST_StrEqual("a", "a"), 1);
  EXPECT_EQ(ST_StrEqual("a", "A"), 0);
  EXPECT_EQ(ST_StrCaseEqual("a", "A"), 1);
  EXPECT_EQ(ST_StrLen("hello"), 5);
  EXPECT_EQ(ST_HasPathSeparator("a\\b"), 1);
  EXPECT_EQ(ST_HasPathSeparator("a/b"), 1);
  EXPECT_EQ(ST_HasPathSeparator("ab"), 0);
  EXPECT_EQ(ST_HasPathSeparator(nullptr), 0);
  EXPECT_EQ(ST_QualifiedNameLength("ns::f"), 5);
  // A single colon does not join two name parts, so the result is 0 and not the length of "ns".
  EXPECT_EQ(ST_QualifiedNameLength("ns:f"), 0);
}

TEST_F(StUtil, PathComparisonFollowsFixAnyHostPath) {
  EXPECT_EQ(ST_PathCaseCmp("C:/Dir/F.c", "c:\\dir\\f.C"), 0);
  // The last five characters are "b/c.c" and "b\c.c", so this match needs both separators to count
  // as equal. The last three, "c.c", hold no separator and match under either flag setting.
  EXPECT_EQ(ST_PathTailMatch("a/b/c.c", -1, "x\\b\\c.c", -1, 5), 1);
  EXPECT_EQ(ST_PathTailMatch("a/b/c.c", -1, "x\\b\\c.c", -1, 3), 1);
  ST_SetDebugFlagFNumber(STFLAG_FixAnyHostPath, 0);
  // With the flag off the separators are plain bytes: 47 - 92 = -45.
  EXPECT_EQ(ST_PathCaseCmp("a/b", "a\\b"), '/' - '\\');
  EXPECT_EQ(ST_PathTailMatch("a/b/c.c", -1, "x\\b\\c.c", -1, 5), 0);
  EXPECT_EQ(ST_PathTailMatch("a/b/c.c", -1, "x\\b\\c.c", -1, 3), 1);
  // The flag is process-wide, so it is switched back on for tests that expect both separators to
  // match.
  ST_SetDebugFlagFNumber(STFLAG_FixAnyHostPath, 1);
}

TEST_F(StUtil, PathTailMatchEdges) {
  EXPECT_EQ(ST_PathTailMatch(nullptr, -1, "a", -1, 1), 0);
  // A tail of zero characters counts as no match, although two empty tails would be equal.
  EXPECT_EQ(ST_PathTailMatch("a", -1, "a", -1, 0), 0);
  EXPECT_EQ(ST_PathTailMatch("", -1, "a", -1, 1), 0);
  EXPECT_EQ(ST_PathTailMatch("abc", -1, "bc", -1, 3), 0);  // n > bLen
  // The whole of "c.c" against the tail of "b/c.c": the first character of
  // "c.c" is compared exactly.
  EXPECT_EQ(ST_PathTailMatch("c.c", -1, "b/c.c", -1, -1), 1);
  EXPECT_EQ(ST_PathTailMatch("d.c", -1, "b/c.c", -1, -1), 0);
  // The length 2 cuts "abc" to "ab", which equals the last two characters of "xab". With -1 the
  // tail would be "bc" and the match would fail.
  EXPECT_EQ(ST_PathTailMatch("abc", 2, "xab", -1, 2), 1);  // explicit lengths
}

TEST_F(StUtil, TieBreaks) {
  int32_t raw = 99;
  // The return value ignores case, while raw receives the plain byte difference. Two pairs differ
  // in case here, A/a (-32) and c/C (+32), and the later one overwrites the earlier.
  EXPECT_EQ(ST_StrCaseCmpTieBreak("Abc", "abC", &raw), 0);
  EXPECT_EQ(raw, 'c' - 'C');  // the last case-only pair
  EXPECT_EQ(ST_StrCaseCmpTieBreak("aB", "Ac", &raw), 'b' - 'c');
  // Once a pair differs beyond case, raw describes that pair: 66 - 99 = -33, replacing the
  // difference from a/A.
  EXPECT_EQ(raw, 'B' - 'c');
  EXPECT_EQ(ST_StrCaseCmpTieBreak("abc", "abc", &raw), 0);
  // Identical strings must write 0, or raw would still hold -33 from the previous call.
  EXPECT_EQ(raw, 0);
  // A prefix match stops when the first string ends, so the remaining "cd" has no effect on the
  // result.
  EXPECT_EQ(ST_StrCasePrefixTieBreak("AB", "abcd", &raw), 0);
  EXPECT_EQ(raw, 'B' - 'b');
  EXPECT_EQ(ST_StrCasePrefixTieBreak("abx", "abcd", &raw), 'x' - 'c');

  const char* a = "Name";
  const char* b = "my_name";
  // The suffix calls take begin and end pointers and walk backwards. "Name" is used up after e, m,
  // a and N/n, which leaves the case difference 78 - 110 = -32 in raw.
  EXPECT_EQ(ST_StrCaseSuffixTieBreak(a, a + 4, b, b + 7, &raw), 0);
  EXPECT_EQ(raw, 'N' - 'n');
  EXPECT_NE(ST_StrCaseCmpFromEnd(a, a + 4, b, b + 7, &raw), 0);        // b is longer
  EXPECT_EQ(ST_StrCaseSuffixTieBreak(b, b + 7, a, a + 4, &raw), '_');  // a runs out: 0
  EXPECT_EQ(ST_StrCaseCmpFromEnd(a, a + 4, a, a + 4, &raw), 0);

  // The case difference of -32 is returned, not the separators' 47 - 92 = -45: a separator pair
  // does not replace an earlier tie-break.
  EXPECT_EQ(ST_PathCaseCmpTieBreak("A/b", "a\\b"), 'A' - 'a');
  EXPECT_EQ(ST_PathCaseCmpTieBreak("a/c", "a\\b"), 'c' - 'b');
}

// --- hashes ---

int32_t fold(int32_t v) { return ((v >> 8) & 0xFFFF) ^ ((v & 0xFF) << 8) ^ ((v >> 24) & 0xFF); }

TEST_F(StUtil, ShortNameHash) {
  EXPECT_EQ(ST_ShortNameHash(""), 0);
  EXPECT_EQ(ST_ShortNameHash("a"), fold('a' - 48));
  // ' ' is 32, so the step value is 32 - 48 = -16. Negated it is 16, which fold turns into 16 << 8
  // = 4096.
  EXPECT_EQ(ST_ShortNameHash(" "), fold(48 - ' '));  // negative, made positive
  // Wraps around 32 bits.
  uint32_t u = 'a' - 48;
  // Each step multiplies by 64, which shifts by six bits, so six characters need 36 bits and the
  // top of the first one is lost. The unsigned type makes that wrap well defined.
  for (char c : std::string("bcdef")) u = u * 64 + static_cast<uint32_t>(c - 48);
  int32_t v = static_cast<int32_t>(u);
  // fold(v) is the expected hash just when v is positive, because a negative value is negated
  // first.
  ASSERT_GT(v, 0);
  EXPECT_EQ(ST_ShortNameHash("abcdef"), fold(v));
  EXPECT_EQ(ST_ShortNameHash("abcdefXYZ"), fold(v));  // six characters only
  // Signed characters: a byte above 0x7F counts as negative.
  EXPECT_EQ(ST_ShortNameHash("\xff"), fold(48 + 1));
}

TEST_F(StUtil, StringHash) {
  int32_t len = -1;
  uint32_t h = 0;
  // Rotates left by seven bits, then mixes in the byte. After 'h' (0x68), the letter 'e' gives
  // 0x3400 ^ 0x65 = 0x3465.
  for (unsigned char c : std::string("hello")) h = ((h << 7) | (h >> 25)) ^ c;
  EXPECT_EQ(ST_StringHash("hello", &len), h);
  EXPECT_EQ(len, 5);
}

// --- memory-resident strings ---

TEST_F(StUtil, MemoryResidentReferences) {
  EXPECT_EQ(ST_MemoryISSFromString(""), 0u);
  EXPECT_EQ(ST_MemoryISSFromString(nullptr), 0u);
  EXPECT_STREQ(ST_StringFromMemoryISS(0), "");
  // Addresses of this program never carry bit 63, so the default tag stays.
  EXPECT_EQ(memoryResidentStringBits.mask, 0x8000000000000000ull);
  EXPECT_EQ(memoryResidentStringBits.pass, 0u);
  std::string s = "heap string of some length";
  ISS iss = ST_MemoryISSFromString(s.c_str());
  EXPECT_EQ(iss, reinterpret_cast<uintptr_t>(s.c_str()) ^ 0x8000000000000000ull);
  // Both sides are const char*, so this compares addresses: the reference leads back to the
  // caller's own buffer, not to a copy of the text.
  EXPECT_EQ(ST_StringFromMemoryISS(iss), s.c_str());
}

TEST_F(StUtil, MemoryResidentCollisionsAndPlainAddresses) {
  STMemoryResidentStringBits saved = memoryResidentStringBits;
  // On the stack: the probe samples a stack address too, and every stack
  // address carries the stack's highest bit, wherever the program's own
  // data was linked.
  const char text[] = "x";
  uint64_t a = reinterpret_cast<uintptr_t>(text);
  // A tag bit that real addresses carry collides...
  uint64_t tag = uint64_t{1} << (63 - __builtin_clzll(a));
  EXPECT_EQ(ST_ProbeMemoryResidentStringBits(tag, 0, 0), 1);
  ST_SetMemoryResidentStringBits(tag, 0);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_MemoryISSFromString(text), 0u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.messages()[0].format,
            "<libst>: memory string collides with memoryResidentStringBits (%p,%p,%p)!");
  // ...unless it is also a pass-through bit.
  ST_SetMemoryResidentStringBits(tag, tag);
  // With the bit in both tag and pass, the reference equals the address, so converting it either
  // way leaves the value alone.
  EXPECT_EQ(ST_MemoryISSFromString(text), a);
  EXPECT_EQ(ST_StringFromMemoryISS(a), text);
  // No tag: references are the plain addresses.
  EXPECT_EQ(ST_ProbeMemoryResidentStringBits(0, 0, 0), 0);
  ST_SetMemoryResidentStringBits(0, 0);
  EXPECT_EQ(ST_MemoryISSFromString(text), a);
  EXPECT_EQ(ST_StringFromMemoryISS(a), text);
  memoryResidentStringBits = saved;
}

// --- STList ---

TEST_F(StUtil, ListGrowthAndTerminator) {
  STList* list = STList_Create(nullptr);
  int values[5] = {1, 2, 3, 4, 5};
  // One slot beyond count is kept for the null terminator. Two elements need three slots, so
  // capacity goes from 2 to 4, and four elements need five, so it goes to 8.
  const int32_t capacity_after[5] = {2, 4, 4, 8, 8};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(STList_DataAdd(list, &values[i]), 0);
    EXPECT_EQ(list->capacity, capacity_after[i]) << i;
    EXPECT_EQ(list->count, i + 1);
    EXPECT_EQ(list->items[i + 1], nullptr);
  }
  // A null element would look like the terminator. It is turned down with 1, and count is still 5
  // below.
  EXPECT_EQ(STList_DataAdd(list, nullptr), 1);
  EXPECT_EQ(STList_DataAdd(nullptr, &values[0]), -1);
  EXPECT_EQ(STList_DataAddIfUnique(list, &values[2]), 1);
  EXPECT_EQ(list->count, 5);
  EXPECT_EQ(ST_ListElementGet(list, 4), &values[4]);
  // Index -1 quietly yields null, whereas 5 and -2 below are reported as bad indexes.
  EXPECT_EQ(ST_ListElementGet(list, -1), nullptr);
  {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_ListElementGet(list, 5), nullptr);
    EXPECT_EQ(ST_ListElementGet(list, -2), nullptr);
    EXPECT_EQ(
        log.texts(),
        "<libst>: [ST_ListElementGet]: bad ind (5)|<libst>: [ST_ListElementGet]: bad ind (-2)|");
  }
  // Source and destination are the same list, so the element count has to be taken before adding.
  // A loop that followed the growing count would not end.
  STList_Append(list, list);  // each element once more
  EXPECT_EQ(list->count, 10);
  EXPECT_EQ(ST_ListElementGet(list, 9), &values[4]);
  EXPECT_EQ(STList_Free(list), nullptr);
}

TEST_F(StUtil, CopyingAndConstantLists) {
  STList* copies = STList_CreateWithCopySize(nullptr, sizeof(int64_t));
  int64_t v = 42;
  STList_DataAdd(copies, &v);
  // Changing the source after the add shows that the list stored its own eight bytes.
  v = 7;
  EXPECT_EQ(*static_cast<int64_t*>(ST_ListElementGet(copies, 0)), 42);
  {
    testsupport::MessageLog log;
    // Uniqueness is not applied to a copying list: the call is reported, the value is added all
    // the same and count becomes 2.
    EXPECT_EQ(STList_DataAddIfUnique(copies, &v), 0);
    EXPECT_EQ(log.texts(), "<libst>: [STList_DataAddIfUnique]: copySize is not 0|");
  }
  EXPECT_EQ(copies->count, 2);
  STList_Clear(copies);
  EXPECT_EQ(copies->count, 0);
  EXPECT_EQ(copies->copySize, static_cast<int32_t>(sizeof(int64_t)));
  STList_Free(copies);

  int a = 1, b = 2;
  void* array[] = {&a, &b, nullptr};
  STList* constant = STList_CreateConst(nullptr, array);
  EXPECT_EQ(constant->count, 2);
  // A copySize of -1 marks a list that borrows the caller's array. Clearing resets it to 0, after
  // which adding works again.
  EXPECT_EQ(constant->copySize, -1);
  {
    testsupport::MessageLog log;
    STList_DataAdd(constant, &a);
    EXPECT_EQ(log.texts(), "<libst>: [STList_DataAdd]: attempt to modify a const list|");
  }
  EXPECT_EQ(constant->count, 2);
  EXPECT_EQ(array[2], nullptr);
  STList_Clear(constant);  // forgets the caller's array without freeing it
  EXPECT_EQ(constant->items, nullptr);
  EXPECT_EQ(constant->copySize, 0);
  EXPECT_EQ(STList_DataAdd(constant, &a), 0);
  STList_Free(constant);

  STList* empty = STList_CreateConst(nullptr, nullptr);
  EXPECT_EQ(empty->count, 0);
  STList_Free(empty);

  STList in_place;
  EXPECT_EQ(STList_Init(nullptr, &in_place), 0);
  EXPECT_EQ(STList_Init(nullptr, nullptr), -1);
  STList_DataAdd(&in_place, &a);
  // The list struct is on the stack, so it is emptied in place instead of being passed to
  // STList_Free.
  STList_Clear(&in_place);
}

// --- sorting and searching ---

struct Rec {
  int32_t key;
  int32_t tag;
};

int32_t by_key(void*, const void* a, const void* b) {
  // Only the sign matters to the sort. Keys in the random data run from 0 to 16, so the
  // subtraction cannot overflow, and tag is ignored so that equal keys tie.
  return static_cast<const Rec*>(a)->key - static_cast<const Rec*>(b)->key;
}

// The swap callback has no context parameter, so its call count has to live outside it.
int32_t swaps;
void counting_swap(void* a, void* b, uint64_t size) {
  ++swaps;
  ST_SwapIntPair(a, b, size);
}

TEST_F(StUtil, SortIsStableAndUsesTheSwap) {
  std::vector<Rec> recs;
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245 + 12345;
    // With 17 possible keys, 300 records must share keys. The tag records the original position,
    // which reveals any reordering among equal keys.
    recs.push_back({static_cast<int32_t>((seed >> 16) % 17), i});
  }
  std::vector<Rec> expected = recs;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Rec& x, const Rec& y) { return x.key < y.key; });
  swaps = 0;
  ST_Sort(nullptr, recs.data(), 300, sizeof(Rec), by_key, counting_swap);
  EXPECT_GT(swaps, 0);
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].key, expected[i].key) << i;
    EXPECT_EQ(recs[i].tag, expected[i].tag) << i;
  }
  // A null swap exchanges the bytes.
  Rec three[3] = {{3, 0}, {1, 1}, {2, 2}};
  ST_Sort(nullptr, three, 3, sizeof(Rec), by_key, nullptr);
  EXPECT_EQ(three[0].tag, 1);
  EXPECT_EQ(three[2].tag, 0);
  ST_Sort(nullptr, nullptr, 0, sizeof(Rec), by_key, nullptr);
}

int32_t int_cmp(void*, const void* a, const void* b) {
  return *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
}

TEST_F(StUtil, Unique) {
  int32_t v[] = {1, 1, 2, 2, 2, 3};
  // Equal elements must be neighbours. The distinct values move to the front, and the returned 3
  // says how many leading slots are meaningful.
  EXPECT_EQ(ST_Unique(nullptr, v, 6, 4, int_cmp, ST_Swap4), 3);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(ST_Unique(nullptr, v, 0, 4, int_cmp, ST_Swap4), 0);
  int32_t w[] = {5, 1, 5, 1, 3};
  // The input is unsorted, so it must first become 1, 1, 3, 5, 5 before neighbours can be dropped.
  EXPECT_EQ(ST_SortUnique(nullptr, w, 5, 4, int_cmp, ST_Swap4), 3);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 3);
  EXPECT_EQ(w[2], 5);
}

TEST_F(StUtil, Swaps) {
  uint64_t a[2] = {1, 2}, b[2] = {3, 4};
  ST_Swap16(a, b, 16);
  EXPECT_EQ(a[0], 3u);
  EXPECT_EQ(b[1], 2u);
  // After the 16-byte swap a is {3, 4} and b is {1, 2}. This exchanges the first words alone,
  // giving {1, 4} and {3, 2}.
  ST_Swap8(a, b, 8);
  EXPECT_EQ(a[0], 1u);
  ST_SwapIntPair2(a, b, 8);
  EXPECT_EQ(a[0], 3u);
}

// The key comes first, then the context, then the element, unlike the sort callbacks, where the
// context leads.
int32_t search_int(const void* key, void*, const void* element) {
  return *static_cast<const int32_t*>(key) - *static_cast<const int32_t*>(element);
}

TEST_F(StUtil, BinarySearchWithHints) {
  const int32_t v[] = {10, 20, 30, 40, 50};
  for (int i = 0; i < 5; ++i) {
    int32_t hint = -1;
    EXPECT_EQ(ST_BSearch(&v[i], &hint, nullptr, v, 5, 4, search_int), &v[i]);
    EXPECT_EQ(hint, i);
    // Every hint, valid or not matching, still finds it.
    for (int h = 0; h < 5; ++h) {
      hint = h;
      EXPECT_EQ(ST_BSearch(&v[i], &hint, nullptr, v, 5, 4, search_int), &v[i]);
      EXPECT_EQ(hint, i);
    }
  }
  int32_t missing = 35, hint = 2;
  EXPECT_EQ(ST_BSearch(&missing, &hint, nullptr, v, 5, 4, search_int), nullptr);
  // After a miss the hint is either -1 or a valid index, so a caller can pass it to the next
  // search unchanged.
  EXPECT_TRUE(hint == -1 || (hint >= 0 && hint < 5));
  EXPECT_EQ(ST_BSearch(&missing, nullptr, nullptr, v, 0, 4, search_int), nullptr);
  EXPECT_EQ(ST_BSearch(&v[0], nullptr, nullptr, v, 5, 4, search_int), &v[0]);

  testsupport::MessageLog log;
  // Index 7 lies outside 0..4. The search reports it, goes on without it and overwrites it with
  // the position found.
  hint = 7;
  EXPECT_EQ(ST_BSearch(&v[3], &hint, nullptr, v, 5, 4, search_int), &v[3]);
  EXPECT_EQ(hint, 3);
  EXPECT_EQ(log.texts(), "<libst>: [ST_BSearch]: ignoring invalid hint|");
}

TEST(StAccessFlags, Decoding) {
  // The masked value is 0x1F3, but the result keeps just the low eight bits, 0xF3.
  EXPECT_EQ(ST_AccessFlagsTest(0x1F3, 0x1FF), 0xF3u);
  EXPECT_EQ(ST_AccessFromAccessFlags(7), 3u);
  // The bit is returned in place, as 4 rather than 1, so callers should test for non-zero.
  EXPECT_EQ(ST_IsVirtualFromAccessFlags(4), 4u);
  EXPECT_EQ(ST_IsIndirectFromAccessFlags(4), 0u);
  EXPECT_EQ(ST_IsHiddenFromAccessFlags(16), 16u);
}

}  // namespace
