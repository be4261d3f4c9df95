// Kernel records take their times from the core's timestamp queue, which
// the look-ahead pass fills. For a test that walks one core in the primary
// instance without a look-ahead, this scope gives the core a queue (no
// sub-ticks) and a look-ahead stand-in that queues one time, 1, whenever
// the primary asks; everything is put back when the scope ends.
#pragma once
#include <cstdint>

#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"

namespace demuxtest {

class TimedRecords {
 public:
  explicit TimedRecords(DemuxCoreState* core)
      : core_(core), shift_(demux_sub_tick_shift), unit_(demux_sub_tick_unit),
        merge_(demux_lookahead_merge) {
    demux_sub_tick_shift = 0;
    demux_sub_tick_unit = 1;
    queue_ = new TimestampQueue(core);
    core->timestamps = queue_;
    demux_lookahead_merge = &queueOne;
  }
  ~TimedRecords() {
    core_->timestamps = nullptr;
    delete queue_;
    demux_lookahead_merge = merge_;
    demux_sub_tick_shift = shift_;
    demux_sub_tick_unit = unit_;
  }
  TimedRecords(const TimedRecords&) = delete;
  TimedRecords& operator=(const TimedRecords&) = delete;

 private:
  static void queueOne(Vantrel*) {
    if (demux_waited_core != nullptr && demux_waited_core->timestamps != nullptr)
      demux_waited_core->timestamps->push_front(1, ~uint64_t{0}, false);
  }
  DemuxCoreState* core_;
  int32_t shift_;
  uint64_t unit_;
  void (*merge_)(Vantrel*);
  TimestampQueue* queue_;
};

}  // namespace demuxtest
