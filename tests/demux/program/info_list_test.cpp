// The target description read from "info.list" in both forms, its fatal
// texts, and the JSON form checked by Python's json module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/startup/gen_searchdirs.h"
#include "base/strings/genstr.h"
#include "demux/program/demux_info_list.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"

namespace {

using testsupport::write_file;
using testsupport::run_child;

// Shows a null pointer as "<null>", so the expected texts can tell it from an empty string, which
// leaves two blanks in a row, and from the literal "(null)" that the JSON form produces.
std::string str(const char* s) { return s != nullptr ? s : "<null>"; }

// Looks for the directory in either array, since a match may be in the text as given or in the
// stored directory. The text array, or an entry in either array, may be null and is skipped. The
// list takes no target state as input, so what one test adds can still be there in a later one;
// the tests therefore use different names, "/remap/one" and "/remap/two".
bool search_dirs_hold(const char* dir) {
  char** dirs = nullptr;
  char** texts = nullptr;
  int32_t n = gen_get_search_dirs(&dirs, &texts);
  for (int32_t i = 0; i < n; ++i)
    if ((texts != nullptr && texts[i] != nullptr && std::strcmp(texts[i], dir) == 0) ||
        (dirs[i] != nullptr && std::strcmp(dirs[i], dir) == 0))
      return true;
  return false;
}

// Task entries as one line each: tid aid number paused delayed name callstack.
std::string tasks_of(const DemuxTargetState& st) {
  std::string out;
  for (int32_t i = 0; i < st.num_tasks; ++i) {
    const auto& t = st.tasks[i];
    // The two flags always take one character each, "-" when unset, so a paused task without a
    // delayed call stack reads "P-".
    out += std::to_string(t.tid) + " " + std::to_string(t.aid) + " " + std::to_string(t.number) +
           " " + (t.paused ? "P" : "-") + (t.delayed_callstack ? "D" : "-") + " " + str(t.name) +
           " " + str(t.callstack) + "\n";
  }
  return out;
}

// Address spaces: aid uniq number flags(kernel, dtrace, running, group,
// snapshot, kavro mods) name executable suppress_fee disabled_kavro.
std::string spaces_of(const DemuxTargetState& st) {
  std::string out;
  for (int32_t i = 0; i < st.num_address_spaces; ++i) {
    const auto& a = st.address_spaces[i];
    // The six flags are positional: a kernel with dtrace support, a running task and kavro
    // modifications, but excluded from nothing, reads "KDR--M".
    out += std::to_string(a.aid) + " " + std::to_string(a.uniquifier) + " " +
           std::to_string(a.number) + " " + (a.kernel ? "K" : "-") +
           (a.supports_dtrace ? "D" : "-") + (a.has_running_task ? "R" : "-") +
           (a.excludedFromGroup ? "G" : "-") + (a.excludedFromSnapshot ? "S" : "-") +
           (a.kavro_modifications ? "M" : "-") + " " + str(a.name) + " " + str(a.executable) + " " +
           str(a.suppress_fee) + " " + str(a.disabled_kavro) + "\n";
  }
  return out;
}

// Order matters here. "Kernel: yes" comes before the "Address space" line it marks, and the
// "Executable" line between the two leaves no trace in the result. "Number" belongs to the entity
// opened last: 2 goes to the kernel address space, 5 to task 0x10. A task takes the ASID of the
// address space above it, so task 0x31 gets aid 48. Values come in decimal, hex and octal on
// purpose.
const char* const kLineForm[] = {
    "TS freq: TIMESTAMP_FREQUENCY=0x3B9ACA00",
    "Unreliable TS freq: YES",
    "  Num Cores: 2  ",
    "CPU Major: 24",
    "CPU Minor: 0x30",
    "Endian: BIG",
    "totalFeeOverhead: 12",
    "outerFeeOverhead: 0x10",
    "decoderFeeAdjust: 010",
    "Source Root: \"/src/a b\"",
    "Source Root: /src/c",
    "Remapped Source Root: \"/remap/one\"",
    "Kernel: yes",
    "Executable: /ignored/while/kernel/pending.elf",
    "Address space: kernel",
    "ASID: 0",
    "Number: 2",
    "Uniquifier: 7",
    "Executable: /img/kernel.elf",
    "Rewindor: Yes",
    "Suppress FEE: f1,f2",
    "Disabled KAVRO: a b",
    "KAVRO/FEE Modifications: yes",
    "Task: 0x10 idle",
    "Number: 5",
    "Paused: 1",
    "Task: 17 \t worker one",
    "Paused: 0",
    "delayed call stack",
    "Calls: main;f",
    "Address space: app",
    "ASID: 0x20",
    "Task: 99",
    "Address space: quiet",
    "ASID: 0x30",
    "Number: 4",
    "Task: 0x31 sleeper",
    "Paused: 1",
    "Something else: ignored",
};

// Reads the same lines six times, with three line endings, each with and without one after the
// last line. The expected values are the same for all six, so neither the ending nor a missing
// final newline may leak into a value such as the last name or path.
TEST(InfoListLineForm, EveryFieldInEveryLineEnding) {
  testsupport::TempDir dir;
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    for (bool final_newline : {true, false}) {
      std::string text;
      for (size_t i = 0; i < std::size(kLineForm); ++i) {
        text += kLineForm[i];
        // The last line gets its ending only when final_newline is set; all earlier lines need one
        // as separator.
        if (i + 1 < std::size(kLineForm) || final_newline) text += eol;
      }
      std::string path = dir.file("info.list");
      write_file(path, text);
      DemuxTargetState st;
      ASSERT_TRUE(DemuxTargetState_loadInfoList(&st, path.c_str()));
      SCOPED_TRACE(std::string("eol ") + (eol[0] == '\r' ? "CR" : "LF") +
                   (final_newline ? " with final" : " without final"));
      // 0x3B9ACA00 is 1,000,000,000.
      EXPECT_EQ(st.timestamp_frequency, 1000000000u);
      EXPECT_TRUE(st.unreliable_frequency);
      EXPECT_EQ(st.num_cpus, 2);
      EXPECT_EQ(st.cpu_major_type, 24);
      EXPECT_EQ(st.cpu_minor_type, 48);
      EXPECT_TRUE(st.big_endian);
      EXPECT_EQ(st.totalFeeOverhead, 12);
      EXPECT_EQ(st.outerFeeOverhead, 16);
      // "010" is read as octal, giving 8; a change to plain decimal parsing would give 10.
      EXPECT_EQ(st.decoderFeeAdjust, 8);
      ASSERT_EQ(st.num_source_roots, 2);
      // The surrounding quotes are removed while the blank inside the path stays.
      EXPECT_EQ(str(st.source_roots[0]), "/src/a b");
      EXPECT_EQ(str(st.source_roots[1]), "/src/c");
      // Blanks and tabs between the id and the name are skipped, but the blank within "worker one"
      // is kept. Task 99 has no name on its line and gets an empty string, not null, hence the two
      // blanks before "<null>".
      EXPECT_EQ(tasks_of(st),
                "16 0 5 P- idle <null>\n"
                "17 0 0 -D worker one main;f\n"
                "99 32 0 --  <null>\n"
                "49 48 0 P- sleeper <null>\n");
      // The R of the kernel comes from task 17 with "Paused: 0". Task 99 has no "Paused" line, and
      // in this form that does not mark its address space as running; the attribute form below
      // treats a missing value the other way.
      EXPECT_EQ(spaces_of(st),
                "0 7 2 KDR--M kernel /img/kernel.elf f1,f2 a b\n"
                "32 0 0 ------ app <null> <null> <null>\n"
                "48 0 4 ------ quiet <null> <null> <null>\n");
      // The lookups are compared by address: they must return the entry in the state's own array,
      // not a copy.
      EXPECT_EQ(st.findKernelAddressSpace(), &st.address_spaces[0]);
      EXPECT_EQ(st.findAddressSpace(0x30), &st.address_spaces[2]);
      // 0x31 is the id of a task, not of an address space, so this lookup must come back empty.
      EXPECT_EQ(st.findAddressSpace(0x31), nullptr);
      EXPECT_EQ(st.findTask(17), &st.tasks[1]);
      EXPECT_EQ(st.findTask(18), nullptr);
    }
  }
  // The states read in the loop are gone by now, so the remapped root must live on in the search
  // list independently of them.
  EXPECT_TRUE(search_dirs_hold("/remap/one"));
}

TEST(InfoListLineForm, LinesBeforeAnyEntityAreIgnored) {
  testsupport::TempDir dir;
  std::string path = dir.file("info.list");
  // Each of the first five lines needs an open task or address space and has none, so it must
  // neither fail nor create an entry. "Source Root" belongs to the whole file and is still taken.
  write_file(path,
             "Number: 3\nPaused: 0\nCalls: x\nDelayed Call Stack\nRewindor: yes\n"
             "Source Root: /r\n");
  DemuxTargetState st;
  ASSERT_TRUE(DemuxTargetState_loadInfoList(&st, path.c_str()));
  EXPECT_EQ(st.num_tasks, 0);
  EXPECT_EQ(st.num_address_spaces, 0);
  ASSERT_EQ(st.num_source_roots, 1);
  EXPECT_EQ(str(st.source_roots[0]), "/r");
}

// A fatal error ends the process with status 255, so those cases run in this helper program
// instead of inside the test.
const std::string kProbe = VANTREL_PROBE_DIR "/demux_probe";

// The cases probe both bad digits and the limits of each width. A TID of 18446744073709551615
// (2^64 - 1) still fits while a 65-bit ASID does not; a uniquifier of 4294967296 (2^32) is one too
// many; CPU Minor accepts 0xFFFFFFFF but not 0x100000000. The fatal text quotes the whole
// offending line, not just the value.
TEST(InfoListLineForm, FatalTexts) {
  testsupport::TempDir dir;
  struct Case {
    std::string body;
    std::string fatal;  // "" : reads fine
  } cases[] = {
      {"Task: zz idle\n", "Error parsing TID from info.list: Task: zz idle"},
      {"Task: 1\nNumber: x\n", "Error parsing Number from info.list: Number: x"},
      {"Address space: a\nASID: -\n", "Error parsing ASID from info.list: ASID: -"},
      {"Address space: a\nASID: 0x1FFFFFFFFFFFFFFFF\n",
       "Error parsing ASID from info.list: ASID: 0x1FFFFFFFFFFFFFFFF"},
      {"Address space: a\nUniquifier: 4294967296\n",
       "Error parsing Uniquifier from info.list: Uniquifier: 4294967296"},
      {"Task: 1\nNum Cores: many\n", "Error parsing Num Cores from info.list: Num Cores: many"},
      {"Task: 1\nCPU Major: 99999999999\n",
       "Error parsing CPU Major from info.list: CPU Major: 99999999999"},
      {"Task: 1\nCPU Minor: -\n", "Error parsing CPU Minor from info.list: CPU Minor: -"},
      {"Task: 1\ntotalFeeOverhead: ?\n",
       "Error parsing totalFeeOverhead from info.list: totalFeeOverhead: ?"},
      {"Task: 1\nouterFeeOverhead: ?\n",
       "Error parsing outerFeeOvehread from info.list: outerFeeOverhead: ?"},
      {"Task: 1\ndecoderFeeAdjust: ?\n",
       "Error parsing decoderFeeAdjust from info.list: decoderFeeAdjust: ?"},
      {"Task: 18446744073709551615\n", ""},
      {"Task: 1\nCPU Minor: 0xFFFFFFFF\n", ""},
      {"Task: 1\nCPU Minor: 0x100000000\n",
       "Error parsing CPU Minor from info.list: CPU Minor: 0x100000000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir.file("info" + std::to_string(++n) + ".list");
    write_file(path, c.body);
    auto r = run_child(kProbe, {kProbe, "infolist", path});
    // For a body that must read fine only the exit status counts; its error output is shown on
    // failure but not compared.
    if (c.fatal.empty()) {
      EXPECT_EQ(r.exit_status, 0) << c.body << r.err;
      continue;
    }
    EXPECT_EQ(r.exit_status, 255) << c.body;
    EXPECT_EQ(r.err, "demux_probe: fatal: " + c.fatal + "\n") << c.body;
  }
  // A file that is not there has its own text, "Failed to open", as opposed to the "Failed to
  // read" of a file whose content is refused.
  std::string missing = dir.file("none.list");
  auto r = run_child(kProbe, {kProbe, "infolist", missing});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.err, "demux_probe: fatal: Failed to open: " + missing + "\n");
}

// Only a frequency line: not the line form, so it is read as an attribute
// file, which it is not.
TEST(InfoListLineForm, FrequencyAloneFallsBackToTheAttributeForm) {
  testsupport::TempDir dir;
  std::string path = dir.file("info.list");
  write_file(path, "TS freq: TIMESTAMP_FREQUENCY=5\n");
  auto r = run_child(kProbe, {kProbe, "infolist", path});
  EXPECT_EQ(r.exit_status, 255);
  // The fatal line is searched for rather than compared with the whole output, so other messages
  // may stand beside it.
  EXPECT_NE(r.err.find("demux_probe: fatal: Failed to read: " + path + "\n"), std::string::npos)
      << r.err;
}

// Several entries are chosen to separate similar sources of a value: num_cores is 4 while "cores"
// holds a single entry, "endian" differs between the first and last address space, and both "k"
// and "a" have a thread called t1. Task 7 leaves out "paused" on purpose.
const char* const kAttributeForm = R"(
timestamp_frequency = 3000000000
unreliable_frequency = yes
num_cores = 4
cpu_major_type = 16
cpu_minor_type = 91
totalFeeOverhead = 5
outerFeeOverhead = -3
tscOffset = 0x100000000
preferredTranslationTmpDir = "/tmp/x"
cores { c0 { n = 1 } }
sourceroots {
  r1 { source_root = "\"/src/q\""; remapped_source_root = "/remap/two" }
  r2 { source_root = "/src/plain" }
}
address_spaces {
  k { name = "kernel"; kernel = yes; ASID = 0xFFFFFFFF; number = 2; uniquifier = 3
      executable = "/k.elf"; endian = "Big"; rewindor = yes; kavro_modifications = no
      threads { t1 { TID = 0x10; name = "idle"; paused = yes } } }
  a { name = "app"; ASID = 5; kavro_modifications = yes; disabled_kavro = "x"
      suppress_fee = "y"; excludedFromGroup = 1; excludedFromSnapshot = on
      threads { t1 { TID = 7; name = "w"; number = 9; delayed_callstack = yes; callstack = "cs" }
                t2 { TID = 8; name = "v"; paused = no } } }
  e { name = "empty"; ASID = 6; kavro_modifications = no; endian = "little" }
}
)";

TEST(InfoListAttributeForm, EveryField) {
  testsupport::TempDir dir;
  std::string path = dir.file("info.list");
  write_file(path, kAttributeForm);
  DemuxTargetState st;
  // The log must exist before the load, as it collects the message that the load reports.
  testsupport::MessageLog log;
  ASSERT_TRUE(DemuxTargetState_loadInfoList(&st, path.c_str()));
  // The task without "paused" is reported and counts as running.
  EXPECT_EQ(log.joined(), "4:\"" + path +
                              ":address_spaces.a.threads.t1\": is missing required int32 "
                              "attribute \"paused\"");
  // 3,000,000,000 is above the largest signed 32-bit value, 2,147,483,647, so a signed 32-bit read
  // on the way would spoil it.
  EXPECT_EQ(st.timestamp_frequency, 3000000000u);
  EXPECT_TRUE(st.unreliable_frequency);
  EXPECT_EQ(st.num_cpus, 4);
  EXPECT_EQ(st.cpu_major_type, 16);
  EXPECT_EQ(st.cpu_minor_type, 91);
  EXPECT_EQ(st.totalFeeOverhead, 5);
  EXPECT_EQ(st.outerFeeOverhead, -3);
  // decoderFeeAdjust is not in the text. It stays 0, and the log above shows that its absence is
  // not reported.
  EXPECT_EQ(st.decoderFeeAdjust, 0);
  // This offset needs 33 bits; cut to 32 it would become 0.
  EXPECT_EQ(st.tscOffset, 0x100000000);
  EXPECT_EQ(str(st.preferredTranslationTmpDir), "/tmp/x");
  EXPECT_FALSE(st.big_endian);  // the last address space with "endian" decides
  ASSERT_EQ(st.num_source_roots, 2);
  // The attribute's value itself contains quotes, written as \" in the file, and they are stripped
  // as in the line form.
  EXPECT_EQ(str(st.source_roots[0]), "/src/q");
  EXPECT_EQ(str(st.source_roots[1]), "/src/plain");
  EXPECT_TRUE(search_dirs_hold("/remap/two"));
  EXPECT_EQ(tasks_of(st),
            "16 4294967295 0 P- idle <null>\n"
            "7 5 9 -D w cs\n"
            "8 5 0 -- v <null>\n");
  // The kernel has no R because its only task is paused. "app" has one because neither of its
  // tasks is, and "empty" has no tasks at all.
  EXPECT_EQ(spaces_of(st),
            "4294967295 3 2 KD---- kernel /k.elf <null> <null>\n"
            "5 0 0 --RGSM app <null> y x\n"
            "6 0 0 ------ empty <null> <null> <null>\n");
}

TEST(InfoListAttributeForm, MissingRequiredAttributesTakeTheirDefaults) {
  testsupport::TempDir dir;
  std::string path = dir.file("info.list");
  // All three sections are present, so the file is accepted, but their entries are empty. Missing
  // attributes are reported and replaced, not fatal; compare the next test, where a whole section
  // is missing.
  write_file(path, "cores {}\nsourceroots { r {} }\naddress_spaces { a { threads { t {} } } }\n");
  DemuxTargetState st;
  testsupport::MessageLog log;
  ASSERT_TRUE(DemuxTargetState_loadInfoListAttributes(&st, path.c_str()));
  EXPECT_EQ(st.cpu_major_type, -1);
  EXPECT_EQ(st.cpu_minor_type, -1);
  // A source root without its path still takes a slot, which holds null, so users of the array
  // must expect that.
  EXPECT_EQ(st.source_roots[0], nullptr);
  EXPECT_EQ(tasks_of(st), "0 0 0 -- <null> <null>\n");
  // R is set because the only task has no "paused" and therefore counts as running.
  EXPECT_EQ(spaces_of(st), "0 0 0 --R--- <null> <null> <null> <null>\n");
  EXPECT_EQ(log.messages().size(), 9u) << log.joined();
}

TEST(InfoListAttributeForm, FatalTexts) {
  testsupport::TempDir dir;
  // Each body leaves out one of the three sections: first cores, then sourceroots, then
  // address_spaces. The other two are present but empty, so only the missing one can cause the
  // refusal.
  const std::string bodies[] = {
      "sourceroots {}\naddress_spaces {}\n",
      "cores {}\naddress_spaces {}\n",
      "cores {}\nsourceroots {}\n",
  };
  for (const std::string& body : bodies) {
    std::string path = dir.file("info.list");
    write_file(path, body);
    auto r = run_child(kProbe, {kProbe, "infolist-attrs", path});
    EXPECT_EQ(r.exit_status, 255) << body;
    EXPECT_EQ(r.err, "demux_probe: fatal: Invalid file format: " + path + "\n") << body;
  }
  std::string broken = dir.file("broken.list");
  // The brace is never closed, so this fails while parsing, with a different text from that of a
  // well-formed file lacking a section.
  write_file(broken, "cores { \n");
  auto r = run_child(kProbe, {kProbe, "infolist-attrs", broken});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("demux_probe: fatal: Failed to read: " + broken + "\n"), std::string::npos)
      << r.err;
}

std::string python_canonical(const std::string& path) {
  auto r = run_child(VANTREL_PYTHON,
                     {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/json_check.py", path});
  // EXPECT is needed here: the ASSERT macros return without a value and do not compile in a
  // function that returns a string.
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  return r.out;
}

// Writes a state as JSON, has Python parse the text independently, then reads the same text back.
// The values sit at the edges of their types, and the second task and address space leave their
// strings null.
TEST(TargetStateJson, RoundTripCheckedByPython) {
  DemuxTargetState st;
  st.allocate(2, 2, 0);
  st.num_cpus = 3;
  st.big_endian = true;
  st.cpu_major_type = 24;
  // Written as the unsigned 4294967295 and read back as -1.
  st.cpu_minor_type = -1;
  st.flat_log = false;
  st.IDE_install_dir = gen_strdup("/opt/ide \"q\"");
  // The number 5 is not part of the JSON, so this task comes back with number 0.
  st.tasks[0] = {0x10, 2, 5, false, gen_strdup("idle"), false, gen_strdup("a;b")};
  // A TID with all 64 bits set is written as -1 and must come back as 18446744073709551615.
  st.tasks[1] = {0xFFFFFFFFFFFFFFFFull, 2, 0, false, nullptr, false, nullptr};
  st.address_spaces[0].aid = 2;
  // Above the signed 32-bit range: it is written as -2147483647 and must return as 2147483649.
  st.address_spaces[0].uniquifier = 0x80000001u;
  st.address_spaces[0].kernel = true;
  st.address_spaces[0].executable = gen_strdup("/k.elf");
  st.address_spaces[0].name = gen_strdup("kernel");
  st.address_spaces[1].aid = 7;
  st.address_spaces[1].supports_dtrace = true;

  JsonValue* json = DemuxTargetState_toJson(&st);
  UTStringBuffer text;
  json_write(&text, json);
  json_free(json);
  testsupport::TempDir dir;
  std::string path = dir.file("state.json");
  write_file(path, text.text());
  EXPECT_EQ(python_canonical(path),
            "{\"Num CPUs\":3,\"BigEndian\":true,\"CPU Major\":24,\"CPU Minor\":4294967295,"
            "\"FlatLog\":false,\"Fake Checksum mismatch AS name\":\"(null)\","
            "\"IDE install dir\":\"/opt/ide \\\"q\\\"\","
            "\"Tasks\":[{\"TID\":16,\"AID\":2,\"Name\":\"idle\",\"Callstack\":\"a;b\"},"
            "{\"TID\":-1,\"AID\":2,\"Name\":\"(null)\",\"Callstack\":\"(null)\"}],"
            "\"Address Spaces\":[{\"AID\":2,\"Uniquifier\":-2147483647,\"Kernel\":true,"
            "\"SupportsDTrace\":false,\"ExecName\":\"/k.elf\",\"Name\":\"kernel\"},"
            "{\"AID\":7,\"Uniquifier\":0,\"Kernel\":false,\"SupportsDTrace\":true,"
            "\"ExecName\":\"(null)\",\"Name\":\"(null)\"}]}");

  UTString err;
  JsonValue* back_json = json_parse_text(text.text(), &err);
  ASSERT_NE(back_json, nullptr) << err.c_str();
  DemuxTargetState back;
  EXPECT_TRUE(DemuxTargetState_fromJson(&back, back_json));
  // The parsed tree is freed before the strings are compared, so the state must hold its own
  // copies of them.
  json_free(back_json);
  EXPECT_EQ(back.num_cpus, 3);
  EXPECT_TRUE(back.big_endian);
  EXPECT_EQ(back.cpu_major_type, 24);
  EXPECT_EQ(back.cpu_minor_type, -1);
  // Null strings do not survive the round trip as null: they are written as the text "(null)" and
  // come back as exactly that text.
  EXPECT_EQ(str(back.fake_checksum_mismatch_AS_name), "(null)");
  EXPECT_EQ(str(back.IDE_install_dir), "/opt/ide \"q\"");
  EXPECT_EQ(tasks_of(back),
            "16 2 0 -- idle a;b\n"
            "18446744073709551615 2 0 -- (null) (null)\n");
  // The last two columns are "<null>" because suppress_fee and disabled_kavro are not written at
  // all, unlike a null name, which returns as "(null)".
  EXPECT_EQ(spaces_of(back),
            "2 2147483649 0 K----- kernel /k.elf <null> <null>\n"
            "7 0 0 -D---- (null) (null) <null> <null>\n");
}

// The first text is accepted without task names, call stacks or an install directory, so those are
// optional. The others fail for a missing "Address Spaces", a task without TID, an address space
// without ExecName, a count given as a string, and a task that is a number instead of an object.
TEST(TargetStateJson, RequiredMembers) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{\"Num CPUs\":1,\"BigEndian\":false,\"CPU Major\":4,\"CPU Minor\":4,\"FlatLog\":true,"
       "\"Tasks\":[{\"TID\":1,\"AID\":2}],\"Address Spaces\":[{\"AID\":2,\"Uniquifier\":0,"
       "\"Kernel\":true,\"SupportsDTrace\":false,\"ExecName\":\"k\"}]}",
       true},
      {"{\"Num CPUs\":1,\"BigEndian\":false,\"CPU Major\":4,\"CPU Minor\":4,\"FlatLog\":true,"
       "\"Tasks\":[]}",
       false},
      {"{\"Num CPUs\":1,\"BigEndian\":false,\"CPU Major\":4,\"CPU Minor\":4,\"FlatLog\":true,"
       "\"Tasks\":[{\"AID\":2}],\"Address Spaces\":[]}",
       false},
      {"{\"Num CPUs\":1,\"BigEndian\":false,\"CPU Major\":4,\"CPU Minor\":4,\"FlatLog\":true,"
       "\"Tasks\":[],\"Address Spaces\":[{\"AID\":2,\"Uniquifier\":0,\"Kernel\":true,"
       "\"SupportsDTrace\":false}]}",
       false},
      {"{\"Num CPUs\":\"1\",\"BigEndian\":false,\"CPU Major\":4,\"CPU Minor\":4,\"FlatLog\":true,"
       "\"Tasks\":[],\"Address Spaces\":[]}",
       false},
      {"{\"Tasks\":[7],\"Address Spaces\":[]}", false},
  };
  for (const Case& c : cases) {
    UTString err;
    JsonValue* json = json_parse_text(c.text, &err);
    // Every text is valid JSON, so a refusal below comes from the state reader and not from the
    // parser.
    ASSERT_NE(json, nullptr) << c.text;
    DemuxTargetState st;
    EXPECT_EQ(DemuxTargetState_fromJson(&st, json), c.ok) << c.text;
    // The caller frees the tree whether or not the state accepted it.
    json_free(json);
  }
}

}  // namespace
