// Direct formatting against the format engine: every conversion over a
// seeded sweep and the edges (zero, all ones, negatives, exact ties, range
// limits, values wider than the field).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/format/gen_direct.h"
#include "base/format/mt_vsprintf.h"

namespace {

template <typename... Args>
std::string engine(const char* format, Args... args) {
  char buf[512];
  gen_snprintf(buf, sizeof buf, format, args...);
  return buf;
}

template <typename Put, typename T>
std::string direct(Put put, T value) {
  char buf[64];
  char* end = put(buf, value);
  return std::string(buf, end);
}

// The widths of values the sweep draws: every bit length, so every digit
// count is met, with random low bits.
uint64_t random_width(std::mt19937_64& rng) {
  const uint32_t bits = static_cast<uint32_t>(rng() % 65);
  if (bits == 0) return 0;
  const uint64_t top = uint64_t{1} << (bits - 1);
  return top | (rng() & (top - 1));
}

TEST(FormatDirect, IntegersMatchTheEngine) {
  std::vector<uint64_t> values = {0,
                                  1,
                                  9,
                                  10,
                                  99,
                                  100,
                                  0x7FFFFFFF,
                                  0x80000000,
                                  0xFFFFFFFF,
                                  0x100000000ull,
                                  9999999999999999999ull,
                                  10000000000000000000ull,
                                  0x7FFFFFFFFFFFFFFFull,
                                  0x8000000000000000ull,
                                  0xFFFFFFFFFFFFFFFFull};
  std::mt19937_64 rng(0xd1ec7);
  for (int i = 0; i < 10000; ++i) values.push_back(random_width(rng));
  for (uint64_t v : values) {
    SCOPED_TRACE(v);
    const auto s = static_cast<int64_t>(v);
    const auto s32 = static_cast<int32_t>(v);
    const auto u32 = static_cast<uint32_t>(v);
    // Negated with wrap-around, so the most negative values stay as they are.
    const auto neg = static_cast<int64_t>(0 - v);
    const auto neg32 = static_cast<int32_t>(0u - u32);
    EXPECT_EQ(direct(gen_put_u64, v), engine("%I64u", v));
    EXPECT_EQ(direct(gen_put_i64, s), engine("%I64d", s));
    EXPECT_EQ(direct(gen_put_i64, neg), engine("%I64d", neg));
    EXPECT_EQ(direct(gen_put_hex64, v), engine("%I64x", v));
    EXPECT_EQ(direct(gen_put_hex08, u32), engine("%08x", u32));
    EXPECT_EQ(direct(gen_put_i32_w2, s32), engine("%2d", s32));
    EXPECT_EQ(direct(gen_put_i32_w2, neg32), engine("%2d", neg32));
  }
}

TEST(FormatDirect, IntegerEdgesByHand) {
  // The field widths: %2d pads one character and lets more through;
  // %08x always gives eight digits of a 32-bit value.
  EXPECT_EQ(direct(gen_put_i32_w2, 0), " 0");
  EXPECT_EQ(direct(gen_put_i32_w2, 7), " 7");
  EXPECT_EQ(direct(gen_put_i32_w2, -7), "-7");
  EXPECT_EQ(direct(gen_put_i32_w2, 12345), "12345");
  EXPECT_EQ(direct(gen_put_i32_w2, INT32_MIN), "-2147483648");
  EXPECT_EQ(direct(gen_put_hex08, 0xABCu), "00000abc");
  EXPECT_EQ(direct(gen_put_hex08, 0xFFFFFFFFu), "ffffffff");
  EXPECT_EQ(direct(gen_put_hex64, 0), "0");
  EXPECT_EQ(direct(gen_put_hex64, ~uint64_t{0}), "ffffffffffffffff");
  EXPECT_EQ(direct(gen_put_u64, ~uint64_t{0}), "18446744073709551615");
  EXPECT_EQ(direct(gen_put_i64, INT64_MIN), "-9223372036854775808");
}

// %.9f directly where it can be, else through the engine, as callers do.
std::string fixed9(double v, bool* direct_used = nullptr) {
  char buf[64];
  char* end = gen_put_fixed9(buf, v);
  if (direct_used != nullptr) *direct_used = end != nullptr;
  if (end == nullptr) return engine("%.9f", v);
  EXPECT_LE(end - buf, kGenFixed9Max);
  return std::string(buf, end);
}

void expect_fixed9_matches(double v) {
  SCOPED_TRACE(testing::Message() << std::hexfloat << v);
  bool used = false;
  EXPECT_EQ(fixed9(v, &used), engine("%.9f", v));
  // Every finite value below 1e8 takes the direct road.
  EXPECT_EQ(used, std::isfinite(v) && std::fabs(v) < 1e8);
}

TEST(FormatDirect, Fixed9MatchesTheEngine) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                0.0000000005,
                                0.0000000004999,
                                0.9999999995,
                                9.9999999996,
                                std::nextafter(1e8, 0.0),
                                -std::nextafter(1e8, 0.0),
                                1e8,
                                123456789.123,
                                1e300,
                                max,
                                -max,
                                tiny,
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::bit_cast<double>(~uint64_t{0})};
  // Exact ties of the ninth place: odd multiples of 2^-10 end in a 5 at the
  // tenth.
  for (int64_t j = 1; j < 4096; j += 2) {
    values.push_back(static_cast<double>(j) / 1024.0);
    values.push_back(-static_cast<double>(j) / 1024.0);
    values.push_back(static_cast<double>(j * 7919 + 1000000 * 1024) / 1024.0);
  }
  std::mt19937_64 rng(0xf1c5d9);
  for (int i = 0; i < 10000; ++i) {
    // Any bit pattern; times as the log computes them (ticks over a
    // frequency, over the sub-ticks); magnitudes across the direct range.
    values.push_back(std::bit_cast<double>(rng()));
    const double ticks = static_cast<double>(random_width(rng));
    const double frequency = static_cast<double>(1 + rng() % 4000000000u);
    values.push_back(ticks / frequency / static_cast<double>(uint64_t{1} << (rng() % 40)));
    const double unit = std::ldexp(1.0, static_cast<int>(rng() % 120) - 93);
    values.push_back(static_cast<double>(rng() >> 11) / 9007199254740992.0 * unit);
  }
  for (double v : values) expect_fixed9_matches(v);
}

TEST(FormatDirect, Fixed9ByHand) {
  // 1/1024 = 0.0009765625 is a tie: the engine rounds it up, where the C
  // library would keep the even 2.
  EXPECT_EQ(fixed9(1.0 / 1024), "0.000976563");
  EXPECT_EQ(fixed9(-3.0 / 1024), "-0.002929688");
  EXPECT_EQ(fixed9(-0.0), "-0.000000000");
  EXPECT_EQ(fixed9(1.5), "1.500000000");
  EXPECT_EQ(fixed9(9.9999999996), "10.000000000");  // the carry adds a digit
  EXPECT_EQ(fixed9(std::nextafter(1e8, 0.0)), "99999999.999999985");
  bool used = true;
  EXPECT_EQ(fixed9(std::numeric_limits<double>::infinity(), &used), "inf");
  EXPECT_FALSE(used);
}

}  // namespace
