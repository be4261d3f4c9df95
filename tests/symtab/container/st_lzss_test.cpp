// The LZSS coder of PACK blocks and the run-length encoder.
#include "symtab/container/st_lzss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lzss/lzss_inputs.h"
#include "support/lzss_tree_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

void collect(void* context, uint8_t byte) { static_cast<Bytes*>(context)->push_back(byte); }

Bytes encode(const Bytes& in) {
  Bytes out;
  ST_LzssCompress(in.data(), static_cast<int32_t>(in.size()), collect, &out);
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Vector {
  const char* name;
  Bytes plain;
  Bytes coded;
};

const Vector kVectors[] = {
    {"literals", text("abcde"), {0x1F, 0x61, 0x62, 0x63, 0x64, 0x65}},
    {"long_run", Bytes(20, 0x78), {0x05, 0x78, 0xEE, 0xFF, 0x78}},
    {"zero_ring", Bytes(5, 0), {0x00, 0xDC, 0xF2}},
    {"no_two_byte_match", text("aaa"), {0x07, 0x61, 0x61, 0x61}},
    {"overlapping_match", text("abcabcabcabc"), {0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6}},
};

TEST(StLzss, EncodesAndDecodesTheKnownVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(encode(v.plain), v.coded) << v.name;
    Bytes out(v.plain.size() + 8, 0xEE);
    int32_t n = ST_LzssDecode(v.coded.data(), static_cast<int32_t>(v.coded.size()), out.data(),
                              static_cast<int32_t>(out.size()), nullptr);
    ASSERT_EQ(n, static_cast<int32_t>(v.plain.size())) << v.name;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), v.plain) << v.name;
  }
}

TEST(StLzss, AnEarlierEncodeDoesNotChangeTheOutput) {
  // A long encode leaves every ring position and its mirror non-zero.
  std::mt19937 rng(7);
  Bytes noise(20000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng() | 1);
  encode(noise);
  for (const Vector& v : kVectors) EXPECT_EQ(encode(v.plain), v.coded) << v.name;
}

// The encoder must give the tree encoder's bytes exactly: files written
// elsewhere are compared byte for byte, and the match it picks among equal
// candidates is the tree's.
TEST(StLzss, SameBytesAsTheTreeEncoderOnSeededInputs) {
  testsupport::LzssInputRng rng(26);
  for (int round = 0; round < 10000; ++round) {
    // Mostly short inputs, some past the 4096-byte ring, a few several
    // rings long; alphabets from one byte value to all of them, with copies
    // of earlier stretches mixed in so that long and full-length matches
    // occur.
    uint32_t kind = rng.below(20);
    size_t size = kind < 14 ? rng.below(600) : kind < 19 ? 600 + rng.below(5400) : 6000 + rng.below(14000);
    const uint32_t alphabets[] = {1, 2, 3, 4, 16, 256};
    uint32_t alphabet = alphabets[rng.below(6)];
    uint8_t base = static_cast<uint8_t>(rng.below(256));
    Bytes in;
    in.reserve(size);
    while (in.size() < size) {
      if (in.size() > 20 && rng.below(4) == 0) {
        size_t from = rng.below(static_cast<uint32_t>(in.size()));
        size_t n = 1 + rng.below(40);
        for (size_t k = 0; k < n && in.size() < size; ++k) in.push_back(in[from + k]);
      } else {
        in.push_back(static_cast<uint8_t>(base + rng.below(alphabet)));
      }
    }
    Bytes want = testsupport::lzss_tree_reference_encode(in.data(), static_cast<int32_t>(in.size()));
    ASSERT_EQ(encode(in), want) << "round " << round << ", " << size << " bytes";
  }
}

TEST(StLzss, SameBytesAsTheTreeEncoderOnTheBenchmarkInputs) {
  // The benchmark's generators, shorter; the benchmark checks its full
  // inputs the same way before timing them.
  const size_t kSize = 1 << 20;
  const Bytes inputs[] = {testsupport::lzss_text_like(kSize), testsupport::lzss_random(kSize),
                          testsupport::lzss_zeros(kSize)};
  for (const Bytes& in : inputs)
    EXPECT_EQ(encode(in),
              testsupport::lzss_tree_reference_encode(in.data(), static_cast<int32_t>(in.size())));
}

// Shapes that drive the match finder's rare paths: runs of one byte (equal
// keys replacing each other), short periods (few keys, long equal runs in
// key order), periods around the 18-byte key length, sizes around the ring
// and its start offset (the ring wraps and the last keys read bytes left
// from a ring earlier), zeros that match the zero-filled ring from the first
// byte, and incompressible bytes.
TEST(StLzss, SameBytesAsTheTreeEncoderOnAdversarialShapes) {
  struct Shape {
    const char* name;
    Bytes (*make)(size_t size);
  };
  const Shape shapes[] = {
      {"zeros", [](size_t n) { return Bytes(n, 0); }},
      {"one_byte_run", [](size_t n) { return Bytes(n, 0xA5); }},
      {"runs_with_breaks",
       [](size_t n) {
         Bytes b;
         testsupport::LzssInputRng rng(3);
         while (b.size() < n) {
           b.insert(b.end(), 1 + rng.below(60), static_cast<uint8_t>('a' + rng.below(2)));
           b.push_back(static_cast<uint8_t>(rng.below(256)));
         }
         b.resize(n);
         return b;
       }},
      {"period_2",
       [](size_t n) {
         Bytes b(n);
         for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 2 ? 0xFF : 0x00);
         return b;
       }},
      {"period_3",
       [](size_t n) {
         Bytes b(n);
         for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("xyz"[i % 3]);
         return b;
       }},
      {"periods_17_18_19",
       [](size_t n) {
         Bytes b(n);
         for (size_t i = 0; i < n; ++i) {
           size_t period = 17 + (i / 5000) % 3;
           b[i] = static_cast<uint8_t>(i % period * 7);
         }
         return b;
       }},
      {"period_4095",
       [](size_t n) {
         Bytes b(n);
         testsupport::LzssInputRng rng(5);
         for (size_t i = 0; i < n; ++i)
           b[i] = i < 4095 ? static_cast<uint8_t>(rng.below(4)) : b[i - 4095];
         return b;
       }},
      {"ascending",
       [](size_t n) {
         Bytes b(n);
         for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
         return b;
       }},
      {"random_then_run",
       [](size_t n) {
         Bytes b = testsupport::lzss_random(n / 2, 9);
         b.resize(n, 0x00);
         return b;
       }},
      {"incompressible", [](size_t n) { return testsupport::lzss_random(n, 11); }},
      {"text_like", [](size_t n) { return testsupport::lzss_text_like(n, 13); }},
  };
  const size_t sizes[] = {0, 1, 2, 3, 17, 18, 19, 4077, 4078, 4079, 4095, 4096, 4097, 4114, 8192, 8209, 20011};
  for (const Shape& shape : shapes) {
    for (size_t size : sizes) {
      Bytes in = shape.make(size);
      Bytes want =
          testsupport::lzss_tree_reference_encode(in.data(), static_cast<int32_t>(in.size()));
      ASSERT_EQ(encode(in), want) << shape.name << ", " << size << " bytes";
    }
  }
}

TEST(StLzss, DecoderLimits) {
  const Vector& v = kVectors[4];
  Bytes out(v.plain.size());
  // One byte short of the output: the item that would overflow fails it all.
  EXPECT_EQ(ST_LzssDecode(v.coded.data(), static_cast<int32_t>(v.coded.size()), out.data(),
                          static_cast<int32_t>(v.plain.size()) - 1, nullptr),
            0);
  EXPECT_EQ(ST_LzssDecode(v.coded.data(), 0, out.data(), 10, nullptr), 0);
  // A match cut off by the end of the input is not decoded.
  EXPECT_EQ(ST_LzssDecode(v.coded.data(), static_cast<int32_t>(v.coded.size()) - 1, out.data(),
                          static_cast<int32_t>(out.size()), nullptr),
            3);
  // Source bytes before the start of the output are zero.
  const uint8_t back[] = {0x00, 0x00, 0x00};  // match at position 0, 3 bytes
  uint8_t three[3] = {9, 9, 9};
  EXPECT_EQ(ST_LzssDecode(back, 3, three, 3, nullptr), 3);
  EXPECT_EQ(three[0], 0);
  EXPECT_EQ(three[2], 0);
}

int32_t progress_calls;
int32_t stop_progress() {
  ++progress_calls;
  return -1;
}

TEST(StLzss, ProgressCallbackCanStopDecoding) {
  Bytes coded = encode(Bytes(10000000, 0x41));
  Bytes out(10000000);
  progress_calls = 0;
  EXPECT_EQ(ST_LzssDecode(coded.data(), static_cast<int32_t>(coded.size()), out.data(),
                          static_cast<int32_t>(out.size()), stop_progress),
            0);
  EXPECT_EQ(progress_calls, 1);
  EXPECT_EQ(ST_LzssDecode(coded.data(), static_cast<int32_t>(coded.size()), out.data(),
                          static_cast<int32_t>(out.size()), nullptr),
            10000000);
}

TEST(StLzss, RandomRoundTrips) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 10000; ++round) {
    size_t n = rng() % (round % 100 == 0 ? 9000 : 300);
    // Small alphabets make matches; some rounds use runs and the full range.
    uint32_t alphabet = 1 + rng() % (round % 3 == 0 ? 256 : 6);
    Bytes plain(n);
    for (uint8_t& b : plain) b = static_cast<uint8_t>(rng() % alphabet);
    Bytes coded = encode(plain);
    Bytes out(n);
    int32_t got = ST_LzssDecode(coded.data(), static_cast<int32_t>(coded.size()), out.data(),
                                static_cast<int32_t>(n), nullptr);
    ASSERT_EQ(got, static_cast<int32_t>(n)) << "round " << round;
    ASSERT_EQ(out, plain) << "round " << round;
    ASSERT_LE(coded.size(), n + (n + 7) / 8) << "round " << round;
  }
}

TEST(StLzss, EncodeToBufferAndCallbackDecoder) {
  Bytes plain = text("to be or not to be, that is the question; to be");
  Bytes buffer(plain.size() * 2);
  int32_t n =
      ST_LzssEncodeToBuffer(plain.data(), static_cast<int32_t>(plain.size()), buffer.data());
  buffer.resize(static_cast<size_t>(n));
  EXPECT_EQ(buffer, encode(plain));

  static Bytes sink;
  sink.clear();
  auto emit = [](uint8_t b) -> int32_t {
    sink.push_back(b);
    return static_cast<int32_t>(sink.size());
  };
  auto fetch = [](int32_t i) -> uint8_t { return sink[static_cast<size_t>(i)]; };
  int32_t r = ST_LzssDecodeCallbacks(buffer.data(), n, emit, fetch);
  EXPECT_EQ(sink, plain);
  EXPECT_EQ(r, (4078 + static_cast<int32_t>(plain.size())) & 4095);
  EXPECT_EQ(ST_LzssDecodeCallbacks(buffer.data(), 0, emit, fetch), 0);
}

TEST(StRle, PackBitsVectors) {
  struct Case {
    Bytes plain;
    Bytes coded;
  };
  Bytes run130(130, 0x41);
  const Case cases[] = {
      {text("aaaa"), {0xFD, 0x61}},
      {text("abc"), {0x02, 0x61, 0x62, 0x63}},
      {text("abbbbc"), {0x00, 0x61, 0xFD, 0x62, 0x00, 0x63}},
      {run130, {0x81, 0x41, 0x01, 0x41, 0x41}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Bytes out;
    ST_RleEncode(c.plain.data(), static_cast<int32_t>(c.plain.size()), collect, &out);
    EXPECT_EQ(out, c.coded);
  }
  // 128 distinct bytes fill the buffer: one literal run of 128.
  Bytes distinct(129);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i);
  Bytes out;
  ST_RleEncode(distinct.data(), 129, collect, &out);
  ASSERT_EQ(out.size(), 1u + 128 + 1 + 1);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[129], 0);
  EXPECT_EQ(out[130], 128);
}

}  // namespace
