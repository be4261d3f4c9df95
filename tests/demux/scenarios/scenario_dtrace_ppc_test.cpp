// An instrumented big-endian PowerPC task run end to end, 32-bit and 64-bit:
// the code assembled by tools/gen_scenario_code_ppc.py lies in the
// program's .text, the DTrace words its instrumentation writes along a path
// lie in the task chunk between the task's dispatch records, and the
// streams read back by their consumer give the blocks, stores, timestamps
// and register states of that path; the replay of the recording gives the
// same streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";
const std::string kFixtures = VANTREL_SOURCE_DIR "/tests/demux/fixtures/";

using Values = std::vector<uint64_t>;

// The assembled task: its labels and its bytes.
struct Code {
  std::map<std::string, uint64_t> labels;
  uint64_t base = 0;
  std::string hex;
  uint64_t operator[](const std::string& name) const { return labels.at(name); }
};

Code loadCode(int32_t bits) {
  Code code;
  std::istringstream in(
      testsupport::read_file(kFixtures + "scenario_code_ppc" + std::to_string(bits) + ".txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string tag, name, address;
    f >> tag;
    if (tag == "label") {
      f >> name >> address;
      code.labels[name] = std::stoull(address, nullptr, 16);
    } else if (tag == "code") {
      f >> address >> code.hex;
      code.base = std::stoull(address, nullptr, 16);
    }
  }
  return code;
}

// The consumer's view: dtrace records (without the references into the
// rtrace stream) and rtrace records as their 32-bit words, oldest first.
struct Streams {
  std::vector<Values> dtrace;
  std::vector<Values> rtrace;
};

Streams readStreams(const std::string& dir, int32_t wordSize) {
  auto r = testsupport::run_child(
      VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir, "--word-size", std::to_string(wordSize)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  Streams s;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string tag, v;
    f >> tag;
    Values values;
    if (tag == "D") {
      while (f >> v) values.push_back(std::stoull(v));
      if (values[0] != 368) s.dtrace.push_back(values);
    } else if (tag == "R") {
      std::string offset, type, length;
      f >> offset >> type >> length;  // the words say type and length again
      while (f >> v) values.push_back(std::stoull(v, nullptr, 16));
      s.rtrace.push_back(values);
    }
  }
  return s;
}

// A record time: ticks in sub-tick units (100 MHz: 8 bits), a tick with a
// single record in its middle.
uint64_t at(uint64_t tick) { return (tick << 8) + 128; }

// The times of the blocks entered between two timestamps: segments[0] is
// what ran from the older timestamp's PC, segments[i] the instructions of
// the i-th block entered until the next time point. Each block's time lies
// between the older time and the next newer time point in the proportion
// of the instructions still to run from it, newest block first, in integer
// arithmetic.
Values blockTimes(uint64_t older, uint64_t newer, const std::vector<uint64_t>& segments) {
  uint64_t n = 0;
  for (uint64_t s : segments) n += s;
  Values times(segments.size());
  uint64_t t = newer;
  for (size_t i = segments.size() - 1; i > 0; --i) {
    const uint64_t c = n - segments[i];
    t = (t - older) * c / n + older;
    times[i] = t;
    n = c;
  }
  times.erase(times.begin());
  return times;
}

std::string hexText(uint64_t v) {
  std::ostringstream s;
  s << "\"0x" << std::hex << v << "\"";
  return s.str();
}

std::string wordsText(const Values& words) {
  std::string s;
  for (uint64_t w : words) s += (s.empty() ? "" : ",") + std::to_string(w);
  return s;
}

const uint64_t kData = 0x20000;  // r3: the stores go to kData + 8 (word) and kData (byte)
const uint64_t kStack = 0x7ff0;  // r1
const uint64_t kByte = 0xa7;     // r5
const uint64_t kTid = 7;
const uint64_t kAid = 48;

// The compressed register state of the task: r1, the PC and the link
// register, by the layout at 0x60000.
std::string registers(uint64_t pc, uint64_t lr) {
  return "{\"layout\":\"0x60000\",\"mask\":0,\"values\":[" + wordsText({kStack, pc, lr}) + "]}";
}

// The task chunk's 32-bit words: values of the address size in the
// target's (big-endian) order.
Values chunkWords(const Values& values, int32_t bits) {
  Values words;
  for (uint64_t v : values) {
    if (bits == 64) words.push_back(v >> 32);
    words.push_back(v & 0xffffffff);
  }
  return words;
}

std::string scenario(const Code& code, const Values& values, int32_t bits) {
  const std::string width = std::to_string(bits / 8);
  return R"({"elfClass":)" + std::to_string(bits) +
         R"(,"bigEndian":true,"cpuMajor":16,"cpuMinor":10,"numCores":1,)"
         R"("programs":[{"file":"app.elf","textAddress":)" +
         hexText(code.base) + R"(,"textSize":"0x100","dataAddress":)" + hexText(kData) +
         R"(,"code":[{"address":)" + hexText(code.base) + R"(,"hex":")" + code.hex +
         R"("}],"functions":[{"name":"main","address":)" + hexText(code["main"]) +
         R"(,"size":128},{"name":"f","address":)" + hexText(code["f"]) +
         R"(,"size":32}]}],)"
         R"("addressSpaces":[{"name":"app","aid":48,"uniquifier":3,"number":1,)"
         R"("executable":"@app.elf","rewindor":true,"tasks":[{"tid":7,"name":"main"}]}],)"
         R"("regLayouts":[{"address":"0x60000","groups":[{"first":1,"count":1,"width":)" +
         width + R"(},{"first":96,"count":1,"width":)" + width +
         R"(},{"first":98,"count":1,"width":)" + width +
         R"(}]}],)"
         R"("cores":[{"records":[)"
         R"({"k":"TASK_DISPATCH_TO","tid":7,"pc":)" +
         std::to_string(code["main"]) +
         R"(,"t":1000},{"k":"REG_TO","tid":7,"t":1010,"compressed":)" +
         registers(code["main"], code["main"]) + R"(},{"task":"words","words":[)" +
         wordsText(chunkWords(values, bits)) +
         R"(]},{"k":"REG_FROM","tid":7,"t":1100,"compressed":)" +
         registers(code["switch_out"], code["after_call"]) +
         R"(},{"k":"TASK_DISPATCH_FROM","tid":7,"pc":)" + std::to_string(code["switch_out"]) +
         R"(,"t":1110},)"
         R"({"k":"ENTITY","t":1120,"id":7,"domain":5,"entity":6,"name":"main","path":"@app.elf"},)"
         R"({"k":"ENTITY","t":1130,"flags":2,"id":48,"domain":0,"entity":5,"name":"app",)"
         R"("path":"@app.elf"}]}]})";
}

// A register record as the consumer reads it: the 56-byte head (PC, owner
// and address space, core 0's flags, the time) and the three groups of one
// register each (64-bit values high word first).
Values registerRecord(uint64_t type, uint64_t pc, uint64_t lr, uint64_t time, int32_t bits) {
  const uint64_t length = 56 + 3 * (12 + bits / 8);
  Values r = {type, length, pc, 0, 0, 0, kTid, 0, kAid, 0, /*depth*/ 0, /*flags*/ 4, time, 0};
  const uint64_t registers[3][2] = {{1, kStack}, {96, pc}, {98, lr}};
  for (const auto& [first, value] : registers) {
    r.insert(r.end(), {first, static_cast<uint64_t>(bits), 1});
    if (bits == 64) r.push_back(value >> 32);
    r.push_back(value & 0xffffffff);
  }
  return r;
}

TEST(ScenarioDTracePpc, TheStreamsGiveTheBlocksStoresAndTimestampsOfThePath) {
  const uint64_t kTimeBase = 1050;  // the time base the task reads

  // main stores r4 at r3 + 8 (a word, a doubleword in the 64-bit form) and
  // calls f; f stores the low byte of r5 at r3 and returns; the block after
  // the call branches to the last block when r4 is 0, and otherwise falls
  // through into the block that records the time base first. The task is
  // switched out in the last block. Instruction counts: main 8 up to f, f 8,
  // after_call 5, fallthru 6 up to the time-base read, then 4 to the last
  // block, and 3 in it up to the switch.
  struct Case {
    const char* name;
    int32_t bits;  // DTrace values of the address size
    uint64_t r4;
    bool fallsThrough;
  };
  const Case cases[] = {{"32-bit, falls through", 32, 0x5a, true},
                        {"32-bit, branch taken", 32, 0, false},
                        {"64-bit, falls through", 64, 0x5a, true},
                        {"64-bit, branch taken", 64, 0, false}};
  std::vector<std::string> made;
  for (const Case& c : cases) {
    const Code code = loadCode(c.bits);
    ASSERT_EQ(code.base, 0x10000u);
    // What the instrumentation writes, oldest first: each block entry its
    // address + 1, the word store its data then its address, the byte store
    // its address then its data, the timestamp its PC, the time and 417.
    Values w = {code["main"] + 1,      c.r4, kData + 8, code["f"] + 1, kData, kByte,
                code["after_call"] + 1};
    if (c.fallsThrough) w.insert(w.end(), {code["fallthru"] + 1, code["timebase"], kTimeBase, 417});
    w.push_back(code["last"] + 1);
    made.push_back(scenario(code, w, c.bits));
  }
  demuxtest::Scenarios s;
  ASSERT_TRUE(s.make(made));
  const std::string install = VANTREL_BINARY;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Code code = loadCode(c.bits);
    testsupport::TempDir rec, other;
    auto run = testsupport::run_child(kRecorder, {kRecorder, s.image(i), s.out(i), rec.path(),
                                                  "-ide", install.substr(0, install.rfind('/'))});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    // Oldest first. The dispatch gives the task's time at main, counting
    // nothing as the core was idle before it (all ones); the register state
    // that resumes it is a barrier at main with the instructions run up to
    // f. Block records carry their time and the instructions run up to the
    // next time point; the block main is the one the register state already
    // placed.
    std::vector<Values> want = {{416, 0xFFFFFFFF, code["main"], at(1000), 416},
                                {417, 8, code["main"], at(1010), 417},
                                {511, 511, c.r4, kData + 8}};
    const uint64_t newer = c.fallsThrough ? at(kTimeBase) : at(1100);
    const Values t = blockTimes(at(1010), newer, {8, 8, 5, c.fallsThrough ? 6u : 3u});
    want.push_back({code["f"], t[0], 8, code["f"]});
    want.push_back({511, 511, kData, kByte});
    want.push_back({code["after_call"], t[1], 5, code["after_call"]});
    if (c.fallsThrough) {
      want.push_back({code["fallthru"], t[2], 6, code["fallthru"]});
      want.push_back({417, 4, code["timebase"], at(kTimeBase), 417});
      const Values last = blockTimes(at(kTimeBase), at(1100), {4, 3});
      want.push_back({code["last"], last[0], 3, code["last"]});
    } else {
      want.push_back({code["last"], t[2], 3, code["last"]});
    }
    // Switched out where the register state says, then the kernel's own
    // records without a task.
    want.push_back({417, 0, code["switch_out"], at(1100), 417});
    want.push_back({416, 0, 0, at(1110), 416});
    want.push_back({416, 0, 0, at(1120), 416});
    const Streams got = readStreams(rec.path(), c.bits / 8);
    EXPECT_EQ(got.dtrace, want);

    // The task's register states: resumed at main (and the resume point
    // before it, still open: nothing older), switched out in the last
    // block with the return address after the call.
    std::vector<Values> registers;
    for (const Values& r : got.rtrace)
      if (r[0] == 49 || r[0] == 50 || r[0] == 5) registers.push_back(r);
    EXPECT_EQ(registers,
              (std::vector<Values>{
                  registerRecord(50, code["main"], code["main"], at(1010), c.bits),
                  {5, 32, kTid, 0, 0, 3, code["main"] - 4, 0},
                  registerRecord(49, code["switch_out"], code["after_call"], at(1100), c.bits)}));

    demuxtest::expectReplayWritesTheSameStreams(rec, other);
  }
}

}  // namespace
