// Byte buffer: alignment, short data, word order, arrays, lines and CR LF
// conversion.
#include "util/containers/binbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "support/message_log.h"

namespace {

// Covers everything from start to the write position, padding included, and ignores the read
// position, so the expected vectors below spell out the gaps that alignment leaves.
std::vector<uint8_t> data_of(const BinBuf& b) { return std::vector<uint8_t>(b.start, b.writePos); }

// A buffer holding exactly these bytes, read position at 0.
void fill(BinBuf& b, const std::vector<uint8_t>& bytes) {
  b.fromBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Copies the text before freeing it, so the caller never holds the buffer's allocation. A null
// result becomes "<null>", which keeps a missing string apart from an empty one in the
// comparisons; the free hook is then called with null.
std::string take(char* s) {
  std::string r = s != nullptr ? s : "<null>";
  gen_free_hook(s);
  return r;
}

// A value is aligned to its own size, counted from the start of the buffer. The byte takes offset
// 0, the 32-bit value skips 1 to 3 and takes 4 to 7, the next byte takes 8, and the 16-bit value
// skips 9 and ends at 12. Skipped bytes read as zero.
TEST(BinBufWrite, ScalarsAlignFromStartAndSkipPadding) {
  BinBuf b;
  b.putUInt8(0xAB);
  b.putUInt32(0x11223344);
  b.putUInt8(1);
  b.putUInt16(0x5566);
  EXPECT_EQ(data_of(b),
            (std::vector<uint8_t>{0xAB, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 1, 0, 0x66, 0x55}));
}

TEST(BinBufWrite, FirstGrowthOfEmptyBufferIsRequestPlus14) {
  BinBuf b;
  b.putUInt8(1);  // needs 1 byte
  EXPECT_EQ(b.capacityEnd - b.start, 15);
  BinBuf c(10);
  c.seekWrite(10);
  c.putUInt32(1);  // needs 7: 2 * 10 + 7
  EXPECT_EQ(c.capacityEnd - c.start, 27);
  // Of the 7 bytes requested 6 are used: two of padding from 10 to 12, then the four of the value,
  // which ends at 16.
  EXPECT_EQ(c.writeOffset(), 16);
}

// The flag swaps the two 32-bit halves and nothing else: inside each half the low byte still comes
// first. The default puts the high half, 1, in front.
TEST(BinBufWrite, SixtyFourBitWordOrder) {
  BinBuf hi;
  hi.putUInt64(0x0000000100000002ull);
  EXPECT_EQ(data_of(hi), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
  BinBuf lo;
  lo.wordOrderLowFirst = true;
  lo.putUInt64(0x0000000100000002ull);
  EXPECT_EQ(data_of(lo), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0}));
  // Reading obeys the same flag as writing, so each buffer gives its value back although the
  // stored bytes differ.
  for (BinBuf* b : {&hi, &lo}) {
    b->seekRead(0);
    EXPECT_EQ(b->getUInt64(), 0x0000000100000002ull);
  }
}

// A null string is stored as a bare count of 0, and "abc" as a count of 4 with its terminator. The
// 9 follows directly at offset 12, so a wrong count on either side would shift the last read.
TEST(BinBufWrite, StringsCountTheirTerminator) {
  BinBuf b;
  b.putString(nullptr);
  b.putString("abc");
  b.putUInt8(9);
  EXPECT_EQ(data_of(b), (std::vector<uint8_t>{0, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0, 9}));
  b.seekRead(0);
  EXPECT_EQ(take(b.getString()), "<null>");
  EXPECT_EQ(take(b.getString()), "abc");
  EXPECT_EQ(b.getUInt8(), 9);
}

TEST(BinBufWrite, ArraysOfEverySize) {
  const uint16_t shorts[3] = {0x0102, 0x0304, 0x0506};
  BinBuf ext;
  ext.wordOrderLowFirst = true;
  // In low-first order the array is preceded by one byte with the element size, here 2, and then
  // padded to the element's alignment, so the data starts at offset 2.
  ext.putArray(shorts, 3, 2);
  EXPECT_EQ(data_of(ext), (std::vector<uint8_t>{2, 0, 2, 1, 4, 3, 6, 5}));
  uint32_t wide[3] = {};
  // The stored size byte tells the reader that the elements are 2 bytes wide, so they can be
  // widened into a 4-byte destination.
  ext.getArray(wide, 3, 4);
  EXPECT_EQ(wide[0], 0x0102u);
  EXPECT_EQ(wide[1], 0x0304u);
  EXPECT_EQ(wide[2], 0x0506u);

  const uint64_t longs[2] = {0x1111111122222222ull, 0x3333333344444444ull};
  BinBuf plain;
  plain.putUInt8(7);
  plain.putArray(longs, 2, 8);
  // Elements of 8 bytes are aligned to 4, not 8: after the single byte at offset 0 the array
  // starts at 4 and ends at 20. The default order writes no size byte.
  EXPECT_EQ(plain.writeOffset(), 4 + 16);
  EXPECT_EQ(plain.start[4], 0x11);  // high word first
  // Offset 1 is unaligned on purpose. The reader has to skip to 4 just as the writer did.
  plain.seekRead(1);
  uint64_t back[2] = {};
  plain.getArray(back, 2, 8);
  EXPECT_EQ(back[0], longs[0]);
  EXPECT_EQ(back[1], longs[1]);

  const uint8_t three[6] = {1, 2, 3, 4, 5, 6};
  BinBuf odd;
  odd.putUInt8(0xFF);
  // An element size of 3 is not converted or aligned: the 2 * 3 bytes are still taken up, directly
  // after the 0xFF, but hold zeros.
  odd.putArray(three, 2, 3);
  EXPECT_EQ(data_of(odd), (std::vector<uint8_t>{0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST(BinBufWrite, PatchesLeaveWritePositionAlone) {
  BinBuf b;
  b.putUInt32(0);
  b.putUInt8(5);
  int32_t at = 1;  // rounds up to 4: grows past the data
  // The offset is rounded from 1 to 4 and comes back as 8, the end of the patched word. The write
  // position stays at 5, so the word replaces the 5 stored at offset 4 and its other three bytes
  // lie past the data.
  b.patchUInt32(&at, 0xDDCCBBAA);
  EXPECT_EQ(at, 8);
  EXPECT_EQ(b.writeOffset(), 5);
  EXPECT_EQ(b.start[4], 0xAA);
  const uint32_t words[2] = {7, 8};
  int32_t front = 0;
  b.patchArray(&front, words, 2, 4);
  EXPECT_EQ(front, 8);
  EXPECT_EQ(b.writeOffset(), 5);
  EXPECT_EQ(b.start[0], 7);
  EXPECT_EQ(b.start[4], 8);
}

struct ShortCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t expected;
};

class BinBufShortData : public testing::TestWithParam<ShortCase> {};

// With fewer than four bytes left the result depends on how many there are: three give 0, two are
// read as a 16-bit value with the low byte first, and one is taken as it is. In each case the read
// position moves to the end, so the second call finds nothing and returns 0.
TEST_P(BinBufShortData, WordReaderTakesWhatIsLeftThenParks) {
  BinBuf b;
  fill(b, GetParam().bytes);
  EXPECT_EQ(b.getUInt32(), GetParam().expected);
  EXPECT_EQ(b.readPos, b.writePos);
  EXPECT_EQ(b.getUInt32(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BinBufShortData,
                         testing::Values(ShortCase{"three_left", {1, 2, 3}, 0},
                                         ShortCase{"two_left", {1, 2}, 0x0201},
                                         ShortCase{"one_left", {7}, 7},
                                         ShortCase{"none_left", {}, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(BinBufRead, SixteenBitShortDataAndAlignment) {
  BinBuf b;
  fill(b, {9, 1, 2, 3});
  EXPECT_EQ(b.getUInt8(), 9);
  EXPECT_EQ(b.getUInt16(), 0x0302);  // aligned to 2: skips offset 1
  BinBuf one;
  fill(one, {0, 0, 5});
  // Offset 2 is already even, so no alignment step eats the last byte and it becomes the low half
  // of the result.
  one.seekRead(2);
  EXPECT_EQ(one.getUInt16(), 5);
  EXPECT_EQ(one.readPos, one.writePos);
}

TEST(BinBufRead, StringAndBytesRefNeedTheWholeLength) {
  BinBuf b;
  fill(b, {4, 0, 0, 0, 'a', 'b', 'c', 0});
  EXPECT_EQ(take(b.getString()), "abc");
  BinBuf cut;
  // The count claims five bytes but four follow. The reader returns null instead of a shortened
  // string and moves to the end of the data.
  fill(cut, {5, 0, 0, 0, 'a', 'b', 'c', 0});
  EXPECT_EQ(cut.getString(), nullptr);
  EXPECT_EQ(cut.readPos, cut.writePos);
  BinBuf neg;
  // These four count bytes are -4 as a signed number, or a huge unsigned one; either way the
  // result must be null.
  fill(neg, {0xFC, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 0});
  EXPECT_EQ(neg.getBytesRef(), nullptr);
  BinBuf ref;
  fill(ref, {2, 0, 0, 0, 'x', 'y', 9});
  const uint8_t* p = ref.getBytesRef();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 'x');
  // The next read continues right behind the two counted bytes, at offset 6, with no padding in
  // between.
  EXPECT_EQ(ref.getUInt8(), 9);
}

TEST(BinBufRead, ArrayConversions) {
  BinBuf b;
  fill(b, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  uint16_t narrow[2] = {};
  // Narrower destination: the low-order part of each 32-bit element.
  b.getArray(narrow, 2, 2);
  // The elements are taken as packed 2-byte values: 0x0201 comes from offsets 0 and 1, and 0x0403
  // from offsets 2 and 3.
  EXPECT_EQ(narrow[0], 0x0201);
  EXPECT_EQ(narrow[1], 0x0403);

  uint8_t dst[8];
  // The 0xEE pattern shows which bytes the call really wrote; without it a zero could be left over
  // from before.
  std::memset(dst, 0xEE, sizeof dst);
  const uint8_t src3[6] = {1, 2, 3, 4, 5, 6};
  convertArrayElements(dst, 2, src3, 3, 2, false);  // 3 into 2: first two bytes of each
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[1], 2);
  EXPECT_EQ(dst[2], 4);
  EXPECT_EQ(dst[3], 5);
  std::memset(dst, 0xEE, sizeof dst);
  convertArrayElements(dst, 4, src3, 3, 2, false);  // no rule: zeros
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
}

// Ten bytes hold two whole 4-byte elements. The remaining 3, 0 is dropped, not turned into a
// partial third element, and the rest of the destination is zeroed, replacing the nines.
TEST(BinBufRead, ArrayShortDataConvertsWholeElementsAndZeroesTheRest) {
  BinBuf b;
  fill(b, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0});
  uint32_t out[4] = {9, 9, 9, 9};
  b.getArray(out, 4, 4);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 2u);
  EXPECT_EQ(out[2], 0u);
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(b.readPos, b.writePos);
}

TEST(BinBufRead, CountedArrayRoundTripAndCountCappedByData) {
  const uint32_t v[3] = {10, 20, 30};
  // Both orders are run because their layouts differ: low-first order puts an element-size byte
  // between the count and the data.
  for (bool ext : {false, true}) {
    BinBuf b;
    b.wordOrderLowFirst = ext;
    b.putCountedArray(v, 3, 4);
    int32_t n = -1;
    auto* got = static_cast<uint32_t*>(b.getCountedArray(&n, 4));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(got[2], 30u);
    gen_free_hook(got);
  }
  // A count the data cannot hold is cut to what it can, with a warning.
  testsupport::MessageLog caught;
  BinBuf b;
  // The count is 0x7FFFFFFF, but the 8 bytes behind it hold 8 / 4 = 2 elements. Cutting it before
  // allocating keeps a damaged count from asking for gigabytes.
  fill(b, {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 2, 0, 0, 0});
  int32_t n = -1;
  auto* got = static_cast<uint32_t*>(b.getCountedArray(&n, 4));
  ASSERT_EQ(n, 2);
  EXPECT_EQ(got[1], 2u);
  gen_free_hook(got);
  ASSERT_EQ(caught.messages().size(), 1u);
  EXPECT_EQ(caught.messages()[0].level, GEN_LEVEL_WARNING);
  // Extended order: the element-size byte and its padding hold no element,
  // so a count of 2 over one present element gives that one element.
  BinBuf ext;
  fill(ext, {2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0});
  ext.wordOrderLowFirst = true;
  got = static_cast<uint32_t*>(ext.getCountedArray(&n, 4));
  ASSERT_EQ(n, 1);
  EXPECT_EQ(got[0], 1u);
  gen_free_hook(got);
  // The log still holds the first warning, so the second cut brings the total to 2.
  EXPECT_EQ(caught.messages().size(), 2u);
  // A missing count gives no array.
  BinBuf empty;
  EXPECT_EQ(empty.getCountedArray(&n, 4), nullptr);
  // n was 1 from the call before, so this shows that the failing call resets it.
  EXPECT_EQ(n, 0);
}

TEST(BinBufRead, OffsetReadersLeaveReadPositionAlone) {
  BinBuf b;
  fill(b, {1, 0, 0, 0, 2, 0, 0, 0, 3});
  // Moves the read position to 1 first, so that the check at the end can tell an untouched
  // position from one reset to 0.
  b.getUInt8();
  int32_t at = 4;
  EXPECT_EQ(b.getUInt32At(&at), 2u);
  EXPECT_EQ(at, 8);
  EXPECT_EQ(b.getUInt32At(&at), 3u);  // one byte left
  EXPECT_EQ(at, 9);
  // An offset beyond the data is pulled back to its end, 9, and the read gives 0.
  at = 1000;
  EXPECT_EQ(b.getUInt32At(&at), 0u);
  EXPECT_EQ(at, 9);
  EXPECT_EQ(b.readOffset(), 1);
}

TEST(BinBufPositions, SeekSkipLimitRewind) {
  BinBuf b(16);
  b.seekWrite(8);
  EXPECT_EQ(b.seekRead(100), 0);  // past the storage: end of the data
  EXPECT_EQ(b.readOffset(), 8);
  // Returns the offset from before the move, 8, and stops at 0 where 8 - 20 would be negative.
  EXPECT_EQ(b.skipRead(-20), 8);
  EXPECT_EQ(b.readOffset(), 0);
  b.skipRead(50);
  EXPECT_EQ(b.readOffset(), 8);
  b.seekRead(2);
  // Sets the end of the data relative to the read position: 2 + 100 exceeds the 16 bytes of
  // storage and stops there, while 2 + 3 below gives 5.
  b.limitRead(100);
  EXPECT_EQ(b.writePos, b.capacityEnd);
  b.limitRead(3);
  EXPECT_EQ(b.writeOffset(), 5);
  // Counts back from the end of the data, not from the read position: 5 - 4 = 1. Going back 40
  // stops at 0.
  b.rewindRead(4);
  EXPECT_EQ(b.readOffset(), 1);
  b.rewindRead(40);
  EXPECT_EQ(b.readOffset(), 0);
  b.seekWrite(40);  // beyond the storage: grows
  EXPECT_GE(b.capacityEnd - b.start, 40);
  EXPECT_EQ(b.writeOffset(), 40);
}

TEST(BinBufPositions, DiscardReadKeepsTheUnreadBytes) {
  BinBuf b;
  for (int i = 0; i < 30; ++i) b.putUInt8(static_cast<uint8_t>(i));
  b.seekRead(10);
  // Moves bytes 10 to 29 down to offset 0. Offset 20 held the value 20 before, so the zero
  // expected there shows that the vacated tail is cleared.
  b.discardRead();
  EXPECT_EQ(b.readOffset(), 0);
  EXPECT_EQ(b.writeOffset(), 20);
  EXPECT_EQ(b.start[0], 10);
  EXPECT_EQ(b.start[19], 29);
  EXPECT_EQ(b.start[20], 0);  // past the data stays zero
}

TEST(BinBufText, ReadLine) {
  BinBuf b;
  b.appendText("ab\ncd");
  EXPECT_EQ(take(b.readLine(false)), "ab");
  // The unfinished "cd" is neither returned nor consumed, so more text could still complete it.
  // Passing true accepts it as a last line.
  EXPECT_EQ(b.readLine(false), nullptr);
  EXPECT_EQ(take(b.readLine(true)), "cd");
  EXPECT_EQ(b.readLine(true), nullptr);
  BinBuf z;
  // A zero byte ends a line just as LF does, so "x" and "y" come out separately.
  const char nul[] = {'x', 0, 'y', '\n'};
  z.putArray(nul, 4, 1);
  EXPECT_EQ(take(z.readLine(false)), "x");
  EXPECT_EQ(take(z.readLine(false)), "y");
}

std::string text_of(const BinBuf& b) {
  return std::string(reinterpret_cast<const char*>(b.start), b.writePos - b.start);
}

TEST(BinBufText, CRLFHeldAcrossChunks) {
  BinBuf b;
  b.appendTextCRLF("x\r", 2);
  EXPECT_EQ(text_of(b), "x\r");  // the held CR is visible meanwhile
  b.appendTextCRLF("\ny", 2);
  EXPECT_EQ(text_of(b), "x\ny");
  BinBuf c;
  c.appendTextCRLF("x\r", 2);
  // The held CR is followed by another CR, so it stays as plain data. The new CR then pairs with
  // the LF, which leaves x, CR, LF.
  c.appendTextCRLF("\r\n", 2);
  EXPECT_EQ(text_of(c), "x\r\n");
}

TEST(BinBufText, CRLFEverySplitMatchesWholeConversion) {
  const std::string text = "a\r\nb\r\r\nc\rd\n\r\r\ne\r";
  BinBuf whole;
  whole.appendTextCRLF(text.data(), static_cast<int32_t>(text.size()));
  const std::string expected = text_of(whole);
  // Pins the whole conversion to a fixed text; otherwise the loop could only show that all splits
  // agree, not that they are right.
  EXPECT_EQ(expected, "a\nb\r\nc\rd\n\r\ne\r");
  const size_t n = text.size();
  // Every way to cut the text into chunks: one bit per gap.
  for (uint32_t cuts = 0; cuts < (1u << (n - 1)); ++cuts) {
    BinBuf b;
    size_t from = 0;
    for (size_t i = 1; i <= n; ++i) {
      // Bit i - 1 set means a cut before character i. With cuts = 2 the first chunk is "a\r",
      // which parts the CR from its LF. The 16 characters have 15 gaps, so 32768 ways are tried.
      if (i == n || (cuts >> (i - 1) & 1)) {
        b.appendTextCRLF(text.data() + from, static_cast<int32_t>(i - from));
        from = i;
      }
    }
    ASSERT_EQ(text_of(b), expected) << "cuts " << cuts;
  }
}

TEST(BinBufText, LFToCRLF) {
  BinBuf b;
  b.appendText("k\na\n\nb");
  // The result is the new length: 6 bytes plus one CR for each of the two LFs from offset 2 on.
  EXPECT_EQ(b.convertLFToCRLF(2), 8);  // the first LF lies before the offset
  EXPECT_EQ(text_of(b), "k\na\r\n\r\nb");
}

}  // namespace
