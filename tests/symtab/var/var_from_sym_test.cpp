// Descriptors built from the symbols of a .dbg: the type chain behind the
// aux index (basic type, qualifiers, dimensions, bit fields), enumerations
// and their constants, typedef expansion, the symbol types that cannot be
// described, damaged chains that loop, and the symbol-table steps
// (relocation and the client's fix-up).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/type_module.h"
#include "symtab/var/st_var.h"

namespace {

// Adds the library's prefix only; callers put the level and a colon in front, as in "3:" +
// libst(...).
std::string libst(const std::string& text) { return "<libst>: " + text; }

// Symbol indexes of the C module below.
enum : int32_t {
  // The numbers follow the order of the d.sym() calls in write_types_module(), and aux entries
  // refer to symbols by them, some ahead of their definition. load() checks only the total against
  // kCount.
  kFirst = 0,
  kOrphan,  // an enumeration value before any Enum-Begin
  kS,
  kMInt,
  kMUShort,
  kMChars,
  kM2x3,
  kMBits,
  kMScBits,
  kEndS,
  kU,
  kE,
  kEA,
  kEB,
  kEC,
  kED,
  kEndE,
  kN,
  kNX,
  kNY,
  kEndN,
  kTen,
  kFileBegin,
  kUsingId,
  kLoop,
  kUsing1,
  kUsing2,
  kNVar,
  kEVar,
  kPUShort,  // pointer to the typedef U
  kLabel,
  kPU,     // typedef of a pointer to unsigned short
  kPUVar,  // a variable of that typedef
  kTS,     // typedef of S
  kTSVar,
  kCount
};

// Writes the module the tests here share. Extra aux entries (isym, dim, width) are found by their
// position behind the type_info() they belong to, so nothing may be added between them. flagWord
// goes into the producer properties, where bit 8 says that the index of a using-id symbol is set.
bool write_types_module(const std::string& path, uint32_t flagWord = 0) {
  sttest::TypeModule m(ST_LC_C);
  sttest::DbgDescription& d = m.d;
  d.set("producerProperties", std::to_string(flagWord));
  d.file({.base = "t.c", .rel = "t.c", .language = 0});
  int32_t a = m.type_info(ST_BT_INT);
  d.sym({.use = "first", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  // Has to stay ahead of both enumerations: the search for the enclosing one goes backwards and
  // must find none.
  d.sym({.use = "Orphan", .value = 7, .iAux = 0, .sc = 11, .st = 9, .stm = 9});
  d.sym({.use = "S", .value = 16, .iAux = kEndS + 1, .sc = 11, .st = 7, .stm = 5});
  a = m.type_info(ST_BT_INT);
  d.sym({.use = "m_int", .value = 64, .iAux = a, .sc = 11, .st = 9});
  // A typedef entry is followed by the index of its symbol, here kU, which is only written after
  // the structure. The reference is a plain number, so the order does not matter.
  a = m.type_info(ST_BT_TYPEDEF);
  m.isym(kU);
  d.sym({.use = "m_ushort", .value = 96, .iAux = a, .sc = 11, .st = 9});
  a = m.type_info(ST_BT_CHAR, {ST_TQ_ARRAY});
  m.dim(0, 31);
  d.sym({.use = "m_chars", .value = 128, .iAux = a, .sc = 11, .st = 9});
  // Three ints inside, two outside: 2 * 3 * 4 = 24 bytes, or 192 bits, which is why the next
  // member starts at 384 + 192 = 576.
  a = m.type_info(ST_BT_INT, {ST_TQ_ARRAY, ST_TQ_ARRAY});
  m.dim(0, 2);  // inner dimension first
  m.dim(0, 1);
  d.sym({.use = "m_2x3", .value = 384, .iAux = a, .sc = 11, .st = 9});
  // The first form of bit field: the type entry carries the flag and two widths follow, offset 5
  // and then size 3. The symbol value stays at the start of the unit, 576.
  a = m.type_info(ST_BT_INT, {}, true);
  m.width(5);
  m.width(3);
  d.sym({.use = "m_bits", .value = 576, .iAux = a, .sc = 11, .st = 9});
  // The second form: the storage class marks the bit field, only the size follows, and the symbol
  // value already includes the offset, 576 + 5 = 581.
  a = m.type_info(ST_BT_UINT);
  m.width(3);
  d.sym({.use = "m_scbits", .value = 581, .iAux = a, .sc = ST_SC_BIT_FIELD, .st = 9});
  d.sym({.use = "S", .iAux = kS, .sc = 11, .st = 8, .stm = 5});
  a = m.type_info(ST_BT_USHORT);
  d.sym({.use = "U", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  d.sym({.use = "E", .value = 4, .iAux = kEndE + 1, .sc = 11, .st = 7, .stm = 8});
  // A to D get 0 to 3. With no negative value among them E counts as unsigned, unlike N below.
  for (int32_t i = 0; i < 4; ++i)
    d.sym({.use = std::string(1, static_cast<char>('A' + i)),
           .value = static_cast<uint64_t>(i),
           .iAux = 0,
           .sc = 11,
           .st = 9,
           .stm = 9});
  d.sym({.use = "E", .iAux = kE, .sc = 11, .st = 8, .stm = 8});
  d.sym({.use = "N", .value = 4, .iAux = kEndN + 1, .sc = 11, .st = 7, .stm = 8});
  d.sym({.use = "X", .value = 0, .iAux = 0, .sc = 11, .st = 9, .stm = 9});
  // All 64 bits set, which reads as -1 and makes N signed. It also shows whether a constant is cut
  // to the enumeration's four bytes.
  d.sym({.use = "Y", .value = ~uint64_t{0}, .iAux = 0, .sc = 11, .st = 9, .stm = 9});
  d.sym({.use = "N", .iAux = kN, .sc = 11, .st = 8, .stm = 8});
  // One dimension more than a descriptor holds. Every upper bound is different, so the test can
  // tell which entry was lost.
  a = m.type_info(ST_BT_INT, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
  for (int32_t k = 1; k <= 10; ++k) m.dim(0, k);  // innermost first: high 1 .. 10
  d.sym({.use = "ten", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  d.sym({.use = "t.c", .iAux = kCount, .sc = 11, .st = ST_ST_FILE_BEGIN});
  // Here iAux is meant as a symbol index, but it may be followed only when flagWord has bit 8 set.
  d.sym({.use = "uid", .iAux = kMInt, .sc = 11, .st = ST_ST_NAMESPACE_USING_ID});
  // A typedef whose type is itself; expanding it would never end without a depth limit.
  a = m.type_info(ST_BT_TYPEDEF);
  m.isym(kLoop);
  d.sym({.use = "Loop", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  // u1 and u2 name each other, a loop through symbol indexes instead of type entries.
  d.sym({.use = "u1", .iAux = kUsing2, .sc = 11, .st = ST_ST_NAMESPACE_USING});
  d.sym({.use = "u2", .iAux = kUsing1, .sc = 11, .st = ST_ST_NAMESPACE_USING});
  a = m.type_info(ST_BT_ENUM);
  m.isym(kN);
  d.sym({.use = "n_var", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  a = m.type_info(ST_BT_ENUM);
  m.isym(kE);
  d.sym({.use = "e_var", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  // The pointer stands in front of the typedef here, while PU below has it inside. The first is
  // visible in an unexpanded descriptor, the second only after looking through the typedef.
  a = m.type_info(ST_BT_TYPEDEF, {ST_TQ_POINTER});
  m.isym(kU);
  d.sym({.use = "p_ushort", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  d.sym({.use = "lab", .value = 0x1234, .iAux = -1, .sc = 1, .st = ST_ST_LABEL});
  a = m.type_info(ST_BT_USHORT, {ST_TQ_POINTER});
  d.sym({.use = "PU", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_TYPEDEF);
  m.isym(kPU);
  d.sym({.use = "pu", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  a = m.type_info(ST_BT_STRUCT);
  m.isym(kS);
  d.sym({.use = "TS", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_TYPEDEF);
  m.isym(kTS);
  d.sym({.use = "ts", .iAux = a, .sc = 2, .st = ST_ST_LOCAL});
  return m.write(path);
}

// Reads the module on its own, without a symbol table, so descriptors are neither relocated nor
// passed to a client's fix-up and symTab stays null. The fixture owns dbg_ and frees it.
class VarFromSym : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;

  void load(uint32_t flagWord = 0) {
    const std::string path = dir_.file("t.dbg");
    ASSERT_TRUE(write_types_module(path, flagWord));
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    // Stops a test before it uses indexes that no longer fit the module. A fatal failure during
    // SetUp() keeps GoogleTest from running the test body.
    ASSERT_EQ(dbg_->symCount, kCount);
  }
  void SetUp() override { load(); }
  void TearDown() override {
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }
  STSym* sym(int32_t i) { return &dbg_->syms[i]; }
  // The descriptor the demux core builds for a member.
  int32_t build(STVar* var, int32_t i, int32_t expandTypedef = 1) {
    // Clearing first keeps one build from showing through in the next when a test uses the same
    // descriptor again.
    std::memset(var, 0, sizeof *var);
    return ST_VarFromSym(var, nullptr, sym(i), expandTypedef, 1);
  }
};

// Takes the members of S in order and reuses one descriptor for them. The expected numbers come
// from the aux entries that write_types_module() puts behind each type.
TEST_F(VarFromSym, MembersOfAStructure) {
  testsupport::MessageLog log;
  STVar v;
  ASSERT_EQ(build(&v, kMInt), 0);
  EXPECT_EQ(v.asym.value, 64u);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_INT);
  EXPECT_EQ(ST_TypeQualifierFromVar(&v, 0), 0);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 4);
  EXPECT_EQ(v.symTab, nullptr);

  // A typedef of unsigned short, expanded; the typedef stays as the origin.
  ASSERT_EQ(build(&v, kMUShort), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_USHORT);
  // The two keys have different roles: after expansion the typedef is kept in origTypeKey, while
  // an unexpanded descriptor names it in typeKey.
  EXPECT_EQ(v.origTypeKey.index, kU);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 2);
  // Not expanded when asked not to and the member has a name.
  ASSERT_EQ(build(&v, kMUShort, 0), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_TYPEDEF);
  EXPECT_EQ(v.typeKey.index, kU);

  ASSERT_EQ(build(&v, kMChars), 0);
  EXPECT_EQ(ST_TypeQualifierFromVar(&v, 0), ST_TQ_ARRAY);
  EXPECT_EQ(v.dims[0].low, 0);
  EXPECT_EQ(v.dims[0].high, 31);
  EXPECT_EQ(v.dims[1].rangeAux, -1);  // unused
  // 32 elements from 0 to 31, one byte each.
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 32);

  ASSERT_EQ(build(&v, kM2x3), 0);
  EXPECT_EQ(v.dims[0].high, 2);  // the inner dimension first
  EXPECT_EQ(v.dims[1].high, 1);
  EXPECT_EQ(ST_ByteSizeFromVar(&v, 1), 24);

  // A bit field through the Width entries, and one through its storage
  // class, whose symbol value is the bit offset.
  ASSERT_EQ(build(&v, kMBits), 0);
  EXPECT_EQ(v.bitOffset, 5);
  EXPECT_EQ(v.bitSize, 3);
  ASSERT_EQ(build(&v, kMScBits), 0);
  EXPECT_EQ(v.bitSize, 3);
  // The value 581 has moved into bitOffset and the location is left at 0, so the offset is not
  // counted twice.
  EXPECT_EQ(v.bitOffset, 581);
  EXPECT_EQ(v.asym.value, 0u);
  // Sizes without a table report the architecture they fall back to; the
  // builds themselves report nothing.
  EXPECT_EQ(log.texts().find("ST_VarFromSym"), std::string::npos) << log.joined();
}

TEST_F(VarFromSym, TenDimensionsKeepNineAndWarnOnce) {
  testsupport::MessageLog log;
  STVar v;
  ASSERT_EQ(build(&v, kTen), 0);
  // Comparing the whole log proves that the warning came once, not once for each surplus
  // dimension.
  EXPECT_EQ(log.joined(),
            "4:" + libst("[ST_VarFromSym]: too many dimensions in array (only 9 are supported)."));
  // Entries 0 to 7 hold the bounds 1 to 8. The last slot is then overwritten by the outermost
  // dimension, so the one that is lost has bound 9.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(v.dims[i].high, i + 1) << i;
  EXPECT_EQ(v.dims[8].high, 10);  // the outermost takes the last entry
}

TEST_F(VarFromSym, EnumerationsAndTheirConstants) {
  testsupport::MessageLog log;
  struct Case {
    int32_t iSym;
    int32_t bt;
    int32_t typeKey;
    bool valueSet;
    uint8_t value[5];
  };
  // Whichever symbol is asked, the type key leads to the begin symbol: constant C at kEC and
  // variable e_var both give kE. Only the constants have the value-set bit, and the bytes are
  // lowest first, so C reads 2, 0, 0, 0.
  const Case cases[] = {
      {kE, ST_BT_ENUM, kE, false, {0, 0, 0, 0, 0}},
      {kN, ST_BT_SENUM, kN, false, {0, 0, 0, 0, 0}},
      {kEC, ST_BT_ENUM, kE, true, {2, 0, 0, 0, 0}},
      // The constant in the enumeration's width: four bytes, not eight.
      {kNY, ST_BT_SENUM, kN, true, {0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {kEVar, ST_BT_ENUM, kE, false, {0, 0, 0, 0, 0}},
      {kNVar, ST_BT_SENUM, kN, false, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    STVar v;
    ASSERT_EQ(build(&v, c.iSym), 0) << c.iSym;
    EXPECT_EQ(ST_BtFromVar(&v), c.bt) << c.iSym;
    EXPECT_EQ(v.typeKey.index, c.typeKey) << c.iSym;
    EXPECT_EQ((v.typeInfo & ST_TI_VALUE_SET) != 0, c.valueSet) << c.iSym;
    EXPECT_EQ(std::memcmp(v.value, c.value, sizeof c.value), 0) << c.iSym;
  }
  EXPECT_EQ(ST_IsEnumSignedFromValue(sym(kE)), 0);
  EXPECT_EQ(ST_IsEnumSignedFromValue(sym(kN)), 1);
  // Checked before the query on kS, which is no enumeration and answers 0 with a message of its
  // own.
  EXPECT_EQ(log.size(), 0u) << log.joined();
  EXPECT_EQ(ST_IsEnumSignedFromValue(sym(kS)), 0);
  EXPECT_EQ(log.joined(), "3:" + libst("[ST_IsEnumSignedFromValue]: bad sym"));
}

TEST_F(VarFromSym, SymbolsThatAreNoVariables) {
  struct Case {
    int32_t iSym;
    int32_t result;
    std::string messages;
  };
  // The using-id symbol gives 1 where the others give -1, because its kind is known and only its
  // index cannot be used.
  const Case cases[] = {
      {kFileBegin, -1, "3:" + libst("[ST_VarFromSym]: bad st (11)")},
      {kEndS, -1, "3:" + libst("[ST_VarFromSym]: bad st (8)")},
      {kUsingId, 1, "3:" + libst("[ST_VarFromSym]: stNamespaceUsingId does not have index set")},
      // A type, a label and a typedef symbol are described.
      {kS, 0, ""},
      {kLabel, 0, ""},
      {kU, 0, ""},
  };
  for (const Case& c : cases) {
    // A new log for each case, so that messages of one symbol do not reach the comparison of the
    // next.
    testsupport::MessageLog log;
    STVar v;
    EXPECT_EQ(build(&v, c.iSym), c.result) << c.iSym;
    EXPECT_EQ(log.joined(), c.messages) << c.iSym;
  }
  STVar v;
  ASSERT_EQ(build(&v, kS), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_STRUCT);
  EXPECT_EQ(v.typeKey.index, kS);
  ASSERT_EQ(build(&v, kU), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_USHORT);
  EXPECT_EQ(v.origTypeKey.index, kU);
  ASSERT_EQ(build(&v, kLabel), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_ADR);
  EXPECT_EQ(v.asym.value, 0x1234u);  // no table, no relocation

  testsupport::MessageLog log;
  // The descriptor still holds the label from above. The call fails but initialises it all the
  // same, which the index -1 shows.
  EXPECT_EQ(ST_VarFromSym(&v, nullptr, nullptr, 1, 1), -1);
  EXPECT_EQ(v.typeKey.index, -1);  // freshly initialised
  EXPECT_EQ(ST_VarFromSym(nullptr, nullptr, sym(kMInt), 1, 1), -1);
  EXPECT_EQ(log.joined(), "3:" + libst("[ST_VarFromSym]: got NULL sym") +
                              "|3:" + libst("[ST_VarFromSym]: got NULL var"));
}

// Writes its own module, because the fixture loads one without the flag. With bit 8 set the
// descriptor is that of the target, down to its symbol index kMInt, and nothing is logged.
TEST(VarFromSymFlags, NamespaceUsingIdFollowsItsTargetWhenTheIndexIsSet) {
  testsupport::TempDir dir;
  const std::string path = dir.file("t.dbg");
  ASSERT_TRUE(write_types_module(path, 1u << 8));
  STDbg* dbg = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
  ASSERT_NE(dbg, nullptr);
  testsupport::MessageLog log;
  STVar v;
  EXPECT_EQ(ST_VarFromSym(&v, nullptr, &dbg->syms[kUsingId], 1, 1), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_INT);
  EXPECT_EQ(v.asym.iSym, kMInt);
  EXPECT_EQ(ST_SymFromNamespaceUsingIdSym(&dbg->syms[kUsingId]), &dbg->syms[kMInt]);
  EXPECT_EQ(ST_SymFromNamespaceUsingIdSym(&dbg->syms[kMInt]), nullptr);
  EXPECT_EQ(log.size(), 0u) << log.joined();
  STDbg_Free(dbg);
}

TEST_F(VarFromSym, DamagedChainsEndWithAMessage) {
  struct Case {
    int32_t iSym;
    int32_t result;
    std::string message;
  };
  // The two loops stop at depth 64 with -1. The orphan is a milder case: it is described with a
  // substitute type, returns 0 and only warns at level 4.
  const Case cases[] = {
      {kLoop, -1, "3:" + libst("[ST_VarFromSym]: type nesting too deep (64)")},
      {kUsing1, -1, "3:" + libst("[ST_VarFromSym]: type nesting too deep (64)")},
      {kOrphan, 0, "4:" + libst("[ST_VarFromSym] unset type set to btUChar")},
  };
  for (const Case& c : cases) {
    testsupport::MessageLog log;
    STVar v;
    EXPECT_EQ(build(&v, c.iSym), c.result) << c.iSym;
    // Splits the expected text: the first character is the level, and substr(2) skips it and the
    // colon. Other messages may be present, unlike in the exact comparisons elsewhere.
    EXPECT_TRUE(log.has(c.message.front() - '0', c.message.substr(2))) << log.joined();
  }
  testsupport::MessageLog log;
  EXPECT_EQ(ST_EnumSymFromEnumValSym(sym(kOrphan)), nullptr);
  // B is the second constant, so the search has to step back over A to reach the begin symbol of
  // E.
  EXPECT_EQ(ST_EnumSymFromEnumValSym(sym(kEB)), sym(kE));
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // A good build after a loop is not refused.
  STVar v;
  // The depth count must be back at its start after a refused chain, or this ordinary member would
  // fail too.
  EXPECT_EQ(build(&v, kMInt), 0);
}

TEST_F(VarFromSym, ResolvingATypedefKeepsTheQualifiersInFront) {
  STVar v;
  // Built with the typedef unexpanded, which leaves ST_ResolveTypedefFromVar() something to do: it
  // must replace the typedef by unsigned short and keep the pointer.
  ASSERT_EQ(build(&v, kPUShort, 0), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_TYPEDEF);
  EXPECT_EQ(ST_TypeQualifierFromVar(&v, 0), ST_TQ_POINTER);
  STVar out;
  ASSERT_EQ(ST_ResolveTypedefFromVar(&v, &out, 0), 0);
  EXPECT_EQ(ST_BtFromVar(&out), ST_BT_USHORT);
  EXPECT_EQ(ST_TypeQualifierFromVar(&out, 0), ST_TQ_POINTER);
  EXPECT_EQ(out.origTypeKey.index, kU);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_TYPEDEF);  // the input is left alone
  // In place, and with nothing to resolve.
  ASSERT_EQ(ST_ResolveTypedefFromVar(&v, &v, 1), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_USHORT);
  EXPECT_EQ(ST_ResolveTypedefFromVar(&v, &out, 0), 0);
  EXPECT_EQ(ST_BtFromVar(&out), ST_BT_USHORT);
  EXPECT_EQ(ST_ResolveTypedefFromVar(nullptr, &out, 0), -1);
  STVar bare;
  // A typedef with no module behind it cannot be looked up. The result 1 differs from the -1 for a
  // null input.
  ST_InitVar(&bare, nullptr);
  ST_SetBtOfVar(&bare, ST_BT_TYPEDEF);
  EXPECT_EQ(ST_ResolveTypedefFromVar(&bare, &out, 0), 1);  // no .dbg
}

// The predicates look through a typedef the descriptor keeps unexpanded.
TEST_F(VarFromSym, PredicatesSeeThroughTypedefs) {
  testsupport::MessageLog log;
  STVar pu, ts, plain;
  // The 0 keeps the typedefs unexpanded. For pu the two checks below confirm that no pointer
  // qualifier shows in the descriptor itself, so the later answer 1 must come from looking through
  // PU.
  ASSERT_EQ(build(&pu, kPUVar, 0), 0);
  ASSERT_EQ(build(&ts, kTSVar, 0), 0);
  ASSERT_EQ(build(&plain, kMUShort, 0), 0);
  EXPECT_EQ(ST_BtFromVar(&pu), ST_BT_TYPEDEF);
  EXPECT_EQ(ST_TypeQualifierFromVar(&pu, 0), 0);
  struct Case {
    const char* what;
    const STVar* var;
    int32_t pointer, structure;
  };
  const Case cases[] = {
      {"typedef of a pointer", &pu, 1, 0},
      {"typedef of a struct", &ts, 0, 1},
      {"typedef of unsigned short", &plain, 0, 0},
  };
  // No case is a reference, so both pointer predicates must agree. The plain typedef answers 0
  // throughout, which shows that a typedef alone is not enough.
  for (const Case& c : cases) {
    EXPECT_EQ(ST_IsPointerFromVar(c.var), c.pointer) << c.what;
    EXPECT_EQ(ST_IsPointerOrReferenceFromVar(c.var), c.pointer) << c.what;
    EXPECT_EQ(ST_IsStructFromVar(c.var), c.structure) << c.what;
    EXPECT_EQ(ST_IsArrayFromVar(c.var), 0) << c.what;
  }
  EXPECT_EQ(log.texts().find("ST_VarFromSym"), std::string::npos) << log.joined();
}

}  // namespace
