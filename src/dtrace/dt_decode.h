// The DTrace decoder's entry points that the demux run and the decoder's own
// units call across each other. Each section belongs to one unit; until a
// unit lands, its functions keep interim bodies in dt_decode_interim.cpp.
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
void resumeDTraceStream(DemuxCoreState* core);
void flushPendingVolatileLoad(DemuxCoreState* core, uint64_t pc);
// A partial record is being collected or parsed.
bool insideRecord(const TaskDTraceState* state);

// --- stores ---
void enqueueStoresForPC(DemuxCoreState* core, uint64_t pc);
bool pullPreimage(DemuxCoreState* core, uint64_t pc);
void applyStoreFixup(DemuxCoreState* core, const uint8_t* record);
void handleVolatileLoadRecord(DemuxCoreState* core, uint32_t id, const uint8_t* payload,
                              int32_t length);
// The store queue the look-ahead fills for the primary, by unique TID.
void storeQueuePush(uint64_t tid, uint64_t w1, uint64_t w2, uint64_t pc);
bool storeQueuePop(uint64_t tid, uint64_t* w1, uint64_t* w2, uint64_t* pc);

// --- rtrace ---
void handleRTrace(DemuxCoreState* core, uint8_t* record, uint64_t stopTime);
void decompressRegState(DemuxCoreState* core, const uint8_t* body, int32_t bodyWords,
                        uint32_t recordId);
void handleNonlocalPCChange(DemuxCoreState* core, const uint8_t* record);

// --- block trace ---
void closeCurrentBlock(TaskDTraceState* state);
bool advanceTaskToPC(DemuxCoreState* core, DemuxTask* task, uint64_t pc);
void syncTaskPC(DemuxCoreState* core, uint64_t pc);
void noteTaskSwitchPC(DemuxCoreState* core, uint64_t pc);
const void* findInstrumentedProcedure(DemuxAddressSpace* addressSpace, uint64_t pc);
bool isPCInBlockOf(DemuxAddressSpace* addressSpace, uint64_t pc, uint64_t blockPC);

// --- trace timestamps ---
void recordDTraceTimestamp(DemuxCoreState* core, uint64_t pc, uint64_t time, int32_t count,
                           bool advance, int32_t kind);
void switchCoreDTrace(DemuxCoreState* outgoing, DemuxCoreState* incoming, uint64_t pc);

// --- atomic operations ---
// The record's type word: its image size (fatal for an unknown type or one
// wider than two DTrace values); both images get address 0.
void setAtomicType(TaskDTraceState* state, uint32_t type);
// Consumes what is available of the atomic record whose parse state is set;
// continues at the next stream resume when values run out.
bool parseAtomicRecord(DemuxCoreState* core, TaskDTraceState* state);
bool resolvePendingAtomic(TaskDTraceState* state, uint64_t pc);
void readAtomicPreimageValues(DemuxCoreState* core, const uint8_t* record,
                              DTraceAtomicImage* pre, DTraceAtomicImage* post);
void emitDelayedAtomicPreimage(DemuxCoreState* core);
// Whether two images cover comparable memory (same address and size, or a
// one-value image over either value of a two-value one); *equal (may be
// null) tells whether the compared values agree.
bool compareAtomicImages(const DTraceAtomicImage& a, const DTraceAtomicImage& b, bool* equal);
// The image's value as hex text, second value first; an owned text.
char* formatImageValue(const DTraceAtomicImage& image);

// --- instruction blocks ---
bool isUninstrumentedPC(DemuxCoreState* core, uint64_t pc);
bool PopDeferredDTraceUntil(DemuxCoreState* core, uint64_t pc, bool explicitStop,
                            bool allowStoreSkip);
void handleDeferredDTraceEntry(DemuxCoreState* core, uint64_t word, const void* block);
bool handleImplicitUnistore(DemuxCoreState* core, uint64_t word);
// A deferred implicit store waits for its data word.
bool implicitUnistorePending(const TaskDTraceState* state);
void popDeferredAtRecord(DemuxCoreState* core, DemuxTask* task, uint64_t pc);

// --- needed by h57k: rtrace, register snapshots, task records ---
// False only on x86-64 targets when pc is the debugger-break address of the
// image of the core's task.
bool isNotDebugBreakPC(DemuxCoreState* core, uint64_t pc);
// A compressed register snapshot's body in plain groups (the TID first);
// *outWords receives its length in words. The result stays valid until the
// next expansion.
const uint8_t* expandRegSnapshot(const uint8_t* body, int32_t bodyWords, int32_t* outWords);
// The function entry/exit adjustment at a kernel record whose task resumes
// at pc (primary pass); false when it must be retried.
bool feeAdjustAtKernelRecord(DemuxCoreState* core, uint64_t pc, uint64_t lowerBound);
