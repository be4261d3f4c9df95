// Reading .dnm files encoded by hand from the format's file-order lists: the
// header of each version form, one record per table and version form, the
// reading sequence's failures, load configurations and reference counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/container/st_lzss.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/dnm_support.h"

namespace sttest {
namespace {

// compare limits the range to the length of text, so a text shorter than prefix comes out unequal
// rather than being read past its end. The failure messages are matched this way because they end
// in an errno value that the tests leave open.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class DnmRead : public GFileFixture {
 protected:
  void SetUp() override {
    GFileFixture::SetUp();
    // Reports without a symbol table are remembered; start each test clean.
    gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  }
  // Clears the remembered report after the test as well, so a test that provokes a corruption and
  // does not collect the message leaves nothing behind. The returned text belongs to the caller
  // and goes back through gen_free_hook.
  void TearDown() override { gen_free_hook(ST_LastCorruptionMessage(nullptr, true)); }

  // Writes the hand-made file and reads it with the given configuration.
  STDnm* read(HandDnm& h, int32_t configuration = 0, std::map<int32_t, int32_t> end_on = {}) {
    // The counter gives each read within a test its own file, so a loop over versions does not
    // reuse a name. The path stays in path_ because the expected messages quote it.
    path_ = file("t" + std::to_string(n_++) + ".dnm");
    // end_on maps a table to the entry on which its block is closed; when it is empty the writer
    // uses its normal closing entry.
    h.write(path_, end_on);
    // With a null object and a null stream the reader allocates the STDnm and opens the path
    // itself. A non-null result holds one reference, which the test has to give back with
    // STDnm_DetachFrom.
    return STDnm_Read(nullptr, nullptr, path_.c_str(), configuration);
  }
  // Path of the last file written. It changes with each read(), so an expected message must be
  // built after the read it belongs to.
  std::string path_;
  int n_ = 0;
};

// --- header ---

TEST_F(DnmRead, HeaderOfVersion12HasTheDefaultsOfEveryLaterField) {
  HandDnm h(12, 1);
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->magic, nullptr);
  EXPECT_EQ(d->origMagic, nullptr);
  EXPECT_EQ(d->updateMagic, nullptr);
  EXPECT_EQ(d->updateOrigMagic, nullptr);
  EXPECT_EQ(d->selfUpdateFlag, 0);
  EXPECT_EQ(d->textAddressA.low, 0x1000u);
  // Version 12 stores no second text address; both halves must then be all ones, not zero, as zero
  // could be mistaken for an address.
  EXPECT_EQ(d->textAddressB.low, 0xFFFFFFFFu);
  EXPECT_EQ(d->textAddressB.high, 0xFFFFFFFFu);
  EXPECT_EQ(d->bytesPerTextAddressUnit, 1);
  EXPECT_EQ(d->bytesPerDataAddressUnit, 1);
  EXPECT_EQ(d->strictFlag, 0);
  EXPECT_EQ(d->objectModuleFormat, 0);
  EXPECT_EQ(d->reservedWord3, 0xFFFFFFFFu);
  EXPECT_EQ(d->reservedWord4, 0xFFFFFFFFu);
  // A fresh object starts with the caller's single reference, so the one detach at the end
  // releases it.
  EXPECT_EQ(d->refCount, 1);
  EXPECT_EQ(d->iDnm, -1);
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, HeaderMagicsByVersion) {
  // A magic that a version does not store separately is copied from its partner. Version 16 stores
  // M1 and U1, and both originals repeat them; version 20 adds M2 as the separate original, and
  // version 21 adds U2. Version 15 stores none, so all four stay null. The rows sit on both sides
  // of each change.
  struct Case {
    uint32_t version;
    const char *magic, *orig, *update, *updateOrig;
  } cases[] = {
      {15, nullptr, nullptr, nullptr, nullptr},
      {16, "M1", "M1", "U1", "U1"},
      {19, "M1", "M1", "U1", "U1"},
      {20, "M1", "M2", "U1", "U1"},
      {21, "M1", "M2", "U1", "U2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    HandDnm h(c.version, 1);
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    // strcmp may not be given a null pointer, so null is handled first: it equals only another
    // null. This keeps a field that is absent distinct from one that is present with different
    // text.
    auto same = [](const char* a, const char* b) {
      return a == nullptr ? b == nullptr : b != nullptr && std::strcmp(a, b) == 0;
    };
    EXPECT_TRUE(same(d->magic, c.magic));
    EXPECT_TRUE(same(d->origMagic, c.orig));
    EXPECT_TRUE(same(d->updateMagic, c.update));
    EXPECT_TRUE(same(d->updateOrigMagic, c.updateOrig));
    EXPECT_EQ(d->selfUpdateFlag, c.version >= 16 ? 1 : 0);
    STDnm_DetachFrom(d);
  }
}

TEST_F(DnmRead, AddressUnitsAndStrictFlag) {
  // Before version 32 both units share one byte, text in the low four bits and data in the high
  // four. A text unit of 0 becomes 1, and a data unit of 0 takes the text unit: 0x21 gives 1 and
  // 2, 0x02 gives 2 and 2, 0x04 gives 4 and 4. In version 32 the shared byte no longer counts and
  // the separate values 2 and 8 are used.
  struct Case {
    uint32_t version;
    uint8_t unitByte, textUnit, dataUnit, strict;
    uint8_t wantText, wantData, wantStrict;
  } cases[] = {
      {26, 0x21, 0, 0, 0, 1, 2, 0},  // text low, data high
      {26, 0x02, 0, 0, 0, 2, 2, 1},  // below 29 the strict flag follows a 2-byte text unit
      {26, 0x00, 0, 0, 0, 1, 1, 0},  // 0 reads as 1
      {31, 0x04, 0, 0, 0, 4, 4, 0},  // stored strict flag from 29
      {32, 0, 2, 8, 1, 2, 8, 1},     // two bytes from 32
  };
  for (const Case& c : cases) {
    // Joins version and byte into one number for the failure output, for example 26033 for version
    // 26 with byte 0x21, which is 33 in decimal.
    SCOPED_TRACE(c.version * 1000 + c.unitByte);
    HandDnm h(c.version, 0);
    h.header.unitByte = c.unitByte;
    h.header.textUnit = c.textUnit;
    h.header.dataUnit = c.dataUnit;
    h.header.strict = c.strict;
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bytesPerTextAddressUnit, c.wantText);
    EXPECT_EQ(d->bytesPerDataAddressUnit, c.wantData);
    EXPECT_EQ(d->strictFlag, c.wantStrict);
    STDnm_DetachFrom(d);
  }
}

TEST_F(DnmRead, HeaderFlagsOldFormBefore43) {
  // Below version 43 a byte with bit 1 set keeps just its two low bits, so 0xFF becomes 0x03 and
  // 0xFE becomes 0x02. With bit 1 clear the byte is taken whole, as 0xFD shows. From version 43 on
  // every bit is kept, so the same 0xFF and 0xFE come back unchanged.
  struct Case {
    uint32_t version;
    uint8_t stored, want;
  } cases[] = {{35, 0xFF, 0x03}, {35, 0xFE, 0x02}, {42, 0xFF, 0x03},
               {35, 0xFD, 0xFD}, {43, 0xFF, 0xFF}, {43, 0xFE, 0xFE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version * 1000 + c.stored);
    HandDnm h(c.version, 1);
    h.header.headerFlags = c.stored;
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->headerFlags, c.want);
    STDnm_DetachFrom(d);
  }
}

TEST_F(DnmRead, OverlapFlagAndTextLabelCountFromTheirVersions) {
  HandDnm h(31, 1);
  h.header.overlap = 1;
  h.header.textLabelCount = 0;  // the stored count of an empty label table
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  // The file has no section records, so the flag can come only from the header here; in older
  // files it is worked out from the section ranges.
  EXPECT_EQ(d->overlapFlag, 1);
  EXPECT_EQ(d->storedOverlapFlag, 1);
  EXPECT_EQ(d->encodingType, 1);
  EXPECT_EQ(d->reservedWord3, 3u);
  STDnm_DetachFrom(d);
}

// The accepted range ends at 43, with 44 let through under a warning. 45 and 9 are refused, and
// the explanation is logged before the general read failure. Version 10, the lowest one read in
// these tests, has its own test further down.
TEST_F(DnmRead, VersionLimits) {
  testsupport::MessageLog log;
  {
    HandDnm h(44, 1);
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    // One message means that the warning is the whole effect: the read goes on to the end and
    // returns an object.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.messages()[0].level, 4u);
    EXPECT_EQ(log.messages()[0].text,
              "<libst>: \"" + path_ + "\" has version 44, which is the development version");
    STDnm_DetachFrom(d);
  }
  log.clear();
  {
    HandDnm h(45, 1);
    // The program name is global and is put into the message text. With no name set, the message
    // says "this utility", which the next block checks.
    gen_set_program_name("vantrel");
    EXPECT_EQ(read(h), nullptr);
    // Reset before the assertions, because a failing ASSERT leaves the test at once and would
    // carry the name into later tests.
    gen_set_program_name(nullptr);
    // The first message gives the cause, the second the step at which reading stopped. Position 2
    // is the header step, while a file that cannot be opened stops at position 1.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.messages()[0].text,
              "<libst>: \"" + path_ + "\" has version 45, vantrel only supports up to version 43");
    EXPECT_TRUE(starts_with(log.messages()[1].text,
                            "<libst>: failed while reading \"" + path_ + "\" (pos 2, errno "));
  }
  log.clear();
  {
    HandDnm h(45, 1);
    EXPECT_EQ(read(h), nullptr);
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log.messages()[0].text, "<libst>: \"" + path_ +
                                          "\" has version 45, this utility only supports up to "
                                          "version 43");
  }
  log.clear();
  {
    HandDnm h(9, 1);
    EXPECT_EQ(read(h), nullptr);
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log.messages()[0].text,
              "<libst>: \"" + path_ + "\" has version 9, which is no longer supported");
  }
}

// The caller passes the name of the object file, and the reader replaces .o by .dnm before
// opening, so the message names absent.dnm. Error 2 is the system's "no such file"; unlike the
// version failures there is no separate message for the cause.
TEST_F(DnmRead, MissingFileFailsAtStepOneWithTheSystemError) {
  testsupport::MessageLog log;
  std::string p = file("absent.o");
  EXPECT_EQ(STDnm_Read(nullptr, nullptr, p.c_str(), 0), nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.messages()[0].text,
            "<libst>: failed while reading \"" + file("absent.dnm") + "\" (pos 1, errno 2)");
}

// --- records, one per table and version form ---

TEST_F(DnmRead, SectionOfVersion22TakesFlags3To6FromItsStorageClass) {
  // Flags 3, 5 and 6 depend on the storage class alone: 3 is set for text, 5 for text and data in
  // text, 6 for absolute. Flag 4 is set for bss and absolute, clear for data in text, and for text
  // it follows stored bit 1, which is why text appears twice.
  struct Case {
    uint8_t sc, stored;
    bool f3, f4, f5, f6;
  } cases[] = {
      {ST_SC_TEXT, 0x02, true, true, true, false},
      {ST_SC_TEXT, 0x00, true, false, true, false},
      {ST_SC_BSS, 0x00, false, true, false, false},
      {ST_SC_ABSOLUTE, 0x00, false, true, false, true},
      {ST_SC_DATA_IN_TEXT, 0x00, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.sc) * 256 + c.stored);
    HandDnm h(22, 1);
    h.table(STDNM_SECTIONS, 1, [&](GFile* gf) {
      gf_write_index_pair(gf, kAlpha, kBeta);  // name, second name
      gadr s{0x100, 0}, e{0x180, 0};
      gf_write_adr_pair(gf, &s, &e);
      gf_write_u32(gf, 77);     // value 1
      gf_write_sleb32(gf, -5);  // value 3
      gf_write_u8(gf, c.sc);
      // Bits 3 to 6 are set in every row so that a reader taking them from the file would fail.
      // The first text row stores 0x7B, yet flag 6 must come out false because text does not set
      // it. Bit 0 is set too and must arrive as flag 0.
      gf_write_u8(gf, static_cast<uint8_t>(c.stored | 0x78 | 0x01));  // bits 3-6 not read
    });
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->sectionCount, 1);
    const STSection& s = d->sections[0];
    EXPECT_EQ(s.name, uint64_t{kAlpha});
    EXPECT_EQ(s.secondName, uint64_t{kBeta});
    EXPECT_EQ(s.start.low, 0x100u);
    EXPECT_EQ(s.end.low, 0x180u);
    EXPECT_EQ(s.value1, 77u);
    EXPECT_EQ(s.value3, -5);
    // These fields are not part of a version 22 record. The three references must read as -1,
    // because 0 would name an existing entry, while the missing value 2 reads as 0.
    EXPECT_EQ(s.sectionNumber, -1);
    EXPECT_EQ(s.value5, -1);
    EXPECT_EQ(s.linkedSectionNumber, -1);
    EXPECT_EQ(s.value2, 0u);
    EXPECT_TRUE(STSection_Flag(&s, 0));
    EXPECT_EQ(STSection_Flag(&s, 3), c.f3);
    EXPECT_EQ(STSection_Flag(&s, 4), c.f4);
    EXPECT_EQ(STSection_Flag(&s, 5), c.f5);
    EXPECT_EQ(STSection_Flag(&s, 6), c.f6);
    EXPECT_EQ(s.dnm, d);
    STDnm_DetachFrom(d);
  }
}

// In this form value 1 and value 2 are 64 bits wide, so both are given numbers that do not fit in
// 32 bits; a truncated read would show at once.
TEST_F(DnmRead, SectionOfVersion43WithItsAddressIndex) {
  HandDnm h(43, 0);
  h.table(STDNM_SECTIONS, 2,
          [](GFile* gf) {
            for (int i = 0; i < 2; ++i) {
              gf_write_index_pair(gf, kGamma, kDelta);
              gadr s{0x1000u * (i + 1), 0}, e{0x1000u * (i + 1) + 0x10, 0};
              gf_write_adr_pair(gf, &s, &e);
              gf_write_uleb64(gf, 0x123456789ull);  // value 1
              gf_write_sleb32(gf, 3);
              gf_write_u8(gf, ST_SC_DATA);
              gf_write_ref(gf, 4 + i);  // section number
              gf_write_ref(gf, 9);      // value 5
              // Each of the two sections links to the other, so both links lie inside the
              // two-record table.
              gf_write_ref(gf, 1 - i);  // linked section number
              // Version 43 stores the flags as one variable-length number, and the reader moves
              // the bits to other places in memory. Stored bit 3 lands in bit 0 of the first byte,
              // bits 8 and 9 in bits 0 and 1 of the second. Stored bit 12 leaves no trace in
              // either byte.
              gf_write_uleb32(gf, (1u << 3) | (1u << 8) | (1u << 9) | (1u << 12));
              gf_write_uleb64(gf, 0xABCDEF012ull);  // value 2
              gf_write_u32(gf, 42);                 // value 4
            }
            // The index follows the records in the same block. It is deliberately not in address
            // order, since section 0 lies at 0x1000 and section 1 at 0x2000, so finding 1 in front
            // proves that the stored array is loaded and not rebuilt by sorting.
            uint32_t by_adr[2] = {1, 0};
            gf_write_u32_array(gf, by_adr, 2);
          },
          {{STDNM_SECTIONS_BY_ADR, 2}});
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->sectionCount, 2);
  const STSection& s = d->sections[1];
  EXPECT_EQ(s.start.low, 0x2000u);
  EXPECT_EQ(s.end.low, 0x2010u);
  EXPECT_EQ(s.value1, 0x123456789ull);
  EXPECT_EQ(s.value2, 0xABCDEF012ull);
  EXPECT_EQ(s.value4, 42u);
  EXPECT_EQ(s.sectionNumber, 5);
  EXPECT_EQ(s.value5, 9);
  EXPECT_EQ(s.linkedSectionNumber, 0);
  // Memory holds flags 3, 4, 5, 6, 1, 0, 2, 7 | 8, 9 from bit 0 up.
  EXPECT_EQ(s.flags[0], 0x01);
  EXPECT_EQ(s.flags[1], 0x03);
  ASSERT_EQ(d->sectionByAdrCount, 2);
  EXPECT_EQ(d->sectionByAdrs[0], 1u);
  EXPECT_EQ(d->overlapFlag, 0);
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, SectionsOfOldFilesSetTheOverlapFlag) {
  // The first section covers 0x100 up to 0x180. A second one from 0x150 lies partly inside it and
  // sets the flag; one from 0x180 only touches it and does not, so the end address counts as
  // outside the section.
  for (uint32_t start2 : {0x150u, 0x180u}) {
    HandDnm h(24, 1);
    h.table(STDNM_SECTIONS, 2, [&](GFile* gf) {
      for (uint32_t start : {0x100u, start2}) {
        gf_write_index_pair(gf, kAlpha, kAlpha);
        gadr s{start, 0}, e{start + 0x80, 0};
        gf_write_adr_pair(gf, &s, &e);
        gf_write_u32(gf, 0);
        gf_write_sleb32(gf, 0);
        gf_write_u8(gf, ST_SC_TEXT);
        gf_write_ref(gf, -1);
        gf_write_ref(gf, -1);
        gf_write_u8(gf, 0);
      }
    });
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->overlapFlag, start2 == 0x150u ? 1 : 0);
    STDnm_DetachFrom(d);
  }
}

// A dlo-file record in the form of `version`.
void write_dlo(GFile* gf, uint32_t version, uint32_t flags) {
  gf_write_index_triple(gf, kAlpha, kBeta, kGamma);
  gf_write_index_pair(gf, kDelta, 0);  // magic, replaced magic
  // Each version condition adds or widens fields at a fixed place in the record. The fields carry
  // no tags, so a field written for the wrong version would shift everything after it.
  if (version >= 11) {
    // -1 means no reference, so a test using this record need not supply a source file; the same
    // holds for the library reference below.
    gf_write_ref(gf, -1);       // iTopLevelSourceFile
    gf_write_index(gf, kBeta);  // objectFileBaseName
  }
  gf_write_uleb32(gf, 5000);  // time stamp
  // The offset is 32 bits wide before version 40 and 64 bits from then on. The wide value differs
  // from 0x400 only above bit 31, so a reader that cut it off would return 0x400 and fail.
  if (version < 40)
    gf_write_uleb32(gf, 0x400);
  else
    gf_write_uleb64(gf, 0x100000400ull);
  if (version >= 19) gf_write_u8(gf, 3);
  if (version >= 13) {
    gf_write_ref(gf, -1);  // iLibrary
    gf_write_uleb32(gf, flags);
  }
}

// Version 10: neither the fields of 11 (top-level source file, object file
// name) nor those of 13 and 19 are stored.
TEST_F(DnmRead, DloFileOfVersion10) {
  // The record ends after the offset, so the reader has to supply the rest: language 31, no
  // library, an empty flag set, and source file 0 where one might expect -1.
  HandDnm h(10, 1);
  h.table(STDNM_DLO_FILES, 1, [](GFile* gf) { write_dlo(gf, 10, 0); });
  // The default top-level source file 0 must exist.
  h.table(STDNM_FILES, 1, [](GFile* gf) {
    gf_write_index_triple(gf, kAlpha, kAlpha, kAlpha);
    gf_write_ref(gf, 0);
    gf_write_sleb32(gf, 0);
    gf_write_ref(gf, -1);
    gf_write_ref(gf, -1);
  });
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->dloFileCount, 1);
  const STDloFile& f = d->dloFiles[0];
  EXPECT_EQ(f.name, uint64_t{kAlpha});
  EXPECT_EQ(f.baseName, uint64_t{kBeta});
  EXPECT_EQ(f.path, uint64_t{kGamma});
  EXPECT_EQ(f.magic, uint64_t{kDelta});
  EXPECT_EQ(f.iTopLevelSourceFile, 0);
  EXPECT_EQ(f.objectFileBaseName, 0u);
  EXPECT_EQ(f.iLibrary, -1);
  EXPECT_EQ(f.language, 31);
  EXPECT_EQ(f.timeStamp, 5000);
  EXPECT_EQ(f.offset, 0x400u);
  EXPECT_EQ(f.flags[0], 0);
  EXPECT_EQ(f.flags[1], 0);
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, DloFileFlagsByVersion) {
  // The two memory bytes do not follow the stored bit order. In version 43, 0xC80 has bits 7, 10
  // and 11: flag 10 is bit 7 of the first byte, giving 0x80, while flags 11 and 7 are bits 0 and 1
  // of the second, giving 0x03. In version 42, 0x100 sets flag 8 and its copy in flag 9, giving
  // 0x0C.
  struct Case {
    uint32_t version, stored;
    uint8_t byte0, byte1;  // flags 0..6, 10 | 11, 7, 8, 9
  } cases[] = {
      {16, 0x000, 0x20, 0x00},                           // flag 5 is the negation of bit 0
      {16, 0x001, 0x01, 0x00}, {16, 0x020, 0x20, 0x00},  // bit 5 itself is not read
      {17, 0x000, 0x00, 0x00}, {42, 0x100, 0x00, 0x0C},  // before 43 flag 9 copies bit 8
      {42, 0x200, 0x00, 0x00},                           // and bit 9 is not read
      {43, 0x200, 0x00, 0x08}, {43, 0xC80, 0x80, 0x03},  // flags 7, 10, 11
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version * 10000 + c.stored);
    HandDnm h(c.version, 1);
    h.table(STDNM_DLO_FILES, 1, [&](GFile* gf) { write_dlo(gf, c.version, c.stored); });
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    const STDloFile& f = d->dloFiles[0];
    EXPECT_EQ(f.flags[0], c.byte0);
    EXPECT_EQ(f.flags[1], c.byte1);
    EXPECT_EQ(f.language, c.version >= 19 ? 3 : 31);
    EXPECT_EQ(f.offset, c.version < 40 ? 0x400u : 0x100000400ull);
    EXPECT_EQ(f.objectFileBaseName, uint64_t{kBeta});
    STDnm_DetachFrom(d);
  }
}

TEST_F(DnmRead, DloFileIndexesInsideItsBlock) {
  HandDnm h(22, 0);
  h.table(STDNM_DLO_FILES, 2,
          [](GFile* gf) {
            write_dlo(gf, 22, 0);
            write_dlo(gf, 22, 0);
            // Both records have the same offset, so 1 before 0 can only come from the file. The
            // arrays must be written in this order after the records, as nothing between them
            // marks where one ends. The link of all ones must be kept as it is.
            uint32_t by_offset[2] = {1, 0}, links[1] = {0xFFFFFFFFu};
            gf_write_u32_array(gf, by_offset, 2);
            gf_write_u32_array(gf, links, 1);
          },
          {{STDNM_DLO_FILES_BY_OFFSET, 2}, {STDNM_DLO_FILE_UPDATE_LINKS, 1}});
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->dloFileByOffsetCount, 2);
  EXPECT_EQ(d->dloFileByOffsets[0], 1u);
  ASSERT_EQ(d->dloFileUpdateLinkCount, 1);
  EXPECT_EQ(d->dloFileUpdateLinks[0], 0xFFFFFFFFu);
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, SourceFileByVersion) {
  // Version 14 lies just below the first added fields and must yield their defaults; version 43
  // has all of them.
  for (uint32_t version : {14u, 43u}) {
    SCOPED_TRACE(version);
    HandDnm h(version, 1);
    h.table(STDNM_FILES, 1,
            [&](GFile* gf) {
              gf_write_index_triple(gf, kAlpha, kBeta, kGamma);
              gf_write_ref(gf, 6);      // reference A
              gf_write_sleb32(gf, -9);  // value B
              if (version >= 15) {
                gf_write_u8(gf, 30);  // language
                gf_write_u8(gf, 7);   // value C
              }
              // 0x1A has bits 1, 3 and 4 set. Only bits 0 to 3 are kept, so 0x0A is left and bit 4
              // disappears.
              if (version >= 17) gf_write_uleb32(gf, 0x1A);
              gf_write_ref(gf, -1);  // iDbg
              gf_write_ref(gf, 12);  // iFile
              uint32_t one[1] = {0};
              // Three one-entry arrays for tables 4, 5 and 6, in that order and matching the
              // counts passed below. A missing array would make the reader take the following
              // bytes as index entries.
              for (int i = 0; i < 3; ++i) gf_write_u32_array(gf, one, 1);
            },
            {{4, 1}, {5, 1}, {6, 1}});
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    const STSourceFile& f = d->sourceFiles[0];
    EXPECT_EQ(f.fullName, uint64_t{kGamma});
    EXPECT_EQ(f.referenceA, 6);
    EXPECT_EQ(f.valueB, -9);
    EXPECT_EQ(f.iDbg, -1);
    EXPECT_EQ(f.iFile, 12);
    // The default language of a source file is 255, unlike the 31 used for a dlo file.
    EXPECT_EQ(f.language, version >= 15 ? 30 : 255);
    EXPECT_EQ(f.valueC, version >= 15 ? 7 : 0);
    EXPECT_EQ(f.flags, version >= 17 ? 0x0A : 0);  // stored bits 0 to 3
    EXPECT_EQ(d->sourceFileByFullNameCount, 1);
    STDnm_DetachFrom(d);
  }
}

// A link label in the form of `version`; sizes and classes as given.
void write_label(GFile* gf, uint32_t version, bool section_numbers, int64_t size, uint32_t flags) {
  gf_write_index_triple(gf, kAlpha, kBeta, kGamma);
  // Whether this field is present is decided by the header, not by the version. The argument must
  // agree with header.labelSectionNumbers, otherwise the address and all that follows are read
  // from the wrong place.
  if (section_numbers) gf_write_ref(gf, 2);
  gadr a{0x4000, 0};
  gf_write_adr(gf, &a);
  if (version < 40)
    gf_write_sleb32(gf, static_cast<int32_t>(size));
  else
    gf_write_sleb64(gf, size);
  gf_write_ref(gf, -1);  // iDbg
  gf_write_ref(gf, 17);  // iSym
  if (version >= 14) gf_write_ref(gf, -1);
  gf_write_u8(gf, ST_SC_DATA);
  gf_write_u8(gf, 1);   // llc
  gf_write_u8(gf, 99);  // value D
  // Before version 16 the flags are a single byte, so the cast drops any flag above 7. Later
  // versions store a variable-length number with room for flag 24 and beyond.
  if (version < 16)
    gf_write_u8(gf, static_cast<uint8_t>(flags));
  else
    gf_write_uleb32(gf, flags);
}

TEST_F(DnmRead, LinkLabelOfVersion13) {
  HandDnm h(13, 1);
  h.table(STDNM_LABELS, 1, [](GFile* gf) { write_label(gf, 13, false, 12, 0x85); }, {{8, 0}});
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  const STLinkLabel& l = d->linkLabels[0];
  EXPECT_EQ(l.linkName, uint64_t{kGamma});
  // Neither the section number nor the source file is stored in this form; both must read as -1,
  // not as 0.
  EXPECT_EQ(l.sectionNumber, -1);
  EXPECT_EQ(l.iSourceFile, -1);
  EXPECT_EQ(l.address.low, 0x4000u);
  EXPECT_EQ(l.size, 12);
  EXPECT_EQ(l.iSym, 17);
  EXPECT_EQ(l.valueD, 99);
  // Stored bits 0, 2, 7: flag 0 and 2 in byte 1, flag 7 in byte 2 bit 7.
  EXPECT_EQ(l.flags[0], 0x05);
  EXPECT_EQ(l.flags[1], 0x80);
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, LinkLabelFlagsAndSectionNumberOfVersion43) {
  HandDnm h(43, 1);
  // Goes together with the true passed to write_label, which writes the section number 2 into the
  // record.
  h.header.labelSectionNumbers = 1;
  h.table(STDNM_LABELS, 1,
          [](GFile* gf) {
            write_label(gf, 43, true, 0x100000000ll,
                        (1u << 3) | (1u << 10) | (1u << 21) | (1u << 24));
            uint32_t zero[1] = {0};
            for (int i = 0; i < 4; ++i) gf_write_u32_array(gf, zero, 1);  // 8, 9, 10, 11
          },
          {{8, 1}, {9, 1}, {10, 1}, {11, 1}});
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  const STLinkLabel& l = d->linkLabels[0];
  EXPECT_EQ(l.sectionNumber, 2);
  EXPECT_EQ(l.size, 0x100000000ll);
  // byte 1: 0,1,2,5,18,19,20,10 | byte 2: 17,6,15,9,16,3,4,7 | byte 3: 8,11,..,21,22,23 | 24
  EXPECT_EQ(l.flags[0], 0x80);
  // The byte lists above give the position of each flag. Flag 10 is last in byte 1, giving 0x80;
  // flag 3 has five flags before it in byte 2, giving 0x20; flag 21 is at bit 5 of byte 3, and
  // flag 24 opens the fourth byte.
  EXPECT_EQ(l.flags[1], 0x20);
  EXPECT_EQ(l.flags[2], 0x20);
  EXPECT_EQ(l.flags[3], 0x01);
  EXPECT_TRUE(STLinkLabel_Flag(&l, 21));
  // Flag 22 is the direct neighbour of flag 21 in memory, so the accessor would return true here
  // if it were off by one bit.
  EXPECT_FALSE(STLinkLabel_Flag(&l, 22));
  EXPECT_EQ(d->linkLabelByLinkNameCount, 1);
  STDnm_DetachFrom(d);
}

// A size of -1 decodes without trouble but is rejected by the sanity check, which ends the whole
// read. The failure is reported twice: in the log, with step 10, and as a remembered corruption
// message that can be fetched afterwards.
TEST_F(DnmRead, LinkLabelOfVersion39WithSizeMinusOneFailsAtStep10) {
  testsupport::MessageLog log;
  HandDnm h(39, 1);
  h.table(STDNM_LABELS, 1, [](GFile* gf) { write_label(gf, 39, false, -1, 0); });
  EXPECT_EQ(read(h), nullptr);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.messages()[0].text,
            "<libst>: [STDnm_CheckLinkLabelSanity] Invalid link label size (-1)");
  EXPECT_TRUE(starts_with(log.messages()[1].text,
                          "<libst>: failed while reading \"" + path_ + "\" (pos 10, errno "));
  int32_t code = 0;
  // Hands over the message with its code and clears what was remembered. The text must be freed by
  // the caller.
  char* message = ST_LastCorruptionMessage(&code, true);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(std::string(message), "Corruption in symbol file is detected:\n" + path_);
  gen_free_hook(message);
}

TEST_F(DnmRead, UserTypeByVersion) {
  struct Case {
    // Version 17 stores neither size nor flags, version 33 stores the size in 32 bits and version
    // 43 in 64 bits, which is why the last size is above the 32-bit range.
    uint32_t version;
    int64_t size;
    uint8_t flags;
  } cases[] = {{17, 0, 0x00}, {33, 24, 0x02}, {43, 0x200000000ll, 0x02}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    HandDnm h(c.version, 0);
    h.table(
        STDNM_TYPES, 1,
        [&](GFile* gf) {
          gf_write_index_pair(gf, kAlpha, kBeta);
          gf_write_ref(gf, 0);  // iDbg: the dlo-file max (0) itself is allowed
          gf_write_ref(gf, 8);
          if (c.version >= 40)
            gf_write_sleb64(gf, c.size);
          else if (c.version >= 33)
            gf_write_sleb32(gf, static_cast<int32_t>(c.size));
          gf_write_u8(gf, 5);                             // stm Struct
          if (c.version >= 18) gf_write_uleb32(gf, 0x2);  // flag 1, memory bit 2
          uint32_t zero[1] = {0};
          // Table 28 exists from version 28 on, and its array comes before that of table 13
          // despite the higher number. The count map passed below has to change with the same
          // condition.
          if (c.version >= 28) gf_write_u32_array(gf, zero, 1);
          gf_write_u32_array(gf, zero, 1);
        },
        c.version >= 28 ? std::map<int32_t, int32_t>{{28, 1}, {13, 1}}
                        : std::map<int32_t, int32_t>{{13, 1}});
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    const STUserType& t = d->userTypes[0];
    EXPECT_EQ(t.size, c.size);
    EXPECT_EQ(t.stm, 5);
    EXPECT_EQ(t.iSym, 8);
    // Stored flag 1 is kept at bit 2 in memory, so 0x02 from the file becomes 0x04.
    EXPECT_EQ(t.flags, c.version >= 18 ? 0x04 : 0);
    EXPECT_EQ(d->typeByMangledNameCount, 1);
    STDnm_DetachFrom(d);
  }
}

TEST_F(DnmRead, SmallTablesOfVersion43) {
  HandDnm h(43, 1);
  // This record and the source file record added last are not checked themselves. They make index
  // 0 a valid one in their tables for records that refer to it.
  h.table(STDNM_TYPES, 1, [](GFile* gf) {
    gf_write_index_pair(gf, kAlpha, kBeta);
    gf_write_ref(gf, 0);
    gf_write_ref(gf, 0);
    gf_write_sleb64(gf, 0);
    gf_write_u8(gf, 6);
    gf_write_uleb32(gf, 0);
  });
  h.table(STDNM_UNQUALIFIED_MEMBERS, 1, [](GFile* gf) {
    gf_write_index(gf, kGamma);
    gf_write_ref(gf, 0);
    // 300 does not fit in one byte of the variable-length form, so a reader that took a single
    // byte here would return a wrong number and misplace the next record.
    gf_write_sleb32(gf, 300);
  });
  h.table(STDNM_LIBRARIES, 1, [](GFile* gf) { gf_write_index_pair(gf, kBeta, kDelta); });
  h.table(STDNM_LINKED_AGAINSTS, 1, [](GFile* gf) {
    for (int32_t n : {kAlpha, kBeta, kGamma, kDelta}) gf_write_index(gf, n);
    gf_write_u32(gf, 0xDEAD);
    gf_write_u32(gf, 0xBEEF);
  });
  h.table(STDNM_STUBS, 1,
          [](GFile* gf) {
            gf_write_index(gf, kDelta);
            gf_write_ref(gf, -1);
            gadr a{0x8000, 0};
            gf_write_adr(gf, &a);
            gf_write_sleb32(gf, 16);
            uint32_t zero[1] = {0};
            gf_write_u32_array(gf, zero, 1);  // 26, then 25
            gf_write_u32_array(gf, zero, 1);
          },
          {{25, 1}, {26, 1}});
  h.table(STDNM_ATTRIBUTES, 1, [](GFile* gf) {
    gf_write_index(gf, kAlpha);
    gf_write_index(gf, kGamma);
  });
  // Three buckets, of which only the middle one is used. Its head 0 names the single define below,
  // whose chain of -1 ends the list at once; -1 as a head marks an empty bucket.
  h.table(STDNM_HASH_DEFINE_HASHS, 3, [](GFile* gf) {
    for (int32_t head : {-1, 0, -1}) gf_write_ref(gf, head);
  });
  h.table(STDNM_HASH_DEFINES, 1, [](GFile* gf) {
    gf_write_index_pair(gf, kBeta, kGamma);
    gf_write_ref(gf, -1);  // chain
    gf_write_uleb32(gf, 1);
    gf_write_uleb32(gf, 22);
    gf_write_uleb32(gf, 4);
  });
  h.table(STDNM_TRACE_REGIONS, 1, [](GFile* gf) {
    gadr a{0x9000, 0};
    gf_write_adr(gf, &a);
    gf_write_sleb32(gf, 128);
    gf_write_sleb32(gf, 10);
  });
  h.table(STDNM_HEADER_SYMBOLS, 1, [](GFile* gf) {
    gf_write_ref(gf, 0);
    gf_write_ref(gf, 7);
    gf_write_ref(gf, 0);
  });
  h.table(STDNM_FILES, 1, [](GFile* gf) {
    gf_write_index_triple(gf, kAlpha, kAlpha, kAlpha);
    gf_write_ref(gf, 0);
    gf_write_sleb32(gf, 0);
    gf_write_u8(gf, 1);
    gf_write_u8(gf, 0);
    gf_write_uleb32(gf, 0);
    gf_write_ref(gf, -1);
    gf_write_ref(gf, -1);
  });
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->unqualifiedMembers[0].useName, uint64_t{kGamma});
  EXPECT_EQ(d->unqualifiedMembers[0].memberSymbolNumber, 300);
  EXPECT_EQ(d->libraries[0].baseName, uint64_t{kDelta});
  EXPECT_EQ(d->linkAgainsts[0].execFullName, uint64_t{kGamma});
  EXPECT_EQ(d->linkAgainsts[0].magic, uint64_t{kDelta});
  EXPECT_EQ(d->linkageStubs[0].linkName, uint64_t{kDelta});
  EXPECT_EQ(d->linkageStubs[0].address.low, 0x8000u);
  EXPECT_EQ(d->linkageStubs[0].size, 16);
  EXPECT_TRUE(STDnm_IsTableLoaded(d, STDNM_STUBS));
  EXPECT_EQ(d->attributes[0].value, uint64_t{kGamma});
  ASSERT_EQ(d->hashDefineHashCount, 3);
  EXPECT_EQ(d->hashDefineHashs[0], -1);
  EXPECT_EQ(d->hashDefineHashs[1], 0);
  EXPECT_EQ(d->hashDefines[0].value, uint64_t{kGamma});
  EXPECT_EQ(d->hashDefines[0].chain, -1);
  EXPECT_EQ(d->hashDefines[0].iLine, 22);
  EXPECT_EQ(d->hashDefines[0].flags, 1);
  EXPECT_EQ(d->traceRegions[0].size, 128);
  EXPECT_EQ(d->traceRegions[0].kind, 10);
  EXPECT_EQ(d->headerSymbols[0].iLine, 7);
  STDnm_DetachFrom(d);
}

// The three references in the update record are all 0, so a dlo file, a label and a library are
// supplied for them to point at.
TEST_F(DnmRead, UpdateInfoByVersion) {
  for (uint32_t version : {20u, 43u}) {
    SCOPED_TRACE(version);
    HandDnm h(version, 1);
    h.table(STDNM_DLO_FILES, 1, [&](GFile* gf) { write_dlo(gf, version, 0); });
    h.table(STDNM_LABELS, 1, [&](GFile* gf) { write_label(gf, version, false, 4, 0); }, {{8, 0}});
    h.table(STDNM_LIBRARIES, 1, [](GFile* gf) { gf_write_index_pair(gf, kBeta, kDelta); });
    h.table(STDNM_UPDATES, 1, [&](GFile* gf) {
      gf_write_index(gf, kAlpha);
      if (version < 21)
        gf_write_index_pair(gf, kBeta, kGamma);
      else
        gf_write_index_triple(gf, kBeta, kGamma, kDelta);
      gf_write_u32(gf, 1234);
      for (int i = 0; i < 3; ++i) gf_write_ref(gf, 0);
    });
    STDnm* d = read(h);
    ASSERT_NE(d, nullptr);
    const STUpdateInfo& u = d->updateInfos[0];
    EXPECT_EQ(u.magic, uint64_t{kBeta});
    EXPECT_EQ(u.updateMagic, uint64_t{kGamma});
    // Version 20 does not store the original update magic, so it repeats the update magic kGamma.
    // From version 21 it has its own place and reads kDelta. The header follows the same rule.
    EXPECT_EQ(u.updateOrigMagic, uint64_t(version < 21 ? kGamma : kDelta));
    EXPECT_EQ(u.modificationTime, 1234);
    STDnm_DetachFrom(d);
  }
}

TEST_F(DnmRead, HashDefineChainOfVersion37IsSixteenBits) {
  HandDnm h(37, 1);
  h.table(STDNM_HASH_DEFINE_HASHS, 1, [](GFile* gf) { gf_write_ref(gf, 0); });
  h.table(STDNM_HASH_DEFINES, 2, [](GFile* gf) {
    // Define 0 ends the chain and define 1 leads back to it. The stored 0xFFFF has to become -1;
    // if it were merely widened it would be 65535, an index far outside the table of two.
    for (uint16_t chain : {uint16_t{0xFFFF}, uint16_t{0}}) {
      gf_write_index_pair(gf, kBeta, kGamma);
      gf_write_u16(gf, chain);
      gf_write_uleb32(gf, 0);
      gf_write_uleb32(gf, 0);
      gf_write_uleb32(gf, 0);
    }
  });
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->hashDefines[0].chain, -1);
  EXPECT_EQ(d->hashDefines[1].chain, 0);
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, StubsOfVersion34CloseTheirBlockOnEntry20) {
  HandDnm h(34, 1);
  h.table(STDNM_STUBS, 1,
          [](GFile* gf) {
            gf_write_index(gf, kDelta);
            gf_write_ref(gf, 3);
            gadr a{0x8000, 0};
            gf_write_adr(gf, &a);
            gf_write_sleb32(gf, 16);
          },
          {});
  // The second argument is the normal configuration; the map makes the writer close the stub block
  // on the entry of the linked-against table.
  STDnm* d = read(h, 0, {{STDNM_STUBS, STDNM_LINKED_AGAINSTS}});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->linkageStubs[0].linkageSectionNumber, 3);
  // The loaded mark goes to the entry that closed the block, not to the one that opened it. The
  // stubs are in memory all the same, so for such files STDnm_IsTableLoaded with STDNM_STUBS does
  // not tell whether stubs are present.
  EXPECT_TRUE(STDnm_IsTableLoaded(d, STDNM_LINKED_AGAINSTS));
  EXPECT_FALSE(STDnm_IsTableLoaded(d, STDNM_STUBS));
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, HeaderSymbolsBefore42OnlyWarn) {
  testsupport::MessageLog log;
  HandDnm h(41, 1);
  // The table claims two records but has no bytes at all. The read can succeed only if the reader
  // consumes nothing for this table.
  h.table(STDNM_HEADER_SYMBOLS, 2, [](GFile*) {});
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.messages()[0].text, "<libst>: [STDnm_HeaderSymbolTableIO: unsupported format\n");
  EXPECT_EQ(log.messages()[0].level, 4u);
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, PackedStringTable) {
  HandDnm h(43, 1);
  h.header.encodingType = 0;
  // The strings as one PACK block (replacing the raw block).
  h.table(STDNM_STRINGS, static_cast<int32_t>(kHandStrings.size()), [&](GFile* gf) {
    int32_t count = 0;
    // The pack buffer is shared state with a fixed order: begin, compress into it through
    // ST_PackBufferPut, copy the bytes out, then end. count is filled in through the pointer, so
    // it is meaningful only after the compression, and scratch must not be used after
    // ST_PackBufferEnd.
    uint8_t* scratch =
        ST_PackBufferBegin(nullptr, static_cast<int32_t>(kHandStrings.size()), &count);
    ST_LzssCompress(kHandStrings.data(), static_cast<int32_t>(kHandStrings.size()),
                    ST_PackBufferPut, nullptr);
    gf_write_u32(gf, 0x5041434B);
    // The packed length goes in front of the data, while the count given to h.table is the
    // unpacked length. The reader needs both, one to find the end of the block and one to size the
    // string table.
    gf_write_sleb32(gf, count);
    gf_write_bytes(gf, scratch, static_cast<uint64_t>(count));
    ST_PackBufferEnd();
  });
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->stringCount, 24);
  EXPECT_STREQ(STDnm_StringFromISS(d, kGamma), "gamma");
  // stringCount counts bytes, so index 24 is one past the stored data. The reader must add a
  // terminating zero there, or the last string could run on into foreign memory.
  EXPECT_EQ(d->strings[24], '\0');
  STDnm_DetachFrom(d);
}

// --- configurations, failures, references ---

HandDnm with_labels_and_dlo(uint32_t version) {
  HandDnm h(version, 1);
  // The lambdas capture by value because the HandDnm is returned and written later, when the
  // version parameter of this function no longer exists.
  h.table(STDNM_DLO_FILES, 1,
          [=](GFile* gf) {
            write_dlo(gf, version, 0);
            uint32_t zero[1] = {0};
            gf_write_u32_array(gf, zero, 1);
          },
          {{STDNM_DLO_FILES_BY_OFFSET, 1}});
  h.table(STDNM_LABELS, 1,
          [=](GFile* gf) {
            write_label(gf, version, false, 4, 0);
            uint32_t zero[1] = {0};
            gf_write_u32_array(gf, zero, 1);
          },
          {{STDNM_LABELS_BY_ADR, 1}});
  // Attributes are loaded under every configuration tested, which shows that a skipped block does
  // not upset the reading of the other tables.
  h.table(STDNM_ATTRIBUTES, 1, [](GFile* gf) {
    gf_write_index(gf, kAlpha);
    gf_write_index(gf, kBeta);
  });
  return h;
}

TEST_F(DnmRead, LoadConfigurations) {
  // Configuration 0 loads everything, 4 leaves out the labels, and 2 leaves out both labels and
  // dlo files. The unknown value 9 is not an error: it loads the same tables as 2 and adds a
  // message.
  struct Case {
    int32_t configuration;
    bool dlo, labels, unknown;
  } cases[] = {{0, true, true, false},
               {2, false, false, false},
               {4, true, false, false},
               {9, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configuration);
    testsupport::MessageLog log;
    HandDnm h = with_labels_and_dlo(43);
    STDnm* d = read(h, c.configuration);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->stringCount, 24);
    EXPECT_EQ(d->attributeCount, 1);
    EXPECT_EQ(d->dloFileCount, c.dlo ? 1 : 0);
    // An index table is skipped together with the records it points into, so no index is left
    // without its table.
    EXPECT_EQ(d->dloFileByOffsetCount, c.dlo ? 1 : 0);
    EXPECT_EQ(d->linkLabelCount, c.labels ? 1 : 0);
    EXPECT_EQ(d->linkLabelByAdrCount, c.labels ? 1 : 0);
    // The table maximum comes from the file and stays 1 even when the labels were skipped. Loops
    // over linkLabels therefore have to use linkLabelCount as their bound.
    EXPECT_EQ(STDnm_TableMax(d, STDNM_LABELS), 1);
    size_t unknown = 0;
    for (const testsupport::LoggedMessage& m : log.messages())
      if (m.text == "<libst>: Unknown load configuration") ++unknown;
    EXPECT_EQ(unknown, c.unknown ? 1u : 0u);
    // Together with the count above this shows that skipping tables logs nothing of its own.
    EXPECT_EQ(log.size(), unknown);
    STDnm_DetachFrom(d);
  }
}

TEST_F(DnmRead, CallersObjectIsReleasedButKeptOnFailure) {
  testsupport::MessageLog log;
  HandDnm h(39, 1);
  h.table(STDNM_LABELS, 1, [](GFile* gf) { write_label(gf, 39, false, -1, 0); });
  // The path is made by hand because the read() helper passes a null object and so cannot test one
  // owned by the caller.
  path_ = file("own.dnm");
  h.write(path_);
  STDnm own;
  // own lives on the stack, so the reader may release what the object holds but not the object
  // itself. The pointers must be null afterwards, or the caller could free them a second time.
  EXPECT_EQ(STDnm_Read(&own, nullptr, path_.c_str(), 0), nullptr);
  EXPECT_EQ(own.linkLabels, nullptr);
  EXPECT_EQ(own.strings, nullptr);
  EXPECT_EQ(own.dnmPath, nullptr);
  EXPECT_EQ(own.magic, nullptr);
}

TEST_F(DnmRead, ReadsAContainerInsideALargerFile) {
  HandDnm h(43, 1);
  std::string inner = file("inner.dnm");
  h.write(inner);
  Bytes bytes(100, 0x5A);
  Bytes dnm = read_file(inner);
  bytes.insert(bytes.end(), dnm.begin(), dnm.end());
  std::string outer = file("outer.bin");
  write_file(outer, bytes);
  std::FILE* f = std::fopen(outer.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Reading starts at the current position of the stream. The container was written as a file of
  // its own, so positions inside it have to be taken relative to these 100 bytes.
  std::fseek(f, 100, SEEK_SET);
  // archive.o does not exist and is not opened, since a stream is given. The name serves only to
  // derive the .dnm and .dla paths.
  STDnm* d = STDnm_Read(nullptr, f, "archive.o", 0);
  // The stream remains the caller's to close. Everything checked below must already be in memory
  // by then.
  std::fclose(f);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->dnmPath, "archive.dnm");
  EXPECT_STREQ(d->dlaPath, "archive.dla");
  EXPECT_EQ(d->stringCount, 24);
  STDnm_DetachFrom(d);
}

TEST_F(DnmRead, ReferenceCounts) {
  HandDnm h(43, 1);
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(STDnm_AttachTo(d), d);
  EXPECT_EQ(d->refCount, 2);
  // Detaching returns null whether or not the object was freed, so assigning the result to the
  // pointer clears it in both cases. Here a second reference remains, and d may still be used.
  EXPECT_EQ(STDnm_DetachFrom(d), nullptr);
  EXPECT_EQ(d->refCount, 1);
  EXPECT_EQ(STDnm_DetachFrom(d), nullptr);  // frees; the sanitizers see any leak
  EXPECT_EQ(STDnm_AttachTo(nullptr), nullptr);
  EXPECT_EQ(STDnm_DetachFrom(nullptr), nullptr);
}

TEST_F(DnmRead, FreeWarnsAboutUpdateLinksLeft) {
  testsupport::MessageLog log;
  HandDnm h(43, 1);
  STDnm* d = read(h);
  ASSERT_NE(d, nullptr);
  STDnm other{};
  // The link points at an object on the stack, so freeing d must not free what it links to.
  // STDnm_Free only warns and names the file.
  d->nextUpdate = &other;
  STDnm_Free(d);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.messages()[0].text,
            "<libst>: [STDnm_Free]: update links present for \"" + path_ + "\"");
}

}  // namespace
}  // namespace sttest
