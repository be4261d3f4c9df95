// Text ranges and the process-wide text page cache, read from real files in
// a temporary directory. Each test uses addresses of its own so that the
// buckets it fills are not shared with another test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "support/child.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

using testsupport::TempDir;

struct BigEndianScope {
  explicit BigEndianScope(int32_t v) : saved(demux_target_big_endian) {
    demux_target_big_endian = v;
  }
  ~BigEndianScope() { demux_target_big_endian = saved; }
  int32_t saved;
};

struct NoHvsScope {
  NoHvsScope() : saved(xswitch_values[XSW_VantrelCreatesHvsFile]) {
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  }
  ~NoHvsScope() { xswitch_values[XSW_VantrelCreatesHvsFile] = saved; }
  uint8_t saved;
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
  return v;
}

std::unique_ptr<DemuxELFInfo> image(const char* path = "/nowhere/prog") {
  NoHvsScope nohvs;
  return std::make_unique<DemuxELFInfo>(path, false);
}

TEST(TextPages, RangeStartingMidUnitAndShortLastPageNeverReadPastTheirEnds) {
  // Little-endian words, whatever an earlier set-up left.
  BigEndianScope le(0);
  TempDir dir;
  std::vector<uint8_t> file = pattern(0x1000, 3);
  ASSERT_TRUE(testsupport::write_file(dir.file("prog"), file));
  auto info = image();
  // The range's bytes start at file offset 0x40.
  info->addTextRange(0x7010100, 0x7010500, 0x40, dir.file("prog").c_str());

  struct Case {
    uint64_t address;
    int32_t ask;
    int32_t got;
  } cases[] = {
      {0x7010100, 1000, 0x100},  // first page ends at the next 512-byte boundary
      {0x7010180, 0x20, 0x20},
      {0x7010200, 1000, 0x200},
      {0x7010400, 1000, 0x100},  // last page holds only up to the range end
      {0x70104FF, 8, 1},
      {0x7010500, 8, 0},  // past the range
      {0x70100FF, 8, 0},  // below it
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(1024, 0xEE);
    int32_t n = info->readTextBytes(c.address, c.ask, out.data());
    ASSERT_EQ(n, c.got) << std::hex << c.address;
    size_t at = c.address - 0x7010100 + 0x40;
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], file[at + i]) << std::hex << c.address;
    EXPECT_EQ(out[n], 0xEE);
  }
  EXPECT_TRUE(info->containsTextAddress(0x7010100));
  EXPECT_FALSE(info->containsTextAddress(0x7010500));
  uint32_t w = 0;
  EXPECT_FALSE(info->readTextWord(0x7010500, &w));
}

TEST(TextPages, BigEndianWordsAreSwappedOnceAndTheBytesAreThoseOfTheSwappedWords) {
  TempDir dir;
  std::vector<uint8_t> file = {0x7C, 0x08, 0x02, 0xA6, 0x94, 0x21, 0xFF, 0xF0, 0xAA, 0xBB};
  ASSERT_TRUE(testsupport::write_file(dir.file("be"), file));
  BigEndianScope be(1);
  auto info = image();
  info->addTextRange(0x7020000, 0x702000A, 0, dir.file("be").c_str());
  uint32_t w = 0;
  ASSERT_TRUE(info->readTextWord(0x7020000, &w));
  EXPECT_EQ(w, 0x7C0802A6u);
  ASSERT_TRUE(info->readTextWord(0x7020004, &w));
  EXPECT_EQ(w, 0x9421FFF0u);
  uint8_t bytes[16] = {};
  ASSERT_EQ(info->readTextBytes(0x7020000, 16, bytes), 10);
  const uint8_t swapped[10] = {0xA6, 0x02, 0x08, 0x7C, 0xF0, 0xFF, 0x21, 0x94, 0xAA, 0xBB};
  EXPECT_EQ(0, memcmp(bytes, swapped, 10));  // the trailing 2 bytes stay as read
}

TEST(TextPages, AFifthPageInOneBucketReplacesTheLeastRecentlyUsed) {
  // Little-endian words, whatever an earlier set-up left.
  BigEndianScope le(0);
  TempDir dir;
  // Pages 16 MiB apart share a bucket.
  const uint64_t base = 0x30000000, stride = 512ull * TEXT_PAGE_BUCKETS;
  auto info = image();
  std::vector<std::string> files;
  for (int k = 0; k < 5; ++k) {
    files.push_back(dir.file("f" + std::to_string(k)));
    ASSERT_TRUE(testsupport::write_file(files[k], pattern(512, static_cast<uint8_t>(k))));
    info->addTextRange(base + k * stride, base + k * stride + 512, 0, files[k].c_str());
  }
  uint8_t b = 0;
  for (int k : {0, 1, 2, 3, 0, 4}) ASSERT_EQ(info->readTextBytes(base + k * stride, 1, &b), 1);
  // New contents on disk show which pages are read again.
  for (int k = 0; k < 5; ++k)
    ASSERT_TRUE(testsupport::write_file(files[k], pattern(512, static_cast<uint8_t>(100 + k))));
  struct Case {
    int k;
    uint8_t expect;
  } cases[] = {{0, 0}, {4, 4}, {3, 3}, {2, 2}, {1, 101}};  // 1 was the least recently used
  for (const Case& c : cases) {
    ASSERT_EQ(info->readTextBytes(base + c.k * stride, 1, &b), 1);
    EXPECT_EQ(b, c.expect) << "page " << c.k;
  }
}

TEST(TextPages, AWordInTheLastBytesOfAPageIsAssembledFromTheNextPage) {
  // Little-endian words, whatever an earlier set-up left.
  BigEndianScope le(0);
  TempDir dir;
  std::vector<uint8_t> file = pattern(0x400, 9);
  ASSERT_TRUE(testsupport::write_file(dir.file("p"), file));
  auto info = image();
  info->addTextRange(0x7040000, 0x7040400, 0, dir.file("p").c_str());
  for (uint64_t at : {0x70401FDull, 0x70401FEull, 0x70401FFull}) {
    uint32_t w = 0;
    ASSERT_TRUE(info->readTextWord(at, &w)) << std::hex << at;
    uint32_t expect;
    memcpy(&expect, file.data() + (at - 0x7040000), 4);
    EXPECT_EQ(w, expect) << std::hex << at;
  }
  // The range ends inside the word: nothing is read past it.
  uint32_t w = 0;
  EXPECT_FALSE(info->readTextWord(0x70403FE, &w));
  EXPECT_TRUE(info->readTextWord(0x70403FC, &w));
}

TEST(TextPages, AFileShorterThanItsRangeGivesOnlyTheBytesItHolds) {
  // Little-endian words, whatever an earlier set-up left.
  BigEndianScope le(0);
  TempDir dir;
  ASSERT_TRUE(testsupport::write_file(dir.file("short"), pattern(0x10, 1)));
  auto info = image();
  info->addTextRange(0x7050000, 0x7050200, 0, dir.file("short").c_str());
  uint8_t out[64];
  EXPECT_EQ(info->readTextBytes(0x7050000, 64, out), 0x10);
  EXPECT_EQ(info->readTextBytes(0x7050010, 64, out), 0);
  uint32_t w = 0;
  EXPECT_FALSE(info->readTextWord(0x7050020, &w));
  // Odd file offsets: inside the file the bytes are there, past its end
  // nothing is.
  info->addTextRange(0x7058000, 0x7058010, 3, dir.file("short").c_str());
  info->addTextRange(0x705A000, 0x705A010, 0x1001, dir.file("short").c_str());
  ASSERT_EQ(info->readTextBytes(0x7058000, 64, out), 0xD);
  EXPECT_EQ(out[0], pattern(0x10, 1)[3]);
  EXPECT_EQ(info->readTextBytes(0x705A000, 64, out), 0);
  EXPECT_FALSE(info->readTextWord(0x705A000, &w));
}

TEST(TextPages, TheNewestRangeIsSearchedFirst) {
  // Little-endian words, whatever an earlier set-up left.
  BigEndianScope le(0);
  TempDir dir;
  ASSERT_TRUE(testsupport::write_file(dir.file("old"), pattern(0x100, 1)));
  ASSERT_TRUE(testsupport::write_file(dir.file("new"), pattern(0x100, 50)));
  auto info = image();
  info->addTextRange(0x7060000, 0x7060100, 0, dir.file("old").c_str());
  info->addTextRange(0x7060000, 0x7060100, 0, dir.file("new").c_str());
  uint8_t b = 0;
  ASSERT_EQ(info->readTextBytes(0x7060000, 1, &b), 1);
  EXPECT_EQ(b, 50);
}

TEST(TextPages, AFileThatCannotBeOpenedOrSoughtIsFatal) {
  TempDir dir;
  std::string missing = dir.file("missing");
  testsupport::ChildResult r =
      testsupport::run_child(std::string(VANTREL_PROBE_DIR) + "/elf_info_probe",
                             {"elf_info_probe", "read-missing", missing});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("Failed to open " + missing), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("returned"), std::string::npos);
}

}  // namespace
