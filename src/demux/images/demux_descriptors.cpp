// Descriptor lookups: which patch descriptor covers a code address, through
// a direct-mapped cache, with overlapping descriptors resolved; and where a
// delayed call stack's addresses lie relative to the FEE points.
#include <cstdarg>

#include "arch/ta_dt_arch.h"
#include "base/messages/genout.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// Finds the patch descriptor for a code address and judges whether a call-stack address has passed
// a FEE exit. lookUpDescriptor fills a cache slot by binary search over the image's patches, and
// hands two overlapping blocks to mergeOverlappingBlocks, which edits one of them in place.
// classifyCallStackPC first tests the logging routines and then the FEE procedure around the
// address, using exitPassedInBlock when timestamps are adjusted. The searches need the patches in
// ascending address order.
bool contains(const PatchEntry& e, uint64_t a) { return e.start <= a && a < e.end; }

// Any entry with start <= a < end; -1 when the search meets none.
int64_t search_containing(const DemuxELFInfo* info, uint64_t a) {
  // Signed bounds let an empty table, with hi at -1, skip the loop.
  int64_t lo = 0, hi = static_cast<int64_t>(info->patchCount) - 1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    const PatchEntry& e = info->patches[mid];
    if (a < e.start) hi = mid - 1;
    else if (a >= e.end) lo = mid + 1;
    else return mid;
  }
  return -1;
}

// Any entry overlapping [from, to); -1 when the search meets none.
int64_t search_overlapping(const DemuxELFInfo* info, uint64_t from, uint64_t to) {
  int64_t lo = 0, hi = static_cast<int64_t>(info->patchCount) - 1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    const PatchEntry& e = info->patches[mid];
    // Touching is not overlapping: an entry that starts at `to` or ends at `from` is passed over.
    if (e.start >= to) hi = mid - 1;
    else if (e.end <= from) lo = mid + 1;
    else return mid;
  }
  return -1;
}

bool is_b_block(const PatchEntry& e) {
  return e.kind == PATCH_KIND_DTRACE_BLOCK && isDeferredBlock(e.data);
}

// Index of the first item of type 128, or -1, which mergeOverlappingBlocks reads as "has none".
int32_t first_branch_target_item(const DTraceInstBlock* b) {
  for (int32_t i = 0; i < b->count; ++i)
    if (b->items[i].type == 128) return i;
  return -1;
}

bool in_routine(const LogRoutine& r, uint64_t pc) { return r.start <= pc && pc < r.end; }

}  // namespace

bool isDeferredBlock(const uint8_t* data) {
  if (data == nullptr) return false;
  if (data[0] == 'B') return true;
  // Descriptions are kept with a zeroed tail, so the byte after the word is
  // there even for a short one.
  return data[0] == 'I' && data[1 + (demux_dtrace_word_size == 8 ? 8 : 4)] == 'B';
}

uint32_t DemuxELFInfo::lookUpDescriptor(uint64_t address, DTraceInstBlock** outBlock,
                                        bool preferBlock) {
  DemuxDescriptorSlot& slot =
      descriptorCache[static_cast<uint32_t>(address ^ (address >> 32)) %
                      DEMUX_DESCRIPTOR_CACHE_SIZE];
  if (slot.address != address) {
    // The evicted address must be looked up again here next time.
    lookupCache.forgetDescriptor(slot.address);
    slot.address = address;
    // Without preferBlock the search uses the last byte of the address's four-byte group, so
    // 0x1001 is looked up as 0x1003. The slot still keeps the address as given.
    uint64_t a = preferBlock ? address : address | 3;
    int64_t hit = search_containing(this, a);
    const PatchEntry* result = nullptr;
    if (hit >= 0) {
      const PatchEntry* p = &patches[hit];
      const PatchEntry* s = nullptr;
      // Looks for a second descriptor in the direct neighbours of the hit, the following one
      // first.
      if (hit + 1 < patchCount && contains(patches[hit + 1], a)) s = &patches[hit + 1];
      else if (hit > 0 && contains(patches[hit - 1], a)) s = &patches[hit - 1];
      if (s == nullptr) {
        result = p;
      } else {
        bool pBlock = p->kind == PATCH_KIND_DTRACE_BLOCK;
        bool sBlock = s->kind == PATCH_KIND_DTRACE_BLOCK;
        // There is no rule for choosing between two descriptors that are both not blocks, so this
        // ends the run.
        if (!pBlock && !sBlock)
          demuxFatalError("Non-block/Non-block descriptor conflict @ 0x%I64x\n", a);
        if (pBlock && sBlock) result = mergeOverlappingBlocks(this, static_cast<uint32_t>(hit));
        else if (preferBlock) result = pBlock ? p : s;
        else result = pBlock ? s : p;
      }
    }
    // A miss is stored too, as kind 0 with a null block, so asking again for the same address
    // needs no search.
    slot.kind = result != nullptr ? result->kind : 0;
    slot.block = result != nullptr ? result->block : nullptr;
  }
  if (outBlock != nullptr) *outBlock = slot.block;
  return slot.kind;
}

// Chooses the block with the most items among those covering the given patch's start, then
// corrects its type 128 item from another block there. The change is made in the table's own
// block, so it outlasts the call, and the returned pointer is into the table.
PatchEntry* mergeOverlappingBlocks(DemuxELFInfo* elfInfo, uint32_t index) {
  PatchEntry* patches = elfInfo->patches;
  uint64_t r = patches[index].start;
  uint32_t first = index;
  while (first > 0 && patches[first - 1].end > r) --first;

  PatchEntry* result = nullptr;
  // Starts ascend, so the first one beyond r ends the scan. On equal item counts the earlier block
  // stays.
  for (uint32_t j = first; j < elfInfo->patchCount && patches[j].start <= r; ++j) {
    const PatchEntry& e = patches[j];
    if (e.kind != PATCH_KIND_DTRACE_BLOCK || e.block == nullptr || !contains(e, r)) continue;
    if (result == nullptr || e.block->count > result->block->count) result = &patches[j];
  }
  // With no usable block covering r, the patch the caller named is returned unchanged.
  if (result == nullptr) return &patches[index];

  int32_t a = first_branch_target_item(result->block);
  const DTraceInstBlock* s = nullptr;
  int32_t b = -1;
  for (uint32_t j = first; j < elfInfo->patchCount && patches[j].start <= r; ++j) {
    const PatchEntry& e = patches[j];
    if (e.kind != PATCH_KIND_DTRACE_BLOCK || e.block == nullptr || !contains(e, r)) continue;
    int32_t item = first_branch_target_item(e.block);
    // A block without a type 128 item, or whose item does not hold r, becomes the source of the
    // correction, and the last such block wins. If that is the chosen block itself, the copy below
    // changes nothing.
    if (item == -1 || e.block->items[item].value24 != r) {
      s = e.block;
      b = item;
    }
  }
  if (s == nullptr || a == -1) return result;
  DTraceInstBlock* block = result->block;
  if (b != -1) {
    block->items[a] = s->items[b];
  } else {
    // The source block has no such item, so the chosen block loses its own. With four items and a
    // at 1, items 2 and 3 move down one place and the count becomes 3.
    for (int32_t i = a; i + 1 < block->count; ++i) block->items[i] = block->items[i + 1];
    --block->count;
  }
  return result;
}

bool exitPassedInBlock(DemuxELFInfo* elfInfo, DemuxAddressSpace* addressSpace,
                       const FeeProc* feeProc, uint64_t pc, uint64_t blockStart,
                       uint64_t blockEnd) {
  // No overlap gives -1, which skips the loop and returns false.
  int64_t i = search_overlapping(elfInfo, blockStart, blockEnd);
  const int64_t n = elfInfo->patchCount;
  for (; i >= 0 && i < n; ++i) {
    const PatchEntry* e = &elfInfo->patches[i];
    if (e->start >= pc) return false;
    if (e->kind != PATCH_KIND_FEE_EXIT && !is_b_block(*e)) continue;
    // The end may change here, and the test of the following patch below uses the new value.
    if (e->kind == PATCH_KIND_FEE_EXIT && feeProc != nullptr)
      blockEnd = followBlocksToProcedureEnd(blockEnd, feeProc, addressSpace);
    // If another patch starts before the block's end, it takes the place of the one found, and its
    // kind decides the answer.
    if (i + 1 < n && elfInfo->patches[i + 1].start < blockEnd) {
      e = &elfInfo->patches[i + 1];
      if (e->start >= pc) return false;
    }
    if (is_b_block(*e)) {
      // Back ends without deferred descriptors (AArch64, generic) pass none.
      if (dt_arch_ops == nullptr || dt_arch_ops->DeferredDescriptorTarget == nullptr)
        return false;
      return dt_arch_ops->DeferredDescriptorTarget(e->start) < pc;
    }
    // The exit is passed only beyond the skipped bytes. With a 12-byte patch at 0x100 and major
    // version 4, the point is 0x107, so pc 0x107 is not past it and 0x108 is.
    if (e->kind == PATCH_KIND_FEE_EXIT)
      return e->start + static_cast<uint64_t>(patchSkipOffset(elfInfo, e)) < pc;
    gen_message("Unexpected .qxpepatch type after exit patch in block.");
    return false;
  }
  return false;
}

bool deferredBlockBefore(DemuxELFInfo* elfInfo, uint64_t pc, uint64_t from) {
  if (dt_arch_ops == nullptr || dt_arch_ops->DeferredDescriptorTarget == nullptr) return false;
  const PatchEntry* patches = elfInfo->patches;
  int64_t lo = 0, hi = static_cast<int64_t>(elfInfo->patchCount) - 1, hit = -1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (patches[mid].start >= pc) hi = mid - 1;
    else if (patches[mid].end <= from) lo = mid + 1;
    else {
      hit = mid;
      break;
    }
  }
  if (hit < 0) return false;
  while (hit > 0 && patches[hit - 1].end > from) --hit;
  // Starts at the lowest patch overlapping [from, pc). The first deferred block met decides alone,
  // even if a later one would answer differently.
  for (int64_t i = hit; i < elfInfo->patchCount && patches[i].start < pc; ++i)
    if (is_b_block(patches[i])) return dt_arch_ops->DeferredDescriptorTarget(patches[i].start) < pc;
  return false;
}

int32_t classifyCallStackPC(DemuxELFInfo* elfInfo, uint64_t pc, uint64_t callerPc,
                            DemuxAddressSpace* addressSpace) {
  const LogRoutine& entry = elfInfo->feeEntryRoutine;
  const LogRoutine& exit = elfInfo->feeExitRoutine;
  if (xswitch_values[XSW_AdjustFEETimestamps] != 0 && elfInfo->rewindorSupport) {
    if (in_routine(entry, pc)) return 3;
    // Inside the exit routine the caller's address decides. The result is 2 only when the caller
    // is past its exit and pc has reached windowEnd, and 0 when the caller is in no FEE procedure.
    if (in_routine(exit, pc)) {
      const FeeProc* p = findFeeProcedure(elfInfo, addressSpace, callerPc);
      if (p == nullptr) return 0;
      uint64_t start = 0, end = 0;
      findDTraceInstBlock(addressSpace, callerPc, &start, &end, nullptr, nullptr);
      return exitPassedInBlock(elfInfo, addressSpace, p, callerPc, start, end) &&
                     pc >= exit.windowEnd
                 ? 2
                 : 3;
    }
    if (elfInfo->feeEsStart <= pc && pc < elfInfo->feeEsEnd)
      return findFeeProcedure(elfInfo, addressSpace, callerPc) != nullptr ? 3 : 0;
    const FeeProc* p = findFeeProcedure(elfInfo, addressSpace, pc);
    if (p == nullptr) return 0;
    uint64_t start = 0, end = 0;
    findDTraceInstBlock(addressSpace, pc, &start, &end, nullptr, nullptr);
    return exitPassedInBlock(elfInfo, addressSpace, p, pc, start, end) ? 0 : 1;
  }
  // windowEnd splits the two routines in opposite ways. With a range of 0x100 to 0x180 and a
  // window end of 0x140, pc 0x13c gives 2 in the entry routine and 3 in the exit routine, while
  // 0x140 gives 3 and 2. Without a window label init sets windowEnd to the routine's end, so the
  // entry routine gives 2 throughout and the exit routine 3.
  if (in_routine(entry, pc)) return pc < entry.windowEnd ? 2 : 3;
  if (in_routine(exit, pc)) return pc >= exit.windowEnd ? 2 : 3;
  const FeeProc* p = findFeeProcedure(elfInfo, addressSpace, pc);
  if (p == nullptr) return 0;
  // An exitPoint of 0 means none is known. Both comparisons are strict, so pc equal to the exit
  // point can still give 1, while pc equal to the entry point gives 0.
  if (p->exitPoint != 0 && p->exitPoint < pc) return 0;
  return p->entryPoint < pc ? 1 : 0;
}
