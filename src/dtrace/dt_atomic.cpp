// Atomic operations: the one DTrace record that an instrumented
// read-modify-write writes (type, PC, address, conditional-store value, the
// memory after, the memory before, timestamp), parsed as the values arrive,
// then held until the task has gone back past the operation's instructions,
// and the kernel's own pre-image records held back on a core until the core
// ordering reaches them.
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"

namespace {

// Image size in bytes of an atomic type; 0 for no atomic type.
int32_t atomicTypeSize(uint32_t type) {
  switch (type) {
    case 361: case 369: case 376: return 1;
    case 362: case 370: case 377: return 2;
    case 363: case 371: case 378: return 4;
    case 364: case 372: case 379: return 8;
    case 365: case 366: return demux_dtrace_word_size;
    case 373: return 16;
    default: return 0;
  }
}

int32_t dtraceWordSize() { return demux_dtrace_word_size == 8 ? 8 : 4; }

// DTrace values an image of size bytes takes.
int32_t imageValueCount(int32_t size) {
  const int32_t w = dtraceWordSize();
  return (size + w - 1) / w;
}

bool primaryPass() { return vantrel_current_instance == vantrel_primary_instance; }

// Whether the conditional store of the operation stored; an architecture
// without the question has no failing stores.
bool conditionalStoreSucceeded(uint64_t condValue) {
  if (dt_arch_ops == nullptr || dt_arch_ops->DidConditionalStoreSucceed == nullptr) return true;
  return dt_arch_ops->DidConditionalStoreSucceed(condValue);
}

uint64_t previousPC(uint64_t pc) {
  if (dt_arch_ops == nullptr || dt_arch_ops->PreviousPC == nullptr) return pc;
  return dt_arch_ops->PreviousPC(pc);
}

uint64_t nextPC(uint64_t pc) {
  if (dt_arch_ops == nullptr || dt_arch_ops->NextPC == nullptr) return pc;
  return dt_arch_ops->NextPC(pc);
}

// A control-word record {kind, value, kind}.
void writeControlWord(uint64_t kind, uint64_t value) {
  const uint64_t record[3] = {kind, value, kind};
  writeDTraceRecord(record, 3);
}

// The operation's 32-bit stream timestamp as a time of this core: through
// the core's time correlation when it has one, and given the high half of
// the instance's current time (one less when the low half lies above the
// current one's: the log is read backwards).
uint64_t streamTime(DemuxCoreState* core, uint32_t low) {
  uint32_t global = low;
  if (core->timeCorrelation != nullptr && !core->convertUserTimestamp(low, &global)) {
    global = low;
  }
  const uint64_t current = vantrel_current_instance != nullptr
                               ? vantrel_current_instance->currentTime
                               : 0;
  uint32_t high = static_cast<uint32_t>(current >> 32);
  if (global > static_cast<uint32_t>(current)) high -= 1;
  return (static_cast<uint64_t>(high) << 32) | global;
}

// The operation the kernel-record log compared the last one with.
struct LoggedAtomic {
  bool valid;
  DTraceAtomicImage pre;
  DTraceAtomicImage post;
  uint64_t time;
};
LoggedAtomic last_logged = {};

void logAtomicOperation(DemuxCoreState* core, const DTraceAtomicImage& pre,
                        const DTraceAtomicImage& post) {
  char* preText = formatImageValue(pre);
  char* postText = formatImageValue(post);
  bool equal = false;
  if (last_logged.valid && compareAtomicImages(last_logged.pre, post, &equal) && !equal) {
    char* lastPre = formatImageValue(last_logged.pre);
    char* lastPost = formatImageValue(last_logged.post);
    kernelRecordLogPrintf(
        "Last preimage did not match postimage (addr == 0x%I64x)\n\tLast:    (%s -> %s) @ "
        "0x%I64x\n\tCurrent: (%s -> %s) @ 0x%I64x\n",
        post.address, lastPre, lastPost, last_logged.time, preText, postText, core->nextTime);
    gen_free_hook(lastPre);
    gen_free_hook(lastPost);
  }
  last_logged = {true, pre, post, core->nextTime};
  kernelRecordLogPrintf("Core %d: 0x%I64x: Atomic op @ 0x%I64x: %s -> %s\n", core->core,
                        core->nextTime, pre.address, preText, postText);
  gen_free_hook(preText);
  gen_free_hook(postText);
}

DemuxCoreState* decodingCore() {
  return vantrel_current_instance != nullptr ? vantrel_current_instance->decodingCore : nullptr;
}

}  // namespace

void forgetLoggedAtomic() { last_logged = {}; }

void setAtomicType(TaskDTraceState* state, uint32_t type) {
  const int32_t size = atomicTypeSize(type);
  if (size == 0) ERROR_EXIT(-1, "Unrecognized atomic type: %x", type);
  if (size > 2 * dtraceWordSize()) ERROR_EXIT(-1, "Unexpectedly large atomic value");
  state->atomic.type = type;
  state->atomic.storeWritten = false;
  state->atomic.preImage = DTraceAtomicImage{};
  state->atomic.preImage.size = size;
  state->atomic.postImage = DTraceAtomicImage{};
  state->atomic.postImage.size = size;
}

bool compareAtomicImages(const DTraceAtomicImage& a, const DTraceAtomicImage& b, bool* equal) {
  bool same = false;
  bool comparable = true;
  const uint64_t w = static_cast<uint64_t>(dtraceWordSize());
  const int32_t na = imageValueCount(a.size);
  const int32_t nb = imageValueCount(b.size);
  if (a.address == b.address && a.size == b.size) {
    same = a.values[0] == b.values[0] && a.values[1] == b.values[1];
  } else if (na == 2 && nb == 1 && b.address == a.address) {
    same = a.values[0] == b.values[0];
  } else if (na == 2 && nb == 1 && b.address == a.address + w) {
    same = a.values[1] == b.values[0];
  } else if (na == 1 && nb == 2 && a.address == b.address) {
    same = b.values[0] == a.values[0];
  } else if (na == 1 && nb == 2 && a.address == b.address + w) {
    same = b.values[1] == a.values[0];
  } else {
    comparable = false;
  }
  if (equal != nullptr) *equal = comparable && same;
  return comparable;
}

char* formatImageValue(const DTraceAtomicImage& image) {
  char text[48];
  if (image.values[1] != 0) {
    gen_snprintf(text, sizeof text, "0x%I64x%0*I64x", image.values[1], 2 * dtraceWordSize(),
                 image.values[0]);
  } else {
    gen_snprintf(text, sizeof text, "0x%I64x", image.values[0]);
  }
  return gen_strdup(text);
}

bool parseAtomicRecord(DemuxCoreState* core, TaskDTraceState* state) {
  DTraceAtomicState& a = state->atomic;
  const int32_t perValue = demux_address_words > 0 ? demux_address_words : 1;
  while (a.parseState > 0) {
    const int32_t available = core->kfdist / perValue;
    if (available < 1) return true;  // the rest comes when the stream resumes
    const int32_t n = imageValueCount(a.preImage.size);
    switch (a.parseState) {
      case 6: {
        const uint64_t pc = core->taskWord(0);
        int32_t source1 = 0;
        int32_t source2 = 0;
        // An operation the back end does not recognise has no points to
        // wait for.
        a.endPC = 0;
        a.loadPC = 0;
        a.storePC = 0;
        a.storeCount = 0;
        DTAtomicOuts outs = {};
        outs.start_plus_8 = &a.endPC;
        outs.store_cond = &a.storePC;
        outs.start_plus_8b = &a.loadPC;
        outs.source_reg1 = &source1;
        outs.source_reg2 = &source2;
        // The instructions from the store point to the timestamp. (The
        // count out would have the back end clear the points: the record's
        // PC lies before them.)
        outs.two = &a.storeCount;
        const bool known = dt_arch_ops != nullptr &&
                           dt_arch_ops->DetectAtomicInstrumentation != nullptr &&
                           dt_arch_ops->DetectAtomicInstrumentation(pc, &outs);
        if (!known) {
          gen_warning("Failed to parse atomic instrumentation for atomic record at 0x%I64x\n", pc);
        }
        a.foundEndPC = a.endPC;
        std::memcpy(a.backend, &source1, 4);
        std::memcpy(a.backend + 4, &source2, 4);
        core->advanceTaskAddresses(1);
        a.parseState = 5;
        break;
      }
      case 5:
        a.preImage.address = core->taskWord(0);
        a.postImage.address = a.preImage.address;
        core->advanceTaskAddresses(1);
        a.parseState = 4;
        break;
      case 4:
        a.condValue = core->taskWord(0);
        core->advanceTaskAddresses(1);
        a.parseState = 3;
        break;
      case 3:
        // The images are never split: the record's writer puts them
        // between two kernel records only whole.
        if (available < n) ERROR_EXIT(-1, "Unexpected split atomic postimage");
        for (int32_t i = 0; i < n; ++i) a.postImage.values[n - 1 - i] = core->taskWord(-i * perValue);
        core->advanceTaskAddresses(n);
        a.parseState = 2;
        break;
      case 2:
        if (available < n) ERROR_EXIT(-1, "Unexpected split atomic preimage");
        for (int32_t i = 0; i < n; ++i) a.preImage.values[n - 1 - i] = core->taskWord(-i * perValue);
        core->advanceTaskAddresses(n);
        a.parseState = 1;
        break;
      default:
        a.timestamp = static_cast<uint32_t>(core->taskWord(0));
        core->advanceTaskAddresses(1);
        a.parseState = 0;
        a.timed = false;
        break;
    }
  }
  return true;
}

void storeAtomicImage(const DTraceAtomicImage& image, TaskDTraceState* state,
                      DemuxCoreState* core) {
  const int32_t w = dtraceWordSize();
  if (image.size == 1) {
    enqueueSizedStore(state, core, image.address, image.values[0] & 0xFF, 1);
  } else if (image.size == 2) {
    enqueueSizedStore(state, core, image.address, image.values[0] & 0xFFFF, 2);
  } else if (image.size == 4 && w == 8) {
    enqueueSizedStore(state, core, image.address, image.values[0] & 0xFFFFFFFF, 4);
  } else {
    const int32_t n = imageValueCount(image.size);
    for (int32_t i = 0; i < n; ++i) {
      enqueueSizedStore(state, core, image.address + static_cast<uint64_t>(i) * w,
                        image.values[i], w);
    }
  }
}

namespace {

// The operation's outcome as the consumer reads it: the status and the
// store of the memory it overwrote when the conditional store stored, the
// first pre-image value for the types that carry it, the stream time.
void writeOutcome(TaskDTraceState* state, DemuxCoreState* core, bool stored) {
  const DTraceAtomicState& a = state->atomic;
  if (stored) {
    writeControlWord(367, a.condValue);
    storeAtomicImage(a.preImage, state, core);
  }
  if (a.type >= 376 && a.type <= 379) writeControlWord(380, a.preImage.values[0]);
  writeControlWord(352, a.timestamp);
}

}  // namespace

namespace {

// The record's store that logged its oldest value read so far, counted
// from the first record store (the end point), where the record is split:
// the task stood at or before it, and after every record store before it.
// The end point when the stores cannot be followed.
uint64_t splitRecordPlace(DemuxCoreState* core, const DTraceAtomicState& a) {
  const DTArchOps* ops = dt_arch_ops;
  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  if (ops == nullptr || ops->IsInstrumentationStoreWithSourceReg == nullptr || task == nullptr)
    return a.foundEndPC;
  // Values of the record {time, pre-image, post-image, status, address,
  // PC, type} logged before the interruption, by the parse state (the
  // values still to read).
  const int32_t n = imageValueCount(a.preImage.size);
  int32_t before = 0;
  switch (a.parseState) {
    case 5: before = 3 + 2 * n; break;
    case 4: before = 2 + 2 * n; break;
    case 3: before = 1 + 2 * n; break;
    case 2: before = 1 + n; break;
    default: before = 1; break;
  }
  DemuxAddressSpace* saved = dt_current_as;
  dt_current_as = task->addressSpace;
  uint64_t at = a.foundEndPC;
  uint64_t found = a.foundEndPC;
  // The record's stores lie before the branch that ends the sequence's
  // block; a record logged by one store (its values at offsets from the
  // pointer) has no second one there, and keeps the end point.
  for (int32_t seen = 0, steps = 0; steps < 64; ++steps, at = nextPC(at)) {
    int32_t reg = 0;
    if (ops->IsInstrumentationStoreWithSourceReg(at, &reg) && seen++ == before) {
      found = at;
      break;
    }
    if (ops->IsBranch != nullptr && ops->IsBranch(task->addressSpace, at)) break;
  }
  dt_current_as = saved;
  return found;
}

}  // namespace

bool atomicAttemptPlace(DemuxCoreState* core, const TaskDTraceState* state, uint64_t time,
                        uint64_t* pc) {
  const DTraceAtomicState& a = state->atomic;
  if (a.parseState != 0) {
    // The record is split: the counter read and the conditional store ran
    // before the interruption, the record's stores around it. (With only
    // the type read, the operation's points are not known yet.) The task
    // stood no further than the store of the oldest value read, and no
    // nearer the end point than the stores before it: placing it lower
    // could take it below where its dispatch resumed inside the record.
    if (a.parseState == 6 || a.foundEndPC == 0) return false;
    *pc = splitRecordPlace(core, a);
    return true;
  }
  // Resolved, or an operation whose time the registers still owe.
  if (a.storePC == 0 || a.timestampPending || a.registersPending) return false;
  // The whole record ran after the interruption: the counter read did too
  // when its time is the later one.
  *pc = streamTime(core, a.timestamp) > time ? previousPC(a.storePC) : a.storePC;
  return true;
}

namespace {

// The counter read: the instruction before the store point, in the task's
// own code.
uint64_t counterReadPC(const TaskDTraceState* state) {
  DemuxAddressSpace* saved = dt_current_as;
  dt_current_as = state->addressSpace;
  const uint64_t pc = previousPC(state->atomic.storePC);
  dt_current_as = saved;
  return pc;
}

// Parsed whole, its store step not yet run, and its time known.
bool pendingAndTimed(const DTraceAtomicState& a) {
  return a.parseState == 0 && a.storePC != 0 && !a.timestampPending && !a.registersPending;
}

}  // namespace

bool atomicReadAfter(DemuxCoreState* core, const TaskDTraceState* state, uint64_t time,
                     uint64_t* pc) {
  const DTraceAtomicState& a = state->atomic;
  if (!pendingAndTimed(a) || streamTime(core, a.timestamp) <= time) return false;
  *pc = counterReadPC(state);
  return true;
}

bool atomicReadBefore(DemuxCoreState* core, const TaskDTraceState* state, uint64_t time,
                      uint64_t* pc) {
  const DTraceAtomicState& a = state->atomic;
  if (!pendingAndTimed(a) || *pc >= a.storePC || streamTime(core, a.timestamp) > time)
    return false;
  *pc = a.storePC;
  return true;
}

uint64_t pendingAtomicReadPC(const TaskDTraceState* state) {
  const DTraceAtomicState& a = state->atomic;
  if (a.parseState != 0 || a.storePC == 0) return 0;
  return counterReadPC(state);
}

bool atomicStepsAbove(const TaskDTraceState* state, uint64_t pc) {
  const DTraceAtomicState& a = state->atomic;
  return a.parseState == 0 && (pc < a.endPC || pc < a.storePC);
}

void resolveAtomicEndAbove(TaskDTraceState* state, uint64_t pc) {
  const DTraceAtomicState& a = state->atomic;
  if (a.parseState != 0 || pc >= a.endPC || pc < a.storePC) return;
  dt_current_as = state->addressSpace;
  resolvePendingAtomic(state, pc);
}

bool resolvePendingAtomic(TaskDTraceState* state, uint64_t pc) {
  DemuxCoreState* core = decodingCore();
  if (core == nullptr) return true;
  DTraceAtomicState& a = state->atomic;
  const bool primary = primaryPass();
  const int32_t n = imageValueCount(a.preImage.size);

  // Types that end their block: the block entered at the end point ran
  // after the operation, so it is written first (the log is read
  // backwards) and counts from there; the operation's timestamp keeps the
  // instructions before it. Its time is placed from the queue's next entry,
  // which the primary waits for.
  const bool endsBlock = (a.type >= 361 && a.type <= 364) || a.type == 366;
  if (endsBlock && pc < a.endPC) {
    if (primary &&
        (core->timestamps == nullptr || !core->timestamps->peek(nullptr, nullptr, nullptr)))
      return false;
    state->blockPC = a.endPC;
    state->blockFrom273 = false;
    state->blockOpen = true;
    a.endPC = 0;
    closeCurrentBlock(state);
  }

  // The task resumes at the store point or after it, before the end point
  // (a switch or an interruption there): the conditional store ran after
  // the resume, so what it stored belongs here, in the stretch that ran it;
  // the operation's time and count stay with its counter read.
  if (pc != 0 && a.storePC != 0 && !a.storeWritten && pc >= a.storePC && pc < a.foundEndPC &&
      conditionalStoreSucceeded(a.condValue)) {
    writeOutcome(state, core, true);
    a.storeWritten = true;
  }

  // Back past the load: the core carries the operation's images for the
  // ordering of atomics across cores; a failed store stored nothing.
  if (pc < a.loadPC) {
    core->atomicPlaced = false;
    core->preImage = a.preImage;
    core->postImage = a.postImage;
    if (!conditionalStoreSucceeded(a.condValue)) {
      writeControlWord(367, a.condValue);
      for (int32_t i = 0; i < n; ++i) writeDTraceWord(261);
    }
    a.loadPC = 0;
  }

  if (a.storePC != 0 && pc < a.storePC) {
    const bool stored = conditionalStoreSucceeded(a.condValue);
    core->atomicNext = stored;
    if (!a.timed) {
      a.timed = true;
      if (!primary) {
        const uint64_t t = streamTime(core, a.timestamp);
        core->nextTime = t;
        core->atomicTime = t;
        if (core->timestamps != nullptr) {
          core->timestamps->push_front(t, previousPC(a.storePC), false);
        }
      } else {
        uint64_t t = 0;
        int32_t count = 0;
        if (core->timestamps == nullptr || !core->timestamps->peek(&t, &count, nullptr)) {
          return false;
        }
        if (count < a.storeCount) {
          core->instCount = 0;
        } else {
          uint64_t at = a.storePC;
          for (int32_t i = 1; i < a.storeCount; ++i) at = nextPC(at);
          core->applyInstructionCount(at);
        }
        if (core->timestamps->peek(&t, nullptr, nullptr)) core->atomicTime = t;
      }
    }
    // The core ordering places operations on the same memory by their
    // data; until it has placed this one the task waits here.
    if (core->atomicNext && !core->atomicPlaced) return false;
    a.timed = false;
    if (primary) {
      const int32_t before = core->instCount;
      if (core->timestamps == nullptr ||
          !core->timestamps->pop(&core->nextTime, &core->instCount, &core->lastMarkerPc)) {
        return false;
      }
      core->instCount += before;
    }
    if (!a.storeWritten) writeOutcome(state, core, stored);
    if (primary) {
      recordDTraceTimestamp(core, previousPC(a.storePC), core->nextTime, core->instCount, true,
                            418);
    }
    a.storePC = 0;
    if (primary && stored && kernelRecordLogIsOpen()) logAtomicOperation(core, a.preImage, a.postImage);
    core->atomicNext = false;
  }

  if (pc < a.endPC) a.endPC = 0;
  return true;
}

void readAtomicPreimageValues(DemuxCoreState*, const uint8_t* record, DTraceAtomicImage* pre,
                              DTraceAtomicImage* post) {
  const int32_t size = demux_address_bytes == 8 ? 8 : 4;
  uint64_t address = 0;
  std::memcpy(&address, record + 32, 8);
  auto value = [&](const uint8_t* p) {
    uint64_t v = 0;
    for (int32_t i = 0; i < size; ++i) {
      const int32_t shift = demux_target_big_endian != 0 ? 8 * (size - 1 - i) : 8 * i;
      v |= static_cast<uint64_t>(p[i]) << shift;
    }
    return v;
  };
  *pre = DTraceAtomicImage{};
  pre->address = address;
  pre->size = size;
  pre->values[0] = value(record + 56);
  *post = *pre;
  post->values[0] = value(record + 56 + size);
}

void emitDelayedAtomicPreimage(DemuxCoreState* core) {
  auto* record = static_cast<uint8_t*>(core->delayedPreimage);
  if (record == nullptr) return;
  uint64_t pc = 0;
  std::memcpy(&pc, record + 8, 8);
  uint32_t type = 9;
  std::memcpy(record, &type, 4);
  emitRTraceRecord(core->core, pc, 0, record);
  type = 8;
  std::memcpy(record, &type, 4);
  emitRTraceRecord(core->core, pc, 0, record);
  type = 13;
  std::memcpy(record, &type, 4);
  if (kernelRecordLogIsOpen()) {
    DTraceAtomicImage pre;
    DTraceAtomicImage post;
    readAtomicPreimageValues(core, record, &pre, &post);
    char* preText = formatImageValue(pre);
    char* postText = formatImageValue(post);
    const uint64_t ticks = core->delayedPreimageTime >> demux_sub_tick_shift;
    const uint64_t frequency =
        demux_target_state != nullptr ? demux_target_state->timestamp_frequency : 0;
    const double seconds =
        frequency != 0 ? static_cast<double>(ticks) / static_cast<double>(frequency) : 0.0;
    kernelRecordLogPrintf(
        "Core %I64d: 0x%08x (%.9f): Delayed atomic preimage (0x%I64x: pre=%s, post=%s)\n",
        static_cast<int64_t>(core->core), static_cast<uint32_t>(ticks), seconds, pre.address,
        preText, postText);
    gen_free_hook(preText);
    gen_free_hook(postText);
  }
  deleteDelayedPreimage(record);
  core->delayedPreimage = nullptr;
}

void deleteDelayedPreimage(void* preimage) { gen_free_hook(preimage); }
