// Buffer formatters: numbers, escapes, quoting, the target's error names,
// CRC-32, base64url and the enumeration formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/tables/indrt.h"
#include "base/tables/indrt_errno_table.h"

namespace {

// Runs a formatter into a guarded buffer and checks that the returned end is
// the NUL it wrote.
template <typename F>
std::string Fmt(F f) {
  char buf[128];
  // With no zero byte in the buffer beforehand, a terminator can only come from the formatter.
  std::memset(buf, 'Z', sizeof buf);
  char* end = f(buf);
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(static_cast<size_t>(end - buf), std::strlen(buf));
  return buf;
}

TEST(ValueFormatting, Numbers) {
  // The third argument is a minimum width and the fourth the padding character. A longer number is
  // never cut, as 12345 in width 3 shows, and a negative width adds no padding.
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtUInt64(b, 0, 3, '0'); }), "000");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtUInt64(b, UINT64_MAX, 0, ' '); }),
            "18446744073709551615");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtUInt64(b, 12345, 3, '0'); }), "12345");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtUInt32(b, 42, 5, '*'); }), "***42");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtUInt32(b, UINT32_MAX, -4, ' '); }), "4294967295");
  // The sign comes first and counts toward the width, so -5 in width 4 has two blanks between the
  // sign and the digit.
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtInt32(b, -5, 4); }), "-  5");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtInt32(b, 5, 4); }), "   5");
  // The smallest value has no positive counterpart in its own type, so its digits cannot be had by
  // plain negation.
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtInt32(b, INT32_MIN, 0); }), "-2147483648");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtInt64(b, INT64_MIN, 0); }), "-9223372036854775808");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtInt64(b, -1, -3); }), "-1");

  // A positive width includes the "0x": width 10 leaves eight digits. A negative width drops the
  // prefix and counts digits only. At least two digits are written, so 5 gives "05".
  struct HexCase {
    uint64_t value;
    int32_t width;
    const char* text;
  } hex[] = {
      {0, 0, "0x00"},
      {0x1234, 10, "0x00001234"},
      {0x1234, -4, "1234"},
      {0x5, -1, "05"},
      {0xabc, 3, "0xabc"},
      {UINT64_MAX, 0, "0xffffffffffffffff"},
      {1, 40, "0x0000000000000001"},  // capped at 18
      {1, -40, "000000000000000001"},
  };
  for (const auto& c : hex)
    EXPECT_EQ(Fmt([&](char* b) { return INDRT_FmtHex(b, c.value, c.width); }), c.text)
        << c.value << " " << c.width;

  // The leading 0 marks octal and counts toward a positive width, but zero itself is written as a
  // single "0". A negative width drops the mark. The cap of 23 is the length of the largest value:
  // 22 digits and the mark.
  struct OctCase {
    uint64_t value;
    int32_t width;
    const char* text;
  } oct[] = {
      {8, 0, "010"},
      {0, 0, "0"},
      {0, 3, "000"},
      {8, 5, "00010"},
      {8, -1, "10"},
      {8, -4, "0010"},
      {0, -1, "0"},
      {UINT64_MAX, 0, "01777777777777777777777"},
      {1, 99, "00000000000000000000001"},  // capped at 23
  };
  for (const auto& c : oct)
    EXPECT_EQ(Fmt([&](char* b) { return INDRT_FmtOctal(b, c.value, c.width); }), c.text)
        << c.value << " " << c.width;

  // The most significant byte is written first: 0xC0 is 192, 0xA8 is 168, then 0 and 1.
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtIPv4(b, 0xC0A80001); }), "192.168.0.1");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_FmtIPv4(b, 0); }), "0.0.0.0");
}

TEST(ValueFormatting, CopyAndEscapes) {
  EXPECT_EQ(Fmt([](char* b) { return INDRT_StrCopy(b, "hello", 0); }), "hello");
  // The last argument is the room including the terminator, so 3 leaves two characters. Zero means
  // no limit, and a null source is copied as an empty string.
  EXPECT_EQ(Fmt([](char* b) { return INDRT_StrCopy(b, "hello", 3); }), "he");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_StrCopy(b, "hello", 1); }), "");
  EXPECT_EQ(Fmt([](char* b) { return INDRT_StrCopy(b, nullptr, 0); }), "");

  struct Case {
    uint16_t c;
    char quote;
    const char* text;
  } cases[] = {
      {'"', '"', "\\\""}, {'\'', '"', "'"},    {'\'', '\'', "\\'"},    {'\\', 0, "\\\\"},
      {'a', '"', "a"},    {'~', 0, "~"},       {10, '"', "\\n"},       {8, 0, "\\b"},
      {9, 0, "\\t"},      {12, 0, "\\f"},      {13, 0, "\\r"},         {11, 0, "\\u000b"},
      {0, 0, "\\u0000"},  {127, 0, "\\u007f"}, {0xE9, '"', "\\u00e9"}, {0x1234, 0, "\\u1234"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Fmt([&](char* b) { return INDRT_FmtEscapedChar(b, c.c, c.quote); }), c.text) << c.c;
}

std::vector<std::string> g_pieces;
// The callback receives nothing but the piece, so the results have to be gathered in a global,
// which a test clears before use. Each piece is copied at once.
void Collect(const char* piece) { g_pieces.push_back(piece); }

TEST(ValueFormatting, EmitQuotedAndQuoteString) {
  g_pieces.clear();
  // A piece is passed on when it reaches 25 characters. The opening quote takes one place in the
  // first, so the 60 letters split into 24, 25 and 11.
  INDRT_EmitQuoted(Collect, std::string(60, 'a').c_str(), '"');
  ASSERT_EQ(g_pieces.size(), 3u);
  EXPECT_EQ(g_pieces[0], "\"" + std::string(24, 'a'));
  EXPECT_EQ(g_pieces[1], std::string(25, 'a'));
  EXPECT_EQ(g_pieces[2], std::string(11, 'a') + "\"");

  g_pieces.clear();
  // A quote of 0 means no surrounding quotes and no escaping of the " in the text. The byte 0xe9
  // is read as unsigned, otherwise its sign would spread into the upper digits.
  INDRT_EmitQuoted(Collect, "x\n\xe9\"", 0);
  std::string joined;
  for (const std::string& p : g_pieces) joined += p;
  EXPECT_EQ(joined, "x\\n\\u00e9\"");

  g_pieces.clear();
  INDRT_EmitQuoted(Collect, std::string(40, '\x01').c_str(), '\'');
  joined.clear();
  for (const std::string& p : g_pieces) {
    // An escape is not split between pieces. With 24 characters gathered, one more six-character
    // escape is still added, which gives the limit of 30.
    EXPECT_LE(p.size(), 30u);
    joined += p;
  }
  std::string expected = "'";
  for (int i = 0; i < 40; ++i) expected += "\\u0001";
  EXPECT_EQ(joined, expected + "'");

  char buf[16];
  // Success returns the address of the terminator. Null means that the quoted text did not fit,
  // even though the buffer then holds its beginning.
  char* end = INDRT_QuoteString(buf, sizeof buf, "ab\"c");
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(buf, "\"ab\\\"c\"");
  EXPECT_EQ(end, buf + std::strlen(buf));
  EXPECT_NE(INDRT_QuoteString(buf, 8, "ab\"c"), nullptr);  // 7 characters and the NUL
  EXPECT_EQ(INDRT_QuoteString(buf, 7, "ab\"c"), nullptr);
  EXPECT_STREQ(buf, "\"ab\\\"c");  // cut, still terminated
  EXPECT_EQ(INDRT_QuoteString(buf, 0, "x"), nullptr);
}

TEST(ValueFormatting, ErrnoTableHoldsTheTargetsNumbers) {
  // The table is indexed by the error number itself, so 239 entries cover the numbers 0 to 238.
  EXPECT_EQ(indrt_errno_count, 239);
  EXPECT_EQ(indrt_errno_named, 91);
  struct Row {
    int32_t number;
    // Null for a number without a symbolic name. Such a row still has a message, which may be
    // empty but is not null.
    const char* name;
    const char* message;
  } rows[] = {
      {0, nullptr, "Success"},
      {1, "EPERM", "Operation not permitted"},
      {2, "ENOENT", "No such file or directory"},
      {23, "ENFILE", "File table overflow"},
      {33, "EDOM", "Argument too large"},
      {34, "ERANGE", "Result too large"},
      {35, nullptr, ""},
      {59, "ETOOMANYREFS", "Too many references: can't splice"},
      {62, nullptr, ""},
      {63, nullptr, ""},
      {66, nullptr, ""},
      {69, "EDQUOT", "Disc quota exceeded"},
      {74, "EMULTIHOP", "Multihop attempted"},
      {126, "ENOTSUP", "Unsupported part of standard"},
      {145, "EOPNOTSUPP", "Operation not supported"},
      {167, "ENOLINK", "Link severed"},
      {237, "ELOOP", "Too many levels of symbolic links"},
      {238, "EBADDISK", "Bad disk"},
  };
  for (const Row& r : rows) {
    const IndrtErrnoEntry& e = indrt_errno_table[r.number];
    if (r.name == nullptr) {
      EXPECT_EQ(e.name, nullptr) << r.number;
    } else {
      ASSERT_NE(e.name, nullptr) << r.number;
      EXPECT_STREQ(e.name, r.name);
    }
    EXPECT_STREQ(e.message, r.message) << r.number;
  }
  // Counts the named rows afresh, so that indrt_errno_named cannot drift away from the table, and
  // requires a non-empty message for each of them.
  int named = 0;
  for (int32_t n = 0; n < indrt_errno_count; ++n) {
    const IndrtErrnoEntry& e = indrt_errno_table[n];
    if (e.name == nullptr) continue;
    ++named;
    ASSERT_NE(e.message, nullptr) << n;
    EXPECT_GT(std::strlen(e.message), 0u) << n;
  }
  EXPECT_EQ(named, indrt_errno_named);
}

TEST(ValueFormatting, ErrnoName) {
  // The text shrinks with the room. "ENOENT (No such file or directory)" has 34 characters and
  // needs 35 bytes; below that only the name is written, which needs 7. For an unknown number the
  // value in brackets appears only from size 38 on, although "Unknown errno (500)" would fit in
  // 20.
  struct Case {
    int32_t number;
    int32_t size;
    const char* text;
  } cases[] = {
      {2, 64, "ENOENT (No such file or directory)"},
      {2, 35, "ENOENT (No such file or directory)"},  // exactly fits
      {2, 34, "ENOENT"},
      {2, 10, "ENOENT"},
      {2, 7, "ENOENT"},
      {2, 6, ""},  // neither the name nor "Unknown errno" fits
      {35, 64, "Unknown errno (35)"},
      {0, 64, "Unknown errno (0)"},
      {500, 20, "Unknown errno"},
      {500, 37, "Unknown errno"},
      {500, 38, "Unknown errno (500)"},
      {239, 64, "Unknown errno (239)"},
      {-2147483647 - 1, 64, "Unknown errno (-2147483648)"},
      {74, 64, "EMULTIHOP (Multihop attempted)"},
      {238, 64, "EBADDISK (Bad disk)"},
      {60, 14, "ETIMEDOUT"},
      {1, 1, ""},
  };
  for (const auto& c : cases) {
    char buf[80];
    // The buffer is larger than the largest size in the table, so the byte at index size exists
    // and must keep its Z.
    std::memset(buf, 'Z', sizeof buf);
    char* end = INDRT_ErrnoName(buf, c.size, c.number);
    EXPECT_STREQ(buf, c.text) << c.number << " in " << c.size;
    EXPECT_EQ(end, buf + std::strlen(buf));
    EXPECT_LT(std::strlen(buf), static_cast<size_t>(c.size));
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past the size";
  }
}

// Expected values: Python's zlib.crc32 and base64.urlsafe_b64encode.
struct CodecCase {
  // A std::string with its own length, because the last row contains a zero byte at which a C
  // string would end.
  std::string data;
  uint32_t crc;
  const char* base64url;
};

const CodecCase kCodecCases[] = {
    {"", 0x0, ""},
    {"f", 0x76d32be0, "Zg=="},
    {"fo", 0xaf73a217, "Zm8="},
    {"foo", 0x8c736521, "Zm9v"},
    {"foob", 0x3d5b8cc2, "Zm9vYg=="},
    {"fooba", 0x9de04653, "Zm9vYmE="},
    {"foobar", 0x9ef61f95, "Zm9vYmFy"},
    {"123456789", 0xcbf43926, "MTIzNDU2Nzg5"},
    {"\xfb\xff\xfe", 0x8ff1674a, "-__-"},
    {std::string("\x00\x01\x02\x03\xf8\xf9\xfa", 7), 0x1d8493cb, "AAECA_j5-g=="},
};

// Covers zero and the values above 127, so code that stops at a terminator or treats bytes as
// signed gives a wrong result.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(ValueFormatting, Crc32) {
  for (const CodecCase& c : kCodecCases)
    EXPECT_EQ(INDRT_Crc32(c.data.data(), c.data.size()), c.crc) << c.base64url;
  std::string all = AllBytes();
  EXPECT_EQ(INDRT_Crc32(all.data(), all.size()), 0x29058c73u);
}

TEST(ValueFormatting, Base64UrlRoundTrip) {
  const char* allEncoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-"
      "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn-"
      "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq-wsbKztLW2t7i5uru8vb6_"
      "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t_g4eLj5OXm5-jp6uvs7e7v8PHy8_T19vf4-fr7_P3-_w==";
  std::vector<CodecCase> cases(std::begin(kCodecCases), std::end(kCodecCases));
  // This test does not read crc, so the field is just filled with 0. The 256 bytes are 85 groups
  // of three and one byte over, hence the "==" at the end and 344 characters in total, which fit
  // into text.
  cases.push_back({AllBytes(), 0, allEncoded});
  for (const CodecCase& c : cases) {
    char text[400];
    char* end = INDRT_Base64Encode(text, c.data.data(), c.data.size());
    EXPECT_STREQ(text, c.base64url);
    EXPECT_EQ(end, text + std::strlen(text));

    uint8_t bytes[300];
    // The decoder gets no length and relies on the terminator written by the encoder. Its result
    // is the end of the decoded bytes, from which the length is taken.
    uint8_t* bend = INDRT_Base64Decode(bytes, text);
    ASSERT_NE(bend, nullptr) << c.base64url;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(bend - bytes)),
              c.data);
  }
}

TEST(ValueFormatting, Base64DecodeAcceptsBothAlphabets) {
  // Padding may be missing: two characters give one byte and three give two. A blank or "=" ends
  // the input. A single leftover character carries only 6 bits, too few for a byte, and the whole
  // text is refused.
  struct Case {
    const char* text;
    const char* bytes;  // null: refused
    size_t length;
  } cases[] = {
      {"+//+", "\xfb\xff\xfe", 3},
      {"-__-", "\xfb\xff\xfe", 3},
      {"Zg", "f", 1},
      {"Zm8", "fo", 2},
      {"Zg==Zm9v", "f", 1},  // stops at the first "="
      {"Zm9v Zm9v", "foo", 3},
      {"", "", 0},
      {"Zm9vY", nullptr, 0},
      {"Z", nullptr, 0},
  };
  for (const auto& c : cases) {
    uint8_t out[16];
    uint8_t* end = INDRT_Base64Decode(out, c.text);
    if (c.bytes == nullptr) {
      EXPECT_EQ(end, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(end, nullptr) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(end - out)),
              std::string(c.bytes, c.length))
        << c.text;
  }
  uint8_t out[4];
  // Null input is refused, whereas an empty string succeeds with an end equal to the start of the
  // buffer.
  EXPECT_EQ(INDRT_Base64Decode(out, nullptr), nullptr);
}

// ":2" opens a two-bit field whose names are chosen by value, and a name after a plain colon
// stands for one bit. ":1" and ":4" without names skip bits. So O_NONBLOCK is 4, O_APPEND 8,
// O_CREAT 0x200 and O_DSYNC 0x10000. In 0x309 the skipped bit 0x100 is set, and it appears as the
// number 256 after the names.
const char* const kFileMode =
    "{:2 O_RDONLY,O_WRONLY,O_RDWR:O_NONBLOCK:O_APPEND:O_SHLOCK:O_EXLOCK:O_ASYNC:O_SYNC:1:"
    "O_CREAT:O_TRUNC:O_EXCL:4:O_DSYNC:O_RSYNC:O_ALT_IO}";

// One call of INDRT_StrFmtEnum() with everything it gives back: the text, the position in the
// format and the flags.
struct EnumCase {
  // A format is a prefix character, a name list in braces or a conversion after "%". The prefix
  // decides how a number is read: "?" as true or false, "+" as signed 64-bit, "-" as signed
  // 32-bit, "&" as unsigned and "*" as a pointer, with "(null)" for zero.
  const char* format;
  // Passed as 64 bits throughout. Conversions without "l" use the low 32, so 0x1FFFFFFFF under
  // "%d" gives -1.
  uint64_t value;
  // Room including the terminator: size 8 leaves seven letters of a ten-letter name.
  int32_t size;
  const char* text;
  // A well-formed format is consumed whole, together with one blank after it, as "#4 next" shows.
  // If a list cannot be read further, the cursor stays at that place: "{A,1B}rest" leaves
  // "1B}rest".
  const char* rest;  // the cursor afterwards
  // Describes the name that was chosen, not the whole list: in "{-A,'it''s'}" value 0 gives the
  // marked flag and value 1 the quoted one.
  int32_t flags = 0;
};

// Names in a comma list count up from 0 or from the last "=": with SOCK_STREAM=1, value 3 is
// SOCK_RAW. "=*" accepts any value. In "{:4 X=3:4 Y=2}" the value 0x23 has 3 in its low four bits
// and 2 in the next four, giving "X|Y". A leading "^" starts at the highest bit, so in "{^:A:B}" A
// is 2 and B is 1. Whatever no name covers goes to the conversion after the list, or is printed in
// decimal: 0x31 under "{:4 A=1}%x" gives "A|0x30".
const EnumCase kEnumCases[] = {
    // built-in formats of the log decoder
    {"{AF_UNSPEC,AF_LOCAL,AF_INET,AF_INET6=24}", 2, 64, "AF_INET", ""},
    {"{AF_UNSPEC,AF_LOCAL,AF_INET,AF_INET6=24}", 24, 64, "AF_INET6", ""},
    {"{AF_UNSPEC,AF_LOCAL,AF_INET,AF_INET6=24}", 5, 64, "5", ""},
    {"{AF_UNSPEC,AF_LOCAL,AF_INET,AF_INET6=24}", 0, 64, "AF_UNSPEC", ""},
    {"{SOCK_STREAM=1,SOCK_DGRAM,SOCK_RAW,SOCK_RDM,SOCK_SEQPACKET}", 3, 64, "SOCK_RAW", ""},
    {kFileMode, 0x209, 64, "O_WRONLY|O_APPEND|O_CREAT", ""},
    {kFileMode, 0x309, 64, "O_WRONLY|O_APPEND|O_CREAT|256", ""},
    {kFileMode, 0, 64, "O_RDONLY", ""},
    {kFileMode, 0x70002, 64, "O_RDWR|O_DSYNC|O_RSYNC|O_ALT_IO", ""},
    // prefixes
    {"?", 0, 64, "false", ""},
    {"?", 7, 64, "true", ""},
    {"#", 0, 64, "0", ""},
    {"#4 next", 7, 64, "7", "next"},
    {"&", UINT64_MAX, 64, "18446744073709551615", ""},
    {"+", 1ull << 63, 64, "-9223372036854775808", ""},
    {"-", 0xFFFFFFFF, 64, "-1", ""},
    {"*", 0, 64, "(null)", ""},
    {"*", 0x10, 64, "0x10", ""},
    {"-{A}tail", 0, 64, "A", "tail"},
    {"?2%x.", 0x1f, 64, "0x1f", "."},
    // name lists
    {"{false,true=*}", 0, 64, "false", ""},
    {"{false,true=*}", 7, 64, "true", ""},
    {"{A,B}%x", 9, 64, "0x09", ""},
    {"{A,B}%x", 1, 64, "B", ""},
    {"{A,B}%x", 9, 20, "", ""},  // too little room for the rest
    {"{A,B}%x", 1, 20, "B", ""},
    {"{^:A:B}", 2, 64, "A", ""},
    {"{^:A:B}", 1, 64, "B", ""},
    {"{^:A:B}", 3, 64, "A|B", ""},
    {"{:A:B}", 1, 64, "A", ""},
    {"{:A:B}", 2, 64, "B", ""},
    {"{:A}", 3, 64, "A|2", ""},
    {"{^:'a:b}':C}", 2, 64, "a:b}", "", INDRT_FMT_QUOTED},
    {"{:4 X=3:4 Y=2}", 0x23, 64, "X|Y", ""},
    {"{ A , B }", 1, 64, "B", ""},
    {"{}", 0, 64, "0", ""},
    {"{:4 A=1}%x", 0x31, 64, "A|0x30", ""},
    {"{-A,'it''s'}", 0, 64, "A", "", INDRT_FMT_MARKED},
    {"{-A,'it''s'}", 1, 64, "it's", "", INDRT_FMT_QUOTED},
    {"{-,A}", 1, 64, "A", ""},  // a lone "-" is ignored
    {"{A,1B}rest", 5, 64, "5", "1B}rest"},
    {"{A=}x", 0, 64, "A", "}x"},
    {"{A", 0, 64, "A", ""},
    // room
    {"{ABCDEFGHIJ}", 0, 8, "ABCDEFG", ""},
    {"{:A:B}", 3, 5, "A|B", ""},
    {"{:A:B}", 3, 3, "A|", ""},
    {"{:A:B}rest", 3, 2, "A", ":B}rest"},
    // conversions
    {"%-4x", 0x12, 64, "0012", ""},
    {"%4d", 0xFFFFFFFB, 64, "-  5", ""},
    {"%ld", 1ull << 63, 64, "-9223372036854775808", ""},
    {"%d", 0x1FFFFFFFF, 64, "-1", ""},
    {"%5u", 42, 64, "   42", ""},
    {"%200u", 42, 64, "", ""},  // wider than the room: cut at the buffer's end
    {"%p", 0, 64, "(null)", ""},
    {"%o", 8, 64, "010", ""},
    {"%-1o", 8, 64, "10", ""},
    {"%s", 'A', 64, "A", ""},
    {"%s", 10, 64, "\\n", ""},
    {"%s", '"', 64, "\\\"", ""},
    {"%lx", 0x123456789, 64, "0x123456789", ""},
    {"%q", 1, 64, "INDRT_StrFmtEnum(): Bad format character (q)", ""},
    {"%\x01.", 1, 64, "INDRT_StrFmtEnum(): Bad format character (\\u0001)", "."},
    {"%q", 1, 30, "INDRT_StrFmtEnum(): Bad forma", ""},
    {"%", 42, 64, "42", ""},
    {"%4", 42, 64, "42", ""},
    {"", 42, 64, "42", ""},
};

TEST(EnumerationFormats, Table) {
  for (const EnumCase& c : kEnumCases) {
    // Eight bytes more than the function is told about, so that a write past the size hits a Z and
    // is noticed.
    std::vector<char> buf(static_cast<size_t>(c.size) + 8, 'Z');
    const char* cursor = c.format;
    // Starts at a value that no row expects, so a flags result of 0 must have been stored by the
    // call.
    int32_t flags = -1;
    char* end = INDRT_StrFmtEnum(buf.data(), c.size, &cursor, c.value, &flags);
    std::string label = std::string(c.format) + " value " + std::to_string(c.value);
    // The empty text of this row is not the expected output, so only the length is compared: a
    // full buffer of 63 characters.
    if (std::string(c.format) == "%200u") {
      // The padded number does not fit: what is written is blanks, cut.
      EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(c.size - 1)) << label;
    } else {
      EXPECT_STREQ(buf.data(), c.text) << label;
    }
    EXPECT_EQ(end, buf.data() + std::strlen(buf.data())) << label;
    EXPECT_EQ(buf[static_cast<size_t>(c.size)], 'Z') << label << ": wrote past the size";
    EXPECT_STREQ(cursor, c.rest) << label;
    EXPECT_EQ(flags, c.flags) << label;
  }
}

TEST(EnumerationFormats, LongNamesAndEmptyBuffer) {
  // 79 characters is the longest plain name that can be read. The buffer of 128 has room for more,
  // so it is the name's limit that is tested here and not the size.
  std::string n79(79, 'n');
  std::string format = "{" + n79 + "}";
  char buf[128];
  const char* cursor = format.c_str();
  // The flags pointer may be null if the caller does not want them.
  INDRT_StrFmtEnum(buf, sizeof buf, &cursor, 0, nullptr);
  EXPECT_EQ(std::string(buf), n79);
  EXPECT_STREQ(cursor, "");

  std::string n80 = "{" + std::string(80, 'n') + "}";
  cursor = n80.c_str();
  INDRT_StrFmtEnum(buf, sizeof buf, &cursor, 0, nullptr);
  EXPECT_STREQ(buf, "0");  // the name cannot be read: the list ends there
  // The cursor has moved past the opening brace only and stands at the name that could not be
  // read.
  EXPECT_EQ(cursor, n80.c_str() + 1);

  // A quoted name that is too long is cut, while a plain one is refused. The characters beyond the
  // 79th are still consumed, otherwise the cursor could not pass the closing quote.
  std::string q = "{'" + std::string(100, 'q') + "'}";
  cursor = q.c_str();
  INDRT_StrFmtEnum(buf, sizeof buf, &cursor, 0, nullptr);
  EXPECT_EQ(std::string(buf), std::string(79, 'q'));  // only 79 characters count

  char untouched = 'Z';
  cursor = "{A,B}%x rest";
  // With size 0 not even a terminator may be written, and the returned end is the buffer itself.
  EXPECT_EQ(INDRT_StrFmtEnum(&untouched, 0, &cursor, 1, nullptr), &untouched);
  EXPECT_EQ(untouched, 'Z');
  EXPECT_STREQ(cursor, "A,B}%x rest");  // a full buffer ends the list at once

  // Without a format the value is written as a plain decimal number.
  EXPECT_EQ(INDRT_StrFmtEnum(buf, sizeof buf, nullptr, 5, nullptr), buf + 1);
  EXPECT_STREQ(buf, "5");
}

}  // namespace
