// Demux scenarios made by tools/gen_demux_scenario.py into a temporary
// directory: the kernel executable with its ".osa" information and .dnm,
// "memory.img", "info.list" and the ".uids" file. A table of cases makes
// all its scenarios in one run of the generator.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"

namespace demuxtest {

class Scenarios {
 public:
  // Writes the scenarios (JSON texts) and runs the generator once; false
  // (with a test failure) when it refuses one.
  bool make(const std::vector<std::string>& scenarios) {
    std::string list = "[";
    for (size_t i = 0; i < scenarios.size(); ++i) list += (i ? ",\n" : "") + scenarios[i];
    list += "]";
    const std::string description = dir_.file("scenarios.json");
    EXPECT_TRUE(testsupport::write_file(description, list));
    auto r = testsupport::run_child(
        VANTREL_PYTHON,
        {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/gen_demux_scenario.py", "--batch",
         description, dir_.file("out"), "--stgen", VANTREL_TOOLS_DIR "/stgen"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.exit_status == 0;
  }
  // The directory of scenario i and its files.
  std::string out(size_t i) const { return dir_.file("out/" + std::to_string(i)); }
  std::string kernel(size_t i) const { return out(i) + "/kernel.elf"; }
  std::string image(size_t i) const { return out(i) + "/memory.img"; }
  std::string infoList(size_t i) const { return out(i) + "/info.list"; }

 private:
  testsupport::TempDir dir_;
};

// One scenario.
class Scenario {
 public:
  bool make(const std::string& json) { return all_.make({json}); }
  std::string out() const { return all_.out(0); }
  std::string kernel() const { return all_.kernel(0); }
  std::string image() const { return all_.image(0); }
  std::string infoList() const { return all_.infoList(0); }

 private:
  Scenarios all_;
};

// Replays the recording in rec with the program into dest: the replay
// must end with 0 and write both trace streams as the recorded run did.
inline void expectReplayWritesTheSameStreams(const testsupport::TempDir& rec,
                                             const testsupport::TempDir& dest) {
  auto replay = testsupport::run_child(
      VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", dest.path()});
  ASSERT_EQ(replay.exit_status, 0) << replay.out << replay.err;
  for (const char* stream : {"demuxed_dtrace", "demuxed_rtrace"})
    EXPECT_EQ(testsupport::read_file(dest.file(stream)), testsupport::read_file(rec.file(stream)))
        << stream;
}

// The dtrace stream's records in dir as tools/read_trace_streams.py lists
// them ("D" lines), oldest first, without the references into the rtrace
// stream (record 368).
inline std::vector<std::vector<uint64_t>> dtraceStreamRecords(const std::string& dir,
                                                              int32_t wordSize) {
  auto r = testsupport::run_child(
      VANTREL_PYTHON, {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/read_trace_streams.py", dir,
                       "--word-size", std::to_string(wordSize)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::vector<uint64_t>> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("D ", 0) != 0) continue;
    std::istringstream fields(line.substr(2));
    std::vector<uint64_t> rec;
    for (uint64_t v; fields >> v;) rec.push_back(v);
    if (!rec.empty() && rec[0] != 368) out.push_back(rec);
  }
  return out;
}

// Records scenario i of made from its memory image into recording (the
// recorder must succeed) and replays it with the program into replay.
inline testsupport::ChildResult recordAndReplay(const Scenarios& made, size_t i,
                                                const testsupport::TempDir& recording,
                                                const testsupport::TempDir& replay) {
  const std::string recorder = VANTREL_PROBE_DIR "/demux_recorder";
  const std::string ide =
      std::string(VANTREL_BINARY).substr(0, std::string(VANTREL_BINARY).rfind('/'));
  auto rec = testsupport::run_child(
      recorder, {recorder, made.image(i), made.out(i), recording.path(), "-ide", ide});
  EXPECT_EQ(rec.exit_status, 0) << made.out(i) << rec.out << rec.err;
  return testsupport::run_child(
      VANTREL_BINARY, {VANTREL_BINARY, "-replay", recording.path(), "-dest_dir", replay.path()});
}

// A committed scenario (tools/scenarios/NAME.json) recorded and replayed:
// the replay's status, what it printed and its dtrace stream's records.
struct ReplayedScenario {
  int32_t status = -1;
  std::string messages;
  std::vector<std::vector<uint64_t>> records;
};

// Makes the named scenarios in one run of the generator, records each from
// its memory image and replays the recording with the program.
inline std::vector<ReplayedScenario> replayScenarioFiles(const std::vector<std::string>& names,
                                                         int32_t wordSize) {
  const std::string dir = VANTREL_SOURCE_DIR "/tools/scenarios/";
  Scenarios scenarios;
  std::vector<std::string> texts;
  for (const std::string& name : names) texts.push_back(testsupport::read_file(dir + name + ".json"));
  std::vector<ReplayedScenario> out(names.size());
  if (!scenarios.make(texts)) return out;
  for (size_t i = 0; i < names.size(); ++i) {
    testsupport::TempDir recording, replay;
    auto run = recordAndReplay(scenarios, i, recording, replay);
    out[i].status = run.exit_status;
    out[i].messages = run.out + run.err;
    out[i].records = dtraceStreamRecords(replay.path(), wordSize);
  }
  return out;
}

}  // namespace demuxtest
