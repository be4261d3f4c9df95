// The block tracer: what closing a block writes (traced addresses, the
// block, 273, the fat block record), uninstrumented-code marks, the pending
// type-5 record, the stream start from a register state and the PC-order
// check. Streams are read back from their files; fatal texts run in a
// child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_world.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_timestamps.h"
#include "dt_words_fixture.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/vantrel_dtrace.h"
#include "support/child.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

using blocktest::BlockWorld;
using blocktest::kBlock;
using storetest::StoreWorld;
using testsupport::run_child;
using testsupport::TempDir;

namespace {

// Separate program for the fatal texts. It takes the name of one case as its argument, so ending
// the process costs a child and not the test run.
const std::string kProbe = VANTREL_PROBE_DIR "/blocks_probe";

// One switch for the scope of a test.
class SwitchValue {
 public:
  // The old value is read in the initializer list, before the body overwrites it. Guards on the
  // same index may nest, because they are undone in reverse order: the PC order test sets 1, then
  // 0 on top, and gets 1 back before the original. The index is not range-checked.
  SwitchValue(int32_t index, uint8_t value) : index_(index), saved_(xswitch_values[index]) {
    xswitch_values[index] = value;
  }
  ~SwitchValue() { xswitch_values[index_] = saved_; }
  SwitchValue(const SwitchValue&) = delete;
  SwitchValue& operator=(const SwitchValue&) = delete;

 private:
  int32_t index_;
  uint8_t saved_;
};

// A core's timestamp queue holding one ready time, without sub-ticks.
class QueuedTime {
 public:
  // Owns the queue it hangs on the core. The shift is a global, so it is saved here before being
  // zeroed. Declare the object after world(): as a local of the test it is then destroyed before
  // TearDown takes down the world and its core.
  QueuedTime(DemuxCoreState* core, uint64_t time, int32_t count)
      : core_(core), shift_(demux_sub_tick_shift) {
    demux_sub_tick_shift = 0;
    core->timestamps = new TimestampQueue(core);
    // Queued with kBlock (0x1000), so a different PC read back from this entry shows that the
    // tracer changed it.
    core->timestamps->push_front(time, kBlock, false);
    core->timestamps->setReadCount(count);
  }
  ~QueuedTime() {
    delete core_->timestamps;
    // Left null so that the core does not keep a pointer to the deleted queue.
    core_->timestamps = nullptr;
    demux_sub_tick_shift = shift_;
  }
  QueuedTime(const QueuedTime&) = delete;
  QueuedTime& operator=(const QueuedTime&) = delete;

 private:
  DemuxCoreState* core_;
  int32_t shift_;
};

// A test builds a world, sets the task's trace state by hand, calls one step of the tracer and
// compares both that state and the streams on disk. Reading a stream closes the output, so the
// tracing calls come first and the stream checks last. A test with several cases builds a fresh
// world for each one whose streams it reads.
class BlockTrace : public ::testing::Test {
 protected:
  void SetUp() override { primary_ = new Vantrel(); }
  void TearDown() override {
    // The world goes first, so that its destructor still runs with the Vantrel object alive.
    world_.reset();
    delete primary_;
  }

  // The argument lists the addresses that count as traced; without it the block walk has none to
  // write. A call destroys the previous world, so references and state pointers taken from that
  // one are no longer valid.
  BlockWorld& world(std::vector<uint64_t> traced = {}) {
    world_.reset();  // the world puts back what it changed before the next starts
    world_ = std::make_unique<BlockWorld>(dir_.path(), std::move(traced));
    return *world_;
  }
  // Needs a world() call before it, since world_ is null until then and is not checked.
  StoreWorld& w() { return world_->world; }
  // Fetched anew on each call. Tests that switch to the look-ahead therefore ask for the state
  // after the switch, not before.
  TaskDTraceState* state() { return w().state(); }

  // Closes the output before reading, so it belongs after the last tracing call. Values come back
  // in the order written: closing the block at 0x1000 from 273 and then the one at 0x1040 reads as
  // 0x1000, 273, 0x1040.
  std::vector<uint64_t> dtraceValues() {
    closeDTraceOutput();
    return dtwords::writtenValues(dir_.file("demuxed_dtrace"), 4);
  }
  // The rtrace stream's words reversed: the last record first, each in
  // its natural order.
  std::vector<uint32_t> rtraceWords() {
    closeDTraceOutput();
    std::vector<uint8_t> b = testsupport::read_file_bytes(dir_.file("demuxed_rtrace"));
    std::vector<uint32_t> words;
    // Steps from the end of the file four bytes at a time, so the file's last word becomes element
    // 0. An empty file gives no words, and one to three bytes left over at the front are dropped.
    // The top byte is cast before the shift to keep it out of an int's sign bit.
    for (size_t at = b.size(); at >= 4; at -= 4)
      words.push_back(b[at - 4] | b[at - 3] << 8 | b[at - 2] << 16 |
                      static_cast<uint32_t>(b[at - 1]) << 24);
    return words;
  }

  // A pending type-5 record whose address is 0x0FFC and status 3.
  void pendingResumeRecord() {
    uint8_t r[32] = {};
    // Eight words making up the 32 bytes given as the length: type, length, task, two zeros,
    // status, then the address as low and high half. Status 3 is none of the results the tests
    // expect (0, 4 or 8), so a record that was never completed cannot pass for a completed one.
    const uint32_t words[8] = {5,      32, static_cast<uint32_t>(StoreWorld::kUniqueTid), 0, 0, 3,
                               0x0FFC, 0};
    for (int32_t i = 0; i < 8; ++i)
      for (int32_t k = 0; k < 4; ++k) r[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    // The offset is what later lets the tracer go back and fill in the record. Zero stands for
    // "nothing pending", which is why the next line refuses it.
    state()->pendingRTraceOffset = writeRTraceRecordWords(r, 32);
    ASSERT_NE(state()->pendingRTraceOffset, 0u);
  }
  // Status and address of the type-5 record (the only rtrace record).
  std::pair<uint32_t, uint64_t> resumeRecord() {
    // Relies on the record being alone in the stream, so that its eight words are elements 0 to 7.
    // With fewer words it returns an all-ones status, which no test expects, instead of reading
    // past the end.
    std::vector<uint32_t> r = rtraceWords();
    EXPECT_EQ(r.size(), 8u);
    if (r.size() < 8) return {~0u, 0};
    EXPECT_EQ(r[0], 5u);
    return {r[5], r[6] | static_cast<uint64_t>(r[7]) << 32};
  }

  // Sets the fields directly, without a block entry record. tracedPC is left to the caller because
  // it decides what closing writes and counts.
  void openBlock(uint64_t pc, bool from273 = false) {
    state()->blockPC = pc;
    state()->blockOpen = true;
    state()->blockFrom273 = from273;
  }

  // Whether the instruction-block lookups tell instrumented code and block
  // marks apart (they answer "uninstrumented, unmarked" until they can).
  bool lookupsKnowCode() {
    uint64_t s = 0, e = 0;
    bool has274 = false, has275 = false;
    findDTraceInstBlock(w().addressSpace(), kBlock + 0x10, &s, &e, &has274, &has275);
    // Both halves are needed: a lookup that calls everything uninstrumented fails the first, one
    // that calls everything instrumented fails the second. Tests that depend on the difference
    // skip themselves when this is false.
    return !isUninstrumentedPC(w().core(), kBlock + 0x10) && isUninstrumentedPC(w().core(), 0x3000);
  }

  // Shared by the worlds of one test, and declared before world_ so that it outlives the last of
  // them.
  TempDir dir_;
  Vantrel* primary_ = nullptr;
  std::unique_ptr<BlockWorld> world_;
};

// ------------------------------------------------------------ closing

TEST_F(BlockTrace, ClosedBlockWritesTheTracedAddressesItPassedThenItself) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  struct Case {
    const char* name;
    uint64_t tracedFrom;  // where the task was traced to before
    std::vector<uint64_t> written;
    int32_t instructions;
  };
  // The block runs from 0x1000 to 0x101C, eight instructions of four bytes. The count is the
  // distance walked divided by four: from 0x1010 it is 0x10 / 4 = 4, from 0x100C it is 3. The
  // address the walk starts from is not written again, so 0x100C is missing from the fourth row.
  const Case cases[] = {
      // From another block: the whole block ran.
      {"from elsewhere", 0x3000, {0x1014, 0x100C, 0x1004, 0x1000}, 8},
      {"from nowhere", 0, {0x1014, 0x100C, 0x1004, 0x1000}, 8},
      // From inside: only what lies below the PC it was traced to.
      {"from inside", 0x1010, {0x100C, 0x1004, 0x1000}, 4},
      {"from a traced address", 0x100C, {0x1004, 0x1000}, 3},
      // Already traced to the block: only the block itself.
      {"from its start", 0x1000, {0x1000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x0FF0 lies just below the block and 0x1020 just past its end. Neither may show up in the
    // output, even when the whole block is passed.
    world({0x0FF0, 0x1004, 0x100C, 0x1014, 0x1020});
    openBlock(kBlock);
    state()->tracedPC = c.tracedFrom;
    // Set beforehand so that the check below proves that closing clears it.
    state()->marker274Sent = true;
    closeCurrentBlock(state());
    EXPECT_EQ(state()->instCountAccum, c.instructions);
    EXPECT_EQ(state()->tracedPC, kBlock);
    EXPECT_FALSE(state()->blockOpen);
    EXPECT_FALSE(state()->marker274Sent);
    EXPECT_EQ(dtraceValues(), c.written);
  }
}

TEST_F(BlockTrace, WholeBlockIsCountedOnceAndWrappedAddressesTakeThreeValues) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  world({0x1004, 0x1014});
  // With this set, each traced address is written as 496, address, 496 instead of as a bare value.
  w().ops().wrappedBlockWords = 1;
  static int32_t counted = 0;
  // Static because the hook below is a plain function pointer and its lambda cannot capture. The
  // reset matters when the test is repeated in one process.
  counted = 0;
  w().ops().CountInstructions = [](DemuxAddressSpace*, uint64_t from, uint64_t to) {
    ++counted;
    return (to - from) / 4;
  };
  // Each pass starts outside the block again and so walks all of it. The second pass reuses the
  // count from the first: the hook runs once, yet the total is 8 + 8 = 16. traceBlocksToPC writes
  // only the traced addresses, not the block's own, hence two addresses of three values per pass.
  for (int32_t pass = 0; pass < 2; ++pass) {
    state()->tracedPC = 0x3000;
    traceBlocksToPC(state(), kBlock);
  }
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(state()->instCountAccum, 16);
  EXPECT_EQ(dtraceValues(), (std::vector<uint64_t>{496, 0x1014, 496, 496, 0x1004, 496, 496, 0x1014,
                                                   496, 496, 0x1004, 496}));
}

TEST_F(BlockTrace, RemappedPCIsTracedAsTheRangeStart) {
  world({0x1004});
  state()->remapStart = kBlock;
  // The end belongs to the range: a PC of exactly 0x1018 is already traced as 0x1000.
  state()->remapEnd = 0x1018;
  state()->tracedPC = 0x3000;
  traceBlocksToPC(state(), 0x1018);
  EXPECT_EQ(state()->tracedPC, kBlock);
  // At the traced PC nothing more is written.
  traceBlocksToPC(state(), 0x1010);
  // 0x1010 lies inside the range and also stands for 0x1000, where the task already is. Without
  // that mapping, tracedPC would move away and 0x1004 could be written a second time.
  traceBlocksToPC(state(), 0x1010);
  EXPECT_EQ(dtraceValues(), (std::vector<uint64_t>{0x1004}));
}

TEST_F(BlockTrace, BlockOpenedBy273WritesTheWordAfterIt) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  world();
  openBlock(kBlock, true);
  // Already traced to the block's start, so closing adds no addresses and the output shows just
  // the block words and the 273.
  state()->tracedPC = kBlock;
  closeCurrentBlock(state());
  openBlock(0x1040);
  state()->tracedPC = 0x1040;
  closeCurrentBlock(state());
  EXPECT_FALSE(state()->blockFrom273);
  EXPECT_EQ(dtraceValues(), (std::vector<uint64_t>{kBlock, 273, 0x1040}));
}

TEST_F(BlockTrace, LookAheadOnlyTracesTheBlock) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  world({0x1004});
  // Switched before the state is fetched, so that s is the one the look-ahead works on.
  w().useLookahead();
  TaskDTraceState* s = w().state();
  s->blockPC = kBlock;
  s->blockOpen = true;
  // The walk from 0x1010 passes 0x1004. The primary would write that address and the block; the
  // look-ahead must only move tracedPC.
  s->tracedPC = 0x1010;
  closeCurrentBlock(s);
  EXPECT_EQ(s->tracedPC, kBlock);
  w().usePrimary();
  EXPECT_TRUE(dtraceValues().empty());
}

// The look-ahead closes a block as the primary does: left open, the block
// would be closed again once the task has moved below it (a timestamp
// inside the older block), tracing the task back up to it and counting its
// instructions twice.
TEST_F(BlockTrace, LookAheadClosedBlockIsNotTracedAgain) {
  world();
  w().useLookahead();
  openBlock(0x1010);
  state()->tracedPC = 0x1018;
  closeCurrentBlock(state());
  EXPECT_FALSE(state()->blockOpen);
  // Moves the task below the closed block, from 0x1010 to 0x1008. Were that block still open, the
  // entry record would close it again and tracedPC would end at 0x1010 instead of 0x1008.
  syncTaskPC(w().core(), 0x1008);
  // The next block entry (the older one) finds no block to close.
  ASSERT_TRUE(handleBlockEntryRecord(w().core(), kBlock, 0, true));
  EXPECT_EQ(state()->tracedPC, 0x1008u);
  EXPECT_EQ(state()->blockPC, kBlock);
  w().usePrimary();
}

TEST_F(BlockTrace, FatBlockCarriesItsTimeAndCountAndCompletesTheResumePoint) {
  SwitchValue fat(XSW_DTraceFatBBs, 1);
  SwitchValue avoid(XSW_DTraceAvoidInstCounts, 0);
  world();
  // The three instructions traced in the block are all the queued time
  // counted: the block takes that time and that count.
  const DemuxTimestampTraceHooks saved = demux_timestamp_trace_hooks;
  installBlockTraceHooks();
  // The count matches the distance walked: from 0x100C down to 0x1000 is 12 bytes, three
  // instructions.
  QueuedTime queued(w().core(), 0x6000, 3);
  // Differs from the queued time, so 0x6000 in the output shows that the block took its time from
  // the queue and not from here.
  w().core()->nextTime = 0x7000;
  pendingResumeRecord();
  openBlock(kBlock, true);
  state()->tracedPC = kBlock + 12;
  closeCurrentBlock(state());
  // The hooks are global, so they go back before the checks and do not reach later tests.
  demux_timestamp_trace_hooks = saved;
  EXPECT_EQ(state()->pendingRTraceOffset, 0u);
  EXPECT_EQ(dtraceValues(), (std::vector<uint64_t>{kBlock, 3, 0x6000, kBlock, 273}));
  // The task went on to the block's third instruction.
  EXPECT_EQ(resumeRecord(), std::make_pair(0u, uint64_t{0x1008}));
}

TEST_F(BlockTrace, FatBlockWithoutATimeClosesTheStreams) {
  SwitchValue fat(XSW_DTraceFatBBs, 1);
  world();
  openBlock(kBlock);
  state()->tracedPC = kBlock;
  // Shows that the streams were open until now, so it is the close below that shuts them. This
  // test queues no time for the block to take.
  ASSERT_TRUE(dtraceOutputOpen());
  closeCurrentBlock(state());
  EXPECT_FALSE(dtraceOutputOpen());
  EXPECT_FALSE(state()->blockOpen);
}

// ------------------------------------------------------------ the type-5 record

TEST_F(BlockTrace, ResumePointGetsStatusAndAddressFromTheMarksWritten) {
  struct Case {
    bool sent274, sent275;
    uint32_t status;
    uint64_t address;
  };
  // The two marks act separately: 274 decides the status (4 or 0), 275 replaces the address with
  // all ones. With neither, the address is that of the last instruction run, 0x1000 + (3 - 1) * 4
  // = 0x1008.
  const Case cases[] = {
      {false, false, 0, 0x1008},  // the last instruction of the 3 that ran
      {true, false, 4, 0x0FFC},   // into uninstrumented code: the address stays
      {true, true, 4, ~uint64_t{0}},
      {false, true, 0, ~uint64_t{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent274) + std::to_string(c.sent275));
    world();
    pendingResumeRecord();
    state()->marker274Sent = c.sent274;
    state()->marker275Sent = c.sent275;
    completePendingRTraceRecord(state(), kBlock, 3);
    EXPECT_EQ(state()->pendingRTraceOffset, 0u);
    EXPECT_EQ(resumeRecord(), std::make_pair(c.status, c.address));
  }
}

TEST_F(BlockTrace, AbandonedResumePointGetsStatus8) {
  world();
  pendingResumeRecord();
  // Giving up changes only the status, from 3 to 8. The address stays as it was written.
  abandonPendingRTraceRecord(state());
  EXPECT_EQ(state()->pendingRTraceOffset, 0u);
  EXPECT_EQ(resumeRecord(), std::make_pair(8u, uint64_t{0x0FFC}));
}

// ------------------------------------------------------------ task progress

TEST_F(BlockTrace, EnteringUnmarkedCodeWritesNothingAndTracesThePC) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  world({0x1004, 0x1014});
  state()->tracedPC = 0x1018;
  // Goes from 0x1018 down to 0x1008, 16 bytes or four instructions. That passes 0x1014 but stops
  // above 0x1004, so one address is written.
  EXPECT_TRUE(advanceTaskToPC(w().core(), w().task(), 0x1008));
  EXPECT_EQ(state()->tracedPC, 0x1008u);
  EXPECT_EQ(state()->instCountAccum, 4);
  EXPECT_EQ(dtraceValues(), (std::vector<uint64_t>{0x1014}));
}

TEST_F(BlockTrace, ProgressIsLeftAloneForTasksWithoutTraceOrAcrossAnInterrupt) {
  world({0x1004});
  state()->tracedPC = 0x1018;
  // Three conditions are tried one at a time: a changed interrupt, an address space without
  // rewindorSupport and a null task. Each makes the call return true without moving tracedPC. A
  // move to 0x1000 would have written 0x1004, so the empty stream at the end proves the same.
  w().task()->interruptChanged = true;
  EXPECT_TRUE(advanceTaskToPC(w().core(), w().task(), 0x1000));
  EXPECT_EQ(state()->tracedPC, 0x1018u);
  w().task()->interruptChanged = false;
  w().addressSpace()->rewindorSupport = false;
  EXPECT_TRUE(advanceTaskToPC(w().core(), w().task(), 0x1000));
  EXPECT_EQ(state()->tracedPC, 0x1018u);
  EXPECT_TRUE(advanceTaskToPC(w().core(), nullptr, 0x1000));
  w().addressSpace()->rewindorSupport = true;
  EXPECT_TRUE(dtraceValues().empty());
}

TEST_F(BlockTrace, CompleteRecordIsExecutedWhenTheTaskMoves) {
  world();
  TaskDTraceState* s = state();
  s->dtq[0] = 0x5000;
  s->dtq[1] = 0x1234;
  s->dtqCount = 2;
  // A count equal to the length is what makes the record complete and due for execution.
  s->dtqLength = 2;
  // The task is already at the PC it is sent to. The record must be executed all the same, and no
  // block walk mixes into the output.
  s->tracedPC = 0x1010;
  EXPECT_TRUE(advanceTaskToPC(w().core(), w().task(), 0x1010));
  EXPECT_EQ(s->dtqCount, 0u);
  EXPECT_EQ(dtraceValues(), (std::vector<uint64_t>{0x5000, 0x1234, 511, 511}));
}

TEST_F(BlockTrace, OpenBlockIsClosedUnlessThePCIsItsStartOrAnotherTasksRegistersCame) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  struct Case {
    const char* name;
    uint64_t pc;
    uint64_t lastRegTask;  // the cursor's last register-record task
    bool notExecuting;
    bool stillOpen;
    std::vector<uint64_t> written;
  };
  const uint64_t own = StoreWorld::kUniqueTid;
  // Closing and writing are separate outcomes. With the task's own registers the block is closed
  // and written; after another task's registers it is closed but nothing is written; while the
  // core is marked as not executing it stays open for later.
  const Case cases[] = {
      {"start of the open block", 0x1020, 0, false, true, {}},
      {"earlier pc", 0x1000, own, false, false, {0x1020}},
      {"another task's registers", 0x1000, own + 1, false, false, {}},
      {"switched out", 0x1000, 0, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world();
    openBlock(0x1020);
    state()->tracedPC = 0x1020;
    DTraceCoreCursor* cursor = dtraceCoreCursor(w().core());
    cursor->lastRegTaskNumber = c.lastRegTask;
    cursor->notExecuting = c.notExecuting;
    cursor->dtraceResumed = false;
    EXPECT_TRUE(advanceTaskToPC(w().core(), w().task(), c.pc));
    EXPECT_EQ(state()->blockOpen, c.stillOpen);
    // Tracing counts as resumed only in the case where the block was really written.
    EXPECT_EQ(cursor->dtraceResumed, c.written.size() == 1);
    EXPECT_EQ(dtraceValues(), c.written);
    cursor->notExecuting = false;
    cursor->lastRegTaskNumber = 0;
  }
}

TEST_F(BlockTrace, UninstrumentedEntryIsMarkedOncePerBlockAndCompletesTheResumePoint) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  struct Case {
    bool second;  // the block also carries the second mark
    std::vector<uint64_t> written;
    std::pair<uint32_t, uint64_t> resume;
  };
  // 274 alone leaves the address at 0x0FFC. With 275 in the block as well, both marks are written
  // and the address becomes all ones.
  const Case cases[] = {
      {false, {274}, {4, 0x0FFC}},
      {true, {274, 275}, {4, ~uint64_t{0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    world();
    // The block's control words: a 274 (and a 275) inside it.
    static std::map<uint64_t, uint32_t> marks;
    // Assigned as a whole for each case, so a 275 from an earlier case cannot remain. The map is
    // static because the hook's lambda cannot capture.
    marks = {{0x1008, 274}};
    if (c.second) marks[0x100C] = 275;
    w().ops().DetectControlWordInstrumentation = [](uint64_t pc) {
      auto it = marks.find(pc);
      return it != marks.end() ? it->second : uint32_t{0};
    };
    if (!lookupsKnowCode()) GTEST_SKIP() << "the instruction-block lookups cannot tell code apart";
    pendingResumeRecord();
    state()->tracedPC = 0x1018;
    // Two steps inside the same marked block, to 0x1014 and then 0x1010. The first writes the
    // marks and sets marker274Sent; the second must find them sent and write nothing.
    EXPECT_TRUE(advanceTaskToPC(w().core(), w().task(), 0x1014));
    EXPECT_TRUE(advanceTaskToPC(w().core(), w().task(), 0x1010));
    EXPECT_TRUE(state()->marker274Sent);
    EXPECT_EQ(dtraceValues(), c.written);
    EXPECT_EQ(resumeRecord(), c.resume);
  }
}

TEST_F(BlockTrace, TaskSwitchPopsToThePCAndMarksTheCoreIdle) {
  world();
  noteTaskSwitchPC(w().core(), 0x1010);
  // This is the flag that makes advanceTaskToPC leave an open block alone, as in the "switched
  // out" case above.
  EXPECT_TRUE(dtraceCoreCursor(w().core())->notExecuting);
  EXPECT_EQ(state()->deferred.switchPC, 0x1010u);
  dtraceCoreCursor(w().core())->notExecuting = false;
}

TEST_F(BlockTrace, TimestampPCOutsideTheOpenBlockClosesIt) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  // 0x1004 lies below the new PC of 0x1010, so it must not be written yet; only the block at
  // 0x1040 is.
  world({0x1004});
  openBlock(0x1040);
  state()->tracedPC = 0x1040;
  syncTaskPC(w().core(), 0x1010);
  EXPECT_FALSE(state()->blockOpen);
  EXPECT_EQ(state()->tracedPC, 0x1010u);
  EXPECT_EQ(dtraceValues(), (std::vector<uint64_t>{0x1040}));
}

TEST_F(BlockTrace, TimestampPCInsideTheOpenBlockKeepsItOpen) {
  SwitchValue fat(XSW_DTraceFatBBs, 0);
  world();
  if (!lookupsKnowCode()) GTEST_SKIP() << "the instruction-block lookups cannot tell code apart";
  struct Case {
    uint64_t pc;
    bool inBlock;
  };
  // The block at 0x1000 ends with its instruction at 0x101C.
  const Case cases[] = {
      {0x1000, true}, {0x1010, true}, {0x101C, true}, {0x0FFC, false}, {0x1020, false}};
  for (const Case& c : cases)
    EXPECT_EQ(isPCInBlockOf(w().addressSpace(), c.pc, kBlock), c.inBlock) << c.pc;
  openBlock(kBlock);
  state()->tracedPC = 0x1018;
  // Inside the block only tracedPC moves. The block's own word has to wait until it is closed, so
  // the stream stays empty.
  syncTaskPC(w().core(), 0x1010);
  EXPECT_TRUE(state()->blockOpen);
  EXPECT_EQ(state()->tracedPC, 0x1010u);
  EXPECT_TRUE(dtraceValues().empty());
}

TEST_F(BlockTrace, LookAheadGivesTheNewestQueuedTimeThePCReached) {
  world();
  w().useLookahead();
  QueuedTime queued(w().core(), 0x5000, 0);
  // Stores the PC reached in the queue entry, replacing the kBlock it was queued with.
  EXPECT_TRUE(advanceTaskToPC(w().core(), w().task(), 0x1010));
  uint64_t time = 0, value = 0;
  int32_t count = 0;
  ASSERT_TRUE(w().core()->timestamps->peek(&time, &count, &value));
  EXPECT_EQ(value, 0x1010u);
  w().usePrimary();
}

TEST_F(BlockTrace, StoreStillToHappenAtASwitchIsEaten) {
  world();
  w().ops().eatsBeforeStore = 1;
  // The back end answers 12 at 0x1010, and the tracer eats 12 / 4 = 3 words. At other PCs it
  // answers 0, so nothing is eaten there.
  w().ops().DTraceEatCountAtPC = [](DemuxAddressSpace*, uint64_t pc) {
    return pc == 0x1010 ? 12 : 0;
  };
  struct Case {
    uint64_t pc;
    bool remapped;
    bool atomic;
    int32_t eat;
    bool lookahead = false;
    uint64_t capturing = 0;  // the PC whose store the look-ahead captures
  };
  // In the remapped row the PC is 0x1020, but the state's remapEnd of 0x1010 is used in its place,
  // which gives 3. The look-ahead skips the eating only if the PC being captured is the same one:
  // with 0x1040, or with no capture, it eats like the primary.
  const Case cases[] = {
      {0x1010, false, false, 3},
      {0x1010, false, true, 0},   // atomics are handled apart
      {0x1014, false, false, 0},  // nothing left to store there
      {0x1020, true, false, 3},   // the PC of the remap range's end
      // The look-ahead capturing that very store for the newer dispatch
      // takes the record as its pairs; the primary still eats it.
      {0x1010, false, false, 0, true, 0x1010},
      {0x1010, false, false, 3, false, 0x1010},
      {0x1010, false, false, 3, true, 0x1040},
      {0x1010, false, false, 3, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pc << (c.lookahead ? " look-ahead" : "") << " capturing "
                                    << c.capturing);
    if (c.lookahead)
      w().useLookahead();
    else
      w().usePrimary();
    state()->storesToEnqueue = c.capturing != 0 ? 1 : 0;
    state()->enqueuePC = c.capturing;
    w().script.notYetStored = {{0x1010, 4}};
    w().script.atomic.clear();
    if (c.atomic) w().script.atomic.insert(0x1010);
    // One world serves all the cases, so the fields a previous case may have changed are set again
    // each time.
    state()->eatCount = 0;
    state()->lastRegSP = 0x7000;
    state()->remapEnd = 0x1010;
    state()->remapped = c.remapped;
    prepareDeferredAtSwitch(w().task(), c.pc);
    EXPECT_EQ(state()->eatCount, c.eat);
    // The remembered stack pointer is dropped exactly when words are to be eaten; otherwise 0x7000
    // must survive.
    EXPECT_EQ(state()->lastRegSP, c.eat != 0 ? 0u : 0x7000u);
  }
  w().usePrimary();
  state()->storesToEnqueue = 0;
  state()->enqueuePC = 0;
}

// ------------------------------------------------------------ stream start

TEST_F(BlockTrace, StreamStartTakesTheWordsStillToEatAtItsPC) {
  const uint64_t p = 0x1010;
  struct Case {
    const char* name;
    void (*script)(BlockWorld& b);
    int32_t eat;
  };
  // Taken from the record length function itself, so the expected value follows the format of a
  // segmented record with eight bytes of data.
  static const int32_t segmented = static_cast<int32_t>(dt_StoreRecordLength(8, nullptr, nullptr));
  // The fragmented case eats the 3 left of its store. A count from the back end overrides the
  // width: the same 4-byte store gives 2 on its own but 12 / 4 = 3 with the hook. For a barrier
  // the distance matters: 2 at the PC itself, 1 when it is two instructions further on.
  const Case cases[] = {
      {"nothing", [](BlockWorld&) {}, 0},
      {"fragmented store",
       [](BlockWorld& b) {
         b.world.script.fragmented[0x1010] = {8, 3};
       },
       3},
      {"word store", [](BlockWorld& b) { b.world.script.notYetStored[0x1010] = 4; }, 2},
      {"wide store", [](BlockWorld& b) { b.world.script.notYetStored[0x1010] = 12; }, 5},
      {"segmented store",
       [](BlockWorld& b) {
         b.world.script.notYetStored[0x1010] = 8;
         b.world.script.segmentedWidths.insert(8);
       },
       segmented},
      {"back end's count",
       [](BlockWorld& b) {
         b.world.script.notYetStored[0x1010] = 4;
         b.world.ops().DTraceEatCountAtPC = [](DemuxAddressSpace*, uint64_t) { return 12; };
       },
       3},
      {"barrier at the pc",
       [](BlockWorld& b) {
         b.world.ops().DetectControlWordInstrumentation = [](uint64_t pc) {
           return pc == 0x1010 ? 417u : 0u;
         };
       },
       2},
      {"barrier two instructions on",
       [](BlockWorld& b) {
         b.world.ops().DetectControlWordInstrumentation = [](uint64_t pc) {
           return pc == 0x1018 ? 417u : 0u;
         };
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWorld& b = world();
    if (!lookupsKnowCode()) GTEST_SKIP() << "the instruction-block lookups cannot tell code apart";
    // Runs after world(), because a new world starts without any script.
    c.script(b);
    std::vector<uint8_t> r = b.registerRecord(RTRACE_TYPE_REG_FROM, p, p, 0x1800);
    streamInitializationDTrace(w().core(), r.data());
    EXPECT_EQ(state()->eatCount, c.eat);
  }
}

TEST_F(BlockTrace, StreamStartOpensItsBlock) {
  struct Case {
    const char* name;
    uint64_t pc;
    int32_t prologue;  // DetectBasicBlockPrologue's kind at pc (start 0x1000)
    bool deep;         // the task's re-entry flag
    bool open, from273, procedureEntry;
    uint64_t blockPC;
  };
  // A recognised sequence opens the block at the start it reports, 0x1000, though the PC is
  // 0x1008; kind 3 also marks it as coming from 273. Without a sequence, a block opens only if the
  // PC is itself a block start. Mid-block nothing opens, and it counts as a procedure entry unless
  // the re-entry flag is set.
  const Case cases[] = {
      {"block-entry sequence", 0x1008, 1, false, true, false, false, 0x1000},
      {"273 sequence", 0x1008, 3, false, true, true, false, 0x1000},
      {"block start", 0x1020, 0, false, true, false, false, 0x1020},
      {"mid-block", 0x1024, 0, false, false, false, true, 0x1024},
      {"mid-block, re-entered", 0x1024, 0, true, false, false, false, 0x1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWorld& b = world();
    if (!lookupsKnowCode()) GTEST_SKIP() << "the instruction-block lookups cannot tell code apart";
    if (c.prologue != 0) b.prologues[c.pc] = {c.prologue, 0x1000};
    DemuxTask* task = w().task();
    // These fields start out opposite to what the stream start must leave, so the checks below
    // cannot pass on old values. deepInterrupt has to be used for the procedure-entry decision
    // before it is cleared.
    task->needsResync = true;
    task->deepInterrupt = c.deep;
    DTraceCoreCursor* cursor = dtraceCoreCursor(w().core());
    cursor->currentPC = 0;
    state()->marker274Sent = true;
    std::vector<uint8_t> r = b.registerRecord(RTRACE_TYPE_REG_FROM, c.pc, c.pc, 0x1800);
    streamInitializationDTrace(w().core(), r.data());
    EXPECT_EQ(state()->blockOpen, c.open);
    EXPECT_EQ(state()->blockFrom273, c.from273);
    EXPECT_EQ(state()->blockIsPrologue, c.from273);
    EXPECT_EQ(state()->procedureEntry, c.procedureEntry);
    EXPECT_EQ(state()->blockPC, c.blockPC);
    EXPECT_FALSE(state()->marker274Sent);
    EXPECT_EQ(state()->tracedPC, c.pc);
    EXPECT_EQ(task->lastFixupPC, c.pc);
    EXPECT_FALSE(task->needsResync);
    EXPECT_FALSE(task->deepInterrupt);
    EXPECT_EQ(cursor->currentPC, c.pc);
    EXPECT_EQ(cursor->currentTaskNumber, StoreWorld::kUniqueTid);
  }
}

TEST_F(BlockTrace, StreamStartedInUninstrumentedCodeStartsAtAnInstrumentedReturnAddress) {
  struct Case {
    const char* name;
    uint32_t type;
    uint64_t pc, pcRegister, returnAddress;
    bool debugBreak;
    uint64_t start;
  };
  // 0x3000 and 0x3100 are uninstrumented, 0x1010 is not. The stream can begin only at a return
  // address inside instrumented code; otherwise tracedPC stays 0. A debugger break at the PC rules
  // this out even with a good return address. A snapshot is accepted here because its two PCs
  // differ.
  const Case cases[] = {
      {"instrumented return address", RTRACE_TYPE_REG_FROM, 0x3000, 0x3000, 0x1010, false, 0x1010},
      {"uninstrumented return address", RTRACE_TYPE_REG_FROM, 0x3000, 0x3000, 0x3100, false, 0},
      {"debugger break", RTRACE_TYPE_REG_FROM, 0x3000, 0x3000, 0x1010, true, 0},
      // A PC change is a stream start too.
      {"pc change", RTRACE_TYPE_REG_SNAPSHOT, 0x3000, 0x1010, 0x1010, false, 0x1010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWorld& b = world();
    if (!lookupsKnowCode()) GTEST_SKIP() << "the instruction-block lookups cannot tell code apart";
    // Address 1 equals none of the PCs used, so the break matches only in the case that asks for
    // it.
    w().addressSpace()->elfInfo->debugBreakAddress = c.debugBreak ? c.pc : 1;
    std::vector<uint8_t> r = b.registerRecord(c.type, c.pc, c.pcRegister, c.returnAddress);
    streamInitializationDTrace(w().core(), r.data());
    EXPECT_EQ(state()->tracedPC, c.start);
  }
}

// ------------------------------------------------------------ lookups

TEST_F(BlockTrace, InstrumentedProcedureIsTheMarkedOneAtThePC) {
  world();
  // The last member is the mark. Only the first procedure has it, so an address in the second is
  // found only once the address space asks for unmarked ones too.
  FeeProc procs[2] = {{0x1000, 0x1100, 0x1000, 0x10F0, true},
                      {0x1100, 0x1200, 0x1100, 0x11F0, false}};
  DemuxELFInfo* image = w().addressSpace()->elfInfo;
  image->feeProcs = procs;
  image->feeProcCount = 2;
  // The result points into the image's own array and is not a copy, so it is valid only as long as
  // that array.
  EXPECT_EQ(findInstrumentedProcedure(w().addressSpace(), 0x1040), &procs[0]);
  EXPECT_EQ(findInstrumentedProcedure(w().addressSpace(), 0x1140), nullptr);
  EXPECT_EQ(findInstrumentedProcedure(w().addressSpace(), 0x3000), nullptr);
  // An address space that asks for every procedure gets the unmarked one too.
  w().addressSpace()->kavroModifications = true;
  EXPECT_EQ(findInstrumentedProcedure(w().addressSpace(), 0x1140), &procs[1]);
  w().addressSpace()->kavroModifications = false;
  // procs lives on this function's stack, so the image must let go of it before the test returns.
  image->feeProcs = nullptr;
  image->feeProcCount = 0;
  w().addressSpace()->elfInfo = nullptr;
  EXPECT_EQ(findInstrumentedProcedure(w().addressSpace(), 0x1040), nullptr);
}

TEST_F(BlockTrace, TimestampQueueReachesTheTracerThroughItsHooks) {
  const DemuxTimestampTraceHooks saved = demux_timestamp_trace_hooks;
  world({0x1004});
  installBlockTraceHooks();
  // The hook hands out the address of the task's own counter, so the queue reads and changes the
  // same count the tracer adds to.
  EXPECT_EQ(demux_timestamp_trace_hooks.instructionCount(w().task()), &state()->instCountAccum);
  state()->tracedPC = 0x3000;
  demux_timestamp_trace_hooks.traceBlocksToPC(w().core(), w().task(), kBlock);
  EXPECT_EQ(state()->tracedPC, kBlock);
  // syncTaskPC sets the PC directly, here upwards from 0x1000 to 0x1008, and writes nothing. The
  // one 0x1004 in the stream comes from the walk before it.
  demux_timestamp_trace_hooks.syncTaskPC(w().core(), w().task(), 0x1008);
  EXPECT_EQ(state()->tracedPC, 0x1008u);
  demux_timestamp_trace_hooks = saved;
  EXPECT_EQ(dtraceValues(), (std::vector<uint64_t>{0x1004}));
}

TEST_F(BlockTrace, TimestampQueueHookAtTheTracedPCWalksOnlyWhenARemapMovesIt) {
  // The block close has just traced to 0x1018; the queue's hook then asks
  // for the same PC. Inside a remap range that PC stands for the range
  // start, so the task still goes back past the breakdot at 0x1004.
  struct Case {
    uint64_t remapEnd;
    uint64_t tracedAfter;
    std::vector<uint64_t> written;
  };
  const Case cases[] = {
      {0, 0x1018, {}},
      {0x1018, kBlock, {0x1004}},
  };
  const DemuxTimestampTraceHooks saved = demux_timestamp_trace_hooks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remapEnd);
    world({0x1004});
    installBlockTraceHooks();
    // Set in both cases; a remapEnd of 0 alone keeps the range from applying.
    state()->remapStart = kBlock;
    state()->remapEnd = c.remapEnd;
    state()->tracedPC = 0x1018;
    demux_timestamp_trace_hooks.traceBlocksToPC(w().core(), w().task(), 0x1018);
    EXPECT_EQ(state()->tracedPC, c.tracedAfter);
    EXPECT_EQ(dtraceValues(), c.written);
  }
  demux_timestamp_trace_hooks = saved;
}

// ------------------------------------------------------------ PC order

TEST_F(BlockTrace, FallingPCsPassTheOrderCheckAndAClearedBlockRestartsIt) {
  SwitchValue warns(XSW_VantrelWarnsOnOutOfOrderPC, 1);
  world();
  checkPCOrder(state(), 0x1010);
  // An equal PC is in order too: only a rising one is refused while the switch is on.
  checkPCOrder(state(), 0x1010);
  checkPCOrder(state(), 0x1004);
  EXPECT_EQ(state()->lastPC, 0x1004u);
  clearBlock(state());
  checkPCOrder(state(), 0x1100);  // no previous PC any more
  EXPECT_TRUE(state()->lastPCValid);
  EXPECT_EQ(state()->lastPC, 0x1100u);
  // Laid over the guard above and undone before it. With the check off, a rise from 0x1100 to
  // 0x1200 passes, but the last PC is still recorded.
  SwitchValue off(XSW_VantrelWarnsOnOutOfOrderPC, 0);
  checkPCOrder(state(), 0x1200);
  EXPECT_EQ(state()->lastPC, 0x1200u);
}

TEST(BlockTraceFatal, FatalTextsEndTheProcess) {
  struct Case {
    const char* cmd;
    const char* text;
  };
  const Case cases[] = {
      {"rising-pc", "Out-of-order PCs detected"},
      {"register-to",
       "streamInitializationDTrace should only be passed REGSNAP_END RegStateRecords."},
      {"snapshot-same-pc",
       "streamInitializationDTrace should only be passed REGSNAP_END RegStateRecords."},
      {"complete-nothing", "PANIC @ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    // The probe's path is also passed as the first argument, the usual place of the program name,
    // so the command is the second.
    auto r = run_child(kProbe, {kProbe, c.cmd});
    EXPECT_EQ(r.exit_status, 255) << r.out << r.err;
    // Both outputs are searched together, so the test does not depend on which stream a fatal text
    // goes to.
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
