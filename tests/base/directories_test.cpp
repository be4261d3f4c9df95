// Directory iteration, file age, temporary names and files, file identity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::TempDir;

// The helper program that ConcurrentProcessesNeverCollide starts several times at once; nothing
// else here uses it.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/file_probe";

using testsupport::write_file;

// Uses lstat, so a symbolic link counts as existing even when its target is gone. A failure for
// some other reason, such as no permission, also reads as false.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The names an iterator yields, sorted (the system's order is its own).
std::vector<std::string> walk(const std::string& dir, bool dirs_only, const char* ext,
                              bool skip_dirs, bool skip_dots, bool skip_vcs) {
  gen_dir_iter it;
  EXPECT_TRUE(gen_dir_iter_open(&it, dir.c_str()));
  // With neither filter asked for, the call is left out, so the iterator runs with the filter
  // state that opening gave it.
  if (dirs_only || ext != nullptr) gen_dir_iter_set_filter(&it, dirs_only, ext);
  // Options have to follow the open, because opening fills in defaults of its own: skip_dots is 1
  // right after it.
  gen_dir_iter_set_options(&it, skip_dirs, skip_dots, skip_vcs);
  std::vector<std::string> names;
  while (const char* n = gen_dir_iter_next(&it)) {
    names.emplace_back(n);
    // The full path is checked for real entries; the two dot names are left out of that check.
    if (names.back() != "." && names.back() != "..") {
      EXPECT_EQ(std::string(it.path), dir + "/" + n);
    }
  }
  gen_dir_iter_close(&it);
  // The order is by byte value, so dots come before capitals and capitals before small letters.
  // Expected lists must be written that way: ".", "..", "CVS", "a.c".
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// Gives each test a new directory holding two files and two empty directories, one of them with a
// version control name. With "." and ".." that makes six entries, the number the counts below rest
// on. Tests may add entries freely, since googletest builds a new fixture object for each one.
class DirIter : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(d_.file("a.c"), "");
    write_file(d_.file("b.h"), "");
    ::mkdir(d_.file("CVS").c_str(), 0755);
    ::mkdir(d_.file("sub").c_str(), 0755);
  }
  TempDir d_;
};

TEST_F(DirIter, Filters) {
  struct Case {
    const char* name;
    bool dirs_only;
    const char* ext;
    bool skip_dirs, skip_dots, skip_vcs;
    Names expect;
  };
  // The extension matches without regard to case or a leading dot, so ".C" finds a.c. It filters
  // files alone: "sub" stays in both extension cases. In "skip dirs", CVS is gone although
  // skip_vcs is off, because it is a directory.
  const Case cases[] = {
      {"skip vcs", false, nullptr, false, true, true, {"a.c", "b.h", "sub"}},
      {"extension", false, "c", false, true, true, {"a.c", "sub"}},
      {"extension with dot", false, ".C", false, true, true, {"a.c", "sub"}},
      {"dirs only", true, nullptr, false, true, true, {"sub"}},
      {"skip dirs", false, nullptr, true, true, false, {"a.c", "b.h"}},
      {"everything", false, nullptr, false, false, false, {".", "..", "CVS", "a.c", "b.h", "sub"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(walk(d_.path(), c.dirs_only, c.ext, c.skip_dirs, c.skip_dots, c.skip_vcs), c.expect)
        << c.name;
}

TEST_F(DirIter, OpenRefusesFilesAndRawStepSeesAll) {
  gen_dir_iter it;
  // Filling the struct with junk first shows that a failed open still resets the fields: without
  // that reset, the null and zero checks below would see 0x5a bytes.
  std::memset(&it, 0x5a, sizeof it);
  EXPECT_FALSE(gen_dir_iter_open(&it, d_.file("a.c").c_str()));
  EXPECT_EQ(it.dir, nullptr);
  EXPECT_EQ(it.handle, nullptr);
  EXPECT_EQ(it.skip_dots, 0);
  EXPECT_FALSE(gen_dir_iter_open(&it, nullptr));

  ASSERT_TRUE(gen_dir_iter_open(&it, d_.path().c_str()));
  EXPECT_EQ(it.skip_dots, 1);
  int n = 0;
  // The raw step ignores skip_dots, which is 1 here, and applies no version control filter. It
  // therefore returns two files, two directories and the two dot entries, six in total.
  while (gen_dir_iter_next_raw(&it) != nullptr) {
    // Comparing with 0 first turns is_dir into a bool, so a nonzero value other than 1 would also
    // count as a directory.
    EXPECT_EQ(it.is_dir != 0, std::string(it.name) == "sub" || std::string(it.name) == "CVS" ||
                                  std::string(it.name) == "." || std::string(it.name) == "..");
    ++n;
  }
  EXPECT_EQ(n, 6);
  EXPECT_EQ(gen_dir_iter_next_raw(&it), nullptr);  // stays at the end
  gen_dir_iter_close(&it);
  EXPECT_EQ(it.dir, nullptr);
}

TEST_F(DirIter, ListFindAndEmptiness) {
  char** names = nullptr;
  // The return value counts the names, dot entries included, and the array ends with a null
  // pointer. The caller owns both levels: each name is freed first, then the array that holds
  // them.
  EXPECT_EQ(gen_list_dir(d_.path().c_str(), &names), 6);
  ASSERT_NE(names, nullptr);
  std::set<std::string> got;
  for (int i = 0; names[i] != nullptr; ++i) got.insert(names[i]);
  EXPECT_EQ(got, (std::set<std::string>{".", "..", "CVS", "a.c", "b.h", "sub"}));
  for (int i = 0; names[i] != nullptr; ++i) gen_free_hook(names[i]);
  gen_free_hook(names);
  // Here names still points at the array freed above. A failed listing must overwrite it with
  // null, so that a caller who frees or walks the result does not touch old memory.
  EXPECT_EQ(gen_list_dir(d_.file("a.c").c_str(), &names), 0);
  EXPECT_EQ(names, nullptr);

  // Many entries grow the array past its first 32 slots.
  ::mkdir(d_.file("many").c_str(), 0755);
  for (int i = 0; i < 70; ++i) write_file(d_.file("many/f" + std::to_string(i)), "");
  // The 70 files plus "." and ".." make 72, which the walk to the null terminator below must
  // confirm.
  EXPECT_EQ(gen_list_dir(d_.file("many").c_str(), &names), 72);
  int count = 0;
  while (names[count] != nullptr) ++count;
  EXPECT_EQ(count, 72);
  for (int i = 0; i < count; ++i) gen_free_hook(names[i]);
  gen_free_hook(names);

  ::mkdir(d_.file("sub/deeper").c_str(), 0755);
  write_file(d_.file("sub/deeper/target"), "");
  ::mkdir(d_.file("sub/target").c_str(), 0755);  // a directory never matches
  // The match lies two directories below the start, within the limit of 4. The directory
  // sub/target sits nearer to the start and must not be returned in its place.
  char* found = gen_find_file_in_tree(d_.path().c_str(), "target", 4, true);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), d_.file("sub/deeper/target"));
  gen_free_hook(found);
  // The same search with the last argument false finds nothing, although a file directly in the
  // start directory is still found that way, even with a limit of 0.
  EXPECT_EQ(gen_find_file_in_tree(d_.path().c_str(), "target", 4, false), nullptr);
  // The name is compared with single entries, so one that contains a slash finds nothing.
  EXPECT_EQ(gen_find_file_in_tree(d_.path().c_str(), "sub/target", 4, true), nullptr);
  found = gen_find_file_in_tree(d_.path().c_str(), "a.c", 0, false);
  EXPECT_EQ(std::string(found), d_.file("a.c"));
  gen_free_hook(found);

  // A result of 0 does not prove that the directory has entries: a missing directory gives 0 as
  // well. The dot entries do not count, so CVS is empty.
  EXPECT_EQ(gen_dir_is_empty(d_.path().c_str()), 0);
  EXPECT_EQ(gen_dir_is_empty(d_.file("CVS").c_str()), 1);
  EXPECT_EQ(gen_dir_is_empty2(d_.file("CVS").c_str()), 1);
  EXPECT_EQ(gen_dir_is_empty(d_.file("none").c_str()), 0);
}

// ---------------------------------------------------------------- age

TEST(FileAge, NewerAndTimes) {
  TempDir d;
  write_file(d.file("old"), "");
  write_file(d.file("new"), "");
  // The third argument is the modification time, the one the comparisons below go by. Fixed times
  // keep the test independent of the clock and of how fast the two files were written.
  gen_set_file_times(d.file("old").c_str(), 100, 1000, false);
  gen_set_file_times(d.file("new").c_str(), 100, 2000, false);
  EXPECT_EQ(gen_file_is_newer(d.file("new").c_str(), d.file("old").c_str()), 1);
  EXPECT_EQ(gen_file_is_newer(d.file("old").c_str(), d.file("new").c_str()), 0);
  // A missing file counts differently by position: as the second argument it is older than
  // anything, giving 1, while as the first it is an error, giving -1.
  EXPECT_EQ(gen_file_is_newer(d.file("old").c_str(), d.file("none").c_str()), 1);
  EXPECT_EQ(gen_file_is_newer(d.file("none").c_str(), d.file("old").c_str()), -1);
  // The comparison is strict: a file with time 1000 is newer than 999 but not newer than 1000.
  EXPECT_EQ(gen_file_newer_than(d.file("old").c_str(), 999), 1);
  EXPECT_EQ(gen_file_newer_than(d.file("old").c_str(), 1000), 0);
  EXPECT_EQ(gen_file_newer_than(d.file("none").c_str(), 0), -1);

  // A marker value that must survive the copies and existence checks below, whether they succeed
  // or fail. It is cleared at the end so that it does not reach later tests.
  errno = 1234;
  // Times go from the first path to the second, so "old" now carries 2000.
  EXPECT_EQ(gen_copy_file_times(d.file("new").c_str(), d.file("old").c_str()), 0);
  EXPECT_EQ(errno, 1234);
  struct stat st;
  ::stat(d.file("old").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 2000);
  EXPECT_EQ(gen_copy_file_times(d.file("none").c_str(), d.file("old").c_str()), -1);
  EXPECT_EQ(errno, 1234);

  EXPECT_EQ(gen_file_exists(d.file("old").c_str()), 1);
  EXPECT_EQ(gen_file_exists(d.file("none").c_str()), 0);
  EXPECT_EQ(errno, 1234);
  errno = 0;
}

// ---------------------------------------------------------------- temporary directory

class TempNames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"TMP", "TEMP", "BUILDER_TEMPORARY_NAME"}) {
      const char* old = std::getenv(v);
      // An unset variable is stored as an empty string, which TearDown takes as the sign to unset
      // it again.
      saved_.emplace_back(v, old != nullptr ? old : "");
      ::unsetenv(v);
    }
    ::setenv("TMP", d_.path().c_str(), 1);
    gen_get_temp_dir(d_.path().c_str());  // fills the cache anew
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.empty())
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // This comes after the environment is restored, because TMP and TEMP outrank the argument.
    // Without it, a later call with null could still get this test's directory from the cache.
    gen_get_temp_dir("/tmp");
  }
  // The seven base-32 digits of the process id in the long names.
  static std::string pid_digits() {
    const char* digits = "0123456789abcdefghijklmnopqrstuv";
    uint32_t pid = static_cast<uint32_t>(::getpid());
    std::string s;
    // Takes five bits at a time from the top, with shifts 30, 25 and so on down to 0; the first
    // digit holds just the two highest bits. Process id 1000 is 31 * 32 + 8 and gives "00000v8".
    for (int i = 0; i < 7; ++i) s += digits[(pid >> (30 - 5 * i)) & 31];
    return s;
  }
  TempDir d_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TempNames, TempDirPrefersTmpThenTempThenTheCallersChoice) {
  TempDir other;
  EXPECT_EQ(std::string(gen_get_temp_dir(other.path().c_str())), d_.path());
  EXPECT_EQ(std::string(gen_get_temp_dir(nullptr)), d_.path());
  ::setenv("TMP", d_.file("missing").c_str(), 1);
  ::setenv("TEMP", other.path().c_str(), 1);
  // TMP names a directory that does not exist, so it is passed over. TEMP is next and still wins
  // over the argument "/".
  EXPECT_EQ(std::string(gen_get_temp_dir("/")), other.path());
  ::unsetenv("TMP");
  ::unsetenv("TEMP");
  EXPECT_EQ(std::string(gen_get_temp_dir(other.path().c_str())), other.path());
  EXPECT_EQ(std::string(gen_get_temp_dir(nullptr)), other.path());  // cached
  // With no variable set and an argument that does not exist, some other directory must come back.
  // The test pins down that it is readable, not which one it is.
  const char* fallback = gen_get_temp_dir(d_.file("missing").c_str());
  EXPECT_NE(std::string(fallback), d_.file("missing"));
  EXPECT_EQ(::access(fallback, R_OK), 0);
}

TEST_F(TempNames, LongNamesCarryProcessIdAndCounter) {
  // A null directory means the temporary directory, and a null buffer means the name is allocated
  // and the caller frees it. An extension may come with or without its dot; the name gets one dot
  // either way.
  char* first = gen_make_temp_name(nullptr, nullptr, "tmp");
  ASSERT_NE(first, nullptr);
  const std::string prefix = d_.path() + "/qx_" + pid_digits();
  std::string f = first;
  ASSERT_EQ(f.compare(0, prefix.size(), prefix), 0) << f;
  EXPECT_EQ(f.substr(f.size() - 4), ".tmp");
  // A name that exists is passed over; the counter moves on either way.
  write_file(f, "");
  char* second = gen_make_temp_name(nullptr, nullptr, ".tmp");
  EXPECT_NE(std::string(second), f);
  EXPECT_EQ(std::string(second).compare(0, prefix.size(), prefix), 0);
  char buf[V_PATH_MAX];
  // With a buffer given, the name is written there and the same pointer comes back, so there is
  // nothing to free.
  EXPECT_EQ(gen_make_temp_name(nullptr, buf, "o"), buf);
  EXPECT_EQ(std::string(buf).compare(0, prefix.size(), prefix), 0);
  gen_free_hook(first);
  gen_free_hook(second);
}

TEST_F(TempNames, FixedBaseNameFromTheEnvironment) {
  ::setenv("BUILDER_TEMPORARY_NAME", "work", 1);
  char* a = gen_make_temp_name(nullptr, nullptr, ".o");
  EXPECT_EQ(std::string(a), d_.path() + "/work.o");
  // Making a name does not create the file. Creating it here is what forces the next call away
  // from "work.o".
  write_file(a, "");
  char* b = gen_make_temp_name(nullptr, nullptr, ".o");
  std::string name = std::string(b).substr(d_.path().size() + 1);
  // The counter digits replace the whole name.
  EXPECT_EQ(name.substr(name.size() - 2), ".o");
  // The first character outside the digit set must be the dot of ".o". Since "w" is not a base-32
  // digit here, a name that kept "work" would fail.
  EXPECT_TRUE(name.find_first_not_of("0123456789abcdefghijklmnopqrstuv") == name.size() - 2)
      << name;
  gen_free_hook(a);
  gen_free_hook(b);
}

TEST_F(TempNames, NearAFile) {
  TempDir other;
  char* n = gen_make_temp_name_near((other.path() + "/file.txt").c_str(), "bak");
  // The 4 is the length of "/qx_", so the check covers the other file's directory and the start of
  // the name.
  EXPECT_EQ(std::string(n).compare(0, other.path().size() + 4, other.path() + "/qx_"), 0);
  gen_free_hook(n);
  n = gen_make_temp_name_near("file.txt", "bak");
  EXPECT_EQ(std::string(n).compare(0, 3, "qx_"), 0);  // relative to the current directory
  gen_free_hook(n);
  n = gen_make_temp_name_near(nullptr, "bak");
  EXPECT_EQ(std::string(n).compare(0, d_.path().size(), d_.path()), 0);
  gen_free_hook(n);
}

TEST_F(TempNames, ShortNamesAndDirectories) {
  char hex[8];
  // Keeps the low 16 bits of the process id, which makes exactly four hex digits. Process id 70000
  // is 0x11170 and gives "1170".
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(::getpid()) & 0xFFFFu);
  const std::string base = d_.path() + "/qx" + hex;
  char* s = gen_make_temp_name_short(nullptr);
  EXPECT_EQ(std::string(s), base + "aa");
  gen_free_hook(s);
  write_file(base + "aa", "");
  s = gen_make_temp_name_short(nullptr);
  EXPECT_EQ(std::string(s), base + "ab");
  gen_free_hook(s);

  // Someone else's link at the next name is passed over, not followed.
  TempDir elsewhere;
  ::symlink(elsewhere.path().c_str(), (base + "ab").c_str());
  char* dir = gen_make_temp_dir(nullptr, 0755);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(dir), base + "ac");
  struct stat st;
  ASSERT_EQ(::lstat(dir, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mode asked for was 0755, yet the directory must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  gen_free_hook(dir);

  // The last character steps a..z, 0..9, then carries.
  for (const char* c : {"ad", "ae", "af", "ag", "ah", "ai", "aj", "ak", "al", "am", "an",
                        "ao", "ap", "aq", "ar", "as", "at", "au", "av", "aw", "ax", "ay",
                        "az", "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"})
    write_file(base + c, "");
  // "aa" is a file, "ab" a link and "ac" a directory by now, and the loop took the other 33. With
  // all 36 names starting with "a" in use, the first letter steps to "b".
  s = gen_make_temp_name_short(nullptr);
  EXPECT_EQ(std::string(s), base + "ba");
  gen_free_hook(s);
}

TEST_F(TempNames, TempFilesAreCreatedExclusively) {
  std::string tmpl = d_.file("fileXXXXXX");
  // The X characters are replaced in place, so the template must be writable memory; afterwards
  // the string holds the name of the created file.
  int fd = gen_open_temp_file(tmpl.data());
  ASSERT_GE(fd, 0);
  EXPECT_NE(tmpl, d_.file("fileXXXXXX"));
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ::close(fd);
  EXPECT_TRUE(exists(tmpl));

  // Five X characters instead of six: the template is refused.
  std::string bad = d_.file("fileXXXXX");
  EXPECT_EQ(gen_open_temp_file(bad.data()), -1);
  std::string nodir = d_.file("no/fileXXXXXX");
  EXPECT_EQ(gen_open_temp_file(nodir.data()), -1);
  EXPECT_EQ(nodir, d_.file("no/fileXXXXXX"));  // restored after failing

  std::string t2 = d_.file("streamXXXXXX");
  FILE* f = gen_fopen_temp_file(t2.data(), "w+");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  EXPECT_TRUE(exists(t2));
}

// Several processes make temporary files and directories in one directory
// at once: every one succeeds and no two share a name.
TEST_F(TempNames, ConcurrentProcessesNeverCollide) {
  constexpr int kProcs = 4, kEach = 150;
  std::vector<testsupport::ChildResult> results(kProcs);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcs; ++i)
    threads.emplace_back([&, i] {
      // The vector already has its full size and each thread writes its own element, so no lock is
      // needed. The results are read after the joins.
      results[i] = testsupport::run_child(
          kProbe, {kProbe, "temp-objects", d_.path(), std::to_string(kEach)}, {"TMP=" + d_.path()});
    });
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (const auto& r : results) {
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_TRUE(names.insert(line).second) << "duplicate " << line;
      EXPECT_TRUE(exists(line)) << line;
    }
  }
  // Each round makes one file and one directory, hence the 2: 4 processes times 150 rounds gives
  // 1200 names.
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcs * kEach * 2));
}

// ---------------------------------------------------------------- identity

TEST(SameFile, DeviceAndInode) {
  TempDir d;
  write_file(d.file("a.txt"), "");
  write_file(d.file("b.txt"), "");
  ::link(d.file("a.txt").c_str(), d.file("hard").c_str());
  ::mkdir(d.file("x").c_str(), 0755);
  // The relative names below depend on the current directory, which belongs to the whole process,
  // so it is saved here and put back at the end.
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(d.path().c_str()), 0);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"a.txt", "./a.txt", true},
      {"a.txt", "x/../a.txt", true},
      {"a.txt", "hard", true},
      {"a.txt", "b.txt", false},
      {"a.txt", "A.TXT", false},  // names differ in case: two names
                                  // here
      {"x/", "x", true},
      {"none/", "./none", true},  // neither exists: the paths decide
      {"none", "other", false},
      {"a.txt", "none", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gen_same_file(c.a, c.b), c.same) << c.a << " " << c.b;
  std::string abs = d.file("a.txt");
  EXPECT_TRUE(gen_same_file(abs.c_str(), "a.txt"));
  // Two null paths count as the same file; one null path matches nothing.
  EXPECT_TRUE(gen_same_file(nullptr, nullptr));
  EXPECT_FALSE(gen_same_file("a.txt", nullptr));
  EXPECT_FALSE(gen_same_file_quick("x/a", "x/b"));
  EXPECT_TRUE(gen_same_file_quick("./a.txt", "a.txt"));
  EXPECT_FALSE(gen_same_file_quick("a.txt", "hard"));  // the quick test goes by name
  // Going by name still covers a trailing slash and a relative path against an absolute one.
  EXPECT_TRUE(gen_same_file_quick("x/", d.file("x").c_str()));
  ASSERT_EQ(::chdir(old), 0);
}

}  // namespace
