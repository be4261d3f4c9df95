// ASCII bodies: exact writer output, members found in and out of order,
// numbers, strings, words, records and arrays, and counts from the peer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/memory/indgen.h"
#include "stp/stp_message.h"
#include "support/message_log.h"

namespace {

// Checks the ASCII message body from both sides: the writer's exact text, and what the reader
// makes of written or hand-typed text. Writer output goes through received(), which packs it and
// reopens it for reading, while from_text() feeds the reader input the writer would not produce.
// Lookups by key share a scan position, asciiScan: reading in order moves it forward, and members
// behind it are no longer found. Entering a record or array narrows the lookups to it and stores
// the outer state in the caller's integer, which the matching leave call needs back.
std::string body_text(const STPMessage& m) {
  return std::string(reinterpret_cast<const char*>(m.getBody()),
                     reinterpret_cast<const char*>(m.writePos));
}

// Reopens a written message for reading with no transport in between. The header is stamped before
// getPacket hands out the packet, whose header and body lengths the reading constructor needs. The
// callers keep m alive while they use the result.
std::unique_ptr<STPInMessage> received(STPMessage& m) {
  m.kind = STPKind::Ascii;
  m.stampHeader(2);
  int32_t hl, bl;
  const uint8_t* p = m.getPacket(&hl, &bl);
  return std::make_unique<STPInMessage>(p, hl, bl);
}

std::unique_ptr<STPInMessage> from_text(const char* t) {
  return std::unique_ptr<STPInMessage>(STPInMessage::fromText(t));
}

// Takes ownership: the text is copied before the reader's buffer is freed. Null becomes "<null>",
// which lets a test tell a null string from an empty one.
std::string take(char* s) {
  std::string r = s != nullptr ? s : "<null>";
  gen_free_hook(s);
  return r;
}

// Calls a word reader and makes a string of the pointer and length it gives.
int32_t g_length;
// The length starts at -1 so that a reader that fails to set it cannot pass on a value left from
// an earlier call: as a size_t it is so large that the string constructor throws. Tests may look
// at g_length afterwards.
template <class F>
std::string word(F reader) {
  g_length = -1;
  const char* p = reader(&g_length);
  return std::string(p, static_cast<size_t>(g_length));
}

TEST(StpAsciiWrite, EveryElementAsTheGrammarSpellsIt) {
  STPMessage m;
  m.initAscii("SetValue");
  EXPECT_EQ(m.readOffset(), 44);
  EXPECT_EQ(m.start[0], 44);
  m.asciiPutNumberMember("n", 255);
  // A 64-bit number is the high half followed by eight digits of low half: 26 gives 0 and
  // 0000001a, hence 0x00000001a, while (1 << 32) + 5 gives 1 and 00000005.
  m.asciiPutNumber64Member("w", 26);
  m.asciiPutNumber64Member("v", (1ull << 32) + 5);
  m.asciiPutStringMember("s", "a\"b\\c\nd");
  m.asciiPutStringMember("z", nullptr);
  m.asciiPutWordMember("k", "on");
  m.asciiPutWordMember("e", "");
  // Raw quoting escapes nothing, so the quote in the text stands bare before the closing one. In
  // member s above, the quote, backslash and newline are all escaped.
  m.asciiPutRawQuotedMember("f", "%d\"");
  m.asciiBeginStructMember("r");
  m.asciiPutNumberMember("x", 0);
  m.asciiEndStruct();
  m.asciiBeginArrayMember("a", 2);
  m.asciiPutNumber(1);
  m.asciiPutQuoted("t");
  m.asciiEndArray();
  // A count of -1 leaves out the "(0x2 )" part that the array before it has.
  m.asciiBeginArrayMember("u", -1);
  m.asciiEndArray();
  // A null word adds just its separating space, which is why two spaces precede "end". Appending
  // adds no space, and the length of 1 keeps "?" out, so the text closes with "end!".
  m.asciiPutWord(nullptr);
  m.asciiAppendWord("end");
  m.asciiAppendBytes("!?", 1);
  EXPECT_EQ(body_text(m),
            "SetValue n:0xff w:0x00000001a v:0x100000005 s:\"a\\\"b\\\\c\\nd\" z:null k:on e: "
            "f:\"%d\"\" r:{ x:0x0  } a:(0x2 )[ 0x1 \"t\"  ] u:[  ]  end!");
  // The text is terminated at every stage.
  EXPECT_EQ(*m.writePos, 0);
}

TEST(StpAsciiRead, EveryValueTypeRoundTrips) {
  STPMessage m;
  m.initAscii("Msg");
  m.asciiPutNumberMember("n", 0xFFFFFFFFu);
  m.asciiPutNumber64Member("w", 26);
  // Every hex digit differs, so swapped halves or a lost digit would show.
  m.asciiPutNumber64Member("big", 0xFEDCBA9876543210ull);
  m.asciiPutStringMember("s", "q\"uote\\slash\nline");
  m.asciiPutStringMember("z", nullptr);
  m.asciiPutStringMember("e", "");
  m.asciiPutWordMember("k", "word");
  m.asciiPutRawQuotedMember("f", "%s %d");
  auto in = received(m);
  EXPECT_EQ(word([&](int32_t* l) { return in->asciiGetWord(l); }), "Msg");
  EXPECT_EQ(in->asciiGetNumberMember("n"), 0xFFFFFFFFu);
  EXPECT_EQ(in->asciiGetNumber64Member("w"), 26u);
  EXPECT_EQ(in->asciiGetNumber64Member("big"), 0xFEDCBA9876543210ull);
  EXPECT_EQ(take(in->asciiGetStringMember("s")), "q\"uote\\slash\nline");
  EXPECT_EQ(take(in->asciiGetStringMember("z")), "<null>");
  EXPECT_EQ(take(in->asciiGetStringMember("e")), "");
  EXPECT_EQ(word([&](int32_t* l) { return in->asciiGetWordMember("k", l); }), "word");
  EXPECT_EQ(word([&](int32_t* l) { return in->asciiGetRawQuotedMember("f", l); }), "%s %d");
  // Absent keys.
  EXPECT_EQ(in->asciiGetNumberMember("nope"), 0u);
  // An absent string reads as null, just like the stored null of z, and an absent number as 0, so
  // these getters cannot tell a missing member from such a value.
  EXPECT_EQ(in->asciiGetStringMember("nope"), nullptr);
  EXPECT_EQ(word([&](int32_t* l) { return in->asciiGetWordMember("nope", l); }), "");
  EXPECT_EQ(g_length, 0);
}

// A sign may precede the prefix, and negatives wrap: -0x10 becomes 0xFFFFFFF0 after 5 characters.
// Only a lower-case x makes a hex prefix, so "0X10" yields 0 and stops at the X. Leading spaces
// are consumed, trailing ones are not. Overflow wraps too: 4294967297 is 2^32 + 1 and reads as 1.
TEST(StpAsciiRead, NumbersSignsAndPrefixes) {
  struct Case {
    const char* text;
    uint32_t value;
    int32_t consumed;
  };
  for (Case c :
       {Case{"-0x10 ", static_cast<uint32_t>(-16), 5}, Case{"+12 ", 12, 3}, Case{"0X10", 0, 1},
        Case{"  7z", 7, 3}, Case{"0x", 0, 2}, Case{"x", 0, 0}, Case{"4294967297", 1, 10}}) {
    auto in = from_text(c.text);
    EXPECT_EQ(in->asciiParseNumber(), c.value) << c.text;
    EXPECT_EQ(in->readOffset(), c.consumed) << c.text;
  }
  auto in = from_text("-1");
  EXPECT_EQ(in->asciiParseNumber64(), ~0ull);
}

// The word null must end where the word ends: "null x" consumes five characters, its space
// included, while "nullx" consumes none. Text without a closing quote runs to the end of the
// input. A backslash before an unknown letter is dropped, giving "aqb", but one at the very end is
// kept.
TEST(StpAsciiRead, StringsThatAreNotQuoted) {
  struct Case {
    const char* text;
    const char* value;
    int32_t after;
  };
  for (Case c :
       {Case{"null x", "<null>", 5}, Case{"nullx", "<null>", 0}, Case{"word", "<null>", 0},
        Case{"\"open", "open", 5}, Case{"\"ab\\", "ab\\", 4}, Case{"\"a\\qb\" ", "aqb", 6}}) {
    auto in = from_text(c.text);
    EXPECT_EQ(take(in->asciiParseString()), c.value) << c.text;
    EXPECT_EQ(in->readOffset(), c.after) << c.text;
  }
}

TEST(StpAsciiRead, OutOfOrderKeysAreFoundAndTheScanStaysPut) {
  auto in = from_text("a:0x1 b:0x2 c:0x3 ");
  EXPECT_EQ(in->asciiGetNumberMember("b"), 2u);
  // After b was fetched first, fetching a leaves the scan at 0, although the same lookup made
  // first moves it to 6, as the ordered case below shows.
  EXPECT_EQ(in->asciiGetNumberMember("a"), 1u);
  EXPECT_EQ(in->asciiGetNumberMember("c"), 3u);
  EXPECT_EQ(in->asciiScan, 0);  // no search was in order: every member is still ahead
  EXPECT_EQ(in->asciiGetNumberMember("b"), 2u);

  auto ordered = from_text("a:0x1 b:0x2 c:0x3 ");
  EXPECT_EQ(ordered->asciiGetNumberMember("a"), 1u);
  // "a:0x1" and its trailing space make 6 characters, so the scan now stands on b; reading b adds
  // 6 more.
  EXPECT_EQ(ordered->asciiScan, 6);
  EXPECT_EQ(ordered->asciiGetNumberMember("b"), 2u);
  EXPECT_EQ(ordered->asciiScan, 12);
  EXPECT_EQ(ordered->asciiGetNumberMember("a"), 0u);  // never found before the scan
}

// The text "k:" also occurs at the end of "kk:", so a plain substring search would return 5 here.
// The second input checks the reverse, a key longer than the one present.
TEST(StpAsciiRead, KeyMustMatchWholeUpToTheColon) {
  auto in = from_text("kk:0x5 k:0x6 ");
  EXPECT_EQ(in->asciiGetNumberMember("k"), 6u);
  auto in2 = from_text("k:0x6 ");
  EXPECT_EQ(in2->asciiGetNumberMember("kk"), 0u);
  auto in3 = from_text("x:\"k:0x7\" k:0x8 ");
  EXPECT_EQ(in3->asciiGetNumberMember("k"), 8u);  // not inside a value
}

TEST(StpAsciiRead, RecordsAndAbsentRecords) {
  auto in = from_text("r:{ x:0x1 s:{ y:0x2  }  }  q:0x9 ");
  int32_t saved, inner;
  in->asciiEnterStructMember(&saved, "r");
  EXPECT_EQ(in->asciiGetNumberMember("x"), 1u);
  // Nested records need a saved value of their own, and they are left in reverse order, inner
  // before outer.
  in->asciiEnterStructMember(&inner, "s");
  EXPECT_EQ(in->asciiGetNumberMember("y"), 2u);
  EXPECT_EQ(in->asciiGetNumberMember("q"), 0u);  // outside the record
  in->asciiLeaveStruct(inner);
  in->asciiLeaveStruct(saved);
  EXPECT_EQ(in->asciiGetNumberMember("q"), 9u);

  auto absent = from_text("a:0x1 b:0x2 ");
  EXPECT_EQ(absent->asciiGetNumberMember("a"), 1u);
  // Entering a missing record gives an empty scope rather than the outer one, so b reads as 0
  // until the record is left. Callers can thus enter, read and leave without asking whether it
  // exists.
  absent->asciiEnterStructMember(&saved, "missing");
  EXPECT_EQ(absent->asciiGetNumberMember("b"), 0u);
  absent->asciiLeaveStruct(saved);
  EXPECT_EQ(absent->asciiGetNumberMember("b"), 2u);
}

TEST(StpAsciiRead, LeavingARecordEarlyPassesItsRemainingMembers) {
  auto in = from_text("r:{ x:0x1 y:\"}\" z:[ 0x1 ]  }  q:0x9 ");
  int32_t saved;
  in->asciiEnterStructMember(&saved, "r");
  EXPECT_EQ(in->asciiGetNumberMember("x"), 1u);
  // Leaving has to skip y and z, which were never read. The brace inside y's quotes must not be
  // taken for the end of the record, or q would not be reached properly.
  in->asciiLeaveStruct(saved);
  EXPECT_EQ(*in->asciiPosition(), ' ');
  EXPECT_EQ(in->asciiGetNumberMember("q"), 9u);
}

TEST(StpAsciiRead, WalkingMembersAndValues) {
  auto in = from_text("r:{ a:0x1 b:\"x y\" c:[ 0x2 0x3  ]  }  ");
  int32_t saved;
  in->asciiEnterStructMember(&saved, "r");
  std::string keys;
  const char* key;
  while (in->asciiNextMember(&key) != nullptr) keys += key[0];
  // The loop reads no values, so asciiNextMember itself steps over them, including the whole array
  // in c. At the end of the record it returns null and clears the key.
  EXPECT_EQ(keys, "abc");
  EXPECT_EQ(key, nullptr);
  in->asciiLeaveStruct(saved);

  auto arr = from_text("[ 0x2 \"q\" { a:0x1 } ]");
  arr->asciiEnterArray(&saved);
  int count = 0;
  while (arr->asciiNextValue() != nullptr) ++count;
  EXPECT_EQ(count, 3);
}

TEST(StpAsciiRead, ArraysWithAndWithoutCounts) {
  STPMessage m;
  m.initAscii(nullptr);
  m.asciiBeginArrayMember("a", 3);
  for (uint32_t v : {7u, 8u, 9u}) m.asciiPutNumber(v);
  m.asciiEndArray();
  m.asciiBeginArrayMember("b", -1);
  m.asciiPutNumber(1);
  m.asciiEndArray();
  m.asciiBeginArrayMember("c", -1);
  m.asciiEndArray();
  m.asciiPutNumberMember("d", 4);
  auto in = received(m);
  testsupport::MessageLog caught;
  int32_t saved;
  ASSERT_EQ(in->asciiEnterArrayMember(&saved, "a"), 3u);
  uint32_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    in->asciiNextValue();
    sum += in->asciiParseNumber();
  }
  EXPECT_EQ(sum, 24u);
  in->asciiLeaveArray(saved);
  EXPECT_TRUE(caught.messages().empty());
  // The array holds one element, yet the result is 0 because no count was written. A result of 0
  // therefore does not prove an array empty; the warning marks the difference from c.
  EXPECT_EQ(in->asciiEnterArrayMember(&saved, "b"), 0u);
  EXPECT_TRUE(caught.has(GEN_LEVEL_WARNING, "unspecified stp ascii array size"));
  in->asciiLeaveArray(saved);
  caught.clear();
  EXPECT_EQ(in->asciiEnterArrayMember(&saved, "c"), 0u);
  EXPECT_TRUE(caught.messages().empty());  // empty: no warning
  in->asciiLeaveArray(saved);
  EXPECT_EQ(in->asciiGetNumberMember("d"), 4u);
}

// The count is read as the C library's 32-bit strtoul reads it: hexadecimal,
// octal or decimal, saturating at 0xFFFFFFFF. A saturated count is then cut
// to what the text can hold (two characters per element), a wrapped one
// would not be.
TEST(StpAsciiRead, ArrayCountsSaturateAndAreCutToTheText) {
  // The limit is 24 / 2 = 12, so 12 passes silently and 13 is cut with a warning. It is an upper
  // bound: the text holds just ten elements. Were 0x100000003 to wrap, it would give a plausible 3
  // and no warning. "010" is octal and gives 8.
  const std::string elements = "[ 1 2 3 4 5 6 7 8 9 10 ] ";  // 24 characters after "["
  struct Case {
    const char* count;
    uint32_t expected;
    bool warned;
  };
  for (Case c :
       {Case{"0x3", 3, false}, Case{"010", 8, false}, Case{"12", 12, false}, Case{"13", 12, true},
        Case{"0xFFFFFFFF", 12, true}, Case{"0x100000000", 12, true}, Case{"0x100000003", 12, true},
        Case{"4294967296", 12, true}, Case{"99999999999999999999", 12, true}, Case{"-1", 12, true},
        Case{"", 0, false}}) {
    std::string t = std::string("a:(") + c.count + " )" + elements;
    auto in = from_text(t.c_str());
    testsupport::MessageLog caught;
    int32_t saved;
    EXPECT_EQ(in->asciiEnterArrayMember(&saved, "a"), c.expected) << c.count;
    EXPECT_EQ(!caught.messages().empty(), c.warned) << c.count;
  }
  // Without "[" the count describes nothing.
  auto in = from_text("a:(0x5 ) c b:0x1 ");
  testsupport::MessageLog caught;
  int32_t saved;
  EXPECT_EQ(in->asciiEnterArrayMember(&saved, "a"), 0u);
  // Leaving is still required after an enter that returned 0; b is then found in the outer text.
  in->asciiLeaveArray(saved);
  EXPECT_EQ(in->asciiGetNumberMember("b"), 1u);
}

TEST(StpAsciiRead, WordsPeekAndRawQuotes) {
  auto in = from_text("  Name  k:\"raw \\\" x\" ");
  EXPECT_EQ(word([&](int32_t* l) { return in->asciiPeekWord(l); }), "Name");
  EXPECT_EQ(in->readOffset(), 0);
  // Peeking leaves the read offset alone but moves asciiScan past the word and the spaces around
  // it: 2 + 4 + 2 = 8. Reading the word then brings the read offset to 8 as well.
  EXPECT_EQ(in->asciiScan, 8);
  EXPECT_EQ(word([&](int32_t* l) { return in->asciiGetWord(l); }), "Name");
  EXPECT_EQ(in->readOffset(), 8);
  // Raw quoted texts end at the first quote, escaped or not.
  EXPECT_EQ(word([&](int32_t* l) { return in->asciiGetRawQuotedMember("k", l); }), "raw \\");
  auto none = from_text("k:0x1 ");
  EXPECT_EQ(word([&](int32_t* l) { return none->asciiGetRawQuotedMember("k", l); }), "");
  EXPECT_EQ(g_length, 0);
  auto brace = from_text("  { a:0x2 } ");
  brace->asciiEnterBrace();
  EXPECT_EQ(brace->asciiGetNumberMember("a"), 2u);
}

// The end includes the spaces after a value: "word" plus two spaces gives 6. A count and its array
// are skipped as one value, and brackets inside quotes do not close anything. Input that breaks
// off early ends at the terminator, never beyond it.
TEST(StpAsciiRead, SkipValue) {
  struct Case {
    const char* text;
    int32_t end;
  };
  for (Case c :
       {Case{"word  next", 6}, Case{"w]x", 1}, Case{"\"a\\\"b\"  x", 8}, Case{"\"a\\", 3},
        Case{"(0x2 ) [ a \"]\" ]  x", 18}, Case{"(0x2", 4}, Case{"{ a:[ { } ] b:\"}\" } x", 20},
        Case{"{ a:0x1", 7}, Case{"[ x", 3}, Case{"", 0}}) {
    EXPECT_EQ(asciiSkipValue(c.text) - c.text, c.end) << c.text;
  }
  // Deep nesting from a peer is walked without recursion.
  std::string deep(200000, '[');
  EXPECT_EQ(asciiSkipValue(deep.c_str()) - deep.c_str(), 200000);
  std::string braces(200000, '{');
  EXPECT_EQ(asciiSkipValue(braces.c_str()) - braces.c_str(), 200000);
}

// A tab is not skipped as a space. Without a colon, skipPastColon returns the end of the text, an
// empty string and not null.
TEST(StpAsciiRead, ScanHelpers) {
  EXPECT_STREQ(skipSpaces("  \tx"), "\tx");
  EXPECT_STREQ(skipPastColon("ab:  c"), "c");
  EXPECT_STREQ(skipPastColon("abc"), "");
}

}  // namespace
