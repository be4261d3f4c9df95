// The decoding of a deferred-DTrace block description (a kind-10 patch
// entry's data) into pooled items, against a small arithmetic back end.
//
// Input: the first byte chooses the set-up (bit 0 big endian, bit 1 8-byte
// DTrace words, bit 2 the back end patches blocks, bit 3 the image has
// implicit block starts, bits 4-7 where the patch lies in its block); the
// rest is the description, in a buffer of exactly its length. Every input
// must give a block whose items and branch lists stay inside what was
// built, or end in one of the description's fatal texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_instblocks.h"
#include "dtrace/task_dtrace_state.h"
#include "harness.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// Blocks of 64 bytes from 0x1000 on, instructions of 4 bytes, the last one
// of each block its end; below 0x1000 no block start is known.
constexpr uint64_t kBlockBytes = 64;
constexpr uint64_t kCodeStart = 0x1000;

DTArchOps arithmetic_ops() {
  DTArchOps o{};
  o.PreviousPC = [](uint64_t pc) { return pc - 4; };
  o.NextPC = [](uint64_t pc) { return pc + 4; };
  o.BlockStartFromPC = [](DemuxAddressSpace*, uint64_t pc, void*, void*) {
    return pc < kCodeStart ? uint64_t{0} : pc & ~(kBlockBytes - 1);
  };
  o.IsEndOfBasicBlock = [](uint64_t pc) { return pc % kBlockBytes == kBlockBytes - 4; };
  o.DetectBasicBlockPrologue = [](uint64_t pc, uint64_t* start) {
    if (pc < kCodeStart || pc % kBlockBytes >= 8) return 0;
    *start = pc & ~(kBlockBytes - 1);
    return 1;
  };
  o.DetectControlWordInstrumentation = [](uint64_t pc) {
    return pc % 32 == 16 ? uint32_t{274} : pc % 32 == 20 ? uint32_t{275} : uint32_t{0};
  };
  o.DeferredBlockNextPC = [](uint64_t pc) { return pc + 2; };
  o.DeferredMoveSource = [](uint64_t pc) { return pc + 0x100; };
  return o;
}

struct World {
  DTArchOps ops = arithmetic_ops();
  DemuxELFInfo* image = nullptr;
  DemuxAddressSpace* as = nullptr;
};

World& world() {
  static World* w = [] {
    auto* made = new World();
    const uint8_t saved = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    made->image = new DemuxELFInfo("/fuzz/blocks", true);
    xswitch_values[XSW_VantrelCreatesHvsFile] = saved;
    made->as = new DemuxAddressSpace(7, 0, "app", false, true, false, false, false, nullptr, ~0ull,
                                     0, nullptr, nullptr, false, false);
    made->as->elfInfo = made->image;
    return made;
  }();
  return *w;
}

// Nothing of one input is left for the next: no cached block answers, no
// recorded block ends. The item pools go only now and then: a fresh pool
// per input would be most of the time spent.
void forget() {
  World& w = world();
  destroyInstBlockCache(w.as);
  w.image->implicitBlockStarts.clear();
  w.image->blockEnds.clear();
}

struct Run {
  const uint8_t* data;
  uint32_t size;
  uint64_t patch;
};

void check(const DTraceInstBlock& block, uint32_t size) {
  if (block.count < 0 || static_cast<uint32_t>(block.count) > size) std::abort();
  if (block.count > 0 && block.items == nullptr) std::abort();
  const uint32_t w = deferredWordSize();
  for (int32_t i = 0; i < block.count; ++i) {
    const DTraceInstItem& item = block.items[i];
    if (item.list == nullptr) continue;
    if (item.type != 128) std::abort();
    // The list ends with a 0 word inside what the sanitizer lets us read.
    for (const uint8_t* p = item.list; readDeferredWord(p) != 0; p += w) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  World& w = world();
  demux_target_big_endian = (flags & 1) != 0 ? 1 : 0;
  demux_dtrace_word_size = (flags & 2) != 0 ? 8 : 4;
  w.ops.patchBlocks = (flags & 4) != 0 ? 1 : 0;
  if ((flags & 8) != 0) w.image->implicitBlockStarts = {0x1040, 0x1090, 0x1200};
  dt_arch_ops = &w.ops;
  dt_current_as = w.as;

  // A buffer of exactly the description's length: a read past it is a
  // sanitizer report.
  const uint32_t n = static_cast<uint32_t>(size - 1);
  std::vector<uint8_t> description(data + 1, data + size);
  Run run{description.data(), n, 0x1008 + 4 * static_cast<uint64_t>(flags >> 4)};

  // The pool the description may fill is taken here, outside the guarded
  // call, by a description of as many bytes that ends at once: a pool taken
  // inside it would be freed by a fatal exit while still the current one.
  static uint32_t inputs = 0;
  if (++inputs % 1024 == 0) releaseDTraceInstBlockPools();
  std::vector<uint8_t> ends(n, 129);
  DTraceInstBlock reserved{};
  buildDTraceInstBlock(&reserved, ends.data(), n, run.patch);
  destroyInstBlockCache(w.as);

  fuzz::guarded(
      [&] {
        DTraceInstBlock block{};
        buildDTraceInstBlock(&block, run.data, run.size, run.patch);
        check(block, run.size);
      },
      forget);
  forget();
  dt_current_as = nullptr;
  dt_arch_ops = nullptr;
  return 0;
}
