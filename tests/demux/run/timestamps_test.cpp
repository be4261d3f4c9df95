// Record times: the queue's sub-tick spread, interrupted-record fix,
// finalising and growth; the look-ahead run that a primary pop starts and
// its stopping rules; time correlations and the conversion of user times;
// the instruction-count placement. Expected doubles are Python floats (the
// same double-precision operations).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/run/demux_timestamps.h"
#include "demux/program/vantrel.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "scenario_recorder/capture_io.h"
#include "support/child.h"
#include "support/message_log.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

using testsupport::MessageLog;

// A primary and a look-ahead instance with n cores each and their shared
// queues, at sub-tick bits b. Process-wide values are put back afterwards.
class Timestamps : public ::testing::Test {
 protected:
  // GoogleTest builds a fresh fixture object for every test, but these values are process-wide, so
  // the copies are kept in members and handed back in TearDown. The ratio switch is only saved;
  // the offset switch is also cleared, because a setting left on would shift the expected times.
  void SetUp() override {
    saved_shift_ = demux_sub_tick_shift;
    saved_unit_ = demux_sub_tick_unit;
    saved_cores_ = demux_num_cores;
    saved_big_ = demux_target_big_endian;
    saved_offset_switch_ = xswitch_values[XSW_OffsetTscInVanTrel];
    saved_ratio_switch_ = xswitch_values[XSW_CortexA9TimeCorrelationCheck];
    xswitch_values[XSW_OffsetTscInVanTrel] = 0;
  }
  void TearDown() override {
    io_.reset();
    demux_sub_tick_shift = saved_shift_;
    demux_sub_tick_unit = saved_unit_;
    demux_num_cores = saved_cores_;
    demux_target_big_endian = saved_big_;
    xswitch_values[XSW_OffsetTscInVanTrel] = saved_offset_switch_;
    xswitch_values[XSW_CortexA9TimeCorrelationCheck] = saved_ratio_switch_;
    // Hooks installed by one test would otherwise still be called in the next one, with lambdas
    // that write to that test's statics. A null merge also means that a later test gets a
    // look-ahead run only if it installs one.
    demux_lookahead_merge = nullptr;
    demux_timestamp_trace_hooks = {nullptr, nullptr, nullptr};
    demux_peek_older_time_correlation = nullptr;
    demux_peek_queued_timestamp = nullptr;
    demux_aperture_abort = false;
    demux_waited_core = nullptr;
    // The script is static and so outlives the fixture object; unless it is emptied here, calls
    // and leftover ticks would carry over to the next test.
    merge_ = {};
  }

  // Sets the sub-tick shift and unit together, since the unit must stay 1 << b, and does so before
  // the queues exist because their first capacity depends on b. Tests that loop over cases reset
  // io_ before calling this again.
  void start(int32_t cores, int32_t b) {
    demux_sub_tick_shift = b;
    demux_sub_tick_unit = uint64_t{1} << b;
    demux_num_cores = cores;
    io_ = std::make_unique<demuxtest::CaptureIO>();
    for (Vantrel* v : {vantrel_primary_instance, vantrel_lookahead_instance}) {
      v->cores = new DemuxCoreState[cores];
      v->coreCount = cores;
      // The index must be set by hand: a starved pop reports its core by this number.
      for (int32_t i = 0; i < cores; i++) v->cores[i].core = i;
    }
    // Needs both core arrays in place. A core's queue is shared between the instances: what is
    // pushed through the look-ahead's core i is popped through the primary's core i.
    createTimestampQueues(vantrel_primary_instance, vantrel_lookahead_instance);
  }

  DemuxCoreState* primaryCore(int32_t i) { return &vantrel_primary_instance->cores[i]; }
  DemuxCoreState* lookaheadCore(int32_t i) { return &vantrel_lookahead_instance->cores[i]; }
  TimestampQueue* queue(int32_t i) { return primaryCore(i)->timestamps; }

  // Every ready time, taken; stops at the first missing one.
  std::vector<uint64_t> popAll(int32_t i) {
    // The hasReady test in the loop matters: a pop on a queue with nothing ready would start a
    // look-ahead run and, if that brought nothing, stop the primary. Entries still pending on an
    // unclosed tick are therefore left in place.
    std::vector<uint64_t> out;
    uint64_t t = 0;
    while (queue(i)->hasReady() && queue(i)->pop(&t, nullptr, nullptr)) out.push_back(t);
    return out;
  }

  // What the installed look-ahead merge saw and does: it pushes the given
  // ticks on core 0's look-ahead queue.
  struct MergeScript {
    // Used up by the first run, so a second run pushes nothing and shows up only in calls.
    std::vector<uint64_t> push;
    int32_t calls = 0;
    bool sawLookaheadCurrent = false;
    DemuxCoreState* sawWaited = nullptr;
    // Starts at -1 so that a merge that never ran cannot be mistaken for one that saw a real
    // countdown.
    int32_t sawCountdown = -1;
  };
  // Static because demux_lookahead_merge is a plain function pointer and the callback has no
  // fixture object to reach.
  static MergeScript merge_;
  static void scriptedMerge(Vantrel* instance) {
    merge_.calls++;
    merge_.sawLookaheadCurrent =
        instance == vantrel_lookahead_instance && vantrel_current_instance == instance;
    merge_.sawWaited = demux_waited_core;
    merge_.sawCountdown = demux_lookahead_countdown;
    // The all-ones value stands for a record without a PC.
    for (uint64_t t : merge_.push) instance->cores[0].timestamps->push_front(t, ~uint64_t{0}, false);
    merge_.push.clear();
  }

  std::unique_ptr<demuxtest::CaptureIO> io_;
  int32_t saved_shift_ = 0;
  uint64_t saved_unit_ = 0;
  int32_t saved_cores_ = 0;
  int32_t saved_big_ = 0;
  int32_t saved_offset_switch_ = 0;
  int32_t saved_ratio_switch_ = 0;
};
Timestamps::MergeScript Timestamps::merge_;

// The look-ahead's ticks, newest first; the primary takes sub-tick times.
TEST_F(Timestamps, RecordsOnOneTickAreSpreadNewestHighest) {
  // The expected offsets are the middles of n equal slices of the tick, fractions dropped. Three
  // records with S = 8 give 6.67, 4 and 1.33, hence 806, 804 and 801; a single record gets S / 2.
  // With b > 0 the closing tick itself stays pending and is missing from ready; with b = 0 there
  // is nothing to spread, so 99 comes out too.
  struct Case {
    const char* name;
    int32_t b;
    std::vector<uint64_t> ticks;  // pushed in this order; the last closes the tick
    std::vector<uint64_t> ready;  // what the primary can take
  };
  const Case cases[] = {
      {"three on a tick, S = 8", 3, {100, 100, 100, 99}, {806, 804, 801}},
      {"one on its tick gets the half sub-tick", 3, {100, 99}, {804}},
      {"two ticks each alone", 4, {7, 6, 5}, {7 * 16 + 8, 6 * 16 + 8}},
      {"b = 0: ready at once", 0, {100, 100, 99}, {100, 100, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1, c.b);
    // Ticks go in from newest to oldest. The first push with a lower tick proves that the group
    // above it is complete, and only then can its size n be known and its sub-ticks shared out.
    for (uint64_t t : c.ticks) queue(0)->push_front(t, ~uint64_t{0}, false);
    EXPECT_EQ(popAll(0), c.ready);
    io_.reset();
  }
}

// A low frequency's many sub-ticks start the ring no larger than 1024
// entries: it grows when it fills.
TEST_F(Timestamps, CapacityIsTwiceTheSubTicksAtLeastTenAtFirstAtMost1024) {
  // Twice 1 << b, held between 10 and 1024: b = 2 gives 8 and is raised to 10, b = 3 gives 16, b =
  // 9 gives exactly 1024, and b = 10 would give 2048 and is cut.
  for (auto [b, capacity] :
       {std::pair{0, 10}, {2, 10}, {3, 16}, {6, 128}, {9, 1024}, {10, 1024}, {29, 1024}}) {
    start(1, b);
    EXPECT_EQ(queue(0)->capacity, capacity) << "b=" << b;
    io_.reset();
  }
}

// Finalising releases a tick that no older record has closed yet, so its final group size is
// unknown. The margins start at S, which puts 808 to 810 above anything a normal spread of tick
// 100 can give (at most 807).
TEST_F(Timestamps, FinalizingAddsDescendingMarginsAboveTheTick) {
  start(1, 3);
  for (int i = 0; i < 3; i++) queue(0)->push_front(100, ~uint64_t{0}, false);
  // All three share the newest tick seen so far, so none may be taken yet.
  EXPECT_FALSE(queue(0)->hasReady());
  ASSERT_TRUE(queue(0)->finalizePending());
  // n + S - 1, n + S - 2, ... S, newest first.
  EXPECT_EQ(popAll(0), (std::vector<uint64_t>{800 + 10, 800 + 9, 800 + 8}));
  // The return value tells whether anything was pending; the second call finds nothing.
  EXPECT_FALSE(queue(0)->finalizePending());
}

// Times may not rise from one push to the next. The entry flagged as interrupted at 100 is
// followed by 105, so it is lifted to 105 while still pending, and the two are then spread
// together as 846 and 842.
TEST_F(Timestamps, InterruptedRecordTakesTheOlderRecordsTime) {
  start(1, 3);
  queue(0)->push_front(100, 1, true);   // interrupted
  queue(0)->push_front(105, 2, false);  // read next, with a larger time
  queue(0)->push_front(90, 3, false);   // closes the tick both now share
  // Both on tick 105, spread as one group of two: 8 - 2 = 6, 8 - 6 = 2.
  EXPECT_EQ(popAll(0), (std::vector<uint64_t>{105 * 8 + 6, 105 * 8 + 2}));
}

// With b = 0 an entry is ready at once and can be popped before the next push arrives. Its time
// can then no longer be lifted, so a warning is all that remains, and the new entry keeps its own
// time of 105.
TEST_F(Timestamps, InterruptedRecordAlreadyTakenIsReportedAndTheNewEntryWritten) {
  start(1, 0);
  MessageLog log;
  queue(0)->push_front(100, 1, true);
  EXPECT_EQ(popAll(0), std::vector<uint64_t>{100});
  queue(0)->push_front(105, 2, false);
  EXPECT_TRUE(log.has(GEN_LEVEL_WARNING, "failed to fix interrupted record timestamp"))
      << log.joined();
  EXPECT_EQ(popAll(0), std::vector<uint64_t>{105});
}

// Nothing is lost when the ring fills, whether its entries are pending,
// ready (b = 0), or partly taken so that the stored run wraps.
TEST_F(Timestamps, GrowingKeepsEveryEntryInOrder) {
  for (int32_t b : {0, 3}) {
    SCOPED_TRACE(b);
    start(1, b);
    std::vector<uint64_t> want;
    uint64_t tick = 1000;
    // Seven entries fit without growth. At b = 0 all seven can be popped; at b = 3 the seventh, on
    // tick 994, stays pending and six come out.
    for (int i = 0; i < 7; i++) queue(0)->push_front(tick--, ~uint64_t{0}, false);
    std::vector<uint64_t> got = popAll(0);  // moves readPos into the ring
    // Forty-five more exceed the first capacity in both rounds, 10 at b = 0 and 16 at b = 3, while
    // the read position is no longer at the start.
    for (int i = 0; i < 45; i++) queue(0)->push_front(tick--, ~uint64_t{0}, false);
    // Closes the last tick, 949, which no older record follows; without this the b = 3 round would
    // end one entry short of 52.
    queue(0)->spreadSubTicks();
    std::vector<uint64_t> rest = popAll(0);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), 52u);
    for (size_t i = 0; i < got.size(); i++) {
      // Each tick holds one entry, so its time is the tick shifted by b plus half a sub-tick unit:
      // the first is 8004 at b = 3 and plain 1000 at b = 0. A lost, doubled or swapped entry would
      // break the run of ticks at that index.
      uint64_t t = (1000 - i) << b;
      if (b > 0) t |= uint64_t{1} << (b - 1);
      EXPECT_EQ(got[i], t) << i;
    }
    EXPECT_GT(queue(0)->capacity, 16);
    io_.reset();
  }
}

// A count of -1 means that none was attached. The peek leaves the entry at the read position, so
// skip is what removes 50 and lets the pop reach 40.
TEST_F(Timestamps, ValuesAndCountsTravelWithTheirTimes) {
  start(1, 0);
  queue(0)->push_front(50, 0x1234, false);
  queue(0)->push_front(40, ~uint64_t{0}, false);
  uint64_t t = 0, v = 0;
  int32_t n = 0;
  ASSERT_TRUE(queue(0)->peek(&t, &n, &v));
  EXPECT_EQ(t, 50u);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(n, -1);
  queue(0)->skip();
  ASSERT_TRUE(queue(0)->pop(&t, &n, &v));
  EXPECT_EQ(v, ~uint64_t{0});
}

// The offset is in sub-ticks and is added after the shift: 10 << 2 is 40, plus 3 is 43, and the
// half-tick bit 2 is already set in it. The closing record becomes 39, which still falls on the
// lower tick 9.
TEST_F(Timestamps, TscOffsetIsAddedToTheSubTickTime) {
  start(1, 2);
  xswitch_values[XSW_OffsetTscInVanTrel] = 1;
  DemuxTargetState state;
  state.tscOffset = 3;
  DemuxTargetState* saved = demux_target_state;
  demux_target_state = &state;
  queue(0)->push_front(10, ~uint64_t{0}, false);
  queue(0)->push_front(9, ~uint64_t{0}, false);
  // Put back before anything is popped, so the offset has to be applied when the record is pushed.
  demux_target_state = saved;
  EXPECT_EQ(popAll(0), std::vector<uint64_t>{(40 + 3) | 2});
}

TEST_F(Timestamps, ANewerPcRewritesTheNewestEntryAndTakesTheTasksCount) {
  start(1, 0);
  static int32_t counted = 0;
  // A lambda converted to a plain function pointer cannot capture, which is why the counter is a
  // static.
  demux_timestamp_trace_hooks.instructionCount = [](DemuxTask*) { return &counted; };
  DemuxAddressSpace as(0, 0, "traced", false, true, false, false, false, nullptr, ~uint64_t{0},
                       0, nullptr, nullptr, false, false);
  DemuxTask task(1, 0, "task", &as, 0, nullptr, 0);
  // The task is looked up on the look-ahead's core, since that is the instance that fills the
  // queue.
  lookaheadCore(0)->current_task = &task;
  queue(0)->push_front(10, 0x100, false);
  // Raised only after the push, so that the 7 can reach the entry through setLastValue alone.
  // Handing the count over also zeroes the task's counter; otherwise the same instructions would
  // be counted again with the next entry.
  counted = 7;
  queue(0)->setLastValue(0x140);
  uint64_t v = 0;
  int32_t n = 0;
  ASSERT_TRUE(queue(0)->pop(nullptr, &n, &v));
  EXPECT_EQ(v, 0x140u);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(task.lastQueuedPc, 0x140u);
  // The task lives on this test's stack, so the core must not keep pointing at it.
  lookaheadCore(0)->current_task = nullptr;
}

TEST_F(Timestamps, AfterLogUsageTheTracedTaskCountGoesWithTheTime) {
  start(1, 0);
  static int32_t counted = 0;
  static std::vector<uint64_t> synced;
  // Statics survive when the test is repeated in one process, so the list is emptied first.
  synced.clear();
  demux_timestamp_trace_hooks.instructionCount = [](DemuxTask*) { return &counted; };
  demux_timestamp_trace_hooks.syncTaskPC = [](DemuxCoreState*, DemuxTask*, uint64_t pc) {
    synced.push_back(pc);
  };
  DemuxAddressSpace as(0, 0, "traced", false, true, false, false, false, nullptr, ~uint64_t{0},
                       0, nullptr, nullptr, false, false);
  DemuxTask task(1, 0, "task", &as, 0, nullptr, 0);
  lookaheadCore(0)->current_task = &task;
  // With this flag set the push itself collects the task's count, synchronises its PC and spends
  // wordsPc; no setLastValue call is needed.
  lookaheadCore(0)->afterLogUsage = true;
  counted = 12;
  task.wordsPc = 0x240;  // where the task's words left it
  queue(0)->push_front(10, 0x200, false);
  int32_t n = 0;
  ASSERT_TRUE(queue(0)->pop(nullptr, &n, nullptr));
  EXPECT_EQ(n, 12);
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(synced, std::vector<uint64_t>{0x200});
  EXPECT_EQ(task.lastQueuedPc, 0x200u);
  EXPECT_EQ(task.wordsPc, ~uint64_t{0});
  lookaheadCore(0)->current_task = nullptr;
}

// The task reaching a PC spends the position its words left it at, also
// when that PC is the one already queued.
TEST_F(Timestamps, ReachingAPcSpendsThePositionOfTheWords) {
  start(1, 0);
  DemuxAddressSpace as(0, 0, "traced", false, true, false, false, false, nullptr, ~uint64_t{0},
                       0, nullptr, nullptr, false, false);
  DemuxTask task(1, 0, "task", &as, 0, nullptr, 0);
  lookaheadCore(0)->current_task = &task;
  queue(0)->push_front(10, 0x100, false);
  // Makes the call below a repeat of the PC already queued. The entry must keep 0x100, yet wordsPc
  // still has to be cleared to all ones, so an early return for an unchanged PC must not skip that
  // step.
  task.lastQueuedPc = 0x100;
  task.wordsPc = 0x180;
  queue(0)->setLastValue(0x100);
  EXPECT_EQ(task.wordsPc, ~uint64_t{0});
  uint64_t v = 0;
  ASSERT_TRUE(queue(0)->pop(nullptr, nullptr, &v));
  EXPECT_EQ(v, 0x100u);
  lookaheadCore(0)->current_task = nullptr;
}

// A pop on an empty queue makes the look-ahead instance current, runs its merge until it returns
// and then restores the primary. The waited core is the look-ahead's counterpart of the popping
// core, and it is cleared again afterwards.
TEST_F(Timestamps, PopRunsTheLookaheadWithItCurrentAndRestoresThePrimary) {
  start(2, 0);
  demux_lookahead_merge = &scriptedMerge;
  merge_.push = {70, 60};
  uint64_t t = 0;
  ASSERT_TRUE(queue(0)->pop(&t, nullptr, nullptr));
  EXPECT_EQ(t, 70u);
  EXPECT_EQ(merge_.calls, 1);
  EXPECT_TRUE(merge_.sawLookaheadCurrent);
  EXPECT_EQ(merge_.sawWaited, lookaheadCore(0));
  EXPECT_EQ(merge_.sawCountdown, 2);
  EXPECT_EQ(vantrel_current_instance, vantrel_primary_instance);
  EXPECT_EQ(demux_waited_core, nullptr);
  // The next one is queued already: no second run.
  ASSERT_TRUE(queue(0)->pop(&t, nullptr, nullptr));
  EXPECT_EQ(t, 60u);
  EXPECT_EQ(merge_.calls, 1);
}

// The run says so once its merge is over (the driver's warning names the
// core noted here); nothing is said from inside the pop.
TEST_F(Timestamps, AQueueTheLookaheadCannotFillStopsThePrimaryAndNotesItsCore) {
  start(2, 0);
  demux_lookahead_merge = &scriptedMerge;
  // Gives the core list a head so that its clearing can be seen.
  vantrel_primary_instance->coreListHead = primaryCore(0);
  demux_lookahead_starved = false;
  demux_lookahead_starved_core = -1;
  MessageLog log;
  uint64_t t = 5;
  // The merge script is empty, so the queue is still empty after the run. The pop then fails and
  // leaves the caller's t untouched at 5.
  EXPECT_FALSE(queue(1)->pop(&t, nullptr, nullptr));
  EXPECT_EQ(t, 5u);
  EXPECT_TRUE(vantrel_primary_instance->stop);
  EXPECT_EQ(vantrel_primary_instance->coreListHead, nullptr);
  EXPECT_EQ(vantrel_current_instance, vantrel_primary_instance);
  EXPECT_TRUE(demux_lookahead_starved);
  EXPECT_EQ(demux_lookahead_starved_core, 1);
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // TearDown does not reset this process-wide flag.
  demux_lookahead_starved = false;
}

TEST_F(Timestamps, TheAdjustmentsHookPeeksTheQueue) {
  start(1, 0);
  // Set by start, since TearDown leaves it null after every test.
  ASSERT_NE(demux_peek_queued_timestamp, nullptr);
  queue(0)->push_front(33, ~uint64_t{0}, false);
  uint64_t t = 0;
  ASSERT_TRUE(demux_peek_queued_timestamp(primaryCore(0), &t));
  EXPECT_EQ(t, 33u);
  EXPECT_TRUE(queue(0)->hasReady());  // not taken
}

// The distance is 100000 up to b = 4 and 5000 from b = 13, and falls in a straight line between
// them by 95000 / 9 = 10555.6 a bit: b = 5 gives 89444 and b = 12 gives 15555, fractions dropped.
// A unit of 0 marks the state before set-up and gives 50000.
TEST(LookaheadDistance, FollowsTheSubTickBits) {
  int32_t savedShift = demux_sub_tick_shift;
  uint64_t savedUnit = demux_sub_tick_unit;
  demux_sub_tick_unit = 0;
  EXPECT_EQ(demuxLookaheadDistance(), 50000u);  // before any set-up
  for (auto [b, d] : {std::pair{0, 100000}, {4, 100000}, {5, 89444}, {12, 15555}, {13, 5000},
                      {20, 5000}}) {
    demux_sub_tick_shift = b;
    demux_sub_tick_unit = uint64_t{1} << b;
    EXPECT_EQ(demuxLookaheadDistance(), static_cast<uint64_t>(d)) << "b=" << b;
  }
  demux_sub_tick_shift = savedShift;
  demux_sub_tick_unit = savedUnit;
}

TEST_F(Timestamps, LookaheadStopsWhenTheWaitedCoreIsReadyOrFarBehind) {
  start(2, 3);  // D = 100000
  DemuxCoreState* waited = lookaheadCore(0);
  DemuxCoreState* other = lookaheadCore(1);
  demux_waited_core = waited;
  // Pending, not ready: with b = 3 and no older record the tick stays open, so the readiness rule
  // cannot stop the run and only the distance rule is tried.
  waited->timestamps->push_front(500000, ~uint64_t{0}, false);  // pending
  waited->nextTime = 500000;

  struct Case {
    const char* name;
    int32_t countdown;
    uint64_t otherTime;
    bool stop;
  };
  // The limit is 500000 + 100000. Exactly 600000 goes on and 600001 stops. 700000 is beyond it but
  // does not count while the countdown has turns left, and the all-ones time means no time yet,
  // not a very late one. The stopping case must come last because it finalises the entry that the
  // others need pending.
  const Case cases[] = {
      {"countdown still running", 3, 700000, false},
      {"within the distance", 1, 600000, false},
      {"no time yet", 1, ~uint64_t{0}, false},
      {"past the distance", 1, 600001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    demux_lookahead_countdown = c.countdown;
    other->nextTime = c.otherTime;
    EXPECT_EQ(lookaheadStopAfterTurn(other), c.stop);
  }
  // The last case finalised the pending entry; now ready, both rules stop.
  EXPECT_TRUE(waited->timestamps->hasReady());
  EXPECT_TRUE(lookaheadStopAfterTurn(waited));
  EXPECT_TRUE(lookaheadStopAfterMergeStep());
  demux_waited_core = nullptr;
  // Without a waited core nobody needs a time, so the merge is not cut short.
  EXPECT_FALSE(lookaheadStopAfterMergeStep());
}

TEST_F(Timestamps, MergeEndGrowsFullQueuesAndSpreadsEveryPendingTick) {
  start(2, 0);
  // Changing the shift after the queues were made keeps the small capacity of 10 but lets entries
  // stay pending, so ten records on one tick fill the ring with nothing ready to take.
  demux_sub_tick_shift = 3;  // queues of 10 made at b = 0, spread at b = 3
  demux_sub_tick_unit = 8;
  for (int i = 0; i < 10; i++) queue(0)->push_front(50, ~uint64_t{0}, false);
  queue(1)->push_front(40, ~uint64_t{0}, false);
  ASSERT_TRUE(queue(0)->fullWithPending());
  // Queue 0 has to double before its tick is closed, and queue 1 is spread although it is not
  // full. All ten entries become ready even though a tick has only 8 sub-ticks.
  lookaheadMergeEnded(vantrel_lookahead_instance);
  EXPECT_EQ(queue(0)->capacity, 20);
  EXPECT_EQ(queue(0)->readyEntries(), 10);
  EXPECT_EQ(popAll(1), std::vector<uint64_t>{(40 << 3) | 4});
}

// --- time correlation ---

std::vector<uint8_t> correlationBody(uint64_t prevGlobal, uint64_t global, uint32_t prevLocal,
                                     uint32_t local, bool bigEndian) {
  // The record body is 24 bytes: the two global times of 8 bytes each at 0 and 8, then the two
  // local times of 4 bytes each at 16 and 20.
  std::vector<uint8_t> body(24);
  auto put = [&](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) {
      // Little-endian puts the lowest byte first. Big-endian starts with the highest: for an
      // 8-byte value, byte 0 takes a shift of 56 and byte 7 a shift of 0.
      int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      body[at + i] = static_cast<uint8_t>(v >> shift);
    }
  };
  put(0, prevGlobal, 8);
  put(8, global, 8);
  put(16, prevLocal, 4);
  put(20, local, 4);
  return body;
}

TEST(TimeCorrelationTest, ConvertsContainedLocalTimes) {
  int32_t savedBig = demux_target_big_endian;
  demux_target_big_endian = 0;
  struct Case {
    const char* name;
    uint64_t prevGlobal, global;
    uint32_t prevLocal, local, query, want;
  };
  // The conversion counts back from the newer point: CurrGlobalTS - rate x (CurrLocalTS - query),
  // cut to 32 bits. For 170 that is 8192 - 40.96 x 30 = 6963.2. Local differences are taken modulo
  // 2^32, so the wrapped window is 0x200 long with rate 8, and 0x180 back gives 0x2000 - 0xc00 =
  // 0x1400. Equal local times must not lead to a division by zero.
  const Case cases[] = {
      {"at CurrLocalTS", 0x100001000, 0x100002000, 100, 200, 200, 0x00002000},
      {"at PrevLocalTS", 0x1000, 0x2000, 100, 200, 100, 0x1000},
      {"rate 40.96, 30 back: the fraction dropped", 0x1000, 0x2000, 100, 200, 170, 6963},
      {"equal local times: rate 0", 0x1000, 0x2000, 300, 300, 300, 0x2000},
      {"wrapped local window", 0x1000, 0x2000, 0xffffff00, 0x100, 0xffffff80, 0x1400},
      {"negative result clamps to 0", 2000, 1000, 0, 10, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeCorrelation tc(correlationBody(c.prevGlobal, c.global, c.prevLocal, c.local, false).data());
    // Both ends belong to the window, as the queries at 100 and 200 show.
    ASSERT_TRUE(tc.contains(c.query));
    EXPECT_EQ(tc.toGlobal(c.query), c.want);
  }
  demux_target_big_endian = savedBig;
}

TEST(TimeCorrelationTest, OutsideTheWindowTheNearestPointAnswersWithAnError) {
  int32_t savedBig = demux_target_big_endian;
  demux_target_big_endian = 0;
  MessageLog log;
  // Outside the window nothing is extrapolated; the end point's own global time is returned along
  // with the message.
  TimeCorrelation plain(correlationBody(0x5000, 0x7000, 100, 200, false).data());
  EXPECT_EQ(plain.toGlobal(250), 0x7000u);
  EXPECT_EQ(plain.toGlobal(50), 0x5000u);
  TimeCorrelation wrapped(correlationBody(0x5000, 0x7000, 0xfffff000, 0x100, false).data());
  EXPECT_TRUE(wrapped.wrapped);
  EXPECT_EQ(wrapped.toGlobal(0x200), 0x7000u);       // just after the newer point
  // The distance down to 0x100 is 0x7fffff00 and the distance up to 0xfffff000 is 0x7ffff000, so
  // the older point is the nearer one, by 0xf00.
  EXPECT_EQ(wrapped.toGlobal(0x80000000), 0x5000u);  // far from both
  EXPECT_EQ(log.joined(),
            "3:user timestamp is after CurrLocalTS from active correlation record.|"
            "3:user timestamp is before PrevLocalTS from active correlation record.|"
            "3:user timestamp is after CurrLocalTS from active correlation record.|"
            "3:user timestamp is before PrevLocalTS from active correlation record.");
  demux_target_big_endian = savedBig;
}

TEST(TimeCorrelationTest, BigEndianBodiesSwapTheGlobalTimesAndDropTheLocalOnes) {
  int32_t savedBig = demux_target_big_endian;
  demux_target_big_endian = 1;
  // The local times 5 and 9 are non-zero in the body, so the zeros expected below come from the
  // big-endian path; with no local span the rate is 0 as well.
  TimeCorrelation tc(correlationBody(0x1122334455667788, 0x99aabbccddeeff00, 5, 9, true).data());
  EXPECT_EQ(tc.PrevGlobalTS, 0x1122334455667788u);
  EXPECT_EQ(tc.CurrGlobalTS, 0x99aabbccddeeff00u);
  EXPECT_EQ(tc.PrevLocalTS, 0u);
  EXPECT_EQ(tc.CurrLocalTS, 0u);
  EXPECT_EQ(tc.rate, 0.0);
  demux_target_big_endian = savedBig;
}

// The check compares the rate with 0.5: e is rate / 0.5 - 1, so 0.75 gives 50 percent, and g is
// the global span times e. It only reports; the conversion still returns its normal result.
TEST(TimeCorrelationTest, RatioCheckReportsOnceAWindow) {
  int32_t savedBig = demux_target_big_endian;
  int32_t savedSwitch = xswitch_values[XSW_CortexA9TimeCorrelationCheck];
  demux_target_big_endian = 0;
  xswitch_values[XSW_CortexA9TimeCorrelationCheck] = 1;
  MessageLog log;
  // rate 0.55: e = 0.1, g = 1100 x 0.1 = 110: within the limit.
  TimeCorrelation fine(correlationBody(0, 1100, 0, 2000, false).data());
  fine.toGlobal(1000);
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // rate 0.75: e = 0.5, g = 1500 x 0.5 = 750.
  TimeCorrelation off(correlationBody(0, 1500, 0, 2000, false).data());
  EXPECT_EQ(off.toGlobal(2000), 1500u);
  // A second conversion in the same window must not add a second message.
  off.toGlobal(1000);
  EXPECT_EQ(log.joined(),
            "3:zynq global/user time delta ratio is 0.750000 (50.000% error)\n"
            "Error in global TSC ticks is 750.00");
  xswitch_values[XSW_CortexA9TimeCorrelationCheck] = savedSwitch;
  demux_target_big_endian = savedBig;
}

TEST_F(Timestamps, CorrelationRecordIsQueuedOnceAndTakenByThePrimary) {
  start(1, 2);
  demux_target_big_endian = 0;
  std::vector<uint8_t> body = correlationBody(0x1000, 0x2000, 10, 20, false);
  DemuxCoreState* la = lookaheadCore(0);

  // No merge runs here to switch instances, so the test does it by hand: the look-ahead queues the
  // record's time, the primary takes it from the queue.
  vantrel_current_instance = vantrel_lookahead_instance;
  // Below the step's lower bound: the time is queued and held.
  EXPECT_FALSE(la->handleTimeCorrelation(body.data(), 0x3000));
  EXPECT_TRUE(la->timeHeld);
  EXPECT_EQ(la->timeCorrelation, nullptr);
  // Met again when the core is taken again: no second entry.
  EXPECT_TRUE(la->handleTimeCorrelation(body.data(), 0x1000));
  EXPECT_FALSE(la->timeHeld);
  ASSERT_NE(la->timeCorrelation, nullptr);
  EXPECT_EQ(la->timeCorrelation->CurrLocalTS, 20u);
  EXPECT_DOUBLE_EQ(la->timeCorrelation->rate, 409.6);
  EXPECT_EQ(vantrel_lookahead_instance->currentTime, 0x2000u);
  queue(0)->push_front(0x1800, ~uint64_t{0}, false);  // an older record closes the tick
  vantrel_current_instance = vantrel_primary_instance;

  DemuxCoreState* pr = primaryCore(0);
  EXPECT_TRUE(pr->handleTimeCorrelation(body.data(), 0));
  // The half sub-tick 2 proves that the time was queued once. Two entries on tick 0x2000 would
  // have been spread to 3 and 1, and one of them would still be ready below.
  EXPECT_EQ(pr->nextTime, (uint64_t{0x2000} << 2) | 2);
  EXPECT_EQ(pr->timeCorrelation, nullptr);  // the primary keeps none
  EXPECT_EQ(queue(0)->readyEntries(), 0);
}

TEST_F(Timestamps, UserTimesOutsideTheActiveWindowUseTheNextOlderCorrelation) {
  start(1, 0);
  demux_target_big_endian = 0;
  DemuxCoreState* c = lookaheadCore(0);
  c->timeCorrelation =
      std::make_unique<TimeCorrelation>(correlationBody(0x1000, 0x2000, 100, 200, false).data());
  uint32_t g = 0;
  ASSERT_TRUE(c->convertUserTimestamp(200, &g));
  EXPECT_EQ(g, 0x2000u);
  // 50 lies before the active window of 100 to 200, and without the hook there is no older window
  // to try, so the conversion reports failure.
  EXPECT_FALSE(c->convertUserTimestamp(50, &g));  // no older one to peek at
  demux_peek_older_time_correlation = [](DemuxCoreState*, uint8_t* body) {
    std::vector<uint8_t> older = correlationBody(0x400, 0x1000, 0, 100, false);
    std::copy(older.begin(), older.end(), body);
    return true;
  };
  // The older window runs from 0 to 100 with a rate of 3072 / 100 = 30.72, and it ends where the
  // active one begins.
  ASSERT_TRUE(c->convertUserTimestamp(50, &g));
  EXPECT_EQ(g, 2560u);  // 0x1000 - 30.72 x 50
}

// The record's time lies between the queued time t and the current time in
// the proportion of the instructions still to run.
TEST_F(Timestamps, InstructionCountPlacesTheTimeInItsInterval) {
  // With b = 0 each pushed time can be read at once and carries no sub-tick part, so the interval
  // is exactly 1000 to 2000.
  start(1, 0);
  static int32_t executed = 0;
  demux_timestamp_trace_hooks.instructionCount = [](DemuxTask*) { return &executed; };
  static std::vector<uint64_t> traced;
  traced.clear();
  demux_timestamp_trace_hooks.traceBlocksToPC = [](DemuxCoreState*, DemuxTask*, uint64_t pc) {
    traced.push_back(pc);
  };
  DemuxTask task(1, 0, "task", nullptr, 0, nullptr, 0);
  DemuxCoreState* c = primaryCore(0);
  c->current_task = &task;

  struct Case {
    const char* name;
    int32_t counted, executed;
    uint64_t want;
    int32_t left;
    bool warned;
    int32_t ran;  // what the record written at the PC carries
  };
  // With 4 of 10 run, 6 are left, so the time is 1000 + 1000 x 6 / 10 = 1600. Running 12 of 10 is
  // held to 10: nothing is left, the time is the queued 1000 and a warning is printed.
  const Case cases[] = {
      {"4 of 10 run", 10, 4, 1000 + 600, 6, false, 4},
      {"all run", 10, 10, 1000, 0, false, 10},
      {"more run than counted", 10, 12, 1000, 0, true, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MessageLog log;
    queue(0)->push_front(1000, 0x80, false);
    // The count goes on the entry at the read position, the one that applyInstructionCount looks
    // at without taking it.
    queue(0)->setReadCount(k.counted);
    c->nextTime = 2000;
    // Set to -1 so that a value left by the case before cannot pass for this one's.
    c->instCount = -1;
    executed = k.executed;
    ASSERT_TRUE(c->applyInstructionCount(0x88));
    EXPECT_EQ(c->nextTime, k.want);
    EXPECT_EQ(executed, 0);
    EXPECT_EQ(c->lastMarkerPc, 0x88u);
    EXPECT_EQ(c->instCount, k.ran);
    int32_t n = 0;
    // The entry is still queued and now carries only the instructions left over, ready for the
    // next PC in the same interval. Taking it here also empties the queue for the next case.
    ASSERT_TRUE(queue(0)->pop(nullptr, &n, nullptr));
    EXPECT_EQ(n, k.left);
    EXPECT_EQ(log.has(GEN_LEVEL_TEXT, "warning: Inconsistent instruction counts."), k.warned)
        << log.joined();
  }
  EXPECT_EQ(traced.size(), 3u);
  c->current_task = nullptr;
}

// The primary needs a time the look-ahead could not queue because it met an
// application store into the log aperture: fatal, status 255.
TEST(TimestampsProbe, ApertureAbortIsFatalInThePrimary) {
  // The abort ends the whole process, so it is provoked in a child, whose exit status and error
  // output can then be examined.
  testsupport::ChildResult r =
      testsupport::run_child(VANTREL_PROBE_DIR "/timestamps_probe", {"timestamps_probe", "aperture"});
  EXPECT_EQ(r.exit_status, 255) << r.err;
  EXPECT_NE(r.err.find("Illegal app store to log aperture; aborting"), std::string::npos) << r.err;
}

}  // namespace
