// The chunk walk of one core: record framing, the word readers, starting a
// core, the walk through older chunks (empty chunks, the read budget, the
// lower bound, progress), the sharing of chunk bytes between the two
// passes, and the fatal texts of a damaged log (run in a child process).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "demux/chunk_fixture.h"
#include "demux/timed_records.h"
#include "demux/run/demux_core_state.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "support/child.h"
#include "support/child_cases.h"

namespace {

using demuxtest::ChunkIO;
using demuxtest::ChunkLog;
using demuxtest::ChunkRead;
using demuxtest::ChunkSpec;
using demuxtest::WordWriter;

const std::string kProbe = VANTREL_PROBE_DIR "/core_state_probe";

TEST(UlRecordLength, BodyWordsFromSizeCodeAndLengthWord) {
  struct Case {
    uint64_t recordWord;
    uint32_t lastBodyWord;  // as stored: its last byte in bits 24-31
    int32_t words;
  } cases[] = {
      {0x200, 0xffffffff, 0},
      {0x201, 0xffffffff, 1},
      {0x202, 0, 2},
      {0x203, 0x00000000, 1},     // L = 0
      {0x203, 0x04000000, 2},     // L = 4: the payload reaches one more word
      {0x203, 0xbc000000, 48},    // L = 188, the largest short form
      {0x203, 0xc0000000, 1025},  // n = 0 is 4096 bytes
      {0x203, 0xfc000000, 16},    // n = 60, k = 0
      {0x203, 0xc1830000, 50},    // B2 = 0x83: n = 3 * 64 + 1, k = 2
  };
  for (const Case& c : cases)
    EXPECT_EQ(ulRecordLength(c.recordWord, c.lastBodyWord), c.words)
        << std::hex << c.recordWord << " " << c.lastBodyWord;
}

// A chunk of one record whose size-code-3 length word is given by its
// stored bytes; the record's length is the same in both byte orders.
TEST(CoreStateFraming, LengthWordReadAsStoredInBothByteOrders) {
  struct Case {
    uint32_t stored;
    int32_t body;
  } cases[] = {{0x04000000, 2}, {0xc0000000, 1025}};
  for (bool big : {false, true}) {
    for (bool wide : {false, true}) {
      for (const Case& c : cases) {
        ChunkIO io;
        ChunkLog log(big, wide, 0x2000, 0);
        WordWriter w(big);
        for (int32_t i = 0; i < c.body - 1; ++i) w.word(0x11111111);
        w.stored(c.stored).word(77).address(0x203, wide);
        log.build(&io, {{.kernel = true, .bytes = w.bytes}}, {0}, {-1});
        DemuxCoreState cs;
        cs.init(0);
        ASSERT_EQ(cs.kernelRecordWord(), 0x203u);
        EXPECT_EQ(cs.kernelRecordTotalLength(), c.body + (wide ? 3 : 2))
            << "big " << big << " wide " << wide << " body " << c.body;
      }
    }
  }
}

TEST(CoreStateFraming, WordReadersTakeAddressSizedValuesInTargetOrder) {
  for (bool big : {false, true}) {
    for (bool wide : {false, true}) {
      ChunkIO io;
      ChunkLog log(big, wide);
      WordWriter w(big);
      w.address(0x0000000a0000000bull & (wide ? ~0ull : 0xffffffffull), wide)
          .address(wide ? 0x123456789abcdef0ull : 0x9abcdef0ull, wide);
      // The task chunk: the same values, read with an offset.
      log.build(&io, {{.kernel = true, .bytes = w.bytes}, {.kernel = false, .bytes = w.bytes}},
                {0}, {1});
      DemuxCoreState cs;
      cs.init(0);
      EXPECT_EQ(cs.kernelRecordWord(), wide ? 0x123456789abcdef0ull : 0x9abcdef0ull);
      ASSERT_TRUE(cs.nextChunk(false));
      EXPECT_EQ(cs.taskIndex, wide ? 3 : 1);
      EXPECT_EQ(cs.taskWord(0), wide ? 0x123456789abcdef0ull : 0x9abcdef0ull);
      EXPECT_EQ(cs.taskWord(-(wide ? 2 : 1)), wide ? 0x0000000a0000000bull : 0x0000000bull);
      // The stored form: the first word's bytes as they lie in memory.
      EXPECT_EQ(cs.taskStoredWord(0), big ? (wide ? 0x0a000000u : 0x0b000000u) : 0xbu);
    }
  }
}

TEST(CoreStateFraming, DTraceValuesAreReadAsStored) {
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ChunkIO io;
  ChunkLog log(true, true);
  demux_dtrace_word_size = 4;
  EXPECT_EQ(dtraceValueAt(bytes, 1), 0x08070605u);
  demux_dtrace_word_size = 8;
  EXPECT_EQ(dtraceValueAt(bytes, 1), 0x100f0e0d0c0b0a09ull);
}

// A chunk of `records` kernel records 0x201, one body word each, their
// times counting up from firstTime.
std::vector<uint8_t> kernelChunk(bool big, int32_t records, uint32_t firstTime) {
  WordWriter w(big);
  for (int32_t i = 0; i < records; ++i) w.record(0x201, {0x5555}, firstTime + i, false);
  return w.bytes;
}

TEST(CoreStateWalk, EmptyChunkInTheChainIsSkippedAndTheOlderOneDecoded) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = kernelChunk(false, 2, 10), .beginTime = 300, .older = 1},
             {.kernel = true, .bytes = {}, .beginTime = 200, .older = 2},
             {.kernel = true, .bytes = kernelChunk(false, 1, 5), .beginTime = 100}},
            {0}, {-1});
  io.vantrel()->timestampLowerBound = 0;
  DemuxCoreState cs;
  cs.init(0);
  demuxtest::TimedRecords timed(&cs);
  EXPECT_TRUE(cs.newestChunkLive);
  EXPECT_EQ(cs.kernelIndex, 5);
  // The driver prefetches once every core is started.
  ASSERT_TRUE(cs.prefetchOlderChunk(cs.kernelChunk));
  EXPECT_EQ(cs.kernelChunk->older, log.descriptor(2));
  EXPECT_EQ(log.descriptor(2)->newer, log.descriptor(0));
  cs.decode(0);
  EXPECT_EQ(cs.kernelChunk, log.descriptor(2));
  EXPECT_EQ(cs.kernelIndex, -1);
  // The chain ended: the lower bound rises to the last chunk's start.
  EXPECT_EQ(io.vantrel()->timestampLowerBound, 100u);
  EXPECT_EQ(demux_progress_counter, 1u);
  ASSERT_EQ(io.reads.size(), 2u);
  EXPECT_EQ(io.reads[0], (ChunkRead{log.dataAddress(0), 24}));
  EXPECT_EQ(io.reads[1], (ChunkRead{log.dataAddress(2), 12}));
  // The chunk size counts for each chunk asked for.
  EXPECT_EQ(demux_log_bytes_read, 2 * 0x2000);
}

TEST(CoreStateWalk, NewestChunkEmptyAndAllOlderEmptyLeavesNoKernelData) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = {}, .older = 1}, {.kernel = true, .bytes = {}, .older = 2},
             {.kernel = true, .bytes = {}}},
            {0}, {-1});
  DemuxCoreState cs;
  cs.init(0);
  EXPECT_TRUE(cs.noKernelData);
  EXPECT_FALSE(cs.newestChunkLive);
  EXPECT_EQ(cs.kernelWords, nullptr);
  EXPECT_TRUE(io.reads.empty());
}

TEST(CoreStateWalk, NewestChunkEmptyStartsAtTheFirstOlderChunkWithData) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = {}, .older = 1},
             {.kernel = true, .bytes = kernelChunk(false, 1, 5), .beginTime = 7}},
            {0}, {-1});
  DemuxCoreState cs;
  cs.init(0);
  EXPECT_FALSE(cs.noKernelData);
  EXPECT_EQ(cs.kernelChunk, log.descriptor(1));
  EXPECT_EQ(cs.kernelIndex, 2);
}

TEST(CoreStateWalk, InvalidatedNewestChunkHasNothingToDecode) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io, {{.kernel = true, .bytes = kernelChunk(false, 1, 5), .invalidation = true}}, {0},
            {-1});
  DemuxCoreState cs;
  cs.init(0);
  EXPECT_EQ(cs.kernelIndex, -1);
  EXPECT_TRUE(io.reads.empty());
}

TEST(CoreStateWalk, ReadBudgetStillReadsTheNewestChunkThenRefusesOlderOnes) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = kernelChunk(false, 1, 9), .beginTime = 50, .older = 1},
             {.kernel = true, .bytes = kernelChunk(false, 1, 5), .beginTime = 20}},
            {0}, {-1});
  demux_log_bytes_to_read = 0x2000;
  DemuxCoreState cs;
  cs.init(0);
  demuxtest::TimedRecords timed(&cs);
  EXPECT_TRUE(cs.prefetchOlderChunk(cs.kernelChunk));
  EXPECT_EQ(log.descriptor(1)->requestId, -1);
  cs.decode(0);
  EXPECT_EQ(io.reads.size(), 1u);
  EXPECT_EQ(io.vantrel()->timestampLowerBound, 50u);
}

TEST(CoreStateWalk, ChunkBelowTheLowerBoundIsNotEntered) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = kernelChunk(false, 1, 9), .beginTime = 50, .older = 1},
             {.kernel = true, .bytes = kernelChunk(false, 1, 5), .beginTime = 20}},
            {0}, {-1});
  io.vantrel()->timestampLowerBound = 30;
  DemuxCoreState cs;
  cs.init(0);
  cs.prefetchOlderChunk(cs.kernelChunk);
  EXPECT_FALSE(cs.nextChunk(true));
  EXPECT_EQ(cs.kernelWords, nullptr);
}

TEST(CoreStateWalk, ProgressCountsEveryChunkEntered) {
  ChunkIO io;
  ChunkLog log(false, false);
  std::vector<ChunkSpec> chunks;
  for (int32_t i = 0; i < 20; ++i)
    chunks.push_back({.kernel = true, .bytes = kernelChunk(false, 1, 100 - i),
                      .beginTime = static_cast<uint64_t>(100 - i), .older = i + 1 < 20 ? i + 1 : -1});
  log.build(&io, chunks, {0}, {-1});
  DemuxCoreState cs;
  cs.init(0);
  demuxtest::TimedRecords timed(&cs);
  cs.prefetchOlderChunk(cs.kernelChunk);
  cs.decode(0);
  EXPECT_EQ(cs.kernelChunk, log.descriptor(19));
  EXPECT_EQ(demux_progress_counter, 19u);
  // Each chunk once, and the two groups of descriptors its older links
  // lie in.
  int32_t chunkReads = 0, groupReads = 0;
  for (const ChunkRead& r : io.reads) (r.address >= ChunkLog::kChunkBase ? chunkReads : groupReads)++;
  EXPECT_EQ(chunkReads, 20);
  EXPECT_EQ(groupReads, 2);
}

// The look-ahead enters each chunk first; its bytes survive until the
// primary leaves it too, and are read from the target once.
TEST(CoreStateWalk, ChunkBytesAreSharedByTheTwoPassesAndFreedAfterBoth) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = kernelChunk(false, 1, 9), .beginTime = 50, .older = 1},
             {.kernel = true, .bytes = kernelChunk(false, 1, 5), .beginTime = 20}},
            {0}, {-1});
  Vantrel* primary = vantrel_primary_instance;
  Vantrel* ahead = vantrel_lookahead_instance;
  ASSERT_NE(ahead, nullptr);
  DemuxCoreState mine;
  mine.init(0);
  mine.prefetchOlderChunk(mine.kernelChunk);
  vantrel_current_instance = ahead;
  {
    DemuxCoreState theirs;
    theirs.init(0);
    EXPECT_EQ(log.descriptor(0)->holders, 2);
    ASSERT_TRUE(theirs.nextChunk(true));
    EXPECT_NE(log.descriptor(0)->bytes, nullptr);  // the primary still holds it
    vantrel_current_instance = primary;
    ASSERT_TRUE(mine.nextChunk(true));
    EXPECT_EQ(log.descriptor(0)->bytes, nullptr);
    EXPECT_EQ(log.descriptor(1)->holders, 2);
    EXPECT_EQ(mine.kernelWords, theirs.kernelWords);
    vantrel_current_instance = ahead;
  }
  vantrel_current_instance = primary;
  EXPECT_EQ(io.reads.size(), 2u);
  // The look-ahead's progress is not counted.
  EXPECT_EQ(demux_progress_counter, 1u);
}

TEST(CoreStateWalk, PeekReturnsToTheSamePlaceWithoutCounting) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = kernelChunk(false, 1, 9), .beginTime = 50, .older = 1},
             {.kernel = true, .bytes = kernelChunk(false, 2, 5), .beginTime = 20}},
            {0}, {-1});
  DemuxCoreState cs;
  cs.init(0);
  cs.prefetchOlderChunk(cs.kernelChunk);
  cs.kernelIndex = 1;
  DemuxKernelPeek saved = beginKernelPeek(&cs);
  cs.kernelIndex = -1;
  ASSERT_TRUE(cs.nextChunk(true));
  EXPECT_EQ(cs.kernelIndex, 5);
  endKernelPeek(&cs, saved);
  EXPECT_FALSE(demux_peek_active);
  EXPECT_EQ(cs.kernelChunk, log.descriptor(0));
  EXPECT_EQ(cs.kernelIndex, 1);
  EXPECT_EQ(cs.kernelWords, log.descriptor(0)->bytes);
  EXPECT_EQ(log.descriptor(0)->holders, 1);
  EXPECT_EQ(log.descriptor(1)->holders, 0);
  // Entering it for real afterwards counts it once.
  cs.kernelIndex = -1;
  ASSERT_TRUE(cs.nextChunk(true));
  EXPECT_EQ(log.descriptor(1)->holders, 1);
  EXPECT_EQ(log.descriptor(1)->entries, 1);
}

// A peek walks past a discontinuity and off the chain's end as a look
// ahead: the lower bound, the tasks' logs and the trace output are the
// decoding's to change when it gets there.
TEST(CoreStateWalk, PeekPastADiscontinuityAndTheChainsEndChangesNothing) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = kernelChunk(false, 1, 9), .beginTime = 50, .older = 1,
              .discontinuity = true},
             {.kernel = true, .bytes = kernelChunk(false, 2, 5), .beginTime = 20}},
            {0}, {-1});
  io.vantrel()->timestampLowerBound = 0;
  testsupport::TempDir out;
  ASSERT_TRUE(openDTraceOutput(out.path().c_str(), 1));
  DemuxCoreState cs;
  cs.init(0);
  cs.prefetchOlderChunk(cs.kernelChunk);
  DemuxKernelPeek saved = beginKernelPeek(&cs);
  cs.kernelIndex = -1;
  ASSERT_TRUE(cs.nextChunk(true));
  cs.kernelIndex = -1;
  EXPECT_FALSE(cs.nextChunk(true));
  endKernelPeek(&cs, saved);
  EXPECT_EQ(io.vantrel()->timestampLowerBound, 0u);
  EXPECT_TRUE(dtraceOutputOpen());
  // The decoding itself leaves the discontinuity and ends the chain.
  demuxtest::TimedRecords timed(&cs);
  cs.decode(0);
  EXPECT_EQ(io.vantrel()->timestampLowerBound, 20u);
  EXPECT_FALSE(dtraceOutputOpen());
}

TEST(CoreStateTaskWords, AdvancingAndSkippingToTheKernelRecord) {
  ChunkIO io;
  ChunkLog log(false, false);
  WordWriter w(false);
  for (int i = 0; i < 6; ++i) w.word(0x2000 + i);
  log.build(&io, {{.kernel = true, .bytes = kernelChunk(false, 1, 9)}, {.kernel = false, .bytes = w.bytes}},
            {0}, {1});
  DemuxCoreState cs;
  cs.init(0);
  ASSERT_TRUE(cs.nextChunk(false));
  cs.kfdist = 4;
  cs.advanceTaskWords(1);
  EXPECT_EQ(cs.taskIndex, 4);
  EXPECT_EQ(cs.kfdist, 3);
  EXPECT_TRUE(cs.skipTaskWordsToKernel());
  EXPECT_EQ(cs.taskIndex, 1);
  EXPECT_EQ(cs.kfdist, 0);
  cs.kfdist = 2;
  EXPECT_FALSE(cs.skipTaskWordsToKernel());  // the chunk's words are used up
}

TEST(CoreStateTaskWords, ApertureStoreInTheLookAheadStopsIt) {
  ChunkIO io;
  ChunkLog log(false, false);
  WordWriter w(false);
  for (int i = 0; i < 6; ++i) w.word(0x2000 + i);
  log.build(&io, {{.kernel = true, .bytes = kernelChunk(false, 1, 9)}, {.kernel = false, .bytes = w.bytes}},
            {0}, {1});
  Vantrel* primary = vantrel_primary_instance;
  Vantrel* ahead = vantrel_lookahead_instance;
  vantrel_current_instance = ahead;
  {
    DemuxCoreState cs;
    cs.init(0);
    ASSERT_TRUE(cs.nextChunk(false));
    cs.apertureHit = true;
    cs.apertureHitIndex = 3;
    cs.kfdist = 5;
    cs.advanceTaskWords(1);
    EXPECT_FALSE(ahead->stop);
    cs.advanceTaskWords(1);
    EXPECT_TRUE(ahead->stop);
    EXPECT_TRUE(demux_aperture_abort);
    EXPECT_EQ(cs.kfdist, 0);
    EXPECT_EQ(cs.kernelIndex, -1);
  }
  ahead->stop = false;
  demux_aperture_abort = false;
  vantrel_current_instance = primary;
}

// Every damaged log ends with its fatal text and status 255.
TEST(CoreStateFatal, DamagedLogsEndWithTheirText) {
  struct Case {
    const char* scenario;
    const char* text;
  } cases[] = {
      {"not-frozen", "Log is not frozen."},
      {"newest-not-kernel", "newest kernel chunk on core 0 is not a kernel chunk."},
      {"initial-unreadable", "Failed to read initial chunk."},
      {"older-unreadable", "Failed to read chunk."},
      {"kernel-chain-task-chunk", "HasKernelEvents is not set on a kernel chunk."},
      {"task-chain-kernel-chunk", "HasKernelEvents is set on a task chunk."},
      {"bytes-used-odd", "Chunk descriptor at 0x10000 has BytesUsed=10, which is not a whole "
                         "number of words within its chunk."},
      {"bytes-used-too-big", "Chunk descriptor at 0x10058 has BytesUsed=8192, which is not a "
                             "whole number of words within its chunk."},
      {"empty-loop", "Chunk descriptor at 0x10058 starts a loop of empty chunks."},
      {"chain-loop", "Chunk descriptor at 0x10000: the chain of older chunks loops."},
      {"peek-loop", "Chunk descriptor at 0x10058: the chain of older chunks loops."},
      {"kernel-record-crosses", "kernel record crosses UL chunk boundary."},
      {"wide-chunk-one-word", "kernel record crosses UL chunk boundary."},
      {"went-past", "Went past kernel interruption."},
      {"illegal-kfdist", "Illegal kfdist value detected."},
      {"correlation-split", "time correlation record split by kernel record."},
      {"correlation-crosses", "time correlation record crosses UL chunk boundary."},
      {"correlation-short", "time correlation record crosses UL chunk boundary."},
      {"aperture-primary", "Illegal app store to log aperture; aborting"},
  };
  // Each log in a process of its own, forked from one start of the probe.
  std::vector<std::vector<std::string>> runs;
  for (const Case& c : cases) runs.push_back({kProbe, c.scenario});
  const std::vector<testsupport::ChildResult> results = testsupport::run_child_cases(kProbe, runs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const testsupport::ChildResult& r = results[i];
    EXPECT_EQ(r.exit_status, 255) << c.scenario << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.scenario << "\n" << r.out << r.err;
  }
}

TEST(CoreStateFatal, MissingChunkAfterDisconnectionEndsQuietly) {
  testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, "disconnected"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
}

TEST(CoreStateWarnings, ProblemInATaskWordSkipsToTheKernelRecord) {
  testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, "leftover-word"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("There was a problem decoding data logged by the \"t1\" Task in the "
                       "\"as1\" AddressSpace.\nSkipping all earlier data logged by code in that "
                       "AddressSpace."),
            std::string::npos)
      << r.out << r.err;
}

}  // namespace

namespace {

// The task words before a kernel record: a single DTrace word (272, which
// the word decoder consumes alone), a time correlation and a unified-log
// record, each consumed whole, then the kernel record. Every timed record
// (the correlation, the unified-log record, the kernel record) takes one
// time from the core's queue; the queue holds one more than that, so a
// record that takes none or two shows.
TEST(CoreStateDecode, TaskTurnsConsumeEachItemThenTheKernelRecord) {
  const int32_t savedShift = demux_sub_tick_shift;
  demux_sub_tick_shift = 0;
  for (bool flat : {false, true}) {
    TimestampQueue queue(nullptr);
    for (uint64_t t : {40, 30, 20, 10}) queue.push_front(t, ~uint64_t{0}, false);
    ChunkIO io;
    ChunkLog log(false, false);
    demux_flat_log = flat;
    WordWriter t(false);
    t.record(0x201, {0xaaaa}, 1, false).record(0x33c, {}, 2, false).word(272);
    log.build(&io, {{.kernel = true, .bytes = kernelChunk(false, 1, 9)}, {.kernel = false, .bytes = t.bytes}},
              {0}, {1});
    DemuxTask task(1, 0, "t", nullptr, 0, nullptr, 0);
    DemuxCoreState cs;
    cs.init(0);
    demuxtest::TimedRecords timed(&cs);
    ASSERT_TRUE(cs.nextChunk(false));
    cs.current_task = &task;
    cs.timestamps = &queue;
    cs.kfdist = 6;
    cs.decode(0);
    EXPECT_EQ(cs.taskIndex, -1) << flat;
    EXPECT_EQ(cs.kfdist, 0) << flat;
    EXPECT_EQ(cs.kernelIndex, -1) << flat;
    // One time for each timed record; the flat log skips its unified-log
    // record whole, without its time.
    EXPECT_EQ(queue.readyEntries(), flat ? 2 : 1) << flat;
    cs.current_task = nullptr;
    cs.timestamps = nullptr;
  }
  demux_sub_tick_shift = savedShift;
}

// A task's DTrace state decides what its next word is before the word's
// value does: a word from 512 to 1023 is a unified-log record only when no
// DTrace record is being collected and no implicit store waits for its
// data. A full DTrace queue is flushed before anything else. The stores
// are captured as the look-ahead captures them, so each shows as its pair.
TEST(CoreStateDecode, TheTasksDTraceStateComesBeforeTheRecordIds) {
  struct Case {
    const char* what;
    std::vector<uint64_t> queued;  // DTrace values already taken
    int32_t expected;              // values of the record being taken; -1 none
    bool implicitStore;            // an implicit store waits for its data
    bool record600;                // the task words: record 600 with its time, else 600 alone
    uint64_t word;                 // the lone word
    uint64_t w1, w2;               // the store pair captured
  } cases[] = {
      {"a pair's second value", {0x40000000}, 2, false, false, 0xCAFE, 0x40000000, 0xCAFE},
      {"a pair's second value from 512 to 1023", {0x40000000}, 2, false, false, 600, 0x40000000,
       600},
      {"a full queue before a record", {0x40000000, 0x1234}, 2, false, true, 0, 0x40000000,
       0x1234},
      {"an implicit store's data from 512 to 1023", {}, -1, true, false, 600, 600, 0x80028},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChunkIO io;
    ChunkLog log(false, false);
    WordWriter t(false);
    if (c.record600)
      t.record(600, {}, 2, false);
    else
      t.word(static_cast<uint32_t>(c.word));
    log.build(&io,
              {{.kernel = true, .bytes = kernelChunk(false, 1, 9)},
               {.kernel = false, .bytes = t.bytes}},
              {0}, {1});
    DemuxTask task(1, 0, "t", nullptr, 0, nullptr, 0);
    TaskDTraceState& st = task.dtrace;
    for (size_t i = 0; i < c.queued.size(); ++i) st.dtq[i] = c.queued[i];
    st.dtqCount = static_cast<uint32_t>(c.queued.size());
    st.dtqLength = c.expected;
    // A 'D' item: the data word first, stored at the base plus 0x28.
    DTraceInstItem item{0x1014, 0, 'D', 0, 0x28, 0, nullptr};
    if (c.implicitStore) {
      st.deferredCursor = &item;
      st.deferredEnd = &item + 1;
      st.unistoreBase = 0x80000;
    }
    st.storesToEnqueue = 1;
    DemuxCoreState cs;
    cs.init(0);
    demuxtest::TimedRecords timed(&cs);
    ASSERT_TRUE(cs.nextChunk(false));
    cs.current_task = &task;
    cs.kfdist = cs.taskIndex + 1;
    cs.decode(0);
    // Every task word and then the kernel record were consumed.
    EXPECT_EQ(cs.taskIndex, -1);
    EXPECT_EQ(cs.kfdist, 0);
    EXPECT_EQ(cs.kernelIndex, -1);
    EXPECT_EQ(st.dtqCount, 0u);
    EXPECT_EQ(st.deferredCursor, nullptr);
    DTraceStoreNode* stored = storeQueueFind(task.uniqueTid, 0);
    EXPECT_NE(stored, nullptr);
    if (stored != nullptr) {
      EXPECT_EQ(stored->w1, c.w1);
      EXPECT_EQ(stored->w2, c.w2);
    }
    EXPECT_EQ(storeQueueFind(task.uniqueTid, 1), nullptr);
    storeQueueClear();
    cs.current_task = nullptr;
  }
}

// Leaving a chunk marked as a discontinuity ends the trace output in the
// primary pass; the walk goes on into the older chunk.
TEST(CoreStateDecode, DiscontinuityChunkIsLeftForTheOlderOne) {
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = kernelChunk(false, 1, 9), .beginTime = 50, .older = 1,
              .discontinuity = true},
             {.kernel = true, .bytes = kernelChunk(false, 1, 5), .beginTime = 20}},
            {0}, {-1});
  DemuxCoreState cs;
  cs.init(0);
  demuxtest::TimedRecords timed(&cs);
  cs.prefetchOlderChunk(cs.kernelChunk);
  cs.decode(0);
  EXPECT_EQ(cs.kernelChunk, log.descriptor(1));
  EXPECT_FALSE(dtraceOutputOpen());
}

}  // namespace

namespace {

// Damaged chains end with a fatal text or decode to the end; never a
// crash, a sanitizer report or a hang.
TEST(CoreStateFatal, DamagedChainsNeverCrash) {
  // Each case in a process of its own, forked from one start of the probe.
  std::vector<std::vector<std::string>> cases;
  for (int n = 0; n < 24; ++n) cases.push_back({kProbe, "damaged", std::to_string(n)});
  const std::vector<testsupport::ChildResult> results = testsupport::run_child_cases(kProbe, cases);
  for (int n = 0; n < 24; ++n) {
    const testsupport::ChildResult& r = results[n];
    EXPECT_EQ(r.signal, 0) << n << "\n" << r.out << r.err;
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255) << n << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << n << "\n" << r.err;
  }
}

}  // namespace
