// The generic back end: targets whose instrumentation the decoder does not
// understand pass the set-up; stepping between instructions works, and every
// other question stops the process with an assertion naming the operation,
// so a log that needs instruction decoding fails at its first question
// instead of producing wrong output.
#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"

namespace {

// Each use turns into a complete function whose parameters are unnamed, since the body never reads
// them; the variadic part carries the whole parameter type list, commas included. The operation's
// name is stringised and joined to the literal, so GENERIC_STUB(int32_t, IsStore, uint64_t)
// defines int32_t IsStore(uint64_t) with the message "IsStore not yet implemented.\n". The return
// of 0 is there to satisfy the signature and is no answer to the question; it converts to false
// for the bool stubs. A new stub also needs its own entry in kGenericOps with a matching
// signature, because a pointer slot left out of the initialiser ends up null and loses the named
// message.
#define GENERIC_STUB(ret, name, ...)                    \
  ret name(__VA_ARGS__) {                               \
    GEN_ASSERT(false, #name " not yet implemented.\n"); \
    return 0;                                           \
  }

// Steps back by a fixed 4 bytes without reading the instruction, so 0x1000 gives 0xFFC. The
// arithmetic is unsigned and unchecked: a pc below 4 wraps to the top of the 64-bit range, and a
// misaligned pc stays misaligned.
uint64_t PreviousPC(uint64_t pc) { return pc - 4; }
// Exact inverse of PreviousPC, so a step forward and a step back return to the same pc. The result
// is the next address in memory order, 0x1004 after 0x1000, and not the target of a branch at pc.
uint64_t NextPC(uint64_t pc) { return pc + 4; }
// Hands the core number back unchanged and ignores the second argument: (2, 7) gives 2. It is
// written out by hand because a GENERIC_STUB here would assert as soon as the CPU type is set, and
// this back end has to get through that step.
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

// The generic back end's operations, in the record's order; a null slot is
// an operation this architecture does not provide.
static const DTArchOps kGenericOps = {
    .regTable = nullptr,
    .numRegs = 0,
    .regStateWords = 0,
    .tempRegsBlock = 0,
    .eatLimit = 0,
    .eatsBeforeStore = 0,
    .wrappedBlockWords = 0,
    .callStackDelta = 0,
    .volatileInline = 0,
    .patchBlocks = 0,
    .PreviousPC = PreviousPC,
    .NextPC = NextPC,
    .IsInstrumentationStoreWithSourceReg = IsInstrumentationStoreWithSourceReg,
    .IsInstrumentationLoad = IsInstrumentationLoad,
    .FragmentedStoreInstrumentationInternal_ = FragmentedStoreInstrumentationInternal_,
    .StoreHasntHappenedYet = StoreHasntHappenedYet,
    .PreimageLoaded = PreimageLoaded,
    .DetectControlWordInstrumentation = DetectControlWordInstrumentation,
    .DetectSeparatedVolatile = DetectSeparatedVolatile,
    .DetectVolatile = DetectVolatile,
    .DetectLargeVolatileLoad = DetectLargeVolatileLoad,
    .DetectBasicBlockPrologue = DetectBasicBlockPrologue,
    .IsConditionalStore = IsConditionalStore,
    .GetConditionalStoreDest = GetConditionalStoreDest,
    .DidConditionalStoreSucceed = DidConditionalStoreSucceed,
    .IsEndOfBasicBlock = IsEndOfBasicBlock,
    .IsUnconditionalBranchAndLinkToImmediate = IsUnconditionalBranchAndLinkToImmediate,
    .GetVolatileDestinationRegister = GetVolatileDestinationRegister,
    .PCIsBranchToUninstrumentedCode = PCIsBranchToUninstrumentedCode,
    .IsStore = IsStore,
    .EndOfBasicBlock = EndOfBasicBlock,
    .PCBeforeBranchPair = nullptr,
    .StackEntryPrologueStart = StackEntryPrologueStart,
    .BlockStartFromPC = BlockStartFromPC,
    .IsInstrumentedPC = nullptr,
    .FunctionEpilogueSPAdjustmentFromPC = FunctionEpilogueSPAdjustmentFromPC,
    .BranchLikelyToDiverge = BranchLikelyToDiverge,
    .SpecialSimulation = SpecialSimulation,
    .SetCpuType = SetCpuType,
    .InstrumentationSequenceStart = nullptr,
    .InstrumentationSequenceEnd = nullptr,
    .MapRegister = MapRegister,
    .RegisterRangeWritten = nullptr,
    .HandleVolatileLoadPayload = HandleVolatileLoadPayload,
    .BackStepPCAdjustment = BackStepPCAdjustment,
    .IgnorePCBreakpoint = IgnorePCBreakpoint,
    .DetectAtomicInstrumentation = DetectAtomicInstrumentation,
    .ProcessBackendData = ProcessBackendData,
    .GetRegIndex = GetRegIndex,
    .SaveRestoreRegisters = nullptr,
    .IsUnconditionalBranch = IsUnconditionalBranch,
    .IsBranch = IsBranch,
    .CountInstructions = CountInstructions,
    .PreviousPCCouldBeAtDifferentStackDepth = PreviousPCCouldBeAtDifferentStackDepth,
    .IsDangerousPcChangeDest = IsDangerousPcChangeDest,
    .DTraceEatCountAtPC = nullptr,
    .CallAddressFromFEEDescriptor = CallAddressFromFEEDescriptor,
    .VerifySimulatedRegisters = nullptr,
    .IsStreamStartInstruction = nullptr,
    .DeferredDescriptorTarget = nullptr,
    .DeferredBlockNextPC = nullptr,
    .IsDeferredStoreAfter = nullptr,
    .IsStoreAndBranchFromDeferred = nullptr,
    .DeferredMoveSource = nullptr,
    .StorePreimageIsSegmented = StorePreimageIsSegmented,
};

// Has to run before operations are called through dt_arch_ops on such a target. Only a pointer is
// stored: kGenericOps is constant and has static storage, so it stays valid for the life of the
// process, nothing needs freeing, and a second call changes nothing.
void ta_dt_arch_generic_init() {
  // The whole record is replaced: nothing of an earlier target's back end
  // stays behind as this one's.
  dt_arch_ops = &kGenericOps;
}

// Lets a caller find out beforehand whether a block question would end in one of the asserting
// stubs. The test compares the record's address and not its contents, so it turns false once
// ta_dt_arch_generic_init has run and stays so until another record is installed. Every other
// pointer value gives true, null included, so a true result is meaningful only after a back end
// has been chosen.
bool dt_arch_answers_block_questions() { return dt_arch_ops != &kGenericOps; }
