// Stores: the store-pair forms, their address checks and the words written
// for them; the capture of an interrupted instruction's stores on the
// look-ahead pass and their replay on the primary's; fix-ups; volatile
// loads; memory-access records; the store search that runs the look-ahead.
// The streams are read back by tools/read_trace_streams.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/run/demux_timestamps.h"
#include "dtrace/vantrel_dtrace.h"
#include "store_world.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"

using storetest::StoreWorld;
using testsupport::run_child;
using testsupport::TempDir;

namespace {

const std::string kReader = VANTREL_SOURCE_DIR "/tools/read_trace_streams.py";
const std::string kProbe = VANTREL_PROBE_DIR "/stores_probe";

std::string dec(uint64_t v) { return std::to_string(v); }

std::string storeLine(uint64_t w1, uint64_t w2) {
  return "D 511 511 " + dec(w2) + " " + dec(w1);
}

// Bytes of a fix-up record in little-endian order: PC, TID, address, data.
std::vector<uint8_t> fixupRecord(uint64_t pc, uint64_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r;
  for (uint64_t v : {pc, StoreWorld::kTid, address})
    for (int32_t i = 0; i < 8; ++i) r.push_back(static_cast<uint8_t>(v >> (8 * i)));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

class Stores : public ::testing::Test {
 protected:
  void SetUp() override {
    primary_ = new Vantrel();  // and its look-ahead instance
    world_ = std::make_unique<StoreWorld>(4);
  }
  void TearDown() override {
    closeDTraceOutput();
    world_.reset();
    delete primary_;
  }

  void open() { ASSERT_TRUE(openDTraceOutput(dir_.path().c_str(), 1)); }
  std::string dtracePath() const { return dir_.file("demuxed_dtrace"); }

  // The streams closed and the dtrace records read back as their consumer
  // reads them, backwards from the end: "D" and the values of each record
  // in their natural order.
  std::vector<std::string> readBack() {
    closeDTraceOutput();
    std::vector<uint8_t> b = testsupport::read_file_bytes(dtracePath());
    std::vector<uint64_t> values;
    const size_t step = demux_dtrace_word_size == 8 ? 8 : 4;
    for (size_t at = 16; at + step <= b.size(); at += step) {
      uint64_t v = 0;
      for (size_t k = 0; k < step; k += 4) {
        uint64_t word = b[at + k] | b[at + k + 1] << 8 | b[at + k + 2] << 16 |
                        static_cast<uint64_t>(b[at + k + 3]) << 24;
        v = v << 32 | word;  // the upper word comes first in the file
      }
      values.push_back(v);
    }
    std::vector<std::string> records;
    for (size_t i = values.size(); i > 0;) {
      uint64_t first = values[--i];
      size_t more = 0;
      if ((first >= 336 && first <= 341) || first == 352 || first == 367 || first == 380) more = 2;
      else if (first >= 353 && first <= 357) more = (size_t{1} << (first - 352)) + 1;
      else if (first == 368) more = 7;
      else if (first == 511) more = 3;
      std::string line = "D " + dec(first);
      for (; more > 0; --more) {
        if (i == 0) {
          line += " (cut)";
          break;
        }
        line += " " + dec(values[--i]);
      }
      records.push_back(line);
    }
    return records;
  }

  // The rtrace records through the stream reader ("R ...").
  std::vector<std::string> readBackRTrace() {
    closeDTraceOutput();
    auto r = run_child(VANTREL_PYTHON, {VANTREL_PYTHON, kReader, dir_.path(), "--word-size",
                                        std::to_string(demux_dtrace_word_size)});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("R ", 0) == 0) lines.push_back(line);
    return lines;
  }

  StoreWorld& w() { return *world_; }
  // A new world; the old one puts everything back first.
  void fresh(int32_t wordSize) {
    closeDTraceOutput();
    world_.reset();
    world_ = std::make_unique<StoreWorld>(wordSize);
  }

  testsupport::MessageLog log_;
  Vantrel* primary_ = nullptr;
  std::unique_ptr<StoreWorld> world_;
  TempDir dir_;
};

TEST_F(Stores, StorePairsDecodeByTheirSizeCodes) {
  struct Case {
    int32_t w;
    uint64_t w1, w2;
    uint64_t address, data;
    int32_t size;
  } cases[] = {
      {4, 0xFFFF1234, 0x2000, 0x2000, 0x1234, 2},
      {4, 0x12, 0x2000, 0x2000, 0x12, 1},
      {4, 0x2000, 0x12, 0x2000, 0x12, 4},
      {4, 0xFF, 0x2000, 0x2000, 0xFF, 1},
      {4, 0xFFFF0000, 0x2000, 0x2000, 0, 2},
      {4, 0xFFFEFFFF, 7, 0xFFFEFFFF, 7, 4},
      {8, 0xFFFFFFFFFFFFFFFEull, 0x3000, 0x3000, 1, 4},
      {8, 0xFFFFFFFF00000000ull, 0x3000, 0x3000, 0xFFFFFFFF, 4},
      {8, 0xFFFFFFFEABCD0000ull, 0x3000, 0x3000, 0xABCD, 2},
      {8, 0xFFFFFFFDFFFFFFFFull, 9, 0xFFFFFFFDFFFFFFFFull, 9, 8},
      {8, 0x12, 0x3000, 0x3000, 0x12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "W=" << c.w << " " << std::hex << c.w1 << "," << c.w2);
    w().setWordSize(c.w);
    DTraceStorePair d = decodeStorePair(c.w1, c.w2);
    EXPECT_EQ(d.address, c.address);
    EXPECT_EQ(d.data, c.data);
    EXPECT_EQ(d.size, c.size);
  }
}

TEST_F(Stores, SizedStoresTakeTheirEncoding) {
  struct Case {
    int32_t w;
    uint64_t address, value;
    int32_t size;
    uint64_t w1, w2;
  } cases[] = {
      {4, 0x2000, 0x1AB, 1, 0xAB, 0x2000},
      {4, 0x2000, 0x51234, 2, 0xFFFF1234, 0x2000},
      {4, 0x2000, 0xDEADBEEF, 4, 0x2000, 0xDEADBEEF},
      {8, 0x3000, 0xABCD, 2, 0xFFFFFFFEABCD0000ull, 0x3000},
      {8, 0x3000, 1, 4, 0xFFFFFFFFFFFFFFFEull, 0x3000},
      {8, 0x3000, 0x1122334455667788ull, 8, 0x3000, 0x1122334455667788ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "W=" << c.w << " size " << c.size);
    w().setWordSize(c.w);
    open();
    enqueueSizedStore(w().state(), w().core(), c.address, c.value, c.size);
    EXPECT_EQ(readBack(), std::vector<std::string>{storeLine(c.w1, c.w2)});
  }
}

// The smallest legal address is 4096, the largest lies just below the size
// codes; text addresses are illegal too. An illegal store is marked 261
// after the warning, and the marks reach the file at once.
TEST_F(Stores, IllegalStoreAddressesAreMarkedAndFlushed) {
  auto* image = new DemuxELFInfo("/nonexistent/app", true);
  image->addTextRange(0x10000, 0x20000, 0, "/nonexistent/app");
  w().addressSpace()->elfInfo = image;
  struct Case {
    int32_t w;
    uint64_t w1, w2;
    const char* illegal;  // the warned address, or null when written
  } cases[] = {
      {4, 0x12, 0xFFF, "0xfff"},
      {4, 0x12, 0x1000, nullptr},
      {4, 0x1000, 0x12, nullptr},
      {4, 0xFFFF0001, 0xFFF, "0xfff"},
      {4, 0xFFFEFFFF, 1, nullptr},
      {4, 0x12, 0x10010, "0x10010"},
      {4, 0x10010, 0x12, "0x10010"},
      {8, 0xFFFFFFFFFFFFFFFEull, 0xFFF, "0xfff"},
      {8, 0xFFFFFFFDFFFFFFFFull, 1, nullptr},
      {8, 0xFFFFFFFE00010000ull, 0x4000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "W=" << c.w << " " << std::hex << c.w1 << "," << c.w2);
    w().setWordSize(c.w);
    log_.clear();
    open();
    enqueueStore(w().state(), c.w1, c.w2, w().core());
    if (c.illegal != nullptr) {
      EXPECT_GT(std::filesystem::file_size(dtracePath()), 16u);  // flushed
      EXPECT_EQ(readBack(), std::vector<std::string>{"D 261"});
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_NE(log_.messages()[0].text.find(std::string("Illegal memory store record address: ") +
                                         c.illegal),
                std::string::npos)
          << log_.messages()[0].text;
    } else {
      EXPECT_EQ(std::filesystem::file_size(dtracePath()), 0u);  // still buffered
      EXPECT_EQ(readBack(), std::vector<std::string>{storeLine(c.w1, c.w2)});
      EXPECT_TRUE(log_.size() == 0);
    }
  }
  w().addressSpace()->elfInfo = nullptr;
  delete image;
}

// A store over the chunk being decoded writes 260 and flushes; a word not
// yet decoded marks where the decode has to stop (the highest such word).
TEST_F(Stores, StoreIntoTheCoresOwnChunk) {
  open();
  DemuxCoreState* core = w().core();
  core->apertureStart = 0x80000;
  core->apertureEnd = 0x80100;
  core->taskIndex = 10;
  struct Step {
    bool lookahead;
    uint64_t address;
    bool hit;
    int32_t index;
  } steps[] = {
      {false, 0x80010, true, 4},  // word 4, below the position
      {false, 0x80008, true, 4},  // a lower word keeps the mark
      {false, 0x800FC, true, 4},  // word 63 was decoded already
      {false, 0x80028, true, 10},  // the word at the position itself
  };
  for (const Step& s : steps) {
    enqueueStore(w().state(), s.address, 0x55, core);
    EXPECT_EQ(core->apertureHit, s.hit) << std::hex << s.address;
    EXPECT_EQ(core->apertureHitIndex, s.index) << std::hex << s.address;
  }
  EXPECT_GT(std::filesystem::file_size(dtracePath()), 16u);
  EXPECT_EQ(readBack(), std::vector<std::string>(4, "D 260"));

  // The look-ahead marks the word too but writes nothing.
  w().useLookahead();
  DemuxCoreState* ahead = w().core();
  ahead->apertureStart = 0x80000;
  ahead->apertureEnd = 0x80100;
  ahead->taskIndex = 10;
  enqueueStore(w().state(), 0x80020, 0x55, ahead);
  EXPECT_TRUE(ahead->apertureHit);
  EXPECT_EQ(ahead->apertureHitIndex, 8);
  EXPECT_TRUE(log_.size() == 0);
}

// The look-ahead captures the stores of an interrupted instruction from its
// fix-up; the primary pulls them back at the same kernel record and writes
// what the look-ahead saw.
TEST_F(Stores, CapturedStoresReplayOnThePrimary) {
  struct Case {
    const char* name;
    int32_t w;
    int32_t n;  // bytes the instruction at the PC has still to store
    bool segmented;
    uint64_t address;
    std::vector<uint8_t> data;
    int32_t pairs;
    int32_t eat;
    std::vector<std::string> written;  // as read back: last written first
  };
  const Case cases[] = {
      {"word", 4, 4, false, 0x2000, {0x78, 0x56, 0x34, 0x12}, 1, 2,
       {storeLine(0x2000, 0x12345678)}},
      {"halfword", 4, 2, false, 0x2002, {0x34, 0x12}, 1, 2, {storeLine(0xFFFF1234, 0x2002)}},
      {"byte", 4, 1, false, 0x2003, {0xAB}, 1, 2, {storeLine(0xAB, 0x2003)}},
      {"double on 32 bits", 4, 8, false, 0x2000, {1, 0, 0, 0, 2, 0, 0, 0}, 2, 4,
       {storeLine(0x2000, 1), storeLine(0x2004, 2)}},
      {"double", 8, 8, false, 0x3000, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, 1, 2,
       {storeLine(0x3000, 0x1122334455667788ull)}},
      {"quad", 8, 16, false, 0x3000, {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x80}, 2, 4,
       {storeLine(0x3000, 1), storeLine(0x3008, 0x8000000000000002ull)}},
      {"word on 64 bits", 8, 4, false, 0x3004, {1, 0, 0, 0}, 1, 2,
       {storeLine(0xFFFFFFFFFFFFFFFEull, 0x3004)}},
      {"segmented 7", 4, 7, true, 0x2001, {1, 2, 3, 4, 5, 6, 7}, 3, 6,
       {storeLine(0x2001, 0x04030201), storeLine(0xFFFF0605, 0x2005), storeLine(7, 0x2007)}},
      {"segmented 12", 8, 12, true, 0x3000, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 2, 5,
       {storeLine(0x3000, 0x0000000200000001ull), storeLine(0xFFFFFFFFFFFFFFFCull, 0x3008)}},
  };
  const uint64_t pc = 0x40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.w);
    w().script.notYetStored[pc] = c.n;
    if (c.segmented) w().script.segmentedWidths.insert(c.n);

    w().useLookahead();
    enqueueStoresForPC(w().core(), pc);
    EXPECT_EQ(w().state()->storesToEnqueue, c.pairs);
    std::vector<uint8_t> record = fixupRecord(pc, c.address, c.data);
    applyStoreFixup(w().core(), record.data(), static_cast<int32_t>(record.size()));
    EXPECT_EQ(w().state()->storesToEnqueue, 0);
    EXPECT_EQ(w().state()->eatCount, c.eat);
    ASSERT_NE(storeQueueFind(StoreWorld::kUniqueTid, c.pairs - 1), nullptr);
    EXPECT_EQ(storeQueueFind(StoreWorld::kUniqueTid, c.pairs), nullptr);
    EXPECT_EQ(storeQueueFind(StoreWorld::kUniqueTid, 0)->pc, pc);

    w().usePrimary();
    open();
    EXPECT_TRUE(pullPreimage(w().core(), pc));
    EXPECT_EQ(storeQueueFind(StoreWorld::kUniqueTid, 0), nullptr);
    EXPECT_EQ(w().state()->eatCount, c.eat);
    EXPECT_EQ(w().task()->lastFixupPC, pc);
    EXPECT_EQ(readBack(), c.written);
  }
}

// A big-endian target's fix-up comes in target byte order: the look-ahead
// reads its fields and data that way before it captures the stores.
TEST_F(Stores, BigEndianFixupIsReadInTargetOrder) {
  struct Case {
    int32_t w;
    int32_t n;
    std::vector<uint8_t> data;  // as the target stored it
    std::vector<std::pair<uint64_t, uint64_t>> captured;
  } cases[] = {
      {4, 4, {0x12, 0x34, 0x56, 0x78}, {{0x2000, 0x12345678}}},
      {4, 2, {0x12, 0x34}, {{0xFFFF1234, 0x2000}}},
      {4, 8, {0, 0, 0, 1, 0, 0, 0, 2}, {{0x2004, 2}, {0x2000, 1}}},
      {8, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, {{0x2000, 0x1122334455667788ull}}},
  };
  const uint64_t pc = 0x40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "W=" << c.w << " n=" << c.n);
    fresh(c.w);
    demux_target_big_endian = 1;
    w().script.notYetStored[pc] = c.n;
    w().useLookahead();
    enqueueStoresForPC(w().core(), pc);
    std::vector<uint8_t> record;
    for (uint64_t v : {pc, StoreWorld::kTid, uint64_t{0x2000}})
      for (int32_t i = 7; i >= 0; --i) record.push_back(static_cast<uint8_t>(v >> (8 * i)));
    record.insert(record.end(), c.data.begin(), c.data.end());
    applyStoreFixup(w().core(), record.data(), static_cast<int32_t>(record.size()));
    EXPECT_EQ(w().task()->lastFixupPC, pc);
    for (size_t i = 0; i < c.captured.size(); ++i) {
      DTraceStoreNode* node = storeQueueFind(StoreWorld::kUniqueTid, static_cast<int32_t>(i));
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->w1, c.captured[i].first);
      EXPECT_EQ(node->w2, c.captured[i].second);
    }
    // The primary writes the same stores.
    w().usePrimary();
    open();
    ASSERT_TRUE(pullPreimage(w().core(), pc));
    std::vector<std::string> expected;
    for (auto it = c.captured.rbegin(); it != c.captured.rend(); ++it)
      expected.push_back(storeLine(it->first, it->second));
    EXPECT_EQ(readBack(), expected);
  }
}

// Where the instrumentation writes a store's record before the store runs,
// a large store's pairs are replayed as they are and its record is eaten.
TEST_F(Stores, LargeStoreOfAnEarlyRecordIsReplayedPairByPair) {
  w().ops().eatsBeforeStore = 1;
  w().script.notYetStored[0x40000] = 16;
  for (uint64_t i = 0; i < 4; ++i)
    storeQueuePush(StoreWorld::kUniqueTid, 0x200C - 4 * i, 10 + i, i == 0 ? 0x40000 : 0);
  open();
  ASSERT_TRUE(pullPreimage(w().core(), 0x40000));
  EXPECT_EQ(w().state()->eatCount, 6);
  EXPECT_EQ(storeQueueFind(StoreWorld::kUniqueTid, 0), nullptr);
  EXPECT_EQ(readBack(), (std::vector<std::string>{storeLine(0x2000, 13), storeLine(0x2004, 12),
                                                  storeLine(0x2008, 11), storeLine(0x200C, 10)}));
}

// A store-and-branch whose descriptor is no deferred block is reported and
// the fix-up goes on.
TEST_F(Stores, StoreAndBranchWithoutDeferredBlockIsReported) {
  w().ops().IsStoreAndBranchFromDeferred = [](uint64_t pc) { return pc + 0x100; };
  w().script.notYetStored[0x40000] = 4;
  std::vector<uint8_t> record = fixupRecord(0x40000, 0x2000, {1, 0, 0, 0});
  open();
  applyStoreFixup(w().core(), record.data(), static_cast<int32_t>(record.size()));
  EXPECT_TRUE(log_.has(GEN_LEVEL_WARNING,
                       "IsStoreAndBranchFromDeferred returned a non-deferred descriptor"))
      << log_.joined();
  EXPECT_EQ(w().state()->eatCount, 2);
  EXPECT_EQ(readBack(), std::vector<std::string>{storeLine(0x2000, 1)});
}

// The kernel-record log follows the capture and the replay.
TEST_F(Stores, CaptureAndReplayAreLogged) {
  const std::string path = dir_.file("kernel.log");
  ASSERT_TRUE(kernelRecordLogOpen(path.c_str()));
  w().script.notYetStored[0x40000] = 4;
  w().useLookahead();
  enqueueStoresForPC(w().core(), 0x40000);
  enqueueStore(w().state(), 0x2000, 7, w().core());
  w().usePrimary();
  EXPECT_TRUE(pullPreimage(w().core(), 0x40000));
  kernelRecordLogClose();
  // The look-ahead's lines start with a tab of their own.
  EXPECT_EQ(testsupport::read_file(path),
            "\t\ttid=0x42, pc=0x40000, stores to enqueue = 1\n"
            "\t\ttid=0x42 pc=0x40000 enqueue 0x2000 0x7\n"
            "\ttid=0x42 pc=0x40000 dequeue 0x2000 0x7\n"
            "\ttid=0x42, pc=0x40000\n");
}

// With nothing captured for the task: where the look-ahead stopped short
// the primary's run ends (the pull answers false and the primary is
// stopped); where it read the whole log the store's record lies before the
// log's start, and the primary goes on without it.
TEST_F(Stores, PullWithoutCapturedStoresStopsTheRunOnlyWhereTheLookaheadStoppedShort) {
  open();
  w().script.notYetStored[0x40000] = 4;
  storeQueuePush(StoreWorld::kUniqueTid + 1, 0x2000, 1, 0x40000);  // another task's
  Vantrel* primary = vantrel_primary_instance;
  Vantrel* lookahead = vantrel_lookahead_instance;
  ASSERT_NE(lookahead, nullptr);
  lookahead->stop = true;
  EXPECT_FALSE(pullPreimage(w().core(), 0x40000));
  EXPECT_TRUE(primary->stop);
  EXPECT_NE(storeQueueFind(StoreWorld::kUniqueTid + 1, 0), nullptr);
  primary->stop = false;
  demux_lookahead_starved = false;
  lookahead->stop = false;

  // The look-ahead has no core left to read: nothing is written, the run
  // goes on.
  EXPECT_TRUE(pullPreimage(w().core(), 0x40000));
  EXPECT_FALSE(primary->stop);
  EXPECT_EQ(readBack(), std::vector<std::string>{});

  // An instruction that stores nothing more pulls nothing.
  EXPECT_TRUE(pullPreimage(w().core(), 0x40004));
  EXPECT_FALSE(primary->stop);
}

// A fix-up met again at the same PC without a resume in between is the
// look-ahead's duplicate; a resume, another PC or the primary's replay
// applies it.
TEST_F(Stores, RepeatedFixupIsIgnoredOnTheLookahead) {
  struct Case {
    const char* name;
    bool lookahead;
    bool resumed;
    uint64_t secondPC;
    bool applied;
  } cases[] = {
      {"duplicate", true, false, 0x5000, false},
      {"after a resume", true, true, 0x5000, true},
      {"another PC", true, false, 0x6000, true},
      {"primary", false, false, 0x5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(4);
    w().script.notYetStored[0x5000] = 4;
    w().script.notYetStored[0x6000] = 4;
    if (c.lookahead) w().useLookahead();
    std::vector<uint8_t> first = fixupRecord(0x5000, 0x2000, {1, 2, 3, 4});
    applyStoreFixup(w().core(), first.data(), static_cast<int32_t>(first.size()));
    ASSERT_EQ(w().state()->eatCount, 2);
    w().state()->eatCount = 0;  // the interrupted words were eaten
    w().cursor()->dtraceResumed = c.resumed;
    std::vector<uint8_t> second = fixupRecord(c.secondPC, 0x2000, {1, 2, 3, 4});
    applyStoreFixup(w().core(), second.data(), static_cast<int32_t>(second.size()));
    EXPECT_EQ(w().state()->eatCount, c.applied ? 2 : 0);
    EXPECT_FALSE(w().cursor()->dtraceResumed);
  }
}

// The store size and the words still to eat at a fix-up, by what the back
// end says of the PC and what the record queue holds.
TEST_F(Stores, FixupSizeAndEatCountFollowTheBackEnd) {
  struct Case {
    const char* name;
    int32_t w;
    int32_t notYet;                 // StoreHasntHappenedYet
    bool atomic;
    int32_t fragWidth, fragWords;   // fragmented answer; width -1: none
    int32_t preimage;               // PreimageLoaded width; -1: false; 0: slot absent
    bool storeQueued;
    int32_t eatBefore;
    uint64_t address;
    int32_t eat;
    bool queueKept;
    bool partial;
    int32_t stores;
  } cases[] = {
      {"word", 4, 4, false, -1, 0, 0, false, 0, 0x2000, 2, false, false, 1},
      {"unaligned halfword", 4, 2, false, -1, 0, 0, false, 0, 0x2001, 2, false, true, 1},
      {"double on 32 bits", 4, 8, false, -1, 0, 0, false, 0, 0x2000, 4, false, false, 2},
      {"three doubles", 8, 24, false, -1, 0, 0, false, 0, 0x3000, 5, false, false, 3},
      {"atomic, empty queue", 4, 4, true, 4, 3, 0, false, 0, 0x2000, 0, false, false, 0},
      {"fragmented, queued store", 4, 0, false, 4, 3, 0, true, 0, 0x2000, 3, false, false, 1},
      {"preimage loaded", 4, 0, false, -1, 0, 4, true, 0, 0x2000, 0, false, false, 1},
      {"preimage not loaded", 4, 0, false, -1, 0, -1, true, 0, 0x2000, 0, true, false, 0},
      {"no answer", 4, 0, false, -1, 0, 0, true, 0, 0x2000, 0, true, false, 0},
      {"words left to eat", 4, 4, false, -1, 0, 0, false, 3, 0x2000, 3, false, false, 0},
  };
  const uint64_t pc = 0x7000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.w);
    if (c.notYet != 0) w().script.notYetStored[pc] = c.notYet;
    if (c.atomic) w().script.atomic.insert(pc);
    if (c.fragWidth >= 0) w().script.fragmented[pc] = {c.fragWidth, c.fragWords};
    if (c.preimage != 0) {
      w().providePreimageLoaded();
      if (c.preimage > 0) w().script.preimage[pc] = c.preimage;
    }
    TaskDTraceState* state = w().state();
    if (c.storeQueued) {
      state->dtq[0] = 0x2000;
      state->dtqCount = 1;
      state->dtqLength = 2;
    }
    state->eatCount = c.eatBefore;
    open();
    std::vector<uint8_t> record = fixupRecord(pc, c.address, std::vector<uint8_t>(24, 0x11));
    applyStoreFixup(w().core(), record.data(), static_cast<int32_t>(record.size()));
    EXPECT_EQ(state->eatCount, c.eat);
    EXPECT_EQ(state->dtqCount, c.queueKept ? 1u : 0u);
    EXPECT_EQ(state->partialStorePending, c.partial);
    EXPECT_EQ(readBack().size(), static_cast<size_t>(c.stores));
  }
}

TEST_F(Stores, StoreWidthAtAPC) {
  struct Case {
    const char* name;
    int32_t notYet;
    bool atomic;
    int32_t fragWidth;  // -1: no answer
    int32_t preimage;   // -1: false; 0: slot absent
    int32_t width;
  } cases[] = {
      {"not yet stored", 4, false, -1, 0, 4},
      {"atomic", 4, true, 2, 2, 0},
      {"fragmented", 0, false, 2, 0, 2},
      {"preimage", 0, false, -1, 4, 4},
      {"preimage wider than a word", 0, false, -1, 8, 0},
      {"nothing", 0, false, -1, -1, 0},
  };
  const uint64_t pc = 0x9000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(4);
    if (c.notYet != 0) w().script.notYetStored[pc] = c.notYet;
    if (c.atomic) w().script.atomic.insert(pc);
    if (c.fragWidth >= 0) w().script.fragmented[pc] = {c.fragWidth, 1};
    if (c.preimage != 0) {
      w().providePreimageLoaded();
      if (c.preimage > 0) w().script.preimage[pc] = c.preimage;
    }
    EXPECT_EQ(storeWordsAt(pc), c.width);
  }
}

// The pre-image PC is the first of the run of store instructions that ends
// at the PC, when the pre-image was loaded there.
TEST_F(Stores, PreimagePCIsTheStartOfTheStoreRun) {
  w().providePreimageLoaded();
  for (uint64_t pc : {0x100, 0x104, 0x108}) w().script.preimage[pc] = 4;
  TaskDTraceState* state = w().state();
  computePreimagePC(state, 0x108);
  EXPECT_EQ(state->preimagePC, 0x100u);
  computePreimagePC(state, 0x10C);  // stores nothing
  EXPECT_EQ(state->preimagePC, 0u);

  // A run whose first instruction did not load the pre-image has none.
  w().script.preimage.erase(0x100);
  w().script.notYetStored[0x100] = 4;
  computePreimagePC(state, 0x108);
  EXPECT_EQ(state->preimagePC, 0u);
}

TEST_F(Stores, PullWithMismatchedPCOrPiecesIsFatal) {
  struct Case {
    const char* cmd;
    int32_t status;
    const char* text;
  } cases[] = {
      {"pc-mismatch", 1, "PC mismatch in enqueued store (0x1000 != 0x2000)!"},
      {"odd-piece", 255, "DemuxCoreState::pullPreimage OddPI"},
      {"gap-piece", 255, "PANIC @ vantrel_dtrace("},
      {"sized-8-on-32", 255, "PANIC @ vantrel_dtrace("},
      {"global-aperture", 255, "Illegal app store to global trace aperture; aborting"},
      {"short-fixup", 255, "DTRACE_FIXUP record holds fewer data bytes than its store."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto r = run_child(kProbe, {kProbe, c.cmd});
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

// ------------------------------------------------------------ volatile loads

TEST_F(Stores, LargeVolatileLoadIsWrittenAsAValueRecord) {
  struct Case {
    int32_t w;
    uint64_t address;
    uint32_t size;
    std::vector<uint8_t> payload;
    std::string data;  // the record's data words as read back
  } cases[] = {
      {4, 0x1000, 8, {1, 2, 3, 4, 5, 6, 7, 8}, "04030201 08070605"},
      {4, 0x1002, 5, {0xAA, 0xBB, 1, 2, 3, 4, 5, 0xCC}, "04030201 00000005"},
      {8, 0x1003, 1, {0xAA, 0xBB, 0xCC, 9}, "00000009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.address);
    fresh(c.w);
    open();
    TaskDTraceState* state = w().state();
    // Without its start record the data record is ignored.
    handleVolatileLoadRecord(w().core(), 788, c.payload.data(),
                             static_cast<int32_t>(c.payload.size()));
    std::vector<uint8_t> start;
    for (uint64_t v : {c.address, uint64_t{c.size}})
      for (int32_t i = 0; i < c.w; ++i) start.push_back(static_cast<uint8_t>(v >> (8 * i)));
    handleVolatileLoadRecord(w().core(), 784, start.data(), static_cast<int32_t>(start.size()));
    EXPECT_EQ(state->largeLoadAddress, c.address);
    EXPECT_EQ(state->largeLoadSize, static_cast<int32_t>(c.size));
    handleVolatileLoadRecord(w().core(), 788, c.payload.data(),
                             static_cast<int32_t>(c.payload.size()));
    EXPECT_EQ(state->largeLoadAddress, 0u);
    EXPECT_EQ(state->largeLoadSize, 0);

    std::vector<std::string> r = readBackRTrace();
    ASSERT_EQ(r.size(), 2u);
    const uint32_t length = 56 + static_cast<uint32_t>(c.payload.size());
    // Type, length, then the head: PC 0, second value 0, the address
    // space's id, the address, 0, flags, the size and the core.
    auto expected = [&](uint32_t type, uint32_t bytes) {
      char head[200];
      std::snprintf(head, sizeof head,
                    " %u %u %08x %08x 00000000 00000000 00000000 00000000 00000077 00000000 "
                    "%08x 00000000 00000000 00000000 %08x 00000000 ",
                    type, bytes, type, bytes, static_cast<uint32_t>(c.address), c.size);
      return std::string(head) + c.data;
    };
    // Written masked (its 4-byte mask last) and then plain; read back the
    // other way round.
    EXPECT_NE(r[0].find(expected(8, length)), std::string::npos) << r[0];
    EXPECT_NE(r[1].find(expected(9, length + 4) + " 00000000"), std::string::npos) << r[1];
  }
}

TEST_F(Stores, VolatileLoadDataWaitsInTheTask) {
  struct Case {
    const char* name;
    bool bigEndian;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> held;
    bool warned;
  } cases[] = {
      {"little-endian", false, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, false},
      {"big-endian", true, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}, false},
      {"big-endian, unaligned", true, {1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 5, 6}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(4);
    log_.clear();
    demux_target_big_endian = c.bigEndian ? 1 : 0;
    handleVolatileLoadRecord(w().core(), 780, c.payload.data(),
                             static_cast<int32_t>(c.payload.size()));
    TaskDTraceState* state = w().state();
    EXPECT_EQ(state->accessKind, 257);
    EXPECT_EQ(state->accessBytes, static_cast<int32_t>(c.payload.size()));
    EXPECT_EQ(std::vector<uint8_t>(state->accessData, state->accessData + c.held.size()), c.held);
    EXPECT_EQ(log_.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(log_.messages()[0].text.find(
                    "KAVRO_EVENT_TYPE_DTRACE_VOL_LOAD payload is not 4-byte aligned"),
                std::string::npos);
    }
  }
}

TEST_F(Stores, MalformedVolatileLoadRecordsAreFatal) {
  for (const char* cmd : {"vol-780-twice", "vol-784-length", "vol-784-twice", "vol-788-length",
                          "vol-788-size-beyond-length"}) {
    SCOPED_TRACE(cmd);
    auto r = run_child(kProbe, {kProbe, cmd});
    EXPECT_EQ(r.exit_status, 255) << r.out << r.err;
    EXPECT_NE(r.err.find("PANIC @ vantrel_dtrace("), std::string::npos) << r.out << r.err;
  }
}

// ------------------------------------------------------------ access records

TEST_F(Stores, MemoryAccessRecordsAndTheirUnifiedForm) {
  struct Case {
    int32_t w;
    bool unified;
    uint32_t kind;
    std::vector<std::string> written;
  } cases[] = {
      {4, false, 338, {"D 338 8192 338"}},
      {4, true, 352, {"D 352 8192 352"}},
      {4, true, 336, {"D 511 510 8192 0"}},
      {4, true, 337, {"D 511 510 8192 4294901760"}},
      {4, true, 338, {"D 511 510 0 8192"}},
      {4, true, 339, {"D 511 510 0 8192", "D 511 510 0 8196"}},
      {8, true, 337, {"D 511 510 8192 18446744065119617024"}},
      {8, true, 338, {"D 511 510 8192 18446744073709551615"}},
      {8, true, 339, {"D 511 510 0 8192"}},
      {8, true, 340, {"D 511 510 0 8192", "D 511 510 0 8196"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "W=" << c.w << " kind " << c.kind);
    fresh(c.w);
    xswitch_values[XSW_DTraceUnifiedStore] = c.unified ? 1 : 0;
    open();
    TaskDTraceState* state = w().state();
    state->accessKind = static_cast<uint16_t>(c.kind);
    emitMemoryAccessRecord(state, 0x2000, c.kind);
    EXPECT_EQ(state->accessKind, 0);
    EXPECT_TRUE(state->blockHasData);
    EXPECT_EQ(readBack(), c.written);
  }
}

// A volatile payload of kind k carries 2^(k - 352) values; a 357 holds 32.
TEST_F(Stores, VolatilePayloadCarriesAllItsValues) {
  for (int32_t wordSize : {4, 8}) {
    SCOPED_TRACE(wordSize);
    fresh(wordSize);
    struct Case {
      uint16_t kind;
      int32_t values;
    } cases[] = {{353, 2}, {355, 8}, {357, 32}};
    for (const Case& c : cases) {
      open();
      std::vector<uint8_t> payload(static_cast<size_t>(c.values * wordSize));
      for (size_t i = 0; i < payload.size(); i += static_cast<size_t>(wordSize))
        payload[i] = static_cast<uint8_t>(1 + i / static_cast<size_t>(wordSize));
      handleVolatileLoadRecord(w().core(), 780, payload.data(),
                               static_cast<int32_t>(payload.size()));
      TaskDTraceState* state = w().state();
      state->accessKind = c.kind;  // the kind word has arrived
      emitVolatilePayload(state);
      EXPECT_EQ(state->accessKind, 0);
      std::string expected = "D " + std::to_string(c.kind);
      for (int32_t i = 1; i <= c.values; ++i) expected += " " + std::to_string(i);
      expected += " " + std::to_string(c.kind);
      EXPECT_EQ(readBack(), std::vector<std::string>{expected});
    }
  }
}

// ------------------------------------------------------------ store search

struct Push {
  uint64_t tid, w1, w2, pc;
};
struct SearchMerge {
  std::vector<Push> pushes;
  bool sawLookahead = false;
  int32_t calls = 0;
  std::vector<bool> stopAfter;  // the merge-step rule after each push
};
SearchMerge g_merge;

void scriptedMerge(Vantrel* instance) {
  g_merge.calls++;
  g_merge.sawLookahead =
      instance == vantrel_lookahead_instance && vantrel_current_instance == instance;
  dt_current_as = nullptr;  // the look-ahead asks its own questions
  for (const Push& n : g_merge.pushes) {
    storeQueuePush(n.tid, n.w1, n.w2, n.pc);
    g_merge.stopAfter.push_back(lookaheadStopAfterMergeStep());
    if (g_merge.stopAfter.back()) break;
  }
  g_merge.pushes.clear();
}

TEST_F(Stores, StoreSearchRunsTheLookaheadUntilTheTasksStoreIsQueued) {
  g_merge = {};
  demux_lookahead_merge = &scriptedMerge;
  const uint64_t tid = StoreWorld::kUniqueTid;
  DemuxAddressSpace* as = w().addressSpace();
  dt_current_as = as;
  g_merge.pushes = {{tid + 1, 1, 2, 3},
                    {tid, 0x2000, 5, 0x40000},
                    {tid, 0x2004, 6, 0x40004}};
  uint64_t w1 = 0, w2 = 0, pc = 0;
  ASSERT_TRUE(storeQueuePop(tid, &w1, &w2, &pc));
  EXPECT_EQ(w1, 0x2000u);
  EXPECT_EQ(w2, 5u);
  EXPECT_EQ(pc, 0x40000u);
  EXPECT_TRUE(g_merge.sawLookahead);
  EXPECT_EQ(g_merge.stopAfter, (std::vector<bool>{false, true}));
  EXPECT_EQ(vantrel_current_instance, vantrel_primary_instance);
  EXPECT_EQ(dt_current_as, as);
  EXPECT_FALSE(lookaheadStoreFound());

  // The n-th store of the task is searched the same way.
  g_merge.pushes = {{tid, 0x2008, 7, 0x40008},
                    {tid, 0x200C, 8, 0x4000C}};
  DTraceStoreNode* second = lookaheadFind(tid, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->w1, 0x200Cu);  // the one queued after 0x2008
  EXPECT_EQ(g_merge.calls, 2);

  // Nothing more to find, the look-ahead stopped short: the run ends.
  vantrel_lookahead_instance->stop = true;
  while (storeQueuePop(tid, nullptr, nullptr, nullptr)) {
  }
  vantrel_lookahead_instance->stop = false;
  Vantrel* primary = vantrel_primary_instance;
  EXPECT_TRUE(primary->stop);
  EXPECT_EQ(primary->coreListHead, nullptr);
  primary->stop = false;
  demux_lookahead_starved = false;
  EXPECT_NE(storeQueueFind(tid + 1, 0), nullptr);
  demux_lookahead_merge = nullptr;
}

// Damaged fix-up and volatile-load records end in the decoder's fatal
// texts or are taken, and never make the sanitizers report.
TEST_F(Stores, MutatedRecordsStayInsideTheirBytes) {
  for (int32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    auto r = run_child(kProbe, {kProbe, "mutate", std::to_string(seed), dir_.path()});
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255 || r.exit_status == 1)
        << r.exit_status << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
}

}  // namespace
