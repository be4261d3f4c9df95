// Derived switches, observed as exact differences of the whole store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "switches/xswitch.h"

namespace {

using Diff = std::map<int, int>;  // slot -> new value

// Runs the implication rules over the switch store and compares the outcome with the exact changes
// expected. The fixture restores the defaults, drops the client hooks and clears QXR_VAL_CFG_DIR,
// since the store, the hooks and the environment outlive a single test. Tests put bytes straight
// into xswitch_values, call XSwitch_ApplyImplications, and then read back either a Diff of the
// whole store or chosen slots. The parameterized table at the end reuses the fixture to try single
// rules.
class DerivedSwitches : public testing::Test {
 protected:
  void SetUp() override {
    XSwitch_SetClientHooks(nullptr);
    XSwitch_InitDefaults();
    unsetenv("QXR_VAL_CFG_DIR");
  }
  void TearDown() override { unsetenv("QXR_VAL_CFG_DIR"); }

  // Applies the rules and returns what changed against `before`.
  static Diff apply_from(const uint8_t* before) {
    XSwitch_ApplyImplications();
    Diff d;
    // `before` must hold XSWITCH_COUNT bytes copied before the rules ran. A slot that was written
    // with the value it already had does not appear.
    for (int i = 0; i < XSWITCH_COUNT; ++i)
      if (xswitch_values[i] != before[i]) d[i] = xswitch_values[i];
    return d;
  }
  static Diff apply_with(std::map<int, int> settings) {
    uint8_t before[XSWITCH_COUNT];
    // The copy is made before the settings are stored, so the settings count as changes until they
    // are erased below.
    std::memcpy(before, xswitch_values, sizeof before);
    for (auto [slot, value] : settings) xswitch_values[slot] = static_cast<uint8_t>(value);
    Diff d = apply_from(before);
    // The slot is erased whatever value it ended with, so a rule that overwrites one of the
    // settings goes unseen here. Such a case has to read xswitch_values itself.
    for (auto [slot, value] : settings) d.erase(slot);  // report only what the rules did
    return d;
  }
};

// What the rules change when nothing was set, such as 1173 going to 1 and 203 to 0. A test that
// starts from the defaults finds these entries in its Diff besides its own.
const Diff kFromDefaults = {{1173, 1}, {778, 1}, {203, 0}, {3265, 0}, {3301, 0}, {1020, 1}};

TEST_F(DerivedSwitches, FromTheDefaultsSixSwitchesChange) {
  EXPECT_EQ(apply_with({}), kFromDefaults);
  EXPECT_EQ(std::getenv("QXR_VAL_CFG_DIR"), nullptr);
}

TEST_F(DerivedSwitches, DashRunCompileValFixesStartsTheDashRunGroup) {
  Diff expected = kFromDefaults;
  for (int s : {95, 187, 188, 189, 707, 1005, 1028, 1297, 1298, 1366, 2069, 4024}) expected[s] = 1;
  for (int s : {202, 341, 701, 1232, 1528, 1781, 2321, 2322, 2508, 3476, 4392, 4488, 5421})
    expected[s] = 0;
  // Slot 1299 is a setting and is erased from the Diff, so it is missing from the expected map on
  // purpose.
  EXPECT_EQ(apply_with({{1299, 1}}), expected);

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const char* dir = std::getenv("QXR_VAL_CFG_DIR");
  // Must not be null here, because a std::string is built from it next.
  ASSERT_NE(dir, nullptr);
  // The directory is derived from the current one when the rules run, so the expected text is
  // built at run time too.
  EXPECT_EQ(std::string(dir), std::string(cwd) + "/val_cfg");
}

TEST_F(DerivedSwitches, IntValAndTheHaltSwitches) {
  // These bytes are stored before apply_with makes its copy, so a slot missing from the Diff has
  // kept its 1. With 2189 on, 787 must leave the other three alone.
  xswitch_values[2186] = xswitch_values[2187] = xswitch_values[2188] = 1;
  xswitch_values[2189] = 1;
  Diff kept = apply_with({{787, 1}});
  EXPECT_EQ(kept.count(2186) + kept.count(2187) + kept.count(2188), 0u);

  // Starts over, because the first half left 787 and the results of the rules in the store. This
  // time 2189 is off, and the three slots must end at 0.
  XSwitch_InitDefaults();
  xswitch_values[2189] = 0;
  xswitch_values[787] = 1;
  XSwitch_ApplyImplications();
  for (int s : {2186, 2187, 2188}) EXPECT_EQ(xswitch_values[s], 0) << s;
  EXPECT_EQ(xswitch_values[5284], 1);
  EXPECT_EQ(xswitch_values[701], 1);
}

TEST_F(DerivedSwitches, ByteCopiedOnlyWhileTheDashRunRuleApplies) {
  // 7 is neither 0 nor 1, so finding it in 4392 later shows that the byte was copied and not set
  // to a fixed value.
  xswitch_values[4393] = 7;
  XSwitch_ApplyImplications();
  EXPECT_EQ(xswitch_values[4392], 1);  // rule not applying: untouched default
  xswitch_values[187] = 1;
  XSwitch_ApplyImplications();
  EXPECT_EQ(xswitch_values[4392], 7);
}

TEST_F(DerivedSwitches, FeatureCountLeftAloneWhenNeitherSwitchIsOn) {
  xswitch_values[1781] = 0;
  xswitch_values[1782] = 0;
  xswitch_values[188] = 0;
  XSwitch_ApplyImplications();
  EXPECT_EQ(xswitch_values[1781], 0);
  // Both starting values are tried, because a rule that stored a constant would still pass one of
  // the two checks.
  xswitch_values[1781] = 1;
  XSwitch_ApplyImplications();
  EXPECT_EQ(xswitch_values[1781], 1);
}

TEST_F(DerivedSwitches, RunningTwiceChangesNothingMore) {
  xswitch_values[1299] = 1;
  xswitch_values[460] = 1;
  XSwitch_ApplyImplications();
  uint8_t once[XSWITCH_COUNT];
  std::memcpy(once, xswitch_values, sizeof once);
  // apply_from runs the rules a second time on their own result. A rule whose output sets off
  // another rule only on the next run would show up as a difference.
  EXPECT_TRUE(apply_from(once).empty());
}

TEST_F(DerivedSwitches, ConfigDirectoryAlreadyNamedIsLeftAlone) {
  // Static because a lambda without captures, which is what converts to a plain function pointer,
  // can still reach it. The separate assignment resets it when the test is repeated in one
  // process.
  static int forwarded;
  forwarded = 0;
  static const XSwitchClientHooks hooks = {nullptr,
                                           [] { return false; },
                                           [](const char*, const char*) { ++forwarded; },
                                           nullptr,
                                           nullptr,
                                           nullptr};
  XSwitch_SetClientHooks(&hooks);
  setenv("QXR_VAL_CFG_DIR", "/elsewhere", 1);
  xswitch_values[188] = 1;
  XSwitch_ApplyImplications();
  EXPECT_STREQ(std::getenv("QXR_VAL_CFG_DIR"), "/elsewhere");
  EXPECT_EQ(forwarded, 0);

  // The same store is used again with the variable gone: now the directory is named and the hook
  // is called exactly once.
  unsetenv("QXR_VAL_CFG_DIR");
  XSwitch_ApplyImplications();
  EXPECT_NE(std::getenv("QXR_VAL_CFG_DIR"), nullptr);
  EXPECT_EQ(forwarded, 1);
  XSwitch_SetClientHooks(nullptr);
}

// Rules whose trigger no other test sets. Each case starts from the
// defaults, stores the settings (switches a rule writes start at the
// opposite value, so a write shows), runs the rules and checks every switch
// the rule writes, plus a neighbouring switch no rule touches, which holds a
// byte no rule would store.
struct RuleCase {
  const char* name;
  std::map<int, int> settings;
  std::map<int, int> expected;
  // Set to 5 after the settings are stored, so it must not be one of them, or the setting would be
  // lost.
  int untouched;
};

// An expected value is the final byte and not a change, so a row can also state that a rule did
// nothing. In Rule3NotFor787With619, slots 507 and 515 start at 1 and must still be 1, where rule
// 3 would have stored 0.
const RuleCase kRuleCases[] = {
    // 188 with 1497 (1558 on keeps the configuration directory out of it).
    {"Rule3By188And1497",
     {{188, 1}, {1497, 1}, {1558, 1}, {507, 1}, {515, 1}, {514, 0}, {930, 0}},
     {{507, 0}, {515, 0}, {930, 1}},
     931},
    {"Rule3Keeps930When514IsOn",
     {{188, 1}, {1497, 1}, {1558, 1}, {507, 1}, {515, 1}, {514, 1}, {930, 0}},
     {{507, 0}, {515, 0}, {930, 0}},
     931},
    // 787 starts rule 2, which sets 188, but 619 on and 1497 off keep rule 3 out.
    {"Rule3NotFor787With619",
     {{787, 1}, {619, 1}, {1497, 0}, {1558, 1}, {507, 1}, {515, 1}},
     {{507, 1}, {515, 1}},
     508},
    {"Rule6", {{1271, 1}, {1528, 0}}, {{1528, 1}}, 1529},
    {"Rule13", {{4364, 1}, {1005, 1}}, {{1005, 0}}, 1004},
    {"Rule19", {{4025, 1}, {4026, 0}}, {{4026, 1}}, 4027},
    {"Rule20", {{435, 1}, {3664, 0}, {462, 0}}, {{462, 1}}, 463},
    {"Rule21", {{3664, 1}, {462, 1}, {485, 1}}, {{462, 0}, {485, 0}}, 484},
    // Rule 21 runs after rule 20 and wins.
    {"Rule21After20", {{435, 1}, {3664, 1}, {462, 0}}, {{462, 0}}, 463},
    {"Rule23", {{187, 1}, {449, 1}, {1558, 1}, {5377, 0}}, {{5377, 1}}, 5376},
    {"Rule23Needs187", {{188, 1}, {449, 1}, {1558, 1}, {5377, 0}}, {{5377, 0}}, 5376},
    {"Rule25", {{2440, 1}, {2433, 0}}, {{2433, 1}}, 2434},
};

// DerivedSwitches already derives from testing::Test, so only the parameter interface is added.
class RuleTable : public DerivedSwitches, public testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTable, WritesItsSwitchesAndNoOther) {
  const RuleCase& c = GetParam();
  for (auto [slot, value] : c.settings) xswitch_values[slot] = static_cast<uint8_t>(value);
  xswitch_values[c.untouched] = 5;
  XSwitch_ApplyImplications();
  for (auto [slot, value] : c.expected) EXPECT_EQ(xswitch_values[slot], value) << "switch " << slot;
  EXPECT_EQ(xswitch_values[c.untouched], 5);
}

// The row's name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, RuleTable, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<RuleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
