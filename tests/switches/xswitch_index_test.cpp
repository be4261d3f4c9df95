// The index constants of the switches the engine reads agree with the store.
#include "switches/xswitch_index.h"

#include <gtest/gtest.h>

#include <string>

#include "switches/xswitch.h"

namespace {

// Holds the index constants against the store's own arrays, once over the full row table and once
// over a hand-written sample. Both tests call XSwitch_InitDefaults first, because xswitch_values
// is shared by the whole process and may hold other bytes by then. Names and values are then read
// directly by slot number.
TEST(SwitchIndexConstants, EveryRowMatchesTheStore) {
  XSwitch_InitDefaults();
  EXPECT_EQ(XSWITCH_INDEX_ROWS, 129);
  for (const XSwitchIndexRow& row : xswitch_index_rows) {
    // The range is asserted, not just expected: the slot indexes two arrays below, so a bad row
    // must end the test first.
    ASSERT_GE(row.slot, 0);
    ASSERT_LT(row.slot, XSWITCH_COUNT);
    if (row.name == nullptr) {
      EXPECT_EQ(xswitch_names[row.slot], nullptr) << row.slot;
      EXPECT_EQ(xswitch_values[row.slot], 0) << row.slot;
      continue;
    }
    ASSERT_NE(xswitch_names[row.slot], nullptr) << row.slot;
    // One side is a std::string, so the text is compared and not the two pointers.
    EXPECT_EQ(std::string(xswitch_names[row.slot]), row.name) << row.slot;
    EXPECT_EQ(xswitch_values[row.slot], row.table_default) << row.name;
  }
}

// A sample of the engine's switches with the index and default its
// documentation gives.
TEST(SwitchIndexConstants, EngineSwitchesSample) {
  XSwitch_InitDefaults();
  struct Case {
    int32_t constant;
    int32_t slot;
    const char* name;
    uint8_t value;
  };
  const Case cases[] = {
      {XSW_UseQuilletForSignals, 219, "UseQuilletForSignals", 1},
      {XSW_dashRunFixes, 187, "dashRunFixes", 0},
      {XSW_IntVal, 787, "IntVal", 0},
      {XSW_DtraceVal, 4201, "DtraceVal", 0},
      {XSW_VantrelWarnsOnOutOfOrderPC, 3613, "VantrelWarnsOnOutOfOrderPC", 1},
      {XSW_VantrelKernelRecordLog, 3707, "VantrelKernelRecordLog", 0},
      {XSW_DTraceX64, 4118, "DTraceX64", 1},
      {XSW_VantrelBranchCoverage, 4621, "VantrelBranchCoverage", 0},
      {XSW_OffsetTscInVanTrel, 4855, "OffsetTscInVanTrel", 1},
      {XSW_Slot232, 232, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.constant, c.slot);
    // The row for slot 232 has no name, so only its constant and its value are compared.
    if (c.name != nullptr) {
      ASSERT_NE(xswitch_names[c.slot], nullptr);
      EXPECT_STREQ(xswitch_names[c.slot], c.name);
    }
    EXPECT_EQ(xswitch_values[c.slot], c.value) << c.slot;
  }
}

}  // namespace
