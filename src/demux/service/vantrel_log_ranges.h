// Which target memory holds the log, and which executables the kernel has
// loaded: the debugger asks both before and between demux runs, to save or
// fetch exactly that memory.
//
// Vantrel::getLogRanges (declared in the class, demux/program/vantrel.h) answers
// from the unified log's metadata:
//   readFirst         the descriptor array;
//   readLast          the write-after-pause word and buffer (nothing when
//                     the log has none);
//   otherwise         the chunks, whole or, with justKernel alone, their
//                     used parts; justUnreadRanges keeps only what a demux
//                     with the budget logBytesToRead (0: none) would not
//                     read.
// It answers nothing unless the current channel is the live service.
#pragma once
#include <cstdint>

#include "demux/program/vantrel.h"

// Reads the kernel chunks the debugger saved in chunkFile (host byte order:
// a u64 range count, one 16-byte header {u64 unused, u64 length} per range,
// then the ranges' bytes), and writes the executable path of every entity
// record found there to resultsFile, one per line, sorted by byte value and
// without duplicates; then creates resultsFile + ".done". File errors are
// fatal.
void getELFPaths(const char* chunkFile, const char* resultsFile);

// --- log ranges: the parts ---
// The answer of getLogRanges on a live channel: an owned text, null when
// there is nothing to answer (readLast without a write-after-pause area,
// or descriptors that cannot be read).
char* buildLogRanges(bool readFirst, bool readLast, bool justUnreadRanges, bool justKernel,
                     uint64_t logBytesToRead);
