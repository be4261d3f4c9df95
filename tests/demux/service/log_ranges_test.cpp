// The log-range answer (descriptor array, write-after-pause area, the
// chunks a demux reads or leaves unread under a byte budget) over generated
// logs, and the executable paths listed from a file of saved kernel chunks,
// with its fatal texts and damaged files run in a child.
#include "demux/service/vantrel_log_ranges.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel_params.h"
#include "demux/scenario.h"
#include "demux/scenario_walk.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "support/files.h"
#include "support/message_log.h"

namespace {

using demuxtest::Scenarios;
using testsupport::run_child;
using testsupport::run_child_cases;
using testsupport::TempDir;

const std::string kProbe = VANTREL_PROBE_DIR "/log_ranges_probe";

// The debugger's live channel, serving a memory image.
class LiveImageIO : public demuxtest::VantrelImageIO {
 public:
  using VantrelImageIO::VantrelImageIO;
  bool isLiveService() const override { return true; }
};
using LiveSetUp = demuxtest::ScenarioSetUpOf<LiveImageIO>;

std::string take(char* text) {
  std::string s = text != nullptr ? text : "<none>";
  gen_free_hook(text);
  return s;
}

// Chunks of 0x1000 bytes whose data starts 0x40 in. Core 0: kernel chain
// 2 -> 1 -> 0, task chain 4 -> 3; core 1: kernel chain 6 -> 5, no task
// chain. Chunk 7 is in no chain; chunk 8 carries flag13.
const char kTwoCores[] = R"({"elfClass": 32, "numCores": 2, "chunkSize": 4096,
 "chunkDataOffset": 64,
 "cores": [{"newestKernel": 2, "newestTask": 4}, {"newestKernel": 6}],
 "descriptors": [
  {"kernelFirst": "0x100000", "beginTime": 100, "older": null, "newer": 1, "bytesUsed": 256,
   "hasKernelEvents": 1},
  {"kernelFirst": "0x101000", "beginTime": 300, "older": 0, "newer": 2, "bytesUsed": 3840,
   "hasKernelEvents": 1},
  {"kernelFirst": "0x102000", "beginTime": 500, "older": 1, "newer": null, "bytesUsed": 128,
   "hasKernelEvents": 1},
  {"kernelFirst": "0x103000", "beginTime": 200, "older": null, "newer": 4, "bytesUsed": 64},
  {"kernelFirst": "0x104000", "beginTime": 400, "older": 3, "newer": null, "bytesUsed": 512},
  {"kernelFirst": "0x106000", "beginTime": 150, "older": null, "newer": 6, "bytesUsed": 32,
   "hasKernelEvents": 1},
  {"kernelFirst": "0x107000", "beginTime": 450, "older": 5, "newer": null, "bytesUsed": 768,
   "hasKernelEvents": 1},
  {"kernelFirst": "0x200000", "beginTime": 0, "bytesUsed": 0},
  {"kernelFirst": "0x300000", "beginTime": 0, "bytesUsed": 0, "flag13": 1}
 ]})";

// Full chunks (data 0x40 to the end). Core 0: kernel chain 1 -> 0, task
// chain 4 -> 3 -> 2 whose middle chunk carries flag13; core 1: kernel chain
// 6 -> 5 whose older chunk carries the invalidation marker.
const char kMarked[] = R"({"elfClass": 64, "bigEndian": true, "numCores": 2,
 "chunkSize": 4096, "chunkDataOffset": 64,
 "cores": [{"newestKernel": 1, "newestTask": 4}, {"newestKernel": 6}],
 "descriptors": [
  {"kernelFirst": "0x100000", "beginTime": 100, "newer": 1, "bytesUsed": 4032,
   "hasKernelEvents": 1},
  {"kernelFirst": "0x110000", "beginTime": 300, "older": 0, "bytesUsed": 4032,
   "hasKernelEvents": 1},
  {"kernelFirst": "0x120000", "beginTime": 50, "newer": 3, "bytesUsed": 4032},
  {"kernelFirst": "0x130000", "beginTime": 200, "older": 2, "newer": 4, "bytesUsed": 4032,
   "flag13": 1},
  {"kernelFirst": "0x140000", "beginTime": 250, "older": 3, "bytesUsed": 4032},
  {"kernelFirst": "0x150000", "beginTime": 20, "newer": 6, "bytesUsed": 4032,
   "hasKernelEvents": 1, "invalidationMarker": 1},
  {"kernelFirst": "0x160000", "beginTime": 160, "older": 5, "bytesUsed": 4032,
   "hasKernelEvents": 1}
 ]})";

// Two cores whose newest kernel chunks begin at the same time.
const char kTie[] = R"({"elfClass": 32, "numCores": 2, "chunkSize": 4096,
 "cores": [{"newestKernel": 1}, {"newestKernel": 3}],
 "descriptors": [
  {"kernelFirst": "0x100000", "beginTime": 10, "newer": 1, "bytesUsed": 16, "hasKernelEvents": 1},
  {"kernelFirst": "0x101000", "beginTime": 70, "older": 0, "bytesUsed": 16, "hasKernelEvents": 1},
  {"kernelFirst": "0x102000", "beginTime": 20, "newer": 3, "bytesUsed": 16, "hasKernelEvents": 1},
  {"kernelFirst": "0x103000", "beginTime": 70, "older": 2, "bytesUsed": 16, "hasKernelEvents": 1}
 ]})";

class LogRanges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = new Scenarios;
    ASSERT_TRUE(made_->make({kTwoCores, kMarked, kTie}));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  static Scenarios* made_;
};
Scenarios* LogRanges::made_ = nullptr;

TEST_F(LogRanges, ChunksReadAndUnreadByModeAndBudget) {
  LiveSetUp setUp(made_->image(0), made_->kernel(0), 2, false);
  ASSERT_TRUE(setUp.ready());
  struct Case {
    const char* name;
    bool justUnread, justKernel;
    uint64_t budget;
    const char* want;
  } cases[] = {
      // Every chunk but the flag13 one, whole.
      {"all chunks", false, false, 0,
       "0x100000-0x105000\n0x106000-0x108000\n0x200000-0x201000\n"},
      // Read: each chunk from its start to the end of its data. Unread:
      // gaps of more than 1024 bytes between them (not the 0xc0 after
      // chunk 1) and everything above the last, within the chunks.
      {"unread", true, false, 0,
       "0x100140-0x101000\n0x1020c0-0x103000\n0x103080-0x104000\n0x104240-0x105000\n"
       "0x106060-0x107000\n0x107340-0x108000\n0x200000-0x201000\n"},
      // Kernel chunks only, their data.
      {"kernel used parts", false, true, 0,
       "0x100040-0x100140\n0x101040-0x101f40\n0x102040-0x1020c0\n0x106040-0x106060\n"
       "0x107040-0x107340\n"},
      // Kernel chunks whole.
      {"kernel chunks whole", true, true, 0, "0x100000-0x103000\n0x106000-0x108000\n"},
      // The newest chunks count 3 chunk sizes: a budget of that reads no
      // older chunk; one more byte reads the newest older one (chunk 1,
      // core 0's kernel chain begins latest), 0x1001 more the next (core
      // 1's chunk 5).
      {"budget of the newest", false, true, 0x3000, "0x102040-0x1020c0\n0x107040-0x107340\n"},
      {"budget one more", false, true, 0x3001,
       "0x101040-0x101f40\n0x102040-0x1020c0\n0x107040-0x107340\n"},
      {"budget two more", false, true, 0x4001,
       "0x101040-0x101f40\n0x102040-0x1020c0\n0x106040-0x106060\n0x107040-0x107340\n"},
      // With a budget the unread part grows: chunk 0 and core 0's older
      // task chunk 3 are not read.
      {"unread under a budget", true, false, 0x4001,
       "0x100000-0x101000\n0x1020c0-0x104000\n0x104240-0x105000\n0x106060-0x107000\n"
       "0x107340-0x108000\n0x200000-0x201000\n"},
  };
  for (const Case& c : cases) {
    char* ranges = nullptr;
    setUp.io.vantrel()->getLogRanges(false, false, c.justUnread, c.justKernel, c.budget, &ranges);
    EXPECT_EQ(take(ranges), c.want) << c.name;
  }
}

TEST_F(LogRanges, Flag13EndsAChainAndTheInvalidationMarkerTheWalk) {
  LiveSetUp setUp(made_->image(1), made_->kernel(1), 2, true);
  ASSERT_TRUE(setUp.ready());
  // Read: core 0's chunks 1, 0 and 4 (its task chain ends at the flag13
  // chunk 3) and core 1's chunk 6 (the walk stops at the marked chunk 5).
  // Unread: chunk 2, and chunk 5; chunk 3 is never answered.
  char* ranges = nullptr;
  setUp.io.vantrel()->getLogRanges(false, false, true, false, 0, &ranges);
  EXPECT_EQ(take(ranges), "0x120000-0x121000\n0x150000-0x151000\n");
  setUp.io.vantrel()->getLogRanges(false, false, true, true, 0, &ranges);
  EXPECT_EQ(take(ranges), "0x100000-0x101000\n0x110000-0x111000\n0x160000-0x161000\n");
}

TEST_F(LogRanges, EqualTimesTakeTheLaterCoreFirst) {
  LiveSetUp setUp(made_->image(2), made_->kernel(2), 2, false);
  ASSERT_TRUE(setUp.ready());
  char* ranges = nullptr;
  // Room for one older chunk: core 1's.
  setUp.io.vantrel()->getLogRanges(false, false, true, true, 0x2001, &ranges);
  EXPECT_EQ(take(ranges), "0x101000-0x104000\n");
}

TEST_F(LogRanges, DescriptorArrayAndWriteAfterPauseArea) {
  LiveSetUp setUp(made_->image(0), made_->kernel(0), 2, false);
  ASSERT_TRUE(setUp.ready());
  ULMetaData* md = demux_log_metadata;
  char* ranges = nullptr;
  md->allDescriptorsRead = true;
  // 9 descriptors of 88 bytes at the generator's array address.
  setUp.io.vantrel()->getLogRanges(true, false, false, false, 0, &ranges);
  EXPECT_EQ(take(ranges), "0x12000-0x12318\n");
  EXPECT_FALSE(md->allDescriptorsRead);
  // The Used word of the globals at 0x10000 (offset 56 in the 32-bit
  // layout) and the buffer of 0x100 bytes at 0x14000.
  setUp.io.vantrel()->getLogRanges(false, true, false, false, 0, &ranges);
  EXPECT_EQ(take(ranges), "0x10038-0x1003c\n0x14000-0x14100\n");
  // No write-after-pause area: nothing.
  md->wapUsedAddress = ~uint64_t{0};
  setUp.io.vantrel()->getLogRanges(false, true, false, false, 0, &ranges);
  EXPECT_EQ(ranges, nullptr);
}

TEST_F(LogRanges, NothingWithoutTheLiveService) {
  demuxtest::ScenarioSetUp setUp(made_->image(0), made_->kernel(0), 2, false);
  ASSERT_TRUE(setUp.ready());
  for (bool first : {true, false}) {
    char* ranges = nullptr;
    setUp.io.vantrel()->getLogRanges(first, false, false, false, 0, &ranges);
    EXPECT_EQ(ranges, nullptr);
  }
}

// --- executable paths ---

// Entity records in small kernel chunks: skipped are address spaces (id 0),
// id 1 and creation records (flag 8) and an unknown UID; listed once each,
// in byte order, the paths of tasks (version 2 and, through the ".uids"
// table, version 3).
std::string elfScenario(int32_t bits, bool big) {
  return std::string("{\"elfClass\":") + std::to_string(bits) + ",\"bigEndian\":" +
         (big ? "true" : "false") + R"(, "chunkSize": 512, "chunkFill": 256,
 "kernelChunkFile": true,
 "uids": [{"UID": 11, "name": "v3task", "exec": "/t/b.elf"}, {"UID": 12, "name": "noexec"}],
 "cores": [{"records": [
  {"k": "ENTITY", "id": 48, "domain": 0, "entity": 5, "name": "app", "path": "/t/as.elf"},
  {"k": "ENTITY", "id": 7, "domain": 5, "entity": 6, "name": "main", "path": "/t/app.elf"},
  {"k": "KCALL", "u32": 3},
  {"k": "ENTITY", "id": 8, "domain": 5, "entity": 9, "name": "worker", "path": "/t/app.elf"},
  {"k": "ENTITY", "id": 9, "domain": 1, "entity": 10, "name": "one", "path": "/t/one.elf"},
  {"k": "ENTITY", "id": 10, "domain": 5, "entity": 11, "flags": 8, "name": "new",
   "path": "/t/created.elf"},
  {"k": "ENTITY", "version": 3, "id": 11, "domain": 5, "entity": 12, "uid": 11},
  {"k": "ENTITY", "version": 3, "id": 12, "domain": 5, "entity": 13, "uid": 99},
  {"k": "INT_USR", "u32": 4},
  {"k": "ENTITY", "id": 13, "domain": 5, "entity": 14, "name": "zed", "path": "/t/Z.elf"}
 ]}]})";
}

TEST(ElfPaths, TaskPathsSortedOnceEachInEveryForm) {
  const std::pair<int32_t, bool> forms[] = {{32, false}, {32, true}, {64, false}, {64, true}};
  std::vector<std::string> made;
  for (auto [bits, big] : forms) made.push_back(elfScenario(bits, big));
  Scenarios s;
  ASSERT_TRUE(s.make(made));
  for (size_t i = 0; i < std::size(forms); ++i) {
    SCOPED_TRACE(i);
    demuxtest::ScenarioSetUp setUp(s.image(i), s.kernel(i), 1, forms[i].second);
    ASSERT_TRUE(setUp.ready());
    // The records lie in more than one chunk, so in more than one range.
    const std::vector<uint8_t> file = testsupport::read_file_bytes(s.out(i) + "/kernel_chunks.bin");
    ASSERT_GE(file.size(), 8u);
    EXPECT_GE(file[0], 2);
    TempDir dir;
    const std::string results = dir.file("paths.txt");
    getELFPaths((s.out(i) + "/kernel_chunks.bin").c_str(), results.c_str());
    EXPECT_EQ(testsupport::read_file(results), "/t/Z.elf\n/t/app.elf\n/t/b.elf\n");
    EXPECT_EQ(access((results + ".done").c_str(), F_OK), 0);
  }
}

// A chunk file in host byte order for a 32-bit little-endian target.
struct ChunkFile {
  std::vector<uint8_t> bytes;
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // One range holding one record: the payload padded to words, a length
  // word (small form), timestamp and record word.
  static std::vector<uint8_t> record(uint32_t id, std::vector<uint8_t> payload) {
    const size_t n = payload.size();
    std::vector<uint8_t> out = payload;
    out.resize(n / 4 * 4 + 4, 0);
    out.back() = static_cast<uint8_t>(n);
    for (uint32_t v : {uint32_t{1000}, id | 3})
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
  }
  static ChunkFile ranges(const std::vector<std::vector<uint8_t>>& rs) {
    ChunkFile f;
    f.u64(rs.size());
    for (const auto& r : rs) {
      f.u64(0);
      f.u64(r.size());
    }
    for (const auto& r : rs) f.bytes.insert(f.bytes.end(), r.begin(), r.end());
    return f;
  }
};

std::vector<uint8_t> entity(uint8_t version, uint64_t id, const std::string& text) {
  std::vector<uint8_t> p(48, 0);
  p[0] = version;
  for (int i = 0; i < 8; ++i) p[32 + i] = static_cast<uint8_t>(id >> (8 * i));
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

std::string runProbe(const std::string& chunkFile, const std::string& results, int* status,
                     std::string* err = nullptr, const std::string& chunkSize = "4096") {
  auto r = run_child(kProbe, {kProbe, chunkFile, results, "32", "0", chunkSize});
  *status = r.signal != 0 ? -r.signal : r.exit_status;
  if (err != nullptr) *err = r.err;
  return r.out;
}

TEST(ElfPaths, FatalTexts) {
  TempDir dir;
  const std::string good = dir.file("good.bin");
  ASSERT_TRUE(testsupport::write_file(
      good, ChunkFile::ranges({ChunkFile::record(804, entity(2, 5, std::string("n\0/p.elf", 8) +
                                                                     std::string(1, '\0')))})
                .bytes));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // empty with missing: no file
    bool missing;
    std::string results;  // "" the default
    const char* text;
  } cases[] = {
      {"no file", {}, true, "", "getELFPaths: Failed to open "},
      {"short count", {1, 0, 0}, false, "", "getELFPaths: Failed to read num_ranges from "},
      // 2^40 headers do not fit a small file: refused before any is held.
      {"huge count", ChunkFile{{0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4}}.bytes, false, "",
       "getELFPaths: Failed to read header from "},
      {"range past the end",
       [] {
         ChunkFile f;
         f.u64(1);
         f.u64(0);
         f.u64(1u << 30);
         f.u32(0);
         return f.bytes;
       }(),
       false, "", "Failed to read chunk from "},
      {"entity version 4",
       ChunkFile::ranges({ChunkFile::record(804, entity(4, 5, std::string("n\0p\0", 4)))}).bytes,
       false, "", "Unsupported KAVRO ENTITY INFO version: 4"},
      // A length word claiming 47 words before a 2-word piece.
      {"record past the piece start",
       ChunkFile::ranges({{0, 0, 0, 0xBC, 0xE8, 3, 0, 0, 0x27, 3, 0, 0}}).bytes, false, "",
       "kernel record crosses UL chunk boundary."},
      {"results directory missing", {}, false, "/nonexistent-dir/paths.txt",
       "getELFPaths: Failed to open /nonexistent-dir/paths.txt"},
  };
  for (const Case& c : cases) {
    std::string path = dir.file("in.bin");
    unlink(path.c_str());
    if (c.results[0] != '\0') {
      path = good;
    } else if (!c.missing) {
      ASSERT_TRUE(testsupport::write_file(path, c.bytes));
    }
    const std::string results = c.results.empty() ? dir.file("out.txt") : c.results;
    int status = 0;
    const std::string out = runProbe(path, results, &status);
    EXPECT_EQ(status, 255) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.name << "\n" << out;
  }
  int status = 0;
  const std::string results = dir.file("good.txt");
  runProbe(good, results, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testsupport::read_file(results), "/p.elf\n");
}

TEST(ElfPaths, NamesOutsideTheRecordAreNotRead) {
  TempDir dir;
  // The text area ends before the path's NUL, or before the name's: the
  // record is skipped with a warning, the well-formed one is listed.
  const std::string file = dir.file("in.bin");
  ASSERT_TRUE(testsupport::write_file(
      file, ChunkFile::ranges({ChunkFile::record(804, entity(2, 5, std::string("n\0/cut", 6))),
                               ChunkFile::record(804, entity(2, 5, "nameonly")),
                               ChunkFile::record(804, entity(2, 6, std::string("m\0/ok\0", 6))),
                               ChunkFile::record(804, std::vector<uint8_t>(20, 2))})
                .bytes));
  int status = 0;
  const std::string results = dir.file("out.txt");
  const std::string out = runProbe(file, results, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(testsupport::read_file(results), "/ok\n");
  EXPECT_NE(out.find("run past its end; skipped."), std::string::npos) << out;
  EXPECT_NE(out.find("too short; skipped."), std::string::npos) << out;
}

// A range of several chunks is read a chunk at a time, each chunk walked
// from its own last word.
TEST(ElfPaths, ARangeOfSeveralChunks) {
  TempDir dir;
  std::vector<uint8_t> range =
      ChunkFile::record(804, entity(2, 5, std::string("aaaaaaaaa\0/a\0", 13)));
  ASSERT_EQ(range.size(), 72u);
  const std::vector<uint8_t> b =
      ChunkFile::record(804, entity(2, 5, std::string("bbbbbbbbb\0/b\0", 13)));
  range.insert(range.end(), b.begin(), b.end());
  // The last piece is shorter than a chunk.
  const std::vector<uint8_t> c = ChunkFile::record(804, entity(2, 5, std::string("\0/c\0", 4)));
  ASSERT_LT(c.size(), 72u);
  range.insert(range.end(), c.begin(), c.end());
  const std::string file = dir.file("in.bin");
  ASSERT_TRUE(testsupport::write_file(file, ChunkFile::ranges({range}).bytes));
  int status = 0;
  const std::string results = dir.file("out.txt");
  const std::string out = runProbe(file, results, &status, nullptr, "72");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(testsupport::read_file(results), "/a\n/b\n/c\n");
}

// The generated chunk file cut and with bytes changed: a fatal text or a
// list, never a crash or a sanitizer report.
TEST(ElfPaths, DamagedChunkFiles) {
  Scenarios s;
  ASSERT_TRUE(s.make({elfScenario(32, false)}));
  const std::vector<uint8_t> seed = testsupport::read_file_bytes(s.out(0) + "/kernel_chunks.bin");
  ASSERT_GT(seed.size(), 100u);
  TempDir dir;
  std::vector<std::vector<std::string>> cases;
  for (uint32_t n = 0; n < 48; ++n) {
    std::vector<uint8_t> bytes = seed;
    const size_t at = (n * 7919u) % bytes.size();
    if (n % 3 == 0)
      bytes.resize(at);
    else
      bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u << (n % 8)) ^ (n % 3 == 2 ? 0xC0 : 0));
    const std::string path = dir.file("damaged" + std::to_string(n) + ".bin");
    ASSERT_TRUE(testsupport::write_file(path, bytes));
    cases.push_back({kProbe, path, dir.file("out" + std::to_string(n) + ".txt"), "32", "0", "512"});
  }
  // Each file in a process of its own, forked from one start of the probe.
  const std::vector<testsupport::ChildResult> results = run_child_cases(kProbe, cases);
  for (uint32_t n = 0; n < 48; ++n) {
    const testsupport::ChildResult& r = results[n];
    EXPECT_EQ(r.signal, 0) << n << "\n" << r.out << r.err;
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255) << n << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << n << "\n" << r.err;
  }
}

}  // namespace
