// The file lexer over real files and directories (includes, include-many,
// line ends, locations), the macro table and the text scanners.
#include "util/attr/ut_file_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "attr_test_util.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/child.h"
#include "util/attr/ut_attr.h"

namespace {

using attrtest::write_file;

// Bounded, so that a lexer that stops moving fails instead of hanging.
std::vector<std::string> all_tokens(UTFileLexer* lx) {
  std::vector<std::string> out;
  while (const char* t = lx->nextToken()) {
    // Copies the token into a std::string, so the result stays good whatever the lexer does with
    // its own text.
    out.push_back(t);
    if (out.size() == 100000) break;
  }
  return out;
}

// A name can be present with a null value, so lookup alone cannot tell that from an absent name;
// contains can.
TEST(UTMacroTable, DefineLookupAndImport) {
  UTMacroTable t;
  t.define("A", "1");
  t.define("B", nullptr);
  t.define("A", "2");
  EXPECT_STREQ(t.lookup("A"), "2");
  EXPECT_EQ(t.lookup("B"), nullptr);  // present without a value
  EXPECT_TRUE(t.contains("B"));
  // The length cuts the name short: "AB" with 1 looks up "A", so a name can be taken from the
  // middle of a longer text.
  EXPECT_STREQ(t.lookup("AB", 1), "2");
  t.undefine("A");
  EXPECT_EQ(t.lookup("A"), nullptr);
  UTMacroTable other;
  other.define("B", "other");
  other.define("C", "c");
  // B is in t with a null value, which still counts as present, so "other" does not replace it. C
  // was absent and comes over.
  t.importAll(&other);
  EXPECT_EQ(t.lookup("B"), nullptr);  // present names keep their values
  EXPECT_STREQ(t.lookup("C"), "c");
}

// The scan functions return a pointer into their input at the first character not taken. The copy
// functions return a new string, to be released with gen_free_hook, and store that same position
// in end.
TEST(TextScanners, Table) {
  EXPECT_STREQ(ut_skip_blanks(" \t x"), "x");
  const char* t = "ab \t";
  EXPECT_EQ(ut_trim_end(t), t + 2);
  struct Comment {
    const char* text;
    // Offset of the blanks before the '#', or of the terminator when there is no comment.
    int32_t at;
  };
  // In "a # c" the '#' is at 2, but the blank before it belongs to the cut, so the result is 1. A
  // '#' inside quotes does not count, and an escaped quote does not close the string: the fifth
  // text is passed over to its full length, 9.
  const Comment comments[] = {
      {"a # c", 1},         {"\"a # b\" # c", 7}, {"'a # b' # c", 7}, {"\"it's\" # c", 6},
      {"\"a\\\" # b\"", 9}, {"none", 4},          {"#", 0},
  };
  for (const Comment& c : comments) EXPECT_EQ(ut_find_comment(c.text) - c.text, c.at) << c.text;
  EXPECT_STREQ(ut_scan_word("lib/dir x"), " x");
  EXPECT_STREQ(ut_scan_word("\"q w\" x"), " x");
  // A line end stops a quoted word even without its closing quote, so a missing quote cannot
  // swallow the next line.
  EXPECT_STREQ(ut_scan_word("\"q\nw\""), "\nw\"");
  EXPECT_STREQ(ut_scan_ident("_a1-b"), "-b");
  // A digit cannot start an identifier, so nothing is taken and the input pointer comes back
  // unmoved.
  EXPECT_STREQ(ut_scan_ident("1a"), "1a");
  EXPECT_STREQ(ut_scan_quoted("\"a\\\"b\" c"), " c");
  const char* end = nullptr;
  // The copy has its escapes resolved: backslash and t become one tab. end lands behind the
  // closing quote.
  char* copy = ut_copy_quoted("\"a\\tb\" rest", &end);
  EXPECT_STREQ(copy, "a\tb");
  EXPECT_STREQ(end, " rest");
  gen_free_hook(copy);
  char* word = ut_copy_word("\"w x\"y", &end);
  EXPECT_STREQ(word, "w x");
  gen_free_hook(word);
  // With no identifier to copy the result is an empty string, not null, and is released like the
  // others.
  char* ident = ut_copy_ident("9", &end);
  EXPECT_STREQ(ident, "");
  gen_free_hook(ident);
  // Gives the character to write after a backslash. A control character without a letter of its
  // own gives itself (2 stays 2), and 0 means that no escape is needed.
  EXPECT_EQ(ut_escape_letter('\n'), 'n');
  EXPECT_EQ(ut_escape_letter(7), 'a');
  EXPECT_EQ(ut_escape_letter(2), 2);
  EXPECT_EQ(ut_escape_letter('"'), '"');
  EXPECT_EQ(ut_escape_letter('x'), 0);
  // The suffixes are binary: 0x10K is 16 * 1024 = 16384, and 3G is 3 * 2^30.
  EXPECT_EQ(ut_parse_sized("0x10K", &end), 16384u);
  EXPECT_EQ(ut_parse_sized("3G+", &end), 3ull << 30);
  EXPECT_STREQ(end, "+");
  // Without a digit the value is 0 and end stays at the start. That is how a caller tells it from
  // a real zero.
  EXPECT_EQ(ut_parse_sized("x", &end), 0u);
  EXPECT_STREQ(end, "x");
  EXPECT_EQ(ut_parse_hex("ff", &end), 255u);
  // A leading 0 means octal: 1 * 8 + 7 = 15.
  EXPECT_EQ(ut_parse_number("017", &end), 15u);
  // The byte 1 has no escape letter, so it is written as a backslash followed by the byte itself.
  char* q = ut_quote("a\"b\\c\n\x01'");
  EXPECT_STREQ(q, "\"a\\\"b\\\\c\\n\\\x01\\'\"");
  char buf[64];
  EXPECT_STREQ(ut_unescape(buf, q), "a\"b\\c\n\x01'");  // the writer's form reads back
  gen_free_hook(q);
}

// gtest builds a new fixture for each test, so the tests can reuse names such as main.list without
// seeing each other's files.
class Lexer : public ::testing::Test {
 protected:
  // Returns the full path, because locations and messages quote the path that was opened.
  std::string file(const std::string& name, const std::string& text) {
    std::string path = dir_.file(name);
    write_file(path, text);
    return path;
  }
  testsupport::TempDir dir_;
};

TEST_F(Lexer, EmptyFileAndEndOfSource) {
  std::string path = file("empty.list", "");
  UTFileLexer lx(false, true, nullptr, nullptr);
  ASSERT_TRUE(lx.openFile(path.c_str()));
  EXPECT_FALSE(lx.openFile(path.c_str()));  // accepted once
  EXPECT_EQ(lx.nextToken(), nullptr);
  EXPECT_EQ(std::string(lx.location()), "\"" + path + "\", At end of source");
  // An empty file is still listed, and the refused second open adds no entry.
  EXPECT_TRUE(lx.includedFiles()->count == 1);
}

TEST_F(Lexer, TokensInBothModes) {
  // "0x" has no digit after its prefix: no number, but the lexer goes on.
  std::string path = file("t.list", "a1/b 0x1F && x+=y == $z ${ 12ab 0x\n");
  // With true as second argument a word may hold '/' and may start with digits, so a1/b, 12ab and
  // 0x stay whole.
  UTFileLexer words(false, true, nullptr, nullptr);
  ASSERT_TRUE(words.openFile(path.c_str()));
  testsupport::MessageLog log;
  // "&&" and "+=" are single tokens, while "==" comes out as two "=".
  EXPECT_EQ(all_tokens(&words), (std::vector<std::string>{"a1/b", "0x1F", "&&", "x", "+=", "y", "=",
                                                          "=", "$", "z", "$", "{", "12ab", "0x"}));
  // With false, identifiers and numbers are split: 12ab gives 12 and ab, and 0x gives 0 and x. The
  // complete number 0x1F stays one token.
  UTFileLexer idents(false, false, nullptr, nullptr);
  ASSERT_TRUE(idents.openFile(path.c_str()));
  EXPECT_EQ(all_tokens(&idents),
            (std::vector<std::string>{"a1", "/", "b", "0x1F", "&&", "x", "+=", "y", "=", "=", "$",
                                      "z", "$", "{", "12", "ab", "0", "x"}));
  // The log was in place before the first token was read, so this covers both lexers.
  EXPECT_EQ(log.joined(), "");
}

TEST_F(Lexer, TokensStayValidForTheirLine) {
  // Macro expansion makes a line's tokens outgrow the first reservation.
  std::string big(40000, 'w');
  // The two expansions put more than 80000 characters of tokens on one line.
  std::string path = file("t.list", "%define BIG " + big + "\nfirst ${BIG} ${BIG} last\n");
  UTFileLexer lx(false, true, nullptr, nullptr);
  ASSERT_TRUE(lx.openFile(path.c_str()));
  // Keeps the raw pointers on purpose. They are read only after the loop, so a buffer that moved
  // while later tokens were stored would show up as broken text.
  std::vector<const char*> held;
  while (const char* t = lx.nextToken()) held.push_back(t);
  // The %define line gives no token of its own.
  ASSERT_EQ(held.size(), 4u);
  EXPECT_STREQ(held[0], "first");
  EXPECT_EQ(std::string(held[1]), big);
  EXPECT_EQ(std::string(held[2]), big);
  EXPECT_STREQ(held[3], "last");
}

TEST_F(Lexer, LocationsNameTheFirstPhysicalLine) {
  // Mixes the three line ends and two backslash continuations, and leaves the last line without an
  // end.
  std::string path = file("t.list", "a\nb \\\nc \\\nd\ne\r\nf\rg");
  UTFileLexer lx(false, true, nullptr, nullptr);
  ASSERT_TRUE(lx.openFile(path.c_str()));
  std::vector<std::string> seen;
  while (const char* t = lx.nextToken()) seen.push_back(std::string(t) + "@" + lx.location());
  std::string q = "\"" + path + "\", line ";
  EXPECT_EQ(seen, (std::vector<std::string>{"a@" + q + "1", "b@" + q + "2", "c@" + q + "2",
                                            "d@" + q + "2", "e@" + q + "5", "f@" + q + "6",
                                            "g@" + q + "7"}));
}

TEST_F(Lexer, AcceptAndAtEndOfLine) {
  std::string path = file("t.list", "x , y\n# only a comment\n\n  , z\n");
  UTFileLexer lx(false, true, nullptr, nullptr);
  ASSERT_TRUE(lx.openFile(path.c_str()));
  EXPECT_TRUE(lx.atEndOfLine());  // nothing read yet
  EXPECT_STREQ(lx.nextToken(), "x");
  EXPECT_FALSE(lx.atEndOfLine());
  // A failed accept takes nothing: the "," is still there for the next call.
  EXPECT_FALSE(lx.accept(";"));
  EXPECT_TRUE(lx.accept(","));
  EXPECT_STREQ(lx.nextToken(), "y");
  // True although more lines follow; it looks at the current line only.
  EXPECT_TRUE(lx.atEndOfLine());
  EXPECT_TRUE(lx.accept(","));  // reads on over the comment and the blank line
  EXPECT_STREQ(lx.nextToken(), "z");
  EXPECT_EQ(lx.nextToken(), nullptr);
}

// The block opens in a.txt and closes in b.txt, so the parser has to see the included files as one
// stream of tokens.
TEST_F(Lexer, NestedIncludesAndBlocksAcrossFiles) {
  std::string sub = dir_.file("sub");
  mkdir(sub.c_str(), 0755);
  // b.txt exists only in sub, so the name must be resolved against the directory of a.txt, not
  // that of main.list.
  write_file(sub + "/a.txt", "block {\n  from_a = \"${__DIR__}\"\n%include \"b.txt\"\n");
  write_file(sub + "/b.txt", "  from_b = 1\n}\n");
  std::string main = file("main.list", "%include \"sub/a.txt\"\nhere = \"${__DIR__}\"\n");
  UTAttrNode root("test", nullptr, false);
  testsupport::MessageLog log;
  ASSERT_TRUE(root.parseFile(main.c_str())) << log.joined();
  EXPECT_EQ(log.joined(), "");
  EXPECT_STREQ(root.findChild("block")->getStringOpt("from_a", nullptr), sub.c_str());
  EXPECT_EQ(root.findChild("block")->getInt32Opt("from_b", 0), 1);
  // __DIR__ follows the file being read: sub inside a.txt, and the outer directory again once the
  // include is done.
  EXPECT_STREQ(root.getStringOpt("here", nullptr), dir_.path().c_str());
  std::vector<std::string> opened;
  for (UTStringListNode* n = root.includedFiles()->head; n != nullptr; n = n->next)
    opened.push_back(n->text.c_str());
  // Files are listed in the order they were opened, the top-level file first.
  EXPECT_EQ(opened, (std::vector<std::string>{main, sub + "/a.txt", sub + "/b.txt"}));
}

TEST_F(Lexer, FailedIncludeEndsTheInput) {
  std::string main = file("main.list", "a = 1\n%include \"missing.txt\"\nb = 2\n");
  UTAttrNode root("test", nullptr, false);
  testsupport::MessageLog log;
  EXPECT_TRUE(root.parseFile(main.c_str()));  // decided by the statements read so far
  EXPECT_EQ(root.getInt32Opt("a", 0), 1);
  // Input stops at the failed include, so the rest of the including file is not read either.
  EXPECT_FALSE(root.hasAttr("b"));
  // The location is the line of the directive, and the missing name is shown joined to the
  // directory of main.list.
  EXPECT_EQ(log.joined(), "3:\"" + main + "\", line 2: error: could not open \"" + dir_.path() +
                              "/missing.txt\" (errno 2, " + std::strerror(ENOENT) + ") ");
}

TEST_F(Lexer, IncludeManyReadsSortedMatches) {
  std::string d = dir_.file("parts");
  mkdir(d.c_str(), 0755);
  mkdir((d + "/z.txt").c_str(), 0755);  // a directory, passed over
  write_file(d + "/b.txt", "order += \"b\"\n");
  write_file(d + "/a.txt", "order += \"a\"\n");
  write_file(d + "/c.dat", "order += \"c\"\n");
  write_file(d + "/B2.txt", "order += \"B\"\n");
  // A pattern that matches nothing is no error: the ">" after it is still read.
  std::string main = file("main.list",
                          "order = \"<\"\n%include_many \"parts/*.txt\"\n"
                          "%include_many \"parts/*.none\"\norder += \">\"\n");
  UTAttrNode root("test", nullptr, false);
  testsupport::MessageLog log;
  ASSERT_TRUE(root.parseFile(main.c_str())) << log.joined();
  EXPECT_EQ(log.joined(), "");
  // Sorting goes by byte value, so B2.txt comes before a.txt and b.txt. c.dat does not match the
  // pattern.
  EXPECT_STREQ(root.getStringOpt("order", nullptr), "<Bab>");
}

TEST_F(Lexer, IncludeManyErrorsEndTheInput) {
  struct Case {
    const char* directive;
    std::string message;
  };
  // The first pattern has text before the star in its file name and is refused as a format. The
  // second is well formed but names a missing directory.
  const Case cases[] = {
      {"%include_many \"parts/a*.txt\"", "Unsupported format for include_zenta"},
      {"%include_many \"nodir/*.txt\"", "could not open directory \"" + dir_.path() +
                                            "/nodir\" (errno 2, " + std::strerror(ENOENT) + ") "},
  };
  for (const Case& c : cases) {
    std::string main = file("main.list", std::string(c.directive) + "\nafter = 1\n");
    UTAttrNode root("test", nullptr, false);
    testsupport::MessageLog log;
    root.parseFile(main.c_str());
    EXPECT_FALSE(root.hasAttr("after")) << c.directive;
    EXPECT_EQ(log.joined(), "3:\"" + main + "\", line 1: error: " + c.message);
  }
}

// main.list asks for other.list, which asks for main.list while that is still open. The second
// request is refused, so b is read and c is not.
TEST_F(Lexer, IncludeRecursionIsStopped) {
  std::string main = file("main.list", "a = 1\n%include \"other.list\"\nz = 1\n");
  file("other.list", "b = 1\n%include \"main.list\"\nc = 1\n");
  UTAttrNode root("test", nullptr, false);
  testsupport::MessageLog log;
  root.parseFile(main.c_str());
  EXPECT_EQ(root.getInt32Opt("b", 0), 1);
  EXPECT_FALSE(root.hasAttr("c"));
  EXPECT_NE(log.joined().find("include recursion detected for: \"" + main + "\""),
            std::string::npos)
      << log.joined();
  // The same file included twice in a row is no recursion.
  std::string twice = file("twice.list", "%include \"leaf.list\"\n%include \"leaf.list\"\n");
  // Written after the file that names it, which works because includes are opened during the
  // parse.
  file("leaf.list", "n += 1\n");
  UTAttrNode root2("test", nullptr, false);
  testsupport::MessageLog log2;
  ASSERT_TRUE(root2.parseFile(twice.c_str()));
  EXPECT_EQ(log2.joined(), "");
}

// Reached by both hooks through the user pointer. A refused file shows up in calls but not in
// opened.
struct FilterLog {
  std::vector<std::string> calls;
  std::vector<std::string> opened;
};

// A null from marks a top-level file, which no other file includes. Returning false refuses the
// path.
bool refuse_skip(void* user, const char* from, const char* path, int32_t depth) {
  auto* log = static_cast<FilterLog*>(user);
  std::string p = path;
  // Only the base name is kept, since the temporary directory is not known to the expected lists.
  log->calls.push_back(std::string(from != nullptr ? "from" : "top") + ":" +
                       p.substr(p.rfind('/') + 1) + ":" + std::to_string(depth));
  return p.find("skip") == std::string::npos;
}

// Records the mode the lexer asked for, so the test can check it, and opens the file for reading.
FILE* counting_open(void* user, const char* path, const char* mode) {
  static_cast<FilterLog*>(user)->opened.push_back(
      std::string(path).substr(std::string(path).rfind('/') + 1) + ":" + mode);
  return std::fopen(path, "r");
}

TEST_F(Lexer, HooksFilterAndOpenFiles) {
  file("skip.txt", "skipped = 1\n");
  file("keep.txt", "kept = 1\n");
  std::string main = file("main.list", "%include \"skip.txt\"\n%include \"keep.txt\"\nafter = 1\n");
  // Declared before the root, so it is destroyed after it and the hooks never hold a dangling user
  // pointer.
  FilterLog data;
  // On the heap because the root takes ownership of it.
  auto* hooks = new UTParserHooks(&data, nullptr, nullptr, nullptr, nullptr, refuse_skip,
                                  counting_open, nullptr);
  UTAttrNode root("test", hooks, true);  // the root deletes the hooks
  testsupport::MessageLog log;
  ASSERT_TRUE(root.parseFile(main.c_str()));
  EXPECT_FALSE(root.hasAttr("skipped"));
  EXPECT_EQ(root.getInt32Opt("kept", 0), 1);
  EXPECT_EQ(root.getInt32Opt("after", 0), 1);
  // The filter is also asked about the top-level file, at depth 0. Files it includes are at depth
  // 1.
  EXPECT_EQ(data.calls,
            (std::vector<std::string>{"top:main.list:0", "from:skip.txt:1", "from:keep.txt:1"}));
  EXPECT_EQ(data.opened, (std::vector<std::string>{"main.list:rt", "keep.txt:rt"}));
  // A top-level file the filter refuses reads nothing and is no failure.
  std::string skipped = dir_.file("skip.txt");
  EXPECT_TRUE(root.parseFile(skipped.c_str()));
  EXPECT_FALSE(root.hasAttr("skipped"));
}

// Global because the hooks below get a null user pointer, which leaves the callback no other place
// to record its call.
bool destroyed = false;
void mark_destroyed(void*) { destroyed = true; }

TEST(UTParserHooks, DefaultsAndDestroy) {
  // The free functions accept null hooks: no variable exists, a command has no result, and no file
  // is refused.
  EXPECT_FALSE(ut_hooks_var_exists(nullptr, "x"));
  EXPECT_EQ(ut_hooks_var_value(nullptr, "x"), nullptr);
  EXPECT_EQ(ut_hooks_eval_command(nullptr, "x"), nullptr);
  EXPECT_TRUE(ut_hooks_include_filter(nullptr, nullptr, "x", 0));
  {
    UTParserHooks empty;
    EXPECT_TRUE(empty.callIncludeFilter("a", "b", 1));
    EXPECT_EQ(empty.callOpenFile("/nonexistent/dir/file", "r"), nullptr);
  }
  // Reset first, so that a repeated run in the same process does not pass on the old value.
  destroyed = false;
  {
    UTParserHooks h(nullptr, mark_destroyed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Checked outside the block, because the callback runs when h goes out of scope.
  EXPECT_TRUE(destroyed);
}

}  // namespace

namespace {

std::string probe() { return std::string(VANTREL_PROBE_DIR) + "/attr_probe"; }

// Runs a separate program because the macros are derived from the directory of the running
// executable, here the probe's.
TEST(AttrProbe, PredefinedMacrosNameTheProgramDirectory) {
  // The argument list starts with the program path again, as argv[0].
  testsupport::ChildResult r = testsupport::run_child(probe(), {probe(), "macros"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string dir = VANTREL_PROBE_DIR;
  EXPECT_EQ(r.out, "_ZENTA_DIR=" + dir + "\n__ZENTA_DIR__=" + dir +
                       "\n__ZENTA_DEFAULTS_DIR__=" + dir +
                       "/defaults\n__ZENTA_TARGET_DIR__=" + dir + "/target\n__TOOLS_DIR__=" + dir +
                       "\n__TARGET_DIR__=" + dir + "/target\n__TOOLS_DEFAULTS_DIR__=" + dir +
                       "/defaults\n__ZENTA_HOST__=linux64\n__ZENTA_WIN32_DEV_HOST__=(none)\n");
}

// The failed include ends the process with status 1, so it has to happen in a child and not in the
// test program.
TEST(AttrProbe, FatalErrorsEndTheProcess) {
  testsupport::TempDir dir;
  std::string path = dir.file("f.list");
  write_file(path, "a = 1\n%include \"gone.txt\"\nb = 2\n");
  testsupport::ChildResult r = testsupport::run_child(probe(), {probe(), "fatal", path});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(
      r.err.find("\"" + path + "\", line 2: error: could not open \"" + dir.path() + "/gone.txt\""),
      std::string::npos)
      << r.err;
}

}  // namespace
