// The x86-64 back end's operations on assembled instrumentation sequences.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "arch/ta_dt_arch_x64.h"
#include "arch/x86_mnemonics.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_ind_backend.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "x64_ops_code.h"
#include "../support/child.h"
#include "../support/files.h"

namespace {

using x64opstest::Code;
namespace s = x64opstest;

// Takes over the global message hook for its lifetime and puts the earlier one back in the
// destructor. The hook is a captureless lambda and can reach only static data, so the captured
// list is shared by all instances and a new capture empties it.
struct WarningCapture {
  static inline std::vector<std::string> seen;
  gen_message_fn saved;
  WarningCapture() : saved(gen_message_hook) {
    seen.clear();
    gen_message_hook = [](uint32_t code, const char* format, va_list args) {
      char text[256];
      gen_vsnprintf(text, sizeof text, format, args);
      // Messages of other levels are dropped, not passed on to the saved hook, so while a capture
      // lives they appear nowhere.
      if (code == GEN_LEVEL_WARNING) seen.push_back(text);
    };
  }
  ~WarningCapture() { gen_message_hook = saved; }
};

// Reads the global pointer at each call, so it follows a change of back end. A Code object must
// exist first, because its constructor runs the x86-64 initialisation that sets the table up.
const DTArchOps& ops() { return *dt_arch_ops; }

TEST(X64OpsInit, HeaderAndSlots) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kBlockEntryBytes);
  ASSERT_NE(dt_arch_ops, nullptr);
  const DTArchOps& t = ops();
  // Most 64-bit registers occupy two neighbouring 32-bit words of the register state, low word
  // first. The last pair, 562 and 564, is not adjacent, so code must take the high index from the
  // table and not add 1 to the low one.
  const uint64_t pairs[5][2] = {{36, 37}, {328, 329}, {48, 49}, {324, 325}, {562, 564}};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(t.regTable[k].low, pairs[k][0]) << k;
    EXPECT_EQ(t.regTable[k].high, pairs[k][1]) << k;
  }
  EXPECT_EQ(t.numRegs, 544u);
  // The state is larger than the register count because one bit per register follows at word 544:
  // 544 bits fill the 17 words 544 to 560, which leaves 561 to 564 for other values.
  EXPECT_EQ(t.regStateWords, 565u);
  EXPECT_EQ(t.tempRegsBlock, 101101u);
  EXPECT_EQ(t.eatLimit, 0u);
  EXPECT_EQ(t.eatsBeforeStore, 1);
  EXPECT_EQ(t.wrappedBlockWords, 1);
  EXPECT_EQ(t.volatileInline, 1);
  EXPECT_EQ(t.patchBlocks, 1);
  EXPECT_EQ(t.callStackDelta, 8u);
  // The slots follow each other as pointers; four stay empty.
  void* slots[DT_ARCH_SLOT_COUNT];
  // Copies the slots as raw pointers starting at PreviousPC, which works only while they are
  // contiguous and in their declared order. Inserting a slot shifts the four indices expected to
  // be empty.
  std::memcpy(slots, &t.PreviousPC, sizeof slots);
  int filled = 0;
  for (int k = 0; k < DT_ARCH_SLOT_COUNT; ++k) {
    bool empty = k == 6 || k == 21 || k == 24 || k == 54;
    EXPECT_EQ(slots[k] == nullptr, empty) << "slot " << k;
    filled += slots[k] != nullptr;
  }
  EXPECT_EQ(filled, 51);
  // An earlier back end's slots do not survive.
  ta_dt_arch_arm_init();
  // Going from the ARM table back to this one shows that initialising clears slots it does not
  // fill. The table is fetched again through ops() afterwards because the global pointer may have
  // changed.
  ta_dt_arch_x64_init();
  EXPECT_EQ(ops().PreimageLoaded, nullptr);
  EXPECT_EQ(ops().StorePreimageIsSegmented, nullptr);
}

TEST(X64OpsPreviousNext, AroundBlockStarts) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kMarkerThenEntryBytes);
  // A separate value for "no previous instruction" is needed because offset 0 is a real place,
  // address 0x400000. It is turned into the plain 0 that PreviousPC returns, not into code.at(0).
  constexpr int64_t kNone = -1;
  struct Case {
    uint64_t pc;
    int64_t previous;
    uint64_t next;
  } cases[] = {
      // The marker record leads its block: nothing before it.
      {0, kNone, 8},
      {8, 0, 13},
      // The block entry follows the marker record's block.
      {13, 8, 21},
      {21, 13, 25},
      {33, 30, 34},
      // Inside an instruction: the one it lies in, and the next start.
      {15, 13, 21},
  };
  for (const Case& c : cases) {
    uint64_t previous = c.previous == kNone ? 0 : code.at(static_cast<uint64_t>(c.previous));
    EXPECT_EQ(ops().PreviousPC(code.at(c.pc)), previous) << c.pc;
    EXPECT_EQ(ops().NextPC(code.at(c.pc)), code.at(c.next)) << c.pc;
  }
  // Nothing decodes past the text; before its end lies the ret that ends it.
  EXPECT_EQ(ops().NextPC(code.at(34)), 0u);
  EXPECT_EQ(ops().PreviousPC(code.at(34)), code.at(33));
  // The fee descriptor's call lies two bytes before it.
  EXPECT_EQ(ops().CallAddressFromFEEDescriptor(code.at(23)), code.at(25));
}

TEST(X64OpsPreviousNext, SequenceStartLeadsItsBlock) {
  testsupport::TempDir dir;
  // The declared starts at 0 and 12 are what make the backward questions answerable. The next test
  // serves the same bytes without them, and there the instruction before offset 8 is no longer
  // found.
  Code code(dir.path(), s::kSequenceStartsBytes, {0, 12});
  EXPECT_EQ(ops().PreviousPC(code.at(0)), 0u);
  EXPECT_EQ(ops().PreviousPC(code.at(8)), code.at(0));
  // The 0x115 start is an ordinary first instruction.
  EXPECT_EQ(ops().PreviousPC(code.at(12)), code.at(11));
}

// Code that no block start reaches: questions decode single instructions,
// and a block end is found by decoding a block that is not kept.
TEST(X64OpsPreviousNext, CodeOutsideAnyBlock) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kSequenceStartsBytes);
  EXPECT_EQ(ops().NextPC(code.at(0)), code.at(8));
  EXPECT_EQ(ops().NextPC(code.at(11)), code.at(12));
  // An instruction does lie before offset 8, but without a known block start there is no place to
  // decode from, so the answer is 0. Going forward needs no block, as the two lines above show.
  EXPECT_EQ(ops().PreviousPC(code.at(8)), 0u);
  EXPECT_EQ(ops().EndOfBasicBlock(code.at(0), 0), code.at(11));
  EXPECT_EQ(ops().EndOfBasicBlock(code.at(0), code.at(5)), code.at(5));
  EXPECT_EQ(ops().EndOfBasicBlock(code.at(24), 0), 0u);
  // The Code constructor empties the decode cache, so a count of 0 here proves that none of the
  // questions above left a block behind.
  EXPECT_EQ(x64CachedBlockCount(), 0);
  EXPECT_EQ(ops().IsStore(code.at(8)), 0);
  EXPECT_EQ(ops().BlockStartFromPC(code.as(), code.at(8), nullptr, nullptr), 0u);
}

TEST(X64OpsPrologue, BlockEntryMarkerAndSequenceStarts) {
  struct Case {
    const char* name;
    uint64_t pc;
    int32_t result;
    uint64_t start;
  };
  auto check = [](Code& code, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // A value that is no address in the text, so a start left unwritten is noticed when a
      // prologue is reported. With a result of 0 the start is not looked at.
      uint64_t start = 0xDEAD;
      EXPECT_EQ(ops().DetectBasicBlockPrologue(code.at(c.pc), &start), c.result) << c.name;
      if (c.result != 0) {
        EXPECT_EQ(start, code.at(c.start)) << c.name;
      }
      // Only a pc after the start of a block-entry record may be at
      // another stack depth than the one before it.
      bool inside = c.result == 1 && c.start != c.pc;
      EXPECT_EQ(ops().PreviousPCCouldBeAtDifferentStackDepth(code.at(c.pc)), !inside) << c.name;
    }
  };
  testsupport::TempDir dir;
  {
    Code code(dir.path(), s::kMarkerThenEntryBytes);
    check(code, {{"marker mov", 0, 3, 0},
                 {"marker lea", 8, 3, 0},
                 {"entry lea rip", 13, 1, 13},
                 {"entry store", 21, 1, 13},
                 {"entry lea r14", 25, 1, 13},
                 {"body", 30, 0, 0},
                 {"ret", 33, 0, 0}});
  }
  {
    Code code(dir.path(), s::kSequenceStartsBytes, {0, 12});
    check(code, {{"0x114", 0, 3, 0}, {"0x115", 12, 1, 12}, {"after 0x115", 20, 0, 0}});
  }
}

TEST(X64OpsControlWord, RecordsAndStores) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kControlWordBytes);
  struct Case {
    uint64_t pc;
    uint32_t word;
    bool instrStore;
    int32_t reg;
  } cases[] = {
      {0, 0, false, 0},       // the block entry's address record is no control word
      {12, 0, true, 328},     // its lea follows the store of r15
      {17, 0x123, false, 0},  // the control word's own store
      {25, 0x123, true, -1},  // the lea after it: an immediate was stored
      {30, 0, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops().DetectControlWordInstrumentation(code.at(c.pc)), c.word) << c.pc;
    // The register is checked only where the call returns true, so 99 never has to match; it would
    // show up if a success left the output unset. A register of -1 is a valid answer and means
    // that the store had no source register.
    int32_t reg = 99;
    EXPECT_EQ(ops().IsInstrumentationStoreWithSourceReg(code.at(c.pc), &reg), c.instrStore)
        << c.pc;
    if (c.instrStore) {
      EXPECT_EQ(reg, c.reg) << c.pc;
    }
  }
  // The store after the block entry's lea eats its displacement.
  EXPECT_EQ(ops().DTraceEatCountAtPC(code.as(), code.at(17)), 8);
  EXPECT_EQ(ops().DTraceEatCountAtPC(code.as(), code.at(30)), 0);
}

TEST(X64OpsSequenceBounds, ByMarker) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    uint64_t pc;
    uint64_t start, end;  // 0, 0: none
  };
  auto check = [](Code& code, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // The end decides whether a sequence is expected, because a start of 0 is a valid offset. In
      // the "entry start" row the start is 0 and the end 17, which is a real sequence at the base
      // address.
      uint64_t start = c.end == 0 ? 0 : code.at(c.start);
      uint64_t end = c.end == 0 ? 0 : code.at(c.end);
      EXPECT_EQ(ops().InstrumentationSequenceStart(code.as(), code.at(c.pc)), start) << c.name;
      EXPECT_EQ(ops().InstrumentationSequenceEnd(code.as(), code.at(c.pc)), end) << c.name;
      // Landing on a sequence's first instruction runs the whole of it, while landing further in
      // runs a part. So offset 8 of the sequence 0 to 17 is dangerous and offset 0 is not; an
      // address without a sequence is not dangerous either.
      EXPECT_EQ(ops().IsDangerousPcChangeDest(code.at(c.pc)), c.end != 0 && c.pc != c.start)
          << c.name;
    }
  };
  {
    Code code(dir.path(), s::kControlWordBytes);
    check(code, {{"entry start", 0, 0, 17},
                 {"entry, 8 bytes in", 8, 0, 17},
                 {"entry, 12 bytes in", 12, 0, 17},
                 {"inside the entry's lea", 4, 0, 0},
                 {"inside the entry's store", 9, 0, 0},
                 {"control word", 17, 17, 30},
                 {"control word lea", 25, 17, 30},
                 {"no marker", 30, 0, 0}});
  }
  {
    Code code(dir.path(), s::kEsSequenceBytes);
    check(code, {{"es nopl", 17, 17, 31}, {"es store", 22, 17, 31}, {"es lea", 26, 17, 31}});
  }
  {
    Code code(dir.path(), s::kVolatileLoadBytes);
    check(code, {{"ss store", 20, 20, 38}, {"ss lea", 33, 20, 38}, {"ss end", 38, 0, 0}});
  }
  {
    // The atomic sequence's end lies 85 bytes after its start: beyond the
    // forward search from there, within it from its pre-image stores.
    Code code(dir.path(), s::kAtomicNarrowBytes);
    // From offset 59 the end at 102 is 43 bytes ahead and is found, and the search back reaches
    // the start at 17. From 17 itself neither bound is reported, so a caller can't take the
    // missing answer as proof that no sequence is there.
    check(code, {{"atomic start", 17, 0, 0}, {"atomic store", 59, 17, 102}});
  }
}

TEST(X64OpsSequenceBounds, BackwardPatternSearchRange) {
  // es nopl with its following es byte, 255 bytes of filler, then an es
  // byte: found at exactly 255 bytes back, not at 256.
  std::vector<uint8_t> bytes = {0x26, 0x0F, 0x1F, 0x40, 0x00, 0x26};
  bytes.resize(300, 0x90);
  const uint8_t pattern[6] = {0x26, 0x0F, 0x1F, 0x40, 0x00, 0x26};
  testsupport::TempDir dir;
  // The Code constructor takes a reference to an array and deduces the length from it, so the
  // vector's contents have to be copied into a real array first.
  uint8_t text[300];
  std::memcpy(text, bytes.data(), bytes.size());
  Code code(dir.path(), text);
  uint64_t found = 0;
  // The distance limit is inclusive: from offset 255 the pattern at 0 is exactly 255 bytes away
  // and still counts, while from 256 it is one byte too far.
  EXPECT_TRUE(x64FindPatternBackward(code.as(), code.at(255), pattern, 6, 255, &found));
  EXPECT_EQ(found, code.at(0));
  EXPECT_FALSE(x64FindPatternBackward(code.as(), code.at(256), pattern, 6, 255, &found));
  // Below the text nothing can be read: the search gives up.
  EXPECT_FALSE(x64FindPatternBackward(code.as(), code.at(0) - 1, pattern, 6, 255, &found));
}

TEST(X64OpsRegisters, MapRegisterAndGetRegIndex) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kBlockEntryBytes);
  struct Case {
    int32_t reg, mapped;
  } cases[] = {
      {0, 0},     {1, 1},     {2, -1},   {28, 28},  {30, 30},  {31, 31},  {44, 44},
      {46, 46},   {47, 47},   {12, -1},  {13, -1},  {128, 128}, {131, 131}, {160, 160},
      {161, -1},  {192, 192}, {193, -1}, {196, 196}, {200, 200}, {203, 203}, {300, 300},
      {302, -1},  {328, 328}, {329, 329}, {330, -1}, {436, 436}, {544, -1}, {545, 545},
      {-1, -1},
  };
  // A register is either kept as it is or refused with -1; no row turns one number into another.
  for (const Case& c : cases) EXPECT_EQ(ops().MapRegister(c.reg), c.mapped) << c.reg;
  uint32_t out = 0;
  // In both samples the result is the first argument plus the second, 20 + 1 and 300 + 3, and the
  // third argument leaves it unchanged. Values the function refuses end in a panic, which the
  // child-process test at the end covers.
  EXPECT_TRUE(ops().GetRegIndex(20, 1, 0, &out));
  EXPECT_EQ(out, 21u);
  EXPECT_TRUE(ops().GetRegIndex(300, 3, 2, &out));
  EXPECT_EQ(out, 303u);
}

TEST(X64OpsCounting, RangesAndWarnings) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kBlockEntryBytes);
  WarningCapture w;
  auto count = [&](uint64_t from, uint64_t to) {
    return ops().CountInstructions(code.as(), code.at(from), code.at(to));
  };
  // An empty range is a normal question and stays silent, whereas a reversed one gives the same 0
  // with a warning. The count alone can't tell them apart, hence the checks of the captured
  // messages.
  EXPECT_EQ(count(8, 8), 0u);
  EXPECT_TRUE(w.seen.empty());
  EXPECT_EQ(count(20, 8), 0u);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0], "Invalid instruction range: [0x400014, 0x400008)");
  w.seen.clear();
  // The whole block, and instructions ending at or before the limit.
  EXPECT_EQ(count(0, 25), 6u);
  EXPECT_EQ(count(8, 24), 4u);
  // The last instruction ends at 24. With a limit of 23 it no longer fits completely and drops
  // out, taking the count from 4 to 3.
  EXPECT_EQ(count(8, 23), 3u);
  EXPECT_EQ(count(17, 25), 3u);
  EXPECT_TRUE(w.seen.empty());
  // Offset 9 lies inside an instruction. The block is found, but no instruction starts there, so
  // nothing is counted and the warning names the address, 0x400000 + 9.
  EXPECT_EQ(count(9, 24), 0u);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0], "Invalid instruction: 0x400009");
  w.seen.clear();
  EXPECT_EQ(ops().CountInstructions(code.as(), 0x1000, 0x1008), 0u);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0], "No basic block contains 0x1000");
  w.seen.clear();
  // Past the end of the text the walk meets an address without an
  // instruction and keeps what it counted.
  EXPECT_EQ(count(17, 40), 3u);
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_EQ(w.seen[0], "Invalid instruction: 0x400019");
}

TEST(X64OpsConditionalStores, StatusWordsAndDestinations) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kSinglesBytes);
  struct Case {
    uint64_t status;
    bool success;
  } cases[] = {{0x246, true}, {0x206, false}, {0, true}, {1, false}, {0x240, true}};
  // Success is bit 0x40 of the status, the zero flag: 0x246 has it and 0x206 does not. A status of
  // exactly 0 counts as success too, while 1 fails, so a plain test of the bit would not be
  // enough.
  for (const Case& c : cases) EXPECT_EQ(ops().DidConditionalStoreSucceed(c.status), c.success);
  EXPECT_EQ(ops().IsConditionalStore(code.as(), code.at(17)), 1);
  EXPECT_EQ(ops().IsConditionalStore(code.as(), code.at(22)), 1);
  EXPECT_EQ(ops().IsConditionalStore(code.as(), code.at(26)), 0);
  EXPECT_EQ(ops().IsConditionalStore(code.as(), 0), 0);
  EXPECT_EQ(ops().GetConditionalStoreDest(code.as(), code.at(17)), 47);
  EXPECT_EQ(ops().GetConditionalStoreDest(code.as(), code.at(22)), 30);
  EXPECT_EQ(ops().GetVolatileDestinationRegister(code.as(), code.at(26)), 28);  // rdtsc
  EXPECT_EQ(ops().GetVolatileDestinationRegister(code.as(), code.at(17)), 44);  // cmpxchg
  EXPECT_EQ(ops().GetVolatileDestinationRegister(code.as(), code.at(28)), 24);  // load into rcx
  EXPECT_EQ(ops().DetectVolatile(code.at(26)), 1u);
  EXPECT_EQ(ops().DetectVolatile(code.at(32)), 0u);
  EXPECT_TRUE(ops().IsStreamStartInstruction(code.at(35)));
  EXPECT_FALSE(ops().IsStreamStartInstruction(code.at(32)));
  EXPECT_FALSE(ops().IsStreamStartInstruction(code.at(44)));
}

TEST(X64OpsStores, SizesAndPendingStores) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kEsSequenceBytes);
  // The application's store after its es-marked record has not happened
  // when the record is written.
  EXPECT_EQ(ops().IsStore(code.at(31)), 8);
  // IsStore gives the width of whatever store is at the pc; StoreHasntHappenedYet gives it only
  // when the application's memory is still to be written. They agree at 31 and differ at 22, where
  // the record itself is being stored.
  EXPECT_EQ(ops().StoreHasntHappenedYet(code.at(31)), 8);
  // The record's own store is based on r14.
  EXPECT_EQ(ops().IsStore(code.at(22)), 8);
  EXPECT_EQ(ops().StoreHasntHappenedYet(code.at(22)), 0);
  EXPECT_EQ(ops().IsStore(code.at(34)), 0);
  EXPECT_FALSE(ops().IsInstrumentationLoad(code.at(31)));
}

// The DTrace decoder's store width at a pc, from the answers of this back
// end: an atomic sequence's compare-exchange has records of its own.
TEST(X64OpsStores, WidthsTheDecoderExpects) {
  testsupport::TempDir dir;
  {
    Code code(dir.path(), s::kEsSequenceBytes);
    // The decoder's width follows the pending store and not just any store: 8 for the
    // application's write and 0 for the record's own write at 22.
    EXPECT_EQ(storeWordsAt(code.at(31)), 8);
    EXPECT_EQ(storeWordsAt(code.at(22)), 0);
  }
  {
    Code code(dir.path(), s::kAtomicNarrowBytes);
    EXPECT_EQ(ops().StoreHasntHappenedYet(code.at(40)), 8);
    // Here the back end does report a pending store of 8 bytes, yet the decoder expects none, so
    // the two answers can't be used in place of each other inside an atomic sequence.
    EXPECT_EQ(storeWordsAt(code.at(40)), 0);
  }
}

TEST(X64OpsVolatile, KindsFromSsRecords) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kVolatileLoadBytes);
  EXPECT_EQ(ops().DetectSeparatedVolatile(code.at(20)), 352u);
  // Both instructions of the record that carry the marker give the same kind, so a caller may ask
  // from either of them.
  EXPECT_EQ(ops().DetectSeparatedVolatile(code.at(24)), 352u);
  EXPECT_EQ(ops().DetectSeparatedVolatile(code.at(17)), 0u);  // unmarked
  // The load itself is volatile: the record after it has a kind.
  EXPECT_EQ(ops().DetectVolatile(code.at(17)), 1u);
  EXPECT_EQ(ops().DetectVolatile(code.at(20)), 0u);
  EXPECT_EQ(ops().DetectLargeVolatileLoad(code.at(17)), false);
}

TEST(X64OpsDisabledFEE, NopsStepBackToTheirJump) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kDisabledFeeBytes);
  // The jump at 17 takes two bytes and is followed by nops at 19 and 24. Both must lead back to
  // 17, so stepping from the second one passes over the first. The pc is changed in place, and
  // offset 29, after the last nop, is left alone.
  for (uint64_t nop : {19u, 24u}) {
    uint64_t pc = code.at(nop);
    ops().BackStepPCAdjustment(&pc);
    EXPECT_EQ(pc, code.at(17)) << nop;
    EXPECT_TRUE(ops().IgnorePCBreakpoint(code.as(), code.at(nop))) << nop;
  }
  uint64_t pc = code.at(29);
  ops().BackStepPCAdjustment(&pc);
  EXPECT_EQ(pc, code.at(29));
  EXPECT_FALSE(ops().IgnorePCBreakpoint(code.as(), code.at(29)));
  EXPECT_FALSE(ops().IgnorePCBreakpoint(code.as(), code.at(17)));
  // The jump does not end the block; the ret does.
  EXPECT_FALSE(ops().IsBranch(code.as(), code.at(17)));
  EXPECT_FALSE(ops().IsEndOfBasicBlock(code.at(17)));
  EXPECT_TRUE(ops().IsBranch(code.as(), code.at(32)));
  EXPECT_TRUE(ops().IsUnconditionalBranch(code.as(), code.at(32)));
  EXPECT_TRUE(ops().IsEndOfBasicBlock(code.at(32)));
  EXPECT_EQ(ops().EndOfBasicBlock(code.at(0), 0), code.at(32));
  // With a hint inside the decoded block the answer is the instruction before the hint: 29 gives
  // 24, and 8 gives 0. A hint of 0 means no limit and gives the block's last instruction, the ret
  // at 32.
  EXPECT_EQ(ops().EndOfBasicBlock(code.at(0), code.at(29)), code.at(24));
  EXPECT_EQ(ops().EndOfBasicBlock(code.at(8), code.at(8)), code.at(0));
  EXPECT_EQ(ops().BlockStartFromPC(code.as(), code.at(24), nullptr, nullptr), code.at(0));
  EXPECT_EQ(ops().BlockStartFromPC(code.as(), 0, nullptr, nullptr), 0u);
}

TEST(X64OpsAtomic, NarrowSequence) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kAtomicNarrowBytes);
  // The defaults are values that the calls are not expected to write, so the checks can tell an
  // output that was set to 0 from one that was not touched.
  struct Outs {
    int32_t kind = -5;
    uint64_t start = 7, after = 7, next = 7, eight = 7;
    int32_t src1 = -5, src2 = -5, status = -5, count = -5, scratch = -5;
    bool beyond = true;
    uint32_t word = 7;
    int32_t form = -5;
    DTAtomicOuts all() {
      // The structure is filled by position, so this list must follow the order of the
      // DTAtomicOuts members; two pointers of the same type in the wrong order would still
      // compile.
      return {&kind,  &start, &after,  &next,   &eight, &src1, &src2,
              &status, &count, &scratch, &beyond, &word,  &form};
    }
  };
  // At the compare-exchange: before its end the status is not known yet.
  {
    Outs o;
    DTAtomicOuts p = o.all();
    ASSERT_TRUE(ops().DetectAtomicInstrumentation(code.at(40), &p));
    EXPECT_EQ(o.kind, 0);
    EXPECT_FALSE(o.beyond);
    EXPECT_EQ(o.start, code.at(17));
    // At offset 40 the compare-exchange has not run. The addresses that depend on its outcome are
    // written as 0, while status and count are not written at all and keep their -5, so callers
    // must preset those two.
    EXPECT_EQ(o.after, 0u);
    EXPECT_EQ(o.next, 0u);
    EXPECT_EQ(o.eight, 0u);
    EXPECT_EQ(o.scratch, 0);
    EXPECT_EQ(o.src1, 20);   // rdx stored at 8(%r14)
    EXPECT_EQ(o.src2, 300);  // r8 stored after the result
    EXPECT_EQ(o.word, 0x170u);
    EXPECT_EQ(o.form, 4);
    EXPECT_EQ(o.status, -5);
    EXPECT_EQ(o.count, -5);
  }
  // After it: the status is in EFLAGS.
  struct Case {
    uint64_t pc;
    int32_t src1;
  } after[] = {{50, 28}, {59, 20}, {97, 20}};
  for (const Case& c : after) {
    Outs o;
    DTAtomicOuts p = o.all();
    ASSERT_TRUE(ops().DetectAtomicInstrumentation(code.at(c.pc), &p)) << c.pc;
    // The compare-exchange takes six bytes from 40, so 46 is the first address at which its result
    // exists. From there on the status register is 44, the EFLAGS word, and one result is counted.
    EXPECT_EQ(o.after, code.at(46)) << c.pc;
    EXPECT_EQ(o.next, code.at(32)) << c.pc;
    EXPECT_EQ(o.eight, 7u) << c.pc;  // written only before the end
    EXPECT_EQ(o.scratch, 328) << c.pc;
    EXPECT_EQ(o.status, 44) << c.pc;
    EXPECT_EQ(o.count, 1) << c.pc;
    // The first source depends on the place asked about: 28, the low word of rax, at offset 50,
    // and 20, rdx, from 59 on.
    EXPECT_EQ(o.src1, c.src1) << c.pc;
  }
  // Past the sequence: not atomic, and everything written is cleared.
  Outs o;
  DTAtomicOuts p = o.all();
  EXPECT_FALSE(ops().DetectAtomicInstrumentation(code.at(102), &p));
  EXPECT_EQ(o.start, 0u);
  EXPECT_EQ(o.word, 0u);
  EXPECT_EQ(o.form, 0);
  EXPECT_EQ(o.src1, 0);
  // Without out-parameters.
  DTAtomicOuts none{};
  EXPECT_TRUE(ops().DetectAtomicInstrumentation(code.at(59), &none));
  EXPECT_FALSE(ops().DetectAtomicInstrumentation(code.at(12), &none));
}

TEST(X64OpsAtomic, WideSequence) {
  testsupport::TempDir dir;
  {
    Code code(dir.path(), s::kAtomicWideBytes);
    int32_t src1 = -5, src2 = -5, form = -5, count = -5, status = -5;
    uint64_t after = 7;
    uint32_t word = 7;
    DTAtomicOuts o{};
    o.source_reg1 = &src1;
    o.source_reg2 = &src2;
    o.two = &form;
    o.count = &count;
    o.status_reg = &status;
    o.start_plus_8 = &after;
    o.control_word = &word;
    ASSERT_TRUE(ops().DetectAtomicInstrumentation(code.at(59), &o));
    EXPECT_EQ(form, 5);
    EXPECT_EQ(src1, 20);   // rdx at 8(%r14)
    EXPECT_EQ(src2, 300);  // r8 after the result
    EXPECT_EQ(word, 0x171u);
    // The wide sequence has its compare-exchange further in than the narrow one, so the address
    // after it is 49 and not 46. The outputs not assigned above stay null.
    EXPECT_EQ(after, code.at(49));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(status, 44);
    EXPECT_EQ(ops().InstrumentationSequenceStart(code.as(), code.at(59)), code.at(17));
  }
  {
    // The wide form never copies the old value out of rax.
    Code code(dir.path(), s::kAtomicWideCopyBytes);
    DTAtomicOuts none{};
    EXPECT_FALSE(ops().DetectAtomicInstrumentation(code.at(44), &none));
  }
  {
    // Control words 376 to 379: the compare-exchange is not simulated.
    Code code(dir.path(), s::kAtomicNarrow376Bytes);
    uint32_t word = 0;
    int32_t count = 0;
    DTAtomicOuts o{};
    o.control_word = &word;
    o.count = &count;
    EXPECT_TRUE(ops().DetectAtomicInstrumentation(code.at(40), &o));
    EXPECT_EQ(word, 376u);
    std::vector<uint32_t> state(565, 0);
    // Words 36 and 37 hold the pc. The text lies at 0x400000, so the low word is enough and the
    // high one stays 0.
    state[36] = static_cast<uint32_t>(code.at(40));
    EXPECT_FALSE(ops().SpecialSimulation(code.as(), state.data()));
    // A refused simulation must leave the pc where it was, since the caller still has to deal with
    // that instruction.
    EXPECT_EQ(state[36], static_cast<uint32_t>(code.at(40)));
  }
}

TEST(X64OpsDeferred, StoreAndBranchCalls) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kStoreAndBranchBytes);
  EXPECT_EQ(ops().IsStoreAndBranchFromDeferred(code.at(31)), code.at(17));
  EXPECT_EQ(ops().IsStoreAndBranchFromDeferred(code.at(75)), code.at(53));
  EXPECT_EQ(ops().IsStoreAndBranchFromDeferred(code.at(26)), 0u);
  EXPECT_EQ(ops().DeferredDescriptorTarget(code.at(17)), code.at(26));
  EXPECT_EQ(ops().DeferredDescriptorTarget(code.at(53)), code.at(70));
  // There are two different answers without a target: UINT64_MAX at 31 and 0 at 5. A caller that
  // tests only for 0 would take the first for an address.
  EXPECT_EQ(ops().DeferredDescriptorTarget(code.at(31)), UINT64_MAX);
  EXPECT_EQ(ops().DeferredDescriptorTarget(code.at(5)), 0u);
  EXPECT_TRUE(ops().IsDeferredStoreAfter(1, 2));
  EXPECT_EQ(ops().DeferredMoveSource(code.at(17)), 0u);
}

TEST(X64OpsSimulation, VerifyNeverReportsTheDTracePointer) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kBlockEntryBytes);
  std::vector<uint32_t> state(565, 0);
  state[324] = 0x1000;
  state[325] = 0x2000;
  state[28] = 3;
  // Slots 324 and 325 are the two halves of the DTrace pointer. Both differ from the state here,
  // yet only slot 28 is counted and listed, so the expected number of failures is 1.
  const uint32_t slots[] = {324, 325, 28};
  const uint32_t values[] = {0x1111, 0x2222, 5};
  int32_t failures = 0;
  char* text = ops().VerifySimulatedRegisters(state.data(), 3, slots, values, code.at(17), false,
                                              0xAA, 0xBB, &failures);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(std::string(text),
            "VERIFY FAIL:\tPC:0x400011, DTPTR(sim):0xbb, DTPTR(dtrace):0xaa\n"
            "\t\tReg 28(sim):0x5, Reg 28(dtrace):0x3\n");
  // The text is allocated by the back end and belongs to the caller, who must release it through
  // the matching hook.
  gen_free_hook(text);
  // Applied values land, except the DTrace pointer's.
  state[544 + 28 / 32] |= 1u << 28;
  text = ops().VerifySimulatedRegisters(state.data(), 3, slots, values, code.at(17), true, 0, 0,
                                        &failures);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(state[324], 0x1000u);
  EXPECT_EQ(state[325], 0x2000u);
  EXPECT_EQ(state[28], 5u);
  EXPECT_EQ(state[544] & (1u << 28), 0u);
  // The counter is not reset by a call, so this is still the failure of the first one. A caller
  // that wants the result of a single check must start from 0.
  EXPECT_EQ(failures, 1);
}

TEST(X64OpsSimulation, EflagsDifferencesInUndefinedBits) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kBlockEntryBytes);
  struct Case {
    uint32_t simulated, logged, undefined;
    bool accepted;
  } cases[] = {
      {0x246, 0x246, 0, true},
      {0x246, 0x247, 0, false},      // CF is simulated
      {0x246, 0x247, 0x001, true},   // unless it is undefined
      {0x246, 0x346, 0, true},       // bits outside the simulated set
      {0x246, 0x202, 0x895, false},  // ZF is still simulated
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> state(565, 0);
    state[44] = c.simulated;
    state[46] = c.undefined;
    const uint32_t slot = 44;
    int32_t failures = 0;
    char* text = ops().VerifySimulatedRegisters(state.data(), 1, &slot, &c.logged, code.at(17),
                                                false, 0, 0, &failures);
    EXPECT_EQ(text == nullptr, c.accepted) << std::hex << c.logged;
    EXPECT_EQ(failures, c.accepted ? 0 : 1);
    if (c.accepted) {
      // An accepted difference is not merely let pass: the logged flags replace the simulated
      // ones, so later instructions work with what the program really had.
      EXPECT_EQ(state[44], c.logged);
    }
    gen_free_hook(text);
  }
}

// Differences that the instruction at pc explains: the logged value is
// taken (or the difference let pass) instead of reported.
TEST(X64OpsSimulation, DifferencesExplainedByTheInstruction) {
  // Being accepted, taking the logged value and clearing the register's bit are separate outcomes
  // and appear in different combinations. The bts flags are let pass with the state unchanged,
  // fxsave takes the value, and the copy of the old value clears the bit as well.
  struct Case {
    const char* name;
    uint64_t pc;
    uint32_t slot;
    bool accepted;
    bool takesValue;
    bool clearsBit;
  };
  auto check = [](Code& code, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::vector<uint32_t> state(565, 0);
      state[c.slot] = 0x246;
      // Marks the register in the bit words: slot 44 is bit 12 of word 545. The bit starts out set
      // so that the last check can see whether the call cleared it.
      state[544 + c.slot / 32] |= 1u << (c.slot % 32);
      const uint32_t logged = 0x247;  // differs in CF
      int32_t failures = 0;
      char* text = ops().VerifySimulatedRegisters(state.data(), 1, &c.slot, &logged,
                                                  code.at(c.pc), false, 0, 0, &failures);
      EXPECT_EQ(text == nullptr, c.accepted) << c.name;
      EXPECT_EQ(failures, c.accepted ? 0 : 1) << c.name;
      EXPECT_EQ(state[c.slot], c.takesValue ? logged : 0x246u) << c.name;
      EXPECT_EQ((state[544 + c.slot / 32] >> (c.slot % 32)) & 1, c.clearsBit ? 0u : 1u) << c.name;
      gen_free_hook(text);
    }
  };
  testsupport::TempDir dir;
  {
    Code code(dir.path(), s::kEsBtsBytes);
    check(code, {{"bts flags", 17, 44, true, false, false},
                 {"bts from its record's store", 22, 44, true, false, false},
                 {"bts rcx", 17, 24, false, false, false},
                 {"unmarked bts itself", 31, 44, false, false, false}});
  }
  {
    Code code(dir.path(), s::kEsFxsaveBytes);
    check(code, {{"fxsave flags", 17, 44, true, true, false},
                 {"fxsave rcx", 17, 24, true, true, false},
                 {"fxsave rdx", 17, 20, false, false, false}});
  }
  {
    Code code(dir.path(), s::kAtomicNarrowBytes);
    check(code, {{"ss rdx", 40, 20, true, true, false},
                 {"ss rax high", 40, 29, true, true, false},
                 {"ss rbx", 40, 16, false, false, false},
                 {"copy of the old value", 50, 8, true, true, true},
                 {"setcc", 53, 8, false, false, false}});
  }
  {
    Code code(dir.path(), s::kBlockEntryBytes);
    check(code, {{"plain move", 17, 24, false, false, false}});
  }
}

TEST(X64OpsSimulation, SaveRestoreAroundStores) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kEsSequenceBytes);
  std::vector<uint32_t> state(565, 0);
  auto setPC = [&](uint64_t pc) {
    state[36] = static_cast<uint32_t>(pc);
    state[37] = static_cast<uint32_t>(pc >> 32);
  };
  setPC(code.at(31));  // mov %rax,(%rbx)
  // The three samples are far apart, two register halves and a word above 544 that belongs to the
  // bit words, so a save covering only part of the state would be noticed.
  state[28] = 0x11;
  state[329] = 0x22;
  state[550] = 0x33;
  EXPECT_EQ(ops().SaveRestoreRegisters(false, state.data()), 53);
  // Wiping the words between the two calls makes sure that the values checked below come from the
  // saved copy.
  state[28] = state[329] = state[550] = 0;
  EXPECT_EQ(ops().SaveRestoreRegisters(true, state.data()), 53);
  EXPECT_EQ(state[28], 0x11u);
  EXPECT_EQ(state[329], 0x22u);
  EXPECT_EQ(state[550], 0x33u);
  // Not at a store: nothing is kept, nothing comes back.
  setPC(code.at(34));
  EXPECT_NE(ops().SaveRestoreRegisters(false, state.data()), 0);
  state[28] = 0;
  EXPECT_NE(ops().SaveRestoreRegisters(true, state.data()), 0);
  // The word stays 0 and does not become 0x11 again: a restore at an instruction that is no store
  // must not bring back what the earlier save had kept.
  EXPECT_EQ(state[28], 0u);
}

TEST(X64OpsSimulation, SpecialInstructions) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kSinglesBytes);
  std::vector<uint32_t> state(565, 0);
  // Both halves are written because the back end joins words 36 and 37 into one address.
  auto setPC = [&](uint64_t pc) {
    state[36] = static_cast<uint32_t>(pc);
    state[37] = static_cast<uint32_t>(pc >> 32);
  };
  // A store through r14 only moves on.
  setPC(code.at(8));
  EXPECT_TRUE(ops().SpecialSimulation(code.as(), state.data()));
  EXPECT_EQ(state[36], static_cast<uint32_t>(code.at(12)));
  // An unmarked compare-exchange, or a plain move, is not simulated here.
  setPC(code.at(17));
  EXPECT_FALSE(ops().SpecialSimulation(code.as(), state.data()));
  setPC(code.at(32));
  EXPECT_FALSE(ops().SpecialSimulation(code.as(), state.data()));
  EXPECT_EQ(state[36], static_cast<uint32_t>(code.at(32)));
  // syscall: what the kernel returns in rax and r11 is known.
  setPC(code.at(38));
  EXPECT_TRUE(ops().SpecialSimulation(code.as(), state.data()));
  EXPECT_EQ(state[36], static_cast<uint32_t>(code.at(40)));
  EXPECT_EQ(state[544], (1u << 28) | (1u << 29));
  // Registers 312 and 313 are the halves of r11: 312 / 32 is 9, so their bits are 24 and 25 of
  // word 553. The exact comparison also shows that no neighbouring register was marked.
  EXPECT_EQ(state[544 + 312 / 32], (1u << (312 % 32)) | (1u << (313 % 32)));
  // An increment through fs: EFLAGS known, with its undefined bits.
  EXPECT_TRUE(ops().SpecialSimulation(code.as(), state.data()));
  EXPECT_EQ(state[36], static_cast<uint32_t>(code.at(43)));
  EXPECT_NE(state[545] & (1u << (44 % 32)), 0u);
  EXPECT_EQ(state[46], 0xCD5u);
  // The flag word of a written range goes when EFLAGS lies in it.
  uint32_t record[2] = {7, 7};
  // EFLAGS is word 44. Four words from 40 end at 43 and leave the record alone, while five reach
  // 44 and clear it. The return value is 0 both times and does not tell the cases apart.
  EXPECT_EQ(ops().RegisterRangeWritten(40, 4, record), 0);
  EXPECT_EQ(record[0], 7u);
  EXPECT_EQ(ops().RegisterRangeWritten(40, 5, record), 0);
  EXPECT_EQ(record[0], 0u);
}

TEST(X64OpsSimulation, MarkedCompareExchange) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kAtomicNarrowBytes);
  std::vector<uint32_t> state(565, 0);
  state[36] = static_cast<uint32_t>(code.at(40));
  // Control word 368 is not one of the operations the simulation leaves
  // to the log.
  EXPECT_TRUE(ops().SpecialSimulation(code.as(), state.data()));
  EXPECT_EQ(state[36], static_cast<uint32_t>(code.at(46)));
  // The old value comes back in rax, so exactly its two halves, words 28 and 29, are marked. The
  // pc has moved over the six bytes of the instruction.
  EXPECT_EQ(state[544], (1u << 28) | (1u << 29));
  EXPECT_EQ(state[46], 0x895u);
}

TEST(X64OpsBlocks, PrologueStartsAndEpilogues) {
  testsupport::TempDir dir;
  {
    // The marker record (0x111) in front of the block entry is the stack
    // entry's prologue.
    Code code(dir.path(), s::kMarkerThenEntryBytes);
    EXPECT_EQ(ops().StackEntryPrologueStart(code.at(30)), code.at(0));
    EXPECT_EQ(ops().StackEntryPrologueStart(code.at(8)), code.at(0));
    // The two questions differ on purpose: the block containing offset 30 begins at 13, while the
    // stack entry's prologue reaches back to the marker record at 0.
    EXPECT_EQ(ops().BlockStartFromPC(code.as(), code.at(30), nullptr, nullptr), code.at(13));
  }
  {
    Code code(dir.path(), s::kBlockEntryBytes);
    // Without a marker record in front of the block entry there is no such prologue, and 0 says
    // so.
    EXPECT_EQ(ops().StackEntryPrologueStart(code.at(20)), 0u);
  }
  {
    Code code(dir.path(), s::kEpilogueBytes);
    EXPECT_EQ(ops().FunctionEpilogueSPAdjustmentFromPC(code.at(31)), 1);
    EXPECT_EQ(ops().FunctionEpilogueSPAdjustmentFromPC(code.at(30)), 0);  // leave not before
    EXPECT_EQ(ops().DetectControlWordInstrumentation(code.at(25)), 274u);
  }
  {
    Code code(dir.path(), s::kControlWordBytes);
    EXPECT_EQ(ops().FunctionEpilogueSPAdjustmentFromPC(code.at(33)), 0);
  }
  {
    Code code(dir.path(), s::kBranchAndLinkBytes);
    EXPECT_TRUE(ops().IsUnconditionalBranchAndLinkToImmediate(code.as(), code.at(24)));
    EXPECT_FALSE(ops().IsUnconditionalBranchAndLinkToImmediate(code.as(), code.at(17)));
    // A call to an immediate address also counts as an unconditional branch, so code that must
    // treat calls differently has to ask the more specific question first.
    EXPECT_TRUE(ops().IsUnconditionalBranch(code.as(), code.at(24)));
  }
}

TEST(X64OpsBranches, IntoUninstrumentedCode) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kUninstrumentedJumpBytes);
  uint64_t target = 0;
  EXPECT_TRUE(ops().PCIsBranchToUninstrumentedCode(nullptr, code.at(17), &target));
  EXPECT_EQ(target, code.at(22));
  EXPECT_FALSE(ops().PCIsBranchToUninstrumentedCode(nullptr, code.at(25), &target));
  // Such a jump does not end the block.
  EXPECT_FALSE(ops().IsBranch(code.as(), code.at(17)));
  // IsBranch and IsUnconditionalBranch disagree for this jump. The first follows the block
  // structure, in which decoding goes on behind it; the second looks at the instruction. The seven
  // instructions counted below run on past the jump for the same reason.
  EXPECT_TRUE(ops().IsUnconditionalBranch(code.as(), code.at(17)));
  EXPECT_FALSE(ops().IsEndOfBasicBlock(code.at(17)));
  EXPECT_TRUE(ops().IsEndOfBasicBlock(code.at(25)));
  EXPECT_EQ(ops().CountInstructions(code.as(), code.at(0), code.at(26)), 7u);
  // Its target is no block prologue: likely to diverge.
  const uint32_t regs[565] = {};
  EXPECT_TRUE(ops().BranchLikelyToDiverge(code.as(), code.at(17), code.at(22), nullptr, regs));
  EXPECT_FALSE(ops().BranchLikelyToDiverge(code.as(), code.at(18), code.at(22), nullptr, regs));
  EXPECT_FALSE(
      ops().BranchLikelyToDiverge(code.as(), code.at(25), code.at(0), nullptr, regs));
  // The simulation marks the registers the code behind it sets.
  const int32_t written[] = {16, 300};
  // The list is tied to the address space and to the jump's target at 22. The simulation looks it
  // up from the jump at 17, so it has to be registered before that step.
  dt_AddBackendRegList(code.as(), code.at(22), 2, written);
  std::vector<uint32_t> state(565, 0);
  state[36] = static_cast<uint32_t>(code.at(17));
  EXPECT_TRUE(ops().SpecialSimulation(code.as(), state.data()));
  // The simulated pc moves to the instruction behind the two-byte jump and not to the target at
  // 22. The foreign code is not followed; its effect is reduced to the registers it marks.
  EXPECT_EQ(state[36], static_cast<uint32_t>(code.at(19)));
  EXPECT_EQ(state[544], 1u << 16);
  // Register 300 is bit 300 - 288 = 12 of word 544 + 9. The registers from the list are marked,
  // but no values are invented for them.
  EXPECT_EQ(state[544 + 300 / 32], 1u << (300 % 32));
}

TEST(X64OpsDeferred, NextPCOfSsBlocks) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kVolatileLoadBytes);
  // From the record's first marked instruction the answer is its closing lea at 33, which jumps
  // over the instructions between. Asking from the second one gives 0, so the block is reported
  // once.
  EXPECT_EQ(ops().DeferredBlockNextPC(code.at(20)), code.at(33));
  EXPECT_EQ(ops().DeferredBlockNextPC(code.at(24)), 0u);  // after an ss-marked one
  EXPECT_EQ(ops().DeferredBlockNextPC(code.at(38)), 0u);  // the nop itself
  EXPECT_EQ(ops().DeferredBlockNextPC(code.at(17)), 0u);  // unmarked
}

TEST(X64OpsHandleVolatileLoadPayload, StatusOfACompareExchange) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kAtomicNarrowBytes);
  struct Case {
    uint64_t payload;
    int32_t width;
    uint64_t want;
  } cases[] = {
      {0, 8, 0x40}, {5, 8, 0}, {0x246, 8, 0x246}, {0x1122334455667788ull, 2, 0x7788},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    EXPECT_TRUE(ops().HandleVolatileLoadPayload(code.at(46), 0, &value, c.payload, c.width, false,
                                                0));
    EXPECT_EQ(value, c.want) << c.payload;
  }
  uint64_t value = 9;
  EXPECT_FALSE(ops().HandleVolatileLoadPayload(code.at(40), 0, &value, 0, 8, false, 0));
  // At the compare-exchange itself, offset 40, the payload is not handled and the output keeps its
  // earlier content, so the return value must be checked before using it.
  EXPECT_EQ(value, 9u);
}

TEST(X64OpsSequenceStep, MatchMovesTheCursorOnlyOnAMatch) {
  testsupport::TempDir dir;
  Code code(dir.path(), s::kAtomicNarrowBytes);
  const X64Inst* lea = x64FindInstruction(code.as(), code.at(17));
  ASSERT_NE(lea, nullptr);
  // Displacements are compared as unsigned 64-bit values, so a negative one has to be given
  // sign-extended.
  const uint64_t kMinus8 = static_cast<uint64_t>(-8);
  struct Case {
    const char* name;
    uint8_t marker;
    int32_t mnemonic, src, dst;
    uint64_t disp;
    bool match;
  } cases[] = {
      {"all fields", 0x36, X86_MN_lea, 9, 80, kMinus8, true},
      {"groups not asked", 0x36, X86_MN_lea, -1, -1, 12345, true},
      {"source only", 0x36, X86_MN_lea, 9, -1, kMinus8, true},
      {"displacement", 0x36, X86_MN_lea, 9, 80, static_cast<uint64_t>(-7), false},
      {"unmarked", 0, X86_MN_lea, 9, 80, kMinus8, false},
      {"other marker", 0x2E, X86_MN_lea, 9, 80, kMinus8, false},
      {"mnemonic", 0x36, X86_MN_mov, 9, 80, kMinus8, false},
      {"source", 0x36, X86_MN_lea, 7, 80, kMinus8, false},
      {"destination", 0x36, X86_MN_lea, 9, 81, kMinus8, false},
  };
  for (const Case& c : cases) {
    const X64Inst* cursor = lea;
    EXPECT_EQ(x64MatchSequenceStep(cursor, c.marker, c.mnemonic, c.src, c.dst, c.disp), c.match)
        << c.name;
    EXPECT_EQ(cursor, c.match ? lea->next : lea) << c.name;
  }
  // A match on the block's last instruction leaves nothing to go on with.
  const X64Inst* ret = x64FindInstruction(code.as(), code.at(110));
  ASSERT_NE(ret, nullptr);
  const X64Inst* cursor = ret;
  // The step matches, but the cursor runs off the block and the call returns false. After a
  // mismatch the cursor is unmoved, here it is null, so a caller must not use the cursor after
  // false without testing it.
  EXPECT_FALSE(x64MatchSequenceStep(cursor, 0, ret->mnemonic, -1, -1, 0));
  EXPECT_EQ(cursor, nullptr);
}

// Random bytes behind block entries: every question that has no panic of
// its own answers without reading past what the text holds.
TEST(X64OpsRandomCode, QuestionsAnswerWithoutCrashing) {
  testsupport::TempDir dir;
  // A fixed seed gives the same bytes in each run, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 12; ++round) {
    uint8_t text[160];
    for (uint8_t& b : text) b = next();
    // Instrumentation bytes are common in such code: sprinkle markers.
    for (int k = 0; k < 12; ++k) text[next() % sizeof text] = (0x26u + 0x08u * (next() % 4));
    // Two valid block entries, at 0 and 80, are written after the random fill and the markers so
    // that neither can damage them. They give the questions real blocks to decode from.
    std::memcpy(text, s::kBlockEntryBytes, 17);
    std::memcpy(text + 80, s::kBlockEntryBytes, 17);
    Code code(dir.path(), text);
    DTAtomicOuts none{};
    std::vector<uint32_t> state(565, 0);
    int entries = 0;
    // Runs two bytes past the end on purpose, and through each offset, so most questions start
    // inside an instruction or at the edge of the text.
    for (uint64_t off = 0; off <= sizeof text + 2; ++off) {
      const uint64_t pc = code.at(off);
      uint64_t start = 0;
      int32_t reg = 0;
      ops().PreviousPC(pc);
      ops().IsStore(pc);
      ops().IsInstrumentationStoreWithSourceReg(pc, &reg);
      ops().StoreHasntHappenedYet(pc);
      ops().DetectControlWordInstrumentation(pc);
      ops().DetectSeparatedVolatile(pc);
      ops().DetectVolatile(pc);
      entries += ops().DetectBasicBlockPrologue(pc, &start) == 1;
      ops().IsEndOfBasicBlock(pc);
      ops().InstrumentationSequenceStart(code.as(), pc);
      ops().InstrumentationSequenceEnd(code.as(), pc);
      ops().IsDangerousPcChangeDest(pc);
      ops().DetectAtomicInstrumentation(pc, &none);
      ops().StackEntryPrologueStart(pc);
      ops().FunctionEpilogueSPAdjustmentFromPC(pc);
      ops().DeferredDescriptorTarget(pc);
      ops().DeferredBlockNextPC(pc);
      ops().IsStoreAndBranchFromDeferred(pc);
      ops().DeferredMoveSource(pc);
      ops().IsStreamStartInstruction(pc);
      ops().DTraceEatCountAtPC(code.as(), pc);
      ops().BlockStartFromPC(code.as(), pc, nullptr, nullptr);
      state[36] = static_cast<uint32_t>(pc);
      ops().SaveRestoreRegisters(false, state.data());
      ops().SaveRestoreRegisters(true, state.data());
      // Many of these ranges are invalid and would print a warning each; the capture swallows them
      // and starts empty for each offset.
      WarningCapture w;
      ops().CountInstructions(code.as(), code.at(0), pc);
    }
    // The two block entries were found, each from its three instructions.
    EXPECT_GE(entries, 6) << round;
  }
}

// --- panics: child processes with the trace streams open ---

TEST(X64OpsPanics, FinishTheOutputs) {
  // A panic ends the process, so each case runs in a separate probe program that gets a directory
  // and the name of the operation. Checking its exit status and output here lets the remaining
  // cases run.
  const std::string probe = VANTREL_PROBE_DIR "/x64_ops_probe";
  struct Case {
    const char* op;
    const char* text;
  } cases[] = {
      {"GetRegIndex31", "no vol dest overrides"},
      {"GetRegIndexHalf4", "Reg is too large"},
      {"GetConditionalStoreDest", "Unexpected opcode in GetConditionalStoreDest"},
      {"GetVolatileDestinationRegisterStore", "Not a volatile load"},
      {"GetVolatileDestinationRegisterNone", "No such instruction"},
      {"NextPCInsideLast", "bad nextpc"},
      {"EndOfBasicBlockMidInstruction", "endhint not on an instruction"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so that a demuxer.done file left by an earlier one can't
    // satisfy the last check.
    testsupport::TempDir dir;
    auto r = testsupport::run_child(probe, {probe, dir.path(), c.op});
    std::string want = std::string("ta_dt_arch_x64 panic: ") + c.text + "\n";
    EXPECT_EQ(r.exit_status, 1) << c.op;
    EXPECT_EQ(r.err, want) << c.op;
    // Standard output repeats the message and then shows the exit hook's line. Together with the
    // demuxer.done file this proves that the panic ran the normal closing steps before leaving
    // with status 1.
    EXPECT_EQ(r.out, want + "exit hook 1\n") << c.op;
    EXPECT_TRUE(std::filesystem::exists(dir.file("demuxer.done"))) << c.op;
  }
}

}  // namespace
