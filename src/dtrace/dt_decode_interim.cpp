// Interim bodies of the decoder's entry points, one section per unit, until
// that unit lands. Word handlers consume the word and carry on; questions
// answer "nothing to do".
#include "demux/demux_core_state.h"
#include "demux/demux_elf_info.h"
#include "demux/vantrel_params.h"
#include "demux/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"


// --- instruction blocks ---
bool isUninstrumentedPC(DemuxCoreState*, uint64_t) { return true; }
bool PopDeferredDTraceUntil(DemuxCoreState*, uint64_t, bool, bool) { return false; }
void handleDeferredDTraceEntry(DemuxCoreState*, uint64_t, const void*) {}
bool handleImplicitUnistore(DemuxCoreState* core, uint64_t) {
  core->advanceTaskAddresses(1);
  return true;
}
bool implicitUnistorePending(const TaskDTraceState*) { return false; }
void popDeferredAtRecord(DemuxCoreState*, DemuxTask*, uint64_t) {}
void setUnistoreBase(DemuxCoreState*, uint64_t) {}
bool unistoreAtPC(DemuxCoreState*, uint64_t, uint8_t*) { return false; }
void applyUnistoreItem(TaskDTraceState*, uint64_t*, uint64_t*) {}
void advanceDeferredCursor(TaskDTraceState*) {}
uint64_t deferredLastBlockStart(const TaskDTraceState*) { return 0; }
