// Malformed bodies from a peer: every reader is run over truncated,
// extended and byte-flipped copies of well-formed binary and ASCII packets.
// The sanitizers catch any read outside the copy; an allocation watch
// checks that no reader allocates more than the packet could describe.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/memory/indgen.h"
#include "stp/stp_message.h"
#include "support/message_log.h"

namespace {

// The allocation hooks are plain function pointers without a context argument, so the watch keeps
// its state in globals: the largest request so far and the real hooks to forward to.
uint64_t g_largest;
gen_alloc_fn g_alloc;
gen_realloc_fn g_realloc;

// Notes the size of the request and passes it on unchanged. What is kept is the largest single
// request, not a sum, so many small allocations do not add up.
void* watch_alloc(uint64_t count, uint64_t size) {
  if (count * size > g_largest) g_largest = count * size;
  return g_alloc(count, size);
}
void* watch_realloc(void* p, int64_t size) {
  // The size is signed here. Zero and negative sizes are forwarded but not recorded, since the
  // cast would turn a negative one into a huge number.
  if (size > 0 && static_cast<uint64_t>(size) > g_largest) g_largest = static_cast<uint64_t>(size);
  return g_realloc(p, size);
}

// The largest single allocation made while running f.
uint64_t largest_allocation(const std::function<void()>& f) {
  g_largest = 0;
  // The real hooks must be saved before the watching ones go in. For the same reason calls must
  // not nest: an inner call would save watch_alloc as the real hook, and it would then call itself
  // without end.
  g_alloc = gen_alloc_hook;
  g_realloc = gen_realloc_hook;
  gen_alloc_hook = watch_alloc;
  gen_realloc_hook = watch_realloc;
  f();
  // The hooks are put back only once f has returned normally, so f must not throw.
  gen_alloc_hook = g_alloc;
  gen_realloc_hook = g_realloc;
  return g_largest;
}

// Returns header and body as one vector of exactly the packet's length. The header is stamped
// first so that the copy holds its final bytes.
std::vector<uint8_t> packet_of(STPMessage& m) {
  m.stampHeader(2);
  int32_t hl, bl;
  const uint8_t* p = m.getPacket(&hl, &bl);
  return std::vector<uint8_t>(p, p + hl + bl);
}

// One field of each kind with rising tags, and a struct that holds an array of strings. Tags start
// again inside the struct, where 1 is a number and not the string from the top level. lowFirst
// only sets the header flag for the other word order.
std::vector<uint8_t> binary_packet(bool lowFirst) {
  STPMessage m(1, 2, STPKind::Binary, 3, 0, lowFirst ? STPFlag::LowWordFirst : 0, 0, 0);
  const uint32_t words[4] = {1, 2, 3, 4};
  const uint64_t longs[2] = {5, 6};
  m.putStringField(1, "text");
  m.putStringField(2, "ref");
  m.putUInt8Field(3, 7);
  m.putUInt16Field(4, 8);
  m.putUInt32Field(5, 9);
  m.putUInt64Field(6, 10);
  m.putFloatField(7, 1.0f);
  m.putDoubleField(8, 2.0);
  m.putArrayField(9, words, 4, 4);
  m.putCountedArrayField(10, longs, 2, 8);
  int32_t rec, arr;
  m.beginStructField(11, &rec);
  m.putUInt32Field(1, 11);
  m.beginArrayField(12, &arr);
  for (const char* s : {"a", "bb", "ccc"}) m.putStringField(22, s);
  // The inner block is closed first, each with the mark its own begin call gave.
  m.endArrayBlock(arr);
  m.endStructBlock(rec);
  return packet_of(m);
}

// Reads the fields in the order binary_packet wrote them, then goes on to reads that do not fit
// the packet. The values are ignored: what counts is that no read leaves the copy and no
// allocation is too large. Strings and counted arrays are freed here, while the results of the
// BytesRef calls are not.
void read_binary(STPInMessage& in) {
  int32_t n;
  uint32_t words[4];
  uint64_t s1, s2;
  gen_free_hook(in.getStringField(1));
  in.getBytesRefField(2);
  in.getUInt8Field(3);
  in.getUInt16Field(4);
  in.getUInt32Field(5);
  in.getUInt64Field(6);
  in.getFloatField(7);
  in.getDoubleField(8);
  in.getArrayField(9, words, 4, 4);
  gen_free_hook(in.getCountedArrayField(10, &n, 8));
  in.enterStructField(&s1, 11);
  in.getUInt32Field(1);
  in.enterArrayField(&s2, 12);
  // Five reads for three strings, so even the unchanged packet makes the reader ask for elements
  // past the end of the array.
  for (int i = 0; i < 5; ++i) gen_free_hook(in.getStringField(22));
  in.leaveArray(s2);
  in.leaveStruct(s1);
  in.getUInt32Field(5);  // out of order
  in.getCountedArrayField(99, &n, 4);
  in.findTag(-1);
  // Tries every byte offset from 4 before the body to 4 past the write offset, including unaligned
  // ones. Each call gets a new copy of the offset because it takes a pointer and may change it.
  for (int32_t off = -4; off <= in.writeOffset() + 4; ++off) {
    int32_t o = off;
    in.getUInt64At(&o);
    o = off;
    gen_free_hook(in.getStringAt(&o));
    o = off;
    in.getBytesRefAt(&o);
    o = off;
    in.getArrayAt(&o, words, 4, 4);
    o = off;
    gen_free_hook(in.getCountedArrayAt(&o, &n, 8));
    o = off;
    gen_free_hook(in.getCountedArrayAt(&o, &n, 1));
  }
}

// The text counterpart of binary_packet. The string has quotes, a backslash and a newline to
// exercise escaping, and the arrays cover both ways of giving a count, -1 and a number, as well as
// a null element and an empty struct.
std::vector<uint8_t> ascii_packet() {
  STPMessage m;
  m.initAscii("Msg");
  m.asciiPutNumberMember("n", 5);
  m.asciiPutNumber64Member("w", 1ull << 40);
  m.asciiPutStringMember("s", "a \"q\" \\ \n");
  m.asciiPutWordMember("k", "word");
  m.asciiPutRawQuotedMember("f", "%d");
  m.asciiBeginStructMember("r");
  m.asciiPutStringMember("x", "in");
  m.asciiBeginArrayMember("y", -1);
  m.asciiPutNumber(1);
  m.asciiEndArray();
  m.asciiEndStruct();
  m.asciiBeginArrayMember("a", 3);
  m.asciiPutQuoted("e1");
  m.asciiPutQuoted(nullptr);
  m.asciiBeginStruct();
  m.asciiEndStruct();
  m.asciiEndArray();
  return packet_of(m);
}

void read_ascii(STPInMessage& in) {
  int32_t n, saved;
  const char* key;
  in.asciiPeekWord(&n);
  in.asciiGetWord(&n);
  in.asciiGetNumberMember("n");
  in.asciiGetNumber64Member("w");
  gen_free_hook(in.asciiGetStringMember("s"));
  in.asciiGetWordMember("k", &n);
  in.asciiGetRawQuotedMember("f", &n);
  in.asciiEnterStructMember(&saved, "r");
  // The limit of 64 ends the loop even if damaged text keeps yielding members.
  for (int i = 0; i < 64 && in.asciiNextMember(&key) != nullptr; ++i)
    gen_free_hook(in.asciiParseString());
  in.asciiLeaveStruct(saved);
  uint32_t count = in.asciiEnterArrayMember(&saved, "a");
  // The count comes from the packet, and this loop has no limit of its own. Each element is read
  // as a string, a number and a struct in turn, whatever it really is.
  for (uint32_t i = 0; i < count; ++i) {
    in.asciiNextValue();
    gen_free_hook(in.asciiParseString());
    in.asciiParseNumber64();
    int32_t inner;
    in.asciiEnterStruct(&inner);
    in.asciiLeaveStruct(inner);
  }
  in.asciiLeaveArray(saved);
  in.asciiGetNumberMember("n");
  in.asciiEnterBrace();
  const char* body = reinterpret_cast<const char*>(in.getBody());
  // Starts the two skipping functions at every byte of the body, so they also begin inside
  // strings, escapes and half-open brackets.
  for (const char* p = body; p < reinterpret_cast<const char*>(in.writePos); ++p) {
    asciiSkipValue(p);
    skipPastColon(p);
  }
}

// Runs the reader over one packet copy and checks the allocation bound:
// widening array elements may take 8 bytes per packet byte, no more.
void run(const std::vector<uint8_t>& bytes, void (*reader)(STPInMessage&)) {
  // The size is made signed before the subtraction, so a vector shorter than a header gives a
  // negative number for the check below instead of wrapping around.
  int32_t body = static_cast<int32_t>(bytes.size()) - STP_HEADER_LENGTH;
  ASSERT_GE(body, 0);
  uint64_t largest = largest_allocation([&] {
    // Built inside the measured call, so allocations made by the constructor count as well.
    STPInMessage in(bytes.data(), STP_HEADER_LENGTH, body);
    reader(in);
  });
  // A packet of 100 bytes may lead to a single allocation of at most 864 bytes.
  EXPECT_LE(largest, 8 * bytes.size() + 64) << "packet of " << bytes.size() << " bytes";
}

void drop_message(uint32_t, const char*, va_list) {}

// Malformed input is reported; here the reports are dropped, so that only
// the readers allocate.
class Quiet {
 public:
  Quiet() : saved_(gen_message_hook) { gen_message_hook = drop_message; }
  ~Quiet() { gen_message_hook = saved_; }

 private:
  gen_message_fn saved_;
};

void mutate_all(const std::vector<uint8_t>& packet, void (*reader)(STPInMessage&)) {
  Quiet quiet;
  run(packet, reader);
  // Every shorter length down to the bare header, each in a vector of its own, so that the
  // sanitizer sees a read of even one byte past the cut.
  for (size_t len = STP_HEADER_LENGTH; len < packet.size(); ++len)
    run(std::vector<uint8_t>(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(len)), reader);
  for (uint8_t fill : {0x00, 0x20, 0x41, 0xFF}) {
    std::vector<uint8_t> longer = packet;
    // Drop the closing zero word, then append text or junk.
    longer.resize(longer.size() - 4);
    // The filler grows one byte at a time and the reader runs after each, so the end of the body
    // falls on every alignment within a word.
    for (int i = 0; i < 13; ++i) {
      longer.push_back(fill);
      run(longer, reader);
    }
  }
  // Header bytes are changed too. Each byte is set to each value and also XORed with it. Among the
  // values, 0x10, 0x28 and 0x50 are the type codes of strings, 64-bit values and arrays, and the
  // characters are those that open, close or escape text values.
  for (size_t i = 0; i < packet.size(); ++i) {
    for (uint8_t v : {0x00, 0x01, 0x10, 0x22, 0x28, 0x50, 0x7F, 0x80, 0xFF, 0x22 ^ 0x22,
                      static_cast<int>('"'), static_cast<int>(':'), static_cast<int>('('),
                      static_cast<int>('['), static_cast<int>('{'), static_cast<int>('\\')}) {
      std::vector<uint8_t> flipped = packet;
      flipped[i] = v;
      run(flipped, reader);
      flipped[i] = static_cast<uint8_t>(packet[i] ^ v);
      run(flipped, reader);
    }
  }
}

TEST(StpMutation, BinaryBodyDefaultOrder) { mutate_all(binary_packet(false), read_binary); }

TEST(StpMutation, BinaryBodyExtendedEncoding) { mutate_all(binary_packet(true), read_binary); }

TEST(StpMutation, AsciiBody) { mutate_all(ascii_packet(), read_ascii); }

TEST(StpMutation, HugeCountsAreCutBeforeAllocating) {
  testsupport::MessageLog caught;
  // A binary counted array claiming 2^31 - 1 elements of 8 bytes.
  STPMessage m(1, 2, STPKind::Binary, 3, 0, 0, 0, 0);
  int32_t mark;
  m.beginArrayField(1, &mark);
  // The claimed count would need about 16 GiB, while the two words that follow hold just one
  // 8-byte element. The count must therefore be cut to 1 before memory is requested, with one
  // report about it.
  m.putUInt32(0x7FFFFFFF);
  m.putUInt32(1);
  m.putUInt32(2);
  m.endArrayBlock(mark);
  std::vector<uint8_t> p = packet_of(m);
  int32_t n = -1;
  uint64_t largest = largest_allocation([&] {
    // 44 has to equal STP_HEADER_LENGTH, or the body would not end where the vector does.
    STPInMessage in(p.data(), STP_HEADER_LENGTH, static_cast<int32_t>(p.size()) - 44);
    gen_free_hook(in.getCountedArrayField(1, &n, 8));
  });
  EXPECT_EQ(n, 1);
  EXPECT_LE(largest, 8 * p.size());
  EXPECT_EQ(caught.messages().size(), 1u);
}

}  // namespace
