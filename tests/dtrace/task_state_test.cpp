// A task's DTrace state through reset, copies and nested interrupts, its
// interval maps, and the code-read hooks over real text files.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "support/child.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

using testsupport::TempDir;

namespace {

// Address spaces are only passed through to the access table here.
DemuxAddressSpace* fakeSpace(uintptr_t tag) { return reinterpret_cast<DemuxAddressSpace*>(tag); }

// Gives the fields values offset from one mark, so a later check shows both which field survived
// and which call filled it. A mark of 0x2000 leaves dtq[1] at 0x2001, lastRegSP at 0x2002 and
// lastTimestamp at 0x2003. It also records one interval time, mark + 100, under the key mark.
void dirty(TaskDTraceState& s, uint64_t mark) {
  s.blockPC = mark;
  s.dtqLength = 3;
  s.dtqCount = 2;
  s.dtq[1] = mark + 1;
  s.lastRegSP = mark + 2;
  s.lastTimestamp = mark + 3;
  s.remapStart = mark;
  s.remapEnd = mark + 8;
  s.accessData[31] = static_cast<uint8_t>(mark);
  s.atomic.preImage.values[1] = mark + 4;
  recordIntervalTimestamp(&s, mark, mark + 100, 1);
}

// The state is saved once and dirtied again, so the reset has to drop a saved copy as well as the
// live fields.
TEST(TaskDTraceState, ResetClearsToItsIdleValues) {
  TaskDTraceState s(fakeSpace(0x10));
  dirty(s, 0x4000);
  s.saveForInterrupt();
  dirty(s, 0x5000);
  s.reset();
  EXPECT_EQ(s.blockPC, 0xDEADBEEFu);
  EXPECT_EQ(s.dtqLength, -1);
  EXPECT_EQ(s.dtqCount, 0u);
  EXPECT_EQ(s.dtq[1], 0u);
  EXPECT_EQ(s.lastTimestamp, UINT64_MAX);
  EXPECT_EQ(s.remapEnd, 0u);
  EXPECT_EQ(s.accessData[31], 0);
  EXPECT_EQ(s.atomic.preImage.values[1], 0u);
  EXPECT_TRUE(s.latestTimes.empty());
  EXPECT_TRUE(s.earliestTimes.empty());
  EXPECT_EQ(s.savedState, nullptr);
  // The address space is the identity of the state and not part of its progress, so a reset keeps
  // it.
  EXPECT_EQ(s.addressSpace, fakeSpace(0x10));
}

// Each save pushes the current fields onto a chain through savedState and leaves the task idle.
// Each restore pops the newest entry, so the inner interrupt returns to the outer one and the
// outer one to the task.
TEST(TaskDTraceState, NestedInterruptsRestoreInReverseOrder) {
  TaskDTraceState s(fakeSpace(0x10));
  dirty(s, 0x1000);  // the task before the outer interrupt
  s.saveForInterrupt();
  EXPECT_EQ(s.blockPC, 0xDEADBEEFu);
  dirty(s, 0x2000);  // the outer interrupt before the inner one
  s.saveForInterrupt();
  dirty(s, 0x3000);
  ASSERT_NE(s.savedState, nullptr);
  ASSERT_NE(s.savedState->savedState, nullptr);
  // The nearest link is the state saved last, marked 0x2000. The older one, marked 0x1000, hangs
  // behind it.
  EXPECT_EQ(s.savedState->lastRegSP, 0x2002u);
  EXPECT_EQ(s.savedState->savedState->lastRegSP, 0x1002u);

  s.restoreAfterInterrupt();
  EXPECT_EQ(s.blockPC, 0x2000u);
  EXPECT_EQ(s.dtq[1], 0x2001u);
  EXPECT_EQ(s.atomic.preImage.values[1], 0x2004u);
  // The interval maps travel with the saved state. The entry recorded under 0x3000 in the inner
  // interrupt is gone and the one under 0x2000 is back.
  ASSERT_EQ(s.latestTimes.size(), 1u);
  EXPECT_EQ(DTraceIntervalMap::key(s.latestTimes.first()), 0x2000u);
  s.restoreAfterInterrupt();
  EXPECT_EQ(s.blockPC, 0x1000u);
  EXPECT_EQ(s.lastTimestamp, 0x1003u);
  EXPECT_EQ(s.savedState, nullptr);

  // A begin with nothing saved starts the task afresh.
  s.restoreAfterInterrupt();
  // With an empty chain the restore acts as a reset, so the task's fields from 0x1000 do not
  // linger.
  EXPECT_EQ(s.blockPC, 0xDEADBEEFu);
  EXPECT_EQ(s.savedState, nullptr);
}

// The source dies at the end of the inner block, before the checks. A copy that shared map nodes
// with it would then read freed memory.
TEST(TaskDTraceState, CopyRebuildsTheMapsAndOutlivesItsSource) {
  TaskDTraceState copy(fakeSpace(0x20));
  {
    TaskDTraceState source(fakeSpace(0x10));
    dirty(source, 0x7000);
    recordIntervalTimestamp(&source, 0x7100, 50, 2);
    copy.copyFrom(source);
    // Recorded after the copy, so it must show up in the source alone.
    recordIntervalTimestamp(&source, 0x7200, 60, 3);
  }
  // Unlike a reset, a copy takes over the source's address space, replacing the 0x20 it was built
  // with.
  EXPECT_EQ(copy.addressSpace, fakeSpace(0x10));
  EXPECT_EQ(copy.dtq[1], 0x7001u);
  EXPECT_EQ(copy.latestTimes.size(), 2u);
  EXPECT_EQ(copy.earliestTimes.size(), 2u);
  EXPECT_NE(copy.latestTimes.find(0x7100), nullptr);
  EXPECT_EQ(copy.latestTimes.find(0x7200), nullptr);
}

TEST(TaskDTraceState, RemapPCReplacesOnlyTheRangeEnd) {
  TaskDTraceState s(nullptr);
  s.remapStart = 0x1000;
  s.remapEnd = 0x1040;
  // The cases try zero, the exact end, an address inside the range and one past it. Only the end,
  // 0x1040, moves back to the start, 0x1000.
  struct Case {
    uint64_t in, out;
    bool remapped;
  } cases[] = {
      {0, 0, false}, {0x1040, 0x1000, true}, {0x1020, 0x1020, false}, {0x1044, 0x1044, false}};
  for (const Case& c : cases) {
    // The flag starts as the opposite of the expected result, so remapPC must write it on both
    // outcomes.
    s.remapped = !c.remapped;
    uint64_t pc = c.in;
    s.remapPC(pc);
    EXPECT_EQ(pc, c.out) << std::hex << c.in;
    EXPECT_EQ(s.remapped, c.remapped) << std::hex << c.in;
  }
  // With no range set, a PC of 0 is still left alone.
  TaskDTraceState idle(nullptr);
  // Comparing 0 with an unset end of 0 would match and still leave the PC at 0, so the remapped
  // flag is what tells the two outcomes apart.
  uint64_t zero = 0;
  idle.remapPC(zero);
  EXPECT_EQ(zero, 0u);
  EXPECT_FALSE(idle.remapped);
}

// For each key one map keeps the latest time and the other the earliest. Recording with key 0
// means "use the stored key", and the times wait while there is none.
TEST(TaskDTraceState, IntervalMapsKeepExtremesRekeyAndDrop) {
  TaskDTraceState s(nullptr);
  // Without a stored key the times wait under key 0.
  recordIntervalTimestamp(&s, 0, 30, 1);
  recordIntervalTimestamp(&s, 0, 10, 2);
  EXPECT_TRUE(s.intervalKeyPending);
  emitIntervalTimestamps(&s);  // nothing under a non-zero key
  EXPECT_EQ(s.earliestTimes.size(), 1u);

  // The first real key takes over the waiting times and merges its own. Out of 30, 10 and 20 the
  // latest stays 30 and the earliest stays 10, and the key 0 entry is gone.
  recordIntervalTimestamp(&s, 0x500, 20, 4);
  EXPECT_FALSE(s.intervalKeyPending);
  EXPECT_EQ(s.intervalKey, 0x500u);
  ASSERT_EQ(s.latestTimes.size(), 1u);
  EXPECT_EQ(s.latestTimes.find(0x500)->entry.value.time, 30u);
  EXPECT_EQ(s.earliestTimes.find(0x500)->entry.value.time, 10u);
  recordIntervalTimestamp(&s, 0, 40, 5);  // the stored key
  EXPECT_EQ(s.latestTimes.find(0x500)->entry.value.time, 40u);
  recordIntervalTimestamp(&s, 0x600, 70, 6);

  // The limit is 60, so key 0x600, whose single time is 70, leaves both maps. The earliest time of
  // key 0x500 is 10 and stays.
  dropIntervalTimestamps(&s, 60);
  EXPECT_EQ(s.latestTimes.find(0x600), nullptr);
  EXPECT_EQ(s.earliestTimes.find(0x600), nullptr);
  EXPECT_NE(s.earliestTimes.find(0x500), nullptr);

  // The latest time goes first, then the earlier one left in the other map.
  s.lastTimestamp = UINT64_MAX;
  emitIntervalTimestamps(&s);
  EXPECT_TRUE(s.latestTimes.empty());
  EXPECT_TRUE(s.earliestTimes.empty());
  // Key 0x500 had 40 as its latest and 10 as its earliest time. The earlier one is written second,
  // so it is the last timestamp left behind.
  EXPECT_EQ(s.lastTimestamp, 10u);
  // Emitting also forgets the stored key, so a later time without a key has to wait again.
  EXPECT_EQ(s.intervalKey, 0u);
}

// A resume record already in the stream is still open when the interrupt begins. The restore goes
// back to it by its offset, changes its status from 3 to 8 and forgets the offset.
TEST(TaskDTraceState, InterruptBeginAbandonsPendingResumePoint) {
  Vantrel primary;
  TempDir dir;
  demux_address_bytes = 4;
  demux_dtrace_word_size = 4;
  ASSERT_TRUE(openDTraceOutput(dir.path().c_str(), 1));
  // {5, 32, task, depth, status 3, address}
  uint8_t resume[32] = {5, 0, 0, 0, 32, 0, 0, 0, 7,    0,    0, 0, 0, 0, 0, 0,
                        1, 0, 0, 0, 3,  0, 0, 0, 0x40, 0x10, 0, 0, 0, 0, 0, 0};
  TaskDTraceState s(nullptr);
  // The writer returns the stream offset just past the record, here 32, so 0 is free to mean that
  // nothing is pending.
  s.pendingRTraceOffset = writeRTraceRecordWords(resume, 32);
  s.restoreAfterInterrupt();
  EXPECT_EQ(s.pendingRTraceOffset, 0u);
  closeDTraceOutput();
  std::vector<uint8_t> file = testsupport::read_file_bytes(dir.file("demuxed_rtrace"));
  ASSERT_EQ(file.size(), 32u);
  // Written last word first: the status word (record word 5) is file word 2.
  EXPECT_EQ(file[8], 8);
  // The neighbouring word, the depth of 1, is record word 4 and so file word 3. It must survive
  // the patch.
  EXPECT_EQ(file[12], 1);
}

// --- code-read hooks ---

struct HookSpace {
  // Stands in for an address space. The three access hooks cast the pointer back to this type, so
  // the code under test must reach the space through them alone.
  DemuxELFInfo* image;
  uint64_t uniqueId;
  int table[2];
};

TEST(DTraceHooks, CodeReadsGoThroughTheImageOfTheAddressSpace) {
  TempDir dir;
  std::vector<uint8_t> text(0x200);
  // The byte at file offset n holds n + 1, cut to eight bits, so a value read back reveals the
  // offset it came from.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(testsupport::write_file(dir.file("prog"), text));
  uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
  // Off only while the image object is built. The old value returns before the test goes on.
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  auto info = std::make_unique<DemuxELFInfo>("/nowhere/hookprog", false);
  xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
  // Address 0x9310000 maps to file offset 0x10, and the range ends before 0x9310100.
  info->addTextRange(0x9310000, 0x9310100, 0x10, dir.file("prog").c_str());
  int32_t savedOrder = demux_target_big_endian;
  demux_target_big_endian = 0;

  HookSpace space{info.get(), 0xABCD0001, {0, 0}};
  dtrace_as_access.image = [](DemuxAddressSpace* as) {
    return reinterpret_cast<HookSpace*>(as)->image;
  };
  dtrace_as_access.uniqueId = [](DemuxAddressSpace* as) {
    return reinterpret_cast<HookSpace*>(as)->uniqueId;
  };
  dtrace_as_access.rangeTable = [](DemuxAddressSpace* as, bool second) -> void* {
    return &reinterpret_cast<HookSpace*>(as)->table[second ? 1 : 0];
  };
  DemuxAddressSpace* as = reinterpret_cast<DemuxAddressSpace*>(&space);

  dt_current_as = as;
  EXPECT_EQ(dt_CurrentAddressSpace(), as);
  uint32_t word = 0;
  ASSERT_TRUE(dt_ReadCodeWord(0x9310004, word));
  // Address 0x9310004 is file offset 0x14, which holds the bytes 15, 16, 17 and 18 in hex. Read as
  // little-endian they give 0x18171615.
  EXPECT_EQ(word, 0x18171615u);
  ASSERT_TRUE(dt_ReadCodeWordAS(as, 0x9310000, word));
  EXPECT_EQ(word, 0x14131211u);
  EXPECT_FALSE(dt_ReadCodeWordAS(as, 0x9320000, word));
  uint8_t bytes[8] = {};
  // Only two of the eight bytes lie before the range's end at 0x9310100. The file itself goes on,
  // so it is the range that cuts the read short. The first byte comes from offset 0x10E, whose
  // value 0x10F is cut to 0x0F.
  EXPECT_EQ(dt_ReadCodeBytes(as, 0x93100FE, 8, bytes), 2);
  EXPECT_EQ(bytes[0], 0x0F);

  // Without an address space nothing is read.
  dt_current_as = nullptr;
  EXPECT_FALSE(dt_ReadCodeWord(0x9310004, word));
  EXPECT_EQ(dt_ReadCodeBytes(nullptr, 0x9310004, 4, bytes), 0);
  EXPECT_FALSE(dt_IsLogPointAddress(0x9310004));

  // Opening the streams installs the key hook.
  {
    Vantrel primary;
    // Cleared first, so that a hook found afterwards must have come from the open. It also has to
    // outlast the close and the instance.
    dt_address_space_key_hook = nullptr;
    ASSERT_TRUE(openDTraceOutput(dir.path().c_str(), 1));
    closeDTraceOutput();
  }
  ASSERT_NE(dt_address_space_key_hook, nullptr);
  EXPECT_EQ(dt_address_space_key_hook(as), 0xABCD0001u);
  EXPECT_EQ(dt_ImageRangeTable(as, true), &space.table[1]);
  EXPECT_EQ(dt_ImageRangeTable(as, false), &space.table[0]);

  // Stepping back never finds a recorded target.
  uint64_t out = 77;
  EXPECT_EQ(dt_GetBackStepTarget(), 0u);
  EXPECT_EQ(dt_LookupBackStepTarget(0x9310008, &out), 0x9310008u);
  // The output keeps its old value, so a caller cannot take it as a result when no target is
  // found.
  EXPECT_EQ(out, 77u);

  // The hooks would cast and read the local space and image, which are about to go out of scope.
  dtrace_as_access = {nullptr, nullptr, nullptr};
  demux_target_big_endian = savedOrder;
}

}  // namespace
