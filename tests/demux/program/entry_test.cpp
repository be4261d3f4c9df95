// The program's entry and fatal paths, run as real processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child.h"

namespace {

using testsupport::run_child;

const char* const kStandalone = "Error: vantrel may not be run as a standalone program.\n";

TEST(ProgramEntry, ReplayArgumentScan) {
  testsupport::TempDir dir;
  // An empty replay directory: the replay starts and finds no inputs.
  const std::string no_inputs =
      "vantrel: fatal: Failed to open " + dir.file("demux_inputs.json") + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 0, kStandalone},
      {{"-replay"}, 0, kStandalone},            // no value: ignored
      {{"x", "y", "-replay"}, 0, kStandalone},  // the same at the end
      {{"-dest_dir", dir.path()}, 0, kStandalone},
      {{"-REPLAY", dir.path()}, 255, no_inputs},  // any case
      // The destination is tried first: "d" is not there.
      {{"-dest_dir", "d", "-Replay", dir.path()},
       255,
       "vantrel: fatal: The destination \"d\" is not a writable directory: No such file or "
       "directory\n"},
      {{"-dest_dir", dir.path(), "-Replay", dir.path()}, 255, no_inputs},
      {{"-connect_servicerouter"}, 0, kStandalone},  // the option wants a value
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VANTREL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_child(VANTREL_BINARY, argv);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_status, c.status) << label << r.err;
    EXPECT_EQ(r.out, c.out) << label;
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
