// The search-directory list: parsing, the index map of added entries, and
// splitting paths against the listed directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files/genprog.h"
#include "base/memory/indgen.h"
#include "base/startup/gen_searchdirs.h"
#include "support/child.h"

namespace {

// Takes over the string just long enough to copy it; a null result reads as "(null)", so a failed
// lookup can stand in the case tables as text.
std::string take(char* s) {
  std::string r = s != nullptr ? s : "(null)";
  gen_free_hook(s);
  return r;
}

// The list outlives a single test, so it is cleared after each one; otherwise entries would leak
// into the next test's counts and indexes.
struct SearchDirs : ::testing::Test {
  void TearDown() override { gen_clear_search_dirs(); }
  // Gives the part of path below the listed directory that holds it, and that directory's position
  // through index.
  std::string split(const char* path, int32_t* index) {
    return take(gen_search_dirs_lookup(path, index));
  }
};

TEST_F(SearchDirs, EntriesAreStoredAsFullPathsWithoutTrailingSeparators) {
  // Semicolons and commas both separate entries, so this text holds three.
  EXPECT_EQ(gen_set_search_dirs("/src/;/lib//,/", false), 3);
  char** dirs = nullptr;
  char** written = nullptr;
  ASSERT_EQ(gen_get_search_dirs(&dirs, &written), 3);
  EXPECT_STREQ(dirs[0], "/src");
  EXPECT_STREQ(dirs[1], "/lib");
  EXPECT_STREQ(dirs[2], "/");  // a root stays a root
  EXPECT_EQ(dirs[3], nullptr);
  // Dropping trailing separators alone does not count as a change worth keeping, so no written
  // text is stored.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(written[i], nullptr);
}

TEST_F(SearchDirs, SplittingFindsTheFirstHoldingDirectory) {
  // List order decides, not the longest match: /src/sub/x.c is split against /src at index 0,
  // leaving sub/x.c, although /src/sub is listed too.
  gen_set_search_dirs("/src;/src/sub;/lib", false);
  struct Case {
    const char* path;
    const char* rest;
    int32_t index;
  };
  for (Case c :
       {Case{"/src/a/b.c", "a/b.c", 0}, Case{"/src/sub/x.c", "sub/x.c", 0}, Case{"/lib", ".", 2},
        Case{"/lib//", ".", 2}, Case{"/lib//y.c", "y.c", 2}, Case{"/srcx/a.c", "(null)", -1},
        Case{"/SRC/a.c", "(null)", -1}, Case{"/other", "(null)", -1}}) {
    // No case expects 99, so this start value shows that the lookup sets the index even when it
    // finds nothing.
    int32_t index = 99;
    EXPECT_EQ(split(c.path, &index), c.rest) << c.path;
    EXPECT_EQ(index, c.index) << c.path;
  }
  int32_t index = 99;
  EXPECT_EQ(split(nullptr, &index), "(null)");
  EXPECT_EQ(index, -1);
}

TEST_F(SearchDirs, AbsoluteEntryKeepsItsWrittenTextWhenResolvingChangesIt) {
  gen_set_search_dirs("/a/./b/../c", false);
  char** dirs = nullptr;
  char** written = nullptr;
  ASSERT_EQ(gen_get_search_dirs(&dirs, &written), 1);
  EXPECT_STREQ(dirs[0], "/a/c");
  EXPECT_STREQ(written[0], "/a/./b/../c");
  int32_t index = -5;
  // The path looked up is resolved like the entry was: it becomes /a/c/f.c, which lies under /a/c.
  EXPECT_EQ(split("/a/./b/../c/f.c", &index), "f.c");
  EXPECT_EQ(index, 0);
}

TEST_F(SearchDirs, RelativePathsAreTakenAgainstTheCurrentDirectory) {
  testsupport::TempDir tmp;
  std::filesystem::create_directory(tmp.file("src"));
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  // The standard library changes directory without telling the cache, so the cache must be dropped
  // by hand, here and again after going back.
  gen_forget_cwd();
  gen_set_search_dirs("src", false);
  int32_t index = -1;
  // This resolves to src/y.c by text alone; the directory x does not exist.
  std::string rest = split("src/./x/../y.c", &index);
  std::filesystem::current_path(old);
  gen_forget_cwd();
  EXPECT_EQ(rest, "y.c");
  EXPECT_EQ(index, 0);
}

TEST_F(SearchDirs, EmptyTextsLeaveTheListAlone) {
  gen_set_search_dirs("/a", false);
  EXPECT_EQ(gen_add_search_dirs("", false, true, nullptr, nullptr), 0);
  EXPECT_EQ(gen_get_search_dirs(nullptr, nullptr), 1);
  // Setting an empty text replaces the list with nothing, whereas adding one with keep set, as
  // above, leaves the single entry in place.
  EXPECT_EQ(gen_set_search_dirs("", false), 0);
  EXPECT_EQ(gen_get_search_dirs(nullptr, nullptr), 0);
  EXPECT_EQ(gen_set_search_dirs(nullptr, false), 0);
}

TEST_F(SearchDirs, AddedEntriesAreTypedAndRepeatsMapToTheirIndex) {
  int32_t* map = nullptr;
  int32_t n = 0;
  // The map has one number for each of the four parts: -1 for the new entries a and b, -2 for the
  // empty part, and 0 for A/, which repeats entry 0 despite its case and trailing slash. The
  // return value counts the two new entries only.
  EXPECT_EQ(gen_add_search_dirs("a,b,,A/", false, false, &map, &n), 2);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(map[0], -1);
  EXPECT_EQ(map[1], -1);
  EXPECT_EQ(map[2], -2);
  EXPECT_EQ(map[3], 0);
  // The map belongs to the caller and is released through the hook; the directory array is not.
  gen_free_hook(map);
  char** dirs = nullptr;
  ASSERT_EQ(gen_get_search_dirs(&dirs, nullptr), 2);
  EXPECT_STREQ(dirs[0], "A");  // the repeat replaced the text
  EXPECT_STREQ(dirs[1], "b");
  // Typed entries are matched as written, without the current directory.
  int32_t index = -1;
  EXPECT_EQ(split("b/c.c", &index), "c.c");
  EXPECT_EQ(index, 1);
  // keep appends after the existing entries.
  EXPECT_EQ(gen_add_search_dirs("c", false, true, &map, &n), 1);
  gen_free_hook(map);
  EXPECT_EQ(gen_get_search_dirs(nullptr, nullptr), 3);
}

TEST_F(SearchDirs, AtMost128EntriesAreTakenFromOneText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "/d" + std::to_string(i) + ";";
  EXPECT_EQ(gen_set_search_dirs(text.c_str(), false), 128);
  // The limit holds for one text, not for the list: a second call with keep set adds 128 more.
  // Entries already present from the earlier call are added again, so the last one is /d127 once
  // more.
  EXPECT_EQ(gen_add_search_dirs(text.c_str(), false, true, nullptr, nullptr), 128);
  char** dirs = nullptr;
  ASSERT_EQ(gen_get_search_dirs(&dirs, nullptr), 256);
  EXPECT_STREQ(dirs[255], "/d127");
  EXPECT_EQ(dirs[256], nullptr);
}

TEST(PathUnder, DrivePathsIgnoreCase) {
  // A drive path is compared without regard to case, but the remainder keeps the spelling and
  // separators of the path passed in. The paths without a drive below do respect case.
  EXPECT_EQ(take(gen_path_under("C:\\src", "c:\\SRC\\a\\b.c")), "a\\b.c");
  EXPECT_EQ(take(gen_path_under("C:\\src\\", "C:\\src")), ".");
  EXPECT_EQ(take(gen_path_under("/src", "/Src/a")), "(null)");
  // The root already ends in a separator, so the remainder starts right after it.
  EXPECT_EQ(take(gen_path_under("/", "/a/b")), "a/b");
  EXPECT_EQ(take(gen_path_under("/src", "/src2")), "(null)");
}

TEST(PathUnder, DrivePathShapes) {
  struct Case {
    const char* path;
    bool drive;
  };
  // A drive path is one letter and a colon, followed by the end or a separator. C:x lacks the
  // separator, 1:\x has no letter, and the others do not begin with the drive.
  for (Case c :
       {Case{"C:", true}, Case{"c:\\x", true}, Case{"C:\\a\\b", true}, Case{"C:x", false},
        Case{"1:\\x", false}, Case{"a\\C:\\x", false}, Case{"/c:\\", false}, Case{"", false}})
    EXPECT_EQ(gen_is_drive_path(c.path), c.drive) << c.path;
  EXPECT_FALSE(gen_is_drive_path(nullptr));
}

}  // namespace
