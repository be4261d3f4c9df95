// Interim bodies of the record handlers and task bookkeeping the decode
// loop calls, until the kernel-record, task-record, timestamp and
// task-tracking code is built. They pass over each record whole.
#include <cstdint>

#include "demux/demux_core_state.h"
#include "demux/vantrel.h"
#include "demux/vantrel_metadata.h"
#include "demux/vantrel_params.h"
#include "demux/vantrel_run_types.h"

bool handleTaskRecord(DemuxCoreState* cs, uint64_t w, int32_t kind, uint64_t) {
  const int32_t header = demuxHeaderWords();
  const int32_t left = cs->taskIndex + 1;
  int32_t length = demux_address_words;
  if (kind == 0) {
    length = header;
    if ((w & 3) != 0 && left > header)
      length += ulRecordLength(w, cs->taskStoredWord(cs->taskIndex - header));
  }
  if (length > left) length = left;
  cs->advanceTaskWords(length);
  return true;
}

bool handleTimeCorrelation(DemuxCoreState*, int32_t) { return true; }

bool handleTaskWord(DemuxCoreState* cs, uint64_t, uint64_t) {
  cs->advanceTaskAddresses(1);
  return true;
}

bool demuxTaskLogged(const DemuxTask*) { return true; }
void closePausedTaskLogs(DemuxCoreState*, uint64_t) {}
void ignoreAddressSpace(DemuxAddressSpace*) {}

DemuxTask* createCoreTask(int32_t core) {
  return new DemuxTask(static_cast<uint64_t>(core), 0, "Fake core task",
                       vantrel_current_instance->kernelAddressSpace, 0, nullptr, 0);
}

void deleteCoreTask(DemuxTask* task) { delete task; }
void deleteDelayedPreimage(void*) {}
