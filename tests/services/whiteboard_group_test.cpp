// Value groups, their callbacks, the registered defaults and group files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/startup/indconfig.h"
#include "services/whiteboard.h"
#include "stp/stp_message.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"

namespace {

// What the callbacks saw, in order.
std::vector<std::string> g_events;

// The handlers below each append one line with a prefix of their own, so comparing the whole
// vector checks order, number and content of the calls together.
void onBool(const char* group, const char* name, bool value) {
  g_events.push_back(std::string("bool ") + group + "/" + name + "=" + (value ? "1" : "0"));
}
// Same kind as onBool with another prefix, to tell apart two callbacks registered for one kind.
void onBoolAgain(const char* group, const char* name, bool value) {
  g_events.push_back(std::string("bool2 ") + group + "/" + name + "=" + (value ? "1" : "0"));
}
void onInt(const char* group, const char* name, int32_t value) {
  g_events.push_back(std::string("int ") + group + "/" + name + "=" + std::to_string(value));
}
// A null string is written as (null), so it cannot be mistaken for an empty one.
void onString(const char* group, const char* name, const UTString& value) {
  g_events.push_back(std::string("str ") + group + "/" + name + "=" +
                     (value.isNull() ? "(null)" : value.c_str()));
}
// A comma follows every element, so an empty list leaves nothing after the equals sign and one
// element gives "solo,".
void onList(const char* group, const char* name, const UTStringList* value) {
  std::string text;
  for (const UTStringListNode* n = value->head; n != nullptr; n = n->next)
    text += std::string(n->text.c_str()) + ",";
  g_events.push_back(std::string("list ") + group + "/" + name + "=" + text);
}
// The kind is written as its number: 0 stands for all kinds, 1 for bool, 2 for int32, 3 for string
// and 4 for string list.
void onDelete(const char* group, const char* name, int32_t kind) {
  g_events.push_back(std::string("del ") + group + "/" + name + " kind " + std::to_string(kind));
}
void onName(const char* group, const char* name) {
  g_events.push_back(std::string("name ") + group + "/" + name);
}
void onEveryName(const char* group, const char* name) {
  g_events.push_back(std::string("every ") + group + "/" + name);
}

// The caller owns the list and deletes it after handing it to a setter or to the registered
// defaults.
UTStringList* listOf(std::initializer_list<const char*> texts) {
  auto* list = new UTStringList();
  for (const char* t : texts) list->appendText(t);
  return list;
}

std::string joined(const UTStringList* list) {
  std::string out;
  for (const UTStringListNode* n = list->head; n != nullptr; n = n->next)
    out += std::string(n->text.c_str()) + " ";
  return out;
}

// A client group with every kind of callback installed.
struct Watched {
  GroupClient group{"G", nullptr};
  Watched() {
    // g_events is shared by all tests here, so lines from an earlier test must go before this
    // group reports. Name callbacks are left out on purpose of the set below; tests that need them
    // add them.
    g_events.clear();
    group.addBoolCallback(onBool);
    group.addInt32Callback(onInt);
    group.addStringCallback(onString);
    group.addStringListCallback(onList);
    group.addDeleteCallback(onDelete);
  }
};

TEST(WhiteBoardGroup, SettersReportChangesByTheirEqualityRules) {
  Watched w;
  GroupClient& g = w.group;
  // Two separate lists with equal text, so that a setter comparing pointers would fail the
  // equal-list case. The third list has the same elements in another order.
  UTStringList* ab = listOf({"a", "b"});
  UTStringList* ab2 = listOf({"a", "b"});
  UTStringList* ba = listOf({"b", "a"});
  struct Case {
    const char* what;
    bool changed;
    std::vector<std::string> events;
    bool (*apply)(GroupClient&, UTStringList*, UTStringList*, UTStringList*);
  };
  // The cases run in this order on one group, and each starts from the value the previous one
  // left. Moving or removing a row changes what the later ones expect.
  const Case cases[] = {
      {"new bool",
       true,
       {"bool G/f=1"},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList*) {
         return c.setBoolValue("f", true, false);
       }},
      {"same bool",
       false,
       {},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList*) {
         // The value is already held, so the setter returns false and calls nobody.
         return c.setBoolValue("f", true, false);
       }},
      {"other bool",
       true,
       {"bool G/f=0"},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList*) {
         return c.setBoolValue("f", false, false);
       }},
      {"new int",
       true,
       {"int G/n=-4"},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList*) {
         return c.setInt32Value("n", -4, false);
       }},
      {"same int",
       false,
       {},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList*) {
         return c.setInt32Value("n", -4, false);
       }},
      {"null text",
       true,
       {"str G/s=(null)"},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList*) {
         // The name is not held yet, so even a null text counts as a change and is reported.
         return c.setStringValue("s", nullptr, false);
       }},
      {"null to empty",
       false,
       {},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList*) {
         // Null and empty compare as equal, so going from one to the other is not a change.
         return c.setStringValue("s", "", false);
       }},
      {"empty to text",
       true,
       {"str G/s=x"},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList*) {
         return c.setStringValue("s", "x", false);
       }},
      {"new list",
       true,
       {"list G/l=a,b,"},
       [](GroupClient& c, UTStringList* a, UTStringList*, UTStringList*) {
         return c.setStringListValue("l", a, false);
       }},
      {"equal list",
       false,
       {},
       [](GroupClient& c, UTStringList*, UTStringList* a2, UTStringList*) {
         // Other list object, same elements in the same order: equality goes by content.
         return c.setStringListValue("l", a2, false);
       }},
      {"reordered list",
       true,
       {"list G/l=b,a,"},
       [](GroupClient& c, UTStringList*, UTStringList*, UTStringList* b) {
         // Order is part of a list's value, so b,a differs from a,b.
         return c.setStringListValue("l", b, false);
       }},
  };
  for (const Case& c : cases) {
    g_events.clear();
    EXPECT_EQ(c.apply(g, ab, ab2, ba), c.changed) << c.what;
    EXPECT_EQ(g_events, c.events) << c.what;
  }
  // The starting values differ from the expected ones, so a getter that returned true without
  // writing would be caught.
  bool b = true;
  int32_t n = 0;
  UTString s;
  UTStringList l;
  ASSERT_TRUE(g.getBoolValue("f", &b));
  EXPECT_FALSE(b);
  ASSERT_TRUE(g.getInt32Value("n", &n));
  EXPECT_EQ(n, -4);
  ASSERT_TRUE(g.getStringValue("s", &s));
  EXPECT_STREQ(s.c_str(), "x");
  ASSERT_TRUE(g.getStringListValue("l", &l));
  EXPECT_EQ(joined(&l), "b a ");
  EXPECT_FALSE(g.getBoolValue("n", &b));  // kinds are separate
  delete ab;
  delete ab2;
  delete ba;
}

TEST(WhiteBoardGroup, DeletionOfAllKindsCallsEachDeleteCallbackOnce) {
  Watched w;
  GroupClient& g = w.group;
  g.addDeleteCallback(onDelete);  // a second registration runs twice
  // The name x is held as two kinds at once and y as one, which sets up the deletion by all kinds
  // and by a single kind.
  g.setBoolValue("x", true, true);
  g.setStringValue("x", "t", true);
  g.setInt32Value("y", 1, true);
  g_events.clear();
  EXPECT_TRUE(g.deleteValue("x", WB_KIND_ALL, true));
  // Two kinds of x went away, but there is one call per registration, with kind 0, rather than one
  // per kind. The quiet flag does not silence delete callbacks.
  EXPECT_EQ(g_events, (std::vector<std::string>{"del G/x kind 0", "del G/x kind 0"}));
  bool b = false;
  UTString s;
  EXPECT_FALSE(g.getBoolValue("x", &b));
  EXPECT_FALSE(g.getStringValue("x", &s));
  g_events.clear();
  // Three deletions that find nothing: x is already gone, 5 is not a kind, and y is held as an
  // int32, not a bool. They return false and call nobody.
  EXPECT_FALSE(g.deleteValue("x", WB_KIND_ALL, false));
  EXPECT_FALSE(g.deleteValue("y", 5, false));
  EXPECT_FALSE(g.deleteValue("y", WB_KIND_BOOL, false));
  EXPECT_TRUE(g_events.empty());
  EXPECT_TRUE(g.deleteValue("y", WB_KIND_INT32, false));
  EXPECT_EQ(g_events, (std::vector<std::string>{"del G/y kind 2", "del G/y kind 2"}));
}

TEST(WhiteBoardGroup, CallbackOrderAndQuietSettings) {
  Watched w;
  GroupClient& g = w.group;
  // A null name registers for every name. It is added first here but runs after the callback
  // registered for the name itself.
  g.addNameCallback(nullptr, onEveryName);
  g.addNameCallback("x", onName);
  g.addBoolCallback(onBoolAgain);
  g_events.clear();
  // With the last argument false the kind callbacks run first, in the order they were added, and
  // the name callbacks follow.
  g.setBoolValue("x", true, false);
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"bool G/x=1", "bool2 G/x=1", "name G/x", "every G/x"}));
  g_events.clear();
  g.setBoolValue("x", false, true);  // quiet: kind callbacks only
  EXPECT_EQ(g_events, (std::vector<std::string>{"bool G/x=0", "bool2 G/x=0"}));
  g_events.clear();
  g.setInt32Value("z", 3, false);  // only the every-name callback knows z
  g.deleteValue("x", WB_KIND_BOOL, false);
  // The deletion is not quiet either, so x's name callbacks follow the delete callback just as
  // they follow a setter.
  EXPECT_EQ(g_events, (std::vector<std::string>{"int G/z=3", "every G/z", "del G/x kind 1",
                                                "name G/x", "every G/x"}));
}

TEST(WhiteBoardGroup, ListNamesAndAssignFrom) {
  Group plain("P");
  plain.setStringValue("a", "text", false);
  plain.setBoolValue("b", true, false);
  plain.setInt32Value("c", 7, false);
  // The name a is now both a string and a bool, so the listing of all kinds has it twice.
  plain.setBoolValue("a", false, false);
  UTStringList* list = listOf({"q"});
  plain.setStringListValue("d", list, false);
  delete list;
  struct Case {
    int32_t kind;
    const char* names;
  };
  // Kind 0 joins the kinds in the order bool, int32, string, string list, with names sorted inside
  // each: a b, then c, then a, then d. The unknown kind 9 gives an empty list, not null, and the
  // caller deletes the list in either case.
  for (const Case& c : {Case{0, "a b c a d "}, Case{1, "a b "}, Case{2, "c "}, Case{3, "a "},
                        Case{4, "d "}, Case{9, ""}}) {
    UTStringList* names = plain.listNames(c.kind);
    EXPECT_EQ(joined(names), c.names) << c.kind;
    delete names;
  }
  Group two("T");
  two.setBoolValue("b", true, false);
  two.setStringValue("a", "x", false);
  UTStringList* order = two.listNames(0);
  // The bool b comes before the string a, so the order of kinds outranks the order of names.
  EXPECT_EQ(joined(order), "b a ");
  delete order;

  Watched w;
  GroupClient& g = w.group;
  g.setBoolValue("b", true, true);  // equal to the other group's value
  g.setStringValue("a", "old", true);
  g.setInt32Value("mine", 1, true);
  g_events.clear();
  // Assigning merges: the equal b is silent, the differing a fires, and mine, which the other
  // group lacks, stays. The result tells whether something changed, so repeating it below gives
  // false.
  EXPECT_TRUE(g.assignFrom(two));
  EXPECT_EQ(g_events, (std::vector<std::string>{"str G/a=x"}));
  int32_t mine = 0;
  EXPECT_TRUE(g.getInt32Value("mine", &mine));
  g_events.clear();
  EXPECT_FALSE(g.assignFrom(two));
  EXPECT_TRUE(g_events.empty());
}

TEST(WhiteBoardGroup, RegisteredDefaultsReachTheClientQuietly) {
  // The registered defaults belong to the process, so they are emptied here and again at the end
  // to keep tests from seeing each other's.
  whiteboard_defaults_free();
  g_events.clear();
  WhiteBoard::registerDefaultBool("D", "on", true);
  WhiteBoard::registerDefaultBool("D", "on", false);  // replaces
  WhiteBoard::registerDefaultInt32("D", "n", 12);
  WhiteBoard::registerDefaultString("E", "s", "v");
  UTStringList* list = listOf({"1", "2"});
  WhiteBoard::registerDefaultStringList("E", "l", list);
  // Deleted before a client exists, yet the client reads 1 2 below: the registry holds a copy of
  // its own.
  delete list;
  WhiteBoard::registerDefaultNameCallback("D", "on", onName);
  WhiteBoard::registerDefaultNameCallback("D", nullptr, onEveryName);
  WhiteBoard::registerDefaultNameCallback("D", "n", nullptr);  // ignored

  // Constructing the client is what applies the defaults, so they have to be registered before
  // this line.
  auto* client = new WhiteBoard();
  EXPECT_TRUE(g_events.empty());  // quiet defaults
  bool on = true;
  int32_t n = 0;
  UTString s;
  UTStringList l;
  ASSERT_TRUE(client->getBoolValue("D", "on", &on));
  // The second registration for D/on wins; on started as true, so the getter must have written the
  // false.
  EXPECT_FALSE(on);
  ASSERT_TRUE(client->getInt32Value("D", "n", &n));
  EXPECT_EQ(n, 12);
  ASSERT_TRUE(client->getStringValue("E", "s", &s));
  EXPECT_STREQ(s.c_str(), "v");
  ASSERT_TRUE(client->getStringListValue("E", "l", &l));
  EXPECT_EQ(joined(&l), "1 2 ");
  // The default name callbacks were installed and now hear changes.
  client->storeBoolValue("D", "on", true);
  client->storeInt32Value("D", "n", 13);
  // D/on has a callback of its own as well as the group-wide one, while D/n has just the
  // group-wide one, since its null callback was ignored.
  EXPECT_EQ(g_events, (std::vector<std::string>{"name D/on", "every D/on", "every D/n"}));
  // Registered late: only groups made afterwards see it.
  WhiteBoard::registerDefaultNameCallback("E", "s", onName);
  WhiteBoard::registerDefaultNameCallback("F", "s", onName);
  g_events.clear();
  client->storeStringValue("E", "s", "w");
  client->storeStringValue("F", "s", "w");
  // Group E was made from the defaults before the late registration and stays silent. Group F is
  // made by the store itself and so picks its callback up.
  EXPECT_EQ(g_events, (std::vector<std::string>{"name F/s"}));
  client->release();
  whiteboard_defaults_free();
}

// A client without a transport shows the two halves of a change apart: the local copy and its
// callbacks are updated first, and the result then tells whether the sending worked.
TEST(WhiteBoardClientLocal, ChangesWithoutAStateManagerUpdateTheMirrorAndFail) {
  auto* client = new WhiteBoard();
  g_events.clear();
  client->addInt32ChangeCallback("G", onInt);
  testsupport::MessageLog log;
  // Without publish nothing is sent, so nothing fails.
  EXPECT_TRUE(client->changeInt32Value("G", "n", 5, false));
  // The value differs and is to be published, so the send fails, but 6 is already stored and
  // reported by then.
  EXPECT_FALSE(client->changeInt32Value("G", "n", 6, true));
  EXPECT_TRUE(client->changeInt32Value("G", "n", 6, true));  // held already: nothing to send
  EXPECT_EQ(g_events, (std::vector<std::string>{"int G/n=5", "int G/n=6"}));
  EXPECT_FALSE(client->changeBoolValue("G", "b", true, true));
  bool b = false;
  // The failed call above still left the value in the local copy.
  EXPECT_TRUE(client->getBoolValue("G", "b", &b));
  EXPECT_TRUE(b);
  // Deleting a name that is not held has nothing to send, so it succeeds even with publish set.
  EXPECT_TRUE(client->deleteName("G", "absent", WB_KIND_ALL, true));
  EXPECT_TRUE(client->deleteName("G", "b", WB_KIND_INT32, true));  // held as bool only
  // Here the name is held as this kind, so a send is due and fails; the local value is deleted all
  // the same, as the next line checks.
  EXPECT_FALSE(client->deleteName("G", "b", WB_KIND_BOOL, true));
  EXPECT_FALSE(client->getBoolValue("G", "b", &b));
  log.clear();
  // With the last argument false the failure is logged with its reason; the same call with true
  // below fails in silence.
  EXPECT_FALSE(client->requestChangesInGroup("G", nullptr, false));
  EXPECT_EQ(log.texts(),
            "Unable to request changes for group G.\n\tReason: Attempted send on NULL "
            "transport.\n|");
  log.clear();
  EXPECT_FALSE(client->requestChangesInGroup("G", nullptr, true));
  EXPECT_FALSE(client->requestAllChanges(nullptr));
  EXPECT_EQ(log.size(), 0u);
  // The group is mirrored and loaded locally; only the request fails.
  EXPECT_FALSE(client->registerGroup("R", false, false, nullptr, true, true));
  EXPECT_NE(client->findGroup("R", false), nullptr);
  // Differs from the call for R in the fifth argument, which asks for the group's changes. Without
  // that request nothing is sent and the call succeeds.
  EXPECT_TRUE(client->registerGroup("R2", false, false, nullptr, false, true));
  // Saving a group the client does not know is not reported as a failure.
  EXPECT_TRUE(client->saveGroupChangesToFile("unknown", "f"));
  client->release();
}

TEST(WhiteBoardClientLocal, DeleteEventsIgnoreUnknownTypesAndGroups) {
  auto* client = new WhiteBoard();
  client->storeBoolValue("G", "x", true);
  client->storeStringValue("G", "x", "t");
  g_events.clear();
  client->addDeleteCallback("G", onDelete);
  // Kinds run from 0 to 4, so 5 and -1 are dropped without touching x, and an event for an unknown
  // group does not create that group.
  client->DeleteEvent("G", "x", 5);
  client->DeleteEvent("G", "x", -1);
  client->DeleteEvent("Nope", "x", 0);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(client->findGroup("Nope", false), nullptr);
  client->DeleteEvent("G", "x", WB_KIND_STRING);
  EXPECT_EQ(g_events, (std::vector<std::string>{"del G/x kind 3"}));
  bool b = false;
  // The event named the string kind, so the bool of the same name survives.
  EXPECT_TRUE(client->getBoolValue("G", "x", &b));
  client->release();
}

// The client with its dispatcher in reach, for messages the peer cannot
// write (counts larger than the elements that follow).
class DispatchedBoard : public WhiteBoard {
 public:
  // Parses the text into a message and passes it to the client's own handler, as if it had
  // arrived. The parsed message belongs to this method, which deletes it.
  void dispatch(const char* text) {
    STPInMessage* m = STPInMessage::fromText(text);
    handleAsciiMessage(m, nullptr, -1);
    delete m;
  }
};

TEST(WhiteBoardClientLocal, ChangesApplyWhatTheBodyHoldsKindsInOrder) {
  auto* client = new DispatchedBoard();
  g_events.clear();
  client->addBoolChangeCallback("g", onBool);
  client->addInt32ChangeCallback("g", onInt);
  client->addStringChangeCallback("g", onString);
  client->addStringListChangeCallback("g", onList);
  testsupport::MessageLog log;
  // Arrays in the body after the bool one, to show the handler's own order.
  client->dispatch(
      "Changes stringlist_info_array:{ _count:0x7fffffff _info:(0x7fffffff )[ { _group:\"g\" "
      "_name:\"l\" _value:(0x2 )[ \"p\" \"q\" ] } ] } "
      "string_info_array:{ _count:0x1 _info:(0x1 )[ { _group:\"g\" _name:\"s\" _value:\"t\" } ] } "
      "int32_info_array:{ _count:0x1 _info:(0x1 )[ { _group:\"g\" _name:\"n\" _value:0x9 } ] } "
      "bool_info_array:{ _count:0xffffffff _info:(0xffffffff )[ { _group:\"g\" _name:\"b\" "
      "_value:0x1 } { _group:\"g\" _name:\"a\" _value:0x1 } ] } ");
  // The message has the arrays as list, string, int32, bool, but they are applied the other way
  // round. Inside an array the message order holds, so b comes before a. Two bools are applied
  // despite the count 0xffffffff, because just the elements present are used.
  EXPECT_EQ(g_events, (std::vector<std::string>{"bool g/b=1", "bool g/a=1", "int g/n=9",
                                                "str g/s=t", "list g/l=p,q,"}));
  // One warning for the bool array and one for the list array, the two whose counts exceed their
  // elements.
  EXPECT_EQ(log.size(), 2u) << log.joined();  // the decoder's warnings about the counts
  client->release();
}

// --- group files ---

class WhiteBoardFiles : public ::testing::Test {
 protected:
  // Points the configuration directory into the temporary folder. The variable has to be set
  // before the two resets, so that the next lookup builds its path from the new value.
  void SetUp() override {
    const char* old = std::getenv("QXR_VAL_CFG_DIR");
    had_ = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer from getenv. had_ keeps
    // an unset variable apart from an empty one, so TearDown can restore either.
    if (had_) saved_ = old;
    setenv("QXR_VAL_CFG_DIR", (dir_.path() + "/cfg").c_str(), 1);
    gen_reset_config_dirs();
    whiteboard_reset_dir_for_test();
    g_events.clear();
  }
  void TearDown() override {
    if (had_)
      setenv("QXR_VAL_CFG_DIR", saved_.c_str(), 1);
    else
      unsetenv("QXR_VAL_CFG_DIR");
    // Forgets the paths again after the variable is restored; otherwise later tests would use a
    // directory inside this test's temporary folder.
    gen_reset_config_dirs();
    whiteboard_reset_dir_for_test();
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_.file(name);
    testsupport::write_file(path, text);
    return path;
  }

  testsupport::TempDir dir_;
  bool had_ = false;
  std::string saved_;
};

// Every known block mixes fitting attributes with ones of the wrong type, and an unknown block and
// a loose attribute follow. The rules for wrong types differ by block, as the first test below
// shows.
const char kMixed[] =
    "Bool {\n  two = 2\n  one = 1\n  zero = 0\n  text = \"yes\"\n}\n"
    "Int32 {\n  n = -12\n  wrong = \"x\"\n}\n"
    "String {\n  s = \"hello\"\n  number = 5\n}\n"
    "StringList {\n  l = { \"p\", \"q\" }\n  single = \"solo\"\n  num = 3\n}\n"
    "Other {\n  ignored = 1\n}\n"
    "top = 1\n";

TEST_F(WhiteBoardFiles, BlocksAndAttributeKinds) {
  Watched w;
  GroupClient& g = w.group;
  std::string path = write("mixed.wbd", kMixed);
  testsupport::MessageLog log;
  // A bool takes just 0 and 1, so two and text are skipped. Elsewhere a wrong type still sets a
  // value: -1 for an int32, null for a string, an empty list for the number. A single string
  // becomes a list of one. The unknown block and the loose attribute are passed over without a
  // message.
  ASSERT_TRUE(g.loadFile(path.c_str()));
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // Blocks in order Bool, Int32, String, StringList; attributes in file order.
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"bool G/one=1", "bool G/zero=0", "int G/n=-12",
                                      "int G/wrong=-1", "str G/s=hello", "str G/number=(null)",
                                      "list G/l=p,q,", "list G/single=solo,", "list G/num="}));
  bool b = false;
  EXPECT_FALSE(g.getBoolValue("two", &b));
  EXPECT_FALSE(g.getBoolValue("text", &b));
  // Starts as text, so the null seen below must come from the getter.
  UTString s("x");
  ASSERT_TRUE(g.getStringValue("number", &s));
  EXPECT_TRUE(s.isNull());
  UTStringList* names = g.listNames(0);
  // Names are sorted inside each kind, which is why number precedes s here although the file and
  // the events have s first.
  EXPECT_EQ(joined(names), "one zero n wrong number s l num single ");
  delete names;
  // Loading again changes nothing.
  g_events.clear();
  // True means that the load went through, not that something changed; the values are equal, so no
  // callback runs.
  ASSERT_TRUE(g.loadFile(path.c_str()));
  EXPECT_TRUE(g_events.empty());
}

TEST_F(WhiteBoardFiles, MissingMalformedAndAbsentPaths) {
  Watched w;
  GroupClient& g = w.group;
  g.setInt32Value("kept", 1, true);
  g_events.clear();
  testsupport::MessageLog log;
  // A missing file counts as an empty one: the result is true and nothing is logged.
  EXPECT_TRUE(g.loadFile(dir_.file("none.wbd").c_str()));
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // The value of b is missing and the block is not closed. The file is parsed as a whole before
  // values are applied, so even the well-formed a = 1 is not taken over.
  std::string bad = write("bad.wbd", "Bool {\n  a = 1\n  b = \n");
  EXPECT_TRUE(g.loadFile(bad.c_str()));
  EXPECT_GT(log.size(), 0u);  // the parser's own messages
  EXPECT_TRUE(g_events.empty());
  bool a = false;
  EXPECT_FALSE(g.getBoolValue("a", &a));
  // A null path is the one case here that returns false; missing and malformed files do not.
  EXPECT_FALSE(g.loadFile(nullptr));
  int32_t kept = 0;
  EXPECT_TRUE(g.getInt32Value("kept", &kept));  // loading never deletes
}

TEST_F(WhiteBoardFiles, DirectoryIsMadeOnceAndNamesFollowIt) {
  std::string expected = dir_.path() + "/cfg/WhiteBoard";
  // The first call makes the directory as well as naming it. The test creates neither cfg nor
  // WhiteBoard itself, so both levels come from here.
  ASSERT_NE(getWhiteBoardDir(), nullptr);
  EXPECT_EQ(std::string(getWhiteBoardDir()), expected);
  struct stat st {};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Kept for the process, whatever the environment says later.
  setenv("QXR_VAL_CFG_DIR", (dir_.path() + "/other").c_str(), 1);
  EXPECT_EQ(std::string(getWhiteBoardDir()), expected);
  // The name and the path below are heap strings that the caller owns and frees with
  // gen_free_hook.
  char* name = getGroupFileName("XSwitch");
  EXPECT_STREQ(name, "XSwitch.wbd");
  gen_free_hook(name);
  char* path = getGroupFilePath("Foo");
  EXPECT_EQ(std::string(path), expected + "/Foo.wbd");
  gen_free_hook(path);
}

TEST_F(WhiteBoardFiles, ClientLoadsGroupFiles) {
  std::string dir = dir_.path() + "/cfg/WhiteBoard";
  // Called for its effect: the directory must exist before Disk.wbd can be written into it.
  ASSERT_NE(getWhiteBoardDir(), nullptr);
  testsupport::write_file(dir + "/Disk.wbd", "Bool {\n  d = 1\n}\n");
  std::string other = write("other.wbd", "Int32 {\n  n = 4\n}\nBool {\n  d = 0\n}\n");
  auto* client = new WhiteBoard();
  // Adding a callback already creates the group in the client, so registering it later meets a
  // known group.
  client->addBoolChangeCallback("Disk", onBool);
  client->addInt32ChangeCallback("Disk", onInt);
  // Kept to check by address that registering loads into this same group instead of making a new
  // one, which would lose the callbacks.
  GroupClient* before = client->findGroup("Disk", false);
  testsupport::MessageLog log;
  // The default file; the known group and its callbacks stay.
  EXPECT_TRUE(client->registerGroup("Disk", false, true, nullptr, false, false));
  EXPECT_EQ(client->findGroup("Disk", false), before);
  EXPECT_EQ(g_events, (std::vector<std::string>{"bool Disk/d=1"}));
  // An explicit file, through a temporary group: only differences fire.
  g_events.clear();
  EXPECT_TRUE(client->loadGroupFile("Disk", other.c_str()));
  // Disk held d=1 and the file says 0, and n is new, so both fire. The bool comes first although
  // the file has the Int32 block first.
  EXPECT_EQ(g_events, (std::vector<std::string>{"bool Disk/d=0", "int Disk/n=4"}));
  EXPECT_FALSE(client->loadGroupFile("Disk", nullptr));
  // Replacing drops the old group with its callbacks.
  g_events.clear();
  EXPECT_TRUE(client->replaceGroupFromFile("Disk", (dir + "/Disk.wbd").c_str()));
  // The new group has no callbacks, so loading d=1 into it is silent.
  EXPECT_TRUE(g_events.empty());
  bool d = false;
  int32_t n = 0;
  EXPECT_TRUE(client->getBoolValue("Disk", "d", &d));
  EXPECT_TRUE(d);
  // The replacement holds what Disk.wbd contains and nothing else, so the n taken from the other
  // file is gone.
  EXPECT_FALSE(client->getInt32Value("Disk", "n", &n));
  // Replacing also works for a name the client does not know yet: the group is made from the file.
  EXPECT_TRUE(client->replaceGroupFromFile("New", other.c_str()));
  EXPECT_TRUE(client->getInt32Value("New", "n", &n));
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(client->replaceGroupFromFile("Disk", nullptr));
  // The old group is dropped even when the null path makes the call fail, so a caller must not
  // expect its values after a false result.
  EXPECT_EQ(client->findGroup("Disk", false), nullptr);
  EXPECT_EQ(log.size(), 0u) << log.joined();
  client->release();
}

}  // namespace
