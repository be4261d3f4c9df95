// The line of every address of real procedures agrees with addr2line: the
// line tables of gcc -g objects (tools/gen_line_oracle.py, committed in
// tests/symtab/data/line_oracle.txt) become .dbg line stabs, one per row,
// and every address of every procedure is asked.
//
// No address differs: gcc starts every procedure with a row at its begin
// address, and where several rows share an address both addr2line and the
// line-stab walk answer the last of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "symtab/dbg/st_names.h"
#include "symtab/oracle_rows.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/type_module.h"

namespace {

struct Proc {
  std::string object, name;
  uint64_t begin = 0, size = 0;
  std::vector<std::pair<int32_t, uint32_t>> stabs;  // line, offset
  struct Span {
    uint64_t from, to;
    int32_t line;
  };
  std::vector<Span> spans;
};

uint64_t hex(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 16); }

std::vector<Proc> read_oracle() {
  std::vector<Proc> procs;
  std::map<std::string, size_t> at;
  uint64_t next = 0x10000;
  for (const auto& f : sttest::oracle_rows("line_oracle.txt")) {
    if (f.size() < 4) continue;
    const std::string key = f[1] + "/" + f[2];
    if (f[0] == "proc") {
      Proc p;
      p.object = f[1];
      p.name = f[2];
      p.size = hex(f[3]);
      p.begin = next;
      next += (p.size + 0xFF) & ~uint64_t{0xFF};
      at[key] = procs.size();
      procs.push_back(p);
      continue;
    }
    auto it = at.find(key);
    if (it == at.end()) continue;
    Proc& p = procs[it->second];
    if (f[0] == "stab")
      p.stabs.push_back({std::atoi(f[3].c_str()), static_cast<uint32_t>(hex(f[4]))});
    else if (f[0] == "span" && f.size() >= 6)
      p.spans.push_back({hex(f[3]), hex(f[4]), std::atoi(f[5].c_str())});
  }
  return procs;
}

TEST(LineOracle, EveryAddressHasAddr2linesLine) {
  const std::vector<Proc> procs = read_oracle();
  ASSERT_GE(procs.size(), 10u);

  // One module: per procedure a begin and an end symbol and its rows.
  sttest::TypeModule m(ST_LC_C);
  sttest::DbgDescription& d = m.d;
  const int32_t n = static_cast<int32_t>(procs.size());
  d.file({.base = "lines.c", .rel = "lines.c", .iProc = 0, .iProcMax = n, .language = ST_LC_C});
  int32_t stab = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Proc& p = procs[static_cast<size_t>(i)];
    const int32_t begin = 2 * i;
    d.sym({.use = p.name, .value = p.begin, .iAux = m.isym(begin + 2), .sc = 1, .st = 6, .stm = 3});
    d.sym({.value = p.begin + p.size, .iAux = begin, .sc = 1, .st = 8, .stm = 3});
    int32_t low = INT32_MAX, high = 0;
    for (const auto& [line, offset] : p.stabs) {
      d.line_stab(line, offset, 1, -1, 0);
      low = std::min(low, line);
      high = std::max(high, line);
    }
    const int32_t count = static_cast<int32_t>(p.stabs.size());
    d.proc({.use = p.name,
            .begin = p.begin,
            .end = p.begin + p.size,
            .iSym = begin,
            .iSymMax = begin + 2,
            .iLineStab = stab,
            .iLineStabMax = stab + count,
            .iLine = low,
            .iLineFirstLbrac = low,
            .iLineMax = high + 1});
    stab += count;
  }
  testsupport::TempDir dir;
  const std::string path = dir.file("lines.dbg");
  ASSERT_TRUE(m.write(path));
  STDbg* dbg = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
  ASSERT_NE(dbg, nullptr);
  ASSERT_EQ(dbg->procCount, n);

  int32_t asked = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Proc& p = procs[static_cast<size_t>(i)];
    STProc* proc = &dbg->procs[i];
    uint64_t covered = 0;
    for (const Proc::Span& s : p.spans) {
      EXPECT_EQ(s.from, covered) << p.object << " " << p.name;
      covered = s.to;
      for (uint64_t off = s.from; off < s.to; ++off) {
        const gadr a = sttest::adr(p.begin + off);
        int64_t delta = -1, length = -1;
        EXPECT_EQ(ST_ILineFromProcAndAdr(&delta, &length, proc, &a, 0, 0, 0, 0), s.line)
            << p.object << " " << p.name << "+0x" << std::hex << off;
        // The answer's code runs on from the address, inside the procedure.
        EXPECT_GE(delta, 0);
        EXPECT_GT(length, 0);
        EXPECT_LE(off + static_cast<uint64_t>(length), p.size);
        // The first piece of a line never changes which line it is.
        EXPECT_EQ(ST_ILineFromProcAndAdr(nullptr, nullptr, proc, &a, 0, 0, 0, 1), s.line);
        ++asked;
      }
    }
    EXPECT_EQ(covered, p.size) << p.object << " " << p.name;
  }
  EXPECT_GT(asked, 500);
  STDbg_Free(dbg);
}

}  // namespace
