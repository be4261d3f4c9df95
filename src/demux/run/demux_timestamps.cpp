// Record times: the per-core queues, the look-ahead protocol and the time
// correlation of user timestamps.
#include "demux/run/demux_timestamps.h"
#include "demux/run/demux_timestamps_push.h"

#include <cmath>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

DemuxCoreState* demux_waited_core = nullptr;
int32_t demux_lookahead_countdown = 0;
void (*demux_lookahead_merge)(Vantrel* instance) = nullptr;
DemuxTimestampTraceHooks demux_timestamp_trace_hooks = {nullptr, nullptr, nullptr};
bool (*demux_peek_older_time_correlation)(DemuxCoreState* core, uint8_t* body) = nullptr;

bool demux_push_front_active = false;

namespace {

uint64_t loadU64(const uint8_t* p, bool bigEndian) {
  uint64_t v = 0;
  for (int32_t i = 0; i < 8; i++) {
    int32_t shift = bigEndian ? 8 * (7 - i) : 8 * i;
    v |= uint64_t{p[i]} << shift;
  }
  return v;
}

uint32_t loadU32(const uint8_t* p, bool bigEndian) {
  uint32_t v = 0;
  for (int32_t i = 0; i < 4; i++) {
    int32_t shift = bigEndian ? 8 * (3 - i) : 8 * i;
    v |= uint32_t{p[i]} << shift;
  }
  return v;
}

bool targetBigEndian() { return demux_target_big_endian != 0; }

int32_t subTickBits() { return demux_sub_tick_shift; }

uint64_t subTickCount() { return uint64_t{1} << subTickBits(); }

// The task's address space is traced instruction by instruction.
bool taskTraced(const DemuxTask* task) {
  return task != nullptr && task->addressSpace != nullptr && task->addressSpace->rewindorSupport;
}

int32_t* taskInstructionCount(DemuxTask* task) {
  if (task == nullptr || demux_timestamp_trace_hooks.instructionCount == nullptr) return nullptr;
  return demux_timestamp_trace_hooks.instructionCount(task);
}

bool inLookahead() {
  return vantrel_current_instance != nullptr &&
         vantrel_current_instance == vantrel_lookahead_instance;
}

bool peekQueuedTimestamp(DemuxCoreState* core, uint64_t* time) {
  return core->timestamps != nullptr && core->timestamps->peek(time, nullptr, nullptr);
}

}  // namespace

uint64_t demuxLookaheadDistance() {
  if (demux_sub_tick_unit == 0) return 50000;  // the target is not set up yet
  int64_t b = subTickBits();
  if (b <= 4) return 100000;
  if (b >= 13) return 5000;
  return static_cast<uint64_t>((13 - b) * 95000 / 9 + 5000);
}

TimestampQueue::TimestampQueue(DemuxCoreState* fillingCore) : core(fillingCore) {
  // Two ticks' worth of sub-ticks, but no more than a small ring: at low
  // frequencies that would be millions of entries never used, and the ring
  // grows when it fills.
  constexpr uint64_t kLargestFirstCapacity = 1024;
  uint64_t s = subTickCount();
  uint64_t first = 2 * s < kLargestFirstCapacity ? 2 * s : kLargestFirstCapacity;
  capacity = first >= 10 ? static_cast<int32_t>(first) : 10;
  begin = static_cast<TimestampEntry*>(gen_alloc_hook(capacity, sizeof(TimestampEntry)));
  limit = begin + capacity;
  writePos = begin;
  spreadPos = begin;
}

TimestampQueue::~TimestampQueue() { gen_free_hook(begin); }

void TimestampQueue::grow() {
  int32_t stored = readyCount + pendingCount;
  int32_t newCapacity = capacity * 2;
  auto* storage =
      static_cast<TimestampEntry*>(gen_alloc_hook(newCapacity, sizeof(TimestampEntry)));
  TimestampEntry* from = readPos != nullptr ? readPos : writePos;
  for (int32_t i = 0; i < stored; i++) {
    storage[i] = *from;
    from = next(from);
  }
  gen_free_hook(begin);
  begin = storage;
  capacity = newCapacity;
  limit = begin + capacity;
  if (readPos != nullptr) readPos = begin;
  spreadPos = begin + readyCount;
  writePos = begin + stored;
}

void TimestampQueue::spreadSubTicks() {
  int32_t b = subTickBits();
  if (b == 0 || pendingCount == 0) {
    spreadPos = writePos;
    readyCount += pendingCount;
    pendingCount = 0;
    return;
  }
  int32_t n = pendingCount;
  if (n == 1) {
    spreadPos->time |= uint64_t{1} << (b - 1);
  } else {
    double s = static_cast<double>(subTickCount());
    double step = s / n;
    TimestampEntry* e = spreadPos;
    for (int32_t i = 0; i < n; i++) {
      e->time |= demuxDoubleToU64(s - (i + 0.5) * step);
      e = next(e);
    }
  }
  spreadPos = writePos;
  readyCount += n;
  pendingCount = 0;
}

bool TimestampQueue::finalizePending() {
  if (pendingCount == 0) return false;
  int32_t n = pendingCount;
  uint64_t s = subTickCount();
  TimestampEntry* e = spreadPos;
  for (int32_t i = 0; i < n; i++) {
    e->time += static_cast<uint64_t>(n - 1 - i) + s;
    e = next(e);
  }
  spreadPos = writePos;
  readyCount += n;
  pendingCount = 0;
  return true;
}

void TimestampQueue::push_front(uint64_t time, uint64_t value, bool interrupted) {
  pushEntry(time, value, interrupted);
}

void TimestampQueue::setLastValue(uint64_t value) {
  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  if (task == nullptr) return;
  // The task has reached value: its words' position is spent.
  task->wordsPc = ~uint64_t{0};
  if (value == task->lastQueuedPc) {
    takeCountAtSameValue(task, value);
    return;
  }
  task->lastQueuedPc = value;
  if (readyCount + pendingCount == 0) return;
  TimestampEntry* e = newest();
  e->value = value;
  int32_t* count = taskInstructionCount(task);
  if (count != nullptr && *count != 0 && !core->afterLogUsage) {
    e->count = *count;
    *count = 0;
  }
}

// The PC was queued before the trace reached it (a register record inside
// an interrupt names where the task resumes, but the trace waits for the
// interrupt's begin): the instructions traced since belong to the newest
// record of that PC, not to an older dispatch's.
void TimestampQueue::takeCountAtSameValue(DemuxTask* task, uint64_t value) {
  int32_t* count = taskInstructionCount(task);
  if (count == nullptr || *count <= 0 || core->afterLogUsage) return;
  if (readyCount + pendingCount == 0) return;
  TimestampEntry* e = newest();
  if (e->value != value) return;
  e->count = (e->count > 0 ? e->count : 0) + *count;
  *count = 0;
}

// TimestampQueue::ensureReady is the merge's (demux_driver.cpp): the
// look-ahead call behind an empty queue.

void TimestampQueue::setReadCount(int32_t count) {
  if (readyCount > 0) readPos->count = count;
}

TimeCorrelation::TimeCorrelation(const uint8_t* body) {
  bool big = targetBigEndian();
  uint64_t prevGlobal = loadU64(body, big);
  uint64_t global = loadU64(body + 8, big);
  uint32_t prevLocal = big ? 0 : loadU32(body + 16, false);
  uint32_t local = big ? 0 : loadU32(body + 20, false);
  set(prevGlobal, global, prevLocal, local);
}

void TimeCorrelation::set(uint64_t prevGlobal, uint64_t global, uint32_t prevLocal,
                          uint32_t local) {
  CurrGlobalTS = global;
  PrevGlobalTS = prevGlobal;
  CurrLocalTS = local;
  PrevLocalTS = prevLocal;
  uint32_t localSpan = local - prevLocal;
  rate = localSpan == 0 ? 0.0
                        : static_cast<double>(global - prevGlobal) / static_cast<double>(localSpan);
  wrapped = local < prevLocal;
  ratioTested = false;
}

bool TimeCorrelation::contains(uint32_t local) const {
  if (!wrapped) return PrevLocalTS <= local && local <= CurrLocalTS;
  return local <= CurrLocalTS || local >= PrevLocalTS;
}

uint32_t TimeCorrelation::toGlobal(uint32_t local) {
  if (!contains(local)) {
    bool after = wrapped ? static_cast<uint32_t>(local - CurrLocalTS) < 0x100000
                         : local > CurrLocalTS;
    if (after) {
      gen_error("user timestamp is after CurrLocalTS from active correlation record.");
      return static_cast<uint32_t>(CurrGlobalTS);
    }
    gen_error("user timestamp is before PrevLocalTS from active correlation record.");
    return static_cast<uint32_t>(PrevGlobalTS);
  }
  if (xswitch_values[XSW_CortexA9TimeCorrelationCheck] != 0 && !ratioTested) {
    double e = 2.0 * std::fabs(rate - 0.5);
    double g = static_cast<double>(CurrGlobalTS - PrevGlobalTS) * e;
    if (g > 200.0) {
      gen_error("zynq global/user time delta ratio is %.6f (%.3f%% error)\nError in global TSC "
                "ticks is %.2f",
                rate, 100.0 * e, g);
    }
    ratioTested = true;
  }
  uint32_t back = CurrLocalTS - local;
  double global = static_cast<double>(CurrGlobalTS) - rate * static_cast<double>(back);
  return static_cast<uint32_t>(demuxDoubleToU64(global));
}

bool DemuxCoreState::handleTimeCorrelation(const uint8_t* body, uint64_t lowerBound) {
  bool lookahead = inLookahead();
  bool big = targetBigEndian();
  if (!timeHeld) {
    timeHeld = true;
    if (lookahead) {
      nextTime = loadU64(body + 8, big);
      uint64_t value = taskTraced(current_task) ? current_task->lastQueuedPc : ~uint64_t{0};
      if (timestamps != nullptr) timestamps->push_front(nextTime, value, false);
    } else if (timestamps == nullptr || !timestamps->pop(&nextTime, nullptr, nullptr)) {
      return false;
    }
  }
  if (nextTime < lowerBound) return false;
  timeHeld = false;
  if (!lookahead) return true;

  uint64_t prevGlobal = loadU64(body, big);
  uint64_t global = loadU64(body + 8, big);
  uint32_t prevLocal = big ? 0 : loadU32(body + 16, false);
  uint32_t local = big ? 0 : loadU32(body + 20, false);
  if (vantrel_current_instance != nullptr) vantrel_current_instance->currentTime = nextTime;
  if (timeCorrelation == nullptr) timeCorrelation = std::make_unique<TimeCorrelation>(body);
  timeCorrelation->set(prevGlobal, global, prevLocal, local);
  if (kernelRecordLogIsOpen()) {
    double frequency = demux_target_state != nullptr
                           ? static_cast<double>(demux_target_state->timestamp_frequency)
                           : 0.0;
    kernelRecordLogPrintf(
        "Core %I64d: TIME_CORRELATION {0x%I64x,0x%08x}->{0x%I64x,0x%08x} {%.6f->%.6f} rate=%g\n",
        static_cast<int64_t>(core), prevGlobal, prevLocal, global, local,
        static_cast<double>(prevGlobal) / frequency, static_cast<double>(global) / frequency,
        timeCorrelation->rate);
  }
  return true;
}

bool DemuxCoreState::convertUserTimestamp(uint32_t local, uint32_t* global) {
  if (timeCorrelation != nullptr && timeCorrelation->contains(local)) {
    *global = timeCorrelation->toGlobal(local);
    return true;
  }
  uint8_t body[24];
  if (demux_peek_older_time_correlation == nullptr ||
      !demux_peek_older_time_correlation(this, body)) {
    return false;
  }
  TimeCorrelation older(body);
  *global = older.toGlobal(local);
  return true;
}

bool DemuxCoreState::applyInstructionCount(uint64_t pc) {
  DemuxTask* task = current_task;
  if (task != nullptr && demux_timestamp_trace_hooks.traceBlocksToPC != nullptr) {
    demux_timestamp_trace_hooks.traceBlocksToPC(this, task, pc);
  }
  lastMarkerPc = pc;
  uint64_t t = 0;
  int32_t n = 0;
  if (timestamps == nullptr || !timestamps->peek(&t, &n, nullptr)) return false;
  int32_t* accumulated = taskInstructionCount(task);
  // The instructions run since the queued time: the block or timestamp
  // record written at pc carries them.
  instCount = accumulated != nullptr ? *accumulated : 0;
  if (accumulated != nullptr) *accumulated = 0;
  int32_t c = 0;
  if (instCount < n) {
    c = n - instCount;
    nextTime = ((nextTime - t) * static_cast<uint64_t>(c)) / static_cast<uint64_t>(n) + t;
  } else {
    if (instCount != n) gen_message("warning: Inconsistent instruction counts.");
    instCount = n;
    nextTime = t;
  }
  timestamps->setReadCount(c);
  return true;
}

void createTimestampQueues(Vantrel* primary, Vantrel* lookahead) {
  for (int32_t i = 0; i < primary->coreCount && i < lookahead->coreCount; i++) {
    auto* queue = new TimestampQueue(&lookahead->cores[i]);
    lookahead->cores[i].timestamps = queue;
    primary->cores[i].timestamps = queue;
  }
  // Stores captured in an earlier run belong to none of this run's tasks.
  storeQueueClear();
  demux_peek_queued_timestamp = &peekQueuedTimestamp;
}

bool lookaheadStopAfterTurn(DemuxCoreState* c) {
  if (lookaheadStoreFound()) return true;
  DemuxCoreState* waited = demux_waited_core;
  if (waited == nullptr || waited->timestamps == nullptr) return false;
  if (waited->timestamps->hasReady()) return true;
  if (demux_lookahead_countdown > 0) demux_lookahead_countdown--;
  if (demux_lookahead_countdown != 0 || c == waited) return false;
  uint64_t d = demuxLookaheadDistance();
  uint64_t t = c->nextTime;
  // The look-ahead has gone d past the waited-for core without meeting
  // another of its records: the tick of its pending entries is complete.
  return t != ~uint64_t{0} && d < t && t - d > waited->nextTime &&
         waited->timestamps->finalizePending();
}

bool lookaheadStopAfterMergeStep() {
  if (lookaheadStoreFound()) return true;
  DemuxCoreState* waited = demux_waited_core;
  return waited != nullptr && waited->timestamps != nullptr && waited->timestamps->hasReady();
}

void lookaheadMergeEnded(Vantrel* lookahead) {
  for (int32_t i = 0; i < lookahead->coreCount; i++) {
    TimestampQueue* queue = lookahead->cores[i].timestamps;
    if (queue == nullptr) continue;
    if (queue->fullWithPending()) queue->grow();
    queue->spreadSubTicks();
  }
}

// --- store search ---

namespace {

// The search the running look-ahead serves: the wanted key and position,
// and the node once queued.
struct StoreSearch {
  bool active = false;
  uint64_t key = 0;
  int32_t n = 0;
  DTraceStoreNode* found = nullptr;
};
StoreSearch store_search;

}  // namespace

void lookaheadStoreQueued(DTraceStoreNode* node) {
  if (!store_search.active || store_search.found != nullptr || node->tid != store_search.key)
    return;
  store_search.found = storeQueueFind(store_search.key, store_search.n);
}

bool lookaheadStoreFound() { return store_search.active && store_search.found != nullptr; }

namespace {

// The look-ahead's merge ended where the log it reads ends (a core out of
// records, or older than the run's lower bound), not on a stop.
bool lookaheadReadAll(const Vantrel* lookahead) {
  return lookahead != nullptr && !lookahead->stop && !lookahead->allCoresAboveLowerBound();
}

}  // namespace

DTraceStoreNode* lookaheadFind(uint64_t key, int32_t n) {
  DTraceStoreNode* node = storeQueueFind(key, n);
  if (node != nullptr) return node;
  Vantrel* lookahead = vantrel_lookahead_instance;
  if (lookahead != nullptr && demux_lookahead_merge != nullptr) {
    StoreSearch saved = store_search;
    store_search = {true, key, n, nullptr};
    // The look-ahead asks its own questions of the back end.
    DemuxAddressSpace* savedAddressSpace = dt_current_as;
    {
      CurrentInstanceScope scope(lookahead);
      demux_lookahead_merge(lookahead);
    }
    dt_current_as = savedAddressSpace;
    node = store_search.found;
    store_search = saved;
  }
  if (node != nullptr) return node;
  if (demux_aperture_abort) demuxFatalError("Illegal app store to log aperture; aborting");
  // The look-ahead read the whole log without it: the store's record lies
  // before the log begins (or in no word the log holds). Every older record
  // is timed already, so the primary goes on without the store.
  if (lookaheadReadAll(lookahead)) return nullptr;
  // The look-ahead stopped short: the run ends.
  Vantrel* primary = vantrel_primary_instance;
  if (primary != nullptr) {
    primary->stop = true;
    primary->coreListHead = nullptr;
    demux_lookahead_starved = true;
    demux_lookahead_starved_core =
        primary->decodingCore != nullptr ? primary->decodingCore->core : 0;
  }
  return nullptr;
}
