// libst's printers, its flag table and the checked narrowings.
#include "symtab/common/st_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/message_log.h"
#include "support/child.h"

namespace {


// Checks libst's message printers, its debug flags and its checked narrowings. Messages are mostly
// caught in a testsupport::MessageLog, which gives their level and text. Behaviour that ends the
// process or needs untouched state runs in the st_probe program as a child. The flag table is
// shared by the whole process, so tests that rely on default flags call ST_InitDebugFlagNames
// first, and the narrowing test switches its flag back on after each case.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/st_probe";

// --- printers ---

TEST(StPrinters, PrefixAndLevel) {
  struct Case {
    void (*print)(const char*, ...);
    uint32_t level;
  };
  const Case cases[] = {
      {ST_Error, 3}, {ST_ErrorErrno, 103}, {ST_Warning, 4}, {ST_Warning2, 4}, {ST_Info, 5}};
  for (const Case& c : cases) {
    // A new log for each case, so the count below covers this one call.
    testsupport::MessageLog log;
    c.print("[ST_Thing]: bad iSym (%d)", 7);
    // Asserted because the first message is read next.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.messages()[0].level, c.level);
    EXPECT_EQ(log.messages()[0].text, "<libst>: [ST_Thing]: bad iSym (7)");
  }
}

TEST(StPrinters, Unimplemented) {
  testsupport::MessageLog log;
  ST_Unimplemented("no %s yet", "bundles");
  // A null format is allowed and gives a fixed text, which has no "<libst>: " prefix.
  ST_Unimplemented(nullptr);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.messages()[0].level, 4u);
  EXPECT_EQ(log.messages()[0].text, "<libst>: unimplemented: no bundles yet");
  EXPECT_EQ(log.messages()[1].level, 4u);
  EXPECT_EQ(log.messages()[1].text, "libst: unimplemented functionality");
}

TEST(StPrinters, ErrnoTextOnStandardError) {
  // Through the real message hook: the system error text is appended.
  testsupport::CaptureFd cap(2);
  // Set directly before the call, because a library call in between could change errno.
  errno = ENOENT;
  ST_ErrorErrno("cannot open \"%s\"", "x.dnm");
  std::string err = cap.take();
  EXPECT_NE(
      err.find("error: <libst>: cannot open \"x.dnm\": " + std::string(std::strerror(ENOENT))),
      std::string::npos)
      << err;
}

TEST(StPrinters, FatalEndsWithExitCodeOne) {
  // The fatal printer ends the process, so it runs in a child; called here it would end the test
  // program.
  testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, "fatal"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "st_probe: fatal: <libst>: [ST_Probe]: cannot go on\n");
}

// --- flag table ---

TEST(StFlags, TableCountsAndDefaults) {
  ST_InitDebugFlagNames();
  int named = 0, on = 0;
  for (int i = 0; i < ST_NUM_DEBUG_FLAGS; ++i) {
    if (st_debug_flag_names[i] != nullptr) ++named;
    if (st_debug_flag_values[i] != 0) ++on;
  }
  EXPECT_EQ(ST_NUM_DEBUG_FLAGS, 153);
  EXPECT_EQ(named, 143);
  // The ten slots without a name: 143 named and 10 unnamed make 153.
  const int unnamed[] = {19, 26, 34, 35, 57, 67, 68, 73, 138, 141};
  for (int i : unnamed) EXPECT_EQ(st_debug_flag_names[i], nullptr) << i;

  struct Row {
    int index;
    const char* name;
    int value;
  };
  const Row rows[] = {
      {0, "trz", 0},
      {4, "compress", 1},
      {25, "noUnkonwnBoundArrayCheck", 0},
      {41, "setGAdrModeOnBuildReadWrite", 1},
      {63, "keepLoadedTable", 1},
      {65, "warnOnIntInfoLost", 1},
      {103, "FixAnyHostPath", 1},
      {106, "NoLinkLabelSequentialScan", 1},
      {146, "TableOverflowFixes", 1},
      {147, "ForceTableOverflow", 0},
      {152, "NoTools39406Fix", 0},
  };
  for (const Row& r : rows) {
    EXPECT_STREQ(STConfig_GetOptionName(r.index), r.name);
    EXPECT_EQ(STConfig_GetOption(r.index), r.value) << r.name;
  }
  // Unnamed slots that still default to on.
  EXPECT_EQ(STConfig_GetOption(138), 1);
  EXPECT_EQ(STConfig_GetOption(141), 1);
  // Slot 19 has no name either but is off, so a missing name says nothing about the value.
  EXPECT_EQ(STConfig_GetOption(19), 0);
  EXPECT_EQ(STConfig_UseCompression(), 1);
  EXPECT_EQ(STConfig_UseDescriptors(), 0);
  EXPECT_EQ(STFLAG_keepLoadedTable, 63);
}

TEST(StFlags, LazyInitialisation) {
  // Needs a process in which the table was never set up, which cannot be relied on here once other
  // tests have run.
  testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, "flags-lazy"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "0 1\n");
}

TEST(StFlags, NumberFromText) {
  struct Case {
    const char* text;
    int32_t number;
  };
  // Names match in any case. A number may be followed by blanks but not preceded by them, and 152
  // is the highest, so 153 fails like an unknown name.
  const Case cases[] = {
      {"compress", 4},    {"COMPRESS", 4},
      {"CoMpReSs", 4},    {"4", 4},
      {"4  ", 4},         {"4\t", 4},
      {"0", 0},           {"152", 152},
      {"4x", -1},         {"153", -1},
      {" 5", -1},         {"", -1},
      {"nosuchflag", -1}, {"fixanyhostpath", 103},
  };
  for (const Case& c : cases) {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_SetDebugFlagFName(c.text), c.number) << c.text;
    // A failed lookup must report exactly one error that quotes the text as given; a successful
    // one must stay silent.
    if (c.number < 0) {
      ASSERT_EQ(log.size(), 1u) << c.text;
      EXPECT_EQ(log.messages()[0].level, 3u);
      EXPECT_EQ(log.messages()[0].text, "<libst>: [ST_SetDebugFlagFName]: no such debug flag (\"" +
                                            std::string(c.text) + "\")");
    } else {
      EXPECT_EQ(log.size(), 0u) << c.text;
    }
  }
  testsupport::MessageLog log;
  EXPECT_EQ(ST_SetDebugFlagFName(nullptr), -1);
  // texts() joins the messages and puts a "|" after each one. A null pointer is shown as "NULL".
  EXPECT_EQ(log.texts(), "<libst>: [ST_SetDebugFlagFName]: no such debug flag (\"NULL\")|");
}

TEST(StFlags, SettersAndBadNumbers) {
  ST_InitDebugFlagNames();
  testsupport::MessageLog log;
  EXPECT_EQ(STConfig_GetOption(153), 0);
  EXPECT_EQ(STConfig_GetOption(-1), 0);
  // An index outside the table gives a null name, and the message carries the STConfig_GetOption
  // tag, as the third text below shows.
  EXPECT_EQ(STConfig_GetOptionName(153), nullptr);
  EXPECT_EQ(ST_SetDebugFlagFNumber(200, 1), -1);
  EXPECT_EQ(log.texts(),
            "<libst>: [STConfig_GetOption]: bad debug flag number (153)|"
            "<libst>: [STConfig_GetOption]: bad debug flag number (-1)|"
            "<libst>: [STConfig_GetOption]: bad debug flag number (153)|"
            "<libst>: [ST_SetDebugFlagFNumber]: bad debug flag number (200)|");

  // The first letter chooses the value, X for 1 and Z for 0, and the rest is the flag's name. The
  // result is 0 on success and 1 for null, for empty text or for another first letter.
  EXPECT_EQ(ST_SetDebugFlagFromSwitch("XreportDnmLoads"), 0);
  EXPECT_EQ(STConfig_GetOption(STFLAG_reportDnmLoads), 1);
  EXPECT_EQ(ST_SetDebugFlagFromSwitch("ZreportDnmLoads"), 0);
  EXPECT_EQ(STConfig_GetOption(STFLAG_reportDnmLoads), 0);
  EXPECT_EQ(ST_SetDebugFlagFromSwitch(""), 1);
  EXPECT_EQ(ST_SetDebugFlagFromSwitch(nullptr), 1);
  EXPECT_EQ(ST_SetDebugFlagFromSwitch("YreportDnmLoads"), 1);
  // Slot 138 has no name, so its number in text form is used to reach it.
  EXPECT_EQ(ST_SetDebugFlagByName("138", 0), 0);
  EXPECT_EQ(STConfig_GetOption(138), 0);
  // Puts back the slot's default of 1.
  EXPECT_EQ(ST_SetDebugFlagByName("138", 1), 0);
  EXPECT_EQ(ST_SetDebugFlagByName("nosuch", 1), -1);
}

// --- checked narrowings ---

TEST(StNarrowing, WarnsOnlyWhenAValueChangesAndTheFlagIsOn) {
  ST_InitDebugFlagNames();
  struct Case {
    int32_t (*cast)(int64_t);
    const char* text;
  };
  const Case cases[] = {
      {ST_Int32FromInt64, "<libst>: Value truncated when casting 64-bit int to 32-bit int."},
      {ST_IndexFromInt64, "<libst>: Value truncated when casting 64-bit int to Index."},
      {ST_TableSizeFromInt64, "<libst>: Value truncated when casting 64-bit int to TableSize."},
      {ST_TimeFromTimeT, "<libst>: Value truncated when casting time_t to Time."},
  };
  for (const Case& c : cases) {
    testsupport::MessageLog log;
    // -1 and 0x7FFFFFFF both fit in 32 bits, so neither may warn.
    EXPECT_EQ(c.cast(-1), -1);
    EXPECT_EQ(c.cast(0x7FFFFFFF), 0x7FFFFFFF);
    EXPECT_EQ(log.size(), 0u);
    // 4294967296 is 2^32, whose low 32 bits are all zero. 0x80000000 keeps its bits, but they read
    // as INT32_MIN in a signed type, so it counts as changed too.
    EXPECT_EQ(c.cast(4294967296LL), 0);
    EXPECT_EQ(c.cast(0x80000000LL), INT32_MIN);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.messages()[0].level, 4u);
    EXPECT_EQ(log.messages()[0].text, c.text);

    log.clear();
    ST_SetDebugFlagFNumber(STFLAG_warnOnIntInfoLost, 0);
    // The flag controls only the message: 2^32 + 5 is still cut to 5.
    EXPECT_EQ(c.cast(4294967296LL + 5), 5);
    EXPECT_EQ(log.size(), 0u);
    // Switched on again because the next case expects warnings from the start.
    ST_SetDebugFlagFNumber(STFLAG_warnOnIntInfoLost, 1);
  }
}

TEST(StCheckedRecord, NoneOutOfRangeAndInside) {
  const int64_t records[3] = {10, 20, 30};
  testsupport::MessageLog log;
  // -1 stands for no record and gives null without a message, unlike other bad indexes such as -2.
  EXPECT_EQ(ST_CheckedRecord(records, 3, -1, 8, "bad iSym (%d)"), nullptr);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(ST_CheckedRecord(records, 3, 2, 8, "bad iSym (%d)"), &records[2]);
  EXPECT_EQ(ST_CheckedRecord(records, 3, 3, 8, "bad iSym (%d)"), nullptr);
  EXPECT_EQ(ST_CheckedRecord(records, 3, -2, 8, "bad iSym (%d)"), nullptr);
  // With a count of 0 even index 0 is out of range.
  EXPECT_EQ(ST_CheckedRecord(records, 0, 0, 8, "bad iSym (%d)"), nullptr);
  // The caller's format receives the index that was refused.
  EXPECT_EQ(log.texts(), "<libst>: bad iSym (3)|<libst>: bad iSym (-2)|<libst>: bad iSym (0)|");
  EXPECT_EQ(log.messages()[0].level, 3u);
}

}  // namespace
