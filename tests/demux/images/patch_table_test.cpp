// The ".qxpepatch" reader over the fixtures of tools/gen_elf_fixtures.py
// --patch (both ELF classes and byte orders, versions 0 to 4), cut and
// damaged copies of them, and what is derived from the table: entry and
// exit points and breakdots.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "demux/elf_info_fixture.h"
#include "demux/program/vantrel_params.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "support/scripted_arch.h"

namespace {

using demuxtest::make_image;
using demuxtest::PatchSpec;
using demuxtest::set_patches;
using demuxtest::SwitchScope;
using demuxtest::ValueScope;

const std::string kFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/demux/fixtures/";

using Row = std::tuple<uint64_t, uint64_t, uint32_t>;

// The table every full fixture holds, sorted.
const std::vector<Row> kTable = {{0x1000, 0x1004, 1},  {0x1008, 0x100A, 22},
                                 {0x1010, 0x1016, 20}, {0x1030, 0x1034, 21},
                                 {0x1040, 0x104C, 2},  {0x1050, 0x1052, 10}};

// Keeps the order of the table, so comparing with kTable checks the sorting as well as the
// contents. The flag, data and block of an entry are not compared.
std::vector<Row> rows(const DemuxELFInfo& info) {
  std::vector<Row> out;
  for (uint32_t i = 0; i < info.patchCount; ++i)
    out.emplace_back(info.patches[i].start, info.patches[i].end, info.patches[i].kind);
  return out;
}

// Holds copies of the results, since the image, the log and the settings they came from end with
// read_table.
struct Read {
  bool ok;
  std::vector<Row> table;
  std::string messages;
  bool entryPatches;
};

// Runs the reader alone, without init(). The address size has to suit the class of the file;
// versionSwitch 0 turns the version requirement off.
Read read_table(const std::string& path, int32_t addressBytes = 4, uint8_t versionSwitch = 1) {
  ValueScope<int32_t> a(&demux_address_bytes, addressBytes);
  SwitchScope version(XSW_RequireQXPePatchVersion, versionSwitch);
  auto info = make_image(path.c_str());
  // init() would normally supply the text range. Without one, every entry would lie outside the
  // text and none would be kept.
  info->addTextRange(0x1000, 0x1100, 0, path.c_str());
  // Opened just before the read, so the messages are those of buildPatchTable.
  testsupport::MessageLog log;
  bool ok = buildPatchTable(info.get());
  return {ok, rows(*info), log.joined(), info->hasEntryPatches};
}

// The full fixtures hold one more entry than kTable, at 0x9000, beyond the range that read_table
// adds. It is skipped with this message and does not fail the read.
const char* kOutside =
    "4:.qxpepatch table contains entry with address which is not in a text section: 0x9000";

TEST(PatchTable, EveryFormOfEntryInBothClassesAndByteOrders) {
  struct Case {
    const char* file;
    int32_t a;
  } cases[] = {{"patch_32le.elf", 4}, {"patch_32be.elf", 4}, {"patch_64le.elf", 8},
               {"patch_64be.elf", 8}, {"patch_v0.elf", 4},   {"patch_v2.elf", 4},
               {"patch_v3.elf", 4}};
  // Class, byte order and version change how the section is laid out but not what it says, so
  // every file must give the same sorted table and the same single warning.
  for (const Case& c : cases) {
    Read r = read_table(kFixtures + c.file, c.a);
    EXPECT_TRUE(r.ok) << c.file;
    EXPECT_EQ(r.table, kTable) << c.file;
    EXPECT_EQ(r.messages, kOutside) << c.file;
    EXPECT_TRUE(r.entryPatches) << c.file;
  }
}

// Having no patches is a valid state: the read succeeds with an empty table and without a message.
// This differs from a file that cannot be read, which fails.
TEST(PatchTable, NoSectionAnEmptyOneOrFewerThanEightBytesHoldNoEntries) {
  for (const char* file : {"patch_none.elf", "patch_empty.elf", "patch_short.elf"}) {
    Read r = read_table(kFixtures + file);
    EXPECT_TRUE(r.ok) << file;
    EXPECT_TRUE(r.table.empty()) << file;
    EXPECT_EQ(r.messages, "") << file;
  }
}

TEST(PatchTable, AFileThatIsNotReadableFailsTheImage) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::write_file(dir.file("text"), std::string("not an ELF file")));
  EXPECT_FALSE(read_table(dir.file("text")).ok);
  EXPECT_FALSE(read_table(dir.file("missing")).ok);
}

// The first word is ambiguous, being either a version or the first address. With the switch off, a
// 2 is taken as an address, which then falls outside the text and is reported as 0x2, while the
// entries behind it are read as usual.
TEST(PatchTable, WithTheVersionSwitchOffAFirstWordOfTwoIsAnAddress) {
  Read r = read_table(kFixtures + "patch_noversion.elf", 4, 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.table, kTable);
  EXPECT_EQ(r.messages,
            "4:.qxpepatch table contains entry with address which is not in a text section: 0x2");
  // A first word of 1 is still a version word.
  Read versioned = read_table(kFixtures + "patch_32le.elf", 4, 0);
  EXPECT_EQ(versioned.table, kTable);
}

TEST(PatchTable, AVersionAboveThreeEndsTheProcess) {
  // The reader ends the process here, so it has to run in a child for the test to see the message
  // and the exit status.
  testsupport::ChildResult r = testsupport::run_child(
      std::string(VANTREL_PROBE_DIR) + "/elf_info_probe",
      {"elf_info_probe", "patch-table", kFixtures + "patch_v4.elf"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("Unable to read .qxpepatch data due to unhandled version 4.\nTo use "
                       "History or Rewindor with this program you will need a newer version of "
                       "the Vorlund Compiler.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("returned"), std::string::npos);
}

// Byte offset of the ".qxpepatch" contents in a fixture, from its readelf
// listing.
uint64_t patch_offset(const std::string& file) {
  // The stored readelf listing sits beside the fixture under the same name with ".readelf" added.
  std::string listing = testsupport::read_file(file + ".readelf");
  size_t at = listing.find(".qxpepatch");
  EXPECT_NE(at, std::string::npos);
  // Name, type, address, offset.
  char name[32], type[32];
  unsigned long long address = 0, offset = 0;
  // Numbers in the listing are hexadecimal. If fewer than four fields convert, the failure is
  // recorded and the function still returns, with offset at 0 unless it was read.
  EXPECT_EQ(std::sscanf(listing.c_str() + at, "%31s %31s %llx %llx", name, type, &address,
                        &offset),
            4);
  return offset;
}

TEST(PatchTable, CutAndDamagedSectionsAreNeverReadPast) {
  testsupport::TempDir dir;
  for (const char* base : {"patch_32le.elf", "patch_64be.elf"}) {
    std::string source = kFixtures + base;
    std::vector<uint8_t> bytes = testsupport::read_file_bytes(source);
    ASSERT_FALSE(bytes.empty());
    const uint64_t start = patch_offset(source);
    // The address size follows from the file name, 8 for the 64-bit fixture and 4 for the other.
    const int32_t a = std::string(base).find("64") != std::string::npos ? 8 : 4;
    // Cut the file inside the section: a read failure fails the image.
    for (uint64_t keep : {start + 2, start + 9, start + 40, start + 0xE0}) {
      // The same name is used for each cut, so every round replaces the copy before it.
      std::string path = dir.file("cut");
      ASSERT_TRUE(testsupport::write_file(path, bytes.data(), keep));
      EXPECT_FALSE(read_table(path, a).ok) << base << " cut at " << keep - start;
    }
    // Flip every byte of the section in turn: whatever is read stays
    // inside the section (the sanitizers watch), and the table stays sorted.
    for (uint64_t i = 0; i < 0xF0 && start + i < bytes.size(); ++i) {
      // Starts from the undamaged bytes each time, so exactly one byte differs from the fixture.
      std::vector<uint8_t> flipped = bytes;
      flipped[start + i] ^= 0xFF;
      std::string path = dir.file("flip");
      ASSERT_TRUE(testsupport::write_file(path, flipped));
      // The switch is off on purpose: with it on, a damaged version word, say 1 turned into 0xFE,
      // would be a version above three and end the test process. Whether the read succeeds is left
      // open, as some flips still give a readable table.
      Read r = read_table(path, a, 0);
      // Starting at 1 and comparing backwards lets an empty table pass without computing size() -
      // 1.
      for (size_t k = 1; k < r.table.size(); ++k)
        EXPECT_LE(std::get<0>(r.table[k - 1]), std::get<0>(r.table[k]));
    }
  }
}

TEST(PatchTable, ALongFormLengthBeyondTheSectionFailsTheImage) {
  testsupport::TempDir dir;
  std::string source = kFixtures + "patch_32le.elf";
  std::vector<uint8_t> bytes = testsupport::read_file_bytes(source);
  const uint64_t start = patch_offset(source);
  // The long-form entry: address 0x1030, flags with bit 3, kind 21, then
  // its length of 5.
  const uint8_t head[] = {0x30, 0x10, 0, 0, 0x08, 0, 21, 0, 5, 0, 0, 0};
  // Searches from the section's start, so equal bytes earlier in the file are not mistaken for the
  // entry.
  auto it = std::search(bytes.begin() + static_cast<int64_t>(start), bytes.end(), head,
                        head + sizeof head);
  ASSERT_NE(it, bytes.end());
  // The length follows the four-byte address, two bytes of flags and two of kind, so it begins 8
  // bytes into the entry.
  uint64_t length_at = static_cast<uint64_t>(it - bytes.begin()) + 8;
  // The highest byte of the little-endian length, which turns 5 into 0x7F000005, far beyond the
  // end of the section.
  bytes[length_at + 3] = 0x7F;
  std::string path = dir.file("long");
  ASSERT_TRUE(testsupport::write_file(path, bytes));
  EXPECT_FALSE(read_table(path).ok);
}

TEST(PatchTable, ImplicitBlockStartsAreReadInTheTargetByteOrderOnlyWithPatchBlocks) {
  struct Case {
    const char* file;
    int32_t a;
    int32_t dtraceWord;
    bool rewindor;
    uint8_t patchBlocks;
    // The set is empty when patchBlocks is 0 even though the entries then still carry their data.
    std::set<uint64_t> starts;
    // Whether the entries get a data pointer and a block. The two come together, and the row
    // without Rewindor support has neither.
    bool data;
  } cases[] = {
      {"patch_blocks_32be.elf", 4, 4, true, 1, {0x1020}, true},
      {"patch_blocks_64le.elf", 8, 8, true, 1, {0x1020}, true},
      {"patch_blocks_32be.elf", 4, 4, true, 0, {}, true},
      {"patch_blocks_64le.elf", 8, 8, false, 1, {}, false},
  };
  for (const Case& c : cases) {
    std::string path = kFixtures + c.file;
    testsupport::ScriptedArch arch;
    // Has to be set before buildPatchTable, which decides while reading whether to collect the
    // block starts.
    arch.ops().patchBlocks = c.patchBlocks;
    ValueScope<int32_t> a(&demux_address_bytes, c.a);
    ValueScope<int32_t> w(&demux_dtrace_word_size, c.dtraceWord);
    SwitchScope version(XSW_RequireQXPePatchVersion, 1);
    auto info = make_image(path.c_str(), c.rewindor);
    info->addTextRange(0x1000, 0x1100, 0, path.c_str());
    ASSERT_TRUE(buildPatchTable(info.get())) << c.file;
    EXPECT_EQ(info->implicitBlockStarts, c.starts) << c.file;
    // Stops here on a different count, as the loop below indexes two entries.
    ASSERT_EQ(info->patchCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      const PatchEntry& e = info->patches[i];
      EXPECT_EQ(e.kind, PATCH_KIND_DTRACE_BLOCK);
      EXPECT_EQ(e.data != nullptr, c.data) << c.file;
      EXPECT_EQ(e.block != nullptr, c.data) << c.file;
      if (c.data) {
        EXPECT_TRUE(isDeferredBlock(e.data)) << c.file << " " << i;
      }
    }
  }
}

// Kind 1 is the entry patch and kind 2 the exit patch. Each point is the patch's start plus its
// skip offset: the 8-byte exit patch at 0x1040 gives 0x1042, and the 12-byte entry patch at 0x1000
// gives 0x1004, or 0x1007 on x86-64. A procedure with just one of them is still found, with 0 for
// the other point.
TEST(PatchTable, EntryAndExitPointsOfProcedures) {
  struct Case {
    const char* name;
    int32_t cpu;
    std::vector<PatchSpec> patches;
    bool found;
    uint64_t entry, exit;
    bool flag;
  } cases[] = {
      {"exit patch only", 1, {{0x1040, 0x1048, 2, 1}}, true, 0, 0x1042, true},
      {"entry and exit; the exit's flag wins", 1,
       {{0x1000, 0x100C, 1, 1}, {0x1010, 0x1014, 20}, {0x1040, 0x1044, 2, 0}}, true, 0x1004,
       0x1040, false},
      {"x86-64 entry patch of 12 bytes", 4, {{0x1000, 0x100C, 1, 0}, {0x1040, 0x1045, 2, 0}},
       true, 0x1007, 0x1040, false},
      {"log points only", 1, {{0x1010, 0x1014, 20}}, false, 0, 0, false},
      {"patches of a neighbour only", 1, {{0x0F00, 0x0F08, 1}, {0x1100, 0x1108, 2}}, false, 0,
       0, false},
  };
  for (const Case& c : cases) {
    ValueScope<int32_t> cpu(&demux_cpu_major, c.cpu);
    auto info = make_image();
    set_patches(info.get(), c.patches);
    // The 99s show whether both points are written: a missing entry patch must yield 0 and not
    // leave the old value.
    FeeProc out{0x1000, 0x1100, 99, 99, false};
    ASSERT_EQ(findProcEntryExit(info.get(), 0x1000, 0x1100, &out), c.found) << c.name;
    // When nothing is found, the contents of out are not specified here. The neighbour row has a
    // patch at 0x1100, the exclusive end of the procedure, which must not count.
    if (!c.found) continue;
    EXPECT_EQ(out.entryPoint, c.entry) << c.name;
    EXPECT_EQ(out.exitPoint, c.exit) << c.name;
    EXPECT_EQ(out.flag, c.flag) << c.name;
  }
}

TEST(PatchTable, TheX64FixtureGivesAnEntryPointSevenBytesIn) {
  ValueScope<int32_t> cpu(&demux_cpu_major, 4);
  ValueScope<int32_t> a(&demux_address_bytes, 8);
  std::string path = kFixtures + "patch_x64.elf";
  auto info = make_image(path.c_str());
  info->addTextRange(0x1000, 0x1100, 0, path.c_str());
  ASSERT_TRUE(buildPatchTable(info.get()));
  FeeProc out{};
  // The procedure asked for is smaller than the text range, so its own bounds select the patches.
  // The entry point 0x1017 is a patch start of 0x1010 plus 7.
  ASSERT_TRUE(findProcEntryExit(info.get(), 0x1000, 0x1080, &out));
  EXPECT_EQ(out.entryPoint, 0x1017u);
  EXPECT_EQ(out.exitPoint, 0x1060u);
}

// For cpu 1 the offset grows in steps: 0 below 8 bytes, 2 from 8 to 11, and 4 from 12 on. For cpu
// 4 only a patch of exactly 12 bytes is skipped into, by 7; sizes 8 and 13 give 0.
TEST(PatchTable, SkipOffsets) {
  struct Case {
    int32_t cpu;
    uint64_t size;
    int32_t skip;
  } cases[] = {{1, 4, 0}, {1, 7, 0}, {1, 8, 2}, {1, 11, 2}, {1, 12, 4}, {1, 40, 4},
               {4, 12, 7}, {4, 8, 0},  {4, 13, 0}};
  for (const Case& c : cases) {
    ValueScope<int32_t> cpu(&demux_cpu_major, c.cpu);
    // The size is end minus start, so the start address 0x100 has no bearing on the result.
    PatchEntry e{0x100, 0x100 + c.size, 1, 0, nullptr, nullptr};
    EXPECT_EQ(patchSkipOffset(nullptr, &e), c.skip) << c.cpu << " " << c.size;
  }
}

}  // namespace
