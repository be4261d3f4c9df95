// Array sorts and bisection search.
#include "base/tables/gen_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// In the sorting tests id is set to the element's starting index, so equal keys that come out with
// falling ids show that stability was lost.
struct Rec {
  int32_t key;
  int32_t id;
};

// Counts calls and records any call comparing an element with itself.
struct Probe {
  int calls = 0;
  bool self = false;
};

// A null ctx turns recording off. The check a == b compares addresses, not keys, so two different
// elements with equal keys do not set self.
int cmp_key(void* ctx, const void* a, const void* b) {
  Probe* p = static_cast<Probe*>(ctx);
  if (p != nullptr) {
    ++p->calls;
    if (a == b) p->self = true;
  }
  // Comparing instead of subtracting keeps the sign right for keys so far apart that x - y would
  // overflow int32_t.
  int32_t x = static_cast<const Rec*>(a)->key, y = static_cast<const Rec*>(b)->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int cmp_int(void* ctx, const void* a, const void* b) {
  if (ctx != nullptr) ++static_cast<Probe*>(ctx)->calls;
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The swap callback takes no context pointer, so its count has to live in a global, and a test
// must zero it before sorting.
int g_swaps = 0;
void counting_swap(void* a, void* b, uint64_t n) {
  ++g_swaps;
  gen_swap_bytes(a, b, n);
}

TEST(GenSort, ZeroAndOneElementTouchNothing) {
  Probe p;
  g_swaps = 0;
  Rec r{1, 1};
  gen_qsort(&p, &r, 0, sizeof r, cmp_key, counting_swap);
  gen_qsort(&p, &r, 1, sizeof r, cmp_key, counting_swap);
  gen_qsort_indexed(&p, &r, 0, sizeof r, cmp_key, counting_swap);
  gen_qsort_indexed(&p, &r, 1, sizeof r, cmp_key, counting_swap);
  EXPECT_EQ(p.calls, 0);
  EXPECT_EQ(g_swaps, 0);
}

// Sizes around the exchange-sort limit and the ninther threshold, on random,
// sorted, reversed and few-valued inputs; never compares an element with
// itself.
TEST(GenSort, SortsEveryShapeWithoutSelfCompare) {
  std::mt19937 rng(7);
  for (int n : {2, 5, 6, 7, 35, 36, 37, 100, 1000, 5000}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<Rec> v(n);
      for (int i = 0; i < n; ++i) {
        // Shape 2 counts down from n to 1; shape 3 draws from 0, 1 and 2 only, so large arrays are
        // mostly duplicates.
        int k = shape == 0   ? static_cast<int>(rng() % 1000)
                : shape == 1 ? i
                : shape == 2 ? n - i
                             : static_cast<int>(rng() % 3);
        v[i] = {k, i};
      }
      std::vector<Rec> want = v;
      std::stable_sort(want.begin(), want.end(),
                       [](const Rec& a, const Rec& b) { return a.key < b.key; });
      // gen_qsort gets a copy so that gen_qsort_indexed below starts from the same unsorted v. Its
      // ids are not compared, because only the indexed sort is held to stability.
      std::vector<Rec> plain = v;
      Probe p;
      gen_qsort(&p, plain.data(), n, sizeof(Rec), cmp_key, nullptr);
      EXPECT_FALSE(p.self) << n;
      for (int i = 0; i < n; ++i) ASSERT_EQ(plain[i].key, want[i].key) << n << " " << shape;
      Probe q;
      gen_qsort_indexed(&q, v.data(), n, sizeof(Rec), cmp_key, nullptr);
      EXPECT_FALSE(q.self) << n;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(v[i].key, want[i].key) << n << " " << shape;
        ASSERT_EQ(v[i].id, want[i].id) << n << " " << shape;  // stable
      }
    }
  }
}

TEST(GenSort, StableDifferentialAgainstStdStableSort) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    // n runs from 0 to 299, so empty arrays can occur, and range from 1 to 20. With range 1 every
    // key is 0 and the ids must come out in their starting order.
    int n = static_cast<int>(rng() % 300);
    int range = 1 + static_cast<int>(rng() % 20);
    std::vector<Rec> v(n);
    for (int i = 0; i < n; ++i) v[i] = {static_cast<int32_t>(rng() % range), i};
    std::vector<Rec> want = v;
    std::stable_sort(want.begin(), want.end(),
                     [](const Rec& a, const Rec& b) { return a.key < b.key; });
    gen_qsort_indexed(nullptr, v.data(), n, sizeof(Rec), cmp_key, nullptr);
    for (int i = 0; i < n; ++i) ASSERT_EQ(v[i].id, want[i].id) << "round " << round;
  }
}

TEST(GenSort, FiveElementsUseExchangeOnly) {
  // Exchange sort compares every pair once: 4+3+2+1.
  Probe p;
  int v[5] = {5, 4, 3, 2, 1};
  gen_qsort(&p, v, 5, sizeof(int), cmp_int, nullptr);
  EXPECT_EQ(p.calls, 10);
  EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(GenSort, SwapBytesWordAndByteForms) {
  alignas(4) unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(4) unsigned char b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  gen_swap_bytes(a, b, 8);
  EXPECT_EQ(a[7], 9);
  EXPECT_EQ(b[0], 1);
  // Three-byte elements at odd addresses go byte by byte.
  unsigned char buf[7] = {1, 2, 3, 4, 5, 6, 0};
  // Bytes 1-2 hold 2, 3 and bytes 4-5 hold 5, 6. After the exchange the untouched 1, 4 and 0
  // around them show that nothing outside the two ranges was written.
  gen_swap_bytes(buf + 1, buf + 4, 2);
  EXPECT_EQ(std::vector<int>(buf, buf + 7), (std::vector<int>{1, 5, 6, 4, 2, 3, 0}));
  struct Tri {
    unsigned char c[3];
  };
  Tri t[6] = {{{6}}, {{3}}, {{5}}, {{1}}, {{4}}, {{2}}};
  gen_qsort(
      nullptr, t, 6, 3,
      [](void*, const void* a, const void* b) {
        // Subtraction cannot overflow here: unsigned chars promote to int, so the result stays
        // within -255 to 255.
        return static_cast<const Tri*>(a)->c[0] - static_cast<const Tri*>(b)->c[0];
      },
      nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i].c[0], i + 1);
}

TEST(GenSort, BsearchHalvesAsDescribed) {
  Probe p;
  int empty_key = 3;
  // A null base is passed together with a count of zero, so the comparator must not run. The count
  // left at 0 is also the starting point for the check of 2 calls below.
  EXPECT_EQ(gen_bsearch(&p, &empty_key, nullptr, 0, sizeof(int), cmp_int), nullptr);
  EXPECT_EQ(p.calls, 0);
  int v[3] = {1, 3, 5};
  int key = 5;
  EXPECT_EQ(gen_bsearch(&p, &key, v, 3, sizeof(int), cmp_int), &v[2]);
  EXPECT_EQ(p.calls, 2);  // middle 3, then 5
  // These keys miss below the first element, in both gaps and above the last.
  for (int k : {0, 2, 4, 6})
    EXPECT_EQ(gen_bsearch(nullptr, &k, v, 3, sizeof(int), cmp_int), nullptr);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(gen_bsearch(nullptr, &v[i], v, 3, sizeof(int), cmp_int), &v[i]);
}

TEST(GenSort, CompareStringsTreatsNullAsEmpty) {
  // The elements are themselves pointers, so the comparator receives pointers to char pointers.
  // Null and "" compare equal and may land in either order in slots 0 and 1, so only slots 2 and 3
  // are checked.
  const char* v[] = {"b", nullptr, "a", ""};
  gen_qsort(nullptr, v, 4, sizeof(char*), gen_sort_compare_strings, nullptr);
  EXPECT_STREQ(v[2], "a");
  EXPECT_STREQ(v[3], "b");
  const char* e = "";
  const char* n = nullptr;
  EXPECT_EQ(gen_sort_compare_strings(nullptr, &e, &n), 0);
}

}  // namespace
