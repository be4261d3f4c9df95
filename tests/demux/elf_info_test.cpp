// Executable image information: the path-keyed cache, the register-save and
// register-clobber names, the logging-routine instruction counts and the
// basic-block cache, walked through a scripted architecture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/elf_info_fixture.h"
#include "support/scripted_arch.h"

namespace {

using demuxtest::make_image;

// The cache key is the path text as given, so a trailing slash makes a second object with a higher
// imageId. That object does not count as another "alpha": the base-name lookup still finds the
// first one.
TEST(ElfInfoCache, OneObjectPerExactPathAndUniqueBaseNames) {
  demuxtest::SwitchScope nohvs(XSW_VantrelCreatesHvsFile, 0);
  DemuxELFInfo* a = getDemuxELFInfo("/cache/one/alpha", true);
  EXPECT_EQ(getDemuxELFInfo("/cache/one/alpha", false), a);
  EXPECT_TRUE(a->rewindorSupport);  // from the first caller
  DemuxELFInfo* b = getDemuxELFInfo("/cache/one/alpha/", false);
  EXPECT_NE(b, a);
  EXPECT_GT(b->imageId, a->imageId);
  EXPECT_EQ(findDemuxELFInfo("alpha"), a);
  // A backslash separates directories too, so the base name here is beta.elf, and the lookup
  // compares it with regard to case.
  DemuxELFInfo* w = getDemuxELFInfo("C:\\cache\\beta.elf", false);
  EXPECT_EQ(findDemuxELFInfo("beta.elf"), w);
  EXPECT_EQ(findDemuxELFInfo("Beta.elf"), nullptr);
  // Two directories, one base name: no answer.
  getDemuxELFInfo("/cache/two/alpha", false);
  EXPECT_EQ(findDemuxELFInfo("alpha"), nullptr);
  EXPECT_EQ(findDemuxELFInfo("nothing-like-it"), nullptr);
}

TEST(ElfInfoCache, InitRunsOnceAndKeepsItsResult) {
  auto info = make_image("/cache/missing/prog");
  // The file cannot be read: the patch table fails and so does init, once.
  EXPECT_FALSE(info->init(nullptr));
  EXPECT_TRUE(info->initDone);
  // The stored result is flipped by hand. A second real attempt would fail on the missing file
  // again, so true can only be the kept value.
  info->initResult = true;
  EXPECT_TRUE(info->init(nullptr));
}

TEST(RegSaveNames, StartSymbolsAndTheirEndNames) {
  struct Case {
    const char* name;
    bool ok;
    std::vector<int32_t> numbers;
    const char* end;
  } cases[] = {
      {"__qxr_tksa_reg_save_start_1_2_task", true, {1, 2, -1}, "__qxr_tksa_reg_save_end_task"},
      {"__qxr_tksa_reg_save_start_30_x", true, {30, -1}, "__qxr_tksa_reg_save_end_x"},
      {"__qxr_tksa_reg_save_start_1_2_3_t", true, {1, 2, 3, -1}, "__qxr_tksa_reg_save_end_t"},
      {"__qxr_tksa_reg_save_start_1_2_3_4_t", false, {}, nullptr},  // a fourth number
      {"__qxr_tksa_reg_save_start_task", false, {}, nullptr},       // no number
      {"__qxr_tksa_reg_save_start_1_2_", false, {}, nullptr},       // nothing after them
      {"__qxr_tksa_reg_save_start_12x", false, {}, nullptr},        // number without '_'
      {"__qxr_tksa_reg_save_start_", false, {}, nullptr},
      {"__qxr_tksa_reg_save_end_1_x", false, {}, nullptr},
      {"__qxr_tksa_reg_save_start_99999999999_x", false, {}, nullptr},
  };
  for (const Case& c : cases) {
    // Room for the most a name may carry, three numbers and the closing -1. The 7s make a
    // terminator that was not written show up in the comparison.
    int32_t numbers[4] = {7, 7, 7, 7};
    char* end = nullptr;
    ASSERT_EQ(parseRegSaveStartSymbol(c.name, numbers, &end), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(end, nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(std::vector<int32_t>(numbers, numbers + c.numbers.size()), c.numbers) << c.name;
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, c.end);
    // The end name is allocated for the caller, who has to free it.
    gen_free_hook(end);
  }
  // Both outputs may be null when just the yes or no is wanted.
  EXPECT_TRUE(parseRegSaveStartSymbol("__qxr_tksa_reg_save_start_5_n", nullptr, nullptr));
}

TEST(RegClobberNames, NumbersSeparatedBySingleCharacters) {
  std::string many;
  // Builds 32 numbers, 0 to 31, each with a separator after it. Adding "32" makes a 33rd, and the
  // whole name is then refused rather than cut short.
  for (int i = 0; i < 32; ++i) many += std::to_string(i) + "_";
  struct Case {
    std::string name;
    std::vector<int32_t> numbers;  // empty: refused
  } cases[] = {
      {"3_7_12", {3, 7, 12, -1}},
      {"3x7", {3, 7, -1}},
      {"3__7", {3, -1}},  // no number where one should start
      {"", {-1}},
      {"5_", {5, -1}},
      {many, {}},  // 32 numbers and a separator: fine
      {many + "32", {}},  // 33 numbers
  };
  // An empty list means refused in this table, so the row for many, at index 5, must be filled
  // before the loop runs.
  cases[5].numbers.clear();
  for (int i = 0; i < 32; ++i) cases[5].numbers.push_back(i);
  cases[5].numbers.push_back(-1);
  for (const Case& c : cases) {
    int32_t* got = parseRegClobberNumbers(c.name.c_str());
    if (c.numbers.empty()) {
      EXPECT_EQ(got, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(std::vector<int32_t>(got, got + c.numbers.size()), c.numbers) << c.name;
    gen_free_hook(got);
  }
}

// Instructions take 4 bytes here. With the tsc read at 0x118, (0x118 - 0x100) / 4 = 6 come before
// it and 10 after, the read itself among them. Loop instructions are taken off the side the loop
// is on: a read at 0x130 has 12 before it, less 2 in the loop, which leaves 10.
TEST(LogRoutineCounts, InstructionsAroundTheTscReadAndTheLoop) {
  testsupport::ScriptedArch arch;
  struct Case {
    const char* name;
    uint64_t tsc, loopStart, loopEnd;
    int32_t before, after, loop;
    bool loopBefore;
  } cases[] = {
      // Routine [0x100, 0x140): 16 instructions.
      {"tsc read in the middle", 0x118, 0, 0, 6, 10, 0, false},
      {"tsc read first", 0x100, 0, 0, 0, 16, 0, false},
      {"loop after the tsc read", 0x108, 0x120, 0x130, 2, 10, 4, false},
      {"loop before the tsc read", 0x130, 0x108, 0x110, 10, 4, 2, true},
  };
  for (const Case& c : cases) {
    LogRoutine r{0x100, 0x140, 0x140, false, 0, 0, 0, false};
    countLogRoutine(&r, c.tsc, c.loopStart, c.loopEnd);
    EXPECT_TRUE(r.counted) << c.name;
    EXPECT_EQ(r.instsBeforeTscRead, c.before) << c.name;
    EXPECT_EQ(r.instsAfterTscRead, c.after) << c.name;
    EXPECT_EQ(r.loopInsts, c.loop) << c.name;
    EXPECT_EQ(r.loopBeforeTscRead, c.loopBefore) << c.name;
  }
}

TEST(BasicBlocks, BlocksEndAfterTheirLastInstructionAndCarryTheirBreakdots) {
  // A block ends 4 bytes after the listed address that closes it: 0x100C gives 0x1010. The last
  // address checks that the upper 32 bits are kept.
  testsupport::ScriptedArch arch({0x100C, 0x1020, 0xFFFFFFFF0000000Cull});
  auto info = make_image();
  // A breakdot belongs to a block when address <= dot < end, so 0x1010 goes to the second block
  // and 0x1024 to neither.
  uint64_t dots[] = {0x0FFC, 0x1000, 0x1008, 0x1010, 0x101C, 0x1024};
  // The image borrows this stack array, so the pointer is taken back at the end, before the image
  // is deleted.
  info->breakdots = dots;
  info->breakdotCount = 6;
  struct Case {
    uint64_t address, end;
    std::vector<uint64_t> dots;
  } cases[] = {
      {0x1000, 0x1010, {0x1000, 0x1008}},
      {0x1010, 0x1024, {0x1010, 0x101C}},
      {0x1004, 0x1010, {0x1008}},
      {0xFFFFFFFF00000000ull, 0xFFFFFFFF00000010ull, {}},
  };
  for (const Case& c : cases) {
    BasicBlockInfo* b = info->basicBlockAt(c.address);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->address, c.address);
    EXPECT_EQ(b->blockEnd, c.end) << std::hex << c.address;
    std::vector<uint64_t> got(b->breakdots, b->breakdots + b->breakdotCount);
    EXPECT_EQ(got, c.dots) << std::hex << c.address;
    EXPECT_EQ(info->basicBlockAt(c.address), b);  // cached
  }
  // A lowered end stays with the cached node.
  info->basicBlockAt(0x1000)->blockEnd = 0x1008;
  EXPECT_EQ(info->basicBlockAt(0x1000)->blockEnd, 0x1008u);
  info->breakdots = nullptr;
  info->breakdotCount = 0;
}

}  // namespace
