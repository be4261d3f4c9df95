// Program location and environment: the program directory from a real
// process, program search, full paths, roots and containment, host names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::TempDir;

// The probe runs as a process of its own, so start-up, environment and working directory can
// differ from case to case without touching this test program. The argument after the program name
// picks the scenario.
const std::string kProbeDir = VANTREL_PROBE_DIR;
const std::string kProbe = kProbeDir + "/host_probe";

// Copies the returned string, then hands it to gen_free_hook, so an expectation can use the result
// without leaking it. Null turns into the text "(null)", which keeps "no result" apart from an
// empty string; several tests below depend on that difference.
std::string take(char* s) {
  std::string out = s != nullptr ? s : "(null)";
  gen_free_hook(s);
  return out;
}

// Resolves symbolic links with realpath and cuts at the last slash. A path that cannot be resolved
// gives an empty string.
std::string real_dir_of(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return "";
  std::string r = buf;
  return r.substr(0, r.rfind('/'));
}

using testsupport::write_file;

// ---------------------------------------------------------------- program directory

TEST(ProgramDir, IsTheDirectoryOfTheRunningImage) {
  // All three ways of starting the probe must print this one directory, with links resolved and a
  // newline at the end.
  const std::string expect = real_dir_of(kProbe) + "\n";
  auto r = testsupport::run_child(kProbe, {kProbe, "progdir"});
  EXPECT_EQ(r.out, expect);

  // Started through a relative path.
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The relative name used here requires the probe directory to be called probes. The working
  // directory belongs to the whole process, so it is put back as soon as the child has run, before
  // the output is checked.
  ASSERT_EQ(::chdir((kProbeDir + "/..").c_str()), 0);
  r = testsupport::run_child("probes/host_probe", {"probes/host_probe", "progdir"});
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(r.out, expect);

  // Started through a symbolic link elsewhere.
  TempDir d;
  // The link lies in another directory than the probe, so an answer built from the path as typed
  // would be the temporary directory and the comparison would fail.
  ASSERT_EQ(::symlink(kProbe.c_str(), d.file("alias").c_str()), 0);
  r = testsupport::run_child(d.file("alias"), {d.file("alias"), "progdir"});
  EXPECT_EQ(r.out, expect);
}

TEST(ProgramDir, WithoutStartUpWarnsOnceAndStaysNull) {
  auto r = testsupport::run_child(kProbe, {kProbe, "progdir-noinit"});
  EXPECT_EQ(r.out, "null null\n");
  // Standard error is compared as a whole, so a second copy of the warning would fail the test
  // even though the output holds two null answers.
  EXPECT_EQ(r.err,
            "warning: gen_getprogdir(): for (null) returns NULL\n\tmost likely gen_init() was "
            "not called with the correct argv[0] value\n");
}

TEST(ProgramDir, PrependToPath) {
  // The child gets a known PATH, so the full result can be checked: the program directory goes in
  // front, followed by a colon and the old value.
  auto r = testsupport::run_child(kProbe, {kProbe, "prepend-path"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.out, real_dir_of(kProbe) + ":/usr/bin:/bin\n");
}

// ---------------------------------------------------------------- program search

class FindProgram : public ::testing::Test {
 protected:
  // Puts a file called tool in both PATH directories, the first without execute permission. A
  // search that stopped at the first matching name would return one/tool; the expected answer is
  // two/tool.
  void SetUp() override {
    const char* p = std::getenv("PATH");
    old_path_ = p != nullptr ? p : "";
    ::mkdir(d_.file("one").c_str(), 0755);
    ::mkdir(d_.file("two").c_str(), 0755);
    write_file(d_.file("one/tool"), "not a program");  // no execute permission
    ::chmod(d_.file("one/tool").c_str(), 0644);
    write_file(d_.file("two/tool"), "#!/bin/sh\n");
    ::chmod(d_.file("two/tool").c_str(), 0755);
    ::setenv("PATH", (d_.file("one") + ":" + d_.file("two")).c_str(), 1);
  }
  // PATH belongs to the whole process, so later tests would search the temporary directories if it
  // were not put back.
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  TempDir d_;
  std::string old_path_;
};

TEST_F(FindProgram, SearchesPathForAnExecutable) {
  // Running as root is not enough to skip: the access call must also claim that the file without
  // execute permission can be run.
  if (::geteuid() == 0 && ::access(d_.file("one/tool").c_str(), X_OK) == 0)
    GTEST_SKIP() << "execute permission is not checked for this user";
  EXPECT_EQ(take(gen_find_program("tool", 0, 0)), d_.file("two/tool"));
  EXPECT_EQ(take(gen_find_program_dir("tool", 0, 1)), d_.file("two"));
  EXPECT_EQ(take(gen_find_program("missing", 0, 0)), "(null)");
}

TEST_F(FindProgram, PathsWithADirectoryAreNotSearched) {
  // A search for the last part alone would find two/tool, so null shows that a name with a
  // directory part is not looked up that way.
  EXPECT_EQ(take(gen_find_program("x/tool", 0, 0)), "(null)");
  EXPECT_EQ(take(gen_find_program(d_.file("two/tool").c_str(), 0, 1)), d_.file("two/tool"));
  // The result is normalised as well as checked: two/../two/tool comes back as two/tool.
  EXPECT_EQ(take(gen_find_program((d_.file("two") + "/../two/tool").c_str(), 0, 0)),
            d_.file("two/tool"));
}

TEST(SourceTree, LayoutAndRedirect) {
  TempDir d;
  // Parents stand before their children in the list, because mkdir creates one level at a time.
  for (const char* dir : {"bin", "src", "src/target", "src/configuration", "inst", "inst/target"})
    ::mkdir(d.file(dir).c_str(), 0755);
  EXPECT_EQ(gen_is_source_tree(d.file("bin").c_str()), 1);
  // inst has the same parent as bin and differs by holding a target directory of its own, which
  // turns the answer to 0. other has none and gives 1.
  EXPECT_EQ(gen_is_source_tree(d.file("inst").c_str()), 0);  // an installation
  ::mkdir(d.file("other").c_str(), 0755);
  EXPECT_EQ(gen_is_source_tree(d.file("other").c_str()), 1);
  // A redirect file names the directory to look at instead.
  ::mkdir(d.file("else").c_str(), 0755);
  ::mkdir(d.file("else/x").c_str(), 0755);
  // The text is relative to the directory holding the file, and its newline is not part of the
  // name: else/x plus ../../bin climbs two levels and ends at bin.
  write_file(d.file("else/x/.redirect_host32"), "../../bin\n");
  EXPECT_EQ(take(gen_follow_redirect(d.file("else/x").c_str(), ".redirect_host32")), d.file("bin"));
  // The parent of x is else, which has no src, so the answer 1 depends on following the redirect
  // to bin.
  EXPECT_EQ(gen_is_source_tree(d.file("else/x").c_str()), 1);
  EXPECT_EQ(take(gen_follow_redirect(d.file("bin").c_str(), ".redirect_host32")), "(null)");
}

// ---------------------------------------------------------------- full paths

TEST(FullPath, TildeRelativeAndUrls) {
  const char* home = gen_get_home();
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(take(gen_full_path("")), "");
  EXPECT_EQ(take(gen_full_path(nullptr)), "(null)");
  // Text with a scheme and :// comes back unchanged; its dot-dot is not collapsed as it would be
  // in a file path.
  EXPECT_EQ(take(gen_full_path("abc://x/../y")), "abc://x/../y");
  if (home != nullptr) {
    EXPECT_EQ(take(gen_full_path("~")), take(gen_path_join(home, nullptr)));
    EXPECT_EQ(take(gen_full_path("~/a/../b")), take(gen_path_join(home, "b")));
  }
  EXPECT_EQ(take(gen_full_path("x")), std::string(cwd) + "/x");
  // The tilde stands for the home directory only when it is alone or followed by a slash. ~user is
  // an ordinary relative name here.
  EXPECT_EQ(take(gen_full_path("~user/x")), std::string(cwd) + "/~user/x");
  // The single dot goes, but a trailing slash in the input is kept.
  EXPECT_EQ(take(gen_full_path("/a/./b/")), "/a/b/");
  // A drive path counts as absolute on this host too, so the current directory is not put in
  // front; its backslashes come back as forward slashes.
  EXPECT_EQ(take(gen_expand_path_in("D:\\base", "sub")), "D:/base/sub");
  // An absolute name ignores the base, an empty name stays empty, and a null base means the
  // current directory.
  EXPECT_EQ(take(gen_expand_path_in("D:\\base", "/x")), "/x");
  EXPECT_EQ(take(gen_expand_path_in("/b", "")), "");
  EXPECT_EQ(take(gen_expand_path_in(nullptr, "x")), std::string(cwd) + "/x");
  EXPECT_EQ(take(gen_get_full_path_name("a/../b")), std::string(cwd) + "/b");
  // A name too long for the result comes back exactly as given, neither cut nor null.
  std::string huge(3000, 'h');
  EXPECT_EQ(take(gen_get_full_path_name(huge.c_str())), huge);  // does not fit
}

TEST(FullPath, CurrentDirectoryIsCachedUntilForgotten) {
  TempDir d;
  auto r = testsupport::run_child(kProbe, {kProbe, "cwd"});
  std::string first = r.out.substr(0, r.out.find('\n'));
  // The child's own first line serves as the expected value, so nothing is assumed about where it
  // starts. The second line must repeat it, and the third must be the root.
  EXPECT_EQ(r.out, first + "\n" + first + "\n/\n");
  // A change through the viewpath layer forgets the cache.
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // Fills the cache with the old directory. Without this call, the right answer after V_chdir
  // would not show that a stale entry had been dropped.
  gen_getcwd();
  ASSERT_EQ(V_chdir(d.path().c_str()), 0);
  EXPECT_EQ(std::string(gen_getcwd()), d.path());
  ASSERT_EQ(V_chdir(old), 0);
  EXPECT_EQ(std::string(gen_getcwd()), old);
}

TEST(RootsAndContainment, IsRoot) {
  struct Case {
    const char* p;
    int root;
  };
  // A share root needs both a server and a share: \\srv gives 0, \\srv\share gives 1 with or
  // without a closing separator, and a further part gives 0 again. Three leading backslashes leave
  // the server name empty, so that is no root either.
  const Case cases[] = {{"C:", 1},
                        {"C:\\", 1},
                        {"\\\\srv\\share", 1},
                        {"\\\\srv\\share\\", 1},
                        {"\\\\srv", 0},
                        {"\\\\srv\\share\\x", 0},
                        {"/", 1},
                        {"/a", 0},
                        {"//srv/share", 1},
                        {"\\\\\\share", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(gen_path_is_root(c.p, static_cast<int32_t>(std::strlen(c.p))), c.root) << c.p;
}

TEST(RootsAndContainment, IsWithin) {
  struct Case {
    const char* path;
    const char* dir;
    int within;
  };
  // A match has to end at a separator, so /a/bc is not within /a/b. Paths are resolved first:
  // /a/b/../c becomes /a/c, which is outside. A directory is within itself, and case counts.
  const Case cases[] = {
      {"/a/b/c", "/a/b", 1}, {"/a/b", "/a/b/", 1}, {"/a/bc", "/a/b", 0}, {"/a/b/../c", "/a/b", 0},
      {"/a/b", "/", 1},      {"x", "x", 1},        {"/A/b", "/a", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gen_path_is_within(c.path, c.dir), c.within) << c.path << " in " << c.dir;
}

// ---------------------------------------------------------------- names

TEST(Names, HostUserAndSystem) {
  char host[256];
  ASSERT_EQ(::gethostname(host, sizeof host), 0);
  EXPECT_STREQ(gen_get_host_name(), host);
  EXPECT_NE(gen_get_full_host_name(0), nullptr);
  // A find result of 0 means the full name begins with the plain host name; a domain may follow.
  EXPECT_EQ(std::string(gen_get_full_host_name(1)).find(host), 0u);
  char* user = gen_get_user_name();
  ASSERT_NE(user, nullptr);
  EXPECT_GT(std::strlen(user), 0u);
  // The user name belongs to the caller and goes back through the hook, unlike the host names
  // above, which are used without being freed.
  gen_free_hook(user);
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(std::string(gen_windows_version_name(0)), std::string(u.sysname) + " " + u.release);
  EXPECT_STREQ(gen_windows_version_name(1), gen_windows_version_name(0));
  EXPECT_EQ(gen_windows_version_name(2), nullptr);
}

TEST(Names, AppDataDirectory) {
  TempDir d;
  auto r = testsupport::run_child(kProbe, {kProbe, "appdata"}, {"XDG_CONFIG_HOME=" + d.path()});
  EXPECT_EQ(r.out, d.path() + "\n");
  // An empty XDG_CONFIG_HOME counts as unset, so .config under HOME is used. Nothing in this test
  // creates that directory, so the stat below shows that asking for it does.
  r = testsupport::run_child(kProbe, {kProbe, "appdata"}, {"XDG_CONFIG_HOME=", "HOME=" + d.path()});
  EXPECT_EQ(r.out, d.file(".config") + "\n");
  struct stat st;
  ASSERT_EQ(::stat(d.file(".config").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(Names, FlatNames) {
  // A flat name starts with 8 hash digits, and a limit of 9 gives null instead of a shortened
  // name.
  EXPECT_EQ(gen_flat_name("abc", 9, 1), nullptr);
  // The 8 characters of the path follow the 8 hash digits, 16 in all; slash, colon and backslash
  // each become @.
  std::string flat = take(gen_flat_name("/x/y:z\\w", 20, 1));
  EXPECT_EQ(flat.size(), 8u + 8u);
  EXPECT_EQ(flat.substr(8), "@x@y@z@w");
  // 7-bit rotation and xor over the name.
  uint32_t h = 0;
  // For "ab", h is 0x61 after the first letter; shifted left by 7 it is 0x3080, and xor with 0x62
  // gives 0x30e2, so the expected name is 000030e2ab.
  for (char c : std::string("ab")) h = ((h << 7) | (h >> 25)) ^ static_cast<unsigned char>(c);
  char want[9];
  std::snprintf(want, sizeof want, "%08x", h);
  EXPECT_EQ(take(gen_flat_name("ab", 20, 0)), std::string(want) + "ab");
  std::string long_name(100, 'n');
  flat = take(gen_flat_name64(long_name.c_str()));
  // Hash and name together would take 108 characters; the result stops at 63, which with its
  // terminator fills 64 bytes.
  EXPECT_EQ(flat.size(), 63u);
}

TEST(Names, PathListNext) {
  char dst[8];
  const char* list = ";;abc;defghijklm;;x";
  // Empty entries are passed over, so the two leading separators give no result of their own. Each
  // call returns the place where the next one goes on, and null once the list is used up.
  const char* p = gen_path_list_next(list, dst, 7);
  EXPECT_STREQ(dst, "abc");
  // The size counts characters without the terminator: defghij takes 7 bytes and its closing zero
  // the eighth, so dst must be one byte larger than the size passed.
  p = gen_path_list_next(p, dst, 7);
  EXPECT_STREQ(dst, "defghij");  // cut at the size, the rest skipped
  p = gen_path_list_next(p, dst, 7);
  EXPECT_STREQ(dst, "x");
  EXPECT_EQ(gen_path_list_next(p, dst, 7), nullptr);
}

TEST(Names, TransactedMoveIsARename) {
  TempDir d;
  write_file(d.file("a"), "new");
  write_file(d.file("b"), "old");
  EXPECT_EQ(gen_move_file_transacted(d.file("a").c_str(), d.file("b").c_str()), 0);
  // The first move took the source away, so the same call now fails with -1. The target must still
  // hold the moved text afterwards.
  EXPECT_EQ(gen_move_file_transacted(d.file("a").c_str(), d.file("b").c_str()), -1);
  std::ifstream in(d.file("b"));
  std::string s;
  in >> s;
  EXPECT_EQ(s, "new");
}

}  // namespace
