// #define lookups over real files written by stgen: two programs whose .dnm
// files carry #defines of their own and whose modules carry theirs, under
// both bucket rules; damaged modules (a cycling chain, a chain number equal
// to the record count, no buckets). Every bucket head and chain below was
// placed by hand from the two hash rules, so a lookup that finds a record
// agrees with those hand-worked buckets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dla_support.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "util/json/json.h"

namespace {

using sttest::DnmDescription;

// Buckets worked out by hand (short: the six-character hash of signed
// bytes; rotating: rotate left 7 then XOR each unsigned byte):
//   name          short  %7 %5   rotating     %7 %5
//   CONFIG_MAX    12217   2  2   0xb46e7ab5    5  3
//   config_max    36241   2  1   0x9426eb87    4  1
//   NOVALUE       48520   3  0   0x683210b8    4  4
//   ABCDEFGH       6935   5  0   0x4832a9d4    3  3
//   ABCDEFXY       6935   5  0   0x4832a645    2  2
//   ""                0   0  0   0x0           0  0
//   "\xe9" x 6    10122   0  2   (v negative before negation)
//   ROT_ONLY      20328   0  3   0xf95698fc    0  4
//   fortran_name  48272   0  2   0x89312a69    4  3
//   PROG_DEF      43353   2  3   0x7b5068ba    3  3
//   SHARED         5629   1  4   0x8834a058    2  1
//   B_ONLY        21832   6  2   0xf9f3a44c    4  2
//   CYCLE         45092   5  2   0x3b30e641    6  2
const std::string kAccented(6, '\xe9');

struct Define {
  std::string name;
  std::string value;  // "-" for a macro without text
  int32_t next;
};

struct Module {
  std::string base;
  int32_t language;  // of the header and the file record
  bool rotating;
  std::vector<int32_t> heads;
  std::vector<Define> defines;
};

// Total bytes of the string table of a module description, where appended
// strings begin.
int32_t string_table_end(const std::string& json) {
  UTString error;
  JsonValue* root = json_parse_text(json.c_str(), &error);
  EXPECT_NE(root, nullptr) << error.c_str();
  int32_t end = 0;
  JsonValue* tables = nullptr;
  JsonValue* strings = nullptr;
  if (root != nullptr && json_object_get(root, "tables", &tables) &&
      json_object_get(tables, "0", &strings))
    for (uint32_t i = 0; i < strings->count; ++i)
      end += static_cast<int32_t>(std::string(strings->payload.items[i]->payload.text).size()) + 1;
  json_free(root);
  return end;
}

std::string replace_between(const std::string& s, const std::string& from, const std::string& to,
                            const std::string& with) {
  size_t a = s.find(from);
  size_t b = s.find(to, a);
  EXPECT_NE(a, std::string::npos) << from;
  EXPECT_NE(b, std::string::npos) << to;
  if (a == std::string::npos || b == std::string::npos) return s;
  return s.substr(0, a) + with + s.substr(b);
}

// Module k's .dbg at `path`: the committed full41 module with its stamp, its
// language and these #define tables in place of its own.
void write_define_module(const std::string& path, int32_t k, const Module& m) {
  std::string json = testsupport::read_file(std::string(VANTREL_SOURCE_DIR) +
                                            "/tests/symtab/data/dbg/full41.json");
  int32_t next = string_table_end(json);
  std::string strings, records, heads;
  for (const Define& d : m.defines) {
    int32_t name = 0, value = -1;
    if (!d.name.empty()) {
      strings += "," + sttest::json_quoted(d.name);
      name = next;
      next += static_cast<int32_t>(d.name.size()) + 1;
    }
    if (d.value != "-") {
      strings += "," + sttest::json_quoted(d.value);
      value = next;
      next += static_cast<int32_t>(d.value.size()) + 1;
    }
    records += std::string(records.empty() ? "" : ",") + "{\"name\":" + std::to_string(name) +
               ",\"value\":" + std::to_string(value) +
               ",\"iFile\":0,\"iLine\":3,\"iCol\":9,\"iPrev\":" + std::to_string(d.next) + "}";
  }
  for (int32_t h : m.heads) heads += (heads.empty() ? "" : ",") + std::to_string(h);
  sttest::replace_once(&json, "\"scope.wchar_size\"", "\"scope.wchar_size\"" + strings);
  json = replace_between(json, "\"8\": [", "\"10\": [",
                         "\"8\":[" + heads + "],\"9\":[" + records + "],\n    ");
  sttest::replace_once(&json, "\"..bof.main.o..main.c..00000010..00000000\"",
                       sttest::json_quoted(sttest::module_magic(k)));
  const std::string lc = "\"language\": " + std::to_string(m.language) + ",";
  for (size_t at = json.find("\"language\": 1,"); at != std::string::npos;
       at = json.find("\"language\": 1,", at + lc.size()))
    json.replace(at, 14, lc);
  if (m.rotating) sttest::replace_once(&json, "\"directory\": {", "\"directory\": {\"8\":[0,1,0],");
  ASSERT_TRUE(testsupport::write_file(path + ".json", json));
  auto w = sttest::run_stgen({"write-dbg", path + ".json", path});
  ASSERT_EQ(w.exit_status, 0) << w.err;
}

// A C module under the short-name rule, seven buckets: a case pair in one
// chain, a macro without text, two names alike in their first six
// characters, the empty name and a name of bytes above 127 in bucket 0.
Module short_module() {
  return {"m0.o",
          ST_LC_C,
          false,
          {6, -1, 1, 2, -1, 4, -1},
          {{"CONFIG_MAX", "64", -1},
           {"config_max", "lower", 0},
           {"NOVALUE", "-", -1},
           {"ABCDEFGH", "8", -1},
           {"ABCDEFXY", "xy", 3},
           {"", "empty", -1},
           {kAccented, "accent", 5}}};
}

// A Fortran module under the rotating rule, five buckets.
Module rotating_module() {
  return {"m1.o",
          ST_LC_FORTRAN,
          true,
          {-1, -1, -1, 1, 2},
          {{"fortran_name", "f", -1}, {"CONFIG_MAX", "m1", 0}, {"ROT_ONLY", "r1", -1}}};
}

// Writes dir/<name>.dnm and .dla holding `modules`, the .dnm with its own
// #defines `defines` in `heads`.
void write_program(const std::string& dir, const std::string& name,
                   const std::vector<Module>& modules, const std::vector<Define>& defines,
                   const std::vector<int32_t>& heads, bool rotating) {
  DnmDescription d;
  d.set("magic", "\"..bof." + name + ".." + name + ".dnm..00000020..00000000\"");
  d.set("origMagic", "\"..bof." + name + ".." + name + ".dnm..00000020..00000000\"");
  std::vector<std::string> dbgs;
  for (size_t k = 0; k < modules.size(); ++k) {
    const int32_t n = static_cast<int32_t>(k);
    d.dlo({.name = "/p/" + modules[k].base,
           .base = modules[k].base,
           .magic = sttest::module_magic(n)});
    dbgs.push_back(dir + "/" + name + "_" + modules[k].base);
    write_define_module(dbgs.back(), n, modules[k]);
  }
  for (const Define& x : defines) d.define({x.name, x.value, x.next});
  if (!heads.empty()) d.values(STDNM_HASH_DEFINE_HASHS, heads);
  if (rotating) d.directory(STDNM_HASH_DEFINE_HASHS, 1);
  ASSERT_TRUE(d.write_program(dir + "/" + name + ".dnm", dir + "/" + name + ".dla", dbgs));
}

std::string text_of(const char* s) { return s == nullptr ? "<null>" : s; }

class Defines : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* a_ = nullptr;
  STDnm* b_ = nullptr;

  void SetUp() override {
    // a: rotating .dnm #defines and the two modules; b: short-name .dnm
    // #defines and no module.
    write_program(dir_.path(), "a", {short_module(), rotating_module()},
                  {{"PROG_DEF", "p1", -1}, {"SHARED", "from-a", -1}}, {-1, 1, -1, 0, -1}, true);
    write_program(dir_.path(), "b", {}, {{"SHARED", "from-b", -1}, {"B_ONLY", "b", -1}},
                  {-1, 0, -1, -1, -1, -1, 1}, false);
    table_ = ST_Create(nullptr, 0, nullptr, dir_.file("a.dnm").c_str());
    ASSERT_NE(table_, nullptr);
    b_ = ST_LoadDnmFile(table_, nullptr, dir_.file("b.dnm").c_str(), 0, 0);
    ASSERT_NE(b_, nullptr);
    a_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(a_, nullptr);
  }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  STDbg* module(int32_t iDlo) { return ST_LoadDloFile(table_, a_, iDlo, 0, 1); }
};

TEST_F(Defines, OneModuleUnderEitherRule) {
  struct Case {
    int32_t iDlo;
    std::string name;
    const char* value;  // null: found without text; "<none>": not found
  };
  const Case cases[] = {
      {0, "CONFIG_MAX", "64"},
      {0, "config_max", "lower"},  // the same chain, told apart by case
      {0, "Config_Max", "<none>"},
      {0, "NOVALUE", nullptr},
      {0, "ABCDEFGH", "8"},
      {0, "ABCDEFXY", "xy"},
      {0, "ABCDEF", "<none>"},  // the bucket of both, matching neither
      {0, "ABCDEFGHI", "<none>"},
      {0, "", "empty"},  // bucket 0, behind the accented name
      {0, kAccented, "accent"},
      {0, "ROT_ONLY", "<none>"},
      {1, "ROT_ONLY", "r1"},
      {1, "fortran_name", "f"},
      {1, "CONFIG_MAX", "m1"},
      {1, "FORTRAN_NAME", "<none>"},  // one .dbg compares exactly
      {1, "", "<none>"},
  };
  testsupport::MessageLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.iDlo) + " " + c.name);
    STDbg* dbg = module(c.iDlo);
    ASSERT_NE(dbg, nullptr);
    STDbgHashDefine* d = STDbg_HashDefineFromName(dbg, c.name.c_str());
    if (c.value != nullptr && std::string(c.value) == "<none>") {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dbg, dbg);
    EXPECT_EQ(text_of(ST_NameFromHashDefine(d)), c.name);
    EXPECT_EQ(text_of(ST_ValueFromHashDefine(d)), text_of(c.value));
  }
  EXPECT_EQ(log.size(), 0u) << log.joined();
  EXPECT_EQ(STDbg_HashDefineFromName(module(0), nullptr), nullptr);
  EXPECT_EQ(STDbg_HashDefineFromName(nullptr, "CONFIG_MAX"), nullptr);
}

TEST(DefinesReaders, NullRecordsReadAsEmpty) {
  EXPECT_STREQ(ST_ValueFromHashDefine(static_cast<const STDbgHashDefine*>(nullptr)), "");
  EXPECT_STREQ(ST_NameFromHashDefine(static_cast<const STDbgHashDefine*>(nullptr)), "");
  EXPECT_STREQ(ST_ValueFromHashDefine(static_cast<const STHashDefine*>(nullptr)), "");
  EXPECT_STREQ(ST_NameFromHashDefine(static_cast<const STHashDefine*>(nullptr)), "");
  EXPECT_STREQ(ST_ValueFromHashDefine(STHashDefineHit{nullptr, nullptr}), "");
  EXPECT_STREQ(ST_NameFromHashDefine(STHashDefineHit{nullptr, nullptr}), "");
}

TEST_F(Defines, AcrossTheTable) {
  struct Case {
    const char* name;
    const char* value;  // "<none>": not found
    bool inDnm;
  };
  const Case cases[] = {
      {"PROG_DEF", "p1", true},
      {"SHARED", "from-a", true},  // a comes first in the order of
                                   // .dnm 0
      {"B_ONLY", "b", true},
      {"CONFIG_MAX", "64", false},  // module 0 before module 1
      {"ROT_ONLY", "r1", false},
      {"", "empty", false},
      {"FORTRAN_NAME", "<none>", false},
      {"MISSING", "<none>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    STHashDefineHit hit = ST_HashDefineFromName(table_, nullptr, c.name);
    if (std::string(c.value) == "<none>") {
      EXPECT_EQ(hit.dnmDefine, nullptr);
      EXPECT_EQ(hit.dbgDefine, nullptr);
      continue;
    }
    EXPECT_EQ(hit.dnmDefine != nullptr, c.inDnm);
    EXPECT_EQ(hit.dbgDefine != nullptr, !c.inDnm);
    EXPECT_STREQ(ST_NameFromHashDefine(hit), c.name);
    EXPECT_STREQ(ST_ValueFromHashDefine(hit), c.value);
  }
  EXPECT_EQ(ST_HashDefineFromName(table_, nullptr, "B_ONLY").dnmDefine, &b_->hashDefines[1]);
  // The search order of b puts b first.
  STSymHandle h;
  ST_SymHandleInitForDnm(&h, table_, b_);
  EXPECT_EQ(ST_HashDefineFromName(table_, &h, "SHARED").dnmDefine, &b_->hashDefines[0]);
  EXPECT_EQ(ST_HashDefineFromName(nullptr, nullptr, "SHARED").dnmDefine, nullptr);
  STHashDefineHit none = ST_HashDefineFromName(table_, nullptr, nullptr);
  EXPECT_EQ(none.dnmDefine, nullptr);
  EXPECT_EQ(none.dbgDefine, nullptr);
  EXPECT_EQ(table_->dlaHoldCount, 0);
}

TEST_F(Defines, ACaseInsensitiveLanguageSearchesTheLowerCaseName) {
  STDbg* fortran = module(1);
  ASSERT_NE(fortran, nullptr);
  STSymHandle h;
  ST_SymHandleInitForDbg(&h, table_, fortran);
  ASSERT_EQ(h.languageIgnoresCase, 1);
  EXPECT_STREQ(ST_ValueFromHashDefine(ST_HashDefineFromName(table_, &h, "FORTRAN_NAME")), "f");
  // Module 0 holds both spellings: the lower-case one answers.
  EXPECT_STREQ(ST_ValueFromHashDefine(ST_HashDefineFromName(table_, &h, "CONFIG_MAX")), "lower");
  EXPECT_STREQ(ST_ValueFromHashDefine(ST_HashDefineFromName(table_, &h, "ROT_ONLY")), "");
  EXPECT_STREQ(ST_ValueFromHashDefine(ST_HashDefineFromNameInScope(&h, "FORTRAN_NAME")), "f");
  // A C handle keeps the case.
  STSymHandle c;
  ST_SymHandleInitForDbg(&c, table_, module(0));
  ASSERT_EQ(c.languageIgnoresCase, 0);
  EXPECT_STREQ(ST_ValueFromHashDefine(ST_HashDefineFromName(table_, &c, "CONFIG_MAX")), "64");
}

TEST_F(Defines, AModuleHitOutlivesTheSearchThatLoadedIt) {
  // Nothing is loaded yet: the walk loads module 0 for the search.
  ASSERT_EQ(a_->dloFiles[0].dbg, nullptr);
  STHashDefineHit hit = ST_HashDefineFromName(table_, nullptr, "CONFIG_MAX");
  ASSERT_NE(hit.dbgDefine, nullptr);
  EXPECT_EQ(a_->dloFiles[0].dbg, hit.dbgDefine->dbg);
  EXPECT_EQ(a_->dloFiles[0].dbgLoadType, 1);
  // Further walks load and free other modules in the temporary slot.
  EXPECT_EQ(ST_HashDefineFromName(table_, nullptr, "MISSING").dbgDefine, nullptr);
  EXPECT_EQ(ST_HashDefineFromName(table_, nullptr, "MISSING2").dbgDefine, nullptr);
  EXPECT_STREQ(ST_NameFromHashDefine(hit), "CONFIG_MAX");
  EXPECT_STREQ(ST_ValueFromHashDefine(hit), "64");
  // A module the walk did not hit in is not kept.
  EXPECT_EQ(a_->dloFiles[1].dbg, nullptr);
}

TEST_F(Defines, InScopeLooksInTheLoadedModuleThenItsDnm) {
  STSymHandle h;
  // The module is not loaded: nothing, and nothing is loaded.
  ST_SymHandleInitForDnm(&h, table_, a_);
  h.iDlo = 0;
  EXPECT_EQ(ST_HashDefineFromNameInScope(&h, "CONFIG_MAX").dbgDefine, nullptr);
  EXPECT_EQ(ST_HashDefineFromNameInScope(&h, "PROG_DEF").dnmDefine, nullptr);
  EXPECT_EQ(a_->dloFiles[0].dbg, nullptr);
  STDbg* m0 = module(0);
  ASSERT_NE(m0, nullptr);
  ST_SymHandleInitForDbg(&h, table_, m0);
  EXPECT_STREQ(ST_ValueFromHashDefine(ST_HashDefineFromNameInScope(&h, "CONFIG_MAX")), "64");
  EXPECT_EQ(ST_HashDefineFromNameInScope(&h, "PROG_DEF").dnmDefine, &a_->hashDefines[0]);
  // Neither another module nor another .dnm is asked.
  EXPECT_EQ(ST_HashDefineFromNameInScope(&h, "ROT_ONLY").dbgDefine, nullptr);
  STHashDefineHit other = ST_HashDefineFromNameInScope(&h, "B_ONLY");
  EXPECT_EQ(other.dnmDefine, nullptr);
  EXPECT_EQ(other.dbgDefine, nullptr);
  EXPECT_EQ(ST_HashDefineFromNameInScope(&h, nullptr).dbgDefine, nullptr);
  EXPECT_EQ(ST_HashDefineFromNameInScope(nullptr, "CONFIG_MAX").dbgDefine, nullptr);
}

TEST_F(Defines, AModuleReadFromItsOwnFile) {
  // The demux core's road: a .dbg read on its own, then its text.
  STDbg* dbg = STDbg_ReadFile(nullptr, nullptr, dir_.file("a_m1.o").c_str(), 0);
  ASSERT_NE(dbg, nullptr);
  EXPECT_STREQ(ST_ValueFromHashDefine(STDbg_HashDefineFromName(dbg, "ROT_ONLY")), "r1");
  EXPECT_STREQ(ST_ValueFromHashDefine(STDbg_HashDefineFromName(dbg, "CONFIG_MAX")), "m1");
  EXPECT_EQ(STDbg_HashDefineFromName(dbg, "config_max"), nullptr);
  STDbg_DetachFrom(dbg);
}

// Damaged modules, each alone in a program; the walk meets the damage on
// every road in.
TEST(DefinesDamaged, EndWithTheMessageAndNothing) {
  struct Case {
    const char* what;
    Module module;
    const char* name;
    const char* message;  // "" for none
  };
  const std::vector<int32_t> cycleHead{-1, -1, -1, -1, -1, 0, -1};  // CYCLE: bucket 5
  const Case cases[] = {
      {"a cycling chain",
       {"c.o", ST_LC_C, false, cycleHead, {{"A", "1", 1}, {"B", "2", 0}}},
       "CYCLE",
       "3:<libst>: bad iHashDefine (0)"},
      {"a chain number equal to the count",
       {"e.o", ST_LC_C, false, {-1, -1, -1, -1, -1, 2, -1}, {{"A", "1", -1}, {"B", "2", -1}}},
       "CYCLE",
       "3:<libst>: bad iHashDefine (2)"},
      {"a cycle met after a rotating bucket",
       {"r.o", ST_LC_C, true, {-1, -1, -1, -1, -1, -1, 1}, {{"A", "1", 1}, {"B", "2", 1}}},
       "CYCLE",
       "3:<libst>: bad iHashDefine (1)"},
      {"an empty bucket table", {"n.o", ST_LC_C, false, {}, {{"CYCLE", "1", -1}}}, "CYCLE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    write_program(dir.path(), "d", {c.module}, {}, {}, false);
    STSymbolTable* table = ST_Create(nullptr, 0, nullptr, dir.file("d.dnm").c_str());
    ASSERT_NE(table, nullptr);
    {
      testsupport::MessageLog log;
      STHashDefineHit hit = ST_HashDefineFromName(table, nullptr, c.name);
      EXPECT_EQ(hit.dbgDefine, nullptr);
      EXPECT_EQ(hit.dnmDefine, nullptr);
      EXPECT_EQ(log.joined(), c.message);
    }
    STDnm* dnm = ST_DnmFromIDnm(table, 1);
    STDbg* dbg = ST_LoadDloFile(table, dnm, 0, 0, 1);
    ASSERT_NE(dbg, nullptr);
    {
      testsupport::MessageLog log;
      EXPECT_EQ(STDbg_HashDefineFromName(dbg, c.name), nullptr);
      EXPECT_EQ(log.joined(), c.message);
    }
    {
      testsupport::MessageLog log;
      STSymHandle h;
      ST_SymHandleInitForDbg(&h, table, dbg);
      STHashDefineHit hit = ST_HashDefineFromNameInScope(&h, c.name);
      EXPECT_EQ(hit.dbgDefine, nullptr);
      EXPECT_EQ(hit.dnmDefine, nullptr);
      EXPECT_EQ(log.joined(), c.message);
    }
    ST_Destroy(table);
  }
}

}  // namespace

namespace {

// A damaged .dnm chain is no hit: the message, and the search goes on.
TEST(DefinesDamaged, ADnmCycleLeavesTheModulesToAnswer) {
  testsupport::TempDir dir;
  // CYCLE: bucket 2 of five under the rotating rule; 0 -> 1 -> 0.
  write_program(dir.path(), "d",
                {{"c.o", ST_LC_C, false, {-1, -1, -1, -1, -1, 0, -1}, {{"CYCLE", "mod", -1}}}},
                {{"A", "1", 1}, {"B", "2", 0}}, {-1, -1, 0, -1, -1}, true);
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, dir.file("d.dnm").c_str());
  ASSERT_NE(table, nullptr);
  testsupport::MessageLog log;
  STHashDefineHit hit = ST_HashDefineFromName(table, nullptr, "CYCLE");
  EXPECT_EQ(hit.dnmDefine, nullptr);
  EXPECT_STREQ(ST_ValueFromHashDefine(hit), "mod");
  EXPECT_EQ(log.joined(), "3:<libst>: bad iHashDefine (0)");
  ST_Destroy(table);
}

}  // namespace
