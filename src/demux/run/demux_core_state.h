// The decoding position of one core in its two chunk chains (kernel and
// task), the framing of unified-log records that both chains share, and the
// per-core decode loop. Each chain is walked newest chunk first and each
// chunk backwards from its last used word.
#pragma once
#include <cstdint>
#include <memory>

#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_timestamps.h"
#include "dtrace/dt_decode.h"
#include "history/hvs_output.h"

class TimestampQueue;
struct TimeCorrelation;
class DemuxAddressSpace;
struct DemuxTask;
struct ChunkDescriptor;

// Body words of a unified-log record, from its record word (size code in
// the low 2 bits) and the last body word as stored in memory: a size-code-3
// length word is read byte by byte, its last byte (highest address) in bits
// 24-31, on every target.
// (Inline, like the other framing helpers below: the decode loop reads every
// record through them, in both passes.)
inline int32_t ulRecordLength(uint64_t recordWord, uint32_t lastBodyWord) {
  const uint32_t code = static_cast<uint32_t>(recordWord & 3);
  if (code != 3) return static_cast<int32_t>(code);
  const uint32_t w = lastBodyWord;
  if (w < 0xc0000000u) return static_cast<int32_t>((w >> 26) + 1);
  uint32_t n = (((w >> 16) << 6) & 0xfff) | ((w >> 24) & 0x3f);
  if (n == 0) n = 4096;
  return static_cast<int32_t>((((w >> 22) & 3) + n + 5) >> 2);
}

// The 4 bytes at p read as stored (lowest address in bits 0-7).
inline uint32_t storedWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// targetValueAt for the sizes other than 4 and 8.
uint64_t targetValueOfBytes(const uint8_t* p, int32_t n);

// The n bytes (at most 8) at p in target byte order.
inline uint64_t targetValueAt(const uint8_t* p, int32_t n) {
  const bool big = demux_target_big_endian != 0;
  // Words and addresses, read for every record, take the direct way.
  if (n == 4) {
    const uint32_t w = storedWord(p);
    return big ? __builtin_bswap32(w) : w;
  }
  if (n == 8) {
    const uint64_t w = storedWord(p) | static_cast<uint64_t>(storedWord(p + 4)) << 32;
    return big ? __builtin_bswap64(w) : w;
  }
  return targetValueOfBytes(p, n);
}

// Process-wide values of the framing: the smallest index at which an
// address-sized value still ends (0, or 1 on 64-bit targets) and the
// words of a record header (address + timestamp word).
inline int32_t demuxLowestWordIndex() { return demux_address_words - 1; }
inline int32_t demuxHeaderWords() { return demux_address_words + 1; }

// A kernel record as framed at the core's kernel position.
struct KernelRecord {
  uint64_t word;
  uint32_t id;
  int32_t length;  // words, header included
  const uint8_t* start;
  uint32_t timestampWord;
  // The body starts with the record (the header's words end it); both are
  // asked for by few records, so they are not kept.
  const uint8_t* body() const { return start; }
  int32_t bodyBytes() const { return (length - demuxHeaderWords()) * 4; }
};

// Element i of an array of DTrace-word-sized values, as stored.
uint64_t dtraceValueAt(const uint8_t* array, int32_t i);

// While set, entering and leaving chunks neither counts nor releases: a
// reader is looking ahead in the kernel chunk and will come back.
extern bool demux_peek_active;

// A run starts with no chunk entered by either pass.
void forgetChunkEntries();

// Set when the look-ahead met an application store over the log aperture;
// the primary turns it into the fatal error when it next needs a time.
extern bool demux_aperture_abort;

// For a read the run cannot go on without (a core's newest kernel chunk, a
// register-snapshot layout): when the run's channel has lost its debugger
// (no read yields data any more), stops both passes, so that the run ends
// for every core as a stopped run does (its outputs finished as usual), and
// returns true. False while the debugger is connected: what is missing is
// then the log's fault.
bool demuxEndRunIfDebuggerGone();

// Set when the primary's run ended because the look-ahead had no time or
// store for the next record of demux_lookahead_starved_core; the run says
// so once its merge is over.
extern bool demux_lookahead_starved;
extern int32_t demux_lookahead_starved_core;

struct DemuxCoreState {
  DemuxCoreState();
  ~DemuxCoreState();
  DemuxCoreState(const DemuxCoreState&) = delete;
  DemuxCoreState& operator=(const DemuxCoreState&) = delete;

  int32_t core = 0;
  const uint8_t* kernelWords = nullptr;  // owned by kernelChunk
  int32_t kernelIndex = -1;              // next kernel word; -1 none
  const uint8_t* taskWords = nullptr;    // owned by taskChunk
  int32_t taskIndex = -1;                // next task word; -1 none yet
  // An application store overwrote task words; the highest such index at
  // or below taskIndex.
  bool apertureHit = false;
  int32_t apertureHitIndex = 0;
  // Task words still to decode before the next kernel record.
  int32_t kfdist = 0;
  ChunkDescriptor* kernelChunk = nullptr;
  ChunkDescriptor* taskChunk = nullptr;  // null: no task chain
  bool dtraceCoreFlag = false;           // the DTrace decoder's
  bool afterLogUsage = false;
  bool newestChunkLive = false;
  uint64_t dtraceCleared = 0;            // the DTrace decoder's
  uint8_t dtraceCursor[112] = {};        // the DTrace decoder's cursor
  // Time of the record being decoded; all ones before the first.
  uint64_t nextTime = ~uint64_t{0};
  uint64_t atomicTime = 0;
  bool markerPending = false;
  uint64_t kavroEntryPc = 0;
  int32_t instCount = 0;
  uint64_t lastMarkerPc = 0;
  bool timeHeld = false;
  // The kernel record whose time is held, as framed at its first visit,
  // while heldRecordIndex is kernelIndex and heldRecordWords kernelWords
  // (-1: none): its revisit, when the core is taken again, frames nothing
  // again.
  int32_t heldRecordIndex = -1;
  const uint8_t* heldRecordWords = nullptr;
  KernelRecord heldRecord{};
  int32_t heldRecordLogPointKind = 0;
  bool feeAdjustHeld = false;
  bool feeAdjustDone = false;
  TimestampQueue* timestamps = nullptr;
  bool atomicNext = false;
  bool atomicPlaced = false;
  DTraceAtomicImage preImage;  // the atomic decoder's images
  DTraceAtomicImage postImage;
  void* delayedPreimage = nullptr;
  uint64_t delayedPreimageTime = 0;
  uint64_t savedTime = 0;
  DemuxTask* current_task = nullptr;  // null between tasks
  DemuxTask* coreTask = nullptr;      // owned
  DemuxCoreState* nextCore = nullptr;
  bool noKernelData = false;
  uint64_t apertureStart = 0;
  uint64_t apertureEnd = 0;

  void init(int32_t coreNumber);
  bool prefetchOlderChunk(ChunkDescriptor* d);
  bool requestChunk(ChunkDescriptor* d);
  // Moves the kernel (true) or task cursor to the next older chunk.
  bool nextChunk(bool kernel);
  // Turns until the next item lies below lowerBound, the core runs out or
  // the instance stops.
  void decode(uint64_t lowerBound);

  // The address-sized value ending at kernelIndex, in target byte order.
  uint64_t kernelRecordWord() const;
  // The address-sized value ending at taskIndex + offset.
  uint64_t taskWord(int32_t offset) const;
  // The kernel word at index, as stored.
  uint32_t kernelStoredWord(int32_t index) const;
  uint32_t taskStoredWord(int32_t index) const;
  // Total words (header and body) of the kernel record at kernelIndex;
  // fatal when it does not lie inside the chunk.
  int32_t kernelRecordTotalLength() const;
  // The same for the record whose word (kernelRecordWord()) is in hand.
  int32_t kernelRecordTotalLength(uint64_t recordWord) const;

  void advanceTaskWords(int32_t n);
  void advanceTaskAddresses(int32_t n);
  void illegalApertureStore();
  bool skipTaskWordsToKernel();

  // A TASK_DISPATCH_FROM record: the task runs on this core from here
  // (backwards). False when the task's records are not decoded.
  bool handleDispatchFrom(uint64_t tid, uint64_t pc);

  // --- timestamps ---
  // The active correlation of user times.
  std::unique_ptr<TimeCorrelation> timeCorrelation;

  // A TIME_CORRELATION record (24-byte body in target byte order). False
  // when the record lies below lowerBound (its time held) or, in the
  // primary, when no time is queued for it.
  bool handleTimeCorrelation(const uint8_t* body, uint64_t lowerBound);
  // A user time in global time (low 32 bits), through the active
  // correlation or the next older one; false when there is none.
  bool convertUserTimestamp(uint32_t local, uint32_t* global);
  // Primary pass: places the current record's time between the queued time
  // and the current one by the instructions counted since; false when no
  // time is queued.
  bool applyInstructionCount(uint64_t pc);

  // --- kernel records ---
  // nextTime was parked in savedTime while a delayed atomic pre-image
  // waits for its turn.
  bool timeSaved = false;
  // The history side of the core's kernel packets (packet id: the core).
  HvsTaskHistory kernelHistory;

  // --- rtrace ---
  // --- block trace ---
  // --- trace timestamps ---
  // --- instruction blocks ---
  // --- profiler ---
};

// A kernel record that does not lie inside its chunk (fatal).
[[noreturn]] void demuxKernelRecordCrossesChunk();

inline uint32_t DemuxCoreState::kernelStoredWord(int32_t index) const {
  return storedWord(kernelWords + static_cast<int64_t>(index) * 4);
}

inline uint64_t DemuxCoreState::kernelRecordWord() const {
  const int32_t first = kernelIndex - (demux_address_words - 1);
  return targetValueAt(kernelWords + static_cast<int64_t>(first) * 4, demux_address_words * 4);
}

// Read and stepped past for every task word: inline.
inline uint64_t DemuxCoreState::taskWord(int32_t offset) const {
  const int32_t first = taskIndex + offset - (demux_address_words - 1);
  return targetValueAt(taskWords + static_cast<int64_t>(first) * 4, demux_address_words * 4);
}

inline void DemuxCoreState::advanceTaskWords(int32_t n) {
  kfdist -= n;
  taskIndex -= n;
  if (apertureHit && apertureHitIndex >= taskIndex) illegalApertureStore();
}

inline void DemuxCoreState::advanceTaskAddresses(int32_t n) {
  advanceTaskWords(n * demux_address_words);
}

inline int32_t DemuxCoreState::kernelRecordTotalLength() const {
  return kernelRecordTotalLength(kernelRecordWord());
}

inline int32_t DemuxCoreState::kernelRecordTotalLength(uint64_t w) const {
  const int32_t header = demuxHeaderWords();
  const int32_t left = kernelIndex + 1;
  int32_t length = header;
  if ((w & 3) == 3) {
    if (left <= header) demuxKernelRecordCrossesChunk();
    length += ulRecordLength(w, kernelStoredWord(kernelIndex - header));
  } else {
    length += ulRecordLength(w, 0);
  }
  if (length > left) demuxKernelRecordCrossesChunk();
  return length;
}

// Gives up this instance's hold on a chunk's bytes.
void releaseChunk(ChunkDescriptor* d);

// A look ahead in the kernel chain that returns to where it started.
struct DemuxKernelPeek {
  ChunkDescriptor* chunk;
  int32_t index;
};
DemuxKernelPeek beginKernelPeek(DemuxCoreState* cs);
void endKernelPeek(DemuxCoreState* cs, DemuxKernelPeek saved);

// Frees the bytes every descriptor still holds (end of a demux run).
void releaseAllChunkBytes();

// The target address of a descriptor, for messages.
uint64_t chunkDescriptorAddress(const ChunkDescriptor* d);


// --- the record handlers the decode loop calls ---
// Each returns the turn's result: false when the item lies below
// lowerBound (left unconsumed) or the core has nothing more.
// A kernel record at kernelIndex.
bool handleKernelRecord(DemuxCoreState* cs, uint64_t lowerBound);
// The same in the look-ahead pass (the current instance is the look-ahead)
// and in the primary pass (the current instance is the primary).
bool handleLookaheadKernelRecord(DemuxCoreState* cs, uint64_t lowerBound);
bool handlePrimaryKernelRecord(DemuxCoreState* cs, uint64_t lowerBound);
// A unified-log record (kind 0) or a KAVRO log point (its descriptor kind)
// at taskIndex.
bool handleTaskRecord(DemuxCoreState* cs, uint64_t word, int32_t kind, uint64_t lowerBound);
// A task word that is no unified-log record: an instrumented block's or a
// log point's address, or a DTrace word.
bool handleTaskWord(DemuxCoreState* cs, uint64_t word, uint64_t lowerBound);
// The first steps of a task turn, before the word's value counts: flushes
// the task's DTrace queue when it is full; true when the next word belongs
// to the task's DTrace state (a record being collected, or an implicit
// store waiting for its data), so that handleTaskWord takes it whatever
// its value.
bool taskWordContinuesDTrace(DemuxCoreState* cs);
// Whether the task's records are decoded.
bool demuxTaskLogged(const DemuxTask* task);
// Closes the logs of tasks that ran while the target was paused.
void closePausedTaskLogs(DemuxCoreState* cs, uint64_t time);
// Marks an address space's earlier records as ignored.
void ignoreAddressSpace(DemuxAddressSpace* as);
// The core's own task and its end.
DemuxTask* createCoreTask(int32_t core);
void deleteCoreTask(DemuxTask* task);
// The time correlation and delayed preimage a core owns.
void deleteDelayedPreimage(void* preimage);

// After a kernel turn of core in the look-ahead: true when it has what the
// primary waits for (the waited-for core's entry ready, or a search's find:
// a search runs only while no core is waited for) or a stopping rule says
// so. Inline: the decode loop and the merge's in-place turns ask it once a
// record.
inline bool lookaheadTurnEnds(DemuxCoreState* core) {
  const DemuxCoreState* waited = demux_waited_core;
  if (waited == nullptr) return demux_lookahead_search_found;
  return (waited->timestamps != nullptr && waited->timestamps->hasReady()) ||
         lookaheadStopAfterTurn(core);
}
