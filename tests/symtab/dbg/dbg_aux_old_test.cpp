// The old aux format written back: types turned into old Type-Info words
// and continuations (the reverse of the reader's conversion), a version-20
// file that reads back to the same types at the same old indexes, types too
// complex for the old form padded and reported, and malformed chains
// refused. Old files are encoded by hand from the format's bit layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg_support.h"

namespace sttest {
namespace {

constexpr uint32_t kError = 3;

// Old Type-Info: A31 C30 continued29 X26..28 basic19..25 q6 16..18 Y15
// q1 12..14 q2 9..11 q3 6..8 q4 3..5 q5 0..2. Old continuation: q7 28..30
// q8 25..27 q9 22..24 q10 19..21 q11 16..18 F15 q12 12..14 ... q16 0..2.
constexpr uint32_t kContinued = 1u << 29;
constexpr uint32_t kSixteenType = 0x80000000u | kContinued | (2u << 26) | (9u << 19) | (6u << 16) |
                                  (1u << 15) | (1u << 12) | (2u << 9) | (3u << 6) | (4u << 3) | 5u;
constexpr uint32_t kSixteenMore = (7u << 28) | (1u << 25) | (2u << 22) | (3u << 19) | (4u << 16) |
                                  (1u << 15) | (5u << 12) | (6u << 9) | (7u << 6) | (1u << 3) | 2u;
// Basic 2 with qualifiers 1, 1, 1, 1, 2: no continuation.
constexpr uint32_t kFiveType = (2u << 19) | (1u << 12) | (1u << 9) | (1u << 6) | (1u << 3) | 2u;
// Basic 3 with six qualifiers 1 and a seventh, 2, with F in the continuation.
constexpr uint32_t kSevenType =
    kContinued | (3u << 19) | (1u << 16) | (1u << 12) | (1u << 9) | (1u << 6) | (1u << 3) | 1u;
constexpr uint32_t kSevenMore = (2u << 28) | (1u << 15);

// Single words between the old layout and memory, each derived by hand
// from the two layouts.
TEST(AuxOld, SingleWordConversions) {
  struct FromOld {
    const char* what;
    uint32_t oldMore;
    uint32_t more, more2;
  };
  const FromOld fromOld[] = {
      // q7 7, q8 1, q9 2, q10 3, q11 4, F, q12..q16 5, 6, 7, 1, 2: q7 and
      // q8 in bits 8..15, F 16, more2 17, q9..q11 in bits 20..31;
      // q12..q16 from bit 0 of the second word.
      {"sixteen qualifiers", kSixteenMore, 0x43231700u, 0x00021765u},
      // Without qualifier 12 the later ones are not carried.
      {"q13 without q12", (1u << 15) | (3u << 9), 0x00010000u, 0},
      {"q7 and the unused top bit", 0x80000000u | (2u << 28), 0x00000200u, 0},
      {"nothing", 0, 0, 0},
  };
  for (const FromOld& c : fromOld) {
    uint32_t more2 = 0xDEADBEEFu;
    EXPECT_EQ(ST_ConvertAuxTypeWordFromOld(c.oldMore, &more2), c.more) << c.what;
    EXPECT_EQ(more2, c.more2) << c.what;
  }

  struct ToOld {
    const char* what;
    uint32_t type;
    uint32_t oldType;
  };
  const ToOld toOld[] = {
      // A, more, C, X 5, basic 9, Y, q1 1, q2 2: A 31, C 30, X 26..28,
      // basic 19..25, Y 15; the more bit and the qualifiers are not the
      // word's own (the caller places them).
      {"every field", 0x0021892Fu, 0xD4488000u},
      // X keeps its low three bits; basic 0x7F fills bits 19..25.
      {"wide X", 0x00007FE8u, 0x17F80000u},
      {"qualifiers only", 0x43210000u, 0},
  };
  for (const ToOld& c : toOld) EXPECT_EQ(ST_AuxTypeInfoWordToOld(c.type), c.oldType) << c.what;
}

TEST(AuxOld, UnconvertIsTheReverseOfTheReadersConversion) {
  struct Case {
    const char* what;
    uint32_t oldType;
    uint32_t oldMore;  // for continued types
  };
  const std::vector<Case> cases = {
      {"plain", 0x80081000, 0},
      {"fifth qualifier", kFiveType, 0},
      {"continued", kSevenType, kSevenMore},
      {"sixteen qualifiers", kSixteenType, kSixteenMore},
  };
  for (const Case& c : cases) {
    const bool continued = (c.oldType & kContinued) != 0;
    uint32_t type = 0, more = 0, more2 = 0;
    ASSERT_EQ(ST_ConvertTypes(&c.oldType, continued ? &c.oldMore : nullptr, &type, &more, &more2),
              0)
        << c.what;
    uint32_t backType = 0, backMore = 0;
    int32_t backContinued = -1;
    testsupport::MessageLog log;
    EXPECT_EQ(ST_UnconvertTypes(&type, ST_TypeInfoUnpack(type).more ? &more : nullptr,
                                ST_MoreTypeInfoUnpack(more).more2 ? &more2 : nullptr, &backType,
                                &backMore, &backContinued),
              0)
        << c.what;
    EXPECT_EQ(backType, c.oldType) << c.what;
    EXPECT_EQ(backContinued, continued ? 1 : 0) << c.what;
    if (continued) {
      EXPECT_EQ(backMore, c.oldMore) << c.what;
    }
    EXPECT_EQ(log.size(), 0u) << log.joined();
  }
  uint32_t type = 0x105, out = 0;
  int32_t continued = 0;
  EXPECT_EQ(ST_UnconvertTypes(nullptr, nullptr, nullptr, &out, &out, &continued), 0);
  EXPECT_EQ(ST_UnconvertTypes(&type, nullptr, nullptr, nullptr, &out, &continued), 1);
}

TEST(AuxOld, QualifiersTheOldFormCannotHoldAreDroppedAndReported) {
  // Nineteen qualifiers of code 1; then one of code 9 in second place.
  const uint32_t type = 0x11110002u, more = 0x11131111u, more2 = 0x11111111u;  // F set
  const uint32_t wide = 0x00920000u;  // q1 2, q2 9: more bit clear
  struct Case {
    const uint32_t* type;
    const uint32_t* more;
    const uint32_t* more2;
    uint32_t oldType, oldMore;
  };
  const uint32_t ones6 = (1u << 16) | (1u << 12) | (1u << 9) | (1u << 6) | (1u << 3) | 1u;
  const uint32_t ones10 = (1u << 28) | (1u << 25) | (1u << 22) | (1u << 19) | (1u << 16) |
                          (1u << 12) | (1u << 9) | (1u << 6) | (1u << 3) | 1u;
  const std::vector<Case> cases = {
      {&type, &more, &more2, kContinued | ones6, ones10 | (1u << 15)},  // with F
      {&wide, nullptr, nullptr, 2u << 12, 0},
  };
  for (int32_t flag : {0, 1}) {
    ST_SetDebugFlagFNumber(STFLAG_warnForTruncatedTypeInformation, flag);
    for (const Case& c : cases) {
      testsupport::MessageLog log;
      uint32_t oldType = 0, oldMore = 0;
      int32_t continued = 0;
      EXPECT_EQ(ST_UnconvertTypes(c.type, c.more, c.more2, &oldType, &oldMore, &continued), 0);
      EXPECT_EQ(oldType, c.oldType);
      EXPECT_EQ(oldMore, c.oldMore);
      EXPECT_EQ(log.joined(),
                flag != 0 ? "4:<libst>: ST_UnconvertTypes: new types too complex to convert to "
                            "old format.\n"
                          : "");
    }
  }
  ST_SetDebugFlagFNumber(STFLAG_warnForTruncatedTypeInformation, 0);
}

class AuxOldFile : public DbgFixture {
 protected:
  // A version-20 file of the given old aux entries.
  STDbg* old_file(const std::vector<uint8_t>& types, const std::vector<uint32_t>& words) {
    HandDbg h(20, 1);
    h.table(STDBG_AUX_TYPES, static_cast<int32_t>(types.size()), [types](GFile* gf) {
      for (uint8_t t : types) gf_write_u8(gf, t);
    });
    h.table(STDBG_AUXS, static_cast<int32_t>(words.size()), [words](GFile* gf) {
      for (uint32_t w : words) gf_write_u32(gf, w);
    });
    return read(h);
  }
  STDbg* write_and_read(STDbg* d) {
    const std::string path = file("again" + std::to_string(n_++) + ".dbg");
    if (STDbg_Write(d, nullptr, path.c_str()) != 0) return nullptr;
    return STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
  }
};

TEST_F(AuxOldFile, AVersion20FileReadsBackToTheSameTypesAtTheSameOldIndexes) {
  // Type, type with q5, More-Range, continued type, Isym, sixteen
  // qualifiers, Range.
  STDbg* first = old_file(
      {0, 0, 3, 0, 1, 4, 0, 1, 2},
      {0x80081000, kFiveType, 0x1234, kSevenType, kSevenMore, 42, kSixteenType, kSixteenMore, 7});
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->auxCount, 11);
  ASSERT_EQ(first->iAuxIndirectCount, 9);
  testsupport::MessageLog log;
  STDbg* again = write_and_read(first);
  ASSERT_NE(again, nullptr) << log.joined();
  // The written file holds the nine old entries and two Unknown-At fillers
  // up to the eleven entries the table had: they read back as themselves
  // after the converted entries.
  ASSERT_EQ(again->auxCount, 13);
  ASSERT_EQ(again->iAuxIndirectCount, 11);
  for (int32_t k = 0; k < 11; ++k) {
    EXPECT_EQ(again->auxTypes[k], first->auxTypes[k]) << k;
    EXPECT_EQ(again->auxs[k], first->auxs[k]) << k;
  }
  for (int32_t k = 11; k < 13; ++k) {
    EXPECT_EQ(again->auxTypes[k], ST_AUX_UNKNOWN_AT) << k;
    EXPECT_EQ(again->auxs[k], 0u) << k;
  }
  for (int32_t i = 0; i < 9; ++i)
    EXPECT_EQ(STDbg_RealIAuxFromIAux(again, i), STDbg_RealIAuxFromIAux(first, i)) << i;
  EXPECT_EQ(log.size(), 0u) << log.joined();
  STDbg_DetachFrom(again);
  STDbg_DetachFrom(first);
}

TEST_F(AuxOldFile, ATypeTooComplexIsPaddedAndReportedUnderFlag46) {
  // Read as Type-Info, More-Type-Info, More-Type-Info2, Range.
  STDbg* d = old_file({0, 1, 2}, {kSixteenType, kSixteenMore, 7});
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->auxCount, 4);
  ASSERT_EQ(d->auxTypes[2], ST_AUX_MORE_TYPE_INFO2);
  // Three more qualifiers (code 3): nineteen. Built in memory, without old
  // indexes: each new entry is one old entry.
  d->auxs[2] |= 0x333u << 20;
  d->iAuxIndirectCount = 0;
  ST_SetDebugFlagFNumber(STFLAG_warnForTruncatedTypeInformation, 1);
  testsupport::MessageLog log;
  STDbg* again = write_and_read(d);
  ST_SetDebugFlagFNumber(STFLAG_warnForTruncatedTypeInformation, 0);
  ASSERT_NE(again, nullptr) << log.joined();
  EXPECT_EQ(log.joined(),
            "4:<libst>: ST_UnconvertTypes: new types too complex to convert to old format.\n");
  // The sixteen qualifiers the old form holds, the filler where the third
  // entry was, and the Range where it was.
  const uint8_t types[] = {0, 1, 13, ST_AUX_UNKNOWN_AT, 2};
  ASSERT_EQ(again->auxCount, 5);
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(again->auxTypes[k], types[k]) << k;
  EXPECT_EQ(again->auxs[0], d->auxs[0]);
  EXPECT_EQ(again->auxs[1], d->auxs[1]);
  EXPECT_EQ(again->auxs[2], d->auxs[2] & 0xFFFFFu);
  EXPECT_EQ(again->auxs[4], 7u);
  STDbg_DetachFrom(again);
  STDbg_DetachFrom(d);
}

TEST_F(AuxOldFile, BrokenTypeChainsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> types;  // replacing the read entries' types
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stray more type",
       {1, 1},
       "STDbg_AuxTableIO<write>: got more type (atMoreType) without type.\n"},
      {"stray more2",
       {13, 2},
       "STDbg_AuxTableIO<write>: got more type (atMoreType2) without type.\n"},
      {"continued into a range",
       {0, 2},
       "STDbg_AuxTableIO<write>: type continued, but not in aux table.\n"},
  };
  for (const Case& c : cases) {
    // Type-Info with q5 (its more bit set) and the More-Type-Info.
    STDbg* d = old_file({0}, {0x00101002});
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->auxCount, 2);
    for (size_t k = 0; k < c.types.size(); ++k) d->auxTypes[k] = c.types[k];
    testsupport::MessageLog log;
    EXPECT_EQ(STDbg_Write(d, nullptr, file("bad.dbg").c_str()), 1) << c.what;
    EXPECT_TRUE(log.has(kError, "<libst>: " + c.message)) << c.what << ": " << log.joined();
    STDbg_DetachFrom(d);
  }
  // A Type-Info whose more bit points past the end.
  STDbg* d = old_file({0}, {0x00101002});
  ASSERT_NE(d, nullptr);
  d->auxCount = d->auxTypeCount = 1;
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_Write(d, nullptr, file("end.dbg").c_str()), 1);
  EXPECT_TRUE(log.has(
      kError, "<libst>: STDbg_AuxTableIO<write>: ran out of auxes looking for more info.\n"))
      << log.joined();
  STDbg_DetachFrom(d);
}

}  // namespace
}  // namespace sttest
