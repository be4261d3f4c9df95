// Interim bodies of what the block tracer calls in the instruction-block
// code, until it lands: the deferred list has nothing to do.
#include "dtrace/dt_decode.h"

// --- instruction blocks ---
void prepareDeferredDTrace(DemuxCoreState*, uint64_t) {}
void continueDeferredBlock(DemuxCoreState*, uint64_t) {}
bool deferredEatCount(const TaskDTraceState*, int32_t*) { return false; }

