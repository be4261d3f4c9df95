// Lookups in one .dnm of 1,000,000 link labels against the standard
// library's searches over the same keys in the same run: by address (random
// addresses and a sequential run of program counters) against upper_bound
// over a sorted vector of starts, and by use name and by link name against
// lower_bound over sorted string_views. The search by address reads the
// 8-byte starts and sizes the .dnm keeps beside "Labels / Adr" (built by the
// first lookup), not the 104-byte label records. The .dnm
// is built in memory with the library's table routines and its indexes
// sorted with the library's orders, as stgen writes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "symtab/dnm/st_dnm.h"

namespace {

constexpr int32_t kLabels = 1'000'000;
constexpr uint32_t kStride = 16;  // labels of 12 bytes every 16
constexpr uint32_t kSize = 12;
constexpr int32_t kQueries = 1 << 16;

struct Fixture {
  STDnm* dnm = nullptr;
  std::vector<uint32_t> starts;            // sorted label starts
  std::vector<std::string_view> useNames;  // sorted by bytes
  std::vector<std::string_view> linkNames;
  std::vector<uint32_t> randomAddresses;
  std::vector<std::string> randomUseNames;
  std::vector<std::string> randomLinkNames;

  // `shuffled`: the label records lie in an order unrelated to their
  // addresses; otherwise in address order.
  explicit Fixture(bool shuffled) {
    gadr_set_mode(GADR_MODE_32BIT);
    ST_InitDebugFlagNames();
    dnm = static_cast<STDnm*>(gen_alloc_hook(1, sizeof(STDnm)));
    dnm->allocated = 1;
    dnm->refCount = 1;
    dnm->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
    dnm->mapSize = ~0ull;
    dnm->version = 43;
    dnm->addressMode = GADR_MODE_32BIT;
    dnm->labelAddressCache = dnm->sectionAddressCache = -1;
    dnm->sectionNumberCache = dnm->sectionNumberCachePosition = -1;

    // Names: "Fn%07d" use names in mixed case, "fn_%07d" link names; the
    // label numbers are shuffled so record order is not address order.
    std::mt19937 rng(11);
    std::vector<int32_t> order(kLabels);
    for (int32_t i = 0; i < kLabels; ++i) order[i] = i;
    if (shuffled) std::shuffle(order.begin(), order.end(), rng);
    std::string strings(1, '\0');
    std::vector<ISS> use(kLabels), link(kLabels);
    for (int32_t i = 0; i < kLabels; ++i) {
      char buf[32];
      gen_snprintf(buf, sizeof buf, "%sn%07d", (i & 1) != 0 ? "F" : "f", i);
      use[i] = strings.size();
      strings.append(buf).push_back('\0');
      gen_snprintf(buf, sizeof buf, "fn_%07d", i);
      link[i] = strings.size();
      strings.append(buf).push_back('\0');
    }
    STDnm_TableResize(dnm, STDNM_STRINGS, static_cast<int32_t>(strings.size()));
    std::memcpy(dnm->strings, strings.data(), strings.size());

    STDnm_TableResize(dnm, STDNM_LABELS, kLabels);
    for (int32_t r = 0; r < kLabels; ++r) {
      const int32_t i = order[r];
      STLinkLabel& l = dnm->linkLabels[r];
      l.useName = use[i];
      l.mangleName = use[i];
      l.linkName = link[i];
      l.iDbg = l.iSym = l.iSourceFile = l.sectionNumber = -1;
      gadr_from_u32(&l.address, 0x10000 + static_cast<uint32_t>(i) * kStride);
      l.size = kSize;
      l.sc = ST_SC_TEXT;
      l.llc = 2;
      l.dnm = dnm;
    }
    sort(STDNM_LABELS_BY_ADR, STDnm_CompareLabelAdr);
    sort(STDNM_LABELS_BY_USE_NAME, STDnm_CompareLabelUseName);
    sort(STDNM_LABELS_BY_LINK_NAME, STDnm_CompareLabelLinkName);

    for (int32_t i = 0; i < kLabels; ++i) {
      starts.push_back(0x10000 + static_cast<uint32_t>(i) * kStride);
      useNames.emplace_back(dnm->strings + use[i]);
      linkNames.emplace_back(dnm->strings + link[i]);
    }
    std::sort(useNames.begin(), useNames.end());
    std::sort(linkNames.begin(), linkNames.end());
    std::uniform_int_distribution<int32_t> pick(0, kLabels - 1);
    for (int32_t q = 0; q < kQueries; ++q) {
      const int32_t i = pick(rng);
      randomAddresses.push_back(0x10000 + static_cast<uint32_t>(i) * kStride + rng() % kSize);
      randomUseNames.emplace_back(dnm->strings + use[i]);
      randomLinkNames.emplace_back(dnm->strings + link[i]);
    }
  }

  void sort(int32_t table, STCompareFn order) {
    STDnm_TableResize(dnm, table, kLabels);
    auto* index = static_cast<uint32_t*>(*STDnm_TableArrayPtr(dnm, table));
    for (int32_t i = 0; i < kLabels; ++i) index[i] = static_cast<uint32_t>(i);
    ST_Sort(dnm, index, kLabels, 4, order, nullptr);
  }
};

Fixture& fixture() {
  static Fixture f(true);
  return f;
}

Fixture& ordered_fixture() {
  static Fixture f(false);
  return f;
}

// The start of the label that holds the address, or 0.
inline uint32_t std_find(const std::vector<uint32_t>& starts, uint32_t a) {
  auto it = std::upper_bound(starts.begin(), starts.end(), a);
  if (it == starts.begin()) return 0;
  --it;
  return a - *it < kSize ? *it : 0;
}

void BM_LabelFromAdrRandom(benchmark::State& state) {
  Fixture& f = fixture();
  size_t q = 0;
  for (auto _ : state) {
    gadr a{f.randomAddresses[q++ & (kQueries - 1)], 0};
    benchmark::DoNotOptimize(STDnm_LinkLabelFromAdr(f.dnm, &a, 0));
  }
}
BENCHMARK(BM_LabelFromAdrRandom);

// The same with the label records stored in address order.
void BM_LabelFromAdrRandomOrderedRecords(benchmark::State& state) {
  Fixture& f = ordered_fixture();
  size_t q = 0;
  for (auto _ : state) {
    gadr a{f.randomAddresses[q++ & (kQueries - 1)], 0};
    benchmark::DoNotOptimize(STDnm_LinkLabelFromAdr(f.dnm, &a, 0));
  }
}
BENCHMARK(BM_LabelFromAdrRandomOrderedRecords);

void BM_UpperBoundRandom(benchmark::State& state) {
  Fixture& f = fixture();
  size_t q = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(std_find(f.starts, f.randomAddresses[q++ & (kQueries - 1)]));
}
BENCHMARK(BM_UpperBoundRandom);

// Consecutive program counters, 4 bytes apart, through the whole text.
void BM_LabelFromAdrSequential(benchmark::State& state) {
  Fixture& f = fixture();
  uint32_t pc = 0x10000;
  const uint32_t end = 0x10000 + kLabels * kStride;
  for (auto _ : state) {
    gadr a{pc, 0};
    benchmark::DoNotOptimize(STDnm_LinkLabelFromAdr(f.dnm, &a, 0));
    pc += 4;
    if (pc >= end) pc = 0x10000;
  }
}
BENCHMARK(BM_LabelFromAdrSequential);

void BM_UpperBoundSequential(benchmark::State& state) {
  Fixture& f = fixture();
  uint32_t pc = 0x10000;
  const uint32_t end = 0x10000 + kLabels * kStride;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std_find(f.starts, pc));
    pc += 4;
    if (pc >= end) pc = 0x10000;
  }
}
BENCHMARK(BM_UpperBoundSequential);

void BM_LabelFromUseName(benchmark::State& state) {
  Fixture& f = fixture();
  size_t q = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        STDnm_LinkLabelFromUseName(f.dnm, f.randomUseNames[q++ & (kQueries - 1)].c_str(), 0, 2));
}
BENCHMARK(BM_LabelFromUseName);

void BM_LowerBoundUseName(benchmark::State& state) {
  Fixture& f = fixture();
  size_t q = 0;
  for (auto _ : state) {
    std::string_view key = f.randomUseNames[q++ & (kQueries - 1)];
    benchmark::DoNotOptimize(std::lower_bound(f.useNames.begin(), f.useNames.end(), key));
  }
}
BENCHMARK(BM_LowerBoundUseName);

void BM_LabelFromLinkName(benchmark::State& state) {
  Fixture& f = fixture();
  size_t q = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        STDnm_LinkLabelFromLinkName(f.dnm, f.randomLinkNames[q++ & (kQueries - 1)].c_str()));
}
BENCHMARK(BM_LabelFromLinkName);

void BM_LowerBoundLinkName(benchmark::State& state) {
  Fixture& f = fixture();
  size_t q = 0;
  for (auto _ : state) {
    std::string_view key = f.randomLinkNames[q++ & (kQueries - 1)];
    benchmark::DoNotOptimize(std::lower_bound(f.linkNames.begin(), f.linkNames.end(), key));
  }
}
BENCHMARK(BM_LowerBoundLinkName);

}  // namespace
