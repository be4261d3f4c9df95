// The block cache, deferred-DTrace descriptions and the walk of a task's
// deferred list over assembled x86-64 code, answered by the x86-64 back
// end: blocks come from its decoder, descriptor targets and move sources
// from the instructions the descriptions name.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "arch/x64_blocks.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_instblocks.h"
#include "instblock_world.h"
#include "support/child.h"
#include "support/files.h"

using instblocktest::BlockWorld;
using instblocktest::Desc;
using instblocktest::find;
using instblocktest::Found;

namespace {

namespace snippets {
#include "support/x64_snippets.inc"
}  // namespace snippets

constexpr uint64_t kBase = 0x400000;

template <size_t N>
std::vector<uint8_t> bytesOf(const uint8_t (&b)[N]) {
  return std::vector<uint8_t>(b, b + N);
}

// The instruction-block world with the x86-64 back end selected and the
// given code served as the image's text from kBase on. The address spaces
// get ids of their own, so block starts the back end remembered for an
// earlier world are never found for this one.
class X64World {
 public:
  explicit X64World(const std::vector<uint8_t>& text, std::set<uint64_t> implicitStarts = {})
      : savedOps_(dt_arch_ops), world_(8) {
    const std::string path = dir_.path() + "/x64text";
    testsupport::write_file(path, text);
    world_.image()->addTextRange(kBase, kBase + text.size(), 0, path.c_str());
    for (uint64_t s : implicitStarts) world_.image()->implicitBlockStarts.insert(kBase + s);
    static uint64_t serial = 0x63D0000;
    for (int32_t i = 0; i < 2; ++i) {
      i == 0 ? world_.store().usePrimary() : world_.store().useLookahead();
      world_.addressSpace()->uniqueId = ++serial;
    }
    world_.store().usePrimary();
    dt_current_as = world_.addressSpace();
    x64ReleaseDecodeCache();
    // A copy of the back end's record, so a test can take a slot away.
    ta_dt_arch_x64_init();
    record_ = *dt_arch_ops;
    dt_arch_ops = &record_;
  }
  ~X64World() {
    x64ReleaseDecodeCache();
    dt_arch_ops = savedOps_;
  }
  X64World(const X64World&) = delete;
  X64World& operator=(const X64World&) = delete;

  BlockWorld& w() { return world_; }
  const DTArchOps& ops() const { return *dt_arch_ops; }
  DTArchOps& record() { return record_; }

 private:
  const DTArchOps* savedOps_;
  DTArchOps record_{};
  testsupport::TempDir dir_;
  BlockWorld world_;
};

uint64_t at(uint64_t offset) { return kBase + offset; }

// ------------------------------------------------------------ block cache

TEST(X64InstBlocks, KnownAndUnknownStartsFromTheBlockDecoder) {
  // The block-entry snippet, then code no block entry leads to:
  // mov at 25, add at 28, ret at 32.
  std::vector<uint8_t> text = bytesOf(snippets::kBlockEntryBytes);
  text.insert(text.end(), std::begin(snippets::kBlockEntryBytes) + 17,
              std::end(snippets::kBlockEntryBytes));
  struct Case {
    const char* name;
    std::vector<uint8_t> text;
    uint64_t pc;
    Found want;
  };
  const Case cases[] = {
      {"a PC inside the block: its entry is the start, the ret its end", text, 20,
       {1, at(0), at(24), false, false}},
      {"the block-entry record itself", text, 0, {1, at(0), at(24), false, false}},
      {"control words after the first instruction set the marker flags",
       bytesOf(snippets::kMarkedBlockBytes), 17, {1, at(0), at(46), true, true}},
      // The scan does not look at its first instruction, but the record's
      // pointer advance after it answers for the record.
      {"a 274 record right after the block entry still counts",
       bytesOf(snippets::kEpilogueBytes), 30, {1, at(0), at(31), true, false}},
      // Outside every block the back end knows no ends: the scan runs to
      // where the text stops decoding.
      {"past the block's ret: no start, keyed by the PC", text, 25,
       {0, at(25), at(33), false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X64World x(c.text);
    BlockWorld& w = x.w();
    const Found f = find(w, at(c.pc));
    EXPECT_EQ(f.kind, c.want.kind);
    EXPECT_EQ(f.start, c.want.start);
    EXPECT_EQ(f.end, c.want.end);
    EXPECT_EQ(f.has274, c.want.has274);
    EXPECT_EQ(f.has275, c.want.has275);
    // Later questions about the block come from the cache, whatever the
    // back end would answer by then.
    x.record().BlockStartFromPC = nullptr;
    const Found again = find(w, c.want.end);
    EXPECT_EQ(again.kind, c.want.kind);
    EXPECT_EQ(again.start, c.want.start);
    EXPECT_EQ(isUninstrumentedPC(w.core(), at(c.pc)), c.want.kind == 0);
  }
}

TEST(X64InstBlocks, UninstrumentedCodeBeforeAnyQuestion) {
  std::vector<uint8_t> text = bytesOf(snippets::kBlockEntryBytes);
  text.insert(text.end(), std::begin(snippets::kBlockEntryBytes) + 17,
              std::end(snippets::kBlockEntryBytes));
  X64World x(text);
  EXPECT_FALSE(isUninstrumentedPC(x.w().core(), at(17)));
  EXPECT_TRUE(isUninstrumentedPC(x.w().core(), at(28)));
}

// ------------------------------------------------------------ implicit block ends

TEST(X64InstBlocks, ImplicitBlockEndsBridgeTheLastInstruction) {
  // The first block of the store-and-branch snippet ends at its 5-byte call
  // at 31; the next block entry is at 36.
  struct Case {
    const char* name;
    uint8_t first;
    std::set<uint64_t> implicitStarts;
    uint64_t want;
  };
  const Case cases[] = {
      {"the next block entry within 16 bytes ends it", 'C', {0, 36}, at(36)},
      {"a start 17 bytes on does not", 'C', {0, 48}, at(32)},
      {"no later start", 'C', {0}, at(32)},
      {"a B block ends after its last instruction's first byte", 'B', {0, 36}, at(32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X64World x(bytesOf(snippets::kStoreAndBranchBytes), c.implicitStarts);
    BlockWorld& w = x.w();
    DTraceInstBlock* b = w.build(Desc().byte('I').word(at(0)).byte(c.first).bytes, at(17));
    EXPECT_EQ(b->start, at(0));
    EXPECT_EQ(b->end, at(31));
    EXPECT_EQ(w.image()->blockEnds, std::set<uint64_t>{c.want});
  }
}

// ------------------------------------------------------------ deferred targets

TEST(X64Deferred, DescriptorTargetsFromTheCode) {
  // Block 1: es movq $0x2000 at 17, es lea at 26, call at 31.
  // Block 2: es lea at 53, es movq $0 at 61, es lea at 70, call at 75.
  struct Case {
    const char* name;
    uint64_t descriptor;
    uint64_t limit;
    uint64_t want;
  };
  const Case cases[] = {
      {"move of the descriptor: the lea after it", 17, 36, 26},
      {"a target above the limit gives the limit", 17, 20, 20},
      {"a store-and-branch call at the limit: the limit", 17, 31, 31},
      {"no descriptor at the address: the limit", 31, 36, 36},
      {"lea, move, lea ending in a store-and-branch call: the limit", 53, 75, 75},
      {"lea, move, lea with another limit: the second lea", 53, 80, 70},
  };
  X64World x(bytesOf(snippets::kStoreAndBranchBytes), {0, 36});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deferredTarget(at(c.descriptor), at(c.limit)), at(c.want));
  }
}

TEST(X64Deferred, PopToAPCStopsAtTheDescriptorsTarget) {
  // 'B' at the descriptor (17), 'C' at the block start; the descriptor's
  // target is the lea at 26 and the block ends at the ret at 38. Without
  // the target the whole block up to its end would count as reached.
  struct Case {
    const char* name;
    uint64_t pc;
    int32_t leftType;  // the item the cursor is left on; 0: none
    bool markerSent;
  };
  const Case cases[] = {
      {"a PC below the target: the 'B' is reached and written", 20, 67, true},
      {"the target itself", 26, 67, true},
      {"a PC past the target: the whole list pops", 31, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X64World x(bytesOf(snippets::kDescriptorBlockBytes), {0});
    BlockWorld& w = x.w();
    DTraceInstBlock* b = w.build(Desc().byte('B').byte('C').bytes, at(17));
    ASSERT_EQ(b->end, at(38));
    w.enter(b);
    TaskDTraceState* st = w.state();
    EXPECT_FALSE(PopDeferredDTraceUntil(w.core(), at(c.pc), false, false));
    EXPECT_EQ(st->marker274Sent, c.markerSent);
    if (c.leftType == 0) {
      EXPECT_EQ(st->deferredCursor, nullptr);
      EXPECT_EQ(st->blockPC, at(0));
    } else {
      ASSERT_NE(st->deferredCursor, nullptr);
      EXPECT_EQ(st->deferredCursor->type, c.leftType);
    }
  }
}

// ------------------------------------------------------------ implicit stores

TEST(X64Deferred, ImplicitStoresOfEachSizeConvertTheQueuedPair) {
  // Stores at 17 (2 bytes), 21 (4), 24 (8) off %rbx + 0x18, and at 28 an
  // 8-byte store to the absolute address 0x2010.
  struct Case {
    const char* name;
    // Made inside the world: the words follow its word size.
    std::vector<uint8_t> (*desc)();
    uint64_t w1;
    uint64_t w2;
    uint64_t offsetAfter;
  };
  constexpr uint64_t kAddr = 0x5000, kData = 0x99;
  const Case cases[] = {
      {"unistore of 2 bytes",
       [] { return Desc().byte('H').word(at(17)).word(0x18).byte(2).half(3).bytes; },
       0xFFFFFFFE00000000ull | (kData << 16), kAddr + 0x18, 0x18},
      {"unistore of 4 bytes",
       [] { return Desc().byte('H').word(at(21)).word(0x18).byte(4).half(3).bytes; }, ~kData,
       kAddr + 0x18, 0x18},
      {"unistore of 8 bytes",
       [] { return Desc().byte('H').word(at(24)).word(0x18).byte(8).half(3).bytes; },
       kAddr + 0x18, kData, 0x18},
      {"unistore from a move: the back end's source address",
       [] { return Desc().byte('H').word(at(28)).word(0).byte(8).half(0xFFFF).bytes; },
       kAddr + 0x2010, kData, 0x2010},
      {"sized store of 4 bytes, address first",
       [] { return Desc().byte(8).word(at(21)).word(0x10).byte(4).byte(1).bytes; }, ~kData, kAddr,
       0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X64World x(bytesOf(snippets::kAppStoresBytes), {0});
    BlockWorld& w = x.w();
    DTraceInstBlock* b = w.build(c.desc(), at(17));
    ASSERT_EQ(b->count, 1);
    // The size the description gives is the one the code stores.
    EXPECT_EQ(static_cast<uint64_t>(x.ops().IsStore(b->items[0].pc)), b->items[0].value32 >> 32);
    w.enter(b);
    uint64_t first = kAddr, second = kData;
    applyUnistoreItem(w.state(), &first, &second);
    EXPECT_EQ(first, c.w1);
    EXPECT_EQ(second, c.w2);
    EXPECT_EQ(w.state()->unistoreOffset, c.offsetAfter);
    EXPECT_EQ(w.state()->deferredCursor, nullptr);
  }
}

}  // namespace
