// The hash table against std::unordered_map: inserting and finding string
// keys, and finding the key types the program looks up on its paths:
// integers held in the key pointer, target addresses (pointers to gadr
// values, as the timing adjustment keys its tables by function address) and
// object pointers. Each find benchmark times both tables in turns and
// reports the ratio. Target: finds within 1.5x of std::unordered_map for
// integers, addresses and pointers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/tables/gadr.h"
#include "base/tables/ht.h"

namespace {

std::vector<std::string> MakeKeys(int64_t n) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) keys.push_back("task/function_" + std::to_string(i * 7919));
  return keys;
}

HT_PT NewTable() {
  return HT_New(0, HT_StringHash, HT_StringCompare, nullptr, nullptr, nullptr, nullptr);
}

void BM_HtInsert(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys(state.range(0));
  for (auto _ : state) {
    HT_PT t = NewTable();
    for (const std::string& k : keys)
      HT_InsertItem(t, const_cast<char*>(k.c_str()), const_cast<char*>(k.c_str()));
    benchmark::DoNotOptimize(t);
    HT_Delete(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys(state.range(0));
  for (auto _ : state) {
    std::unordered_map<std::string, const char*> m;
    for (const std::string& k : keys) m.emplace(k, k.c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HtFind(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys(state.range(0));
  HT_PT t = NewTable();
  for (const std::string& k : keys)
    HT_InsertItem(t, const_cast<char*>(k.c_str()), const_cast<char*>(k.c_str()));
  for (auto _ : state) {
    for (const std::string& k : keys) {
      void* o = nullptr;
      benchmark::DoNotOptimize(HT_FindItem(t, k.c_str(), nullptr, &o));
      benchmark::DoNotOptimize(o);
    }
  }
  HT_Delete(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapFind(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys(state.range(0));
  std::unordered_map<std::string, const char*> m;
  for (const std::string& k : keys) m.emplace(k, k.c_str());
  for (auto _ : state) {
    for (const std::string& k : keys) {
      auto it = m.find(k);
      benchmark::DoNotOptimize(it);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_HtInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HtFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapFind)->Arg(1000)->Arg(100000);

// --- the program's own key types ---

// Integers stored in the key pointer itself.
uint64_t IntegerHash(const void* key) { return reinterpret_cast<uintptr_t>(key); }
int IntegerCompare(const void* a, const void* b) { return a != b; }

// Target addresses: the key points to a gadr, read as its 64-bit value.
uint64_t AddressValue(const void* key) {
  const gadr* a = static_cast<const gadr*>(key);
  return uint64_t{a->high} << 32 | a->low;
}
uint64_t AddressHash(const void* key) { return AddressValue(key); }
int AddressCompare(const void* a, const void* b) { return AddressValue(a) != AddressValue(b); }

// Object pointers, compared by identity.
uint64_t PointerHash(const void* key) { return reinterpret_cast<uintptr_t>(key); }
int PointerCompare(const void* a, const void* b) { return a != b; }

using Clock = std::chrono::steady_clock;

// Looks up every key in both tables, in turns, and reports the time per
// find of each and their ratio. `ht_key(i)` is the key handed to the hash
// table, `std_key(i)` the one handed to the standard map.
template <typename StdKey, typename HtKeyFn, typename StdKeyFn>
void CompareFinds(benchmark::State& state, HashFunc_PT hash, CompareFunc_PT compare, size_t n,
                  HtKeyFn ht_key, StdKeyFn std_key) {
  HT_PT t = HT_New(0, hash, compare, nullptr, nullptr, nullptr, nullptr);
  std::unordered_map<StdKey, void*> m;
  // Each table filled on its own, so neither one's nodes are spread out by
  // the other's.
  for (size_t i = 0; i < n; ++i) HT_InsertItem(t, ht_key(i), reinterpret_cast<void*>(i + 1));
  for (size_t i = 0; i < n; ++i) m.emplace(std_key(i), reinterpret_cast<void*>(i + 1));
  // Lookups in a shuffled order, as the callers' keys arrive.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(161));
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (size_t i : order) {
      void* o = nullptr;
      HT_FindItem(t, ht_key(i), nullptr, &o);
      benchmark::DoNotOptimize(o);
    }
    Clock::time_point t1 = Clock::now();
    for (size_t i : order) {
      auto it = m.find(std_key(i));
      benchmark::DoNotOptimize(it->second);
    }
    Clock::time_point t2 = Clock::now();
    ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  HT_Delete(t);
  double finds = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ht_ns"] = ours / finds;
  state.counters["unordered_map_ns"] = theirs / finds;
  state.counters["ht/unordered_map"] = ours / theirs;
}

std::vector<uint64_t> RandomValues(size_t n) {
  std::vector<uint64_t> v(n);
  std::mt19937_64 rng(25);
  for (uint64_t& x : v) x = rng() | 1;  // never 0: a null key is still a key, but keep it plain
  return v;
}

void BM_FindIntegers(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint64_t> v = RandomValues(n);
  CompareFinds<uint64_t>(
      state, IntegerHash, IntegerCompare, n,
      [&](size_t i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v[i])); },
      [&](size_t i) { return v[i]; });
}

// Function addresses: 16-byte aligned, spread over a text section.
void BM_FindAddresses(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<gadr> a(n);
  std::mt19937_64 rng(7);
  uint64_t at = 0x400000;
  for (size_t i = 0; i < n; ++i) {
    at += 16 * (1 + rng() % 64);
    gadr_from_u64(&a[i], at);
  }
  CompareFinds<uint64_t>(
      state, AddressHash, AddressCompare, n, [&](size_t i) { return static_cast<void*>(&a[i]); },
      [&](size_t i) { return gadr_to_u64(&a[i]); });
}

// Heap objects, each its own allocation.
void BM_FindPointers(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::unique_ptr<uint64_t[]>> objects(n);
  for (auto& o : objects) o.reset(new uint64_t[4]);
  CompareFinds<const void*>(
      state, PointerHash, PointerCompare, n,
      [&](size_t i) { return static_cast<void*>(objects[i].get()); },
      [&](size_t i) { return static_cast<const void*>(objects[i].get()); });
}

BENCHMARK(BM_FindIntegers)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FindAddresses)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FindPointers)->Arg(1000)->Arg(100000);

}  // namespace
