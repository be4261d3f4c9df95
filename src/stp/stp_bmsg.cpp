// Binary message bodies: tagged fields written on STPMessage and found again
// by id on STPInMessage, each read confined to its field's window.
#include <cstdint>

#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "stp/stp_message.h"

// Marks found fields so that out-of-order reads of repeated ids come back
// one after the other.
GSWITCH_DECLARE(gsw_FixOutOfOrderSTPTagFinding, "FixOutOfOrderSTPTagFinding", 1);

namespace {
// The id takes the upper 24 bits and the type code the low 8: id 3 gives 0x300 with the code in
// its last two hex digits.
inline uint32_t tag_word(int32_t id, uint32_t code) {
  return static_cast<uint32_t>(id) << 8 | code;
}
inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// --- writers ---

void STPMessage::putTag(int32_t id, uint32_t code) { putUInt32(tag_word(id, code)); }

void STPMessage::putStringField(int32_t id, const char* s) {
  putTag(id, STPType::String);
  putString(s);
}

void STPMessage::putUInt8Field(int32_t id, uint8_t v) {
  putTag(id, STPType::UInt8);
  putUInt8(v);
}

void STPMessage::putUInt16Field(int32_t id, uint16_t v) {
  putTag(id, STPType::UInt16);
  putUInt16(v);
}

void STPMessage::putUInt32Field(int32_t id, uint32_t v) {
  putTag(id, STPType::UInt32);
  putUInt32(v);
}

void STPMessage::putUInt64Field(int32_t id, uint64_t v) {
  putTag(id, STPType::UInt64);
  putUInt64(v);
}

void STPMessage::putFloatField(int32_t id, float x) {
  putTag(id, STPType::Float);
  putFloat(x);
}

void STPMessage::putDoubleField(int32_t id, double x) {
  putTag(id, STPType::Double);
  putDouble(x);
}

// Only the block's byte length is stored with the elements, so the reader must know count and
// size; putCountedArrayField is the form for getCountedArrayField.
void STPMessage::putArrayField(int32_t id, const void* data, int32_t count, int32_t size) {
  int32_t mark;
  beginArrayField(id, &mark);
  putArray(data, count, size);
  endArrayBlock(mark);
}

void STPMessage::putCountedArrayField(int32_t id, const void* data, int32_t count, int32_t size) {
  int32_t mark;
  beginArrayField(id, &mark);
  putCountedArray(data, count, size);
  endArrayBlock(mark);
}

void STPMessage::beginStructField(int32_t id, int32_t* mark) {
  putTag(id, STPType::Struct);
  putUInt32(0);  // patched when the block ends
  *mark = writeOffset();
}

void STPMessage::beginStructBlock(int32_t* mark) { beginStructField(0, mark); }

// mark is the offset just behind the length word. With mark 40 and the write position at 60, the
// value 20 goes to offset 36. Inner blocks must be ended before the outer one, whose length has to
// cover them.
void STPMessage::endStructBlock(int32_t mark) {
  int32_t at = mark - 4;
  patchUInt32(&at, static_cast<uint32_t>(writeOffset() - mark));
}

void STPMessage::beginArrayField(int32_t id, int32_t* mark) {
  putTag(id, STPType::Array);
  putUInt32(0);
  *mark = writeOffset();
}

void STPMessage::beginArrayBlock(int32_t* mark) { beginArrayField(0, mark); }

void STPMessage::endArrayBlock(int32_t mark) { endStructBlock(mark); }

// --- readers ---

uint32_t STPInMessage::findTag(int32_t id) {
  // Reading in order means the reader stands where the last in-order field ended. Otherwise the
  // search starts over at searchStart, which then stays put so that fields passed over can still
  // be found.
  bool inOrder = readOffset() == searchStart;
  if (!inOrder) seekRead(searchStart);
  // The previous lookup narrowed the readable range to its field; this widens it to the whole
  // window again.
  seekWrite(windowEnd);
  if (readPos > writePos) readPos = writePos;
  // -1 is the id that found fields are marked with, so it is never searched for and gives an empty
  // range.
  if (id == -1) {
    writePos = readPos;
    return 0;
  }
  for (;;) {
    // Tags lie on 4-byte boundaries: from offset 13 the next one is at 16.
    int32_t tagAt = (readOffset() + 3) & ~3;
    uint32_t tag = getUInt32();
    if (tag == 0) break;
    // True only if all four tag bytes were there to read, so that the marking below does not write
    // beyond them.
    bool wholeTag = readOffset() == tagAt + 4;
    // The low four bits hold a size of 1 to 15 bytes; 0 means a separate length word follows the
    // tag.
    int32_t size = static_cast<int32_t>(tag & 0xF);
    if (size == 0) size = static_cast<int32_t>(getUInt32());
    bool isString = (tag >> 4 & 0xF) == 1;
    // A negative length cannot be walked over: the rest of the window
    // counts as absent.
    if (size < 0) break;
    if (static_cast<int32_t>(tag) >> 8 == id) {
      // Marking sets the id to -1 but keeps the low byte, so later searches can still step over
      // the field by its size. A second search for a repeated id then reaches the next copy.
      if (GSwitch_IsOn(&gsw_FixOutOfOrderSTPTagFinding) && wholeTag)
        store_le32(start + tagAt, tag | 0xFFFFFF00u);
      // The length from the wire is held against what is left of the window
      // before anything is added to it: the field's window never reaches
      // past the window it lies in, and a string length near 2^31 cannot
      // overflow.
      int32_t room = windowEnd - readOffset();
      int32_t take = size < room ? size : room;
      // getString reads the length word itself, so it is handed back; the 4 added to take keep the
      // field's end where it was.
      if (isString) {
        readPos -= 4;
        take += 4;
      } else if (size <= 0) {
        gen_warning("findTag: Length is %d\n", size);
      }
      limitRead(take);
      if (inOrder) searchStart = writeOffset();
      return tag;
    }
    skipRead(size);
    inOrder = false;
  }
  // Not found: the range becomes empty, so the read that follows has no bytes to take from another
  // field.
  writePos = readPos;
  return 0;
}

char* STPInMessage::getStringField(int32_t id) {
  findTag(id);
  return getString();
}

const uint8_t* STPInMessage::getBytesRefField(int32_t id) {
  findTag(id);
  return getBytesRef();
}

uint8_t STPInMessage::getUInt8Field(int32_t id) {
  findTag(id);
  return getUInt8();
}

uint16_t STPInMessage::getUInt16Field(int32_t id) {
  findTag(id);
  return getUInt16();
}

uint32_t STPInMessage::getUInt32Field(int32_t id) {
  findTag(id);
  return getUInt32();
}

uint64_t STPInMessage::getUInt64Field(int32_t id) {
  findTag(id);
  return getUInt64();
}

float STPInMessage::getFloatField(int32_t id) {
  findTag(id);
  return getFloat();
}

double STPInMessage::getDoubleField(int32_t id) {
  findTag(id);
  return getDouble();
}

void STPInMessage::getArrayField(int32_t id, void* dest, int32_t count, int32_t size) {
  uint64_t saved;
  enterArrayField(&saved, id);
  getArray(dest, count, size);
  leaveArray(saved);
}

void* STPInMessage::getCountedArrayField(int32_t id, int32_t* count, int32_t size) {
  uint64_t saved;
  enterArrayField(&saved, id);
  void* array = getCountedArray(count, size);
  leaveArray(saved);
  return array;
}

// findTag runs first, so for an in-order struct the saved searchStart already lies behind it. The
// outer window end goes in the upper half: end 0x200 and start 0x80 pack to 0x20000000080. A
// missing struct gives an empty window.
void STPInMessage::enterStructField(uint64_t* saved, int32_t id) {
  findTag(id);
  *saved = static_cast<uint64_t>(static_cast<uint32_t>(windowEnd)) << 32 |
           static_cast<uint32_t>(searchStart);
  searchStart = readOffset();
  windowEnd = writeOffset();
}

void STPInMessage::leaveStruct(uint64_t saved) {
  // windowEnd is still the inner one here, so this must come before the restore. It puts the
  // reader at the struct's end, which equals the restored searchStart if the struct was found in
  // order.
  readPos = start + windowEnd;
  searchStart = static_cast<int32_t>(static_cast<uint32_t>(saved));
  windowEnd = static_cast<int32_t>(static_cast<uint32_t>(saved >> 32));
}
