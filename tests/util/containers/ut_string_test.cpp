// Reference-counted string: block headers, sharing, copy on write, queries
// and in-place edits.
#include "util/containers/ut_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A header packs two numbers: the reference count times kRefUnit, plus a remainder that tells the
// block kinds apart. With a unit of 32, 40 is one reference and remainder 8, and 72 is two
// references to the same kind.
uint64_t refs(const UTString& s) { return s.header() / UTString::kRefUnit; }
uint64_t kind(const UTString& s) { return s.header() % UTString::kRefUnit; }

TEST(UTString, NullAndEmptyAreDistinctSharedValues) {
  // A null pointer gives the null value even with a count of 3, while a real pointer with count 0
  // gives the empty value. Both read as "", so the test tells them apart by block address and
  // isNull.
  UTString a, b(nullptr), c(""), d(static_cast<const char*>(nullptr), 3), e("xyz", 0);
  EXPECT_EQ(a.c_str(), b.c_str());
  EXPECT_EQ(a.c_str(), d.c_str());
  EXPECT_EQ(c.c_str(), e.c_str());
  EXPECT_NE(a.c_str(), c.c_str());
  EXPECT_TRUE(a.isNull());
  EXPECT_FALSE(c.isNull());
  EXPECT_STREQ(a.c_str(), "");
  EXPECT_STREQ(c.c_str(), "");
  EXPECT_EQ(a.length(), 0);
  EXPECT_EQ(kind(a), UTString::kPlainOffset);
  // Acquire and release many times: the statics never go away.
  uint64_t before = a.header();
  {
    // The fifty strings start on the null block and move to the empty one. Both blocks must
    // balance their acquires and releases, or the header read before would differ afterwards.
    UTString copies[50];
    for (auto& x : copies) x = c;
  }
  EXPECT_EQ(a.header(), before);
  UTString again("");
  EXPECT_EQ(again.c_str(), c.c_str());
}

// Copies share one block and change just its header: 40, then 72 for two holders, then three
// references, and back to 40 when the inner scope releases its two.
TEST(UTString, PlainBlockHeaderAndSharing) {
  UTString s("hello");
  EXPECT_EQ(s.header(), 40u);  // one reference, distance 8
  {
    UTString t(s);
    EXPECT_EQ(t.c_str(), s.c_str());
    EXPECT_EQ(s.header(), 72u);
    UTString u;
    u = t;
    EXPECT_EQ(refs(s), 3u);
    UTString& same = u;  // through a reference: self-assignment on purpose
    u = same;            // same block: nothing changes
    EXPECT_EQ(refs(s), 3u);
  }
  EXPECT_EQ(s.header(), 40u);
  UTString n("abcdef", 3);
  EXPECT_STREQ(n.c_str(), "abc");
}

TEST(UTString, CopyOnWriteLeavesOriginal) {
  UTString a("base");
  UTString b(a);
  // The block has two holders here, so the append must write to a new one. Then a is the single
  // holder of the old block and its header falls back to 40.
  b += "-more";
  EXPECT_STREQ(a.c_str(), "base");
  EXPECT_STREQ(b.c_str(), "base-more");
  EXPECT_EQ(a.header(), 40u);
  // 56 is 32 + 24: one reference again, but remainder 24 marks a growable block where 8 marks a
  // plain one.
  EXPECT_EQ(b.header(), 56u);  // private growable block
  // A plain block held once is still copied on the first append.
  UTString c("solo");
  const char* before = c.c_str();
  c.appendChar('!');
  EXPECT_NE(c.c_str(), before);
  EXPECT_STREQ(c.c_str(), "solo!");
}

TEST(UTString, GrowableBlockGrowsInPlaceThenMoves) {
  UTString s;
  s.append("abc", 3);  // growable for n = 4: room 2*4 + 7 = 15
  const char* block = s.c_str();
  // In place while end + n < capacity: 3 + 11 = 14 < 15.
  s.append("01234567890", 11);
  EXPECT_EQ(s.c_str(), block);
  EXPECT_EQ(s.length(), 14);
  s.append("x", 1);  // 14 + 1 is not < 15: moves
  EXPECT_NE(s.c_str(), block);
  EXPECT_STREQ(s.c_str(), "abc01234567890x");
  EXPECT_EQ(s.header(), 56u);
  // The new block has room for 2 * (14 + 1 + 1) + 7 = 39 characters.
  const char* moved = s.c_str();
  s.append("abcdefghijklmnopqrstuvw", 23);  // 15 + 23 = 38 < 39
  EXPECT_EQ(s.c_str(), moved);
  // 38 + 1 = 39 is not below 39, so even a single character forces a move here.
  s.appendChar('!');
  EXPECT_NE(s.c_str(), moved);
  EXPECT_EQ(s.length(), 39);
  // Cuts back to the 15 characters that the sharing check below compares.
  s.erase(15, -1);
  // A shared growable block is not written in place.
  UTString t(s);
  t.appendChar('y');
  EXPECT_STREQ(s.c_str(), "abc01234567890x");
  EXPECT_STREQ(t.c_str(), "abc01234567890xy");
}

// Null sources, counts of zero or less and a NUL character return before any copy is made. The
// unchanged pointer proves it, since a real append to a plain block would move the text.
TEST(UTString, AppendNothingCases) {
  UTString s("k");
  const char* p = s.c_str();
  s.append(nullptr, 4);
  s.append("abc", 0);
  s.append("abc", -2);
  s.appendChar('\0');
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ(s.c_str(), p);
  UTString n;
  // Appending an empty text does not turn the null value into the empty one.
  n += "";
  EXPECT_TRUE(n.isNull());
}

TEST(UTString, AppendOwnTextToItself) {
  UTString s("abc");
  s += s;  // plain block: copy to growable, source read before release
  EXPECT_STREQ(s.c_str(), "abcabc");
  s += s;  // growable in place
  EXPECT_STREQ(s.c_str(), "abcabcabcabc");
  // The source is six characters in the middle of the text being extended, so 12 + 6 = 18 must
  // come out right whether or not the block moves.
  s.append(s.c_str() + 3, 6);
  EXPECT_STREQ(s.c_str(), "abcabcabcabcabcabc");
  s = s.c_str();  // its own first character: nothing changes
  EXPECT_STREQ(s.c_str(), "abcabcabcabcabcabc");
  // Of 18 characters the tail from 15 is "abc". The source sits in the block being given up, so it
  // has to be copied before the release.
  s = s.c_str() + 15;  // a tail of itself
  EXPECT_STREQ(s.c_str(), "abc");
  // Both parts point into the old text, which must therefore outlive the building of the new one.
  s.assignConcat(s.c_str(), s.c_str());
  EXPECT_STREQ(s.c_str(), "abcabc");
}

TEST(UTString, Concatenation) {
  UTString s;
  // The result is null when both parts are null. One part that is present but empty is enough to
  // give the empty value, and a null part among others is skipped.
  s.assignConcat(nullptr, nullptr);
  EXPECT_TRUE(s.isNull());
  s.assignConcat("", nullptr);
  EXPECT_FALSE(s.isNull());
  EXPECT_STREQ(s.c_str(), "");
  s.assignConcat3("a", nullptr, "c");
  EXPECT_STREQ(s.c_str(), "ac");
  EXPECT_STREQ(("x" + UTString("y")).c_str(), "xy");
  EXPECT_STREQ((UTString("x") + UTString("y") + "z").c_str(), "xyz");
}

TEST(UTString, FormatMeasuresThenWrites) {
  UTString s("n=");
  s.appendFormat("%d/%s", 42, "x");
  EXPECT_STREQ(s.c_str(), "n=42/x");
  // The old block may be released only after the new text has been written, because the argument
  // is still read from it.
  s.format("%s%s", s.c_str(), "!");  // argument points into the old text
  EXPECT_STREQ(s.c_str(), "n=42/x!");
  std::string big(1000, 'q');
  s.format("%s", big.c_str());
  EXPECT_EQ(s.length(), 1000);
  // A result of length 0 becomes the null value, not the empty one.
  s.format("%s", "");
  EXPECT_TRUE(s.isNull());
  // %I64x takes a 64-bit argument, and %p prints bare lower-case digits with no 0x in front.
  s.format("%I64x/%lx/%p", static_cast<uint64_t>(0x123456789Aull), 0xABu,
           reinterpret_cast<void*>(0xBEEF));
  EXPECT_STREQ(s.c_str(), "123456789a/ab/beef");  // the program's own engine
}

TEST(UTString, Quoting) {
  EXPECT_FALSE(UTString::needsQuoting("plain", 5));
  EXPECT_TRUE(UTString::needsQuoting("it's", 4));
  EXPECT_TRUE(UTString::needsQuoting("a b", 3));
  EXPECT_FALSE(UTString::needsQuoting("ab\0 c", 5));  // stops at the NUL
  // Four characters, two added backslashes and two surrounding quotes make 8.
  EXPECT_EQ(UTString::quotedLength("a\"b\\", 4), 8);
  UTString s("x=");
  // Double quotes and backslashes are escaped. Apostrophes make quoting necessary but are copied
  // as they are.
  s.appendQuoted("say \"hi\" \\ 'it'");
  EXPECT_STREQ(s.c_str(), "x=\"say \\\"hi\\\" \\\\ 'it'\"");
  UTString q;
  q.assignQuoted("a b");
  EXPECT_STREQ(q.c_str(), "\"a b\"");
  q.assignQuoted("");  // length 0
  EXPECT_TRUE(q.isNull());
  // The length is 2, so this is not the null case above, but the text stops at its first character
  // and the result is empty without quotes.
  q.assignQuoted("\0x", 2);  // first character NUL
  EXPECT_FALSE(q.isNull());
  EXPECT_STREQ(q.c_str(), "");
  q.assignQuoted(nullptr);
  EXPECT_TRUE(q.isNull());
  UTString r;
  // The choice is made for the piece being added: "ab" goes in bare, and " c" is quoted because of
  // its space.
  r.appendQuotedIfNeeded("ab");
  r.appendQuotedIfNeeded(" c");
  EXPECT_STREQ(r.c_str(), "ab\" c\"");
}

TEST(UTString, ComparisonsAndEquality) {
  // First characters compare signed: 0xE9 is below 'a'.
  UTString hi("\xE9z"), lo("az");
  // As a signed value 0xE9 is -23, below 97 for 'a'. In a later position it counts as 233 and
  // sorts above 'z'.
  EXPECT_LT(hi.compare(lo), 0);
  EXPECT_TRUE(hi < lo);
  // Later characters compare unsigned.
  EXPECT_GT(UTString("a\xE9").compare("az"), 0);
  // A null pointer compares like an empty text, so "a" is not below it and "" is equal to it.
  EXPECT_FALSE(UTString("a") < static_cast<const char*>(nullptr));
  EXPECT_EQ(UTString("").compare(static_cast<const char*>(nullptr)), 0);
  UTString empty(""), null;
  EXPECT_TRUE(empty.equals(nullptr));
  EXPECT_TRUE(null.equals(nullptr));
  EXPECT_FALSE(UTString("a").equals(nullptr));
  EXPECT_TRUE(UTString("ab") == UTString("ab"));
  EXPECT_TRUE(UTString("ab") != UTString("ac"));
  EXPECT_TRUE(empty == null);  // both texts are empty
}

TEST(UTString, HashIsElfHashModTable) {
  // Worked by hand: 97, then 97*16 + 98 = 1650, then 1650*16 + 99 = 26499, and 26499 mod 1000 is
  // 499.
  EXPECT_EQ(UTString("abc").hash(1000), 499u);
  EXPECT_EQ(UTString("").hash(7), 0u);
  // Long texts fold the top bits back in.
  uint32_t h = 0;
  const char* t = "a fairly long text for the hash";
  for (const char* p = t; *p; ++p) {
    // The top four bits are folded into bits 4 to 7 and cleared, so h stays below 2^28 and the
    // next shift by 4 loses nothing. The cast keeps bytes above 0x7F from being added as negative
    // numbers.
    h = (h << 4) + static_cast<unsigned char>(*p);
    uint32_t g = h & 0xF0000000u;
    if (g) h ^= (g >> 24) ^ g;
  }
  EXPECT_EQ(UTString(t).hash(65521), h % 65521);
}

TEST(UTString, SearchAndSubstrings) {
  UTString s("abcabc");
  EXPECT_EQ(s.find('c'), 2);
  EXPECT_EQ(s.find('c', 3), 5);
  // Searching for NUL finds the terminator, at the index equal to the length.
  EXPECT_EQ(s.find('\0'), 6);
  EXPECT_EQ(s.find('z'), -1);
  EXPECT_EQ(s.findString("ca"), 2);
  EXPECT_EQ(s.rfind("bc"), 4);
  // The second argument bounds where a match may end, not where it starts. The "bc" at 4 ends at 6
  // and is too late for 5, so the one at 1 is found. A bound past the length, such as 7, finds
  // nothing.
  EXPECT_EQ(s.rfind("bc", 5), 1);
  EXPECT_EQ(s.rfind("abc", 2), -1);
  EXPECT_EQ(s.rfind("a", 7), -1);
  // An empty count, a negative start and a start at the end all give the null value. Asking for
  // the whole text shares the block instead of copying it.
  EXPECT_TRUE(s.substr(0, 0).isNull());
  EXPECT_TRUE(s.substr(-1, 2).isNull());
  EXPECT_TRUE(s.substr(6).isNull());
  EXPECT_EQ(s.substr(0, 6).c_str(), s.c_str());  // shared
  EXPECT_STREQ(s.substr(4).c_str(), "bc");
  EXPECT_STREQ(s.substr(1, 3).c_str(), "bca");
  char buf[8] = {};
  EXPECT_EQ(s.copyOut(4, buf, -1), 3);  // includes the NUL
  EXPECT_STREQ(buf, "bc");
  // A limit of 2 copies two characters without a terminator, so the caller must not treat the
  // result as a string on that basis.
  EXPECT_EQ(s.copyOut(0, buf, 2), 2);
}

TEST(UTString, InPlaceEdits) {
  UTString s("abcdef");
  UTString shared(s);
  // Writing a NUL cuts the text at that index. The block is shared at this point, so s must get
  // its own copy first or the other holder would be cut too.
  s.setChar(3, '\0');
  EXPECT_EQ(s.length(), 3);
  EXPECT_STREQ(shared.c_str(), "abcdef");
  EXPECT_EQ(s.replaceChar(1, 'X'), 'b');
  // Index 9 is past the end: nothing is written and NUL comes back in place of an old character.
  EXPECT_EQ(s.replaceChar(9, 'X'), '\0');
  EXPECT_STREQ(s.c_str(), "aXc");

  // A count of -1 erases to the end and one that is too large is clamped. A start at the length, a
  // zero count and -2 leave the text alone.
  struct Case {
    int32_t pos, count;
    const char* want;
  } erases[] = {{2, -1, "ab"},    {4, 10, "abcd"},  {1, 2, "adef"},
                {6, 1, "abcdef"}, {0, 0, "abcdef"}, {0, -2, "abcdef"}};
  for (const Case& c : erases) {
    UTString e("abcdef");
    e.erase(c.pos, c.count);
    EXPECT_STREQ(e.c_str(), c.want) << c.pos << "," << c.count;
    EXPECT_EQ(e.length(), static_cast<int32_t>(std::strlen(c.want)));
  }
  // The rows grow the text, shrink it, insert at the very end, and clamp a count of 99. Position 6
  // is still valid as an insertion point, while 7 is past the end and changes nothing.
  struct Rep {
    int32_t pos, count;
    const char* with;
    const char* want;
  } reps[] = {{1, 2, "XYZW", "aXYZWdef"},
              {1, 3, "Q", "aQef"},
              {6, 0, "!", "abcdef!"},
              {0, 99, "z", "z"},
              {7, 0, "z", "abcdef"}};
  for (const Rep& r : reps) {
    UTString e("abcdef");
    e.replace(r.pos, r.count, r.with);
    EXPECT_STREQ(e.c_str(), r.want) << r.pos;
    EXPECT_EQ(e.length(), static_cast<int32_t>(std::strlen(r.want)));
  }
  UTString self("abc");
  // The inserted text is the string being shifted. The result a + abc + c needs the original three
  // characters, not ones already moved.
  self.replace(1, 1, self.c_str());
  EXPECT_STREQ(self.c_str(), "aabcc");
}

TEST(UTString, WrapLines) {
  UTString s("one two three four");
  int32_t breaks = -1;
  // The width includes the prefix: "> one two" is 9 wide and " three" would make 15. Next, "
  // three" is 7 and " four" would make 12, so two breaks are inserted.
  UTString w = s.wrapLines(10, "> ", "  ", &breaks);
  EXPECT_STREQ(w.c_str(), "> one two\n  three\n  four");
  EXPECT_EQ(breaks, 2);
  UTString nl("ab\ncd");
  EXPECT_STREQ(nl.wrapLines(80, "", "+").c_str(), "ab\n+cd");
  UTString longword("abcdefghijkl x");
  // A word longer than the width is not split; the break comes at the next blank.
  EXPECT_STREQ(longword.wrapLines(6, "", "").c_str(), "abcdefghijkl\nx");
  nl.wrapInPlace(80, "", "+");
  EXPECT_STREQ(nl.c_str(), "ab\n+cd");
}

TEST(UTString, AssignRawAndClear) {
  UTString s("old");
  // The caller fills in exactly three characters and writes no terminator, so assignRaw must have
  // set it already.
  char* w = s.assignRaw(3);
  std::memcpy(w, "new", 3);
  EXPECT_STREQ(s.c_str(), "new");
  EXPECT_EQ(s.header(), 40u);
  s.clear();
  EXPECT_TRUE(s.isNull());
}

}  // namespace
