// The hash table against std::unordered_map: inserting and finding string
// keys.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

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

}  // namespace
