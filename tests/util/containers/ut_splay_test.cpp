// Splay map: bounds, repeated keys, erasing, and differential runs against
// the standard ordered containers, checking the tree against the threaded
// list after every step.
#include "util/containers/ut_splay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// In-order walk of the tree must equal the list, in both directions, and
// the count must match.
template <typename M>
void check_structure(M& m) {
  // Plain comparisons per node, one assertion at the end: this runs after
  // every step of the differential tests.
  static std::vector<SplayLinks*> stack;
  // The stack is static to avoid an allocation per call, and a walk that stopped at a mismatch may
  // have left nodes on it.
  stack.clear();
  SplayLinks* p = m.first();
  uint64_t n = 0;
  bool same = true;
  // Goes on while there is a subtree to enter or an ancestor to come back to, and stops at the
  // first mismatch, before p can run away from the tree.
  for (SplayLinks* t = m.root(); same && (t != nullptr || !stack.empty());) {
    while (t != nullptr) {
      stack.push_back(t);
      t = t->left;
    }
    t = stack.back();
    stack.pop_back();
    // The tree's next node in order must be the very node the list has reached, not just one with
    // an equal key. The second half checks the link back; for the last node, next is the end node.
    same = t == p && p->next->prev == p;
    p = p->next;
    ++n;
    t = t->right;
  }
  ASSERT_TRUE(same) << "tree walk and list differ at node " << n;
  // If the list were longer than the tree, the walk would finish with p short of the end.
  ASSERT_EQ(p, m.end());
  ASSERT_EQ(n, m.size());
  // In an empty map the end node is its own predecessor.
  ASSERT_EQ(m.end()->prev, n == 0 ? m.end() : m.last());
}

using Set = SplayMap<uint64_t>;
using Map = SplayMap<uint64_t, uint64_t>;

// The list is closed into a ring by the end node, so the loop compares with end() and not with
// null.
std::vector<uint64_t> keys(Set& s) {
  std::vector<uint64_t> out;
  for (auto p = s.first(); p != s.end(); p = p->next) out.push_back(Set::key(p));
  return out;
}

TEST(SplayMap, EmptyMapBounds) {
  Map m;
  EXPECT_EQ(m.lowerBound(5), m.end());
  EXPECT_EQ(m.upperBound(5), m.end());
  EXPECT_EQ(m.floorNode(5), m.end());
  // A failed find gives null, while the bound searches give end(). Callers must not mix up the two
  // tests.
  EXPECT_EQ(m.find(5), nullptr);
  EXPECT_EQ(m.root(), nullptr);
  EXPECT_EQ(m.first(), m.end());
  m.eraseKey(5);
  // Erasing at end() has to do nothing; the end node carries no entry and belongs to the map
  // itself.
  m.eraseAt(m.end());
  m.clear();
  check_structure(m);
}

TEST(SplayMap, ThreadedListOrder) {
  Set s;
  for (uint64_t k : {5, 1, 9}) s.insertUnique({k});
  EXPECT_EQ(keys(s), (std::vector<uint64_t>{1, 5, 9}));
  EXPECT_EQ(Set::key(s.end()->prev), 9u);
  EXPECT_EQ(Set::key(s.end()->next), 1u);
  check_structure(s);
}

TEST(SplayMap, InsertUniqueKeepsExistingAtRoot) {
  Map m;
  EXPECT_TRUE(m.insertUnique({4, 40}));
  EXPECT_TRUE(m.insertUnique({2, 20}));
  EXPECT_TRUE(m.insertUnique({6, 60}));
  // The refused insertion still reorders the tree: the existing 4 is brought to the root with its
  // value 40, which is how a caller can reach the entry that was in the way.
  EXPECT_FALSE(m.insertUnique({4, 99}));
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(Map::key(m.root()), 4u);
  EXPECT_EQ(Map::entry(m.root()).value, 40u);
  check_structure(m);
}

TEST(SplayMap, BoundsOnRepeatedKeys) {
  Map m;
  std::vector<Map::Position> nodes;
  for (uint64_t v = 0; v < 4; ++v) nodes.push_back(m.insertEqual({5, v}));
  m.insertEqual({3, 0});
  m.insertEqual({8, 0});
  // Whatever the root, lowerBound gives the first of the run and upperBound
  // the node after its last; equal keys are in insertion order.
  for (uint64_t pre : {3, 5, 8}) {
    // Each find changes the root first, so the same bound is searched from three tree shapes. A
    // search that stopped at the first equal key it met would then miss the ends of the run.
    m.find(pre);
    EXPECT_EQ(m.lowerBound(5), nodes[0]);
    m.find(pre);
    EXPECT_EQ(Map::key(m.upperBound(5)), 8u);
    m.find(pre);
    // The floor of a key that is present is the last node of its run, here the one with value 3.
    EXPECT_EQ(m.floorNode(5), nodes[3]);
  }
  uint64_t v = 0;
  // The upper bound is searched again on each pass and may reshape the tree. That does not disturb
  // the walk, because p follows the list, whose order stays the same.
  for (auto p = m.lowerBound(5); p != m.upperBound(5); p = p->next)
    EXPECT_EQ(Map::entry(p).value, v++);
  // No key is at or below 1, so there is no floor.
  EXPECT_EQ(m.floorNode(1), m.end());
  EXPECT_EQ(Map::key(m.floorNode(100)), 8u);
  EXPECT_EQ(m.upperBound(8), m.end());
  // Erasing one node of the run erases exactly that node.
  m.eraseAt(nodes[2]);
  std::vector<uint64_t> vals;
  for (auto p = m.lowerBound(5); p != m.upperBound(5); p = p->next)
    vals.push_back(Map::entry(p).value);
  EXPECT_EQ(vals, (std::vector<uint64_t>{0, 1, 3}));
  check_structure(m);
}

TEST(SplayMap, EraseRangeAndKey) {
  Set s;
  for (uint64_t k = 0; k < 10; ++k) s.insertUnique({k});
  auto last = s.lowerBound(7);
  // The range excludes its end: 2 to 6 go, and 7 stays. The position in last was taken before the
  // erasing and must still be good afterwards, as erasing other nodes does not move it.
  EXPECT_EQ(s.eraseRange(s.lowerBound(2), last), last);
  EXPECT_EQ(keys(s), (std::vector<uint64_t>{0, 1, 7, 8, 9}));
  s.eraseKey(8);
  s.eraseKey(42);
  EXPECT_EQ(s.eraseRange(s.lowerBound(7), s.end()), s.end());
  EXPECT_EQ(keys(s), (std::vector<uint64_t>{0, 1}));
  check_structure(s);
}

TEST(SplayMap, FindOrInsertAndCopies) {
  Map m;
  *m.findOrInsert(7) += 3;
  *m.findOrInsert(7) += 4;
  *m.findOrInsert(1) = 9;
  EXPECT_EQ(m.size(), 2u);
  // A newly inserted value starts at zero, so the two additions give 0 + 3 + 4 = 7 in one entry.
  EXPECT_EQ(m.find(7)->entry.value, 7u);
  m.insertEqual({7, 100});
  Map copy(m);
  Map assigned;
  // This entry must vanish in the assignment; if it were kept, 55 would show up in the comparison
  // below.
  assigned.insertUnique({55, 55});
  assigned = m;
  for (Map* c : {&copy, &assigned}) {
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (auto p = c->first(); p != c->end(); p = p->next)
      got.push_back({Map::key(p), Map::entry(p).value});
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 9}, {7, 7}, {7, 100}}));
    check_structure(*c);
  }
}

TEST(SplayMap, StringAndUTStringKeys) {
  SplayMap<const char*, int, SplayLessStr> byName;
  std::string a = "beta", b = "alpha";  // distinct pointers, compared by text
  byName.insertUnique({a.c_str(), 1});
  byName.insertUnique({b.c_str(), 2});
  // A third string with storage of its own, so the search can succeed only by comparing text, not
  // pointers.
  std::string probe = "beta";
  ASSERT_NE(byName.find(probe.c_str()), nullptr);
  EXPECT_EQ(byName.find(probe.c_str())->entry.value, 1);
  EXPECT_STREQ(decltype(byName)::key(byName.first()), "alpha");

  SplayMap<UTString, UTString, SplayLessUTString> macros;
  macros.insertUnique({UTString("X"), UTString("1")});
  macros.insertUnique({UTString("A"), UTString("2")});
  EXPECT_FALSE(macros.insertUnique({UTString("X"), UTString("3")}));
  EXPECT_STREQ(macros.find(UTString("X"))->entry.value.c_str(), "1");
  macros.eraseKey(UTString("A"));
  EXPECT_EQ(macros.size(), 1u);
  // Entries holding UTStrings release them; the sanitizer build checks leaks.
}

TEST(SplayMap, SignedAndPointerKeys) {
  SplayMap<int32_t> sequence;
  // INT32_MIN has to sort first, which fails if the keys are compared as unsigned or by a
  // difference that overflows.
  for (int32_t k : {3, -7, 0, INT32_MIN}) sequence.insertUnique({k});
  std::vector<int32_t> got;
  for (auto p = sequence.first(); p != sequence.end(); p = p->next)
    got.push_back(decltype(sequence)::key(p));
  EXPECT_EQ(got, (std::vector<int32_t>{INT32_MIN, -7, 0, 3}));
  int cells[3];
  SplayMap<int*> forward;
  // The pointers all go into one array, so their order by address is the order of the elements.
  for (int* p : {&cells[2], &cells[0], &cells[1]}) forward.insertUnique({p});
  EXPECT_EQ(decltype(forward)::key(forward.first()), &cells[0]);
  forward.eraseKey(&cells[0]);
  EXPECT_EQ(decltype(forward)::key(forward.first()), &cells[1]);
  ASSERT_NO_FATAL_FAILURE(check_structure(forward));
}

// A comparator that is a function object with state of its own.
struct ByLowByte {
  int calls = 0;
  // Not const, since it counts its calls; the map has to keep a comparator object it can modify.
  // Keys with the same low byte are equal to it, whatever their upper bits.
  bool operator()(uint64_t a, uint64_t b) {
    ++calls;
    return (a & 0xFF) < (b & 0xFF);
  }
};

TEST(SplayMap, ComparatorObject) {
  SplayMap<uint64_t, void, ByLowByte> m;
  m.insertEqual({0x102});
  m.insertEqual({0x201});
  m.insertEqual({0x302});
  std::vector<uint64_t> got;
  for (auto p = m.first(); p != m.end(); p = p->next) got.push_back(decltype(m)::key(p));
  // 0x201 has the lowest low byte. The other two both end in 02, so they are equal keys and stay
  // in insertion order.
  EXPECT_EQ(got, (std::vector<uint64_t>{0x201, 0x102, 0x302}));
}

// --- differential runs ---

constexpr int kOps = 100000;

TEST(SplayMapDifferential, AsSet) {
  // A fixed seed makes the run repeatable, so a failure turns up again at the same step.
  std::mt19937_64 rng(1);
  Set s;
  std::set<uint64_t> ref;
  for (int i = 0; i < kOps; ++i) {
    // Few keys for many steps: insertions meet present keys and erasures hit, while enough keys
    // are absent to try the misses too.
    uint64_t k = rng() % 600;
    switch (rng() % 6) {
      case 0:
      case 1:
        ASSERT_EQ(s.insertUnique({k}), ref.insert(k).second);
        break;
      case 2:
        s.eraseKey(k);
        ref.erase(k);
        break;
      case 3: {
        auto p = s.lowerBound(k);
        auto r = ref.lower_bound(k);
        ASSERT_EQ(p == s.end(), r == ref.end());
        if (r != ref.end()) {
          ASSERT_EQ(Set::key(p), *r);
        }
        break;
      }
      case 4: {
        auto p = s.upperBound(k);
        auto r = ref.upper_bound(k);
        ASSERT_EQ(p == s.end(), r == ref.end());
        if (r != ref.end()) {
          ASSERT_EQ(Set::key(p), *r);
        }
        break;
      }
      default: {
        auto p = s.floorNode(k);
        auto r = ref.upper_bound(k);
        // The floor is the element before the upper bound. If the upper bound is the first
        // element, everything is greater than k and no floor exists.
        if (r == ref.begin()) {
          ASSERT_EQ(p, s.end());
        } else {
          ASSERT_NE(p, s.end());
          ASSERT_EQ(Set::key(p), *std::prev(r));
        }
      }
    }
    ASSERT_EQ(s.size(), ref.size());
    { ASSERT_NO_FATAL_FAILURE(check_structure(s)); }
  }
  ASSERT_EQ(keys(s), std::vector<uint64_t>(ref.begin(), ref.end()));
}

TEST(SplayMapDifferential, AsMap) {
  std::mt19937_64 rng(2);
  Map m;
  std::map<uint64_t, uint64_t> ref;
  for (int i = 0; i < kOps; ++i) {
    uint64_t k = rng() % 600, v = rng();
    switch (rng() % 4) {
      case 0:
        ASSERT_EQ(m.insertUnique({k, v}), ref.emplace(k, v).second);
        break;
      case 1: {
        auto* n = m.find(k);
        auto r = ref.find(k);
        ASSERT_EQ(n == nullptr, r == ref.end());
        if (n != nullptr) {
          ASSERT_EQ(n->entry.value, r->second);
        }
        break;
      }
      case 2:
        *m.findOrInsert(k) += 1;
        // Both sides create a missing entry with the value 0 before adding 1, so a first touch
        // leaves 1 in each.
        ref[k] += 1;
        break;
      default: {
        auto p = m.lowerBound(k);
        if (p != m.end() && rng() % 2) {
          // The key is read from the node, so the reference has to be updated before eraseAt
          // releases it.
          ref.erase(Map::key(p));
          m.eraseAt(p);
        }
      }
    }
    ASSERT_EQ(m.size(), ref.size());
    { ASSERT_NO_FATAL_FAILURE(check_structure(m)); }
  }
  auto r = ref.begin();
  for (auto p = m.first(); p != m.end(); p = p->next, ++r) {
    ASSERT_EQ(Map::key(p), r->first);
    ASSERT_EQ(Map::entry(p).value, r->second);
  }
}

// Equal keys in insertion order: std::multimap keeps them the same way.
TEST(SplayMapDifferential, AsMultimap) {
  std::mt19937_64 rng(3);
  Map m;
  std::multimap<uint64_t, uint64_t> ref;
  // Gives every inserted node its own value, which tells the members of a run apart and shows
  // their order.
  uint64_t serial = 0;
  for (int i = 0; i < kOps; ++i) {
    // Fewer keys than in the other runs, so that equal keys pile up.
    uint64_t k = rng() % 200;
    switch (rng() % 6) {
      case 0:
      case 1:
        m.insertEqual({k, serial});
        ref.emplace(k, serial);
        ++serial;
        break;
      case 2:
      case 3: {
        // Erase a random member of the run of k.
        auto lo = m.lowerBound(k);
        auto hi = m.upperBound(k);
        auto rlo = ref.lower_bound(k);
        uint64_t n = ref.count(k);
        if (n == 0) {
          ASSERT_EQ(lo, hi);
          break;
        }
        uint64_t skip = rng() % n;
        // Both iterators advance by the same number of steps, so they must name the same member if
        // the two runs are ordered alike.
        for (uint64_t j = 0; j < skip; ++j) lo = lo->next, ++rlo;
        ASSERT_EQ(Map::entry(lo).value, rlo->second);
        m.eraseAt(lo);
        ref.erase(rlo);
        break;
      }
      case 4: {
        auto* n = m.find(k);
        ASSERT_EQ(n == nullptr, ref.count(k) == 0);
        if (n != nullptr) {
          ASSERT_EQ(n->entry.key, k);
        }
        m.eraseKey(k);  // one node of the run, whichever the search met
        // n may point to the released node by now, so it is just compared with null and not
        // followed.
        if (n != nullptr) {
          // Find which one went by comparing the runs.
          std::vector<uint64_t> left;
          for (auto p = m.lowerBound(k); p != m.upperBound(k); p = p->next)
            left.push_back(Map::entry(p).value);
          auto r = ref.equal_range(k);
          for (auto it = r.first; it != r.second; ++it) {
            // The serial no longer found in the map belongs to the node that went. It is dropped
            // from the reference as well; just one is, so a map that lost two nodes would fail the
            // size check.
            if (std::find(left.begin(), left.end(), it->second) == left.end()) {
              ref.erase(it);
              // Must leave the loop at once, because the erasure has invalidated the iterator.
              break;
            }
          }
        }
        break;
      }
      default: {
        auto p = m.upperBound(k);
        auto r = ref.upper_bound(k);
        ASSERT_EQ(p == m.end(), r == ref.end());
        if (r != ref.end()) {
          // Comparing values and not just keys shows that the bound is the oldest member of the
          // next run.
          ASSERT_EQ(Map::entry(p).value, r->second);
        }
      }
    }
    ASSERT_EQ(m.size(), ref.size());
    { ASSERT_NO_FATAL_FAILURE(check_structure(m)); }
  }
  auto r = ref.begin();
  for (auto p = m.first(); p != m.end(); p = p->next, ++r) {
    ASSERT_EQ(Map::key(p), r->first);
    ASSERT_EQ(Map::entry(p).value, r->second);
  }
}

}  // namespace
