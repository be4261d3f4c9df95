// The kernel's ".osa" information through Vantrel_OSA: #defines, data
// labels, members and struct sizes of a generated kernel, and the answers
// of kernels without a usable image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "demux/log/vantrel_osa.h"
#include "demux/scenario.h"
#include "support/files.h"

namespace {

using demuxtest::Scenarios;

constexpr uint64_t kAllOnes = ~uint64_t{0};

// A 32-bit kernel with its globals at 0x10000 and a #define naming a label
// that is not there.
const std::string kKernel32 =
    "{\"elfClass\":32,\"globalsAddress\":\"0x10000\",\"defines\":{\"_NOLABEL\":\"not_here\"}}";

class KernelOsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scenarios_ = new Scenarios();
    ASSERT_TRUE(scenarios_->make({
        kKernel32,
        "{\"elfClass\":64,\"bigEndian\":true,\"types\":{\"_UL3._1\":\"ptr\"}}",
        "{\"elfClass\":32,\"noOsa\":true}",
        // Damaged images: cut short, and bytes that are no image at all.
        "{\"elfClass\":32,\"osaTruncate\":100}",
        "{\"elfClass\":64,\"osaHex\":\"" + std::string(256, 'f') + "\"}",
    }));
  }
  static void TearDownTestSuite() {
    delete scenarios_;
    scenarios_ = nullptr;
  }
  static Scenarios* scenarios_;
};
Scenarios* KernelOsa::scenarios_ = nullptr;

TEST_F(KernelOsa, DefinesLabelsMembersAndSizes) {
  Vantrel_OSA osa(scenarios_->kernel(0).c_str());
  ASSERT_TRUE(osa.hasOsa());
  EXPECT_STREQ(osa.hashDefineValue("_MUL1"), "ul_globals");
  EXPECT_EQ(osa.hashDefineValue("_MUL2"), nullptr);
  uint64_t size = 0;
  EXPECT_EQ(osa.symbolAddress("_MUL1", &size), 0x10000u);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(osa.symbolAddress("_MUL1", nullptr), 0x10000u);
  // A #define whose label is missing, and no #define at all.
  size = 5;
  EXPECT_EQ(osa.symbolAddress("_NOLABEL", &size), kAllOnes);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(osa.symbolAddress("_WAPB", nullptr), kAllOnes);

  struct Case {
    const char* type;
    const char* member;
    bool found;
    int64_t offset, size;
  };
  const Case cases[] = {
      {"_UL1", "_7", true, 0, 4},   {"_UL1", "_11", true, 20, 4}, {"_UL1", "_19", true, 60, 4},
      {"_UL2", "_10", true, 16, 8}, {"_UL2", "_14", true, 27, 1}, {"_UL3", "_4", true, 12, 4},
      {"_UL1", "_99", false, 0, 0}, {"_UL4", "_1", false, 0, 0},
  };
  for (const Case& c : cases) {
    VantrelOsaMember m{-7, -7};
    EXPECT_EQ(osa.memberOffsetSize(c.type, c.member, &m), c.found) << c.type << "." << c.member;
    EXPECT_EQ(m.offset, c.offset) << c.type << "." << c.member;
    EXPECT_EQ(m.size, c.size) << c.type << "." << c.member;
  }
  EXPECT_EQ(osa.typeSize("_UL1"), 64);
  EXPECT_EQ(osa.typeSize("_UL2"), 88);
  EXPECT_EQ(osa.typeSize("_UL3"), 16);
  EXPECT_EQ(osa.typeSize("_UL4"), -1);
  EXPECT_EQ(osa.typeSize("_7"), -1);  // a member, not a struct
}

// In the 64-bit address mode the image's pointers are 8 bytes, whatever
// the table's defaults were.
TEST_F(KernelOsa, PointersOfA64BitTarget) {
  const int32_t saved = gadr_set_mode(GADR_MODE_64BIT);
  {
    Vantrel_OSA osa(scenarios_->kernel(1).c_str());
    ASSERT_TRUE(osa.hasOsa());
    VantrelOsaMember m{};
    ASSERT_TRUE(osa.memberOffsetSize("_UL3", "_1", &m));
    EXPECT_EQ(m.offset, 0);
    EXPECT_EQ(m.size, 8);
    ASSERT_TRUE(osa.memberOffsetSize("_UL3", "_2", &m));
    EXPECT_EQ(m.offset, 8);
  }
  gadr_set_mode(saved);
}

// Every question about a kernel without a usable image answers "none".
TEST_F(KernelOsa, KernelsWithoutAnImage) {
  testsupport::TempDir dir;
  const std::string notElf = dir.file("kernel.elf");
  ASSERT_TRUE(testsupport::write_file(notElf, std::string("not an ELF file\n")));
  // The symbol file beside it is a real one.
  ASSERT_TRUE(testsupport::write_file(
      dir.file("kernel.dnm"), testsupport::read_file_bytes(scenarios_->out(0) + "/kernel.dnm")));
  const std::string missing = dir.file("missing.elf");
  struct Case {
    const char* name;
    std::string path;
    bool table;
  };
  const Case cases[] = {
      {"no such file", missing, false},
      {"not ELF", notElf, true},
      {"no .osa section", scenarios_->kernel(2), true},
      {"image cut short", scenarios_->kernel(3), true},
      {"no image in the section", scenarios_->kernel(4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vantrel_OSA osa(c.path.c_str());
    EXPECT_EQ(osa.symbolTable != nullptr, c.table);
    EXPECT_FALSE(osa.hasOsa());
    EXPECT_EQ(osa.hashDefineValue("_MUL1"), nullptr);
    EXPECT_EQ(osa.symbolAddress("_MUL1", nullptr), kAllOnes);
    VantrelOsaMember m{-7, -7};
    EXPECT_FALSE(osa.memberOffsetSize("_UL1", "_7", &m));
    EXPECT_EQ(m.offset, 0);
    EXPECT_EQ(m.size, 0);
    EXPECT_EQ(osa.typeSize("_UL1"), -1);
  }
}

}  // namespace
