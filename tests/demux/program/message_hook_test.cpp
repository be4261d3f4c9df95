// The demux core's message hook: texts, levels, the message budget and the
// look-ahead pass, seen through a capturing channel.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "demux/program/vantrel.h"
#include "scenario_recorder/capture_io.h"
#include "support/child.h"

namespace {

using demuxtest::CaptureIO;

void emit(uint32_t code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  demuxMessageHook(code, format, ap);
  va_end(ap);
}

std::string texts(const CaptureIO& io) {
  std::string out;
  for (const auto& p : io.printed) out += (p.is_error ? "E:" : "M:") + p.text + "|";
  return out;
}

TEST(DemuxMessageHook, TextsAndErrorFlagByCode) {
  CaptureIO io;
  struct Case {
    uint32_t code;
    int err;  // errno before the message
    const char* want;
    bool is_error;
  } cases[] = {
      {0, 0, "vantrel: text 1", true},
      {1, 0, "vantrel: disaster: text 1", true},
      {2, 0, "vantrel: fatal: text 1", true},
      {3, 0, "vantrel: error: text 1", true},
      {4, 0, "vantrel: warning: text 1", false},
      {5, 0, "vantrel: info: text 1", false},
      {6, 0, "text 1", false},
      {102, ENOENT, "vantrel: fatal: text 1: No such file or directory", true},
      {103, EACCES, "vantrel: error: text 1: Permission denied", true},
      {104, 0, "vantrel: warning: text 1", false},
      // Only codes above 100 carry the system text, as in the base library.
      {100, ENOENT, "vantrel: text 1", false},
  };
  for (const Case& c : cases) {
    io.printed.clear();
    errno = c.err;
    emit(c.code, "text %d", 1);
    ASSERT_EQ(io.printed.size(), 1u) << c.code;
    EXPECT_EQ(io.printed[0].text, c.want) << c.code;
    EXPECT_EQ(io.printed[0].is_error, c.is_error) << c.code;
    if (c.code > 100) {
      EXPECT_EQ(errno, 0) << "system error is consumed, code " << c.code;
    }
  }
}

TEST(DemuxMessageHook, CountsPerLevelAndErrorTotal) {
  CaptureIO io;
  int32_t warnings = gen_error_count[4], fatals = gen_error_count[2], total = gen_error_total;
  emit(4, "w");
  emit(104, "w");
  emit(102, "f");
  EXPECT_EQ(gen_error_count[4] - warnings, 2);
  EXPECT_EQ(gen_error_count[2] - fatals, 1);
  EXPECT_EQ(gen_error_total - total, 1);
  EXPECT_EQ(demux_suppressed_message_count, 2);  // the warnings only
}

TEST(DemuxMessageHook, TheTwoHundredthBecomesTheNotice) {
  CaptureIO io;
  const int32_t savedCount = demux_suppressed_message_count;
  demux_suppressed_message_count = 197;
  emit(4, "w198");
  emit(5, "w199");
  emit(6, "w200");
  EXPECT_EQ(texts(io),
            "M:vantrel: warning: w198|M:vantrel: info: w199|"
            "M:Suppressing additional vantrel warnings.|");
  io.printed.clear();
  emit(4, "late warning");
  emit(103, "late error with system text");
  EXPECT_EQ(texts(io), "");
  // Errors and every fatal text still go out once the budget is spent.
  errno = ENOENT;
  emit(102, "cannot write %s", "x");
  emit(3, "plain error");
  emit(2, "fatal");
  emit(100, "plain with system text");
  errno = EIO;
  emit(101, "disaster");
  emit(0, "no prefix");
  EXPECT_EQ(texts(io),
            "E:vantrel: fatal: cannot write x: No such file or directory|"
            "E:vantrel: error: plain error|E:vantrel: fatal: fatal|"
            "M:vantrel: plain with system text|"
            "E:vantrel: disaster: disaster: Input/output error|E:vantrel: no prefix|");
  // A spent budget would silence the tests that run later in the process.
  demux_suppressed_message_count = savedCount;
}

TEST(DemuxMessageHook, LookAheadDropsCountedMessagesUncounted) {
  CaptureIO io;
  ASSERT_NE(vantrel_lookahead_instance, nullptr);
  vantrel_current_instance = vantrel_lookahead_instance;
  emit(4, "dropped warning");
  emit(6, "dropped text");
  emit(103, "dropped error with system text");
  EXPECT_EQ(demux_suppressed_message_count, 0);
  emit(3, "error");
  errno = EACCES;
  emit(102, "fatal");
  EXPECT_EQ(texts(io), "E:vantrel: error: error|E:vantrel: fatal: fatal: Permission denied|");

  io.printed.clear();
  // Put back for the suites that run after this one in the same process.
  const bool saved_lookahead_messages = demux_lookahead_messages;
  demux_lookahead_messages = true;
  emit(4, "kept");
  EXPECT_EQ(texts(io), "M:vantrel: warning: kept|");
  EXPECT_EQ(demux_suppressed_message_count, 1);
  demux_lookahead_messages = saved_lookahead_messages;
  vantrel_current_instance = vantrel_primary_instance;
}

TEST(DemuxMessageHook, WithoutChannelTheBaseFormatterWritesStandardError) {
  // No channel: the base library's formatter prints (to standard error).
  ASSERT_EQ(vantrel_current_io, nullptr);
  // The budget as a run starts; without a channel nothing resets it.
  const int32_t savedCount = demux_suppressed_message_count;
  demux_suppressed_message_count = 0;
  gen_set_program_name("vantrel");
  int32_t before = gen_error_count[3];
  testsupport::CaptureFd err(2);
  emit(3, "an error %s", "text");
  emit(6, "plain %s", "text");
  EXPECT_EQ(err.take(), "vantrel: error: an error text\nplain text\n");
  EXPECT_EQ(gen_error_count[3] - before, 1);
  demux_suppressed_message_count = savedCount;
}

}  // namespace
