// Binary bodies: golden encodings per field type, field windows, blocks,
// out-of-order reads with the tag-marking switch on and off.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/startup/gen_switch.h"
#include "stp/stp_message.h"
#include "support/message_log.h"

namespace {

// Starts behind the header and stops at writePos, so a golden comparison covers just the encoded
// fields and needs no stamped header.
std::vector<uint8_t> body_of(const STPMessage& m) {
  return std::vector<uint8_t>(m.start + STP_HEADER_LENGTH, m.writePos);
}

// A received copy of what m holds, framed as the transport would send it.
STPInMessage* receive(STPMessage& m) {
  // The header is stamped before the packet is taken, because the received message is built from
  // those header bytes and the two lengths.
  m.stampHeader(2);
  int32_t hl, bl;
  const uint8_t* p = m.getPacket(&hl, &bl);
  return new STPInMessage(p, hl, bl);
}

// lowFirst decides the order of the two words of an 8-byte value: 0x100000002 goes out as the
// words 1, 2 without the flag and as 2, 1 with it. The caller owns the message.
STPMessage* new_message(bool lowFirst = false) {
  return new STPMessage(1, 2, STPKind::Binary, 1, 0, lowFirst ? STPFlag::LowWordFirst : 0, 0, 0);
}

// Takes over a string from a getter and frees it. A null becomes the text "<null>", so a failed
// read shows as a mismatch instead of building a std::string from null.
std::string take(char* s) {
  std::string r = s != nullptr ? s : "<null>";
  gen_free_hook(s);
  return r;
}

// Turns the tag-marking switch to a value for one scope.
class TagMarking {
 public:
  explicit TagMarking(bool on) : sw_(GSwitch_Find("FixOutOfOrderSTPTagFinding")) {
    testsupport::MessageLog quiet;  // changing a used switch warns
    GSwitch_Set(sw_, on);
  }
  // Sets 1 rather than the value from before the scope, so nested scopes would not restore each
  // other. Tests without a scope rely on marking being on.
  ~TagMarking() {
    testsupport::MessageLog quiet;
    GSwitch_Set(sw_, 1);
  }

 private:
  GSwitch* sw_;
};

// write fills a message, body is compared with the result, and copy moves the fields from a
// received copy into a second message that must give the same body. lowFirst applies to both
// messages.
struct GoldenCase {
  const char* name;
  bool lowFirst;
  std::function<void(STPMessage&)> write;
  std::vector<uint8_t> body;
  // Reads the field back from a received copy and writes it again.
  std::function<void(STPInMessage&, STPMessage&)> copy;
};

// A tag is a little-endian word with the type code in its low byte and the id in the upper 24
// bits: id 5 with type 0x10 is 0x510, bytes 10 05 00 00, and id -2 fills the upper bytes with FE
// FF FF.
std::vector<GoldenCase> golden_cases() {
  // The writers capture this array by value, since the cases run after this function has returned.
  const uint16_t shorts[3] = {1, 2, 3};
  return {
      {"string",
       false,
       [](STPMessage& m) { m.putStringField(5, "hi"); },
       {0x10, 5, 0, 0, 3, 0, 0, 0, 'h', 'i', 0},
       [](STPInMessage& in, STPMessage& out) {
         char* s = in.getStringField(5);
         out.putStringField(5, s);
         gen_free_hook(s);
       }},
      {"null_string",
       false,
       [](STPMessage& m) { m.putStringField(5, nullptr); },
       {0x10, 5, 0, 0, 0, 0, 0, 0},
       [](STPInMessage& in, STPMessage& out) {
         char* s = in.getStringField(5);
         // Length 0 stands for null, while the empty string below has length 1 for its terminator;
         // a round trip must keep the two apart.
         EXPECT_EQ(s, nullptr);
         out.putStringField(5, s);
       }},
      {"empty_string",
       false,
       [](STPMessage& m) { m.putStringField(5, ""); },
       {0x10, 5, 0, 0, 1, 0, 0, 0, 0},
       [](STPInMessage& in, STPMessage& out) {
         char* s = in.getStringField(5);
         ASSERT_NE(s, nullptr);
         EXPECT_STREQ(s, "");
         out.putStringField(5, s);
         gen_free_hook(s);
       }},
      {"uint8_then_uint32",
       false,
       [](STPMessage& m) {
         // One byte of value is followed by three zeros so that the next tag starts at a multiple
         // of four. The padding comes with the following field: the uint16 case ends right after
         // its two bytes.
         m.putUInt8Field(3, 7);
         m.putUInt32Field(4, 9);
       },
       {0x21, 3, 0, 0, 7, 0, 0, 0, 0x24, 4, 0, 0, 9, 0, 0, 0},
       [](STPInMessage& in, STPMessage& out) {
         out.putUInt8Field(3, in.getUInt8Field(3));
         out.putUInt32Field(4, in.getUInt32Field(4));
       }},
      {"uint16",
       false,
       [](STPMessage& m) { m.putUInt16Field(-2, 0xBEEF); },
       {0x22, 0xFE, 0xFF, 0xFF, 0xEF, 0xBE},
       [](STPInMessage& in, STPMessage& out) { out.putUInt16Field(-2, in.getUInt16Field(-2)); }},
      {"uint64_high_first",
       false,
       [](STPMessage& m) { m.putUInt64Field(1, 0x100000002ull); },
       {0x28, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
       [](STPInMessage& in, STPMessage& out) { out.putUInt64Field(1, in.getUInt64Field(1)); }},
      {"uint64_low_first",
       true,
       [](STPMessage& m) { m.putUInt64Field(1, 0x100000002ull); },
       {0x28, 1, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0},
       [](STPInMessage& in, STPMessage& out) { out.putUInt64Field(1, in.getUInt64Field(1)); }},
      {"float",
       false,
       [](STPMessage& m) { m.putFloatField(2, 1.5f); },
       {0x34, 2, 0, 0, 0, 0, 0xC0, 0x3F},
       [](STPInMessage& in, STPMessage& out) { out.putFloatField(2, in.getFloatField(2)); }},
      {"double",
       false,
       [](STPMessage& m) { m.putDoubleField(2, -2.0); },
       {0x38, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0},
       [](STPInMessage& in, STPMessage& out) { out.putDoubleField(2, in.getDoubleField(2)); }},
      {"array",
       false,
       [=](STPMessage& m) { m.putArrayField(6, shorts, 3, 2); },
       {0x50, 6, 0, 0, 6, 0, 0, 0, 1, 0, 2, 0, 3, 0},
       [](STPInMessage& in, STPMessage& out) {
         uint16_t v[3];
         in.getArrayField(6, v, 3, 2);
         out.putArrayField(6, v, 3, 2);
       }},
      {"counted_array_extended",
       true,
       [=](STPMessage& m) { m.putCountedArrayField(6, shorts, 3, 2); },
       {0x50, 6, 0, 0, 12, 0, 0, 0, 3, 0, 0, 0, 2, 0, 1, 0, 2, 0, 3, 0},
       [](STPInMessage& in, STPMessage& out) {
         // The count is on the wire and the getter allocates the result. Length 12 is 4 bytes of
         // count, 2 of element size and 6 of elements.
         int32_t n;
         void* v = in.getCountedArrayField(6, &n, 2);
         EXPECT_EQ(n, 3);
         out.putCountedArrayField(6, v, n, 2);
         gen_free_hook(v);
       }},
      {"record_block",
       false,
       [](STPMessage& m) {
         int32_t mark;
         // The mark ties the end call to this record, whose length word holds the size of its
         // members: tag 4 plus value 4 gives 8.
         m.beginStructField(8, &mark);
         m.putUInt32Field(1, 5);
         m.endStructBlock(mark);
       },
       {0x40, 8, 0, 0, 8, 0, 0, 0, 0x24, 1, 0, 0, 5, 0, 0, 0},
       [](STPInMessage& in, STPMessage& out) {
         uint64_t saved;
         in.enterStructField(&saved, 8);
         int32_t mark;
         out.beginStructField(8, &mark);
         out.putUInt32Field(1, in.getUInt32Field(1));
         out.endStructBlock(mark);
         in.leaveStruct(saved);
       }},
  };
}

class StpGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(StpGolden, EncodesReadsBackAndReencodesByteForByte) {
  const GoldenCase& c = GetParam();
  std::unique_ptr<STPMessage> m(new_message(c.lowFirst));
  c.write(*m);
  ASSERT_EQ(body_of(*m), c.body);
  std::unique_ptr<STPInMessage> in(receive(*m));
  std::unique_ptr<STPMessage> out(new_message(c.lowFirst));
  c.copy(*in, *out);
  EXPECT_EQ(body_of(*out), c.body);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, StpGolden, testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(StpFields, AbsentFieldGivesEmptyValues) {
  std::unique_ptr<STPMessage> m(new_message());
  m->putUInt32Field(1, 5);
  m->putStringField(2, "x");
  std::unique_ptr<STPInMessage> in(receive(*m));
  EXPECT_EQ(in->findTag(9), 0u);
  // After a failed findTag there is no field to read from, so a bare read gives 0 and not the
  // bytes of a neighbouring field.
  EXPECT_EQ(in->getUInt32(), 0u);
  EXPECT_EQ(in->getUInt32Field(9), 0u);
  EXPECT_EQ(in->getUInt64Field(9), 0u);
  EXPECT_EQ(in->getStringField(9), nullptr);
  EXPECT_EQ(in->getBytesRefField(9), nullptr);
  // The 7s here and the 5 in n below are there to be overwritten: zeros afterwards prove that the
  // getters reset their outputs.
  uint32_t dest[2] = {7, 7};
  in->getArrayField(9, dest, 2, 4);
  EXPECT_EQ(dest[0] | dest[1], 0u);
  int32_t n = 5;
  EXPECT_EQ(in->getCountedArrayField(9, &n, 4), nullptr);
  EXPECT_EQ(n, 0);
  // The present fields are still found afterwards.
  EXPECT_EQ(in->getUInt32Field(1), 5u);
  EXPECT_EQ(take(in->getStringField(2)), "x");
}

TEST(StpFields, MinusOneClosesTheWindow) {
  std::unique_ptr<STPMessage> m(new_message());
  // Ids have 24 bits, so -1 is stored as 0xFFFFFF. The tag is really in the body, yet findTag(-1)
  // must refuse it, since that id also marks tags already read.
  m->putUInt32Field(-1 & 0xFFFFFF, 5);
  std::unique_ptr<STPInMessage> in(receive(*m));
  EXPECT_EQ(in->findTag(-1), 0u);
  EXPECT_EQ(in->readPos, in->writePos);
  EXPECT_EQ(in->getUInt32(), 0u);
}

TEST(StpFields, MismatchedReadersStayInsideTheField) {
  for (bool lowFirst : {false, true}) {
    std::unique_ptr<STPMessage> m(new_message(lowFirst));
    m->putUInt64Field(1, 0x0000000500000007ull);
    m->putUInt32Field(2, 3);
    m->putUInt8Field(3, 200);
    m->putUInt32Field(4, 0x100);
    std::unique_ptr<STPInMessage> in(receive(*m));
    // A 4-byte read of an 8-byte field takes the word that comes first: 7 when the low word leads,
    // otherwise 5.
    EXPECT_EQ(in->getUInt32Field(1), lowFirst ? 7u : 5u);
    // An 8-byte read of a 4-byte field has one word and takes the other as 0. Without the flag the
    // 3 counts as the high word, hence 3 << 32.
    EXPECT_EQ(in->getUInt64Field(2), lowFirst ? 3ull : 3ull << 32);
    EXPECT_EQ(in->getUInt32Field(3), 200u);
    EXPECT_EQ(in->getStringField(4), nullptr);  // length 256 does not fit the field
  }
}

TEST(StpFields, StringLengthNearTheTopOfTheRangeGivesNull) {
  // A received packet whose string field 5 claims a length of 0x7FFFFFFD,
  // 0x7FFFFFFE or 0x7FFFFFFF: held against the window, it reads as null.
  for (uint32_t len : {0x7FFFFFFDu, 0x7FFFFFFEu, 0x7FFFFFFFu}) {
    // Eleven header words make 44 bytes and three body words 12, as the first two words say; 0x510
    // is the tag of string field 5. Adding 3 to these lengths, as rounding up to four would,
    // passes 0x7FFFFFFF.
    uint32_t words[14] = {44, 12, 1, 2, 2, 0, 15, 7, 0, 0, 1, 0x510, len, 0};
    uint8_t packet[56];
    for (int i = 0; i < 14; ++i)
      for (int k = 0; k < 4; ++k) packet[i * 4 + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    STPInMessage in(packet, 44, 12);
    EXPECT_EQ(in.getStringField(5), nullptr) << len;
    EXPECT_EQ(in.getUInt32Field(6), 0u) << len;
  }
}

TEST(StpFields, EmptyBlockWarnsWithItsLength) {
  std::unique_ptr<STPMessage> m(new_message());
  int32_t mark;
  m->beginStructField(4, &mark);
  m->endStructBlock(mark);
  m->putUInt32Field(5, 1);
  std::unique_ptr<STPInMessage> in(receive(*m));
  testsupport::MessageLog caught;
  uint64_t saved;
  in->enterStructField(&saved, 4);
  EXPECT_EQ(in->getUInt32Field(5), 0u);  // not inside the empty block
  in->leaveStruct(saved);
  EXPECT_TRUE(caught.has(GEN_LEVEL_WARNING, "findTag: Length is 0\n"));
  EXPECT_EQ(in->getUInt32Field(5), 1u);
}

TEST(StpFields, AfterLeavingARecordTheNextMemberIsFoundInOrder) {
  std::unique_ptr<STPMessage> m(new_message());
  int32_t outer, inner;
  m->putUInt32Field(1, 10);
  m->beginStructField(2, &outer);
  m->putUInt32Field(1, 20);
  // This record has no id of its own, so the reader must enter it by position with
  // enterStructBlock, right after the member before it.
  m->beginStructBlock(&inner);
  m->putUInt32Field(1, 30);
  m->endStructBlock(inner);
  m->putUInt32Field(3, 40);
  m->endStructBlock(outer);
  m->putUInt32Field(3, 50);
  std::unique_ptr<STPInMessage> in(receive(*m));

  EXPECT_EQ(in->getUInt32Field(1), 10u);
  uint64_t s1, s2;
  in->enterStructField(&s1, 2);
  EXPECT_EQ(in->getUInt32Field(1), 20u);
  in->enterStructBlock(&s2);
  EXPECT_EQ(in->getUInt32Field(1), 30u);
  EXPECT_EQ(in->getUInt32Field(3), 0u);  // the inner window ends before it
  in->leaveStruct(s2);
  EXPECT_EQ(in->getUInt32Field(3), 40u);
  in->leaveStruct(s1);
  // In order: the search starts right behind the record.
  EXPECT_EQ(in->readOffset(), in->searchStart);
  // Id 3 with type 0x24. The value 50 shows that the search went on behind the record and did not
  // meet the 40 inside it.
  EXPECT_EQ(in->findTag(3), 0x324u);
  EXPECT_EQ(in->getUInt32(), 50u);
}

// Members a, b, c with c repeated: read b first, then c three times.
std::vector<uint32_t> read_out_of_order() {
  std::unique_ptr<STPMessage> m(new_message());
  m->putUInt32Field(1, 100);
  m->putUInt32Field(2, 200);
  for (uint32_t v : {1u, 2u, 3u}) m->putUInt32Field(22, v);
  std::unique_ptr<STPInMessage> in(receive(*m));
  std::vector<uint32_t> got;
  // Reading b first passes over a, so the next read has to find a tag that lies before the current
  // position.
  got.push_back(in->getUInt32Field(2));
  got.push_back(in->getUInt32Field(1));
  for (int i = 0; i < 3; ++i) got.push_back(in->getUInt32Field(22));
  return got;
}

// Tags already read carry id -1, so each search for 22 passes them and gets the next value.
TEST(StpFields, OutOfOrderReadsWithTagMarkingOn) {
  TagMarking on(true);
  EXPECT_EQ(read_out_of_order(), (std::vector<uint32_t>{200, 100, 1, 2, 3}));
}

// Without marks the tags stay as they were, and after the out-of-order read each search for 22
// ends at the first one again.
TEST(StpFields, OutOfOrderReadsWithTagMarkingOff) {
  TagMarking off(false);
  EXPECT_EQ(read_out_of_order(), (std::vector<uint32_t>{200, 100, 1, 1, 1}));
}

TEST(StpFields, InOrderRepeatedIdsComeBackInTurnEitherWay) {
  for (bool on : {true, false}) {
    TagMarking marking(on);
    std::unique_ptr<STPMessage> m(new_message());
    for (uint32_t v : {1u, 2u, 3u}) m->putUInt32Field(23, v);
    std::unique_ptr<STPInMessage> in(receive(*m));
    EXPECT_EQ(in->getUInt32Field(23), 1u);
    EXPECT_EQ(in->getUInt32Field(23), 2u);
    EXPECT_EQ(in->getUInt32Field(23), 3u);
  }
}

// The switch is read as it stands, so this also depends on earlier TagMarking scopes having set it
// back to 1.
TEST(StpFields, TagMarkingSwitchIsDeclaredHereAndOnByDefault) {
  GSwitch* sw = GSwitch_Find("FixOutOfOrderSTPTagFinding");
  ASSERT_NE(sw, nullptr);
  EXPECT_TRUE(GSwitch_IsOn(sw));
  EXPECT_NE(std::string(sw->file).find("stp/stp_bmsg.cpp"), std::string::npos);
}

TEST(StpFields, FoundTagIsMarkedWithIdMinusOne) {
  TagMarking on(true);
  std::unique_ptr<STPMessage> m(new_message());
  m->putUInt16Field(4, 1);
  std::unique_ptr<STPInMessage> in(receive(*m));
  EXPECT_EQ(in->findTag(4), 0x422u);
  int32_t at = STP_HEADER_LENGTH;
  // The first tag word sits right behind the header. Marking replaces the id with 0xFFFFFF and
  // keeps the type byte 0x22, while findTag still returned the original 0x422.
  EXPECT_EQ(in->getUInt32At(&at), 0xFFFFFF22u);
  EXPECT_EQ(in->findTag(4), 0u);
}

}  // namespace
