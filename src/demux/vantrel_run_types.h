// The records the demux run works on: a core's decoding state, a task, an
// address space and a core's timestamp queue. Only what the set-up, the
// object's life cycle and the timing adjustment touch is here yet; the
// demux run fills these records out with the rest of their fields.
#pragma once
#include <cstdint>
#include <memory>

// A core's queue of record times, shared by the two passes; owned by the
// primary instance.
#include "demux/demux_timestamps.h"

class DemuxAddressSpace {
 public:
  char* name = nullptr;  // not owned yet
  // Built with Rewindor support: its tasks' function records are not moved.
  bool rewindorSupport = false;
};

struct DemuxTask {
  uint64_t uniqueTid = 0;
  char* name = nullptr;                       // not owned yet
  DemuxAddressSpace* addressSpace = nullptr;  // not owned
  bool feeDisabled = false;                   // function entry/exit logging off

  // --- timestamps ---
  // The PC of the task's newest queued time (look-ahead pass).
  uint64_t lastQueuedPc = ~uint64_t{0};
};

struct DemuxCoreState {
  int32_t core = 0;
  // Time of the record being decoded; all ones before the first.
  uint64_t nextTime = ~uint64_t{0};
  TimestampQueue* timestamps = nullptr;
  DemuxTask* current_task = nullptr;  // null between tasks

  // --- timestamps ---
  // Set by TASK_LOG_USAGE, cleared by the next timestamped kernel record.
  bool afterLogUsage = false;
  // The current record's time was taken and is held: the record lies below
  // the merge step's lower bound.
  bool timeHeld = false;
  uint64_t lastMarkerPc = 0;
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
};
