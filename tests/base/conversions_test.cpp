// Integer readers, CRCs, hex, escapes and quoting, byte order and counted
// stream copies.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genconv.h"
#include "support/child.h"

namespace {

// Copies a string returned by the library and releases it with gen_free_hook. The text for null
// keeps it apart from an empty result.
std::string take(char* p) {
  std::string s = p != nullptr ? p : "<null>";
  gen_free_hook(p);
  return s;
}

// --- integer readers ---

struct IntCase {
  const char* text;
  int32_t base;
  int64_t value;
  int32_t end;  // offset of *end
  int err;      // errno afterwards (0 before)
};

TEST(Conversions, SignedReader) {
  // In " -0x1F" with base 0 the space, sign and prefix are passed, then 1 * 16 + 15 gives -31 with
  // the end at 6. In "019" the leading zero selects octal, so reading stops at the 9 with value 1.
  // The negative limit is one larger than the positive one, so -9223372036854775808 raises no
  // ERANGE. Bases 1 and 37 give EINVAL and leave the end at the start.
  const IntCase cases[] = {
      {" -0x1F", 0, -31, 6, 0},
      {"0x", 16, 0, 0, 0},  // no digit after the prefix: nothing read
      {"0x", 0, 0, 0, 0},
      {"9223372036854775808", 10, INT64_MAX, 19, ERANGE},
      {"-9223372036854775808", 10, INT64_MIN, 20, 0},
      {"-9223372036854775809", 10, INT64_MIN, 20, ERANGE},
      {"99999999999999999999999x", 10, INT64_MAX, 23, ERANGE},  // digits go on after overflow
      {"\b12", 10, 12, 3, 0},  // backspace is skipped like white space
      {"\xA0"
       "12",
       10, 0, 0, 0},
      {"017", 0, 15, 3, 0},
      {"019", 0, 1, 2, 0},
      {"+z", 36, 35, 2, 0},
      {"12", 37, 0, 0, EINVAL},
      {"12", 1, 0, 0, EINVAL},
      {"", 10, 0, 0, 0},
      {"-", 10, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char* end = nullptr;
    // Success is expected to leave errno as it was, so it must be cleared before the call.
    errno = 0;
    EXPECT_EQ(gen_strtoll(c.text, &end, c.base), c.value);
    EXPECT_EQ(end - c.text, c.end);
    EXPECT_EQ(errno, c.err);
  }
}

TEST(Conversions, UnsignedReaders) {
  char* end = nullptr;
  errno = 0;
  EXPECT_EQ(gen_strtoull("18446744073709551616", &end, 10), UINT64_MAX);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  // A minus sign negates modulo 2^64, so -1 becomes the largest value without a range error.
  EXPECT_EQ(gen_strtoull("-1", &end, 10), UINT64_MAX);
  EXPECT_EQ(errno, 0);
  const char* t = "5";
  EXPECT_EQ(gen_strtoull(t, &end, 37), 0u);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(end, t);
  errno = 0;
  EXPECT_EQ(gen_strtoull("ffffffffffffffff", nullptr, 16), UINT64_MAX);
  EXPECT_EQ(errno, 0);

  // The 32-bit reader saturates at 2^32-1 instead of wrapping.
  struct Case {
    const char* text;
    int32_t base;
    uint32_t value;
    int err;
  } cases32[] = {
      {"4294967295", 10, 4294967295u, 0},
      {"4294967296", 10, 4294967295u, ERANGE},
      {"99999999999", 10, 4294967295u, ERANGE},
      {"-1", 10, 4294967295u, 0},
      {"-4294967296", 10, 4294967295u, ERANGE},
      {" 0x10", 0, 16, 0},
      {"\v7", 10, 7, 0},
  };
  // The range check applies to the digits before the sign: -1 wraps to 4294967295 without an
  // error, but -4294967296 has a magnitude above 2^32-1 and saturates with ERANGE.
  for (const auto& c : cases32) {
    errno = 0;
    EXPECT_EQ(gen_strtoul(c.text, nullptr, c.base), c.value) << c.text;
    EXPECT_EQ(errno, c.err) << c.text;
  }
  // The same 32 bits read as a signed number: 4294967295 is -1.
  EXPECT_EQ(gen_strtoul_int("4294967295", nullptr, 10), -1);
  // The end pointer first gets a value that is not null, so the check below proves that the reader
  // stored null. Unlike the 64-bit readers, this one accepts a null text.
  end = reinterpret_cast<char*>(&end);
  EXPECT_EQ(gen_strtoul(nullptr, &end, 10), 0u);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(gen_abs64(-5), 5);
  EXPECT_EQ(gen_abs64(7), 7);
}

TEST(Conversions, ReadersAgreeWithTheRuntime) {
  // Random decimal, octal and hex texts; "0x" without a digit after it is
  // left out (the runtime reads the 0, we read nothing).
  std::mt19937_64 rng(1123);
  const int bases[] = {0, 8, 10, 16};
  for (int i = 0; i < 20000; ++i) {
    int base = bases[rng() % 4];
    std::string text(rng() % 3, ' ');
    if (rng() % 3 == 0) text += rng() % 2 ? '-' : '+';
    // The form is 0 for decimal, 1 for octal and 2 for hex digits. Base 0 may get any of them,
    // while the other bases get the form that fits.
    int form = base == 0 ? static_cast<int>(rng() % 3) : (base == 8 ? 1 : base == 10 ? 0 : 2);
    const char* digits = form == 0   ? "0123456789"
                         : form == 1 ? "01234567"
                                     : "0123456789abcdefABCDEF";
    // The hex table has 22 characters, since a to f appear in both cases.
    size_t nd = form == 0 ? 10 : form == 1 ? 8 : 22;
    if (form == 1) text += '0';
    // Base 0 needs the prefix to recognise hex; for base 16 it is optional and added about half
    // the time.
    if (form == 2 && (base == 0 || rng() % 2)) text += rng() % 2 ? "0x" : "0X";
    // At least one digit always follows the prefix. Up to 24 digits go past 64 bits in all three
    // forms, so saturation is compared too.
    int len = 1 + static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) text += digits[rng() % nd];
    // Neither z nor q is a digit in these bases, so the end pointer must stop before it.
    if (rng() % 2) text += "zq"[rng() % 2];

    char *ours_end, *their_end;
    errno = 0;
    int64_t ours = gen_strtoll(text.c_str(), &ours_end, base);
    // Saved here because the runtime's call below uses the same errno.
    int ours_errno = errno;
    errno = 0;
    long long theirs = std::strtoll(text.c_str(), &their_end, base);
    ASSERT_EQ(ours, theirs) << text << " base " << base;
    ASSERT_EQ(ours_end, their_end) << text;
    ASSERT_EQ(ours_errno, errno) << text;

    errno = 0;
    uint64_t uours = gen_strtoull(text.c_str(), &ours_end, base);
    ours_errno = errno;
    errno = 0;
    unsigned long long utheirs = std::strtoull(text.c_str(), &their_end, base);
    ASSERT_EQ(uours, utheirs) << text << " base " << base;
    ASSERT_EQ(ours_end, their_end) << text;
    ASSERT_EQ(ours_errno, errno) << text;
  }
}

struct FatalCase {
  const char* scenario;
  const char* message;
};

TEST(Conversions, NullTextsAndBadArgumentsEndTheProcess) {
  const FatalCase cases[] = {
      {"strtoll-null", "gen_strtoll(): str is NULL"},
      {"strtoull-null", "gen_strtoull(): str is NULL"},
      {"str64-null", "gen_str64(): Buffer to fill is NULL"},
      {"str64-letter", "gen_str64(): Unrecognized format character"},
  };
  std::string probe = std::string(VANTREL_PROBE_DIR) + "/conv_probe";
  for (const auto& c : cases) {
    // These calls end the process, so each runs in a child, and the exit status and message are
    // checked from outside.
    auto r = testsupport::run_child(probe, {probe, c.scenario});
    EXPECT_EQ(r.exit_status, 1) << c.scenario;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.scenario << ": " << r.err;
  }
}

// --- CRCs ---

TEST(Conversions, Crc32) {
  EXPECT_EQ(gen_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(gen_crc32("", 0), 0u);
  // Continuing over pieces equals the whole.
  uint32_t state = gen_crc32_continue("12345", 5, 0xFFFFFFFF);
  // The continuing form works on the raw register: it starts from all ones, and the caller inverts
  // the result at the end.
  state = gen_crc32_continue("6789", 4, state);
  EXPECT_EQ(~state, 0xCBF43926u);

  std::mt19937 rng(32);
  for (int i = 0; i < 200; ++i) {
    std::vector<unsigned char> data(rng() % 600);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    // zlib computes the same CRC, so it serves as the reference for random data of up to 599
    // bytes.
    ASSERT_EQ(gen_crc32(data.data(), static_cast<int64_t>(data.size())),
              crc32(0, data.data(), static_cast<uInt>(data.size())))
        << data.size();
  }
}

TEST(Conversions, MsbFirstCrc) {
  // Into a zero state, a set last data bit brings in the polynomial once.
  uint32_t state = 0;
  const unsigned char one = 0x01;
  // The byte enters at the top of the register, as 0x01000000. Seven shifts bring its bit to the
  // top, and the eighth shifts it out and brings in the polynomial.
  gen_crc32_msb_update(&one, 1, &state, 0x04C11DB7);
  EXPECT_EQ(state, 0x04C11DB7u);
  // The non-reflected CRC-32 (CRC-32/BZIP2) through the same routine.
  state = 0xFFFFFFFF;
  gen_crc32_msb_update("123456789", 9, &state, 0x04C11DB7);
  EXPECT_EQ(~state, 0xFC891918u);
  uint32_t a = 0, b = 0;
  gen_crc32_msb("abc", 3, &a);
  // The short form is the general routine with the polynomial 0x10211021.
  gen_crc32_msb_update("abc", 3, &b, 0x10211021);
  EXPECT_EQ(a, b);
}

// --- hexadecimal ---

TEST(Conversions, Hex) {
  const unsigned char one = 0x1F;
  // The low half of a byte is written first: 0x1F becomes f1 and 0xAB becomes ba. The decoder
  // reads in the same order.
  EXPECT_EQ(take(gen_hex_encode(&one, 1)), "f1");
  const unsigned char bytes[] = {0x00, 0xAB, 0x10};
  EXPECT_EQ(take(gen_hex_encode(bytes, 3)), "00ba01");
  EXPECT_EQ(take(gen_hex_encode(bytes, 0)), "");

  int32_t count = -1;
  uint8_t* d = gen_hex_decode("f1", &count);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(d[0], 0x1F);
  gen_free_hook(d);
  d = gen_hex_decode("00BA01x", &count);  // the odd last character is ignored
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::memcmp(d, bytes, 3), 0);
  gen_free_hook(d);
  // A bad digit gives null, yet the count is still set to the number of pairs, here 1. Empty input
  // gives null too, with a count of 0.
  EXPECT_EQ(gen_hex_decode("g1", &count), nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(gen_hex_decode("", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(gen_hex_value('F'), 15);
  EXPECT_EQ(gen_hex_value('g'), -1);
}

// --- escapes and quotes ---

TEST(Conversions, ParseEscape) {
  // Hex escapes take at most two digits and octal ones three, so \1012 stops after \101 and gives
  // 65. \777 is 511 and is cut to its low byte, 0xFF. \x without a digit gives 0 and moves past
  // the x, and a lone backslash gives 0 and moves by one.
  struct Case {
    const char* text;
    int value;
    int advance;
  } cases[] = {
      {"\\x41z", 0x41, 4}, {"\\101", 65, 4}, {"\\1012", 65, 4}, {"\\777", 0xFF, 4}, {"\\xz", 0, 2},
      {"\\n", 10, 2},      {"\\v", 11, 2},   {"\\\"", '"', 2},  {"\\?", '?', 2},    {"\\q", 'q', 2},
      {"\\", 0, 1},        {"a", 'a', 1},    {"\\x4G", 4, 3},
  };
  for (const auto& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(gen_parse_escape(&p), c.value) << c.text;
    EXPECT_EQ(p - c.text, c.advance) << c.text;
  }
}

TEST(Conversions, QuotingAndUnquoting) {
  EXPECT_EQ(take(gen_quote_double("a\"")), "\"a\\\"\"");
  EXPECT_EQ(take(gen_quote_single("it's \\")), "'it\\'s \\\\'");
  EXPECT_EQ(take(gen_quote_double("\"'")), "\"\\\"\\'\"");  // both quotes escaped
  // Quoting leaves control characters as they are, whereas gen_escape_string turns a tab into \t.
  EXPECT_EQ(take(gen_quote_double("tab\there")), "\"tab\there\"");
  EXPECT_EQ(take(gen_escape_string("\x01\a\b\t\n\v\f\r\x04")), "\\1\\a\\b\\t\\n\\v\\f\\r\x04");
  EXPECT_EQ(take(gen_quote_string(nullptr, '"', 0)), "<null>");

  EXPECT_EQ(take(gen_unquote("\"a\\\"b\"")), "a\"b");
  EXPECT_EQ(take(gen_unquote("'x\\ty'")), "x\ty");
  EXPECT_EQ(take(gen_unquote("")), "");
  // Escapes are resolved even where the text has no quotes.
  EXPECT_EQ(take(gen_unquote("a\\x41")), "aA");
  // With the last argument 0 escapes stay unresolved, while the quote character is dropped even in
  // the middle of the text.
  EXPECT_EQ(take(gen_unquote_ex("a\"b\\n", '"', 0)), "ab\\n");
  EXPECT_EQ(take(gen_unquote_single("'a'b'")), "ab");
  EXPECT_EQ(take(gen_unquote_double("\"\\101\"")), "A");
  // Quotes are kept here; just the escapes are resolved.
  EXPECT_EQ(take(gen_unescape_string("\"a\\\\")), "\"a\\");
  EXPECT_EQ(take(gen_unquote(nullptr)), "<null>");

  // Round trip through escaping.
  const char* raw = "a \"b\" 'c' \\d\t\n";
  // The temporary string from the inner take lives until the end of the full expression, so its
  // c_str stays valid during the outer call.
  EXPECT_EQ(take(gen_unquote(take(gen_quote_double(raw)).c_str())), raw);
  EXPECT_EQ(take(gen_unescape_string(take(gen_escape_string(raw)).c_str())), raw);

  EXPECT_EQ(gen_needs_quotes("a b"), 1);
  EXPECT_EQ(gen_needs_quotes("a\"b"), 1);
  EXPECT_EQ(gen_needs_quotes("ab"), 0);
  EXPECT_EQ(gen_needs_quotes(nullptr), 0);
  EXPECT_EQ(take(gen_quote_if_needed("ab", 1)), "ab");
  EXPECT_EQ(take(gen_quote_if_needed("a \"b", 1)), "\"a \\\"b\"");
  // The last argument chooses double quotes for 1 and single quotes for 0. The backslash stays
  // single here, though gen_quote_single above doubles it.
  EXPECT_EQ(take(gen_quote_if_needed("a \\b", 0)), "'a \\b'");

  // Single quotes keep escapes as written, while the double-quoted text below has them resolved. A
  // missing closing quote is tolerated, but without an opening one the text is returned unchanged.
  EXPECT_EQ(take(gen_strip_quotes("'a\\n'")), "a\\n");
  EXPECT_EQ(take(gen_strip_quotes("'abc")), "abc");
  EXPECT_EQ(take(gen_strip_quotes("'")), "");
  EXPECT_EQ(take(gen_strip_quotes("\"a\\n\"")), "a\n");
  EXPECT_EQ(take(gen_strip_quotes("plain'")), "plain'");
}

// --- byte order ---

TEST(Conversions, ByteOrder) {
  unsigned char b[4];
  // The last argument is 1 for most significant byte first and 0 for least significant first,
  // whatever the host's own order.
  EXPECT_EQ(gen_store_u32(0x11223344, b, 1), 1);
  EXPECT_EQ(std::memcmp(b, "\x11\x22\x33\x44", 4), 0);
  EXPECT_EQ(gen_store_u32(0x11223344, b, 0), 1);
  EXPECT_EQ(std::memcmp(b, "\x44\x33\x22\x11", 4), 0);
  EXPECT_EQ(gen_store_u32(1, nullptr, 0), 0);
  uint32_t v = 0;
  // The buffer now holds 44 33 22 11, so reading it in the order it was written gives the value
  // back, and the other order gives it reversed.
  EXPECT_EQ(gen_load_u32(b, &v, 0), 1);
  EXPECT_EQ(v, 0x11223344u);
  EXPECT_EQ(gen_load_u32(b, &v, 1), 1);
  EXPECT_EQ(v, 0x44332211u);
  EXPECT_EQ(gen_load_u32(nullptr, &v, 1), 0);
  EXPECT_EQ(gen_load_u32(b, nullptr, 1), 0);

  EXPECT_EQ(gen_bswap16(0x1122), 0x2211);
  EXPECT_EQ(gen_bswap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(gen_bswap64(0x1122334455667788ull), 0x8877665544332211ull);

  unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes are reversed inside each unit of 4, while the units keep their places.
  EXPECT_EQ(gen_switch_endian(buf, 8, 4), 1);
  const unsigned char want[8] = {4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(std::memcmp(buf, want, 8), 0);
}

TEST(Conversions, SwitchEndianRefusesUnevenUnits) {
  // The message checked below starts with this name.
  gen_set_program_name("prog");
  unsigned char buf[6] = {1, 2, 3, 4, 5, 6};
  // 6 is not a multiple of 4, and a unit of 0 must be refused before it is used as a divisor.
  for (uint64_t unit : {4u, 0u}) {
    testsupport::CaptureFd cap(2);
    EXPECT_EQ(gen_switch_endian(buf, 6, unit), 0);
    EXPECT_EQ(cap.take(),
              "prog: error: [gen_switch_endian] null buf or unit_size does not divide buf_size "
              "evenly\n");
  }
  const unsigned char same[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(buf, same, 6), 0);
  // The null buffer's message is captured as well, to keep it out of the test output, but its text
  // is not compared.
  testsupport::CaptureFd cap(2);
  EXPECT_EQ(gen_switch_endian(nullptr, 8, 4), 0);
  cap.take();
}

// --- streams ---

class StreamCopy : public testing::Test {
 protected:
  // Writes the content to a file and opens it again for reading from the start. The file is always
  // named in, which ShortWriteIsReported relies on.
  FILE* open_input(const std::string& content) {
    std::string path = dir_.file("in");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return std::fopen(path.c_str(), "rb");
  }
  std::string output_of(FILE* out) {
    // A stream must be flushed or repositioned between writing and reading, and the output has to
    // be opened with w+b for this to work.
    std::fflush(out);
    std::rewind(out);
    std::string s;
    // The character is held in an int, so a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(out)) != EOF;) s += static_cast<char>(c);
    return s;
  }
  testsupport::TempDir dir_;
};

TEST_F(StreamCopy, OddCountDropsTheFillerByte) {
  FILE* in = open_input("abcdEF");
  FILE* out = std::fopen(dir_.file("out").c_str(), "w+b");
  EXPECT_EQ(gen_copy_stream_bytes(in, out, 3), 0);
  EXPECT_EQ(std::ftell(in), 4);                      // three copied, one filler read
  // A count of -1 copies up to the end of the input. The d was read as filler, so the output
  // continues with EF.
  EXPECT_EQ(gen_copy_stream_bytes(in, out, -1), 0);  // the rest
  EXPECT_EQ(output_of(out), "abcEF");
  std::fclose(in);
  std::fclose(out);
}

TEST_F(StreamCopy, LargeCopiesAndEarlyEnd) {
  std::string big(5000, 'x');
  big[4999] = 'y';
  FILE* in = open_input(big);
  FILE* out = std::fopen(dir_.file("out").c_str(), "w+b");
  EXPECT_EQ(gen_copy_stream_bytes(in, out, 4000), 0);
  // A premature end returns -1, but the 1000 bytes that were there are still written, so the
  // output equals the whole input. The y in last place shows that the tail arrived.
  EXPECT_EQ(gen_copy_stream_bytes(in, out, 2000), -1);  // only 1000 left
  EXPECT_EQ(output_of(out), big);
  std::fclose(in);
  std::fclose(out);
}

TEST_F(StreamCopy, ShortWriteIsReported) {
  FILE* in = open_input("abc");
  // The input file itself serves as the output, since it exists and can be opened read-only.
  FILE* out = std::fopen(dir_.file("in").c_str(), "rb");  // read-only: writes fail
  EXPECT_EQ(gen_copy_stream_bytes(in, out, 3), -2);
  std::fclose(in);
  std::fclose(out);
}

}  // namespace
