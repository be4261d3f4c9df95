// Allocated strings, concatenation and the non-copying string functions,
// including their null rules.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

// Takes ownership of a hook-allocated result; null stays distinguishable.
struct Owned {
  char* p;
  explicit Owned(char* q) : p(q) {}
  // Null results are wrapped too, so the free hook is also called with null here. As a temporary,
  // Owned frees its block at the end of the full expression, after str() has made its copy.
  ~Owned() { gen_free_hook(p); }
  bool null() const { return p == nullptr; }
  std::string str() const { return p != nullptr ? std::string(p) : std::string("<null>"); }
};

// Gives the same "<null>" text as Owned::str, so an expected null and an expected empty string
// never compare equal.
std::string S(const char* p) { return p != nullptr ? std::string(p) : std::string("<null>"); }

// --- copies and concatenation ---

TEST(AllocStrings, CopiesAndBoundedCopies) {
  EXPECT_TRUE(Owned(gen_strdup(nullptr)).null());
  EXPECT_EQ(Owned(gen_strdup("abc")).str(), "abc");
  EXPECT_EQ(Owned(gen_strndup("abc", 10)).str(), "abc");
  EXPECT_EQ(Owned(gen_strndup("abc", 2)).str(), "ab");
  EXPECT_EQ(Owned(gen_strndup("abc", 0)).str(), "");
  // A negative bound gives null, whereas a bound of 0 on the line above gives an allocated empty
  // string.
  EXPECT_TRUE(Owned(gen_strndup("abc", -1)).null());
  EXPECT_TRUE(Owned(gen_strndup(nullptr, 3)).null());
  // '@' and '[' are the ASCII neighbours of 'A' and 'Z', as '`' and '{' are of 'a' and 'z' on the
  // next line, so a range check that is off by one would change them.
  EXPECT_EQ(Owned(gen_strdup_lower("AbZ[@9")).str(), "abz[@9");
  EXPECT_EQ(Owned(gen_strdup_upper("aBz{`9")).str(), "ABZ{`9");
  EXPECT_TRUE(Owned(gen_strdup_lower(nullptr)).null());
}

TEST(AllocStrings, BoundedCopyBlockIsTerminatedPastShortSource) {
  // n + 1 zero-filled bytes even when the source is shorter.
  char* p = gen_strndup("abc", 10);
  // With n = 10 the block has 11 bytes; indexes 3 to 10 are the eight after "abc".
  for (int i = 3; i <= 10; ++i) EXPECT_EQ(p[i], '\0') << i;
  gen_free_hook(p);
}

struct Cat2Case {
  const char *a, *b, *expect;  // expect null: result is null
};

TEST(AllocStrings, Cat2NullAndEmptyRules) {
  // The rule is not symmetric: "" followed by null gives null, but null followed by "" gives an
  // empty string. Swapping the arguments can therefore change what a caller gets.
  const Cat2Case cases[] = {
      {"a", "b", "ab"},    {"", nullptr, nullptr}, {nullptr, nullptr, nullptr},
      {nullptr, "x", "x"}, {"x", "", "x"},         {"x", nullptr, "x"},
      {"", "", ""},        {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    Owned r(gen_strcat2(c.a, c.b));
    EXPECT_EQ(r.str(), S(c.expect)) << S(c.a) << "+" << S(c.b);
  }
}

TEST(AllocStrings, BoundedConcatenation) {
  EXPECT_EQ(Owned(gen_strncat2("ab", "cdef", 2)).str(), "abcd");
  EXPECT_EQ(Owned(gen_strncat2("ab", "cdef", 0)).str(), "ab");
  // A negative bound appends nothing, just like 0; it does not turn the result into null as it
  // does for gen_strndup.
  EXPECT_EQ(Owned(gen_strncat2("ab", "cdef", -3)).str(), "ab");
  EXPECT_EQ(Owned(gen_strncat2("ab", nullptr, 2)).str(), "ab");
  EXPECT_EQ(Owned(gen_strncat2("", "cdef", 3)).str(), "cde");
  EXPECT_TRUE(Owned(gen_strncat2(nullptr, "cdef", -1)).null());
}

TEST(AllocStrings, Cat3LeavesOutNullParts) {
  EXPECT_EQ(Owned(gen_strcat3("a", "b", "c")).str(), "abc");
  EXPECT_EQ(Owned(gen_strcat3("a", nullptr, "c")).str(), "ac");
  EXPECT_EQ(Owned(gen_strcat3(nullptr, nullptr, "c")).str(), "c");
  EXPECT_EQ(Owned(gen_strcat3("", "", "")).str(), "");
  EXPECT_TRUE(Owned(gen_strcat3(nullptr, nullptr, nullptr)).null());
  EXPECT_TRUE(Owned(gen_strcat3("", nullptr, nullptr)).null());  // as gen_strcat2 gives
}

TEST(AllocStrings, JoinWithSeparator) {
  EXPECT_EQ(Owned(gen_strjoin_char("a", '/', "b")).str(), "a/b");
  // An empty first part still gets the separator, but a null part on either side drops it.
  EXPECT_EQ(Owned(gen_strjoin_char("", '/', "b")).str(), "/b");
  EXPECT_EQ(Owned(gen_strjoin_char(nullptr, '/', "b")).str(), "b");
  EXPECT_EQ(Owned(gen_strjoin_char("a", '/', nullptr)).str(), "a");
  EXPECT_EQ(Owned(gen_strjoin_char("a", '\0', "b")).str(), "ab");
  // A '\0' separator adds nothing, so this comes down to "" followed by null, which gives null in
  // gen_strcat2 as well.
  EXPECT_TRUE(Owned(gen_strjoin_char("", '\0', nullptr)).null());
}

TEST(AllocStrings, ManyPartsReadNullAsEmpty) {
  // Four null parts still give an allocated empty string, unlike gen_strcat3, where three nulls
  // give null.
  Owned four(gen_strcat4(nullptr, nullptr, nullptr, nullptr));
  ASSERT_FALSE(four.null());
  EXPECT_EQ(four.str(), "");
  EXPECT_EQ(Owned(gen_strcat5("a", nullptr, "c", "", "e")).str(), "ace");
  EXPECT_EQ(Owned(gen_strcat6("1", "2", "3", "4", "5", "6")).str(), "123456");
  EXPECT_EQ(Owned(gen_strcat7("1", "2", "3", "4", "5", "6", "7")).str(), "1234567");
  EXPECT_EQ(Owned(gen_strcat8("1", "2", "3", "4", "5", "6", "7", "8")).str(), "12345678");
  EXPECT_EQ(Owned(gen_strcat9("1", "2", "3", "4", "5", "6", "7", "8", nullptr)).str(), "12345678");
}

TEST(AllocStrings, AppendVariantsFreeTheirFirstArgument) {
  // Under the sanitizer a leak or double free of the first argument fails.
  char* s = gen_strdup("abc");
  s = gen_strappend(s, s + 1);  // built before s is freed
  EXPECT_STREQ(s, "abcbc");
  // Each call frees the s it is given, so the result must be stored back before s is used again.
  // The text grows from "abcbc" by "-", "/x", "13", "4567", "8", "ab", "c", "d", "e", "-12" and
  // ":2147483647".
  s = gen_strappend2(s, "-", nullptr);
  s = gen_strappend_char(s, '/', "x");
  s = gen_strappend3(s, "1", nullptr, "3");
  s = gen_strappend4(s, "4", "5", "6", "7");
  // The empty parts put the visible text in the last position, which shows that the final argument
  // is reached.
  s = gen_strappend5(s, "", "", "", "", "8");
  s = gen_strappend6(s, "a", "", "", "", "", "b");
  s = gen_strappend7(s, "", "", "", "", "", "", "c");
  s = gen_strappend8(s, "", "", "", "", "", "", "", "d");
  s = gen_strnappend(s, "efg", 1);
  s = gen_strappend_int(s, -12);
  s = gen_strappend_char_long(s, ':', 2147483647);
  EXPECT_STREQ(s, "abcbc-/x1345678abcde-12:2147483647");
  s = gen_strdup_replace(s, "new");
  // The source points into the string being replaced, so the copy must be made before the old
  // block is freed: one byte from "ew" gives "e".
  s = gen_strndup_replace(s, s + 1, 1);
  EXPECT_STREQ(s, "e");
  gen_free_hook(s);
  EXPECT_TRUE(Owned(gen_strappend(nullptr, nullptr)).null());
}

TEST(AllocStrings, Numbers) {
  // The smallest 32-bit int is written as a subtraction because 2147483648 does not fit in an int.
  // Its magnitude doesn't fit either, so negating it as an int before printing would overflow.
  EXPECT_EQ(Owned(gen_strcat_int("n=", -2147483647 - 1)).str(), "n=-2147483648");
  EXPECT_EQ(Owned(gen_strcat_int(nullptr, 7)).str(), "7");
  EXPECT_EQ(Owned(gen_strjoin_char_long("v", '.', -5)).str(), "v.-5");
}

TEST(AllocStrings, SlotsKeepTheirOwnString) {
  char* slot = gen_strdup("one");
  char* held = slot;
  gen_strset(&slot, held);  // the same string: untouched, not freed
  EXPECT_EQ(slot, held);
  EXPECT_STREQ(slot, "one");
  gen_strset(&slot, slot + 1);  // a copy is made before the old one goes
  EXPECT_STREQ(slot, "ne");
  // Passing the slot's own pointer still shortens the text here, from "ne" to "n"; the untouched
  // case above belongs to gen_strset.
  gen_strnset(&slot, slot, 1);
  EXPECT_STREQ(slot, "n");
  // Setting null must also free the old string, since nothing after this line does.
  gen_strset(&slot, nullptr);
  EXPECT_EQ(slot, nullptr);
}

// --- character and string tests ---

TEST(StringFunctions, CharacterClasses) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // Byte 11, the vertical tab, is not a space here, although the C library's isspace accepts it.
    EXPECT_EQ(gen_isspace(c), c == 9 || c == 10 || c == 12 || c == 13 || c == 32);
    EXPECT_EQ(gen_isblank(c), c == 9 || c == 32);
    // The result for a match is 2, not 1, and form feed and carriage return are left out, so this
    // set is narrower than that of gen_isspace.
    EXPECT_EQ(gen_iswhite(c), (c == 9 || c == 10 || c == 32) ? 2 : 0);
    EXPECT_EQ(gen_isident(c), std::isalnum(c) != 0 || c == '$' || c >= 0x80);
    // Bytes from 0x80 up are word breaks here and identifier bytes in the line above, so the two
    // tests are not opposites. Only zero or nonzero is checked.
    EXPECT_EQ(gen_is_word_break(c) != 0, c == ';' || c <= 32 || c >= 127);
    EXPECT_EQ(gen_isupper(c), c >= 'A' && c <= 'Z');
    EXPECT_EQ(gen_is_path_separator(c), c == '/' || c == '\\');
  }
  EXPECT_EQ(gen_iswhite(0x100 + ' '), 2);  // only the low byte counts
  EXPECT_EQ(gen_isspace('\v'), 0);
}

TEST(StringFunctions, StringTests) {
  EXPECT_EQ(gen_str_is_blank(" \t "), 1);
  EXPECT_EQ(gen_str_is_blank(""), 1);
  EXPECT_EQ(gen_str_is_blank(" x"), 0);
  // Null is not blank, although the empty string is.
  EXPECT_EQ(gen_str_is_blank(nullptr), 0);
  EXPECT_EQ(gen_utf8_bom_length("\xEF\xBB\xBFx"), 3);
  EXPECT_EQ(gen_utf8_bom_length("\xEF\xBB"), 0);
  EXPECT_EQ(gen_utf8_bom_length(nullptr), 0);
  EXPECT_EQ(gen_strlen("abcd"), 4);
  // Characters that are not letters don't count: 0 is all upper case, 1 all lower, 2 mixed, and 3
  // means that there are no letters, as with null.
  EXPECT_EQ(gen_str_case_kind("AB1"), 0);
  EXPECT_EQ(gen_str_case_kind("ab-"), 1);
  EXPECT_EQ(gen_str_case_kind("aB"), 2);
  EXPECT_EQ(gen_str_case_kind("12"), 3);
  EXPECT_EQ(gen_str_case_kind(nullptr), 3);
}

// --- comparisons ---

struct CompareCase {
  const char *a, *b;
  // The first two are truth values, with and without case folding; the last two are the exact
  // results -1, 0 or 1, not just signs.
  int equal, equal_exact, cmp, casecmp;
};

TEST(StringFunctions, ComparisonsAndTheirNullRules) {
  // Null and "" are unequal to both equality functions, yet both comparisons return 0 for them, so
  // a 0 does not prove equality. For "abc" and "ABD" the exact result is 1, as 'a' (97) is above
  // 'A' (65), while the folded one is -1, as 'c' comes before 'd'. The byte 0x80 sorts above 'a'
  // in gen_strcmp and below it in gen_strcasecmp.
  const CompareCase cases[] = {
      {nullptr, nullptr, 1, 1, 0, 0}, {nullptr, "", 0, 0, 0, 0},   {"", nullptr, 0, 0, 0, 0},
      {"Ab[", "aB[", 1, 0, -1, 0},    {"[", "{", 0, 0, -1, -1},  // only letters fold
      {"abc", "abd", 0, 0, -1, -1},   {"ab", "abc", 0, 0, -1, -1}, {"abc", "ABD", 0, 0, 1, -1},
      {"\x80", "a", 0, 0, 1, -1},  // signed bytes order below ASCII...
      {"", "\x80", 0, 0, -1, -1},  // ...but the string that ends first is smaller
      {"Z", "a", 0, 0, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(S(c.a) + " vs " + S(c.b));
    EXPECT_EQ(gen_strequal(c.a, c.b), c.equal);
    EXPECT_EQ(gen_strequal_exact(c.a, c.b), c.equal_exact);
    EXPECT_EQ(gen_strcmp(c.a, c.b), c.cmp);
    EXPECT_EQ(gen_strcasecmp(c.a, c.b), c.casecmp);
    EXPECT_EQ(gen_strcasecmp(c.b, c.a), -c.casecmp);
  }
}

TEST(StringFunctions, BoundedComparisons) {
  EXPECT_EQ(gen_strncmp("abc", "xyz", 0), 0);
  EXPECT_EQ(gen_strncmp("abc", "xyz", -1), 0);
  EXPECT_EQ(gen_strncmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(gen_strncmp("abcX", "abcY", 4), -1);
  // The same pair gives 1 in gen_strcmp, so the bounded and unbounded functions order high bytes
  // differently and can't be mixed in one sort.
  EXPECT_EQ(gen_strncmp("\x80", "a", 1), -1);  // signed
  EXPECT_EQ(gen_strncasecmp("ABcX", "abCY", 3), 0);
  EXPECT_EQ(gen_strncasecmp("ab", nullptr, 5), 1);
  EXPECT_EQ(gen_strnequal_exact("abcX", "abcY", 3), 1);
  EXPECT_EQ(gen_strnequal_exact("ab", "abc", 3), 0);  // ends within the n bytes
  EXPECT_EQ(gen_strnequal_exact("ab", "ab", 10), 1);
  EXPECT_EQ(gen_strnequal("ABc", "abC", 3), 1);
  EXPECT_EQ(gen_strnequal(nullptr, nullptr, 3), 1);
  // Null differs from "" even when no bytes are to be compared, so the null check comes before the
  // bound.
  EXPECT_EQ(gen_strnequal(nullptr, "", 0), 0);
}

TEST(StringFunctions, PrefixesAndSuffixes) {
  // A null prefix matches any text, null included, while a null text fails against a real prefix.
  // gen_strends treats a null suffix the same way.
  EXPECT_EQ(gen_strstarts("x", nullptr), 1);
  EXPECT_EQ(gen_strstarts(nullptr, "x"), 0);
  EXPECT_EQ(gen_strstarts(nullptr, nullptr), 1);
  EXPECT_EQ(gen_strstarts("abc", ""), 1);
  EXPECT_EQ(gen_strstarts("abc", "ab"), 1);
  EXPECT_EQ(gen_strstarts("abc", "Ab"), 0);
  EXPECT_EQ(gen_strstarts("ab", "abc"), 0);
  EXPECT_EQ(gen_strcasestarts("abc", "AB"), 1);
  // The bound limits the prefix, so only "ab" of "abc" has to match.
  EXPECT_EQ(gen_strnstarts("abX", "abc", 2), 1);
  EXPECT_EQ(gen_strnstarts("abX", "abc", 3), 0);
  EXPECT_EQ(gen_strncasestarts("ABx", "abc", 2), 1);
  EXPECT_EQ(gen_strends("abc", "bc"), 1);
  EXPECT_EQ(gen_strends("abc", "abcd"), 0);
  EXPECT_EQ(gen_strends("abc", ""), 1);
  EXPECT_EQ(gen_strends(nullptr, "c"), 0);
  EXPECT_EQ(gen_strends("abc", nullptr), 1);
}

TEST(StringFunctions, Searches) {
  const char* s = "abcABCabc";
  EXPECT_EQ(gen_strstr(s, "bc"), s + 1);
  // An empty needle is not found here, but gen_strcasestr below finds it at the start of a text
  // that isn't empty, and gen_strrstr finds it at the terminator, s + 9.
  EXPECT_EQ(gen_strstr(s, ""), nullptr);
  EXPECT_EQ(gen_strstr(s, nullptr), nullptr);
  EXPECT_EQ(gen_strstr(nullptr, "a"), nullptr);
  EXPECT_EQ(gen_strstr(s, "abcd"), nullptr);
  EXPECT_EQ(gen_strcasestr(s, "CA"), s + 2);
  EXPECT_EQ(gen_strcasestr(s, ""), s);
  EXPECT_EQ(gen_strcasestr("", ""), nullptr);
  EXPECT_EQ(gen_strrstr(s, "bc"), s + 7);
  EXPECT_EQ(gen_strrstr(s, ""), s + 9);
  EXPECT_EQ(gen_strrstr("ab", "abc"), nullptr);
  EXPECT_EQ(gen_strrstr(s, "x"), nullptr);
  EXPECT_EQ(gen_strrcasestr(s, "Bc"), s + 7);
  // The match starts at the 'C' at index 5 and runs on into the lower-case "ab" at 6 and 7.
  EXPECT_EQ(gen_strrcasestr(s, "CAB"), s + 5);
  EXPECT_EQ(gen_strrcasestr(nullptr, ""), nullptr);
}

// --- tokenizers ---

TEST(StringFunctions, Strtok) {
  // The buffer is a writable array because the token is ended in place. Leading separators are
  // skipped, so the first token is "a" and rest points at "b".
  char buf[] = ",,a,b";
  char* rest = buf;
  char* tok = gen_strtok(buf, ",", &rest);
  EXPECT_EQ(S(tok), "a");
  EXPECT_EQ(S(rest), "b");
  tok = gen_strtok(rest, ",", &rest);
  EXPECT_EQ(S(tok), "b");
  EXPECT_EQ(rest, nullptr);

  char only[] = ",,";
  EXPECT_EQ(gen_strtok(only, ",", &rest), nullptr);

  char whole[] = "a,b";
  // With no separators the whole text is one token, and rest becomes null as it does after the
  // last token.
  EXPECT_EQ(S(gen_strtok(whole, "", &rest)), "a,b");
  EXPECT_EQ(rest, nullptr);

  // A known pointer goes in first, so that a write to rest by the null call would show.
  rest = whole;
  EXPECT_EQ(gen_strtok(nullptr, ",", &rest), nullptr);
  EXPECT_EQ(rest, whole);  // left alone
}

TEST(StringFunctions, Strsep) {
  char buf[] = ",a";
  char* rest = nullptr;
  // Unlike gen_strtok, this does not skip a leading separator: ",a" gives an empty token at buf,
  // and then "a".
  char* tok = gen_strsep(buf, ",", &rest);
  EXPECT_EQ(tok, buf);
  EXPECT_EQ(S(tok), "");
  EXPECT_EQ(S(rest), "a");
  EXPECT_EQ(S(gen_strsep(rest, ",", &rest)), "a");
  EXPECT_EQ(rest, nullptr);

  char empty[] = "";
  rest = buf;
  // An empty text gives null and leaves rest as it was, so a loop must stop on the returned null
  // and not wait for rest to become null.
  EXPECT_EQ(gen_strsep(empty, ",", &rest), nullptr);
  EXPECT_EQ(rest, buf);
  char text[] = "x";
  // An empty separator set gives no token at all and clears rest, where gen_strtok would return
  // the whole text.
  EXPECT_EQ(gen_strsep(text, "", &rest), nullptr);
  EXPECT_EQ(rest, nullptr);
}

// --- URLs and quoting ---

TEST(StringFunctions, UrlParts) {
  EXPECT_EQ(gen_is_url("abc://x/y"), 1);
  // The first colon must be followed by "//"; the later "://" doesn't count. In the next case a
  // slash comes before the colon.
  EXPECT_EQ(gen_is_url("c:/x://y"), 0);
  EXPECT_EQ(gen_is_url("a/b://c"), 0);
  EXPECT_EQ(gen_is_url("abc"), 0);
  EXPECT_EQ(gen_is_url(nullptr), 0);
  const char* url = "abc://host/path";
  EXPECT_EQ(Owned(gen_url_host(url)).str(), "host");
  // The scheme and "://" take 6 bytes and "host" 4, so the path starts at offset 10 and keeps its
  // slash. The pointer goes into the url itself and must not be freed.
  EXPECT_EQ(gen_url_path(url), url + 10);
  EXPECT_EQ(Owned(gen_url_scheme(url)).str(), "abc");
  int32_t len = -1;
  const char* short_url = "s://h";
  // The span points into the url and is not terminated at the host's end, so the length has to be
  // used with it.
  EXPECT_EQ(gen_url_host_span(short_url, &len), short_url + 4);
  EXPECT_EQ(len, 1);
  // A URL without a path gives an empty string; null is kept for text that is not a URL.
  EXPECT_EQ(S(gen_url_path("s://h")), "");
  EXPECT_TRUE(Owned(gen_url_host("no url")).null());
  EXPECT_EQ(gen_url_path("no url"), nullptr);
  EXPECT_TRUE(Owned(gen_url_scheme(nullptr)).null());
}

TEST(StringFunctions, ShellQuoteChar) {
  EXPECT_EQ(gen_shell_quote_char(""), '"');
  EXPECT_EQ(gen_shell_quote_char("it's"), '"');
  EXPECT_EQ(gen_shell_quote_char("a \"b"), '"');
  EXPECT_EQ(gen_shell_quote_char("a\"b"), '\'');
  EXPECT_EQ(gen_shell_quote_char("f(x)"), '"');
  EXPECT_EQ(gen_shell_quote_char("plain"), 0);
  // A 0 doesn't only mean a plain word: text with both kinds of quote gives it as well, and so
  // does the text in backquotes below.
  EXPECT_EQ(gen_shell_quote_char("a'\"b"), 0);
  EXPECT_EQ(gen_shell_quote_char("`a b`"), 0);
}

TEST(StringFunctions, SplitFirstWord) {
  struct Case {
    const char* line;
    const char* word;
    const char* rest;
  } cases[] = {
      {"\"a b\" c", "a b", "c"},
      {"abc", "abc", nullptr},
      {"ab cd ef", "ab", "cd ef"},
      {"a\\\"b c", "a\\\"b", "c"},  // escapes stay as written
      {"\"\"x\"\" y", "x", "y"},    // a second quote pair goes as well
      {" x", "", "x"},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    char* word = nullptr;
    // Starting from the line itself shows that rest is really set to null when no text follows the
    // word.
    const char* rest = c.line;
    gen_split_first_word(c.line, &word, &rest);
    EXPECT_EQ(S(word), S(c.word)) << c.line;
    EXPECT_EQ(S(rest), S(c.rest)) << c.line;
    // The word is an allocated copy that the caller frees, while rest is only borrowed.
    gen_free_hook(word);
  }
}

// --- wildcard matching ---

TEST(StringFunctions, WildcardMatchCases) {
  struct Case {
    const char *pattern, *text;
    int exact, expect;
  } cases[] = {
      {"a*c", "ABC", 0, 1},      {"a*c", "ABC", 1, 0}, {"a?", "a", 1, 0}, {"*", "", 1, 1},
      {"*a", "*xa", 1, 0},       {"*a", "xa", 1, 1},   {"", "", 1, 1},    {"", "x", 1, 0},
      {"a*b*c", "aXXbYc", 1, 1}, {"[", "{", 0, 0},  // only letters fold
  };
  // In the table, "*a" fails on "*xa" because the pattern's star is used up by the literal star,
  // which leaves "a" to match "xa".
  for (const auto& c : cases)
    EXPECT_EQ(gen_wildcard_match(c.pattern, c.text, std::strlen(c.text), c.exact), c.expect)
        << c.pattern << " / " << c.text << " exact " << c.exact;
  // The text is counted, not terminated.
  EXPECT_EQ(gen_wildcard_match("a?c", "a\0c", 3, 1), 1);
  // Only "ab" is within the count of 2, so the 'c' after it doesn't spoil the match.
  EXPECT_EQ(gen_wildcard_match("ab", "abc", 2, 1), 1);
}

TEST(StringFunctions, WildcardMatchAgreesWithFnmatch) {
  // Patterns without '[' or '\', texts without '*': the one place the two
  // differ is a pattern '*' meeting a literal '*'.
  std::mt19937 rng(20261214);
  const char pat_alpha[] = "abAB*?.";
  const char txt_alpha[] = "abAB.?";
  for (int i = 0; i < 20000; ++i) {
    std::string pat, txt;
    int pl = rng() % 7, tl = rng() % 8;
    // The size less one keeps the array's terminator out of the choice. The lengths drawn above
    // are 0 to 6 and 0 to 7, so empty patterns and texts come up too.
    for (int k = 0; k < pl; ++k) pat += pat_alpha[rng() % (sizeof pat_alpha - 1)];
    for (int k = 0; k < tl; ++k) txt += txt_alpha[rng() % (sizeof txt_alpha - 1)];
    int exact = rng() % 2;
    // fnmatch returns 0 for a match, so the comparison turns that into the 1 that
    // gen_wildcard_match gives. Without FNM_PERIOD a leading '.' needs no special treatment.
    int want = fnmatch(pat.c_str(), txt.c_str(), exact ? 0 : FNM_CASEFOLD) == 0;
    ASSERT_EQ(gen_wildcard_match(pat.c_str(), txt.c_str(), txt.size(), exact), want)
        << "'" << pat << "' '" << txt << "' exact " << exact;
  }
}

// --- word tokenizer classes ---

TEST(StringFunctions, TokenClasses) {
  EXPECT_EQ(gen_char_class('\0'), -1);
  EXPECT_EQ(gen_char_class('_'), 0);
  EXPECT_EQ(gen_char_class(0x90), 0);
  EXPECT_EQ(gen_char_class(' '), 2);
  EXPECT_EQ(gen_char_class('+'), 3);
  EXPECT_EQ(gen_operator_class('|'), 9);
  EXPECT_EQ(gen_operator_class('a'), 0);
  EXPECT_EQ(gen_operator_class('\0'), 0);

  struct Case {
    int prev, c, next, esc, comments, expect;
  } cases[] = {
      {'a', '\0', 'b', 1, 1, 0},
      {'x', '\\', 'n', 1, 0, 8},
      {'\\', 'n', ' ', 1, 0, 8},
      {'x', '\\', 'n', 0, 0, 13},
      {' ', 'a', ' ', 0, 0, 1},
      {' ', '\t', ' ', 0, 0, 2},
      {'a', '\'', 'b', 0, 0, 1},
      {' ', '\'', 'b', 0, 0, 13},
      {' ', '(', ')', 0, 0, 12},
      {' ', '(', 'x', 0, 0, 5},
      {'/', '*', ' ', 0, 1, 10},
      {'/', '*', ' ', 0, 0, 13},
      {' ', '/', '/', 0, 1, 10},
      {' ', '/', ' ', 0, 1, 13},
      {' ', ',', ' ', 0, 0, 4},
      {' ', '-', ' ', 0, 0, 9},
      {' ', ';', ' ', 0, 0, 3},
      {' ', '_', ' ', 0, 0, 1},
      {'(', ')', ' ', 0, 0, 12},
      {'(', '+', ' ', 0, 0, 5},
      {' ', '{', '}', 0, 0, 12},
      {' ', '{', 'x', 0, 0, 6},
      {'{', '}', ' ', 0, 0, 12},
      {'{', '+', ' ', 0, 0, 6},
      {' ', '[', ']', 0, 0, 12},
      {' ', '[', '+', 0, 0, 7},
      {'[', ']', ' ', 0, 0, 12},
      {'[', '+', ' ', 0, 0, 7},
      {' ', '+', ' ', 0, 0, 13},
      {'(', 'a', ' ', 0, 0, 1},  // identifier bytes come before the bracket rules
  };
  for (const auto& c : cases)
    EXPECT_EQ(gen_token_class(c.prev, c.c, c.next, c.esc, c.comments), c.expect)
        << char(c.prev) << char(c.c) << char(c.next);
}

// --- hashes ---

// Reference written from the definition: sums t and h over fed bytes.
uint32_t reference_hash(const std::string& fed, int pad_steps) {
  static const uint32_t T[16] = {0x96696996, 0x3CC3C33C, 0x5AA5A55A, 0xF00F0FF0,
                                 0x66999966, 0xCC3333CC, 0xAA5555AA, 0x00FFFF00,
                                 0x69699696, 0xC3C33C3C, 0xA5A55A5A, 0x0F0FF0F0,
                                 0x99999999, 0x33333333, 0x55555555, 0xFFFFFFFF};
  uint32_t t = 0, h = 0;
  for (char ch : fed) {
    // The low four bits of h so far choose the table entry. For a first 'a', h is 0, so t becomes
    // 0x96696996 ^ 0x61 = 0x966969F7, h takes the same value, and the next entry is T[7]. The
    // signed cast matters for high bytes: 0xF0 enters as 0xFFFFFFF0.
    t += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch))) ^ T[h & 15];
    h += t;
  }
  for (int i = 0; i < pad_steps; ++i) {
    // A padding step does the same as feeding a space, 0x20.
    t += T[h & 15] ^ 0x20;
    h += t;
  }
  // Clearing the top bit keeps the result from 0 to 0x7FFFFFFF, so it also fits a signed 32-bit
  // int.
  return h & 0x7FFFFFFF;
}

TEST(StringFunctions, Hashes) {
  const std::string nine = "abcdefghi";
  // At nine bytes there is nothing to pad and nothing to leave out, so both functions agree.
  EXPECT_EQ(gen_hash_sampled(nine.data(), 9), gen_hash_padded(nine.data(), 9));
  EXPECT_NE(gen_hash_sampled("abc", 3), gen_hash_padded("abc", 3));
  // The padded hash fills short texts up to nine steps: 3 bytes and 6 pads here, and 9 pads for
  // the empty text below.
  EXPECT_EQ(gen_hash_padded("abc", 3), reference_hash("abc", 6));
  EXPECT_EQ(gen_hash_sampled("abc", 3), reference_hash("abc", 0));
  // Longer texts feed only nine sampled bytes: 0,1,2, n/2-1..n/2+1, last three.
  const std::string s = "0123456789ABCDE\xF0";  // length 16, a high byte sign-extended
  // For n = 16 the sampled indexes are 0 to 2, 7 to 9 and 13 to 15, which pick "012", "789" and
  // "DE\xF0".
  EXPECT_EQ(gen_hash_sampled(s.data(), 16), reference_hash("012789DE\xF0", 0));
  EXPECT_EQ(gen_hash_padded(s.data(), 16), reference_hash(s, 0));
  EXPECT_EQ(gen_hash_padded("", 0), reference_hash("", 9));
}

}  // namespace
