// The replay benchmark's fast generator (tools/gen_replay_recording) writes
// the same memory image as tools/gen_demux_scenario.py for the scenario it
// describes: kernel and task chunks split at the same places, the same
// TIME_GLOBAL and TASK_LOG_USAGE records, descriptors and globals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/same_bytes.h"
#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

const char* const kTool = VANTREL_TOOLS_DIR "/gen_replay_recording";

struct Case {
  uint64_t pairs;
  uint32_t chunkSize;
  uint64_t interval;
  const char* what;
  std::vector<std::string> cores;  // the cores and their interleaving
};

std::vector<std::string> options(const Case& c) {
  std::vector<std::string> o = {"--chunk-size", std::to_string(c.chunkSize),
                                "--time-global-interval", std::to_string(c.interval)};
  o.insert(o.end(), c.cores.begin(), c.cores.end());
  return o;
}

TEST(ReplayRecordingGen, ImageMatchesTheScenarioGenerator) {
  const Case cases[] = {
      {0, 65536, 0x80000000, "no pairs: no task chunk", {}},
      // Two calls are 6 ticks: records exactly the interval below a newer one.
      {200, 4096, 6, "a TIME_GLOBAL after every few records, after log points too", {}},
      // 342 log points of 12 bytes fill a task chunk exactly.
      {23000, 4104, 100000, "chunks filled exactly, two task chunks, a TIME_GLOBAL now and then",
       {}},
      // Several cores: each its own chains, descriptors and per-core
      // globals; the pairs shared out unevenly.
      {301, 4096, 100, "two cores record for record", {"--cores", "2"}},
      {600, 4096, 400, "three cores, core c c ticks later", {"--cores", "3", "--offset"}},
      {700, 4096, 0x80000000, "four cores in bursts of 5", {"--cores", "4", "--bursts", "5"}},
  };
  testsupport::TempDir tmp;
  std::vector<std::string> scenarios;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string json = tmp.file("scenario" + std::to_string(i) + ".json");
    std::vector<std::string> args = {kTool, "scenario", std::to_string(cases[i].pairs), json};
    for (const std::string& o : options(cases[i])) args.push_back(o);
    auto r = testsupport::run_child(kTool, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    scenarios.push_back(testsupport::read_file(json));
  }
  demuxtest::Scenarios made;
  ASSERT_TRUE(made.make(scenarios));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string image = tmp.file("fast" + std::to_string(i) + ".img");
    std::vector<std::string> args = {kTool, "image", std::to_string(cases[i].pairs), made.out(i),
                                     image};
    for (const std::string& o : options(cases[i])) args.push_back(o);
    auto r = testsupport::run_child(kTool, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    demuxtest::expectSameBytes(image, made.image(i));
  }
}

TEST(ReplayRecordingGen, RefusesBadArguments) {
  testsupport::TempDir tmp;
  const std::vector<std::vector<std::string>> bad = {
      {"image", "10"},
      {"image", "x", tmp.path()},
      {"image", "-1", tmp.path()},
      {"scenario", "10", tmp.file("s.json"), "--chunk-size", "4097"},
      {"scenario", "10", tmp.file("s.json"), "--chunk-size", "1024"},
      {"scenario", "10", tmp.file("s.json"), "--time-global-interval", "0"},
      {"other", "10", tmp.path()},
      {"image", "1000000000000", tmp.path()},
      {"image", "5", "/" + std::string(1100, 'a')},
      // The instrumented pattern: a stretch must fit a chunk, and the log
      // the interval.
      {"scenario", "10", tmp.file("s.json"), "--dtrace", "--passes", "0"},
      {"scenario", "10", tmp.file("s.json"), "--dtrace", "--passes", "2049"},
      {"image", "1000", tmp.path(), "--dtrace", "--time-global-interval", "100000"},
      // Cores: 1 to 64, the plain pattern only, one way to interleave.
      {"scenario", "10", tmp.file("s.json"), "--cores", "0"},
      {"scenario", "10", tmp.file("s.json"), "--cores", "65"},
      {"scenario", "10", tmp.file("s.json"), "--cores", "2", "--dtrace"},
      {"scenario", "10", tmp.file("s.json"), "--cores", "2", "--offset", "--bursts", "4"},
      {"scenario", "10", tmp.file("s.json"), "--cores", "2", "--bursts", "0"},
  };
  for (const auto& b : bad) {
    std::vector<std::string> args = {kTool};
    args.insert(args.end(), b.begin(), b.end());
    auto r = testsupport::run_child(kTool, args);
    EXPECT_EQ(r.exit_status, 2) << b[0] << " " << b[1];
    EXPECT_NE(r.err.find("gen_replay_recording"), std::string::npos);
  }
  auto r = testsupport::run_child(kTool, {kTool, "image", "10", tmp.file("missing/dir")});
  EXPECT_EQ(r.exit_status, 1);
}

}  // namespace
