// The x86-64 back end over arbitrary code bytes: from 16 consecutive offsets
// of a readable text range, the single-instruction decode, the block decode,
// the block-start search, the cached lookups and the back end's operations
// that take a PC. The back end's panics end the process through the exit hook;
// here they end that operation at that offset, which is a normal outcome.
//
// Input: a script (harness.h) then the code bytes. Script bytes: where the
// text starts past 0x400000 (low four bits) and which 16 offsets are walked
// (high four bits: from 16 times their value); then pairs of bytes
// (little-endian) naming offsets that become the image's own block starts
// (at most four). The code is cut to kMaxCode bytes.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "arch/ta_dt_arch.h"
#include "arch/x64_blocks.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "harness.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// A walked offset's blocks, counts and block-start searches run over the
// whole code: 256 bytes hold many blocks and keep an input to a fraction of
// a millisecond.
constexpr size_t kMaxCode = 256;
constexpr uint64_t kTextBase = 0x400000;
// Each walked offset costs a block decode and its end searched three times
// over, with a block-start search behind every lookup that finds no block:
// walking all 256 offsets took 16 ms an input. The code around the walk
// stays whole, for the searches back to a block start and the blocks that
// run on past it; the script chooses the 16 offsets, so every offset is
// still reached, by some input.
constexpr uint64_t kWalk = 16;

// The address space is only a key to the back end; the code-read hooks
// find its image through it.
struct Space {
  DemuxELFInfo* image;
};
Space space;

// The image of one input lives in the same storage as the one before: a
// fresh 120 KiB block per input, zeroed page by page, was a large part of
// what an input cost.
alignas(DemuxELFInfo) unsigned char image_storage[sizeof(DemuxELFInfo)];

DemuxAddressSpace* as() { return reinterpret_cast<DemuxAddressSpace*>(&space); }

// What one offset leaves behind is dropped before the next input; after a
// panic at once, as the harness then frees what the call allocated.
void forget() {
  x64ReleaseDecodeCache();
  dt_ReleaseBlockStarts();
}

// After a fatal exit: the caches stay when the call made no block the
// harness now frees.
void forget_after_fatal() {
  if (fuzz::fatal_call_left_blocks()) forget();
}

void check(bool ok) {
  if (!ok) std::abort();
}

void check_chain(X64Inst* first, X64Inst* last, int32_t count) {
  int32_t n = 0;
  X64Inst* prev = nullptr;
  for (X64Inst* i = first; i != nullptr; i = i->next) {
    check(i->prev == prev);
    check(x64Length(i) >= 1);
    if (prev != nullptr) check(i->pc == prev->pc + static_cast<uint64_t>(x64Length(prev)));
    prev = i;
    ++n;
  }
  check(prev == last);
  check(n == count);
}

// The next instruction's address at the offset being walked, for the
// steps after the one that asked (kept outside the calls, as a step after a
// panic still uses it).
uint64_t next_pc = 0;

// Step k at pc: the lookups, then the back end's operations.
void probe(uint64_t pc, uint64_t end, int32_t k) {
  const DTArchOps* o = dt_arch_ops;
  switch (k) {
    case 0: {
      next_pc = 0;
      X64Inst* one = x64DecodeInstruction(as(), pc);
      if (one != nullptr) check(x64Length(one) >= 1);
      x64FreeInstructions(one);
      break;
    }
    case 1: {
      X64Inst* last = nullptr;
      int32_t count = 0;
      X64Inst* first = x64DecodeBlock(as(), pc, &last, &count);
      if (first != nullptr) {
        check(first->pc == pc);
        check_chain(first, last, count);
      }
      x64FreeInstructions(first);
      break;
    }
    case 2:
      check(x64FindBlockStart(as(), pc) <= pc);
      break;
    case 3:
      if (X64Block* b = x64LookupBlock(as(), pc)) {
        check(b->start <= pc && pc < b->end);
        check_chain(b->first, b->last, b->count);
      }
      break;
    case 4:
      if (X64Inst* found = x64FindInstruction(as(), pc)) check(found->pc == pc);
      break;
    case 5:
      next_pc = o->NextPC(pc);
      check(next_pc == 0 || next_pc > pc);
      break;
    case 6:
      check(o->PreviousPC(pc) < pc);
      break;
    case 7: o->IsEndOfBasicBlock(pc); break;
    case 8: o->EndOfBasicBlock(pc, 0); break;
    case 9:
      if (next_pc != 0) o->EndOfBasicBlock(pc, next_pc);
      break;
    case 10: o->BlockStartFromPC(as(), pc, nullptr, nullptr); break;
    case 11: {
      uint64_t sequenceStart = 0;
      o->DetectBasicBlockPrologue(pc, &sequenceStart);
      break;
    }
    case 12: o->StackEntryPrologueStart(pc); break;
    case 13: o->CountInstructions(as(), pc, end); break;
    case 14: o->CountInstructions(as(), pc, pc + 16); break;
    case 15: o->IsBranch(as(), pc); break;
    case 16: o->IsUnconditionalBranch(as(), pc); break;
    case 17: o->IsStore(pc); break;
    case 18: o->DetectControlWordInstrumentation(pc); break;
    case 19: o->InstrumentationSequenceStart(as(), pc); break;
    case 20: o->InstrumentationSequenceEnd(as(), pc); break;
    case 21: o->IsDangerousPcChangeDest(pc); break;
    case 22: o->PreviousPCCouldBeAtDifferentStackDepth(pc); break;
    case 23: o->FunctionEpilogueSPAdjustmentFromPC(pc); break;
    case 24: o->DTraceEatCountAtPC(as(), pc); break;
    case 25: o->DeferredDescriptorTarget(pc); break;
    case 26: o->DeferredBlockNextPC(pc); break;
    case 27: o->IsStoreAndBranchFromDeferred(pc); break;
    case 28: o->IgnorePCBreakpoint(as(), pc); break;
    case 29: {
      uint64_t backStep = pc;
      o->BackStepPCAdjustment(&backStep);
      break;
    }
    case 30:
      // A limit that is no instruction's start panics.
      o->EndOfBasicBlock(pc, end);
      break;
    default:
      break;
  }
}
constexpr int32_t kSteps = 31;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  if (in.size == 0) return 0;
  const size_t n = in.size < kMaxCode ? in.size : kMaxCode;
  const uint8_t where = in.script.u8();
  const uint64_t base = kTextBase + (where & 0xF);
  const uint64_t walkStart = (where >> 4) * kWalk;

  fuzz::MemFile text(in.data, n);
  const uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  DemuxELFInfo* image = new (image_storage) DemuxELFInfo("/fuzz/x64prog", false);
  xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
  image->addTextRange(base, base + n, 0, text.path());
  for (int32_t i = 0; i < 4 && !in.script.empty(); ++i) {
    const uint32_t offset = in.script.u8() | static_cast<uint32_t>(in.script.u8()) << 8;
    if (offset < n) image->implicitBlockStarts.insert(base + offset);
  }
  space.image = image;
  dtrace_as_access.image = [](DemuxAddressSpace* a) {
    return reinterpret_cast<Space*>(a)->image;
  };
  demux_target_big_endian = 0;
  dt_current_as = as();
  ta_dt_arch_x64_init();

  // Every text page is loaded now, outside the guarded calls: the page
  // cache keeps its pages, which a panic must not take with it.
  uint8_t sink[64];
  for (uint64_t a = base; a < base + n; a += sizeof sink)
    x64ReadCode(as(), a, sink, static_cast<int32_t>(sizeof sink));

  // Every step at every chosen offset, in as few guarded calls as the
  // panics allow (a call per offset cost two system calls); a panic ends
  // that step only.
  const uint64_t end = base + n;
  const uint64_t first = base + walkStart;
  const uint64_t stop = first + kWalk < end ? first + kWalk : end;
  fuzz::walk_steps(first, stop, 1, kSteps, [end](uint64_t pc, int32_t k) { probe(pc, end, k); },
                   forget_after_fatal);

  forget();
  space.image = nullptr;
  dt_current_as = nullptr;
  image->~DemuxELFInfo();
  return 0;
}
