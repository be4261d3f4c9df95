// Symbol handles over a real program: a .dnm of two Fortran modules written
// by stgen with its .dla, attached to a symbol table, so scopes are found
// through the link labels and the modules they load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/tables/gadr.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dla_support.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DnmDescription;

using sttest::adr;

class SymHandles : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* dnm_ = nullptr;

  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  void SetUp() override {
    const std::string a = dir_.file("a.dbo"), b = dir_.file("b.dbo");
    sttest::write_module(a, 0);
    sttest::write_module(b, 1);
    DnmDescription d;
    d.dlo({.name = "a.dbo", .base = "a.dbo", .magic = sttest::module_magic(0), .language = 4});
    d.dlo({.name = "b.dbo", .base = "b.dbo", .magic = sttest::module_magic(1), .language = 3});
    // Module 0's procedures m00x [0x1000, 0x1040) and p00x [0x1040, 0x1060).
    d.label({.use = "m00x", .iDbg = 0, .iSym = 0, .adr = 0x1000, .size = 0x40});  // 0
    d.label({.use = "p00x", .iDbg = 0, .iSym = 3, .adr = 0x1040, .size = 0x20});  // 1
    d.label({.use = "dat",
             .iDbg = 1,
             .iSym = 1,
             .adr = 0x8000,
             .size = 8,
             .sc = ST_SC_DATA,
             .llc = 1});                                          // 2
    d.label({.use = "abs", .adr = 0x9000, .size = 4, .llc = 1});  // 3
    d.source_file({.base = "main.c", .rel = "src/main.c", .iDbg = 0, .iFile = 0});
    const std::string dnm = dir_.file("prog.dnm");
    ASSERT_TRUE(d.write_program(dnm, dir_.file("prog.dla"), {a, b}));
    table_ = ST_Create(nullptr, 0, nullptr, dnm.c_str());
    ASSERT_NE(table_, nullptr);
    dnm_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(dnm_, nullptr);
  }

  static void expect_empty(const STSymHandle& h, STSymbolTable* table) {
    EXPECT_EQ(h.symTab, table);
    EXPECT_EQ(h.iDnm, -1);
    EXPECT_EQ(h.iDlo, -1);
    EXPECT_EQ(h.iProc, -1);
    EXPECT_EQ(h.dnm, nullptr);
    EXPECT_EQ(h.dbg, nullptr);
    EXPECT_EQ(h.proc, nullptr);
    EXPECT_EQ(h.language, 0);
    EXPECT_EQ(h.languageIgnoresCase, 0);
    EXPECT_EQ(h.ignoreCase, 0);
    EXPECT_EQ(h.keepTypedefs, 0);
  }
};

TEST(SymHandle, InitCopyAndNullHandles) {
  STSymHandle h;
  std::memset(&h, 0x5A, sizeof h);
  auto* table = reinterpret_cast<STSymbolTable*>(0x10);
  EXPECT_EQ(ST_SymHandleInit(&h, table), 0);
  EXPECT_EQ(h.symTab, table);
  EXPECT_EQ(h.iDnm, -1);
  EXPECT_EQ(h.iDlo, -1);
  EXPECT_EQ(h.iProc, -1);
  EXPECT_EQ(h.dnm, nullptr);
  EXPECT_EQ(h.proc, nullptr);
  EXPECT_EQ(h.language, 0);
  EXPECT_EQ(h.spare, 0);
  // Callers never test it: it answers 1 although it succeeded.
  EXPECT_EQ(ST_SymHandleInitFor(&h, table), 1);
  EXPECT_EQ(ST_SymHandleInit(nullptr, table), -1);
  EXPECT_EQ(ST_SymHandleInitForDnm(nullptr, table, nullptr), -1);
  EXPECT_EQ(ST_SymHandleInitForDbg(nullptr, table, nullptr), -1);
  EXPECT_EQ(ST_SymHandleInitForProc(nullptr, table, nullptr), -1);
  EXPECT_EQ(ST_SymHandleInitForLinkLabel(nullptr, table, nullptr), -1);
  EXPECT_EQ(ST_SymHandleInitForAdr32(nullptr, table, 0), -1);
  EXPECT_EQ(ST_SymHandleSetIgnoreCase(nullptr, 1), 0);

  h.iDnm = 3;
  h.ignoreCase = 1;
  STSymHandle copy;
  EXPECT_EQ(ST_SymHandleCopy(&copy, &h), 0);
  EXPECT_EQ(copy.iDnm, 3);
  EXPECT_EQ(copy.ignoreCase, 1);
  EXPECT_EQ(copy.symTab, table);
  // A null source leaves the destination empty, without a table.
  EXPECT_EQ(ST_SymHandleCopy(&copy, nullptr), 1);
  EXPECT_EQ(copy.symTab, nullptr);
  EXPECT_EQ(copy.iDnm, -1);
  EXPECT_EQ(copy.ignoreCase, 0);
}

TEST(SymHandle, NarrowLanguageComesFromTheDebugFlag) {
  STSymHandle h;
  ST_SetDebugFlagFNumber(29, 1);
  ST_SymHandleInit(&h, nullptr);
  EXPECT_EQ(h.narrowLanguage, 1);
  ST_SetDebugFlagFNumber(29, 0);
  ST_SymHandleInit(&h, nullptr);
  EXPECT_EQ(h.narrowLanguage, 0);
}

TEST(SymHandle, NewHandlesAreEmpty) {
  STSymHandle* h = ST_SymHandleNew();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->symTab, nullptr);
  EXPECT_EQ(h->iDnm, -1);
  EXPECT_EQ(ST_SymHandleFree(h), 0);
  auto* table = reinterpret_cast<STSymbolTable*>(0x20);
  h = ST_SymHandleNewFor(table);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->symTab, table);
  EXPECT_EQ(h->iProc, -1);
  ST_SymHandleFree(h);
}

TEST(SymHandle, CaseRulesOfLanguages) {
  struct Case {
    int32_t lc;
    int32_t caseSensitive;
  };
  const Case cases[] = {{0, 1}, {1, 0}, {3, 1}, {4, 0}, {7, 1}, {30, 1}, {31, 1}, {-1, 1}};
  for (const Case& c : cases) EXPECT_EQ(ST_IsCaseSensitiveLanguage(c.lc), c.caseSensitive) << c.lc;
}

TEST(SymHandle, LanguagesOfModulesAndProcedures) {
  // The first file record decides over the header; without files the
  // header does.
  STFile files[1]{};
  files[0].language = 4;
  STDbg dbg{};
  dbg.language = 3;
  EXPECT_EQ(STDbg_Language(&dbg), 3);
  dbg.files = files;
  dbg.fileCount = 1;
  EXPECT_EQ(STDbg_Language(&dbg), 4);
  EXPECT_EQ(STDbg_Language(nullptr), 0);

  // A C++ procedure whose names are one string in a module marked with dlo
  // flag 0 reads as C; with distinct names it stays C++.
  STDloFile dlo{};
  STDloFile_SetFlag(&dlo, 0, true);
  STDbg cpp{};
  cpp.language = 3;
  cpp.dloFile = &dlo;
  STProc proc{};
  proc.dbg = &cpp;
  proc.iFile = -1;
  proc.useName = 5;
  proc.mangledName = 5;
  EXPECT_EQ(ST_LanguageFromProc(&proc), 0);
  proc.mangledName = 9;
  EXPECT_EQ(ST_LanguageFromProc(&proc), 3);
  proc.mangledName = 5;
  STDloFile_SetFlag(&dlo, 0, false);
  EXPECT_EQ(ST_LanguageFromProc(&proc), 3);
  EXPECT_EQ(ST_LanguageFromProc(nullptr), 0);
}

TEST_F(SymHandles, ProcedureScopes) {
  const gadr at = adr(0x1048);
  STProc* proc = ST_ProcFromAdr(table_, nullptr, &at);
  ASSERT_NE(proc, nullptr);
  EXPECT_STREQ(STDbg_StringFromISS(proc->dbg, proc->useName), "p00x");

  STSymHandle h;
  EXPECT_EQ(ST_SymHandleInitForAdr32(&h, table_, 0x1048), 0);
  EXPECT_EQ(h.proc, proc);
  EXPECT_EQ(h.dbg, proc->dbg);
  EXPECT_EQ(h.dnm, dnm_);
  EXPECT_EQ(h.iDnm, 1);
  EXPECT_EQ(h.iDlo, 0);
  EXPECT_EQ(h.iProc, 1);
  // The module's file record says Fortran: names match in any case.
  EXPECT_EQ(h.language, 1);
  EXPECT_EQ(h.languageIgnoresCase, 1);
  EXPECT_EQ(h.ignoreCase, 1);
  EXPECT_EQ(ST_SymHandleSetIgnoreCase(&h, 0), 1);
  EXPECT_EQ(h.ignoreCase, 0);
  EXPECT_EQ(h.languageIgnoresCase, 1);

  // Outside every procedure (a data label, an address no label holds) the
  // handle stays empty.
  for (uint32_t adr : {0x8004u, 0x7000u}) {
    EXPECT_EQ(ST_SymHandleInitForAdr32(&h, table_, adr), 0) << adr;
    expect_empty(h, table_);
  }

  STSymHandle byDbg;
  EXPECT_EQ(ST_SymHandleInitForDbg(&byDbg, table_, proc->dbg), 0);
  EXPECT_EQ(byDbg.proc, nullptr);
  EXPECT_EQ(byDbg.iProc, -1);
  EXPECT_EQ(byDbg.dbg, proc->dbg);
  EXPECT_EQ(byDbg.iDnm, 1);
  EXPECT_EQ(byDbg.iDlo, 0);
  EXPECT_EQ(byDbg.language, 1);
  EXPECT_EQ(byDbg.ignoreCase, 1);
  EXPECT_EQ(ST_SymHandleInitForDbg(&byDbg, table_, nullptr), 0);
  expect_empty(byDbg, table_);
}

TEST_F(SymHandles, DnmAndLinkLabelScopes) {
  STSymHandle h;
  EXPECT_EQ(ST_SymHandleInitForDnm(&h, table_, dnm_), 0);
  EXPECT_EQ(h.dnm, dnm_);
  EXPECT_EQ(h.iDnm, 1);
  EXPECT_EQ(h.iDlo, -1);
  EXPECT_EQ(h.dbg, nullptr);
  EXPECT_EQ(ST_SymHandleInitForDnm(&h, table_, nullptr), 0);
  expect_empty(h, table_);

  // Module 1 is not loaded: the scope names it without its .dbg and takes
  // the language its dlo file records (C++, case-sensitive).
  EXPECT_EQ(ST_SymHandleInitForLinkLabel(&h, table_, &dnm_->linkLabels[2]), 0);
  EXPECT_EQ(h.dnm, dnm_);
  EXPECT_EQ(h.iDnm, 1);
  EXPECT_EQ(h.iDlo, 1);
  EXPECT_EQ(h.dbg, nullptr);
  EXPECT_EQ(h.language, 3);
  EXPECT_EQ(h.ignoreCase, 0);

  // Once the module is loaded its own file record decides.
  const gadr at = adr(0x1000);
  STProc* proc = ST_ProcFromAdr(table_, nullptr, &at);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(ST_SymHandleInitForLinkLabel(&h, table_, &dnm_->linkLabels[0]), 0);
  EXPECT_EQ(h.dbg, proc->dbg);
  EXPECT_EQ(h.iDlo, 0);
  EXPECT_EQ(h.language, 1);
  EXPECT_EQ(h.ignoreCase, 1);

  // A label outside every module.
  EXPECT_EQ(ST_SymHandleInitForLinkLabel(&h, table_, &dnm_->linkLabels[3]), 0);
  EXPECT_EQ(h.dnm, dnm_);
  EXPECT_EQ(h.iDlo, -1);
  EXPECT_EQ(h.dbg, nullptr);
  EXPECT_EQ(h.language, 0);
  EXPECT_EQ(ST_SymHandleInitForLinkLabel(&h, table_, nullptr), 0);
  expect_empty(h, table_);
}

// The records a scope leads to, in a module read from its file.
TEST_F(SymHandles, RecordsOfTheScope) {
  STSymHandle h;
  ST_SymHandleInitForAdr32(&h, table_, 0x1000);
  ASSERT_NE(h.proc, nullptr);
  EXPECT_EQ(ST_FileFromSymHandle(&h), &h.dbg->files[0]);
  EXPECT_EQ(ST_SourceFileFromSymHandle(&h), &dnm_->sourceFiles[0]);
  EXPECT_STREQ(ST_RelNameFromSourceFile(ST_SourceFileFromSymHandle(&h)), "src/main.c");
  // Without a .dnm the handle names no file.
  STSymHandle noDnm = h;
  noDnm.dnm = nullptr;
  EXPECT_EQ(ST_FileFromSymHandle(&noDnm), nullptr);
  EXPECT_EQ(ST_SourceFileFromSymHandle(&noDnm), nullptr);

  // A procedure and its Procedure-Begin symbol lead to each other; the
  // symbol's skip passes the procedure's symbols (m00x owns 0..2).
  STSym* sym = ST_SymFromProc(h.proc);
  ASSERT_NE(sym, nullptr);
  EXPECT_STREQ(ST_UseNameFromSym(sym), "m00x");
  EXPECT_EQ(ST_ProcFromSym(sym), h.proc);
  EXPECT_EQ(ST_ISymSkipFromSym(sym, 0), 3);
  EXPECT_EQ(ST_DloFileFromSym(sym), &dnm_->dloFiles[0]);
  EXPECT_TRUE(ST_IsLinkLabelOfProc(&dnm_->linkLabels[0], h.proc));
  EXPECT_FALSE(ST_IsLinkLabelOfProc(&dnm_->linkLabels[1], h.proc));
  EXPECT_EQ(ST_SymFromProc(nullptr), nullptr);
  EXPECT_EQ(ST_ProcFromSym(nullptr), nullptr);
}

}  // namespace
