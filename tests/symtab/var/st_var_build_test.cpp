// Descriptors made without a symbol: which architecture sizes them, the
// basic type their value reads in, the integer types chosen by size, and
// the basic-type sets.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

using sttest::FlagScope;

// A table whose two size tables are given: pointer, pointer 2, char, short,
// int, long, long long, float, double, long double.
struct Sizes {
  // Indexed in the order given above, so basic[2] is the size of char and basic[5] that of long.
  uint8_t basic[10];
  uint8_t second[10];
  // Goes into byteG of the architecture, where it decides how a plain char is read when the
  // language does not settle it.
  uint8_t charUnsigned;
};

constexpr Sizes kDefaultSizes{{8, 8, 1, 2, 4, 4, 8, 4, 8, 16}, {8, 8, 1, 2, 4, 4, 8, 4, 8, 16}, 0};
// A word-addressed DSP-like target: 2-byte char, 8-byte long, long double
// the size of double; the value table pads nothing.
constexpr Sizes kWideSizes{{4, 4, 2, 2, 4, 8, 8, 4, 8, 8}, {4, 4, 2, 2, 4, 8, 8, 4, 8, 8}, 1};

// Holds two tables that differ in their architecture, so a test can show that an answer depends on
// the sizes of the variable's table and not on built-in ones.
class VarTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address mode is shared by the whole process, so the old one is kept and put back in
    // TearDown; otherwise later tests would run in mode 3.
    saved_mode_ = gadr_set_mode(3);
    ST_InitDebugFlagNames();
    table_ = ST_Create(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(table_, nullptr);
    wide_ = ST_Create(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(wide_, nullptr);
    set_sizes(table_, kDefaultSizes);
    set_sizes(wide_, kWideSizes);
  }
  void TearDown() override {
    ST_Destroy(table_);
    ST_Destroy(wide_);
    gadr_set_mode(saved_mode_);
  }

  static void set_sizes(STSymbolTable* t, const Sizes& s) {
    STArchitectureInfo info;
    // The present architecture is copied first and then changed in part, so the fields not named
    // here keep the values that ST_Create gave them.
    std::memcpy(&info, ST_GetArchitectureInfo(t), sizeof info);
    std::memcpy(info.basicSizes, s.basic, sizeof s.basic);
    std::memcpy(info.secondBasicSizes, s.second, sizeof s.second);
    info.byteG = s.charUnsigned;
    ASSERT_EQ(ST_SetArchitectureInfo(t, &info), 0);
  }

  // A descriptor of basic type bt in language lc with the given qualifiers.
  static STVar var_of(STSymbolTable* t, int32_t bt, int32_t lc = 0,
                      std::initializer_list<int32_t> tqs = {}) {
    STVar var;
    ST_InitVar(&var, t);
    ST_SetBtOfVar(&var, bt);
    // The language takes the place of the old one in its own bits, at bit 3, and leaves the basic
    // type set just before alone. The order matters: ST_InitVar must come first, as it resets the
    // descriptor.
    var.typeInfo = (var.typeInfo & ~ST_TI_LANGUAGE_MASK) | static_cast<uint32_t>(lc) << 3;
    for (int32_t tq : tqs) ST_AppendTypeQualifierOfVar(&var, tq);
    return var;
  }

  static STVar subrange(STSymbolTable* t, int32_t lc, int32_t base, int64_t low, int64_t high) {
    // Basic type 22 marks a subrange. A base of 0 means that none is known yet, which is the case
    // where the bounds decide.
    STVar var = var_of(t, 22, lc);
    ST_SetRangeBaseBtOfVar(&var, base);
    ST_SetRangeBoundsOfVar(&var, low, high);
    return var;
  }

  STSymbolTable* table_ = nullptr;
  STSymbolTable* wide_ = nullptr;
  int32_t saved_mode_ = 0;
};

// The variable's own table is used unless it is a tool-local value (sc 7 or 9) that is neither an
// address nor a pointer: that one gets the 64-bit default. Flag 57 replaces the table by the plain
// default but not the 64-bit one.
TEST_F(VarTypes, ArchitectureFollowsTableStorageAndFlags) {
  EXPECT_EQ(ST_ArchitectureInfoFromVar(nullptr), nullptr);
  enum Want { kTable, kDefault, kDefault64 };
  struct Case {
    const char* what;
    bool withTable;
    int32_t sc;
    int32_t bt;
    bool pointer;
    int32_t flag57, flag35;
    Want want;
    const char* messages;
  };
  const char* const kNoTable = "3:<libst>: [ST_ArchitectureInfoFromVar]: symTab not set";
  // A missing table falls back to the default and is reported, except for tool-local addresses and
  // pointers, and for sc 0 while flag 35 is on. The last row shows that flag 35 does not silence
  // sc 2.
  const Case cases[] = {
      {"own table", true, 2, 6, false, 0, 0, kTable, ""},
      {"tool-local scalar is host-sized", true, 7, 6, false, 0, 0, kDefault64, ""},
      {"second tool-local class", true, 9, 4, false, 0, 0, kDefault64, ""},
      {"tool-local address keeps its table", true, 7, 1, false, 0, 0, kTable, ""},
      {"tool-local pointer keeps its table", true, 7, 6, true, 0, 0, kTable, ""},
      {"flag 57 forces the default", true, 2, 6, false, 1, 0, kDefault, ""},
      {"flag 57 does not undo host sizes", true, 7, 6, false, 1, 0, kDefault64, ""},
      {"no table", false, 2, 6, false, 0, 0, kDefault, kNoTable},
      {"no table, tool-local address, quiet", false, 7, 1, false, 0, 0, kDefault, ""},
      {"no table, second tool-local pointer, quiet", false, 9, 6, true, 0, 0, kDefault, ""},
      {"no table, sc 0", false, 0, 6, false, 0, 0, kDefault, kNoTable},
      {"no table, sc 0 under flag 35", false, 0, 6, false, 0, 1, kDefault, ""},
      {"no table, sc 2 under flag 35", false, 2, 6, false, 0, 1, kDefault, kNoTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two flags are set anew for each row and end with the loop body, so one row's flags do
    // not reach the next.
    FlagScope f57(57, c.flag57);
    FlagScope f35(35, c.flag35);
    STVar var = var_of(c.withTable ? wide_ : nullptr, c.bt, 0, {});
    if (c.pointer) ST_AppendTypeQualifierOfVar(&var, 1);
    var.asym.sc = static_cast<uint8_t>(c.sc);
    testsupport::MessageLog log;
    const STArchitectureInfo* info = ST_ArchitectureInfoFromVar(&var);
    switch (c.want) {
      case kTable:
        // The address is compared, not the contents: the caller gets the table's own architecture
        // and not a copy. The char size of 2 confirms that it is the wide one.
        EXPECT_EQ(info, &wide_->architecture);
        EXPECT_EQ(info->basicSizes[2], 2);
        break;
      case kDefault:
        EXPECT_EQ(info, ST_DefaultArchitectureInfo());
        break;
      case kDefault64:
        EXPECT_EQ(info, ST_Default64ArchitectureInfo());
        EXPECT_EQ(info->basicSizes[0], 8);
        break;
    }
    EXPECT_EQ(log.joined(), c.messages);
  }
}

// With no table in the variable, the .dbg of its symbol leads to one. That is still reported, but
// with a 4 in front of the message where a missing table gives 3.
TEST_F(VarTypes, ArchitectureFromTheDbgWhenTheTableIsMissing) {
  STDbg dbg{};
  dbg.symbolTable = wide_;
  STVar var = var_of(nullptr, 6);
  var.asym.dbg = &dbg;
  var.asym.sc = 2;
  testsupport::MessageLog log;
  const STArchitectureInfo* info = ST_ArchitectureInfoFromVar(&var);
  EXPECT_EQ(info->basicSizes[5], 8);  // the wide table's long
  EXPECT_EQ(log.joined(),
            "4:<libst>: [ST_ArchitectureInfoFromVar] symTab not set, but asym.dbg is set");
}

// A pointer reads as basic type 1 whatever it points to, unless asBasic asks for the type
// underneath. A const alone changes nothing.
TEST_F(VarTypes, ValueBasicTypes) {
  struct Case {
    const char* what;
    STSymbolTable* table;
    int32_t bt, lc;
    std::initializer_list<int32_t> tqs;
    int32_t st, asBasic, want;
  };
  // Type 38 becomes 24 when long double is no larger than double, as in the wide table (8 and 8),
  // and the language is C or C++. The default table has 16 against 8, so 38 stays.
  const Case cases[] = {
      {"plain int", table_, 6, 0, {}, 0, 0, 6},
      {"pointer reads as an address", table_, 6, 0, {1}, 0, 0, 1},
      {"const pointer to char too", table_, 2, 0, {8, 1}, 0, 0, 1},
      {"a const int is still plain", table_, 6, 0, {8}, 0, 0, 6},
      {"pointer as its basic type", table_, 6, 0, {1}, 0, 1, 6},
      {"double constant", table_, 6, 0, {}, 38, 0, 11},
      {"long double complex, long double wider", table_, 38, 0, {}, 0, 0, 38},
      {"long double complex, same as double, C", wide_, 38, 0, {}, 0, 0, 24},
      {"the same in C++", wide_, 38, 3, {}, 0, 0, 24},
      {"not in Fortran", wide_, 38, 1, {}, 0, 0, 38},
      {"code outside the table passes through", table_, 0x7F, 0, {}, 0, 0, 0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    STVar var = var_of(c.table, c.bt, c.lc, c.tqs);
    var.asym.st = static_cast<uint8_t>(c.st);
    EXPECT_EQ(ST_ValueBtFromVar(&var, c.asBasic), c.want);
  }
  EXPECT_EQ(ST_ValueBtFromVar(nullptr, 0), 0);

  // A subrange reads as its integer type; the caller's descriptor is not
  // changed by the Ada choice made on the way.
  const STVar ada = subrange(table_, 4, 0, -5, 100);
  STVar before;
  // The bytes are copied with memcpy and not by assignment, so that padding is the same on both
  // sides and the memcmp below can cover the whole descriptor.
  std::memcpy(&before, &ada, sizeof before);
  // The bounds -5 to 100 fit a signed byte, which gives 28. Making that choice normally stores it
  // in the descriptor, so the function has to work on a copy.
  EXPECT_EQ(ST_ValueBtFromVar(&ada, 0), 28);
  EXPECT_EQ(std::memcmp(&before, &ada, sizeof before), 0);
}

// With no base type given, the bounds pick the smallest type that holds them: unsigned if the low
// bound is not negative, signed otherwise.
TEST_F(VarTypes, AdaSubrangesChooseByBounds) {
  struct Case {
    int64_t low, high;
    int32_t want;
  };
  // The rows sit on the edges. From 0, a high bound of 255 gives 57, 65535 gives 5 and 65536 gives
  // 7. Below 0, -128 gives 28, -129 gives 4, and what does not fit 16 bits gives 6, even the full
  // 64-bit range.
  const Case cases[] = {
      {-5, 100, 28},
      {0, 300, 5},
      {0, 255, 57},
      {-128, 127, 28},
      {-129, 127, 4},
      {-200, 100, 4},
      {0, 65535, 5},
      {0, 65536, 7},
      {-1, 70000, 6},
      {-32768, 32767, 4},
      {INT64_MIN, INT64_MAX, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    // Each row needs a new descriptor, because the choice is written into it and would be taken as
    // the given base by the next call.
    STVar var = subrange(table_, 4, 0, c.low, c.high);
    EXPECT_EQ(ST_SubrangeBtFromVar(&var), c.want);
    // The choice is kept for the next reader.
    EXPECT_EQ(ST_RangeBaseBtFromVar(&var), c.want);
  }
  STVar given = subrange(table_, 4, 7, -5, 100);
  // A base that is already there wins over the bounds: 7 is unsigned and stays, although the low
  // bound is -5.
  EXPECT_EQ(ST_SubrangeBtFromVar(&given), 7);
  EXPECT_EQ(ST_SubrangeBtFromVar(nullptr), 0);
}

// Outside the undecided Ada case the base type leads. For a plain char, C and C++ take the sign
// from the low bound, while Fortran takes it from the target; the size of char then picks between
// the one-byte and two-byte types.
TEST_F(VarTypes, OtherSubrangesUseTheirBaseType) {
  struct Case {
    const char* what;
    bool wide;  // 2-byte unsigned char
    int32_t lc, base;
    int64_t low;
    // A bit size of 0 means that the variable is no bit field, so such a row is not promoted.
    int32_t bitSize;
    int32_t flag142;
    int32_t want;
  };
  // Promotion needs four things at once: the flag, a C language, the unsigned type 7 and a bit
  // field narrower than it. 5 bits turn 7 into 6, since an int holds all their values; 32 bits
  // stay 7.
  const Case cases[] = {
      {"C char from 0 is unsigned", false, 0, 2, 0, 0, 1, 57},
      {"C char below 0 is signed", false, 0, 2, -3, 0, 1, 28},
      {"C++ the same", false, 3, 2, -3, 0, 1, 28},
      {"2-byte char, signed", true, 0, 2, -3, 0, 1, 4},
      {"unsigned char", false, 0, 3, -3, 0, 1, 57},
      {"2-byte unsigned char", true, 0, 3, 0, 0, 1, 5},
      {"signed char", false, 0, 31, 0, 0, 1, 28},
      {"Fortran char, target char signed", false, 1, 2, 0, 0, 1, 28},
      {"Fortran char, target char unsigned", true, 1, 2, -3, 0, 1, 5},
      {"narrow unsigned bit field promotes", false, 0, 7, 0, 5, 1, 6},
      {"full-width unsigned bit field stays", false, 0, 7, 0, 32, 1, 7},
      {"unsigned subrange that is no bit field stays", false, 0, 7, 0, 0, 1, 7},
      {"no promotion with the flag off", false, 0, 7, 0, 5, 0, 7},
      {"no promotion outside C", false, 1, 7, 0, 5, 1, 7},
      {"other bases unchanged", false, 0, 16, -3, 0, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagScope f(STFLAG_PromoteBitfieldIntoInt, c.flag142);
    STVar var = subrange(c.wide ? wide_ : table_, c.lc, c.base, c.low, 100);
    var.bitSize = c.bitSize;
    EXPECT_EQ(ST_SubrangeBtFromVar(&var), c.want);
  }

  // A char as wide as int reads as int.
  STSymbolTable* t = ST_Create(nullptr, 0, nullptr, nullptr);
  Sizes word = kDefaultSizes;
  // Only the char size in this local copy changes. Char is now 4 bytes like int, and the low bound
  // of -1 makes it signed, which leads to 6.
  word.basic[2] = 4;
  set_sizes(t, word);
  STVar var = subrange(t, 0, 2, -1, 10);
  EXPECT_EQ(ST_SubrangeBtFromVar(&var), 6);
  ST_Destroy(t);
}

// A size that matches one of the target's own types gives that type. Other sizes, enums and hex
// output have codes of their own.
TEST_F(VarTypes, IntegerTypesBySize) {
  struct Case {
    bool wide;
    int64_t size;
    int32_t isSigned, isEnum, inHex;
    int32_t want;
  };
  // In hex, sizes 0 and 1 give 47, 2 gives 48, 3 and 4 give 49, and 5 gives 50. In decimal, the
  // unmatched size 3 gives 50, so the two paths don't agree on the same size.
  const Case cases[] = {
      {false, 4, 1, 0, 0, 6},
      {false, 4, 1, 0, 1, 49},
      {false, 4, 0, 0, 0, 7},
      {false, 2, 1, 0, 0, 4},
      {false, 2, 0, 0, 0, 5},
      {false, 8, 1, 0, 0, 16},
      {false, 8, 0, 0, 0, 17},
      {false, 1, 1, 0, 0, 31},
      {false, 1, 0, 0, 0, 3},
      {false, 3, 1, 0, 0, 50},
      {false, 0, 0, 0, 1, 47},
      {false, 1, 0, 0, 1, 47},
      {false, 2, 0, 0, 1, 48},
      {false, 3, 0, 0, 1, 49},
      {false, 5, 0, 0, 1, 50},
      {false, 9, 0, 1, 1, 51},
      {false, 16, 1, 0, 0, 51},
      {false, 17, 1, 0, 0, 52},
      {false, 1, 1, 1, 0, 42},
      {false, 2, 0, 1, 0, 34},
      {false, 4, 0, 1, 0, 14},
      {false, 3, 1, 1, 0, 44},
      {false, 8, 1, 1, 0, 67},
      {false, 6, 0, 1, 0, 36},
      // 2-byte unsigned char, 8-byte long: char before short, long before
      // long long.
      {true, 2, 1, 0, 0, 31},
      {true, 2, 0, 0, 0, 2},
      {true, 1, 0, 0, 0, 2},
      {true, 8, 1, 0, 0, 8},
      {true, 8, 0, 0, 0, 9},
      {true, 3, 1, 0, 0, 50},
      {true, 4, 1, 0, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wide ? "wide " : "") + std::to_string(c.size) + " " +
                 std::to_string(c.isSigned) + std::to_string(c.isEnum) + std::to_string(c.inHex));
    // In the wide table several types share a size, so the order of the tests shows: size 2 is
    // char (31 or 2) before short, and size 8 is long (8 or 9) before long long (16 or 17).
    EXPECT_EQ(
        ST_IntegerBtFromByteSize(c.wide ? wide_ : table_, c.size, c.isSigned, c.isEnum, c.inHex),
        c.want);
  }
  EXPECT_EQ(ST_IntegerBtFromByteSize(nullptr, 4, 1, 0, 0), 0);
}

TEST(VarBtSets, MembershipAsListed) {
  // The sets as ranges, written out apart from the code's masks.
  auto in = [](int32_t bt, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    // Both ends of a range belong to it, so a single type is written with the same number twice.
    for (auto [lo, hi] : ranges)
      if (bt >= lo && bt <= hi) return 1;
    return 0;
  };
  // The loop starts below 0 and ends above 255, so codes that no mask can hold must be answered
  // with 0 as well.
  for (int32_t bt = -2; bt < 260; ++bt) {
    SCOPED_TRACE(bt);
    EXPECT_EQ(ST_IsScalarBt(bt), in(bt, {{1, 11},
                                         {14, 14},
                                         {16, 17},
                                         {21, 22},
                                         {25, 28},
                                         {30, 31},
                                         {33, 37},
                                         {41, 44},
                                         {47, 50},
                                         {57, 58},
                                         {67, 71}}));
    // This is not a subset of the scalar set. 39, 51 and 52 are integral but not scalar, while 1,
    // 10, 11, 30, 35 and 41 are scalar but not integral.
    EXPECT_EQ(ST_IsIntegralBt(bt), in(bt, {{2, 9},
                                           {14, 14},
                                           {16, 17},
                                           {21, 22},
                                           {25, 28},
                                           {31, 31},
                                           {33, 34},
                                           {36, 37},
                                           {39, 39},
                                           {42, 44},
                                           {47, 52},
                                           {57, 58},
                                           {67, 71}}));
    // Each type here is also in the integral set. Plain char, 2, is left out although a target may
    // treat it as unsigned: the question gets no table and can't know.
    EXPECT_EQ(ST_IsUnsignedBt(bt), in(bt, {{3, 3},
                                           {5, 5},
                                           {7, 7},
                                           {9, 9},
                                           {17, 17},
                                           {21, 21},
                                           {25, 27},
                                           {33, 34},
                                           {36, 37},
                                           {39, 39},
                                           {47, 52},
                                           {57, 58},
                                           {67, 67}}));
  }
}

TEST(VarBtSets, VectorElementType) {
  STVar var;
  ST_InitVar(&var, nullptr);
  // The element type is read straight from this byte. The descriptor was given no basic type, so
  // the function does not check that it describes a vector.
  var.typeExtra[16] = 10;
  EXPECT_EQ(ST_VectorElementBtFromVar(&var), 10);
  EXPECT_EQ(ST_VectorElementBtFromVar(nullptr), 0);
}

}  // namespace

namespace {

int32_t tq_at(const STVar& var, int32_t i) { return ST_TypeQualifierFromVar(&var, i); }
// This bit says whether the descriptor's value is known; having an address does not set it by
// itself.
bool value_set(const STVar& var) { return (var.typeInfo & ST_TI_VALUE_SET) != 0; }

// One plain table is enough here: the tests are about what the constructors and copies fill in,
// not about sizes.
class VarBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ST_InitDebugFlagNames();
    table_ = ST_Create(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override { ST_Destroy(table_); }
  STSymbolTable* table_ = nullptr;
};

TEST_F(VarBuild, ConstructorsAtAnAddressAndWithAValue) {
  STVar var;
  gadr at;
  // The address needs more than 32 bits, so a cut on the way into the symbol's value would show.
  gadr_from_u64(&at, 0x1000200030ull);
  ST_InitVarAtAdr(&var, table_, at);
  EXPECT_EQ(ST_BtFromVar(&var), 1);
  EXPECT_TRUE(value_set(var));
  EXPECT_EQ(var.asym.value, 0x1000200030ull);
  EXPECT_EQ(var.asym.secondValue, 0);

  // The top bit of the 32-bit address is set on purpose: it has to be widened with zeros, not with
  // copies of the sign bit.
  ST_InitVarAtAdr32(&var, table_, 0x8000FFF0u);
  EXPECT_EQ(var.asym.value, 0x8000FFF0ull);

  // A pointer to char at an address: the address is where the pointer
  // lives, and its own value is not known.
  ST_InitPointerToBtAtAdr32(&var, table_, 0x4000u, 2, 1);
  EXPECT_EQ(tq_at(var, 0), 1);
  EXPECT_EQ(ST_BtFromVar(&var), 2);
  EXPECT_FALSE(value_set(var));
  EXPECT_EQ(var.asym.value, 0x4000u);
  // The same descriptor is used again without being reset, so the constructor must replace the
  // earlier address 0x4000 by itself.
  ST_InitPointerToBtAtAdr(&var, table_, at, 2, 1);
  EXPECT_EQ(var.asym.value, 0x1000200030ull);

  ST_InitVarFromInt32(&var, table_, 6, 1, -2);
  // The value lies in the buffer in little-endian order, lowest byte first: -2 is 0xFFFFFFFE and
  // starts with FE.
  const uint8_t minus2[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(var.value, minus2, 4), 0);
  EXPECT_EQ(var.asym.st, 62);
  ST_InitVarFromInt64(&var, table_, 16, 1, -2);
  const uint8_t minus2_64[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(var.value, minus2_64, 8), 0);
}

TEST_F(VarBuild, ConstructorsWithoutSymbols) {
  STVar var;
  ST_InitVarFromBt(&var, table_, 6, 1);
  EXPECT_EQ(var.symTab, table_);
  EXPECT_EQ(ST_BtFromVar(&var), 6);
  EXPECT_TRUE(value_set(var));
  EXPECT_EQ(var.asym.st, 62);
  EXPECT_EQ(tq_at(var, 0), 0);
  EXPECT_EQ(var.asym.dbg, nullptr);

  // A pointer to int whose own value is not known.
  ST_InitPointerToBt(&var, table_, 6, 1);
  EXPECT_EQ(tq_at(var, 0), 1);
  EXPECT_EQ(tq_at(var, 1), 0);
  EXPECT_EQ(ST_BtFromVar(&var), 6);
  EXPECT_FALSE(value_set(var));
  EXPECT_EQ(var.asym.st, 62);

  // The basic type is the 4-byte 6, yet all eight bytes of the register are stored. A reader that
  // goes by the type sees just the low half.
  ST_InitVarFromRegisterValue(&var, nullptr, 0x1122334455667788u);
  EXPECT_EQ(var.asym.st, 61);
  EXPECT_EQ(ST_BtFromVar(&var), 6);
  EXPECT_TRUE(value_set(var));
  const uint8_t le[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(var.value, le, 8), 0);

  // A single name serves as both the use name and the mangled name. The link name stays empty and
  // the basic type is 0, so nothing but the name is known.
  ST_InitVarFromName(&var, table_, "count");
  EXPECT_EQ(var.asym.st, 60);
  EXPECT_EQ(ST_BtFromVar(&var), 0);
  EXPECT_STREQ(ST_UseNameFromVar(&var), "count");
  EXPECT_STREQ(ST_MangledNameFromVar(&var), "count");
  EXPECT_STREQ(ST_LinkNameFromSym(&var.asym), "");

  ST_InitVarFromNames(&var, table_, "f", "_Z1fv");
  // The second argument picks the name: 0 gives the use name and 1 the mangled one.
  EXPECT_STREQ(ST_NameFromVar(&var, 0), "f");
  EXPECT_STREQ(ST_NameFromVar(&var, 1), "_Z1fv");

  STSym sym;
  ST_InitSym(&sym);
  sym.useName = ST_MemoryISSFromString("g");
  sym.mangledName = ST_MemoryISSFromString("_Z1gi");
  ST_InitVarFromSymNames(&var, &sym);
  // A symbol brings its names but no table, so the descriptor ends up without one; building from
  // another variable, as below, does take its table over.
  EXPECT_EQ(var.symTab, nullptr);
  EXPECT_EQ(var.asym.st, 60);
  EXPECT_STREQ(ST_UseNameFromVar(&var), "g");
  EXPECT_STREQ(ST_MangledNameFromVar(&var), "_Z1gi");

  STVar from;
  ST_InitVarFromBt(&from, table_, 12, 1);
  ST_SetVarNames3(&from, "s", "_s", "s_link");
  // The table and all three names are taken over, but the type 12 and the st value are not: both
  // are 0 in the result.
  ST_InitVarFromVarNames(&var, &from);
  EXPECT_EQ(var.symTab, table_);
  EXPECT_EQ(ST_BtFromVar(&var), 0);
  EXPECT_EQ(var.asym.st, 0);
  EXPECT_STREQ(ST_UseNameFromVar(&var), "s");
  EXPECT_STREQ(ST_MangledNameFromVar(&var), "_s");
  EXPECT_STREQ(ST_LinkNameFromSym(&var.asym), "s_link");

  EXPECT_STREQ(ST_UseNameFromVar(nullptr), "");
  EXPECT_STREQ(ST_MangledNameFromVar(nullptr), "");
}

TEST_F(VarBuild, SymOnlyAndRetypeKeepWhatTheySay) {
  STVar var;
  ST_InitPointerToBt(&var, table_, 6, 0);
  // These two are set so that the reset below has something to undo; the pointer qualifier from
  // the constructor is the part that must survive.
  var.asym.sc = 2;
  var.asym.value = 0x1000;
  ST_InitVarSymOnly(&var, nullptr);
  EXPECT_EQ(var.symTab, nullptr);
  EXPECT_EQ(var.asym.sc, 0);
  EXPECT_EQ(var.asym.iSym, -1);
  EXPECT_EQ(tq_at(var, 0), 1);  // the type is left alone

  // Retyping keeps the symbol, the value bytes, the language and the old
  // valueSet bit, and drops the type.
  STVar r;
  ST_InitVarFromBt(&r, table_, 6, 1);
  ST_AppendTypeQualifierOfVar(&r, 3);
  r.dims[0] = STVarDim{-1, 0, 0, 9};
  // Setting the bits with an OR is enough here, because the fresh descriptor has language 0. Over
  // another language it would mix the two.
  r.typeInfo |= 3u << 3;  // C++
  r.asym.sc = 2;
  r.asym.value = 0x2000;
  r.asym.iSym = 17;
  // A mark far back in the value buffer shows that the bytes are kept beyond the size of either
  // type.
  r.value[63] = 0xAB;
  ST_SetVarName(&r, "arr");
  // The last argument is 0, which means "value not known" to the constructors. The bit that was
  // set before still wins, as the check below shows.
  ST_RetypeVarAsBt(&r, 3, 0);
  EXPECT_EQ(ST_BtFromVar(&r), 3);
  EXPECT_EQ(tq_at(r, 0), 0);
  EXPECT_EQ(r.dims[0].high, 0);
  EXPECT_EQ((r.typeInfo & ST_TI_LANGUAGE_MASK) >> 3, 3u);
  EXPECT_TRUE(value_set(r));
  EXPECT_EQ(r.asym.sc, 2);
  EXPECT_EQ(r.asym.value, 0x2000u);
  EXPECT_EQ(r.asym.iSym, 17);
  EXPECT_EQ(r.value[63], 0xAB);
  EXPECT_STREQ(ST_UseNameFromVar(&r), "arr");
  EXPECT_EQ(r.symTab, table_);
}

// A macro descriptor holding the given arguments and two texts, all owned.
STVar* new_macro(std::initializer_list<const char*> args, const char* text1, const char* text2) {
  STVar* var = ST_NewVar();
  ST_SetBtOfVar(var, 59);
  const int32_t n = static_cast<int32_t>(args.size());
  char** array = nullptr;
  if (n > 0) {
    // The block comes from the library's allocator because ST_FreeVar gives it back later. Without
    // arguments the pointer stays null and nothing is allocated.
    array = static_cast<char**>(gen_alloc_hook(static_cast<uint64_t>(n), sizeof(char*)));
    int32_t i = 0;
    for (const char* a : args) array[i++] = gen_strdup(a);
  }
  char* t1 = gen_strdup(text1);
  char* t2 = gen_strdup(text2);
  // Count and pointers are packed into the byte buffer of the value at fixed offsets, so they go
  // in with memcpy and not through a cast, which could break alignment and aliasing rules.
  std::memcpy(var->value + ST_VAR_MACRO_ARG_COUNT, &n, sizeof n);
  std::memcpy(var->value + ST_VAR_MACRO_ARGS, &array, sizeof array);
  std::memcpy(var->value + ST_VAR_MACRO_TEXT1, &t1, sizeof t1);
  std::memcpy(var->value + ST_VAR_MACRO_TEXT2, &t2, sizeof t2);
  return var;
}

// Reads a pointer back out of the value bytes the same way it was put in. T must be the pointer
// type stored at that offset, as nothing checks it.
template <typename T>
T ptr_at(const STVar* var, int32_t offset) {
  T p;
  std::memcpy(&p, var->value + offset, sizeof p);
  return p;
}

// A macro's value bytes are pointers to owned blocks. A bytewise copy would leave two descriptors
// owning the same blocks, so ST_DupVar has to copy the array, every argument and both texts.
TEST_F(VarBuild, DuplicatedMacroOwnsItsStrings) {
  STVar* orig = new_macro({"a", "bc"}, "a + bc", "MAX");
  STVar* copy = ST_NewVar();
  ASSERT_EQ(ST_DupVar(copy, orig), 0);
  char** oa = ptr_at<char**>(orig, ST_VAR_MACRO_ARGS);
  char** ca = ptr_at<char**>(copy, ST_VAR_MACRO_ARGS);
  ASSERT_NE(ca, nullptr);
  // Two levels are checked: the array itself and the strings in it. A new array that still held
  // the old strings would pass the first check and be caught by the second.
  EXPECT_NE(ca, oa);
  EXPECT_NE(ca[0], oa[0]);
  EXPECT_STREQ(ca[0], "a");
  EXPECT_STREQ(ca[1], "bc");
  EXPECT_NE(ptr_at<char*>(copy, ST_VAR_MACRO_TEXT1), ptr_at<char*>(orig, ST_VAR_MACRO_TEXT1));
  EXPECT_STREQ(ptr_at<char*>(copy, ST_VAR_MACRO_TEXT1), "a + bc");
  EXPECT_STREQ(ptr_at<char*>(copy, ST_VAR_MACRO_TEXT2), "MAX");

  // Freeing the copy leaves the first intact (the sanitizers see any block
  // freed twice or read after its free, and any left over).
  EXPECT_EQ(ST_FreeVar(copy), 0);
  // Read after the copy is gone on purpose: oa belongs to the original and must not have been
  // touched.
  EXPECT_STREQ(oa[0], "a");
  EXPECT_STREQ(oa[1], "bc");
  EXPECT_STREQ(ptr_at<char*>(orig, ST_VAR_MACRO_TEXT2), "MAX");
  EXPECT_EQ(ST_FreeVar(orig), 0);

  // Without arguments or texts.
  STVar* bare = new_macro({}, nullptr, nullptr);
  STVar* bare_copy = ST_NewVar();
  ST_DupVar(bare_copy, bare);
  EXPECT_EQ(ptr_at<char**>(bare_copy, ST_VAR_MACRO_ARGS), nullptr);
  EXPECT_EQ(ptr_at<char*>(bare_copy, ST_VAR_MACRO_TEXT1), nullptr);
  ST_FreeVar(bare_copy);
  ST_FreeVar(bare);
  EXPECT_EQ(ST_FreeVar(nullptr), 0);
  EXPECT_EQ(ST_FreeVarMemory(nullptr), 0);
  // This call takes over a plain block that came from the library's allocator, so the string must
  // not be used or freed afterwards.
  EXPECT_EQ(ST_FreeVarMemory(gen_strdup("block")), 0);
}

TEST_F(VarBuild, NewAndCopiedDescriptors) {
  STVar* var = ST_NewVar();
  EXPECT_EQ(var->symTab, nullptr);
  EXPECT_EQ(var->varFlags, ST_VARF_INITIALIZED);
  EXPECT_EQ(var->dims[8].rangeAux, -1);
  EXPECT_EQ(var->typeKey.iDnm, -1);
  ST_FreeVar(var);

  // A debugger-side variable's copy reads its own value buffer; others keep
  // their location.
  STVar local;
  ST_InitVarFromBt(&local, nullptr, 6, 1);
  local.asym.sc = 7;
  // The location of a debugger-side variable is the address of its own buffer, so it is tied to
  // where this very object lies.
  local.asym.value = reinterpret_cast<uintptr_t>(local.value);
  local.asym.secondValue = 4;
  local.value[0] = 42;
  STVar copy;
  ST_DupVar(&copy, &local);
  // ST_DupVar turns the location towards the new object's buffer and clears the second value,
  // which was 4. Otherwise the copy would read the original, perhaps after that is gone.
  EXPECT_EQ(copy.asym.value, reinterpret_cast<uintptr_t>(copy.value));
  EXPECT_EQ(copy.asym.secondValue, 0);
  EXPECT_EQ(copy.value[0], 42);
  EXPECT_EQ(local.asym.value, reinterpret_cast<uintptr_t>(local.value));

  STVar memory;
  ST_InitVarFromBt(&memory, nullptr, 6, 0);
  memory.asym.sc = 2;
  memory.asym.value = 0x8000;
  memory.asym.secondValue = 4;
  ST_DupVar(&copy, &memory);
  // For sc 2 the value is an address in the program, so it and the second value must come across
  // unchanged.
  EXPECT_EQ(copy.asym.value, 0x8000u);
  EXPECT_EQ(copy.asym.secondValue, 4);
  ST_CopyVar(&copy, &local);
  // ST_CopyVar is the plain copy: its location still points into local.value. Such a copy is good
  // only as long as the original lives.
  EXPECT_EQ(copy.asym.value, reinterpret_cast<uintptr_t>(local.value));
}

TEST_F(VarBuild, NamesAndKeys) {
  STVar var;
  ST_InitVar(&var, nullptr);
  EXPECT_EQ(ST_HasUseNameFromVar(&var), 0);
  ST_SetVarNames3(&var, "u", "m", "l");
  EXPECT_EQ(ST_HasUseNameFromVar(&var), 1);
  EXPECT_STREQ(ST_LinkNameFromSym(&var.asym), "l");
  ST_ClearVarNames(&var);
  EXPECT_EQ(ST_HasUseNameFromVar(&var), 0);
  EXPECT_STREQ(ST_MangledNameFromVar(&var), "");
  EXPECT_EQ(ST_HasUseNameFromVar(nullptr), 0);

  STDnm dnm{};
  dnm.iDnm = 2;
  dnm.version = 29;
  // The two bytes differ so that the check for 5 below tells which of them is read.
  dnm.reservedByte5 = 5;
  dnm.reservedByte7 = 7;
  STDbg dbg{};
  dbg.dnm = &dnm;
  dbg.iDlo = 3;
  dbg.symbolTable = table_;

  // The key is put together from the .dbg: iDnm from its .dnm, iDlo from itself, and the index as
  // given. The variable also takes the .dbg's table, which it did not have before.
  ST_SetVarTypeKey(&var, &dbg, 7);
  EXPECT_EQ(var.typeKey.iDnm, 2);
  EXPECT_EQ(var.typeKey.iDlo, 3);
  EXPECT_EQ(var.typeKey.index, 7);
  EXPECT_EQ(var.symTab, table_);
  ST_SetVarOrigTypeKey(&var, &dbg, 8);
  EXPECT_EQ(var.origTypeKey.index, 8);

  STVar other;
  ST_InitVar(&other, nullptr);
  // The table and the type key are copied, but the original-type key stays at -1 until its own
  // copy function is called.
  ST_CopyVarTypeKey(&other, &var);
  EXPECT_EQ(other.symTab, table_);
  EXPECT_EQ(other.typeKey.index, 7);
  EXPECT_EQ(other.origTypeKey.index, -1);
  ST_CopyVarOrigTypeKey(&other, &var);
  EXPECT_EQ(other.origTypeKey.index, 8);
  ST_ClearVarTypeKey(&other);
  ST_ClearVarOrigTypeKey(&other);
  EXPECT_EQ(other.typeKey.iDnm, -1);
  EXPECT_EQ(other.typeKey.index, -1);
  EXPECT_EQ(other.origTypeKey.iDlo, -1);

  // The records a descriptor comes from.
  EXPECT_EQ(ST_SymbolTableFromVar(&var), table_);
  // The variable has a table and a type key by now, but these lookups go through the symbol's
  // .dbg, which is still null; hence null and 0.
  EXPECT_EQ(ST_DbgFromVar(&var), nullptr);
  EXPECT_EQ(ST_DnmFromVar(&var), nullptr);
  EXPECT_EQ(ST_DnmHeaderByteFromVar(&var), 0);
  EXPECT_EQ(ST_IsSpecialDnmFromVar(&var), 0);
  var.asym.dbg = &dbg;
  EXPECT_EQ(ST_DbgFromVar(&var), &dbg);
  EXPECT_EQ(ST_DnmFromVar(&var), &dnm);
  EXPECT_EQ(ST_DnmHeaderByteFromVar(&var), 5);
  dnm.version = 28;
  // The header byte counts from version 29 on. Under 28 the answer is 0, although the byte still
  // holds 5.
  EXPECT_EQ(ST_DnmHeaderByteFromVar(&var), 0);
  EXPECT_EQ(ST_IsSpecialDnmFromVar(&var), 0);
  // Slot number 0 alone makes the .dnm the special one here; nothing else in the record was
  // changed.
  dnm.iDnm = 0;
  EXPECT_EQ(ST_IsSpecialDnmFromVar(&var), 1);
  EXPECT_EQ(ST_SymbolTableFromVar(nullptr), nullptr);
}

TEST_F(VarBuild, ToolLocalAndLocalTypes) {
  STVar var;
  ST_InitVar(&var, nullptr);
  const struct {
    int32_t sc, want;
  } sc_cases[] = {{7, 1}, {9, 1}, {0, 0}, {2, 0}, {8, 0}, {255, 0}};
  for (const auto& c : sc_cases) {
    // Of the values tried, just 7 and 9 count as tool-local. 8 lies between them and does not, so
    // a range check would be wrong.
    var.asym.sc = static_cast<uint8_t>(c.sc);
    EXPECT_EQ(ST_IsToolLocalFromVar(&var), c.want) << c.sc;
  }
  EXPECT_EQ(ST_IsToolLocalFromVar(nullptr), 0);

  STDbg dbg{};
  struct Case {
    int32_t keyDnm;
    bool withDbg;
    int32_t word1, word2, sc, want;
  };
  // A key into slot 1 is not local while the .dbg is there and both its query words are 0. Either
  // word being set, or the .dbg missing, makes it local, and so does slot 0. A key of -1 without a
  // .dbg does not.
  const Case cases[] = {
      {0, true, 0, 0, 2, 1}, {1, true, 0, 0, 4, 0},  {1, true, 3, 0, 2, 1},
      {1, true, 0, 1, 2, 1}, {1, false, 0, 0, 4, 1}, {-1, false, 0, 0, 2, 0},
  };
  for (const Case& c : cases) {
    ST_InitVar(&var, nullptr);
    var.typeKey.iDnm = c.keyDnm;
    // The one .dbg is shared by all rows, so both words are written each time and not only where
    // they are set.
    dbg.queryWord1 = c.word1;
    dbg.queryWord2 = c.word2;
    var.asym.dbg = c.withDbg ? &dbg : nullptr;
    var.asym.sc = static_cast<uint8_t>(c.sc);
    EXPECT_EQ(ST_HasLocalTypeFromVar(&var), c.want) << c.keyDnm << c.withDbg << c.sc;
  }
}

// x: a C++ int at 0x1000 with a value; the other: a C pointer to an array
// of five structs with a type key, a bit size and flags of its own.
struct TypePair {
  STVar x, from;
};

// The two variables differ in table, type, name, location, bit range and flags, so each check can
// tell whose value ended up in x.
TypePair type_pair(STSymbolTable* xTable, STSymbolTable* fromTable) {
  TypePair p;
  ST_InitVarFromBt(&p.x, xTable, 6, 1);
  p.x.typeInfo |= 3u << 3;
  ST_SetVarName(&p.x, "x");
  p.x.asym.sc = 2;
  p.x.asym.value = 0x1000;
  p.x.value[0] = 7;
  p.x.bitSize = 0;
  p.x.bitOffset = 0;

  ST_InitVarFromBt(&p.from, fromTable, 12, 0);
  ST_AppendTypeQualifierOfVar(&p.from, 1);
  ST_AppendTypeQualifierOfVar(&p.from, 3);
  p.from.dims[0] = STVarDim{-1, 0, 0, 4};
  // This key ties the type to a .dnm. A test that wants a free-standing type has to clear it.
  p.from.typeKey = STIndexKey{1, 2, 30};
  ST_SetVarName(&p.from, "y");
  p.from.asym.sc = 3;
  p.from.asym.value = 0x2000;
  p.from.bitSize = 3;
  p.from.bitOffset = 5;
  p.from.varFlags = ST_VARF_ADR4;
  return p;
}

TEST_F(VarBuild, TypeFromAnotherVariable) {
  TypePair p = type_pair(table_, table_);
  testsupport::MessageLog log;
  // The default table is null here; with both variables in the same table it isn't needed and
  // nothing is printed.
  ASSERT_EQ(ST_SetVarTypeFromVarType(nullptr, &p.x, &p.from), 0);
  EXPECT_EQ(log.size(), 0u);
  // The type, qualifiers, dimensions and key are the other's ...
  EXPECT_EQ(ST_BtFromVar(&p.x), 12);
  EXPECT_EQ(tq_at(p.x, 0), 1);
  EXPECT_EQ(tq_at(p.x, 1), 3);
  EXPECT_EQ(p.x.dims[0].high, 4);
  EXPECT_EQ(p.x.typeKey.index, 30);
  // A bit range is part of the type and comes across, 3 in place of 0. The next case shows the
  // exception.
  EXPECT_EQ(p.x.bitSize, 3);
  // ... the name, location, value, language, valueSet and flags stay.
  EXPECT_STREQ(ST_UseNameFromVar(&p.x), "x");
  EXPECT_EQ(p.x.asym.value, 0x1000u);
  EXPECT_EQ(p.x.asym.sc, 2);
  EXPECT_EQ(p.x.value[0], 7);
  EXPECT_EQ((p.x.typeInfo & ST_TI_LANGUAGE_MASK) >> 3, 3u);
  EXPECT_TRUE(value_set(p.x));
  EXPECT_EQ(p.x.varFlags, ST_VARF_INITIALIZED);
  EXPECT_EQ(p.x.symTab, table_);

  // A register-bits location keeps its own bit range.
  p = type_pair(table_, table_);
  p.x.asym.sc = 31;
  // The range 4 at 8 says where in the register the variable lies, so it must not give way to the
  // other's 3 at 5.
  p.x.bitSize = 4;
  p.x.bitOffset = 8;
  ST_SetVarTypeFromVarType(nullptr, &p.x, &p.from);
  EXPECT_EQ(p.x.bitSize, 4);
  EXPECT_EQ(p.x.bitOffset, 8);

  // Without tables, the given default is taken.
  p = type_pair(nullptr, nullptr);
  ST_SetVarTypeFromVarType(table_, &p.x, &p.from);
  EXPECT_EQ(p.x.symTab, table_);
}

// What counts is whether the type depends on its table. A free-standing one moves into the
// variable's table in silence; one tied by a .dbg or a key pulls the variable over to the type's
// table instead.
TEST_F(VarBuild, TypeFromAVariableOfAnotherTable) {
  STSymbolTable* other = ST_Create(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  STDbg dbg{};
  struct Case {
    const char* what;
    STSymbolTable* defTable;
    bool fromDepends;  // a .dbg ties the other variable to its table
    bool fromKey;      // or a type key
    int32_t xSc;
    STSymbolTable* wantTable;
    const char* messages;
  };
  const char* const kDef =
      "3:<libst>: [ST_SetVarTypeFromVarType]: defSymTab, from->symTab mismatch";
  const char* const kVar = "3:<libst>: [ST_SetVarTypeFromVarType]: var->symTab mismatch";
  // The expected text when both checks fail, the default table's message first. It must outlive
  // the cases, which keep only a pointer to its characters.
  const std::string both = std::string(kDef) + "|" + kVar;
  const Case cases[] = {
      {"free-standing type is re-homed", nullptr, false, false, 2, table_, ""},
      {"default table differs, free-standing", table_, false, false, 2, table_, ""},
      {"default table differs, tied by .dbg", table_, true, false, 2, other, both.c_str()},
      {"var table differs, tied by key", nullptr, false, true, 2, other, kVar},
      {"debugger-side var follows the type", nullptr, false, true, 7, other, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypePair p = type_pair(table_, other);
    // type_pair always sets a key, so it is cleared unless the row is about being tied by one.
    if (!c.fromKey) p.from.typeKey = STIndexKey{-1, -1, -1};
    p.from.asym.dbg = c.fromDepends ? &dbg : nullptr;
    p.x.asym.sc = static_cast<uint8_t>(c.xSc);
    testsupport::MessageLog log;
    // For sc 7 the change of table is not reported, as that variable does not live in the program;
    // for sc 2 it is.
    ST_SetVarTypeFromVarType(c.defTable, &p.x, &p.from);
    EXPECT_EQ(p.x.symTab, c.wantTable);
    EXPECT_EQ(log.joined(), c.messages);
    EXPECT_EQ(ST_BtFromVar(&p.x), 12);
    // The other variable is not changed.
    EXPECT_EQ(p.from.symTab, other);
  }
  ST_Destroy(other);
}

TEST_F(VarBuild, TypeSymbolOfTheKey) {
  STSym syms[3]{};
  for (STSym& s : syms) ST_InitSym(&s);
  syms[2].useName = ST_MemoryISSFromString("point");
  STDbg dbg{};
  // The count bounds the lookup: the key's index 2 is the last one that is valid here.
  dbg.symCount = 3;
  dbg.syms = syms;

  STVar var;
  ST_InitVarFromBt(&var, nullptr, 12, 0);
  var.asym.dbg = &dbg;
  var.typeKey = STIndexKey{5, 6, 2};
  // Without a table the key's index is read in the variable's own .dbg.
  EXPECT_EQ(ST_TypeSymFromVar(&var), &syms[2]);
  EXPECT_STREQ(ST_TypeNameFromVar(&var), "point");
  // A function has no type symbol.
  ST_AppendTypeQualifierOfVar(&var, 2);
  // The key still names the same symbol, but the function qualifier comes first and makes the
  // answer null, and the name an empty string and not null.
  EXPECT_EQ(ST_TypeSymFromVar(&var), nullptr);
  EXPECT_STREQ(ST_TypeNameFromVar(&var), "");
  EXPECT_EQ(ST_TypeSymFromVar(nullptr), nullptr);
  // Keys that name no attached .dnm give nothing.
  STVar keyed;
  ST_InitVarFromBt(&keyed, table_, 12, 0);
  // The table has nothing but slot 0, so .dnm 5 cannot be found. Both keys are set because the
  // type and the original type are looked up separately.
  keyed.typeKey = STIndexKey{5, 6, 2};
  keyed.origTypeKey = STIndexKey{5, 6, 2};
  testsupport::MessageLog log;
  EXPECT_EQ(ST_TypeSymFromVar(&keyed), nullptr);
  EXPECT_EQ(ST_OrigTypeSymFromVar(&keyed), nullptr);
  EXPECT_STREQ(ST_OrigTypeNameFromVar(&keyed), "");
  EXPECT_EQ(ST_TypeDbgFromVar(&keyed), nullptr);
}

// A style of 0 in the .dbg means "not set" and hands the question on to its .dnm. The two styles
// do this separately: with 4 and 0 in the .dbg the answers are 4 from it and 2 from the .dnm.
TEST(VarStyles, DbgFirstThenDnm) {
  STDnm dnm{};
  dnm.cppMangleStyle = 3;
  dnm.cppAbiStyle = 2;
  STDbg dbg{};
  dbg.dnm = &dnm;
  STSym sym{};
  sym.dbg = &dbg;
  STProc proc{};
  proc.dbg = &dbg;
  STLinkLabel label{};
  label.dnm = &dnm;
  STUserType type{};
  type.dnm = &dnm;

  struct Case {
    uint8_t dbgMangle, dbgAbi;
    bool withDnm;
    int32_t mangle, abi;
  };
  const Case cases[] = {
      {0, 0, true, 3, 2}, {5, 6, true, 5, 6}, {0, 0, false, 0, 0}, {4, 0, true, 4, 2}};
  for (const Case& c : cases) {
    dbg.lcMangleStyle = c.dbgMangle;
    dbg.lcAbiStyle = c.dbgAbi;
    // Without a .dnm there is nothing to fall back on, and an unset style stays 0.
    dbg.dnm = c.withDnm ? &dnm : nullptr;
    EXPECT_EQ(ST_MangleStyleFromDbg(&dbg), c.mangle);
    EXPECT_EQ(ST_CppAbiStyleFromDbg(&dbg), c.abi);
    EXPECT_EQ(ST_MangleStyleFromSym(&sym), c.mangle);
    EXPECT_EQ(ST_CppAbiStyleFromSym(&sym), c.abi);
    EXPECT_EQ(ST_MangleStyleFromProc(&proc), c.mangle);
    EXPECT_EQ(ST_CppAbiStyleFromProc(&proc), c.abi);
  }
  // Labels and user types have only their .dnm's.
  EXPECT_EQ(ST_MangleStyleFromLinkLabel(&label), 3);
  EXPECT_EQ(ST_CppAbiStyleFromLinkLabel(&label), 2);
  EXPECT_EQ(ST_MangleStyleFromUserType(&type), 3);
  EXPECT_EQ(ST_CppAbiStyleFromUserType(&type), 2);
  label.dnm = nullptr;
  EXPECT_EQ(ST_MangleStyleFromLinkLabel(&label), 0);
  EXPECT_EQ(ST_MangleStyleFromDbg(nullptr), 0);
  EXPECT_EQ(ST_CppAbiStyleFromSym(nullptr), 0);
  EXPECT_EQ(ST_CppAbiStyleFromUserType(nullptr), 0);
}

// The checks have an order: a missing tree or .dbg first, then a tree that is a type, then one
// without a symbol, and the name last.
TEST(VarStyles, TreeSymbolTexts) {
  STSym syms[2]{};
  ST_InitSym(&syms[0]);
  ST_InitSym(&syms[1]);
  STDbg dbg{};
  dbg.symCount = 2;
  dbg.syms = syms;
  syms[1].useName = ST_MemoryISSFromString("member");
  STCodeTree tree{};
  EXPECT_STREQ(ST_SbFTreeSym(nullptr, &dbg), "NO_TREE");
  EXPECT_STREQ(ST_SbFTreeSym(&tree, nullptr), "NO_TREE");
  tree.treeByte = 1;
  // The symbol index is 0 and would name a symbol, so this also shows that the type mark is looked
  // at before the index.
  EXPECT_STREQ(ST_SbFTreeSym(&tree, &dbg), "TREE_IS_TYPE");
  tree.treeByte = 0;
  tree.iSym = -1;
  EXPECT_STREQ(ST_SbFTreeSym(&tree, &dbg), "TREE_HAS_NO_SYM");
  tree.iSym = 1;
  EXPECT_STREQ(ST_SbFTreeSym(&tree, &dbg), "member");
  // A symbol index outside the table is reported and names nothing.
  tree.iSym = 5;
  testsupport::MessageLog log;
  EXPECT_STREQ(ST_SbFTreeSym(&tree, &dbg), "");
  // One message for an index of 5 with two symbols, and an empty string as the result, so callers
  // can print it without a null check.
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
