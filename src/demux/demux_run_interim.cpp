// Interim bodies of the task bookkeeping the decode loop calls, until the
// task-tracking code for paused tasks and ignored address spaces is built.
#include <cstdint>

#include "demux/demux_core_state.h"
#include "demux/vantrel.h"
#include "demux/vantrel_metadata.h"
#include "demux/vantrel_params.h"
#include "demux/vantrel_run_types.h"

bool demuxTaskLogged(const DemuxTask*) { return true; }
void closePausedTaskLogs(DemuxCoreState*, uint64_t) {}
void ignoreAddressSpace(DemuxAddressSpace*) {}

DemuxTask* createCoreTask(int32_t core) {
  return new DemuxTask(static_cast<uint64_t>(core), 0, "Fake core task",
                       vantrel_current_instance->kernelAddressSpace, 0, nullptr, 0);
}

void deleteCoreTask(DemuxTask* task) { delete task; }
