// Type predicates of descriptors built from qualifier lists: the first
// derivation, what lies behind it, the basic type, modifiers, dimension
// entries, storage, and the wchar_t of a table loaded from a real .dnm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child.h"
#include "support/message_log.h"
#include "symtab/symtab_support.h"
#include "symtab/var/st_var.h"

namespace {

// A descriptor of basic type `bt` in language `lc` with the qualifiers
// `tqs`, outermost first.
STVar var_of(const std::vector<int32_t>& tqs, int32_t bt, int32_t lc = 0) {
  // Zero-initialised, then set up by ST_InitVar without a symbol table. Tests whose answer depends
  // on a table set symTab afterwards.
  STVar var{};
  ST_InitVar(&var, nullptr);
  // Each append goes behind the previous one, so tqs[0] ends up at position 0. Append returns 0 on
  // success; a list longer than the 19 positions would fail the calling test here.
  for (int32_t tq : tqs) EXPECT_EQ(ST_AppendTypeQualifierOfVar(&var, tq), 0);
  ST_SetBtOfVar(&var, bt);
  // The language sits in typeInfo from bit 3 up, so CPP (3) adds 0x18. The OR can only set bits,
  // which works because the descriptor is fresh and has no language yet.
  var.typeInfo |= static_cast<uint32_t>(lc) << 3;
  return var;
}

// Pairs a label with a one-argument predicate, so that a single table can put every question to
// every row. Predicates with more arguments need a wrapper that fixes them.
struct Named {
  const char* name;
  int32_t (*ask)(const STVar*);
};

// The names of the predicates that answer 1, separated by blanks.
std::string true_ones(const STVar* var, const std::vector<Named>& predicates) {
  // Names are collected in table order, not sorted. The expected string of a row must therefore
  // list them in the order of its predicate table, and reordering a table means rewriting its
  // rows.
  std::string out;
  for (const Named& p : predicates) {
    const int32_t answer = p.ask(var);
    // The predicates must answer exactly 0 or 1. Any other nonzero value fails here and is also
    // left out of the string.
    EXPECT_TRUE(answer == 0 || answer == 1) << p.name;
    // The blank goes in front of every name but the first, so the result has no trailing blank and
    // no match at all gives the empty string.
    if (answer == 1) out += std::string(out.empty() ? "" : " ") + p.name;
  }
  return out;
}

// One descriptor and its answers: tqs, bt and lc go to var_of, and expected is compared whole with
// the string from true_ones. A predicate that wrongly answers 1 thus fails a row just like one
// that wrongly answers 0.
struct Row {
  const char* what;
  std::vector<int32_t> tqs;
  int32_t bt;
  int32_t lc;
  const char* expected;
};

// Language numbers as var_of shifts them into typeInfo. The enum is unscoped so that the values
// convert to the int32_t field of a Row without a cast.
enum : int32_t { C = 0, FORTRAN = 1, CPP = 3 };

// The first derivation is the first qualifier that is not a modifier. For {8, 9, 1} the walk
// passes const and volatile and finds the pointer at position 2, so the answers equal those for a
// plain {1}.
TEST(VarPredicates, FirstDerivation) {
  const std::vector<Named> predicates = {
      {"Basic", ST_IsBasicFromVar},
      {"Pointer", ST_IsPointerFromVar},
      {"Reference", ST_IsReferenceFromVar},
      {"FakeReference", ST_IsFakeReferenceFromVar},
      {"AnyReference", ST_IsAnyReferenceFromVar},
      {"PointerOrReference", ST_IsPointerOrReferenceFromVar},
      {"Prototype", ST_IsPrototypeFromVar},
      {"FunctionReturning", ST_IsFunctionReturningFromVar},
      {"Function", ST_IsFunctionFromVar},
      {"Array", ST_IsArrayFromVar},
      {"FArray", ST_IsFArrayFromVar},
      {"PackedArray", ST_IsPackedArrayFromVar},
      {"FunctionOrArray", ST_IsFunctionOrArrayFromVar},
      {"PointerOrArray", ST_IsPointerOrArrayFromVar},
      {"SecondDerivation", ST_HasSecondDerivationFromVar},
      {"FunctionTarget", ST_HasFunctionTargetFromVar},
  };
  // Qualifier 7 depends on the language: the same {7} over int answers PackedArray in C and FArray
  // in Fortran, while Array holds for both. FunctionTarget can come from a function qualifier or
  // from basic type 29, so {1, 2} over int and {1} over 29 both have it.
  const Row rows[] = {
      {"int", {}, 6, C, "Basic"},
      {"const int", {8}, 6, C, "Basic"},
      {"const volatile pointer to char",
       {8, 9, 1},
       2,
       C,
       "Pointer PointerOrReference PointerOrArray"},
      {"pointer to const int", {1, 8}, 6, C, "Pointer PointerOrReference PointerOrArray"},
      {"reference to pointer",
       {4, 1},
       6,
       CPP,
       "Reference AnyReference PointerOrReference SecondDerivation"},
      {"fake reference", {6}, 6, C, "FakeReference AnyReference PointerOrReference"},
      {"prototype returning int", {5}, 6, CPP, "Prototype Function FunctionOrArray"},
      {"function returning pointer",
       {2, 1},
       6,
       C,
       "FunctionReturning Function FunctionOrArray SecondDerivation"},
      {"pointer to function",
       {1, 2},
       6,
       C,
       "Pointer PointerOrReference PointerOrArray SecondDerivation FunctionTarget"},
      {"pointer to code", {1}, 29, C, "Pointer PointerOrReference PointerOrArray FunctionTarget"},
      {"code", {}, 29, C, "Basic FunctionTarget"},
      {"array of arrays", {3, 3}, 6, C, "Array FunctionOrArray PointerOrArray SecondDerivation"},
      {"packed array", {7}, 6, C, "Array PackedArray FunctionOrArray PointerOrArray"},
      {"Fortran array", {7}, 6, FORTRAN, "Array FArray FunctionOrArray PointerOrArray"},
      // The typedef stays unresolved until typedef expansion is part of the
      // library; it is then a plain basic type.
      {"typedef", {}, 15, C, "Basic"},
      // Nibbles 12..15 name nothing: passed over like modifiers.
      {"unknown nibbles before a pointer",
       {12, 15, 1},
       6,
       C,
       "Pointer PointerOrReference PointerOrArray"},
      {"unknown basic type", {}, 127, C, "Basic"},
  };
  for (const Row& r : rows) {
    // The row's label is added to any failure inside the loop body, including those raised in
    // var_of and true_ones.
    SCOPED_TRACE(r.what);
    const STVar var = var_of(r.tqs, r.bt, r.lc);
    EXPECT_EQ(true_ones(&var, predicates), r.expected);
  }
  // A null descriptor must answer 0 to every predicate without a report. The log starts after the
  // row loop, so it covers just these calls.
  testsupport::MessageLog log;
  EXPECT_EQ(true_ones(nullptr, predicates), "");
  EXPECT_EQ(log.size(), 0u);
}

TEST(VarPredicates, DimensionEntries) {
  // A packed array outside Fortran takes a dimension and a layout entry.
  const STVar c = var_of({3, 8, 7, 3}, 6, C);
  // Same qualifiers as c, but here qualifier 7 takes one entry instead of two: 1 + 0 + 1 + 1 = 3,
  // against 1 + 0 + 2 + 1 = 4 outside Fortran. The const at position 1 takes none.
  const STVar fortran = var_of({3, 8, 7, 3}, 6, FORTRAN);
  // Expected number of entries that belong to qualifiers strictly behind pos. A pos of -1
  // therefore counts the whole list.
  struct Case {
    const STVar* var;
    int32_t pos;
    int32_t entries;
  };
  // For c, position 0 drops the outer array and leaves 2 + 1 = 3, and position 2 drops the packed
  // array and leaves 1. Positions far outside the list are accepted quietly: -1000000 counts like
  // -1, and 1000000 finds nothing left.
  const Case cases[] = {
      {&c, -1, 4}, {&c, 0, 3},       {&c, 2, 1},        {&c, 3, 0},        {&c, 18, 0},
      {&c, 19, 0}, {&c, 1000000, 0}, {&c, -1000000, 4}, {&fortran, -1, 3}, {&fortran, 1, 2},
  };
  testsupport::MessageLog log;
  for (const Case& k : cases)
    EXPECT_EQ(ST_NumDimEntriesAfterPosFromVar(k.var, k.pos), k.entries) << k.pos;
  EXPECT_EQ(ST_NumDimEntriesFromVar(&c), 4);
  EXPECT_EQ(ST_NumDimEntriesFromVar(&fortran), 3);
  // The count is not limited to the first derivation: the array behind the pointer still
  // contributes its entry.
  const STVar pointerToArray = var_of({1, 3}, 6);
  EXPECT_EQ(ST_NumDimEntriesFromVar(&pointerToArray), 1);
  const STVar plain = var_of({}, 6);
  EXPECT_EQ(ST_NumDimEntriesFromVar(&plain), 0);
  EXPECT_EQ(ST_NumDimEntriesFromVar(nullptr), 0);
  EXPECT_EQ(log.size(), 0u);
}

// Two-argument predicates bound to the arguments the rows use.
int32_t pointer_to_int_kinds(const STVar* v) { return ST_IsPointerToBtFromVar(v, 6, 7, 8, 9); }
// A match with any one of the four basic types is enough, so the row with const long (8) answers
// ArrInt although 6 comes first in the call.
int32_t array_of_int_kinds(const STVar* v) { return ST_IsArrayOfBtFromVar(v, 6, 7, 8, 9); }
int32_t pointer_to_char(const STVar* v) { return ST_IsPointerToCharFromVar(v, 0); }
// With 1 as the last argument only signed character types count. Basic type 3 passes the variant
// with 0 and fails this one, while type 2 passes both.
int32_t pointer_to_signed_char(const STVar* v) { return ST_IsPointerToCharFromVar(v, 1); }
int32_t array_of_char(const STVar* v) { return ST_IsArrayOfCharFromVar(v, 0); }
int32_t array_of_signed_char(const STVar* v) { return ST_IsArrayOfCharFromVar(v, 1); }

// These predicates need a particular first derivation and then look at what directly follows it.
// Modifiers in between are passed over, so {1, 8, 5} is still a pointer to a function.
TEST(VarPredicates, TypeBehindTheFirstDerivation) {
  const std::vector<Named> predicates = {
      {"PtrFn", ST_IsPointerToFunctionFromVar},
      {"PtrRefFn", ST_IsPointerOrReferenceToFunctionFromVar},
      {"PtrCode", ST_IsPointerToCodeFromVar},
      {"PtrRefCode", ST_IsPointerOrReferenceToCodeFromVar},
      {"PtrArr", ST_IsPointerToArrayFromVar},
      {"RefArr", ST_IsReferenceToArrayFromVar},
      {"PtrRefArr", ST_IsPointerOrReferenceToArrayFromVar},
      {"ArrAgg", ST_IsArrayOfAggregateFromVar},
      {"PtrAgg", ST_IsPointerToAggregateFromVar},
      {"RefAgg", ST_IsReferenceToAggregateFromVar},
      {"PtrRefAgg", ST_IsPointerOrReferenceToAggregateFromVar},
      {"PtrVoid", ST_IsPointerToVoidFromVar},
      {"PtrInt", pointer_to_int_kinds},
      {"ArrInt", array_of_int_kinds},
      {"PtrChar", pointer_to_char},
      {"PtrSChar", pointer_to_signed_char},
      {"ArrChar", array_of_char},
      {"ArrSChar", array_of_signed_char},
      {"FnAgg", ST_IsFunctionReturningAggregateFromVar},
  };
  // One derivation too many breaks the match: {1} over struct answers PtrAgg, {1, 1} over struct
  // answers nothing. Fake references (6) count in the PtrRef predicates but not in the Ref ones,
  // as the union row shows with PtrRefAgg alone.
  const Row rows[] = {
      {"pointer to function", {1, 2}, 6, C, "PtrFn PtrRefFn PtrCode PtrRefCode"},
      {"pointer to const prototype", {1, 8, 5}, 6, CPP, "PtrFn PtrRefFn PtrCode PtrRefCode"},
      {"reference to prototype", {4, 5}, 6, CPP, "PtrRefFn PtrRefCode"},
      {"pointer to code", {1}, 29, C, "PtrCode PtrRefCode"},
      {"fake reference to code", {6}, 29, C, "PtrRefCode"},
      {"pointer to array of int", {1, 3}, 6, C, "PtrArr PtrRefArr"},
      {"reference to packed array", {4, 7}, 6, CPP, "RefArr PtrRefArr"},
      {"array of unions", {3}, 13, C, "ArrAgg"},
      {"pointer to struct", {1}, 12, C, "PtrAgg PtrRefAgg"},
      {"reference to struct", {4}, 12, CPP, "RefAgg PtrRefAgg"},
      {"fake reference to union", {6}, 13, C, "PtrRefAgg"},
      {"pointer to pointer to struct", {1, 1}, 12, C, ""},
      {"pointer to void", {1}, 23, C, "PtrVoid"},
      {"pointer to uint", {1}, 7, C, "PtrInt"},
      {"array of const long", {3, 8}, 8, C, "ArrInt"},
      {"array of pointers to int", {3, 1}, 6, C, ""},
      {"pointer to const char", {1, 8}, 2, C, "PtrChar PtrSChar"},
      {"pointer to unsigned char", {1}, 3, C, "PtrChar"},
      {"array of signed char", {3}, 31, C, "ArrChar ArrSChar"},
      {"array of char16_t", {3}, 68, CPP, "ArrChar"},
      {"function returning struct", {2}, 12, C, "FnAgg"},
      {"function returning pointer to struct", {2, 1}, 12, C, ""},
      {"struct", {}, 12, C, ""},
      {"pointer to an unknown basic type", {1}, 127, C, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const STVar var = var_of(r.tqs, r.bt, r.lc);
    EXPECT_EQ(true_ones(&var, predicates), r.expected);
  }
  EXPECT_EQ(true_ones(nullptr, predicates), "");
}

// Unlike the pointer and array wrappers above, this asks about the variable itself. An int
// matches, but a pointer to int does not, since a derivation in front hides the basic type.
int32_t int_kinds(const STVar* v) { return ST_IsBtFromVar(v, 6, 7, 8, 9); }
int32_t is_char(const STVar* v) { return ST_IsCharFromVar(v, 0); }
int32_t is_signed_char(const STVar* v) { return ST_IsCharFromVar(v, 1); }

// Every predicate here requires a list without derivations; modifiers do not disturb it. A const
// ulong is still Int, while an array of structs answers nothing.
TEST(VarPredicates, BasicType) {
  const std::vector<Named> predicates = {
      {"Int", int_kinds},
      {"Char", is_char},
      {"SChar", is_signed_char},
      {"AnyChar", ST_IsAnyCharFromVar},
      {"StructOrUnion", ST_IsStructOrUnionFromVar},
      {"Struct", ST_IsStructFromVar},
      {"Union", ST_IsUnionFromVar},
      {"Enum", ST_IsEnumFromVar},
      {"Complex", ST_IsComplexFromVar},
  };
  // Several basic types share one answer: 14 and 67 are both enumerations, and 20, 24 and 38 are
  // all complex. Type 127 checks that an unknown number falls through every predicate.
  const Row rows[] = {
      {"int", {}, 6, C, "Int"},
      {"const ulong", {8}, 9, C, "Int"},
      {"pointer to int", {1}, 6, C, ""},
      {"char", {}, 2, C, "Char SChar AnyChar"},
      {"unsigned char", {}, 3, C, "Char AnyChar"},
      {"char8_t", {}, 70, CPP, "Char AnyChar"},
      {"short", {}, 4, C, ""},
      {"struct", {}, 12, C, "StructOrUnion Struct"},
      {"volatile union", {9}, 13, C, "StructOrUnion Union"},
      {"array of structs", {3}, 12, C, ""},
      {"enum", {}, 14, C, "Enum"},
      {"signed 8-byte enum", {}, 67, CPP, "Enum"},
      {"complex", {}, 20, FORTRAN, "Complex"},
      {"16-byte complex", {}, 24, FORTRAN, "Complex"},
      {"32-byte complex", {}, 38, FORTRAN, "Complex"},
      {"double", {}, 11, C, ""},
      {"unknown basic type", {}, 127, C, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const STVar var = var_of(r.tqs, r.bt, r.lc);
    EXPECT_EQ(true_ones(&var, predicates), r.expected);
  }
  EXPECT_EQ(true_ones(nullptr, predicates), "");

  // A subrange is an enumeration when its base type in typeExtra is one.
  struct Base {
    // The base type as it lies in typeExtra, lowest byte first.
    uint8_t bytes[4];
    int32_t isEnum;
  };
  const Base bases[] = {
      {{33, 0, 0, 0}, 1},  // 1-byte enum
      {{6, 0, 0, 0}, 0},   // int
      {{14, 1, 0, 0}, 0},  // 270: not a basic type at all
      {{255, 255, 255, 255}, 0},
  };
  // Basic type 22 is the subrange. Its base type is a full four-byte number: {14, 1, 0, 0} reads
  // as 14 + 256 = 270. Looking at the first byte alone would find 14, an enumeration, and wrongly
  // answer 1.
  for (const Base& b : bases) {
    STVar sub = var_of({}, 22, 4);
    for (int32_t i = 0; i < 4; ++i) sub.typeExtra[i] = b.bytes[i];
    // The cast makes a failure print the byte as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(ST_IsEnumFromVar(&sub), b.isEnum) << int32_t(b.bytes[0]);
  }
}

// Where a modifier stands decides what it applies to. Behind the last derivation it belongs to the
// target, in front of a pointer to that pointer, and in front of the first derivation to the
// object itself. With no derivation, {8} is both target and object.
TEST(VarPredicates, Modifiers) {
  const std::vector<Named> predicates = {
      {"ConstTarget", ST_IsConstTargetFromVar},
      {"VolatileTarget", ST_IsVolatileTargetFromVar},
      {"ReversedTarget", ST_IsByteReversedTargetFromVar},
      {"ConstPointer", ST_IsConstPointerFromVar},
      {"VolatilePointer", ST_IsVolatilePointerFromVar},
      {"ReversedPointer", ST_IsByteReversedPointerFromVar},
      {"ConstObject", ST_IsConstObjectFromVar},
      {"VolatileObject", ST_IsVolatileObjectFromVar},
      {"PtrVolatile", ST_IsPointerToVolatileFromVar},
      {"ArrVolatile", ST_IsArrayOfVolatileFromVar},
  };
  // In {1, 9, 1} the volatile belongs to the inner pointer, hence VolatilePointer and PtrVolatile
  // but neither VolatileObject nor VolatileTarget. In {8, 3} the const gives ConstObject only,
  // because an array is no pointer. Nibble 13 is passed over without counting as a modifier.
  const Row rows[] = {
      {"pointer to const int", {1, 8}, 6, C, "ConstTarget"},
      {"const pointer to int", {8, 1}, 6, C, "ConstPointer ConstObject"},
      {"volatile pointer to const int",
       {9, 1, 8},
       6,
       C,
       "ConstTarget VolatilePointer VolatileObject"},
      {"const int", {8}, 6, C, "ConstTarget ConstObject"},
      {"const volatile int", {8, 9}, 6, C, "ConstTarget VolatileTarget ConstObject VolatileObject"},
      {"pointer to volatile int", {1, 9}, 6, C, "VolatileTarget PtrVolatile"},
      {"pointer to volatile pointer to int", {1, 9, 1}, 6, C, "VolatilePointer PtrVolatile"},
      {"array of volatile int", {3, 9}, 6, C, "VolatileTarget ArrVolatile"},
      {"bytereversed pointer to bytereversed int",
       {10, 1, 10},
       6,
       C,
       "ReversedTarget ReversedPointer"},
      {"const array of int", {8, 3}, 6, C, "ConstObject"},
      {"unknown nibble before a pointer", {13, 1}, 6, C, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const STVar var = var_of(r.tqs, r.bt, r.lc);
    EXPECT_EQ(true_ones(&var, predicates), r.expected);
  }
  EXPECT_EQ(true_ones(nullptr, predicates), "");
  EXPECT_EQ(ST_HasModifierFromVar(nullptr, 8, 1), 0);
}

TEST(VarPredicates, ModifiersInFrontOfADerivation) {
  // const volatile pointer to const array of int: derivations at 2 and 4.
  const STVar var = var_of({8, 9, 1, 8, 3}, 6);
  // pos names a derivation in the list; the three answers concern the modifiers directly in front
  // of it.
  struct Case {
    int32_t pos;
    int32_t isConst, isVolatile, isReversed;
  };
  // From position 2 the walk back meets volatile at 1 and const at 0. From position 4 it meets
  // const at 3 and ends at the pointer, so the volatile at 1 does not leak into the array's
  // answer.
  const Case cases[] = {
      {2, 1, 1, 0},  {4, 1, 0, 0},  // the walk stops at the pointer
      {3, 0, 0, 0},                 // a modifier, not a derivation
      {5, 0, 0, 0},                 // past the list
      {19, 0, 0, 0},                // the end position
  };
  testsupport::MessageLog log;
  for (const Case& c : cases) {
    EXPECT_EQ(ST_IsConstAtPosFromVar(&var, c.pos), c.isConst) << c.pos;
    EXPECT_EQ(ST_IsVolatileAtPosFromVar(&var, c.pos), c.isVolatile) << c.pos;
    EXPECT_EQ(ST_IsByteReversedAtPosFromVar(&var, c.pos), c.isReversed) << c.pos;
  }
  EXPECT_EQ(log.size(), 0u);
  // Positions 0 to 19 are accepted quietly, 19 being the end of the list. One step outside on
  // either side still answers 0 but reports the bad position, once per call.
  EXPECT_EQ(ST_HasModifierAtPosFromVar(&var, -1, 8), 0);
  EXPECT_EQ(ST_HasModifierAtPosFromVar(&var, 20, 8), 0);
  EXPECT_EQ(log.texts(),
            "<libst>: [ST_TypeQualifierFromVar]: bad iTq(-1).|"
            "<libst>: [ST_TypeQualifierFromVar]: bad iTq(20).|");
  EXPECT_EQ(ST_HasModifierAtPosFromVar(nullptr, 2, 8), 0);
}

TEST(VarPredicates, Storage) {
  STVar var = var_of({}, 6);
  EXPECT_EQ(ST_IsOptimizedAwayFromVar(&var), 0);
  // Two independent signs mark a variable as optimized away: this flag bit, or storage class 20.
  // Each is set while the other is absent, to show that one alone suffices.
  var.varFlags |= 0x04;
  EXPECT_EQ(ST_IsOptimizedAwayFromVar(&var), 1);
  // The complement is computed as an int, so it is cast back to the width of the flags before the
  // AND.
  var.varFlags &= static_cast<uint8_t>(~0x04);
  var.asym.sc = 20;
  EXPECT_EQ(ST_IsOptimizedAwayFromVar(&var), 1);
  // A neighbouring value, to show that the test is for 20 exactly and not for a range.
  var.asym.sc = 19;
  EXPECT_EQ(ST_IsOptimizedAwayFromVar(&var), 0);
  EXPECT_EQ(ST_IsOptimizedAwayFromVar(nullptr), 0);

  // Collecting every accepted number pins the whole set, so an addition fails as well as a
  // removal. The range runs one past each end of a byte.
  std::string memberLike;
  for (int32_t st = -1; st <= 256; ++st)
    if (ST_IsMemberLikeSt(st)) memberLike += std::to_string(st) + " ";
  EXPECT_EQ(memberLike, "9 15 21 22 23 ");

  // sc, st and stm are the three symbol fields that decide together; infoOnly is the expected
  // answer.
  struct Case {
    const char* what;
    int32_t sc, st, stm;
    int32_t infoOnly;
  };
  // Storage class 11 is required: the same typedef under class 1 answers 0. For some symbol types
  // stm decides further. Type 7 counts with stm 5 but not with 4, and type 9 counts with stm 0 but
  // not with 9.
  const Case cases[] = {
      {"typedef", 11, 10, 10, 1},
      {"struct type", 11, 7, 5, 1},
      {"class type", 11, 7, 6, 1},
      {"union type", 11, 7, 7, 1},
      {"enum type", 11, 7, 8, 1},
      {"lambda class", 11, 7, 20, 1},
      {"plain block", 11, 7, 4, 0},
      {"member", 11, 9, 0, 1},
      {"enumeration value", 11, 9, 9, 0},
      {"variant tag", 11, 15, 0, 1},
      {"static field", 11, 21, 0, 1},
      {"vtable", 11, 22, 0, 1},
      {"member function", 11, 23, 0, 1},
      {"namespace", 11, 25, 2, 1},
      {"template type parameter", 11, 32, 0, 1},
      {"synthetic", 11, 63, 0, 1},
      {"static variable", 11, 2, 0, 0},
      {"typedef outside Info", 1, 10, 10, 0},
      {"member outside Info", 7, 9, 0, 0},
      {"symbol type past the table", 11, 255, 255, 0},
  };
  // The descriptor is built anew for each case, so no field carries over from the one before.
  for (const Case& c : cases) {
    STVar v = var_of({}, 6);
    v.asym.sc = static_cast<uint8_t>(c.sc);
    v.asym.st = static_cast<uint8_t>(c.st);
    v.asym.stm = static_cast<uint8_t>(c.stm);
    EXPECT_EQ(ST_IsInfoOnlyFromVar(&v), c.infoOnly) << c.what;
  }
  EXPECT_EQ(ST_IsInfoOnlyFromVar(nullptr), 0);
}

// A table that has loaded a .dnm carrying the given wchar_t attributes (none
// when `size` is null).
STSymbolTable* table_with_wchar(const testsupport::TempDir& dir, const char* name, const char* size,
                                const char* isSigned) {
  // The loader is given the path of the executable, so two files are written: a stub holding just
  // the ELF magic, and beside it the .dnm with the attributes. The caller owns the returned table
  // and must release it.
  sttest::DnmShape shape;
  if (size != nullptr)
    shape.attributes = {{"scope.wchar_size", size}, {"scope.wchar_signed", isSigned}};
  const std::string exec = dir.file(name);
  // The literal is split because a hex escape takes as many hex digits as follow. In one piece,
  // the E of ELF would become part of the escape.
  EXPECT_TRUE(testsupport::write_file(exec, std::string("\x7f"
                                                        "ELF")));
  sttest::write_dnm(exec + ".dnm", shape);
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  EXPECT_NE(ST_LoadDnmFile(table, exec.c_str(), nullptr, 0, 0), nullptr);
  return table;
}

TEST(VarPredicates, WcharOfATable) {
  testsupport::TempDir dir;
  testsupport::MessageLog log;
  STSymbolTable* unsigned16 = table_with_wchar(dir, "u16", "16", "0");
  STSymbolTable* signed32 = table_with_wchar(dir, "s32", "32", "1");
  STSymbolTable* unknown = table_with_wchar(dir, "none", nullptr, nullptr);
  // Drops whatever loading reported, so that the checks below see only messages from the queries.
  log.clear();

  // The second argument selects the unit: 0 gives bits and 1 gives bytes, so 16 becomes 2.
  EXPECT_EQ(ST_GetWchartSize(unsigned16, 0), 16);
  EXPECT_EQ(ST_GetWchartSize(unsigned16, 1), 2);
  EXPECT_EQ(ST_GetWchartSigned(unsigned16), 0);
  EXPECT_EQ(ST_GetWchartSize(signed32, 1), 4);
  EXPECT_EQ(ST_GetWchartSigned(signed32), 1);
  EXPECT_EQ(log.size(), 0u);

  // Nothing recorded: 32 bits and signed, with one warning however often
  // either query asks.
  EXPECT_EQ(ST_GetWchartSize(unknown, 0), 32);
  EXPECT_EQ(ST_GetWchartSigned(unknown), 1);
  EXPECT_EQ(ST_GetWchartSize(unknown, 1), 4);
  EXPECT_EQ(ST_GetWchartSigned(unknown), 1);
  // Four queries, two for the size and two for the sign, must leave exactly one text. The warning
  // state is thus shared by both functions.
  EXPECT_EQ(log.texts(),
            "<libst>: The compiler is not new enough to generate symbol information for "
            "wchar_t.\nThe size and sign of wchar_t could be inaccurate.\n|");
  EXPECT_EQ(log.messages()[0].level, 4u);

  log.clear();
  // A null table gives the same fallback values as one without a record, but reports on every
  // call: three queries, three messages.
  EXPECT_EQ(ST_GetWchartSize(nullptr, 0), 32);
  EXPECT_EQ(ST_GetWchartSize(nullptr, 1), 4);
  EXPECT_EQ(ST_GetWchartSigned(nullptr), 1);
  EXPECT_EQ(log.texts(),
            "<libst>: [ST_GetWchartSize]: Got NULL symTab\n|"
            "<libst>: [ST_GetWchartSize]: Got NULL symTab\n|"
            "<libst>: [ST_GetWchartSigned]: Got NULL symTab\n|");

  ST_Release(unsigned16);
  ST_Release(signed32);
  ST_Release(unknown);
}

TEST(VarPredicates, CharBasicTypes) {
  testsupport::TempDir dir;
  testsupport::MessageLog log;
  STSymbolTable* unsignedW = table_with_wchar(dir, "u", "16", "0");
  STSymbolTable* signedW = table_with_wchar(dir, "s", "32", "1");
  log.clear();
  // One basic type and its expected answers from ST_IsCharBt.
  struct Case {
    int32_t bt;
    // Answers with signedOnly 0 and 1, in the unsigned and the signed table.
    int32_t any, signedInUnsigned, signedInSigned;
  };
  // Only wchar_t (71) depends on the table: it counts as signed in the 32-bit signed table and not
  // in the 16-bit unsigned one. Numbers that name no basic type, such as -1 and 255, answer 0
  // without a message.
  const Case cases[] = {
      {2, 1, 1, 1},   {31, 1, 1, 1}, {3, 1, 0, 0},   {68, 1, 0, 0}, {69, 1, 0, 0},
      {70, 1, 0, 0},  {71, 1, 0, 1}, {4, 0, 0, 0},   {6, 0, 0, 0},  {0, 0, 0, 0},
      {127, 0, 0, 0}, {-1, 0, 0, 0}, {255, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ST_IsCharBt(unsignedW, c.bt, 0), c.any) << c.bt;
    EXPECT_EQ(ST_IsCharBt(signedW, c.bt, 0), c.any) << c.bt;
    EXPECT_EQ(ST_IsCharBt(unsignedW, c.bt, 1), c.signedInUnsigned) << c.bt;
    EXPECT_EQ(ST_IsCharBt(signedW, c.bt, 1), c.signedInSigned) << c.bt;
  }
  EXPECT_EQ(log.size(), 0u);

  // The descriptor's own table decides for a pointer to wchar_t.
  STVar inUnsigned = var_of({1}, 71, CPP);
  // var_of leaves the descriptor without a table, so it is attached here, before the first query.
  inUnsigned.symTab = unsignedW;
  STVar inSigned = var_of({1}, 71, CPP);
  inSigned.symTab = signedW;
  EXPECT_EQ(ST_IsPointerToCharFromVar(&inUnsigned, 1), 0);
  EXPECT_EQ(ST_IsPointerToCharFromVar(&inUnsigned, 0), 1);
  EXPECT_EQ(ST_IsPointerToCharFromVar(&inSigned, 1), 1);
  // Taking off the pointer leaves a plain wchar_t, which must still consult the same table.
  ST_RemoveFirstTypeQualifierOfVar(&inSigned);
  EXPECT_EQ(ST_IsCharFromVar(&inSigned, 1), 1);
  // The descriptors refer to these tables, so the release comes after the last query on them.
  ST_Release(unsignedW);
  ST_Release(signedW);
}

}  // namespace
