// Display texts of the symbol-table codes: counts of named values, sample
// rows, the composed texts and the predicates.
#include "symtab/dbg/st_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/message_log.h"

namespace {

// Calls the ST_ functions with integer codes and compares the texts and yes/no answers they return
// with literal expectations. The table-driven tests list inputs beside results and check them in
// one loop, so a newly named code usually needs a new row and, where its range is counted, a
// higher total. The range scans start below zero and run well past the sampled codes, so a code
// that gains or loses a name changes a result. Tests share just the two helpers at the top; state
// such as the message log or a line record is local to one test.
bool is_unknown(const char* text) { return std::strncmp(text, "<<unknown_", 10) == 0; }

template <typename F>
int named_count(int32_t from, int32_t to, F name) {
  int n = 0;
  // Both ends of the range are included, and a text counts as named unless it starts with the
  // unknown prefix. An empty text therefore counts too: tq code 0 yields "" and still adds one.
  for (int32_t v = from; v <= to; ++v) n += !is_unknown(name(v));
  return n;
}

// The scan counts codes, not distinct texts. For at, codes -1 and 255 both read Unknown-At, which
// lacks the << prefix, so its total of 17 is those two plus 15 others.
TEST(StNames, NamedValueCounts) {
  struct Case {
    const char* what;
    int count;
    int expected;
  } cases[] = {
      {"lc", named_count(-5, 300, ST_SbFLc), 6},
      {"sc", named_count(-5, 300, ST_SbFSc), 25},
      {"stm", named_count(-5, 300, ST_SbFStm), 21},
      {"st", named_count(-5, 300, [](int32_t v) { return ST_SbFSt(v, 0); }), 37},
      {"tq", named_count(-5, 300, [](int32_t v) { return ST_SbFTq(v, 0, 1); }), 12},
      {"bt", named_count(-5, 300, [](int32_t v) { return ST_SbFBt(v, 0); }), 66},
      {"at", named_count(-5, 300, ST_SbFAt), 17},
      {"llc", named_count(-5, 300, ST_SbFLlc), 13},
      {"xrt", named_count(-5, 300, ST_SbFXrt), 8},
      {"stmt", named_count(-5, 300, ST_SbFStmt), 16},
      {"expr", named_count(-5, 300, ST_SbFExpr), 7},
      {"op", named_count(-5, 300, ST_SbFOp), 40},
      {"type", named_count(-5, 300, ST_SbFPacking), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.count, c.expected) << c.what;
}

// Rows sharing a first argument show how the second one picks the wording: st 8 is Procedure-End
// with 3 but Block-End with 9, and bt 12 is Struct with 0 but Record with 4. For tq the last
// argument decides whether the text ends in a space.
TEST(StNames, SampleRowsAndUnknownValues) {
  struct Case {
    // A std::string takes a copy as each row is built, so no row depends on how long the returned
    // text stays valid, and EXPECT_EQ compares contents rather than pointers.
    std::string got;
    const char* expected;
  } cases[] = {
      {ST_SbFLc(3), "C++"},
      {ST_SbFLc(30), "Custom"},
      {ST_SbFLc(2), "<<unknown_lc(2)>>"},
      {ST_SbFSc(9), "<<unknown_sc(9)>>"},
      {ST_SbFSc(33), "<<unknown_sc(33)>>"},
      {ST_SbFSc(34), "Initial-SP-Plus-Offset"},
      {ST_SbFSc(8), "BitField"},
      {ST_SbFSc(15), "ZENTA-Memory"},
      {ST_SbFStm(0), "stmNil"},
      {ST_SbFStm(17), "Ada Array"},
      {ST_SbFStm(20), "LambdaClass"},
      {ST_SbFStm(21), "<<unknown_stm(21)>>"},
      {ST_SbFSt(7, 3), "Block-Begin"},
      {ST_SbFSt(7, 1), "Block-Begin"},
      {ST_SbFSt(7, 20), "Lambda-Class-Begin"},
      {ST_SbFSt(8, 3), "Procedure-End"},
      {ST_SbFSt(8, 9), "Block-End"},
      {ST_SbFSt(9, 9), "EnumVal"},
      {ST_SbFSt(9, 5), "Member"},
      {ST_SbFSt(25, 14), "Package-Begin"},
      {ST_SbFSt(26, 2), "Namespace-End"},
      {ST_SbFSt(29, 14), "Package-Rename-Alias"},
      {ST_SbFSt(29, 3), "UnknownSpace-Using-Alias"},
      {ST_SbFSt(6, 5), "Procedure-Begin"},
      {ST_SbFSt(12, 0), "<<unknown_st(12)>>"},
      {ST_SbFSt(39, 0), "Thread-Local"},
      {ST_SbFAt(255), "Unknown-At"},
      {ST_SbFAt(-1), "Unknown-At"},
      {ST_SbFAt(15), "<<unknown_at(15)>>"},
      {ST_SbFAt(14), "Dn-High32"},
      {ST_SbFLlc(4), "<<unknown_llc(4)>>"},
      {ST_SbFLlc(11), "Undefined"},
      {ST_SbFXrt(0), "<<unknown_xrt(0)>>"},
      {ST_SbFXrt(5), "Read,Write"},
      {ST_SbFStmt(15), "STMT_Flow_Label"},
      {ST_SbFExpr(6), "EXPR_Field"},
      {ST_SbFOp(10), "OP_Add"},
      {ST_SbFOp(20), "OP_ShiftLeft"},
      {ST_SbFOp(30), "OP_Min"},
      {ST_SbFOp(39), "OP_VA_Copy"},
      {ST_SbFOp(40), "<<unknown_op(40)>>"},
      {ST_SbFPacking(1), "none"},
      {ST_SbFPacking(2), "<<unknown_type(2)>>"},
      {ST_SbFSvt(), "<<unknown svt>>"},
      {ST_SbFBt(12, 0), "Struct"},
      {ST_SbFBt(12, 4), "Record"},
      {ST_SbFBt(59, 0), "ZENTA Macro"},
      {ST_SbFBt(0, 0), "<<unknown_bt(0)>>"},
      {ST_SbFBt(46, 0), "<<unknown_bt(46)>>"},
      {ST_SbFBt(72, 0), "<<unknown_bt(72)>>"},
      {ST_SbFTq(7, 1, 1), "FArray of "},
      {ST_SbFTq(7, 1, 0), "FArray of"},
      {ST_SbFTq(7, 0, 1), "Packed array of "},
      {ST_SbFTq(7, 3, 0), "Packed array of"},
      {ST_SbFTq(0, 0, 1), ""},
      {ST_SbFTq(8, 0, 1), "const "},
      {ST_SbFTq(12, 0, 1), "<<unknown_tq(12)>>"},
      {ST_SbKeywordFStmAndLc(5, 0), "struct"},
      {ST_SbKeywordFStmAndLc(5, 4), "record"},
      {ST_SbKeywordFStmAndLc(20, 4), "lambda class"},
      {ST_SbKeywordFStmAndLc(3, 0), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// INT32_MIN has the longest decimal form of an int32_t, 11 characters with its sign. The length
// adds up as 10 for the prefix, 4 for stmt, 1 for the parenthesis, 11 for the number and 3 for the
// ending: 29, or 30 with the terminator.
TEST(StNames, UnknownTextFillsItsBufferExactly) {
  const char* text = ST_SbUnknown("stmt", INT32_MIN);
  EXPECT_STREQ(text, "<<unknown_stmt(-2147483648)>>");
  EXPECT_EQ(std::strlen(text) + 1, 30u);
}

TEST(StNames, BasicTypeSpellingsByLanguage) {
  testsupport::MessageLog log;
  struct Case {
    int32_t bt;
    int32_t lc;
    const char* expected;
  } cases[] = {
      {39, 0, "bool"},      {39, 3, "bool"},       {39, 1, "boolean"},       {39, 4, "boolean"},
      {21, 1, "logical"},   {21, 7, "logical"},    {37, 0, "logical*8"},     {16, 1, "integer*8"},
      {8, 1, "integer*4"},  {4, 1, "integer*2"},   {6, 1, "integer"},        {11, 1, "real*8"},
      {10, 1, "real*4"},    {38, 1, "complex*32"}, {2, 1, "char"},           {6, 4, "integer"},
      {12, 4, "record"},    {15, 4, "type"},       {40, 0, "OBSOLETE"},      {40, 4, "rounded"},
      {55, 0, "namespace"}, {55, 4, "package"},    {57, 0, "unsigned byte"}, {57, 4, "unsigned_8"},
      {71, 4, "wchar_t"},   {0, 0, "undefined"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ST_SbFBtAndLc(c.bt, c.lc), c.expected) << c.bt << "/" << c.lc;
  }
  // Must stay ahead of the loop below, whose bad codes add messages. It shows that the valid rows,
  // including undefined and OBSOLETE, are answered without one.
  EXPECT_EQ(log.size(), 0u);
  // 46 is a gap inside the range, -1 lies below it and 72 is just past 71, the highest code in the
  // table.
  for (int32_t bad : {46, -1, 72}) {
    EXPECT_STREQ(ST_SbFBtAndLc(bad, 0), "bad_type");
    // The log keeps growing across iterations, so the number in the text ties each check to its
    // own code.
    EXPECT_TRUE(log.has(3, "<libst>: [ST_SbFBtAndLc] encountered bad type " + std::to_string(bad)))
        << log.joined();
  }
}

// The low two bits select one access word: 1 Public, 2 Protected, 3 Private, 0 none. 0x10 adds
// (Hidden), and 0x04 and 0x08 together add Indirect and Virtual. So 0x1F is 0x10 + 0x0C + 3. The
// last row repeats 0x0D with st 9 and gets an empty text, so the flags count only for some st
// codes.
TEST(StNames, AccessFlagsOfParentClasses) {
  struct Case {
    int32_t st;
    int32_t flags;
    const char* expected;
  } cases[] = {
      {20, 0x0D, "Indirect Public Virtual"},
      {20, 0x1F, "Indirect Private Virtual (Hidden)"},
      {20, 0x02, "Protected"},
      {20, 0x10, "(Hidden)"},
      {20, 0x00, ""},
      {9, 0x0D, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(ST_SbFAccessFlags(c.st, 0, c.flags), c.expected);
}

// The rows also pin down precedence. Ignr wins over Data when both are set, and a single mark is
// printed, with % ahead of # and # ahead of *. With nothing to show, the comma is dropped and nine
// blanks keep the width of the unmarked form.
TEST(StNames, LineStabFlagText) {
  struct Case {
    uint32_t entry, lck, ignore, notText, mark1, mark2, skip;
    const char* expected;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0, "(         )"},   {1, 1, 0, 0, 0, 0, 0, "(  FT,BeLp)"},
      {2, 18, 0, 0, 1, 1, 1, "(noFT,BeTr%)"}, {0, 0, 1, 1, 0, 1, 1, "(    ,Ignr#)"},
      {0, 19, 0, 1, 0, 0, 1, "(    ,Data*)"}, {3, 0, 0, 2, 0, 0, 0, "(         )"},
  };
  for (const Case& c : cases) {
    // A fresh zeroed record per row keeps bits set by one row out of the next.
    STLineStab ls{};
    STLineStab_SetField(&ls, STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE, c.entry);
    STLineStab_SetField(&ls, STLS_LCK, c.lck);
    STLineStab_SetField(&ls, STLS_IGNORE, c.ignore);
    STLineStab_SetField(&ls, STLS_IS_NOT_TEXT, c.notText);
    STLineStab_SetField(&ls, STLS_MERGED1, c.mark1);
    STLineStab_SetField(&ls, STLS_MERGED2, c.mark2);
    STLineStab_SetField(&ls, STLS_HIDDEN, c.skip);
    EXPECT_STREQ(ST_SbFLineStabFlag(&ls), c.expected);
  }
}

// Each predicate against the set of codes it holds for, over the whole range.
TEST(StNames, Predicates) {
  // Lists the accepted codes in ascending order, each followed by a space, so expected strings end
  // in a space and a predicate that accepts nothing gives an empty string.
  auto set_of = [](auto pred) {
    std::string s;
    for (int32_t v = -2; v <= 130; ++v) {
      if (pred(v)) s += std::to_string(v) + " ";
    }
    return s;
  };
  EXPECT_EQ(set_of(ST_IsBooleanBt), "21 25 26 27 39 ");
  EXPECT_EQ(set_of(ST_IsEnumBt), "14 33 34 36 42 43 44 67 ");
  EXPECT_EQ(set_of(ST_IsStructOrUnionBt), "12 13 ");
  EXPECT_EQ(set_of(ST_IsStructBt), "12 ");
  EXPECT_EQ(set_of(ST_IsUnionBt), "13 ");
  EXPECT_EQ(set_of(ST_IsComplexBt), "20 24 38 ");
  EXPECT_EQ(set_of(ST_IsRealBt), "10 11 30 63 ");
  // Not simply a union of the sets above: 67 is an enum code but is absent here, while 15, 64, 65
  // and 66 appear only here.
  EXPECT_EQ(set_of(ST_HasTypeSymBt), "12 13 14 15 33 34 36 42 43 44 64 65 66 ");
  EXPECT_EQ(set_of(ST_IsArrayTq), "3 7 ");
  // Code 7 is split by the second argument, in step with the ST_SbFTq rows: 1 makes it an FArray,
  // other tested values a packed array.
  EXPECT_EQ(set_of([](int32_t t) { return ST_IsFArrayTq(t, 1); }), "7 ");
  EXPECT_EQ(set_of([](int32_t t) { return ST_IsFArrayTq(t, 0); }), "");
  EXPECT_EQ(set_of([](int32_t t) { return ST_IsPackedArrayTq(t, 4); }), "7 ");
  EXPECT_EQ(set_of([](int32_t t) { return ST_IsPackedArrayTq(t, 1); }), "");
  EXPECT_EQ(set_of(ST_IsFunctionTq), "2 5 ");
  EXPECT_EQ(set_of(ST_IsReferenceTq), "4 ");
  EXPECT_EQ(set_of(ST_IsFakeReferenceTq), "6 ");
  EXPECT_EQ(set_of(ST_IsAnyReferenceTq), "4 6 ");
  EXPECT_EQ(set_of(ST_IsDerivingTq), "1 2 3 4 5 6 7 ");
}

}  // namespace
