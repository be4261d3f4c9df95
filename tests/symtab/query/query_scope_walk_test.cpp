// The code block and procedure around a symbol, over one C++ module with a
// nested code block, a local struct, a lambda with its closure class and an
// optimized-away block.
#include <gtest/gtest.h>

#include <string>

#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/type_module.h"

namespace {

enum : int32_t {
  kFile = 0,
  kOuter,
  kA,
  kBlock,
  kB,
  kS,
  kM,
  kEndS,
  kC,
  kEndBlock,
  kClosure,
  kX,
  kLambda,
  kY,
  kEndLambda,
  kEndClosure,
  kGone,
  kZ,
  kEndGone,
  kEndOuter,
  kNamed,  // a procedure whose name looks like a lambda's but is not flagged
  kEndNamed,
  kG,
  kEndFile,
  kCount
};

constexpr uint32_t kLambdaFlag = 1u << 16;  // F3.0

bool write_module(const std::string& path) {
  sttest::TypeModule m(ST_LC_CPP);
  sttest::DbgDescription& d = m.d;
  d.file({.base = "w.cpp", .rel = "w.cpp", .iProc = 0, .iProcMax = 3});
  const int32_t intTi = m.type_info(ST_BT_INT);
  d.sym({.use = "w.cpp", .iAux = kEndFile + 1, .sc = 11, .st = ST_ST_FILE_BEGIN, .stm = 1});
  d.sym(
      {.use = "outer", .value = 0x100, .iAux = m.isym(kEndOuter + 1), .sc = 1, .st = 6, .stm = 3});
  d.sym({.use = "a", .iAux = intTi, .sc = ST_SC_LOCAL, .st = ST_ST_LOCAL});
  d.sym({.value = 0x110, .iAux = kEndBlock + 1, .sc = 1, .st = 7, .stm = 4});
  d.sym({.use = "b", .iAux = intTi, .sc = ST_SC_LOCAL, .st = ST_ST_LOCAL});
  d.sym({.use = "S", .value = 4, .iAux = kEndS + 1, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "m", .iAux = intTi, .sc = 11, .st = 9});
  d.sym({.use = "S", .iAux = kS, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "c", .iAux = intTi, .sc = ST_SC_LOCAL, .st = ST_ST_LOCAL});
  d.sym({.value = 0x120, .iAux = kBlock, .sc = 1, .st = 8, .stm = 4});
  d.sym({.use = "outer::[lambda() (instance 1)]",
         .value = 4,
         .iAux = kEndClosure + 1,
         .sc = 11,
         .st = 7,
         .stm = 20});
  d.sym({.use = "x", .iAux = intTi, .sc = 11, .st = 9});
  d.sym({.use = "outer::[lambda() (instance 1)]::operator()",
         .value = 0x200,
         .iAux = m.isym(kEndLambda + 1),
         .sc = 1,
         .st = 6,
         .stm = 3});
  d.sym({.use = "y", .iAux = intTi, .sc = ST_SC_LOCAL, .st = ST_ST_LOCAL});
  d.sym({.value = 0x220, .iAux = kLambda, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "outer::[lambda() (instance 1)]", .iAux = kClosure, .sc = 11, .st = 8, .stm = 20});
  d.sym({.value = 0x130, .iAux = kEndGone + 1, .sc = 20, .st = 7, .stm = 4});
  d.sym({.use = "z", .iAux = intTi, .sc = ST_SC_LOCAL, .st = ST_ST_LOCAL});
  d.sym({.value = 0x130, .iAux = kGone, .sc = 20, .st = 8, .stm = 4});
  d.sym({.value = 0x180, .iAux = kOuter, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "N::[lambda() (instance 2)]::f",
         .value = 0x300,
         .iAux = m.isym(kEndNamed + 1),
         .sc = 1,
         .st = 6,
         .stm = 3});
  d.sym({.value = 0x320, .iAux = kNamed, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "g", .value = 0x400, .iAux = intTi, .sc = 2, .st = 1});
  d.sym({.use = "w.cpp", .iAux = kFile, .sc = 11, .st = 8, .stm = 1});
  d.proc({.use = "outer", .begin = 0x100, .end = 0x180, .iSym = kOuter, .iSymMax = kEndOuter + 1});
  d.proc({.use = "outer::[lambda() (instance 1)]::operator()",
          .begin = 0x200,
          .end = 0x220,
          .iSym = kLambda,
          .iSymMax = kEndLambda + 1,
          .flags = kLambdaFlag});
  d.proc({.use = "N::[lambda() (instance 2)]::f",
          .begin = 0x300,
          .end = 0x320,
          .iSym = kNamed,
          .iSymMax = kEndNamed + 1});
  return m.write(path);
}

class ScopeWalk : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;

  void SetUp() override {
    const std::string path = dir_.file("w.dbg");
    ASSERT_TRUE(write_module(path));
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    ASSERT_EQ(dbg_->symCount, kCount);
  }
  void TearDown() override {
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }
  STSym* sym(int32_t i) { return &dbg_->syms[i]; }
  STProc* proc(int32_t iSym) { return STDbg_ProcFromProcISym(dbg_, iSym); }
};

constexpr int32_t kNone = -1;

TEST_F(ScopeWalk, EnclosingBlockAndProcedure) {
  testsupport::MessageLog log;
  struct Case {
    int32_t iSym, block, proc;
  };
  const Case cases[] = {
      {kA, kOuter, kOuter},
      {kB, kBlock, kOuter},
      {kS, kBlock, kOuter},  // a local type sits in the code block
      {kM, kBlock, kOuter},  // the struct's end is stepped over
      {kC, kBlock, kOuter},
      {kBlock, kOuter, kOuter},  // past the closure class to the procedure's end
      {kX, kOuter, kOuter},      // a capture: the class end is no code block here
      {kY, kLambda, kLambda},
      {kLambda, kClosure, kOuter},  // the lambda's function lies in its closure class
      {kZ, kGone, kOuter},          // an optimized-away block still encloses
      {kEndBlock, kOuter, kOuter},
      {kOuter, kNone, kNone},  // an ordinary procedure has none
      {kNamed, kNone, kNone},  // the record, not the name, decides in version 41
      {kG, kNone, kNone},      // file level
      {kFile, kNone, kNone},
  };
  for (const Case& c : cases) {
    STSym* block = ST_EnclosingBlockSymFromSym(sym(c.iSym));
    EXPECT_EQ(block, c.block == kNone ? nullptr : sym(c.block)) << c.iSym;
    STProc* p = ST_EnclosingProcFromSym(sym(c.iSym));
    EXPECT_EQ(p, c.proc == kNone ? nullptr : proc(c.proc)) << c.iSym;
  }
  EXPECT_EQ(ST_EnclosingBlockSymFromSym(nullptr), nullptr);
  EXPECT_EQ(ST_EnclosingProcFromSym(nullptr), nullptr);
  EXPECT_EQ(log.size(), 0u) << log.joined();
}

TEST_F(ScopeWalk, LambdaByNameWithoutTheFlagRule) {
  sttest::FlagScope off(STFLAG_UseLambdaFlag, 0);
  EXPECT_EQ(ST_EnclosingBlockSymFromSym(sym(kLambda)), sym(kClosure));
  // Its closure class is not in the file: the walk reaches the file's end.
  EXPECT_EQ(ST_EnclosingBlockSymFromSym(sym(kNamed)), nullptr);
  EXPECT_EQ(ST_EnclosingBlockSymFromSym(sym(kOuter)), nullptr);
}

TEST_F(ScopeWalk, OlderVersionGoesByName) {
  dbg_->version = 39;
  dbg_->procs[1].flags[2] = 0;
  EXPECT_EQ(ST_EnclosingBlockSymFromSym(sym(kLambda)), sym(kClosure));
}

// Links that point back, past the table or at themselves end the walk.
TEST_F(ScopeWalk, DamagedLinksEndTheWalk) {
  testsupport::MessageLog log;
  struct Damage {
    const char* what;
    int32_t iSym;
    int32_t field;
    int32_t from;
  };
  const Damage damages[] = {
      {"block end index points back", kBlock, kBlock - 2, kC},
      {"block end index points at itself", kBlock, kBlock, kC},
      {"block end index past the table", kBlock, 100000, kC},
      {"end names a begin after it", kEndBlock, kEndOuter, kB},
      {"end names a negative begin", kEndBlock, -5, kB},
  };
  for (const Damage& dm : damages) {
    const int32_t saved = dbg_->syms[dm.iSym].iAux;
    dbg_->syms[dm.iSym].iAux = dm.field;
    if (dm.iSym == kBlock) {
      // Walking from a symbol before the block skips it through the link.
      EXPECT_EQ(ST_EnclosingBlockSymFromSym(sym(kA)), nullptr) << dm.what;
      EXPECT_EQ(ST_EnclosingProcFromSym(sym(kA)), nullptr) << dm.what;
    } else {
      EXPECT_EQ(ST_EnclosingBlockSymFromSym(sym(dm.from)), nullptr) << dm.what;
      EXPECT_EQ(ST_EnclosingProcFromSym(sym(dm.from)), nullptr) << dm.what;
    }
    dbg_->syms[dm.iSym].iAux = saved;
  }
  (void)log;
}

}  // namespace
