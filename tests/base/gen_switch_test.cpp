// Per-unit switch records: registration from the record section, the table
// of declared records, shared live values, run-time changes, the ".gsw" file
// beside a real executable, environment overrides, switch options and
// conflicting declarations.
#include "base/startup/gen_switch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "gen_switch_shared_record.h"
#include "support/child.h"
#include "support/hostlog_reader.h"
#include "support/message_log.h"

extern "C" {
// The linker supplies these bounds for a section whose name is a valid C identifier. Being weak,
// they resolve to null instead of failing the link when no such section exists, which is why a
// test below checks __start_gswitch before walking.
extern GSwitch __start_gswitch[] __attribute__((weak));
extern GSwitch __stop_gswitch[] __attribute__((weak));
}

namespace {

namespace fs = std::filesystem;

// Its default of 0 lets a test see a switch that starts off, while the shared header switch starts
// on.
GSWITCH_DECLARE(gsw_OffByDefault, "OffByDefaultTestSwitch", 0);

// Stands in for gen_message_hook to drop the warnings that GSwitch_Set raises, in tests where the
// text does not matter.
void quiet(uint32_t, const char*, va_list) {}

TEST(GSwitch, RecordsAreFoundByNameInAnyCase) {
  GSwitch* g = GSwitch_Find("offbydefaulttestswitch");
  ASSERT_EQ(g, &gsw_OffByDefault);
  EXPECT_FALSE(GSwitch_IsOn(&gsw_OffByDefault));
  EXPECT_EQ(g->origin, GSWITCH_ORIGIN_COMPILED_IN);
  EXPECT_EQ(GSwitch_Find("NoSuchSwitch"), nullptr);
}

// Two units give two records at different addresses, yet both point to one live record through
// real_switch_ptr. The test sets the switch through one record and reads it through the other, in
// both directions.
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
  // The origin is read through real_switch_ptr because the change was made through the other
  // unit's record.
  EXPECT_EQ(mine->real_switch_ptr->origin, GSWITCH_ORIGIN_RUNTIME);
  gen_message_hook = quiet;
  // Turning the switch on again restores its default value for tests that run later in the same
  // process, though its origin stays at run time.
  GSwitch_Set(mine, 1);
  gen_message_hook = saved;
  EXPECT_TRUE(GSwitch_IsOn(other));
}

TEST(GSwitch, RunTimeChangesWarnAboutEarlierUse) {
  GSwitch* g = &gsw_SharedTestSwitch;
  // Testing the switch first marks it as used, so the expected warnings appear even when this test
  // runs alone.
  GSwitch_IsOn(g);
  testsupport::MessageLog log;
  // Each call yields two messages, one about use before initialization and one about past use, so
  // the two calls give four entries joined by a bar.
  GSwitch_Set(g, 0);
  GSwitch_Set(g, 1);
  EXPECT_EQ(log.joined(),
            "4:Attempting to modify switch SharedTestSwitch that was used before being "
            "initialized.\n|4:Changing switch SharedTestSwitch which has been used in the past.\n"
            "|4:Attempting to modify switch SharedTestSwitch that was used before being "
            "initialized.\n|4:Changing switch SharedTestSwitch which has been used in the past.\n");
}

TEST(GSwitch, OriginNames) {
  const char* names[] = {"Compiled In",      "Environment Variable",
                         "GSW File",         "Command Line",
                         "Command Line Arg", "Runtime",
                         "Unknown",          "Unknown"};
  // Codes 0 to 5 have names. The value just past them and the largest uint32_t must both fall back
  // to "Unknown" and not index outside the names.
  const uint32_t codes[] = {0, 1, 2, 3, 4, 5, 6, 0xFFFFFFFFu};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(GSwitch_OriginName(codes[i]), names[i]);
}

TEST(GSwitch, SameSourceFileIgnoresCaseAndSeparator) {
  EXPECT_TRUE(GSwitch_SameSourceFile("Shared\\Stp/x.cpp", "shared/stp/X.CPP"));
  EXPECT_FALSE(GSwitch_SameSourceFile("a/x.cpp", "a/y.cpp"));
  // One path is a prefix of the other, so a comparison that stopped at the end of the shorter
  // string would wrongly match.
  EXPECT_FALSE(GSwitch_SameSourceFile("a/x.cpp", "a/x.cp"));
}

TEST(GSwitch, HashIsBase37OverLowerCase) {
  EXPECT_EQ(GSwitch_HashName(""), 0u);
  // Each step multiplies by 37 and adds the lower-case character: "Ab" gives 97 * 37 + 98 = 3687.
  // Folding the case is what lets lookups ignore it.
  EXPECT_EQ(GSwitch_HashName("Ab"), uint64_t{'a'} * 37 + 'b');
  EXPECT_EQ(GSwitch_HashName("FIXHOSTBT"), GSwitch_HashName("fixhostbt"));
}

// The test process has not finished switch start-up, so setting by name returns false and logs an
// error. The same call after start-up is covered in the probe process further down.
TEST(GSwitch, SettingByNameBeforeStartUpIsRefused) {
  testsupport::MessageLog log;
  EXPECT_FALSE(GSwitch_SetByName("SharedTestSwitch", 0, true));
  EXPECT_EQ(log.joined(), "3:Attempted to modify switch by name before initialization is done.\n");
}

TEST(GSwitch, GetAllGivesOneLiveRecordPerName) {
  int32_t n = 0;
  GSwitch** all = nullptr;
  GSwitch_GetAll(&n, &all);
  ASSERT_NE(all, nullptr);
  int header_switch = 0;
  for (int32_t i = 0; i < n; ++i) {
    // A live record points to itself. Records that merely share a name point elsewhere, so this
    // check shows that no secondary record is returned.
    EXPECT_EQ(all[i]->real_switch_ptr, all[i]);
    if (std::string(all[i]->name) == "HVS_WriteLock") ++header_switch;
  }
  EXPECT_EQ(header_switch, 1);
  // The caller owns the returned array and releases it with gen_free_hook; the records it points
  // to are static and stay.
  gen_free_hook(all);
}

// Matches the exact spelling, unlike GSwitch_Find, and returns null for a name that is not in the
// table.
const GSwitchDeclaredRow* row(const char* name) {
  for (int32_t i = 0; i < GSwitch_DeclaredRowCount; ++i)
    if (std::string(GSwitch_DeclaredRows[i].name) == name) return &GSwitch_DeclaredRows[i];
  return nullptr;
}

TEST(GSwitchTable, DeclaredRecordsAsListed) {
  // A row stands for a name, while its records field counts the units that hold a record of it.
  // The five samples below account for 123 of the 158 records, leaving 35 for the other 35 rows.
  // Adding a switch, or including a declaring header in another unit, means updating these totals.
  ASSERT_EQ(GSwitch_DeclaredRowCount, 40);
  int total = 0, off = 0;
  for (int32_t i = 0; i < GSwitch_DeclaredRowCount; ++i) {
    total += GSwitch_DeclaredRows[i].records;
    if (GSwitch_DeclaredRows[i].dflt == 0) ++off;
  }
  EXPECT_EQ(total, 158);
  EXPECT_EQ(off, 1);
  struct Sample {
    const char* name;
    int dflt;
    const char* unit;
    int records;
  };
  for (Sample s : {Sample{"FixHostBt", 1, "st_var.h", 25},
                   Sample{"ShowReasonForFileOpenErrorInSymTab", 1, "st_api.h", 90},
                   Sample{"HVS_WriteLock", 1, "hvs_xswitch.h", 6},
                   Sample{"SampleGSwitch", 0, "gen_switch.cpp", 1},
                   Sample{"DelaySvcRouterEnvVarPassing", 1, "servicerouter_proxy.cpp", 1}}) {
    const GSwitchDeclaredRow* r = row(s.name);
    ASSERT_NE(r, nullptr) << s.name;
    EXPECT_EQ(r->dflt, s.dflt) << s.name;
    EXPECT_STREQ(r->unit, s.unit);
    EXPECT_EQ(r->records, s.records) << s.name;
  }
  EXPECT_STREQ(row("SupportHexFloatFormat")->declared_in, "base/format/mt_vsprintf.cpp");
  EXPECT_STREQ(row("FixHostBt")->declared_in, "symtab/var/st_var.h");
  // A null declared_in marks a switch that the table's own unit declares, as the later tests rely
  // on.
  EXPECT_EQ(row("HVS_WriteLock")->declared_in, nullptr);
}

TEST(GSwitchTable, SectionHoldsEveryRecordOfThisImageAt64ByteStride) {
  // Registration must come before the walk, since the loop expects each slot to be marked
  // registered and to have its live pointer set.
  GSwitch_RegisterAll();
  ASSERT_NE(__start_gswitch, nullptr);
  // The distance is taken in bytes because subtracting GSwitch pointers would already divide by
  // the record size and hide a remainder.
  size_t bytes = reinterpret_cast<const char*>(__stop_gswitch) -
                 reinterpret_cast<const char*>(__start_gswitch);
  EXPECT_EQ(bytes % 64, 0u);
  // A record out of step would show as a garbage name or an unregistered slot.
  for (GSwitch* g = __start_gswitch; g < __stop_gswitch; ++g) {
    ASSERT_NE(g->name, nullptr);
    EXPECT_EQ(g->registered, 1) << g->name;
    EXPECT_NE(g->real_switch_ptr, nullptr) << g->name;
  }
  for (int32_t i = 0; i < GSwitch_DeclaredRowCount; ++i) {
    const GSwitchDeclaredRow& r = GSwitch_DeclaredRows[i];
    int n = 0;
    for (GSwitch* g = __start_gswitch; g < __stop_gswitch; ++g)
      if (std::string(g->name) == r.name) ++n;
    // Records declared by units of higher libraries are not in this image.
    bool here = r.declared_in == nullptr || std::string(r.declared_in).rfind("base/", 0) == 0;
    int expected = here ? r.records : 0;
    EXPECT_EQ(n, expected) << r.name;
    if (n > 0) {
      // This compares the live value with the default, so tests that change a table switch in this
      // process must put it back, as the HVS_WriteLock test below does.
      EXPECT_EQ(GSwitch_IsOn(GSwitch_Find(r.name)), r.dflt == 1) << r.name;
    }
  }
}

// The records a header gives each unit that includes it.
TEST(GSwitchTable, TheRecordsOfAHeaderSwitchShareOneValue) {
  std::vector<GSwitch*> recs;
  for (GSwitch* g = __start_gswitch; g < __stop_gswitch; ++g)
    if (std::string(g->name) == "HVS_WriteLock") recs.push_back(g);
  ASSERT_EQ(recs.size(), 6u);
  gen_message_fn saved = gen_message_hook;
  gen_message_hook = quiet;
  // The value is set through the last record and then through one in the middle, so each change
  // must reach the live record and not stay in the record it was made through.
  GSwitch_Set(recs.back(), 0);
  for (GSwitch* g : recs) {
    // The live record is the first of its name in section order.
    EXPECT_EQ(g->real_switch_ptr, recs.front());
    EXPECT_FALSE(GSwitch_IsOn(g));
  }
  // Besides checking the second change, this returns the switch to its default of on for other
  // tests in the process.
  GSwitch_Set(recs[3], 1);
  gen_message_hook = saved;
  for (GSwitch* g : recs) EXPECT_TRUE(GSwitch_IsOn(g));
}

// --- in real processes ---

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/switch_probe";
// Turns off leak reports in a child built with AddressSanitizer, which could otherwise change its
// exit status and error output.
const std::string kNoLeaks = "ASAN_OPTIONS=detect_leaks=0";

// A copy of the probe in its own directory, with a ".gsw" file beside it.
struct ProbeWithGsw {
  // Must stay ahead of exe, whose initializer calls dir.file; members are initialized in
  // declaration order.
  testsupport::TempDir dir;
  std::string exe = dir.file("switch_probe");
  explicit ProbeWithGsw(const std::string& gsw) {
    fs::copy_file(kProbe, exe);
    // Empty text creates no file at all. The stream is a temporary that closes at the end of the
    // statement, so the content is on disk before the probe runs.
    if (!gsw.empty()) std::ofstream(exe + ".gsw") << gsw;
  }
  testsupport::ChildResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The child's argument vector starts with its own path, as argv[0], so callers pass only the
    // arguments that follow.
    args.insert(args.begin(), exe);
    return testsupport::run_child(exe, args, env);
  }
};

TEST(GSwitchFile, LinesOfTheFile) {
  struct Case {
    const char* gsw;
    const char* out;
    const char* warning;
  };
  // A bad line leaves the compiled-in value and origin in place and gives a warning whose line
  // number counts comment lines too. When a name is repeated the last line wins. "0x" reads as 0
  // followed by garbage, while "off" has no number at all. An unknown name does not stop the lines
  // after it.
  const Case cases[] = {
      {"ExecCoreThreadCleanupFix 0\n", "ExecCoreThreadCleanupFix 0 GSW File\n", ""},
      {"# comment\n\n   \n\tExecCoreThreadCleanupFix\t0  \r\n",
       "ExecCoreThreadCleanupFix 0 GSW File\n", ""},
      {"ExecCoreThreadCleanupFix 1\nexeccorethreadcleanupfix 0\n",
       "ExecCoreThreadCleanupFix 0 GSW File\n", ""},
      {"ExecCoreThreadCleanupFix 0\nExecCoreThreadCleanupFix 1\n",
       "ExecCoreThreadCleanupFix 1 GSW File\n", ""},
      {"ExecCoreThreadCleanupFix 2\n", "ExecCoreThreadCleanupFix 1 Compiled In\n",
       "switch_probe: warning: Invalid switch value 2 on line 1 for switch "
       "ExecCoreThreadCleanupFix\n"},
      {"#\nExecCoreThreadCleanupFix -1\n", "ExecCoreThreadCleanupFix 1 Compiled In\n",
       "switch_probe: warning: Invalid switch value -1 on line 2 for switch "
       "ExecCoreThreadCleanupFix\n"},
      {"ExecCoreThreadCleanupFix\n", "ExecCoreThreadCleanupFix 1 Compiled In\n",
       "switch_probe: warning: Invalid switch format on line 1: ExecCoreThreadCleanupFix\n"},
      {"ExecCoreThreadCleanupFix 0 x\n", "ExecCoreThreadCleanupFix 1 Compiled In\n",
       "switch_probe: warning: Trailing garbage after switch on line 1 for switch "
       "ExecCoreThreadCleanupFix\n"},
      {"ExecCoreThreadCleanupFix 0x\n", "ExecCoreThreadCleanupFix 1 Compiled In\n",
       "switch_probe: warning: Trailing garbage after switch on line 1 for switch "
       "ExecCoreThreadCleanupFix\n"},
      {"ExecCoreThreadCleanupFix off\n", "ExecCoreThreadCleanupFix 1 Compiled In\n",
       "switch_probe: warning: Invalid switch value format on line 1 for switch "
       "ExecCoreThreadCleanupFix\n"},
      {"NoSuchSwitch 1\nExecCoreThreadCleanupFix 0\n", "ExecCoreThreadCleanupFix 0 GSW File\n",
       "switch_probe: warning: Unknown switch specified in .gsw file: NoSuchSwitch\n"},
  };
  for (const Case& c : cases) {
    ProbeWithGsw p(c.gsw);
    auto r = p.run({"init", "ExecCoreThreadCleanupFix"});
    EXPECT_EQ(r.exit_status, 0) << c.gsw;
    EXPECT_EQ(r.out, c.out) << c.gsw;
    // The whole error output is compared, so accepted lines must also stay silent.
    EXPECT_EQ(r.err, c.warning) << c.gsw;
  }
}

TEST(GSwitchFile, EnvironmentThenFileThenDefault) {
  struct Case {
    const char* gsw;
    const char* env;
    const char* out;
  };
  // The file is applied after the environment and has the last word: environment 0 with file 1
  // ends on, from the file. When the file repeats the value already set, as in the last case, the
  // origin stays with the environment. The values "false" and "00" do not turn the switch off.
  const Case cases[] = {
      {"", "0", "ExecCoreThreadCleanupFix 0 Environment Variable\n"},
      {"", "false", "ExecCoreThreadCleanupFix 1 Compiled In\n"},
      {"", "00", "ExecCoreThreadCleanupFix 1 Compiled In\n"},
      {"ExecCoreThreadCleanupFix 1\n", "0", "ExecCoreThreadCleanupFix 1 GSW File\n"},
      {"ExecCoreThreadCleanupFix 0\n", "1", "ExecCoreThreadCleanupFix 0 GSW File\n"},
      {"ExecCoreThreadCleanupFix 0\n", "0", "ExecCoreThreadCleanupFix 0 Environment Variable\n"},
  };
  for (const Case& c : cases) {
    ProbeWithGsw p(c.gsw);
    auto r = p.run({"init", "ExecCoreThreadCleanupFix"},
                   {std::string("QXR_GSW_ExecCoreThreadCleanupFix=") + c.env});
    EXPECT_EQ(r.out, c.out) << c.gsw << " / " << c.env;
    EXPECT_EQ(r.err, "");
  }
}

TEST(GSwitchFile, ChangesAreLoggedUnderGswitch) {
  ProbeWithGsw p("ExecCoreThreadCleanupFix 0\n");
  std::string dumps = p.dir.file("dumps");
  auto r = p.run({"init", "ExecCoreThreadCleanupFix", "SampleGSwitch"},
                 {kNoLeaks, "QXR_RNE_DUMP_PATH=" + dumps});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string rne;
  for (const auto& e : fs::directory_iterator(dumps)) {
    std::string n = e.path().string();
    // The dump directory can also hold a companion file with "_map.rne" in its name, which is not
    // the log to read.
    if (n.find("_map.rne") == std::string::npos) rne = n;
  }
  ASSERT_FALSE(rne.empty());
  std::vector<std::string> mine;
  int registrations = 0;
  for (const auto& rec : hostlog_reader::read_file(rne).records()) {
    if (rec.name != "GSWITCH") continue;
    // Counts each GSWITCH record, including the change made by the file, so it can exceed the
    // number of registered names.
    ++registrations;
    // The space after the name keeps out switches whose names merely begin with it.
    if (rec.text.rfind("ExecCoreThreadCleanupFix ", 0) == 0 ||
        rec.text.rfind("SampleGSwitch ", 0) == 0)
      mine.push_back(rec.text);
  }
  // In section order: the registry's own unit links ahead of the table.
  EXPECT_EQ(mine, (std::vector<std::string>{"SampleGSwitch off: Compiled In",
                                            "ExecCoreThreadCleanupFix on: Compiled In",
                                            "ExecCoreThreadCleanupFix off: GSW File"}));
  // One line per name at registration, none when a switch is tested: at
  // least every name the table itself declares is registered.
  int table_names = 0;
  for (int32_t i = 0; i < GSwitch_DeclaredRowCount; ++i)
    table_names += GSwitch_DeclaredRows[i].declared_in == nullptr;
  EXPECT_GE(registrations, table_names);
}

TEST(GSwitchArgs, SwitchOptionsAreConsumedUpToTheDoubleDash) {
  // Z turns a switch off and X turns it on; the Arg forms are reported with the origin "Command
  // Line Arg". Recognized options leave argv, while the plain arguments keep their order. The
  // option after "--" stays in argv, so SampleGSwitch owes its value to the earlier Arg form.
  auto r = testsupport::run_child(
      kProbe, {kProbe, "args", "-QXRZExecCoreThreadCleanupFix", "a b", "-QXRXNoSuch",
               "-QXRArgXSampleGSwitch", "-QXRX", "-QXRArgZOther", "x", "--", "-QXRXSampleGSwitch"});
  EXPECT_EQ(r.exit_status, 0);
  // The pending lines are in Arg form whichever form was given, and include NoSuch, which this
  // process does not know. The bare "-QXRX" has no name and leaves no pending entry.
  EXPECT_EQ(r.out, "argv " + kProbe +
                       "|args|a b|x|--|-QXRXSampleGSwitch\n"
                       "end null\n"
                       "ExecCoreThreadCleanupFix 0 Command Line\n"
                       "SampleGSwitch 1 Command Line Arg\n"
                       "pending -QXRArgZExecCoreThreadCleanupFix\n"
                       "pending -QXRArgXNoSuch\n"
                       "pending -QXRArgXSampleGSwitch\n"
                       "pending -QXRArgZOther\n"
                       "env 0\n");
  EXPECT_EQ(r.err,
            "switch_probe: warning: No QXR switch found for NoSuch, ignoring\n"
            "switch_probe: warning: No QXR XSwitch name specified, ignoring argument.\n");
}

TEST(GSwitchArgs, SettingByNameAfterStartUp) {
  auto r = testsupport::run_child(kProbe, {kProbe, "byname"});
  EXPECT_EQ(r.exit_status, 0);
  // The call made before start-up is refused, as in the in-process test. The known switch is
  // reported under its declared spelling, but its pending option keeps the lower-case name it was
  // given. NoSuchSwitch draws a warning and still appears among the pending options.
  EXPECT_EQ(r.out,
            "early 0\nempty 0\nknown 1\nunknown 0\naccepted 1\nExecCoreThreadCleanupFix 0 Runtime\n"
            "pending -QXRArgZexeccorethreadcleanupfix\npending -QXRArgXNoSuchSwitch\n");
  EXPECT_EQ(r.err,
            "error: Attempted to modify switch by name before initialization is done.\n"
            "switch_probe: warning: Unknown switch name NoSuchSwitch, ignoring.\n");
}

TEST(GSwitchFatal, InconsistentDeclarationsEndTheProcess) {
  struct Case {
    const char* mode;
    const char* out;
    const char* err;
  };
  // In the "late" case, using or changing an unregistered switch only reports an error and the
  // probe goes on to print "late 1"; registering it then ends the process with status 1.
  const Case cases[] = {
      {"dup", "", "Error: GSwitch DupProbeSwitch is defined on more than one line: "},
      {"late", "late 1\n",
       "switch_probe: error: Unregistered switch DupProbeSwitch is being used after switch "
       "initialization is complete.\n"
       "switch_probe: error: Unregistered switch DupProbeSwitch is being modified after switch "
       "initialization is complete.\n"
       "switch_probe: fatal: Switch DupProbeSwitch being registered after initialization is "
       "complete.\n"},
  };
  for (const Case& c : cases) {
    auto r = testsupport::run_child(kProbe, {kProbe, c.mode});
    EXPECT_EQ(r.exit_status, 1) << c.mode;
    EXPECT_EQ(r.out, c.out) << c.mode;
    // A substring search is enough because the "dup" message continues after the expected text.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
