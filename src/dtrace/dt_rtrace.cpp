// RTrace records: the self-describing records of "demuxed_rtrace" that
// arrive from the kernel's RTRACE records and from records other units
// build. Each is brought into host byte order once, its ids normalised, and
// register states drive the task's trace state (nested activities,
// debugger-break frames, stream start) before the record is written with
// its dtrace reference. Compressed register states from the kernel's
// REG_TO / REG_FROM / REG_SNAPSHOT records are rebuilt into register
// records here too.
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_kernel_records.h"
#include "demux/run/demux_regsnap.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// Register groups start at this offset, and value and register records must be at least this long,
// so the fixed fields up to offset 55 can be read without further checks.
constexpr uint32_t kHeadBytes = 56;
constexpr uint32_t kLengthLimit = 4608;
constexpr uint32_t kIllegalLength = 131076;
// These three flags live in the word at offset 44 of a register record.
constexpr uint32_t kFlagUninstrumented = 1u << 0;
constexpr uint32_t kFlagSameFramePCChange = 1u << 3;
constexpr uint32_t kFlagDebugBreak = 1u << 4;

// Records are host-order (little-endian) words once corrected.
uint32_t getU32(const uint8_t* p) {
  // Built byte by byte, so the pointer needs no alignment and the result does not depend on the
  // host's own byte order.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t getU64(const uint8_t* p) {
  return static_cast<uint64_t>(getU32(p)) | static_cast<uint64_t>(getU32(p + 4)) << 32;
}
void putU32(uint8_t* p, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) {
  putU32(p, static_cast<uint32_t>(v));
  putU32(p + 4, static_cast<uint32_t>(v >> 32));
}
// n bytes (4 or 8) in target byte order.
void putTarget(uint8_t* p, uint64_t v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // With n = 4 and v = 0x11223344, a big-endian target gets 0x11 first (shift 24) and a
    // little-endian one gets 0x44 first. Bits of v above n bytes are dropped.
    const int32_t shift = demux_target_big_endian != 0 ? 8 * (n - 1 - i) : 8 * i;
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}
uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

bool primaryPass() { return vantrel_current_instance == vantrel_primary_instance; }
bool lookaheadPass() {
  // The null test matters: without it, a null current instance would compare equal to an absent
  // lookahead instance.
  return vantrel_lookahead_instance != nullptr &&
         vantrel_current_instance == vantrel_lookahead_instance;
}
bool switchOn(int32_t index) { return xswitch_values[index] != 0; }

bool isValueType(uint32_t type) { return type >= 7 && type <= 13; }
bool isRegisterType(uint32_t type) {
  return type == RTRACE_TYPE_REG_FROM || type == RTRACE_TYPE_REG_TO ||
         type == RTRACE_TYPE_REG_SNAPSHOT;
}

// The record's type and length in host order, whether or not the record
// has been corrected yet: a first word of 256 or more is still in the
// target's order.
void headOf(const uint8_t* record, uint32_t* type, uint32_t* length) {
  *type = getU32(record);
  *length = getU32(record + 4);
  // A big-endian type 7 lies in memory as 00 00 00 07 and reads here as 0x07000000, which is at
  // least 256, so both words are swapped. Once corrected it reads as 7 and is left alone.
  if (*type >= 256 && demux_target_big_endian != 0) {
    *type = swap32(*type);
    *length = swap32(*length);
  }
}

// Bytes a record of the type must hold for the fields read of it.
uint32_t minimumLength(uint32_t type) {
  if (isValueType(type) || isRegisterType(type)) return kHeadBytes;
  // The last 64-bit field that correctRTraceByteOrder rearranges in a type 80 record starts at 32
  // and so ends at 40.
  if (type == 80) return 40;
  // The type and length words alone.
  return 8;
}

// Offset of the record's PC field; 0 when it has none.
uint32_t pcFieldOffset(uint32_t type) {
  switch (type) {
    case 7: case 8: case 10: case 12: case 13: case 49: case 50: case 53: case 63: case 68:
      return 8;
    case 64: case 72:
      return 32;
    default:
      // 0 can stand for "none" because offset 0 always holds the type word.
      return 0;
  }
}

// Whether the address space's records are decoded: instrumented, loaded
// (loading it now when it is not yet) and not ignored.
bool addressSpaceDecodes(DemuxAddressSpace* as) {
  // The order counts: init() runs only for an address space with rewindorSupport, and usable is
  // read only after init() has succeeded.
  return as != nullptr && as->rewindorSupport && as->init() && as->usable;
}

// The register table of the target; the generic back end has none, and
// then no register can be found in a register record.
const DTArchRegPair* registerTable() {
  return dt_arch_ops != nullptr ? dt_arch_ops->regTable : nullptr;
}
bool recordRegister(const uint8_t* record, int32_t entry, uint64_t* value) {
  const DTArchRegPair* table = registerTable();
  // The value is left untouched here, so callers set it to 0 beforehand when they use it without
  // checking the result.
  if (table == nullptr) return false;
  return RegSnapshot::getRegister(record, static_cast<uint32_t>(table[entry].low), value);
}

bool instrumented(DemuxCoreState* core, uint64_t pc) { return !isUninstrumentedPC(core, pc); }

void setNewestQueuedValue(DemuxCoreState* core, uint64_t pc) {
  // Does nothing outside the lookahead pass, which is the pass where preimageTime fills the same
  // queue.
  if (lookaheadPass() && core->timestamps != nullptr) core->timestamps->setLastValue(pc);
}

DTraceCoreCursor* cursorOf(DemuxCoreState* core) {
  static DTraceCoreCursor none;
  DTraceCoreCursor* c = core != nullptr ? dtraceCoreCursor(core) : nullptr;
  if (c != nullptr) return c;
  // The shared fallback is reset on each use, so nothing written through it by one caller reaches
  // the next. Callers can therefore use the result without a null check.
  none = DTraceCoreCursor{};
  return &none;
}

int32_t coreNumber(const DemuxCoreState* core) { return core != nullptr ? core->core : 0; }

// Whether L lies where a debugger must not have moved a task's PC: inside
// store instrumentation, inside a block prologue or at a dangerous
// destination.
bool insideInstrumentation(uint64_t pc) {
  const DTArchOps* ops = dt_arch_ops;
  if (ops == nullptr) return false;
  int32_t width = 0, words = 0, reg = 0;
  // Each back-end hook is optional; a missing one counts as "not inside" and the next test
  // decides.
  if (ops->FragmentedStoreInstrumentationInternal_ != nullptr &&
      ops->FragmentedStoreInstrumentationInternal_(pc, &width, &words, 0))
    return true;
  if (ops->IsInstrumentationStoreWithSourceReg != nullptr &&
      ops->IsInstrumentationStoreWithSourceReg(pc, &reg))
    return true;
  uint64_t start = 0;
  // A PC exactly at the prologue's start is acceptable; only one past the start counts as inside.
  if (ops->DetectBasicBlockPrologue != nullptr && ops->DetectBasicBlockPrologue(pc, &start) != 0 &&
      start != pc)
    return true;
  return ops->IsDangerousPcChangeDest != nullptr && ops->IsDangerousPcChangeDest(pc);
}

// Nested activities and debugger-break frames from the stack pointer of a
// REG_FROM / REG_TO record of the traced task.
void followStackFrames(DemuxCoreState* core, DemuxTask* task, uint8_t* record, uint32_t type,
                       uint64_t pc, uint64_t sp) {
  // Compares this record's stack pointer and PC with those the previous register record left in
  // lastRegSP and lastRegPC. A lower stack pointer can open a frame, and a REG_FROM at a higher or
  // saved one closes frames. The pointer refers to the task's own member, so it stays valid across
  // handleInterruptEnd and handleInterruptBegin and shows whatever state they leave there.
  TaskDTraceState* state = &task->dtrace;
  DTraceCoreCursor* cursor = cursorOf(core);
  // handleRTrace may have just added kFlagDebugBreak to this word, so it must run that step before
  // calling here.
  uint32_t flags = getU32(record + 44);
  bool newFrame = false;
  // With lastRegSP 0x1000 and sp 0xf00 the stack has grown downwards. That counts as a new frame
  // only if something is pending below; otherwise it is taken as ordinary stack use by the same
  // code.
  if (!task->interruptChanged && state->lastRegSP != 0 && sp < state->lastRegSP) {
    const bool nothingPending =
        state->eatCount == 0 && state->accessKind == 0 && !cursor->notExecuting;
    if (!nothingPending) {
      task->handleInterruptEnd();
      state->lastRegSP = sp;
      state->inBreakFrame = true;
      newFrame = true;
    }
  } else if (state->lastRegSP == 0 && (flags & kFlagDebugBreak) != 0) {
    task->handleInterruptEnd();
    state->lastRegSP = sp;
    // breakSP is set only in this branch; the test against sp further down uses it to notice that
    // the break frame has been left.
    state->breakSP = sp;
    state->inBreakFrame = true;
    newFrame = true;
  }
  // After opening a frame there is nothing older to compare with, so the closing and PC-change
  // checks are skipped for that record.
  if (!newFrame && type == RTRACE_TYPE_REG_FROM) {
    if (state->inBreakFrame) {
      // Decoding is prepared from the start of the instrumentation sequence that holds pc, if the
      // back end finds one; a result of 0 keeps pc itself.
      uint64_t resume = pc;
      if (dt_arch_ops != nullptr && dt_arch_ops->InstrumentationSequenceStart != nullptr) {
        const uint64_t start = dt_arch_ops->InstrumentationSequenceStart(state->addressSpace, pc);
        if (start != 0) resume = start;
      }
      // With breakSP 0x1000 and sp 0x1040 the stack has unwound past the break frame, so one saved
      // state is taken back.
      if (state->breakSP != 0 && state->breakSP < sp) {
        // Read before handleInterruptBegin, since that call works on the very state that
        // savedState hangs from.
        const uint64_t savedPC = state->savedState != nullptr ? state->savedState->lastRegPC : 0;
        task->handleInterruptBegin(savedPC);
        prepareDeferredDTrace(core, resume);
        setNewestQueuedValue(core, pc);
      }
      // The chain is searched before anything is closed. An sp that matches no saved state must
      // leave the frames alone; without this search the loop below would run on to the end of the
      // chain.
      bool found = false;
      for (const TaskDTraceState* s = state->savedState; s != nullptr; s = s->savedState)
        if (s->lastRegSP == sp && s->lastRegPC != 0) found = true;
      if (found) {
        while (state->lastRegSP != sp && state->savedState != nullptr) {
          task->handleInterruptBegin(state->savedState->lastRegPC);
          setNewestQueuedValue(core, pc);
        }
        prepareDeferredDTrace(core, resume);
      }
    }
    // Read after the frames above were closed, so the PC is compared with the one of the frame
    // that is now current.
    const uint64_t last = state->lastRegPC;
    if (cursor->notExecuting && last != 0 && last != pc &&
        (instrumented(core, last) || instrumented(core, pc))) {
      // A task moved away from the middle of instrumentation leaves a sequence that cannot be
      // completed, so decoding stops here instead of continuing out of step.
      if (insideInstrumentation(last))
        demuxFatalError(
            "The PC of task %s (0x%I64x) was changed into the middle of KELVARION Rewindor "
            "instrumentation (0x%I64x).\nThat prevents further decoding of the log.",
            task->name != nullptr ? task->name : "", task->tid, last);
      // Acted on at once: this branch is reached only for a REG_FROM, so the stream restart just
      // below runs in the same call.
      task->needsResync = true;
      task->dtraceReentry = true;
    }
  }
  // Only a REG_FROM can restart the stream: the stream start refuses a
  // REG_TO as fatal, and a REG_TO of a waiting task is ordinary input.
  if (task->needsResync && type == RTRACE_TYPE_REG_FROM) streamInitializationDTrace(core, record);
  const uint32_t delta = dt_arch_ops != nullptr ? dt_arch_ops->callStackDelta : 0;
  // A debug break may leave the stack pointer callStackDelta above the last one. With lastRegSP
  // 0x1000 and a delta of 8, 0x1008 still counts as the same frame, but only when the break flag
  // is set.
  const bool sameFrame = sp == state->lastRegSP ||
                         ((flags & kFlagDebugBreak) != 0 && sp == state->lastRegSP + delta);
  if (type == RTRACE_TYPE_REG_FROM && sameFrame && pc != state->lastRegPC &&
      (instrumented(core, pc) || instrumented(core, state->lastRegPC))) {
    // The flag goes back into the record because the record is written only after this function
    // returns.
    flags |= kFlagSameFramePCChange;
    putU32(record + 44, flags);
    setNewestQueuedValue(core, pc);
  }
  // These two stores must stay last, as the tests above need the previous record's values.
  state->lastRegSP = sp;
  state->lastRegPC = pc;
}

// The pre-image values, address, conditional-store value and timestamp an
// atomic operation waits for, from the task's own register record.
void takeAtomicRegisters(TaskDTraceState* state, const uint8_t* record) {
  // A negative register number means that item is not awaited. Each item is stored only if its
  // register is found in the record, so a missing register leaves the earlier value in place.
  DTraceAtomicState& a = state->atomic;
  uint64_t v = 0;
  for (int32_t i = 0; i < 2; ++i)
    if (a.preImageRegs[i] >= 0 &&
        RegSnapshot::getRegister(record, static_cast<uint32_t>(a.preImageRegs[i]), &v))
      a.preImage.values[i] = v;
  if (a.addressReg >= 0 &&
      RegSnapshot::getRegister(record, static_cast<uint32_t>(a.addressReg), &v)) {
    a.preImage.address = v;
    a.postImage.address = v;
  }
  if (a.condValueReg >= 0 &&
      RegSnapshot::getRegister(record, static_cast<uint32_t>(a.condValueReg), &v))
    a.condValue = v;
  if (a.timestampReg >= 0 &&
      RegSnapshot::getRegister(record, static_cast<uint32_t>(a.timestampReg), &v)) {
    // The atomic's timestamp is the low 32 bits of the register. If the register is not found,
    // timestampPending stays set.
    a.timestamp = static_cast<uint32_t>(v);
    a.timestampPending = false;
  }
  // Cleared even if some registers were missing, so handleRTrace does not consult a later record
  // for the same operation.
  a.registersPending = false;
}

// The time of a kernel pre-image (type 13); false when the record is to
// be dropped.
bool preimageTime(DemuxCoreState* core, const uint8_t* record, uint64_t pc, uint64_t* time) {
  // The lookahead pass works out the time from the record and queues it; any other pass takes its
  // time from the queue. The passes therefore have to agree on which type 13 records reach this
  // point.
  if (lookaheadPass()) {
    if (core->timestamps == nullptr) return false;
    uint32_t t = getU32(record + 52);
    uint32_t global = t;
    // If the conversion fails, the raw 32-bit word from the record is used as it is.
    if (core->convertUserTimestamp(t, &global)) t = global;
    *time = static_cast<uint64_t>(vantrel_current_instance->timestampHighWord(t)) << 32 | t;
    // The time was joined from two halves: a high word of 2 and t = 5 give 0x200000005.
    core->timestamps->push_front(*time, pc, false);
    return true;
  }
  int32_t count = 0;
  uint64_t value = 0;
  if (core->timestamps == nullptr || !core->timestamps->pop(time, &count, &value)) {
    gen_warning("Failed to get timestamp for atomic preimage in handleRTrace.");
    return false;
  }
  return true;
}

}  // namespace

// --- rtrace ---

bool isKnownRTraceType(uint32_t type) {
  // This range is wider than the value types: 14 and 15 are known types but get none of the
  // value-record treatment.
  if (type >= 7 && type <= 15) return true;
  switch (type) {
    case 17: case 49: case 50: case 53: case 54: case 55: case 80: case 248:
      return true;
    case 122:
      return switchOn(XSW_RWDPriorityAndRealTID);
    default:
      return type >= 118 && type <= 121;
  }
}

// Callers that know the enclosing buffer pass its size. handleRTrace passes the record's own
// length, which makes the container test pass, so the bound must already have been checked by
// then, as rtraceRecordFits does.
bool rtraceLengthAcceptable(uint32_t type, uint32_t length, uint32_t containerBytes) {
  if (length >= kIllegalLength || length < minimumLength(type) || length > containerBytes) {
    gen_warning("Illegal rtrace record length (attr=0x%2.2x, len=0x%x)\n", type, length);
    return false;
  }
  // The limit itself is allowed: 4608 passes and 4609 is refused.
  if (length > kLengthLimit) {
    gen_warning("rtrace record size exceeds limit (attr=0x%2.2x, len=0x%x)\n", type, length);
    return false;
  }
  return true;
}

// Works in two steps: every 32-bit word is swapped, then the halves of the 64-bit fields are
// exchanged. A big-endian 0x1122334455667788 becomes the words 0x11223344 and 0x55667788 after the
// first step, which read together as 0x5566778811223344 until the second step puts the low half
// first. The length must have been checked beforehand, because the loop writes that far.
void correctRTraceByteOrder(uint8_t* record) {
  const uint32_t first = getU32(record);
  // A corrected record has a type below 256, so a second call changes nothing. This lets records
  // built in host order pass through handleRTrace as well.
  if (first < 256 || demux_target_big_endian == 0) return;
  const uint32_t type = swap32(first);
  const uint32_t length = swap32(getU32(record + 4));
  // For value records only the head is converted and the data after it stays in target order.
  // Other records are converted to the last whole word, which includes the register groups.
  const uint32_t bytes = isValueType(type) ? kHeadBytes : (length & ~3u);
  // Written apart from the loop, which starts at 4, because its swapped value is already known.
  putU32(record, type);
  for (uint32_t at = 4; at + 4 <= bytes; at += 4) putU32(record + at, swap32(getU32(record + at)));
  static const uint32_t valueHalves[] = {8, 24, 32, 40};
  // Unlike in value records, offset 40 is not listed: here 40 and 44 are two separate 32-bit
  // words, the interrupt depth and the flags.
  static const uint32_t registerHalves[] = {8, 24, 32};
  static const uint32_t type80Halves[] = {8, 16, 24, 32};
  const uint32_t* halves;
  int32_t count;
  if (isValueType(type)) {
    halves = valueHalves;
    count = 4;
  } else if (isRegisterType(type)) {
    halves = registerHalves;
    count = 3;
  } else if (type == 80) {
    halves = type80Halves;
    count = 4;
  } else {
    gen_warning("Unrecognized attr for endian correction: %x\n", type);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    // A field that would reach past the converted bytes is skipped; for a type 80 record of 40
    // bytes the last one, 32 + 8, just fits.
    if (halves[i] + 8 > bytes) continue;
    uint8_t* p = record + halves[i];
    const uint32_t low = getU32(p);
    putU32(p, getU32(p + 4));
    putU32(p + 4, low);
  }
}

bool rtraceRecordFits(const uint8_t* record, uint32_t containerBytes) {
  // headOf reads eight bytes, so a smaller container is refused before the record is touched.
  if (containerBytes < 8) {
    gen_warning("Illegal rtrace record length (attr=0x%2.2x, len=0x%x)\n", 0u, containerBytes);
    return false;
  }
  uint32_t type = 0, length = 0;
  headOf(record, &type, &length);
  if (!isKnownRTraceType(type)) return true;  // dropped silently later
  return rtraceLengthAcceptable(type, length, containerBytes);
}

// Changes the record in place, so it must be writable, but the caller keeps ownership; a pre-image
// held back is copied. The order matters: the byte order is corrected before any field is read,
// the PC is settled before the stack frames are followed, and the record is written last. stopTime
// affects only type 13.
void handleRTrace(DemuxCoreState* core, uint8_t* record, uint64_t stopTime) {
  if (record == nullptr) return;
  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  uint32_t type = 0, length = 0;
  headOf(record, &type, &length);
  if ((type == RTRACE_TYPE_REG_FROM || type == RTRACE_TYPE_REG_TO) && task == nullptr) return;
  if (!isKnownRTraceType(type)) return;
  if (!rtraceLengthAcceptable(type, length, length)) return;
  const bool reg = isRegisterType(type);
  // Checked before the byte order is corrected, so a dropped register record is left as it came.
  if (reg && registerTable() == nullptr) {
    gen_warning("Register record of type %d dropped: the target has no register table\n", type);
    return;
  }
  correctRTraceByteOrder(record);
  TaskDTraceState* state = task != nullptr ? &task->dtrace : nullptr;
  DTraceCoreCursor* cursor = cursorOf(core);
  const bool primary = primaryPass();
  // Depending on the type this is a task number or an address space id; records too short to hold
  // the field give 0.
  const uint64_t owner = length >= 32 ? getU64(record + 24) : 0;

  // Register records: whose they are, and where the task resumes.
  const bool own = reg && task != nullptr && task->uniqueTid == owner;
  // A REG_FROM or REG_TO of another task is refused. A snapshot of another task is kept, but its
  // PC field is replaced by the PC this core's cursor stands at.
  if (reg && !own) {
    if (type != RTRACE_TYPE_REG_SNAPSHOT) {
      gen_warning("Delimiting snap does not belong to this Task\n");
      return;
    }
    putU64(record + 8, cursor->currentPC);
  }
  if (own) {
    uint64_t pc = 0;
    recordRegister(record, DT_REG_PC, &pc);
    cursor->regPC = pc;
    cursor->regTaskNumber = owner;
    cursor->resumePC = pc;
    // With the uninstrumented flag set the task resumes at its return address: a PC of 0x9000 with
    // return register 0x4010 gives 0x4010. At the debug-break address there is no such place and
    // resumePC becomes 0.
    if ((getU32(record + 44) & kFlagUninstrumented) != 0) {
      uint64_t ret = 0;
      recordRegister(record, DT_REG_RETURN, &ret);
      cursor->resumePC = isNotDebugBreakPC(core, pc) ? ret : 0;
    }
  }

  // Value records name their address space by id.
  if (isValueType(type) && owner != 0) {
    DemuxAddressSpace* as = vantrel_current_instance != nullptr
                                ? vantrel_current_instance->findAddressSpaceByAid(owner)
                                : nullptr;
    if (!addressSpaceDecodes(as)) return;
    // Only the record's field changes. owner still holds the id that came in, and that is what
    // emitRTraceRecord receives below.
    if (primary) putU64(record + 24, as->uniqueId);
  }
  if (type == 80 && task != nullptr) putU64(record + 8, task->uniqueTid);

  // The PC field.
  const uint32_t pcAt = pcFieldOffset(type);
  uint64_t pc = 0;
  if (pcAt != 0) {
    pc = getU64(record + pcAt);
    // A value record without a PC is attributed to the cursor's current PC.
    if (isValueType(type) && pc == 0) pc = cursor->currentPC;
    if (state != nullptr) state->remapPC(pc);
    // Written back so that the record carries the same PC as the rest of this function uses.
    putU64(record + pcAt, pc);
  }
  if (primary && !isValueType(type)) {
    cursor->boundingSnapSeen = reg;
    // Tested before the flag is cleared: while a bounding snap is awaited, the next record that is
    // not a value record has to be a register record, or the run ends if the switch is on.
    if (!reg && cursor->awaitingBoundingSnap && switchOn(XSW_VantrelChecksForBoundingSnaps))
      demuxFatalError("PANIC @ %s(%d)\n", "dt_rtrace", __LINE__);
    cursor->awaitingBoundingSnap = false;
  }

  // The traced task.
  DemuxTask* traced = task != nullptr && task->addressSpace != nullptr &&
                              task->addressSpace->rewindorSupport
                          ? task
                          : nullptr;
  const bool fromOrTo = type == RTRACE_TYPE_REG_FROM || type == RTRACE_TYPE_REG_TO;
  if (fromOrTo) {
    DemuxTask* named = vantrel_current_instance != nullptr
                           ? vantrel_current_instance->findTaskByUniqueTid(owner)
                           : nullptr;
    // The earlier ownership check compared only numbers; here the task found under that number
    // must also be the current one and traced. A mismatch is fatal because the trace state below
    // would be applied to the wrong task.
    if (traced == nullptr || named != traced)
      demuxFatalError("PANIC @ %s(%d)\n", "dt_rtrace", __LINE__);
    emitIntervalTimestamps(state);
    // An interrupt of the task at this PC, or further on in its block, with
    // none of the task's words between: the trace restored at the interrupt
    // is in step here, as it is where words follow it.
    if (traced->needsResync && traced->interruptResyncPc != 0 && pc != 0 &&
        isPCInBlockOf(traced->addressSpace, traced->interruptResyncPc, pc))
      traced->needsResync = false;
    if (type == RTRACE_TYPE_REG_FROM && traced->needsResync)
      streamInitializationDTrace(core, record);
    // The task resumes here, as at a dispatch (see storeRecordKept).
    if (type == RTRACE_TYPE_REG_TO) traced->noteResumedAt(pc);
  }

  // own implies a current task, so state is not null here.
  if (own && state->atomic.registersPending) takeAtomicRegisters(state, record);

  if (traced != nullptr && pcAt != 0) {
    if (isUninstrumentedPC(core, pc)) {
      const DemuxELFInfo* image =
          traced->addressSpace != nullptr ? traced->addressSpace->elfInfo : nullptr;
      uint64_t ret = 0;
      if (type == RTRACE_TYPE_REG_FROM && image != nullptr && image->debugBreakAddress != 0 &&
          pc == image->debugBreakAddress) {
        // Set before followStackFrames runs, which reads this flag to open a break frame and to
        // allow for the changed stack pointer.
        putU32(record + 44, getU32(record + 44) | kFlagDebugBreak);
        setNewestQueuedValue(core, pc);
      } else if (fromOrTo && recordRegister(record, DT_REG_RETURN, &ret) &&
                 instrumented(core, ret)) {
        // Uninstrumented code called from instrumented code is reported at its return address. For
        // a PC of 0x9000 and a return address of 0x4010, the record and the task both move to
        // 0x4010, and later steps use that PC too.
        pc = isNotDebugBreakPC(core, pc) ? ret : 0;
        putU64(record + pcAt, pc);
        advanceTaskToPC(core, traced, pc);
      }
    } else {
      advanceTaskToPC(core, traced, pc);
    }
  }

  uint64_t sp = 0;
  if (fromOrTo && traced != nullptr && recordRegister(record, DT_REG_SP, &sp))
    followStackFrames(core, traced, record, type, pc, sp);

  if (reg) {
    // Filled in after followStackFrames, so it reflects any activities that were opened or closed
    // for this very record.
    putU32(record + 40, task != nullptr ? static_cast<uint32_t>(task->interruptDepth) : 0);
    const uint64_t now = core != nullptr ? core->nextTime : 0;
    putU64(record + 48, normalizeTimestamp(cursor, coreNumber(core), now,
                                           demux_sub_tick_shift != 0, false));
    // The task keeps the raw time, while the record gets the normalised one.
    if (state != nullptr) state->lastTimestamp = now;
    if (fromOrTo) {
      setUnistoreBaseFromRegisters(core, record);
      prepareDeferredDTrace(core, pc);
    }
  }

  if (type == 13 && core != nullptr) {
    uint64_t time = 0;
    if (!preimageTime(core, record, pc, &time)) return;
    // Without the switch, a pre-image is held only if it is earlier than stopTime: at stopTime
    // 100, time 90 is held and time 100 is written directly.
    if (switchOn(XSW_PrePostSortKernelAtomics) || time < stopTime) {
      if (core->delayedPreimage != nullptr) {
        gen_warning(
            "Encountered another EV_ATOMIC_PREIMAGE record before emitting the previous one.");
        // A core holds one delayed pre-image at a time, so the older one is discarded unwritten
        // when a second arrives.
        deleteDelayedPreimage(core->delayedPreimage);
      }
      // A copy is needed because the caller may reuse or free its record after this call.
      void* copy = gen_alloc_hook(1, length);
      std::memcpy(copy, record, length);
      core->delayedPreimage = copy;
      core->delayedPreimageTime = time;
      kernelRecordLogPrintf("\tDelayed\n");
      return;
    }
  }

  // Writing.
  const int32_t coreNo = coreNumber(core);
  // A 32-byte record of type 5 goes out ahead of the REG_TO. Its offset is kept in
  // pendingRTraceOffset, and while that is nonzero no second one is written.
  if (type == RTRACE_TYPE_REG_TO && primary && state != nullptr &&
      state->addressSpace != nullptr && state->pendingRTraceOffset == 0) {
    uint8_t resume[32] = {};
    putU32(resume, 5);
    putU32(resume + 4, 32);
    putU64(resume + 8, owner);
    putU32(resume + 16, static_cast<uint32_t>(task->interruptDepth));
    putU32(resume + 20, 3);
    const uint64_t before =
        dt_arch_ops != nullptr && dt_arch_ops->PreviousPC != nullptr ? dt_arch_ops->PreviousPC(pc)
                                                                      : pc;
    putU64(resume + 24, before);
    state->pendingRTraceOffset = emitRTraceRecord(coreNo, 0, owner, resume);
  }
  if (type == 8 || type == 13) {
    // One incoming record is written twice with the same contents, first as type 9 and then as
    // type 8. The original type is put back afterwards because the buffer belongs to the caller.
    putU32(record, 9);
    emitRTraceRecord(coreNo, pc, owner, record);
    putU32(record, 8);
    emitRTraceRecord(coreNo, pc, owner, record);
    putU32(record, type);
    if (type == 8) kernelRecordLogPrintf("PreImage @ 0x%I64x\n", getU64(record + 32));
    return;
  }
  emitRTraceRecord(coreNo, pc, owner, record);
}

bool isNotDebugBreakPC(DemuxCoreState* core, uint64_t pc) {
  // Answers true whenever there is no debug-break address to compare with, so callers then go on
  // to use the return register.
  if (demux_cpu_major != 4 || core == nullptr || core->current_task == nullptr) return true;
  DemuxAddressSpace* as = core->current_task->addressSpace;
  if (as == nullptr || as->elfInfo == nullptr) return true;
  return pc != as->elfInfo->debugBreakAddress;
}

namespace {

// The register-save range of the image that holds pc, as the register
// numbers its symbol names (ending with -1); false when none holds it.
bool registerSaveNumbers(const DemuxAddressSpace* as, uint64_t pc, int32_t numbers[4]) {
  const DemuxELFInfo* image = as != nullptr ? as->elfInfo : nullptr;
  if (image == nullptr) return false;
  for (int32_t i = 0; i < image->regSaveCount; ++i) {
    const DemuxRegSaveRange& r = image->regSaveRanges[i];
    // Ranges are half open. The first one holding pc decides: if its name cannot be parsed the
    // result is false and later ranges are not tried.
    if (pc < r.start || pc >= r.end) continue;
    numbers[0] = numbers[1] = numbers[2] = numbers[3] = -1;
    return parseRegSaveStartSymbol(image->regSaveNames[i], numbers, nullptr);
  }
  return false;
}

// Closes the DTrace output as well as freeing the record, so the caller must return at once and
// not touch the record again.
void abortDecompression(const char* text, void* record) {
  gen_warning("%s", text);
  closeDTraceOutput();
  gen_free_hook(record);
}

}  // namespace

void decompressRegState(DemuxCoreState* core, const uint8_t* body, int32_t bodyWords,
                        uint32_t recordId) {
  // The body starts with the TID in wpv words, followed by register groups. Each group has three
  // words (first register, width in bits, count) and then its values. Groups are copied behind a
  // new record head, the kernel's temporaries are put back in place, and handleRTrace does the
  // rest.
  const int32_t wpv = demux_address_words > 0 ? demux_address_words : 1;
  // The last wpv + 2 words are not read as groups. With wpv = 2 and 20 body words the limit is 16,
  // so groups occupy words 2 to 15.
  const int32_t limit = bodyWords - wpv - 2;
  // A body that cannot hold even the TID inside its limit would make the
  // record smaller than its own head.
  if (body == nullptr || limit < wpv) {
    gen_warning("%s", "Malformed regstate data; aborting decompression");
    closeDTraceOutput();
    return;
  }
  // Large enough for any input the loop accepts: with a limit of 16 this gives 120 bytes, while
  // the groups fill at most 14 words after the head, ending at 112.
  const uint32_t size = static_cast<uint32_t>(limit) * 4 + kHeadBytes;
  auto* record = static_cast<uint8_t*>(gen_alloc_hook(1, size));
  std::memset(record, 0, size);
  const uint64_t tid = targetValueAt(body, 4 * wpv);
  Vantrel* v = vantrel_current_instance;
  DemuxTask* task = v != nullptr ? v->findTaskByTid(tid) : nullptr;
  // An unknown or undecoded task is dropped quietly and the output stays open, unlike for
  // malformed data. The record is already allocated, so this exit has to free it too.
  if (task == nullptr || !addressSpaceDecodes(task->addressSpace)) {
    gen_free_hook(record);
    return;
  }
  DemuxAddressSpace* as = task->addressSpace;
  if (!demux_flat_log && !task->announced && as != nullptr) {
    emitEntityNameRecord(core, false, task->uniqueTid, as->uniqueId, task->name, tid);
    // The name record is written once per task, before the task's registers.
    task->announced = true;
  }

  const DTArchRegPair* table = registerTable();
  const uint32_t pcIndex = table != nullptr ? static_cast<uint32_t>(table[DT_REG_PC].low) : ~0u;
  const uint32_t tempBlock = dt_arch_ops != nullptr ? dt_arch_ops->tempRegsBlock : 0;
  const bool x64 = demux_cpu_major == 4;
  uint64_t temps[4] = {};
  int32_t tempCount = 0;
  uint32_t afterTemps = 0;  // output offset of the first group after the temporaries
  bool haveTemps = false;
  uint64_t pc = 0;
  bool havePC = false;
  uint32_t out = kHeadBytes;
  int32_t pos = wpv;
  auto word = [&](int32_t at) { return static_cast<uint32_t>(targetValueAt(body + 4 * at, 4)); };
  while (pos < limit) {
    if (pos + 3 > limit) {
      abortDecompression("Malformed regstate data; aborting decompression", record);
      return;
    }
    const uint32_t first = word(pos), width = word(pos + 1);
    const int32_t count = static_cast<int32_t>(word(pos + 2));
    // Words per value; x86-64 takes any width other than 32 as 64 bits.
    const int64_t stride = width == 32 ? 1 : (width == 64 || x64) ? 2 : width / 32;
    // Computed in 64 bits so that a huge count cannot wrap round and slip past the limit test. A
    // count word of 0x80000000 or more turns negative and is refused as well.
    const int64_t valueWords = static_cast<int64_t>(count) * stride;
    if (count <= 0 || pos + 3 + valueWords > limit) {
      abortDecompression("Malformed regstate data; aborting decompression", record);
      return;
    }
    const uint8_t* values = body + 4 * (pos + 3);
    const int32_t bytesPerValue = static_cast<int32_t>(stride) * 4;
    // The temporaries are kept aside and not copied, so the groups after them close up in the
    // output; afterTemps marks where those begin.
    if (tempBlock != 0 && first == tempBlock) {
      if (count > 4) demuxFatalError("Too many tksa_temporary_regs");
      for (int32_t i = 0; i < count; ++i)
        temps[i] = bytesPerValue == 4 || bytesPerValue == 8
                       ? targetValueAt(values + bytesPerValue * i, bytesPerValue)
                       : 0;
      tempCount = count;
      haveTemps = true;
      afterTemps = out;
      pos += 3 + static_cast<int32_t>(valueWords);
      continue;
    }
    std::memcpy(record + out, body + 4 * pos, 12 + 4 * static_cast<size_t>(valueWords));
    // With first = 30, count = 4 and a PC register of 32, the PC is value 2 of the group. For
    // 8-byte values it lies 16 bytes after the three header words.
    if (pcIndex >= first && pcIndex - first < static_cast<uint32_t>(count)) {
      const uint32_t i = pcIndex - first;
      uint8_t* at = record + out + 12;
      const int32_t n = bytesPerValue;
      if (n != 4 && n != 8) {
        abortDecompression("Unsupported reg width; aborting decompression", record);
        return;
      }
      at += static_cast<size_t>(n) * i;
      pc = targetValueAt(at, n);
      task->dtrace.remapPC(pc);
      // The remapped PC replaces the one in the group, so the register and the record's PC field
      // agree.
      putTarget(at, pc, n);
      havePC = true;
    }
    out += 12 + 4 * static_cast<uint32_t>(valueWords);
    pos += 3 + static_cast<int32_t>(valueWords);
  }

  // The kernel's temporaries go back into the registers the save range
  // that holds the PC names.
  int32_t numbers[4];
  // Done only after the loop, because the group with the PC may come after the temporaries and the
  // PC selects the save range.
  if (haveTemps && havePC && registerSaveNumbers(as, pc, numbers)) {
    for (uint32_t at = afterTemps; at + 12 <= out;) {
      const uint32_t first = static_cast<uint32_t>(targetValueAt(record + at, 4));
      const uint32_t width = static_cast<uint32_t>(targetValueAt(record + at + 4, 4));
      const uint32_t count = static_cast<uint32_t>(targetValueAt(record + at + 8, 4));
      // Must give the same value size as the stride used while copying, or the walk would lose the
      // group boundaries.
      const uint32_t n = width == 32 ? 4 : (width == 64 || x64) ? 8 : width / 32 * 4;
      // With numbers {5, 6, -1, -1} and a 64-bit group starting at register 4, temps[0] goes to
      // byte 8 of the values and temps[1] to byte 16. The -1 ends the list.
      for (int32_t t = 0; t < tempCount && t < 3 && numbers[t] >= 0; ++t) {
        const uint32_t r = static_cast<uint32_t>(numbers[t]);
        if (r < first || r - first >= count) continue;
        putTarget(record + at + 12 + n * (r - first), temps[t], static_cast<int32_t>(n));
      }
      at += 12 + n * count;
    }
  }

  const bool uninstrumented = isUninstrumentedPC(core, pc);
  uint32_t type;
  if (recordId == KREC_REG_TO) {
    type = RTRACE_TYPE_REG_TO;
  } else if (recordId == KREC_REG_FROM) {
    type = RTRACE_TYPE_REG_FROM;
  } else {
    DTraceCoreCursor* cursor = cursorOf(core);
    if (uninstrumented && core != nullptr && core->current_task == task &&
        !cursor->notExecuting) {
      // A snapshot of the running task at an uninstrumented PC only tells
      // where the task resumes.
      if (primaryPass()) {
        // This path returns without calling handleRTrace, so the bounding-snap flags it would have
        // set are set here.
        cursor->awaitingBoundingSnap = false;
        cursor->boundingSnapSeen = true;
      }
      // The record is not written on this path. It gets a register type and length only so that
      // the byte-order correction accepts it and the registers can be read.
      putTarget(record, RTRACE_TYPE_REG_TO, 4);
      putTarget(record + 4, out, 4);
      correctRTraceByteOrder(record);
      uint64_t regPC = 0;
      recordRegister(record, DT_REG_PC, &regPC);
      cursor->regPC = regPC;
      uint64_t ret = 0;
      if (isNotDebugBreakPC(core, regPC)) {
        // Without a readable return register the task is taken to resume at the PC itself.
        cursor->resumePC = recordRegister(record, DT_REG_RETURN, &ret) ? ret : regPC;
      } else {
        cursor->resumePC = 0;
      }
      cursor->currentPC = cursor->resumePC;
      completeCoreSwitchPatch(cursor, cursor->resumePC, 0);
      setNewestQueuedValue(core, cursor->resumePC);
      gen_free_hook(record);
      return;
    }
    type = RTRACE_TYPE_REG_SNAPSHOT;
  }
  // Head fields in target order, so that the byte-order correction applies
  // to the whole record.
  putTarget(record, type, 4);
  putTarget(record + 4, out, 4);
  auto put64 = [&](uint32_t at, uint64_t value) {
    // On a big-endian target the high word goes first, which is the layout that the correction's
    // word swap and half exchange turn back into the value.
    if (demux_target_big_endian != 0) {
      putTarget(record + at, value >> 32, 4);
      putTarget(record + at + 4, value, 4);
    } else {
      putU64(record + at, value);
    }
  };
  put64(8, pc);
  put64(24, task->uniqueTid);
  put64(32, as->uniqueId);
  putTarget(record + 40, 0, 4);
  // The core number goes in the upper half and bit 0 is the uninstrumented flag that handleRTrace
  // tests: core 3 at an uninstrumented PC gives 0x30005.
  putTarget(record + 44,
            (static_cast<uint32_t>(coreNumber(core)) << 16) + 4 + (uninstrumented ? 1 : 0), 4);
  kernelRecordLogPrintf("\ttid=0x%I64x, pc=0x%I64x\n", tid, pc);
  handleRTrace(core, record, 0);
  // handleRTrace leaves ownership with the caller, so the record is freed here.
  gen_free_hook(record);
}

// The body holds three 8-byte values in target order: the TID, the old PC and the new PC. From
// them a snapshot containing just the PC register is built directly in host order, so it needs no
// correction and is written without passing through handleRTrace.
void handleNonlocalPCChange(DemuxCoreState* core, const uint8_t* body) {
  if (core == nullptr || body == nullptr) return;
  const uint64_t tid = targetValueAt(body, 8);
  const uint64_t pc = targetValueAt(body + 8, 8);
  const uint64_t newPC = targetValueAt(body + 16, 8);
  DemuxTask* task = core->current_task;
  // The record applies to the task running on this core; with any other task the new PC would
  // restart the wrong stream.
  if (task == nullptr || task->tid != tid)
    demuxFatalError("Found nonlocal PC change record for undispatched task");
  if (!addressSpaceDecodes(task->addressSpace)) return;
  const DTArchRegPair* table = registerTable();
  if (table == nullptr) {
    gen_warning("Register record of type %d dropped: the target has no register table\n",
                RTRACE_TYPE_REG_SNAPSHOT);
    return;
  }
  const bool wide = demux_address_bytes == 8;
  // Each group is 16 bytes, three header words and one value. An 8-byte address needs two groups,
  // giving 88 bytes in all, otherwise 72.
  const uint32_t length = kHeadBytes + (wide ? 32 : 16);
  uint8_t record[kHeadBytes + 32] = {};
  putU32(record, RTRACE_TYPE_REG_SNAPSHOT);
  putU32(record + 4, length);
  putU64(record + 8, pc);
  // The owner field holds the TID here, where other register records hold
  // the task number; readers of the stream are told so.
  putU64(record + 24, tid);
  putU64(record + 32, task->addressSpace->uniqueId);
  putU32(record + 44, (static_cast<uint32_t>(core->core) << 16) + 4);
  putU64(record + 48, core->nextTime);
  putU32(record + 56, static_cast<uint32_t>(table[DT_REG_PC].low));
  putU32(record + 60, 32);
  putU32(record + 64, 1);
  // The PC is split into 32-bit halves under the table's low and high register numbers:
  // 0x100000020 is stored as 0x20 here and 1 in the second group.
  putU32(record + 68, static_cast<uint32_t>(newPC));
  if (wide) {
    putU32(record + 72, static_cast<uint32_t>(table[DT_REG_PC].high));
    putU32(record + 76, 32);
    putU32(record + 80, 1);
    putU32(record + 84, static_cast<uint32_t>(newPC >> 32));
  }
  emitRTraceRecord(core->core, 0, tid, record);
  // The stream restarts from this record, so decoding goes on at the new PC.
  streamInitializationDTrace(core, record);
  if (lookaheadPass()) task->dtrace.pcChangePC = pc;
}
