// Storage predicates of descriptors and the moves of a location between the
// symbol copy and the value buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/symtab_support.h"
#include "symtab/var/st_var.h"

namespace {

// Builds the descriptors that these tests share: an empty descriptor with no symbol table and only
// a storage class set. The tests then adjust single fields, so a result depends on the storage
// class, the symbol copy in asym, the flags and the value buffer. The predicate tests check how
// these are classified. The location tests save a location with ST_SetVarValueFromLocation,
// disturb the symbol copy, and restore it with ST_SetVarLocationFromValue, in that order, since
// the second call reads what the first one left in the buffer.
STVar var_in(uint8_t sc) {
  STVar v;
  ST_InitVar(&v, nullptr);
  v.asym.sc = sc;
  return v;
}

using sttest::FlagScope;

TEST(VarStorage, PredicatesByStorageClass) {
  struct Case {
    uint8_t sc;
    int registerLike, memory, registerSc, reg, regPlusOffset, regOrRegPlusOffset;
  };
  // In these rows registerLike and memory are opposites, and the last column is reg or
  // regPlusOffset. Storage classes 7 and 9 are register-like without being register storage; 19 is
  // memory-resident and still counts as register plus offset.
  const Case cases[] = {
      {0, 0, 1, 0, 0, 0, 0},  {2, 0, 1, 0, 0, 0, 0},  {4, 1, 0, 1, 1, 0, 1},
      {7, 1, 0, 0, 0, 0, 0},  {9, 1, 0, 0, 0, 0, 0},  {19, 0, 1, 0, 0, 1, 1},
      {28, 0, 1, 0, 0, 0, 0}, {31, 1, 0, 1, 1, 0, 1}, {255, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const STVar v = var_in(c.sc);
    // The int{} conversion makes a failure print a number, because a uint8_t streams as a
    // character.
    EXPECT_EQ(ST_IsRegisterLikeStorageFromVar(&v), c.registerLike) << int{c.sc};
    EXPECT_EQ(ST_IsMemoryResidentFromVar(&v), c.memory) << int{c.sc};
    EXPECT_EQ(ST_IsRegisterSc(c.sc), c.registerSc) << int{c.sc};
    EXPECT_EQ(ST_IsRegisterStorageFromVar(&v), c.reg) << int{c.sc};
    EXPECT_EQ(ST_IsRegisterStorage(&v), c.reg) << int{c.sc};
    EXPECT_EQ(ST_IsRegPlusOffsetFromVar(&v), c.regPlusOffset) << int{c.sc};
    EXPECT_EQ(ST_IsRegisterOrRegPlusOffsetFromVar(&v), c.regOrRegPlusOffset) << int{c.sc};
  }
  // A null descriptor answers 0 to both questions, so "not register-like" alone does not imply
  // memory-resident.
  EXPECT_EQ(ST_IsRegisterLikeStorageFromVar(nullptr), 0);
  EXPECT_EQ(ST_IsMemoryResidentFromVar(nullptr), 0);
  EXPECT_EQ(ST_IsRegisterStorageFromVar(nullptr), 0);
  EXPECT_EQ(ST_IsRegisterOrRegPlusOffsetFromVar(nullptr), 0);
}

TEST(VarStorage, RegisterCharArrays) {
  struct Case {
    uint8_t sc;
    std::vector<int32_t> tqs;
    int32_t bt;
    int want;
  };
  // A 1 needs three things together: a register storage class (4 or 31), an array qualifier and a
  // character basic type. The rows with 0 break one of them at a time.
  const Case cases[] = {
      {4, {ST_TQ_ARRAY}, ST_BT_CHAR, 1},   {31, {ST_TQ_ARRAY}, ST_BT_UCHAR, 1},
      {4, {ST_TQ_ARRAY}, 70, 1},           {4, {ST_TQ_ARRAY}, ST_BT_INT, 0},
      {4, {ST_TQ_POINTER}, ST_BT_CHAR, 0}, {4, {}, ST_BT_CHAR, 0},
      {0, {ST_TQ_ARRAY}, ST_BT_CHAR, 0},   {19, {ST_TQ_ARRAY}, ST_BT_CHAR, 0},
  };
  for (const Case& c : cases) {
    STVar v = var_in(c.sc);
    ST_SetBtOfVar(&v, c.bt);
    for (int32_t tq : c.tqs) ST_AppendTypeQualifierOfVar(&v, tq);
    EXPECT_EQ(ST_IsRegisterCharArrayFromVar(&v), c.want) << int{c.sc} << " " << c.bt;
  }
}

TEST(VarStorage, HostStrings) {
  FlagScope hostString(STFLAG_HostString, 1);
  struct Case {
    uint8_t sc;
    int32_t iSym;
    int64_t offset;  // the symbol copy's
    int32_t saved;   // the saved location's, 8 bytes into the buffer
    int value, location;
  };
  // The value test looks at the saved offset and the location test at the symbol copy's offset,
  // where -1 marks a host string. Row 1 has offset -1 and saved 0, so only the location matches;
  // row 2 swaps them. A symbol index of 3 or storage class 4 rules out both.
  const Case cases[] = {
      {0, -1, -1, -1, 1, 1}, {7, -1, -1, 0, 0, 1},  {7, -1, 0, -1, 1, 0},
      {0, 3, -1, -1, 0, 0},  {4, -1, -1, -1, 0, 0}, {0, -1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    STVar v = var_in(c.sc);
    v.asym.iSym = c.iSym;
    v.asym.secondValue = c.offset;
    std::memcpy(v.value + 8, &c.saved, 4);
    EXPECT_EQ(ST_IsHostStringValueFromVar(&v), c.value) << &c - cases;
    EXPECT_EQ(ST_IsHostStringLocationFromVar(&v), c.location) << &c - cases;
    EXPECT_EQ(ST_IsHostStringFromVar(&v), c.value | c.location) << &c - cases;
  }
  FlagScope off(STFLAG_HostString, 0);
  STVar v = var_in(0);
  // With the flag at 1 this offset would make the location test answer 1, so the 0 below comes
  // from the flag.
  v.asym.secondValue = -1;
  EXPECT_EQ(ST_IsHostStringFromVar(&v), 0);
  EXPECT_EQ(ST_IsHostStringFromVar(nullptr), 0);
}

TEST(VarStorage, MemoryStorageIsNotImplemented) {
  STVar v = var_in(0);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_HasMemoryStorageFromVar(&v, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(log.joined(), "4:<libst>: unimplemented: [ST_HasMemoryStorageFromVar]");
}

TEST(VarLocation, AddressAndOffsetMoveThroughTheBuffer) {
  FlagScope hostString(STFLAG_HostString, 1);
  STVar v = var_in(5);
  v.asym.value = 0x1122334455667788ULL;
  v.asym.secondValue = 0x40;
  v.typeInfo |= ST_TI_VALUE_SET;
  // The 0xEE filler shows which bytes the save writes and which it leaves alone.
  std::memset(v.value, 0xEE, sizeof v.value);
  ASSERT_EQ(ST_SetVarValueFromLocation(&v, 0), 0);
  const uint8_t saved[16] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                             0,    0,    0,    0,    0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(v.value, saved, sizeof saved),
            0);  // the offset is kept only for host strings
  EXPECT_NE(v.typeInfo & ST_TI_VALUE_SET, 0u);

  v.asym.value = 0;
  // A nonzero offset is put back so that the 0 expected after the restore must come from the
  // buffer.
  v.asym.secondValue = 0x40;
  ASSERT_EQ(ST_SetVarLocationFromValue(&v, 1), 0);
  EXPECT_EQ(v.asym.value, 0x1122334455667788ULL);
  EXPECT_EQ(v.asym.secondValue, 0);
  EXPECT_EQ(v.asym.sc, 5);
  EXPECT_EQ(v.typeInfo & ST_TI_VALUE_SET, 0u);

  // A host string keeps its -1 offset both ways.
  STVar h = var_in(7);
  h.asym.value = 0x1000;
  h.asym.secondValue = -1;
  ASSERT_EQ(ST_SetVarValueFromLocation(&h, 1), 0);
  // The address fills bytes 0 to 7, low byte first, and the offset bytes 8 to 11. Four 0xFF bytes
  // are a 32-bit -1, which must widen to a 64-bit -1 on the way back.
  const uint8_t hostSaved[12] = {0x00, 0x10, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(h.value, hostSaved, sizeof hostSaved), 0);
  h.asym.secondValue = 0;
  h.asym.value = 0;
  ASSERT_EQ(ST_SetVarLocationFromValue(&h, 0), 0);
  EXPECT_EQ(h.asym.value, 0x1000u);
  EXPECT_EQ(h.asym.secondValue, -1);
}

TEST(VarLocation, RegisterPairs) {
  STVar v = var_in(28);
  v.varFlags |= ST_VARF_REGISTER_PAIR;
  v.asym.value = 0xAAAAAAAA00000003ULL;  // the first register's number in the low half
  v.asym.secondValue = 0x0000000500000004LL;
  std::memset(v.value, 0xEE, sizeof v.value);
  ASSERT_EQ(ST_SetVarValueFromLocation(&v, 0), 0);
  // A pair is saved as the first register in bytes 0 to 3, the full second value in bytes 8 to 15
  // and the storage class in bytes 16 to 19. Bytes 4 to 7 keep the filler, so the upper half
  // 0xAAAAAAAA is dropped.
  const uint8_t saved[20] = {3, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 4, 0,
                             0, 0, 5, 0, 0,    0,    28,   0,    0, 0};
  EXPECT_EQ(std::memcmp(v.value, saved, sizeof saved), 0);

  v.asym.value = 0;
  v.asym.secondValue = 0;
  ASSERT_EQ(ST_SetVarLocationFromValue(&v, 0), 0);
  // The upper half comes back as zero, not as the filler in bytes 4 to 7.
  EXPECT_EQ(v.asym.value, 3u);
  EXPECT_EQ(v.asym.secondValue, 0x0000000500000004LL);
  EXPECT_EQ(v.asym.sc, 28);

  // Without the pair flag, storage class 28 is an ordinary location.
  STVar plain = var_in(28);
  plain.asym.value = 0x1234;
  ASSERT_EQ(ST_SetVarValueFromLocation(&plain, 0), 0);
  // Byte 16 would hold 28 if this had been saved as a pair.
  EXPECT_EQ(plain.value[16], 0);
  EXPECT_EQ(plain.value[0], 0x34);
  EXPECT_EQ(ST_SetVarValueFromLocation(nullptr, 1), 0);
  EXPECT_EQ(ST_SetVarLocationFromValue(nullptr, 1), 0);
}

}  // namespace
