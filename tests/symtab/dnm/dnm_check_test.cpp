// The .dnm sanity checks: one damaged file per message, made from the
// generated fixture's description with one value changed, and the checks'
// edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "symtab/dnm_support.h"
#include "support/message_log.h"
#include "stgen/dnm_json.h"
#include "symtab/dnm/st_dnm.h"

namespace sttest {
namespace {

// Builds a .dnm from a parsed JSON description, changes the in-memory STDnm, writes it and reads
// it back, then compares the reader's result and messages with what the sanity checks should give.
// In DnmCheck, expect_refused and expect_accepted both go through read_changed, which gives each
// change a fresh object and file. The DnmHeadCheck tests skip the file and call the check
// functions on a zeroed STDnm. kStrings ties the name cases to the fixture: offset 190 is the
// first one past the string table, 189 the last one inside it.
constexpr uint64_t kStrings = 190;  // bytes of the fixture's string table

// Formats a value the way the checks print name offsets and time stamps, in lower-case hexadecimal
// without padding: 190 gives 0xbe. The I64 length prefix is not standard C, so the format needs
// gen_snprintf rather than std::snprintf.
std::string hex(uint64_t v) {
  char buf[32];
  gen_snprintf(buf, sizeof buf, "0x%I64x", v);
  return buf;
}

// Keeps one parsed description for the length of a test. A change is applied to the STDnm built
// from it and not to the description, so cases in a loop do not affect one another.
class DnmCheck : public GFileFixture {
 protected:
  void SetUp() override {
    GFileFixture::SetUp();
    Bytes text = read_file(dnm_fixture("full43.json"));
    // read_file returns bare bytes and json_parse_text gets no length, so the text needs its own
    // terminating zero.
    text.push_back(0);
    UTString error;
    description_ = json_parse_text(reinterpret_cast<const char*>(text.data()), &error);
    ASSERT_NE(description_, nullptr);
    gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  }
  void TearDown() override {
    json_free(description_);
    gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  }

  // The fixture with `change` applied, written and read back; the messages
  // of the read in `log`.
  STDnm* read_changed(const std::function<void(STDnm*)>& change, testsupport::MessageLog& log) {
    // The counter gives each call its own file name, c0.dnm, c1.dnm and so on within a test, and
    // path_ keeps the latest for the message expect_refused builds.
    path_ = file("c" + std::to_string(n_++) + ".dnm");
    std::string why;
    int32_t compress = 1;
    // The path is handed over here because STDnm_Write takes none of its own: it writes to the one
    // the object was built with.
    STDnm* d = dnmjson::from_json(description_, path_.c_str(), &compress, &why);
    EXPECT_NE(d, nullptr) << why;
    if (d == nullptr) return nullptr;
    change(d);
    EXPECT_EQ(STDnm_Write(d), 0);
    STDnm_Free(d);
    // Messages from building and writing are dropped, which lets expect_refused treat the first
    // entry as the reader's own.
    log.clear();
    STDnm* r = STDnm_Read(nullptr, nullptr, path_.c_str(), 0);
    gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
    return r;
  }

  // Expects the read to be refused at `pos` with exactly `message` first.
  void expect_refused(const std::function<void(STDnm*)>& change, const std::string& message,
                      int32_t pos) {
    // A refused read logs at least two messages: the check's own first and the reader's closing
    // line last. Others may stand between them, so just the two ends are compared.
    testsupport::MessageLog log;
    STDnm* r = read_changed(change, log);
    EXPECT_EQ(r, nullptr);
    if (r != nullptr) STDnm_DetachFrom(r);
    ASSERT_GE(log.size(), 2u) << log.texts();
    EXPECT_EQ(log.messages()[0].text, "<libst>: " + message);
    EXPECT_EQ(log.messages()[0].level, 3u);
    std::string failed =
        "<libst>: failed while reading \"" + path_ + "\" (pos " + std::to_string(pos) + ", errno ";
    // Compared as a prefix, which leaves the errno value after it open. The pos number inside the
    // prefix tells which reading step gave up, such as 10 for link labels.
    EXPECT_EQ(log.messages().back().text.compare(0, failed.size(), failed), 0)
        << log.messages().back().text;
  }

  // Passes when the read returns an object; messages logged along the way do not fail it but are
  // shown if the read is refused.
  void expect_accepted(const std::function<void(STDnm*)>& change) {
    testsupport::MessageLog log;
    STDnm* r = read_changed(change, log);
    EXPECT_NE(r, nullptr) << log.texts();
    if (r != nullptr) STDnm_DetachFrom(r);
  }

  JsonValue* description_ = nullptr;
  std::string path_;
  int n_ = 0;
};

// The control for the refusals below: the fixture must read back when nothing is changed, or a
// refusal would say nothing about the changed value.
TEST_F(DnmCheck, FixtureReadsClean) {
  expect_accepted([](STDnm*) {});
}

// One damage and the expected answer. The message is the first log text without its library
// prefix, and pos is the reading step: 2 for the header, 30 for the check made after the tables.
struct Case {
  const char* what;
  std::function<void(STDnm*)> change;
  std::string message;
  int32_t pos;
};

// Many values sit just past a limit, such as sc 43 where 42 is accepted. Others depend on the
// fixture's counts: with one dlo file a label's iDbg of 1 is invalid, and with two labels an index
// entry of 7 is.
TEST_F(DnmCheck, OneDamagedFilePerMessage) {
  const int64_t now = gen_time(nullptr);
  // 101 days ahead is refused, while the 99 days used in ValuesAtTheEdgeOfTheirRange are accepted,
  // so the limit on future time stamps lies between. It moves with the current time, so the value
  // cannot be a constant.
  const int32_t late = static_cast<int32_t>(now + 101 * 86400);
  // A 32-bit name offset with its top bit set is printed sign-extended to 64 bits, so 0x80000000
  // appears as 0xffffffff80000000.
  const std::string big = hex(0xFFFFFFFF80000000ull);
  const std::string end = hex(kStrings);
  const Case cases[] = {
      // header
      {"endian", [](STDnm* d) { d->endianFlag = 2; },
       "[STDnm_CheckHeadSanity] Invalid endian flag (2)", 2},
      {"format", [](STDnm* d) { d->objectModuleFormat = 4; },
       "[STDnm_CheckHeadSanity] Invalid object module format (4)", 2},
      {"type", [](STDnm* d) { d->objectModuleType = 4; },
       "[STDnm_CheckHeadSanity] Invalid object module type (4)", 2},
      {"text unit", [](STDnm* d) { d->bytesPerTextAddressUnit = 0; },
       "[STDnm_CheckHeadSanity] Invalid bytes per text address unit (0)", 2},
      {"data unit", [](STDnm* d) { d->bytesPerDataAddressUnit = 33; },
       "[STDnm_CheckHeadSanity] Invalid bytes per data address unit (33)", 2},
      {"abi", [](STDnm* d) { d->cppAbiStyle = 8; },
       "[STDnm_CheckHeadSanity] Invalid C++ ABI style (8)", 2},
      {"mangle", [](STDnm* d) { d->cppMangleStyle = 7; },
       "[STDnm_CheckHeadSanity] Invalid C++ mangle style (7)", 2},
      {"encoding", [](STDnm* d) { d->encodingType = 2; },
       "[STDnm_CheckHeadSanity] Invalid encodingType (2)", 2},
      {"second size", [](STDnm* d) { d->directory[5].secondSize = 21; },
       "[STDnm_CheckHeadSanity] Invalid max 21 for table with index 5", 2},
      {"index max", [](STDnm* d) { STDnm_TableResize(d, STDNM_LABELS_BY_USE_NAME, 3); },
       "[STDnm_CheckHeadSanity] Invalid LinkLabelByUseNames max 3 > LinkLabel max 2", 2},
      // sections (step 7)
      {"section sc", [](STDnm* d) { d->sections[1].sc = 43; },
       "[STDnm_CheckSectionSanity] Invalid link label sc (43)", 7},
      {"section name", [](STDnm* d) { d->sections[0].name = 0x80000000u; },
       "[STDnm_CheckSectionSanity] Invalid name (" + big + ")", 7},
      {"section second name", [](STDnm* d) { d->sections[0].secondName = kStrings; },
       "[STDnm_CheckSectionSanity] Invalid secondName (" + end + ")", 7},
      // dlo files (step 8)
      {"dlo name", [](STDnm* d) { d->dloFiles[0].path = kStrings; },
       "[STDnm_CheckDloFileSanity] Invalid path (" + end + ")", 8},
      {"dlo magic", [](STDnm* d) { d->dloFiles[0].magic = 0x80000000u; },
       "[STDnm_CheckDloFileSanity] Invalid magic (" + big + ")", 8},
      {"dlo replaced magic", [](STDnm* d) { d->dloFiles[0].replacedMagic = 0xFFFFFFFFu; },
       "[STDnm_CheckDloFileSanity] Invalid replacedMagic (0xffffffffffffffff)", 8},
      {"dlo top-level file", [](STDnm* d) { d->dloFiles[0].iTopLevelSourceFile = 1; },
       "[STDnm_CheckDloFileSanity] Invalid iTopLevelSourceFile (1)", 8},
      {"dlo library", [](STDnm* d) { d->dloFiles[0].iLibrary = 1; },
       "[STDnm_CheckDloFileSanity] Invalid iLibrary (1)", 8},
      {"dlo time", [=](STDnm* d) { d->dloFiles[0].timeStamp = late; },
       "[STDnm_CheckDloFileSanity] Invalid timeStamp (" + hex(static_cast<uint32_t>(late)) + ")",
       8},
      {"dlo language", [](STDnm* d) { d->dloFiles[0].language = 17; },
       "[STDnm_CheckDloFileSanity] Invalid dlo file language (17)", 8},
      // source files (step 9)
      {"file name", [](STDnm* d) { d->sourceFiles[0].relName = kStrings; },
       "[STDnm_CheckSourceFileSanity] Invalid relName (" + end + ")", 9},
      {"file iDbg", [](STDnm* d) { d->sourceFiles[0].iDbg = 1; },
       "[STDnm_CheckSourceFileSanity] Invalid source file iDbg (1)", 9},
      {"file iFile", [](STDnm* d) { d->sourceFiles[0].iFile = -2; },
       "[STDnm_CheckSourceFileSanity] Invalid source file iFile (-2)", 9},
      {"file language", [](STDnm* d) { d->sourceFiles[0].language = 29; },
       "[STDnm_CheckSourceFileSanity] Invalid source file language (29)", 9},
      // link labels (step 10)
      {"label name", [](STDnm* d) { d->linkLabels[1].mangleName = kStrings; },
       "[STDnm_CheckLinkLabelSanity] Invalid mangleName (" + end + ")", 10},
      {"label iDbg", [](STDnm* d) { d->linkLabels[0].iDbg = 1; },
       "[STDnm_CheckLinkLabelSanity] Invalid link label iDbg (1)", 10},
      {"label iSym", [](STDnm* d) { d->linkLabels[0].iSym = -2; },
       "[STDnm_CheckLinkLabelSanity] Invalid link label iSym (-2)", 10},
      {"label file", [](STDnm* d) { d->linkLabels[0].iSourceFile = 1; },
       "[STDnm_CheckLinkLabelSanity] Invalid link label iSourceFile (1)", 10},
      {"label size", [](STDnm* d) { d->linkLabels[0].size = -7; },
       "[STDnm_CheckLinkLabelSanity] Invalid link label size (-7)", 10},
      {"label sc", [](STDnm* d) { d->linkLabels[0].sc = 43; },
       "[STDnm_CheckLinkLabelSanity] Invalid link label sc (43)", 10},
      {"label llc", [](STDnm* d) { d->linkLabels[0].llc = 23; },
       "[STDnm_CheckLinkLabelSanity] Invalid link label llc (23)", 10},
      // user types (step 11)
      {"type name", [](STDnm* d) { d->userTypes[0].mangledName = kStrings; },
       "[STDnm_CheckTypeSanity] Invalid mangledName (" + end + ")", 11},
      {"type iDbg", [](STDnm* d) { d->userTypes[0].iDbg = 2; },
       "[STDnm_CheckTypeSanity] Invalid iDbg index (2)", 11},
      {"type iSym", [](STDnm* d) { d->userTypes[0].iSym = -1; },
       "[STDnm_CheckTypeSanity] Invalid iSym index (-1)", 11},
      {"type size", [](STDnm* d) { d->userTypes[0].size = -1; },
       "[STDnm_CheckTypeSanity] Invalid type size (-1)", 11},
      {"type stm", [](STDnm* d) { d->userTypes[0].stm = 29; },
       "[STDnm_CheckTypeSanity] Invalid type stm (29)", 11},
      // unqualified members (12), libraries (13), updates (14), link-againsts (15)
      {"member name", [](STDnm* d) { d->unqualifiedMembers[0].useName = kStrings; },
       "[STDnm_CheckUnqualifiedMemberSanity] Invalid useName (" + end + ")", 12},
      {"member type", [](STDnm* d) { d->unqualifiedMembers[0].userTypeNumber = 1; },
       "[STDnm_CheckUnqualifiedMemberSanity] Invalid user type index (1)", 12},
      {"member symbol", [](STDnm* d) { d->unqualifiedMembers[0].memberSymbolNumber = -1; },
       "[STDnm_CheckUnqualifiedMemberSanity] Invalid symbol member index (-1)", 12},
      {"library name", [](STDnm* d) { d->libraries[0].baseName = kStrings; },
       "[STDnm_CheckLibrarySanity] Invalid baseName (" + end + ")", 13},
      {"update name", [](STDnm* d) { d->updateInfos[0].updateOrigMagic = kStrings; },
       "[STDnm_CheckUpdateInfoSanity] Invalid updateOrigMagic (" + end + ")", 14},
      {"update time", [=](STDnm* d) { d->updateInfos[0].modificationTime = late; },
       "[STDnm_CheckUpdateInfoSanity] Invalid modificationTime (" +
           hex(static_cast<uint32_t>(late)) + ")",
       14},
      {"update dlo", [](STDnm* d) { d->updateInfos[0].iDloFileBase = 1; },
       "[STDnm_CheckUpdateInfoSanity] Invalid update info iDloFleBase (1)", 14},
      {"update label", [](STDnm* d) { d->updateInfos[0].iLinkLabelBase = 2; },
       "[STDnm_CheckUpdateInfoSanity] Invalid update info iLinkLabelBase (2)", 14},
      {"update library", [](STDnm* d) { d->updateInfos[0].iLibraryBase = -1; },
       "[STDnm_CheckUpdateInfoSanity] Invalid update info iLibraryBase (-1)", 14},
      {"update without libraries",
       [](STDnm* d) {
         // The dlo file must stop naming a library before the table is emptied. An index left at 0
         // would be refused in step 8, and the read would not get to the update record in step 14.
         d->dloFiles[0].iLibrary = -1;
         // The directory max and the table size both go to 0, since STDnm_CheckSanity requires
         // them to agree for a loaded table. The update record's iLibraryBase of 0 then names no
         // record.
         STDnm_TableResize(d, STDNM_LIBRARIES, 0);
         STDnm_TableSetSize(d, STDNM_LIBRARIES, 0);
       },
       "[STDnm_CheckUpdateInfoSanity] Invalid update info iLibraryBase (0)", 14},
      {"link against", [](STDnm* d) { d->linkAgainsts[0].execRelName = kStrings; },
       "[STDnm_CheckLinkAgainstSanity] Invalid execRelName (" + end + ")", 15},
      // stubs (16), attributes (17), #defines (18), trace regions (19), header symbols (20)
      {"stub name", [](STDnm* d) { d->linkageStubs[0].linkName = kStrings; },
       "[STDnm_CheckLinkageStubSanity] Invalid linkName (" + end + ")", 16},
      {"stub section", [](STDnm* d) { d->linkageStubs[0].linkageSectionNumber = -2; },
       "[STDnm_CheckLinkageStubSanity] Invalid linkage section index (-2)", 16},
      {"stub size", [](STDnm* d) { d->linkageStubs[0].size = -1; },
       "[STDnm_CheckLinkageStubSanity] Invalid size (-1)", 16},
      {"attribute", [](STDnm* d) { d->attributes[0].value = kStrings; },
       "[STDnm_CheckAttribuateSanity] Invalid value (" + end + ")", 17},
      {"define name", [](STDnm* d) { d->hashDefines[0].name = kStrings; },
       "[STDnm_CheckHashDefineSanity] Invalid name (" + end + ")", 18},
      {"define file", [](STDnm* d) { d->hashDefines[0].iFile = -2; },
       "[STDnm_CheckHashDefineSanity] Invalid iFile (-2)", 18},
      {"define line", [](STDnm* d) { d->hashDefines[0].iLine = -2; },
       "[STDnm_CheckHashDefineSanity] Invalid iLine (-2)", 18},
      {"define column", [](STDnm* d) { d->hashDefines[0].iCol = -2; },
       "[STDnm_CheckHashDefineSanity] Invalid iCol (-2)", 18},
      {"define chain", [](STDnm* d) { d->hashDefines[0].chain = -2; },
       "[STDnm_CheckHashDefineSanity] Invalid iPrev (-2)", 18},
      {"region address",
       [](STDnm* d) {
         // All ones in the first member is the nil address, which the message prints as (nil)
         // instead of a number.
         d->traceRegions[0].address = gadr{0xFFFFFFFFu, 0};
       },
       "[STDnm_CheckTraceRegionSanity] Invalid adr (nil)", 19},
      {"region size", [](STDnm* d) { d->traceRegions[0].size = -1; },
       "[STDnm_CheckTraceRegionSanity] Invalid size (-1)", 19},
      {"region kind", [](STDnm* d) { d->traceRegions[0].kind = 11; },
       "[STDnm_CheckTraceRegionSanity] Invalid kind (11)", 19},
      {"header file", [](STDnm* d) { d->headerSymbols[0].iSourceFile = 1; },
       "[STDnm_CheckHeaderSymbolSanity] Invalid iSourceFile (1)", 20},
      {"header line", [](STDnm* d) { d->headerSymbols[0].iLine = -1; },
       "[STDnm_CheckHeaderSymbolSanity] Invalid iLine (-1)", 20},
      {"header dlo", [](STDnm* d) { d->headerSymbols[0].iDbg = 2; },
       "[STDnm_CheckHeaderSymbolSanity] Invalid iDbg index (2)", 20},
      // after all tables: index entries name records of their main table
      {"index entry", [](STDnm* d) { d->linkLabelByAdrs[1] = 7; },
       "[STDnm_CheckSanity] entry 1 of table with index 8 (Labels / Adr) is 7, not a record of "
       "table with index 7 (max 2)",
       30},
      {"index entry negative", [](STDnm* d) { d->typeByUseNames[0] = 0xFFFFFFFFu; },
       "[STDnm_CheckSanity] entry 0 of table with index 28 (Types / Use Name) is -1, not a record "
       "of table with index 12 (max 1)",
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(c.change, c.message, c.pos);
  }
}

// Asking for memory-mapped tables maps nothing, so the index entries are
// still read into memory and checked.
TEST_F(DnmCheck, IndexEntriesAreCheckedWhenMappingIsAsked) {
  // Same damage, message and step as the index entry case above: turning the flag on must not
  // change the result.
  FlagSetting mapping(STFLAG_useFileMemoryMappingForDnm, 1);
  expect_refused([](STDnm* d) { d->linkLabelByAdrs[1] = 7; },
                 "[STDnm_CheckSanity] entry 1 of table with index 8 (Labels / Adr) is 7, not a "
                 "record of table with index 7 (max 2)",
                 30);
}

// The accepting side of the limits: sc 42, llc 22, stm 28 and kind 10 are each one below a value
// refused above. References differ by record: with one dlo file, iDbg 1 passes in a user type or
// header symbol, where 2 is refused, but fails in a link label.
TEST_F(DnmCheck, ValuesAtTheEdgeOfTheirRange) {
  const int64_t now = gen_time(nullptr);
  const int32_t soon = static_cast<int32_t>(now + 99 * 86400);
  const std::function<void(STDnm*)> accepted[] = {
      [](STDnm* d) { d->userTypes[0].iDbg = 1; },      // the dlo-file max itself
      [](STDnm* d) { d->headerSymbols[0].iDbg = 1; },  // likewise
      [=](STDnm* d) { d->dloFiles[0].timeStamp = soon; },
      [=](STDnm* d) { d->updateInfos[0].modificationTime = soon; },
      [](STDnm* d) { d->dloFiles[0].language = 30; },
      [](STDnm* d) { d->dloFiles[0].language = 255; },
      [](STDnm* d) { d->sourceFiles[0].language = 16; },
      [](STDnm* d) { d->linkLabels[0].sc = 42; },
      [](STDnm* d) { d->linkLabels[0].llc = 22; },
      [](STDnm* d) { d->userTypes[0].stm = 28; },
      [](STDnm* d) { d->traceRegions[0].kind = 10; },
      [](STDnm* d) { d->sections[0].name = kStrings - 1; },
      [](STDnm* d) { d->dloFiles[0].iLibrary = -1; },
  };
  int i = 0;
  for (const auto& change : accepted) {
    SCOPED_TRACE(i++);
    expect_accepted(change);
  }
  // The same iDbg in a label names no dlo file.
  expect_refused([](STDnm* d) { d->linkLabels[0].iDbg = 1; },
                 "[STDnm_CheckLinkLabelSanity] Invalid link label iDbg (1)", 10);
  // Dlo file languages are not a plain range from 0 to a maximum: 17 is refused although 30 and
  // 255 are accepted above. For source files, 16 passes and 29 is refused.
  expect_refused([](STDnm* d) { d->dloFiles[0].language = 17; },
                 "[STDnm_CheckDloFileSanity] Invalid dlo file language (17)", 8);
}

TEST_F(DnmCheck, NoSanityCheckLetsDamagedRecordsThrough) {
  // llc 200 lies far above the accepted 22, yet it comes back intact. So the writer stores a
  // damaged value as it is, and the refusals in the other tests come from the reader.
  FlagSetting off(STFLAG_NoSanityCheck, 1);
  testsupport::MessageLog log;
  STDnm* r = read_changed([](STDnm* d) { d->linkLabels[0].llc = 200; }, log);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->linkLabels[0].llc, 200);
  STDnm_DetachFrom(r);
}

TEST(DnmHeadCheck, DirectlyOnTheHeader) {
  STDnm d{};
  // A text unit of 0 is refused, as the text unit case above shows, so a fully zeroed header would
  // fail whatever the case under test changed.
  d.bytesPerTextAddressUnit = d.bytesPerDataAddressUnit = 1;
  d.numTables = 36;
  const struct {
    std::function<void(STDnm*)> change;
    const char* message;  // null: passes
  } cases[] = {
      {[](STDnm* h) { h->version = 94; }, nullptr},
      {[](STDnm* h) { h->version = 95; }, "[STDnm_CheckHeadSanity] Invalid dnm version (95)"},
      {[](STDnm* h) { h->version = 9; }, "[STDnm_CheckHeadSanity] Invalid dnm version (9)"},
      {[](STDnm* h) { h->addressMode = 4; }, "[STDnm_CheckHeadSanity] Invalid address mode (4)"},
      {[](STDnm* h) { h->numTables = 77; }, "[STDnm_CheckHeadSanity] Invalid numTables (77)"},
      {[](STDnm* h) { h->numTables = 76; }, nullptr},
      {[](STDnm* h) { h->directory[3].offset = 0x8000000000000000ull; },
       "[STDnm_CheckHeadSanity] Invalid offset 0x8000000000000000 for table with index 3"},
      {[](STDnm* h) { h->directory[4].max = -1; },
       "[STDnm_CheckHeadSanity] Invalid max -1 for table with index 4"},
      // An entry past the stored count is not looked at.
      {[](STDnm* h) {
         // With a count of 4, entries 0 to 3 are in use, so the -1 in entry 4 passes; the case
         // before it has the same -1 refused under the count of 36.
         h->numTables = 4;
         h->directory[4].max = -1;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    // A copy per case keeps one change from reaching the next. The version is set before the
    // change runs, so the version cases can replace 43 with their own.
    STDnm h = d;
    h.version = 43;
    c.change(&h);
    testsupport::MessageLog log;
    EXPECT_EQ(STDnm_CheckHeadSanity(&h), c.message != nullptr ? 1 : 0);
    // texts() ends each message with a bar, so this demands exactly one message on refusal and an
    // empty log on success.
    EXPECT_EQ(log.texts(), c.message != nullptr ? std::string("<libst>: ") + c.message + "|" : "");
  }
}

// STDnm_CheckSanity compares a table's directory max with its number of records in memory, and the
// load mask decides whether those records are expected at all. Here the max is 4 and no records
// exist.
TEST(DnmHeadCheck, TableSizesAgainstTheLoadMask) {
  STDnm d{};
  d.numTables = 36;
  d.directory[STDNM_LABELS].max = 4;
  STDnm_LoadConfigurationMask(2, d.loadMask);
  testsupport::MessageLog log;
  EXPECT_EQ(STDnm_CheckSanity(&d), 0);  // labels not loaded: count 0 expected
  // Configuration 0 loads the labels, so the same header now fails, 4 against 0. The log is read
  // after both calls and holds one message, which shows that the first call logged nothing.
  STDnm_LoadConfigurationMask(0, d.loadMask);
  EXPECT_EQ(STDnm_CheckSanity(&d), 1);
  EXPECT_EQ(log.texts(),
            "<libst>: [STDnm_CheckSanity] max 4 for table with index 7 (loaded) != table size 0|");
}

// A directory max comes from the file and sets how much is allocated, so it has to be tested
// before the tables are made. The refusal is at pos 5, ahead of the record steps that begin at 7.
TEST_F(DnmCheck, DirectoryMaxesBeyondTheFileAreRefusedBeforeAllocation) {
  testsupport::MessageLog log;
  HandDnm h(43, 1);
  // Below what the container could decode to, above what its records take.
  h.max_only(STDNM_LABELS, 1000);
  std::string p = file("huge.dnm");
  h.write(p);
  EXPECT_EQ(STDnm_Read(nullptr, nullptr, p.c_str(), 0), nullptr);
  ASSERT_EQ(log.size(), 2u) << log.texts();
  const std::string want =
      "<libst>: [STDnm_TablesAlloc] max 1000 for table with index 7 (Labels) needs ";
  EXPECT_EQ(log.messages()[0].text.compare(0, want.size(), want), 0) << log.messages()[0].text;
  const std::string failed = "<libst>: failed while reading \"" + p + "\" (pos 5, errno ";
  EXPECT_EQ(log.messages()[1].text.compare(0, failed.size(), failed), 0);
}

}  // namespace
}  // namespace sttest
