// Switch files and the group file, read from real files in fake user,
// installation-configuration and site-defaults directories.
#include "switches/xswitch_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/files/genprog.h"
#include "base/memory/indgen.h"
#include "base/startup/indconfig.h"
#include "base/startup/indgeninit.h"
#include "support/child.h"
#include "support/message_log.h"
#include "switches/xswitch.h"

namespace {

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class SwitchFiles : public testing::Test {
 protected:
  void SetUp() override {
    XSwitch_InitDefaults();
    for (const char* d : {"/prog", "/prog/config", "/prog/defaults", "/user"}) {
      ::mkdir((root_.path() + d).c_str(), 0755);
    }
    const char* old_name = gen_get_program_name();
    // Asked only once the program is known (it warns otherwise).
    const char* old_dir = old_name != nullptr ? gen_getprogdir() : nullptr;
    saved_progdir_ = old_dir != nullptr ? old_dir : "";
    saved_name_ = old_name != nullptr ? old_name : "";
    gen_setprogdir(prog().c_str());
    gen_set_program_name("vantrel");
    ::setenv("QXR_VAL_CFG_DIR", user().c_str(), 1);
    // Each test has its own tree: the base library looks its directories up
    // again.
    gen_reset_config_dirs();
    char* u = gen_get_user_name();
    user_name_ = u != nullptr ? u : "";
    gen_free_hook(u);
    a_ = name(787);
    b_ = name(187);
    c_ = name(4201);
  }
  void TearDown() override {
    ::unsetenv("QXR_VAL_CFG_DIR");
    if (!saved_progdir_.empty()) gen_setprogdir(saved_progdir_.c_str());
    gen_set_program_name(saved_name_.empty() ? nullptr : saved_name_.c_str());
    gen_reset_config_dirs();
    XSwitch_InitDefaults();
  }
  static std::string name(int32_t index) { return XSwitch_NameFromIndex(index); }
  std::string prog() const { return root_.path() + "/prog"; }
  std::string user() const { return root_.path() + "/user"; }
  std::string config() const { return prog() + "/config"; }
  std::string defaults() const { return prog() + "/defaults"; }

  testsupport::TempDir root_;
  std::string saved_progdir_, saved_name_, user_name_;
  std::string a_, b_, c_;
};

TEST_F(SwitchFiles, XswLines) {
  std::string path = user() + "/t.xsw";
  write(path, "# " + a_ + " 1\n\n   \n" + a_ + " 5\n" + b_ + "\toff\n" + c_ +
                  "   \nNoSuchSwitchAtAll 1\n  4201 -3\n" + "\n");
  xswitch_values[787] = 0;
  xswitch_values[187] = 1;
  xswitch_values[4201] = 0;
  testsupport::MessageLog log;
  XSwitch_LoadXswFile(path.c_str());
  EXPECT_EQ(xswitch_values[787], 1);   // "5"
  EXPECT_EQ(xswitch_values[187], 0);   // "off": no digits
  EXPECT_EQ(xswitch_values[4201], 1);  // the bare name was ignored; the number line set it
  EXPECT_EQ(log.joined(), "4:Ignoring unknown option \"NoSuchSwitchAtAll\" in \"" + path + "\"");
  log.clear();
  XSwitch_LoadXswFile((user() + "/missing.xsw").c_str());  // silent
  EXPECT_EQ(log.joined(), "");
}

TEST_F(SwitchFiles, LaterDirectoriesOverrideEarlierOnes) {
  // Program directory, site defaults, installation configuration, user.
  write(prog() + "/vantrel.xsw", a_ + " 1\n" + b_ + " 1\n" + c_ + " 1\n");
  write(defaults() + "/vantrel.xsw", b_ + " 0\n");
  write(config() + "/vantrel.xsw", c_ + " 0\n");
  write(user() + "/vantrel.xsw", a_ + " 0\n" + b_ + " 1\n");
  xswitch_values[787] = xswitch_values[187] = xswitch_values[4201] = 0;
  XSwitch_LoadSwitchFiles();
  EXPECT_EQ(xswitch_values[787], 0);   // user over program directory
  EXPECT_EQ(xswitch_values[187], 1);   // user over site defaults
  EXPECT_EQ(xswitch_values[4201], 0);  // installation configuration over program directory
}

// The base library caches the directories it finds; after the program moves
// to another tree, the reset makes it look again.
TEST_F(SwitchFiles, AnotherTreeAfterTheReset) {
  write(config() + "/vantrel.xsw", a_ + " 1\n");
  xswitch_values[787] = xswitch_values[187] = 0;
  XSwitch_LoadSwitchFiles();
  EXPECT_EQ(xswitch_values[787], 1);

  testsupport::TempDir other;
  for (const char* d : {"/config", "/user"}) ::mkdir((other.path() + d).c_str(), 0755);
  write(other.path() + "/config/vantrel.xsw", a_ + " 0\n");
  write(other.path() + "/user/vantrel.xsw", b_ + " 1\n");
  gen_setprogdir(other.path().c_str());
  ::setenv("QXR_VAL_CFG_DIR", (other.path() + "/user").c_str(), 1);
  gen_reset_config_dirs();
  XSwitch_LoadSwitchFiles();
  EXPECT_EQ(xswitch_values[787], 0);  // the other installation's configuration
  EXPECT_EQ(xswitch_values[187], 1);  // the other user directory
}

std::string groups_file(const std::string& groups, const std::string& switches) {
  return "groups {\n" + groups + "}\nswitches {\n" + switches + "}\n";
}

TEST_F(SwitchFiles, GroupEntriesMatchDirectlyOrThroughGroups) {
  if (user_name_.empty()) GTEST_SKIP() << "no login name";
  std::string upper = user_name_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string path = user() + "/xswitch_groups.udb";
  write(path,
        groups_file("  team { names = { \"someone\", \"" + user_name_ +
                        "\" } }\n"
                        "  other { names = { \"someone\" } }\n",
                    "  " + a_ + " { names = { \"" + upper + "\" }; value = 1 }\n" + "  " + b_ +
                        " { groups = { \"ghost\", \"team\" }; value = 0 }\n" + "  " + c_ +
                        " { groups = { \"other\" }; value = 1 }\n" +
                        "  UnknownDirect { names = { \"" + user_name_ + "\" }; value = 1 }\n" +
                        "  UnknownGroup { groups = { \"team\" }; value = 1 }\n"));
  xswitch_values[787] = 0;
  xswitch_values[187] = 1;
  xswitch_values[4201] = 0;
  testsupport::MessageLog log;
  XSwitch_LoadSwitchFiles();
  EXPECT_EQ(xswitch_values[787], 1);   // direct, other letter case
  EXPECT_EQ(xswitch_values[187], 0);   // through "team"; the missing group is passed over
  EXPECT_EQ(xswitch_values[4201], 0);  // user not in "other"
  // Only the direct match of an unknown name is reported.
  EXPECT_EQ(log.joined(), "4:Ignoring unknown option \"UnknownDirect\" in \"" + path + "\"");
}

TEST_F(SwitchFiles, FirstParsingGroupFileEndsTheSearch) {
  if (user_name_.empty()) GTEST_SKIP() << "no login name";
  std::string entry = "  " + a_ + " { names = { \"" + user_name_ + "\" }; value = 1 }\n";
  // The user's file is missing; the installation's is badly formed; the
  // site defaults' would set the switch but is never read.
  std::string bad = config() + "/xswitch_groups.udb";
  write(bad, "groups { }\n");
  write(defaults() + "/xswitch_groups.udb", groups_file("", entry));
  xswitch_values[787] = 0;
  testsupport::MessageLog log;
  XSwitch_LoadGroupsFiles();
  EXPECT_EQ(xswitch_values[787], 0);
  EXPECT_EQ(log.joined(), "4:" + bad + " exists but is badly formed.\n");

  // A file that does not parse is passed over like a missing one.
  write(bad, "groups { \n");
  log.clear();
  XSwitch_LoadGroupsFiles();
  EXPECT_EQ(xswitch_values[787], 1);
  EXPECT_FALSE(XSwitch_LoadGroupsFile(bad.c_str(), user_name_.c_str()));
  EXPECT_FALSE(XSwitch_LoadGroupsFile((user() + "/none.udb").c_str(), user_name_.c_str()));
}

TEST_F(SwitchFiles, NullUserMatchesNothing) {
  std::string path = user() + "/g.udb";
  write(path,
        groups_file("  team { names = { \"x\" } }\n",
                    "  " + a_ + " { names = { \"x\" }; groups = { \"team\" }; value = 1 }\n"));
  xswitch_values[787] = 0;
  EXPECT_TRUE(XSwitch_LoadGroupsFile(path.c_str(), nullptr));
  EXPECT_EQ(xswitch_values[787], 0);
}

}  // namespace
