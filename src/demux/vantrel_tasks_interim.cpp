// Interim body of what the trace decoder brings: the work done for a task
// switched to. It does nothing until that lands.
#include "base/memory/indgen.h"
#include "demux/vantrel.h"
#include "demux/vantrel_run_types.h"

void prepareDeferredAtSwitch(DemuxTask*, uint64_t) {}
