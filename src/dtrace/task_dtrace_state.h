// The DTrace decoding state of one task, the DTrace cursor of a core, the
// address space every back-end question is asked on, and the hooks through
// which the back ends read target code.
#pragma once
#include <cstdint>

#include "dtrace/dt_decode.h"
#include "util/containers/ut_splay.h"

class DemuxAddressSpace;
class DemuxELFInfo;

// Bytes a waiting access or volatile payload can hold.
constexpr int32_t DTRACE_ACCESS_DATA_BYTES = 256;

// One entry of the interval maps: a timestamp met in uninstrumented code.
struct DTraceIntervalTime {
  uint64_t time;
  int32_t count;
};
using DTraceIntervalMap = SplayMap<uint64_t, DTraceIntervalTime>;

// The atomic operation being parsed, then pending until the task has gone
// back past its instructions.
struct DTraceAtomicState {
  int32_t parseState;  // 6 .. 1 while parsing; 0 idle
  uint32_t type;
  // The instruction points the back end found; each is cleared once the
  // task has gone back past it.
  uint64_t endPC;
  uint64_t loadPC;
  uint64_t storePC;
  DTraceAtomicImage preImage;
  DTraceAtomicImage postImage;
  // Register-state indexes from which a register record supplies the
  // pre-image values, the address and the conditional-store value, while
  // registersPending is set.
  int32_t preImageRegs[2];
  int32_t addressReg;
  int32_t condValueReg;
  bool registersPending;
  uint32_t timestamp;
  // The timestamp still comes from the stream, or from this register.
  bool timestampPending;
  int32_t timestampReg;
  uint64_t condValue;  // handed to DidConditionalStoreSucceed
  bool timed;          // the operation's time has been taken
  int32_t storeCount;  // instructions from the store point to the timestamp
  // The end point as found (endPC is cleared as the task goes back past
  // it), and whether the succeeding conditional store's records were
  // already written where the task resumed before it.
  uint64_t foundEndPC;
  bool storeWritten;
  uint8_t backend[8];  // the back end's own

  // Still to resolve: a switch can take the task back past the end before
  // the store step has run, so the store point keeps it pending as well.
  bool pending() const { return endPC != 0 || storePC != 0; }
};

// Where the task stands in the deferred DTrace entries of its block.
struct DTraceDeferredState {
  const void* cursor;
  uint64_t switchPC;
  int32_t remaining;
  int32_t consumed;
  bool pending;
};

class TaskDTraceState {
 public:
  explicit TaskDTraceState(DemuxAddressSpace* addressSpace);
  ~TaskDTraceState();
  TaskDTraceState(const TaskDTraceState&) = delete;
  TaskDTraceState& operator=(const TaskDTraceState&) = delete;

  // Clears every decoding field; the saved states are freed.
  void reset();
  // Field-by-field copy; the maps are rebuilt and savedState is copied as a
  // pointer, so ownership passes with the copy.
  void copyFrom(const TaskDTraceState& other);
  // At an interrupt's end (met first, the log being read backwards): the
  // live state goes onto the saved chain and starts afresh.
  void saveForInterrupt();
  // At the interrupt's begin: the state saved at its end comes back, or the
  // live state is reset when none was saved.
  void restoreAfterInterrupt();
  // A PC equal to remapEnd becomes remapStart.
  void remapPC(uint64_t& pc);

  DemuxAddressSpace* addressSpace;
  uint64_t lastRegSP;
  uint64_t breakSP;
  bool inBreakFrame;
  uint64_t lastRegPC;
  uint64_t lastPC;
  bool lastPCValid;
  uint64_t tracedPC;
  int32_t eatCount;
  bool partialStorePending;
  uint64_t partialStoreWord;
  bool marker274Sent;
  bool marker275Sent;
  bool procedureEntry;
  uint64_t pendingRTraceOffset;
  bool blockHasData;
  uint64_t dtq[36];
  uint32_t dtqCount;
  int32_t dtqLength;
  uint64_t blockPC;
  bool blockFrom273;
  bool blockOpen;
  bool blockIsPrologue;
  uint64_t pcAtRegFrom;
  void* blockCache;
  uint16_t accessKind;
  // A volatile payload of kind 357 carries 32 values of up to 8 bytes.
  uint8_t accessData[DTRACE_ACCESS_DATA_BYTES];
  int32_t accessBytes;
  uint64_t preimagePC;
  int32_t storesToEnqueue;
  uint64_t enqueuePC;
  bool splitTimestamp;
  DTraceAtomicState atomic;
  DTraceDeferredState deferred;
  uint64_t remapEnd;
  uint64_t remapStart;
  bool remapped;
  // Per key the latest and the earliest time.
  DTraceIntervalMap latestTimes;
  DTraceIntervalMap earliestTimes;
  bool intervalKeyPending;
  uint64_t intervalKey;
  uint64_t lastTimestamp;
  int32_t instCountAccum;
  uint64_t pcChangePC;
  const void* feeProc;
  uint64_t feeEntryPC;
  uint64_t feeExitPC;
  bool feeEntrySynthesised;
  bool feeExitSynthesised;
  bool feeInProcedure;
  uint64_t preimageLimitPC;
  int32_t largeLoadSize;
  uint64_t largeLoadAddress;
  TaskDTraceState* savedState;

  // --- rtrace ---
  // --- block trace ---
  // --- trace timestamps ---
  // The PC of the last timestamp record written with an instruction count
  // (a block record clears it).
  uint64_t lastTimestampPC = 0;
  // --- instruction blocks ---
  // The deferred list of the block the task is in: the block, the next item
  // (null when the list is empty) and one past its last item.
  struct DTraceInstBlock* deferredBlock = nullptr;
  struct DTraceInstItem* deferredCursor = nullptr;
  struct DTraceInstItem* deferredEnd = nullptr;
  uint64_t unistoreBase = 0;    // base address of implicit stores
  uint64_t unistoreOffset = 0;  // offset of the last implicit store
  uint64_t lastDeferredPC = 0;  // PC the list was last prepared for; 0: none
  // PC a pop may go up to when the PC asked for is uninstrumented; 0: none.
  uint64_t popLimit = 0;
  uint64_t lastBlockStart = 0;  // start of the block at the last 'A' item
  // --- profiler ---

 private:
  void clearFields();
  void dropSavedChain();
};

// A deferred implicit store waits for its data word. Asked for every task
// word; most tasks have no deferred list, so that check is inline.
inline bool implicitUnistorePending(const TaskDTraceState* state) {
  return state->deferredCursor != nullptr && deferredUnistorePending(state);
}

// Forgets the PC of the task's last timestamp record (a block closed);
// inline, as every block close makes it.
inline void forgetLastTimestampPC(TaskDTraceState* state) { state->lastTimestampPC = 0; }

// The interval maps of timestamps met in uninstrumented code.
void recordIntervalTimestamp(TaskDTraceState* state, uint64_t key, uint64_t time, int32_t count);
// The loop of emitIntervalTimestamps; the check for an empty map is inline,
// since every block close and entry point makes it.
void emitWaitingIntervalTimestamps(TaskDTraceState* state);
inline void emitIntervalTimestamps(TaskDTraceState* state) {
  if (!state->earliestTimes.empty()) emitWaitingIntervalTimestamps(state);
}
void dropIntervalTimestamps(TaskDTraceState* state, uint64_t time);

// The part of a core's decoding state that DTrace decoding keeps.
struct DTraceCoreCursor {
  uint64_t currentPC;
  uint64_t currentTaskNumber;
  uint64_t regPC;
  uint64_t resumePC;
  uint64_t regTaskNumber;
  bool notExecuting;
  bool awaitingBoundingSnap;
  bool boundingSnapSeen;
  uint64_t lastRegTaskNumber;
  bool cswitchPending;
  uint64_t cswitchOffset;
  uint32_t timeHigh;
  uint64_t lastTime;
  uint64_t previousTime;
  // The core's stream resumed after a gap (kept with the cursor).
  bool dtraceResumed;
};

// What the trace writers need of the current instance's core: its cursor
// (null when the core has none) and the task it runs (state null when
// none). The demux core installs the resolver; without one, writers touch
// no core state.
struct DTraceCoreTask {
  TaskDTraceState* state;
  uint64_t taskNumber;
  bool* interruptCrossed;  // the task's flag; may be null
};
struct DTraceCoreAccess {
  DTraceCoreCursor* (*cursor)(int32_t core);
  DTraceCoreTask (*task)(int32_t core);
};
extern DTraceCoreAccess dtrace_core_access;

// What the code-read hooks need of an address space until the address
// space itself carries them: its image, its unique id and its image's
// address-range tables. Each slot may be null.
struct DTraceAddressSpaceAccess {
  DemuxELFInfo* (*image)(DemuxAddressSpace* as);
  uint64_t (*uniqueId)(DemuxAddressSpace* as);
  void* (*rangeTable)(DemuxAddressSpace* as, bool second);
};
extern DTraceAddressSpaceAccess dtrace_as_access;

// The address space of the task being decoded; set before every back-end
// call.
extern DemuxAddressSpace* dt_current_as;
DemuxAddressSpace* dt_CurrentAddressSpace();

// Target code through the executable's text page cache.
bool dt_ReadCodeWord(uint64_t address, uint32_t& word);
bool dt_ReadCodeWordAS(DemuxAddressSpace* as, uint64_t address, uint32_t& word);
int32_t dt_ReadCodeBytes(DemuxAddressSpace* as, uint64_t address, int32_t count, uint8_t* buffer);

// The per-address-space key of the back ends' tables, installed in
// dt_address_space_key_hook by openDTraceOutput.
uint64_t dt_AddressSpaceKey(DemuxAddressSpace* as);
extern uint64_t (*dt_address_space_key_hook)(DemuxAddressSpace* as);
void* dt_ImageRangeTable(DemuxAddressSpace* as, bool second);
// Whether the current image has a log-point descriptor (kind 1 or 2) at
// address.
bool dt_IsLogPointAddress(uint64_t address);
// Stepping back never finds a recorded target.
uint64_t dt_GetBackStepTarget();
uint64_t dt_LookupBackStepTarget(uint64_t pc, uint64_t* out);

// Block and PC-order bookkeeping of the block tracer.
void clearBlock(TaskDTraceState* state);
void checkPCOrder(TaskDTraceState* state, uint64_t pc);
void resetPCOrder(TaskDTraceState* state);
// Abandons a pending resume-point record (status 8).
void abandonPendingResume(TaskDTraceState* state);
