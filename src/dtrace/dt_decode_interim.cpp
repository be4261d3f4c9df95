// Interim bodies of the decoder's entry points, one section per unit, until
// that unit lands. Word handlers consume the word and carry on; questions
// answer "nothing to do".
#include "demux/demux_core_state.h"
#include "demux/demux_elf_info.h"
#include "demux/vantrel_params.h"
#include "demux/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"

// --- rtrace ---
void handleRTrace(DemuxCoreState*, uint8_t*, uint64_t) {}
void decompressRegState(DemuxCoreState*, const uint8_t*, int32_t, uint32_t) {}
void handleNonlocalPCChange(DemuxCoreState*, const uint8_t*) {}
bool isNotDebugBreakPC(DemuxCoreState* core, uint64_t pc) {
  if (demux_cpu_major != 4 || core == nullptr || core->current_task == nullptr) return true;
  DemuxAddressSpace* as = core->current_task->addressSpace;
  if (as == nullptr || as->elfInfo == nullptr) return true;
  return pc != as->elfInfo->debugBreakAddress;
}

// --- block trace ---
void closeCurrentBlock(TaskDTraceState*) {}
bool advanceTaskToPC(DemuxCoreState*, DemuxTask*, uint64_t) { return true; }
void syncTaskPC(DemuxCoreState*, uint64_t) {}
void noteTaskSwitchPC(DemuxCoreState*, uint64_t) {}
const void* findInstrumentedProcedure(DemuxAddressSpace*, uint64_t) { return nullptr; }
bool isPCInBlockOf(DemuxAddressSpace*, uint64_t, uint64_t) { return false; }

// --- trace timestamps ---
void recordDTraceTimestamp(DemuxCoreState*, uint64_t, uint64_t, int32_t, bool, int32_t) {}
void switchCoreDTrace(DemuxCoreState*, DemuxCoreState*, uint64_t) {}
