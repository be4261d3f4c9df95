// Link-label and source-file lists over two programs written by stgen.
//
// Module n.o (both programs): file 0 n.c holds procs alpha and beta, file 1
// m.c holds gamma, file 2 lonely.h holds lonely, which has no link label.
// Program 1 labels: 0 alpha, 1 beta (n.c), 2 gamma (m.c), 3 d1, 4 d2
//   (static), 5 d7 (flag 7), 6 d8 (flag 8), 7 __throw (run-time support by
//   name), 8 made (flag 24: compiler-made).
//   Source files: 0 /p/src/n.c, 1 /p/src/m.c, 2 /p/inc/lonely.h.
// Program 2 labels: 0 delta (proc), 1 e1 (data).
//   Source files: 0 /p/src/n.c (the same name as program 1's), 1 a.c (no
//   full name).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/module_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DbgDescription;
using sttest::DnmDescription;

// Each constant is the single bit its number names, so kFlag8 is 0x100. d2, d7, d8 and made carry
// one of them each, so a label that a call drops points to the bit that decided.
constexpr uint32_t kFlag0 = 1u, kFlag7 = 1u << 7, kFlag8 = 1u << 8, kFlag24 = 1u << 24;
// The module file and the n.o record in both programs must carry equal strings; taking all three
// from here keeps them so.
const std::string kMagic = "..bof.n.o..n.c..00000010..00000000";

// SetUp writes the module and both programs into a temporary directory and loads them into one
// table. Tests then get labels and source files as pointers into the loaded programs, so a state
// byte changed through one list is seen through all others. Lists handed to keep() are freed in
// TearDown.
class Lists : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  // Indexed by program number, 1 or 2; slot 0 stays null so that the numbers need no shifting.
  STDnm* programs_[3] = {};
  STDbg* module_ = nullptr;

  // Runs even when SetUp stopped at a failed assertion, so the table may still be null. The lists
  // were made for the table and are released before it.
  void TearDown() override {
    for (STList* l : lists_) STList_FreeSearchResult(l);
    if (table_ != nullptr) ST_Destroy(table_);
  }

  static bool write_module(const std::string& path) {
    DbgDescription d(kMagic, 1);
    // The procedure runs are half-open: 0 and 1 belong to n.c, 2 to m.c, 3 to lonely.h. They must
    // agree with fileOf below, which says the same from the procedure's side.
    d.file({.base = "n.c", .rel = "src/n.c", .iProc = 0, .iProcMax = 2});
    d.file({.base = "m.c", .rel = "src/m.c", .iProc = 2, .iProcMax = 3});
    d.file({.base = "lonely.h", .rel = "inc/lonely.h", .iProc = 3, .iProcMax = 4});
    const char* names[] = {"alpha", "beta", "gamma", "lonely"};
    const int32_t fileOf[] = {0, 0, 1, 2};
    for (int32_t i = 0; i < 4; ++i) {
      const uint64_t begin = 0x1000 + 0x100 * static_cast<uint64_t>(i);
      // Each procedure takes two symbols, the opening one at 2 * i and the closing one at 2 * i +
      // 1, whose iAux leads back to the opening. For gamma, i = 2, these are symbols 4 and 5, at
      // 0x1200 and 0x1280.
      d.sym({.use = names[i], .mangled = names[i], .value = begin, .sc = 1, .st = 6, .stm = 3});
      d.sym({.use = names[i], .value = begin + 0x80, .iAux = 2 * i, .sc = 1, .st = 8, .stm = 3});
    }
    for (int32_t i = 0; i < 4; ++i) {
      const uint64_t begin = 0x1000 + 0x100 * static_cast<uint64_t>(i);
      // iSymMax is one past the closing symbol, so gamma covers symbols 4 up to but not including
      // 6.
      d.proc({.use = names[i],
              .begin = begin,
              .end = begin + 0x80,
              .iSym = 2 * i,
              .iSymMax = 2 * i + 2,
              .iFile = fileOf[i]});
    }
    return d.write(path);
  }

  // The quote characters are part of the magic text here, unlike in kMagic. Both programs get a
  // record for the same n.o; labels and source files are added by SetUp.
  static DnmDescription program(int32_t k) {
    const std::string magic = "\"..bof.prog" + std::to_string(k) + "..prog" + std::to_string(k) +
                              ".dnm..00000020..00000000\"";
    DnmDescription d;
    d.set("magic", magic);
    d.set("origMagic", magic);
    d.dlo({.name = "n.o", .base = "n.o", .magic = kMagic});
    return d;
  }

  // The module is written first because both programs are given its path. A failed assertion here
  // keeps the test body from running.
  void SetUp() override {
    const std::string module = dir_.file("n.o.dbg");
    ASSERT_TRUE(write_module(module));
    DnmDescription one = program(1);
    // The address follows from the symbol number and matches the module: gamma has iSym 4, and
    // 0x1000 + 0x80 * 4 is 0x1200, where its procedure begins. Passing a procedure number instead
    // would break that match.
    auto proc = [&](DnmDescription& d, const char* name, int32_t iSym, int32_t iSourceFile) {
      d.label({.use = name,
               .mangle = name,
               .iDbg = 0,
               .iSym = iSym,
               .adr = 0x1000 + 0x80 * static_cast<uint64_t>(iSym),
               .size = 0x80,
               .iSourceFile = iSourceFile});
    };
    // Data labels name no module or symbol and share one address, so only name, flags and position
    // tell them apart.
    auto data = [&](DnmDescription& d, const char* name, uint32_t flags) {
      d.label({.use = name, .adr = 0x8000, .size = 4, .sc = ST_SC_DATA, .llc = 1, .flags = flags});
    };
    proc(one, "alpha", 0, 0);
    proc(one, "beta", 2, 0);
    proc(one, "gamma", 4, 1);
    data(one, "d1", 0);
    data(one, "d2", kFlag0);
    data(one, "d7", kFlag7);
    data(one, "d8", kFlag8);
    // This label and the next name the module but no symbol. They are therefore expected in the
    // program's list and absent from the module's.
    one.label({.use = "__throw", .iDbg = 0, .adr = 0x3000, .size = 4});
    one.label({.use = "made", .iDbg = 0, .adr = 0x3100, .size = 4, .flags = kFlag24});
    one.source_file({"n.c", "src/n.c", "/p/src/n.c", 0, 0});
    one.source_file({"m.c", "src/m.c", "/p/src/m.c", 0, 1});
    one.source_file({"lonely.h", "inc/lonely.h", "/p/inc/lonely.h", 0, 2});
    DnmDescription two = program(2);
    // Symbol 6 is the one that opens lonely, but this label belongs to program 2 and has another
    // name and address. The list for lonely.h in the scope test is still expected to be empty.
    two.label({.use = "delta", .iDbg = 0, .iSym = 6, .adr = 0x5000, .size = 4});
    data(two, "e1", 0);
    two.source_file({"n.c", "src/n.c", "/p/src/n.c", 0, 0});
    two.source_file({"a.c", "a.c", "", 0, 0});
    const std::string p1 = dir_.file("prog1.dnm"), p2 = dir_.file("prog2.dnm");
    ASSERT_TRUE(one.write_program(p1, dir_.file("prog1.dla"), {module}));
    ASSERT_TRUE(two.write_program(p2, dir_.file("prog2.dla"), {module}));
    // The load order gives the program numbers: the file passed to ST_Create becomes 1, the one
    // loaded next becomes 2. The expected "1:0" and "2:0" strings rest on this.
    table_ = ST_Create(nullptr, 0, nullptr, p1.c_str());
    ASSERT_NE(table_, nullptr);
    ASSERT_NE(ST_LoadDnmFile(table_, nullptr, p2.c_str(), 0, 0), nullptr);
    for (int32_t k = 1; k <= 2; ++k) {
      programs_[k] = ST_DnmFromIDnm(table_, k);
      ASSERT_NE(programs_[k], nullptr);
    }
    module_ = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(programs_[1], 0));
    ASSERT_NE(module_, nullptr);
  }

  // Searches program 1 before program 2 and returns the first label of that name; the names are
  // unique across both. An unknown name records a failure but does not stop the test, and the
  // caller gets null.
  STLinkLabel* label(const char* name) {
    for (int32_t k = 1; k <= 2; ++k)
      for (int32_t i = 0; i < programs_[k]->linkLabelCount; ++i)
        if (std::string(ST_UseNameFromLinkLabel(&programs_[k]->linkLabels[i])) == name)
          return &programs_[k]->linkLabels[i];
    ADD_FAILURE() << name;
    return nullptr;
  }
  STSourceFile* source(int32_t k, int32_t i) { return &programs_[k]->sourceFiles[i]; }

  // A list of those labels, freed at the end of the test.
  STList* labels(std::initializer_list<const char*> names) {
    // Four is only the starting capacity; some tests add five labels and rely on the list growing.
    STList* list = keep(STList_CreateWithCapacity(table_, 4));
    for (const char* n : names) STList_Add(list, label(n));
    return list;
  }
  // Returns its argument so that a call can be registered and checked in one expression. Pass a
  // list only once, since TearDown frees every entry.
  STList* keep(STList* list) {
    lists_.push_back(list);
    return list;
  }

  // The use names of a label list, space-separated.
  static std::string names(const STList* list) {
    // A missing list must not look like an empty one, which gives "".
    if (list == nullptr) return "<null>";
    std::string out;
    for (int32_t i = 0; i < list->count; ++i)
      out += (i == 0 ? "" : " ") +
             std::string(ST_UseNameFromLinkLabel(static_cast<STLinkLabel*>(list->items[i])));
    // The slot after the last item has to hold null, so the array is one longer than the count.
    // That is the odd one in the expected capacities 11, 21, 51 and 101.
    EXPECT_EQ(list->items[list->count], nullptr) << "terminator";
    return out;
  }
  // Source files as "<program>:<index>".
  std::string files(const STList* list) const {
    std::string out;
    for (int32_t i = 0; i < list->count; ++i) {
      const auto* f = static_cast<const STSourceFile*>(list->items[i]);
      // The index is the pointer's distance from the start of its own program's array, so the two
      // /p/src/n.c entries stay distinct as 1:0 and 2:0.
      out += (i == 0 ? "" : " ") + std::to_string(f->dnm->iDnm) + ":" +
             std::to_string(f - f->dnm->sourceFiles);
    }
    EXPECT_EQ(list->items[list->count], nullptr) << "terminator";
    return out;
  }
  // The state byte of every label of the programs: all unmarked means no
  // bit 6 or 7 anywhere.
  int32_t marked_labels() const {
    // Looks at the programs' labels rather than at a list, so it also finds marks left on labels
    // that a call has removed from its list. A label with both bits counts once.
    int32_t n = 0;
    for (int32_t k = 1; k <= 2; ++k)
      for (int32_t i = 0; i < programs_[k]->linkLabelCount; ++i)
        n += (programs_[k]->linkLabels[i].state & 0xC0) != 0;
    return n;
  }

 private:
  std::vector<STList*> lists_;
};

// Wider scopes are passed along with a narrower one to show which decides. The file beats source,
// module and program; a module or a source file beats the program; with no scope at all the whole
// table is used.
TEST_F(Lists, ScopeBuildersTakeTheFirstScopeGiven) {
  STFile* n = &module_->files[0];
  STFile* m = &module_->files[1];
  STFile* lonely = &module_->files[2];
  // source(1, 1) is m.c and alone would give gamma, so "alpha beta" can only come from the file n.
  EXPECT_EQ(names(keep(ST_LinkLabelListFromScope(table_, nullptr, programs_[1], module_,
                                                 source(1, 1), n))),
            "alpha beta");
  EXPECT_EQ(names(keep(ST_LinkLabelListFromScope(table_, nullptr, nullptr, nullptr, nullptr, m))),
            "gamma");
  STList* none =
      keep(ST_LinkLabelListFromScope(table_, nullptr, nullptr, nullptr, nullptr, lonely));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(names(none), "");
  EXPECT_EQ(none->capacity, 11);  // room for ten

  STList* ofModule =
      keep(ST_LinkLabelListFromScope(table_, nullptr, programs_[1], module_, nullptr, nullptr));
  EXPECT_EQ(names(ofModule), "alpha beta gamma");
  // Four procedures and the terminator; lonely adds room although it has no label to contribute.
  EXPECT_EQ(ofModule->capacity, 5);  // one per procedure
  STList* ofSource = keep(
      ST_LinkLabelListFromScope(table_, nullptr, programs_[1], nullptr, source(1, 0), nullptr));
  EXPECT_EQ(names(ofSource), "alpha beta");
  EXPECT_EQ(ofSource->capacity, 21);
  // A program's list includes its data labels, while the table-wide list below leaves out d1 to d8
  // and e1.
  EXPECT_EQ(names(keep(ST_LinkLabelListFromScope(table_, nullptr, programs_[1], nullptr, nullptr,
                                                 nullptr))),
            "alpha beta gamma d1 d2 d7 d8 __throw made");
  EXPECT_EQ(
      names(keep(ST_LinkLabelListFromScope(table_, nullptr, nullptr, nullptr, nullptr, nullptr))),
      "alpha beta gamma __throw made delta");
  EXPECT_EQ(ST_LinkLabelListFromScope(nullptr, nullptr, nullptr, nullptr, nullptr, n), nullptr);
}

TEST_F(Lists, FileWhoseProcedureRunLiesPastTheTableGivesAnEmptyList) {
  STFile* n = &module_->files[0];
  const int32_t saved[2] = {n->iProc, n->iProcMax};
  // The module has four procedures, so a run starting at 7 lies wholly outside.
  n->iProc = 7;
  n->iProcMax = 9;
  testsupport::MessageLog log;
  STList* list = keep(ST_LinkLabelListFromScope(table_, nullptr, nullptr, nullptr, nullptr, n));
  // Restored ahead of the ASSERT, which could leave the test early, so the table is torn down with
  // its real values.
  n->iProc = saved[0];
  n->iProcMax = saved[1];
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0);
  EXPECT_NE(log.joined().find("bad iProc (7)"), std::string::npos) << log.joined();
}

// With argument 0 the static d2 is left out; with 1 it appears in its place between d1 and d7.
TEST_F(Lists, DataLabelsOfEveryProgram) {
  STList* global = keep(ST_DataLinkLabelListFromSymbolTable(table_, 0));
  EXPECT_EQ(names(global), "d1 d7 d8 e1");
  EXPECT_EQ(global->capacity, 51);
  EXPECT_EQ(names(keep(ST_DataLinkLabelListFromSymbolTable(table_, 1))), "d1 d2 d7 d8 e1");
  EXPECT_EQ(ST_DataLinkLabelListFromSymbolTable(nullptr, 1), nullptr);
}

TEST_F(Lists, UniqueKeepsTheFirstOccurrence) {
  STLinkLabel* alpha = label("alpha");
  // 0x15 is bits 0, 2 and 4, clear of the mark bits 6 and 7.
  alpha->state = 0x15;  // bits the marks must leave alone
  STList* list = labels({"alpha", "beta", "alpha", "gamma", "alpha"});
  const int32_t capacity = list->capacity;
  EXPECT_EQ(ST_LinkLabelListUnique(list, 0, 0), 0);
  EXPECT_EQ(names(list), "alpha beta gamma");
  EXPECT_EQ(list->capacity, capacity);  // compaction keeps the array
  EXPECT_EQ(alpha->state, 0x15);
  EXPECT_EQ(marked_labels(), 0);

  struct Case {
    int32_t drop7, drop8;
    const char* kept;
  } cases[] = {{0, 0, "d7 d1 d8"}, {1, 0, "d1 d8"}, {0, 1, "d7 d1"}, {1, 1, "d1"}};
  for (const Case& c : cases) {
    // The call compacts the list in place, so each case needs a fresh one. Without drops, d7 d1 d7
    // d8 d1 shrinks to the first occurrences d7 d1 d8.
    STList* l = labels({"d7", "d1", "d7", "d8", "d1"});
    EXPECT_EQ(ST_LinkLabelListUnique(l, c.drop7, c.drop8), 0);
    EXPECT_EQ(names(l), c.kept) << c.drop7 << c.drop8;
  }
  EXPECT_EQ(marked_labels(), 0);
  EXPECT_EQ(ST_LinkLabelListUnique(nullptr, 1, 1), 0);
}

// Marks live on the labels, so one left over from elsewhere would be taken for a duplicate. The
// calls answer 6 and leave the list as it was.
TEST_F(Lists, AMarkedLabelOnEntryChangesNothing) {
  STList* list = labels({"alpha", "beta", "alpha", "gamma"});
  label("beta")->state = 0x80;  // bit 7 counts as a mark too
  EXPECT_EQ(ST_LinkLabelListUnique(list, 0, 0), 6);
  EXPECT_EQ(names(list), "alpha beta alpha gamma");
  EXPECT_EQ(label("beta")->state, 0x80);
  STList* other = labels({"gamma"});
  // The stale mark is on beta, in the second list only, so the check has to cover both arguments.
  EXPECT_EQ(ST_LinkLabelListIntersect(other, list, 0), 6);
  EXPECT_EQ(names(other), "gamma");
  // With 1 the call reports the mark and leaves it; with 0 it clears it and returns 0.
  EXPECT_EQ(ST_LinkLabelListClearMarks(list, 1), 6);
  EXPECT_EQ(label("beta")->state, 0x80);
  EXPECT_EQ(ST_LinkLabelListClearMarks(list, 0), 0);
  EXPECT_EQ(label("beta")->state, 0);
}

TEST_F(Lists, IntersectKeepsTheLabelsOfTheOtherList) {
  STList* list = labels({"alpha", "beta", "gamma", "beta"});
  EXPECT_EQ(ST_LinkLabelListIntersect(list, labels({"d1", "beta", "gamma"}), 0), 0);
  // Order and repeats come from the first list: beta stays twice although the other list holds it
  // once.
  EXPECT_EQ(names(list), "beta gamma beta");
  EXPECT_EQ(marked_labels(), 0);

  struct Case {
    int32_t onlyIfCommon;
    // With nothing in common, 0 empties the list and 1 leaves it untouched.
    const char* left;
  } cases[] = {{0, ""}, {1, "alpha beta"}};
  for (const Case& c : cases) {
    STList* l = labels({"alpha", "beta"});
    EXPECT_EQ(ST_LinkLabelListIntersect(l, labels({"d1", "gamma"}), c.onlyIfCommon), 0);
    EXPECT_EQ(names(l), c.left) << c.onlyIfCommon;
  }
  EXPECT_EQ(marked_labels(), 0);
}

TEST_F(Lists, MarksSetCountKeepAndRemove) {
  STList* all = labels({"alpha", "beta", "gamma"});
  EXPECT_EQ(ST_LinkLabelListSetMarks(all), 0);
  // Starts at a value no count can have, so an unwritten result would show.
  int32_t n = -1;
  EXPECT_EQ(ST_LinkLabelListCountMarked(all, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ST_LinkLabelListKeepMarked(all), 0);
  EXPECT_EQ(names(all), "alpha beta gamma");
  EXPECT_EQ(marked_labels(), 0);

  STList* some = labels({"beta", "d1"});
  STList* keepList = labels({"alpha", "beta", "gamma", "d1", "beta"});
  // Marks set through one list act on another that shares the labels. The count is of entries, not
  // labels: d1 once and beta twice make 3.
  ST_LinkLabelListSetMarks(some);
  EXPECT_EQ(ST_LinkLabelListCountMarked(keepList, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ST_LinkLabelListKeepMarked(keepList), 0);
  EXPECT_EQ(names(keepList), "beta d1 beta");
  EXPECT_EQ(marked_labels(), 0);

  STList* removeList = labels({"alpha", "beta", "gamma", "d1", "beta"});
  // Keeping cleared the marks, so they must be set again before the removal.
  ST_LinkLabelListSetMarks(some);
  EXPECT_EQ(ST_LinkLabelListRemoveMarked(removeList), 0);
  EXPECT_EQ(names(removeList), "alpha gamma");
  EXPECT_EQ(marked_labels(), 0);  // the dropped ones too
  EXPECT_EQ(ST_LinkLabelListCountMarked(nullptr, &n), 0);
  EXPECT_EQ(n, 0);
}

// __throw goes by its name and made by its flag 24; the others keep their order.
TEST_F(Lists, RemoveSupportDropsRunTimeCode) {
  STList* list = labels({"alpha", "__throw", "beta", "made", "gamma"});
  EXPECT_EQ(ST_LinkLabelListRemoveSupport(list), 0);
  EXPECT_EQ(names(list), "alpha beta gamma");
}

TEST_F(Lists, LabelSorts) {
  STList* list = labels({"gamma", "delta", "alpha", "beta"});
  ST_SortLinkLabelListByName(list);
  EXPECT_EQ(names(list), "alpha beta delta gamma");
  // Program, then module, then symbol.
  ST_SortLinkLabelListByKey(list);
  // delta comes last because it belongs to program 2, although by name it sorts before gamma.
  EXPECT_EQ(names(list), "alpha beta gamma delta");
}

// With 0 the files come in load order, repeats included. With 1 they are sorted and 2:0 is dropped
// as a repeat of 1:0; a.c comes last because '/' sorts before 'a'.
TEST_F(Lists, SourceFilesOfEveryProgram) {
  STList* all = keep(ST_SourceFileListFromSymbolTable(table_, 0));
  EXPECT_EQ(files(all), "1:0 1:1 1:2 2:0 2:1");
  EXPECT_EQ(all->capacity, 101);
  // Sorted by full (else relative) name, the first /p/src/n.c kept.
  EXPECT_EQ(files(keep(ST_SourceFileListFromSymbolTable(table_, 1))), "1:2 1:1 1:0 2:1");
  ST_SortSourceFileListByDbg(all);
  EXPECT_EQ(files(all), "1:0 1:1 1:2 2:0 2:1");  // one module: the order stays
}

TEST_F(Lists, SourceFileMarksLeaveTheOtherBits) {
  STSourceFile* n = source(1, 0);
  n->state = 0x1E;  // alternative name and kind bits
  STList* list = keep(STList_CreateWithCapacity(table_, 4));
  for (STSourceFile* f : {n, source(1, 1), n, source(2, 0), source(1, 1)}) STList_Add(list, f);
  // Uniqueness is by pointer here, so 1:0 and 2:0 both stay despite their equal names.
  EXPECT_EQ(ST_SourceFileListUniquePointers(list), 0);
  EXPECT_EQ(files(list), "1:0 1:1 2:0");
  EXPECT_EQ(n->state, 0x1E);
  EXPECT_EQ(source(1, 1)->state, 0);

  // Source files use bits 15 and 16 as marks, and either one set on entry gives 6 as with labels.
  source(2, 0)->state = 1 << 15;
  EXPECT_EQ(ST_SourceFileListUniquePointers(list), 6);
  EXPECT_EQ(ST_SourceFileListClearMarks(list, 1), 6);
  EXPECT_EQ(source(2, 0)->state, 1 << 15);
  source(2, 0)->state |= 1 << 16;
  EXPECT_EQ(ST_SourceFileListClearMarks(list, 0), 0);
  EXPECT_EQ(source(2, 0)->state, 0);

  ST_SortSourceFileList(list, 0);
  EXPECT_EQ(files(list), "1:1 1:0 2:0");  // equal names keep their order
  // With 1 the sort also drops equal names, so 2:0 goes and the earlier 1:0 stays.
  ST_SortSourceFileList(list, 1);
  EXPECT_EQ(files(list), "1:1 1:0");
  EXPECT_EQ(n->state, 0x1E);
}

}  // namespace
