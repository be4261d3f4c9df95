// Attribute tree access and the writer, with its round trip through the
// parser.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "attr_test_util.h"
#include "base/memory/indgen.h"
#include "support/child.h"
#include "util/attr/ut_attr.h"

namespace {

using attrtest::read_file;
using attrtest::write_file;

// Puts a comma after every name, so an unnamed child still shows as a bare comma: "b,,," is b
// followed by two unnamed children. skipHidden has to go to both firstChild and nextSibling, or
// hidden nodes later in the list would slip in.
std::string children_of(const UTAttrNode* n, bool skipHidden = false) {
  std::string out;
  for (UTAttrNode* c = n->firstChild(skipHidden); c != nullptr; c = c->nextSibling(skipHidden))
    out += std::string(c->getName()) + ",";
  return out;
}

// The text is read while the temporary directory still exists, since dir is destroyed only on
// return. The check is an EXPECT because gtest's ASSERT macros need a function returning void.
std::string write_to_text(UTAttrNode* root) {
  testsupport::TempDir dir;
  std::string path = dir.file("out.list");
  EXPECT_TRUE(root->writeFile(path.c_str()));
  return read_file(path);
}

// The node's own name does not reach the file: its attributes stand at the top level, without a
// block around them, in the order they were added.
TEST(AttrWriter, ZoneFile) {
  testsupport::TempDir dir;
  UTAttrNode zone("Service Router", nullptr, false);
  zone.addInt32("Port", 4021);
  zone.addInt32("Pid", 77);
  std::string path = dir.file("zone");
  ASSERT_TRUE(zone.writeFile(path.c_str()));
  EXPECT_EQ(read_file(path), "Port = 4021\nPid = 77\n");
  UTAttrNode back("Service Router", nullptr, false);
  ASSERT_TRUE(back.parseFile(path.c_str()));
  EXPECT_EQ(back.getInt32("Port", 0), 4021);
  EXPECT_EQ(back.getInt32("Pid", 0), 77);
}

// Covers the default layout: int32 values in decimal, an int64 beyond 32 bits in hex, lists in
// braces, and children as blocks indented four spaces a level.
TEST(AttrWriter, BlockForm) {
  UTAttrNode root("test", nullptr, false);
  // The quotes, the backslash and the tab come out as escapes, and byte 1 as a backslash followed
  // by the raw byte. Byte 0x7f, the two UTF-8 bytes and the dollar sign pass through unchanged.
  root.addString("s", "q\"'\\\t\x01\x7f\xc3\xa9$x");
  root.addString("empty", "");
  // A null string is written as "", the same text as an empty one, so the file does not keep the
  // difference.
  root.addString("null", nullptr);
  root.addInt64("big", int64_t{1} << 40);
  root.addInt32List("il", 1);
  root.appendInt32List("il", -2);
  root.addStringList("sl", "a");
  root.appendStringList("sl", "b\"");
  // The slash forces quotes around the block name. The empty name further down gets none, which
  // leaves a line of just a space and the brace.
  UTAttrNode* odd = root.addChild("a/b");
  odd->addInt32("n", -1);
  odd->addChild("inner")->addInt32("d", 1);
  root.addChild("");
  EXPECT_EQ(write_to_text(&root),
            "s = \"q\\\"\\'\\\\\\t\\\x01\x7f\xc3\xa9$x\"\n"
            "empty = \"\"\n"
            "null = \"\"\n"
            "big = 0x10000000000\n"
            "il = { 1, -2 }\n"
            "sl = { \"a\", \"b\\\"\" }\n"
            "\"a/b\" {\n"
            "    n = -1\n"
            "    inner {\n"
            "        d = 1\n"
            "    }\n"
            "}\n"
            " {\n"
            "}\n");
}

// Two list attributes of one name: each is written with its own elements.
TEST(AttrWriter, ListsOfOneNameKeepTheirOwnElements) {
  UTAttrNode root("test", nullptr, false);
  root.addStringList("l", "a");
  root.appendStringList("l", "b");
  // Adding under a name already in use makes a second attribute instead of extending the first;
  // only the append calls grow a list.
  root.addStringList("l", "c");
  root.addInt32List("n", 1);
  root.addInt32List("n", 2);
  EXPECT_EQ(write_to_text(&root),
            "l = { \"a\", \"b\" }\n"
            "l = { \"c\" }\n"
            "n = { 1 }\n"
            "n = { 2 }\n");
}

// The flag is set on the root alone, yet its descendants follow it. Blocks turn into dotted
// prefixes, the spaces around the equals sign go, and list contents shrink to "...". A node's own
// attributes come before its children's, so x.l precedes x.y.w although y was added first.
TEST(AttrWriter, DottedFormWithRawValues) {
  UTAttrNode root("test", nullptr, false);
  root.setRawValues(true);
  root.addInt32("a", 1);
  UTAttrNode* x = root.addChild("x");
  x->addString("s", "q\"");
  x->addChild("y")->addInt64("w", -1);
  x->addStringList("l", "e");
  EXPECT_EQ(write_to_text(&root), "a=1\nx.s=\"q\\\"\"\nx.l=...\nx.y.w=0xffffffffffffffff\n");
}

TEST(AttrWriter, FailuresToOpenAndToWrite) {
  UTAttrNode root("test", nullptr, false);
  root.addInt32("a", 1);
  testsupport::MessageLog log;
  // A file that cannot be opened is reported by the return value alone. A failed write, tested
  // next with the Linux device that refuses all data, also logs a message.
  EXPECT_FALSE(root.writeFile("/nonexistent-dir/zone"));
  EXPECT_EQ(log.joined(), "");
  std::string big(70000, 'x');  // more than a stream buffer, so a write reaches the device
  root.addString("big", big.c_str());
  EXPECT_FALSE(root.writeFile("/dev/full"));
  EXPECT_EQ(log.joined(), "3:failed when writing /dev/full");
}

// --- round trip over random trees ---

struct Gen {
  // The fixed seed makes every run build the same trees, so a failing round can be repeated.
  // Adding or removing a draw anywhere changes all the trees after it.
  std::mt19937 rng{20261214};
  // Gives 0 to n - 1, so n must be positive: zero would be a division by zero.
  int32_t pick(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }

  // The shapes mix plain names with ones holding a space, a slash, a quote or a leading digit. The
  // index at the end keeps names within a node distinct, so an append by name in fill can only
  // mean the list just added. The argument of pick must match the number of shapes.
  std::string name(int32_t index) {
    static const char* shapes[] = {"n", "name_", "N9", "with space", "a/b", "q\"uote", "8x"};
    return std::string(shapes[pick(7)]) + std::to_string(index);
  }
  // Yields 0 to 11 bytes from 1 to 255. Zero is left out because the text is handed on through
  // c_str() and would be cut there.
  std::string text() {
    std::string s;
    int32_t len = pick(12);
    for (int32_t i = 0; i < len; ++i) {
      char c = static_cast<char>(1 + pick(255));
      if (c == '$') c = '%';  // a dollar sign may read back as a macro reference
      s += c;
    }
    return s;
  }
  // Gives a node up to five attributes and then, above depth 3, up to three children filled the
  // same way. Starting from depth 0, a tree has at most 1 + 3 + 9 + 27 = 40 nodes.
  void fill(UTAttrNode* node, int32_t depth) {
    int32_t attrs = pick(6);
    for (int32_t i = 0; i < attrs; ++i) {
      std::string n = name(i);
      switch (pick(5)) {
        case 0:
          node->addString(n.c_str(), text().c_str());
          break;
        case 1:
          node->addInt32(n.c_str(), static_cast<int32_t>(rng()));
          break;
        case 2: {
          int64_t v = static_cast<int64_t>((uint64_t{rng()} << 32) | rng());
          // A random 64-bit value has an empty upper half about once in four billion draws, so
          // without this the narrowing branch of expect_same would hardly ever run.
          if (pick(4) == 0) v = static_cast<int64_t>(rng());  // fits in 32 bits
          node->addInt64(n.c_str(), v);
          break;
        }
        case 3: {
          node->addStringList(n.c_str(), text().c_str());
          for (int32_t k = pick(3); k > 0; --k) node->appendStringList(n.c_str(), text().c_str());
          break;
        }
        default: {
          node->addInt32List(n.c_str(), static_cast<int32_t>(rng()));
          // About half the appended elements are INT32_MIN, the one int32 whose magnitude does not
          // fit in an int32, which makes it a hard case for reading a minus sign and digits.
          for (int32_t k = pick(3); k > 0; --k)
            node->appendInt32List(n.c_str(),
                                  pick(2) == 0 ? INT32_MIN : static_cast<int32_t>(rng()));
          break;
        }
      }
    }
    if (depth >= 3) return;
    int32_t kids = pick(4);
    for (int32_t i = 0; i < kids; ++i) {
      // An unnamed child is written as a block without a name and comes back
      // as a new anonymous child.
      std::string n = pick(5) == 0 ? std::string() : name(100 + i);
      fill(node->addChild(n.c_str()), depth + 1);
    }
  }
};

// Compares what was written with what was read back; an int64 that fits in
// 32 bits comes back as that int32.
void expect_same(UTAttrNode* a, UTAttrNode* b, const std::string& where) {
  // A failed ASSERT leaves only this call, so the caller goes on to the next sibling;
  // RandomTreesReadBack therefore asks HasFailure afterwards.
  ASSERT_STREQ(a->getName(), b->getName()) << where;
  ASSERT_EQ(a->attrCount(), b->attrCount()) << where;
  // Only x is tested for the end of the list. That relies on the attribute counts having been
  // found equal above.
  for (UTAttr *x = a->firstAttr(), *y = b->firstAttr(); x != nullptr;
       x = a->nextAttr(x), y = b->nextAttr(y)) {
    std::string at = where + "." + x->name;
    ASSERT_STREQ(x->name, y->name) << at;
    uint8_t kind = x->kind;
    // The unsigned comparison sends negative values past this branch: -1 becomes the largest
    // uint64 and must come back as an int64. 4294967295 does fit and comes back as the int32 -1,
    // so the values are compared as unsigned.
    if (kind == UT_ATTR_INT64 && static_cast<uint64_t>(x->value.i64) <= UINT32_MAX) {
      ASSERT_EQ(y->kind, UT_ATTR_INT32) << at;
      EXPECT_EQ(static_cast<uint32_t>(y->value.i32), static_cast<uint64_t>(x->value.i64)) << at;
      continue;
    }
    ASSERT_EQ(kind, y->kind) << at;
    switch (kind) {
      case UT_ATTR_STR:
        EXPECT_STREQ(x->value.str, y->value.str) << at;
        break;
      case UT_ATTR_INT32:
        EXPECT_EQ(x->value.i32, y->value.i32) << at;
        break;
      case UT_ATTR_INT64:
        EXPECT_EQ(x->value.i64, y->value.i64) << at;
        break;
      case UT_ATTR_STR_LIST: {
        UTAttrStrElem *p = x->value.strList, *q = y->value.strList;
        for (; p != nullptr && q != nullptr; p = p->next, q = q->next)
          EXPECT_STREQ(p->text, q->text) << at;
        // The loop stops at the end of the shorter list, so this is the check that catches a
        // difference in length.
        EXPECT_TRUE(p == nullptr && q == nullptr) << at;
        break;
      }
      default: {
        UTAttrIntElem *p = x->value.intList, *q = y->value.intList;
        for (; p != nullptr && q != nullptr; p = p->next, q = q->next)
          EXPECT_EQ(p->value, q->value) << at;
        EXPECT_TRUE(p == nullptr && q == nullptr) << at;
        break;
      }
    }
  }
  UTAttrNode *c = a->firstChild(false), *d = b->firstChild(false);
  for (; c != nullptr && d != nullptr; c = c->nextSibling(false), d = d->nextSibling(false))
    expect_same(c, d, where + "/" + c->getName());
  EXPECT_TRUE(c == nullptr && d == nullptr) << where;
}

TEST(AttrWriter, RandomTreesReadBack) {
  testsupport::TempDir dir;
  Gen gen;
  for (int round = 0; round < 60; ++round) {
    UTAttrNode tree("test", nullptr, false);
    gen.fill(&tree, 0);
    std::string path = dir.file("tree" + std::to_string(round) + ".list");
    ASSERT_TRUE(tree.writeFile(path.c_str()));
    UTAttrNode back("test", nullptr, false);
    // Set before parsing, because expect_same demands that an int32 list comes back as that kind
    // and not as a list of strings.
    back.setIntegerLists(true);
    testsupport::MessageLog log;
    ASSERT_TRUE(back.parseFile(path.c_str())) << log.joined() << "\n" << read_file(path);
    EXPECT_EQ(log.joined(), "");
    expect_same(&tree, &back, "round " + std::to_string(round));
    // Stops at the first tree that differs and prints its file, so that the later rounds do not
    // bury the cause.
    if (HasFailure()) {
      ADD_FAILURE() << read_file(path);
      break;
    }
  }
}

// --- access ---

TEST(AttrTree, ChildrenByName) {
  UTAttrNode root("test", nullptr, false);
  UTAttrNode* a1 = root.addChild("a");
  UTAttrNode* b = root.addChild("b");
  UTAttrNode* a2 = root.addChild("a");
  root.addChild("");
  root.addChild("");
  EXPECT_EQ(root.findChild("a"), a2);  // the last one added under the name
  // Unnamed children cannot be looked up, neither by an empty name nor by null, though childCount
  // includes them.
  EXPECT_EQ(root.findChild(""), nullptr);
  EXPECT_EQ(root.findChild(nullptr), nullptr);
  EXPECT_EQ(root.getOrAddChild("b"), b);
  EXPECT_EQ(root.childCount(false), 5);
  // With false the node is only detached and handed back, so the caller must delete it. With true,
  // as in removeChildNamed below, the result is null and there is nothing left to delete.
  EXPECT_EQ(root.removeChild(a2, false), a2);
  EXPECT_EQ(a2->parent(), nullptr);
  EXPECT_EQ(root.findChild("a"), a1);  // the other one of the name takes over
  delete a2;
  EXPECT_EQ(root.removeChildNamed("a", true), nullptr);
  EXPECT_EQ(root.findChild("a"), nullptr);
  EXPECT_EQ(children_of(&root), "b,,,");
  UTAttrNode* fresh = root.replaceChild("b");
  EXPECT_NE(fresh, b);
  // The replacement goes to the end of the list, not into the place of the old b.
  EXPECT_EQ(children_of(&root), ",,b,");
  UTAttrNode outsider;
  // The outsider lives on the stack, so deleting it despite the true argument would be fatal;
  // getting it back shows that it was not removed.
  EXPECT_EQ(root.removeChild(&outsider, true), &outsider);  // not ours: left alone
  fresh->addChild("x")->addChild("y")->addInt32("v", 3);
  EXPECT_EQ(root.findChild3("b", "x", "y")->getInt32Opt("v", 0), 3);
  EXPECT_EQ(root.findChild3("b", "nope", "y"), nullptr);
  testsupport::MessageLog log;
  EXPECT_EQ(root.getGrandchildInt32("b", "x", "nope", 9), 9);
}

TEST(AttrTree, HiddenChildrenAndOrdering) {
  UTAttrNode root("test", nullptr, false);
  for (const char* n : {"c", "a", "B", "a", "d"}) root.addChild(n);
  // Hides "c", the first child. It drops out of listings and counts that skip hidden nodes, but is
  // still moved and sorted with the rest.
  root.firstChild(false)->setFlags(UT_NODE_HIDDEN);
  EXPECT_EQ(children_of(&root, true), "a,B,a,d,");
  EXPECT_EQ(root.childCount(true), 4);
  root.moveChildrenToFront("a");
  EXPECT_EQ(children_of(&root), "a,a,c,B,d,");
  // Sorting by name is case-sensitive, so "B" comes before "a". The sort below has no keys and
  // falls back on names, and its third argument makes it ignore case, which puts "B" between "a"
  // and "c".
  root.sortChildrenByName();
  EXPECT_EQ(children_of(&root), "B,a,a,c,d,");
  root.sortChildren(nullptr, nullptr, true, false);
  EXPECT_EQ(children_of(&root), "a,a,B,c,d,");
  root.addChild("z");  // the sorted list ends where the next child goes
  EXPECT_EQ(children_of(&root), "a,a,B,c,d,z,");
}

TEST(AttrTree, SortByAttributes) {
  UTAttrNode root("test", nullptr, false);
  struct Kid {
    const char* name;
    const char* k1;
    const char* k2;
  };
  const Kid kids[] = {
      {"n1", "b", "2"}, {"n2", nullptr, "1"}, {"n3", "b", "1"}, {"n4", "a", nullptr}};
  for (const Kid& k : kids) {
    UTAttrNode* c = root.addChild(k.name);
    if (k.k1 != nullptr) c->addString("k1", k.k1);
    if (k.k2 != nullptr) c->addString("k2", k.k2);
  }
  root.sortChildren("k1", "k2", false, false);
  EXPECT_EQ(children_of(&root), "n4,n3,n1,n2,");  // a missing key sorts last
  root.sortChildren("k1", "k2", false, true);
  EXPECT_EQ(children_of(&root), "n2,n4,n3,n1,");  // "1" stands in for the missing k1
  // n2 and n3 tie on "1" and stay in the order the previous sort left them; n4 has no k2 and goes
  // last.
  root.sortChildren("k2", nullptr, false, false);
  EXPECT_EQ(children_of(&root), "n2,n3,n1,n4,");
}

TEST(AttrTree, SettingAndAppending) {
  UTAttrNode n;
  // The result tells whether the attribute already existed: false when it is created, true when it
  // is replaced, even by a value of another kind.
  EXPECT_FALSE(n.setInt32("a", 1));
  EXPECT_TRUE(n.setString("a", "s"));
  EXPECT_STREQ(n.getStringOpt("a", nullptr), "s");
  n.appendString("a", "t");
  EXPECT_STREQ(n.getStringOpt("a", nullptr), "st");
  n.setInt64("a", 5);
  n.appendString("a", "u");  // another kind becomes the string
  EXPECT_STREQ(n.getStringOpt("a", nullptr), "u");
  // Appending to an attribute of another kind drops the old value. If "u" had stayed as the first
  // element, the second would be "x" and not "y".
  n.appendStringList("a", "x");
  n.appendStringList("a", "y");
  EXPECT_STREQ(n.getStringListOpt("a")->next->text, "y");
  n.appendInt32List("a", 4);
  EXPECT_EQ(n.getInt32ListOpt("a")->value, 4);
  EXPECT_EQ(n.getInt32ListOpt("a")->next, nullptr);
  n.addStringList("l", "p");
  n.appendStringList("l", "q");
  // The source belongs to the attribute being replaced, so its elements must be copied before the
  // old list is released.
  n.setStringListFrom("l", n.getStringListOpt("l"));  // its own list
  EXPECT_STREQ(n.getStringListOpt("l")->next->text, "q");
  UTAttrNode src;
  src.addInt32List("il", 1);
  src.appendInt32List("il", 2);
  n.setInt32ListFrom("il", src.getInt32ListOpt("il"));
  EXPECT_EQ(n.getInt32ListOpt("il")->next->value, 2);
  EXPECT_EQ(n.attrCount(), 3u);
  EXPECT_TRUE(n.removeAttr("a"));
  EXPECT_FALSE(n.removeAttr("a"));
  EXPECT_STREQ(UTAttrNode::attrName(n.firstAttr()), "l");
  EXPECT_TRUE(n.removeAttr("l"));
  EXPECT_TRUE(n.removeAttr("il"));
  EXPECT_EQ(n.firstAttr(), nullptr);
  EXPECT_EQ(n.attrCount(), 0u);
}

TEST(AttrTree, TypedGetters) {
  UTAttrNode n;
  n.addInt32("m1", -1);
  n.addInt64("big", int64_t{1} << 33);
  n.addString("hex", "0x10");
  n.addString("junk", "12abc");
  n.addString("ones", "4294967295");
  n.addString("empty", "");
  n.addString("allones64", "0xffffffffffffffff");
  n.addString("b64", "0x100000000");
  // The last argument chooses how an int32 is widened: true zero-extends -1 to 4294967295, false
  // keeps the sign.
  EXPECT_EQ(n.getInt64("m1", 0, true), 4294967295);
  EXPECT_EQ(n.getInt64("m1", 0, false), -1);
  EXPECT_EQ(n.getInt64Opt("big", 0, false), int64_t{1} << 33);
  EXPECT_EQ(n.getInt32FromText("hex", 9), 16);
  EXPECT_EQ(n.getInt32FromText("junk", 9), 9);
  // 4294967295 is a valid number but too large for an int32, so the default comes back, just as
  // for "12abc". Empty text, in contrast, counts as 0.
  EXPECT_EQ(n.getInt32FromText("ones", 9), 9);
  EXPECT_EQ(n.getInt32FromTextOpt("empty", 9), 0);
  EXPECT_EQ(n.getInt32FromTextOpt("m1", 9), -1);
  EXPECT_EQ(n.getInt64FromText("b64", 9, false), int64_t{1} << 32);
  EXPECT_EQ(n.getInt64FromTextOpt("allones64", 9, false), 9);
  EXPECT_EQ(n.getInt64FromTextOpt("m1", 9, true), 4294967295);
  EXPECT_TRUE(n.getBool("m1", false));
  EXPECT_TRUE(n.getBoolOpt("nope", true));
  EXPECT_EQ(UTAttrNode::attrInt64(n.findAttr("m1")), -1);
  // On an attribute of an unsuitable kind the static accessors return -1 or null, so a -1 may also
  // be a real value. An int32 is still accepted where an int64 is asked for.
  EXPECT_EQ(UTAttrNode::attrInt32(n.findAttr("big")), -1);
  EXPECT_EQ(UTAttrNode::attrString(n.findAttr("big")), nullptr);
  EXPECT_EQ(std::string(UTAttrNode::kindName(UT_ATTR_INT32_LIST)), "int32_list");
  EXPECT_EQ(std::string(UTAttrNode::kindName(9)), "");
  // The quoted text is a new allocation that the caller releases with gen_free_hook, as with the
  // result of path().
  char* quoted = n.getQuotedString("junk", nullptr);
  EXPECT_STREQ(quoted, "\"12abc\"");
  gen_free_hook(quoted);
}

TEST(AttrTree, RequiredAttributesWarnWithThePath) {
  testsupport::TempDir dir;
  write_file(dir.file("F"), "a { b { x = 1 } }\n");
  UTAttrNode root("test", nullptr, false);
  ASSERT_TRUE(root.parseFile(dir.file("F").c_str()));
  UTAttrNode* b = root.findChild2("a", "b");
  EXPECT_NE(b->requireAttr("x", UT_ATTR_INT64), nullptr);  // an int32 serves as int64
  EXPECT_EQ(b->flags() & UT_NODE_MISSING_ATTR, 0);
  testsupport::MessageLog log;
  // An attribute of the wrong kind is treated like an absent one: x exists as an int32, but asking
  // for a string gives the default, logs the warning and sets the flag on the node.
  EXPECT_STREQ(b->getString("x", "dflt"), "dflt");
  EXPECT_EQ(log.joined(),
            "4:\"" + dir.file("F") + ":a.b\": is missing required str attribute \"x\"");
  EXPECT_NE(b->flags() & UT_NODE_MISSING_ATTR, 0);
  char* p = b->path(false);
  // The root's name "test" is not part of the path. Passing true puts the name of the parsed file
  // in front.
  EXPECT_STREQ(p, "a.b");
  gen_free_hook(p);
  p = b->path(true);
  EXPECT_EQ(std::string(p), dir.file("F") + ":a.b");
  gen_free_hook(p);
  log.clear();
  EXPECT_EQ(root.getChildInt32("a", "nope", 4), 4);
  EXPECT_EQ(root.getChildInt32("nope", "x", 5), 5);  // an absent child is quiet
  EXPECT_EQ(root.getGrandchildInt64("a", "b", "x", 0), 1);
  EXPECT_EQ(log.joined(),
            "4:\"" + dir.file("F") + ":a\": is missing required int32 attribute \"nope\"");
}

TEST(AttrTree, TruthAndStringArrays) {
  UTAttrNode n;
  // Leading blanks and letter case do not matter, but the whole remaining text must match: "yes
  // please" is false.
  const std::pair<const char*, bool> texts[] = {
      {" On", true},         {"\tyes", true}, {"TRUE", true}, {"1", true},
      {"yes please", false}, {"0", false},    {"", false}};
  for (const auto& [text, truth] : texts) {
    n.setString("t", text);
    EXPECT_EQ(UTAttrNode::attrIsTrue(n.findAttr("t")), truth) << text;
  }
  n.setInt32("t", 2);
  EXPECT_TRUE(UTAttrNode::attrIsTrue(n.findAttr("t")));
  n.setStringList("t", "x");
  EXPECT_FALSE(UTAttrNode::attrIsTrue(n.findAttr("t")));
  n.appendStringList("t", "y");
  // Starts at -1 so that a call that left the count unset would show.
  int32_t count = -1;
  // The array ends with a null pointer that the count leaves out. With true the strings are
  // copies, to be freed one by one before the array. With false, as below, they still belong to
  // the attribute, and only the array may be freed.
  char** arr = UTAttrNode::attrAsStringArray(n.findAttr("t"), true, &count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(arr[0], "x");
  EXPECT_STREQ(arr[1], "y");
  EXPECT_EQ(arr[2], nullptr);
  EXPECT_NE(arr[0], n.getStringListOpt("t")->text);
  for (int32_t i = 0; i < count; ++i) gen_free_hook(arr[i]);
  gen_free_hook(arr);
  n.setString("s", "one");
  arr = UTAttrNode::attrAsStringArray(n.findAttr("s"), false, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(arr[0], n.getStringOpt("s", nullptr));
  gen_free_hook(arr);
  n.setInt32("s", 1);
  EXPECT_EQ(UTAttrNode::attrAsStringArray(n.findAttr("s"), false, &count), nullptr);
  EXPECT_EQ(count, 0);
}

// The warning is for a drive colon with no slash or backslash after it, as happens when a single
// backslash is lost to escaping. The value is returned unchanged either way.
TEST(AttrTree, FileNamesWithoutSeparatorWarn) {
  UTAttrNode n;
  n.addString("f", "C:dir");
  n.addString("g", "C:/dir");
  n.addString("h", "C:\\dir");
  testsupport::MessageLog log;
  EXPECT_STREQ(n.getFileName("f", nullptr), "C:dir");
  EXPECT_STREQ(n.getFileNameOpt("g", nullptr), "C:/dir");
  EXPECT_STREQ(n.getFileNameOpt("h", nullptr), "C:\\dir");
  EXPECT_EQ(log.joined(),
            "4:filename attribute \"f\" appears to not have been backslashed \"C:dir\"");
}

TEST(AttrTree, CloneCopyAndMerge) {
  UTAttrNode root("test", nullptr, false);
  UTAttrNode* a = root.addChild("a");
  a->addInt32("x", 1);
  a->addStringList("l", "p");
  a->addChild("k")->addString("s", "v");
  a->setFlags(UT_NODE_HIDDEN);
  // The clone is a deep copy with attributes, children and flags but no parent, so it has to be
  // deleted by hand.
  UTAttrNode* c = a->clone();
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_EQ(c->flags(), UT_NODE_HIDDEN);
  EXPECT_EQ(c->getInt32Opt("x", 0), 1);
  EXPECT_STREQ(c->findChild("k")->getStringOpt("s", nullptr), "v");
  delete c;
  UTAttrNode* shallow = root.copySubtree(a, false, "b");
  EXPECT_STREQ(shallow->getStringListOpt("l")->text, "p");
  EXPECT_EQ(shallow->childCount(false), 0);
  // The copy becomes a child of the node being copied. It must hold only "k", the child from
  // before the call; following the growing list would copy the copy without end.
  UTAttrNode* self = a->copySubtree(a, true, nullptr);  // into itself: ends
  EXPECT_EQ(self->childCount(false), 1);
  UTAttrNode target;
  target.addInt32("x", 7);
  // With false, existing attributes win and only missing ones are added: x stays 7 while l
  // arrives. With true the source overwrites, and x becomes 1.
  target.mergeAttrs(a, false);
  EXPECT_EQ(target.getInt32Opt("x", 0), 7);
  EXPECT_STREQ(target.getStringListOpt("l")->text, "p");
  target.mergeAttrs(a, true);
  EXPECT_EQ(target.getInt32Opt("x", 0), 1);
}

}  // namespace
