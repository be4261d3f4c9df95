// One non-recursive quicksort engine behind both sorts: ranges still to sort
// sit on a fixed stack, the smaller part is always continued with, so 64
// entries are enough for any count.
#include "base/tables/gen_sort.h"

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

constexpr int kStackDepth = 64;
constexpr uint64_t kExchangeLimit = 6;  // smaller ranges are sorted by exchange
constexpr uint64_t kNintherFrom = 36;   // larger ranges take the ninther pivot
constexpr uint64_t kInlinePositions = 64;

// Holds no sort state beyond the caller's array and pos; run() keeps its ranges in locals. Slot k
// of pos describes the element now in slot k of the array, so the two must change together.
struct Engine {
  void* context;
  char* base;
  uint64_t size;
  gen_compare_fn compare;
  gen_swap_fn swap;
  int32_t* pos;  // input positions, null for the unstable sort

  char* at(uint64_t i) const { return base + i * size; }

  // compare on indices, with ties broken by input position when stable
  int cmp(uint64_t i, uint64_t j) const {
    int r = compare(context, at(i), at(j));
    // Positions lie between 0 and INT32_MAX - 1, so the subtraction can't overflow. They are all
    // distinct, so a stable sort never sees a tie between two different slots.
    if (r == 0 && pos != nullptr) r = pos[i] - pos[j];
    return r;
  }

  void exchange(uint64_t i, uint64_t j) const {
    swap(at(i), at(j), size);
    if (pos != nullptr) {
      int32_t t = pos[i];
      pos[i] = pos[j];
      pos[j] = t;
    }
  }

  // The pivot choice compares without the position tie-break.
  uint64_t median3(uint64_t a, uint64_t b, uint64_t c) const {
    if (compare(context, at(a), at(b)) > 0) {
      if (compare(context, at(b), at(c)) >= 0) return b;
      return compare(context, at(a), at(c)) > 0 ? c : a;
    }
    if (compare(context, at(b), at(c)) <= 0) return b;
    return compare(context, at(a), at(c)) > 0 ? a : c;
  }

  // Called with n of at least kExchangeLimit, so all samples lie inside the range. For n = 40, s
  // is 5 and the samples sit at offsets 0, 5, 10, then 15, 20, 25, then 29, 34, 39.
  uint64_t choose_pivot(uint64_t first, uint64_t n) const {
    uint64_t mid = first + (n + 1) / 2;
    uint64_t last = first + n - 1;
    if (n < kNintherFrom) return median3(first, mid, last);
    uint64_t s = n / 8;
    return median3(median3(first, first + s, first + 2 * s), median3(mid - s, mid, mid + s),
                   median3(last - 2 * s, last - s, last));
  }

  void run(uint64_t count) const {
    struct Range {
      uint64_t first, end;
    } stack[kStackDepth];
    int depth = 0;
    uint64_t first = 0, end = count;
    for (;;) {
      uint64_t n = end - first;
      bool take_next = false;
      if (n < kExchangeLimit) {
        // After pass i, slot i holds the smallest element of those from i on.
        for (uint64_t i = first; i + 1 < end; ++i)
          for (uint64_t j = i + 1; j < end; ++j)
            if (cmp(i, j) > 0) exchange(i, j);
        take_next = true;
      } else {
        uint64_t p = choose_pivot(first, n);
        uint64_t i = first, j = end - 1;
        // Throughout, i <= p <= j, nothing before i sorts after the pivot and nothing behind j
        // sorts before it. The pivot stays in the array, so when an exchange moves it, p must
        // follow. With 4 7 1 3 9 2 the pivot is the 3 at index 3; the exchanges give 2 7 1 3 9 4,
        // then 2 3 1 7 9 4, then 2 1 3 7 9 4, ending with p = 2.
        while (i < j) {
          while (i < p && cmp(i, p) <= 0) ++i;
          while (p < j && cmp(p, j) <= 0) --j;
          if (i == j) break;
          exchange(i, j);
          if (i == p) {
            p = j;
            ++i;
          } else if (j == p) {
            p = i;
            --j;
          } else {
            ++i;
            --j;
          }
        }
        // The pivot is in its final place and belongs to neither part. A part of at most one
        // element is dropped without using the stack. Otherwise the part continued with has at
        // most (n - 1) / 2 elements, which bounds the depth by the logarithm of count. In the
        // example above left is 2 and right is 3, so {3, 6} is pushed and [0, 2) comes next.
        uint64_t left = p - first, right = end - 1 - p;
        if (left <= 1) {
          if (right >= 1)
            first = p + 1;
          else
            take_next = true;
        } else if (right == 0) {
          end = p;
        } else if (right > left) {
          stack[depth++] = {p + 1, end};
          end = p;
        } else {
          stack[depth++] = {first, p};
          first = p + 1;
        }
      }
      if (take_next) {
        if (depth == 0) return;
        --depth;
        first = stack[depth].first;
        end = stack[depth].end;
      }
    }
  }
};

}  // namespace

void gen_swap_bytes(void* a, void* b, uint64_t n) {
  // One unaligned address or a size such as 6 sends the whole exchange to the byte loop.
  if (reinterpret_cast<uintptr_t>(a) % 4 == 0 && reinterpret_cast<uintptr_t>(b) % 4 == 0 &&
      n % 4 == 0) {
    uint32_t* x = static_cast<uint32_t*>(a);
    uint32_t* y = static_cast<uint32_t*>(b);
    for (uint64_t i = 0; i < n / 4; ++i) {
      uint32_t t = x[i];
      x[i] = y[i];
      y[i] = t;
    }
    return;
  }
  unsigned char* x = static_cast<unsigned char*>(a);
  unsigned char* y = static_cast<unsigned char*>(b);
  for (uint64_t i = 0; i < n; ++i) {
    unsigned char t = x[i];
    x[i] = y[i];
    y[i] = t;
  }
}

void gen_qsort(void* context, void* base, uint64_t count, uint64_t elementSize,
               gen_compare_fn compare, gen_swap_fn swap) {
  // Returns before base is used, so an empty array may have a null base.
  if (count < 2) return;
  Engine e{context,
           static_cast<char*>(base),
           elementSize,
           compare,
           swap != nullptr ? swap : gen_swap_bytes,
           nullptr};
  e.run(count);
}

void gen_qsort_indexed(void* context, void* base, uint64_t count, uint64_t elementSize,
                       gen_compare_fn compare, gen_swap_fn swap) {
  if (count < 2) return;
  // The positions are stored as int32_t, and cmp() relies on their differences fitting too.
  GEN_ASSERT(count <= INT32_MAX, "gen_qsort_indexed: too many elements");
  int32_t inline_pos[kInlinePositions];
  int32_t* pos = count <= kInlinePositions
                     ? inline_pos
                     : static_cast<int32_t*>(gen_alloc_hook(count, sizeof(int32_t)));
  for (uint64_t i = 0; i < count; ++i) pos[i] = static_cast<int32_t>(i);
  Engine e{context,
           static_cast<char*>(base),
           elementSize,
           compare,
           swap != nullptr ? swap : gen_swap_bytes,
           pos};
  e.run(count);
  // Only a buffer from gen_alloc_hook may be freed, not the local array.
  if (pos != inline_pos) gen_free_hook(pos);
}

// The array must already be sorted in the order compare defines. Among several equal elements,
// whichever is probed first is returned. Searching 40 in 10 20 30 40 50 probes index 2, then 4,
// then 3.
void* gen_bsearch(void* context, const void* key, const void* base, uint64_t count,
                  uint64_t elementSize, gen_compare_fn compare) {
  const char* start = static_cast<const char*>(base);
  while (count >= 1) {
    uint64_t half = count / 2;
    const char* mid = start + half * elementSize;
    int r = compare(context, key, mid);
    if (r == 0) return const_cast<char*>(mid);
    if (r < 0) {
      count = half;
    } else {
      start = mid + elementSize;
      // Drops the lower half and the probed element itself, so count shrinks every round and the
      // loop ends.
      count -= half + 1;
    }
  }
  return nullptr;
}

// The elements are pointers, so a and b are addresses of array slots and need one dereference to
// reach the text.
int gen_sort_compare_strings(void*, const void* a, const void* b) {
  const char* x = *static_cast<const char* const*>(a);
  const char* y = *static_cast<const char* const*>(b);
  return gen_strcmp(x, y);
}
