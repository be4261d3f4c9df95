// The kernel-record log: its formats against the C library's, the tab of
// the look-ahead pass, the hook's copy of every message, and no work while
// closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "demux/io/vantrel_kernel_log.h"
#include "scenario_recorder/capture_io.h"
#include "support/child.h"
#include "support/files.h"

extern char** environ;

namespace {

// The C library's rendering of the same line (only the 64-bit conversion's
// spelling differs).
template <typename... Args>
std::string c_format(const char* format, Args... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

class KernelLog : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kernelRecordLogOpen(path_.c_str())); }
  void TearDown() override { kernelRecordLogClose(); }
  std::string contents() {
    kernelRecordLogFlush();
    return testsupport::read_file(path_);
  }

  testsupport::TempDir dir_;
  std::string path_ = dir_.file("vantrel_kernel_records.log");
};

TEST_F(KernelLog, LinesMatchTheCLibrary) {
  const uint64_t big = 0x123456789ABCDEF0ull;
  const int64_t neg = -5;
  std::string want;
  kernelRecordLogPrintf("timestamp_lower_bound=0x%I64x\n", big);
  want += c_format("timestamp_lower_bound=0x%" PRIx64 "\n", big);
  kernelRecordLogPrintf("Core %I64d: TIME_GLOBAL = 0x%I64x = %.9f\n", neg, big, 1.5);
  want += c_format("Core %" PRId64 ": TIME_GLOBAL = 0x%" PRIx64 " = %.9f\n", neg, big, 1.5);
  kernelRecordLogPrintf("Core %I64d: 0x%08x (%.9f): %2d, 0x%I64x %s\n", int64_t{3}, 0xABCu,
                        0.000123456789, 7, uint64_t{0xFFFFFFFFFFFFFFFFull}, "TASK_DISPATCH");
  want += c_format("Core %" PRId64 ": 0x%08x (%.9f): %2d, 0x%" PRIx64 " %s\n", int64_t{3}, 0xABCu,
                   0.000123456789, 7, uint64_t{0xFFFFFFFFFFFFFFFFull}, "TASK_DISPATCH");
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
  vantrel_current_instance = vantrel_lookahead_instance;
  kernelRecordLogPrintf("\tTask Created: %s, entity_num=%d, tid=0x%I64x\n", "idle", 3,
                        uint64_t{16});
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

// The lines are buffered: many lines across the buffer's end, a line
// longer than the buffer and a line made by several calls all reach the
// file whole and in order.
TEST_F(KernelLog, BufferedLinesReachTheFileInOrder) {
  std::string want;
  for (int i = 0; i < 6000; ++i) {
    const std::string text(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
    kernelRecordLogPrintf("%d %s\n", i, text.c_str());
    want += std::to_string(i) + " " + text + "\n";
  }
  const std::string huge(100000, 'x');
  kernelRecordLogPrintf("long %s\n", huge.c_str());
  want += "long " + huge + "\n";
  kernelRecordLogPrintf("in %s", "two ");
  kernelRecordLogPrintf("%s\n", "calls");
  want += "in two calls\n";
  EXPECT_EQ(contents(), want);
}

// The per-record line is written without the format engine, with its
// bytes: times rounded as it rounds (1/1024 s is an exact tie), times it
// formats itself (1e8 s and above, not finite), fields wider than their
// widths, both passes, and lines across the buffer's end after a partial one.
TEST_F(KernelLog, RecordLinesAreTheEnginesBytes) {
  demuxtest::CaptureIO io;  // brings a primary and a look-ahead instance
  struct Line {
    int64_t core;
    uint32_t stamp;
    double seconds;
    int32_t length;
    uint64_t word;
    std::string name;
  };
  const std::string long_name(70000, 'n');
  std::vector<Line> lines = {
      {0, 0, 0.0, 3, 0, ""},
      {1, 0xABC, 1.0 / 1024, 7, 0x2A0, "TASK_DISPATCH"},
      {-2, 0xFFFFFFFF, -0.5, -1, ~uint64_t{0}, "X"},
      {INT64_MIN, 0x10000000, 99999999.9999999, 123456, 0x8000000000000000ull, "Y"},
      {3, 1, 1e8, 10, 1, "engine"},
      {4, 2, 1e300, 11, 2, "engine"},
      {5, 3, std::numeric_limits<double>::infinity(), 12, 3, "engine"},
      {6, 4, std::numeric_limits<double>::quiet_NaN(), 13, 4, "engine"},
      {7, 5, 2.5, 14, 5, long_name},
  };
  for (int i = 0; i < 3000; ++i)
    lines.push_back({i % 4 == 3 ? i : i % 4, static_cast<uint32_t>(i * 2654435761u),
                     i * 0.0001234567891, i % 20,
                     (static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull) >> (i % 64), "RECORD"});
  std::string want;
  char text[128 * 1024];
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const bool lookahead = i % 3 == 1;
    if (i == 200) {
      kernelRecordLogPrintf("%s", "partial ");
      want += "partial ";
    }
    vantrel_current_instance = lookahead ? vantrel_lookahead_instance : vantrel_primary_instance;
    kernelRecordLogRecordLine(l.core, l.stamp, l.seconds, l.length, l.word, l.name.c_str());
    vantrel_current_instance = vantrel_primary_instance;
    gen_snprintf(text, sizeof text, "Core %I64d: 0x%08x (%.9f): %2d, 0x%I64x %s\n", l.core,
                 l.stamp, l.seconds, l.length, l.word, l.name.c_str());
    want += (lookahead ? "\t" : "") + std::string(text);
  }
  const std::string got = contents();
  EXPECT_EQ(got, want);
  // Hand-derived: the tie rounds up, the width of %2d pads one digit.
  EXPECT_NE(got.find("\tCore 1: 0x00000abc (0.000976563):  7, 0x2a0 TASK_DISPATCH\n"),
            std::string::npos);
  EXPECT_NE(got.find("Core -2: 0xffffffff (-0.500000000): -1, 0xffffffffffffffff X\n"),
            std::string::npos);
}

// The core-switch line is written without the format engine, with its
// bytes: offsets and core numbers at their edges, times below, at and above
// 32 bits (the %08 width pads the first, the others show every digit), both
// passes, and lines across the buffer's end after a partial one.
TEST_F(KernelLog, CoreSwitchLinesAreTheEnginesBytes) {
  demuxtest::CaptureIO io;  // brings a primary and a look-ahead instance
  struct Line {
    uint64_t offset;
    uint32_t in, out;
    uint64_t inTime, outTime;
  };
  std::vector<Line> lines = {
      {0, 0, 0, ~uint64_t{0}, 0},
      {0x40, 1, 0, 0x943f, 0x943e},
      {~uint64_t{0}, 0xFFFFFFFFu, 0x80000000u, 0xFFFFFFFFull, 0x100000000ull},
      {0x123456789ABCDEF0ull, 9, 10, 0x0FFFFFFFull, 0x8000000000000000ull},
  };
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Values of every length: the random bits cut to a random width.
    const auto cut = [&](int shift) { return x >> (x >> shift & 63); };
    lines.push_back({cut(2), static_cast<uint32_t>(cut(8)), static_cast<uint32_t>(cut(14)),
                     cut(20), cut(26)});
  }
  std::string want;
  char text[256];
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const bool lookahead = i % 3 == 1;
    if (i == 300) {
      kernelRecordLogPrintf("%s", "partial ");
      want += "partial ";
    }
    vantrel_current_instance = lookahead ? vantrel_lookahead_instance : vantrel_primary_instance;
    kernelRecordLogCoreSwitchLine(l.offset, l.in, l.out, l.inTime, l.outTime);
    vantrel_current_instance = vantrel_primary_instance;
    gen_snprintf(text, sizeof text, "Core Switch 0x%I64x %u -> %u: @(0x%08I64x -> 0x%08I64x)\n",
                 l.offset, l.in, l.out, l.inTime, l.outTime);
    want += (lookahead ? "\t" : "") + std::string(text);
  }
  const std::string got = contents();
  EXPECT_EQ(got, want);
  // Hand-derived: the width pads a short time, a long one keeps its digits.
  EXPECT_NE(got.find("Core Switch 0x0 0 -> 0: @(0xffffffffffffffff -> 0x00000000)\n"),
            std::string::npos);
  EXPECT_NE(got.find("\tCore Switch 0x40 1 -> 0: @(0x0000943f -> 0x0000943e)\n"),
            std::string::npos);
}

TEST(KernelLogClosed, NothingIsFormatted) {
  ASSERT_FALSE(kernelRecordLogIsOpen());
  // Formatting this argument would read through a wild pointer.
  kernelRecordLogPrintf("%s\n", reinterpret_cast<const char*>(uintptr_t{8}));
  kernelRecordLogRecordLine(0, 0, 0.0, 0, 0, reinterpret_cast<const char*>(uintptr_t{8}));
  testsupport::TempDir dir;
  std::string path = dir.file("k.log");
  ASSERT_TRUE(kernelRecordLogOpen(path.c_str()));
  kernelRecordLogClose();
  kernelRecordLogPrintf("after close %d\n", 1);
  EXPECT_EQ(testsupport::read_file(path), "");
  EXPECT_FALSE(kernelRecordLogOpen(dir.file("missing/dir/k.log").c_str()));
}

// A link planted at the log's name is refused and its target left alone.
TEST(KernelLogClosed, PlantedLinkIsNotFollowed) {
  testsupport::TempDir dir;
  std::string victim = dir.file("victim");
  testsupport::write_file(victim, "precious");
  std::string link = dir.file("k.log");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_FALSE(kernelRecordLogOpen(link.c_str()));
  EXPECT_FALSE(kernelRecordLogIsOpen());
  EXPECT_EQ(testsupport::read_file(victim), "precious");
}

// The ends of a process with lines still in the buffer: a normal return
// writes them all; a crash signal (with no crash handler installed, as in
// replay mode) writes the whole lines and the process still dies of the
// signal; after a close nothing is left to write.
TEST(KernelLogProcessEnds, BufferedLinesSurviveTheEnd) {
  const std::string kProbe = VANTREL_PROBE_DIR "/kernel_log_probe";
  const std::string three = "line 1 of three\nline 2 of three\nline 3 of three\n";
  struct Case {
    const char* mode;
    int signal;  // 0: exit status 0
    std::string log;
  };
  const Case cases[] = {
      {"return", 0, three + "partial "},
      {"segv", SIGSEGV, three},
      {"close", SIGSEGV, three + "partial "},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.file("k.log");
    auto r = testsupport::run_child(kProbe, {kProbe, path, c.mode},
                                    {"ASAN_OPTIONS=handle_segv=0:detect_leaks=0"});
    EXPECT_EQ(r.signal, c.signal) << c.mode << r.err;
    if (c.signal == 0) {
      EXPECT_EQ(r.exit_status, 0) << c.mode << r.err;
    }
    EXPECT_EQ(testsupport::read_file(path), c.log) << c.mode;
  }
}

// The program's log on its ends: a replay of a recording whose log is
// several times the buffer, run to its end, ended by a damaged recording and
// killed by SIGSEGV part way. Each log is a prefix of the full run's that
// ends with a whole line.
class KernelLogEnds : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    const std::string gen = VANTREL_TOOLS_DIR "/gen_replay_recording";
    const std::string json = dir_->file("scenario.json");
    const std::string scenario = dir_->file("scenario");
    const std::string ide = std::string(VANTREL_BINARY).substr(0, std::string(VANTREL_BINARY).rfind('/'));
    mkdir(dir_->file("recording").c_str(), 0755);
    mkdir(dir_->file("full").c_str(), 0755);
    const std::vector<std::vector<std::string>> steps = {
        {gen, "gen", "scenario", "0", json},
        {VANTREL_PYTHON, VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/gen_demux_scenario.py", json,
         scenario, "--stgen", VANTREL_TOOLS_DIR "/stgen"},
        {gen, "gen", "image", "20000", scenario},
        {VANTREL_TOOLS_DIR "/scenario_recorder", "recorder", scenario + "/memory.img", scenario,
         dir_->file("recording"), "-ide", ide, "StandinDigest"},
        {VANTREL_BINARY, VANTREL_BINARY, "-replay", dir_->file("recording"), "-dest_dir",
         dir_->file("full")},
    };
    for (const auto& step : steps) {
      auto r = testsupport::run_child(step[0], std::vector<std::string>(step.begin() + 1, step.end()));
      if (r.exit_status != 0) {
        failure_ = step[0] + " failed: " + r.out + r.err;
        return;
      }
    }
    full_ = testsupport::read_file(dir_->file("full/vantrel_kernel_records.log"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(failure_, "");
    // Several buffers' worth, so that the buffer is written many times.
    ASSERT_GT(full_.size(), 1000000u);
  }
  // log is the start of the full run's log, and ends with a whole line.
  static void expectWholeLinePrefix(const std::string& log) {
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(full_.compare(0, log.size(), log), 0) << "not a prefix, " << log.size() << " bytes";
  }

  static testsupport::TempDir* dir_;
  static std::string failure_;
  static std::string full_;
};
testsupport::TempDir* KernelLogEnds::dir_ = nullptr;
std::string KernelLogEnds::failure_;
std::string KernelLogEnds::full_;

TEST_F(KernelLogEnds, NormalEndWritesEveryLine) {
  // The run's last lines: the final TIME_GLOBAL's, the primary's, after the
  // look-ahead's.
  const size_t last = full_.rfind('\n', full_.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(full_.back(), '\n');
  EXPECT_EQ(full_.compare(last + 1, 7, "Core 0:"), 0) << full_.substr(last + 1);
}

TEST_F(KernelLogEnds, FatalEndKeepsTheLinesBeforeIt) {
  // The replies cut in the middle: the replay ends fatally when it reads
  // past them.
  const std::string cut = dir_->file("cut");
  const std::string dest = dir_->file("cut_out");
  mkdir(cut.c_str(), 0755);
  mkdir(dest.c_str(), 0755);
  for (const char* name : {"demux_inputs.json", "info.list"})
    ASSERT_TRUE(testsupport::write_file(cut + "/" + name,
                                        testsupport::read_file(dir_->file("recording/") + name)));
  const std::string mem = testsupport::read_file(dir_->file("recording/demux_inputs.mem"));
  ASSERT_TRUE(testsupport::write_file(cut + "/demux_inputs.mem", mem.substr(0, mem.size() / 2)));
  auto r = testsupport::run_child(VANTREL_BINARY, {VANTREL_BINARY, "-replay", cut, "-dest_dir", dest});
  EXPECT_EQ(r.exit_status, 255) << r.out << r.err;
  const std::string log = testsupport::read_file(dest + "/vantrel_kernel_records.log");
  // The fatal message is the log's last line; the lines before it are the
  // full run's.
  ASSERT_GT(log.size(), 2u);
  const size_t last = log.rfind('\n', log.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(log.find("fatal", last), std::string::npos) << log.substr(last + 1);
  EXPECT_GT(last, 100000u);
  expectWholeLinePrefix(log.substr(0, last + 1));
}

TEST_F(KernelLogEnds, CrashSignalWritesTheWholeLinesHeld) {
  const std::string dest = dir_->file("crash_out");
  mkdir(dest.c_str(), 0755);
  const std::string log_path = dest + "/vantrel_kernel_records.log";
  const std::string rec = dir_->file("recording");
  std::vector<std::string> args = {VANTREL_BINARY, "-replay", rec, "-dest_dir", dest};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VANTREL_BINARY, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // Part way: once the first buffers are written, before the end.
  struct stat st {};
  for (int i = 0; i < 20000; ++i) {
    if (stat(log_path.c_str(), &st) == 0 && st.st_size > 200000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string log = testsupport::read_file(log_path);
  EXPECT_LT(log.size(), full_.size());
  expectWholeLinePrefix(log);
}

}  // namespace
