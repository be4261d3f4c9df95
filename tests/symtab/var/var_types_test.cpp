// Type completeness, basic types of symbols, enumeration constants and the
// blocks and namespaces that enclose a symbol, over one C module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/type_module.h"
#include "symtab/var/st_var.h"

namespace {

// Symbol indices of the module, in the order in which write_module calls d.sym. The values are
// positions, so a symbol added in one place and not in the other shifts everything after it. They
// also go into the module as block links, for example kEndS + 1 = 3 in the opening record of S.
enum : int32_t {
  kS = 0,
  kM,
  kEndS,
  kInc,
  kEndInc,
  kE0,
  kEndE0,
  kE,
  kRED,
  kRed,
  kBlue,
  kEndE,
  kTS,
  kTI,
  kTA,
  kTAda,
  kTP,
  kG,
  kGLocal,
  kEndG,
  kV,
  kEndV,
  kNS,
  kNS2,
  kEndNS2,
  kEndNS,
  kUnnamed,
  kTBad,
  kCount
};

// A symbol refers to its type by the index that m.type_info or m.isym returned, so those entries
// are added before the symbol. Entries that belong to one type are added back to back, since the
// symbol holds just the index of the first.
bool write_module(const std::string& path) {
  sttest::TypeModule m(ST_LC_C);
  sttest::DbgDescription& d = m.d;
  d.file({.base = "v.c", .rel = "v.c", .iProc = 0, .iProcMax = 2, .language = 0});
  const int32_t intTi = m.type_info(ST_BT_INT);
  // A block's opening record holds the index one past its closing record, and the closing record
  // points back to the opening one: S spans 0 to 2, so its iAux is 3 and that of its end is 0.
  d.sym({.use = "S", .value = 8, .iAux = kEndS + 1, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "m", .iAux = intTi, .sc = 11, .st = 9});
  d.sym({.use = "S", .iAux = kS, .sc = 11, .st = 8, .stm = 5});
  // Inc has size 0 and no members, while E0 below has size 4 but no constants; the tests expect
  // both to count as incomplete.
  d.sym({.use = "Inc", .value = 0, .iAux = kEndInc + 1, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "Inc", .iAux = kInc, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "E0", .value = 4, .iAux = kEndE0 + 1, .sc = 11, .st = 7, .stm = 8});
  d.sym({.use = "E0", .iAux = kE0, .sc = 11, .st = 8, .stm = 8});
  d.sym({.use = "E", .value = 4, .iAux = kEndE + 1, .sc = 11, .st = 7, .stm = 8});
  // The constants share .st = 9 with member m of S; .stm = 9 sets them apart in the records.
  d.sym({.use = "RED", .value = 0, .iAux = 0, .sc = 11, .st = 9, .stm = 9});
  d.sym({.use = "Red", .value = 1, .iAux = 0, .sc = 11, .st = 9, .stm = 9});
  d.sym({.use = "Blue", .value = 2, .iAux = 0, .sc = 11, .st = 9, .stm = 9});
  d.sym({.use = "E", .iAux = kE, .sc = 11, .st = 8, .stm = 8});
  int32_t a = m.type_info(ST_BT_STRUCT);
  m.isym(kS);
  d.sym({.use = "TS", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_STRUCT);
  m.isym(kInc);
  d.sym({.use = "TI", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_INT, {ST_TQ_ARRAY});
  // An upper bound of -1 makes TA an array of unknown bound. TAda below has the same bounds and
  // differs in the language of its type entry.
  m.dim(0, -1);
  d.sym({.use = "TA", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_INT, {ST_TQ_ARRAY}, false, ST_LC_ADA);
  m.dim(0, -1);
  d.sym({.use = "TAda", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  a = m.type_info(ST_BT_USHORT, {ST_TQ_POINTER});
  d.sym({.use = "TP", .iAux = a, .sc = 11, .st = ST_ST_TYPEDEF});
  // For a procedure the index past the block's end comes first and the return type follows it, so
  // the symbol takes the index from m.isym here, not from m.type_info as the typedefs do.
  a = m.isym(kEndG + 1);
  m.type_info(ST_BT_INT, {ST_TQ_PROTOTYPE});
  d.sym({.use = "g", .value = 0x100, .iAux = a, .sc = 1, .st = 6, .stm = 3});
  d.sym({.use = "l", .iAux = intTi, .sc = 2, .st = ST_ST_LOCAL});
  d.sym({.use = "g", .value = 0x140, .iAux = kG, .sc = 1, .st = 8, .stm = 3});
  a = m.isym(kEndV + 1);
  m.type_info(ST_BT_VOID, {ST_TQ_PROTOTYPE});
  d.sym({.use = "v", .value = 0x140, .iAux = a, .sc = 1, .st = 6, .stm = 3});
  d.sym({.use = "v", .value = 0x180, .iAux = kV, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "NS", .iAux = kEndNS + 1, .sc = 11, .st = 25, .stm = 2});
  d.sym({.use = "NS2", .iAux = kEndNS2 + 1, .sc = 11, .st = 25, .stm = 2});
  d.sym({.use = "NS2", .iAux = kNS2, .sc = 11, .st = 26, .stm = 2});
  d.sym({.use = "NS", .iAux = kNS, .sc = 11, .st = 26, .stm = 2});
  d.sym({.iAux = intTi, .sc = ST_SC_BIT_FIELD, .st = 9});
  // Index 9999 lies far past the entries added above, so the type of TBad can't be parsed.
  d.sym({.use = "TBad", .iAux = 9999, .sc = 11, .st = ST_ST_TYPEDEF});
  // iSymMax is one past the closing symbol: g covers symbols 17 to 19 and stops at 20, where v
  // starts. The tests rely on g being procs[0] and v procs[1], the order of these two calls.
  d.proc({.use = "g", .begin = 0x100, .end = 0x140, .iSym = kG, .iSymMax = kEndG + 1});
  d.proc({.use = "v", .begin = 0x140, .end = 0x180, .iSym = kV, .iSymMax = kEndV + 1});
  return m.write(path);
}

// Each test reads a freshly written module with no symbol table around it. The pointers that sym()
// gives lead into the module's own array, so results can be compared by address; they are valid
// until TearDown frees the module.
class SymTypeQueries : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STDbg* dbg_ = nullptr;

  void SetUp() override {
    const std::string path = dir_.file("v.dbg");
    ASSERT_TRUE(write_module(path));
    dbg_ = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(dbg_, nullptr);
    // Guards the enum above: with a count other than 28 the indices would name the wrong symbols.
    ASSERT_EQ(dbg_->symCount, kCount);
  }
  void TearDown() override {
    // Null when SetUp stopped at an assertion before the module was read.
    if (dbg_ != nullptr) STDbg_Free(dbg_);
  }
  STSym* sym(int32_t i) { return &dbg_->syms[i]; }
};

TEST_F(SymTypeQueries, CompleteAndIncompleteTypes) {
  testsupport::MessageLog log;
  struct Case {
    int32_t iSym;
    int32_t result, incomplete, unknownBound;
  };
  const Case cases[] = {
      {kS, 0, 0, 0},  {kInc, 0, 1, 0},  {kE0, 0, 1, 0},  // no constants
      {kE, 0, 0, 0},  {kTS, 0, 0, 0},   {kTI, 0, 1, 0},
      {kTA, 0, 0, 1}, {kTAda, 0, 0, 0},  // the bound check is for C and C++ only
      {kTP, 0, 0, 0}, {kG, 0, 0, 0},    {kM, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No case expects -7, so an output that the query leaves unwritten shows up as a mismatch.
    int32_t incomplete = -7, unknownBound = -7;
    EXPECT_EQ(
        ST_HasIncompleteTypeDefinitionFromSym(sym(c.iSym), nullptr, &incomplete, &unknownBound),
        c.result)
        << c.iSym;
    EXPECT_EQ(incomplete, c.incomplete) << c.iSym;
    EXPECT_EQ(unknownBound, c.unknownBound) << c.iSym;
  }
  EXPECT_EQ(log.size(), 0u) << log.joined();
  EXPECT_EQ(ST_IsCompleteTypeSym(sym(kS)), 1);
  EXPECT_EQ(ST_IsCompleteTypeSym(sym(kInc)), 0);
  EXPECT_EQ(ST_IsCompleteTypeSym(sym(kE0)), 0);
  EXPECT_EQ(ST_IsCompleteTypeSym(sym(kE)), 1);
  EXPECT_EQ(ST_IsCompleteTypeSym(nullptr), 0);

  int32_t incomplete = -7, unknownBound = -7;
  {
    // TA gave an unknown bound of 1 in the table above; with this flag at 1 the same symbol gives
    // 0.
    sttest::FlagScope off(STFLAG_noUnkonwnBoundArrayCheck, 1);
    EXPECT_EQ(ST_HasIncompleteTypeDefinitionFromSym(sym(kTA), "TA", &incomplete, &unknownBound), 0);
    EXPECT_EQ(unknownBound, 0);
  }
  EXPECT_EQ(ST_HasIncompleteTypeDefinitionFromSym(nullptr, "x", &incomplete, &unknownBound), -1);
  // Drops whatever the null call logged, so the message found below belongs to TBad. The results
  // differ as well: -1 for a null symbol, 1 for a type that can't be parsed.
  log.clear();
  EXPECT_EQ(ST_HasIncompleteTypeDefinitionFromSym(sym(kTBad), "TBad", &incomplete, &unknownBound),
            1);
  EXPECT_TRUE(log.has(3,
                      "<libst>: [ST_HasIncompleteTypeDefinitionFromSym]: failed to parse type "
                      "definition for \"TBad\" in \"" +
                          dir_.file("v.dbg") + "\""))
      << log.joined();
}

TEST_F(SymTypeQueries, BasicTypesOfSymbols) {
  struct Case {
    int32_t iSym;
    int32_t raw, bt;
  };
  // With raw 0 a pointer or an array answers ST_BT_ADR, with raw 1 the type beneath it. A
  // procedure answers its return type, and a namespace or a closing symbol answers 0.
  const Case cases[] = {
      {kS, 0, ST_BT_STRUCT}, {kE, 0, ST_BT_UNION},    // an enumeration answers Union
      {kTP, 0, ST_BT_ADR},   {kTP, 1, ST_BT_USHORT},  // a pointer, and what it points at
      {kG, 0, ST_BT_INT},    {kV, 0, ST_BT_VOID},    {kRED, 0, ST_BT_ENUM}, {kM, 0, ST_BT_INT},
      {kTA, 0, ST_BT_ADR},   {kTA, 1, ST_BT_INT},    {kNS, 0, 0},           {kEndS, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ST_BtFromSym(sym(c.iSym), c.raw), c.bt) << c.iSym;
  EXPECT_EQ(ST_BtFromSym(nullptr, 0), 0);

  EXPECT_EQ(ST_HasReturnValueFromProc(&dbg_->procs[0]), 1);
  EXPECT_EQ(ST_HasReturnValueFromProc(&dbg_->procs[1]), 0);
  EXPECT_EQ(ST_HasReturnValueFromProc(nullptr), 0);
}

TEST_F(SymTypeQueries, UnnamedBitFields) {
  EXPECT_EQ(ST_IsUnnamedBitFieldSym(sym(kUnnamed)), 1);
  EXPECT_EQ(ST_IsUnnamedBitFieldSym(sym(kM)), 0);
  EXPECT_EQ(ST_IsUnnamedBitFieldSym(nullptr), 0);
  STVar v;
  ST_InitVar(&v, nullptr);
  v.asym.sc = ST_SC_REGISTER_BITS;
  ST_SetBtOfVar(&v, 22);
  EXPECT_EQ(ST_IsUnnamedBitFieldVar(&v), 1);
  ST_SetTypeQualifierOfVar(&v, ST_TQ_POINTER, 0);
  EXPECT_EQ(ST_IsUnnamedBitFieldVar(&v), 0);
  // Takes the pointer qualifier away again, so that the name alone accounts for the last 0.
  ST_SetTypeQualifierOfVar(&v, 0, 0);
  ST_SetVarName(&v, "named");
  EXPECT_EQ(ST_IsUnnamedBitFieldVar(&v), 0);
}

TEST_F(SymTypeQueries, EnumerationSearches) {
  testsupport::MessageLog log;
  STEnumSearch search;
  // The position lives in search, and each call for the next symbol moves it on. Null marks the
  // end, and asking once more still gives null.
  ASSERT_EQ(ST_StartEnumSearchFromSym(&search, sym(kE)), 0);
  std::vector<STSym*> seen;
  while (STSym* s = ST_NextEnumSearchSym(&search)) seen.push_back(s);
  EXPECT_EQ(seen, (std::vector<STSym*>{sym(kRED), sym(kRed), sym(kBlue)}));
  EXPECT_EQ(ST_NextEnumSearchSym(&search), nullptr);
  ASSERT_EQ(ST_StartEnumSearchFromSym(&search, sym(kE0)), 0);
  EXPECT_EQ(ST_NextEnumSearchSym(&search), nullptr);

  int32_t count = -1;
  EXPECT_EQ(ST_EnumValSymFromEnumSymAndIntVal(sym(kE), 1, &count), sym(kRed));
  // The count tells how many constants were looked at: value 1 is met at the second, and value 9
  // is given up after all three.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ST_EnumValSymFromEnumSymAndIntVal(sym(kE), 9, &count), nullptr);
  EXPECT_EQ(count, 3);

  EXPECT_EQ(ST_EnumValSymFromEnumSymAndName(sym(kE), "Red"), sym(kRed));  // exact wins
  EXPECT_EQ(ST_EnumValSymFromEnumSymAndName(sym(kE), "red"), sym(kRED));  // first ignoring case
  EXPECT_EQ(ST_EnumValSymFromEnumSymAndName(sym(kE), "green"), nullptr);
  int64_t value = -1;
  EXPECT_EQ(ST_IntValFromEnumSymAndName(sym(kE), "BLUE", &value), 0);
  EXPECT_EQ(value, 2);
  // A name that matches nothing gives 1 and a null name gives -1.
  EXPECT_EQ(ST_IntValFromEnumSymAndName(sym(kE), "green", &value), 1);
  EXPECT_EQ(ST_IntValFromEnumSymAndName(sym(kE), nullptr, &value), -1);

  EXPECT_EQ(ST_IsSameEnumVal(sym(kBlue), sym(kBlue)), 1);
  EXPECT_EQ(ST_IsSameEnumVal(sym(kRED), sym(kRed)), 0);
  // Even the same symbol twice gives 0 when it is a structure member and not a constant.
  EXPECT_EQ(ST_IsSameEnumVal(sym(kM), sym(kM)), 0);
  EXPECT_EQ(ST_EnumValIndexFromSym(sym(kRED)), 0);
  // The index counts within the enumeration: Blue is symbol 10 of the module but constant 2 of E.
  EXPECT_EQ(ST_EnumValIndexFromSym(sym(kBlue)), 2);
  EXPECT_EQ(ST_EnumSymFromEnumValSym(sym(kRed)), sym(kE));
  EXPECT_EQ(log.size(), 0u) << log.joined();

  struct Bad {
    std::string call;
    bool failed;
  };
  // The calls run while this array is being filled, so their messages are already in the log when
  // the loop looks for the first one.
  const Bad bad[] = {
      {"[ST_StartEnumSearchFromSym]: bad sym", ST_StartEnumSearchFromSym(&search, sym(kS)) == -1},
      {"[ST_EnumSymFromEnumValSym]: bad sym", ST_EnumSymFromEnumValSym(sym(kM)) == nullptr},
      {"[ST_EnumValSymFromEnumSymAndIntVal]: bad sym",
       ST_EnumValSymFromEnumSymAndIntVal(sym(kS), 0, nullptr) == nullptr},
      {"[ST_EnumValSymFromEnumSymAndName]: bad sym",
       ST_EnumValSymFromEnumSymAndName(sym(kRED), "x") == nullptr},
  };
  for (const Bad& b : bad) {
    EXPECT_TRUE(b.failed) << b.call;
    EXPECT_TRUE(log.has(3, "<libst>: " + b.call)) << log.joined();
  }
  // A null symbol gives 1 here, a symbol that is no enumeration gave -1 above.
  EXPECT_EQ(ST_StartEnumSearchFromSym(&search, nullptr), 1);
  EXPECT_EQ(ST_EnumValIndexFromSym(sym(kM)), -1);
}

TEST_F(SymTypeQueries, EnclosingBlocksAndNamespaces) {
  EXPECT_EQ(ST_EnclosingBeginSymFromSym(sym(kM)), sym(kS));
  EXPECT_EQ(ST_EnclosingBeginSymFromSym(sym(kGLocal)), sym(kG));
  EXPECT_EQ(ST_EnclosingBeginSymFromSym(sym(kRed)), sym(kE));
  EXPECT_EQ(ST_EnclosingBeginSymFromSym(sym(kS)), nullptr);  // at file level
  EXPECT_EQ(ST_EnclosingBeginSymFromSym(nullptr), nullptr);
  EXPECT_EQ(ST_EnclosingNamespaceSymFromSym(sym(kNS2)), sym(kNS));
  EXPECT_EQ(ST_EnclosingNamespaceSymFromSym(sym(kNS)), nullptr);
  EXPECT_EQ(ST_EnclosingNamespaceSymFromSym(sym(kM)), nullptr);  // not a namespace
}

}  // namespace
