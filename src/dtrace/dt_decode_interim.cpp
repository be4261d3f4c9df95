// Interim bodies of the decoder's entry points, one section per unit, until
// that unit lands. Word handlers consume the word and carry on; questions
// answer "nothing to do".
#include "demux/demux_core_state.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"

// --- word decoding ---
bool handleDTrace(DemuxCoreState* core, uint64_t, uint64_t, bool replay) {
  if (!replay) core->advanceTaskAddresses(1);
  return true;
}
bool handleBlockEntryRecord(DemuxCoreState* core, uint64_t, uint64_t, bool replay) {
  if (!replay) core->advanceTaskAddresses(1);
  return true;
}
void flushDTraceQueue(TaskDTraceState*, uint64_t, bool) {}
void resumeDTraceStream(DemuxCoreState*) {}
void flushPendingVolatileLoad(DemuxCoreState*, uint64_t) {}
bool insideRecord(const TaskDTraceState*) { return false; }

// --- stores ---
void enqueueStoresForPC(DemuxCoreState*, uint64_t) {}
bool pullPreimage(DemuxCoreState*, uint64_t) { return true; }
void applyStoreFixup(DemuxCoreState*, const uint8_t*) {}
void handleVolatileLoadRecord(DemuxCoreState*, uint32_t, const uint8_t*, int32_t) {}
void storeQueuePush(uint64_t, uint64_t, uint64_t, uint64_t) {}
bool storeQueuePop(uint64_t, uint64_t*, uint64_t*, uint64_t*) { return false; }

// --- rtrace ---
void handleRTrace(DemuxCoreState*, uint8_t*, uint64_t) {}
void decompressRegState(DemuxCoreState*, const uint8_t*, int32_t, uint32_t) {}
void handleNonlocalPCChange(DemuxCoreState*, const uint8_t*) {}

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

// --- atomic operations ---
bool parseAtomicRecord(DemuxCoreState*, TaskDTraceState*) { return true; }
bool resolvePendingAtomic(TaskDTraceState*, uint64_t) { return true; }
void readAtomicPreimageValues(DemuxCoreState*, const uint8_t*, DTraceAtomicImage*,
                              DTraceAtomicImage*) {}
void emitDelayedAtomicPreimage(DemuxCoreState*) {}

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
