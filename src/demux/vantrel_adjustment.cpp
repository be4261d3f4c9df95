// The timing adjustment.
#include "demux/vantrel_adjustment.h"

#include "demux/vantrel.h"

// Leaves through the fatal routine, so control never returns to the caller.
void reportTimingAdjustment() { demuxFatalError("reportTimingAdjustment is not built yet"); }
