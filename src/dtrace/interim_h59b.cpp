// Interim bodies of what the block tracer calls in the trace-timestamp,
// instruction-block and profiler code, until those land: times pass
// unchanged, counts are written as they are, and the deferred list and the
// profile have nothing to do.
#include "dtrace/dt_decode.h"

// --- trace timestamps ---
uint64_t normalizeTimestamp(DTraceCoreCursor*, DemuxCoreState*, uint64_t time, bool, bool) {
  return time;
}
uint64_t encodeInstDistance(uint64_t, uint32_t count) { return count; }
void completeCoreSwitchPatch(DTraceCoreCursor*, uint64_t, uint32_t) {}
void forgetLastTimestampPC(TaskDTraceState*) {}

// --- instruction blocks ---
void prepareDeferredDTrace(DemuxCoreState*, uint64_t) {}
void continueDeferredBlock(DemuxCoreState*, uint64_t) {}
bool deferredEatCount(const TaskDTraceState*, int32_t*) { return false; }

// --- profiler ---
void profilerCountBlock(DemuxTask*, uint64_t, uint64_t, uint32_t) {}
