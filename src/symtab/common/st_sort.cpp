// Sorting (stable, through the base library), de-duplication and binary
// search over arrays of records, and the library's element swaps.
#include <cstring>

#include "symtab/common/st_util.h"

// Sorts, de-duplicates and searches flat arrays of equal-sized records through callbacks that
// receive a caller's context. ST_Unique and ST_BSearch depend on the order that sorting leaves, so
// the callbacks used on one array must agree on that order. The swap helpers ignore their size
// argument and move a fixed number of bytes, so each fits only records of exactly that size.
void ST_Swap4(void* a, void* b, uint64_t) {
  uint32_t t;
  std::memcpy(&t, a, 4);
  std::memcpy(a, b, 4);
  std::memcpy(b, &t, 4);
}

void ST_Swap8(void* a, void* b, uint64_t) {
  uint64_t t;
  std::memcpy(&t, a, 8);
  std::memcpy(a, b, 8);
  std::memcpy(b, &t, 8);
}

void ST_SwapIntPair(void* a, void* b, uint64_t) {
  uint32_t x[2], y[2];
  // Both records are read out before either is written, so swapping a record with itself is
  // harmless.
  std::memcpy(x, a, 8);
  std::memcpy(y, b, 8);
  std::memcpy(a, y, 8);
  std::memcpy(b, x, 8);
}

void ST_SwapIntPair2(void* a, void* b, uint64_t size) { ST_SwapIntPair(a, b, size); }

void ST_Swap16(void* a, void* b, uint64_t) {
  uint64_t x[2], y[2];
  std::memcpy(x, a, 16);
  std::memcpy(y, b, 16);
  std::memcpy(a, y, 16);
  std::memcpy(b, x, 16);
}

namespace {

inline char* element(void* base, int64_t i, int32_t size) {
  return static_cast<char*>(base) + i * size;
}

}  // namespace

void ST_Sort(void* context, void* base, int32_t count, int32_t size, STCompareFn compare,
             STSwapFn swap) {
  if (count <= 0 || base == nullptr || size <= 0) return;
  gen_qsort_indexed(context, base, static_cast<uint64_t>(count), static_cast<uint64_t>(size),
                    compare, swap);
}

// Removes only adjacent duplicates, so equal records must already be neighbours. Survivors are
// swapped to the front and the rest stay behind them: 1,1,2,2,3 becomes 1,2,3,2,1 and the result
// is 3.
STTableSize ST_Unique(void* context, void* base, int32_t count, int32_t size, STCompareFn compare,
                      STSwapFn swap) {
  if (count <= 0 || base == nullptr) return 0;
  if (swap == nullptr) swap = gen_swap_bytes;
  char* kept = element(base, 0, size);
  for (int32_t i = 1; i < count; ++i) {
    char* e = element(base, i, size);
    if (compare(context, e, kept) != 0) {
      kept += size;
      if (kept != e) swap(e, kept, static_cast<uint64_t>(size));
    }
  }
  return ST_TableSizeFromInt64((kept - static_cast<char*>(base)) / size + 1);
}

STTableSize ST_SortUnique(void* context, void* base, int32_t count, int32_t size,
                          STCompareFn compare, STSwapFn swap) {
  ST_Sort(context, base, count, size, compare, swap);
  return ST_Unique(context, base, count, size, compare, swap);
}

// `hint` carries an index to try first and receives the index found, or -1. `compare` is negative
// when the key sorts before the record. Among equal records, whichever is probed first is
// returned.
void* ST_BSearch(const void* key, int32_t* hint, void* context, const void* base, int32_t count,
                 int32_t size, STSearchFn compare) {
  int32_t h = hint != nullptr ? *hint : -1;
  if (h != -1 && (h < 0 || h >= count)) {
    ST_Error("[ST_BSearch]: ignoring invalid hint");
    h = -1;
  }
  if (hint != nullptr) *hint = -1;
  if (base == nullptr || count <= 0) return nullptr;
  char* b = const_cast<char*>(static_cast<const char*>(base));
  int32_t low = 0, n = count;
  if (h != -1) {
    // A missed hint still narrows the search: with 10 records and hint 4, a negative result leaves
    // 0 to 3 and a positive one leaves 5 to 9.
    int32_t c = compare(key, context, element(b, h, size));
    if (c == 0) {
      *hint = h;
      return element(b, h, size);
    }
    if (c < 0) {
      n = h;
    } else {
      low = h + 1;
      n = count - h - 1;
    }
  }
  while (n >= 1) {
    // The candidates are the `n` records from `low`. With n = 4 the probe is low + 2, leaving two
    // records below it and one above.
    int32_t mid = low + n / 2;
    int32_t c = compare(key, context, element(b, mid, size));
    if (c < 0) {
      n = n / 2;
    } else if (c > 0) {
      low = mid + 1;
      n = n - n / 2 - 1;
    } else {
      if (hint != nullptr) *hint = mid;
      return element(b, mid, size);
    }
  }
  return nullptr;
}
