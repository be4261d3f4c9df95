// Values of descriptors: how a value buffer is classified, read and written.
// Byte patterns and their readings come from tools/gen_value_vectors.py
// (Python's struct module), not from the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/startup/gen_switch.h"
#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

// Basic-size table entries: address, pointer, char, short, int, long,
// long long, float, double, long double.
using Sizes = std::vector<uint8_t>;

// Checks how the bytes in a descriptor's value buffer are interpreted. architecture() sets the
// table's basic sizes, var() makes a descriptor bound to that table, and ST_VarValueInfoFromVar
// turns type, storage and sizes into a kind, a representation code and a byte size. The integer,
// real and address readers and the integer writer depend on that classification, as their logged
// messages show, so the tests cover it first and then the conversions built on it. SetUp also
// switches the global address mode, which TearDown must restore for tests that run later.
class Values : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call returns the previous mode, which is kept for TearDown.
    saved_mode_ = gadr_set_mode(3);
    ST_InitDebugFlagNames();
    table_ = ST_Create(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    ST_Release(table_);
    gadr_set_mode(saved_mode_);
  }

  // Gives the table an architecture: `first` for values in memory, `second`
  // for the rest (the readers' table).
  void architecture(const Sizes& first, const Sizes& second, uint8_t addSize = 8) {
    STArchitectureInfo info;
    ST_ArchitectureInfoInit64(&info);
    // The address size is separate from the address and pointer entries of the two size tables, so
    // the three can disagree on purpose.
    info.addSize = addSize;
    std::memcpy(info.basicSizes, first.data(), 10);
    std::memcpy(info.secondBasicSizes, second.data(), 10);
    testsupport::MessageLog quiet;
    ASSERT_EQ(ST_SetArchitectureInfo(table_, &info), 0);
  }
  // Gives direct access to the table's record for fields that architecture() does not take. Such
  // edits belong after architecture(), which sets the record as a whole.
  STArchitectureInfo& arch() { return *ST_GetArchitectureInfo(table_); }

  // Returns a descriptor with an empty location and the given type; qualifiers are listed from the
  // outermost inwards.
  STVar var(int32_t bt, const std::vector<int32_t>& tqs = {}) {
    STVar v;
    ST_InitVar(&v, table_);
    ST_SetBtOfVar(&v, bt);
    for (int32_t tq : tqs) ST_AppendTypeQualifierOfVar(&v, tq);
    return v;
  }
  // Overwrites only as many leading bytes as are given and leaves the rest of the buffer, so the
  // list must not be longer than the buffer.
  static void put(STVar* v, const std::vector<uint8_t>& bytes) {
    std::memcpy(v->value, bytes.data(), bytes.size());
  }

  STSymbolTable* table_ = nullptr;
  int32_t saved_mode_ = 0;
};

// long has 4 bytes here, like int, so only long long is an 8-byte integer of the classic types.
const Sizes kPlain = {8, 8, 1, 2, 4, 4, 8, 4, 8, 16};

// Copies in host byte order; the byte patterns in these tests assume the low byte comes first.
void put_i64(uint8_t* p, int64_t v) { std::memcpy(p, &v, sizeof v); }

// Turns a switch to a value for one scope.
class SwitchScope {
 public:
  SwitchScope(const char* name, bool on) : sw_(GSwitch_Find(name)) {
    testsupport::MessageLog quiet;  // changing a used switch warns
    // The old state has to be read before GSwitch_Set, or the destructor would restore the new
    // one.
    saved_ = GSwitch_IsOn(sw_);
    GSwitch_Set(sw_, on);
  }
  // Restores the saved state at the end of the block, so two scopes for one switch must nest or
  // follow each other.
  ~SwitchScope() {
    testsupport::MessageLog quiet;
    GSwitch_Set(sw_, saved_);
  }

 private:
  GSwitch* sw_;
  bool saved_ = true;
};

using sttest::FlagScope;

TEST(ValueKinds, Names) {
  const std::pair<int32_t, const char*> cases[] = {{0, "Unknown"},
                                                   {1, "Void"},
                                                   {2, "Address"},
                                                   {3, "Boolean"},
                                                   {4, "Character"},
                                                   {5, "Integer"},
                                                   {6, "Fractional-Integer"},
                                                   {7, "Complex-Integer"},
                                                   {8, "Real"},
                                                   {9, "Complex-Real"},
                                                   {10, "Vector"},
                                                   {11, "Aggregate"},
                                                   {12, "Special"},
                                                   {13, "<<unknown vvc>>"},
                                                   {-1, "<<unknown vvc>>"}};
  // Values just past either end of the range get a fixed placeholder text instead of an
  // out-of-range lookup.
  for (const auto& c : cases) EXPECT_STREQ(ST_SbFVvc(c.first), c.second) << c.first;
}

// --- classification ---

TEST_F(Values, ClassificationByBasicType) {
  architecture(kPlain, kPlain);
  table_->wcharSize = 16;  // an unsigned 16-bit wchar_t
  table_->wcharFlags = 0;
  struct Case {
    int32_t bt;
    int32_t kind, rep;
    uint64_t size;
    int isSigned, isEnum;
    const char* messages;
  };
  // For integers the representation code encodes size and sign together: 2 and 3 are one byte, 4
  // and 5 two, 8 and 9 four, 14 and 15 eight, with the even code signed. Reals run from 19 to 22
  // for 4, 8, 12 and 16 bytes. Code 1 goes with void and aggregates, and 0 means that no
  // representation was found.
  const Case cases[] = {
      {2, ST_VVC_CHARACTER, 2, 1, 1, 0, ""},
      {31, ST_VVC_CHARACTER, 2, 1, 1, 0, ""},
      {3, ST_VVC_CHARACTER, 3, 1, 0, 0, ""},
      {70, ST_VVC_CHARACTER, 3, 1, 0, 0, ""},
      {4, ST_VVC_INTEGER, 4, 2, 1, 0, ""},
      {68, ST_VVC_INTEGER, 5, 2, 0, 0, ""},
      {6, ST_VVC_INTEGER, 8, 4, 1, 0, ""},
      {21, ST_VVC_INTEGER, 9, 4, 0, 0, ""},
      {58, ST_VVC_INTEGER, 9, 4, 0, 0, ""},
      {8, ST_VVC_INTEGER, 8, 4, 1, 0, ""},
      {9, ST_VVC_INTEGER, 9, 4, 0, 0, ""},
      {16, ST_VVC_INTEGER, 14, 8, 1, 0, ""},
      {17, ST_VVC_INTEGER, 15, 8, 0, 0, ""},
      {10, ST_VVC_REAL, 19, 4, 0, 0, ""},
      {11, ST_VVC_REAL, 20, 8, 0, 0, ""},
      {30, ST_VVC_REAL, 22, 16, 0, 0, ""},
      {60, ST_VVC_REAL, 22, 16, 0, 0, ""},
      {63, ST_VVC_REAL, 21, 12, 0, 0, ""},
      {14, ST_VVC_INTEGER, 9, 4, 0, 1, ""},  // no type symbol: 4 bytes
      {33, ST_VVC_INTEGER, 3, 1, 0, 1, ""},
      {34, ST_VVC_INTEGER, 5, 2, 0, 1, ""},
      {36, ST_VVC_INTEGER, 15, 8, 0, 1, ""},
      {42, ST_VVC_INTEGER, 2, 1, 1, 1, ""},
      {43, ST_VVC_INTEGER, 4, 2, 1, 1, ""},
      {44, ST_VVC_INTEGER, 8, 4, 1, 1, ""},
      {67, ST_VVC_INTEGER, 14, 8, 1, 1, ""},
      {20, ST_VVC_COMPLEX_REAL, 23, 8, 0, 0, ""},
      {24, ST_VVC_COMPLEX_REAL, 24, 16, 0, 0, ""},
      {38, ST_VVC_COMPLEX_REAL, 26, 32, 0, 0, ""},
      {23, ST_VVC_VOID, 1, 0, 0, 0, ""},
      {29, ST_VVC_VOID, 1, 0, 0, 0, ""},
      {25, ST_VVC_BOOLEAN, 3, 1, 0, 0, ""},
      {26, ST_VVC_BOOLEAN, 5, 2, 0, 0, ""},
      {27, ST_VVC_BOOLEAN, 9, 4, 0, 0, ""},
      {37, ST_VVC_BOOLEAN, 15, 8, 0, 0, ""},
      {39, ST_VVC_BOOLEAN, 3, ~0ull, 0, 0, ""},
      {28, ST_VVC_INTEGER, 2, 1, 1, 0, ""},
      {47, ST_VVC_INTEGER, 3, 1, 0, 0, ""},
      {57, ST_VVC_INTEGER, 3, 1, 0, 0, ""},
      {48, ST_VVC_INTEGER, 5, 2, 0, 0, ""},
      {49, ST_VVC_INTEGER, 9, 4, 0, 0, ""},
      {50, ST_VVC_INTEGER, 15, 8, 0, 0, ""},
      {51, ST_VVC_INTEGER, 17, 16, 0, 0, ""},
      {52, ST_VVC_INTEGER, 18, 32, 0, 0, ""},
      {71, ST_VVC_INTEGER, 5, 2, 0, 0, ""},
      {1, ST_VVC_ADDRESS, 15, 8, 0, 0, ""},
      {61, ST_VVC_ADDRESS, 15, 8, 0, 0, ""},
      {12, ST_VVC_AGGREGATE, 1, 0, 0, 0,
       "3:<libst>: [ST_VarValueInfoFromVar]: no type sym for struct/union!"},
      {32, ST_VVC_SPECIAL, 0, 0, 0, 0,
       "4:<libst>: [ST_VarValueInfoFromVar]: unexpected basic type (0x20)"},
      {59, ST_VVC_SPECIAL, 0, 0, 0, 0,
       "4:<libst>: [ST_VarValueInfoFromVar]: unexpected basic type (0x3b)"},
      // A typedef that does not resolve.
      {15, ST_VVC_SPECIAL, 0, 0, 0, 0,
       "4:<libst>: [ST_VarValueInfoFromVar]: unexpected basic type (0xf)"},
      {46, ST_VVC_SPECIAL, 0, 0, 0, 0,
       "3:<libst>: [ST_VarValueInfoFromVar]: unexpected basic type (0x2e)|"
       "4:<libst>: [ST_VarValueInfoFromVar]: unexpected basic type (0x2e)"},
      {72, ST_VVC_SPECIAL, 0, 0, 0, 0,
       "3:<libst>: [ST_VarValueInfoFromVar]: unexpected basic type (0x48)|"
       "4:<libst>: [ST_VarValueInfoFromVar]: unexpected basic type (0x48)"},
  };
  for (const Case& c : cases) {
    STVar v = var(c.bt);
    STVarValueInfo info;
    // Fills the result with a pattern so that a field the classifier forgets to set fails the
    // comparison.
    std::memset(&info, 0x5A, sizeof info);
    testsupport::MessageLog log;
    // The return value is 0 even for types it cannot classify; those are recognised by kind
    // Special and the logged messages.
    EXPECT_EQ(ST_VarValueInfoFromVar(&info, &v, 0, 0), 0);
    EXPECT_EQ(info.kind, c.kind) << c.bt;
    EXPECT_EQ(info.rep, c.rep) << c.bt;
    EXPECT_EQ(info.byteSize, c.size) << c.bt;
    EXPECT_EQ(info.isSigned, c.isSigned) << c.bt;
    EXPECT_EQ(info.isEnum, c.isEnum) << c.bt;
    // The result refers back to the descriptor, and its value pointer leads into the descriptor's
    // buffer, so it is usable only while the descriptor lives.
    EXPECT_EQ(info.var, &v);
    EXPECT_EQ(log.joined(), c.messages) << c.bt;
    // Codes 0 and 1 describe nothing that can be read as a number, so the value pointer is not
    // checked for them.
    if (c.rep >= 2) {
      EXPECT_EQ(info.value, v.value) << c.bt;
    }
  }
}

TEST_F(Values, ClassificationFromTypeExtra) {
  architecture(kPlain, kPlain);
  struct Case {
    int32_t bt;
    std::vector<uint8_t> extra;  // the first bytes of typeExtra
    int32_t kind, rep;
    uint64_t size;
    int isSigned;
    const char* messages;
  };
  // Lays out the type's extra bytes for ranges: a 4-byte base type at 0, then after four zero
  // bytes the 8-byte low bound at 8 and the high bound at 16.
  auto range = [](int32_t base, int64_t low, int64_t high) {
    std::vector<uint8_t> e(24, 0);
    std::memcpy(e.data(), &base, 4);
    std::memcpy(e.data() + 8, &low, 8);
    std::memcpy(e.data() + 16, &high, 8);
    return e;
  };
  // A set needs one bit per member: 1..32 takes 4 bytes, 5..4 is empty and takes 0, and 0..200
  // would need 201 bits but is held to 16 bytes. The full 64-bit range checks that counting its
  // members does not overflow. For fixed point the four bytes add up to the width: 1+7+8+0 is 16
  // bits, or 2 bytes, and 1+40+10+5 is 56 bits, or 7 bytes, for which there is no representation.
  const Case cases[] = {
      // A set of 0..200 takes 128 bits at most.
      {18, range(6, 0, 200), ST_VVC_UNKNOWN, 0, 16, 0, ""},
      {18, range(6, 1, 32), ST_VVC_UNKNOWN, 0, 4, 0, ""},
      {18, range(6, 5, 4), ST_VVC_UNKNOWN, 0, 0, 0, ""},
      {18, range(6, INT64_MIN, INT64_MAX), ST_VVC_UNKNOWN, 0, 16, 0, ""},
      // Range and Scaled: fixed sizes by base type; 0 means Int.
      {19, range(0, 0, 0), ST_VVC_INTEGER, 8, 4, 1, ""},
      {19, range(5, 0, 0), ST_VVC_INTEGER, 5, 2, 0, ""},
      {19, range(28, 0, 0), ST_VVC_INTEGER, 2, 1, 1, ""},
      {19, range(17, 0, 0), ST_VVC_INTEGER, 15, 8, 0, ""},
      {19, range(99, 0, 0), ST_VVC_INTEGER, 8, 4, 1, ""},
      {35, range(8, 0, 0), ST_VVC_FRACTIONAL_INTEGER, 8, 4, 1, ""},
      // A Subrange reads as its base type.
      {22, range(5, 0, 0), ST_VVC_INTEGER, 5, 2, 0, ""},
      // Fixed point: sign flag and three bit counts.
      {41, {1, 7, 8, 0}, ST_VVC_FRACTIONAL_INTEGER, 4, 2, 1, ""},
      {41, {0, 20, 4, 0}, ST_VVC_FRACTIONAL_INTEGER, 7, 3, 0, ""},
      {41,
       {1, 40, 10, 5},
       ST_VVC_FRACTIONAL_INTEGER,
       0,
       7,
       1,
       "3:<libst>: [ST_VarValueInfoFromVar]: unexpected integer type size"},
      // Vector: element count times the char size.
      {45, {8, 0, 0, 0, 0, 0, 0, 0}, ST_VVC_VECTOR, 27, 8, 0, ""},
      {45, {4, 0, 0, 0, 0, 0, 0, 0}, ST_VVC_VECTOR, 28, 4, 0, ""},
  };
  for (const Case& c : cases) {
    STVar v = var(c.bt);
    // Only the bytes a row needs are written; the rest stay as ST_InitVar left them.
    std::memcpy(v.typeExtra, c.extra.data(), c.extra.size());
    STVarValueInfo info;
    testsupport::MessageLog log;
    ST_VarValueInfoFromVar(&info, &v, 0, 0);
    EXPECT_EQ(info.kind, c.kind) << c.bt;
    EXPECT_EQ(info.rep, c.rep) << c.bt;
    EXPECT_EQ(info.byteSize, c.size) << c.bt;
    EXPECT_EQ(info.isSigned, c.isSigned) << c.bt;
    // The value pointer is set even where the representation is 0.
    EXPECT_EQ(info.value, v.value) << c.bt;
    EXPECT_EQ(log.joined(), c.messages) << c.bt;
  }
}

TEST_F(Values, ClassificationFollowsTheArchitecture) {
  // A 2-byte unsigned char, an 8-byte long, a 4-byte long double; memory
  // sizes differ from value sizes for int.
  architecture({8, 8, 2, 2, 8, 8, 8, 4, 8, 4}, {8, 8, 2, 2, 4, 8, 8, 4, 8, 6});
  arch().byteG = 1;
  struct Case {
    int32_t bt;
    int32_t inMemory;
    int32_t rep;
    uint64_t size;
  };
  // The inMemory column chooses the table: int is 4 bytes from the second table as a value and 8
  // from the first in memory. The vector multiplies its count by the char size, 4 times 2 giving
  // 8.
  const Case cases[] = {
      {2, 0, 5, 2},    // unsigned char of 2 bytes
      {31, 0, 4, 2},   // signed char stays signed
      {8, 0, 14, 8},   // long
      {6, 0, 8, 4},    // int as a value
      {6, 1, 14, 8},   // int in memory
      {30, 1, 19, 4},  // long double in memory
      {45, 0, 27, 8},  // vector of 4 chars of 2 bytes
  };
  for (const Case& c : cases) {
    STVar v = var(c.bt);
    // This is the element count for the vector row; the other types in the list give the same
    // result with or without it.
    v.typeExtra[0] = 4;
    STVarValueInfo info;
    ST_VarValueInfoFromVar(&info, &v, 0, c.inMemory);
    EXPECT_EQ(info.rep, c.rep) << c.bt << " " << c.inMemory;
    EXPECT_EQ(info.byteSize, c.size) << c.bt << " " << c.inMemory;
  }
  STVar ld = var(30);
  testsupport::MessageLog log;
  // The size is reported as it stands in the table even though no real representation has 6 bytes;
  // only the message tells of the mismatch.
  EXPECT_EQ(ST_ValueByteSizeFromVar(&ld, 0, 0), 6u);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_VarValueInfoFromVar]: unexpected real type size");
}

TEST_F(Values, BaseFlagReadsADerivedVariableAsItsBasicType) {
  architecture(kPlain, kPlain);
  STVar p = var(4, {ST_TQ_POINTER});
  EXPECT_EQ(ST_ValueByteSizeFromVar(&p, 0, 0), 8u);  // an address
  // The third state to keep in mind is the base flag: with 1 the qualifiers are ignored, so the
  // result is the size of the short and not of the pointer to it.
  EXPECT_EQ(ST_ValueByteSizeFromVar(&p, 1, 0), 2u);  // the short behind it
  EXPECT_EQ(ST_IsSignedValueFromVar(&p, 0), 0);
  EXPECT_EQ(ST_IsSignedValueFromVar(&p, 1), 1);
  // No descriptor means size 0, the same answer as for a type that cannot be sized.
  EXPECT_EQ(ST_ValueByteSizeFromVar(nullptr, 0, 0), 0u);
  testsupport::MessageLog log;
  STVar special = var(32);
  EXPECT_EQ(ST_ValueByteSizeFromVar(&special, 0, 0), 0u);
}

TEST_F(Values, HostBtSizesRealValueQueriesOnTheHost) {
  // A target whose double is 4 bytes.
  architecture(kPlain, {8, 8, 1, 2, 4, 4, 8, 4, 4, 16});
  STVar d = var(11);
  // Marks the descriptor as a value query. The host size applies only when this mark and the
  // switch are both present, which is why plain serves as the control.
  d.varFlags2 |= ST_VARF2_VALUE_QUERY;
  STVar plain = var(11);
  {
    SwitchScope on("FixHostBt", true);
    // The target table says 4 bytes for a double, so 8 can only come from the host.
    EXPECT_EQ(ST_ValueByteSizeFromVar(&d, 0, 0), 8u);
    EXPECT_EQ(ST_ValueByteSizeFromVar(&plain, 0, 0), 4u);
  }
  // The block above has ended, so this scope saves the state from before both of them.
  SwitchScope off("FixHostBt", false);
  EXPECT_EQ(ST_ValueByteSizeFromVar(&d, 0, 0), 4u);
}

// --- the Address rule ---

TEST_F(Values, AddressRule) {
  // Address 8 and pointer 6 bytes in memory, 4 and 4 as values; registers
  // of 2 bytes; data pointers unsigned, code pointers signed.
  architecture({8, 6, 1, 2, 4, 4, 8, 4, 8, 16}, {4, 4, 1, 2, 4, 4, 8, 4, 8, 16});
  arch().sizeC = 2;
  arch().byteH = 0;
  arch().byteI = 1;
  // Set explicitly, because installing pointers narrower than the address size can turn this field
  // on by itself.
  arch().narrowPointers = 0;
  struct Case {
    std::vector<int32_t> tqs;
    int32_t bt;
    uint8_t sc;
    uint8_t varFlags;
    int32_t narrow, inMemory;
    uint64_t size;
    int isSigned;
    int32_t addressSize;  // ST_AddressByteSizeFromVar
  };
  // With narrow 0 and inMemory 0 the size is 8 from the record's address size, although the second
  // table says 4. In memory a data pointer takes the address entry 8, while a pointer to a
  // function, or to basic type 29, takes the pointer entry 6 and is signed.
  const Case cases[] = {
      // Values: the address size of the record, signedness left alone.
      {{ST_TQ_POINTER}, 6, 0, 0, 0, 0, 8, 0, 8},
      {{ST_TQ_POINTER, ST_TQ_FUNCTION}, 6, 0, 0, 0, 0, 8, 0, 8},
      // In memory: the first table, with the pointer signedness.
      {{ST_TQ_POINTER}, 6, 0, 0, 0, 1, 8, 0, 8},
      {{ST_TQ_POINTER, ST_TQ_FUNCTION}, 6, 0, 0, 0, 1, 6, 1, 6},
      {{ST_TQ_POINTER}, 29, 0, 0, 0, 1, 6, 1, 6},
      // Narrow pointers: a register holds an address of the register size,
      // or of 4 bytes when the descriptor says so.
      {{ST_TQ_POINTER}, 6, 4, 0, 1, 0, 2, 0, 2},
      {{ST_TQ_POINTER}, 6, 4, ST_VARF_ADR4, 1, 1, 4, 0, 4},
      {{ST_TQ_POINTER}, 6, 5, 0, 1, 1, 8, 0, 8},
      // Register-Bits in memory keeps its size under flag 141; the byte-size
      // query shrinks sc 7 and 9 as well.
      {{ST_TQ_POINTER}, 6, 31, 0, 1, 1, 8, 0, 8},
      {{ST_TQ_POINTER}, 6, 31, 0, 1, 0, 2, 0, 2},
      {{ST_TQ_POINTER}, 6, 7, 0, 1, 1, 8, 0, 2},
      {{ST_TQ_POINTER}, 6, 9, 0, 1, 0, 8, 0, 2},
      {{ST_TQ_POINTER}, 6, 7, 0, 0, 1, 8, 0, 8},
  };
  for (const Case& c : cases) {
    // All rows share one table, so the field is set again for each of them.
    arch().narrowPointers = static_cast<uint8_t>(c.narrow);
    STVar v = var(c.bt, c.tqs);
    v.asym.sc = c.sc;
    v.varFlags |= c.varFlags;
    STVarValueInfo info;
    ST_VarValueInfoFromVar(&info, &v, 0, c.inMemory);
    const std::string at = std::to_string(&c - cases);
    // The kind stays Address throughout, whatever the pointer points to or where it is stored.
    EXPECT_EQ(info.kind, ST_VVC_ADDRESS) << at;
    EXPECT_EQ(info.byteSize, c.size) << at;
    EXPECT_EQ(info.isSigned, c.isSigned) << at;
    EXPECT_EQ(ST_AddressByteSizeFromVar(&v, c.inMemory), c.addressSize) << at;
  }
  // trz4 takes the target tables for values too.
  FlagScope trz4(STFLAG_trz4, 1);
  // Flag trz4 is tested alone, without the narrow-pointer rule that could also shrink the size.
  arch().narrowPointers = 0;
  STVar code = var(6, {ST_TQ_POINTER, ST_TQ_FUNCTION});
  STVarValueInfo info;
  ST_VarValueInfoFromVar(&info, &code, 0, 0);
  // The same descriptor type gave 8 unsigned bytes as a value in the rows above; now it reads 6
  // signed bytes from the first table.
  EXPECT_EQ(info.byteSize, 6u);
  EXPECT_EQ(info.isSigned, 1);
}

// --- the integer readers and the writer ---

struct IntRow {
  int32_t size;
  int32_t isSigned;
  uint8_t bytes[8];
  // What each of the four readers must return for the bytes; the readings differ where the value
  // is truncated or sign-extended.
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
};
// The rows are positional, so the included file must follow the member order of IntRow.
const IntRow kIntRows[] = {
#include "symtab/data/values/value_int_vectors.inc"
};

// One real value with its raw bytes, its number, the result of the bits reader and that of the
// converting reader. A converts of 0 marks rows whose conversion to an integer is not compared.
struct RealRow {
  int32_t size;
  uint8_t bytes[8];
  double value;
  uint64_t bits;
  int32_t converts;
  uint64_t converted;
};
const RealRow kRealRows[] = {
#include "symtab/data/values/value_real_vectors.inc"
};

TEST_F(Values, IntegerReadersAndWriterOverEveryRepresentation) {
  // short 3, int 5, long 6 bytes give the odd widths.
  architecture(kPlain, {8, 8, 1, 3, 5, 6, 8, 4, 8, 16});
  // Signed and unsigned basic types of each size on that architecture.
  auto bt_of = [](int32_t size, bool isSigned) {
    // Sizes 1, 2 and 4 use basic types of fixed size. The odd widths have none, so they borrow
    // short, int and long, which this architecture has resized.
    switch (size) {
      case 1:
        return isSigned ? 28 : 57;
      case 2:
        return isSigned ? 43 : 34;
      case 3:
        return isSigned ? 4 : 5;
      case 4:
        return isSigned ? 44 : 49;
      case 5:
        return isSigned ? 6 : 7;
      case 6:
        return isSigned ? 8 : 9;
      // Anything else is taken as 8 bytes, so a 7-byte row in the vectors would be read through
      // the wrong type.
      default:
        return isSigned ? 16 : 17;
    }
  };
  // Guards against an empty or shortened include, with which the loop would pass without testing
  // much.
  ASSERT_GT(sizeof kIntRows / sizeof kIntRows[0], 40u);
  for (const IntRow& r : kIntRows) {
    const std::string at =
        std::to_string(r.size) + (r.isSigned ? "s " : "u ") + std::to_string(r.i64);
    STVar v = var(bt_of(r.size, r.isSigned != 0));
    // Everything from byte 8 on holds 0xAA, which must not leak into a reading.
    std::memset(v.value, 0xAA, sizeof v.value);
    std::memcpy(v.value, r.bytes, 8);
    testsupport::MessageLog log;
    // The outputs start at 7 so that a reader which stores nothing is noticed.
    int32_t i32 = 7;
    uint32_t u32 = 7;
    int64_t i64 = 7;
    uint64_t u64 = 7;
    EXPECT_EQ(ST_Int32ValueFromVar(&i32, &v), 0) << at;
    EXPECT_EQ(ST_UInt32ValueFromVar(&u32, &v), 0) << at;
    EXPECT_EQ(ST_Int64ValueFromVar(&i64, &v), 0) << at;
    EXPECT_EQ(ST_UInt64BitsValueFromVar(&u64, &v), 0) << at;
    EXPECT_EQ(i32, r.i32) << at;
    EXPECT_EQ(u32, r.u32) << at;
    EXPECT_EQ(i64, r.i64) << at;
    EXPECT_EQ(u64, r.u64) << at;
    // For integers the converting reader must agree with the bits reader; they differ only for
    // reals.
    EXPECT_EQ(ST_UInt64ConvertedValueFromVar(&u64, &v), 0) << at;
    EXPECT_EQ(u64, r.u64) << at;

    // Writing the value back gives the same bytes, the rest of the buffer
    // zero.
    std::memset(v.value, 0xAA, sizeof v.value);
    // Unsigned 8-byte values go through i64 as well, since the cast keeps the bits and only the
    // low bytes are stored.
    EXPECT_EQ(ST_SetVarFromInt64Value(&v, r.i64), 0) << at;
    uint8_t want[ST_VAR_VALUE_BYTES] = {};
    std::memcpy(want, r.bytes, static_cast<size_t>(r.size));
    // The full buffer is compared, so the writer has to clear the 0xAA behind the value as well as
    // store it.
    EXPECT_EQ(std::memcmp(v.value, want, sizeof want), 0) << at;
    EXPECT_EQ(log.size(), 0u) << at << log.joined();
  }
}

TEST_F(Values, WideIntegersGiveTheirLowEightBytes) {
  architecture(kPlain, kPlain);
  for (int32_t bt : {51, 52}) {
    const size_t size = bt == 51 ? 16 : 32;
    STVar v = var(bt);
    uint32_t words[8];
    // Gives each word its own digit, 0x11111111 up to 0x88888888, so a swapped or repeated word is
    // visible.
    for (uint32_t i = 0; i < 8; ++i) words[i] = 0x11111111u * (i + 1);
    // Eight words are passed in both cases; for basic type 51 only the first four may be stored
    // and the rest of the buffer must be zero.
    ASSERT_EQ(ST_SetVarFromIntValue(&v, words), 0);
    uint8_t want[ST_VAR_VALUE_BYTES] = {};
    for (size_t i = 0; i < size / 4; ++i) std::memcpy(want + 4 * i, &words[i], 4);
    EXPECT_EQ(std::memcmp(v.value, want, sizeof want), 0) << bt;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    int32_t i32 = 0;
    EXPECT_EQ(ST_Int64ValueFromVar(&i64, &v), 0);
    EXPECT_EQ(ST_UInt64BitsValueFromVar(&u64, &v), 0);
    EXPECT_EQ(ST_Int32ValueFromVar(&i32, &v), 0);
    // Words 0 and 1 make up the low eight bytes, the second word in the upper half. Nothing is
    // reported for the bytes that are cut off.
    EXPECT_EQ(i64, 0x2222222211111111LL);
    EXPECT_EQ(u64, 0x2222222211111111ULL);
    EXPECT_EQ(i32, 0x11111111);
  }
  // The sign-extending writers fill all 32 bytes.
  STVar v = var(52);
  // -2 has to be sign-extended across 32 bytes: 0xFE followed by 31 times 0xFF.
  ASSERT_EQ(ST_SetVarFromInt32Value(&v, -2), 0);
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(v.value[i], i == 0 ? 0xFE : 0xFF) << i;
  // The same low four bytes from an unsigned source are extended with zeros instead, so bytes 4 to
  // 31 are 0.
  ASSERT_EQ(ST_SetVarFromUInt32Value(&v, 0xFFFFFFFEu), 0);
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(v.value[i], i == 0 ? 0xFE : i < 4 ? 0xFF : 0) << i;
  // The top bit of an unsigned 64-bit value is no sign, so the bytes above byte 7 stay 0.
  ASSERT_EQ(ST_SetVarFromUInt64Value(&v, 0x8000000000000000ULL), 0);
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(v.value[i], i == 7 ? 0x80 : 0) << i;
}

TEST_F(Values, TheEdgeCasesOfTheReaders) {
  architecture(kPlain, {8, 8, 1, 3, 4, 4, 8, 4, 8, 16});
  // A signed 3-byte 0x800000.
  STVar s3 = var(4);
  // The fourth byte, 0x55, lies outside the 3-byte value and must not affect any reading.
  put(&s3, {0x00, 0x00, 0x80, 0x55});
  int64_t i64 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  ASSERT_EQ(ST_Int64ValueFromVar(&i64, &s3), 0);
  ASSERT_EQ(ST_Int32ValueFromVar(&i32, &s3), 0);
  ASSERT_EQ(ST_UInt64BitsValueFromVar(&u64, &s3), 0);
  // Bit 23 is the sign bit of a 3-byte integer, so 0x800000 reads as -8388608.
  EXPECT_EQ(i64, -8388608);
  EXPECT_EQ(i32, -8388608);
  // The bits reader extends the sign to 32 bits only and leaves the upper half zero, hence
  // 0xFF800000 and not a run of ones through bit 63.
  EXPECT_EQ(u64, 0xFF800000ULL);
  STVar u3 = var(5);
  put(&u3, {0x00, 0x00, 0x80, 0x55});
  ASSERT_EQ(ST_Int64ValueFromVar(&i64, &u3), 0);
  ASSERT_EQ(ST_Int32ValueFromVar(&i32, &u3), 0);
  ASSERT_EQ(ST_UInt64BitsValueFromVar(&u64, &u3), 0);
  // The same bytes as an unsigned type have no sign to extend, so all three readers agree on
  // 8388608.
  EXPECT_EQ(i64, 8388608);
  EXPECT_EQ(i32, 8388608);
  EXPECT_EQ(u64, 8388608u);

  // A double 1.0 as bits, 1.0e19 converted.
  STVar d = var(11);
  put(&d, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  ASSERT_EQ(ST_UInt64BitsValueFromVar(&u64, &d), 0);
  // The bits reader hands back the encoding of 1.0 and does not convert it to 1.
  EXPECT_EQ(u64, 0x3FF0000000000000ULL);
  put(&d, {0x00, 0x3D, 0x91, 0x60, 0xE4, 0x58, 0xE1, 0x43});  // struct.pack('<d', 1e19)
  ASSERT_EQ(ST_UInt64ConvertedValueFromVar(&u64, &d), 0);
  // 1e19 lies above the largest signed 64-bit value, about 9.22e18, but below the unsigned limit,
  // so a conversion by way of a signed integer alone would get it wrong.
  EXPECT_EQ(u64, 10000000000000000000ULL);

  // Nine bytes: the first eight and a warning.
  const uint32_t words[3] = {0x89ABCDEFu, 0x01234567u, 0xFFu};
  testsupport::MessageLog log;
  // Too many bytes is a warning and not a failure: the result is still 0 and the 0xFF in the third
  // word is dropped.
  EXPECT_EQ(ST_UInt64FromIntBytes(&u64, words, 9), 0);
  EXPECT_EQ(u64, 0x0123456789ABCDEFULL);
  EXPECT_EQ(log.joined(),
            "4:<libst>: Value truncated when casting 9-byte integer to 8-byte integer.");
}

TEST(ValueBytes, IntegerFromItsBytes) {
  const uint32_t words[2] = {0x89ABCDEFu, 0x01234567u};
  // Sizes 1 and 2 keep only that many low bytes, 3 and 4 both give the whole first word, and from
  // 5 on bytes of the second word are added above it: 5 puts 0x67 in front of 0x89ABCDEF.
  const std::pair<int32_t, uint64_t> cases[] = {
      {1, 0xEF},         {2, 0xCDEF},         {3, 0x89ABCDEF},       {4, 0x89ABCDEF},
      {5, 0x6789ABCDEF}, {6, 0x456789ABCDEF}, {7, 0x23456789ABCDEF}, {8, 0x0123456789ABCDEF}};
  for (const auto& c : cases) {
    uint64_t out = 7;
    EXPECT_EQ(ST_UInt64FromIntBytes(&out, words, c.first), 0) << c.first;
    EXPECT_EQ(out, c.second) << c.first;
  }
  // Only the first word is read for four bytes or fewer.
  const uint32_t one = 0x000000FFu;
  uint64_t out = 7;
  EXPECT_EQ(ST_UInt64FromIntBytes(&out, &one, 4), 0);
  EXPECT_EQ(out, 0xFFu);
  for (int32_t n : {0, -3}) {
    out = 7;
    // Zero and negative sizes are refused, and the output is set to 0 instead of keeping the 7.
    EXPECT_EQ(ST_UInt64FromIntBytes(&out, words, n), 1);
    EXPECT_EQ(out, 0u);
  }
}

TEST_F(Values, ReadersRefuseOtherKinds) {
  architecture(kPlain, {8, 8, 1, 2, 7, 4, 8, 4, 8, 16});  // a 7-byte int has no representation
  STVar agg = var(12);
  STVar real = var(11);
  STVar wide = var(6);
  // A scaled type classifies as Fractional-Integer, which the integer readers do not accept even
  // though it is stored as an integer.
  STVar scaled = var(35);
  testsupport::MessageLog log;
  int32_t i32 = 7;
  uint32_t u32 = 7;
  int64_t i64 = 7;
  uint64_t u64 = 7;
  EXPECT_EQ(ST_Int32ValueFromVar(&i32, &agg), 1);
  EXPECT_EQ(ST_UInt32ValueFromVar(&u32, &real), 1);
  EXPECT_EQ(ST_Int64ValueFromVar(&i64, &scaled), 1);
  EXPECT_EQ(ST_UInt64BitsValueFromVar(&u64, &agg), 1);
  EXPECT_EQ(ST_Int64ValueFromVar(&i64, &wide), 1);
  EXPECT_EQ(ST_UInt32ValueFromVar(&u32, &wide), 1);
  EXPECT_EQ(ST_UInt64BitsValueFromVar(&u64, &wide), 1);
  // Refusals zero their outputs, so a caller that ignores the return value sees 0 and not the old
  // 7.
  EXPECT_EQ(i32, 0);
  EXPECT_EQ(u32, 0u);
  EXPECT_EQ(i64, 0);
  EXPECT_EQ(u64, 0u);
  // The readers classify the descriptor first, so for the aggregate and the 7-byte int the
  // classifier's own message precedes the reader's.
  const std::string sym = "3:<libst>: [ST_VarValueInfoFromVar]: no type sym for struct/union!|";
  const std::string size = "3:<libst>: [ST_VarValueInfoFromVar]: unexpected integer type size|";
  // The pieces follow the order of the calls above. The extra bar lets the last message end like
  // the others. Messages from the bits reader carry the name ST_UInt64ValueFromVar.
  EXPECT_EQ(log.joined() + "|",
            sym + "3:<libst>: [ST_Int32ValueFromVar]: can't convert to integral from Aggregate|" +
                "3:<libst>: [ST_UInt32ValueFromVar]: can't convert to integral from Real|" +
                "3:<libst>: [ST_Int64ValueFromVar]: can't convert to integral from "
                "Fractional-Integer|" +
                sym +
                "3:<libst>: [ST_UInt64ValueFromVar]: can't convert to integral from Aggregate|" +
                size + "3:<libst>: [ST_Int64ValueFromVar]: unexpected integral type size|" + size +
                "3:<libst>: [ST_UInt32ValueFromVar]: unexpected integral type size|" + size +
                "3:<libst>: [ST_UInt64ValueFromVar]: unexpected integral type size|");

  // The writer: only integral kinds of a known size.
  log.clear();
  // Nonzero bytes go in first, because the writer clears the buffer before it finds that the kind
  // does not fit.
  put(&real, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(ST_SetVarFromInt32Value(&real, 5), 1);
  EXPECT_EQ(real.value[0], 0);  // zeroed all the same
  EXPECT_EQ(ST_SetVarFromInt32Value(&wide, 5), 1);
  EXPECT_EQ(log.joined(),
            "3:<libst>: [ST_SetVarFromIntValue]: can't convert from integral to Real|" + size +
                "3:<libst>: [ST_SetVarFromIntValue]: unexpected integral type size");
}

// --- reals ---

TEST_F(Values, RealsAgainstTheirVectors) {
  architecture(kPlain, kPlain);
  for (const RealRow& r : kRealRows) {
    const std::string at = std::to_string(r.size) + " " + std::to_string(r.value);
    STVar v = var(r.size == 4 ? 10 : 11);
    std::memcpy(v.value, r.bytes, 8);
    double d = 7.0;
    ASSERT_EQ(ST_Real64ValueFromVar(&d, &v), 0) << at;
    // memcmp tells -0.0 from 0.0 and lets a NaN match itself, neither of which == would do.
    EXPECT_EQ(std::memcmp(&d, &r.value, sizeof d), 0) << at << " got " << d;
    d = 7.0;
    // This reader also delivers a double and must give the same bits for 4- and 8-byte reals.
    ASSERT_EQ(ST_Real128ValueFromVar(&d, &v), 0) << at;
    EXPECT_EQ(std::memcmp(&d, &r.value, sizeof d), 0) << at;
    uint64_t u64 = 7;
    ASSERT_EQ(ST_UInt64BitsValueFromVar(&u64, &v), 0) << at;
    EXPECT_EQ(u64, r.bits) << at;
    // Rows with converts 0 have no expected integer to compare with.
    if (r.converts != 0) {
      ASSERT_EQ(ST_UInt64ConvertedValueFromVar(&u64, &v), 0) << at;
      EXPECT_EQ(u64, r.converted) << at;
    }
    // Keeps the cast below within int32_t, since converting an out-of-range double is undefined. A
    // NaN fails this comparison and is skipped too.
    if (std::fabs(r.value) < 2147483647.0) {
      int32_t i32 = 7;
      ASSERT_EQ(ST_Int32ValueFromVar(&i32, &v), 0) << at;
      EXPECT_EQ(i32, static_cast<int32_t>(r.value)) << at;
    }
  }
}

TEST_F(Values, RealsOutsideTheIntegerRangesSaturate) {
  architecture(kPlain, kPlain);
  STVar v = var(11);
  struct Case {
    double value;
    int32_t i32;
    uint64_t u64;
  };
  // Values too large stop at the limit of the result type. Below zero the unsigned reader stops at
  // the smallest signed 64-bit value, so -1.0e300 yields 0x8000000000000000, and a NaN becomes 0.
  const Case cases[] = {
      {1.0e300, INT32_MAX, UINT64_MAX}, {-1.0e300, INT32_MIN, 0x8000000000000000ULL}, {NAN, 0, 0}};
  for (const Case& c : cases) {
    std::memcpy(v.value, &c.value, sizeof c.value);
    int32_t i32 = 7;
    uint64_t u64 = 7;
    // Saturating counts as success: the return value does not tell that the number was out of
    // range.
    EXPECT_EQ(ST_Int32ValueFromVar(&i32, &v), 0);
    EXPECT_EQ(ST_UInt64ConvertedValueFromVar(&u64, &v), 0);
    EXPECT_EQ(i32, c.i32) << c.value;
    EXPECT_EQ(u64, c.u64) << c.value;
  }
}

TEST_F(Values, WideRealsAndFloatingValueSwitch) {
  architecture(kPlain, kPlain);
  for (int32_t bt : {30, 63}) {
    STVar v = var(bt);
    // The 16- and 12-byte reals of this test carry an ordinary double in their first eight bytes.
    put_i64(v.value, 0x4004000000000000LL);  // 2.5
    // A nonzero byte right behind the double shows that the reader ignores the remaining bytes.
    v.value[8] = 0x77;
    double d = 7.0;
    {
      SwitchScope on("FixFloatingValue", true);
      // With the switch on, the wide real is read through its leading double; with it off, below,
      // the same bytes are refused for their size.
      EXPECT_EQ(ST_Real128ValueFromVar(&d, &v), 0);
      EXPECT_EQ(d, 2.5);
    }
    SwitchScope off("FixFloatingValue", false);
    testsupport::MessageLog log;
    EXPECT_EQ(ST_Real128ValueFromVar(&d, &v), 1);
    // d still held 2.5 from the block above, so the 0.0 proves that the refusal clears the output.
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(ST_Real64ValueFromVar(&d, &v), 1);
    EXPECT_EQ(log.joined(),
              "3:<libst>: [ST_Real128ValueFromVar]: unexpected real type size|"
              "3:<libst>: [ST_Real64ValueFromVar]: unexpected real type size");
  }
  STVar i = var(6);
  testsupport::MessageLog log;
  double d = 7.0;
  // An integer is refused for its kind, before its size matters, and is not converted to a real.
  EXPECT_EQ(ST_Real64ValueFromVar(&d, &i), 1);
  EXPECT_EQ(ST_Real128ValueFromVar(&d, &i), 1);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(log.joined(),
            "3:<libst>: [ST_Real64ValueFromVar]: can't convert to real from Integer|"
            "3:<libst>: [ST_Real128ValueFromVar]: can't convert to real from Integer");
}

// --- addresses ---

TEST_F(Values, AddressValues) {
  // 4-byte pointers of a 64-bit target in the 64-bit address mode.
  architecture({8, 4, 1, 2, 4, 4, 8, 4, 8, 16}, {4, 4, 1, 2, 4, 4, 8, 4, 8, 16}, 8);
  // The test has not set this field itself: it follows from 4-byte pointers with an 8-byte address
  // size, and the sign extension below depends on it.
  ASSERT_EQ(arch().narrowPointers, 1);
  STVar p = var(6, {ST_TQ_POINTER});
  // The four bytes are 0x80001000. Bit 31 is set, so widening to 64 bits fills the upper half with
  // ones.
  put(&p, {0x00, 0x10, 0x00, 0x80, 0, 0, 0, 0});
  gadr a;
  ASSERT_EQ(ST_AdrValueFromVar(&a, &p), 0);
  EXPECT_EQ(gadr_to_u64(&a), 0xFFFFFFFF80001000ULL);
  // With bit 31 clear the upper half stays zero, which shows that the extension follows the sign
  // and is not a fixed prefix.
  put(&p, {0x00, 0x10, 0x00, 0x70, 0, 0, 0, 0});
  ASSERT_EQ(ST_AdrValueFromVar(&a, &p), 0);
  EXPECT_EQ(gadr_to_u64(&a), 0x70001000ULL);
  // Full-width pointers keep the value as it is.
  architecture({8, 8, 1, 2, 4, 4, 8, 4, 8, 16}, kPlain, 8);
  // The descriptor is reused, but its table now has 8-byte pointers, so all eight bytes are read
  // and nothing is extended.
  put(&p, {0x00, 0x10, 0x00, 0x80, 0, 0, 0, 0});
  ASSERT_EQ(ST_AdrValueFromVar(&a, &p), 0);
  EXPECT_EQ(gadr_to_u64(&a), 0x80001000ULL);
  STVar agg = var(13);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_AdrValueFromVar(&a, &agg), 1);
  // A refused read leaves an address marked invalid, not the one from the previous read.
  EXPECT_TRUE(gadr_is_invalid(&a));
}

// --- the buffer ---

TEST(ValueBuffer, Clearing) {
  // Pairs of a size and the number of leading bytes that survive. Sizes round up to the next of 1,
  // 2, 4, 8, 12, 16 and 64, so 3 keeps 4 bytes and 9 keeps 12. Zero and -1 still keep one byte,
  // and anything above 16 keeps 64.
  const std::pair<int64_t, int32_t> cases[] = {{-1, 1},  {0, 1},   {1, 1},   {2, 2},  {3, 4},
                                               {4, 4},   {5, 8},   {8, 8},   {9, 12}, {12, 12},
                                               {13, 16}, {16, 16}, {17, 64}, {64, 64}};
  for (const auto& c : cases) {
    uint8_t buf[ST_VAR_VALUE_BYTES];
    std::memset(buf, 0xEE, sizeof buf);
    ST_ClearVarValueBeyondSize(buf, c.first);
    for (int32_t i = 0; i < ST_VAR_VALUE_BYTES; ++i)
      ASSERT_EQ(buf[i], i < c.second ? 0xEE : 0) << c.first << " at " << i;
  }
  uint8_t buf[ST_VAR_VALUE_BYTES];
  std::memset(buf, 0xEE, sizeof buf);
  // Unlike the call above, this one takes no size and must zero the buffer from its first byte.
  ST_ClearVarValue(buf);
  for (uint8_t b : buf) ASSERT_EQ(b, 0);
}

TEST_F(Values, ValueBytes) {
  architecture(kPlain, kPlain);
  STVar v = var(6);
  // The result points into the descriptor itself, so writing through it changes the value, and it
  // must not be used once the descriptor is gone.
  EXPECT_EQ(ST_ValueBytesFromVar(&v), v.value);
  EXPECT_EQ(ST_ValueBytesFromVar(nullptr), nullptr);
}

}  // namespace
