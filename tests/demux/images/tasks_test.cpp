// Tasks and address spaces through time: unique identifiers, the entity
// records, the task limit, interrupts, run states, delayed call stacks and
// finding executables in the source roots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "demux/switch_scope.h"
#include "scenario_recorder/capture_io.h"
#include "support/child.h"
#include "support/files.h"
#include "support/watchdog.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/loop/ut_idle.h"

namespace {

using demuxtest::CaptureIO;
using testsupport::run_child;
using testsupport::TempDir;
using testsupport::write_file;

const std::string kProbe = VANTREL_PROBE_DIR "/tasks_probe";

// The switches the code may change, put back after each test; the history
// output and the info.list entities are off meanwhile.
struct SwitchGuard : demuxtest::SwitchSet {
  SwitchGuard()
      : SwitchSet({XSW_VantrelAllowsDuplicateIDs, XSW_VantrelTaskLimit,
                   XSW_SuppressKAVROPriorToRanDuringPause, XSW_AdjustFEETimestamps},
                  {XSW_VantrelCreatesHvsFile, XSW_VantrelIgnoresEntitiesInInfoListFile}) {}
};

struct Geometry {
  bool saved = demux_target_64bit;
  explicit Geometry(bool is64) { demux_target_64bit = is64; }
  ~Geometry() { demux_target_64bit = saved; }
};

// --- unique identifiers ---

TEST(UniqueIds, RepeatsTakeTheNextFreeIdentifier) {
  struct Case {
    const char* what;
    bool is64;
    std::vector<uint64_t> used;
    uint64_t id;
    uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"free id is itself", false, {5, 9}, 7, 7},
      {"repeat takes largest plus one", false, {5, 9}, 5, 10},
      {"32-bit near the top takes smallest minus one", false, {5, 0xffffffefull}, 5, 4},
      {"32-bit just below the top still grows", false, {5, 0xffffffeeull}, 5, 0xffffffefull},
      {"64-bit: a 32-bit top is not near", true, {5, 0xffffffffull}, 5, 0x100000000ull},
      {"64-bit near the top", true, {3, 0xffffffffffffffefull}, 3, 2},
  };
  for (const Case& c : cases) {
    Geometry geometry(c.is64);
    SplayMap<uint64_t> used;
    for (uint64_t u : c.used) used.insertUnique({u});
    EXPECT_EQ(makeUniqueId(used, c.id), c.expected) << c.what;
    EXPECT_NE(used.find(c.expected), nullptr) << c.what;
  }
}

TEST(UniqueIds, DuplicatesAllowedBySwitchKeepTheirId) {
  SwitchGuard switches;
  xswitch_values[XSW_VantrelAllowsDuplicateIDs] = 1;
  SplayMap<uint64_t> used;
  used.insertUnique({5});
  EXPECT_EQ(makeUniqueId(used, 5), 5u);
}

TEST(UniqueIds, NothingLeftBelowIsFatal) {
  for (const char* smallest : {"1", "0"}) {
    auto r = run_child(kProbe, {kProbe, "unique-exhausted", smallest});
    EXPECT_EQ(r.exit_status, 255) << smallest;
    EXPECT_NE((r.out + r.err).find("Failed to generate unique TID/AID."), std::string::npos) << r.err;
  }
}

// --- entity records ---

TEST(EntityRecords, SameTidTwiceAndSharedIdentifierSet) {
  SwitchGuard switches;
  Geometry geometry(false);
  CaptureIO io;
  Vantrel* v = io.vantrel();
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "as", 100, false);
  EXPECT_EQ(as->uniqueId, 0x40u);
  // A task whose TID equals the AID gets a new identifier.
  DemuxTask* newer = v->handleTaskDestruction(0x40, 7, as, "t", 0);
  EXPECT_EQ(newer->uniqueTid, 0x41u);
  EXPECT_EQ(Vantrel::uniqueTid(0x40), 0x41u);
  EXPECT_EQ(Vantrel::uniqueAid(0x40), 0x40u);
  EXPECT_EQ(as->liveTaskCount, 1);
  v->handleTaskCreation(0x40);
  EXPECT_EQ(v->findTaskByTid(0x40), nullptr);
  EXPECT_EQ(v->findTaskByUniqueTid(0x41), nullptr);
  EXPECT_EQ(as->liveTaskCount, 0);
  // The older task of the same TID, met later, gets yet another.
  DemuxTask* older = v->handleTaskDestruction(0x40, 8, as, "t", 0);
  EXPECT_EQ(older->uniqueTid, 0x42u);
  EXPECT_EQ(v->findTaskByUniqueTid(0x42), older);
  EXPECT_EQ(v->findTaskByEntityNumber(8), older);
  EXPECT_EQ(v->findAddressSpaceByEntityNumber(3), as);
  // Without such a task or address space the id answers for itself.
  EXPECT_EQ(Vantrel::uniqueTid(0x99), 0x99u);
}

TEST(EntityRecords, AddressSpaceGoesWithItsLastTask) {
  SwitchGuard switches;
  CaptureIO io;
  Vantrel* v = io.vantrel();
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x50, 4, "as", 100, true);
  EXPECT_EQ(v->dtraceAddressSpaceCount, 1);
  v->handleTaskDestruction(1, 10, as, "a", 0);
  v->handleTaskDestruction(2, 11, as, "b", 0);
  v->handleAddressSpaceCreation(0x50);
  ASSERT_EQ(v->findAddressSpaceByAid(0x50), as);
  EXPECT_TRUE(as->pendingRemoval);
  v->handleTaskCreation(1);
  EXPECT_EQ(v->findAddressSpaceByAid(0x50), as);
  v->handleTaskCreation(2);
  EXPECT_EQ(v->findAddressSpaceByAid(0x50), nullptr);
  EXPECT_EQ(v->dtraceAddressSpaceCount, 0);
  // An absent TID at its creation record is ignored.
  v->handleTaskCreation(3);
  // Without tasks the address space goes at once.
  v->handleAddressSpaceDestruction(0x51, 5, "bare", 100, false);
  v->handleAddressSpaceCreation(0x51);
  EXPECT_EQ(v->findAddressSpaceByAid(0x51), nullptr);
}

TEST(EntityRecords, DescriptionSuppliesAddressSpaceBeforeFirstDispatch) {
  SwitchGuard switches;
  xswitch_values[XSW_VantrelIgnoresEntitiesInInfoListFile] = 1;
  CaptureIO io;
  Vantrel* v = io.vantrel();
  demux_target_state = new DemuxTargetState();
  demux_target_state->allocate(1, 1, 0);
  auto& d = demux_target_state->address_spaces[0];
  d.aid = 0x60;
  d.number = 6;
  d.name = gen_strdup("app");
  d.executable = gen_strdup("/no/such/app.elf");
  d.uniquifier = 77;
  demux_target_state->tasks[0] = {0x61, 0x60, 9, false, gen_strdup("main"), true,
                                  gen_strdup("0x10 0x20")};
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x60, 6, "app", 500, false);
  EXPECT_STREQ(as->executablePath, "/no/such/app.elf");
  EXPECT_EQ(as->uniquifier, 77u);
  EXPECT_EQ(as->destructionTime, ~uint64_t{0});
  EXPECT_TRUE(as->live);
  DemuxTask* task = v->handleTaskDestruction(0x61, 9, as, "main", 0);
  EXPECT_EQ(task->wantsDelayedCallstack, 1);
  EXPECT_STREQ(task->callstackText, "0x10 0x20");
  task->wantsDelayedCallstack = 0;  // no "callstacks.list" to wait for here
  // A name that does not match takes nothing from the description.
  v->handleAddressSpaceCreation(0x60);
  v->handleTaskCreation(0x61);
  DemuxAddressSpace* other = v->handleAddressSpaceDestruction(0x60, 6, "other", 500, false);
  EXPECT_EQ(other->executablePath, nullptr);
  EXPECT_EQ(other->destructionTime, 500u);
  EXPECT_FALSE(other->live);
}

TEST(EntityRecords, FatalRecords) {
  struct Case {
    const char* mode;
    const char* text;
  };
  const Case cases[] = {
      {"task-twice", "Task destruction record TID error: 0x7"},
      {"as-twice", "AddressSpace destruction record AID error: 0x40"},
      {"as-unknown", "AddressSpace creation record with unrecognized AID: 0x41"},
      {"dispatch-unknown", "Context switch from unrecognized TID: 0x9"},
      {"created-dispatched", "Task created while dispatched."},
  };
  for (const Case& c : cases) {
    auto r = run_child(kProbe, {kProbe, c.mode});
    EXPECT_EQ(r.exit_status, 255) << c.mode;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.mode << ": " << r.out << r.err;
  }
}

TEST(TaskLimit, TenThousandthTaskIsFatalOnlyWithTheSwitch) {
  auto on = run_child(kProbe, {kProbe, "task-limit", "1"});
  EXPECT_EQ(on.exit_status, 255);
  EXPECT_NE((on.out + on.err).find("Too many tasks appear in the unified log."), std::string::npos);
  EXPECT_NE(on.out.find("made 9999"), std::string::npos) << on.out;
  auto off = run_child(kProbe, {kProbe, "task-limit", "0"});
  EXPECT_EQ(off.exit_status, 0) << off.err;
  EXPECT_NE(off.out.find("made 10000"), std::string::npos) << off.out;
}

// --- dispatch, interrupts and run states ---

int32_t savedStates(const TaskDTraceState& state) {
  int32_t n = 0;
  for (const TaskDTraceState* s = state.savedState; s != nullptr; s = s->savedState) ++n;
  return n;
}

TEST(Dispatch, CountsCoresAndWarnsWhenOnSeveral) {
  SwitchGuard switches;
  CaptureIO io;
  Vantrel* v = io.vantrel();
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "as", 100, false);
  DemuxTask* task = v->handleTaskDestruction(7, 8, as, "worker", 0);
  DemuxCoreState cores[2];
  EXPECT_FALSE(cores[0].handleDispatchFrom(7, 0x1000));
  EXPECT_TRUE(v->dispatchSeen);
  EXPECT_EQ(cores[0].current_task, task);
  // The address space is initialised at its first dispatch; without an
  // executable it is not usable, and its task is no longer logged.
  EXPECT_TRUE(as->initDone);
  EXPECT_FALSE(as->usable);
  EXPECT_FALSE(task->logged);
  io.printed.clear();
  EXPECT_FALSE(cores[1].handleDispatchFrom(7, 0x1000));
  EXPECT_EQ(task->dispatchCount, 2);
  ASSERT_EQ(io.printed.size(), 1u);
  EXPECT_EQ(io.printed[0].text,
            "warning: History log indicates the \"worker\" task was dispatched on 2 cores "
            "simultaneously.");
  task->paused = true;
  v->resetTaskRunStates();
  EXPECT_FALSE(task->paused);
  EXPECT_EQ(task->dispatchCount, 0);
}

TEST(Interrupts, NestedInterruptsSaveAndRestoreBothStates) {
  SwitchGuard switches;
  CaptureIO io;
  Vantrel* v = io.vantrel();
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "as", 100, false);
  DemuxTask* task = v->handleTaskDestruction(7, 8, as, "t", 0);
  task->needsResync = false;
  task->dtrace.blockPC = 0x100;
  task->handleInterruptEnd();  // outer interrupt, met at its end
  EXPECT_EQ(task->interruptDepth, 1);
  EXPECT_TRUE(task->needsResync);
  EXPECT_TRUE(task->interruptChanged);
  task->dtrace.blockPC = 0x200;
  task->handleInterruptEnd();  // nested one
  EXPECT_EQ(savedStates(task->dtrace), 2);
  task->dtrace.blockPC = 0x300;
  task->interruptChanged = false;
  task->handleInterruptBegin(0x200);  // inner begins where the outer was
  EXPECT_EQ(task->dtrace.blockPC, 0x200u);
  EXPECT_EQ(task->interruptDepth, 1);
  EXPECT_TRUE(task->interruptChanged);
  EXPECT_FALSE(task->needsResync);  // resumed at its own block
  task->handleInterruptBegin(0x180);  // outer begins elsewhere than its block
  EXPECT_EQ(task->dtrace.blockPC, 0x100u);
  EXPECT_EQ(savedStates(task->dtrace), 0);
  EXPECT_EQ(task->interruptDepth, 0);
  EXPECT_TRUE(task->needsResync);
  // Not below the lowest depth seen (0): a deep one.
  EXPECT_TRUE(task->deepInterrupt);
  // A beginning whose end the log did not show goes below it: the new
  // lowest depth.
  task->deepInterrupt = false;
  task->handleInterruptBegin(0x999);
  EXPECT_EQ(task->minInterruptDepth, -1);
  EXPECT_FALSE(task->deepInterrupt);
  EXPECT_TRUE(task->needsResync);
}

TEST(RunStates, PausedTasksStopBeingLogged) {
  SwitchGuard switches;
  xswitch_values[XSW_SuppressKAVROPriorToRanDuringPause] = 0;
  CaptureIO io;
  Vantrel* v = io.vantrel();
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "as", 100, false);
  DemuxTask* paused = v->handleTaskDestruction(1, 8, as, "p", 0);
  DemuxTask* running = v->handleTaskDestruction(2, 9, as, "r", 0);
  paused->paused = true;
  // Only the look-ahead pass here: the converter is not called.
  vantrel_current_instance = vantrel_lookahead_instance;
  Vantrel* la = vantrel_lookahead_instance;
  DemuxAddressSpace* las = la->handleAddressSpaceDestruction(0x40, 3, "as", 100, false);
  DemuxTask* lp = la->handleTaskDestruction(1, 8, las, "p", 0);
  lp->paused = true;
  la->closePausedTasks(50);
  EXPECT_FALSE(lp->logged);
  vantrel_current_instance = v;
  EXPECT_TRUE(paused->logged);
  EXPECT_TRUE(running->logged);
}

// --- address spaces becoming unusable ---

TEST(Usable, UnusableClearsLoggedAndUsableNeverSetsIt) {
  SwitchGuard switches;
  CaptureIO io;
  Vantrel* v = io.vantrel();
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "as", 100, false);
  DemuxTask* a = v->handleTaskDestruction(1, 8, as, "a", 0);
  DemuxTask* b = v->handleTaskDestruction(2, 9, as, "b", 0);
  b->logged = false;
  as->setIgnored(true, true);
  EXPECT_TRUE(a->logged);
  EXPECT_FALSE(b->logged);
  as->setIgnored(false, true);
  EXPECT_FALSE(a->logged);
  EXPECT_FALSE(as->usable);
  as->setIgnored(true, true);
  EXPECT_FALSE(a->logged);
  // A task made after the address space was found unusable is not logged.
  as->initDone = true;
  as->usable = false;
  EXPECT_FALSE(v->handleTaskDestruction(3, 10, as, "c", 0)->logged);
}

// --- delayed call stacks ---

// An image whose FEE entry routine is [0x100, 0x140) with its window ending
// at 0x120, exit routine [0x200, 0x240) ending at 0x220, and one FEE
// procedure [0x1000, 0x1100) with entry point 0x1010 and exit point 0x10f0.
DemuxELFInfo* callstackImage() {
  DemuxELFInfo* info = getDemuxELFInfo("/tasks-test/callstack.elf", false);
  info->feeEntryRoutine = {0x100, 0x140, 0x120, false, 0, 0, 0, false};
  info->feeExitRoutine = {0x200, 0x240, 0x220, false, 0, 0, 0, false};
  if (info->feeProcs == nullptr) {
    info->feeProcs = static_cast<FeeProc*>(gen_alloc_hook(1, sizeof(FeeProc)));
    info->feeProcs[0] = {0x1000, 0x1100, 0x1010, 0x10f0, true};
    info->feeProcCount = 1;
  }
  return info;
}

TEST(DelayedCallstack, AddressesAndMarks) {
  SwitchGuard switches;
  xswitch_values[XSW_AdjustFEETimestamps] = 0;
  CaptureIO io;
  Vantrel* v = io.vantrel();
  DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "as", 100, false);
  as->elfInfo = callstackImage();
  ++as->elfInfo->useCount;
  uint64_t addresses[256];
  uint8_t marks[256];
  // 0x110: entry routine before its window end (2: it and its caller
  // marked, caller skipped); 0x1050: past the procedure's entry (1,
  // unmarked); 0x210: exit routine before its window end (3: marked,
  // caller unmarked); 0x5000: outside every procedure (0, marked).
  const char* text = "frames: 0x110 <- 0x1020, x 0X77 0x1050;0x210 0x1005 0x5000";
  int32_t n = scanDelayedCallstack(as, text, "t", addresses, marks);
  ASSERT_EQ(n, 6);
  const uint64_t want[] = {0x110, 0x1020, 0x1050, 0x210, 0x1005, 0x5000};
  const uint8_t wantMarks[] = {1, 1, 0, 1, 0, 1};
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(addresses[i], want[i]) << i;
    EXPECT_EQ(marks[i], wantMarks[i]) << i;
  }
  EXPECT_TRUE(io.printed.empty());

  std::string many;
  for (int32_t i = 0; i < 300; ++i) many += "0x" + std::to_string(6000 + i) + " ";
  EXPECT_EQ(scanDelayedCallstack(as, many.c_str(), "t", addresses, marks), 256);
  EXPECT_EQ(addresses[255], 0x6255u);

  // An address wider than 64 bits ends the stack, with a message.
  EXPECT_EQ(scanDelayedCallstack(as, "0x5000 0x12345678901234567 0x5004", "t", addresses, marks),
            1);
  ASSERT_EQ(io.printed.size(), 1u);
  EXPECT_NE(io.printed[0].text.find("wider than 64 bits"), std::string::npos);
  EXPECT_EQ(scanDelayedCallstack(as, "0xffffffffffffffff", "t", addresses, marks), 1);
  EXPECT_EQ(addresses[0], ~uint64_t{0});
}

struct CallstackFiles {
  TempDir dir;
  std::string list = dir.path() + "/callstacks.list";
  char* savedPath = demux_callstack_path;
  char* savedTranscript = demux_transcript_dir;
  bool savedReplay = demux_replay_mode;
  CallstackFiles() {
    demux_callstack_path = gen_strdup(list.c_str());
    demux_transcript_dir = nullptr;
    resetDelayedCallstacks();
  }
  ~CallstackFiles() {
    gen_free_hook(demux_callstack_path);
    gen_free_hook(demux_transcript_dir);
    demux_callstack_path = savedPath;
    demux_transcript_dir = savedTranscript;
    demux_replay_mode = savedReplay;
    resetDelayedCallstacks();
  }
};

const char kCallstacks[] =
    "\"0x2a\" {\n  Calls = \"0x1000 0x2000\"\n}\n\"0xabc\" {\n  Calls = \"0x30\"\n}\n";

TEST(DelayedCallstack, ReadAfterTheMarkerAndCopiedForTheTranscript) {
  CaptureIO io;
  CallstackFiles files;
  TempDir transcript;
  demux_transcript_dir = gen_strdup(transcript.path().c_str());
  write_file(files.list, kCallstacks);
  write_file(files.list + ".ready", "");
  char* text = lookupDelayedCallstack(0x2a);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "0x1000 0x2000");
  gen_free_hook(text);
  text = lookupDelayedCallstack(0xabc);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "0x30");
  gen_free_hook(text);
  EXPECT_EQ(lookupDelayedCallstack(0x2b), nullptr);
  EXPECT_EQ(testsupport::read_file(transcript.path() + "/callstacks.list"), kCallstacks);
  EXPECT_TRUE(access((transcript.path() + "/callstacks.list.ready").c_str(), F_OK) == 0);
}

// The copies for the transcript have fixed names there: a link or a FIFO
// planted under one is refused, said, and left as it was (the run goes on
// with the stacks); a list already hard-linked there is the source itself
// and is left whole.
TEST(DelayedCallstack, TheTranscriptCopiesRefuseALinkOrAFifoAndKeepAHardLinkedList) {
  enum Plant { kLink, kFifo, kHardLink };
  struct Case {
    const char* label;
    Plant plant;
    int error;  // what the copy says (0: nothing)
  } cases[] = {
      {"link", kLink, ELOOP},
      {"FIFO", kFifo, ENXIO},
      {"hard link", kHardLink, 0},
  };
  // An open that waits for the FIFO's reader ends the test program.
  testsupport::Watchdog watchdog("the call-stack copies", 20000);
  for (const Case& c : cases) {
    CaptureIO io;
    CallstackFiles files;
    TempDir transcript, elsewhere;
    demux_transcript_dir = gen_strdup(transcript.path().c_str());
    write_file(files.list, kCallstacks);
    write_file(files.list + ".ready", "");
    const std::string planted = transcript.path() + "/callstacks.list";
    const std::string victim = elsewhere.path() + "/victim";
    write_file(victim, "precious");
    if (c.plant == kLink) {
      ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    }
    if (c.plant == kFifo) {
      ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0);
    }
    if (c.plant == kHardLink) {
      ASSERT_EQ(link(files.list.c_str(), planted.c_str()), 0);
    }
    char* text = lookupDelayedCallstack(0x2a);
    ASSERT_NE(text, nullptr) << c.label;
    EXPECT_STREQ(text, "0x1000 0x2000") << c.label;
    gen_free_hook(text);
    EXPECT_EQ(testsupport::read_file(files.list), kCallstacks) << c.label;
    EXPECT_EQ(testsupport::read_file(victim), "precious") << c.label;
    std::vector<std::string> said;
    for (const auto& p : io.printed) said.push_back(p.text);
    std::vector<std::string> expected;
    if (c.error != 0)
      expected.push_back("vantrel: error: Failed to create " + planted + ": " +
                         std::strerror(c.error));
    EXPECT_EQ(said, expected) << c.label;
    // The marker beside it is copied all the same.
    EXPECT_TRUE(access((transcript.path() + "/callstacks.list.ready").c_str(), F_OK) == 0)
        << c.label;
  }
}

// Writes the marker once the wait has turned the event loop a few times.
class MarkerAlarm : public AlarmHandler {
 public:
  MarkerAlarm(int32_t ms, std::string path) : AlarmHandler(ms), path_(std::move(path)) {}
  void alarm() override { write_file(path_, ""); }

 private:
  std::string path_;
};

TEST(DelayedCallstack, WaitTurnsTheEventLoopUntilTheMarkerAppears) {
  CaptureIO io;
  CallstackFiles files;
  write_file(files.list, kCallstacks);
  new MarkerAlarm(50, files.list + ".ready");
  char* text = lookupDelayedCallstack(0x2a);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "0x1000 0x2000");
  gen_free_hook(text);
}

TEST(DelayedCallstack, ReplayWithoutMarkerWarnsAndGoesOn) {
  CaptureIO io;
  CallstackFiles files;
  demux_replay_mode = true;
  write_file(files.list, kCallstacks);
  EXPECT_EQ(lookupDelayedCallstack(0x2a), nullptr);
  ASSERT_EQ(io.printed.size(), 1u);
  EXPECT_EQ(io.printed[0].text,
            "warning: \"" + files.list + ".ready\" does not exist; delayed call stacks are not "
            "attached.");
  // Tested once: a later lookup neither waits nor warns again.
  write_file(files.list + ".ready", "");
  EXPECT_EQ(lookupDelayedCallstack(0x2a), nullptr);
  EXPECT_EQ(io.printed.size(), 1u);
}

TEST(DelayedCallstack, DamagedListIsReportedNotFatal) {
  CaptureIO io;
  CallstackFiles files;
  write_file(files.list, "\"0x2a\" {\n  Calls = \"0x10\n");
  write_file(files.list + ".ready", "");
  EXPECT_EQ(lookupDelayedCallstack(0x2a), nullptr);
  bool reported = false;
  for (const auto& p : io.printed)
    if (p.text.find("could not be read; delayed call stacks are not attached") != std::string::npos)
      reported = true;
  EXPECT_TRUE(reported);
}

// --- executables in the source roots ---

TEST(SourceRoots, FindsTheExecutable) {
  CaptureIO io;
  TempDir root1, root2;
  write_file(root2.path() + "/app.elf", "x");
  ASSERT_EQ(mkdir((root1.path() + "/sub").c_str(), 0700), 0);
  write_file(root1.path() + "/sub/tool.elf", "x");
  demux_target_state = new DemuxTargetState();
  demux_target_state->allocate(0, 0, 2);
  demux_target_state->source_roots[0] = gen_strdup(root1.path().c_str());
  demux_target_state->source_roots[1] = gen_strdup(root2.path().c_str());
  struct Case {
    std::string path;
    std::string expected;  // "" for none
  };
  const std::vector<Case> cases = {
      {"sub/tool.elf", root1.path() + "/sub/tool.elf"},
      {"/far/away/app.elf", root2.path() + "/app.elf"},
      {"C:\\build\\app.elf", root2.path() + "/app.elf"},
      {root2.path() + "/app.elf", root2.path() + "/app.elf"},
      {"/far/away/missing.elf", ""},
      {root1.path(), ""},
  };
  for (const Case& c : cases) {
    char* found = findElfInSourceRoots(c.path.c_str());
    EXPECT_EQ(found != nullptr ? std::string(found) : std::string(), c.expected) << c.path;
    gen_free_hook(found);
  }
}

}  // namespace
