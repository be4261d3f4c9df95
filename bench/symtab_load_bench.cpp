// Reading a large .dbg with load configuration 0 from the page cache: file
// bytes per second. The file (over 50 MB: millions of symbols, procedures
// and line stabs with their aux entries and strings) is written once with
// the library's writer into the temporary directory and read whole once
// before timing, so the reads come from the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/memory/indgen.h"
#include "symtab/dbg/st_dbg.h"

namespace {

// The procedure loop gives each procedure equal runs of symbols and lines by integer division, so
// kSyms and kLines should stay multiples of kProcs: here 8 symbols and 10 lines each. With a
// remainder, the last entries would belong to no procedure.
constexpr int32_t kSyms = 2'400'000;
constexpr int32_t kProcs = 300'000;
constexpr int32_t kLines = 3'000'000;
constexpr int32_t kAuxs = 4'000'000;
constexpr int32_t kStrings = 6'000'000;

void table(STDbg* d, int32_t t, int32_t n) {
  STDbg_TableDouble(d, t, n);
  *STDbg_TableCountSlot(d, t) = n;
}

// Fills the tables in memory from a generator with a fixed seed, so each run writes the same
// contents. The caller frees the result with STDbg_Free.
STDbg* build() {
  STDbg* d = static_cast<STDbg*>(gen_alloc_hook(1, sizeof(STDbg)));
  d->allocated = true;
  d->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  d->mapSize = ~0ull;
  d->version = 41;
  d->magic = nullptr;
  d->addressMode = 2;
  d->fHasAddresses = 1;
  d->fHasSourceInfo = 1;
  d->language = 1;
  d->iSymGlobal = -1;
  d->frameForm = 1;
  d->directory[STDBG_FRAMES].attr1 = 1;
  std::mt19937 rng(7);

  table(d, STDBG_STRINGS, kStrings);
  // Every twelfth byte ends a string, which leaves runs of 11 letters.
  for (int32_t i = 0; i < kStrings; ++i)
    d->strings[i] = (i % 12 == 11) ? '\0' : static_cast<char>('a' + rng() % 26);
  // With 6,000,000 bytes the loop already ends on a NUL (5,999,999 % 12 is 11). This store keeps
  // the last string terminated for a kStrings that is not a multiple of 12.
  d->strings[kStrings - 1] = '\0';
  // Any offset in the table will do as a name: one inside a run gives its tail, and one on a NUL
  // gives an empty name.
  auto name = [&]() { return static_cast<ISS>(rng() % kStrings); };

  // One entry is enough, as each procedure below has iFile 0.
  table(d, STDBG_FILES, 1);
  d->files[0] = {1, 2, 3, 0, kProcs, 1, 0, {}, -1, 100000, 0, -1, 0, nullptr};

  table(d, STDBG_SYMS, kSyms);
  for (int32_t i = 0; i < kSyms; ++i) {
    STSym& s = d->syms[i];
    s.useName = name();
    s.mangledName = name();
    s.linkName = i % 4 == 0 ? name() : 0;
    s.value = rng() & 0x7FFFFFFF;
    s.iAux = static_cast<int32_t>(rng() % kAuxs);
    s.iAuxLifetime = -1;
    s.sc = 4;
    s.st = 4;
    s.iSym = i;
  }
  table(d, STDBG_SYM_COPY_FORWARD, kSyms);
  for (int32_t i = 0; i < kSyms; ++i) d->symCopyForwards[i] = -1;

  table(d, STDBG_AUX_TYPES, kAuxs);
  table(d, STDBG_AUXS, kAuxs);
  for (int32_t i = 0; i < kAuxs; ++i) {
    d->auxTypes[i] = i % 3 == 0 ? ST_AUX_TYPE_INFO : ST_AUX_RANGE;
    d->auxs[i] = static_cast<uint32_t>(rng());
  }

  table(d, STDBG_PROCS, kProcs);
  const int32_t syms_per = kSyms / kProcs, lines_per = kLines / kProcs;
  // Procedures lie 64 bytes apart from 0x10000, and each Max index equals the next procedure's
  // first. Procedure 2 begins at 0x10080, with symbols from 16 up to 24 and lines from 20 up to
  // 30.
  for (int32_t i = 0; i < kProcs; ++i) {
    STProc& p = d->procs[i];
    p.useName = name();
    p.mangledName = name();
    p.begin = {static_cast<uint32_t>(0x10000 + 64 * i), 0};
    p.end = {static_cast<uint32_t>(0x10000 + 64 * i + 60), 0};
    p.preData = 4;
    p.iSym = i * syms_per;
    p.iSymMax = (i + 1) * syms_per;
    p.iLineStab = i * lines_per;
    p.iLineStabFirstByILine = i * lines_per;
    p.iLineStabMax = (i + 1) * lines_per;
    p.iLine = 1;
    p.iLineFirstLbrac = 1;
    p.iLineMax = 30;
    p.iFile = 0;
    p.iFrameInfo = -1;
  }

  table(d, STDBG_LINES, kLines);
  // dadr starts again at 0 for each procedure and stays below its 60-byte span, while iLine cycles
  // through 1 to 30. Entry 25, in procedure 2, gets iLine 26 and dadr 20.
  for (int32_t i = 0; i < kLines; ++i) {
    STLineStab& ls = d->lineStabs[i];
    ls.iLine = 1 + i % 30;
    ls.dadr = static_cast<uint32_t>(4 * (i % lines_per));
    ls.nextByILine = i + 1 < kLines ? 1 : 0;
    ls.stepBack = -1;
    ls.flags = 0x2 | (1u << 5);
  }
  return d;
}

// The static path makes later calls in the process reuse the file. A failed write leaves it empty,
// so the next call tries again.
const std::string& dbg_path() {
  static std::string path;
  if (!path.empty()) return path;
  const char* tmp = std::getenv("TMPDIR");
  path = std::string(tmp != nullptr ? tmp : "/tmp") + "/vantrel_symtab_load_bench.dbg";
  ST_InitDebugFlagNames();
  STDbg* d = build();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || STDbg_Write(d, f, path.c_str()) != 0) path = "";
  if (f != nullptr) std::fclose(f);
  STDbg_Free(d);
  return path;
}

// Returns the count of bytes read, or -1 when the file cannot be opened.
int64_t file_size(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  // Reading it whole puts it in the page cache.
  static char buf[1 << 16];
  int64_t n = 0;
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) n += static_cast<int64_t>(got);
  std::fclose(f);
  return n;
}

void BM_DbgReadConfiguration0(benchmark::State& state) {
  const std::string& path = dbg_path();
  const int64_t size = path.empty() ? -1 : file_size(path);
  // A failed write or open arrives here as -1, so this one test covers it too.
  if (size < 50'000'000) {
    state.SkipWithError("the generated .dbg is missing or smaller than 50 MB");
    return;
  }
  for (auto _ : state) {
    STDbg* d = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    // Comparing the counts keeps a partial load from being reported as a fast one.
    if (d == nullptr || d->symCount != kSyms || d->lineStabCount != kLines) {
      state.SkipWithError("the generated .dbg was not read whole");
      STDbg_DetachFrom(d);
      return;
    }
    // Detaching happens inside the timed loop, so its cost is part of the reported rate.
    STDbg_DetachFrom(d);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_DbgReadConfiguration0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
