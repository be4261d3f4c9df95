// The DTrace decoder's entry points that the demux run and the decoder's own
// units call across each other. Each section belongs to one unit.
#pragma once
#include <cstdint>

struct DemuxCoreState;
struct DemuxTask;
class DemuxAddressSpace;
class TaskDTraceState;
struct DTraceCoreCursor;

// The memory an atomic operation found (pre-image) or left (post-image):
// one or two DTrace values, the first at address, the second at address + W.
struct DTraceAtomicImage {
  uint64_t address = 0;
  int32_t size = 0;  // bytes; at most 2 x the DTrace word size
  uint64_t values[2] = {};
};

// --- word decoding ---
bool handleDTrace(DemuxCoreState* core, uint64_t word, uint64_t stopTime, bool replay);
bool handleBlockEntryRecord(DemuxCoreState* core, uint64_t address, uint64_t stopTime,
                            bool replay);
void flushDTraceQueue(TaskDTraceState* state, uint64_t pc, bool force);
// A whole store record held at the task's dispatch start is given there.
void releaseHeldStoreRecord(DemuxCoreState* core);
void resumeDTraceStream(DemuxCoreState* core);
void flushPendingVolatileLoad(DemuxCoreState* core, uint64_t pc);
// A partial record is being collected or parsed.
bool insideRecord(const TaskDTraceState* state);
// Arms the record queue for a record whose first value is word (when idle);
// true when word continues or starts a queued record.
bool recordStartsAt(TaskDTraceState* state, uint64_t word);
// Values still to collect for the record in the queue; 0 when idle.
int32_t queueRemaining(const TaskDTraceState* state);
// The queue holds a store: a store pair, a store of several words or a
// store of odd size.
bool queueHoldsStore(const TaskDTraceState* state);
// The DTrace cursor kept in a core's decoding state.
DTraceCoreCursor* dtraceCoreCursor(DemuxCoreState* core);

// --- stores ---
// One store pair (w1 read first): written as the record {511, 511, w2, w1},
// or as 260 (a store into the chunk) or 261 (an illegal address). On the
// look-ahead pass it is only captured and checked.
void enqueueStore(TaskDTraceState* state, uint64_t w1, uint64_t w2, DemuxCoreState* core);
// A store of 1, 2, 4 or W bytes in the store-pair encoding; any other size
// is fatal.
void enqueueSizedStore(TaskDTraceState* state, DemuxCoreState* core, uint64_t address,
                       uint64_t value, int32_t size);
// A memory-access control word (336 ... 341, 352, 367, 380) and its value.
void emitMemoryAccessRecord(TaskDTraceState* state, uint64_t value, uint32_t kind);
// The waiting volatile payload {kind, values..., kind} (kinds 353 ... 357).
void emitVolatilePayload(TaskDTraceState* state);
// A store pair decoded: address, data and size in bytes (1, 2, 4 or 8).
struct DTraceStorePair {
  uint64_t address;
  uint64_t data;
  int32_t size;
};
DTraceStorePair decodeStorePair(uint64_t w1, uint64_t w2);
// Bytes of the store the instruction at pc has not yet performed.
int32_t storeWordsAt(uint64_t pc);
void computePreimagePC(TaskDTraceState* state, uint64_t pc);
void enqueueStoresForPC(DemuxCoreState* core, uint64_t pc);
bool pullPreimage(DemuxCoreState* core, uint64_t pc);
// Whether the store pending at pc (at its instruction or inside its record)
// is the one the task took last (storeTakenPc), at that PC or another of
// the same record.
bool storeTaken(const DemuxTask* task, uint64_t pc);
// A store pair read from the task's own words (not captured): when the task
// stands at a store whose record comes before it, this is that record, and
// the store counts as taken there.
void noteStoreRecordRead(DemuxCoreState* core, const TaskDTraceState* state, uint64_t w1,
                         uint64_t w2);
// A fix-up record of length bytes: u64 PC, u64 TID, u64 address, then the
// stored data. In target byte order on the look-ahead pass (the kernel's
// DTRACE_FIXUP body), in host order on the primary's (rebuilt records).
void applyStoreFixup(DemuxCoreState* core, const uint8_t* record, int32_t length);
void handleVolatileLoadRecord(DemuxCoreState* core, uint32_t id, const uint8_t* payload,
                              int32_t length);
// The store queue the look-ahead fills for the primary, by unique TID.
// Each node is one 48-byte allocation.
struct DTraceStoreNode {
  uint64_t w1;
  uint64_t w2;
  uint64_t tid;
  uint64_t pc;
  DTraceStoreNode* prev;
  DTraceStoreNode* next;
};
void storeQueuePush(uint64_t tid, uint64_t w1, uint64_t w2, uint64_t pc);
bool storeQueuePop(uint64_t tid, uint64_t* w1, uint64_t* w2, uint64_t* pc);
// The n-th queued node (from 0) of tid, oldest first; null when none. Runs
// nothing.
DTraceStoreNode* storeQueueFind(uint64_t tid, int32_t n);
// Frees every queued node (the end of a run).
void storeQueueClear();

// --- rtrace ---
// One rtrace record (u32 type, u32 length in bytes, then the fields), in
// host order or the target's; corrected, normalised and written in place.
// The record holds at least its length field's bytes (rtraceRecordFits
// checks a record from the log against its container first).
void handleRTrace(DemuxCoreState* core, uint8_t* record, uint64_t stopTime);
// A compressed register state (REG_TO, REG_FROM, REG_SNAPSHOT): bodyWords
// words in target byte order, the TID first, then register groups.
void decompressRegState(DemuxCoreState* core, const uint8_t* body, int32_t bodyWords,
                        uint32_t recordId);
// A PC_CHANGE record of another frame {u64 TID, u64 PC, u64 new PC}.
void handleNonlocalPCChange(DemuxCoreState* core, const uint8_t* record);

// --- block trace ---
// Writes the open block (with the blocks passed on the way to it) and
// clears it.
void closeCurrentBlock(TaskDTraceState* state);
// Writes the traced addresses of the blocks the task passed between
// tracedPC and pc, and counts their instructions.
void traceBlocksToPC(TaskDTraceState* state, uint64_t pc);
// The running task has reached pc; false asks the caller to stop decoding
// the core for now.
bool advanceTaskToPC(DemuxCoreState* core, DemuxTask* task, uint64_t pc);
// Whether advancing the task to pc closes its open block (pc is not at the
// block's start or inside its entry sequence).
bool leavesOpenBlock(DemuxTask* task, uint64_t pc);
// pc, or the position the task's trace has already reached going back when
// that lies below pc in pc's block: the instructions from there up are
// counted, so the task was at that position at the latest.
uint64_t notAboveTracedPosition(DemuxTask* task, uint64_t pc);
// Primary pass, at a kernel record whose time the look-ahead queued with
// pc: an open block that pc lies outside is closed, as the look-ahead's
// timestamp hook closed it, also where an interrupt crossed since the last
// register record keeps advanceTaskToPC from closing it.
void closeBlockLeftBefore(DemuxCoreState* core, DemuxTask* task, uint64_t pc);
// A timestamp's PC is known (the timestamp queue's hook).
void syncTaskPC(DemuxCoreState* core, uint64_t pc);
// Task dispatch and interrupt records: the core's task leaves it at pc.
void noteTaskSwitchPC(DemuxCoreState* core, uint64_t pc);
// (Re)starts the stream of the core's task from a register-state record
// (type 49, or a type-53 PC change) in host order; fatal for any other.
void streamInitializationDTrace(DemuxCoreState* core, const uint8_t* record);
// Patches the pending type-5 record once the task's next block is known:
// its address (pc advanced by count - 1 instructions, or all ones after a
// 275) and its status (4 after a 274, else 0). Fatal when none is pending.
void completePendingRTraceRecord(TaskDTraceState* state, uint64_t pc, uint32_t count);
// The pending type-5 record gets status 8.
void abandonPendingRTraceRecord(TaskDTraceState* state);
// The instrumented procedure at pc when it is marked for FEE or the
// address space asks for all procedures (a FeeProc), else null.
const void* findInstrumentedProcedure(DemuxAddressSpace* addressSpace, uint64_t pc);
// pc >= blockPC and the instruction block starting at blockPC reaches pc.
bool isPCInBlockOf(DemuxAddressSpace* addressSpace, uint64_t pc, uint64_t blockPC);
// Installs syncTaskPC, traceBlocksToPC and the task's instruction count in
// the timestamp queue's hooks.
void installBlockTraceHooks();

// --- trace timestamps ---
// A time known at pc of the core's task (kind 416 kernel record, 417 memory
// barrier, 418 atomic).
void recordDTraceTimestamp(DemuxCoreState* core, uint64_t pc, uint64_t time, int32_t count,
                           bool advance, int32_t kind);
void switchCoreDTrace(DemuxCoreState* outgoing, DemuxCoreState* incoming, uint64_t pc);
// One timestamp record {kind, distance, pc, low time, kind} for the core
// being decoded; count all ones (0xFFFFFFFF) means no count.
void emitTimestampRecord(uint64_t pc, uint64_t time, uint32_t count, int32_t kind,
                         bool fromTimestamp);
// The time to write for a core: announces a new high word, clamps a time
// that runs against the decode order.
uint64_t normalizeTimestamp(DTraceCoreCursor* cursor, int32_t core, uint64_t time,
                            bool lowBitsUsed, bool progressExpected);
// {420, currentHigh, core, newHigh, 420}.
void emitTimestampHighRecord(DTraceCoreCursor* cursor, int32_t core, uint32_t newHigh,
                             uint32_t currentHigh);
// The count field of block and timestamp records.
uint32_t encodeInstDistance(uint64_t pc, uint32_t count);
// Patches the cursor's pending core-switch record with its first known PC
// (pc 0: the cursor's current PC; all ones: 0), advanced by count
// instructions.
void completeCoreSwitchPatch(DTraceCoreCursor* cursor, uint64_t pc, uint32_t count);
void emitCoreSwitch(DemuxCoreState* incoming);

// --- atomic operations ---
// The record's type word: its image size (fatal for an unknown type or one
// wider than two DTrace values); both images get address 0.
void setAtomicType(TaskDTraceState* state, uint32_t type);
// Consumes what is available of the atomic record whose parse state is set;
// continues at the next stream resume when values run out.
bool parseAtomicRecord(DemuxCoreState* core, TaskDTraceState* state);
bool resolvePendingAtomic(TaskDTraceState* state, uint64_t pc);
// Where a task resumed after an interruption at time `time` (a record
// without the task's PC) when the words it logged after it begin inside an
// atomic attempt (parsed or still being parsed, not yet resolved): the
// attempt's own place, not the block the task entered after it. False when
// the words tell no such place.
bool atomicAttemptPlace(DemuxCoreState* core, const TaskDTraceState* state, uint64_t time,
                        uint64_t* pc);
// A record at time `time` that the task's last PC places at or after a
// pending operation's store point, while the operation's counter read is
// the later: the task was before the read then, at the latest at the read
// (*pc). False otherwise.
bool atomicReadAfter(DemuxCoreState* core, const TaskDTraceState* state, uint64_t time,
                     uint64_t* pc);
// A record at time `time` that an older register state of the task places
// at *pc (nothing logged between): when a pending operation's counter read
// lies after *pc but ran before the record, the task had gone on without
// logging, at least to the store point (*pc then). False otherwise.
bool atomicReadBefore(DemuxCoreState* core, const TaskDTraceState* state, uint64_t time,
                      uint64_t* pc);
// The counter read's PC of a pending operation whose store step has not
// run (the PC its queued time goes with); 0 when there is none.
uint64_t pendingAtomicReadPC(const TaskDTraceState* state);
// A parsed operation has a step above pc still to run (its end, or its
// store step while pc lies below the store point).
bool atomicStepsAbove(const TaskDTraceState* state, uint64_t pc);
// Runs a parsed operation's steps above pc when pc lies at or after its
// store point and before its end (only the end's block and what the store
// stored remain): before the primary takes the time of a register record
// that resumes the task there, as the look-ahead counted that block into
// the record's own entry.
void resolveAtomicEndAbove(TaskDTraceState* state, uint64_t pc);
void readAtomicPreimageValues(DemuxCoreState* core, const uint8_t* record,
                              DTraceAtomicImage* pre, DTraceAtomicImage* post);
// Writes the core's delayed kernel pre-image record (type 13, a
// gen_alloc_hook block) as a type-9 and a type-8 record and frees it.
void emitDelayedAtomicPreimage(DemuxCoreState* core);
// Writes an image as stores.
void storeAtomicImage(const DTraceAtomicImage& image, TaskDTraceState* state,
                      DemuxCoreState* core);
// Whether two images cover comparable memory (same address and size, or a
// one-value image over either value of a two-value one); *equal (may be
// null) tells whether the compared values agree.
bool compareAtomicImages(const DTraceAtomicImage& a, const DTraceAtomicImage& b, bool* equal);
// The image's value as hex text, second value first; an owned text.
char* formatImageValue(const DTraceAtomicImage& image);
// Forgets the operation the kernel-record log compares the next one with
// (a run's log compares only its own operations).
void forgetLoggedAtomic();

// --- instruction blocks ---
// In the current address space's block cache, the block holding pc has no
// known start; without a cached block, isUninstrumentedFallback.
bool isUninstrumentedPC(DemuxCoreState* core, uint64_t pc);
// The back end's IsInstrumentedPC negated, else "no block start for pc".
bool isUninstrumentedFallback(DemuxAddressSpace* addressSpace, uint64_t pc);
// The 274 flag (and in *outHas275, when given, the 275 flag) of the block
// holding pc in the current address space.
bool blockHasMarker274(uint64_t pc, bool* outHas275);
// limit, or the smaller of limit and the back end's target of the
// descriptor at address (limit where the back end has no such target).
uint64_t deferredTarget(uint64_t address, uint64_t limit);
// Frees the block cache an address space holds (its blockCache slot).
void destroyInstBlockCache(DemuxAddressSpace* addressSpace);
// Frees every item pool and copied branch list: every block built before
// is gone with them (tests and fuzz inputs between cases).
void releaseDTraceInstBlockPools();
// Makes the list of the block descriptor at pc the task's current list
// (the block moved to {blockStart, blockEnd} when its start differs and
// blockEnd lies below pc).
void handleDeferredDTrace(DemuxCoreState* core, uint64_t blockStart, uint64_t pc,
                          uint64_t blockEnd);
// Where a backward search for a block descriptor looks: from cursor down
// to start, for stores after end; cursor receives the found position.
struct DeferredSearchRange {
  uint64_t start;
  uint64_t end;
  uint64_t cursor;
};
bool findBlockDescriptorBackwards(DemuxCoreState* core, DeferredSearchRange* range,
                                  bool* outIsB);
// The task's list for a PC it resumes at.
void prepareDeferredDTrace(DemuxCoreState* core, uint64_t pc);
// Writes the 274 marker of a "B" block the task resynchronises in.
void emitBlockBMarker(DemuxCoreState* core, uint64_t pc);
// The implicit-store base from a register record's base register.
void setUnistoreBaseFromRegisters(DemuxCoreState* core, const uint8_t* registerRecord);
void setLastDeferredPC(DemuxCoreState* core, uint64_t pc);
bool PopDeferredDTraceUntil(DemuxCoreState* core, uint64_t pc, bool explicitStop,
                            bool allowStoreSkip);
void handleDeferredDTraceEntry(DemuxCoreState* core, uint64_t word, const void* block);
bool handleImplicitUnistore(DemuxCoreState* core, uint64_t word);
// A deferred implicit store waits for its data word:
// implicitUnistorePending (task_dtrace_state.h, inline) and the test of the
// list's items behind it.
bool deferredUnistorePending(const TaskDTraceState* state);
void popDeferredAtRecord(DemuxCoreState* core, DemuxTask* task, uint64_t pc);

// --- instruction blocks: for the stores ---
// The deferred-store bookkeeping learns each store's address.
void setUnistoreBase(DemuxCoreState* core, uint64_t address);
// Whether the deferred list has an implicit store (kind 1) or a
// store-and-branch (kind 3) at pc.
bool unistoreAtPC(DemuxCoreState* core, uint64_t pc, uint8_t* outKind);

// --- instruction blocks: for the word decoder ---
// The deferred-store conversion of a store pair about to be executed.
void applyUnistoreItem(TaskDTraceState* state, uint64_t* first, uint64_t* second);
// Moves the task's deferred cursor to its next entry (cleared at the end).
void advanceDeferredCursor(TaskDTraceState* state);
// Start of the block at the last block-start entry of the deferred list.
uint64_t deferredLastBlockStart(const TaskDTraceState* state);

// --- rtrace: for the kernel records ---
// False only on x86-64 targets when pc is the debugger-break address of the
// image of the core's task.
bool isNotDebugBreakPC(DemuxCoreState* core, uint64_t pc);

// --- rtrace: record checks ---
bool isKnownRTraceType(uint32_t type);
// Brings a record in the target's byte order into host order; a record
// whose first word is below 256 is already corrected and left alone.
void correctRTraceByteOrder(uint8_t* record);
// Whether a record of the type and length may be handled: not shorter than
// the fields read of it, not beyond containerBytes, not over the size
// limit; warns when not.
bool rtraceLengthAcceptable(uint32_t type, uint32_t length, uint32_t containerBytes);
// The same for a record from the log that lies in containerBytes bytes
// (its type and length read in either byte order); unknown types pass,
// handleRTrace drops them silently.
bool rtraceRecordFits(const uint8_t* record, uint32_t containerBytes);

