// Packet framing: golden header bytes, padding and the closing word, and
// received copies with shorter and longer headers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stp/stp_message.h"

namespace {

// Shifting the value puts the low byte first whatever the host's own byte order, so 0x321 becomes
// the bytes 21 03 00 00 on any machine.
void put_le32(std::vector<uint8_t>& v, uint32_t w) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> v;
  for (uint32_t w : ws) put_le32(v, w);
  return v;
}

// Relies on getPacket returning header and body as one contiguous block, and copies it so the
// bytes can outlive m. The tests call stampHeader first, because that call supplies the sequence.
std::vector<uint8_t> packet_of(const STPMessage& m) {
  int32_t hl, bl;
  const uint8_t* p = m.getPacket(&hl, &bl);
  return std::vector<uint8_t>(p, p + hl + bl);
}

// The request of the golden packet: two fields, ids 3 and 4.
const std::vector<uint8_t> kGolden = [] {
  // Eleven words give the header length of 44. After the two lengths come the routing numbers,
  // sequence, request sequence, kind, message id, flags, transaction id and depth.
  std::vector<uint8_t> v = words({44, 20, 3, 7, 2, 0, 15, 9, 0x21, 0x00010002, 1});
  // The field id sits above the tag's low byte: 0x321 is id 3, 0x424 is id 4. Even the one-byte
  // value 7 fills a whole word, so with the closing zero the body is 5 * 4 = 20 bytes.
  for (uint8_t b : words({0x321, 7, 0x424, 9, 0})) v.push_back(b);
  return v;
}();

TEST(StpPacket, StampedBinaryRequestMatchesGoldenBytes) {
  STPMessage m(3, 7, STPKind::Binary, 9, 0, STPFlag::ReplyWanted | STPFlag::SenderAnyDepth,
               0x00010002, 1);
  m.putUInt8Field(3, 7);
  m.putUInt32Field(4, 9);
  m.stampHeader(2);
  EXPECT_EQ(packet_of(m), kGolden);
  EXPECT_EQ(m.bodyLength, 20);
}

TEST(StpPacket, ReceivedGoldenPacketReadsBackAndReencodes) {
  STPInMessage in(kGolden.data(), 44, static_cast<int32_t>(kGolden.size()) - 44);
  EXPECT_EQ(in.headerLength, 44);
  EXPECT_EQ(in.bodyLength, 20);
  EXPECT_EQ(in.localRN, 3);
  EXPECT_EQ(in.remoteRN, 7);
  EXPECT_EQ(in.sequence, 2u);
  EXPECT_EQ(in.requestSequence, 0u);
  EXPECT_EQ(in.kind, STPKind::Binary);
  EXPECT_EQ(in.messageId, 9);
  EXPECT_EQ(in.flags, 0x21u);
  EXPECT_EQ(in.transactionId, 0x00010002u);
  EXPECT_EQ(in.depth, 1);
  EXPECT_FALSE(in.wordOrderLowFirst);
  EXPECT_EQ(in.searchStart, 44);
  // The window ends at 44 + 20, so it takes in the closing zero word as well.
  EXPECT_EQ(in.windowEnd, 64);
  uint8_t a = in.getUInt8Field(3);
  uint32_t b = in.getUInt32Field(4);

  // Built only from values read back, so a header word or field lost in either direction shows up
  // as a byte difference.
  STPMessage out(in.localRN, in.remoteRN, in.kind, in.messageId, in.requestSequence, in.flags,
                 in.transactionId, in.depth);
  out.putUInt8Field(3, a);
  out.putUInt32Field(4, b);
  out.stampHeader(in.sequence);
  EXPECT_EQ(packet_of(out), kGolden);
}

TEST(StpPacket, BodyIsPaddedAndClosedWithAZeroWord) {
  STPMessage m(1, 2, STPKind::Binary, 1, 0, STPFlag::OneWay, 0, 0);
  for (uint8_t c : {1, 2, 3, 4, 5}) m.putUInt8(c);
  // Bytes a rolled-back write left behind still go out as zero padding.
  m.putUInt8(0xEE);
  m.seekWrite(m.writeOffset() - 1);
  m.stampHeader(5);
  // Five bytes pad to eight, and the closing word brings the body to 12.
  EXPECT_EQ(m.bodyLength, 12);
  std::vector<uint8_t> p = packet_of(m);
  ASSERT_EQ(p.size(), 56u);
  // The outer parentheses are needed: the preprocessor would otherwise split the braced list at
  // its commas.
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 44, p.end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(StpPacket, EmptyBodyIsTheZeroWordAlone) {
  STPMessage m(0, 0, STPKind::Sync, 0, 0, 0, 0, 0);
  // The highest sequence must go out unchanged, and the body length of 4 counts the closing word.
  m.stampHeader(0xFFFFFFFFu);
  std::vector<uint8_t> p = packet_of(m);
  EXPECT_EQ(p, ([] {
              std::vector<uint8_t> v = words({44, 4, 0, 0, 0xFFFFFFFFu, 0, 5, 0, 0, 0, 0, 0});
              return v;
            }()));
}

TEST(StpPacket, ReplyCarriesTheRequestSequence) {
  STPMessage r(7, 3, STPKind::Reply, -1, 2, 0, 0x00010002, 1);
  r.stampHeader(11);
  STPInMessage in(packet_of(r).data(), 44, r.bodyLength);
  EXPECT_EQ(in.kind, -1);
  EXPECT_EQ(in.messageId, -1);
  EXPECT_EQ(in.requestSequence, 2u);
}

TEST(StpPacket, LongerHeaderSkipsExtraWords) {
  // Twelve header words, one more than the reader knows. The body must be found through the stated
  // length of 48, or 0xDEADBEEF would be taken for a field tag.
  std::vector<uint8_t> v = words({48, 8, 1, 2, 3, 0, 15, 4, 0x200, 5, 6, 0xDEADBEEF});
  for (uint8_t b : words({0x124, 42})) v.push_back(b);
  STPInMessage in(v.data(), 48, 8);
  EXPECT_EQ(in.headerLength, 48);
  EXPECT_EQ(in.depth, 6);
  EXPECT_TRUE(in.wordOrderLowFirst);  // LowWordFirst in the flags
  EXPECT_EQ(in.readOffset(), 48);
  EXPECT_EQ(in.getUInt32Field(1), 42u);
}

TEST(StpPacket, ShorterHeaderReadsMissingWordsAsZero) {
  // Nine header words end at the flags, so the word after them is already body and must not be
  // read as the transaction id.
  std::vector<uint8_t> v = words({36, 4, 1, 2, 3, 0, 15, 4, 0x1, 0});
  STPInMessage in(v.data(), 36, 4);
  EXPECT_EQ(in.flags, 1u);
  EXPECT_EQ(in.transactionId, 0u);
  EXPECT_EQ(in.depth, 0);
  // With eight words the flags are missing too, and the message id is the last one present.
  std::vector<uint8_t> w = words({32, 4, 1, 2, 3, 0, 15, 4, 0});
  STPInMessage in32(w.data(), 32, 4);
  EXPECT_EQ(in32.flags, 0u);
  EXPECT_EQ(in32.messageId, 4);
}

TEST(StpPacket, AcceptedHeaderLimits) {
  struct Case {
    int32_t header, body;
    bool ok;
  };
  // A header must be 32 to 128 bytes and a multiple of four, and a body must not be negative. 46
  // is within the range but not whole words; 28 is whole words but too short.
  for (Case c : {Case{32, 0, true}, Case{36, 8, true}, Case{44, 4, true}, Case{48, 0, true},
                 Case{128, 0, true}, Case{28, 0, false}, Case{30, 0, false}, Case{132, 0, false},
                 Case{46, 0, false}, Case{44, -4, false}})
    EXPECT_EQ(STPInMessage::headerAcceptable(c.header, c.body), c.ok) << c.header << "/" << c.body;
}

}  // namespace
