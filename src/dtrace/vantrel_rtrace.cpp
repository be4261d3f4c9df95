// Interim RTrace handling: records are dropped.
#include "dtrace/vantrel_rtrace.h"

void handleRTrace(int32_t, uint8_t*, uint64_t) {}
