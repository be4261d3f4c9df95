// Truncated and byte-flipped attribute files: the parser reports what it
// must and never crashes or reads past its input (the sanitizer build checks
// the latter).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "attr_test_util.h"
#include "support/child.h"
#include "util/attr/ut_attr.h"

namespace {

using attrtest::write_file;

// Starting points for the mutations, chosen to reach many parts of the syntax. The first mixes
// conditionals, nodes and lists; the second pulls in other files, continues lines and ends with a
// stray brace; the third puts a closing brace inside a conditional on a macro it has just
// undefined.
const char* const kSamples[] = {
    "# target description\n"
    "%define CPU arm\n"
    "%if streq(CPU, arm) && defined(CPU)\n"
    "cpu = \"${CPU}\" ; cores = 0x4\n"
    "%elif 1 ? 2 : 3\n"
    "%else\n"
    "%endif\n"
    "tasks { t1 { id = 1; name = \"main\\t\\x41\\101\" } t2.id = -7 }\n"
    "big = 4294967296\nlist = { \"a\", \"b\" }\nnums = { 1, - 2, 0x10 }\n",

    "%include \"inc.txt\"\n"
    "%include_many \"parts/*.txt\"\n"
    "%eval E (1 << 4) + 2\n"
    "value = ${E}\n"
    "s = \"$E ${E} ${UNDEF} $ {\"\n"
    "a.b.c = yes\r\nd = off\r\n"
    "\"quoted name\" += \"x\\\n"
    "continued\"\n"
    "}\n",

    // In parentheses: one sample of two lines, not two samples missing a comma.
    ("outer {\n  inner {\n    x = 1\n%undef X\n%ifdef X\n  }\n%endif\n"
     "%info hello # world\n  y = \"\\xG\"\n}\nz = { \"p\",\n \"q\" }\n"),
};

// Parses into a fresh root, so nothing carries over between inputs, and ignores the result,
// because a damaged file may fail or succeed. Odd rounds turn on integer lists and size suffixes.
// As 7 is odd, the rounds that also write the tree alternate between the two settings: 7 has them
// on, 14 off.
void parse_quietly(const std::string& path, int round) {
  const bool lists = (round & 1) != 0;
  UTAttrNode root("fuzz", nullptr, false);
  root.setIntegerLists(lists);
  root.setSizeSuffixes(lists);
  testsupport::MessageLog log;
  root.parseFile(path.c_str());
  // Whatever was read can be written out again.
  if (round % 7 == 0) root.writeFile((path + ".out").c_str());
}

TEST(AttrFuzz, TruncatedAndFlippedFilesParseSafely) {
  testsupport::TempDir dir;
  write_file(dir.file("inc.txt"), "inc = 1\n%include \"inc2.txt\"\n");
  write_file(dir.file("inc2.txt"), "block {\n");
  std::string parts = dir.file("parts");
  ASSERT_EQ(mkdir(parts.c_str(), 0755), 0);
  write_file(parts + "/a.txt", "}\npart = \"a\"\n");
  const std::string path = dir.file("fuzz.list");
  // Each position gets two of these changes, in turn.
  const std::vector<std::string> changes = {"^\x01",
                                            "^\x20",
                                            "^\x80",
                                            "^\xff",
                                            "=\"",
                                            "=\\",
                                            "={",
                                            "=}",
                                            "=%",
                                            "=$",
                                            "=\n",
                                            "=\r",
                                            "=#",
                                            "=,",
                                            "=-",
                                            "=(",
                                            std::string("=\0", 2)};
  // Counts every file parsed, across samples, so the settings in parse_quietly keep rotating. A
  // sample of n bytes adds n + 1 cuts and 2n changed copies.
  int round = 0;
  for (const char* sample : kSamples) {
    const std::string text = sample;
    // The bounds take in both ends: cut 0 parses an empty file, and the last cut parses the whole
    // sample.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      write_file(path, text.substr(0, cut));
      parse_quietly(path, ++round);
    }
    for (size_t i = 0; i < text.size(); ++i) {
      for (size_t k = 0; k < 2; ++k) {
        // With 17 changes, position 0 gets numbers 0 and 1, position 8 gets 16 and 0, and position
        // 9 gets 1 and 2; any 17 positions in a row use each change twice.
        const std::string& change = changes[(2 * i + k) % changes.size()];
        std::string v = text;
        // The first character is the operation and the second its operand: '^' flips bits, so
        // "^\x20" turns 'a' into 'A', and '=' replaces the byte.
        if (change[0] == '^')
          v[i] = static_cast<char>(static_cast<unsigned char>(v[i]) ^
                                   static_cast<unsigned char>(change[1]));
        else
          v[i] = change[1];
        write_file(path, v);
        parse_quietly(path, ++round);
      }
    }
  }
  SUCCEED() << round << " files parsed";
}

}  // namespace

namespace {

// Gives back the logged messages and leaves the tree in the caller's root. The result of the parse
// is dropped, since the callers look for a message or a missing attribute.
std::string parse_text(const std::string& text, UTAttrNode* root) {
  testsupport::TempDir dir;
  write_file(dir.file("big.list"), text);
  testsupport::MessageLog log;
  root->parseFile(dir.file("big.list").c_str());
  return log.joined();
}

// Each macro names the one before it twice, so A40 would expand to 2^40 copies of A0 from a
// nesting of just 40. This aims at the size of an expansion, not its depth.
TEST(AttrLimits, DoublingMacrosEndTheInput) {
  std::string text = "%define A0 xxxxxxxxxxxxxxxx\n";
  for (int i = 1; i <= 40; ++i)
    text += "%define A" + std::to_string(i) + " ${A" + std::to_string(i - 1) + "}${A" +
            std::to_string(i - 1) + "}\n";
  text += "q = \"${A40}\"\nafter = 1\n";
  UTAttrNode root("limits", nullptr, false);
  std::string messages = parse_text(text, &root);
  EXPECT_NE(messages.find("macro expansion too deep or too large at:"), std::string::npos);
  // The statement after the oversized one is missing too: the limit ends the whole input, not one
  // line.
  EXPECT_FALSE(root.hasAttr("after"));
}

// The counterpart of the doubling test: the text stays as short as "end", but reaching it takes a
// chain of 300 references. Both limits share one message.
TEST(AttrLimits, LongMacroChainsEndTheInput) {
  std::string text = "%define M0 end\n";
  for (int i = 1; i <= 300; ++i)
    text += "%define M" + std::to_string(i) + " ${M" + std::to_string(i - 1) + "}\n";
  text += "q = ${M300}\n";
  UTAttrNode root("limits", nullptr, false);
  std::string messages = parse_text(text, &root);
  EXPECT_NE(messages.find("macro expansion too deep or too large at:"), std::string::npos);
}

// Nodes can nest in two ways, through a dotted prefix and through braces, and each needs the
// limit; 5000 levels go past it in both.
TEST(AttrLimits, DeepNodesAreRefused) {
  UTAttrNode dotted("limits", nullptr, false);
  std::string chain;
  for (int i = 0; i < 5000; ++i) chain += "x.";
  std::string messages = parse_text(chain + "v = 1\n", &dotted);
  EXPECT_NE(messages.find("parse error: nodes nest too deeply"), std::string::npos);
  UTAttrNode blocks("limits", nullptr, false);
  std::string braces(5000, '{');
  braces += '\n';  // appended in place: g++ 12 warns (array-bounds) on string + literal here
  messages = parse_text(braces, &blocks);
  EXPECT_NE(messages.find("parse error: nodes nest too deeply"), std::string::npos);
  // What was built below the limit is written and freed without trouble.
  testsupport::TempDir dir;
  EXPECT_TRUE(blocks.writeFile(dir.file("out").c_str()));
}

// Parentheses and repeated minus signs are two separate ways to nest an expression. The attribute
// inside the first conditional must not appear, so a refused condition doesn't count as true.
TEST(AttrLimits, DeepExpressionsAreRefused) {
  std::string text = "%if " + std::string(10000, '(') + "1" + std::string(10000, ')') +
                     "\nyes = 1\n%endif\n%if " + std::string(10000, '-') + "1\n%endif\n";
  UTAttrNode root("limits", nullptr, false);
  std::string messages = parse_text(text, &root);
  EXPECT_NE(messages.find("parse error: expression nests too deeply"), std::string::npos);
  EXPECT_FALSE(root.hasAttr("yes"));
}

}  // namespace
