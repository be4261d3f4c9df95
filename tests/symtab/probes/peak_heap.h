// The largest heap in use during one read, sampled at every call of the
// base library's allocation hooks (needs the sanitizer's heap counter;
// without it the peak stays 0).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/memory/indgen.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace peak_heap {

inline gen_alloc_fn g_alloc;
inline gen_realloc_fn g_realloc;
inline gen_free_fn g_free;
inline uint64_t g_baseline;
inline uint64_t g_peak;

inline void sample() {
  if (__sanitizer_get_current_allocated_bytes == nullptr) return;
  uint64_t now = __sanitizer_get_current_allocated_bytes();
  if (now > g_baseline && now - g_baseline > g_peak) g_peak = now - g_baseline;
}
inline void* counting_alloc(uint64_t count, uint64_t size) {
  sample();
  void* p = g_alloc(count, size);
  sample();
  return p;
}
inline void* counting_realloc(void* p, int64_t size) {
  sample();
  void* q = g_realloc(p, size);
  sample();
  return q;
}
inline void counting_free(void* p) {
  sample();
  g_free(p);
}

// Puts the counting hooks in front of the installed ones.
inline void install() {
  g_alloc = gen_alloc_hook;
  g_realloc = gen_realloc_hook;
  g_free = gen_free_hook;
  gen_alloc_hook = counting_alloc;
  gen_realloc_hook = counting_realloc;
  gen_free_hook = counting_free;
}
inline void uninstall() {
  gen_alloc_hook = g_alloc;
  gen_realloc_hook = g_realloc;
  gen_free_hook = g_free;
}
// Starts a read: the peak counts from the heap in use now.
inline void start() {
  g_baseline = __sanitizer_get_current_allocated_bytes != nullptr
                   ? __sanitizer_get_current_allocated_bytes()
                   : 0;
  g_peak = 0;
}
inline uint64_t peak() { return g_peak; }

}  // namespace peak_heap
