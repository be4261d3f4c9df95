// Allocation hooks, new/delete, scratch ring and counted string arrays.
#include <gtest/gtest.h>

#include <cstring>

#include "base/memory/indgen.h"

namespace {

// The scan goes through unsigned char, so a block of any type can be passed. With n of 0 the loop
// does not run and the result is true.
bool all_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(AllocHooks, ZeroCountAndZeroSize) {
  EXPECT_EQ(gen_alloc_hook(0, 16), nullptr);
  // Both blocks have to be alive together: once one is freed, the allocator may hand out its
  // address again, and the inequality would prove nothing.
  void* a = gen_alloc_hook(1, 0);
  void* b = gen_alloc_hook(1, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  gen_free_hook(a);
  gen_free_hook(b);
  gen_free_hook(nullptr);
}

TEST(AllocHooks, ZeroFilledAndRealloc) {
  char* p = static_cast<char*>(gen_alloc_hook(3, 7));
  EXPECT_TRUE(all_zero(p, 21));
  std::memset(p, 'a', 21);
  p = static_cast<char*>(gen_realloc_hook(p, 100));
  // Index 20 is the last of the 3 * 7 = 21 old bytes, so growing to 100 has to carry the whole
  // content over.
  EXPECT_EQ(p[20], 'a');
  EXPECT_EQ(gen_realloc_hook(p, 0), nullptr);  // frees
  char* q = static_cast<char*>(gen_realloc_hook(nullptr, 64));
  EXPECT_TRUE(all_zero(q, 64));
  q = static_cast<char*>(gen_realloc_array(q, 4, 32));
  EXPECT_TRUE(all_zero(q, 64));
  gen_realloc_hook(q, -1);
}

// Small blocks come from malloc and are cleared by the hook, large ones from
// calloc: either way a block that reuses memory just written and freed must
// come back zero-filled.
TEST(AllocHooks, ReusedMemoryComesBackZeroFilled) {
  for (uint64_t size : {1u, 16u, 24u, 64u, 1000u, 4095u, 4096u, 4097u, 200000u}) {
    // The first round may get memory that happens to be zero. Later rounds can get back the block
    // just filled with 0xA5, which shows whether clearing really takes place.
    for (int round = 0; round < 4; ++round) {
      char* p = static_cast<char*>(gen_alloc_hook(1, size));
      ASSERT_TRUE(all_zero(p, size)) << size << " bytes, round " << round;
      std::memset(p, 0xA5, size);
      gen_free_hook(p);
    }
    // The count * size form as well, straddling the same sizes.
    char* q = static_cast<char*>(gen_alloc_hook(size, 3));
    EXPECT_TRUE(all_zero(q, size * 3)) << size << " * 3 bytes";
    gen_free_hook(q);
  }
}

TEST(AllocHooks, MemdupAndFreeAndNull) {
  EXPECT_EQ(gen_memdup(nullptr, 4), nullptr);
  // The zero in the middle would end a string copy after one byte; comparing all three bytes shows
  // that the copy goes by size.
  const char src[] = {'a', 0, 'b'};
  void* d = gen_memdup(src, sizeof src);
  EXPECT_EQ(std::memcmp(d, src, sizeof src), 0);
  gen_free_and_null(&d);
  EXPECT_EQ(d, nullptr);
  gen_free_and_null(&d);
}

// Counts each call, then forwards to the default functions, so the blocks stay real. The hooks are
// plain function pointers without an object, hence static functions and counters.
struct Counting {
  static inline int allocs = 0;
  static inline int frees = 0;
  static void* alloc(uint64_t c, uint64_t s) {
    ++allocs;
    return gen_default_alloc(c, s);
  }
  static void free(void* p) {
    if (p != nullptr) ++frees;
    gen_default_free(p);
  }
};

struct alignas(64) Wide {
  char bytes[64];
};

TEST(AllocHooks, NewAndDeleteGoThroughTheHooks) {
  // The hooks are process-wide, so they must be put back on every path. That is why the checks up
  // to the restore use EXPECT: a failing ASSERT would return with the counting hooks still
  // installed.
  gen_alloc_fn old_alloc = gen_alloc_hook;
  gen_free_fn old_free = gen_free_hook;
  gen_alloc_hook = Counting::alloc;
  gen_free_hook = Counting::free;
  Counting::allocs = Counting::frees = 0;

  int* one = new int;
  EXPECT_EQ(*one, 0);  // blocks are zero-filled
  delete one;
  char* arr = new char[0];
  char* arr2 = new char[0];
  EXPECT_NE(arr, arr2);
  delete[] arr;
  delete[] arr2;
  int* nt = new (std::nothrow) int(5);
  delete nt;
  // Read before the over-aligned block is made, so the totals cover just one, arr, arr2 and nt:
  // four allocations and four frees.
  int counted_allocs = Counting::allocs, counted_frees = Counting::frees;

  Wide* w = new Wide;  // over-aligned: still aligned and zeroed
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
  EXPECT_TRUE(all_zero(w, sizeof *w));
  delete w;

  gen_alloc_hook = old_alloc;
  gen_free_hook = old_free;
  EXPECT_EQ(counted_allocs, 4);
  EXPECT_EQ(counted_frees, 4);
}

TEST(ScratchRing, BuffersAndCopies) {
  EXPECT_EQ(gen_scratch_buffer(4, 0), nullptr);
  char* first = gen_scratch_buffer(4, 10);
  EXPECT_NE(gen_scratch_buffer(4, 10), first);
  char* zeroed = gen_scratch_buffer_zeroed(4, 32);
  EXPECT_TRUE(all_zero(zeroed, 32));
  EXPECT_EQ(gen_scratch_strdup(4, nullptr), nullptr);
  EXPECT_STREQ(gen_scratch_strdup(4, "abc"), "abc");
}

TEST(StringArrays, AppendFindCopyFree) {
  char** a;
  int32_t n;
  gen_strarray_init(&a, &n);
  EXPECT_EQ(gen_strarray_find(a, n, "x", 1), -1);
  gen_strarray_append(&a, &n, "abc");
  gen_strarray_append_n(&a, &n, "defgh", 2);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(a[1], "de");
  // The last argument selects case sensitivity: with 0 "ABC" finds "abc" at index 0, with 1 it
  // finds nothing.
  EXPECT_EQ(gen_strarray_find(a, n, "ABC", 0), 0);
  EXPECT_EQ(gen_strarray_find(a, n, "ABC", 1), -1);
  EXPECT_EQ(gen_strarray_find(a, n, nullptr, 0), -1);
  EXPECT_EQ(gen_strarray_find(a, n, "de", 1), 1);

  char** c;
  // A nonsense start value shows that the copy sets the count itself instead of adding to it.
  int32_t cn = -5;
  const char* list[] = {"x", "y", nullptr};
  // A count of -1 means the list runs up to its null entry, here two strings. The copy gets a
  // closing null too, at c[2].
  gen_strarray_copy(&c, &cn, list, -1, 1);
  ASSERT_EQ(cn, 2);
  EXPECT_STREQ(c[1], "y");
  EXPECT_EQ(c[2], nullptr);
  gen_strarray_free(&c, &cn);
  // The null list outweighs the count of 3: the result is a null array with count 0.
  gen_strarray_copy(&c, &cn, nullptr, 3, 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(cn, 0);

  gen_strarray_free(&a, &n);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(n, 0);
}

}  // namespace
