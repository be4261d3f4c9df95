// RTRACE records and register snapshots of generated scenarios, run through
// the whole demux from the memory image and then replayed from its
// recording: the records reach "demuxed_rtrace" in host order from either
// byte order, and compressed snapshots read their layouts from the image.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "demux/scenario.h"
#include "demux/scenario_walk.h"
#include "support/child.h"
#include "support/files.h"
#include "support/rtrace_records.h"

namespace {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";
const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The rtrace records as their consumer reads them ("R OFFSET TYPE LENGTH
// words..."), without the offset, and leaving out the initial timestamps.
std::vector<std::string> rtraceRecords(const std::string& dir, int wordSize) {
  auto r = testsupport::run_child(
      VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir, "--word-size", std::to_string(wordSize)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("R ", 0) != 0) continue;
    std::istringstream fields(line);
    std::string tag, offset, type;
    fields >> tag >> offset >> type;
    if (type == "14") continue;
    std::string rest;
    std::getline(fields, rest);
    out.push_back(type + rest);
  }
  return out;
}

std::string scenario(int bits, bool big, const std::string& records, const std::string& more) {
  return "{\"elfClass\":" + std::to_string(bits) + ",\"bigEndian\":" + (big ? "true" : "false") +
         ",\"cpuMajor\":52,\"numCores\":1,\"logVersion\":3" + more +
         ",\"cores\":[{\"startTime\":1000,\"records\":[" + records + "]}]}";
}

TEST(ScenarioRTrace, RecordsAndSnapshotsReachTheStreamAndReplayTheSame) {
  // An RTRACE record of type 80 (its 64-bit fields corrected on a
  // big-endian target), one whose length runs past its kernel record, and
  // a compressed snapshot whose layout lies in the image.
  const std::string records =
      R"({"k":"KCALL","u32":1},)"
      R"({"k":"RTRACE","rtrace":{"type":80,"pc":"0x1122334455","second":"0x22","owner":"0x33",)"
      R"("address":"0x44","groups":[{"first":3,"width":32,"values":["0xabc"]}]}},)"
      R"({"k":"RTRACE","rtrace":{"type":80,"length":"0x2000"}},)"
      R"({"k":"REG_SNAPSHOT","tid":9,"compressed":{"layout":"0x60000","mask":0,)"
      R"("values":["0x1000","0x2000"]}},)"
      R"({"k":"KCALL_RET","u32":1})";
  const std::string layouts =
      R"(,"regLayouts":[{"address":"0x60000","groups":[{"first":64,"count":2,"width":4}]}])";
  struct Form {
    int bits;
    bool big;
  };
  const Form forms[] = {{32, false}, {32, true}, {64, false}, {64, true}};
  std::vector<std::string> made;
  for (const Form& f : forms) made.push_back(scenario(f.bits, f.big, records, layouts));
  demuxtest::Scenarios s;
  ASSERT_TRUE(s.make(made));
  const std::string install = dirOf(VANTREL_BINARY);
  for (size_t i = 0; i < std::size(forms); ++i) {
    SCOPED_TRACE(std::to_string(forms[i].bits) + (forms[i].big ? " big" : " little"));
    testsupport::TempDir rec, other;
    auto run = testsupport::run_child(
        kRecorder, {kRecorder, s.image(i), s.out(i), rec.path(), "-ide", install});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Illegal rtrace record length (attr=0x50, len=0x2000)"),
              std::string::npos)
        << run.out;
    const std::vector<std::string> want = {
        "80 72 00000050 00000048 22334455 00000011 00000022 00000000 00000033 00000000 "
        "00000044 00000000 00000000 00000000 00000000 00000000 00000003 00000020 00000001 "
        "00000abc",
        // The core's switch record; no block closes to patch its PC.
        "68 64 00000044 00000040 dddddddd 00000000 00000001 00000000 00000000 00000000 "
        "00000000 00000000 ffffffff ffffffff 00000000 00000000 00000001 00000000"};
    // 64-bit targets write 8-byte DTrace values.
    EXPECT_EQ(rtraceRecords(rec.path(), forms[i].bits / 8), want);

    demuxtest::expectReplayWritesTheSameStreams(rec, other);
  }
}

// A compressed snapshot reads its layout from the image: without it the
// run ends as a fatal error (the message goes to the debugger, not to the
// recorder's output), with it the run completes.
TEST(ScenarioRTrace, CompressedSnapshotNeedsItsLayoutInTheImage) {
  const std::string records =
      R"({"k":"KCALL","u32":1},)"
      R"({"k":"REG_TO","tid":9,"compressed":{"layout":"0x60000","mask":1,"values":[]}},)"
      R"({"k":"KCALL_RET","u32":1})";
  const std::string layouts =
      R"(,"regLayouts":[{"address":"0x60000","groups":[{"first":64,"count":2,"width":4,)"
      R"("presenceBit":1}]}])";
  demuxtest::Scenarios s;
  ASSERT_TRUE(s.make({scenario(32, false, records, layouts), scenario(32, false, records, "")}));
  for (size_t i = 0; i < 2; ++i) {
    testsupport::TempDir rec;
    auto run = testsupport::run_child(
        kRecorder, {kRecorder, s.image(i), s.out(i), rec.path(), "-ide", dirOf(VANTREL_BINARY)});
    EXPECT_EQ(run.exit_status, i == 0 ? 0 : 255) << i << ": " << run.out << run.err;
  }
}

// The generator's bodies read back by the chunk walk in every ELF class and
// byte order: a plain register state (the TID address-sized, groups in
// target order), a compressed snapshot (TID, layout and mask of the DTrace
// word size, then the values) and an RTRACE record with every field in
// target order.
TEST(ScenarioRTrace, GeneratedBodiesReadBackInEveryForm) {
  const std::string records =
      R"({"k":"KCALL","u32":1},)"
      R"({"k":"REG_TO","tid":9,"groups":[{"first":64,"values":["0x1010"]},)"
      R"({"first":2,"width":64,"values":["0x1122334455667788"]}]},)"
      R"({"k":"REG_SNAPSHOT","tid":9,"compressed":{"layout":"0x60000","mask":1,"width":4,)"
      R"("values":[5,6]}},)"
      R"({"k":"RTRACE","rtrace":{"type":49,"pc":"0x10","owner":3,"time":"0x77",)"
      R"("groups":[{"first":64,"values":[1,2]}]}},)"
      R"({"k":"KCALL_RET","u32":1})";
  struct Form {
    int bits;
    bool big;
  };
  const Form forms[] = {{32, false}, {32, true}, {64, false}, {64, true}};
  std::vector<std::string> made;
  for (const Form& f : forms) made.push_back(scenario(f.bits, f.big, records, ""));
  demuxtest::Scenarios s;
  ASSERT_TRUE(s.make(made));
  for (size_t i = 0; i < std::size(forms); ++i) {
    const Form& f = forms[i];
    SCOPED_TRACE(std::to_string(f.bits) + (f.big ? " big" : " little"));
    const int32_t w = f.bits / 8;
    testsupport::ByteSink plain(f.big);
    plain.put(9, w);
    plain.groups({{64, 32, {0x1010}}, {2, 64, {0x1122334455667788}}});
    testsupport::ByteSink compressed(f.big);
    for (uint64_t v : {uint64_t{9}, uint64_t{0x60000}, uint64_t{1}}) compressed.put(v, w);
    compressed.put(5, 4);
    compressed.put(6, 4);
    const std::vector<uint8_t> rtrace =
        testsupport::RTraceRecord(49).pc(0x10).owner(3).time(0x77).group({64, 32, {1, 2}})
            .bytes(f.big);
    demuxtest::ScenarioSetUp setUp(s.image(i), s.kernel(i), 1, f.big);
    ASSERT_TRUE(setUp.ready()) << (setUp.errorText ? setUp.errorText : "");
    int32_t found = 0;
    for (const demuxtest::WalkedRecord& r : demuxtest::walkCore(0)) {
      const uint64_t id = r.word & ~uint64_t{3};
      const std::vector<uint8_t>* want = id == 832   ? &plain.bytes()
                                         : id == 884 ? &compressed.bytes()
                                         : id == 796 ? &rtrace
                                                     : nullptr;
      if (want != nullptr) {
        EXPECT_EQ(r.payload, *want) << id;
      }
      found += id == 832 || id == 884 || id == 796;
    }
    EXPECT_EQ(found, 3);
  }
}

}  // namespace
