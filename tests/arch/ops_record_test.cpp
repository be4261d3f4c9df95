// Each back end's operations as its set-up installs them, field by field:
// the header values, the register table, and for every slot the function it
// holds, named through the program's own debug information by addr2line
// (an outside tool), or null.
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "support/child.h"

namespace {

// The slots in the record's order.
const char* const kSlotNames[DT_ARCH_SLOT_COUNT] = {
    "PreviousPC",
    "NextPC",
    "IsInstrumentationStoreWithSourceReg",
    "IsInstrumentationLoad",
    "FragmentedStoreInstrumentationInternal_",
    "StoreHasntHappenedYet",
    "PreimageLoaded",
    "DetectControlWordInstrumentation",
    "DetectSeparatedVolatile",
    "DetectVolatile",
    "DetectLargeVolatileLoad",
    "DetectBasicBlockPrologue",
    "IsConditionalStore",
    "GetConditionalStoreDest",
    "DidConditionalStoreSucceed",
    "IsEndOfBasicBlock",
    "IsUnconditionalBranchAndLinkToImmediate",
    "GetVolatileDestinationRegister",
    "PCIsBranchToUninstrumentedCode",
    "IsStore",
    "EndOfBasicBlock",
    "PCBeforeBranchPair",
    "StackEntryPrologueStart",
    "BlockStartFromPC",
    "IsInstrumentedPC",
    "FunctionEpilogueSPAdjustmentFromPC",
    "BranchLikelyToDiverge",
    "SpecialSimulation",
    "SetCpuType",
    "InstrumentationSequenceStart",
    "InstrumentationSequenceEnd",
    "MapRegister",
    "RegisterRangeWritten",
    "HandleVolatileLoadPayload",
    "BackStepPCAdjustment",
    "IgnorePCBreakpoint",
    "DetectAtomicInstrumentation",
    "ProcessBackendData",
    "GetRegIndex",
    "SaveRestoreRegisters",
    "IsUnconditionalBranch",
    "IsBranch",
    "CountInstructions",
    "PreviousPCCouldBeAtDifferentStackDepth",
    "IsDangerousPcChangeDest",
    "DTraceEatCountAtPC",
    "CallAddressFromFEEDescriptor",
    "VerifySimulatedRegisters",
    "IsStreamStartInstruction",
    "DeferredDescriptorTarget",
    "DeferredBlockNextPC",
    "IsDeferredStoreAfter",
    "IsStoreAndBranchFromDeferred",
    "DeferredMoveSource",
    "StorePreimageIsSegmented",
};

// What each back end's set-up put in the record when it still assigned the
// fields one by one: the header, and the slots it filled, each with the
// back end's own function of the slot's name (every other slot null).
struct Expected {
  // Labels the failures of one back end through SCOPED_TRACE and is not compared with anything.
  const char* name;
  void (*init)();
  // Compared as a prefix of the file name. The x86-64 entry stops before the extension, so its
  // functions may come from several files that begin alike.
  const char* file;  // the back end's source files start so
  // Compared when hasRegTable is true. The generic entry leaves the pairs at zero, and there the
  // record's regTable must be null instead.
  DTArchRegPair regs[5];
  bool hasRegTable;
  // The entries below are filled by position, so these fields must keep their order: a swap of two
  // integers would still compile. For x86-64 the numbers after true read numRegs 544,
  // regStateWords 565, tempRegsBlock 101101, eatLimit 0, eatsBeforeStore 1, wrappedBlockWords 1,
  // callStackDelta 8, volatileInline 1, patchBlocks 1. Where regStateWords is not 0 it is one more
  // than the high of the last pair, as 564 and 565 here.
  uint32_t numRegs, regStateWords, tempRegsBlock, eatLimit;
  uint8_t eatsBeforeStore, wrappedBlockWords;
  uint32_t callStackDelta;
  uint8_t volatileInline, patchBlocks;
  // Slot names separated by spaces, in the order of kSlotNames, because the test walks both lists
  // side by side. The text is joined from several literals, so a piece that is followed by another
  // needs its closing space, or two names run together.
  const char* filled;
};

const Expected kBackEnds[] = {
    {"PowerPC", ta_dt_arch_ppc_init, "ta_dt_arch_ppc.cpp",
     {{96, 723}, {98, 725}, {1, 628}, {15, 642}, {2437, 2439}}, true, 2363, 2440, 0, 0, 0, 0, 0,
     0, 0,
     "PreviousPC NextPC IsInstrumentationStoreWithSourceReg IsInstrumentationLoad "
     "FragmentedStoreInstrumentationInternal_ StoreHasntHappenedYet PreimageLoaded "
     "DetectControlWordInstrumentation DetectSeparatedVolatile DetectVolatile "
     "DetectLargeVolatileLoad DetectBasicBlockPrologue IsConditionalStore "
     "GetConditionalStoreDest DidConditionalStoreSucceed IsEndOfBasicBlock "
     "IsUnconditionalBranchAndLinkToImmediate GetVolatileDestinationRegister "
     "PCIsBranchToUninstrumentedCode IsStore EndOfBasicBlock PCBeforeBranchPair "
     "StackEntryPrologueStart BlockStartFromPC FunctionEpilogueSPAdjustmentFromPC "
     "BranchLikelyToDiverge SpecialSimulation SetCpuType MapRegister HandleVolatileLoadPayload "
     "BackStepPCAdjustment IgnorePCBreakpoint DetectAtomicInstrumentation ProcessBackendData "
     "GetRegIndex IsUnconditionalBranch IsBranch CountInstructions "
     "PreviousPCCouldBeAtDifferentStackDepth IsDangerousPcChangeDest "
     "CallAddressFromFEEDescriptor DeferredDescriptorTarget DeferredBlockNextPC "
     "IsDeferredStoreAfter"},
    {"ARM", ta_dt_arch_arm_init, "ta_dt_arch_arm.cpp",
     {{15, 2322}, {14, 2323}, {13, 2324}, {5, 2325}, {0, 0}}, true, 2326, 0, 101101, 35, 1, 0, 0,
     0, 0,
     "PreviousPC NextPC IsInstrumentationStoreWithSourceReg IsInstrumentationLoad "
     "FragmentedStoreInstrumentationInternal_ StoreHasntHappenedYet "
     "DetectControlWordInstrumentation DetectSeparatedVolatile DetectVolatile "
     "DetectLargeVolatileLoad DetectBasicBlockPrologue IsConditionalStore "
     "GetConditionalStoreDest DidConditionalStoreSucceed IsEndOfBasicBlock "
     "IsUnconditionalBranchAndLinkToImmediate GetVolatileDestinationRegister "
     "PCIsBranchToUninstrumentedCode IsStore EndOfBasicBlock PCBeforeBranchPair "
     "StackEntryPrologueStart BlockStartFromPC FunctionEpilogueSPAdjustmentFromPC "
     "BranchLikelyToDiverge SpecialSimulation SetCpuType InstrumentationSequenceStart "
     "InstrumentationSequenceEnd MapRegister BackStepPCAdjustment IgnorePCBreakpoint "
     "DetectAtomicInstrumentation ProcessBackendData GetRegIndex IsUnconditionalBranch IsBranch "
     "CountInstructions PreviousPCCouldBeAtDifferentStackDepth IsDangerousPcChangeDest "
     "DTraceEatCountAtPC CallAddressFromFEEDescriptor DeferredDescriptorTarget "
     "DeferredBlockNextPC IsDeferredStoreAfter StorePreimageIsSegmented"},
    {"x86-64", ta_dt_arch_x64_init, "ta_dt_arch_x64",
     {{36, 37}, {328, 329}, {48, 49}, {324, 325}, {562, 564}}, true, 544, 565, 101101, 0, 1, 1, 8,
     1, 1,
     "PreviousPC NextPC IsInstrumentationStoreWithSourceReg IsInstrumentationLoad "
     "FragmentedStoreInstrumentationInternal_ StoreHasntHappenedYet "
     "DetectControlWordInstrumentation DetectSeparatedVolatile DetectVolatile "
     "DetectLargeVolatileLoad DetectBasicBlockPrologue IsConditionalStore "
     "GetConditionalStoreDest DidConditionalStoreSucceed IsEndOfBasicBlock "
     "IsUnconditionalBranchAndLinkToImmediate GetVolatileDestinationRegister "
     "PCIsBranchToUninstrumentedCode IsStore EndOfBasicBlock StackEntryPrologueStart "
     "BlockStartFromPC FunctionEpilogueSPAdjustmentFromPC BranchLikelyToDiverge "
     "SpecialSimulation SetCpuType InstrumentationSequenceStart InstrumentationSequenceEnd "
     "MapRegister RegisterRangeWritten HandleVolatileLoadPayload BackStepPCAdjustment "
     "IgnorePCBreakpoint DetectAtomicInstrumentation ProcessBackendData GetRegIndex "
     "SaveRestoreRegisters IsUnconditionalBranch IsBranch CountInstructions "
     "PreviousPCCouldBeAtDifferentStackDepth IsDangerousPcChangeDest DTraceEatCountAtPC "
     "CallAddressFromFEEDescriptor VerifySimulatedRegisters IsStreamStartInstruction "
     "DeferredDescriptorTarget DeferredBlockNextPC IsDeferredStoreAfter "
     "IsStoreAndBranchFromDeferred DeferredMoveSource"},
    {"AArch64", ta_dt_arch_a64_init, "ta_dt_arch_a64.cpp",
     {{192, 193}, {60, 61}, {62, 63}, {38, 39}, {2403, 2405}}, true, 2328, 2406, 101101, 0, 0, 0,
     0, 0, 0,
     "PreviousPC NextPC IsInstrumentationStoreWithSourceReg IsInstrumentationLoad "
     "FragmentedStoreInstrumentationInternal_ StoreHasntHappenedYet PreimageLoaded "
     "DetectControlWordInstrumentation DetectSeparatedVolatile DetectVolatile "
     "DetectLargeVolatileLoad DetectBasicBlockPrologue IsConditionalStore "
     "GetConditionalStoreDest DidConditionalStoreSucceed IsEndOfBasicBlock "
     "IsUnconditionalBranchAndLinkToImmediate GetVolatileDestinationRegister "
     "PCIsBranchToUninstrumentedCode IsStore EndOfBasicBlock StackEntryPrologueStart "
     "BlockStartFromPC FunctionEpilogueSPAdjustmentFromPC BranchLikelyToDiverge "
     "SpecialSimulation SetCpuType MapRegister HandleVolatileLoadPayload BackStepPCAdjustment "
     "IgnorePCBreakpoint DetectAtomicInstrumentation ProcessBackendData GetRegIndex "
     "IsUnconditionalBranch IsBranch CountInstructions PreviousPCCouldBeAtDifferentStackDepth "
     "IsDangerousPcChangeDest CallAddressFromFEEDescriptor StorePreimageIsSegmented"},
    {"generic", ta_dt_arch_generic_init, "ta_dt_arch_generic.cpp",
     {}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     "PreviousPC NextPC IsInstrumentationStoreWithSourceReg IsInstrumentationLoad "
     "FragmentedStoreInstrumentationInternal_ StoreHasntHappenedYet PreimageLoaded "
     "DetectControlWordInstrumentation DetectSeparatedVolatile DetectVolatile "
     "DetectLargeVolatileLoad DetectBasicBlockPrologue IsConditionalStore "
     "GetConditionalStoreDest DidConditionalStoreSucceed IsEndOfBasicBlock "
     "IsUnconditionalBranchAndLinkToImmediate GetVolatileDestinationRegister "
     "PCIsBranchToUninstrumentedCode IsStore EndOfBasicBlock StackEntryPrologueStart "
     "BlockStartFromPC FunctionEpilogueSPAdjustmentFromPC BranchLikelyToDiverge "
     "SpecialSimulation SetCpuType MapRegister HandleVolatileLoadPayload BackStepPCAdjustment "
     "IgnorePCBreakpoint DetectAtomicInstrumentation ProcessBackendData GetRegIndex "
     "IsUnconditionalBranch IsBranch CountInstructions PreviousPCCouldBeAtDifferentStackDepth "
     "IsDangerousPcChangeDest CallAddressFromFEEDescriptor StorePreimageIsSegmented"},
};

// Reads slot i as a plain address. It relies on the slots lying one after another from PreviousPC
// on, each as large as a pointer and in the order of kSlotNames. With 8-byte pointers slot 2 lies
// 16 bytes after PreviousPC and is IsInstrumentationStoreWithSourceReg. A new field between the
// slots would shift every later name.
uintptr_t slot_address(const DTArchOps& ops, int i) {
  void* p = nullptr;
  // The slots have different function types, so the bytes are copied and not read through a
  // pointer of the wrong type.
  std::memcpy(&p, reinterpret_cast<const char*>(&ops) + offsetof(DTArchOps, PreviousPC) +
                      static_cast<size_t>(i) * sizeof(void*),
              sizeof p);
  return reinterpret_cast<uintptr_t>(p);
}

// Gives the distance between the addresses in the program file and those in memory. For a program
// linked to a fixed address it is 0, and subtracting it changes nothing.
uintptr_t program_base() {
  uintptr_t base = 0;
  // The callback is a plain C function pointer, so the lambda cannot capture base and gets its
  // address through data.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;  // the program itself comes first
      },
      &base);
  return base;
}

// "Name file" for each address, from addr2line run on this program: the
// bare function name (no scope, no parameters) and the source file's name.
std::vector<std::string> symbolise(const std::vector<uintptr_t>& addresses) {
  char exe[4096] = {};
  // readlink writes no terminating zero. The buffer starts zeroed and its last byte is held back,
  // so exe ends properly at any length. The link is resolved here because in the child it would
  // point to addr2line itself.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  EXPECT_GT(n, 0);
  // The first entry is the child's own program name. With -f the function name is printed before
  // the place, and -C turns mangled names into readable ones.
  std::vector<std::string> args = {"addr2line", "-f", "-C", "-e", exe};
  const uintptr_t base = program_base();
  for (uintptr_t a : addresses) {
    std::ostringstream hex;
    // addr2line expects addresses as the file has them. With a base of 0x555555554000 the address
    // 0x555555560abc becomes 0xcabc.
    hex << std::hex << "0x" << (a - base);
    args.push_back(hex.str());
  }
  const testsupport::ChildResult r = testsupport::run_child("/usr/bin/addr2line", args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::istringstream in(r.out);
  std::vector<std::string> names;
  std::string function, place;
  // Each address yields two lines, the function and then file:line. A line without its partner
  // ends the loop, and the caller notices the shorter list.
  while (std::getline(in, function) && std::getline(in, place)) {
    // The search for the parameter list starts at the last scope mark, since an unnamed namespace
    // brings a parenthesis of its own. In (anonymous namespace)::NextPC(unsigned int) it starts at
    // position 21 and finds the one after NextPC, not the one at 0. If there is none, substr keeps
    // the whole text.
    const size_t paren = function.find('(', function.rfind("::") == std::string::npos
                                                ? 0
                                                : function.rfind("::"));
    std::string bare = function.substr(0, paren);
    const size_t scope = bare.rfind("::");
    // Skips the two colons, so that (anonymous namespace)::NextPC becomes NextPC.
    if (scope != std::string::npos) bare = bare.substr(scope + 2);
    std::string file = place.substr(0, place.find(':'));
    file = file.substr(file.rfind('/') + 1);
    names.push_back(bare + " " + file);
  }
  return names;
}

TEST(OperationsRecord, EachBackEndInstallsItsFieldsExactly) {
  for (const Expected& e : kBackEnds) {
    SCOPED_TRACE(e.name);
    // Cleared before the set-up runs, or the record of the back end before would satisfy the check
    // for null below.
    dt_arch_ops = nullptr;
    e.init();
    // The record is dereferenced next, so a null ends the whole test and the remaining back ends
    // are not tried.
    ASSERT_NE(dt_arch_ops, nullptr);
    const DTArchOps& ops = *dt_arch_ops;
    if (e.hasRegTable) {
      ASSERT_NE(ops.regTable, nullptr);
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ops.regTable[i].low, e.regs[i].low) << i;
        EXPECT_EQ(ops.regTable[i].high, e.regs[i].high) << i;
      }
    } else {
      EXPECT_EQ(ops.regTable, nullptr);
    }
    EXPECT_EQ(ops.numRegs, e.numRegs);
    EXPECT_EQ(ops.regStateWords, e.regStateWords);
    EXPECT_EQ(ops.tempRegsBlock, e.tempRegsBlock);
    EXPECT_EQ(ops.eatLimit, e.eatLimit);
    EXPECT_EQ(ops.eatsBeforeStore, e.eatsBeforeStore);
    EXPECT_EQ(ops.wrappedBlockWords, e.wrappedBlockWords);
    EXPECT_EQ(ops.callStackDelta, e.callStackDelta);
    EXPECT_EQ(ops.volatileInline, e.volatileInline);
    EXPECT_EQ(ops.patchBlocks, e.patchBlocks);

    std::vector<std::string> filled;
    std::istringstream words(e.filled);
    for (std::string w; words >> w;) filled.push_back(w);
    std::vector<uintptr_t> addresses;
    std::vector<int> slots;
    // Index of the first expected name not yet met; it moves on when the walk over the slots
    // reaches that name.
    size_t next = 0;
    for (int i = 0; i < DT_ARCH_SLOT_COUNT; ++i) {
      // For PowerPC, slot 24 is IsInstrumentedPC while filled[24] is already
      // FunctionEpilogueSPAdjustmentFromPC. So want is false, the slot must be null and next stays
      // at 24 until slot 25 matches.
      const bool want = next < filled.size() && filled[next] == kSlotNames[i];
      if (want) ++next;
      // Checks both directions: an expected slot must hold something, and a slot that is not
      // listed must be null.
      EXPECT_EQ(slot_address(ops, i) != 0, want) << kSlotNames[i];
      // Null slots have no function to look up. slots remembers which slot each address came from,
      // since the two indexes drift apart after the first gap.
      if (slot_address(ops, i) != 0) {
        addresses.push_back(slot_address(ops, i));
        slots.push_back(i);
      }
    }
    // A misspelt or misplaced name is never matched, and next stays on it to the end. Without this
    // check such an entry would be reported merely as unexpected slots.
    EXPECT_EQ(next, filled.size()) << "a filled slot out of the record's order";
    const std::vector<std::string> names = symbolise(addresses);
    // names is indexed together with slots below, so both must have the same length before the
    // loop.
    ASSERT_EQ(names.size(), addresses.size());
    for (size_t k = 0; k < names.size(); ++k) {
      // The closing space makes the whole name count: IsStore followed by a space does not match
      // IsStoreAndBranchFromDeferred.
      const std::string want = std::string(kSlotNames[slots[k]]) + " ";
      EXPECT_EQ(names[k].substr(0, want.size()), want) << names[k];
      // The file must begin right after the name, at the space that ends want. For NextPC, want is
      // 7 characters long and the match has to be at position 6.
      EXPECT_EQ(names[k].find(std::string(" ") + e.file), want.size() - 1) << names[k];
    }
  }
}

}  // namespace
