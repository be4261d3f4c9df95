// The bundled AArch64 scenario (tools/scenarios/bundled_aarch64.json, made by
// tools/gen_scenario_code.py from assembled instrumented code) run through
// the whole demux from its memory image, then replayed from the recording:
// the trace streams give the blocks, stores and timestamps the task ran.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";
const std::string kScenario = VANTREL_SOURCE_DIR "/tools/scenarios/bundled_aarch64.json";

// The task's program (see the generator): main's block, worker's, the
// block after the call, the fall-through of the cbz, the joining block, the
// counter read of the timestamp and the final "b ." where the task is
// switched out; the code ends at kEnd.
constexpr uint64_t kMain = 0x1000, kWorker = 0x1058, kBack = 0x101c, kFall = 0x1028, kJoin = 0x1034,
                   kStamp = 0x1044, kDone = 0x1054, kEnd = 0x1078;
// Instructions each block runs up to the next block or the timestamp.
constexpr uint64_t kMainCount = 7, kWorkerCount = 8, kBackCount = 3, kFallCount = 3, kJoinCount = 4;
// Times in the stream: ticks with 8 sub-tick bits (100 MHz), a record
// alone on its tick at the half sub-tick.
constexpr uint64_t time_of(uint64_t ticks) { return ticks * 256 + 128; }
// The task is dispatched at tick 1010 at main, reads the counter (1050) and
// is switched out at "b ." with its registers at 1090.
constexpr uint64_t kDispatch = time_of(1010), kBarrier = time_of(1050), kSwitchOut = time_of(1090);

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

using Record = std::vector<uint64_t>;

// The streams as their consumer reads them, oldest first: the lines of one
// kind ("D" or "R"), without it.
std::vector<std::string> streamLines(const std::string& dir, const std::string& kind) {
  auto r =
      testsupport::run_child(VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir, "--word-size", "8"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kind + " ", 0) == 0) out.push_back(line.substr(kind.size() + 1));
  return out;
}

// The dtrace records of the task's program: block records, stores and
// timestamps at the program's PCs.
std::vector<Record> taskRecords(const std::string& dir) {
  std::vector<Record> out;
  for (const std::string& line : streamLines(dir, "D")) {
    std::istringstream fields(line);
    Record rec;
    for (uint64_t v; fields >> v;) rec.push_back(v);
    const uint64_t pc = rec[0] >= 416 && rec[0] <= 418 ? rec[2] : rec[0];
    if (rec[0] == 511 || (pc >= kMain && pc < kEnd)) out.push_back(rec);
  }
  return out;
}

// The words of the rtrace records of one type.
std::vector<std::vector<uint32_t>> rtraceRecords(const std::string& dir, uint32_t type) {
  std::vector<std::vector<uint32_t>> out;
  for (const std::string& line : streamLines(dir, "R")) {
    std::istringstream fields(line);
    uint32_t offset = 0, t = 0, length = 0;
    fields >> offset >> t >> length;
    if (t != type) continue;
    std::vector<uint32_t> words;
    for (std::string w; fields >> w;)
      words.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
    out.push_back(words);
  }
  return out;
}

TEST(ScenarioDTraceA64, StreamsGiveTheBlocksStoresAndTimestampsTheTaskRan) {
  demuxtest::Scenarios s;
  ASSERT_TRUE(s.make({testsupport::read_file(kScenario)}));
  testsupport::TempDir rec, other;
  auto run = testsupport::run_child(
      kRecorder, {kRecorder, s.image(0), s.out(0), rec.path(), "-ide", dirOf(VANTREL_BINARY)});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;

  // The blocks after main's each take the time that lies between the
  // dispatch and the counter read in proportion to the instructions run
  // before them; the log is read backwards, so each is placed within what
  // is left of the interval once the later blocks are placed.
  struct Block {
    uint64_t pc, count;
  };
  const Block later[] = {
      {kWorker, kWorkerCount}, {kBack, kBackCount}, {kFall, kFallCount}, {kJoin, kJoinCount}};
  uint64_t left = kMainCount + kWorkerCount + kBackCount + kFallCount + kJoinCount;
  uint64_t at = kBarrier;
  std::vector<uint64_t> times(std::size(later));
  for (size_t i = std::size(later); i-- > 0;) {
    at = (at - kDispatch) * (left - later[i].count) / left + kDispatch;
    left -= later[i].count;
    times[i] = at;
  }
  auto block = [&](size_t i) { return Record{later[i].pc, times[i], later[i].count, later[i].pc}; };
  const std::vector<Record> want = {
      // Dispatched at main; the other core's records come between this
      // and main's block, counted where decoding left the core.
      {416, 0, kMain, kDispatch, 416},
      {416, kMainCount, kMain, kDispatch, 416},
      // main's store of 8 bytes at 0x2100 over 0x1111.
      {511, 511, 0x1111, 0x2100},
      block(0),
      // worker's store at 0x2108 over 0x2222.
      {511, 511, 0x2222, 0x2108},
      block(1),
      block(2),
      block(3),
      // The counter read, then the same time once more where decoding
      // leaves the core with the joining block's instructions counted.
      {417, 0, kStamp, kBarrier, 417},
      {416, kJoinCount, kStamp, kBarrier, 416},
      // The registers at the switch-out, a barrier at "b .".
      {417, 0, kDone, kSwitchOut, 417}};
  EXPECT_EQ(taskRecords(rec.path()), want);
  // The registers at the switch-out, where the stream starts: PC "b .",
  // the link register back in main, the stack pointer; owner the TID, then
  // the address space's id, core 0, the time.
  const std::vector<std::vector<uint32_t>> registers = {
      {49,  116, kDone, 0,     0, 0,  65543, 0, 48,    0, 0,  4,  kSwitchOut, 0,  //
       192, 64,  1,     kDone, 0, 60, 64,    1, kBack, 0, 62, 64, 1,          0x8000, 0}};
  EXPECT_EQ(rtraceRecords(rec.path(), 49), registers);

  demuxtest::expectReplayWritesTheSameStreams(rec, other);
}

}  // namespace
