// Version numbers from the stamp (the build's, and others given to a real
// process before anything reads it), and the installation's sequence number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/startup/indconfig.h"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/config_probe";

// Starts a new process per call and returns its standard output. Commands run in the order given,
// so "stamp" with its text must come before "version"; it answers "ok" on a line of its own.
std::string version_line(const std::vector<std::string>& cmds) {
  std::vector<std::string> args = {kProbe};
  args.insert(args.end(), cmds.begin(), cmds.end());
  return testsupport::run_child(kProbe, args).out;
}

TEST(Version, TheBuildsStamp) {
  // parsed, major.minor.patch, major, [full], [plain]
  EXPECT_EQ(version_line({"version"}),
            "1 2023.5.4 2023 [V2023.5.4] [" + std::string(gen_version_stamp) + "]\n");
  // Searching backwards from position 0 can match just there, which makes this a prefix test.
  EXPECT_EQ(std::string(gen_version_stamp).rfind("Version 2023.5.4 ", 0), 0u);
}

TEST(Version, StampsParsedAndShown) {
  // The first number tells whether parsing succeeded. Missing parts become 0, and a zero patch is
  // left out of the short form, so 4.2.0 shows as V4.2. "0x10" is read as hexadecimal 16. A bad
  // patch keeps 3.9 but clears the flag; a stamp with no usable major falls back to 7.0.0.
  struct Case {
    const char* stamp;
    const char* line;
  } cases[] = {
      {"Version 5.1  ", "1 5.1.0 5 [V5.1] [Version 5.1  ]"},
      {"VERSION 6.1.2\t", "1 6.1.2 6 [V6.1.2] [VERSION 6.1.2\t]"},
      {"4.2.0", "1 4.2.0 4 [V4.2] [4.2.0]"},
      {"tool 3.9.7", "1 3.9.7 3 [V3.9.7] [tool 3.9.7]"},
      {"rel 0x10.2.3", "1 16.2.3 16 [V16.2.3] [rel 0x10.2.3]"},
      {"tool 3.9.-2", "0 3.9.0 3 [V3.9] [tool 3.9.-2]"},
      {"build 12", "1 12.0.0 12 [V12.0] [build 12]"},
      {"0.5", "0 7.0.0 7 [V7.0] [0.5]"},
      {"abc", "0 7.0.0 7 [V7.0] [abc]"},
      {"   ", "0 7.0.0 7 [V7.0] [Version 7.0]"},
      {"(null)", "0 7.0.0 7 [V7.0] [Version 7.0]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(version_line({"stamp", c.stamp, "version"}), "ok\n" + std::string(c.line) + "\n")
        << c.stamp;
}

TEST(Version, LongStampCutInTheFullText) {
  std::string digits(200, '9');
  std::string out = version_line({"stamp", "Version 1." + digits, "version"});
  size_t open = out.find(" [V1.");
  ASSERT_NE(open, std::string::npos) << out;
  // The 2 takes off the blank and the opening bracket found by the search.
  size_t close = out.find(']', open);
  EXPECT_EQ(close - open - 2, 121u);  // "V" and at most 120 characters
}

TEST(Version, ReleaseSequenceNumbers) {
  EXPECT_EQ(gen_sequence_for_release("v50"), 149);
  EXPECT_EQ(gen_sequence_for_release("v54"), 219);
  // An unknown release and a null name both get a number above those of the known releases.
  EXPECT_EQ(gen_sequence_for_release("v99"), 1000000);
  EXPECT_EQ(gen_sequence_for_release(nullptr), 1000000);
}

TEST(Version, SequenceNumberOfTheInstallation) {
  // ".comp_sequence" wins whenever it exists. With "-4" there, the result is the built-in 149 and
  // not the 77 from ".sequence".
  struct Case {
    const char* comp;      // ".comp_sequence", or null for none
    const char* sequence;  // ".sequence", or null for none
    const char* expect;
  } cases[] = {
      {nullptr, nullptr, "149"}, {"305\n", nullptr, "305"}, {"305", "77", "305"},
      {nullptr, "77\n", "77"},   {"0\n", nullptr, "149"},   {"-4\n", "77", "149"},
      {"x\n", nullptr, "149"},
  };
  for (const Case& c : cases) {
    TempDir d;
    fs::create_directories(d.file("inst/defaults"));
    if (c.comp != nullptr) std::ofstream(d.file("inst/defaults/.comp_sequence")) << c.comp;
    if (c.sequence != nullptr) std::ofstream(d.file("inst/defaults/.sequence")) << c.sequence;
    // The probe runs as a copy beside "defaults", so that it finds the files written above. Asking
    // twice checks that the answer stays the same.
    const std::string probe = d.file("inst/config_probe");
    fs::copy_file(kProbe, probe);
    auto r = testsupport::run_child(probe, {probe, "seq", "seq"});
    EXPECT_EQ(r.out, std::string(c.expect) + "\n" + c.expect + "\n")
        << (c.comp ? c.comp : "-") << " " << (c.sequence ? c.sequence : "-");
  }
}

}  // namespace
