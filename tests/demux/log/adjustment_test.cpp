// The timing adjustment of function records: the tick scale, how far a
// record moves and what it counts as shortfall, and the report. Expected
// numbers are Python floats (double precision, the same conversions).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "demux/log/vantrel_adjustment.h"
#include "demux/run/vantrel_run_types.h"
#include "stp/demux_target_state.h"
#include "support/message_log.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// An address space and a task as the records make them, outside any demux
// object.
struct TestSpace : DemuxAddressSpace {
  TestSpace(const char* name, bool rewindor)
      : DemuxAddressSpace(0, 0, name, false, rewindor, false, false, false, nullptr,
                          ~uint64_t{0}, 0, nullptr, nullptr, false, false) {}
};

struct TestTask : DemuxTask {
  TestTask(uint64_t tid, const char* name, DemuxAddressSpace* space, bool feeOff)
      : DemuxTask(tid, 0, name, space, 0, nullptr, 0) {
    feeDisabled = feeOff;
  }
};

// Keeps the two switches and the module's state per test.
class TimingAdjustment : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_adjust_ = xswitch_values[XSW_AdjustFunctionRecords];
    saved_check_ = xswitch_values[XSW_CheckFunctionAdjustments];
    resetTimingAdjustment();
    demux_peek_queued_timestamp = &TimingAdjustment::peek;
    queued_ = nullptr;
  }
  void TearDown() override {
    xswitch_values[XSW_AdjustFunctionRecords] = saved_adjust_;
    xswitch_values[XSW_CheckFunctionAdjustments] = saved_check_;
    demux_peek_queued_timestamp = nullptr;
    resetTimingAdjustment();
  }

  // Sub-tick shift 2 and an adjustment of exactly 40 sub-tick units
  // (40 * 2^52 / 2^62 * 1024).
  void startForty(bool adjust, bool check) {
    xswitch_values[XSW_AdjustFunctionRecords] = adjust ? 1 : 0;
    xswitch_values[XSW_CheckFunctionAdjustments] = check ? 1 : 0;
    DemuxTargetState state;
    state.totalFeeOverhead = 11;
    state.outerFeeOverhead = 22;
    state.decoderFeeAdjust = 180143985094819840;
    initTimingAdjustment(&state);
    setAdjustmentTickScale(2, 1024);
  }

  // One function record of task on the core: the core's queue holds q
  // (none when q is 0).
  uint64_t record(DemuxTask* task, uint64_t address, uint64_t t, uint64_t q,
                  uint64_t lowerBound = 0) {
    core_.current_task = task;
    core_.nextTime = t;
    queued_ = q != 0 ? &q : nullptr;
    uint64_t r = adjustEventTimestamp(&core_, task, address, t, lowerBound);
    queued_ = nullptr;
    return r;
  }

  static bool peek(DemuxCoreState*, uint64_t* time) {
    if (queued_ == nullptr) return false;
    *time = *queued_;
    return true;
  }

  static inline uint64_t* queued_ = nullptr;
  DemuxCoreState core_;
  TestSpace space_{"app", false};
  TestTask taskA_{0x2a, "worker", &space_, false};
  uint8_t saved_adjust_ = 0;
  uint8_t saved_check_ = 0;
};

TEST(DemuxDoubleToU64, DefinedForEveryDouble) {
  struct Case {
    double in;
    uint64_t want;
  } cases[] = {
      {std::nan(""), 0},
      {-1.5, 0},
      {0.0, 0},
      {0.999, 0},
      {12345.75, 12345},
      {9223372036854775808.0, 9223372036854775808ull},  // 2^63
      {18446744073709549568.0, 18446744073709549568ull},  // largest double below 2^64
      {18446744073709551616.0, ~0ull},                    // 2^64
      {1e30, ~0ull},
      {INFINITY, ~0ull},
  };
  for (const Case& c : cases) EXPECT_EQ(demuxDoubleToU64(c.in), c.want) << c.in;
}

TEST_F(TimingAdjustment, TickScaleInDoublePrecision) {
  // decoderFeeAdjust / 2^(64 - s) * f, from Python floats.
  struct Case {
    uint64_t adjust;
    int32_t shift;
    uint64_t frequency;
    uint64_t want;
  } cases[] = {
      {1ull << 40, 1, 1000000000, 119},  // 119.20928955078125
      {1844674407370955, 10, 100000000, 10240000},
      {0, 5, 1000, 0},
      {12345678901234567, 7, 33333333, 2855511},  // 2855511.840357302
      {~0ull, 3, 19200000, 153600000},
      {1ull << 63, 34, (1ull << 34) - 1, ~0ull},  // 1.4757395258108648e+20: clamped
  };
  xswitch_values[XSW_AdjustFunctionRecords] = 1;
  for (const Case& c : cases) {
    DemuxTargetState state;
    state.decoderFeeAdjust = static_cast<int64_t>(c.adjust);
    initTimingAdjustment(&state);
    setAdjustmentTickScale(c.shift, c.frequency);
    EXPECT_EQ(timingAdjustmentTicks(), c.want) << c.adjust << " " << c.shift;
  }
}

TEST_F(TimingAdjustment, OverheadsCopiedAndDecoderAdjustOnlyWithTheSwitch) {
  startForty(true, false);
  const HvsFeeOverheads* fee = getTimingAdjustment();
  EXPECT_EQ(fee->totalFeeOverhead, 11u);
  EXPECT_EQ(fee->outerFeeOverhead, 22u);
  EXPECT_EQ(fee->decoderFeeAdjust, 180143985094819840u);
  EXPECT_EQ(timingAdjustmentTicks(), 40u);

  resetTimingAdjustment();
  startForty(false, false);
  fee = getTimingAdjustment();
  EXPECT_EQ(fee->totalFeeOverhead, 11u);
  EXPECT_EQ(fee->decoderFeeAdjust, 0u);
  EXPECT_EQ(timingAdjustmentTicks(), 0u);
}

TEST_F(TimingAdjustment, HowFarARecordMovesAndWhatItCounts) {
  TestSpace rewindor{"rwd", true};
  TestTask rewindorTask{7, "r", &rewindor, false};
  TestTask disabled{8, "d", &space_, true};
  struct Case {
    const char* what;
    DemuxTask* task;
    uint64_t t, q, lowerBound;
    uint64_t want, error;  // result, shortfall in whole ticks (shift 2)
  } cases[] = {
      {"moved back fully", &taskA_, 600, 100, 0, 560, 0},
      {"nothing queued", &taskA_, 1000, 0, 0, 1000, 10},
      {"equal to the queued time", &taskA_, 1000, 1000, 0, 1000, 10},
      {"equal to the lower bound", &taskA_, 1000, 100, 1000, 1000, 10},
      // m = 590, placed at 591: ((591 + 40) >> 2) - (600 >> 2) = 7.
      {"stopped by the queued time", &taskA_, 600, 590, 0, 591, 7},
      {"stopped by the lower bound", &taskA_, 600, 100, 590, 591, 7},
      {"no task", nullptr, 600, 100, 0, 600, 0},
      {"Rewindor address space", &rewindorTask, 600, 100, 0, 600, 0},
      {"function records disabled", &disabled, 600, 100, 0, 600, 0},
  };
  startForty(true, false);
  for (const Case& c : cases) {
    uint64_t before = timingAdjustmentTotalError();
    EXPECT_EQ(record(c.task, 0xA0, c.t, c.q, c.lowerBound), c.want) << c.what;
    EXPECT_EQ(timingAdjustmentTotalError() - before, c.error) << c.what;
  }
}

TEST_F(TimingAdjustment, SwitchOffMovesNothingAndReportsNothing) {
  startForty(false, false);
  EXPECT_EQ(record(&taskA_, 0xA0, 600, 100), 600u);
  EXPECT_EQ(record(&taskA_, 0xA0, 500, 500), 500u);
  testsupport::MessageLog log;
  reportTimingAdjustment();
  EXPECT_EQ(log.joined(), "");
}

TEST_F(TimingAdjustment, OverallRatioWarnsOnlyAboveOneTenth) {
  startForty(true, false);
  record(&taskA_, 0xA0, 1000, 1000);  // 10 ticks short
  record(&taskA_, 0xA0, 600, 100);    // moved fully
  {
    // (10 << 2) / (1000 - 600) is exactly 0.1.
    testsupport::MessageLog log;
    reportTimingAdjustment();
    EXPECT_EQ(log.joined(), "");
  }
  record(&taskA_, 0xA0, 580, 580);  // 10 more; 80 / 420
  testsupport::MessageLog log;
  reportTimingAdjustment();
  EXPECT_EQ(log.joined(),
            "4:Adjusted results may not be accurate for this file.\n Time is off by 19.047619%");
  // The figures stay for the next run's report.
  EXPECT_EQ(timingAdjustmentTotalError(), 20u);
}

TEST_F(TimingAdjustment, EmptySpanHasNoRatio) {
  startForty(true, true);
  // One record: first and last time are the same, yet there is a shortfall.
  record(&taskA_, 0xA0, 1000, 1000);
  EXPECT_EQ(timingAdjustmentTotalError(), 10u);
  testsupport::MessageLog log;
  reportTimingAdjustment();
  EXPECT_EQ(log.joined(), "");
}

TEST_F(TimingAdjustment, BreakdownByTaskAndFunction) {
  TestTask taskB{0x2b, "worker2", &space_, false};
  startForty(true, true);
  record(&taskA_, 0xA0, 1000, 1000);  // A: 10 short
  record(&taskA_, 0xA0, 600, 100);    // A: none; A's ratio 40 / 400 = 0.1
  record(&taskB, 0xB0, 500, 500);     // B: 10 short
  record(&taskB, 0xB0, 400, 400);     // B: 10 short; 80 / 100
  testsupport::MessageLog log;
  reportTimingAdjustment();
  EXPECT_EQ(log.joined(),
            "4:Adjusted results may not be accurate for this file.\n Time is off by 20.000000%|"
            // A task ratio of exactly 0.1 is listed; its function is not.
            "4:\nTask 2a a large error percentage: 10.000000%\n|"
            "4:\n\tFunction at addr 0xb0 in worker2@app has a large percentage of this task's "
            "errors: 80.000%\n|"
            "4:\nTask 2b a large error percentage: 80.000000%\n");
}

}  // namespace
