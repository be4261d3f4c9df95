// Address spaces and the loading of their executables: when loading is
// refused, the symbol-search library (the real stand-in, loaded by absolute
// path) and its callbacks, and the settings handed to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "demux/switch_scope.h"
#include "scenario_recorder/capture_io.h"
#include "support/child.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

using demuxtest::CaptureIO;
using testsupport::run_child;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kProbe = VANTREL_PROBE_DIR "/tasks_probe";
const std::string kFixtures = VANTREL_SOURCE_DIR "/tests/demux/fixtures/";
const std::string kElf = kFixtures + "patch_32le.elf";

// The switches the code may change, put back after each test; the history
// output and the info.list entities are off meanwhile.
struct SwitchGuard : demuxtest::SwitchSet {
  SwitchGuard()
      : SwitchSet({XSW_UseDNMSearchSharedObject, XSW_NoRWDForExcludedVAS, XSW_dashRunFixes,
                   XSW_AutoTranslate},
                  {XSW_VantrelCreatesHvsFile, XSW_VantrelIgnoresEntitiesInInfoListFile}) {}
};

TEST(AddressSpaceInit, NothingToLoadYet) {
  SwitchGuard switches;
  CaptureIO io;
  Vantrel* v = io.vantrel();
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "as", 100, false);
  EXPECT_FALSE(as->init());
  EXPECT_FALSE(as->initDone);
  EXPECT_TRUE(io.printed.empty());
  EXPECT_TRUE(as->usable);
}

TEST(AddressSpaceInit, RefusalsComeBeforeLooking) {
  SwitchGuard switches;
  xswitch_values[XSW_NoRWDForExcludedVAS] = 1;
  struct Case {
    const char* what;
    bool rewindor;
    bool unpaused;
    bool excluded;
    const char* path;
    const char* message;  // the start of the one message
  };
  const Case cases[] = {
      {"rewindor with an unpaused task, the ELF exists", true, true, false, kElf.c_str(),
       "The AddressSpace \"app\" with AID 0x40 was built with KELVARION Rewindor support,\nbut "
       "contains tasks which are not paused by Synchronous Run Control. That is not a "
       "supported configuration.\nEverything logged by tasks in this AddressSpace will be "
       "ignored.\n"},
      {"rewindor excluded from the group", true, false, true, kElf.c_str(),
       "The AddressSpace \"app\" with AID 0x40 was built with KELVARION Rewindor support,\nbut "
       "had one or more tasks excluded"},
      {"executable nowhere", false, false, false, "/no/such/dir/app.elf",
       "warning: Failed to find /no/such/dir/app.elf for AID 0x40\nEverything logged by tasks in "
       "this AddressSpace will be ignored.\nIf the file exists in a different location you can "
       "fix this with the \"sourceroot global\" command."},
  };
  for (const Case& c : cases) {
    CaptureIO io;
    Vantrel* v = io.vantrel();
    demux_target_state = new DemuxTargetState();
    demux_target_state->allocate(0, 1, 0);
    auto& d = demux_target_state->address_spaces[0];
    d.aid = 0x40;
    d.number = 3;
    d.name = gen_strdup("app");
    d.executable = gen_strdup(c.path);
    d.has_running_task = c.unpaused;
    d.excludedFromGroup = c.excluded;
    xswitch_values[XSW_VantrelIgnoresEntitiesInInfoListFile] = 1;
    DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "app", 100, c.rewindor);
    xswitch_values[XSW_VantrelIgnoresEntitiesInInfoListFile] = 0;
    DemuxTask* task = v->handleTaskDestruction(1, 8, as, "t", 0);
    EXPECT_FALSE(as->init()) << c.what;
    EXPECT_TRUE(as->initDone) << c.what;
    EXPECT_FALSE(as->usable) << c.what;
    EXPECT_FALSE(task->logged) << c.what;
    EXPECT_EQ(as->elfInfo, nullptr) << c.what;
    ASSERT_EQ(io.printed.size(), 1u) << c.what;
    EXPECT_EQ(io.printed[0].text.rfind(c.message, 0), 0u) << c.what << "\n" << io.printed[0].text;
    // Reported once: a second call does not load again.
    as->init();
    EXPECT_EQ(io.printed.size(), 1u) << c.what;
  }
}

TEST(SymbolSearchSettings, EveryMemberInOrder) {
  SwitchGuard switches;
  CaptureIO io;
  xswitch_values[XSW_dashRunFixes] = 1;
  xswitch_values[XSW_AutoTranslate] = 0;
  demux_target_state = new DemuxTargetState();
  char* text = buildSymbolSearchSettings();
  const std::string withoutDir = text;
  gen_free_hook(text);
  demux_target_state->preferredTranslationTmpDir = gen_strdup("/tmp/tr");
  text = buildSymbolSearchSettings();
  const std::string withDir = text;
  gen_free_hook(text);
  // The writer's compact form: one space around each ':' and after each ','.
  const std::vector<std::string> order = {
      "{ \"Version\" : 1, ",
      "\"XDashRunFixes\" : true, ",
      "\"XDashRunDialogFixes\" : ",
      "\"XIntVal\" : ",
      "\"XUse64BitTools\" : ",
      "\"XReportGetFileSymbolSearch\" : ",
      "\"XFOutOfDateNoTimeFudge\" : ",
      "\"XFOutOfDateLargeTimeFudge\" : ",
      "\"XAutoTarnwick\" : ",
      "\"XQuietSymbolTranslator\" : ",
      "\"XAutoTranslate\" : false, ",
      "\"autoTarnwick\" : false, ",
      "\"autoBrevlin\" : false, ",
      "\"preferredTranslationTmpDir\" : \"/tmp/tr\", ",
      "\"suppressTranslatingNotifications\" : false }"};
  size_t at = 0;
  for (const std::string& member : order) {
    size_t found = withDir.find(member, at);
    ASSERT_NE(found, std::string::npos) << member << " in " << withDir;
    at = found + member.size();
  }
  EXPECT_EQ(withoutDir.find("preferredTranslationTmpDir"), std::string::npos);
  EXPECT_EQ(withDir.find('\n'), std::string::npos) << "one line";
}

TEST(SymbolSearchCallbacks, RunCommandPassesArgumentsLiterally) {
  CaptureIO io;
  TempDir dir;
  const std::string marker = dir.path() + "/ran";
  // A shell would split at ";", run the "$()" and touch the marker.
  const std::string line =
      "/bin/echo \"two  spaces\" \"a;touch " + marker + "\" \"$(touch " + marker + ")\"";
  EXPECT_EQ(runCommand(line.c_str(), 1), 0);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  ASSERT_EQ(io.printed.size(), 1u);
  EXPECT_EQ(io.printed[0].text,
            "two  spaces a;touch " + marker + " $(touch " + marker + ")");
  io.printed.clear();
  // The status comes back; nothing is printed unless asked.
  EXPECT_EQ(runCommand("/bin/sh -c \"echo out; echo err >&2; exit 3\"", 0), 3);
  EXPECT_TRUE(io.printed.empty());
  EXPECT_EQ(runCommand("/bin/sh -c \"printf 'out\\n\\n'; echo err >&2; exit 3\"", 1), 3);
  ASSERT_EQ(io.printed.size(), 2u);
  EXPECT_EQ(io.printed[0].text, "out\n");  // only one trailing newline dropped
  EXPECT_EQ(io.printed[1].text, "err");
  EXPECT_EQ(runCommand("/no/such/program", 1), -1);
}

TEST(SymbolSearchCallbacks, LibraryMessagesByKind) {
  CaptureIO io;
  printLibraryMessage(1, "note\n");
  printLibraryMessage(2, "bad %s\n");
  printLibraryMessage(7, "plain\n\n");
  ASSERT_EQ(io.printed.size(), 3u);
  EXPECT_NE(io.printed[0].text.find("note"), std::string::npos);
  EXPECT_FALSE(io.printed[0].is_error);
  EXPECT_NE(io.printed[1].text.find("bad %s"), std::string::npos);
  EXPECT_TRUE(io.printed[1].is_error);
  EXPECT_EQ(io.printed[2].text, "plain\n");
}

// The stand-in library, opened for real in a child: from the build
// directory, from nowhere, and from a relative directory.
TEST(SymbolSearchLibrary, LoadedByAbsolutePathOnly) {
  TempDir dir;
  const std::string exe = dir.path() + "/img.elf";
  write_file(exe, testsupport::read_file(kElf));
  // No .dnm and no generator: the stand-in says so, the address space is
  // not usable, and the demux goes on.
  auto r = run_child(kProbe, {kProbe, "load-library", VANTREL_DNMSEARCH_DIR, exe});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("returned false"), std::string::npos) << r.out;
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find("dnmsearch: \"" + dir.path() + "/img.dnm\" does not exist."),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Failed to find or generate .dnm file for \"" + exe + "\" for AID 0x40 (a)."),
            std::string::npos)
      << all;

  // A generator command: run through runCommand, its output shown.
  r = run_child(kProbe, {kProbe, "load-library", VANTREL_DNMSEARCH_DIR, exe},
                {"VANTREL_DNM_GENERATOR=/bin/echo generating"});
  EXPECT_NE((r.out + r.err).find("generating " + exe + " " + dir.path() + "/img.dnm"),
            std::string::npos)
      << r.out << r.err;

  // With the image's .dnm beside it: loaded through the library, and a
  // second address space of the image shares what the first loaded.
  write_file(dir.path() + "/img.dnm", testsupport::read_file(kFixtures + "image.dnm"));
  r = run_child(kProbe, {kProbe, "load-library", VANTREL_DNMSEARCH_DIR, exe});
  EXPECT_NE(r.out.find("returned true\nsecond true, shared yes, users 2\n"), std::string::npos)
      << r.out << r.err;

  struct Case {
    std::string dir;
    std::string text;
  };
  const std::vector<Case> fatal = {
      {dir.path(), "Failed to load \"" + dir.path() + "/64_dnmsearch.so\": "},
      {"relative/dir", "Failed to load \"relative/dir\": the installation directory is not an "
                       "absolute path"},
      {"", "Failed to load \"\": the installation directory is not an absolute path"},
  };
  // In replay the library is looked for beside the program only.
  auto replay = run_child(kProbe, {kProbe, "load-library", VANTREL_DNMSEARCH_DIR, exe},
                          {"TASKS_PROBE_REPLAY=1"});
  EXPECT_EQ(replay.exit_status, 255);
  EXPECT_NE((replay.out + replay.err).find("Failed to load \"" VANTREL_PROBE_DIR "/64_dnmsearch.so\""),
            std::string::npos)
      << replay.out << replay.err;

  for (const Case& c : fatal) {
    auto f = run_child(kProbe, {kProbe, "load-library", c.dir, exe});
    EXPECT_EQ(f.exit_status, 255) << c.dir;
    EXPECT_NE((f.out + f.err).find(c.text), std::string::npos) << c.dir << ": " << f.out << f.err;
  }
}

}  // namespace

namespace {

TEST(SymbolSearchLibrary, SwitchedOffTheTableIsMadeDirectly) {
  TempDir dir;
  const std::string exe = dir.path() + "/img.elf";
  write_file(exe, testsupport::read_file(kElf));
  write_file(dir.path() + "/img.dnm", testsupport::read_file(kFixtures + "image.dnm"));
  // The installation directory is empty: the library would be refused.
  auto r = run_child(kProbe, {kProbe, "load-direct", "-", exe});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("returned true\nsecond true, shared yes, users 2\n"), std::string::npos)
      << r.out << r.err;
}

}  // namespace
