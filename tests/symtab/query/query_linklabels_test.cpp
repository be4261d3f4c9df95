// Link labels of symbols, labels replaced by updates, one entity across
// modules and run-time support code, over a real two-module C++ program
// (entity_program.h describes its records).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/entity_program.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

using namespace sttest;

class LinkLabels : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* dnm_ = nullptr;
  STDbg* a_ = nullptr;
  STDbg* b_ = nullptr;

  void SetUp() override {
    table_ = entity_program(dir_);
    ASSERT_NE(table_, nullptr);
    dnm_ = ST_DnmFromIDnm(table_, 1);
    a_ = entity_module(table_, 0);
    b_ = entity_module(table_, 1);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }
  STLinkLabel* label(int32_t i) { return &dnm_->linkLabels[i]; }
  // The label's position in the .dnm, -1 for null, -2 for a stray pointer.
  int32_t index_of(const STLinkLabel* l) const {
    if (l == nullptr) return -1;
    if (l < dnm_->linkLabels || l >= dnm_->linkLabels + dnm_->linkLabelCount) return -2;
    return static_cast<int32_t>(l - dnm_->linkLabels);
  }
};

TEST_F(LinkLabels, OfSymbolsThroughEachStep) {
  ST_InitDebugFlagNames();
  ASSERT_EQ(st_debug_flag_values[106], 1);  // the landed default: no sequential scan
  struct Case {
    bool inA;
    int32_t iSym;
    int32_t label;
    const char* why;
  };
  const Case cases[] = {
      {true, kA_f, 0, "procedure by mangled name"},
      {true, kA_g, 1, "procedure by mangled name"},
      {false, kB_k, 2, "procedure of the second module"},
      {true, kA_shared, 3, "link name, own label"},
      {false, kB_shared, 3, "link name, another module's label at the extern's address"},
      {true, kA_counter, 4, "mangled name shared with b's static: the module's own"},
      {true, kA_dup, 11, "mangled name shared with b's dup: the module's own"},
      {false, kB_dup, 12, "mangled name shared with a's dup: the module's own"},
      {false, kB_k_data, 8, "link name"},
      {true, kA_other, 9, "link name of b's label, own label by mangled name"},
      {true, kA_st2, 10, "no name matches: Static Labels"},
      {true, kA_h, 5, "optimized away: the Undefined label of its name"},
      {true, kA_decl, 6, "declaration: the Undefined label of its use name"},
      {true, kA_hidden, -1, "only a sequential scan finds it"},
      {true, kA_T, -1, "a typedef has no label"},
      {true, kA_x, -1, "a parameter has no label"},
  };
  for (const Case& c : cases) {
    STDbg* dbg = c.inA ? a_ : b_;
    EXPECT_EQ(index_of(ST_LinkLabelFromSym(&dbg->syms[c.iSym])), c.label) << c.why;
  }

  {
    FlagScope scan(106, 0);
    EXPECT_EQ(index_of(ST_LinkLabelFromSym(&a_->syms[kA_hidden])), 7);
    EXPECT_EQ(index_of(ST_LinkLabelFromSym(&a_->syms[kA_T])), -1);
  }
  EXPECT_EQ(ST_LinkLabelFromSym(nullptr), nullptr);
  STSym unowned = a_->syms[kA_shared];
  unowned.dbg = nullptr;
  EXPECT_EQ(ST_LinkLabelFromSym(&unowned), nullptr);
}

TEST_F(LinkLabels, ALinkNameOfAnotherModuleFallsThroughToTheOwnLabel) {
  // Copies of a's statics whose link name is b's k_data: b's label does not
  // fit them (another module, and they are not externs).
  const ISS kData = ST_MemoryISSFromString("k_data");
  STSym st2 = a_->syms[kA_st2];
  st2.linkName = kData;
  EXPECT_EQ(index_of(ST_LinkLabelFromSym(&st2)), 10);  // Static Labels

  STSym hidden = a_->syms[kA_hidden];
  hidden.linkName = kData;
  EXPECT_EQ(ST_LinkLabelFromSym(&hidden), nullptr);
  FlagScope scan(106, 0);
  EXPECT_EQ(index_of(ST_LinkLabelFromSym(&hidden)), 7);  // the sequential scan

  // An extern at the linked label's address takes it.
  STSym other = a_->syms[kA_other];
  other.value = 0x9000;
  EXPECT_EQ(index_of(ST_LinkLabelFromSym(&other)), 8);
}

TEST_F(LinkLabels, OfDescriptors) {
  STVar var;
  ST_InitVar(&var, table_);
  EXPECT_EQ(ST_LinkLabelFromVar(&var), nullptr);
  var.asym = a_->syms[kA_counter];
  EXPECT_EQ(index_of(ST_LinkLabelFromVar(&var)), 4);
  var.asym = b_->syms[kB_dup];
  EXPECT_EQ(index_of(ST_LinkLabelFromVar(&var)), 12);
  EXPECT_EQ(ST_LinkLabelFromVar(nullptr), nullptr);
}

TEST_F(LinkLabels, StaticLabelsOfSymbols) {
  EXPECT_EQ(ST_IsStaticLinkLabelFromSym(&a_->syms[kA_counter]), 1);
  EXPECT_EQ(ST_IsStaticLinkLabelFromSym(&a_->syms[kA_shared]), 0);
  EXPECT_EQ(ST_IsStaticLinkLabelFromSym(&a_->syms[kA_T]), 0);  // no label
  EXPECT_EQ(ST_IsStaticLinkLabelFromSym(nullptr), 0);

  // A C++ member function "S::f" whose label is static: not a file-scope
  // static while FixClassMemXref is on (its default).
  STLinkLabel_SetFlag(label(0), 0, true);
  STSym member = a_->syms[kA_f];
  member.useName = ST_MemoryISSFromString("S::f");
  EXPECT_EQ(ST_IsStaticLinkLabelFromSym(&member), 0);
  EXPECT_EQ(ST_IsStaticLinkLabelFromSym(&a_->syms[kA_f]), 1);  // no "::"
  {
    FlagScope fix(87, 0);
    EXPECT_EQ(ST_IsStaticLinkLabelFromSym(&member), 1);
  }
  // Only C++ modules have member functions.
  a_->files[0].language = ST_LC_C;
  EXPECT_EQ(ST_IsStaticLinkLabelFromSym(&member), 1);
  a_->files[0].language = ST_LC_CPP;
  STLinkLabel_SetFlag(label(0), 0, false);
  EXPECT_EQ(ST_IsStaticLinkLabelFromSym(&member), 0);
}

TEST_F(LinkLabels, OldLabelsOfUpdateLabels) {
  // A procedural static (label flags 0 and 1) is not followed.
  STLinkLabel procStatic = *label(4);
  STLinkLabel_SetFlag(&procStatic, 1, true);
  {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, &procStatic), nullptr);
    EXPECT_EQ(log.joined(),
              "4:<libst>: unimplemented: [ST_OldLinkLabelFromUpdateLinkLabel]: for procedural "
              "static");
  }
  // A global label: the first of its mangled name and class in the table.
  EXPECT_EQ(index_of(ST_OldLinkLabelFromUpdateLinkLabel(table_, label(3))), 3);
  EXPECT_EQ(index_of(ST_OldLinkLabelFromUpdateLinkLabel(table_, label(1))), 1);
  EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, nullptr), nullptr);

  // A static label: along the dlo files its module replaced. Without
  // updates there are none.
  EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, label(4)), nullptr);

  // Module a replacing module b: b's static "counter" (label 13).
  STDloFile* a = &dnm_->dloFiles[0];
  STDloFile* b = &dnm_->dloFiles[1];
  a->prev = b;
  EXPECT_EQ(index_of(ST_OldLinkLabelFromUpdateLinkLabel(table_, label(4))), 13);
  // A static st2x of module a: b has none.
  STLinkLabel st2 = *label(10);
  STLinkLabel_SetFlag(&st2, 0, true);
  EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, &st2), nullptr);

  // A chain that comes back on itself ends.
  b->prev = a;
  STLinkLabel nowhere = st2;
  nowhere.mangleName = ST_MemoryISSFromString("nowhere");
  {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, &nowhere), nullptr);
    EXPECT_EQ(log.joined(),
              "3:<libst>: [ST_OldLinkLabelFromUpdateLinkLabel]: update chain of \"nowhere\" does "
              "not end");
  }
  a->prev = nullptr;
  b->prev = nullptr;
}

TEST_F(LinkLabels, OneEntityAcrossModules) {
  struct Case {
    const STSym* x;
    const STSym* y;
    int32_t same;
    const char* why;
  };
  const Case cases[] = {
      {&a_->syms[kA_shared], &b_->syms[kB_shared], 1, "one extern in two modules"},
      {&b_->syms[kB_shared], &a_->syms[kA_shared], 1, "either way round"},
      {&a_->syms[kA_T], &b_->syms[kB_T], 1, "one typedef"},
      {&a_->syms[kA_S], &b_->syms[kB_S], 1, "one struct"},
      {&a_->syms[kA_shared], &a_->syms[kA_shared], 1, "the same record"},
      {&a_->syms[kA_T], &a_->syms[kA_fT], 0, "two symbols of one module"},
      {&a_->syms[kA_dup], &b_->syms[kB_dup], 0, "statics are not shared"},
      {&a_->syms[kA_f], &b_->syms[kB_k], 0, "procedures are not compared"},
      {&a_->syms[kA_shared], &b_->syms[kB_k_data], 0, "other names and address"},
      {&a_->syms[kA_shared], nullptr, 0, "null"},
      {nullptr, &b_->syms[kB_shared], 0, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(ST_IsSameSymAcrossDbgs(c.x, c.y), c.same) << c.why;

  // Each compared field of b's extern changed in turn.
  const STSym& shared = b_->syms[kB_shared];
  STSym changed[6] = {shared, shared, shared, shared, shared, shared};
  changed[0].value = 0x8004;
  changed[1].sc = 3;
  changed[2].stm = 1;
  changed[3].parentClass = 1;
  changed[4].mangledName = ST_MemoryISSFromString("sharedx");
  changed[5].linkName = 0;
  for (const STSym& c : changed) EXPECT_EQ(ST_IsSameSymAcrossDbgs(&a_->syms[kA_shared], &c), 0);

  // Names compare in the case rule of the first symbol's language.
  STSym upper = shared;
  upper.useName = ST_MemoryISSFromString("SHARED");
  upper.mangledName = ST_MemoryISSFromString("Shared");
  upper.linkName = ST_MemoryISSFromString("sHARED");
  EXPECT_EQ(ST_IsSameSymAcrossDbgs(&a_->syms[kA_shared], &upper), 0);
  a_->files[0].language = ST_LC_FORTRAN;
  EXPECT_EQ(ST_IsSameSymAcrossDbgs(&a_->syms[kA_shared], &upper), 1);
  EXPECT_EQ(ST_IsSameSymAcrossDbgs(&upper, &a_->syms[kA_shared]), 0);  // b is C++
  a_->files[0].language = ST_LC_CPP;
}

TEST(SupportCode, RunTimeNames) {
  struct Case {
    const char* name;
    int32_t support;
  };
  const Case cases[] = {
      {"__throw", 1},
      {"__sti___init_x", 1},
      {"__throwx", 0},
      {"_throw", 0},
      {"__THROW", 0},
      {"__rethrow", 1},
      {"__internal_rethrow", 1},
      {"__throw_setup_dtor", 1},
      {"__qxr_cxx_guard_acquire", 1},
      {"__qxr_eh_setjmpsetjmp", 1},
      {"__destroy_exception_object", 1},
      {"__dynamic_cast_ref", 1},
      {"__exception_caught", 1},
      {"__get_eh_globals", 1},
      {"__pure_virtual_called", 1},
      {"__record_needed_destruction", 1},
      {"__buildin_vla", 1},
      {"__buildin_vla_free", 1},
      {"_dt_Q2_3abc", 1},
      {"_dt_Q2", 0},
      {"__sti__", 0},
      {"throw", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_IsCppRuntimeSupportProcName(c.name), c.support) << (c.name ? c.name : "(null)");
}

TEST_F(LinkLabels, SupportLabels) {
  // Copies of label 0 ("f" of module a, a Procedure) against module a's dlo
  // file: flag 5 says the module has procedure information.
  struct Case {
    std::vector<int32_t> labelFlags;
    int32_t llc;
    bool dloFlag5;
    int32_t dloLanguage;
    const char* use;
    int32_t support;
    const char* why;
  };
  const Case cases[] = {
      {{24}, 0, false, ST_LC_CPP, "f", 1, "marked as support code"},
      {{24}, 2, false, ST_LC_CPP, "f", 1, "marked, of the class asked"},
      {{24}, 1, false, ST_LC_CPP, "f", 0, "marked, of another class"},
      {{}, 0, true, ST_LC_CPP, "f", 1, "no source in a module with procedure information"},
      {{}, 0, true, ST_LC_ASSEMBLY, "f", 0, "assembly code has no source"},
      {{2}, 0, true, ST_LC_CPP, "f", 0, "flag 2"},
      {{18}, 0, true, ST_LC_CPP, "f", 0, "flag 18"},
      {{2}, 0, true, ST_LC_CPP, "__throw", 0, "a module with procedure information decides"},
      {{}, 0, false, ST_LC_CPP, "__throw", 1, "the run-time's name"},
      {{}, 1, false, ST_LC_CPP, "__sti___x", 1, "the run-time's name, any class"},
      {{}, 0, false, ST_LC_CPP, "f", 0, "an ordinary name"},
  };
  STDloFile* dlo = &dnm_->dloFiles[0];
  for (const Case& c : cases) {
    STLinkLabel l = *label(0);
    for (int32_t f : c.labelFlags) STLinkLabel_SetFlag(&l, f, true);
    l.useName = ST_MemoryISSFromString(c.use);
    STDloFile_SetFlag(dlo, 5, c.dloFlag5);
    dlo->language = static_cast<uint8_t>(c.dloLanguage);
    EXPECT_EQ(ST_IsSupportLinkLabel(&l, c.llc), c.support) << c.why;
  }
  STDloFile_SetFlag(dlo, 5, false);
  dlo->language = ST_LC_CPP;

  // A label of no module, or of one past the table, is never support code.
  testsupport::MessageLog log;
  STLinkLabel stray = *label(5);
  STLinkLabel_SetFlag(&stray, 24, true);
  EXPECT_EQ(ST_IsSupportLinkLabel(&stray, 0), 0);
  stray.iDbg = 2;
  EXPECT_EQ(ST_IsSupportLinkLabel(&stray, 0), 0);
  EXPECT_EQ(ST_IsSupportLinkLabel(nullptr, 0), 0);
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(LinkLabels, SupportProcedures) {
  STProc* f = &a_->procs[0];
  STProc* g = &a_->procs[1];
  STProc* h = &a_->procs[2];
  STProc* k = &b_->procs[0];
  EXPECT_EQ(ST_IsSupportProc(f), 0);  // it has line stabs
  EXPECT_EQ(ST_IsSupportProc(g), 1);  // no lines, no flags
  EXPECT_EQ(ST_IsSupportProc(h), 0);  // stored flag 2
  EXPECT_EQ(ST_IsSupportProc(k), 1);
  EXPECT_EQ(ST_IsSupportProc(nullptr), 0);

  STProc flagged = *g;
  STProc_SetFlag(&flagged, 1, 2, true);  // where the reader puts stored flag 7
  EXPECT_EQ(ST_IsSupportProc(&flagged), 0);

  a_->files[0].language = ST_LC_ASSEMBLY;
  EXPECT_EQ(ST_IsSupportProc(g), 0);
  a_->files[0].language = ST_LC_CPP;

  // A module without procedure information asks the procedure's label.
  a_->fHasSourceInfo = 0;
  EXPECT_EQ(ST_IsSupportProc(g), 0);
  STDloFile_SetFlag(&dnm_->dloFiles[0], 5, true);
  EXPECT_EQ(ST_IsSupportProc(g), 1);
  STDloFile_SetFlag(&dnm_->dloFiles[0], 5, false);
  a_->fHasSourceInfo = 1;
}

TEST(SupportCode, LibraryPaths) {
  struct Case {
    const char* path;
    int32_t library;
  };
  const Case cases[] = {
      {"/opt/qxr/libcxx/src/x.cc", 1},
      {"/opt/qxr/SCXX/x.h", 1},
      {"/opt/qxr/libcxx/a/b/x.cc", 0},
      {"/opt/qxr/LibCxx/x.h", 1},
      {"/opt/qxr/scxx/include/x.h", 1},
      {"C:\\qxr\\libcxx\\src\\x.cc", 1},
      {"libcxx/x.cc", 1},
      {"libcxx/src/x.cc", 1},
      {"x.cc", 0},
      {"/libcxx", 0},
      {"/opt/libcxxx/x.cc", 0},
      {"/opt/qxr/scxx", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_IsCppLibraryPath(c.path), c.library) << (c.path ? c.path : "(null)");
}

}  // namespace
