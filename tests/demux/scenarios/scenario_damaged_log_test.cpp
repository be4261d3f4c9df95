// Logs whose control structures in target memory are damaged, recorded from
// their memory images and replayed by the program: the replay ends with the
// damage named, never decodes a chunk twice or a log it cannot read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demux/scenario.h"
#include "support/child.h"
#include "support/files.h"

namespace {

const std::string kRecorder = VANTREL_PROBE_DIR "/demux_recorder";

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Two cores. Core 0's kernel records fill the chunks of descriptors 0
// (oldest), 1 and 2 (newest); core 1's those of 3 and 4 (newest). extra
// joins the scenario's keys; core1 core 1's.
std::string twoCores(const std::string& extra, const std::string& core1 = "") {
  return R"({"elfClass":32,"cpuMajor":52,"numCores":2)" + extra + R"(,"cores":[
    {"startTime":1000,"records":[{"k":"KCALL","u32":3,"dt":5},{"k":"LOCK_GOT","u32":1},
      {"chunkBreak":"kernel"},{"k":"LOCK_REL","u32":1},{"k":"KCALL_RET","u32":3},
      {"chunkBreak":"kernel"},{"k":"KCALL","u32":5},{"k":"INT_USR","u32":9},
      {"k":"INT_END","u32":9}]},
    {"startTime":1003)" + core1 + R"(,"records":[{"k":"KCALL","u32":4},{"chunkBreak":"kernel"},
      {"k":"INT_USR","u32":7},{"k":"INT_END","u32":7}]}]})";
}

// The bundled scenario (two cores, each with a task chunk: core 0's
// kernel chunk is descriptor 0 and its task chunk 1; core 1's 2 and 3) with
// core 1's newest task chunk named by index.
std::string bundledWithCore1NewestTask(int index) {
  std::string text = testsupport::read_file(VANTREL_SOURCE_DIR "/tools/scenarios/bundled.json");
  const std::string core1 = R"({"startTime": 1003,)";
  const size_t at = text.find(core1);
  EXPECT_NE(at, std::string::npos) << text;
  if (at != std::string::npos)
    text.insert(at + 1, "\"newestTask\": " + std::to_string(index) + ", ");
  return text;
}

struct Case {
  std::string name;
  std::string scenario;
  std::string fatal;  // empty: the replay succeeds
};

// Each scenario recorded from its image and replayed: the replay ends with
// status 255 and the text, or succeeds.
void expectReplays(const std::vector<Case>& cases) {
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.scenario);
  demuxtest::Scenarios made;
  ASSERT_TRUE(made.make(texts));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    testsupport::TempDir rec, dest;
    // The recording run meets the same damage; its transcript holds the
    // replies up to there.
    testsupport::run_child(kRecorder, {kRecorder, made.image(i), made.out(i), rec.path(), "-ide",
                                       dirOf(VANTREL_BINARY)});
    auto replay = testsupport::run_child(
        VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", dest.path()});
    if (c.fatal.empty()) {
      EXPECT_EQ(replay.exit_status, 0) << replay.out << replay.err;
      continue;
    }
    EXPECT_EQ(replay.exit_status, 255) << replay.out << replay.err;
    EXPECT_NE(replay.out.find(std::string("vantrel: fatal: ") + c.fatal), std::string::npos)
        << replay.out << replay.err;
  }
}

// Older links that lead to a chunk already entered: the first entry of a
// chunk the second time is the loop. Descriptors lie 88 bytes apart from
// 0x12000.
TEST(DamagedLog, AChunkReachedASecondTimeIsALoop) {
  expectReplays({
      {"sound links", twoCores(""), ""},
      {"back to the newest of its own chain", twoCores(R"(,"relink":{"1":{"older":2}})"),
       "Chunk descriptor at 0x120b0: the chain of older chunks loops."},
      {"into the other core's chain", twoCores(R"(,"relink":{"3":{"older":1}})"),
       "Chunk descriptor at 0x12058: the chain of older chunks loops."},
      {"two cores' newest kernel chunk", twoCores("", R"(,"newestKernel":2)"),
       "Chunk descriptor at 0x120b0: the chain of older chunks loops."},
      {"two cores' newest task chunk", bundledWithCore1NewestTask(1),
       "Chunk descriptor at 0x12058: the chain of older chunks loops."},
  });
}

// A pointer into a descriptor rather than at one is as damaged as one
// outside the array: each of the three kinds ends the replay as an
// out-of-range one does. An all-zero spare descriptor comes first, so that
// a pointer into it, read as the spare, would quietly end a chain: core
// 0's kernel chunks are then descriptors 1 (oldest), 2 and 3, core 1's 4
// and 5.
TEST(DamagedLog, APointerIntoADescriptorIsOutOfBounds) {
  const auto withSpare = [](const std::string& extra, const std::string& core1 = "") {
    return twoCores(R"(,"descriptors":[{}])" + extra, core1);
  };
  const auto into = [](int plus) {
    return R"({"index":0,"plus":)" + std::to_string(plus) + "}";
  };
  const std::string oldestIsOne = R"(,"oldestDecodable":1)";
  std::vector<Case> cases = {{"sound links after a spare", withSpare(oldestIsOne), ""}};
  for (int plus : {1, 3}) {
    const std::string at = " at the array + " + std::to_string(plus);
    cases.push_back({"CoreOlder" + at,
                     withSpare(oldestIsOne + R"(,"relink":{"3":{"older":)" + into(plus) + "}}"),
                     "[descriptor_from_addr] addr out of bounds"});
    cases.push_back({"core 1's NewestTask" + at,
                     withSpare(oldestIsOne, R"(,"newestTask":)" + into(plus)),
                     "[getChunkDescriptor] index out of bounds"});
    cases.push_back({"OldestDecodableChunk" + at,
                     withSpare(R"(,"oldestDecodable":)" + into(plus)),
                     "[getChunkDescriptor] index out of bounds"});
  }
  expectReplays(cases);
}

// A struct size in the kernel's debug information is 64 bits wide: one
// that does not fit 31 bits is no usable size, whatever its low bits say.
// The descriptors in memory lie 88 bytes apart, so a size read as its low
// 32 bits would quietly be taken for theirs.
TEST(DamagedLog, AStructSizeBeyond32BitsIsNoSize) {
  const auto sized = [](const char* type, const std::string& size) {
    return twoCores(std::string(R"(,"osaStructSizes":{")") + type + R"(":)" + size + "}");
  };
  expectReplays({
      {"the descriptors' own size", sized("_UL2", "88"), ""},
      {"descriptors of 2^32 + 88 bytes", sized("_UL2", "4294967384"),
       "Failed to find the size of struct _UL2."},
      {"descriptors of 2^31 + 88 bytes", sized("_UL2", "2147483736"),
       "Failed to find the size of struct _UL2."},
      {"per-core records of 2^32 + their size", sized("_UL3", "4294967312"),
       "Failed to find the size of struct _UL3."},
  });
}

// The log version is an unsigned number as wide as its member.
TEST(DamagedLog, ALogVersionAboveFourIsRefusedWhateverItsSize) {
  auto refused = [](const std::string& version) {
    return "History log version (" + version +
           ") is unsupported. The latest version supported by the debugger is 4.";
  };
  expectReplays({
      {"version 4", twoCores(R"(,"logVersion":4)"), ""},
      {"version 5", twoCores(R"(,"logVersion":5)"), refused("5")},
      {"version 2^31", twoCores(R"(,"logVersion":2147483648)"), refused("2147483648")},
      {"version 2^32 + 2 in 64 bits",
       twoCores(R"(,"logVersion":4294967298,"types":{"_UL1._11":"u64"})"), refused("4294967298")},
  });
}

// A log whose every chunk went to loading applications has nothing to
// decode: the replay says so in its two plain lines, without the "fatal"
// prefix of the other ends, and ends with status 255; no marker says that
// streams are complete.
TEST(DamagedLog, NothingToDecodeEndsWithItsTwoLines) {
  demuxtest::Scenario made;
  ASSERT_TRUE(made.make(twoCores(R"(,"oldestDecodable":null)")));
  testsupport::TempDir rec, dest;
  testsupport::run_child(kRecorder, {kRecorder, made.image(), made.out(), rec.path(), "-ide",
                                     dirOf(VANTREL_BINARY)});
  auto replay = testsupport::run_child(
      VANTREL_BINARY, {VANTREL_BINARY, "-replay", rec.path(), "-dest_dir", dest.path()});
  EXPECT_EQ(replay.exit_status, 255) << replay.out << replay.err;
  EXPECT_EQ(replay.out,
            "No log data to decode.\nAll log memory was used to load applications.\n\n");
  EXPECT_EQ(replay.err, "");
  EXPECT_NE(access(dest.file("demuxer.done").c_str(), F_OK), 0);
}

}  // namespace
