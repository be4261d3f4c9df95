// STP packet framing: header words, stamping, received copies.
#include "stp/stp_message.h"

#include <cstring>

#include "base/memory/indgen.h"

namespace {

constexpr int32_t kInitialCapacity = 108;
// Arrays from this size on are copied into storage that was not cleared
// first: clearing costs as much as the copy.
constexpr int64_t kUnclearedArrayFrom = 0x100000;
// Zero bytes BinBuf keeps behind its capacity.
constexpr int64_t kGuard = 4;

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

void STPMessage::growForArray(int64_t count, int32_t size) {
  if (count <= 0 || (size != 1 && size != 2 && size != 4 && size != 8)) return;
  int64_t bytes = count * size;
  // The room BinBuf asks for, and the size byte of the extended encoding.
  int64_t need = bytes + size - 1 + 1;
  if (bytes < kUnclearedArrayFrom || capacityEnd - writePos >= need) return;
  int64_t oldSize = capacityEnd - start;
  int64_t newSize = oldSize == 0 ? need + 14 : 2 * oldSize + need;
  // Beyond this BinBuf reports the overflow itself.
  if (newSize > INT32_MAX - 64) return;
  int64_t r = readPos - start, w = writePos - start;
  // Where BinBuf puts the elements: behind the size byte, aligned from start.
  int64_t at = w + (wordOrderLowFirst ? 1 : 0);
  int64_t align = size == 1 ? 1 : size == 2 ? 2 : 4;
  at = (at + align - 1) / align * align;
  // The realloc hook leaves grown bytes as they are (the allocation hook
  // would clear them all), so an empty buffer grows from a one-byte block.
  void* old = start != nullptr ? start : gen_alloc_hook(1, 1);
  auto* p = static_cast<uint8_t*>(gen_realloc_hook(old, newSize + kGuard));
  int64_t end = newSize + kGuard;
  int64_t clearTo = at > oldSize ? at : oldSize;
  int64_t clearFrom = at + bytes > oldSize ? at + bytes : oldSize;
  if (clearTo > oldSize) std::memset(p + oldSize, 0, static_cast<size_t>(clearTo - oldSize));
  std::memset(p + clearFrom, 0, static_cast<size_t>(end - clearFrom));
  start = p;
  readPos = p + r;
  writePos = p + w;
  capacityEnd = p + newSize;
}

void STPMessage::putArray(const void* data, int32_t count, int32_t size) {
  if (data != nullptr) growForArray(count, size);
  BinBuf::putArray(data, count, size);
}

void STPMessage::putCountedArray(const void* data, int32_t count, int32_t size) {
  putUInt32(static_cast<uint32_t>(count < 0 ? 0 : count));
  putArray(data, count, size);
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

void STPMessage::adoptBytes(uint8_t* block, int32_t headerLen, int32_t bodyLen) {
  int32_t total = packet_size(&headerLen, &bodyLen);
  BinBuf::fromBytes(nullptr, 0);
  start = readPos = block;
  writePos = capacityEnd = block + total;
  // The guard behind the data keeps NUL-bounded scans inside; the block
  // came uncleared and its tail may hold the peer's padding.
  std::memset(capacityEnd, 0, 4);
  headerLength = headerLen;
  bodyLength = bodyLen;
  readHeaderWords(total);
  wordOrderLowFirst = (flags & STPFlag::LowWordFirst) != 0;
  readPos = start + headerLen;
  deliveryWasDelayed = false;
}

uint8_t* STPMessage::releaseStorage() {
  uint8_t* block = start;
  bool lowFirst = wordOrderLowFirst;
  BinBuf_Init(this);
  wordOrderLowFirst = lowFirst;
  bodyLength = 0;
  return block;
}

STPInMessage::STPInMessage(const void* bytes, int32_t headerLen, int32_t bodyLen) {
  fromBytes(bytes, headerLen, bodyLen);
  searchStart = headerLength;
  windowEnd = headerLength + bodyLength;
  asciiScan = headerLength;
}

STPInMessage* STPInMessage::adopt(uint8_t* block, int32_t headerLen, int32_t bodyLen) {
  auto* m = new STPInMessage();
  m->adoptBytes(block, headerLen, bodyLen);
  m->searchStart = m->headerLength;
  m->windowEnd = m->headerLength + m->bodyLength;
  m->asciiScan = m->headerLength;
  return m;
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
