// The program's entry and fatal paths, run as real processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child.h"

namespace {

using testsupport::run_child;

const char* const kStandalone = "Error: vantrel may not be run as a standalone program.\n";

// An option left without its value is refused with the usage: a replay
// with it gone would write into the recording itself ("-dest_dir $OUT"
// with OUT empty). An option replay mode does not know is said and
// ignored.
TEST(ProgramEntry, ReplayArgumentScan) {
  testsupport::TempDir dir;
  // An empty replay directory: the replay starts and finds no inputs.
  const std::string no_inputs =
      "vantrel: fatal: Failed to open " + dir.file("demux_inputs.json") + "\n";
  auto usage = [](const std::string& option) {
    return "Error: " + option + " needs a value.\nUsage: vantrel -replay DIR [-dest_dir OUT]\n";
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 0, kStandalone},
      {{"-replay"}, 2, usage("-replay")},
      {{"x", "y", "-replay"}, 2, usage("-replay")},  // the same at the end
      {{"-replay", dir.path(), "-dest_dir"}, 2, usage("-dest_dir")},
      {{"-dest_dir", dir.path()}, 0, kStandalone},
      {{"-REPLAY", dir.path()}, 255, no_inputs},  // any case
      // The destination is tried first: "d" is not there.
      {{"-dest_dir", "d", "-Replay", dir.path()},
       255,
       "vantrel: fatal: The destination \"d\" is not a writable directory: No such file or "
       "directory\n"},
      {{"-dest_dir", dir.path(), "-Replay", dir.path()}, 255, no_inputs},
      {{"-replay", dir.path(), "-dest-dir", "d"},
       255,
       "vantrel: warning: unknown option \"-dest-dir\" is ignored\n" + no_inputs},
      {{"-connect_servicerouter"}, 2, usage("-connect_servicerouter")},  // it wants a value
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VANTREL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_child(VANTREL_BINARY, argv);
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    EXPECT_EQ(r.exit_status, c.status) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, "") << label;
  }
}

TEST(ProgramEntry, ServiceModeIsChosenByTheRouterOptions) {
  for (const char* option : {"-connect_servicerouter", "-sr_connect_servicerouter_host",
                             "-sr_connect_servicerouter_port"}) {
    // Nothing answers there: the service-router start-up fails, which ends
    // the program with status 1 (a replay would have run instead).
    auto r = run_child(VANTREL_BINARY, {VANTREL_BINARY, option, "1", "-replay", "/tmp"});
    EXPECT_EQ(r.exit_status, 1) << option;
    EXPECT_EQ(r.err, "vantrel: error: Unable to connect to ServiceRouter who launched us.\n")
        << option;
    EXPECT_EQ(r.out, "") << option;
  }
}

const std::string kProbe = VANTREL_PROBE_DIR "/demux_probe";

TEST(FatalPaths, FatalErrorEndsWithStatus255AndItsText) {
  auto r = run_child(kProbe, {kProbe, "fatal"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.err, "demux_probe: fatal: boom 7\n");
}

// A fatal text with the system error is never eaten by the warning budget.
TEST(FatalPaths, FatalWithSystemTextAfter250Warnings) {
  auto r = run_child(kProbe, {kProbe, "warnings-then-perror", "250"});
  EXPECT_EQ(r.exit_status, 255);
  std::string want;
  for (int i = 1; i <= 199; ++i) want += "demux_probe: warning: w" + std::to_string(i) + "\n";
  want += "demux_probe: warning: Suppressing additional vantrel warnings.\n";
  want += "demux_probe: fatal: Error writing to out: No such file or directory\n";
  EXPECT_EQ(r.err, want);
}

TEST(FatalPaths, FatalWithSystemTextInTheLookAheadPass) {
  auto r = run_child(kProbe, {kProbe, "lookahead-perror"});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.err, "demux_probe: fatal: Error rewriting out: No such file or directory\n");
}

}  // namespace
