// The store world with open trace streams, an image whose block at 0x1000
// (eight 4-byte instructions, up to 0x1020) holds traced addresses, a
// back end that knows which code is instrumented (0x1000 ... 0x1FFF) and
// where blocks start, and a register table (PC in register 0, return
// address in register 1). For the block tracer's tests and its probe.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "dtrace/vantrel_dtrace.h"
#include "store_world.h"

namespace blocktest {

constexpr uint64_t kBlock = 0x1000;
constexpr uint64_t kBlockEnd = 0x1020;  // the address after the block
constexpr uint64_t kCodeEnd = 0x2000;   // instrumented code: [kBlock, kCodeEnd)

class BlockWorld {
 public:
  // traced: the image's traced addresses (ascending).
  // dir: where the streams go ("" for none, and no image either).
  explicit BlockWorld(const std::string& dir, std::vector<uint64_t> traced = {})
      : world(4), image_(dir.empty() ? nullptr : new DemuxELFInfo("blocks.elf", true)) {
    self() = this;
    if (image_ != nullptr && !traced.empty()) {
      image_->breakdotCount = static_cast<uint32_t>(traced.size());
      image_->breakdots = static_cast<uint64_t*>(gen_alloc_hook(traced.size(), sizeof(uint64_t)));
      for (size_t i = 0; i < traced.size(); ++i) image_->breakdots[i] = traced[i];
    }
    world.usePrimary();
    world.addressSpace()->elfInfo = image_;
    DTArchOps& o = world.ops();
    static const DTArchRegPair table[5] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    o.regTable = table;
    o.numRegs = 8;
    o.EndOfBasicBlock = [](uint64_t start, uint64_t) {
      return start >= kBlock && start < kBlockEnd ? kBlockEnd - 4 : start;
    };
    o.IsEndOfBasicBlock = [](uint64_t pc) { return (pc & 0x1F) == 0x1C; };
    o.BlockStartFromPC = [](DemuxAddressSpace*, uint64_t pc, void*, void*) {
      return pc >= kBlock && pc < kCodeEnd ? pc & ~uint64_t{0x1F} : uint64_t{0};
    };
    o.DetectBasicBlockPrologue = [](uint64_t pc, uint64_t* start) {
      auto& m = self()->prologues;
      auto it = m.find(pc);
      if (it == m.end()) return 0;
      if (start != nullptr) *start = it->second.second;
      return it->second.first;
    };
    o.DTraceEatCountAtPC = nullptr;
    if (!dir.empty()) openDTraceOutput(dir.c_str(), 1);
  }
  ~BlockWorld() {
    closeDTraceOutput();
    world.usePrimary();
    world.addressSpace()->elfInfo = nullptr;
    delete image_;
    self() = nullptr;
  }
  BlockWorld(const BlockWorld&) = delete;
  BlockWorld& operator=(const BlockWorld&) = delete;

  // A register-state record in host order: the 56-byte head (type, length,
  // PC, owner the task's number) and one group of 32-bit registers from
  // register 0: the PC register, then the return address.
  std::vector<uint8_t> registerRecord(uint32_t type, uint64_t pc, uint64_t pcRegister,
                                      uint64_t returnAddress) {
    std::vector<uint8_t> r(56 + 12 + 8, 0);
    put(r, 0, type, 4);
    put(r, 4, static_cast<uint32_t>(r.size()), 4);
    put(r, 8, pc, 8);
    put(r, 24, storetest::StoreWorld::kUniqueTid, 8);
    put(r, 56, 0, 4);   // first register
    put(r, 60, 32, 4);  // width
    put(r, 64, 2, 4);   // count
    put(r, 68, pcRegister, 4);
    put(r, 72, returnAddress, 4);
    return r;
  }

  // DetectBasicBlockPrologue's answers: pc -> {kind, sequence start}.
  std::map<uint64_t, std::pair<int32_t, uint64_t>> prologues;
  storetest::StoreWorld world;

 private:
  static void put(std::vector<uint8_t>& r, size_t at, uint64_t v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static BlockWorld*& self() {
    static BlockWorld* p = nullptr;
    return p;
  }
  DemuxELFInfo* image_;
};

}  // namespace blocktest
