// Life-time ranges of locals and parameters in all three forms (lines,
// absolute addresses, offsets in the procedure), their locations, damaged
// chains, and the locals of a line whose block ends at an address.
//
// One C procedure p at 0x1000..0x1040, lines 10..16 (no code on line 15):
//   line 10 0x1004 | 11 0x1008 | 12 0x1010 | 13 0x1018 (only entered by
//   falling through) | 14 0x1020 | 16 0x1030; 0x1000..0x1003 lies before
//   the first line. A block 0x1020..0x1030 holds the local blk, declared on
//   line 15.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>

#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/type_module.h"
#include "symtab/var/st_var.h"

namespace {

using sttest::adr;

constexpr uint32_t kOrd = 1u << 1;
constexpr uint32_t kFT = 1u << 17;  // only entered by falling through
constexpr uint32_t kMark = 0x80000000u;

// Life-time entry flags.
constexpr uint32_t kRanges = 1u << 0;
constexpr uint32_t kLoc = 1u << 2;
constexpr uint32_t kAbs = 1u << 3;
constexpr uint32_t kOff = 1u << 4;

enum : int32_t {
  kFile = 0,
  kProc,
  kArg,
  kPlain,
  kLines,
  kMarked,
  kGone,
  kTwice,
  kPrev,
  kPrevMarked,
  kPlaced,
  kOffs,
  kPrologue,
  kMarkedLoc,
  kBadSc,
  kWrongType,
  kNotLifeTime,
  kHuge,
  kBlock,
  kBlk,
  kEndBlock,
  kEndProc,
  kEndFile,
  kSymCount
};

class LifeTime : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;
  std::string path_;
  int32_t markedCount_ = -1;  // aux index of the count of marked's chain

  void SetUp() override {
    path_ = dir_.file("p.dbg");
    ASSERT_TRUE(write_module());
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path_.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    ASSERT_EQ(dbg_->symCount, kSymCount);
  }
  void TearDown() override {
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }

  bool write_module() {
    sttest::TypeModule m(ST_LC_C);
    sttest::DbgDescription& d = m.d;
    d.file({.base = "p.c", .rel = "p.c", .iProc = 0, .iProcMax = 1, .language = ST_LC_C});
    const int32_t ti = m.type_info(ST_BT_INT);
    const int32_t procAux = m.isym(kEndProc + 1);
    auto lines = [&](uint32_t flags, std::initializer_list<uint32_t> words) {
      const int32_t first = m.aux(ST_AUX_LIFE_TIME, flags);
      for (uint32_t w : words) m.aux(ST_AUX_DN, w);
      return first;
    };
    const int32_t arg = lines(kRanges, {1, 10, 16});
    const int32_t lin = lines(kRanges, {1, 10, 12});
    const int32_t marked = lines(kRanges, {1, 10, kMark | 13});
    markedCount_ = marked + 1;
    const int32_t twice = lines(kRanges, {2, 11, 12, 13, 15});
    const int32_t prev = lines(kRanges, {1, 12, 13});
    const int32_t prevMarked = lines(kRanges, {1, 12, kMark | 13});
    // Dn values, 64-bit ones with their high half.
    auto dns = [&](std::initializer_list<int64_t> values) {
      for (int64_t v : values) m.dn(v);
    };
    // Absolute addresses with locations; the first range lies above 4 GiB.
    const int32_t placed = m.aux(ST_AUX_LIFE_TIME, kAbs | kLoc);
    dns({5, 0x100001000, 0x100001010, ST_SC_NIL});
    dns({0x1008, 0x1010, ST_SC_REGISTER, 7});
    dns({0x1010, 0x1020, ST_SC_REG_PLUS_OFFSET, 6, -16});
    dns({0x1020, 0x1028, ST_SC_INFO, 5, 42});
    dns({0x1028, 0x1030, ST_SC_OPTIMIZED_AWAY});
    // Offsets with locations.
    const int32_t offs = m.aux(ST_AUX_LIFE_TIME, kOff | kLoc);
    dns({3, 8, 0x18, ST_SC_ABSOLUTE, 0x7FFF00002000});
    dns({0x18, 0x20, ST_SC_INFO, ST_STM_ENUM_VAL, -5});
    dns({0x20, 0x28, ST_SC_INFO, ST_STM_DOUBLE_VAL, 0x4004000000000000});
    // Lines with locations: the prologue (line 9) in a register.
    const int32_t prologue =
        lines(kLoc, {2, 9, 10, ST_SC_REGISTER, 3, 10, 12, ST_SC_REG_PLUS_OFFSET, 5, 8});
    const int32_t markedLoc =
        lines(kLoc, {2, 10, kMark | 13, ST_SC_REGISTER, 1, 12, 14, ST_SC_REGISTER, 2});
    const int32_t badSc = m.aux(ST_AUX_LIFE_TIME, kAbs | kLoc);
    dns({1, 0x1000, 0x1040, ST_SC_BIT_FIELD});
    const int32_t wrongType = lines(kRanges, {1, 10});
    m.isym(12);  // where the range's end belongs
    // Last in the table: a count far beyond what the table holds.
    const int32_t huge = lines(kRanges, {0x7FFFFFFF, 10, 12});

    auto local = [&](const std::string& name, int32_t lifetime) {
      d.sym({.use = name,
             .iAux = ti,
             .sc = ST_SC_LOCAL,
             .st = ST_ST_LOCAL,
             .iAuxLifetime = lifetime});
    };
    d.sym({.use = "p.c", .iAux = kEndFile + 1, .sc = 11, .st = ST_ST_FILE_BEGIN, .stm = 1});
    d.sym({.use = "p", .value = 0x1000, .iAux = procAux, .sc = 1, .st = 6, .stm = 3});
    d.sym({.use = "arg", .iAux = ti, .sc = ST_SC_LOCAL, .st = ST_ST_PARAM, .iAuxLifetime = arg});
    local("plain", -1);
    local("lines", lin);
    local("marked", marked);
    d.sym({.use = "gone", .iAux = ti, .sc = ST_SC_OPTIMIZED_AWAY, .st = ST_ST_LOCAL});
    local("twice", twice);
    local("prev", prev);
    local("prevMarked", prevMarked);
    local("placed", placed);
    local("offs", offs);
    local("prologue", prologue);
    local("markedLoc", markedLoc);
    local("badSc", badSc);
    local("wrongType", wrongType);
    local("notLifeTime", lin + 1);  // a Dn entry, not a life-time entry
    local("huge", huge);
    d.sym({.value = 0x1020, .iAux = kEndBlock + 1, .sc = 1, .st = 7, .stm = 4});
    local("blk", -1);
    d.sym({.value = 0x1030, .iAux = kBlock, .sc = 1, .st = 8, .stm = 4});
    d.sym({.value = 0x1040, .iAux = kProc, .sc = 1, .st = 8, .stm = 3});
    d.sym({.use = "p.c", .iAux = kFile, .sc = 11, .st = 8, .stm = 1});

    d.line_stab(10, 0x04, 1, -1, kOrd);
    d.line_stab(11, 0x08, 1, -1, kOrd);
    d.line_stab(12, 0x10, 1, -1, kOrd);
    d.line_stab(13, 0x18, 1, -1, kOrd | kFT);
    d.line_stab(14, 0x20, 1, -1, kOrd);
    d.line_stab(16, 0x30, 1, -1, kOrd);
    d.proc({.use = "p",
            .begin = 0x1000,
            .end = 0x1040,
            .iSym = kProc,
            .iSymMax = kEndProc + 1,
            .iLineStab = 0,
            .iLineStabMax = 6,
            .iLine = 9,
            .iLineFirstLbrac = 10,
            .iLineMax = 17});
    // plain and blk are declared on line 15 (records in symbol order).
    d.cross_reference(kPlain, 0, 15, 3, 2);
    d.cross_reference(kBlk, 0, 15, 7, 2);
    return m.write(path_);
  }

  STProc* proc() { return &dbg_->procs[0]; }
  STSym* sym(int32_t i) { return &dbg_->syms[i]; }
};

struct State {
  int32_t result, notLive, boundary, away, locationAway;
  bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& os, const State& s) {
  return os << "{" << s.result << ", " << s.notLive << ", " << s.boundary << ", " << s.away << ", "
            << s.locationAway << "}";
}

TEST_F(LifeTime, StateAtAnAddress) {
  struct Case {
    int32_t sym;
    uint64_t a;
    int32_t strict;
    State want;
  };
  const Case cases[] = {
      {kPlain, 0x1010, 0, {0, 0, 0, 0, 0}},  // no life-time entry: live everywhere
      {kGone, 0x1010, 0, {0, 0, 0, 1, 0}},   // storage class Optimized-Away
      // Lines 10 to 12 (line 12 outside).
      {kLines, 0x1008, 0, {0, 0, 0, 0, 0}},
      {kLines, 0x100c, 0, {0, 0, 0, 0, 0}},
      {kLines, 0x100c, 1, {0, 1, 0, 0, 0}},  // strict: the last line is out
      {kLines, 0x1010, 0, {0, 1, 0, 0, 0}},
      {kLines, 0x1004, 0, {0, 0, 1, 0, 0}},  // first address of the only range
      {kLines, 0x1006, 0, {0, 0, 0, 0, 0}},
      {kLines, 0x1000, 0, {0, 1, 1, 0, 0}},  // before the first line
      // A parameter whose range starts at the opening brace is live there.
      {kArg, 0x1004, 0, {0, 0, 0, 0, 0}},
      // The last line of 10..13 counts only up to its first address.
      {kMarked, 0x1010, 0, {0, 0, 0, 0, 0}},
      {kMarked, 0x1014, 0, {0, 1, 0, 0, 0}},
      // Two ranges 11..12 and 13..15.
      {kTwice, 0x1008, 0, {0, 1, 0, 0, 0}},  // start of a range that is not the last
      {kTwice, 0x100c, 0, {0, 0, 0, 0, 0}},
      {kTwice, 0x1010, 0, {0, 1, 0, 0, 0}},
      {kTwice, 0x1018, 0, {0, 0, 1, 0, 0}},  // start of the last range
      // Line 13 is entered from line 12 only: at its first address line 12
      // counts too, unless strict.
      {kPrev, 0x1018, 0, {0, 0, 0, 0, 0}},
      {kPrev, 0x1018, 1, {0, 1, 0, 0, 0}},
      {kPrev, 0x101c, 0, {0, 1, 0, 0, 0}},
      {kPrevMarked, 0x1018, 0, {0, 1, 0, 0, 0}},  // line 12 only up to its first address
      // Absolute addresses.
      {kPlaced, 0x1004, 0, {0, 1, 0, 0, 0}},
      {kPlaced, 0x1008, 0, {0, 1, 0, 0, 0}},
      {kPlaced, 0x100c, 0, {0, 0, 0, 0, 0}},
      {kPlaced, 0x102c, 0, {0, 0, 0, 0, 1}},  // its location is optimised away
      {kOffs, 0x101a, 0, {0, 0, 0, 0, 0}},
      {kOffs, 0x1030, 0, {0, 1, 0, 0, 0}},
      // Damaged chains: nothing is answered.
      {kBadSc, 0x1010, 0, {1, 0, 0, 0, 0}},
      {kWrongType, 0x1008, 0, {1, 0, 0, 0, 0}},
      {kNotLifeTime, 0x1008, 0, {1, 0, 0, 0, 0}},
      {kHuge, 0x1008, 0, {1, 0, 0, 0, 0}},
      {kHuge, 0x1020, 0, {1, 0, 0, 0, 0}},
  };
  testsupport::MessageLog log;
  for (const Case& c : cases) {
    const gadr a = adr(c.a);
    State got{};
    got.result =
        ST_LifeTimeStateFromVarOrSym(&got.notLive, &got.boundary, &got.away, &got.locationAway,
                                     proc(), &a, nullptr, sym(c.sym), c.strict);
    EXPECT_EQ(got, c.want) << ST_UseNameFromSym(sym(c.sym)) << " at " << std::hex << c.a
                           << (c.strict != 0 ? " strict" : "");
  }
  const std::string file(path_);
  EXPECT_TRUE(log.has(3, "<libst>: Unsupported sc 8 at iAux " +
                             std::to_string(dbg_->syms[kBadSc].iAuxLifetime + 3) + " in file " +
                             file))
      << log.joined();
}

TEST_F(LifeTime, ArgumentsAndWrappers) {
  const gadr a = adr(0x1010);
  int32_t notLive = 7;
  STVar var;
  ST_InitVar(&var, nullptr);
  var.asym = *sym(kLines);
  EXPECT_EQ(ST_LifeTimeStateFromVarOrSym(&notLive, nullptr, nullptr, nullptr, proc(), &a, &var,
                                         sym(kLines), 0),
            -1);
  EXPECT_EQ(notLive, 0);
  STSym orphan = *sym(kLines);
  orphan.dbg = nullptr;
  EXPECT_EQ(ST_LifeTimeStateFromVarOrSym(&notLive, nullptr, nullptr, nullptr, proc(), &a, nullptr,
                                         &orphan, 0),
            -1);
  EXPECT_EQ(ST_LifeTimeStateFromVarOrSym(&notLive, nullptr, nullptr, nullptr, proc(), &a, nullptr,
                                         nullptr, 0),
            0);
  // Without a procedure nothing can be placed: live.
  notLive = 7;
  EXPECT_EQ(ST_LifeTimeStateFromSym(&notLive, nullptr, nullptr, sym(kLines), nullptr, &a), 0);
  EXPECT_EQ(notLive, 0);

  int32_t live = -1;
  const gadr lastLine = adr(0x100c);
  EXPECT_EQ(ST_IsLiveFromSymAndAdr(&live, sym(kLines), proc(), &lastLine), 0);
  EXPECT_EQ(live, 0);  // the strict end
  const gadr firstLine = adr(0x1006);
  EXPECT_EQ(ST_IsLiveFromSymAndAdr(&live, sym(kLines), proc(), &firstLine), 0);
  EXPECT_EQ(live, 1);
}

TEST_F(LifeTime, FlagsOfAVariable) {
  struct Case {
    int32_t sym;
    uint64_t a;
    uint8_t flags;
  };
  testsupport::MessageLog log;  // the Info location of placed is reported
  const Case cases[] = {
      {kLines, 0x1010, ST_VARF_NOT_LIVE},
      {kLines, 0x1004, ST_VARF_AT_BOUNDARY},
      {kLines, 0x1000, ST_VARF_NOT_LIVE | ST_VARF_AT_BOUNDARY},
      {kLines, 0x1008, 0},
      {kGone, 0x1008, ST_VARF_OPTIMIZED_AWAY},
      {kPlaced, 0x102c, ST_VARF_LOCATION_OPTIMIZED_AWAY},
  };
  for (const Case& c : cases) {
    STVar var;
    ST_InitVar(&var, nullptr);
    var.asym = *sym(c.sym);
    // Bits of other meanings stay; the four life-time bits are rewritten.
    var.varFlags = ST_VARF_INITIALIZED | ST_VARF_NOT_LIVE | ST_VARF_AT_BOUNDARY |
                   ST_VARF_OPTIMIZED_AWAY | ST_VARF_LOCATION_OPTIMIZED_AWAY;
    const gadr a = adr(c.a);
    EXPECT_EQ(ST_SetLifeTimeFlagsFromProcAndAdr(&var, proc(), &a), 0);
    EXPECT_EQ(var.varFlags, ST_VARF_INITIALIZED | c.flags)
        << ST_UseNameFromSym(sym(c.sym)) << " at " << std::hex << c.a;

    STVar copy;
    ST_InitVar(&copy, nullptr);
    copy.varFlags = ST_VARF_REGISTER_PAIR | ST_VARF_NOT_LIVE;
    EXPECT_EQ(ST_CopyLifeTimeFlags(&copy, &var), 0);
    EXPECT_EQ(copy.varFlags, ST_VARF_REGISTER_PAIR | c.flags);
  }
  STVar var;
  ST_InitVar(&var, nullptr);
  EXPECT_EQ(ST_CopyLifeTimeFlags(&var, nullptr), -1);
  EXPECT_EQ(ST_CopyLifeTimeFlags(nullptr, &var), 0);
}

uint64_t u64_at(const STLocationDetail& d, int32_t at) {
  uint64_t v;
  std::memcpy(&v, d.bytes + at, 8);
  return v;
}

TEST_F(LifeTime, LocationAtAnAddress) {
  struct Case {
    int32_t sym;
    uint64_t a;
    int32_t result, sc, stm;
    uint64_t low, high;  // detail bytes 0-7 and 8-15
  };
  const Case cases[] = {
      {kPlaced, 0x1008, 0, ST_SC_REGISTER, 0, 7, 0},
      {kPlaced, 0x1014, 0, ST_SC_REG_PLUS_OFFSET, 0, 6, static_cast<uint64_t>(-16)},
      {kPlaced, 0x1024, 0, ST_SC_INFO, 5, 0, 0},  // unsupported kind: still its range
      {kPlaced, 0x102c, 0, ST_SC_OPTIMIZED_AWAY, 0, 0, 0},
      {kPlaced, 0x100001004, 0, 0, 0, 0, 0},  // a range without location
      {kPlaced, 0x1004, 1, 0, 0, 0, 0},
      {kOffs, 0x1008, 0, ST_SC_ABSOLUTE, 0, 0x7FFF00002000, 0},
      {kOffs, 0x101c, 0, ST_SC_INFO, ST_STM_ENUM_VAL, static_cast<uint64_t>(-5), 0},
      {kOffs, 0x1020, 0, ST_SC_INFO, ST_STM_DOUBLE_VAL, 0x4004000000000000, 0},
      // Before the first line the line before it (the prologue) applies.
      {kPrologue, 0x1000, 0, ST_SC_REGISTER, 0, 3, 0},
      {kPrologue, 0x1008, 0, ST_SC_REG_PLUS_OFFSET, 0, 5, 8},
      {kPrologue, 0x1010, 1, 0, 0, 0, 0},
      // Line 12 past its first address belongs to the second range only.
      {kMarkedLoc, 0x1010, 0, ST_SC_REGISTER, 0, 1, 0},
      {kMarkedLoc, 0x1014, 0, ST_SC_REGISTER, 0, 2, 0},
      {kLines, 0x1008, 1, 0, 0, 0, 0},  // ranges without locations
      {kPlain, 0x1008, 1, 0, 0, 0, 0},
      {kBadSc, 0x1008, 1, 0, 0, 0, 0},
  };
  testsupport::MessageLog log;
  for (const Case& c : cases) {
    const gadr a = adr(c.a);
    int32_t sc = -1, stm = -1;
    STLocationDetail detail;
    std::memset(&detail, 0xAB, sizeof detail);
    EXPECT_EQ(ST_LocationFromSymAndAdr(sym(c.sym), &a, proc(), &sc, &stm, &detail), c.result)
        << ST_UseNameFromSym(sym(c.sym)) << " at " << std::hex << c.a;
    EXPECT_EQ(sc, c.sc) << ST_UseNameFromSym(sym(c.sym)) << " at " << std::hex << c.a;
    EXPECT_EQ(stm, c.stm);
    EXPECT_EQ(u64_at(detail, 0), c.low)
        << ST_UseNameFromSym(sym(c.sym)) << " at " << std::hex << c.a;
    EXPECT_EQ(u64_at(detail, 8), c.high);
  }
  // The entry after the fourth range's end: the entry, the count, ranges
  // of 5 (two 64-bit bounds), 4 and 5 entries, then start and end.
  EXPECT_TRUE(log.has(3, "<libst>: Unsupported stm 5 at iAux " +
                             std::to_string(dbg_->syms[kPlaced].iAuxLifetime + 18) + " in file " +
                             path_))
      << log.joined();
}

TEST_F(LifeTime, OneRangeOfTheLineForm) {
  // The end keeps its first-address-only bit; the line is in the low bits.
  const uint32_t* count = STDbg_AuxFromIAux(dbg_, markedCount_, ST_AUX_DN);
  ASSERT_NE(count, nullptr);
  int64_t start = -1, end = -1;
  int32_t sc = -1, stm = -1;
  const uint32_t* last =
      STDbg_LifeTimeRangeFromNext(dbg_, count, 0, 0, &start, &end, &sc, &stm, nullptr);
  EXPECT_EQ(last, count + 2);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, ST_LIFETIME_END_FIRST_ADR_ONLY | 13);
  EXPECT_EQ(sc, 0);
  // Read as Dn values the same words keep all their bits.
  EXPECT_NE(STDbg_LifeTimeRangeFromNext(dbg_, count, 0, 1, &start, &end, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(static_cast<uint32_t>(end), kMark | 13);
  EXPECT_EQ(STDbg_LifeTimeRangeFromNext(nullptr, count, 0, 0, &start, &end, &sc, &stm, nullptr),
            nullptr);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  // A range whose location cannot be read hands nothing back.
  testsupport::MessageLog log;
  const uint32_t* badCount = STDbg_AuxFromIAux(dbg_, sym(kBadSc)->iAuxLifetime + 1, ST_AUX_DN);
  start = end = -1;
  EXPECT_EQ(STDbg_LifeTimeRangeFromNext(dbg_, badCount, 1, 1, &start, &end, &sc, &stm, nullptr),
            nullptr);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(sc, 0);
}

TEST_F(LifeTime, LocalsOfALineEndingAtAnAddress) {
  struct Case {
    int32_t line;
    uint64_t a;
    int32_t want;
  };
  const Case cases[] = {
      {15, 0x1030, 1},  // blk's block ends there
      {15, 0x1040, 1},  // plain's procedure ends there
      {15, 0x1020, 0},
      {14, 0x1030, 0},  // nothing declared on line 14
  };
  for (const Case& c : cases) {
    const gadr a = adr(c.a);
    EXPECT_EQ(ST_IsBlockEndAdrOfLineLocals(proc(), c.line, &a), c.want)
        << c.line << std::hex << " " << c.a;
  }
  // Line 15 has no code; its next line starts where blk's block ends, so
  // the address of line 15 is taken from line 14.
  gadr a;
  {
    sttest::FlagScope heuristic(STFLAG_ImproveAdrFromProcAndILineHeuristic, 1);
    EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, nullptr, nullptr, proc(), 15, 0, 0, 0), 0);
    EXPECT_EQ(gadr_to_u64(&a), 0x1020u);
    // Without sorted cross references no local of the line is known.
    sttest::FlagScope sorted(STFLAG_runtimeDbgSortGeneration, 0);
    const gadr end = adr(0x1030);
    EXPECT_EQ(ST_IsBlockEndAdrOfLineLocals(proc(), 15, &end), 0);
    EXPECT_EQ(ST_AdrFromProcAndILine(&a, nullptr, nullptr, nullptr, proc(), 15, 0, 0, 0), 0);
    EXPECT_EQ(gadr_to_u64(&a), 0x1030u);
  }
}

}  // namespace
