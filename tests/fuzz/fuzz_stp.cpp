// STP packets as a receiver takes them: the header is checked as the
// transport checks it, then a script of reads runs over the body, binary
// fields or text members by the script's first byte. The input is the script
// (a count byte, then that many bytes) followed by the packet.
#include <memory>

#include "base/memory/indgen.h"
#include "harness.h"
#include "stp/stp_message.h"

namespace {

// Keys of the text reader: ones the generated code and the negotiation use,
// prefixes of each other, and the empty key.
const char* const kKeys[] = {"a",    "b",   "c",        "k",     "kk", "name",
                             "list", "rec", "__action", "__ret", "",   "x"};
// Key bytes are reduced modulo this count, so an index stays inside the table: with 12 keys, byte
// 13 picks "b". Adding or moving a key changes which key an existing input selects.
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// The caller must have four readable bytes at p. Each is widened before its shift, because a byte
// of 128 or more promoted to int and shifted by 24 would reach the sign bit. Bytes 2C 01 00 00
// give 300.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Each round draws an operation byte and an id byte, used or not, and drops what the read returns.
// The saved positions form a stack: a leave pops the newest, and levels still open when the script
// ends are closed in the same order.
void binary_reads(STPInMessage& m, fuzz::Cursor& script) {
  uint64_t saved[8];
  int depth = 0;
  while (!script.empty()) {
    uint8_t op = script.u8();
    // Small ids, with -1 and 0 (unnamed blocks) among them.
    int32_t id = static_cast<int32_t>(script.u8() % 34) - 1;
    switch (op % 14) {
      case 0:
        m.findTag(id);
        break;
      case 1:
        gen_free_hook(m.getStringField(id));
        break;
      case 2:
        m.getBytesRefField(id);
        break;
      case 3:
        m.getUInt8Field(id);
        m.getUInt16Field(id);
        break;
      case 4:
        m.getUInt32Field(id);
        break;
      case 5:
        m.getUInt64Field(id);
        break;
      case 6:
        m.getFloatField(id);
        m.getDoubleField(id);
        break;
      case 7: {
        uint32_t dest[8];
        // The element size comes from bits 4-5 of op and the capacity shrinks to match, so the two
        // multiply to the 32 bytes of dest. Op 21 (0x15) lands here as 21 % 14 = 7 and asks for 16
        // elements of 2 bytes.
        int32_t size = 1 << (op >> 4 & 3);
        m.getArrayField(id, dest, static_cast<int32_t>(sizeof dest) / size, size);
        break;
      }
      case 8: {
        int32_t count;
        gen_free_hook(m.getCountedArrayField(id, &count, 1 << (op >> 4 & 3)));
        break;
      }
      case 9:
      case 10:
        // With eight levels open the operation does nothing, so saved is not overrun. A level is
        // counted whatever the call finds, so each enter gets one leave.
        if (depth < 8) m.enterStructField(&saved[depth++], id);
        break;
      case 11:
        if (depth > 0) m.leaveStruct(saved[--depth]);
        break;
      case 12: {
        int32_t count;
        uint32_t word[2];
        m.getUInt32();
        m.getArray(word, 2, 4);
        gen_free_hook(m.getCountedArray(&count, 2));
        gen_free_hook(m.getString());
        break;
      }
      default: {
        int32_t offset = script.u8();
        m.getUInt64At(&offset);
        gen_free_hook(m.getStringAt(&offset));
        break;
      }
    }
  }
  while (depth > 0) m.leaveStruct(saved[--depth]);
}

// Works as binary_reads does, but structs and arrays share one stack. The script may therefore
// close an array as a struct or the reverse, and the final loop closes whatever is left as
// structs.
void text_reads(STPInMessage& m, fuzz::Cursor& script) {
  int32_t saved[8];
  int depth = 0;
  int32_t length;
  while (!script.empty()) {
    uint8_t op = script.u8();
    const char* key = kKeys[script.u8() % kKeyCount];
    switch (op % 16) {
      case 0:
        m.asciiFindKey(key);
        break;
      case 1:
        m.asciiGetNumberMember(key);
        break;
      case 2:
        m.asciiGetNumber64Member(key);
        break;
      case 3:
        gen_free_hook(m.asciiGetStringMember(key));
        break;
      case 4:
        m.asciiGetWordMember(key, &length);
        break;
      case 5:
        m.asciiGetRawQuotedMember(key, &length);
        break;
      case 6:
        if (depth < 8) m.asciiEnterStructMember(&saved[depth++], key);
        break;
      case 7:
        if (depth < 8) m.asciiEnterArrayMember(&saved[depth++], key);
        break;
      case 8:
        if (depth > 0) m.asciiLeaveStruct(saved[--depth]);
        break;
      case 9:
        if (depth > 0) m.asciiLeaveArray(saved[--depth]);
        break;
      case 10: {
        const char* k;
        m.asciiNextMember(&k);
        m.asciiNextValue();
        break;
      }
      case 11:
        m.asciiGetWord(&length);
        m.asciiPeekWord(&length);
        break;
      case 12:
        m.asciiGetRawQuoted(&length);
        break;
      case 13:
        // Bit 4 plays no part in op % 16, so it is free to pick the kind: 13 enters an array, 29 a
        // struct.
        if (depth < 8) {
          if (op & 0x10)
            m.asciiEnterStruct(&saved[depth++]);
          else
            m.asciiEnterArray(&saved[depth++]);
        }
        break;
      case 14:
        m.asciiParseNumber();
        m.asciiParseNumber64();
        break;
      default:
        gen_free_hook(m.asciiParseString());
        m.asciiEnterBrace();
        break;
    }
  }
  while (depth > 0) m.asciiLeaveStruct(saved[--depth]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  if (in.size < 8) return 0;
  int32_t headerLen = static_cast<int32_t>(le32(in.data));
  int32_t bodyLen = static_cast<int32_t>(le32(in.data + 4));
  // This has to come before the sum below: a negative length widened to 64 bits would wrap, so -1
  // and 44 would add up to 43 and pass as a short packet.
  if (!STPInMessage::headerAcceptable(headerLen, bodyLen)) return 0;
  if (static_cast<uint64_t>(headerLen) + static_cast<uint64_t>(bodyLen) > in.size) return 0;
  bool text = (in.script.u8() & 1) != 0;
  fuzz::guarded([&] {
    STPInMessage m(in.data, headerLen, bodyLen);
    if (text)
      text_reads(m, in.script);
    else
      binary_reads(m, in.script);
  });
  return 0;
}
