// Interim bodies of what the timestamp unit calls in units that have not
// landed yet: they do nothing.
#include "dtrace/dt_decode.h"

void traceBlocksToPC(TaskDTraceState*, uint64_t) {}
void completePendingRTraceRecord(TaskDTraceState*, uint64_t, uint32_t) {}
void profilerCountBlock(DemuxTask*, uint64_t, uint64_t, uint32_t) {}
