// Source files and module file records by name, over a three-module program
// written by stgen: one header shared by two modules, names written on
// Windows and POSIX hosts, a file that only the client's alternative name
// or the absolute form of a name finds.
//
// Module a (dlo 0): 0 a.c  src/a.c  /build/src/a.c (primary)
//                   1 common.h  inc/common.h  /home/u/proj/inc/common.h
//                   2 c.c  x/b/c.c  (no full name)
// Module b (dlo 1): 0 b.c  b\b.c  C:\proj\b\b.c (primary)
//                   1 common.h  inc/common.h  /home/u/proj/inc/common.h
//                   2 a.c  src/a.c  /home/u/proj/src/a.c (included by b)
// Module c (dlo 2): 0 c.c  c.c     1 c.c  ab/c.c
// .dnm source files: 0 src/a.c (module b's record 2), 1 inc/common.h (b 1),
//   2 b\b.c (b 0), 3 lib/q.c (c 0), 4 gen/d.c (full name in the current
//   directory; c 1), 5 x/b/c.c (a 2, no full name)
#include <gtest/gtest.h>

#include <string>

#include "base/files/genprog.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/module_support.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DbgDescription;
using sttest::DnmDescription;
using sttest::FlagScope;

// A client that knows "renamed/q.c" as "lib/q.c" and notes every question.
struct MappingClient {
  STClient table{};
  std::vector<std::string> asked;

  static MappingClient* self(uint64_t d) {
    return reinterpret_cast<MappingClient*>(static_cast<uintptr_t>(d));
  }
  uint64_t data() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }

  MappingClient() {
    STClient_InitDefault(&table);
    table.mapFileName = [](uint64_t d, const char* name, char** out) {
      self(d)->asked.push_back(name);
      *out = std::string(name) == "renamed/q.c" ? gen_strdup("lib/q.c") : nullptr;
      return *out != nullptr ? 0 : 1;
    };
  }
};

class SourceFiles : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  MappingClient client_;
  STSymbolTable* table_ = nullptr;
  STDnm* dnm_ = nullptr;
  STDbg* modules_[3] = {};
  std::string cwdFile_;

  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  static std::string magic(int32_t k) {
    return "..bof.f" + std::to_string(k) + ".o..f.c..00000010..00000000";
  }

  struct FileRow {
    const char *base, *rel, *full;
  };

  std::string write_module(int32_t k, std::initializer_list<FileRow> files) {
    DbgDescription d(magic(k), 1);
    for (const FileRow& f : files) d.file({.base = f.base, .rel = f.rel, .full = f.full});
    const std::string path = dir_.file("f" + std::to_string(k) + ".o.dbg");
    EXPECT_TRUE(d.write(path));
    return path;
  }

  void SetUp() override {
    const std::string a =
        write_module(0, {{"a.c", "src/a.c", "/build/src/a.c"},
                         {"common.h", "inc/common.h", "/home/u/proj/inc/common.h"},
                         {"c.c", "x/b/c.c", ""}});
    const std::string b =
        write_module(1, {{"b.c", "b\\b.c", "C:\\proj\\b\\b.c"},
                         {"common.h", "inc/common.h", "/home/u/proj/inc/common.h"},
                         {"a.c", "src/a.c", "/home/u/proj/src/a.c"}});
    const std::string c = write_module(2, {{"c.c", "c.c", ""}, {"c.c", "ab/c.c", ""}});
    cwdFile_ = std::string(gen_getcwd()) + "/d.c";
    DnmDescription d;
    d.set("headerFlags", "1");  // an empty full name reads as the relative one
    for (int32_t k = 0; k < 3; ++k) {
      const std::string name = "f" + std::to_string(k) + ".o";
      d.dlo({.name = name, .base = name, .magic = magic(k)});
    }
    d.source_file({"a.c", "src/a.c", "/home/u/proj/src/a.c", 1, 2});
    d.source_file({"common.h", "inc/common.h", "/home/u/proj/inc/common.h", 1, 1});
    d.source_file({"b.c", "b\\b.c", "C:\\proj\\b\\b.c", 1, 0});
    d.source_file({"q.c", "lib/q.c", "/opt/lib/q.c", 2, 0});
    d.source_file({"d.c", "gen/d.c", cwdFile_, 2, 1});
    d.source_file({"c.c", "x/b/c.c", "", 0, 2});
    const std::string path = dir_.file("prog.dnm");
    ASSERT_TRUE(d.write_program(path, dir_.file("prog.dla"), {a, b, c}));
    table_ = ST_Create(&client_.table, client_.data(), nullptr, path.c_str());
    ASSERT_NE(table_, nullptr);
    dnm_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(dnm_, nullptr);
    for (int32_t k = 0; k < 3; ++k) {
      modules_[k] = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(dnm_, k));
      ASSERT_NE(modules_[k], nullptr);
    }
  }

  // "a0".."c2" for a module record, "-" for none, "?" for a stranger.
  std::string where(const STFile* f) const {
    if (f == nullptr) return "-";
    for (int32_t k = 0; k < 3; ++k)
      if (f->dbg == modules_[k])
        return std::string(1, static_cast<char>('a' + k)) + std::to_string(f - modules_[k]->files);
    return "?";
  }
  // The position of a source-file record in the .dnm, -1 for none.
  int32_t at(const STSourceFile* f) const {
    return f == nullptr ? -1 : static_cast<int32_t>(f - dnm_->sourceFiles);
  }
};

TEST(PathEndsWith, ComparesBackwardsFromTheLastCharacter) {
  FlagScope anyHost(STFLAG_FixAnyHostPath, 1);
  struct Case {
    const char *name, *tail;
    int32_t match;
  } cases[] = {
      {"b/c.c", "b/c.c", 1},      {"x/b/c.c", "b/c.c", 1}, {"ab/c.c", "b/c.c", 1},
      {"c.c", "b/c.c", 0},        {"x/B/c.c", "b/c.c", 0}, {"x\\b\\c.c", "b/c.c", 1},
      {"x\\b\\c.c", "/b/c.c", 1}, {"b/c.c", "", 0},        {"", "c.c", 0},
      {"b/c.c", "b/c.cc", 0},     {"b/c.cc", "b/c.c", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ST_PathEndsWith(c.name, c.tail), c.match) << c.name;
  EXPECT_EQ(ST_PathEndsWith(nullptr, "c.c"), 0);
  FlagScope strict(STFLAG_FixAnyHostPath, 0);
  EXPECT_EQ(ST_PathEndsWith("x\\b\\c.c", "b/c.c"), 0);
  EXPECT_EQ(ST_PathEndsWith("x/b/c.c", "b/c.c"), 1);
}

TEST_F(SourceFiles, ModuleLookupsCompareTheirNameAndTellThePrimaryFile) {
  FlagScope anyHost(STFLAG_FixAnyHostPath, 1);
  STDbg* a = modules_[0];
  int32_t primary = 7;
  EXPECT_EQ(where(STDbg_FileFromBaseNameEx(a, "A.C", &primary)), "a0");
  EXPECT_EQ(primary, 1);
  EXPECT_EQ(where(STDbg_FileFromRelNameEx(a, "inc\\common.h", &primary)), "a1");
  EXPECT_EQ(primary, 0);
  EXPECT_EQ(where(STDbg_FileFromFullNameEx(a, "/build/src/a.c", &primary)), "a0");
  EXPECT_EQ(primary, 1);
  // The .dnm lets the relative name stand for the empty full name.
  EXPECT_EQ(where(STDbg_FileFromFullName(a, "x/b/c.c")), "a2");
  EXPECT_EQ(where(STDbg_FileFromFullNameEx(a, "nothing.c", &primary)), "-");
  EXPECT_EQ(primary, 0);
  EXPECT_EQ(where(STDbg_FileFromRelName(a, "")), "-");
  EXPECT_EQ(where(STDbg_FileFromBaseName(nullptr, "a.c")), "-");

  // Separators are equal only under FixAnyHostPath.
  FlagScope strict(STFLAG_FixAnyHostPath, 0);
  EXPECT_EQ(where(STDbg_FileFromRelName(a, "inc\\common.h")), "-");
  EXPECT_EQ(where(STDbg_FileFromRelName(modules_[1], "b\\B.C")), "b0");
}

TEST_F(SourceFiles, ModulePathLookupMatchesTheTailOfTheRelativeName) {
  EXPECT_EQ(where(STDbg_FileFromPath(modules_[0], "b/c.c")), "a2");    // x/b/c.c
  EXPECT_EQ(where(STDbg_FileFromPath(modules_[2], "b/c.c")), "c1");    // ab/c.c, not c.c
  EXPECT_EQ(where(STDbg_FileFromPath(modules_[2], "c.c")), "-");       // no separator
  EXPECT_EQ(where(STDbg_FileFromPath(modules_[0], "SRC/a.c")), "-");   // case counts
  EXPECT_EQ(where(STDbg_FileFromPath(modules_[0], "/x/b/c.c")), "-");  // longer than the name
}

// Where the next-update hooks of modules a and b lead.
STDbg* g_next[2];

TEST_F(SourceFiles, ModuleLookupsAskTheUpdatesFirstAndEndOnACycle) {
  STDbg* a = modules_[0];
  STDbg* b = modules_[1];
  auto* const savedA = a->nextUpdateHook;
  auto* const savedB = b->nextUpdateHook;
  // a is updated by b.
  g_next[0] = b;
  g_next[1] = nullptr;
  a->nextUpdateHook = [](STDbg*) { return g_next[0]; };
  b->nextUpdateHook = [](STDbg*) { return g_next[1]; };
  int32_t primary = 7;
  EXPECT_EQ(where(STDbg_FileFromRelNameEx(a, "inc/common.h", &primary)), "b1");
  EXPECT_EQ(primary, 0);
  EXPECT_EQ(where(STDbg_FileFromRelNameEx(a, "src/a.c", &primary)), "b2");
  EXPECT_EQ(where(STDbg_FileFromBaseNameEx(a, "b.c", &primary)), "b0");
  EXPECT_EQ(primary, 1);
  EXPECT_EQ(where(STDbg_FileFromPath(a, "b/c.c")), "a2");  // only a has it

  // A damaged chain a -> b -> a still ends.
  g_next[1] = a;
  EXPECT_EQ(where(STDbg_FileFromRelName(a, "nothing.c")), "-");
  EXPECT_EQ(where(STDbg_FileFromBaseName(a, "c.c")), "a2");
  a->nextUpdateHook = savedA;
  b->nextUpdateHook = savedB;
}

TEST_F(SourceFiles, TableSearchesFollowTheNamingForms) {
  FlagScope anyHost(STFLAG_FixAnyHostPath, 1);
  EXPECT_EQ(at(ST_SourceFileFromBaseName(table_, nullptr, "COMMON.H")), 1);
  EXPECT_EQ(at(ST_SourceFileFromRelName(table_, nullptr, "b/b.c")), 2);
  EXPECT_EQ(at(ST_SourceFileFromFullName(table_, nullptr, "c:/proj/b/b.c")), 2);
  EXPECT_EQ(at(ST_SourceFileFromFullName(table_, nullptr, "x/b/c.c")), 5);  // empty full name
  EXPECT_EQ(at(ST_SourceFileFromPath(table_, nullptr, "proj/inc/common.h")), 1);
  EXPECT_EQ(at(ST_SourceFileFromPath(table_, nullptr, "common.h")), -1);
  EXPECT_EQ(at(ST_SourceFileFromBaseName(table_, nullptr, "")), -1);
  EXPECT_EQ(at(ST_SourceFileFromRelName(nullptr, nullptr, "src/a.c")), -1);
}

TEST_F(SourceFiles, ByNameTriesTheFormsInOrder) {
  FlagScope anyHost(STFLAG_FixAnyHostPath, 1);
  struct Case {
    const char* name;
    int32_t map;
    int32_t found;
  } cases[] = {
      {"src/a.c", 0, 0},                    // relative name
      {"src\\A.c", 0, 0},                   // written on Windows
      {"a.c", 0, 0},                        // bare: base name
      {"/home/u/proj/inc/common.h", 0, 1},  // absolute: full name
      {"C:\\PROJ\\B\\b.c", 0, 2},           // drive letter: full name
      {"proj/src/a.c", 0, 0},               // a path ending the full name
      {"renamed/q.c", 0, -1},               // only the client knows it
      {"renamed/q.c", 1, 3},
      {"zz/../d.c", 0, -1},  // only its absolute form
      {"zz/../d.c", 1, 4},
      {"C:\\proj\\zz\\..\\b\\b.c", 0, -1},  // a drive path, normalised
      {"C:\\proj\\zz\\..\\b\\b.c", 1, 2},
      {"", 1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(at(ST_SourceFileFromName(table_, nullptr, c.name, c.map)), c.found) << c.name;
  EXPECT_EQ(at(ST_SourceFileFromName(table_, nullptr, cwdFile_.c_str(), 0)), 4);

  // A bare name that matches nothing ends the search without the client.
  client_.asked.clear();
  EXPECT_EQ(at(ST_SourceFileFromName(table_, nullptr, "nothere.c", 1)), -1);
  EXPECT_TRUE(client_.asked.empty());
  EXPECT_EQ(at(ST_SourceFileFromName(table_, nullptr, "sub/nothere.c", 1)), -1);
  ASSERT_EQ(client_.asked.size(), 1u);
  EXPECT_EQ(client_.asked[0], "sub/nothere.c");

  FlagScope strict(STFLAG_FixAnyHostPath, 0);
  EXPECT_EQ(at(ST_SourceFileFromName(table_, nullptr, "b/b.c", 0)), -1);
  EXPECT_EQ(at(ST_SourceFileFromName(table_, nullptr, "b\\b.c", 0)), 2);
}

TEST_F(SourceFiles, KeysNameARecordOfOneDnm) {
  STDnmKey key{5, 5};
  EXPECT_EQ(ST_SourceFileKeyFromName(table_, nullptr, "inc/common.h", &key), 0);
  EXPECT_EQ(key.iDnm, 1);
  EXPECT_EQ(key.index, 1);
  EXPECT_EQ(at(ST_SourceFileFromDnmKey(table_, &key)), 1);
  STDnmKey kept{3, 4};
  EXPECT_EQ(ST_SourceFileKeyFromName(table_, nullptr, "nothere.c", &kept), 1);
  EXPECT_EQ(kept.iDnm, 3);
  EXPECT_EQ(kept.index, 4);

  STDnmKey other{1, 1};
  EXPECT_EQ(ST_DnmKeyEqual(&key, &other), 1);
  other.iDnm = 0;
  EXPECT_EQ(ST_DnmKeyEqual(&key, &other), 0);
  ST_DnmKeyClear(&key);
  EXPECT_EQ(key.iDnm, -1);
  EXPECT_EQ(key.index, -1);
  EXPECT_EQ(ST_DnmKeyIsNull(&key), 1);
  EXPECT_EQ(ST_DnmKeyIsNull(&other), 0);
  EXPECT_EQ(ST_SourceFileFromDnmKey(table_, &key), nullptr);

  testsupport::MessageLog log;
  const STDnmKey badDnm{9, 0}, badIndex{1, 6};
  EXPECT_EQ(ST_SourceFileFromDnmKey(table_, &badDnm), nullptr);
  EXPECT_EQ(ST_SourceFileFromDnmKey(table_, &badIndex), nullptr);
  EXPECT_EQ(log.size(), 2u) << log.joined();
}

TEST_F(SourceFiles, FileSearchesAskTheHandlesModuleFirst) {
  FlagScope anyHost(STFLAG_FixAnyHostPath, 1);
  STSymHandle inA;
  ST_SymHandleInitForDbg(&inA, table_, modules_[0]);
  // The .dnm names module b's record; module a has its own.
  EXPECT_EQ(where(ST_FileFromRelName(table_, nullptr, "src/a.c")), "b2");
  EXPECT_EQ(where(ST_FileFromRelName(table_, &inA, "src/a.c")), "a0");
  EXPECT_EQ(where(ST_FileFromBaseName(table_, &inA, "common.h")), "a1");
  EXPECT_EQ(where(ST_FileFromFullName(table_, &inA, "C:/proj/b/b.c")), "b0");
  EXPECT_EQ(where(ST_FileFromPath(table_, &inA, "b/c.c")), "a2");
  EXPECT_EQ(where(ST_FileFromPath(table_, nullptr, "lib/q.c")), "c0");
  EXPECT_EQ(where(ST_FileFromBaseName(table_, &inA, "nothere.c")), "-");
}

TEST_F(SourceFiles, FileByNamePrefersThePrimaryFileOfTheHandlesModule) {
  FlagScope anyHost(STFLAG_FixAnyHostPath, 1);
  FlagScope fixName(STFLAG_FixFileFromName, 1);
  FlagScope absoluteFirst(STFLAG_AbsoluteFilePathFirst, 0);
  STSymHandle inA, inC;
  ST_SymHandleInitForDbg(&inA, table_, modules_[0]);
  ST_SymHandleInitForDbg(&inC, table_, modules_[2]);
  struct Case {
    const STSymHandle* handle;
    const char* name;
    const char* file;
  } cases[] = {
      {nullptr, "src/a.c", "b2"},  // the source file's own record
      {&inA, "src/a.c", "a0"},     // a's primary file
      {&inA, "a.c", "a0"},         // bare: a's base name
      {&inA, "common.h", "b1"},    // a's record is not primary
      {&inC, "src/a.c", "b2"},     // c has no such record
      {&inA, "nothere.c", "-"},
      // Found as a path: the relative name differs from the name, so the
      // source file's own record is meant.
      {&inA, "proj/src/a.c", "b2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(where(ST_FileFromName(table_, c.handle, c.name, 0)), c.file) << c.name;

  // Without the fix a path finds the module's record of the relative name.
  {
    FlagScope noFix(STFLAG_FixFileFromName, 0);
    EXPECT_EQ(where(ST_FileFromName(table_, &inA, "proj/src/a.c", 0)), "a0");
    // An absolute name whose full name differs from the module record's.
    EXPECT_EQ(where(ST_FileFromName(table_, &inA, "/home/u/proj/src/a.c", 0)), "a0");
    FlagScope absolute(STFLAG_AbsoluteFilePathFirst, 1);
    EXPECT_EQ(where(ST_FileFromName(table_, &inA, "/home/u/proj/src/a.c", 0)), "b2");
    EXPECT_EQ(where(ST_FileFromName(table_, &inA, "src/a.c", 0)), "a0");  // not absolute
  }
}

}  // namespace
