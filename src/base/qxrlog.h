// Entry points of the host log (the program's binary flight recorder).
#pragma once

// Records a named text value in the calling thread's host-log buffer.
void QXRLog_String(const char* name, const char* value);

// Writes the host log's dump files after an assertion failure.
void RNEDump_DoOnAbortDump(const char* reason);
