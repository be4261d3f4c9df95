// The generic back end: targets whose instrumentation the decoder does not
// understand pass the set-up; stepping between instructions works, and every
// other question stops the process with an assertion naming the operation,
// so a log that needs instruction decoding fails at its first question
// instead of producing wrong output.
#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"

namespace {

#define GENERIC_STUB(ret, name, ...)                    \
  ret name(__VA_ARGS__) {                               \
    GEN_ASSERT(false, #name " not yet implemented.\n"); \
    return 0;                                           \
  }

uint64_t PreviousPC(uint64_t pc) { return pc - 4; }
uint64_t NextPC(uint64_t pc) { return pc + 4; }
int32_t SetCpuType(int32_t core_num, int32_t) { return core_num; }

GENERIC_STUB(bool, IsInstrumentationStoreWithSourceReg, uint64_t, int32_t*)
GENERIC_STUB(bool, IsInstrumentationLoad, uint64_t)
GENERIC_STUB(bool, FragmentedStoreInstrumentationInternal_, uint64_t, int32_t*, int32_t*, int32_t)
GENERIC_STUB(int32_t, StoreHasntHappenedYet, uint64_t)
GENERIC_STUB(bool, PreimageLoaded, uint64_t, int32_t*)
GENERIC_STUB(uint32_t, DetectControlWordInstrumentation, uint64_t)
GENERIC_STUB(uint32_t, DetectSeparatedVolatile, uint64_t)
GENERIC_STUB(uint32_t, DetectVolatile, uint64_t)
GENERIC_STUB(bool, DetectLargeVolatileLoad, uint64_t)
GENERIC_STUB(int32_t, DetectBasicBlockPrologue, uint64_t, uint64_t*)
GENERIC_STUB(int32_t, IsConditionalStore, DemuxAddressSpace*, uint64_t)
GENERIC_STUB(int32_t, GetConditionalStoreDest, DemuxAddressSpace*, uint64_t)
GENERIC_STUB(bool, DidConditionalStoreSucceed, uint64_t)
GENERIC_STUB(bool, IsEndOfBasicBlock, uint64_t)
GENERIC_STUB(bool, IsUnconditionalBranchAndLinkToImmediate, DemuxAddressSpace*, uint64_t)
GENERIC_STUB(int32_t, GetVolatileDestinationRegister, DemuxAddressSpace*, uint64_t)
GENERIC_STUB(bool, PCIsBranchToUninstrumentedCode, DemuxAddressSpace*, uint64_t, uint64_t*)
GENERIC_STUB(int32_t, IsStore, uint64_t)
GENERIC_STUB(uint64_t, EndOfBasicBlock, uint64_t, uint64_t)
GENERIC_STUB(uint64_t, StackEntryPrologueStart, uint64_t)
GENERIC_STUB(uint64_t, BlockStartFromPC, DemuxAddressSpace*, uint64_t, void*, void*)
GENERIC_STUB(int32_t, FunctionEpilogueSPAdjustmentFromPC, uint64_t)
GENERIC_STUB(bool, BranchLikelyToDiverge, DemuxAddressSpace*, uint64_t, uint64_t, void*,
             const uint32_t*)
GENERIC_STUB(bool, SpecialSimulation, DemuxAddressSpace*, uint32_t*)
GENERIC_STUB(int32_t, MapRegister, int32_t)
GENERIC_STUB(bool, HandleVolatileLoadPayload, uint64_t, uint32_t, uint64_t*, uint64_t, int32_t,
             bool, uint32_t)
GENERIC_STUB(uint64_t, BackStepPCAdjustment, uint64_t*)
GENERIC_STUB(bool, IgnorePCBreakpoint, DemuxAddressSpace*, uint64_t)
GENERIC_STUB(bool, DetectAtomicInstrumentation, uint64_t, const DTAtomicOuts*)
GENERIC_STUB(bool, ProcessBackendData, DemuxAddressSpace*, uint32_t, const uint32_t*, uint32_t)
GENERIC_STUB(bool, GetRegIndex, uint32_t, int32_t, int32_t, uint32_t*)
GENERIC_STUB(bool, IsUnconditionalBranch, DemuxAddressSpace*, uint64_t)
GENERIC_STUB(bool, IsBranch, DemuxAddressSpace*, uint64_t)
GENERIC_STUB(uint64_t, CountInstructions, DemuxAddressSpace*, uint64_t, uint64_t)
GENERIC_STUB(bool, PreviousPCCouldBeAtDifferentStackDepth, uint64_t)
GENERIC_STUB(bool, IsDangerousPcChangeDest, uint64_t)
GENERIC_STUB(uint64_t, CallAddressFromFEEDescriptor, uint64_t)
GENERIC_STUB(bool, StorePreimageIsSegmented, int32_t, DemuxAddressSpace*, uint64_t, uint32_t*)

#undef GENERIC_STUB

}  // namespace

void ta_dt_arch_generic_init() {
  // One record for the process: what an earlier target's back end filled
  // must not stay behind as this one's.
  dt_arch_ops_record = DTArchOps{};
  dt_arch_ops = &dt_arch_ops_record;
  DTArchOps& t = dt_arch_ops_record;
  t.PreviousPC = PreviousPC;
  t.NextPC = NextPC;
  t.IsInstrumentationStoreWithSourceReg = IsInstrumentationStoreWithSourceReg;
  t.IsInstrumentationLoad = IsInstrumentationLoad;
  t.FragmentedStoreInstrumentationInternal_ = FragmentedStoreInstrumentationInternal_;
  t.StoreHasntHappenedYet = StoreHasntHappenedYet;
  t.PreimageLoaded = PreimageLoaded;
  t.DetectControlWordInstrumentation = DetectControlWordInstrumentation;
  t.DetectSeparatedVolatile = DetectSeparatedVolatile;
  t.DetectVolatile = DetectVolatile;
  t.DetectLargeVolatileLoad = DetectLargeVolatileLoad;
  t.DetectBasicBlockPrologue = DetectBasicBlockPrologue;
  t.IsConditionalStore = IsConditionalStore;
  t.GetConditionalStoreDest = GetConditionalStoreDest;
  t.DidConditionalStoreSucceed = DidConditionalStoreSucceed;
  t.IsEndOfBasicBlock = IsEndOfBasicBlock;
  t.IsUnconditionalBranchAndLinkToImmediate = IsUnconditionalBranchAndLinkToImmediate;
  t.GetVolatileDestinationRegister = GetVolatileDestinationRegister;
  t.PCIsBranchToUninstrumentedCode = PCIsBranchToUninstrumentedCode;
  t.IsStore = IsStore;
  t.EndOfBasicBlock = EndOfBasicBlock;
  t.StackEntryPrologueStart = StackEntryPrologueStart;
  t.BlockStartFromPC = BlockStartFromPC;
  t.FunctionEpilogueSPAdjustmentFromPC = FunctionEpilogueSPAdjustmentFromPC;
  t.BranchLikelyToDiverge = BranchLikelyToDiverge;
  t.SpecialSimulation = SpecialSimulation;
  t.SetCpuType = SetCpuType;
  t.MapRegister = MapRegister;
  t.HandleVolatileLoadPayload = HandleVolatileLoadPayload;
  t.BackStepPCAdjustment = BackStepPCAdjustment;
  t.IgnorePCBreakpoint = IgnorePCBreakpoint;
  t.DetectAtomicInstrumentation = DetectAtomicInstrumentation;
  t.ProcessBackendData = ProcessBackendData;
  t.GetRegIndex = GetRegIndex;
  t.IsUnconditionalBranch = IsUnconditionalBranch;
  t.IsBranch = IsBranch;
  t.CountInstructions = CountInstructions;
  t.PreviousPCCouldBeAtDifferentStackDepth = PreviousPCCouldBeAtDifferentStackDepth;
  t.IsDangerousPcChangeDest = IsDangerousPcChangeDest;
  t.CallAddressFromFEEDescriptor = CallAddressFromFEEDescriptor;
  t.StorePreimageIsSegmented = StorePreimageIsSegmented;
}
