// Loaded .dbg files follow their .dnm: procedures and symbols move by the
// offsets of their labels' sections (scope symbols by their procedure's),
// once however often the .dnm moves, whether loaded before or after it
// moved; and symbols left at unknown addresses take those of the relocated
// .dnm's labels. Programs are written by stgen: a .dnm and a .dla of two
// modules made from the committed full41 description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dla_support.h"
#include "symtab/lookup_support.h"
#include "symtab/reloc/st_reloc.h"
#include "symtab/reloc_support.h"
#include "symtab/table/st_symtab.h"

namespace sttest {
namespace {

constexpr uint64_t kInvalid32 = 0xffffffffu;

uint64_t u64(const gadr& a) { return gadr_is_invalid(&a) ? kInvalid32 : gadr_to_u64(&a); }
uint64_t sym_value(const STSym& s) {
  gadr a;
  gadr_from_u64(&a, s.value);
  return u64(a);
}

// Where a module's procedures and symbols are: begin and end of each proc,
// then the value of each symbol.
std::vector<uint64_t> places(const STDbg* dbg) {
  std::vector<uint64_t> out;
  for (int32_t i = 0; i < dbg->procCount; ++i) {
    out.push_back(u64(dbg->procs[i].begin));
    out.push_back(u64(dbg->procs[i].end));
  }
  for (int32_t i = 0; i < dbg->symCount; ++i) out.push_back(sym_value(dbg->syms[i]));
  return out;
}

// Module k has "_main" [0x1000, 0x1040) with symbols 0 (begin), 1 (a
// register-relative parameter), 2 (end), and "pNNx" [0x1040, 0x1060) with
// symbols 3 (begin) and 4 (end); symbol 5 is of class Info. The .dnm puts
// "_main" in .text and "pNNx" in .fast; labels 6..16 fill the table up to
// the label that "<LABEL:0x10" names.
class DbgReloc : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  MovingClient client_;
  STSymbolTable* table_ = nullptr;
  STDnm* dnm_ = nullptr;

  void SetUp() override { gadr_set_mode(GADR_MODE_32BIT); }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  void load_program(bool runTime) {
    DnmDescription d;
    d.set("labelSectionNumberFlag", "0");
    d.set("runTimeRelocationFlag", runTime ? "1" : "0");
    d.section({.name = ".text", .start = 0x1000, .end = 0x2000});
    d.section({.name = ".fast", .start = 0x3000, .end = 0x3100});
    d.section({.name = ".data", .start = 0x8000, .end = 0x9000, .sc = ST_SC_DATA});
    std::vector<std::string> modules;
    for (int32_t k = 0; k < 2; ++k) {
      const std::string base = k == 0 ? "a.dbo" : "b.dbo";
      d.dlo({.name = base, .base = base, .magic = module_magic(k)});
      modules.push_back(dir_.file(base));
      write_module(modules.back(), k);
    }
    d.label({.use = "_main",
             .mangle = "_main",
             .link = "_main",
             .iDbg = 0,
             .iSym = 0,
             .adr = 0x1000,
             .size = 0x40});  // 0
    d.label({.use = "p00x",
             .mangle = "p00x",
             .link = "p00x",
             .iDbg = 0,
             .iSym = 3,
             .adr = 0x3010,
             .size = 0x20});  // 1
    d.label({.use = "_main",
             .mangle = "_main",
             .link = "_main",
             .iDbg = 1,
             .iSym = 0,
             .adr = 0x1000,
             .size = 0x40});  // 2
    d.label({.use = "p01x",
             .mangle = "p01x",
             .link = "p01x",
             .iDbg = 1,
             .iSym = 3,
             .adr = 0x3010,
             .size = 0x20});  // 3
    d.label({.use = "fastfn",
             .link = "fastfn",
             .iDbg = 0,
             .iSym = 5,
             .adr = 0x3000,
             .size = 0x10});                                                             // 4
    d.label({.use = "ext_fn", .link = "ext_fn", .adr = runTime ? kInvalid32 : 0x1800});  // 5
    for (int32_t n = 6; n < 16; ++n)
      d.label({.use = "f" + std::to_string(n),
               .adr = 0x8000 + 0x10u * static_cast<uint32_t>(n),
               .sc = ST_SC_DATA,
               .llc = 1});
    d.label({.use = "sixteen",
             .link = "sixteen",
             .adr = 0x8100,
             .size = 4,
             .sc = ST_SC_DATA,
             .llc = 1});  // 16
    const std::string dnm = dir_.file("prog.dnm");
    ASSERT_TRUE(d.write_program(dnm, dir_.file("prog.dla"), modules));
    client_.runTimeAddresses = {{"ext_fn", 0x50000}};
    table_ = ST_Create(&client_.table, client_.data(), nullptr, nullptr);
    ASSERT_NE(table_, nullptr);
    // A 32-bit target's architecture, whatever address mode the process's
    // default record was first made in (an earlier suite may have left it
    // 64-bit): attaching sets the process's mode from the table's, and an
    // address of all ones in 32 bits is invalid only in that mode.
    STArchitectureInfo info;
    ASSERT_EQ(ST_ArchitectureInfoInitDefault(&info), 0);
    ASSERT_EQ(ST_SetArchitectureInfo(table_, &info), 0);
    dnm_ = ST_LoadDnmFile(table_, nullptr, dnm.c_str(), 0, 0);
    ASSERT_NE(dnm_, nullptr);
  }

  STDbg* module(int32_t k) { return ST_LoadDloFile(table_, dnm_, k, 0, 1); }

  // .text by its own entry, .fast by another, everything else by class.
  static void wanted(STSectionOffsets* d) {
    ST_SectionOffsetsInitFromInts(d, 0x100000, -1, 0x200000, 0x300000, 0, 0);
    d->count = 2;
    d->entries =
        static_cast<STSectionOffsetEntry*>(gen_alloc_hook(2, sizeof(STSectionOffsetEntry)));
    d->entries[0] = {gen_strdup(".text"), adr_of(0x500)};
    d->entries[1] = {gen_strdup(".fast"), adr_of(0x40)};
  }
};

TEST_F(DbgReloc, ModulesLoadedBeforeAndAfterTheMoveEndAtTheSamePlaces) {
  ASSERT_NO_FATAL_FAILURE(load_program(false));
  STDbg* before = module(0);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(places(before), (std::vector<uint64_t>{0x1000, 0x1040, 0x1040, 0x1060, 0x1000, 0x5,
                                                   0x1040, 0x1040, 0x1060, 0xa}));
  STSectionOffsets offsets{};
  wanted(&offsets);
  // Twice: the second difference is zero.
  for (int32_t round = 0; round < 2; ++round) EXPECT_EQ(ST_OffsetDnmFile(dnm_, &offsets), 0);
  // "_main" by .text's entry, "p00x" by .fast's, each end symbol by its
  // procedure's; the parameter and the Info symbol stay.
  const std::vector<uint64_t> moved = {0x1500, 0x1540, 0x1080, 0x10a0, 0x1500,
                                       0x5,    0x1540, 0x1080, 0x10a0, 0xa};
  EXPECT_EQ(places(before), moved);
  EXPECT_NE(before->relocationState[ST_DBG_RELOC_OFFSET], 0);
  EXPECT_EQ(ST_SectionOffsetsEqual(before->firstSectionOffsets, &offsets), 1);

  STDbg* after = module(1);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(places(after), moved);

  // Back home, both together.
  EXPECT_EQ(ST_OffsetDnmFile(dnm_, nullptr), 0);
  const std::vector<uint64_t> home = {0x1000, 0x1040, 0x1040, 0x1060, 0x1000,
                                      0x5,    0x1040, 0x1040, 0x1060, 0xa};
  EXPECT_EQ(places(before), home);
  EXPECT_EQ(places(after), home);

  // Records copied forward from an original take only the copy-forward
  // offsets: "p00x" (through its begin symbol) and that symbol.
  ASSERT_EQ(before->symCopyForwardCount, 6);
  before->symCopyForwards[3] = 0;
  STSectionOffsets original{};
  ST_SectionOffsetsInitFromInts(&original, 0x20, -1, -1, -1, 0, 0);
  EXPECT_EQ(ST_OffsetDnmCopyForward(dnm_, &original), 0);
  EXPECT_EQ(places(before), (std::vector<uint64_t>{0x1000, 0x1040, 0x1060, 0x1080, 0x1000, 0x5,
                                                   0x1040, 0x1060, 0x1060, 0xa}));
  EXPECT_EQ(places(after), home);
  EXPECT_NE(before->relocationState[ST_DBG_RELOC_COPY_FORWARD], 0);
  ST_SectionOffsetsFree(&original);
  ST_SectionOffsetsFree(&offsets);
}

TEST_F(DbgReloc, ScopeSymbolsInsideAProcedureMoveWithIt) {
  ASSERT_NO_FATAL_FAILURE(load_program(false));
  STDbg* dbg = module(0);
  ASSERT_NE(dbg, nullptr);
  const ISS fast = STDbg_ISSFromMemoryString(dbg, "fastfn");
  // A block inside "_main" whose own label lies in .fast.
  STSym& block = dbg->syms[1];
  block.sc = ST_SC_TEXT;
  block.st = ST_ST_BLOCK_BEGIN;
  block.value = 0x1010;
  block.linkName = fast;
  // The same kind of symbol after every procedure has ended.
  STSym& outside = dbg->syms[5];
  outside.sc = ST_SC_TEXT;
  outside.st = ST_ST_BLOCK_BEGIN;
  outside.value = 0x3008;
  outside.linkName = fast;
  STSectionOffsets offsets{};
  wanted(&offsets);
  EXPECT_EQ(ST_OffsetDnmFile(dnm_, &offsets), 0);
  EXPECT_EQ(sym_value(dbg->syms[1]), 0x1510u);  // by "_main"'s .text offset
  EXPECT_EQ(sym_value(dbg->syms[5]), 0x3048u);  // by its own .fast offset
  ST_SectionOffsetsFree(&offsets);
}

TEST_F(DbgReloc, RunTimeRelocationTakesTheLabelsAddresses) {
  ASSERT_NO_FATAL_FAILURE(load_program(true));
  ASSERT_NE(dnm_->runTimeRelocated, 0);
  EXPECT_EQ(u64(dnm_->linkLabels[5].address), 0x50000u);

  // A module read while its .dnm is not relocated is refused with a warning.
  dnm_->runTimeRelocated = 0;
  testsupport::MessageLog log;
  STDbg* dbg = module(0);
  ASSERT_NE(dbg, nullptr);
  EXPECT_TRUE(log.has(4, "<libst>: [ST_RunTimeRelocateDloFile]: .dnm not already relocated for \"" +
                             std::string(dbg->path != nullptr ? dbg->path : "") + "\""))
      << log.joined();
  EXPECT_EQ(dbg->relocationState[ST_DBG_RELOC_RUN_TIME], 0);

  struct Case {
    int32_t sym;
    const char* link;
    uint64_t value;
    uint8_t sc;
    uint64_t after;
  };
  const std::vector<Case> cases = {
      {0, "nolabel", kInvalid32, ST_SC_TEXT, kInvalid32},    // no such label
      {1, "ext_fn", kInvalid32, 19, kInvalid32},             // register-relative
      {2, "ext_fn", 0x1040, ST_SC_TEXT, 0x1040},             // already known
      {3, "ext_fn", kInvalid32, ST_SC_TEXT, 0x50000},        // by link name
      {4, "<LABEL:99", kInvalid32, ST_SC_TEXT, kInvalid32},  // outside the table
      {5, "<LABEL:0x10", kInvalid32, ST_SC_DATA, 0x8100},    // label 16
  };
  for (const Case& c : cases) {
    STSym& s = dbg->syms[c.sym];
    s.linkName = STDbg_ISSFromMemoryString(dbg, c.link);
    s.value = c.value;
    s.sc = c.sc;
  }
  log.clear();
  client_.calls.clear();
  EXPECT_EQ(ST_RunTimeRelocateDnmFile(dnm_), 0);
  EXPECT_EQ(client_.calls, (std::vector<std::string>{"begin", "end"}));  // labels known already
  EXPECT_EQ(log.joined(), "3:<libst>: bad iLinkLabel (99)");
  for (const Case& c : cases) EXPECT_EQ(sym_value(dbg->syms[c.sym]), c.after) << c.link;

  log.clear();
  EXPECT_EQ(ST_RunTimeRelocateDloFile(dbg), 0);
  EXPECT_EQ(log.joined(), "4:<libst>: [ST_RunTimeRelocateDloFile]: already called for \"" +
                              std::string(dbg->path != nullptr ? dbg->path : "") + "\"");
  EXPECT_EQ(ST_RunTimeRelocateDloFile(nullptr), 0);
}

}  // namespace
}  // namespace sttest
