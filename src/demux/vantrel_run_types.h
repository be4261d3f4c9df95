// The records the demux run works on: a core's decoding state, a task, an
// address space and a core's timestamp queue. Only what the set-up, the
// object's life cycle and the timing adjustment touch is here yet; the
// demux run fills these records out with the rest of their fields.
#pragma once
#include <cstdint>

// A core's queue of record times, shared by the two passes; owned by the
// primary instance.
class TimestampQueue {
 public:
  virtual ~TimestampQueue() = default;
};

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
};

// A core's decoding state lives in its own header.
#include "demux/demux_core_state.h"  // IWYU pragma: export
