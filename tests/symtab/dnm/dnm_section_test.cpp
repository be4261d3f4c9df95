// Sections and dlo files of one .dnm, and the report of overlapping
// sections made when .dnm files are attached to one symbol table.
#include <gtest/gtest.h>

#include <string>

#include "support/message_log.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DnmDescription;
using sttest::SectionRec;

// Each test works on one file held in dnm_, which TearDown detaches. A test that builds its own
// description must store the result there too, as DloFiles does.
class DnmSections : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDnm* dnm_ = nullptr;
  void TearDown() override {
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
  }
  // .a text [0x100, 0x200), .b data [0x180, 0x280), .info [0x300, 0x400),
  // .c data [0x300, 0x380) numbered 2 like .b.
  STDnm* load(bool overlap, bool strict) {
    // Lets a test call load() again with other flags; the earlier file is given back first. Both
    // calls write to the same path.
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
    DnmDescription d;
    d.set("storedOverlapFlag", overlap ? "1" : "0");
    d.set("strictFlag", strict ? "1" : "0");
    d.section(
        {.name = ".a", .start = 0x100, .end = 0x200, .number = 1, .sc = ST_SC_TEXT, .value1 = 7});
    // .b shares [0x180, 0x200) with .a, so an address such as 0x190 lies in both. Flag 8 together
    // with linked number 1 ties it to .a.
    d.section({.name = ".b",
               .start = 0x180,
               .end = 0x280,
               .number = 2,
               .sc = ST_SC_DATA,
               .flags = 1u << 8,
               .value1 = 7,
               .linked = 1});
    d.section({.name = ".info", .start = 0x300, .end = 0x400, .number = 3, .sc = ST_SC_INFO});
    d.section(
        {.name = ".c", .start = 0x300, .end = 0x380, .number = 2, .sc = ST_SC_DATA, .value1 = 7});
    dnm_ = d.load(dir_.file("s.dnm"));
    return dnm_;
  }
  std::string name(const STSection* s) {
    return s == nullptr ? "<none>" : STDnm_StringFromISS(dnm_, s->name);
  }
  std::string at(uint32_t a, int32_t wantText) {
    gadr g{a, 0};
    return name(STDnm_SectionFromAdr(dnm_, &g, wantText));
  }
};

TEST_F(DnmSections, ByAddressWithAndWithoutTheOverlapFlag) {
  // One lookup with the answer expected under each of the three flag settings.
  struct Case {
    uint32_t address;
    int32_t wantText;
    const char* plain;    // no overlap flag
    const char* overlap;  // overlap flag
    const char* strict;   // overlap and strict flags
  };
  // Without the overlap flag wantText has no effect, and the first section that holds the address
  // wins. With it, a section of the wanted kind is preferred, and another kind is taken if there
  // is none. The strict flag removes that fallback. 0x390 lies in .info alone, as .c ends at
  // 0x380, so it finds nothing.
  const Case cases[] = {
      {0x190, 1, ".a", ".a", ".a"},
      {0x190, 0, ".a", ".b", ".b"},      // first in record order without the flag
      {0x120, 0, ".a", ".a", "<none>"},  // only text there: the fallback
      {0x250, 1, ".b", ".b", "<none>"},  // only data there
      {0x350, 0, ".c", ".c", ".c"},      // .info never answers
      {0x390, 0, "<none>", "<none>", "<none>"},
      {0x50, 1, "<none>", "<none>", "<none>"},
  };
  // Mode 0 sets neither flag, mode 1 the overlap flag, mode 2 both.
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    ASSERT_NE(load(mode > 0, mode == 2), nullptr);
    for (const Case& c : cases)
      EXPECT_EQ(at(c.address, c.wantText), mode == 0   ? c.plain
                                           : mode == 1 ? c.overlap
                                                       : c.strict)
          << std::hex << c.address << " " << c.wantText;
  }
}

TEST_F(DnmSections, AddressCache) {
  ASSERT_NE(load(false, false), nullptr);
  EXPECT_EQ(at(0x350, 0), ".c");
  // The cache holds the index of the section found last; .c is the fourth record, so 3.
  EXPECT_EQ(dnm_->sectionAddressCache, 3);
  // The cached .c does not contain 0x190, so the lookup has to move back to an earlier section.
  EXPECT_EQ(at(0x190, 0), ".a");
  EXPECT_EQ(dnm_->sectionAddressCache, 0);
  EXPECT_EQ(at(0x50, 0), "<none>");  // below the cached first section
  ASSERT_NE(load(true, true), nullptr);
  EXPECT_EQ(at(0x120, 0), "<none>");
  // A miss is remembered as an index one past the last section, so code that reads the cache must
  // not use it as an index unchecked.
  EXPECT_EQ(dnm_->sectionAddressCache, 4);  // the number of sections
  // Same address, other kind: the miss just remembered must not answer this question.
  EXPECT_EQ(at(0x120, 1), ".a");
  EXPECT_EQ(dnm_->sectionAddressCache, 0);
}

TEST_F(DnmSections, EndsNumbersNamesAndValues) {
  ASSERT_NE(load(false, false), nullptr);
  // Ends are exclusive, so 0x200 is outside .a but inside .b. The last argument of 1 in the calls
  // below lets a section that ends at the address answer.
  gadr end{0x200, 0}, nowhere{0x500, 0};
  EXPECT_EQ(STDnm_ScFromAdr(dnm_, &end, 0, 1), ST_SC_TEXT);  // .a ends there
  EXPECT_EQ(STDnm_ScFromAdr(dnm_, &end, 0, 0), ST_SC_DATA);  // .b contains it
  EXPECT_EQ(STDnm_ScFromAdr(dnm_, &nowhere, 0, 1), 0);
  EXPECT_EQ(name(STDnm_SectionEndingAtAdr(dnm_, &end, 1)), ".a");

  EXPECT_EQ(STDnm_SectionFromSectionNumber(dnm_, -1), nullptr);
  // .b and .c both carry number 2; the scan returns the first in record order.
  EXPECT_EQ(name(STDnm_SectionFromSectionNumber(dnm_, 2)), ".b");
  // The cache is a pair, the number asked for and the index where it was found. Here that is
  // number 2 at index 1.
  EXPECT_EQ(dnm_->sectionNumberCache, 2);
  EXPECT_EQ(dnm_->sectionNumberCachePosition, 1);
  // A second ask answers from the cache without a scan: point it elsewhere.
  dnm_->sectionNumberCachePosition = 3;
  // .c also has number 2, so the altered position still fits the number. A fresh scan would have
  // returned .b, so .c proves that the cache was used.
  EXPECT_EQ(name(STDnm_SectionFromSectionNumber(dnm_, 2)), ".c");
  EXPECT_EQ(STDnm_SectionFromSectionNumber(dnm_, 9), nullptr);
  EXPECT_EQ(name(ST_LinkedSectionFromSection(&dnm_->sections[1])), ".a");  // flag 8
  EXPECT_EQ(ST_LinkedSectionFromSection(&dnm_->sections[0]), nullptr);

  EXPECT_EQ(name(STDnm_SectionFromName(dnm_, ".c")), ".c");
  // An empty name finds nothing, and the comparison respects case, so ".C" does not match ".c".
  EXPECT_EQ(STDnm_SectionFromName(dnm_, ""), nullptr);
  EXPECT_EQ(STDnm_SectionFromName(dnm_, ".C"), nullptr);
  EXPECT_EQ(name(STDnm_SectionFromNamePrefix(dnm_, ".i")), ".info");
  // .a and .b both have value 7 and size 0x100, so the last argument decides: -1 takes either kind
  // and returns the first, 0 passes over the text section. .c is found by its size, 0x380 - 0x300
  // = 0x80.
  EXPECT_EQ(name(STDnm_SectionWithValueAndSize(dnm_, 7, 0x100, -1)), ".a");
  EXPECT_EQ(name(STDnm_SectionWithValueAndSize(dnm_, 7, 0x100, 0)), ".b");
  EXPECT_EQ(name(STDnm_SectionWithValueAndSize(dnm_, 7, 0x80, -1)), ".c");
  EXPECT_EQ(STDnm_SectionWithValueAndSize(dnm_, 8, 0x100, -1), nullptr);
  EXPECT_EQ(name(STDnm_SectionWithValueAndSomeSize(dnm_, 7, 1, 0)), ".b");
  EXPECT_EQ(STDnm_SectionWithValueAndSomeSize(dnm_, 7, 0, 0), nullptr);
  EXPECT_EQ(ST_SizeFromSection(&dnm_->sections[3]), 0x80);
  EXPECT_EQ(ST_SizeFromSection(nullptr), 0);
}

TEST_F(DnmSections, DloFiles) {
  DnmDescription d;
  // b.o and c.o share a magic and an offset, so the lookups below also show that the first record
  // wins. The magic of a.o appears again as the one b.o replaced, which keeps the two kinds of
  // lookup apart.
  d.dlo({.name = "a.o", .magic = "..bof.a.c..a.o..00000010..00000000", .offset = 0x40});
  d.dlo({.name = "b.o",
         .magic = "..bof.b.c..b.o..00000010..00000000",
         .replaced = "..bof.a.c..a.o..00000010..00000000",
         .offset = 0x20});
  d.dlo({.name = "c.o", .magic = "..bof.b.c..b.o..00000010..00000000", .offset = 0x20});
  dnm_ = d.load(dir_.file("d.dnm"));
  ASSERT_NE(dnm_, nullptr);
  auto dlo = [&](const STDloFile* f) {
    return f == nullptr ? std::string("<none>") : STDnm_StringFromISS(dnm_, f->name);
  };
  EXPECT_EQ(dlo(STDnm_DloFileFromMagic(dnm_, "..bof.b.c..b.o..00000010..00000000")), "b.o");
  // The whole magic must match; a leading part is not enough.
  EXPECT_EQ(dlo(STDnm_DloFileFromMagic(dnm_, "..bof.b.c..b.o")), "<none>");
  EXPECT_EQ(dlo(STDnm_DloFileFromReplacedMagic(dnm_, "..bof.a.c..a.o..00000010..00000000")), "b.o");
  EXPECT_EQ(dlo(STDnm_DloFileFromOffset(dnm_, 0x20)), "b.o");
  // Offsets match exactly: 0x30 lies between two recorded offsets and does not fall back to the
  // lower one.
  EXPECT_EQ(dlo(STDnm_DloFileFromOffset(dnm_, 0x30)), "<none>");
  EXPECT_EQ(dlo(STDnm_DloFileFromStamp(dnm_, "..bof.a.c..a.o..00000010..00000000")), "a.o");
  // The offset index stgen sorted with the library's order.
  ASSERT_EQ(dnm_->dloFileByOffsetCount, 3);
  // The offsets in record order are 0x40, 0x20, 0x20, so the sorted indexes are 1, 2, 0. The two
  // equal offsets stay in record order.
  EXPECT_EQ(dnm_->dloFileByOffsets[0], 1u);
  EXPECT_EQ(dnm_->dloFileByOffsets[1], 2u);
  EXPECT_EQ(dnm_->dloFileByOffsets[2], 0u);
  // Taking the difference would overflow for this pair, so the function has to compare the values
  // themselves.
  EXPECT_EQ(ST_CompareInt64(INT64_MAX, -1), 1);
  EXPECT_EQ(ST_CompareInt64(-5, -5), 0);
}

// --- the overlap report ---

class SectionOverlaps : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = ST_Create(nullptr, 0, nullptr, nullptr);
  void TearDown() override { ST_Release(table_); }

  // A .dnm for `exec` with the given sections, attached when `attach`.
  STDnm* dnm(const std::string& exec, const std::vector<SectionRec>& sections, bool attach,
             bool overlapFlag = false) {
    DnmDescription d;
    d.set("storedOverlapFlag", overlapFlag ? "1" : "0");
    for (const SectionRec& s : sections) d.section(s);
    const std::string path = dir_.file(exec + ".dnm");
    STDnm* written = d.load(path);
    if (written == nullptr) return nullptr;
    // The first load is there to write the file. It is dropped and loaded again together with the
    // path of the executable, which the overlap messages quote.
    STDnm_DetachFrom(written);
    // With a null table the file stays unattached, and the test has to detach it itself. Files
    // attached to table_ are left to it.
    return ST_LoadDnmFile(attach ? table_ : nullptr, dir_.file(exec).c_str(), path.c_str(), 0, 0);
  }
  static SectionRec text(uint64_t start, uint64_t end) {
    return {.name = ".text", .start = start, .end = end, .sc = ST_SC_TEXT};
  }
};

TEST_F(SectionOverlaps, WithinOneDnm) {
  // The two sections share [0x180, 0x200). .x is data and takes part because flag 3 is set.
  STDnm* one =
      dnm("one",
          {text(0x100, 0x200),
           {.name = ".x", .start = 0x180, .end = 0x280, .sc = ST_SC_DATA, .flags = 1u << 3}},
          false, true);
  ASSERT_NE(one, nullptr);
  testsupport::MessageLog log;
  // A null table limits the check to the file's own sections, and such an overlap returns 1. The
  // last argument turns the message on; with 0 the result is the same and the log stays empty.
  EXPECT_EQ(STDnm_CheckSectionOverlaps(one, nullptr, 1), 1);
  EXPECT_EQ(log.joined(),
            "4:<libst>: Section \".text\" [0x100, 0x200) overlaps with \".x\" "
            "[0x180, 0x280) (both from " +
                dir_.file("one") + ")\n");
  log.clear();
  EXPECT_EQ(STDnm_CheckSectionOverlaps(one, nullptr, 0), 1);
  EXPECT_EQ(log.size(), 0u);
  STDnm_DetachFrom(one);

  // Without the flag, or when one of them does not take part (Info, empty,
  // or data without flag 3), nothing is looked for or found.
  STDnm* two = dnm("two", {text(0x100, 0x200), text(0x180, 0x280)}, false, false);
  EXPECT_EQ(STDnm_CheckSectionOverlaps(two, nullptr, 1), 0);
  STDnm_DetachFrom(two);
  STDnm* three = dnm("three",
                     {text(0x100, 0x200),
                      {.name = ".i", .start = 0x180, .end = 0x280, .sc = ST_SC_INFO},
                      {.name = ".d", .start = 0x180, .end = 0x280, .sc = ST_SC_DATA},
                      text(0x150, 0x150)},
                     false, true);
  EXPECT_EQ(STDnm_CheckSectionOverlaps(three, nullptr, 1), 0);
  STDnm_DetachFrom(three);
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(SectionOverlaps, AcrossAttachedExecutables) {
  ASSERT_NE(dnm("prog1", {text(0x1000, 0x2000)}, true), nullptr);
  STDnm* prog2 = dnm("prog2.elf", {text(0x1800, 0x1900)}, true);  // inside prog1's
  ASSERT_NE(prog2, nullptr);
  testsupport::MessageLog log;
  // An overlap with another attached file adds 2, where one inside a single file returned 1.
  EXPECT_EQ(STDnm_CheckSectionOverlaps(prog2, table_, 1), 2);
  EXPECT_EQ(log.joined(),
            "4:<libst>: Section \".text\" [0x1800, 0x1900) (from " + dir_.file("prog2.elf") +
                ") overlaps with \".text\" [0x1000, 0x2000) (from " + dir_.file("prog1") + ")\n");
  // The first section reaches into prog1's, the second lies inside both prog1's and prog2's. That
  // is two other files, so 2 + 2 = 4, although prog1 is hit twice.
  STDnm* prog3 = dnm("prog3", {text(0x1f00, 0x2100), text(0x1880, 0x1890)}, true);
  ASSERT_NE(prog3, nullptr);
  // One count per other .dnm, however many of its sections overlap.
  EXPECT_EQ(STDnm_CheckSectionOverlaps(prog3, table_, 0), 4);
  // Asked from prog1's side the sum is the same, from prog2 and prog3. prog1 is in the table as
  // well, and a comparison with itself would have raised the result.
  EXPECT_EQ(
      STDnm_CheckSectionOverlaps(ST_DnmFromExecPath(table_, dir_.file("prog1").c_str()), table_, 0),
      4);
  STDnm* apart = dnm("apart", {text(0x3000, 0x4000)}, true);
  EXPECT_EQ(STDnm_CheckSectionOverlaps(apart, table_, 0), 0);
}

TEST_F(SectionOverlaps, SharedObjectsAreNotCompared) {
  ASSERT_NE(dnm("prog1", {text(0x1000, 0x2000)}, true), nullptr);
  // The names cover a version after .so, a plain ending, upper case and extra characters after the
  // suffix. Their section is the one prog.elf has below, so the name alone makes the difference.
  for (const char* exec : {"lib.so.1", "libx.so", "Plugin.DLL", "a.so-debug", "b.dll2"}) {
    STDnm* lib = dnm(exec, {text(0x1800, 0x1900)}, false);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(STDnm_CheckSectionOverlaps(lib, table_, 0), 0) << exec;
    STDnm_DetachFrom(lib);
  }
  // The counterpart: same section, ordinary name, and the overlap with prog1 counts, even though
  // this file is not attached itself.
  STDnm* elf = dnm("prog.elf", {text(0x1800, 0x1900)}, false);
  EXPECT_EQ(STDnm_CheckSectionOverlaps(elf, table_, 0), 2);
  STDnm_DetachFrom(elf);
}

}  // namespace
