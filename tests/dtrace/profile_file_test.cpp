// The ".pro" writer: the profiler's form byte by byte, and every form that
// version, address width and byte order select, read back by the
// independent reader in tools/.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "dtrace/profile_file.h"
#include "profile_reader.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"

using proftest::ReadProfile;
using testsupport::MessageLog;
using testsupport::read_file_bytes;
using testsupport::run_child;
using testsupport::TempDir;

namespace {

// The severity that MessageLog::has expects beside the text; the two constants are the error and
// warning levels used by the checks below.
constexpr uint32_t kError = 3;
constexpr uint32_t kWarning = 4;

// Starts every test from an empty record and puts the address mode back.
class ProfileFileTest : public ::testing::Test {
 protected:
  // The address mode is read before the test body can change it through prof_set_address_bits, so
  // the destructor has the earlier value to give back.
  ProfileFileTest() : savedMode_(gadr_get_mode()) { prof_record = ProfRecord{}; }
  ~ProfileFileTest() override {
    // Tests hang pointers to their own local sections, samples and lists on this process-wide
    // record. Those locals are gone by now, so the record is emptied before the next test can
    // follow a dangling pointer.
    prof_record = ProfRecord{};
    prof_set_swap(false);
    gadr_set_mode(savedMode_);
  }

  // The profiler's settings: 64-bit records, swapped, version 8.
  void profilerForm() {
    prof_swap_on();
    // The width is given twice. This call sets the width of the records written, while
    // prof_record.addressBits sets the width the header size is computed from. The two have to
    // agree, or the buckets miss their announced offset, as
    // HeaderWidthDifferentFromRecordsWarnsAtTheBuckets shows.
    prof_set_address_bits(64);
    prof_record.addressBits = 64;
    prof_record.version = 8;
    prof_record.swapped = 1;
    prof_record.bucketsFromBounds = true;
  }

  std::string write(const char* name = "p.pro") {
    path_ = dir_.file(name);
    // The record holds a bare pointer into path_, which is why the name is kept in a member and
    // not in a local: it stays valid after write() returns.
    prof_record.path = path_.data();
    prof_write_pro_file();
    return path_;
  }

  TempDir dir_;
  std::string path_;
  int32_t savedMode_;
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
  // A file shorter than expected gives an empty slice, so the comparison fails with a message and
  // nothing is read past the end.
  if (at + n > b.size()) return {};
  return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at),
                              b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST_F(ProfileFileTest, EmptyProfilerProfileIsHeaderAndDestinations) {
  profilerForm();
  ProfDestination dests[2] = {{0x1010, 0}, {0x2000, 3}};
  ProfBlockDestinations block{0x100c, 0, 2, dests};
  prof_record.blockDestinationCount = 1;
  prof_record.blockDestinations = &block;
  const std::string path = write();

  const std::vector<uint8_t> bytes = read_file_bytes(path);
  // A block takes 16 bytes (8 of address, 4 of type, 4 of destination count) and each destination
  // 12 (8 of address, 4 of count), so the file is 845 + 16 + 24 = 885 bytes. The header size below
  // stays 845, because the destinations follow the header and are not counted in it.
  EXPECT_EQ(bytes.size(), 845u + 16 + 2 * 12);
  EXPECT_EQ(prof_record.headerSize, 845u);
  // The block: address low word first, each word big-endian.
  EXPECT_EQ(slice(bytes, 845, 16),
            (std::vector<uint8_t>{0, 0, 0x10, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));

  ReadProfile p(path);
  EXPECT_EQ(p["version"].u(), 8u);
  EXPECT_EQ(p["addressBits"].u(), 64u);
  EXPECT_EQ(p["counterGroups"].u(), 0u);
  EXPECT_EQ(p["blocks"][0]["destinations"][1]["address"].u(), 0x2000u);
  EXPECT_EQ(p["blocks"][0]["destinations"][1]["count"].u(), 3u);
}

TEST_F(ProfileFileTest, SectionAddressAndBucketsInFileOrder) {
  profilerForm();
  ProfSection sections[2] = {
      {(uint64_t{1} << 32) | 0x2000, (uint64_t{1} << 32) | 0x2004, 8, 4, 0, 0},
      {0x3000, 0x3004, 4, 4, 0, 0},
  };
  // Both sections span 4 bytes at 4 bytes a bucket, so each has one bucket. The same value goes
  // into an 8-byte and a 4-byte bucket, so that only the second has to be cut.
  uint64_t wide[1] = {(uint64_t{1} << 32) | 0x2345};
  uint64_t narrow[1] = {(uint64_t{1} << 32) | 0x2345};
  uint64_t* samples[2] = {wide, narrow};
  prof_record.sectionCount = 2;
  prof_record.sections = sections;
  prof_record.samples = samples;
  MessageLog log;
  const std::string path = write();

  const std::vector<uint8_t> bytes = read_file_bytes(path);
  const size_t firstSection = 56 + 4 + 8;
  // The address 0x100002000 is stored low word first: 0x2000, then 1. The 8-byte bucket checked
  // further down has its high word first, so the two orders must not be merged into one.
  EXPECT_EQ(slice(bytes, firstSection, 8), (std::vector<uint8_t>{0, 0, 0x20, 0, 0, 0, 0, 1}));
  // With 36 bytes for each 64-bit section record the header is 917 bytes. The first section's
  // bucket stands at 917, the second's at 925, and the file ends at 929. The writer stores these
  // offsets back into the caller's sections.
  const uint32_t header = 845 + 2 * 36;
  EXPECT_EQ(prof_record.headerSize, header);
  EXPECT_EQ(sections[0].fileOffset, header);
  EXPECT_EQ(sections[1].fileOffset, header + 8);
  EXPECT_EQ(slice(bytes, header, 8), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0x23, 0x45}));
  EXPECT_EQ(slice(bytes, header + 8, 4), (std::vector<uint8_t>{0, 0, 0x23, 0x45}));
  EXPECT_EQ(bytes.size(), header + 12u);
  // The 4-byte bucket lost its high word, and said so.
  EXPECT_TRUE(log.has(kError, "Illegal truncation of integer value")) << log.joined();
  // The record keeps host order.
  EXPECT_EQ(sections[0].low, (uint64_t{1} << 32) | 0x2000);
  EXPECT_EQ(wide[0], (uint64_t{1} << 32) | 0x2345);

  ReadProfile p(path);
  EXPECT_EQ(p["sections"][0]["low"].u(), (uint64_t{1} << 32) | 0x2000);
  EXPECT_EQ(p["sections"][0]["buckets"][0].u(), (uint64_t{1} << 32) | 0x2345);
  EXPECT_EQ(p["sections"][1]["buckets"][0].u(), 0x2345u);
}

TEST_F(ProfileFileTest, NamesAreCutToTheirField) {
  profilerForm();
  // 300 characters go in and 254 come back. The short directory name survives whole, and the host,
  // never set, reads as empty.
  const std::string longPath = "/" + std::string(299, 'a');
  prof_set_name(prof_record.executable, longPath.c_str());
  prof_set_name(prof_record.directory, "/work");
  const std::string path = write();
  ReadProfile p(path);
  EXPECT_EQ(p["executable"].s(), longPath.substr(0, 254));
  EXPECT_EQ(p["directory"].s(), "/work");
  EXPECT_EQ(p["host"].s(), "");
}

// Every form the version and widths select, in both byte orders, with
// something in each part of the file.
struct FormCase {
  uint32_t version;
  int32_t bits;
  bool swap;
};

// Deriving from ProfileFileTest gives each parameterized case the same emptied record, restored
// modes and write() helper.
class ProfileFormTest : public ProfileFileTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(ProfileFormTest, ReadsBackWhatWasWritten) {
  const FormCase c = GetParam();
  prof_set_swap(c.swap);
  prof_set_address_bits(c.bits);
  ProfRecord& r = prof_record;
  r.version = c.version;
  r.addressBits = static_cast<uint32_t>(c.bits);
  r.createTime = 0x5f000000;
  r.modifyTime = 0x5f000001;
  // The two halves differ, here and in the section's tick, so words written in the wrong order
  // would change the value read back.
  r.runTime = (uint64_t{0x80000000} << 32) | 3;
  r.checksum = 0xabcd;
  r.checksumValid = 1;
  uint32_t mon[1] = {111};
  uint32_t bmon[1] = {222};
  r.monMerges = 1;
  r.bmonMerges = 1;
  r.monTimes = mon;
  r.bmonTimes = bmon;
  // Buckets are 8 bytes wide from version 6 on and 4 before it.
  const uint32_t bucket = c.version >= 6 ? 8 : 4;
  ProfSection section{0x1000, 0x1010, bucket, 4, 0, 0x0000000100000002};
  r.sectionCount = 1;
  r.sections = &section;
  ProfSection counter{0x2000, 0x2008, 4, 4, 0, 0};
  ProfCounterGroup group{1, 7, "clock", &counter};
  // Counter groups exist from version 3 on; for version 2 the record is left without any.
  if (c.version >= 3) {
    r.counterGroups = 1;
    r.counterTotal = 1;
    r.groups = &group;
  }
  uint64_t samples0[4] = {1, 2, 3, 4};
  uint64_t samples1[2] = {10, 11};
  // One array of samples serves both kinds: the section's buckets come first, then those of the
  // group's counter. Under version 2 no counter is registered, so the second entry has no owner.
  uint64_t* samples[2] = {samples0, samples1};
  r.samples = samples;
  ProfCountNode m{0x1100, nullptr, 5};
  ProfCountNode b2{0x1008, nullptr, 0};
  ProfCountNode b1{0x1000, &b2, 7};
  r.mcountList = &m;
  r.mcountCount = 1;
  r.bcountList = &b1;
  // This has to equal the length of the list, b1 then b2; newcountinfo ends the process on a
  // mismatch.
  r.bcountCount = 2;
  ProfGraphTuple tuple{0x1000, 0x1100, 9};
  r.graph = &tuple;
  r.graphTupleCount = 1;
  ProfDestination dest{0x1010, 4};
  ProfBlockDestinations block{0x100c, 3, 1, &dest};
  // Destinations are set for every version, though the file carries them only from version 8 on.
  // The check on the number of blocks at the end shows that older forms leave them out.
  r.blockDestinationCount = 1;
  r.blockDestinations = &block;
  prof_set_name(r.executable, "/bin/prog");
  prof_set_name(r.host, "box");
  r.bucketsFromBounds = true;
  const std::string path = write();

  ReadProfile p(path);
  EXPECT_EQ(p["bigEndian"].u(), c.swap ? 1u : 0u);
  EXPECT_EQ(p["version"].u(), c.version);
  EXPECT_EQ(p["headerSize"].u(), r.headerSize);
  EXPECT_EQ(p["runTime"].u(), r.runTime);
  EXPECT_EQ(p["monTimes"].numbers(), (std::vector<uint64_t>{111}));
  EXPECT_EQ(p["bmonTimes"].numbers(), (std::vector<uint64_t>{222}));
  // The checksum has a place in the file from version 7 on; older forms read back as 0 although
  // the record holds one.
  EXPECT_EQ(p["checksum"].u(), c.version >= 7 ? 0xabcdu : 0u);
  EXPECT_EQ(p["sections"][0]["high"].u(), 0x1010u);
  EXPECT_EQ(p["sections"][0]["tick"].u(), 0x0000000100000002u);
  EXPECT_EQ(p["sections"][0]["buckets"].numbers(), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(p["mcounts"][0]["address"].u(), 0x1100u);
  EXPECT_EQ(p["mcounts"][0]["count"].u(), 5u);
  EXPECT_EQ(p["bcounts"][1]["address"].u(), 0x1008u);
  EXPECT_EQ(p["bcounts"][0]["count"].u(), 7u);
  EXPECT_EQ(p["graph"][0]["self"].u(), 0x1100u);
  EXPECT_EQ(p["graph"][0]["count"].u(), 9u);
  EXPECT_EQ(p["executable"].s(), "/bin/prog");
  EXPECT_EQ(p["host"].s(), "box");
  if (c.version >= 3) {
    EXPECT_EQ(p["groups"][0]["name"].s(), "clock");
    EXPECT_EQ(p["groups"][0]["secondWord"].u(), 7u);
    EXPECT_EQ(p["groups"][0]["counters"][0]["buckets"].numbers(),
              (std::vector<uint64_t>{10, 11}));
    // The counter's buckets follow the section's four: 16 bytes after the header with 4-byte
    // buckets, 32 with 8-byte ones.
    EXPECT_EQ(counter.fileOffset, r.headerSize + 4 * bucket);
  }
  EXPECT_EQ(p["blocks"].size(), c.version >= 8 ? 1u : 0u);
  if (c.version >= 8) {
    EXPECT_EQ(p["blocks"][0]["type"].u(), 3u);
  }
}

// Each version from 2 to 8 occurs at least once, which puts cases on both sides of the steps at 3,
// 6, 7 and 8 that the test body tests for. 64-bit addresses are used from version 4 on.
INSTANTIATE_TEST_SUITE_P(Forms, ProfileFormTest,
                         ::testing::Values(FormCase{2, 32, true}, FormCase{2, 32, false},
                                           FormCase{3, 32, true}, FormCase{4, 32, false},
                                           FormCase{4, 64, true}, FormCase{5, 64, false},
                                           FormCase{5, 32, true}, FormCase{6, 32, false},
                                           FormCase{7, 64, true}, FormCase{8, 32, false},
                                           FormCase{8, 64, false}));

TEST_F(ProfileFileTest, VersionRisesToWhatTheRecordHolds) {
  struct Case {
    bool wideCounts, wideBuckets, checksum;
    uint32_t version;
  };
  // Every round asks for version 2. Wide counts raise it to 5, wide buckets to 6 and a checksum to
  // 7; with all three set the highest wins, and with none it stays 2.
  for (const Case& c : {Case{true, false, false, 5}, Case{false, true, false, 6},
                        Case{true, true, true, 7}, Case{false, false, false, 2}}) {
    prof_record = ProfRecord{};
    prof_set_address_bits(32);
    prof_record.version = 2;
    prof_record.wideCounts = c.wideCounts;
    prof_record.wideBuckets = c.wideBuckets;
    prof_record.hasChecksum = c.checksum;
    // Set in every round, so the rounds that read back 0 show that the flag, not the value,
    // decides whether it is written.
    prof_record.checksum = 0x1234;
    const std::string path = write();
    ReadProfile p(path);
    EXPECT_EQ(p["version"].u(), c.version);
    EXPECT_EQ(p["checksum"].u(), c.checksum ? 0x1234u : 0u);
  }
}

TEST_F(ProfileFileTest, ThirtyTwoBitFieldsCutWhatDoesNotFit) {
  prof_set_address_bits(32);
  prof_record.version = 4;
  prof_record.addressBits = 32;
  // Low and high are equal, so the section has no buckets and needs no samples. The truncation
  // error can then come only from the address fields, where 0x100000010 is cut to 0x10.
  ProfSection section{uint64_t{1} << 32 | 0x10, uint64_t{1} << 32 | 0x10, 4, 4, 0, 0};
  prof_record.sectionCount = 1;
  prof_record.sections = &section;
  MessageLog log;
  const std::string path = write();
  EXPECT_TRUE(log.has(kError, "Illegal truncation of integer value")) << log.joined();
  ReadProfile p(path);
  EXPECT_EQ(p["sections"][0]["low"].u(), 0x10u);
  EXPECT_EQ(section.low, uint64_t{1} << 32 | 0x10);
}

TEST_F(ProfileFileTest, HeaderWidthDifferentFromRecordsWarnsAtTheBuckets) {
  // The header counts 28-byte sections, the records are 36 bytes.
  prof_set_address_bits(64);
  prof_record.version = 8;
  prof_record.addressBits = 32;
  ProfSection section{0x1000, 0x1004, 8, 4, 0, 0};
  uint64_t samples0[1] = {6};
  uint64_t* samples[1] = {samples0};
  prof_record.sectionCount = 1;
  prof_record.sections = &section;
  prof_record.samples = samples;
  MessageLog log;
  write();
  // The header size is computed as 845 + 28 = 873 (0x369), but the 36-byte record leaves the file
  // at 881 (0x371). The warning gives the actual position first, then the computed one.
  const uint32_t header = 845 + 28;
  EXPECT_EQ(prof_record.headerSize, header);
  char expected[80];
  std::snprintf(expected, sizeof expected, "Bad sample offset in header (0x%x != 0x%x)\n",
                header + 8, header);
  EXPECT_TRUE(log.has(kWarning, expected)) << log.joined();
  // The buckets went where the file stood, and the reader refuses the file.
  EXPECT_EQ(read_file_bytes(path_).size(), header + 8 + 8u);
  // The reader is run directly because ReadProfile would fail the test on the non-zero exit that
  // is wanted here.
  auto r = run_child(VANTREL_PYTHON,
                     {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/read_profile.py", path_});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("read_profile: "), std::string::npos) << r.err;
}

TEST_F(ProfileFileTest, SectionsWithoutExtentOrWidthHaveNoBuckets) {
  struct Case {
    uint64_t low, high;
    uint32_t bytesPerBucket;
    uint64_t buckets;
  };
  // A partial bucket counts as a whole one: 0x11 bytes at 4 each give 5. A zero width, a reversed
  // range and an empty range give 0, so the zero width must be caught before any division.
  for (const Case& c : {Case{0x1000, 0x1010, 4, 4}, Case{0x1000, 0x1011, 4, 5},
                        Case{0x1000, 0x1010, 0, 0}, Case{0x1010, 0x1000, 4, 0},
                        Case{0x1000, 0x1000, 4, 0}}) {
    ProfSection s{c.low, c.high, 8, c.bytesPerBucket, 0, 0};
    EXPECT_EQ(prof_section_buckets(s), c.buckets) << c.low << "-" << c.high;
  }
  profilerForm();
  // The range is not empty, but the bucket width is 0. No samples are set, so the writer must not
  // touch them; the file ends after the one section record, at 881 bytes.
  ProfSection section{0x1000, 0x1040, 8, 0, 0, 0};
  prof_record.sectionCount = 1;
  prof_record.sections = &section;
  const std::string path = write();
  EXPECT_EQ(read_file_bytes(path).size(), 845u + 36);
  ReadProfile p(path);
  EXPECT_EQ(p["sections"][0]["buckets"].size(), 0u);
}

TEST_F(ProfileFileTest, WithoutTheBoundsFlagBucketsEndAtAllOnes) {
  profilerForm();
  prof_record.bucketsFromBounds = false;
  ProfSection section{0x1000, 0x1010, 8, 4, 0, 0};
  // The bounds would give four buckets, but the all-ones value in third place ends the list. Only
  // 1 and 2 are written, 16 bytes; neither the end mark nor the 4 after it reaches the file.
  uint64_t samples0[4] = {1, 2, ~uint64_t{0}, 4};
  uint64_t* samples[1] = {samples0};
  prof_record.sectionCount = 1;
  prof_record.sections = &section;
  prof_record.samples = samples;
  write();
  EXPECT_EQ(read_file_bytes(path_).size(), 845u + 36 + 2 * 8);
}

TEST_F(ProfileFileTest, CountListsBecomeArrays) {
  ProfCountNode c{0x30, nullptr, 3};
  // An all-ones count is ordinary data here and must come through unchanged, unlike in a bucket
  // list without the bounds flag.
  ProfCountNode b{0x20, &c, ~uint64_t{0}};
  ProfCountNode a{0x10, &b, 1};
  // The nodes are copied in list order into an array that the caller releases with gen_free_hook.
  // The empty list below goes through the same pair of calls.
  ProfCountInfo* info = newcountinfo(&a, 3);
  EXPECT_EQ(info[0].address, 0x10u);
  EXPECT_EQ(info[1].count, ~uint64_t{0});
  EXPECT_EQ(info[2].address, 0x30u);
  gen_free_hook(info);
  info = newcountinfo(nullptr, 0);
  gen_free_hook(info);
}

TEST_F(ProfileFileTest, CountListOfAnotherLengthEndsTheRun) {
  for (const char* which : {"newcountinfo-short", "newcountinfo-long"}) {
    // A list shorter or longer than its stated count ends the process with status 255, so each
    // case runs in a child to keep the test program alive.
    auto r = run_child(VANTREL_PROBE_DIR "/profile_probe",
                       {"profile_probe", which, dir_.file("x.pro")});
    EXPECT_EQ(r.exit_status, 255) << which;
    EXPECT_NE(r.err.find("Internal error: newcountinfo"), std::string::npos) << r.err;
  }
}

}  // namespace
