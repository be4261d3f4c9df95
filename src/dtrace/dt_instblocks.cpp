// Instruction blocks: the per-address-space basic-block cache computed from
// the back end's instruction knowledge, and the decoding of the patch
// table's deferred-DTrace block descriptions into pooled items. Blocks are
// decoded once per image and live to the end of the process.
#include "dtrace/dt_instblocks.h"

#include <cstring>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"

const InstBlockInfo InstBlockCache::kEmpty{};

const InstBlockInfo* InstBlockCache::lookup(uint64_t pc, uint64_t* outKey) {
  // Repeated queries within one block are answered without a map search. Block ends are inclusive.
  // last_ is read without a null test, so it must point at a block info at all times, and elements
  // of blocks_ must keep their addresses.
  if (lastStart_ <= pc && pc <= last_->end) {
    *outKey = lastStart_;
    return last_;
  }
  auto it = blocks_.upper_bound(pc);
  // No block starts at or below pc.
  if (it == blocks_.begin()) return nullptr;
  --it;
  // The nearest block below ends before pc, so pc lies in a gap; the remembered block is left as
  // it was.
  if (it->second.end < pc) return nullptr;
  lastStart_ = it->first;
  last_ = &it->second;
  *outKey = it->first;
  return last_;
}

const InstBlockInfo* InstBlockCache::store(uint64_t key, const InstBlockInfo& info) {
  // An entry already stored under this key is overwritten in place, and the block becomes the
  // remembered one for the next lookup.
  InstBlockInfo& slot = blocks_[key];
  slot = info;
  lastStart_ = key;
  last_ = &slot;
  return last_;
}

InstBlockCache* instBlockCacheOf(DemuxAddressSpace* as) {
  if (as == nullptr) return nullptr;
  // Created on first request and held by the address space until destroyInstBlockCache.
  if (as->blockCache == nullptr) as->blockCache = new InstBlockCache();
  return static_cast<InstBlockCache*>(as->blockCache);
}

void destroyInstBlockCache(DemuxAddressSpace* as) {
  if (as == nullptr) return;
  delete static_cast<InstBlockCache*>(as->blockCache);
  // Cleared so that a later instBlockCacheOf builds a new cache rather than returning the deleted
  // one.
  as->blockCache = nullptr;
}

uint32_t deferredWordSize() { return demux_dtrace_word_size == 8 ? 8u : 4u; }

uint64_t readDeferredWord(const uint8_t* p) {
  const uint32_t n = deferredWordSize();
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Bytes are taken from the most significant down, so neither the alignment of p nor the host's
    // byte order matters. A little-endian 4-byte word 78 56 34 12 gives 0x12345678.
    const uint32_t at = demux_target_big_endian != 0 ? i : n - 1 - i;
    v = v << 8 | p[at];
  }
  return v;
}

namespace {

// The hook table and most of its hooks may be null; the wrappers below supply a fallback for each
// one they call.
const DTArchOps* ops() { return dt_arch_ops; }

// Instructions a block scan looks at before it gives up.
constexpr int32_t kMaxBlockScan = 1 << 16;

uint64_t nextPC(uint64_t pc) {
  // Without a hook the PC comes back unchanged. Scans take a result that is not greater than the
  // current PC as a sign that they cannot step on.
  return ops() != nullptr && ops()->NextPC != nullptr ? ops()->NextPC(pc) : pc;
}

uint64_t previousPC(uint64_t pc) {
  return ops() != nullptr && ops()->PreviousPC != nullptr ? ops()->PreviousPC(pc) : pc;
}

int32_t prologueAt(uint64_t pc, uint64_t* sequenceStart) {
  uint64_t unused = 0;
  if (ops() == nullptr || ops()->DetectBasicBlockPrologue == nullptr) return 0;
  // The hook is handed a real variable even when the caller does not want the sequence start.
  return ops()->DetectBasicBlockPrologue(pc, sequenceStart != nullptr ? sequenceStart : &unused);
}

bool endOfBasicBlock(uint64_t pc) {
  return ops() != nullptr && ops()->IsEndOfBasicBlock != nullptr && ops()->IsEndOfBasicBlock(pc);
}

uint32_t controlWordAt(uint64_t pc) {
  if (ops() == nullptr || ops()->DetectControlWordInstrumentation == nullptr) return 0;
  return ops()->DetectControlWordInstrumentation(pc);
}

uint64_t blockStartFromPC(DemuxAddressSpace* as, uint64_t pc) {
  if (ops() == nullptr || ops()->BlockStartFromPC == nullptr) return 0;
  return ops()->BlockStartFromPC(as, pc, nullptr, nullptr);
}

void answer(uint64_t start, const InstBlockInfo& info, uint64_t* outStart, uint64_t* outEnd,
            bool* outHas274, bool* outHas275) {
  if (outStart != nullptr) *outStart = start;
  if (outEnd != nullptr) *outEnd = info.end;
  if (outHas274 != nullptr) *outHas274 = (info.flags & INST_BLOCK_HAS_274) != 0;
  if (outHas275 != nullptr) *outHas275 = (info.flags & INST_BLOCK_HAS_275) != 0;
}

// --- the item pool ---

// Every pool and every copied branch list stays reachable until the
// process ends: the blocks point into them.
struct ItemPool {
  std::vector<DTraceInstItem*> pools;
  std::vector<uint8_t*> lists;
  DTraceInstItem* free = nullptr;
  uint32_t freeCount = 0;
};

ItemPool& pool() {
  static ItemPool* p = new ItemPool();
  return *p;
}

void reservePool(uint32_t length) {
  ItemPool& p = pool();
  // When too few items are left, a new array of at least 8192 replaces the free run. The rest of
  // the old one goes unused but stays listed in pools, so it is still released.
  if (p.freeCount >= length) return;
  const uint32_t n = length > 8192 ? length : 8192;
  p.free = static_cast<DTraceInstItem*>(gen_alloc_hook(n, sizeof(DTraceInstItem)));
  std::memset(static_cast<void*>(p.free), 0, sizeof(DTraceInstItem) * n);
  p.pools.push_back(p.free);
  p.freeCount = n;
}

[[noreturn]] void panic1585() {
  ERROR_EXIT(-1, "PANIC @ %s(%d)\n", "../src/dbserv/trace/dtrace/vantrel/vantrel_opt_dtrace",
             1585);
}

// The words of a 129 entry from at, ending with a 0 word. A list the bytes
// cut short keeps its whole words in a terminated copy, so that readers of
// the list never run past the description.
const uint8_t* branchList(const uint8_t* data, uint32_t at, uint32_t length) {
  // A terminated list is returned as a pointer into data, so those bytes must outlive the block.
  // Otherwise, with w 4, at 10 and length 21, two whole words are copied, a zero word is added and
  // the last 3 bytes are dropped.
  const uint32_t w = deferredWordSize();
  for (uint32_t p = at; p + w <= length; p += w)
    if (readDeferredWord(data + p) == 0) return data + at;
  const uint32_t words = (length - at) / w;
  auto* copy = static_cast<uint8_t*>(gen_alloc_hook(words + 1, w));
  std::memcpy(copy, data + at, static_cast<size_t>(words) * w);
  std::memset(copy + static_cast<size_t>(words) * w, 0, w);
  pool().lists.push_back(copy);
  return copy;
}

}  // namespace

// Answers from the cache, or scans forward from the block's start and stores what it finds.
// Returns 1 when the back end knows a start for pc and 0 when it does not; in the latter case the
// block begins at pc itself. outEnd is the address of the last instruction, not the one after it.
int32_t findDTraceInstBlock(DemuxAddressSpace* as, uint64_t pc, uint64_t* outStart,
                            uint64_t* outEnd, bool* outHas274, bool* outHas275) {
  InstBlockCache* cache = instBlockCacheOf(as);
  uint64_t key = 0;
  if (cache != nullptr) {
    if (const InstBlockInfo* hit = cache->lookup(pc, &key)) {
      answer(key, *hit, outStart, outEnd, outHas274, outHas275);
      return hit->kind;
    }
  }
  // Fills the outputs with defaults first, so that the early return for pc 0 leaves none of them
  // unset.
  answer(0, InstBlockInfo{}, outStart, outEnd, outHas274, outHas275);
  if (pc == 0) return 0;
  // A side effect callers can see, though a cache hit skips it: blockHasMarker274,
  // isUninstrumentedPC and buildDTraceInstBlock work on this current address space.
  dt_current_as = as;
  const uint64_t start = blockStartFromPC(as, pc);
  const uint64_t first = start != 0 ? start : pc;
  // A PC without a known start is scanned up to the next implicit start
  // after the PC itself: one before it would end the block ahead of the PC.
  uint64_t limit = ~uint64_t{0};
  if (as != nullptr && as->elfInfo != nullptr) {
    auto next = as->elfInfo->implicitBlockStarts.upper_bound(first);
    if (next != as->elfInfo->implicitBlockStarts.end()) limit = *next;
  }
  uint64_t cur = first;
  uint64_t sequenceStart = 0;
  // Steps over the prologue that belongs to this very block. Otherwise the prologue test in the
  // main loop would end the block at its own first instruction.
  while (prologueAt(cur, &sequenceStart) != 0 && sequenceStart == start) {
    const uint64_t n = nextPC(cur);
    if (n <= cur) break;
    cur = n;
  }
  InstBlockInfo info;
  info.kind = start != 0 ? 1 : 0;
  bool ended = false;
  // A back end that cannot tell block ends, or code that never ends a
  // block (a PC outside the text), would scan without end: the block ends
  // where the scan gives up.
  const bool canEnd = ops() != nullptr && ops()->IsEndOfBasicBlock != nullptr;
  int32_t steps = 0;
  while (cur < limit) {
    // steps counts only when the back end can tell block ends; after 65536 instructions the block
    // is closed at the current one.
    if (!canEnd || ++steps > kMaxBlockScan) {
      info.end = cur;
      ended = true;
      break;
    }
    // The ending instruction still belongs to the block, so its own address is the end.
    if (endOfBasicBlock(cur)) {
      info.end = cur;
      ended = true;
      break;
    }
    if (prologueAt(cur, nullptr) != 0) {
      // This prologue opens the following block, so the current one ends an instruction earlier.
      info.end = previousPC(cur);
      ended = true;
      break;
    }
    const uint64_t n = nextPC(cur);
    if (n <= cur) {
      // A back end that cannot step on ends the block here.
      info.end = cur;
      ended = true;
      break;
    }
    cur = n;
    const uint32_t control = controlWordAt(cur);
    if (control == 274) info.flags |= INST_BLOCK_HAS_274;
    if (control == 275) info.flags |= INST_BLOCK_HAS_275;
  }
  // The loop ran into limit, the first address of the next implicit block, so the last instruction
  // is the one before it.
  if (!ended) info.end = previousPC(cur);
  // A block without a known start is filed under the PC asked for, so a later query for a lower PC
  // is not served by this entry and scans again.
  const uint64_t storedKey = start != 0 ? start : pc;
  if (cache != nullptr) cache->store(storedKey, info);
  answer(storedKey, info, outStart, outEnd, outHas274, outHas275);
  return info.kind;
}

bool blockHasMarker274(uint64_t pc, bool* outHas275) {
  bool has274 = false, has275 = false;
  // Works on dt_current_as, which must be set beforehand; the flags come from the cached block or
  // from a fresh scan.
  findDTraceInstBlock(dt_current_as, pc, nullptr, nullptr, &has274, &has275);
  if (outHas275 != nullptr) *outHas275 = has275;
  return has274;
}

bool isUninstrumentedFallback(DemuxAddressSpace* as, uint64_t pc) {
  // The back end's direct answer is preferred. Without that hook, a PC with no known block start
  // counts as uninstrumented.
  if (ops() != nullptr && ops()->IsInstrumentedPC != nullptr)
    return !ops()->IsInstrumentedPC(as, pc, nullptr, nullptr);
  return blockStartFromPC(as, pc) == 0;
}

bool isUninstrumentedPC(DemuxCoreState*, uint64_t pc) {
  InstBlockCache* cache = instBlockCacheOf(dt_current_as);
  uint64_t key = 0;
  if (cache != nullptr) {
    // A cached block of kind 0 had no known start. A miss does not scan or store a block, but only
    // asks the fallback.
    if (const InstBlockInfo* hit = cache->lookup(pc, &key)) return hit->kind == 0;
  }
  return isUninstrumentedFallback(dt_current_as, pc);
}

uint64_t deferredTarget(uint64_t address, uint64_t limit) {
  if (ops() == nullptr) return limit;
  if (ops()->IsStoreAndBranchFromDeferred != nullptr && ops()->IsStoreAndBranchFromDeferred(limit))
    return limit;
  // Back ends without deferred descriptors have no target to go by.
  if (ops()->DeferredDescriptorTarget == nullptr) return limit;
  const uint64_t target = ops()->DeferredDescriptorTarget(address);
  // The nearer of the two wins: with limit 0x1400, a target of 0x1200 is returned as it is, while
  // 0x1500 gives 0x1400.
  return target < limit ? target : limit;
}

void releaseDTraceInstBlockPools() {
  ItemPool& p = pool();
  // Blocks built earlier point into these arrays and lists, so they must not be read after this
  // call. The emptied pool can be used again, as the next reservePool allocates anew.
  for (DTraceInstItem* items : p.pools) gen_free_hook(items);
  for (uint8_t* list : p.lists) gen_free_hook(list);
  p.pools.clear();
  p.lists.clear();
  p.free = nullptr;
  p.freeCount = 0;
}

// Decodes one description: an optional 'I' with a word, then entries of a type byte and its
// operands. Items are written in a row at the front of the free run, which is advanced only at the
// end. Returns the implicit start, or 0 when there is none.
uint64_t buildDTraceInstBlock(DTraceInstBlock* block, const uint8_t* data, uint32_t length,
                              uint64_t patchAddress) {
  // An entry takes at least one byte and yields at most one item, so length items are enough and
  // the run never has to move while decoding.
  reservePool(length);
  const uint32_t w = deferredWordSize();
  uint32_t at = 0;
  uint64_t implicitStart = 0;
  if (length > 0 && data[0] == 'I') {
    if (length >= 1 + w) implicitStart = readDeferredWord(data + 1);
    // An 'I' without its full word leaves nothing to decode, but the block still gets its bounds.
    at = length >= 1 + w ? 1 + w : length;
  }
  DemuxAddressSpace* as = dt_current_as;
  uint64_t start = 0, end = 0;
  findDTraceInstBlock(as, patchAddress, &start, &end, nullptr, nullptr);
  block->start = start;
  block->end = end;
  // Only looks at the byte; the loop below reads it again and makes the 'B' item.
  block->isB = at < length && data[at] == 'B';
  ItemPool& p = pool();
  DTraceInstItem* items = p.free;
  int32_t count = 0;
  const DTArchOps* o = ops();

  // The branch target of a 128 entry waits for its list.
  bool branchPending = false;
  DTraceInstItem branch{};

  auto fresh = [&](int32_t type) -> DTraceInstItem& {
    GEN_ASSERT(static_cast<uint32_t>(count) < p.freeCount,
               "Wrote off end of pool in buildDTraceInstBlock");
    DTraceInstItem& item = items[count++];
    // Entries without operands keep these defaults, the block's start and the patch address; the
    // other cases overwrite what they carry.
    item = DTraceInstItem{start, patchAddress, type, 0, 0, 0, nullptr};
    return item;
  };
  // Subtracts rather than adds, so a large operand size cannot wrap; at does not exceed length
  // here.
  auto has = [&](uint32_t bytes) { return length - at >= bytes; };

  bool done = false;
  while (!done && at < length) {
    const uint8_t type = data[at++];
    switch (type) {
      case 1:
      case 2:
      case 3:
        panic1585();
      case 4: {
        // A cut-short entry ends the decoding before an item is taken, so the block keeps the
        // items decoded so far. The other cases with operands do the same.
        if (!has(2 * w)) { done = true; break; }
        DTraceInstItem& item = fresh(4);
        item.pc = item.address = readDeferredWord(data + at);
        item.value32 = readDeferredWord(data + at + w);
        at += 2 * w;
        break;
      }
      case 5:
      case 6:
      case 7: {
        if (!has(w)) { done = true; break; }
        DTraceInstItem& item = fresh(type);
        item.pc = item.address = readDeferredWord(data + at);
        // For type 5 only, pc moves to where the back end says execution goes on, while address
        // keeps the word from the description.
        if (type == 5 && o != nullptr && o->DeferredBlockNextPC != nullptr)
          item.pc = o->DeferredBlockNextPC(item.address);
        at += w;
        break;
      }
      case 8: {
        if (!has(2 * w + 2)) { done = true; break; }
        DTraceInstItem& item = fresh(8);
        item.pc = item.address = readDeferredWord(data + at);
        item.value24 = readDeferredWord(data + at + w);
        // The byte goes into the upper half: 3 becomes 0x300000000. The byte after it is reduced
        // to 0 or 1, whereas 'D' keeps its two bytes as they are.
        item.value32 = static_cast<uint64_t>(data[at + 2 * w]) << 32;
        item.value40 = data[at + 2 * w + 1] != 0 ? 1 : 0;
        at += 2 * w + 2;
        break;
      }
      case 'D': {
        if (!has(2 * w + 2)) { done = true; break; }
        DTraceInstItem& item = fresh('D');
        item.pc = item.address = readDeferredWord(data + at);
        item.value32 = readDeferredWord(data + at + w);
        item.value24 = data[at + 2 * w];
        item.value40 = data[at + 2 * w + 1];
        at += 2 * w + 2;
        break;
      }
      case 'H': {
        if (!has(2 * w + 3)) { done = true; break; }
        DTraceInstItem& item = fresh('H');
        item.pc = item.address = readDeferredWord(data + at);
        item.value24 = readDeferredWord(data + at + w);
        const uint8_t* r = data + at + 2 * w + 1;
        const uint32_t reg = demux_target_big_endian != 0 ? (r[0] << 8 | r[1]) : (r[1] << 8 | r[0]);
        // Packs the single byte above bit 32 and the 16-bit register below: byte 2 and register 5
        // give 0x200000005.
        item.value32 = static_cast<uint64_t>(data[at + 2 * w]) << 32 | reg;
        // Register 0xFFFF means the word just read into value24 is replaced by the back end's own
        // answer, where it has one.
        if (reg == 0xFFFF && o != nullptr && o->DeferredMoveSource != nullptr)
          item.value24 = o->DeferredMoveSource(item.address);
        at += 2 * w + 3;
        break;
      }
      case 'A':
        // An 'A' directly after a 'C' takes over its slot, so the pair yields a single item.
        if (count > 0 && items[count - 1].type == 'C') --count;
        fresh('A');
        break;
      case 'B':
        fresh('B').pc = patchAddress;
        break;
      // An 'I' is accepted only as the first byte, which was consumed before the loop.
      case 'I':
        demuxFatalError("Found implicit blockstart mid-block!\n");
      case 128: {
        if (!has(w)) { done = true; break; }
        const uint64_t target = readDeferredWord(data + at);
        at += w;
        uint64_t s = 0, e = 0;
        // Depending on patchBlocks, the block looked up is the one holding the target or the one
        // holding the instruction before it.
        const uint64_t holder = o != nullptr && o->patchBlocks != 0 ? target : previousPC(target);
        findDTraceInstBlock(as, holder, &s, &e, nullptr, nullptr);
        dt_current_as = as;
        branch = DTraceInstItem{start, patchAddress, 128, s, e, target, nullptr};
        // No item is written yet. A second 128 before the list replaces this one, and without a
        // 129 the branch is dropped.
        branchPending = true;
        break;
      }
      case 129:
        if (branchPending) {
          DTraceInstItem& item = fresh(128);
          item = branch;
          item.list = branchList(data, at, length);
        }
        // The list runs to its zero word or the end of the data, so no entry can follow it.
        done = true;
        break;
      default:
        // Any other type byte stands alone and becomes an item with the default fields.
        fresh(type);
        break;
    }
  }

  if (implicitStart != 0 && as != nullptr && as->elfInfo != nullptr) {
    DemuxELFInfo* image = as->elfInfo;
    uint64_t v = end + 1;
    if (!block->isB) {
      auto next = image->implicitBlockStarts.upper_bound(end);
      const uint64_t n = next != image->implicitBlockStarts.end() ? *next : v;
      // Closes a gap of up to 15 bytes before the next implicit start: with v 0x1008, a next start
      // at 0x1010 moves v there, while 0x1020 leaves it. Without a next start n equals v and
      // nothing changes.
      if (v + 15 >= n) v = n;
    }
    // dt_BackendFloorAddr reads this set as the range ends while no back-end data has arrived.
    image->blockEnds.insert(v);
  }
  GEN_ASSERT(static_cast<uint32_t>(count) <= p.freeCount,
             "Wrote off end of pool in buildDTraceInstBlock");
  block->count = count;
  block->items = count > 0 ? items : nullptr;
  // Only now are the items taken from the pool, so the next block begins right after them.
  p.free += count;
  p.freeCount -= static_cast<uint32_t>(count);
  return implicitStart;
}
