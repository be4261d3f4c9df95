// The demux run and its core ordering: the order of the core list, the
// atomic-operation sort, the lower-bound test, the high half of 32-bit
// times, the clock-skew window, whole runs over laid-out chunks and the
// fatal texts of the entities' set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/chunk_fixture.h"
#include "demux/run/demux_timestamps.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "demux/scenario.h"
#include "elf/genelf.h"
#include "support/child.h"
#include "support/files.h"
#include "demux/switch_scope.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

using demuxtest::ChunkIO;
using demuxtest::ChunkLog;
using demuxtest::ChunkRead;
using demuxtest::WordWriter;

const std::string kProbe = VANTREL_PROBE_DIR "/driver_probe";

// The process-wide values a run sets, put back after each test.
class DriverState {
 public:
  DriverState()
      : switches_({XSW_VantrelLowResTscSort, XSW_VantrelMaxClockSkewBasedOnTSCFreq,
                   XSW_VantrelIgnoresEntitiesInInfoListFile},
                  {XSW_VantrelCreatesHvsFile}),
        window_(demux_clock_skew_window),
        shift_(demux_sub_tick_shift),
        unit_(demux_sub_tick_unit),
        cores_(demux_num_cores) {}
  ~DriverState() {
    demux_clock_skew_window = window_;
    demux_sub_tick_shift = shift_;
    demux_sub_tick_unit = unit_;
    demux_num_cores = cores_;
    demux_lookahead_merge = nullptr;
    demux_peek_queued_timestamp = nullptr;
    demux_waited_core = nullptr;
    demux_lookahead_search_found = false;
    demux_aperture_abort = false;
  }

 private:
  demuxtest::SwitchSet switches_;
  int32_t window_;
  int32_t shift_;
  uint64_t unit_;
  int32_t cores_;
};

// Four cores outside any run, listed on the primary instance by the tests.
class CoreList : public ::testing::Test {
 protected:
  void SetUp() override {
    v_ = io_.vantrel();
    v_->sortScratch = scratch_;
    v_->coreCount = 4;
    for (int32_t i = 0; i < 4; ++i) cores_[i].core = i;
  }
  void TearDown() override {
    v_->coreListHead = nullptr;
    v_->sortScratch = nullptr;
    v_->coreCount = 0;
    vantrel_current_instance = vantrel_primary_instance;
  }

  std::vector<int32_t> order() const {
    std::vector<int32_t> out;
    for (const DemuxCoreState* c = v_->coreListHead; c != nullptr; c = c->nextCore)
      out.push_back(c->core);
    return out;
  }

  static DTraceAtomicImage word(uint64_t address, uint8_t value) {
    DTraceAtomicImage image;
    image.address = address;
    image.size = 4;
    image.values[0] = value;
    return image;
  }

  demuxtest::CaptureIO io_;
  DriverState state_;
  Vantrel* v_ = nullptr;
  DemuxCoreState cores_[4];
  DemuxCoreState* scratch_[4] = {};
};

// Each case lists the cores in turn (the first goes into an empty list) and
// gives the order they end in.
TEST_F(CoreList, InsertionKeepsDescendingKeysWithTheNewestAheadOfEqualOnes) {
  struct Core {
    uint64_t next;
    bool atomic;
    uint64_t atomicTime;
  };
  struct Case {
    const char* name;
    bool lowRes;
    std::vector<Core> cores;
    std::vector<int32_t> order;
  };
  const Case cases[] = {
      {"equal next times: the one inserted last goes ahead", false, {{100, false, 0}, {100, false, 0}},
       {1, 0}},
      {"greater keys stay ahead, smaller ones behind", false,
       {{300, false, 0}, {100, false, 0}, {200, false, 0}, {50, false, 0}}, {0, 2, 1, 3}},
      {"an atomic operation goes behind a record of its own time", false,
       {{100, false, 0}, {5, true, 100}}, {0, 1}},
      {"a listed atomic operation is placed by its atomic time", false,
       {{50, true, 150}, {150, false, 0}}, {1, 0}},
      {"two atomic operations of one time: the one listed first stays ahead", false,
       {{5, true, 100}, {6, true, 100}}, {0, 1}},
      {"a smaller time differing in the low 8 bits stays behind", false,
       {{0x1ff, false, 0}, {0x1f0, false, 0}}, {0, 1}},
      {"with the low-resolution sort it compares equal and goes ahead", true,
       {{0x1ff, false, 0}, {0x1f0, false, 0}}, {1, 0}},
      {"with the low-resolution sort a smaller tick stays behind", true,
       {{0x2ff, false, 0}, {0x1f0, false, 0}}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xswitch_values[XSW_VantrelLowResTscSort] = c.lowRes ? 1 : 0;
    v_->coreListHead = nullptr;
    for (size_t i = 0; i < c.cores.size(); ++i) {
      DemuxCoreState& core = cores_[i];
      core.nextTime = c.cores[i].next;
      core.atomicNext = c.cores[i].atomic;
      core.atomicTime = c.cores[i].atomicTime;
      v_->insertCoreOrdered(&core, true);
    }
    EXPECT_EQ(order(), c.order);
    EXPECT_TRUE(v_->coreListHead->atomicPlaced);
  }
  // The listed cores' times lost their low 8 bits.
  EXPECT_EQ(cores_[0].nextTime, 0x200u);
}

// Atomic operations on one word, each {time, value found, value left};
// read backwards, the first of a chain is the latest operation and each
// next one left the value the one before it found.
TEST_F(CoreList, AtomicOperationsOnOneWordAreOrderedByTheirData) {
  struct Op {
    uint64_t time;
    uint8_t found, left;
    uint64_t address = 0x100;
  };
  struct Case {
    const char* name;
    bool primary;
    std::vector<Op> ops;  // inserted in this order
    std::vector<int32_t> order;
  };
  // The window is 8 ticks; the primary's times carry 4 sub-tick bits.
  const Case cases[] = {
      {"the newer by data goes first though a tick lower", false, {{1000, 1, 2}, {999, 2, 3}},
       {1, 0}},
      {"outside the window the times decide", false, {{1000, 1, 2}, {991, 2, 3}}, {0, 1}},
      {"in the primary the window covers 8 ticks of sub-ticks", true,
       {{16000, 1, 2}, {15900, 2, 3}}, {1, 0}},
      {"in the look-ahead the same distance is outside it", false,
       {{16000, 1, 2}, {15900, 2, 3}}, {0, 1}},
      {"a chain of three found by backtracking", false,
       {{1002, 1, 2}, {1001, 2, 3}, {1000, 3, 4}}, {2, 0, 1}},
      {"no chain through all of them: unchanged", false, {{1000, 1, 2}, {999, 5, 6}}, {0, 1}},
      {"another word is not part of the group", false, {{1000, 1, 2}, {999, 2, 3, 0x104}},
       {0, 1}},
  };
  demux_clock_skew_window = 8;
  demux_sub_tick_shift = 4;
  testsupport::TempDir dir;
  const std::string logPath = dir.file("kernel.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantrel_current_instance = c.primary ? vantrel_primary_instance : vantrel_lookahead_instance;
    // The primary writes each sort's result to the kernel-record log.
    if (c.primary) {
      ASSERT_TRUE(kernelRecordLogOpen(logPath.c_str()));
    }
    // The cores belong to the primary's list whichever instance is current.
    v_->coreListHead = nullptr;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      DemuxCoreState& core = cores_[i];
      core.atomicNext = true;
      core.atomicTime = c.ops[i].time;
      core.nextTime = core.atomicTime;
      core.preImage = word(c.ops[i].address, c.ops[i].found);
      core.postImage = word(c.ops[i].address, c.ops[i].left);
      v_->insertCoreOrdered(&core, true);
    }
    EXPECT_EQ(order(), c.order);
    EXPECT_TRUE(v_->coreListHead->atomicPlaced);
    if (c.primary) {
      kernelRecordLogClose();
      EXPECT_EQ(testsupport::read_file(logPath),
                "Atomic op sort results:\n\t1: 0x3e1c, 0x100: 0x2 -> 0x3\n"
                "\t0: 0x3e80, 0x100: 0x1 -> 0x2\n");
    }
  }
}

TEST_F(CoreList, LowerBoundTestNeedsAChunkAtOrAboveItOnEveryCore) {
  ChunkDescriptor chunks[2] = {};
  chunks[0].beginTime = 100;
  chunks[1].beginTime = 300;
  struct Core {
    int32_t kernel;  // chunk index, -1 none
    int32_t task;
    int32_t taskIndex;
  };
  struct Case {
    const char* name;
    std::vector<Core> cores;
    bool above;
  };
  // The lower bound is 200.
  const Case cases[] = {
      {"an empty list", {}, false},
      {"a kernel chunk above", {{1, -1, -1}}, true},
      {"a kernel chunk below", {{0, -1, -1}}, false},
      {"kernel below, an entered task chunk above", {{0, 1, 0}}, true},
      {"kernel below, a task chunk not entered yet", {{0, 1, -1}}, false},
      {"one core of two below", {{1, -1, -1}, {0, 0, 3}}, false},
  };
  v_->timestampLowerBound = 0;
  v_->raiseLowerBound(200);
  v_->raiseLowerBound(150);  // never lowered
  EXPECT_EQ(v_->timestampLowerBound, 200u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v_->coreListHead = nullptr;
    for (size_t i = c.cores.size(); i-- > 0;) {
      DemuxCoreState& core = cores_[i];
      core.kernelChunk = c.cores[i].kernel >= 0 ? &chunks[c.cores[i].kernel] : nullptr;
      core.taskChunk = c.cores[i].task >= 0 ? &chunks[c.cores[i].task] : nullptr;
      core.taskIndex = c.cores[i].taskIndex;
      core.nextCore = v_->coreListHead;
      v_->coreListHead = &core;
    }
    EXPECT_EQ(v_->allCoresAboveLowerBound(), c.above);
  }
  for (DemuxCoreState& core : cores_) core.kernelChunk = core.taskChunk = nullptr;
  v_->timestampLowerBound = 0;
}

TEST_F(CoreList, HighHalfOfA32BitTimeReadBackwards) {
  struct Case {
    uint64_t current;
    uint32_t low;
    uint32_t high;
  };
  const Case cases[] = {
      {0x500000010ull, 0x8, 5},           // older within the same high half
      {0x500000010ull, 0x10, 5},          // the current time itself
      {0x500000010ull, 0x11, 4},          // a larger low half: before the wrap
      {0x5ffffffffull, 0xffffffff, 5},
      {0x0ull, 0x1, 0xffffffff},          // before the very first wrap
  };
  for (const Case& c : cases) {
    v_->currentTime = c.current;
    EXPECT_EQ(v_->timestampHighWord(c.low), c.high) << std::hex << c.current << " " << c.low;
  }
  v_->currentTime = 0;
}

TEST(ClockSkew, WindowScalesWithFastClocksUpTo25) {
  DriverState state;
  struct Case {
    bool scaled;
    uint64_t frequency;
    int32_t window;
  };
  const Case cases[] = {
      {true, 100000000, 8},  {true, 150000000, 8},  {true, 150000001, 8},
      {true, 300000000, 16}, {true, 450000000, 24}, {true, 600000000, 25},
      {true, 0, 8},          {false, 600000000, 8},
  };
  for (const Case& c : cases) {
    xswitch_values[XSW_VantrelMaxClockSkewBasedOnTSCFreq] = c.scaled ? 1 : 0;
    EXPECT_EQ(demuxClockSkewWindowFor(c.frequency), c.window) << c.frequency << " " << c.scaled;
  }
}

TEST(LookaheadStop, TheSearchStopsOnlyWhileNoCoreIsWaitedFor) {
  DriverState state;
  demux_waited_core = nullptr;
  demux_lookahead_search_found = false;
  EXPECT_FALSE(demuxLookaheadStopsAfterTurn(nullptr));
  demux_lookahead_search_found = true;
  EXPECT_TRUE(demuxLookaheadStopsAfterTurn(nullptr));
  // A waited-for core without a queue: the waiting rules say go on.
  DemuxCoreState waited;
  demux_waited_core = &waited;
  EXPECT_FALSE(demuxLookaheadStopsAfterTurn(&waited));
}

// --- whole runs over chunks laid out in memory ---

// A kernel chunk of plain records, the first of them at firstTime.
std::vector<uint8_t> kernelChunk(int32_t records, uint32_t firstTime) {
  WordWriter w(false);
  for (int32_t i = 0; i < records; ++i) w.record(0x201, {0x77}, firstTime + i, false);
  return w.bytes;
}

// A run of the engine over a laid-out log: a description with only the
// kernel address space (no executable), frequency and cores as given.
class DemuxRun {
 public:
  DemuxRun(int32_t cores, uint64_t frequency) {
    vantrel_current_instance = vantrel_primary_instance;
    demux_num_cores = cores;
    demux_target_state = new DemuxTargetState();
    demux_target_state->allocate(0, 1, 0);
    demux_target_state->address_spaces[0].aid = 2;
    demux_target_state->address_spaces[0].number = 2;
    demux_target_state->address_spaces[0].kernel = true;
    demux_target_state->timestamp_frequency = frequency;
  }
  // The cores of both instances go before the log they point into.
  ~DemuxRun() {
    for (Vantrel* v : {vantrel_lookahead_instance, vantrel_primary_instance}) {
      vantrel_current_instance = v;
      for (int32_t i = 0; i < v->coreCount; ++i) {
        if (v == vantrel_primary_instance) delete v->cores[i].timestamps;
        v->cores[i].timestamps = nullptr;
      }
      delete[] v->cores;
      v->cores = nullptr;
      v->coreCount = 0;
      delete[] v->sortScratch;
      v->sortScratch = nullptr;
      v->coreListHead = nullptr;
    }
    vantrel_current_instance = vantrel_primary_instance;
  }
};

// The primary's kernel-record log lines up to the record's timestamp word
// ("Core N: 0x0000012c"), in the order the records were decoded; the lines
// of the switches between cores are left out.
std::vector<std::string> primaryRecords(const std::string& log) {
  std::vector<std::string> out;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (log.compare(at, 5, "Core ") == 0 && log.compare(at, 12, "Core Switch ") != 0)
      out.push_back(log.substr(at, 18));
    at = end + 1;
  }
  return out;
}

// Two cores of two kernel chunks each, every record one tick after the one
// before from its chunk's start. Records are decoded newest first across
// the cores; a chain that ends raises the lower bound to its last chunk's
// start, and the run ends once a core's next chunk begins below it.
TEST(DriverRun, CoresDecodeInOneTimeOrderUntilAChainEnds) {
  struct Case {
    const char* name;
    uint32_t core1Oldest;  // start of core 1's older chunk (one record)
    std::vector<std::string> decoded;
    uint64_t bound;
  };
  const std::vector<std::string> newest = {
      "Core 1: 0x00000139", "Core 1: 0x00000138", "Core 1: 0x00000137", "Core 1: 0x00000136",
      "Core 0: 0x0000012e", "Core 0: 0x0000012d", "Core 0: 0x0000012c"};
  auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> all = newest;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"core 0 ends first, above core 1's last chunk: core 1's older record stays", 150,
       then({"Core 0: 0x000000c9", "Core 0: 0x000000c8"}), 200},
      {"core 1 ends first, above core 0's last chunk: core 0's older records stay", 250,
       then({"Core 1: 0x000000fa"}), 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverState state;
    ChunkIO io;
    testsupport::TempDir dir;
    const std::string logPath = dir.file("kernel.log");
    {
      ChunkLog log(false, false);
      log.build(&io,
                {{.kernel = true, .bytes = kernelChunk(3, 300), .beginTime = 300, .older = 1},
                 {.kernel = true, .bytes = kernelChunk(2, 200), .beginTime = 200},
                 {.kernel = true, .bytes = kernelChunk(4, 310), .beginTime = 310, .older = 3},
                 {.kernel = true, .bytes = kernelChunk(1, c.core1Oldest),
                  .beginTime = c.core1Oldest}},
                {0, 2}, {-1, -1});
      log.metadata->lowerBoundTime = 0x64;
      DemuxRun run(2, 100000000);
      ASSERT_TRUE(kernelRecordLogOpen(logPath.c_str()));
      io.vantrel()->demux();
      kernelRecordLogClose();
      Vantrel* v = io.vantrel();
      EXPECT_FALSE(v->stop);
      EXPECT_EQ(v->timestampLowerBound, c.bound);
      // Every chunk was asked for once, the newest ones first.
      const std::vector<ChunkRead> want = {{log.dataAddress(0), 36}, {log.dataAddress(2), 48},
                                           {log.dataAddress(1), 24}, {log.dataAddress(3), 12}};
      EXPECT_EQ(io.reads, want);
      EXPECT_EQ(demux_target_state->timestamp_lower_bound, 0x64u);
      EXPECT_EQ(demux_clock_skew_window, 8);
    }
    const std::string text = testsupport::read_file(logPath);
    EXPECT_EQ(text.rfind("timestamp_lower_bound=0x64\ntimestamp_frequency=0x5f5e100\n", 0), 0u)
        << text;
    EXPECT_EQ(primaryRecords(text), c.decoded) << text;
  }
}

// Two cores whose records interleave, each time the primary takes run
// through the look-ahead's merge of both. Equal keys put the core
// re-inserted last ahead, so the cores take turns on shared ticks; a chain
// that ends raises the lower bound past the other core's older records, also
// while the look-ahead runs the other core through several ticks for a time
// the primary waits for.
TEST(DriverRun, InterleavedCoresTakeEveryTimeTheWaitedForCoreNeeds) {
  struct Case {
    const char* name;
    std::vector<demuxtest::ChunkSpec> chunks;  // core 0's newest is chunk 0, core 1's the last
    std::vector<std::string> decoded;
  };
  const Case cases[] = {
      {"every tick shared",
       {{.kernel = true, .bytes = kernelChunk(3, 300), .beginTime = 300},
        {.kernel = true, .bytes = kernelChunk(3, 300), .beginTime = 300}},
       {"Core 0: 0x0000012e", "Core 1: 0x0000012e", "Core 1: 0x0000012d", "Core 0: 0x0000012d",
        "Core 0: 0x0000012c", "Core 1: 0x0000012c"}},
      {"core 1 one tick ahead",
       {{.kernel = true, .bytes = kernelChunk(3, 300), .beginTime = 300},
        {.kernel = true, .bytes = kernelChunk(3, 301), .beginTime = 301}},
       {"Core 1: 0x0000012f", "Core 1: 0x0000012e", "Core 0: 0x0000012e", "Core 0: 0x0000012d",
        "Core 1: 0x0000012d"}},
      // Core 0's time at 290 waits while the look-ahead runs core 1 through
      // nine ticks, each of which readies an entry of core 1's queue.
      {"core 1 runs between core 0's two records",
       {{.kernel = true, .bytes = kernelChunk(1, 300), .beginTime = 300, .older = 1},
        {.kernel = true, .bytes = kernelChunk(1, 290), .beginTime = 290},
        {.kernel = true, .bytes = kernelChunk(9, 291), .beginTime = 291}},
       {"Core 0: 0x0000012c", "Core 1: 0x0000012b", "Core 1: 0x0000012a", "Core 1: 0x00000129",
        "Core 1: 0x00000128", "Core 1: 0x00000127", "Core 1: 0x00000126", "Core 1: 0x00000125",
        "Core 1: 0x00000124", "Core 1: 0x00000123"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverState state;
    ChunkIO io;
    testsupport::TempDir dir;
    const std::string logPath = dir.file("kernel.log");
    {
      ChunkLog log(false, false);
      log.build(&io, c.chunks, {0, static_cast<int32_t>(c.chunks.size()) - 1}, {-1, -1});
      DemuxRun run(2, 100000000);
      ASSERT_TRUE(kernelRecordLogOpen(logPath.c_str()));
      io.vantrel()->demux();
      kernelRecordLogClose();
      EXPECT_FALSE(io.vantrel()->stop);
    }
    const std::string text = testsupport::read_file(logPath);
    EXPECT_EQ(primaryRecords(text), c.decoded) << text;
  }
}

// The primary's record lines with their times in seconds
// ("Core 0: 0x00000131 (0.000305750)").
std::vector<std::string> primaryTimedRecords(const std::string& log) {
  std::vector<std::string> out;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (log.compare(at, 5, "Core ") == 0 && log.compare(at, 12, "Core Switch ") != 0) {
      const size_t close = log.find(')', at);
      if (close < end) out.push_back(log.substr(at, close + 1 - at));
    }
    at = end + 1;
  }
  return out;
}

// One core alone, its look-ahead called for every time the primary takes:
// a tick of its own whose entry is ready after the next record, a tick
// shared by two records (the first entry waits for the next tick, found in
// the older chunk), and the chain's last record, whose tick the
// look-ahead's merge end spreads. With 2 sub-tick bits (4 per tick) two
// records on a tick get offsets 3 and 1, a lone one 2; at 1,000,000 ticks
// a second a sub-tick is 0.00000025 s. A global time first gives the
// timestamp words their high half.
TEST(DriverRun, ALoneCoreTakesEachTimeSpreadOverItsTick) {
  DriverState state;
  ChunkIO io;
  testsupport::TempDir dir;
  const std::string logPath = dir.file("kernel.log");
  {
    // Oldest first in memory; read backwards: the global time 308, then
    // 307, 306, 306 | 305, 304.
    WordWriter newer(false);
    for (uint32_t t : {306u, 306u, 307u}) newer.record(0x201, {0x77}, t, false);
    newer.record(826, {308, 0}, 308, false);
    WordWriter older(false);
    for (uint32_t t : {304u, 305u}) older.record(0x201, {0x77}, t, false);
    ChunkLog log(false, false);
    log.build(&io,
              {{.kernel = true, .bytes = newer.bytes, .beginTime = 306, .older = 1},
               {.kernel = true, .bytes = older.bytes, .beginTime = 304}},
              {0}, {-1});
    DemuxRun run(1, 1000000);
    demux_sub_tick_shift = 2;
    demux_sub_tick_unit = 4;
    ASSERT_TRUE(kernelRecordLogOpen(logPath.c_str()));
    io.vantrel()->demux();
    kernelRecordLogClose();
    EXPECT_FALSE(io.vantrel()->stop);
  }
  const std::string text = testsupport::read_file(logPath);
  const std::vector<std::string> want = {
      "Core 0: 0x00000133 (0.000307500)",  // 307 * 4 + 2
      "Core 0: 0x00000132 (0.000306750)",  // 306 * 4 + 3
      "Core 0: 0x00000132 (0.000306250)",  // 306 * 4 + 1
      "Core 0: 0x00000131 (0.000305500)",  // 305 * 4 + 2
      "Core 0: 0x00000130 (0.000304500)",  // 304 * 4 + 2, spread at the merge's end
  };
  EXPECT_EQ(primaryTimedRecords(text), want) << text;
}

// A core without any record has no first time: its empty queue must not
// end the run for the others.
TEST(DriverRun, ACoreWithoutRecordsLeavesTheOthersToDecode) {
  DriverState state;
  ChunkIO io;
  testsupport::TempDir dir;
  const std::string logPath = dir.file("kernel.log");
  {
    ChunkLog log(false, false);
    log.build(&io,
              {{.kernel = true, .bytes = kernelChunk(3, 300), .beginTime = 300},
               {.kernel = true, .bytes = {}, .beginTime = 100}},
              {0, 1}, {-1, -1});
    DemuxRun run(2, 100000000);
    ASSERT_TRUE(kernelRecordLogOpen(logPath.c_str()));
    io.vantrel()->demux();
    kernelRecordLogClose();
    EXPECT_TRUE(io.vantrel()->cores[1].noKernelData);
    EXPECT_FALSE(io.vantrel()->stop);
  }
  const std::string text = testsupport::read_file(logPath);
  EXPECT_EQ(primaryRecords(text), (std::vector<std::string>{"Core 0: 0x0000012e",
                                                            "Core 0: 0x0000012d",
                                                            "Core 0: 0x0000012c"}))
      << text;
}

// A channel whose read of one chunk, made by the look-ahead pass, leaves
// that pass unable to go on (as when it alone cannot use what it read).
class StarvingIO : public ChunkIO {
 public:
  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override {
    if (range.address == starveAt && vantrel_current_instance == vantrel_lookahead_instance &&
        vantrel_lookahead_instance != nullptr)
      vantrel_lookahead_instance->stop = true;
    ChunkIO::requestMemory(aid, uniquifier, range);
  }
  uint64_t starveAt = 0;
};

// A run whose look-ahead can no longer fill the queue the primary waits on
// stops there, and says so once its merge is over, naming the core whose
// queue it waited on (one plain message, to the debugger and the
// kernel-record log alike).
TEST(DriverRun, ARunTheLookaheadCannotFeedSaysItStoppedEarly) {
  DriverState state;
  StarvingIO io;
  testsupport::TempDir dir;
  const std::string logPath = dir.file("kernel.log");
  {
    ChunkLog log(false, false);
    log.build(&io,
              {{.kernel = true, .bytes = kernelChunk(3, 300), .beginTime = 300, .older = 1},
               {.kernel = true, .bytes = kernelChunk(2, 200), .beginTime = 200},
               {.kernel = true, .bytes = kernelChunk(4, 310), .beginTime = 310, .older = 3},
               {.kernel = true, .bytes = kernelChunk(1, 250), .beginTime = 250}},
              {0, 2}, {-1, -1});
    log.metadata->lowerBoundTime = 0x64;
    io.starveAt = log.dataAddress(1);
    DemuxRun run(2, 100000000);
    ASSERT_TRUE(kernelRecordLogOpen(logPath.c_str()));
    io.vantrel()->demux();
    kernelRecordLogClose();
    EXPECT_TRUE(io.vantrel()->stop);
  }
  const std::string warning =
      "warning: The demux stopped early on core 1: the look-ahead pass found no time or store "
      "for its next record.\nThe older records of the log are not shown.";
  std::vector<std::string> printed;
  for (const auto& p : io.printed) printed.push_back((p.is_error ? "E " : "") + p.text);
  EXPECT_EQ(printed, std::vector<std::string>{warning});
  const std::string text = testsupport::read_file(logPath);
  EXPECT_NE(text.find(warning + "\n"), std::string::npos) << text;
}

TEST(DriverRun, AnInvalidatedCoreEndsTheRunBeforeAnythingIsDecoded) {
  DriverState state;
  ChunkIO io;
  ChunkLog log(false, false);
  log.build(&io,
            {{.kernel = true, .bytes = kernelChunk(3, 50), .beginTime = 300, .older = 1},
             {.kernel = true, .bytes = kernelChunk(2, 10), .beginTime = 200},
             {.kernel = true, .bytes = kernelChunk(1, 60), .beginTime = 310, .invalidation = true}},
            {0, 2}, {-1, -1});
  DemuxRun run(2, 100000000);
  io.vantrel()->demux();
  EXPECT_EQ(demux_progress_counter, 0u);
  // Only what the start of the cores asked for: core 0's newest chunk and
  // the prefetch of the one before it.
  const std::vector<ChunkRead> want = {{log.dataAddress(0), 36}, {log.dataAddress(1), 24}};
  EXPECT_EQ(io.reads, want);
}

// Each run scales the window from 8 again, never from what the run before
// it left.
TEST(DriverRun, EachRunScalesTheClockSkewWindowFromTheBase) {
  DriverState state;
  xswitch_values[XSW_VantrelMaxClockSkewBasedOnTSCFreq] = 1;
  struct Case {
    uint64_t frequency;
    int32_t window;
  };
  const Case runs[] = {{300000000, 16}, {300000000, 16}, {600000000, 25}, {100000000, 8}};
  for (const Case& c : runs) {
    ChunkIO io;
    ChunkLog log(false, false);
    log.build(&io, {{.kernel = true, .bytes = kernelChunk(1, 5), .beginTime = 1}}, {0}, {-1});
    DemuxRun run(1, c.frequency);
    io.vantrel()->demux();
    EXPECT_EQ(demux_clock_skew_window, c.window) << c.frequency;
  }
}

TEST(DriverRun, DescribedEntitiesAreMadeOnlyWhenTheLogIsNotTheirOnlySource) {
  DriverState state;
  for (bool fromDescription : {false, true}) {
    SCOPED_TRACE(fromDescription ? "from the description" : "from the log only");
    xswitch_values[XSW_VantrelIgnoresEntitiesInInfoListFile] = fromDescription ? 0 : 1;
    ChunkIO io;
    ChunkLog log(false, false);
    log.build(&io, {{.kernel = true, .bytes = kernelChunk(1, 5), .beginTime = 1}}, {0}, {-1});
    DemuxRun run(1, 100000000);
    DemuxTargetState* st = demux_target_state;
    st->destroy();
    st->allocate(2, 2, 0);
    st->address_spaces[0].aid = 2;
    st->address_spaces[0].number = 2;
    st->address_spaces[0].kernel = true;
    st->address_spaces[1].aid = 0x30;
    st->address_spaces[1].number = 3;
    st->address_spaces[1].name = gen_strdup("app");
    st->tasks[0].tid = 0x11;
    st->tasks[0].aid = 0x30;
    st->tasks[0].name = gen_strdup("worker");
    st->tasks[1].tid = 0x12;
    st->tasks[1].aid = 2;  // a kernel task
    Vantrel* v = io.vantrel();
    v->createEntitiesAndCores();
    ASSERT_NE(v->kernelAddressSpace, nullptr);
    EXPECT_TRUE(v->kernelAddressSpace->isKernel);
    EXPECT_EQ(v->findAddressSpaceByAid(2), v->kernelAddressSpace);
    DemuxAddressSpace* app = v->findAddressSpaceByAid(0x30);
    DemuxTask* worker = v->findTaskByTid(0x11);
    if (!fromDescription) {
      EXPECT_EQ(app, nullptr);
      EXPECT_EQ(worker, nullptr);
      continue;
    }
    ASSERT_NE(app, nullptr);
    EXPECT_STREQ(app->name, "app");
    EXPECT_EQ(app->destructionTime, ~uint64_t{0});
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->addressSpace, app);
    EXPECT_EQ(v->findTaskByUniqueTid(worker->uniqueTid), worker);
    ASSERT_NE(v->findTaskByTid(0x12), nullptr);
    EXPECT_EQ(v->findTaskByTid(0x12)->addressSpace, v->kernelAddressSpace);
    // The kernel address space is made once per instance.
    EXPECT_TRUE(v->createKernelAddressSpace());
    EXPECT_EQ(v->findAddressSpaceByAid(2), v->kernelAddressSpace);
  }
}

TEST(DriverFatal, EntitiesTheDescriptionCannotPlace) {
  struct Case {
    const char* mode;
    const char* text;
  };
  const Case cases[] = {
      {"no-kernel", "driver_probe: fatal: No kernel AddressSpace.\n"},
      {"task-unknown-as", "driver_probe: fatal: Task 0x1234 is in unrecognized AddressSpace 0x77\n"},
  };
  for (const Case& c : cases) {
    auto r = testsupport::run_child(kProbe, {kProbe, c.mode});
    EXPECT_EQ(r.exit_status, 255) << c.mode;
    EXPECT_EQ(r.out + r.err, c.text) << c.mode;
  }
}

}  // namespace

// --- the whole demux through a memory image, then its replay ---

namespace endtoend {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The history's text form without the line naming where it was opened.
std::string historyText(const std::string& dir) {
  std::string text = testsupport::read_file(dir + "/output.hvs.txt");
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("open ", 0) != 0) out += line + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace endtoend

// One core whose kernel records fill two chunks, and two cores side by
// side: the recorded run reads every chunk once, gives the history its time
// base, and a replay of its recording writes the same outputs.
TEST(DemuxEndToEnd, ImageRunAndItsReplayWriteTheSameOutputs) {
  using namespace endtoend;
  struct Case {
    const char* name;
    const char* scenario;
    std::vector<std::string> chunkReads;  // "read AID UNIQ ADDRESS SIZE"
    bool allReads;                        // chunkReads lists every read
  };
  const Case cases[] = {
      {"one core, two chunks",
       R"({"elfClass":32,"cpuMajor":52,"numCores":1,"cores":[{"startTime":1000,"records":[
           {"k":"KCALL","u32":3,"dt":5},{"k":"LOCK_GOT","u32":1},{"chunkBreak":"kernel"},
           {"k":"LOCK_REL","u32":1},{"k":"KCALL_RET","u32":3}]}]})",
       // Every read of the run, in order: the log's globals (64 bytes), the
       // core's record, the group of descriptors holding both (2 x 88
       // bytes), then the newest kernel chunk read at once when the core
       // starts and the older one prefetched once every core has started.
       {"read 2 1 0x10000 64", "read 2 1 0x11000 16", "read 2 1 0x12000 176",
        "read 2 1 0x101000 40", "read 2 1 0x100000 24"},
       true},
      {"two cores",
       R"({"elfClass":32,"cpuMajor":52,"numCores":2,"cores":[
           {"startTime":1000,"records":[{"k":"KCALL","u32":3,"dt":5},{"k":"LOCK_GOT","u32":1},
             {"chunkBreak":"kernel"},{"k":"LOCK_REL","u32":1},{"k":"KCALL_RET","u32":3}]},
           {"startTime":1003,"records":[{"k":"KCALL","u32":4},{"k":"INT_USR","u32":9},
             {"k":"INT_END","u32":9}]}]})",
       {"read 2 1 0x101000 40", "read 2 1 0x102000 52", "read 2 1 0x100000 24"},
       false},
  };
  std::vector<std::string> scenarios;
  for (const Case& c : cases) scenarios.push_back(c.scenario);
  demuxtest::Scenarios made;
  ASSERT_TRUE(made.make(scenarios));
  const std::string install = endtoend::dirOf(VANTREL_BINARY);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    testsupport::TempDir rec, other;
    auto run = testsupport::run_child(
        kRecorder, {kRecorder, made.image(i), made.out(i), rec.path(), "-ide", install});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    if (c.allReads) {
      EXPECT_EQ(linesStarting(run.out, "read "), c.chunkReads) << run.out;
    }
    for (const std::string& read : c.chunkReads) {
      EXPECT_TRUE(has(run.out, read)) << read << "\n" << run.out;
      // Read once, though both passes walk the chunk.
      EXPECT_EQ(run.out.find(read + "\n"), run.out.rfind(read + "\n")) << read;
    }
    const std::string history = historyText(made.out(i));
    // The time base: the oldest chunk's start, 1000 ticks, in sub-ticks.
    EXPECT_TRUE(has(history,
                    "entry type=13 time=0 source=1 subject_kind=0 subject=0x0 format=0 owner=0 "
                    "property=6 value=0x3e800"))
        << history;
    EXPECT_TRUE(testsupport::read_file(rec.file("demuxer.done")).empty());

    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", other.path()});
    ASSERT_EQ(replay.exit_status, 0) << replay.out << replay.err;
    EXPECT_EQ(historyText(other.path()), history);
    for (const char* stream : {"demuxed_dtrace", "demuxed_rtrace"})
      EXPECT_EQ(testsupport::read_file(other.file(stream)),
                testsupport::read_file(rec.file(stream)))
          << stream;
  }
}

// The bundled scenario, recorded once for the suite; each test replays it.
class BundledReplay : public ::testing::Test {
 protected:
  struct Recording {
    demuxtest::Scenario made;
    testsupport::TempDir rec;
    std::string infoList;  // as recorded
    bool ok = false;
  };
  static Recording& recording() {
    static Recording r;
    static bool tried = false;
    if (!tried) {
      tried = true;
      if (!r.made.make(testsupport::read_file(VANTREL_SOURCE_DIR
                                              "/tools/scenarios/bundled.json")))
        return r;
      auto run = testsupport::run_child(
          endtoend::kRecorder, {endtoend::kRecorder, r.made.image(), r.made.out(), r.rec.path(),
                                "-ide", endtoend::dirOf(VANTREL_BINARY)});
      EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
      r.infoList = testsupport::read_file(r.rec.file("info.list"));
      r.ok = run.exit_status == 0;
    }
    return r;
  }
};

// Replayed with the timestamp frequency of its "info.list" changed. Below
// 32 Hz the sub-tick scaling of the times needs more than 29 doublings:
// such a frequency is refused at set-up, before any timestamp queue exists.
// From 32 Hz up the replay runs, and its time base takes the doublings that
// bring the frequency to 2^34 or more.
TEST_F(BundledReplay, TimestampFrequencyBelowThirtyTwoHertzIsRefusedAtSetUp) {
  using namespace endtoend;
  Recording& r = recording();
  ASSERT_TRUE(r.ok);
  const std::string first = "TS freq: TIMESTAMP_FREQUENCY=";
  ASSERT_EQ(r.infoList.rfind(first, 0), 0u) << r.infoList;
  const std::string rest = r.infoList.substr(r.infoList.find('\n'));

  struct Case {
    const char* frequency;
    const char* timeBase;  // "" when refused
  } cases[] = {
      {"1", ""},
      {"10", ""},
      {"31", ""},
      {"32", "frequency=17179869184 seconds=0 fraction=0x0 timestamp=0 subtick_shift=29"},
      {"50", "frequency=26843545600 seconds=0 fraction=0x0 timestamp=0 subtick_shift=29"},
      {"1000", "frequency=33554432000 seconds=0 fraction=0x0 timestamp=0 subtick_shift=25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    ASSERT_TRUE(testsupport::write_file(r.rec.file("info.list"), first + c.frequency + rest));
    testsupport::TempDir out;
    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", r.rec.path(), "-dest_dir", out.path()});
    if (c.timeBase[0] == '\0') {
      EXPECT_EQ(replay.exit_status, 1) << replay.out << replay.err;
      EXPECT_NE(replay.out.find(std::string("fatal: timestamp frequency of ") + c.frequency +
                                " Hz cannot be scaled: the lowest is 32 Hz"),
                std::string::npos)
          << replay.out << replay.err;
    } else {
      EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
      EXPECT_NE(historyText(out.path()).find(std::string("entry type=0 time=0 source=1 ") +
                                             c.timeBase + "\n"),
                std::string::npos)
          << historyText(out.path());
    }
  }
}

// A history that cannot be written (the replay may write no file beyond
// 4 KiB; the history is 7 KiB, every other output smaller) ends the run
// non-zero, naming the file and the reason, not with status 0 and a cut
// history.
TEST_F(BundledReplay, AHistoryThatCannotBeWrittenEndsTheRun) {
  Recording& r = recording();
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(testsupport::write_file(r.rec.file("info.list"), r.infoList));
  testsupport::TempDir out;
  const std::string limited =
      "import os, resource, signal, sys\n"
      "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
      "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n";
  auto replay = testsupport::run_child(
      VANTREL_PYTHON, {VANTREL_PYTHON, "-c", limited, VANTREL_BINARY, "-replay",
                       r.rec.path(), "-dest_dir", out.path()});
  const std::string said = replay.out + replay.err;
  EXPECT_EQ(replay.signal, 0) << said;
  EXPECT_EQ(replay.exit_status, 255) << said;
  EXPECT_NE(said.find("error: hvs_write: cannot write \"" + out.file("output.hvs") +
                      "\": File too large\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("fatal: The history in \"" + out.path() + "\" could not be written.\n"),
            std::string::npos)
      << said;
}
