// The test road's own pieces: the memory-image channel, and the files the
// scenario generator writes, checked with readelf and the engine's own
// description reader.
#include "demux/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/program/demux_info_list.h"
#include "scenario_recorder/image_io.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using demuxtest::ImageRequest;
using demuxtest::Scenarios;
using demuxtest::VantrelImageIO;

// Lays out one region as the image file stores it, least significant byte first whatever the host:
// 8 bytes of address space id, 8 of address, 4 of length, then the data. So region(5, 0x200, {9,
// 9}) is 22 bytes: 05 and seven zeros, 00 02 and six zeros, 02 00 00 00, 09 09. The damaged-image
// cases depend on this 20-byte header.
std::vector<uint8_t> region(uint64_t aid, uint64_t address, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(aid >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(address >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bytes.size() >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// The eight magic bytes come first and the regions follow back to back. No region count is stored,
// so the first header starts at byte 8 and each later one is found only through the length before
// it.
std::vector<uint8_t> image_of(const std::vector<std::vector<uint8_t>>& regions) {
  std::vector<uint8_t> out = {'V', 'T', 'I', 'M', 'A', 'G', 'E', '1'};
  for (const auto& r : regions) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(VantrelImageIO, AnswersCoveredReadsInOrder) {
  testsupport::TempDir dir;
  const std::string path = dir.file("memory.img");
  // 0x100-0x103 and 0x104-0x107 join up; 0x200 belongs to address space 5
  // only.
  ASSERT_TRUE(testsupport::write_file(
      path, image_of({region(~uint64_t{0}, 0x100, {1, 2, 3, 4}),
                      region(~uint64_t{0}, 0x104, {5, 6, 7, 8}), region(5, 0x200, {9, 9})})));
  VantrelImageIO io(path);
  ASSERT_EQ(io.error(), "");
  struct Case {
    uint64_t aid, address;
    int32_t size;
    std::vector<uint8_t> want;  // empty: the read fails
  };
  // The regions stored under the all-ones id answer address space 2 here, while the one stored
  // under id 5 answers 5 and not 6. A read that is covered only in part fails whole: 0x106 with
  // size 4 has two bytes present and still gives no data.
  const Case cases[] = {
      {2, 0x100, 4, {1, 2, 3, 4}}, {2, 0x102, 4, {3, 4, 5, 6}},  // across the join
      {2, 0x106, 4, {}},                                         // runs past the end
      {2, 0x0FF, 2, {}},                                         // starts before the start
      {5, 0x200, 2, {9, 9}},       {6, 0x200, 2, {}},            // another address space's memory
  };
  // All six reads are queued before any is taken, so the order of the answers can be told apart
  // from the order of the takes.
  std::vector<int32_t> ids;
  std::vector<ImageRequest> want;
  for (const Case& c : cases) {
    ids.push_back(io.queueMemoryRequest(c.aid, 3, {c.address, c.size}));
    want.push_back({c.aid, 3, c.address, c.size});
  }
  std::vector<int32_t> replies;
  // Collects the size reported for each answer, in the order the answers are made.
  io.onReply = [&](int32_t n, const uint8_t*) { replies.push_back(n); };
  // Taking the last answers all of them, in order.
  for (size_t k = std::size(cases); k-- > 0;) {
    uint8_t* data = io.takeMemoryReply(ids[k]);
    const Case& c = cases[k];
    if (c.want.empty()) {
      EXPECT_EQ(data, nullptr) << k;
    } else {
      ASSERT_NE(data, nullptr) << k;
      EXPECT_EQ(std::vector<uint8_t>(data, data + c.size), c.want) << k;
    }
    // The taker owns the reply buffer and releases it; for the failed reads this passes null.
    gen_free_hook(data);
  }
  EXPECT_EQ(io.requests, want);
  // Queue order, with 0 for a failed read. The loop takes the last id first, so answering each
  // read only when it is taken would give 0, 2, 0, 0, 4, 4 instead.
  EXPECT_EQ(replies, (std::vector<int32_t>{4, 4, 0, 0, 2, 0}));
}

TEST(VantrelImageIO, RepliesAreRecordedWhileARecordingIsOn) {
  testsupport::TempDir dir;
  const std::string path = dir.file("memory.img");
  ASSERT_TRUE(testsupport::write_file(path, image_of({region(~uint64_t{0}, 0x10, {7, 8, 9})})));
  VantrelImageIO io(path);
  DemuxTargetState state;
  recordTranscriptInputs(dir.path().c_str(), nullptr, &state, 0, nullptr, nullptr);
  ASSERT_TRUE(transcriptRecording());
  gen_free_hook(io.takeMemoryReply(io.queueMemoryRequest(1, 0, {0x10, 2})));
  gen_free_hook(io.takeMemoryReply(io.queueMemoryRequest(1, 0, {0x20, 2})));  // fails
  closeTranscriptRecording();
  // Not recording any more: nothing is added.
  gen_free_hook(io.takeMemoryReply(io.queueMemoryRequest(1, 0, {0x11, 2})));
  // Each reply is a 4-byte size followed by its data: 2 with 7, 8 for the read at 0x10, then a
  // bare 0 for the failed one. The read at 0x11 is covered by the region, so it would show up as
  // 2, 8, 9 if recording were still on.
  EXPECT_EQ(testsupport::read_file_bytes(dir.file("demux_inputs.mem")),
            (std::vector<uint8_t>{2, 0, 0, 0, 7, 8, 0, 0, 0, 0}));
}

TEST(VantrelImageIO, DamagedImagesAreRefused) {
  testsupport::TempDir dir;
  std::vector<uint8_t> good = image_of({region(1, 0x10, {1, 2, 3})});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;  // the start of the reason
  };
  // The good image is 8 + 20 + 3 = 31 bytes. Its first 20 bytes hold the magic and 12 of the 20
  // header bytes; without its last byte the header is whole but promises 3 data bytes where 2
  // follow. The byte at 0x10 is still present in that last case, yet the read below must fail.
  const Case cases[] = {
      {"no magic", {'V', 'T'}, "not a memory image"},
      {"wrong magic", {'V', 'T', 'I', 'M', 'A', 'G', 'E', '2'}, "not a memory image"},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 20),
       "truncated region header"},
      {"short region", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated region"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("damaged.img");
    ASSERT_TRUE(testsupport::write_file(path, c.bytes));
    VantrelImageIO io(path);
    // A match at position 0 makes this a prefix test, so the message may go on with details.
    EXPECT_EQ(io.error().rfind(c.error, 0), 0u) << c.name << ": " << io.error();
    // A damaged image answers nothing.
    EXPECT_EQ(io.takeMemoryReply(io.queueMemoryRequest(1, 0, {0x10, 1})), nullptr) << c.name;
  }
  VantrelImageIO missing(dir.file("none.img"));
  EXPECT_EQ(missing.error().rfind("cannot open", 0), 0u);
}

// The generated kernel in each ELF class and byte order: what readelf says
// of it, and the description the engine reads from "info.list".
TEST(ScenarioGenerator, KernelAndDescriptionInEveryForm) {
  struct Form {
    int32_t bits;
    bool big;
    const char* klass;
    const char* data;
  };
  const Form forms[] = {{32, false, "ELF32", "little endian"},
                        {32, true, "ELF32", "big endian"},
                        {64, false, "ELF64", "little endian"},
                        {64, true, "ELF64", "big endian"}};
  // Index i stands for the same scenario in forms, in made and in the files of s.
  std::vector<std::string> made;
  for (const Form& f : forms)
    made.push_back("{\"elfClass\":" + std::to_string(f.bits) +
                   ",\"bigEndian\":" + (f.big ? "true" : "false") +
                   ",\"numCores\":2,\"kernelAid\":9,\"kernelUniquifier\":4,\"cpuMajor\":50,"
                   "\"uids\":[{\"UID\":7,\"name\":\"idle\"}]}");
  Scenarios s;
  ASSERT_TRUE(s.make(made));
  for (size_t i = 0; i < std::size(forms); ++i) {
    const Form& f = forms[i];
    SCOPED_TRACE(f.klass + std::string(" ") + f.data);
    auto h = testsupport::run_child("/usr/bin/readelf", {"readelf", "-h", "-S", "-W", s.kernel(i)});
    ASSERT_EQ(h.exit_status, 0) << h.err;
    EXPECT_NE(h.out.find(f.klass), std::string::npos);
    EXPECT_NE(h.out.find(f.data), std::string::npos);
    // The spaces around the name keep a longer section name that merely contains it from matching.
    EXPECT_NE(h.out.find(" .osa "), std::string::npos) << h.out;
    // readelf can print warnings about a malformed file and still exit with 0, so its error stream
    // has to be empty too.
    EXPECT_EQ(h.err, "");

    // A fresh state for each form, so no value loaded for the previous one can satisfy the checks.
    DemuxTargetState st;
    ASSERT_TRUE(DemuxTargetState_loadInfoList(&st, s.infoList(i).c_str()));
    EXPECT_EQ(st.num_cpus, 2);
    EXPECT_EQ(st.big_endian, f.big);
    EXPECT_EQ(st.cpu_major_type, 50);
    // Stops the test here on a wrong count, before entry 0 is read below.
    ASSERT_EQ(st.num_address_spaces, 1);
    EXPECT_TRUE(st.address_spaces[0].kernel);
    EXPECT_EQ(st.address_spaces[0].aid, 9u);
    EXPECT_EQ(st.address_spaces[0].uniquifier, 4u);
    EXPECT_STREQ(st.address_spaces[0].executable, s.kernel(i).c_str());

    // Python parses the table and prints it back, so the file's spacing and line breaks don't
    // matter, but the order of the keys does.
    auto j = testsupport::run_child(
        VANTREL_PYTHON,
        {VANTREL_PYTHON, "-c", "import json,sys; print(json.load(open(sys.argv[1])))",
         s.kernel(i) + ".uids"});
    EXPECT_EQ(j.out, "[{'UID': 7, 'name': 'idle'}]\n") << j.err;
  }
}

}  // namespace
