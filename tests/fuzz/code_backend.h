// What the PowerPC, ARM and AArch64 code targets share: the code bytes as the
// text of an image read through the code-read hooks, and every operation of
// the selected back end that takes a PC asked at every word of the text. A
// back end's panic ends that operation at that word only: several answer an
// operation asked out of turn (a load's destination at a word that is no
// load) with one, and the operations after it are still asked.
//
// Input: a script (harness.h) then the code bytes. Script bytes: flags (bit
// 0 big-endian target, bit 1 eight-byte DTrace words); the core number and
// processor the back end is told (SetCpuType). The code is cut to kMaxCode
// bytes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "harness.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace fuzz_code {

constexpr size_t kMaxCode = 512;
constexpr uint64_t kTextBase = 0x10000;

// The address space is only a key to the back end; the code-read hooks
// find its image through it.
struct Space {
  DemuxELFInfo* image;
};
inline Space space;

// The image of one input lives in the same storage as the one before: a
// fresh 120 KiB block per input, zeroed page by page, was a large part of
// what an input cost.
alignas(DemuxELFInfo) inline unsigned char image_storage[sizeof(DemuxELFInfo)];

inline DemuxAddressSpace* as() { return reinterpret_cast<DemuxAddressSpace*>(&space); }

inline void forget() { dt_ReleaseBlockStarts(); }

// After a fatal exit: the block starts cached before the call stay, unless
// the call made blocks the harness now frees (emptying the table walks all
// its buckets, a large part of a panic's cost).
inline void forget_after_fatal() {
  if (fuzz::fatal_call_left_blocks()) forget();
}

inline std::vector<uint32_t> registers;

// What one word's operations hand on to the ones after them; kept outside
// the calls, so that an operation after a panic still sees them.
struct Word {
  uint64_t next;
  uint64_t target;
};
inline Word word;

// Operation k of the selected back end at pc (those it does not have are
// skipped).
inline void probe(uint64_t pc, uint64_t end, int32_t k) {
  const DTArchOps* o = dt_arch_ops;
  DemuxAddressSpace* a = as();
  int32_t reg = 0, width = 0, words = 0;
  uint64_t start = 0;
  switch (k) {
    case 0:
      word = Word{};
      if (o->PreviousPC != nullptr) o->PreviousPC(pc);
      break;
    case 1:
      if (o->NextPC != nullptr) word.next = o->NextPC(pc);
      break;
    case 2:
      if (o->IsInstrumentationStoreWithSourceReg != nullptr)
        o->IsInstrumentationStoreWithSourceReg(pc, &reg);
      break;
    case 3:
      if (o->IsInstrumentationLoad != nullptr) o->IsInstrumentationLoad(pc);
      break;
    case 4:
      if (o->FragmentedStoreInstrumentationInternal_ != nullptr)
        o->FragmentedStoreInstrumentationInternal_(pc, &width, &words, 0);
      break;
    case 5:
      if (o->StoreHasntHappenedYet != nullptr) o->StoreHasntHappenedYet(pc);
      break;
    case 6:
      if (o->PreimageLoaded != nullptr) o->PreimageLoaded(pc, &width);
      break;
    case 7:
      if (o->DetectControlWordInstrumentation != nullptr) o->DetectControlWordInstrumentation(pc);
      break;
    case 8:
      if (o->DetectSeparatedVolatile != nullptr) o->DetectSeparatedVolatile(pc);
      break;
    case 9:
      if (o->DetectVolatile != nullptr) o->DetectVolatile(pc);
      break;
    case 10:
      if (o->DetectLargeVolatileLoad != nullptr) o->DetectLargeVolatileLoad(pc);
      break;
    case 11:
      if (o->DetectBasicBlockPrologue != nullptr) o->DetectBasicBlockPrologue(pc, &start);
      break;
    case 12:
      if (o->IsConditionalStore != nullptr) o->IsConditionalStore(a, pc);
      break;
    case 13:
      if (o->GetConditionalStoreDest != nullptr) o->GetConditionalStoreDest(a, pc);
      break;
    case 14:
      if (o->IsEndOfBasicBlock != nullptr) o->IsEndOfBasicBlock(pc);
      break;
    case 15:
      if (o->IsUnconditionalBranchAndLinkToImmediate != nullptr)
        o->IsUnconditionalBranchAndLinkToImmediate(a, pc);
      break;
    case 16:
      if (o->GetVolatileDestinationRegister != nullptr) o->GetVolatileDestinationRegister(a, pc);
      break;
    case 17:
      if (o->PCIsBranchToUninstrumentedCode != nullptr)
        o->PCIsBranchToUninstrumentedCode(a, pc, &word.target);
      break;
    case 18:
      if (o->IsStore != nullptr) o->IsStore(pc);
      break;
    case 19:
      if (o->PCBeforeBranchPair != nullptr) o->PCBeforeBranchPair(pc, word.next);
      break;
    case 20:
      if (o->StackEntryPrologueStart != nullptr) o->StackEntryPrologueStart(pc);
      break;
    case 21:
      if (o->BlockStartFromPC != nullptr) o->BlockStartFromPC(a, pc, nullptr, nullptr);
      break;
    case 22:
      if (o->IsInstrumentedPC != nullptr) o->IsInstrumentedPC(a, pc, nullptr, nullptr);
      break;
    case 23:
      if (o->FunctionEpilogueSPAdjustmentFromPC != nullptr)
        o->FunctionEpilogueSPAdjustmentFromPC(pc);
      break;
    case 24: {
      // The register record as the decoder keeps it, the PC in its slot;
      // made once per input (it is large), so each PC sees what the ones
      // before it left.
      std::vector<uint32_t>& regs = registers;
      if (o->regTable != nullptr && o->regTable[DT_REG_PC].low < regs.size())
        regs[o->regTable[DT_REG_PC].low] = static_cast<uint32_t>(pc);
      if (o->BranchLikelyToDiverge != nullptr)
        o->BranchLikelyToDiverge(a, pc, word.target, nullptr, regs.data());
      break;
    }
    case 25:
      if (o->SpecialSimulation != nullptr) o->SpecialSimulation(a, registers.data());
      break;
    case 26:
      if (o->InstrumentationSequenceStart != nullptr) o->InstrumentationSequenceStart(a, pc);
      break;
    case 27:
      if (o->InstrumentationSequenceEnd != nullptr) o->InstrumentationSequenceEnd(a, pc);
      break;
    case 28:
    case 29: {
      uint64_t value = 0;
      if (o->HandleVolatileLoadPayload == nullptr) break;
      if (k == 28)
        o->HandleVolatileLoadPayload(pc, 0, &value, 0x1122334455667788ull, 4, false, 0);
      else
        o->HandleVolatileLoadPayload(pc, 0, &value, 0x1122334455667788ull, 8, true, 358);
      break;
    }
    case 30: {
      uint64_t backStep = pc;
      if (o->BackStepPCAdjustment != nullptr) o->BackStepPCAdjustment(&backStep);
      break;
    }
    case 31:
      if (o->IgnorePCBreakpoint != nullptr) o->IgnorePCBreakpoint(a, pc);
      break;
    case 32:
    case 33:
      if (o->DetectAtomicInstrumentation != nullptr) {
        int32_t kind = 0, src1 = 0, src2 = 0, status = 0, count = 0, scratch = 0, two = 0;
        uint64_t s = 0, s8 = 0, sc = 0, s8b = 0;
        bool beyond = false;
        uint32_t control = 0;
        const DTAtomicOuts outs{&kind, &s,     &s8,      &sc,     &s8b,      &src1,   &src2,
                                &status, &count, &scratch, &beyond, &control, &two};
        const DTAtomicOuts none{};
        o->DetectAtomicInstrumentation(pc, k == 32 ? &outs : &none);
      }
      break;
    case 34:
      if (o->IsUnconditionalBranch != nullptr) o->IsUnconditionalBranch(a, pc);
      break;
    case 35:
      if (o->IsBranch != nullptr) o->IsBranch(a, pc);
      break;
    case 36:
      if (o->CountInstructions != nullptr) o->CountInstructions(a, pc, end);
      break;
    case 37:
      if (o->CountInstructions != nullptr) o->CountInstructions(a, pc, pc + 16);
      break;
    case 38:
      if (o->PreviousPCCouldBeAtDifferentStackDepth != nullptr)
        o->PreviousPCCouldBeAtDifferentStackDepth(pc);
      break;
    case 39:
      if (o->IsDangerousPcChangeDest != nullptr) o->IsDangerousPcChangeDest(pc);
      break;
    case 40:
      if (o->DTraceEatCountAtPC != nullptr) o->DTraceEatCountAtPC(a, pc);
      break;
    case 41:
      if (o->CallAddressFromFEEDescriptor != nullptr) o->CallAddressFromFEEDescriptor(pc);
      break;
    case 42:
      if (o->IsStreamStartInstruction != nullptr) o->IsStreamStartInstruction(pc);
      break;
    case 43:
      if (o->DeferredDescriptorTarget != nullptr) o->DeferredDescriptorTarget(pc);
      break;
    case 44:
      if (o->DeferredBlockNextPC != nullptr) o->DeferredBlockNextPC(pc);
      break;
    case 45:
      if (o->IsDeferredStoreAfter != nullptr) o->IsDeferredStoreAfter(pc, pc + 4);
      break;
    case 46:
      if (o->IsStoreAndBranchFromDeferred != nullptr) o->IsStoreAndBranchFromDeferred(pc);
      break;
    case 47:
      if (o->DeferredMoveSource != nullptr) o->DeferredMoveSource(pc);
      break;
    case 48:
    case 49:
      if (o->StorePreimageIsSegmented != nullptr) {
        uint32_t sizeWord = 0;
        o->StorePreimageIsSegmented(k == 48 ? 4 : 8, a, pc, &sizeWord);
      }
      break;
    case 50:
      if (o->EndOfBasicBlock != nullptr) o->EndOfBasicBlock(pc, 0);
      break;
    case 51:
      if (o->EndOfBasicBlock != nullptr && word.next != 0) o->EndOfBasicBlock(pc, word.next);
      break;
    case 52:
      // A limit that is no instruction's start may panic.
      if (o->EndOfBasicBlock != nullptr) o->EndOfBasicBlock(pc, end);
      break;
    default:
      break;
  }
}
constexpr int32_t kSteps = 53;

// One input for the back end that init selects.
inline int run(const uint8_t* data, size_t size, void (*init)()) {
  fuzz::init();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  if (in.size < 4) return 0;
  size_t n = in.size < kMaxCode ? in.size : kMaxCode;
  n &= ~size_t{3};
  const uint8_t flags = in.script.u8();
  const int32_t coreNum = in.script.u8();
  const int32_t coreProc = in.script.u8();

  fuzz::MemFile text(in.data, n);
  const uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  DemuxELFInfo* image = new (image_storage) DemuxELFInfo("/fuzz/codeprog", false);
  xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
  image->addTextRange(kTextBase, kTextBase + n, 0, text.path());
  space.image = image;
  dtrace_as_access.image = [](DemuxAddressSpace* a) {
    return reinterpret_cast<Space*>(a)->image;
  };
  demux_target_big_endian = (flags & 1) != 0 ? 1 : 0;
  demux_dtrace_word_size = (flags & 2) != 0 ? 8 : 4;
  dt_current_as = as();
  init();
  // Outside the guarded calls: the storage outlives them.
  registers.assign(dt_arch_ops->regStateWords + 64u, 0);

  // Every text page is loaded now, outside the guarded calls: the page
  // cache keeps its pages, which a panic must not take with it.
  for (uint64_t pc = kTextBase; pc < kTextBase + n; pc += 4) {
    uint32_t w = 0;
    dt_ReadCodeWordAS(as(), pc, w);
  }
  fuzz::guarded([&] { dt_arch_ops->SetCpuType(coreNum, coreProc); }, forget);
  // Every operation at every word, in as few guarded calls as the panics
  // allow (a call per word cost two system calls).
  const uint64_t end = kTextBase + n;
  fuzz::walk_steps(kTextBase, end, 4, kSteps, [end](uint64_t pc, int32_t k) { probe(pc, end, k); },
                   forget_after_fatal);

  forget();
  space.image = nullptr;
  dt_current_as = nullptr;
  image->~DemuxELFInfo();
  return 0;
}

}  // namespace fuzz_code
