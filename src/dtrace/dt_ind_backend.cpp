// The back ends' shared store of per-address-space facts, and the sizing of
// store records. Tables are keyed by the address-space key hook combined
// with the instruction address, and live until the process ends.
#include "dtrace/dt_ind_backend.h"

#include <cstring>
#include <map>

#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/task_dtrace_state.h"

namespace {

// Both hash tables below keep this fixed number of buckets. They never grow, so extra entries only
// lengthen the chains.
constexpr uint64_t kBuckets = 3079;

struct RegListNode {
  uint64_t key;
  uint64_t address;
  uint64_t count;
  int32_t* registers;  // count entries, then -1
  RegListNode* next;
};

struct BlockStartNode {
  uint64_t key;
  uint64_t address;
  uint64_t blockStart;
  BlockStartNode* next;
};

RegListNode* reg_lists[kBuckets];
BlockStartNode* block_starts[kBuckets];

// Owns the address arrays of its entries, so they go with the map at exit.
class AddrMap {
 public:
  AddrMap() = default;
  AddrMap(const AddrMap&) = delete;
  AddrMap& operator=(const AddrMap&) = delete;
  ~AddrMap() {
    for (auto& [key, entry] : map_) gen_free_hook(entry.addresses);
  }
  // The key's entry; an empty one is created when there is none.
  DTBackendAddrs* entry(uint64_t key) {
    // try_emplace leaves an existing entry untouched. Map nodes do not move, so the returned
    // pointer stays valid while other keys are added. Queries come through here too and leave an
    // empty entry behind for a key not seen before.
    auto it = map_.try_emplace(key, DTBackendAddrs{nullptr, 0}).first;
    return &it->second;
  }

 private:
  std::map<uint64_t, DTBackendAddrs> map_;
};

AddrMap range_starts;
AddrMap range_ends;
// One flag for all address spaces: the first type 3 or 4 record, for whichever address space,
// turns dt_BackendFloorAddr and dt_BackendNextStart from the image's sets to the stored arrays.
bool have_backend_data = false;

// Until the streams install the unique-id hook, an address space is keyed
// by its own identity.
uint64_t keyOf(DemuxAddressSpace* as) {
  // The key is worked out anew on each call, so a fact is found again only while the hook gives
  // the same value for the address space as when it was stored.
  if (dt_address_space_key_hook != nullptr) return dt_address_space_key_hook(as);
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(as));
}

// The shift drops the low three bits: with key 0, addresses 0x1000 and 0x1004 both land in bucket
// 512. Lookups therefore compare key and address in full.
uint64_t bucketOf(uint64_t key, uint64_t address) { return ((address + key) >> 3) % kBuckets; }

DemuxELFInfo* imageOf(DemuxAddressSpace* as) {
  if (as == nullptr || dtrace_as_access.image == nullptr) return nullptr;
  return dtrace_as_access.image(as);
}

void appendAddrs(DTBackendAddrs* entry, const uint32_t* words, uint32_t n) {
  if (n == 0) return;
  // Summed in 64 bits so that the limit is tested before the total is narrowed to the int32_t
  // count.
  uint64_t total = static_cast<uint64_t>(entry->count) + n;
  if (total > INT32_MAX) ERROR_EXIT(-1, "Too many back-end addresses");
  entry->addresses =
      static_cast<uint64_t*>(gen_realloc_array(entry->addresses, total, sizeof(uint64_t)));
  // The 64-bit values as they lie in the buffer; copied, as the buffer of
  // 32-bit words need not be 8-byte aligned.
  std::memcpy(entry->addresses + entry->count, words, static_cast<size_t>(n) * 8);
  entry->count = static_cast<int32_t>(total);
}

// Position of the 4-bit unit field in a size word: bit 60 for 8-byte DTrace words, bit 28 for
// 4-byte ones.
int32_t wordShift() { return 8 * (demux_dtrace_word_size == 8 ? 8 : 4) - 4; }

}  // namespace

bool dt_ProcessBackendData(DemuxAddressSpace* as, uint32_t type, const uint32_t* words,
                           uint32_t byteLength) {
  if (type == 1) {
    const uint32_t n = byteLength / 4;
    uint32_t i = 0;
    while (i < n) {
      // {address high, address low, registers..., -1}
      uint32_t end = i + 2;
      while (end < n && words[end] != 0xFFFFFFFFu) ++end;
      // The search for -1 begins after the two address words, so an address half of 0xFFFFFFFF is
      // not taken for the terminator. For {0, 0x1000, 5, 7, -1} end is 4, the count 2 and the next
      // record starts at 5. Records before a cut-short one are already stored when false is
      // returned.
      if (end >= n) return false;
      const uint64_t address = static_cast<uint64_t>(words[i]) << 32 | words[i + 1];
      const uint64_t count = end - (i + 2);
      dt_AddBackendRegList(as, address, count, reinterpret_cast<const int32_t*>(words + i + 2));
      i = end + 1;
    }
    return true;
  }
  if (type == 3 || type == 4) {
    DTBackendAddrs* entry = (type == 3 ? range_starts : range_ends).entry(keyOf(as));
    appendAddrs(entry, words, byteLength / 8);
    have_backend_data = true;
    return true;
  }
  return false;
}

void dt_AddBackendRegList(DemuxAddressSpace* as, uint64_t address, uint64_t count,
                          const int32_t* registers) {
  const uint64_t key = keyOf(as);
  auto* node = static_cast<RegListNode*>(gen_alloc_hook(1, sizeof(RegListNode)));
  auto* list = static_cast<int32_t*>(gen_realloc_array(nullptr, count + 1, sizeof(int32_t)));
  if (count != 0) std::memcpy(list, registers, static_cast<size_t>(count) * sizeof(int32_t));
  list[count] = -1;
  // A reference to the bucket's head, so that the assignment below links the node in front. An
  // older list for the same address stays in the chain, hidden behind the new one.
  RegListNode*& head = reg_lists[bucketOf(key, address)];
  *node = RegListNode{key, address, count, list, head};
  head = node;
}

int32_t* dt_FindBackendRegList(DemuxAddressSpace* as, uint64_t address) {
  const uint64_t key = keyOf(as);
  for (RegListNode* n = reg_lists[bucketOf(key, address)]; n != nullptr; n = n->next) {
    // Hands out the node's own array, not a copy, so the caller must not free it.
    if (n->key == key && n->address == address) return n->registers;
  }
  return nullptr;
}

void dt_CacheBlockStart(DemuxAddressSpace* as, uint64_t address, uint64_t blockStart) {
  const uint64_t key = keyOf(as);
  BlockStartNode*& head = block_starts[bucketOf(key, address)];
  for (BlockStartNode* n = head; n != nullptr; n = n->next) {
    if (n->key == key && n->address == address) return;
  }
  auto* node = static_cast<BlockStartNode*>(gen_alloc_hook(1, sizeof(BlockStartNode)));
  *node = BlockStartNode{key, address, blockStart, head};
  head = node;
}

uint64_t dt_LookupBlockStart(DemuxAddressSpace* as, uint64_t address) {
  const uint64_t key = keyOf(as);
  for (BlockStartNode* n = block_starts[bucketOf(key, address)]; n != nullptr; n = n->next) {
    if (n->key == key && n->address == address) return n->blockStart;
  }
  return 0;
}

void dt_ReleaseBlockStarts() {
  for (BlockStartNode*& head : block_starts) {
    while (head != nullptr) {
      // The link is read before its node is freed. As head refers to the bucket itself, each
      // bucket ends up null and the table can be filled again.
      BlockStartNode* next = head->next;
      gen_free_hook(head);
      head = next;
    }
  }
}

uint64_t dt_SearchBackendAddrs(const DTBackendAddrs* entry, uint64_t address, bool next) {
  if (entry == nullptr || entry->count <= 0) return 0;
  const uint64_t* e = entry->addresses;
  int32_t lo = 0;
  int32_t hi = entry->count;
  int32_t mid = hi / 2;
  // Narrows lo..hi until mid meets lo or hits the address. For {10, 20, 30} and 25, mid goes 1, 2,
  // 1 and settles on 20: the floor is 20 and the next element 30. The array must be ascending, as
  // nothing here sorts it.
  while (mid - lo > 0 && e[mid] != address) {
    if (address < e[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
    mid = (hi + lo) / 2;
  }
  // An address below the first element settles on index 0, so the next
  // search then answers the second element.
  if (!next) return e[mid] <= address ? e[mid] : 0;
  return mid + 1 < entry->count ? e[mid + 1] : 0;
}

uint64_t dt_BackendFloorAddr(DemuxAddressSpace* as, uint64_t address, bool ends) {
  if (have_backend_data) {
    return dt_SearchBackendAddrs((ends ? range_ends : range_starts).entry(keyOf(as)), address,
                                 false);
  }
  DemuxELFInfo* image = imageOf(as);
  if (image == nullptr) return 0;
  const std::set<uint64_t>& set = ends ? image->blockEnds : image->implicitBlockStarts;
  auto it = set.upper_bound(address);
  // Nothing lies at or below address, or the set is empty; stepping back from begin() would be
  // undefined.
  if (it == set.begin()) return 0;
  return *--it;
}

uint64_t dt_BackendRangeStart(DemuxAddressSpace* as, uint64_t address) {
  const uint64_t s = dt_BackendFloorAddr(as, address, false);
  // With a start at 0x100 and an end at 0x180, address 0x1C0 gives 0 and 0x140 gives 0x100. An end
  // equal to the start does not hide it, so ranges may touch.
  if (s != address && s < dt_BackendFloorAddr(as, address, true)) return 0;
  return s;
}

uint64_t dt_BackendNextStart(DemuxAddressSpace* as, uint64_t address) {
  if (have_backend_data) return dt_SearchBackendAddrs(range_starts.entry(keyOf(as)), address, true);
  DemuxELFInfo* image = imageOf(as);
  if (image == nullptr) return 0;
  auto it = image->implicitBlockStarts.upper_bound(address);
  return it == image->implicitBlockStarts.end() ? 0 : *it;
}

int32_t dt_BackendBasicBlockPrologue(uint64_t, uint64_t*) { return 0; }

uint64_t dt_CountStorePieces(uint64_t n, uint64_t w) {
  ASSERT(w != 0 ? 1 : 0, "w != 0", "dt_ind_backend", static_cast<int32_t>(__LINE__), 0);
  const uint64_t rest = n % w;
  // With w up to 8 the rest is at most 7, which these three bits cover: 15 bytes in units of 8
  // make 1 + 3 = 4 pieces.
  return n / w + ((rest & 4) != 0) + ((rest & 2) != 0) + ((rest & 1) != 0);
}

uint64_t dt_StoreRecordLength(uint64_t sizeWord, uint64_t* outBytes, uint64_t* outUnit) {
  const int32_t shift = wordShift();
  uint64_t unit = sizeWord >> shift;
  uint64_t bytes = sizeWord & ((uint64_t{1} << shift) - 1);
  if (unit == 0) {
    unit = static_cast<uint64_t>(demux_dtrace_word_size == 8 ? 8 : 4);
    bytes = sizeWord;
  }
  if (outBytes != nullptr) *outBytes = bytes;
  if (outUnit != nullptr) *outUnit = unit;
  // With 8-byte words, 0x400000000000000A means unit 4 and 10 bytes: two units and a 2-byte piece,
  // so 3 + 3 = 6 words. A plain 10 takes unit 8 and gives 2 + 3 = 5.
  return dt_CountStorePieces(bytes, unit) + 3;
}

uint64_t dt_StorePieceCount(uint64_t sizeWord) {
  const int32_t shift = wordShift();
  ASSERT((sizeWord >> shift) == 0 ? 1 : 0, "(sizeWord >> shift) == 0", "dt_ind_backend",
         static_cast<int32_t>(__LINE__), 0);
  return dt_CountStorePieces(sizeWord, static_cast<uint64_t>(demux_dtrace_word_size == 8 ? 8 : 4));
}
