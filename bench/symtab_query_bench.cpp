// Searches across the attached .dnm files of one symbol table: 1,000,000
// link labels over 4 .dnm files written by stgen into a temporary directory
// and attached behind the special .dnm. Each lookup by use name, link name
// and address runs beside the same per-file searches done with the standard
// library (lower_bound / upper_bound over one sorted vector per file, asked
// in the same file order until one answers); both times and their ratio are
// counters (target: the library within 2x). #define lookups across the
// files are counted per second (target: 10^6/s). A second fixture, one
// .dbg of 10^5 symbols loaded as a special module, times the by-name symbol
// search for a structure and the member lookup by type and member name
// (both walk the symbols in order, so their cost grows with the module).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "symtab/common/st_hash_define.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "util/process/ut_system.h"

namespace {

constexpr int32_t kFiles = 4;
constexpr int32_t kPerFile = 250'000;  // labels of one .dnm
constexpr uint32_t kStride = 16;       // labels of 12 bytes every 16
constexpr uint32_t kSize = 12;
constexpr uint32_t kBase = 0x10000;
constexpr int32_t kDefinesPerFile = 20'000;
constexpr int32_t kBuckets = 20011;  // a prime near the #define count of a file
constexpr int32_t kQueries = 1 << 16;
constexpr int32_t kBatch = 1024;  // lookups per timed batch

std::string text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* s = gen_asprintf(format, ap);
  va_end(ap);
  std::string out = s != nullptr ? s : "";
  gen_free_hook(s);
  return out;
}

// Label g (0..10^6) of file g / kPerFile: use name "Fn%07d" or "fn%07d",
// link name "fn_%07d", at kBase + g * kStride.
std::string use_name(int32_t g) { return text("%sn%07d", (g & 1) != 0 ? "F" : "f", g); }
std::string link_name(int32_t g) { return text("fn_%07d", g); }
std::string define_name(int32_t d) { return text("DEF_%07d", d); }
uint32_t address(int32_t g) { return kBase + static_cast<uint32_t>(g) * kStride; }

// The stgen description of file f: the header the readers require, the
// labels (stgen sorts their indexes), and the #defines with their buckets
// chained under the rotating hash.
std::string description(int32_t f) {
  std::string strings = "\"\"", labels, defines;
  int32_t next = 1;
  auto str = [&](const std::string& s) {
    strings += ",\"" + s + "\"";
    const int32_t at = next;
    next += static_cast<int32_t>(s.size()) + 1;
    return at;
  };
  for (int32_t i = 0; i < kPerFile; ++i) {
    const int32_t g = f * kPerFile + i;
    const int32_t use = str(use_name(g)), link = str(link_name(g));
    labels += text(
        "%s{\"useName\":%d,\"mangleName\":%d,\"linkName\":%d,\"iDbg\":-1,\"iSym\":-1,"
        "\"iSourceFile\":-1,\"sectionNumber\":-1,\"address\":\"0x%lx\",\"size\":%lu,"
        "\"sc\":%d,\"llc\":2,\"valueD\":0,\"flags\":0}",
        i == 0 ? "" : ",", use, use, link, address(g), kSize, static_cast<int32_t>(ST_SC_TEXT));
  }
  std::vector<int32_t> heads(kBuckets, -1);
  for (int32_t i = 0; i < kDefinesPerFile; ++i) {
    const std::string name = define_name(f * kDefinesPerFile + i);
    const int32_t bucket = ST_HashDefineBucket(name.c_str(), kBuckets, true);
    defines += text(
        "%s{\"name\":%d,\"value\":%d,\"iFile\":-1,\"iLine\":-1,\"iCol\":-1,\"chain\":%d,"
        "\"flags\":1}",
        i == 0 ? "" : ",", str(name), str(text("%d", i)), heads[bucket]);
    heads[bucket] = i;
  }
  std::string buckets;
  for (int32_t h : heads) buckets += (buckets.empty() ? "" : ",") + text("%d", h);
  const std::string magic = text("..bof.q%d..q%d.dnm..00000020..00000000", f, f);
  return text(
             "{\"compress\":0,\"sortIndexes\":1,\"header\":{\"version\":43,\"magic\":\"%s\","
             "\"origMagic\":\"%s\",\"updateMagic\":null,\"updateOrigMagic\":null,",
             magic.c_str(), magic.c_str()) +
         "\"addressMode\":2,\"endianFlag\":1,\"runTimeRelocationFlag\":0,\"programFlagA\":1,"
         "\"updateFlag\":0,\"selfUpdateFlag\":0,\"textAddressA\":\"0x1000\","
         "\"textAddressB\":\"0xffffffffffffffff\",\"reservedByte1\":0,"
         "\"objectModuleFormat\":1,\"objectModuleType\":2,\"reservedByte2\":0,"
         "\"storedOverlapFlag\":0,\"programFlagB\":0,\"programFlagC\":0,"
         "\"labelSectionNumberFlag\":1,\"bytesPerTextAddressUnit\":1,"
         "\"bytesPerDataAddressUnit\":1,\"reservedByte3\":0,\"reservedByte4\":0,"
         "\"crossReferenceFlag\":0,\"strictFlag\":0,\"cppAbiStyle\":1,\"cppMangleStyle\":2,"
         "\"reservedByte5\":0,\"executableTimeStamp\":1700000000,"
         "\"firstUpdateLinkedDloFile\":0,\"firstUpdateLinkedLinkLabel\":0,"
         "\"storedTextLabelCount\":0,\"encodingType\":0,\"headerFlags\":0,\"reservedByte6\":0,"
         "\"reservedByte7\":0,\"reservedWord3\":0,\"reservedWord4\":0},"
         "\"directory\":{" +
         text("\"%d\":[0,1,0]", static_cast<int32_t>(STDNM_HASH_DEFINE_HASHS)) +
         "},\"tables\":{\"0\":[" + strings + "]," +
         text("\"%d\":[", static_cast<int32_t>(STDNM_LABELS)) + labels + "]," +
         text("\"%d\":[", static_cast<int32_t>(STDNM_HASH_DEFINES)) + defines + "]," +
         text("\"%d\":[", static_cast<int32_t>(STDNM_HASH_DEFINE_HASHS)) + buckets + "]}}";
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

bool run_stgen(const std::string& json, const std::string& dnm) {
  const char* argv[] = {VANTREL_STGEN, "write", json.c_str(), dnm.c_str(), nullptr};
  UTCommand command(argv, -1);
  return command.run() && command.exitStatus() == 0;
}

struct Fixture {
  std::string dir;
  STSymbolTable* table = nullptr;
  std::string error;
  // Per file, in the order the table asks them: sorted keys.
  std::vector<std::string_view> useNames[kFiles], linkNames[kFiles];
  std::vector<uint32_t> starts[kFiles];
  std::vector<std::string> strings;  // the keys' storage
  std::vector<std::string> queryUse, queryLink, queryDefine;
  std::vector<uint32_t> queryAdr;

  Fixture() {
    gadr_set_mode(GADR_MODE_32BIT);
    ST_InitDebugFlagNames();
    char* made = gen_make_temp_dir(gen_get_temp_dir(nullptr), 0700);
    if (made == nullptr) {
      error = "no temporary directory";
      return;
    }
    dir = made;
    gen_free_hook(made);
    std::string paths[kFiles];
    for (int32_t f = 0; f < kFiles; ++f) {
      paths[f] = dir + text("/q%d.dnm", f);
      const std::string json = paths[f] + ".json";
      if (!write_file(json, description(f)) || !run_stgen(json, paths[f])) {
        error = "stgen did not write " + paths[f];
        return;
      }
      std::remove(json.c_str());
    }
    table = ST_Create(nullptr, 0, nullptr, paths[0].c_str());
    for (int32_t f = 1; table != nullptr && f < kFiles; ++f)
      if (ST_LoadDnmFile(table, nullptr, paths[f].c_str(), 0, 0) == nullptr) {
        error = "cannot attach " + paths[f];
        return;
      }
    if (table == nullptr || table->attachedCount != kFiles + 1) {
      error = "the symbol table did not take the files";
      return;
    }

    strings.reserve(2 * kFiles * kPerFile);
    for (int32_t f = 0; f < kFiles; ++f) {
      for (int32_t i = 0; i < kPerFile; ++i) {
        const int32_t g = f * kPerFile + i;
        strings.push_back(use_name(g));
        useNames[f].emplace_back(strings.back());
        strings.push_back(link_name(g));
        linkNames[f].emplace_back(strings.back());
        starts[f].push_back(address(g));
      }
      std::sort(useNames[f].begin(), useNames[f].end());
      std::sort(linkNames[f].begin(), linkNames[f].end());
    }
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> label(0, kFiles * kPerFile - 1);
    std::uniform_int_distribution<int32_t> define(0, kFiles * kDefinesPerFile - 1);
    for (int32_t q = 0; q < kQueries; ++q) {
      const int32_t g = label(rng);
      queryUse.push_back(use_name(g));
      queryLink.push_back(link_name(g));
      queryAdr.push_back(address(g) + static_cast<uint32_t>(rng() % kSize));
      queryDefine.push_back(define_name(define(rng)));
    }
  }
  ~Fixture() {
    if (table != nullptr) ST_Destroy(table);
    if (!dir.empty()) gen_remove_tree(dir.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The per-file searches with the standard library, file by file in the
// table's default order, until one file answers.
const std::string_view* std_find_name(const std::vector<std::string_view> (&files)[kFiles],
                                      std::string_view key) {
  for (const auto& keys : files) {
    auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it != keys.end() && *it == key) return &*it;
  }
  return nullptr;
}

const uint32_t* std_find_adr(const std::vector<uint32_t> (&files)[kFiles], uint32_t a) {
  for (const auto& starts : files) {
    auto it = std::upper_bound(starts.begin(), starts.end(), a);
    if (it == starts.begin()) continue;
    --it;
    if (a - *it < kSize) return &*it;
  }
  return nullptr;
}

// Times batches of the library's lookup and of the standard one over the
// same queries, alternately, and reports both per lookup and their ratio.
// Processor time (the process has one thread), so that other work on a
// loaded machine does not count against either side.
template <typename Lib, typename Std>
void compare(benchmark::State& state, Lib lib, Std std_lookup) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  double libNs = 0, stdNs = 0;
  int64_t lookups = 0, misses = 0;
  int32_t q = 0;
  for (auto _ : state) {
    const int32_t first = q;
    const std::clock_t t0 = std::clock();
    for (int32_t k = 0; k < kBatch; ++k)
      if (lib(f, (first + k) & (kQueries - 1)) == nullptr) ++misses;
    const std::clock_t t1 = std::clock();
    for (int32_t k = 0; k < kBatch; ++k)
      if (std_lookup(f, (first + k) & (kQueries - 1)) == nullptr) ++misses;
    const std::clock_t t2 = std::clock();
    libNs += static_cast<double>(t1 - t0) * 1e9 / CLOCKS_PER_SEC;
    stdNs += static_cast<double>(t2 - t1) * 1e9 / CLOCKS_PER_SEC;
    lookups += kBatch;
    q = (first + kBatch) & (kQueries - 1);
  }
  if (misses != 0) state.SkipWithError("a lookup missed a label every file set holds");
  state.counters["lib_ns"] = libNs / static_cast<double>(lookups);
  state.counters["std_ns"] = stdNs / static_cast<double>(lookups);
  state.counters["ratio"] = libNs / stdNs;
  state.SetItemsProcessed(2 * lookups);
}

void BM_UseName(benchmark::State& state) {
  compare(
      state,
      [](Fixture& f, int32_t q) -> const void* {
        return ST_LinkLabelFromUseName(f.table, nullptr, f.queryUse[q].c_str(), 2);
      },
      [](Fixture& f, int32_t q) -> const void* {
        return std_find_name(f.useNames, f.queryUse[q]);
      });
}
BENCHMARK(BM_UseName);

void BM_LinkName(benchmark::State& state) {
  compare(
      state,
      [](Fixture& f, int32_t q) -> const void* {
        return ST_LinkLabelFromLinkName(f.table, nullptr, f.queryLink[q].c_str());
      },
      [](Fixture& f, int32_t q) -> const void* {
        return std_find_name(f.linkNames, f.queryLink[q]);
      });
}
BENCHMARK(BM_LinkName);

void BM_Address(benchmark::State& state) {
  compare(
      state,
      [](Fixture& f, int32_t q) -> const void* {
        gadr a;
        gadr_from_u32(&a, f.queryAdr[q]);
        return ST_LinkLabelFromAdr(f.table, nullptr, &a, 1);
      },
      [](Fixture& f, int32_t q) -> const void* { return std_find_adr(f.starts, f.queryAdr[q]); });
}
BENCHMARK(BM_Address);

// #define lookups across the table: each .dnm's bucket chain, in the
// table's order, until one answers.
void BM_DefineFromName(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  int32_t q = 0, misses = 0;
  for (auto _ : state) {
    if (ST_HashDefineFromName(f.table, nullptr, f.queryDefine[q].c_str()).dnmDefine == nullptr)
      ++misses;
    q = (q + 1) & (kQueries - 1);
  }
  if (misses != 0) state.SkipWithError("a #define lookup missed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefineFromName);

// --- one large module: by-name search and member lookup ---

constexpr int32_t kStructs = 24'999;  // 4 symbols each, inside one file scope
constexpr int32_t kDbgSymbols = 2 + 4 * kStructs;

std::string struct_name(int32_t k) { return text("S%05d", k); }

// Struct k: its begin (size 8), members "a" and "b", its end.
std::string dbg_description() {
  std::string strings = "\"\"", syms;
  int32_t next = 1;
  auto str = [&](const std::string& x) {
    strings += ",\"" + x + "\"";
    const int32_t at = next;
    next += static_cast<int32_t>(x.size()) + 1;
    return at;
  };
  auto sym = [&](int32_t name, uint64_t value, int32_t iAux, int32_t sc, int32_t st, int32_t stm) {
    syms += text(
        "%s{\"useName\":%d,\"mangledName\":%d,\"linkName\":0,\"value\":\"0x%I64x\","
        "\"secondValue\":0,\"iAux\":%d,\"iAuxLifetime\":-1,\"sc\":%d,\"st\":%d,\"stm\":%d,"
        "\"parentClass\":0}",
        syms.empty() ? "" : ",", name, name, value, iAux, sc, st, stm);
  };
  const int32_t file = str("big.c"), a = str("a"), b = str("b");
  sym(file, 0, kDbgSymbols, 11, 11, 1);
  for (int32_t k = 0; k < kStructs; ++k) {
    const int32_t begin = 1 + 4 * k, name = str(struct_name(k));
    sym(name, 8, begin + 4, 11, 7, 5);
    sym(a, 0, 0, 11, 9, 0);
    sym(b, 32, 0, 11, 9, 0);
    sym(name, 0, begin, 11, 8, 5);
  }
  sym(file, 0, 0, 11, 8, 1);
  return "{\"compress\":0,\"header\":{\"magic\":\"..bof.big.o..big.c..00000010..00000000\","
         "\"version\":41,\"addressMode\":2,\"fIsDlOFile\":1,\"fHasAddresses\":1,"
         "\"fHasSourceInfo\":1,\"headerByte20\":0,\"producerType\":3,\"specialCh\":46,"
         "\"producerProperties\":32,\"language\":0,\"compilationHostType\":2,\"lcAbiStyle\":1,"
         "\"lcAbiVersion\":2,\"lcMangleStyle\":1,\"lcMangleVersion\":3,\"headerByte34\":0,"
         "\"fCodeCoverageAnalysis\":0,\"headerBits36\":0,\"headerByte37\":0,\"iSymGlobal\":-1,"
         "\"dnmStringBase\":0,\"numDnmStrings\":0},\"directory\":{},\"tables\":{\"0\":[" +
         strings + "],\"3\":[" + syms + "]}}";
}

struct DbgFixture {
  std::string dir;
  STSymbolTable* table = nullptr;
  STDbg* dbg = nullptr;
  std::string error;
  std::vector<std::string> queries;

  DbgFixture() {
    gadr_set_mode(GADR_MODE_32BIT);
    ST_InitDebugFlagNames();
    char* made = gen_make_temp_dir(gen_get_temp_dir(nullptr), 0700);
    if (made == nullptr) {
      error = "no temporary directory";
      return;
    }
    dir = made;
    gen_free_hook(made);
    const std::string path = dir + "/big.dbg", json = path + ".json";
    const char* argv[] = {VANTREL_STGEN, "write-dbg", json.c_str(), path.c_str(), nullptr};
    UTCommand command(argv, -1);
    if (!write_file(json, dbg_description()) || !command.run() || command.exitStatus() != 0) {
      error = "stgen did not write " + path;
      return;
    }
    table = ST_Create(nullptr, 0, nullptr, nullptr);
    dbg = table != nullptr ? ST_LoadSpecialDloFile(table, 1, path.c_str(), 1) : nullptr;
    if (dbg == nullptr || dbg->symCount != kDbgSymbols) {
      error = "the module did not load";
      return;
    }
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> pick(0, kStructs - 1);
    for (int32_t q = 0; q < kQueries; ++q) queries.push_back(struct_name(pick(rng)));
  }
  ~DbgFixture() {
    if (table != nullptr) ST_Destroy(table);
    if (!dir.empty()) gen_remove_tree(dir.c_str());
  }
};

DbgFixture& dbg_fixture() {
  static DbgFixture f;
  return f;
}

// The demux core's structure-size question: the first Block-Begin of the
// name found by the by-name search.
void BM_DbgStructSizeByName(benchmark::State& state) {
  DbgFixture& f = dbg_fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  int32_t q = 0, misses = 0;
  for (auto _ : state) {
    STSymSearch search;
    ST_StartSymSearchFromDbg(&search, f.dbg);
    STSym* sym;
    while ((sym = ST_NextSymFromName(&search, f.queries[q].c_str())) != nullptr && sym->st != 7) {
    }
    if (sym == nullptr || sym->value != 8) ++misses;
    q = (q + 1) & (kQueries - 1);
  }
  if (misses != 0) state.SkipWithError("a structure was not found");
  state.counters["symbols"] = kDbgSymbols;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DbgStructSizeByName);

// The demux core's member question: member "b" of a named structure.
void BM_DbgMemberByTypeAndName(benchmark::State& state) {
  DbgFixture& f = dbg_fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  int32_t q = 0, misses = 0;
  for (auto _ : state) {
    STSym* member = STDbg_MemberSymFromTypeNameAndMemberName(f.dbg, f.queries[q].c_str(), "b");
    if (member == nullptr || member->value != 32) ++misses;
    q = (q + 1) & (kQueries - 1);
  }
  if (misses != 0) state.SkipWithError("a member was not found");
  state.counters["symbols"] = kDbgSymbols;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DbgMemberByTypeAndName);

}  // namespace
