// The query half's accessors that the loading half uses: component counts
// of C++ names and the null-safe record accessors.
#include <gtest/gtest.h>

#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"

namespace {

TEST(NumComponentsFromName, Table) {
  struct Case {
    const char* name;
    int32_t countTemplates;
    int32_t components;
  };
  const Case cases[] = {
      {"f", 0, 1},
      {"A::B::f(int)", 0, 3},
      {"A::B::f(int)", 1, 3},
      {"A<int>::B", 1, 3},
      {"A<int>::B", 0, 2},
      {"f<int>(int)", 1, 1},
      {"::a::b", 0, 2},  // a leading "::" is not a separator
      {"A<B::C>::d", 0, 2},
      {"f(A::B)::x", 0, 1},  // the first top-level "(" ends the count
      {"(anon)::x", 0, 1},
      // After "operator" and one blank the brackets are the operator's own;
      // without the blank they count as a template bracket.
      {"A::operator <<(int)", 1, 2},
      {"A::operator >(int)", 1, 2},
      {"A::operator<<(int)", 1, 3},
      {"", 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_NumComponentsFromName(2, c.name, c.countTemplates), c.components)
        << c.name << " " << c.countTemplates;
  EXPECT_EQ(ST_NumComponentsFromName(2, nullptr, 0), 0);
}

TEST(QueryAccessors, NullRecordsReadAsEmpty) {
  EXPECT_STREQ(ST_MangledNameFromProc(nullptr), "");
  EXPECT_STREQ(ST_MangledNameFromSym(nullptr), "");
  EXPECT_STREQ(ST_ObjectFileBaseNameFromLinkLabel(nullptr), "");
  EXPECT_EQ(ST_DloFileFromLinkLabel(nullptr), nullptr);
  EXPECT_EQ(ST_SizeFromSection(nullptr), 0);
}

TEST(QueryAccessors, NamesOfModuleRecords) {
  std::string strings("\0_Z1fv\0_Z1gv\0", 13);
  STDbg dbg{};
  dbg.strings = strings.data();
  dbg.stringCount = static_cast<int32_t>(strings.size());
  STProc proc{};
  proc.dbg = &dbg;
  proc.mangledName = 1;
  STSym sym{};
  sym.dbg = &dbg;
  sym.mangledName = 7;
  EXPECT_STREQ(ST_MangledNameFromProc(&proc), "_Z1fv");
  EXPECT_STREQ(ST_MangledNameFromSym(&sym), "_Z1gv");
  // A symbol without its module names itself through memory.
  static const char kName[] = "_Z1hv";
  STSym loose{};
  loose.mangledName = ST_MemoryISSFromString(kName);
  EXPECT_STREQ(ST_MangledNameFromSym(&loose), "_Z1hv");
}

}  // namespace
