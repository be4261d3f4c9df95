// Attribute-file syntax: statements, values, lists and their errors, read
// from real files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "attr_test_util.h"
#include "support/child.h"
#include "util/attr/ut_attr.h"

namespace {

using attrtest::write_file;

// What one parse leaves behind, copied out so that tests can look at it after the log has ended.
// It owns the root, so node pointers taken from it are valid as long as the Parsed object lives.
struct Parsed {
  std::unique_ptr<UTAttrNode> root;
  bool ok = false;
  std::string messages;
  std::string path;
};

// Writes each text to a real file and parses it with its own root. Files are numbered, t1.list,
// t2.list and so on, so a test can parse several texts and still tell their messages apart by
// path.
class AttrParse : public ::testing::Test {
 protected:
  Parsed parse(const std::string& text, const std::function<void(UTAttrNode*)>& setup = nullptr) {
    Parsed p;
    p.path = dir_.file("t" + std::to_string(++count_) + ".list");
    write_file(p.path, text);
    p.root = std::make_unique<UTAttrNode>("test", nullptr, false);
    // Options are set before parsing because they change how values are read.
    if (setup) setup(p.root.get());
    testsupport::MessageLog log;
    p.ok = p.root->parseFile(p.path.c_str());
    p.messages = log.joined();
    return p;
  }
  // The message a parse error at line of the last parsed file gives.
  std::string error_at(const Parsed& p, int line, const std::string& message) {
    // The leading 3 is how the log shows the message's level. With an empty message the result is
    // a bare prefix, which a substring search matches against any parse error on that line.
    return "3:\"" + p.path + "\", line " + std::to_string(line) + ": parse error: " + message;
  }

  testsupport::TempDir dir_;
  int count_ = 0;
};

TEST_F(AttrParse, ScalarsAndBooleans) {
  Parsed p = parse(
      "a = 1; b = yes; c = off\n"
      "d = nothing\ne = online\nf = yesterday\ng = FALSE\nh = True\n"
      "n1 = 010\nn2 = 0x10\nn3 = 4294967295\nn4 = 4294967296\nn5 = - 7\nn6 = 12abc\n"
      "n7 = -\t4294967296\n");
  ASSERT_TRUE(p.ok) << p.messages;
  EXPECT_EQ(p.messages, "");
  UTAttrNode* r = p.root.get();
  // Words count by how they begin: "nothing" is 0 like "no", "online" is 1 like "on", "yesterday"
  // is 1 like "yes". A leading 0 means octal, so 010 is 8, and 12abc stops at 12. 4294967295 still
  // fits 32 bits and reads back as -1.
  const std::pair<const char*, int32_t> ints[] = {
      {"a", 1}, {"b", 1},  {"c", 0},   {"d", 0},   {"e", 1},   {"f", 1},  {"g", 0},
      {"h", 1}, {"n1", 8}, {"n2", 16}, {"n3", -1}, {"n5", -7}, {"n6", 12}};
  for (const auto& [name, value] : ints) {
    ASSERT_NE(r->findAttr(name), nullptr) << name;
    EXPECT_EQ(UTAttrNode::attrKind(r->findAttr(name)), UT_ATTR_INT32) << name;
    // 99 is none of the expected values, so falling back to the default can't pass for a match.
    EXPECT_EQ(r->getInt32Opt(name, 99), value) << name;
  }
  // One more than the largest unsigned 32-bit value moves the attribute to 64 bits, and the sign
  // in n7 doesn't change that.
  EXPECT_EQ(UTAttrNode::attrKind(r->findAttr("n4")), UT_ATTR_INT64);
  EXPECT_EQ(r->getInt64Opt("n4", 0, false), 4294967296);
  EXPECT_EQ(r->getInt64Opt("n7", 0, false), -4294967296);
}

TEST_F(AttrParse, NodesBlocksAndDottedPrefixes) {
  Parsed p = parse(
      "x.y.z = 5\nw = 1\n"
      "k { a = 1 } b = 2\n"
      "m.n = 1; o = 2\n"
      "k { c = 3 }\n"
      "\"odd name\" { q = \"v\" }\n"
      "outer {\n  inner {\n    deep = 1\n  }\n  after = 2\n}\nlast = 3\n");
  ASSERT_TRUE(p.ok) << p.messages;
  UTAttrNode* r = p.root.get();
  // The last name of a dotted path is the attribute, not a node: z sits in y, so a search for a
  // child z finds nothing.
  EXPECT_EQ(r->findChild3("x", "y", "z"), nullptr);
  EXPECT_EQ(r->findChild2("x", "y")->getInt32Opt("z", 0), 5);
  EXPECT_EQ(r->getInt32Opt("w", 0), 1);
  EXPECT_EQ(r->findChild("k")->getInt32Opt("a", 0), 1);
  EXPECT_EQ(r->findChild("k")->getInt32Opt("c", 0), 3);  // the second block adds to the first
  // x, k, m, "odd name" and outer. The second k block makes no new node, and y and inner aren't
  // direct children of the root.
  EXPECT_EQ(r->childCount(false), 5);
  EXPECT_EQ(r->getInt32Opt("b", 0), 2);
  EXPECT_EQ(r->findChild("m")->getInt32Opt("o", 0), 2);  // the prefix holds on its line
  EXPECT_EQ(r->findChild("m")->findChild("n"), nullptr);
  EXPECT_STREQ(r->findChild("odd name")->getStringOpt("q", nullptr), "v");
  EXPECT_EQ(r->findChild2("outer", "inner")->getInt32Opt("deep", 0), 1);
  EXPECT_EQ(r->findChild("outer")->getInt32Opt("after", 0), 2);
  EXPECT_EQ(r->getInt32Opt("last", 0), 3);
}

TEST_F(AttrParse, StringsAndEscapes) {
  // An octal escape takes up to three digits, so \1012 is 'A' followed by '2', but a single octal
  // digit stands for itself, while \x accepts one digit. A string without its closing quote ends
  // at the end of the line.
  const std::pair<const char*, const char*> cases[] = {
      {"\"a\\tb\"", "a\tb"},
      {"\"\\x41\"", "A"},
      {"\"\\101\"", "A"},
      {"\"\\1012\"", "A2"},
      {"\"\\xGH\"", ""},
      {"\"q\\\"q\"", "q\"q"},
      {"\"\\a\\b\\f\\n\\r\\v\"", "\a\b\f\n\r\v"},
      {"\"\\'\\?\\\\\"", "'?\\"},
      {"\"\\4\\z\"", "4z"},
      {"\"# not a comment\"", "# not a comment"},
      {"\"unterminated", "unterminated"},
      {"\"a\\x4\"", "a\x04"},
  };
  for (const auto& [value, expected] : cases) {
    Parsed p = parse(std::string("s = ") + value + "\n");
    ASSERT_TRUE(p.ok) << value << p.messages;
    // The fallback "?" keeps a missing attribute apart from an empty string, which one of the
    // cases expects.
    EXPECT_STREQ(p.root->getStringOpt("s", "?"), expected) << value;
  }
}

TEST_F(AttrParse, ListsAndAppending) {
  Parsed p = parse(
      "l = { \"a\", \"b\" }\n"
      "m = { \"x\", \"y\"\n    }\n"
      "l += { \"c\" }\n"
      "a = 1\na += 2\n"
      "s = \"x\"\ns += \"y\"\n"
      "t = 5\nt += \"str\"\n"
      "v =\n   7\n");
  ASSERT_TRUE(p.ok) << p.messages;
  UTAttrNode* r = p.root.get();
  std::string joined;
  for (UTAttrStrElem* e = r->getStringListOpt("l"); e != nullptr; e = e->next) joined += e->text;
  EXPECT_EQ(joined, "abc");
  joined.clear();
  for (UTAttrStrElem* e = r->getStringListOpt("m"); e != nullptr; e = e->next) joined += e->text;
  EXPECT_EQ(joined, "xy");
  // Appending depends on the kind of value. Lists grow and strings are joined, but a number
  // becomes a second attribute of the same name, and the lookup answers with the first.
  EXPECT_EQ(r->getInt32Opt("a", 0), 1);
  int32_t count = 0;
  for (UTAttr* at = r->firstAttr(); at != nullptr; at = r->nextAttr(at))
    count += std::string(UTAttrNode::attrName(at)) == "a";
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(r->getStringOpt("s", nullptr), "xy");
  // t exists twice, as 5 and as "str"; the string lookup passes over the number.
  EXPECT_STREQ(r->getStringOpt("t", nullptr), "str");
  // The value may follow on a later line without a backslash.
  EXPECT_EQ(r->getInt32Opt("v", 0), 7);
}

TEST_F(AttrParse, Options) {
  // The option affects lists of numbers; a list of quoted strings stays a string list, as q shows.
  Parsed ints = parse("l = { 1, - 2, 0x10 }\nl += { 5 }\nq = { \"s\" }\n",
                      [](UTAttrNode* r) { r->setIntegerLists(true); });
  ASSERT_TRUE(ints.ok) << ints.messages;
  std::string got;
  for (UTAttrIntElem* e = ints.root->getInt32ListOpt("l"); e != nullptr; e = e->next)
    got += std::to_string(e->value) + ",";
  EXPECT_EQ(got, "1,-2,16,5,");
  EXPECT_STREQ(ints.root->getStringListOpt("q")->text, "s");

  // K multiplies by 1024 and m by 1048576, in either case of the letter for K. The product decides
  // the width: 4194304K is 4294967296 and needs 64 bits. Characters after the suffix are dropped,
  // so 4k2 is 4096.
  Parsed sized = parse("a = 4K\nb = 2m\nc = 4096K\nd = 4194304K\ne = 4k2\n",
                       [](UTAttrNode* r) { r->setSizeSuffixes(true); });
  ASSERT_TRUE(sized.ok) << sized.messages;
  EXPECT_EQ(sized.root->getInt32Opt("a", 0), 4096);
  EXPECT_EQ(sized.root->getInt32Opt("b", 0), 2097152);
  EXPECT_EQ(sized.root->getInt32Opt("c", 0), 4194304);
  EXPECT_EQ(sized.root->getInt64Opt("d", 0, false), 4294967296);
  EXPECT_EQ(sized.root->getInt32Opt("e", 0), 4096);

  // Without the option the K is dropped like other trailing letters, as in 12abc.
  Parsed plain = parse("a = 4K\n");
  EXPECT_EQ(plain.root->getInt32Opt("a", 0), 4);

  // Raw values keep the text of numbers and words unconverted; quoted strings still lose their
  // quotes.
  Parsed raw =
      parse("a = 0x10\nb = yes\nc = \"q\"\n", [](UTAttrNode* r) { r->setRawValues(true); });
  ASSERT_TRUE(raw.ok) << raw.messages;
  EXPECT_STREQ(raw.root->getStringOpt("a", nullptr), "0x10");
  EXPECT_STREQ(raw.root->getStringOpt("b", nullptr), "yes");
  EXPECT_STREQ(raw.root->getStringOpt("c", nullptr), "q");
}

TEST_F(AttrParse, ErrorsNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"ok = 1\nn = -\n", 2, "unexpected end of line"},
      {"n = 1.5\n", 1, "unexpected end of line"},
      {"l = { word }\n", 1, "expected a string"},
      {"l = {\n\"a\" }\n", 1, "unexpected end of line"},
      {"l = { \"a\",\n\"b\" }\n", 1, "unexpected end of line"},
      {"l = { \"a\" \"b\" }\n", 1, "expected '}'"},
      {"a\n= 1\n", 1, "unexpected end of line"},
      {"a = 1\n}\n", 2, "unexpected '}'"},
      {"= 5\n", 1, "empty attribute name"},
      {"n = zzz\n", 1, ""},
      {"n = 1 2\n", 1, "unexpected end of line"},
      {"a * 5\n", 1, "unknown operator sequence \"*\" "},
      {"a *= 5\n", 1, "unknown operator sequence \"*=\" "},
      {"a == 5\n", 1, ""},  // "=" then "=" as the value: no digits
      {"x = ${}\n", 1, ""},
      {"${} = 1\n", 1, ""},
      {"a = \\\n  - \\\n\nb = 1", 1, "unexpected end of line"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_TRUE(p.root->hadErrors()) << c.text;
    std::string want = error_at(p, c.line, c.message);
    EXPECT_NE(p.messages.find(want), std::string::npos)
        << c.text << "\nwant " << want << "\ngot  " << p.messages;
  }
}

TEST_F(AttrParse, ErrorsAtTheEnd) {
  Parsed value = parse("a =");
  EXPECT_FALSE(value.ok);
  // At the end of the input the message has no line number, so error_at doesn't fit. The
  // comparison is exact and also rules out a second message.
  EXPECT_EQ(value.messages,
            "3:\"" + value.path + "\", At end of source: parse error: empty attribute value");
  Parsed block = parse("b {\n a = 1\n");
  EXPECT_FALSE(block.ok);
  EXPECT_EQ(block.messages,
            "3:\"" + block.path + "\", At end of source: parse error: expected '}'");
  EXPECT_EQ(block.root->findChild("b")->getInt32Opt("a", 0), 1);  // kept what was built
}

TEST_F(AttrParse, HalfReadValueStaysAndAnonymousChildAppears) {
  Parsed p = parse("n = 1.5\n");
  // The 1 was stored before the rest of the line proved wrong, so a failed parse can leave values
  // behind.
  EXPECT_EQ(p.root->getInt32Opt("n", 0), 1);
  ASSERT_EQ(p.root->childCount(false), 1);
  EXPECT_STREQ(p.root->firstChild(false)->getName(), "");
}

TEST_F(AttrParse, MissingFileIsQuiet) {
  UTAttrNode root("test", nullptr, false);
  testsupport::MessageLog log;
  EXPECT_FALSE(root.parseFile((dir_.path() + "/absent.list").c_str()));
  EXPECT_EQ(log.joined(), "");
  // The failure shows in the result and in hadErrors() but not in the log, so a caller who needs a
  // message has to write it.
  EXPECT_TRUE(root.hadErrors());
}

TEST_F(AttrParse, LineEndsAndContinuations) {
  const char* texts[] = {
      "a = 1\r\nb = 2\r\n",
      "a = 1\rb = 2\r",  // lone carriage returns end lines and eat nothing
      "a = 1\nb = 2",    // no final line feed
      "a = \\\n1\nb = \\\r\n2\r\n",
      "a = 1\n\0b = 2\n",
  };
  for (const char* t : texts) {
    // The last text holds a zero byte after its first line: 6 characters, the zero and 6 more make
    // 13. strlen would stop at 6 and lose b, so the length is given by hand.
    std::string text(t, t == texts[4] ? 13 : std::strlen(t));
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << p.messages;
    EXPECT_EQ(p.root->getInt32Opt("a", 0), 1) << t;
    EXPECT_EQ(p.root->getInt32Opt("b", 0), 2) << t;
  }
  Parsed continued = parse("x = 1\ny = \\\n \\\n 2 3\n");
  EXPECT_NE(continued.messages.find("line 2: parse error"), std::string::npos)
      << continued.messages;
}

TEST_F(AttrParse, CommentsAndEmptyStatements) {
  // Semicolons with nothing between them are accepted, and a # inside quotes is part of the
  // string.
  Parsed p = parse("# a comment\n  ; ;\na = 1 # trailing\nb = \"#x\" # more\n#c = 3\n");
  ASSERT_TRUE(p.ok) << p.messages;
  EXPECT_EQ(p.root->getInt32Opt("a", 0), 1);
  EXPECT_STREQ(p.root->getStringOpt("b", nullptr), "#x");
  EXPECT_FALSE(p.root->hasAttr("c"));
}

TEST_F(AttrParse, MacroReferences) {
  Parsed p = parse(
      "%define W word\n"
      "%define Q say \"hi\"\n"
      "%define R ${R}\n"
      "b = \"<${W}>\"\n"
      "c = \"<$W>\"\n"
      "d = \"<$UNDEF>\"\n"
      "e = \"<${UNDEF}>\"\n"
      "f = \"${Q}\"\n"
      "h = \"$ {x} ${y\"\n"
      "i = \"${__ZENTA_HOST__}\"\n"
      "j = \"${R}\"\n");
  // The undefined and the recursive reference are both logged, but neither makes the parse fail.
  ASSERT_TRUE(p.ok) << p.messages;
  UTAttrNode* r = p.root.get();
  EXPECT_STREQ(r->getStringOpt("b", nullptr), "<word>");
  EXPECT_STREQ(r->getStringOpt("c", nullptr), "<word>");
  // Without braces an undefined reference stays as written; with braces it shrinks to its name.
  // The quotes that Q brings in don't end the string around them.
  EXPECT_STREQ(r->getStringOpt("d", nullptr), "<$UNDEF>");
  EXPECT_STREQ(r->getStringOpt("e", nullptr), "<UNDEF>");
  EXPECT_STREQ(r->getStringOpt("f", nullptr), "say \"hi\"");
  EXPECT_STREQ(r->getStringOpt("h", nullptr), "$ {x} ${y");
  EXPECT_STREQ(r->getStringOpt("i", nullptr), "linux64");
  EXPECT_NE(p.messages.find("macro not defined(UNDEF) ..."), std::string::npos);
  EXPECT_STREQ(r->getStringOpt("j", nullptr), "${R}");
  EXPECT_NE(p.messages.find("macro recursion detected for: \"R\""), std::string::npos);
  EXPECT_EQ(p.messages.find("macro not defined(W)"), std::string::npos);
}

TEST_F(AttrParse, MacroValuesGiveTokens) {
  Parsed p = parse(
      "%define NUM 42\n%define STMT x = 5\n"
      "a = ${NUM}\n"
      "${STMT}\n"
      "g = ${UNDEF}\n");
  // Outside quotes the replacement is read as source: ${STMT} on a line of its own becomes the
  // statement x = 5. Both values are there although a later line makes the parse fail.
  EXPECT_EQ(p.root->getInt32Opt("a", 0), 42);
  EXPECT_EQ(p.root->getInt32Opt("x", 0), 5);
  // An undefined reference is its own name: a word without digits here.
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.messages.find("macro not defined(UNDEF) ..."), std::string::npos);
}

TEST_F(AttrParse, RootMacroOperations) {
  UTAttrNode root("test", nullptr, false);
  // The first '=' splits name from value, so the value may contain more of them. Without any '=',
  // as for B, the lookup gives null.
  root.defineMacroAssignment("A=x=y");
  root.defineMacroAssignment("B");
  root.defineMacroInt("C", -5);
  EXPECT_STREQ(root.lookupMacro("A", false), "x=y");
  EXPECT_EQ(root.lookupMacro("B", false), nullptr);
  EXPECT_STREQ(root.lookupMacro("C", false), "-5");
  {
    testsupport::MessageLog log;
    EXPECT_EQ(root.lookupMacro("D", true), nullptr);
    EXPECT_EQ(log.joined(), "3:macro not defined(D) ...");
  }
  UTAttrNode attrs;
  attrs.addString("S", "text");
  attrs.addInt32("I", 3);
  // Takes over string attributes and leaves out the integer I.
  root.defineMacrosFromAttrs(&attrs);
  EXPECT_STREQ(root.lookupMacro("S", false), "text");
  EXPECT_EQ(root.lookupMacro("I", false), nullptr);

  UTAttrNode other("other", nullptr, false);
  other.defineMacro("A", "other");
  other.defineMacro("E", "e");
  // Existing definitions win: A keeps "x=y" and just the new name E arrives.
  root.importMacros(&other);
  EXPECT_STREQ(root.lookupMacro("A", false), "x=y");
  EXPECT_STREQ(root.lookupMacro("E", false), "e");

  // With the import option, a parse's definitions reach the root.
  testsupport::TempDir dir;
  write_file(dir.file("m.list"), "%define FROM_FILE 1\na = 1\n");
  root.setImportMacros(true);
  ASSERT_TRUE(root.parseFile(dir.file("m.list").c_str()));
  EXPECT_STREQ(root.lookupMacro("FROM_FILE", false), "1");
  // The parsed file itself is counted, although it includes no other.
  ASSERT_EQ(root.includedFiles()->count, 1);
}

TEST_F(AttrParse, ParseIntoANodeAndAccumulate) {
  UTAttrNode root("test", nullptr, false);
  write_file(dir_.file("one.list"), "a = 1\n");
  write_file(dir_.file("two.list"), "b = 2\n");
  UTAttrNode* sub = root.addChild("sub");
  // The attributes land in sub, but the file list and the error state are kept at the root, where
  // the second parse adds to them.
  ASSERT_TRUE(root.parseFileInto(dir_.file("one.list").c_str(), sub));
  ASSERT_TRUE(root.parseFile(dir_.file("two.list").c_str()));
  EXPECT_EQ(sub->getInt32Opt("a", 0), 1);
  EXPECT_EQ(root.getInt32Opt("b", 0), 2);
  EXPECT_EQ(root.includedFiles()->count, 2);
  EXPECT_FALSE(root.hadErrors());
}

}  // namespace
