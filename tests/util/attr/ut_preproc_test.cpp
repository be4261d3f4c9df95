// Directive lines of attribute files: conditionals, definitions, messages,
// includes and the built-in functions, read from real files.
#include "util/attr/ut_preproc.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "attr_test_util.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/child.h"
#include "util/attr/ut_attr.h"

namespace {

using attrtest::write_file;

// Variables and commands the hooks answer.
struct HookData {
  // Answers for both variable hooks. A test fills it before it calls parse.
  std::map<std::string, std::string> vars;
  // Commands in the order they were run, so a test can also show that one was not run.
  std::vector<std::string> commands;
  // The answer to whatever command is asked for.
  std::string commandOutput = "7";
};

bool var_exists(void* user, const char* name) {
  return static_cast<HookData*>(user)->vars.count(name) != 0;
}
// The pointer leads into the map, so it is good only until that entry is changed or removed.
const char* var_value(void* user, const char* name) {
  auto& vars = static_cast<HookData*>(user)->vars;
  auto it = vars.find(name);
  return it != vars.end() ? it->second.c_str() : nullptr;
}
// Returns a new copy, so the receiver gets a string of its own and commandOutput can answer again.
char* eval_command(void* user, const char* command) {
  auto* data = static_cast<HookData*>(user);
  data->commands.push_back(command);
  return gen_strdup(data->commandOutput.c_str());
}

class Preproc : public ::testing::Test {
 protected:
  // hooks_ keeps the address of data_, so data_ must stay declared before it: members are built in
  // that order and destroyed in reverse.
  Preproc()
      : hooks_(&data_, nullptr, var_exists, var_value, eval_command, nullptr, nullptr, nullptr) {}

  // Parses text as main.list in the temporary directory.
  std::unique_ptr<UTAttrNode> parse(const std::string& text, bool withHooks = false) {
    write_file(dir_.file("main.list"), text);
    // The false leaves the hooks with the fixture. They are a member, so the root must not delete
    // them.
    auto root = std::make_unique<UTAttrNode>("test", withHooks ? &hooks_ : nullptr, false);
    // Makes the macros the file defined available on the root, where lookupMacro finds them after
    // the parse.
    root->setImportMacros(true);
    testsupport::MessageLog log;
    ok_ = root->parseFile(dir_.file("main.list").c_str());
    // Copied out because the log ends with this call.
    messages_ = log.joined();
    return root;
  }

  testsupport::TempDir dir_;
  HookData data_;
  UTParserHooks hooks_;
  // Result of the latest parse, like messages_; a further call overwrites both.
  bool ok_ = false;
  std::string messages_;
};

TEST_F(Preproc, ConditionalSections) {
  struct Case {
    const char* text;
    const char* present;  // attributes set, in order of their names
  };
  // The first true branch wins, and later true ones are skipped. In a section not taken, nested
  // conditionals are still paired up, so the inner %else and %endif do not end the outer one. The
  // %eval row groups to the right as well: 10 - (3 - 2) = 9.
  const Case cases[] = {
      {"%if 0\na=1\n%elif 1\nb=1\n%else\nc=1\n%endif\nz=1\n", "bz"},
      {"%if 1\na=1\n%elif 1\nb=1\n%else\nc=1\n%endif\n", "a"},
      {"%if 0\na=1\n%elsif 0\nb=1\n%elseif 0\nd=1\n%else\nc=1\n%endif\n", "c"},
      {"%if 0\n%if 1\na=1\n%else\nb=1\n%endif\nc=1\n%endif\nz=1\n", "z"},
      {"%if 1\n%if 0\na=1\n%elif 1\nb=1\n%endif\n%endif\n", "b"},
      {"%define X 3\n%if X == 3 && defined(X)\na=1\n%endif\n", "a"},
      {"%ifdef __ZENTA_HOST__\na=1\n%endif\n%ifdef NOPE\nb=1\n%endif\n", "a"},
      {"  \t%if 1\na=1\n   %endif\n", "a"},
      // Equal levels group to the right: 8 - (4 + 2) is 2.
      {"%if 8 - 4 + 2 == 6\na=1\n%elif 8 - 4 + 2 == 2\nb=1\n%endif\n", "b"},
      {"%eval E 10 - 3 - 2\n%if E == 9\na=1\n%endif\n", "a"},
  };
  for (const Case& c : cases) {
    auto root = parse(c.text);
    EXPECT_TRUE(ok_) << c.text << messages_;
    EXPECT_EQ(messages_, "") << c.text;
    std::string got;
    // Asks for the names from a to z in turn, so got comes out sorted and can be compared with
    // present directly.
    for (char n = 'a'; n <= 'z'; ++n)
      if (root->hasAttr(std::string(1, n).c_str())) got += n;
    EXPECT_EQ(got, c.present) << c.text;
  }
}

TEST_F(Preproc, FalseSectionsEvaluateQuietly) {
  // UNDEF_A and UNDEF_B stand inside the untaken outer section, where their values decide nothing.
  // UNDEF_C decides whether the outer %elif is taken, so it has to be evaluated and is reported.
  auto root = parse("%if 0\n%if UNDEF_A\n%elif UNDEF_B\n%endif\n%elif UNDEF_C\n%endif\n");
  // Only the elif of the outer conditional is evaluated aloud.
  EXPECT_EQ(messages_, "3:macro not defined(UNDEF_C) ...");
}

TEST_F(Preproc, DirectiveErrors) {
  struct Case {
    const char* text;
    const char* messages;
  };
  // Messages are compared in full, so a second, follow-up error would fail the row. An unknown
  // directive is reported even in a section not taken, and an unclosed conditional quotes the line
  // that opened it.
  const Case cases[] = {
      {"%if 0\n%else\n%else\n%endif\n", "3:unexpected directive: else"},
      {"%endif\n", "3:unexpected directive: endif"},
      {"%elif 1\n", "3:unexpected directive: elif"},
      {"%frob it\n", "3:illegal directive: \"%frob it\""},
      {"%if 0\n%frob\n%endif\n", "3:illegal directive: \"%frob\""},
      {"%include \"\"\n", "3:illegal directive: \"%include \"\"\""},
      {"%include \"open\n", "3:illegal directive: \"%include \"open\""},
      {"%ifdef A B\n%endif\n", "3:Unexpected token(s): B\n"},
      {"%if 1\na = 1\n", "3:unclosed if or ifdef, opened on line:\n\t\"%if 1\"."},
      {"%", "3:illegal directive: \"%\""},
  };
  for (const Case& c : cases) {
    parse(c.text);
    EXPECT_EQ(messages_, c.messages) << c.text;
  }
}

TEST_F(Preproc, DefinitionsAndMessages) {
  // A trailing comment is cut from %define but stays part of the text of %info.
  auto root = parse(
      "%define A 1 # a comment\n"
      "%define S \"x # y\" # cut here\n"
      "%eval B 2*3\n"
      "%eval M -1\n"
      "%define C\n"
      "%undef C extra\n"
      "%info x # kept\n"
      "%echo  e\n"
      "%warning w\n"
      "%error e2\n"
      "after = 1\n");
  EXPECT_TRUE(ok_);  // an error directive does not stop the parse
  EXPECT_STREQ(root->lookupMacro("A", false), "1");
  // The '#' inside the quotes is no comment, and the quotes remain part of the value.
  EXPECT_STREQ(root->lookupMacro("S", false), "\"x # y\"");
  // %eval stores its result as hexadecimal text: 2*3 gives "0x6". A negative result appears as its
  // unsigned 64-bit pattern, so -1 becomes sixteen f digits.
  EXPECT_STREQ(root->lookupMacro("B", false), "0x6");
  EXPECT_STREQ(root->lookupMacro("M", false), "0xffffffffffffffff");
  EXPECT_EQ(root->lookupMacro("C", false), nullptr);
  EXPECT_EQ(root->getInt32Opt("after", 0), 1);
  // Errors come out as 3, warnings as 4, info and echo as 5. The text is kept from right behind
  // the directive word, so "%echo  e" keeps both blanks.
  EXPECT_EQ(messages_, "3:Unexpected token(s): extra\n|5: x # kept|5:  e|4: w|3: e2");
}

// The undef in the file acts on the preprocessor's own table. P belongs to the root, so defined(P)
// still finds it there.
TEST_F(Preproc, UndefKeepsTheParentTable) {
  write_file(dir_.file("main.list"), "%undef P\n%if defined(P)\na = 1\n%endif\n");
  // Built by hand because P has to be defined on the root before the file is parsed, which parse
  // leaves no room for.
  UTAttrNode root("test", nullptr, false);
  root.defineMacro("P", "v");
  ASSERT_TRUE(root.parseFile(dir_.file("main.list").c_str()));
  EXPECT_EQ(root.getInt32Opt("a", 0), 1);
}

TEST_F(Preproc, Functions) {
  // V is text, yet env(V) == 16 holds because the value is read as a number. EMPTY exists but
  // counts as false.
  data_.vars = {{"V", "0x10"}, {"EMPTY", ""}, {"HV", "hooked"}};
  write_file(dir_.file("exists.txt"), "");
  struct Case {
    const char* expr;
    bool expected;
  };
  // The string functions take the subject first and then candidates, of which one match is enough.
  // Arguments that name a macro stand for its value: streq(S, A, T) compares abc with 1 and abc.
  const Case cases[] = {
      {"defined(A)", true},
      {"defined(NOPE)", false},
      {"definedtoval(A, 1)", true},
      {"defined_to_val(A, 2)", false},
      {"definedtoval(NOPE, 0)", false},
      {"env(V) == 16", true},
      {"env(EMPTY)", false},
      {"env(NOPE)", false},
      {"eval_cmd(\"run me\") == 7", true},
      {"fileexists(\"${__DIR__}/exists.txt\")", true},
      {"file_exists(\"${__DIR__}/absent.txt\")", false},
      {"istrue(A)", true},
      {"is_true(Z)", false},
      {"istrue(NOPE)", false},
      {"notempty(A)", true},
      {"notempty(E)", false},
      {"streq(S, other, abc)", true},
      {"streq(S, ab)", false},
      {"streq(S, A, T)", true},
      {"strpref(S, x, ab)", true},
      {"strprefix(S, bc)", false},
      {"strsuffix(S, bc)", true},
      {"strsuffix(S, ab)", false},
      {"defined(HV)", true},
  };
  // E is defined with an empty value.
  std::string text = "%define A 1\n%define Z 0\n%define E\n%define S abc\n%define T abc\n";
  int i = 0;
  for (const Case& c : cases) {
    // Row i sets attribute r<i> only if its expression is true, so a single parse answers the
    // whole table.
    text += "%if " + std::string(c.expr) + "\nr" + std::to_string(i++) + " = 1\n%endif\n";
  }
  auto root = parse(text, true);
  ASSERT_TRUE(ok_) << messages_;
  EXPECT_EQ(messages_, "");
  // Starts again from 0, so the names match those generated above.
  i = 0;
  for (const Case& c : cases) {
    std::string name = "r" + std::to_string(i++);
    EXPECT_EQ(root->hasAttr(name.c_str()), c.expected) << c.expr;
  }
  // One entry shows that the command ran once and was not evaluated a second time.
  EXPECT_EQ(data_.commands, std::vector<std::string>{"run me"});
}

TEST_F(Preproc, CommandsDoNotRunInSectionsNotTaken) {
  // a stands in an untaken section, b in an %elif after a taken branch, and c and d behind
  // operands that already settle the result. Only e is needed for a decision, and commands can
  // have side effects.
  parse(
      "%if 0\n%if eval_cmd(\"a\")\n%endif\n%endif\n"
      "%if 1\n%elif eval_cmd(\"b\")\n%endif\n"
      "%if 0 && eval_cmd(\"c\")\n%endif\n"
      "%if 1 || eval_cmd(\"d\")\n%endif\n"
      "%if eval_cmd(\"e\")\n%endif\n",
      true);
  EXPECT_EQ(data_.commands, std::vector<std::string>{"e"});
}

TEST_F(Preproc, FunctionErrors) {
  parse(
      "%if defined(a, b)\n%endif\n%if streq(S)\n%endif\n%if frob(1)\n%endif\n"
      "%if definedtoval(a)\n%endif\n%if streq(NOPE, x)\n%endif\n");
  // The parse goes on after a faulty condition, so one file collects the messages in order, joined
  // by '|'. streq reports an undefined subject, while istrue(NOPE) in the table above is quietly
  // false.
  EXPECT_EQ(messages_,
            "3:too many arguments defined|3:too few arguments streq|3:unknown function: frob|"
            "3:too many arguments definedtoval|3:macro not defined(NOPE) ...");
}

// No %define names X, so only the hooks can make this true.
TEST_F(Preproc, IfdefSeesHookVariables) {
  data_.vars = {{"X", "1"}};
  auto root = parse("%ifdef X\na = 1\n%endif\n", true);
  EXPECT_EQ(root->getInt32Opt("a", 0), 1);
}

TEST_F(Preproc, IncludeNamesAndPathMacros) {
  // A second directory makes the path of b.txt absolute and different from that of main.list.
  testsupport::TempDir other;
  write_file(dir_.file("a.txt"), "from_a = 1\n");
  write_file(other.file("b.txt"), "from_b = 1\n");
  // A name in angle brackets is also looked up next to the including file. The include inside %if
  // 0 must not be tried: a failed one would end the input before done is read.
  auto root = parse(
      "%include <a.txt> trailing text is ignored\n"
      "%define OTHER " +
      other.path() +
      "\n"
      "%include \"${OTHER}/b.txt\"\n"
      "%if 0\n%include \"nowhere.txt\"\n%endif\n"
      "done = 1\n");
  EXPECT_TRUE(ok_) << messages_;
  EXPECT_EQ(root->getInt32Opt("from_a", 0), 1);
  EXPECT_EQ(root->getInt32Opt("from_b", 0), 1);
  EXPECT_EQ(root->getInt32Opt("done", 0), 1);
}

TEST_F(Preproc, InstallationDirectoryMacrosAreRefusedInIncludes) {
  // In an include this macro gives a marker text instead of the directory. The marker has no
  // leading slash, so the directory of main.list is put in front, the open fails, and the message
  // shows the cause.
  parse("%include \"${__ZENTA_DIR__}/x.txt\"\n");
  EXPECT_NE(messages_.find("could not open \"" + dir_.path() +
                           "/ZENTA_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/x.txt\""),
            std::string::npos)
      << messages_;
  parse("%include \"${__ZENTA_DEFAULTS_DIR__}/x.txt\"\n");
  EXPECT_NE(messages_.find("MACRO_ZENTA_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/x.txt"),
            std::string::npos)
      << messages_;
}

// Works on the preprocessor alone: __DIR__ is in its own table and the other names are in the
// parent, so both must be searched.
TEST_F(Preproc, PathExpansionDirectly) {
  UTMacroTable parent;
  parent.define("TOP", "/top");
  parent.define("NEST", "${TOP}/nest");
  parent.define("LOOP", "${LOOP}/x");
  parent.define("__TOOLS_DIR__", "/tools");
  simple_preprocessor pp('%', &parent, nullptr);
  pp.defineMacro("__DIR__", "/here");
  struct Case {
    const char* in;
    const char* out;
  };
  // Values are expanded in turn: ${NEST} becomes ${TOP}/nest and then /top/nest. An undefined name
  // or an unclosed "${" stays as written.
  const Case cases[] = {
      {"${__DIR__}/a", "/here/a"},
      {"${NEST}/b ${NEST}", "/top/nest/b /top/nest"},
      {"${UNDEF}/${TOP}", "${UNDEF}//top"},
      {"${__TOOLS_DIR__}/t", "/tools/t"},
      {"plain", "plain"},
      {"${unclosed", "${unclosed"},
  };
  for (const Case& c : cases) {
    // The call takes over the duplicate it is given, so only the returned string is released here.
    char* out = pp.expandPathMacros(gen_strdup(c.in));
    EXPECT_STREQ(out, c.out) << c.in;
    gen_free_hook(out);
  }
  testsupport::MessageLog log;
  // LOOP names itself, so expansion would not end by itself. The message quotes the text as it was
  // passed in.
  char* out = pp.expandPathMacros(gen_strdup("${LOOP}"));
  gen_free_hook(out);
  EXPECT_EQ(log.joined(), "3:path macros nest too deeply in \"${LOOP}\"");
}

TEST_F(Preproc, PathExpansionWorkIsBounded) {
  // A value naming itself twice doubled the text on every level of the
  // unwinding (2^32 copies); two macros per level, each naming both of the
  // next level, ask for 2^25 expansions of empty values. Both give up with
  // the error, unexpanded, at once.
  UTMacroTable parent;
  parent.define("TWICE", "a${TWICE}b${TWICE}c");
  for (int i = 0; i < 24; ++i) {
    // Both macros of a level refer to both of the next, so the number of expansions doubles 24
    // times although the nesting is shallow. A limit on depth alone would not catch this.
    std::string next = "${A" + std::to_string(i + 1) + "}${B" + std::to_string(i + 1) + "}";
    parent.define(("A" + std::to_string(i)).c_str(), next.c_str());
    parent.define(("B" + std::to_string(i)).c_str(), next.c_str());
  }
  parent.define("A24", "");
  parent.define("B24", "");
  simple_preprocessor pp('%', &parent, nullptr);
  for (const char* in : {"x${TWICE}y", "${A0}"}) {
    // A new log for each input, so each has to report its own single message.
    testsupport::MessageLog log;
    char* out = pp.expandPathMacros(gen_strdup(in));
    EXPECT_STREQ(out, in);
    gen_free_hook(out);
    EXPECT_EQ(log.joined(), std::string("3:path macros nest too deeply in \"") + in + "\"");
  }
}

// The directive only records the request here and nothing is opened: /d need not exist.
TEST_F(Preproc, IncludeRequestsOfTheLastDirective) {
  simple_preprocessor pp('%', nullptr, nullptr);
  EXPECT_TRUE(pp.handleDirective("%include_many \"/d/*.txt\""));
  // A request for many files sets both flags, so includeManyRequested is what tells the two kinds
  // apart.
  EXPECT_TRUE(pp.includeRequested());
  EXPECT_TRUE(pp.includeManyRequested());
  EXPECT_STREQ(pp.includeFileName(), "/d/*.txt");
  // The next directive clears the request; otherwise a caller would include the same file again.
  EXPECT_TRUE(pp.handleDirective("%define X 1"));
  EXPECT_FALSE(pp.includeRequested());
  EXPECT_FALSE(pp.includeManyRequested());
  testsupport::MessageLog log;
  // Text without the leading '%' is not handled, and neither is null.
  EXPECT_FALSE(pp.handleDirective("no directive"));
  EXPECT_FALSE(pp.handleDirective(nullptr));
}

}  // namespace
