// The DTrace decoding state of a task and its save and restore around
// interrupts, the interval maps, and the code-read hooks of the back ends.
#include "dtrace/task_dtrace_state.h"

#include <cstring>

#include "base/memory/indgen.h"
#include "dtrace/vantrel_dtrace.h"

// While both slots are null, emitRTraceRecord gets neither a cursor nor a task: it still writes
// the record but skips the core and PC-order bookkeeping.
DTraceCoreAccess dtrace_core_access = {nullptr, nullptr};
DTraceAddressSpaceAccess dtrace_as_access = {nullptr, nullptr, nullptr};
DemuxAddressSpace* dt_current_as = nullptr;
uint64_t (*dt_address_space_key_hook)(DemuxAddressSpace* as) = nullptr;

// savedState must be null before reset() runs, because reset() ends by deleting whatever chain it
// points at.
TaskDTraceState::TaskDTraceState(DemuxAddressSpace* as) : addressSpace(as), savedState(nullptr) {
  std::memset(&deferred, 0, sizeof deferred);
  intervalKeyPending = false;
  intervalKey = 0;
  reset();
}

TaskDTraceState::~TaskDTraceState() {
  latestTimes.clear();
  earliestTimes.clear();
  dropSavedChain();
}

// The saved states are owned: a task ended or restarted inside an interrupt
// would otherwise leak them.
void TaskDTraceState::dropSavedChain() {
  // The pointer is detached before the delete. Deleting one saved state runs its destructor, which
  // calls this again, so nested interrupts are freed link by link down to the null end; a null
  // pointer is harmless.
  TaskDTraceState* saved = savedState;
  savedState = nullptr;
  delete saved;
}

// Leaves addressSpace, the interval maps with their key fields, and savedState alone; reset()
// deals with all of these except addressSpace, which survives.
void TaskDTraceState::clearFields() {
  lastRegSP = 0;
  breakSP = 0;
  inBreakFrame = false;
  lastRegPC = 0;
  lastPC = 0;
  lastPCValid = false;
  tracedPC = 0;
  eatCount = 0;
  partialStorePending = false;
  partialStoreWord = 0;
  marker274Sent = false;
  marker275Sent = false;
  procedureEntry = false;
  // Only forgets the offset and leaves the record in the stream as it is. A caller that wants the
  // record marked has to call abandonPendingResume first.
  pendingRTraceOffset = 0;
  blockHasData = false;
  std::memset(dtq, 0, sizeof dtq);
  dtqCount = 0;
  dtqLength = -1;
  blockPC = 0xDEADBEEF;
  blockFrom273 = false;
  blockOpen = false;
  blockIsPrologue = false;
  pcAtRegFrom = 0;
  blockCache = nullptr;
  accessKind = 0;
  std::memset(accessData, 0, sizeof accessData);
  accessBytes = 0;
  preimagePC = 0;
  storesToEnqueue = 0;
  enqueuePC = 0;
  splitTimestamp = false;
  atomic = DTraceAtomicState{};
  std::memset(&deferred, 0, sizeof deferred);
  remapEnd = 0;
  remapStart = 0;
  remapped = false;
  // The largest value lets any first time through: emitWaitingIntervalTimestamps writes a time
  // only when it is not above lastTimestamp.
  lastTimestamp = UINT64_MAX;
  instCountAccum = 0;
  pcChangePC = 0;
  feeProc = nullptr;
  feeEntryPC = 0;
  feeExitPC = 0;
  feeEntrySynthesised = false;
  feeExitSynthesised = false;
  feeInProcedure = false;
  preimageLimitPC = 0;
  largeLoadSize = 0;
  largeLoadAddress = 0;
  // --- trace timestamps ---
  lastTimestampPC = 0;
  // --- instruction blocks ---
  deferredBlock = nullptr;
  // A null cursor is what makes implicitUnistorePending answer false without a call.
  deferredCursor = nullptr;
  deferredEnd = nullptr;
  unistoreBase = 0;
  unistoreOffset = 0;
  lastDeferredPC = 0;
  popLimit = 0;
  lastBlockStart = 0;
  // --- end instruction blocks ---
}

void TaskDTraceState::reset() {
  clearFields();
  latestTimes.clear();
  earliestTimes.clear();
  intervalKeyPending = false;
  intervalKey = 0;
  dropSavedChain();
}

void TaskDTraceState::copyFrom(const TaskDTraceState& o) {
  if (&o == this) return;
  addressSpace = o.addressSpace;
  lastRegSP = o.lastRegSP;
  breakSP = o.breakSP;
  inBreakFrame = o.inBreakFrame;
  lastRegPC = o.lastRegPC;
  lastPC = o.lastPC;
  lastPCValid = o.lastPCValid;
  tracedPC = o.tracedPC;
  eatCount = o.eatCount;
  partialStorePending = o.partialStorePending;
  partialStoreWord = o.partialStoreWord;
  marker274Sent = o.marker274Sent;
  marker275Sent = o.marker275Sent;
  procedureEntry = o.procedureEntry;
  pendingRTraceOffset = o.pendingRTraceOffset;
  blockHasData = o.blockHasData;
  std::memcpy(dtq, o.dtq, sizeof dtq);
  dtqCount = o.dtqCount;
  dtqLength = o.dtqLength;
  blockPC = o.blockPC;
  blockFrom273 = o.blockFrom273;
  blockOpen = o.blockOpen;
  blockIsPrologue = o.blockIsPrologue;
  pcAtRegFrom = o.pcAtRegFrom;
  // Only the pointer is copied, so both states refer to the same cache.
  blockCache = o.blockCache;
  accessKind = o.accessKind;
  std::memcpy(accessData, o.accessData, sizeof accessData);
  accessBytes = o.accessBytes;
  preimagePC = o.preimagePC;
  storesToEnqueue = o.storesToEnqueue;
  enqueuePC = o.enqueuePC;
  splitTimestamp = o.splitTimestamp;
  atomic = o.atomic;
  std::memcpy(&deferred, &o.deferred, sizeof deferred);
  remapEnd = o.remapEnd;
  remapStart = o.remapStart;
  remapped = o.remapped;
  // The maps own their nodes: the destination is rebuilt from the source's
  // entries rather than sharing them.
  latestTimes.assign(o.latestTimes);
  earliestTimes.assign(o.earliestTimes);
  intervalKeyPending = o.intervalKeyPending;
  intervalKey = o.intervalKey;
  lastTimestamp = o.lastTimestamp;
  instCountAccum = o.instCountAccum;
  pcChangePC = o.pcChangePC;
  feeProc = o.feeProc;
  feeEntryPC = o.feeEntryPC;
  feeExitPC = o.feeExitPC;
  feeEntrySynthesised = o.feeEntrySynthesised;
  feeExitSynthesised = o.feeExitSynthesised;
  feeInProcedure = o.feeInProcedure;
  preimageLimitPC = o.preimageLimitPC;
  largeLoadSize = o.largeLoadSize;
  largeLoadAddress = o.largeLoadAddress;
  // Both objects now point at one chain, and either destructor would delete it, so the caller must
  // clear one of the two pointers. The destination's old pointer is overwritten without being
  // freed, so it has to be null or already held elsewhere.
  savedState = o.savedState;
  // --- trace timestamps ---
  lastTimestampPC = o.lastTimestampPC;
  // --- instruction blocks ---
  deferredBlock = o.deferredBlock;
  deferredCursor = o.deferredCursor;
  deferredEnd = o.deferredEnd;
  unistoreBase = o.unistoreBase;
  unistoreOffset = o.unistoreOffset;
  lastDeferredPC = o.lastDeferredPC;
  popLimit = o.popLimit;
  lastBlockStart = o.lastBlockStart;
  // --- end instruction blocks ---
}

void TaskDTraceState::saveForInterrupt() {
  TaskDTraceState* copy = new TaskDTraceState(addressSpace);
  copy->copyFrom(*this);
  savedState = nullptr;  // the chain now hangs below the copy
  // reset() frees the chain under savedState, which is why the pointer was cleared first and the
  // copy is attached only afterwards. With an earlier state A saved, the result is live -> copy ->
  // A.
  reset();
  savedState = copy;
}

void TaskDTraceState::restoreAfterInterrupt() {
  // Must come first: both the reset and the copy below overwrite pendingRTraceOffset, and the
  // record of the state being discarded could then no longer be found.
  abandonPendingResume(this);
  TaskDTraceState* saved = savedState;
  if (saved == nullptr) {
    reset();
    return;
  }
  savedState = nullptr;
  copyFrom(*saved);
  // The saved copy's own chain now belongs to the live state.
  saved->savedState = nullptr;
  // Had its pointer not been cleared, this delete would also free the outer interrupts' states
  // that the live state has just taken over.
  delete saved;
}

// remapped describes the latest call only. Zero is the cleared value of remapEnd, so a zero PC is
// kept from matching it.
void TaskDTraceState::remapPC(uint64_t& pc) {
  if (pc != 0 && pc == remapEnd) {
    pc = remapStart;
    remapped = true;
  } else {
    remapped = false;
  }
}

// --- interval maps ---

namespace {

// Moves the entries under key 0 to key, keeping per map its own extreme.
void rekeyPending(DTraceIntervalMap& map, uint64_t key, bool latest) {
  DTraceIntervalMap::Node* zero = map.find(0);
  // This can happen even while intervalKeyPending is set, since dropIntervalTimestamps may have
  // removed the entry without touching the flag.
  if (zero == nullptr) return;
  // Copied out because the erase below removes the node it lives in.
  DTraceIntervalTime moved = zero->entry.value;
  map.eraseKey(0);
  DTraceIntervalMap::Node* existing = map.find(key);
  if (existing == nullptr) {
    map.insertUnique({key, moved});
    return;
  }
  DTraceIntervalTime& t = existing->entry.value;
  // The count moves along with the time. With 70 waiting under key 0 and 40 under key, the latest
  // map takes 70 and the earliest map keeps 40.
  if (latest ? moved.time > t.time : moved.time < t.time) t = moved;
}

void keepExtreme(DTraceIntervalMap& map, uint64_t key, uint64_t time, int32_t count, bool latest) {
  DTraceIntervalMap::Node* existing = map.find(key);
  if (existing == nullptr) {
    map.insertUnique({key, {time, count}});
    return;
  }
  uint64_t& t = existing->entry.value.time;
  if (latest ? time > t : time < t) t = time;
}

// The timestamp record of a PC in uninstrumented code.
void writeIntervalTimestamp(TaskDTraceState*, uint64_t key, uint64_t time, int32_t count) {
  emitTimestampRecord(key, time, static_cast<uint32_t>(count), 416, false);
}

}  // namespace

// Kept apart so that the common call with nothing waiting returns before
// the loop's set-up.
[[gnu::noinline]] void emitWaitingIntervalTimestamps(TaskDTraceState* state) {
  // Each pass erases at least one entry, so the loop ends. A key with latest 90 and earliest 40
  // takes two passes: 90 is written first, then 40 once the latest map no longer has the key. A
  // single time of 90 sits in both maps and is erased from both in one pass, giving one record.
  for (;;) {
    DTraceIntervalMap& earliest = state->earliestTimes;
    if (earliest.empty()) return;
    DTraceIntervalMap::Position last = earliest.last();
    uint64_t key = DTraceIntervalMap::key(last);
    // Key 0 sorts lowest, so finding it last means only times still waiting for their key remain;
    // they stay for rekeyPending.
    if (key == 0) return;
    // A later timestamp without a key must wait for a new one rather than join the key being
    // written out.
    state->intervalKey = 0;
    DTraceIntervalTime chosen;
    DTraceIntervalMap::Node* latest = state->latestTimes.find(key);
    if (latest != nullptr) {
      chosen = latest->entry.value;
      state->latestTimes.eraseKey(key);
      DTraceIntervalMap::Node* early = earliest.find(key);
      if (early != nullptr && early->entry.value.time == chosen.time) earliest.eraseKey(key);
    } else {
      chosen = DTraceIntervalMap::entry(last).value;
      earliest.eraseKey(key);
    }
    // Written times may not rise, as the log is read backwards. A later time is dropped, its entry
    // being erased already.
    if (chosen.time <= state->lastTimestamp) {
      writeIntervalTimestamp(state, key, chosen.time, chosen.count);
      state->lastTimestamp = chosen.time;
    }
  }
}

void recordIntervalTimestamp(TaskDTraceState* state, uint64_t key, uint64_t time, int32_t count) {
  // Key 0 means the key is not known yet. Times 70 and 50 with key 0 wait under 0; a time of 40
  // with key 0x1000 then moves them there, leaving latest 70 and earliest 40. Further times with
  // key 0 go straight to 0x1000 until intervalKey is cleared.
  if (key != 0) {
    state->intervalKey = key;
    if (state->intervalKeyPending) {
      rekeyPending(state->latestTimes, key, true);
      rekeyPending(state->earliestTimes, key, false);
      state->intervalKeyPending = false;
    }
  } else if (state->intervalKey != 0) {
    key = state->intervalKey;
  } else {
    state->intervalKeyPending = true;
  }
  keepExtreme(state->latestTimes, key, time, count, true);
  keepExtreme(state->earliestTimes, key, time, count, false);
}

void dropIntervalTimestamps(TaskDTraceState* state, uint64_t time) {
  // At every core switch: nearly always nothing is kept.
  if (state->latestTimes.empty() && state->earliestTimes.empty()) return;
  // Each map is filtered on its own, so a key can lose its latest time and keep its earliest: with
  // 70 and 40 stored, a limit of 50 removes only the 70. A time equal to the limit stays.
  for (DTraceIntervalMap* map : {&state->latestTimes, &state->earliestTimes}) {
    for (DTraceIntervalMap::Position p = map->first(); p != map->end();) {
      // Taken before the erase, which may remove the node p stands on.
      DTraceIntervalMap::Position next = DTraceIntervalMap::next(p);
      if (DTraceIntervalMap::entry(p).value.time > time) map->eraseAt(p);
      p = next;
    }
  }
}

// --- block bookkeeping kept by the block tracer ---

void resetPCOrder(TaskDTraceState* state) {
  // emitRTraceRecord calls this at register records, at block starts and while the core is not
  // executing, where the next PC need not follow on from the last.
  state->lastPC = 0;
  state->lastPCValid = false;
}

// The resume-point record's status becomes 8: the interrupt began before
// the task's next block was known.
void abandonPendingResume(TaskDTraceState* state) {
  // Offsets are the stream total after a record was written, so 0 can only mean that none is
  // pending.
  if (state->pendingRTraceOffset == 0) return;
  const uint8_t abandoned[4] = {8, 0, 0, 0};
  // Record words lie reversed in the stream, and the offset marks the record's end. For an offset
  // of 100, bytes 20 to 23 of the record are at stream positions 76 to 79.
  rewriteRTraceBytes(state->pendingRTraceOffset, 20, abandoned, 4);
  state->pendingRTraceOffset = 0;
}
