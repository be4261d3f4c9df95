// Allocation hooks, global new/delete, scratch ring and string arrays.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"

gen_alloc_fn gen_alloc_hook = gen_default_alloc;
gen_realloc_fn gen_realloc_hook = gen_default_realloc;
gen_free_fn gen_free_hook = gen_default_free;

namespace {

[[noreturn]] void overflowed(uint64_t count, uint64_t size) {
  ERROR_EXIT(3, "Attempt to allocate %#zx * %#zx bytes\n", static_cast<size_t>(count),
             static_cast<size_t>(size));
}

// The product count * size, ending the process when it does not fit in
// `limit`.
uint64_t checked_product(uint64_t count, uint64_t size, uint64_t limit) {
  uint64_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > limit) overflowed(count, size);
  return bytes;
}

// Below one page a block comes from malloc and is cleared here: glibc's
// calloc bypasses its per-thread cache, and below a page it cannot skip any
// clearing anyway (the heap's own headers touch every page). From a page on
// calloc may leave pages the system hands out already zero untouched.
// Measured in bench/alloc_bench.cpp.
constexpr uint64_t kCallocFrom = 4096;

}  // namespace

void* gen_default_alloc(uint64_t count, uint64_t size) {
  if (count == 0) return nullptr;
  uint64_t bytes = checked_product(count, size, UINT64_MAX);
  void* p;
  if (bytes < kCallocFrom) {
    // malloc(0) may give null; a zero-byte request still needs a distinct block.
    p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) OUT_OF_MEM(bytes);
    std::memset(p, 0, bytes);
  } else {
    p = std::calloc(1, bytes);
    if (p == nullptr) OUT_OF_MEM(bytes);
  }
  return p;
}

void* gen_default_realloc(void* p, int64_t size) {
  if (size <= 0) {
    gen_free_hook(p);
    return nullptr;
  }
  if (p == nullptr) return gen_alloc_hook(1, static_cast<uint64_t>(size));
  void* q = std::realloc(p, static_cast<size_t>(size));
  if (q == nullptr) OUT_OF_MEM(static_cast<uint64_t>(size));
  return q;
}

void gen_default_free(void* p) {
  if (p != nullptr) std::free(p);
}

namespace {

// Blocks given back while the process exits. They are kept, not freed,
// because exit handlers and static destructors that run later may still
// read them; listing them keeps them held rather than lost, so a leak
// checker at exit sees every one. The list lives on the C heap: it is the
// free hook's own bookkeeping.
std::mutex g_kept_lock;
void** g_kept = nullptr;
size_t g_kept_count = 0;
size_t g_kept_capacity = 0;

}  // namespace

void gen_noop_free(void* p) {
  if (p == nullptr) return;
  std::lock_guard<std::mutex> hold(g_kept_lock);
  if (g_kept_count == g_kept_capacity) {
    size_t capacity = g_kept_capacity == 0 ? 256 : g_kept_capacity * 2;
    void** grown = static_cast<void**>(std::realloc(g_kept, capacity * sizeof(void*)));
    // Out of memory while exiting: the block simply stays where it is.
    if (grown == nullptr) return;
    g_kept = grown;
    g_kept_capacity = capacity;
  }
  g_kept[g_kept_count++] = p;
}

void* gen_realloc_array(void* p, uint64_t count, uint64_t size) {
  // The realloc hook takes a signed size: a product past INT64_MAX would read
  // as a release, so it overflows here like one past 64 bits.
  uint64_t bytes = checked_product(count, size, INT64_MAX);
  return gen_realloc_hook(p, static_cast<int64_t>(bytes));
}

void gen_free_and_null(void** pp) {
  if (pp == nullptr) return;
  gen_free_hook(*pp);
  *pp = nullptr;
}

void* gen_memdup(const void* src, uint64_t n) {
  if (src == nullptr) return nullptr;
  void* p = gen_alloc_hook(1, n);
  if (n != 0) std::memcpy(p, src, n);
  return p;
}

// --- global new and delete: every form goes through the hooks ---

void* operator new(size_t n) { return gen_alloc_hook(1, n); }
void* operator new[](size_t n) { return gen_alloc_hook(1, n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return gen_alloc_hook(1, n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return gen_alloc_hook(1, n); }
void operator delete(void* p) noexcept { gen_free_hook(p); }
void operator delete[](void* p) noexcept { gen_free_hook(p); }
void operator delete(void* p, size_t) noexcept { gen_free_hook(p); }
void operator delete[](void* p, size_t) noexcept { gen_free_hook(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { gen_free_hook(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { gen_free_hook(p); }

// Over-aligned types: the hooks give malloc alignment only, so these blocks
// come from aligned_alloc and go back through free directly.
namespace {
void* aligned_block(size_t n, std::align_val_t al) {
  size_t a = static_cast<size_t>(al);
  size_t bytes = n == 0 ? a : (n + a - 1) / a * a;
  if (bytes < n) overflowed(n, 1);
  void* p = std::aligned_alloc(a, bytes);
  if (p == nullptr) OUT_OF_MEM(bytes);
  std::memset(p, 0, bytes);
  return p;
}
void aligned_release(void* p) {
  if (gen_free_hook == gen_noop_free) {
    gen_noop_free(p);  // kept alive while exiting
    return;
  }
  std::free(p);
}
}  // namespace

void* operator new(size_t n, std::align_val_t al) { return aligned_block(n, al); }
void* operator new[](size_t n, std::align_val_t al) { return aligned_block(n, al); }
void* operator new(size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return aligned_block(n, al);
}
void* operator new[](size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  return aligned_block(n, al);
}
void operator delete(void* p, std::align_val_t) noexcept { aligned_release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { aligned_release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { aligned_release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { aligned_release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  aligned_release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  aligned_release(p);
}

// --- scratch ring ---

namespace {
struct ScratchEntry {
  uint64_t capacity;
  char* buffer;
};
ScratchEntry* g_ring = nullptr;
int32_t g_ring_count = 0;
int32_t g_ring_last = -1;
}  // namespace

char* gen_scratch_buffer(int32_t ring_size, uint64_t size) {
  if (size == 0) return nullptr;
  if (g_ring_count < ring_size) {
    g_ring = static_cast<ScratchEntry*>(
        gen_realloc_array(g_ring, static_cast<uint64_t>(ring_size), sizeof(ScratchEntry)));
    std::memset(g_ring + g_ring_count, 0,
                sizeof(ScratchEntry) * static_cast<size_t>(ring_size - g_ring_count));
    g_ring_count = ring_size;
  }
  if (g_ring_count <= 0) return nullptr;
  if (++g_ring_last >= g_ring_count) g_ring_last = 0;
  ScratchEntry& e = g_ring[g_ring_last];
  if (e.capacity < size) {
    e.buffer = static_cast<char*>(gen_realloc_array(e.buffer, size, 1));
    e.capacity = size;
  }
  return e.buffer;
}

char* gen_scratch_buffer_zeroed(int32_t ring_size, uint64_t size) {
  char* p = gen_scratch_buffer(ring_size, size);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

char* gen_scratch_strdup(int32_t ring_size, const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* p = gen_scratch_buffer(ring_size, n);
  std::memcpy(p, text, n);
  return p;
}

// --- counted string arrays ---

void gen_strarray_init(char*** array, int32_t* count) {
  *array = nullptr;
  *count = 0;
}

void gen_strarray_free(char*** array, int32_t* count) {
  if (*array != nullptr) {
    for (int32_t i = 0; i < *count; ++i) gen_free_hook((*array)[i]);
    gen_free_hook(*array);
  }
  *array = nullptr;
  *count = 0;
}

namespace {
char* strarray_push(char*** array, int32_t* count, char* copy) {
  *array = static_cast<char**>(
      gen_realloc_array(*array, static_cast<uint64_t>(*count) + 1, sizeof(char*)));
  (*array)[(*count)++] = copy;
  return copy;
}
}  // namespace

char* gen_strarray_append(char*** array, int32_t* count, const char* text) {
  return strarray_push(array, count, gen_strdup(text));
}

char* gen_strarray_append_n(char*** array, int32_t* count, const char* text, int64_t n) {
  return strarray_push(array, count, gen_strndup(text, n));
}

void gen_strarray_copy(char*** array, int32_t* count, const char* const* list, int32_t n,
                       int terminate) {
  if (list == nullptr) {
    *array = nullptr;
    if (count != nullptr) *count = 0;
    return;
  }
  if (n == -1) {
    n = 0;
    while (list[n] != nullptr) ++n;
  }
  uint64_t slots = static_cast<uint64_t>(n) + (terminate ? 1 : 0);
  char** out = static_cast<char**>(gen_alloc_hook(slots, sizeof(char*)));
  for (int32_t i = 0; i < n; ++i) out[i] = gen_strdup(list[i]);
  *array = out;
  if (count != nullptr) *count = n;
}

int32_t gen_strarray_find(char* const* array, int32_t count, const char* text, int exact) {
  if (array == nullptr || text == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (exact ? gen_strequal_exact(array[i], text) : gen_strequal(array[i], text)) return i;
  }
  return -1;
}
