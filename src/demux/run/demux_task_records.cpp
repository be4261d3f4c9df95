// Task records: the unified-log and log-point records a task wrote into its
// core's task chunk, timed through the core's queue (the look-ahead pass
// queues each record's time, the primary takes it), and the function
// entry/exit adjustment of DTrace-instrumented code. Also the task turn's
// handling of a word that is no unified-log record.
#include "demux/run/demux_task_records.h"

#include <cstdint>
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "history/hvs_output.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

// Reads a task's records backwards from the end of its chunk and sends them to the history sinks
// with a time. handleTaskWord sorts the current word into trace data, a block entry or a
// unified-log record, and handleTaskRecord checks a record's bounds before using its time. The
// look-ahead instance pushes times onto the core's timestamps queue, and the primary takes them
// off in primary_take_time. On traced code, adjust_at and emit_at place function entries and exits
// at block markers. A false result leaves the position for a retry, so timeHeld, feeAdjustHeld and
// feeAdjustDone remember the steps that must not run twice.
GSWITCH_DECLARE(gsw_SynthesizeFEEInHandleKAVRO, "SynthesizeFEEInHandleKAVRO", 1);

namespace {

void fee_entry_to_history(DemuxTask* task, int32_t kind, uint64_t address, uint64_t time) {
  emitFeeEntry(demuxTaskHistory(task), kind, address, time);
}

void packet_to_history(DemuxTask* task, uint8_t* bytes, uint32_t length, uint64_t time,
                       int32_t core) {
  convertUlPacket(bytes, length, demuxTaskHistory(task), time, core);
}

}  // namespace

// Records leave through this table, not by direct calls, so an assignment to an entry redirects
// that kind of output for the whole process.
DemuxTaskRecordSinks demux_task_record_sinks = {&fee_entry_to_history, &packet_to_history,
                                                &handleVolatileLoadRecord};

namespace {

// Queued in place of a PC when the address space is not traced, or when a record other than an FEE
// one comes from a flat log.
constexpr uint64_t kNoValue = ~uint64_t{0};
constexpr int32_t kMarkerKind = 416;

bool is_primary() { return vantrel_current_instance == vantrel_primary_instance; }
bool switch_on(int32_t index) { return xswitch_values[index] != 0; }

bool traced(const DemuxAddressSpace* as) { return as != nullptr && as->rewindorSupport; }

DemuxELFInfo* image_of(const DemuxTask* task) {
  return task != nullptr && task->addressSpace != nullptr ? task->addressSpace->elfInfo : nullptr;
}

// Without an architecture table or its NextPC, pc comes back unchanged, so callers must not rely
// on the result being greater than pc.
uint64_t next_pc(uint64_t pc) {
  return dt_arch_ops != nullptr && dt_arch_ops->NextPC != nullptr ? dt_arch_ops->NextPC(pc) : pc;
}

// Falls back to the descriptor itself when the architecture supplies no translation, which treats
// the descriptor as the code address.
uint64_t call_address(uint64_t descriptor) {
  return dt_arch_ops != nullptr && dt_arch_ops->CallAddressFromFEEDescriptor != nullptr
             ? dt_arch_ops->CallAddressFromFEEDescriptor(descriptor)
             : descriptor;
}

// The task's running instruction count; null when the trace decoder keeps
// none.
int32_t* instruction_count(DemuxTask* task) {
  if (task == nullptr || demux_timestamp_trace_hooks.instructionCount == nullptr) return nullptr;
  return demux_timestamp_trace_hooks.instructionCount(task);
}

// Does nothing when no count is kept, so callers need not test for that themselves.
void add_instructions(DemuxTask* task, int32_t n) {
  int32_t* count = instruction_count(task);
  if (count != nullptr) *count += n;
}

// The 32-bit word at index in target byte order.
uint32_t task_target_word(const DemuxCoreState* cs, int32_t index) {
  // The index is widened before the multiplication so that the byte offset is computed in 64 bits.
  const uint8_t* p = cs->taskWords + static_cast<int64_t>(index) * 4;
  if (demux_target_big_endian != 0)
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  return storedWord(p);
}

// The high half of a 32-bit time read backwards from the current time.
uint32_t time_high_word(uint32_t low) {
  const uint64_t now = vantrel_current_instance != nullptr ? vantrel_current_instance->currentTime : 0;
  uint32_t high = static_cast<uint32_t>(now >> 32);
  // A low word above the current one must come from before the last 32-bit wrap. With the current
  // time 0x500000010, a low word of 0xFFFFFFF0 gives high word 4, while 0x8 gives 5.
  if (low > static_cast<uint32_t>(now)) --high;
  return high;
}

// The instrumented block holding pc; false when none does.
bool block_of(DemuxAddressSpace* as, uint64_t pc, uint64_t* start, uint64_t* end,
              int32_t* flagged = nullptr) {
  uint64_t s = 0, e = 0;
  bool has274 = false, has275 = false;
  const int32_t kind = findDTraceInstBlock(as, pc, &s, &e, &has274, &has275);
  if (flagged != nullptr) *flagged = kind;
  if (start != nullptr) *start = s;
  if (end != nullptr) *end = e;
  // An end of 0 is the sign that no block holds pc. The outputs are written in either case, so
  // after a false result they hold whatever the lookup left, starting from 0.
  return e != 0;
}

const FeeProc* current_proc(const DemuxTask* task) {
  return static_cast<const FeeProc*>(task->dtrace.feeProc);
}

// Changes the procedure together with its cached entry and exit PCs, which become 0 for a null
// procedure. Setting the same procedure again keeps a pending entry; a different one drops it, so
// a due entry must be emitted before this call.
void set_current_proc(DemuxTask* task, const FeeProc* p) {
  TaskDTraceState& st = task->dtrace;
  if (p != current_proc(task)) {
    // A new activation: nothing of it is emitted yet.
    st.feeInProcedure = false;
  }
  st.feeProc = p;
  st.feeEntryPC = p != nullptr ? p->entryPoint : 0;
  st.feeExitPC = p != nullptr ? p->exitPoint : 0;
}

// Compares the ranges and not the pointers, so a separate FeeProc object with the same start and
// end still matches.
bool special_proc(const DemuxELFInfo* info, const FeeProc* p) {
  return p != nullptr && info != nullptr &&
         ((info->setjmpProc != nullptr && p->start == info->setjmpProc->start &&
           p->end == info->setjmpProc->end) ||
          (info->longjmpProc != nullptr && p->start == info->longjmpProc->start &&
           p->end == info->longjmpProc->end));
}

// Uses nextTime and instCount as they stand, so both must be set for this marker before the call.
void marker(DemuxCoreState* cs, uint64_t pc) {
  recordDTraceTimestamp(cs, pc, cs->nextTime, cs->instCount, true, kMarkerKind);
}

// The common step of the adjustment: a marker at m, then the pending entry
// of the current procedure and/or the exit of exitProc. False when the
// time is not yet decodable (retried with the count already applied).
bool emit_at(DemuxCoreState* cs, uint64_t m, bool entry, const FeeProc* exitProc,
             uint64_t lowerBound) {
  DemuxTask* task = cs->current_task;
  // The instruction count may be applied once per adjustment. When the time then proves to be
  // below lowerBound, feeAdjustHeld stays set and the retry goes straight to the comparison.
  if (!cs->feeAdjustHeld) {
    if (!cs->applyInstructionCount(m)) return false;
    cs->feeAdjustHeld = true;
  }
  if (cs->nextTime < lowerBound) return false;
  cs->feeAdjustHeld = false;
  marker(cs, m);
  // The entry belongs to the procedure that is still current, while the exit belongs to exitProc.
  // The entry must come first: it clears procExitEmitted and the exit sets it again. In the
  // reverse order the flag would end up clear and a second exit could be emitted.
  if (entry) {
    const FeeProc* p = current_proc(task);
    demux_task_record_sinks.feeEntry(task, 1, p != nullptr ? p->entryPoint : 0, cs->nextTime);
    task->dtrace.feeInProcedure = false;
    task->feeAdjust.procExitEmitted = false;
  }
  if (exitProc != nullptr) {
    demux_task_record_sinks.feeEntry(task, 2, exitProc->exitPoint, cs->nextTime);
    task->feeAdjust.procExitEmitted = true;
  }
  return true;
}

// Whether the entry of the current procedure is still to be emitted; an
// interrupt that returned into the procedure cancels it.
bool entry_due(DemuxTask* task) {
  // feeInProcedure means that an activation has been seen whose entry is not yet placed.
  if (current_proc(task) == nullptr || !task->dtrace.feeInProcedure) return false;
  // The interrupt flag is used up here and the pending entry dropped with it, so a retry of the
  // same step also finds nothing due.
  if (task->feeAdjust.interruptReturnedIntoProc) {
    task->feeAdjust.interruptReturnedIntoProc = false;
    task->dtrace.feeInProcedure = false;
    return false;
  }
  return true;
}

const FeeProc* proc_at(DemuxTask* task, uint64_t pc) {
  const FeeProc* cur = current_proc(task);
  // The current procedure is tried first, which saves the lookup. The range is half open, so a pc
  // equal to end belongs to the code that follows.
  if (cur != nullptr && cur->start <= pc && pc < cur->end) return cur;
  DemuxELFInfo* info = image_of(task);
  return info != nullptr ? findFeeProcedure(info, task->addressSpace, pc) : nullptr;
}

// How adjust_at decides that an exit is due. kByKind looks at the record kind and yields exits for
// kinds 2 and 3, kAlways accepts the procedure at pc, and kKernel examines the block around pc.
// Whatever the rule, setjmp, longjmp and an exit already emitted are ruled out first.
enum class ExitRule { kByKind, kAlways, kKernel };

// adjustFeeAtPc and its two variants.
bool adjust_at(DemuxCoreState* cs, uint64_t pc, uint32_t kind, ExitRule rule, bool requireMarker,
               uint64_t lowerBound) {
  DemuxTask* task = cs->current_task;
  if (task == nullptr) return true;
  DemuxAddressSpace* as = task->addressSpace;
  DemuxELFInfo* info = image_of(task);
  const FeeProc* cur = current_proc(task);
  const FeeProc* p = proc_at(task, pc);
  // With neither a procedure at pc nor a current one there is nothing to place or to leave. When
  // just the current one exists the work goes on, because its entry may still be due.
  if (p == nullptr && cur == nullptr) return true;
  dt_current_as = as;
  PopDeferredDTraceUntil(cs, pc, false, false);

  bool entry = entry_due(task);
  if (entry && rule == ExitRule::kKernel) {
    const uint64_t block = task->dtrace.blockPC;
    // A kernel record one or two instructions past blockPC is too early to place the entry. With
    // 4-byte instructions and blockPC 0x100, that means pc 0x104 or 0x108. The entry stays pending
    // if the procedure does not change below.
    if (pc == next_pc(block) || pc == next_pc(next_pc(block))) entry = false;
  }
  const FeeProc* exitProc = nullptr;
  if (p != nullptr && !task->feeAdjust.procExitEmitted && !special_proc(info, p)) {
    bool due = false;
    if (rule == ExitRule::kAlways) {
      due = true;
    } else if (rule == ExitRule::kKernel) {
      uint64_t start = 0, end = 0;
      int32_t flagged = 0;
      block_of(as, pc, &start, &end, &flagged);
      uint64_t prologue = 0;
      const bool hasPrologue = dt_arch_ops != nullptr &&
                               dt_arch_ops->DetectBasicBlockPrologue != nullptr &&
                               dt_arch_ops->DetectBasicBlockPrologue(pc, &prologue) != 0;
      // A flagged block without a prologue at pc settles the exit at once. Otherwise
      // exitPassedInBlock decides, which needs the image.
      if (flagged != 0 && !hasPrologue)
        due = true;
      else if (info != nullptr)
        due = exitPassedInBlock(info, as, p, pc, start, end);
    } else if (kind == 2) {
      uint64_t end = 0;
      // The exit is due when the end of this block cannot be followed to a later one, so the block
      // is the last in the chain towards the procedure's end.
      due = block_of(as, pc, nullptr, &end) && followBlocksToProcedureEnd(end, p, as) == end;
    } else if (kind == 3) {
      // Under kind 3 a change of procedure is what shows the exit; staying in the current one
      // emits none.
      due = p != cur;
    }
    if (due) exitProc = p;
  }

  if (entry || exitProc != nullptr) {
    const uint64_t m = rule == ExitRule::kKernel ? task->dtrace.blockPC : feeMarkerPc(cs, pc);
    // With requireMarker a missing marker PC ends the step before the current procedure is
    // changed. Without it the entry and exit are skipped but the procedure is still updated below.
    if (m == 0 && requireMarker) return true;
    if (m != 0 && !emit_at(cs, m, entry, exitProc, lowerBound)) return false;
  }
  // Runs after the emission has succeeded, so a retry still sees the old procedure. It must also
  // come before feeInProcedure is set below, because a change of procedure clears that flag.
  set_current_proc(task, p);
  // The entry log point starts the activation whose entry is placed later
  // (read backwards: further back, where the procedure is really entered).
  if (kind == 1 && p != nullptr) task->dtrace.feeInProcedure = true;
  return true;
}

// The stub descriptor of a record: the FEE stub of its kind, or the
// allocation stub of its size code.
const LogRoutine* stub_for(const DemuxELFInfo* info, uint64_t word, int32_t kind) {
  // The result points into info and is not owned by the caller. Kinds other than 1 and 2 select by
  // the low two bits of the word, which keeps the index within 0 to 3.
  if (info == nullptr) return nullptr;
  if (kind == 1) return &info->feeEntryRoutine;
  if (kind == 2) return &info->feeExitRoutine;
  return &info->allocRoutines[word & 3];
}

// The look-ahead's visit of a record of length words: queue its time.
bool lookahead_record(DemuxCoreState* cs, uint64_t w, int32_t kind, int32_t length,
                      uint64_t lowerBound) {
  // The time was queued by an earlier call that stopped at lowerBound. This call just moves past
  // the record; queueing again would give the primary one time too many.
  if (cs->timeHeld) {
    cs->timeHeld = false;
    cs->advanceTaskWords(length);
    return true;
  }
  DemuxTask* task = cs->current_task;
  DemuxAddressSpace* as = task->addressSpace;
  const int32_t header = demuxHeaderWords();
  // The 32-bit time lies directly before the address word when counting backwards. It is corrected
  // to global time before the high half is derived, since that step compares it with the global
  // current time.
  uint32_t low = task_target_word(cs, cs->taskIndex - demux_address_words);
  if (cs->timeCorrelation != nullptr) low = cs->timeCorrelation->toGlobal(low);
  cs->nextTime = static_cast<uint64_t>(time_high_word(low)) << 32 | low;

  uint64_t value = kNoValue;
  int32_t carried = 0;
  if (traced(as)) {
    dt_current_as = as;
    const LogRoutine* stub = nullptr;
    int32_t perWord = 0;
    if (kind == 1 || kind == 2) {
      value = next_pc(call_address(w));
      stub = stub_for(as->elfInfo, w, kind);
    } else if (!demux_flat_log) {
      PopDeferredDTraceUntil(cs, 0, false, false);
      value = task->dtrace.blockPC;
      stub = stub_for(as->elfInfo, w, kind);
      // Body words less one, the number of turns counted for the stub's loop. A header of 3 and a
      // length of 7 give 3, and with loopInsts 4 that makes 12 instructions.
      perWord = length - header - 1;
    }
    if (stub != nullptr && stub->counted) {
      // Instructions before the stub's time read are added ahead of the push, and those after it
      // are carried until the push is done. The loop goes to whichever side of the read it runs
      // on.
      add_instructions(task, stub->instsBeforeTscRead);
      carried = stub->instsAfterTscRead;
      if (perWord > 0) {
        if (stub->loopBeforeTscRead)
          add_instructions(task, stub->loopInsts * perWord);
        else
          carried += stub->loopInsts * perWord;
      }
    }
    if (task->dtrace.blockOpen) closeCurrentBlock(&task->dtrace);
  }
  if (cs->timestamps != nullptr) cs->timestamps->push_front(cs->nextTime, value, false);
  add_instructions(task, carried);
  if (cs->nextTime < lowerBound) {
    // The time is in the queue but the record is not passed yet, so the next call must skip the
    // queueing.
    cs->timeHeld = true;
    return false;
  }
  cs->advanceTaskWords(length);
  return true;
}

bool peek_entry(DemuxCoreState* cs, uint64_t* time, int32_t* count, uint64_t* value) {
  return cs->timestamps != nullptr && cs->timestamps->peek(time, count, value);
}

// The primary's steps that take the record's time from the queue; false
// when no time is queued.
bool primary_take_time(DemuxCoreState* cs, uint64_t w, int32_t kind, int32_t length) {
  DemuxTask* task = cs->current_task;
  DemuxAddressSpace* as = task->addressSpace;
  DemuxELFInfo* info = image_of(task);
  const int32_t header = demuxHeaderWords();
  const bool fee = kind == 1 || kind == 2;
  const LogRoutine* stub = nullptr;
  bool preMarker = false;
  uint64_t markerTime = cs->nextTime;

  if (traced(as)) {
    dt_current_as = as;
    if (fee) {
      cs->kavroEntryPc = call_address(w);
      uint64_t p = 0;
      // The queued value is the PC that the look-ahead stored for this record, and the task is
      // brought to it before its instruction count is applied. An empty queue ends the step here,
      // before the task is advanced.
      if (!peek_entry(cs, nullptr, nullptr, &p)) return false;
      advanceTaskToPC(cs, task, p);
      cs->applyInstructionCount(p);
      stub = stub_for(info, w, kind);
    } else if (demux_flat_log) {
      if (!peek_entry(cs, &cs->nextTime, &cs->instCount, &cs->lastMarkerPc)) return false;
    } else {
      PopDeferredDTraceUntil(cs, 0, false, false);
      preMarker = true;
      if (!cs->applyInstructionCount(task->dtrace.blockPC)) return false;
      stub = stub_for(info, w, kind);
    }
    marker(cs, cs->lastMarkerPc);
    cs->instCount = 0;
    // Keeps the time of the marker just written, because the peek below replaces nextTime with the
    // record's own time.
    markerTime = cs->nextTime;
    if (!peek_entry(cs, &cs->nextTime, nullptr, nullptr)) return false;
  } else if (!peek_entry(cs, &cs->nextTime, &cs->instCount, &cs->lastMarkerPc)) {
    return false;
  }
  // From here the queue entry is used up. The flag keeps handleTaskRecord from taking another one
  // when it is called again for the same record.
  cs->timeHeld = true;
  cs->timestamps->skip();

  if (preMarker) {
    uint64_t pre = 0;
    // The search skips the whole record, so it starts at the word before it and finds the PC that
    // ran ahead of the call.
    if (!findPreKavroPC(cs, length, &pre)) return false;
    uint64_t end = 0;
    if (!block_of(as, pre, nullptr, &end))
      demuxFatalError("Call to KAVRO function from uninstrumented code? Pre-KAVRO PC=0x%I64x", pre);
    cs->kavroEntryPc = end;
    // The synthesized exit belongs to the call and not to the record's time read, so nextTime is
    // lent the marker's time and then restored. A lower bound of 0 cannot hold the adjustment
    // back.
    if (GSwitch_IsOn(&gsw_SynthesizeFEEInHandleKAVRO)) {
      const uint64_t saved = cs->nextTime;
      cs->nextTime = markerTime;
      adjustFeeAtPc(cs, cs->kavroEntryPc, 3, nullptr, 0);
      cs->nextTime = saved;
    }
  }
  if (stub != nullptr && stub->counted) {
    int32_t n = 0;
    // The entry for this record has been skipped, so this peek sees the following one and its
    // instruction count.
    if (!peek_entry(cs, nullptr, &n, nullptr)) return false;
    int32_t count = stub->instsAfterTscRead;
    const int32_t perWord = length - header - 1;
    // Must mirror the carried count in lookahead_record. With instsAfterTscRead 5, loopInsts 3 and
    // 4 turns after the read, count is 17; a queued count of 20 then exceeds 18 and the block
    // before the stub is closed.
    if (!stub->loopBeforeTscRead && !fee && perWord > 0) count += stub->loopInsts * perWord;
    uint64_t pc = cs->lastMarkerPc;
    int32_t markerCount = 0;
    if (count + 1 < n) {
      // The stub ran for less than the instructions since the record: the
      // block before it ends at the record's entry PC.
      const uint64_t saved = cs->nextTime;
      cs->nextTime = markerTime;
      if (task->dtrace.blockOpen) closeCurrentBlock(&task->dtrace);
      cs->nextTime = saved;
      pc = cs->kavroEntryPc;
      markerCount = 1;
    }
    int32_t* accumulated = instruction_count(task);
    if (accumulated != nullptr) *accumulated = count;
    cs->applyInstructionCount(pc);
    // The marker for the stub is written by handleTaskRecord after the record has been passed,
    // using the instCount set here.
    cs->markerPending = true;
    cs->instCount = markerCount;
  }
  return true;
}

// Expects an id whose low two size bits are already cleared; a raw record word with a size code
// would not match.
bool is_volatile_load(uint64_t id) { return id == 780 || id == 784 || id == 788; }

}  // namespace

// Refreshes the identity fields on each call, so later changes to the task reach the history. The
// result points into the task and lives as long as it does.
HvsTaskHistory* demuxTaskHistory(DemuxTask* task) {
  HvsTaskHistory& h = task->history;
  h.packet_id = task->tid;
  h.entity_id = task->entityNumber;
  h.fee_suppressed = task->feeDisabled;
  return &h;
}

// ------------------------------------------------------------ procedures

const FeeProc* findFeeProcedure(DemuxELFInfo* elfInfo, DemuxAddressSpace* addressSpace,
                                uint64_t pc) {
  if (elfInfo == nullptr) return nullptr;
  const FeeProc* p = findFeeProc(elfInfo, pc);
  if (p == nullptr) return nullptr;
  // An unflagged procedure counts just when the address space has kavroModifications set;
  // otherwise it is treated as if none were found.
  const bool suppressing = addressSpace != nullptr && addressSpace->kavroModifications;
  return p->flag || suppressing ? p : nullptr;
}

// Walks from one block end to the next while the block ends in an unconditional branch and link.
// With 4-byte instructions, a procedure end of 0x44 and such a branch at 0x20, the block at 0x24
// ending at 0x40 is reached; its next PC is 0x44, so the result is 0x40. When the needed
// architecture calls are absent, pc is returned unchanged.
uint64_t followBlocksToProcedureEnd(uint64_t pc, const FeeProc* procedure,
                                    DemuxAddressSpace* addressSpace) {
  if (procedure == nullptr || dt_arch_ops == nullptr || dt_arch_ops->NextPC == nullptr ||
      dt_arch_ops->IsUnconditionalBranchAndLinkToImmediate == nullptr)
    return pc;
  // Each step moves to a later block; a block that does not end after its
  // start would loop.
  for (;;) {
    const uint64_t next = dt_arch_ops->NextPC(pc);
    if (next == procedure->end) break;
    if (!dt_arch_ops->IsUnconditionalBranchAndLinkToImmediate(addressSpace, pc)) break;
    uint64_t end = 0;
    if (!block_of(addressSpace, next, nullptr, &end) || end <= pc) break;
    pc = end;
  }
  return pc;
}

// ------------------------------------------------------------ the record

bool handleTaskRecord(DemuxCoreState* cs, uint64_t w, int32_t kind, uint64_t lowerBound) {
  DemuxTask* task = cs->current_task;
  const int32_t header = demuxHeaderWords();
  const bool fee = kind == 1 || kind == 2;
  if (cs->kfdist < header) demuxFatalError("KAVRO or FEE record split by kernel record.");
  // taskIndex is the record's last word, so a header of 3 words needs an index of at least 2.
  if (cs->taskIndex < header - 1) demuxFatalError("KAVRO or FEE record crosses UL chunk boundary.");
  int32_t length = header;
  if (!fee) {
    // Size code 3 means that the length is stored in a word of its own. Both bounds are checked
    // before that word is read, and the full length is checked again once it is known.
    if ((w & 3) == 3) {
      // The length word lies before the header.
      if (cs->kfdist < header + 1) demuxFatalError("KAVRO or FEE record split by kernel record.");
      if (cs->taskIndex < header) demuxFatalError("KAVRO or FEE record crosses UL chunk boundary.");
    }
    length += ulRecordLength(w, (w & 3) == 3 ? cs->taskStoredWord(cs->taskIndex - header) : 0);
    if (cs->kfdist < length) demuxFatalError("KAVRO or FEE record split by kernel record.");
    if (cs->taskIndex < length - 1)
      demuxFatalError("KAVRO or FEE record crosses UL chunk boundary.");
  }

  // A pending atomic must be resolved before the record is touched. On failure nothing has been
  // taken or moved, and the call can be repeated.
  if (task->dtrace.atomic.pending() && !resolvePendingAtomic(&task->dtrace, 0)) return false;

  if (!is_primary()) return lookahead_record(cs, w, kind, length, lowerBound);

  if (!cs->timeHeld && !primary_take_time(cs, w, kind, length)) return false;
  // The record is later work for this core. timeHeld stays set, so the retry compares the same
  // time again without another queue entry.
  if (cs->nextTime < lowerBound) return false;
  cs->timeHeld = false;

  DemuxAddressSpace* as = task->addressSpace;
  DemuxELFInfo* info = image_of(task);
  const bool instrumented = traced(as);
  if (switch_on(XSW_AdjustFunctionRecords) && kind == 1 && !instrumented)
    cs->nextTime = adjustEventTimestamp(cs, task, w, cs->nextTime, lowerBound);

  // The record ends at taskIndex and is read forwards from here: index 20 and length 5 give words
  // 16 to 20.
  const int32_t first = cs->taskIndex - length + 1;
  if (fee) {
    // With adjustment on, entries and exits of traced code come from the marker steps, so the
    // record itself is not sent; it would report the function twice. It just serves to notice the
    // entry into longjmp.
    if (!switch_on(XSW_AdjustFEETimestamps) || !instrumented) {
      demux_task_record_sinks.feeEntry(task, kind, w, cs->nextTime);
    } else if (!task->feeAdjust.enteredLongjmp && info != nullptr && info->longjmpProc != nullptr) {
      const FeeProc* lj = info->longjmpProc;
      if (lj->start <= w && w < lj->end) {
        task->feeAdjust.enteredLongjmp = true;
        task->feeLongjmpAtEntry = w == lj->entryPoint;
      }
    }
  } else if (as == nullptr || !as->suppressedAfterPause) {
    const uint64_t id = w & ~uint64_t{3};
    const uint8_t* bytes = cs->taskWords + static_cast<int64_t>(first) * 4;
    if (kind == 0 && is_volatile_load(id)) {
      // The first body word is not part of the payload size: a header of 3 and a length of 7 leave
      // 4 body words, passed as 12 bytes.
      const int32_t bodyWords = length - header;
      demux_task_record_sinks.volatileLoad(cs, static_cast<uint32_t>(id), bytes,
                               bodyWords > 0 ? (bodyWords - 1) * 4 : 0);
    } else {
      // The converter patches the packet's timestamp word: hand it a copy.
      const uint32_t size = static_cast<uint32_t>(length) * 4;
      uint8_t local[256];
      // Packets up to 256 bytes use the stack and larger ones the heap. The sink has to finish
      // with the bytes before it returns, because the copy ends here.
      uint8_t* packet = size <= sizeof local ? local : new uint8_t[size];
      std::memcpy(packet, bytes, size);
      demux_task_record_sinks.packet(task, packet, size, cs->nextTime, cs->core);
      if (packet != local) delete[] packet;
      // setjmp is excluded from the ordinary exits by special_proc, so its exit is emitted from
      // this record instead.
      if (kind == 0 && id == 840 && instrumented && switch_on(XSW_AdjustFEETimestamps) &&
          info != nullptr && info->setjmpProc != nullptr)
        demux_task_record_sinks.feeEntry(task, 2, info->setjmpProc->exitPoint, cs->nextTime);
    }
  }

  // Also reached when the address space suppresses output: the record is dropped but its words
  // must still be passed.
  cs->advanceTaskWords(length);
  if (cs->markerPending) {
    cs->markerPending = false;
    marker(cs, cs->lastMarkerPc);
  }
  return true;
}

// ------------------------------------------------------------ before a record

bool findPreKavroPC(DemuxCoreState* cs, int32_t skip, uint64_t* pc) {
  // Walks backwards over whole records until one yields a PC. Stepping by record length matters,
  // since a data word inside a record could otherwise be taken for a code address. *pc is written
  // just when the result is true.
  const int32_t aw = demux_address_words;
  const int32_t header = demuxHeaderWords();
  DemuxELFInfo* info = image_of(cs->current_task);
  const int32_t savedIndex = cs->taskIndex;
  const int32_t savedKfdist = cs->kfdist;
  // Walked on copies; the position is never moved.
  int32_t index = cs->taskIndex - skip;
  int32_t left = cs->kfdist - skip;
  // Never before the chunk's first word, whatever kfdist says.
  if (left > index + 1) left = index + 1;
  // taskWord counts from the core's current index, so the absolute index is turned into an offset.
  auto value_at = [&](int32_t i) { return cs->taskWord(i - savedIndex); };
  bool found = false;
  while (true) {
    // Too few words remain for an address. The PC of the next queued time serves as the answer,
    // and the search fails if there is none.
    if (left < aw || index < aw - 1) {
      uint64_t v = 0;
      found = cs->timestamps != nullptr && cs->timestamps->peek(nullptr, nullptr, &v);
      if (found) *pc = v;
      break;
    }
    const uint64_t w = value_at(index);
    if (info != nullptr && info->containsTextAddress(w)) {
      *pc = w & ~uint64_t{1};
      found = true;
      break;
    }
    int32_t words;
    // Unified-log words: size codes 0 to 2 add that many words to the header, so 514 takes the
    // header and 2 more. Code 3 reads the stored length if it lies inside the chunk.
    if (w >= 512 && w <= 1023) {
      words = header;
      if ((w & 3) != 3)
        words += static_cast<int32_t>(w & 3);
      else if (index >= header)
        words += ulRecordLength(w, cs->taskStoredWord(index - header));
    } else {
      // Lengths in this branch are counted in address-sized units and turned into 32-bit words at
      // the end: 10 words left with 2-word addresses make 5 units.
      const int32_t units = left / aw;
      int32_t n = 1;
      if (w < 256 || w > 4095) {
        n = 2;
      } else if (w >= 320 && w <= 326) {
        // 320 gives 2 units and 326 gives 8.
        n = static_cast<int32_t>(w) - 318;
      } else if (w == 335) {
        if (units < 3) demuxFatalError("Invalid fragmented huge preimage");
        *pc = value_at(index - 2 * aw);
        found = true;
        break;
      } else if (w == 334) {
        n = 5;
        if (units >= 2) {
          uint64_t bytes = 0, unit = 0;
          // The length is computed from the word before the opcode; the 5 set above stands when
          // that word is out of reach.
          n = static_cast<int32_t>(dt_StoreRecordLength(value_at(index - aw), &bytes, &unit));
        }
      } else if ((w >= 361 && w <= 366) || (w >= 369 && w <= 373) || (w >= 376 && w <= 379)) {
        // These opcodes carry the PC in the unit before them. If that unit is missing, the opcode
        // alone is passed and the search ends on the queue.
        if (units >= 2) {
          *pc = value_at(index - aw);
          found = true;
          break;
        }
        n = 1;
      } else if (w == 352 || w == 367 || w == 380 || (w >= 336 && w <= 341)) {
        n = 2;
      } else if (w >= 353 && w <= 357) {
        // The low five bits are the exponent: 353 gives 2 + 1 = 3 units and 357 gives 32 + 1 = 33.
        n = (1 << (w % 32)) + 1;
      } else if (w == 417) {
        if (units >= 3) {
          *pc = value_at(index - 2 * aw);
          found = true;
          break;
        }
        n = 3;
      }
      if (n < 1) n = 1;
      if (n > units) n = units;
      words = n * aw;
    }
    if (words > left) words = left;
    // A step of at least one word guarantees that the loop ends, and the limit to left above keeps
    // it inside the chunk.
    if (words < 1) words = 1;
    index -= words;
    left -= words;
  }
  cs->taskIndex = savedIndex;
  cs->kfdist = savedKfdist;
  return found;
}

// ------------------------------------------------------------ the adjustment

uint64_t feeMarkerPc(DemuxCoreState* cs, uint64_t pc) {
  DemuxTask* task = cs->current_task;
  if (task == nullptr) return 0;
  // An open block's PC takes precedence. Otherwise the end of the block around pc is used if
  // lastMarkerPc lies outside pc to end: for 0x100 to 0x120, a last marker of 0x110 gives 0 and
  // one of 0x130 gives 0x120. feeAdjustHeld waives that test on a retry.
  if (task->dtrace.blockPC != 0) return task->dtrace.blockPC;
  uint64_t end = 0;
  if (block_of(task->addressSpace, pc, nullptr, &end) &&
      (cs->feeAdjustHeld || end < cs->lastMarkerPc || cs->lastMarkerPc < pc))
    return end;
  return 0;
}

// Turns the descriptor word into the PC its kind stands for before the common adjustment. Kinds
// without a rule here succeed and change nothing.
bool adjustFeeForDescriptor(DemuxCoreState* cs, uint64_t word, uint32_t kind,
                            const DTraceInstBlock* descriptor, uint64_t lowerBound) {
  if (kind == 0) {
    const uint64_t pc = demux_cpu_major == 4 ? word - 1 : word & ~uint64_t{1};
    return adjustFeeAtPc(cs, pc, kind, descriptor, lowerBound);
  }
  if (kind == PATCH_KIND_DTRACE_BLOCK) return adjustFeeAtPc(cs, word, kind, descriptor, lowerBound);
  if (kind == PATCH_KIND_FEE_ENTRY || kind == PATCH_KIND_FEE_EXIT)
    return adjustFeeAtPc(cs, next_pc(call_address(word)), kind, descriptor, lowerBound);
  return true;
}

bool adjustFeeAtPc(DemuxCoreState* cs, uint64_t pc, uint32_t kind, const DTraceInstBlock*,
                   uint64_t lowerBound) {
  return adjust_at(cs, pc, kind, ExitRule::kByKind, false, lowerBound);
}

// Treats the procedure at pc as left unless its exit is already out, and does nothing at all
// without a marker PC.
bool adjustFeeAtPrePc(DemuxCoreState* cs, uint64_t pc, uint64_t lowerBound) {
  return adjust_at(cs, pc, 3, ExitRule::kAlways, true, lowerBound);
}

bool adjustFeeAtKernelRecord(DemuxCoreState* cs, uint64_t pc, uint64_t lowerBound) {
  return adjust_at(cs, pc, 0, ExitRule::kKernel, false, lowerBound);
}

bool adjustFeeAtDTraceWord(DemuxCoreState* cs, uint64_t lowerBound) {
  DemuxTask* task = cs->current_task;
  if (task == nullptr) return true;
  dt_current_as = task->addressSpace;
  PopDeferredDTraceUntil(cs, 0, false, false);
  const uint64_t block = task->dtrace.blockPC;
  // Places the pending entry at the current block, never an exit. The procedure is cleared after
  // that succeeds, so a retry can still name it.
  if (entry_due(task) && block != 0 && !emit_at(cs, block, true, nullptr, lowerBound))
    return false;
  set_current_proc(task, nullptr);
  return true;
}

bool adjustFeeAtOpcode274(DemuxCoreState* cs, uint64_t lowerBound) {
  DemuxTask* task = cs->current_task;
  if (task == nullptr) return true;
  dt_current_as = task->addressSpace;
  PopDeferredDTraceUntil(cs, 0, false, false);
  if (task->feeAdjust.procExitEmitted) return true;
  uint64_t pc = 0;
  // The skip passes over the opcode word itself. Finding no earlier PC counts as success, since
  // there is nothing to adjust.
  if (!findPreKavroPC(cs, demux_address_words, &pc)) return true;
  return adjustFeeAtPrePc(cs, pc, lowerBound);
}

// ------------------------------------------------------------ the task turn

bool taskWordContinuesDTrace(DemuxCoreState* cs) {
  DemuxTask* task = cs->current_task;
  TaskDTraceState* st = &task->dtrace;
  dt_current_as = task->addressSpace;
  // A full queue is flushed before the test, so a complete record does not count as unfinished.
  // With dtqLength 4, counts 1 to 3 mean that the next word still belongs to it.
  if (st->dtqLength > 0 && st->dtqCount == static_cast<uint32_t>(st->dtqLength))
    flushDTraceQueue(st, 0, false);
  return (st->dtqCount >= 1 && static_cast<int32_t>(st->dtqCount) < st->dtqLength) ||
         implicitUnistorePending(st);
}

bool handleTaskWord(DemuxCoreState* cs, uint64_t w, uint64_t lowerBound) {
  DemuxTask* task = cs->current_task;
  TaskDTraceState* st = &task->dtrace;
  DemuxAddressSpace* as = task->addressSpace;
  dt_current_as = as;
  if (st->dtqLength > 0 && st->dtqCount == static_cast<uint32_t>(st->dtqLength))
    flushDTraceQueue(st, 0, false);
  // Unfinished trace records take the word first. Their operands can have the value of a code
  // address, so testing for text addresses earlier would split the record.
  if (st->dtqCount >= 1 && static_cast<int32_t>(st->dtqCount) < st->dtqLength)
    return handleDTrace(cs, w, lowerBound, false);
  if (implicitUnistorePending(st)) {
    handleImplicitUnistore(cs, w);
    return true;
  }
  // feeAdjustDone covers the case where the adjustment succeeded but the handler below returned
  // false: the retry must not adjust the same word again.
  const bool adjust = is_primary() && traced(as) && switch_on(XSW_AdjustFEETimestamps) &&
                      !cs->feeAdjustDone;
  DemuxELFInfo* info = image_of(task);
  if (info != nullptr && info->containsTextAddress(w)) {
    DTraceInstBlock* block = nullptr;
    const uint32_t kind = info->descriptorKindAt(w, &block, false);
    if (adjust) {
      // Runs before the word is handled, while the task still stands at it; on false the word is
      // left for the next turn.
      if (!adjustFeeForDescriptor(cs, w, kind, block, lowerBound)) return false;
      cs->feeAdjustDone = true;
    }
    if (kind == 0) return handleBlockEntryRecord(cs, w, lowerBound, false);
    if (kind == PATCH_KIND_DTRACE_BLOCK) {
      handleDeferredDTraceEntry(cs, w, block);
      // The deferred entry is not timed here, so lowerBound plays no part and the address is
      // passed at once.
      cs->advanceTaskAddresses(1);
      return true;
    }
    return handleTaskRecord(cs, w, static_cast<int32_t>(kind), lowerBound);
  }
  if (adjust) {
    // Opcode 274 may place the exit of the procedure before it, while other trace words just place
    // a pending entry and clear the current procedure.
    const bool ok = w == 274 ? adjustFeeAtOpcode274(cs, lowerBound)
                             : adjustFeeAtDTraceWord(cs, lowerBound);
    if (!ok) return false;
    cs->feeAdjustDone = true;
  }
  return handleDTrace(cs, w, lowerBound, false);
}
