// Atomic operations: the images the core ordering chains across cores, the
// record's parse as values arrive, the pending operation's resolution and
// the kernel's delayed pre-images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "support/files.h"
#include "support/scripted_arch.h"

namespace {

// The DTrace word size for one test.
struct WordSize {
  explicit WordSize(int32_t w) : saved(demux_dtrace_word_size) { demux_dtrace_word_size = w; }
  ~WordSize() { demux_dtrace_word_size = saved; }
  int32_t saved;
};

DTraceAtomicImage image(uint64_t address, int32_t size, uint64_t v0, uint64_t v1 = 0) {
  DTraceAtomicImage i;
  i.address = address;
  i.size = size;
  i.values[0] = v0;
  i.values[1] = v1;
  return i;
}

std::string formatted(const DTraceAtomicImage& i) {
  char* text = formatImageValue(i);
  std::string s = text;
  gen_free_hook(text);
  return s;
}

TEST(AtomicImages, ComparableAndEqualByAddressSizeAndValues) {
  WordSize w(4);
  struct Case {
    const char* what;
    DTraceAtomicImage a, b;
    bool comparable, equal;
  };
  const Case cases[] = {
      {"same word, same value", image(0x1000, 4, 7), image(0x1000, 4, 7), true, true},
      {"same word, other value", image(0x1000, 4, 7), image(0x1000, 4, 8), true, false},
      {"other address", image(0x1000, 4, 7), image(0x1004, 4, 7), false, false},
      {"same address, other size", image(0x1000, 4, 7), image(0x1000, 2, 7), false, false},
      {"two words: second differs", image(0x1000, 8, 1, 2), image(0x1000, 8, 1, 3), true, false},
      {"one word over the first of two", image(0x1000, 8, 5, 6), image(0x1000, 4, 5), true, true},
      {"one word over the second of two", image(0x1000, 8, 5, 6), image(0x1004, 4, 6), true, true},
      {"one word over the second, differs", image(0x1000, 8, 5, 6), image(0x1004, 4, 5), true,
       false},
      {"the other way round", image(0x1004, 4, 6), image(0x1000, 8, 5, 6), true, true},
      {"one word past both", image(0x1000, 8, 5, 6), image(0x1008, 4, 6), false, false},
  };
  for (const Case& c : cases) {
    bool equal = !c.equal;
    EXPECT_EQ(compareAtomicImages(c.a, c.b, &equal), c.comparable) << c.what;
    EXPECT_EQ(equal, c.equal) << c.what;
    EXPECT_EQ(compareAtomicImages(c.a, c.b, nullptr), c.comparable) << c.what;
  }
}

TEST(AtomicImages, TwoValueImagesWithEightByteWords) {
  WordSize w(8);
  bool equal = false;
  EXPECT_TRUE(compareAtomicImages(image(0x2000, 16, 1, 2), image(0x2008, 8, 2), &equal));
  EXPECT_TRUE(equal);
  // With 8-byte words an 8-byte image is one value.
  EXPECT_FALSE(compareAtomicImages(image(0x2000, 8, 1), image(0x2004, 4, 1), &equal));
  EXPECT_FALSE(equal);
}

TEST(AtomicImages, ValueTextPutsTheSecondValueFirst) {
  {
    WordSize w(4);
    EXPECT_EQ(formatted(image(0, 4, 0)), "0x0");
    EXPECT_EQ(formatted(image(0, 4, 0xAB)), "0xab");
    EXPECT_EQ(formatted(image(0, 8, 0x1F, 0x2)), "0x20000001f");
  }
  {
    WordSize w(8);
    EXPECT_EQ(formatted(image(0, 16, 0x1F, 0x2)), "0x2000000000000001f");
    EXPECT_EQ(formatted(image(0, 16, 0xFFFFFFFFFFFFFFFFull, 0)), "0xffffffffffffffff");
  }
}

// --- the record and the pending operation ---

// The channel the demux objects need; these tests read no memory.
class QuietIO : public VantrelIO {
 public:
  void requestMemory(uint64_t, uint32_t, VantrelMemRange) override {}
  void waitForMemory(VantrelMemRequest*) override {}
};

// The atomic sequence the scripted back end knows: its time read at
// 0x1000, the store-conditional at 0x1004, the record written at 0x1030.
constexpr uint64_t kStart = 0x1000;
constexpr uint64_t kStoreCond = 0x1004;
constexpr uint64_t kRecordPC = 0x1030;

// A primary and a look-ahead instance with one core each and its queue, 4-
// byte values on a little-endian target, the trace streams open, and a
// scripted back end. Run parameters are put back afterwards.
class Atomics : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {demux_address_words,     demux_address_bytes,  demux_dtrace_word_size,
              demux_target_big_endian, demux_sub_tick_shift, demux_num_cores};
    saved_unit_ = demux_sub_tick_unit;
    setGeometry(4);
    demux_target_big_endian = 0;
    demux_sub_tick_shift = 0;
    demux_sub_tick_unit = 1;
    demux_num_cores = 1;
    io_ = std::make_unique<QuietIO>();
    for (Vantrel* v : {vantrel_primary_instance, vantrel_lookahead_instance}) {
      v->cores = new DemuxCoreState[1];
      v->coreCount = 1;
      v->decodingCore = &v->cores[0];
    }
    createTimestampQueues(vantrel_primary_instance, vantrel_lookahead_instance);
    arch_.ops().DetectAtomicInstrumentation = [](uint64_t pc, const DTAtomicOuts* outs) {
      if (pc != kRecordPC) return false;
      *outs->start_plus_8 = kStart + 8;
      *outs->store_cond = kStoreCond;
      *outs->start_plus_8b = kStart + 8;
      if (outs->count != nullptr) *outs->count = 1;
      if (outs->two != nullptr) *outs->two = 2;
      return true;
    };
    arch_.ops().DidConditionalStoreSucceed = [](uint64_t v) { return (v & 1) != 0; };
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 1));
  }
  void TearDown() override {
    closeDTraceOutput();
    vantrel_current_instance = vantrel_primary_instance;
    io_.reset();
    demux_address_words = saved_[0];
    demux_address_bytes = saved_[1];
    demux_dtrace_word_size = saved_[2];
    demux_target_big_endian = saved_[3];
    demux_sub_tick_shift = saved_[4];
    demux_num_cores = saved_[5];
    demux_sub_tick_unit = saved_unit_;
  }

  // Value size and DTrace word size w (4, or 8 on a 64-bit target).
  static void setGeometry(int32_t w) {
    demux_address_bytes = w;
    demux_address_words = w / 4;
    demux_dtrace_word_size = w;
  }

  DemuxCoreState* core() { return &vantrel_primary_instance->cores[0]; }

  // A stretch of values (record order: the first is read first) before the
  // next kernel record; older values after it stay unread.
  void stretch(DemuxCoreState* c, const std::vector<uint64_t>& values, int32_t older = 0) {
    const int32_t per = demux_address_words;
    bytes_.assign((values.size() + static_cast<size_t>(older)) * 4 * per, 0);
    size_t at = bytes_.size();
    for (uint64_t v : values) {
      at -= 4 * static_cast<size_t>(per);
      for (int32_t b = 0; b < 4 * per; ++b) bytes_[at + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    c->taskWords = bytes_.data();
    c->taskIndex = static_cast<int32_t>(bytes_.size() / 4) - 1;
    c->kfdist = static_cast<int32_t>(values.size()) * per;
  }

  // What handleDTrace does at an atomic's type word.
  void parse(DemuxCoreState* c, uint32_t type) {
    c->advanceTaskAddresses(1);
    setAtomicType(&state_, type);
    state_.atomic.parseState = 6;
    ASSERT_TRUE(parseAtomicRecord(c, &state_));
  }

  // The dtrace words written after the header (the streams are closed).
  std::vector<uint32_t> written() {
    closeDTraceOutput();
    std::vector<uint8_t> b = testsupport::read_file_bytes(dir_.file("demuxed_dtrace"));
    std::vector<uint32_t> w;
    for (size_t i = 16; i + 4 <= b.size(); i += 4) {
      w.push_back(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24);
    }
    return w;
  }

  // A time queued for the primary (sub-tick bits 0: ready at once).
  void queueTime(uint64_t t) { core()->timestamps->push_front(t, ~uint64_t{0}, false); }

  testsupport::TempDir dir_;
  testsupport::ScriptedArch arch_;
  std::unique_ptr<QuietIO> io_;
  TaskDTraceState state_{nullptr};
  std::vector<uint8_t> bytes_;
  std::vector<int64_t> saved_;
  uint64_t saved_unit_ = 0;
};

TEST_F(Atomics, RecordGivesImagesPointsAndTimestamp) {
  struct Case {
    const char* what;
    int32_t w;
    uint32_t type;
    std::vector<uint64_t> values;  // after the type word, in reading order
    uint64_t post[2], pre[2];
    int32_t size;
  };
  const Case cases[] = {
      {"363, 4-byte words",
       4,
       363,
       {kRecordPC, 0x2000, 1, 0x11, 0x10, 0xABCD},
       {0x11, 0},
       {0x10, 0},
       4},
      {"364, 4-byte words: two values each, the last read first",
       4,
       364,
       {kRecordPC, 0x2000, 1, 0x12, 0x11, 0x22, 0x21, 0xABCD},
       {0x11, 0x12},
       {0x21, 0x22},
       8},
      {"373, 8-byte words",
       8,
       373,
       {kRecordPC, 0x2000, 1, 0x1200000000ull, 0x11, 0x22, 0x2100000000ull, 0x77770000ABCDull},
       {0x11, 0x1200000000ull},
       {0x2100000000ull, 0x22},
       16},
      {"365 is one DTrace word",
       8,
       365,
       {kRecordPC, 0x2000, 1, 0x11, 0x10, 0xABCD},
       {0x11, 0},
       {0x10, 0},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setGeometry(c.w);
    state_.reset();
    std::vector<uint64_t> values = {c.type};
    values.insert(values.end(), c.values.begin(), c.values.end());
    stretch(core(), values, 1);
    parse(core(), c.type);
    const DTraceAtomicState& a = state_.atomic;
    EXPECT_EQ(a.parseState, 0);
    EXPECT_EQ(core()->kfdist, 0);  // the older value stays for later
    EXPECT_EQ(core()->taskIndex, c.w / 4 - 1);
    EXPECT_EQ(a.preImage.address, 0x2000u);
    EXPECT_EQ(a.postImage.address, 0x2000u);
    EXPECT_EQ(a.preImage.size, c.size);
    EXPECT_EQ(a.postImage.values[0], c.post[0]);
    EXPECT_EQ(a.postImage.values[1], c.post[1]);
    EXPECT_EQ(a.preImage.values[0], c.pre[0]);
    EXPECT_EQ(a.preImage.values[1], c.pre[1]);
    EXPECT_EQ(a.condValue, 1u);
    EXPECT_EQ(a.timestamp, 0xABCDu);
    EXPECT_EQ(a.endPC, kStart + 8);
    EXPECT_EQ(a.loadPC, kStart + 8);
    EXPECT_EQ(a.storePC, kStoreCond);
    EXPECT_EQ(a.storeCount, 2);  // from the store point to the timestamp
  }
}

TEST_F(Atomics, TimestampSplitAfterThePreimageResumesInStateOne) {
  stretch(core(), {363, kRecordPC, 0x2000, 1, 0x11, 0x10});
  parse(core(), 363);
  EXPECT_EQ(state_.atomic.parseState, 1);
  EXPECT_EQ(core()->kfdist, 0);
  // The stream resumes after the kernel record with the timestamp.
  stretch(core(), {0x5555});
  ASSERT_TRUE(parseAtomicRecord(core(), &state_));
  EXPECT_EQ(state_.atomic.parseState, 0);
  EXPECT_EQ(state_.atomic.timestamp, 0x5555u);
  EXPECT_EQ(state_.atomic.preImage.values[0], 0x10u);
}

TEST_F(Atomics, UnknownInstrumentationWarnsAndParsesOn) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Points an earlier operation left are not this one's.
  state_.atomic.endPC = 0x1238;
  state_.atomic.storePC = 0x1234;
  stretch(core(), {363, 0x7000, 0x2000, 1, 0x11, 0x10, 0x5});
  parse(core(), 363);
  const std::string out =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Failed to parse atomic instrumentation for atomic record at 0x7000"),
            std::string::npos)
      << out;
  EXPECT_EQ(state_.atomic.parseState, 0);
  EXPECT_EQ(state_.atomic.endPC, 0u);
  EXPECT_EQ(state_.atomic.storePC, 0u);
  EXPECT_EQ(state_.atomic.timestamp, 5u);
}

TEST_F(Atomics, FailedConditionalStoreWritesPaddingAndNoStore) {
  struct Case {
    uint32_t type;
    std::vector<uint64_t> images;  // post values, then pre values, reading order
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      // The block the operation ends comes first (it ran after the
      // operation; the log is read backwards), then the outcome and the
      // operation's timestamp.
      {363,
       {0x11, 0x10},
       {kStart + 8, 367, 6, 367, 261, 352, 0xABCD, 352, 418, 500, kStart, 0, 418}},
      {364,
       {0x12, 0x11, 0x22, 0x21},
       {kStart + 8, 367, 6, 367, 261, 261, 352, 0xABCD, 352, 418, 500, kStart, 0, 418}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 1));
    state_.reset();
    std::vector<uint64_t> values = {c.type, kRecordPC, 0x2000, 6};
    values.insert(values.end(), c.images.begin(), c.images.end());
    values.push_back(0xABCD);
    stretch(core(), values);
    parse(core(), c.type);
    queueTime(500);
    EXPECT_TRUE(resolvePendingAtomic(&state_, 0));
    EXPECT_EQ(written(), c.words);
    EXPECT_EQ(state_.atomic.storePC, 0u);
    EXPECT_EQ(state_.atomic.endPC, 0u);
    EXPECT_FALSE(core()->atomicNext);
    EXPECT_EQ(core()->nextTime, 500u);
  }
}

TEST_F(Atomics, UnplacedOperationHoldsTheTaskUntilTheOrderingPlacesIt) {
  stretch(core(), {378, kRecordPC, 0x2000, 7, 0x11, 0x10, 0xABCD});
  parse(core(), 378);
  queueTime(900);
  // Past the sequence's end: the load point is passed, the store point not.
  EXPECT_TRUE(resolvePendingAtomic(&state_, kStart + 6));
  EXPECT_EQ(core()->preImage.values[0], 0x10u);
  EXPECT_EQ(core()->postImage.values[0], 0x11u);
  EXPECT_EQ(state_.atomic.loadPC, 0u);
  EXPECT_EQ(state_.atomic.storePC, kStoreCond);
  // Past the store: the operation is next on the core but not yet placed.
  EXPECT_FALSE(resolvePendingAtomic(&state_, kStart));
  EXPECT_TRUE(core()->atomicNext);
  EXPECT_EQ(core()->atomicTime, 900u);
  EXPECT_EQ(state_.atomic.storePC, kStoreCond);
  EXPECT_FALSE(resolvePendingAtomic(&state_, kStart));
  core()->atomicPlaced = true;
  EXPECT_TRUE(resolvePendingAtomic(&state_, kStart));
  EXPECT_FALSE(core()->atomicNext);
  EXPECT_EQ(state_.atomic.storePC, 0u);
  EXPECT_EQ(core()->nextTime, 900u);
  // The store, the pre-image as a store record, the 380 of types 376-379
  // and the timestamp, each record last value first.
  const std::vector<uint32_t> want = {367, 7,   367,    0x2000, 0x10, 511, 511,    380, 0x10,
                                      380, 352, 0xABCD, 352,    418,  900, kStart, 0,   418};
  EXPECT_EQ(written(), want);
}

TEST_F(Atomics, PreimageStoresBySize) {
  struct Case {
    int32_t w;
    uint32_t type;
    std::vector<uint64_t> images;
    std::vector<uint32_t> store;  // the store records as written
  };
  const Case cases[] = {
      // {511, 511, w2, w1} appears as w1, w2, 511, 511.
      {4, 361, {0x1, 0xAB}, {0xAB, 0x2000, 511, 511}},
      {4, 362, {0x1, 0xABCD}, {0xFFFFABCD, 0x2000, 511, 511}},
      {4, 364, {0, 0, 0x22, 0x21}, {0x2000, 0x21, 511, 511, 0x2004, 0x22, 511, 511}},
      // 4 bytes in 8-byte words: the complemented form; values are two words
      // each, upper first.
      {8, 363, {0x1, 0x12345678}, {0xFFFFFFFF, 0xEDCBA987, 0, 0x2000, 0, 511, 0, 511}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    setGeometry(c.w);
    ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 1));
    state_.reset();
    std::vector<uint64_t> values = {c.type, kRecordPC, 0x2000, 1};
    values.insert(values.end(), c.images.begin(), c.images.end());
    values.push_back(0xABCD);
    stretch(core(), values);
    parse(core(), c.type);
    storeAtomicImage(state_.atomic.preImage, &state_, core());
    EXPECT_EQ(written(), c.store);
  }
}

TEST_F(Atomics, LookaheadQueuesTheOperationsTime) {
  vantrel_primary_instance->currentTime = 0x300000100ull;
  vantrel_lookahead_instance->currentTime = 0x300000100ull;
  vantrel_current_instance = vantrel_lookahead_instance;
  DemuxCoreState* c = &vantrel_lookahead_instance->cores[0];
  stretch(c, {363, kRecordPC, 0x2000, 1, 0x11, 0x10, 0x200});
  parse(c, 363);
  // The look-ahead's ordering places it too.
  EXPECT_FALSE(resolvePendingAtomic(&state_, 0));
  // 0x200 lies above the current low half: the high half one less.
  EXPECT_EQ(c->nextTime, 0x200000200ull);
  EXPECT_EQ(c->atomicTime, 0x200000200ull);
  c->atomicPlaced = true;
  EXPECT_TRUE(resolvePendingAtomic(&state_, 0));
  EXPECT_FALSE(c->atomicNext);
  vantrel_current_instance = vantrel_primary_instance;
  uint64_t t = 0, pc = 0;
  ASSERT_TRUE(core()->timestamps->pop(&t, nullptr, &pc));
  EXPECT_EQ(t, 0x200000200ull);
  EXPECT_EQ(pc, kStoreCond - 4);                  // the instruction before the store
  EXPECT_EQ(written(), std::vector<uint32_t>{});  // the look-ahead writes nothing
}

// A type-13 record: 56-byte head (PC at 8, address at 32, size at 48), the
// pre value and the post value in target byte order.
std::vector<uint8_t> preimageRecord(bool bigEndian) {
  std::vector<uint8_t> r(64, 0);
  const uint32_t head[2] = {13, 64};
  std::memcpy(r.data(), head, 8);
  const uint64_t pc = 0x4444, address = 0x8000;
  std::memcpy(r.data() + 8, &pc, 8);
  std::memcpy(r.data() + 32, &address, 8);
  const uint32_t size = 4;
  std::memcpy(r.data() + 48, &size, 4);
  const uint32_t values[2] = {0x01020304, 0x0A0B0C0D};
  for (int v = 0; v < 2; ++v) {
    for (int b = 0; b < 4; ++b) {
      r[56 + 4 * v + b] = static_cast<uint8_t>(values[v] >> (bigEndian ? 24 - 8 * b : 8 * b));
    }
  }
  return r;
}

TEST_F(Atomics, DelayedPreimageImagesAndEmission) {
  for (bool be : {false, true}) {
    demux_target_big_endian = be ? 1 : 0;
    const std::vector<uint8_t> r = preimageRecord(be);
    DTraceAtomicImage pre, post;
    readAtomicPreimageValues(core(), r.data(), &pre, &post);
    EXPECT_EQ(pre.address, 0x8000u);
    EXPECT_EQ(post.address, 0x8000u);
    EXPECT_EQ(pre.size, 4);
    EXPECT_EQ(pre.values[0], 0x01020304u) << be;
    EXPECT_EQ(post.values[0], 0x0A0B0C0Du) << be;
  }
  demux_target_big_endian = 0;
  const std::vector<uint8_t> r = preimageRecord(false);
  auto* held = static_cast<uint8_t*>(gen_alloc_hook(1, r.size()));
  std::memcpy(held, r.data(), r.size());
  core()->delayedPreimage = held;
  core()->delayedPreimageTime = 0x123;
  const std::string log = dir_.file("kernel.log");
  ASSERT_TRUE(kernelRecordLogOpen(log.c_str()));
  emitDelayedAtomicPreimage(core());
  kernelRecordLogClose();
  EXPECT_EQ(core()->delayedPreimage, nullptr);
  EXPECT_EQ(testsupport::read_file(log),
            "Core 0: 0x00000123 (0.000000000): Delayed atomic preimage (0x8000: pre=0x1020304, "
            "post=0xa0b0c0d)\n");
  emitDelayedAtomicPreimage(core());  // none held: nothing
  // Two references: a type-9 record, then a type-8 one, task number 0.
  const std::vector<uint32_t> w = written();
  ASSERT_EQ(w.size(), 16u);
  EXPECT_EQ(w[1], 9u);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[4], 0x4444u);
  EXPECT_EQ(w[9], 8u);
  std::vector<uint8_t> rt = testsupport::read_file_bytes(dir_.file("demuxed_rtrace"));
  // The type-9 record carries a 4-byte mask: 68 + 64 bytes.
  EXPECT_EQ(rt.size(), 132u);
}

// Two operations on one word, read newest first: the older one's
// post-image should be what the newer one found.
TEST_F(Atomics, KernelRecordLogChainsOperationsOnTheSameMemory) {
  const std::string log = dir_.file("kernel.log");
  ASSERT_TRUE(kernelRecordLogOpen(log.c_str()));
  struct Op {
    uint64_t post, pre, time;
  };
  for (const Op& op : {Op{0x11, 0x10, 0x900}, Op{0x12, 0x0F, 0x800}}) {
    state_.reset();
    stretch(core(), {363, kRecordPC, 0x2000, 1, op.post, op.pre, 0x77});
    parse(core(), 363);
    queueTime(op.time);
    EXPECT_FALSE(resolvePendingAtomic(&state_, 0));
    core()->atomicPlaced = true;
    EXPECT_TRUE(resolvePendingAtomic(&state_, 0));
  }
  kernelRecordLogClose();
  EXPECT_EQ(testsupport::read_file(log),
            "Core 0: 0x900: Atomic op @ 0x2000: 0x10 -> 0x11\n"
            "Last preimage did not match postimage (addr == 0x2000)\n"
            "\tLast:    (0x10 -> 0x11) @ 0x900\n"
            "\tCurrent: (0xf -> 0x12) @ 0x800\n"
            "Core 0: 0x800: Atomic op @ 0x2000: 0xf -> 0x12\n");
}

TEST(AtomicProbe, BadTypesAndSplitImagesAreFatal) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {{"type", "373"}, "Unexpectedly large atomic value"},
      {{"type", "368"}, "Unrecognized atomic type: 170"},
      {{"split-post"}, "Unexpected split atomic postimage"},
      {{"split-pre"}, "Unexpected split atomic preimage"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"atomic_probe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testsupport::ChildResult r = testsupport::run_child(VANTREL_PROBE_DIR "/atomic_probe", args);
    EXPECT_EQ(r.exit_status, 255) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args[0] << ": " << r.err;
  }
}

// Random word stretches parsed as atomic records, each in a child under the
// sanitizers: they parse, or end in one of the fatal texts.
TEST(AtomicProbe, MutatedRecords) {
  const char* texts[] = {"Unrecognized atomic type", "Unexpectedly large atomic value",
                         "Unexpected split atomic postimage", "Unexpected split atomic preimage"};
  // Each seed in a process of its own, forked from one start of the probe.
  std::vector<std::vector<std::string>> cases;
  for (int seed = 1; seed <= 16; ++seed) cases.push_back({"atomic_probe", "fuzz", std::to_string(seed)});
  const std::vector<testsupport::ChildResult> results =
      testsupport::run_child_cases(VANTREL_PROBE_DIR "/atomic_probe", cases);
  for (int seed = 1; seed <= 16; ++seed) {
    const testsupport::ChildResult& r = results[seed - 1];
    if (r.exit_status == 0) continue;
    EXPECT_EQ(r.exit_status, 255) << seed << ": " << r.err;
    bool known = false;
    for (const char* t : texts) known = known || r.err.find(t) != std::string::npos;
    EXPECT_TRUE(known) << seed << ": " << r.err;
  }
}

}  // namespace
