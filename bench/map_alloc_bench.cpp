// std::unordered_map<uint64_t, uint64_t>: 100,000 inserts and as many finds.
// Built twice: bench_map_alloc_bench links the base library, so every node
// comes from its global new (the allocation hooks); bench_map_alloc_libc
// links nothing of ours, so new is the C++ runtime's over malloc. The first
// also runs the same map with a malloc allocator in the same process and
// reports the ratio. Target: the hooks within 1.2x of the C library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <unordered_map>
#include <vector>

#ifdef VANTREL_MAP_BENCH_HOOKS
#include "base/memory/indgen.h"
#endif

namespace {

constexpr int64_t kKeys = 100000;

std::vector<uint64_t> make_keys() {
  std::vector<uint64_t> k(kKeys);
  std::mt19937_64 rng(25);
  for (uint64_t& x : k) x = rng();
  return k;
}

// The C library's allocator for a container, whatever global new is.
template <typename T>
struct MallocAllocator {
  using value_type = T;
  MallocAllocator() = default;
  template <typename U>
  MallocAllocator(const MallocAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = std::malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  bool operator==(const MallocAllocator&) const { return true; }
};

template <typename Map>
void insert_and_find(const std::vector<uint64_t>& keys) {
  Map m;
  for (uint64_t k : keys) m.emplace(k, k);
  uint64_t sum = 0;
  for (uint64_t k : keys) sum += m.find(k)->second;
  benchmark::DoNotOptimize(sum);
}

using GlobalNewMap = std::unordered_map<uint64_t, uint64_t>;
using MallocMap =
    std::unordered_map<uint64_t, uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                       MallocAllocator<std::pair<const uint64_t, uint64_t>>>;

void BM_MapGlobalNew(benchmark::State& state) {
  std::vector<uint64_t> keys = make_keys();
  for (auto _ : state) insert_and_find<GlobalNewMap>(keys);
  state.SetItemsProcessed(state.iterations() * kKeys);
  state.counters["ns_per_key"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kKeys),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MapGlobalNew)->Unit(benchmark::kMillisecond);

// Both maps timed in turns, so the ratio sees the same machine state.
void BM_MapGlobalNewVsMalloc(benchmark::State& state) {
  std::vector<uint64_t> keys = make_keys();
  double ours = 0, libc = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    insert_and_find<GlobalNewMap>(keys);
    auto t1 = std::chrono::steady_clock::now();
    insert_and_find<MallocMap>(keys);
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    libc += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = static_cast<double>(state.iterations() * kKeys);
  state.counters["global_new_ns_per_key"] = ours / n * 1e9;
  state.counters["malloc_ns_per_key"] = libc / n * 1e9;
  state.counters["global_new/malloc"] = ours / libc;
}
BENCHMARK(BM_MapGlobalNewVsMalloc)->Unit(benchmark::kMillisecond);

}  // namespace

#ifdef VANTREL_MAP_BENCH_HOOKS
// Keeps the hooks' global new in this program even if nothing else from the
// base library is referenced.
[[maybe_unused]] static const void* const kHooks = reinterpret_cast<const void*>(&gen_alloc_hook);
#endif
