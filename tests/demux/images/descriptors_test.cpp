// Descriptor lookups over an image's patch table: the direct-mapped cache,
// overlapping descriptors, merged blocks, and the FEE questions of delayed
// call stacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/elf_info_fixture.h"
#include "demux/program/vantrel_params.h"
#include "support/child.h"
#include "support/message_log.h"
#include "support/scripted_arch.h"

namespace {

using demuxtest::make_image;
using demuxtest::PatchSpec;
using demuxtest::set_patches;

// A kind that is neither a DTrace block nor an exit patch, so overlapping it with a block puts
// preferBlock to the test.
constexpr uint32_t kLogPoint = 20;

DTraceInstItem item(int32_t type, uint64_t value24 = 0, uint64_t pc = 0) {
  DTraceInstItem it{};
  it.type = type;
  it.value24 = value24;
  it.pc = pc;
  return it;
}

// A cached answer is found by address alone; preferBlock matters just when the table is really
// searched. 0x1004 lies in both descriptors, so the first call's preference picks the answer and
// the opposite preference afterwards gets the same kind and block.
TEST(DescriptorLookup, TheCachedAnswerStandsWhateverPreferBlockALaterCallPasses) {
  DTraceInstItem items[1] = {item(4)};
  // Declared before the image so that it outlives it; the image's deleter clears its pointer to
  // this block first.
  DTraceInstBlock block{0x1000, 0x1010, false, 1, items};
  for (bool firstPrefer : {false, true}) {
    auto info = make_image();
    set_patches(info.get(), {{0x1000, 0x1010, PATCH_KIND_DTRACE_BLOCK, 0, &block},
                             {0x1000, 0x1008, kLogPoint}});
    DTraceInstBlock* out = nullptr;
    uint32_t first = info->descriptorKindAt(0x1004, &out, firstPrefer);
    EXPECT_EQ(first, firstPrefer ? PATCH_KIND_DTRACE_BLOCK : kLogPoint);
    EXPECT_EQ(out, firstPrefer ? &block : nullptr);
    // A marker no lookup would give: a cached log-point answer has to write null here, not leave
    // the output alone.
    out = reinterpret_cast<DTraceInstBlock*>(1);
    EXPECT_EQ(info->descriptorKindAt(0x1004, &out, !firstPrefer), first);
    EXPECT_EQ(out, firstPrefer ? &block : nullptr);
  }
}

TEST(DescriptorLookup, AnAnswerEvictedFromTheCacheIsLookedUpAgainWithTheNewPreference) {
  // 0x1004 and 0x1004 + 2707 share a slot of the 2707-entry cache; once the
  // second took it, the first is searched again, now preferring the block.
  DTraceInstItem items[1] = {item(4)};
  DTraceInstBlock block{0x1000, 0x1010, false, 1, items};
  auto info = make_image();
  set_patches(info.get(), {{0x1000, 0x1010, PATCH_KIND_DTRACE_BLOCK, 0, &block},
                           {0x1000, 0x1008, kLogPoint}});
  DTraceInstBlock* out = nullptr;
  EXPECT_EQ(info->descriptorKindAt(0x1004, &out, false), kLogPoint);
  EXPECT_EQ(info->descriptorKindAt(0x1004, &out, true), kLogPoint);  // cached
  // The address 0x1A97 lies in no descriptor. That empty answer is cached as well and pushes
  // 0x1004 out of the shared slot.
  EXPECT_EQ(info->descriptorKindAt(0x1004 + 2707, &out, false), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(info->descriptorKindAt(0x1004, &out, true), PATCH_KIND_DTRACE_BLOCK);
  EXPECT_EQ(out, &block);
  EXPECT_EQ(info->descriptorKindAt(0x1004, &out, false), PATCH_KIND_DTRACE_BLOCK);  // cached
}

TEST(DescriptorLookup, ALogPointOverlappingABlockOnEitherSide) {
  DTraceInstItem items[1] = {item(4)};
  DTraceInstBlock block{0x1000, 0x1010, false, 1, items};
  // The search lands on the block and finds the log point next, or lands on
  // the log point and finds the block before or after it.
  std::vector<std::vector<PatchSpec>> tables = {
      {{0x1000, 0x1010, PATCH_KIND_DTRACE_BLOCK, 0, &block}, {0x1004, 0x1008, kLogPoint}},
      {{0x0FF0, 0x1008, kLogPoint}, {0x1000, 0x1010, PATCH_KIND_DTRACE_BLOCK, 0, &block}},
      {{0x1000, 0x1010, PATCH_KIND_DTRACE_BLOCK, 0, &block},
       {0x1004, 0x1008, kLogPoint},
       {0x2000, 0x2004, kLogPoint}},
  };
  for (size_t t = 0; t < tables.size(); ++t) {
    for (bool prefer : {false, true}) {
      // Each preference needs a new image, since the answer cached for the first would be returned
      // for the second.
      auto info = make_image();
      set_patches(info.get(), tables[t]);
      DTraceInstBlock* out = nullptr;
      EXPECT_EQ(info->descriptorKindAt(0x1004, &out, prefer),
                prefer ? PATCH_KIND_DTRACE_BLOCK : kLogPoint)
          << "table " << t;
      EXPECT_EQ(out, prefer ? &block : nullptr) << "table " << t;
    }
  }
}

// Without preferBlock, 0x1000 is searched as 0x1003, which is inside the one-byte descriptor. With
// it the address is taken as given, so 0x1001 finds nothing.
TEST(DescriptorLookup, WithoutPreferBlockTheLastByteOfTheWordIsSearched) {
  auto info = make_image();
  set_patches(info.get(), {{0x1003, 0x1004, kLogPoint}});
  EXPECT_EQ(info->descriptorKindAt(0x1000, nullptr, false), kLogPoint);
  EXPECT_EQ(info->descriptorKindAt(0x1001, nullptr, true), 0u);
}

TEST(DescriptorLookup, GapsAndAddressesBelowEveryEntryGiveNothing) {
  auto info = make_image();
  set_patches(info.get(), {{0x1000, 0x1008, kLogPoint}, {0x2000, 0x2008, kLogPoint}});
  // Two addresses below the first entry, one in the gap, one at 0x2008 where the second entry has
  // just ended (ends are exclusive), and one far above both.
  for (uint64_t a : {0x10ull, 0xFF0ull, 0x1800ull, 0x2008ull, 0xFFFFFFFF00000000ull}) {
    DTraceInstBlock* out = reinterpret_cast<DTraceInstBlock*>(1);
    EXPECT_EQ(info->descriptorKindAt(a, &out, false), 0u) << std::hex << a;
    EXPECT_EQ(out, nullptr);
  }
  // An image without patches gives 0 too, and the block output may be null.
  auto empty = make_image();
  EXPECT_EQ(empty->descriptorKindAt(0x1000, nullptr, true), 0u);
}

// Both blocks cover r. The one with more items survives and is edited in place: its type 128 item
// points back at r, so it takes value24 and pc from the smaller block's type 128 item. The count
// stays 3, as one item replaces another.
TEST(DescriptorLookup, OverlappingBlocksMergeIntoTheOneWithMoreItems) {
  const uint64_t r = 0x4000;
  // The larger block's branch-target item points back at r; the smaller
  // one's points elsewhere and replaces it.
  DTraceInstItem small[2] = {item(4), item(128, 0x5000, 0x4444)};
  DTraceInstItem large[3] = {item(4), item(128, r), item(5)};
  DTraceInstBlock a{r, 0x4010, false, 2, small};
  DTraceInstBlock b{r, 0x4020, false, 3, large};
  auto info = make_image();
  set_patches(info.get(), {{r, 0x4010, PATCH_KIND_DTRACE_BLOCK, 0, &a},
                           {r, 0x4020, PATCH_KIND_DTRACE_BLOCK, 0, &b}});
  DTraceInstBlock* out = nullptr;
  EXPECT_EQ(info->descriptorKindAt(r, &out, true), PATCH_KIND_DTRACE_BLOCK);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(b.count, 3);
  EXPECT_EQ(b.items[1].value24, 0x5000u);
  EXPECT_EQ(b.items[1].pc, 0x4444u);
  // Cached: asking again merges nothing more.
  b.items[1].value24 = 7;
  EXPECT_EQ(info->descriptorKindAt(r, &out, true), PATCH_KIND_DTRACE_BLOCK);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(b.items[1].value24, 7u);
}

// The smaller block has no type 128 item to give, so the one pointing at r is removed and the next
// item moves down: types 4, 128, 5 become 4, 5 and the count falls from 3 to 2.
TEST(DescriptorLookup, AMergedBlockLosesItsBranchTargetWhenTheOtherHasNone) {
  const uint64_t r = 0x4100;
  DTraceInstItem small[1] = {item(4)};
  DTraceInstItem large[3] = {item(4), item(128, r), item(5)};
  DTraceInstBlock a{r, 0x4110, false, 1, small};
  DTraceInstBlock b{r, 0x4120, false, 3, large};
  auto info = make_image();
  set_patches(info.get(), {{r, 0x4120, PATCH_KIND_DTRACE_BLOCK, 0, &b},
                           {r, 0x4110, PATCH_KIND_DTRACE_BLOCK, 0, &a}});
  // Index 1 is the smaller block, yet the entry returned holds the larger one: the item count
  // decides, not the place in the table.
  PatchEntry* merged = mergeOverlappingBlocks(info.get(), 1);
  EXPECT_EQ(merged->block, &b);
  ASSERT_EQ(b.count, 2);
  EXPECT_EQ(b.items[0].type, 4);
  EXPECT_EQ(b.items[1].type, 5);
}

// The conflict ends the process with status 255, so it is provoked in a child to keep the test
// program running.
TEST(DescriptorLookup, TwoOverlappingNonBlocksEndTheDemux) {
  testsupport::ChildResult r = testsupport::run_child(
      std::string(VANTREL_PROBE_DIR) + "/elf_info_probe", {"elf_info_probe", "conflict"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("Non-block/Non-block descriptor conflict @ 0x1007"), std::string::npos)
      << r.err;
}

// An 'I' is followed by a start word of demux_dtrace_word_size bytes, and the letter that decides
// comes after it: at index 5 for 4-byte words, at index 9 for 8-byte words.
TEST(DescriptorLookup, IsDeferredBlockReadsPastAnImplicitStartWord) {
  demuxtest::ValueScope<int32_t> w4(&demux_dtrace_word_size, 4);
  const uint8_t b[] = {'B', 0};
  const uint8_t c[] = {'C', 0};
  // The zeros make the array long enough for the 8-byte reading in the last check, which finds 0
  // at index 9 and says no.
  const uint8_t ib[] = {'I', 1, 2, 3, 4, 'B', 0, 0, 0, 0, 0};
  const uint8_t ic[] = {'I', 1, 2, 3, 4, 'C', 0, 0, 0, 0, 0};
  EXPECT_TRUE(isDeferredBlock(b));
  EXPECT_FALSE(isDeferredBlock(c));
  EXPECT_TRUE(isDeferredBlock(ib));
  EXPECT_FALSE(isDeferredBlock(ic));
  EXPECT_FALSE(isDeferredBlock(nullptr));
  demuxtest::ValueScope<int32_t> w8(&demux_dtrace_word_size, 8);
  const uint8_t ib8[] = {'I', 1, 2, 3, 4, 5, 6, 7, 8, 'B', 0};
  EXPECT_TRUE(isDeferredBlock(ib8));
  EXPECT_FALSE(isDeferredBlock(ib));
}

uint64_t target_plus_8(uint64_t descriptor) { return descriptor + 8; }

// An exit counts as passed only when pc is strictly beyond it. The exit patch at 0x5008 with skip
// offset 2 has its exit point at 0x500A, so 0x500B has passed it and 0x500A has not. The same
// holds for 0x5029 and 0x5028 against the deferred target 0x5028.
TEST(ExitPassedInBlock, ExitPatchesAndDeferredBlocksBeforeThePc) {
  demuxtest::ValueScope<int32_t> cpu(&demux_cpu_major, 1);
  struct Case {
    const char* name;
    bool withTarget;
    uint64_t pc;
    bool expect;
  } cases[] = {
      // exit patch [0x5008, 0x5010): skip offset 2.
      {"exit point passed", true, 0x500B, true},
      {"exit point not yet passed", true, 0x500A, false},
      // The "B" block at 0x5020 targets 0x5028.
      {"deferred target passed", true, 0x5029, true},
      {"deferred target not passed", true, 0x5028, false},
      {"no deferred targets on this architecture", false, 0x5029, false},
      {"pc before every entry", true, 0x5004, false},
  };
  for (const Case& c : cases) {
    testsupport::ScriptedArch arch;
    // With this hook left unset the architecture has no deferred targets, and the 'B' block does
    // not count as an exit.
    if (c.withTarget) arch.ops().DeferredDescriptorTarget = target_plus_8;
    auto info = make_image();
    uint64_t blockStart = 0x5000, blockEnd = 0x5030;
    if (c.pc >= 0x5020) {
      set_patches(info.get(), {{0x5004, 0x5008, kLogPoint},
                               {0x5020, 0x5024, PATCH_KIND_DTRACE_BLOCK, 0, nullptr, {'B'}}});
    } else {
      set_patches(info.get(), {{0x5004, 0x5008, kLogPoint}, {0x5008, 0x5010, PATCH_KIND_FEE_EXIT}});
    }
    EXPECT_EQ(exitPassedInBlock(info.get(), nullptr, nullptr, c.pc, blockStart, blockEnd), c.expect)
        << c.name;
  }
}

TEST(ExitPassedInBlock, AnotherKindAfterTheExitPatchIsReported) {
  demuxtest::ValueScope<int32_t> cpu(&demux_cpu_major, 1);
  testsupport::ScriptedArch arch;
  auto info = make_image();
  set_patches(info.get(), {{0x6000, 0x6004, PATCH_KIND_FEE_EXIT}, {0x6004, 0x6008, kLogPoint}});
  testsupport::MessageLog log;
  // The pc is well past the exit patch, but the log point behind it in the same block makes the
  // answer false.
  EXPECT_FALSE(exitPassedInBlock(info.get(), nullptr, nullptr, 0x6100, 0x6000, 0x6010));
  EXPECT_TRUE(log.has(GEN_LEVEL_TEXT, "Unexpected .qxpepatch type after exit patch in block."))
      << log.joined();
}

TEST(DeferredBlockBefore, TheFirstDeferredBlockBelowThePcDecides) {
  auto info = make_image();
  // Both entries have a null block, so the descriptor bytes alone tell the deferred 'B' from the
  // 'C'.
  set_patches(info.get(), {{0x7000, 0x7010, PATCH_KIND_DTRACE_BLOCK, 0, nullptr, {'C'}},
                           {0x7010, 0x7020, PATCH_KIND_DTRACE_BLOCK, 0, nullptr, {'B'}}});
  {
    testsupport::ScriptedArch arch;
    EXPECT_FALSE(deferredBlockBefore(info.get(), 0x7100, 0x7000));
    arch.ops().DeferredDescriptorTarget = target_plus_8;
    // The 'B' block at 0x7010 has its target at 0x7018, which pc must exceed; the 'C' block below
    // it is passed over.
    EXPECT_TRUE(deferredBlockBefore(info.get(), 0x7019, 0x7000));
    EXPECT_FALSE(deferredBlockBefore(info.get(), 0x7018, 0x7000));
    EXPECT_FALSE(deferredBlockBefore(info.get(), 0x7010, 0x7000));  // starts at pc
    EXPECT_FALSE(deferredBlockBefore(info.get(), 0x7100, 0x7020));  // all end by from
  }
}

// In the entry routine the result is 2 before the window end and 3 from it on; in the exit routine
// it is the other way round. In a procedure it is 1 for entry < pc <= exit, so 0x1008 gives 0 and
// 0x10F0 gives 1.
TEST(ClassifyCallStackPC, FeeRoutinesAndProceduresWithoutAdjustment) {
  demuxtest::SwitchScope adjust(XSW_AdjustFEETimestamps, 0);
  auto info = make_image();
  info->feeEntryRoutine = {0x100, 0x140, 0x120, false, 0, 0, 0, false};
  info->feeExitRoutine = {0x200, 0x240, 0x220, false, 0, 0, 0, false};
  FeeProc procs[2] = {{0x1000, 0x1100, 0x1008, 0x10F0, true}, {0x2000, 0x2100, 0, 0x20F0, true}};
  // The image borrows this array from the stack and must let go of it before it is deleted, as the
  // end of the test does.
  info->feeProcs = procs;
  info->feeProcCount = 2;
  struct Case {
    uint64_t pc;
    int32_t expect;
  } cases[] = {
      {0x110, 2}, {0x120, 3},               // entry routine, before and at its window end
      {0x210, 3}, {0x220, 2},               // exit routine
      {0x1008, 0}, {0x1009, 1}, {0x10F0, 1}, {0x10F1, 0},  // around entry and exit points
      {0x2010, 1},                          // an entry point of 0 lies below every pc
      {0x3000, 0},                          // in no procedure
  };
  for (const Case& c : cases)
    EXPECT_EQ(classifyCallStackPC(info.get(), c.pc, 0, nullptr), c.expect) << std::hex << c.pc;
  info->feeProcs = nullptr;
  info->feeProcCount = 0;
}

// Without a back end no block is known, whatever an earlier set-up left.
TEST(ClassifyCallStackPC, FeeRoutinesWithAdjustedTimestampsAndRewindor) {
  // With no block known, no exit can be found passed in the caller's block, so a caller at 0x1010,
  // inside the procedure, gives 3.
  testsupport::NoBackEnd noBackEnd;
  // With adjustment and Rewindor support on, 0x110 gives 3 where the test above gave 2. In the
  // exit routine and in the range from feeEsStart to feeEsEnd the caller now matters: 0x5000,
  // outside the procedure, gives 0.
  demuxtest::SwitchScope adjust(XSW_AdjustFEETimestamps, 1);
  auto info = make_image("/fixture/rwd", true);
  info->feeEntryRoutine = {0x100, 0x140, 0x120, false, 0, 0, 0, false};
  info->feeExitRoutine = {0x200, 0x240, 0x220, false, 0, 0, 0, false};
  info->feeEsStart = 0x300;
  info->feeEsEnd = 0x340;
  FeeProc procs[1] = {{0x1000, 0x1100, 0x1008, 0x10F0, true}};
  info->feeProcs = procs;
  info->feeProcCount = 1;
  struct Case {
    uint64_t pc;
    uint64_t caller;
    int32_t expect;
  } cases[] = {
      {0x110, 0, 3},
      {0x230, 0x5000, 0},  // exit routine called from outside every FEE procedure
      {0x230, 0x1010, 3},  // no exit passed in the caller's block
      {0x310, 0x1010, 3},
      {0x310, 0x5000, 0},
      {0x1010, 0, 1},
      {0x5000, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classifyCallStackPC(info.get(), c.pc, c.caller, nullptr), c.expect)
        << std::hex << c.pc;
  info->feeProcs = nullptr;
  info->feeProcCount = 0;
}

}  // namespace
