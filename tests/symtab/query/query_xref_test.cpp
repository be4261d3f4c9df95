// Cross references over a program of three C modules written by stgen:
// kind masks, first-only and own-.dbg searches, definitions, type
// companions, cancellation from the progress callback and a damaged record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symtab/common/st_util.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dla_support.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/module_support.h"
#include "symtab/program_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_properties.h"
#include "symtab/table/st_symtab.h"

namespace {

// The values double as bit positions in a search filter, 1u << kind, and as the first sort key of
// a search over all modules, so kDef (3) is listed before kRead (4) and kOther (8) comes last.
enum : int32_t { kDecl = 1, kDef = 3, kRead = 4, kReadWrite = 5, kWrite = 6, kOther = 8 };
// Bit 8 is this flag although kOther is also 8, so a filter cannot ask for Other by its own bit;
// it comes along with bit 4.
constexpr uint32_t kFirstOnly = 1u << 8;
constexpr uint32_t kOwnOnly = 1u << 9;

// Symbols of module 0 and module 1 (module 2 holds only g at 1).
enum : int32_t { kG = 1, kS = 2, kPt = 3, kH = 5, kLabel = 6 };
// The pt of b.c is a typedef without a type of its own here; only the shared name ties it to the
// struct kPt of a.c.
enum : int32_t { kG1 = 1, kPtTypedef1 = 2 };

// One entry as the test reads it: file base name, line, column, kind.
struct Ref {
  std::string file;
  int32_t line, col, kind;
  // EXPECT_EQ compares whole vectors through this operator, so order, line, column and kind must
  // agree.
  bool operator==(const Ref&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Ref& r) {
  return o << r.file << ":" << r.line << ":" << r.col << " k" << r.kind;
}

// Writes three small C modules and opens them as one program for each test. The symbol indices,
// cross references and source file numbers set here are what the expected lists are traced from,
// so a symbol inserted in the middle shifts the enums above and the iAux links.
class Xref : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Stays null when the program could not be opened, which TearDown checks because it runs after a
  // failed SetUp too.
  STSymbolTable* table_ = nullptr;
  STDbg* dbg_[3] = {};

  void SetUp() override {
    const char* files[3] = {"a.c", "b.c", "c.c"};
    std::vector<sttest::ProgramModule> modules;
    for (int32_t k = 0; k < 3; ++k) {
      sttest::DbgDescription d(sttest::module_magic(k), ST_LC_C);
      // The file is record 0 within its module but source file k of the program; b.c is thus file
      // 0 to its own references and file 1 to the program.
      d.file({.base = files[k], .rel = files[k], .language = ST_LC_C, .iSourceFile = k});
      // A begin symbol's iAux is the index one past its end symbol, here the module's symbol
      // count: 8 for a.c (0 to 7), 4 for b.c and 3 for c.c.
      d.sym({.use = files[k],
             .mangled = files[k],
             .iAux = k == 0 ? 8 : (k == 1 ? 4 : 3),
             .sc = 11,
             .st = 11,
             .stm = 1});
      // g is symbol 1 in each of the three modules with the same mangled name, so a search started
      // from one of them gathers the references of the others.
      d.sym({.use = "g", .mangled = "g", .sc = 2, .st = 1});
      if (k == 0) {
        d.sym({.use = "s", .mangled = "s", .sc = 2, .st = 2});
        // The struct is the pair at 3 and 4: its iAux 5 points past the end symbol, and the end's
        // iAux 3 points back.
        d.sym({.use = "pt", .mangled = "pt", .value = 8, .iAux = 5, .sc = 11, .st = 7, .stm = 5});
        d.sym({.use = "pt", .mangled = "-", .iAux = 3, .sc = 11, .st = 8, .stm = 5});
        d.sym({.use = "h", .mangled = "h", .sc = 2, .st = 1});
        d.sym({.use = "lbl", .mangled = "lbl", .sc = 1, .st = 5});
        d.sym({.use = files[k], .mangled = "-", .iAux = 0, .sc = 11, .st = 8, .stm = 1});
        d.cross_reference(kG, 0, 10, 4, kDecl);
        d.cross_reference(kG, 0, 12, 1, kRead);
        d.cross_reference(kG, 0, 13, 1, kOther);
        d.cross_reference(kG, 0, 14, 1, kWrite);
        d.cross_reference(kS, 0, 20, 1, kDef);
        d.cross_reference(kS, 0, 21, 1, kRead);
        d.cross_reference(kPt, 0, 30, 8, kDef);
        d.cross_reference(kH, 0, 50, 1, kDecl);
        d.cross_reference(kLabel, 0, 60, 1, kDef);
      } else if (k == 1) {
        d.sym({.use = "pt", .mangled = "pt", .sc = 11, .st = 10, .stm = 10});
        d.sym({.use = files[k], .mangled = "-", .iAux = 0, .sc = 11, .st = 8, .stm = 1});
        d.cross_reference(kG1, 0, 5, 2, kDef);
        d.cross_reference(kG1, 0, 6, 2, kReadWrite);
        d.cross_reference(kPtTypedef1, 0, 40, 1, kRead);
      } else {
        d.sym({.use = files[k], .mangled = "-", .iAux = 0, .sc = 11, .st = 8, .stm = 1});
        d.cross_reference(kG, 0, 7, 3, kRead);
      }
      modules.push_back({d, ST_LC_C, files[k]});
    }
    // Fatal assertions inside the helper only return from the helper; this wrapper ends SetUp as
    // well, so no test body runs on a half-opened program.
    ASSERT_NO_FATAL_FAILURE(sttest::open_program(dir_, modules, &table_, dbg_));
  }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  STSym* sym(int32_t k, int32_t i) { return &dbg_[k]->syms[i]; }

  // Takes over the list and frees it. A null list gives an empty vector, so a test that must tell
  // null from empty has to check the pointer itself, as search does.
  std::vector<Ref> refs(STCrossReferenceList* list, bool rawFiles = false) {
    std::vector<Ref> out;
    if (list == nullptr) return out;
    for (int32_t i = 0; i < list->count; ++i) {
      auto* l = static_cast<STCrossReferenceLocation*>(ST_ListElementGet(list, i));
      std::string file = "?";
      if (rawFiles) {
        file = std::to_string(l->iSourceFile);
      } else if (STSourceFile* f =
                     ST_SourceFileFromIDnmAndISourceFile(table_, l->iDnm, l->iSourceFile)) {
        file = ST_BaseNameFromSourceFile(f);
      }
      out.push_back({file, l->iLine, l->iCol, l->kind});
    }
    // The elements are read out of the list's storage, so the list may go only after they have
    // been copied.
    STList_Free(list);
    return out;
  }
  std::vector<Ref> search(STSym* s, uint32_t filter) {
    STCrossReferenceList* list = ST_CrossReferenceListFromSym(s, &filter);
    EXPECT_NE(list, nullptr);
    return refs(list);
  }
};

using V = std::vector<Ref>;

TEST_F(Xref, GlobalSearchSortedOverAllModules) {
  EXPECT_EQ(refs(ST_AllCrossReferenceListFromSym(sym(0, kG))), (V{{"a.c", 10, 4, kDecl},
                                                                  {"b.c", 5, 2, kDef},
                                                                  {"a.c", 12, 1, kRead},
                                                                  {"c.c", 7, 3, kRead},
                                                                  {"b.c", 6, 2, kReadWrite},
                                                                  {"a.c", 14, 1, kWrite},
                                                                  {"a.c", 13, 1, kOther}}));
}

TEST_F(Xref, KindMasks) {
  // Bit 4 takes Read and Other.
  EXPECT_EQ(search(sym(0, kG), 1u << 4),
            (V{{"a.c", 12, 1, kRead}, {"c.c", 7, 3, kRead}, {"a.c", 13, 1, kOther}}));
  EXPECT_EQ(refs(ST_WriteCrossReferenceListFromSym(sym(0, kG))),
            (V{{"b.c", 6, 2, kReadWrite}, {"a.c", 14, 1, kWrite}}));
  // The read list is wider than reads: the declaration and the definition are in it too, and of
  // g's seven references only the plain write is left out.
  EXPECT_EQ(refs(ST_ReadCrossReferenceListFromSym(sym(0, kG))),
            (V{{"a.c", 10, 4, kDecl},
               {"b.c", 5, 2, kDef},
               {"a.c", 12, 1, kRead},
               {"c.c", 7, 3, kRead},
               {"b.c", 6, 2, kReadWrite},
               {"a.c", 13, 1, kOther}}));  // the Read bit takes Other too
  // None of g's kinds counts as taking its address, not even Other.
  EXPECT_EQ(ST_HasAddressTakenCrossReferenceFromSym(sym(0, kG)), 0);
  EXPECT_EQ(ST_HasWriteCrossReferenceFromSym(sym(0, kG)), 1);
  EXPECT_EQ(ST_HasCrossReferenceFromSym(sym(2, kG)), 1);
}

TEST_F(Xref, FirstOnlyAndOwnDbg) {
  // Own .dbg first; the walk stops after the first .dbg with a hit.
  EXPECT_EQ(search(sym(0, kG), (1u << kRead) | kFirstOnly), (V{{"a.c", 12, 1, kRead}}));
  EXPECT_EQ(search(sym(2, kG), (1u << kRead) | kFirstOnly), (V{{"c.c", 7, 3, kRead}}));
  // a.c has no ReadWrite reference to g, so the own .dbg gives no hit and the walk goes on to b.c.
  EXPECT_EQ(search(sym(0, kG), (1u << kReadWrite) | kFirstOnly), (V{{"b.c", 6, 2, kReadWrite}}));
  // Own .dbg only: raw file index, table order.
  uint32_t f = 1u | kOwnOnly;
  // Bit 0 without a kind bit takes all kinds. The file index comes back as the module's own 0,
  // which would name the wrong file if looked up in the program, hence the raw reading.
  EXPECT_EQ(refs(ST_CrossReferenceListFromSym(sym(1, kG1), &f), true),
            (V{{"0", 5, 2, kDef}, {"0", 6, 2, kReadWrite}}));
}

TEST_F(Xref, TypesFindTheirCompanions) {
  EXPECT_EQ(refs(ST_AllCrossReferenceListFromSym(sym(0, kPt))),
            (V{{"a.c", 30, 8, kDef}, {"b.c", 40, 1, kRead}}));
  // Types have no write or address-taken lists.
  EXPECT_EQ(ST_WriteCrossReferenceListFromSym(sym(0, kPt)), nullptr);
  // The null is compared directly, since refs would turn it into an empty vector and hide the
  // difference from an empty list.
  EXPECT_EQ(ST_WriteCrossReferenceListFromSym(sym(1, kPtTypedef1)), nullptr);
  EXPECT_EQ(ST_AddressTakenCrossReferenceListFromSym(sym(1, kPtTypedef1)), nullptr);
  EXPECT_EQ(ST_HasWriteCrossReferenceFromSym(sym(0, kPt)), 0);
}

TEST_F(Xref, Definitions) {
  STCrossReferenceLocation l;
  // Started from a.c's g, which is only declared and used there; the definition is found in b.c.
  ASSERT_EQ(ST_DefinitionFromSym(&l, sym(0, kG)), 0);
  EXPECT_EQ(l.iLine, 5);
  EXPECT_EQ(l.kind, kDef);
  EXPECT_EQ(ST_HasDefinitionFromSym(sym(0, kG)), 1);
  // Only a declaration: it is returned, with success.
  ASSERT_EQ(ST_DefinitionFromSym(&l, sym(0, kH)), 0);
  EXPECT_EQ(l.iLine, 50);
  EXPECT_EQ(l.kind, kDecl);
  // A declaration satisfies the search for a location but not this question, which needs a
  // reference of kind kDef.
  EXPECT_EQ(ST_HasDefinitionFromSym(sym(0, kH)), 0);
  ASSERT_EQ(ST_DefinitionFromSym(&l, sym(0, kPt)), 0);
  EXPECT_EQ(l.iLine, 30);
  ASSERT_EQ(ST_DeclarationFromSym(&l, sym(0, kG)), 0);
  EXPECT_EQ(l.iLine, 10);
  // There is no fallback in this direction: pt has a definition and a read but no declaration, so
  // the answer is 1, not found. Null arguments give -1 instead.
  EXPECT_EQ(ST_DeclarationFromSym(&l, sym(0, kPt)), 1);
  EXPECT_EQ(ST_DefinitionFromSym(nullptr, sym(0, kG)), -1);
  EXPECT_EQ(ST_DefinitionFromSym(&l, nullptr), -1);
}

TEST_F(Xref, UnsupportedSymbolTypes) {
  STSym* fileBegin = sym(0, 0);
  uint32_t all = 1;
  EXPECT_EQ(ST_CrossReferenceListFromSym(fileBegin, &all), nullptr);
  EXPECT_EQ(ST_CrossReferenceListFromSym(nullptr, &all), nullptr);
  EXPECT_EQ(ST_CrossReferenceListFromSym(sym(0, kG), nullptr), nullptr);
  STCrossReferenceLocation l;
  EXPECT_EQ(ST_DefinitionFromSym(&l, fileBegin), 1);
  // l was not initialized, so the -1 shows that the call writes the location even when it finds
  // nothing.
  EXPECT_EQ(l.iDnm, -1);  // cleared to the empty form
  EXPECT_EQ(ST_HasDefinitionFromSym(fileBegin), 0);
  EXPECT_EQ(ST_HasCrossReferenceFromSym(fileBegin), 0);
}

// A nonzero return asks the search to stop. Calls with level 0 are let through, so the request
// comes with the first step of a higher level.
int32_t stop_at_first_step(int32_t level, int32_t, const char*, void**) {
  return level > 0 ? 1 : 0;
}

TEST_F(Xref, StopRequestFreesTheList) {
  // A stopped search returns null, leaving the caller no handle to free; what was gathered until
  // then has to be released by the search itself.
  ST_SetProgressFcn(stop_at_first_step);
  EXPECT_EQ(ST_AllCrossReferenceListFromSym(sym(0, kG)), nullptr);
  ST_SetProgressFcn(stop_at_first_step);
  EXPECT_EQ(ST_AllCrossReferenceListFromSym(sym(0, kPt)), nullptr);
  // The callback is not part of the fixture's table, so it must be removed here or later tests
  // would be stopped too. The search after it shows that two stopped runs do no lasting harm.
  ST_SetProgressFcn(nullptr);
  EXPECT_EQ(refs(ST_AllCrossReferenceListFromSym(sym(0, kPt))).size(), 2u);
}

TEST_F(Xref, DamagedRecordGivesNoFile) {
  // The reader refuses a file naming a missing file record; one damaged in
  // memory is reported and keeps its line.
  dbg_[0]->crossReferences[5].iFile = 7;
  EXPECT_EQ(refs(ST_AllCrossReferenceListFromSym(sym(0, kS))),
            (V{{"a.c", 20, 1, kDef}, {"?", 21, 1, kRead}}));
}

TEST_F(Xref, ReferenceAtLine) {
  // The answer is 0 for "found".
  EXPECT_EQ(ST_IsCrossReferenceAtLine(sym(0, kG), sym(1, 0), 5, 2), 0);
  // A reference covers as many columns as the name is long: g at column 2 covers column 2 alone.
  EXPECT_EQ(ST_IsCrossReferenceAtLine(sym(0, kG), sym(1, 0), 5, 3), 1);  // past "g"
  EXPECT_EQ(ST_IsCrossReferenceAtLine(sym(0, kG), sym(1, 0), 6, 2), 0);
  EXPECT_EQ(ST_IsCrossReferenceAtLine(sym(0, kS), sym(1, 0), 20, 1), 1);  // no s there
}

TEST_F(Xref, ListHelpers) {
  // Starts with all bits set so that the clearing is visible.
  uint32_t f = 0xFFFFFFFF;
  EXPECT_EQ(ST_InitCrossReferenceFilter(&f), 0);
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(ST_InitCrossReferenceFilter(nullptr), -1);
  STList* list = STList_CreateWithCopySize(table_, sizeof(STCrossReferenceLocation));
  STCrossReferenceLocation a{1, 2, 3, 4, kRead, nullptr};
  EXPECT_EQ(STCrossReferenceList_AddUnique(list, &a), 0);
  EXPECT_EQ(STCrossReferenceList_AddUnique(list, &a), 1);
  // The column is part of what makes an entry a duplicate. Adding the changed variable again also
  // shows that the list holds a copy: with a mere pointer to it, the entry would equal itself.
  a.iCol = 5;
  EXPECT_EQ(STCrossReferenceList_AddUnique(list, &a), 0);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(STCrossReferenceList_AddUnique(nullptr, &a), -1);
  EXPECT_EQ(STCrossReferenceList_SortByISym(list, 0), 1);
  STCrossReferenceList_Clear(list);
  EXPECT_EQ(list->count, 0);
  STList_Free(list);
  EXPECT_EQ(ST_QueryXref(), 0);
  EXPECT_EQ(ST_HasCrossReferenceTables(nullptr), 0);
  // The .dnm's header byte says none and the file is recent: absent.
  EXPECT_EQ(ST_HasCrossReferenceTables(table_), 0);
  // The state is put back to 0 together with setting the flag, so the second question is decided
  // afresh; one flagged .dnm is enough for a yes.
  table_->crossReferenceState = 0;
  ST_DnmFromIDnm(table_, 1)->crossReferenceFlag = 1;
  EXPECT_EQ(ST_HasCrossReferenceTables(table_), 1);
}

}  // namespace
