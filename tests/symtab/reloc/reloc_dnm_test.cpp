// Moving a loaded .dnm: the address sorts and the overlap flag, section
// offsets by name and by class with only the difference ever applied, the
// three init fix-ups, and run-time relocation through the client with the
// "<LABOFF:" names the file resolves itself. Every .dnm is written by stgen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/reloc/st_reloc.h"
#include "symtab/reloc_support.h"
#include "symtab/table/st_symtab.h"

namespace sttest {
namespace {

// The value is used both as an address written into a description and as the expected reading of
// an address that stayed unknown. It counts as invalid only in the 32-bit address mode, which the
// fixture sets before each test.
constexpr uint64_t kInvalid32 = 0xffffffffu;
// Bit 2 of a label's flags. Here it decides the order of labels that share an address and a size.
constexpr uint32_t kFlag2 = 1u << 2;
// Bit 4 of a label's flags. A label carrying it is passed over by ST_OffsetDnmFile and moved by
// ST_OffsetDnmCopyForward instead.
constexpr uint32_t kFlagCopiedForward = 1u << 4;

// An address as a number; every form of the invalid address reads as
// kInvalid32.
uint64_t u64(const gadr& a) { return gadr_is_invalid(&a) ? kInvalid32 : gadr_to_u64(&a); }

// Names come out in table order. Sorting rearranges the section table itself, so this list shows
// the sorted order, and a section's index may change with each sort or move.
std::vector<std::string> section_names(const STDnm* d) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < d->sectionCount; ++i)
    out.push_back(STDnm_StringFromISS(d, d->sections[i].name));
  return out;
}

// Copies the address index, whose entries are record numbers. Unlike sections, label records stay
// where they are and just this index is reordered, so linkLabels[i] remains the i-th label
// described.
std::vector<uint32_t> label_index(const STDnm* d) {
  return {d->linkLabelByAdrs, d->linkLabelByAdrs + d->linkLabelByAdrCount};
}

// A 32-bit program whose labels find their sections by address.
DnmDescription program() {
  DnmDescription d;
  d.set("labelSectionNumberFlag", "0");
  return d;
}

// Files loaded through load() are kept in loaded_ and detached in TearDown, so a test can leave
// early through an ASSERT without cleaning up. A .dnm that belongs to a symbol table must not be
// put in the list, because destroying the table deals with it.
class Reloc : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::vector<STDnm*> loaded_;
  // The address mode is shared by the whole process and an earlier suite may have left it at 64
  // bits, where kInvalid32 would be an ordinary address.
  void SetUp() override { gadr_set_mode(GADR_MODE_32BIT); }
  void TearDown() override {
    for (STDnm* d : loaded_) STDnm_DetachFrom(d);
  }
  // A test that loads several files passes a different name for each, since the earlier ones stay
  // loaded until TearDown. The default name also appears in an expected message further down.
  STDnm* load(const DnmDescription& d, const std::string& name = "p.dnm") {
    STDnm* dnm = d.load(dir_.file(name));
    if (dnm != nullptr) loaded_.push_back(dnm);
    return dnm;
  }
};

// --- sorting ---

TEST_F(Reloc, SortedSectionsSetTheOverlapFlagOnlyWhenAStartFallsInside) {
  struct Case {
    const char* what;
    std::vector<SectionRec> sections;
    std::vector<std::string> order;
    bool overlap;
  };
  // A section overlaps when it starts before the end of one sorted ahead of it. In the first case
  // b starts at 0x180, inside a's [0x100, 0x200); in the second it starts at 0x200, which is a's
  // exclusive end and does not count. In the third, bss starts at 0x100, inside text's [0x100,
  // 0x140).
  const std::vector<Case> cases = {
      {"overlapping",
       {{.name = "b", .start = 0x180, .end = 0x300}, {.name = "a", .start = 0x100, .end = 0x200}},
       {"a", "b"},
       true},
      {"touching",
       {{.name = "b", .start = 0x200, .end = 0x300}, {.name = "a", .start = 0x100, .end = 0x200}},
       {"a", "b"},
       false},
      // At one start: the empty section first, then by storage class.
      {"same start",
       {{.name = "bss", .start = 0x100, .end = 0x180, .sc = ST_SC_BSS},
        {.name = "text", .start = 0x100, .end = 0x140, .sc = ST_SC_TEXT},
        {.name = "empty", .start = 0x100, .end = 0x100, .sc = ST_SC_DATA}},
       {"empty", "text", "bss"},
       true},
  };
  for (const Case& c : cases) {
    DnmDescription d = program();
    for (const SectionRec& s : c.sections) d.section(s);
    STDnm* dnm = load(d, std::string(c.what) + ".dnm");
    ASSERT_NE(dnm, nullptr);
    dnm->overlapFlag = c.overlap ? 0 : 1;  // the sort decides it anew
    EXPECT_EQ(STDnm_SortSections(dnm), 0);
    EXPECT_EQ(section_names(dnm), c.order) << c.what;
    EXPECT_EQ(dnm->overlapFlag != 0, c.overlap) << c.what;
  }
}

TEST_F(Reloc, LabelIndexPutsTextFirstUnderOverlapAndFlag2FirstAtEqualPlaces) {
  DnmDescription d = program();
  d.section({.name = ".text", .start = 0x1000, .end = 0x2000});
  d.section({.name = ".data", .start = 0x1800, .end = 0x2800, .sc = ST_SC_DATA});
  d.label({.use = "d0", .adr = 0x1800, .size = 4, .sc = ST_SC_DATA, .llc = 1});  // 0
  d.label({.use = "t0", .adr = 0x1900, .size = 8});                              // 1
  d.label({.use = "dit", .adr = 0x1100, .size = 4, .sc = ST_SC_DATA_IN_TEXT});   // 2
  d.label({.use = "d1", .adr = 0x1000, .size = 4, .sc = ST_SC_DATA, .llc = 1});  // 3
  d.label({.use = "t1", .adr = 0x1900, .size = 8, .flags = kFlag2});             // 4
  d.label({.use = "t2", .adr = 0x1900, .size = 8});                              // 5
  d.label({.use = "t3", .adr = 0x1900, .size = 4});                              // 6
  STDnm* dnm = load(d);
  ASSERT_NE(dnm, nullptr);

  // Sections must be sorted before labels: this call sets overlapFlag, and the label sort chooses
  // between its two orders by that flag.
  STDnm_SortSections(dnm);
  ASSERT_NE(dnm->overlapFlag, 0);
  STDnm_SortLabelAdrIndex(dnm);
  // Text and data-in-text labels by address, then the others; at 0x1900
  // the smaller size first, then flag 2, then record number.
  EXPECT_EQ(label_index(dnm), (std::vector<uint32_t>{2, 6, 4, 1, 5, 3, 0}));
  // The five are records 2, 6, 4, 1 and 5, the leading part of the index. Labels 3 and 0 form the
  // second part, which starts again from its own lowest address.
  EXPECT_EQ(dnm->textLabelCount, 5);
  gadr at = adr_of(0x1000);
  // Address 0x1000 is below the lowest text label (0x1100), so the lookup has to search the second
  // part of the index to find label 3.
  EXPECT_EQ(STDnm_LinkLabelFromAdr(dnm, &at, 0), &dnm->linkLabels[3]);

  // Without overlap one address order and no text count.
  dnm->sections[1].start = adr_of(0x2000);
  // With .data now starting at 0x2000, exactly where .text ends, the sections just touch and the
  // flag is cleared. Label addresses were not edited, so label 0 is still at 0x1800 and now sorts
  // between label 2 at 0x1100 and the group at 0x1900.
  STDnm_SortSections(dnm);
  ASSERT_EQ(dnm->overlapFlag, 0);
  STDnm_SortLabelAdrIndex(dnm);
  EXPECT_EQ(label_index(dnm), (std::vector<uint32_t>{3, 2, 0, 6, 4, 1, 5}));
  EXPECT_EQ(dnm->textLabelCount, 0);
}

// --- offsetting ---

TEST_F(Reloc, OffsetsMoveByNameOrClassAndOnlyTheDifferenceIsApplied) {
  DnmDescription d = program();
  d.section({.name = ".text", .start = 0x1000, .end = 0x2000});
  d.section({.name = ".fast", .start = 0x3000, .end = 0x3100});
  d.section({.name = ".data", .start = 0x8000, .end = 0x9000, .sc = ST_SC_DATA});
  d.section({.name = ".bss", .start = 0x9000, .end = 0xa000, .sc = ST_SC_BSS});
  d.section({.name = ".abs", .start = 0x10, .end = 0x20, .sc = ST_SC_ABSOLUTE});
  d.label({.use = "f", .adr = 0x1100, .size = 4});                                // 0 text
  d.label({.use = "g", .adr = 0x3010, .size = 4});                                // 1 .fast
  d.label({.use = "v", .adr = 0x8010, .size = 4, .sc = ST_SC_DATA, .llc = 1});    // 2 data
  d.label({.use = "z", .adr = 0x9010, .size = 4, .sc = ST_SC_BSS, .llc = 1});     // 3 bss
  d.label({.use = "k", .adr = 0x18, .size = 0, .sc = ST_SC_ABSOLUTE, .llc = 1});  // 4 absolute
  d.label({.use = "u", .adr = kInvalid32, .sc = ST_SC_TEXT});                     // 5 unknown
  d.label({.use = "r", .adr = 3, .sc = 4, .llc = 1});                             // 6 register
  d.label({.use = "cf", .adr = 0x1200, .size = 4, .flags = kFlagCopiedForward});  // 7
  d.stub({.link = "stub", .adr = 0x1f00, .size = 8});
  STDnm* dnm = load(d);
  ASSERT_NE(dnm, nullptr);

  // .fast moves by its own entry; every other section by its class.
  STSectionOffsets wanted{};
  // The offsets are given in the order text, data-in-text, data, bss. The named entry is filled in
  // by hand afterwards, because this call takes class offsets alone.
  ST_SectionOffsetsInitFromInts(&wanted, 0x100000, 0, 0x200000, 0x300000, 0, 0);
  wanted.count = 1;
  // The entry array and the name are heap copies from the library's own allocators because
  // ST_SectionOffsetsFree is called on the descriptor at the end.
  wanted.entries =
      static_cast<STSectionOffsetEntry*>(gen_alloc_hook(1, sizeof(STSectionOffsetEntry)));
  wanted.entries[0].name = gen_strdup(".fast");
  wanted.entries[0].offset = adr_of(0x40);

  const std::vector<uint64_t> before = {0x1100, 0x3010,     0x8010, 0x9010,
                                        0x18,   kInvalid32, 3,      0x1200};
  // Label f gets the text offset, 0x1100 + 0x100000 = 0x101100, while g gets the entry of its
  // section, 0x3010 + 0x40 = 0x3050, although .fast is of the text class too. The absolute,
  // unknown, register and copied-forward labels keep their values.
  const std::vector<uint64_t> moved = {0x101100, 0x3050,     0x208010, 0x309010,
                                       0x18,     kInvalid32, 3,        0x1200};
  // Reads by record number, which sorting the address index does not disturb, so the lists before
  // and after a move can be compared position by position.
  auto addresses = [&] {
    std::vector<uint64_t> out;
    for (int32_t i = 0; i < dnm->linkLabelCount; ++i)
      out.push_back(u64(dnm->linkLabels[i].address));
    return out;
  };
  // The second round asks for offsets that are already in place, so the difference is zero. Were
  // the full offsets added again, f would end at 0x201100.
  for (int32_t round = 0; round < 2; ++round) {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_OffsetDnmFile(dnm, &wanted), 0);
    EXPECT_EQ(addresses(), moved) << "round " << round;
    EXPECT_EQ(log.size(), 0u) << log.joined();
  }
  EXPECT_NE(dnm->offsetApplied, 0);
  // The file keeps a record of the offsets in effect, named entries included. The next move is
  // worked out against it, so it has to match what was asked for.
  EXPECT_EQ(ST_SectionOffsetsEqual(dnm->appliedOffsets, &wanted), 1);
  // The move also sorts the sections again: .fast went to 0x3040 and .text to 0x101000, so they
  // are now in that order. The indexes used below are those of the new order: 1 is .fast and 2 is
  // .text.
  EXPECT_EQ(section_names(dnm),
            (std::vector<std::string>{".abs", ".fast", ".text", ".data", ".bss"}));
  EXPECT_EQ(u64(dnm->sections[1].start), 0x3040u);
  EXPECT_EQ(u64(dnm->sections[2].end), 0x102000u);
  EXPECT_EQ(u64(dnm->sections[0].start), 0x10u);
  // The stub lies in .text's range and moves by the text offset: 0x1f00 + 0x100000.
  EXPECT_EQ(u64(dnm->linkageStubs[0].address), 0x101f00u);
  EXPECT_EQ(u64(dnm->textAddressA), 0x101000u);
  // The address is two bytes inside f, which covers [0x101100, 0x101104). Finding it shows that
  // lookups work by range and that the index matches the moved addresses.
  gadr at = adr_of(0x101102);
  EXPECT_EQ(STDnm_LinkLabelFromAdr(dnm, &at, 1), &dnm->linkLabels[0]);

  // Back to the link-time place (a null descriptor).
  EXPECT_EQ(ST_OffsetDnmFile(dnm, nullptr), 0);
  EXPECT_EQ(addresses(), before);
  EXPECT_EQ(u64(dnm->linkageStubs[0].address), 0x1f00u);

  // The copied-forward label follows the copy-forward offsets alone, once.
  STSectionOffsets original{};
  ST_SectionOffsetsInitFromInts(&original, 0x20, 0, 0, 0, 0, 0);
  EXPECT_EQ(ST_OffsetDnmCopyForward(dnm, &original), 0);
  EXPECT_EQ(ST_OffsetDnmCopyForward(dnm, &original), 0);
  std::vector<uint64_t> copied = before;
  // The label takes 0x1200 + 0x20 once, although the call is made twice; a second addition would
  // give 0x1240. The other text label, f, stays at 0x1100 because it lacks the flag.
  copied[7] = 0x1220;
  EXPECT_EQ(addresses(), copied);
  EXPECT_NE(dnm->copyForwardOffsetApplied, 0);
  ST_SectionOffsetsFree(&original);
  ST_SectionOffsetsFree(&wanted);
}

// A storage class that no offset applies to is reported and skipped. The call still returns 0, and
// the addresses are left as they were.
TEST_F(Reloc, UnexpectedStorageClassesWarnAndStay) {
  DnmDescription d = program();
  d.section({.name = ".regs", .start = 0x100, .end = 0x200, .sc = 4});
  d.label({.use = "info", .mangle = "info_m", .adr = 0x5000, .sc = ST_SC_INFO, .llc = 1});
  d.label({.use = "nil", .mangle = "nil_m", .adr = 0x6000, .sc = 0, .llc = 1});
  // This label has the same storage class as "nil" but label class 11, and it is passed over
  // without a message.
  d.label({.use = "undef", .adr = 0x6100, .sc = 0, .llc = 11});
  STDnm* dnm = load(d);
  ASSERT_NE(dnm, nullptr);
  STSectionOffsets wanted{};
  ST_SectionOffsetsInitFromInts(&wanted, 0x10, 0x10, 0x10, 0x10, 0, 0);
  // The flag adds the "offsetting" line to the log. Debug flags are shared by the whole process,
  // so it is cleared right after the call to keep that line out of other tests' logs.
  ST_SetDebugFlagFNumber(STFLAG_reportDnmOffsets, 1);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_OffsetDnmFile(dnm, &wanted), 0);
  ST_SetDebugFlagFNumber(STFLAG_reportDnmOffsets, 0);
  // The log joins its messages with "|" and puts each one's level in front. The order shows that
  // sections are handled before labels, and labels by record number.
  EXPECT_EQ(log.joined(), "5:<libst>: offsetting \"" + dir_.file("p.dnm") +
                              "\"|4:<libst>: [ST_OffsetDnm]: bad sec->sc"
                              "|4:<libst>: [ST_OffsetDnm]: bad llc->sc (info_m,Info)"
                              "|4:<libst>: [ST_OffsetDnm]: bad llc->sc (nil_m,scNil)");
  EXPECT_EQ(u64(dnm->sections[0].start), 0x100u);
  EXPECT_EQ(u64(dnm->linkLabels[0].address), 0x5000u);
  EXPECT_EQ(u64(dnm->linkLabels[1].address), 0x6000u);
  EXPECT_EQ(u64(dnm->linkLabels[2].address), 0x6100u);
}

// The three init fix-ups: the .dnm's own bases, derived once, are where the
// applied offsets start from.
TEST_F(Reloc, InitFixUpDerivesTheFilesOwnBasesOnce) {
  // The format, type and run-time flag of a file select its fix-up. A section then moves by the
  // wanted offset minus the base of its class, so a file whose sections already carry addresses of
  // their own is not offset twice.
  struct Case {
    const char* what;
    int32_t format, type, runTime;
    std::vector<SectionRec> sections;
    int32_t text, data, bss, kind;  // the wanted offsets
    std::vector<uint64_t> starts;   // section starts after, in table order
    // Bases are kept as 32-bit addresses, so a negative one wraps: 0xfffffe80 is -0x180. In "bss
    // below the data end" the data ends at 0x180, and .bss goes to 0x0 + 0x6000 + 0x180 = 0x6180,
    // exactly where the moved .data ends.
    uint64_t bases[4];              // text, data-in-text, data, bss
    // Expected log of the first move. A layout that does not fit is reported, but the move still
    // goes ahead with bases of zero.
    const char* messages;
  };
  // In "relative sections", .data moves by 0x20000 - 0x200, from 0x200 to 0x20000. In "empty data
  // before bss", the bss base is 0x200, not .bss's own start, so .bss keeps its distance of 0x100
  // and lands at 0x30100. In "page of the first section", 0x12345 is rounded down to 0x12000, so
  // .text lands at 0x400345 and keeps its place within the page; .comment is of class Info, so it
  // neither supplies the base nor moves.
  const std::vector<Case> cases = {
      {"relative sections",
       1,
       2,
       1,
       {{.name = ".text", .start = 0x0, .end = 0x100},
        {.name = ".data", .start = 0x200, .end = 0x300, .sc = ST_SC_DATA},
        {.name = ".bss", .start = 0x300, .end = 0x400, .sc = ST_SC_BSS}},
       0x10000,
       0x20000,
       0x30000,
       0,
       {0x10000, 0x20000, 0x30000},
       {0, 0, 0x200, 0x300},
       ""},
      {"empty data before bss",
       1,
       2,
       1,
       {{.name = ".text", .start = 0x10, .end = 0x100},
        {.name = ".data", .start = 0x200, .end = 0x200, .sc = ST_SC_DATA},
        {.name = ".bss", .start = 0x300, .end = 0x400, .sc = ST_SC_BSS}},
       0x10000,
       0x20000,
       0x30000,
       2,
       {0x10000, 0x20000, 0x30100},
       {0x10, 0, 0x200, 0x200},
       ""},
      {"unexpected layout",
       2,
       2,
       1,
       {{.name = ".data", .start = 0x0, .end = 0x100, .sc = ST_SC_DATA},
        {.name = ".text", .start = 0x200, .end = 0x300},
        {.name = ".x", .start = 0x300, .end = 0x400},
        {.name = ".y", .start = 0x400, .end = 0x500}},
       0x1000,
       0x1000,
       0x1000,
       0,
       {0x1000, 0x1200, 0x1300, 0x1400},
       {0, 0, 0, 0},
       "3:<libst>: [ST_OffsetDnmFile]: too many sections for init-fixup"
       "|3:<libst>: [ST_OffsetDnmFile]: sec 2 is not .bss"
       "|3:<libst>: [ST_OffsetDnmFile]: sec 1 is not .data or .bss"
       "|3:<libst>: [ST_OffsetDnmFile]: sec 0 is not .text"},
      {"bss below the data end",
       3,
       1,
       0,
       {{.name = ".text", .start = 0x0, .end = 0x100},
        {.name = ".data", .start = 0x100, .end = 0x180, .sc = ST_SC_DATA},
        {.name = ".bss", .start = 0x0, .end = 0x40, .sc = ST_SC_BSS}},
       0x5000,
       0x6000,
       0x6000,
       4,
       {0x5000, 0x6100, 0x6180},
       {0, 0, 0, 0xfffffe80},
       ""},
      {"page of the first section",
       3,
       3,
       0,
       {{.name = ".comment", .start = 0x0, .end = 0x10, .sc = ST_SC_INFO},
        {.name = ".text", .start = 0x12345, .end = 0x13000},
        {.name = ".data", .start = 0x14000, .end = 0x15000, .sc = ST_SC_DATA}},
       0x400000,
       0x400000,
       0x400000,
       0,
       {0x0, 0x400345, 0x402000},
       {0x12000, 0x12000, 0x12000, 0x12000},
       ""},
      {"no fix-up",
       3,
       2,
       0,
       {{.name = ".text", .start = 0x100, .end = 0x200}},
       0x1000,
       0x1000,
       0x1000,
       0,
       {0x1100},
       {0, 0, 0, 0},
       ""},
  };
  for (const Case& c : cases) {
    DnmDescription d = program();
    d.set("objectModuleFormat", std::to_string(c.format));
    d.set("objectModuleType", std::to_string(c.type));
    d.set("runTimeRelocationFlag", std::to_string(c.runTime));
    for (const SectionRec& s : c.sections) d.section(s);
    STDnm* dnm = load(d, std::string(c.what) + ".dnm");
    ASSERT_NE(dnm, nullptr);
    STSectionOffsets wanted{};
    // Data-in-text has no column of its own in the table and is given the text offset.
    ST_SectionOffsetsInitFromInts(&wanted, c.text, c.text, c.data, c.bss, c.kind, 0);
    testsupport::MessageLog log;
    EXPECT_EQ(ST_OffsetDnmFile(dnm, &wanted), 0) << c.what;
    EXPECT_EQ(log.joined(), c.messages) << c.what;
    std::vector<uint64_t> starts;
    // Sections are looked up by name because a move may reorder the table, while c.starts follows
    // the order of the description.
    for (const SectionRec& s : c.sections)
      starts.push_back(u64(STDnm_SectionFromName(dnm, s.name.c_str())->start));
    EXPECT_EQ(starts, c.starts) << c.what;
    const bool fixed = std::string(c.what) != "no fix-up";
    EXPECT_EQ(dnm->fixedUp != 0, fixed) << c.what;
    if (fixed) {
      // The bases exist only after a fix-up, so the pointer is checked before it is read; the "no
      // fix-up" case never gets here.
      ASSERT_NE(dnm->initFixUpBases, nullptr);
      const STSectionOffsets* b = dnm->initFixUpBases;
      EXPECT_EQ((std::vector<uint64_t>{u64(b->textOffset), u64(b->ditOffset), u64(b->dataOffset),
                                       u64(b->bssOffset)}),
                (std::vector<uint64_t>{c.bases[0], c.bases[1], c.bases[2], c.bases[3]}))
          << c.what;
    }
    // Derived once: a second move applies only the difference.
    log.clear();
    // Each offset is 0x10 more than before, so each section that can move must go exactly 0x10
    // further: .data of the first case goes from 0x20000 to 0x20010. Bases derived anew from the
    // moved sections would give other distances.
    STSectionOffsets further{};
    ST_SectionOffsetsInitFromInts(&further, c.text + 0x10, c.text + 0x10, c.data + 0x10,
                                  c.bss + 0x10, c.kind, 0);
    EXPECT_EQ(ST_OffsetDnmFile(dnm, &further), 0);
    for (size_t i = 0; i < c.sections.size(); ++i)
      EXPECT_EQ(u64(STDnm_SectionFromName(dnm, c.sections[i].name.c_str())->start),
                c.sections[i].sc == ST_SC_INFO ? c.starts[i] : c.starts[i] + 0x10)
          << c.what << " " << c.sections[i].name;
    // Complaints about the layout come from deriving the bases. Their absence here, even for
    // "unexpected layout", shows that this step did not run again.
    EXPECT_EQ(log.size(), 0u) << log.joined();
    ST_SectionOffsetsFree(&further);
    ST_SectionOffsetsFree(&wanted);
  }
}

// --- run-time relocation ---

// Labels 0..16 at 0x1000 + 0x10 * n, which "<LABOFF:" names refer to.
DnmDescription relocatable() {
  DnmDescription d = program();
  d.set("runTimeRelocationFlag", "1");
  d.section({.name = ".text", .start = 0x1000, .end = 0x2000});
  for (int32_t n = 0; n <= 16; ++n)
    d.label({.use = "L" + std::to_string(n),
             .link = "L" + std::to_string(n),
             .adr = 0x1000 + 0x10u * static_cast<uint32_t>(n),
             .size = 0x10});
  // These seventeen labels take records 0 to 16, so the first label a test adds is always record
  // 17. The tests below index linkLabels on that basis.
  return d;
}

// Adds a symbol table whose client records its callbacks in calls and answers address requests
// from runTimeAddresses. Callback results and addresses have to be set before attach(), because
// the relocation happens inside it.
class RunTime : public Reloc {
 protected:
  MovingClient client_;
  STSymbolTable* table_ = nullptr;
  // The table goes first, along with the .dnm it holds; the base class then detaches the files
  // that were loaded without a table.
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
    Reloc::TearDown();
  }
  // Loads the .dnm into a fresh table with the moving client: attaching it
  // relocates it.
  STDnm* attach(const DnmDescription& d, const STClient* client = nullptr) {
    const std::string path = dir_.file("rt.dnm");
    // Loading the description is what writes the file. The loaded copy is dropped at once, so that
    // the table below reads the file afresh and relocates its own copy.
    STDnm* probe = d.load(path);
    if (probe == nullptr) return nullptr;
    STDnm_DetachFrom(probe);
    table_ =
        ST_Create(client != nullptr ? client : &client_.table, client_.data(), nullptr, nullptr);
    // The result belongs to table_ and is deliberately not added to loaded_.
    return ST_LoadDnmFile(table_, nullptr, path.c_str(), 0, 0);
  }
};

// A label is resolved only if its address is unknown and its class can have one. Labels 21 and 22
// already have addresses and keep them, even though the client has an entry for "valid_named".
// Labels 23, 24 and 26 are excluded by their class and never reach the client.
TEST_F(RunTime, UnknownLabelsComeFromTheClientOrTheirLabelOffsets) {
  DnmDescription d = relocatable();
  d.label({.use = "a", .link = "<LABOFF:12,-8>", .adr = kInvalid32});                        // 17
  d.label({.use = "b", .link = "<LABOFF:0x10:4>", .adr = kInvalid32, .llc = 1});             // 18
  d.label({.use = "c", .link = "<LABOFF:99,0>", .adr = kInvalid32});                         // 19
  d.label({.use = "e", .link = "ext_fn", .adr = kInvalid32, .size = 0x20});                  // 20
  d.label({.use = "f", .link = "<LABOFF:3,0>", .adr = 0x7000});                              // 21
  d.label({.use = "g", .link = "valid_named", .adr = 0x7100});                               // 22
  d.label({.use = "h", .link = "in_reg", .adr = kInvalid32, .sc = 4, .llc = 1});             // 23
  d.label({.use = "i", .link = "undef", .adr = kInvalid32, .llc = 11});                      // 24
  d.label({.use = "j", .link = "ext_data", .adr = kInvalid32, .sc = ST_SC_DATA, .llc = 5});  // 25
  d.label({.use = "k", .link = "gone", .adr = kInvalid32, .sc = 20, .llc = 1});              // 26
  d.label({.use = "m", .link = "unknown", .adr = kInvalid32});                               // 27
  d.label({.use = "n", .link = "<LABOFF:-1,0>", .adr = kInvalid32});                         // 28
  client_.runTimeAddresses = {{"ext_fn", 0x50000}, {"ext_data", 0x60000}, {"valid_named", 1}};
  // The end callback's nonzero answer does not make attaching fail: the .dnm is still returned and
  // marked as relocated.
  client_.endResult = 7;
  testsupport::MessageLog log;
  STDnm* dnm = attach(d);
  ASSERT_NE(dnm, nullptr);
  EXPECT_NE(dnm->runTimeRelocated, 0);
  // Labels with "<LABOFF:" names do not appear here because the file works them out itself.
  // "unknown" is asked for, but the client has no address for it, so label 27 stays invalid.
  EXPECT_EQ(client_.calls, (std::vector<std::string>{"begin", "label ext_fn", "label ext_data",
                                                     "label unknown", "end"}));
  EXPECT_EQ(log.joined(),
            "3:<libst>: bad iLinkLabel (99)"
            "|3:<libst>: [ST_RunTimeRelocateDnmFile]: error for \"<LABOFF:99,0>\""
            "|3:<libst>: [ST_RunTimeRelocateDnmFile]: error for \"<LABOFF:-1,0>\"");
  // Label 17 is label 12's address less 8, 0x10c0 - 8 = 0x10b8. Label 18 is label 16's plus 4,
  // 0x1100 + 4 = 0x1104, which also shows that a hexadecimal number and a colon are accepted.
  // Record numbers 99 and -1 are outside the table and leave labels 19 and 28 invalid.
  const std::vector<uint64_t> expected = {0x10b8,  0x1104,     kInvalid32, 0x50000,
                                          0x7000,  0x7100,     kInvalid32, kInvalid32,
                                          0x60000, kInvalid32, kInvalid32, kInvalid32};
  for (int32_t i = 17; i <= 28; ++i)
    EXPECT_EQ(u64(dnm->linkLabels[i].address), expected[static_cast<size_t>(i - 17)]) << i;
  // The address index was sorted again: the new addresses are found.
  gadr at = adr_of(0x50010);
  EXPECT_EQ(STDnm_LinkLabelFromAdr(dnm, &at, 1), &dnm->linkLabels[20]);

  // At most once: a second call only warns.
  client_.calls.clear();
  log.clear();
  // Returns 0 rather than the client's 7, since the end callback is not reached a second time.
  EXPECT_EQ(ST_RunTimeRelocateDnmFile(dnm), 0);
  EXPECT_TRUE(client_.calls.empty());
  EXPECT_EQ(log.joined(), "4:<libst>: [ST_RunTimeRelocateDnmFile]: already called for \"\"");
}

TEST_F(RunTime, TheEndCallbacksAnswerIsTheResult) {
  DnmDescription d = relocatable();
  STDnm* dnm = attach(d);
  ASSERT_NE(dnm, nullptr);
  client_.calls.clear();
  client_.endResult = 7;
  // attach() has already relocated the file, so the mark is cleared by hand; otherwise the call
  // would just warn and return 0.
  dnm->runTimeRelocated = 0;
  EXPECT_EQ(ST_RunTimeRelocateDnmFile(dnm), 7);
  // No label is asked for because all seventeen already have addresses, yet begin and end are
  // still called as a pair.
  EXPECT_EQ(client_.calls, (std::vector<std::string>{"begin", "end"}));
  // A begin that refuses ends it there.
  client_.calls.clear();
  // A nonzero answer from begin is returned as it is, and end is not called for a run that never
  // started.
  client_.beginResult = 5;
  dnm->runTimeRelocated = 0;
  EXPECT_EQ(ST_RunTimeRelocateDnmFile(dnm), 5);
  EXPECT_EQ(client_.calls, (std::vector<std::string>{"begin"}));
}

// The record numbers are read as the base library's 32-bit strtoul reads
// them, which for numbers below 2^32 is glibc's strtoul cut to 32 bits.
TEST_F(RunTime, LabelOffsetNumbersReadLikeStrtoulCutTo32Bits) {
  struct Row {
    const char* number;
    const char* rest;  // the one ending character and the offset
  };
  // "020" is octal, so it names label 16, and the offset 0x10 gives 0x1110. "-4294967280" is 16
  // once cut to 32 bits. The offset 4294967295 becomes -1, so label 7 gives 0x106f. The last two
  // rows have no offset text, which counts as 0.
  const std::vector<Row> rows = {
      {"12", ",-8>"},        {"0x10", ":4>"},   {"020", ",0x10>"},
      {" +5", ",3>"},        {"0X3", ",-0x4>"}, {"-4294967280", ",0>"},
      {"7", ",4294967295>"}, {"9", ">"},        {"11", ""},
  };
  DnmDescription d = relocatable();
  for (const Row& r : rows)
    d.label({.use = "x", .link = std::string("<LABOFF:") + r.number + r.rest, .adr = kInvalid32});
  STDnm* dnm = attach(d);
  ASSERT_NE(dnm, nullptr);
  for (size_t k = 0; k < rows.size(); ++k) {
    const uint32_t n = static_cast<uint32_t>(std::strtoul(rows[k].number, nullptr, 0));
    const char* rest = rows[k].rest;
    // Steps over the single ending character. An empty rest has none, and stepping on would read
    // past the end of the string.
    const char* offsetText = *rest != '\0' ? rest + 1 : rest;
    const int32_t offset =
        static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(offsetText, nullptr, 0)));
    // The formula below holds for labels 0 to 16 alone, so a row naming a higher record would be a
    // mistake in the table and not a result to compare.
    ASSERT_LE(n, 16u) << rows[k].number;
    // The sum is unsigned, so a negative offset wraps to the right 32-bit address: for label 3 and
    // -0x4 it is 0x1030 - 4 = 0x102c.
    const uint32_t want = 0x1000 + 0x10 * n + static_cast<uint32_t>(offset);
    EXPECT_EQ(u64(dnm->linkLabels[17 + k].address), want) << rows[k].number << rows[k].rest;
  }
}

TEST_F(RunTime, NothingHappensWithoutTheFlagOrWithTheDefaultClient) {
  {
    DnmDescription d = relocatable();
    d.set("runTimeRelocationFlag", "0");
    d.label({.use = "e", .link = "ext_fn", .adr = kInvalid32});
    // The client could supply this address, so the label staying invalid is due to the flag and
    // not to a missing answer.
    client_.runTimeAddresses = {{"ext_fn", 0x50000}};
    STDnm* dnm = attach(d);
    ASSERT_NE(dnm, nullptr);
    EXPECT_EQ(ST_RunTimeRelocateDnmFile(dnm), 0);
    EXPECT_TRUE(client_.calls.empty());
    EXPECT_EQ(dnm->runTimeRelocated, 0);
    EXPECT_EQ(u64(dnm->linkLabels[17].address), kInvalid32);
    // The table is destroyed here because the next attach() overwrites table_. The pointer is
    // reset so that TearDown does not destroy the same table again if the test stops before then.
    ST_Destroy(table_);
    table_ = nullptr;
  }
  DnmDescription d = relocatable();
  d.label({.use = "a", .link = "<LABOFF:1,0>", .adr = kInvalid32});
  d.label({.use = "e", .link = "ext_fn", .adr = kInvalid32});
  STDnm* dnm = attach(d, STClient_Default());
  ASSERT_NE(dnm, nullptr);
  EXPECT_NE(dnm->runTimeRelocated, 0);
  // This label needs nothing from the client, yet it stays invalid too: the run ends before it
  // gets to the labels.
  EXPECT_EQ(u64(dnm->linkLabels[17].address), kInvalid32);
  EXPECT_EQ(u64(dnm->linkLabels[18].address), kInvalid32);
  dnm->runTimeRelocated = 0;
  // The default client's answer comes back as the result. The mark was cleared first so that the
  // call gets as far as the client.
  EXPECT_EQ(ST_RunTimeRelocateDnmFile(dnm), 3);
  EXPECT_EQ(u64(dnm->linkLabels[17].address), kInvalid32);
  // Without a symbol table there is no client to ask.
  STDnm* loose = relocatable().load(dir_.file("loose.dnm"));
  ASSERT_NE(loose, nullptr);
  // This file came straight from the description and not through the fixture's load(), so it has
  // to be registered by hand to be detached.
  loaded_.push_back(loose);
  EXPECT_EQ(ST_RunTimeRelocateDnmFile(loose), -1);
  // The attempt is marked as made even though it failed, so a further call would count as a
  // repeat.
  EXPECT_NE(loose->runTimeRelocated, 0);
}

// Attaching from an executable's path moves a .dnm it reuses to the
// requested offsets.
TEST_F(RunTime, AttachFromPathReoffsetsTheReusedDnm) {
  const std::string exec = dir_.file("prog");
  // The literal is split because a hexadecimal escape takes in all the hex digits that follow:
  // written in one piece, the E would become part of the escape.
  ASSERT_TRUE(testsupport::write_file(exec, std::string("\x7f"
                                                        "ELF")));
  DnmDescription d = program();
  d.section({.name = ".text", .start = 0x1000, .end = 0x2000});
  d.label({.use = "f", .adr = 0x1100, .size = 4});
  // The file is named after the executable with ".dnm" added, which is how the loads below find it
  // from the executable's path alone.
  STDnm* probe = d.load(exec + ".dnm");
  ASSERT_NE(probe, nullptr);
  STDnm_DetachFrom(probe);
  table_ = ST_Create(&client_.table, client_.data(), nullptr, nullptr);
  STDnm* dnm = ST_LoadDnmFile(table_, exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(dnm, nullptr);
  STSectionOffsets moved{};
  ST_SectionOffsetsInitFromInts(&moved, 0x1000, -1, -1, -1, 0, 0);
  // Getting the same pointer back shows that the loaded .dnm was reused. It was loaded without
  // offsets, so it now moves by the full 0x1000, and f goes from 0x1100 to 0x2100.
  EXPECT_EQ(ST_AttachDnmFromPath(table_, exec.c_str(), &moved, 1, 0), dnm);
  EXPECT_EQ(u64(dnm->linkLabels[0].address), 0x2100u);
  EXPECT_EQ(u64(dnm->sections[0].start), 0x2000u);
  // The same offsets again: reused as it is.
  EXPECT_EQ(ST_AttachDnmFromPath(table_, exec.c_str(), &moved, 0, 0), dnm);
  // Adding the offset again would have put f at 0x3100.
  EXPECT_EQ(u64(dnm->linkLabels[0].address), 0x2100u);
  ST_SectionOffsetsFree(&moved);
}

}  // namespace
}  // namespace sttest
