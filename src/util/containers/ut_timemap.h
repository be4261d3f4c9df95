// A set of disjoint half-open ranges [start, end) of unsigned 64-bit values,
// kept merged (overlapping and touching ranges become one), and the sorted
// pointer arrays used for record tables keyed by one 64-bit field.
#pragma once
#include <cstdint>

#include "util/containers/ut_splay.h"

class TimeMap {
 public:
  using Ranges = SplayMap<uint64_t, uint64_t>;  // key start, value end
  using Position = Ranges::Position;

  explicit TimeMap(bool check = false) : check(check) {}
  TimeMap(const TimeMap&) = delete;
  TimeMap& operator=(const TimeMap&) = delete;

  TimeMap& assign(const TimeMap& other);
  void merge(uint64_t start, uint64_t end);
  // First range whose start is greater than value, or the end position.
  Position upperBound(Position* out, uint64_t value);
  bool covers(uint64_t start, uint64_t end);
  bool overlaps(uint64_t start, uint64_t end);
  void intersect(TimeMap& other);
  void invert(uint64_t minimumGap);
  bool validate();

  static uint64_t start(Position p) { return Ranges::entry(p).key; }
  static uint64_t end(Position p) { return Ranges::entry(p).value; }

  bool check;  // verify every merge afterwards
  Ranges ranges;
};

// Bisection over n record pointers sorted by the unsigned 64-bit field at
// keyOffset bytes into each record: the first index with a key equal to the
// probe's, else the last index with a smaller key, else -1.
int32_t ptrarray_bsearch(void* const* array, int32_t n, const void* probe, uint32_t keyOffset);
// Sorts the pointers in [first, last) by that field, ascending (not stable).
void ptrarray_sort(void** first, void** last, uint32_t keyOffset);
