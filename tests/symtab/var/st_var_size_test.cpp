// Sizes in bytes of described variables: whole variables, indexed elements,
// packed arrays, Ada scalars, and the C sizeof in target chars.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

// Gives each test a fresh symbol table with a known set of basic type sizes, plus builders for
// descriptors bound to that table. The sizes can be replaced in the middle of a test through
// architecture.
class ByteSizes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address mode outlives a single test, so the previous one is kept and put back in
    // TearDown.
    saved_mode_ = gadr_set_mode(3);
    ST_InitDebugFlagNames();
    table_ = ST_Create(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(table_, nullptr);
    // 8-byte addresses and pointers.
    architecture({8, 8, 1, 2, 4, 4, 8, 4, 8, 16});
  }
  void TearDown() override {
    ST_Release(table_);
    gadr_set_mode(saved_mode_);
  }
  void architecture(const std::vector<uint8_t>& sizes) {
    // Ten bytes are copied from sizes whatever its length, so callers must pass at least ten. Both
    // size tables get the same values, which makes the result independent of which one is
    // consulted.
    STArchitectureInfo info;
    ST_ArchitectureInfoInit64(&info);
    std::memcpy(info.basicSizes, sizes.data(), 10);
    std::memcpy(info.secondBasicSizes, sizes.data(), 10);
    testsupport::MessageLog quiet;
    ASSERT_EQ(ST_SetArchitectureInfo(table_, &info), 0);
  }

  // A descriptor of `bt` with the qualifiers and the dimension entries
  // given innermost first, as the record keeps them.
  STVar var(int32_t bt, const std::vector<int32_t>& tqs = {},
            const std::vector<std::pair<int64_t, int64_t>>& dims = {}) {
    // The two lists run in opposite directions: qualifiers go from outermost to innermost,
    // dimensions from innermost to outermost. An array [3][4] is therefore passed as {{0, 3}, {0,
    // 2}}. The record holds eight entries, so dims must not be longer.
    STVar v;
    ST_InitVar(&v, table_);
    ST_SetBtOfVar(&v, bt);
    for (int32_t tq : tqs) ST_AppendTypeQualifierOfVar(&v, tq);
    for (size_t i = 0; i < dims.size(); ++i)
      v.dims[i] = STVarDim{-1, 0, dims[i].first, dims[i].second};
    return v;
  }
  static void language(STVar* v, int32_t lc) {
    // The old language is cleared first, so this also works on a descriptor that already has one.
    v->typeInfo =
        (v->typeInfo & ~ST_TI_LANGUAGE_MASK) | (static_cast<uint32_t>(lc) << ST_TI_LANGUAGE_SHIFT);
  }
  // A packed array of `count` elements: its dimension, then the element
  // layout {element bits, stride bits, elements per 32-bit word in byte 2}.
  STVar packed(int32_t count, int64_t elemBits, int64_t strideBits, uint8_t perWord) {
    // The layout overlays the second dimension entry, right behind the bounds. Bytes 0 to 7 hold
    // the element bits, 8 to 15 the stride, and the packing bytes start at 16, which puts their
    // byte 2 at index 18.
    STVar v = var(6, {ST_TQ_FARRAY});
    v.dims[0] = STVarDim{-1, 0, 0, count - 1};
    uint8_t layout[24] = {};
    std::memcpy(layout, &elemBits, 8);
    std::memcpy(layout + 8, &strideBits, 8);
    layout[18] = perWord;
    std::memcpy(&v.dims[1], layout, sizeof layout);
    return v;
  }

  STSymbolTable* table_ = nullptr;
  int32_t saved_mode_ = 0;
};

TEST_F(ByteSizes, WholeVariables) {
  struct Case {
    const char* what;
    STVar v;
    int64_t inMemory, value;
  };
  // Packed arrays round up to 32-bit words. Eleven elements at ten a word need two words, 8 bytes.
  // Ten elements in strides of 4 take 40 bits, so 8 bytes in memory, but their 30 value bits fit
  // in 4. The sign of the stride does not matter.
  const Case cases[] = {
      {"int", var(6), 4, 4},
      {"ten shorts", var(4, {ST_TQ_ARRAY}, {{0, 9}}), 20, 20},
      {"3 x 4 doubles", var(11, {ST_TQ_ARRAY, ST_TQ_ARRAY}, {{0, 3}, {0, 2}}), 96, 96},
      {"1-based 5 chars", var(2, {ST_TQ_ARRAY}, {{1, 5}}), 5, 5},
      {"pointer", var(6, {ST_TQ_POINTER}), 8, 8},
      {"const pointer", var(6, {ST_TQ_CONST, ST_TQ_POINTER}), 8, 8},
      {"function", var(6, {ST_TQ_FUNCTION}), 8, 8},
      {"array of 3 pointers", var(2, {ST_TQ_ARRAY, ST_TQ_POINTER}, {{0, 2}}), 24, 24},
      {"unbounded array", var(6, {ST_TQ_ARRAY}, {{0, -1}}), 8, 8},
      {"packed 10 x 3 bits, 10 a word", packed(10, 3, 3, 10), 4, 4},
      {"packed 10 x 3 bits", packed(10, 3, 3, 0), 4, 4},
      {"packed 11 x 3 bits, 10 a word", packed(11, 3, 3, 10), 8, 8},
      {"packed 10 x 3 bits in 4-bit strides", packed(10, 3, -4, 0), 8, 4},
      {"no type", var(0), 0, 0},
      {"namespace", var(55), 0, 0},
      {"pointer into a namespace", var(55, {ST_TQ_POINTER}), 8, 8},
  };
  for (const Case& c : cases) {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_ByteSizeFromVar(&c.v, 1), c.inMemory) << c.what;
    EXPECT_EQ(ST_ByteSizeFromVar(&c.v, 0), c.value) << c.what;
    EXPECT_EQ(log.size(), 0u) << c.what << ": " << log.joined();
  }
  EXPECT_EQ(ST_ByteSizeFromVar(nullptr, 1), 0);
  EXPECT_EQ(ST_SkipTopLevelArrayByteSizeFromVar(nullptr, 1), 0);
}

TEST_F(ByteSizes, IndexedElementsAndFields) {
  // An element reached by indexing is described by its access fields instead of its basic type.
  // inMemory and value are the sizes expected for a second argument of 1 and 0.
  struct Case {
    const char* what;
    int32_t accessKind;
    int64_t elemBits, strideBits, bitOffset;
    uint8_t flags;  // packing byte 3
    int64_t inMemory, value;
  };
  // For kind 1 the memory size is the stride, 32 / 8 = 4, and the value size the element, 16 / 8 =
  // 2. For kind 2, -1 means no whole number of bytes: 3 bits, or 8 bits starting at bit 4 when the
  // flag is set.
  const Case cases[] = {
      {"array element", 1, 16, 32, 0, 0, 4, 2},
      {"reversed array element", 1, 16, -32, 0, 0, 4, 2},
      {"Fortran element: element bits both ways", 3, 64, 128, 0, 0, 8, 8},
      {"packed element of whole bytes", 2, 8, 8, 16, 1, 1, 1},
      {"packed element of 3 bits", 2, 3, 3, 0, 0, -1, -1},
      {"packed element at an odd bit", 2, 8, 8, 4, 1, -1, -1},
      {"packed element at an odd bit, not addressed by bits", 2, 8, 8, 4, 0, 1, 1},
  };
  for (const Case& c : cases) {
    STVar v = var(6);
    v.accessKind = c.accessKind;
    v.elemBits = c.elemBits;
    v.strideBits = c.strideBits;
    v.bitOffset = c.bitOffset;
    v.packing[3] = c.flags;
    EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), c.inMemory) << c.what;
    EXPECT_EQ(ST_ByteSizeFromVar(&v, 0), c.value) << c.what;
  }
  // A bit field is as large as its basic type; an Ada scalar with a bit
  // size is that many whole bytes or none.
  STVar field = var(4);
  // The 3 bits are ignored and the size is that of the short, 2 bytes.
  field.typeInfo |= ST_TI_BITFIELD;
  field.bitSize = 3;
  EXPECT_EQ(ST_ByteSizeFromVar(&field, 1), 2);
  // 16 bits make 2 bytes, 12 bits are no whole number and give -1, and so does a negative size.
  // Zero means no bit size, so the int's 4 bytes apply.
  for (const std::pair<int32_t, int64_t>& ada :
       {std::pair<int32_t, int64_t>{12, -1}, {16, 2}, {0, 4}, {-8, -1}}) {
    STVar v = var(6);
    language(&v, ST_LC_ADA);
    v.bitSize = ada.first;
    EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), ada.second) << ada.first;
  }
  // The bit size counts for scalars only. This array is 3 * 4 = 12 bytes; taken as a scalar, its
  // 12 bits would have given -1.
  STVar adaArray = var(6, {ST_TQ_ARRAY}, {{1, 3}});
  language(&adaArray, ST_LC_ADA);
  adaArray.bitSize = 12;
  EXPECT_EQ(ST_ByteSizeFromVar(&adaArray, 1), 12);
}

TEST_F(ByteSizes, DimensionReports) {
  // Nine dimension entries are more than a descriptor holds.
  STVar many = var(6, std::vector<int32_t>(9, ST_TQ_ARRAY));
  for (auto& d : many.dims) d = STVarDim{-1, 0, 0, 1};
  testsupport::MessageLog log;
  // The excess is reported and the size is 0, instead of a product over part of the dimensions.
  EXPECT_EQ(ST_ByteSizeFromVar(&many, 1), 0);
  EXPECT_EQ(log.joined(),
            "4:<libst>: [ST_SkipTopLevelArrayByteSizeFromVar]: too many array dimensions");
  log.clear();
  // Eight array qualifiers with nonsense bounds from a file: a size, no trap.
  STVar wild = var(6, std::vector<int32_t>(8, ST_TQ_ARRAY));
  // The extent of such bounds does not fit in 64 bits. No particular size is expected; the call
  // must just return without a message.
  for (int32_t i = 0; i < 8; ++i) wild.dims[i] = STVarDim{-1, 0, INT64_MIN, INT64_MAX};
  ST_ByteSizeFromVar(&wild, 1);
  STVar reversed = var(6, {ST_TQ_ARRAY}, {{5, 1}});
  ST_ByteSizeFromVar(&reversed, 1);
  EXPECT_EQ(log.size(), 0u) << log.joined();
}

TEST_F(ByteSizes, SizeOfInTargetChars) {
  // The third size is that of a char, here 2 bytes, so a 4-byte int counts as 2 chars.
  architecture({8, 8, 2, 2, 4, 4, 8, 4, 8, 16});
  STVar i = var(6);
  EXPECT_EQ(ST_CSizeOfFromVar(&i), 2);
  // A 3-byte object: three Logical*1 in an array.
  STVar odd = var(25, {ST_TQ_ARRAY}, {{0, 2}});
  testsupport::MessageLog log;
  // 3 bytes divided by 2 is cut down to 1, and the remainder is reported.
  EXPECT_EQ(ST_CSizeOfFromVar(&odd), 1);
  EXPECT_EQ(log.joined(),
            "4:<libst>: [ST_CSizeOfFromVar]: byteSize is not multiple of byteSizeForChar");
  log.clear();
  STVar ada = var(6);
  language(&ada, ST_LC_ADA);
  ada.bitSize = 12;
  // A size of -1 is handed on as it is. Dividing it by 2 would have turned it into 0.
  EXPECT_EQ(ST_CSizeOfFromVar(&ada), -1);
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(ByteSizes, AddressBasicType) {
  struct Case {
    std::vector<uint8_t> sizes;
    int32_t bt;
  };
  // An 8 in either of the first two sizes calls for an 8-byte type. The second row has an 8-byte
  // long and gets ULONG; in the third, long has 4 bytes, so ULONG_LONG is chosen.
  const Case cases[] = {
      {{4, 4, 1, 2, 4, 4, 8, 4, 8, 16}, ST_BT_UINT},
      {{4, 8, 1, 2, 4, 8, 8, 4, 8, 16}, ST_BT_ULONG},
      {{8, 4, 1, 2, 4, 4, 8, 4, 8, 16}, ST_BT_ULONG_LONG},
  };
  for (const Case& c : cases) {
    architecture(c.sizes);
    EXPECT_EQ(ST_AdrBtFromSymbolTable(table_), c.bt);
  }
  EXPECT_EQ(ST_AdrBtFromSymbolTable(nullptr), ST_BT_UINT);
}

}  // namespace
