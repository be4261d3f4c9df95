// Message levels, prefixes, counters and the system-error suffix, observed on
// standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "support/child.h"

namespace {

// The hook takes a va_list, so this wrapper turns ordinary arguments into one. It reads the hook
// pointer on each call and so reaches whichever handler is installed.
void emit(uint32_t code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(code, format, ap);
  va_end(ap);
}

struct MessageCase {
  const char* name;
  uint32_t code;
  const char* format;  // takes one %s argument, or null
  int errno_before;
  std::string expected;  // after "prog: " where the level shows the name
  int errno_after;
  // Index of the one gen_error_count slot that must grow by 1.
  int counted_level;  // -1: not counted
  bool counts_as_error;
};

// Must stay above kCases: objects in one source file are initialised from top to bottom, and the
// rows copy this string.
const std::string kEnoent = std::strerror(ENOENT);

// In these rows levels 0 to 3 also raise the error total, and 4 to 6 do not. Code 102 prints and
// counts as level 2 and, if errno is set, appends its text and clears it. Code 107 has no level
// but still gets the suffix, while code 4 leaves EINTR in place.
const MessageCase kCases[] = {
    {"plain", 0, "hello %s\n", 0, "prog: hello x\n", 0, 0, true},
    {"disaster", 1, "hello %s", 0, "prog: disaster: hello x\n", 0, 1, true},
    {"fatal", 2, "hello %s", 0, "prog: fatal: hello x\n", 0, 2, true},
    {"error", 3, "hello %s", 0, "prog: error: hello x\n", 0, 3, true},
    {"warning", 4, "file %s is empty", 0, "prog: warning: file x is empty\n", 0, 4, false},
    {"info", 5, "hello %s", 0, "prog: info: hello x\n", 0, 5, false},
    {"text_has_no_name", 6, "hello %s", 0, "hello x\n", 0, 6, false},
    {"unknown_code", 50, "hello %s", 0, "prog: hello x\n", 0, -1, false},
    {"errno_text", 102, "open %s", ENOENT, "prog: fatal: open x: " + kEnoent + "\n", 0, 2, true},
    {"errno_zero_keeps_errno", 102, "open %s", 0, "prog: fatal: open x\n", 0, 2, true},
    {"errno_kept_without_suffix", 4, "w %s", EINTR, "prog: warning: w x\n", EINTR, 4, false},
    {"unknown_above_106", 107, "u %s", ENOENT, "prog: u x: " + kEnoent + "\n", 0, -1, false},
    {"null_format", 3, nullptr, 0, "prog: error: ", 0, 3, true},
    {"empty_format", 4, "", 0, "prog: warning: \n", 0, 4, false},
};

class Messages : public testing::TestWithParam<MessageCase> {
 protected:
  static void SetUpTestSuite() { gen_set_program_name("prog"); }
};

TEST_P(Messages, LineCountersAndErrno) {
  const MessageCase& c = GetParam();
  // The counters keep growing through the whole process, so only the differences from this
  // snapshot of the seven levels mean anything.
  int32_t before[7];
  std::memcpy(before, gen_error_count, sizeof before);
  int32_t total_before = gen_error_total;

  testsupport::CaptureFd cap(2);
  // Set only after the capture is in place, because the system calls behind a redirection may
  // change errno.
  errno = c.errno_before;
  if (c.format != nullptr)
    emit(c.code, c.format, "x");
  else
    emit(c.code, nullptr);
  // Read before take() for the same reason: collecting the output could overwrite the value under
  // test.
  int errno_after = errno;
  std::string err = cap.take();

  EXPECT_EQ(err, c.expected);
  EXPECT_EQ(errno_after, c.errno_after);
  // All slots are compared, so a count landing in the wrong level fails as well. For -1 no index
  // matches and all seven must stand still.
  for (int lvl = 0; lvl < 7; ++lvl)
    EXPECT_EQ(gen_error_count[lvl] - before[lvl], lvl == c.counted_level ? 1 : 0) << lvl;
  EXPECT_EQ(gen_error_total - total_before, c.counts_as_error ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, Messages, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MessageCase>& info) {
                           // The row name becomes part of the test name, so it has to be unique
                           // and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(MessageFunctions, PassTheirLevelToTheHook) {
  // Static, because the lambda below must capture nothing to convert to a function pointer. The
  // array has room for exactly the five calls made here; a further call needs a larger one.
  static uint32_t seen[5];
  static int n;
  n = 0;
  gen_message_fn old = gen_message_hook;
  gen_message_hook = [](uint32_t code, const char*, va_list) { seen[n++] = code; };
  gen_error("e");
  gen_warning("w");
  gen_info("i");
  gen_message("m");
  gen_error_errno("f");
  // Put back before the checks, so nothing after this point adds to seen.
  gen_message_hook = old;
  EXPECT_EQ(n, 5);
  EXPECT_EQ(seen[0], 3u);
  EXPECT_EQ(seen[1], 4u);
  EXPECT_EQ(seen[2], 5u);
  EXPECT_EQ(seen[3], 6u);
  EXPECT_EQ(seen[4], 102u);
}

TEST(MessageFunctions, FormatEndingInNewlineGetsNoSecond) {
  gen_set_program_name("prog");
  testsupport::CaptureFd cap(2);
  gen_message("%s", "line\n");  // the argument's newline does not count
  gen_message("done\n");
  // The first call yields the argument's newline plus the added one, hence the blank line; the
  // second format brings its own and gets no more.
  EXPECT_EQ(cap.take(), "line\n\ndone\n");
}

TEST(MessageFunctions, LongMessageIsWrittenWhole) {
  std::string big(6000, 'q');
  testsupport::CaptureFd cap(2);
  gen_message("%s", big.c_str());
  EXPECT_EQ(cap.take(), big + "\n");
}

}  // namespace
