// Time-range map against a brute-force model, its stated cases, and the
// sorted pointer arrays.
#include "util/containers/ut_timemap.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <utility>
#include <vector>

#include "base/messages/genout.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Copies the ranges into a plain list in map order, so a whole map can be compared with an
// expected one and printed on failure.
Ranges ranges_of(TimeMap& m) {
  Ranges out;
  for (auto p = m.ranges.first(); p != m.ranges.end(); p = TimeMap::Ranges::next(p))
    out.push_back({TimeMap::start(p), TimeMap::end(p)});
  return out;
}

// Goes through merge, so a table may list ranges out of order or overlapping. Tests that need a
// broken map call insertEqual instead.
void fill(TimeMap& m, const Ranges& r) {
  for (auto [a, b] : r) m.merge(a, b);
}

// Captures warnings sent through the message hook.
struct WarningCapture {
  // Static, because the hook is a plain function pointer and its lambda cannot capture the object.
  static inline std::vector<std::string> seen;
  gen_message_fn saved;
  WarningCapture() : saved(gen_message_hook) {
    seen.clear();
    gen_message_hook = [](uint32_t code, const char* format, va_list) {
      // Keeps the bare format string of warnings and drops messages of other levels.
      if (code == GEN_LEVEL_WARNING) seen.push_back(format);
    };
  }
  ~WarningCapture() { gen_message_hook = saved; }
};

TEST(TimeMap, MergeCases) {
  constexpr uint64_t kMax = UINT64_MAX;
  // Ranges are half-open. Empty and reversed ones add nothing, and touching ones join, but [0,10)
  // and [11,20) stay apart because 10 is in neither. A range that spans several others swallows
  // them: [3,45) over [0,5), [20,30) and [40,50) leaves [0,50).
  struct Case {
    Ranges adds;
    Ranges want;
  } cases[] = {
      {{{5, 5}, {7, 3}}, {}},
      {{{0, 10}, {20, 30}, {5, 25}}, {{0, 30}}},
      {{{0, 10}, {10, 20}}, {{0, 20}}},
      {{{0, 10}, {11, 20}}, {{0, 10}, {11, 20}}},
      {{{0, 10}, {20, 30}, {10, 20}}, {{0, 30}}},
      {{{20, 30}, {0, 5}, {40, 50}, {3, 45}}, {{0, 50}}},
      {{{10, 20}, {12, 15}}, {{10, 20}}},
      {{{10, 20}, {5, 10}}, {{5, 20}}},
      {{{kMax - 10, kMax}, {0, 1}, {kMax - 20, kMax - 10}}, {{0, 1}, {kMax - 20, kMax}}},
  };
  for (const Case& c : cases) {
    TimeMap m(true);
    fill(m, c.adds);
    EXPECT_EQ(ranges_of(m), c.want);
  }
}

TEST(TimeMap, CoversAndOverlaps) {
  TimeMap m;
  EXPECT_FALSE(m.covers(0, 1));
  EXPECT_FALSE(m.overlaps(0, 1));
  m.merge(0, 10);
  EXPECT_TRUE(m.covers(2, 10));
  EXPECT_FALSE(m.covers(2, 11));
  // 10 is the excluded end of the first range, so a query that starts there does not overlap it.
  EXPECT_FALSE(m.overlaps(10, 12));
  EXPECT_TRUE(m.overlaps(9, 12));
  m.merge(20, 30);
  EXPECT_TRUE(m.overlaps(5, 25));
  EXPECT_FALSE(m.overlaps(12, 18));
  EXPECT_TRUE(m.overlaps(15, 21));
  // [5,25) overlaps both ranges but is not covered, because the gap from 10 to 20 lies inside it.
  EXPECT_FALSE(m.covers(5, 25));
}

TEST(TimeMap, Intersect) {
  // One range may be split by several on the other side, and a range may be trimmed at either end:
  // [0,10) and [20,30) cut by [5,25) give [5,10) and [20,25). An empty map on either side gives an
  // empty result.
  struct Case {
    Ranges mine, other, want;
  } cases[] = {
      {{{0, 10}}, {{2, 4}, {6, 8}}, {{2, 4}, {6, 8}}},
      {{{5, 9}}, {{1, 3}}, {}},
      {{{0, 10}, {20, 30}}, {{5, 25}}, {{5, 10}, {20, 25}}},
      {{{0, 10}}, {}, {}},
      {{}, {{0, 10}}, {}},
      {{{0, 5}, {10, 15}, {20, 25}}, {{12, 13}}, {{12, 13}}},
      {{{0, 100}}, {{0, 100}}, {{0, 100}}},
  };
  for (const Case& c : cases) {
    TimeMap a(true), b(true);
    fill(a, c.mine);
    fill(b, c.other);
    a.intersect(b);
    EXPECT_EQ(ranges_of(a), c.want);
    // Checks the order of the edited map. This says something only because the map was built with
    // true; with false, validate returns true without looking.
    EXPECT_TRUE(a.validate());
  }
}

TEST(TimeMap, Invert) {
  constexpr uint64_t kMax = UINT64_MAX;
  // A gap is kept when it is longer than min, not equal to it: with 10, the gaps 0-10 and 20-30
  // are dropped. The stretch after the last range reaches kMax, and is absent when a range already
  // ends there. In the last two rows the gap is 90 long, too short for kMax - 5 but long enough
  // for 50.
  struct Case {
    Ranges in;
    uint64_t min;
    Ranges want;
  } cases[] = {
      {{{10, 20}, {30, 40}}, 0, {{0, 10}, {20, 30}, {40, kMax}}},
      {{{10, 20}, {30, 40}}, 10, {{40, kMax}}},
      {{}, 5, {{0, kMax}}},
      {{{0, 5}, {7, kMax}}, 0, {{5, 7}}},
      // A gap near the top must not be taken as short because p + m wraps.
      {{{0, kMax - 100}, {kMax - 10, kMax}}, kMax - 5, {}},
      {{{0, kMax - 100}, {kMax - 10, kMax}}, 50, {{kMax - 100, kMax - 10}}},
  };
  for (const Case& c : cases) {
    TimeMap m(true);
    fill(m, c.in);
    m.invert(c.min);
    EXPECT_EQ(ranges_of(m), c.want);
  }
}

TEST(TimeMap, ValidateReportsFirstViolation) {
  WarningCapture w;
  TimeMap bad(true);
  // insertEqual skips the joining done by merge, which allows maps that merge would not build.
  // Here 8 lies inside [7,12). In the touching case below, a shared bound of 5 is already a
  // violation.
  for (auto [a, b] : Ranges{{0, 5}, {7, 12}, {8, 9}}) bad.ranges.insertEqual({a, b});
  EXPECT_FALSE(bad.validate());
  TimeMap reversed(true);
  reversed.ranges.insertEqual({9, 3});
  EXPECT_FALSE(reversed.validate());
  TimeMap touching(true);
  touching.ranges.insertEqual({0, 5});
  touching.ranges.insertEqual({5, 8});
  EXPECT_FALSE(touching.validate());
  // Three failing maps leave exactly three warnings, so a check stops at its first finding.
  EXPECT_EQ(w.seen,
            (std::vector<std::string>{"Map not properly merged!", "Time map values reversed!",
                                      "Map not properly merged!"}));
  TimeMap unchecked(false);
  unchecked.ranges.insertEqual({9, 3});
  EXPECT_TRUE(unchecked.validate());
}

TEST(TimeMap, AssignAndUpperBound) {
  TimeMap a, b;
  fill(a, {{0, 5}, {10, 15}});
  b.merge(100, 200);
  // Assign replaces the contents; nothing of [100,200) remains.
  b.assign(a);
  EXPECT_EQ(ranges_of(b), (Ranges{{0, 5}, {10, 15}}));
  TimeMap::Position out = nullptr;
  // Finds the first range that starts strictly after the value, so 0 skips [0,5) and gives the one
  // at 10. The position is both returned and stored through the pointer, which may be null.
  EXPECT_EQ(TimeMap::start(b.upperBound(&out, 0)), 10u);
  EXPECT_EQ(TimeMap::start(out), 10u);
  EXPECT_EQ(b.upperBound(nullptr, 10), b.ranges.end());
}

// --- differential run against a bitset of a small universe ---

constexpr int kUniverse = 256;
using Bits = std::bitset<kUniverse>;

// Turns the bit model into maximal half-open runs, the same form as ranges_of. Neighbouring bits
// fall into one run, which matches the rule that touching ranges are joined.
Ranges runs(const Bits& bits) {
  Ranges out;
  for (int i = 0; i < kUniverse;) {
    if (!bits[i]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < kUniverse && bits[j]) ++j;
    out.push_back({static_cast<uint64_t>(i), static_cast<uint64_t>(j)});
    i = j;
  }
  return out;
}

TEST(TimeMapDifferential, AgainstBruteForce) {
  // The fixed seed makes the sequence repeatable, so a step number in a failure message leads back
  // to the same state.
  std::mt19937_64 rng(11);
  TimeMap m(true);  // every merge verifies itself
  Bits model;
  for (int step = 0; step < 100000; ++step) {
    // b may be 256, the excluded end of the universe, and may also be at or below a, which
    // exercises empty and reversed input. One draw in four makes a range of 0 to 3 instead, and
    // the clamp keeps it within the model.
    uint64_t a = rng() % kUniverse, b = rng() % (kUniverse + 1);
    if (rng() % 4 == 0) b = a + rng() % 4;
    if (b > kUniverse) b = kUniverse;
    // Half the steps merge, one in ten intersects, one in ten inverts, and the rest query.
    int op = static_cast<int>(rng() % 10);
    if (op < 5) {
      m.merge(a, b);
      for (uint64_t i = a; i < b; ++i) model[i] = true;
    } else if (op == 5) {
      // Intersect with a few random ranges.
      TimeMap other(true);
      Bits mask;
      // Zero ranges is a possible draw, so intersecting with an empty map is covered too.
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
        uint64_t s = rng() % kUniverse, e = s + rng() % 60;
        if (e > kUniverse) e = kUniverse;
        other.merge(s, e);
        for (uint64_t i = s; i < e; ++i) mask[i] = true;
      }
      m.intersect(other);
      model &= mask;
      if (model.count() == 0 && rng() % 2) model.reset();
    } else if (op == 6) {
      uint64_t min = rng() % 8;
      TimeMap inv;
      // Invert works in place, so it runs on a copy and m stays in step with the model.
      inv.assign(m);
      inv.invert(min);
      Ranges want;
      uint64_t p = 0;
      for (auto [s, e] : runs(model)) {
        if (s > p && s - p > min) want.push_back({p, s});
        p = e;
      }
      // The last gap is added without a length test: p is at most 256 and min at most 7, so the
      // stretch to UINT64_MAX is long enough.
      want.push_back({p, UINT64_MAX});
      ASSERT_EQ(ranges_of(inv), want) << "step " << step;
    } else {
      Ranges r = runs(model);
      bool covers = false, overlaps = false;
      for (auto [s, e] : r) {
        covers = covers || (s <= a && e >= b);
        overlaps = overlaps || (s < b && e > a);
      }
      ASSERT_EQ(m.covers(a, b), covers) << "step " << step << " [" << a << "," << b << ")";
      // Callers ask about non-empty ranges; for an empty or reversed one the
      // lookup's answer is not the set-theoretic one.
      if (a < b) {
        ASSERT_EQ(m.overlaps(a, b), overlaps) << "step " << step << " [" << a << "," << b << ")";
      }
    }
    // Runs after queries as well, which shows that they leave the map unchanged.
    ASSERT_EQ(ranges_of(m), runs(model)) << "step " << step;
    // Above 192 of 256 bits both sides are emptied together, so the run keeps producing maps with
    // many separate ranges.
    if (model.count() > kUniverse * 3 / 4) {
      m.ranges.clear();
      model.reset();
    }
  }
}

// --- sorted pointer arrays ---

struct Rec {
  // In the sort test this holds the record's original index, which identifies it after the
  // pointers have moved.
  uint64_t a;
  uint64_t key;  // the second 64-bit word
};

// The array functions take the key's byte offset, so they work on records of unknown type. Here it
// is 8, past the first word.
constexpr uint32_t kKeyOffset = offsetof(Rec, key);

// Among equal keys the first index wins, so 20 gives 1 and not 2. Without an equal key the last
// smaller one is given: 15 gives 0, 35 gives 3, and 5 gives -1. The probe is a whole record
// because its key is read at the same offset.
TEST(PtrArray, BsearchFirstEqualOrLastSmaller) {
  Rec recs[4] = {{0, 10}, {0, 20}, {0, 20}, {0, 30}};
  void* arr[4] = {&recs[0], &recs[1], &recs[2], &recs[3]};
  struct Case {
    uint64_t probe;
    int32_t want;
  } cases[] = {{20, 1}, {15, 0}, {5, -1}, {35, 3}, {10, 0}, {30, 3}};
  for (const Case& c : cases) {
    Rec p{0, c.probe};
    EXPECT_EQ(ptrarray_bsearch(arr, 4, &p, kKeyOffset), c.want) << c.probe;
  }
  Rec p{0, 1};
  EXPECT_EQ(ptrarray_bsearch(arr, 0, &p, kKeyOffset), -1);
}

TEST(PtrArray, SortAscending) {
  std::mt19937_64 rng(5);
  for (int n : {0, 1, 2, 5, 6, 7, 50, 1000}) {
    // The three shapes are random keys with many repeats, keys already in order, and keys that are
    // all 7.
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<Rec> recs(n);
      for (int i = 0; i < n; ++i)
        recs[i] = {static_cast<uint64_t>(i),
                   shape == 0 ? rng() % 100 : (shape == 1 ? static_cast<uint64_t>(i) : 7u)};
      std::vector<void*> arr;
      for (auto& r : recs) arr.push_back(&r);
      // The second argument is one past the last element, not a count; for n = 0 the range is
      // empty.
      ptrarray_sort(arr.data(), arr.data() + n, kKeyOffset);
      std::vector<bool> seen(n);
      for (int i = 0; i < n; ++i) {
        const Rec* r = static_cast<const Rec*>(arr[i]);
        // Ascending keys alone would not reveal a pointer that was lost or doubled, so the records
        // seen are ticked off as well.
        seen[r->a] = true;
        if (i > 0) {
          ASSERT_LE(static_cast<const Rec*>(arr[i - 1])->key, r->key) << n;
        }
      }
      for (int i = 0; i < n; ++i) ASSERT_TRUE(seen[i]);  // a permutation
    }
  }
}

}  // namespace
