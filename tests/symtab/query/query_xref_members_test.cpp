// Cross references of structure members across modules, whose
// counterparts are found through the aggregate's size and member layout,
// and the definition of a label through the line table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symtab/dla_support.h"
#include "symtab/lookup_support.h"
#include "symtab/symsearch_support.h"
#include "symtab/symtab_support.h"
#include "symtab/program_support.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/dbg/st_names.h"
#include "symtab/table/st_properties.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "symtab/common/st_util.h"

namespace {

enum : int32_t {
  kDecl = 1,
  kDef = 3,
  kRead = 4,
  kWrite = 6,
  kAdrTaken = 7,
};
constexpr uint32_t kFirstOnly = 1u << 8;

// Module 0 (C): struct pt {x; y;} and an unnamed struct {a;} named by
// typedef pair. Module 1 (C): struct q with the same layout as pt, then pt.
// Module 2 (C++): a pt of another size, a pt whose second member is not y
// ahead of a matching one, and struct pair {a;} with its typedef.
enum : int32_t { kPt = 1, kX = 2, kY = 3, kAnon = 5, kA = 6 };

// One reference as the tests read it: module, line, kind.
struct Ref {
  int32_t module, line, kind;
  bool operator==(const Ref&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Ref& r) {
  return o << "m" << r.module << ":" << r.line << " k" << r.kind;
}
using V = std::vector<Ref>;

class MemberXref : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDbg* dbg_[3] = {};

  static void aggregate(sttest::ModuleBuilder& m, const char* name, uint64_t size,
                        std::vector<std::pair<const char*, uint64_t>> members) {
    m.open(name, ST_ST_BLOCK_BEGIN, ST_STM_STRUCT, size);
    for (const auto& [use, offset] : members)
      m.sym({.use = use, .value = offset, .sc = ST_SC_INFO, .st = ST_ST_MEMBER});
    m.close();
  }
  static void type_name(sttest::ModuleBuilder& m, const char* name) {
    m.sym({.use = name, .sc = ST_SC_INFO, .st = ST_ST_TYPEDEF, .stm = ST_STM_TYPEDEF});
  }

  void SetUp() override {
    const int32_t lc[3] = {ST_LC_C, ST_LC_C, ST_LC_CPP};
    std::vector<sttest::ProgramModule> modules;
    for (int32_t k = 0; k < 3; ++k) {
      sttest::ModuleBuilder m(lc[k]);
      m.open("m" + std::to_string(k), ST_ST_FILE_BEGIN, ST_STM_FILE);
      if (k == 0) {
        aggregate(m, "pt", 8, {{"x", 0}, {"y", 32}});
        aggregate(m, "", 4, {{"a", 0}});
        type_name(m, "pair");
      } else if (k == 1) {
        aggregate(m, "q", 8, {{"x", 0}, {"y", 32}});
        aggregate(m, "pt", 8, {{"x", 0}, {"y", 32}});
      } else {
        aggregate(m, "pt", 12, {{"x", 0}, {"y", 32}});
        aggregate(m, "pair", 4, {{"a", 0}});
        type_name(m, "pair");
        aggregate(m, "pt", 8, {{"x", 0}, {"w", 32}});
        aggregate(m, "pt", 8, {{"x", 0}, {"y", 32}});
      }
      m.close();
      sttest::DbgDescription d = m.description();
      d.set("magic", sttest::json_quoted(sttest::module_magic(k)));
      if (k == 0) {
        d.cross_reference(kX, 0, 9, 1, kDef);
        d.cross_reference(kY, 0, 10, 1, kRead);
        d.cross_reference(kY, 0, 11, 1, kWrite);
        d.cross_reference(kY, 0, 12, 1, kAdrTaken);
        d.cross_reference(kY, 0, 13, 1, kDecl);
        d.cross_reference(kA, 0, 15, 1, kRead);
      } else if (k == 1) {
        d.cross_reference(3, 0, 30, 1, kRead);  // q's y
        d.cross_reference(7, 0, 20, 1, kDef);   // pt's y
        d.cross_reference(7, 0, 21, 1, kRead);
      } else {
        d.cross_reference(3, 0, 40, 1, kRead);   // y of the larger pt
        d.cross_reference(6, 0, 45, 1, kWrite);  // pair's a
        d.cross_reference(15, 0, 41, 1, kRead);  // y of the second pt of size 8
      }
      modules.push_back({d, lc[k]});
    }
    ASSERT_NO_FATAL_FAILURE(sttest::open_program(dir_, modules, &table_, dbg_));
    ASSERT_EQ(dbg_[2]->syms[15].st, ST_ST_MEMBER);
  }
  void TearDown() override {
    ST_SetProgressFcn(nullptr);
    if (table_ != nullptr) ST_Destroy(table_);
  }

  STSym* sym(int32_t i) { return &dbg_[0]->syms[i]; }

  // The module of a reference: its line numbers are unique per module.
  static int32_t module_of(int32_t line) { return line < 20 ? 0 : (line < 40 ? 1 : 2); }
  static V refs(STCrossReferenceList* list) {
    V out;
    if (list == nullptr) return out;
    for (int32_t i = 0; i < list->count; ++i) {
      auto* l = static_cast<STCrossReferenceLocation*>(ST_ListElementGet(list, i));
      EXPECT_EQ(l->iDnm, 1);
      out.push_back({module_of(l->iLine), l->iLine, l->kind});
    }
    STList_Free(list);
    return out;
  }
};

TEST_F(MemberXref, CounterpartsByLayoutAndName) {
  // q has pt's layout but another name; pt of module 2 another size; the
  // first pt of size 8 there is the only candidate of a named aggregate.
  EXPECT_EQ(refs(ST_AllMemberCrossReferenceListFromSyms(sym(kPt), sym(kY))),
            (V{{0, 13, kDecl},
               {1, 20, kDef},
               {0, 10, kRead},
               {1, 21, kRead},
               {0, 11, kWrite},
               {0, 12, kAdrTaken}}));
  // An unnamed C struct is the C++ struct of the name its typedef gives.
  EXPECT_EQ(refs(ST_AllMemberCrossReferenceListFromSyms(sym(kAnon), sym(kA))),
            (V{{0, 15, kRead}, {2, 45, kWrite}}));
}

TEST_F(MemberXref, KindMasksAndFirstOnly) {
  EXPECT_EQ(refs(ST_WriteMemberCrossReferenceListFromSyms(sym(kPt), sym(kY))),
            (V{{0, 11, kWrite}}));
  EXPECT_EQ(refs(ST_ReadMemberCrossReferenceListFromSyms(sym(kPt), sym(kY))),
            (V{{0, 13, kDecl}, {1, 20, kDef}, {0, 10, kRead}, {1, 21, kRead}}));
  EXPECT_EQ(refs(ST_AddressTakenMemberCrossReferenceListFromSyms(sym(kPt), sym(kY))),
            (V{{0, 12, kAdrTaken}}));
  // First-only ends the walk after the own module's hit.
  const STCrossReferenceFilter f = (1u << kRead) | kFirstOnly;
  EXPECT_EQ(refs(ST_MemberCrossReferenceListFromSyms(sym(kPt), sym(kY), &f)),
            (V{{0, 10, kRead}}));
}

TEST_F(MemberXref, Definitions) {
  STCrossReferenceLocation l;
  // Defined in the own module: that one entry is the answer.
  ASSERT_EQ(ST_MemberDefinitionFromSyms(&l, sym(kPt), sym(kX)), 0);
  EXPECT_EQ(l.iLine, 9);
  // Only declared here: the search goes on to module 1, and the definition
  // found there wins over the declaration that sorts ahead of it.
  for (int32_t ownFirst : {1, 0}) {
    sttest::FlagScope flag(STFLAG_onlySearchForMemberDefInCurDbg, ownFirst);
    ASSERT_EQ(ST_MemberDefinitionFromSyms(&l, sym(kPt), sym(kY)), 0);
    EXPECT_EQ(l.iLine, 20);
    EXPECT_EQ(l.kind, kDef);
  }
  EXPECT_EQ(ST_MemberDefinitionFromSyms(&l, sym(kAnon), sym(kA)), 1);
  EXPECT_EQ(l.iDnm, -1);
  EXPECT_EQ(ST_MemberDefinitionFromSyms(nullptr, sym(kPt), sym(kY)), 1);
  EXPECT_EQ(ST_MemberDefinitionFromSyms(&l, nullptr, sym(kY)), 1);
  EXPECT_EQ(ST_MemberDefinitionFromSyms(&l, sym(kPt), nullptr), 1);
}

int32_t stop_at_first_step(int32_t level, int32_t, const char*, void**) {
  return level > 0 ? 1 : 0;
}

TEST_F(MemberXref, NullArgumentsAndStopRequest) {
  const STCrossReferenceFilter all = 1;
  EXPECT_EQ(ST_MemberCrossReferenceListFromSyms(nullptr, sym(kY), &all), nullptr);
  EXPECT_EQ(ST_MemberCrossReferenceListFromSyms(sym(kPt), nullptr, &all), nullptr);
  EXPECT_EQ(ST_MemberCrossReferenceListFromSyms(sym(kPt), sym(kY), nullptr), nullptr);
  ST_SetProgressFcn(stop_at_first_step);
  EXPECT_EQ(ST_AllMemberCrossReferenceListFromSyms(sym(kPt), sym(kY)), nullptr);
}

// A damaged aggregate whose end index points back before it: its members
// are not counted, no candidate is read past, and the search ends.
TEST_F(MemberXref, BackwardAggregateLinkage) {
  dbg_[1]->syms[4].iAux = 1;
  dbg_[1]->syms[4].st = ST_ST_BLOCK_BEGIN;  // q's end now opens a block pointing back
  dbg_[2]->syms[1].iAux = 0;
  EXPECT_EQ(refs(ST_AllMemberCrossReferenceListFromSyms(sym(kPt), sym(kY))).size(), 6u);
  dbg_[0]->syms[kPt].iAux = kPt;
  const V damaged = refs(ST_AllMemberCrossReferenceListFromSyms(sym(kPt), sym(kY)));
  EXPECT_EQ(damaged.front(), (Ref{0, 13, kDecl}));  // the own module still answers
}

// The definition of a label is the line of the code at its address, or
// the line before it when the label stands alone ahead of that code.
TEST(LabelDefinition, FromTheLineTable) {
  testsupport::TempDir dir;
  sttest::ModuleBuilder m(ST_LC_C);
  m.open("m.c", ST_ST_FILE_BEGIN, ST_STM_FILE);
  const int32_t f = m.open("f", ST_ST_PROC_BEGIN, ST_STM_PROCEDURE, 0x1000, ST_SC_TEXT);
  const int32_t atStart = m.sym({.use = "start", .value = 0x1000, .sc = ST_SC_TEXT, .st = 5});
  const int32_t inside = m.sym({.use = "again", .value = 0x1008, .sc = ST_SC_TEXT, .st = 5});
  const int32_t outside = m.sym({.use = "far", .value = 0x3000, .sc = ST_SC_TEXT, .st = 5});
  const int32_t fEnd = m.close();
  m.at(fEnd).value = 0x1040;
  m.at(f).iAux = m.aux(ST_AUX_ISYM, static_cast<uint32_t>(fEnd + 1));
  m.close();
  sttest::DbgDescription d = m.description();
  d.line_stab(10, 0);
  d.line_stab(12, 8);
  d.line_stab(14, 0x10);
  d.proc({.use = "f",
          .begin = 0x1000,
          .end = 0x1040,
          .iSym = f,
          .iSymMax = fEnd + 1,
          .iLineStab = 0,
          .iLineStabMax = 3,
          .iLine = 10,
          .iLineMax = 20});
  sttest::DnmDescription dnm;
  dnm.label({.use = "f", .mangle = "f", .iDbg = 0, .iSym = f, .adr = 0x1000, .size = 0x40});
  sttest::SingleModuleProgram p = sttest::single_module_program(dir, d, dnm);
  ASSERT_NE(p.dbg, nullptr);

  STCrossReferenceLocation l;
  ASSERT_EQ(ST_DefinitionFromSym(&l, &p.dbg->syms[inside]), 0);
  EXPECT_EQ(l.iLine, 11);  // the stab's line 12 follows the procedure's first line
  EXPECT_EQ(l.iCol, -1);
  EXPECT_EQ(l.kind, kDef);
  EXPECT_EQ(l.iDnm, 1);
  ASSERT_EQ(ST_DefinitionFromSym(&l, &p.dbg->syms[atStart]), 0);
  EXPECT_EQ(l.iLine, 10);  // not before the procedure's first line
  EXPECT_EQ(ST_DefinitionFromSym(&l, &p.dbg->syms[outside]), 1);  // no procedure there
  EXPECT_EQ(l.iDnm, -1);
  EXPECT_EQ(ST_HasDefinitionFromSym(&p.dbg->syms[inside]), 0);  // labels are not searched
  ST_Destroy(p.table);
}

}  // namespace
