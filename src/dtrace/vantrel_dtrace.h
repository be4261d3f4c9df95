// The trace streams "demuxed_dtrace" and "demuxed_rtrace".
//
// Both files are sequences of little-endian 32-bit words written in decode
// order (newest record first), each record last word first, so a reader
// going backwards from the end meets records oldest first and each record's
// words in their natural order. Every writer does nothing while the
// look-ahead instance is current and after the streams are closed.
#pragma once
#include <cstdint>

// Flushes and closes both streams and creates "demuxer.done"; nothing when
// they are already closed. A marker that cannot be created ends the run
// ("Failed to create PATH" with the system's reason).
void closeDTraceOutput();

// --- stream writers ---

// Size of each write buffer.
constexpr uint32_t DTRACE_BUFFER_BYTES = 131072;

// Words of "demuxed_dtrace" with a meaning of their own.
enum : uint32_t {
  DTRACE_WORD_END = 259,
  DTRACE_WORD_RTRACE_REF = 368,
};

// Rtrace record types this layer looks into.
enum : uint32_t {
  RTRACE_TYPE_INITIAL_TIMESTAMPS = 14,
  RTRACE_TYPE_REG_FROM = 49,
  RTRACE_TYPE_REG_TO = 50,
  RTRACE_TYPE_REG_SNAPSHOT = 53,
  RTRACE_TYPE_CORE_SWITCH = 68,
  RTRACE_TYPE_VALUE_MASKED = 9,
};

// Opens fresh streams in outputDir (removing an old "demuxer.done" first)
// and writes the dtrace header. False when outputDir is null or a file
// cannot be created (a link under a stream's name is refused; errno says
// why); a stream that did open stays open.
bool openDTraceOutput(const char* outputDir, int32_t coreCount);
// Opens an output with a fixed name for writing (truncated, created 0666):
// a link, a FIFO or a directory under the name is refused. -1 with errno.
int openFixedOutput(const char* path);
// The path of the stream the last openDTraceOutput could not create; null
// when none failed.
const char* dtraceOutputFailedPath();

// The initial-timestamp record: one slot per core, emitted once per demux.
void recordInitialTimestamp(int32_t core, uint64_t time);
void emitInitialTimestamps(int32_t core);

// Raw 32-bit words (host values); forward writes them in order, else last
// word first. byteCount is a multiple of 4.
void writeDTraceWords(const uint32_t* words, uint32_t byteCount, bool forward);
// One value of the DTrace word size (upper word first when 8 bytes).
void writeDTraceWord(uint64_t value);
// A record of count values, written last value first.
void writeDTraceRecord(const uint64_t* values, int32_t count);

// length bytes of an rtrace record (little-endian words), last word first.
// The new stream length (the record's offset); 0 when closed or on the
// look-ahead pass.
uint64_t writeRTraceRecordWords(const uint8_t* record, uint32_t length);
// Replaces count bytes byteInRecord bytes into the record at recordOffset,
// in the buffer or in the file.
void rewriteRTraceBytes(uint64_t recordOffset, uint32_t byteInRecord, const uint8_t* bytes,
                        uint32_t count);
// Writes the record (its length at byte 4) to "demuxed_rtrace" and its
// reference to "demuxed_dtrace"; the record's offset. The record is
// modified for the duration of the call only, apart from the core number
// that value records receive at byte 52.
uint64_t emitRTraceRecord(int32_t core, uint64_t pc, uint64_t taskNumber, uint8_t* record);
// A core-switch record's fields (the record is 64 bytes: the type, the
// length, then these in this order, each in its width, zero words between
// as the layout has them).
struct CoreSwitchFields {
  uint64_t incomingPC;
  uint32_t unknownPC;  // 1: the incoming PC is not known yet
  uint32_t incomingCore;
  uint32_t outgoingCore;
  uint64_t outgoingPC;
  uint64_t incomingTime;
  uint64_t outgoingTime;
  uint32_t idle;  // 1: the outgoing core ran nothing, 2: the incoming one
};
// emitRTraceRecord for a core-switch record, which moves no cursor and no
// task state: the record, written straight into the stream's buffer, and
// its reference (the incoming PC and taskNumber).
uint64_t emitCoreSwitchRecord(const CoreSwitchFields& f, uint64_t taskNumber);

// Writes both buffers to their files.
void flushDTraceOutput();
// The end word, then closeDTraceOutput.
void finishDTraceOutput();

// Whether the dtrace stream is open.
bool dtraceOutputOpen();
// Bytes of rtrace produced and written so far.
uint64_t rtraceStreamTotal();
uint64_t rtraceStreamFlushed();
