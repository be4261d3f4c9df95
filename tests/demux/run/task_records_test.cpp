// Task records: the look-ahead queues each record's time and the primary
// takes exactly that entry; records are consumed whole in both byte orders
// and address sizes; what reaches the history side and the DTrace decoder;
// the time correlation in a task chunk; the code that ran before a record;
// the timing adjustment of function entries; fatal texts and damaged task
// chunks in child processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "demux/chunk_fixture.h"
#include "demux/elf_info_fixture.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_task_records.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "demux/switch_scope.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "support/scripted_arch.h"

namespace {

using demuxtest::SwitchScope;
using demuxtest::WordWriter;

const std::string kProbe = VANTREL_PROBE_DIR "/task_records_probe";

struct Geometry {
  bool big;
  bool wide;
  const char* name;
};
const Geometry kGeometries[] = {
    {false, false, "32le"}, {true, false, "32be"}, {false, true, "64le"}, {true, true, "64be"}};

// What reached the receivers of decoded records.
struct Seen {
  struct Fee {
    int32_t kind;
    uint64_t address;
    uint64_t time;
  };
  struct Packet {
    std::vector<uint8_t> bytes;
    uint64_t time;
  };
  struct Volatile {
    uint32_t id;
    int32_t length;
  };
  std::vector<Fee> fees;
  std::vector<Packet> packets;
  std::vector<Volatile> volatiles;
};

Seen* g_seen = nullptr;

// The two instances, and the framing values, the sub-tick shift and the
// receivers, set for one test and put back.
class TaskRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_sinks_ = demux_task_record_sinks;
    saved_big_ = demux_target_big_endian;
    saved_words_ = demux_address_words;
    saved_shift_ = demux_sub_tick_shift;
    saved_flat_ = demux_flat_log;
    saved_time_ = vantrel_primary_instance->currentTime;
    saved_ahead_time_ = vantrel_lookahead_instance->currentTime;
    demux_sub_tick_shift = 0;
    demux_flat_log = false;
    g_seen = &seen_;
    demux_task_record_sinks.feeEntry = [](DemuxTask*, int32_t kind, uint64_t address,
                                          uint64_t time) {
      g_seen->fees.push_back({kind, address, time});
    };
    demux_task_record_sinks.packet = [](DemuxTask*, uint8_t* bytes, uint32_t length,
                                        uint64_t time, int32_t) {
      g_seen->packets.push_back({std::vector<uint8_t>(bytes, bytes + length), time});
    };
    demux_task_record_sinks.volatileLoad = [](DemuxCoreState*, uint32_t id, const uint8_t*,
                                              int32_t length) {
      g_seen->volatiles.push_back({id, length});
    };
  }
  void TearDown() override {
    demux_task_record_sinks = saved_sinks_;
    demux_target_big_endian = saved_big_;
    demux_address_words = saved_words_;
    demux_sub_tick_shift = saved_shift_;
    demux_flat_log = saved_flat_;
    vantrel_primary_instance->currentTime = saved_time_;
    vantrel_lookahead_instance->currentTime = saved_ahead_time_;
    vantrel_primary_instance->stop = false;
    vantrel_current_instance = vantrel_primary_instance;
    g_seen = nullptr;
  }

  void geometry(const Geometry& g) {
    demux_target_big_endian = g.big ? 1 : 0;
    demux_address_words = g.wide ? 2 : 1;
  }

  // Points the core at a task chunk of these bytes, all of them before the
  // next kernel record.
  static void attach(DemuxCoreState* cs, const std::vector<uint8_t>& bytes, DemuxTask* task,
                     TimestampQueue* queue) {
    cs->taskWords = bytes.data();
    cs->taskIndex = static_cast<int32_t>(bytes.size() / 4) - 1;
    cs->kfdist = static_cast<int32_t>(bytes.size() / 4);
    cs->current_task = task;
    cs->timestamps = queue;
  }
  static void detach(DemuxCoreState* cs) {
    cs->taskWords = nullptr;
    cs->current_task = nullptr;
    cs->timestamps = nullptr;
  }

  // Makes the two instances for the test's length.
  demuxtest::ChunkIO io_;
  Seen seen_;
  DemuxAddressSpace space_{1, 3, "as", false, false, false, false, false, nullptr, ~uint64_t{0},
                           0, nullptr, nullptr, false, false};
  DemuxTask task_{0x77, 5, "t", &space_, 0, nullptr, 0};

 private:
  DemuxTaskRecordSinks saved_sinks_{};
  int32_t saved_big_ = 0, saved_words_ = 1, saved_shift_ = 0;
  bool saved_flat_ = false;
  uint64_t saved_time_ = 0, saved_ahead_time_ = 0;
};

// Each record is read by the look-ahead, which queues its time (the high
// half from the current time, one less for a low half above the current
// one), then by the primary, which takes that time and consumes the same
// words.
TEST_F(TaskRecords, EachRecordIsQueuedOnceAndTakenWholeInBothPasses) {
  struct Case {
    const char* what;
    uint64_t word;  // record id with size code, or a log-point address
    int32_t kind;
    std::vector<uint32_t> body;
    uint32_t time;
    uint64_t want;
  } cases[] = {
      {"no body", 0x200, 0, {}, 0x0900, 0x500000900},
      {"one body word", 0x205, 0, {0x11223344}, 0x0900, 0x500000900},
      {"length word", 0x20b, 0, {0xaa, 0x04000000}, 0x2000, 0x400002000},
      {"function entry", 0x40001000, 1, {}, 0x0fff, 0x500000fff},
      {"function exit", 0x40001040, 2, {}, 0x1001, 0x400001001},
  };
  for (const Geometry& g : kGeometries) {
    geometry(g);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(g.name) + " " + c.what);
      WordWriter w(g.big);
      w.word(0xdeadbeef);  // an older word the record must not take
      for (uint32_t b : c.body) {
        if (b == 0x04000000)
          w.stored(b);
        else
          w.word(b);
      }
      w.word(c.time).address(c.word, g.wide);
      const int32_t length = static_cast<int32_t>(c.body.size()) + (g.wide ? 3 : 2);

      TimestampQueue queue(nullptr);
      seen_ = {};
      vantrel_lookahead_instance->currentTime = 0x500001000;
      vantrel_current_instance = vantrel_lookahead_instance;
      {
        DemuxCoreState ahead;
        attach(&ahead, w.bytes, &task_, &queue);
        EXPECT_TRUE(handleTaskRecord(&ahead, c.word, c.kind, 0));
        EXPECT_EQ(ahead.taskIndex, 0);
        EXPECT_EQ(ahead.kfdist, 1);
        detach(&ahead);
      }
      vantrel_current_instance = vantrel_primary_instance;
      ASSERT_EQ(queue.readyEntries(), 1);
      uint64_t queued = 0, value = 0;
      ASSERT_TRUE(queue.peek(&queued, nullptr, &value));
      EXPECT_EQ(queued, c.want);
      EXPECT_EQ(value, ~uint64_t{0});

      DemuxCoreState primary;
      attach(&primary, w.bytes, &task_, &queue);
      EXPECT_TRUE(handleTaskRecord(&primary, c.word, c.kind, 0));
      EXPECT_EQ(primary.taskIndex, 0);
      EXPECT_EQ(primary.nextTime, c.want);
      EXPECT_EQ(queue.readyEntries(), 0);
      if (c.kind == 0) {
        ASSERT_EQ(seen_.packets.size(), 1u);
        EXPECT_EQ(seen_.packets[0].time, c.want);
        // The whole record, oldest byte first.
        EXPECT_EQ(seen_.packets[0].bytes,
                  std::vector<uint8_t>(w.bytes.begin() + 4, w.bytes.end()));
        EXPECT_EQ(static_cast<int32_t>(seen_.packets[0].bytes.size()), 4 * length);
        EXPECT_TRUE(seen_.fees.empty());
      } else {
        ASSERT_EQ(seen_.fees.size(), 1u);
        EXPECT_EQ(seen_.fees[0].kind, c.kind);
        EXPECT_EQ(seen_.fees[0].address, c.word);
        EXPECT_EQ(seen_.fees[0].time, c.want);
        EXPECT_TRUE(seen_.packets.empty());
      }
      detach(&primary);
    }
  }
}

// A record below the lower bound keeps its time: reached again it takes no
// second queue entry, in either pass.
TEST_F(TaskRecords, RecordReachedTwiceTakesOneQueueEntry) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.name);
    geometry(g);
    WordWriter w(g.big);
    w.record(0x201, {7}, 0x100, g.wide);
    TimestampQueue queue(nullptr);
    vantrel_lookahead_instance->currentTime = 0x100000200;
    vantrel_current_instance = vantrel_lookahead_instance;
    {
      DemuxCoreState ahead;
      attach(&ahead, w.bytes, &task_, &queue);
      EXPECT_FALSE(handleTaskRecord(&ahead, 0x201, 0, 0x100000101));
      EXPECT_TRUE(ahead.timeHeld);
      EXPECT_EQ(ahead.kfdist, static_cast<int32_t>(w.bytes.size() / 4));
      EXPECT_TRUE(handleTaskRecord(&ahead, 0x201, 0, 0x100000101));
      EXPECT_EQ(ahead.taskIndex, -1);
      detach(&ahead);
    }
    vantrel_current_instance = vantrel_primary_instance;
    EXPECT_EQ(queue.readyEntries(), 1);
    queue.push_front(0x50, ~uint64_t{0}, false);  // the next older record's

    seen_ = {};
    DemuxCoreState primary;
    attach(&primary, w.bytes, &task_, &queue);
    EXPECT_FALSE(handleTaskRecord(&primary, 0x201, 0, 0x100000101));
    EXPECT_TRUE(primary.timeHeld);
    EXPECT_EQ(queue.readyEntries(), 1);
    EXPECT_TRUE(seen_.packets.empty());
    EXPECT_TRUE(handleTaskRecord(&primary, 0x201, 0, 0x100000100));
    EXPECT_FALSE(primary.timeHeld);
    EXPECT_EQ(queue.readyEntries(), 1);
    EXPECT_EQ(primary.taskIndex, -1);
    ASSERT_EQ(seen_.packets.size(), 1u);
    EXPECT_EQ(seen_.packets[0].time, 0x100000100u);
    detach(&primary);
  }
}

// Volatile-load records go to the DTrace decoder with their body less its
// last word; a record of an address space whose earlier history is
// suppressed is consumed and goes nowhere.
TEST_F(TaskRecords, VolatileLoadsAndSuppressedHistory) {
  struct Case {
    const char* what;
    uint64_t word;
    std::vector<uint32_t> body;  // stored words
    bool suppressed;
    int32_t volatileBytes;  // -1: not a volatile load
    bool packet;
  } cases[] = {
      {"780 with a body of 5 words", 780 | 3, {1, 2, 3, 4, 0x10000000}, false, 16, false},
      {"784 with one word", 784 | 1, {9}, false, 0, false},
      {"788 with two words", 788 | 2, {9, 8}, false, 4, false},
      {"an ordinary record", 0x204 | 1, {9}, false, -1, true},
      {"suppressed history", 0x204 | 1, {9}, true, -1, false},
      {"suppressed volatile load", 780 | 1, {9}, true, -1, false},
  };
  geometry(kGeometries[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WordWriter w(false);
    for (uint32_t b : c.body) w.stored(b);
    w.word(0x40).word(static_cast<uint32_t>(c.word));
    TimestampQueue queue(nullptr);
    queue.push_front(0x40, ~uint64_t{0}, false);
    seen_ = {};
    space_.suppressedAfterPause = c.suppressed;
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    EXPECT_TRUE(handleTaskRecord(&cs, c.word, 0, 0));
    EXPECT_EQ(cs.taskIndex, -1);
    if (c.volatileBytes >= 0) {
      ASSERT_EQ(seen_.volatiles.size(), 1u);
      EXPECT_EQ(seen_.volatiles[0].id, static_cast<uint32_t>(c.word & ~uint64_t{3}));
      EXPECT_EQ(seen_.volatiles[0].length, c.volatileBytes);
    } else {
      EXPECT_TRUE(seen_.volatiles.empty());
    }
    EXPECT_EQ(seen_.packets.size(), c.packet ? 1u : 0u);
    detach(&cs);
  }
  space_.suppressedAfterPause = false;
}

// With function records adjusted, an entry of code without DTrace moves
// earlier by the decoder's adjustment, never past the next queued time; an
// exit keeps its time.
TEST_F(TaskRecords, FunctionEntryTimesAreAdjusted) {
  SwitchScope adjust(XSW_AdjustFunctionRecords, 1);
  SwitchScope check(XSW_CheckFunctionAdjustments, 0);
  resetTimingAdjustment();
  DemuxTargetState state;
  state.decoderFeeAdjust = 180143985094819840;  // 40 sub-tick units below
  initTimingAdjustment(&state);
  setAdjustmentTickScale(2, 1024);
  demux_peek_queued_timestamp = [](DemuxCoreState* cs, uint64_t* t) {
    return cs->timestamps->peek(t, nullptr, nullptr);
  };
  struct Case {
    const char* what;
    int32_t kind;
    uint64_t time, older, want;
  } cases[] = {
      {"entry moved back fully", 1, 600, 100, 560},
      {"entry stopped by the next queued time", 1, 600, 590, 591},
      {"exit kept", 2, 600, 100, 600},
  };
  geometry(kGeometries[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WordWriter w(false);
    w.word(static_cast<uint32_t>(c.time)).word(0x40001000);
    TimestampQueue queue(nullptr);
    queue.push_front(c.time, ~uint64_t{0}, false);
    queue.push_front(c.older, ~uint64_t{0}, false);
    seen_ = {};
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    EXPECT_TRUE(handleTaskRecord(&cs, 0x40001000, c.kind, 0));
    ASSERT_EQ(seen_.fees.size(), 1u);
    EXPECT_EQ(seen_.fees[0].time, c.want);
    detach(&cs);
  }
  demux_peek_queued_timestamp = nullptr;
  resetTimingAdjustment();
}

// A time correlation in the task chunk has a queued time of its own: the
// primary takes it, so the record before it (older) keeps its own time.
TEST_F(TaskRecords, TimeCorrelationInTheTaskChunkTakesItsQueuedTime) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.name);
    geometry(g);
    WordWriter w(g.big);
    w.record(0x201, {5}, 0x10, g.wide);
    w.record(828 | 3, {1, 2, 3, 4, 5, 0}, 0, g.wide);
    // The last body word gives the length, as stored: (0x14000000 >> 26) + 1
    // = 6 words.
    std::vector<uint8_t>& b = w.bytes;
    const size_t lengthWord = b.size() - 4 * (g.wide ? 3 : 2) - 4;
    b[lengthWord] = b[lengthWord + 1] = b[lengthWord + 2] = 0;
    b[lengthWord + 3] = 0x14;
    TimestampQueue queue(nullptr);
    queue.push_front(300, ~uint64_t{0}, false);  // the correlation
    queue.push_front(200, ~uint64_t{0}, false);  // the record
    queue.push_front(100, ~uint64_t{0}, false);  // whatever comes next
    seen_ = {};
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    cs.decode(0);
    ASSERT_EQ(seen_.packets.size(), 1u);
    EXPECT_EQ(seen_.packets[0].time, 200u);
    EXPECT_EQ(queue.readyEntries(), 1);
    detach(&cs);
  }
}

// An image of one text range with an entry and an exit log point of one
// procedure, and a test architecture whose FEE descriptors call into it.
class TaskRecordsImage : public TaskRecords {
 protected:
  static constexpr uint64_t kEntryPoint = 0x40000400;
  static constexpr uint64_t kExitPoint = 0x40000480;
  static constexpr uint64_t kLogPoint = 0x40000600;  // a KAVRO log point
  static constexpr uint64_t kDeferred = 0x40000700;  // a deferred block
  static constexpr uint64_t kCaller = 0x40000800;    // a block outside the procedure
  // A DTrace word the word decoder takes alone and ignores; most other
  // words outside a record are damaged data to it (a fatal error).
  static constexpr uint32_t kLoneDTraceWord = 272;

  void SetUp() override {
    TaskRecords::SetUp();
    image_ = demuxtest::make_image("/fixture/prog", true);
    image_->addTextRange(0x40000000, 0x40010000, 0, "/fixture/prog");
    demuxtest::set_patches(image_.get(), {{kEntryPoint, kEntryPoint + 4, 1},
                                          {kExitPoint, kExitPoint + 4, 2},
                                          {kLogPoint, kLogPoint + 4, 3},
                                          {kDeferred, kDeferred + 4, 10}});
    image_->feeProcs = static_cast<FeeProc*>(gen_alloc_hook(1, sizeof(FeeProc)));
    image_->feeProcs[0] = {0x40001000, 0x40001100, kEntryPoint, kExitPoint, true};
    image_->feeProcCount = 1;
    arch_.ops().CallAddressFromFEEDescriptor = [](uint64_t d) -> uint64_t {
      return d == kEntryPoint ? 0x40001000 : 0x400010f0;
    };
    space_.elfInfo = image_.get();
  }
  void TearDown() override {
    space_.elfInfo = nullptr;
    space_.rewindorSupport = false;
    TaskRecords::TearDown();
  }

  testsupport::ScriptedArch arch_;
  demuxtest::ImagePtr image_;
};

// The task turn routes a word by what the executable says of it: a log
// point's record is decoded whole, an entry or exit log point is one
// function record, any other word of the text or a DTrace word is one
// address-sized value.
TEST_F(TaskRecordsImage, TaskWordsAreRoutedByTheirDescriptor) {
  struct Case {
    const char* what;
    uint64_t word;
    std::vector<uint32_t> body;  // before the timestamp; none: a lone word
    bool timed;
    int32_t packets, fees;
  } cases[] = {
      {"log point with a body word", kLogPoint | 1, {0x99}, true, 1, 0},
      {"entry log point", kEntryPoint, {}, true, 0, 1},
      {"exit log point", kExitPoint, {}, true, 0, 1},
      {"block without descriptor", kCaller, {}, false, 0, 0},
      {"deferred block", kDeferred, {}, false, 0, 0},
      {"DTrace word", kLoneDTraceWord, {}, false, 0, 0},
  };
  for (const Geometry& g : kGeometries) {
    geometry(g);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(g.name) + " " + c.what);
      WordWriter w(g.big);
      w.word(0x5a5a5a5a);
      for (uint32_t b : c.body) w.word(b);
      if (c.timed) w.word(0x30);
      w.address(c.word, g.wide);
      const int32_t consumed = static_cast<int32_t>(w.bytes.size() / 4) - 1;
      TimestampQueue queue(nullptr);
      queue.push_front(0x30, ~uint64_t{0}, false);
      seen_ = {};
      DemuxCoreState cs;
      attach(&cs, w.bytes, &task_, &queue);
      EXPECT_TRUE(handleTaskWord(&cs, c.word, 0));
      EXPECT_EQ(cs.taskIndex, static_cast<int32_t>(w.bytes.size() / 4) - 1 - consumed);
      EXPECT_EQ(static_cast<int32_t>(seen_.packets.size()), c.packets);
      EXPECT_EQ(static_cast<int32_t>(seen_.fees.size()), c.fees);
      EXPECT_EQ(queue.readyEntries(), c.timed ? 0 : 1);
      detach(&cs);
    }
  }
}

// In DTrace-instrumented code with FEE timestamps adjusted, the logged
// entry and exit records give no entries of their own: the exit is placed
// where the procedure's last block ends, the entry at the caller's block
// met before the procedure's entry record. Without the adjustment the
// records themselves are the entries.
TEST_F(TaskRecordsImage, AdjustedFunctionEntriesComeFromTheBlocks) {
  for (bool adjusted : {true, false}) {
    for (const Geometry& g : {kGeometries[0], kGeometries[3]}) {
      SCOPED_TRACE(std::string(g.name) + (adjusted ? " adjusted" : " as logged"));
      geometry(g);
      SwitchScope adjust(XSW_AdjustFEETimestamps, adjusted ? 1 : 0);
      space_.rewindorSupport = true;
      WordWriter w(g.big);
      w.address(kCaller, g.wide);
      w.word(200).address(kEntryPoint, g.wide);
      w.word(300).address(kExitPoint, g.wide);
      TimestampQueue queue(nullptr);
      queue.push_front(300, 0x400010f4, false);
      queue.push_front(200, 0x40001004, false);
      queue.push_front(100, kCaller, false);
      seen_ = {};
      DemuxCoreState cs;
      attach(&cs, w.bytes, &task_, &queue);
      cs.decode(0);
      EXPECT_EQ(cs.taskIndex, -1);
      ASSERT_EQ(seen_.fees.size(), 2u);
      EXPECT_EQ(seen_.fees[0].kind, 2);
      EXPECT_EQ(seen_.fees[0].address, kExitPoint);
      EXPECT_EQ(seen_.fees[0].time, 300u);
      EXPECT_EQ(seen_.fees[1].kind, 1);
      EXPECT_EQ(seen_.fees[1].address, kEntryPoint);
      EXPECT_EQ(seen_.fees[1].time, adjusted ? 100u : 200u);
      detach(&cs);
      task_.dtrace.reset();
      task_.feeAdjust = {};
    }
  }
}

// The look-ahead counts the logging stub's instructions around the
// record's timestamp: those before it join the record's queue entry, those
// after it (and a copy loop's, by body word, on the side the stub counts
// it) the next one; the entry's PC is where the code goes on.
TEST_F(TaskRecordsImage, LookaheadCountsTheStubsInstructions) {
  // Only the count: a run set up earlier may have left the block trace's
  // hooks installed.
  const DemuxTimestampTraceHooks savedHooks = demux_timestamp_trace_hooks;
  demux_timestamp_trace_hooks = {};
  demux_timestamp_trace_hooks.instructionCount = [](DemuxTask* t) {
    return &t->dtrace.instCountAccum;
  };
  space_.rewindorSupport = true;
  image_->feeEntryRoutine = {0x500, 0x540, 0x540, true, 3, 5, 0, false};
  struct Case {
    const char* what;
    uint64_t word;
    int32_t kind;
    std::vector<uint32_t> body;  // the last one is the length word when code 3
    LogRoutine copy;
    uint64_t value;
    int32_t entryCount, remaining;
  } cases[] = {
      {"function entry", kEntryPoint, 1, {}, {}, 0x40001004, 3, 5},
      {"copy loop after the timestamp", kLogPoint | 3, 3, {1, 2, 0x08000000},
       {0x600, 0x680, 0x680, true, 2, 4, 3, false}, 0x40000640, 2, 4 + 3 * 2},
      {"copy loop before the timestamp", kLogPoint | 3, 3, {1, 2, 0x08000000},
       {0x600, 0x680, 0x680, true, 2, 4, 3, true}, 0x40000640, 2 + 3 * 2, 4},
      {"stub not counted", kLogPoint | 3, 3, {1, 2, 0x08000000}, {}, 0x40000640, 0, 0},
  };
  geometry(kGeometries[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image_->allocRoutines[3] = c.copy;
    WordWriter w(false);
    for (size_t i = 0; i < c.body.size(); ++i) {
      if (i + 1 == c.body.size())
        w.stored(c.body[i]);
      else
        w.word(c.body[i]);
    }
    w.word(0x40).word(static_cast<uint32_t>(c.word));
    vantrel_current_instance = vantrel_lookahead_instance;
    {
      DemuxCoreState ahead;
      TimestampQueue queue(&ahead);
      attach(&ahead, w.bytes, &task_, &queue);
      ahead.afterLogUsage = true;
      task_.dtrace.blockPC = 0x40000640;
      task_.dtrace.instCountAccum = 0;
      EXPECT_TRUE(handleTaskRecord(&ahead, c.word, c.kind, 0));
      EXPECT_EQ(ahead.taskIndex, -1);
      uint64_t value = 0;
      int32_t count = 0;
      ASSERT_TRUE(queue.hasReady());
      vantrel_current_instance = vantrel_primary_instance;
      ASSERT_TRUE(queue.peek(nullptr, &count, &value));
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(count, c.entryCount);
      EXPECT_EQ(task_.dtrace.instCountAccum, c.remaining);
      detach(&ahead);
    }
    vantrel_current_instance = vantrel_primary_instance;
  }
  task_.dtrace.reset();
  demux_timestamp_trace_hooks = savedHooks;
}

// The primary places an entry/exit record by the stub's instructions: when
// more ran since the record than the stub's part after its timestamp, the
// record's block ends at the call and the time moves towards the older
// record's by that share.
TEST_F(TaskRecordsImage, PrimaryPlacesARecordByTheStubsInstructions) {
  // Only the count: a run set up earlier may have left the block trace's
  // hooks installed.
  const DemuxTimestampTraceHooks savedHooks = demux_timestamp_trace_hooks;
  demux_timestamp_trace_hooks = {};
  demux_timestamp_trace_hooks.instructionCount = [](DemuxTask* t) {
    return &t->dtrace.instCountAccum;
  };
  space_.rewindorSupport = true;
  image_->feeEntryRoutine = {0x500, 0x540, 0x540, true, 3, 5, 0, false};
  struct Case {
    const char* what;
    int32_t since;  // instructions the queue counts since the record
    uint64_t markerPc;
    int32_t markerCount;
    uint64_t time;
  } cases[] = {
      // (300 - 100) x (10 - 5) / 10 + 100
      {"more than the stub ran", 10, 0x40001000, 1, 200},
      // (300 - 100) x (6 - 5) / 6 + 100
      {"just the stub", 6, 0x40001004, 0, 133},
  };
  geometry(kGeometries[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WordWriter w(false);
    w.word(300).word(static_cast<uint32_t>(kEntryPoint));
    DemuxCoreState ahead;
    ahead.current_task = &task_;
    ahead.afterLogUsage = true;
    TimestampQueue queue(&ahead);
    task_.dtrace.instCountAccum = 0;
    queue.push_front(300, 0x40001004, false);
    task_.dtrace.instCountAccum = c.since;
    queue.push_front(100, kCaller, false);
    queue.push_front(50, kCaller, false);  // completes the previous tick
    seen_ = {};
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    EXPECT_TRUE(handleTaskRecord(&cs, kEntryPoint, 1, 0));
    EXPECT_EQ(cs.lastMarkerPc, c.markerPc);
    EXPECT_EQ(cs.instCount, c.markerCount);
    EXPECT_FALSE(cs.markerPending);
    ASSERT_EQ(seen_.fees.size(), 1u);
    EXPECT_EQ(seen_.fees[0].time, c.time);
    detach(&cs);
    ahead.current_task = nullptr;
  }
  task_.dtrace.reset();
  demux_timestamp_trace_hooks = savedHooks;
}

// DTrace words place the adjustment too: after a procedure's entry record
// the next DTrace word places the entry at the current block; a 274 word
// places the exit of the procedure whose code ran just before it, unless
// that exit was placed already.
TEST_F(TaskRecordsImage, DTraceWordsPlaceEntriesAndExits) {
  SwitchScope adjust(XSW_AdjustFEETimestamps, 1);
  space_.rewindorSupport = true;
  struct Case {
    const char* what;
    std::vector<uint64_t> words;  // oldest first; 0: the entry record
    bool exitAlreadyPlaced;
    std::vector<Seen::Fee> want;
  } cases[] = {
      {"entry placed at a DTrace word", {kLoneDTraceWord, 0}, false, {{1, kEntryPoint, 100}}},
      {"exit placed at a 274", {0x40001010, 274}, false, {{2, kExitPoint, 200}}},
      {"exit placed already", {0x40001010, 274}, true, {}},
  };
  geometry(kGeometries[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WordWriter w(false);
    for (uint64_t v : c.words) {
      if (v == 0)
        w.word(200).word(static_cast<uint32_t>(kEntryPoint));
      else
        w.word(static_cast<uint32_t>(v));
    }
    TimestampQueue queue(nullptr);
    queue.push_front(200, 0x40001004, false);
    queue.push_front(100, kCaller, false);
    task_.dtrace.blockPC = c.words[0] == kLoneDTraceWord ? 0x40000900 : 0;
    task_.feeAdjust.procExitEmitted = c.exitAlreadyPlaced;
    seen_ = {};
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    cs.decode(0);
    EXPECT_EQ(cs.taskIndex, -1);
    ASSERT_EQ(seen_.fees.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(seen_.fees[i].kind, c.want[i].kind);
      EXPECT_EQ(seen_.fees[i].address, c.want[i].address);
      EXPECT_EQ(seen_.fees[i].time, c.want[i].time);
    }
    detach(&cs);
    task_.dtrace.reset();
    task_.feeAdjust = {};
  }
}

// A word that continues a DTrace record being collected belongs to that
// record, even when it looks like a log point's address. The record is a
// three-word one (358) with its last value still to come; it waits, full,
// for its instruction.
TEST_F(TaskRecordsImage, WordOfARecordBeingCollectedGoesToTheDTraceDecoder) {
  geometry(kGeometries[0]);
  WordWriter w(false);
  w.word(0x99).word(0x30).word(static_cast<uint32_t>(kLogPoint | 1));
  TimestampQueue queue(nullptr);
  queue.push_front(0x30, ~uint64_t{0}, false);
  for (bool collecting : {false, true}) {
    SCOPED_TRACE(collecting);
    task_.dtrace.reset();
    if (collecting) {
      task_.dtrace.dtq[0] = 358;
      task_.dtrace.dtq[1] = 0x1234;
      task_.dtrace.dtqCount = 2;
      task_.dtrace.dtqLength = 3;
    }
    seen_ = {};
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    EXPECT_TRUE(handleTaskWord(&cs, kLogPoint | 1, 0));
    EXPECT_EQ(cs.taskIndex, collecting ? 1 : -1);
    EXPECT_EQ(seen_.packets.size(), collecting ? 0u : 1u);
    if (collecting) {
      EXPECT_EQ(task_.dtrace.dtqCount, 3u);
      EXPECT_EQ(task_.dtrace.dtq[2], kLogPoint | 1);
    }
    detach(&cs);
  }
  task_.dtrace.reset();
}

// In instrumented code with adjusted FEE timestamps, a setjmp record also
// places the exit of the "setjmp" procedure; an entry or exit record inside
// "longjmp" notes that the task entered it, and whether at its entry.
TEST_F(TaskRecordsImage, SetjmpAndLongjmpRecords) {
  SwitchScope adjust(XSW_AdjustFEETimestamps, 1);
  space_.rewindorSupport = true;
  FeeProc setjmp{0x40002000, 0x40002100, 0x40002010, 0x400020f0, true};
  FeeProc longjmp{0x40003000, 0x40003100, 0x40003010, 0x400030f0, true};
  image_->setjmpProc = &setjmp;
  image_->longjmpProc = &longjmp;
  geometry(kGeometries[0]);
  {
    WordWriter w(false);
    w.word(0x40000a00).record(840, {}, 0x60, false);
    TimestampQueue queue(nullptr);
    queue.push_front(0x60, 0x40000a00, false);
    queue.push_front(0x50, 0x40000a00, false);
    seen_ = {};
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    EXPECT_TRUE(handleTaskRecord(&cs, 840, 0, 0));
    EXPECT_EQ(seen_.packets.size(), 1u);
    ASSERT_EQ(seen_.fees.size(), 1u);
    EXPECT_EQ(seen_.fees[0].kind, 2);
    EXPECT_EQ(seen_.fees[0].address, setjmp.exitPoint);
    EXPECT_EQ(seen_.fees[0].time, seen_.packets[0].time);
    detach(&cs);
  }
  struct Case {
    const char* what;
    uint64_t word;
    bool entered, atEntry;
  } cases[] = {
      {"outside longjmp", kEntryPoint, false, false},
      {"at longjmp's entry", 0x40003010, true, true},
      {"inside longjmp", 0x40003040, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WordWriter w(false);
    w.word(0x70).word(static_cast<uint32_t>(c.word));
    TimestampQueue queue(nullptr);
    queue.push_front(0x70, 0x40001004, false);
    seen_ = {};
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    EXPECT_TRUE(handleTaskRecord(&cs, c.word, 1, 0));
    EXPECT_TRUE(seen_.fees.empty());
    EXPECT_EQ(task_.feeAdjust.enteredLongjmp, c.entered);
    EXPECT_EQ(task_.feeLongjmpAtEntry, c.atEntry);
    detach(&cs);
    task_.feeAdjust = {};
    task_.feeLongjmpAtEntry = false;
  }
  image_->setjmpProc = nullptr;
  image_->longjmpProc = nullptr;
  task_.dtrace.reset();
}

// In a flat log a log point's record takes its time, count and PC from the
// queue as they are: the look-ahead queues no PC and counts nothing, and
// the primary does not interpolate.
TEST_F(TaskRecordsImage, FlatLogRecordsTakeTheirQueuedTimeAsItIs) {
  // Only the count: a run set up earlier may have left the block trace's
  // hooks installed.
  const DemuxTimestampTraceHooks savedHooks = demux_timestamp_trace_hooks;
  demux_timestamp_trace_hooks = {};
  demux_timestamp_trace_hooks.instructionCount = [](DemuxTask* t) {
    return &t->dtrace.instCountAccum;
  };
  space_.rewindorSupport = true;
  demux_flat_log = true;
  image_->allocRoutines[1] = {0x600, 0x680, 0x680, true, 2, 4, 0, false};
  geometry(kGeometries[0]);
  WordWriter w(false);
  w.word(0x99).word(0x300).word(static_cast<uint32_t>(kLogPoint | 1));
  task_.dtrace.blockPC = 0x40000640;
  task_.dtrace.instCountAccum = 0;
  vantrel_lookahead_instance->currentTime = 0x1000;
  vantrel_current_instance = vantrel_lookahead_instance;
  {
    TimestampQueue queue(nullptr);
    DemuxCoreState ahead;
    attach(&ahead, w.bytes, &task_, &queue);
    EXPECT_TRUE(handleTaskRecord(&ahead, kLogPoint | 1, 3, 0));
    vantrel_current_instance = vantrel_primary_instance;
    uint64_t value = 0;
    ASSERT_TRUE(queue.peek(nullptr, nullptr, &value));
    EXPECT_EQ(value, ~uint64_t{0});
    EXPECT_EQ(task_.dtrace.instCountAccum, 0);
    detach(&ahead);
  }
  vantrel_current_instance = vantrel_primary_instance;
  DemuxCoreState ahead;
  ahead.current_task = &task_;
  ahead.afterLogUsage = true;
  TimestampQueue queue(&ahead);
  task_.dtrace.instCountAccum = 7;
  queue.push_front(300, 0x40000640, false);
  task_.dtrace.instCountAccum = 20;
  queue.push_front(100, kCaller, false);
  seen_ = {};
  DemuxCoreState cs;
  cs.nextTime = 900;
  attach(&cs, w.bytes, &task_, &queue);
  EXPECT_TRUE(handleTaskRecord(&cs, kLogPoint | 1, 3, 0));
  ASSERT_EQ(seen_.packets.size(), 1u);
  EXPECT_EQ(seen_.packets[0].time, 300u);
  EXPECT_EQ(cs.lastMarkerPc, 0x40000640u);
  EXPECT_EQ(cs.instCount, 0);
  detach(&cs);
  ahead.current_task = nullptr;
  image_->allocRoutines[1] = {};
  task_.dtrace.reset();
  demux_timestamp_trace_hooks = savedHooks;
}

// When the task resumes after a kernel record, a pending entry is placed at
// the current block, unless the task resumes at the instruction after the
// block's start or the one after that.
TEST_F(TaskRecordsImage, ResumingAfterAKernelRecordPlacesAPendingEntry) {
  space_.rewindorSupport = true;
  const FeeProc* proc = &image_->feeProcs[0];
  struct Case {
    const char* what;
    uint64_t pc;
    bool placed;
  } cases[] = {
      {"resumes elsewhere", 0x40000a00, true},
      {"resumes after the block's start", 0x40000904, false},
      {"resumes two after the block's start", 0x40000908, false},
  };
  geometry(kGeometries[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimestampQueue queue(nullptr);
    queue.push_front(100, kCaller, false);
    task_.dtrace.feeProc = proc;
    task_.dtrace.feeInProcedure = true;
    task_.dtrace.blockPC = 0x40000900;
    seen_ = {};
    DemuxCoreState cs;
    cs.current_task = &task_;
    cs.timestamps = &queue;
    EXPECT_TRUE(adjustFeeAtKernelRecord(&cs, c.pc, 0));
    if (c.placed) {
      ASSERT_EQ(seen_.fees.size(), 1u);
      EXPECT_EQ(seen_.fees[0].kind, 1);
      EXPECT_EQ(seen_.fees[0].address, kEntryPoint);
      EXPECT_EQ(cs.lastMarkerPc, 0x40000900u);
    } else {
      EXPECT_TRUE(seen_.fees.empty());
    }
    detach(&cs);
    task_.dtrace.reset();
    task_.feeAdjust = {};
  }
}

// The code that ran before a record: the nearest older word of the text,
// or a PC that a DTrace record carries, passing over unified-log records
// and DTrace records by their lengths; with nothing before the kernel
// record, the PC of the core's next queued time. The position stays.
TEST_F(TaskRecordsImage, CodeBeforeARecord) {
  struct Case {
    const char* what;
    bool wide;
    std::vector<uint64_t> before;  // address-sized values, oldest first
    uint64_t want;
  } cases[] = {
      {"text word, bit 0 cleared", false, {0x40000123}, 0x40000122},
      {"past a unified-log record", false, {0x40000200, 5, 0x77, 0x201}, 0x40000200},
      {"past a store of two values", false, {0x40000300, 0x1234, 320}, 0x40000300},
      {"PC before a 361", false, {0x5555, 361}, 0x5555},
      {"PC two before a 417", false, {0x7777, 1, 417}, 0x7777},
      {"past a 353 payload", false, {0x40000400, 2, 3, 353}, 0x40000400},
      {"past a small value", false, {0x40000500, 9, 0x20}, 0x40000500},
      {"nothing before the kernel record", false, {}, 0xabc},
      {"64-bit: PC two before a 417", true, {0x7777, 1, 417}, 0x7777},
      {"64-bit: past a store", true, {0x40000300, 0x1234, 320}, 0x40000300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    geometry({false, c.wide, ""});
    WordWriter w(false);
    for (uint64_t v : c.before) w.address(v, c.wide);
    w.record(0x200, {}, 1, c.wide);
    TimestampQueue queue(nullptr);
    queue.push_front(5, 0xabc, false);
    DemuxCoreState cs;
    attach(&cs, w.bytes, &task_, &queue);
    const int32_t index = cs.taskIndex, kfdist = cs.kfdist;
    uint64_t pc = 0;
    EXPECT_TRUE(findPreKavroPC(&cs, c.wide ? 3 : 2, &pc));
    EXPECT_EQ(pc, c.want);
    EXPECT_EQ(cs.taskIndex, index);
    EXPECT_EQ(cs.kfdist, kfdist);
    detach(&cs);
  }
}

// Records that do not fit before the kernel record or inside the chunk,
// and code before a record that no instrumented block holds, end with
// their texts and status 255.
TEST(TaskRecordsFatal, DamagedRecordsEndWithTheirText) {
  struct Case {
    const char* scenario;
    const char* text;
  } cases[] = {
      {"split-header", "KAVRO or FEE record split by kernel record."},
      {"crosses-header", "KAVRO or FEE record crosses UL chunk boundary."},
      {"split-body", "KAVRO or FEE record split by kernel record."},
      {"crosses-body", "KAVRO or FEE record crosses UL chunk boundary."},
      {"crosses-length-word", "KAVRO or FEE record crosses UL chunk boundary."},
      {"length-word-split", "KAVRO or FEE record split by kernel record."},
      {"pre-kavro-uninstrumented",
       "Call to KAVRO function from uninstrumented code? Pre-KAVRO PC=0x0"},
      {"huge-preimage", "Invalid fragmented huge preimage"},
  };
  for (const Case& c : cases) {
    testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, c.scenario});
    EXPECT_EQ(r.exit_status, 255) << c.scenario << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.scenario << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("decoded"), std::string::npos) << c.scenario;
  }
}

// Damaged task chunks, read by both passes, end with a fatal text or
// decode to the end: never a crash, a sanitizer report or a hang.
TEST(TaskRecordsFatal, DamagedTaskChunksNeverCrash) {
  // Each case in a process of its own, forked from one start of the probe.
  std::vector<std::vector<std::string>> cases;
  for (int n = 0; n < 32; ++n) cases.push_back({kProbe, "damaged", std::to_string(n)});
  const std::vector<testsupport::ChildResult> results = testsupport::run_child_cases(kProbe, cases);
  for (int n = 0; n < 32; ++n) {
    const testsupport::ChildResult& r = results[n];
    EXPECT_EQ(r.signal, 0) << n << "\n" << r.out << r.err;
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255) << n << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << n << "\n" << r.err;
  }
}

}  // namespace
