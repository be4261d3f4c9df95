// Link labels of symbols, labels replaced by updates, one entity across
// modules and run-time support code, over a real two-module C++ program
// (entity_program.h describes its records).
#include <gtest/gtest.h>

#include <string>

#include "entity_program.h"
#include "support/message_log.h"
#include "symtab/st_dbg.h"
#include "symtab/st_names.h"
#include "symtab/st_query.h"
#include "symtab/st_symtab.h"
#include "symtab/st_var.h"

namespace {

using namespace sttest;

// Sets a libst debug flag for one scope.
class FlagScope {
 public:
  FlagScope(int32_t n, int32_t value)
      : n_(n), saved_((ST_InitDebugFlagNames(), st_debug_flag_values[n])) {
    ST_SetDebugFlagFNumber(n, value);
  }
  ~FlagScope() { ST_SetDebugFlagFNumber(n_, saved_); }

 private:
  int32_t n_, saved_;
};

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

}  // namespace
