// The viewpath layer: off (as the program runs it) and with two nodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/genfile64.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::TempDir;

// Helper program for what has to be seen from another process: inherited descriptors, and closing
// a stream while the process exits.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/file_probe";

using testsupport::write_file;

using testsupport::read_file;

// Reads from the current position to the end. A read may return fewer than 256 bytes, so just the
// n bytes received are appended.
std::string read_stream(FILE* f) {
  std::string s;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

TEST(ViewpathOff, FopenOfMissingFileFailsAtOnce) {
  TempDir d;
  // The layer's state belongs to the whole process, so the test sets it rather than rely on what
  // ran before.
  gen_viewpathing(0);
  EXPECT_FALSE(V_is_active());
  // Cleared first, so that ENOENT below must come from this call.
  errno = 0;
  EXPECT_EQ(V_fopen(d.file("nope").c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(V_fopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(V_open(nullptr, GEN_O_RDONLY, 0), -1);
  EXPECT_EQ(V_stat(nullptr, nullptr), -1);
}

// Every way the library opens a file keeps it from child processes; a
// reopened standard stream stays inheritable.
TEST(ViewpathOff, LibraryOpenedFilesAreNotInherited) {
  TempDir d;
  write_file(d.file("f"), "x");
  FILE* a = V_fopen(d.file("f").c_str(), "rb");
  FILE* b = gen_fopen64(d.file("f").c_str(), "r");
  int c = V_open(d.file("f").c_str(), GEN_O_RDONLY, 0);
  int e = V_creat(d.file("g").c_str(), 0644);
  int g = gen_creat_plain(d.file("h").c_str(), 0644);
  ASSERT_TRUE(a && b);
  ASSERT_GE(c, 0);
  ASSERT_GE(e, 0);
  ASSERT_GE(g, 0);
  // A descriptor opened without close-on-exec shows the probe can see one.
  int plain = ::open(d.file("f").c_str(), O_RDONLY);
  // The child gets the descriptor numbers as text and reports on them in the same order. The last
  // one, opened without close-on-exec, must be "open"; the five from the library must be "closed".
  auto r = testsupport::run_child(
      kProbe, {kProbe, "fd-state", std::to_string(fileno(a)), std::to_string(fileno(b)),
               std::to_string(c), std::to_string(e), std::to_string(g), std::to_string(plain)});
  EXPECT_EQ(r.out, "closed closed closed closed closed open \n");
  ::close(plain);
  gen_fclose(a);
  gen_fclose(b);
  ::close(c);
  ::close(e);
  ::close(g);
}

TEST(ViewpathOff, CreatKeepsOnlyOwnerReadWrite) {
  TempDir d;
  int fd = V_creat(d.file("c").c_str(), 0777);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat(d.file("c").c_str(), &st), 0);
  // A common umask of 022 would turn 0777 into 0755, so 0600 shows that V_creat itself drops the
  // other bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ViewpathOff, AccessExecuteMeansRead) {
  TempDir d;
  write_file(d.file("r"), "x");
  ::chmod(d.file("r").c_str(), 0400);  // readable, not executable
  // Mode 1 would normally ask for execute permission. Here it asks for read, so 0400 passes and,
  // below, 0100 fails.
  EXPECT_EQ(V_access(d.file("r").c_str(), 1), 0);
  ::chmod(d.file("r").c_str(), 0100);              // executable, not readable
  if (::access(d.file("r").c_str(), R_OK) != 0) {  // root reads anything
    EXPECT_EQ(V_access(d.file("r").c_str(), 1), -1);
  }
  EXPECT_EQ(V_access(d.file("missing").c_str(), 0), -1);
}

TEST(ViewpathOff, StatRefusesFourGibibytesButFillsTheRecord) {
  TempDir d;
  // The size is 2^32 + 5, so its low 32 bits are 5, the value expected in size32.
  const int64_t big = (int64_t{1} << 32) + 5;
  int fd = ::open(d.file("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(::ftruncate(fd, big), 0);  // sparse: no disk space used
  ::close(fd);
  gen_stat_record st{};
  errno = 0;
  // The call fails with ERANGE but still fills the record, so a caller can read the full size.
  // V_stat_search accepts the same file.
  EXPECT_EQ(V_stat(d.file("big").c_str(), &st), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(st.size, big);
  EXPECT_EQ(st.size32, 5u);
  EXPECT_EQ(V_stat_search(d.file("big").c_str(), &st), 0);
}

TEST(ViewpathOff, FcloseAfterExitStartedLeavesStreamOpen) {
  TempDir d;
  write_file(d.file("f"), "x");
  auto r = testsupport::run_child(kProbe, {kProbe, "fclose-exiting", d.file("f")});
  EXPECT_EQ(r.exit_status, 0);
  // The return value is 0 although the descriptor is still open, so success does not prove that
  // the stream was closed.
  EXPECT_EQ(r.out, "gen_fclose=0 fd=open\n");
  EXPECT_EQ(gen_fclose(nullptr), 0);
}

TEST(ViewpathOff, ChdirFollowsPath) {
  TempDir d;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  EXPECT_EQ(V_chdir(d.path().c_str()), 0);
  char now[4096];
  ASSERT_NE(::getcwd(now, sizeof now), nullptr);
  // getcwd returns a path without symbolic links, so this holds as long as the temporary
  // directory's path has none either.
  EXPECT_EQ(std::string(now), d.path());
  EXPECT_EQ(V_chdir(d.file("missing").c_str()), -1);
  // The working directory is shared by the whole process and must be put back for later tests.
  ASSERT_EQ(::chdir(old), 0);
}

struct CompathCase {
  const char* in;
  const char* out;
};

TEST(ViewpathPaths, CompathCanonicalises) {
  // A ".." removes the name before it, but is kept when a relative path has none left. In
  // "a/b/../../.." the first two remove b and a, and the third remains. At the root there is
  // nothing above, so "/a/b/../.." is "/". A relative path that cancels out becomes ".", yet an
  // empty one stays empty.
  const CompathCase cases[] = {
      {"a/./b/../c", "a/c"},   {"a//b/", "a/b"}, {"../x", "../x"},
      {"../../x/..", "../.."}, {"a/..", "."},    {"", ""},
      {"/a/b/../..", "/"},     {"/./a/", "/a"},  {"a/b/../../..", ".."},
  };
  for (const auto& c : cases) {
    // The path is rewritten in place, so the result must fit in the room of the input.
    std::vector<char> s(c.in, c.in + std::strlen(c.in) + 1);  // exactly the input's room
    EXPECT_STREQ(V_compath(s.data()), c.out) << c.in;
  }
}

TEST(ViewpathPaths, Compath2CopiesDotsOnceARemovalWasFollowedByAName) {
  // In "/a/../b/./c/.." the first ".." removes a, then the name b follows, and from there "./c/.."
  // is copied unchanged. V_compath would reduce such a tail.
  const CompathCase cases[] = {
      {"/a/b/../c", "/a/c"}, {"/a/../b/./c/..", "/b/./c/.."},  // after "b" the rest is copied as is
      {"/../x", "/x"},       {"/", "/"},
      {"//a//b//", "/a/b"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_STREQ(V2_compath(s.data()), c.out) << c.in;
  }
}

TEST(ViewpathPaths, Compath2OfRelativePathIsFatal) {
  // The call ends the process, so it runs in a child made by the test library. The path is a
  // writable array because the function edits its argument.
  EXPECT_EXIT(
      {
        char p[] = "rel/x";
        V2_compath(p);
      },
      ::testing::ExitedWithCode(1),
      "INTERNAL ERROR: libvp: chdir: compath2: \\(1\\) \\[rel/x\\] not absolute path");
}

TEST(ViewpathPaths, CompathStopsAtComponentLimit) {
  std::string path;
  // 131 names and one "." exceed the limit. That is reported on standard error and the call still
  // returns, unlike the fatal case above.
  for (int i = 0; i < 130; ++i) path += "d/";
  path += "./e";
  testing::internal::CaptureStderr();
  V_compath(path.data());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[V_compath]: too many directory components for"), std::string::npos);
}

TEST(ViewpathPaths, StrcatListAppendsWithinTheBuffer) {
  char buf[V_PATH_MAX] = "a";
  EXPECT_STREQ(V_strcat_list(buf, "/b", "/c", nullptr), "a/b/c");
  std::string longer(2000, 'x');
  V_strcat_list(buf, longer.c_str(), nullptr);
  // The buffer already holds "a/b/c", so the 2000 letters are cut to fill what is left, with the
  // last byte kept for the terminator.
  EXPECT_EQ(std::string(buf).size(), static_cast<size_t>(V_PATH_MAX - 1));
}

// A full path that does not fit the caller's buffer is refused, never cut.
TEST(ViewpathPaths, ResolveNodeRefusesAPathLongerThanTheBuffer) {
  // The 16 spare bytes keep a write past the limit inside this array, and the '#' filling shows
  // which bytes were touched.
  char buf[V_PATH_MAX + 16];
  std::memset(buf, '#', sizeof buf);
  // One slash and V_PATH_MAX - 2 letters, plus the terminator, fill the buffer exactly. One more
  // letter must be refused.
  std::string fits = "/" + std::string(V_PATH_MAX - 2, 'a');
  ASSERT_TRUE(V_resolve_node(fits.c_str(), buf));
  EXPECT_EQ(std::string(buf), fits);
  std::memset(buf, '#', sizeof buf);
  std::string too_long = fits + "b";
  EXPECT_FALSE(V_resolve_node(too_long.c_str(), buf));
  EXPECT_EQ(buf[V_PATH_MAX - 1], '#');  // nothing written
  // Relative: the current directory joins in front before the length counts.
  EXPECT_FALSE(V_resolve_node(std::string(V_PATH_MAX - 2, 'r').c_str(), buf));
}

TEST(ViewpathPaths, NodeListIsReportedNotImplemented) {
  // Starts at 7, so the 0 checked at the end must have been written by the call.
  int32_t count = 7;
  char** nodes = reinterpret_cast<char**>(&count);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gen_getviewpathnodes(&count, &nodes), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[gen_getviewpathnodes]: not implemented"),
            std::string::npos);
  EXPECT_EQ(count, 0);
}

// A view of two trees A (top) and B, entered from A.
class ViewpathOn : public ::testing::Test {
 protected:
  // Prepares the trees and environment but leaves the layer off. The tests call gen_viewpathing
  // themselves, some after setting further variables that it reads. Both files exist in B alone,
  // so finding one from A proves that the lower node was searched.
  void SetUp() override {
    ASSERT_NE(::getcwd(old_, sizeof old_), nullptr);
    a_ = d_.file("A");
    b_ = d_.file("B");
    ::mkdir(a_.c_str(), 0755);
    ::mkdir(b_.c_str(), 0755);
    ::mkdir((b_ + "/sub").c_str(), 0750);
    write_file(b_ + "/x", "lower");
    write_file(b_ + "/sub/y", "deep");
    ::setenv("NVPATH", (a_ + ":" + b_).c_str(), 1);
    ::unsetenv("NVSRPATH");
    ::unsetenv("QXR_VP_OFF");
    ASSERT_EQ(::chdir(a_.c_str()), 0);
  }
  void TearDown() override {
    // Switched off before the variable and the directory it was set up with go away.
    gen_viewpathing(0);
    ::unsetenv("NVPATH");
    ASSERT_EQ(::chdir(old_), 0);
  }
  TempDir d_;
  std::string a_, b_;
  char old_[4096];
};

TEST_F(ViewpathOn, ReadFindsLowerNodeAndUpdateCopiesUp) {
  gen_viewpathing(1);
  ASSERT_TRUE(V_is_active());
  FILE* f = V_fopen("x", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), "lower");
  gen_fclose(f);
  EXPECT_NE(::access((a_ + "/x").c_str(), F_OK), 0);  // reading copies nothing

  // Opening for update copies the file to A first. "upper" is as long as "lower", so it replaces
  // the old text completely even though "r+" does not truncate.
  f = V_fopen("x", "r+");
  ASSERT_NE(f, nullptr);
  std::fputs("upper", f);
  gen_fclose(f);
  EXPECT_EQ(read_file(a_ + "/x"), "upper");
  EXPECT_EQ(read_file(b_ + "/x"), "lower");
}

TEST_F(ViewpathOn, CopyUpCreatesTheDirectoryLikeTheLowerOne) {
  gen_viewpathing(2);
  // Opening for read and write is enough to copy the file up; nothing is written here.
  int fd = V_open("sub/y", GEN_O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat((a_ + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(read_file(a_ + "/sub/y"), "deep");
}

TEST_F(ViewpathOn, CaretNamesTheTopNode) {
  gen_viewpathing(1);
  write_file(a_ + "/top", "t");
  // Moving to B shows that "^" stands for A whatever the current directory is.
  ASSERT_EQ(::chdir(b_.c_str()), 0);
  gen_stat_record st{};
  EXPECT_EQ(V_stat("^/top", &st), 0);
  EXPECT_EQ(st.size, 1);
  EXPECT_EQ(V_access("^/top", 4), 0);
  FILE* f = V_fopen("^/top", "rb");
  ASSERT_NE(f, nullptr);
  gen_fclose(f);
  EXPECT_EQ(V_unlink("^/top"), 0);
  EXPECT_NE(::access((a_ + "/top").c_str(), F_OK), 0);
}

TEST_F(ViewpathOn, StatAccessAndUnlinkSeeTheLowerNode) {
  gen_viewpathing(1);
  gen_stat_record st{};
  EXPECT_EQ(V_stat("x", &st), 0);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(V_access("x", 2), 0);  // will be copied up when written
  EXPECT_EQ(V_access("nothing", 0), -1);
  errno = 0;
  // The file exists in the lower node alone. Removing it is refused with EPERM, while a file in
  // the top node can be removed, as the caret test shows.
  EXPECT_EQ(V_unlink("x"), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(read_file(b_ + "/x"), "lower");
}

TEST_F(ViewpathOn, LocateAndNodeMapping) {
  gen_viewpathing(1);
  // The result is relative to the node that contains the path: "." for the node itself, null for a
  // path outside the view. The caller frees it.
  char* rel = V_locate("sub/y");
  ASSERT_NE(rel, nullptr);
  EXPECT_STREQ(rel, "sub/y");
  gen_free_hook(rel);
  rel = V_locate(a_.c_str());
  EXPECT_STREQ(rel, ".");
  gen_free_hook(rel);
  EXPECT_EQ(V_locate("/elsewhere/z"), nullptr);

  char* top = V_to_top_node((b_ + "/sub/y").c_str());
  EXPECT_EQ(std::string(top), a_ + "/sub/y");
  gen_free_hook(top);
  // A/x does not exist, yet its name leads to the copy in B.
  char* lower = V_find_lower((a_ + "/x").c_str());
  EXPECT_EQ(std::string(lower), b_ + "/x");
  gen_free_hook(lower);
}

TEST_F(ViewpathOn, ChdirIntoLowerDirectoryCreatesItOnTop) {
  gen_viewpathing(1);
  EXPECT_EQ(V_chdir("sub"), 0);
  char now[4096];
  ASSERT_NE(::getcwd(now, sizeof now), nullptr);
  // "sub" was in B alone. The change of directory makes it in A and enters it there, and "y" is
  // still found in B from the new place.
  EXPECT_EQ(std::string(now), a_ + "/sub");
  FILE* f = V_fopen("y", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_stream(f), "deep");
  gen_fclose(f);
  errno = 0;
  // From A/sub this names x, a plain file in the lower node, so the error is ENOTDIR.
  EXPECT_EQ(V_chdir("../x"), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(ViewpathOn, OffSwitchAndIllegalModes) {
  ::setenv("QXR_VP_OFF", "1", 1);
  // The switch beats the requested mode: NVPATH names two valid nodes here, and the layer still
  // stays off.
  gen_viewpathing(1);
  EXPECT_FALSE(V_is_active());
  ::unsetenv("QXR_VP_OFF");
  testing::internal::CaptureStderr();
  gen_viewpathing(3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Illegal viewpath option passed to gen_viewpathing"),
            std::string::npos);
  EXPECT_FALSE(V_is_active());
}

TEST_F(ViewpathOn, DebugMessagesNameTheNodes) {
  ::setenv("QXR_VP_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  // The messages are written during this call, so the variable must be set before it. Mode 2 is
  // the one reported as FAST, and nodes are numbered from 1 in NVPATH order.
  gen_viewpathing(2);
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("QXR_VP_DEBUG");
  EXPECT_NE(err.find("Viewpathing support is ON (FAST)."), std::string::npos);
  EXPECT_NE(err.find("Adding viewpath node 1: " + a_), std::string::npos);
  EXPECT_NE(err.find("Adding viewpath node 2: " + b_), std::string::npos);
}

}  // namespace

namespace {

// Source-root mode: nodes come in pairs (build tree, source tree), and a file
// missing in a build tree is taken from the same place in its source tree.
TEST(ViewpathSourceRoots, PairsMapBuildToSource) {
  testsupport::TempDir d;
  const std::string build = d.file("build"), src = d.file("src");
  ::mkdir(build.c_str(), 0755);
  ::mkdir(src.c_str(), 0755);
  ::mkdir((src + "/lib").c_str(), 0755);
  // The unnamed stream is destroyed at the end of the statement, which writes the text out before
  // the file is looked up.
  std::ofstream(src + "/lib/x.c") << "source";
  std::ofstream(build + "/made.o") << "object";
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(build.c_str()), 0);
  ::unsetenv("NVPATH");
  ::setenv("NVSRPATH", (build + ";" + src).c_str(), 1);
  // NVSRPATH joins a build tree and its source tree with ";", whereas NVPATH above puts ":"
  // between nodes.
  gen_viewpathing(1);
  ASSERT_TRUE(V_is_active());
  char* p = V_find_in_source_roots("lib/x.c");
  EXPECT_EQ(std::string(p), src + "/lib/x.c");
  gen_free_hook(p);
  p = V_find_in_source_roots("made.o");  // found nowhere in the source tree
  EXPECT_EQ(std::string(p), build + "/made.o");
  gen_free_hook(p);
  FILE* f = V_fopen("lib/x.c", "r");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  // Six bytes are the whole text; the zeroed buffer supplies the terminator for the comparison
  // below.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 6u);
  EXPECT_STREQ(buf, "source");
  gen_fclose(f);
  gen_viewpathing(0);
  ::unsetenv("NVSRPATH");
  ASSERT_EQ(::chdir(old), 0);
}

}  // namespace

namespace {

TEST(ViewpathCreat, MakesOnTopOnlyDirectoriesTheViewHas) {
  testsupport::TempDir d;
  const std::string a = d.file("A"), b = d.file("B");
  ::mkdir(a.c_str(), 0755);
  ::mkdir(b.c_str(), 0755);
  ::mkdir((b + "/lower").c_str(), 0755);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(a.c_str()), 0);
  ::unsetenv("NVSRPATH");
  ::setenv("NVPATH", (a + ":" + b).c_str(), 1);
  gen_viewpathing(1);
  // "lower" exists in B, so it is made in A before the file is created. "nowhere" is in neither
  // tree: the call fails and must leave no directory behind.
  int fd = V_creat("lower/new", 0644);
  EXPECT_GE(fd, 0);
  // A failure here does not stop the test, because the steps at the end must still restore the
  // environment and directory; no fixture does it.
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(::access((a + "/lower/new").c_str(), F_OK), 0);
  EXPECT_EQ(V_creat("nowhere/new", 0644), -1);
  EXPECT_NE(::access((a + "/nowhere").c_str(), F_OK), 0);
  gen_viewpathing(0);
  ::unsetenv("NVPATH");
  ASSERT_EQ(::chdir(old), 0);
}

}  // namespace
