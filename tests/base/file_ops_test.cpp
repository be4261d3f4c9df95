// Safe stream I/O and the file operations: real files in a temporary
// directory, fatal paths in a real child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/memory/indgen.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::TempDir;

// Serves both as the program to start and as the child's own argv[0]; the expected messages start
// with just the last part, "file_probe".
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/file_probe";

using testsupport::write_file;

using testsupport::read_file;

// Uses lstat, so a symbolic link counts as present by itself, even when its target is gone. Any
// lstat error reads as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, and keeps the nine permission bits plus set-user, set-group and sticky. A failed
// stat gives 0, the same value as a file whose mode is 0, so check existence separately where that
// matters.
uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Asks for the effective user, because that is the identity file access is judged by; root gets
// past read and write permission bits.
bool is_root() { return ::geteuid() == 0; }

// ---------------------------------------------------------------- reporting I/O

TEST(FopenOrDie, DirectoryEndsTheProcessWithTheSystemText) {
  TempDir d;
  // On Linux a directory can be opened for reading and only the first read fails, so a bare fopen
  // would succeed here. The expected text demands that the directory is refused at the opening
  // itself.
  auto r = testsupport::run_child(kProbe, {kProbe, "fopen", d.path(), "rb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "file_probe: fatal: Unable to open " + d.path() + " for input: Is a directory\n");
  // The parent "none" does not exist, so even a creating mode fails. With a description in front
  // the path is quoted; without one, as above, it stands bare.
  r = testsupport::run_child(kProbe, {kProbe, "fopen-desc", d.file("none/x"), "wb"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "file_probe: fatal: Unable to open listing '" + d.file("none/x") +
                       "' for output: No such file or directory\n");
}

TEST(FopenOrDie, AppendStartsAtTheEnd) {
  TempDir d;
  write_file(d.file("a"), "12345");
  FILE* f = gen_fopen_or_die(d.file("a").c_str(), nullptr, "a+");
  // C leaves the first position of an append stream to the implementation. The 5 is the length of
  // "12345", so callers may rely on ftell giving the old size before anything is written.
  EXPECT_EQ(std::ftell(f), 5);
  std::fclose(f);
}

TEST(SafeSeek, FailureEndsTheProcess) {
  TempDir d;
  write_file(d.file("f"), "abc");
  // A seek to a position before the start of the file is an invalid argument. The message carries
  // the label 'data.bin' and not the path handed to the child.
  auto r = testsupport::run_child(kProbe, {kProbe, "seek", d.file("f")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "file_probe: fatal: seek failed to -5 in 'data.bin': Invalid argument\n");
  // The 64-bit form prints the offset as unsigned hex: -5 becomes 2^64 - 5, which is
  // 0xfffffffffffffffb. This message has the plain word "file" where a quoted name would stand.
  r = testsupport::run_child(kProbe, {kProbe, "seek64", d.file("f")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "file_probe: fatal: seek failed to 0xfffffffffffffffb in file: Invalid argument\n");
}

TEST(SafeIo, ReadsWritesAndClosesWithReports) {
  TempDir d;
  write_file(d.file("f"), "abcdef");
  FILE* f = std::fopen(d.file("f").c_str(), "rb");
  char buf[8] = {};
  testing::internal::CaptureStderr();
  // The result counts items, not bytes: 3 items of 2 bytes use up all six bytes, which puts the
  // next read at the end of the file.
  EXPECT_EQ(gen_safe_fread("f", buf, 2, 3, f), 3);
  // Despite the word "fatal" in the reports checked below, the process goes on; a caller has to
  // look at the result.
  EXPECT_EQ(gen_safe_fread("f", buf, 1, 1, f), 0);  // at the end
  EXPECT_EQ(gen_safe_fread("f", nullptr, 1, 1, f), -1);
  // A null stream is reported and gives -1 without touching f, which stays open until the
  // successful close further down.
  EXPECT_EQ(gen_safe_fclose("f", nullptr, nullptr), -1);
  EXPECT_EQ(gen_safe_fclose("f", "symbol file", nullptr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fatal: Error reading from 'f'"), std::string::npos);
  EXPECT_NE(err.find("error: internal: null buffer passed to gen_safe_fread"), std::string::npos);
  EXPECT_NE(err.find("error: Attempt to close NULL file f\n"), std::string::npos);
  EXPECT_NE(err.find("error: Attempt to close NULL file symbol file 'f'\n"), std::string::npos);
  EXPECT_EQ(gen_safe_fclose("f", nullptr, f), 0);

  f = std::fopen(d.file("f").c_str(), "rb");
  char* block = static_cast<char*>(gen_safe_fread_alloc("f", f, nullptr, 4));
  // The string is built with an explicit length, so the test does not depend on a terminator after
  // the four bytes. The block belongs to the caller and goes back through gen_free_hook.
  EXPECT_EQ(std::string(block, 4), "abcd");
  gen_free_hook(block);
  std::fclose(f);

  FILE* ro = std::fopen(d.file("f").c_str(), "rb");
  testing::internal::CaptureStderr();
  // The stream is open for reading only, so no item is accepted: the result is 0 and the error is
  // reported, again without ending the process.
  EXPECT_EQ(gen_safe_fwrite("ro", "xy", 1, 2, ro), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fatal: Error writing to 'ro'"),
            std::string::npos);
  std::fclose(ro);
}

TEST(SafeIo, CountsBeyondThirtyTwoBitsAreCut) {
  TempDir d;
  write_file(d.file("f"), "abcdefgh");
  int fd = ::open(d.file("f").c_str(), O_RDONLY);
  char buf[8] = {};
  testing::internal::CaptureStderr();
  // The count 2^32 + 3 keeps its low 32 bits, which are 3. The file holds eight bytes, so clamping
  // to the largest 32-bit value would return 8 instead and fail the check. The buffer has room for
  // either outcome.
  EXPECT_EQ(gen_read(fd, buf, (uint64_t{1} << 32) + 3), 3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "gen_read(): count exceeds unsigned 32-bit range"),
            std::string::npos);
  EXPECT_EQ(std::string(buf, 3), "abc");
  ::close(fd);
}

// ---------------------------------------------------------------- tests

TEST(FileTests, IsDirectory) {
  TempDir d;
  write_file(d.file("f"), "");
  ::mkdir(d.file("sub").c_str(), 0755);
  ::symlink(d.file("sub").c_str(), d.file("link").c_str());
  // The three results: -1 for a path that is null or empty, 0 for a plain file and also for a
  // missing entry, 1 for a directory. A 0 therefore does not prove that something is there.
  struct Case {
    std::string path;
    int expect;
  };
  // Trailing slashes must not change the answer, and the link to "sub" counts as a directory
  // because the test looks at the target.
  const Case cases[] = {
      {"", -1},
      {d.path(), 1},
      {d.path() + "/", 1},
      {d.file("sub/"), 1},
      {d.file("f"), 0},
      {d.file("none"), 0},
      {"/", 1},
      {d.file("link"), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(gen_is_directory(c.path.c_str()), c.expect) << c.path;
  EXPECT_EQ(gen_is_directory(nullptr), -1);
  EXPECT_EQ(gen_is_directory_in(d.path().c_str(), "sub"), 1);
  EXPECT_EQ(gen_is_directory_in(d.path().c_str(), "f"), 0);
}

TEST(FileTests, ProgramFileAndNames) {
  TempDir d;
  write_file(d.file("tool"), "#!/bin/sh\n");
  ::chmod(d.file("tool").c_str(), 0755);
  write_file(d.file("data"), "");
  ::chmod(d.file("data").c_str(), 0644);
  // 1 is a file that can be run, 0 a directory, and -1 covers a missing entry and an empty path.
  EXPECT_EQ(gen_program_file_exists(d.file("tool").c_str()), 1);
  EXPECT_EQ(gen_program_file_exists(d.path().c_str()), 0);
  EXPECT_EQ(gen_program_file_exists(d.file("none").c_str()), -1);
  // Mode 0644 has no execute bit at all, which gives the same -1 as a missing file. The check is
  // left out for root, whose access tests do not simply follow the mode bits.
  if (!is_root()) {
    EXPECT_EQ(gen_program_file_exists(d.file("data").c_str()), -1);
  }
  EXPECT_EQ(gen_program_file_exists(""), -1);
  // Names are matched whole and with case: "CVS" is one, "cvs" is not. Null and the empty string
  // are ordinary negatives.
  for (const char* n : {"CVS", "mvc.log", ".svn"}) EXPECT_EQ(gen_is_vcs_name(n), 1) << n;
  for (const char* n : {"cvs", ".git", ""}) EXPECT_EQ(gen_is_vcs_name(n), 0) << n;
  EXPECT_EQ(gen_is_vcs_name(nullptr), 0);

  ::symlink("target-text", d.file("ln").c_str());
  // The link's target does not exist, so this passes only if the link itself is examined and not
  // what it points to.
  EXPECT_EQ(gen_is_symlink(d.file("ln").c_str()), 1);
  EXPECT_EQ(gen_is_symlink(d.file("tool").c_str()), 0);
  char buf[64];
  // The result is the text length without the terminator: "target-text" has 11 characters. The
  // string comparison that follows also needs a terminating NUL, which the system's readlink does
  // not write.
  EXPECT_EQ(gen_readlink(d.file("ln").c_str(), buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "target-text");
  EXPECT_EQ(gen_readlink(d.file("tool").c_str(), buf, sizeof buf), -1);
}

// ---------------------------------------------------------------- permissions

TEST(Permissions, ChangesReturnTheModeBefore) {
  TempDir d;
  const std::string f = d.file("f");
  write_file(f, "");
  // Each row is one call on the same file: the function, its base argument, and the mode expected
  // before and after.
  struct Case {
    uint32_t (*fn)(const char*, uint32_t);
    uint32_t base, before, after;
  };
  // The rows form a chain: every "after" is the next row's "before", so a row cannot be moved or
  // dropped alone. A base of 0 works from the file's present mode, another value replaces it. For
  // example, owner-write-only with base 0466 clears 0022 to get 0444 and adds 0200, giving 0644;
  // starting from the file's own 0660 would have given 0640.
  const Case cases[] = {
      {gen_chmod_remove_write, 0, 0644, 0444},     {gen_chmod_add_write, 0, 0444, 0664},
      {gen_chmod_remove_read, 0, 0664, 0220},      {gen_chmod_add_read, 0, 0220, 0660},
      {gen_chmod_make_writable, 0400, 0660, 0660}, {gen_chmod_owner_write_only, 0466, 0660, 0644},
      {gen_chmod_make_writable, 0, 0644, 0664},
  };
  ::chmod(f.c_str(), 0644);
  for (const auto& c : cases) {
    // Stops the test at the first broken link of the chain, since all later rows would fail for
    // the same reason.
    ASSERT_EQ(mode_of(f), c.before);
    // The result is the mode before the change. The mask limits the comparison to permission bits,
    // so other bits in the result do not matter.
    EXPECT_EQ(c.fn(f.c_str(), c.base) & 07777, c.before);
    EXPECT_EQ(mode_of(f), c.after);
  }
  // Execute is added for owner and group but not for others: 0664 with 0110 is 0774.
  EXPECT_EQ(gen_chmod_add_exec(f.c_str()) & 07777, 0664u);
  EXPECT_EQ(mode_of(f), 0774u);
  // A result of 0 stands for failure here, as there is no earlier mode to return.
  EXPECT_EQ(gen_chmod_remove_write(d.file("none").c_str(), 0), 0u);

  uint32_t mode = 0;
  // For a missing file the result is 0, yet the output is still filled with the default 0664.
  // Callers must tell the cases apart by the result, not by the output.
  EXPECT_EQ(gen_file_mode(d.file("none").c_str(), &mode), 0u);
  EXPECT_EQ(mode, 0664u);
  mode = 0;
  EXPECT_EQ(gen_file_mode(f.c_str(), &mode) & 07777, 0774u);
  EXPECT_EQ(mode & 07777, 0774u);

  write_file(d.file("g"), "");
  // The target comes first and the source second. The result is the mode that was copied, and 0
  // when the source is missing.
  EXPECT_EQ(gen_copy_file_mode(d.file("g").c_str(), f.c_str()) & 07777, 0774u);
  EXPECT_EQ(mode_of(d.file("g")), 0774u);
  EXPECT_EQ(gen_copy_file_mode(d.file("g").c_str(), d.file("none").c_str()), 0u);
}

// ---------------------------------------------------------------- directories

TEST(Directories, MkdirAndParents) {
  TempDir d;
  write_file(d.file("file"), "");
  // A directory that already exists counts as success, with or without a trailing slash. A plain
  // file of that name is a failure, and so is a missing parent, which this call does not create.
  EXPECT_EQ(gen_mkdir(d.path().c_str(), 0755), 0);
  EXPECT_EQ(gen_mkdir((d.path() + "/").c_str(), 0755), 0);
  EXPECT_EQ(gen_mkdir(d.file("file").c_str(), 0755), -1);
  EXPECT_EQ(gen_mkdir(d.file("a/b").c_str(), 0755), -1);
  EXPECT_EQ(gen_mkdir_parents(d.file("a/b/c").c_str(), 0755), 0);
  EXPECT_EQ(gen_is_directory(d.file("a/b/c").c_str()), 1);
  EXPECT_EQ(gen_mkdir_parents(d.file("file/x").c_str(), 0755), -1);
  // The _ok form answers 1 for success and 0 for failure, the reverse in sense of the 0 and -1 of
  // gen_mkdir_parents. Existing directories and the empty path, where nothing needs creating, also
  // give 1.
  EXPECT_EQ(gen_mkdir_parents_ok(d.file("p/q/").c_str(), 0755), 1);
  EXPECT_EQ(gen_is_directory(d.file("p/q").c_str()), 1);
  EXPECT_EQ(gen_mkdir_parents_ok(d.file("a").c_str(), 0755), 1);
  EXPECT_EQ(gen_mkdir_parents_ok("", 0755), 1);
  EXPECT_EQ(gen_mkdir_parents_ok(d.file("file/y").c_str(), 0755), 0);
}

TEST(Directories, UnlinkRefusesDirectoriesAndDeletesReadOnlyFiles) {
  TempDir d;
  write_file(d.file("ro"), "x");
  ::chmod(d.file("ro").c_str(), 0444);
  // POSIX judges deletion by the directory's permissions, not the file's, so mode 0444 does not
  // stand in the way.
  EXPECT_EQ(gen_unlink(d.file("ro").c_str()), 0);
  EXPECT_FALSE(exists(d.file("ro")));
  ::mkdir(d.file("dir").c_str(), 0755);
  EXPECT_EQ(gen_unlink(d.file("dir").c_str()), -1);
  EXPECT_TRUE(exists(d.file("dir")));
  EXPECT_EQ(gen_unlink(""), -1);
  EXPECT_EQ(gen_unlink(d.file("none").c_str()), -1);
  // A link to a directory is an entry of its own.
  ::symlink(d.file("dir").c_str(), d.file("ln").c_str());
  EXPECT_EQ(gen_unlink(d.file("ln").c_str()), 0);
  EXPECT_TRUE(exists(d.file("dir")));
}

TEST(Directories, RemoveTreeStaysInsideTheTree) {
  TempDir d;
  ::mkdir(d.file("outside").c_str(), 0755);
  write_file(d.file("outside/keep"), "k");
  ::mkdir(d.file("t").c_str(), 0755);
  ::mkdir(d.file("t/CVS").c_str(), 0755);
  ::mkdir(d.file("t/a").c_str(), 0755);
  ::mkdir(d.file("t/a/b").c_str(), 0755);
  write_file(d.file("t/a/b/f"), "1");
  write_file(d.file("t/CVS/Entries"), "1");
  write_file(d.file("t/g"), "1");
  ::chmod(d.file("t/g").c_str(), 0444);
  ::symlink(d.file("outside").c_str(), d.file("t/a/out").c_str());
  // The tree mixes what could stop a removal: nested directories, a CVS directory, a read-only
  // file and a link leading out. All of it must go in one call.
  EXPECT_EQ(gen_remove_tree(d.file("t").c_str()), 0);
  EXPECT_FALSE(exists(d.file("t")));
  // The link t/a/out was removed as an entry and not followed; otherwise this file would be gone
  // too.
  EXPECT_EQ(read_file(d.file("outside/keep")), "k");
  EXPECT_EQ(gen_remove_tree(d.file("t").c_str()), -1);

  ::mkdir(d.file("e").c_str(), 0755);
  ::mkdir(d.file("e/s").c_str(), 0755);
  write_file(d.file("e/s/f"), "1");
  // Unlike gen_remove_tree, this clears files and subdirectories below the directory but keeps the
  // directory itself.
  EXPECT_EQ(gen_empty_dir(d.file("e").c_str()), 0);
  EXPECT_TRUE(exists(d.file("e")));
  EXPECT_EQ(gen_dir_is_empty(d.file("e").c_str()), 1);
}

TEST(Directories, SelectiveDeletion) {
  TempDir d;
  // Called before each deletion to restore the files. From the second call on, the mkdir calls
  // fail because the directories are still there, and that is deliberately ignored.
  auto fill = [&] {
    for (const char* n : {"a.o", "b.o", "c.txt", "keep.o"}) write_file(d.file(n), "1");
    ::mkdir(d.file("CVS").c_str(), 0755);
    ::mkdir(d.file("sub.o").c_str(), 0755);
  };
  fill();
  // The extension is given without its dot. The directory sub.o matches by name but survives,
  // because just files are deleted.
  EXPECT_EQ(gen_delete_files_with_extension(d.path().c_str(), "o"), 0);
  EXPECT_FALSE(exists(d.file("a.o")));
  EXPECT_FALSE(exists(d.file("keep.o")));
  EXPECT_TRUE(exists(d.file("c.txt")));
  EXPECT_TRUE(exists(d.file("sub.o")));

  fill();
  // The files to keep are given as full paths, and a null among them is skipped without ending the
  // list: c.txt comes after the null and must still survive.
  EXPECT_EQ(gen_delete_files_except(d.path().c_str(), d.file("keep.o").c_str(), nullptr,
                                    d.file("c.txt").c_str()),
            0);
  EXPECT_FALSE(exists(d.file("a.o")));
  EXPECT_TRUE(exists(d.file("keep.o")));
  EXPECT_TRUE(exists(d.file("c.txt")));

  fill();
  // With no filter every plain file goes, while both directories stay.
  EXPECT_EQ(gen_delete_files_in_dir(d.path().c_str()), 0);
  for (const char* n : {"a.o", "b.o", "c.txt", "keep.o"}) EXPECT_FALSE(exists(d.file(n))) << n;
  EXPECT_TRUE(exists(d.file("CVS")));
  EXPECT_TRUE(exists(d.file("sub.o")));
}

// ---------------------------------------------------------------- renaming and moving

TEST(Rename, ReplacesTheTargetOrLeavesItWhole) {
  TempDir d;
  write_file(d.file("a"), "new");
  write_file(d.file("b"), "old");
  // The existing target is replaced in one step, with no need to delete it first.
  EXPECT_EQ(gen_rename(d.file("a").c_str(), d.file("b").c_str()), 0);
  EXPECT_EQ(read_file(d.file("b")), "new");
  EXPECT_FALSE(exists(d.file("a")));

  // A missing source never costs the target.
  EXPECT_EQ(gen_rename(d.file("a").c_str(), d.file("b").c_str()), -1);
  EXPECT_EQ(read_file(d.file("b")), "new");

  // Neither does a directory that refuses the change.
  ::mkdir(d.file("ro").c_str(), 0755);
  write_file(d.file("ro/t"), "target");
  write_file(d.file("s"), "source");
  ::chmod(d.file("ro").c_str(), 0555);
  ::chmod(d.path().c_str(), 0777);
  ::chmod(d.file("s").c_str(), 0666);
  // The directory and the source were just opened to every user, which leaves mode 0555 on "ro" as
  // the one obstacle. The work is done in a child because a test running as root would get past
  // that mode. Both results the child prints must be -1.
  auto r =
      testsupport::run_child(kProbe, {kProbe, "rename-unprivileged", d.file("s"), d.file("ro/t")});
  EXPECT_EQ(r.out, "-1 -1\n") << r.err;
  ::chmod(d.file("ro").c_str(), 0755);
  EXPECT_EQ(read_file(d.file("ro/t")), "target");
  EXPECT_EQ(read_file(d.file("s")), "source");

  ::mkdir(d.file("dir").c_str(), 0755);
  // A directory is refused as target and as source. The system's own rename would accept moving a
  // directory to the unused name "s2", so that refusal is a rule of gen_rename.
  EXPECT_EQ(gen_rename(d.file("s").c_str(), d.file("dir").c_str()), -1);
  EXPECT_EQ(gen_rename(d.file("dir").c_str(), d.file("s2").c_str()), -1);
  EXPECT_EQ(gen_rename("", d.file("x").c_str()), -1);
}

TEST(Rename, MoveWithinAFileSystemRenames) {
  TempDir d;
  write_file(d.file("a"), "data");
  write_file(d.file("b"), "old");
  EXPECT_EQ(gen_move_file(d.file("a").c_str(), d.file("b").c_str()), 0);
  EXPECT_EQ(read_file(d.file("b")), "data");
  EXPECT_FALSE(exists(d.file("a")));
}

TEST(Rename, MoveAcrossFileSystemsCopies) {
  TempDir d;
  // On Linux this is normally a memory file system. The test needs a device number different from
  // that of the temporary directory, as well as write access, and is skipped without them.
  const char* other_fs = "/dev/shm";
  struct stat a, b;
  if (::stat(other_fs, &a) != 0 || ::stat(d.path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      ::access(other_fs, W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  // The process id keeps test processes running at the same time from using the same file, since
  // this path lies outside the temporary directory.
  std::string src = std::string(other_fs) + "/vantrel-move-" + std::to_string(::getpid());
  write_file(src, "moved bytes");
  ::chmod(src.c_str(), 0640);
  write_file(d.file("t"), "old");
  // The plain rename cannot cross and must not touch the target.
  EXPECT_EQ(gen_rename(src.c_str(), d.file("t").c_str()), -1);
  EXPECT_EQ(read_file(d.file("t")), "old");
  // Where the rename fails across devices, the move copies the data and the mode, then removes the
  // source. The unusual mode 0640 shows that it was carried over and did not come from a default.
  EXPECT_EQ(gen_move_file(src.c_str(), d.file("t").c_str()), 0);
  EXPECT_EQ(read_file(d.file("t")), "moved bytes");
  EXPECT_EQ(mode_of(d.file("t")), 0640u);
  EXPECT_FALSE(exists(src));
  // Only the target remains: no temporary file is left beside it.
  EXPECT_EQ(gen_list_dir(d.path().c_str(), nullptr), 3);
}

TEST(Rename, MoveFilesToDirectory) {
  TempDir d;
  ::mkdir(d.file("from").c_str(), 0755);
  ::mkdir(d.file("to").c_str(), 0755);
  ::mkdir(d.file("from/sub").c_str(), 0755);
  // Each file contains its own name, so contents that end up under the wrong name are noticed.
  for (const char* n : {"a.c", "b.c", "c.h"}) write_file(d.file("from/") + n, n);
  // The filter is an extension without a dot: "c" takes a.c and b.c but leaves c.h. The "*"
  // further down takes all remaining files, yet still no directory.
  EXPECT_EQ(gen_move_files_to_dir(d.file("from").c_str(), d.file("to").c_str(), "c"), 0);
  EXPECT_EQ(read_file(d.file("to/a.c")), "a.c");
  EXPECT_TRUE(exists(d.file("from/c.h")));
  EXPECT_EQ(gen_move_files_to_dir(d.file("from").c_str(), d.file("to").c_str(), "*"), 0);
  EXPECT_EQ(read_file(d.file("to/c.h")), "c.h");
  EXPECT_TRUE(exists(d.file("from/sub")));
}

// ---------------------------------------------------------------- copying

TEST(Copy, CopiesDataAndMode) {
  TempDir d;
  // One odd byte in 20000 equal ones makes a lost, repeated or shifted block visible.
  std::string data(20000, 'q');
  data[12345] = 'Z';
  write_file(d.file("a"), data);
  ::chmod(d.file("a").c_str(), 0751);
  EXPECT_EQ(gen_copy_file_data(d.file("a").c_str(), d.file("b").c_str()), 0);
  EXPECT_EQ(read_file(d.file("b")), data);
  // Carries the mode over as well, here 0751, whereas the data-only copy above is checked for
  // content alone.
  EXPECT_EQ(gen_copy_file(d.file("a").c_str(), d.file("c").c_str()), 0);
  EXPECT_EQ(mode_of(d.file("c")), 0751u);
  EXPECT_EQ(gen_copy_file_replace(d.file("a").c_str(), d.file("e").c_str()), 0);
  EXPECT_EQ(read_file(d.file("e")), data);
}

// A read that fails must not pass for a finished copy.
TEST(Copy, FailedReadFailsAndRemovesTheTarget) {
  TempDir d;
  ::mkdir(d.file("dir").c_str(), 0755);  // opens, but every read fails
  EXPECT_EQ(gen_copy_file_data(d.file("dir").c_str(), d.file("t").c_str()), -1);
  EXPECT_FALSE(exists(d.file("t")));
  // The same rule for the other two copy functions. The target is absent before each call, so one
  // found afterwards could only be a leftover of that call.
  EXPECT_EQ(gen_copy_file(d.file("dir").c_str(), d.file("t").c_str()), -1);
  EXPECT_FALSE(exists(d.file("t")));
  EXPECT_EQ(gen_copy_file_replace(d.file("dir").c_str(), d.file("t").c_str()), -1);
  EXPECT_FALSE(exists(d.file("t")));
}

// Reads that keep failing with EINVAL are retried a bounded number of times:
// compare and copy fail instead of spinning (the probe's alarm would end it).
TEST(Copy, EndlessInvalidArgumentReadsGiveUp) {
  TempDir d;
  write_file(d.file("a"), std::string(20000, 'a'));
  write_file(d.file("b"), std::string(20000, 'a'));
  // Runs in a child so that an alarm would end the child and not the whole test program; a signal
  // of 0 shows that it never fired. The two files are equal, so the -1 from the comparison can
  // come only from giving up on the reads.
  auto r = testsupport::run_child(kProbe, {kProbe, "einval-reads", d.file("a"), d.file("b")});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "compare=-1 copy=-1\n");
}

TEST(Copy, FailuresLeaveFilesAlone) {
  TempDir d;
  write_file(d.file("a"), "keep");
  // Opening the target for writing would normally truncate it, and here it is the source too. The
  // copy must notice this before it opens anything for writing.
  EXPECT_EQ(gen_copy_file_data(d.file("a").c_str(), d.file("a").c_str()), -1);
  EXPECT_EQ(read_file(d.file("a")), "keep");
  // A missing source must be found before the target is created.
  EXPECT_EQ(gen_copy_file_data(d.file("none").c_str(), d.file("b").c_str()), -1);
  EXPECT_FALSE(exists(d.file("b")));
  // Cleared first, so that the ENOENT below must come from this call and must still be in place
  // when it returns.
  errno = 0;
  EXPECT_EQ(gen_copy_file_data(d.file("a").c_str(), d.file("no/b").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Copy, ReplaceRecreatesAnUnwritableTarget) {
  TempDir d;
  write_file(d.file("a"), "fresh");
  write_file(d.file("t"), "stale");
  ::chmod(d.file("t").c_str(), 0444);
  // An ordinary user cannot open a 0444 file for writing, so overwriting in place would fail; the
  // target has to be made anew.
  EXPECT_EQ(gen_copy_file_replace(d.file("a").c_str(), d.file("t").c_str()), 0);
  EXPECT_EQ(read_file(d.file("t")), "fresh");
}

// ---------------------------------------------------------------- touch, times, compare

TEST(Touch, CreatesOrUpdatesTimes) {
  TempDir d;
  EXPECT_EQ(gen_touch(d.file("t").c_str()), 0);
  EXPECT_TRUE(exists(d.file("t")));
  // The access time comes first, then the modification time, both in seconds since the epoch.
  EXPECT_EQ(gen_set_file_times(d.file("t").c_str(), 1000, 2000, false), 0);
  struct stat st;
  ::stat(d.file("t").c_str(), &st);
  EXPECT_EQ(st.st_atime, 1000);
  EXPECT_EQ(st.st_mtime, 2000);
  ::chmod(d.file("t").c_str(), 0444);
  // Touching must work on a read-only file and leave its mode at 0444. The old times from 1970
  // make the update visible without waiting for the clock to move on.
  EXPECT_EQ(gen_touch(d.file("t").c_str()), 0);
  ::stat(d.file("t").c_str(), &st);
  EXPECT_GT(st.st_mtime, 2000);
  EXPECT_EQ(mode_of(d.file("t")), 0444u);
  EXPECT_EQ(gen_touch(d.file("no/t").c_str()), -1);
}

TEST(Compare, EqualDifferentAndErrors) {
  TempDir d;
  std::string big(20000, 'a');
  std::string big2 = big;
  // The difference sits in the very last byte, so a comparison that stops early would call the
  // files equal.
  big2[19999] = 'b';
  write_file(d.file("e1"), "");
  write_file(d.file("e2"), "");
  write_file(d.file("b1"), big);
  write_file(d.file("b2"), big);
  write_file(d.file("b3"), big2);
  write_file(d.file("s"), "short");
  EXPECT_EQ(gen_compare_files(d.file("e1").c_str(), d.file("e2").c_str()), 0);
  EXPECT_EQ(gen_compare_files(d.file("b1").c_str(), d.file("b2").c_str()), 0);
  EXPECT_EQ(gen_compare_files(d.file("b1").c_str(), d.file("b3").c_str()), 1);
  EXPECT_EQ(gen_compare_files(d.file("b1").c_str(), d.file("s").c_str()), 1);
  testing::internal::CaptureStderr();
  // An unreadable file on either side gives -1, kept apart from the 1 for files that differ.
  EXPECT_EQ(gen_compare_files(d.file("none").c_str(), d.file("s").c_str()), -1);
  EXPECT_EQ(gen_compare_files(d.file("s").c_str(), d.file("none").c_str()), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error: Could not open file: " + d.file("none")), std::string::npos);
  // Equal sizes, but a source whose reads fail.
  ::mkdir(d.file("dir").c_str(), 0755);
  struct stat st;
  ::stat(d.file("dir").c_str(), &st);
  // The file is made exactly as long as the size reported for the directory. Otherwise a size
  // check could answer 1 before any read, and the failing read would go untested.
  write_file(d.file("same"), std::string(static_cast<size_t>(st.st_size), 'x'));
  EXPECT_EQ(gen_compare_files(d.file("dir").c_str(), d.file("same").c_str()), -1);
}

}  // namespace
