// Interim until the log-range walk and the kernel-chunk reader land: the
// debugger's questions about the log answer nothing.
#include "demux/vantrel_log_ranges.h"

void Vantrel::getLogRanges(bool, bool, bool, bool, uint64_t, char** ranges) { *ranges = nullptr; }

void getELFPaths(const char*, const char*) {}
