// The history output "output.hvs": where it goes, its opening through the
// history-writer library, the entry buffer the converter fills, progress,
// the free-space guard, the time base and closing. Task packets reach the
// history converter through convertUlPacket.
#pragma once
#include <cstdint>

#include "history/hvs_write.h"

constexpr int32_t kHvsBufferEntries = 3276;
// Below this many free bytes in the output directory the demux stops.
constexpr uint64_t kHvsMinFreeBytes = 786432000;

// The history side of a task (embedded in the demux core's task record).
// The packet id names the task's packets to the converter: the TID, or the
// core number for a core's kernel task, so kernel packets reach the core's
// entity. The entity id is the task's entity number.
struct HvsTaskHistory {
  uint64_t packet_id = 0;
  uint32_t entity_id = 0;
  uint32_t sent_upper = 0;  // the upper timestamp word last sent
  bool upper_sent = false;
  bool fee_suppressed = false;  // no function entry/exit entries
};

// What the output needs of the target (filled by the demux set-up).
struct HvsTargetInfo {
  bool big_endian = false;
  int32_t address_size = 4;  // bytes: 4 or 8
  uint64_t tsc_offset = 0;
  bool unreliable_frequency = false;
};
void setHvsTargetInfo(const HvsTargetInfo& info);

// The three function entry/exit overheads of the timing adjustment.
struct HvsFeeOverheads {
  uint64_t totalFeeOverhead;
  uint64_t outerFeeOverhead;
  uint64_t decoderFeeAdjust;
};

// A copy of dir; ignored once overrideHvsOutputDir was called.
void setHvsOutputDir(const char* dir);
void overrideHvsOutputDir(const char* dir);
const char* getHvsOutputDir();

// Opens the output (when a directory is set): loads the library from
// install_dir, passes the core-stacks option and the hvs arguments
// ("name=value" or "name"), opens "output.hvs" and starts the converter.
void initHvsOutput(const char* install_dir, int32_t cores, uint64_t frequency, int32_t argc,
                   const char* const* argv, const HvsFeeOverheads* adjustment);
bool hvsOutputInitialized();

// The next free entry; a full buffer is written first (keeping the entries
// of the packet being converted).
HVS_WriteEntry* allocHvsEntry();
void flushHvsOutput(float progress);
void setHvsTimeBase(uint64_t lower);
// Writes what is buffered and closes the history file; nothing when the
// output is not open.
void closeHvsOutput();
// Back to a fresh process's history side before a set-up: an output still
// open (its set-up was never run) is closed with what it holds, so that the
// writer never has a file opened over another; the converter is released.
void resetHvsOutput();

void convertUlPacket(uint8_t* packet, uint32_t length, HvsTaskHistory* task, uint64_t timestamp,
                     int32_t cpu);
void sendTimeHighWord(HvsTaskHistory* task, uint32_t upper);
void emitFeeEntry(HvsTaskHistory* task, int32_t kind, uint64_t address, uint64_t time);

// Heap log points of the converter: the log point's name and payload, and
// the address-space id of the current task.
bool handleHeapAllocLogPoint(const char* name, const uint8_t* payload, uint32_t length,
                             uint64_t aid);
bool handleHeapFreeLogPoint(const char* name, uint64_t value, uint64_t aid);
void synthesizeHeapRecord(uint32_t kind, uint64_t start, uint64_t end, uint64_t aid);

// Inspection and seams for tests: the buffered entries, the packet mark
// (-1 for none), the converted-packet counter, and a free-space figure that
// replaces the volume's (negative: ask the volume).
int32_t hvsBufferedEntryCount();
const HVS_WriteEntry* hvsBufferedEntry(int32_t index);
void hvsSetPacketMark(int32_t mark);
// Drops the buffered entries unwritten.
void hvsDiscardBufferedEntries();
uint32_t hvsPacketCallCount();
void hvsSetFreeSpaceOverride(int64_t bytes);
