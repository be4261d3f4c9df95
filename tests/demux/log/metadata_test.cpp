// The unified log's metadata read from generated kernels and memory
// images: layouts from the ".osa" information, the control structure, the
// per-core records, the chunk descriptors in groups of 16, the flat log;
// and the paths that end the process, in a probe.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/scenario.h"
#include "scenario_recorder/image_io.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "support/files.h"
#include "support/test_slice.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

using demuxtest::ImageRequest;
using demuxtest::Scenario;
using demuxtest::Scenarios;
using demuxtest::VantrelImageIO;

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kAid = 2;
constexpr uint32_t kUniquifier = 1;

// The run parameters the metadata reads, set for one test and put back.
class RunParams {
 public:
  explicit RunParams(bool big)
      : big_(demux_target_big_endian),
        aid_(demux_kernel_aid),
        uniquifier_(demux_kernel_uniquifier),
        v3_(demux_log_version3),
        ops_(dt_arch_ops) {
    demux_target_big_endian = big ? 1 : 0;
    demux_kernel_aid = kAid;
    demux_kernel_uniquifier = kUniquifier;
    demux_log_version3 = false;
  }
  ~RunParams() {
    demux_target_big_endian = big_;
    demux_kernel_aid = aid_;
    demux_kernel_uniquifier = uniquifier_;
    demux_log_version3 = v3_;
    dt_arch_ops = ops_;  // the back end a set-up through Init chose
  }

 private:
  int32_t big_;
  uint64_t aid_;
  uint32_t uniquifier_;
  bool v3_;
  const DTArchOps* ops_;
};

// Where the base scenarios put the log: 64-bit targets above 4 GiB.
struct Form {
  const char* name;
  int32_t bits;
  bool big;
  uint64_t globals, perCpu, array, failure;
};
const Form k32le{"32le", 32, false, 0x10000, 0x11000, 0x12000, 0x13000};
const Form k64be{"64be", 64, true, 0x100010000, 0x100011000, 0x100012000, 0x100013000};

std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"0x%llx\"", static_cast<unsigned long long>(v));
  return buf;
}

// One core; 20 descriptors (a full group and a short one of 4), chained
// oldest 0 to newest 19; the oldest decodable chunk is 17. Descriptor i
// begins at 0x100000 + i * 0x1000 at time 1000 + 10 i with 0x100 + i bytes;
// odd ones hold kernel events; 16 has flag 13, 17 a discontinuity, 18 an
// invalidation marker. `extra` adds keys (a repeated key wins).
std::string base_scenario(const Form& f, const std::string& extra = "") {
  std::string d;
  for (int i = 0; i < 20; ++i) {
    d += std::string(i ? "," : "") + "{\"kernelFirst\":" + std::to_string(0x100000 + i * 0x1000) +
         ",\"beginTime\":" + std::to_string(1000 + 10 * i) +
         ",\"older\":" + (i == 0 ? "null" : std::to_string(i - 1)) +
         ",\"newer\":" + (i == 19 ? "null" : std::to_string(i + 1)) +
         ",\"bytesUsed\":" + std::to_string(0x100 + i) +
         ",\"hasKernelEvents\":" + (i % 2 ? "1" : "0") + ",\"flag13\":" + (i == 16 ? "1" : "0") +
         ",\"discontinuity\":" + (i == 17 ? "1" : "0") +
         ",\"invalidationMarker\":" + (i == 18 ? "1" : "0") + "}";
  }
  return "{\"elfClass\":" + std::to_string(f.bits) +
         ",\"bigEndian\":" + (f.big ? "true" : "false") + ",\"globalsAddress\":" + hex(f.globals) +
         ",\"perCpuAddress\":" + hex(f.perCpu) + ",\"descriptorArrayAddress\":" + hex(f.array) +
         ",\"failureAddress\":" + hex(f.failure) +
         ",\"chunkSize\":4096,\"chunkDataOffset\":16"
         ",\"wap\":{\"bufferAddress\":\"0x14000\",\"used\":0,\"size\":\"0x180\"}"
         ",\"cores\":[{\"newestKernel\":19,\"newestTask\":18,\"apertureStart\":\"0x100000\","
         "\"apertureEnd\":\"0x1fffff\"}],\"oldestDecodable\":17,\"descriptors\":[" +
         d + "]" + extra + "}";
}

struct Outputs {
  bool support = false;
  bool error = false;
  bool hasText = false;
  std::string text;
  uint64_t used = 0, buffer = 0;
};

Outputs run_init(ULMetaData* md, int32_t cores) {
  Outputs o;
  char* text = nullptr;
  md->init(cores, &o.support, &o.error, &text, &o.used, &o.buffer);
  o.hasText = text != nullptr;
  if (text != nullptr) o.text = text;
  gen_free_hook(text);
  return o;
}

TEST(ReadTargetField, SizesAndByteOrder) {
  const uint8_t bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  struct Case {
    uint32_t offset, size;
    uint64_t little, big;
  };
  const Case cases[] = {
      {1, 1, 0x01, 0x01},
      {1, 2, 0x0201, 0x0102},
      {1, 4, 0x04030201, 0x01020304},
      {1, 8, 0x0807060504030201, 0x0102030405060708},
      {1, 3, kAllOnes, kAllOnes},  // not a size the reader takes
      {1, 0, kAllOnes, kAllOnes},
      {0, 16, kAllOnes, kAllOnes},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      RunParams params(big);
      EXPECT_EQ(readTargetField(bytes, {c.offset, c.size}), big ? c.big : c.little)
          << c.offset << "/" << c.size << (big ? " big" : " little");
    }
  }
}

// The two base scenarios, made once for the suite.
class LogMetadata : public ::testing::TestWithParam<Form> {
 protected:
  static void SetUpTestSuite() {
    scenarios_ = new Scenarios();
    ASSERT_TRUE(scenarios_->make({base_scenario(k32le), base_scenario(k64be)}));
  }
  static void TearDownTestSuite() {
    delete scenarios_;
    scenarios_ = nullptr;
  }
  static size_t index() { return GetParam().bits == 32 ? 0 : 1; }
  static std::string image() { return scenarios_->image(index()); }
  static std::string kernel() { return scenarios_->kernel(index()); }

  static Scenarios* scenarios_;
};
Scenarios* LogMetadata::scenarios_ = nullptr;

// Everything init learns and reads from one generated kernel and image.
TEST_P(LogMetadata, InitReadsTheLogAndTheOldestGroup) {
  const Form f = GetParam();
  RunParams params(f.big);
  VantrelImageIO io(image());
  ASSERT_EQ(io.error(), "");
  ULMetaData md(kernel().c_str());
  Outputs o = run_init(&md, 1);
  EXPECT_TRUE(o.support);
  EXPECT_FALSE(o.error);
  EXPECT_FALSE(o.hasText);
  EXPECT_TRUE(demux_log_version3);  // the scenario's version is 4

  const uint64_t stride = 88;
  EXPECT_EQ(md.ulGlobalsAddress, f.globals);
  EXPECT_EQ(md.descriptorArrayAddress, f.array);
  EXPECT_EQ(md.numDescriptors, 20u);
  EXPECT_EQ(md.chunkSize, 4096u);
  EXPECT_EQ(md.chunkDataOffset, 16u);
  EXPECT_EQ(md.numDecodableChunks, 20u);
  EXPECT_EQ(md.descriptorStride, 88);
  ASSERT_NE(md.newestKernel, nullptr);
  EXPECT_EQ(md.newestKernel[0], f.array + 19 * stride);
  EXPECT_EQ(md.newestTask[0], f.array + 18 * stride);
  EXPECT_EQ(md.apertures[0].start, 0x100000u);
  EXPECT_EQ(md.apertures[0].end, 0x200000u);  // exclusive
  EXPECT_TRUE(md.singleAperture);
  EXPECT_EQ(md.apertureLow, 0x100000u);
  EXPECT_EQ(md.apertureHigh, 0x200000u);
  // Used is the _18 member's own address: the 13th to 15th members come
  // before it (32-bit: offset 56; 64-bit: 88).
  EXPECT_EQ(o.used, f.globals + (f.bits == 64 ? 88 : 56));
  EXPECT_EQ(md.wapUsedAddress, o.used);
  EXPECT_EQ(o.buffer, 0x14000u);
  EXPECT_EQ(md.wapBufferStart, 0x14000u);
  EXPECT_EQ(md.wapBufferEnd, 0x14180u);
  EXPECT_EQ(md.lowerBoundTime, 1170u);

  // Only the short last group (16 to 19) has been read.
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(md.descriptors[i].decoded, i >= 16) << i;
  const ChunkDescriptor& d17 = md.descriptors[17];
  EXPECT_EQ(d17.kernelFirst, 0x111000u);
  EXPECT_EQ(d17.beginTime, 1170u);
  EXPECT_EQ(d17.bytesUsed, 0x111u);
  EXPECT_EQ(d17.coreOlder, f.array + 16 * stride);
  EXPECT_EQ(d17.coreNewer, f.array + 18 * stride);
  EXPECT_EQ(d17.older, &md.descriptors[16]);
  EXPECT_EQ(d17.newer, &md.descriptors[18]);
  EXPECT_TRUE(d17.hasKernelEvents);
  EXPECT_TRUE(d17.discontinuity);
  EXPECT_FALSE(d17.invalidationMarker);
  EXPECT_TRUE(md.descriptors[18].invalidationMarker);
  EXPECT_TRUE(md.descriptors[16].flag13);
  EXPECT_FALSE(md.descriptors[17].flag13);
  EXPECT_EQ(md.descriptors[19].newer, nullptr);

  // A descriptor of the first group is read with its group, once; the
  // whole array after that is one read, and a second call reads nothing.
  const size_t before = io.requests.size();
  ChunkDescriptor* d3 = md.getChunkDescriptor(f.array + 3 * stride);
  ASSERT_EQ(d3, &md.descriptors[3]);
  EXPECT_EQ(d3->beginTime, 1030u);
  EXPECT_EQ(d3->older, &md.descriptors[2]);
  EXPECT_EQ(md.getChunkDescriptorByIndex(0)->older, nullptr);
  ASSERT_EQ(io.requests.size(), before + 1);
  EXPECT_EQ(io.requests.back(), (ImageRequest{kAid, kUniquifier, f.array, 16 * 88}));
  EXPECT_TRUE(md.readAllDescriptors());
  EXPECT_TRUE(md.readAllDescriptors());
  ASSERT_EQ(io.requests.size(), before + 2);
  EXPECT_EQ(io.requests.back(), (ImageRequest{kAid, kUniquifier, f.array, 20 * 88}));
  EXPECT_EQ(md.descriptorFromAddress(0), nullptr);
  EXPECT_EQ(md.descriptorFromAddress(f.array + 19 * stride), &md.descriptors[19]);
}

// The reads the set-up makes, written out from the layout rules by hand
// rather than from the generator: a guard against the generator and the
// reader agreeing on a mistake. The fixture's .osa gives sizeof(_UL1) 64
// (32-bit) or 96 (64-bit), sizeof(_UL3) 16 or 32, sizeof(_UL2) 88.
TEST_P(LogMetadata, RequestsFollowTheSetUpSteps) {
  const Form f = GetParam();
  RunParams params(f.big);
  VantrelImageIO io(image());
  ULMetaData md(kernel().c_str());
  run_init(&md, 1);
  std::vector<ImageRequest> want;
  if (f.bits == 32) {
    want = {
        // _UL1 whole, at the data label that #define _MUL1 names.
        {2, 1, 0x10000, 64},
        // Core 0's _UL3 whole, at the address _UL1._5 holds.
        {2, 1, 0x11000, 16},
        // The group holding OldestDecodableChunk (descriptor 17): the
        // short last group, descriptors 16 to 19, from 0x12000 + 16 * 88.
        {2, 1, 0x12580, 4 * 88},
    };
  } else {
    want = {
        // _UL1 whole, at the data label that #define _MUL1 names.
        {2, 1, 0x100010000, 96},
        // Core 0's _UL3 whole, at the address _UL1._5 holds.
        {2, 1, 0x100011000, 32},
        // The group holding OldestDecodableChunk: descriptors 16 to 19.
        {2, 1, 0x100012580, 4 * 88},
    };
  }
  EXPECT_EQ(io.requests, want);
}

// The same reads when the set-up runs whole from the scenario's
// "info.list": nothing else reads target memory before the kernel's
// address space is loaded.
TEST_P(LogMetadata, SetUpThroughInitMakesTheSameReads) {
  const Form f = GetParam();
  const uint8_t savedWarns = xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC];
  RunParams params(f.big);
  // The kernel's ids and the byte order come from "info.list".
  demux_kernel_aid = 99;
  demux_kernel_uniquifier = 98;
  demux_target_big_endian = f.big ? 0 : 1;
  {
    VantrelImageIO io(image());
    DemuxTargetState request;
    bool support = false, error = false;
    char* text = nullptr;
    char* version = nullptr;
    uint64_t used = 0, buffer = 0;
    // The trace streams go to a directory of their own: one that cannot be
    // created would end the run.
    testsupport::TempDir trace;
    io.vantrel()->init(&request, trace.path().c_str(), scenarios_->out(index()).c_str(), -1, 0,
                       nullptr, &support, &error, &text, &used, &buffer, nullptr, nullptr,
                       &version);
    EXPECT_TRUE(support);
    EXPECT_EQ(demux_kernel_aid, kAid);
    EXPECT_EQ(demux_kernel_uniquifier, kUniquifier);
    ASSERT_EQ(io.requests.size(), 3u);
    EXPECT_EQ(io.requests[0], (ImageRequest{kAid, kUniquifier, f.globals, f.bits == 64 ? 96 : 64}));
    EXPECT_EQ(io.requests[1], (ImageRequest{kAid, kUniquifier, f.perCpu, f.bits == 64 ? 32 : 16}));
    EXPECT_EQ(io.requests[2], (ImageRequest{kAid, kUniquifier, f.array + 16 * 88, 4 * 88}));
    gen_free_hook(text);
    gen_free_hook(version);
    // The run's outputs are ended as the program ends them: the set-up left
    // the history output started and the trace streams open in the
    // directory about to go, and a later test's run would write to both.
    Vantrel::finish();
  }
  xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC] = savedWarns;
}

INSTANTIATE_TEST_SUITE_P(Forms, LogMetadata, ::testing::Values(k32le, k64be),
                         [](const ::testing::TestParamInfo<Form>& i) {
                           return std::string(i.param.name);
                         });

// The edge cases of init that return: what the outputs say and how many
// reads were made before init stopped.
TEST(LogMetadataEdges, OutputsAndReads) {
  const std::string reason(300, 'r');  // cut to 256 bytes, no terminator
  struct Case {
    const char* name;
    std::string extra;
    bool support, error;
    const char* text;  // null: none
    size_t reads;
    bool version3;
  };
  const Case cases[] = {
      {"no _MUL1", ",\"defines\":{\"_MUL1\":null}", false, false, nullptr, 0, false},
      {"_9 is 0", ",\"ul1\":{\"_9\":0},\"failureReason\":\"Out of log memory\"", true, true,
       "Out of log memory", 2, false},
      {"_8 set, text unreadable",
       ",\"ul1\":{\"_8\":1},\"failureReason\":\"x\",\"omitMemory\":[\"failureReason\"]", true, true,
       nullptr, 2, false},
      {"_12 set, long text", ",\"ul1\":{\"_12\":1},\"failureReason\":\"" + reason + "\"", true,
       true, "", 2, false},
      {"version 5", ",\"logVersion\":5", true, true,
       "History log version (5) is unsupported. The latest version supported by the debugger "
       "is 4.",
       1, false},
      // The version is unsigned and as wide as its member: no value reads as
      // a negative or cut-down one.
      {"version 2^31", ",\"logVersion\":2147483648", true, true,
       "History log version (2147483648) is unsupported. The latest version supported by the "
       "debugger is 4.",
       1, false},
      {"version 2^32 + 2, 64 bits", ",\"logVersion\":4294967298,\"types\":{\"_UL1._11\":\"u64\"}",
       true, true,
       "History log version (4294967298) is unsupported. The latest version supported by the "
       "debugger is 4.",
       1, false},
      {"version of 3 bytes", ",\"types\":{\"_UL1._11\":\"bytes:3\"}", true, true,
       "History log version (18446744073709551615) is unsupported. The latest version supported "
       "by the debugger is 4.",
       1, false},
      {"version 3", ",\"logVersion\":3", true, false, nullptr, 3, true},
      {"version 2", ",\"logVersion\":2", true, false, nullptr, 3, false},
      {"no _11", ",\"ul1\":{\"_11\":null}", true, false, nullptr, 3, false},
  };
  Scenarios s;
  std::vector<std::string> made;
  for (const Case& c : cases) made.push_back(base_scenario(k32le, c.extra));
  ASSERT_TRUE(s.make(made));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    RunParams params(false);
    VantrelImageIO io(s.image(i));
    ULMetaData md(s.kernel(i).c_str());
    Outputs o = run_init(&md, 1);
    EXPECT_EQ(o.support, c.support);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.hasText, c.text != nullptr);
    if (std::string(c.name) == "_12 set, long text") {
      EXPECT_EQ(o.text, reason.substr(0, 256));
    } else if (c.text != nullptr) {
      EXPECT_EQ(o.text, c.text);
    }
    EXPECT_EQ(io.requests.size(), c.reads);
    EXPECT_EQ(demux_log_version3, c.version3);
    if (c.reads == 2) {
      EXPECT_EQ(io.requests[1], (ImageRequest{kAid, kUniquifier, 0x13000, 256}));
    }
  }
}

TEST(LogMetadataEdges, MemberOfSizeThreeReadsAllOnes) {
  Scenario s;
  ASSERT_TRUE(s.make(base_scenario(k32le, ",\"types\":{\"_UL1._16\":\"bytes:3\"}")));
  RunParams params(false);
  VantrelImageIO io(s.image());
  ULMetaData md(s.kernel().c_str());
  Outputs o = run_init(&md, 1);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(md.chunkDataOffset, 0xFFFFFFFFu);
  EXPECT_EQ(md.numDescriptors, 20u);  // the members after it are where the layout says
}

TEST(LogMetadataEdges, WriteAfterPauseWithoutSizeMemberOrBufferMember) {
  Scenarios s;
  ASSERT_TRUE(s.make(
      {base_scenario(k32le, ",\"ul1\":{\"_19\":null}"),
       base_scenario(
           k32le,
           ",\"ul1\":{\"_17\":null},\"defines\":{\"_WAPBU\":\"wap_used\",\"_WAPB\":\"wap_buf\"},"
           "\"labels\":[{\"name\":\"wap_used\",\"address\":\"0x15000\",\"size\":4},"
           "{\"name\":\"wap_buf\",\"address\":\"0x16000\",\"size\":\"0x200\"}]")}));
  {
    // Without _19 the size is the word after _18.
    RunParams params(false);
    VantrelImageIO io(s.image(0));
    ULMetaData md(s.kernel(0).c_str());
    Outputs o = run_init(&md, 1);
    EXPECT_EQ(o.buffer, 0x14000u);
    EXPECT_EQ(o.used, 0x10000u + 56);
    EXPECT_EQ(md.wapBufferEnd, 0x14180u);
  }
  {
    // Without _17 the data labels the #defines _WAPBU and _WAPB name are
    // used, and the Init reply says nothing of them.
    RunParams params(false);
    VantrelImageIO io(s.image(1));
    ULMetaData md(s.kernel(1).c_str());
    Outputs o = run_init(&md, 1);
    EXPECT_EQ(o.used, kAllOnes);
    EXPECT_EQ(o.buffer, kAllOnes);
    EXPECT_EQ(md.wapUsedAddress, 0x15000u);
    EXPECT_EQ(md.wapBufferStart, 0x16000u);
    EXPECT_EQ(md.wapBufferEnd, 0x16200u);
  }
}

TEST(LogMetadataEdges, ApertureBoundsOverCores) {
  Scenario s;
  ASSERT_TRUE(
      s.make(base_scenario(k32le,
                           ",\"numCores\":2,\"cores\":[{\"newestKernel\":19,\"newestTask\":18,"
                           "\"apertureStart\":\"0x200000\",\"apertureEnd\":\"0x2fffff\"},"
                           "{\"newestKernel\":17,\"newestTask\":16,\"apertureStart\":\"0x100000\","
                           "\"apertureEnd\":\"0x1fffff\"}]")));
  RunParams params(false);
  VantrelImageIO io(s.image());
  ULMetaData md(s.kernel().c_str());
  run_init(&md, 2);
  EXPECT_EQ(md.newestKernel[1], 0x12000u + 17 * 88);
  EXPECT_EQ(md.newestTask[1], 0x12000u + 16 * 88);
  EXPECT_EQ(md.apertureLow, 0x100000u);
  EXPECT_EQ(md.apertureHigh, 0x300000u);
  EXPECT_FALSE(md.singleAperture);
  ASSERT_GE(io.requests.size(), 3u);
  EXPECT_EQ(io.requests[2], (ImageRequest{kAid, kUniquifier, 0x11010, 16}));  // core 1's _UL3
}

TEST(LogMetadataEdges, KernelWithoutUsableOsa) {
  struct Case {
    const char* name;
    const char* extra;
    const char* printed;  // the message, or null
  };
  const Case cases[] = {
      {"no .osa section", ",\"noOsa\":true", nullptr},
      {"empty .osa section", ",\"emptyOsa\":true", "Unexpected empty .osa section.\n"},
  };
  Scenarios s;
  ASSERT_TRUE(s.make({base_scenario(k32le, cases[0].extra), base_scenario(k32le, cases[1].extra)}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    RunParams params(false);
    VantrelImageIO io(s.image(i));
    ULMetaData md(s.kernel(i).c_str());
    Outputs o = run_init(&md, 1);
    EXPECT_FALSE(o.support);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.text, "'" + s.kernel(i) + "' does not contain a .osa section.");
    EXPECT_TRUE(io.requests.empty());
    if (c.printed != nullptr) {
      ASSERT_EQ(io.printed.size(), 1u);
      EXPECT_EQ(io.printed[0].text, c.printed);
    } else {
      EXPECT_TRUE(io.printed.empty());
    }
  }
}

TEST(FlatLogMetadata, TwoDescriptorsFromTheSections) {
  const Form forms[] = {k32le, k64be};
  std::vector<std::string> made;
  for (const Form& f : forms)
    made.push_back("{\"elfClass\":" + std::to_string(f.bits) +
                   ",\"bigEndian\":" + (f.big ? "true" : "false") +
                   ",\"flatLog\":{\"tracebufAddress\":\"0x80000\",\"tracebufSize\":\"0x2000\","
                   "\"configAddress\":\"0x90000\",\"K\":\"0x1800\",\"T\":\"0x340\","
                   "\"B\":\"0x120\"}}");
  Scenarios s;
  ASSERT_TRUE(s.make(made));
  for (size_t i = 0; i < std::size(forms); ++i) {
    const Form& f = forms[i];
    SCOPED_TRACE(f.name);
    RunParams params(f.big);
    VantrelImageIO io(s.image(i));
    FlatLogMetaData md(s.kernel(i).c_str());
    Outputs o = run_init(&md, 1);
    EXPECT_TRUE(o.support);
    EXPECT_FALSE(o.error);
    EXPECT_FALSE(o.hasText);
    EXPECT_EQ(o.used, kAllOnes);
    EXPECT_EQ(o.buffer, kAllOnes);
    // K, T and B: three 8-byte reads at the start of .traceconfigspace.
    const std::vector<ImageRequest> want = {
        {2, 1, 0x90000, 8}, {2, 1, 0x90008, 8}, {2, 1, 0x90010, 8}};
    EXPECT_EQ(io.requests, want);
    EXPECT_EQ(md.numDescriptors, 2u);
    EXPECT_EQ(md.descriptorStride, 88);
    EXPECT_EQ(md.chunkSize, 0x2000u);
    EXPECT_EQ(md.newestTask[0], 88u);
    EXPECT_EQ(md.newestKernel[0], 176u);
    ChunkDescriptor* task = md.getChunkDescriptor(88);
    ChunkDescriptor* kernel = md.getChunkDescriptor(176);
    EXPECT_EQ(task->kernelFirst, 0x80000u);
    EXPECT_EQ(task->bytesUsed, 0x340u);
    EXPECT_FALSE(task->hasKernelEvents);
    EXPECT_EQ(kernel->kernelFirst, 0x81800u);
    EXPECT_EQ(kernel->bytesUsed, 0x120u);
    EXPECT_TRUE(kernel->hasKernelEvents);
    EXPECT_TRUE(md.readAllDescriptors());
    EXPECT_EQ(io.requests.size(), 3u);  // nothing more read
  }
}

// ---- the paths that end the process, in the probe ----

const std::string kProbe = VANTREL_PROBE_DIR "/metadata_probe";

TEST(LogMetadataFatal, ClearMessageAndStatus255) {
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> args;  // after the directory
    const char* text;
  };
  const std::vector<std::string> le1 = {"le", "1"};
  const Case cases[] = {
      {"magic", base_scenario(k32le, ",\"ul1\":{\"_7\":1}"), le1,
       "UL MagicNumber mismatch.\nPlease verify that the executable files you are debugging "
       "match the target.\nSee \"help verify\" for more information."},
      {"globals unreadable", base_scenario(k32le, ",\"omitMemory\":[\"_UL1\"]"), le1,
       "Failed to read UL_Globals from kernel memory.\n"},
      {"no reason address", base_scenario(k32le, ",\"ul1\":{\"_9\":0,\"_10\":null}"), le1,
       "Failed to find address of FailureReason."},
      {"no array", base_scenario(k32le, ",\"ul1\":{\"_1\":null}"), le1,
       "Failed to find address of descriptor array."},
      {"no count", base_scenario(k32le, ",\"ul1\":{\"_2\":null}"), le1,
       "Failed to find num descriptors."},
      {"no chunk size", base_scenario(k32le, ",\"ul1\":{\"_3\":null}"), le1,
       "Failed to find chunk size."},
      {"no per-cpu", base_scenario(k32le, ",\"ul1\":{\"_5\":null}"), le1,
       "Failed to find PerCPU array."},
      {"no aperture start", base_scenario(k32le, ",\"ul3\":{\"_3\":null}"), le1,
       "Failed to find ApertureStart in PerCPU."},
      {"per-cpu unreadable", base_scenario(k32le, ",\"omitMemory\":[\"_UL3\"]"), le1,
       "Failed to read PerCPU from kernel memory.\n"},
      {"no oldest", base_scenario(k32le, ",\"ul1\":{\"_15\":null}"), le1,
       "Failed to find OldestDecodableChunk."},
      {"no Used", base_scenario(k32le, ",\"ul1\":{\"_18\":null}"), le1,
       "Failed to find WriteAfterPaused.Used."},
      {"no HasKernelEvents", base_scenario(k32le, ",\"ul2\":{\"_14\":null}"), le1,
       "Failed to find offset of HasKernelEvents field."},
      {"no BeginTime", base_scenario(k32le, ",\"ul2\":{\"_10\":null}"), le1,
       "Failed to find offset of BeginTime field."},
      {"no log data", base_scenario(k32le, ",\"oldestDecodable\":null"), le1,
       "No log data to decode.\nAll log memory was used to load applications.\n"},
      {"descriptors unreadable", base_scenario(k32le, ",\"omitMemory\":[\"descriptors\"]"), le1,
       "Failed to read chunk descriptors."},
      {"oldest outside the array", base_scenario(k32le, ",\"ul1\":{\"_15\":\"0x99999\"}"), le1,
       "[getChunkDescriptor] index out of bounds"},
      {"older outside the array",
       base_scenario(k32le, ",\"ul1\":{\"_2\":18},\"oldestDecodable\":16"), le1,
       "[descriptor_from_addr] addr out of bounds"},
      // The mends: damaged .osa information and counts.
      {"struct without size", base_scenario(k32le, ",\"structSizes\":{\"_UL3\":-1}"), le1,
       "Failed to find the size of struct _UL3."},
      {"missing struct", base_scenario(k32le, ",\"omitStructs\":[\"_UL2\"]"), le1,
       "Failed to find the size of struct _UL2."},
      {"member outside struct", base_scenario(k32le, ",\"structSizes\":{\"_UL2\":20}"), le1,
       "Member _10 of struct _UL2 lies outside the struct."},
      {"size word outside struct",
       base_scenario(k32le, ",\"ul1\":{\"_19\":null},\"structSizes\":{\"_UL1\":60}"), le1,
       "Member _18 of struct _UL1 lies outside the struct."},
      {"descriptor count too large", base_scenario(k32le, ",\"ul1\":{\"_2\":\"0x7fffffff\"}"), le1,
       "Too many chunk descriptors (2147483647 of 88 bytes)."},
      {"flat log unreadable",
       "{\"elfClass\":32,\"flatLog\":{},\"omitMemory\":[\"traceconfigspace\"]}",
       {"le", "1", "flat"},
       "Failed to read .traceconfigspace from kernel memory."},
  };
  // The cases of this run's slice (support/test_slice.h): only their
  // scenarios are made.
  std::vector<size_t> mine;
  for (size_t i = 0; i < std::size(cases); ++i)
    if (testsupport::in_test_slice(i)) mine.push_back(i);
  Scenarios s;
  std::vector<std::string> made;
  for (size_t i : mine) made.push_back(cases[i].scenario);
  ASSERT_TRUE(s.make(made));
  // Each case in a process of its own, forked from one start of the probe.
  std::vector<std::vector<std::string>> runs;
  for (size_t m = 0; m < mine.size(); ++m) {
    std::vector<std::string> args = {kProbe, s.out(m)};
    args.insert(args.end(), cases[mine[m]].args.begin(), cases[mine[m]].args.end());
    runs.push_back(args);
  }
  const std::vector<testsupport::ChildResult> results = testsupport::run_child_cases(kProbe, runs);
  for (size_t m = 0; m < mine.size(); ++m) {
    const Case& c = cases[mine[m]];
    SCOPED_TRACE(c.name);
    const testsupport::ChildResult& r = results[m];
    EXPECT_EQ(r.exit_status, 255) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Damaged target memory: the log's structures with a few bytes replaced end
// with a clear message or go through, never with a crash, a sanitizer
// report or an allocation the counts ask for unchecked.
TEST(LogMetadataFatal, DamagedTargetMemory) {
  Scenario s;
  ASSERT_TRUE(s.make(base_scenario(k32le)));
  const std::vector<uint8_t> image = testsupport::read_file_bytes(s.image());
  // The positions of the regions' bytes (after each 20-byte header).
  std::vector<size_t> data;
  for (size_t at = 8; at + 20 <= image.size();) {
    size_t n = image[at + 16] | image[at + 17] << 8 | image[at + 18] << 16;
    for (size_t k = 0; k < n; ++k) data.push_back(at + 20 + k);
    at += 20 + n;
  }
  ASSERT_FALSE(data.empty());
  std::mt19937 rng(51);
  testsupport::TempDir dir;
  std::vector<std::vector<std::string>> cases;
  for (int step = 0; step < 40; ++step) {
    std::vector<uint8_t> bytes = image;
    for (int m = 1 + static_cast<int>(rng() % 4); m > 0; --m)
      bytes[data[rng() % data.size()]] = static_cast<uint8_t>(rng());
    const std::string damaged = dir.file("damaged" + std::to_string(step) + ".img");
    ASSERT_TRUE(testsupport::write_file(damaged, bytes));
    cases.push_back({kProbe, s.out(), "le", "1", "all", "image=" + damaged});
  }
  // Each image in a process of its own, forked from one start of the probe.
  const std::vector<testsupport::ChildResult> results = testsupport::run_child_cases(kProbe, cases);
  int32_t ended = 0;
  for (int step = 0; step < 40; ++step) {
    const testsupport::ChildResult& r = results[step];
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255) << r.exit_status << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    if (r.exit_status == 255) ++ended;
  }
  // Some of the damage is caught (magic, counts, chains).
  EXPECT_GT(ended, 0);
}

}  // namespace
