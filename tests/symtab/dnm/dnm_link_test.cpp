// From .dnm records to the .dbg records they name: a program of two modules
// written by stgen (.dnm, .dla and the modules' .dbg files), attached to a
// symbol table so the links load modules through its .dla cache.
#include <gtest/gtest.h>

#include <string>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dla_support.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DloRec;
using sttest::DnmDescription;
using sttest::LabelRec;

// Module 1's "MAX" is a Procedure-Declaration; module 0's is an enumeration
// value of the same name.
void write_declaring_module(const std::string& path) {
  // The module starts from a fixture's JSON and is edited by plain text matches. Each pattern,
  // down to its newline and indentation, has to match full41.json as it stands.
  std::string json = testsupport::read_file(std::string(VANTREL_SOURCE_DIR) +
                                            "/tests/symtab/data/dbg/full41.json");
  // Module 1 gets the same magic that build() stores in its second module record, so the .dnm and
  // the .dbg name the same module.
  sttest::replace_once(&json, "\"..bof.main.o..main.c..00000010..00000000\"",
                       sttest::json_quoted(sttest::module_magic(1)));
  sttest::replace_once(&json, "\"main\",", "\"" + sttest::proc_name(1, 0) + "\",");
  sttest::replace_once(&json, "\"puts\",", "\"" + sttest::proc_name(1, 1) + "\",");
  // Turns a symbol of kind 9 into one of kind 35, the kind that the lookup of the Undefined label
  // "MAX" must return.
  sttest::replace_once(&json, "\"st\": 9,\n        \"stm\": 9,",
                       "\"st\": 35,\n        \"stm\": 0,");
  ASSERT_TRUE(testsupport::write_file(path + ".json", json));
  auto w = sttest::run_stgen({"write-dbg", path + ".json", path});
  ASSERT_EQ(w.exit_status, 0) << w.err;
}

// Holds one table with the two-module program attached. The .dnm is reached through the table, so
// TearDown destroys the table and does not detach dnm_ separately.
class RecordLinks : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* dnm_ = nullptr;

  // The table stays null when build() stops early, hence the check. dir_ is removed only after
  // TearDown, when the fixture itself is destroyed.
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  // Writes the program with the .dnm version given and attaches it.
  void build(const std::string& version = "43") {
    const std::string a = dir_.file("a.dbo"), b = dir_.file("b.dbo");
    sttest::write_module(a, 0);
    write_declaring_module(b);
    DnmDescription d;
    d.set("version", version);
    // The order of these calls gives the module indexes: a.dbo is 0 and b.dbo is 1, matching the
    // iDbg values below and the path list given to write_program.
    d.dlo({.name = "a.dbo", .base = "a.dbo", .magic = sttest::module_magic(0)});
    d.dlo({.name = "b.dbo", .base = "b.dbo", .magic = sttest::module_magic(1)});
    // The tests address labels by their position here, so a new label belongs at the end. This one
    // names no module, which leaves only its name to search by.
    d.label({.use = "MAX", .llc = 11});                                         // 0
    d.label({.use = "m00x", .iDbg = 0, .iSym = 0});                             // 1
    d.label({.use = "dat", .iDbg = 0, .iSym = 1, .sc = ST_SC_DATA, .llc = 1});  // 2
    d.label({.use = "p01x",
             .mangle = "p01x",
             .iDbg = 1,
             .iSym = 3,
             .llc = 11,  // 3
             .flags = 1u << 18});
    d.label({.use = "bad", .iDbg = 1, .iSym = 5, .llc = 11, .flags = 1u << 18});  // 4
    d.label({.use = "nothing", .llc = 11});                                       // 5
    d.source_file({.base = "main.c", .rel = "src/main.c", .iDbg = 0, .iFile = 0});
    // Differs from the record above only in iFile. Version 11 reads that number as a symbol index,
    // and symbol 2 is not a File-Begin symbol.
    d.source_file({.base = "main.c", .rel = "src/main.c", .iDbg = 0, .iFile = 2});
    d.type({.use = "argc", .mangled = "argc", .iDbg = 0, .iSym = 1, .stm = 0});
    // The mangled name "zzz" cannot lead back from the symbol to this type, so the reverse lookup
    // has to match module 0 and symbol 0.
    d.type({.use = "byindex", .mangled = "zzz", .iDbg = 0, .iSym = 0, .stm = 2});
    const std::string dnm = dir_.file("prog.dnm");
    ASSERT_TRUE(d.write_program(dnm, dir_.file("prog.dla"), {a, b}));
    table_ = ST_Create(nullptr, 0, nullptr, dnm.c_str());
    ASSERT_NE(table_, nullptr);
    dnm_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(dnm_, nullptr);
  }
  STLinkLabel* label(int32_t i) { return &dnm_->linkLabels[i]; }
  STDloFile* dlo(int32_t i) { return &dnm_->dloFiles[i]; }
  // A name is an offset into the strings of its own module, so it is resolved through the record's
  // dbg, whichever module that is.
  std::string use(const STSym* s) {
    return s == nullptr ? "<none>" : STDbg_StringFromISS(s->dbg, s->useName);
  }
  std::string use(const STProc* p) {
    return p == nullptr ? "<none>" : STDbg_StringFromISS(p->dbg, p->useName);
  }
};

TEST_F(RecordLinks, UndefinedLabelFindsTheFirstProcedureDeclaration) {
  // A failed ASSERT in build() returns from build() alone. This wrapper ends the test before it
  // can use a null dnm_.
  ASSERT_NO_FATAL_FAILURE(build());
  STSym* sym = ST_SymFromLinkLabel(label(0));
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(use(sym), "MAX");
  EXPECT_EQ(sym->st, 35);
  EXPECT_EQ(sym->dbg->iDlo, 1);
  // The walk's temporary loads are gone; the answer's module stays as asked.
  EXPECT_EQ(dlo(0)->dbg, nullptr);
  EXPECT_EQ(dlo(1)->dbg, sym->dbg);
  EXPECT_EQ(dlo(1)->dbgLoadType, 1);
  // No symbol is called "nothing", so the walk runs through both modules without an answer and
  // must still unload module 0.
  EXPECT_EQ(ST_SymFromLinkLabel(label(5)), nullptr);
  EXPECT_EQ(dlo(0)->dbg, nullptr);
  // With a module index the symbol is taken directly.
  EXPECT_EQ(use(ST_SymFromLinkLabel(label(1))), "m00x");
}

TEST_F(RecordLinks, ProcsOfLabels) {
  ASSERT_NO_FATAL_FAILURE(build());
  EXPECT_EQ(ST_ProcFromLinkLabel(label(2)), nullptr);  // a Data label
  // Has to come before the next lookup, which loads module 0 to reach the proc of label 1.
  EXPECT_EQ(dlo(0)->dbg, nullptr);                     // nothing was loaded
  EXPECT_EQ(use(ST_ProcFromLinkLabel(label(1))), "m00x");
  EXPECT_EQ(use(ST_ProcFromLinkLabel(label(3))), "p01x");  // flag 18, a Procedure-Begin
  EXPECT_EQ(ST_ProcFromLinkLabel(label(4)), nullptr);      // flag 18, not one
  EXPECT_EQ(ST_ProcFromLinkLabel(label(0)), nullptr);      // Undefined without flags 5, 18
  // Compares pointers: both ways must reach the same record in the loaded module. The lookup of
  // label 3 above has already loaded module 1. The last argument of the name lookup selects case
  // folding, so "P01X" is found with 1 and not with 0.
  EXPECT_EQ(STDbg_ProcFromMangledName(dlo(1)->dbg, "p01x", 0), ST_ProcFromLinkLabel(label(3)));
  EXPECT_EQ(STDbg_ProcFromMangledName(dlo(1)->dbg, "P01X", 0), nullptr);
  EXPECT_NE(STDbg_ProcFromMangledName(dlo(1)->dbg, "P01X", 1), nullptr);
  EXPECT_EQ(ST_DbgFromDloFile(dlo(0)), dlo(0)->dbg);
  EXPECT_EQ(ST_DbgFromLinkLabel(label(3), 0, 1), dlo(1)->dbg);
}

TEST_F(RecordLinks, SymbolsFilesAndTypes) {
  ASSERT_NO_FATAL_FAILURE(build());
  STDbg* first = ST_DbgFromDloFile(dlo(0));
  ASSERT_NE(first, nullptr);
  // The pair is symbol 3 of module 1. With a last argument of 0 the pair's module is used and
  // gives "p01x"; with 1 the symbol is taken from the module passed in, module 0, and gives
  // "p00x".
  const STDloAndISym other{3, 1};
  EXPECT_EQ(use(ST_SymFromDloAndISym(&other, first, 0)), "p01x");
  EXPECT_EQ(use(ST_SymFromDloAndISym(&other, first, 1)), "p00x");
  // The program has modules 0 and 1, so index 2 is the first one out of range.
  const STDloAndISym outside{3, 2};
  EXPECT_EQ(ST_SymFromDloAndISym(&outside, first, 0), nullptr);

  STFile* file = ST_FileFromSourceFileDefault(&dnm_->sourceFiles[0]);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(ST_BaseNameFromFile(file), "main.c");

  STSym* argc = ST_SymFromUserType(&dnm_->userTypes[0]);
  EXPECT_EQ(use(argc), "argc");
  EXPECT_EQ(ST_UserTypeFromSym(argc), &dnm_->userTypes[0]);  // by mangled name and kind
  STSym* proc = ST_SymFromUserType(&dnm_->userTypes[1]);
  EXPECT_EQ(use(proc), "m00x");
  EXPECT_EQ(ST_UserTypeFromSym(proc), &dnm_->userTypes[1]);  // by module and index
}

TEST_F(RecordLinks, OldDnmNamesFilesByTheirFileBeginSymbol) {
  ASSERT_NO_FATAL_FAILURE(build("11"));
  testsupport::MessageLog log;
  // The symbol accessor reports index 2 first, then the file lookup adds its own message; the log
  // joins the two with a bar.
  EXPECT_EQ(ST_FileFromSourceFileDefault(&dnm_->sourceFiles[1]), nullptr);
  // The accessor names the symbol that is not a File-Begin one.
  EXPECT_EQ(log.joined(), "3:<libst>: bad file iSym (2)|3:<libst>: [ST_FileFromSourceFile]: OOPS!");
}

TEST_F(RecordLinks, DetachedDnmLoadsNothing) {
  ASSERT_NO_FATAL_FAILURE(build());
  // Reads the same file without a table, so there is no .dla cache to load modules through. Label
  // 1, which gives "m00x" when attached, gives null here. The fixture does not know this copy, so
  // the test detaches it itself.
  STDnm* loose = STDnm_Read(nullptr, nullptr, dir_.file("prog.dnm").c_str(), 0);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(ST_ProcFromLinkLabel(&loose->linkLabels[1]), nullptr);
  EXPECT_EQ(ST_SymFromLinkLabel(&loose->linkLabels[0]), nullptr);
  EXPECT_EQ(ST_DbgFromDloFile(&loose->dloFiles[0]), nullptr);
  STDnm_DetachFrom(loose);
}

}  // namespace
