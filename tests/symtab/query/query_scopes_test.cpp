// Scope queries on a module written by stgen: nested code blocks with
// addresses inside procedures of C++, C and Ada files, searches by name
// walking outward, procedure scans, and damaged block linkage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/symsearch_support.h"
#include "symtab/symtab_support.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

using V = std::vector<int32_t>;

// The module's symbols by index.
enum : int32_t {
  kFile,
  kF,         // void f(int a), C++, 0x1000..0x1040
  kA,         //   Param a
  kXOuter,    //   Local x, address 0x1010
  kB1,        //   block 0x1010..0x1030
  kXInner,    //     Local x, address 0x1010
  kL1,        //     Label L1 at 0x1018
  kB2,        //     block 0x1018..0x1020
  kY,         //       Local y
  kB2End,     //
  kB1End,     //
  kB3,        //   block 0x1030..0x1040, closes the procedure
  kZ,         //     Local z
  kB3End,     //
  kFEnd,      //
  kM,         // C++ method m(this), 0x1040..0x1050
  kThis,      //   Param this
  kMEnd,      //
  kG,         // C function g(this), 0x1050..0x1060
  kGThis,     //   Param this
  kGEnd,      //
  kP,         // Ada procedure p, 0x1060..0x1070
  kPArg,      //   Param n
  kPDisplay,  //   Uplevel-Display
  kPEnd,      //
  kS,         // struct S
  kU,         //   union U
  kUm,        //     Member um
  kUEnd,      //
  kSm,        //   Member sm
  kSEnd,      //
  kTop,       // a file-level typedef
  kFileEnd,
  kCount
};

struct Options {
  uint32_t flagWord = 0;
};

sttest::DbgDescription describe(const Options& o) {
  sttest::ModuleBuilder m(ST_LC_CPP, o.flagWord);
  m.open("m.cpp", ST_ST_FILE_BEGIN, ST_STM_FILE);
  auto proc = [&m](const char* name, uint64_t address) {
    return m.open(name, ST_ST_PROC_BEGIN, ST_STM_PROCEDURE, address, ST_SC_TEXT);
  };
  auto close_proc = [&m](uint64_t end) {
    const int32_t e = m.close();
    const int32_t b = m.at(e).iAux;
    m.at(e).value = end;
    m.at(b).iAux = m.aux(ST_AUX_ISYM, static_cast<uint32_t>(e + 1));
  };
  auto block = [&m](uint64_t address) {
    return m.open("", ST_ST_BLOCK_BEGIN, ST_STM_SCOPE, address, ST_SC_TEXT);
  };
  auto close_block = [&m](uint64_t end) { m.at(m.close()).value = end; };
  auto sym = [&m](const char* name, int32_t st, uint64_t value = 0, int32_t sc = ST_SC_LOCAL) {
    return m.sym({.use = name, .value = value, .sc = sc, .st = st});
  };

  proc("f", 0x1000);
  sym("a", ST_ST_PARAM);
  sym("x", ST_ST_LOCAL, 0x1010);
  block(0x1010);
  sym("x", ST_ST_LOCAL, 0x1010);
  sym("L1", ST_ST_LABEL, 0x1018, ST_SC_TEXT);
  block(0x1018);
  sym("y", ST_ST_LOCAL);
  close_block(0x1020);
  close_block(0x1030);
  block(0x1030);
  sym("z", ST_ST_LOCAL);
  close_block(0x1040);
  close_proc(0x1040);
  proc("m", 0x1040);
  sym("this", ST_ST_PARAM);
  close_proc(0x1050);
  proc("g", 0x1050);
  sym("this", ST_ST_PARAM);
  close_proc(0x1060);
  proc("p", 0x1060);
  sym("n", ST_ST_PARAM);
  sym("display", ST_ST_UPLEVEL_DISPLAY);
  close_proc(0x1070);
  m.open("S", ST_ST_BLOCK_BEGIN, ST_STM_STRUCT, 8);
  m.open("U", ST_ST_BLOCK_BEGIN, ST_STM_UNION, 4);
  m.sym({.use = "um", .sc = ST_SC_INFO, .st = ST_ST_MEMBER});
  m.close();
  m.sym({.use = "sm", .sc = ST_SC_INFO, .st = ST_ST_MEMBER});
  m.close();
  m.sym({.use = "Top", .sc = ST_SC_INFO, .st = ST_ST_TYPEDEF});
  m.close();

  sttest::DbgDescription d = m.description();
  d.file({.base = "g.c", .rel = "g.c", .language = ST_LC_C});
  d.file({.base = "p.adb", .rel = "p.adb", .language = ST_LC_ADA});
  d.proc({.use = "f", .begin = 0x1000, .end = 0x1040, .iSym = kF, .iSymMax = kFEnd + 1});
  d.proc({.use = "m", .begin = 0x1040, .end = 0x1050, .iSym = kM, .iSymMax = kMEnd + 1});
  d.proc(
      {.use = "g", .begin = 0x1050, .end = 0x1060, .iSym = kG, .iSymMax = kGEnd + 1, .iFile = 1});
  d.proc(
      {.use = "p", .begin = 0x1060, .end = 0x1070, .iSym = kP, .iSymMax = kPEnd + 1, .iFile = 2});
  return d;
}

class Scopes : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;

  void load(const Options& o = Options()) {
    const std::string path = dir_.file("m.dbg");
    ASSERT_TRUE(describe(o).write(path));
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    ASSERT_EQ(dbg_->symCount, kCount);
  }
  void TearDown() override {
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }
  STSym* sym(int32_t i) { return &dbg_->syms[i]; }
  STProc* proc(int32_t i) { return &dbg_->procs[i]; }
  int32_t index(const STSym* s) const {
    return s == nullptr ? -1 : static_cast<int32_t>(s - dbg_->syms);
  }
  static gadr adr(uint64_t v) {
    gadr a;
    gadr_from_u64(&a, v);
    return a;
  }
  int32_t innermost(uint64_t address) {
    const gadr a = adr(address);
    return index(ST_SymFromMostEnclosing(proc(0), &a, nullptr));
  }
  V search_from(uint64_t address, const char* name) {
    STScopeSearch s;
    const gadr a = adr(address);
    EXPECT_EQ(ST_StartScopeSearchFromProcAndAdr(&s, nullptr, proc(0), &a), 0);
    V out;
    for (STSym* r; (r = ST_NextScopeSymFromName(&s, name)) != nullptr;) out.push_back(index(r));
    EXPECT_EQ(ST_NextScopeSymFromName(&s, name), nullptr);
    return out;
  }
  V scan(int32_t iProc, int32_t nested, int32_t params, int32_t labels) {
    STProcScan s;
    EXPECT_EQ(ST_StartProcScan(&s, proc(iProc), nested, params, labels), 0);
    V out;
    for (STSym* r; (r = ST_NextProcScanSym(&s)) != nullptr;) out.push_back(index(r));
    return out;
  }
};

TEST_F(Scopes, InnermostBlockAtAddress) {
  load();
  const struct {
    uint64_t address;
    int32_t want;
  } cases[] = {
      {0x1000, kF},  // before the first block: the procedure itself
      {0x100f, kF},  {0x1010, kB1}, {0x1017, kB1}, {0x1018, kB2},
      {0x101f, kB2}, {0x1020, kB2},  // the end of a block is still taken when nothing follows it
      {0x1028, kB1}, {0x1030, kB3},  // a sibling starting at the end address wins
      {0x1040, kB3},                 // the end of the block that closes the procedure
      {0x1050, kF},                  // past every block
  };
  for (const auto& c : cases) EXPECT_EQ(innermost(c.address), c.want) << std::hex << c.address;
  const gadr a = adr(0x1010);
  EXPECT_EQ(ST_SymFromMostEnclosing(nullptr, &a, nullptr), nullptr);
  EXPECT_EQ(index(ST_FirstBlockSymFromProc(proc(0))), kB1);
  EXPECT_EQ(ST_FirstBlockSymFromProc(proc(1)), nullptr);
}

TEST_F(Scopes, EnclosingScopeAndPrecedingProcedure) {
  load();
  const struct {
    int32_t iSym, want;
  } cases[] = {
      {kY, kB2}, {kB2, kB1}, {kXInner, kB1}, {kXOuter, kF},
      {kB1, kF}, {kZ, kB3},  {kSm, kS},  // a struct encloses its members
      {kUm, kS},                         // a union does not: the walk passes to the struct
      {kU, kS},  {kS, -1},   {kTop, -1},     {kF, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(index(ST_EnclosingScopeSymFromSym(sym(c.iSym))), c.want) << c.iSym;
  EXPECT_EQ(ST_ProcFromPrecedingSym(sym(kY)), proc(0));
  EXPECT_EQ(ST_ProcFromPrecedingSym(sym(kM)), proc(1));
  EXPECT_EQ(ST_ProcFromPrecedingSym(sym(kFile)), nullptr);
}

TEST_F(Scopes, ScopeOfSymbolByNesting) {
  load();
  const struct {
    int32_t iSym, prefer, want;
  } cases[] = {
      {kY, 0, kB2},     {kXInner, 0, kB1}, {kL1, 0, kB1},
      {kZ, 0, kB3},     {kA, 0, kF},       {kB2, 0, kB2},  // a code block is its own scope
      {kXOuter, 0, kF}, {kXOuter, 1, kB1},                 // the next block starts at its address
      {kA, 1, kF},                                         // the next symbol is no block
      {kTop, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(index(ST_ScopeSymFromSym(sym(c.iSym), c.prefer)), c.want) << c.iSym;
}

TEST_F(Scopes, ScopeOfSymbolByAddress) {
  load({.flagWord = 1u << 9});
  const struct {
    int32_t iSym, prefer, want;
  } cases[] = {
      {kXInner, 0, kB1},  // B1 starts at its address and precedes it
      {kL1, 0, kB1},      // B2 starts at its address but follows: B2's enclosing block
      {kL1, 1, kB2},      // unless the following block is preferred
      {kXOuter, 0, kF},   // 0x1010 belongs to B1, which follows: enclosing is f
      {kA, 0, kF},        // address 0 is below every block
  };
  for (const auto& c : cases)
    EXPECT_EQ(index(ST_ScopeSymFromSym(sym(c.iSym), c.prefer)), c.want) << c.iSym;
}

TEST_F(Scopes, SearchesWalkOutward) {
  load();
  EXPECT_EQ(search_from(0x1018, "x"), (V{kXInner, kXOuter}));
  EXPECT_EQ(search_from(0x1018, nullptr), (V{kY, kXInner, kL1, kA, kXOuter}));
  EXPECT_EQ(search_from(0x1030, nullptr), (V{kZ, kA, kXOuter}));
  EXPECT_EQ(search_from(0x1000, "y"), V{});  // y is not visible from the procedure level
  EXPECT_EQ(search_from(0x1018, "X"), V{});  // C++ compares case

  STScopeSearch s;
  EXPECT_EQ(ST_StartScopeSearchFromSym(&s, nullptr, sym(kY), 0), 0);
  EXPECT_EQ(s.begin, sym(kB2));
  EXPECT_EQ(s.end, sym(kB2End));
  EXPECT_EQ(s.proc, proc(0));
  EXPECT_EQ(index(ST_NextScopeSym(&s)), kY);
  EXPECT_EQ(index(ST_NextScopeSym(&s)), kXInner);
  EXPECT_EQ(ST_StartScopeSearchFromSym(&s, nullptr, sym(kTop), 0), 1);
  EXPECT_EQ(s.begin, nullptr);
  EXPECT_EQ(ST_StartScopeSearchFromSym(&s, nullptr, nullptr, 0), 1);
  EXPECT_EQ(ST_NextScopeSym(&s), nullptr);

  EXPECT_EQ(index(ST_OuterSymFromSymAndName(proc(0), sym(kXInner), "x")), kXOuter);
  EXPECT_EQ(ST_OuterSymFromSymAndName(proc(0), sym(kXOuter), "x"), nullptr);
}

TEST_F(Scopes, ProcedureScans) {
  load();
  EXPECT_EQ(scan(0, 0, 0, 0), V{kXOuter});  // the first nested block ends the own level
  EXPECT_EQ(scan(0, 0, 1, 0), (V{kA, kXOuter}));
  EXPECT_EQ(scan(0, 1, 1, 1), (V{kA, kXOuter, kXInner, kL1, kY, kZ}));
  EXPECT_EQ(scan(0, 1, 0, 0), (V{kXOuter, kXInner, kY, kZ}));
  EXPECT_EQ(scan(3, 0, 1, 0), V{kPArg});  // the uplevel display only on request
  STProcScan s;
  EXPECT_EQ(ST_StartProcScan(&s, nullptr, 1, 1, 1), 1);
  EXPECT_EQ(ST_NextProcScanSym(&s), nullptr);

  EXPECT_EQ(ST_NumParamsFromProc(proc(0)), 1);
  EXPECT_EQ(ST_NumParamsFromProc(proc(3)), 1);
  EXPECT_EQ(ST_NumParamsFromProc(nullptr), 0);
}

TEST_F(Scopes, ThisDisplaysAndLabels) {
  load();
  EXPECT_EQ(ST_ThisSymFromProc(proc(0)), nullptr);  // no parameter called this
  EXPECT_EQ(index(ST_ThisSymFromProc(proc(1))), kThis);
  EXPECT_EQ(ST_ThisSymFromProc(proc(2)), nullptr);  // C has no this
  EXPECT_EQ(index(ST_UplevelDisplaySymFromProc(proc(3))), kPDisplay);
  EXPECT_EQ(ST_HasUplevelDisplayFromProc(proc(3)), 1);
  EXPECT_EQ(ST_HasUplevelDisplayFromProc(proc(0)), 0);  // not for C++

  gadr a = adr(0x1018);
  EXPECT_EQ(index(ST_LabelSymFromProcAndAdr(proc(0), &a)), kL1);
  a = adr(0x1010);
  EXPECT_EQ(ST_LabelSymFromProcAndAdr(proc(0), &a), nullptr);
  gadr_set_invalid(&a);
  EXPECT_EQ(ST_LabelSymFromProcAndAdr(proc(0), &a), nullptr);
  EXPECT_EQ(index(ST_LabelSymFromProcAndName(proc(0), "L1")), kL1);
  EXPECT_EQ(ST_LabelSymFromProcAndName(proc(0), "l1"), nullptr);
  EXPECT_EQ(ST_LabelSymFromProcAndName(proc(0), "x"), nullptr);

  // A lambda's function calls its this "__qxr_lambda_this"; in another
  // function that is an ordinary parameter.
  dbg_->syms[kThis].useName = ST_MemoryISSFromString("__qxr_lambda_this");
  EXPECT_EQ(ST_ThisSymFromProc(proc(1)), nullptr);
  sttest::FlagScope byName(STFLAG_UseLambdaFlag, 0);
  dbg_->syms[kM].useName = ST_MemoryISSFromString("Outer::[lambda(int) (instance 1)]::operator ()");
  EXPECT_EQ(index(ST_ThisSymFromProc(proc(1))), kThis);
}

// A block whose index field points back before it (the reader refuses such
// a file, so the loaded copy is damaged): the queries end with the report
// or null instead of walking the same symbols again.
TEST_F(Scopes, BackwardBlockLinkage) {
  for (int32_t bad : {int32_t{kB1 - 2}, int32_t{kB1}, int32_t{kB1 + 1}, int32_t{kCount + 5}}) {
    SCOPED_TRACE(bad);
    if (dbg_ != nullptr) STDbg_Free(dbg_);
    dbg_ = nullptr;
    load();
    dbg_->syms[kB1].iAux = bad;
    testsupport::MessageLog log;
    EXPECT_EQ(innermost(0x1012), -1);
    EXPECT_TRUE(log.has(3, "<libst>: [ST_SymFromMostEnclosing]: bad sym linkage in \"f\""))
        << log.joined();
    EXPECT_EQ(innermost(0x1004), -1);  // the broken block lies in the way of every address
    EXPECT_EQ(index(ST_ScopeSymFromSym(sym(kY), 0)), kB2);
    EXPECT_EQ(ST_EnclosingScopeSymFromSym(sym(kB1)), nullptr);
    STScopeSearch search;
    const gadr a = adr(0x1004);
    EXPECT_EQ(ST_StartScopeSearchFromProcAndAdr(&search, nullptr, proc(0), &a), 1);
    (void)scan(0, 1, 1, 1);
  }
}

}  // namespace
