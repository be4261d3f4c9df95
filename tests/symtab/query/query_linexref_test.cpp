// Line cross references over a two-module program written by stgen; both
// modules include common.h (.dnm source file 1).
//
// Module a (dlo 0): files 0 a.c (source file 0), 1 common.h
//   syms 0 main, 1 shared_fn, 2 local_a, 3 zeta, 4 alpha
//   references: shared_fn common.h 5:3; local_a common.h 7:1;
//               local_a a.c 10:1 and 12:4; shared_fn a.c 11:2;
//               zeta and alpha common.h 70:5, 72:5, 74:5 and 76:5
// Module b (dlo 1): files 0 b.c (source file 2), 1 common.h
//   syms 0 x, 1 shared_fn, 2 aardvark, 3 zz, 4 zeta, 5 alpha
//   references: shared_fn common.h 5:3 (the same one as a's); x common.h 6:2;
//               aardvark and zz common.h 70:5; zeta common.h 74:5 (a's);
//               zeta and alpha common.h 76:5 (a's)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/module_support.h"
#include "symtab/query/st_query.h"
#include "symtab/query/st_query_linexref.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DbgDescription;
using sttest::DnmDescription;
using sttest::FlagScope;

class LineCrossReferences : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* dnm_ = nullptr;
  STDbg* a_ = nullptr;

  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  static std::string magic(int32_t k) {
    return "..bof.m" + std::to_string(k) + ".o..m.c..00000010..00000000";
  }

  void SetUp() override {
    DbgDescription a(magic(0), 1);
    a.file({.base = "a.c", .rel = "a.c", .full = "/p/a.c", .iSourceFile = 0});
    a.file({.base = "common.h", .rel = "common.h", .full = "/p/common.h", .iSourceFile = 1});
    a.sym({.use = "main", .link = "main"});
    a.sym({.use = "shared_fn", .link = "shared_fn"});
    a.sym({.use = "local_a", .link = "local_a"});
    a.cross_reference(1, 1, 5, 3, 1);
    a.cross_reference(2, 1, 7, 1, 2);
    a.cross_reference(2, 0, 12, 4, 2);
    a.cross_reference(2, 0, 10, 1, 1);
    a.cross_reference(1, 0, 11, 2, 1);
    a.sym({.use = "zeta", .link = "zeta"});
    a.sym({.use = "alpha", .link = "alpha"});
    for (int32_t line : {70, 72, 74, 76}) {
      a.cross_reference(3, 1, line, 5, 4);
      a.cross_reference(4, 1, line, 5, 4);
    }
    const std::string pa = dir_.file("m0.o.dbg");
    ASSERT_TRUE(a.write(pa));

    DbgDescription b(magic(1), 1);
    b.file({.base = "b.c", .rel = "b.c", .full = "/p/b.c", .iSourceFile = 2});
    b.file({.base = "common.h", .rel = "common.h", .full = "/p/common.h", .iSourceFile = 1});
    b.sym({.use = "x", .link = "x"});
    b.sym({.use = "shared_fn", .link = "shared_fn"});
    b.cross_reference(0, 1, 6, 2, 1);
    b.cross_reference(1, 1, 5, 3, 1);
    b.sym({.use = "aardvark", .link = "aardvark"});
    b.sym({.use = "zz", .link = "zz"});
    b.sym({.use = "zeta", .link = "zeta"});
    b.sym({.use = "alpha", .link = "alpha"});
    b.cross_reference(2, 1, 70, 5, 4);
    b.cross_reference(3, 1, 70, 5, 4);
    b.cross_reference(4, 1, 74, 5, 4);
    b.cross_reference(4, 1, 76, 5, 4);
    b.cross_reference(5, 1, 76, 5, 4);
    const std::string pb = dir_.file("m1.o.dbg");
    ASSERT_TRUE(b.write(pb));

    DnmDescription d;
    for (int32_t k = 0; k < 2; ++k) {
      const std::string name = "m" + std::to_string(k) + ".o";
      d.dlo({.name = name, .base = name, .magic = magic(k)});
    }
    d.source_file({"a.c", "a.c", "/p/a.c", 0, 0});
    d.source_file({"common.h", "common.h", "/p/common.h", 0, 1});
    d.source_file({"b.c", "b.c", "/p/b.c", 1, 0});
    d.label({.use = "shared_fn", .link = "shared_fn", .iDbg = 0, .iSym = 1, .adr = 0x1000});
    d.label({.use = "local_a", .link = "local_a", .iDbg = 0, .iSym = 2, .adr = 0x1100});
    d.label({.use = "x", .link = "x", .iDbg = 1, .iSym = 0, .adr = 0x1200});
    d.header_symbol(1, 0, 0);
    d.header_symbol(1, 0, 1);
    const std::string path = dir_.file("prog.dnm");
    ASSERT_TRUE(d.write_program(path, dir_.file("prog.dla"), {pa, pb}));
    table_ = ST_Create(nullptr, 0, nullptr, path.c_str());
    ASSERT_NE(table_, nullptr);
    dnm_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(dnm_, nullptr);
    a_ = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(dnm_, 0));
    ASSERT_NE(a_, nullptr);
  }

  STFile* header() { return &a_->files[1]; }

  // "line:col name dlo" of each copied entry.
  static std::vector<std::string> rows(const STLineCrossReferenceList* list, STDnm* dnm) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->list.count; ++i) {
      const auto* e = static_cast<const STLineCrossReference*>(list->list.items[i]);
      EXPECT_EQ(e->name, nullptr);  // working names are gone after sorting
      EXPECT_EQ(e->iSourceFile, 1);
      EXPECT_EQ(e->iDnm, dnm->iDnm);
      STDbg* dbg = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(dnm, e->iDlo));
      out.push_back(std::to_string(e->reference.iLine) + ":" + std::to_string(e->reference.iCol) +
                    " " + ST_UseNameFromSym(STDbg_SymFromISym(dbg, e->reference.iSym)) + " " +
                    std::to_string(e->iDlo));
    }
    return out;
  }
};

TEST_F(LineCrossReferences, BadRangesGiveNull) {
  EXPECT_EQ(ST_LineCrossReferenceListFromFile(header(), 5, 5, 0), nullptr);
  EXPECT_EQ(ST_LineCrossReferenceListFromFile(header(), 6, 5, 0), nullptr);
  EXPECT_EQ(ST_LineCrossReferenceListFromFile(header(), -1, 5, 0), nullptr);
  EXPECT_EQ(ST_LineCrossReferenceListFromFile(header(), 100, 200, 0), nullptr);  // iLineMax 100
  EXPECT_EQ(ST_LineCrossReferenceListFromFile(nullptr, 1, 5, 0), nullptr);
  EXPECT_EQ(ST_LineCrossReferenceListFromProc(nullptr), nullptr);
}

TEST_F(LineCrossReferences, EmptyWhileSortGenerationIsOff) {
  FlagScope off(STFLAG_runtimeDbgSortGeneration, 0);
  STLineCrossReferenceList* list = ST_LineCrossReferenceListFromFile(header(), 1, 50, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->list.count, 0);
  EXPECT_EQ(list->dbg, a_);
  STLineCrossReferenceList_Destroy(list);
}

TEST_F(LineCrossReferences, HeaderReferencesOfBothModulesOnce) {
  STLineCrossReferenceList* list = ST_LineCrossReferenceListFromFile(header(), 1, 50, 0);
  ASSERT_NE(list, nullptr);
  const std::vector<std::string> want = {"5:3 shared_fn 0", "6:2 x 1", "7:1 local_a 0"};
  // Module b was a temporary load and is gone again.
  EXPECT_EQ(dnm_->dloFiles[1].dbg, nullptr);
  EXPECT_EQ(rows(list, dnm_), want);
  STLineCrossReferenceList_Destroy(list);

  // One line only.
  list = ST_LineCrossReferenceListFromFileAndLine(header(), 6, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(rows(list, dnm_), std::vector<std::string>{"6:2 x 1"});
  STLineCrossReferenceList_Destroy(list);
}

TEST_F(LineCrossReferences, ReferencesAtOnePlaceBySymbolIndexWithinAModule) {
  const struct Case {
    int32_t line;
    std::vector<std::string> want;
  } cases[] = {
      // One module: its symbol order, not the names'.
      {72, {"72:5 zeta 0", "72:5 alpha 0"}},
      // Another module's references fall in by name around them.
      {70, {"70:5 aardvark 1", "70:5 zeta 0", "70:5 alpha 0", "70:5 zz 1"}},
      // The other module's copy of a reference goes; the own order stays.
      {74, {"74:5 zeta 0", "74:5 alpha 0"}},
      // Both modules hold the two references, each zeta before alpha: no
      // order follows from names across modules and indexes within one
      // (alpha's name comes first, yet each module's zeta comes before its
      // alpha). The modules' own order stays, and the copies of the file's
      // own module are the ones kept.
      {76, {"76:5 zeta 0", "76:5 alpha 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    STLineCrossReferenceList* list = ST_LineCrossReferenceListFromFileAndLine(header(), c.line, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rows(list, dnm_), c.want);
    STLineCrossReferenceList_Destroy(list);
  }
}

TEST_F(LineCrossReferences, AModuleThatCannotBeLoadedEndsTheWalk) {
  dnm_->headerSymbols[1].iDbg = 7;  // no such module
  testsupport::MessageLog log;
  STLineCrossReferenceList* list = ST_LineCrossReferenceListFromFile(header(), 1, 50, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(rows(list, dnm_), (std::vector<std::string>{"5:3 shared_fn 0", "7:1 local_a 0"}));
  EXPECT_TRUE(log.has(3, "<libst>: [ST_LoadDloFile]: bad iDlo (7)")) << log.joined();
  STLineCrossReferenceList_Destroy(list);
}

TEST_F(LineCrossReferences, RawProcedureListPointsIntoTheDbg) {
  // A procedure of a.c spanning lines 10 and 11 (12 is its end).
  STProc proc{};
  proc.iFile = 0;
  proc.iLine = 10;
  proc.iLineMax = 12;
  proc.dbg = a_;
  STLineCrossReferenceList* list = ST_LineCrossReferenceListFromProc(&proc);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->list.count, 2);
  // Records 3 (10:1) and 4 (11:2) of the module's own table.
  EXPECT_EQ(list->list.items[0], &a_->crossReferences[3]);
  EXPECT_EQ(list->list.items[1], &a_->crossReferences[4]);
  STLineCrossReferenceList_Destroy(list);
}

TEST_F(LineCrossReferences, RestrictingALabelList) {
  auto labels = [&] {
    STList* l = STList_Create(table_);
    for (int32_t i = 0; i < dnm_->linkLabelCount; ++i) STList_Add(l, &dnm_->linkLabels[i]);
    return l;
  };
  auto names = [](const STList* l) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < l->count; ++i)
      out.push_back(ST_UseNameFromLinkLabel(static_cast<STLinkLabel*>(l->items[i])));
    return out;
  };
  auto syms = [&](std::vector<int32_t> iSyms) {
    STLineCrossReferenceList* s = STLineCrossReferenceList_Create(a_, 10, sizeof(int32_t));
    for (int32_t& i : iSyms) STLineCrossReferenceList_Add(s, &i);
    return s;
  };
  STList* full = labels();
  const std::vector<std::string> all = names(full);
  STList_Free(full);

  STLineCrossReferenceList* owning = syms({2, 1});
  EXPECT_EQ(ST_SymFromSymIndexList(owning, 0), &a_->syms[2]);
  EXPECT_EQ(ST_SymFromSymIndexList(owning, 2), nullptr);
  STLineCrossReferenceList* none = syms({0});  // main has no label
  for (int32_t keep = 0; keep < 2; ++keep) {
    STList* l = labels();
    EXPECT_EQ(ST_RestrictLinkLabelListToSyms(l, owning, keep), 0);
    std::vector<std::string> owned;  // in the list's own order
    for (const std::string& n : all)
      if (n != "x") owned.push_back(n);
    EXPECT_EQ(names(l), owned);
    STList_Free(l);

    l = labels();
    EXPECT_EQ(ST_RestrictLinkLabelListToSyms(l, none, keep), 0);
    EXPECT_EQ(names(l), keep != 0 ? all : std::vector<std::string>{}) << keep;
    STList_Free(l);
  }
  // No marks are left behind.
  for (int32_t i = 0; i < dnm_->linkLabelCount; ++i)
    EXPECT_EQ(dnm_->linkLabels[i].state & 0xC0, 0) << i;
  STLineCrossReferenceList_Destroy(owning);
  STLineCrossReferenceList_Destroy(none);
}

}  // namespace
