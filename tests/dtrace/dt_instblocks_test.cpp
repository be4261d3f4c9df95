// The block cache, the decoding of deferred-DTrace block descriptions, the
// walk of a task's deferred list and the implicit stores rebuilt from it,
// against a scripted back end.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dtrace/dt_decode.h"
#include "dtrace/dt_instblocks.h"
#include "dtrace/vantrel_dtrace.h"
#include "instblock_world.h"
#include "support/child.h"
#include "support/child_cases.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

using instblocktest::BlockWorld;
using instblocktest::Desc;
using instblocktest::find;
using instblocktest::Found;
using storetest::StoreWorld;
using testsupport::run_child;

namespace {

const std::string kProbe = VANTREL_PROBE_DIR "/instblocks_probe";

// ------------------------------------------------------------ block cache

TEST(InstBlockCache, BlocksFromTheBackEnd) {
  struct Case {
    const char* name;
    std::set<uint64_t> starts;
    std::set<uint64_t> ends;
    std::map<uint64_t, std::pair<int32_t, uint64_t>> prologues;
    std::map<uint64_t, uint32_t> controlWords;
    std::set<uint64_t> implicitStarts;
    uint64_t pc;
    Found want;
  };
  const Case cases[] = {
      {"scan to the end of the block, markers after the start",
       {0x1000}, {0x1010}, {}, {{0x1008, 274}, {0x100C, 275}}, {}, 0x1004,
       {1, 0x1000, 0x1010, true, true}},
      {"a marker on the first instruction is not the block's",
       {0x1000}, {0x1008}, {}, {{0x1000, 274}}, {}, 0x1000, {1, 0x1000, 0x1008, false, false}},
      {"own prologue skipped, the next one ends the block",
       {0x1000}, {0x1040}, {{0x1000, {1, 0x1000}}, {0x1004, {1, 0x1000}}, {0x100C, {2, 0x100C}}},
       {}, {}, 0x1004, {1, 0x1000, 0x1008, false, false}},
      {"the next implicit block start limits the scan",
       {0x1000}, {}, {}, {}, {0x100C}, 0x1008, {1, 0x1000, 0x1008, false, false}},
      {"unknown start: keyed by the PC, kind 0",
       {0x5000}, {0x2008}, {}, {{0x2004, 274}}, {}, 0x2000, {0, 0x2000, 0x2008, true, false}},
      {"unknown start: an implicit start before the PC does not end the block",
       {0x5000}, {0x2008}, {}, {}, {0x1000}, 0x2000, {0, 0x2000, 0x2008, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWorld w(8);
    w.script.starts = c.starts;
    w.script.ends = c.ends;
    w.script.prologues = c.prologues;
    w.script.controlWords = c.controlWords;
    w.image()->implicitBlockStarts = c.implicitStarts;
    Found f = find(w, c.pc);
    EXPECT_EQ(f.kind, c.want.kind);
    EXPECT_EQ(f.start, c.want.start);
    EXPECT_EQ(f.end, c.want.end);
    EXPECT_EQ(f.has274, c.want.has274);
    EXPECT_EQ(f.has275, c.want.has275);
    // Every PC of the block is answered from the cache afterwards.
    const int32_t calls = w.script.blockStartCalls;
    for (uint64_t pc = c.want.start; pc <= c.want.end; pc += 4) {
      Found again = find(w, pc);
      EXPECT_EQ(again.kind, c.want.kind);
      EXPECT_EQ(again.start, c.want.start);
      EXPECT_EQ(again.end, c.want.end);
      EXPECT_EQ(again.has274, c.want.has274);
    }
    EXPECT_EQ(w.script.blockStartCalls, calls);
  }
}

TEST(InstBlockCache, UnknownStartCountsAsUninstrumented) {
  BlockWorld w(8);
  w.script.starts = {0x1000, 0x5000};
  w.script.ends = {0x1010, 0x2008};
  // Before anything is cached the back end decides.
  EXPECT_TRUE(isUninstrumentedPC(w.core(), 0x800));
  EXPECT_FALSE(isUninstrumentedPC(w.core(), 0x1004));

  w.script.gaps = {0x2000};  // 0x2000 now lies in a block without a known start
  EXPECT_EQ(find(w, 0x2000).kind, 0);
  EXPECT_EQ(find(w, 0x1004).kind, 1);
  // The back end would now know no start at all: the cache answers.
  w.script.starts = {};
  EXPECT_TRUE(isUninstrumentedPC(w.core(), 0x2004));
  EXPECT_FALSE(isUninstrumentedPC(w.core(), 0x1008));
  EXPECT_TRUE(isUninstrumentedPC(w.core(), 0x2004));

  EXPECT_FALSE(blockHasMarker274(0x1004, nullptr));
  w.script.starts = {0x3000};
  w.script.ends.insert(0x3008);
  w.script.controlWords[0x3004] = 274;
  bool has275 = true;
  EXPECT_TRUE(blockHasMarker274(0x3000, &has275));
  EXPECT_FALSE(has275);
}

TEST(InstBlockCache, ScansThatNeverMeetAnEndGiveUp) {
  {
    BlockWorld w(8);
    w.script.starts = {0x1000};
    // No end anywhere: the scan stops after a bounded number of
    // instructions.
    Found f = find(w, 0x1004);
    EXPECT_EQ(f.kind, 1);
    EXPECT_GT(f.end, 0x1004u);
    EXPECT_LE(f.end, 0x1000u + 4 * (1u << 16));
  }
  // A back end without block ends: the block is its first instruction.
  BlockWorld w2(8);
  w2.script.starts = {0x1000};
  w2.ops().IsEndOfBasicBlock = nullptr;
  Found g = find(w2, 0x1000);
  EXPECT_EQ(g.end, 0x1000u);
}

TEST(InstBlockCache, PCZeroAnswersNothing) {
  BlockWorld w(8);
  w.script.starts = {0};
  Found f = find(w, 0);
  EXPECT_EQ(f.kind, 0);
  EXPECT_EQ(f.start, 0u);
  EXPECT_EQ(f.end, 0u);
  EXPECT_EQ(w.script.blockStartCalls, 0);
}

// ------------------------------------------------------------ descriptions

struct WantItem {
  int32_t type;
  uint64_t pc;
  uint64_t address;
  uint64_t value24;
  uint64_t value32;
  uint64_t value40;
  std::vector<uint64_t> list;
};

std::vector<uint64_t> listWords(const DTraceInstItem& item) {
  std::vector<uint64_t> out;
  if (item.list == nullptr) return out;
  const uint32_t w = deferredWordSize();
  for (const uint8_t* p = item.list;; p += w) {
    uint64_t v = readDeferredWord(p);
    if (v == 0) break;
    out.push_back(v);
  }
  return out;
}

constexpr uint64_t kPatch = 0x1010;  // in the block [0x1000, 0x1020]
constexpr uint64_t kStart = 0x1000;

struct DescCase {
  const char* name;
  Desc desc;
  std::vector<WantItem> items;
  uint64_t implicitStart = 0;
};

// Made after the word size and byte order are set: the words follow them.
std::vector<DescCase> descriptionCases() {
  const uint64_t P = kPatch, S = kStart;
  return {
      {"'A' right after 'C' replaces it", Desc().byte('C').byte('A'), {{65, S, P, 0, 0, 0, {}}}},
      {"'A' after anything else is its own item", Desc().byte('C').byte('C').byte('B').byte('A'),
       {{67, S, P, 0, 0, 0, {}}, {67, S, P, 0, 0, 0, {}}, {66, P, P, 0, 0, 0, {}},
        {65, S, P, 0, 0, 0, {}}}},
      {"store with value", Desc().byte(4).word(0x1014).word(0x40),
       {{4, 0x1014, 0x1014, 0, 0x40, 0, {}}}},
      {"type 5 takes the back end's next PC", Desc().byte(5).word(0x1018).byte(6).word(0x101C),
       {{5, 0x101A, 0x1018, 0, 0, 0, {}}, {6, 0x101C, 0x101C, 0, 0, 0, {}}}},
      {"sized store", Desc().byte(8).word(0x1014).word(0x30).byte(2).byte(7),
       {{8, 0x1014, 0x1014, 0x30, uint64_t{2} << 32, 1, {}}}},
      {"implicit store", Desc().byte('D').word(0x1014).word(0x48).byte(5).byte(1),
       {{68, 0x1014, 0x1014, 5, 0x48, 1, {}}}},
      {"implicit unistore", Desc().byte('H').word(0x1014).word(0x18).byte(4).half(0x0102),
       {{72, 0x1014, 0x1014, 0x18, uint64_t{4} << 32 | 0x0102, 0, {}}}},
      {"unistore from a move", Desc().byte('H').word(0x1014).word(0x18).byte(8).half(0xFFFF),
       {{72, 0x1014, 0x1014, 0x1114, uint64_t{8} << 32 | 0xFFFF, 0, {}}}},
      {"unknown entry byte", Desc().byte(0x30), {{0x30, S, P, 0, 0, 0, {}}}},
      {"128 T, 129, T1, T2, 0: one branch item",
       Desc().byte(128).word(0x3008).byte(129).word(0x3100).word(0x3200).word(0),
       {{128, S, P, 0x3000, 0x3010, 0x3008, {0x3100, 0x3200}}}},
      {"the last 128 before 129 wins",
       Desc().byte(128).word(0x5000).byte(128).word(0x3008).byte(129).word(0x3100).word(0),
       {{128, S, P, 0x3000, 0x3010, 0x3008, {0x3100}}}},
      {"129 ends the description", Desc().byte('C').byte(129).word(0).byte('C'),
       {{67, S, P, 0, 0, 0, {}}}},
      {"a list cut short keeps its whole words",
       Desc().byte(128).word(0x3008).byte(129).word(0x3100).byte(0x32),
       {{128, S, P, 0x3000, 0x3010, 0x3008, {0x3100}}}},
      {"an entry cut short ends the description", Desc().byte('C').byte(4).word(0x1014),
       {{67, S, P, 0, 0, 0, {}}}},
      {"a 128 without its list takes no item", Desc().byte('C').byte(128).word(0x3008),
       {{67, S, P, 0, 0, 0, {}}}},
      {"implicit start word first", Desc().byte('I').word(0x1000).byte('C'),
       {{67, S, P, 0, 0, 0, {}}}, 0x1000},
      {"an implicit start word cut short", Desc().byte('I').byte(0x10), {}},
      {"empty", Desc(), {}},
  };
}

TEST(InstBlockDescriptions, EntriesBecomeItems) {
  for (int32_t wordSize : {4, 8}) {
    for (int32_t big : {0, 1}) {
      BlockWorld w(wordSize);
      demux_target_big_endian = big;
      w.script.starts = {0x1000, 0x3000};
      w.script.ends = {0x1020, 0x3010};
      for (const DescCase& c : descriptionCases()) {
        SCOPED_TRACE(std::string(c.name) + " W=" + std::to_string(wordSize) +
                     " big=" + std::to_string(big));
        uint64_t implicitStart = 99;
        DTraceInstBlock* b = w.build(c.desc.bytes, kPatch, &implicitStart);
        EXPECT_EQ(implicitStart, c.implicitStart);
        EXPECT_EQ(b->start, kStart);
        EXPECT_EQ(b->end, 0x1020u);
        ASSERT_EQ(b->count, static_cast<int32_t>(c.items.size()));
        for (int32_t i = 0; i < b->count; ++i) {
          const DTraceInstItem& got = b->items[i];
          const WantItem& want = c.items[static_cast<size_t>(i)];
          EXPECT_EQ(got.type, want.type) << i;
          EXPECT_EQ(got.pc, want.pc) << i;
          EXPECT_EQ(got.address, want.address) << i;
          EXPECT_EQ(got.value24, want.value24) << i;
          EXPECT_EQ(got.value32, want.value32) << i;
          EXPECT_EQ(got.value40, want.value40) << i;
          EXPECT_EQ(listWords(got), want.list) << i;
        }
      }
    }
  }
}

TEST(InstBlockDescriptions, BranchTargetsOnPatchBlockArchitectures) {
  // With block patches the target's own block answers, not the one
  // before it.
  BlockWorld w(8);
  w.ops().patchBlocks = 1;
  w.script.starts = {0x1000, 0x3000, 0x3008};
  w.script.ends = {0x1020, 0x3004, 0x3010};
  DTraceInstBlock* b =
      w.build(Desc().byte(128).word(0x3008).byte(129).word(0x3100).word(0).bytes, kPatch);
  ASSERT_EQ(b->count, 1);
  EXPECT_EQ(b->items[0].value24, 0x3008u);
  EXPECT_EQ(b->items[0].value32, 0x3010u);
}

TEST(InstBlockDescriptions, BlocksSharePoolsOfAtLeast8192Items) {
  BlockWorld w(4);
  w.script.starts = {0x1000};
  w.script.ends = {0x1020};
  // Consecutive blocks take consecutive items of one pool.
  DTraceInstBlock* a = w.build(Desc().byte('C').byte('B').bytes, kPatch);
  DTraceInstBlock* b = w.build(Desc().byte('C').bytes, kPatch);
  if (b->items != a->items + 2) {
    // a started near the end of an earlier pool; the next pair is together.
    a = w.build(Desc().byte('C').byte('B').bytes, kPatch);
    b = w.build(Desc().byte('C').bytes, kPatch);
  }
  EXPECT_EQ(b->items, a->items + 2);
  // A description longer than what is left gets a pool of its own size.
  std::vector<uint8_t> big(20000, 'C');
  DTraceInstBlock* c = w.build(big, kPatch);
  ASSERT_EQ(c->count, 20000);
  EXPECT_EQ(c->items[19999].type, 67);
  DTraceInstBlock* d = w.build(Desc().byte('C').bytes, kPatch);
  EXPECT_NE(d->items, c->items + 20000);  // the big one's pool was exactly full
}

TEST(InstBlockDescriptions, BlockEndsOfImplicitBlocks) {
  struct Case {
    const char* name;
    uint8_t first;                    // 'C' or 'B'
    std::set<uint64_t> implicitAfter;  // implicit starts after the block
    uint64_t want;
  };
  // The block [0x1000, 0x1020]: its last instruction is at 0x1020.
  const Case cases[] = {
      {"next implicit start 16 bytes after the last instruction", 'C', {0x1030}, 0x1030},
      {"next implicit start 17 bytes after", 'C', {0x1031}, 0x1021},
      {"no later implicit start", 'C', {}, 0x1021},
      {"a B block always ends after its last instruction", 'B', {0x1030}, 0x1021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWorld w(8);
    w.script.starts = {0x1000};
    w.script.ends = {0x1020};
    w.image()->implicitBlockStarts = c.implicitAfter;
    w.build(Desc().byte('I').word(0x1000).byte(c.first).bytes, kPatch);
    EXPECT_EQ(w.image()->blockEnds, std::set<uint64_t>{c.want});
  }
  // Without an implicit start word no end is recorded.
  BlockWorld w(8);
  w.script.starts = {0x1000};
  w.script.ends = {0x1020};
  w.build(Desc().byte('C').bytes, kPatch);
  EXPECT_TRUE(w.image()->blockEnds.empty());
}

// Random and cut descriptions: never read past their bytes (the buffers
// end where they do) and never more items than bytes. Fatal entry bytes
// are turned into others here; the probe runs them as they come.
TEST(InstBlockDescriptions, DamagedDescriptionsStayInsideTheirBytes) {
  std::mt19937 rng(2027);
  const uint8_t alphabet[] = {4, 5, 6, 7, 8, 'A', 'B', 'C', 'D', 'H', 128, 129, 0, 0xFF};
  for (int32_t wordSize : {4, 8}) {
    BlockWorld w(wordSize);
    w.script.starts = {0x1000};
    w.script.ends = {0x1020};
    for (int32_t round = 0; round < 400; ++round) {
      std::vector<uint8_t> bytes(rng() % 48);
      for (uint8_t& b : bytes)
        b = rng() % 3 == 0 ? alphabet[rng() % sizeof alphabet] : static_cast<uint8_t>(rng());
      for (uint8_t& b : bytes)
        if (b == 1 || b == 2 || b == 3 || b == 'I') b = 'C';
      if (!bytes.empty() && rng() % 4 == 0) bytes[0] = 'I';
      DTraceInstBlock* b = w.build(bytes, kPatch);
      ASSERT_LE(b->count, static_cast<int32_t>(bytes.size()));
      for (int32_t i = 0; i < b->count; ++i) listWords(b->items[i]);
    }
    // Every cut of a full description.
    const Desc full = Desc()
                          .byte('I').word(0x1000).byte('B').byte(4).word(0x1014).word(1)
                          .byte(8).word(0x1014).word(2).byte(4).byte(0)
                          .byte('D').word(0x1014).word(3).byte(1).byte(1)
                          .byte('H').word(0x1014).word(4).byte(2).half(7)
                          .byte(128).word(0x1008).byte(129).word(0x1004).word(0x1008).word(0);
    for (size_t n = 0; n <= full.bytes.size(); ++n) {
      std::vector<uint8_t> cut(full.bytes.begin(),
                               full.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      DTraceInstBlock* b = w.build(cut, kPatch);
      ASSERT_LE(b->count, 6);
      for (int32_t i = 0; i < b->count; ++i) listWords(b->items[i]);
      if (n == full.bytes.size()) {
        EXPECT_EQ(b->count, 6);
      }
    }
  }
}

// ------------------------------------------------------------ deferred targets

TEST(DeferredTarget, LimitUnlessTheDescriptorPointsBelowIt) {
  struct Case {
    const char* name;
    bool backEndTargets;
    uint64_t target;
    bool storeAndBranchAtLimit;
    uint64_t want;
  };
  const Case cases[] = {
      {"no descriptor targets in the back end: the limit", false, 0x1004, false, 0x1020},
      {"a target below the limit", true, 0x1004, false, 0x1004},
      {"a target above the limit", true, 0x2000, false, 0x1020},
      {"a store-and-branch at the limit", true, 0x1004, true, 0x1020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWorld w(8);
    if (c.backEndTargets) w.provideDescriptorTargets();
    w.script.targets[0x1010] = c.target;
    if (c.storeAndBranchAtLimit) w.script.storeAndBranch.insert(0x1020);
    EXPECT_EQ(deferredTarget(0x1010, 0x1020), c.want);
  }
}

// ------------------------------------------------------------ implicit stores

struct Pair {
  uint64_t w1;
  uint64_t w2;
};

// The store pair the last enqueue captured (the look-ahead's capture path).
Pair capturedStore() {
  DTraceStoreNode* n = storeQueueFind(StoreWorld::kUniqueTid, 0);
  Pair p{n != nullptr ? n->w1 : 0xBAD, n != nullptr ? n->w2 : 0xBAD};
  storeQueueClear();
  return p;
}

TEST(ImplicitStores, DataWordsBecomeStorePairs) {
  constexpr uint64_t kBase = 0x80000;
  constexpr uint64_t kData = 0x1234;
  struct Case {
    const char* name;
    std::vector<uint8_t> (*desc)();
    Pair want;
    uint64_t offsetAfter;
  };
  const Case cases[] = {
      {"unistore of 1 byte", [] { return Desc().byte('H').word(0x1014).word(0x18).byte(1).half(3).bytes; },
       {kData, kBase + 0x18}, 0x18},
      {"unistore of 2 bytes",
       [] { return Desc().byte('H').word(0x1014).word(0x18).byte(2).half(3).bytes; },
       {0xFFFFFFFE00000000ull | (kData << 16), kBase + 0x18}, 0x18},
      {"unistore of 4 bytes",
       [] { return Desc().byte('H').word(0x1014).word(0x18).byte(4).half(3).bytes; },
       {~kData, kBase + 0x18}, 0x18},
      {"unistore of 8 bytes",
       [] { return Desc().byte('H').word(0x1014).word(0x18).byte(8).half(3).bytes; },
       {kBase + 0x18, kData}, 0x18},
      {"unistore from a move: no base",
       [] { return Desc().byte('H').word(0x1014).word(0x18).byte(8).half(0xFFFF).bytes; },
       {0x1114, kData}, 0},
      {"implicit store, data first",
       [] { return Desc().byte('D').word(0x1014).word(0x28).byte(3).byte(0).bytes; },
       {kData, kBase + 0x28}, 0x28},
      {"implicit store, address first",
       [] { return Desc().byte('D').word(0x1014).word(0x28).byte(3).byte(1).bytes; },
       {kBase + 0x28, kData}, 0x28},
      {"a 'B' before the unistore is popped first",
       [] { return Desc().byte('B').byte('H').word(0x1014).word(0x18).byte(1).half(3).bytes; },
       {kData, kBase + 0x18}, 0x18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWorld w(8);
    w.script.starts = {0x1000};
    w.script.ends = {0x1020};
    w.store().useLookahead();
    w.state()->unistoreBase = kBase;
    w.enter(w.build(c.desc(), kPatch));
    EXPECT_TRUE(implicitUnistorePending(w.state()));
    w.state()->storesToEnqueue = 1;
    EXPECT_TRUE(handleImplicitUnistore(w.core(), kData));
    Pair got = capturedStore();
    EXPECT_EQ(got.w1, c.want.w1);
    EXPECT_EQ(got.w2, c.want.w2);
    EXPECT_EQ(w.state()->unistoreOffset, c.offsetAfter);
    EXPECT_EQ(w.state()->deferredCursor, nullptr);
    EXPECT_FALSE(implicitUnistorePending(w.state()));
  }
}

TEST(ImplicitStores, ImplicitStoreAddressOnFourByteWords) {
  BlockWorld w(4);
  w.script.starts = {0x1000};
  w.script.ends = {0x1020};
  w.store().useLookahead();
  w.state()->unistoreBase = 0xFFFFFFF0;
  w.enter(w.build(Desc().byte('D').word(0x1014).word(0x20).byte(3).byte(1).bytes, kPatch));
  w.state()->storesToEnqueue = 1;
  handleImplicitUnistore(w.core(), 7);
  Pair got = capturedStore();
  EXPECT_EQ(got.w1, 0x10u);  // the sum wraps at 32 bits
  EXPECT_EQ(got.w2, 7u);
}

TEST(ImplicitStores, QueuedStorePairsTakeTheItemsOffsetAndSize) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*desc)();
    Pair in;
    Pair want;
    bool consumed;
  };
  const Case cases[] = {
      {"8 bytes: the offset is added, no exchange",
       [] { return Desc().byte(8).word(0x1014).word(0x10).byte(8).byte(0).bytes; },
       {0x5000, 0x99}, {0x5010, 0x99}, true},
      {"4 bytes with the address flag: exchanged and complemented",
       [] { return Desc().byte(8).word(0x1014).word(0x10).byte(4).byte(1).bytes; },
       {0x5000, 0x99}, {~uint64_t{0x99}, 0x5000}, true},
      {"2 bytes",
       [] { return Desc().byte(8).word(0x1014).word(0x10).byte(2).byte(0).bytes; },
       {0x5000, 0x99}, {0xFFFFFFFE00000000ull | (0x99u << 16), 0x5010}, true},
      {"1 byte", [] { return Desc().byte(8).word(0x1014).word(0x10).byte(1).byte(1).bytes; },
       {0x5000, 0x99}, {0x99, 0x5000}, true},
      {"a unistore item", [] { return Desc().byte('H').word(0x1014).word(0x8).byte(8).half(2).bytes; },
       {0x5000, 0x99}, {0x5008, 0x99}, true},
      {"any other item leaves the pair", [] { return Desc().byte('C').bytes; },
       {0x5000, 0x99}, {0x5000, 0x99}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockWorld w(8);
    w.script.starts = {0x1000};
    w.script.ends = {0x1020};
    w.enter(w.build(c.desc(), kPatch));
    uint64_t first = c.in.w1, second = c.in.w2;
    applyUnistoreItem(w.state(), &first, &second);
    EXPECT_EQ(first, c.want.w1);
    EXPECT_EQ(second, c.want.w2);
    EXPECT_EQ(w.state()->deferredCursor == nullptr, c.consumed);
  }
}

TEST(ImplicitStores, BaseFollowsStoresOutsideSkippedWords) {
  BlockWorld w(8);
  w.state()->unistoreOffset = 0x10;
  setUnistoreBase(w.core(), 0x5010);
  EXPECT_EQ(w.state()->unistoreBase, 0x5000u);
  w.store().useLookahead();
  w.state()->unistoreOffset = 0x10;
  w.state()->eatCount = 2;
  setUnistoreBase(w.core(), 0x7010);
  EXPECT_EQ(w.state()->unistoreBase, 0u);
  w.state()->eatCount = 0;
  setUnistoreBase(w.core(), 0x7010);
  EXPECT_EQ(w.state()->unistoreBase, 0x7000u);
}

// ------------------------------------------------------------ popping the list

TEST(DeferredPop, ExplicitStopRunsToTheNextStore) {
  BlockWorld w(8);
  w.script.starts = {0x1000};
  w.script.ends = {0x1020};
  w.enter(w.build(Desc()
                      .byte('C')
                      .byte('A')
                      .byte(4).word(0x1014).word(0x44)
                      .byte(8).word(0x1018).word(0x30).byte(4).byte(0)
                      .byte('B')
                      .bytes,
                  kPatch));
  TaskDTraceState* st = w.state();
  // 'C' enters the block, 'A' notes its start; the store stops the pop and
  // is left for the caller to consume.
  EXPECT_TRUE(PopDeferredDTraceUntil(w.core(), 1, true, false));
  EXPECT_EQ(st->blockPC, 0x1000u);
  EXPECT_TRUE(st->blockOpen);
  EXPECT_EQ(st->lastBlockStart, 0x1000u);
  EXPECT_EQ(st->unistoreOffset, 0x44u);
  ASSERT_NE(st->deferredCursor, nullptr);
  EXPECT_EQ(st->deferredCursor->type, 4);
  advanceDeferredCursor(st);
  // A sized store stops it without handing it over.
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 1, true, false));
  ASSERT_NE(st->deferredCursor, nullptr);
  EXPECT_EQ(st->deferredCursor->type, 8);
  advanceDeferredCursor(st);
  EXPECT_FALSE(st->marker274Sent);
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 1, true, false));
  EXPECT_TRUE(st->marker274Sent);
  EXPECT_EQ(st->deferredCursor, nullptr);
  // An empty list does nothing.
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 1, true, false));
}

TEST(DeferredPop, TargetPopStopsBeforeItemsBelowThePC) {
  BlockWorld w(8);
  w.script.starts = {0x1000};
  w.script.ends = {0x1020};
  // 'B' sits at the patch address 0x1010, 'C' at the block start.
  DTraceInstBlock* b = w.build(Desc().byte('B').byte('C').bytes, kPatch);
  TaskDTraceState* st = w.state();

  w.enter(b);
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 0x1008, false, false));
  EXPECT_TRUE(st->marker274Sent);
  ASSERT_NE(st->deferredCursor, nullptr);
  EXPECT_EQ(st->deferredCursor->type, 67);

  // Reaching the target on a 'B' writes its marker and consumes it.
  st->reset();
  w.enter(b);
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 0x1014, false, false));
  EXPECT_TRUE(st->marker274Sent);
  EXPECT_EQ(st->deferredCursor->type, 67);

  // An uninstrumented PC pops only up to the pop limit, and not at all
  // without one.
  st->reset();
  w.enter(b);
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 0x800, false, false));
  EXPECT_EQ(st->deferredCursor, b->items);
  st->popLimit = 0x1008;
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 0x800, false, false));
  EXPECT_EQ(st->deferredCursor, b->items + 1);
}

TEST(DeferredPop, StoresAtTheTarget) {
  BlockWorld w(8);
  w.script.starts = {0x1000};
  w.script.ends = {0x1020};
  DTraceInstBlock* b = w.build(Desc()
                                   .byte('H').word(0x1018).word(0x8).byte(8).half(1)
                                   .byte(8).word(0x1014).word(0x20).byte(8).byte(0)
                                   .bytes,
                               kPatch);
  TaskDTraceState* st = w.state();
  w.enter(b);
  // A unistore above the target is skipped when the caller allows it.
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 0x1008, false, false));
  EXPECT_EQ(st->deferredCursor, b->items);
  EXPECT_TRUE(PopDeferredDTraceUntil(w.core(), 0x1008, false, true));
  EXPECT_EQ(st->deferredCursor, b->items + 1);
  // A sized store at or above the target is taken with its offset.
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 0x1008, false, true));
  EXPECT_EQ(st->unistoreOffset, 0x20u);
  EXPECT_EQ(st->deferredCursor, nullptr);
}

TEST(DeferredPop, BranchItemsEnterTheTargetBlockUnlessABranchIsTaken) {
  BlockWorld w(8);
  w.script.starts = {0x1000, 0x3000};
  w.script.ends = {0x1020, 0x3010};
  DTraceInstBlock* target = w.build(Desc().byte('C').byte('B').bytes, 0x3008);
  DTraceInstBlock* source =
      w.build(Desc().byte(128).word(0x3008).byte(129).word(0x100C).word(0).bytes, kPatch);
  w.setBlockPatches({{{0x1010, 0x1014}, source}, {{0x3008, 0x300C}, target}});
  TaskDTraceState* st = w.state();

  // No target: the item enters its block, whose list goes on at once.
  w.enter(source);
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 1, true, false));
  EXPECT_EQ(st->deferredBlock, target);
  EXPECT_EQ(st->blockPC, 0x3000u);
  EXPECT_TRUE(st->marker274Sent);
  EXPECT_EQ(st->deferredCursor, nullptr);

  // Towards 0x1008 the listed branch to 0x100C stays inside the source
  // block: taken, nothing entered.
  st->reset();
  w.enter(source);
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 0x1008, true, false));
  EXPECT_EQ(st->deferredBlock, source);
  EXPECT_EQ(st->deferredCursor, nullptr);
  EXPECT_FALSE(st->marker274Sent);

  // The task is already in the target block: its leading 'C' is consumed
  // and the list goes on.
  st->reset();
  st->blockPC = 0x3000;
  w.enter(source);
  EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), 1, true, false));
  EXPECT_EQ(st->deferredBlock, target);
  EXPECT_TRUE(st->marker274Sent);
  EXPECT_EQ(st->deferredCursor, nullptr);
}

TEST(DeferredPop, BranchTargetsWithBlockPatchesUseBlockEnds) {
  BlockWorld w(8);
  w.ops().patchBlocks = 1;
  w.script.starts = {0x1000, 0x3000};
  w.script.ends = {0x1020, 0x3010};
  w.image()->implicitBlockStarts = {0x1000, 0x3000};
  w.image()->blockEnds = {0x1021, 0x3011};
  DTraceInstBlock* target = w.build(Desc().byte('B').bytes, 0x3008);
  DTraceInstBlock* source =
      w.build(Desc().byte(128).word(0x3008).byte(129).word(0x100C).word(0).bytes, kPatch);
  w.setBlockPatches({{{0x1010, 0x1014}, source}, {{0x3008, 0x300C}, target}});
  TaskDTraceState* st = w.state();
  // 0x100C lies in [0x1000, 0x1021) with the target 0x1008: taken.
  w.enter(source);
  PopDeferredDTraceUntil(w.core(), 0x1008, true, false);
  EXPECT_EQ(st->deferredBlock, source);
  // Towards 0x2000 it is not: the target block is entered.
  st->reset();
  w.enter(source);
  PopDeferredDTraceUntil(w.core(), 0x2000, true, false);
  EXPECT_EQ(st->deferredBlock, target);
}

TEST(DeferredEntry, AnnouncedBlockBecomesTheList) {
  BlockWorld w(8);
  w.script.starts = {0x1000};
  w.script.ends = {0x1020};
  DTraceInstBlock* first = w.build(Desc().byte('C').byte('B').bytes, kPatch);
  DTraceInstBlock* next = w.build(Desc().byte('C').byte('A').bytes, 0x1014);
  TaskDTraceState* st = w.state();
  w.enter(first);
  handleDeferredDTraceEntry(w.core(), 0x1014, next);
  // The old list ran out first: its 274 went through the word decoder,
  // which closed the open block (and with it the marker's flag).
  EXPECT_EQ(st->deferredBlock, next);
  EXPECT_EQ(st->deferredCursor, next->items);
  EXPECT_EQ(st->deferredEnd, next->items + next->count);
}

// The announcement closes the task's open block, and only an open one: a
// stream that starts at the descriptor has no block to write, and its
// reset block PC must not reach the stream.
TEST(DeferredEntry, AnnouncementWritesOnlyAnOpenBlock) {
  struct Case {
    const char* name;
    bool open;
    std::vector<uint32_t> want;  // the stream's words after its header
  };
  const Case cases[] = {
      {"no block open: nothing written", false, {}},
      {"the open block is written", true, {0, 0x1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t savedFat = xswitch_values[XSW_DTraceFatBBs];
    xswitch_values[XSW_DTraceFatBBs] = 0;
    BlockWorld w(8);
    w.script.starts = {0x1000};
    w.script.ends = {0x1020};
    DTraceInstBlock* next = w.build(Desc().byte('C').bytes, 0x1014);
    TaskDTraceState* st = w.state();
    if (c.open) {
      st->blockOpen = true;
      st->blockPC = 0x1000;
      st->tracedPC = 0x1000;
    }
    testsupport::TempDir dir;
    ASSERT_TRUE(openDTraceOutput(dir.path().c_str(), 1));
    handleDeferredDTraceEntry(w.core(), 0x1014, next);
    closeDTraceOutput();
    xswitch_values[XSW_DTraceFatBBs] = savedFat;
    EXPECT_EQ(st->deferredBlock, next);
    EXPECT_FALSE(st->blockOpen);
    const std::vector<uint8_t> bytes = testsupport::read_file_bytes(dir.file("demuxed_dtrace"));
    ASSERT_GE(bytes.size(), 16u);
    std::vector<uint32_t> words;
    for (size_t i = 16; i + 4 <= bytes.size(); i += 4)
      words.push_back(static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                            static_cast<uint32_t>(bytes[i + 3]) << 24));
    EXPECT_EQ(words, c.want);
  }
}

// ------------------------------------------------------------ preparing the list

class PreparedList : public ::testing::Test {
 protected:
  void SetUp() override {
    w_ = std::make_unique<BlockWorld>(8);
    w_->ops().patchBlocks = 1;
    w_->provideDescriptorTargets();
    w_->script.starts = {0x1000};
    w_->script.ends = {0x1020};
    w_->script.targets[0x1000] = 0x1020;
    block_ = w_->build(Desc()
                           .byte('C')
                           .byte('D').word(0x1018).word(0x8).byte(2).byte(0)
                           .byte('D').word(0x1008).word(0x10).byte(2).byte(0)
                           .byte('B')
                           .bytes,
                       0x1000);
    w_->setBlockPatches({{{0x1000, 0x1004}, block_}});
  }
  void TearDown() override { w_.reset(); }

  std::unique_ptr<BlockWorld> w_;
  DTraceInstBlock* block_ = nullptr;
};

TEST_F(PreparedList, ResumingTaskSkipsToItsPC) {
  TaskDTraceState* st = w_->state();
  prepareDeferredDTrace(w_->core(), 0x1008);
  EXPECT_EQ(st->lastDeferredPC, 0x1008u);
  EXPECT_EQ(st->deferredBlock, block_);
  // 'C' at the block start lies below the PC: the walk stops at once.
  EXPECT_EQ(st->deferredCursor, block_->items);

  // The same PC again changes nothing.
  advanceDeferredCursor(st);
  prepareDeferredDTrace(w_->core(), 0x1008);
  EXPECT_EQ(st->deferredCursor, block_->items + 1);
}

TEST_F(PreparedList, ImplicitStoreAtThePC) {
  TaskDTraceState* st = w_->state();
  // Without the leading 'C' the walk passes the store above the PC and
  // stops at the one at it.
  block_->items[0].pc = 0x101C;
  uint8_t kind = 0;
  EXPECT_TRUE(unistoreAtPC(w_->core(), 0x1008, &kind));
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(st->unistoreOffset, 0x10u);
  EXPECT_EQ(st->deferredCursor, block_->items + 3);
  // Store-and-branch instructions answer kind 3.
  w_->script.storeAndBranch.insert(0x100C);
  EXPECT_TRUE(unistoreAtPC(w_->core(), 0x100C, &kind));
  EXPECT_EQ(kind, 3);
  // Uninstrumented code has none.
  EXPECT_FALSE(unistoreAtPC(w_->core(), 0x800, &kind));
}

TEST_F(PreparedList, NothingWithoutDescriptorTargetsOrInUninstrumentedCode) {
  TaskDTraceState* st = w_->state();
  prepareDeferredDTrace(w_->core(), 0x800);
  EXPECT_EQ(st->lastDeferredPC, 0u);
  w_->ops().DeferredDescriptorTarget = nullptr;
  prepareDeferredDTrace(w_->core(), 0x1008);
  EXPECT_EQ(st->lastDeferredPC, 0u);
  EXPECT_EQ(st->deferredCursor, nullptr);
}

TEST_F(PreparedList, RemappedPCPreparesTheRangeStart) {
  TaskDTraceState* st = w_->state();
  st->remapStart = 0x1004;
  st->remapEnd = 0x100C;
  prepareDeferredDTrace(w_->core(), 0x1008);
  EXPECT_EQ(st->lastDeferredPC, 0x1004u);
}

TEST_F(PreparedList, BlockBMarkerForAResynchronisingTask) {
  TaskDTraceState* st = w_->state();
  // A list in progress: nothing.
  w_->enter(block_);
  emitBlockBMarker(w_->core(), 0x1008);
  EXPECT_FALSE(st->marker274Sent);
  st->reset();
  // Found at the block start, below the PC: the marker.
  emitBlockBMarker(w_->core(), 0x1008);
  EXPECT_FALSE(st->marker274Sent);  // the block's description is not a B block
  block_->isB = true;
  emitBlockBMarker(w_->core(), 0x1008);
  EXPECT_TRUE(st->marker274Sent);
  // At the block start itself the found position is not below the PC.
  st->reset();
  emitBlockBMarker(w_->core(), 0x1000);
  EXPECT_FALSE(st->marker274Sent);
}

TEST_F(PreparedList, RecordPCPopsWhileExecutingElsePrepares) {
  TaskDTraceState* st = w_->state();
  block_->items[0].pc = 0x101C;
  w_->enter(block_);
  // Executing: the list is popped up to the PC ('C' above it is entered,
  // the implicit store above it waits) and the pop limit is put back.
  popDeferredAtRecord(w_->core(), w_->store().task(), 0x1010);
  EXPECT_EQ(st->blockPC, 0x1000u);
  EXPECT_EQ(st->deferredCursor, block_->items + 1);
  EXPECT_EQ(st->popLimit, 0u);
  EXPECT_EQ(st->lastDeferredPC, 0u);

  // Not executing: the task's list is prepared for the PC instead.
  st->reset();
  auto* cursor = dtraceCoreCursor(w_->core());
  cursor->notExecuting = true;
  popDeferredAtRecord(w_->core(), w_->store().task(), 0x1008);
  cursor->notExecuting = false;
  EXPECT_EQ(st->lastDeferredPC, 0x1008u);
  EXPECT_EQ(st->deferredCursor, block_->items + 2);
}

// ------------------------------------------------------------ fatal texts

TEST(InstBlockFatal, MalformedDescriptionsAndStoresEndTheProcess) {
  struct Case {
    const char* cmd;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"type-1", 255, "PANIC @ ../src/dbserv/trace/dtrace/vantrel/vantrel_opt_dtrace(1585)\n"},
      {"type-2", 255, "PANIC @ ../src/dbserv/trace/dtrace/vantrel/vantrel_opt_dtrace(1585)\n"},
      {"type-3", 255, "PANIC @ ../src/dbserv/trace/dtrace/vantrel/vantrel_opt_dtrace(1585)\n"},
      {"implicit-mid-block", 255, "Found implicit blockstart mid-block!\n"},
      {"unistore-32", 255, "unistore used on 32-bit target"},
      {"unistore-size", 255, "bad unistore size: 3"},
      {"apply-size", 255, "bad size in unistore"},
      {"missing-block-end", 255, "Missing block-end information!\n"},
      {"impl-store-on-entry", 255,
       "Encountered dt_impl_store in PopDeferredDTraceUntil when handling a log entry."},
      {"expected-unistore", 1, "expected implicit unistore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto r = run_child(kProbe, {kProbe, c.cmd});
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

TEST(InstBlockFatal, RawMutatedDescriptionsEndCleanlyOrInTheirFatalTexts) {
  // Each description in a process of its own, forked from one start of the
  // probe.
  std::vector<std::vector<std::string>> cases;
  for (int32_t seed = 1; seed <= 12; ++seed) cases.push_back({kProbe, "mutate", std::to_string(seed)});
  const std::vector<testsupport::ChildResult> results = testsupport::run_child_cases(kProbe, cases);
  for (int32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const testsupport::ChildResult& r = results[seed - 1];
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255) << r.exit_status << r.err;
    if (r.exit_status == 255) {
      EXPECT_TRUE(r.err.find("PANIC @ ../src/dbserv/trace/dtrace/vantrel/vantrel_opt_dtrace(1585)") !=
                      std::string::npos ||
                  r.err.find("Found implicit blockstart mid-block!") != std::string::npos)
          << r.err;
    }
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  }
}

}  // namespace
