// Procedure searches by name and address over two real programs (and, where
// said, an update of the first), written by stgen; procsearch_program.h
// describes their records.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/procsearch_program.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"

namespace {

using namespace sttest;

// The program files are shared by the whole suite, while each test gets its own table from SetUp.
// A policy set or an update loaded by one test is therefore gone in the next.
class ProcSearch : public ::testing::Test {
 protected:
  // Written once: the programs, and prog1 again with its dupfn label
  // unflagged.
  static std::unique_ptr<testsupport::TempDir> dir_;
  // The second set has its own directory so that both sets exist side by side, and open() can
  // switch between them.
  static std::unique_ptr<testsupport::TempDir> unflaggedDir_;
  static ProcSearchFiles files_;
  static ProcSearchFiles unflagged_;

  static void SetUpTestSuite() {
    dir_ = std::make_unique<testsupport::TempDir>();
    unflaggedDir_ = std::make_unique<testsupport::TempDir>();
    ASSERT_TRUE(write_procsearch_programs(*dir_, &files_));
    // The extra argument replaces the description of prog1's .dnm; PolicySevenWithoutTheFlag opens
    // this set.
    ASSERT_TRUE(write_procsearch_programs(*unflaggedDir_, &unflagged_, prog1_dnm(0)));
  }
  static void TearDownTestSuite() {
    dir_.reset();
    unflaggedDir_.reset();
  }

  // The table is the one object close() destroys. The pointers below are found through it, so they
  // are stale after close() until open() sets them again.
  STSymbolTable* table_ = nullptr;
  STDnm* prog1_ = nullptr;
  STDnm* prog2_ = nullptr;
  STDbg* p_ = nullptr;  // prog1's module p
  STDbg* q_ = nullptr;  // prog1's module q
  STDbg* r_ = nullptr;  // prog2's module r

  // A failed ASSERT inside open() returns from open() alone. The wrapper makes SetUp stop as well,
  // so no test body runs with null pointers.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open(files_)); }
  void TearDown() override { close(); }

  // May be called with no table open: open() calls it first, and TearDown calls it even after a
  // failed open().
  void close() {
    if (table_ != nullptr) ST_Destroy(table_);
    table_ = nullptr;
  }
  void open(const ProcSearchFiles& files) {
    close();
    // The order matters: prog1 is given to ST_Create and is number 1, and prog2 is loaded after
    // it. The tests on search order expect prog1 to come first under the ascending policies.
    table_ = ST_Create(nullptr, 0, nullptr, files.prog1.c_str());
    ASSERT_NE(table_, nullptr);
    prog2_ = ST_LoadDnmFile(table_, nullptr, files.prog2.c_str(), 0, 0);
    ASSERT_NE(prog2_, nullptr);
    prog1_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(prog1_, nullptr);
    p_ = ST_DbgFromDloFile(&prog1_->dloFiles[0]);
    q_ = ST_DbgFromDloFile(&prog1_->dloFiles[1]);
    r_ = ST_DbgFromDloFile(&prog2_->dloFiles[0]);
    ASSERT_NE(p_, nullptr);
    ASSERT_NE(q_, nullptr);
    ASSERT_NE(r_, nullptr);
  }

  // "module:use name@begin" of a procedure, "-" for null.
  static std::string id(const STProc* proc) {
    if (proc == nullptr) return "-";
    // The address is printed in decimal, so a procedure at 0x1000 ends in @4096 and one at 0x7000
    // in @28672.
    return std::string(STDbg_DloFileName(proc->dbg)) + ":" + ST_UseNameFromProc(proc) + "@" +
           std::to_string(proc->begin.low);
  }
  // "program:use name" of a label, "-" for null.
  std::string id(const STLinkLabel* label) const {
    if (label == nullptr) return "-";
    // Labels with the same name exist in both programs, so the owning .dnm is needed to tell which
    // one was found.
    const char* program = label->dnm == prog1_ ? "prog1" : label->dnm == prog2_ ? "prog2" : "?";
    return std::string(program) + ":" + ST_UseNameFromLinkLabel(label);
  }
  STProc* proc_in(STDbg* dbg, const char* use) const { return STDbg_ProcFromUseName(dbg, use, 0); }
  // Builds a handle that places the caller in the given module, with matching exact unless
  // ignoreCase is set.
  STSymHandle handle_in(STDbg* dbg, int32_t ignoreCase = 0) const {
    STSymHandle h;
    ST_SymHandleInitForDbg(&h, table_, dbg);
    ST_SymHandleSetIgnoreCase(&h, ignoreCase);
    return h;
  }
};

std::unique_ptr<testsupport::TempDir> ProcSearch::dir_;
std::unique_ptr<testsupport::TempDir> ProcSearch::unflaggedDir_;
ProcSearchFiles ProcSearch::files_;
ProcSearchFiles ProcSearch::unflagged_;

// Each row puts one name through two lookups in the same module: by whole use name, and by use
// name with the argument list left out.
TEST_F(ProcSearch, ModuleLookupsByName) {
  struct Case {
    STDbg* const* module;
    const char* name;
    int32_t ignoreCase;
    const char* use;  // the procedure found, "-" for none
    const char* withoutArgs;
    const char* why;
  };
  // For g the whole name g(int) differs, so the first lookup finds nothing, while the second
  // accepts what stands before the parenthesis. The row f(int) shows that the second lookup also
  // takes a name given with its full argument list.
  const Case cases[] = {
      {&p_, "f", 0, "f", "f", "fx comes first in the table but is another name"},
      {&q_, "g", 0, "-", "g(int)", "an argument list may follow; gx may not"},
      {&q_, "G", 1, "-", "g(int)", "folded on both sides"},
      {&q_, "G", 0, "-", "-", "case counts without the flag"},
      {&p_, "mixed", 1, "Mixed", "Mixed", "folded"},
      {&p_, "mixed", 0, "-", "-", "exact"},
      {&p_, "f(int)", 0, "f(int)", "f(int)", "the whole name"},
      {&p_, "f(", 0, "-", "-", "a prefix of the argument list is not a name"},
      {&p_, "", 0, "-", "-", "no procedure has an empty name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    STDbg* dbg = *c.module;
    const STProc* byName = STDbg_ProcFromUseName(dbg, c.name, c.ignoreCase);
    EXPECT_STREQ(byName != nullptr ? ST_UseNameFromProc(byName) : "-", c.use);
    const STProc* bare = STDbg_ProcFromUseNameWithoutArgs(dbg, c.name, c.ignoreCase);
    EXPECT_STREQ(bare != nullptr ? ST_UseNameFromProc(bare) : "-", c.withoutArgs);
  }
  // The two kinds of name are kept apart: _Z1fi finds f(int) at 0x1040, and the use name of the
  // same procedure finds nothing here.
  EXPECT_EQ(id(STDbg_ProcFromMangledName(p_, "_Z1fi", 0)), "p.o:f(int)@4160");
  EXPECT_EQ(STDbg_ProcFromMangledName(p_, "f(int)", 0), nullptr);
  EXPECT_EQ(STDbg_ProcFromUseName(nullptr, "f", 0), nullptr);
  EXPECT_EQ(STDbg_ProcFromUseName(p_, nullptr, 0), nullptr);
  // The handle forms take its ignoreCase byte; no handle means exact.
  const STSymHandle folding = handle_in(p_, 1);
  // The handle was made for p but the results are from q, so the module argument decides where to
  // look.
  EXPECT_EQ(id(ST_ProcFromDbgAndUseName(q_, &folding, "G(INT)")), "q.o:g(int)@12816");
  EXPECT_EQ(id(ST_ProcFromDbgAndUseNameWithoutArgs(q_, &folding, "G")), "q.o:g(int)@12816");
  EXPECT_EQ(id(ST_ProcFromDbgAndMangledName(q_, &folding, "_z1GI")), "q.o:g(int)@12816");
  EXPECT_EQ(ST_ProcFromDbgAndUseName(q_, nullptr, "G(INT)"), nullptr);
}

TEST_F(ProcSearch, WithoutArgsFindsTheFirstOfThoseNames) {
  // Table order decides between f and f(int): f comes first in p.
  EXPECT_EQ(id(STDbg_ProcFromUseNameWithoutArgs(p_, "f", 0)), "p.o:f@4096");
  EXPECT_EQ(id(STDbg_ProcFromUseNameWithoutArgs(p_, "fx", 0)), "p.o:fx@4192");
}

// With a handle, its module is asked first, and an unflagged procedure found there is the answer.
// Otherwise the labels of the table are searched, and a flagged procedure of the module is
// returned when no label leads to one. Without a handle the labels alone decide.
TEST_F(ProcSearch, AcrossTheTableByUseName) {
  const STSymHandle inP = handle_in(p_);
  const STSymHandle foldingInP = handle_in(p_, 1);
  struct Case {
    const STSymHandle* handle;
    const char* name;
    const char* proc;
    const char* why;
  };
  // For inl, p holds a flagged copy, so the search goes on to the label and ends at q's procedure
  // at 0x3100. For lonely no label exists, so p's own procedure at 0x10e0 is kept. The same name
  // without a handle finds nothing.
  const Case cases[] = {
      {nullptr, "f", "p.o:f@4096", "a Procedure label"},
      {nullptr, "fx", "p.o:fx@4192", "a Procedure label"},
      {&inP, "Mixed", "p.o:Mixed@4288", "the handle's module answers at once"},
      {&foldingInP, "mixed", "p.o:Mixed@4288", "with the handle's ignoreCase byte"},
      {nullptr, "mixed", "-", "labels match case without a handle"},
      {&inP, "inl", "q.o:inl@12544", "an inlined copy (proc flag 2) loses to a label"},
      {&inP, "lonely", "p.o:lonely@4320", "flag 6 and no label: the module's is the fallback"},
      {nullptr, "lonely", "-", "no label, no module"},
      {nullptr, "uref", "q.o:uref@13056", "the undefined reference flagged for a procedure"},
      {nullptr, "nf", "-", "an undefined label without the flag"},
      {nullptr, "dataonly", "-", "a data label is no procedure's"},
      {nullptr, "", "-", "empty names never match"},
      {nullptr, nullptr, "-", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(id(ST_ProcFromUseName(table_, c.handle, c.name)), c.proc);
  }
  EXPECT_EQ(ST_ProcFromUseName(nullptr, nullptr, "f"), nullptr);
}

// The same steps as by use name, with the same procedures expected for inl, lonely and uref. The
// last check shows that a use name is not accepted as a mangled one.
TEST_F(ProcSearch, AcrossTheTableByMangledName) {
  const STSymHandle inP = handle_in(p_);
  EXPECT_EQ(id(ST_ProcFromMangledName(table_, nullptr, "_Z1fi")), "p.o:f(int)@4160");
  EXPECT_EQ(id(ST_ProcFromMangledName(table_, &inP, "_Z3inlv")), "q.o:inl@12544");
  EXPECT_EQ(id(ST_ProcFromMangledName(table_, &inP, "_Z6lonelyv")), "p.o:lonely@4320");
  EXPECT_EQ(id(ST_ProcFromMangledName(table_, nullptr, "uref")), "q.o:uref@13056");
  EXPECT_EQ(ST_ProcFromMangledName(table_, nullptr, "f"), nullptr);
}

TEST_F(ProcSearch, DeferredLabelsUnderPolicy7) {
  // prog1's dupfn has label flag 9; prog2 defines dupfn too and comes
  // later in the order under both policies.
  struct Case {
    int32_t policy;
    const char* proc;
    const char* label;
  };
  // Under policy 7 prog1's label is put aside and the search goes on to prog2's procedure at
  // 0x7000. Under 3 and 0 the first label wins, giving 0x1100. Having 0 after 7 also shows that
  // the policy can be changed back on the same table.
  const Case cases[] = {
      {3, "p.o:dupfn@4352", "prog1:dupfn"},
      {7, "r.o:dupfn@28672", "prog2:dupfn"},
      {0, "p.o:dupfn@4352", "prog1:dupfn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    ASSERT_EQ(ST_SetSearchOrderPolicy(table_, c.policy), 0);
    // All six lookups must agree on the program, so the deferral has to work the same for use,
    // mangled and link names and for procedures and labels.
    EXPECT_EQ(id(ST_ProcFromUseName(table_, nullptr, "dupfn")), c.proc);
    EXPECT_EQ(id(ST_ProcFromMangledName(table_, nullptr, "dupfn")), c.proc);
    EXPECT_EQ(id(ST_ProcFromLinkName(table_, nullptr, "dupfn@@")), c.proc);
    EXPECT_EQ(id(ST_ProcLinkLabelFromUseName(table_, nullptr, "dupfn")), c.label);
    EXPECT_EQ(id(ST_ProcLinkLabelFromMangledName(table_, nullptr, "dupfn")), c.label);
    EXPECT_EQ(id(ST_ProcOrUndefinedLinkLabelFromMangledName(table_, nullptr, "dupfn")), c.label);
  }
  // Under policy 7 a deferred label is still taken when it is the only one.
  ASSERT_EQ(ST_SetSearchOrderPolicy(table_, 7), 0);
  // The range holds prog2's dupfn at 0x7000, so that candidate drops out and the label put aside
  // in prog1 is the one left.
  const gadr prog2Dupfn[2] = {adr(0x7000), adr(0x7020)};
  EXPECT_EQ(id(ST_ProcFromUseNameOutsideRanges(table_, nullptr, "dupfn", 1, prog2Dupfn)),
            "p.o:dupfn@4352");
}

TEST_F(ProcSearch, PolicySevenWithoutTheFlag) {
  // The same programs with prog1's dupfn label unflagged: the first wins.
  ASSERT_NO_FATAL_FAILURE(open(unflagged_));
  ASSERT_EQ(ST_SetSearchOrderPolicy(table_, 7), 0);
  EXPECT_EQ(id(ST_ProcFromUseName(table_, nullptr, "dupfn")), "p.o:dupfn@4352");
}

// Ranges are given as begin and end pairs, and the count is the number of pairs. A procedure whose
// begin address lies in one is passed over and the search continues with the next candidate.
TEST_F(ProcSearch, ExcludedRanges) {
  const gadr first[2] = {adr(0x1100), adr(0x1120)};
  // The first pair holds prog1's dupfn at 0x1100 and the second prog2's at 0x7000, so no candidate
  // is left.
  const gadr both[4] = {adr(0x1100), adr(0x1120), adr(0x6000), adr(0x8000)};
  // Starts at 0x1120, behind the begin address 0x1100, so prog1's dupfn stays the answer.
  const gadr justPast[2] = {adr(0x1120), adr(0x1200)};
  EXPECT_EQ(id(ST_ProcFromUseNameOutsideRanges(table_, nullptr, "dupfn", 1, first)),
            "r.o:dupfn@28672");
  EXPECT_EQ(id(ST_ProcFromMangledNameOutsideRanges(table_, nullptr, "dupfn", 1, first)),
            "r.o:dupfn@28672");
  EXPECT_EQ(id(ST_ProcFromLinkNameOutsideRanges(table_, nullptr, "dupfn@@", 1, first)),
            "r.o:dupfn@28672");
  EXPECT_EQ(ST_ProcFromUseNameOutsideRanges(table_, nullptr, "dupfn", 2, both), nullptr);
  EXPECT_EQ(ST_ProcFromLinkNameOutsideRanges(table_, nullptr, "dupfn@@", 2, both), nullptr);
  EXPECT_EQ(id(ST_ProcFromUseNameOutsideRanges(table_, nullptr, "dupfn", 1, justPast)),
            "p.o:dupfn@4352");
  // A count of 0 reads no range.
  EXPECT_EQ(id(ST_ProcFromUseNameOutsideRanges(table_, nullptr, "dupfn", 0, nullptr)),
            "p.o:dupfn@4352");
  // The handle's own answer is dropped too, and then every label.
  const STSymHandle inP = handle_in(p_);
  // Mixed begins at 0x10c0, so a range of one byte is enough to exclude it. The handle's module
  // offers it first, and the label then leads to an excluded address again, so the result is null.
  const gadr mixed[2] = {adr(0x10c0), adr(0x10c1)};
  EXPECT_EQ(ST_ProcFromUseNameOutsideRanges(table_, &inP, "Mixed", 1, mixed), nullptr);
}

TEST_F(ProcSearch, AddressInRanges) {
  const gadr ranges[4] = {adr(0x100), adr(0x200), adr(0x300), adr(0x301)};
  struct Case {
    uint64_t address;
    int32_t count;
    int32_t in;
  };
  // The begin of a range belongs to it and the end does not: 0x1ff is in and 0x200 is out. With a
  // count of 1 the second pair is not read, so 0x300 is out.
  const Case cases[] = {
      {0x100, 2, 1}, {0x1ff, 2, 1}, {0x200, 2, 0}, {0xff, 2, 0},
      {0x300, 2, 1}, {0x300, 1, 0}, {0x301, 2, 0}, {0x150, 0, 0},
  };
  for (const Case& c : cases) {
    const gadr a = adr(c.address);
    EXPECT_EQ(ST_IsAdrInRanges(&a, c.count, ranges), c.in) << std::hex << c.address;
  }
  const gadr a = adr(0x150);
  // A missing address or a missing array gives 0 even though the count is 2.
  EXPECT_EQ(ST_IsAdrInRanges(nullptr, 2, ranges), 0);
  EXPECT_EQ(ST_IsAdrInRanges(&a, 2, nullptr), 0);
}

TEST_F(ProcSearch, ByLinkName) {
  struct Case {
    const char* linkName;
    const char* proc;
    const char* why;
  };
  // uref and nf are both undefined labels; the procedure flag on uref is what leads on to q's
  // procedure at 0x3300.
  const Case cases[] = {
      {"f@@", "p.o:f@4096", "a Procedure label"},
      {"inl@@", "q.o:inl@12544", "the label's module, whatever a handle would say"},
      {"uref@@", "q.o:uref@13056", "an undefined reference flagged for a procedure"},
      {"nf@@", "-", "an undefined label without the flag"},
      {"dataonly@@", "-", "only a data label has the name"},
      {"none@@", "-", "no label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(id(ST_ProcFromLinkName(table_, nullptr, c.linkName)), c.proc);
  }
}

TEST_F(ProcSearch, UndefinedLabelsByName) {
  // With 1 as the last argument the label must be flagged for a procedure, which nf is not. The
  // name f gives null because its label is a defined one.
  EXPECT_EQ(id(ST_UndefinedLinkLabelFromName(table_, nullptr, "uref", 1)), "prog1:uref");
  EXPECT_EQ(id(ST_UndefinedLinkLabelFromName(table_, nullptr, "uref", 0)), "prog1:uref");
  EXPECT_EQ(ST_UndefinedLinkLabelFromName(table_, nullptr, "nf", 1), nullptr);
  EXPECT_EQ(ST_UndefinedLinkLabelFromName(table_, nullptr, "f", 1), nullptr);
  const STSymHandle folding = handle_in(p_, 1);
  EXPECT_EQ(id(ST_UndefinedLinkLabelFromName(table_, &folding, "UREF", 1)), "prog1:uref");
  EXPECT_EQ(ST_UndefinedLinkLabelFromName(table_, nullptr, "UREF", 1), nullptr);
}

TEST_F(ProcSearch, ProcedureLabels) {
  const STSymHandle inP = handle_in(p_);
  struct Case {
    const STSymHandle* handle;
    const char* name;
    bool mangled;
    const char* label;
    // Null means the row makes no such check. It must stay null in rows with mangled false, since
    // their name would otherwise go to a lookup by mangled name.
    const char* orUndefined;  // ST_ProcOrUndefinedLinkLabelFromMangledName (mangled only)
    const char* why;
  };
  // lonely differs from the procedure lookups: the procedure itself is found through the handle,
  // but there is no label to return for it. The nf row separates the two mangled lookups, the
  // plain one refusing the unflagged label and the other returning it.
  const Case cases[] = {
      {&inP, "Mixed", false, "prog1:Mixed", nullptr, "the module's procedure's own label"},
      {&inP, "Mixed", true, "prog1:Mixed", "prog1:Mixed", "the same by mangled name"},
      {&inP, "inl", false, "prog1:inl", nullptr, "flag 2: the .dnm's label"},
      {&inP, "_Z3inlv", true, "prog1:inl", "prog1:inl", "flag 2: the .dnm's label"},
      {&inP, "lonely", false, "-", nullptr, "flag 6, no label anywhere"},
      {nullptr, "f(int)", false, "prog1:f(int)", nullptr, "by use name"},
      {nullptr, "uref", false, "prog1:uref", nullptr, "the undefined reference"},
      {nullptr, "uref", true, "prog1:uref", "prog1:uref", "the undefined reference"},
      {nullptr, "nf", true, "-", "prog1:nf", "undefined labels answer without flag 5 there"},
      {nullptr, "dataonly", true, "-", "-", "a data label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const STLinkLabel* label = c.mangled ? ST_ProcLinkLabelFromMangledName(table_, c.handle, c.name)
                                         : ST_ProcLinkLabelFromUseName(table_, c.handle, c.name);
    EXPECT_EQ(id(label), c.label);
    if (c.orUndefined != nullptr) {
      EXPECT_EQ(id(ST_ProcOrUndefinedLinkLabelFromMangledName(table_, c.handle, c.name)),
                c.orUndefined);
    }
  }
}

TEST_F(ProcSearch, DefiningProcedures) {
  STProc* ext = proc_in(p_, "ext");
  ASSERT_NE(ext, nullptr);
  // No lines and an empty range: the definition at that address.
  EXPECT_EQ(id(ST_DefiningProcFromProc(table_, nullptr, ext)), "q.o:ext@12288");
  // With lines it is its own definition; so is one with a range.
  STProc* f = proc_in(p_, "f");
  STProc* fx = proc_in(p_, "fx");
  EXPECT_EQ(ST_DefiningProcFromProc(table_, nullptr, f), f);
  EXPECT_EQ(ST_DefiningProcFromProc(table_, nullptr, fx), fx);
  EXPECT_EQ(ST_DefiningProcFromProc(table_, nullptr, nullptr), nullptr);
  // An invalid begin address is not looked up.
  STProc nowhere = *ext;
  gadr_set_invalid(&nowhere.begin);
  gadr_set_invalid(&nowhere.end);
  EXPECT_EQ(ST_DefiningProcFromProc(table_, nullptr, &nowhere), &nowhere);
}

TEST_F(ProcSearch, StaticProcedures) {
  STProc* sproc = proc_in(p_, "sproc");
  ASSERT_NE(sproc, nullptr);
  // Both programs have a static sproc in a file named src/p.c: the last
  // .dnm in the order wins.
  EXPECT_EQ(id(ST_StaticProcFromProc(sproc)), "r.o:sproc@28832");
  ASSERT_EQ(ST_SetSearchOrderPolicy(table_, 5), 0);  // descending: prog2 first
  EXPECT_EQ(id(ST_StaticProcFromProc(sproc)), "p.o:sproc@4256");
  // A procedure no static label names.
  EXPECT_EQ(ST_StaticProcFromProc(proc_in(p_, "Mixed")), nullptr);
  EXPECT_EQ(ST_StaticProcFromProc(nullptr), nullptr);
}

TEST_F(ProcSearch, StaticProcedureOfAProcedureWithABadFileIndex) {
  STProc damaged = *proc_in(p_, "sproc");
  // The file name is needed to find the static procedure, so an index outside p's file records
  // ends the lookup with null. The exact comparison below also shows that a single message is
  // written.
  damaged.iFile = 7;
  testsupport::MessageLog log;
  EXPECT_EQ(ST_StaticProcFromProc(&damaged), nullptr);
  EXPECT_EQ(log.joined(), "3:<libst>: bad iFile (7)");
}

TEST_F(ProcSearch, ProcedureAtAnAddress) {
  // 0x1010 lies inside f, which starts at 0x1000, and before f(int) at 0x1040. The other two
  // addresses belong to no procedure, and both give null.
  const gadr inF = adr(0x1010), inData = adr(0x8000), outside = adr(0x9000);
  EXPECT_EQ(id(ST_ProcFromAdr(table_, nullptr, &inF)), "p.o:f@4096");
  EXPECT_EQ(ST_ProcFromAdr(table_, nullptr, &inData), nullptr);
  EXPECT_EQ(ST_ProcFromAdr(table_, nullptr, &outside), nullptr);
}

TEST_F(ProcSearch, NewestUpdateAnswersFirst) {
  ASSERT_NE(ST_LoadDnmFile(table_, nullptr, files_.update.c_str(), 0, 0), nullptr);
  const STSymHandle inP = handle_in(p_);
  EXPECT_EQ(id(ST_ProcFromUseName(table_, nullptr, "f")), "u.o:f@20480");
  // p defines f as well, but being in p does not help here: the update's f at 0x5000 comes before
  // the handle's own module.
  EXPECT_EQ(id(ST_ProcFromUseName(table_, &inP, "f")), "u.o:f@20480");
  EXPECT_EQ(id(ST_ProcFromMangledName(table_, nullptr, "_Z1fv")), "u.o:f@20480");
  EXPECT_EQ(id(ST_ProcFromLinkName(table_, nullptr, "f@@")), "u.o:f@20480");
  // What the update leaves out still comes from the replaced module.
  EXPECT_EQ(id(ST_ProcFromUseName(table_, &inP, "fx")), "p.o:fx@4192");
}

}  // namespace
