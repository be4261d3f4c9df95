// Sizes of structures, unions and enumerations described by a .dbg read on
// its own, without a symbol table: the type symbol lies in that .dbg, and
// sizes, strides and element moves come from its value as they do through
// a loaded table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/type_module.h"
#include "symtab/var/st_var.h"

namespace {

// Each value is a symbol's index in the .dbg, so the order must match the d.sym calls in
// write_aggregates. The type infos refer to U, S and E by these indexes; a symbol inserted in one
// place but not in the other shifts every later reference.
enum : int32_t {
  kU = 0,  // union U { int i; double d; }: 8 bytes
  kUI,
  kUD,
  kEndU,
  kS,  // struct S { int a; union U u; }: 12 bytes
  kSA,
  kSU,
  kEndS,
  kE,  // an enumeration stored in 3 bytes
  kER,
  kEG,
  kEndE,
  kSVar,
  kUVar,
  kUArr,  // union U ua[3]
  kEVar,
  kCount
};

constexpr uint64_t kAt = 0x2000;

bool write_aggregates(const std::string& path) {
  sttest::TypeModule m(ST_LC_C);
  sttest::DbgDescription& d = m.d;
  d.file({.base = "g.c", .rel = "g.c", .language = 0});
  // The first symbol of a block holds in iAux the index just past its end, here 3 + 1 = 4, and the
  // end symbol holds the index of the start.
  d.sym({.use = "U", .value = 8, .iAux = kEndU + 1, .sc = 11, .st = 7, .stm = 6});
  int32_t a = m.type_info(ST_BT_INT);
  d.sym({.use = "i", .value = 0, .iAux = a, .sc = 11, .st = ST_ST_MEMBER});
  a = m.type_info(ST_BT_DOUBLE);
  d.sym({.use = "d", .value = 0, .iAux = a, .sc = 11, .st = ST_ST_MEMBER});
  d.sym({.use = "U", .iAux = kU, .sc = 11, .st = 8, .stm = 6});
  d.sym({.use = "S", .value = 12, .iAux = kEndS + 1, .sc = 11, .st = 7, .stm = 5});
  a = m.type_info(ST_BT_INT);
  d.sym({.use = "a", .value = 0, .iAux = a, .sc = 11, .st = ST_ST_MEMBER});
  a = m.type_info(ST_BT_UNION);
  m.isym(kU);
  // A member's value is its offset in bits: u follows the 32 bits of a, and 4 + 8 bytes give the
  // 12 of S.
  d.sym({.use = "u", .value = 32, .iAux = a, .sc = 11, .st = ST_ST_MEMBER});
  d.sym({.use = "S", .iAux = kS, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "E", .value = 3, .iAux = kEndE + 1, .sc = 11, .st = 7, .stm = 8});
  d.sym({.use = "R", .value = 0, .iAux = 0, .sc = 11, .st = ST_ST_MEMBER, .stm = 9});
  d.sym({.use = "G", .value = 1, .iAux = 0, .sc = 11, .st = ST_ST_MEMBER, .stm = 9});
  d.sym({.use = "E", .iAux = kE, .sc = 11, .st = 8, .stm = 8});
  a = m.type_info(ST_BT_STRUCT);
  m.isym(kS);
  d.sym({.use = "s", .value = kAt, .iAux = a, .sc = 2, .st = ST_ST_STATIC});
  a = m.type_info(ST_BT_UNION);
  m.isym(kU);
  d.sym({.use = "u", .value = kAt, .iAux = a, .sc = 2, .st = ST_ST_STATIC});
  a = m.type_info(ST_BT_UNION, {ST_TQ_ARRAY});
  m.isym(kU);
  // The bounds 0 to 2 are inclusive, so ua has three elements, 3 * 8 = 24 bytes.
  m.dim(0, 2);
  d.sym({.use = "ua", .value = kAt, .iAux = a, .sc = 2, .st = ST_ST_STATIC});
  a = m.type_info(ST_BT_ENUM);
  m.isym(kE);
  d.sym({.use = "e", .value = kAt, .iAux = a, .sc = 2, .st = ST_ST_STATIC});
  return m.write(path);
}

class AggregateAlone : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;

  void SetUp() override {
    const std::string path = dir_.file("g.dbg");
    ASSERT_TRUE(write_aggregates(path));
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    ASSERT_EQ(dbg_->symCount, kCount);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the .dbg may not have been read.
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }
  int32_t build(STVar* var, int32_t i) {
    // Zeroing leaves symTab null, so the descriptor has no table to fall back on.
    std::memset(var, 0, sizeof *var);
    return ST_VarFromSym(var, nullptr, &dbg_->syms[i], 1, 1);
  }
};

TEST_F(AggregateAlone, SizesComeFromTheTypeSymbolInTheDbg) {
  // The log is opened before the first build, so that the check after the loop covers the messages
  // of all five cases.
  testsupport::MessageLog log;
  struct Case {
    int32_t iSym;
    int32_t typeSym;
    int64_t size;
  } cases[] = {{kSVar, kS, 12},
               {kUVar, kU, 8},
               {kSU, kU, 8},  // a member of union type
               {kUArr, kU, 24},
               {kEVar, kE, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iSym);
    STVar v;
    ASSERT_EQ(build(&v, c.iSym), 0);
    EXPECT_EQ(v.symTab, nullptr);
    EXPECT_EQ(ST_TypeSymFromVar(&v), &dbg_->syms[c.typeSym]);
    EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), c.size);
    EXPECT_EQ(ST_SkipTopLevelArrayByteSizeFromVar(&v, 1), c.size);
  }
  EXPECT_EQ(log.texts().find("no type sym"), std::string::npos) << log.joined();
}

TEST_F(AggregateAlone, ArrayOfUnionsStepsByTheUnionsSize) {
  STVar v;
  ASSERT_EQ(build(&v, kUArr), 0);
  EXPECT_EQ(v.asym.value, kAt);
  // Dropping the dimension turns the descriptor into one of the first element: 8 bytes in size,
  // with a stride of 8 * 8 = 64 bits.
  ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
  EXPECT_EQ(v.strideBits, 64);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 8);
  ASSERT_EQ(ST_NthArrayElementFromVar(&v, 2), 0);
  EXPECT_EQ(v.asym.value, kAt + 16);
  // The index counts from the start of the array, not from the current element: after element 2 at
  // kAt + 16, index 0 leads back to kAt. The next step then adds one stride of 8 bytes.
  ASSERT_EQ(ST_NthArrayElementFromVar(&v, 0), 0);
  EXPECT_EQ(v.asym.value, kAt);
  ASSERT_EQ(ST_NextArrayElementFromVar(&v), 0);
  EXPECT_EQ(v.asym.value, kAt + 8);
  EXPECT_EQ(v.curIndex, 1);
}

}  // namespace
