// Per-unit switch records: registration from the record section, shared
// live values, run-time changes, environment overrides and conflicting
// declarations.
#include <gtest/gtest.h>

#include <string>

#include "base/genout.h"
#include "gen_switch_shared_record.h"
#include "support/child.h"
#include "base/gen_switch.h"

namespace {

GSWITCH_DECLARE(gsw_OffByDefault, "OffByDefaultTestSwitch", 0);

void quiet(uint32_t, const char*, va_list) {}

TEST(GSwitch, RecordsAreFoundByNameInAnyCase) {
  GSwitch* g = GSwitch_Find("offbydefaulttestswitch");
  ASSERT_EQ(g, &gsw_OffByDefault);
  EXPECT_FALSE(GSwitch_IsOn(&gsw_OffByDefault));
  EXPECT_EQ(g->origin, GSWITCH_ORIGIN_COMPILED_IN);
  EXPECT_EQ(GSwitch_Find("NoSuchSwitch"), nullptr);
}

TEST(GSwitch, RecordsOfOneNameShareTheLiveValue) {
  GSwitch* mine = &gsw_SharedTestSwitch;
  GSwitch* other = other_unit_record();
  ASSERT_NE(mine, other);
  EXPECT_TRUE(GSwitch_IsOn(mine));
  EXPECT_TRUE(GSwitch_IsOn(other));
  EXPECT_EQ(other->real_switch_ptr, mine->real_switch_ptr);

  gen_message_fn saved = gen_message_hook;
  gen_message_hook = quiet;
  GSwitch_Set(other, 0);
  gen_message_hook = saved;
  EXPECT_FALSE(GSwitch_IsOn(mine));
  EXPECT_EQ(mine->real_switch_ptr->origin, GSWITCH_ORIGIN_RUNTIME);
  gen_message_hook = quiet;
  GSwitch_Set(mine, 1);
  gen_message_hook = saved;
  EXPECT_TRUE(GSwitch_IsOn(other));
}

TEST(GSwitch, OriginNames) {
  const char* names[] = {"Compiled In", "Command Line", "Runtime", "Unknown"};
  const uint32_t codes[] = {0, 3, 5, 6};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(GSwitch_OriginName(codes[i]), names[i]);
  EXPECT_STREQ(GSwitch_OriginName(1), "Environment Variable");
  EXPECT_STREQ(GSwitch_OriginName(2), "GSW File");
  EXPECT_STREQ(GSwitch_OriginName(4), "Command Line Arg");
}

TEST(GSwitch, SameSourceFileIgnoresCaseAndSeparator) {
  EXPECT_TRUE(GSwitch_SameSourceFile("Shared\\Stp/x.cpp", "shared/stp/X.CPP"));
  EXPECT_FALSE(GSwitch_SameSourceFile("a/x.cpp", "a/y.cpp"));
}

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/switch_probe";

TEST(GSwitch, EnvironmentOverridesOnlyExactZeroOrOne) {
  struct Case {
    const char* value;
    const char* expected;
  };
  for (Case c : {Case{"0", "0 Environment Variable\n"}, Case{"1", "1 Compiled In\n"},
                 Case{"false", "1 Compiled In\n"}, Case{"00", "1 Compiled In\n"}}) {
    auto r = testsupport::run_child(kProbe, {kProbe}, {std::string("QXR_GSW_ProbeSwitch=") + c.value});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.expected) << c.value;
  }
}

TEST(GSwitch, OneNameOnTwoLinesIsFatal) {
  auto r = testsupport::run_child(kProbe, {kProbe, "dup"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Error: GSwitch DupProbeSwitch is defined on more than one line"),
            std::string::npos)
      << r.err;
}

}  // namespace
