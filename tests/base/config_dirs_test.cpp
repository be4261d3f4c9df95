// Installation and configuration directories, found by a real process
// placed in fixture trees: redirected, source-tree and plain installations,
// the marker, the user configuration directory and the file search.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/startup/indconfig.h"
#include "support/child.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The program run in the fixture trees. It takes a list of commands with their arguments and
// prints a line for a command's result; noinit prints none.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/config_probe";

// Takes over a string returned by the library: copies it, then releases it with gen_free_hook.
// Null turns into a visible text, so a comparison fails readably instead of crashing.
std::string take(char* s) {
  std::string out = s != nullptr ? s : "(null)";
  gen_free_hook(s);
  return out;
}

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // ASSERT_TRUE returns from this helper alone; the calling test goes on with the failure
  // recorded.
  ASSERT_TRUE(testsupport::write_file(path, text)) << path;
}

// True for directories as well as files. stat follows links, so a dangling link counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after a hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A fixture tree under a fresh directory; the probe is copied into it so
// that its program directory lies in the tree.
class Tree {
 public:
  Tree() {
    char buf[PATH_MAX];
    // Links in the temporary path are resolved, so expected paths are spelled physically; if
    // realpath fails, the path is used as it came.
    root_ = ::realpath(dir_.path().c_str(), buf) != nullptr ? buf : dir_.path();
  }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void mkdir(const std::string& rel) const { fs::create_directories(at(rel)); }
  void file(const std::string& rel, const std::string& text = "x\n") const {
    write_file(at(rel), text);
  }
  // Places the probe in directory rel; its path.
  std::string probe(const std::string& rel) const {
    // copy_file does not create parent directories, so the target directory must exist first.
    mkdir(rel);
    std::string p = at(rel + "/config_probe");
    fs::copy_file(kProbe, p, fs::copy_options::overwrite_existing);
    return p;
  }
  // Runs the probe with commands; the user's directories stay inside the tree.
  testsupport::ChildResult run(const std::string& probe, const std::vector<std::string>& cmds,
                               std::vector<std::string> env = {}) const {
    // The first argument is the program's own path, as argv[0]; start-up needs it to find the
    // program directory.
    std::vector<std::string> args = {probe};
    args.insert(args.end(), cmds.begin(), cmds.end());
    // With this value the default user directory is xdg/QXR inside the tree, which the UserConfig
    // tests expect.
    env.push_back("XDG_CONFIG_HOME=" + at("xdg"));
    env.push_back("HOME=" + at("home"));
    return testsupport::run_child(probe, args, env);
  }
  // The expected output for a list of results, with a newline after the last one as well.
  std::string lines(std::initializer_list<std::string> l) const {
    std::string out;
    for (const std::string& s : l) out += s + "\n";
    return out;
  }

 private:
  TempDir dir_;
  std::string root_;
};

// ---------------------------------------------------------------- installation layouts

TEST(InstallDirs, RedirectionFileNamesTheInstallation) {
  Tree t;
  std::string probe = t.probe("bin");
  // The text is relative to the directory that holds the file, a backslash separates path parts,
  // and the CR LF is dropped: bin and ..\tools give tools.
  t.file("bin/.redirect_host32", "..\\tools\r\n");
  t.mkdir("tools");
  auto r = t.run(probe, {"install", "2", "install", "3", "install", "4", "instcfg", "2", "sitedef",
                         "4", "instcfg4", "target", "progdir", "progpath"});
  // Types 2, 3 and 4 all lead to the redirected tree. The program directory and program path stay
  // in bin, since redirection moves the installation and not the program.
  EXPECT_EQ(r.out, t.lines({t.at("tools"), t.at("tools"), t.at("tools"), t.at("tools/config"),
                            t.at("tools/defaults"), t.at("tools/config"), t.at("tools/target"),
                            t.at("bin"), t.at("bin/config_probe")}));
  EXPECT_EQ(r.err, "");
}

TEST(InstallDirs, SourceTreeLayout) {
  Tree t;
  std::string probe = t.probe("bin");
  // A src directory beside bin, with target and configuration in it, makes the configuration and
  // target lookups go there, while the installation directory remains bin.
  t.mkdir("src/target");
  t.mkdir("src/configuration");
  auto r =
      t.run(probe, {"install", "2", "instcfg", "2", "sitedef", "2", "instcfg4", "target", "ide"});
  // qxr_internal and defaults do not exist yet, so these lookups return a path without requiring
  // the directory.
  EXPECT_EQ(r.out, t.lines({t.at("bin"), t.at("src/configuration/qxr_internal"),
                            t.at("src/configuration/defaults"),
                            t.at("src/configuration/qxr_internal"), t.at("src/target"), "no"}));
  // The answer to ide changes from no to yes with this one file in the site defaults directory.
  // The second run is a new process, so nothing remembered from the first can hide the change.
  t.file("src/configuration/defaults/.ide_sequence");
  EXPECT_EQ(t.run(probe, {"ide"}).out, "yes\n");
}

TEST(InstallDirs, PlainInstallation) {
  Tree t;
  std::string probe = t.probe("inst");
  // Here target and defaults lie directly in the program's directory. The config directory is
  // never created, yet its path is still returned.
  t.mkdir("inst/target");
  t.mkdir("inst/defaults");
  auto r =
      t.run(probe, {"install", "2", "instcfg", "3", "sitedef", "2", "target", "ide", "marker"});
  EXPECT_EQ(r.out, t.lines({t.at("inst"), t.at("inst/config"), t.at("inst/defaults"),
                            t.at("inst/target"), "no", "no"}));
  t.file("inst/defaults/.ide_sequence");
  EXPECT_EQ(t.run(probe, {"ide"}).out, "yes\n");
}

TEST(InstallDirs, UnsupportedTypesWarnOnce) {
  Tree t;
  std::string probe = t.probe("bin");
  // Each unsupported type is asked for twice, so the counts below show that a function warns the
  // first time and then returns null silently. The closing install 2 shows that a supported type
  // still works afterwards.
  auto r = t.run(probe, {"install", "5", "install", "5", "instcfg", "1", "instcfg", "1", "sitedef",
                         "0", "sitedef", "0", "install", "2"});
  EXPECT_EQ(r.out,
            t.lines({"(null)", "(null)", "(null)", "(null)", "(null)", "(null)", t.at("bin")}));
  EXPECT_EQ(count(r.err, "gen_getinstalldir(): Unsupported install type"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "gen_getinstallconfigdir(): Unsupported install type"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "gen_getsitedefaultconfigdir(): Unsupported install type"), 1u) << r.err;
}

TEST(InstallDirs, WithoutStartUpThereIsNoneAndOneWarning) {
  Tree t;
  std::string probe = t.probe("bin");
  // noinit skips start-up. Types 2 and 4 both fail, but the single warning covers them together:
  // it is given once per process, not once per type.
  auto r = t.run(probe, {"noinit", "install", "2", "install", "4", "install", "2"});
  EXPECT_EQ(r.out, "(null)\n(null)\n(null)\n");
  EXPECT_EQ(count(r.err,
                  "gen_getinstalldir(): for (null) returns NULL\n\tmost likely gen_init() was "
                  "not called with the correct argv[0] value"),
            1u)
      << r.err;
}

TEST(InstallDirs, MarkerLetsTheToolsDirectoryBeSet) {
  Tree t;
  std::string probe = t.probe("bin");
  t.mkdir("other");
  // Without the marker the program directory is final.
  auto r = t.run(probe, {"setinstall", t.at("other"), "install", "2"});
  EXPECT_EQ(r.out, t.lines({"false", t.at("bin")}));

  // With the marker present the directory may be set, but just once. After other is accepted,
  // other/. names the same directory and gives true, while going back to bin gives false.
  t.file("bin/.rtos_is_kelvarion");
  r = t.run(probe, {"marker", "install", "2", "setinstall", t.at("other"), "install", "2", "target",
                    "setinstall", t.at("other") + "/.", "setinstall", t.at("bin")});
  // The target directory follows the newly set installation: other gives other/target.
  EXPECT_EQ(r.out, t.lines({"yes", t.at("bin"), "true", t.at("other"), t.at("other/target"), "true",
                            "false"}));
}

// ---------------------------------------------------------------- user configuration

TEST(UserConfig, EnvironmentOrApplicationData) {
  Tree t;
  std::string probe = t.probe("bin");
  // A null value stands for set/here inside the tree, whose path is known only at run time. The
  // empty string is passed on as it is and must act like an unset variable.
  struct Case {
    const char* value;
    std::string dir;
  } cases[] = {{"", t.at("xdg/QXR")}, {nullptr, t.at("set/here")}};
  for (const Case& c : cases) {
    std::string value = c.value != nullptr ? c.value : t.at("set/here");
    auto r = t.run(probe, {"user", "0", "uver", "0"}, {"QXR_VAL_CFG_DIR=" + value});
    // The probe prints the directory, a bar and the error text, with a dash for no error. The
    // version directory is the user directory plus v2023.
    EXPECT_EQ(r.out, t.lines({c.dir + "|-", c.dir + "/v2023|-"})) << value;
    EXPECT_EQ(r.err, "");
  }
}

TEST(UserConfig, VariableIsReadOnEveryCallAndOverridesASetDirectory) {
  Tree t;
  std::string probe = t.probe("bin");
  // The variable starts empty, so the first answer is the default xdg/QXR. Once it is set to a,
  // setting the directory to b succeeds but a is still returned, before and after release. With
  // the variable emptied again and b set once more, b and b/v2023 come back.
  auto r = t.run(probe, {"user",    "0",
                         "setenv",  "QXR_VAL_CFG_DIR",
                         t.at("a"), "user",
                         "0",       "setuser",
                         t.at("b"), "user",
                         "0",       "uver",
                         "0",       "release",
                         "user",    "0",
                         "setenv",  "QXR_VAL_CFG_DIR",
                         "",        "setuser",
                         t.at("b"), "user",
                         "0",       "uver",
                         "0"},
                 {"QXR_VAL_CFG_DIR="});
  EXPECT_EQ(r.out, t.lines({t.at("xdg/QXR") + "|-", "ok", t.at("a") + "|-", "ok", t.at("a") + "|-",
                            t.at("a/v2023") + "|-", "ok", t.at("a") + "|-", "ok", "ok",
                            t.at("b") + "|-", t.at("b/v2023") + "|-"}));
}

TEST(UserConfig, CreatedOnceButTheVersionDirectoryEveryTime) {
  Tree t;
  std::string probe = t.probe("bin");
  const std::string cfg = t.at("cfg");
  // The argument 1 asks for the directory to be created. After the removal the second user call
  // reports no error but does not create it again, so making v2023 fails for want of its parent.
  auto r = t.run(probe, {"user", "1", "rmdir", cfg, "user", "1", "uver", "1"},
                 {"QXR_VAL_CFG_DIR=" + cfg});
  EXPECT_EQ(r.out,
            t.lines({cfg + "|-", "removed", cfg + "|-",
                     cfg + "/v2023|Couldn't create user config directory: " + cfg + "/v2023"}));
  EXPECT_FALSE(exists(cfg));

  // A new process starts with cfg missing. uver does not create the parent and fails; the user
  // call after it creates cfg, and the next run depends on that.
  r = t.run(probe, {"uver", "1", "user", "1"}, {"QXR_VAL_CFG_DIR=" + cfg});
  EXPECT_EQ(r.out, t.lines({cfg + "/v2023|Couldn't create user config directory: " + cfg + "/v2023",
                            cfg + "|-"}));
  // With cfg left by the run before, v2023 can be created below it.
  r = t.run(probe, {"user", "1", "uver", "1"}, {"QXR_VAL_CFG_DIR=" + cfg});
  EXPECT_EQ(r.out, t.lines({cfg + "|-", cfg + "/v2023|-"}));
  EXPECT_TRUE(exists(cfg + "/v2023"));

  // A directory that cannot be made is still returned.
  t.file("plain");
  // A regular file stands where the parent directory would have to be, so creation must fail.
  r = t.run(probe, {"user", "1"}, {"QXR_VAL_CFG_DIR=" + t.at("plain/sub")});
  EXPECT_EQ(r.out, t.at("plain/sub") +
                       "|Couldn't create user config directory: " + t.at("plain/sub") + "\n");
}

// ---------------------------------------------------------------- searching

TEST(ConfigSearch, OrderOfTheDirectories) {
  Tree t;
  std::string probe = t.probe("inst");
  // The files are spread so that the path found tells which directory came first: c.cfg lies in
  // inst/config, inst/defaults and extra, while a.cfg lies in the user directory and inst/config.
  t.mkdir("inst/target");
  t.file("cfg/a.cfg");
  t.file("cfg/v2023/b.cfg");
  t.file("inst/config/a.cfg");
  t.file("inst/config/c.cfg");
  t.file("inst/defaults/c.cfg");
  t.file("inst/defaults/d.cfg");
  // A directory with a file's name: the file searches must pass over it, though findinst does
  // return directories.
  t.mkdir("inst/defaults/dir.cfg");
  t.file("extra/e.cfg");
  t.file("extra/c.cfg");
  const std::string extra = t.at("extra");
  // The flag 1 leaves out the user and installation configuration directories: a.cfg is then not
  // found, and c.cfg comes from inst/defaults instead of inst/config. In the type list 5,4 the
  // unsupported 5 is passed over, and an empty list, written as a dash, finds nothing. findlist
  // takes two further directories, one searched before the standard ones and one after: c.cfg is
  // found in extra when extra comes first, but in inst/config when it comes last.
  struct Case {
    std::vector<std::string> cmd;
    std::string found;
  } cases[] = {
      {{"findcfg", "2", "0", "b.cfg", "4"}, t.at("cfg/v2023/b.cfg")},
      {{"findcfg", "2", "0", "a.cfg", "4"}, t.at("cfg/a.cfg")},
      {{"findcfg", "2", "1", "a.cfg", "4"}, "(null)"},
      {{"findcfg", "2", "0", "c.cfg", "4"}, t.at("inst/config/c.cfg")},
      {{"findcfg", "2", "1", "c.cfg", "4"}, t.at("inst/defaults/c.cfg")},
      {{"findcfg", "5,4", "0", "d.cfg", "4"}, t.at("inst/defaults/d.cfg")},
      {{"findcfg", "-", "0", "a.cfg", "4"}, "(null)"},
      {{"findcfg", "2", "0", "x.cfg", "4"}, "(null)"},
      {{"findcfg", "2", "0", t.at("inst/defaults/d.cfg"), "4"}, t.at("inst/defaults/d.cfg")},
      {{"findcfg", "2", "0", t.at("inst/defaults/dir.cfg"), "0"}, "(null)"},
      {{"findcfg", "2", "0", t.at("inst/defaults/none.cfg"), "0"}, "(null)"},
      {{"findcfgin", "2", extra, "1", "c.cfg", "4"}, t.at("extra/c.cfg")},
      {{"findcfgin", "2", extra, "0", "a.cfg", "4"}, t.at("cfg/a.cfg")},
      {{"findcfgin", "-", "-", "0", "c.cfg", "4"}, "(null)"},
      {{"findinst", "2", "config", "0"}, t.at("inst/config")},
      {{"findinst", "4", "target", "0"}, t.at("inst/target")},
      {{"findlist", "dir.cfg", "0", "0", "-", "-"}, "(null)"},
      {{"findlist", "c.cfg", "4", "0", extra, "-"}, t.at("extra/c.cfg")},
      {{"findlist", "c.cfg", "4", "0", t.at("nowhere"), extra}, t.at("inst/config/c.cfg")},
      {{"findlist", "c.cfg", "4", "1", t.at("nowhere"), extra}, t.at("inst/defaults/c.cfg")},
      {{"findlist", "e.cfg", "4", "1", "-", extra}, t.at("extra/e.cfg")},
      {{"findlist", "a.cfg", "4", "1", "-", "-"}, "(null)"},
  };
  // A case runs in its own process, so no directory remembered from one search can affect the
  // next.
  for (const Case& c : cases) {
    auto r = t.run(probe, c.cmd, {"QXR_VAL_CFG_DIR=" + t.at("cfg")});
    std::string what;
    for (const std::string& s : c.cmd) what += s + " ";
    EXPECT_EQ(r.out, c.found + "\n") << what;
    EXPECT_EQ(r.exit_status, 0) << what;
  }
}

TEST(ConfigSearch, CfgFileAndOverride) {
  TempDir d;
  const std::string dir = d.path();
  // No file exists yet, and a path is returned all the same. With the first flag off the name is
  // qxr.cfg; with it on, the extension is replaced, so board.x and board both give board.cfg.
  EXPECT_EQ(take(gen_find_cfg_file(dir.c_str(), "board.x", false, false)), dir + "/qxr.cfg");
  EXPECT_EQ(take(gen_find_cfg_file(dir.c_str(), "board.x", true, false)), dir + "/board.cfg");
  EXPECT_EQ(take(gen_find_cfg_file(dir.c_str(), "board", true, true)), dir + "/board.cfg");
  // Now that qxr.cfg exists and board.cfg does not, the existing general file wins over the
  // missing specific one.
  write_file(dir + "/qxr.cfg", "");
  EXPECT_EQ(take(gen_find_cfg_file(dir.c_str(), "board.x", true, true)), dir + "/qxr.cfg");
  // The override directory is consulted when the last flag is set, and goes before qxr.cfg;
  // without the flag the result is qxr.cfg again.
  write_file(dir + "/override/board.cfg", "");
  EXPECT_EQ(take(gen_find_cfg_file(dir.c_str(), "board.x", true, true)),
            dir + "/override/board.cfg");
  EXPECT_EQ(take(gen_find_cfg_file(dir.c_str(), "board.x", true, false)), dir + "/qxr.cfg");
}

// ---------------------------------------------------------------- host tools and types

TEST(HostTools, SixtyFourBitToolsAndRedirection) {
  Tree t;
  std::string probe = t.probe("bin");
  t.file("bin/host64/tool1", "#!/bin/sh\n");
  ::chmod(t.at("bin/host64/tool1").c_str(), 0755);
  // This file has no execute permission, so the 64-bit lookup falls back to bin/plain. tool1 is
  // executable and is found in host64, but just when the flag 1 asks for it.
  t.file("bin/host64/plain", "");
  // Relative to bin, which holds the file, ../tt gives tt; the target need not exist.
  t.file("bin/.redirect_tools", "../tt\n");
  auto r =
      t.run(probe,
            {"tool", "tool1", "1", "tool", "tool1", "0", "tool", "plain", "1", "redirtools",
             t.at("bin"), "0", "redirtools", t.at("bin"), "1", "redirtools", t.at("inst"), "0"},
            {"QXR_REDIRECT_TOOLS_PATH=/opt/elsewhere"});
  // The variable replaces the file's target when the flag is 0 and is ignored when it is 1. For
  // inst, which has no redirection file, the answer is null even with the variable set.
  EXPECT_EQ(r.out, t.lines({t.at("bin/host64/tool1"), t.at("bin/tool1"), t.at("bin/plain"),
                            "/opt/elsewhere", t.at("tt"), "(null)"}));
  // An empty variable counts as unset, so the file's target applies.
  r = t.run(probe, {"redirtools", t.at("bin"), "0"}, {"QXR_REDIRECT_TOOLS_PATH="});
  EXPECT_EQ(r.out, t.at("tt") + "\n");
}

TEST(HostTypes, NamesAndNumbers) {
  EXPECT_STREQ(gen_host_platform_dir(), "linux64");
  EXPECT_TRUE(gen_is_host64());
  // The mapping is not one to one: 56 and 67 are both linux, 55 and 68 both windows. A number
  // outside the table gives Unknown, while 0 gives an empty name.
  struct {
    int32_t number;
    const char* name;
  } names[] = {{0, ""},         {24, "hppa"},  {56, "linux"},   {12, "solaris"},
               {55, "windows"}, {67, "linux"}, {68, "windows"}, {99, "Unknown"}};
  for (const auto& c : names) EXPECT_STREQ(gen_host_type_name(c.number), c.name) << c.number;
  // Back from a name, linux gives 56 and windows 55. Aliases such as win32 and linux86 are
  // accepted, letter case matters, and null or an unknown name gives -1.
  struct {
    const char* name;
    int32_t number;
  } numbers[] = {{"", 0},         {"linux", 56},    {"windows", 55}, {"hppa", 24}, {"win32", 55},
                 {"linux86", 56}, {"solaris2", 12}, {"Linux", -1},   {"mac", -1},  {nullptr, -1}};
  for (const auto& c : numbers)
    EXPECT_EQ(gen_host_type_from_name(c.name), c.number) << (c.name ? c.name : "null");
}

}  // namespace
