// The trace streams "demuxed_dtrace" and "demuxed_rtrace".
#pragma once

// Flushes and closes both streams and creates "demuxer.done"; nothing when
// they are already closed.
void closeDTraceOutput();
