// FORMAT strings: values read from the record, pending data records, and the
// lists emitted as named values or as one call label.
#include "history/kavro_format.h"

#include <gtest/gtest.h>

#include <string>

#include "support/message_log.h"
#include "kavro_run.h"

using kavrotest::DecoderRun;
using kavrotest::PacketBuilder;

namespace {

// The low two bits of a descriptor give the record's class, so these ids leave them clear and the
// tests OR in 1 for a 4-byte value or 3 for a payload.
constexpr uint64_t kStruct = 0x10000;
constexpr uint64_t kCall = 0x20000;
constexpr uint64_t kReturn = 0x30000;

// Items are read from the payload's end downwards. The fields lie as an 8-byte 7 and then a 4-byte
// 5, so a# takes the last 4 bytes and gets 5, and b& takes the 8 below and gets 7. The select was
// written first and so comes out last.
TEST(KavroFormat, StructValuesFromTheLengthWordDown) {
  PacketBuilder b;
  b.value(720 | 1, 0, 1);
  b.payload(kStruct | 3, 0, b.fields({{7, 8}, {5, 4}}));
  DecoderRun run;
  run.addLogPoint(kStruct, 4, KAVRO_TYPE_STRUCT, "st", 0, "a#,b&");
  testsupport::MessageLog log;
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(log.joined(), "");
  EXPECT_EQ(run.dump(), "{\"PC\":65536,\"a\":5,\"b\":7}\n{\"CPU_SELECT\":1}\n");
}

TEST(KavroFormat, PayloadOfAnotherSizeIsReported) {
  // a#,b& takes 4 + 8 = 12 bytes, so 16 leaves 4 over and 8 falls 4 short. decode() returns the
  // bytes it could not consume; 0 shows that the walk still reaches the packet start after the
  // error.
  struct Case {
    uint32_t payload;
    const char* line;
  } cases[] = {{16, "KAVRO: FORMAT ERROR   : RECORD INCLUDES MORE DATA THAN EXPECTED\n"},
               {8, "KAVRO: FORMAT ERROR   : RECORD INCLUDES LESS DATA THAN EXPECTED\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    PacketBuilder b;
    b.value(720 | 1, 0, 1).value(720 | 1, 0, 2);
    b.payload(kStruct | 3, 0, std::string(c.payload, '\1'));
    DecoderRun run;
    run.addLogPoint(kStruct, 4, KAVRO_TYPE_STRUCT, "st", 0, "a#,b&");
    testsupport::MessageLog log;
    EXPECT_EQ(run.decode(b), 0u);
    EXPECT_EQ(log.joined(), std::string("6:\n|6:KAVRO: FORMAT STRING  : a#,b&\n|6:") + c.line);
  }
}

// The packet is decoded from its end, so the struct record, written last, is met first. It brings
// no data, x$ stays open on the argument stack, and the 528 record below it supplies the text. A
// stack count of 0 shows that nothing is left waiting.
TEST(KavroFormat, PendingStringFilledByTheNextDataRecord) {
  PacketBuilder b;
  b.payload(528 | 3, 0, "hello").record(kStruct, 0);
  DecoderRun run;
  run.addLogPoint(kStruct, 4, KAVRO_TYPE_STRUCT, "st", KAVRO_FLAG_USER, "x$");
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.decoder().arg_stack_count, 0u);
  EXPECT_EQ(run.dump(), "{\"PC\":65536,\"USER\":{\"x\":\"hello\"}}\n");
}

// The value 5 satisfies # straight away while the two $ places in the name wait. "B" is the next
// data record met and takes the last place, then "A" takes the one before it, giving "n AB".
TEST(KavroFormat, NamePlacesFilledLastFirst) {
  PacketBuilder b;
  b.payload(528 | 3, 0, "A").payload(528 | 3, 0, "B").value(kStruct | 1, 0, 5);
  DecoderRun run;
  run.addLogPoint(kStruct, 4, KAVRO_TYPE_STRUCT, "st", 0, "n<$$>#");
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.dump(), "{\"PC\":65536,\"n AB\":5}\n");
}

// Read backwards, the return is met before its call. LEAVE is written at once, while the 7 is kept
// for the call with the same function_address and ends that call's label.
TEST(KavroFormat, ReturnWaitsForItsCall) {
  PacketBuilder b;
  b.payload(kCall | 3, 0, b.fields({{2, 4}, {1, 4}})).value(kReturn | 1, 0, 7);
  DecoderRun run;
  KavroLogPoint& call = run.addLogPoint(kCall, 4, KAVRO_TYPE_CALL, "c", 0, "#,#");
  call.function_name = "f";
  call.function_address = 0x4000;
  KavroLogPoint& ret = run.addLogPoint(kReturn, 4, KAVRO_TYPE_RETURN, "r", 0, ")#");
  ret.function_address = 0x4000;
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(run.parsed(), "{\"LEAVE\":16384}\n{\"ENTER\":16384,\"LABEL\":\"f(1,2) = 7\"}\n");
}

TEST(KavroFormat, CallWithArrayAndStrings) {
  PacketBuilder b;
  // Data records are written in item order before their record, so the
  // last item's data is read first.
  b.payload(544 | 3, 0, "name").payload(528 | 3, 0, b.fields({{1, 4}, {2, 4}})).record(kCall, 0);
  DecoderRun run;
  KavroLogPoint& call = run.addLogPoint(kCall, 4, KAVRO_TYPE_CALL, "c", 0, "p$,[#]");
  call.function_name = "open";
  EXPECT_EQ(run.decode(b), 0u);
  // 544 marks its text as cut.
  EXPECT_EQ(run.parsed(), "{\"ENTER\":0,\"LABEL\":\"open(p=\\\"name...\\\",[1,2])\"}\n");
}

TEST(KavroFormat, CallLabelsQuoteBytesOutsidePrintableInOctal) {
  // A byte outside 32..126 is one character of the label, written in octal,
  // and the blanks after it stay.
  const std::string a30(30, 'a');
  // label is the text before JSON escaping. The loop below puts a backslash before each quote and
  // backslash, so the dump must hold two backslashes before 351.
  struct Case {
    std::string text;
    std::string label;
  } cases[] = {
      {"caf\xe9  au lait", "f(s=\"caf\\351  au lait\")"},
      {"\x01  two blanks", "f(s=\"\\1  two blanks\")"},
      {"\x1f\t 7", "f(s=\"\\37\\t 7\")"},
      // 32 characters: nothing cut; 33: cut after the 32nd.
      {"\xe9 " + a30, "f(s=\"\\351 " + a30 + "\")"},
      {"\xe9 " + a30 + "b", "f(s=\"\\351 " + a30 + "\"...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PacketBuilder b;
    b.payload(528 | 3, 0, c.text).record(kCall, 0);
    DecoderRun run;
    KavroLogPoint& call = run.addLogPoint(kCall, 4, KAVRO_TYPE_CALL, "c", 0, "s$");
    call.function_name = "f";
    EXPECT_EQ(run.decode(b), 0u);
    std::string dump = run.dump();
    std::string expected = "{\"ENTER\":0,\"LABEL\":\"";
    for (char ch : c.label) {
      if (ch == '"' || ch == '\\') expected += '\\';
      expected += ch;
    }
    EXPECT_EQ(dump, expected + "\"}\n");
  }
}

TEST(KavroFormat, MembersWithoutANameOfTheirOwn) {
  // "a" is labelled, "_" stands for the log point's name, "#" is numbered
  // "_0" and "_5" is numbered. A numbered member is unnamed in a call's
  // text; as a value it is the log point's.
  const char* format = "a#,#,_#,_5#";
  // Laid out last item first: a# reads 1 and the items after it read 2, 3 and 4.
  const std::string values = PacketBuilder().fields({{4, 4}, {3, 4}, {2, 4}, {1, 4}});
  {
    PacketBuilder b;
    b.payload(kStruct | 3, 0, values);
    DecoderRun run;
    run.addLogPoint(kStruct, 4, KAVRO_TYPE_STRUCT, "pair", KAVRO_FLAG_USER, format);
    EXPECT_EQ(run.decode(b), 0u);
    // Three members end up under the key "pair" and each is still written, so a reader of the dump
    // must not count on unique keys.
    EXPECT_EQ(run.dump(), "{\"PC\":65536,\"USER\":{\"a\":1,\"pair\":2,\"pair\":3,\"pair\":4}}\n");
  }
  {
    PacketBuilder b;
    b.payload(kCall | 3, 0, values);
    DecoderRun run;
    KavroLogPoint& call = run.addLogPoint(kCall, 4, KAVRO_TYPE_CALL, "c", 0, format);
    call.function_name = "f";
    call.function_address = 0x4000;
    EXPECT_EQ(run.decode(b), 0u);
    EXPECT_EQ(run.parsed(), "{\"ENTER\":16384,\"LABEL\":\"f(a=1,2, c=3,4)\"}\n");
  }
}

// Constants take no data, so a record without payload is enough and no size error is logged. Only
// true and false are written bare; 0x10 and 3 stay strings, and s shows the identifier after '|'
// in place of its 5.
TEST(KavroFormat, Constants) {
  PacketBuilder b;
  b.record(kStruct, 0);
  DecoderRun run;
  run.addLogPoint(kStruct, 4, KAVRO_TYPE_STRUCT, "st", 0,
                  "s=5|FIVE,k=0x10,t=true,f=false,q='it',d=\"x y\",_=3");
  testsupport::MessageLog log;
  EXPECT_EQ(run.decode(b), 0u);
  EXPECT_EQ(log.joined(), "");
  EXPECT_EQ(run.parsed(),
            "{\"PC\":65536,\"s\":\"FIVE\",\"k\":\"0x10\",\"t\":true,\"f\":false,\"q\":\"it\","
            "\"d\":\"x y\",\"st\":\"3\"}\n");
}

TEST(KavroFormat, ErrorsAndTheCaret) {
  struct Case {
    const char* format;
    const char* error;
    // Offset in the format, from 0, where parsing stopped: in "a=1x" the 3 is the x, in "a" the 1
    // is the end of the string.
    int32_t pos;  // -1: no caret
  } cases[] = {
      {"a=1x", "EXPECTING ',' or ')' AT END OF FORMATTING ITEM", 3},
      {"a=", "ILLEGAL ASSIGNMENT STATEMENT", 2},
      {"a=5|,", "IDENTIFIER MUST FOLLOW '|'", 4},
      {"a[x]", "ILLEGAL ARRAY TYPE", 2},
      {"a", "MISSING TYPE OR VALUE SPECIFICIER", 1},
      {"a=1,bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
       "MISSING TYPE OR VALUE SPECIFICIER", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    PacketBuilder b;
    b.record(kStruct, 0);
    DecoderRun run;
    run.addLogPoint(kStruct, 4, KAVRO_TYPE_STRUCT, "st", KAVRO_FLAG_USER, c.format);
    testsupport::MessageLog log;
    EXPECT_EQ(run.decode(b), 0u);
    std::string expected = std::string("6:\n|6:KAVRO: FORMAT STRING  : ") + c.format + "\n|";
    // The format line has 18 characters between "KAVRO:" and the format itself, so 18 + pos blanks
    // put the caret under the character at pos.
    if (c.pos >= 0) expected += "6:KAVRO:" + std::string(18 + c.pos, ' ') + "^\n|";
    expected += std::string("6:KAVRO: FORMAT ERROR   : ") + c.error + "\n";
    expected += "|6:KAVRO: PROGRAM COUNTER: 0x10000\n";
    EXPECT_EQ(log.joined(), expected);
  }
}

TEST(KavroFormat, QuotedLabelTexts) {
  // The input already holds JSON-style escapes, which turn into octal as short as the next
  // character allows: code 7 becomes \7 before x but \007 before the digit 5, since \75 would read
  // as one other character. An escaped 0x41 stays an escape, \101, although it is printable. The
  // 34 digits are cut after 32, with the dots outside the quotes.
  struct Case {
    const char* text;
    const char* quoted;
  } cases[] = {{nullptr, "\"<<MISSING>>\""},
               {"ab", "\"ab\""},
               {"a\\\\b", "\"a\\\\b\""},
               {"\\u0007x", "\"\\7x\""},
               {"\\u00075", "\"\\0075\""},
               {"\\u00e9  x\\u0001 ", "\"\\351  x\\1 \""},
               {"\\u0041"
                "1",
                "\"\\1011\""},
               {"0123456789012345678901234567890123", "\"01234567890123456789012345678901\"..."}};
  for (const Case& c : cases) {
    char out[200];
    Kavro_QuoteText(out, sizeof out, c.text);
    EXPECT_STREQ(out, c.quoted) << (c.text ? c.text : "null");
  }
}

}  // namespace
