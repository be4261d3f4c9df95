// Type predicates of descriptors built from qualifier lists: the first
// derivation, what lies behind it, the basic type, modifiers, dimension
// entries, storage, and the wchar_t of a table loaded from a real .dnm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/st_var.h"

namespace {

// A descriptor of basic type `bt` in language `lc` with the qualifiers
// `tqs`, outermost first.
STVar var_of(const std::vector<int32_t>& tqs, int32_t bt, int32_t lc = 0) {
  STVar var{};
  ST_InitVar(&var, nullptr);
  for (int32_t tq : tqs) EXPECT_EQ(ST_AppendTypeQualifierOfVar(&var, tq), 0);
  ST_SetBtOfVar(&var, bt);
  var.typeInfo |= static_cast<uint32_t>(lc) << 3;
  return var;
}

struct Named {
  const char* name;
  int32_t (*ask)(const STVar*);
};

// The names of the predicates that answer 1, separated by blanks.
std::string true_ones(const STVar* var, const std::vector<Named>& predicates) {
  std::string out;
  for (const Named& p : predicates) {
    const int32_t answer = p.ask(var);
    EXPECT_TRUE(answer == 0 || answer == 1) << p.name;
    if (answer == 1) out += std::string(out.empty() ? "" : " ") + p.name;
  }
  return out;
}

struct Row {
  const char* what;
  std::vector<int32_t> tqs;
  int32_t bt;
  int32_t lc;
  const char* expected;
};

enum : int32_t { C = 0, FORTRAN = 1, CPP = 3 };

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
    SCOPED_TRACE(r.what);
    const STVar var = var_of(r.tqs, r.bt, r.lc);
    EXPECT_EQ(true_ones(&var, predicates), r.expected);
  }
  testsupport::MessageLog log;
  EXPECT_EQ(true_ones(nullptr, predicates), "");
  EXPECT_EQ(log.size(), 0u);
}

TEST(VarPredicates, DimensionEntries) {
  // A packed array outside Fortran takes a dimension and a layout entry.
  const STVar c = var_of({3, 8, 7, 3}, 6, C);
  const STVar fortran = var_of({3, 8, 7, 3}, 6, FORTRAN);
  struct Case {
    const STVar* var;
    int32_t pos;
    int32_t entries;
  };
  const Case cases[] = {
      {&c, -1, 4}, {&c, 0, 3},       {&c, 2, 1},        {&c, 3, 0},        {&c, 18, 0},
      {&c, 19, 0}, {&c, 1000000, 0}, {&c, -1000000, 4}, {&fortran, -1, 3}, {&fortran, 1, 2},
  };
  testsupport::MessageLog log;
  for (const Case& k : cases)
    EXPECT_EQ(ST_NumDimEntriesAfterPosFromVar(k.var, k.pos), k.entries) << k.pos;
  EXPECT_EQ(ST_NumDimEntriesFromVar(&c), 4);
  EXPECT_EQ(ST_NumDimEntriesFromVar(&fortran), 3);
  const STVar pointerToArray = var_of({1, 3}, 6);
  EXPECT_EQ(ST_NumDimEntriesFromVar(&pointerToArray), 1);
  const STVar plain = var_of({}, 6);
  EXPECT_EQ(ST_NumDimEntriesFromVar(&plain), 0);
  EXPECT_EQ(ST_NumDimEntriesFromVar(nullptr), 0);
  EXPECT_EQ(log.size(), 0u);
}

}  // namespace
