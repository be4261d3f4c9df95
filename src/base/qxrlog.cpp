// Host-log entry points. The engine behind them is not built yet: until it
// is, records are dropped and an abort leaves no dump.
#include "base/qxrlog.h"

void QXRLog_String(const char*, const char*) {}

void RNEDump_DoOnAbortDump(const char*) {}
