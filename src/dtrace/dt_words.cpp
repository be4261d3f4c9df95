// DTrace word decoding. The chunk walk reads a task's chunk backwards, so
// every record arrives last word first: records of several values are
// collected in the task's queue and executed once complete; markers,
// timestamps, atomic records, volatile payloads and huge pre-images are
// decoded in place. Every inconsistency of the word stream is fatal; a false
// result only asks the merge loop to decode another core first.
#include <cstddef>
#include <cstring>
#include <new>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/images/demux_elf_info.h"
#include "demux/run/demux_timestamps.h"
#include "demux/program/vantrel.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "stp/demux_target_state.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

static_assert(sizeof(DTraceCoreCursor) <= sizeof(DemuxCoreState::dtraceCursor),
              "the core's cursor block holds the DTrace cursor");
static_assert(offsetof(DemuxCoreState, dtraceCursor) % alignof(DTraceCoreCursor) == 0,
              "the core's cursor block is aligned for the DTrace cursor");

namespace {

constexpr int32_t kQueueCapacity = 36;

// The core whose task the last entry point decoded: the queue executor is
// handed only the task's state.
DemuxCoreState* g_core = nullptr;

[[noreturn]] void panicAt(int32_t line) {
  ERROR_EXIT(-1, "PANIC @ %s(%d)\n", "vantrel_dtrace", line);
}

bool primaryPass() { return vantrel_current_instance == vantrel_primary_instance; }

uint32_t wordSize() { return demux_dtrace_word_size == 8 ? 8u : 4u; }

// Values left before the next kernel record.
int32_t available(const DemuxCoreState* core) {
  const int32_t words = demux_address_words > 0 ? demux_address_words : 1;
  return core->kfdist > 0 ? core->kfdist / words : 0;
}

// The value i values before the current position (i >= 0); callers check i
// against available().
uint64_t valueAt(const DemuxCoreState* core, int32_t i) {
  return core->taskWord(-i * demux_address_words);
}

// Truncated to the DTrace word size.
uint64_t asWord(uint64_t v) { return wordSize() == 8 ? v : (v & 0xFFFFFFFFull); }

bool isAtomicOpcode(uint64_t w) {
  return (w >= 361 && w <= 366) || (w >= 369 && w <= 373) || (w >= 376 && w <= 379);
}
bool isControlKind(uint64_t w) {
  return (w >= 336 && w <= 341) || w == 352 || w == 367 || w == 380;
}
bool isVolatileKind(uint64_t w) { return w >= 353 && w <= 357; }
// Kinds that wait for their instruction, the address already read.
bool isConvertedKind(uint32_t k) { return k == 256 || (k >= 258 && k <= 263) || k == 511; }
bool isStorePairFirst(uint64_t w) { return w < 256 || w > 4095; }

uint32_t unconvertKind(uint32_t k) {
  if (k == 256) return 352;
  if (k == 511) return 367;
  return k - 258 + 336;
}
uint32_t convertKind(uint32_t k) {
  if (k == 352 || k == 380) return 256;
  if (k == 367) return 511;
  return k - 336 + 258;
}

// The record's length by its first value; -1 when it is no queued record.
int32_t recordLength(uint64_t first) {
  if (isStorePairFirst(first)) return 2;
  if (first >= 320 && first <= 326) return static_cast<int32_t>(first - 316);
  if (first == 334) return 5;
  if (isControlKind(first)) return 2;
  if (first == 358) return 3;
  return -1;
}

void emptyQueue(TaskDTraceState* state) {
  state->dtqCount = 0;
  state->dtqLength = -1;
}

void appendToQueue(TaskDTraceState* state, uint64_t v) {
  // The condition is tested before the call: GEN_ASSERT is variadic and
  // would be entered for every queued value.
  if (state->dtqCount >= static_cast<uint32_t>(kQueueCapacity)) GEN_ASSERT(false, "dtq overflow\n");
  state->dtq[state->dtqCount++] = v;
}

uint64_t queueValue(const TaskDTraceState* state, int32_t i) {
  return i >= 0 && static_cast<uint32_t>(i) < state->dtqCount ? state->dtq[i] : 0;
}

bool queueFull(const TaskDTraceState* state) {
  return state->dtqLength >= 0 && state->dtqCount == static_cast<uint32_t>(state->dtqLength);
}

// The core whose current task owns state; the last core decoded when the
// current instance does not know it.
DemuxCoreState* coreOf(TaskDTraceState* state) {
  Vantrel* v = vantrel_current_instance;
  if (v != nullptr && v->cores != nullptr) {
    for (int32_t i = 0; i < v->coreCount; ++i) {
      DemuxCoreState* c = &v->cores[i];
      if (c->current_task != nullptr && &c->current_task->dtrace == state) return c;
    }
  }
  if (g_core != nullptr && g_core->current_task != nullptr &&
      &g_core->current_task->dtrace == state)
    return g_core;
  return nullptr;
}

// The upper 32 bits of a 32-bit time: those of the latest time, one less
// when that would put the time after it (the log runs backwards); never
// below the first epoch.
uint64_t widenTime(uint32_t t) {
  const uint64_t ref = vantrel_current_instance != nullptr ? vantrel_current_instance->currentTime : 0;
  uint64_t full = (ref & 0xFFFFFFFF00000000ull) | t;
  if (full > ref && ref >= 0x100000000ull) full -= 0x100000000ull;
  return full;
}

// A stream time through the core's time correlation and the high word.
uint64_t streamTime(DemuxCoreState* core, uint32_t t) {
  uint32_t global = t;
  if (core->convertUserTimestamp(t, &global)) t = global;
  return widenTime(t);
}

double timeSeconds(uint64_t time) {
  const double frequency = demux_target_state != nullptr
                               ? static_cast<double>(demux_target_state->timestamp_frequency)
                               : 0.0;
  if (frequency <= 0.0) return 0.0;
  double seconds = static_cast<double>(time) / frequency;
  // The primary's times carry the sub-tick bits.
  if (primaryPass() && demux_sub_tick_shift > 0 && demux_sub_tick_shift < 64)
    seconds /= static_cast<double>(uint64_t{1} << demux_sub_tick_shift);
  return seconds;
}

uint64_t nextPC(uint64_t pc) {
  return dt_arch_ops != nullptr && dt_arch_ops->NextPC != nullptr ? dt_arch_ops->NextPC(pc) : pc;
}
uint32_t separatedVolatile(uint64_t pc) {
  return dt_arch_ops != nullptr && dt_arch_ops->DetectSeparatedVolatile != nullptr
             ? dt_arch_ops->DetectSeparatedVolatile(pc)
             : 0;
}
uint32_t controlWordAt(uint64_t pc) {
  return dt_arch_ops != nullptr && dt_arch_ops->DetectControlWordInstrumentation != nullptr
             ? dt_arch_ops->DetectControlWordInstrumentation(pc)
             : 0;
}
bool volatileInline() { return dt_arch_ops != nullptr && dt_arch_ops->volatileInline != 0; }

void storeAccessValue(TaskDTraceState* state, uint64_t v) {
  std::memcpy(state->accessData, &v, sizeof v);
  state->accessBytes = static_cast<int32_t>(sizeof v);
}
uint64_t accessValue(const TaskDTraceState* state) {
  uint64_t v;
  std::memcpy(&v, state->accessData, sizeof v);
  return v;
}

// The data bytes of a value as target memory holds them.
void putTargetBytes(uint8_t* out, uint64_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t shift = demux_target_big_endian != 0 ? 8 * (size - 1 - i) : 8 * i;
    out[i] = static_cast<uint8_t>(shift < 64 ? value >> shift : 0);
  }
}
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t addressSpaceId(const DemuxTask* task) {
  return task->addressSpace != nullptr ? task->addressSpace->uniqueId : 0;
}

// Begins every entry point: the exact PC is no longer known, pending
// interval timestamps go out, and the back end is asked on the task's
// address space.
[[gnu::always_inline]] inline TaskDTraceState* enterCore(DemuxCoreState* core) {
  g_core = core;
  DemuxTask* task = core->current_task;
  if (task == nullptr) panicAt(__LINE__);
  TaskDTraceState* state = &task->dtrace;
  dtraceCoreCursor(core)->currentPC = 0;
  if (primaryPass()) emitIntervalTimestamps(state);
  dt_current_as = task->addressSpace;
  return state;
}

// A due deferred entry, popped; most tasks have no deferred list, so the
// pop's own first check (and the current address space it sets) is made
// here without the call.
bool popDueDeferred(DemuxCoreState* core, TaskDTraceState* state) {
  if (state->deferredCursor == nullptr) {
    dt_current_as = core->current_task->addressSpace;
    return false;
  }
  return PopDeferredDTraceUntil(core, 1, true, false);
}

// {417, T, PC}: a memory-barrier timestamp.
bool handleBarrierTimestamp(DemuxCoreState* core, TaskDTraceState* state, uint64_t stopTime) {
  const int32_t avail = available(core);
  if (avail < 3) {
    // Split by a kernel record: the rest follows after it.
    state->eatCount = 3 - avail;
    state->splitTimestamp = true;
    core->advanceTaskWords(core->kfdist);
    return true;
  }
  const uint32_t t = static_cast<uint32_t>(valueAt(core, 1));
  const uint64_t pc = valueAt(core, 2);
  const bool primary = primaryPass();
  if (!core->timeHeld) {
    if (primary) {
      if (core->timestamps == nullptr ||
          !core->timestamps->pop(&core->nextTime, &core->instCount, &core->lastMarkerPc))
        return false;
    } else {
      const uint64_t time = streamTime(core, t);
      if (core->timestamps != nullptr) core->timestamps->push_front(time, pc, true);
      core->nextTime = time;
    }
    core->timeHeld = true;
  }
  bool sequencing = false;
  uint64_t peekTime = 0, peekPC = 0;
  int32_t peekCount = 0;
  if (primary && avail == 3 && core->timestamps != nullptr &&
      core->timestamps->peek(&peekTime, &peekCount, &peekPC))
    sequencing = pc < peekPC;
  // The look-ahead does not wait on a record that abuts the kernel record
  // before it either: its time can lie before the task's dispatch (the
  // counter read ran before a switch, on another core), and the next push
  // moves it up to that record's time.
  if (!sequencing && !(avail == 3 && !primary) && core->nextTime < stopTime) return false;
  core->timeHeld = false;
  core->advanceTaskAddresses(3);
  // A sequencing timestamp only orders the task's count against the
  // kernel record it abuts: it is no barrier of its own.
  if (!sequencing)
    kernelRecordLogPrintf("Core %I64d: 0x%08x (%.9f): %s @ 0x%I64x\n",
                          static_cast<int64_t>(core->core), t, timeSeconds(core->nextTime),
                          "Memory barrier", pc);
  if (!primary) return true;
  if (sequencing) {
    if (peekCount == -1 || peekPC == 0) demuxFatalError("handleDTrace/dt_IsTimestampSeq");
    DemuxAddressSpace* as = core->current_task->addressSpace;
    const uint64_t between = dt_arch_ops != nullptr && dt_arch_ops->CountInstructions != nullptr
                                 ? dt_arch_ops->CountInstructions(as, pc, peekPC)
                                 : 0;
    const int32_t count = core->instCount - static_cast<int32_t>(between);
    core->timestamps->setReadCount(count);
    if (peekCount != count) {
      // The end of the current basic block: the task's cached block, else
      // the block at PC.
      uint64_t end = peekPC;
      const auto* cached = static_cast<const BasicBlockInfo*>(state->blockCache);
      if (cached != nullptr)
        end = cached->blockEnd;
      else if (as != nullptr && as->elfInfo != nullptr)
        end = as->elfInfo->basicBlockAt(pc)->blockEnd;
      else if (dt_arch_ops != nullptr && dt_arch_ops->EndOfBasicBlock != nullptr)
        end = nextPC(dt_arch_ops->EndOfBasicBlock(pc, 0));
      const uint64_t rest = dt_arch_ops != nullptr && dt_arch_ops->CountInstructions != nullptr
                                ? dt_arch_ops->CountInstructions(as, peekPC, end)
                                : 0;
      GEN_ASSERT(rest == static_cast<uint64_t>(static_cast<int64_t>(peekCount)),
                 "Unexpected inst_count in handling sequencing timestamp abutting kernel record");
    }
    // The instructions from PC on went to the entry where the task
    // resumed; the record itself writes nothing.
    return true;
  }
  recordDTraceTimestamp(core, pc, core->nextTime, core->instCount, true, 417);
  return true;
}

// {335, T1, PC, address, size, v data values, T2}: a huge pre-image.
bool handleHugePreimage(DemuxCoreState* core, TaskDTraceState* state) {
  const int32_t avail = available(core);
  if (avail < 6) demuxFatalError("Unexpected fragmented huge preimage record");
  const uint64_t pc = valueAt(core, 2);
  const uint64_t address = valueAt(core, 3);
  const uint64_t size = valueAt(core, 4);
  const uint32_t w = wordSize();
  // The count is checked against what the chunk holds before it is used.
  const uint64_t v = size / w + (size % w != 0 ? 1 : 0);
  if (v > static_cast<uint64_t>(avail - 6)) demuxFatalError("Bad payload size in huge preimage record");
  const int32_t values = static_cast<int32_t>(v);
  core->lastMarkerPc = pc;
  if (!primaryPass()) {
    const uint64_t t1 = streamTime(core, static_cast<uint32_t>(valueAt(core, 1)));
    const uint64_t t2 = streamTime(core, static_cast<uint32_t>(valueAt(core, 5 + values)));
    if (core->timestamps != nullptr) {
      core->timestamps->push_front(t1, pc, true);
      core->timestamps->push_front(t2, pc, true);
    }
    core->nextTime = t2;
    core->advanceTaskAddresses(values + 6);
    return true;
  }
  if (core->timestamps == nullptr ||
      !core->timestamps->pop(&core->nextTime, &core->instCount, nullptr))
    return false;
  recordDTraceTimestamp(core, pc, core->nextTime, core->instCount, true, 416);
  if (state->preimageLimitPC == 0 || pc < state->preimageLimitPC) {
    state->preimageLimitPC = pc;
    const uint32_t length = static_cast<uint32_t>(values) * w + 56;
    uint8_t* record = static_cast<uint8_t*>(gen_alloc_hook(1, length));
    std::memset(record, 0, length);
    putU32(record + 4, length);
    putU64(record + 8, pc);
    putU64(record + 24, addressSpaceId(core->current_task));
    putU64(record + 32, address);
    putU32(record + 44, (static_cast<uint32_t>(core->core) << 16) + 4);
    putU32(record + 48, static_cast<uint32_t>(size));
    for (int32_t j = 0; j < values; ++j)
      putTargetBytes(record + 56 + j * w, valueAt(core, 5 + j), w);
    for (uint32_t type : {9u, 8u}) {
      putU32(record, type);
      emitRTraceRecord(core->core, pc, core->current_task->uniqueTid, record);
    }
    gen_free_hook(record);
  }
  if (!core->timestamps->pop(&core->nextTime, &core->instCount, nullptr))
    demuxFatalError("Unexpected split of huge preimage timestamps");
  recordDTraceTimestamp(core, pc, core->nextTime, core->instCount, true, 416);
  core->advanceTaskAddresses(values + 6);
  return true;
}

// {334, size word, data values, address}: a store of odd size and
// alignment, executed as pieces from the end address down.
void executeOddStore(TaskDTraceState* state, DemuxCoreState* core) {
  if (state->dtqCount < 5) demuxFatalError("dt_IsOddMem queue too short");
  uint64_t total = 0, unit = 0;
  const uint64_t length = dt_StoreRecordLength(queueValue(state, 1), &total, &unit);
  if (state->dtqCount < length) {
    GEN_ASSERT(length < 37, "Assertion failed");
    state->dtqLength = static_cast<int32_t>(length);
    return;
  }
  if (state->dtqCount > length) demuxFatalError("dt_IsOddMem queue too long");
  const uint32_t w = wordSize();
  const int32_t last = static_cast<int32_t>(length) - 1;
  uint64_t pieces = dt_StorePieceCount(total);
  uint64_t end = queueValue(state, last) + total;
  int32_t i = 2;
  while (i < last) {
    uint64_t b;
    if (total & 1)
      b = 1;
    else if (total & 2)
      b = 2;
    else if (w == 4 || (total & 4))
      b = 4;
    else if (total >= 8)
      b = 8;
    else
      demuxFatalError("dt_IsOddMem underflow");
    // A piece larger than what is left would wrap the count.
    if (b > total) demuxFatalError("dt_IsOddMem underflow");
    uint64_t value;
    if (unit >= b) {
      value = queueValue(state, i++);
    } else {
      if (b % unit != 0) demuxFatalError("dt_IsOddMem alignment");
      if (demux_target_big_endian != 0) demuxFatalError("dt_IsOddMem bigendian");
      const int32_t parts = static_cast<int32_t>(b / unit);
      if (i + parts > last) demuxFatalError("dt_IsOddMem miscount");
      value = 0;
      for (int32_t k = 0; k < parts; ++k) {
        const uint64_t part = queueValue(state, i++);
        if (unit < 8 && (part >> (8 * unit)) != 0) demuxFatalError("dt_IsOddMem data size mismatch");
        value = (value << (8 * unit)) | part;
      }
    }
    if (b < 8 && (value >> (8 * b)) != 0) demuxFatalError("dt_IsOddMem data size mismatch");
    end -= b;
    enqueueSizedStore(state, core, end, value, static_cast<int32_t>(b));
    total -= b;
    --pieces;
  }
  if (total != 0 || pieces != 0 || i != last) demuxFatalError("dt_IsOddMem miscount");
  emptyQueue(state);
  state->blockHasData = true;
}

// The access kind waiting when the stream resumes.
void resumeAccessRecord(DemuxCoreState* core, TaskDTraceState* state) {
  const uint32_t kind = state->accessKind;
  if (isConvertedKind(kind)) {
    emitMemoryAccessRecord(state, accessValue(state), unconvertKind(kind));
  } else if (isControlKind(kind)) {
    // The stream started inside the record: its address comes first.
    const int32_t avail = available(core);
    if (avail < 1) return;
    const uint64_t address = valueAt(core, 0);
    storeAccessValue(state, address);
    if (avail == 1)
      state->accessKind = static_cast<uint16_t>(convertKind(kind));
    else
      emitMemoryAccessRecord(state, address, kind);
    core->advanceTaskAddresses(1);
  } else if (isVolatileKind(kind)) {
    emitVolatilePayload(state);
  }
}

}  // namespace

DTraceCoreCursor* dtraceCoreCursor(DemuxCoreState* core) {
  return std::launder(reinterpret_cast<DTraceCoreCursor*>(core->dtraceCursor));
}

bool recordStartsAt(TaskDTraceState* state, uint64_t word) {
  if (state->dtqLength >= 0 && state->dtqCount < static_cast<uint32_t>(state->dtqLength))
    return true;
  const int32_t length = recordLength(word);
  if (length < 0) return false;
  if (length >= 37) GEN_ASSERT(false, "Assertion failed");
  state->dtqCount = 0;
  state->dtqLength = length;
  return true;
}

int32_t queueRemaining(const TaskDTraceState* state) {
  if (state->dtqLength < 0) return 0;
  const int32_t left = state->dtqLength - static_cast<int32_t>(state->dtqCount);
  return left > 0 ? left : 0;
}

bool queueHoldsStore(const TaskDTraceState* state) {
  if (state->dtqCount == 0) return false;
  const uint64_t first = state->dtq[0];
  return isStorePairFirst(first) || (first >= 320 && first <= 326) || first == 334;
}

bool insideRecord(const TaskDTraceState* state) {
  if (state->atomic.parseState != 0) return true;
  const uint32_t kind = state->accessKind;
  if (kind != 0 && !isConvertedKind(kind) && kind != 257 && !isVolatileKind(kind)) return true;
  return state->dtqCount > 0 && state->dtqLength >= 0 &&
         state->dtqCount < static_cast<uint32_t>(state->dtqLength);
}

namespace {

// A store record read back from where the task resumed, with nothing taken
// since it resumed there, gives the store pending there if one is (its
// record was kept): at any older kernel record the task stood below the
// record, and one that names the resume PC again (where the task last
// stood) must not take that store. A later store of the block taken before
// the resume (at a newer record) does not count: older records name this
// PC, not that one.
void storeGivenByRecord(DemuxCoreState* core) {
  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  if (task == nullptr || task->resumedPc == 0) return;
  const uint64_t taken = task->storeTakenPc;
  if (taken == 0 || (taken == task->takenAtResume && !storeTaken(task, task->resumedPc))) {
    task->storeTakenPc = task->resumedPc;
    task->fixupTakenPc = 0;
  }
}

// A store pair read from the task's words (not captured) where a kernel
// record placed the task or it resumed since its last block entry. Out of
// line: every pair read passes the test for it.
[[gnu::noinline]] void storeRecordRead(DemuxCoreState* core, const TaskDTraceState* state,
                                       uint64_t w1, uint64_t w2) {
  noteStoreRecordRead(core, state, w1, w2);
  storeGivenByRecord(core);
}

}  // namespace

// The task's dispatch begins here (the log is read newest first): a whole
// store record held for the kernel record below it (its store's capture is
// armed there) has met that record, and the task's older words, if the log
// holds any, are another dispatch's. Given now, it reaches its capture or
// the stream even where the log begins with this dispatch.
void releaseHeldStoreRecord(DemuxCoreState* core) {
  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  if (task == nullptr) return;
  TaskDTraceState* state = &task->dtrace;
  if (state->dtqCount == 2 && queueFull(state) && isStorePairFirst(queueValue(state, 0)))
    flushDTraceQueue(state, 0, true);
}

void flushDTraceQueue(TaskDTraceState* state, uint64_t pc, bool force) {
  if (state->dtqCount == 0) return;
  DemuxCoreState* core = coreOf(state);
  const uint64_t first = queueValue(state, 0);
  if (isStorePairFirst(first)) {
    if (!force && core != nullptr && available(core) == 0 && dt_arch_ops != nullptr &&
        dt_arch_ops->PreimageLoaded != nullptr) {
      // The store's instruction is still to come.
      int32_t width = 0;
      if (pc == 0 || dt_arch_ops->PreimageLoaded(pc, &width)) return;
    }
    uint64_t w1 = first, w2 = queueValue(state, 1);
    applyUnistoreItem(state, &w1, &w2);
    // A pair the look-ahead captures is pulled and eaten by the primary; one
    // the task's words give may be the record of the store it stands at.
    const DemuxTask* task = core != nullptr ? core->current_task : nullptr;
    const bool watch =
        task != nullptr && task->watchStoreRecords && state->storesToEnqueue <= 0;
    enqueueStore(state, w1, w2, core);
    emptyQueue(state);
    state->blockHasData = true;
    if (watch) storeRecordRead(core, state, w1, w2);
  } else if (first == 358) {
    if (!force && (pc == 0 || separatedVolatile(pc) != 0)) return;
    const uint64_t a[3] = {352, queueValue(state, 1), 352};
    const uint64_t b[3] = {352, queueValue(state, 2), 352};
    writeDTraceRecord(a, 3);
    writeDTraceRecord(b, 3);
    emptyQueue(state);
    state->blockHasData = true;
  } else if (isControlKind(first)) {
    if (!force && (pc == 0 || separatedVolatile(pc) != 0)) return;
    emitMemoryAccessRecord(state, queueValue(state, 1), static_cast<uint32_t>(first));
    emptyQueue(state);
  } else if (first >= 320 && first <= 326) {
    const int32_t n = static_cast<int32_t>(first - 318);
    const uint64_t w = wordSize();
    const uint64_t base = queueValue(state, n);
    for (int32_t i = 1; i <= n - 1; ++i)
      enqueueStore(state, asWord(base + static_cast<uint64_t>(n - i) * w), queueValue(state, i),
                   core);
    enqueueStore(state, base, queueValue(state, n + 1), core);
    emptyQueue(state);
  } else if (first == 334) {
    executeOddStore(state, core);
  }
}

bool handleDTrace(DemuxCoreState* core, uint64_t word, uint64_t stopTime, bool replay) {
  TaskDTraceState* state = enterCore(core);
  DemuxTask* task = core->current_task;
  // 2. A record completed before a kernel record is executed now.
  if (queueFull(state)) flushDTraceQueue(state, 0, true);
  // 3. A due deferred entry.
  if (!replay && popDueDeferred(core, state)) advanceDeferredCursor(state);
  // 4. A pending atomic operation comes first.
  if (state->atomic.pending()) return resolvePendingAtomic(state, 0);
  // 5.
  if (state->blockOpen) {
    closeCurrentBlock(state);
    dt_current_as = task->addressSpace;
  }
  // 6. Queued records. A store pair whose both values lie before the next
  // kernel record, with no record waiting for values, is the common case:
  // queued whole in one step (what the general path below does for it).
  if (!replay && isStorePairFirst(word) && available(core) >= 2 &&
      !(state->dtqLength >= 0 && state->dtqCount < static_cast<uint32_t>(state->dtqLength))) {
    state->dtq[0] = valueAt(core, 0);
    state->dtq[1] = valueAt(core, 1);
    state->dtqCount = 2;
    state->dtqLength = 2;
    core->advanceTaskAddresses(2);
    flushDTraceQueue(state, 0, false);
    return true;
  }
  if (!replay && recordStartsAt(state, word)) {
    int32_t n = queueRemaining(state);
    const int32_t avail = available(core);
    if (n > avail) n = avail;
    for (int32_t i = 0; i < n; ++i) appendToQueue(state, valueAt(core, i));
    core->advanceTaskAddresses(n);
    if (queueFull(state)) flushDTraceQueue(state, 0, false);
    return true;
  }
  // 7. Single words and records decoded in place.
  if (word == 273) {
    uint64_t pc = 0;
    if (replay)
      pc = deferredLastBlockStart(state);
    else if (dt_arch_ops != nullptr && dt_arch_ops->StackEntryPrologueStart != nullptr)
      pc = dt_arch_ops->StackEntryPrologueStart(state->blockPC);
    if (pc == 0) panicAt(__LINE__);
    state->blockPC = pc;
    state->blockFrom273 = true;
    state->blockOpen = true;
    state->blockIsPrologue = true;
    if (state->tracedPC == pc) state->tracedPC = 0;
    if (!replay) core->advanceTaskAddresses(1);
    // The task's words entered the marker's block, as at a block entry.
    if (!primaryPass()) core->current_task->wordsPc = pc;
    state->procedureEntry = false;
  } else if (word == 274) {
    if (!state->marker274Sent) {
      writeDTraceWord(274);
      state->marker274Sent = true;
    }
    if (!replay) core->advanceTaskAddresses(1);
  } else if (word == 275) {
    if (!state->marker275Sent) {
      writeDTraceWord(275);
      state->marker275Sent = true;
    }
    core->advanceTaskAddresses(1);
  } else if (isAtomicOpcode(word)) {
    core->advanceTaskAddresses(1);
    setAtomicType(state, static_cast<uint32_t>(word));
    state->atomic.parseState = 6;
    return parseAtomicRecord(core, state);
  } else if (isVolatileKind(word) && volatileInline()) {
    const int32_t n = 1 << (word - 352);
    const uint32_t w = wordSize();
    if (available(core) < n + 1) panicAt(__LINE__);
    state->accessKind = static_cast<uint16_t>(word);
    state->accessBytes = n * static_cast<int32_t>(w);
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t v = valueAt(core, i + 1);
      if (w == 8) {
        std::memcpy(state->accessData + i * 8, &v, 8);
      } else {
        const uint32_t v32 = static_cast<uint32_t>(v);
        std::memcpy(state->accessData + i * 4, &v32, 4);
      }
    }
    core->advanceTaskAddresses(n + 1);
    if (available(core) >= 1) emitVolatilePayload(state);
  } else if (isVolatileKind(word)) {
    // A KAVRO volatile-load payload waiting for its kind takes this one.
    state->accessKind = state->accessKind == 257 ? static_cast<uint16_t>(word) : 0;
    core->advanceTaskAddresses(1);
    if (available(core) >= 1 && state->accessKind != 0) emitVolatilePayload(state);
  } else if (word == 417) {
    return handleBarrierTimestamp(core, state, stopTime);
  } else if (word == 335) {
    return handleHugePreimage(core, state);
  } else if (word == 272) {
    core->advanceTaskAddresses(1);
  } else if (word == 278) {
    core->advanceTaskWords(3);
  } else {
    demuxFatalError("Bad trace data from target; aborting decompression");
  }
  return true;
}

namespace {
// The look-ahead eats the record of a store it fixed up (the fix-up gives
// the store), where the primary reads the record word by word and closes
// the task's open block at its first word: closed here as well, the block
// counts against the same queued time on both passes. Out of line: the
// stream's resume passes the test at every log usage.
[[gnu::noinline]] void eatFixedUpRecord(TaskDTraceState* state, DemuxTask* task) {
  task->fixupEatsRecord = false;
  if (state->eatCount == 0 || !state->blockOpen) return;
  closeCurrentBlock(state);
  dt_current_as = task->addressSpace;
}
}  // namespace

void resumeDTraceStream(DemuxCoreState* core) {
  g_core = core;
  DemuxTask* task = core->current_task;
  if (task == nullptr) panicAt(__LINE__);
  TaskDTraceState* state = &task->dtrace;
  DTraceCoreCursor* cursor = dtraceCoreCursor(core);
  dt_current_as = task->addressSpace;
  // 1.
  if (task->needsResync) {
    gen_warning("Received dtrace data prior to stream initialization\n");
    task->needsResync = false;
  }
  if (core->delayedPreimage != nullptr)
    gen_warning("Delayed atomic preimage record was not emitted before the next DTrace record.");
  // 2.
  if (primaryPass()) {
    if (xswitch_values[XSW_VantrelChecksForBoundingSnaps] != 0 && !cursor->boundingSnapSeen)
      panicAt(__LINE__);
    cursor->awaitingBoundingSnap = true;
    if (queueHoldsStore(state)) emitIntervalTimestamps(state);
  }
  // 3.
  state->lastRegSP = 0;
  cursor->dtraceResumed = true;
  const uint64_t resumedPC = cursor->currentPC;
  cursor->currentPC = 0;
  // 4. Values of a record split by the kernel record.
  if (task->fixupEatsRecord) eatFixedUpRecord(state, task);
  if (state->eatCount != 0) {
    uint32_t limit = dt_arch_ops != nullptr ? dt_arch_ops->eatLimit : 0;
    if (limit < 10) limit = 10;
    if (state->eatCount < 0 || static_cast<uint32_t>(state->eatCount) > limit)
      demuxFatalError("Illegal DTrace eat value");
    int32_t d = state->eatCount;
    if (d > available(core)) d = available(core);
    if (state->partialStorePending) {
      if (state->eatCount >= 3) demuxFatalError("Illegal DTrace eat value");
      if (state->eatCount == 2 && d >= 1) {
        state->partialStoreWord = valueAt(core, 0);
        core->advanceTaskAddresses(1);
        --state->eatCount;
        --d;
      }
      if (d == 1) {
        const uint64_t second = valueAt(core, 0);
        core->advanceTaskAddresses(1);
        --state->eatCount;
        --d;
        const DTraceStorePair pair = decodeStorePair(state->partialStoreWord, second);
        const uint64_t address = pair.address;
        const uint32_t size = static_cast<uint32_t>(pair.size);
        const uint64_t data = pair.data;
        uint8_t record[64] = {};
        putU32(record, 8);
        putU32(record + 4, 64);
        putU64(record + 8, resumedPC);
        putU64(record + 24, addressSpaceId(task));
        putU64(record + 32, address);
        putU32(record + 44, (static_cast<uint32_t>(core->core) << 16) + 4);
        putU32(record + 48, size);
        putTargetBytes(record + 56, data, size);
        handleRTrace(core, record, 0);
        state->partialStorePending = false;
      }
    }
    // The atomic's timestamp, when it is still expected, is the oldest value.
    if (state->atomic.timestampPending && d > 0 && d == state->eatCount) {
      state->atomic.timestamp = static_cast<uint32_t>(valueAt(core, d - 1));
      state->atomic.timestampPending = false;
    }
    core->advanceTaskAddresses(d);
    state->eatCount -= d;
    if (state->eatCount == 0) state->splitTimestamp = false;
    return;
  }
  // 5.
  if (state->atomic.parseState != 0) {
    parseAtomicRecord(core, state);
    return;
  }
  // 6.
  if (state->accessKind != 0) resumeAccessRecord(core, state);
}

void flushPendingVolatileLoad(DemuxCoreState* core, uint64_t pc) {
  g_core = core;
  DemuxTask* task = core->current_task;
  if (task == nullptr) return;
  TaskDTraceState* state = &task->dtrace;
  dt_current_as = task->addressSpace;
  if (isConvertedKind(state->accessKind) && separatedVolatile(pc) == 0)
    emitMemoryAccessRecord(state, accessValue(state), unconvertKind(state->accessKind));
  const uint32_t kind = state->accessKind;
  if (!isVolatileKind(kind)) return;
  if (volatileInline()) {
    if (separatedVolatile(pc) != 0) return;
  } else if (controlWordAt(pc) == kind) {
    return;
  }
  emitVolatilePayload(state);
}

bool handleBlockEntryRecord(DemuxCoreState* core, uint64_t address, uint64_t, bool replay) {
  TaskDTraceState* state = enterCore(core);
  // 1.
  if (queueFull(state)) flushDTraceQueue(state, 0, true);
  if (!replay && core->current_task != nullptr) {
    core->current_task->storeTakenPc = 0;
    core->current_task->fixedUpStorePc = 0;
    core->current_task->resumedPc = 0;
    core->current_task->tracePlaced = false;
    core->current_task->watchStoreRecords = false;
  }
  // 2.
  if (!replay && popDueDeferred(core, state)) advanceDeferredCursor(state);
  // 3.
  if (state->atomic.pending()) return resolvePendingAtomic(state, 0);
  // 4.
  if (state->blockOpen) {
    closeCurrentBlock(state);
    dt_current_as = core->current_task->addressSpace;
  }
  // 5. A replayed entry carries the PC itself.
  uint64_t pc;
  if (demux_cpu_major == 4)
    pc = replay ? address : address - 1;
  else
    pc = address & ~uint64_t{1};
  // 6.
  const uint64_t previous = state->blockPC;
  state->blockPC = pc;
  state->blockFrom273 = false;
  state->blockOpen = true;
  if (state->tracedPC == pc) state->tracedPC = 0;
  if (!replay) core->advanceTaskAddresses(1);
  state->remapEnd = 0;
  if (!primaryPass()) core->current_task->wordsPc = pc;
  // Entered at the PC where the dispatch ended (read back from its
  // REG_FROM, nothing entered since): the dispatch ran through that PC, a
  // whole pass of a loop whose entry is the switch point. The block is
  // this dispatch's, and the count at the REG_TO that starts it is that
  // pass, not a timestamp overlapping the newer dispatch's at the same PC.
  if (state->pcAtRegFrom == pc) {
    state->pcAtRegFrom = 0;
    forgetLastTimestampPC(state);
  }
  // 7. The same block again with nothing written for it.
  if (pc == previous && !state->blockHasData) {
    const uint64_t a = replay ? nextPC(pc) : nextPC(nextPC(pc));
    writeDTraceWord(448 + (a % 16));
  }
  // 8.
  state->procedureEntry = false;
  state->preimageLimitPC = 0;
  return true;
}
