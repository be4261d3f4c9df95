// Line-stab queries over one C++ module and one C module: lines of
// addresses, addresses of lines, the procedure of a line, relative lines,
// entry kinds, data entries, and damaged line-order and continuation links.
#include <gtest/gtest.h>

#include <string>

#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/type_module.h"

namespace {

// In-memory flag bits of a line stab.
constexpr uint32_t kOrd = 1u << 1;   // in line and address order
constexpr uint32_t kSkip = 1u << 2;  // hidden
constexpr uint32_t kCont = 1u << 3;  // continues an earlier piece of its line
constexpr uint32_t kNotText1 = 1u << 5;
constexpr uint32_t kFT = 1u << 17;  // only entered by falling through
constexpr uint32_t kMark1 = 1u << 25;
constexpr uint32_t kMark2 = 1u << 26;
constexpr uint32_t kLckData = 16u << 20;

enum : int32_t { kProcF = 0, kProcLambda, kProcH, kProcG, kProcK };
enum : int32_t {
  kSymFile = 0,
  kSymF,
  kSymBlock,
  kSymLocal,
  kSymEndBlock,
  kSymLambda,
  kSymEndLambda,
  kSymEndF,
  kSymH,
  kSymEndH,
  kSymG,
  kSymEndG,
  kSymEndFile,
  kSymK,
  kSymEndK,
  kSymCount
};

bool write_module(const std::string& path) {
  sttest::TypeModule m(ST_LC_CPP);
  sttest::DbgDescription& d = m.d;
  d.file({.base = "f.cpp", .rel = "f.cpp", .iProc = 0, .iProcMax = 4});
  d.file({.base = "k.c", .rel = "k.c", .iProc = 4, .iProcMax = 5, .language = 0});
  const int32_t intTi = m.type_info(ST_BT_INT);
  d.sym({.use = "f.cpp", .iAux = kSymEndFile + 1, .sc = 11, .st = ST_ST_FILE_BEGIN, .stm = 1});
  d.sym({.use = "f", .value = 0x1000, .iAux = m.isym(kSymEndF + 1), .sc = 1, .st = 6, .stm = 3});
  d.sym({.value = 0x1010, .iAux = kSymEndBlock + 1, .sc = 1, .st = 7, .stm = 4});
  d.sym({.use = "t", .iAux = intTi, .sc = ST_SC_LOCAL, .st = ST_ST_LOCAL});
  d.sym({.value = 0x1020, .iAux = kSymBlock, .sc = 1, .st = 8, .stm = 4});
  d.sym({.use = "f::[lambda() (instance 1)]::operator()",
         .value = 0x1100,
         .iAux = m.isym(kSymEndLambda + 1),
         .sc = 1,
         .st = 6,
         .stm = 3});
  d.sym({.value = 0x1110, .iAux = kSymLambda, .sc = 1, .st = 8, .stm = 3});
  d.sym({.value = 0x1040, .iAux = kSymF, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "h", .value = 0x1200, .iAux = m.isym(kSymEndH + 1), .sc = 1, .st = 6, .stm = 3});
  d.sym({.value = 0x1210, .iAux = kSymH, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "g", .value = 0x1300, .iAux = m.isym(kSymEndG + 1), .sc = 1, .st = 6, .stm = 3});
  d.sym({.value = 0x1340, .iAux = kSymG, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "f.cpp", .iAux = kSymFile, .sc = 11, .st = 8, .stm = 1});
  d.sym({.use = "k", .value = 0x2000, .iAux = m.isym(kSymEndK + 1), .sc = 1, .st = 6, .stm = 3});
  d.sym({.value = 0x2010, .iAux = kSymK, .sc = 1, .st = 8, .stm = 3});

  // f: lines 11..16; line 12 is split by line 13 (stab 3 continues stab 1
  // and is outside the line order, which runs 0 1 2 4 5).
  d.line_stab(11, 0x00, 1, -1, kOrd);
  d.line_stab(12, 0x08, 1, -1, kOrd);
  d.line_stab(13, 0x10, 2, -1, kOrd);
  d.line_stab(12, 0x18, 1, -2, kCont);
  d.line_stab(15, 0x20, 1, -1, kOrd | kFT);
  d.line_stab(16, 0x30, 1, -1, kOrd);
  // the lambda: line 14
  d.line_stab(14, 0x00, 1, -1, kOrd);
  // h: every stab hidden
  d.line_stab(40, 0x00, 1, -1, kOrd | kSkip);
  d.line_stab(41, 0x08, 1, -1, kOrd | kSkip);
  // g: its first line stab starts 4 bytes in; marked and data entries
  d.line_stab(30, 0x04, 1, -1, kOrd);
  d.line_stab(31, 0x10, 1, -1, kMark1);
  d.line_stab(32, 0x18, 1, -1, kMark2);
  d.line_stab(33, 0x20, 1, -1, kOrd);
  d.line_stab(33, 0x24, 1, -1, kNotText1);
  d.line_stab(34, 0x28, 1, -1, kOrd | kLckData);
  // k
  d.line_stab(50, 0x00, 1, -1, kOrd);
  d.line_stab(51, 0x08, 1, -1, kOrd);

  d.proc({.use = "f",
          .begin = 0x1000,
          .end = 0x1040,
          .iSym = kSymF,
          .iSymMax = kSymEndF + 1,
          .iLineStab = 0,
          .iLineStabMax = 6,
          .iLine = 10,
          .iLineFirstLbrac = 11,
          .iLineMax = 18});
  d.proc({.use = "f::[lambda() (instance 1)]::operator()",
          .begin = 0x1100,
          .end = 0x1110,
          .iSym = kSymLambda,
          .iSymMax = kSymEndLambda + 1,
          .iLineStab = 6,
          .iLineStabMax = 7,
          .flags = 1u << 16,
          .iLine = 14,
          .iLineFirstLbrac = 14,
          .iLineMax = 15});
  d.proc({.use = "h",
          .begin = 0x1200,
          .end = 0x1210,
          .iSym = kSymH,
          .iSymMax = kSymEndH + 1,
          .iLineStab = 7,
          .iLineStabMax = 9,
          .iLine = 40,
          .iLineFirstLbrac = 40,
          .iLineMax = 42});
  d.proc({.use = "g",
          .begin = 0x1300,
          .end = 0x1340,
          .iSym = kSymG,
          .iSymMax = kSymEndG + 1,
          .iLineStab = 9,
          .iLineStabMax = 15,
          .iLine = 30,
          .iLineFirstLbrac = 30,
          .iLineMax = 37});
  d.proc({.use = "k",
          .begin = 0x2000,
          .end = 0x2010,
          .iSym = kSymK,
          .iSymMax = kSymEndK + 1,
          .iLineStab = 15,
          .iLineStabMax = 17,
          .iFile = 1,
          .iLine = 50,
          .iLineFirstLbrac = 50,
          .iLineMax = 52});
  return m.write(path);
}

gadr adr(uint64_t v) {
  gadr a;
  gadr_from_u64(&a, v);
  return a;
}

class LineStabs : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;

  void SetUp() override {
    const std::string path = dir_.file("f.dbg");
    ASSERT_TRUE(write_module(path));
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    ASSERT_EQ(dbg_->symCount, kSymCount);
    ASSERT_EQ(dbg_->lineStabCount, 17);
  }
  void TearDown() override {
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }
  STProc* proc(int32_t i) { return &dbg_->procs[i]; }
  STLineStab* stab(int32_t i) { return &dbg_->lineStabs[i]; }
  int32_t line_at(int32_t p, uint64_t a, int64_t* delta = nullptr, int64_t* length = nullptr,
                  int32_t firstPiece = 0) {
    const gadr g = adr(a);
    return ST_ILineFromProcAndAdr(delta, length, proc(p), &g, 0, 0, 0, firstPiece);
  }
};

TEST_F(LineStabs, NextInAddressAndLineOrder) {
  testsupport::MessageLog log;
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(2), 0, 0), stab(3));
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(2), 1, 0), stab(4));
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(5), 0, 0), nullptr);
  EXPECT_EQ(ST_NextLineStabFromProcAndMaxLineStab(proc(kProcF), stab(1), stab(3), 0, 0), stab(2));
  EXPECT_EQ(ST_NextLineStabFromProcAndMaxLineStab(proc(kProcF), stab(2), stab(3), 0, 0), nullptr);
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // By line from a stab outside the line order.
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(3), 1, 0), nullptr);
  EXPECT_TRUE(log.has(
      4,
      "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: fInILineAndAddressOrder is not set "
      "on curr"))
      << log.joined();
  // Hidden stabs are never the next.
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcH), stab(7), 0, 0), nullptr);
}

TEST_F(LineStabs, Version16IgnoresTheLineOrder) {
  testsupport::MessageLog log;
  dbg_->version = 16;
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(2), 1, 0), stab(3));
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(3), 1, 0), stab(4));
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(5), 1, 0), nullptr);
  EXPECT_EQ(log.size(), 0u) << log.joined();
}

TEST_F(LineStabs, LineOfAnAddress) {
  struct Case {
    uint64_t a;
    int32_t line;
  };
  const Case cases[] = {{0x1000, 11}, {0x1007, 11}, {0x1008, 12}, {0x1010, 13}, {0x1018, 12},
                        {0x101c, 12}, {0x1020, 15}, {0x103f, 16}, {0x1300, 30}, {0x1200, -1}};
  for (const Case& c : cases) {
    const int32_t p = c.a >= 0x1300 ? kProcG : c.a >= 0x1200 ? kProcH : kProcF;
    EXPECT_EQ(line_at(p, c.a), c.line) << std::hex << c.a;
  }
  int64_t delta = 99, length = 99;
  EXPECT_EQ(line_at(kProcF, 0x101c, &delta, &length), 12);
  EXPECT_EQ(delta, 4);
  EXPECT_EQ(length, 4);
  // The first piece of the split line 12 starts at 0x1008.
  EXPECT_EQ(line_at(kProcF, 0x101c, &delta, &length, 1), 12);
  EXPECT_EQ(delta, 0x14);
  EXPECT_EQ(length, 4);
  // Before the first line stab: that stab, negative delta.
  EXPECT_EQ(line_at(kProcG, 0x1301, &delta, &length), 30);
  EXPECT_EQ(delta, -3);
  EXPECT_EQ(length, 0x10 - 1);
  EXPECT_EQ(line_at(kProcF, 0x1038, &delta, &length), 16);
  EXPECT_EQ(length, 8);  // up to the procedure's end
  EXPECT_EQ(line_at(kProcH, 0x1200, &delta, &length), -1);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(length, 0);

  STCrossReferenceLocation loc{};
  const gadr a = adr(0x1010);
  EXPECT_EQ(ST_LocationFromProcAndAdr(&loc, proc(kProcF), &a), 0);
  EXPECT_EQ(loc.iLine, 13);
  EXPECT_EQ(loc.iCol, -1);
  const gadr b = adr(0x1200);
  EXPECT_EQ(ST_LocationFromProcAndAdr(&loc, proc(kProcH), &b), 1);
  EXPECT_EQ(loc.iLine, -1);
  EXPECT_EQ(loc.iSourceFile, -1);
}

TEST_F(LineStabs, AddressOfALine) {
  sttest::FlagScope heuristic(STFLAG_ImproveAdrFromProcAndILineHeuristic, 0);
  struct Case {
    int32_t p, line, exact;
    int32_t result;
    uint64_t a;  // 0: invalid
    int64_t length;
  };
  const Case cases[] = {
      {kProcF, 10, 0, 0, 0x1000, 0},  // before the first stab: the begin
      {kProcF, 9, 0, 1, 0, 0},        // before the procedure
      {kProcF, 11, 0, 0, 0x1000, 8},
      {kProcF, 12, 0, 0, 0x1008, 8},
      {kProcF, 13, 0, 0, 0x1010, 8},
      {kProcF, 14, 0, 0, 0x1010, 0},  // no code; 0x1020 ends a block: the line before
      {kProcF, 16, 0, 0, 0x1030, 0x10},
      {kProcF, 17, 0, 0, 0x1040, 0},     // past the stabs: the end
      {kProcF, 19, 0, 1, 0, 0},          // past the last line
      {kProcG, 30, 0, 0, 0x1300, 0x10},  // own first line: the begin address
      {kProcG, 30, 1, 0, 0x1304, 0xc},
      {kProcG, 36, 0, 0, 0x1328, 0},  // last procedure of its file: last stab walked
      {kProcH, 40, 0, 1, 0, 0},       // every stab hidden
  };
  for (const Case& c : cases) {
    gadr a = adr(0x77);
    int64_t length = -7;
    int32_t kind = -7, data = -7;
    EXPECT_EQ(ST_AdrFromProcAndILine(&a, &length, &kind, &data, proc(c.p), c.line, 0, c.exact, 0),
              c.result)
        << c.p << ":" << c.line;
    if (c.a == 0)
      EXPECT_TRUE(gadr_is_invalid(&a)) << c.p << ":" << c.line;
    else
      EXPECT_EQ(gadr_to_u64(&a), c.a) << c.p << ":" << c.line;
    EXPECT_EQ(length, c.length) << c.p << ":" << c.line;
  }
  // With trz a line past the stabs of a procedure that is not the file's
  // last has no address.
  {
    sttest::FlagScope trz(STFLAG_trz, 1);
    gadr a;
    EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, nullptr, nullptr, proc(kProcF), 17, 0, 0, 0), 0);
    EXPECT_TRUE(gadr_is_invalid(&a));
  }
  {
    sttest::FlagScope more(STFLAG_MoreFixForLastExecSourceLineInFile, 0);
    gadr a;
    EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, nullptr, nullptr, proc(kProcG), 36, 0, 0, 0), 0);
    EXPECT_EQ(gadr_to_u64(&a), 0x1340u);
  }
  // Kind and data flag of a line whose code is followed by data.
  gadr a;
  int32_t kind = -1, data = -1;
  EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, &kind, &data, proc(kProcG), 34, 0, 1, 0), 0);
  EXPECT_EQ(kind, 16);
  EXPECT_EQ(data, 1);
  // In line order the not-text entry lies before the next line stab; in
  // address order it is that next line stab.
  EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, &kind, &data, proc(kProcG), 33, 1, 1, 0), 0);
  EXPECT_EQ(gadr_to_u64(&a), 0x1320u);
  EXPECT_EQ(data, 1);
  EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, &kind, &data, proc(kProcG), 33, 0, 1, 0), 0);
  EXPECT_EQ(data, 0);
}

TEST_F(LineStabs, HeuristicNeedsALocalOfTheLine) {
  // No local is declared at line 14, so the block end does not pull the
  // address back to the line before.
  gadr a;
  EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, nullptr, nullptr, proc(kProcF), 14, 0, 0, 0), 0);
  EXPECT_EQ(gadr_to_u64(&a), 0x1020u);
}

TEST_F(LineStabs, ProcedureOfALine) {
  STFile* cpp = &dbg_->files[0];
  STFile* c = &dbg_->files[1];
  EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, cpp, 12), proc(kProcF));
  EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, cpp, 14), proc(kProcLambda));  // later first line
  EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, cpp, 31), proc(kProcG));
  EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, cpp, 60), nullptr);
  EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, c, 51), proc(kProcK));
  EXPECT_EQ(ST_ProcFromFileAndILine(nullptr, c, 52), nullptr);  // iLineMax is not held
  gadr a;
  EXPECT_EQ(ST_AdrFromFileAndILine(nullptr, &a, nullptr, nullptr, nullptr, c, 51, 0, 0, 0), 0);
  EXPECT_EQ(gadr_to_u64(&a), 0x2008u);
  int64_t length = 5;
  EXPECT_EQ(ST_AdrFromFileAndILine(nullptr, &a, &length, nullptr, nullptr, c, 60, 0, 0, 0), 1);
  EXPECT_TRUE(gadr_is_invalid(&a));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(ST_ProcCountFromFile(cpp), 4);
  EXPECT_EQ(ST_ProcCountFromFile(nullptr), 0);
  const gadr in = adr(0x1104), out = adr(0x1240);
  EXPECT_EQ(ST_HasProcAtAdrFromFile(cpp, &in), 1);
  EXPECT_EQ(ST_HasProcAtAdrFromFile(cpp, &out), 0);
}

TEST_F(LineStabs, RelativeLines) {
  EXPECT_EQ(ST_RelILineFromProcAndILine(proc(kProcF), 11), 1);  // the brace
  EXPECT_EQ(ST_RelILineFromProcAndILine(proc(kProcF), 10), -1);
  EXPECT_EQ(ST_RelILineFromProcAndILine(proc(kProcF), 13), 3);
  EXPECT_EQ(ST_RelILineFromProcAndILine(nullptr, 13), -1);
  EXPECT_EQ(ST_ILineFromRelILineAndProc(proc(kProcF), 3), 13);
  EXPECT_EQ(ST_ILineFromRelILineAndProc(proc(kProcF), 9), -1);  // past iLineMax 18
  EXPECT_EQ(ST_RelILineFromFileAndILine(&dbg_->files[0], 13), 3);
  gadr a;
  EXPECT_EQ(ST_AdrFromRelILineAndProc(&a, nullptr, nullptr, nullptr, proc(kProcF), 3, 0, 0, 0), 0);
  EXPECT_EQ(gadr_to_u64(&a), 0x1010u);
}

TEST_F(LineStabs, EntryKindsAndCodeAddresses) {
  EXPECT_EQ(ST_LineEntryKindFromProcAndLineStab(proc(kProcF), stab(1)), 1);
  EXPECT_EQ(ST_LineEntryKindFromProcAndLineStab(proc(kProcF), stab(3)), 2);
  EXPECT_EQ(ST_LineEntryKindFromProcAndLineStab(proc(kProcG), stab(10)), 3);
  EXPECT_EQ(ST_LineEntryKindFromProcAndLineStab(proc(kProcG), stab(11)), 4);
  EXPECT_EQ(ST_LineEntryKindFromProcAndLineStab(proc(kProcH), stab(7)), 0);
  EXPECT_EQ(ST_IsMark1LineFromProcAndLineStab(proc(kProcG), stab(10)), 1);
  EXPECT_EQ(ST_IsMark2LineFromProcAndLineStab(proc(kProcG), stab(10)), 0);
  EXPECT_EQ(ST_IsMark2LineFromProcAndLineStab(proc(kProcG), stab(11)), 1);

  gadr a;
  ST_FirstCodeAdrFromProc(&a, proc(kProcG));
  EXPECT_EQ(gadr_to_u64(&a), 0x1304u);
  ST_FirstCodeAdrFromProc(&a, proc(kProcH));
  EXPECT_EQ(gadr_to_u64(&a), 0x1200u);
  ST_LastLineAdrFromProc(&a, proc(kProcH));
  EXPECT_EQ(gadr_to_u64(&a), 0x1200u);  // not moved past the first
  ST_LastLineAdrFromProc(&a, proc(kProcF));
  EXPECT_EQ(gadr_to_u64(&a), 0x1030u);
  ST_LastLineAdrFromProc(&a, nullptr);
  EXPECT_TRUE(gadr_is_invalid(&a));

  const gadr end = adr(0x1020), mid = adr(0x1018);
  EXPECT_EQ(IsEndScopeAdrFromProcAndILine(proc(kProcF), &end), 1);
  EXPECT_EQ(IsEndScopeAdrFromProcAndILine(proc(kProcF), &mid), 0);
  const gadr data = adr(0x1320);
  EXPECT_EQ(ST_IsDataAtAdrFromProc(proc(kProcG), &data, 1), 1);
  EXPECT_EQ(ST_IsDataAtAdrFromProc(proc(kProcG), &data, 0), 0);
  STLineStab* found = nullptr;
  EXPECT_EQ(ST_IsDataAfterLineStabFromProc(stab(12), proc(kProcG), 0, 1, &found), 1);
  EXPECT_EQ(found, stab(13));
  EXPECT_EQ(ST_IsDataAfterLineStabFromProc(stab(9), proc(kProcG), 0, 1, &found), 0);
  EXPECT_EQ(found, nullptr);
}

// Damaged line-order and continuation links end with a warning or no
// answer, without leaving the procedure's line stabs.
TEST_F(LineStabs, DamagedLinks) {
  testsupport::MessageLog log;
  stab(1)->nextByILine = 0;
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(1), 1, 0), nullptr);
  EXPECT_TRUE(log.has(4, "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: nextByILine is 0"))
      << log.joined();
  stab(1)->nextByILine = -5;
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(1), 1, 0), nullptr);
  EXPECT_TRUE(
      log.has(4,
              "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: nextByILine (-5) leads to a "
              "position before the first line stab of function f"))
      << log.joined();
  stab(1)->nextByILine = 9;
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(1), 1, 0), nullptr);
  EXPECT_TRUE(log.has(4, "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: end overrun"))
      << log.joined();

  // A loop of hidden stabs: 1 -> 2 -> 3 -> 2 ...
  stab(1)->nextByILine = 1;
  stab(2)->nextByILine = 1;
  stab(2)->flags |= kSkip;
  stab(3)->nextByILine = -1;
  stab(3)->flags |= kSkip | kOrd;
  EXPECT_EQ(ST_NextLineStabFromProc(proc(kProcF), stab(1), 1, 0), nullptr);
  EXPECT_TRUE(log.has(
      4, "<libst>: [ST_NextLineStabFromProcAndMaxLineStab]: nextByILine loops in function f"))
      << log.joined();
  // A loop of visible stabs (1 -> 2 -> 1) through the address and line
  // walks: no answer for what lies beyond it.
  stab(2)->flags &= ~kSkip;
  stab(2)->nextByILine = -1;
  stab(3)->flags = kCont;
  stab(3)->nextByILine = 1;
  gadr a;
  EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, nullptr, nullptr, proc(kProcF), 16, 1, 1, 0), 0);
  EXPECT_EQ(gadr_to_u64(&a), 0x1040u);
  const gadr past = adr(0x1030);
  EXPECT_EQ(ST_ILineFromProcAndAdr(nullptr, nullptr, proc(kProcF), &past, 1, 0, 0, 0), -1);

  // Continuation links out of the run, or cycling, leave the piece alone.
  for (int16_t back : {int16_t{-100}, int16_t{100}, int16_t{0}}) {
    stab(3)->stepBack = back;
    int64_t delta = 0;
    EXPECT_EQ(line_at(kProcF, 0x101c, &delta, nullptr, 1), 12) << back;
    EXPECT_EQ(delta, 4) << back;
  }
}

}  // namespace
