// Record times. The log is read backwards, but a record's final time
// depends on older records (several records on one tick are spread over it,
// an interrupted record takes the next older record's time, user times need
// the correlation that applies to them). So a look-ahead instance walks the
// same chunks ahead of the primary and queues every record's time per core;
// the primary takes each time from its core's queue, running the look-ahead
// on demand.
#pragma once
#include <cstdint>

class Vantrel;
struct DemuxCoreState;
struct DemuxTask;
struct DTraceStoreNode;

// One queued time.
struct TimestampEntry {
  uint64_t time;   // sub-tick units
  uint64_t value;  // the PC that goes with the time; all ones when none
  int32_t count;   // instructions since the previous marker; -1 when not counted
};

// A core's ring of queued times, filled by the look-ahead instance's core
// and read by the primary's. Entries from readPos up to spreadPos are ready,
// entries from spreadPos up to writePos are pending (their tick may still be
// shared with records to come).
class TimestampQueue {
 public:
  // core: the look-ahead instance's core that fills the queue.
  explicit TimestampQueue(DemuxCoreState* core);
  ~TimestampQueue();
  TimestampQueue(const TimestampQueue&) = delete;
  TimestampQueue& operator=(const TimestampQueue&) = delete;

  // Look-ahead pass: queues the time (in ticks) of a record and its PC.
  void push_front(uint64_t time, uint64_t value, bool interrupted);
  // The same append inline (demux_timestamps_push.h), for the kernel
  // records' path.
  inline void pushEntry(uint64_t time, uint64_t value, bool interrupted);
  // Primary pass: the next ready entry, taken or left; runs the look-ahead
  // when none is ready. False (and the primary's run stopped) when the
  // look-ahead cannot provide one. Each output may be null.
  // (Inline: every record takes its time through them; only the look-ahead
  // call behind an empty queue is out of line.)
  bool pop(uint64_t* time, int32_t* count, uint64_t* value) {
    if (readyCount == 0 && !ensureReady()) return false;
    read(time, count, value);
    readPos = next(readPos);
    readyCount--;
    return true;
  }
  bool peek(uint64_t* time, int32_t* count, uint64_t* value) {
    if (readyCount == 0 && !ensureReady()) return false;
    read(time, count, value);
    return true;
  }
  // Moves past the entry a peek returned.
  void skip() {
    if (readyCount == 0) return;
    readPos = next(readPos);
    readyCount--;
  }
  // The DTrace decoder's newer PC for the newest entry (look-ahead pass).
  void setLastValue(uint64_t value);
  void grow();
  void spreadSubTicks();
  bool finalizePending();

  // Whether an entry is ready; runs nothing.
  bool hasReady() const { return readyCount > 0; }
  // Full of entries with some still pending: the look-ahead's merge end
  // grows such a queue before spreading it.
  bool fullWithPending() const {
    return readyCount + pendingCount == capacity && pendingCount > 0;
  }
  int32_t pendingEntries() const { return pendingCount; }
  int32_t readyEntries() const { return readyCount; }
  // Sets the instruction count of the entry at readPos (a ready entry).
  void setReadCount(int32_t count);

  DemuxCoreState* core;
  TimestampEntry* begin = nullptr;
  int32_t capacity = 0;
  TimestampEntry* limit = nullptr;
  TimestampEntry* writePos = nullptr;
  TimestampEntry* readPos = nullptr;
  TimestampEntry* spreadPos = nullptr;
  uint64_t lastPushed = 0;
  bool lastInterrupted = false;

 private:
  // Counted separately: with the three positions alone a ring full of ready
  // entries looks empty, and the next push would overwrite unread times.
  int32_t readyCount = 0;
  int32_t pendingCount = 0;

  TimestampEntry* next(TimestampEntry* p) const { return p + 1 == limit ? begin : p + 1; }
  TimestampEntry* newest() const { return writePos == begin ? limit - 1 : writePos - 1; }
  // Runs the look-ahead for an empty queue; false when it queued nothing.
  bool ensureReady();
  // setLastValue for a value already queued for the task.
  void takeCountAtSameValue(DemuxTask* task, uint64_t value);
  void read(uint64_t* time, int32_t* count, uint64_t* value) const {
    if (time != nullptr) *time = readPos->time;
    if (count != nullptr) *count = readPos->count;
    if (value != nullptr) *value = readPos->value;
  }
  // The pending entries are complete: they become ready, spread over
  // their tick (b sub-tick bits, b > 0).
  void spreadPending(int32_t b) {
    if (pendingCount != 1) {
      spreadSubTicks();
      return;
    }
    // A tick of its own: the half sub-tick.
    spreadPos->time |= uint64_t{1} << (b - 1);
    spreadPos = writePos;
    readyCount++;
    pendingCount = 0;
  }
};

// The window between two TIME_CORRELATION records that converts a core's
// local (user) times to global time.
struct TimeCorrelation {
  // From a record's 24-byte body in target byte order: previous global,
  // global, previous local, local. On big-endian targets the local times
  // are taken as 0.
  explicit TimeCorrelation(const uint8_t* body);
  // Sets the window from host-order values.
  void set(uint64_t prevGlobal, uint64_t global, uint32_t prevLocal, uint32_t local);
  bool contains(uint32_t local) const;
  // The low 32 bits of the global time of local.
  uint32_t toGlobal(uint32_t local);

  uint64_t CurrGlobalTS = 0;
  uint64_t PrevGlobalTS = 0;
  uint32_t CurrLocalTS = 0;
  uint32_t PrevLocalTS = 0;
  double rate = 0.0;
  bool wrapped = false;
  bool ratioTested = false;
};

// Process-wide state of the look-ahead protocol.
// The primary's core whose queue the running look-ahead must fill (the
// look-ahead instance's core of that number); null when none.
extern DemuxCoreState* demux_waited_core;
// Decode turns the look-ahead takes before its distance rule may stop it.
extern int32_t demux_lookahead_countdown;
// demux_aperture_abort (demux_core_state.h): set when the look-ahead
// stopped at an application store into the log aperture; fatal once the
// primary needs a time it could not queue.

// Runs the merge of the given instance; installed by the demux run.
// While unset the look-ahead queues nothing.
extern void (*demux_lookahead_merge)(Vantrel* instance);

// What the timestamps need of the DTrace decoder; each slot may be null
// (then nothing is synced and no instruction is counted).
struct DemuxTimestampTraceHooks {
  // Look-ahead pass: brings the task's trace to pc.
  void (*syncTaskPC)(DemuxCoreState* core, DemuxTask* task, uint64_t pc);
  // Primary pass: the same through the block trace.
  void (*traceBlocksToPC)(DemuxCoreState* core, DemuxTask* task, uint64_t pc);
  // The task's accumulated instruction count.
  int32_t* (*instructionCount)(DemuxTask* task);
};
extern DemuxTimestampTraceHooks demux_timestamp_trace_hooks;

// Walks the core's kernel records towards older ones to the next
// TIME_CORRELATION record and copies its 24-byte body, leaving the kernel
// position as it was; false when the chain ends first. Installed by the
// demux run; while unset nothing is found.
extern bool (*demux_peek_older_time_correlation)(DemuxCoreState* core, uint8_t* body);

// The look-ahead distance: how far (in time units) the look-ahead may run
// past the waited-for core before that core's pending tick is complete.
uint64_t demuxLookaheadDistance();

// One queue per core, belonging to the look-ahead's core of that number and
// shared by both instances' cores (the primary's owns it); installs the
// timing adjustment's next-queued-time hook.
void createTimestampQueues(Vantrel* primary, Vantrel* lookahead);

// The look-ahead's stopping rules. After each decode turn of core (in the
// look-ahead instance): true when the look-ahead should stop.
bool lookaheadStopAfterTurn(DemuxCoreState* core);
// After each merge step of the look-ahead.
bool lookaheadStopAfterMergeStep();
// At the end of the look-ahead's merge: full queues with pending entries
// grow, and every queue's pending entries are spread.
void lookaheadMergeEnded(Vantrel* lookahead);

// --- store search ---
// The n-th queued store (from 0) of the task with unique TID key. When the
// store queue has none, the look-ahead runs until it queues one; null (and
// the primary's run stopped, or the aperture error) when it cannot.
DTraceStoreNode* lookaheadFind(uint64_t key, int32_t n);
// The store queue reports each node it appends; a search waiting for it
// ends the look-ahead's merge.
void lookaheadStoreQueued(DTraceStoreNode* node);
// A search found its node: the look-ahead stops.
bool lookaheadStoreFound();
