// The operations table: its slot order, which back end fills which slot,
// the selection of the back end by CPU type, and the generic back end.
#include "arch/ta_dt_arch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "support/child.h"
#include "switches/xswitch.h"

namespace {

// The slots in their documented order, with which back end fills each:
// columns PowerPC, ARM, x86-64, AArch64, generic; 'y' its own operation,
// 's' the generic stub, '-' left null, 'n' stored null explicitly.
struct SlotRow {
  int index;
  const char* name;
  // Byte position of the slot within DTArchOps, so that slot_value can read a slot without knowing
  // its function-pointer type.
  size_t offset;
  // One character per back end, indexed by the column number: filled[0] is PowerPC and filled[4]
  // is generic. The tests below pick a back end's expectations by that index.
  const char* filled;
};

// The field name is used twice, as text for failure messages and in offsetof, so renaming a field
// in DTArchOps breaks the build here instead of leaving a stale row.
#define SLOT(i, name, filled) \
  { i, #name, offsetof(DTArchOps, name), filled }
// A change to the slots of DTArchOps needs the same change here, and in the totals of
// FilledSlotsPerBackEnd. An 'n' is expected to read as null just like '-'; it only records that
// the back end writes the null itself.
const SlotRow kSlots[] = {
    SLOT(0, PreviousPC, "yyyyy"),
    SLOT(1, NextPC, "yyyyy"),
    SLOT(2, IsInstrumentationStoreWithSourceReg, "yyyys"),
    SLOT(3, IsInstrumentationLoad, "yyyys"),
    SLOT(4, FragmentedStoreInstrumentationInternal_, "yyyys"),
    SLOT(5, StoreHasntHappenedYet, "yyyys"),
    SLOT(6, PreimageLoaded, "y--ys"),
    SLOT(7, DetectControlWordInstrumentation, "yyyys"),
    SLOT(8, DetectSeparatedVolatile, "yyyys"),
    SLOT(9, DetectVolatile, "yyyys"),
    SLOT(10, DetectLargeVolatileLoad, "yyyys"),
    SLOT(11, DetectBasicBlockPrologue, "yyyys"),
    SLOT(12, IsConditionalStore, "yyyys"),
    SLOT(13, GetConditionalStoreDest, "yyyys"),
    SLOT(14, DidConditionalStoreSucceed, "yyyys"),
    SLOT(15, IsEndOfBasicBlock, "yyyys"),
    SLOT(16, IsUnconditionalBranchAndLinkToImmediate, "yyyys"),
    SLOT(17, GetVolatileDestinationRegister, "yyyys"),
    SLOT(18, PCIsBranchToUninstrumentedCode, "yyyys"),
    SLOT(19, IsStore, "yyyys"),
    SLOT(20, EndOfBasicBlock, "yyyys"),
    SLOT(21, PCBeforeBranchPair, "yy---"),
    SLOT(22, StackEntryPrologueStart, "yyyys"),
    SLOT(23, BlockStartFromPC, "yyyys"),
    SLOT(24, IsInstrumentedPC, "-----"),
    SLOT(25, FunctionEpilogueSPAdjustmentFromPC, "yyyys"),
    SLOT(26, BranchLikelyToDiverge, "yyyys"),
    SLOT(27, SpecialSimulation, "yyyys"),
    SLOT(28, SetCpuType, "yyyyy"),
    SLOT(29, InstrumentationSequenceStart, "-yy--"),
    SLOT(30, InstrumentationSequenceEnd, "-yy--"),
    SLOT(31, MapRegister, "yyyys"),
    SLOT(32, RegisterRangeWritten, "--y--"),
    SLOT(33, HandleVolatileLoadPayload, "ynyys"),
    SLOT(34, BackStepPCAdjustment, "yyyys"),
    SLOT(35, IgnorePCBreakpoint, "yyyys"),
    SLOT(36, DetectAtomicInstrumentation, "yyyys"),
    SLOT(37, ProcessBackendData, "yyyys"),
    SLOT(38, GetRegIndex, "yyyys"),
    SLOT(39, SaveRestoreRegisters, "--y--"),
    SLOT(40, IsUnconditionalBranch, "yyyys"),
    SLOT(41, IsBranch, "yyyys"),
    SLOT(42, CountInstructions, "yyyys"),
    SLOT(43, PreviousPCCouldBeAtDifferentStackDepth, "yyyys"),
    SLOT(44, IsDangerousPcChangeDest, "yyyys"),
    SLOT(45, DTraceEatCountAtPC, "-yy--"),
    SLOT(46, CallAddressFromFEEDescriptor, "yyyys"),
    SLOT(47, VerifySimulatedRegisters, "--y--"),
    SLOT(48, IsStreamStartInstruction, "--y--"),
    SLOT(49, DeferredDescriptorTarget, "yyy--"),
    SLOT(50, DeferredBlockNextPC, "yyy--"),
    SLOT(51, IsDeferredStoreAfter, "yyy--"),
    SLOT(52, IsStoreAndBranchFromDeferred, "--y--"),
    SLOT(53, DeferredMoveSource, "--y--"),
    SLOT(54, StorePreimageIsSegmented, "-y-ys"),
};
#undef SLOT

// Copies the slot's bytes with memcpy because the slots have differing function-pointer types. The
// result is meant for a comparison with null, not for a call.
const void* slot_value(const DTArchOps& t, const SlotRow& row) {
  const void* p = nullptr;
  std::memcpy(&p, reinterpret_cast<const char*>(&t) + row.offset, sizeof p);
  return p;
}

TEST(OperationsTable, SlotsFollowEachOtherInOrder) {
  // Has to stop the test on a mismatch, since the loop below indexes kSlots up to
  // DT_ARCH_SLOT_COUNT.
  ASSERT_EQ(std::size(kSlots), size_t{DT_ARCH_SLOT_COUNT});
  for (int i = 0; i < DT_ARCH_SLOT_COUNT; ++i) {
    EXPECT_EQ(kSlots[i].index, i);
    // Slot i must lie i pointers after slot 0, so with 8-byte pointers slot 10 is 80 bytes further
    // on. A field inserted, removed or swapped in the structure shows up at the first row it
    // moves.
    EXPECT_EQ(kSlots[i].offset, kSlots[0].offset + static_cast<size_t>(i) * sizeof(void*))
        << kSlots[i].name;
  }
  // The header fields come before slot 0 and nothing may follow the last slot.
  EXPECT_EQ(sizeof(DTArchOps), kSlots[0].offset + DT_ARCH_SLOT_COUNT * sizeof(void*));
}

// Checks the table above against itself, without running a back end: a mistyped character changes
// a column's total. For ARM, 55 rows less eight '-' and one 'n' leave 46.
TEST(OperationsTable, FilledSlotsPerBackEnd) {
  const int want[5] = {44, 46, 51, 41, 41};
  for (int col = 0; col < 5; ++col) {
    int filled = 0;
    for (const SlotRow& row : kSlots) filled += row.filled[col] == 'y' || row.filled[col] == 's';
    EXPECT_EQ(filled, want[col]) << "column " << col;
  }
}

TEST(OperationsTable, GenericBackEndFillsItsColumnAndNoHeader) {
  // Cleared first so that the assertion below sees what this init call published, not a record
  // left by an earlier test.
  dt_arch_ops = nullptr;
  ta_dt_arch_generic_init();
  ASSERT_NE(dt_arch_ops, nullptr);
  // Stubs count as filled here: both 'y' and 's' must give a non-null slot, and only '-' a null
  // one.
  for (const SlotRow& row : kSlots)
    EXPECT_EQ(slot_value(*dt_arch_ops, row) != nullptr, row.filled[4] != '-') << row.name;
  EXPECT_EQ(dt_arch_ops->regTable, nullptr);
  EXPECT_EQ(dt_arch_ops->numRegs, 0u);
  EXPECT_EQ(dt_arch_ops->tempRegsBlock, 0u);
  EXPECT_EQ(dt_arch_ops->eatsBeforeStore, 0);
  // The generic back end steps by a fixed 4 bytes in both directions: 0x1000 - 4 is 0xFFC and
  // 0x1000 + 4 is 0x1004.
  EXPECT_EQ(dt_arch_ops->PreviousPC(0x1000), 0xFFCu);
  EXPECT_EQ(dt_arch_ops->NextPC(0x1000), 0x1004u);
  EXPECT_EQ(dt_arch_ops->SetCpuType(7, 9), 7);
}

TEST(OperationsTable, AArch64BackEndFillsItsColumn) {
  dt_arch_ops = nullptr;
  ta_dt_arch_a64_init();
  ASSERT_NE(dt_arch_ops, nullptr);
  // Testing for 'y' alone is enough because the AArch64 column holds no 's'.
  for (const SlotRow& row : kSlots)
    EXPECT_EQ(slot_value(*dt_arch_ops, row) != nullptr, row.filled[3] == 'y') << row.name;
}

TEST(OperationsTable, EachBackEndStartsFromAnEmptyRecord) {
  // A service set up for one target and then another: the second back end
  // must not inherit slots or header fields of the first.
  struct BackEnd {
    void (*init)();
    // Index into SlotRow::filled. The list goes from 1 to 3, as column 2, x86-64, is not among the
    // pairs tried here.
    int column;
    const char* name;
  } backEnds[] = {{ta_dt_arch_ppc_init, 0, "PowerPC"},
                  {ta_dt_arch_arm_init, 1, "ARM"},
                  {ta_dt_arch_a64_init, 3, "AArch64"},
                  {ta_dt_arch_generic_init, 4, "generic"}};
  // Runs all 16 ordered pairs, including a back end followed by itself, which checks that a
  // repeated init gives the same record.
  for (const BackEnd& first : backEnds) {
    for (const BackEnd& second : backEnds) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      dt_arch_ops = nullptr;
      second.init();
      // Taken by value: dt_arch_ops is only a pointer, and the init calls that follow may write to
      // the record it points to.
      const DTArchOps alone = *dt_arch_ops;
      first.init();
      second.init();
      const DTArchOps& now = *dt_arch_ops;
      for (const SlotRow& row : kSlots) {
        char f = row.filled[second.column];
        // The slots are judged by the table, while the header fields below are compared with the
        // copy made when the second back end was set up without the first directly before it.
        EXPECT_EQ(slot_value(now, row) != nullptr, f == 'y' || f == 's') << row.name;
      }
      EXPECT_EQ(now.regTable, alone.regTable);
      EXPECT_EQ(now.numRegs, alone.numRegs);
      EXPECT_EQ(now.regStateWords, alone.regStateWords);
      EXPECT_EQ(now.tempRegsBlock, alone.tempRegsBlock);
      EXPECT_EQ(now.eatLimit, alone.eatLimit);
      EXPECT_EQ(now.eatsBeforeStore, alone.eatsBeforeStore);
    }
  }
}

TEST(BackEndSelection, ByCpuType) {
  struct Case {
    int32_t major, minor;
    bool x64_switch;
    // An arch of -1 means that no back end was chosen; those rows also expect core_proc -1 and a
    // dt_arch_ops that stays null.
    int32_t arch, core_num, core_proc;
    bool set_cpu_type_called;
    bool warns_on_out_of_order;  // switch value after the selection
  } cases[] = {
      {16, 91, true, 0, 2, 91, true, true},     // PowerPC e500v2 processor
      {16, 177, true, 0, 1, 177, true, true},   // PowerPC core itself
      {24, 48, true, 1, 17, 48, true, true},    // ARM cortexa9
      {24, 12, true, 1, 0, 12, true, false},    // ARM arm720, core 0
      {50, 1, true, 2, 2, 1, true, true},       // AArch64 cortexa53
      {4, 4, true, 5, 0, 4, true, true},        // x86-64
      {4, 4, false, -1, 0, -1, false, true},    // DTraceX64 off
      {4, 3, true, -1, 0, -1, false, true},     // 32-bit x86
      {52, 1, true, 7, 2, 1, true, true},       // generic (RISC-V rows)
      {52, 0, false, 7, 1, 0, true, true},     {17, 0, true, -1, 0, -1, false, true},
  };
  for (const Case& c : cases) {
    // The selection can change switches, 3613 among them, so the defaults are restored for each
    // row before the one switch under test is set.
    XSwitch_InitDefaults();
    xswitch_values[4118] = c.x64_switch ? 1 : 0;
    dt_arch_ops = nullptr;
    DTArchSelection s = dt_arch_select(c.major, c.minor);
    std::string label = std::to_string(c.major) + "/" + std::to_string(c.minor);
    EXPECT_EQ(s.arch, c.arch) << label;
    EXPECT_EQ(s.core_num, c.core_num) << label;
    EXPECT_EQ(s.core_proc, c.core_proc) << label;
    EXPECT_EQ(s.set_cpu_type_called, c.set_cpu_type_called) << label;
    EXPECT_EQ(dt_arch_ops != nullptr, c.set_cpu_type_called) << label;
    // Of these rows only ARM 24/12 expects 0 here; the x86-64 row also has core 0 and still
    // expects 1.
    EXPECT_EQ(xswitch_values[3613], c.warns_on_out_of_order ? 1 : 0) << label;
  }
  // Puts the switches back for whatever test runs next in this process.
  XSwitch_InitDefaults();
}

// A stub's question ends the process through the exit hook.
TEST(GenericBackEnd, StubsStopWithTheirName) {
  // The stub ends its process, so it is called in a separate probe program and judged by exit
  // status and output.
  const std::string probe = VANTREL_PROBE_DIR "/arch_probe";
  testsupport::TempDir dir;
  for (const char* name :
       {"DetectBasicBlockPrologue", "CountInstructions", "StorePreimageIsSegmented"}) {
    auto r = testsupport::run_child(probe, {probe, dir.path(), "generic-stub", name},
                                    {"QXR_RNE_DUMP_PATH=" + dir.path() + "/"});
    EXPECT_EQ(r.exit_status, 1) << name;
    // The assertion's text, then the base library's note on the abort dump.
    std::string want = std::string("arch_probe: assertion: ") + name + " not yet implemented.\n";
    // Only the start of stderr is compared, because more text follows; the search on the next line
    // begins after this prefix, which also fixes the order of the two messages.
    EXPECT_EQ(r.err.substr(0, want.size()), want);
    EXPECT_NE(r.err.find("has encountered an assertion failure", want.size()), std::string::npos);
    EXPECT_EQ(r.out, "exit hook 1\n") << name;
  }
}

}  // namespace
