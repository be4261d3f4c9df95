// Kernel record dispatch: one kernel record of a core per call, its time
// through the core's timestamp queue, the demux model (tasks, address
// spaces, the current task) kept in step with the target, the trace
// decoder fed what it needs at each record, and the record forwarded to
// the history converter.
#include "demux/run/demux_kernel_records.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/run/demux_core_state.h"
#include "demux/images/demux_elf_info.h"
#include "demux/run/demux_regsnap.h"
#include "demux/run/demux_task_records.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/demux_timestamps_push.h"
#include "demux/program/vantrel.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "history/hvs_output.h"
#include "history/hvs_ul_parser.h"
#include "history/kavro_decoder.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

bool primaryPass() {
  return vantrel_current_instance != nullptr && vantrel_current_instance == vantrel_primary_instance;
}

bool switchOn(int32_t index) { return xswitch_values[index] != 0; }


uint64_t loadTarget(const uint8_t* p, int32_t n) { return targetValueAt(p, n); }

uint32_t u32At(const uint8_t* body, int32_t offset) {
  return static_cast<uint32_t>(loadTarget(body + offset, 4));
}
uint64_t u64At(const uint8_t* body, int32_t offset) { return loadTarget(body + offset, 8); }

// The address space is traced instruction by instruction (built with
// Rewindor support).
bool traced(const DemuxAddressSpace* as) { return as != nullptr && as->rewindorSupport; }

bool taskTraced(const DemuxTask* task) { return task != nullptr && traced(task->addressSpace); }

// A time in seconds for the kernel-record log; the primary's times are in
// sub-ticks.
double seconds(uint64_t time) {
  const double frequency = demux_target_state != nullptr
                               ? static_cast<double>(demux_target_state->timestamp_frequency)
                               : 0.0;
  double s = static_cast<double>(time) / frequency;
  if (primaryPass()) s /= static_cast<double>(uint64_t{1} << demux_sub_tick_shift);
  return s;
}

// The kernel record at the core's kernel position, framed for every record
// in both passes: the chunk position and the address width are read once,
// and the fatal checks of kernelRecordTotalLength keep their order.
[[gnu::always_inline]] inline KernelRecord currentRecord(DemuxCoreState* cs) {
  const int32_t addressWords = demux_address_words;
  const int32_t header = addressWords + 1;
  const uint8_t* const words = cs->kernelWords;
  const int32_t index = cs->kernelIndex;
  KernelRecord r;
  r.word = targetValueAt(words + static_cast<int64_t>(index - (addressWords - 1)) * 4,
                         addressWords * 4);
  r.id = static_cast<uint32_t>(r.word & ~uint64_t{3});
  const int32_t left = index + 1;
  int32_t length = header;
  if ((r.word & 3) == 3) {
    if (left <= header) demuxKernelRecordCrossesChunk();
    length += ulRecordLength(r.word, storedWord(words + static_cast<int64_t>(index - header) * 4));
  } else {
    length += static_cast<int32_t>(r.word & 3);
  }
  if (length > left) demuxKernelRecordCrossesChunk();
  r.length = length;
  r.start = words + static_cast<int64_t>(left - length) * 4;
  r.timestampWord = static_cast<uint32_t>(
      targetValueAt(words + static_cast<int64_t>(index - addressWords) * 4, 4));
  return r;
}

bool isRecordId(uint64_t word) { return word >= 512 && word <= 1023; }

const char* recordName(uint32_t id) {
  const KernelRecordKind* k = kernelRecordKind(id);
  return k->name != nullptr ? k->name : "";
}

// Fixed fields must lie inside the record's body.
void requireBody(const KernelRecord& r, int32_t bytes) {
  if (r.bodyBytes() < bytes)
    demuxFatalError("Kernel record 0x%I64x (%s) has a body of %d bytes; %d are needed.", r.word,
                    recordName(r.id), r.bodyBytes(), bytes);
}

void consume(DemuxCoreState* cs, const KernelRecord& r) { cs->kernelIndex -= r.length; }

// A text of at most max bytes from p, ending at its NUL or at the end.
std::string boundedText(const uint8_t* p, int32_t max) {
  int32_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

const char* baseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != 0; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// An RTrace record built in host order: u32 type, u32 length (padded to a
// multiple of 4), body.
class RTraceBuilder {
 public:
  explicit RTraceBuilder(uint32_t type) : type_(type) { bytes_.resize(8); }
  RTraceBuilder& u32(uint32_t v) {
    append(&v, 4);
    return *this;
  }
  RTraceBuilder& u64(uint64_t v) {
    append(&v, 8);
    return *this;
  }
  RTraceBuilder& text(const char* s) {
    append(s, std::strlen(s) + 1);
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  // Pads, fills the head and hands the record to the trace decoder.
  void send(DemuxCoreState* cs) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    const uint32_t length = static_cast<uint32_t>(bytes_.size());
    std::memcpy(bytes_.data(), &type_, 4);
    std::memcpy(bytes_.data() + 4, &length, 4);
    // Word-aligned storage: the decoder reads the record by words.
    std::vector<uint32_t> words(bytes_.size() / 4);
    std::memcpy(words.data(), bytes_.data(), bytes_.size());
    kernel_rtrace_sink(cs, reinterpret_cast<uint8_t*>(words.data()), 0);
  }

 private:
  void append(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  uint32_t type_;
  std::vector<uint8_t> bytes_;
};

// Whether a task of this address space gets its entity name record.
bool announces(const DemuxAddressSpace* as, uint8_t entityType) {
  return traced(as) && (as->usable || !as->initDone) && entityType != 8;
}

}  // namespace

void (*kernel_rtrace_sink)(DemuxCoreState*, uint8_t*, uint64_t) = handleRTrace;

// ------------------------------------------------------------ the table

namespace {

// Record ids (multiples of 4 below 1024) index the table's first matching
// rows; built at start-up (the table itself is constant data).
const std::array<uint8_t, 256> kernel_record_row_by_id = [] {
  std::array<uint8_t, 256> index{};
  for (int32_t i = kKernelRecordKindCount - 2; i >= 0; --i) {
    const KernelRecordKind& k = kernel_record_kinds[i];
    for (uint32_t v : {k.otherId, k.id})
      if (v != 0 && v < 1024 && v % 4 == 0) index[v / 4] = static_cast<uint8_t>(i + 1);
  }
  return index;
}();

// The row of a record id (a multiple of 4 below 1024).
inline const KernelRecordKind* recordIdKind(uint32_t id) {
  const uint8_t row = kernel_record_row_by_id[id / 4];
  return &kernel_record_kinds[row != 0 ? row - 1 : kKernelRecordKindCount - 1];
}

}  // namespace

const KernelRecordKind* kernelRecordKind(uint64_t id) {
  if (id < 1024 && id % 4 == 0) return recordIdKind(static_cast<uint32_t>(id));
  for (int32_t i = 0; i < kKernelRecordKindCount - 1; ++i) {
    const KernelRecordKind& k = kernel_record_kinds[i];
    if (k.id == id || (k.otherId != 0 && k.otherId == id)) return &k;
  }
  return &kernel_record_kinds[kKernelRecordKindCount - 1];
}

// ------------------------------------------------------------ records for the trace decoder

void emitAddressSpaceInfoRecord(DemuxCoreState* cs, bool created, DemuxAddressSpace* as) {
  RTraceBuilder r(created ? 118 : 119);
  r.u64(0).u64(as->uniqueId);
  r.text(as->name != nullptr && as->name[0] != 0 ? as->name : "NoName");
  r.text(as->executablePath != nullptr && as->executablePath[0] != 0 ? as->executablePath
                                                                      : "NoPath");
  r.send(cs);
}

void emitEntityNameRecord(DemuxCoreState* cs, bool created, uint64_t uniqueTid, uint64_t uniqueAid,
                          const char* name, uint64_t tid) {
  RTraceBuilder r(created ? 120 : 121);
  r.u64(uniqueTid).u64(uniqueAid);
  std::string shown = name != nullptr && name[0] != 0 ? name : "NoName";
  if (shown.size() > 64) shown.resize(64);
  r.text(shown.c_str());
  if (switchOn(XSW_RWDPriorityAndRealTID)) {
    char text[32];
    gen_snprintf(text, sizeof text, "0x%I64x", tid);
    r.text(text);
  }
  r.send(cs);
}

void emitTaskPriorityRecord(DemuxCoreState* cs, DemuxTask* task, int32_t priority) {
  RTraceBuilder r(122);
  r.u64(task->uniqueTid).u32(static_cast<uint32_t>(priority)).u32(static_cast<uint32_t>(task->priority));
  r.send(cs);
}

void giveTextRangesToDtrace(DemuxAddressSpace* as) {
  if (as == nullptr || as->textRangesReported || as->elfInfo == nullptr || !as->rewindorSupport ||
      !as->usable)
    return;
  as->textRangesReported = true;
  DemuxCoreState* cs = vantrel_current_instance != nullptr ? vantrel_current_instance->decodingCore
                                                           : nullptr;
  DemuxELFInfo* info = as->elfInfo;

  uint32_t n = 0;
  for (DemuxTextRange* t = info->textRanges; t != nullptr; t = t->next) ++n;
  RTraceBuilder ranges(15);
  ranges.u64(as->uniqueId).u32(n).u32(0);
  for (DemuxTextRange* t = info->textRanges; t != nullptr; t = t->next) ranges.u64(t->start).u64(t->end);
  ranges.send(cs);

  if (info->regClobberCount > 0) {
    size_t expected = 8 + 16;
    for (uint64_t i = 0; i < info->regClobberCount; ++i) {
      expected += 8;
      for (const int32_t* reg = info->regClobbers[i].registers; reg != nullptr && *reg != -1; ++reg)
        expected += 4;
      expected += 4;
    }
    RTraceBuilder clobbers(14);
    clobbers.u64(as->uniqueId).u64(1);
    for (uint64_t i = 0; i < info->regClobberCount; ++i) {
      const DemuxRegClobber& c = info->regClobbers[i];
      clobbers.u32(static_cast<uint32_t>(c.address >> 32)).u32(static_cast<uint32_t>(c.address));
      for (const int32_t* reg = c.registers; reg != nullptr && *reg != -1; ++reg)
        clobbers.u32(static_cast<uint32_t>(*reg));
      clobbers.u32(0xffffffffu);
    }
    if (clobbers.size() != expected)
      demuxFatalError("giveTextRangesToDtrace:: regclobber calculation inconsistency");
    clobbers.send(cs);
  }

  if (info->mallocInfo != nullptr) {
    RTraceBuilder heap(17);
    heap.u64(as->uniqueId).u32(0).u32(0).u64(info->mallocInfo->start).u64(info->mallocInfo->end);
    heap.send(cs);
  }

  if (dt_arch_ops != nullptr && dt_arch_ops->patchBlocks != 0) {
    const std::set<uint64_t>* sets[2] = {&info->implicitBlockStarts, &info->blockEnds};
    for (int32_t s = 0; s < 2; ++s) {
      if (sets[s]->empty()) continue;
      // Full records of 256 while addresses remain, then one with the rest.
      auto it = sets[s]->begin();
      size_t left = sets[s]->size();
      for (;;) {
        RTraceBuilder set(14);
        set.u64(as->uniqueId).u64(static_cast<uint64_t>(3 + s));
        const size_t take = left < 256 ? left : 256;
        for (size_t i = 0; i < take; ++i, ++it) set.u64(*it);
        set.send(cs);
        left -= take;
        if (take < 256) break;
      }
    }
  }
}

// ------------------------------------------------------------ entity information

void handleEntityRecord(DemuxCoreState* cs, const uint8_t* body, int32_t bodyBytes) {
  Vantrel* v = vantrel_current_instance;
  if (bodyBytes < 1) demuxFatalError("Kernel ENTITY record without a body.");
  const int32_t version = body[0];
  if (version != 2 && version != 3) demuxFatalError("Unsupported KAVRO ENTITY INFO version: %d", version);
  const int32_t headerBytes = KAVRO_ENTITY_HEADER_SIZE;
  const int32_t need = version == 3 ? headerBytes + 8 : headerBytes;
  if (bodyBytes < need)
    demuxFatalError("Kernel ENTITY record has a body of %d bytes; %d are needed.", bodyBytes, need);

  const uint8_t entityType = body[1];
  const uint8_t priority = body[2];
  const uint8_t taskFlag = body[4];
  const uint32_t flags = u32At(body, 16);
  const uint32_t asValue = u32At(body, 20);
  const uint64_t id = u64At(body, 24);
  const uint64_t domain = u64At(body, 32);
  const uint64_t entityNumber = u64At(body, 40);

  // The name and the executable path, never read past the body.
  std::string name, path;
  if (version == 2) {
    const uint8_t* text = body + headerBytes;
    const int32_t textBytes = bodyBytes - headerBytes;
    name = boundedText(text, textBytes);
    const int32_t after = static_cast<int32_t>(name.size()) + 1;
    if (after < textBytes) path = boundedText(text + after, textBytes - after);
  } else {
    const uint64_t uid = u64At(body, headerBytes);
    std::vector<uint8_t> record(KAVRO_ENTITY_RECORD_SIZE, 0);
    std::memcpy(record.data(), body, static_cast<size_t>(headerBytes));
    std::memcpy(record.data() + headerBytes, &uid, sizeof uid);
    if (lookupEntityUID(record.data()) != 0) {
      gen_message("warning: KAVRO entity info UID lookup failed for UID %I64d.\n", uid);
    } else {
      const uint8_t* text = record.data() + headerBytes;
      const int32_t textBytes = static_cast<int32_t>(KAVRO_ENTITY_TEXT_SIZE);
      name = boundedText(text, textBytes);
      const int32_t after = static_cast<int32_t>(name.size()) + 1;
      if (after < textBytes) path = boundedText(text + after, textBytes - after);
    }
  }

  if (entityNumber == 1) {
    for (auto p = v->tasksByTid.first(); p != v->tasksByTid.end(); p = v->tasksByTid.next(p)) {
      DemuxTask* task = v->tasksByTid.entry(p).value;
      task->paused = false;
      task->dispatchCount = 0;
    }
    v->entityInfoComplete = true;
    return;
  }

  const bool isAddressSpace = domain < 2;
  const uint32_t number = static_cast<uint32_t>(entityNumber);

  if ((flags & 8) != 0) {
    // A creation record ends the entity: the log is read backwards.
    if (isAddressSpace) {
      DemuxAddressSpace* as = v->findAddressSpaceByAid(id);
      if (as != nullptr) {
        if (primaryPass() && switchOn(XSW_VantrelCreatesHvsFile) && !as->declared) {
          HVSParser_DeclareEntity(as->destructionTime, as->entityNumber, as->uniqueId, as->aid,
                                  as->name, as->executablePath, as->rewindorSupport && as->usable,
                                  as->suppressFee, as->disabledKavro, as->kavroModifications);
          as->declared = true;
        }
        if (traced(as)) emitAddressSpaceInfoRecord(cs, true, as);
      }
      v->handleAddressSpaceCreation(id);
    } else {
      DemuxTask* task = v->findTaskByTid(id);
      if (task != nullptr && taskTraced(task) && task->announced) {
        if (switchOn(XSW_RWDPriorityAndRealTID)) emitTaskPriorityRecord(cs, task, task->priority);
        emitEntityNameRecord(cs, true, task->uniqueTid, task->addressSpace->uniqueId, task->name, id);
      }
      v->handleTaskCreation(id);
    }
    return;
  }

  if (isAddressSpace) {
    DemuxAddressSpace* as = v->findAddressSpaceByAid(id);
    if (as == nullptr)
      as = v->handleAddressSpaceDestruction(id, number, name.c_str(), cs->nextTime, (flags & 2) != 0);
    if (!as->recordChecksumKnown) {
      as->recordChecksumKnown = true;
      as->recordChecksum = asValue;
    }
    if (as->entityNumber != number) demuxFatalError("INDRT2 entity number changed?");
    return;
  }

  DemuxTask* task = v->findTaskByTid(id);
  if (task == nullptr) {
    DemuxAddressSpace* as = v->findAddressSpaceByEntityNumber(static_cast<uint32_t>(domain));
    if (as == nullptr)
      demuxFatalError(
          "KAVRO Task destruction information references unrecognized domain entity number (%d)",
          static_cast<int32_t>(domain));
    if (as->liveTaskCount == 0 && !as->initDone && !as->elfLookupDone &&
        as->executablePath != nullptr &&
        std::strcmp(baseName(as->executablePath), baseName(path.c_str())) != 0) {
      gen_message(
          "Conflicting ELF path information for AddressSpace \"%s\" with AID 0x%I64x:\nPath from "
          "debugger: %s\nPath from log: %s\nAttempting to proceed with the path from the log.",
          as->name != nullptr ? as->name : "", as->aid, as->executablePath, path.c_str());
      as->forgetElfPath();
    }
    if (as->executablePath == nullptr && !path.empty()) {
      const bool onTarget = path.compare(0, 10, "/_TARGET_/") == 0;
      as->executablePath = gen_strdup(onTarget ? baseName(path.c_str()) : path.c_str());
    }
    if (!as->elfLookupDone && as->findElfFile() && traced(as)) {
      const bool delays = switchOn(XSW_VantrelDelaysELFLoading);
      if (!(delays && demuxRewindorAddressSpaceDeclared())) as->init();
      emitAddressSpaceInfoRecord(cs, false, as);
      if (!delays) giveTextRangesToDtrace(as);
    }
    task = v->handleTaskDestruction(id, number, as, name.c_str(), taskFlag);
    // A priority that differs from the record's, so that it is reported.
    if (switchOn(XSW_RWDPriorityAndRealTID)) task->priority = priority == 0 ? 1 : 0;
  }

  DemuxAddressSpace* as = task->addressSpace;
  if (!task->announced && announces(as, entityType)) {
    emitEntityNameRecord(cs, false, task->uniqueTid, as->uniqueId, task->name, id);
    task->announced = true;
  }
  task->entityNumber = number;
  if (switchOn(XSW_RWDPriorityAndRealTID) && priority != task->priority) {
    if (traced(as) && task->announced) emitTaskPriorityRecord(cs, task, priority);
    task->priority = priority;
  }

  if ((flags & 16) != 0) {
    task->paused = true;
    if (traced(as)) {
      gen_message(
          "Task %s in KELVARION Rewindor instrumented AddressSpace %s ran while the target was "
          "paused by Synchronous Run Control.\nThat is not supported. Tasks in KELVARION Rewindor "
          "instrumented AddressSpaces must be pausable.\nAll data logged by tasks in this "
          "AddressSpace prior to the pause will be ignored.\n",
          task->name != nullptr ? task->name : "", as->displayName());
      ignoreAddressSpace(as);
    }
    if (switchOn(XSW_ULTrashChunk) && task->logged) {
      task->logged = false;
      if (primaryPass()) HVSParser_MarkEntityLogStart(task->entityNumber, cs->nextTime);
      if (switchOn(XSW_SuppressKAVROPriorToRanDuringPause) && as != nullptr && !as->isKernel &&
          !as->suppressedAfterPause) {
        as->suppressedAfterPause = true;
        if (primaryPass()) HVSParser_FlushEntityPending(as->entityNumber, cs->nextTime);
      }
    }
  }
}

// ------------------------------------------------------------ where the task resumes

namespace {

// A register of a plain snapshot group: width 32 or 64 bits, values in
// target byte order.
uint64_t snapshotRegister(uint32_t index, uint32_t first, uint32_t width, const uint8_t* values) {
  if (width == 32) return u32At(values, static_cast<int32_t>(index - first) * 4);
  if (width == 64) return u64At(values, static_cast<int32_t>(index - first) * 8);
  demuxFatalError("PC or LR in regsnap is not 32 or 64 bits.");
}

// Where the task's words left it: inside the atomic attempt they began
// with, else the block they entered last, else where its last time was
// queued (queued set then).
uint64_t lastTaskPc(DemuxCoreState* cs, const DemuxTask* task, bool* queued) {
  uint64_t pc = 0;
  *queued = false;
  if (taskTraced(task) && atomicAttemptPlace(cs, &task->dtrace, cs->nextTime, &pc)) return pc;
  if (task->wordsPc != ~uint64_t{0}) return task->wordsPc;
  *queued = true;
  return task->lastQueuedPc;
}

// The answer of a register snapshot; false when it is not the current
// task's own and the task's last PC stands.
bool pcFromSnapshot(DemuxCoreState* cs, const KernelRecord& r, uint64_t* pc, uint64_t* lr) {
  const uint8_t* values = r.body();
  int32_t words = r.bodyBytes() / 4;
  int32_t tidBytes = demux_address_bytes;
  if (demux_log_version3) {
    values = RegSnapshot::expand(r.body(), r.bodyBytes(), &words, readSnapshotGroup);
    if (values == nullptr) return false;  // the run has ended
    tidBytes = demux_dtrace_word_size == 8 ? 8 : 4;
  }
  if (words * 4 < tidBytes) demuxFatalError("Register snapshot does not include the PC.");
  const uint64_t tid = loadTarget(values, tidBytes);
  if (tid != cs->current_task->tid || r.id == KREC_REG_FROM) return false;
  if (dt_arch_ops == nullptr || dt_arch_ops->regTable == nullptr) return false;
  const uint64_t pcIndex = dt_arch_ops->regTable[DT_REG_PC].low;
  const uint64_t lrIndex = dt_arch_ops->regTable[DT_REG_RETURN].low;
  bool havePc = false, haveLr = false;
  int32_t at = tidBytes / 4;
  // Groups: first index, width in bits, count, then the values; a group
  // that runs past the snapshot ends the walk.
  while (at + 3 <= words) {
    const uint32_t first = u32At(values, at * 4);
    const uint32_t width = u32At(values, at * 4 + 4);
    const uint32_t count = u32At(values, at * 4 + 8);
    at += 3;
    const uint64_t valueWords = static_cast<uint64_t>(width) * count / 32;
    if (valueWords > static_cast<uint64_t>(words - at)) break;
    const uint8_t* groupValues = values + static_cast<int64_t>(at) * 4;
    if (!havePc && pcIndex >= first && pcIndex < static_cast<uint64_t>(first) + count) {
      *pc = snapshotRegister(static_cast<uint32_t>(pcIndex), first, width, groupValues);
      havePc = true;
    }
    if (!haveLr && lrIndex >= first && lrIndex < static_cast<uint64_t>(first) + count) {
      *lr = snapshotRegister(static_cast<uint32_t>(lrIndex), first, width, groupValues);
      haveLr = true;
    }
    if (havePc && haveLr) break;
    at += static_cast<int32_t>(valueWords);
  }
  if (!havePc) demuxFatalError("Register snapshot does not include the PC.");
  if (haveLr)
    kernelRecordLogPrintf("\tAt return to task: PC=0x%I64x, LR=0x%I64x\n", *pc, *lr);
  else
    kernelRecordLogPrintf("\tAt return to task: PC=0x%I64x\n", *pc);
  return true;
}

}  // namespace

bool findReturnToTaskPC(DemuxCoreState* cs, uint64_t* pc, uint64_t* lr, bool* lastSeen) {
  DemuxTask* task = cs->current_task;
  *pc = task != nullptr ? task->lastQueuedPc : ~uint64_t{0};
  *lr = 0;
  bool queued = true;
  if (task == nullptr) return true;
  const int32_t lowest = demuxLowestWordIndex();
  const DemuxKernelPeek saved = beginKernelPeek(cs);
  bool found = false;
  for (;;) {
    if (cs->kernelIndex < lowest) {
      const ChunkDescriptor* older = cs->kernelChunk != nullptr ? cs->kernelChunk->older : nullptr;
      if (!cs->nextChunk(true)) {
        // The core's log begins here: no older record can tell where the
        // task resumes, and waiting for one would retry forever. The task
        // resumes where it was last seen.
        found = older == nullptr || older->requestId == -1;
        break;
      }
    }
    const KernelRecord r = currentRecord(cs);
    if (isRecordId(r.word)) {
      if (r.id == KREC_REG_SNAPSHOT || r.id == KREC_REG_TO || r.id == KREC_REG_FROM) {
        uint64_t snapPc = 0, snapLr = 0;
        if (pcFromSnapshot(cs, r, &snapPc, &snapLr)) {
          // A register state older than the record: the task may have run
          // on from its PC without logging, past an atomic operation's
          // counter read that the record followed.
          if (cs->kernelIndex != saved.index || cs->kernelChunk != saved.chunk)
            atomicReadBefore(cs, &task->dtrace, cs->nextTime, &snapPc);
          *pc = snapPc;
          *lr = snapLr;
          queued = false;
        } else {
          *pc = lastTaskPc(cs, task, &queued);
        }
        found = true;
        break;
      }
      if (r.id == KREC_TASK_LOG_USAGE) {
        *pc = lastTaskPc(cs, task, &queued);
        found = true;
        break;
      }
      if ((r.id == KREC_PC_CHANGE || r.id == KREC_PC_CHANGE_NONLOCAL) && r.bodyBytes() >= 24 &&
          u64At(r.body(), 0) == task->tid) {
        *pc = u64At(r.body(), 16);
        queued = false;
        found = true;
        break;
      }
      // The kernel fixed up the task's store where it interrupted it: the
      // task resumes at that store (an interrupt records no registers).
      if (r.id == KREC_DTRACE_FIXUP && r.bodyBytes() >= 24 && u64At(r.body(), 8) == task->tid) {
        *pc = u64At(r.body(), 0);
        // A fix-up older than the record can be an older interruption's
        // (nothing logged between): the task may have run on from its store
        // without logging, past an atomic operation's counter read that the
        // record followed, as from an older register state.
        if (cs->kernelIndex != saved.index || cs->kernelChunk != saved.chunk)
          atomicReadBefore(cs, &task->dtrace, cs->nextTime, pc);
        kernelRecordLogPrintf("\tAt return to task: PC=0x%I64x\n", *pc);
        queued = false;
        found = true;
        break;
      }
    }
    cs->kernelIndex -= r.length;
  }
  endKernelPeek(cs, saved);
  if (lastSeen != nullptr) *lastSeen = queued;
  return found;
}

bool peekOlderTimeCorrelation(DemuxCoreState* cs, uint8_t* body) {
  const int32_t lowest = demuxLowestWordIndex();
  const DemuxKernelPeek saved = beginKernelPeek(cs);
  bool found = false;
  for (;;) {
    if (cs->kernelIndex < lowest && !cs->nextChunk(true)) break;
    if (cs->kernelIndex < lowest) continue;
    const KernelRecord r = currentRecord(cs);
    if (isRecordId(r.word) && r.id == KREC_TIME_CORRELATION && r.bodyBytes() >= 24) {
      std::memcpy(body, r.body(), 24);
      found = true;
      break;
    }
    cs->kernelIndex -= r.length;
  }
  endKernelPeek(cs, saved);
  return found;
}

// ------------------------------------------------------------ one kernel record

namespace {

// TASK_LOG_USAGE: the task words to decode before the next kernel record.
bool handleLogUsage(DemuxCoreState* cs, const KernelRecord& r) {
  requireBody(r, 4);
  const uint32_t u = u32At(r.body(), 0);
  kernelRecordLogPrintf("Core %I64d: TASK_LOG_USAGE: %d\n", static_cast<int64_t>(cs->core),
                        static_cast<int32_t>(u));
  consume(cs, r);
  DemuxTask* task = cs->current_task;
  if (u != 0 && task == nullptr) demuxFatalError("Task log usage record, but a task was not dispatched.");
  if (u != 0 && cs->taskIndex < 0) {
    if (cs->taskIndex != -1) demuxFatalError("Demuxed past start of task chunk.");
    if (!cs->nextChunk(false)) {
      // The core ends here: nothing is left to enter in either chain.
      releaseChunk(cs->kernelChunk);
      cs->kernelWords = nullptr;
      cs->kernelIndex = -1;
      cs->kernelChunk = nullptr;
      return false;
    }
  }
  const int64_t words = u / 4;
  cs->kfdist = static_cast<int32_t>(words);
  if (static_cast<int64_t>(cs->taskIndex) + 1 < words)
    demuxFatalError("Task log usage extends beyond the start of the task chunk.");
  if (u == 0 && task != nullptr && task->needsResync) return true;
  cs->afterLogUsage = true;
  if (u != 0 && task->logged && traced(task->addressSpace)) resumeDTraceStream(cs);
  return true;
}

bool handleTimeGlobal(DemuxCoreState* cs, const KernelRecord& r, uint64_t lowerBound) {
  requireBody(r, 8);
  Vantrel* v = vantrel_current_instance;
  if (!cs->timeHeld) {
    if (!primaryPass()) {
      cs->nextTime = u64At(r.body(), 0);
      const uint64_t value = taskTraced(cs->current_task) ? cs->current_task->lastQueuedPc : ~uint64_t{0};
      if (cs->timestamps != nullptr) cs->timestamps->push_front(cs->nextTime, value, false);
    } else if (cs->timestamps == nullptr || !cs->timestamps->pop(&cs->nextTime, nullptr, nullptr)) {
      return false;
    }
    cs->timeHeld = true;
  }
  if (cs->nextTime < lowerBound) return false;
  cs->timeHeld = false;
  v->currentTime = cs->nextTime;
  kernelRecordLogPrintf("Core %I64d: TIME_GLOBAL = 0x%I64x = %.9f\n", static_cast<int64_t>(cs->core),
                        cs->nextTime, seconds(cs->nextTime));
  consume(cs, r);
  return true;
}

// The task back to a pending atomic operation's counter read (pc), which
// ran after the record being timed. An interrupt of the task crossed since
// its register state does not hold the trace here: the operation lies in
// the stretch the task's words already placed, before the interrupt.
bool advanceToAtomicRead(DemuxCoreState* cs, DemuxTask* task, uint64_t pc) {
  const bool crossed = task->interruptChanged;
  task->interruptChanged = false;
  const bool done = advanceTaskToPC(cs, task, pc);
  task->interruptChanged = crossed;
  return done;
}

// The task to where it resumes, by way of a pending atomic operation's
// counter read when that is the place. Past an interrupt crossed since,
// the operation's steps above the resume (inside the operation, or all of
// it) ran after the record as well: the words read since placed them.
bool advanceToResume(DemuxCoreState* cs, DemuxTask* task, uint64_t pc) {
  if (task->dtrace.atomic.storePC != 0 && pc == pendingAtomicReadPC(&task->dtrace))
    return advanceToAtomicRead(cs, task, pc);
  if (task->interruptChanged && atomicStepsAbove(&task->dtrace, pc))
    return advanceToAtomicRead(cs, task, pc);
  return advanceTaskToPC(cs, task, pc);
}

// The kernel gave the store it stopped the task at: an older interruption
// that names it again (where the task was last seen) does not take it a
// second time, on either pass. (Where records are eaten at a switch before
// their stores, the PC taken also decides whether the switch eats the
// record: there the store is marked fixed up, apart.) Out of line: the
// record switch every record passes stays small.
[[gnu::noinline]] void markFixupStoreTaken(DemuxCoreState* cs, const KernelRecord& r) {
  if (cs->current_task != nullptr && r.bodyBytes() >= 24 && dt_arch_ops != nullptr &&
      u64At(r.body(), 8) == cs->current_task->tid) {
    DemuxTask* t = cs->current_task;
    const uint64_t pc = u64At(r.body(), 0);
    if (dt_arch_ops->eatsBeforeStore == 0) {
      // Taken by the fix-up alone unless a pull took it already.
      t->fixupTakenPc = storeTaken(t, pc) && t->storeTakenPc != t->fixupTakenPc ? 0 : pc;
      t->storeTakenPc = pc;
    } else {
      t->fixedUpStorePc = pc;
    }
  }
}

// The fix-up takes the task back to its store after its own time is queued:
// the instructions from the store to where the task stood at the newer
// record ran after the fix-up and are counted at it. Taken back first, they
// went to the newer record, which can be the register record of the switch
// (when nothing was logged since): a core no longer running the task. Out of
// line: every record's path passes the test for it.
[[gnu::noinline]] bool queueFixupTime(DemuxCoreState* cs, const KernelRecord& r, uint64_t time,
                                      uint64_t value) {
  cs->nextTime = time;
  if (cs->timestamps != nullptr) cs->timestamps->pushEntry(cs->nextTime, value, false);
  applyStoreFixup(cs, r.body(), r.bodyBytes());
  markFixupStoreTaken(cs, r);
  cs->nextTime = time;
  return true;
}

// The look-ahead's time of a record and the PC that goes with it.
bool queueRecordTime(DemuxCoreState* cs, const KernelRecord& r) {
  uint32_t t = r.timestampWord;
  if (cs->timeCorrelation != nullptr) t = cs->timeCorrelation->toGlobal(t);
  const uint64_t time =
      static_cast<uint64_t>(vantrel_current_instance->timestampHighWord(t)) << 32 | t;
  cs->nextTime = time;
  uint64_t value = ~uint64_t{0};
  DemuxTask* task = cs->current_task;
  if (taskTraced(task)) {
    if (cs->afterLogUsage) {
      uint64_t pc = 0, lr = 0;
      bool lastSeen = false;
      if (!findReturnToTaskPC(cs, &pc, &lr, &lastSeen)) return false;
      if (isUninstrumentedPC(cs, pc)) pc = isNotDebugBreakPC(cs, pc) ? lr : 0;
      // The PC last queued for the task was seen after this record, and no
      // block entry or atomic attempt was read since: the trace read back
      // from there may already have passed below it in its block, and the
      // task was no further than that position here.
      if (lastSeen) pc = notAboveTracedPosition(task, pc);
      task->lastQueuedPc = pc;
      if (!advanceToResume(cs, task, pc)) return false;
      enqueueStoresForPC(cs, pc);
      value = pc;
    } else {
      // Nothing logged since the record after this one: the last PC may
      // lie past an atomic operation's counter read that ran after this
      // record (an interruption before the read, the next one after it).
      uint64_t pc = 0;
      if (task->dtrace.atomic.storePC != 0 && atomicReadAfter(cs, &task->dtrace, time, &pc)) {
        if (!advanceToAtomicRead(cs, task, pc)) return false;
        enqueueStoresForPC(cs, pc);
      }
      value = task->lastQueuedPc;
    }
  }
  if (r.id == KREC_DTRACE_FIXUP) return queueFixupTime(cs, r, time, value);
  // Taking the task back to where it resumes can pass an atomic operation
  // that does not wait for the core ordering (a failed store), whose time
  // became the core's: the record keeps its own.
  cs->nextTime = time;
  if (cs->timestamps != nullptr) cs->timestamps->pushEntry(cs->nextTime, value, false);
  return true;
}

// A count on an entry without the task's words: the look-ahead's register
// record took the task out of its open block to the entry's PC after
// queueing it, closing the block against this record's time. Closed here
// before the time is taken, the block is counted once, in the dispatch that
// entered it. Likewise the block an atomic operation's end enters, when
// the record resumes the task inside the operation, after its store point.
void closeBlockLeftUnlogged(TimestampQueue* q, DemuxTask* task) {
  if (!taskTraced(task)) return;
  uint64_t p = 0;
  int32_t n = 0;
  if (!q->peek(nullptr, &n, &p) || n <= 0 || p == ~uint64_t{0}) return;
  if (task->dtrace.atomic.endPC != 0) resolveAtomicEndAbove(&task->dtrace, p);
  if (task->dtrace.blockOpen && leavesOpenBlock(task, p)) closeCurrentBlock(&task->dtrace);
}

// The primary at a record with nothing logged since the one before, the
// task in an open block or an atomic operation pending. Out of line: the
// guard is on every record's path (which also tests the operation's two
// PCs in one).
[[gnu::noinline]] bool takeUnloggedRecordTime(DemuxCoreState* cs, TimestampQueue* q,
                                              DemuxTask* task) {
  // The look-ahead took the task back to an atomic operation's counter
  // read before this record: the operation's time comes first.
  if (task->dtrace.atomic.storePC != 0 && taskTraced(task)) {
    uint64_t p = 0;
    const uint64_t read = pendingAtomicReadPC(&task->dtrace);
    if (read != 0 && q->peek(nullptr, nullptr, &p) && p == read &&
        !advanceToAtomicRead(cs, task, p))
      return false;
  }
  if (task->dtrace.blockOpen || task->dtrace.atomic.endPC != 0) closeBlockLeftUnlogged(q, task);
  return true;
}

// The primary's time of a record, after the task's trace is brought to
// where it resumes.
bool takeRecordTime(DemuxCoreState* cs, uint64_t lowerBound) {
  TimestampQueue* q = cs->timestamps;
  if (q == nullptr) return false;
  DemuxTask* task = cs->current_task;
  if (cs->afterLogUsage && taskTraced(task)) {
    uint64_t p = 0;
    if (!q->peek(nullptr, nullptr, &p)) return false;
    flushPendingVolatileLoad(cs, p);
    if (switchOn(XSW_AdjustFEETimestamps) && !cs->feeAdjustDone) {
      if (!adjustFeeAtKernelRecord(cs, p, lowerBound)) return false;
      cs->feeAdjustDone = true;
    }
    if (!advanceToResume(cs, task, p)) return false;
    closeBlockLeftBefore(cs, task, p);
    if (switchOn(XSW_PrePostSortKernelAtomics)) {
      uint64_t again = p;
      if (q->peek(nullptr, nullptr, &again) && again != p) {
        if (!advanceTaskToPC(cs, task, again)) return false;
        p = again;
      }
    }
    if (!pullPreimage(cs, p)) return false;
  } else if (task != nullptr && (task->dtrace.blockOpen ||
                                 (task->dtrace.atomic.endPC | task->dtrace.atomic.storePC) != 0)) {
    if (!takeUnloggedRecordTime(cs, q, task)) return false;
  }
  uint64_t time = 0, value = 0;
  int32_t count = 0;
  if (!q->pop(&time, &count, &value)) return false;
  cs->nextTime = time;
  cs->instCount = count;
  cs->lastMarkerPc = value;
  return true;
}

// A delayed atomic pre-image at or above the record's time goes first;
// false when it must wait (the core is re-sorted by its time).
// A delayed pre-image that the record's time has reached.
[[gnu::noinline]] bool placeReachedPreimage(DemuxCoreState* cs, uint64_t lowerBound) {
  const bool sorted = switchOn(XSW_PrePostSortKernelAtomics);
  if (sorted && !cs->atomicNext) {
    cs->atomicNext = true;
    cs->atomicPlaced = false;
    readAtomicPreimageValues(cs, static_cast<const uint8_t*>(cs->delayedPreimage), &cs->preImage,
                             &cs->postImage);
    cs->atomicTime = cs->delayedPreimageTime;
  }
  const bool wait = sorted ? !cs->atomicPlaced : cs->delayedPreimageTime < lowerBound;
  if (wait) {
    if (!cs->timeSaved) {
      cs->savedTime = cs->nextTime;
      cs->timeSaved = true;
    }
    cs->nextTime = cs->delayedPreimageTime;
    return false;
  }
  emitDelayedAtomicPreimage(cs);
  cs->atomicNext = false;
  if (cs->timeSaved) {
    cs->nextTime = cs->savedTime;
    cs->timeSaved = false;
  }
  return true;
}

// Asked for every record in both passes: the usual answer inline.
inline bool placeDelayedPreimage(DemuxCoreState* cs, uint64_t lowerBound) {
  if (cs->delayedPreimage == nullptr || cs->delayedPreimageTime < cs->nextTime) return true;
  return placeReachedPreimage(cs, lowerBound);
}

// The DTrace decoder's timestamp marker at a kernel record (primary).
void markTraceTimestamp(DemuxCoreState* cs, const KernelRecordKind* kind) {
  DemuxTask* task = cs->current_task;
  if (taskTraced(task) && cs->lastMarkerPc != 0 && cs->lastMarkerPc != ~uint64_t{0}) {
    const bool barrier =
        (kind->flags & kKernelRecordBarrier) != 0 || switchOn(XSW_TreatAllKernelTimestampsAsBarriers);
    if (cs->instCount > 0 && !task->needsResync &&
        demux_timestamp_trace_hooks.traceBlocksToPC != nullptr)
      demux_timestamp_trace_hooks.traceBlocksToPC(cs, task, cs->lastMarkerPc);
    recordDTraceTimestamp(cs, cs->lastMarkerPc, cs->nextTime, cs->instCount, false,
                          barrier ? 417 : 416);
  } else if (switchOn(XSW_DTraceGetsAllKernelTimestamps) &&
             vantrel_current_instance->dtraceAddressSpaceCount > 0) {
    recordDTraceTimestamp(cs, 0, cs->nextTime, 0, false, 416);
  }
}

// Records 808-820: TID and PC of a task.
void handleTaskEvent(DemuxCoreState* cs, const KernelRecord& r) {
  Vantrel* v = vantrel_current_instance;
  uint64_t tid, pc;
  if (demux_address_bytes == 8) {
    requireBody(r, 16);
    pc = u64At(r.body(), 0);
    tid = u64At(r.body(), 8);
  } else {
    // One 64-bit value: the TID in its high half in either byte order.
    requireBody(r, 8);
    const uint64_t both = u64At(r.body(), 0);
    tid = both >> 32;
    pc = both & 0xffffffffu;
  }
  DemuxTask* task = v->findTaskByTid(tid);
  if (task != nullptr) task->dtrace.remapPC(pc);
  switch (r.id) {
    case KREC_TASK_INT_END:
      if (task != nullptr) task->handleInterruptEnd();
      break;
    case KREC_TASK_INT_BEGIN:
      if (task != nullptr) task->handleInterruptBegin(pc);
      break;
    case KREC_TASK_DISPATCH_FROM:
      cs->handleDispatchFrom(tid, pc);
      break;
    default: {  // KREC_TASK_DISPATCH_TO
      DemuxTask* current = cs->current_task;
      if (current == nullptr) {
        gen_message("warning: No current task running during TASK_DISPATCH record.\n");
        break;
      }
      if (taskTraced(current)) {
        releaseHeldStoreRecord(cs);
        noteTaskSwitchPC(cs, pc);
      }
      if (current->dispatchCount > 0) --current->dispatchCount;
      cs->current_task = nullptr;
      break;
    }
  }
}

void handleRegisterRecord(DemuxCoreState* cs, const KernelRecord& r) {
  if (demux_log_version3) {
    int32_t words = 0;
    const uint8_t* expanded =
        RegSnapshot::expand(r.body(), r.bodyBytes(), &words, readSnapshotGroup);
    if (expanded == nullptr) return;  // the run has ended
    decompressRegState(cs, expanded, words + demux_address_words + 2, r.id);
  } else {
    decompressRegState(cs, r.start, r.length, r.id);
  }
}

void handlePcChange(DemuxCoreState* cs, const KernelRecord& r) {
  requireBody(r, 24);
  const uint64_t tid = u64At(r.body(), 0);
  const uint64_t oldPc = u64At(r.body(), 8);
  const uint64_t newPc = u64At(r.body(), 16);
  kernelRecordLogPrintf("Core %I64d: 0x%08x: PC_CHANGE tid=0x%I64x pc=0x%I64x->0x%I64x\n",
                        static_cast<int64_t>(cs->core), r.timestampWord, tid, oldPc, newPc);
  if (r.id == KREC_PC_CHANGE_NONLOCAL) {
    handleNonlocalPCChange(cs, r.body());
    return;
  }
  DemuxTask* task = vantrel_current_instance->findTaskByTid(tid);
  if (task == nullptr) {
    gen_message("warning: Unrecognized TID in KAVRO_EVENT_TYPE_PC_CHANGE record.\n");
    return;
  }
  // Later dispatch and interrupt records of the task name the new PC.
  task->dtrace.remapStart = oldPc;
  task->dtrace.remapEnd = newPc;
}

void handleFeeDisabled(DemuxCoreState* cs, const KernelRecord& r) {
  DemuxTask* task;
  if (r.bodyBytes() == 0) {
    task = cs->current_task;
    if (task == nullptr) {
      gen_message("warning: No current task running during KAVRO_EVENT_TYPE_FEE_DISABLED record.\n");
      return;
    }
  } else {
    requireBody(r, 8);
    task = vantrel_current_instance->findTaskByTid(u64At(r.body(), 0));
    if (task == nullptr) {
      gen_message("warning: Unrecognized TID in KAVRO_EVENT_TYPE_FEE_DISABLED record.\n");
      return;
    }
  }
  task->feeDisabled = true;
  if (primaryPass() && switchOn(XSW_VantrelCreatesHvsFile))
    HVSParser_MarkEntityLogStart(task->entityNumber, cs->nextTime);
}

void handleTaskPriority(DemuxCoreState* cs, const KernelRecord& r) {
  requireBody(r, 16);
  const int32_t priority = r.body()[1];
  const uint64_t number = u64At(r.body(), 8);
  DemuxTask* task = vantrel_current_instance->findTaskByEntityNumber(static_cast<uint32_t>(number));
  if (task == nullptr) {
    gen_message("warning: Unrecognized entity number %I64d in KAVRO_EVENT_TYPE_TASK_PRIORITY record.\n",
                number);
    return;
  }
  if (priority == task->priority) return;
  if (taskTraced(task) && task->announced) emitTaskPriorityRecord(cs, task, priority);
  task->priority = priority;
}

[[gnu::always_inline]] inline void forward(DemuxCoreState* cs, const KernelRecord& r) {
  // The converter patches the packet's time: hand it a copy, the chunk's
  // bytes are shared by both passes.
  // The longest record: a 1026-word body and a 3-word header.
  uint8_t packet[1032 * 4];
  const size_t bytes = static_cast<size_t>(r.length) * 4;
  if (bytes > sizeof packet) demuxFatalError("kernel record crosses UL chunk boundary.");
  if (bytes >= 8 && bytes <= 16) {
    // Most records: two 8-byte moves, overlapping when shorter, in place
    // of the library call.
    std::memcpy(packet, r.start, 8);
    std::memcpy(packet + bytes - 8, r.start + bytes - 8, 8);
  } else {
    std::memcpy(packet, r.start, bytes);
  }
  HvsTaskHistory* h = &cs->kernelHistory;
  if (h->entity_id == 0) {
    h->packet_id = static_cast<uint64_t>(cs->core);
    h->entity_id = 4096 + static_cast<uint32_t>(cs->core);
  }
  convertUlPacket(packet, static_cast<uint32_t>(bytes), h, cs->nextTime, cs->core);
}

}  // namespace

namespace {

// One body per pass: what only the other pass does is left out of each.
template <bool kPrimary>
bool handleKernelRecordIn(DemuxCoreState* cs, uint64_t lowerBound) {
  Vantrel* v = vantrel_current_instance;
  v->decodingCore = cs;
  // A record whose time is held is visited again where it was framed, once
  // per record of several cores taking turns: as framed then.
  KernelRecord r;
  int32_t logPointKind = 0;
  const bool revisit = cs->timeHeld && cs->heldRecordIndex == cs->kernelIndex &&
                       cs->heldRecordWords == cs->kernelWords;
  if (revisit) {
    r = cs->heldRecord;
    logPointKind = cs->heldRecordLogPointKind;
    cs->heldRecordIndex = -1;
  } else {
    r = currentRecord(cs);
  }
  const bool named = isRecordId(r.word);

  // Records without a queued time.
  if (revisit) {
    // Framed and timed at its first visit.
  } else if (named) {
    switch (r.id) {
      case KREC_TASK_LOG_USAGE:
        return handleLogUsage(cs, r);
      case KREC_TIME_GLOBAL:
        return handleTimeGlobal(cs, r, lowerBound);
      case KREC_TIME_CORRELATION:
        requireBody(r, 24);
        if (!cs->handleTimeCorrelation(r.body(), lowerBound)) return false;
        consume(cs, r);
        return true;
      case KREC_TIME_GAP:
        demuxFatalError(
            "Encountered a large time gap.\nCannot decode data logged prior to the gap.\nThe time "
            "gap was most likely caused by a stop-mode debugging halt.\n");
      default:
        break;
    }
  } else {
    DemuxAddressSpace* kas = v->kernelAddressSpace;
    if (kas != nullptr && kas->elfInfo != nullptr)
      logPointKind = static_cast<int32_t>(kas->elfInfo->descriptorKindAt(r.word, nullptr, false));
    if (logPointKind == 0)
      demuxFatalError("Kernel KAVRO record address (0x%I64x) does not correspond to an KAVRO log point.",
                      r.word);
  }
  const bool primary = kPrimary;

  // The record's time, held across a visit that stops at the lower bound.
  if (!cs->timeHeld) {
    if (primary ? !takeRecordTime(cs, lowerBound) : !queueRecordTime(cs, r)) return false;
    cs->timeHeld = true;
  }
  if (!placeDelayedPreimage(cs, lowerBound)) return false;
  if (cs->nextTime < lowerBound) {
    cs->heldRecordIndex = cs->kernelIndex;
    cs->heldRecordWords = cs->kernelWords;
    cs->heldRecord = r;
    cs->heldRecordLogPointKind = logPointKind;
    return false;
  }
  cs->timeHeld = false;
  cs->afterLogUsage = false;
  if (kernelRecordLogIsOpen())
    kernelRecordLogRecordLine(static_cast<int64_t>(cs->core), r.timestampWord,
                              seconds(cs->nextTime), r.length, r.word,
                              named ? recordName(r.id) : "");
  // Only the primary marks and forwards by the record's kind.
  const KernelRecordKind* kind = !primary ? nullptr
                                 : named  ? recordIdKind(r.id)
                                          : &kernel_record_kinds[kKernelRecordKindCount - 1];
  if (primary) markTraceTimestamp(cs, kind);

  if (logPointKind == 1 || logPointKind == 2) {
    // A kernel function entry or exit; the converter takes 1 for an entry
    // and 0 for an exit.
    if (primary && switchOn(XSW_VantrelSupportsNonTaskKernelFEE) &&
        switchOn(XSW_VantrelCreatesHvsFile))
      HVSParser_NonTaskFee(cs->nextTime, cs->core, r.word, logPointKind == 1 ? 1 : 0);
    consume(cs, r);
    return true;
  }

  if (named) {
    switch (r.id) {
      case KREC_RTRACE: {
        // The decoder corrects the byte order in place; the chunk's bytes
        // are shared, so it works on a word-aligned copy. The copy has room
        // for the longest record the decoder accepts, zeros past the body,
        // so a length field larger than the body reads nothing outside it.
        // (A body has at most 1026 words.)
        static uint32_t copy[(4608 + 8) / 4 + 1];
        size_t bytes = static_cast<size_t>(r.bodyBytes());
        if (bytes > sizeof copy) bytes = sizeof copy;
        std::memset(copy, 0, sizeof copy);
        std::memcpy(copy, r.body(), bytes);
        // A record claiming more bytes than its kernel record holds, or
        // fewer than its head, is dropped with the length warning.
        if (!rtraceRecordFits(reinterpret_cast<const uint8_t*>(copy),
                              static_cast<uint32_t>(bytes)))
          break;
        kernel_rtrace_sink(cs, reinterpret_cast<uint8_t*>(copy), lowerBound);
        break;
      }
      case KREC_TASK_DISPATCH_TO:
      case KREC_TASK_DISPATCH_FROM:
      case KREC_TASK_INT_BEGIN:
      case KREC_TASK_INT_END:
        handleTaskEvent(cs, r);
        break;
      case KREC_REG_TO:
      case KREC_REG_FROM:
      case KREC_REG_SNAPSHOT:
        handleRegisterRecord(cs, r);
        break;
      case KREC_PC_CHANGE:
      case KREC_PC_CHANGE_NONLOCAL:
        handlePcChange(cs, r);
        break;
      case KREC_FEE_DISABLED:
        handleFeeDisabled(cs, r);
        break;
      case KREC_TASK_PRIORITY:
        if (switchOn(XSW_RWDPriorityAndRealTID)) handleTaskPriority(cs, r);
        break;
      case KREC_ENTITY:
        handleEntityRecord(cs, r.body(), r.bodyBytes());
        break;
      case KREC_DTRACE_FIXUP:
        // The look-ahead marked it where it applied the fix-up.
        if (primary) markFixupStoreTaken(cs, r);
        break;
      default:
        break;
    }
  }

  if (primary && (kind->flags & kKernelRecordForwarded) != 0 &&
      ((kind->flags & kKernelRecordAfterEntityInfo) == 0 || v->entityInfoComplete))
    forward(cs, r);
  consume(cs, r);
  return true;
}

}  // namespace

bool handleKernelRecord(DemuxCoreState* cs, uint64_t lowerBound) {
  return primaryPass() ? handleKernelRecordIn<true>(cs, lowerBound)
                       : handleKernelRecordIn<false>(cs, lowerBound);
}

bool handleLookaheadKernelRecord(DemuxCoreState* cs, uint64_t lowerBound) {
  return handleKernelRecordIn<false>(cs, lowerBound);
}

bool handlePrimaryKernelRecord(DemuxCoreState* cs, uint64_t lowerBound) {
  return handleKernelRecordIn<true>(cs, lowerBound);
}
