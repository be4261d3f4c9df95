// The checked narrowings to unsigned, 16-bit and `long` widths: the low bits
// always, and the warning only when a value does not survive and the
// warnOnIntInfoLost flag is on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/message_log.h"
#include "symtab/common/st_base.h"

namespace {

// Each cast as one signature: the value's 64 bits in, the result widened
// back by its own type's rules.
using Cast = int64_t (*)(int64_t);

// Runs one table of narrowing cases twice, with the warning flag off and then on, to show that the
// flag changes the messages and not the results. Small wrappers give the ST_ casts the single
// signature that the table's function pointer needs. The flag is shared by the whole process, so
// the fixture saves it before a test and restores it afterwards, while each test sets it for
// itself.
int64_t uint32_cast(int64_t v) { return ST_UInt32FromUInt64(static_cast<uint64_t>(v)); }
// An unsigned result is widened with zeros, so 0x1FF comes back as 255 and not as -1.
int64_t uint8_cast(int64_t v) { return ST_UInt8FromUInt64(static_cast<uint64_t>(v)); }
// A signed result is widened with its sign: 65535 has all 16 low bits set and comes back as -1.
int64_t int16_cast(int64_t v) { return ST_Int16FromInt64(v); }
int64_t long_cast(int64_t v) { return ST_LongFromInt64(v); }
int64_t ulong_cast(int64_t v) { return ST_ULongFromUInt64(static_cast<uint64_t>(v)); }
int64_t int32_cast(int64_t v) { return ST_Int32FromInt64(v); }
// The argument is cut to 32 bits before the tested cast sees it, so rows that use this wrapper or
// the next two must hold values that fit in int32_t.
int64_t int_from_long(int64_t v) { return ST_IntFromLong(static_cast<int32_t>(v)); }
int64_t index_from_long(int64_t v) { return ST_IndexFromLong(static_cast<int32_t>(v)); }
int64_t time_from_long(int64_t v) { return ST_TimeFromLong(static_cast<int32_t>(v)); }

struct Case {
  const char* name;
  Cast cast;
  int64_t in;
  // The result after widening, so an unsigned 0xFFFFFFFF is written as a positive number.
  int64_t out;
  const char* text;  // "" when the value survives
};

const char kUInt32[] = "<libst>: Value truncated when casting 64-bit uint to 32-bit uint.";
const char kUInt8[] = "<libst>: Value truncated when casting 64-bit uint to 8-bit uint.";
const char kInt16[] = "<libst>: Value truncated when casting 64-bit int to 16-bit int.";
const char kLong[] = "<libst>: Value truncated when casting 64-bit int to long.";
const char kULong[] = "<libst>: Value truncated when casting 64-bit uint to ulong.";
const char kInt32[] = "<libst>: Value truncated when casting 64-bit int to 32-bit int.";

// Rows lie on both sides of a type's limit, such as 255 and 256 for uint8. In the "all ones" rows
// -1 becomes 2^64 - 1 as an unsigned value; its low 32 bits give 0xFFFFFFFF, which is a different
// number, so a warning is due. The long and ulong rows expect a 32-bit width: 2^32 + 7 gives 7.
const Case kCases[] = {
    {"int32 2^32", int32_cast, 4294967296LL, 0, kInt32},
    {"int32 -1", int32_cast, -1, -1, ""},
    {"uint32 0xFFFFFFFF", uint32_cast, 0xFFFFFFFFLL, 0xFFFFFFFFLL, ""},
    {"uint32 2^32", uint32_cast, 4294967296LL, 0, kUInt32},
    {"uint32 all ones", uint32_cast, -1, 0xFFFFFFFFLL, kUInt32},
    {"uint8 255", uint8_cast, 255, 255, ""},
    {"uint8 256", uint8_cast, 256, 0, kUInt8},
    {"uint8 0x1FF", uint8_cast, 0x1FF, 255, kUInt8},
    {"int16 32767", int16_cast, 32767, 32767, ""},
    {"int16 -32768", int16_cast, -32768, -32768, ""},
    {"int16 32768", int16_cast, 32768, -32768, kInt16},
    {"int16 65535", int16_cast, 65535, -1, kInt16},
    {"long -1", long_cast, -1, -1, ""},
    {"long INT32_MIN", long_cast, INT32_MIN, INT32_MIN, ""},
    {"long 2^32", long_cast, 4294967296LL, 0, kLong},
    {"long 0x80000000", long_cast, 0x80000000LL, INT32_MIN, kLong},
    {"ulong 0xFFFFFFFF", ulong_cast, 0xFFFFFFFFLL, 0xFFFFFFFFLL, ""},
    {"ulong 2^32 + 7", ulong_cast, 4294967303LL, 7, kULong},
    {"ulong all ones", ulong_cast, -1, 0xFFFFFFFFLL, kULong},
    // The casts from `long` keep the width and never warn.
    {"int from long -1", int_from_long, -1, -1, ""},
    {"int from long INT32_MIN", int_from_long, INT32_MIN, INT32_MIN, ""},
    {"index from long -1", index_from_long, -1, -1, ""},
    {"index from long INT32_MAX", index_from_long, INT32_MAX, INT32_MAX, ""},
    {"time from long INT32_MIN", time_from_long, INT32_MIN, INT32_MIN, ""},
};

class StCasts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table must be set up before the flag is read, so that the saved value is a real one.
    ST_InitDebugFlagNames();
    saved_ = STConfig_GetOption(STFLAG_warnOnIntInfoLost);
  }
  // Also runs after a failed assertion, so a failing row cannot leave the flag changed for later
  // tests.
  void TearDown() override { ST_SetDebugFlagFNumber(STFLAG_warnOnIntInfoLost, saved_); }
  int32_t saved_ = 0;
};

TEST_F(StCasts, SilentWithTheFlagOff) {
  ST_SetDebugFlagFNumber(STFLAG_warnOnIntInfoLost, 0);
  // One log serves the whole table, because no row may print anything.
  testsupport::MessageLog log;
  for (const Case& c : kCases) EXPECT_EQ(c.cast(c.in), c.out) << c.name;
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(StCasts, WarnOnALostValueWithTheFlagOn) {
  ST_SetDebugFlagFNumber(STFLAG_warnOnIntInfoLost, 1);
  for (const Case& c : kCases) {
    // A new log for each row, so a message from one row cannot be counted for the next.
    testsupport::MessageLog log;
    EXPECT_EQ(c.cast(c.in), c.out) << c.name;
    if (*c.text == '\0') {
      EXPECT_EQ(log.size(), 0u) << c.name;
      // There is no message to look at for a value that survives.
      continue;
    }
    // Asserted because the first message is read below; an empty log ends the test here.
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log.messages()[0].level, 4u) << c.name;
    EXPECT_EQ(log.messages()[0].text, c.text) << c.name;
  }
}

}  // namespace
