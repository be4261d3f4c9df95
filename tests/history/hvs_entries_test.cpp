// The entry layouts, byte for byte, and the converter's fixed tables.
#include "history/hvs_entries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "history/hvs_output.h"
#include "history/hvs_tables.h"
#include "support/child.h"
#include "switches/xswitch.h"

namespace {

// Expected bytes: (offset, value, width) little-endian; every other byte 0.
struct F {
  // Counted from the start of the 80-byte entry. The sum of off and width must not pass 80,
  // because expected() stores without a bounds check.
  int off;
  uint64_t value;
  // Number of bytes to store, at most 8: a ninth would shift the 64-bit value by 64, which is
  // undefined.
  int width;
};

// Turns an entry into text, so that a failed comparison prints its bytes instead of a pointer. The
// argument must lead to at least 80 readable bytes.
std::string hex(const uint8_t* b) {
  std::string s;
  static const char d[] = "0123456789abcdef";
  for (int i = 0; i < 80; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
    // A bar closes each group of eight, after bytes 7, 15 and so on; byte 79 is the last and gets
    // no separator.
    s += (i % 8 == 7) ? (i == 79 ? "" : " | ") : " ";
  }
  return s;
}

// Lays the fields into a zeroed entry and renders it through hex(), so both sides of a comparison
// have the same form. For example {34, 0x23456789ABCD, 6} puts 0xCD at byte 34 and 0x23 at byte
// 39. Where fields overlap, the later one wins.
std::string expected(const std::vector<F>& fields) {
  uint8_t b[80] = {};
  for (const F& f : fields)
    for (int i = 0; i < f.width; ++i) b[f.off + i] = static_cast<uint8_t>(f.value >> (8 * i));
  return hex(b);
}

// Gives each test an empty buffer in a run whose Log Enabled value has already been written, so a
// timed entry under test adds just itself.
class HvsEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buffer outlives a single test, so entries left by an earlier one must go first.
    hvsDiscardBufferedEntries();
    HVSParser_StartRun();
    // Only the entries under test are timed; the Log Enabled value is
    // checked on its own.
    HVSParser_NewEntry(1, 0, 30);
    // Drops the entry made above together with the Log Enabled value it brought along; the run
    // still counts that value as written.
    hvsDiscardBufferedEntries();
  }
};

// Compares whole entries, so a stray byte outside the listed fields fails too. Most arguments
// within a case differ, which makes two swapped fields show up. Offset 0 holds the time and offset
// 12 the entry type.
TEST_F(HvsEntries, GoldenBytesPerType) {
  struct Case {
    const char* what;
    std::function<HVS_WriteEntry*()> write;
    std::vector<F> bytes;
  } cases[] = {
      {"0 set-up",
       [] { return hvsWriteTimeBaseSetup(0, 1, 0x3B9ACA000ull, 2); },
       {{8, 1, 1}, {12, 0, 4}, {16, 0x3B9ACA000ull, 8}, {72, 2, 8}}},
      {"0 correlation",
       [] {
         // The second time value loses its bit 32 on the way: 0x160000001 goes in and 0x60000001
         // is expected at offset 24. The value after it keeps its top bit, 63.
         return hvsWriteTimeBaseCorrelation(0x500, 0, 0x1'6000'0001ull, 0x8000000000000000ull,
                                            0x777);
       },
       {{0, 0x500, 8}, {24, 0x60000001, 8}, {32, 0x8000000000000000ull, 8}, {48, 0x777, 8}}},
      {"1",
       [] { return hvsWriteAddressSpace(0, 1, 7, 0xA1D, 0x302, 0x402, 0x10007, 1); },
       {{8, 1, 1},
        {12, 1, 4},
        {16, 7, 8},
        {24, 0xA1D, 8},
        {32, 0x302, 8},
        {40, 0x402, 8},
        {48, 0x10007, 8},
        {56, 1, 1}}},
      {"2",
       [] { return hvsWriteCore(0, 1, 3, 0x502); },
       {{8, 1, 1}, {12, 2, 4}, {16, 3, 8}, {24, 0x502, 8}, {32, 1, 1}}},
      {"3",
       [] { return hvsWriteVariable(0, 1, kHvsLogEnabledId, 2, 0x602, 7, true); },
       {{8, 1, 1},
        {12, 3, 4},
        {16, 0xFFFFFFFF, 8},
        {24, 2, 8},
        {32, 6, 1},
        {40, 0x602, 8},
        {48, 7, 2},
        {56, 1, 8},
        {64, 1, 1}}},
      {"4",
       [] {
         // The values are matched to members by position. The 0xC001 expected at offset 40 is not
         // among them; the writer supplies it.
         HvsTaskDeclaration t{0x11, 5, 0x702, 0x10011, 0xAB, 1, 1, 0, 0x10011};
         return hvsWriteTask(0, 1, t);
       },
       {{8, 1, 1},
        {12, 4, 4},
        {16, 0x11, 8},
        {24, 5, 8},
        {32, 0x702, 8},
        {40, 0xC001, 2},
        {48, 0x10011, 8},
        {56, 0xAB, 1},
        {57, 1, 1},
        {58, 1, 1},
        {60, 1, 1},
        {64, 0x10011, 8}}},
      {"5",
       [] { return hvsWriteFunction(0, 1, 0x802, 5, 0x902, 0x1000, 0x1040); },
       {{8, 1, 1},
        {12, 5, 4},
        {16, 0x802, 8},
        {24, 5, 8},
        {32, 0x902, 8},
        {40, 0x1000, 8},
        {48, 0x1040, 8}}},
      {"7",
       [] { return hvsWriteKernelLockSignal(0, 1, 0xA02, 2); },
       {{8, 1, 1},
        {12, 7, 4},
        {16, 0xA02, 8},
        {24, 0x1000000000002ull, 8},
        {32, 2, 8},
        {40, 6, 1},
        {48, 0x11110000, 8}}},
      {"8",
       [] { return hvsWriteGroup(0, 1, hvs_group_rows[1], 0xB02); },
       {{8, 1, 1}, {12, 8, 4}, {16, 0xC000, 2}, {24, 0xB02, 8}, {33, 1, 1}}},
      {"9",
       [] { return hvsWriteLockSignalPair(0, 1, 0xC02, 0xD02); },
       {{8, 1, 1}, {12, 9, 4}, {16, 0xC000, 2}, {24, 0xC02, 8}, {32, 0xD02, 8}}},
      {"10",
       [] { return hvsWriteStatus(0, 1, hvs_status_rows[24], 0xE02); },
       {{8, 1, 1},
        {12, 10, 4},
        {16, 0xC001, 2},
        {20, 0x2200, 4},
        {24, 0xE02, 8},
        {35, 1, 1},
        {36, 1, 1},
        {39, 1, 1}}},
      {"10 colour",
       [] { return hvsWriteStatus(0, 1, hvs_status_rows[0], 0xE02); },
       {{8, 1, 1},
        {12, 10, 4},
        {16, 0xC001, 2},
        {20, 0x34, 4},
        {24, 0xE02, 8},
        {32, 220, 1},
        {33, 160, 1},
        {34, 220, 1}}},
      {"12",
       [] { return hvsWriteLink(0x90, 0, 5, 3, 0x4242, 6, 9); },
       {{0, 0x90, 8},
        {12, 12, 4},
        {16, 5, 4},
        {20, 3, 4},
        {24, 0x4242, 8},
        {32, 6, 1},
        {40, 9, 8}}},
      {"13",
       [] { return hvsWriteProperty(0, 1, 2, 0x33, 0, 0, 12, 1); },
       {{8, 1, 1}, {12, 13, 4}, {16, 2, 1}, {24, 0x33, 8}, {48, 12, 4}, {56, 1, 8}}},
      {"17",
       [] { return hvsWriteValue(0x91, 0, 17, 0x42, 2, 0x8000, 0x11, 0x4009'21FB'5444'2D18ull); },
       {{0, 0x91, 8},
        {12, 17, 4},
        {16, 0x42, 8},
        {24, 6, 8},
        {32, 2, 8},
        {40, 0x8000, 8},
        {48, 0x11, 8},
        {56, 0x400921FB54442D18ull, 8}}},
      {"18",
       [] { return hvsWriteValue(0x92, 0, 18, 0x42, 2, 0x8004, 0x11, kHvsNoText); },
       {{0, 0x92, 8},
        {12, 18, 4},
        {16, 0x42, 8},
        {24, 6, 8},
        {32, 2, 8},
        {40, 0x8004, 8},
        {48, 0x11, 8},
        {56, 1, 8}}},
      {"20",
       [] { return hvsWriteFunctionEvent(0x93, 0, 0x1003, 8, 0x4000, 0xF02); },
       {{0, 0x93, 8}, {12, 20, 4}, {16, 0x1003, 8}, {24, 8, 2}, {48, 0x4000, 8}, {56, 0xF02, 8}}},
      {"22",
       [] { return hvsWriteCallAnnotation(0x94, 0, 0x11, 3, 1); },
       {{0, 0x94, 8}, {12, 22, 4}, {16, 0x11, 8}, {24, 3, 2}, {48, 1, 8}}},
      {"23",
       [] { return hvsWriteKernelCall(0x95, 0, 0x11, 0x1102, 0x1202); },
       {{0, 0x95, 8}, {12, 23, 4}, {16, 0x11, 8}, {24, 0x1102, 8}, {32, 0x1202, 8}, {40, 1, 8}}},
      {"24",
       [] { return hvsWriteTaskStatus(0x96, 0, 0x11, 0x1200, 1); },
       {{0, 0x96, 8}, {12, 24, 4}, {16, 0x11, 8}, {24, 0x1200, 8}, {32, 1, 8}}},
      {"25",
       [] { return hvsWriteTaskTransfer(0x97, 0, 0x11, 0x12, 3, 1); },
       {{0, 0x97, 8}, {12, 25, 4}, {16, 0x11, 8}, {24, 0x12, 8}, {32, 3, 4}, {40, 1, 8}}},
      {"26",
       [] { return hvsWriteCoreEvent(0x98, 0, 1, 0xC000, 0x55); },
       {{0, 0x98, 8}, {12, 26, 4}, {16, 1, 8}, {24, 0xC000, 2}, {32, 0x55, 8}}},
      {"27 text",
       [] { return hvsWriteLockState(0x99, 0, 1, 0x0123456789ABCD02ull, 1, 34); },
       {{0, 0x99, 8},
        {12, 27, 4},
        {16, 0x1000000000001ull, 8},
        {24, 2, 8},
        {32, 6, 1},
        {33, 0x02, 1},
        {34, 0x23456789ABCDull, 6},
        {40, 1, 1},
        {41, 34, 4}}},
      {"27 bit-0 handle",
       [] { return hvsWriteLockState(0x9A, 0, 0, 0xFFFF'FFFF'FFFF'FF01ull, 0, 0xFFFFFFFF); },
       {{0, 0x9A, 8},
        {12, 27, 4},
        {16, 0x1000000000000ull, 8},
        {24, 2, 8},
        {32, 6, 1},
        {33, 1, 1},
        {41, 0xFFFFFFFF, 4}}},
      {"29",
       [] { return hvsWriteFeeOverheads(0, 1, 100, 40, 7); },
       {{8, 1, 1}, {12, 29, 4}, {16, 100, 8}, {24, 40, 8}, {32, 7, 8}}},
  };
  for (const Case& c : cases) {
    // Empties the buffer so that the slot dirtied next is the one the writer will be given.
    hvsDiscardBufferedEntries();
    // A used slot first: the writer must clear what it takes.
    std::memset(allocHvsEntry(), 0xEE, sizeof(HVS_WriteEntry));
    // Discarding resets the count but leaves the 0xEE bytes in place, so a byte the writer forgets
    // to clear appears as "ee" in the comparison.
    hvsDiscardBufferedEntries();
    HVS_WriteEntry* e = c.write();
    // A second entry, such as a Log Enabled value, would make the count 2. The test stops here
    // then, before comparing bytes.
    ASSERT_EQ(hvsBufferedEntryCount(), 1) << c.what;
    EXPECT_EQ(hex(e->bytes), expected(c.bytes)) << c.what;
  }
}

// Three calls must give four entries: the untimed core, the value, and the two task statuses. The
// value sits directly before the entry that caused it.
TEST_F(HvsEntries, LogEnabledOncePerRunBeforeTheFirstTimedEntry) {
  // SetUp has already used up this run's value, so a new run is needed to see it written.
  HVSParser_StartRun();
  hvsDiscardBufferedEntries();
  hvsWriteCore(0, 1, 0, 0x102);  // untimed: no value yet
  // The first nonzero time in the run: the value goes in at index 1 and this status moves to index
  // 2.
  hvsWriteTaskStatus(500, 0, 0x11, 0x1100, 0);
  hvsWriteTaskStatus(600, 0, 0x11, 0x1200, 0);
  ASSERT_EQ(hvsBufferedEntryCount(), 4);
  // The value carries the time of the entry that triggered it, 500. Offset 56 is not listed, so
  // the value itself must be 0.
  EXPECT_EQ(hex(hvsBufferedEntry(1)->bytes),
            expected({{0, 500, 8}, {12, 17, 4}, {16, 0xFFFFFFFF, 8}, {24, 6, 8}, {32, 2, 8}}));
  // The type is four bytes wide, but types here are below 256, so its lowest byte is enough.
  EXPECT_EQ(hvsBufferedEntry(2)->bytes[12], 24);
  EXPECT_EQ(hvsBufferedEntry(3)->bytes[12], 24);
  // A new run starts over.
  HVSParser_StartRun();
  // Nothing was discarded since the count of 4, so the new run's value and this status bring it to
  // 6, with the value at index 4.
  hvsWriteTaskStatus(700, 0, 0x11, 0x1100, 0);
  EXPECT_EQ(hvsBufferedEntryCount(), 6);
  EXPECT_EQ(hvsBufferedEntry(4)->bytes[12], 17);
}

// With bit 0 of the value set, a single byte 0x01 is written whatever the size. Otherwise the low
// byte comes first, followed by size bytes of the value shifted right by 8, so size + 1 bytes
// change. Size 1 with 0x0123456789ABCD02 gives 02 CD.
TEST(HvsPackInt, SizesAndHandles) {
  struct Case {
    uint64_t value;
    int32_t size;
    std::vector<uint8_t> out;  // 10 bytes after the call, from 0xEE
  } cases[] = {
      {0x0123456789ABCDEFull, 6, {0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {0x0123456789ABCDEEull, 6, {0xEE, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0xEE, 0xEE, 0xEE}},
      {0x0123456789ABCD03ull, 1, {0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {0x0123456789ABCD02ull, 1, {0x02, 0xCD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {0x0123456789ABCD02ull, 8, {0x02, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0xEE}},
  };
  for (const Case& c : cases) {
    // The longest form, size 8, takes nine bytes; the tenth stays 0xEE and shows a write past the
    // end.
    std::vector<uint8_t> b(10, 0xEE);
    HVG_PackInt(b.data(), c.value, c.size);
    EXPECT_EQ(b, c.out) << c.size;
  }
}

// Sizes 0 and 9 lie just outside the accepted range of 1 to 8. The value 2 has bit 0 clear, the
// form whose length depends on the size.
TEST(HvsPackInt, InvalidSizeLeavesBytesAndReports) {
  // Standard error must be captured before the calls, or their messages would be missed.
  testsupport::CaptureFd err(2);
  std::vector<uint8_t> b(10, 0xEE);
  HVG_PackInt(b.data(), 2, 0);
  HVG_PackInt(b.data(), 2, 9);
  EXPECT_EQ(b, std::vector<uint8_t>(10, 0xEE));
  std::string text = err.take();
  EXPECT_THAT(text, ::testing::HasSubstr("error: HVG_PackInt: Invalid size: 0\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("error: HVG_PackInt: Invalid size: 9\n"));
}

// The totals catch a lost or added row, and the sample rows catch a shift, since options are
// addressed by index.
TEST(HvsTables, CountsAndSampleRows) {
  int named = 0, set = 0;
  for (const HvsOptionDefault& o : hvs_option_defaults) {
    named += o.name != nullptr;
    // Sums the values, which equals the number of options switched on as long as each value is 0
    // or 1.
    set += o.value;
  }
  // Slots 63 to 79 have no name, which leaves 63 before the gap and 9 from 80 to 88: 63 + 9 = 72.
  EXPECT_EQ(named, 72);
  EXPECT_EQ(set, 34);  // the asterisks of the option list
  EXPECT_STREQ(hvs_option_defaults[0].name, "PrintInputSize");
  EXPECT_STREQ(hvs_option_defaults[39].name, "UseCoreStacks");
  EXPECT_EQ(hvs_option_defaults[39].value, 0);
  EXPECT_STREQ(hvs_option_defaults[62].name, "TSFreqFix");
  EXPECT_EQ(hvs_option_defaults[62].value, 1);
  // The nameless slots stay in the table so that the options from 80 on keep their numbers. Code
  // that compares names must skip the null pointers.
  for (int i = 63; i <= 79; ++i) EXPECT_EQ(hvs_option_defaults[i].name, nullptr) << i;
  EXPECT_STREQ(hvs_option_defaults[80].name, "CoalesceTaskGroups");
  EXPECT_STREQ(hvs_option_defaults[88].name, "ReferenceFinalizationFix");

  EXPECT_EQ(hvs_status_rows[0].code, 0x34u);
  EXPECT_STREQ(hvs_status_rows[0].name, "Unknown");
  EXPECT_STREQ(hvs_status_rows[4].name, "Running Interrupt (Nested x 3)");
  EXPECT_EQ(hvs_status_rows[4].d, 1);
  EXPECT_EQ(hvs_status_rows[21].code, 0x1100u);
  EXPECT_EQ(hvs_status_rows[21].green, 209);
  EXPECT_EQ(hvs_status_rows[26].code, 0x4200u);
  EXPECT_STREQ(hvs_status_rows[26].name, "Running/Blocked (User Code)");
  EXPECT_EQ(hvs_status_rows[26].c, 1);

  // Rows 0 and 2 are checked here; row 1 goes through the byte comparison of type 8 above.
  EXPECT_EQ(hvs_group_rows[0].id, 0xC002);
  EXPECT_STREQ(hvs_group_rows[0].name, "Kernel Calls");
  EXPECT_EQ(hvs_group_rows[2].id, 0xC001);
  EXPECT_EQ(hvs_group_rows[2].byte32, 1);
}

// A longer name, another letter case and a null pointer must all be refused, the last without a
// crash.
TEST(HvsTaskNames, OnlyTheExactMediatorName) {
  EXPECT_TRUE(hvsTaskNameIsMediator("VirtualDriverMediator"));
  EXPECT_FALSE(hvsTaskNameIsMediator("VirtualDriverMediator2"));
  EXPECT_FALSE(hvsTaskNameIsMediator("virtualdrivermediator"));
  EXPECT_FALSE(hvsTaskNameIsMediator(nullptr));
}

// The packet's timestamp word is patched in the target's byte order, just
// before the last address-size word.
TEST(HvsPackets, TimestampLowWordPatched) {
  // The word starts at length - address size - 4: with 12 bytes that is offset 4 for 4-byte
  // addresses and offset 0 for 8-byte ones.
  struct Case {
    bool big_endian;
    int32_t address_size;
    std::vector<uint8_t> after;
  } cases[] = {
      {false, 4, {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}},
      {true, 4, {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}},
      {false, 8, {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0}},
      {true, 8, {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  XSwitch_InitDefaults();  // the history file is on by default
  for (const Case& c : cases) {
    HvsTargetInfo info;
    info.big_endian = c.big_endian;
    info.address_size = c.address_size;
    // The target description is shared state that the conversion reads, so it must be set before
    // the packet is converted.
    setHvsTargetInfo(info);
    std::vector<uint8_t> packet(12, 0);
    // A fresh history for each case, so that the upper word has not been sent yet.
    HvsTaskHistory task;
    // The time 0x9911223344 splits into the low word 0x11223344, patched into the packet, and the
    // upper part 0x99, kept in the task's history.
    convertUlPacket(packet.data(), 12, &task, 0x9911223344ull, 0);
    EXPECT_EQ(packet, c.after) << c.big_endian << c.address_size;
    EXPECT_TRUE(task.upper_sent);
    EXPECT_EQ(task.sent_upper, 0x99u);
  }
  // Puts the default target back, so that later tests in this process do not inherit the last
  // case's big-endian, 8-byte setting.
  setHvsTargetInfo(HvsTargetInfo{});
}

// Names match in any letter case but must match in full. An allocation needs two 4-byte words, so
// a payload of 4 is refused, and the free handler turns away the allocation name.
TEST(HvsHeapLogPoints, NamesAndPayloads) {
  // Two little-endian words, 0x1000 and 0x20.
  uint8_t two_words[8] = {0x00, 0x10, 0, 0, 0x20, 0, 0, 0};
  EXPECT_TRUE(handleHeapAllocLogPoint("heap_alloc", two_words, 8, 5));
  EXPECT_FALSE(handleHeapAllocLogPoint("HEAP_ALLOC", two_words, 4, 5));
  EXPECT_FALSE(handleHeapAllocLogPoint("HEAP_ALLOCX", two_words, 8, 5));
  EXPECT_TRUE(handleHeapFreeLogPoint("Heap_Free", 0x1000, 5));
  EXPECT_TRUE(handleHeapFreeLogPoint("MALLOC_INIT", 0, 5));
  EXPECT_FALSE(handleHeapFreeLogPoint("HEAP_ALLOC", 0, 5));
}

}  // namespace
