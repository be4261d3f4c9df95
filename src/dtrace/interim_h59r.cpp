// Interim bodies of what the rtrace records call in units still being
// built: nothing happens, and a time passes through unchanged.
#include "dtrace/dt_decode.h"

void streamInitializationDTrace(DemuxCoreState*, uint8_t*) {}
void prepareDeferredDTrace(DemuxCoreState*, uint64_t) {}
void setUnistoreBaseFromRegisters(DemuxCoreState*, const uint8_t*) {}
uint64_t normalizeTimestamp(DTraceCoreCursor*, int32_t, uint64_t time, bool, bool) { return time; }
void completeCoreSwitchPatch(DTraceCoreCursor*, uint64_t, int32_t) {}
