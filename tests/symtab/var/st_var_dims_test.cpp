// Array dimensions of descriptors built by hand, the element variable that
// indexing a dimension away makes, and its moves: plain, multi-dimensional,
// reversed and packed arrays, register locations through the client's
// register mapping, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

// The base is a multiple of four, so every expected address reads as kA plus a byte count and
// elements start on a 32-bit word.
constexpr uint64_t kA = 0x10000;

// A client whose registers are 32 bits wide: a bit offset past a register
// names the following one. It also reports `registerBits` for the vector
// layout, which asks with a zero offset.
struct RegisterClient {
  // Holds the callbacks that the symbol table gets by pointer, so this object has to stay in place
  // for as long as the table made from it is in use.
  STClient table{};
  int64_t registerBits = 0;
  std::vector<std::string> calls;

  RegisterClient() {
    STClient_InitDefault(&table);
    table.offsetRegisterNumber = &RegisterClient::map;
  }
  // The address of this object travels as the opaque client data and comes back as the first
  // argument of map, which casts it to reach registerBits and calls.
  uint64_t data() { return reinterpret_cast<uint64_t>(this); }

  // The offset is in bits and is both input and output: on return it is the remainder inside the
  // register written to outReg. From register 7, offset 48 gives register 8 and offset 16.
  static int32_t map(uint64_t data, int32_t* outReg, STVar*, int32_t reg, int64_t* offset) {
    auto* self = reinterpret_cast<RegisterClient*>(data);
    // Logged before the offset is rewritten, so calls shows the question as it was asked, such as
    // "3+64".
    self->calls.push_back(std::to_string(reg) + "+" + std::to_string(*offset));
    // With registerBits left at 0, a zero offset falls through to the division below and yields
    // the same register and offset 0. Tests that need a register size must set the field before
    // the call that asks for it.
    if (*offset == 0 && self->registerBits != 0) {
      *offset = self->registerBits;
      *outReg = reg;
      return 0;
    }
    *outReg = reg + static_cast<int32_t>(*offset / 32);
    *offset %= 32;
    return 0;
  }
};

// Each test gets its own client and symbol table in 64-bit address mode. The tests build
// descriptors with var, run the dimension calls on them, and compare the resulting location,
// stride and qualifiers.
class Dims : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call hands back the previous mode, which TearDown puts back so that the setting does not
    // leak into other tests.
    saved_mode_ = gadr_set_mode(GADR_MODE_64BIT);
    ST_InitDebugFlagNames();
    table_ = ST_Create(&client_.table, client_.data(), nullptr, nullptr);
    // A fatal failure here makes googletest skip the test body, so no test runs with a null table.
    ASSERT_NE(table_, nullptr);
    STArchitectureInfo info;
    ST_ArchitectureInfoInit64(&info);
    ASSERT_EQ(ST_SetArchitectureInfo(table_, &info), 0);
  }
  void TearDown() override {
    ST_Release(table_);
    gadr_set_mode(saved_mode_);
  }

  // A descriptor of `bt` at address kA (storage class Data) with the
  // qualifiers outermost first and the dimension entries innermost first.
  STVar var(int32_t bt, const std::vector<int32_t>& tqs = {},
            const std::vector<std::pair<int64_t, int64_t>>& dims = {}) {
    // Since qualifiers run outermost first but dimensions innermost first, two array qualifiers
    // with {0, 3}, {0, 2} describe a[3][4]. The bounds are inclusive, so {0, 9} is ten elements.
    STVar v;
    ST_InitVar(&v, table_);
    ST_SetBtOfVar(&v, bt);
    for (int32_t tq : tqs) ST_AppendTypeQualifierOfVar(&v, tq);
    // The index is not checked against the size of dims, so callers must pass no more entries than
    // the table holds. The first field, -1, is the rangeAux of an ordinary dimension; a reversed
    // one carries -2.
    for (size_t i = 0; i < dims.size(); ++i)
      v.dims[i] = STVarDim{-1, 0, dims[i].first, dims[i].second};
    v.asym.sc = 2;
    v.asym.value = kA;
    return v;
  }
  // Overwrites dimension entry i with a packed element layout: element bits at byte 0, stride bits
  // at byte 8, elements per word at byte 18 and flags at byte 19. The entry is the one right after
  // the dimension it belongs to, so a single packed dimension in entry 0 has its layout in entry
  // 1.
  static void layout(STVar* v, int32_t i, int64_t elemBits, int64_t strideBits, uint8_t perWord,
                     uint8_t flags) {
    // Zeroed first so that the bytes not set below have a known value. Copying through bytes
    // avoids reading one struct type through a pointer to another.
    uint8_t bytes[24] = {};
    std::memcpy(bytes, &elemBits, 8);
    std::memcpy(bytes + 8, &strideBits, 8);
    bytes[18] = perWord;
    bytes[19] = flags;
    std::memcpy(&v->dims[i], bytes, sizeof bytes);
  }
  // Collects the qualifiers outermost first, ending at the first zero or after 19 of them, so a
  // full list needs no terminator.
  static std::vector<int32_t> tqs(const STVar& v) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < 19 && ST_TypeQualifierFromVar(&v, i) != 0; ++i)
      out.push_back(ST_TypeQualifierFromVar(&v, i));
    return out;
  }

  RegisterClient client_;
  STSymbolTable* table_ = nullptr;
  int32_t saved_mode_ = 0;
};

TEST_F(Dims, TenIntsAreSteppedByFourBytes) {
  STVar v = var(ST_BT_INT, {ST_TQ_ARRAY}, {{0, 9}});
  // The value flag and the type key are set by hand so that the checks below can show that
  // indexing drops both: they described the array, not the element.
  v.typeInfo |= ST_TI_VALUE_SET;
  v.origTypeKey = STIndexKey{1, 2, 3};
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_INT);
  EXPECT_TRUE(tqs(v).empty());
  EXPECT_EQ(v.accessKind, 1);
  EXPECT_EQ(v.elemBits, 32);
  EXPECT_EQ(v.strideBits, 32);
  // The dimension that was removed lives on in curDim, where its bounds can still be read after
  // the qualifier is gone.
  EXPECT_EQ(v.curDim.high, 9);
  EXPECT_EQ(v.asym.value, kA);
  EXPECT_EQ(v.typeInfo & ST_TI_VALUE_SET, 0u);
  EXPECT_EQ(v.origTypeKey.index, -1);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 4);

  // The index counts from element 0, not from the current element. After moving to 3 and stepping
  // to 4, asking for 1 goes back to kA + 4.
  ASSERT_EQ(ST_NthArrayElementFromVar(&v, 3), 0);
  EXPECT_EQ(v.asym.value, kA + 12);
  EXPECT_EQ(v.curIndex, 3);
  ASSERT_EQ(ST_NextArrayElementFromVar(&v), 0);
  EXPECT_EQ(v.asym.value, kA + 16);
  EXPECT_EQ(v.curIndex, 4);
  ASSERT_EQ(ST_NthArrayElementFromVar(&v, 1), 0);
  EXPECT_EQ(v.asym.value, kA + 4);

  // One call does the work of indexing away and then moving: 7 elements of 4 bytes give kA + 28.
  STVar w = var(ST_BT_INT, {ST_TQ_ARRAY}, {{0, 9}});
  ASSERT_EQ(ST_IndexArrayDimensionAwayToNthFromVar(&w, 7), 0);
  EXPECT_EQ(w.asym.value, kA + 28);
  EXPECT_EQ(w.curIndex, 7);
}

TEST_F(Dims, ThreeByFourShortsGiveRowsThenShorts) {
  // short a[3][4]: the inner dimension (0..3) is the first entry.
  STVar v = var(ST_BT_SHORT, {ST_TQ_ARRAY, ST_TQ_ARRAY}, {{0, 3}, {0, 2}});
  EXPECT_EQ(ST_ArrayLengthFromVar(&v), 3);
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  EXPECT_EQ(tqs(v), std::vector<int32_t>{ST_TQ_ARRAY});
  // The element is now a row of four shorts, so the stride is 4 * 16 = 64 bits and row 2 lies at 2
  // * 8 = 16 bytes.
  EXPECT_EQ(v.strideBits, 64);
  EXPECT_EQ(v.curDim.high, 2);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 8);
  EXPECT_EQ(ST_ArrayLengthFromVar(&v), 4);
  ASSERT_EQ(ST_NthArrayElementFromVar(&v, 2), 0);
  EXPECT_EQ(v.asym.value, kA + 16);

  // Indexing again starts from the row reached above, not from kA. The index goes back to 0 and
  // the stride shrinks to one short, so the next step lands on a[2][1] at 16 + 2 = 18 bytes.
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  EXPECT_TRUE(tqs(v).empty());
  EXPECT_EQ(v.strideBits, 16);
  EXPECT_EQ(v.curIndex, 0);
  EXPECT_EQ(v.curDim.high, 3);
  ASSERT_EQ(ST_NextArrayElementFromVar(&v), 0);
  EXPECT_EQ(v.asym.value, kA + 18);
}

TEST_F(Dims, ReversedDimensionStartsAtItsLastElement) {
  STVar v = var(ST_BT_INT);
  // Bounds 0 to 4 make five ints. Indexing starts at the last, 4 * 4 = 16 bytes up, and a stride
  // of -32 bits walks down until index 4 reaches kA.
  ASSERT_EQ(ST_InsertReversedArrayDimensionFromVar(&v, 0, 4), 0);
  EXPECT_EQ(tqs(v), std::vector<int32_t>{ST_TQ_ARRAY});
  EXPECT_EQ(v.dims[0].rangeAux, -2);
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  EXPECT_EQ(v.asym.value, kA + 16);
  EXPECT_EQ(v.strideBits, -32);
  // The reversal mark is not carried into curDim, which reads -1 like an ordinary dimension; the
  // direction now lies in the sign of the stride. The byte size stays positive.
  EXPECT_EQ(v.curDim.rangeAux, -1);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 4);
  ASSERT_EQ(ST_NextArrayElementFromVar(&v), 0);
  EXPECT_EQ(v.asym.value, kA + 12);
  ASSERT_EQ(ST_NthArrayElementFromVar(&v, 4), 0);
  EXPECT_EQ(v.asym.value, kA);
}

TEST_F(Dims, PackedElementsSkipTheUnusedBitsOfEachWord) {
  // Twenty 3-bit elements, ten to a 32-bit word: the last 2 bits of each
  // word are unused. Element i is at word i / 10, bit 3 * (i % 10).
  STVar stepped = var(ST_BT_UINT, {ST_TQ_FARRAY}, {{0, 19}});
  layout(&stepped, 1, 3, 3, 10, 0);
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&stepped), 0);
  EXPECT_EQ(stepped.accessKind, 2);
  EXPECT_EQ(stepped.bitSize, 3);
  EXPECT_EQ(stepped.curDim.high, 19);
  // Element by element, stepping must agree both with the formula and with a direct jump from a
  // fresh descriptor, so the two ways of moving cannot drift apart.
  for (int64_t i = 1; i < 20; ++i) {
    ASSERT_EQ(ST_NextArrayElementFromVar(&stepped), 0);
    // For i = 13 this is word 1, bit 9, so 32 + 9 = 41 bits from the start: byte 5, bit 1.
    const uint64_t bit = static_cast<uint64_t>(i / 10 * 32 + 3 * (i % 10));
    EXPECT_EQ(stepped.asym.value * 8 + static_cast<uint64_t>(stepped.bitOffset), kA * 8 + bit) << i;
    // Whole bytes are moved into the address, which leaves a bit offset from 0 to 7.
    EXPECT_LT(stepped.bitOffset, 8) << i;
    STVar jumped = var(ST_BT_UINT, {ST_TQ_FARRAY}, {{0, 19}});
    layout(&jumped, 1, 3, 3, 10, 0);
    ASSERT_EQ(ST_IndexArrayDimensionAwayToNthFromVar(&jumped, i), 0);
    EXPECT_EQ(jumped.asym.value, stepped.asym.value) << i;
    EXPECT_EQ(jumped.bitOffset, stepped.bitOffset) << i;
  }
  // Index 9 to 10 crosses the word: A + 3 bytes and bit 3 (bit 27), then
  // A + 4 and bit 0.
  STVar v = var(ST_BT_UINT, {ST_TQ_FARRAY}, {{0, 19}});
  layout(&v, 1, 3, 3, 10, 0);
  ASSERT_EQ(ST_IndexArrayDimensionAwayToNthFromVar(&v, 9), 0);
  EXPECT_EQ(v.asym.value, kA + 3);
  EXPECT_EQ(v.bitOffset, 3);
  // This step covers 5 bits rather than 3: from bit 27 over the element and the 2 unused bits to
  // bit 32.
  ASSERT_EQ(ST_NextArrayElementFromVar(&v), 0);
  EXPECT_EQ(v.asym.value, kA + 4);
  EXPECT_EQ(v.bitOffset, 0);
}

TEST_F(Dims, BitAddressedElementsCountFromTheFarEndOfTheWord) {
  // Bytes packed by bit offset from the far end: element i is in word i / 4
  // at bit 24 - 8 * (i % 4).
  STVar v = var(ST_BT_UCHAR);
  ASSERT_EQ(ST_InsertPackedDimensionFromVar(&v, 0, 7, 1, 0), 0);
  EXPECT_EQ(tqs(v), std::vector<int32_t>{ST_TQ_FARRAY});
  uint8_t bytes[24];
  // The layout sits in the entry after the only dimension. Bytes 0 and 8 are the low bytes of the
  // 64-bit element and stride sizes on a little-endian host.
  std::memcpy(bytes, &v.dims[1], sizeof bytes);
  EXPECT_EQ(bytes[0], 8);
  EXPECT_EQ(bytes[8], 8);
  EXPECT_EQ(bytes[19], 7);  // bit-addressed, from the far end, reversed bits
  EXPECT_EQ(v.dims[0].high, 7);
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  EXPECT_EQ(v.bitSize, 8);
  // The first element takes the top byte of the word, at 32 - 8 = 24. Unlike the layout in the
  // previous test, the address stays at the word and the bit offset may exceed 7.
  EXPECT_EQ(v.bitOffset, 24);
  for (int64_t i = 1; i < 8; ++i) {
    ASSERT_EQ(ST_NextArrayElementFromVar(&v), 0);
    EXPECT_EQ(v.asym.value, kA + static_cast<uint64_t>(i / 4 * 4)) << i;
    EXPECT_EQ(v.bitOffset, 24 - 8 * (i % 4)) << i;
  }
  STVar w = var(ST_BT_UCHAR);
  ASSERT_EQ(ST_InsertPackedDimensionFromVar(&w, 0, 7, 1, 0), 0);
  // Element 5 is the second in word 1, hence address kA + 4 and bit 24 - 8 = 16.
  ASSERT_EQ(ST_IndexArrayDimensionAwayToNthFromVar(&w, 5), 0);
  EXPECT_EQ(w.asym.value, kA + 4);
  EXPECT_EQ(w.bitOffset, 16);
}

TEST_F(Dims, RegisterVariablesBecomeRegisterBits) {
  // int r[4] in register 3: the element is 32 register bits.
  STVar v = var(ST_BT_INT, {ST_TQ_ARRAY}, {{0, 3}});
  v.asym.sc = ST_SC_REGISTER;
  v.asym.value = 3;
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  EXPECT_EQ(v.asym.sc, ST_SC_REGISTER_BITS);
  EXPECT_EQ(v.bitSize, 32);
  ASSERT_EQ(ST_NthArrayElementFromVar(&v, 2), 0);
  EXPECT_EQ(v.asym.value, 5u);
  EXPECT_EQ(v.bitOffset, 0);
  // Two ints further is 64 bits, which the client turns into register 5, offset 0. The exact list
  // also shows that indexing the dimension away asked the client nothing.
  EXPECT_EQ(client_.calls, std::vector<std::string>{"3+64"});

  // An element of more than 64 bits keeps its storage class; a register
  // image becomes plain data.
  STVar wide = var(ST_BT_INT, {ST_TQ_ARRAY, ST_TQ_ARRAY}, {{0, 3}, {0, 1}});
  // Indexing away the outer dimension leaves a row of four ints, 128 bits, which is over the limit
  // for register bits.
  wide.asym.sc = ST_SC_REGISTER;
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&wide), 0);
  EXPECT_EQ(wide.asym.sc, ST_SC_REGISTER);
  STVar image = var(ST_BT_INT, {ST_TQ_ARRAY}, {{0, 3}});
  image.asym.sc = ST_SC_REGISTER_IMAGE;
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&image), 0);
  EXPECT_EQ(image.asym.sc, 2);
}

// Drives the byte move directly, without an array, to show how the storage class, bit offset and
// bit size follow from what the client answers.
TEST_F(Dims, RegisterMovesGoThroughTheClient) {
  struct Case {
    const char* what;
    int64_t bytes;
    uint64_t reg;
    int64_t bitOffset;
    uint8_t sc;
    int32_t bitSize;
    const char* messages;
  };
  const Case cases[] = {
      {"inside the register", 2, 7, 16, ST_SC_REGISTER_BITS, 16, ""},
      {"a whole register on", 4, 8, 0, ST_SC_REGISTER, 0, ""},
      {"into the next register", 6, 8, 16, ST_SC_REGISTER_BITS, 16,
       "3:<libst>: [ST_IncrementVarLocationByNBytes]: scRBits is not set for \"r\""},
  };
  for (const Case& c : cases) {
    STVar v = var(ST_BT_SHORT);
    ST_SetVarName(&v, "r");
    v.asym.sc = ST_SC_REGISTER;
    v.asym.value = 7;
    // Set by hand because no dimension was indexed away. It is where the bit size of 16 in the
    // expected results comes from when a move ends inside a register.
    v.elemBits = 16;
    testsupport::MessageLog log;
    // The move returns 0 even when it logs a message. Six bytes are 48 bits, so both the register
    // and the offset change, and that is the case that logs; four bytes are exactly one register,
    // so the plain register class stays.
    EXPECT_EQ(ST_IncrementVarLocationByNBytes(&v, c.bytes), 0);
    EXPECT_EQ(v.asym.value, c.reg) << c.what;
    EXPECT_EQ(v.bitOffset, c.bitOffset) << c.what;
    EXPECT_EQ(v.asym.sc, c.sc) << c.what;
    EXPECT_EQ(v.bitSize, c.bitSize) << c.what;
    EXPECT_EQ(log.joined(), c.messages) << c.what;
  }
  // Register plus offset moves the offset; an invalid address stays.
  STVar rpo = var(ST_BT_INT);
  rpo.asym.sc = 19;
  // The move is added to the offset, -8 + 12 = 4, while the address field is left alone.
  rpo.asym.secondValue = -8;
  ST_IncrementVarLocationByNBytes(&rpo, 12);
  EXPECT_EQ(rpo.asym.secondValue, 4);
  EXPECT_EQ(rpo.asym.value, kA);
  STVar nowhere = var(ST_BT_INT);
  // Adding 12 to the all-ones address would wrap round to 11 and look like a real location.
  nowhere.asym.value = UINT64_MAX;
  ST_IncrementVarLocationByNBytes(&nowhere, 12);
  EXPECT_EQ(nowhere.asym.value, UINT64_MAX);
}

TEST_F(Dims, VectorInRegisterStartsAtTheRegisterSize) {
  // A 128-bit register holding four ints; the array is 128 bits.
  client_.registerBits = 128;
  STVar v = var(ST_BT_INT);
  v.asym.sc = ST_SC_REGISTER;
  v.asym.value = 2;
  // Inserting the dimension is what asks the client for the register size, and the starting bit
  // offset is the smaller of that size and the array size, here 4 * 32 = 128 for both.
  ASSERT_EQ(ST_InsertPackedDimensionFromVar(&v, 0, 3, 0, 1), 0);
  EXPECT_EQ(v.bitSize, 32);
  EXPECT_EQ(v.bitOffset, 128);
  uint8_t bytes[24];
  std::memcpy(bytes, &v.dims[1], sizeof bytes);
  EXPECT_EQ(bytes[19], 1);  // bit-addressed, counted from the near end

  // A register larger than the array is capped at the array.
  client_.registerBits = 256;
  STVar small = var(ST_BT_INT);
  small.asym.sc = ST_SC_REGISTER;
  // Two ints take 64 bits, so the 256 reported by the client is cut to 64.
  ASSERT_EQ(ST_InsertPackedDimensionFromVar(&small, 0, 1, 0, 1), 0);
  EXPECT_EQ(small.bitOffset, 64);
}

TEST_F(Dims, SteppingAfterATypeEditFails) {
  STVar v = var(ST_BT_INT, {ST_TQ_ARRAY}, {{0, 9}});
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  ASSERT_EQ(ST_NextArrayElementFromVar(&v), 0);
  // The added pointer qualifier changes the type, so the stride and index set up for the int
  // element no longer apply. Both moves must then return 1 and leave the index at 1 and the
  // address at kA + 4.
  ST_AppendTypeQualifierOfVar(&v, ST_TQ_POINTER);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_NextArrayElementFromVar(&v), 1);
  EXPECT_EQ(ST_NthArrayElementFromVar(&v, 5), 1);
  EXPECT_EQ(v.curIndex, 1);
  EXPECT_EQ(v.asym.value, kA + 4);
  EXPECT_EQ(log.joined(),
            "3:<libst>: [ST_NextArrayElementFromVar]: array info is not set up|"
            "3:<libst>: [ST_NthArrayElementFromVar]: array info is not set up");
}

TEST_F(Dims, TheLargestIndexDoesNotStepFurther) {
  STVar v = var(ST_BT_INT, {ST_TQ_ARRAY}, {{0, 9}});
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  v.curIndex = -1;  // all ones: the largest index
  testsupport::MessageLog log;
  EXPECT_EQ(ST_NextArrayElementFromVar(&v), 1);
  EXPECT_EQ(v.curIndex, -1);
  EXPECT_EQ(v.asym.value, kA);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_NextArrayElementFromVar]: overflowed array index.\n");
  // The largest signed index still steps, wrapping without a fault.
  v.curIndex = INT64_MAX;
  EXPECT_EQ(ST_NextArrayElementFromVar(&v), 0);
  EXPECT_EQ(v.curIndex, INT64_MIN);
}

TEST_F(Dims, NotAnArrayLeavesNoAccessState) {
  STVar v = var(ST_BT_INT, {ST_TQ_POINTER});
  // A leftover value, as if an array had been indexed before. Indexing a pointer succeeds and
  // removes the qualifier, but must clear this so that no array access seems to be set up.
  v.accessKind = 1;
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  EXPECT_EQ(v.accessKind, 0);
  EXPECT_TRUE(tqs(v).empty());
}

// Qualifiers outside the array pass to the element when their flag is on and vanish when it is
// off. The third case shows that two kept qualifiers come out in reverse order; in the fourth,
// const already belongs to the element and stays while volatile is dropped.
TEST_F(Dims, ConstAndVolatileOfTheArraySurviveUnderTheirFlags) {
  struct Case {
    int32_t keepConst, keepVolatile;
    std::vector<int32_t> in, out;
  };
  const Case cases[] = {
      {1, 1, {ST_TQ_CONST, ST_TQ_ARRAY}, {ST_TQ_CONST}},
      {0, 1, {ST_TQ_CONST, ST_TQ_ARRAY}, {}},
      {1, 1, {ST_TQ_CONST, ST_TQ_VOLATILE, ST_TQ_ARRAY}, {ST_TQ_VOLATILE, ST_TQ_CONST}},
      {1, 0, {ST_TQ_VOLATILE, ST_TQ_ARRAY, ST_TQ_CONST}, {ST_TQ_CONST}},
  };
  for (const Case& c : cases) {
    sttest::FlagScope k(STFLAG_keepConst, c.keepConst);
    sttest::FlagScope vo(STFLAG_keepVolatile, c.keepVolatile);
    STVar v = var(ST_BT_INT, c.in, {{0, 1}});
    ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
    // The difference between the two addresses is the index of the failing case.
    EXPECT_EQ(tqs(v), c.out) << &c - cases;
  }
}

TEST_F(Dims, DimensionsAreAddedInnermostAndInsertedOutermost) {
  STVar v = var(ST_BT_CHAR);
  // Adding makes the new dimension the innermost and moves the others up an entry; inserting puts
  // it in the next entry as the outermost. The three calls give entries 1..2, 0..3 and 0..9, so
  // the size is 10 * 4 * 2 = 80 chars.
  ASSERT_EQ(ST_AddArrayDimensionFromVar(&v, 0, 3), 0);
  ASSERT_EQ(ST_AddArrayDimensionFromVar(&v, 1, 2), 0);
  ASSERT_EQ(ST_InsertArrayDimensionFromVar(&v, 0, 9), 0);
  EXPECT_EQ(tqs(v), (std::vector<int32_t>{3, 3, 3}));
  EXPECT_EQ(v.dims[0].low, 1);
  EXPECT_EQ(v.dims[1].high, 3);
  EXPECT_EQ(v.dims[2].high, 9);
  EXPECT_EQ(ST_ArrayDimensionFromVar(&v), &v.dims[2]);
  EXPECT_EQ(ST_ArrayLengthFromVar(&v), 10);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 80);
  EXPECT_EQ(ST_NumDimBoundsFromVar(&v), 3);

  // An element layout as given, after its dimension.
  STVar f = var(ST_BT_INT, {ST_TQ_ARRAY}, {{0, 1}});
  STVarDim given{5, 0, 6, 7};
  // A packed insert takes two entries: the bounds go to entry 1, after the existing dimension, and
  // the given layout is copied to entry 2.
  ASSERT_EQ(ST_InsertFArrayDimensionFromVar(&f, 0, 4, &given), 0);
  EXPECT_EQ(tqs(f), (std::vector<int32_t>{ST_TQ_FARRAY, ST_TQ_ARRAY}));
  EXPECT_EQ(f.dims[1].high, 4);
  EXPECT_EQ(f.dims[2].rangeAux, 5);
  EXPECT_EQ(f.dims[2].high, 7);
  EXPECT_EQ(ST_PackedArrayInfoFromVar(&f), &f.dims[2]);
}

TEST_F(Dims, FullDimensionTablesRefuseMore) {
  struct Case {
    const char* what;
    int32_t entries;  // array qualifiers in use
    // Lambdas without captures convert to this pointer type, which lets calls with different
    // arguments share one table.
    int32_t (*add)(STVar*);
    const char* warning;
  };
  const Case cases[] = {
      {"add", 9, [](STVar* v) { return ST_AddArrayDimensionFromVar(v, 0, 1); },
       "4:<libst>: [ST_AddArrayDimensionFromVar]: too many array dimensions"},
      {"insert", 9, [](STVar* v) { return ST_InsertArrayDimensionFromVar(v, 0, 1); },
       "4:<libst>: [ST_InsertArrayDimensionFromVar]: too many array dimensions"},
      {"insert reversed", 9,
       [](STVar* v) { return ST_InsertReversedArrayDimensionFromVar(v, 0, 1); },
       "4:<libst>: [ST_InsertArrayDimensionFromVar]: too many array dimensions"},
      // A packed dimension needs two entries: eight in use leave one.
      {"packed", 8, [](STVar* v) { return ST_InsertPackedDimensionFromVar(v, 0, 1, 0, 0); },
       "4:<libst>: [ST_InsertArrayDimensionFromVar]: too many array dimensions"},
  };
  for (const Case& c : cases) {
    STVar v = var(ST_BT_CHAR, std::vector<int32_t>(static_cast<size_t>(c.entries), ST_TQ_ARRAY));
    for (int32_t i = 0; i < c.entries; ++i) v.dims[i] = STVarDim{-1, 0, 0, 1};
    testsupport::MessageLog log;
    // A refused call returns 1 and leaves the descriptor as it was, in both qualifiers and
    // entries. The reversed and packed forms warn under the name of the plain insert.
    EXPECT_EQ(c.add(&v), 1) << c.what;
    EXPECT_EQ(log.joined(), c.warning) << c.what;
    EXPECT_EQ(tqs(v), std::vector<int32_t>(static_cast<size_t>(c.entries), ST_TQ_ARRAY)) << c.what;
    EXPECT_EQ(v.dims[0].rangeAux, -1) << c.what;
    // With eight entries in use, the ninth is free and must still read 0: the packed insert may
    // not fill in its bounds and then fail for lack of room for the layout.
    EXPECT_EQ(v.dims[8].high, c.entries == 9 ? 1 : 0) << c.what;
  }
  // Eight array qualifiers inside a packed outer one put its layout entry
  // past the table.
  STVar v = var(ST_BT_CHAR, {ST_TQ_FARRAY, 3, 3, 3, 3, 3, 3, 3, 3});
  testsupport::MessageLog log;
  EXPECT_EQ(ST_ArrayDimensionFromVar(&v), &v.dims[8]);
  EXPECT_EQ(ST_PackedArrayInfoFromVar(&v), nullptr);
  EXPECT_EQ(log.joined(), "4:<libst>: [ST_PackedArrayInfoFromVar]: too many array dimensions");
}

// Indexes up to 8 pass in silence. From 9 on the check returns 0 and warns under the caller's
// name, or under its own when the caller is null.
TEST_F(Dims, CheckDimIdxWarnsInTheCallersName) {
  struct Case {
    int32_t iDim;
    const char* caller;
    int32_t result;
    const char* warning;
  };
  const Case cases[] = {
      {8, nullptr, 1, ""},
      {0, "X", 1, ""},
      {9, nullptr, 0,
       "4:<libst>: [ST_CheckDimIdx]: too many dimensions in array (only 9 are supported)."},
      {12, "ST_VarFromSym", 0,
       "4:<libst>: [ST_VarFromSym]: too many dimensions in array (only 9 are supported)."},
  };
  for (const Case& c : cases) {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_CheckDimIdx(nullptr, c.iDim, c.caller), c.result) << c.iDim;
    EXPECT_EQ(log.joined(), c.warning) << c.iDim;
  }
}

TEST_F(Dims, FortranStrideMultipliesTheBoundedEntriesPastTheQualifiers) {
  // INTEGER A(3) with two further bounded entries: their lengths 4 and 5
  // (entries 2 down to 2 here: only 5) times the element's 4 bytes.
  STVar v = var(ST_BT_INT, {ST_TQ_FARRAY}, {{1, 3}, {1, 4}, {1, 5}});
  v.typeInfo |= static_cast<uint32_t>(ST_LC_FORTRAN) << ST_TI_LANGUAGE_SHIFT;
  EXPECT_EQ(ST_NumDimBoundsFromVar(&v), 3);
  // One qualifier covers entry 0. The result is the length of entry 2, 5 - 1 + 1 = 5, times 4
  // bytes; the length 4 of entry 1 does not enter into it.
  EXPECT_EQ(ST_FArrayStrideFromVar(&v), 20);
  STVar plain = var(ST_BT_DOUBLE, {ST_TQ_FARRAY, ST_TQ_FARRAY}, {{1, 3}, {1, 4}});
  plain.typeInfo |= static_cast<uint32_t>(ST_LC_FORTRAN) << ST_TI_LANGUAGE_SHIFT;
  // Both entries are covered by qualifiers, so nothing multiplies the 8 bytes of a double.
  // Stepping after indexing therefore moves by one double, not by a row of three.
  EXPECT_EQ(ST_FArrayStrideFromVar(&plain), 8);
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&plain), 0);
  EXPECT_EQ(plain.accessKind, 3);
  EXPECT_EQ(plain.strideBits, 64);
  ASSERT_EQ(ST_NextArrayElementFromVar(&plain), 0);
  EXPECT_EQ(plain.asym.value, kA + 8);
}

TEST_F(Dims, ValueIsAddressWhenTheBufferHoldsTheLocation) {
  struct Case {
    const char* what;
    uint64_t held;
    bool valueSet;
    uint8_t sc;
    bool pointer, kept;
    int32_t result;
  };
  const Case cases[] = {
      {"same", kA, true, 2, false, false, 1},
      {"other", kA + 4, true, 2, false, false, 0},
      {"no value", kA, false, 2, false, false, 0},
      {"register pointer", kA, true, ST_SC_REGISTER, true, false, 0},
      {"register pointer, kept", kA, true, ST_SC_REGISTER, true, true, 1},
      {"register int", kA, true, ST_SC_REGISTER, false, false, 1},
  };
  for (const Case& c : cases) {
    STVar v =
        var(ST_BT_INT, c.pointer ? std::vector<int32_t>{ST_TQ_POINTER} : std::vector<int32_t>{});
    v.asym.sc = c.sc;
    // Writes the candidate address lowest byte first, so kA becomes a single 1 in byte 2. The test
    // for equality is between this buffer and the location in asym.
    for (int32_t i = 0; i < 8; ++i) v.value[i] = static_cast<uint8_t>(c.held >> (8 * i));
    if (c.valueSet) v.typeInfo |= ST_TI_VALUE_SET;
    // For a pointer in a register this flag decides the answer: the same matching bytes give 0
    // without it and 1 with it. An int in a register matches without the flag.
    if (c.kept) v.typeInfo |= ST_TI_KEPT;
    EXPECT_EQ(ST_ValueIsAddressFromVar(&v), c.result) << c.what;
  }
  // C++'s null-pointer constant holds no address, even one that matches.
  table_->language = ST_LC_CPP;
  STVar null = var(ST_BT_VOID, {ST_TQ_POINTER});
  ST_SetVarName(&null, "nullptr");
  null.asym.value = 0;
  null.typeInfo |= ST_TI_VALUE_SET;
  EXPECT_EQ(ST_ValueIsAddressFromVar(&null), 0);
  // Only the name changes between the two checks, so the 0 above came from the name and not from
  // the zero address or the void pointer type.
  ST_SetVarName(&null, "np");
  EXPECT_EQ(ST_ValueIsAddressFromVar(&null), 1);
}

}  // namespace
