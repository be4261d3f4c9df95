// Canonical spelling of C++ names and the wildcard matchers: plain and path
// patterns against glibc's fnmatch (cases committed by
// tools/gen_wildmatch_cases.py), function-name patterns, and the helpers.
#include "symtab/query/st_strwildlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/startup/gen_switch.h"
#include "support/message_log.h"
#include "symtab/oracle_rows.h"
#include "symtab/symtab_support.h"

namespace {

using sttest::FlagScope;

// Returns the canonical spelling, checking on the way that the returned pointer stands on the
// terminating zero. A null result is recorded with EXPECT and answered with a marker text, because
// ASSERT cannot be used in a function that returns a value. An empty name still gets a buffer of
// one byte for the terminator.
std::string canonical(const std::string& name, int32_t keepStarSpacing = 0) {
  std::vector<char> out(2 * name.size() + 1);
  char* end = ST_CanonicalizeFuncName(out.data(), static_cast<int64_t>(out.size()), name.c_str(),
                                      keepStarSpacing);
  EXPECT_NE(end, nullptr);
  if (end == nullptr) return "<null>";
  EXPECT_EQ(*end, '\0');
  return std::string(out.data(), end);
}

// The rows rely on flag 89 and the switch for nested parentheses having their defaults; the test
// after this one changes both and puts them back.
TEST(CanonicalizeFuncName, Table) {
  struct Case {
    const char* name;
    int32_t keepStarSpacing;
    const char* canonical;
  };
  // Where keepStarSpacing is 1 a "*" keeps the spacing it was typed with, so "char*p" and "char
  // *p" stay different, while "&" still gets its blank. After "operator" a comma in the parameters
  // is left alone: "operator+(int,int)" gains only the blank before "+".
  const Case cases[] = {
      // No blank before "<", one between ">" and "*", however typed.
      {"f(A <int>*)", 0, "f(A<int> *)"},
      {"f(A<int> *)", 0, "f(A<int> *)"},
      {"A <int>*", 0, "A<int>*"},  // the last character gets no blank
      {"std::vector< int >", 0, "std::vector<int>"},
      {"A<B<int> >", 0, "A<B<int>>"},
      {"f(int,int)", 0, "f(int, int)"},
      {"f(int ,  int)", 0, "f(int, int)"},
      {"operator+(int,int)", 0, "operator +(int,int)"},
      {"A::operator  ==(const A&)", 0, "A::operator ==(const A &)"},
      {"operator()", 0, "operator ()"},
      {"operator new[]", 0, "operator new[]"},
      {"operator int", 0, "operator int"},
      {"noperator+", 0, "noperator+"},  // "operator" must be a word of its own
      {"f ( int )const", 0, "f(int) const"},
      {"f(int)  noexcept", 0, "f(int) noexcept"},
      {"f() [with T = int]", 0, "f() [with T=int]"},
      {"f(instance 2)", 0, "f (instance 2)"},
      {"f   (instance 2)", 0, "f (instance 2)"},
      {"f(instancex)", 0, "f(instancex)"},
      {"char *p", 0, "char *p"},
      {"char*p", 0, "char *p"},
      {"char*p", 1, "char*p"},
      {"char *p", 1, "char *p"},
      {"int &", 0, "int&"},  // the last character gets no blank
      {"int&x", 0, "int &x"},
      {"A<int>&x", 1, "A<int> &x"},
      {"f(void (*)(int))", 0, "f(void (*)(int))"},
      {"g(h(x))", 0, "g(h(x))"},
      {"N::[lambda(int) (instance 1)]", 0, "N::[lambda(int) (instance 1)]"},
      {"unsigned   int", 0, "unsigned int"},
      {"  f  ", 0, "f"},
      {"", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(canonical(c.name, c.keepStarSpacing), c.canonical)
        << c.name << " " << c.keepStarSpacing;
}

TEST(CanonicalizeFuncName, SquareBracketFlagAndNestedParenthesesSwitch) {
  {
    FlagScope fix(89, 1);  // the debug flag's default
    // With the flag on, a "[" directly after a name gets a blank. None is added after ")", "]" or
    // "::", nor within "operator new[]", as the next four lines show.
    EXPECT_EQ(canonical("a[3]"), "a [3]");
    EXPECT_EQ(canonical("f()[3]"), "f()[3]");
    EXPECT_EQ(canonical("a[1][2]"), "a [1][2]");
    EXPECT_EQ(canonical("operator new[]"), "operator new[]");
    EXPECT_EQ(canonical("N::[lambda()]"), "N::[lambda()]");
  }
  // With the flag off an array bound stays attached, but the "[with" of template arguments is
  // still set apart by a blank, typed or not.
  FlagScope noFix(89, 0);
  EXPECT_EQ(canonical("a[3]"), "a[3]");
  EXPECT_EQ(canonical("f() [with T=int]"), "f() [with T=int]");
  EXPECT_EQ(canonical("f()[with T=int]"), "f() [with T=int]");

  GSwitch* sw = GSwitch_Find("NoSpaceBeforeNestedParentheses");
  ASSERT_NE(sw, nullptr);
  EXPECT_TRUE(GSwitch_IsOn(sw));  // on by default
  // Collects the warning so that it does not reach the test output; it has to exist before the
  // first change of the switch.
  testsupport::MessageLog quiet;  // changing a used switch warns
  GSwitch_Set(sw, 0);
  // With the switch off, a "(" that follows a name inside other parentheses gets a blank. The
  // outermost "g(" does not, and neither does a "(" directly after another "(".
  EXPECT_EQ(canonical("g(h(x))"), "g(h (x))");
  EXPECT_EQ(canonical("g((x))"), "g((x))");
  EXPECT_EQ(canonical("[lambda(a(b))]"), "[lambda(a (b))]");
  EXPECT_EQ(canonical("f(int) (instance 3)"), "f(int) (instance 3)");
  // The switch is global, so the default must return for the tests that follow. Only EXPECT checks
  // stand between the two changes, so a failed one does not skip this line.
  GSwitch_Set(sw, 1);
}

TEST(CanonicalizeFuncName, NeverWritesPastTheOutput) {
  // Every comma doubles: twice the name plus one byte is the most needed.
  const std::string commas = ",,,,";
  // Four commas become seven characters, as the last one gets no blank.
  EXPECT_EQ(canonical(commas), ", , , ,");
  // A small buffer gets a cut, terminated result; ASan sees any overrun of
  // the exactly sized heap block.
  for (int64_t size = 1; size <= 12; ++size) {
    // The buffer has exactly the size passed, so that one byte too many falls outside the heap
    // block.
    std::vector<char> out(static_cast<size_t>(size));
    char* end = ST_CanonicalizeFuncName(out.data(), size, "f(int,int) const", 0);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '\0');
    // A buffer of size bytes holds size - 1 characters and the terminator. A blank left at the cut
    // is dropped: size 8 would keep "f(int, " and gives "f(int,". With size 1 the result is the
    // empty string.
    std::string expected = std::string("f(int, int) const").substr(0, size - 1);
    if (!expected.empty() && expected.back() == ' ') expected.pop_back();
    EXPECT_EQ(std::string(out.data()), expected) << size;
    EXPECT_EQ(end, out.data() + expected.size());
  }
  char one[1] = {'x'};
  // With no room even for the terminator the call returns null and leaves the output as it was,
  // which the last check of the byte confirms.
  EXPECT_EQ(ST_CanonicalizeFuncName(one, 0, "f", 0), nullptr);
  EXPECT_EQ(ST_CanonicalizeFuncName(nullptr, 8, "f", 0), nullptr);
  EXPECT_EQ(one[0], 'x');
}

TEST(WildMatch, AgainstFnmatch) {
  const auto rows = sttest::oracle_rows("wildmatch_fnmatch.txt");
  // Without this a missing or shortened case file would let the loop below pass while checking
  // little or nothing.
  ASSERT_GT(rows.size(), 500u);
  // With this flag off "/" and "\" are different characters to the path matchers, so they must
  // agree with the same expected columns as the plain ones.
  FlagScope exactSlashes(103, 0);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const char* pattern = row[0].c_str();
    const char* text = row[1].c_str();
    // A row holds the pattern, the text, and whether they match with and without regard to case.
    const bool exact = row[2] == "1", noCase = row[3] == "1";
    // The matchers return a count, not just 0 or 1, so the result is reduced to a truth value
    // before comparing.
    EXPECT_EQ(ST_WildMatch(pattern, text) != 0, exact) << pattern << " | " << text;
    EXPECT_EQ(ST_WildMatchNoCase(pattern, text) != 0, noCase) << pattern << " | " << text;
    EXPECT_EQ(ST_WildMatchPath(pattern, text) != 0, exact) << pattern << " | " << text;
    EXPECT_EQ(ST_WildMatchPathNoCase(pattern, text) != 0, noCase) << pattern << " | " << text;
  }
}

TEST(WildMatch, ResultsAndSpecialCases) {
  struct Case {
    const char* pattern;
    const char* text;
    int32_t result;
  };
  // A match returns 1 plus the number of "*" and "@" used as wildcards; "?" needs exactly one
  // character and adds nothing. So "a*b*c" gives 3, "g?t" gives 1, and the empty pattern on the
  // empty text gives 1 as well.
  const Case cases[] = {
      {"get*", "get", 2}, {"get*", "getter", 2}, {"g?t", "gt", 0},
      {"g?t", "get", 1},  {"a*b*c", "aXbYc", 3}, {"a@c", "abbc", 2},  // "@" is a wildcard too
      {"a@c", "a@c", 1},                     // met by itself it is taken literally
      {"a*", "a*", 1},    {"a*", "a*b", 0},  // the literal "*" is not given back to the wildcard
      {"", "", 1},        {"", "a", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_WildMatch(c.pattern, c.text), c.result) << c.pattern << " | " << c.text;
  // The length bounds the text.
  EXPECT_NE(ST_WildMatchN("ab", "abc", 2, 0), 0);
  // Only "ab" is visible to the matcher, so a pattern of three plain characters cannot match
  // although the string goes on.
  EXPECT_EQ(ST_WildMatchN("abc", "abc", 2, 0), 0);
  EXPECT_NE(ST_WildMatchN("a*", "abc", 2, 0), 0);
  EXPECT_EQ(ST_WildMatch(nullptr, "a"), 0);
  EXPECT_EQ(ST_WildMatch("a", nullptr), 0);

  {
    FlagScope exactSlashes(103, 0);
    EXPECT_EQ(ST_WildMatchPath("dir/x.c", "dir\\x.c"), 0);
  }
  // Stays set to the end of the test, so the last check shows that the plain matcher ignores the
  // flag.
  FlagScope anyHost(103, 1);
  EXPECT_NE(ST_WildMatchPath("dir/x.c", "dir\\x.c"), 0);
  // The separators are exchanged in both directions: the pattern's "\" meets "/" in the text and
  // its "/" meets "\".
  EXPECT_NE(ST_WildMatchPathNoCase("C:\\Src/*.C", "c:/src\\a.c"), 0);
  EXPECT_EQ(ST_WildMatch("dir/x", "dir\\x"), 0);  // only the path form
}

TEST(WildMatchFuncName, Table) {
  // Both marks are single characters placed inside the pattern. The first stands for any number of
  // enclosing scopes, including none; the second demands that the function's name ends there, with
  // the end of the text or a parameter list next.
  const std::string scopes(1, ST_WILD_ANY_SCOPES), end(1, ST_WILD_NAME_END);
  // Off for the table, which is why "A::f<int>(int)" does not match there; the end of the test
  // turns it on and expects the opposite.
  FlagScope noTemplates(86, 0);
  struct Case {
    std::string pattern;
    const char* text;
    bool matches;
  };
  // Without the scope mark a pattern is tied to the start of the text, so "A::f" does not find
  // "N::A::f". A pattern that ends with its parameters also accepts a trailing "const" in either
  // case, but only as a whole word: "cons" and "constx" are refused.
  const Case cases[] = {
      {"A::f" + end, "A::f", true},
      {"A::f" + end, "A::f(int)", true},
      {"A::f" + end, "A::f(int) const", true},
      {"A::f" + end, "A::fg", false},
      {"A::f" + end, "A::f<int>(int)", false},
      {"A::f" + end, "N::A::f", false},
      {scopes + "A::f" + end, "N::A::f", true},
      {scopes + "A::f" + end, "M::N::A::f(int)", true},
      {scopes + "A::f" + end, "A::f", true},
      {scopes + "A::f" + end, "N::B::f", false},
      {scopes + "f" + end, "N<a::b>::f()", true},
      {"foo" + end, "foo", true},
      {"foo" + end, "foo(int)", true},
      {"foo" + end, "foobar", false},
      {"A::f(int)", "A::f(int) const", true},
      {"A::f(int)", "A::f(int) CONST", true},
      {"A::f(int)", "A::f(int) cons", false},
      {"A::f(int)", "A::f(int) constx", false},
      // An instance suffix in the text is skipped where the pattern has "::"
      // or "]".
      {"A::f", "A (instance 2)::f", true},
      {"[lambda]::g", "[lambda (instance 12)]::g", true},
      {"A::f", "A (instance x)::f", false},
      {"A::f", "A (instance 2)f", false},
      {"A::*", "A::anything(int)", true},
      {"*::g", "A::B::g", true},
      {"g?t", "gt", false},
      // Wildcards inside an operator's name are its own characters.
      {"A::operator *", "A::operator *", true},
      {"A::operator *", "A::operator +", false},
      {"A::operator **", "A::operator **", true},
  };
  // A failing row prints the mark characters as part of the pattern, since they are ordinary bytes
  // of the string.
  for (const Case& c : cases)
    EXPECT_EQ(ST_WildMatchFuncName(c.pattern.c_str(), c.text) != 0, c.matches)
        << c.pattern << " | " << c.text;
  EXPECT_NE(ST_WildMatchFuncNameNoCase(("a::F" + end).c_str(), "A::f(int)"), 0);
  EXPECT_EQ(ST_WildMatchFuncName(("a::F" + end).c_str(), "A::f(int)"), 0);
  EXPECT_EQ(ST_WildMatchFuncName(nullptr, "f"), 0);
  EXPECT_EQ(ST_WildMatchFuncName("f", nullptr), 0);
  // A wildcard run counts each of its characters.
  EXPECT_EQ(ST_WildMatchFuncName("a**", "abc"), 3);

  // With the template fix a template argument list may come before the
  // parameters.
  FlagScope templates(86, 1);  // the debug flag's default
  // The argument list is accepted only when it is balanced and a parameter list follows:
  // "A::f<int>" alone and the unclosed "A::f<int(int)" are both refused below.
  EXPECT_NE(ST_WildMatchFuncName(("A::f" + end).c_str(), "A::f<int>(int)"), 0);
  EXPECT_EQ(ST_WildMatchFuncName(("A::f" + end).c_str(), "A::f<int>"), 0);
  EXPECT_EQ(ST_WildMatchFuncName(("A::f" + end).c_str(), "A::f<int(int)"), 0);
}

TEST(StrWildHelpers, SkipInstanceSuffix) {
  struct Case {
    const char* text;
    int32_t after;  // -1: null
  };
  // The suffix needs its leading blank, at least one digit, the closing parenthesis, and then "::"
  // or "]". The result points at what follows the suffix: " (instance 2)" has 13 characters, so 13
  // is the offset of the "::".
  const Case cases[] = {
      {" (instance 2)::f", 13}, {" (instance 12)]", 14},  {" (instance 2)", -1},
      {" (instance 2):f", -1},  {" (instance x)::f", -1}, {" (instance )::f", -1},
      {"(instance 2)::f", -1},  {" (instance 2]", -1},
  };
  for (const Case& c : cases) {
    const char* after = ST_SkipInstanceSuffix(c.text, static_cast<int64_t>(std::strlen(c.text)));
    EXPECT_EQ(after == nullptr ? -1 : static_cast<int32_t>(after - c.text), c.after) << c.text;
  }
  // The length ends the text even where the string goes on.
  EXPECT_EQ(ST_SkipInstanceSuffix(" (instance 2)::f", 14), nullptr);
  // The "::" fills offsets 13 and 14, so 15 is the smallest length that shows both colons; with 14
  // only one is visible and the result is null.
  EXPECT_NE(ST_SkipInstanceSuffix(" (instance 2)::f", 15), nullptr);
  EXPECT_EQ(ST_SkipInstanceSuffix(" (instance 2)::f", 11), nullptr);
  EXPECT_EQ(ST_SkipInstanceSuffix(nullptr, 20), nullptr);
}

TEST(StrWildHelpers, BalancedSpanLength) {
  struct Case {
    const char* text;
    int32_t length;
  };
  // The length runs from the start of the text to just past the bracket that closes the first
  // opened one: in "ab<c<d>>e" the outer ">" is at offset 7, which gives 8. No bracket at all
  // gives 0, an opening one left unclosed -1, and a closing one that comes first -2.
  const Case cases[] = {
      {"<int>(x)", 5}, {"ab<c<d>>e", 8}, {"abc", 0}, {"", 0}, {"<a<b>", -1}, {"a>b<c>", -2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_BalancedSpanLength(c.text, "<", ">", 0), c.length) << c.text;
  EXPECT_EQ(ST_BalancedSpanLength("[a[b]]x", "[", "]", 0), 6);
  EXPECT_EQ(ST_BalancedSpanLength(nullptr, "<", ">", 0), 0);
  // A missing bracket string gives 0, the same answer as a text without brackets.
  EXPECT_EQ(ST_BalancedSpanLength("<a>", nullptr, ">", 0), 0);
}

TEST(StrWildHelpers, ScopePrefixRelation) {
  struct Case {
    const char* a;
    const char* b;
    int32_t relation;
  };
  // The result tells which name is the enclosing scope: 1 for the second argument, 2 for the
  // first, 0 for neither. Equal names are not in this relation. A balanced template argument list
  // may stand before the "::", but parentheses, square brackets or an unclosed "<" end the
  // comparison with 0.
  const Case cases[] = {
      {"A", "A::f", 2},
      {"A::f", "A", 1},
      {"A", "A<int>::f", 2},
      {"A", "A<B<int>>::f", 2},
      {"A", "A<int::f", 0},
      {"A", "A:f", 0},
      {"A", "A(int)::f", 0},
      {"A", "A[3]::f", 0},
      {"A", "A", 0},
      {"A", "B::f", 0},
      {"A", "Ab", 0},
      // Other characters before the "::" are stepped over, so a name that is
      // only a text prefix still counts.
      {"A", "AB::f", 2},
      {nullptr, "A::f", 0},
      {"A", nullptr, 0},
  };
  // Null names are replaced in the message because streaming a null character pointer is not
  // allowed.
  for (const Case& c : cases)
    EXPECT_EQ(ST_ScopePrefixRelation(c.a, c.b), c.relation)
        << (c.a ? c.a : "<null>") << " | " << (c.b ? c.b : "<null>");
}

TEST(StrWildHelpers, AfterOperatorKeyword) {
  const char* name = "A::operator *";
  // Offset 12 is the "*", behind the keyword at 3 to 10 and the blank at 11. The blank itself and
  // the ":" at offset 2 do not count as being after the keyword.
  EXPECT_EQ(ST_IsAfterOperatorKeyword(name, name + 12), 1);
  EXPECT_EQ(ST_IsAfterOperatorKeyword(name, name + 11), 0);
  EXPECT_EQ(ST_IsAfterOperatorKeyword(name, name + 2), 0);
  const char* leading = "operator ,x";
  // Offset 10 is the "x", with the blank at 8 and the comma at 9 before it: the answer stays 1
  // with an operator character in between. The keyword may also open the name, with nothing before
  // it.
  EXPECT_EQ(ST_IsAfterOperatorKeyword(leading, leading + 10), 1);
  EXPECT_EQ(ST_IsAfterOperatorKeyword(nullptr, nullptr), 0);
}

}  // namespace
