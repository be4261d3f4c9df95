// Typedefs kept unexpanded in the descriptor: one that names a structure or
// a union is classified with the aggregate's size, and an array of typedefs
// (of an aggregate, a pointer or an array) is sized and stepped by the
// resolved element, whether the module is read on its own or through a
// program attached to a symbol table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"
#include "symtab/type_module.h"
#include "symtab/var/st_var.h"

namespace {

enum : int32_t {
  kS = 0,  // struct S { int a; int b; int c; }: 12 bytes
  kSA,
  kSB,
  kSC,
  kEndS,
  kU,  // union U { int i; double d; }: 8 bytes
  kUI,
  kUD,
  kEndU,
  kTS,      // typedef struct S TS
  kTU,      // typedef union U TU
  kTTS,     // typedef TS TTS
  kPS,      // typedef struct S *PS
  kA3,      // typedef int A3[3]
  kTs,      // TS ts
  kTsArr,   // TS tsa[3]
  kTuArr,   // TU tua[3]
  kTtsArr,  // TTS ttsa[3]
  kPsArr,   // PS psa[3]
  kA3Arr,   // A3 a3a[3]
  kPs,      // PS ps
  kTsPtr,   // TS *tsp
  kCount
};

constexpr uint64_t kAt = 0x4000;

bool write_module(const std::string& path) {
  sttest::TypeModule m(ST_LC_C);
  sttest::DbgDescription& d = m.d;
  d.file({.base = "t.c", .rel = "t.c", .language = 0});
  const int32_t intTi = m.type_info(ST_BT_INT);
  d.sym({.use = "S", .value = 12, .iAux = kEndS + 1, .sc = 11, .st = 7, .stm = 5});
  for (const char* member : {"a", "b", "c"})
    d.sym({.use = member, .value = 0, .iAux = intTi, .sc = 11, .st = ST_ST_MEMBER});
  d.sym({.use = "S", .iAux = kS, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "U", .value = 8, .iAux = kEndU + 1, .sc = 11, .st = 7, .stm = 6});
  d.sym({.use = "i", .value = 0, .iAux = intTi, .sc = 11, .st = ST_ST_MEMBER});
  int32_t a = m.type_info(ST_BT_DOUBLE);
  d.sym({.use = "d", .value = 0, .iAux = a, .sc = 11, .st = ST_ST_MEMBER});
  d.sym({.use = "U", .iAux = kU, .sc = 11, .st = 8, .stm = 6});
  a = m.type_info(ST_BT_STRUCT);
  m.isym(kS);
  d.sym({.use = "TS", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_UNION);
  m.isym(kU);
  d.sym({.use = "TU", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_TYPEDEF);
  m.isym(kTS);
  d.sym({.use = "TTS", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_STRUCT, {ST_TQ_POINTER});
  m.isym(kS);
  d.sym({.use = "PS", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_INT, {ST_TQ_ARRAY});
  m.dim(0, 2);
  d.sym({.use = "A3", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_TYPEDEF);
  m.isym(kTS);
  d.sym({.use = "ts", .value = kAt, .iAux = a, .sc = 2, .st = ST_ST_STATIC});
  const struct {
    const char* name;
    int32_t typedefSym;
  } arrays[] = {{"tsa", kTS}, {"tua", kTU}, {"ttsa", kTTS}, {"psa", kPS}, {"a3a", kA3}};
  for (const auto& arr : arrays) {
    a = m.type_info(ST_BT_TYPEDEF, {ST_TQ_ARRAY});
    m.isym(arr.typedefSym);
    m.dim(0, 2);
    d.sym({.use = arr.name, .value = kAt, .iAux = a, .sc = 2, .st = ST_ST_STATIC});
  }
  a = m.type_info(ST_BT_TYPEDEF);
  m.isym(kPS);
  d.sym({.use = "ps", .value = kAt, .iAux = a, .sc = 2, .st = ST_ST_STATIC});
  a = m.type_info(ST_BT_TYPEDEF, {ST_TQ_POINTER});
  m.isym(kTS);
  d.sym({.use = "tsp", .value = kAt, .iAux = a, .sc = 2, .st = ST_ST_STATIC});
  return m.write(path);
}

// The module read on its own (no symbol table) or as the one module of a
// program attached to a table.
enum class Mode { kAlone, kAttached };

class TypedefAggregate : public ::testing::TestWithParam<Mode> {
 protected:
  testsupport::TempDir dir_;
  STDbg* alone_ = nullptr;
  STSymbolTable* table_ = nullptr;
  STDbg* dbg_ = nullptr;

  void SetUp() override {
    const std::string path = dir_.file("t.o.dbg");
    ASSERT_TRUE(write_module(path));
    if (GetParam() == Mode::kAlone) {
      alone_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
      dbg_ = alone_;
    } else {
      sttest::DnmDescription dnm;
      dnm.dlo({.name = "t.o", .base = "t.o", .magic = sttest::module_magic(0), .language = 0});
      const std::string dnmPath = dir_.file("t.dnm");
      ASSERT_TRUE(dnm.write_program(dnmPath, dir_.file("t.dla"), {path}));
      table_ = ST_Create(nullptr, 0, nullptr, dnmPath.c_str());
      ASSERT_NE(table_, nullptr);
      dbg_ = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(ST_DnmFromIDnm(table_, 1), 0));
    }
    ASSERT_NE(dbg_, nullptr);
    ASSERT_EQ(dbg_->symCount, kCount);
  }
  void TearDown() override {
    if (alone_ != nullptr) STDbg_Free(alone_);
    if (table_ != nullptr) ST_Destroy(table_);
  }
  // The descriptor of a symbol with its typedef kept.
  void build(STVar* var, int32_t iSym) {
    std::memset(var, 0, sizeof *var);
    ASSERT_EQ(ST_VarFromSym(var, nullptr, &dbg_->syms[iSym], 0, 1), 0);
    ASSERT_EQ(ST_BtFromVar(var), ST_BT_TYPEDEF);
    EXPECT_EQ(var->symTab, table_);
  }
};

TEST_P(TypedefAggregate, ATypedefOfAnAggregateIsClassifiedWithTheAggregatesSize) {
  testsupport::MessageLog log;
  STVar v;
  build(&v, kTs);
  STVarValueInfo info;
  ASSERT_EQ(ST_VarValueInfoFromVar(&info, &v, 0, 1), 0);
  EXPECT_EQ(info.kind, ST_VVC_AGGREGATE);
  EXPECT_EQ(info.rep, ST_REP_NO_VALUE);
  EXPECT_EQ(info.byteSize, 12u);
  EXPECT_EQ(info.var, &v);  // the caller's descriptor, not the resolved copy
  EXPECT_EQ(ST_ValueByteSizeFromVar(&v, 1, 1), 12u);
  EXPECT_EQ(ST_SkipTopLevelArrayByteSizeFromVar(&v, 1), 12);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 12);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_TYPEDEF);  // the classification edits nothing
  EXPECT_EQ(log.texts().find("no type sym"), std::string::npos) << log.joined();
}

TEST_P(TypedefAggregate, AnArrayOfTypedefsStepsByTheElementsSize) {
  testsupport::MessageLog log;
  // A pointer's size comes from the table's architecture, or without one
  // from the default architecture, made once for the process in the
  // address mode of its first use (a suite before may have left 64-bit).
  const uint64_t pointer =
      table_ != nullptr ? table_->architecture.addSize : ST_DefaultArchitectureInfo()->addSize;
  const struct Case {
    int32_t iSym;
    uint64_t element;
  } cases[] = {{kTsArr, 12}, {kTuArr, 8}, {kTtsArr, 12}, {kPsArr, 0}, {kA3Arr, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iSym);
    const uint64_t element = c.element != 0 ? c.element : pointer;  // 0: a pointer
    STVar v;
    build(&v, c.iSym);
    EXPECT_EQ(ST_SkipTopLevelArrayByteSizeFromVar(&v, 1), static_cast<int64_t>(3 * element));
    ASSERT_EQ(ST_IndexArrayDimensionAwayFromVar(&v), 0);
    EXPECT_EQ(v.strideBits, static_cast<int64_t>(8 * element));
    EXPECT_EQ(ST_SkipTopLevelArrayByteSizeFromVar(&v, 0), static_cast<int64_t>(element));
    ASSERT_EQ(ST_NthArrayElementFromVar(&v, 2), 0);
    EXPECT_EQ(v.asym.value, kAt + 2 * element);
    ASSERT_EQ(ST_NthArrayElementFromVar(&v, 0), 0);
    EXPECT_EQ(v.asym.value, kAt);
    ASSERT_EQ(ST_NextArrayElementFromVar(&v), 0);
    EXPECT_EQ(v.asym.value, kAt + element);
  }
  EXPECT_EQ(log.texts().find("no type sym"), std::string::npos) << log.joined();
}

// A pointer reached through a kept typedef, in the typedef (PS ps) or around
// it (TS *tsp): the caller's choice decides whether the value is read as the
// address or as the structure it points to.
TEST_P(TypedefAggregate, APointerThroughATypedefIsClassifiedAsTheCallerAsks) {
  testsupport::MessageLog log;
  const uint64_t pointer =
      table_ != nullptr ? table_->architecture.addSize : ST_DefaultArchitectureInfo()->addSize;
  for (int32_t iSym : {kPs, kTsPtr}) {
    SCOPED_TRACE(iSym);
    STVar v;
    build(&v, iSym);
    STVarValueInfo info;
    // The address itself.
    ASSERT_EQ(ST_VarValueInfoFromVar(&info, &v, 0, 1), 0);
    EXPECT_EQ(info.kind, ST_VVC_ADDRESS);
    EXPECT_EQ(info.byteSize, pointer);
    EXPECT_EQ(info.var, &v);
    EXPECT_EQ(ST_ValueByteSizeFromVar(&v, 0, 1), pointer);
    // The base type under the pointer: struct S, 12 bytes.
    ASSERT_EQ(ST_VarValueInfoFromVar(&info, &v, 1, 1), 0);
    EXPECT_EQ(info.kind, ST_VVC_AGGREGATE);
    EXPECT_EQ(info.rep, ST_REP_NO_VALUE);
    EXPECT_EQ(info.byteSize, 12u);
    EXPECT_EQ(info.var, &v);
    EXPECT_EQ(ST_ValueByteSizeFromVar(&v, 1, 1), 12u);
  }
  EXPECT_EQ(log.texts().find("no type sym"), std::string::npos) << log.joined();
}

INSTANTIATE_TEST_SUITE_P(Modes, TypedefAggregate, ::testing::Values(Mode::kAlone, Mode::kAttached),
                         [](const ::testing::TestParamInfo<Mode>& p) {
                           return std::string(p.param == Mode::kAlone ? "WithoutTable"
                                                                      : "WithTable");
                         });

}  // namespace
