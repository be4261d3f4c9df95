// stgen's build-dbg: a module described as procedures and source lines comes
// out of the .dbg builder as a file the reader takes back with the same
// names, addresses and lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "support/child.h"
#include "support/files.h"
#include "symtab/dbg/st_dbg.h"

namespace {

// Runs the stgen tool as a child process on a JSON description in a temporary directory, then
// loads the .dbg it wrote with STDbg_ReadFile and compares the records in memory. Three rounds
// share the same two paths: a full module, the same module with sourceInfo 0, and a description
// that must be refused. The second round edits the JSON text the first one left on disk, so the
// order of the rounds matters.
const std::string kStgen = std::string(VANTREL_TOOLS_DIR) + "/stgen";

TEST(StgenBuildDbg, ProceduresAndLinesReadBack) {
  testsupport::TempDir dir;
  const std::string json = dir.file("m.json");
  const std::string out = dir.file("m.dbg");
  // Addresses are decimal here and hexadecimal in the expectations: 4096 is 0x1000, and 4112 is
  // 0x1010, both the end of main and the begin of worker.
  ASSERT_TRUE(testsupport::write_file(json, R"({
    "version": 40, "addressMode": 2, "language": 1, "sourceInfo": 1,
    "magic": "..bof.m.o..m.c..00000010..00000000",
    "file": ["m.c", "src/m.c", "/w/src/m.c"], "lastLine": 30,
    "procs": [
      {"name": "main", "begin": 4096, "end": 4112, "line": 10, "lastLine": 14,
       "lines": [[11, 4096], [12, 4104]]},
      {"name": "worker", "begin": 4112, "end": 4120, "line": 20, "lastLine": 22,
       "lines": [[21, 4112]]}]})"));
  auto r = testsupport::run_child(kStgen, {kStgen, "build-dbg", json, out});
  ASSERT_EQ(r.exit_status, 0) << r.err;

  STDbg* dbg = STDbg_ReadFile(nullptr, nullptr, out.c_str(), 0);
  ASSERT_NE(dbg, nullptr);
  EXPECT_STREQ(dbg->magic, "..bof.m.o..m.c..00000010..00000000");
  ASSERT_EQ(dbg->fileCount, 1);
  EXPECT_STREQ(STDbg_StringFromISS(dbg, dbg->files[0].baseName), "m.c");
  EXPECT_STREQ(STDbg_StringFromISS(dbg, dbg->files[0].fullName), "/w/src/m.c");
  struct Proc {
    const char* name;
    uint64_t begin, end;
    int32_t line, lastLine;
    std::vector<std::pair<int32_t, uint32_t>> stabs;  // line, offset from begin
  } expected[] = {{"main", 0x1000, 0x1010, 10, 14, {{11, 0}, {12, 8}}},
                  {"worker", 0x1010, 0x1018, 20, 22, {{21, 0}}}};
  ASSERT_EQ(dbg->procCount, 2);
  for (int32_t i = 0; i < 2; ++i) {
    const STProc& p = dbg->procs[i];
    const Proc& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(STDbg_StringFromISS(dbg, p.useName), e.name);
    EXPECT_EQ(gadr_to_u64(&p.begin), e.begin);
    EXPECT_EQ(gadr_to_u64(&p.end), e.end);
    EXPECT_EQ(p.iLine, e.line);
    EXPECT_EQ(p.iLineMax, e.lastLine);
    std::vector<std::pair<int32_t, uint32_t>> stabs;
    // iLineStab and iLineStabMax bound a half-open range in the lineStabs table the procedures
    // share, so main should yield two entries and worker one.
    for (int32_t k = p.iLineStab; k < p.iLineStabMax; ++k)
      stabs.emplace_back(dbg->lineStabs[k].iLine, dbg->lineStabs[k].dadr);
    EXPECT_EQ(stabs, e.stabs);
  }
  STDbg_DetachFrom(dbg);

  // Without source information only the procedures' names and ranges stay.
  std::string text = testsupport::read_file(json);
  // 15 is the length of the searched text with its quotes. The spacing must match the JSON above;
  // if nothing is found, replace throws std::out_of_range.
  text.replace(text.find("\"sourceInfo\": 1"), 15, "\"sourceInfo\": 0");
  ASSERT_TRUE(testsupport::write_file(json, text));
  r = testsupport::run_child(kStgen, {kStgen, "build-dbg", json, out});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  dbg = STDbg_ReadFile(nullptr, nullptr, out.c_str(), 0);
  ASSERT_NE(dbg, nullptr);
  ASSERT_EQ(dbg->procCount, 2);
  EXPECT_STREQ(STDbg_StringFromISS(dbg, dbg->procs[1].useName), "worker");
  EXPECT_EQ(gadr_to_u64(&dbg->procs[1].begin), 0x1010u);
  // -1 marks a procedure without stabs; 0 would be a valid index into lineStabs.
  EXPECT_EQ(dbg->procs[1].iLineStab, -1);
  EXPECT_EQ(dbg->lineStabCount, 0);
  STDbg_DetachFrom(dbg);

  // A procedure without its lines is refused, and says what it needs.
  ASSERT_TRUE(testsupport::write_file(json, R"({"magic": "x", "file": ["a", "b", "c"],
    "procs": [{"name": "f", "begin": 1, "end": 2, "line": 1, "lastLine": 2}]})"));
  r = testsupport::run_child(kStgen, {kStgen, "build-dbg", json, out});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("lines of [line, address] pairs"), std::string::npos) << r.err;
}

}  // namespace
