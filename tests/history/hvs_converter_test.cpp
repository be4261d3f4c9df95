// The history converter in child processes against the stand-in history
// writer: scripted declarations and events, checked as the exact entry
// lines of the writer's readable dump. Events are given newest first, as
// the demux core meets them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "history/hvs_converter_run.h"
#include "history/kavro_packet.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

// Takes the left operand by value, so a chain such as kWorld + events + Lines{"close"} builds a
// fresh list and leaves the shared constants untouched. Commands run in the order they are joined,
// so the world must stand on the left. Lines is only an alias of a standard vector, so
// argument-dependent lookup would not find this operator: it has to be visible by ordinary lookup
// where it is used.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Kernel (2) and one application address space (5) with ranges
// [0x100, 0x1FF] and a disabled-KAVRO list; tasks 7 (of 5), the idle task
// of core 0 and a kernel task. "flush" separates the world from the events.
const Lines kWorld = {"as",
                      "-",
                      "2",
                      "0x20002",
                      "0x10002",
                      "kernel",
                      "k.elf",
                      "-",
                      "-",
                      "0",
                      "0",
                      "as",
                      "-",
                      "5",
                      "0x50005",
                      "0x10005",
                      "app",
                      "app.elf",
                      "0x100 0x1ff 0x300",
                      "semaphore sem",
                      "0",
                      "0",
                      "task",
                      "7",
                      "0x70007",
                      "0x1007",
                      "5",
                      "worker",
                      "0",
                      "task",
                      "8",
                      "0x80008",
                      "0x1008",
                      "2",
                      "Idle0",
                      "0",
                      "task",
                      "9",
                      "0x90009",
                      "0x1009",
                      "2",
                      "ktask",
                      "0",
                      "flush"};

// The entry that sets variable 0xffffffff, "Log Enabled" of the kernel (owner 2), to 0. It stands
// before the first entry of many runs and carries the time of that run's newest event, so this
// constant fits only tests whose first time is 100. Tests that begin at another time spell the
// line out.
const std::string kLogEnabledAt100 =
    "entry type=17 time=100 source=0 variable=0xffffffff six=6 owner=2 pc=0x0 task=0 value=0x0";

// Plays events against kWorld and closes the history. kWorld ends in "flush", so the declarations'
// entries land in earlier segments and r.events holds only what the events caused. A test that
// declares more entities puts its own "flush" into events: runConverter keeps the segment before
// the last flush, so those declarations drop out as well. With fatal set, the child must exit with
// 1 and runs without leak detection.
ConvRun run(const Lines& events, const ConvTarget& target = {}, bool fatal = false) {
  // The directory is needed only while the child runs and its dump is read back. ConvRun holds its
  // texts by value, so the result stays usable after this local directory object is gone.
  TempDir dir;
  ConvRun r = runConverter(dir, target, kWorld + events + Lines{"close"}, fatal);
  // EXPECT and not ASSERT: a fatal gtest assertion returns without a value and does not compile in
  // a function that returns ConvRun. The child's error output is attached, as the caller often
  // sees only a missing entry.
  EXPECT_EQ(r.child.exit_status, fatal ? 1 : 0) << r.child.err;
  return r;
}

// Reads a golden file byte for byte; binary mode keeps its line ends as they are. A file that
// cannot be opened gives an empty string, so a wrong name shows up as a mismatch with the expected
// text and not as an error of its own.
std::string readGolden(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/history/golden/" + name,
                   std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

// --- set-up ---

TEST(HvsConverterInit, SetUpEntriesInOrder) {
  TempDir dir;
  // Without kWorld the explicit "flush" closes the first segment, so r.setup holds exactly what
  // the set-up wrote and the segment between it and the closing flush is empty.
  ConvRun r = runConverter(dir, {}, {"flush", "close"});
  ASSERT_EQ(r.child.exit_status, 0) << r.child.err;
  std::string text;
  // Every line gets a newline, the last one too, so the golden file must also end in one.
  // Comparing one joined text checks the order and the number of the entries along with their
  // content.
  for (const std::string& l : r.setup) text += l + "\n";
  EXPECT_EQ(text, readGolden("converter_setup.txt"));
  EXPECT_TRUE(r.events.empty());
  // With "IgnoreInfoList" on (its default) no "info.list" is needed.
  EXPECT_EQ(r.child.out, "initialized=1 shift=15\n");
}

TEST(HvsConverterInit, ASecondSetUpReleasesTheFirst) {
  // A service is set up again for every Init: the first converter's
  // entities, decoders and cores go before the second starts (the leak
  // checker fails the probe otherwise).
  TempDir dir;
  // The words after the second "init" follow the argument order that runConverter uses: directory,
  // writer directory, cores, frequency, number of options. The "0" says that no option follows, so
  // the next word, "close", is read as a command again. The "info" before the first "close" gives
  // the first converter some work to release.
  ConvRun r = runConverter(dir, {},
                           kWorld + Lines{"info", "50", "0x70007", "0", "0x1007", "0", "1", "w",
                                          "close", "init", dir.path(), VANTREL_HVS_STANDIN_DIR,
                                          "1", "1000000", "0", "close"});
  // The fatal flag stays false, so the run is not given detect_leaks=0; anything the first
  // converter leaves behind turns into a non-zero exit status here.
  EXPECT_EQ(r.child.exit_status, 0) << r.child.err;
}

// The shift is the smallest number of doublings that brings the frequency to 2^34 = 17179869184 or
// above. 17179869184 itself needs none, while one less needs a doubling and gives 34359738366. For
// 1000000, 14 doublings give 16384000000, still too low, and 15 give 32768000000. That 15 is the
// shift of the runs with the default target, and the time tests rely on it.
TEST(HvsConverterInit, SubTickShiftScalesTheFrequency) {
  struct Case {
    uint64_t frequency;
    std::string shift, time_base;
  } cases[] = {
      {17179869184ull, "0",
       "frequency=17179869184 seconds=0 fraction=0x0 timestamp=0 subtick_shift=0"},
      {30000000000ull, "0",
       "frequency=30000000000 seconds=0 fraction=0x0 timestamp=0 subtick_shift=0"},
      {17179869183ull, "1",
       "frequency=34359738366 seconds=0 fraction=0x0 timestamp=0 subtick_shift=1"},
      // The lowest frequency taken: 2^5 doubled 29 times.
      {32, "29", "frequency=17179869184 seconds=0 fraction=0x0 timestamp=0 subtick_shift=29"},
      {1000000, "15", "frequency=32768000000 seconds=0 fraction=0x0 timestamp=0 subtick_shift=15"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ConvTarget t;
    t.frequency = c.frequency;
    ConvRun r = runConverter(dir, t, {"close"});
    EXPECT_EQ(r.child.out, "initialized=1 shift=" + c.shift + "\n");
    // The newline at the end belongs to the pattern: without it "subtick_shift=1" would also match
    // an entry that says 15.
    EXPECT_THAT(r.dump, HasSubstr("entry type=0 time=0 source=1 " + c.time_base + "\n"));
  }
}

TEST(HvsConverterInit, OverheadsWhenTheLibraryTakesType29) {
  // Expected as the very last set-up entry. The loop below compares it with r.setup.back(), so an
  // entry added after it in the set-up would break this test even though the overheads are still
  // written.
  const std::string overheads =
      "entry type=29 time=0 source=1 total_fee_overhead=1 outer_fee_overhead=2 "
      "decoder_fee_adjust=3";
  struct Case {
    std::string max_entry_type;
    bool written;
  } cases[] = {{"30", true}, {"31", true}, {"29", false}};
  // The limit is exclusive: with 30 or 31 the library takes type 29, with 29 it does not. The
  // negative case therefore checks that another entry stands at the end, not that the set-up
  // failed.
  for (const Case& c : cases) {
    TempDir dir;
    ConvTarget t;
    t.options = {"StandinMaxEntryType=" + c.max_entry_type, "adjust"};
    ConvRun r = runConverter(dir, t, {"flush", "close"});
    // ASSERT, because the next line calls back() on the set-up entries; after a failed child there
    // may be no dump and so nothing to take the last element of.
    ASSERT_EQ(r.child.exit_status, 0) << r.child.err;
    EXPECT_EQ(r.setup.back() == overheads, c.written) << r.setup.back();
  }
}

// Set-ups that must end in a fatal error. No number of doublings lifts a frequency of 0 to the
// needed minimum. "-ZIgnoreInfoList" switches off an option that is on by default, and the fresh
// directory holds no "info.list", so the search for it fails.
TEST(HvsConverterInit, RefusedSetUps) {
  struct Case {
    uint64_t frequency;
    Lines options;
    std::string message;
  } cases[] = {
      {0, {}, "fatal: timestamp frequency of 0 Hz cannot be scaled: the lowest is 32 Hz"},
      {1000000, {"-ZIgnoreInfoList"}, "fatal: info.list not found"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ConvTarget t;
    t.frequency = c.frequency;
    t.options = c.options;
    // The last argument switches leak detection off for the child, which here leaves through the
    // fatal path; the expected status is then the converter's own 1.
    ConvRun r = runConverter(dir, t, {"close"}, true);
    EXPECT_EQ(r.child.exit_status, 1) << c.message;
    EXPECT_THAT(r.child.err, HasSubstr(c.message));
  }
}

// An info list in its line form, with CR LF line ends that must not reach the names: "kern\r"
// would differ from the expected "kern". "Number: 0x5" gives entity 5, "Rewindor: yes" gives
// rewindor=1, and the task line carries the thread id 0x1007 and the name, while its own number 7
// stands on the next line. The line "Something else" adds no entry among those checked.
TEST(HvsConverterInit, LineFormInfoListWithCrLf) {
  TempDir dir;
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the child opens it; a named stream would have to be closed by hand first.
  std::ofstream(dir.file("info.list"), std::ios::binary)
      << "Kernel: kern\r\nASID: 0x10002\r\nAddress size: 4\r\n"
         "Address space: app\r\n  Number: 0x5\r\nASID: 0x10005\r\nRewindor: yes\r\n"
         "Suppress FEE: 0x100 0x1ff\r\nAddress size: 4\r\n"
         "Task: 0x1007 worker\r\nNumber: 7\r\nBuffer: 1\r\n"
         "Something else\r\n";
  ConvTarget t;
  // One core means a single "Kernel (Core N)" pseudo-task in the kernel's declaration, which keeps
  // the compared tail at eight entries.
  t.cores = 1;
  t.options = {"-ZIgnoreInfoList"};
  ConvRun r = runConverter(dir, t, {"flush", "close"});
  ASSERT_EQ(r.child.exit_status, 0) << r.child.err;
  // Only the last eight entries are compared, from the kernel's address space on. What the set-up
  // writes before them is the matter of the golden file in SetUpEntriesInOrder.
  Lines tail(r.setup.end() - 8, r.setup.end());
  EXPECT_THAT(
      tail,
      ElementsAre(
          "entry type=1 time=0 source=1 entity=2 aid=0x10002 name=\"kern\" executable=none "
          "encapsulation=0x10002 rewindor=0",
          "entry type=13 time=0 source=1 subject_kind=6 subject=0x2 format=0 owner=0 property=2 "
          "value=0x1",
          "entry type=3 time=0 source=1 variable=0xffffffff owner=2 format=6 name=\"Log Enabled\" "
          "var_type=7 one=1 log_enabled=1",
          "entry type=13 time=0 source=1 subject_kind=0 subject=0xffffffff format=6 owner=2 "
          "property=1 value=0x1",
          "entry type=13 time=0 source=1 subject_kind=0 subject=0xffffffff format=6 owner=2 "
          "property=5 value=0x1",
          "entry type=4 time=0 source=1 task=4294967295 owner=2 name=\"Kernel (Core 0)\" "
          "group=0xc001 tid=0x0 info4=0 idle=0 special=1 user=0 one=1 encapsulation=0x0",
          "entry type=1 time=0 source=1 entity=5 aid=0x10005 name=\"app\" executable=none "
          "encapsulation=0x10005 rewindor=1",
          "entry type=4 time=0 source=1 task=7 owner=5 name=\"worker\" group=0xc001 tid=0x1007 "
          "info4=0 idle=0 special=0 user=1 one=1 encapsulation=0x0"));
  // The file's reading ends in a flush of the writer.
  EXPECT_THAT(r.dump, HasSubstr("encapsulation=0x0\nflush\n"));
}

// --- entities and packets ---

TEST(HvsConverterEntities, LowerSlotWinsASharedEncapsulationId) {
  // Task 12 is declared with packet id 0x1007, which task 7 already has. The packet must go to the
  // lower number, so the function entry names entity 7. The "flush" after the declaration keeps
  // the entries of the twin out of r.events. The second packet, 0x4444, belongs to no entity: it
  // costs a warning and adds no entry.
  ConvRun r =
      run({"task", "12", "0xC", "0x1007", "5",  "twin",  "0",     "flush", "packet", "0x1007",
           "use",  "7",  "t",   "100",    "pc", "0x400", "enter", "-",     "packet", "0x4444"});
  EXPECT_THAT(r.events, ElementsAre(kLogEnabledAt100,
                                    "entry type=20 time=100 source=0 entity=7 call=0 address=0x400 "
                                    "label=?0x0"));
  EXPECT_THAT(r.child.err, HasSubstr("warning: unmatched packet id 0x4444 in .edd"));
}

TEST(HvsConverterEntities, AddressSpaceEndsWithItsLastTask) {
  // Task 7 is the only task of address space 5. The record of the space at 300 writes no entry of
  // its own; the end of the space is written when its task ends at 250, directly after the task's
  // own end and with the same time. Expecting 300 for the space would be wrong.
  ConvRun r =
      run({"packet", "0x1007",  "use",  "7",   "info", "300", "5",      "1", "0x10005", "8",
           "0",      "app",     "info", "250", "7",    "5",   "0x1007", "8", "0",       "worker",
           "packet", "0x10005", "info", "200", "99",   "1",   "0",      "8", "0",       "gone"});
  EXPECT_THAT(r.events,
              ElementsAre("entry type=17 time=250 source=0 variable=0xffffffff six=6 owner=2 "
                          "pc=0x0 task=0 value=0x0",
                          "entry type=12 time=250 source=1 link=3 target_kind=4 target=0x7 "
                          "format=0 owner=0",
                          "entry type=12 time=250 source=1 link=3 target_kind=1 target=0x5 "
                          "format=0 owner=0"));
  // Both are gone: their packets no longer match.
  EXPECT_THAT(r.child.err, HasSubstr("warning: unmatched packet id 0x10005 in .edd"));
  // The record at 200 names entity 99, which was not declared. It is answered with a warning, and
  // no link entry appears for it.
  EXPECT_THAT(r.child.err, HasSubstr("warning: saw creation of unknown entity"));
}

TEST(HvsConverterEntities, TaskStartsAtItsFirstTimedRecord) {
  // Task 12 is not in kWorld: its first record, at 300, declares it. The declaration itself has
  // time 0, and the start is a separate link entry at 300. The pairs that follow check that a
  // repeated notice adds no second link: the record at 310, the log start at 335 and the pending
  // flush at 350 leave no link entry with their times.
  ConvRun r = run({"packet",
                   "0x1007",
                   "use",
                   "7",
                   "info",
                   "300",
                   "12",
                   "5",
                   "0x100C",
                   "0x41",
                   "1",
                   "fresh",
                   "info",
                   "310",
                   "12",
                   "5",
                   "0x100C",
                   "0x41",
                   "1",
                   "fresh",
                   "as",
                   "320",
                   "5",
                   "0",
                   "0",
                   "-",
                   "-",
                   "-",
                   "-",
                   "0",
                   "0",
                   "logstart",
                   "7",
                   "330",
                   "logstart",
                   "7",
                   "335",
                   "flushpending",
                   "2",
                   "340",
                   "flushpending",
                   "2",
                   "350"});
  EXPECT_THAT(
      r.events,
      ElementsAre("entry type=4 time=0 source=1 task=12 owner=5 name=\"fresh\" group=0xc001 "
                  "tid=0x100c info4=0 idle=0 special=0 user=1 one=1 encapsulation=0x100c",
                  "entry type=13 time=0 source=1 subject_kind=2 subject=0xc format=0 owner=0 "
                  "property=10 value=0x1",
                  "entry type=17 time=300 source=0 variable=0xffffffff six=6 owner=2 pc=0x0 "
                  "task=0 value=0x0",
                  "entry type=12 time=300 source=1 link=7 target_kind=4 target=0xc format=0 "
                  "owner=0",
                  "entry type=13 time=0 source=1 subject_kind=2 subject=0xc format=0 owner=0 "
                  "property=12 value=0x1",
                  "entry type=12 time=320 source=1 link=7 target_kind=1 target=0x5 format=0 "
                  "owner=0",
                  "entry type=13 time=330 source=1 subject_kind=2 subject=0x7 format=0 owner=0 "
                  "property=11 value=0x1",
                  "entry type=12 time=330 source=1 link=1 target_kind=20 target=0x7 format=0 "
                  "owner=0",
                  "entry type=12 time=340 source=1 link=1 target_kind=3 target=0xffffffff "
                  "format=6 owner=2"));
}

TEST(HvsConverterEntities, SuppressedRangesKeepInclusivePairs) {
  // 0x100 0x1ff 0x300: one pair [0x100, 0x1FF]; the odd 0x300 is ignored.
  // Task records' addresses are taken with bits 0 and 1 set.
  ConvRun r = run({"fee",   "7",   "100", "0x1fc", "1",     "fee",   "7",   "110", "0xfc",
                   "1",     "fee", "7",   "120",   "0x100", "1",     "fee", "7",   "130",
                   "0x2fc", "0",   "fee", "7",     "140",   "0x300", "0"});
  // The size must hold before the elements are indexed below. No "Log Enabled" entry is counted
  // here: "fee" records alone do not bring one about.
  ASSERT_EQ(r.events.size(), 3u);
  for (const std::string& e : r.events) EXPECT_THAT(e, HasSubstr("type=20"));
  EXPECT_THAT(r.events[0], HasSubstr("time=110 source=0 entity=7 call=0 address=0xff"));
  EXPECT_THAT(r.events[1], HasSubstr("time=130 source=0 entity=7 call=1 address=0x2ff"));
  EXPECT_THAT(r.events[2], HasSubstr("time=140 source=0 entity=7 call=1 address=0x303"));
  // Declined entries gave their slots back: exactly three were handed over.
  EXPECT_THAT(r.dump, HasSubstr("data count=3\n"));
}

TEST(HvsConverterEntities, RangeTextsThatAreNotNumbers) {
  // Two more address spaces, each with one task. The range text of space 6 stops being a number at
  // "0x1ffz", after 0x100 was read, so its task 11 still gets its entry for 0x150, written as
  // 0x153. Space 10 has "*" as its range text, so the entry of task 12 at 0x4000 must be missing.
  ConvRun r =
      run({"as",      "-",   "6",   "0x60006", "0x10006", "odd",  "odd.elf", "0x100 0x1ffz 0x300",
           "-",       "0",   "0",   "task",    "11",      "0xB",  "0x100B",  "6",
           "t11",     "0",   "as",  "-",       "10",      "0xA",  "0x1000A", "all",
           "all.elf", "*",   "-",   "0",       "0",       "task", "12",      "0xC",
           "0x100C",  "10",  "t12", "0",       "fee",     "11",   "100",     "0x150",
           "1",       "fee", "12",  "110",     "0x4000",  "1"});
  EXPECT_THAT(r.child.err,
              HasSubstr("error: Error parsing suppressed ranges: 0x100 0x1ffz 0x300\n"));
  // One number read before the error: no pair, nothing suppressed. "*"
  // suppresses everything and marks the address space's tasks.
  EXPECT_THAT(r.dump, HasSubstr("entry type=20 time=100 source=0 entity=11 call=0 address=0x153"));
  // Searched in the whole dump and not only in the events, so that an entry for task 12 would be
  // found wherever it was written.
  EXPECT_THAT(r.dump, Not(HasSubstr("entity=12 call=0")));
  EXPECT_THAT(r.dump, HasSubstr("entry type=13 time=0 source=1 subject_kind=2 subject=0xc "
                                "format=0 owner=0 property=9 value=0x1"));
}

TEST(HvsConverterEntities, StackDumpsWrittenNewestLast) {
  // Address space 6 is first declared without an executable, so the dump of its task 11 is held
  // back. Task 7's dump comes later but is written first; the second declaration of space 6, now
  // with "other.elf", releases the three frames of task 11. Each dump is written in the reverse of
  // the order given: 0xa, 0xb, 0xc come out as 0xc, 0xb, 0xa.
  ConvRun r =
      run({"as",    "-",         "6",     "0x60006", "0x10006", "other",  "-",       "-",
           "-",     "0",         "0",     "task",    "11",      "0x11",   "0x100B",  "6",
           "lazy",  "0",         "flush", "stack",   "0x100B",  "3",      "0xa",     "0",
           "0xb",   "1",         "0xc",   "0",       "stack",   "0x1007", "2",       "0x150",
           "0",     "0x900",     "0",     "as",      "-",       "6",      "0x60006", "0x10006",
           "other", "other.elf", "-",     "-",       "0",       "0"});
  // A frame is written with call=2, or with call=7 in two cases seen here: 0xb was given with the
  // flag 1, and 0x150 lies in the suppressed range [0x100, 0x1ff] of address space 5. A suppressed
  // frame is thus marked and not dropped, unlike a suppressed function entry.
  EXPECT_THAT(r.events,
              ElementsAre("entry type=20 time=0 source=1 entity=7 call=2 address=0x900 label=?0x0",
                          "entry type=20 time=0 source=1 entity=7 call=7 address=0x150 label=?0x0",
                          "entry type=13 time=0 source=1 subject_kind=2 subject=0x7 format=0 "
                          "owner=0 property=10 value=0x0",
                          "entry type=1 time=0 source=1 entity=6 aid=0x10006 name=?0x0 "
                          "executable=\"other.elf\" encapsulation=0x10006 rewindor=0",
                          "entry type=20 time=0 source=1 entity=11 call=2 address=0xc label=?0x0",
                          "entry type=20 time=0 source=1 entity=11 call=7 address=0xb label=?0x0",
                          "entry type=20 time=0 source=1 entity=11 call=2 address=0xa label=?0x0"));
}

// One core keeps the expected pseudo-task number simple. The numbers given out at run time follow
// those of the kernel pseudo-tasks, which start at 4294967295 for core 0; the first free one is
// 4294967296 with one core and 4294967297 with two, as the interrupt tests show.
TEST(HvsConverterEntities, ProceduresAndKernelFunctionEntriesOutsideTasks) {
  ConvTarget one;
  one.cores = 1;
  // "proc" writes its entry at time 0 without "Log Enabled" in front. The first "nontask" record,
  // at 400, brings that entry and the declaration of the core's non-task entity; the second, at
  // 410, reuses the entity and adds only its own exit.
  ConvRun r = run({"proc", "0x3002", "main", "0x1000", "0x1080", "nontask", "400", "0", "0x4000",
                   "1", "nontask", "410", "0", "0x4004", "0"},
                  one);
  EXPECT_THAT(
      r.events,
      ElementsAre(
          "entry type=5 time=0 source=1 name=\"main\" owner=0 executable=?0x3002 start=0x1000 "
          "end=0x1080",
          "entry type=17 time=400 source=0 variable=0xffffffff six=6 owner=2 pc=0x0 task=0 "
          "value=0x0",
          "entry type=4 time=400 source=1 task=4294967296 owner=2 name=\"Core 0 Non-task FEE\" "
          "group=0xc001 tid=0x0 info4=0 idle=0 special=0 user=1 one=1 encapsulation=0x0",
          "entry type=20 time=400 source=0 entity=4294967296 call=0 address=0x4000 label=?0x0",
          "entry type=20 time=410 source=0 entity=4294967296 call=1 address=0x4004 label=?0x0"));
}

// --- scheduling, kernel calls, locks ---

TEST(HvsConverterScheduling, KernelCallsAndLockStatesOfTheSelectedTask) {
  // The lock states are written only with this option; LockWaitsInTheCoreSignal ends with the case
  // without it.
  ConvTarget t;
  t.options = {"-XExtendedCoreLockState"};
  // Time runs backwards, so a record is judged by what was read before it, which happened later.
  // At 500 no task is known to run, so the lock is "Owned by Kernel"; after the undispatch of task
  // 7 at 490, the same "got" at 480 names worker@app. The enqueue at 400 gives 0x1200, as a select
  // of task 7 was read before it; in WakerTransfersAndTransferRecords, without one, it gives
  // 0x200.
  ConvRun r = run({"packet",     "0",      "use",
                   "4096",       "t",      "500",
                   "got",        "t",      "490",
                   "undispatch", "7",      "t",
                   "480",        "got",    "t",
                   "470",        "kret",   "sem_take(s1) = 0",
                   "t",          "460",    "tkret",
                   "res 5",      "7",      "t",
                   "450",        "kcall",  "sem_take(s1)",
                   "t",          "440",    "rel",
                   "t",          "430",    "deselect",
                   "7",          "t",      "420",
                   "select",     "7",      "t",
                   "410",        "select", "8",
                   "t",          "400",    "enqueue",
                   "7"},
                  t);
  EXPECT_EQ(r.child.out, "initialized=1 shift=15\nas=5\nas=5\n");
  // The result "res 5" was given at 460 but appears at 450, after the kernel call: the task's
  // result is held until the call it belongs to is read, and is then written with the call's time.
  // The text from "kret" at 470 is written at once. The signal number 0x1000000000000 belongs to
  // core 0; core 1 has the next one.
  EXPECT_THAT(
      r.events,
      ElementsAre(
          "entry type=17 time=500 source=0 variable=0xffffffff six=6 owner=2 pc=0x0 task=0 "
          "value=0x0",
          "entry type=27 time=500 source=0 signal=0x1000000000000 two=2 format=6 state=\"Owned "
          "by Kernel\" loaned=0 owner=0xffffffff",
          "entry type=26 time=490 source=0 core=0 kind=0x1 value=0x7",
          "entry type=24 time=490 source=0 task=7 status=0x4000 core=0",
          "entry type=27 time=480 source=0 signal=0x1000000000000 two=2 format=6 state=\"Owned "
          "by worker@app\" loaned=0 owner=0x22",
          "entry type=22 time=470 source=0 entity=7 kind=4 text=\"sem_take(s1) = 0\"",
          "entry type=24 time=470 source=0 task=7 status=0x2000 core=0",
          "entry type=23 time=450 source=0 task=7 label=\"Kernel Call\" call=\"sem_take(s1)\" "
          "one=1",
          "entry type=24 time=450 source=0 task=7 status=0x4000 core=0",
          "entry type=22 time=450 source=0 entity=7 kind=9 text=\"res 5\"",
          "entry type=27 time=440 source=0 signal=0x1000000000000 two=2 format=6 state=none "
          "loaned=0 owner=0xffffffff",
          "entry type=26 time=430 source=0 core=0 kind=0x1 value=0x7",
          "entry type=24 time=430 source=0 task=7 status=0x2000 core=0",
          "entry type=26 time=420 source=0 core=0 kind=0x0 value=0x0",
          "entry type=24 time=420 source=0 task=7 status=0x1000 core=0",
          // The idle task: no core event, but its status.
          "entry type=24 time=410 source=0 task=8 status=0x1000 core=0",
          "entry type=24 time=400 source=0 task=7 status=0x1200 core=0"));
}

// Sends raw records through the decoder instead of the scripted "kcall" and "kret". The same bytes
// are run twice, once with task 7 made current by a deselect and once with no task known, and only
// the first may name a kernel call.
TEST(HvsConverterScheduling, KernelCallRecordsOfACorePacketReachTheSelectedTaskOnly) {
  // Core 0's packet for the 64-bit kernel program, little-endian, oldest
  // record first; each record is its value, a 32-bit time and the 64-bit
  // descriptor: 713 (kernel call, 4-byte value 412) at 450, then 718
  // (kernel return, 8-byte value: call 413 in the upper half, result 7 in
  // the lower) at 460.
  const std::string packet =
      "9c010000"
      "c2010000"
      "c902000000000000"
      "070000009d010000"
      "cc010000"
      "ce02000000000000";
  struct Case {
    const char* name;
    Lines before;
    std::vector<std::string> kernel;  // the events naming a kernel call
  } cases[] = {
      {"task selected",
       // Read newest first: a deselect makes 7 the task running before it.
       {"packet", "0", "use", "4096", "t", "500", "deselect", "7"},
       {"entry type=22 time=460 source=0 entity=7 kind=4 text=\"Call 413 = 7\"",
        "entry type=23 time=450 source=0 task=7 label=\"Kernel Call\" call=\"Call 412\" "
        "one=1"}},
      {"no task selected", {"packet", "0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted commands come first because they stand for later times; the packet's records at
    // 460 and 450 are then read as what happened before the deselect at 500. With "bytes" in front
    // there would be no selected task yet.
    ConvRun r = run(c.before + Lines{"bytes", "0", packet});
    std::vector<std::string> kernel;
    // Keeps only the entries that mention a call, so the core and status entries the deselect
    // causes need no listing. The comparison below still fixes the order: the return at 460 before
    // the call at 450, as the records are read from the end of the packet.
    for (const std::string& e : r.events)
      if (e.find("Call") != std::string::npos) kernel.push_back(e);
    EXPECT_EQ(kernel, c.kernel);
  }
}

// All events share the time 100, so the order of the entries alone tells which event caused which.
// Both options are needed: one for the lock states, the other for the kind 0xc000 entries, which
// carry the values 0x33 and 0x44 given to "wait-end" and "wait-abort".
TEST(HvsConverterScheduling, LockWaitsInTheCoreSignal) {
  ConvTarget t;
  t.options = {"-XExtendedCoreLockState", "-XLockInCoreSignals"};
  ConvRun r = run({"packet", "1", "use", "4097", "t", "100", "wait-end", "0x33", "undispatch", "9",
                   "wait-begin", "lend-begin", "lend-end", "wait-abort", "0x44"},
                  t);
  // The common head of the lock states of core 1; the last digit of the signal number is the core.
  // The "loaned" field is 1 while the task waits or lends and 0 again once it owns the lock.
  const std::string lock = "entry type=27 time=100 source=0 signal=0x1000000000001 two=2 format=6 ";
  EXPECT_THAT(
      r.events,
      ElementsAre(kLogEnabledAt100, lock + "state=\"Owned by Kernel\" loaned=0 owner=0xffffffff",
                  "entry type=26 time=100 source=0 core=1 kind=0xc000 value=0x33",
                  "entry type=26 time=100 source=0 core=1 kind=0x1 value=0x9",
                  "entry type=24 time=100 source=0 task=9 status=0x4000 core=1",
                  lock + "state=\"Waiting in ktask@kernel\" loaned=1 owner=0x22",
                  "entry type=26 time=100 source=0 core=1 kind=0x0 value=0x0",
                  lock + "state=\"Loaned by ktask@kernel\" loaned=1 owner=0x22",
                  lock + "state=\"Owned by ktask@kernel\" loaned=0 owner=0x22",
                  lock + "state=none loaned=0 owner=0xffffffff",
                  lock + "state=\"Owned by ktask@kernel\" loaned=0 owner=0x22",
                  "entry type=26 time=100 source=0 core=1 kind=0xc000 value=0x44"));
  // Without the extended lock state nothing at all.
  EXPECT_TRUE(run({"packet", "1", "use", "4097", "t", "100", "wait-end", "0x33", "got", "rel"})
                  .events.empty());
}

// The counterpart to the select of task 8 at 410 in KernelCallsAndLockStatesOfTheSelectedTask.
// There the idle task leaves only a status entry; with the option the core entry of kind 0 comes
// in front of it.
TEST(HvsConverterScheduling, IdleSelectShowsOnTheCoreOnlyWithShowAllTasks) {
  ConvTarget t;
  t.options = {"-XShowAllTasks"};
  ConvRun r = run({"packet", "0", "use", "4096", "t", "100", "select", "8"}, t);
  EXPECT_THAT(r.events, ElementsAre(kLogEnabledAt100,
                                    "entry type=26 time=100 source=0 core=0 kind=0x0 value=0x0",
                                    "entry type=24 time=100 source=0 task=8 status=0x1000 core=0"));
}

TEST(HvsConverterScheduling, WakerTransfersAndTransferRecords) {
  // The enqueue of task 7 is read while task 9 is the running one, so 9 is taken as its waker.
  // Both the enqueue and the explicit transfer end in a pair of type 25 entries with first and
  // second swapped. The kinds fall from 3 to 0 because the later half of a transfer is read first.
  ConvRun r = run({"packet", "0", "use", "4096", "t", "100", "undispatch", "9", "enqueue", "7",
                   "transfer", "7", "9"});
  EXPECT_THAT(
      r.events,
      ElementsAre(kLogEnabledAt100, "entry type=26 time=100 source=0 core=0 kind=0x1 value=0x9",
                  "entry type=24 time=100 source=0 task=9 status=0x4000 core=0",
                  "entry type=24 time=100 source=0 task=7 status=0x200 core=0",
                  "entry type=25 time=100 source=0 first=7 second=9 kind=3 core=0",
                  "entry type=25 time=100 source=0 first=9 second=7 kind=2 core=0",
                  "entry type=25 time=100 source=0 first=9 second=7 kind=1 core=0",
                  "entry type=25 time=100 source=0 first=7 second=9 kind=0 core=0"));
}

TEST(HvsConverterScheduling, StatusFiveWaitsForItsCause) {
  // Status 5 alone does not say why the task stopped, so nothing is written until CAUSE 0x2001
  // arrives, and then 0x33. Status 3 is complete and is written as 0x3 at once; the CAUSE 0x2002
  // after it finds nothing waiting and adds no third status.
  ConvRun r = run({"packet", "0x1007", "use", "7",     "t",     "100",    "value", "ID",
                   "7",      "status", "5",   "value", "CAUSE", "0x2001", "value", "ID",
                   "7",      "status", "3",   "value", "CAUSE", "0x2002"});
  EXPECT_THAT(r.events, ElementsAre(kLogEnabledAt100,
                                    "entry type=24 time=100 source=0 task=7 status=0x33 core=0",
                                    "entry type=24 time=100 source=0 task=7 status=0x3 core=0"));
}

// The table that turns a cause into the status written for a waiting status 5. Neither of the two
// codes outside the 0x2000 group has a status of its own, both give 0x3a. Within the group the
// status depends on the exact code, so neighbours such as 0x2001 and 0x2002 differ.
TEST(HvsConverterScheduling, CauseCodes) {
  struct Case {
    std::string cause, status;
  } cases[] = {{"0x1000", "0x3a"}, {"0x3001", "0x3a"}, {"0x2001", "0x33"}, {"0x2002", "0x3b"},
               {"0x2000", "0x32"}, {"0x2006", "0x6"},  {"0x2003", "0x5"}};
  for (const Case& c : cases) {
    // A run of its own for every cause, so no status waiting from one case can be answered by the
    // cause of the next.
    ConvRun r = run({"packet", "0x1007", "use", "7", "t", "100", "value", "ID", "7", "status", "5",
                     "value", "CAUSE", c.cause});
    EXPECT_THAT(r.events, ElementsAre(kLogEnabledAt100,
                                      "entry type=24 time=100 source=0 task=7 status=" + c.status +
                                          " core=0"))
        << c.cause;
  }
}

// --- interrupts ---

TEST(HvsConverterInterrupts, SameInterruptNestedTwice) {
  // Read backwards, an interrupt's end pushes it on the core's stack and its start pops it. The
  // depth shows in the status: 0x51 after the end at 300, 0x52 after the one at 200, 0x51 again
  // after the start at 150 and 0x50 when the start at 100 empties the stack. The interrupt's
  // entity is declared once, at its first end.
  ConvRun r =
      run({"packet", "0",   "use",      "4096", "t",    "300", "irq-end",  "5",        "tick",
           "t",      "200", "irq-end",  "5",    "tick", "t",   "150",      "irq-user", "5",
           "t",      "100", "irq-user", "5",    "t",    "90",  "irq-user", "5"});
  EXPECT_THAT(
      r.events,
      ElementsAre(
          "entry type=17 time=300 source=0 variable=0xffffffff six=6 owner=2 pc=0x0 task=0 "
          "value=0x0",
          "entry type=4 time=300 source=1 task=4294967297 owner=2 name=\"tick on Core 0\" "
          "group=0xc001 tid=0x5 info4=0 idle=0 special=0 user=0 one=1 encapsulation=0x5",
          "entry type=13 time=300 source=1 subject_kind=2 subject=0x100000001 format=0 owner=0 "
          "property=4 value=0xc001",
          "entry type=13 time=300 source=1 subject_kind=2 subject=0x100000001 format=0 owner=0 "
          "property=0 value=0x1",
          "entry type=26 time=300 source=0 core=0 kind=0x2 value=0x100000001",
          "entry type=24 time=300 source=0 task=4294967297 status=0x51 core=0",
          "entry type=26 time=200 source=0 core=0 kind=0x2 value=0x100000001",
          "entry type=24 time=200 source=0 task=4294967297 status=0x52 core=0",
          // The popped copy is the new top itself: no status for it.
          "entry type=26 time=150 source=0 core=0 kind=0x0 value=0x0",
          "entry type=24 time=150 source=0 task=4294967297 status=0x51 core=0",
          "entry type=26 time=100 source=0 core=0 kind=0x0 value=0x0",
          "entry type=24 time=100 source=0 task=4294967297 status=0x50 core=0"));
  // The start at 90 met an empty stack: nothing.
}

// The deselect makes task 7 the running one before the interrupt is met. While the interrupt is on
// the stack, task 7 has status 0x30; its start at 90 gives the task 0x4000 back. The task's
// restored status is written before the interrupt's own final 0x50, and the core entry comes
// before both.
TEST(HvsConverterInterrupts, InterruptOfARunningTask) {
  ConvRun r = run({"packet", "0", "use", "4096", "t", "100", "deselect", "7", "irq-end", "5",
                   "tick", "t", "90", "irq-user", "5"});
  EXPECT_THAT(
      r.events,
      ElementsAre(kLogEnabledAt100, "entry type=26 time=100 source=0 core=0 kind=0x1 value=0x7",
                  "entry type=24 time=100 source=0 task=7 status=0x2000 core=0",
                  "entry type=4 time=100 source=1 task=4294967297 owner=2 name=\"tick "
                  "on Core 0\" group=0xc001 tid=0x5 info4=0 idle=0 special=0 user=0 "
                  "one=1 encapsulation=0x5",
                  "entry type=13 time=100 source=1 subject_kind=2 subject=0x100000001 "
                  "format=0 owner=0 property=4 value=0xc001",
                  "entry type=13 time=100 source=1 subject_kind=2 subject=0x100000001 "
                  "format=0 owner=0 property=0 value=0x1",
                  "entry type=26 time=100 source=0 core=0 kind=0x2 value=0x100000001",
                  "entry type=24 time=100 source=0 task=4294967297 status=0x51 core=0",
                  "entry type=24 time=100 source=0 task=7 status=0x30 core=0",
                  "entry type=26 time=90 source=0 core=0 kind=0x0 value=0x0",
                  "entry type=24 time=90 source=0 task=7 status=0x4000 core=0",
                  "entry type=24 time=90 source=0 task=4294967297 status=0x50 core=0"));
}

TEST(HvsConverterInterrupts, NamesOnOneCoreCarryNoSuffix) {
  ConvTarget one;
  one.cores = 1;
  // The first name wins: "Timer" holds against the later "Again" and against the "tick" given with
  // the interrupt's end. Interrupt 6 has no such name and takes "other" from its end record. It is
  // pushed on top of 5, so it gets depth status 0x52 while 5 drops to 0x30, the same status an
  // interrupted task has.
  ConvRun r = run({"packet", "0", "use", "4096", "t", "100", "name-irq", "5", "Timer", "name-irq",
                   "5", "Again", "irq-end", "5", "tick", "irq-end", "6", "other"},
                  one);
  EXPECT_THAT(
      r.events,
      ElementsAre(kLogEnabledAt100,
                  "entry type=4 time=100 source=1 task=4294967296 owner=2 name=\"Timer (INT 5)\" "
                  "group=0xc001 tid=0x5 info4=0 idle=0 special=0 user=0 one=1 encapsulation=0x5",
                  "entry type=13 time=100 source=1 subject_kind=2 subject=0x100000000 format=0 "
                  "owner=0 property=4 value=0xc001",
                  "entry type=13 time=100 source=1 subject_kind=2 subject=0x100000000 format=0 "
                  "owner=0 property=0 value=0x1",
                  "entry type=26 time=100 source=0 core=0 kind=0x2 value=0x100000000",
                  "entry type=24 time=100 source=0 task=4294967296 status=0x51 core=0",
                  "entry type=4 time=100 source=1 task=4294967297 owner=2 name=\"other\" "
                  "group=0xc001 tid=0x6 info4=0 idle=0 special=0 user=0 one=1 encapsulation=0x6",
                  "entry type=13 time=100 source=1 subject_kind=2 subject=0x100000001 format=0 "
                  "owner=0 property=4 value=0xc001",
                  "entry type=13 time=100 source=1 subject_kind=2 subject=0x100000001 format=0 "
                  "owner=0 property=0 value=0x1",
                  "entry type=26 time=100 source=0 core=0 kind=0x2 value=0x100000001",
                  "entry type=24 time=100 source=0 task=4294967297 status=0x52 core=0",
                  "entry type=24 time=100 source=0 task=4294967296 status=0x30 core=0"));
}

// Without the option a callback leaves no trace, not even the "Log Enabled" entry that a first
// written event brings. With it, a callback is handled like an interrupt: it gets an entity on
// first sight, a push at its end and a pop at its start.
TEST(HvsConverterInterrupts, CallbacksOnlyWithShowInterruptCallbacks) {
  Lines events = {"packet", "1",      "use",     "4097",     "t",     "100",
                  "cb-end", "0x8000", "handler", "cb-start", "0x8000"};
  EXPECT_TRUE(run(events).events.empty());
  ConvTarget t;
  t.options = {"-XShowInterruptCallbacks"};
  ConvRun r = run(events, t);
  // Eight entries: "Log Enabled", the declaration with its two properties, core and status for the
  // end, core and status for the start. The size is asserted first because the checks below index
  // entries 1 and 7 directly.
  ASSERT_EQ(r.events.size(), 8u);
  EXPECT_EQ(r.events[1],
            "entry type=4 time=100 source=1 task=4294967297 owner=2 name=\"handler on Core 1\" "
            "group=0xc001 tid=0x8000 info4=0 idle=0 special=0 user=0 one=1 encapsulation=0x8000");
  EXPECT_EQ(r.events[7], "entry type=24 time=100 source=0 task=4294967297 status=0x50 core=1");
}

// --- time ---

TEST(HvsConverterTime, FirstCorrelationOnly) {
  // 2^64 * 123457 / 10^6 by Python's integers: 0x1f9ae0c176577531.
  ConvRun r = run({"packet", "0", "use", "4096", "t", "100", "corr", "1000", "123457", "0x10", "6",
                   "corr", "2000", "5", "0x20", "0"});
  EXPECT_THAT(r.events,
              ElementsAre("entry type=0 time=0 source=1 frequency=0 seconds=1000 "
                          "fraction=0x1f9ae0c176577531 timestamp=524288 subtick_shift=0"));
}

// The same kind of record as in FirstCorrelationOnly, on a target whose frequency is marked
// unreliable: no time entry at all may appear, as seconds could not be tied to its ticks.
TEST(HvsConverterTime, NoCorrelationWithAnUnreliableFrequency) {
  ConvTarget t;
  t.options = {"unreliable"};
  ConvRun r = run({"packet", "0", "use", "4096", "t", "100", "corr", "1000", "5", "0x10", "0"}, t);
  EXPECT_TRUE(r.events.empty());
}

TEST(HvsConverterTime, FractionOfHalfASecondAndPartitionEvents) {
  ConvTarget t;
  t.options = {"-XPartitionEvents"};
  // Half a second is 500000 / 10^6 of 2^64, which is 2^63 or 0x8000000000000000, a value that
  // fails if the fraction is computed in signed or floating arithmetic without care for the top
  // bit. The raw timestamp 1 becomes 1 * 32768. Partition 1 is written as "Start" and partition 0
  // as "Major".
  ConvRun r = run({"packet", "0", "use", "4096", "t", "100", "corr", "7", "500000", "1", "0",
                   "partition", "1", "partition", "0"},
                  t);
  // The events below are values of this variable, so it must already be declared in the set-up; it
  // is looked for there and not in r.events.
  EXPECT_THAT(r.setup, Contains(HasSubstr("type=3 time=0 source=1 variable=0x2000000000001 "
                                          "owner=2 format=6 name=\"Partition Scheduler Events\" "
                                          "var_type=6")));
  EXPECT_THAT(
      r.events,
      ElementsAre("entry type=0 time=0 source=1 frequency=0 seconds=7 "
                  "fraction=0x8000000000000000 timestamp=32768 subtick_shift=0",
                  kLogEnabledAt100,
                  "entry type=18 time=100 source=0 variable=0x2000000000001 six=6 owner=2 pc=0x0 "
                  "task=0 text=\"Start\"",
                  "entry type=18 time=100 source=0 variable=0x2000000000001 six=6 owner=2 pc=0x0 "
                  "task=0 text=\"Major\""));
}

// --- values, variables, function entry/exit ---

TEST(HvsConverterValues, EnterAndLeaveInKernelPacketsAndKernelTasks) {
  // Two cases without function entries: a kernel packet of core 0, and a packet of the kernel task
  // 9. Task 9's depth is counted all the same. The labelled "enter" before the SETJMP_ID leaves
  // that depth at 3, or the difference to the mark at 1 would give one warning and not two.
  ConvRun r = run({"packet", "0",     "use",   "4096",  "t",      "100",        "pc",
                   "0x400",  "enter", "-",     "leave", "packet", "0x1009",     "use",
                   "9",      "t",     "100",   "leave", "value",  "LONGJMP_ID", "0x55",
                   "leave",  "leave", "enter", "lbl",   "value",  "SETJMP_ID",  "0x55"});
  // No entries for either; the kernel task's LEAVEs moved its depth from 1
  // to 3, which the mark set at depth 1 then reports twice.
  EXPECT_THAT(r.events,
              ElementsAre(kLogEnabledAt100,
                          "entry type=22 time=100 source=0 entity=9 kind=9 text=\"WARNING: a "
                          "function prologue was interrupted\"",
                          "entry type=22 time=100 source=0 entity=9 kind=9 text=\"WARNING: a "
                          "function prologue was interrupted\""));
}

TEST(HvsConverterValues, LongjmpMarksAndDestroyedFrames) {
  // The five "leave" words give five exits, three before the mark 0x77 and two after it. At 90 the
  // mark 0x78 is set at depth 3 and the "enter" goes to 2; the mark 0x79 is then set at 2 and the
  // next "enter" goes to 1. Each step goes below the mark just set, and each is written as an
  // "invalid use of longjmp" text in place of a function entry.
  ConvRun r =
      run({"packet", "0x1007",    "use",   "7",          "t",          "100",   "pc",    "0x400",
           "leave",  "leave",     "leave", "value",      "LONGJMP_ID", "0x77",  "leave", "leave",
           "value",  "SETJMP_ID", "0x77",  "value",      "LONGJMP_ID", "0x78",  "t",     "90",
           "enter",  "-",         "value", "LONGJMP_ID", "0x79",       "enter", "-"});
  const std::string exit =
      "entry type=20 time=100 source=0 entity=7 call=1 address=0x400 label=?0x0";
  const std::string prologue =
      "entry type=22 time=100 source=0 entity=7 kind=9 text=\"WARNING: a function prologue was "
      "interrupted\"";
  // Depth 3 at the mark, 5 at SETJMP_ID: two warnings, back to 3. Entering
  // from 3 goes below the next mark (set at 3): a destroyed frame.
  EXPECT_THAT(r.events,
              ElementsAre(kLogEnabledAt100, exit, exit, exit, exit, exit, prologue, prologue,
                          "entry type=22 time=90 source=0 entity=7 kind=9 text=\"WARNING: "
                          "invalid use of longjmp\"",
                          "entry type=22 time=90 source=0 entity=7 kind=9 text=\"WARNING: "
                          "invalid use of longjmp\""));
  // Warned once per run.
  std::string err = r.child.err;
  std::string w = "warning: detected longjmp back to destroyed stack frame";
  // First and last position agree when the text occurs once, but also when it is absent, since
  // both are then npos. The check after this one rules that out.
  EXPECT_EQ(err.find(w), err.rfind(w));
  EXPECT_NE(err.find(w), std::string::npos);
}

TEST(HvsConverterValues, SuppressedAndLabelledEntries) {
  // 0x150 lies inside the suppressed range and 0x1ff is its inclusive last address, so the first
  // "enter" and the "leave" write nothing. At 0x250 the plain entry gets call=0 and the labelled
  // one call=8 with its text. After "logstart" the log of task 7 is taken as not yet running, so
  // the "enter" and "leave" that follow, which are older, are left out.
  ConvRun r =
      run({"packet", "0x1007",   "use",   "7",     "t",     "100",   "pc",    "0x150", "enter",
           "-",      "pc",       "0x1ff", "leave", "pc",    "0x250", "enter", "-",     "enter",
           "lbl",    "logstart", "7",     "120",   "enter", "-",     "leave"});
  EXPECT_THAT(r.events,
              ElementsAre(kLogEnabledAt100,
                          "entry type=20 time=100 source=0 entity=7 call=0 address=0x250 "
                          "label=?0x0",
                          "entry type=20 time=100 source=0 entity=7 call=8 address=0x250 "
                          "label=\"lbl\"",
                          "entry type=13 time=120 source=1 subject_kind=2 subject=0x7 format=0 "
                          "owner=0 property=11 value=0x1",
                          "entry type=12 time=120 source=1 link=1 target_kind=20 target=0x7 "
                          "format=0 owner=0"));
}

TEST(HvsConverterValues, FeeEntryMarksADestroyedFrame) {
  // The mark is set at depth 0, so a single function entry already goes below it. The entry is
  // still written, but as call=9, and its address field no longer holds 0x4000: it holds the
  // handle of the warning text.
  ConvRun r = run({"packet", "0x1007", "use", "7", "value", "LONGJMP_ID", "0x1", "fee", "7", "100",
                   "0x4000", "1"});
  ASSERT_EQ(r.events.size(), 1u);
  // dumpStringIndex gives the handle without its low 8 bits, or -1 when the text was never
  // interned. The assertion stops the test there, before a handle is rebuilt from a negative
  // index. Shifting back and setting the low byte to 2 gives the address expected.
  int64_t warning = dumpStringIndex(r, "WARNING: invalid use of longjmp");
  ASSERT_GT(warning, 0);
  char address[32];
  std::snprintf(address, sizeof address, "address=0x%llx ",
                static_cast<unsigned long long>((warning << 8) | 2));
  EXPECT_THAT(r.events[0], HasSubstr("type=20 time=100 source=0 entity=7 call=9 "));
  EXPECT_THAT(r.events[0], HasSubstr(address));
}

TEST(HvsConverterValues, VariableDeclarationsByType) {
  // Address space 6 is declared before the "flush", so its own entry stays out of r.events. Both
  // spaces then define a variable "sem", which tells whether the declaration, and the property
  // that depends on the semaphore list, are kept per address space.
  ConvRun r = run({"as",
                   "-",
                   "6",
                   "0x60006",
                   "0x10006",
                   "other",
                   "other.elf",
                   "-",
                   "semaphore",
                   "0",
                   "0",
                   "flush",
                   "packet",
                   "0x10005",
                   "use",
                   "5",
                   "t",
                   "100",
                   "define",
                   "sem",
                   "INTEGER",
                   "1",
                   "0",
                   "define",
                   "flag",
                   "BOOLEAN",
                   "1",
                   "2",
                   "define",
                   "ptr",
                   "pointer",
                   "0",
                   "0",
                   "define",
                   "gone",
                   "LEAVE",
                   "1",
                   "0",
                   "define",
                   "what",
                   "UNKNOWN_TYPE",
                   "1",
                   "0",
                   "define",
                   "odd",
                   "FOO",
                   "1",
                   "0",
                   "packet",
                   "0x10006",
                   "use",
                   "6",
                   "t",
                   "100",
                   "define",
                   "sem",
                   "INTEGER",
                   "1",
                   "0"});
  // Variable numbers are string-table indexes the writer hands out, so they are looked up in the
  // dump and not written down as constants. Both "sem" variables share one index, as they share
  // the text; only the owner field tells them apart.
  int64_t sem = dumpStringIndex(r, "sem");
  int64_t flag = dumpStringIndex(r, "flag");
  int64_t ptr = dumpStringIndex(r, "ptr");
  ASSERT_GT(sem, 0);
  auto hex = [](int64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return std::string(b);
  };
  // Builds a declaration entry. The last field is fixed at log_enabled=0, which holds for user
  // variables; the built-in "Log Enabled" variable is declared with 1.
  auto decl = [&](int64_t id, int owner, const std::string& name, int type) {
    return "entry type=3 time=0 source=1 variable=" + hex(id) + " owner=" + std::to_string(owner) +
           " format=6 name=\"" + name + "\" var_type=" + std::to_string(type) +
           " one=1 log_enabled=0";
  };
  auto prop = [&](int64_t id, int owner, int property, const std::string& value) {
    return "entry type=13 time=0 source=1 subject_kind=0 subject=" + hex(id) +
           " format=6 owner=" + std::to_string(owner) + " property=" + std::to_string(property) +
           " value=" + value;
  };
  // "sem" is a whole word of "semaphore sem" (address space 5), not of
  // "semaphore" (6); "ptr" has bit 0 of its flags clear, so it is direct.
  EXPECT_THAT(
      r.events,
      ElementsAre(decl(sem, 5, "sem", 4), prop(sem, 5, 8, "0x1"), decl(flag, 5, "flag", 7),
                  prop(flag, 5, 1, "0x1"), decl(ptr, 5, "ptr", 2), prop(ptr, 5, 8, "0x1"),
                  prop(ptr, 5, 14, "0x0"), prop(ptr, 5, 13, "0x2"), decl(sem, 6, "sem", 4)));
  EXPECT_THAT(r.child.err, HasSubstr("warning: unhandled KAVRO variable type: FOO\n"));
  EXPECT_THAT(r.child.err, Not(HasSubstr("LEAVE")));
  EXPECT_THAT(r.child.err, Not(HasSubstr("UNKNOWN_TYPE")));
}

TEST(HvsConverterValues, FunctionsOfLogPointsOutsideTheKernel) {
  // The third number is a size and not an end: 0x1000 with 0x20 gives end=0x1020. The kernel's
  // function (owner 2) is passed over without an entry.
  ConvRun r = run(
      {"function", "5", "0x1000", "0x20", "handler", "function", "2", "0x2000", "0x10", "kfunc"});
  EXPECT_THAT(r.events, ElementsAre("entry type=5 time=0 source=1 name=\"handler\" owner=5 "
                                    "executable=?0x0 start=0x1000 end=0x1020"));
}

TEST(HvsConverterValues, VariableOfAStartedAddressSpaceIsLinkedAtItsStart) {
  // Address space 5 has a record at 50, so it has a known start when "late" is defined in a packet
  // at 100. The variable is therefore linked to its space with the time of that start, 50. The
  // "flush" keeps the entries of the start itself apart, which leaves the declaration and the
  // link.
  ConvRun r = run({"as", "50",  "5",      "0",     "0",      "-",       "-",   "-",
                   "-",  "0",   "0",      "flush", "packet", "0x10005", "use", "5",
                   "t",  "100", "define", "late",  "STRING", "1",       "0"});
  int64_t late = dumpStringIndex(r, "late");
  char link[128];
  std::snprintf(link, sizeof link,
                "entry type=12 time=50 source=1 link=5 target_kind=3 target=0x%llx format=6 "
                "owner=5",
                static_cast<unsigned long long>(late));
  ASSERT_EQ(r.events.size(), 2u);
  EXPECT_EQ(r.events[1], link);
}

TEST(HvsConverterValues, UserValuesOfTheCurrentTask) {
  // Values in a packet of task 7 carry the owner 5, the current pc 0x44 and the task. The flag
  // LOG_PAUSED is not a variable of its own: it is written to "Log Enabled", with owner 2 and task
  // 0 but still the pc of the record. The float 1.5 is written as the bits of its 8-byte form,
  // 0x3ff8000000000000.
  ConvRun r =
      run({"packet", "0x1007", "use", "7",    "t",   "200", "pc",    "0x44", "int",        "sem",
           "5",      "float",  "f",   "1.5",  "str", "s",   "hello", "flag", "LOG_PAUSED", "1",
           "packet", "0",      "use", "4096", "t",   "200", "int",   "k",    "1"});
  int64_t sem = dumpStringIndex(r, "sem"), f = dumpStringIndex(r, "f");
  int64_t s = dumpStringIndex(r, "s"), k = dumpStringIndex(r, "k");
  // The last argument brings its own field name, as numbers end in "value=" and strings, which are
  // entries of type 18, in "text=".
  auto value = [](int type, int64_t id, int owner, const std::string& pc, const std::string& task,
                  const std::string& v) {
    char b[256];
    std::snprintf(b, sizeof b,
                  "entry type=%d time=200 source=0 variable=0x%llx six=6 owner=%d pc=%s task=%s %s",
                  type, static_cast<unsigned long long>(id), owner, pc.c_str(), task.c_str(),
                  v.c_str());
    return std::string(b);
  };
  EXPECT_THAT(r.events,
              ElementsAre("entry type=17 time=200 source=0 variable=0xffffffff six=6 owner=2 "
                          "pc=0x0 task=0 value=0x0",
                          value(17, sem, 5, "0x44", "7", "value=0x5"),
                          value(17, f, 5, "0x44", "7", "value=0x3ff8000000000000"),
                          value(18, s, 5, "0x44", "7", "text=\"hello\""),
                          value(17, 0xffffffff, 2, "0x44", "0", "value=0x1"),
                          // A kernel packet: the core's kernel pseudo-task.
                          value(17, k, 2, "0x0", "4294967295", "value=0x1")));
}

TEST(HvsConverterValues, RefusedValuesWarnOncePerRun) {
  // The two marks at the front come before any packet, so there is no current entity to keep them
  // for. 0x100000 is exactly 2^20, the smallest adjustment that is refused. The final LONGJMP_DIFF
  // of 2 is accepted and must still work after the refusals: it writes one entry with call=6 per
  // level.
  ConvRun r = run({"value",    "LONGJMP_ID", "1",
                   "value",    "SETJMP_ID",  "1",
                   "packet",   "0x1007",     "use",
                   "7",        "t",          "100",
                   "null",     "a",          "null",
                   "b",        "value",      "LONGJMP_DIFF",
                   "0x100000", "value",      "RESET_FEE_DEPTH",
                   "0x100000", "value",      "LONGJMP_DIFF",
                   "2"});
  // Each kind of refusal is caused twice above, so an equal first and last position shows that the
  // second one was silent. The marks share one warning between LONGJMP_ID and SETJMP_ID, and the
  // two adjustments share one as well.
  for (const std::string w :
       {"warning: skipped a longjmp or setjmp mark without a current entity",
        "warning: skipped a null value of a user log point",
        "warning: skipped a function entry/exit depth adjustment of 2^20 or more"}) {
    EXPECT_NE(r.child.err.find(w), std::string::npos) << w;
    EXPECT_EQ(r.child.err.find(w), r.child.err.rfind(w)) << w;
  }
  // The refused reset writes nothing; the small adjustment its two entries.
  EXPECT_THAT(
      r.events,
      ElementsAre(kLogEnabledAt100,
                  "entry type=20 time=100 source=0 entity=7 call=6 address=0x0 label=?0x0",
                  "entry type=20 time=100 source=0 entity=7 call=6 address=0x0 label=?0x0"));
}

// --- KAVRO records of a task, through the decoder ---

// Address space 6 runs a program with log points and function symbols
// (compute__Fi at 0x1040, 64 bytes); its descriptors are 8-byte words, its
// timestamps 4 bytes. Task 12 is its task, packet id 0x100c.
const Lines kKavroWorld = {"as",
                           "-",
                           "6",
                           "0x60006",
                           "0x10006",
                           "kv",
                           VANTREL_SOURCE_DIR "/tests/history/fixtures/kavro_64le.elf",
                           "-",
                           "-",
                           "0",
                           "0",
                           "task",
                           "12",
                           "0xc000c",
                           "0x100c",
                           "6",
                           "kt",
                           "0",
                           "flush"};

// Log points added to that program, at addresses its own do not use.
constexpr uint64_t kRet = 0x1060, kCall = 0x1068;

// Turns the built packet into the text form the probe's "bytes" command takes: two digits per byte
// with a leading zero, as a byte below 0x10 would otherwise shift all digits after it. The buffer
// has room for the two digits and the terminating zero.
std::string hexOf(const kavrotest::PacketBuilder& b) {
  std::string s;
  for (uint8_t v : b.bytes()) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", v);
    s += two;
  }
  return s;
}

std::string hexAddress(uint64_t a) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(a));
  return b;
}

// Task 12's packet of the records in b, after its log points.
ConvRun runTaskPacket(const Lines& log_points, const kavrotest::PacketBuilder& b) {
  // The log points are commands of their own and must run before "bytes", as the decoder looks up
  // each record's address while it reads the packet. kKavroWorld ends in a "flush", so r.events
  // holds the entries of the log points and of the records, but not the declarations of the space
  // and the task.
  return run(kKavroWorld + Lines{"packet", "0x100c", "use", "12"} + log_points +
             Lines{"bytes", "0x100c", hexOf(b)});
}

TEST(HvsConverterKavro, AReturnMetBeforeItsCallNamesItsDeclaredFunction) {
  // The call at 100 and its return at 110; the return is read first.
  kavrotest::PacketBuilder b({.address_size = 8});
  // Records are added oldest first and read newest first. So the return with the value 7 is met
  // when the name of the call is not yet known, and it must take its function from the log point's
  // address: 0x1060 lies in compute's 64 bytes from 0x1040 to 0x1080.
  b.value(kCall | 1, 100, 1).value(kRet | 1, 110, 7);
  ConvRun r = runTaskPacket({"logpoint", hexAddress(kRet), "8193", "r", "0x80", ")#", "logpoint",
                             hexAddress(kCall), "8192", "c", "0x80", "#"},
                            b);
  EXPECT_THAT(
      r.events,
      ElementsAre("entry type=5 time=0 source=1 name=\"compute(int)\" owner=6 executable=?0x0 "
                  "start=0x1040 end=0x1080",
                  "entry type=17 time=110 source=0 variable=0xffffffff six=6 owner=2 "
                  "pc=0x0 task=0 value=0x0",
                  "entry type=20 time=110 source=0 entity=12 call=1 address=0x1040 "
                  "label=?0x0",
                  "entry type=20 time=100 source=0 entity=12 call=8 address=0x1040 "
                  "label=\"compute(int)(1) = 7\""));
}

TEST(HvsConverterKavro, StructMembersWithoutANameAreTheLogPointsValues) {
  // a is labelled; "_" stands for the log point's name; "#" is numbered
  // "_0" and "_5" is numbered: neither has a name of its own. Values are
  // read from the length word down.
  constexpr uint64_t kPair = 0x1070;
  kavrotest::PacketBuilder b({.address_size = 8});
  // The fields lie in the payload as 4, 3, 2, 1, and the format "a#,#,_#,_5#" is filled from the
  // end: a takes 1, and the three members without a name of their own take 2, 3 and 4.
  b.payload(kPair | 3, 100, b.fields({{4, 4}, {3, 4}, {2, 4}, {1, 4}}));
  ConvRun r =
      runTaskPacket({"logpoint", hexAddress(kPair), "4100", "pair", "0x80", "a#,#,_#,_5#"}, b);
  const int64_t a = dumpStringIndex(r, "a"), pair = dumpStringIndex(r, "pair");
  ASSERT_GE(a, 0);
  ASSERT_GE(pair, 0);
  EXPECT_EQ(dumpStringIndex(r, ""), -1);
  Lines declared, values;
  // Declarations are cut down to the part from "name=" on, so they can be compared without the
  // writer's numbers. Among the type 17 entries only those of owner 6 count; the "Log Enabled"
  // entry has the same type but owner 2.
  for (const std::string& e : r.events) {
    if (e.rfind("entry type=3 ", 0) == 0) declared.push_back(e.substr(e.find("name=")));
    if (e.rfind("entry type=17 ", 0) == 0 && e.find(" owner=6 ") != std::string::npos)
      values.push_back(e);
  }
  EXPECT_THAT(declared, ElementsAre("name=\"a\" var_type=2 one=1 log_enabled=0",
                                    "name=\"pair\" var_type=2 one=1 log_enabled=0"));
  auto value = [](int64_t id, int v) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "entry type=17 time=100 source=0 variable=0x%llx six=6 owner=6 pc=0x1070 "
                  "task=12 value=0x%x",
                  static_cast<unsigned long long>(id), v);
    return std::string(line);
  };
  // Three values go to the one variable "pair", in the order they were read. Their order matters,
  // as no other field of the entries tells them apart.
  EXPECT_THAT(values, ElementsAre(value(a, 1), value(pair, 2), value(pair, 3), value(pair, 4)));
}

TEST(HvsConverterKavro, TextsWithoutASlotAreInternedWithArgumentZero) {
  // Only a log point's own FORMAT text has a slot, which is interned with
  // argument 1 (the stand-in's flag); every text the record carries is
  // interned with argument 0.
  constexpr uint64_t kPayloadString = 0x1070, kFormatString = 0x1074, kPrint = 0x1078,
                     kStruct = 0x107c;
  kavrotest::PacketBuilder b({.address_size = 8});
  // One record for every way a text can arrive: in the payload of a string log point, as the fixed
  // text of one, as a printed text, inside a struct format, and through the two fixed addresses
  // 528 and 872, which need no "logpoint" command.
  b.payload(kPayloadString | 3, 100, "payload text")
      .record(kFormatString, 101)
      .payload(kPrint | 3, 102, "printed text")
      .payload(528 | 3, 103, "filled text")
      .record(kStruct, 103)
      .payload(872 | 3, 104, "console text");
  ConvRun r = runTaskPacket(
      {"logpoint", hexAddress(kPayloadString), "4097", "s1", "0x80", "",
       "logpoint", hexAddress(kFormatString),  "4097", "s2", "0x80", "format text",
       "logpoint", hexAddress(kPrint),         "4101", "p",  "0x80", "",
       "logpoint", hexAddress(kStruct),        "4100", "st", "0x80", "q='member text',x$"},
      b);
  struct Case {
    const char* text;
    const char* flag;
  } cases[] = {{"payload text", " flag=0 "}, {"format text", " flag=1 "},
               {"printed text", " flag=0 "}, {"member text", " flag=0 "},
               {"filled text", " flag=0 "},  {"console text", " flag=0 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string tail = std::string("\"") + c.text + "\"";
    Lines rows;
    // A string line starts with its handle and ends with the quoted text, so the text is compared
    // at the end. The quote at the front of the tail keeps a longer text with the same ending from
    // matching.
    for (const std::string& row : r.strings)
      if (row.size() > tail.size() && row.compare(row.size() - tail.size(), tail.size(), tail) == 0)
        rows.push_back(row);
    // Exactly one row per text: with none there would be no flag to check, and a second would mean
    // the text was interned again.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_THAT(rows[0], HasSubstr(c.flag));
    // And the value names the text.
    EXPECT_THAT(r.events, Contains(HasSubstr("text=" + tail)));
  }
}

TEST(HvsConverterKavro, ConsoleTextKeepsTheBlanksAfterAnyByte) {
  kavrotest::PacketBuilder b({.address_size = 8});
  // The double blanks follow a byte above 0x7f in the first text and a control byte in the second.
  // Both must come through as two blanks, while the "\r\n" at the end of the first is removed.
  b.payload(872 | 3, 100, "caf\xe9  au lait\r\n").payload(872 | 3, 101, "\x01  two blanks");
  ConvRun r = runTaskPacket({}, b);
  Lines texts;
  for (const std::string& e : r.events)
    if (e.find(" text=") != std::string::npos) texts.push_back(e.substr(e.find(" text=")));
  // Newest first; only the line end goes. The probe shows a control byte as
  // \xNN.
  EXPECT_THAT(texts, ElementsAre(" text=\"\\x01  two blanks\"", " text=\"caf\xe9  au lait\""));
}

// The text ends at a 0 byte the record holds: the line ends before it are
// trimmed as at the end of any text.
TEST(HvsConverterKavro, ConsoleTextEndsAtAZeroByteAndLosesTheLineEndsBeforeIt) {
  // Arrays and not plain string literals, because the texts hold a zero byte. The size is passed
  // to std::string below, less one for the literal's own terminator; building the string from the
  // pointer alone would stop at the inner zero, and the record would not contain what the test is
  // about.
  static constexpr char kSecond[] = "second line\n\0tail";
  static constexpr char kFirst[] = "first line\r\n\0\n";
  kavrotest::PacketBuilder b({.address_size = 8});
  b.payload(872 | 3, 100, std::string(kSecond, sizeof kSecond - 1))
      .payload(872 | 3, 101, std::string(kFirst, sizeof kFirst - 1));
  ConvRun r = runTaskPacket({}, b);
  Lines texts;
  for (const std::string& e : r.events)
    if (e.find(" text=") != std::string::npos) texts.push_back(e.substr(e.find(" text=")));
  // "second line\n\0tail" is cut at the zero byte to "second line\n" and then loses the line end;
  // what follows the zero is dropped. In "first line\r\n\0\n" the "\r\n" before the zero goes as
  // well. Trimming before cutting would leave those line ends in. The record at 101 is newer, so
  // it comes first.
  EXPECT_THAT(texts, ElementsAre(" text=\"first line\"", " text=\"second line\""));
}

// --- refused input ---

TEST(HvsConverterRefusals, FatalTextsAndExitCodes) {
  // The status is part of the case because an unknown thread id in "stack" ends with 255, while
  // the others end with 1. That is also why the loop calls runConverter itself: run() with its
  // fatal flag accepts only 1. The "info" record with 5000 is reported as 4096, the first number
  // past the range, and not as 5000.
  struct Case {
    Lines commands;
    int status;
    std::string message;
  } cases[] = {
      {{"task", "4096", "1", "0x2000", "5", "x", "0"},
       1,
       "fatal: entity number 4096 is outside 1 to 4095"},
      {{"task", "0", "1", "0x2000", "5", "x", "0"},
       1,
       "fatal: entity number 0 is outside 1 to 4095"},
      {{"info", "10", "0", "5", "0x1", "0", "0", "x"},
       1,
       "fatal: entity number 0 is outside 1 to 4095"},
      {{"info", "10", "5000", "5", "0x1", "0", "0", "x"},
       1,
       "fatal: entity number 4096 is outside 1 to 4095"},
      {{"task", "20", "1", "0x2000", "44", "x", "0"}, 1, "fatal: unmatched virtual AS: 44"},
      {{"task", "20", "1", "0x2000", "2", "Idle7", "0"},
       1,
       "fatal: idle task \"Idle7\" names core 7 of 2"},
      {{"packet", "5"}, 1, "fatal: kernel packet of core 5, which does not exist"},
      {{"packet", "0", "use", "4096", "irq-end", "5", "a", "irq-end", "6", "b", "irq-user", "5"},
       1,
       "fatal: interrupt 5 started on core 0 while interrupt 6 was on top"},
      {{"stack", "0x9999", "0"}, 255, "fatal: Unknown TID 0x9999"},
      {{"proc", "0", "-", "1", "2"}, 1, "fatal: function declared with NULL name or exec"},
      {{"proc", "3", "main", "1", "2"}, 1, "fatal: function declared with NULL name or exec"},
      {{"nontask", "1", "2", "0x10", "1"}, 1, "fatal: function entry/exit on core 2 of 2"},
      {{"bytes", "0x1007", "01020304"}, 1, "fatal: 4 unused bytes in UL packet"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Runs with the default two cores, on which several messages depend: "core 7 of 2", "core 2 of
    // 2" and the missing core 5. The commands follow the full world, so a refusal comes from the
    // command itself and not from an undeclared entity around it.
    ConvRun r = runConverter(dir, {}, kWorld + c.commands + Lines{"close"}, true);
    EXPECT_EQ(r.child.exit_status, c.status) << c.message;
    EXPECT_THAT(r.child.err, HasSubstr(c.message));
    // The fatal path closes the history first.
    EXPECT_THAT(r.dump, HasSubstr("\nclose\n")) << c.message;
  }
}

TEST(HvsConverterRefusals, UndeclaredTaskKernelReturnWarns) {
  // 77 is in range but was not declared, and 5000 is above the highest entity number 4095. Either
  // way the return is given up with a warning; unlike the cases above it does not end the run, and
  // run() checks for the exit status 0.
  ConvRun r = run({"packet", "0", "use", "4096", "tkret", "x", "77", "tkret", "x", "5000"});
  EXPECT_THAT(r.child.err, HasSubstr("warning: saw task kernel return on an undeclared entity"));
  EXPECT_TRUE(r.events.empty());
}

// Random records of the handled kinds through the decoder and the
// converter: each run ends normally or through one of the converter's
// refusals, never in a sanitizer report.
TEST(HvsConverterRefusals, RandomRecordsThroughDecoderAndConverter) {
  ConvTarget t;
  // With all display options on, the random records reach the lock, idle, partition and callback
  // entries that are left out by default.
  t.options = {"-XExtendedCoreLockState", "-XShowAllTasks", "-XPartitionEvents",
               "-XLockInCoreSignals", "-XShowInterruptCallbacks"};
  // The seed is part of the command and of each failure message, so a failing run can be repeated
  // alone with the same 300 records.
  for (int seed = 1; seed <= 24; ++seed) {
    TempDir dir;
    ConvRun r =
        runConverter(dir, t, kWorld + Lines{"random", std::to_string(seed), "300", "close"}, true);
    EXPECT_THAT(r.child.err, Not(HasSubstr("Sanitizer"))) << seed;
    EXPECT_THAT(r.child.err, Not(HasSubstr("runtime error"))) << seed;
    // Status 0 must come with the probe's closing "random done", so an early quiet exit does not
    // pass as success. A different status must come with a "fatal: " message. In both cases the
    // history has to be closed, which the check after it finds in the dump.
    if (r.child.exit_status == 0)
      EXPECT_THAT(r.child.out, HasSubstr("random done")) << seed;
    else
      EXPECT_THAT(r.child.err, HasSubstr("fatal: ")) << seed;
    EXPECT_THAT(r.dump, HasSubstr("\nclose\n")) << seed;
  }
}

}  // namespace
