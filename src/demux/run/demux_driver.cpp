// The demux run: entities and cores of both instances, the start of the
// timestamp queues, and the merge that decodes every core in one descending
// time order, with atomic operations of several cores on the same memory
// ordered by their data.
#include <cstdint>
#include <vector>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"
#include "demux/program/vantrel.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "demux/run/demux_kernel_records.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "history/hvs_output.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

int32_t demux_clock_skew_window = kDemuxBaseClockSkewWindow;
bool demux_lookahead_search_found = false;

namespace {

constexpr uint64_t kSkewReferenceFrequency = 150000000;
constexpr int32_t kMaxClockSkewWindow = 25;

// A core's place in the list.
uint64_t listKey(const DemuxCoreState* c) { return c->atomicNext ? c->atomicTime : c->nextTime; }

bool lookaheadCurrent() {
  return vantrel_current_instance != nullptr &&
         vantrel_current_instance == vantrel_lookahead_instance;
}

// Whether the core still holds data to decode.
bool coreHasData(const DemuxCoreState* c) { return c->kfdist != 0 || c->kernelWords != nullptr; }

// The post-image of one operation is the value the other found.
bool producedBy(const DemuxCoreState* later, const DemuxCoreState* earlier) {
  bool equal = false;
  return compareAtomicImages(earlier->postImage, later->preImage, &equal) && equal;
}

void lookaheadMerge(Vantrel* instance) { instance->mergeCores(); }

// What the trace writers reach of a core: the current instance's core of
// that number, and the task it runs.
DemuxCoreState* coreByNumber(int32_t core) {
  Vantrel* v = vantrel_current_instance;
  if (v == nullptr || v->cores == nullptr || core < 0 || core >= v->coreCount) return nullptr;
  return &v->cores[core];
}

DTraceCoreCursor* coreCursor(int32_t core) {
  DemuxCoreState* cs = coreByNumber(core);
  return cs != nullptr ? dtraceCoreCursor(cs) : nullptr;
}

DTraceCoreTask coreTask(int32_t core) {
  DemuxCoreState* cs = coreByNumber(core);
  DemuxTask* task = cs != nullptr ? cs->current_task : nullptr;
  if (task == nullptr) return {nullptr, 0, nullptr};
  return {&task->dtrace, task->uniqueTid, &task->interruptChanged};
}

// The look-ahead's "Core Switch" line, as the switch of the trace decoder
// writes it there: no record (offset 0), the incoming time as the core
// holds it, none when neither core runs anything.
[[gnu::noinline]] void logLookaheadCoreSwitch(DemuxCoreState* outgoing, DemuxCoreState* incoming) {
  const bool incomingIdle = dtraceCoreCursor(incoming)->notExecuting;
  if (outgoing != nullptr && dtraceCoreCursor(outgoing)->notExecuting && incomingIdle) return;
  kernelRecordLogCoreSwitchLine(
      0, static_cast<uint32_t>(incoming->core),
      static_cast<uint32_t>(outgoing != nullptr ? outgoing->core : incoming->core),
      incoming->nextTime, outgoing != nullptr ? outgoing->nextTime : 0);
}

// The core switch of the look-ahead's merge. Its trace writers write
// nothing, its times carry no sub-ticks to clamp, and the high-word record,
// the outgoing core's count and the incoming PC's patch are the primary's:
// of the switch, a later step sees only the incoming core becoming current
// (and, with the log open, the line).
inline void lookaheadSwitchCore(Vantrel* v, DemuxCoreState* incoming) {
  if (incoming == v->dtraceSwitchCore) return;
  if (kernelRecordLogIsOpen()) logLookaheadCoreSwitch(v->dtraceSwitchCore, incoming);
  v->dtraceSwitchCore = incoming;
}

// insertCoreOrdered(c, true) in the merge's usual case, without its call:
// neither c nor the head is an atomic operation, so no two lead the list
// after the insertion and nothing is sorted. False (nothing done) in every
// other case.
inline bool placeWithoutAtomics(Vantrel* v, DemuxCoreState* c) {
  if (c->atomicNext || v->coreListHead->atomicNext ||
      xswitch_values[XSW_VantrelLowResTscSort] != 0)
    return false;
  c->atomicPlaced = false;
  const uint64_t key = c->nextTime;
  DemuxCoreState** link = &v->coreListHead;
  while (*link != nullptr && listKey(*link) > key) link = &(*link)->nextCore;
  c->nextCore = *link;
  *link = c;
  v->coreListHead->atomicPlaced = true;
  return true;
}

// c->decode(bound), its plain kernel turns (no task words before the
// record, a whole record word left) taken in place: one or two per merge
// step when cores take turns, without the decode loop's call. The loop
// takes over at the first other item.
[[gnu::always_inline]] inline void decodeInPlace(Vantrel* v, DemuxCoreState* c, uint64_t bound,
                                                 bool lookahead) {
  const int32_t lowest = demuxLowestWordIndex();
  while (!v->stop) {
    if (c->kfdist != 0 || c->kernelIndex < lowest) {
      c->decode(bound);
      return;
    }
    if (!(lookahead ? handleLookaheadKernelRecord(c, bound) : handlePrimaryKernelRecord(c, bound)) ||
        v->stop)
      return;
    c->feeAdjustDone = false;
    // The look-ahead goes back as soon as it has what the primary waits
    // for, as the decode loop does.
    if (lookahead && lookaheadTurnEnds(c)) return;
  }
}

// Restores the core being decoded however the merge returns.
class DecodingCoreScope {
 public:
  explicit DecodingCoreScope(Vantrel* v) : v_(v), saved_(v->decodingCore) {
    v->decodingCore = nullptr;
  }
  ~DecodingCoreScope() { v_->decodingCore = saved_; }
  DecodingCoreScope(const DecodingCoreScope&) = delete;
  DecodingCoreScope& operator=(const DecodingCoreScope&) = delete;

 private:
  Vantrel* v_;
  DemuxCoreState* saved_;
};

}  // namespace

int32_t demuxClockSkewWindowFor(uint64_t frequency) {
  int32_t window = kDemuxBaseClockSkewWindow;
  if (xswitch_values[XSW_VantrelMaxClockSkewBasedOnTSCFreq] == 0 ||
      frequency <= kSkewReferenceFrequency)
    return window;
  const uint64_t scaled = demuxDoubleToU64(static_cast<double>(frequency) /
                                           static_cast<double>(kSkewReferenceFrequency) *
                                           static_cast<double>(window));
  return scaled > static_cast<uint64_t>(kMaxClockSkewWindow) ? kMaxClockSkewWindow
                                                              : static_cast<int32_t>(scaled);
}

bool demuxLookaheadStopsAfterTurn(DemuxCoreState* core) {
  // A search runs only while no core is waited for.
  if (demux_waited_core == nullptr) return demux_lookahead_search_found;
  return lookaheadStopAfterTurn(core);
}

void Vantrel::raiseLowerBound(uint64_t time) {
  if (time > timestampLowerBound) timestampLowerBound = time;
}

namespace {

// Checked at every merge entry, one nested merge per record the primary
// takes: inline in the merge.
inline bool coresAboveLowerBound(const DemuxCoreState* head, uint64_t lowerBound) {
  if (head == nullptr) return false;
  for (const DemuxCoreState* c = head; c != nullptr; c = c->nextCore) {
    const bool kernelAbove = c->kernelChunk != nullptr && c->kernelChunk->beginTime >= lowerBound;
    const bool taskAbove =
        c->taskChunk != nullptr && c->taskIndex >= 0 && c->taskChunk->beginTime >= lowerBound;
    if (!kernelAbove && !taskAbove) return false;
  }
  return true;
}

}  // namespace

bool Vantrel::allCoresAboveLowerBound() const {
  return coresAboveLowerBound(coreListHead, timestampLowerBound);
}

void Vantrel::insertCoreOrdered(DemuxCoreState* core, bool sortAtomics) {
  if (xswitch_values[XSW_VantrelLowResTscSort] != 0) {
    // A clock that moves in steps of 256: what differs below is noise.
    for (DemuxCoreState* c = coreListHead; c != nullptr; c = c->nextCore) {
      c->nextTime &= ~uint64_t{0xff};
      c->atomicTime &= ~uint64_t{0xff};
    }
  }
  core->atomicPlaced = false;
  // An atomic operation goes behind others of the same time: the sort then
  // decides by data.
  const uint64_t key = core->atomicNext ? core->atomicTime - 1 : core->nextTime;
  DemuxCoreState** link = &coreListHead;
  while (*link != nullptr && listKey(*link) > key) link = &(*link)->nextCore;
  core->nextCore = *link;
  *link = core;

  if (!sortAtomics) return;
  DemuxCoreState* head = coreListHead;
  if (head->nextCore != nullptr && head->atomicNext && head->nextCore->atomicNext) {
    sortAtomicOps();
    if (kernelRecordLogIsOpen() && vantrel_current_instance == vantrel_primary_instance) {
      kernelRecordLogPrintf("Atomic op sort results:\n");
      for (DemuxCoreState* c = coreListHead; c != nullptr && c->atomicNext; c = c->nextCore) {
        char* pre = formatImageValue(c->preImage);
        char* post = formatImageValue(c->postImage);
        kernelRecordLogPrintf("\t%d: 0x%I64x, 0x%I64x: %s -> %s\n", c->core, c->nextTime,
                              c->preImage.address, pre != nullptr ? pre : "",
                              post != nullptr ? post : "");
        gen_free_hook(pre);
        gen_free_hook(post);
      }
    }
  }
  coreListHead->atomicPlaced = true;
}

void Vantrel::sortAtomicOps() {
  DemuxCoreState* head = coreListHead;
  if (head == nullptr || sortScratch == nullptr) return;
  // The primary's times carry sub-ticks.
  uint64_t window = static_cast<uint64_t>(demux_clock_skew_window);
  if (!lookaheadCurrent()) window <<= demux_sub_tick_shift;
  const uint64_t floor = head->atomicTime > window ? head->atomicTime - window : 0;

  // The group: the head and the operations behind it on the same memory
  // within the window.
  DemuxCoreState** group = sortScratch;
  int32_t n = 0;
  group[n++] = head;
  DemuxCoreState* rest = head->nextCore;
  while (rest != nullptr && n < coreCount && rest->atomicNext && rest->atomicTime >= floor) {
    bool equal = false;
    if (!compareAtomicImages(rest->preImage, head->postImage, &equal)) break;
    group[n++] = rest;
    rest = rest->nextCore;
  }
  if (n < 2) return;

  // A chain through all n, each next operation the one that left the value
  // the one before it found; depth first with backtracking. The first
  // element is tried from the head on.
  std::vector<int32_t> chain(static_cast<size_t>(n), 0);
  std::vector<int32_t> from(static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) group[i]->atomicPlaced = false;
  int32_t depth = 0;
  while (depth >= 0 && depth < n) {
    int32_t k = from[depth];
    while (k < n && (group[k]->atomicPlaced ||
                     (depth > 0 && !producedBy(group[chain[depth - 1]], group[k]))))
      ++k;
    if (k < n) {
      chain[depth] = k;
      group[k]->atomicPlaced = true;
      from[depth] = k + 1;
      if (++depth < n) from[depth] = 0;
    } else if (--depth >= 0) {
      // Nothing fits here: take the last element back and try the member
      // after it.
      group[chain[depth]]->atomicPlaced = false;
    }
  }
  for (int32_t i = 0; i < n; ++i) group[i]->atomicPlaced = false;
  if (depth < n) return;  // no chain: the list stays as it was

  coreListHead = rest;
  for (int32_t i = n - 1; i >= 1; --i) insertCoreOrdered(group[chain[i]], false);
  DemuxCoreState* first = group[chain[0]];
  first->nextCore = coreListHead;
  coreListHead = first;
}

void Vantrel::mergeCores() {
  if (!coresAboveLowerBound(coreListHead, timestampLowerBound)) return;
  DecodingCoreScope scope(this);
  mergeLoop(this == vantrel_lookahead_instance);
}

void Vantrel::mergeLoop(bool lookahead) {
  while (coreListHead != nullptr) {
    DemuxCoreState* c = coreListHead;
    coreListHead = c->nextCore;
    c->nextCore = nullptr;
    // c decodes while its records are not older than the next core's.
    uint64_t bound = 0;
    if (coreListHead != nullptr) {
      bound = listKey(coreListHead);
      if (bound != c->nextTime && bound != ~uint64_t{0}) ++bound;
    }
    decodingCore = c;
    if (lookahead)
      decodeInPlace(this, c, bound, true);
    else
      decodeInPlace(this, c, bound, false);
    if (mergeStepEnds(c, lookahead)) return;
  }
  if (lookahead) lookaheadMergeEnded(this);
}

[[gnu::always_inline]] inline bool Vantrel::mergeStepPlaces(DemuxCoreState* c, bool lookahead) {
  if (!stop && coreHasData(c)) {
    if (coreListHead == nullptr) {
      // The only candidate goes back alone: nothing to order or sort.
      c->nextCore = nullptr;
      c->atomicPlaced = true;
      coreListHead = c;
    } else if (!placeWithoutAtomics(this, c)) {
      insertCoreOrdered(c, true);
    }
  } else if (stop || !coresAboveLowerBound(coreListHead, timestampLowerBound)) {
    if (lookahead) lookaheadMergeEnded(this);
    return true;
  }
  if (coreListHead != nullptr && coreListHead != c) {
    if (lookahead)
      lookaheadSwitchCore(this, coreListHead);
    else
      switchCoreDTrace(c, coreListHead, c->lastMarkerPc);
  }
  return false;
}

[[gnu::always_inline]] inline bool Vantrel::mergeStepEnds(DemuxCoreState* c, bool lookahead) {
  if (mergeStepPlaces(c, lookahead)) return true;
  if (lookahead) {
    if (const DemuxCoreState* waited = demux_waited_core; waited != nullptr) {
      // The usual end first: the waited-for core's entry is ready.
      if (waited->timestamps != nullptr && waited->timestamps->hasReady()) return true;
      if (lookaheadStopAfterMergeStep()) return true;
    } else if (demux_lookahead_search_found) {
      return true;
    }
  }
  return false;
}

[[gnu::always_inline]] inline bool Vantrel::mergeLookaheadAlone(DemuxCoreState* c) {
  // One nested merge per record the primary takes, nearly always this one:
  // a lone core, one kernel record, and the entry is ready.
  if (coreListHead != c || c->nextCore != nullptr || stop || c->kfdist != 0 ||
      c->kernelIndex < demuxLowestWordIndex())
    return false;
  if (!coresAboveLowerBound(c, timestampLowerBound)) return true;
  DecodingCoreScope scope(this);
  coreListHead = nullptr;
  decodingCore = c;
  // decode(0) with nothing to bound it: the kernel turn, then, unless the
  // entry is ready or the stopping rules say so, the loop's further turns.
  if (handleLookaheadKernelRecord(c, 0) && !stop) {
    c->feeAdjustDone = false;
    const DemuxCoreState* waited = demux_waited_core;
    if (waited != nullptr && waited->timestamps != nullptr && waited->timestamps->hasReady()) {
      // The usual end: the merge step puts the core back and, the entry
      // being ready still, returns.
      mergeStepPlaces(c, true);
      return true;
    }
    if (!demuxLookaheadStopsAfterTurn(c)) c->decode(0);
  }
  if (!mergeStepEnds(c, true)) mergeLoop(true);
  return true;
}

bool Vantrel::mergeLookaheadHead() {
  // One nested merge per record the primary takes, of one step nearly
  // always: the head's held record, then its next one, which readies the
  // entry and is held in turn.
  DemuxCoreState* c = coreListHead;
  const int32_t lowest = demuxLowestWordIndex();
  if (c == nullptr || c->nextCore == nullptr || stop || c->kfdist != 0 || c->kernelIndex < lowest)
    return false;
  if (!coresAboveLowerBound(c, timestampLowerBound)) return true;
  DecodingCoreScope scope(this);
  coreListHead = c->nextCore;
  c->nextCore = nullptr;
  uint64_t bound = listKey(coreListHead);
  if (bound != c->nextTime && bound != ~uint64_t{0}) ++bound;
  decodingCore = c;
  decodeInPlace(this, c, bound, true);
  if (!mergeStepEnds(c, true)) mergeLoop(true);
  return true;
}

bool TimestampQueue::ensureReady() {
  if (readyCount > 0) return true;
  Vantrel* primary = vantrel_primary_instance;
  Vantrel* lookahead = vantrel_lookahead_instance;
  if (lookahead != nullptr && demux_lookahead_merge != nullptr) {
    DemuxCoreState* savedWaited = demux_waited_core;
    demux_waited_core = core;
    {
      CurrentInstanceScope scope(lookahead);
      demux_lookahead_countdown = demux_num_cores;
      if (!lookahead->mergeLookaheadAlone(core) &&
          !(demux_lookahead_merge == &lookaheadMerge && lookahead->mergeLookaheadHead()))
        demux_lookahead_merge(lookahead);
    }
    demux_waited_core = savedWaited;
  }
  if (readyCount > 0) return true;
  if (demux_aperture_abort) demuxFatalError("Illegal app store to log aperture; aborting");
  // The look-ahead has nothing more for this core: the run ends.
  if (primary != nullptr) {
    primary->stop = true;
    primary->coreListHead = nullptr;
    demux_lookahead_starved = true;
    demux_lookahead_starved_core = core != nullptr ? core->core : 0;
  }
  return false;
}

bool Vantrel::createKernelAddressSpace() {
  if (kernelAddressSpace != nullptr) return true;
  const DemuxTargetState* state = demux_target_state;
  const DemuxTargetState::AddressSpace* k =
      state != nullptr ? state->findKernelAddressSpace() : nullptr;
  // A flat log's kernel is its first address space, marked or not, as the
  // set-up chose it.
  if (k == nullptr && state != nullptr && state->flat_log && state->num_address_spaces > 0)
    k = &state->address_spaces[0];
  if (k == nullptr) demuxFatalError("No kernel AddressSpace.");
  auto* as = new DemuxAddressSpace(
      k->aid, static_cast<uint32_t>(k->number), k->name, true, k->supports_dtrace, true,
      k->has_running_task, k->excludedFromGroup, k->executable, ~uint64_t{0}, k->uniquifier,
      k->suppress_fee, k->disabled_kavro, k->kavro_modifications, k->excludedFromSnapshot);
  addressSpaces.insertUnique({k->aid, as});
  kernelAddressSpace = as;
  return as->init();
}

void Vantrel::createEntitiesAndCores() {
  createKernelAddressSpace();
  const DemuxTargetState* state = demux_target_state;
  if (xswitch_values[XSW_VantrelIgnoresEntitiesInInfoListFile] == 0 && state != nullptr) {
    for (int32_t i = 0; i < state->num_address_spaces; ++i) {
      const DemuxTargetState::AddressSpace& a = state->address_spaces[i];
      if (a.kernel || findAddressSpaceByAid(a.aid) != nullptr) continue;
      auto* as = new DemuxAddressSpace(
          a.aid, static_cast<uint32_t>(a.number), a.name, false, a.supports_dtrace, true,
          a.has_running_task, a.excludedFromGroup, a.executable, ~uint64_t{0}, a.uniquifier,
          a.suppress_fee, a.disabled_kavro, a.kavro_modifications, a.excludedFromSnapshot);
      addressSpaces.insertUnique({a.aid, as});
    }
    for (int32_t i = 0; i < state->num_tasks; ++i) {
      const DemuxTargetState::Task& t = state->tasks[i];
      DemuxAddressSpace* as = findAddressSpaceByAid(t.aid);
      if (as == nullptr)
        demuxFatalError("Task 0x%I64x is in unrecognized AddressSpace 0x%I64x", t.tid, t.aid);
      // A TID the description names twice keeps its first task.
      if (findTaskByTid(t.tid) != nullptr) continue;
      auto* task = new DemuxTask(t.tid, static_cast<uint32_t>(t.number), t.name, as,
                                 t.delayed_callstack ? 1 : 0, t.callstack, 0);
      tasksByTid.insertUnique({t.tid, task});
      tasksByUniqueTid.insertUnique({task->uniqueTid, task});
    }
  }

  releaseCores();
  const int32_t n = demux_num_cores > 0 ? demux_num_cores : 0;
  if (n > 0) {
    cores = new DemuxCoreState[n];
    sortScratch = new DemuxCoreState*[n];
  }
  coreCount = n;
  for (int32_t i = 0; i < n; ++i) {
    cores[i].init(i);
    insertCoreOrdered(&cores[i], true);
  }
  for (int32_t i = 0; i < n; ++i)
    if (cores[i].newestChunkLive && cores[i].taskChunk != nullptr)
      cores[i].requestChunk(cores[i].taskChunk);
  for (int32_t i = 0; i < n; ++i)
    if (cores[i].newestChunkLive) cores[i].prefetchOlderChunk(cores[i].kernelChunk);
}

void Vantrel::demux() {
  // An owner leaving during the run leaves the set-up to it until the end.
  RunHold hold;
  // The kernel-record log is buffered: a run's lines are all in its file
  // when the run ends (service mode keeps the log open between requests).
  struct FlushLogAtEnd {
    ~FlushLogAtEnd() { kernelRecordLogFlush(); }
  } flushLogAtEnd;
  Vantrel* primary = this;
  Vantrel* lookahead = vantrel_lookahead_instance;
  vantrel_current_instance = primary;
  ULMetaData* md = demux_log_metadata;
  if (md == nullptr || lookahead == nullptr) {
    // Nothing was set up: there is no log to walk.
    finish();
    return;
  }

  // 1. The time base.
  const uint64_t lowerBound = md->lowerBoundTime;
  const uint64_t frequency =
      demux_target_state != nullptr ? demux_target_state->timestamp_frequency : 0;
  if (demux_target_state != nullptr) demux_target_state->timestamp_lower_bound = lowerBound;
  if (hvsOutputInitialized()) setHvsTimeBase(lowerBound);
  kernelRecordLogPrintf("timestamp_lower_bound=0x%I64x\n", lowerBound);
  kernelRecordLogPrintf("timestamp_frequency=0x%I64x\n", frequency);

  // 2. Every run scales the window from the base again, never from what an
  // earlier run left.
  demux_clock_skew_window = demuxClockSkewWindowFor(frequency);

  // A run starts afresh; an earlier run may have stopped either instance.
  for (Vantrel* v : {lookahead, primary}) {
    v->stop = false;
    v->timestampLowerBound = 0;
  }
  demux_lookahead_search_found = false;
  demux_aperture_abort = false;
  demux_lookahead_starved = false;
  forgetChunkEntries();
  demux_waited_core = nullptr;

  // 3. Both instances' entities and cores, the look-ahead's first.
  vantrel_current_instance = lookahead;
  lookahead->createEntitiesAndCores();
  vantrel_current_instance = primary;
  primary->createEntitiesAndCores();

  // 4. A log invalidated on any core has nothing to show.
  for (int32_t i = 0; i < primary->coreCount; ++i) {
    const ChunkDescriptor* newest =
        md->newestKernel != nullptr && md->newestKernel[i] != 0
            ? md->getChunkDescriptor(md->newestKernel[i])
            : nullptr;
    if (newest != nullptr && newest->invalidationMarker) {
      finish();
      return;
    }
  }

  // 5. One queue per core, shared by both instances.
  createTimestampQueues(primary, lookahead);
  demux_lookahead_merge = &lookaheadMerge;
  // Register states move the core's trace cursor and its task's block;
  // user timestamps before the core's first correlation take an older one.
  dtrace_core_access = {&coreCursor, &coreTask};
  demux_peek_older_time_correlation = &peekOlderTimeCorrelation;

  // 6. Each core's first time, then the first core announced in each pass.
  if (primary->coreCount > 0 && lookahead->coreCount > 0) {
    vantrel_current_instance = lookahead;
    switchCoreDTrace(&lookahead->cores[0], &lookahead->cores[0], 0);
    // The peeks and the record are the primary's: the trace writers write
    // nothing while the look-ahead is current.
    vantrel_current_instance = primary;
    const bool haveStreams = dtraceOutputOpen();
    for (int32_t i = 0; i < primary->coreCount; ++i) {
      // A core without any record has no first time; its empty queue must
      // not end the run of the others.
      DemuxCoreState* list = primary->coreListHead;
      uint64_t time = 0;
      if (primary->cores[i].timestamps->peek(&time, nullptr, nullptr)) {
        if (haveStreams) recordInitialTimestamp(i, time);
      } else if (!demux_aperture_abort) {
        primary->stop = false;
        primary->coreListHead = list;
        demux_lookahead_starved = false;
      }
    }
    if (haveStreams) emitInitialTimestamps(0);
    switchCoreDTrace(&primary->cores[0], &primary->cores[0], 0);
  }

  // 7. The merge, then what waits for its end.
  vantrel_current_instance = primary;
  primary->mergeCores();
  vantrel_current_instance = primary;
  // Older records the primary could not take are lost: not a quiet end.
  if (demux_lookahead_starved)
    gen_message(
        "warning: The demux stopped early on core %d: the look-ahead pass found no time or "
        "store for its next record.\nThe older records of the log are not shown.",
        demux_lookahead_starved_core);
  primary->attachDelayedCallstacks();
  finish();
  releaseAllChunkBytes();
}
