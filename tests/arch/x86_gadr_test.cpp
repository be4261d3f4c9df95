// Address-value operators, parser and formatter of the x86 decoder's unit.
#include <gtest/gtest.h>

#include <string>

#include "arch/x86_decoder.h"

namespace {

// Exercises an address value held as two 32-bit halves: comparison, arithmetic, range checks, and
// conversion from and to text. Values enter through gadr_from_u64 and leave through gadr_to_u64,
// so expectations can be plain integers. The tests first construct a ModeGuard, because the
// address width is a setting outside the values and changes how arithmetic wraps.
gadr adr(uint64_t v) {
  gadr a;
  gadr_from_u64(&a, v);
  return a;
}

// Takes what gadr_set_mode returns as the mode to go back to. The destructor restores it even if a
// test returns early, so one test's width does not reach the next.
struct ModeGuard {
  int32_t saved;
  explicit ModeGuard(int32_t mode) : saved(gadr_set_mode(mode)) {}
  ~ModeGuard() { gadr_set_mode(saved); }
};

TEST(X86Gadr, OperatorsInSixtyFourBitMode) {
  ModeGuard mode(GADR_MODE_64BIT);
  // The pair straddles the halves: adding 1 to 0x1FFFFFFFF must carry out of the low half, giving
  // high 2 and low 0.
  gadr a = adr(0x1FFFFFFFFull);
  gadr b = adr(0x200000000ull);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(b >= b);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a + int64_t{1} == b);
  gadr before = a - int64_t{1};
  EXPECT_EQ(0x1FFFFFFFEull, gadr_to_u64(&before));
  gadr c = a;
  gadr old = c++;
  EXPECT_EQ(0x1FFFFFFFFull, gadr_to_u64(&old));
  EXPECT_EQ(0x200000000ull, gadr_to_u64(&c));
  c--;
  EXPECT_EQ(0x1FFFFFFFFull, gadr_to_u64(&c));
  gadr sum = adr(0x10) + adr(0x20);
  EXPECT_EQ(0x30ull, gadr_to_u64(&sum));
  gadr diff = b - a;
  EXPECT_EQ(1ull, gadr_to_u64(&diff));
  gadr andv = adr(0xF0F0F0F0F0ull) & adr(0xFF00FF00FFull);
  EXPECT_EQ(0xF000F000F0ull, gadr_to_u64(&andv));
  gadr orv = adr(0x1) | adr(0x100000000ull);
  EXPECT_EQ(0x100000001ull, gadr_to_u64(&orv));
  // Bit 31 moves to bit 35, into the high half, and the shift right by 8 brings it back down to
  // bit 27.
  gadr shl = adr(0x80000000ull) << 4;
  EXPECT_EQ(0x800000000ull, gadr_to_u64(&shl));
  gadr shr = shl >> 8;
  EXPECT_EQ(0x8000000ull, gadr_to_u64(&shr));
  // Wrap-around: the top of the space lies just below zero.
  EXPECT_TRUE(adr(~0ull - 1) < adr(2));
  // The range is half-open: its start is inside, while its end is outside and already counts as
  // above.
  EXPECT_TRUE(x86_adrInside(adr(0x1000), adr(0x1000), adr(0x1010)));
  EXPECT_FALSE(x86_adrInside(adr(0x1010), adr(0x1000), adr(0x1010)));
  EXPECT_TRUE(x86_adrBelow(adr(0xFFF), adr(0x1000)));
  EXPECT_TRUE(x86_adrAbove(adr(0x1010), adr(0x1010)));
}

TEST(X86Gadr, ArithmeticWrapsInThirtyTwoBitMode) {
  ModeGuard mode(GADR_MODE_32BIT);
  // 0xFFFFFFFE + 3 is 0x100000001; the carry is dropped, leaving low 1 and high 0, yet the result
  // still compares as above top.
  gadr top = {0xFFFFFFFEu, 0};
  gadr next = top + int64_t{3};
  EXPECT_EQ(1u, next.low);
  EXPECT_EQ(0u, next.high);
  EXPECT_TRUE(top < next);
}

TEST(X86Gadr, ParserReadsHexWithSeparatorAndCLiterals) {
  ModeGuard mode(GADR_MODE_64BIT);
  const struct {
    const char* text;
    bool valid;
    uint32_t high, low;
  } cases[] = {
      {"0x12345678_9abcdef0", true, 0x12345678, 0x9abcdef0},
      {"0x123456789abcdef0", true, 0x12345678, 0x9abcdef0},
      {"0x10", true, 0, 0x10},
      {"0x1_00000002", true, 1, 2},
      {"0X1F", true, 0, 0x1F},
      {"42", true, 0, 42},
      {"010", true, 0, 8},
      {"0x12345678123456789", false, 0, 0},  // 17 digits
      {"0x1_123456789", false, 0, 0},        // nine low digits
      {"0xZZ", false, 0, 0},
      {"", false, 0, 0},
      {"word", false, 0, 0},
  };
  for (const auto& c : cases) {
    gadr a = x86_parseAdr(c.text);
    if (!c.valid) {
      EXPECT_TRUE(gadr_is_invalid(&a)) << c.text;
      continue;
    }
    EXPECT_EQ(c.high, a.high) << c.text;
    EXPECT_EQ(c.low, a.low) << c.text;
  }
  gadr colon = x86_parseAdr("0x1:00000002", ':');
  EXPECT_EQ(1u, colon.high);
  EXPECT_EQ(2u, colon.low);
  gadr none = x86_parseAdr(nullptr);
  EXPECT_TRUE(gadr_is_invalid(&none));
}

TEST(X86Gadr, FormatterByWidthAndSeparator) {
  ModeGuard mode(GADR_MODE_64BIT);
  gadr big = adr(0x123456789ull);
  gadr small = adr(0x1234);
  // The width counts bytes, so 4 pads to eight digits and 6 to twelve; 0 means no padding.
  EXPECT_STREQ("0x00001234", x86_formatAdr(small, 4, 0));
  EXPECT_STREQ("0x1234", x86_formatAdr(small, 2, 0));
  EXPECT_STREQ("0x0001_23456789", x86_formatAdr(big, 6, '_'));
  EXPECT_STREQ("0x000123456789", x86_formatAdr(big, 6, 0));
  EXPECT_STREQ("0x00000001_23456789", x86_formatAdr(big, 8, '_'));
  EXPECT_STREQ("0x0000000123456789", x86_formatAdr(big, 8, 0));
  EXPECT_STREQ("0x1234", x86_formatAdr(small, 0, 0));
  EXPECT_STREQ("0x1_23456789", x86_formatAdr(big, 0, '_'));
  EXPECT_STREQ("0x123456789", x86_formatAdr(big, 0, 0));
  EXPECT_STREQ("0x0", x86_formatAdr(adr(0), 0, 0));
}

}  // namespace
