// Array sort and bisection search over fixed-size elements. The caller's
// comparison receives a context pointer so one routine can serve several
// tables.
#pragma once
#include <cstdint>

// Negative when the element at a sorts before the one at b, 0 when equal.
using gen_compare_fn = int (*)(void* context, const void* a, const void* b);
// Exchanges the contents of two elements of n bytes.
using gen_swap_fn = void (*)(void* a, void* b, uint64_t n);

// Quicksort; equal elements end up in no particular order. swap may be null.
void gen_qsort(void* context, void* base, uint64_t count, uint64_t elementSize,
               gen_compare_fn compare, gen_swap_fn swap);
// The same sort made stable: ties are broken by input position.
void gen_qsort_indexed(void* context, void* base, uint64_t count, uint64_t elementSize,
                       gen_compare_fn compare, gen_swap_fn swap);

// Word-wise when both addresses and n are multiples of 4, else byte-wise.
void gen_swap_bytes(void* a, void* b, uint64_t n);

// An element comparing equal to key (compare(context, key, element)), or null.
void* gen_bsearch(void* context, const void* key, const void* base, uint64_t count,
                  uint64_t elementSize, gen_compare_fn compare);

// For arrays of text pointers; a null text counts as empty.
int gen_sort_compare_strings(void* context, const void* a, const void* b);
