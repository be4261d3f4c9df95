// Utility containers against their standard counterparts, and JSON
// throughput on a 10 MB document.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/json/json.h"
#include "util/containers/ut_splay.h"
#include "util/containers/ut_string.h"

namespace {

// The generator is seeded with the same constant on each call, so two benchmarks asking for the
// same n and order get identical keys and their times can be compared. Sequential keys are 0 to
// n-1 in ascending order.
std::vector<uint64_t> keys(int64_t n, bool sequential) {
  std::vector<uint64_t> k(static_cast<size_t>(n));
  std::mt19937_64 rng(42);
  for (int64_t i = 0; i < n; ++i)
    k[static_cast<size_t>(i)] = sequential ? static_cast<uint64_t>(i) : rng();
  return k;
}

template <bool Sequential>
void BM_SplayMapInsertFind(benchmark::State& state) {
  auto k = keys(state.range(0), Sequential);
  for (auto _ : state) {
    // The map lives inside the timed loop, so each pass starts empty and its teardown is timed
    // along with the inserts and finds.
    SplayMap<uint64_t, uint64_t> m;
    for (uint64_t x : k) m.insertUnique({x, x});
    uint64_t sum = 0;
    // The result of find is dereferenced unchecked, which holds only because the loop above
    // inserted each of these keys. Summing the values gives the lookups a result that must be
    // kept.
    for (uint64_t x : k) sum += m.find(x)->entry.value;
    benchmark::DoNotOptimize(sum);
  }
  // Each key counts twice, once inserted and once found: Arg(1000) gives 2000 items per iteration.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

template <bool Sequential>
void BM_StdMapInsertFind(benchmark::State& state) {
  auto k = keys(state.range(0), Sequential);
  for (auto _ : state) {
    std::map<uint64_t, uint64_t> m;
    for (uint64_t x : k) m.emplace(x, x);
    uint64_t sum = 0;
    for (uint64_t x : k) sum += m.find(x)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

BENCHMARK(BM_SplayMapInsertFind<false>)->Name("SplayMap/random")->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMapInsertFind<false>)->Name("std::map/random")->Arg(1000)->Arg(100000);
BENCHMARK(BM_SplayMapInsertFind<true>)->Name("SplayMap/sequential")->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMapInsertFind<true>)->Name("std::map/sequential")->Arg(1000)->Arg(100000);

void BM_UTStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    UTString s;
    // The string starts empty on each pass, so the cost of growing it is part of the time.
    // Arg(1000) appends 8000 bytes.
    for (int64_t i = 0; i < state.range(0); ++i) s.append("abcdefgh", 8);
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 8);
}

void BM_StdStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < state.range(0); ++i) s.append("abcdefgh", 8);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 8);
}

void BM_UTStringCopy(benchmark::State& state) {
  UTString src(std::string(static_cast<size_t>(state.range(0)), 'x').c_str());
  for (auto _ : state) {
    // The source is built once before the loop, leaving only the copy's construction, c_str call
    // and destruction to be timed.
    UTString copy(src);
    benchmark::DoNotOptimize(copy.c_str());
  }
}

void BM_StdStringCopy(benchmark::State& state) {
  std::string src(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::string copy(src);
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_UTStringAppend)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdStringAppend)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UTStringCopy)->Arg(16)->Arg(4096);
BENCHMARK(BM_StdStringCopy)->Arg(16)->Arg(4096);

// About 10 MB: an array of records shaped like the transcript's entries.
std::string ten_mb_document() {
  UTStringBuffer b;
  b.appendText("[");
  std::mt19937_64 rng(9);
  // The length is tested before a record is added, so the text ends past 10 MiB by less than one
  // record plus the closing bracket.
  for (int i = 0; b.length() < 10 * 1024 * 1024; ++i) {
    if (i > 0) b.appendText(",");
    // The shift clears the top bit, which keeps the address within the range of a signed 64-bit
    // integer.
    std::string rec = "{\"address\":" + std::to_string(rng() >> 1) +
                      ",\"size\":" + std::to_string(rng() % 4096) + ",\"name\":\"task_" +
                      std::to_string(i) + "\\n\",\"flags\":[true,false,null],\"id\":-" +
                      std::to_string(i) + "}";
    b.appendText(rec.c_str());
  }
  b.appendText("]");
  return b.text();
}

void BM_JsonParse10MB(benchmark::State& state) {
  std::string doc = ten_mb_document();
  for (auto _ : state) {
    UTString err;
    JsonValue* v = json_parse_text(doc.c_str(), &err);
    benchmark::DoNotOptimize(v);
    // Freeing the tree inside the loop keeps memory from piling up across iterations, and its cost
    // counts towards the parse time.
    json_free(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void BM_JsonWrite10MB(benchmark::State& state) {
  std::string doc = ten_mb_document();
  UTString err;
  // Parsed once outside the loop: all passes write the same tree, which must stay alive until the
  // loop ends.
  JsonValue* v = json_parse_text(doc.c_str(), &err);
  int64_t bytes = 0;
  for (auto _ : state) {
    UTStringBuffer b;
    json_write(&b, v);
    bytes = b.length();
    benchmark::DoNotOptimize(b.text());
  }
  // The rate is based on the length of the written text, taken from the last pass, not on the
  // length of the source document.
  state.SetBytesProcessed(state.iterations() * bytes);
  json_free(v);
}

BENCHMARK(BM_JsonParse10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite10MB)->Unit(benchmark::kMillisecond);

}  // namespace
