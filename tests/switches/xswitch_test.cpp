// The switch store: generated defaults, designation, setting and queueing.
#include "switches/xswitch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

// Tests the switch store without a client: its generated tables, the lookup from text to slot, and
// the set calls. The fixture disconnects, removes the hooks and empties the queue before it
// restores the defaults, since all of these outlive a test. With nothing connected, a set call
// changes xswitch_values at once and leaves the change in the pending list, which pending_text
// turns into a string for comparison.
class SwitchStore : public testing::Test {
 protected:
  void SetUp() override {
    XSwitch_DisconnectWhiteBoard();
    XSwitch_SetClientHooks(nullptr);
    XSwitch_PendingListFree(&XSwitch_PendingList(), false);
    XSwitch_InitDefaults();
  }
};

TEST_F(SwitchStore, DefaultsMeetTheTotals) {
  int named = 0, on = 0;
  for (int i = 0; i < XSWITCH_COUNT; ++i) {
    // The comparison adds 1 or 0. Named and unnamed slots must make up the whole store: 4115 +
    // 1642 = 5757.
    named += xswitch_names[i] != nullptr;
    on += xswitch_values[i] != 0;
    EXPECT_LE(xswitch_values[i], 1) << i;
  }
  EXPECT_EQ(named, 4115);
  EXPECT_EQ(XSWITCH_COUNT - named, 1642);
  EXPECT_EQ(on, 3476);

  // Which slots received a value at all, 0 included, shows only in the table.
  int stored = 0, stored_off = 0, named_without_value = 0;
  for (int i = 0; i < XSWITCH_COUNT; ++i) {
    // '-' marks a slot without a value, which reads as 0 in the store just like a stored '0'. The
    // counts fit together: 3476 on and 618 off make 4094 stored. Of the 1663 others 29 have names,
    // which leaves 1634 of the 1642 unnamed slots without a value. The remaining eight are the
    // ones listed below.
    char c = xswitch_default_values[i];
    stored += c != '-';
    stored_off += c == '0';
    named_without_value += c == '-' && xswitch_names[i] != nullptr;
  }
  EXPECT_EQ(stored, 4094);
  EXPECT_EQ(stored_off, 618);
  EXPECT_EQ(named_without_value, 29);
  for (int slot : {111, 161, 198, 266, 325, 330, 349, 429}) {
    EXPECT_EQ(xswitch_names[slot], nullptr) << slot;
    EXPECT_EQ(xswitch_values[slot], 1) << slot;
  }
}

TEST_F(SwitchStore, SampleSlots) {
  struct Row {
    int slot;
    const char* name;
    int value;
  };
  const Row rows[] = {
      {0, "KwoVariable", -1},
      {45, "AutoTranslate", 1},
      {187, "dashRunFixes", 0},
      {232, nullptr, 0},
      {977, "DragCanvasOwnsObjects", -1},
      {1762, "UseNTWPwindForStdOut", -1},
      {2221, "Win32KeyTransFix", -1},
      {3084, "VantrelIgnoresEntitiesInInfoListFile", 1},
      {3605, "HVSUseCoreStacks", 0},
      {4118, "DTraceX64", 1},
      {4621, "VantrelBranchCoverage", 0},
      {5641, "TraceBytestreamInPlugin", 1},
  };
  for (const Row& r : rows) {
    if (r.name == nullptr) {
      EXPECT_EQ(xswitch_names[r.slot], nullptr) << r.slot;
    } else {
      EXPECT_STREQ(xswitch_names[r.slot], r.name) << r.slot;
    }
    // A value of -1 in the table means that only the name is compared.
    if (r.value >= 0) {
      EXPECT_EQ(xswitch_values[r.slot], r.value) << r.slot;
    }
  }
  EXPECT_EQ(xswitch_default_values[187], '-');  // named, but given no value
}

TEST_F(SwitchStore, NamesFollowTheConstructionRules) {
  // Holds the names in lower case, so two names that differ only in case collide. Lookup by name
  // ignores case and could not tell them apart.
  std::set<std::string> folded;
  for (int i = 0; i < XSWITCH_COUNT; ++i) {
    const char* n = xswitch_names[i];
    if (n == nullptr) continue;
    size_t len = std::strlen(n);
    EXPECT_TRUE(len >= 2 && len <= 50) << n;
    bool all_digits = true;
    std::string lower;
    for (const char* p = n; *p; ++p) {
      // The cast matters: the ctype functions are undefined for negative char values.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') << n;
      all_digits = all_digits && std::isdigit(static_cast<unsigned char>(*p));
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    // A name made of digits alone could not be told from a slot number in XSwitch_IndexFromSpec.
    EXPECT_FALSE(all_digits) << n;
    EXPECT_TRUE(folded.insert(lower).second) << n;
  }
}

TEST_F(SwitchStore, Designation) {
  struct Case {
    const char* text;
    int expected;
  };
  // White space is accepted after a number, but not before it and not after a name. 5756 is the
  // last slot, so 5757 is refused. The two long numbers are 2^32 + 4118 and 2^64 + 4118, which
  // would turn into 4118 if they were cut to 32 or 64 bits.
  const Case cases[] = {
      {nullptr, -1},
      {"", -1},
      {"0", 0},
      {"4118", 4118},
      {"4118  ", 4118},
      {"4118\t\r\n", 4118},
      {" 4118", -1},
      {"5756", 5756},
      {"5757", -1},
      {"dtracex64", 4118},
      {"DTRACEX64", 4118},
      {"DTraceX64 ", -1},
      {"kwovariable", 0},
      {"NoSuchSwitch", -1},
      // A number far past the range must not wrap onto a real slot.
      {"4294971414", -1},
      {"18446744073709555734", -1},
      {"12abc", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XSwitch_IndexFromSpec(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST_F(SwitchStore, NameFromIndex) {
  EXPECT_EQ(XSwitch_NameFromIndex(0), nullptr);  // slot 0 has a name, never returned
  EXPECT_EQ(XSwitch_NameFromIndex(5757), nullptr);
  EXPECT_EQ(XSwitch_NameFromIndex(-1), nullptr);
  // Inside the range, but the slot has no name.
  EXPECT_EQ(XSwitch_NameFromIndex(232), nullptr);
  EXPECT_STREQ(XSwitch_NameFromIndex(4118), "DTraceX64");
}

// Writes the queue from head to tail as "name=value;" for each entry, so one string comparison
// checks content, order and count. An empty queue gives "".
std::string pending_text() {
  std::string s;
  for (UTListNode* n = XSwitch_PendingList().head; n != nullptr; n = n->next) {
    // The links are of the base type UTListNode, so the node is cast back to the list's own type
    // to reach its value.
    const XSwitchPendingChange* c = static_cast<XSwitchPendingList::Node*>(n)->value;
    s += std::string(c->name()) + "=" + std::to_string(c->value()) + ";";
  }
  return s;
}

TEST_F(SwitchStore, SettingBeforeConnectionQueuesInCallOrder) {
  EXPECT_FALSE(XSwitch_SetByName("NoSuchSwitch", 1));
  EXPECT_TRUE(XSwitch_SetByName("DTraceX64", 1));  // unchanged: nothing queued
  // Covers both calls above: the refused name and the unchanged value.
  EXPECT_EQ(pending_text(), "");

  char text[] = "vantrelbranchcoverage";
  EXPECT_TRUE(XSwitch_SetByName(text, 1));
  text[0] = 'X';                                  // the queue holds its own copy
  // 0x100 is 256. The store keeps one byte and gets 0, while the queue keeps the full 256.
  EXPECT_TRUE(XSwitch_SetByName("4118", 0x100));  // low byte 0
  // Set by number, yet queued under the slot's name.
  EXPECT_TRUE(XSwitch_SetByIndex(3605, 1));
  EXPECT_FALSE(XSwitch_SetByIndex(232, 1));
  EXPECT_EQ(xswitch_values[4621], 1);
  EXPECT_EQ(xswitch_values[4118], 0);
  EXPECT_EQ(xswitch_values[3605], 1);
  EXPECT_EQ(pending_text(), "vantrelbranchcoverage=1;4118=256;HVSUseCoreStacks=1;");
}

TEST(PendingChange, CopyAndAssignOwnTheirText) {
  XSwitchPendingChange a("One", 1);
  XSwitchPendingChange b(a);
  XSwitchPendingChange c("Two", 2);
  c = a;
  // The pointers must differ. With shared text, destroying one object would leave the other with a
  // dangling name.
  EXPECT_NE(b.name(), a.name());
  EXPECT_NE(c.name(), a.name());
  EXPECT_STREQ(c.name(), "One");
  EXPECT_EQ(c.value(), 1);
  XSwitchPendingChange& same = c;  // through a reference: self-assignment on purpose
  // An assignment that freed the old text before copying would read freed memory here.
  c = same;
  EXPECT_STREQ(c.name(), "One");
}

}  // namespace
