// Interim bodies of what the trace decoder and the demux run bring: the
// saved-state chain of a task's trace state, and the work done for a task
// switched to. They do nothing more until those land.
#include "base/memory/indgen.h"
#include "demux/vantrel.h"
#include "demux/vantrel_run_types.h"

void TaskDTraceState::destroy() {
  while (saved != nullptr) {
    Saved* next = saved->next;
    delete saved;
    saved = next;
  }
}

void TaskDTraceState::reset() {
  currentBlockPC = 0;
  enteredLongjmp = false;
}

void TaskDTraceState::saveForInterrupt() {
  saved = new Saved{currentBlockPC, enteredLongjmp, saved};
  reset();
}

void TaskDTraceState::restoreAfterInterrupt() {
  // An interrupt end the log did not show leaves nothing to restore.
  if (saved == nullptr) return;
  Saved* top = saved;
  currentBlockPC = top->currentBlockPC;
  enteredLongjmp = top->enteredLongjmp;
  saved = top->next;
  delete top;
}

int32_t TaskDTraceState::savedCount() const {
  int32_t n = 0;
  for (const Saved* s = saved; s != nullptr; s = s->next) ++n;
  return n;
}

void giveTextRangesToDtrace(DemuxAddressSpace*) {}

void prepareDeferredAtSwitch(DemuxTask*, uint64_t) {}
