// The empty state of a variable descriptor, with the wipe flag off and on.
#include <gtest/gtest.h>

#include <cstring>

#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/var/st_var.h"

namespace {

void expect_empty(const STVar& var) {
  EXPECT_EQ(var.symTab, nullptr);
  EXPECT_EQ(var.typeInfo & 0xFFFF0000u, 0u) << "tq0 to tq3 empty";
  EXPECT_EQ(var.typeInfo, 0u);
  EXPECT_EQ(var.moreTypeInfo, 0u);
  EXPECT_EQ(var.moreTypeInfo2, 0u);
  for (const STIndexKey& key : {var.typeKey, var.origTypeKey}) {
    EXPECT_EQ(key.iDnm, -1);
    EXPECT_EQ(key.iDlo, -1);
    EXPECT_EQ(key.index, -1);
  }
  for (const STVarDim& d : var.dims) {
    EXPECT_EQ(d.rangeAux, -1);
    EXPECT_EQ(d.low, 0);
    EXPECT_EQ(d.high, 0);
  }
  for (uint32_t f : var.dimFlags) EXPECT_EQ(f, 0u);
  EXPECT_EQ(var.asym.iSym, -1);
  EXPECT_EQ(var.asym.iAux, -1);
  EXPECT_EQ(var.asym.iAuxLifetime, -1);
  EXPECT_EQ(var.asym.dbg, nullptr);
  gadr value;
  gadr_from_u64(&value, var.asym.value);
  EXPECT_TRUE(gadr_is_invalid(&value));
  EXPECT_EQ(var.varFlags & ST_VARF_INITIALIZED, ST_VARF_INITIALIZED);
  EXPECT_EQ(var.bitSize, 0);
  EXPECT_EQ(var.accessKind, 0);
}

class InitVar : public ::testing::Test {
 protected:
  void SetUp() override { ST_InitDebugFlagNames(); }
  void TearDown() override { ST_SetDebugFlagFNumber(STFLAG_FixPackedMembersInLambdaClass, 1); }
};

TEST_F(InitVar, EveryFieldEmptyWhatEverWasThereBefore) {
  for (int32_t wipe : {0, 1}) {
    SCOPED_TRACE(wipe);
    ST_SetDebugFlagFNumber(STFLAG_FixPackedMembersInLambdaClass, wipe);
    STVar var;
    std::memset(&var, 0xAD, sizeof var);
    EXPECT_EQ(ST_InitVar(&var, nullptr), 0);
    expect_empty(var);
    // Only bit 5 of the flags survives; bit 3 of the second byte is cleared
    // only when the record is wiped.
    EXPECT_EQ(var.varFlags, ST_VARF_INITIALIZED);
    EXPECT_EQ(var.varFlags2, wipe != 0 ? 0x00 : 0xA8);
  }
}

}  // namespace
