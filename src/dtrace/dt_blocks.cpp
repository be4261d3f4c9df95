// The block tracer: moves a task from one known PC to the next. Closing a
// block writes it (with the traced addresses of the blocks passed on the
// way), entries into uninstrumented code are marked, the pending type-5
// record learns where the task went, and a task's stream is (re)started
// from a register state.
#include <cstdint>
#include <cstring>
#include <new>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_kernel_records.h"
#include "demux/run/demux_regsnap.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "dtrace/vantrel_profiler.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// Control words the stream start looks for at its PC.
constexpr uint32_t kWrappedBlock = 496;
constexpr uint32_t kBlockFrom273 = 273;
constexpr uint32_t kUninstrumented = 274;
constexpr uint32_t kUninstrumentedSecond = 275;
constexpr uint32_t kBarrier = 417;
constexpr uint32_t kSeparatedVolatile = 358;

// The type-5 record's fields patched here.
constexpr uint32_t kResumeStatusByte = 20;
constexpr uint32_t kResumeAddressByte = 24;

bool primaryPass() { return vantrel_current_instance == vantrel_primary_instance; }
bool lookaheadPass() {
  return vantrel_current_instance != nullptr &&
         vantrel_current_instance == vantrel_lookahead_instance;
}

const DTArchOps* ops() { return dt_arch_ops; }

uint32_t wordSize() { return demux_dtrace_word_size == 8 ? 8u : 4u; }

// dtraceCoreCursor's own expression, inline here: every block close asks
// for the cursor.
DTraceCoreCursor* cursorOf(DemuxCoreState* core) {
  return std::launder(reinterpret_cast<DTraceCoreCursor*>(core->dtraceCursor));
}

bool switchOn(int32_t index) { return xswitch_values[index] != 0; }

// The core whose current task owns state: the current instance's cores,
// then the core being decoded.
DemuxCoreState* coreOf(TaskDTraceState* state) {
  Vantrel* v = vantrel_current_instance;
  if (v == nullptr) return nullptr;
  if (v->cores != nullptr) {
    for (int32_t i = 0; i < v->coreCount; ++i) {
      DemuxCoreState* c = &v->cores[i];
      if (c->current_task != nullptr && &c->current_task->dtrace == state) return c;
    }
  }
  DemuxCoreState* c = v->decodingCore;
  if (c != nullptr && c->current_task != nullptr && &c->current_task->dtrace == state) return c;
  return nullptr;
}

// A task whose DTrace the decoder follows.
bool hasDTrace(const DemuxTask* task) {
  return task != nullptr && task->addressSpace != nullptr && task->addressSpace->rewindorSupport;
}

DemuxELFInfo* imageOf(const DemuxAddressSpace* as) { return as != nullptr ? as->elfInfo : nullptr; }

uint64_t nextPC(uint64_t pc) {
  return ops() != nullptr && ops()->NextPC != nullptr ? ops()->NextPC(pc) : pc;
}

// pc advanced by steps instructions.
uint64_t advancePC(uint64_t pc, uint32_t steps) {
  for (uint32_t i = 0; i < steps; ++i) pc = nextPC(pc);
  return pc;
}

uint64_t countInstructions(DemuxAddressSpace* as, uint64_t from, uint64_t to) {
  if (ops() == nullptr || ops()->CountInstructions == nullptr) return 0;
  dt_current_as = as;
  return ops()->CountInstructions(as, from, to);
}

// DetectBasicBlockPrologue's kind at pc (0 without the operation).
int32_t prologueKind(uint64_t pc, uint64_t* start) {
  *start = 0;
  if (ops() == nullptr || ops()->DetectBasicBlockPrologue == nullptr) return 0;
  return ops()->DetectBasicBlockPrologue(pc, start);
}

uint64_t blockStartOf(DemuxAddressSpace* as, uint64_t pc) {
  if (ops() == nullptr || ops()->BlockStartFromPC == nullptr) return 0;
  dt_current_as = as;
  return ops()->BlockStartFromPC(as, pc, nullptr, nullptr);
}

uint32_t controlWordAt(uint64_t pc) {
  if (ops() == nullptr || ops()->DetectControlWordInstrumentation == nullptr) return 0;
  return ops()->DetectControlWordInstrumentation(pc);
}

// The block around pc carries the uninstrumented-entry marks.
struct BlockMarks {
  bool first;
  bool second;
};
BlockMarks marksOfBlockAt(DemuxAddressSpace* as, uint64_t pc) {
  uint64_t start = 0, end = 0;
  bool has274 = false, has275 = false;
  findDTraceInstBlock(as, pc, &start, &end, &has274, &has275);
  return {has274, has275};
}

// A register of a register-state record (host order) by the register
// table's entry; false when the back end has no table or the record lacks
// the register.
bool recordRegister(const uint8_t* record, int32_t entry, uint64_t* value) {
  if (ops() == nullptr || ops()->regTable == nullptr) return false;
  return RegSnapshot::getRegister(record, static_cast<uint32_t>(ops()->regTable[entry].low), value);
}

uint32_t loadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t loadU64(const uint8_t* p) {
  return loadU32(p) | static_cast<uint64_t>(loadU32(p + 4)) << 32;
}
void storeU32(uint8_t* p, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The instructions of a whole block, counted once (out of line, as are the
// other rare steps of the block walk: inlined, they make every step save
// and restore registers).
[[gnu::noinline]] int32_t countWholeBlock(DemuxAddressSpace* as, BasicBlockInfo* entry) {
  entry->instCount = static_cast<int32_t>(countInstructions(as, entry->address, entry->blockEnd));
  return entry->instCount;
}

inline int32_t wholeBlockCount(DemuxAddressSpace* as, BasicBlockInfo* entry) {
  return entry->instCount != 0 ? entry->instCount : countWholeBlock(as, entry);
}

void writeBlockAddress(uint64_t address) {
  if (ops() != nullptr && ops()->wrappedBlockWords != 0) {
    const uint64_t wrapped[3] = {kWrappedBlock, address, kWrappedBlock};
    writeDTraceRecord(wrapped, 3);
  } else {
    writeDTraceWord(address);
  }
}

// The traced addresses of the breakdots [0, count) of a block, last first.
[[gnu::noinline]] void writeBreakdots(const uint64_t* breakdots, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) writeBlockAddress(breakdots[i]);
}

// A task that came from inside the block (from) ran only what lies below
// from: its instructions are counted, and the breakdots at or above from
// are not passed again. Returns the breakdots passed.
[[gnu::noinline]] int32_t traceFromInsideBlock(TaskDTraceState* state, DemuxAddressSpace* as,
                                               const BasicBlockInfo* entry, uint64_t pc,
                                               uint64_t from) {
  int32_t traced = entry->breakdotCount;
  while (traced > 0 && entry->breakdots[traced - 1] >= from) --traced;
  state->instCountAccum += static_cast<int32_t>(countInstructions(as, pc, from));
  return traced;
}

// The words a stream started at pc still has to eat before its next
// record (fragmented store, pending store).
int32_t eatCountAtStreamStart(DemuxAddressSpace* as, uint64_t pc) {
  const DTArchOps* a = ops();
  if (a == nullptr) return 0;
  int32_t width = 0, words = 0;
  if (a->FragmentedStoreInstrumentationInternal_ != nullptr &&
      a->FragmentedStoreInstrumentationInternal_(pc, &width, &words, 2))
    return words;
  if (a->StoreHasntHappenedYet == nullptr) return 0;
  const int32_t size = a->StoreHasntHappenedYet(pc);
  if (size <= 0) return 0;
  uint32_t sizeWord = 0;
  if (a->StorePreimageIsSegmented != nullptr &&
      a->StorePreimageIsSegmented(size, as, pc, &sizeWord))
    return static_cast<int32_t>(dt_StoreRecordLength(sizeWord, nullptr, nullptr));
  const int32_t w = static_cast<int32_t>(wordSize());
  if (a->DTraceEatCountAtPC != nullptr) return a->DTraceEatCountAtPC(as, pc) / w;
  return size > w ? size / w + 2 : 2;
}

// The timestamp record whose control word pc loads (its store at most two
// instructions on) is written with offset stores and logged by the pointer
// advance right after that store: until the advance none of its words is
// in the task's log, and a stream started inside it has none to eat. Out
// of line: met only where a stream starts inside a timestamp record.
[[gnu::noinline]] bool recordLoggedAtAdvance(DemuxAddressSpace* as, uint64_t pc) {
  const DTArchOps* a = ops();
  if (a == nullptr || a->IsInstrumentationStoreWithSourceReg == nullptr ||
      a->DTraceEatCountAtPC == nullptr)
    return false;
  int32_t reg = 0;
  for (int32_t i = 0; !a->IsInstrumentationStoreWithSourceReg(pc, &reg); ++i) {
    if (i == 2) return false;
    pc = nextPC(pc);
  }
  // The advance directly after the store: the back end gives its immediate
  // as the words eaten at the instruction after it.
  return a->DTraceEatCountAtPC(as, nextPC(nextPC(pc))) > 0;
}

// A stream started inside an atomic sequence: what the back end tells of
// it, the rest coming from the next register record and the stream.
void detectAtomicAtStreamStart(TaskDTraceState* state, uint64_t pc) {
  const DTArchOps* a = ops();
  if (a == nullptr || a->DetectAtomicInstrumentation == nullptr) return;
  DTraceAtomicState& at = state->atomic;
  int32_t kind = 0, source1 = 0, source2 = 0, status = 0, count = 0, scratch = 0, two = 0;
  uint64_t start = 0, endPC = 0, storePC = 0, loadPC = 0;
  bool beyond = false;
  uint32_t type = 0;
  const DTAtomicOuts outs = {&kind,   &start, &endPC,   &storePC, &loadPC, &source1, &source2,
                             &status, &count, &scratch, &beyond,  &type,   &two};
  if (!a->DetectAtomicInstrumentation(pc, &outs)) return;
  state->eatCount = kind;
  // Before the conditional store nothing of the operation is in the log
  // yet (the back end names no point and no type there): the stream is the
  // task's block alone.
  if (endPC == 0 && storePC == 0 && loadPC == 0) return;
  at.endPC = endPC;
  at.storePC = storePC;
  at.loadPC = loadPC;
  // The first record store's source holds the memory before, the second's
  // the address; the register record names no second pre-image value.
  at.preImageRegs[0] = source1;
  at.preImageRegs[1] = -1;
  at.addressReg = source2;
  at.condValueReg = status;
  at.registersPending = true;
  // The scratch register holds the time only before the record's first
  // store (0: none); after it the time is the oldest value still to eat.
  at.timestampReg = scratch != 0 ? scratch : -1;
  at.timestampPending = scratch == 0;
  at.storeCount = two;
  setAtomicType(state, type);
  at.foundEndPC = endPC;
}

// The register state that starts the task's dispatch (a REG_TO met while
// the task is in none of the interrupts crossed): an interrupt later in the
// dispatch leaves the task's flag set until the previous dispatch's
// REG_FROM, but the block the task entered in this dispatch is still this
// dispatch's, as after a kernel call.
[[gnu::noinline]] bool startsDispatch(const DemuxCoreState* core, const DemuxTask* task) {
  if (task->interruptDepth > task->minInterruptDepth) return false;
  if (core->kernelWords == nullptr || core->kernelIndex < demuxLowestWordIndex()) return false;
  return (core->kernelRecordWord() & ~uint64_t{3}) == KREC_REG_TO;
}

// pc is the start of the open block (or inside its entry sequence).
bool atOpenBlockStart(const TaskDTraceState* state, uint64_t pc, int32_t prologue,
                      uint64_t sequenceStart, uint64_t blockStart) {
  return prologue != 0 ? sequenceStart == state->blockPC
                       : blockStart == pc && pc == state->blockPC;
}

}  // namespace

// --- blocks ---

void clearBlock(TaskDTraceState* state) {
  state->blockOpen = false;
  state->blockIsPrologue = false;
  state->marker274Sent = false;
  state->marker275Sent = false;
  state->lastPCValid = false;
  state->pcAtRegFrom = 0;
  state->preimagePC = 0;
  state->blockHasData = false;
  state->feeEntrySynthesised = false;
  state->feeExitSynthesised = false;
}

void checkPCOrder(TaskDTraceState* state, uint64_t pc) {
  // The log is read backwards: inside a block the PCs must not rise.
  if (switchOn(XSW_VantrelWarnsOnOutOfOrderPC) && state->lastPCValid && pc > state->lastPC)
    demuxFatalError("Out-of-order PCs detected");
  state->lastPC = pc;
  state->lastPCValid = true;
}

void traceBlocksToPC(TaskDTraceState* state, uint64_t pc) {
  if (state->remapEnd != 0 && pc > state->remapStart && pc <= state->remapEnd)
    pc = state->remapStart;
  if (pc == state->tracedPC) return;
  DemuxAddressSpace* as = state->addressSpace;
  DemuxELFInfo* image = imageOf(as);
  if (image == nullptr) {
    state->tracedPC = pc;
    return;
  }
  auto* entry = static_cast<BasicBlockInfo*>(state->blockCache);
  if (entry == nullptr || entry->address != pc) {
    entry = image->basicBlockAt(pc);
    state->blockCache = entry;
  }
  int32_t traced = entry->breakdotCount;
  const uint64_t from = state->tracedPC;
  if (entry->address < from && from < entry->blockEnd)
    traced = traceFromInsideBlock(state, as, entry, pc, from);
  else
    state->instCountAccum += wholeBlockCount(as, entry);
  if (traced > 0 && primaryPass()) writeBreakdots(entry->breakdots, traced);
  state->tracedPC = pc;
}

void closeCurrentBlock(TaskDTraceState* state) {
  if (lookaheadPass()) {
    // Closed as the primary closes it: a block left open would be traced to
    // again from wherever the task goes next, counting its instructions twice.
    traceBlocksToPC(state, state->blockPC);
    clearBlock(state);
    return;
  }
  DemuxCoreState* core = coreOf(state);
  DTraceCoreCursor* cursor = core != nullptr ? cursorOf(core) : nullptr;
  emitIntervalTimestamps(state);
  traceBlocksToPC(state, state->blockPC);
  if (cursor != nullptr && cursor->cswitchPending)
    completeCoreSwitchPatch(cursor, state->blockPC, static_cast<uint32_t>(core->instCount));

  if (!switchOn(XSW_DTraceFatBBs)) {
    writeDTraceWord(state->blockPC);
  } else if (core != nullptr && core->applyInstructionCount(state->blockPC)) {
    const uint32_t count = static_cast<uint32_t>(core->instCount);
    const bool progress = core->instCount > 0 && count != 0xFFFFFFFFu;
    const uint64_t time =
        normalizeTimestamp(cursor, core->core, core->nextTime, demux_sub_tick_shift > 0, progress);
    const uint64_t record[4] = {state->blockPC, time & 0xFFFFFFFFu,
                                encodeInstDistance(state->blockPC, count), state->blockPC};
    writeDTraceRecord(record, 4);
    forgetLastTimestampPC(state);
    if (state->pendingRTraceOffset != 0 && core->instCount > 0)
      completePendingRTraceRecord(state, state->blockPC, count);
    if (switchOn(XSW_VantrelBranchCoverage))
      profilerCountBlock(core->current_task, state->blockPC, time, count);
  } else {
    // Without a time for the block the rest of the trace cannot be placed.
    closeDTraceOutput();
  }

  if (state->blockFrom273) {
    writeDTraceWord(kBlockFrom273);
    state->blockFrom273 = false;
  }
  clearBlock(state);
}

// --- task progress ---

bool advanceTaskToPC(DemuxCoreState* core, DemuxTask* task, uint64_t pc) {
  // 1.
  if (!hasDTrace(task)) return true;
  task->tracePlaced = true;
  task->watchStoreRecords = true;
  TaskDTraceState* state = &task->dtrace;
  DemuxAddressSpace* as = task->addressSpace;
  dt_current_as = as;
  DTraceCoreCursor* cursor = cursorOf(core);

  // 2.
  if (state->dtqLength >= 0 && state->dtqCount == static_cast<uint32_t>(state->dtqLength))
    flushDTraceQueue(state, pc, false);
  flushPendingVolatileLoad(core, pc);
  popDeferredAtRecord(core, task, pc);
  dt_current_as = as;

  // 3.
  if (!task->interruptChanged || startsDispatch(core, task)) {
    const bool switchedOut = cursor->notExecuting;
    if (cursor->cswitchPending) completeCoreSwitchPatch(cursor, pc, 0);
    if (state->atomic.pending() && !resolvePendingAtomic(state, pc)) return false;
    dt_current_as = as;
    uint64_t sequenceStart = 0;
    const int32_t prologue = prologueKind(pc, &sequenceStart);
    const uint64_t blockStart = blockStartOf(as, pc);
    if (state->blockOpen) {
      if (atOpenBlockStart(state, pc, prologue, sequenceStart, blockStart)) {
        // The task is still at the start of its open block.
      } else if (cursor->lastRegTaskNumber != 0 && task->uniqueTid != 0 &&
                 cursor->lastRegTaskNumber != task->uniqueTid) {
        clearBlock(state);
      } else if (!switchedOut) {
        closeCurrentBlock(state);
        dt_current_as = as;
        cursor->dtraceResumed = true;
      }
    }
    if (!switchedOut) {
      const BlockMarks marks = marksOfBlockAt(as, pc);
      dt_current_as = as;
      if (marks.first && prologue == 0 && blockStart != pc) {
        if (!state->marker274Sent) {
          writeDTraceWord(kUninstrumented);
          state->marker274Sent = true;
          if (marks.second && !state->marker275Sent) {
            writeDTraceWord(kUninstrumentedSecond);
            state->marker275Sent = true;
          }
        }
        if (state->pendingRTraceOffset != 0) completePendingRTraceRecord(state, 0, 0);
      }
      traceBlocksToPC(state, pc);
    }
  }

  // 4.
  if (lookaheadPass() && core->timestamps != nullptr) core->timestamps->setLastValue(pc);
  return true;
}

namespace {

// pc lies in the open block where the trace read back so far can still
// reach it: read backwards, the task's PC does not rise inside a block, so
// a pc above the trace's position in the block was an earlier pass.
bool reachesInOpenBlock(const TaskDTraceState* state, uint64_t pc) {
  if (!isPCInBlockOf(state->addressSpace, pc, state->blockPC)) return false;
  const uint64_t traced = state->tracedPC;
  return traced >= pc || !isPCInBlockOf(state->addressSpace, traced, state->blockPC);
}

}  // namespace

bool leavesOpenBlock(DemuxTask* task, uint64_t pc) {
  if (!hasDTrace(task) || !task->dtrace.blockOpen) return false;
  dt_current_as = task->addressSpace;
  uint64_t sequenceStart = 0;
  const int32_t prologue = prologueKind(pc, &sequenceStart);
  return !atOpenBlockStart(&task->dtrace, pc, prologue, sequenceStart,
                           blockStartOf(task->addressSpace, pc));
}

uint64_t notAboveTracedPosition(DemuxTask* task, uint64_t pc) {
  if (!hasDTrace(task)) return pc;
  const TaskDTraceState* state = &task->dtrace;
  const uint64_t traced = state->tracedPC;
  DemuxELFInfo* image = imageOf(task->addressSpace);
  if (image == nullptr || traced == 0 || traced >= pc) return pc;
  // No block end between the two: going on from pc the task cannot come
  // back to the traced position without passing it again.
  const BasicBlockInfo* entry = image->basicBlockAt(traced);
  return entry != nullptr && pc < entry->blockEnd ? traced : pc;
}

void closeBlockLeftBefore(DemuxCoreState* core, DemuxTask* task, uint64_t pc) {
  if (!hasDTrace(task) || !task->dtrace.blockOpen || cursorOf(core)->notExecuting) return;
  TaskDTraceState* state = &task->dtrace;
  if (reachesInOpenBlock(state, pc)) return;
  closeCurrentBlock(state);
  dt_current_as = task->addressSpace;
}

void syncTaskPC(DemuxCoreState* core, uint64_t pc) {
  DemuxTask* task = core->current_task;
  if (!hasDTrace(task)) return;
  task->tracePlaced = true;
  task->watchStoreRecords = true;
  TaskDTraceState* state = &task->dtrace;
  dt_current_as = task->addressSpace;
  PopDeferredDTraceUntil(core, pc, false, false);
  if (state->blockOpen) {
    // A PC inside the open block keeps it open: the pop above brought the
    // deferred list there.
    if (!reachesInOpenBlock(state, pc)) closeCurrentBlock(state);
  }
  traceBlocksToPC(state, pc);
}

void noteTaskSwitchPC(DemuxCoreState* core, uint64_t pc) {
  DemuxTask* task = core->current_task;
  if (task != nullptr) PopDeferredDTraceUntil(core, pc, false, false);
  cursorOf(core)->notExecuting = true;
  if (task != nullptr) task->dtrace.deferred.switchPC = pc;
  if (task != nullptr) task->noteResumedAt(pc);
}

namespace {

// The record of the store pending at pc, logged before the task stopped
// there, is not eaten where the older stretch of its trace ends: the
// look-ahead is capturing it for the newer stretch (armed at the kernel
// record where the task resumed; eaten here, the capture would take an
// older store's), or the newer stretch resumed at pc and took nothing there
// (it logged nothing before its next kernel record; a fix-up record that
// named the store takes nothing on the primary), so it ran the store and
// the record gives it here.
bool storeRecordKept(const DemuxTask* task, uint64_t pc) {
  const TaskDTraceState& state = task->dtrace;
  if (lookaheadPass() && state.storesToEnqueue > 0 && state.enqueuePC == pc) return true;
  return task->resumedPc == pc &&
         (!storeTaken(task, pc) || task->storeTakenPc == task->fixupTakenPc);
}

}  // namespace

void prepareDeferredAtSwitch(DemuxTask* task, uint64_t pc) {
  if (task == nullptr) return;
  // The core the task was just dispatched on.
  DemuxCoreState* core = nullptr;
  Vantrel* v = vantrel_current_instance;
  if (v != nullptr && v->cores != nullptr) {
    for (int32_t i = 0; i < v->coreCount && core == nullptr; ++i)
      if (v->cores[i].current_task == task) core = &v->cores[i];
  }
  TaskDTraceState* state = &task->dtrace;
  DemuxAddressSpace* as = task->addressSpace;
  const DTArchOps* a = ops();
  if (a != nullptr && a->eatsBeforeStore != 0) {
    const uint64_t p = state->remapped ? state->remapEnd : pc;
    dt_current_as = as;
    // The record of a store not yet performed was logged before the switch.
    const DTAtomicOuts none = {};
    const bool storePending =
        a->StoreHasntHappenedYet != nullptr && a->StoreHasntHappenedYet(p) != 0 &&
        !(a->DetectAtomicInstrumentation != nullptr && a->DetectAtomicInstrumentation(p, &none));
    if (storePending && !storeRecordKept(task, p) && a->DTraceEatCountAtPC != nullptr) {
      state->eatCount = a->DTraceEatCountAtPC(as, p) / static_cast<int32_t>(wordSize());
      state->lastRegSP = 0;
    }
    pc = p;
  }
  if (core != nullptr) prepareDeferredDTrace(core, pc);
}

// --- stream start ---

void streamInitializationDTrace(DemuxCoreState* core, const uint8_t* record) {
  const uint32_t type = loadU32(record);
  const uint64_t recordPC = loadU64(record + 8);
  uint64_t pcRegister = 0;
  const bool pcReadable = recordRegister(record, DT_REG_PC, &pcRegister);
  const bool pcChange = type == RTRACE_TYPE_REG_SNAPSHOT && pcReadable && pcRegister != recordPC;
  if (type != RTRACE_TYPE_REG_FROM && !pcChange)
    demuxFatalError(
        "streamInitializationDTrace should only be passed REGSNAP_END RegStateRecords.");
  DemuxTask* task = core->current_task;
  if (task == nullptr) return;
  TaskDTraceState* state = &task->dtrace;
  DemuxAddressSpace* as = task->addressSpace;
  DTraceCoreCursor* cursor = cursorOf(core);
  const DTArchOps* a = ops();
  uint64_t p = recordPC;

  // 1.
  task->needsResync = false;
  dt_current_as = as;

  // 2.
  uint64_t returnAddress = 0;
  const bool returnReadable = recordRegister(record, DT_REG_RETURN, &returnAddress);
  if (a != nullptr && a->IsStreamStartInstruction != nullptr) {
    state->preimageLimitPC =
        pcReadable && returnReadable && a->IsStreamStartInstruction(pcRegister) ? returnAddress : 0;
  }

  // 3. Uninstrumented code continues at its return address.
  if (isUninstrumentedPC(core, p)) {
    const DemuxELFInfo* image = imageOf(as);
    const bool debugBreak =
        !isNotDebugBreakPC(core, p) || (image != nullptr && p == image->debugBreakAddress);
    dt_current_as = as;
    p = !debugBreak && returnReadable && !isUninstrumentedPC(core, returnAddress) ? returnAddress
                                                                                  : 0;
    dt_current_as = as;
  }

  // 4.
  task->lastFixupPC = p;
  state->deferred.switchPC = 0;
  state->eatCount = 0;
  task->fixupEatsRecord = false;
  clearBlock(state);
  state->feeProc = findInstrumentedProcedure(as, p);
  state->tracedPC = p;
  task->tracePlaced = true;
  task->watchStoreRecords = true;
  if (cursor->currentPC == 0 && as != nullptr && as->rewindorSupport) cursor->currentPC = p;
  cursor->currentTaskNumber = task->uniqueTid;

  // 5.
  dt_current_as = as;
  // On every ISA: a newer stretch that resumed at the store and took
  // nothing there ran it, and the record gives it here (eaten, the store
  // was lost and the pairs before it shifted).
  const bool kept = a != nullptr && storeRecordKept(task, p);
  state->eatCount = kept ? 0 : eatCountAtStreamStart(as, p);
  // A capture the look-ahead armed where the task resumed (after an
  // interruption that restarts the stream here) and has not filled yet is
  // of this very record, which the task ran on from here: its words are the
  // store's pairs, and eaten here the capture would take an older store's.
  // The primary, which pulled them, still eats them.
  if (lookaheadPass() && state->storesToEnqueue > 0) state->eatCount = 0;
  dt_current_as = as;

  // 6.
  uint64_t sequenceStart = 0;
  const int32_t prologue = prologueKind(p, &sequenceStart);
  if (prologue == 1) {
    state->blockPC = sequenceStart;
    state->blockOpen = true;
  } else if (prologue == 3) {
    state->blockPC = sequenceStart;
    state->blockOpen = true;
    state->blockFrom273 = true;
    state->blockIsPrologue = true;
  } else {
    state->blockPC = p;
    state->blockOpen = true;
    if (blockStartOf(as, p) != p) {
      // Mid-block: the task entered its procedure before the trace began.
      if (p != 0 && !task->deepInterrupt) state->procedureEntry = true;
      clearBlock(state);
    }
  }

  // 7.
  int32_t width = 0;
  if (state->eatCount > 0 ||
      (a != nullptr && a->PreimageLoaded != nullptr && a->PreimageLoaded(p, &width)))
    computePreimagePC(state, p);
  dt_current_as = as;

  // 8.
  if (marksOfBlockAt(as, p).first) state->marker274Sent = true;
  dt_current_as = as;

  // 9.
  detectAtomicAtStreamStart(state, p);

  // 10.
  const uint32_t control = controlWordAt(p);
  if (control == 352 || control == 367 || control == 380 || (control >= 336 && control <= 341))
    state->accessKind = static_cast<uint16_t>(control);
  else if (control == kBarrier)
    state->eatCount = recordLoggedAtAdvance(as, p) ? 0 : 2;
  if (a != nullptr && a->DetectSeparatedVolatile != nullptr &&
      a->DetectSeparatedVolatile(p) == kSeparatedVolatile) {
    if (control == kSeparatedVolatile) {
      state->eatCount = 2;
    } else {
      int32_t reg = 0;
      const bool stored = a->IsInstrumentationStoreWithSourceReg != nullptr &&
                          a->PreviousPC != nullptr &&
                          a->IsInstrumentationStoreWithSourceReg(a->PreviousPC(p), &reg);
      state->eatCount = stored ? 1 : 0;
    }
  }
  const uint64_t ahead = nextPC(nextPC(p));
  if (controlWordAt(ahead) == kBarrier) state->eatCount = recordLoggedAtAdvance(as, ahead) ? 0 : 1;

  // 11.
  task->deepInterrupt = false;
}

// --- the pending type-5 record ---

void completePendingRTraceRecord(TaskDTraceState* state, uint64_t pc, uint32_t count) {
  if (state->pendingRTraceOffset == 0)
    ERROR_EXIT(-1, "PANIC @ %s(%d)\n", "vantrel_dtrace", __LINE__);
  if (!state->marker274Sent || state->marker275Sent) {
    const uint64_t address =
        state->marker275Sent ? ~uint64_t{0} : advancePC(pc, count > 0 ? count - 1 : 0);
    uint8_t bytes[8];
    storeU32(bytes, static_cast<uint32_t>(address));
    storeU32(bytes + 4, static_cast<uint32_t>(address >> 32));
    rewriteRTraceBytes(state->pendingRTraceOffset, kResumeAddressByte, bytes, 8);
  }
  uint8_t status[4];
  storeU32(status, state->marker274Sent ? 4u : 0u);
  rewriteRTraceBytes(state->pendingRTraceOffset, kResumeStatusByte, status, 4);
  state->pendingRTraceOffset = 0;
}

void abandonPendingRTraceRecord(TaskDTraceState* state) { abandonPendingResume(state); }

// --- lookups ---

const void* findInstrumentedProcedure(DemuxAddressSpace* addressSpace, uint64_t pc) {
  DemuxELFInfo* image = imageOf(addressSpace);
  return image != nullptr ? findFeeProcedure(image, addressSpace, pc) : nullptr;
}

bool isPCInBlockOf(DemuxAddressSpace* addressSpace, uint64_t pc, uint64_t blockPC) {
  if (pc < blockPC) return false;
  uint64_t start = 0, end = 0;
  findDTraceInstBlock(addressSpace, blockPC, &start, &end, nullptr, nullptr);
  return end >= pc;
}

// --- the timestamp queue's hooks ---

void installBlockTraceHooks() {
  static const DemuxTimestampTraceHooks hooks = {
      .syncTaskPC = [](DemuxCoreState* core, DemuxTask*, uint64_t pc) { syncTaskPC(core, pc); },
      .traceBlocksToPC =
          [](DemuxCoreState*, DemuxTask* task, uint64_t pc) {
            if (!hasDTrace(task)) return;
            // A block close has usually just traced to pc: no remapping and
            // nothing left to walk, so the call is skipped.
            const TaskDTraceState& state = task->dtrace;
            if (state.remapEnd == 0 && pc == state.tracedPC) return;
            traceBlocksToPC(&task->dtrace, pc);
          },
      .instructionCount = [](DemuxTask* task) { return &task->dtrace.instCountAccum; },
  };
  demux_timestamp_trace_hooks = hooks;
}
