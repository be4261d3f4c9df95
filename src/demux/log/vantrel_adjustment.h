// The timing adjustment of function entry/exit records. Their logging code
// costs time on the target, so their timestamps run late; the records of a
// task are moved earlier by the decoder's adjustment, never past the next
// time queued on the same core. The shortfall is summed over the process's
// demux runs and reported after each one.
#pragma once
#include <cstdint>

#include "history/hvs_output.h"

struct DemuxTargetState;
struct DemuxCoreState;
struct DemuxTask;

// Takes the three overheads of the description (decoderFeeAdjust only when
// AdjustFunctionRecords is on); with CheckFunctionAdjustments the per-task
// breakdown starts (once per process: later set-ups keep adding to it).
void initTimingAdjustment(const DemuxTargetState* state);
// The decoder adjustment in the demux's timestamp units:
// decoderFeeAdjust / 2^(64 - subTickShift) x frequency, in double precision.
void setAdjustmentTickScale(int32_t subTickShift, uint64_t timestampFrequency);
// The overheads, for the history output.
const HvsFeeOverheads* getTimingAdjustment();
// The adjusted timestamp of a function record of task on core, at
// functionAddress, read as timestamp; lowerBound is the current merge
// step's lower bound.
uint64_t adjustEventTimestamp(DemuxCoreState* core, DemuxTask* task, uint64_t functionAddress,
                              uint64_t timestamp, uint64_t lowerBound);
// Warns when the adjustment fell short by more than a tenth of the span of
// the adjusted records (and, with CheckFunctionAdjustments, names the tasks
// and functions that did).
void reportTimingAdjustment();

// The next timestamp queued on the core, without taking it; false when none
// is ready. Installed by the demux run, which owns the queues; while unset
// no core has anything queued.
using DemuxPeekTimestampFn = bool (*)(DemuxCoreState* core, uint64_t* time);
extern DemuxPeekTimestampFn demux_peek_queued_timestamp;

// The demux's conversion of a double to an unsigned 64-bit value: the
// fraction dropped, negative values and NaN give 0, values from 2^64 up give
// all ones.
uint64_t demuxDoubleToU64(double value);

// Inspection for tests: the adjustment in ticks and the summed shortfall.
uint64_t timingAdjustmentTicks();
uint64_t timingAdjustmentTotalError();
// Forgets everything, as at process start.
void resetTimingAdjustment();
