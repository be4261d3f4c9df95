// The history converter's scheduling, kernel-call, lock, interrupt,
// partition and time-correlation handlers. Events arrive newest first, so
// each handler sets the state that held just before its event.
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "history/hvs_entries.h"
#include "history/hvs_ul_parser.h"
#include "history/hvs_ul_state.h"
#include "history/kavro_decoder.h"
#include "history/kavro_hvs_sink.h"

namespace {

// Status codes passed to hvsWriteTaskStatus. kRunningInterrupt is a base to which interrupt_status
// adds the nesting depth; kNoStatus is not written by interrupt_start but tells it to skip the
// final record.
constexpr uint16_t kInterrupted = 0x30;
constexpr uint16_t kNotRunning = 0x50;
constexpr uint16_t kRunningInterrupt = 0x51;
constexpr uint16_t kNoStatus = 0;
constexpr int32_t kInterruptUserRecord = 748;

// Null until the converter is initialized, which the handlers take as "ignore this event". The
// decoder argument plays no part: the core is the converter's current one.
HvsCore* core_of(KavroDecoder*) { return hvs_conv.initialized ? hvs_conv.currentCore : nullptr; }

// A selected value of 0 stands for "no task", so entity 0 cannot be returned here.
HvsEntity* selected_task(const HvsCore* core) {
  return core != nullptr && core->selected != 0 ? hvsConvEntity(core->selected) : nullptr;
}

// Depth 0 gives 0x51 and depth 4 gives 0x55; deeper nesting stays at 0x55 so the sum never runs
// into other status codes.
uint64_t interrupt_status(uint32_t depth) {
  uint32_t s = kRunningInterrupt + depth;
  return s > 0x55 ? 0x55 : s;
}

// Writes the same transfer from both ends at one time: ka labels the record from a to b, kb the
// one from b to a.
void write_transfer_pair(uint64_t time, uint64_t a, uint64_t b, uint32_t ka, uint32_t kb,
                         uint64_t core) {
  hvsWriteTaskTransfer(time, 0, a, b, ka, core);
  hvsWriteTaskTransfer(time, 0, b, a, kb, core);
}

// Called for an enqueue to record who caused it: the innermost open interrupt if there is one,
// otherwise the core's selected task. A task enqueued while it is itself selected gets no record.
void note_waker(uint64_t time, HvsCore* core, HvsEntity* task) {
  if (!hvsConvOption(kOptWhoWokeMeUp) || core->selected == task->number) return;
  uint64_t me = static_cast<uint64_t>(task->number);
  // A non-empty stack means an interrupt's end has been read but its start has not, so in log time
  // the enqueue happened inside that interrupt.
  if (core->depth > 0) {
    write_transfer_pair(time, me, core->stack[core->depth - 1]->taskId, 3, 2, core->index);
    return;
  }
  HvsEntity* sel = selected_task(core);
  if (!hvsIsRealTask(sel)) return;
  // With simple transfers on, HVSParser_TaskTransfer has already written its own pair. The flags
  // it left, transferred on the target and woken on the source, keep the same wake-up from being
  // shown twice.
  if (hvsConvOption(kOptSimpleTaskTransfers) &&
      (task->transferred || (sel->inKernel && sel->woken)))
    return;
  write_transfer_pair(time, me, static_cast<uint64_t>(sel->number), 3, 2, core->index);
}

// Interrupt records of a core: records stay where they are allocated, and
// the pointer array doubles whenever the old count is one below a power of
// two.
HvsInterrupt* find_interrupt(HvsCore* core, uint64_t number) {
  for (uint32_t i = 0; i < core->knownCount; ++i)
    if (core->known[i]->number == number) return core->known[i];
  uint32_t old = core->knownCount;
  // Counts 0, 1 and 3 pass this test and give capacities 2, 4 and 8; a count of 2 does not, since
  // 2 & 3 is 2.
  if ((old & (old + 1)) == 0) {
    uint32_t capacity = 2 * (old + 1);
    core->known = static_cast<HvsInterrupt**>(
        gen_realloc_array(core->known, capacity, sizeof(HvsInterrupt*)));
    core->knownCapacity = capacity;
  }
  // Only number and taskId are set below, yet interrupt_end reads named and declared, so this
  // memory has to arrive zeroed.
  auto* irq = static_cast<HvsInterrupt*>(gen_alloc_hook(1, sizeof(HvsInterrupt)));
  irq->number = number;
  // Records belong to one core, so the same interrupt number on two cores gets two synthetic ids
  // and two separate declarations.
  irq->taskId = hvs_conv.nextSyntheticId++;
  core->known[core->knownCount++] = irq;
  return irq;
}

// Binary search over the half-open range lo to hi. It depends on HVSParser_NameInterrupt keeping
// the array sorted by number; null means the number has no name.
const HvsInterruptName* interrupt_name(uint64_t number) {
  uint32_t lo = 0, hi = hvs_conv.interruptNameCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const HvsInterruptName* n = &hvs_conv.interruptNames[mid];
    if (n->number == number) return n;
    if (n->number < number)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// Pushes the interrupt, because just before its end it was running. A null callback_name marks a
// plain interrupt, whose name may come from the name table; a non-null one, even empty, is used as
// it stands.
void interrupt_end(KavroDecoder* d, uint64_t number, const char* event_text,
                   const char* callback_name) {
  HvsCore* core = core_of(d);
  if (core == nullptr || hvsConvOption(kOptDisableKavroInterrupts)) return;
  uint64_t time = d->time;
  HvsInterrupt* irq = find_interrupt(core, number);
  const char* table_name = "";
  if (callback_name == nullptr && !irq->named) {
    const HvsInterruptName* n = interrupt_name(number);
    if (n != nullptr) table_name = n->text;
  }
  // An interrupt first declared under the event's text is declared once more when the table has a
  // name for it. Setting named then stops further declarations.
  if (!irq->declared || (!irq->named && table_name[0] != '\0')) {
    const char* name = event_text != nullptr ? event_text : "";
    if (callback_name != nullptr) {
      name = callback_name;
    } else if (table_name[0] != '\0') {
      name = table_name;
      irq->named = true;
    }
    char* full = nullptr;
    // Tells the per-core records of one interrupt apart: "timer" on core 2 becomes "timer on Core
    // 2", or "timer__Core 2" when task groups are coalesced. On a single core full stays null.
    if (hvs_conv.numCores > 1) {
      const char* sep = hvsConvOption(kOptCoalesceTaskGroups) ? "__" : " on ";
      full = gen_asprintf_varargs("%s%sCore %d", name, sep, static_cast<int32_t>(core->index));
      name = full;
    }
    HvsTaskDeclaration t{};
    t.task = irq->taskId;
    t.owner = 2;
    t.name = hvsStringIndex(name, 1);
    t.tid = number;
    t.encapsulation = number;
    hvsWriteTask(time, 1, t);
    gen_free_hook(full);
    hvsWriteProperty(time, 1, 2, irq->taskId, 0, 0, 4, kHvsGroupStatuses);
    hvsWriteProperty(time, 1, 2, irq->taskId, 0, 0, 0, 1);
    irq->declared = true;
  }
  hvsWriteCoreEvent(time, 0, core->index, 2, irq->taskId);
  // The depth is read before the push below, so an outermost interrupt gets 0x51 and one nested
  // directly inside it 0x52.
  hvsWriteTaskStatus(time, 0, irq->taskId, interrupt_status(core->depth), core->index);
  HvsEntity* sel = selected_task(core);
  // What this interrupt had displaced is marked interrupted: the enclosing interrupt when nested,
  // otherwise the selected task. An enclosing entry that is the same record is skipped, or it
  // would overwrite the running status just written.
  if (core->selected == 0 || core->depth > 0) {
    if (core->depth > 0 && core->stack[core->depth - 1] != irq)
      hvsWriteTaskStatus(time, 0, core->stack[core->depth - 1]->taskId, kInterrupted, core->index);
  } else if (hvsIsRealTask(sel)) {
    sel->interrupted = true;
    hvsUpdateTaskStatus(time, sel, core->index);
  }
  if (core->depth == core->stackCapacity) {
    core->stackCapacity = core->stackCapacity == 0 ? 1 : 2 * core->stackCapacity;
    core->stack = static_cast<HvsInterrupt**>(
        gen_realloc_array(core->stack, core->stackCapacity, sizeof(HvsInterrupt*)));
  }
  core->stack[core->depth++] = irq;
}

// Pops the interrupt, because just before its start it was not yet running, and gives the core
// back to whatever it displaced. With an empty stack no end was read for this start, and the event
// is ignored.
void interrupt_start(KavroDecoder* d, uint64_t number, bool user) {
  HvsCore* core = core_of(d);
  if (core == nullptr || hvsConvOption(kOptDisableKavroInterrupts) || core->depth == 0) return;
  uint64_t time = d->time;
  HvsInterrupt* popped = core->stack[--core->depth];
  // Starts must undo ends in strict nesting order. A mismatch means the stack no longer describes
  // the core, so conversion stops.
  if (popped->number != number)
    ERROR_EXIT(1, "interrupt %I64u started on core %I64u while interrupt %I64u was on top", number,
               core->index, popped->number);
  hvsWriteCoreEvent(time, 0, core->index, 0, 0);
  uint64_t status = kNotRunning;
  HvsEntity* sel = selected_task(core);
  if (core->selected == 0 || core->depth > 0) {
    if (core->depth > 0) {
      HvsInterrupt* top = core->stack[core->depth - 1];
      // Passing depth - 1 restores the status this entry got when pushed: with two entries left
      // the top one returns to 0x52.
      hvsWriteTaskStatus(time, 0, top->taskId, interrupt_status(core->depth - 1), core->index);
      // One record can be on the stack more than once. If it is also the new top, its running
      // status was just written and must stand. If it lies deeper, as A does when [A, B, A] is
      // popped to [A, B], it is interrupted rather than not running.
      if (top == popped) {
        status = kNoStatus;
      } else {
        for (uint32_t i = 0; i + 1 < core->depth; ++i)
          if (core->stack[i] == popped) status = kInterrupted;
      }
    }
  } else if (hvsIsRealTask(sel)) {
    sel->interrupted = false;
    // The interrupt hit the task in the state HVSParser_KernelCall also sets for the moment before
    // a call, so the task resumes as 0x4000 instead of its earlier execState.
    if (user) sel->execState = 0x4000;
    hvsUpdateTaskStatus(time, sel, core->index);
  }
  if (status != kNoStatus) hvsWriteTaskStatus(time, 0, popped->taskId, status, core->index);
}

// The lock-state text of the core's selected task: prefix, then the
// task's name "@" its address space's name, or "Kernel".
void lock_state(KavroDecoder* d, const char* prefix, uint8_t loaned) {
  HvsCore* core = core_of(d);
  if (core == nullptr || !hvsConvOption(kOptExtendedCoreLockState)) return;
  HvsEntity* task = selected_task(core);
  char* text;
  // All ones means no owner and stays in place when no task is selected.
  uint32_t owner = 0xFFFFFFFFu;
  if (task != nullptr) {
    // A task "main" in address space "server" gives "Owned by main@server". An address space that
    // cannot be found shows as "<<Error>>", a missing name as empty text.
    HvsEntity* as = hvsConvEntity(task->parent);
    text =
        gen_asprintf_varargs("%s%s@%s", prefix, task->name != nullptr ? task->name : "",
                             as == nullptr ? "<<Error>>" : (as->name != nullptr ? as->name : ""));
    owner =
        hvsLockOwnerRef(static_cast<uint64_t>(task->number), static_cast<uint64_t>(task->parent));
  } else {
    text = gen_asprintf_varargs("%sKernel", prefix);
  }
  hvsWriteLockState(d->time, 0, core->index, hvsStringIndex(text, 1), loaned, owner);
  gen_free_hook(text);
}

// Writes a lock state with neither text nor owner, under the same option as lock_state.
void lock_released(KavroDecoder* d) {
  HvsCore* core = core_of(d);
  if (core == nullptr || !hvsConvOption(kOptExtendedCoreLockState)) return;
  hvsWriteLockState(d->time, 0, core->index, kHvsNoText, 0, 0xFFFFFFFFu);
}

bool lock_in_core_signals() {
  return !hvsConvOption(kOptDisableKavroInterrupts) && hvsConvOption(kOptLockInCoreSignals);
}

// 2^64 * us / 10^6 for us below 10^6, in 128-bit arithmetic.
uint64_t second_fraction(uint32_t microseconds) {
  // Half a second, 500000, gives 2^63. The quotient is rounded down, and an input of 10^6 would
  // give 2^64, which no longer fits the result.
  unsigned __int128 v = static_cast<unsigned __int128>(microseconds) << 64;
  return static_cast<uint64_t>(v / 1000000u);
}

}  // namespace

// Derives one status from the task's fields and writes it only when it changed. Interrupted wins,
// then reportedStatus, and where that is 0, 2 or 9 the queue and execution states are combined:
// 0x200 with 0x2000 gives 0x2200. Handlers set the fields first and then call this.
void hvsUpdateTaskStatus(uint64_t time, HvsEntity* task, uint64_t core) {
  uint16_t status;
  bool core_counts = false;
  if (task->interrupted) {
    status = kInterrupted;
  } else {
    status = task->reportedStatus;
    if (status == 0 || status == 2 || status == 9) {
      status = static_cast<uint16_t>(task->queueState | task->execState);
      // A move to another core counts as a change only for a combined status, and not while
      // execState is 0x1000, when the task is off the core.
      core_counts = task->execState != 0x1000;
    }
  }
  if (task->execState == 0x4000) task->transferred = false;
  if (status != task->lastStatus || (core_counts && core != task->lastCore))
    hvsWriteTaskStatus(time, 0, static_cast<uint64_t>(task->number), status, core);
  // Kept up to date even when nothing was written, since enqueue, dequeue and hvsSettleCause
  // report the task on its last core.
  task->lastCore = core;
  task->lastStatus = status;
}

// Gives the task waiting in pendingCause its status once the cause is known, then clears the
// pointer so that a cause is applied once. The 0x1000 bit is tested first, so 0x3001 gives 0x3A,
// while 0x2001 gives 0x33; unlisted causes give 5.
void hvsSettleCause(uint64_t time, uint64_t cause) {
  HvsEntity* task = hvs_conv.pendingCause;
  if (task == nullptr) return;
  uint16_t code = 5;
  if (cause & 0x1000)
    code = 0x3A;
  else if (cause == 0x2001)
    code = 0x33;
  else if (cause == 0x2002)
    code = 0x3B;
  else if (cause == 0x2000)
    code = 0x32;
  else if (cause == 0x2006)
    code = 6;
  if (code != task->lastStatus) {
    hvsWriteTaskStatus(time, 0, static_cast<uint64_t>(task->number), code, task->lastCore);
    // This write bypasses hvsUpdateTaskStatus, so lastStatus must be set here or the next
    // comparison there would use a stale value.
    task->lastStatus = code;
  }
  hvs_conv.pendingCause = nullptr;
}

// Just before a select the core had no task, so the task goes to 0x1000 and the selection is
// cleared for the older events still to come. The idle task's core event is left out unless all
// tasks are shown.
void HVSParser_CpuSelect(KavroDecoder* d, uint64_t n) {
  HvsCore* core = core_of(d);
  if (core == nullptr) return;
  if (n != static_cast<uint64_t>(core->idleTask) || hvsConvOption(kOptShowAllTasks))
    hvsWriteCoreEvent(d->time, 0, core->index, 0, 0);
  HvsEntity* task = hvsConvEntity(static_cast<int64_t>(n));
  if (n < static_cast<uint64_t>(kHvsLogSlots) && hvsIsRealTask(task)) {
    task->reportedStatus = 0;
    task->execState = 0x1000;
    hvsUpdateTaskStatus(d->time, task, core->index);
  }
  core->selected = 0;
}

namespace {
// Makes n the selected task, because it held the core until this event. Returns the task's address
// space number, or 0 when n is out of range or not a real task.
uint64_t deselect(KavroDecoder* d, uint64_t n, uint16_t exec_state, bool undispatch) {
  HvsCore* core = core_of(d);
  if (core == nullptr || n >= static_cast<uint64_t>(kHvsLogSlots)) return 0;
  if (n != static_cast<uint64_t>(core->idleTask) || hvsConvOption(kOptShowAllTasks))
    hvsWriteCoreEvent(d->time, 0, core->index, 1, n);
  core->selected = static_cast<int32_t>(n);
  if (undispatch) core->dispatched = static_cast<int32_t>(n);
  HvsEntity* task = hvsConvEntity(static_cast<int64_t>(n));
  if (!hvsIsRealTask(task)) return 0;
  task->reportedStatus = 0;
  task->execState = exec_state;
  hvsUpdateTaskStatus(d->time, task, core->index);
  return static_cast<uint64_t>(task->parent);
}
}  // namespace

uint64_t HVSParser_CpuDeselect(KavroDecoder* d, uint64_t n) {
  return deselect(d, n, 0x2000, false);
}

// Differs from a plain deselect in that the task was also dispatched: it gets 0x4000 rather than
// 0x2000, and the core's dispatched field is set until the matching dispatch is read.
uint64_t HVSParser_CpuUndispatch(KavroDecoder* d, uint64_t n) {
  return deselect(d, n, 0x4000, true);
}

// Before its dispatch the task was selected but not yet dispatched, so it drops to 0x2000 and
// selected is left alone; HVSParser_CpuSelect clears that later.
void HVSParser_CpuDispatch(KavroDecoder* d, uint64_t n) {
  HvsCore* core = core_of(d);
  if (core == nullptr) return;
  HvsEntity* task =
      n < static_cast<uint64_t>(kHvsLogSlots) ? hvsConvEntity(static_cast<int64_t>(n)) : nullptr;
  if ((n != static_cast<uint64_t>(core->idleTask) || hvsConvOption(kOptShowAllTasks)) &&
      hvsIsRealTask(task)) {
    task->transferred = false;
    task->reportedStatus = 0;
    task->execState = 0x2000;
    hvsUpdateTaskStatus(d->time, task, core->index);
  }
  core->dispatched = 0;
}

// Before an enqueue the task was not queued, hence 0x200; HVSParser_TaskDequeue sets the opposite,
// 0x100.
void HVSParser_TaskEnqueue(KavroDecoder* d, uint64_t n) {
  HvsCore* core = core_of(d);
  HvsEntity* task =
      n < static_cast<uint64_t>(kHvsLogSlots) ? hvsConvEntity(static_cast<int64_t>(n)) : nullptr;
  if (core == nullptr || !hvsIsRealTask(task)) return;
  task->reportedStatus = 0;
  task->queueState = 0x200;
  // The core that logged the enqueue need not be the task's own. Passing lastCore keeps this from
  // looking like a move between cores.
  hvsUpdateTaskStatus(d->time, task, task->lastCore);
  note_waker(d->time, core, task);
}

void HVSParser_TaskDequeue(KavroDecoder* d, uint64_t n) {
  HvsEntity* task =
      n < static_cast<uint64_t>(kHvsLogSlots) ? hvsConvEntity(static_cast<int64_t>(n)) : nullptr;
  if (core_of(d) == nullptr || !hvsIsRealTask(task)) return;
  task->reportedStatus = 0;
  task->queueState = 0x100;
  hvsUpdateTaskStatus(d->time, task, task->lastCore);
}

// Writes the transfer pair for simple transfers and, for wake-up tracking, leaves flags that
// note_waker reads when it reaches an older enqueue. A zero id on either side drops the event.
void HVSParser_TaskTransfer(KavroDecoder* d, uint64_t a, uint64_t b, uint64_t) {
  HvsCore* core = core_of(d);
  if (core == nullptr || a == 0 || b == 0) return;
  if (hvsConvOption(kOptSimpleTaskTransfers)) write_transfer_pair(d->time, b, a, 1, 0, core->index);
  if (hvsConvOption(kOptWhoWokeMeUp)) {
    HvsEntity* ea =
        a < static_cast<uint64_t>(kHvsLogSlots) ? hvsConvEntity(static_cast<int64_t>(a)) : nullptr;
    HvsEntity* eb =
        b < static_cast<uint64_t>(kHvsLogSlots) ? hvsConvEntity(static_cast<int64_t>(b)) : nullptr;
    if (ea != nullptr && ea->inKernel) ea->woken = true;
    if (eb != nullptr && eb->execState != 0x4000) eb->transferred = true;
  }
}

// The call is read after its return, so this closes the kernel stretch that HVSParser_KernelReturn
// opened and puts the task back to 0x4000, its state before the call.
void HVSParser_KernelCall(KavroDecoder* d, const char* text) {
  HvsEntity* task = hvsKernelCallTask();
  if (task == nullptr) return;
  uint64_t time = d->time;
  uint64_t number = static_cast<uint64_t>(task->number);
  uint64_t label = hvsStringIndex("Kernel Call", 1);
  hvsWriteKernelCall(time, 0, number, label, hvsStringIndex(text, 1));
  task->inKernel = false;
  task->reportedStatus = 0;
  task->execState = 0x4000;
  hvsUpdateTaskStatus(time, task, hvs_conv.currentCore->index);
  if (task->logStartMarked) return;
  // HVSParser_KernelReturn normally uses up the pending result. One still held here had no such
  // return after it was stored, so it is written with the call as annotation 9; without one,
  // annotation 3 carries no text.
  if (task->pendingKernelResult != nullptr) {
    hvsWriteCallAnnotation(time, 0, number, 9, hvsStringIndex(task->pendingKernelResult, 0));
    gen_free_hook(task->pendingKernelResult);
    task->pendingKernelResult = nullptr;
  } else {
    hvsWriteCallAnnotation(time, 0, number, 3, kHvsNoText);
  }
}

void HVSParser_KernelReturn(KavroDecoder* d, const char* text) {
  HvsEntity* task = hvsKernelCallTask();
  if (task == nullptr) return;
  uint64_t time = d->time;
  if (!task->logStartMarked) {
    // A result stored by HVSParser_TaskKernelReturn takes precedence over the event's own text.
    const char* shown = task->pendingKernelResult != nullptr ? task->pendingKernelResult : text;
    hvsWriteCallAnnotation(time, 0, static_cast<uint64_t>(task->number), 4,
                           hvsStringIndex(shown, 0));
    gen_free_hook(task->pendingKernelResult);
    task->pendingKernelResult = nullptr;
  }
  // Just before the return the task was inside the kernel. Clearing woken starts wake-up tracking
  // afresh for this call.
  task->woken = false;
  task->inKernel = true;
  task->reportedStatus = 0;
  task->execState = 0x2000;
  hvsUpdateTaskStatus(time, task, hvs_conv.currentCore->index);
}

// Only stores the text on the entity, replacing an earlier one; the next kernel return or call
// read for that task writes and frees it.
void HVSParser_TaskKernelReturn(KavroDecoder*, const char* text, uint64_t, uint64_t, uint8_t,
                                uint64_t entity) {
  if (!hvs_conv.initialized) return;
  HvsEntity* e = entity < static_cast<uint64_t>(kHvsLogSlots)
                     ? hvsConvEntity(static_cast<int64_t>(entity))
                     : nullptr;
  if (e == nullptr) {
    gen_warning("saw task kernel return on an undeclared entity");
    return;
  }
  e->pendingKernelResult = gen_strdup_replace(e->pendingKernelResult, text);
}

void HVSParser_LockLendBegin(KavroDecoder* d, uint64_t) { lock_state(d, "Loaned by ", 1); }
void HVSParser_LockLendEnd(KavroDecoder* d, uint64_t) { lock_state(d, "Owned by ", 0); }
void HVSParser_LockAcquired(KavroDecoder* d, uint64_t) { lock_state(d, "Owned by ", 0); }
void HVSParser_LockReleased(KavroDecoder* d, uint64_t) { lock_released(d); }

// Being read before the wait's begin, the end opens the 0xC000 core signal. lockWaitShown
// remembers that, so HVSParser_LockWaitBegin ends only a signal that was really written.
void HVSParser_LockWaitEnd(KavroDecoder* d, uint64_t value) {
  lock_state(d, "Owned by ", 0);
  HvsCore* core = core_of(d);
  if (core != nullptr && lock_in_core_signals()) {
    hvsWriteCoreEvent(d->time, 0, core->index, 0xC000, value);
    core->lockWaitShown = true;
  }
}

void HVSParser_LockWaitBegin(KavroDecoder* d, uint64_t) {
  lock_state(d, "Waiting in ", 1);
  HvsCore* core = core_of(d);
  if (core != nullptr && lock_in_core_signals() && core->lockWaitShown) {
    hvsWriteCoreEvent(d->time, 0, core->index, 0, 0);
    core->lockWaitShown = false;
  }
}

// Goes through the wait-end path as well, so a later LockWaitBegin finds its signal open.
void HVSParser_LockWaitAbort(KavroDecoder* d, uint64_t value) {
  lock_released(d);
  HVSParser_LockWaitEnd(d, value);
}

void HVSParser_InterruptStart(KavroDecoder* d, uint64_t number, const char*) {
  interrupt_start(d, number, d->code == kInterruptUserRecord);
}

void HVSParser_InterruptEnd(KavroDecoder* d, uint64_t number, const char* name) {
  interrupt_end(d, number, name, nullptr);
}

void HVSParser_NamedInterruptStart(KavroDecoder* d, const char*, uint64_t number) {
  if (hvsConvOption(kOptShowInterruptCallbacks)) interrupt_start(d, number, false);
}

void HVSParser_NamedInterruptEnd(KavroDecoder* d, const char* name, uint64_t number) {
  // A null name becomes empty text because interrupt_end takes null to mean a plain interrupt and
  // would consult the name table.
  if (hvsConvOption(kOptShowInterruptCallbacks))
    interrupt_end(d, number, name, name != nullptr ? name : "");
}

// The first name given for a number is kept and later ones are ignored.
void HVSParser_NameInterrupt(KavroDecoder*, uint64_t number, const char* name) {
  if (!hvs_conv.initialized || interrupt_name(number) != nullptr) return;
  HvsConverter& c = hvs_conv;
  if (c.interruptNameCount == c.interruptNameCapacity) {
    c.interruptNameCapacity = c.interruptNameCapacity == 0 ? 16 : 2 * c.interruptNameCapacity;
    c.interruptNames = static_cast<HvsInterruptName*>(
        gen_realloc_array(c.interruptNames, c.interruptNameCapacity, sizeof(HvsInterruptName)));
  }
  uint32_t at = c.interruptNameCount;
  // Shifts larger numbers up to keep the order interrupt_name searches by: adding 9 to 3 and 14
  // moves 14 up and puts 9 between them.
  while (at > 0 && c.interruptNames[at - 1].number > number) {
    c.interruptNames[at] = c.interruptNames[at - 1];
    --at;
  }
  HvsInterruptName& n = c.interruptNames[at];
  n.number = static_cast<uint32_t>(number);
  n.text = gen_asprintf_varargs("%s (INT %u)", name != nullptr ? name : "",
                                static_cast<uint32_t>(number));
  n.handle = hvsStringIndex(n.text, 1);
  ++c.interruptNameCount;
}

void HVSParser_PartitionEvent(KavroDecoder* d, int32_t which) {
  if (!hvs_conv.initialized || !hvsConvOption(kOptPartitionEvents)) return;
  hvsWriteValue(d->time, 0, 18, kHvsPartitionSignalId, 2, 0, 0,
                hvsStringIndex(which == 1 ? "Start" : "Major", 1));
}

// Only the first correlation read is written, which is the latest in the log, and none at all when
// the frequency is unreliable.
void HVSParser_TimeCorrelation(KavroDecoder*, uint32_t seconds, uint32_t microseconds,
                               uint64_t time, uint64_t span) {
  if (!hvs_conv.initialized || hvs_conv.timeBaseWritten || hvs_conv.unreliableFrequency) return;
  hvs_conv.timeBaseWritten = true;
  int32_t s = hvs_conv.subTickShift;
  // The tick count is shifted to the converter's sub-tick scale before the offset is added, so
  // tscOffset must already be in that scale.
  hvsWriteTimeBaseCorrelation(0, 1, seconds, second_fraction(microseconds),
                              (time << s) + hvs_conv.tscOffset);
  if (getHvsCapability(HVS_CAP_MAX_PROPERTY_TYPE) >= 20)
    hvsWriteProperty(0, 1, 0, 0, 0, 0, 19, (span / 2) << s);
}
