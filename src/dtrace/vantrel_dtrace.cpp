// The trace streams. Until the stream writer is built nothing can open
// them, so closing finds them closed.
#include "dtrace/vantrel_dtrace.h"

void closeDTraceOutput() {}
