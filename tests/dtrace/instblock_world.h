// What the instruction-block tests and their probe run in: the store
// world (primary and look-ahead instances, one core, one task) whose
// address spaces share one image with DTrace support, and a scripted back
// end that answers the block questions from tables a test fills.
// Descriptions are kept in buffers of exactly their length, so that a read
// past one is a sanitizer report.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "store_world.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace instblocktest {

// The scripted back end's block answers.
struct BlockScript {
  // BlockStartFromPC: the greatest known start at or below the PC; 0 below
  // every start.
  std::set<uint64_t> starts;
  // From each of these PCs up to the next start, no start is known.
  std::set<uint64_t> gaps;
  std::set<uint64_t> ends;                                    // IsEndOfBasicBlock
  std::map<uint64_t, std::pair<int32_t, uint64_t>> prologues;  // kind, sequence start
  std::map<uint64_t, uint32_t> controlWords;                  // DetectControlWordInstrumentation
  std::set<uint64_t> storeAndBranch;                          // IsStoreAndBranchFromDeferred
  std::set<uint64_t> storesAfter;                             // IsDeferredStoreAfter(pc, _)
  std::map<uint64_t, uint64_t> targets;                       // DeferredDescriptorTarget
  int32_t blockStartCalls = 0;
};

class BlockWorld {
 public:
  explicit BlockWorld(int32_t wordSize)
      : primary_(new Vantrel()),
        store_(std::make_unique<storetest::StoreWorld>(wordSize)),
        image_(makeImage()) {
    self() = this;
    for (int32_t i = 0; i < 2; ++i) {
      i == 0 ? store_->usePrimary() : store_->useLookahead();
      store_->addressSpace()->elfInfo = image_;
    }
    store_->usePrimary();
    dt_current_as = store_->addressSpace();
    DTArchOps& o = store_->ops();
    o.BlockStartFromPC = [](DemuxAddressSpace*, uint64_t pc, void*, void*) {
      BlockScript& s = self()->script;
      ++s.blockStartCalls;
      auto it = s.starts.upper_bound(pc);
      if (it == s.starts.begin()) return uint64_t{0};
      const uint64_t start = *--it;
      auto gap = s.gaps.upper_bound(start);
      return gap != s.gaps.end() && *gap <= pc ? uint64_t{0} : start;
    };
    o.IsEndOfBasicBlock = [](uint64_t pc) { return self()->script.ends.count(pc) != 0; };
    o.DetectBasicBlockPrologue = [](uint64_t pc, uint64_t* start) {
      auto& m = self()->script.prologues;
      auto it = m.find(pc);
      if (it == m.end()) return 0;
      if (start != nullptr) *start = it->second.second;
      return it->second.first;
    };
    o.DetectControlWordInstrumentation = [](uint64_t pc) {
      auto& m = self()->script.controlWords;
      auto it = m.find(pc);
      return it != m.end() ? it->second : uint32_t{0};
    };
    o.IsStoreAndBranchFromDeferred = [](uint64_t pc) {
      return uint64_t{self()->script.storeAndBranch.count(pc) != 0};
    };
    o.IsDeferredStoreAfter = [](uint64_t pc, uint64_t) {
      return self()->script.storesAfter.count(pc) != 0;
    };
    o.DeferredBlockNextPC = [](uint64_t pc) { return pc + 2; };
    o.DeferredMoveSource = [](uint64_t pc) { return pc + 0x100; };
    o.DeferredDescriptorTarget = nullptr;
  }

  ~BlockWorld() {
    for (int32_t i = 0; i < 2; ++i) {
      i == 0 ? store_->usePrimary() : store_->useLookahead();
      store_->task()->dtrace.reset();
      store_->addressSpace()->elfInfo = nullptr;
    }
    store_.reset();
    // The blocks are the test's own, not the image's.
    for (uint32_t i = 0; i < image_->patchCount; ++i) image_->patches[i].block = nullptr;
    delete image_;
    self() = nullptr;
  }
  BlockWorld(const BlockWorld&) = delete;
  BlockWorld& operator=(const BlockWorld&) = delete;

  // The back end answers DeferredDescriptorTarget from script.targets (all
  // ones for a descriptor it does not know).
  void provideDescriptorTargets() {
    store_->ops().DeferredDescriptorTarget = [](uint64_t d) {
      auto& m = self()->script.targets;
      auto it = m.find(d);
      return it != m.end() ? it->second : ~uint64_t{0};
    };
  }

  // A block decoded from bytes (kept in a buffer of exactly their length).
  DTraceInstBlock* build(const std::vector<uint8_t>& bytes, uint64_t patchAddress,
                         uint64_t* implicitStart = nullptr) {
    auto exact = std::make_unique<uint8_t[]>(bytes.size() == 0 ? 1 : bytes.size());
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    auto block = std::make_unique<DTraceInstBlock>();
    dt_current_as = store_->addressSpace();
    const uint64_t s = buildDTraceInstBlock(block.get(), exact.get(),
                                            static_cast<uint32_t>(bytes.size()), patchAddress);
    if (implicitStart != nullptr) *implicitStart = s;
    buffers_.push_back(std::move(exact));
    blocks_.push_back(std::move(block));
    return blocks_.back().get();
  }

  // Gives the image kind-10 patches over [start, end) for these blocks.
  void setBlockPatches(const std::vector<std::pair<std::pair<uint64_t, uint64_t>,
                                                   DTraceInstBlock*>>& patches) {
    for (uint32_t i = 0; i < image_->patchCount; ++i) image_->patches[i].block = nullptr;
    gen_free_hook(image_->patches);
    image_->patches = static_cast<PatchEntry*>(
        gen_alloc_hook(static_cast<int64_t>(patches.size() + 1), sizeof(PatchEntry)));
    image_->patchCount = image_->patchCapacity = static_cast<uint32_t>(patches.size());
    for (size_t i = 0; i < patches.size(); ++i)
      image_->patches[i] = {patches[i].first.first, patches[i].first.second,
                            PATCH_KIND_DTRACE_BLOCK, 0, nullptr, patches[i].second};
    std::memset(image_->descriptorCache, 0, sizeof image_->descriptorCache);
  }

  // Makes the block's list the task's current list.
  void enter(DTraceInstBlock* block) {
    TaskDTraceState* st = state();
    st->deferredBlock = block;
    st->deferredCursor = block->count > 0 ? block->items : nullptr;
    st->deferredEnd = block->count > 0 ? block->items + block->count : nullptr;
  }

  storetest::StoreWorld& store() { return *store_; }
  DemuxCoreState* core() { return store_->core(); }
  TaskDTraceState* state() { return store_->state(); }
  DemuxAddressSpace* addressSpace() { return store_->addressSpace(); }
  DemuxELFInfo* image() { return image_; }
  DTArchOps& ops() { return store_->ops(); }

  BlockScript script;

 private:
  // An image with DTrace support, made without the history output.
  static DemuxELFInfo* makeImage() {
    const uint8_t saved = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    auto* image = new DemuxELFInfo("/fixture/blocks", true);
    xswitch_values[XSW_VantrelCreatesHvsFile] = saved;
    return image;
  }
  static BlockWorld*& self() {
    static BlockWorld* p = nullptr;
    return p;
  }
  std::unique_ptr<Vantrel> primary_;
  std::unique_ptr<storetest::StoreWorld> store_;
  DemuxELFInfo* image_;
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  std::vector<std::unique_ptr<DTraceInstBlock>> blocks_;
};

// Description bytes: words of the world's size in the target's byte order.
class Desc {
 public:
  Desc& byte(uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  Desc& word(uint64_t v) {
    const int32_t n = demux_dtrace_word_size == 8 ? 8 : 4;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t shift = demux_target_big_endian != 0 ? 8 * (n - 1 - i) : 8 * i;
      bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
  }
  Desc& half(uint16_t v) {
    if (demux_target_big_endian != 0) {
      bytes.push_back(static_cast<uint8_t>(v >> 8));
      bytes.push_back(static_cast<uint8_t>(v));
    } else {
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// What a block lookup answers for pc.
struct Found {
  int32_t kind;
  uint64_t start;
  uint64_t end;
  bool has274;
  bool has275;
};

inline Found find(BlockWorld& w, uint64_t pc) {
  Found f{};
  f.kind = findDTraceInstBlock(w.addressSpace(), pc, &f.start, &f.end, &f.has274, &f.has275);
  return f;
}

}  // namespace instblocktest
