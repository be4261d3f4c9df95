// The less common links of a type chain: ranges and their bases, fixed
// point and vector types, packed and run-time-bounded arrays, typedefs of
// arrays merged into the variable's dimensions, procedures, constants and
// storage that is optimized away, and chains broken by a damaged file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/type_module.h"
#include "symtab/var/st_var.h"

namespace {

// Severity of the messages these tests expect; it is also the "3:" in front of each text that the
// joined log is compared with.
constexpr uint32_t kError = 3;

std::string libst(const std::string& text) { return "<libst>: " + text; }

// Each value is the symbol's index in the file, so the order must match the d.sym calls in
// write_chain_module one for one. Some aux entries name a symbol before it is added, as kU and kK
// do, which works only while these numbers hold.
enum : int32_t {
  kSmall = 0,
  kSmallU,
  kU,
  kSet,
  kScaled,
  kFixed,
  kVec,
  kPacked,
  kDyn,
  kA3,
  kX,
  kT9,
  kY,
  kF,
  kEndF,
  kDecl,
  kGone,
  kK,
  kBroken,
  kSubLoop,
  kCount
};

// Copies the bits without converting the number: 0.5f becomes 0x3F000000, not 0.
uint32_t float_bits(float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Aux entries land in the order of the calls, and a type is read as a run of consecutive entries,
// so the calls of one type must stay together. Entries that several steps name by index are
// written first.
bool write_chain_module(const std::string& path) {
  sttest::TypeModule m(ST_LC_C);
  sttest::DbgDescription& d = m.d;
  d.file({.base = "c.c", .rel = "c.c", .language = 0});
  const int32_t intTi = m.type_info(ST_BT_INT);
  const int32_t typedefTi = m.type_info(ST_BT_TYPEDEF);
  // Must directly follow the typedef's type info, which names its target through the next entry.
  m.isym(kU);
  // A Subrange whose IAux names itself: a loop in a damaged file.
  const int32_t loopTi = m.next_aux();
  // The index was taken before this entry was added, so the Iaux after it leads back here.
  m.type_info(22);
  m.iaux(loopTi);
  // A typedef base without the Isym entry that must follow it.
  const int32_t bareTypedefTi = m.type_info(ST_BT_TYPEDEF);
  m.dn(0);
  // The More-Range entry of the run-time-bounded array: the high bound is a
  // symbol's index, the low one a value.
  const int32_t moreRange = m.aux(ST_AUX_MORE_RANGE, 1u << 1);
  m.iaux(77);
  m.dn(0);
  m.isym(kK);

  // The entries after the type info are the base type's index, then the low and the high bound,
  // here 1 and 9.
  int32_t a = m.type_info(22);
  m.iaux(intTi);
  m.dn(1);
  m.dn(9);
  d.sym({.use = "Small", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(22);
  // The base goes through the typedef entry to U, so the range ends up over unsigned short while
  // its low bound is still -3.
  m.iaux(typedefTi);
  m.dn(-3);
  m.dn(3);
  d.sym({.use = "SmallU", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_USHORT);
  d.sym({.use = "U", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(18);
  // A set carries its base type info in place, where the subranges carry an index to it.
  m.type_info(ST_BT_CHAR);
  m.dn(0);
  m.dn(31);
  d.sym({.use = "Set", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(35);
  m.iaux(intTi);
  m.dn(-5);
  m.dn(5);
  // The scale follows the bounds as raw float bits, to be read back with extra_float.
  m.aux(ST_AUX_SCALE, float_bits(0.5f));
  d.sym({.use = "Scaled", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(41);
  m.dn(0x03000010);
  m.dn(0x20);
  d.sym({.use = "Fixed", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(45);
  m.dn(4);
  m.dn(16);
  m.aux(ST_AUX_BASIC_TYPE, ST_BT_FLOAT);
  d.sym({.use = "Vec", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_INT, {ST_TQ_FARRAY});
  m.dim(0, 9);
  m.dn(3);   // element and stride bits
  m.dn(10);  // elements per word
  d.sym({.use = "packed", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  a = m.type_info(ST_BT_INT, {ST_TQ_ARRAY});
  // Stands where a fixed array has its plain bounds. The 1 and 0 below do not reach the result:
  // the test expects low 0 and high kK, both from the More-Range entry.
  m.iaux(moreRange);
  m.dn(1);
  m.dn(0);
  d.sym({.use = "dyn", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  a = m.type_info(ST_BT_INT, {ST_TQ_ARRAY});
  m.dim(0, 2);
  d.sym({.use = "A3", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_TYPEDEF, {ST_TQ_ARRAY});
  // The typedef's target comes before the variable's own dimension.
  m.isym(kA3);
  m.dim(0, 1);
  d.sym({.use = "x", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  a = m.type_info(ST_BT_INT, {3, 3, 3, 3, 3, 3, 3, 3, 3});
  // The highs run from 1 to 9, all different, so the test can tell which dimension landed in which
  // slot.
  for (int32_t k = 1; k <= 9; ++k) m.dim(0, k);
  d.sym({.use = "T9", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_TYPEDEF, {ST_TQ_ARRAY});
  m.isym(kT9);
  // 99 lies outside T9's 1 to 9, so it would show up if it replaced one of them.
  m.dim(0, 99);
  d.sym({.use = "y", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  // A procedure's first aux entry is the index just past its end symbol, here 15; its return type
  // follows. The end symbol's iAux points back to kF.
  a = m.isym(kEndF + 1);
  m.type_info(ST_BT_INT, {ST_TQ_PROTOTYPE});
  d.sym({.use = "f", .value = 0x1000, .iAux = a, .sc = 1, .st = ST_ST_PROC_BEGIN, .stm = 3});
  d.sym({.use = "f", .value = 0x1040, .iAux = kF, .sc = 1, .st = ST_ST_END, .stm = 3});
  d.sym({.use = "decl", .mangled = "decl", .sc = 1, .st = ST_ST_PROCEDURE_DECLARATION});
  a = m.type_info(ST_BT_INT);
  d.sym({.use = "gone", .iAux = a, .sc = ST_SC_OPTIMIZED_AWAY, .st = ST_ST_LOCAL});
  a = m.type_info(ST_BT_INT);
  // Four different bytes, so the test can see their order in the value buffer.
  d.sym({.use = "K", .value = 0x05060708, .iAux = a, .sc = 11, .st = ST_ST_CONSTANT});
  a = m.type_info(22);
  m.iaux(bareTypedefTi);
  m.dn(0);
  m.dn(1);
  d.sym({.use = "Broken", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(22);
  m.iaux(loopTi);
  m.dn(0);
  m.dn(1);
  d.sym({.use = "SubLoop", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  return m.write(path);
}

// Builds the number from single bytes, lowest first, so it depends on neither alignment nor the
// host's byte order. Bytes 10 00 00 03 (hex) give 0x03000010. The offset is in bytes and is not
// checked.
int32_t extra_i32(const STVar& v, int32_t at) {
  uint32_t u = 0;
  for (int32_t i = 0; i < 4; ++i) u |= static_cast<uint32_t>(v.typeExtra[at + i]) << (8 * i);
  return static_cast<int32_t>(u);
}
// Each byte is widened to 64 bits before the shift, which reaches 56. Negative bounds such as -3
// come back through the final cast.
int64_t extra_i64(const STVar& v, int32_t at) {
  uint64_t u = 0;
  for (int32_t i = 0; i < 8; ++i) u |= static_cast<uint64_t>(v.typeExtra[at + i]) << (8 * i);
  return static_cast<int64_t>(u);
}
float extra_float(const STVar& v, int32_t at) {
  const uint32_t u = static_cast<uint32_t>(extra_i32(v, at));
  float f = 0;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Every test gets its own fixture, which writes the module to a file and reads it back, so the
// queries run on parsed data and not on the builder's objects.
class VarFromSymChain : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;

  void SetUp() override {
    const std::string path = dir_.file("c.dbg");
    ASSERT_TRUE(write_chain_module(path));
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    // Catches a symbol added on one side only. Two swapped symbols keep the count and pass here.
    ASSERT_EQ(dbg_->symCount, kCount);
  }
  // Runs even when an assertion in SetUp fails, so the pointer may still be null.
  void TearDown() override {
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }
  int32_t build(STVar* var, int32_t i, int32_t expandTypedef = 1) {
    // Clears leftovers from an earlier build, as the tests reuse one variable and compare bytes
    // that must be zero.
    std::memset(var, 0, sizeof *var);
    return ST_VarFromSym(var, nullptr, &dbg_->syms[i], expandTypedef, 1);
  }
};

TEST_F(VarFromSymChain, RangesAndTheirBases) {
  testsupport::MessageLog log;
  struct Case {
    int32_t iSym;
    int32_t bt, baseBt;
    int64_t low, high;
    int32_t origTypeKey;
  };
  const Case cases[] = {
      {kSmall, 22, ST_BT_INT, 1, 9, kSmall},
      // A typedef base is described: its unsigned short, the typedef kept.
      {kSmallU, 22, ST_BT_USHORT, -3, 3, kU},
      {kSet, 18, ST_BT_CHAR, 0, 31, kSet},
      {kScaled, 35, ST_BT_INT, -5, 5, kScaled},
  };
  for (const Case& c : cases) {
    STVar v;
    ASSERT_EQ(build(&v, c.iSym), 0) << c.iSym;
    EXPECT_EQ(ST_BtFromVar(&v), c.bt) << c.iSym;
    EXPECT_EQ(extra_i32(v, ST_VAR_EXTRA_BASE_BT), c.baseBt) << c.iSym;
    EXPECT_EQ(extra_i64(v, ST_VAR_EXTRA_LOW), c.low) << c.iSym;
    EXPECT_EQ(extra_i64(v, ST_VAR_EXTRA_HIGH), c.high) << c.iSym;
    // For SmallU the key is the base typedef kU; the other ranges keep their own symbol.
    EXPECT_EQ(v.origTypeKey.index, c.origTypeKey) << c.iSym;
  }
  STVar v;
  ASSERT_EQ(build(&v, kScaled), 0);
  EXPECT_EQ(extra_float(v, ST_VAR_EXTRA_SCALE), 0.5f);
  EXPECT_EQ(log.size(), 0u) << log.joined();
}

TEST_F(VarFromSymChain, FixedPointAndVectorLayouts) {
  STVar v;
  ASSERT_EQ(build(&v, kFixed), 0);
  const uint8_t words[8] = {0x10, 0, 0, 0x03, 0x20, 0, 0, 0};
  // The two words lie in typeExtra lowest byte first. The top byte of the first, 3, matches the
  // 0.125 expected below: 1, 0.5, 0.25, 0.125.
  EXPECT_EQ(std::memcmp(v.typeExtra, words, sizeof words), 0);
  EXPECT_EQ(extra_float(v, 8), 0.125f);  // halved three times

  ASSERT_EQ(build(&v, kVec), 0);
  EXPECT_EQ(extra_i64(v, 0), 4);
  EXPECT_EQ(extra_i64(v, 8), 16);
  EXPECT_EQ(v.typeExtra[ST_VAR_EXTRA_VECTOR_BT], ST_BT_FLOAT);
}

TEST_F(VarFromSymChain, PackedAndRunTimeBoundedArrays) {
  STVar v;
  ASSERT_EQ(build(&v, kPacked), 0);
  EXPECT_EQ(v.dims[0].low, 0);
  EXPECT_EQ(v.dims[0].high, 9);
  int64_t layout[2];
  // The packing data sits in the slot after the last real dimension, so it is copied out as raw
  // 64-bit numbers. The 16 in the offset below steps over these two.
  std::memcpy(layout, &v.dims[1], sizeof layout);
  EXPECT_EQ(layout[0], 3);  // element bits
  EXPECT_EQ(layout[1], 3);  // stride bits
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&v.dims[1])[16 + 2], 10);
  EXPECT_EQ(v.bitSize, 3);

  ASSERT_EQ(build(&v, kDyn), 0);
  // The same bit, 1u << 1, that the More-Range entry was written with.
  EXPECT_EQ(v.dimFlags[0], 2u);
  EXPECT_EQ(v.dims[0].rangeAux, 77);
  EXPECT_EQ(v.dims[0].low, 0);
  EXPECT_EQ(v.dims[0].high, kK);  // a symbol's index
}

TEST_F(VarFromSymChain, TypedefsOfArraysMergeTheirDimensions) {
  testsupport::MessageLog log;
  STVar v;
  ASSERT_EQ(build(&v, kX), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_INT);
  EXPECT_EQ(ST_TypeQualifierFromVar(&v, 0), ST_TQ_ARRAY);
  EXPECT_EQ(ST_TypeQualifierFromVar(&v, 1), ST_TQ_ARRAY);
  // Zero ends the list: one qualifier came from the variable and one from the typedef.
  EXPECT_EQ(ST_TypeQualifierFromVar(&v, 2), 0);
  EXPECT_EQ(v.dims[0].high, 2);  // the typedef's dimension is the inner one
  EXPECT_EQ(v.dims[1].high, 1);
  EXPECT_EQ(v.origTypeKey.index, kA3);
  EXPECT_EQ(log.size(), 0u) << log.joined();

  // Nine from the typedef and one of its own: one too many.
  ASSERT_EQ(build(&v, kY), 0);
  // The overflow is reported but the build still returns 0; the nine typedef dimensions stay as
  // they were and the 99 is dropped.
  EXPECT_EQ(log.joined(), "3:" + libst("[ST_VarFromSym]: iDim overflow"));
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(v.dims[i].high, i + 1) << i;
}

TEST_F(VarFromSymChain, ProceduresConstantsAndStorage) {
  testsupport::MessageLog log;
  STVar v;
  ASSERT_EQ(build(&v, kF), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_INT);
  EXPECT_EQ(ST_TypeQualifierFromVar(&v, 0), ST_TQ_PROTOTYPE);

  ASSERT_EQ(build(&v, kGone), 0);
  EXPECT_NE(v.varFlags & ST_VARF_OPTIMIZED_AWAY, 0);
  ASSERT_EQ(build(&v, kK), 0);
  EXPECT_NE(v.typeInfo & ST_TI_VALUE_SET, 0u);
  // The file keeps 32 bits of a constant's value; the buffer holds eight.
  const uint8_t value[9] = {8, 7, 6, 5, 0, 0, 0, 0, 0};
  // The ninth byte lies past the eight-byte buffer and checks that nothing was written there.
  EXPECT_EQ(std::memcmp(v.value, value, sizeof value), 0);
  EXPECT_EQ(log.size(), 0u) << log.joined();

  // The log must still be empty at this point, because its whole text is compared next.
  EXPECT_EQ(build(&v, kDecl), -1);
  EXPECT_EQ(log.joined(),
            "3:" + libst("[ST_VarFromSym]: stProcDeclaration without linklabel cannot be a var"));
}

TEST_F(VarFromSymChain, BrokenChainsAreReported) {
  struct Case {
    int32_t iSym;
    std::string message;
  };
  const Case cases[] = {
      {kBroken, libst("[ST_VarFromSym]: expect atIsym after btTypedef in auxTable")},
      {kSubLoop, libst("[ST_VarFromSym]: type nesting too deep (65)")},
  };
  for (const Case& c : cases) {
    // A new log for each case, so a message from the first cannot satisfy the second.
    testsupport::MessageLog log;
    STVar v;
    // The result is left unchecked; only the message counts, and has() allows others beside it.
    // The depth 65 is part of the expected text, so a changed nesting limit must be changed there
    // too.
    build(&v, c.iSym);
    EXPECT_TRUE(log.has(kError, c.message)) << log.joined();
  }
}

}  // namespace
