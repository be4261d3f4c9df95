// The DTrace benchmark's recording: tools/gen_replay_recording's
// instrumented pattern (--dtrace) writes the memory image
// tools/gen_demux_scenario.py writes for the same scenario, and the demux
// turns that image into the loop the task ran: every block entered and
// every store, in order, the same from the image and from the replay of its
// recording.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "demux/same_bytes.h"
#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

const char* const kTool = VANTREL_TOOLS_DIR "/gen_replay_recording";
const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";

struct Case {
  uint64_t stretches;
  uint64_t passes;
  uint32_t chunkSize;
  const char* what;
};

std::vector<std::string> options(const Case& c) {
  return {"--dtrace", "--passes", std::to_string(c.passes), "--chunk-size",
          std::to_string(c.chunkSize)};
}

// Makes the scenarios of `cases` with the Python generator (from the
// tool's JSON) and checks the tool's images against theirs.
void makeAndCompare(const std::vector<Case>& cases, demuxtest::Scenarios* made,
                    const testsupport::TempDir& tmp) {
  std::vector<std::string> scenarios;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string json = tmp.file("scenario" + std::to_string(i) + ".json");
    std::vector<std::string> args = {kTool, "scenario", std::to_string(cases[i].stretches), json};
    for (const std::string& o : options(cases[i])) args.push_back(o);
    auto r = testsupport::run_child(kTool, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    scenarios.push_back(testsupport::read_file(json));
  }
  ASSERT_TRUE(made->make(scenarios));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string image = tmp.file("fast" + std::to_string(i) + ".img");
    std::vector<std::string> args = {kTool, "image", std::to_string(cases[i].stretches),
                                     made->out(i), image};
    for (const std::string& o : options(cases[i])) args.push_back(o);
    auto r = testsupport::run_child(kTool, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const uint64_t passes = cases[i].stretches * cases[i].passes;
    EXPECT_NE(r.out.find("instructions " + std::to_string(35 * passes) + " blocks " +
                         std::to_string(4 * passes) + " stores " + std::to_string(2 * passes)),
              std::string::npos)
        << r.out;
    demuxtest::expectSameBytes(image, made->image(i));
  }
}

TEST(DTraceRecordingGen, ImageMatchesTheScenarioGenerator) {
  const std::vector<Case> cases = {
      {0, 1024, 65536, "no stretches: the static files' scenario"},
      {3, 2, 65536, "a few stretches in one task chunk"},
      // 64 passes are 2048 bytes: two stretches fill a chunk exactly.
      {5, 64, 4096, "two stretches a task chunk, the last alone"},
  };
  testsupport::TempDir tmp;
  demuxtest::Scenarios made;
  makeAndCompare(cases, &made, tmp);
}

// The trace as its consumer reads it, reduced to the loop's events: "block
// PC" for a block record, "store ADDRESS VALUE" for a store, "barrier PC"
// for a kernel record's timestamp at the task's PC; other timestamps and
// the address-space records left out.
std::vector<std::string> loopEvents(const std::string& dir) {
  auto r = testsupport::run_child(VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("D ", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    std::vector<uint64_t> v;
    for (uint64_t x; fields >> x;) v.push_back(x);
    if (v.size() == 4 && v[0] == 511 && v[1] == 511) {
      out.push_back("store " + std::to_string(v[3]) + " " + std::to_string(v[2]));
    } else if (v.size() == 4 && v[0] == v[3] && v[0] >= 0x1000) {
      out.push_back("block " + std::to_string(v[0]));
    } else if (v.size() == 5 && v[0] == 417 && v[4] == 417) {
      out.push_back("barrier " + std::to_string(v[2]));
    } else if (v.empty() || (v[0] != 416 && v[0] != 368)) {
      out.push_back("other:" + line);
    }
  }
  return out;
}

TEST(DTraceRecordingGen, StreamsFollowTheLoop) {
  // Two stretches of three passes: the task starts at the loop's first
  // block (its register state and dispatch), so that block's first entry
  // is the stream's start, not a block record.
  const std::vector<Case> cases = {{2, 3, 65536, "two stretches"}};
  testsupport::TempDir tmp;
  demuxtest::Scenarios made;
  makeAndCompare(cases, &made, tmp);
  if (HasFatalFailure()) return;
  const std::string store1 = "store " + std::to_string(0x2100) + " 7";
  const std::string store2 = "store " + std::to_string(0x2104) + " " + std::to_string(0x12345678);
  std::vector<std::string> want;
  for (int pass = 0; pass < 6; ++pass) {
    if (pass > 0) want.push_back("block " + std::to_string(0x1000));
    // The kernel call between the stretches interrupts the task where the
    // next stretch's words begin.
    if (pass == 3) want.push_back("barrier " + std::to_string(0x1000));
    want.push_back(store1);
    want.push_back("block " + std::to_string(0x1030));
    want.push_back("block " + std::to_string(0x1050));
    want.push_back(store2);
    want.push_back("block " + std::to_string(0x1074));
  }
  const std::string install = VANTREL_BINARY;
  testsupport::TempDir rec, replayed;
  auto run = testsupport::run_child(kRecorder, {kRecorder, made.image(0), made.out(0), rec.path(),
                                                "-ide", install.substr(0, install.rfind('/'))});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(loopEvents(rec.path()), want);
  auto replay = testsupport::run_child(
      VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", replayed.path()});
  ASSERT_EQ(replay.exit_status, 0) << replay.out << replay.err;
  EXPECT_EQ(testsupport::read_file_bytes(replayed.path() + "/demuxed_dtrace"),
            testsupport::read_file_bytes(rec.path() + "/demuxed_dtrace"));
}

}  // namespace

// A log whose oldest record is the task's dispatch (the register state
// before it was overwritten): nothing older tells where the task resumes,
// and the decode goes on from where it was last seen instead of waiting for
// an older record forever: where the words of the oldest stretch begin, the
// loop's first block, whose entry the dispatch's timestamp stands for. Every
// later pass's first block is a block record.
TEST(DTraceRecordingGen, LogStartingAtTheDispatchIsDecoded) {
  testsupport::TempDir tmp;
  const std::string json = tmp.file("scenario.json");
  auto made = testsupport::run_child(
      kTool, {kTool, "scenario", "2", json, "--dtrace", "--passes", "3", "--chunk-size", "65536"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  std::string scenario = testsupport::read_file(json);
  const size_t regTo = scenario.find("{\"k\": \"REG_TO\"");
  const size_t dispatch = scenario.find("{\"k\": \"TASK_DISPATCH_TO\"");
  ASSERT_NE(regTo, std::string::npos);
  ASSERT_GT(dispatch, regTo);
  scenario.erase(regTo, dispatch - regTo);
  demuxtest::Scenarios s;
  ASSERT_TRUE(s.make(std::vector<std::string>{scenario}));
  const std::string install = VANTREL_BINARY;
  testsupport::TempDir rec;
  auto run = testsupport::run_child(kRecorder, {kRecorder, s.image(0), s.out(0), rec.path(), "-ide",
                                                install.substr(0, install.rfind('/'))});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  std::vector<std::string> want;
  for (int pass = 0; pass < 6; ++pass) {
    if (pass > 0) want.push_back("block " + std::to_string(0x1000));
    if (pass == 3) want.push_back("barrier " + std::to_string(0x1000));
    want.push_back("store " + std::to_string(0x2100) + " 7");
    want.push_back("block " + std::to_string(0x1030));
    want.push_back("block " + std::to_string(0x1050));
    want.push_back("store " + std::to_string(0x2104) + " " + std::to_string(0x12345678));
    want.push_back("block " + std::to_string(0x1074));
  }
  EXPECT_EQ(loopEvents(rec.path()), want);
}
