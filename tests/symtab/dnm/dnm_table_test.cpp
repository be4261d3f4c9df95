// The .dnm table directory (names, sizes, configurations, growth), checked
// record access, string references and the corruption reporter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "support/message_log.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/dnm_support.h"

namespace sttest {
namespace {

// The lookups accept a null STDnm, so names do not depend on an open table. Counting the entries
// not called "Unknown" shows that each index from 0 to 35 has a name, while -1 and 36, one step
// outside at either end, fall back to "Unknown".
TEST(DnmTables, TranscribedTableList) {
  STDnm* d = nullptr;
  int32_t rows = 0;
  for (int32_t t = 0; t < 36; ++t)
    if (std::strcmp(STDnm_TableName(d, t), "Unknown") != 0) ++rows;
  EXPECT_EQ(rows, 36);
  EXPECT_STREQ(STDnm_TableName(d, 12), "Types / Use Name");
  // Tables 12 and 28 share this name, so a name alone does not identify a table.
  EXPECT_STREQ(STDnm_TableName(d, 28), "Types / Use Name");
  EXPECT_STREQ(STDnm_TableName(d, 0), "Strings");
  EXPECT_STREQ(STDnm_TableName(d, 31), "HashDefineHashs");
  EXPECT_STREQ(STDnm_TableName(d, 35), "Header Symbols");
  EXPECT_STREQ(STDnm_TableName(d, 36), "Unknown");
  EXPECT_STREQ(STDnm_TableName(d, -1), "Unknown");
  EXPECT_EQ(STDnm_TableRecordSize(d, 36), -1);
  // Table 33 is an index over table 12. Its first version is -1 because files do not store it,
  // whereas table 35 has a real first version, 42.
  EXPECT_EQ(STDnm_TableIndexOf(33), 12);
  EXPECT_EQ(STDnm_TableFirstVersion(33), -1);
  EXPECT_EQ(STDnm_TableFirstVersion(35), 42);
}

TEST(DnmTables, RecordSizesAreTheRecordLayouts) {
  const struct {
    int32_t table, size;
  } rows[] = {{0, 1},   {1, 104}, {2, 168}, {3, 104}, {4, 4},   {7, 104},
              {12, 48}, {14, 24}, {15, 56}, {20, 48}, {24, 32}, {27, 24},
              {30, 16}, {31, 4},  {32, 48}, {33, 8},  {34, 16}, {35, 12}};
  for (auto r : rows) EXPECT_EQ(STDnm_TableRecordSize(nullptr, r.table), r.size) << r.table;
  // These tie two rows above, table 1 at 104 bytes and table 2 at 168, to the compiled structs, so
  // a struct cannot change size without the directory following.
  EXPECT_EQ(sizeof(STSection), 104u);
  EXPECT_EQ(sizeof(STDloFile), 168u);
}

TEST(DnmTables, FlagByteAfterTheStorageClass) {
  // The demux core reads bit 0 of the byte after a section's storage class
  // as flag 3 (code).
  EXPECT_EQ(offsetof(STSection, flags), offsetof(STSection, sc) + 1);
  STSection s{};
  // Flag numbers are not plain bit positions: 3 lands on bit 0 of the first byte, 9 on bit 1 of
  // the second. Flag 10 must still read clear afterwards.
  STSection_SetFlag(&s, 3, true);
  EXPECT_EQ(s.flags[0], 0x01);
  STSection_SetFlag(&s, 9, true);
  EXPECT_EQ(s.flags[1], 0x02);
  EXPECT_FALSE(STSection_Flag(&s, 10));
}

TEST(DnmTables, IndexLimitChecksInOrder) {
  // The header check runs these in the order transcribed; each names its
  // index table's max first.
  const struct {
    int32_t index, main;
    const char* message;
  } rows[] = {
      {4, 3, "SourceFileByBaseNames max 2 > SourceFiles max 1"},
      {5, 3, "SourceFileByRelNames max 2 > SourceFiles max 1"},
      {6, 3, "SourceFileByFullNames max 2 > SourceFiles max 1"},
      {17, 2, "DloFileByOffsets max 2 > DloFiles max 1"},
      {18, 2, "DloFileUpdateLinks max 2 > DloFiles max 1"},
      {8, 7, "LinkLabelByAdrs max 2 > LinkLabel max 1"},
      {9, 7, "LinkLabelByUseNames max 2 > LinkLabel max 1"},
      {10, 7, "LinkLabelByMangledNames max 2 > LinkLabel max 1"},
      {11, 7, "LinkLabelByLinkNames max 2 > LinkLabel max 1"},
      {16, 7, "LinkLabelByStaticIDbgSyms max 2 > LinkLabel max 1"},
      {19, 7, "LinkLabelUpdateLinks max 2 > LinkLabel max 1"},
      {21, 7, "LinkLabelByAdrAgainsts max 2 > LinkLabel max 1"},
      {22, 7, "LinkLabelByRegs max 2 > LinkLabel max 1"},
      {23, 7, "LinkLabelByRegPlusOffsets max 2 > LinkLabel max 1"},
      {13, 12, "TypeByMangledNames max 2 > Types max 1"},
      {28, 12, "TypeByUseNames max 2 > Types max 1"},
      {33, 12, "CppTypesByRevUseName max 2 > Types max 1"},
      {29, 1, "SectionByAdr max 2 > Section max 1"},
      {25, 24, "LinkageStubByLinkNames max 2 > LinkageStubs max 1"},
      {26, 24, "LinkageStubByAdrs max 2 > LinkageStubs max 1"},
  };
  // With every index one longer than its main table, the first row fails;
  // fixing each row in turn shows the next.
  STDnm d{};
  // With these fields filled in, only the max limits can still fail, which the final call
  // returning 0 confirms.
  d.version = 43;
  d.bytesPerTextAddressUnit = d.bytesPerDataAddressUnit = 1;
  d.numTables = 36;
  // Main tables repeat across rows (7 serves nine of them), but none is also an index table, so no
  // assignment here undoes another.
  for (auto r : rows) {
    d.directory[r.main].max = 1;
    d.directory[r.index].max = 2;
  }
  for (auto r : rows) {
    // A new log per row makes the size of 1 mean that the check stops at its first failure instead
    // of reporting the later rows too.
    testsupport::MessageLog log;
    EXPECT_EQ(STDnm_CheckHeadSanity(&d), 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.messages()[0].text,
              std::string("<libst>: [STDnm_CheckHeadSanity] Invalid ") + r.message);
    // Equal sizes pass, since 1 > 1 is false, so the next call gets past this row and stops at the
    // following one.
    d.directory[r.index].max = 1;
  }
  EXPECT_EQ(STDnm_CheckHeadSanity(&d), 0);
}

TEST(DnmTables, LoadConfigurationMasks) {
  const struct {
    int32_t configuration;
    std::vector<int32_t> read;  // empty: all 36
  } cases[] = {
      {0, {}},          {1, {}},          {2, {0, 30}}, {3, {0, 30}}, {4, {0, 2, 17, 18, 30}},
      {5, {0, 14, 30}}, {6, {0, 14, 30}}, {9, {0, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configuration);
    testsupport::MessageLog log;
    // Left uninitialized on purpose of the check below: the function has to write all 36 entries,
    // zeros as well as ones.
    int32_t mask[36];
    EXPECT_EQ(STDnm_LoadConfigurationMask(c.configuration, mask), 0);
    for (int32_t t = 0; t < 36; ++t) {
      bool want = c.read.empty() || std::find(c.read.begin(), c.read.end(), t) != c.read.end();
      EXPECT_EQ(mask[t], want ? 1 : 0) << t;
    }
    // Configuration 9 still returns 0 and gets the same mask as 2 and 3, tables 0 and 30, but it
    // is the one case that logs a message.
    EXPECT_EQ(log.size(), c.configuration == 9 ? 1u : 0u);
  }
  EXPECT_EQ(STDnm_LoadConfigurationMask(0, nullptr), 1);
}

TEST(DnmTables, GrowingTables) {
  ST_InitDebugFlagNames();
  STDnm d{};
  // A resize sets the count and the max together, here both to 100.
  EXPECT_EQ(STDnm_TableResize(&d, STDNM_LABELS, 100), 0);
  EXPECT_EQ(d.linkLabelCount, 100);
  EXPECT_EQ(STDnm_TableMax(&d, STDNM_LABELS), 100);
  STDnm_TableSetSize(&d, STDNM_LABELS, 96);
  // Max is set by hand so that the reserve starts from a known state: 96 records in use and room
  // for 100.
  d.directory[STDNM_LABELS].max = 100;
  // 96 + 8 = 104 does not fit in 100, so the array grows to 128. Reserving makes room only; the
  // count stays at 96.
  STDnm_TableReserve(&d, STDNM_LABELS, 8);
  EXPECT_EQ(STDnm_TableMax(&d, STDNM_LABELS), 128);
  EXPECT_EQ(d.linkLabelCount, 96);
  d.linkLabels[127].iSym = 5;  // the grown array holds max records
  // The same request now fits, 104 being within 128, so nothing grows.
  STDnm_TableReserve(&d, STDNM_LABELS, 8);
  EXPECT_EQ(STDnm_TableMax(&d, STDNM_LABELS), 128);
  // An amount of 0 asks for the default growth, which works from the count and not from the max: 2
  // * 96 + 1 = 193, where the max of 128 would have given 257.
  STDnm_TableGrow(&d, STDNM_LABELS, 0);
  EXPECT_EQ(STDnm_TableMax(&d, STDNM_LABELS), 2 * 96 + 1);
  // The index table is sized from the max of the labels plus the extra 3, so 193 + 3 = 196; the
  // count of 96 would have given 99.
  STDnm_TableSizeFromTable(&d, STDNM_LABELS_BY_ADR, STDNM_LABELS, 3);
  EXPECT_EQ(STDnm_TableMax(&d, STDNM_LABELS_BY_ADR), 196);
  {
    // The report is switched on for this block only; the destructor puts the old flag value back
    // before the calls below.
    FlagSetting report(STFLAG_reportTableDoubling, 1);
    testsupport::MessageLog log;
    STDnm_TableGrow(&d, STDNM_LIBRARIES, 3);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.messages()[0].text, "<libst>: [STDnm_TableDouble] Libraries from 0 to 3");
  }
  // Index 36 is one past the last table and -1 one before the first; both are refused without
  // touching an entry.
  EXPECT_EQ(STDnm_TableDouble(&d, 36, 4), -1);
  EXPECT_EQ(STDnm_TableCountPtr(&d, 36), nullptr);
  EXPECT_EQ(STDnm_TableArrayPtr(&d, -1), nullptr);
  STDnm_TablesFree(&d);
  EXPECT_EQ(d.linkLabels, nullptr);
  EXPECT_EQ(d.linkLabelCount, 0);
}

TEST(DnmTables, CheckedAccessors) {
  STDnm d{};
  STDnm_TableResize(&d, STDNM_SECTIONS, 2);
  STDnm_TableResize(&d, STDNM_DLO_FILES, 1);
  STDnm_TableResize(&d, STDNM_TYPES, 1);
  testsupport::MessageLog log;
  // -1 stands for "no section" and gives null without a message. Other indexes outside the table,
  // such as -2 or 2 with two sections, give null and a message.
  EXPECT_EQ(STDnm_SectionFromISection(&d, -1), nullptr);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(STDnm_SectionFromISection(&d, 1), &d.sections[1]);
  EXPECT_EQ(STDnm_SectionFromISection(&d, -2), nullptr);
  EXPECT_EQ(STDnm_SectionFromISection(&d, 2), nullptr);
  EXPECT_EQ(STDnm_UserTypeFromIUserType(&d, 1), nullptr);
  // The library table was never sized, so even index 0 is out of range.
  EXPECT_EQ(STDnm_LibraryFromILibrary(&d, 0), nullptr);
  EXPECT_EQ(STDnm_DbgFromIDbg(&d, 0), nullptr);  // not loaded: no message
  EXPECT_EQ(STDnm_DbgFromIDbg(&d, 4), nullptr);
  // The log joins the messages in call order with a "|" after each, so this one string also proves
  // that the silent calls added nothing.
  EXPECT_EQ(log.texts(),
            "<libst>: bad iSection (-2)|<libst>: bad iSection (2)|<libst>: bad iIserType (1)|"
            "<libst>: bad iLibrary (0)|<libst>: bad iDbg (4)|");
  STDnm_TablesFree(&d);
}

TEST(DnmTables, UpdateLinkTranslations) {
  STDnm d{};
  d.version = 43;
  STDnm_TableResize(&d, STDNM_LABELS, 10);
  STDnm_TableResize(&d, STDNM_LABEL_UPDATE_LINKS, 3);
  // Labels from index 6 on have update links, found at the label's index minus 6: label 7 reads
  // entry 1, which is 41. Label 2 lies before the range, and label 9 maps to 3, one past the last
  // entry.
  d.firstUpdateLinkedLinkLabel = 6;
  for (uint32_t i = 0; i < 3; ++i) d.linkLabelUpdateLinks[i] = 40 + i;
  testsupport::MessageLog log;
  EXPECT_EQ(STDnm_ILinkLabelUpdateLinkFromLinkLabel(&d, &d.linkLabels[7]), 41);
  EXPECT_EQ(STDnm_ILinkLabelUpdateLinkFromLinkLabel(&d, &d.linkLabels[2]), -1);  // silently
  EXPECT_EQ(STDnm_ILinkLabelUpdateLinkFromLinkLabel(&d, &d.linkLabels[9]), -1);  // silently
  EXPECT_EQ(STDnm_ILinkLabelUpdateLinkFromLinkLabel(&d, nullptr), -1);
  EXPECT_EQ(log.size(), 0u);
  d.firstUpdateLinkedLinkLabel = 0;
  // With the first linked label at 0 the position is 12 - 0 = 12, beyond the ten labels as well as
  // the three links, and this time it is reported.
  EXPECT_EQ(STDnm_ILinkLabelUpdateLinkFromLinkLabel(&d, &d.linkLabels[0] + 12), -1);
  EXPECT_EQ(log.texts(), "<libst>: bad iLinkLabelUpdateLink (12)|");
  // Position 1 would be valid here, so the -1 comes from the version alone; the header stores the
  // first-link fields from version 22 on.
  d.version = 21;
  EXPECT_EQ(STDnm_ILinkLabelUpdateLinkFromLinkLabel(&d, &d.linkLabels[1]), -1);

  d.version = 43;
  STDnm_TableResize(&d, STDNM_DLO_FILES, 2);
  STDnm_TableResize(&d, STDNM_DLO_FILE_UPDATE_LINKS, 1);
  d.dloFileUpdateLinks[0] = 9;
  d.firstUpdateLinkedDloFile = 1;
  EXPECT_EQ(STDnm_IDloFileUpdateLinkFromDloFile(&d, &d.dloFiles[1]), 9);
  // Without this the earlier label message would still be in the text compared below.
  log.clear();
  // The message gives the translated position, 5 - 1 = 4, not the file's own index.
  EXPECT_EQ(STDnm_IDloFileUpdateLinkFromDloFile(&d, &d.dloFiles[0] + 5), -1);
  EXPECT_EQ(log.texts(), "<libst>: bad iDloFileUpdateLink (4)|");
  STDnm_TablesFree(&d);
}

TEST(DnmTables, StringReferences) {
  ST_InitDebugFlagNames();
  STDnm d{};
  STDnm_TableResize(&d, STDNM_STRINGS, static_cast<int32_t>(kHandStrings.size()));
  std::memcpy(d.strings, kHandStrings.data(), kHandStrings.size());
  EXPECT_STREQ(STDnm_StringFromISS(&d, kBeta), "beta");
  EXPECT_STREQ(STDnm_StringFromISS(&d, 0), "");
  const char* text = "in memory";
  // XOR with the mask marks the value as an address instead of a table offset. The lookup must
  // undo it and hand back the very same pointer, hence EXPECT_EQ on pointers and not a string
  // comparison.
  ISS tagged = reinterpret_cast<uintptr_t>(text) ^ memoryResidentStringBits.mask;
  if (memoryResidentStringBits.mask != 0) {
    EXPECT_EQ(STDnm_StringFromISS(&d, tagged), text);
  }
  testsupport::MessageLog log;
  if (memoryResidentStringBits.mask == 0x8000000000000000ull) {
    // The table size is not an offset, and carries no tag bit.
    EXPECT_STREQ(STDnm_StringFromISS(&d, kHandStrings.size()), "<BAD_ISS>");
    ASSERT_EQ(log.size(), 1u);
    // Finding the text at position 0 makes this a prefix test on the format, so the values printed
    // after it are left open.
    EXPECT_EQ(log.messages()[0].format.rfind("<libst>: memory string collides", 0), 0u);
  }
  STDnm_TablesFree(&d);
}

TEST(DnmTables, ContainerErrorCheck) {
  GFile gf{};
  char path[] = "x.dnm";
  gf.path = path;
  testsupport::MessageLog log;
  EXPECT_EQ(ST_CheckFileError(&gf, 0, "reading .dnm header"), 0);
  EXPECT_EQ(ST_CheckFileError(&gf, 1, "reading .dnm header"), -1);
  // The error state kept in the file is enough to fail the check, even with a result argument of
  // 0.
  gf.checkError = true;
  EXPECT_EQ(ST_CheckFileError(&gf, 0, "writing .dnm header"), -1);
  EXPECT_EQ(log.texts(),
            "<libst>: while reading .dnm header in \"x.dnm\"|"
            "<libst>: while writing .dnm header in \"x.dnm\"|");
  // gf was declared before path and so is destroyed after it; the pointer is dropped while the
  // array still exists.
  gf.path = nullptr;
}

TEST(DnmTables, CorruptionReportsAreRememberedOnceWithoutASymbolTable) {
  // The remembered message belongs to no object and may be left over from an earlier test, so it
  // is taken and freed first. The second argument chooses between taking the message and only
  // copying it.
  gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  ST_ReportCorruption(nullptr, true, "first %s", "a.dnm");
  ST_ReportCorruption(nullptr, false, "second %s", "b.dnm");  // dropped: one is remembered
  int32_t code = 0;
  // Copying leaves the remembered message in place, so the later take still finds it. The caller
  // owns both strings and frees each one.
  char* copy = ST_LastCorruptionMessage(&code, false);
  EXPECT_STREQ(copy, "first a.dnm");
  EXPECT_EQ(code, 11);
  gen_free_hook(copy);
  char* taken = ST_LastCorruptionMessage(&code, true);
  EXPECT_STREQ(taken, "first a.dnm");
  gen_free_hook(taken);
  EXPECT_EQ(ST_LastCorruptionMessage(&code, false), nullptr);
  EXPECT_EQ(code, 0);  // taking clears the code
  // Once the first message is taken the slot is free again, and a report with false as its second
  // argument is remembered like any other.
  ST_ReportCorruption(nullptr, false, "third");
  taken = ST_LastCorruptionMessage(&code, true);
  EXPECT_STREQ(taken, "third");
  gen_free_hook(taken);
  // A null format only sets the code.
  ST_ReportCorruption(nullptr, true, nullptr);
  EXPECT_EQ(ST_LastCorruptionMessage(&code, false), nullptr);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(ST_SetCorruptionSymbolTable(nullptr), nullptr);
}

}  // namespace
}  // namespace sttest
