// The kernel-record log: its formats against the C library's, the tab of
// the look-ahead pass, the hook's copy of every message, and no work while
// closed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>

#include "capture_io.h"
#include "demux/vantrel_kernel_log.h"
#include "support/child.h"
#include "support/files.h"

namespace {

// The C library's rendering of the same line (only the 64-bit conversion's
// spelling differs).
template <typename... Args>
std::string c_format(const char* format, Args... args) {
  // Anything past 511 characters would be cut off by snprintf, so expected lines have to stay
  // shorter than that.
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// Each test gets a log in its own temporary directory. contents() reads the file while the log is
// still open, so the tests also depend on printed lines having reached the file by then.
class KernelLog : public testing::Test {
 protected:
  // A failed assertion here skips the test body, but gtest still runs TearDown, so the close call
  // also follows a failed open.
  void SetUp() override { ASSERT_TRUE(kernelRecordLogOpen(path_.c_str())); }
  void TearDown() override { kernelRecordLogClose(); }
  std::string contents() { return testsupport::read_file(path_); }

  // Must stay declared before path_, whose initializer calls dir_.file(); members are initialized
  // in declaration order.
  testsupport::TempDir dir_;
  std::string path_ = dir_.file("vantrel_kernel_records.log");
};

TEST_F(KernelLog, LinesMatchTheCLibrary) {
  // Needs more than 32 bits, so a conversion that dropped the upper half would show.
  const uint64_t big = 0x123456789ABCDEF0ull;
  const int64_t neg = -5;
  std::string want;
  kernelRecordLogPrintf("timestamp_lower_bound=0x%I64x\n", big);
  want += c_format("timestamp_lower_bound=0x%" PRIx64 "\n", big);
  kernelRecordLogPrintf("Core %I64d: TIME_GLOBAL = 0x%I64x = %.9f\n", neg, big, 1.5);
  want += c_format("Core %" PRId64 ": TIME_GLOBAL = 0x%" PRIx64 " = %.9f\n", neg, big, 1.5);
  // Covers padding and rounding: 0xABC gives 0x00000abc, 7 gives a space and 7, and 0.000123456789
  // gives 0.000123457.
  kernelRecordLogPrintf("Core %I64d: 0x%08x (%.9f): %2d, 0x%I64x %s\n", int64_t{3}, 0xABCu,
                        0.000123456789, 7, uint64_t{0xFFFFFFFFFFFFFFFFull}, "TASK_DISPATCH");
  want += c_format("Core %" PRId64 ": 0x%08x (%.9f): %2d, 0x%" PRIx64 " %s\n", int64_t{3}, 0xABCu,
                   0.000123456789, 7, uint64_t{0xFFFFFFFFFFFFFFFFull}, "TASK_DISPATCH");
  // With %.6f, 1e-7 rounds to 0.000000, while %g turns 1234567.0 into 1.23457e+06.
  kernelRecordLogPrintf(
      "Core %I64d: TIME_CORRELATION {0x%I64x,0x%08x}->{0x%I64x,0x%08x} {%.6f->%.6f} rate=%g\n",
      int64_t{0}, uint64_t{1}, 2u, uint64_t{3}, 4u, 0.25, 1e-7, 1234567.0);
  want += c_format("Core %" PRId64 ": TIME_CORRELATION {0x%" PRIx64 ",0x%08x}->{0x%" PRIx64
                   ",0x%08x} {%.6f->%.6f} rate=%g\n",
                   int64_t{0}, uint64_t{1}, 2u, uint64_t{3}, 4u, 0.25, 1e-7, 1234567.0);
  EXPECT_EQ(contents(), want);
}

TEST_F(KernelLog, LookAheadLinesStartWithATab) {
  demuxtest::CaptureIO io;  // brings a primary and a look-ahead instance
  kernelRecordLogPrintf("\tTask Created: %s, entity_num=%d, tid=0x%I64x\n", "idle", 3,
                        uint64_t{16});
  // The same call now yields two tabs, one from the format and one added for the look-ahead
  // instance.
  vantrel_current_instance = vantrel_lookahead_instance;
  kernelRecordLogPrintf("\tTask Created: %s, entity_num=%d, tid=0x%I64x\n", "idle", 3,
                        uint64_t{16});
  // The current instance is a global, so it is switched back before io is destroyed at the end of
  // the test.
  vantrel_current_instance = vantrel_primary_instance;
  EXPECT_EQ(contents(),
            "\tTask Created: idle, entity_num=3, tid=0x10\n"
            "\t\tTask Created: idle, entity_num=3, tid=0x10\n");
}

TEST_F(KernelLog, EveryReportedMessageIsCopied) {
  demuxtest::CaptureIO io;
  gen_warning("odd record at %d", 12);
  gen_message("plain");
  EXPECT_EQ(contents(), "vantrel: warning: odd record at 12\nplain\n");
}

TEST(KernelLogClosed, NothingIsFormatted) {
  // Has to be an assertion that ends the test: with an open log, the next call would dereference
  // address 8.
  ASSERT_FALSE(kernelRecordLogIsOpen());
  // Formatting this argument would read through a wild pointer.
  kernelRecordLogPrintf("%s\n", reinterpret_cast<const char*>(uintptr_t{8}));
  testsupport::TempDir dir;
  std::string path = dir.file("k.log");
  ASSERT_TRUE(kernelRecordLogOpen(path.c_str()));
  kernelRecordLogClose();
  kernelRecordLogPrintf("after close %d\n", 1);
  EXPECT_EQ(testsupport::read_file(path), "");
  // The parent directory does not exist, and open must report that as failure.
  EXPECT_FALSE(kernelRecordLogOpen(dir.file("missing/dir/k.log").c_str()));
}

// A link planted at the log's name is refused and its target left alone.
TEST(KernelLogClosed, PlantedLinkIsNotFollowed) {
  testsupport::TempDir dir;
  std::string victim = dir.file("victim");
  testsupport::write_file(victim, "precious");
  std::string link = dir.file("k.log");
  // Without the link, the open below would meet an unused name and the refusal would not be
  // tested.
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_FALSE(kernelRecordLogOpen(link.c_str()));
  EXPECT_FALSE(kernelRecordLogIsOpen());
  // Unchanged text shows that the refused open neither truncated nor wrote to the target.
  EXPECT_EQ(testsupport::read_file(victim), "precious");
}

}  // namespace
