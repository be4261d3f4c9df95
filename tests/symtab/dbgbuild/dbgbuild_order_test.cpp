// Line-stab ordering, with every expected field worked out by hand from the
// ordering rules for small procedures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbgbuild/st_dbgbuild.h"
#include "symtab/dnm_support.h"

namespace sttest {
namespace {

struct Stab {
  int32_t line;
  uint32_t dadr;
  uint32_t not_text = 0;
  uint32_t merged = 0;
  uint32_t ignore = 0;
  uint32_t lck = 0;
  uint32_t only_entry = 0;
};

// Expected: hidden, in line-and-address order, step to next, step back,
// same line as previous / next.
struct Want {
  int hidden, in_order, next, back, same_prev, same_next;
};

class LineStabOrder : public testing::Test {
 protected:
  void SetUp() override { ST_InitDebugFlagNames(); }
  void TearDown() override { STDbg_Free(dbg_); }

  STProc* proc(int32_t version, int32_t iLine, uint32_t size, const std::vector<Stab>& stabs) {
    dbg_ = STDbg_BuildInit(nullptr, version, false, false, true, GADR_MODE_32BIT, nullptr, -1);
    STProc* p = STDbg_ProcAdd(dbg_);
    p->iLine = iLine;
    gadr_from_u32(&p->begin, 0x1000);
    gadr_from_u32(&p->end, 0x1000 + size);
    p->iLineStab = 0;
    for (const Stab& s : stabs) {
      STLineStab* ls = STDbg_LineStabAdd(dbg_);
      ls->iLine = s.line;
      ls->dadr = s.dadr;
      STLineStab_SetField(ls, STLS_IS_NOT_TEXT, s.not_text);
      STLineStab_SetField(ls, s.merged == 2 ? STLS_MERGED2 : STLS_MERGED1, s.merged != 0);
      STLineStab_SetField(ls, STLS_IGNORE, s.ignore);
      STLineStab_SetField(ls, STLS_LCK, s.lck);
      STLineStab_SetField(ls, STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE, s.only_entry);
    }
    p = &dbg_->procs[0];
    p->iLineStabMax = static_cast<int32_t>(stabs.size());
    return p;
  }

  void expect(const std::vector<Want>& want) {
    ASSERT_EQ(static_cast<size_t>(dbg_->lineStabCount), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const STLineStab* s = &dbg_->lineStabs[i];
      const Want& w = want[i];
      const Want got{static_cast<int>(STLineStab_Field(s, STLS_HIDDEN)),
                     static_cast<int>(STLineStab_Field(s, STLS_IN_ILINE_AND_ADDRESS_ORDER)),
                     s->nextByILine,
                     s->stepBack,
                     static_cast<int>(STLineStab_Field(s, STLS_SAME_LINE_AS_PREVIOUS)),
                     static_cast<int>(STLineStab_Field(s, STLS_SAME_LINE_AS_NEXT))};
      EXPECT_EQ(std::vector<int>(
                    {got.hidden, got.in_order, got.next, got.back, got.same_prev, got.same_next}),
                std::vector<int>({w.hidden, w.in_order, w.next, w.back, w.same_prev, w.same_next}))
          << "stab " << i;
    }
  }

  STDbg* dbg_ = nullptr;
};

TEST_F(LineStabOrder, OldVersionsLinkEveryStabToTheNext) {
  STProc* p = proc(16, 1, 0x40, {{3, 8}, {2, 4}, {1, 0}});
  STLineStab_SetField(&dbg_->lineStabs[1], STLS_HIDDEN, 1);
  STLineStab_SetField(&dbg_->lineStabs[2], STLS_SAME_LINE_AS_NEXT, 1);
  STDbgBuild_OrderLineStabs(dbg_);
  expect({{0, 1, 1, -1, 0, 0}, {0, 1, 1, -1, 0, 0}, {0, 1, 1, -1, 0, 0}});
  EXPECT_EQ(p->iLineStabFirstByILine, -1);
}

TEST_F(LineStabOrder, LinesOutOfAddressOrderAreLinkedByLine) {
  STProc* p = proc(40, 10, 0x20, {{10, 0}, {12, 4}, {11, 8}, {13, 12}});
  STDbgBuild_OrderLineStabs(dbg_);
  // Line order 0, 2, 1, 3; stab 1 comes before stab 2 in address but after
  // it in line: the only one not in line-and-address order.
  expect({{0, 1, 2, 0, 0, 0}, {0, 0, 2, 1, 0, 0}, {0, 1, -1, -2, 0, 0}, {0, 1, 1, -2, 0, 0}});
  EXPECT_EQ(p->iLineStabFirstByILine, 0);
  EXPECT_TRUE(STProc_Flag(p, 1, 5));   // out of order
  EXPECT_FALSE(STProc_Flag(p, 2, 2));  // not merged
}

// Three ways a stab that is kept and linked by line is still not in
// line-and-address order. Every stab is kept (distinct lines and
// addresses), so only the in-order marks depend on the rule.
TEST_F(LineStabOrder, OutOfOrderPatterns) {
  struct Case {
    const char* what;
    std::vector<Stab> stabs;
    std::vector<Want> want;
    int32_t first_by_line;
  };
  const Case cases[] = {
      // Line order 0, 3, 1, 2. Stab 3 (line 11) comes after the next two in
      // line order (12, 13) although they rise in both line and address.
      {"pattern 1",
       {{10, 0}, {12, 4}, {13, 8}, {11, 16}},
       {{0, 1, 3, 0, 0, 0}, {0, 1, 1, 2, 0, 0}, {0, 1, 2, -1, 0, 0}, {0, 0, -2, -3, 0, 0}},
       0},
      // Line order 1, 0, 3, 2. Stab 3 (line 11) sits past stab 2 (line 12),
      // which follows a stray below the head's line (stab 1, line 9).
      {"pattern 2",
       {{10, 0}, {9, 4}, {12, 8}, {11, 16}},
       {{0, 1, 3, 1, 0, 0}, {0, 0, -1, 0, 0, 0}, {0, 1, 2, 1, 0, 0}, {0, 0, -1, -3, 0, 0}},
       1},
      // Line order 0, 6, 7, 8, 1..5. Lines 11-13 come after the run 30-34
      // in address: the run, found ahead of stab 6, is what stays in order.
      {"mark C",
       {{10, 0}, {30, 4}, {31, 8}, {32, 12}, {33, 16}, {34, 20}, {11, 24}, {12, 28}, {13, 32}},
       {{0, 1, 6, 0, 0, 0},
        {0, 1, 1, 7, 0, 0},
        {0, 1, 1, -1, 0, 0},
        {0, 1, 1, -1, 0, 0},
        {0, 1, 1, -1, 0, 0},
        {0, 1, 4, -1, 0, 0},
        {0, 0, 1, -6, 0, 0},
        {0, 0, 1, -1, 0, 0},
        {0, 0, -7, -1, 0, 0}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    STProc* p = proc(40, 10, 0x40, c.stabs);
    STDbgBuild_OrderLineStabs(dbg_);
    expect(c.want);
    EXPECT_EQ(p->iLineStabFirstByILine, c.first_by_line);
    EXPECT_TRUE(STProc_Flag(p, 1, 5));   // out of order
    EXPECT_FALSE(STProc_Flag(p, 2, 2));  // nothing merged
    STDbg_Free(dbg_);
    dbg_ = nullptr;
  }
}

TEST_F(LineStabOrder, HidingRules) {
  STProc* p = proc(40, 5, 0x40,
                   {
                       {4, 0, 1},               // 0 leading: not text, before the proc's line
                       {6, 4},                  // 1 head
                       {6, 8},                  // 2 same line as the last kept: merged away
                       {7, 12, 0, 1},           // 3 merged bit
                       {8, 16, 0, 0, 0, 2, 1},  // 4 end of loop before an else on its line
                       {8, 20, 0, 0, 0, 6},     // 5
                       {9, 24},                 // 6 next stab at the same address
                       {10, 24},                // 7
                       {11, 0x40, 0, 0, 1},     // 8 ignore bit: kept even at the end
                       {12, 0x44},              // 9 past the procedure's end
                   });
  STDbgBuild_OrderLineStabs(dbg_);
  expect({{1, 1, 1, 0, 0, 0},
          {0, 1, 4, 0, 0, 0},
          {1, 0, 0, 0, 0, 0},
          {1, 0, 0, 0, 0, 0},
          {1, 0, 0, 0, 0, 0},
          {0, 1, 2, -4, 0, 0},
          {1, 0, 0, 0, 0, 0},
          {0, 1, 1, -2, 0, 0},
          {0, 1, 2, -1, 0, 0},
          {1, 0, 0, 0, 0, 0}});
  EXPECT_EQ(p->iLineStabFirstByILine, 1);
  EXPECT_TRUE(STProc_Flag(p, 2, 2));  // merged
  EXPECT_FALSE(STProc_Flag(p, 1, 5));
}

TEST_F(LineStabOrder, LeadingRunStepsOverPairsAndBackFromMergedStabs) {
  for (int32_t skip_merged : {1, 0}) {
    FlagSetting flag(STFLAG_skipMergedLinestabs, skip_merged);
    STProc* p = proc(40, 10, 0x40, {{9, 0, 1}, {9, 4}, {10, 8}, {10, 8, 0, 2}, {11, 12}});
    EXPECT_EQ(STDbgBuild_LeadingLineStabCount(dbg_->lineStabs, dbg_->lineStabs + 5, 10), 2);
    STDbgBuild_OrderLineStabs(dbg_);
    if (skip_merged) {
      expect({{1, 1, 1, 0, 0, 0},
              {1, 1, 1, -1, 0, 0},
              {0, 1, 2, 0, 0, 0},
              {1, 0, 0, 0, 0, 0},
              {0, 1, 1, -2, 0, 0}});
    } else {
      // The merged stab is kept and linked, then left out of the order walk.
      expect({{1, 1, 1, 0, 0, 0},
              {1, 1, 1, -1, 0, 0},
              {0, 1, 1, 0, 0, 1},
              {0, 0, 1, -1, 1, 0},
              {0, 1, 1, -1, 0, 0}});
    }
    EXPECT_EQ(p->iLineStabFirstByILine, 2);
    STDbg_Free(dbg_);
    dbg_ = nullptr;
  }
}

TEST_F(LineStabOrder, LoneStabAtTheProcedureSizeDescribesNoCode) {
  for (int32_t fix_off : {0, 1}) {
    FlagSetting flag(STFLAG_NoTicket74814Fix, fix_off);
    STProc* p = proc(40, 1, 0x10, {{5, 0x10}});
    STDbgBuild_OrderLineStabs(dbg_);
    if (fix_off) {
      EXPECT_EQ(p->iLineStab, 0);
      EXPECT_EQ(p->iLineStabMax, 1);
      expect({{0, 1, 1, 0, 0, 0}});
    } else {
      EXPECT_EQ(p->iLineStab, -1);
      EXPECT_EQ(p->iLineStabMax, -1);
      EXPECT_EQ(STLineStab_Field(&dbg_->lineStabs[0], STLS_HIDDEN), 1u);
    }
    STDbg_Free(dbg_);
    dbg_ = nullptr;
  }
}

TEST_F(LineStabOrder, StepsBeyondSixteenBitsDropTheStabs) {
  struct Case {
    int32_t apart;
    bool kept;
  } cases[] = {{32767, true}, {32768, false}};
  for (const Case& c : cases) {
    // Head on line 1, then stabs of the same line (hidden), then line 2.
    std::vector<Stab> stabs;
    for (int32_t i = 0; i < c.apart; ++i) stabs.push_back({1, static_cast<uint32_t>(i)});
    stabs.push_back({2, static_cast<uint32_t>(c.apart)});
    testsupport::MessageLog log;
    STProc* p = proc(40, 1, 0x100000, stabs);
    p->useName = STDbg_StringAdd(dbg_, "wide");
    STDbgBuild_OrderLineStabs(dbg_);
    if (c.kept) {
      EXPECT_EQ(dbg_->lineStabs[0].nextByILine, 32767);
      EXPECT_EQ(dbg_->lineStabs[32767].stepBack, -32767);
      EXPECT_EQ(log.size(), 0u);
    } else {
      EXPECT_EQ(p->iLineStab, -1);
      EXPECT_EQ(p->iLineStabMax, -1);
      EXPECT_EQ(log.texts(),
                "<libst>: displacement between line stabs for \"wide\" overflows signed 16 bit "
                "limit|");
    }
    STDbg_Free(dbg_);
    dbg_ = nullptr;
  }
}

TEST_F(LineStabOrder, IncreasingRunScan) {
  proc(40, 1, 0x100, {{1, 0}, {2, 4}, {3, 8}, {4, 12}, {3, 16}, {5, 20}});
  STLineStab* s = dbg_->lineStabs;
  STLineStab* end = s + 6;
  STLineStab* found = nullptr;
  struct Case {
    int64_t line_limit, address_limit, line_floor, address_floor;
    int32_t count;
    int expected;
    int found_at;
  } cases[] = {
      {-1, -1, -1, -1, 4, 1, 5},  // 2, 3, 4, then 5 (the 3 at 16 does not rise)
      {-1, -1, -1, -1, 5, 0, -1}, {-1, 16, -1, -1, 3, 1, 3},  // stops at address 16
      {-1, 16, -1, -1, 4, 0, -1}, {4, -1, -1, -1, 3, 0, -1},  // lines below 4 only: 2, 3
      {-1, -1, 2, -1, 2, 1, 3},                               // lines above 2: 3, 4
      {-1, -1, -1, 8, 2, 1, 5},                               // addresses above 8: 12, 20
  };
  for (const Case& c : cases) {
    found = nullptr;
    EXPECT_EQ(STDbgBuild_OutOfOrderLineScan(s, end, c.line_limit, c.address_limit, c.line_floor,
                                            c.address_floor, c.count, &found),
              c.expected);
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - s), c.found_at);
  }
  FlagSetting off(STFLAG_OutOfOrderLineScan, 0);
  EXPECT_EQ(STDbgBuild_OutOfOrderLineScan(s, end, -1, -1, -1, -1, 1, &found), 0);
  EXPECT_EQ(STDbgBuild_OutOfOrderLineScan(s, s, -1, -1, -1, -1, 1, &found), 0);
}

}  // namespace
}  // namespace sttest
