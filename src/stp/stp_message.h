// STP packets: the 44-byte header of eleven little-endian words, the packet
// kinds and flags, the message being built (STPMessage) and the received
// message being read (STPInMessage), with their binary tagged-field and
// ASCII body encoders and readers.
#pragma once
#include <cstdint>

#include "util/containers/binbuf.h"

namespace STPKind {
constexpr int32_t Dropped = 4;
constexpr int32_t Sync = 5;
constexpr int32_t Channel = 6;
constexpr int32_t Control = 12;
constexpr int32_t Command = 13;
constexpr int32_t Ascii = 14;
constexpr int32_t Binary = 15;
constexpr int32_t Reply = -1;
}  // namespace STPKind

namespace STPFlag {
constexpr uint32_t ReplyWanted = 0x1;
constexpr uint32_t OneWay = 0x2;
constexpr uint32_t SameTransactionOnly = 0x4;
constexpr uint32_t AnyDepth = 0x10;
constexpr uint32_t SenderAnyDepth = 0x20;
constexpr uint32_t RestrictedWait = 0x40;
constexpr uint32_t LowWordFirst = 0x200;
}  // namespace STPFlag

// Control messages (kind Control) by messageId.
constexpr int32_t CTL_MID_NEGOTIATE = 1;
constexpr int32_t CTL_MID_INTERFACE = 2;
constexpr int32_t CTL_MID_SYNC = 3;

constexpr int32_t STP_HEADER_LENGTH = 44;
constexpr int32_t STP_HEADER_WORDS = 11;

// Type codes of binary fields: class in the high nibble, scalar size (or 0
// for a length word) in the low nibble.
namespace STPType {
constexpr uint32_t String = 0x10;
constexpr uint32_t UInt8 = 0x21;
constexpr uint32_t UInt16 = 0x22;
constexpr uint32_t UInt32 = 0x24;
constexpr uint32_t UInt64 = 0x28;
constexpr uint32_t Float = 0x34;
constexpr uint32_t Double = 0x38;
constexpr uint32_t Struct = 0x40;
constexpr uint32_t Array = 0x50;
}  // namespace STPType

class STPMessage : public BinBuf {
 public:
  int32_t headerLength = STP_HEADER_LENGTH;
  int32_t bodyLength = 0;
  int32_t localRN = 0;
  int32_t remoteRN = 0;
  uint32_t sequence = 0;
  uint32_t requestSequence = 0;
  int32_t kind = 0;
  int32_t messageId = 0;
  uint32_t flags = 0;
  uint32_t transactionId = 0;
  int32_t depth = 0;
  bool deliveryWasDelayed = false;

  // An empty message without storage; initAscii or a received copy fills it.
  STPMessage() = default;
  STPMessage(int32_t localRN, int32_t remoteRN, int32_t kind, int32_t messageId,
             uint32_t requestSequence, uint32_t flags, uint32_t transactionId, int32_t depth);
  virtual ~STPMessage() = default;

  // Framing: sets the sequence, closes the body with a zero word at the next
  // offset divisible by 4, and writes the header words at offset 0.
  void stampHeader(uint32_t sequence);
  void writeHeader();
  // The packet is headerLength + bodyLength bytes from the returned byte.
  const uint8_t* getPacket(int32_t* headerLen, int32_t* bodyLen) const;
  // A packet copied from bytes (header words read from the copy).
  void fromBytes(const void* bytes, int32_t headerLen, int32_t bodyLen);
  // The same without a copy: takes over `block`, headerLen + bodyLen bytes
  // of a packet and 4 more, from the allocation hooks.
  void adoptBytes(uint8_t* block, int32_t headerLen, int32_t bodyLen);
  // Hands the storage (from the allocation hooks) to the caller, who frees
  // it; the message is left without storage and with an empty body.
  uint8_t* releaseStorage();

  // BinBuf's array writers; a large array grows the storage without
  // clearing the bytes it is about to cover (every other byte past the data
  // stays zero, as BinBuf promises).
  void putArray(const void* data, int32_t count, int32_t size);
  void putCountedArray(const void* data, int32_t count, int32_t size);

  // --- binary body: tagged fields ---
  void putStringField(int32_t id, const char* text);
  void putUInt8Field(int32_t id, uint8_t v);
  void putUInt16Field(int32_t id, uint16_t v);
  void putUInt32Field(int32_t id, uint32_t v);
  void putUInt64Field(int32_t id, uint64_t v);
  void putFloatField(int32_t id, float x);
  void putDoubleField(int32_t id, double x);
  void putArrayField(int32_t id, const void* data, int32_t count, int32_t size);
  void putCountedArrayField(int32_t id, const void* data, int32_t count, int32_t size);
  void beginStructField(int32_t id, int32_t* mark);
  void beginStructBlock(int32_t* mark);
  void endStructBlock(int32_t mark);
  void beginArrayField(int32_t id, int32_t* mark);
  void beginArrayBlock(int32_t* mark);
  void endArrayBlock(int32_t mark);

  // --- ASCII body ---
  // Makes this a text message: 108 bytes, header reserved (all words 0 but
  // the header length), then the name and a blank when a name is given.
  void initAscii(const char* name);
  uint8_t* getBody() const { return start + headerLength; }
  void asciiPutWord(const char* word);
  void asciiAppendWord(const char* text);
  void asciiAppendBytes(const void* data, int32_t n);
  void asciiPutNumber(uint32_t v);
  void asciiPutNumberMember(const char* key, uint32_t v);
  void asciiPutNumber64(uint64_t v);
  void asciiPutNumber64Member(const char* key, uint64_t v);
  void asciiPutQuoted(const char* text);
  void asciiPutStringMember(const char* key, const char* text);
  void asciiPutWordMember(const char* key, const char* word);
  void asciiPutRawQuoted(const char* text);
  void asciiPutRawQuotedMember(const char* key, const char* text);
  void asciiBeginStruct();
  void asciiBeginStructMember(const char* key);
  void asciiEndStruct();
  void asciiBeginArray(int32_t count);
  void asciiBeginArrayMember(const char* key, int32_t count);
  void asciiEndArray();

 protected:
  void readHeaderWords(int32_t available);

 private:
  void putTag(int32_t id, uint32_t code);
  void growForArray(int64_t count, int32_t size);
  void storeHeaderWords();
};

class STPInMessage : public STPMessage {
 public:
  int32_t searchStart = 0;  // where the next binary field search begins
  int32_t windowEnd = 0;    // end of the current binary window
  int32_t asciiScan = 0;    // where the next ASCII member search begins

  // Copies headerLen + bodyLen bytes of a received packet.
  STPInMessage(const void* bytes, int32_t headerLen, int32_t bodyLen);
  // Owns a received packet read straight into `block` (see adoptBytes).
  static STPInMessage* adopt(uint8_t* block, int32_t headerLen, int32_t bodyLen);
  // A received text body without a header.
  static STPInMessage* fromText(const char* text);

  // The limits a receiver accepts: a header of 32 to 128 bytes, divisible by
  // 4, and a body length that is not negative.
  static bool headerAcceptable(int32_t headerLen, int32_t bodyLen);

  // --- binary body ---
  uint32_t findTag(int32_t id);
  void seekField(int32_t id) { findTag(id); }
  char* getStringField(int32_t id);
  const uint8_t* getBytesRefField(int32_t id);
  uint8_t getUInt8Field(int32_t id);
  uint16_t getUInt16Field(int32_t id);
  uint32_t getUInt32Field(int32_t id);
  uint64_t getUInt64Field(int32_t id);
  float getFloatField(int32_t id);
  double getDoubleField(int32_t id);
  void getArrayField(int32_t id, void* dest, int32_t count, int32_t size);
  void* getCountedArrayField(int32_t id, int32_t* count, int32_t size);
  void enterStructField(uint64_t* saved, int32_t id);
  void enterStructBlock(uint64_t* saved) { enterStructField(saved, 0); }
  void leaveStruct(uint64_t saved);
  void enterArrayField(uint64_t* saved, int32_t id) { enterStructField(saved, id); }
  void enterArrayBlock(uint64_t* saved) { enterStructField(saved, 0); }
  void leaveArray(uint64_t saved) { leaveStruct(saved); }

  // --- ASCII body ---
  const char* asciiFindKey(const char* key);
  uint32_t asciiParseNumber();
  uint64_t asciiParseNumber64();
  char* asciiParseString();
  uint32_t asciiGetNumberMember(const char* key);
  uint64_t asciiGetNumber64Member(const char* key);
  char* asciiGetStringMember(const char* key);
  const char* asciiGetWord(int32_t* length);
  const char* asciiGetWordMember(const char* key, int32_t* length);
  const char* asciiPeekWord(int32_t* length);
  const char* asciiGetRawQuoted(int32_t* length);
  const char* asciiGetRawQuotedMember(const char* key, int32_t* length);
  void asciiEnterStructMember(int32_t* saved, const char* key);
  void asciiEnterStruct(int32_t* saved);
  void asciiLeaveStruct(int32_t saved);
  uint32_t asciiEnterArrayMember(int32_t* saved, const char* key);
  uint32_t asciiEnterArray(int32_t* saved);
  void asciiLeaveArray(int32_t saved);
  const char* asciiNextMember(const char** key);
  const char* asciiNextValue();
  void asciiEnterBrace();
  const char* asciiPosition() const { return reinterpret_cast<const char*>(readPos); }

 private:
  STPInMessage() = default;
  const char* text(int32_t offset) const { return reinterpret_cast<const char*>(start + offset); }
  int32_t offsetOf(const char* p) const {
    return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(p) - start);
  }
  void asciiPark();
  void asciiEnterAt(int32_t* saved, const char* value, char open);
  uint32_t asciiEnterArrayAt(int32_t* saved, const char* value);
  void asciiLeave(int32_t saved, char close);
};

// Text scanning helpers of the ASCII reader; a text ends at its first NUL.
const char* skipSpaces(const char* text);
const char* skipPastColon(const char* text);
const char* asciiSkipValue(const char* p);
