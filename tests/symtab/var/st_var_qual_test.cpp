// The qualifier list of a descriptor: where each position lives in the three
// type words, the continued bits, the edits and the derivation walk.
#include <gtest/gtest.h>

#include <vector>

#include "support/message_log.h"
#include "symtab/var/st_var.h"

namespace {

STVar empty_var() {
  STVar var;
  ST_InitVar(&var, nullptr);
  return var;
}

STVar var_of(const std::vector<int32_t>& tqs) {
  STVar var = empty_var();
  for (int32_t tq : tqs) EXPECT_EQ(ST_AppendTypeQualifierOfVar(&var, tq), 0);
  return var;
}

std::vector<int32_t> tqs_of(const STVar& var) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < 19; ++i) out.push_back(ST_TypeQualifierFromVar(&var, i));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

TEST(VarQualifiers, PositionsLiveInTheirNibbles) {
  // Qualifier i+1 at position i, wrapping at 15, so every nibble is distinct.
  std::vector<int32_t> all;
  for (int32_t i = 0; i < 19; ++i) all.push_back(i % 15 + 1);
  STVar var = var_of(all);
  EXPECT_EQ(var.typeInfo, 0x43210000u | ST_TI_CONTINUED);
  // tq8 (9) in the high nibble of byte 2; the low nibble keeps the flag bit.
  EXPECT_EQ(var.moreTypeInfo, 0xBA928765u);
  EXPECT_EQ(var.moreTypeInfo2, 0x4321FEDCu);
  EXPECT_EQ(ST_NumTypeQualifiersFromVar(&var), 19);

  testsupport::MessageLog log;
  EXPECT_EQ(ST_AppendTypeQualifierOfVar(&var, 1), 1);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, 19), 0);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, 20), 0);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, -1), 0);
  EXPECT_EQ(ST_SetTypeQualifierOfVar(&var, 1, 19), 1);
  EXPECT_EQ(log.texts(),
            "<libst>: Type of  is too complex.|"
            "<libst>: [ST_TypeQualifierFromVar]: bad iTq(20).|"
            "<libst>: [ST_TypeQualifierFromVar]: bad iTq(-1).|"
            "<libst>: [ST_SetTypeQualifierOfVar]: bad iTq(19).|");
}

TEST(VarQualifiers, ContinuedBitsFollowTheListLength) {
  STVar var = var_of({1, 8, 9, 1});
  EXPECT_EQ(var.typeInfo & ST_TI_CONTINUED, 0u);
  ST_AppendTypeQualifierOfVar(&var, 3);
  EXPECT_NE(var.typeInfo & ST_TI_CONTINUED, 0u);
  ST_RemoveFirstTypeQualifierOfVar(&var);
  EXPECT_EQ(var.typeInfo & ST_TI_CONTINUED, 0u);
  EXPECT_EQ(tqs_of(var), (std::vector<int32_t>{8, 9, 1, 3}));

  // Prepending grows into tq4 and tq11 and sets both bits.
  STVar ten = var_of({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2});
  EXPECT_EQ(ten.moreTypeInfo & ST_MTI_CONTINUED, 0u);
  ST_PrependTypeQualifierOfVar(&ten, 8);
  EXPECT_NE(ten.moreTypeInfo & ST_MTI_CONTINUED, 0u);
  EXPECT_EQ(tqs_of(ten), (std::vector<int32_t>{8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
  ST_RemoveFirstTypeQualifierOfVar(&ten);
  EXPECT_EQ(ten.moreTypeInfo & ST_MTI_CONTINUED, 0u);
  EXPECT_EQ(tqs_of(ten), (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));

  // A full list loses its innermost qualifier on a prepend.
  std::vector<int32_t> full(19, 1);
  full[18] = 9;
  STVar var19 = var_of(full);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_PrependTypeQualifierOfVar(&var19, 3), 0);
  EXPECT_EQ(log.texts(), "<libst>: Type of  is too complex!|");
  std::vector<int32_t> expect(19, 1);
  expect[0] = 3;
  EXPECT_EQ(tqs_of(var19), expect);
}

TEST(VarQualifiers, EditsResetTheArrayAccessState) {
  STVar var = var_of({3});
  using Edit = void (*)(STVar*);
  const Edit edits[] = {
      [](STVar* v) { ST_SetTypeQualifierOfVar(v, 1, 0); },
      [](STVar* v) { ST_AppendTypeQualifierOfVar(v, 1); },
      [](STVar* v) { ST_PrependTypeQualifierOfVar(v, 1); },
      [](STVar* v) { ST_RemoveFirstTypeQualifierOfVar(v); },
      [](STVar* v) { ST_ClearTypeQualifiersOfVar(v); },
  };
  for (Edit edit : edits) {
    var.accessKind = 1;
    edit(&var);
    EXPECT_EQ(var.accessKind, 0);
  }
}

TEST(VarQualifiers, DerivationsPassOverModifiers) {
  // const volatile pointer to char: the first derivation is 1 at position 2.
  STVar cv = var_of({8, 9, 1});
  int32_t pos = 0;
  ST_InitTypeQualifierPos(&cv, &pos);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(ST_NextDerivationFromVar(&cv, &pos), 1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(ST_NextDerivationFromVar(&cv, &pos), 0);
  EXPECT_EQ(pos, 19);
  EXPECT_EQ(ST_NextDerivationFromVar(&cv, &pos), 0);

  // pointer to const pointer to array: derivations 1, 1, 3.
  STVar chain = var_of({1, 8, 1, 3});
  EXPECT_EQ(ST_NthDerivationFromVar(&chain, 1, &pos), 1);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(ST_NthDerivationFromVar(&chain, 3, &pos), 0);
  EXPECT_EQ(pos, 19);
  EXPECT_EQ(ST_DerivationFromVar(&chain, 2), 3);
  EXPECT_EQ(ST_DerivationFromVar(&cv, 0), 1);
  const STVar plain = empty_var();
  EXPECT_EQ(ST_DerivationFromVar(&plain, 0), 0);

  EXPECT_EQ(ST_SetDerivationOfVar(&chain, 4, 2), 0);
  EXPECT_EQ(tqs_of(chain), (std::vector<int32_t>{1, 8, 1, 4}));
  EXPECT_EQ(ST_SetDerivationOfVar(&chain, 4, 3), 1);

  // Removing the first derivation takes the modifiers in front of it.
  EXPECT_EQ(ST_ReplaceFirstDerivationOfVar(&cv, 4), 1);
  EXPECT_EQ(tqs_of(cv), (std::vector<int32_t>{4}));
  STVar only_mods = var_of({8, 9});
  ST_RemoveFirstDerivationOfVar(&only_mods);
  EXPECT_EQ(tqs_of(only_mods), (std::vector<int32_t>{9}));

  EXPECT_EQ(ST_DerivationFromTypeInfo(0x00318000u, 0), 1);
  EXPECT_EQ(ST_DerivationFromTypeInfo(0x00318000u, 1), 3);
  EXPECT_EQ(ST_HasTypeQualifierFromVar(&chain, 8), 1);
  EXPECT_EQ(ST_HasTypeQualifierFromVar(&chain, 9), 0);
}

}  // namespace
