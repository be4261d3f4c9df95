// Interim bodies of the record handlers and task bookkeeping the decode
// loop calls, until the kernel-record, task-record, timestamp and
// task-tracking code is built. They pass over each record whole.
#include <cstdint>

#include "demux/demux_core_state.h"
#include "demux/vantrel.h"
#include "demux/vantrel_metadata.h"
#include "demux/vantrel_params.h"
#include "demux/vantrel_run_types.h"

bool handleKernelRecord(DemuxCoreState* cs, uint64_t) {
  cs->kernelIndex -= cs->kernelRecordTotalLength();
  return true;
}

bool handleTimeCorrelation(DemuxCoreState*, int32_t) { return true; }

bool demuxTaskLogged(const DemuxTask*) { return true; }
void closePausedTaskLogs(DemuxCoreState*, uint64_t) {}
void ignoreAddressSpace(DemuxAddressSpace*) {}

DemuxTask* createCoreTask(int32_t core) {
  return new DemuxTask(static_cast<uint64_t>(core), 0, "Fake core task",
                       vantrel_current_instance->kernelAddressSpace, 0, nullptr, 0);
}

void deleteCoreTask(DemuxTask* task) { delete task; }
void deleteDelayedPreimage(void*) {}
