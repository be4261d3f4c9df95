// Helpers between descriptors, their symbols and the .dbg flag word, over
// the modules of a real program.
#include <gtest/gtest.h>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/entity_program.h"
#include "symtab/var/st_var.h"

namespace {

class VarSymHelpers : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDbg* a_ = nullptr;
  STDbg* b_ = nullptr;

  void SetUp() override {
    table_ = sttest::entity_program(dir_);
    ASSERT_NE(table_, nullptr);
    a_ = sttest::entity_module(table_, 0);
    b_ = sttest::entity_module(table_, 1);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }
};

TEST_F(VarSymHelpers, FlagWordBitsOfTheModule) {
  // Module a's flag word is 0x20, module b's 0.
  struct Case {
    int32_t bit, a, b;
  };
  const Case cases[] = {{5, 1, 0},  {4, 0, 0},  {6, 0, 0}, {0, 0, 0},
                        {31, 0, 0}, {32, 0, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ST_IsDbgFlagSet(a_, c.bit), c.a) << c.bit;
    EXPECT_EQ(ST_IsDbgFlagSet(b_, c.bit), c.b) << c.bit;
    EXPECT_EQ(ST_IsDbgFlagSetFromSym(&a_->syms[sttest::kA_S], c.bit), c.a) << c.bit;
  }
  EXPECT_EQ(ST_IsDbgFlagSet(nullptr, 5), 0);
  EXPECT_EQ(ST_IsDbgFlagSetFromSym(nullptr, 5), 0);

  STVar var;
  ST_InitVar(&var, table_);
  EXPECT_EQ(ST_IsDbgFlagSetFromVar(&var, 5), 0);  // no .dbg yet
  var.asym = a_->syms[sttest::kA_S];
  EXPECT_EQ(ST_IsDbgFlagSetFromVar(&var, 5), 1);
  EXPECT_EQ(ST_IsDbgFlagSetFromVar(nullptr, 5), 0);
}

TEST_F(VarSymHelpers, TypeKeysAndTheTableComeFromTheSymbol) {
  STVar var;
  ST_InitVar(&var, nullptr);
  ST_SetVarTypeSym(&var, &b_->syms[sttest::kB_T]);
  EXPECT_EQ(var.typeKey.iDnm, 1);
  EXPECT_EQ(var.typeKey.iDlo, 1);
  EXPECT_EQ(var.typeKey.index, 3);
  EXPECT_EQ(var.symTab, table_);
  EXPECT_EQ(var.origTypeKey.index, -1);  // untouched

  ST_SetVarOrigTypeSym(&var, &a_->syms[sttest::kA_S]);
  EXPECT_EQ(var.origTypeKey.iDnm, 1);
  EXPECT_EQ(var.origTypeKey.iDlo, 0);
  EXPECT_EQ(var.origTypeKey.index, 9);
  EXPECT_EQ(var.typeKey.index, 3);

  // A null symbol clears the key; the descriptor keeps its table.
  ST_SetVarTypeSym(&var, nullptr);
  EXPECT_EQ(var.typeKey.iDnm, -1);
  EXPECT_EQ(var.typeKey.iDlo, -1);
  EXPECT_EQ(var.typeKey.index, -1);
  EXPECT_EQ(var.symTab, table_);
  ST_SetVarTypeSym(nullptr, &a_->syms[0]);  // no crash
  ST_SetVarOrigTypeSym(nullptr, nullptr);
}

TEST_F(VarSymHelpers, TheSymbolRecordOfADescriptor) {
  STVar var;
  ST_InitVar(&var, table_);
  EXPECT_EQ(ST_SymFromVarISym(&var), nullptr);  // built from no symbol
  EXPECT_EQ(ST_SymFromVarISym(nullptr), nullptr);

  var.asym = b_->syms[sttest::kB_k_data];
  var.asym.useName = 0;  // the descriptor's copy may differ from the record
  STSym* record = ST_SymFromVarISym(&var);
  EXPECT_EQ(record, &b_->syms[sttest::kB_k_data]);
  EXPECT_STREQ(STDbg_StringFromISS(b_, record->useName), "k_data");

  testsupport::MessageLog log;
  var.asym.iSym = 8;  // past b's eight symbols
  EXPECT_EQ(ST_SymFromVarISym(&var), nullptr);
  EXPECT_EQ(log.joined(), "3:<libst>: bad iSym (8)");
}

}  // namespace
