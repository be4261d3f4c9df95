// Intrusive lists and string lists.
#include "util/containers/ut_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using WordList = UTValueList<uint64_t>;

// Checks the links while collecting: every prev must name the node just visited, tail the last
// one, and count the number seen. Comparing the result of this function therefore also tests the
// list's structure.
std::vector<uint64_t> words(const UTList& l) {
  std::vector<uint64_t> out;
  const UTListNode* back = nullptr;
  for (const UTListNode* n = l.head; n != nullptr; n = n->next) {
    EXPECT_EQ(n->prev, back);
    back = n;
    out.push_back(UTList::firstWord(n));
  }
  EXPECT_EQ(l.tail, back);
  EXPECT_EQ(static_cast<int32_t>(out.size()), l.count);
  return out;
}

// Does the same for string lists. A null text is collected as "", so a test that cares about the
// difference has to ask isNull.
std::vector<std::string> texts(const UTStringList& l) {
  std::vector<std::string> out;
  const UTStringListNode* back = nullptr;
  for (const UTStringListNode* n = l.head; n != nullptr; n = n->next) {
    EXPECT_EQ(n->prev, back);
    back = n;
    out.push_back(n->text.c_str());
  }
  EXPECT_EQ(l.tail, back);
  EXPECT_EQ(static_cast<int32_t>(out.size()), l.count);
  return out;
}

WordList make(std::initializer_list<uint64_t> v) {
  WordList l;
  for (uint64_t x : v) l.appendValue(x);
  return l;
}

TEST(UTList, LinkAndUnlink) {
  WordList l;
  auto* a = l.appendValue(1);
  // Erasing the sole node has to reset both ends; a tail left behind would make the next append
  // link to freed memory.
  l.erase(a);
  EXPECT_EQ(l.head, nullptr);
  EXPECT_EQ(l.tail, nullptr);
  EXPECT_EQ(l.count, 0);
  auto* b = l.appendValue(2);
  auto* c = l.appendValue(3);
  EXPECT_EQ(l.erase(b), c);
  EXPECT_EQ(l.head, c);
  EXPECT_EQ(l.tail, c);
  EXPECT_EQ(c->prev, nullptr);
  EXPECT_EQ(c->next, nullptr);
  l.prependValue(0);
  // The node comes from operator new because the list takes it over and releases it like its own.
  // Just the value is set here, as insertBefore fills in the links.
  auto* n = static_cast<WordList::Node*>(::operator new(sizeof(WordList::Node)));
  n->value = 9;
  l.insertBefore(n, c);
  auto* m = static_cast<WordList::Node*>(::operator new(sizeof(WordList::Node)));
  m->value = 10;
  // A null position means the end of the list, so this appends.
  l.insertBefore(m, nullptr);
  EXPECT_EQ(words(l), (std::vector<uint64_t>{0, 9, 3, 10}));
  // Unlinking takes the node out but hands it back to the caller, who must delete it; erase does
  // both.
  l.unlink(n);
  ::operator delete(n);
  EXPECT_EQ(words(l), (std::vector<uint64_t>{0, 3, 10}));
}

// The sevens stand at the head, alone, and side by side in the middle, so removal has to fix head
// and carry on correctly after a match.
TEST(UTList, RemoveValueAndDuplicates) {
  WordList l = make({7, 1, 7, 7, 2});
  l.removeValue(7);
  EXPECT_EQ(words(l), (std::vector<uint64_t>{1, 2}));
  WordList d = make({4, 4});
  d.removeAdjacentDuplicates();
  EXPECT_EQ(words(d), (std::vector<uint64_t>{4}));
  // Runs are collapsed, not all repeats: the 1 after the 2 starts a new run and survives.
  WordList e = make({1, 1, 2, 1, 1, 1, 3});
  e.removeAdjacentDuplicates();
  EXPECT_EQ(words(e), (std::vector<uint64_t>{1, 2, 1, 3}));
}

TEST(UTList, CopiesReverseSpliceFind) {
  WordList a = make({1, 2, 3});
  WordList b;
  b.appendCopies(&a);
  b.appendCopies(nullptr);
  // Replaces the contents. If it added to them, the list would hold six values here.
  b.assign(&a);
  EXPECT_EQ(words(b), (std::vector<uint64_t>{1, 2, 3}));
  b.reverse();
  EXPECT_EQ(words(b), (std::vector<uint64_t>{3, 2, 1}));
  WordList c = make({8, 9});
  // Moves the nodes of c in front of the second node of b and leaves c empty, so no node belongs
  // to two lists.
  b.splice(&c, b.head->next);
  EXPECT_EQ(words(b), (std::vector<uint64_t>{3, 8, 9, 2, 1}));
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(c.head, nullptr);
  WordList d = make({5});
  b.splice(&d, nullptr);
  EXPECT_EQ(words(b), (std::vector<uint64_t>{3, 8, 9, 2, 1, 5}));
  EXPECT_EQ(UTList::firstWord(b.findValue(2)), 2u);
  EXPECT_EQ(b.findValue(77), nullptr);
  auto odd_above = [](UTListNode* n, uint64_t v) {
    return UTList::firstWord(n) > v && UTList::firstWord(n) % 2 == 1;
  };
  // In 3, 8, 9, 2, 1, 5 the 3 is not above 3 and the 8 is even, so the search stops at 9 before
  // reaching the 5.
  EXPECT_EQ(UTList::firstWord(b.findIf(odd_above, 3)), 9u);
  // The end of the range is not erased and is what the call returns, so the old head and tail
  // remain.
  EXPECT_EQ(b.eraseRange(b.head->next, b.tail), b.tail);
  EXPECT_EQ(words(b), (std::vector<uint64_t>{3, 5}));
}

TEST(UTList, CopyConstructionOfValueList) {
  UTValueList<int32_t> a;
  a.appendValue(-1);
  a.appendValue(5);
  UTValueList<int32_t> b(a);
  std::vector<int32_t> got;
  // The value is narrower than a 64-bit word, so it is read through the typed node instead of
  // firstWord.
  for (UTListNode* n = b.head; n; n = n->next)
    got.push_back(static_cast<UTValueList<int32_t>::Node*>(n)->value);
  EXPECT_EQ(got, (std::vector<int32_t>{-1, 5}));
  EXPECT_NE(a.head, b.head);
}

// The links must stay the first member: the list sees just UTListNode, and the tests cast between
// the two pointer types. The id records the insertion order, which makes stability visible.
struct Pair {
  UTListNode links;
  uint64_t key;
  uint64_t id;
};

// The arguments point to node pointers, not to nodes, hence the extra dereference. The keys are
// compared instead of subtracted, because a 64-bit unsigned difference does not fit the int
// result.
int by_key(void*, const void* a, const void* b) {
  uint64_t x = reinterpret_cast<const Pair*>(*static_cast<UTListNode* const*>(a))->key;
  uint64_t y = reinterpret_cast<const Pair*>(*static_cast<UTListNode* const*>(b))->key;
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(UTList, SortStableAndWithComparators) {
  UTList l;
  uint64_t keys[] = {3, 1, 3, 2, 1, 3, 0, 2};
  for (uint64_t i = 0; i < 8; ++i) {
    Pair* p = static_cast<Pair*>(::operator new(sizeof(Pair)));
    p->key = keys[i];
    p->id = i;
    l.append(&p->links);
  }
  l.sort(true, nullptr, by_key);
  std::vector<uint64_t> ids;
  for (UTListNode* n = l.head; n; n = n->next) ids.push_back(reinterpret_cast<Pair*>(n)->id);
  // Key 0 has id 6, key 1 has ids 1 and 4, key 2 has 3 and 7, and key 3 has 0, 2 and 5. Within a
  // key the ids rise, as a stable sort requires.
  EXPECT_EQ(ids, (std::vector<uint64_t>{6, 1, 4, 3, 7, 0, 2, 5}));
  EXPECT_EQ(l.head->prev, nullptr);
  EXPECT_EQ(l.tail->next, nullptr);
  l.clear();

  // UINT64_MAX must come last; a signed comparison would take it for -1 and put it first.
  WordList w = make({5, UINT64_MAX, 0, 3});
  w.sort(false, nullptr, UTList::compareWords);
  EXPECT_EQ(words(w), (std::vector<uint64_t>{0, 3, 5, UINT64_MAX}));
  UTListWordCompare desc{[](uint64_t a, uint64_t b) { return a > b ? -1 : (a < b ? 1 : 0); }};
  // The adapter receives &desc as its context and passes the words to the function inside, so desc
  // has to live until the sort returns.
  w.sort(false, &desc, UTList::compareAdapter);
  EXPECT_EQ(words(w), (std::vector<uint64_t>{UINT64_MAX, 5, 3, 0}));
}

TEST(UTStringList, AppendPrependCopyAndClone) {
  UTStringList l;
  l.appendText("b");
  l.append("c", "d");
  // Several pieces become one text, and a null piece among them adds nothing: this gives "ef".
  l.append("e", nullptr, "f");
  l.prependText("a");
  l.prepend("x", "y", "z");
  l.appendText(nullptr);
  EXPECT_EQ(texts(l), (std::vector<std::string>{"xyz", "a", "b", "cd", "ef", ""}));
  EXPECT_TRUE(l.tail->text.isNull());
  UTStringList copy(&l);
  EXPECT_TRUE(copy == l);
  EXPECT_EQ(copy.head->text.c_str(), l.head->text.c_str());  // shared text
  UTStringList* c = UTStringList::clone(&l);
  EXPECT_TRUE(*c == l);
  delete c;
  EXPECT_EQ(UTStringList::clone(nullptr), nullptr);
  // The copy shares its text with l until this write, which must give the copy its own; l keeps
  // "xyz".
  copy.head->text += "!";
  EXPECT_FALSE(copy == l);
  EXPECT_STREQ(l.head->text.c_str(), "xyz");
  // The source grows while it is being read, so the copying has to stop at the old last node: 6
  // nodes become 12.
  l.appendAll(&l);  // doubling itself ends
  EXPECT_EQ(l.count, 12);
  l.insertBefore(l.head, "first");
  l.insertBefore(nullptr, UTString("last"));
  EXPECT_STREQ(l.head->text.c_str(), "first");
  EXPECT_STREQ(l.tail->text.c_str(), "last");
  l.assign(&copy);
  EXPECT_TRUE(l == copy);
}

TEST(UTStringList, FindAndRemove) {
  UTStringList l;
  for (const char* t : {"a", "", "b", "a", "c"}) l.appendText(t);
  EXPECT_EQ(l.find(static_cast<const char*>(nullptr)), l.head->next);  // the first empty text
  EXPECT_EQ(l.find("c"), l.tail);
  EXPECT_EQ(l.find("zz"), nullptr);
  EXPECT_EQ(l.find(l.tail), l.tail);
  // The argument points into the first node, which is itself erased, yet the second "a" must still
  // be found afterwards. The text has to outlive the node that held it.
  l.removeAll(l.head->text.c_str());  // the text of a node being erased
  EXPECT_EQ(texts(l), (std::vector<std::string>{"", "b", "c"}));
  l.removeAll(static_cast<const char*>(nullptr));
  EXPECT_EQ(texts(l), (std::vector<std::string>{"b", "c"}));
  UTStringList other;
  other.appendText("c");
  l.removeAllOf(&other);
  EXPECT_EQ(texts(l), (std::vector<std::string>{"b"}));
  l.removeAll(UTString("b"));
  EXPECT_EQ(l.count, 0);
}

// Receives pointers to the texts themselves, unlike by_key above. Texts with the same first letter
// count as equal, so the sort below shows whether ties keep their order: "ab", "aa", "ac" stay as
// they were added.
int first_char_only(void*, const void* a, const void* b) {
  return static_cast<const UTString*>(a)->c_str()[0] - static_cast<const UTString*>(b)->c_str()[0];
}

TEST(UTStringList, Sort) {
  struct Case {
    bool stable, unique;
    std::vector<std::string> in, want;
  } cases[] = {
      {false, true, {"b", "a", "b", "a"}, {"a", "b"}},
      {false, false, {"b", "a", "b", "a"}, {"a", "a", "b", "b"}},
      {true, false, {"c", "b", "a", "c", "a", "b", "c"}, {"a", "a", "b", "b", "c", "c", "c"}},
      {true, true, {"z"}, {"z"}},
  };
  for (const Case& c : cases) {
    UTStringList l;
    for (const auto& t : c.in) l.appendText(t.c_str());
    l.sort(c.stable, c.unique, UTStringList::compareStrcmp);
    EXPECT_EQ(texts(l), c.want);
  }
  UTStringList s;
  for (const char* t : {"ab", "b", "aa", "ac"}) s.appendText(t);
  s.sort(true, false, first_char_only);
  EXPECT_EQ(texts(s), (std::vector<std::string>{"ab", "aa", "ac", "b"}));
}

TEST(UTStringList, JoinAndSplit) {
  UTStringList l;
  l.appendText("a");
  l.appendText("b");
  UTString x("x");
  // Joining adds to what the target already holds, and the separator also goes between the old
  // text and the first item. An empty target gets no leading separator.
  l.join("-", &x);
  EXPECT_STREQ(x.c_str(), "x-a-b");
  UTString e;
  l.join("-", &e);
  EXPECT_STREQ(e.c_str(), "a-b");
  UTString n;
  l.join(nullptr, &n);
  EXPECT_STREQ(n.c_str(), "ab");
  l.join("-", nullptr);
  UTStringList empty;
  UTString untouched("u");
  empty.join("-", &untouched);
  EXPECT_STREQ(untouched.c_str(), "u");

  // The delimiters form a set of characters, not one separator string, and empty pieces are
  // dropped: with ", " the text "one, two ,three" gives three words. Without delimiters the whole
  // text is one piece.
  struct Case {
    const char* delims;
    const char* text;
    std::vector<std::string> want;
  } cases[] = {{",", ",a,,b,", {"a", "b"}},
               {", ", "one, two ,three", {"one", "two", "three"}},
               {"", "a,b", {"a,b"}},
               {",", "", {}},
               {",", ",,,", {}}};
  for (const Case& c : cases) {
    UTStringList s;
    s.split(c.delims, c.text);
    EXPECT_EQ(texts(s), c.want) << c.text;
  }
}

}  // namespace
