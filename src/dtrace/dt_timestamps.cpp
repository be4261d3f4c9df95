// Time in the trace streams: timestamp records at known PCs of a task,
// the high-word record when a core's upper 32 bits of time change, the
// per-core normalisation that keeps times from rising against the decode
// order, and the core-switch record of "demuxed_rtrace" by which the
// stream's reader splits the single stream by core.
#include <cstdint>
#include <new>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "dtrace/vantrel_profiler.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

constexpr uint32_t kNoCount = 0xFFFFFFFFu;
constexpr uint32_t kHighWordRecord = 420;
constexpr uint32_t kKernelTimestamp = 416;
// The incoming PC of a core-switch record until its first block tells it.
constexpr uint64_t kUnknownSwitchPC = 0xDDDDDDDD;

bool primaryPass() {
  return vantrel_current_instance != nullptr &&
         vantrel_current_instance == vantrel_primary_instance;
}

DemuxCoreState* decodingCore() {
  return vantrel_current_instance != nullptr ? vantrel_current_instance->decodingCore : nullptr;
}

// The primary's times carry the sub-tick bits; the look-ahead's are ticks.
bool lowBitsUsed() { return primaryPass() && demux_sub_tick_shift > 0; }

// A count that says how many instructions ran (0 and all ones do not).
bool countGiven(uint32_t count) { return count >= 1 && count <= 0xFFFFFFFEu; }

// pc moved on by steps instructions of the current address space.
uint64_t stepPC(uint64_t pc, uint32_t steps) {
  if (dt_arch_ops == nullptr || dt_arch_ops->NextPC == nullptr) return pc;
  for (uint32_t i = 0; i < steps; ++i) pc = dt_arch_ops->NextPC(pc);
  return pc;
}

// dtraceCoreCursor's own expression, inline here: every core switch asks
// for three cursors.
DTraceCoreCursor* cursorOf(DemuxCoreState* core) {
  return std::launder(reinterpret_cast<DTraceCoreCursor*>(core->dtraceCursor));
}

void putLE64(uint8_t* p, uint64_t v) {
  for (int32_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One timestamp record for core (the core being decoded).
void writeTimestamp(DemuxCoreState* core, uint64_t pc, uint64_t time, uint32_t count, int32_t kind,
                    bool fromTimestamp) {
  if (time == 0) return;
  DTraceCoreCursor* cursor = core != nullptr ? dtraceCoreCursor(core) : nullptr;
  const int32_t coreNumber = core != nullptr ? core->core : 0;
  // An idle core's count field names the core (its complement); it counts
  // no instructions, so none of the count rules below apply to it.
  bool idleMarker = false;
  if (fromTimestamp && cursor != nullptr) {
    completeCoreSwitchPatch(cursor, pc, count);
    if (cursor->notExecuting) {
      if (countGiven(count)) {
        gen_warning("Nonzero inst count when core isn't executing\n");
        count = ~static_cast<uint32_t>(coreNumber);
        idleMarker = true;
      }
    } else if (count == kNoCount) {
      count = 0;
    }
  }
  const bool counted = !idleMarker && countGiven(count);
  if (cursor != nullptr)
    time = normalizeTimestamp(cursor, coreNumber, time, lowBitsUsed(), counted);
  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  if (xswitch_values[XSW_VantrelBranchCoverage] != 0 && primaryPass() && task != nullptr)
    profilerCountBlock(task, pc, time, idleMarker ? kNoCount : count);
  if (counted && task != nullptr) {
    TaskDTraceState* state = &task->dtrace;
    if (pc == state->lastTimestampPC) {
      gen_warning("Overlapping inst_count detected; fixing!");
      count = 0;
    }
    state->lastTimestampPC = pc;
    if (state->pendingRTraceOffset != 0) completePendingRTraceRecord(state, pc, count);
  }
  const uint32_t countField = idleMarker ? count : encodeInstDistance(pc, count);
  const uint64_t record[5] = {static_cast<uint32_t>(kind), countField, pc,
                              static_cast<uint32_t>(time), static_cast<uint32_t>(kind)};
  writeDTraceRecord(record, 5);
}

}  // namespace

void emitTimestampRecord(uint64_t pc, uint64_t time, uint32_t count, int32_t kind,
                         bool fromTimestamp) {
  writeTimestamp(decodingCore(), pc, time, count, kind, fromTimestamp);
}

void emitTimestampHighRecord(DTraceCoreCursor*, int32_t core, uint32_t newHigh,
                             uint32_t currentHigh) {
  if (!primaryPass() || decodingCore() == nullptr) return;
  const uint64_t record[5] = {kHighWordRecord, currentHigh, static_cast<uint32_t>(core), newHigh,
                              kHighWordRecord};
  writeDTraceRecord(record, 5);
}

namespace {

// normalizeTimestamp's body, also taken in place by the core switch (one
// per record of several cores taking turns).
[[gnu::always_inline]] inline uint64_t normalizeTime(DTraceCoreCursor* cursor, int32_t core,
                                                     uint64_t time, bool lowBitsUsed,
                                                     bool progressExpected) {
  constexpr uint64_t kAllOnes = ~uint64_t{0};
  const auto high = static_cast<uint32_t>(time >> 32);
  if (time != 0 && time != kAllOnes && high != cursor->timeHigh) {
    emitTimestampHighRecord(cursor, core, high, cursor->timeHigh);
    cursor->timeHigh = high;
  }
  if (lowBitsUsed && cursor->lastTime != 0) {
    if (time != kAllOnes && time > cursor->lastTime) {
      // The log is read backwards: a later record may not be later in time.
      gen_warning("Fixed out-of-order timestamp 0x%I64x\n", time);
      time = cursor->lastTime;
    } else if (progressExpected && time == cursor->lastTime) {
      gen_warning("Expected timestamp progress at ts 0x%I64x\n", time);
    }
  }
  cursor->previousTime = cursor->lastTime;
  cursor->lastTime = time;
  return time;
}

}  // namespace

uint64_t normalizeTimestamp(DTraceCoreCursor* cursor, int32_t core, uint64_t time, bool lowBitsUsed,
                            bool progressExpected) {
  return normalizeTime(cursor, core, time, lowBitsUsed, progressExpected);
}

uint32_t encodeInstDistance(uint64_t pc, uint32_t count) {
  if (xswitch_values[XSW_DTraceAvoidInstCounts] == 0 || !countGiven(count)) return count;
  const uint64_t last = stepPC(pc, count - 1);
  return static_cast<uint32_t>(last - pc) | 0x80000000u;
}

void completeCoreSwitchPatch(DTraceCoreCursor* cursor, uint64_t pc, uint32_t count) {
  if (cursor == nullptr || !cursor->cswitchPending) return;
  if (pc == 0) {
    pc = cursor->currentPC;
    if (pc == 0) return;
  } else if (pc == ~uint64_t{0}) {
    pc = 0;
  }
  if (primaryPass()) {
    // An unknown PC stays 0, and a count that was never taken moves nothing.
    const uint64_t reached = pc != 0 && count != kNoCount ? stepPC(pc, count) : pc;
    uint8_t bytes[16] = {};
    putLE64(bytes, reached);
    // Offset 0: the record was never written (the streams were closed).
    if (cursor->cswitchOffset != 0)
      rewriteRTraceBytes(cursor->cswitchOffset, 8, bytes, sizeof bytes);
    kernelRecordLogPrintf("CSWITCH @ 0x%I64x trigger set to 0x%I64x\n", cursor->cswitchOffset,
                          reached);
  }
  cursor->cswitchPending = false;
}

namespace {

// emitCoreSwitch's body, also taken in place by switchCoreDTrace (one per
// record of several cores taking turns).
// primary: whether the current instance is the primary (primaryPass()).
[[gnu::always_inline]] inline void switchTo(DemuxCoreState* incoming, bool primary) {
  Vantrel* v = vantrel_current_instance;
  if (v == nullptr || incoming == nullptr || incoming == v->dtraceSwitchCore) return;
  DemuxCoreState* outgoing = v->dtraceSwitchCore;
  DTraceCoreCursor* in = cursorOf(incoming);
  DTraceCoreCursor* out = outgoing != nullptr ? cursorOf(outgoing) : nullptr;

  // 1. The outgoing task's work up to the switch.
  if (outgoing != nullptr && outgoing->current_task != nullptr) {
    TaskDTraceState* state = &outgoing->current_task->dtrace;
    // Nearly always nothing is kept: no call for that.
    if (!state->latestTimes.empty() || !state->earliestTimes.empty())
      dropIntervalTimestamps(state, outgoing->nextTime);
    if (primary && outgoing->instCount > 0) {
      writeTimestamp(outgoing, outgoing->lastMarkerPc, outgoing->nextTime,
                     static_cast<uint32_t>(outgoing->instCount), kKernelTimestamp, false);
      outgoing->instCount = 0;
    }
  }

  // 2. The record.
  const bool incomingIdle = in->notExecuting;
  const bool outgoingIdle = out == nullptr || out->notExecuting;
  uint64_t incomingPC = 0;
  bool unknown = false;
  if (!incomingIdle) {
    incomingPC = in->currentPC;
    if (incomingPC == in->regPC && in->resumePC != incomingPC) incomingPC = in->resumePC;
    const DemuxTask* task = incoming->current_task;
    if (task != nullptr && incomingPC != 0 && incomingPC == task->dtrace.remapEnd)
      incomingPC = task->dtrace.remapStart;
    if (incomingPC == 0) {
      unknown = true;
      incomingPC = kUnknownSwitchPC;
    }
  }
  const uint64_t incomingTime =
      normalizeTime(in, incoming->core, incoming->nextTime, primary && demux_sub_tick_shift > 0,
                    false);
  const uint64_t outgoingTime = outgoing != nullptr ? outgoing->nextTime : 0;
  const int32_t outgoingNumber = outgoing != nullptr ? outgoing->core : incoming->core;

  // 3. Nothing ran on either side: no switch to tell.
  if (out != nullptr && out->notExecuting && incomingIdle) {
    v->dtraceSwitchCore = incoming;
    in->lastTime = in->previousTime;
    out->lastTime = out->previousTime;
    return;
  }

  // 4. The look-ahead's trace writers write nothing (its offset is 0), and a
  // core-switch record moves no cursor: only the primary builds it and
  // writes it, in one piece, with its reference.
  uint64_t offset = 0;
  if (v != vantrel_lookahead_instance) {
    const CoreSwitchFields fields = {incomingPC,
                                     unknown ? 1u : 0u,
                                     static_cast<uint32_t>(incoming->core),
                                     static_cast<uint32_t>(outgoingNumber),
                                     out != nullptr ? out->currentPC : 0,
                                     incomingTime,
                                     outgoingTime,
                                     (outgoingIdle ? 1u : 0u) | (incomingIdle ? 2u : 0u)};
    offset = emitCoreSwitchRecord(fields, in->currentTaskNumber);
  }
  if (kernelRecordLogIsOpen())
    kernelRecordLogCoreSwitchLine(offset, static_cast<uint32_t>(incoming->core),
                                  static_cast<uint32_t>(outgoingNumber), incomingTime,
                                  outgoingTime);

  // 5. The incoming PC comes with the core's first block, timestamp or
  // register record.
  if (unknown) {
    if (in->cswitchPending)
      completeCoreSwitchPatch(in, ~uint64_t{0}, static_cast<uint32_t>(incoming->instCount));
    in->cswitchPending = true;
    in->cswitchOffset = offset;
  }

  // 6.
  v->dtraceSwitchCore = incoming;
}

}  // namespace

void emitCoreSwitch(DemuxCoreState* incoming) { switchTo(incoming, primaryPass()); }

void switchCoreDTrace(DemuxCoreState* outgoing, DemuxCoreState* incoming, uint64_t pc) {
  Vantrel* v = vantrel_current_instance;
  if (v == nullptr || incoming == nullptr) return;
  // The run's start names its first core as both: no core had the streams
  // before it, whatever an earlier run left.
  if (outgoing == incoming) v->dtraceSwitchCore = nullptr;
  const bool primary = v == vantrel_primary_instance;
  if (primary && outgoing != nullptr && outgoing->current_task != nullptr) {
    DTraceCoreCursor* cursor = cursorOf(outgoing);
    if (!cursor->notExecuting && (outgoing->afterLogUsage || outgoing->instCount > 0)) {
      cursor->currentPC = pc;
      advanceTaskToPC(outgoing, outgoing->current_task, pc);
    }
  }
  switchTo(incoming, primary);
}

void recordDTraceTimestamp(DemuxCoreState* core, uint64_t pc, uint64_t time, int32_t count,
                           bool advance, int32_t kind) {
  const auto ucount = static_cast<uint32_t>(count);
  // 1.
  if (pc == 0) {
    if (xswitch_values[XSW_DTraceGetsAllKernelTimestamps] == 0)
      gen_message("warning: got dtrace timestamp with pc=0");
    writeTimestamp(core, 0, time, 0, kind, true);
    return;
  }
  // 2.
  DemuxTask* task = core->current_task;
  TaskDTraceState* state = task != nullptr ? &task->dtrace : nullptr;
  bool uninstrumented = false;
  if (task != nullptr) {
    dt_current_as = task->addressSpace;
    uninstrumented = isUninstrumentedPC(core, pc);
    state->remapPC(pc);
  }
  DTraceCoreCursor* cursor = dtraceCoreCursor(core);
  cursor->currentPC = pc;
  // 3.
  if (advance && task != nullptr) {
    if (PopDeferredDTraceUntil(core, 1, true, false)) advanceDeferredCursor(state);
    traceBlocksToPC(state, pc);
  }
  // 4.
  if (uninstrumented) {
    recordIntervalTimestamp(state, 0, time, count);
  } else {
    if (state != nullptr) emitIntervalTimestamps(state);
    writeTimestamp(core, pc, time, ucount, kind, true);
    GEN_ASSERT(count <= 0 || task != nullptr, "Positive inst_count with null activity!\n");
    if (state != nullptr) state->lastTimestamp = time;
  }
  // 5.
  if (state != nullptr) state->instCountAccum = 0;
  if (!uninstrumented) completeCoreSwitchPatch(cursor, pc, ucount);
}
