// Blocks allocated and freed through the allocation hooks against the C
// library's malloc + memset, malloc and calloc, timed in turns inside one
// run so that each line carries its own ratios. Target: the hooks within
// 1.2x of malloc + memset at every size.
//
// BM_AllocSizes covers the sizes the program uses most (16, 64, 256 bytes
// and 64 KiB); BM_CallocThreshold sweeps the sizes around the point where
// the default hook turns from malloc + clearing to calloc, with a fresh
// block per turn (the next one is allocated before the last is freed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memory/indgen.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 256;  // allocate/free pairs per timed turn

double elapsed_ns(Clock::time_point a, Clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

template <typename Alloc, typename Release>
double timed_batch(size_t n, Alloc alloc, Release release) {
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kBatch; ++i) {
    void* p = alloc(n);
    benchmark::DoNotOptimize(p);
    release(p);
  }
  return elapsed_ns(t0, Clock::now());
}

void* hook_alloc(size_t n) { return gen_alloc_hook(1, n); }
void hook_free(void* p) { gen_free_hook(p); }
void* malloc_memset(size_t n) {
  void* p = std::malloc(n);
  std::memset(p, 0, n);
  return p;
}
void* malloc_only(size_t n) { return std::malloc(n); }
void* calloc_only(size_t n) { return std::calloc(1, n); }
void libc_free(void* p) { std::free(p); }

void BM_AllocSizes(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  double hooks = 0, ms = 0, m = 0, c = 0;
  for (auto _ : state) {
    hooks += timed_batch(n, hook_alloc, hook_free);
    ms += timed_batch(n, malloc_memset, libc_free);
    m += timed_batch(n, malloc_only, libc_free);
    c += timed_batch(n, calloc_only, libc_free);
  }
  double pairs = static_cast<double>(state.iterations()) * kBatch;
  state.counters["hooks_ns"] = hooks / pairs;
  state.counters["malloc_memset_ns"] = ms / pairs;
  state.counters["malloc_ns"] = m / pairs;
  state.counters["calloc_ns"] = c / pairs;
  state.counters["hooks/malloc_memset"] = hooks / ms;
}
BENCHMARK(BM_AllocSizes)->Arg(16)->Arg(64)->Arg(256)->Arg(64 << 10);

// 32 MiB in blocks of one size, all live at once and each touched on its
// first byte only, then all freed (which gives the memory back to the
// system, so every turn starts on fresh pages). Calloc gains where it can
// leave pages the system hands out already zero untouched; with a size
// below a page, every page is touched by the heap's own headers anyway.
template <typename Alloc, typename Release>
double timed_fresh(size_t n, Alloc alloc, Release release) {
  static void* blocks[32768];
  const size_t count = (size_t{32} << 20) / n;
  Clock::time_point t0 = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    blocks[i] = alloc(n);
    static_cast<char*>(blocks[i])[0] = 1;
  }
  benchmark::ClobberMemory();
  for (size_t i = 0; i < count; ++i) release(blocks[i]);
  return elapsed_ns(t0, Clock::now()) / static_cast<double>(count);
}

void BM_CallocThreshold(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  double ms = 0, c = 0, hooks = 0;
  for (auto _ : state) {
    ms += timed_fresh(n, malloc_memset, libc_free);
    c += timed_fresh(n, calloc_only, libc_free);
    hooks += timed_fresh(n, hook_alloc, hook_free);
  }
  double turns = static_cast<double>(state.iterations());
  state.counters["malloc_memset_ns"] = ms / turns;
  state.counters["calloc_ns"] = c / turns;
  state.counters["hooks_ns"] = hooks / turns;
  state.counters["calloc/malloc_memset"] = c / ms;
}
BENCHMARK(BM_CallocThreshold)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Arg(8192)
    ->Arg(16 << 10)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
