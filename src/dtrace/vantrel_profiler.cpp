// The profiler. Until it is built no profile is ever started, so finishing
// has nothing left to write.
#include "dtrace/vantrel_profiler.h"

void profilerFinish() {}
