// Outputs that cannot be written end the replay with a message naming the
// file and a failure status: a full disk (the file-size limit), a link, a
// directory or a FIFO planted under an output's name, a destination that
// cannot take the outputs. Run through the program as a child.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::ChildResult;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string reason(int error) { return std::strerror(error); }

// One small recording, replayed by every case: its kernel-record log is
// some 80 KiB (more than one buffer of it), every other output well under
// 4 KiB (the history writer keeps only a digest).
class OutputFailures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string gen = VANTREL_TOOLS_DIR "/gen_replay_recording";
    const std::string json = dir_->file("scenario.json");
    const std::string scenario = dir_->file("scenario");
    const std::string binary = VANTREL_BINARY;
    const std::string ide = binary.substr(0, binary.rfind('/'));
    mkdir(dir_->file("recording").c_str(), 0755);
    const std::vector<std::vector<std::string>> steps = {
        {gen, "gen", "scenario", "0", json},
        {VANTREL_PYTHON, VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/gen_demux_scenario.py", json,
         scenario, "--stgen", VANTREL_TOOLS_DIR "/stgen"},
        {gen, "gen", "image", "400", scenario},
        {VANTREL_TOOLS_DIR "/scenario_recorder", "recorder", scenario + "/memory.img", scenario,
         dir_->file("recording"), "-ide", ide, "StandinDigest"},
    };
    for (const auto& step : steps) {
      auto r =
          testsupport::run_child(step[0], std::vector<std::string>(step.begin() + 1, step.end()));
      if (r.exit_status != 0) {
        failure_ = step[0] + " failed: " + r.out + r.err;
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(failure_, ""); }

  // limit: the file-size limit in bytes (none when 0). Without a limit the
  // run is ended after 30 seconds: an open that waits for a FIFO's reader
  // must fail the test, not hang it.
  // env: further variables of the program's environment.
  static ChildResult replay(const std::string& dest, uint64_t limit = 0,
                            const std::vector<std::string>& env = {}) {
    const std::vector<std::string> args = {VANTREL_BINARY, "-replay", dir_->file("recording"),
                                           "-dest_dir", dest};
    if (limit != 0) return testsupport::run_child_file_limit(VANTREL_BINARY, args, limit, env);
    std::vector<std::string> timed = {"timeout", "30"};
    timed.insert(timed.end(), args.begin(), args.end());
    return testsupport::run_child("/usr/bin/timeout", timed, env);
  }

  static TempDir* dir_;
  static std::string failure_;
};
TempDir* OutputFailures::dir_ = nullptr;
std::string OutputFailures::failure_;

// A run into an ordinary directory, and into one reached through a link:
// every output is written and the run succeeds.
TEST_F(OutputFailures, ANormalRunAndADestinationThatIsALinkSucceed) {
  TempDir dest, links;
  const std::string through = links.file("dest");
  ASSERT_EQ(symlink(dest.path().c_str(), through.c_str()), 0);
  for (const std::string& d : {dest.path(), through}) {
    auto r = replay(d);
    EXPECT_EQ(r.exit_status, 0) << d << r.out << r.err;
    EXPECT_EQ(r.out, "") << d;
    for (const char* name : {"info.list", "demuxed_dtrace", "demuxed_rtrace", "output.hvs",
                             "output.hvs.txt", "vantrel_kernel_records.log", "demuxer.done"})
      EXPECT_TRUE(exists(dest.file(name))) << d << " " << name;
    EXPECT_GT(read_file(dest.file("vantrel_kernel_records.log")).size(), 65536u);
  }
}

// A FIFO left under the marker's name is taken away with a stale marker
// before the run, and the run's own marker is a file.
TEST_F(OutputFailures, AFifoUnderTheMarkersNameIsReplacedByTheMarker) {
  TempDir dest;
  ASSERT_EQ(mkfifo(dest.file("demuxer.done").c_str(), 0644), 0);
  auto r = replay(dest.path());
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  struct stat st {};
  EXPECT_TRUE(lstat(dest.file("demuxer.done").c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

// Each output in turn cannot be created or written. The message names the
// file and gives the system's reason; the status is 255. The marker is
// made only where the streams were open when the run ended (the fatal path
// closes them, as a normal end does): its presence alone never tells a
// complete run, the status does.
TEST_F(OutputFailures, AnOutputThatCannotBeWrittenEndsTheRunNamingIt) {
  const std::string loop = reason(ELOOP);
  const std::string fifo = reason(ENXIO);  // what an open refusing a FIFO says
  enum Plant { kNothing, kLink, kDanglingLink, kDirectory, kOthersFile, kFifo };
  struct Case {
    const char* label;
    const char* name;  // the output planted on
    Plant plant;
    uint64_t limit;  // the file-size limit (none when 0)
    std::string message;  // "@" is the destination
    bool marker;
  } cases[] = {
      {"kernel log, disk full", "vantrel_kernel_records.log", kNothing, 16384,
       "vantrel: fatal: Error writing to @/vantrel_kernel_records.log: " + reason(EFBIG) + "\n",
       true},
      {"kernel log, link", "vantrel_kernel_records.log", kLink, 0,
       "vantrel: fatal: Failed to create @/vantrel_kernel_records.log: " + loop + "\n", false},
      // Planted by root for another user (skipped where that cannot be made).
      {"kernel log, another user's file", "vantrel_kernel_records.log", kOthersFile, 0,
       "vantrel: fatal: Failed to create @/vantrel_kernel_records.log: " + reason(EPERM) + "\n",
       false},
      {"kernel log, directory", "vantrel_kernel_records.log", kDirectory, 0,
       "vantrel: fatal: Failed to create @/vantrel_kernel_records.log: " + reason(EISDIR) + "\n",
       false},
      {"kernel log, FIFO", "vantrel_kernel_records.log", kFifo, 0,
       "vantrel: fatal: Failed to create @/vantrel_kernel_records.log: " + fifo + "\n", false},
      {"info.list, FIFO", "info.list", kFifo, 0,
       "vantrel: fatal: Failed to create @/info.list: " + fifo + "\n", false},
      {"dtrace stream, FIFO", "demuxed_dtrace", kFifo, 0,
       "vantrel: fatal: Failed to create @/demuxed_dtrace: " + fifo + "\n", false},
      {"rtrace stream, FIFO", "demuxed_rtrace", kFifo, 0,
       "vantrel: fatal: Failed to create @/demuxed_rtrace: " + fifo + "\n", true},
      // The history writer opens its file itself: the program refuses what
      // lies there before the writer is asked to.
      {"history, FIFO", "output.hvs", kFifo, 0,
       "vantrel: fatal: Failed to create @/output.hvs: " + fifo + "\n", false},
      {"history text, FIFO", "output.hvs.txt", kFifo, 0,
       "vantrel: error: hvs_write: cannot write \"@/output.hvs.txt\": " + fifo +
           "\nvantrel: fatal: The history in \"@\" could not be written.\n",
       true},
      {"info.list, link", "info.list", kLink, 0,
       "vantrel: fatal: Failed to create @/info.list: " + loop + "\n", false},
      {"info.list, dangling link", "info.list", kDanglingLink, 0,
       "vantrel: fatal: Failed to create @/info.list: " + loop + "\n", false},
      {"dtrace stream, link", "demuxed_dtrace", kLink, 0,
       "vantrel: fatal: Failed to create @/demuxed_dtrace: " + loop + "\n", false},
      {"dtrace stream, directory", "demuxed_dtrace", kDirectory, 0,
       "vantrel: fatal: Failed to create @/demuxed_dtrace: " + reason(EISDIR) + "\n", false},
      // The dtrace stream is open when this one fails: the fatal path closes
      // it and makes the marker.
      {"rtrace stream, link", "demuxed_rtrace", kLink, 0,
       "vantrel: fatal: Failed to create @/demuxed_rtrace: " + loop + "\n", true},
      {"rtrace stream, directory", "demuxed_rtrace", kDirectory, 0,
       "vantrel: fatal: Failed to create @/demuxed_rtrace: " + reason(EISDIR) + "\n", true},
      {"history, link", "output.hvs", kLink, 0,
       "vantrel: error: hvs_write: cannot write \"@/output.hvs\": " + loop +
           "\nvantrel: fatal: The history in \"@\" could not be written.\n",
       true},
      {"history, dangling link", "output.hvs", kDanglingLink, 0,
       "vantrel: error: hvs_write: cannot write \"@/output.hvs\": " + loop +
           "\nvantrel: fatal: The history in \"@\" could not be written.\n",
       true},
      {"history text, link", "output.hvs.txt", kLink, 0,
       "vantrel: error: hvs_write: cannot write \"@/output.hvs.txt\": " + loop +
           "\nvantrel: fatal: The history in \"@\" could not be written.\n",
       true},
      {"marker, directory", "demuxer.done", kDirectory, 0,
       "vantrel: fatal: Failed to create @/demuxer.done: " + reason(EISDIR) + "\n", false},
  };
  for (const Case& c : cases) {
    TempDir dest, elsewhere;
    const std::string planted = dest.file(c.name);
    const std::string victim = elsewhere.file("victim");
    ASSERT_TRUE(write_file(victim, std::string("precious")));
    if (c.plant == kLink) {
      ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    }
    if (c.plant == kDanglingLink) {
      ASSERT_EQ(symlink(elsewhere.file("created").c_str(), planted.c_str()), 0);
    }
    if (c.plant == kOthersFile) {
      ASSERT_TRUE(write_file(planted, std::string("theirs")));
      if (chown(planted.c_str(), 65534, 65534) != 0) continue;
    }
    if (c.plant == kDirectory) {
      ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
      ASSERT_TRUE(write_file(planted + "/keep", std::string("x")));
    }
    if (c.plant == kFifo) {
      ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
    }
    auto r = replay(dest.path(), c.limit);
    std::string message = c.message;
    for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@', at))
      message.replace(at, 1, dest.path());
    EXPECT_EQ(r.exit_status, 255) << c.label << "\n" << r.out << r.err;
    EXPECT_EQ(r.signal, 0) << c.label;
    EXPECT_EQ(r.out, message) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    // Nothing was written through a link, nor into another user's file.
    EXPECT_EQ(read_file(victim), "precious") << c.label;
    if (c.plant == kOthersFile) {
      EXPECT_EQ(read_file(planted), "theirs") << c.label;
    }
    EXPECT_FALSE(exists(elsewhere.file("created"))) << c.label;
    if (c.plant == kFifo) {
      struct stat st {};
      EXPECT_TRUE(lstat(planted.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.label;
    }
    if (c.plant != kDirectory || std::strcmp(c.name, "demuxer.done") != 0) {
      EXPECT_EQ(exists(dest.file("demuxer.done")), c.marker) << c.label;
    }
  }
}

// A close that fails (as on network storage that reports write-back errors
// there) is a failed output: the run ends naming the file, as a failed
// write does. The marker is made only once both streams are closed.
TEST_F(OutputFailures, AFailedCloseEndsTheRunNamingTheFile) {
  const std::string eio = reason(EIO);
  struct Case {
    const char* name;     // the file whose close fails
    std::string message;  // "@" is the destination
    bool marker;
  } cases[] = {
      {"demuxed_dtrace", "vantrel: fatal: Error writing to @/demuxed_dtrace: " + eio + "\n", false},
      {"demuxed_rtrace", "vantrel: fatal: Error writing to @/demuxed_rtrace: " + eio + "\n", false},
      {"vantrel_kernel_records.log",
       "vantrel: fatal: Error writing to @/vantrel_kernel_records.log: " + eio + "\n", true},
      {"demuxer.done", "vantrel: fatal: Failed to create @/demuxer.done: " + eio + "\n", true},
      {"info.list", "vantrel: fatal: Failed to create @/info.list: " + eio + "\n", false},
  };
  for (const Case& c : cases) {
    TempDir dest;
    auto r = replay(dest.path(), 0,
                    {std::string("LD_PRELOAD=") + VANTREL_CLOSE_FAULT,
                     std::string("VANTREL_FAIL_CLOSE=") + c.name});
    std::string message = c.message;
    for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@', at))
      message.replace(at, 1, dest.path());
    EXPECT_EQ(r.exit_status, 255) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, message) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(exists(dest.file("demuxer.done")), c.marker) << c.name;
  }
}

// A destination that cannot take the outputs is said as such, in one line,
// before anything else is tried (the replay directory here has nothing in
// it to read).
TEST(OutputDestination, ADestinationThatIsNotAWritableDirectoryIsSaidFirst) {
  TempDir base, empty;
  ASSERT_TRUE(write_file(base.file("file"), std::string("x")));
  ASSERT_EQ(mkdir(base.file("read-only").c_str(), 0555), 0);
  ASSERT_EQ(symlink(base.file("nowhere").c_str(), base.file("dangling").c_str()), 0);
  struct Case {
    const char* name;
    int error;
    bool needs_permissions;  // root writes to a read-only directory
  } cases[] = {
      {"missing", ENOENT, false},
      {"file", ENOTDIR, false},
      {"dangling", ENOENT, false},
      {"file/below", ENOTDIR, false},
      {"read-only", EACCES, true},
  };
  for (const Case& c : cases) {
    if (c.needs_permissions && geteuid() == 0) continue;
    const std::string dest = base.file(c.name);
    auto r = testsupport::run_child(VANTREL_BINARY,
                                    {VANTREL_BINARY, "-replay", empty.path(), "-dest_dir", dest});
    EXPECT_EQ(r.exit_status, 255) << c.name << r.err;
    EXPECT_EQ(r.out, "vantrel: fatal: The destination \"" + dest +
                         "\" is not a writable directory: " + reason(c.error) + "\n")
        << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  chmod(base.file("read-only").c_str(), 0755);
  EXPECT_FALSE(exists(base.file("read-only/vantrel_kernel_records.log")));
}

// A recording that is not there (a mistyped name) is named as the
// recording, also when it would be the destination too (no -dest_dir).
TEST(OutputDestination, AMissingRecordingIsNamedAsTheRecording) {
  TempDir base, dest;
  ASSERT_TRUE(write_file(base.file("file"), std::string("x")));
  struct Case {
    const char* name;
    bool withDest;
    int error;
  } cases[] = {
      {"typo", false, ENOENT},
      {"typo", true, ENOENT},
      {"file", false, ENOTDIR},
  };
  for (const Case& c : cases) {
    const std::string recording = base.file(c.name);
    std::vector<std::string> args = {VANTREL_BINARY, "-replay", recording};
    if (c.withDest) args.insert(args.end(), {"-dest_dir", dest.path()});
    auto r = testsupport::run_child(VANTREL_BINARY, args);
    EXPECT_EQ(r.exit_status, 255) << c.name << r.err;
    EXPECT_EQ(r.out, "vantrel: fatal: Failed to open " + recording +
                         "/demux_inputs.json: " + reason(c.error) + "\n")
        << c.name << " " << c.withDest;
    EXPECT_EQ(r.err, "") << c.name;
  }
  EXPECT_FALSE(exists(dest.file("vantrel_kernel_records.log")));
}

// The log's own ends: lines left for the exit handler that cannot be
// written make the status a failure with the message; a crash whose flush
// fails stays silent and still dies of its signal.
TEST(KernelLogWriteFailure, AtExitItIsSaidAndAtACrashNot) {
  const std::string probe = VANTREL_PROBE_DIR "/kernel_log_probe";
  struct Case {
    const char* mode;
    int status;
    int signal;
    bool message;
  } cases[] = {
      {"return", 255, 0, true},
      {"segv", -1, SIGSEGV, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("k.log");
    // Room for less than the first line.
    auto r = testsupport::run_child_file_limit(probe, {probe, path, c.mode}, 8,
                                               {"ASAN_OPTIONS=handle_segv=0:detect_leaks=0"});
    EXPECT_EQ(r.exit_status, c.status) << c.mode << r.err;
    EXPECT_EQ(r.signal, c.signal) << c.mode;
    EXPECT_EQ(r.err.find("Error writing to " + path + ": " + reason(EFBIG)) != std::string::npos,
              c.message)
        << c.mode << r.err;
  }
}

}  // namespace
