// Time-range map and sorted pointer arrays.
#include "util/containers/ut_timemap.h"

#include <cstring>

#include "base/messages/genout.h"

TimeMap& TimeMap::assign(const TimeMap& other) {
  ranges.assign(other.ranges);
  return *this;
}

TimeMap::Position TimeMap::upperBound(Position* out, uint64_t value) {
  Position p = ranges.upperBound(value);
  if (out != nullptr) *out = p;
  return p;
}

void TimeMap::merge(uint64_t a, uint64_t b) {
  // Empty and reversed ranges are ignored, which keeps start below end in the map.
  if (a >= b) return;
  Position p = ranges.lowerBound(a);
  // Only the range before the first one starting at a can begin before a
  // and still reach it.
  if (p != ranges.first()) p = Ranges::prev(p);
  // Keys are gathered first and erased after the walk, so that p is not erased from under the
  // loop.
  SplaySetU64 absorbed;
  for (; p != ranges.end(); p = Ranges::next(p)) {
    uint64_t s = start(p), e = end(p);
    // The strict test also joins ranges that merely touch: with {10,20} and {30,40} held,
    // merge(20, 30) lowers a to 10, raises b to 40, absorbs both and stores {10,40}.
    if (s > b) break;
    if (s < a && e >= a) a = s;
    if (e > b) b = e;
    if (s >= a && e <= b) absorbed.insertUnique({s});
  }
  for (Position q = absorbed.first(); q != absorbed.end(); q = SplaySetU64::next(q))
    ranges.eraseKey(SplaySetU64::key(q));
  ranges.insertUnique({a, b});
  if (check) {
    GEN_ASSERT(validate(), "merge didn't validate!");
    GEN_ASSERT(overlaps(a, b), "merge didn't validate!");
    GEN_ASSERT(covers(a, b), "merge didn't validate!");
  }
}

bool TimeMap::covers(uint64_t s, uint64_t e) {
  // One range is enough to look at, the last one starting at or before s, because merge leaves no
  // touching neighbours that could cover the span together.
  Position u = ranges.upperBound(s);
  if (u == ranges.first()) return false;  // also the empty map
  return end(Ranges::prev(u)) >= e;
}

bool TimeMap::overlaps(uint64_t s, uint64_t e) {
  if (ranges.empty()) return false;
  // Ends are exclusive: {10,20} does not overlap 20 to 30, although merge would join them.
  Position u = ranges.upperBound(s);
  if (u != ranges.end() && start(u) < e) return true;
  if (u == ranges.first()) return false;
  return s < end(Ranges::prev(u));
}

void TimeMap::intersect(TimeMap& other) {
  Position cur = ranges.first();
  while (cur != ranges.end()) {
    uint64_t c = start(cur), b = end(cur);
    Position u = other.upperBound(nullptr, c);
    Position cand = u;
    // cand becomes the first range of other that ends after c: one already running at c, or else
    // the next to start.
    if (u != other.ranges.first()) {
      Position before = Ranges::prev(u);
      if (end(before) > c) cand = before;
    }
    if (cand == other.ranges.end()) {
      ranges.eraseRange(cur, ranges.end());
      return;
    }
    if (start(cand) >= b) {
      Position nx = Ranges::next(cur);
      ranges.eraseAt(cur);
      cur = nx;
      continue;
    }
    if (start(cand) > c) Ranges::entry(cur).key = start(cand);  // order stays valid
    // The current range outlasts cand, so later pieces of other are added, cut at b. {10,50}
    // against {0,20} and {30,60} becomes {10,20} and {30,50}; lowerBound(50) then steps over the
    // finished pieces.
    if (end(cand) < b) {
      Ranges::entry(cur).value = end(cand);
      for (Position o = Ranges::next(cand); o != other.ranges.end() && start(o) < b;
           o = Ranges::next(o))
        ranges.insertUnique({start(o), end(o) < b ? end(o) : b});
      cur = ranges.lowerBound(b);
    } else {
      cur = Ranges::next(cur);
    }
  }
}

void TimeMap::invert(uint64_t minimumGap) {
  TimeMap gaps;
  uint64_t p = 0;
  for (Position q = ranges.first(); q != ranges.end(); q = Ranges::next(q)) {
    // With minimumGap 5, {10,20} and {25,40} give {0,10} and {40, UINT64_MAX}; the gap of exactly
    // 5 is dropped.
    uint64_t s = start(q);
    // s - p > m is p + m < s without the wrap-around near the top.
    if (s > p && s - p > minimumGap) gaps.ranges.insertEqual({p, s});
    p = end(q);
  }
  // The closing gap is kept whatever its size, so an empty map becomes one range from 0 to
  // UINT64_MAX.
  if (p != UINT64_MAX) gaps.ranges.insertEqual({p, UINT64_MAX});
  ranges.assign(gaps.ranges);
  gaps.ranges.clear();
}

bool TimeMap::validate() {
  // With check off this returns true without looking at the ranges.
  if (!check || ranges.empty()) return true;
  bool have_prev = false;
  uint64_t prev_end = 0;
  for (Position q = ranges.first(); q != ranges.end(); q = Ranges::next(q)) {
    if (start(q) >= end(q)) {
      gen_warning("Time map values reversed!");
      return false;
    }
    if (have_prev && start(q) <= prev_end) {
      gen_warning("Map not properly merged!");
      return false;
    }
    have_prev = true;
    prev_end = end(q);
  }
  return true;
}

// --- sorted pointer arrays ---

namespace {

uint64_t key_of(const void* record, uint32_t offset) {
  uint64_t k;
  std::memcpy(&k, static_cast<const char*>(record) + offset, sizeof k);
  return k;
}

void swap_ptr(void** a, void** b) {
  void* t = *a;
  *a = *b;
  *b = t;
}

}  // namespace

int32_t ptrarray_bsearch(void* const* array, int32_t n, const void* probe, uint32_t keyOffset) {
  if (n <= 0) return -1;
  uint64_t pk = key_of(probe, keyOffset);
  int32_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (key_of(array[mid], keyOffset) < pk)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // lo is now the first record whose key is not below the probe's, or n, which must not be read.
  // Keys 10, 20, 20, 30 give 1 for 20 (the first equal one), 2 for 25 (the last smaller one) and
  // -1 for 5.
  if (lo == n || key_of(array[lo], keyOffset) > pk) return lo - 1;
  return lo;
}

void ptrarray_sort(void** first, void** last, uint32_t keyOffset) {
  // Loops on the larger part and recurses on the smaller one, so the depth
  // stays logarithmic.
  for (;;) {
    int64_t n = last - first;
    if (n < 2) return;  // an empty array may be two null pointers
    if (n < 6) {
      // Equal keys are swapped as well, so records with the same key may change their order.
      for (void** i = first; i + 1 < last; ++i)
        for (void** j = i + 1; j < last; ++j)
          if (key_of(*i, keyOffset) >= key_of(*j, keyOffset)) swap_ptr(i, j);
      return;
    }
    void** pivot = first + (n + 1) / 2;
    void** p = first;
    void** q = last - 1;
    // Both scans stop at the pivot's slot at the latest. When a swap moves the pivot record, pivot
    // follows it, so at the end it stands in its final place with no larger key before it and no
    // smaller one after it.
    while (p < q) {
      uint64_t pk = key_of(*pivot, keyOffset);
      while (p < pivot && key_of(*p, keyOffset) < pk) ++p;
      while (q > pivot && pk < key_of(*q, keyOffset)) --q;
      if (p != q) swap_ptr(p, q);
      if (p == pivot) {
        pivot = q;
        ++p;
      } else if (q == pivot) {
        pivot = p;
        --q;
      } else {
        ++p;
        --q;
      }
    }
    int64_t left = pivot - first, right = last - pivot - 1;
    if (left < right) {
      if (left > 1) ptrarray_sort(first, pivot, keyOffset);
      first = pivot + 1;
    } else {
      if (right > 0) ptrarray_sort(pivot + 1, last, keyOffset);
      last = pivot;
    }
  }
}
