// Instrumented AArch64 tasks switched out and in again (the scenarios of
// tools/gen_scenario_switches.py), recorded from their memory images and
// replayed by the program: every block and timestamp of the trace counts
// the instructions the task ran from there, and the timestamps where a task
// is switched carry the marker the idle core gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";
const std::string kScenarios = VANTREL_SOURCE_DIR "/tools/scenarios/";
const char* const kNames[] = {"a64_redispatch", "a64_alternate", "a64_barrier_split",
                              "a64_barrier_late_core"};

// The program (see the generator): main's block, the loop's block, the
// barrier sequence {adr of itself, time, 417} at kBar with its first store
// at kBarStore, the block after the loop and the final "b .".
constexpr uint64_t kMain = 0x1000, kLoop = 0x100c, kBar = 0x1018, kBarStore = 0x101c,
                   kAfter = 0x1038, kDone = 0x1044, kEnd = 0x1048;
// Instructions run from each point to the next one the trace names:
// main's and the loop's blocks to the barrier, the barrier (adr, store,
// counter read, store, movz, store, subs, b.ne) to the loop or the block
// after it, that block to "b .".
constexpr uint64_t kMainRun = 3, kLoopRun = 3, kBarRun = 8, kAfterRun = 3;
// A core that is switched away from counts nothing: the count is all ones.
constexpr uint64_t kIdle = 0xFFFFFFFF;

using Record = std::vector<uint64_t>;

// Times in the stream: ticks with 8 sub-tick bits (100 MHz), each record
// alone on its tick at the half sub-tick.
constexpr uint64_t at(uint64_t ticks) { return ticks * 256 + 128; }
// A block's time: placed between two timestamps in proportion to the
// instructions run before it.
constexpr uint64_t placed(uint64_t from, uint64_t to, uint64_t before, uint64_t total) {
  return (to - from) * before / total + from;
}
Record stamp(uint64_t kind, uint64_t count, uint64_t pc, uint64_t time) {
  return {kind, count, pc, time, kind};
}
Record block(uint64_t pc, uint64_t time, uint64_t count) { return {pc, time, count, pc}; }

// One turn of a task on the core: switched in at tick `in`
// (its registers two ticks later), switched out at tick `out`.
struct Turn {
  uint64_t in, out;
};

// The dtrace records of the task's program, oldest first: blocks and
// timestamps at the program's PCs.
std::vector<Record> programRecords(const std::string& dir) {
  auto r =
      testsupport::run_child(VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir, "--word-size", "8"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<Record> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("D ", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    Record rec;
    for (uint64_t v; fields >> v;) rec.push_back(v);
    const bool timestamp = rec.size() == 5 && rec[0] >= 416 && rec[0] <= 418;
    const uint64_t pc = timestamp ? rec[2] : rec[0];
    if ((timestamp || rec.size() == 4) && pc >= kMain && pc < kEnd) out.push_back(rec);
  }
  return out;
}

// Each scenario made once, recorded, and replayed by the program.
class ScenarioSwitches : public ::testing::Test {
 protected:
  struct Run {
    testsupport::TempDir recording, replay;
    std::string messages;
    std::vector<Record> records;
  };

  static void SetUpTestSuite() {
    scenarios_ = new demuxtest::Scenarios;
    std::vector<std::string> texts;
    for (const char* name : kNames)
      texts.push_back(testsupport::read_file(kScenarios + name + ".json"));
    if (!scenarios_->make(texts)) return;
    for (size_t i = 0; i < std::size(kNames); ++i) {
      auto run = std::make_unique<Run>();
      const std::string out = scenarios_->out(i);
      const std::string ide = std::string(VANTREL_BINARY).substr(
          0, std::string(VANTREL_BINARY).rfind('/'));
      auto rec = testsupport::run_child(
          kRecorder, {kRecorder, scenarios_->image(i), out, run->recording.path(), "-ide", ide});
      EXPECT_EQ(rec.exit_status, 0) << rec.out << rec.err;
      auto replay = testsupport::run_child(VANTREL_BINARY,
                                           {VANTREL_BINARY, "-replay", run->recording.path(),
                                            "-dest_dir", run->replay.path()});
      EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
      run->messages = replay.out + replay.err;
      run->records = programRecords(run->replay.path());
      runs_[i] = run.release();
    }
  }
  static void TearDownTestSuite() {
    for (Run*& r : runs_) {
      delete r;
      r = nullptr;
    }
    delete scenarios_;
    scenarios_ = nullptr;
  }

  // The replay of scenario i; a failure when it could not be made.
  static const Run& run(size_t i) {
    static const Run none;
    if (runs_[i] == nullptr) {
      ADD_FAILURE() << kNames[i] << " was not replayed";
      return none;
    }
    return *runs_[i];
  }

  static void expectNoWarnings(const Run& r) {
    for (const char* text : {"Nonzero inst count", "Inconsistent instruction counts", "warning"})
      EXPECT_EQ(r.messages.find(text), std::string::npos) << text << "\n" << r.messages;
  }

  // What the trace gives for a first turn from main to the loop's second
  // entry.
  static std::vector<Record> firstTurn(Turn t, uint64_t barrier) {
    return {stamp(416, kIdle, kMain, at(t.in)),
            stamp(417, kMainRun, kMain, at(t.in + 2)),
            block(kLoop, placed(at(t.in + 2), at(barrier), kMainRun, kMainRun + kLoopRun),
                  kLoopRun),
            stamp(417, kBarRun, kBar, at(barrier)),
            stamp(417, kIdle, kLoop, at(t.out))};
  }
  // A second turn from the loop's entry to "b .", the last of the core
  // when `last` (nothing newer tells the core went idle: count 0).
  static std::vector<Record> secondTurn(Turn t, uint64_t barrier, bool last) {
    return {stamp(416, kIdle, kLoop, at(t.in)),
            stamp(417, kLoopRun, kLoop, at(t.in + 2)),
            stamp(417, kBarRun, kBar, at(barrier)),
            block(kAfter, placed(at(barrier), at(t.out), kBarRun, kBarRun + kAfterRun),
                  kAfterRun),
            stamp(417, last ? 0 : kIdle, kDone, at(t.out))};
  }

  static demuxtest::Scenarios* scenarios_;
  static Run* runs_[std::size(kNames)];
};

demuxtest::Scenarios* ScenarioSwitches::scenarios_ = nullptr;
ScenarioSwitches::Run* ScenarioSwitches::runs_[std::size(kNames)] = {};

TEST_F(ScenarioSwitches, ATaskDispatchedTwiceCountsWhatEachTurnRan) {
  const Run& r = run(0);
  expectNoWarnings(r);
  std::vector<Record> want = firstTurn({1000, 1100}, 1040);
  for (const Record& rec : secondTurn({2000, 2100}, 2040, true)) want.push_back(rec);
  EXPECT_EQ(r.records, want);
}

TEST_F(ScenarioSwitches, TwoTasksTakingTurnsCountWhatEachRan) {
  const Run& r = run(1);
  expectNoWarnings(r);
  std::vector<Record> want;
  for (const std::vector<Record>& turn :
       {firstTurn({1000, 1100}, 1040), firstTurn({1200, 1300}, 1240),
        secondTurn({1400, 1500}, 1440, false), secondTurn({1600, 1700}, 1640, true)})
    want.insert(want.end(), turn.begin(), turn.end());
  EXPECT_EQ(r.records, want);
}

// Switched out after the barrier's adr, resumed at its first store: the
// record {PC of the adr, time, 417} lies whole in the second turn, abutting
// the resume. It only sequences the count: the instructions from the resume
// point are counted there, the adr in the first turn, and it writes no
// timestamp of its own; its time still places the block after the loop.
TEST_F(ScenarioSwitches, ABarrierResumedAtItsFirstStoreKeepsItsTime) {
  const Run& r = run(2);
  expectNoWarnings(r);
  // The adr and the rest of the sequence: store, counter read, store, movz,
  // store, subs, b.ne.
  constexpr uint64_t kBeforeSwitch = 1, kAfterResume = kBarRun - kBeforeSwitch;
  const std::vector<Record> want = {
      stamp(416, kIdle, kMain, at(1000)),
      stamp(417, kMainRun, kMain, at(1002)),
      block(kLoop, placed(at(1002), at(1040), kMainRun, kMainRun + kLoopRun), kLoopRun),
      stamp(417, kBarRun, kBar, at(1040)),
      // The loop's second pass runs into the barrier's adr.
      block(kLoop, placed(at(1040), at(1100), kBarRun, kBarRun + kLoopRun + kBeforeSwitch),
            kLoopRun + kBeforeSwitch),
      stamp(417, kIdle, kBarStore, at(1100)),
      stamp(416, kIdle, kBarStore, at(2000)),
      stamp(417, kAfterResume, kBarStore, at(2002)),
      block(kAfter, placed(at(2040), at(2100), kBarRun, kBarRun + kAfterRun), kAfterRun),
      stamp(417, 0, kDone, at(2100))};
  EXPECT_EQ(r.records, want);
  // The kernel-record log names the first pass's barrier alone (the
  // look-ahead's own lines are indented).
  std::vector<std::string> barriers;
  std::istringstream log(testsupport::read_file(r.replay.file("vantrel_kernel_records.log")));
  for (std::string line; std::getline(log, line);)
    if (line.find("Memory barrier") != std::string::npos && line[0] != '\t')
      barriers.push_back(line);
  EXPECT_EQ(barriers,
            std::vector<std::string>{"Core 0: 0x00000410 (0.000010405): Memory barrier @ 0x1018"});
}

// Two cores: the barriers of one task find no time correlation on their
// core, and the look for one reaches the start of that core's log, later
// than the other core's, while a turn of another task there is still to be
// decoded. That look moves nothing: the other core's turn is decoded whole
// and the run does not stop early.
TEST_F(ScenarioSwitches, ABarrierWithoutCorrelationOnALateCoreKeepsTheOtherCore) {
  const Run& r = run(3);
  expectNoWarnings(r);
  // The other task's turn on the other core, from its switch-in at 1030 to
  // its barrier at 1050, in that order among the records of both cores.
  const std::vector<Record> turn = {
      stamp(416, kIdle, kMain, at(1030)), stamp(417, kMainRun, kMain, at(1032)),
      block(kLoop, placed(at(1032), at(1050), kMainRun, kMainRun + kLoopRun), kLoopRun)};
  auto pos = r.records.begin();
  for (const Record& rec : turn) {
    pos = std::find(pos, r.records.end(), rec);
    ASSERT_TRUE(pos != r.records.end()) << "no record " << rec[0] << " at " << rec[rec.size() - 2];
  }
  // The barrier's time places its record.
  EXPECT_TRUE(std::any_of(r.records.begin(), r.records.end(), [](const Record& rec) {
    return rec.size() == 5 && rec[2] == kBar && rec[3] == at(1050);
  }));
}

}  // namespace
