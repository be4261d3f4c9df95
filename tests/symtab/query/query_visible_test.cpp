// Which of two same-named locals a name denotes at a source line: by the
// inner local's definition line, or, without one, by its life-time ranges
// at the line's address.
//
// One C procedure p at 0x1000..0x1040, lines 10..16 (10 0x1004, 11 0x1008,
// 12 0x1010, 13 0x1018, 14 0x1020, 16 0x1030), locals x, y, z; a block
// 0x1010..0x1030 holds its own x (defined on line 13), y (live on lines 12
// to 14, no definition) and z (no definition, live everywhere).
#include <gtest/gtest.h>

#include <string>

#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/type_module.h"
#include "symtab/var/st_var.h"

namespace {

enum : int32_t {
  kFile = 0,
  kProc,
  kArg,
  kX,
  kY,
  kZ,
  kBlock,
  kInnerX,
  kInnerY,
  kInnerZ,
  kEndBlock,
  kEndProc,
  kEndFile,
  kSymCount
};

constexpr uint32_t kOrd = 1u << 1;
constexpr uint32_t kRanges = 1u << 0;

class VisibleSym : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;

  void SetUp() override {
    const std::string path = dir_.file("p.dbg");
    ASSERT_TRUE(write_module(path));
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    ASSERT_EQ(dbg_->symCount, kSymCount);
  }
  void TearDown() override {
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }

  static bool write_module(const std::string& path) {
    sttest::TypeModule m(ST_LC_C);
    sttest::DbgDescription& d = m.d;
    d.file({.base = "p.c", .rel = "p.c", .iProc = 0, .iProcMax = 1, .language = ST_LC_C});
    const int32_t ti = m.type_info(ST_BT_INT);
    const int32_t procAux = m.isym(kEndProc + 1);
    const int32_t lines12to14 = m.aux(ST_AUX_LIFE_TIME, kRanges);
    for (uint32_t w : {1u, 12u, 15u}) m.aux(ST_AUX_DN, w);
    auto local = [&](const char* name, int32_t st = ST_ST_LOCAL, int32_t lifetime = -1) {
      d.sym({.use = name, .iAux = ti, .sc = ST_SC_LOCAL, .st = st, .iAuxLifetime = lifetime});
    };
    d.sym({.use = "p.c", .iAux = kEndFile + 1, .sc = 11, .st = ST_ST_FILE_BEGIN, .stm = 1});
    d.sym({.use = "p", .value = 0x1000, .iAux = procAux, .sc = 1, .st = 6, .stm = 3});
    local("a", ST_ST_PARAM);
    local("x");
    local("y");
    local("z");
    d.sym({.value = 0x1010, .iAux = kEndBlock + 1, .sc = 1, .st = 7, .stm = 4});
    local("x");
    local("y", ST_ST_LOCAL, lines12to14);
    local("z");
    d.sym({.value = 0x1030, .iAux = kBlock, .sc = 1, .st = 8, .stm = 4});
    d.sym({.value = 0x1040, .iAux = kProc, .sc = 1, .st = 8, .stm = 3});
    d.sym({.use = "p.c", .iAux = kFile, .sc = 11, .st = 8, .stm = 1});
    d.line_stab(10, 0x04, 1, -1, kOrd);
    d.line_stab(11, 0x08, 1, -1, kOrd);
    d.line_stab(12, 0x10, 1, -1, kOrd);
    d.line_stab(13, 0x18, 1, -1, kOrd);
    d.line_stab(14, 0x20, 1, -1, kOrd);
    d.line_stab(16, 0x30, 1, -1, kOrd);
    d.proc({.use = "p",
            .begin = 0x1000,
            .end = 0x1040,
            .iSym = kProc,
            .iSymMax = kEndProc + 1,
            .iLineStab = 0,
            .iLineStabMax = 6,
            .iLine = 9,
            .iLineFirstLbrac = 10,
            .iLineMax = 17});
    d.cross_reference(kInnerX, 0, 13, 5, 3);  // the inner x's definition
    return m.write(path);
  }

  int32_t visible(int32_t iSym, int32_t line) {
    const STSym* s = ST_VisibleSymFromLocalAndLine(&dbg_->procs[0], &dbg_->syms[iSym], line);
    return s == nullptr ? -1 : static_cast<int32_t>(s - dbg_->syms);
  }
};

TEST_F(VisibleSym, ByDefinitionLineOrLifeTime) {
  const struct {
    int32_t iSym, line, want;
  } cases[] = {
      {kInnerX, 13, kInnerX},  // from its definition's line on
      {kInnerX, 16, kInnerX},
      {kInnerX, 12, kX},       // before it, the outer x
      {kInnerY, 12, kInnerY},  // no definition: live on 12..14
      {kInnerY, 14, kInnerY},
      {kInnerY, 11, kY},  // not live at line 11's address
      {kInnerY, 16, kY},
      {kInnerY, 99, kY},       // a line without an address
      {kInnerZ, 11, kInnerZ},  // no life-time entry: live everywhere
      {kInnerX, 0, kInnerX},   // no line: the symbol itself
      {kArg, 5, kArg},         // only locals are looked at
      {kX, 5, -1},             // line 5 has no address and nothing lies outside p
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.iSym, c.line), c.want) << c.iSym << "@" << c.line;
  EXPECT_EQ(ST_VisibleSymFromLocalAndLine(&dbg_->procs[0], nullptr, 12), nullptr);
  // Without a procedure no line has an address: the outer symbol.
  EXPECT_EQ(ST_VisibleSymFromLocalAndLine(nullptr, &dbg_->syms[kInnerY], 12), &dbg_->syms[kY]);
}

}  // namespace
