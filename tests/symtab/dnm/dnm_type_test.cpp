// User types and source files of one .dnm: kind preferences, the C++ type
// table built on first use (and never stored), and the path rules of the
// source-file lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/message_log.h"
#include "symtab/dnm_support.h"
#include "symtab/lookup_support.h"

namespace {

using sttest::DnmDescription;
using sttest::SourceFileRec;
using sttest::TypeRec;

// Kinds for the stm field of the test types and for the kind arguments of the lookups. No type
// below is a union, enum, enum value or lambda, so those serve as kinds that miss, except that
// kEnumVal also accepts a kDouble type.
enum : int32_t {
  kStruct = 5,
  kClass = 6,
  kUnion = 7,
  kEnum = 8,
  kEnumVal = 9,
  kDouble = 16,
  kLambda = 20
};

class DnmTypes : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDnm* dnm_ = nullptr;
  // Also runs when loading failed, in which case there is nothing to detach.
  void TearDown() override {
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
  }
  // Nine types, each with its own iSym so that a test can tell which entry was found. The two Foo
  // entries differ only in kind, FOO differs from them only in case, T0 has kind 0, and four names
  // contain "::".
  void SetUp() override {
    DnmDescription d;
    d.dlo({.name = "a.o"});
    d.type({.use = "Foo", .mangled = "_Foo", .iSym = 1, .stm = kStruct});
    d.type({.use = "Foo", .mangled = "_Foo", .iSym = 2, .stm = kClass});
    d.type({.use = "E1", .mangled = "_E1", .iSym = 3, .stm = kDouble});
    d.type({.use = "T0", .mangled = "_T0", .iSym = 4, .stm = 0});
    d.type({.use = "A::B::C", .mangled = "_ABC", .iSym = 5, .stm = kClass});
    d.type({.use = "X::C", .mangled = "_XC", .iSym = 6, .stm = kClass});
    d.type({.use = "D::C", .mangled = "_DC", .iSym = 7, .stm = kStruct});
    // The name ends in the letter C, but its last component is BC, so a search for the component C
    // must not find it.
    d.type({.use = "Q::BC", .mangled = "_QBC", .iSym = 8, .stm = kClass});
    d.type({.use = "FOO", .mangled = "_FOO", .iSym = 9, .stm = kClass});
    dnm_ = d.load(dir_.file("t.dnm"));
    // A fatal failure here makes the framework skip the test body, so the tests may use dnm_
    // unchecked.
    ASSERT_NE(dnm_, nullptr);
  }
  // The defining symbol index identifies a type.
  int32_t sym(const STUserType* t) { return t == nullptr ? -1 : t->iSym; }
};

TEST_F(DnmTypes, KindPreferenceByUseName) {
  struct Case {
    const char* name;
    int32_t caseInsensitive;
    int32_t k1, k2, k3;
    int32_t iSym;  // -1 none
  };
  // The kinds are tried in order of preference, not in table order: with class, struct, lambda the
  // class entry 2 wins, while lambda, struct falls through to the struct, entry 1. A name that
  // exists only in other kinds counts as not found.
  const Case cases[] = {
      {"Foo", 0, kClass, kStruct, kLambda, 2},
      {"Foo", 0, kStruct, 0, 0, 1},
      {"Foo", 0, kLambda, kStruct, 0, 1},
      {"Foo", 0, kUnion, kClass, 0, 2},
      {"Foo", 0, kUnion, 0, kClass, -1},  // 0 ends the list of kinds
      {"Foo", 0, kUnion, kEnum, 0, -1},
      {"foo", 0, kClass, 0, 0, -1},
      {"foo", 1, kStruct, 0, 0, 1},
      {"FOO", 0, kClass, 0, 0, 9},
      {"E1", 0, kEnumVal, 0, 0, 3},  // EnumVal finds DoubleVal
      {"T0", 0, 0, 0, 0, 4},
      {"", 0, 0, 0, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sym(STDnm_UserTypeFromUseName(dnm_, c.name, c.caseInsensitive, c.k1, c.k2, c.k3)),
              c.iSym)
        << c.name << " " << c.k1 << "," << c.k2 << "," << c.k3;
  // Kind 0 takes whichever entry of the name the search meets.
  const int32_t any = sym(STDnm_UserTypeFromUseName(dnm_, "Foo", 0, 0, 0, 0));
  EXPECT_TRUE(any == 1 || any == 2) << any;
  EXPECT_EQ(sym(STDnm_UserTypeFromUseNameOfKind(dnm_, "Foo", 0, kClass)), 2);
}

TEST_F(DnmTypes, KindPreferenceByMangledName) {
  // The form with three kinds follows the same order of preference; the plain form takes a single
  // kind.
  EXPECT_EQ(sym(STDnm_UserTypeFromMangledNameEx(dnm_, "_Foo", 0, kClass, kStruct, 0)), 2);
  EXPECT_EQ(sym(STDnm_UserTypeFromMangledName(dnm_, "_Foo", 0, kStruct)), 1);
  // Kind 0 finds only a type of kind 0 here.
  EXPECT_EQ(STDnm_UserTypeFromMangledName(dnm_, "_Foo", 0, 0), nullptr);
  // T0 has kind 0 itself, so here 0 is an exact match and not a wildcard as it is for use names.
  EXPECT_EQ(sym(STDnm_UserTypeFromMangledName(dnm_, "_T0", 0, 0)), 4);
  EXPECT_EQ(sym(STDnm_UserTypeFromMangledName(dnm_, "_E1", 0, kEnumVal)), 3);
  EXPECT_EQ(STDnm_UserTypeFromMangledName(dnm_, "_foo", 0, kStruct), nullptr);
}

TEST_F(DnmTypes, CppReverseNamesBuiltOnFirstUse) {
  // Loading leaves the table empty; the first lookup below fills it.
  EXPECT_EQ(dnm_->cppTypeByRevUseNameCount, 0);
  int32_t ambiguous = -1;
  // Both A::B::C and X::C are classes ending in the component C, so either may come back and the
  // result is flagged ambiguous. D::C ends the same way but is a struct, and the kind rules it
  // out.
  const STUserType* c = STDnm_UserTypeFromCppRevUseName(dnm_, "C", 0, kClass, &ambiguous);
  EXPECT_TRUE(sym(c) == 5 || sym(c) == 6) << sym(c);
  EXPECT_EQ(ambiguous, 1);
  EXPECT_EQ(dnm_->cppTypeByRevUseNameCount, 4);  // the names with "::"
  EXPECT_EQ(dnm_->directory[STDNM_CPP_TYPES_BY_REV_USE_NAME].attr1, 1);
  struct Case {
    const char* name;
    int32_t caseInsensitive;
    int32_t kind;
    int32_t iSym;
    int32_t ambiguous;
  };
  const Case cases[] = {
      {"B::C", 0, kClass, 5, 0},     {"b::c", 1, kClass, 5, 0}, {"b::c", 0, kClass, -1, 0},
      {"C", 0, kStruct, 7, 0},       {"BC", 0, kClass, 8, 0},   {"Foo", 0, kClass, -1, 0},
      {"A::B::C", 0, kClass, -1, 0},  // nothing before it: not a trailing component
      {"", 0, kClass, -1, 0},
  };
  for (const Case& x : cases) {
    // Reset to a value the function does not produce here, so that reading 0 proves the call wrote
    // it, even when nothing was found.
    ambiguous = -1;
    EXPECT_EQ(
        sym(STDnm_UserTypeFromCppRevUseName(dnm_, x.name, x.caseInsensitive, x.kind, &ambiguous)),
        x.iSym)
        << x.name;
    EXPECT_EQ(ambiguous, x.ambiguous) << x.name;
  }
}

TEST_F(DnmTypes, CppReverseTableIsNeverStored) {
  // The lookup is made for its side effect of building the table, without which the test would
  // have nothing to leave out. A null ambiguity pointer is accepted.
  ASSERT_NE(STDnm_UserTypeFromCppRevUseName(dnm_, "B::C", 0, kClass, nullptr), nullptr);
  // The max is that of all nine types, although only four names qualify.
  ASSERT_EQ(dnm_->directory[STDNM_CPP_TYPES_BY_REV_USE_NAME].max, 9);
  const std::string copy = dir_.file("copy.dnm");
  // The writer takes its target from dnmPath. The string is heap memory, so the old one is
  // released and the new one is made with gen_strdup rather than pointing into the local string.
  gen_free_hook(dnm_->dnmPath);
  dnm_->dnmPath = gen_strdup(copy.c_str());
  ASSERT_EQ(STDnm_Write(dnm_), 0);
  EXPECT_EQ(dnm_->cppTypeByRevUseNameCount, 4);  // the writer leaves memory alone
  STDnm* again = STDnm_Read(nullptr, nullptr, copy.c_str(), 0);
  ASSERT_NE(again, nullptr);
  // In memory the max was 9 before the write, so 0 shows that the writer cleared it in the file.
  // The lookup below then rebuilds the table from the types just read.
  EXPECT_EQ(again->directory[STDNM_CPP_TYPES_BY_REV_USE_NAME].max, 0);
  EXPECT_EQ(again->cppTypeByRevUseNameCount, 0);
  int32_t ambiguous = -1;
  EXPECT_EQ(sym(STDnm_UserTypeFromCppRevUseName(again, "B::C", 0, kClass, &ambiguous)), 5);
  EXPECT_EQ(ambiguous, 0);
  // The fixture detaches only dnm_, so the second table has to be released here.
  STDnm_DetachFrom(again);
}

TEST_F(DnmTypes, UseNameExAndPrefix) {
  STList* list = STList_Create(nullptr);
  int32_t ambiguous = -1;
  // Case-insensitive, the whole run of "foo" names is walked from its first
  // entry (Foo struct, FOO class, Foo class); each spelling that differs from
  // the one kept before is another candidate.
  const STUserType* t = STDnm_UserTypeFromUseNameEx(dnm_, "foo", 1, kClass, 0, 0, &ambiguous, list);
  // The struct comes back although a class was asked for: over a run of several spellings the
  // result is the first entry, and the list holds the rest of the candidates.
  EXPECT_EQ(sym(t), 1);
  EXPECT_EQ(ambiguous, 1);
  ASSERT_EQ(list->count, 3);
  EXPECT_EQ(sym(static_cast<const STUserType*>(ST_ListElementGet(list, 1))), 9);
  // Emptied so that the count of 1 below comes from the next call alone.
  STList_Clear(list);
  EXPECT_EQ(sym(STDnm_UserTypeFromUseNameEx(dnm_, "FOO", 0, kClass, 0, 0, &ambiguous, list)), 9);
  EXPECT_EQ(ambiguous, 0);
  EXPECT_EQ(list->count, 1);
  STList_Free(list);
  EXPECT_EQ(sym(STDnm_UserTypeFromUseNameExFirst(dnm_, "A::B::C", 0, kClass, nullptr, nullptr)), 5);
  {
    // With the flag off the kinds are still tried in order: union misses and struct finds entry 1,
    // and union alone finds nothing. The old value returns at the end of the block.
    sttest::FlagSetting old(STFLAG_FixClassNameSearch, 0);
    EXPECT_EQ(
        sym(STDnm_UserTypeFromUseNameEx(dnm_, "Foo", 0, kUnion, kStruct, 0, nullptr, nullptr)), 1);
    EXPECT_EQ(STDnm_UserTypeFromUseNameEx(dnm_, "Foo", 0, kUnion, 0, 0, nullptr, nullptr), nullptr);
  }
  // Index order: A::B::C, D::C, E1, Foo (struct), FOO, Foo (class), Q::BC, T0,
  // X::C.
  EXPECT_EQ(STDnm_UserTypePositionFromPrefix(dnm_, "fo"), 3);
  EXPECT_EQ(STDnm_UserTypePositionFromPrefix(dnm_, "x::"), 8);
  EXPECT_EQ(STDnm_UserTypePositionFromPrefix(dnm_, "zz"), -1);
  EXPECT_EQ(sym(STDnm_UserTypeFromIndexedPosition(dnm_, 0)), 5);
  // Nine types fill positions 0 to 8, so 9 is the first one past the end.
  EXPECT_EQ(STDnm_UserTypeFromIndexedPosition(dnm_, 9), nullptr);
}

// --- source files ---

class DnmSourceFiles : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDnm* dnm_ = nullptr;
  void TearDown() override {
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
  }
  // Detaches the previous file first, so a test can load again with other header flags. Source
  // file pointers from the earlier load must not be used after that.
  STDnm* load(int32_t headerFlags) {
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
    DnmDescription d;
    d.set("headerFlags", std::to_string(headerFlags));
    d.source_file({.base = "main.c", .rel = "test/main.c", .full = "/home/u/proj/test/main.c"});
    // The empty full name is what the header flag acts on; the other two files share a base name
    // and differ only in directory.
    d.source_file({.base = "util.c", .rel = "src/util.c", .full = ""});
    d.source_file({.base = "main.c", .rel = "src/main.c", .full = "/home/u/proj/src/main.c"});
    dnm_ = d.load(dir_.file("f.dnm"));
    return dnm_;
  }
  std::string full(const STSourceFile* f) {
    return f == nullptr ? "<none>" : STDnm_StringFromISS(dnm_, f->fullName);
  }
  std::string rel(const STSourceFile* f) {
    return f == nullptr ? "<none>" : STDnm_StringFromISS(dnm_, f->relName);
  }
};

TEST_F(DnmSourceFiles, ByPathWithEitherSeparator) {
  ASSERT_NE(load(0), nullptr);
  struct Case {
    const char* path;
    const char* full;
  };
  // The base name alone cannot choose between the two main.c files, so the directories in front of
  // it must match the end of a stored path. "proj/src/main.c" reaches further back than the
  // relative name and still matches through the full name.
  const Case cases[] = {
      {"src/main.c", "/home/u/proj/src/main.c"},
      {"test/main.c", "/home/u/proj/test/main.c"},
      {"src\\main.c", "/home/u/proj/src/main.c"},
      {"proj/src/main.c", "/home/u/proj/src/main.c"},
      {"SRC/main.c", "<none>"},  // the tail compares case
      {"other/main.c", "<none>"},
      {"main.c", "<none>"},  // no separator
      {"src/none.c", "<none>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(full(STDnm_SourceFileFromPath(dnm_, c.path)), c.full) << c.path;
  // With the flag off a backslash no longer counts as a separator equal to "/", while the path
  // with forward slashes is found as before.
  sttest::FlagSetting exact(STFLAG_FixAnyHostPath, 0);
  EXPECT_EQ(full(STDnm_SourceFileFromPath(dnm_, "src\\main.c")), "<none>");
  EXPECT_EQ(full(STDnm_SourceFileFromPath(dnm_, "src/main.c")), "/home/u/proj/src/main.c");
}

TEST_F(DnmSourceFiles, ByNameAndPrefix) {
  ASSERT_NE(load(0), nullptr);
  EXPECT_EQ(rel(STDnm_SourceFileFromBaseName(dnm_, "UTIL.C")), "src/util.c");
  // Unlike the path lookup above, the name lookups ignore case in the directories too, and they
  // treat both separators alike.
  EXPECT_EQ(rel(STDnm_SourceFileFromRelName(dnm_, "SRC\\Util.c")), "src/util.c");
  EXPECT_EQ(rel(STDnm_SourceFileFromFullName(dnm_, "/HOME/u/proj/test/main.c")), "test/main.c");
  // Without the header flag the empty full name of util.c is not replaced, so its relative name
  // finds nothing here; the same query succeeds after the second load.
  EXPECT_EQ(rel(STDnm_SourceFileFromFullName(dnm_, "src/util.c")), "<none>");
  EXPECT_EQ(rel(STDnm_SourceFileFromBaseName(dnm_, "")), "<none>");
  // Base-name order: main.c, main.c, util.c.
  EXPECT_EQ(STDnm_SourceFilePositionFromBaseNamePrefix(dnm_, "MA"), 0);
  EXPECT_EQ(STDnm_SourceFilePositionFromBaseNamePrefix(dnm_, "u"), 2);
  EXPECT_EQ(STDnm_SourceFilePositionFromBaseNamePrefix(dnm_, "z"), -1);
  // Rel-name order: src/main.c, src/util.c, test/main.c.
  EXPECT_EQ(STDnm_SourceFilePositionFromRelNamePrefix(dnm_, "test"), 2);
  EXPECT_EQ(STDnm_SourceFilePositionFromRelNamePrefix(dnm_, "src/u"), 1);

  // With the header flag an empty full name stands for the relative one.
  ASSERT_NE(load(1), nullptr);
  EXPECT_EQ(rel(STDnm_SourceFileFromFullName(dnm_, "src/util.c")), "src/util.c");
}

}  // namespace
