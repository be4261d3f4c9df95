// The records the demux run works on: a core's decoding state, a task, an
// address space and a core's timestamp queue. The core's state and the
// timestamp queue hold only what the set-up, the object's life cycle and
// the timing adjustment touch yet; the demux run fills them out.
#pragma once
#include <cstdint>
#include <memory>

#include "dtrace/task_dtrace_state.h"
#include "history/hvs_output.h"

class DemuxELFInfo;

// A core's queue of record times, shared by the two passes; owned by the
// primary instance.
#include "demux/run/demux_timestamps.h"

class DemuxAddressSpace {
 public:
  DemuxAddressSpace(uint64_t aid, uint32_t entityNumber, const char* name, bool isKernel,
                    bool rewindorSupport, bool live, bool hasUnpausedTasks,
                    bool excludedFromGroup, const char* executablePath, uint64_t destructionTime,
                    uint32_t uniquifier, const char* suppressFee, const char* disabledKavro,
                    bool kavroModifications, bool excludedFromSnapshot);
  ~DemuxAddressSpace();
  DemuxAddressSpace(const DemuxAddressSpace&) = delete;
  DemuxAddressSpace& operator=(const DemuxAddressSpace&) = delete;

  // Loads the executable; false when the address space is not (or not yet)
  // usable.
  bool init();
  bool findElfFile();
  void setIgnored(bool nowUsable, bool declareNow);
  void forgetElfPath();
  // Name for messages: the name, else the executable path, else "".
  const char* displayName() const;

  uint64_t aid;
  uint32_t uniquifier;
  uint64_t uniqueId;
  uint32_t entityNumber;
  char* name;
  bool isKernel;
  // Built with Rewindor support (also: DTrace-instrumented).
  bool rewindorSupport;
  bool declared;
  bool live;
  bool hasUnpausedTasks;
  bool excludedFromGroup;
  bool excludedFromSnapshot;
  char* executablePath;
  bool elfLookupDone;
  bool elfFound;
  uint64_t destructionTime;
  DemuxELFInfo* elfInfo;
  bool recordChecksumKnown;
  uint32_t recordChecksum;
  bool initDone;
  bool textRangesReported;
  bool pendingRemoval;
  bool usable;
  bool suppressedAfterPause;
  char* suppressFee;
  char* disabledKavro;
  bool kavroModifications;
  int32_t liveTaskCount;
  void* blockCache;  // the instruction-block cache, once the block decoder lands

  // --- rtrace ---
  // --- block trace ---
  // --- trace timestamps ---
  // --- instruction blocks ---
  // --- profiler ---
};

struct DemuxTask {
  DemuxTask(uint64_t tid, uint32_t entityNumber, const char* name,
            DemuxAddressSpace* addressSpace, int32_t wantsDelayedCallstack,
            const char* callstackText, uint8_t flag);
  ~DemuxTask();
  DemuxTask(const DemuxTask&) = delete;
  DemuxTask& operator=(const DemuxTask&) = delete;

  void handleInterruptEnd();
  void handleInterruptBegin(uint64_t pc);
  void attachDelayedCallstack();

  uint64_t tid = 0;
  uint64_t uniqueTid = 0;
  uint32_t entityNumber = 0;
  char* name = nullptr;  // owned
  bool logged = true;
  bool announced = false;
  bool paused = false;
  DemuxAddressSpace* addressSpace = nullptr;  // not owned
  int32_t priority = 0;
  bool dtraceFlag = false;    // the trace decoder's own
  bool feeDisabled = false;   // function entry/exit logging off
  bool needsResync = true;
  bool deepInterrupt = false;
  TaskDTraceState dtrace;
  int32_t interruptDepth = 0;
  bool interruptChanged = false;
  int32_t minInterruptDepth = 0;
  int32_t wantsDelayedCallstack = 0;
  char* callstackText = nullptr;  // owned
  int32_t dispatchCount = 0;
  // The FEE-adjustment facts an interrupt's beginning reads and notes. They
  // join the task's trace state with the function entry/exit adjustment.
  struct FeeAdjustInterim {
    bool enteredLongjmp = false;
    bool interruptReturnedIntoProc = false;
    bool procExitEmitted = false;
  } feeAdjust;

  // --- timestamps ---
  // The PC of the task's newest queued time (look-ahead pass).
  uint64_t lastQueuedPc = ~uint64_t{0};
  // The block the task's words entered since then (look-ahead pass; all
  // ones when none): where the task is when the next kernel record comes.
  uint64_t wordsPc = ~uint64_t{0};

  // --- stores ---
  // The PC of the task's last store fix-up.
  uint64_t lastFixupPC = 0;
  // The PC whose stores this pass last took (the look-ahead armed their
  // capture, the primary pulled them, both at the same kernel record) since
  // the task's last block entry: an older interruption in the same block
  // that names that PC again (where the task last stood) did not stop the
  // task at it, however many of the task's words lie between, for the task
  // cannot stand at that store again without entering a block.
  uint64_t storeTakenPc = 0;
  // Where records are written before their stores: the store the kernel
  // fixed up since the task's last block entry. Its record lies older than
  // the fix-up and gives it (the look-ahead eats it): an older interruption
  // that names that store (inside its record, or where the task last stood)
  // takes nothing there, on either pass.
  uint64_t fixedUpStorePc = 0;
  // The look-ahead eats the record of a store it fixed up, which the
  // primary reads word by word: the primary closes the task's open block
  // at the record's first word, and the look-ahead closes it there too.
  bool fixupEatsRecord = false;
  // storeTakenPc as a kernel fix-up record alone set it: the fix-up gave
  // the primary no store there, so the task's record of that store is not
  // eaten where a switch left the task at it. (Cleared where the store is
  // taken otherwise, not at block entries, whose path is hot: it counts
  // only while it equals storeTakenPc.)
  uint64_t fixupTakenPc = 0;
  // Where the newer dispatch of the task resumed (its TASK_DISPATCH_TO),
  // since the task's last block entry: a store pending there that it did
  // not take (it logged nothing before its next kernel record) ran in it,
  // and the older dispatch's record gives it.
  uint64_t resumedPc = 0;
  // storeTakenPc when the task resumed at resumedPc: a store taken before
  // that (at a newer record) lies above the resume, another store.
  uint64_t takenAtResume = 0;
  // A kernel record placed the task's trace since its last block entry.
  bool tracePlaced = false;
  // tracePlaced, or resumedPc set: a store pair read from the task's words
  // may be the record of the store it stands at. One test on every pair.
  bool watchStoreRecords = false;
  // The task resumes at pc (a dispatch's start, or a REG_TO).
  void noteResumedAt(uint64_t pc) {
    resumedPc = pc;
    takenAtResume = storeTakenPc;
    watchStoreRecords = true;
  }

  // --- task records ---
  // The task's side of the history output.
  HvsTaskHistory history;
  // The task entered the "longjmp" procedure at its entry point.
  bool feeLongjmpAtEntry = false;

  // --- rtrace ---
  // The task's PC was moved while it was switched out: its stream starts
  // again as a re-entry.
  bool dtraceReentry = false;
  // Where the newest interrupt of the task began, when its beginning left
  // the stream waiting (0 otherwise): the task's restored trace stands there, so
  // a register record of the task at that PC or before it in its block, met
  // before any of the task's words, finds the trace in step.
  uint64_t interruptResyncPc = 0;
  // --- block trace ---
  // --- trace timestamps ---
  // --- instruction blocks ---
  // --- profiler ---
};

// A core's decoding state lives in its own header.
#include "demux/run/demux_core_state.h"  // IWYU pragma: export
