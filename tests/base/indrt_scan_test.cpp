// Text scanners: numbers, identifiers, names, quoted strings, keywords, the
// small readers and the walk through JSON-like text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/tables/indrt.h"

namespace {

// The rest of the text after a scanner, or "<null>".
std::string Rest(const char* p) { return p != nullptr ? std::string(p) : "<null>"; }

// The returned pointer tells where the scan stopped, so a row checks both the number and how much
// text was taken. Suffixes multiply by powers of 1024: "4k" is 4 * 1024 = 4096 and "3M" is 3 *
// 1048576 = 3145728. White space after the number is skipped, but none may stand between sign and
// digits.
TEST(TextScanners, ParseInt) {
  struct Case {
    const char* text;
    // Refused rows hold 0 here as a filler, which is not compared.
    int64_t value;
    const char* rest;  // "<null>" when refused
  } cases[] = {
      {"  0x1F word", 31, "word"},
      {"010", 8, ""},
      {"0", 0, ""},
      {"09", 0, "9"},  // octal stops at 9
      {"4k", 4096, ""},
      {"3M", 3145728, ""},
      {"2g", 2147483648, ""},
      {"12kb", 12288, "b"},
      {"0x10k", 16, "k"},  // no factor after hex
      {"010k", 8, "k"},    // nor after octal
      {"-2", -2, ""},
      {"~0", -1, ""},
      {"+7 \t\r\n", 7, ""},
      {"-0x10,", -16, ","},
      {"18446744073709551617", 1, ""},  // wraps
      {"0x", 0, "<null>"},
      {"", 0, "<null>"},
      {"-", 0, "<null>"},
      {"- 5", 0, "<null>"},
      {"abc", 0, "<null>"},
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a scan that succeeds without storing its result fails the
    // comparison.
    int64_t v = 12345;
    const char* rest = INDRT_ParseInt(c.text, &v);
    EXPECT_EQ(Rest(rest), c.rest) << c.text;
    if (rest != nullptr) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // The output is optional: with a null pointer the text is still scanned and the rest returned.
  EXPECT_EQ(Rest(INDRT_ParseInt("5 x", nullptr)), "x");
  EXPECT_EQ(INDRT_ParseInt(nullptr, nullptr), nullptr);
}

// Unlike ParseInt, ParseDigits takes the base from the caller and accepts no sign, prefix or
// leading white space. "777" in base 8 is 7 * 64 + 7 * 8 + 7 = 511.
TEST(TextScanners, ParseDigitsAndHexN) {
  uint64_t v = 0;
  EXPECT_EQ(Rest(INDRT_ParseDigits("777", 8, &v)), "");
  EXPECT_EQ(v, 511u);
  EXPECT_EQ(Rest(INDRT_ParseDigits("12 x", 10, &v)), " x");  // no white space skipped
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(Rest(INDRT_ParseDigits("fF9g", 16, &v)), "g");
  EXPECT_EQ(v, 0xff9u);
  // The first character is no octal digit, so nothing was read and the scan is refused. In
  // ParseInt "09" succeeds because its leading 0 already counts as a digit.
  EXPECT_EQ(INDRT_ParseDigits("89", 8, &v), nullptr);
  EXPECT_EQ(INDRT_ParseDigits(" 1", 10, &v), nullptr);
  EXPECT_EQ(INDRT_ParseDigits("-1", 10, &v), nullptr);
  // Base 2 is refused although 1 is a valid binary digit.
  EXPECT_EQ(INDRT_ParseDigits("1", 2, &v), nullptr);

  // ParseHexN wants exactly the given number of digits. It leaves what follows them, and refuses
  // both a wrong character within the count and a text that ends too soon.
  uint32_t h = 0;
  EXPECT_EQ(Rest(INDRT_ParseHexN("00e9x", 4, &h)), "x");
  EXPECT_EQ(h, 0xe9u);
  EXPECT_EQ(INDRT_ParseHexN("0g", 2, &h), nullptr);
  EXPECT_EQ(INDRT_ParseHexN("0", 2, &h), nullptr);
}

TEST(TextScanners, ParseIdentAndName) {
  char buf[80];
  // The limit includes the terminator: 4 holds "abc", while "abcd" would need 5 and is refused
  // instead of being cut.
  EXPECT_EQ(Rest(INDRT_ParseIdent("abc", buf, 4)), "");
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(INDRT_ParseIdent("abcd", buf, 4), nullptr);
  // A limit of 0 selects the built-in limit, so the caller's buffer must be large enough for that.
  // White space on both sides of the identifier is dropped.
  EXPECT_EQ(Rest(INDRT_ParseIdent(" _a1 rest", buf, 0)), "rest");
  EXPECT_STREQ(buf, "_a1");
  EXPECT_EQ(INDRT_ParseIdent("1a", buf, 0), nullptr);
  EXPECT_EQ(INDRT_ParseIdent("", buf, 0), nullptr);
  // The built-in limit is 63 characters, or 64 bytes with the terminator, which fits in buf. The
  // next two checks take 63 and refuse 64; the first shows that a null buffer merely skips the
  // copy.
  const std::string id63(63, 'x');
  EXPECT_EQ(Rest(INDRT_ParseIdent(id63.c_str(), nullptr, 0)), "");
  EXPECT_EQ(INDRT_ParseIdent((id63 + "y").c_str(), buf, 0), nullptr);

  struct Case {
    const char* text;
    // A nonzero separator must follow the name and is consumed with the white space around it, so
    // "abc x" fails when ':' is asked for. With 0 no separator is needed.
    char separator;
    // Counts the terminator, as in ParseIdent: "a" passes with 2 and is refused with 1.
    int32_t limit;
    const char* name;
    const char* rest;
  } cases[] = {
      {"\"abc\" : x", ':', 0, "abc", "x"}, {"\" abc \":", ':', 0, "abc", ""},
      {"abc:", ':', 0, "abc", ""},         {"abc rest", 0, 0, "abc", "rest"},
      {"abc x", ':', 0, "", "<null>"},     {"\"abc x\":", ':', 0, "", "<null>"},
      {"\"abc", 0, 0, "", "<null>"},       {"a", 0, 1, "", "<null>"},
      {"ab", 0, 2, "", "<null>"},          {"a", 0, 2, "a", ""},
  };
  for (const auto& c : cases) {
    // Several rows expect "abc"; without this reset a name left by an earlier row could satisfy
    // the check.
    buf[0] = '\0';
    const char* rest = INDRT_ParseName(c.text, buf, c.separator, c.limit);
    EXPECT_EQ(Rest(rest), c.rest) << c.text;
    if (rest != nullptr) {
      EXPECT_STREQ(buf, c.name) << c.text;
    }
  }
}

TEST(TextScanners, ParseQuoted) {
  struct Case {
    const char* text;
    const char* value;  // null when refused
    // Not compared in refused rows, which leave it empty.
    const char* rest;
  } cases[] = {
      {"\"\\n\"", "\n", ""},
      {"  \"abc\"  , x", "abc", ", x"},
      {"\"\"", "", ""},
      {"\"\\u0041\\/\\\\\\\"\\b\\f\\r\\t\"", "A/\\\"\b\f\r\t", ""},
      {"\"\\u0009\"", "\t", ""},
      {"\"\\u007e\"", "~", ""},
      {"\"\\u0000\"", nullptr, ""},
      {"\"\\u007f\"", nullptr, ""},
      {"\"\\u00\"", nullptr, ""},
      {"\"a\tb\"", nullptr, ""},
      {"\"a\x7f\"", nullptr, ""},
      {"\"caf\xc3\xa9\"", nullptr, ""},
      {"\"\\x\"", nullptr, ""},
      {"\"abc", nullptr, ""},
      {"\"abc\\", nullptr, ""},
      {"abc", nullptr, ""},
  };
  for (const auto& c : cases) {
    char buf[32];
    int32_t n = -1;
    const char* rest = INDRT_ParseQuoted(c.text, buf, sizeof buf, &n);
    if (c.value == nullptr) {
      EXPECT_EQ(rest, nullptr) << c.text;
      // QuotedLength has to refuse the same texts as ParseQuoted, so that a caller can measure
      // first and then decode.
      EXPECT_EQ(INDRT_QuotedLength(c.text), -1) << c.text;
      continue;
    }
    // A failed scan need not have filled buf, so the test stops here before reading it.
    ASSERT_NE(rest, nullptr) << c.text;
    EXPECT_STREQ(buf, c.value) << c.text;
    EXPECT_EQ(Rest(rest), c.rest);
    // The length is that of the decoded text without the terminator: \n takes two characters in
    // the source and counts as 1.
    EXPECT_EQ(n, static_cast<int32_t>(std::string(c.value).size()));
    EXPECT_EQ(INDRT_QuotedLength(c.text), n);
  }
  // The size counts the terminator.
  char small[4];
  EXPECT_NE(INDRT_ParseQuoted("\"abc\"", small, 4, nullptr), nullptr);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(INDRT_ParseQuoted("\"abcd\"", small, 4, nullptr), nullptr);
  // Even an empty string needs one byte for its terminator, so a size of 0 is refused.
  EXPECT_EQ(INDRT_ParseQuoted("\"\"", small, 0, nullptr), nullptr);
  int32_t n = 0;
  // With a null buffer the size is ignored and the call just measures.
  EXPECT_NE(INDRT_ParseQuoted("\"a long text\"", nullptr, 0, &n), nullptr);
  EXPECT_EQ(n, 11);
}

// A space in the keyword matches a run of white space, but at least one character of it: "ab" does
// not match "a b". A keyword ending in a letter must not run on into a longer word, so "one" is no
// "on"; "x-" ends in a dash and may be followed directly by "y". White space is skipped after the
// match, not before it.
TEST(TextScanners, MatchKeywordAndCharClass) {
  struct Case {
    const char* text;
    const char* keyword;
    const char* rest;
  } cases[] = {
      {"on", "on", ""},         {"on ", "on", ""},       {"on,", "on", ","},
      {"one", "on", "<null>"},  {"on  x", "on", "x"},    {"a   b", "a b", ""},
      {"a\t\nb c", "a b", "c"}, {"ab", "a b", "<null>"}, {"a bc", "a b", "<null>"},
      {"x-y", "x-", "y"},       {"ON", "on", "<null>"},  {" on", "on", "<null>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Rest(INDRT_MatchKeyword(c.text, c.keyword)), c.rest) << c.text << " / " << c.keyword;
  EXPECT_EQ(INDRT_MatchKeyword(nullptr, "on"), nullptr);
  EXPECT_EQ(INDRT_MatchKeyword("on", nullptr), nullptr);

  // The argument may lie outside ASCII: 0xE9 and -1, which a byte of 0xFF becomes where char is
  // signed, both give class 0 and must not index past a table.
  const std::pair<int32_t, int32_t> classes[] = {{'a', 4}, {'z', 4}, {'A', 3},  {'Z', 3},
                                                 {'0', 2}, {'9', 2}, {'_', 1},  {'-', 0},
                                                 {' ', 0}, {0, 0},   {0xE9, 0}, {-1, 0}};
  for (auto [c, cls] : classes) EXPECT_EQ(INDRT_CharClass(c), cls) << c;
}

// Words are taken in lower or upper case, but the mixed "On" is refused. The word must also end
// where the match ends, which rules out "1x" and "yess".
TEST(TextScanners, ParseBool) {
  struct Case {
    const char* text;
    int32_t value;  // -1: refused
  } cases[] = {{"yes", 1}, {"OFF", 0}, {" true ", 1}, {"false", 0}, {"on", 1},
               {"off", 0}, {"1", 1},   {"0", 0},      {"no", 0},    {"ON", 1},
               {"1x", -1}, {"On", -1}, {"yess", -1},  {"", -1}};
  for (const auto& c : cases) {
    // 99 is neither result, so a missing store shows up.
    int32_t v = 99;
    const char* rest = INDRT_ParseBool(c.text, &v);
    if (c.value < 0) {
      EXPECT_EQ(rest, nullptr) << c.text;
    } else {
      ASSERT_NE(rest, nullptr) << c.text;
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(TextScanners, ParseHexOrWord) {
  // The outputs start with leftovers on purpose: after a hex number the word must have been reset
  // to null and the length to 0.
  uint64_t number = 9;
  const char* word = "x";
  int32_t length = 9;
  EXPECT_EQ(Rest(INDRT_ParseHexOrWord(" 0x1f rest", &number, &word, &length)), "rest");
  EXPECT_EQ(number, 0x1fu);
  EXPECT_EQ(word, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(INDRT_ParseHexOrWord("0x1f", nullptr, &word, &length), nullptr);

  // Quotes of either kind are stripped and let a word contain spaces or a slash; a bare word stops
  // at both. A missing closing quote is tolerated and the word runs to the end of the text, but an
  // empty word is refused.
  struct Case {
    const char* text;
    const char* word;  // null when refused
    const char* rest;
  } cases[] = {
      {"\"two words\" tail", "two words", "tail"},
      {"'a/b'", "a/b", ""},
      {"abc/def", "abc", "/def"},
      {"abc def", "abc", "def"},
      {"\"open", "open", ""},
      {"\"\"", nullptr, ""},
      {"/x", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    const char* rest = INDRT_ParseHexOrWord(c.text, &number, &word, &length);
    if (c.word == nullptr) {
      EXPECT_EQ(rest, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(rest, nullptr) << c.text;
    // The word is given by pointer and length, so the string is built from both instead of relying
    // on a terminator.
    EXPECT_EQ(std::string(word, static_cast<size_t>(length)), c.word);
    EXPECT_EQ(Rest(rest), c.rest);
    // The hex scan above left 0x1f here, so a word result has to store 0 itself.
    EXPECT_EQ(number, 0u);
  }
  EXPECT_EQ(INDRT_ParseHexOrWord("word", &number, &word, nullptr), nullptr);
}

// Passing an error pointer also makes the scan stricter. "01:..." has the lowest bit of its first
// byte set, which marks a group address, and gives 86; a trailing colon gives 85. With a null
// pointer both are accepted, yet a missing byte still fails.
TEST(TextScanners, ParseMacAddress) {
  struct Case {
    const char* text;
    bool withError;
    bool ok;
    int32_t error;
  } cases[] = {
      {"00:1a:2B:3c:4d:5e", true, true, 0},
      {"00:1a:2B:3c:4d:5e next", true, true, 0},
      {"01:1a:2b:3c:4d:5e", true, false, 86},
      {"01:1a:2b:3c:4d:5e", false, true, 0},
      {"00:1a:2b:3c:4d", true, false, 85},
      {"00:1a:2b:3c:4d", false, false, 0},
      {"100:1a:2b:3c:4d:5e", true, false, 85},
      {"0000000000000000000000001:1a:2b:3c:4d:5e", true, false, 85},
      {"00:1a:2b:3c:4d:5e:", true, false, 85},
      {"00:1a:2b:3c:4d:5e:", false, true, 0},
      {"00-1a-2b-3c-4d-5e", true, false, 85},
      {":1a:2b:3c:4d:5e", true, false, 85},
  };
  for (const auto& c : cases) {
    uint8_t bytes[6] = {9, 9, 9, 9, 9, 9};
    // Success has to store 0, which the starting value of -1 makes visible.
    int32_t error = -1;
    const char* rest = INDRT_ParseMacAddress(c.text, bytes, c.withError ? &error : nullptr);
    EXPECT_EQ(rest != nullptr, c.ok) << c.text;
    if (c.withError) {
      EXPECT_EQ(error, c.error) << c.text;
    }
    if (c.ok) {
      EXPECT_EQ(bytes[1], 0x1a) << c.text;
    }
    if (!c.ok) {
      EXPECT_EQ(bytes[1], 9) << c.text;  // untouched on failure
    }
  }
  uint8_t bytes[6];
  EXPECT_EQ(Rest(INDRT_ParseMacAddress("00:1a:2B:3c:4d:5e next", bytes, nullptr)), "next");
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[2], 0x2b);
  EXPECT_EQ(bytes[5], 0x5e);
  int32_t error = 0;
  EXPECT_EQ(INDRT_ParseMacAddress(nullptr, bytes, &error), nullptr);
  EXPECT_EQ(error, 96);
}

// The sign covers hours and minutes together: "-5:30" is -(5 * 60 + 30) = -330. Hours end at 14
// and minutes at 59, and a colon needs digits after it. The twenty-digit row exceeds 64 bits and
// must be refused, not wrapped into range.
TEST(TextScanners, ParseUtcOffset) {
  struct Case {
    const char* text;
    int32_t minutes;
    bool ok;
  } cases[] = {{"-5:30", -330, true}, {"15", 0, false},   {"+14", 840, true},
               {"14:59", 899, true},  {"5:60", 0, false}, {" 3 ", 180, true},
               {"x", 0, false},       {"1:", 0, false},   {"99999999999999999999", 0, false}};
  for (const auto& c : cases) {
    int32_t m = 12345;
    const char* rest = INDRT_ParseUtcOffset(c.text, &m);
    EXPECT_EQ(rest != nullptr, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, c.minutes) << c.text;
    }
  }
}

// A nested array or object counts as one value, and brackets or commas inside a string do not
// count. A count of -1 runs to the bracket that closes the current container; a positive count
// fails if the text ends first.
TEST(TextScanners, JsonSkipAndNext) {
  EXPECT_EQ(Rest(INDRT_JsonSkip("1, 2, [3, 4], 5]", 2)), "[3, 4], 5]");
  EXPECT_EQ(Rest(INDRT_JsonSkip("1, 2, [3, 4], 5]", -1)), "]");
  EXPECT_EQ(Rest(INDRT_JsonSkip("{\"a\": 1, \"b\": {\"c\": [1, 2]}}, x", 1)), "x");
  EXPECT_EQ(Rest(INDRT_JsonSkip("1, \"a,b]\", 3", 2)), "3");
  EXPECT_EQ(INDRT_JsonSkip("1, \"bad\x01\", 3", 2), nullptr);
  EXPECT_EQ(INDRT_JsonSkip("1, 2", 5), nullptr);
  // Skipping nothing still drops the leading white space.
  EXPECT_EQ(Rest(INDRT_JsonSkip(" 1", 0)), "1");
  // JsonNext needs a comma after the value, so a closing bracket gives null and ends a walk over
  // the elements.
  EXPECT_EQ(Rest(INDRT_JsonNext("1, 2]")), "2]");
  EXPECT_EQ(INDRT_JsonNext("1]"), nullptr);
  EXPECT_EQ(INDRT_JsonNext("1}"), nullptr);
  EXPECT_EQ(INDRT_JsonNext(nullptr), nullptr);
}

TEST(TextScanners, JsonFind) {
  const char* doc = "{\"a\":[1,{\"b\":7}]}";
  struct Case {
    const char* text;
    // Steps are separated by dots and are keys in an object or indexes from 0 in an array. For
    // "a.1.b" the walk enters the array under a, skips 1, enters the object and stops at 7.
    const char* path;
    // A container is returned as the place just after its opening bracket, so "a" and "a.0" give
    // the same rest, and an empty path leads into the outermost object. Keys must match in full:
    // "lon" passes over "long_name".
    const char* rest;
  } cases[] = {
      {doc, "a.1.b", "7}]}"},
      {doc, "a.2", "<null>"},
      {doc, "a.0", "1,{\"b\":7}]}"},
      {doc, "a", "1,{\"b\":7}]}"},
      {doc, "", "\"a\":[1,{\"b\":7}]}"},
      {doc, "b", "<null>"},
      {doc, "a.x", "<null>"},
      {doc, "a.1.b.c", "<null>"},
      {" { \"a\" : [ 1 , { \"b\" : 7 } ] } ", "a.1.b", "7 } ] } "},
      {"x: 5, y: {z: \"q\"}", "y.z", "\"q\"}"},
      {"x: 5, y: 6", "y", "6"},
      {"[[1, 2], [3, [4, 5]]]", "1.1.1", "5]]]"},
      {"[\"a,b\", 2]", "1", "2]"},
      {"{\"long_name\": 1, \"lon\": 2}", "lon", "2}"},
      {"{}", "a", "<null>"},
      {"[]", "0", "<null>"},
      {"{\"a\": \"unterminated", "b", "<null>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Rest(INDRT_JsonFind(c.text, c.path)), c.rest) << c.text << " @ " << c.path;
  EXPECT_EQ(INDRT_JsonFind(nullptr, "a"), nullptr);
}

}  // namespace
