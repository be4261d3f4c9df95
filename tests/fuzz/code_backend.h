// What the PowerPC, ARM and AArch64 code targets share: the code bytes as the
// text of an image read through the code-read hooks, and every operation of
// the selected back end that takes a PC asked at every word of the text. A
// back end's panic ends the call for that word only.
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

inline std::vector<uint32_t> registers;

inline void probe(uint64_t pc, uint64_t end) {
  const DTArchOps* o = dt_arch_ops;
  DemuxAddressSpace* a = as();
  int32_t reg = 0, width = 0, words = 0;
  uint64_t start = 0, target = 0;
  if (o->PreviousPC != nullptr) o->PreviousPC(pc);
  const uint64_t next = o->NextPC != nullptr ? o->NextPC(pc) : 0;
  if (o->IsInstrumentationStoreWithSourceReg != nullptr)
    o->IsInstrumentationStoreWithSourceReg(pc, &reg);
  if (o->IsInstrumentationLoad != nullptr) o->IsInstrumentationLoad(pc);
  if (o->FragmentedStoreInstrumentationInternal_ != nullptr)
    o->FragmentedStoreInstrumentationInternal_(pc, &width, &words, 0);
  if (o->StoreHasntHappenedYet != nullptr) o->StoreHasntHappenedYet(pc);
  if (o->PreimageLoaded != nullptr) o->PreimageLoaded(pc, &width);
  if (o->DetectControlWordInstrumentation != nullptr) o->DetectControlWordInstrumentation(pc);
  if (o->DetectSeparatedVolatile != nullptr) o->DetectSeparatedVolatile(pc);
  if (o->DetectVolatile != nullptr) o->DetectVolatile(pc);
  if (o->DetectLargeVolatileLoad != nullptr) o->DetectLargeVolatileLoad(pc);
  if (o->DetectBasicBlockPrologue != nullptr) o->DetectBasicBlockPrologue(pc, &start);
  if (o->IsConditionalStore != nullptr) o->IsConditionalStore(a, pc);
  if (o->GetConditionalStoreDest != nullptr) o->GetConditionalStoreDest(a, pc);
  if (o->IsEndOfBasicBlock != nullptr) o->IsEndOfBasicBlock(pc);
  if (o->IsUnconditionalBranchAndLinkToImmediate != nullptr)
    o->IsUnconditionalBranchAndLinkToImmediate(a, pc);
  if (o->GetVolatileDestinationRegister != nullptr) o->GetVolatileDestinationRegister(a, pc);
  if (o->PCIsBranchToUninstrumentedCode != nullptr)
    o->PCIsBranchToUninstrumentedCode(a, pc, &target);
  if (o->IsStore != nullptr) o->IsStore(pc);
  if (o->PCBeforeBranchPair != nullptr) o->PCBeforeBranchPair(pc, next);
  if (o->StackEntryPrologueStart != nullptr) o->StackEntryPrologueStart(pc);
  if (o->BlockStartFromPC != nullptr) o->BlockStartFromPC(a, pc, nullptr, nullptr);
  if (o->IsInstrumentedPC != nullptr) o->IsInstrumentedPC(a, pc, nullptr, nullptr);
  if (o->FunctionEpilogueSPAdjustmentFromPC != nullptr) o->FunctionEpilogueSPAdjustmentFromPC(pc);
  // The register record as the decoder keeps it, the PC in its slot; made
  // once per input (it is large), so each PC sees what the ones before it
  // left.
  std::vector<uint32_t>& regs = registers;
  if (o->regTable != nullptr && o->regTable[DT_REG_PC].low < regs.size())
    regs[o->regTable[DT_REG_PC].low] = static_cast<uint32_t>(pc);
  if (o->BranchLikelyToDiverge != nullptr)
    o->BranchLikelyToDiverge(a, pc, target, nullptr, regs.data());
  if (o->SpecialSimulation != nullptr) o->SpecialSimulation(a, regs.data());
  if (o->InstrumentationSequenceStart != nullptr) o->InstrumentationSequenceStart(a, pc);
  if (o->InstrumentationSequenceEnd != nullptr) o->InstrumentationSequenceEnd(a, pc);
  uint64_t value = 0;
  if (o->HandleVolatileLoadPayload != nullptr) {
    o->HandleVolatileLoadPayload(pc, 0, &value, 0x1122334455667788ull, 4, false, 0);
    o->HandleVolatileLoadPayload(pc, 0, &value, 0x1122334455667788ull, 8, true, 358);
  }
  uint64_t backStep = pc;
  if (o->BackStepPCAdjustment != nullptr) o->BackStepPCAdjustment(&backStep);
  if (o->IgnorePCBreakpoint != nullptr) o->IgnorePCBreakpoint(a, pc);
  if (o->DetectAtomicInstrumentation != nullptr) {
    int32_t kind = 0, src1 = 0, src2 = 0, status = 0, count = 0, scratch = 0, two = 0;
    uint64_t s = 0, s8 = 0, sc = 0, s8b = 0;
    bool beyond = false;
    uint32_t control = 0;
    const DTAtomicOuts outs{&kind, &s,     &s8,      &sc,     &s8b,      &src1,   &src2,
                            &status, &count, &scratch, &beyond, &control, &two};
    o->DetectAtomicInstrumentation(pc, &outs);
    const DTAtomicOuts none{};
    o->DetectAtomicInstrumentation(pc, &none);
  }
  if (o->IsUnconditionalBranch != nullptr) o->IsUnconditionalBranch(a, pc);
  if (o->IsBranch != nullptr) o->IsBranch(a, pc);
  if (o->CountInstructions != nullptr) {
    o->CountInstructions(a, pc, end);
    o->CountInstructions(a, pc, pc + 16);
  }
  if (o->PreviousPCCouldBeAtDifferentStackDepth != nullptr)
    o->PreviousPCCouldBeAtDifferentStackDepth(pc);
  if (o->IsDangerousPcChangeDest != nullptr) o->IsDangerousPcChangeDest(pc);
  if (o->DTraceEatCountAtPC != nullptr) o->DTraceEatCountAtPC(a, pc);
  if (o->CallAddressFromFEEDescriptor != nullptr) o->CallAddressFromFEEDescriptor(pc);
  if (o->IsStreamStartInstruction != nullptr) o->IsStreamStartInstruction(pc);
  if (o->DeferredDescriptorTarget != nullptr) o->DeferredDescriptorTarget(pc);
  if (o->DeferredBlockNextPC != nullptr) o->DeferredBlockNextPC(pc);
  if (o->IsDeferredStoreAfter != nullptr) o->IsDeferredStoreAfter(pc, pc + 4);
  if (o->IsStoreAndBranchFromDeferred != nullptr) o->IsStoreAndBranchFromDeferred(pc);
  if (o->DeferredMoveSource != nullptr) o->DeferredMoveSource(pc);
  uint32_t sizeWord = 0;
  if (o->StorePreimageIsSegmented != nullptr) {
    o->StorePreimageIsSegmented(4, a, pc, &sizeWord);
    o->StorePreimageIsSegmented(8, a, pc, &sizeWord);
  }
  if (o->EndOfBasicBlock != nullptr) {
    o->EndOfBasicBlock(pc, 0);
    if (next != 0) o->EndOfBasicBlock(pc, next);
    // A limit that is no instruction's start may panic: last, so that it
    // cuts nothing short.
    o->EndOfBasicBlock(pc, end);
  }
}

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
  // One guarded call walks the words; after a panic the walk goes on at
  // the next word in a new call (a call per word cost two system calls).
  const uint64_t end = kTextBase + n;
  volatile uint64_t at = kTextBase;  // read after a fatal exit
  for (uint64_t from = kTextBase; from < end; from = at + 4)
    fuzz::guarded(
        [&] {
          for (uint64_t pc = from; pc < end; pc += 4) {
            at = pc;
            probe(pc, end);
          }
          at = end;
        },
        forget);

  forget();
  space.image = nullptr;
  dt_current_as = nullptr;
  image->~DemuxELFInfo();
  return 0;
}

}  // namespace fuzz_code
