// Message logs: line building, the cut and growth of the buffer, what the
// host log and the outputs receive, and the time prefix.
#include "stp/stp_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "stp/vconn_support.h"
#include "support/child.h"
#include "support/loop_support.h"

namespace {

// 09:05:03 and 42 microseconds on 2021-01-01, UTC.
void fixedClock(int64_t* seconds, int32_t* nanoseconds) {
  *seconds = 1609491903;
  *nanoseconds = 42999;
}

// While one of these lives, log times come from fixedClock and are formatted in UTC, so tests can
// compare whole prefixes. The 42999 nanoseconds show as 000042, cut rather than rounded.
class FixedClock {
 public:
  FixedClock() {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; a zone read earlier in the process could otherwise
    // shift the hour.
    tzset();
    stp_set_wall_clock(fixedClock);
  }
  ~FixedClock() { stp_set_wall_clock(nullptr); }
};

// Binary mode keeps line feeds byte for byte. A file that can't be opened gives the same empty
// string as an empty one.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using vconntest::KeepLog;

TEST(STPLogTest, HexAppends) {
  struct Case {
    uint64_t value;
    // Selects appendHex64; rows without it are narrowed to 32 bits first, so their value must fit.
    bool wide;
    bool comma;
    const char* expected;
  };
  // Digits come out lower case with no zero padding, and the comma flag adds a trailing space too.
  const Case cases[] = {
      {0, false, true, "0x0, "},
      {255, false, false, "0xff"},
      {0xDEADBEEF, false, true, "0xdeadbeef, "},
      {0x123456789ABCDEF0ull, true, false, "0x123456789abcdef0"},
  };
  for (const Case& c : cases) {
    STPLog log;
    if (c.wide)
      log.appendHex64(c.value, c.comma);
    else
      log.appendHex32(static_cast<uint32_t>(c.value), c.comma);
    EXPECT_STREQ(log.line(), c.expected);
  }
}

TEST(STPLogTest, LineIsCutWithoutFullMessages) {
  KeepLog log;
  std::string big(20000, 'x');
  log.logStart(nullptr);
  log.append(big.c_str());
  // The 16384-byte buffer keeps one byte for the terminator, so 16383 of the 20000 characters
  // stay.
  EXPECT_EQ(log.length(), 16383u);
  log.printf("%s", "more");  // no room left: nothing
  EXPECT_EQ(log.length(), 16383u);
  log.logEnd(nullptr);
  ASSERT_EQ(log.written.size(), 1u);
  // With no line feed of its own, the line trades its last x for one: 16383 becomes 16382 plus the
  // line feed.
  EXPECT_EQ(log.written[0], std::string(16382, 'x') + "\n");
  EXPECT_EQ(log.capacity(), 16384u);
}

TEST(STPLogTest, FullMessagesGrowAndShrinkBack) {
  KeepLog log;
  log.setFullMessages(true);
  log.logStart(nullptr);
  log.append(std::string(20000, 'a').c_str());
  // 20000 characters and a terminator don't fit 16384, but fit twice that.
  EXPECT_EQ(log.capacity(), 32768u);
  log.logEnd(nullptr);
  // A buffer of this size survives logEnd, unlike the 131072 one below, which drops back to 16384.
  EXPECT_EQ(log.capacity(), 32768u);
  EXPECT_EQ(log.written.back(), std::string(19999, 'a') + "\n");

  log.logStart(nullptr);
  log.printf("%s%s", "<", std::string(70000, 'b').c_str());
  EXPECT_EQ(log.length(), 70001u);
  // 70001 characters and a terminator are too many for 65536, so the next power of two is used.
  EXPECT_EQ(log.capacity(), 131072u);
  log.logEnd(nullptr);
  EXPECT_EQ(log.written.back(), "<" + std::string(69999, 'b') + "\n");
  EXPECT_EQ(log.capacity(), 16384u);
  EXPECT_EQ(log.length(), 0u);
}

TEST(STPLogTest, LineEndsReachHostLogAndOutput) {
  struct Case {
    const char* text;
    const char* hostlog;
    const char* written;
  };
  // The host log gets the text without its line feed. In the second row only the output gives up
  // the trailing space for a line feed, and empty text still makes one record and one write.
  const Case cases[] = {
      {"RECV: m: a:1\n", "RECV: m: a:1", "RECV: m: a:1\n"},
      {"SEND: msgs:(1)[ ] ", "SEND: msgs:(1)[ ] ", "SEND: msgs:(1)[ ]\n"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    KeepLog log;
    auto records = looptest::hostlog_of([&] {
      log.logStart(nullptr);
      log.append(c.text);
      log.logEnd(nullptr);
    });
    EXPECT_EQ(looptest::strings_named(records, "NULL originator"),
              std::vector<std::string>{c.hostlog});
    EXPECT_EQ(log.written, std::vector<std::string>{c.written});
  }
}

TEST(STPLogTest, SecondLogStartReportsLostText) {
  vconntest::LinkedConnection conn;
  KeepLog log;
  auto records = looptest::hostlog_of([&] {
    log.logStart(conn.spec);
    log.append("lost");
    // No logEnd came before this, so the pending text is dropped and reported twice: under
    // STPLogError and under the connection's name.
    log.logStart(conn.spec);
    log.append("kept\n");
    log.logEnd(conn.spec);
  });
  const char* lost = "logStart called but still have log data";
  EXPECT_EQ(looptest::strings_named(records, "STPLogError"), std::vector<std::string>{lost});
  EXPECT_EQ(looptest::strings_named(records, "STP__Test [1,2]"),
            (std::vector<std::string>{lost, "kept"}));
  EXPECT_EQ(log.written, std::vector<std::string>{"kept\n"});
}

TEST(STPLogTest, TimePrefix) {
  FixedClock clock;
  char buffer[32];
  // The count is 15 characters of time plus the suffix, without the terminator.
  EXPECT_EQ(formatTimeOfDay(buffer, sizeof buffer, "!"), 16);
  EXPECT_STREQ(buffer, "09:05:03.000042!");
  EXPECT_STREQ(timeOfDayString(), "09:05:03.000042");
  char* made = STPLog::makeTimestamp();
  EXPECT_STREQ(made, "09:05:03.000042");
  // The string belongs to the caller and is released through the library's free hook.
  gen_free_hook(made);
}

TEST(STPLogTest, TimestampedFileLogWritesPrefixedLines) {
  FixedClock clock;
  testsupport::TempDir dir;
  std::string path = dir.file("stp.log");
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  {
    TimestampedSTPFileLog log(f, true);
    log.logStart(nullptr);
    log.printf("SEND: %s: ", "ping");
    // Appends 0x10, whose final 0 then makes way for the line feed, leaving 0x1 in the file.
    log.appendHex32(16, false);
    log.logEnd(nullptr);
    log.logStart(nullptr);
    log.append("RECV: pong\n");
    log.logEnd(nullptr);
  }
  // A line without its own line feed gives up its last character for one.
  EXPECT_EQ(slurp(path), "09:05:03.000042: SEND: ping: 0x1\n09:05:03.000042: RECV: pong\n");
}

TEST(STPLogTest, StdErrLogWritesPercentTextUnchanged) {
  FixedClock clock;
  testsupport::CaptureFd err(2);
  {
    TimestampedSTPStdErrLog log;
    log.logStart(nullptr);
    // Used as a format, this text would make %s and %n fetch arguments that were never passed; it
    // has to travel as plain data.
    log.append("name: %s%n\n");
    log.logEnd(nullptr);
  }
  EXPECT_EQ(err.take(), "09:05:03.000042: name: %s%n\n");
}

}  // namespace
