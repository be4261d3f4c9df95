// Deferred DTrace: while a task's log is decoded, the list of the block
// description the task is in is walked, producing the block-entry, marker
// and store events the instrumentation left to the patch table, and the
// implicit stores (unistores) are rebuilt from the data words the task did
// log.
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_regsnap.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_instblocks.h"
#include "dtrace/task_dtrace_state.h"

namespace {

constexpr int32_t kStoreSized = 8;  // offset, size and flag of an explicit store
// popDeferredWalk tests type < 64 first, so the stores the task logged itself (4 and 8 among them)
// are split off there. The letters (65 to 72) and 128 go on to its switch, so a new type's number
// decides which path handles it.
constexpr int32_t kImplicitStore = 'D';
constexpr int32_t kImplicitUnistore = 'H';
constexpr int32_t kBlockMarker = 'B';
constexpr int32_t kBlockEntry = 'C';
constexpr int32_t kStackEntry = 'A';
constexpr int32_t kBranch = 128;

// The back end's hook table may be null, and so may single hooks. The wrappers below test both, so
// callers get a neutral answer instead of a null call.
const DTArchOps* ops() { return dt_arch_ops; }

bool patchBlocks() { return ops() != nullptr && ops()->patchBlocks != 0; }

bool hasDescriptorTarget() {
  return ops() != nullptr && ops()->DeferredDescriptorTarget != nullptr;
}

uint64_t nextPC(uint64_t pc) {
  // Without the hook, pc comes back unchanged. Loops and recursion that step with nextPC or
  // previousPC must therefore check that the address really moved.
  return ops() != nullptr && ops()->NextPC != nullptr ? ops()->NextPC(pc) : pc;
}

uint64_t previousPC(uint64_t pc) {
  return ops() != nullptr && ops()->PreviousPC != nullptr ? ops()->PreviousPC(pc) : pc;
}

bool endOfBasicBlock(uint64_t pc) {
  return ops() != nullptr && ops()->IsEndOfBasicBlock != nullptr && ops()->IsEndOfBasicBlock(pc);
}

int32_t prologueAt(uint64_t pc) {
  uint64_t start = 0;
  if (ops() == nullptr || ops()->DetectBasicBlockPrologue == nullptr) return 0;
  return ops()->DetectBasicBlockPrologue(pc, &start);
}

bool storeAndBranchAt(uint64_t pc) {
  return ops() != nullptr && ops()->IsStoreAndBranchFromDeferred != nullptr &&
         ops()->IsStoreAndBranchFromDeferred(pc) != 0;
}

bool isImplicitStore(int32_t type) { return type == kImplicitStore || type == kImplicitUnistore; }

// For an 'H' or sized-store entry, value32 holds two fields: 0x000000040000FFFF is size 4 in the
// upper half and register 0xFFFF in the lower half.
uint32_t itemSize(const DTraceInstItem* item) { return static_cast<uint32_t>(item->value32 >> 32); }
uint64_t itemRegister(const DTraceInstItem* item) { return item->value32 & 0xFFFFFFFFu; }

TaskDTraceState* stateOf(DemuxCoreState* core) {
  // The result points into the core's current task, so it belongs to whichever task is current at
  // the time of the call. popDeferredAtRecord swaps current_task for this reason.
  if (core == nullptr || core->current_task == nullptr) return nullptr;
  return &core->current_task->dtrace;
}

DemuxELFInfo* imageOf(DemuxCoreState* core) {
  if (core == nullptr || core->current_task == nullptr) return nullptr;
  DemuxAddressSpace* as = core->current_task->addressSpace;
  return as != nullptr ? as->elfInfo : nullptr;
}

DemuxAddressSpace* addressSpaceOf(DemuxCoreState* core) {
  if (core == nullptr || core->current_task == nullptr) return nullptr;
  return core->current_task->addressSpace;
}

// The block descriptor at address, preferring blocks; null when none.
DTraceInstBlock* blockAt(DemuxELFInfo* image, uint64_t address) {
  if (image == nullptr) return nullptr;
  DTraceInstBlock* block = nullptr;
  // A descriptor of another kind counts as no block, whatever the lookup put into block.
  if (image->descriptorKindAt(address, &block, true) != PATCH_KIND_DTRACE_BLOCK) return nullptr;
  return block;
}

void makeCurrent(TaskDTraceState* st, DTraceInstBlock* block) {
  // The block stays recorded even when it has no entries or its list runs out, because the walk
  // reads its start and end after moving the cursor. A null cursor, not a null block, means that
  // the list is empty.
  st->deferredBlock = block;
  if (block == nullptr || block->count <= 0 || block->items == nullptr) {
    st->deferredCursor = nullptr;
    st->deferredEnd = nullptr;
    return;
  }
  st->deferredCursor = block->items;
  st->deferredEnd = block->items + block->count;
}

// Writes the 274 marker as the word decoder writes a logged one.
void writeMarker274(DemuxCoreState* core) { handleDTrace(core, 274, 0, true); }

// Whether a branch word T of a 128 item leaves the block towards t.
bool branchTaken(DemuxCoreState* core, uint64_t target, uint64_t t) {
  // Two ways to find the block around target: the block cache when blocks are not patched,
  // otherwise the image's start and end sets. Either way the answer is whether target and t lie in
  // the same block.
  DemuxAddressSpace* as = addressSpaceOf(core);
  if (!patchBlocks()) {
    const uint64_t before = previousPC(target);
    uint64_t start = 0, end = 0;
    findDTraceInstBlock(as, before, &start, &end, nullptr, nullptr);
    // Set again after the lookup, so that the hooks called next work on this task's address space
    // whatever the lookup left there.
    dt_current_as = as;
    // The block's closing instruction is left out, but t may still reach one instruction past end.
    // With four-byte instructions and a block 0x100 to 0x110 that ends in such an instruction, end
    // becomes 0x10c and t may be 0x100 to 0x110.
    if (endOfBasicBlock(end)) end = previousPC(end);
    if (end == before) return false;
    return start != 0 && prologueAt(target) != 3 && target <= end && start <= t &&
           t <= nextPC(end);
  }
  DemuxELFInfo* image = imageOf(core);
  // All ones stands for "no start found", so that s > t below rejects every t smaller than that. A
  // target that is itself a start with prologue kind 3 is left in this state too.
  uint64_t s = ~uint64_t{0};
  if (image != nullptr) {
    auto it = image->implicitBlockStarts.upper_bound(target);
    if (it != image->implicitBlockStarts.begin()) {
      --it;
      if (!(*it == target && prologueAt(target) == 3)) s = *it;
    }
  }
  if (s > t) return false;
  uint64_t e = 0;
  // The first end strictly above s, exclusive here. With s 0x100 and e 0x140, target 0x120 and t
  // 0x130 match, while t 0x140 does not. A start without an end is fatal.
  auto end = image->blockEnds.upper_bound(s);
  if (end == image->blockEnds.end()) demuxFatalError("Missing block-end information!\n");
  e = *end;
  return target < e && t < e;
}

}  // namespace

void advanceDeferredCursor(TaskDTraceState* st) {
  if (st->deferredCursor == nullptr) return;
  ++st->deferredCursor;
  if (st->deferredCursor >= st->deferredEnd) {
    // Both pointers are cleared together, so a finished list looks the same as one that was never
    // set.
    st->deferredCursor = nullptr;
    st->deferredEnd = nullptr;
  }
}

uint64_t deferredLastBlockStart(const TaskDTraceState* st) { return st->lastBlockStart; }

bool deferredUnistorePending(const TaskDTraceState* st) {
  const DTraceInstItem* it = st->deferredCursor;
  if (it == nullptr) return false;
  if (isImplicitStore(it->type)) return true;
  // An 'H' store may sit behind one 'B' marker, since handleImplicitUnistore pops that marker
  // before it takes the data word. The bound keeps the peek inside the list.
  return it->type == kBlockMarker && it + 1 < st->deferredEnd &&
         it[1].type == kImplicitUnistore;
}

void setLastDeferredPC(DemuxCoreState* core, uint64_t pc) {
  // Setting 0 makes the next unistoreAtPC position the list afresh; setting a PC makes
  // prepareDeferredDTrace skip that PC.
  if (TaskDTraceState* st = stateOf(core)) st->lastDeferredPC = pc;
}

void handleDeferredDTrace(DemuxCoreState* core, uint64_t blockStart, uint64_t pc,
                          uint64_t blockEnd) {
  TaskDTraceState* st = stateOf(core);
  if (st == nullptr) return;
  DTraceInstBlock* block = blockAt(imageOf(core), pc);
  if (block == nullptr) return;
  // The move changes the image's shared block in place, so later users of the descriptor see the
  // new bounds as well.
  if (block->start != blockStart && blockEnd < pc) {
    block->start = blockStart;
    block->end = blockEnd;
    for (int32_t i = 0; i < block->count; ++i) {
      DTraceInstItem& item = block->items[i];
      // Types 4 to 8 and the implicit stores keep the PC of their own instruction. The other
      // entries take the block's start, so they must follow it when the block moves.
      const bool located = (item.type >= 4 && item.type <= 8) || isImplicitStore(item.type);
      if (!located) item.pc = blockStart;
    }
  }
  // Callers must have used up or cleared the old list, as makeCurrent would silently drop its
  // remaining events.
  GEN_ASSERT(st->deferredCursor == nullptr, "non-empty list in handleDeferredDTrace");
  makeCurrent(st, block);
}

bool findBlockDescriptorBackwards(DemuxCoreState* core, DeferredSearchRange* range,
                                  bool* outIsB) {
  DemuxELFInfo* image = imageOf(core);
  if (image == nullptr) return false;
  if (patchBlocks()) {
    if (DTraceInstBlock* block = blockAt(image, range->start)) {
      // A descriptor at the start with a single entry may hide a nearer one, so the last 96 bytes
      // before end are searched first. For start 0x1000 and end 0x1200 the search runs down to
      // 0x11a0. The range's start is restored afterwards, and the cursor is changed only on
      // success.
      if (block->count == 1 && range->start < range->end) {
        const uint64_t saved = range->start;
        const uint64_t next = nextPC(range->start);
        const uint64_t near = range->end >= 96 ? range->end - 96 : 0;
        range->start = next > near ? next : near;
        bool isB = false;
        // The start must have grown, or the recursion would repeat the same search when nextPC
        // cannot step.
        const bool found = range->start > saved && findBlockDescriptorBackwards(core, range, &isB);
        range->start = saved;
        if (found) {
          if (outIsB != nullptr) *outIsB = isB;
          return true;
        }
      }
      range->cursor = range->start;
      if (outIsB != nullptr) *outIsB = block->isB;
      return true;
    }
  }
  if (ops() == nullptr || ops()->IsDeferredStoreAfter == nullptr) return false;
  uint64_t cur = range->cursor;
  while (cur >= range->start && ops()->IsDeferredStoreAfter(cur, range->end)) {
    if (DTraceInstBlock* block = blockAt(image, cur)) {
      range->cursor = cur;
      if (outIsB != nullptr) *outIsB = block->isB;
      return true;
    }
    const uint64_t before = previousPC(cur);
    // Stops at address 0 or when the back end cannot step back; otherwise the loop would test the
    // same address forever.
    if (before >= cur) break;
    cur = before;
  }
  return false;
}

void prepareDeferredDTrace(DemuxCoreState* core, uint64_t pc) {
  if (!hasDescriptorTarget()) return;
  TaskDTraceState* st = stateOf(core);
  if (st == nullptr) return;
  DemuxAddressSpace* as = addressSpaceOf(core);
  // A PC inside a remapped range counts as the range's start: with remapStart 0x200 and remapEnd
  // 0x210, any pc from 0x201 to 0x210 becomes 0x200.
  if (st->remapEnd != 0 && st->remapStart < pc && pc <= st->remapEnd) pc = st->remapStart;
  // The list already stands where this PC put it. Building it again would bring back entries that
  // have been consumed since.
  if (pc == st->lastDeferredPC) return;
  if (isUninstrumentedFallback(as, pc)) return;
  st->deferredCursor = nullptr;
  st->deferredEnd = nullptr;
  st->lastDeferredPC = pc;
  uint64_t start = 0, end = 0;
  findDTraceInstBlock(as, pc, &start, &end, nullptr, nullptr);
  dt_current_as = as;
  uint64_t cursor = end;
  // The search starts one instruction later when end does not close a basic block, so a descriptor
  // just behind the block is found too.
  if (!patchBlocks() && !endOfBasicBlock(end)) cursor = nextPC(end);
  DeferredSearchRange range{start, end, cursor};
  bool isB = false;
  if (findBlockDescriptorBackwards(core, &range, &isB)) {
    // The descriptor's list is taken if its target, capped at the block's end, reaches pc. A
    // store-and-branch at pc takes it regardless.
    if (deferredTarget(range.cursor, end) >= pc || storeAndBranchAt(pc))
      handleDeferredDTrace(core, start, range.cursor, end);
  }
  // Drops leading entries at or above pc. For pc 0x120 and entries at 0x130, 0x124 and 0x110, the
  // walk stops at 0x110. A branch entry also stops it, as does an implicit store exactly at pc
  // while eatCount is 0, because its data word is still to come.
  while (const DTraceInstItem* item = st->deferredCursor) {
    if (item->type == kBranch || item->pc < pc) break;
    if (isImplicitStore(item->type) && item->pc == pc && st->eatCount == 0) break;
    advanceDeferredCursor(st);
  }
}

namespace {

// The walk of PopDeferredDTraceUntil over a non-empty list, kept apart so
// that the common call with no list returns before the walk's set-up.
[[gnu::noinline]] bool popDeferredWalk(DemuxCoreState* core, TaskDTraceState* st,
                                       DemuxAddressSpace* as, uint64_t pc, bool explicitStop,
                                       bool allowStoreSkip) {
  // List events must not mix with the values of a record that is still being collected or parsed.
  if (insideRecord(st)) return false;
  uint64_t v = 0, t = 0;
  // Two modes: with explicitStop, v holds the logged word and t starts at 0, so the walk runs to
  // the next store or the list's end. Otherwise v is 0 and the walk runs until the list has
  // reached the PC in t.
  if (explicitStop) {
    v = pc;
  } else {
    t = pc;
    if (isUninstrumentedPC(core, pc)) {
      t = st->popLimit;
      if (t == 0 || isUninstrumentedPC(core, t)) return false;
    }
  }
  while (DTraceInstItem* item = st->deferredCursor) {
    const int32_t type = item->type;
    if (type < 64) {
      if (v != 0) {
        if (type == 4) st->unistoreOffset = item->value32;
        // True tells the caller to step over the entry. A sized store stays at the cursor, because
        // applyUnistoreItem still needs its offset and size.
        return type != kStoreSized;
      }
      // A store at or above t is dropped when skipping is allowed, but its offset is kept, since
      // setUnistoreBase subtracts it from the next address it learns.
      if ((type == 4 || type == kStoreSized) && (explicitStop || allowStoreSkip) && item->pc >= t) {
        st->unistoreOffset = type == 4 ? item->value32 : item->value24;
        advanceDeferredCursor(st);
      }
      return false;
    }
    if (v == 0) {
      const uint64_t limit = st->deferredBlock != nullptr ? st->deferredBlock->end : 0;
      if (t == 0 || (deferredTarget(item->address, limit) >= t && item->pc < t)) {
        // The pop has reached its target.
        if (type == kBlockMarker && !(st->marker274Sent && !st->blockOpen)) {
          advanceDeferredCursor(st);
          writeMarker274(core);
        }
        return false;
      }
    }
    switch (type) {
      case kBranch: {
        if (item->pc == t) return false;
        // A word of 2 or more is the address the branch test uses. handleImplicitUnistore passes
        // 1, which stops the walk explicitly without naming an address.
        if (v >= 2) t = v;
        bool taken = false;
        if (t != 0 && item->list != nullptr) {
          const uint32_t w = deferredWordSize();
          // The targets are words of the target's size, ended by a zero word.
          for (const uint8_t* p = item->list;; p += w) {
            const uint64_t target = readDeferredWord(p);
            if (target == 0) break;
            if (branchTaken(core, target, t)) {
              taken = true;
              break;
            }
          }
          dt_current_as = as;
        }
        // Moved before the next block is loaded: handleDeferredDTrace asserts an empty list, so a
        // branch that is not taken must be the last entry of its list.
        advanceDeferredCursor(st);
        if (taken) break;
        const uint64_t blockStart = item->value24;
        handleDeferredDTrace(core, blockStart, item->value40, item->value32);
        // When the next block starts at the block PC already recorded, its 'C' entry is skipped;
        // otherwise the same block would be entered twice.
        if (blockStart != st->blockPC) break;
        if (st->deferredCursor == nullptr) return false;
        GEN_ASSERT(st->deferredCursor->type == kBlockEntry,
                   "\"Empty\" block contains unexpected instrumentation");
        advanceDeferredCursor(st);
        break;
      }
      case kBlockEntry:
        // The entry is consumed before the handler runs, so code reached from there that looks at
        // the list does not process it again.
        advanceDeferredCursor(st);
        handleBlockEntryRecord(core, st->deferredBlock != nullptr ? st->deferredBlock->start : 0,
                               0, true);
        break;
      case kImplicitStore:
      case kImplicitUnistore:
        // With no target address, an 'H' store ends the walk and stays at the cursor for the
        // caller. A 'D' store here means its data word was missed, which is fatal.
        if (t == 0) {
          if (type == kImplicitUnistore) return false;
          demuxFatalError(
              "Encountered dt_impl_store in PopDeferredDTraceUntil when handling a log entry.");
        }
        // A store above t is given up: it is consumed, and true reports the skip.
        if (allowStoreSkip && item->pc > t) {
          advanceDeferredCursor(st);
          return true;
        }
        return false;
      case kStackEntry:
        st->lastBlockStart = st->deferredBlock != nullptr ? st->deferredBlock->start : 0;
        advanceDeferredCursor(st);
        handleDTrace(core, 273, 0, true);
        break;
      case kBlockMarker: {
        // Decided before the cursor moves and the marker is written, by the same rule as at the
        // stopping point.
        const bool write = !(st->marker274Sent && !st->blockOpen);
        advanceDeferredCursor(st);
        if (write) writeMarker274(core);
        break;
      }
      default:
        advanceDeferredCursor(st);
        break;
    }
    dt_current_as = as;
  }
  return false;
}

}  // namespace

bool PopDeferredDTraceUntil(DemuxCoreState* core, uint64_t pc, bool explicitStop,
                            bool allowStoreSkip) {
  TaskDTraceState* st = stateOf(core);
  if (st == nullptr) return false;
  DemuxAddressSpace* as = addressSpaceOf(core);
  dt_current_as = as;
  // An empty list is the common case and returns before the walk's set-up.
  if (st->deferredCursor == nullptr) return false;
  return popDeferredWalk(core, st, as, pc, explicitStop, allowStoreSkip);
}

void handleDeferredDTraceEntry(DemuxCoreState* core, uint64_t word, const void* block) {
  TaskDTraceState* st = stateOf(core);
  if (st == nullptr) return;
  dtraceCoreCursor(core)->currentPC = 0;
  // The old list is finished before the block is closed and the new list installed, so its
  // remaining events come out ahead of the new block's. True means that the walk stopped at a
  // store still to be stepped over.
  if (PopDeferredDTraceUntil(core, word, true, false)) advanceDeferredCursor(st);
  // Only an open block is written: a task whose stream starts at the
  // descriptor has none, and its reset block PC is no block.
  if (st->blockOpen) closeCurrentBlock(st);
  dt_current_as = addressSpaceOf(core);
  GEN_ASSERT(st->deferredCursor == nullptr,
             "non-empty list after pop in handleDeferredDTraceEntry");
  // Blocks are the image's own, kept for the rest of the process; a moved
  // block's items are updated in place.
  makeCurrent(st, static_cast<DTraceInstBlock*>(const_cast<void*>(block)));
}

bool handleImplicitUnistore(DemuxCoreState* core, uint64_t word) {
  TaskDTraceState* st = stateOf(core);
  if (st == nullptr) return false;
  bool popped = false;
  // A marker in front of the store is written first. The cursor is read again afterwards because
  // the walk moves it, and an 'H' store must follow.
  if (st->deferredCursor != nullptr && st->deferredCursor->type == kBlockMarker) {
    PopDeferredDTraceUntil(core, 1, true, false);
    popped = true;
  }
  const DTraceInstItem* item = st->deferredCursor;
  GEN_ASSERT(item != nullptr && (popped ? item->type == kImplicitUnistore : isImplicitStore(item->type)),
             "expected implicit unistore");
  if (item == nullptr || !isImplicitStore(item->type)) return false;
  const bool wide = demux_dtrace_word_size == 8;
  if (item->type == kImplicitUnistore) {
    uint64_t address = item->value24;
    // Register 0xFFFF means value24 is the full address. Otherwise it is an offset from the base:
    // base 0x7000 and offset 0x18 give 0x7018.
    if (itemRegister(item) != 0xFFFF) {
      st->unistoreOffset = item->value24;
      address += st->unistoreBase;
    }
    if (!wide) demuxFatalError("unistore used on 32-bit target");
    const uint32_t size = itemSize(item);
    // Narrow sizes put the data first and mark the width in its upper bits: two bytes 0x1234
    // become 0xFFFFFFFE12340000, four bytes 0x12345678 become 0xFFFFFFFFEDCBA987. Eight bytes keep
    // the address first.
    switch (size) {
      case 1:
        enqueueStore(st, word, address, core);
        break;
      case 2:
        enqueueStore(st, 0xFFFFFFFE00000000ull | ((word << 16) & 0xFFFFFFFFull), address, core);
        break;
      case 4:
        enqueueStore(st, ~word, address, core);
        break;
      case 8:
        enqueueStore(st, address, word, core);
        break;
      default:
        demuxFatalError("bad unistore size: %d", static_cast<int32_t>(size));
    }
  } else {
    st->unistoreOffset = item->value32;
    uint64_t address = st->unistoreBase + item->value32;
    // The sum wraps as a 32-bit address would: base 0xFFFFFFF0 plus 0x20 gives 0x10.
    if (!wide) address &= 0xFFFFFFFFull;
    // value40 chooses the order of the pair: nonzero puts the address first, zero the data word.
    if (item->value40 != 0)
      enqueueStore(st, address, word, core);
    else
      enqueueStore(st, word, address, core);
  }
  // The one data word is consumed here, so the task's read position and the list move forward
  // together.
  core->advanceTaskAddresses(1);
  advanceDeferredCursor(st);
  return true;
}

void applyUnistoreItem(TaskDTraceState* st, uint64_t* first, uint64_t* second) {
  const DTraceInstItem* item = st->deferredCursor;
  // Other entries leave both the pair and the cursor untouched.
  if (item == nullptr || (item->type != kStoreSized && item->type != kImplicitUnistore)) return;
  // On entry first is the address and second the data. The offset must be added before the swap
  // below, which moves the data into first.
  if (item->value40 == 0) *first += item->value24;
  const uint32_t size = itemSize(item);
  if (size > 8) demuxFatalError("bad size in unistore");
  if (size < 8) {
    const uint64_t swapped = *first;
    *first = *second;
    *second = swapped;
    if (size == 2) *first = 0xFFFFFFFE00000000ull | ((*first << 16) & 0xFFFFFFFFull);
    else if (size == 4) *first = ~*first;
  }
  st->unistoreOffset = item->value24;
  advanceDeferredCursor(st);
}

bool unistoreAtPC(DemuxCoreState* core, uint64_t pc, uint8_t* outKind) {
  TaskDTraceState* st = stateOf(core);
  if (st == nullptr) return false;
  if (isUninstrumentedFallback(addressSpaceOf(core), pc)) return false;
  // A list that was never positioned is set up on demand, so this call can change the task's
  // deferred state.
  if (st->lastDeferredPC == 0) prepareDeferredDTrace(core, pc);
  const DTraceInstItem* item = st->deferredCursor;
  if (item == nullptr) return false;
  // A store-and-branch is reported without consuming the entry, whereas an implicit store below is
  // consumed. Asking twice at the same pc can therefore give different answers.
  if (storeAndBranchAt(pc)) {
    if (outKind != nullptr) *outKind = 3;
    return true;
  }
  if (isImplicitStore(item->type) && item->pc == pc) {
    st->unistoreOffset = item->value32;
    advanceDeferredCursor(st);
    if (outKind != nullptr) *outKind = 1;
    return true;
  }
  return false;
}

void popDeferredAtRecord(DemuxCoreState* core, DemuxTask* task, uint64_t pc) {
  if (core == nullptr || task == nullptr) return;
  // A task that is executing with no interrupt change has its list played up to pc. Otherwise the
  // list is only positioned for pc, without writing the events in between.
  if (!dtraceCoreCursor(core)->notExecuting && !task->interruptChanged) {
    TaskDTraceState* st = stateOf(core);
    if (st == nullptr) return;
    // popLimit is the walk's fallback target for an uninstrumented pc. It is cleared again so that
    // later walks do not use it.
    st->popLimit = pc;
    PopDeferredDTraceUntil(core, pc, false, false);
    st->popLimit = 0;
    emitBlockBMarker(core, pc);
    return;
  }
  // The helpers reach the state through core->current_task, so the record's task takes its place
  // for this call.
  DemuxTask* saved = core->current_task;
  core->current_task = task;
  prepareDeferredDTrace(core, pc);
  core->current_task = saved;
}

void emitBlockBMarker(DemuxCoreState* core, uint64_t pc) {
  if (!hasDescriptorTarget()) return;
  TaskDTraceState* st = stateOf(core);
  // A list still being walked writes its own markers, so one here could be a duplicate.
  if (st == nullptr || st->deferredCursor != nullptr) return;
  if (st->marker274Sent && !st->blockOpen) return;
  DemuxAddressSpace* as = addressSpaceOf(core);
  uint64_t start = 0, end = 0;
  findDTraceInstBlock(as, pc, &start, &end, nullptr, nullptr);
  dt_current_as = as;
  DeferredSearchRange range{start, end, end};
  bool isB = false;
  // The descriptor must lie below pc; one at or above pc gives no marker.
  if (findBlockDescriptorBackwards(core, &range, &isB) && isB && range.cursor < pc)
    writeMarker274(core);
}

void setUnistoreBase(DemuxCoreState* core, uint64_t address) {
  TaskDTraceState* st = stateOf(core);
  if (st == nullptr) return;
  // On the look-ahead pass, stores seen while eatCount is positive must not move the base.
  if (vantrel_current_instance == vantrel_lookahead_instance && st->eatCount > 0) return;
  // Turns a store's address back into the base: address 0x7018 with offset 0x18 gives 0x7000, from
  // which a later entry with offset 0x20 yields 0x7020.
  st->unistoreBase = address - st->unistoreOffset;
}

void setUnistoreBaseFromRegisters(DemuxCoreState* core, const uint8_t* registerRecord) {
  TaskDTraceState* st = stateOf(core);
  if (st == nullptr || registerRecord == nullptr) return;
  const DTraceInstItem* item = st->deferredCursor;
  if (item == nullptr) return;
  const DTraceInstItem* store = nullptr;
  // An explicit store may come before the implicit one that needs the base, so one entry further
  // is checked within the list's bounds.
  if ((item->type == 4 || item->type == kStoreSized) && item + 1 < st->deferredEnd &&
      isImplicitStore(item[1].type))
    store = item + 1;
  else if (isImplicitStore(item->type))
    store = item;
  if (store == nullptr) return;
  // The base register's number sits in value24 for a 'D' store and in the low half of value32 for
  // an 'H' store.
  const uint64_t reg = store->type == kImplicitStore ? store->value24 : itemRegister(store);
  uint64_t value = 0;
  // A register the record does not supply gives base 0 instead of keeping the old base.
  if (!RegSnapshot::getRegister(registerRecord, static_cast<uint32_t>(reg), &value)) value = 0;
  st->unistoreBase = value;
}
