// Link labels and linkage stubs of one .dnm: the label name order, the
// indexes stgen sorts with the library's orders, and every lookup through
// them, on .dnm files written by stgen and read back.
#include <gtest/gtest.h>
#include <strings.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm_support.h"
#include "symtab/lookup_support.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DloRec;
using sttest::DnmDescription;
using sttest::LabelRec;
using sttest::SectionRec;

int sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(LabelNameOrder, HandTable) {
  struct Case {
    const char* a;
    const char* b;
    int folded;  // sign of the folded difference
    int tie;     // sign of the case tie-break (when folded is 0)
  };
  const Case cases[] = {
      {"ab", "AC", -1, 0},  {"aBc", "Abc", 0, -1},  // last case-only difference: 'B' - 'b'
      {"Abc", "aBc", 0, 1}, {"abc", "abc", 0, 0},     {"ab", "abc", -1, 0},
      {"abc", "ab", 1, 0},  {"_a", "A", -1, 0},        // 'A' folds to 'a', above '_'
      {"B", "a", 1, 0},     {"a\xe9", "a\xc9", 1, 0},  // bytes above 127 are not folded
      {"\xe9", "z", 1, 0},  {"Xy", "xY", 0, 1},        // 'Y' - 'y' decides, not 'X' - 'x'
  };
  for (const Case& c : cases) {
    int32_t t = 99;
    EXPECT_EQ(sign(ST_LabelNameCompare(c.a, c.b, &t)), c.folded) << c.a << " " << c.b;
    if (c.folded == 0) {
      EXPECT_EQ(sign(t), c.tie) << c.a << " " << c.b;
    }
  }
}

TEST(LabelNameOrder, FoldedPartAgreesWithStrcasecmpOnAscii) {
  const char* names[] = {"", "a", "A", "ab", "AB", "aB", "b", "_x", "Z9", "z_", "main", "MAIN1"};
  for (const char* a : names)
    for (const char* b : names)
      EXPECT_EQ(sign(ST_LabelNameCompare(a, b, nullptr)), sign(strcasecmp(a, b))) << a << " " << b;
}

class DnmLabels : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDnm* dnm_ = nullptr;
  void TearDown() override {
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
  }
  STDnm* load(const DnmDescription& d) {
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
    dnm_ = d.load(dir_.file("l.dnm"));
    return dnm_;
  }
  std::string use(const STLinkLabel* l) {
    return l == nullptr ? "<none>" : STDnm_StringFromISS(dnm_, l->useName);
  }
  std::string at(uint32_t a, int32_t wantText) {
    gadr g{a, 0};
    return use(STDnm_LinkLabelFromAdr(dnm_, &g, wantText));
  }
  std::vector<uint32_t> index(const uint32_t* v, int32_t n) { return {v, v + n}; }
};

TEST_F(DnmLabels, StgenSortsTheIndexesAndMarksEqualPairs) {
  DnmDescription d;
  d.label({.use = "b", .mangle = "_b", .link = "b", .adr = 0x300, .size = 4});     // 0
  d.label({.use = "Dup", .mangle = "_d", .link = "d1", .adr = 0x200, .size = 8});  // 1
  d.label({.use = "a", .mangle = "_a", .link = "a", .adr = 0x200, .size = 8});     // 2
  d.label({.use = "Dup",
           .mangle = "_d",
           .link = "d2",
           .adr = 0x200,
           .size = 8,  // 3
           .flags = 1u << 2});
  d.label({.use = "dup", .mangle = "_e", .link = "B", .adr = 0x100, .size = 4});  // 4
  ASSERT_NE(load(d), nullptr);
  // Address, size, flag 2 first, record position.
  EXPECT_EQ(index(dnm_->linkLabelByAdrs, dnm_->linkLabelByAdrCount),
            (std::vector<uint32_t>{4, 3, 1, 2, 0}));
  // Folded name, class, then the case tie-break ("Dup" before "dup").
  EXPECT_EQ(index(dnm_->linkLabelByUseNames, dnm_->linkLabelByUseNameCount),
            (std::vector<uint32_t>{2, 0, 1, 3, 4}));
  // Link names by unsigned bytes: "B" before "a".
  EXPECT_EQ(index(dnm_->linkLabelByLinkNames, dnm_->linkLabelByLinkNameCount),
            (std::vector<uint32_t>{4, 2, 0, 1, 3}));
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(STLinkLabel_Flag(&dnm_->linkLabels[i], 11), i == 1 || i == 3);
    EXPECT_EQ(STLinkLabel_Flag(&dnm_->linkLabels[i], 12), i == 1 || i == 3);
  }
}

TEST_F(DnmLabels, ByAddressTakesTheFirstOfEqualLabelsAndUsesTheCache) {
  DnmDescription d;
  d.label({.use = "C", .adr = 0x200, .size = 0x20});                    // 0
  d.label({.use = "B", .adr = 0x200, .size = 0x20});                    // 1
  d.label({.use = "A", .adr = 0x200, .size = 0x20, .flags = 1u << 2});  // 2
  d.label({.use = "D", .adr = 0x300, .size = 0x10});                    // 3
  d.label({.use = "E", .adr = 0x400, .size = 0x10});                    // 4
  ASSERT_NE(load(d), nullptr);
  // The search meets the third of the equal labels first and walks back.
  EXPECT_EQ(at(0x210, 0), "A");
  EXPECT_EQ(dnm_->labelAddressCache, 0);
  struct Case {
    uint32_t address;
    const char* label;
    int32_t cacheAfter;
  };
  const Case cases[] = {
      {0x1ff, "<none>", 0},  // below the first at cached position 0: no search
      {0x305, "D", 3},      {0x220, "<none>", 3},  // in the gap: the last middle is kept
      {0x40f, "E", 4},      {0x410, "<none>", 4},  // above the last at the last position
      {0x50, "<none>", 0},  {0x200, "A", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(at(c.address, 0), c.label);
    EXPECT_EQ(dnm_->labelAddressCache, c.cacheAfter);
  }
  // A stale hint costs only the search.
  dnm_->labelAddressCache = 4;
  EXPECT_EQ(at(0x30f, 0), "D");
  gadr after{0x205, 0};
  EXPECT_EQ(use(STDnm_LinkLabelAfterAdr(dnm_, &after, 0)), "D");
  gadr none{0x405, 0};
  EXPECT_EQ(STDnm_LinkLabelAfterAdr(dnm_, &none, 0), nullptr);
}

// Text section [0x1000, 0x2000) and data section [0x1800, 0x2800) overlap.
void overlapping_sections(DnmDescription& d, bool strict) {
  d.set("storedOverlapFlag", "1");
  d.set("strictFlag", strict ? "1" : "0");
  d.section({.name = ".text", .start = 0x1000, .end = 0x2000, .number = 1, .sc = ST_SC_TEXT});
  d.section({.name = ".data", .start = 0x1800, .end = 0x2800, .number = 2, .sc = ST_SC_DATA});
}

TEST_F(DnmLabels, TextLabelCountSplitsTheIndex) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    DnmDescription d;
    overlapping_sections(d, strict);
    d.label({.use = "dvar", .adr = 0x1800, .size = 0x10, .sc = ST_SC_DATA, .llc = 1});
    d.label({.use = "tfun", .adr = 0x1800, .size = 0x100});
    d.label({.use = "donly", .adr = 0x2000, .size = 0x100, .sc = ST_SC_DATA, .llc = 1});
    ASSERT_NE(load(d), nullptr);
    EXPECT_EQ(dnm_->textLabelCount, 1);
    EXPECT_EQ(at(0x1805, 1), "tfun");
    EXPECT_EQ(at(0x1805, 0), "dvar");
    EXPECT_EQ(at(0x2050, 1), "<none>");
    EXPECT_EQ(at(0x2050, 0), "donly");
  }
}

// A data label that shares start and size with a text label stays in its
// own part of the index: walking back never crosses into the text part.
TEST_F(DnmLabels, WalkBackStaysInTheSearchedPart) {
  DnmDescription d;
  overlapping_sections(d, false);
  d.label({.use = "dsame", .adr = 0x1800, .size = 0x10, .sc = ST_SC_DATA, .llc = 1});
  d.label({.use = "tsame", .adr = 0x1800, .size = 0x10});
  ASSERT_NE(load(d), nullptr);
  EXPECT_EQ(dnm_->textLabelCount, 1);
  EXPECT_EQ(at(0x1808, 0), "dsame");
  EXPECT_EQ(at(0x1808, 1), "tsame");
}

TEST_F(DnmLabels, WithoutATextLabelCountTheKindIsLookedForAroundTheHit) {
  struct Case {
    uint32_t address;
    int32_t wantText;
    const char* plain;   // without the strict flag
    const char* strict;  // with it
  };
  const Case cases[] = {
      {0x1104, 0, "dint", "dint"},    {0x1104, 1, "tonly", "tonly"},  // found after the hit
      {0x1805, 1, "tfun", "tfun"},    {0x1805, 0, "dvar", "dvar"},
      {0x2050, 1, "donly", "<none>"},  // only data here: the hit, or nothing
      {0x2050, 0, "donly", "donly"},
  };
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    DnmDescription d;
    overlapping_sections(d, strict);
    d.label({.use = "dvar", .adr = 0x1800, .size = 0x10, .sc = ST_SC_DATA, .llc = 1});    // 0
    d.label({.use = "tfun", .adr = 0x1800, .size = 0x100});                               // 1
    d.label({.use = "donly", .adr = 0x2000, .size = 0x100, .sc = ST_SC_DATA, .llc = 1});  // 2
    d.label({.use = "tonly", .adr = 0x1100, .size = 0x100});                              // 3
    d.label({.use = "dint", .adr = 0x1100, .size = 0x8, .sc = ST_SC_DATA, .llc = 1});     // 4
    // In address order, as an older writer left it: no text part.
    d.values(STDNM_LABELS_BY_ADR, {4, 3, 0, 1, 2});
    ASSERT_NE(load(d), nullptr);
    EXPECT_EQ(dnm_->textLabelCount, 0);
    for (const Case& c : cases)
      EXPECT_EQ(at(c.address, c.wantText), strict ? c.strict : c.plain)
          << std::hex << c.address << " " << c.wantText;
  }
}

TEST_F(DnmLabels, TextLabelBeforeTheHitIsFoundBackwardsInATextSection) {
  DnmDescription d;
  overlapping_sections(d, true);
  d.label({.use = "tbig", .adr = 0x1700, .size = 0x300});
  d.label({.use = "d2", .adr = 0x1940, .size = 0x20, .sc = ST_SC_DATA, .llc = 1});
  d.label({.use = "z", .adr = 0x3000, .size = 0x10, .sc = ST_SC_DATA, .llc = 1});
  d.values(STDNM_LABELS_BY_ADR, {0, 1, 2});
  ASSERT_NE(load(d), nullptr);
  EXPECT_EQ(at(0x1950, 1), "tbig");
  EXPECT_EQ(at(0x1950, 0), "d2");
}

TEST_F(DnmLabels, UseNameClassesCaseAndUndefinedShortcuts) {
  DnmDescription d;
  d.dlo({.name = "a.o", .language = 3});  // C++
  d.dlo({.name = "b.o", .language = 1});  // C
  d.label({.use = "main", .sc = ST_SC_DATA, .llc = 1});
  d.label({.use = "main", .llc = 2});
  d.label({.use = "printf", .llc = 11, .flags = 1u << 9});
  d.label({.use = "A::f", .iDbg = 0, .llc = 11, .flags = 1u << 5});
  d.label({.use = "B::g", .iDbg = 1, .llc = 11, .flags = 1u << 5});
  d.label({.use = "f", .iDbg = 0, .llc = 11, .flags = 1u << 5});
  ASSERT_NE(load(d), nullptr);
  struct Case {
    const char* name;
    int32_t caseInsensitive;
    int32_t llc;
    const char* found;  // "<none>", or the use name and class
  };
  const Case cases[] = {
      {"main", 0, 2, "main/2"},      {"main", 0, 1, "main/1"},      {"main", 0, 5, "<none>"},
      {"MAIN", 0, 2, "<none>"},      {"MAIN", 1, 2, "main/2"},      {"printf", 0, 2, "printf/11"},
      {"printf", 0, 1, "printf/11"}, {"PRINTF", 1, 5, "printf/11"}, {"PRINTF", 0, 5, "<none>"},
      {"A::f", 0, 2, "A::f/11"},     {"A::f", 0, 1, "<none>"},      {"B::g", 0, 2, "<none>"},
      {"f", 0, 2, "<none>"},         {"f", 0, 11, "f/11"},          {"", 0, 2, "<none>"},
  };
  auto describe = [&](const STLinkLabel* l) {
    return l == nullptr ? std::string("<none>") : use(l) + "/" + std::to_string(l->llc);
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(STDnm_LinkLabelFromUseName(dnm_, c.name, c.caseInsensitive, c.llc)), c.found)
        << c.name << " " << c.caseInsensitive << " " << c.llc;
  sttest::FlagSetting off(STFLAG_ResolveInlinedLinkLabel, 0);
  EXPECT_EQ(STDnm_LinkLabelFromUseName(dnm_, "A::f", 0, 2), nullptr);
}

TEST_F(DnmLabels, UseNamePrefixSearch) {
  DnmDescription d;
  for (const char* n : {"ac", "ab2", "Aa", "AB1"}) d.label({.use = n});
  ASSERT_NE(load(d), nullptr);
  struct Case {
    const char* prefix;
    int32_t position;
  };
  // Index order: Aa, AB1, ab2, ac.
  const Case cases[] = {{"ab", 1},  {"AB2", 2},  {"a", 0}, {"ac", 3},
                        {"zz", -1}, {"ab3", -1}, {"", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(STDnm_UseNameIndexSearch(dnm_, c.prefix), c.position) << c.prefix;
  EXPECT_EQ(
      use(STDnm_LinkLabelFromILinkLabel(dnm_, static_cast<int32_t>(dnm_->linkLabelByUseNames[1]))),
      "AB1");
}

TEST_F(DnmLabels, MangledLinkStaticAndRegisterLookups) {
  DnmDescription d;
  d.dlo({.name = "a.o"});
  d.dlo({.name = "b.o"});
  d.label({.use = "foo", .mangle = "_Z3foov", .link = "foo_a", .iDbg = 0, .iSym = 5});
  d.label({.use = "foo", .mangle = "_Z3foov", .link = "foo_b", .iDbg = 1, .iSym = 7});
  d.label({.use = "bar", .mangle = "_Z3barv", .link = "Bar", .iDbg = 1, .iSym = 9, .llc = 5});
  d.label({.use = "r3", .adr = 3, .sc = 4, .llc = 1});
  d.label({.use = "r7", .adr = 7, .sc = 4, .llc = 1});
  ASSERT_NE(load(d), nullptr);

  int32_t position = 99;
  STLinkLabel* hit = STDnm_LinkLabelFromMangledNameEx(dnm_, "_Z3foov", 0, 2, &position, 0);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(dnm_->linkLabels + dnm_->linkLabelByMangledNames[position], hit);
  for (int32_t iDbg : {0, 1}) {
    STLinkLabel* same = STDnm_LinkLabelWithSameMangledName(dnm_, position, iDbg, iDbg == 0 ? 5 : 7);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->iDbg, iDbg);
  }
  EXPECT_EQ(STDnm_LinkLabelWithSameMangledName(dnm_, position, 3, 3), hit);
  EXPECT_EQ(STDnm_LinkLabelWithSameMangledName(dnm_, 99, 0, 5), nullptr);
  EXPECT_EQ(STDnm_LinkLabelFromMangledNameEx(dnm_, "_Z3barv", 0, 2, &position, 0), nullptr);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(use(STDnm_LinkLabelFromMangledName(dnm_, "_z3BARV", 1, 5)), "bar");
  EXPECT_EQ(STDnm_LinkLabelFromMangledName(dnm_, "_z3BARV", 0, 5), nullptr);

  EXPECT_EQ(use(STDnm_LinkLabelFromLinkName(dnm_, "Bar")), "bar");
  EXPECT_EQ(STDnm_LinkLabelFromLinkName(dnm_, "bar"), nullptr);
  EXPECT_EQ(STDnm_LinkLabelFromLinkName(dnm_, ""), nullptr);
  EXPECT_EQ(STDnm_LinkLabelFromIDbgAndISym(dnm_, 1, 7)->linkName, dnm_->linkLabels[1].linkName);
  EXPECT_EQ(STDnm_LinkLabelFromIDbgAndISym(dnm_, 1, 8), nullptr);
  EXPECT_EQ(use(STDnm_LinkLabelFromReg(dnm_, 7)), "r7");
  EXPECT_EQ(use(STDnm_LinkLabelFromReg(dnm_, 3)), "r3");
  EXPECT_EQ(STDnm_LinkLabelFromReg(dnm_, 5), nullptr);
}

TEST_F(DnmLabels, RegisterPlusOffsetIsReportedUnimplemented) {
  DnmDescription d;
  d.label({.use = "loc", .adr = 5, .size = 8, .sc = 19, .llc = 1});
  ASSERT_NE(load(d), nullptr);
  testsupport::MessageLog log;
  EXPECT_EQ(STDnm_LinkLabelFromRegPlusOffset(dnm_, 5, 8), nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.messages()[0].level, 4u);
  EXPECT_NE(log.messages()[0].text.find("[STDnm_LinkLabelFromRegPlusOffset]"), std::string::npos);

  DnmDescription empty;
  ASSERT_NE(load(empty), nullptr);
  log.clear();
  EXPECT_EQ(STDnm_LinkLabelFromRegPlusOffset(dnm_, 5, 8), nullptr);
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(DnmLabels, LinkageStubs) {
  DnmDescription d;
  d.stub({.link = "stubB", .adr = 0x600, .size = 8});
  d.stub({.link = "stubA", .adr = 0x500, .size = 0x10});
  ASSERT_NE(load(d), nullptr);
  auto link = [&](const STLinkageStub* s) {
    return s == nullptr ? std::string("<none>") : STDnm_StringFromISS(dnm_, s->linkName);
  };
  struct Case {
    uint32_t address;
    const char* stub;
  };
  const Case cases[] = {{0x500, "stubA"}, {0x50f, "stubA"},  {0x510, "<none>"},
                        {0x607, "stubB"}, {0x608, "<none>"}, {0x4ff, "<none>"}};
  for (const Case& c : cases) {
    gadr a{c.address, 0};
    EXPECT_EQ(link(STDnm_LinkageStubFromAdr(dnm_, &a)), c.stub) << std::hex << c.address;
  }
  EXPECT_EQ(link(STDnm_LinkageStubFromLinkName(dnm_, "stubA")), "stubA");
  EXPECT_EQ(link(STDnm_LinkageStubFromLinkName(dnm_, "stuba")), "<none>");
}

// --- the link label of a proc ---

class LinkLabelFromProc : public DnmLabels {
 protected:
  // A loaded module as the .dbg reader leaves it, with one proc.
  STDbg dbg_{};
  STProc proc_{};
  std::string strings_ = std::string("\0_Z3foov\0_Z4statv\0_Z3bazv\0_Z3inlv\0", 35);

  void SetUp() override {
    DnmDescription d;
    d.source_file({.base = "b.c", .rel = "b.c", .full = "/src/b.c"});
    d.dlo({.name = "a.o", .objectBase = "a"});
    d.dlo({.name = "b.o", .objectBase = "b", .iTop = 0});
    d.label({.use = "foo", .mangle = "_Z3foov", .iDbg = 0, .iSym = 5});
    d.label({.use = "foo", .mangle = "_Z3foov", .iDbg = 1, .iSym = 7});
    d.label({.use = "stat", .mangle = "_Z4statv", .iDbg = 1, .iSym = 11, .llc = 5});
    d.label({.use = "baz_local", .mangle = "_Z8baz_locv", .iDbg = 1, .iSym = 9, .llc = 5});
    d.label({.use = "inl", .mangle = "_Z3inlv", .iDbg = 0, .iSym = 2, .llc = 11});
    ASSERT_NE(load(d), nullptr);
    dbg_.version = 30;
    dbg_.dnm = dnm_;
    dbg_.strings = strings_.data();
    dbg_.stringCount = static_cast<int32_t>(strings_.size());
    proc_.dbg = &dbg_;
  }
  STLinkLabel* find(int32_t iDlo, int32_t iSym, uint32_t mangled) {
    dbg_.iDlo = iDlo;
    proc_.iSym = iSym;
    proc_.mangledName = mangled;
    return ST_LinkLabelFromProc(&proc_);
  }
  enum : uint32_t { kFoo = 1, kStat = 9, kBaz = 18, kInl = 26 };
};

TEST_F(LinkLabelFromProc, ChoosesTheLabelOfTheProcsModule) {
  testsupport::MessageLog log;
  for (int32_t iDlo : {0, 1}) {
    STLinkLabel* l = find(iDlo, iDlo == 0 ? 5 : 7, kFoo);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->iDbg, iDlo);
  }
  EXPECT_EQ(log.size(), 0u);
  // No label of its module and symbol: a misguess, and no scan by default.
  EXPECT_EQ(find(1, 8, kFoo), nullptr);
  EXPECT_EQ(log.joined(), "4:<libst>: [ST_LinkLabelFromProc]: misguess for \"_Z3foov\"");
}

TEST_F(LinkLabelFromProc, StaticInlineAndTheSequentialScan) {
  testsupport::MessageLog log;
  STProc_SetFlag(&proc_, 1, 0, true);  // static: by module symbol
  EXPECT_EQ(use(find(1, 11, kStat)), "stat");
  STProc_SetFlag(&proc_, 1, 0, false);
  EXPECT_EQ(find(1, 11, kStat), nullptr);  // not a Procedure label
  log.clear();
  dbg_.producerProperties = 0x10;  // the producer may mark statics global
  EXPECT_EQ(use(find(1, 11, kStat)), "stat");
  EXPECT_EQ(log.joined(),
            "4:<libst>: [ST_LinkLabelFromProc]: fStatic linkLabel/proc mismatch for \"_Z4statv\" "
            "in \"b\"");
  dbg_.producerProperties = 0;
  // An inline proc takes the Undefined label of its name, whoever owns it.
  STProc_SetFlag(&proc_, 1, 1, true);
  log.clear();
  EXPECT_EQ(use(find(1, 3, kInl)), "inl");
  EXPECT_EQ(log.size(), 0u);
  STProc_SetFlag(&proc_, 1, 1, false);

  EXPECT_EQ(find(1, 9, kBaz), nullptr);
  sttest::FlagSetting scan(STFLAG_NoLinkLabelSequentialScan, 0);
  EXPECT_EQ(use(find(1, 9, kBaz)), "baz_local");
  // Old modules use no index at all.
  dbg_.version = 6;
  log.clear();
  EXPECT_EQ(use(find(1, 7, kFoo)), "foo");
  EXPECT_EQ(log.size(), 0u);
}

// The lookup by address keeps the labels' starts and sizes aside; they must
// follow labels that move and an index that is sorted again.
class LabelStarts : public DnmLabels {
 protected:
  struct Placed {
    const char* use;
    uint64_t adr;
    int64_t size;
  };
  // The label that holds the address among non-overlapping ones, found
  // without the index.
  static std::string model(const std::vector<Placed>& labels, uint64_t a) {
    for (const Placed& l : labels)
      if (a >= l.adr && a - l.adr < static_cast<uint64_t>(l.size)) return l.use;
    return "<none>";
  }
  std::string at64(uint64_t a) {
    gadr g{static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32)};
    return use(STDnm_LinkLabelFromAdr(dnm_, &g, 0));
  }
  void expect_model(const std::vector<Placed>& labels, uint64_t from, uint64_t to) {
    for (uint64_t a = from; a < to; a += 4) {
      SCOPED_TRACE(a);
      EXPECT_EQ(at64(a), model(labels, a));
    }
  }
};

TEST_F(LabelStarts, FollowMovedLabelsAndAResortedIndex) {
  std::vector<Placed> labels = {
      {"A", 0x100, 0x10}, {"B", 0x200, 0x10}, {"C", 0x300, 0x10}, {"D", 0x400, 0x10}};
  DnmDescription d;
  for (const Placed& l : labels) d.label({.use = l.use, .adr = l.adr, .size = l.size});
  ASSERT_NE(load(d), nullptr);
  gadr_set_mode(GADR_MODE_32BIT);
  expect_model(labels, 0xf0, 0x520);

  // C moves above D: the index is sorted again.
  dnm_->linkLabels[2].address = gadr{0x500, 0};
  labels[2].adr = 0x500;
  ST_Sort(dnm_, dnm_->linkLabelByAdrs, dnm_->linkLabelByAdrCount, 4, STDnm_CompareLabelAdr,
          nullptr);
  EXPECT_EQ(index(dnm_->linkLabelByAdrs, dnm_->linkLabelByAdrCount),
            (std::vector<uint32_t>{0, 1, 3, 2}));
  STDnm_DropLabelStarts(dnm_);
  EXPECT_EQ(at64(0x305), "<none>");
  EXPECT_EQ(at64(0x505), "C");
  expect_model(labels, 0xf0, 0x520);

  // B grows in place: the order stays, its size changes.
  dnm_->linkLabels[1].size = 0x80;
  labels[1].size = 0x80;
  STDnm_DropLabelStarts(dnm_);
  EXPECT_EQ(at64(0x270), "B");
  expect_model(labels, 0xf0, 0x520);

  // The offsetting steps drop them too: every label moves by the text
  // offset, D from where it was put.
  dnm_->linkLabels[3].address = gadr{0x480, 0};
  STSectionOffsets moved{};
  ST_SectionOffsetsInitFromInts(&moved, 0x1000, -1, -1, -1, 0, 0);
  EXPECT_EQ(ST_ReoffsetDnm(dnm_, &moved), 0);
  ST_SectionOffsetsFree(&moved);
  for (Placed& l : labels) l.adr += 0x1000;
  labels[3].adr = 0x1480;
  EXPECT_EQ(at64(0x1488), "D");
  EXPECT_EQ(at64(0x1408), "<none>");
  expect_model(labels, 0x10f0, 0x1520);
}

// A range that wraps past the top of the address space holds addresses
// below its start; the lookup must still find them, mode by mode.
TEST_F(LabelStarts, WrappedRangesAndWideAddressesInEachMode) {
  DnmDescription d;
  d.label({.use = "W", .adr = 0xfff0, .size = 0x20});
  ASSERT_NE(load(d), nullptr);
  struct Case {
    int32_t mode;
    uint64_t address;
    const char* label;
  };
  const Case cases[] = {
      {GADR_MODE_16BIT, 0x0008, "W"},           {GADR_MODE_16BIT, 0xfff4, "W"},
      {GADR_MODE_16BIT, 0x0010, "<none>"},      {GADR_MODE_16BIT, 0xffe0, "<none>"},
      {GADR_MODE_32BIT, 0x0008, "<none>"},      {GADR_MODE_32BIT, 0x10008, "W"},
      {GADR_MODE_32BIT, 0x10010, "<none>"},     {GADR_MODE_64BIT, 0x10008, "W"},
      {GADR_MODE_64BIT, 0x10000fff4, "<none>"}, {GADR_MODE_16BIT, 0x0008, "W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    SCOPED_TRACE(c.mode);
    gadr_set_mode(c.mode);
    dnm_->labelAddressCache = -1;
    EXPECT_EQ(at64(c.address), c.label);
  }
  gadr_set_mode(GADR_MODE_32BIT);

  // Above 4 GB in the 64-bit mode the low words alone do not decide.
  DnmDescription wide;
  wide.set("addressMode", "3");
  const std::vector<Placed> labels = {
      {"A", 0x100, 0x10}, {"X", 0x100000100ull, 0x10}, {"Y", 0x100000200ull, 0x100000000ll}};
  for (const Placed& l : labels) wide.label({.use = l.use, .adr = l.adr, .size = l.size});
  ASSERT_NE(load(wide), nullptr);
  gadr_set_mode(GADR_MODE_64BIT);
  expect_model(labels, 0xf0, 0x120);
  expect_model(labels, 0x1000000f0ull, 0x100000220ull);
  EXPECT_EQ(at64(0x1fffffff0ull), "Y");
  EXPECT_EQ(at64(0x200000200ull), "<none>");
  gadr_set_mode(GADR_MODE_32BIT);
}

}  // namespace
