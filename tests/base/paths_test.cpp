// Path functions, run under both separators where the result carries one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

// Runs with the separator set, and puts '/' back afterwards.
class PathSep : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override { gen_set_path_separator(GetParam()); }
  // The separator outlives a test, and PathSeparator expects to find '/' when it starts, whatever
  // order the tests run in.
  void TearDown() override { gen_set_path_separator('/'); }
  // The expected text written with '\' separators, under this run's one.
  static std::string sep(std::string s) {
    // One table serves both runs: "C:\x\z" is expected as "C:/x/z" here and unchanged under '\'. A
    // '/' in an expected text is left alone in both runs, which marks results that are handed back
    // unconverted.
    if (GetParam() == '/')
      for (char& c : s)
        if (c == '\\') c = '/';
    return s;
  }
};

// Takes ownership: the text is copied first and the block then freed through the hook. Pass only
// results the caller has to free. Null turns into "(null)", so that it can be compared like a
// text.
std::string take(char* s) {
  std::string out = s != nullptr ? s : "(null)";
  gen_free_hook(s);
  return out;
}

// The path is rewritten in place, so the result must fit into the input's length. Returning
// c_str() cuts the string at the new terminator; returning s would keep the old length and the
// leftover bytes.
std::string normalized(const char* in, int convert = 1) {
  std::string s = in;
  gen_path_normalize_ex(s.data(), convert);
  return s.c_str();
}

TEST(PathSeparator, DefaultIsSlashAndOnlySeparatorsAreTaken) {
  EXPECT_EQ(gen_get_path_separator(), '/');
  // The return value does not tell success: 'x' comes back although the separator stays '/'.
  EXPECT_EQ(gen_set_path_separator('x'), 'x');
  EXPECT_EQ(gen_get_path_separator(), '/');
  gen_set_path_separator('\\');
  EXPECT_EQ(gen_get_path_separator(), '\\');
  gen_set_path_separator('/');
}

TEST_P(PathSep, Normalize) {
  struct Case {
    const char* in;
    const char* out;  // with '\' separators
  };
  // A ".." removes the name before it, vanishes at a root and is kept when nothing is left to
  // remove: in "../x/../../y" the second ".." cancels x and the third stays, giving "..\..\y". The
  // drive letter is raised to upper case, and a trailing separator survives.
  const Case cases[] = {
      {"c:/x/./y/../z", "C:\\x\\z"},
      {"/../a", "\\a"},
      {"/..", "\\"},
      {"//srv/share/../x", "\\\\srv\\x"},
      {"./a", ".\\a"},
      {"a//b/", "a\\b\\"},
      {"a/b/", "a\\b\\"},
      {"a/b/..", "a"},
      {"a/..", ""},
      {"a\\.\\b", "a\\b"},
      {"../x/../../y", "..\\..\\y"},
      {"./../x", "..\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), sep(c.out)) << c.in;
  // Without conversion only '/' separates, and '\' and the drive stay.
  EXPECT_EQ(normalized("c:\\x\\..\\y", 0), "c:\\x\\..\\y");
  // Not passed through sep(): without conversion the '/' stays in both runs, while "." and ".."
  // are still resolved.
  EXPECT_EQ(normalized("a/./b/../c", 0), "a/c");
  gen_path_normalize(nullptr);
}

TEST_P(PathSep, Join) {
  struct Case {
    const char* dir;
    const char* name;
    const char* out;
  };
  // A name that starts at a root or has a drive replaces the directory, but "~/y" is joined like
  // any other name. The joined path is normalised: in "a/b" + "../../.." two steps cancel b and a,
  // and one ".." is left. Unlike the normaliser, which gives an empty text for "a/..", the join
  // gives ".".
  const Case cases[] = {
      {"C:\\a", "b", "C:\\a\\b"}, {"a/", "b", "a\\b"},     {"x", "/abs", "/abs"},
      {nullptr, "b/c", "b/c"},    {"x", "~/y", "x\\~\\y"}, {"a", "..", "."},
      {"a/b", "../../..", ".."},  {"", "n", "n"},          {"d", "", "d"},
      {"d", nullptr, "d"},        {"x", "c:y", "c:y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(take(gen_path_join(c.dir, c.name)), sep(c.out))
        << (c.dir ? c.dir : "null") << " + " << (c.name ? c.name : "null");
  EXPECT_EQ(take(gen_path_join(nullptr, nullptr)), "(null)");
  // A heap copy rather than a literal, since gen_path_append takes it over: afterwards only the
  // result is freed.
  char* d = gen_strdup("a");
  EXPECT_EQ(take(gen_path_append(d, "b")), sep("a\\b"));
}

TEST_P(PathSep, Resolve) {
  EXPECT_EQ(take(gen_path_resolve("base", "")), "base");
  EXPECT_EQ(take(gen_path_resolve(nullptr, nullptr)), "(null)");
  EXPECT_EQ(take(gen_path_resolve("", "n/x")), "n/x");
  // Here a leading "~/" counts as absolute and drops the base, whereas gen_path_join puts it under
  // the directory.
  EXPECT_EQ(take(gen_path_resolve("b", "~/y")), "~/y");  // kept whole
  EXPECT_EQ(take(gen_path_resolve("b", "/y")), "/y");
  EXPECT_EQ(take(gen_path_resolve("b", "y")), sep("b\\y"));
  EXPECT_EQ(take(gen_path_resolve3("a", "b", "c")), sep("a\\b\\c"));
  // An absolute middle part discards what stands before it, and the last part is still joined on.
  EXPECT_EQ(take(gen_path_resolve3("a", "/b", "c")), sep("\\b\\c"));
  EXPECT_EQ(take(gen_path_resolve_join("a", "/b", "c")), sep("\\b\\c"));
  EXPECT_EQ(take(gen_path_resolve3_join("a", "b", "c", "d")), sep("a\\b\\c\\d"));
}

TEST_P(PathSep, Relative) {
  struct Case {
    const char* dir;
    const char* target;
    // The most ".." steps the result may have. From "/a/b/c" to "/a/x" takes two, so 2 gives a
    // path and 1 gives null.
    int32_t max_up;
    const char* out;
  };
  const Case cases[] = {
      {"C:\\a\\b", "C:\\a\\c\\d", 5, "..\\c\\d"},
      {"C:\\a\\b", "C:\\a\\c\\d", 0, nullptr},
      {"C:\\a", "C:\\a\\c", 0, "c"},
      {"C:\\a", "C:\\a", 0, "."},
      {"/a/b/c", "/a/x", 2, "..\\..\\x"},
      {"/a/b/c", "/a/x", 1, nullptr},
      {"a/b", "/a/b", 5, nullptr},  // not both absolute
  };
  for (const auto& c : cases) {
    // Null is mapped to the same text that take() produces for a null result.
    std::string want = c.out != nullptr ? sep(c.out) : "(null)";
    EXPECT_EQ(take(gen_path_relative(c.dir, c.target, 0, c.max_up)), want)
        << c.dir << " -> " << c.target;
  }
  EXPECT_EQ(take(gen_path_relative(nullptr, "/a", 1, 5)), "(null)");
}

TEST_P(PathSep, MakeNameAndExtensions) {
  // The source's directory and extension are dropped, then suffix and extension are added:
  // "src/file.c" becomes "file", "file_x", "file_x.o" and lands under "out".
  EXPECT_EQ(take(gen_path_make_name("out", "src/file.c", "_x", ".o")), sep("out\\file_x.o"));
  EXPECT_EQ(take(gen_path_make_name(nullptr, "src/file.c", nullptr, "o")), "file.o");
  EXPECT_EQ(take(gen_path_make_name("out", nullptr, nullptr, "e")), sep("out\\e"));
  // The dot in "dir.x" belongs to a directory and is no extension, so ".c" is appended instead of
  // replacing anything.
  EXPECT_EQ(take(gen_replace_extension("dir.x/file", ".c")), "dir.x/file.c");
  EXPECT_EQ(take(gen_replace_extension("a.b.c", nullptr)), "a.b");
  EXPECT_EQ(take(gen_replace_extension(nullptr, "c")), "c");
  EXPECT_EQ(take(gen_add_extension("a.b", ".c")), "a.b.c");
  EXPECT_EQ(take(gen_add_extension("a", nullptr)), "a");
  EXPECT_EQ(take(gen_replace_extension_of_basename("d/x.c", "o")), "x.o");
  ::unsetenv("ZENTASYM");
  EXPECT_EQ(take(gen_symbol_file_name("prog.elf")), "prog.sym");
  ::setenv("ZENTASYM", ".dnm", 1);
  // The variable's value replaces the default "sym", and its leading dot is not doubled.
  EXPECT_EQ(take(gen_symbol_file_name("prog.elf")), "prog.dnm");
  ::unsetenv("ZENTASYM");
}

// Neither separator is allowed in a test name, so each run is labelled with a word.
INSTANTIATE_TEST_SUITE_P(Separators, PathSep, ::testing::Values('\\', '/'), [](const auto& info) {
  return info.param == '/' ? "slash" : "backslash";
});

// The normaliser against Python's posixpath.normpath on generated relative
// paths (tools/gen_normpath_cases.py). A leading "./" the normaliser keeps
// and its empty result for "." are the known differences.
TEST(PathNormalizeDifferential, AgreesWithPosixNormpath) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/base/data/normpath_cases.tsv");
  ASSERT_TRUE(in.good());
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    // ASSERT, because without a tab npos + 1 wraps to 0 and the whole line would pass as the
    // expected text.
    ASSERT_NE(tab, std::string::npos);
    std::string path = line.substr(0, tab), want = line.substr(tab + 1);
    std::string got = normalized(path.c_str());
    // The order matters: a result of just "./" is emptied here and then becomes "." on the next
    // line. Only '/' is looked for, so this test needs the default separator in force.
    if (got.compare(0, 2, "./") == 0) got.erase(0, 2);
    if (got.empty()) got = ".";
    EXPECT_EQ(got, want) << path;
    ++checked;
  }
  // A missing or shortened tail of the data would otherwise pass unnoticed, as the loop just ends
  // early.
  EXPECT_EQ(checked, 3000);
}

TEST(PathTests, Absolute) {
  struct Case {
    const char* p;
    int strict, loose;
  };
  // A '~' is strictly absolute only when alone or followed by a separator, so "~x" passes the
  // loose test only. A bare drive "c:" passes both.
  const Case cases[] = {
      {"~x", 0, 1}, {"~", 1, 1},   {"~/a", 1, 1}, {"~\\a", 1, 1}, {"c:", 1, 1},
      {"/a", 1, 1}, {"\\a", 1, 1}, {"a", 0, 0},   {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gen_path_is_absolute(c.p), c.strict) << c.p;
    EXPECT_EQ(gen_path_is_absolute_loose(c.p), c.loose) << c.p;
  }
  EXPECT_EQ(gen_path_is_absolute(nullptr), 0);
}

TEST(PathTests, ComponentTests) {
  EXPECT_EQ(gen_path_is_bare_name("a.c"), 1);
  EXPECT_EQ(gen_path_is_bare_name("d/a.c"), 0);
  EXPECT_EQ(gen_path_is_bare_name("c:a"), 0);
  EXPECT_EQ(gen_path_is_bare_name(""), 0);
  EXPECT_EQ(gen_path_has_no_dir("a"), 1);
  EXPECT_EQ(gen_path_has_no_dir("c:a"), 0);
  EXPECT_EQ(gen_basename_equals("x/y/name", "name"), 1);
  EXPECT_EQ(gen_basename_equals("x/y/name", "Name"), 0);
  EXPECT_EQ(gen_path_same_dir("/a/b/x.c", "/a/b/y.c"), 1);
  EXPECT_EQ(gen_path_same_dir("/a/b/x.c", "/a/c/y.c"), 0);
  // A child lies exactly one level down, while gen_path_is_under accepts deeper levels too. Both
  // match whole components, so "/a/bc" is not inside "/a/b", and a trailing separator on the
  // directory makes no difference.
  EXPECT_EQ(gen_path_is_child("/a/b", "/a/b/c"), 1);
  EXPECT_EQ(gen_path_is_child("/a/b", "/a/b/c/d"), 0);
  EXPECT_EQ(gen_path_is_child("/a/b", "/a/bc"), 0);
  EXPECT_EQ(gen_path_is_child("/a/b/", "/a/b/c"), 1);
  EXPECT_EQ(gen_path_is_under("/a/b", "/a/b/c/d"), 1);
  EXPECT_EQ(gen_path_is_under("/a/b", "/a/bc"), 0);
  EXPECT_EQ(gen_path_is_under("/a/b/", "/a/b/c"), 1);
  // The tail must begin at a component boundary: "src/a.c" matches after "/x/" but not inside
  // "mysrc". A leading "./" in the tail is ignored, and the last argument turns case sensitivity
  // on.
  EXPECT_EQ(gen_path_ends_with("/x/src/a.c", "src/a.c", 1), 1);
  EXPECT_EQ(gen_path_ends_with("/x/src/a.c", "./src/a.c", 1), 1);
  EXPECT_EQ(gen_path_ends_with("/x/mysrc/a.c", "src/a.c", 1), 0);
  EXPECT_EQ(gen_path_ends_with("/x/SRC/a.c", "src/a.c", 1), 0);
  EXPECT_EQ(gen_path_ends_with("/x/SRC/a.c", "src/a.c", 0), 1);
  EXPECT_EQ(gen_path_ends_with("a.c", "x/a.c", 1), 0);
  EXPECT_EQ(gen_path_ends_with(nullptr, "a", 1), 0);
  EXPECT_EQ(gen_same_stem("d/a.c", "e/a.h"), 1);
  EXPECT_EQ(gen_same_stem("d/a.c", "e/b.c"), 0);
}

TEST(PathParts, DirnameAndBasename) {
  struct Case {
    const char* p;
    const char* dir;
    const char* base;
  };
  // A separator that marks a root stays with the directory: "/a" gives "/", and "C:\a" gives
  // "C:\". With no directory part the result is null rather than empty, and a path ending in a
  // separator has an empty base name.
  const Case cases[] = {
      {"a", nullptr, "a"}, {"/a", "/", "a"},       {"C:\\a", "C:\\", "a"},
      {"C:a", "C:", "a"},  {"a\\b\\", "a\\b", ""}, {"x/y/z.c", "x/y", "z.c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take(gen_dirname(c.p)), c.dir != nullptr ? c.dir : "(null)") << c.p;
    EXPECT_STREQ(gen_basename(c.p), c.base) << c.p;
  }
  EXPECT_EQ(gen_dirname(nullptr), nullptr);
  EXPECT_STREQ(gen_basename_after_colon("a:b"), "b");
  // Leading separators are skipped, then the rest after the first component is returned. With no
  // separator or drive there is no such rest and the result is null, while
  // gen_path_first_component still returns the whole name.
  EXPECT_STREQ(gen_path_first_component_end("//a/b"), "/b");
  EXPECT_STREQ(gen_path_first_component_end("c:x"), "x");
  EXPECT_STREQ(gen_path_first_component_end("//"), "/");
  EXPECT_EQ(gen_path_first_component_end("abc"), nullptr);
  EXPECT_EQ(take(gen_path_first_component("//a/b")), "a");
  EXPECT_EQ(take(gen_path_first_component("c:x")), "c:");
  EXPECT_EQ(take(gen_path_first_component("abc")), "abc");
}

TEST(PathParts, Depth) {
  struct Case {
    const char* p;
    int32_t depth;
  };
  // Separators at either end add nothing, so "a\b\" has depth 2. A lone root counts as 1, and only
  // the empty path gives 0.
  const Case cases[] = {{"a\\b\\", 2}, {"a\\", 1}, {"\\a", 1},   {"a", 1},
                        {"\\", 1},     {"", 0},    {"a/b/c", 3}, {"/a/b", 2}};
  for (const auto& c : cases) EXPECT_EQ(gen_path_depth(c.p), c.depth) << c.p;
}

TEST(PathParts, SkipCommonDirs) {
  const char* a = "/x/y/z";
  const char* b = "/x/y/w/v";
  // Both pointers are moved past the shared "/x/y/", so the caller's variables change.
  EXPECT_EQ(gen_path_skip_common_dirs(&a, &b), 1);
  EXPECT_STREQ(a, "z");
  EXPECT_STREQ(b, "w/v");
  a = "/x";
  b = "\\x\\q";
  // '/' and '\' count as equal here. A path used up by the match ends at its terminator, so a
  // reads as empty.
  EXPECT_EQ(gen_path_skip_common_dirs(&a, &b), 1);
  EXPECT_STREQ(a, "");
  EXPECT_STREQ(b, "q");
  a = "rel";
  b = "/abs";
  EXPECT_EQ(gen_path_skip_common_dirs(&a, &b), 0);
  EXPECT_STREQ(a, "rel");
  a = "/p";
  b = "/q";
  // Sharing nothing but the root does not count as a common directory.
  EXPECT_EQ(gen_path_skip_common_dirs(&a, &b), 0);
}

TEST(PathExtensions, VersionedLibrariesAndDots) {
  struct Case {
    const char* p;
    const char* ext;
  };
  // Up to two numeric parts after "so" or "sa" are taken as a version and skipped: "libx.so.1.2"
  // gives "so", but a third part makes "3" the extension. Behind other names a number is itself
  // the extension. An empty extension, as in "name.", differs from none, which is null.
  const Case cases[] = {
      {"name.", ""},         {"a.c", "c"},           {"d.x/file", nullptr}, {"libx.so.1", "so"},
      {"libx.so.1.2", "so"}, {"libx.so.1.2.3", "3"}, {"x.txt.1", "1"},      {"liby.sa.12", "sa"},
      {"a.so.x", "x"},       {"v.1", "1"},
  };
  for (const auto& c : cases) {
    const char* e = gen_get_extension(c.p);
    if (c.ext == nullptr) {
      EXPECT_EQ(e, nullptr) << c.p;
    } else {
      EXPECT_STREQ(e, c.ext) << c.p;
    }
  }
  // A null extension asks whether there is one at all, and the empty one after a final dot counts.
  EXPECT_EQ(gen_has_extension("name.", nullptr), 1);
  EXPECT_EQ(gen_has_extension("name.", "c"), 0);
  // The comparison ignores case and a leading dot in the wanted extension.
  EXPECT_EQ(gen_has_extension("x.C", ".c"), 1);
  EXPECT_EQ(gen_has_extension("libz.so.3", "so"), 1);
  EXPECT_EQ(gen_has_extension("noext", nullptr), 0);
}

TEST(PathCopy, StrcpyLeft) {
  char s[] = "abcdef";
  // Source and destination overlap, which strcpy does not allow. The text moves two places left
  // together with its terminator.
  EXPECT_STREQ(gen_strcpy_left(s, s + 2), "cdef");
}

}  // namespace
