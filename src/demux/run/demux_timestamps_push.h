// The look-ahead's append to a core's timestamp queue, for the paths that
// append once per record (TimestampQueue::push_front is the same append).
#pragma once
#include <cstdint>

#include "base/messages/genout.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

// Set while an append runs (an append from inside one is reported).
extern bool demux_push_front_active;

[[gnu::always_inline]] inline void TimestampQueue::pushEntry(uint64_t time, uint64_t value,
                                                             bool interrupted) {
  if (demux_push_front_active) gen_message("push_front re-entrance!");
  const bool wasActive = demux_push_front_active;
  demux_push_front_active = true;

  if (readyCount + pendingCount == capacity) grow();

  const int32_t b = demux_sub_tick_shift;
  time <<= b;
  if (xswitch_values[XSW_OffsetTscInVanTrel] != 0 && demux_target_state != nullptr) {
    time += static_cast<uint64_t>(demux_target_state->tscOffset);
  }
  if (lastInterrupted && lastPushed < time) {
    if (pendingCount + readyCount == 0) {
      gen_warning("failed to fix interrupted record timestamp");
    } else {
      // The interrupted record ran until this older record began.
      lastPushed = time;
      newest()->time = time;
    }
  }
  // The pending entries all carry the previous tick and are now complete.
  if (b > 0 && time != lastPushed) spreadPending(b);

  lastPushed = time;
  lastInterrupted = interrupted;
  TimestampEntry* e = writePos;
  e->time = time;
  e->value = value;
  e->count = -1;

  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  if (task != nullptr && task->addressSpace != nullptr && task->addressSpace->rewindorSupport &&
      core->afterLogUsage) {
    if (demux_timestamp_trace_hooks.syncTaskPC != nullptr) {
      demux_timestamp_trace_hooks.syncTaskPC(core, task, value);
    }
    int32_t* count = demux_timestamp_trace_hooks.instructionCount != nullptr
                         ? demux_timestamp_trace_hooks.instructionCount(task)
                         : nullptr;
    e->count = count != nullptr ? *count : 0;
    if (count != nullptr) *count = 0;
    task->lastQueuedPc = value;
    task->wordsPc = ~uint64_t{0};
  }

  if (readPos == nullptr) readPos = e;
  writePos = next(writePos);
  pendingCount++;
  // Without sub-ticks nothing is shared: the entry is ready at once.
  if (b == 0) spreadSubTicks();

  demux_push_front_active = wasActive;
}
