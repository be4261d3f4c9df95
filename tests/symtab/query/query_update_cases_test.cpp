// The searches across .dnm files and the label an update label replaces,
// with an update attached: prog1, prog2 and an update of prog1 whose module
// u replaces prog1's module p (procsearch_program.h describes the records).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/procsearch_program.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"

namespace {

using namespace sttest;

class UpdateCases : public ::testing::Test {
 protected:
  static std::unique_ptr<testsupport::TempDir> dir_;
  static ProcSearchFiles files_;

  static void SetUpTestSuite() {
    dir_ = std::make_unique<testsupport::TempDir>();
    ASSERT_TRUE(write_procsearch_programs(*dir_, &files_));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  STSymbolTable* table_ = nullptr;
  STDnm* prog1_ = nullptr;
  STDnm* prog2_ = nullptr;
  STDnm* update_ = nullptr;

  void SetUp() override {
    table_ = ST_Create(nullptr, 0, nullptr, files_.prog1.c_str());
    ASSERT_NE(table_, nullptr);
    prog2_ = ST_LoadDnmFile(table_, nullptr, files_.prog2.c_str(), 0, 0);
    update_ = ST_LoadDnmFile(table_, nullptr, files_.update.c_str(), 0, 0);
    prog1_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(prog1_, nullptr);
    ASSERT_NE(prog2_, nullptr);
    ASSERT_NE(update_, nullptr);
    ASSERT_EQ(update_->iDnm, 3);
    // The update is linked to its original: module p is replaced by u.
    ASSERT_EQ(prog1_->dloFiles[0].next, &update_->dloFiles[0]);
  }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }
  STLinkLabel* prog1_label(int32_t i) const { return &prog1_->linkLabels[i]; }
};

std::unique_ptr<testsupport::TempDir> UpdateCases::dir_;
ProcSearchFiles UpdateCases::files_;

TEST_F(UpdateCases, UpdateDnmComesFirstInEveryOrder) {
  for (int32_t policy = 0; policy <= 7; ++policy) {
    ASSERT_EQ(ST_SetSearchOrderPolicy(table_, policy), 0);
    for (int32_t iDnm = -1; iDnm <= 3; ++iDnm) {
      STSymHandle handle;
      ST_SymHandleInitForDnm(&handle, table_, iDnm < 0 ? nullptr : ST_DnmFromIDnm(table_, iDnm));
      SCOPED_TRACE("policy " + std::to_string(policy) + ", iDnm " + std::to_string(iDnm));
      STDnmIterator it;
      ST_StartDnmIteration(&it, table_, &handle, 0);
      EXPECT_EQ(ST_NextDnm(&it), update_);
      ST_EndDnmIteration(&it);
      // Every first-hit search answers with the update's own label.
      const STLinkLabel* newF = &update_->linkLabels[0];
      EXPECT_EQ(ST_LinkLabelFromUseName(table_, &handle, "f", 2), newF);
      EXPECT_EQ(ST_LinkLabelFromMangledName(table_, &handle, "_Z1fv", 2), newF);
      EXPECT_EQ(ST_LinkLabelFromLinkName(table_, &handle, "f@@"), newF);
      // Names only the originals have are still found there.
      EXPECT_EQ(ST_LinkLabelFromUseName(table_, &handle, "fx", 2), prog1_label(kLabFx));
    }
  }
}

TEST_F(UpdateCases, ModuleLookupsAskTheUpdateFirst) {
  STDbg* p = ST_DbgFromDloFile(&prog1_->dloFiles[0]);
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* name;
    bool mangled;
    uint64_t begin;
  };
  // f is in the update's module too, fx only in the replaced one.
  const Case cases[] = {
      {"f", false, 0x5000},
      {"_Z1fv", true, 0x5000},
      {"fx", false, 0x1060},
      {"_Z2fxv", true, 0x1060},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const STProc* proc =
        c.mangled ? STDbg_ProcFromMangledName(p, c.name, 0) : STDbg_ProcFromUseName(p, c.name, 0);
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->begin.low, c.begin);
  }
  const STProc* withoutArgs = STDbg_ProcFromUseNameWithoutArgs(p, "f", 0);
  ASSERT_NE(withoutArgs, nullptr);
  EXPECT_EQ(withoutArgs->begin.low, 0x5000u);
}

TEST_F(UpdateCases, OldLabelOfAStaticLabelAlongTheChain) {
  const STLinkLabel* newSproc = &update_->linkLabels[1];
  ASSERT_TRUE(STLinkLabel_Flag(newSproc, 0));
  EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, newSproc), prog1_label(kLabSproc));
  // prog2's sproc is static in a module that u does not replace.
  EXPECT_NE(ST_OldLinkLabelFromUpdateLinkLabel(table_, newSproc), &prog2_->linkLabels[1]);
}

TEST_F(UpdateCases, OldLabelOfAGlobalLabelIsNotTheLabelItself) {
  const STLinkLabel* newF = &update_->linkLabels[0];
  EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, newF), prog1_label(kLabF));
  // The original's own label is not an update's: the first of its name.
  EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, prog1_label(kLabFx)), prog1_label(kLabFx));
}

TEST_F(UpdateCases, ProceduralStaticIsReportedUnimplemented) {
  STLinkLabel procStatic = update_->linkLabels[1];
  STLinkLabel_SetFlag(&procStatic, 1, true);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_OldLinkLabelFromUpdateLinkLabel(table_, &procStatic), nullptr);
  EXPECT_EQ(log.joined(),
            "4:<libst>: unimplemented: [ST_OldLinkLabelFromUpdateLinkLabel]: for procedural "
            "static");
}

TEST_F(UpdateCases, ModuleLookupsEndOnACyclingChain) {
  STDbg* p = ST_DbgFromDloFile(&prog1_->dloFiles[0]);
  ASSERT_NE(p, nullptr);
  // Damage: u claims to be replaced by p, closing the chain p -> u -> p.
  STDloFile* u = &update_->dloFiles[0];
  u->next = &prog1_->dloFiles[0];
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_ProcFromUseName(p, "nowhere", 0), nullptr);
  EXPECT_EQ(STDbg_ProcFromUseNameWithoutArgs(p, "f", 0), nullptr);
  EXPECT_EQ(STDbg_ProcFromMangledName(p, "_Z1fv", 0), nullptr);
  EXPECT_EQ(log.joined(),
            "3:<libst>: [STDbg_ProcFromUseName]: update chain of \"p.o\" does not end|"
            "3:<libst>: [STDbg_ProcFromUseNameWithoutArgs]: update chain of \"p.o\" does not "
            "end|"
            "3:<libst>: [STDbg_ProcFromMangledName]: update chain of \"p.o\" does not end");
  u->next = nullptr;
  log.clear();
  EXPECT_NE(STDbg_ProcFromUseName(p, "f", 0), nullptr);
  EXPECT_EQ(log.joined(), "");
}

}  // namespace
