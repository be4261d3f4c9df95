// The kernel-record log: a plain-text trace of what the demux engine
// decoded, written only while open. Every line goes through
// kernelRecordLogPrintf.
#pragma once
#include <cstdint>

// Opens (truncating) the log at path; false when it cannot be created
// (errno says why). An open log is closed first.
bool kernelRecordLogOpen(const char* path);
// The same, for a run that must have its log: one that cannot be created
// ends the run ("Failed to create PATH" with the system's reason).
void kernelRecordLogStart(const char* path);
void kernelRecordLogClose();
// Names the log open now (0: none); each opening gets a new one, so that
// whoever opened it can tell it from a later one.
uint32_t kernelRecordLogSerial();
// Set while the log is open (inline: asked for every record, in both
// passes).
extern bool kernel_record_log_open;
inline bool kernelRecordLogIsOpen() { return kernel_record_log_open; }
// Writes what the log holds to its file. Lines are buffered; they reach the
// file when the buffer fills, here, at close, at the end of each demux run,
// at exit and on a crash signal. A write that fails ends the run with
// "Error writing to PATH" and the system's reason (closed first); at the
// process's exit the error is said and the status becomes 255.
void kernelRecordLogFlush();

// Formats with the base library's conventions ("%I64x" is 64-bit) and
// appends to the log. In the look-ahead pass the line starts with a
// tab. Nothing is formatted while the log is closed.
void kernelRecordLogPrintf(const char* format, ...);

// The line of a timestamped kernel record, the bytes of
// kernelRecordLogPrintf("Core %I64d: 0x%08x (%.9f): %2d, 0x%I64x %s\n", ...)
// written without reading a format: it is the one line per record.
void kernelRecordLogRecordLine(int64_t core, uint32_t timestamp_word, double seconds,
                               int32_t length, uint64_t word, const char* name);

// The core-switch line, the bytes of
// kernelRecordLogPrintf("Core Switch 0x%I64x %u -> %u: @(0x%08I64x -> 0x%08I64x)\n", ...)
// written without reading a format: a replay of several cores writes one
// per pass at nearly every record.
void kernelRecordLogCoreSwitchLine(uint64_t offset, uint32_t incoming, uint32_t outgoing,
                                   uint64_t incomingTime, uint64_t outgoingTime);
