// Interim bodies of the instruction-block functions the word decoder
// calls, until their unit lands: no deferred list answers.
#include "dtrace/dt_decode.h"

// --- needed by h58d: instruction blocks ---
void applyUnistoreItem(TaskDTraceState*, uint64_t*, uint64_t*) {}
void advanceDeferredCursor(TaskDTraceState*) {}
uint64_t deferredLastBlockStart(const TaskDTraceState*) { return 0; }
