// Start-up and shutdown of the base library in real processes: the program
// name and path, and the teardown's trace in the host log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/hostlog_reader.h"

namespace {

namespace fs = std::filesystem;

// Each test runs this probe as a child process, so the name, path and teardown it reports belong
// to that child and not to the gtest process.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/switch_probe";

TEST(Startup, RelativeProgramPathGivesTheRunningExecutable) {
  // The child's argv[0] is a bare name without a directory, yet the second output line must be the
  // canonical path, so argv[0] alone can't supply it.
  auto r = testsupport::run_child(kProbe, {"switch_probe", "name"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "switch_probe\n" + fs::canonical(kProbe).string() + "\n");
}

TEST(Startup, ExeExtensionGoesInAnyCaseAndTheNameKeepsItsCase) {
  testsupport::TempDir dir;
  for (const char* name : {"Vantrel.EXE", "tool.exe", "plain.exec"}) {
    std::string exe = dir.file(name);
    fs::copy_file(kProbe, exe);
    auto r = testsupport::run_child(exe, {exe, "name"});
    std::string expected = name;
    // Comparing the last five characters keeps "plain.exec" whole, while the other two names lose
    // four: "Vantrel.EXE" is expected as "Vantrel".
    if (expected.size() > 4 && expected.substr(expected.size() - 5) != ".exec")
      expected.resize(expected.size() - 4);
    EXPECT_EQ(r.out, expected + "\n" + exe + "\n") << name;
  }
}

TEST(Startup, TeardownTracesOnceThenReturnsEarly) {
  testsupport::TempDir dir;
  auto r = testsupport::run_child(kProbe, {kProbe, "destruct", dir.path()},
                                  {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string rne;
  for (const auto& e : fs::directory_iterator(dir.path())) rne = e.path().string();
  ASSERT_FALSE(rne.empty());
  std::vector<std::string> trace;
  for (const auto& rec : hostlog_reader::read_file(rne).records())
    if (rec.name == "indgeninit") trace.push_back(rec.text);
  // The exact list holds two passes in order: the first ends in "returning", the second in
  // "returning early". A missing or extra trace record fails too.
  EXPECT_EQ(trace,
            (std::vector<std::string>{"gen_destruct: entered", "gen_destruct: returning",
                                      "gen_destruct: entered", "gen_destruct: returning early"}));
}

TEST(Startup, CommandLineGoesToTheHostLogWithoutItsSwitchOptions) {
  testsupport::TempDir dir;
  auto r =
      testsupport::run_child(kProbe, {kProbe, "args", "-QXRZExecCoreThreadCleanupFix", "a b", "x"},
                             {"ASAN_OPTIONS=detect_leaks=0", "QXR_RNE_DUMP_PATH=" + dir.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string rne;
  // The directory may also hold a _map.rne file, which is not the log that carries the records.
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().string().find("_map.rne") == std::string::npos) rne = e.path().string();
  std::vector<std::string> args;
  for (const auto& rec : hostlog_reader::read_file(rne).records())
    if (rec.name == "PROGRAM_ARGS") args.push_back(rec.text);
  // The argument with a space comes back in double quotes, and the -QXRZ option is gone from
  // between "args" and "a b".
  EXPECT_EQ(args, std::vector<std::string>{kProbe + " args \"a b\" x"});
}

}  // namespace
