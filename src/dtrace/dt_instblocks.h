// The per-address-space cache of basic blocks, and the words of the
// deferred-DTrace block descriptions as the decoder reads them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

class DemuxAddressSpace;

// One cached block: the address of its last instruction, its marker flags
// and whether its start is known.
struct InstBlockInfo {
  uint64_t end = 0;
  uint8_t flags = 0;  // bit 0: a 274 marker, bit 1: a 275 marker
  uint8_t kind = 0;   // 1: keyed by the block's start; 0: keyed by a PC
};

constexpr uint8_t INST_BLOCK_HAS_274 = 1;
constexpr uint8_t INST_BLOCK_HAS_275 = 2;

// Blocks by start, never pruned, with the last hit kept so that repeated
// questions about one block need no map search.
class InstBlockCache {
 public:
  // The cached block holding pc (key <= pc <= end) and its key; null when
  // none.
  const InstBlockInfo* lookup(uint64_t pc, uint64_t* outKey);
  // Stores info under key (replacing an entry there); it becomes the last
  // hit.
  const InstBlockInfo* store(uint64_t key, const InstBlockInfo& info);
  size_t size() const { return blocks_.size(); }

 private:
  static const InstBlockInfo kEmpty;
  std::map<uint64_t, InstBlockInfo> blocks_;
  uint64_t lastStart_ = ~uint64_t{0};
  const InstBlockInfo* last_ = &kEmpty;
};

// The address space's cache, made on first use; null for a null address
// space.
InstBlockCache* instBlockCacheOf(DemuxAddressSpace* addressSpace);

// A word of a description: DTrace-word sized, in the target's byte order.
uint32_t deferredWordSize();
uint64_t readDeferredWord(const uint8_t* p);
