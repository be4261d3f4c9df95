// Interim bodies of what the demux run and the trace decoder bring: the work
// done for a task switched to. They do nothing until those land.
#include "base/memory/indgen.h"
#include "demux/vantrel.h"
#include "demux/vantrel_run_types.h"

void giveTextRangesToDtrace(DemuxAddressSpace*) {}

void prepareDeferredAtSwitch(DemuxTask*, uint64_t) {}
