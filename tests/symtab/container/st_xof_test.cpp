// File stamps: encoding, escaping, parsing and comparison with each result.
#include "symtab/container/st_xof.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory/indgen.h"
#include "support/message_log.h"

namespace {


// Checks the text stamps that mark a file's begin or end: a tag, two escaped names, a time and an
// extra value, joined by doubled separators with the numbers as eight hex digits. Strings returned
// by the encoders and parsers are owned by the caller, so the tests pass them through one helper
// that copies and releases them. Stamps built this way then feed the parsing and comparison tests,
// where a result code and the logged messages together describe each outcome. The fixture sets up
// the debug flag names before each test.
std::string take(char* s) {
  // Building a std::string from null is undefined, so a null result becomes a visible marker that
  // simply fails the comparison.
  std::string r = s != nullptr ? s : "<null>";
  gen_free_hook(s);
  return r;
}

std::string stamp(const char* first, const char* second, STTime time, bool begin = true) {
  // The extra value is fixed at 0, so these stamps end in "..00000000". The text comparison cases
  // depend on that ending.
  return take(ST_EncodeXof(begin, first, second, time, 0, '.'));
}

class StXof : public testing::Test {
 protected:
  void SetUp() override { ST_InitDebugFlagNames(); }
};

TEST_F(StXof, EncodeAndParse) {
  // Only the names are escaped, '/' as .2F and '.' as .2E. That keeps a doubled separator
  // unambiguous as a field boundary. 4096 is 0x1000 and is padded to eight digits.
  EXPECT_EQ(stamp("a/b.c", "x", 4096), "..bof.a.2Fb.2Ec..x..00001000..00000000");
  EXPECT_EQ(stamp("a/b.c", "x", 4096, false), "..eof.a.2Fb.2Ec..x..00001000..00000000");
  // The separator is a parameter and replaces the dot everywhere, including in front of the tag.
  // An extra value of -1 is written as its 32-bit pattern.
  EXPECT_EQ(take(ST_EncodeXof(true, "n", "m", 0x7FFFFFFF, -1, '#')),
            "##bof#n##m##7fffffff##ffffffff");
  EXPECT_EQ(ST_EncodeXof(true, nullptr, "x", 5, 0, '.'), nullptr);

  char *first, *second;
  STTime time = -1, extra = -1;
  ASSERT_EQ(ST_ParseXof("..bof.a.2Fb.2Ec..x..00001000..00000007", &first, &second, &time, &extra),
            0);
  EXPECT_EQ(take(first), "a/b.c");
  EXPECT_EQ(take(second), "x");
  EXPECT_EQ(time, 4096);
  EXPECT_EQ(extra, 7);
  // Time stamps are 32-bit values read as signed.
  ASSERT_EQ(ST_ParseXof("..bof.a..b..ffffffff", &first, &second, &time, nullptr), 0);
  EXPECT_EQ(time, -1);
  gen_free_hook(first);
  gen_free_hook(second);

  // Missing delimiters, short or null stamps: outputs cleared, result 1.
  for (const char* bad :
       {"..bof.a..b", "..bof.ab", "..bo", "", static_cast<const char*>(nullptr)}) {
    // Deliberately bad starting values: the parser must overwrite them even when it fails, and
    // must not try to free the old pointers.
    first = second = reinterpret_cast<char*>(1);
    time = extra = 9;
    EXPECT_EQ(ST_ParseXof(bad, &first, &second, &time, &extra), 1) << (bad ? bad : "null");
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(extra, 0);
  }
}

TEST_F(StXof, InvalidTimeStampWarns) {
  testsupport::MessageLog log;
  // The warning does not stop the encoding; the full stamp is still returned.
  EXPECT_EQ(stamp("f", "g", 1), "..bof.f..g..00000001..00000000");
  EXPECT_EQ(log.texts(), "<libst>: ST_EncodeXof: invalid time stamp|");
  EXPECT_EQ(log.messages()[0].level, 4u);
}

TEST_F(StXof, Escaping) {
  char out[64];
  // Letters, digits and the underscore stay as they are; any other byte here becomes the separator
  // and two uppercase hex digits. The output can grow to three characters per input byte plus the
  // terminator. 0xFF must be taken as unsigned to come out as FF.
  ST_EncodeXofName(out, "Ab_9 -\xff", '.');
  EXPECT_STREQ(out, "Ab_9.20.2D.FF");
  EXPECT_EQ(take(ST_DecodeXofName("Ab_9.20.2D.FF", nullptr, '.')), "Ab_9 -\xff");
  EXPECT_EQ(take(ST_DecodeXofName("x.2f.2F", nullptr, '.')), "x//");  // either case
  const char* text = "ab.2Fcd";
  // The second argument marks the end of the input, here just after "ab.2F", so "cd" is not
  // decoded.
  EXPECT_EQ(take(ST_DecodeXofName(text, text + 5, '.')), "ab/");
  // A separator with fewer than two characters after it stays as it is.
  EXPECT_EQ(take(ST_DecodeXofName("ab.", nullptr, '.')), "ab.");
  EXPECT_EQ(take(ST_DecodeXofName("ab.4", nullptr, '.')), "ab.4");
  EXPECT_EQ(ST_DecodeXofName(nullptr, nullptr, '.'), nullptr);
  // Parsing stops at the first character that is not a hex digit, so a number can be read in place
  // from the middle of a stamp.
  EXPECT_EQ(ST_ParseXofHex("00001000..x"), 4096);
  EXPECT_EQ(ST_ParseXofHex("AbC"), 0xABC);
}

TEST_F(StXof, CompareResults) {
  // These strings have to outlive the table below, which holds only pointers into them.
  std::string older = stamp("dir/f.o", "lib", 0x1000);
  std::string younger = stamp("dir/f.o", "lib", 0x2000);
  std::string other = stamp("dir/g.o", "lib", 0x1000);
  std::string other2 = stamp("dir/f.o", "lib2", 0x1000);
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    // Name to quote in the message. When it is null, the decoded first name of the stamp is used
    // instead.
    const char* display;
    bool exact, parse, quiet;
    // 0 means a match, 1 a different or unparsable stamp, and -1 a null stamp. 4 and 5 mean equal
    // names with the first stamp older or younger than the second.
    int32_t result;
    const char* messages;
  };
  const Case cases[] = {
      {"same", older.c_str(), older.c_str(), nullptr, false, true, false, 0, ""},
      {"younger_warns", younger.c_str(), older.c_str(), "f.o", false, true, false, 5,
       "<libst>: timestamp for \"f.o\" is too young|"},
      {"older_warns_with_first_name", older.c_str(), younger.c_str(), nullptr, false, true, false,
       4, "<libst>: timestamp for \"dir/f.o\" is too old|"},
      {"younger_quiet", younger.c_str(), older.c_str(), nullptr, false, true, true, 5, ""},
      {"older_quiet", older.c_str(), younger.c_str(), nullptr, false, true, true, 4, ""},
      {"other_first_name", older.c_str(), other.c_str(), nullptr, false, true, false, 1, ""},
      {"other_second_name", older.c_str(), other2.c_str(), nullptr, false, true, false, 1, ""},
      {"unparsable", older.c_str(), "..bof.x", nullptr, false, true, false, 1, ""},
      {"dummy_dummy", "dummy", "dummy", nullptr, false, true, false, 0, ""},
      {"dummy_real", "dummy", older.c_str(), nullptr, false, true, false, 1, ""},
      {"null", nullptr, older.c_str(), nullptr, false, true, false, -1, ""},
      // Textual comparison (parse clear, quiet set).
      {"text_time_digits", "..bof.a..b..00001000", "..bof.a..b..00000001", nullptr, false, false,
       true, 0, ""},
      // Only a final run of digits is skipped: here the extra value follows.
      {"text_time_not_last", younger.c_str(), older.c_str(), nullptr, false, false, true, 1, ""},
      {"text_names", older.c_str(), other.c_str(), nullptr, false, false, true, 1, ""},
      {"text_exact", "..bof.a..b..00001000", "..bof.a..b..00000001", nullptr, true, false, true, 1,
       ""},
      {"text_d_prefix", "d1", "d2", nullptr, false, false, true, 1, ""},
      {"text_equal", older.c_str(), older.c_str(), nullptr, false, false, true, 0, ""},
  };
  for (const Case& c : cases) {
    // A new log for each row, so that messages from one comparison cannot count for the next.
    testsupport::MessageLog log;
    EXPECT_EQ(ST_CompareXof(c.a, c.b, c.display, c.exact, c.parse, c.quiet), c.result) << c.name;
    EXPECT_EQ(log.texts(), c.messages) << c.name;
  }
}

TEST_F(StXof, CompareWithPath) {
  std::string s = stamp("dir/f.o", "lib", 7);
  // The path may be given escaped or plain. The time in the stamp, 7 here, plays no part in the
  // result.
  EXPECT_EQ(ST_CompareXofWithPath(s.c_str(), "dir.2Ff.2Eo"), 0);
  EXPECT_EQ(ST_CompareXofWithPath(s.c_str(), "dir/f.o"), 0);
  EXPECT_EQ(ST_CompareXofWithPath(s.c_str(), "dir/g.o"), 1);
  EXPECT_EQ(ST_CompareXofWithPath("dummy", "x"), 1);
  EXPECT_EQ(ST_CompareXofWithPath("..bof.x", "x"), 1);
  EXPECT_EQ(ST_CompareXofWithPath(nullptr, "x"), -1);
  EXPECT_EQ(ST_CompareXofWithPath(s.c_str(), nullptr), -1);
}

TEST_F(StXof, WritingSideHelpers) {
  // Eight digits and the terminator.
  char hex[9];
  ST_FormatXofHex(hex, 0xBEEF);
  EXPECT_STREQ(hex, "0000beef");
  // The name is closed with a separator, ready for another field to be appended. With two
  // prefixes, the last one passed comes first in the text.
  EXPECT_EQ(take(ST_EncodeXofWithPrefix("a/b", "..pre", '.')), "..pre..a.2Fb.");
  EXPECT_EQ(take(ST_EncodeXofWithTwoPrefixes("a", "mid", "p", '.')), "p..mid..a.");
  EXPECT_EQ(take(ST_EncodeDotStamp("f.o", 0x10)), "f.2Eo..00000010");

  char* name = nullptr;
  STTime t = 0;
  EXPECT_EQ(ST_ParseDotStamp("f.2Eo..00000010", &name, &t), 0);
  EXPECT_EQ(take(name), "f.o");
  EXPECT_EQ(t, 0x10);
  EXPECT_EQ(ST_ParseDotStamp("f.2Eo", &name, &t), 1);

  STTime extra = -1;
  // Unlike the full parser, this one returns the name still escaped. 0000000a is read as 10.
  EXPECT_EQ(ST_ParseXofRawName("..bof.a.2Fb..x..00000001..0000000a", &name, &extra), 0);
  EXPECT_EQ(take(name), "a.2Fb");
  EXPECT_EQ(extra, 10);
  EXPECT_EQ(ST_ParseXofRawName("..bof.a.2Fb..x..00000001", &name, &extra), 0);
  // A missing extra field must overwrite the 10 left by the previous call.
  EXPECT_EQ(extra, 0);
  gen_free_hook(name);
  EXPECT_EQ(ST_ParseXofRawName("..bof.a", &name, &extra), 1);

  char *first = nullptr, *second = nullptr;
  // Needs no time field: the second name may run to the end of the text.
  EXPECT_EQ(ST_ParseXofPair("..bof.a.2Fb..c.2Ed", &first, &second), 0);
  EXPECT_EQ(take(first), "a/b");
  EXPECT_EQ(take(second), "c.d");
  EXPECT_EQ(ST_ParseXofPair("..bof.ab", &first, &second), 1);

  EXPECT_TRUE(ST_IsBofEofStamp("..eof.x"));
  EXPECT_FALSE(ST_IsBofEofStamp("..xof.x"));
  EXPECT_FALSE(ST_IsBofEofStamp(nullptr));

  // An array and not a literal, because the digits are overwritten in place. The two flags choose
  // the time and the extra value independently, and the length does not change.
  char z[] = "..bof.a..b..0000abcd..00001234";
  EXPECT_EQ(ST_ZeroXofTimes(z, true, false), 0);
  EXPECT_STREQ(z, "..bof.a..b..00000000..00001234");
  EXPECT_EQ(ST_ZeroXofTimes(z, false, true), 0);
  EXPECT_STREQ(z, "..bof.a..b..00000000..00000000");
  char no_extra[] = "..bof.a..b..0000abcd";
  // Asking to clear an extra value that is not there fails with 1.
  EXPECT_EQ(ST_ZeroXofTimes(no_extra, false, true), 1);
  char not_stamp[] = "dummy";
  EXPECT_EQ(ST_ZeroXofTimes(not_stamp, true, true), 1);

  // Compares the tag and not the names: a and b match, while bof and eof do not.
  EXPECT_TRUE(ST_XofPrefixMatches("..bof.a", "..bof.b"));
  EXPECT_FALSE(ST_XofPrefixMatches("..bof.a", "..eof.a"));
  const char* x1 = "..bof.a..b..00000001..12345678";
  const char* x2 = "..bof.a..b..00000099..12345678";
  const char* x3 = "..bof.a..b..00000001..12345679";
  // The result is the full length, 30 characters, although the time digits differ. A different
  // name or a time field that is too short gives 0.
  EXPECT_EQ(ST_XofMatchLength(x1, x2), static_cast<int32_t>(std::strlen(x1)));
  EXPECT_EQ(ST_XofMatchLength(x1, x3), static_cast<int32_t>(std::strlen(x1)));  // 8 after time
  EXPECT_EQ(ST_XofMatchLength(x1, "..bof.a..c..00000001..12345678"), 0);
  EXPECT_EQ(ST_XofMatchLength(x1, "..bof.a..b..0"), 0);
}

}  // namespace
