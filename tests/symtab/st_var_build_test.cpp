// Descriptors made without a symbol: which architecture sizes them, the
// basic type their value reads in, the integer types chosen by size, and
// the basic-type sets.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/st_base.h"
#include "symtab/st_symtab.h"
#include "symtab/st_var.h"

namespace {

// Sets a debug flag for one scope and puts the old value back.
class FlagScope {
 public:
  FlagScope(int32_t number, int32_t value) : number_(number) {
    // The names are initialised before the old value is read, so whatever that call leaves in the
    // value table is what the destructor puts back.
    ST_InitDebugFlagNames();
    saved_ = st_debug_flag_values[number];
    ST_SetDebugFlagFNumber(number, value);
  }
  ~FlagScope() { ST_SetDebugFlagFNumber(number_, saved_); }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  // Scopes that live side by side end in reverse order of creation. Two scopes on the same flag
  // therefore unwind to the value found by the outer one, which is why copying is ruled out: a
  // copy would restore a second time.
  int32_t number_;
  int32_t saved_ = 0;
};

// A table whose two size tables are given: pointer, pointer 2, char, short,
// int, long, long long, float, double, long double.
struct Sizes {
  // Entries follow the order given above, and the tests index them directly: 0 is the pointer
  // size, 2 the char size, 5 the long size.
  uint8_t basic[10];
  uint8_t second[10];
  // Goes into byteG of the architecture record. The Fortran char cases depend on it, as their
  // signedness comes from the target and not from the lower bound.
  uint8_t charUnsigned;
};

// Here long is as small as int (4) and long double (16) is wider than double (8). kWideSizes
// reverses both relations, so a result taken from the wrong table shows up as a different basic
// type.
constexpr Sizes kDefaultSizes{{8, 8, 1, 2, 4, 4, 8, 4, 8, 16}, {8, 8, 1, 2, 4, 4, 8, 4, 8, 16}, 0};
// A word-addressed DSP-like target: 2-byte char, 8-byte long, long double
// the size of double; the value table pads nothing.
constexpr Sizes kWideSizes{{4, 4, 2, 2, 4, 8, 8, 4, 8, 8}, {4, 4, 2, 2, 4, 8, 8, 4, 8, 8}, 1};

// Gives each test two fresh symbol tables that differ only in their size tables and char
// signedness. The static helpers build descriptors against either table, or against none when the
// table argument is null.
class VarTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address mode is process-wide state as far as these tests are concerned: the call hands
    // back the previous mode, and TearDown must set it again so that later tests do not inherit
    // mode 3.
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

  // Reads the table's current record, replaces the sizes and the char signedness, and writes the
  // whole record back, so the other fields keep the values ST_Create gave them. The return type
  // has to stay void because ASSERT_EQ leaves the function with a plain return.
  static void set_sizes(STSymbolTable* t, const Sizes& s) {
    STArchitectureInfo info;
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
    // The language sits in typeInfo from bit 3 upwards. Its old bits are cleared first and the
    // rest of the word is kept; language 4, for example, is stored as 4 << 3 = 0x20.
    var.typeInfo = (var.typeInfo & ~ST_TI_LANGUAGE_MASK) | static_cast<uint32_t>(lc) << 3;
    // Order matters: the list is appended outermost first, so {8, 1} puts the qualifier 8 before
    // the pointer 1.
    for (int32_t tq : tqs) ST_AppendTypeQualifierOfVar(&var, tq);
    return var;
  }

  static STVar subrange(STSymbolTable* t, int32_t lc, int32_t base, int64_t low, int64_t high) {
    // Basic type 22 marks the subrange. A base of 0 leaves the integer type open, and in language
    // 4 it is then chosen from the bounds; a nonzero base names the type to start from.
    STVar var = var_of(t, 22, lc);
    ST_SetRangeBaseBtOfVar(&var, base);
    ST_SetRangeBoundsOfVar(&var, low, high);
    return var;
  }

  STSymbolTable* table_ = nullptr;
  STSymbolTable* wide_ = nullptr;
  int32_t saved_mode_ = 0;
};

// Checks the order in which the rules apply. Storage classes 7 and 9 give the 64-bit default
// unless the value is an address (basic type 1) or has a pointer qualifier. Otherwise the table's
// own record is used, and flag 57 replaces that one with the default, but not the 64-bit one. A
// missing table also ends at the default, with a message except in the cases marked quiet and for
// storage class 0 under flag 35.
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
    FlagScope f57(57, c.flag57);
    FlagScope f35(35, c.flag35);
    // The wide table is used because its 2-byte char tells its record apart from one with ordinary
    // sizes.
    STVar var = var_of(c.withTable ? wide_ : nullptr, c.bt, 0, {});
    if (c.pointer) ST_AppendTypeQualifierOfVar(&var, 1);
    var.asym.sc = static_cast<uint8_t>(c.sc);
    // Opened only after the descriptor is complete, so that the log covers the lookup alone and
    // not the calls that build the descriptor.
    testsupport::MessageLog log;
    const STArchitectureInfo* info = ST_ArchitectureInfoFromVar(&var);
    switch (c.want) {
      case kTable:
        // Compares addresses, not contents: the lookup has to return the record inside the table,
        // and an equal copy would fail.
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

TEST_F(VarTypes, ArchitectureFromTheDbgWhenTheTableIsMissing) {
  STDbg dbg{};
  dbg.symbolTable = wide_;
  STVar var = var_of(nullptr, 6);
  // The descriptor has no table of its own, so the lookup must go through asym.dbg to reach one.
  // It still reports this, at level 4 where the case with neither pointer gives 3.
  var.asym.dbg = &dbg;
  var.asym.sc = 2;
  testsupport::MessageLog log;
  const STArchitectureInfo* info = ST_ArchitectureInfoFromVar(&var);
  EXPECT_EQ(info->basicSizes[5], 8);  // the wide table's long
  EXPECT_EQ(log.joined(),
            "4:<libst>: [ST_ArchitectureInfoFromVar] symTab not set, but asym.dbg is set");
}

// A pointer reads as 1 whatever it points to, unless asBasic asks for the type behind it. Type 38
// turns into 24 when long double and double have equal sizes: 8 and 8 in the wide table, but 16
// and 8 in the other. Language 1 keeps 38 even then.
TEST_F(VarTypes, ValueBasicTypes) {
  struct Case {
    const char* what;
    STSymbolTable* table;
    int32_t bt, lc;
    // An initializer_list does not own its elements. Their arrays live as long as `cases` because
    // the members are initialised in place there; a Case copied out of this function would be left
    // with dangling lists.
    std::initializer_list<int32_t> tqs;
    int32_t st, asBasic, want;
  };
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
  // Copied bytewise because the later memcmp also compares padding, which an ordinary struct copy
  // need not preserve.
  std::memcpy(&before, &ada, sizeof before);
  EXPECT_EQ(ST_ValueBtFromVar(&ada, 0), 28);
  EXPECT_EQ(std::memcmp(&before, &ada, sizeof before), 0);
}

// A negative lower bound selects a signed type, any other an unsigned one; then the smallest type
// holding both bounds wins. For -200..100 the low end misses -128, so the choice moves from 28 to
// 4, and 0..65536 passes the 16-bit limit by one and gives 7. Types 6 and 7 are the last step:
// even the full 64-bit range yields 6.
TEST_F(VarTypes, AdaSubrangesChooseByBounds) {
  struct Case {
    int64_t low, high;
    int32_t want;
  };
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
    STVar var = subrange(table_, 4, 0, c.low, c.high);
    EXPECT_EQ(ST_SubrangeBtFromVar(&var), c.want);
    // The choice is kept for the next reader.
    EXPECT_EQ(ST_RangeBaseBtFromVar(&var), c.want);
  }
  // A base that is already set wins over the bounds: 7 is returned although the lower bound is
  // negative.
  STVar given = subrange(table_, 4, 7, -5, 100);
  EXPECT_EQ(ST_SubrangeBtFromVar(&given), 7);
  EXPECT_EQ(ST_SubrangeBtFromVar(nullptr), 0);
}

// For base 2 the sign comes from the lower bound in C and C++, and from the table's char
// signedness in Fortran; the table's char size then picks the width. So -3 with a 1-byte char
// gives 28, and with a 2-byte char 4. Base 7 becomes 6 only for a bit field narrower than the
// type, such as 5 bits of 32, in C and with the promotion flag on. A bitSize of 0 means no bit
// field.
TEST_F(VarTypes, OtherSubrangesUseTheirBaseType) {
  struct Case {
    const char* what;
    bool wide;  // 2-byte unsigned char
    int32_t lc, base;
    int64_t low;
    int32_t bitSize;
    int32_t flag142;
    int32_t want;
  };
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
  // Only the first size table changes; the second still says 1 byte for char. The expected 6
  // therefore also shows which of the two the choice reads.
  word.basic[2] = 4;
  set_sizes(t, word);
  STVar var = subrange(t, 0, 2, -1, 10);
  EXPECT_EQ(ST_SubrangeBtFromVar(&var), 6);
  // TearDown knows only the two fixture tables, so this one has to be destroyed here.
  ST_Destroy(t);
}

// inHex overrides both signedness and isEnum and rounds the size up to 1, 2, 4, 8 or 16 bytes: 3
// gives 49 and 5 gives 50. Without it the size must match a type of the table exactly, and an odd
// size such as 3 falls to 50 instead. Sizes above 16 give 52. Enums have their own series of
// codes, again split by signedness.
TEST_F(VarTypes, IntegerTypesBySize) {
  struct Case {
    bool wide;
    int64_t size;
    int32_t isSigned, isEnum, inHex;
    int32_t want;
  };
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
    // The three flags are printed as adjacent digits: "wide 2 100" is size 2, signed, no enum, not
    // in hex.
    SCOPED_TRACE(std::string(c.wide ? "wide " : "") + std::to_string(c.size) + " " +
                 std::to_string(c.isSigned) + std::to_string(c.isEnum) + std::to_string(c.inHex));
    EXPECT_EQ(
        ST_IntegerBtFromByteSize(c.wide ? wide_ : table_, c.size, c.isSigned, c.isEnum, c.inHex),
        c.want);
  }
  EXPECT_EQ(ST_IntegerBtFromByteSize(nullptr, 4, 1, 0, 0), 0);
}

// The sets are not nested as their names may suggest: 39, 51 and 52 are integral but not scalar,
// while 1, 10, 11, 30, 35 and 41 are scalar but not integral. Every unsigned code is integral.
// When a basic type is added to a mask, the matching list here has to change too.
TEST(VarBtSets, MembershipAsListed) {
  // The sets as ranges, written out apart from the code's masks.
  auto in = [](int32_t bt, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    // Both ends of a range belong to it. The result is exactly 1 or 0, so a predicate that
    // answered with some other nonzero value would fail the comparison.
    for (auto [lo, hi] : ranges)
      if (bt >= lo && bt <= hi) return 1;
    return 0;
  };
  // The loop starts below 0 and runs past 255 so that codes outside a byte are covered as well;
  // they must be in no set, and must not wrap round onto a valid code.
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
    // Type 2 is absent although a target's char may be unsigned: the predicate receives only the
    // code, with no table to ask.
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
  // The element type is read from this entry of typeExtra, independently of the descriptor's own
  // basic type, and no table is needed for it.
  var.typeExtra[16] = 10;
  EXPECT_EQ(ST_VectorElementBtFromVar(&var), 10);
  EXPECT_EQ(ST_VectorElementBtFromVar(nullptr), 0);
}

}  // namespace
