// User types by name across two programs attached to one symbol table, and
// the sorted lists of their aggregate types and typedefs. Both programs are
// written by stgen; their user-type tables hold the cases by name.
#include <gtest/gtest.h>

#include <string>

#include "support/message_log.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dla_support.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DnmDescription;
using sttest::TypeRec;

// Masks for the flags field of the records; STUserType_Flag reads the same bits by index, so 1u <<
// 0 answers to index 0 and 1u << 3 to index 3.
constexpr uint32_t kDeclarationOnly = 1u << 0;
constexpr uint32_t kDistinct = 1u << 3;

// Program 1 and program 2 (the records' iSym is their position, so a record
// tells which one it is).
const TypeRec kProgram1[] = {
    {.use = "S", .mangled = "_S", .iSym = 0, .stm = 5, .size = 8},
    {.use = "Both", .mangled = "_Both", .iSym = 1, .stm = 8, .size = 4},
    {.use = "Both", .mangled = "_Both", .iSym = 2, .stm = 5, .size = 4},
    {.use = "Decl", .mangled = "_Decl", .iSym = 3, .stm = 5, .flags = kDeclarationOnly},
    {.use = "Half", .mangled = "_Half", .iSym = 4, .stm = 5, .flags = kDeclarationOnly},
    {.use = "T", .mangled = "_T", .iSym = 5, .stm = 10},
    {.use = "N", .mangled = "_N", .iSym = 6, .stm = 2, .size = 0},
    {.use = "Dist", .mangled = "_Dist", .iSym = 7, .stm = 5, .size = 8},
    {.use = "ns::Inner", .mangled = "_ns_Inner", .iSym = 8, .stm = 5},
    {.use = "ns::Only", .mangled = "_ns_Only", .iSym = 9, .stm = 5},
    {.use = "Zed", .mangled = "_Zed", .iSym = 10, .stm = 7},
};
// Overlaps kProgram1 on purpose: S is the same in both, Decl is only declared in both, Half is
// declared there and defined here, and Dist differs by its flag alone. Inner sits in another
// scope, which makes the unscoped name ambiguous. Changing a record shifts the expected strings of
// several tests, the full sorted lists above all.
const TypeRec kProgram2[] = {
    {.use = "S", .mangled = "_S", .iSym = 0, .stm = 5, .size = 8},
    {.use = "Decl", .mangled = "_Decl", .iSym = 1, .stm = 5, .flags = kDeclarationOnly},
    {.use = "Half", .mangled = "_Half", .iSym = 2, .stm = 5},
    {.use = "U", .mangled = "_U", .iSym = 3, .stm = 10},
    {.use = "Dist", .mangled = "_Dist", .iSym = 4, .stm = 5, .size = 8, .flags = kDistinct},
    {.use = "C", .mangled = "_C", .iSym = 5, .stm = 6},
    {.use = "other::Inner", .mangled = "_other_Inner", .iSym = 6, .stm = 5},
    {.use = "Apple", .mangled = "_Apple", .iSym = 7, .stm = 20},
};

// Writes both programs anew for each test and attaches them to one table, program 1 first. That
// order decides the answers of searches without a handle, such as 1:S/5 rather than 2:S/5.
class UserTypeSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Slot 0 stays unused so that the index is the program number, as in programs_.
    std::string paths[3];
    // A failed ASSERT inside write_program only returns from that helper; the wrapper is what ends
    // SetUp as well.
    ASSERT_NO_FATAL_FAILURE(write_program(1, kProgram1, &paths[1]));
    ASSERT_NO_FATAL_FAILURE(write_program(2, kProgram2, &paths[2]));
    table_ = ST_Create(nullptr, 0, nullptr, paths[1].c_str());
    ASSERT_NE(table_, nullptr);
    ASSERT_NE(ST_LoadDnmFile(table_, nullptr, paths[2].c_str(), 0, 0), nullptr);
    for (int32_t k = 1; k <= 2; ++k) {
      programs_[k] = ST_DnmFromIDnm(table_, k);
      ASSERT_NE(programs_[k], nullptr);
    }
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the table may never have been
    // created.
    if (table_ != nullptr) ST_Destroy(table_);
  }

  // N is deduced from the array, so a table can grow without a count to maintain. The return type
  // has to be void because ASSERT_TRUE returns without a value.
  template <size_t N>
  void write_program(int32_t k, const TypeRec (&types)[N], std::string* path) {
    const std::string module = dir_.file("m" + std::to_string(k) + ".dbo");
    sttest::write_module(module, k);
    // The program number goes into the string twice, so the two programs carry different magics.
    // The quotes belong to the value passed to set.
    const std::string magic = "\"..bof.prog" + std::to_string(k) + "..prog" + std::to_string(k) +
                              ".dnm..00000020..00000000\"";
    DnmDescription d;
    d.set("magic", magic);
    d.set("origMagic", magic);
    // Takes its magic from the same k that write_module received, so the program's entry and the
    // module file are built from one number.
    d.dlo({.name = "m.dbo", .base = "m.dbo", .magic = sttest::module_magic(k)});
    for (const TypeRec& t : types) d.type(t);
    *path = dir_.file("prog" + std::to_string(k) + ".dnm");
    ASSERT_TRUE(d.write_program(*path, dir_.file("prog" + std::to_string(k) + ".dla"), {module}));
  }

  // "<program>:<use name>/<stm>", "-" for none.
  std::string which(const STUserType* t) const {
    if (t == nullptr) return "-";
    // The owner is told by comparing dnm pointers, so a type of neither program shows up as "?" in
    // the failure text instead of passing for one of them.
    const std::string program = t->dnm == programs_[1] ? "1" : t->dnm == programs_[2] ? "2" : "?";
    return program + ":" + ST_UseNameFromUserType(t) + "/" + std::to_string(t->stm);
  }
  std::string listed(STList* list) const {
    std::string out;
    for (int32_t i = 0; i < list->count; ++i)
      out += (out.empty() ? "" : ",") + which(static_cast<STUserType*>(list->items[i]));
    // Also checks that a null entry follows the last counted item, so each list rendered here is
    // tested for its terminator too.
    EXPECT_EQ(list->items[list->count], nullptr);
    return out;
  }

  // Outlives the table: TearDown destroys the table before the fixture's members are destroyed.
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* programs_[3] = {};
};

// Guards the other tests: if the flags were lost between record and loaded type, the preference
// and collapsing cases would fail for a misleading reason. Dist is checked for a clear bit 0 as
// well, so a set bit 3 does not read as a declaration.
TEST_F(UserTypeSearch, FixtureCarriesTheTypeFlags) {
  const STUserType* decl = STDnm_UserTypeFromUseName(programs_[1], "Decl", 0, 5, 0, 0);
  ASSERT_NE(decl, nullptr);
  EXPECT_TRUE(STUserType_Flag(decl, 0));
  const STUserType* dist = STDnm_UserTypeFromUseName(programs_[2], "Dist", 0, 5, 0, 0);
  ASSERT_NE(dist, nullptr);
  EXPECT_TRUE(STUserType_Flag(dist, 3));
  EXPECT_FALSE(STUserType_Flag(dist, 0));
}

TEST_F(UserTypeSearch, RecordsWithoutDeclarationFlagArePreferred) {
  struct Case {
    const char* name;
    int32_t mangled;
    std::string expected;
  };
  const Case cases[] = {
      {"S", 0, "1:S/5"},        {"Half", 0, "2:Half/5"},  // program 1 only declares it
      {"Decl", 0, "2:Decl/5"},                            // declared everywhere: the last one met
      {"Missing", 0, "-"},      {"_S", 1, "1:S/5"},      {"_Half", 1, "2:Half/5"},
      {"_Decl", 1, "2:Decl/5"}, {"S", 1, "-"},  // a use name is no mangled name
  };
  for (const Case& c : cases) {
    // The same kind, 5, is asked for in each case, so the cases differ just in name and in which
    // of the two lookups is used.
    const STUserType* t = c.mangled != 0 ? ST_UserTypeFromMangledName(table_, nullptr, c.name, 5)
                                         : ST_UserTypeFromUseName(table_, nullptr, c.name, 5);
    EXPECT_EQ(which(t), c.expected) << c.name << " mangled " << c.mangled;
  }
  // A null name and a null table both give no type rather than a failure.
  EXPECT_EQ(which(ST_UserTypeFromUseName(table_, nullptr, nullptr, 5)), "-");
  EXPECT_EQ(which(ST_UserTypeFromUseName(nullptr, nullptr, "S", 5)), "-");
}

TEST_F(UserTypeSearch, HandlesDnmIsAskedFirst) {
  STSymHandle handle;
  // Without a handle the answer is 1:S/5, so getting 2:S/5 here shows that the handle changes the
  // order.
  ST_SymHandleInitForDnm(&handle, table_, programs_[2]);
  EXPECT_EQ(which(ST_UserTypeFromUseName(table_, &handle, "S", 5)), "2:S/5");
  ST_SymHandleInitForDnm(&handle, table_, programs_[1]);
  EXPECT_EQ(which(ST_UserTypeFromUseName(table_, &handle, "S", 5)), "1:S/5");
  // Its declaration-only record is passed over for a definition elsewhere.
  EXPECT_EQ(which(ST_UserTypeFromUseName(table_, &handle, "Half", 5)), "2:Half/5");
}

TEST_F(UserTypeSearch, OneKindAtATime) {
  // With a last argument of 1 the first kind is tried before the second, whatever the record
  // order: Both/8 precedes Both/5 in the table, yet asking for 5 then 8 gives 5.
  EXPECT_EQ(which(ST_UserTypeFromUseNameEither(table_, nullptr, "Both", 5, 8, 1)), "1:Both/5");
  EXPECT_EQ(which(ST_UserTypeFromUseNameEither(table_, nullptr, "Both", 8, 5, 1)), "1:Both/8");
  // Zed exists with kind 7 alone, so kind 5 finds nothing and the second kind answers. With 0 as
  // the second kind there is nothing to fall back on.
  EXPECT_EQ(which(ST_UserTypeFromUseNameEither(table_, nullptr, "Zed", 5, 7, 1)), "1:Zed/7");
  EXPECT_EQ(which(ST_UserTypeFromUseNameEither(table_, nullptr, "Zed", 5, 0, 1)), "-");
  EXPECT_EQ(which(ST_UserTypeFromMangledNameEither(table_, nullptr, "_Zed", 5, 7, 1)), "1:Zed/7");
  // Both kinds at once: the per-file rule picks, one of the two.
  const std::string both = which(ST_UserTypeFromUseNameEither(table_, nullptr, "Both", 5, 8, 0));
  // Accepts either record, so the test does not pin down the choice made within a file.
  EXPECT_TRUE(both == "1:Both/5" || both == "1:Both/8") << both;
}

TEST_F(UserTypeSearch, CppNameDefinedInTwoProgramsIsAmbiguous) {
  // Starts at a value no search is expected to leave, so a call that does not write the result is
  // noticed.
  int32_t ambiguity = -1;
  EXPECT_EQ(which(ST_UserTypeFromCppName(table_, nullptr, "Inner", 5, &ambiguity)),
            "1:ns::Inner/5");
  EXPECT_EQ(ambiguity, 1);
  EXPECT_EQ(which(ST_UserTypeFromCppName(table_, nullptr, "Only", 5, &ambiguity)), "1:ns::Only/5");
  EXPECT_EQ(ambiguity, 0);
  EXPECT_EQ(which(ST_UserTypeFromCppName(table_, nullptr, "Nowhere", 5, &ambiguity)), "-");
  // The failed search has to report 0 too; a caller can't tell "not found" from "unique" by this
  // value, only by the null type.
  EXPECT_EQ(ambiguity, 0);
  EXPECT_EQ(which(ST_UserTypeFromCppName(table_, nullptr, "Only", 5, nullptr)), "1:ns::Only/5");
}

TEST_F(UserTypeSearch, SameNameInTwoProgramsIsNotAmbiguous) {
  int32_t ambiguity = -1;
  // Passed to all the unique searches below and released once at the end by this test.
  STList* candidates = STList_Create(table_);
  EXPECT_EQ(
      which(ST_UserTypeFromUseNameUnique(table_, nullptr, "S", 5, 0, 0, &ambiguity, candidates)),
      "1:S/5");
  EXPECT_EQ(ambiguity, 0);
  EXPECT_EQ(
      which(ST_UserTypeFromUseNameUniqueOne(table_, nullptr, "Apple", 20, &ambiguity, candidates)),
      "2:Apple/20");
  // One kind at a time: an unused second kind does not stop the third.
  EXPECT_EQ(which(ST_UserTypeFromUseNameUniqueEither(table_, nullptr, "Zed", 5, 0, 7, 1, &ambiguity,
                                                     candidates)),
            "1:Zed/7");
  // Kinds 5 and 6 both miss Zed, and the 0 in third place adds no kind, so nothing is found
  // although C has kind 6.
  EXPECT_EQ(which(ST_UserTypeFromUseNameUniqueEither(table_, nullptr, "Zed", 5, 6, 0, 1, &ambiguity,
                                                     candidates)),
            "-");
  STList_FreeSearchResult(candidates);
}

TEST_F(UserTypeSearch, AggregateListInWalkOrderKeepsDuplicates) {
  // The second argument 0 asks for the unsorted list, hence the checks by substring and not
  // against one full string.
  STList* list = ST_StructTypeListFromSymbolTable(table_, 0);
  const std::string walk = listed(list);
  STList_FreeSearchResult(list);
  // Every defined aggregate once per program, in table order.
  for (const char* expected : {"1:S/5", "2:S/5", "1:Dist/5", "2:Dist/5", "2:C/6", "2:Apple/20",
                               "1:Zed/7", "2:Half/5", "1:ns::Inner/5", "2:other::Inner/5"})
    EXPECT_NE(walk.find(expected), std::string::npos) << expected << " in " << walk;
  // Fragments without program or kind, such as "Decl", rule out a name in any form, while "1:Half"
  // still allows the definition 2:Half/5.
  for (const char* absent : {"1:Half", "Decl", "1:Both/8", "T/", "U/", "N/"})
    EXPECT_EQ(walk.find(absent), std::string::npos) << absent << " in " << walk;
  EXPECT_LT(walk.find("1:S/5"), walk.find("2:S/5"));
}

// The two S records look alike and leave 1:S/5 alone. Dist stays twice, since program 2's record
// has kDistinct although name, kind and size agree. Upper case sorts ahead of lower case, so Zed
// comes before ns::Inner.
TEST_F(UserTypeSearch, SortedListCollapsesLookAlikesUnlessFlagged) {
  STList* list = ST_StructTypeListFromSymbolTable(table_, 1);
  EXPECT_EQ(listed(list),
            "2:Apple/20,1:Both/5,2:C/6,1:Dist/5,2:Dist/5,2:Half/5,1:S/5,1:Zed/7,1:ns::Inner/5,"
            "1:ns::Only/5,2:other::Inner/5");
  STList_FreeSearchResult(list);
  // Differs from the list above by one entry, N with kind 2, sorted between Half and S.
  list = ST_StructOrNamespaceTypeListFromSymbolTable(table_, 1);
  EXPECT_EQ(listed(list),
            "2:Apple/20,1:Both/5,2:C/6,1:Dist/5,2:Dist/5,2:Half/5,1:N/2,1:S/5,1:Zed/7,"
            "1:ns::Inner/5,1:ns::Only/5,2:other::Inner/5");
  STList_FreeSearchResult(list);
}

TEST_F(UserTypeSearch, TypedefList) {
  STList* list = ST_TypedefListFromSymbolTable(table_);
  EXPECT_EQ(listed(list), "1:T/10,2:U/10");
  STList_FreeSearchResult(list);
}

TEST_F(UserTypeSearch, SortingByNameKindAndKey) {
  STUserType* s2 = STDnm_UserTypeFromUseName(programs_[2], "S", 0, 5, 0, 0);
  STUserType* s1 = STDnm_UserTypeFromUseName(programs_[1], "S", 0, 5, 0, 0);
  STUserType* both8 = STDnm_UserTypeFromUseName(programs_[1], "Both", 0, 8, 0, 0);
  STUserType* both5 = STDnm_UserTypeFromUseName(programs_[1], "Both", 0, 5, 0, 0);
  STList* list = STList_Create(table_);
  // Added in an order that matches none of the expected results, so each sort has to move
  // something.
  for (STUserType* t : {s2, both8, s1, both5}) STList_DataAdd(list, t);
  EXPECT_EQ(ST_SortUserTypeList(list, 0), 0);
  EXPECT_EQ(listed(list), "1:Both/5,1:Both/8,1:S/5,2:S/5");
  // Within program 1 the symbol index decides: S has 0, Both/8 has 1 and Both/5 has 2, which
  // reverses the two Both entries against the name order.
  EXPECT_EQ(ST_SortUserTypeListByKey(list), 0);  // program, module, symbol
  EXPECT_EQ(listed(list), "1:S/5,1:Both/8,1:Both/5,2:S/5");
  // Passing 1 also drops look-alikes from the list itself: 2:S/5 goes and three entries remain. It
  // has to come last, because the earlier expectations need all four.
  EXPECT_EQ(ST_SortUserTypeList(list, 1), 0);
  EXPECT_EQ(listed(list), "1:Both/5,1:Both/8,1:S/5");
  STList_FreeSearchResult(list);
  EXPECT_EQ(ST_SortUserTypeList(nullptr, 1), -1);
}

TEST_F(UserTypeSearch, TypedefPredicateOfUserTypes) {
  testsupport::MessageLog log;
  EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType(nullptr), 0);
  // Null gives 0 silently, unlike the struct S below, which gives 0 and leaves a message.
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType(
                STDnm_UserTypeFromUseName(programs_[1], "T", 0, 10, 0, 0)),
            1);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType(
                STDnm_UserTypeFromUseName(programs_[1], "S", 0, 5, 0, 0)),
            0);
  // Looks for the function's name in the message and leaves its wording open.
  EXPECT_NE(log.texts().find("[ST_IsTypedefOrPotentiallyUnqualifiedTypeFromUserType]"),
            std::string::npos)
      << log.joined();
}

}  // namespace
