// STP packet framing: header words, stamping, received copies.
#include "stp/stp_message.h"

#include <cstring>

#include "base/memory/indgen.h"

namespace {

constexpr int32_t kInitialCapacity = 108;

inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Total bytes of a packet copy; lengths from the peer are not trusted.
int32_t packet_size(int32_t* headerLen, int32_t* bodyLen) {
  if (*headerLen < 0) *headerLen = 0;
  if (*bodyLen < 0) *bodyLen = 0;
  int64_t total = static_cast<int64_t>(*headerLen) + *bodyLen;
  if (total > INT32_MAX - 64) OUT_OF_MEM(static_cast<uint64_t>(total));
  return static_cast<int32_t>(total);
}

}  // namespace

STPMessage::STPMessage(int32_t localRN_, int32_t remoteRN_, int32_t kind_, int32_t messageId_,
                       uint32_t requestSequence_, uint32_t flags_, uint32_t transactionId_,
                       int32_t depth_)
    : BinBuf(kInitialCapacity),
      localRN(localRN_),
      remoteRN(remoteRN_),
      requestSequence(requestSequence_),
      kind(kind_),
      messageId(messageId_),
      flags(flags_),
      transactionId(transactionId_),
      depth(depth_) {
  writePos = start + STP_HEADER_LENGTH;
  wordOrderLowFirst = (flags & STPFlag::LowWordFirst) != 0;
}

void STPMessage::storeHeaderWords() {
  // The words are plain little-endian whatever the body's word order.
  const uint32_t words[STP_HEADER_WORDS] = {static_cast<uint32_t>(headerLength),
                                            static_cast<uint32_t>(bodyLength),
                                            static_cast<uint32_t>(localRN),
                                            static_cast<uint32_t>(remoteRN),
                                            sequence,
                                            requestSequence,
                                            static_cast<uint32_t>(kind),
                                            static_cast<uint32_t>(messageId),
                                            flags,
                                            transactionId,
                                            static_cast<uint32_t>(depth)};
  for (int32_t i = 0; i < STP_HEADER_WORDS; ++i) store_le32(start + 4 * i, words[i]);
}

void STPMessage::writeHeader() {
  if (writeOffset() < STP_HEADER_LENGTH) seekWrite(STP_HEADER_LENGTH);
  headerLength = STP_HEADER_LENGTH;
  bodyLength = writeOffset() - STP_HEADER_LENGTH;
  storeHeaderWords();
}

void STPMessage::stampHeader(uint32_t seq) {
  sequence = seq;
  if (writeOffset() < STP_HEADER_LENGTH) seekWrite(STP_HEADER_LENGTH);
  int32_t end = writeOffset();
  int32_t aligned = (end + 3) & ~3;
  seekWrite(aligned + 4);
  // Padding and the closing word are zero even where earlier writes were
  // rolled back.
  std::memset(start + end, 0, static_cast<size_t>(aligned + 4 - end));
  headerLength = STP_HEADER_LENGTH;
  bodyLength = writeOffset() - STP_HEADER_LENGTH;
  storeHeaderWords();
}

const uint8_t* STPMessage::getPacket(int32_t* headerLen, int32_t* bodyLen) const {
  *headerLen = headerLength;
  *bodyLen = bodyLength;
  return start;
}

void STPMessage::readHeaderWords(int32_t available) {
  uint32_t w[STP_HEADER_WORDS] = {};
  int32_t n = headerLength / 4;
  if (n > STP_HEADER_WORDS) n = STP_HEADER_WORDS;
  if (n > available / 4) n = available / 4;
  for (int32_t i = 0; i < n; ++i) w[i] = load_le32(start + 4 * i);
  // Words a shorter header lacks read as 0. The lengths stay those of the
  // copy, which the caller checked.
  localRN = static_cast<int32_t>(w[2]);
  remoteRN = static_cast<int32_t>(w[3]);
  sequence = w[4];
  requestSequence = w[5];
  kind = static_cast<int32_t>(w[6]);
  messageId = static_cast<int32_t>(w[7]);
  flags = w[8];
  transactionId = w[9];
  depth = static_cast<int32_t>(w[10]);
}

void STPMessage::fromBytes(const void* bytes, int32_t headerLen, int32_t bodyLen) {
  int32_t total = packet_size(&headerLen, &bodyLen);
  BinBuf::fromBytes(bytes, total);
  headerLength = headerLen;
  bodyLength = bodyLen;
  readHeaderWords(total);
  wordOrderLowFirst = (flags & STPFlag::LowWordFirst) != 0;
  readPos = start + headerLen;
  deliveryWasDelayed = false;
}

STPInMessage::STPInMessage(const void* bytes, int32_t headerLen, int32_t bodyLen) {
  fromBytes(bytes, headerLen, bodyLen);
  searchStart = headerLength;
  windowEnd = headerLength + bodyLength;
  asciiScan = headerLength;
}

STPInMessage* STPInMessage::fromText(const char* body) {
  auto* m = new STPInMessage();
  int64_t n = body != nullptr ? static_cast<int64_t>(std::strlen(body)) : 0;
  if (n > INT32_MAX - 128) OUT_OF_MEM(static_cast<uint64_t>(n));
  // The text and its closing zero word.
  m->BinBuf::fromBytes(nullptr, static_cast<int32_t>(n) + 4);
  if (n > 0) std::memcpy(m->start, body, static_cast<size_t>(n));
  m->headerLength = 0;
  m->bodyLength = static_cast<int32_t>(n) + 4;
  m->searchStart = 0;
  m->windowEnd = m->bodyLength;
  m->asciiScan = 0;
  return m;
}

bool STPInMessage::headerAcceptable(int32_t headerLen, int32_t bodyLen) {
  return headerLen >= 32 && headerLen <= 128 && headerLen % 4 == 0 && bodyLen >= 0;
}
