// The AArch64 back end over real text pages. Instruction words were
// checked against llvm-mc (triple aarch64, +neon).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "a64_code.h"
#include "dtrace/dt_ind_backend.h"
#include "support/child.h"

namespace {

using a64test::Code;

// These words use x19 as the record pointer: the pre-indexed form moves x19 up by 8 and then
// writes, so a run of such stores lays out consecutive 8-byte words.
constexpr uint32_t kStoreX21 = 0xF8008E75;  // str x21, [x19, #8]!
constexpr uint32_t kStoreX1 = 0xF8008E61;   // str x1, [x19, #8]!
constexpr uint32_t kCounter = 0xD53BE035;   // mrs x21, cntpct_el0
// The offset of adr counts bytes, so the odd target .+1 is a legal operand. The tests use this
// word to open an entry sequence.
constexpr uint32_t kAdrEntry = 0x30000015;  // adr x21, .+1
constexpr uint32_t kMarker = 0xD2802235;    // movz x21, #273
constexpr uint32_t kNop = 0xD503201F;
constexpr uint32_t kStrX1 = 0xF9000041;  // str x1, [x2]
constexpr uint32_t kLdr = 0xF9400041;    // ldr x1, [x2]
constexpr uint32_t kRet = 0xD65F03C0;

// Encodes movz x21, #v. The immediate sits in bits 5 to 20, so v must stay below 65536 or it
// spills into the shift field. For example 273 << 5 is 0x2220, and with the base word that gives
// 0xD2802235, the same as kMarker.
uint32_t movz21(uint32_t v) { return 0xD2800015 | (v << 5); }

// Shared fixture: a temporary directory for the code files and access to the back end's
// operations. A test has to construct a Code before its first use of ops, because that is what
// fills in dt_arch_ops.
class A64 : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // The installed record, read once a Code has set the back end up.
  struct Installed {
    // The global is read again on each use, so this member can exist before the pointer is set. A
    // copy taken when the fixture is built would hold the earlier value.
    const DTArchOps* operator->() const { return dt_arch_ops; }
  } ops;
};

TEST_F(A64, HeaderAndRegisterNumbering) {
  Code code(dir.path(), 0x10000, {kNop});
  ASSERT_NE(dt_arch_ops, nullptr);
  ASSERT_NE(ops->regTable, nullptr);
  // Low and high slots of the first five table entries. Later tests rely on two of them: slot 192
  // holds the low half of the pc, and slot 60 that of x30, which a call writes.
  const uint64_t want[5][2] = {{192, 193}, {60, 61}, {62, 63}, {38, 39}, {2403, 2405}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ops->regTable[i].low, want[i][0]) << i;
    EXPECT_EQ(ops->regTable[i].high, want[i][1]) << i;
  }
  EXPECT_EQ(ops->numRegs, 2328u);
  EXPECT_EQ(ops->regStateWords, 2406u);
  EXPECT_EQ(ops->tempRegsBlock, 101101u);
  EXPECT_EQ(ops->eatLimit, 0u);
  EXPECT_EQ(ops->eatsBeforeStore, 0);
  EXPECT_EQ(ops->SetCpuType(2, 1), 2);

  // Pairs of register number and expected slot, -1 meaning no slot. Numbers 256 to 287 take two
  // slots each: 287 gives (287 - 256) * 2 = 62. Numbers 288 to 319 take four slots from 64 on: 319
  // gives 64 + 31 * 4 = 188, and the ranges at 320 and 352 land on the same slots. From 384 on,
  // two numbers share a group of four: 386 gives 68 and 447 gives 64 + 31 * 4 + 1 = 189.
  const int32_t maps[][2] = {{195, -1}, {0, 0}, {239, 239}, {240, -1}, {256, 0}, {287, 62},
                             {288, 64}, {319, 188}, {320, 64}, {352, 64}, {383, 188},
                             {384, 64}, {385, 65}, {386, 68}, {447, 189}, {2328, -1},
                             {2329, 2329}, {2406, 2406}, {2407, -1}, {-5, -1}};
  for (auto& m : maps) EXPECT_EQ(ops->MapRegister(m[0]), m[1]) << m[0];

  uint32_t out = 0;
  // The second argument is added to the base slot, so 40 and 1 give 41. The refusals below pin the
  // limits: 2 is too large for the second argument and 3 for the third.
  EXPECT_TRUE(ops->GetRegIndex(40, 1, 2, &out));
  EXPECT_EQ(out, 41u);
  EXPECT_TRUE(ops->GetRegIndex(40, 0, 0, &out));
  EXPECT_EQ(out, 40u);
  EXPECT_FALSE(ops->GetRegIndex(40, 2, 0, &out));
  EXPECT_FALSE(ops->GetRegIndex(40, 0, 3, &out));
  // Instructions are four bytes long, so the 0x20 bytes between the two addresses hold 8 of them.
  EXPECT_EQ(ops->CountInstructions(nullptr, 0x100, 0x120), 8u);
  // The argument is the status an exclusive store writes: the architecture defines 0 as success
  // and 1 as failure.
  EXPECT_TRUE(ops->DidConditionalStoreSucceed(0));
  EXPECT_FALSE(ops->DidConditionalStoreSucceed(1));
}

// The expected width is the number of bytes the whole instruction writes, and 0 means it is no
// store. Pairs and structures count all their registers: stp of two x registers gives 16, and st3
// of one s lane from three registers gives 3 * 4 = 12.
TEST_F(A64, StoreWidthsFirstMatchingRuleDecides) {
  struct Case {
    uint32_t word;
    int32_t width;
    const char* text;
  } cases[] = {
      {0xF8008E60, 8, "str x0, [x19, #8]!"},
      {0x39000C41, 1, "strb w1, [x2, #3]"},
      {0x78002441, 2, "strh w1, [x2], #2"},
      {0xB8236841, 4, "str w1, [x2, x3]"},
      {0xF81F8041, 8, "stur x1, [x2, #-8]"},
      {0xA9810BE1, 16, "stp x1, x2, [sp, #16]!"},
      {0x29820BE1, 8, "stp w1, w2, [sp, #16]!"},
      {0x889FFC41, 4, "stlr w1, [x2]"},
      {0x3D800420, 16, "str q0, [x1, #16]"},
      {0xFD000420, 8, "str d0, [x1, #8]"},
      {0x3D000020, 1, "str b0, [x1]"},
      {0xAD0107E0, 32, "stp q0, q1, [sp, #32]"},
      {0x0C002C00, 32, "st1 {v0.1d-v3.1d}, [x0]"},
      {0x4C002C00, 64, "st1 {v0.2d-v3.2d}, [x0]"},
      {0x4D20A400, 32, "st4 {v0.d-v3.d}[1], [x0] (k = 105)"},
      {0x0D00A000, 12, "st3 {v0.s-v2.s}[0], [x0] (k = 40)"},
      {0xC8037C41, 8, "stxr w3, x1, [x2]"},
      {0x0803FC41, 1, "stlxrb w3, w1, [x2]"},
      {kLdr, 0, "ldr x1, [x2]"},
      {kNop, 0, "nop"},
      {kCounter, 0, "mrs x21, cntpct_el0"},
  };
  std::vector<uint32_t> words;
  for (const Case& c : cases) words.push_back(c.word);
  Code code(dir.path(), 0x20000, words);
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(ops->IsStore(code.at(static_cast<int>(i))), cases[i].width) << cases[i].text;
    // The two exclusive stores are found by their distance from the end: with 21 cases they are 16
    // and 17. The checks after the loop use fixed indices into the same table, so inserting or
    // removing a case means adjusting both.
    bool exclusive = i == words.size() - 5 || i == words.size() - 4;
    EXPECT_EQ(ops->IsConditionalStore(code.as(), code.at(static_cast<int>(i))),
              exclusive ? cases[i].width : 0)
        << cases[i].text;
  }
  EXPECT_EQ(ops->IsStore(code.at(-1)), 0);  // unreadable
  // The status register comes back as a register-state slot, not as its number: w3 is slot 2 * 3 =
  // 6.
  EXPECT_EQ(ops->GetConditionalStoreDest(code.as(), code.at(16)), 6);
  EXPECT_EQ(ops->GetVolatileDestinationRegister(code.as(), code.at(16)), 6);
  // The counter read answers with the plain register number 21, whereas the cases around it answer
  // with slots: x1 gives 2 and d0 gives 64.
  EXPECT_EQ(ops->GetVolatileDestinationRegister(code.as(), code.at(20)), 21);
  EXPECT_EQ(ops->GetVolatileDestinationRegister(code.as(), code.at(18)), 2);    // ldr x1
  EXPECT_EQ(ops->GetVolatileDestinationRegister(code.as(), code.at(9)), 64);    // d0
}

TEST_F(A64, InstrumentationStoreAndLoad) {
  Code code(dir.path(), 0x10000, {0xF8008E60, 0xF8008E7F, 0xF8008E80, kCounter, 0xAA0003F4});
  // The odd starting value shows that the call really writes the register, since 0 is itself a
  // valid answer for x0.
  int32_t reg = -7;
  EXPECT_TRUE(ops->IsInstrumentationStoreWithSourceReg(code.at(0), &reg));
  EXPECT_EQ(reg, 0);
  // Register 31 in the data position of a store is xzr, and it is reported as 31 instead of being
  // refused.
  EXPECT_TRUE(ops->IsInstrumentationStoreWithSourceReg(code.at(1), &reg));
  EXPECT_EQ(reg, 31);
  // This word has the same form but stores through x20 instead of x19. The base register is what
  // marks an instrumentation store.
  EXPECT_FALSE(ops->IsInstrumentationStoreWithSourceReg(code.at(2), &reg));
  EXPECT_FALSE(ops->IsInstrumentationStoreWithSourceReg(code.at(9), &reg));
  // Two quite different words count as instrumentation loads: a read of the counter into x21 and a
  // move into x20.
  EXPECT_TRUE(ops->IsInstrumentationLoad(code.at(3)));   // x21
  EXPECT_TRUE(ops->IsInstrumentationLoad(code.at(4)));   // mov x20, x0
  EXPECT_FALSE(ops->IsInstrumentationLoad(code.at(0)));
  EXPECT_FALSE(ops->IsInstrumentationLoad(code.at(9)));
}

// Branch kinds; a direct call counts only when its target is instrumented.
TEST_F(A64, Branches) {
  struct Case {
    uint32_t word;
    bool branch, unconditional;
    const char* text;
  } cases[] = {
      {0x54000040, true, false, "b.eq .+8"},
      {0xB4000040, true, false, "cbz x0, .+8"},
      {0x37180040, true, false, "tbnz w0, #3, .+8"},
      {0x14000002, true, true, "b .+8"},
      {0xD61F0060, true, true, "br x3"},
      {0xD63F0060, true, true, "blr x3"},
      {kRet, true, true, "ret"},
      {0xD4000001, false, false, "svc #0"},
      {kNop, false, false, "nop"},
  };
  std::vector<uint32_t> words;
  for (const Case& c : cases) words.push_back(c.word);
  Code code(dir.path(), 0x30000, words);
  for (size_t i = 0; i < words.size(); ++i) {
    uint64_t pc = code.at(static_cast<int>(i));
    EXPECT_EQ(ops->IsBranch(code.as(), pc), cases[i].branch) << cases[i].text;
    EXPECT_EQ(ops->IsUnconditionalBranch(code.as(), pc), cases[i].unconditional) << cases[i].text;
  }
  // An unreadable word answers true to both questions, whereas IsStore answers 0 for one.
  EXPECT_TRUE(ops->IsBranch(code.as(), code.at(-1)));
  EXPECT_TRUE(ops->IsUnconditionalBranch(code.as(), code.at(-1)));
}

TEST_F(A64, CallsAndGlue) {
  // 0: bl .+12 (to an instrumented entry); 1: bl .+16 (to plain code);
  // 3: adr x21, .+1; 4: str x21; 5: nop; 6: glue sequence.
  Code code(dir.path(), 0x40000,
            {0x94000003, 0x94000004, kNop, kAdrEntry, kStoreX21, kNop, 0x14000003, kNop,
             0xAA1003FE, kRet});
  uint64_t target = 0;
  EXPECT_TRUE(ops->IsBranch(code.as(), code.at(0)));
  // The answer is false because the target is an entry sequence, but the target address is written
  // all the same: word 0 plus 3 words is word 3.
  EXPECT_FALSE(ops->PCIsBranchToUninstrumentedCode(code.as(), code.at(0), &target));
  EXPECT_EQ(target, code.at(3));
  // A call to plain code is not treated as a branch. Its offset of 4 words from word 1 leads to
  // the nop at 5.
  EXPECT_FALSE(ops->IsBranch(code.as(), code.at(1)));
  EXPECT_TRUE(ops->PCIsBranchToUninstrumentedCode(code.as(), code.at(1), &target));
  EXPECT_EQ(target, code.at(5));
  EXPECT_TRUE(ops->IsUnconditionalBranchAndLinkToImmediate(code.as(), code.at(1)));
  EXPECT_FALSE(ops->IsUnconditionalBranchAndLinkToImmediate(code.as(), code.at(2)));

  // The glue is a branch over two words, the second of them mov x30, x16, which lands on word 9.
  // Its opening branch is not reported as a branch, although the same kind of instruction is one
  // in the Branches test.
  EXPECT_FALSE(ops->IsBranch(code.as(), code.at(6)));  // b .+12 starting the glue
  EXPECT_FALSE(ops->IgnorePCBreakpoint(code.as(), code.at(6)));
  EXPECT_TRUE(ops->IgnorePCBreakpoint(code.as(), code.at(7)));
  EXPECT_TRUE(ops->IgnorePCBreakpoint(code.as(), code.at(8)));
  EXPECT_FALSE(ops->IgnorePCBreakpoint(code.as(), code.at(9)));
  // From inside the glue the pc is moved back to its first word, here from 8 to 6, while the
  // return value stays 0. Word 9 is already past the glue, so a pc there is left alone.
  uint64_t pc = code.at(8);
  EXPECT_EQ(ops->BackStepPCAdjustment(&pc), 0u);
  EXPECT_EQ(pc, code.at(6));
  pc = code.at(9);
  ops->BackStepPCAdjustment(&pc);
  EXPECT_EQ(pc, code.at(9));
}

TEST_F(A64, ConditionalBranchEndsItsBlockUnlessABranchFollows) {
  Code code(dir.path(), 0x50000, {0x54000040, kNop, 0x54000040, 0x14000002, kNop});
  EXPECT_TRUE(ops->IsEndOfBasicBlock(code.at(0)));
  EXPECT_FALSE(ops->IsEndOfBasicBlock(code.at(1)));
  // The conditional branch at 2 is followed directly by the branch at 3, so the block runs on and
  // ends at 3. The one at 0 is followed by a nop and ends its block itself.
  EXPECT_FALSE(ops->IsEndOfBasicBlock(code.at(2)));
  EXPECT_TRUE(ops->IsEndOfBasicBlock(code.at(3)));
  EXPECT_TRUE(ops->IsEndOfBasicBlock(code.at(5)));  // unreadable
}

TEST_F(A64, ControlWords) {
  // 0-1: movz x21, #320 then its store; 2-4: movz/movk then the store;
  // 5-7: movz x21, #273, nop, store.
  Code code(dir.path(), 0x60000,
            {movz21(320), kStoreX21, movz21(0x123), 0xF2A00035, kStoreX21, movz21(273), kNop,
             kStoreX21, 0xD2802315, kStoreX1});
  // The answer is the same whether the pc is at the store or at the load just before it.
  EXPECT_EQ(ops->DetectControlWordInstrumentation(code.at(1)), 320u);
  EXPECT_EQ(ops->DetectControlWordInstrumentation(code.at(0)), 320u);
  // The movk puts 1 into the upper half and keeps the lower one: 0x10000 + 0x0123 = 0x10123. With
  // the pc on the movk, the detector has to look back for the movz as well as ahead for the store.
  EXPECT_EQ(ops->DetectControlWordInstrumentation(code.at(3)), 0x10123u);
  EXPECT_EQ(ops->DetectControlWordInstrumentation(code.at(4)), 0x10123u);
  // A word before the store that does not write x21 loads nothing.
  EXPECT_EQ(ops->DetectControlWordInstrumentation(code.at(5)), 0u);
  EXPECT_EQ(ops->DetectControlWordInstrumentation(code.at(6)), 0u);
  // The loaded register decides, whatever register is stored.
  EXPECT_EQ(ops->DetectControlWordInstrumentation(code.at(9)), 280u);
  EXPECT_EQ(ops->DetectControlWordInstrumentation(code.at(12)), 0u);  // unreadable

  // movz x21, #v with the store two words after pc: the immediate is not
  // pc's (only a movz/movk pair reaches that far).
  Code far(dir.path(), 0x61000, {kNop, movz21(320), kStoreX21});
  // From word 0 the store is two words away and the word at the pc is a nop, so the 320 in between
  // is not reported. From word 1 it is.
  EXPECT_EQ(ops->DetectControlWordInstrumentation(far.at(0)), 0u);
  EXPECT_EQ(ops->DetectControlWordInstrumentation(far.at(1)), 320u);
}

TEST_F(A64, SequenceDetector) {
  // 0 b .+8; 1 counter read; 2 adr; 3 store x21; 4 marker; 5 store x21;
  // 6 nop; 7 movz x21, #320; 8 store x21; 9 nop; 10 store x21 (word before nop).
  Code code(dir.path(), 0x70000,
            {0x14000002, kCounter, kAdrEntry, kStoreX21, kMarker, kStoreX21, kNop, movz21(320),
             kStoreX21, kNop, kStoreX1});
  // Kind 1 is an entry sequence, opened by a counter read or an adr, and kind 3 is the marker
  // sequence. Kind 0 covers two situations: at 7 a control word load is recognised and its start
  // is written, while at 6, 9 and 10 nothing is.
  struct Case {
    int at;
    int32_t kind;
    int start;  // -1: not written
  } cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 1, 2}, {4, 3, 4}, {5, 3, 4},
               {7, 0, 7}, {6, 0, -1}, {9, 0, -1}, {10, 0, -1}};
  for (const Case& c : cases) {
    // The sentinel separates the two meanings of kind 0: it must survive where no sequence is
    // recognised.
    uint64_t start = 0xDEAD;
    EXPECT_EQ(ops->DetectBasicBlockPrologue(code.at(c.at), &start), c.kind) << c.at;
    EXPECT_EQ(start, c.start < 0 ? 0xDEADu : code.at(c.start)) << c.at;
  }
  EXPECT_TRUE(ops->PreviousPCCouldBeAtDifferentStackDepth(code.at(2)));
  EXPECT_FALSE(ops->PreviousPCCouldBeAtDifferentStackDepth(code.at(3)));
  EXPECT_TRUE(ops->PreviousPCCouldBeAtDifferentStackDepth(code.at(6)));

  // The adr opens an entry sequence just as word 2 does above, but an svc directly before it turns
  // the answer to false.
  Code afterSvc(dir.path(), 0x71000, {0xD4000001, kAdrEntry, kStoreX21});
  EXPECT_FALSE(ops->PreviousPCCouldBeAtDifferentStackDepth(afterSvc.at(1)));
}

// A call just before a counter read that targets the counter read itself
// asks the detector about the call again; the answer still comes.
TEST_F(A64, CallOntoACounterReadAfterItselfTerminates) {
  // The call's offset is one word, so its target is the counter read at 1. The results are dropped
  // on purpose, as the test is passed once the three calls have returned.
  Code code(dir.path(), 0x78000, {0x94000001, kCounter, kNop});
  uint64_t start = 0;
  ops->DetectBasicBlockPrologue(code.at(1), &start);
  ops->IsBranch(code.as(), code.at(0));
  ops->BlockStartFromPC(code.as(), code.at(2), nullptr, nullptr);
  SUCCEED();
}

TEST_F(A64, StoreRecordedBeforeItHappens) {
  Code code(dir.path(), 0x80000,
            {movz21(320), kStoreX21, kStrX1,                  // 0-2: 8
             movz21(334), kStoreX21, 0xA9810BE1,              // 3-5: 16
             movz21(500), kStoreX21, kStrX1,                  // 6-8: other control word
             kAdrEntry, kStoreX21, kStrX1,                    // 9-11: a sequence
             kNop, kStrX1,                                    // 12-13: no store before
             kCounter, 0xC8037C41});                          // 14-15: counter, stxr
  // The answer is the width in bytes of the store at pc, given when the words before it have
  // already recorded it, and 0 otherwise.
  EXPECT_EQ(ops->StoreHasntHappenedYet(code.at(2)), 8);
  EXPECT_EQ(ops->StoreHasntHappenedYet(code.at(5)), 16);
  // A control word before the store is not enough: 320 and 334 are accepted above, but 500 is not.
  // Neither an entry sequence nor a bare nop counts as a record.
  EXPECT_EQ(ops->StoreHasntHappenedYet(code.at(8)), 0);
  EXPECT_EQ(ops->StoreHasntHappenedYet(code.at(11)), 0);
  EXPECT_EQ(ops->StoreHasntHappenedYet(code.at(13)), 0);
  EXPECT_EQ(ops->StoreHasntHappenedYet(code.at(1)), 0);  // an instrumentation store
  // An exclusive store needs no control word here; the counter read just before it is enough.
  EXPECT_EQ(ops->StoreHasntHappenedYet(code.at(15)), 8);
}

TEST_F(A64, FragmentedStores) {
  // Address and data in two instrumentation stores before an 8-byte store,
  // then three before a 16-byte pair.
  Code code(dir.path(), 0x90000,
            {kStoreX1, kStoreX1, kStrX1, kRet,                   // 0-3
             kStoreX1, kStoreX1, kStoreX1, 0xA9810BE1, kRet,     // 4-8
             kNop, kLdr, kRet});                                 // 9-11
  struct Case {
    int at;
    bool ok;
    int32_t width, words;
  } cases[] = {{0, false, 0, 0}, {1, true, 8, 1}, {2, false, 0, 0}, {4, true, 16, 1},
               {5, true, 16, 2}, {6, true, 16, 3}, {9, false, 0, 0}};
  for (const Case& c : cases) {
    // Both outputs start at -1 while the refused cases expect 0, so the test also demands that a
    // refusal clears them.
    int32_t width = -1, words = -1;
    EXPECT_EQ(ops->FragmentedStoreInstrumentationInternal_(code.at(c.at), &width, &words, 2), c.ok)
        << c.at;
    // For the 16-byte pair the word count climbs with the pc, giving 1, 2 and 3 at words 4, 5 and
    // 6.
    EXPECT_EQ(width, c.width) << c.at;
    EXPECT_EQ(words, c.words) << c.at;
  }
  // pc at the store whose record is complete, next one still missing a word.
  int32_t width = 0;
  EXPECT_TRUE(ops->PreimageLoaded(code.at(0), &width));
  EXPECT_EQ(width, 8);
  EXPECT_FALSE(ops->PreimageLoaded(code.at(1), &width));
  EXPECT_FALSE(ops->PreimageLoaded(code.at(9), &width));
}

TEST_F(A64, SegmentedPreimage) {
  // movz x21, #size; store; movz x21, #334; store; stp q0, q1.
  const uint32_t size = 40;
  Code code(dir.path(), 0xA0000,
            {movz21(size), kStoreX21, movz21(334), kStoreX21, 0xAD0107E0, kRet});
  uint32_t sizeWord = 0;
  // The caller passes in the width of the store. With 0 the same address is refused, and with the
  // pair's 32 bytes it is accepted and the size is handed back.
  EXPECT_FALSE(ops->StorePreimageIsSegmented(0, code.as(), code.at(4), &sizeWord));
  EXPECT_TRUE(ops->StorePreimageIsSegmented(32, code.as(), code.at(4), &sizeWord));
  EXPECT_EQ(sizeWord, size);
  int32_t width = 0, words = 0;
  ASSERT_TRUE(ops->FragmentedStoreInstrumentationInternal_(code.at(1), &width, &words, 2));
  EXPECT_EQ(width, 32);
  // The expected count is computed from the same size the sequence carries, so it follows the
  // record layout instead of repeating a number: the full record length less two words.
  EXPECT_EQ(words, static_cast<int32_t>(dt_StoreRecordLength(size, nullptr, nullptr)) - 2);

  // Here 320 stands directly before the pair with no size word ahead of it, so the store is
  // recorded but not segmented.
  Code plain(dir.path(), 0xA1000, {movz21(320), kStoreX21, 0xAD0107E0, kRet});
  EXPECT_FALSE(ops->StorePreimageIsSegmented(32, plain.as(), plain.at(2), &sizeWord));
}

TEST_F(A64, VolatileAccesses) {
  Code code(dir.path(), 0xB0000,
            {kCounter, 0xC8037C41,                           // 0-1
             kLdr, movz21(336), kStoreX21,                   // 2-4: load then its record
             0x9E660001, kStoreX1, movz21(380), kStoreX21,   // 5-8: fmov, store, record
             kNop, movz21(355), kStoreX21,                   // 9-11: large load
             kNop, movz21(320), kStoreX21});                 // 12-14: not volatile
  // No control word load stands beside these two, so the codes follow from the instructions
  // themselves: 352 for the counter read and 367 for the exclusive store.
  EXPECT_EQ(ops->DetectVolatile(code.at(0)), 352u);
  EXPECT_EQ(ops->DetectVolatile(code.at(1)), 367u);
  // The two detectors answer at different places for one access. DetectSeparatedVolatile
  // recognises it at the control word load, word 3, and DetectVolatile at the ldr before that,
  // word 2; at word 3 the latter gives 0.
  EXPECT_EQ(ops->DetectSeparatedVolatile(code.at(3)), 336u);
  EXPECT_EQ(ops->DetectVolatile(code.at(2)), 336u);
  EXPECT_EQ(ops->DetectVolatile(code.at(3)), 0u);
  // In this group the pc is at the fmov, and the code is found beyond the store that follows it.
  EXPECT_EQ(ops->DetectSeparatedVolatile(code.at(5)), 380u);
  EXPECT_EQ(ops->DetectSeparatedVolatile(code.at(13)), 0u);
  // Asked at the word before the control word load. One word later, at the load itself, the answer
  // is already false.
  EXPECT_TRUE(ops->DetectLargeVolatileLoad(code.at(9)));
  EXPECT_FALSE(ops->DetectLargeVolatileLoad(code.at(10)));
  EXPECT_FALSE(ops->DetectLargeVolatileLoad(code.at(12)));
}

// mrs; stxr w3, x1; str x21; str x1; str x0 x2; str x22; adr x21, .-28;
// str x21; movz x21, #365; str x21.
const std::vector<uint32_t> kAtomic = {kCounter,   0xC8037C41, kStoreX21,  kStoreX1,
                                       0xF8008E60, 0xF8008E60, 0xF8008E76, 0x10FFFF35,
                                       kStoreX21,  0xD2802DB5, kStoreX21};

TEST_F(A64, AtomicSequence) {
  // The nops around the sequence give the detector real neighbours to refuse, one before the start
  // and one after the end.
  std::vector<uint32_t> words = {kNop, kNop};
  words.insert(words.end(), kAtomic.begin(), kAtomic.end());
  words.push_back(kNop);
  Code code(dir.path(), 0xC0000, words);
  const uint64_t s = code.at(2);
  struct Result {
    // The starting values differ from the expected results, so an output that was left alone can
    // be told from one that was written, even with 0.
    int32_t kind = -1;
    uint64_t start = 9, p8 = 9, sc = 9, p8b = 9;
    int32_t r1 = -9, r2 = -9, status = -9, count = -9, scratch = -9, two = -9;
    bool beyond = false;
    uint32_t cw = 9;
  };
  auto ask = [&](uint64_t pc, Result& r, bool withCount) {
    DTAtomicOuts outs{&r.kind, &r.start, &r.p8,      &r.sc,     &r.p8b,
                      &r.r1,   &r.r2,    &r.status,  withCount ? &r.count : nullptr,
                      &r.scratch, &r.beyond, &r.cw, &r.two};
    return ops->DetectAtomicInstrumentation(pc, &outs);
  };
  // The kind equals the number of record stores completed before the pc. Those stores are words 2
  // to 6, 8 and 10: at word 7 five are done, at word 8 still five because adr stores nothing, and
  // at word 9 six.
  const int32_t kinds[11] = {0, 0, 0, 1, 2, 3, 4, 5, 5, 6, 6};
  for (int i = 0; i < 11; ++i) {
    Result r;
    ASSERT_TRUE(ask(s + 4 * i, r, true)) << i;
    EXPECT_EQ(r.kind, kinds[i]) << i;
    EXPECT_EQ(r.start, s);
    // Registers by their register-state slot, xN's low half at 2N: x1,
    // x22, the status w3 and the time's x21.
    EXPECT_EQ(r.r1, 2);
    EXPECT_EQ(r.r2, 44);
    EXPECT_EQ(r.two, 2);
    // At words 0 and 1 the exclusive store has not run yet, so no status exists: the three
    // positions come back as 0, while status and count are not written.
    if (i < 2) {
      EXPECT_EQ(r.p8, 0u) << i;
      EXPECT_EQ(r.sc, 0u) << i;
      EXPECT_EQ(r.p8b, 0u) << i;
      EXPECT_EQ(r.status, -9) << i;
      EXPECT_EQ(r.count, -9) << i;
    } else {
      EXPECT_EQ(r.p8, s + 8) << i;
      EXPECT_EQ(r.sc, s + 4) << i;
      EXPECT_EQ(r.p8b, s + 8) << i;
      EXPECT_EQ(r.status, 6) << i;
      EXPECT_EQ(r.count, 1) << i;
      EXPECT_EQ(r.beyond, i > 2) << i;
      // At word 2 the time is still in x21 and not yet in the record, so its slot 2 * 21 = 42 is
      // reported. Once it has been stored, the answer is 0.
      EXPECT_EQ(r.scratch, i == 2 ? 42 : 0) << i;
      EXPECT_EQ(r.cw, 365u) << i;
    }
  }
  // Without the count, the positions before start + 8 keep their addresses.
  Result r;
  ASSERT_TRUE(ask(s, r, false));
  EXPECT_EQ(r.p8, s + 8);
  EXPECT_EQ(r.status, -9);
  EXPECT_EQ(r.cw, 9u);
  EXPECT_FALSE(ask(code.at(0), r, true));
  EXPECT_FALSE(ask(code.at(13), r, true));  // past the sequence
  // The output block may be null when just the yes or no is wanted.
  EXPECT_TRUE(ops->DetectAtomicInstrumentation(s + 20, nullptr));

  // One word out of place, or an operation code outside the atomic ones.
  for (int bad : {1, 7, 8, 9}) {
    std::vector<uint32_t> broken = kAtomic;
    // Words 1, 7 and 8 become nops, which breaks the shape of the sequence. Word 9 remains a
    // proper load of x21, so in that case the operation code alone must cause the refusal.
    broken[bad] = bad == 9 ? movz21(320) : kNop;
    Code other(dir.path(), 0xC1000, broken);
    EXPECT_FALSE(ops->DetectAtomicInstrumentation(other.at(10), nullptr)) << bad;
  }
}

TEST_F(A64, BlockWalks) {
  // 0 ret; 1 adr; 2 str x21; 3-8 nops; 9 b.eq; 10 nop; 11 adr; 12 str x21;
  // 13 nop; 14 ret.
  std::vector<uint32_t> words = {kRet, kAdrEntry, kStoreX21, kNop, kNop, kNop, kNop,
                                 kNop, kNop, 0x54000040, kNop, kAdrEntry, kStoreX21, kNop, kRet};
  Code code(dir.path(), 0xD0000, words);
  EXPECT_EQ(ops->BlockStartFromPC(code.as(), code.at(2), nullptr, nullptr), code.at(1));
  EXPECT_EQ(ops->BlockStartFromPC(code.as(), code.at(5), nullptr, nullptr), code.at(1));
  // The lookup reads what the walk before it left behind, so the order of these lines matters: the
  // short walk from 5 leaves no entry, while the longer one from 8 does.
  EXPECT_EQ(dt_LookupBlockStart(code.as(), code.at(5)), 0u);  // 3 words back: not cached
  EXPECT_EQ(ops->BlockStartFromPC(code.as(), code.at(8), nullptr, nullptr), code.at(1));
  EXPECT_EQ(dt_LookupBlockStart(code.as(), code.at(8)), code.at(1));
  // Zero means no start was found. The walk back from 10 meets the conditional branch at 9, which
  // ended the previous block.
  EXPECT_EQ(ops->BlockStartFromPC(code.as(), code.at(10), nullptr, nullptr), 0u);  // after b.eq
  EXPECT_EQ(ops->BlockStartFromPC(code.as(), code.at(0), nullptr, nullptr), 0u);

  EXPECT_EQ(ops->EndOfBasicBlock(code.at(1), 0), code.at(9));
  EXPECT_EQ(ops->EndOfBasicBlock(code.at(10), 0), code.at(10));  // next sequence starts
  // The second argument is an exclusive limit: with word 6 as the limit the answer is word 5.
  // Passing 0 sets no limit.
  EXPECT_EQ(ops->EndOfBasicBlock(code.at(3), code.at(6)), code.at(5));
  EXPECT_EQ(ops->EndOfBasicBlock(code.at(13), 0), code.at(14));
  EXPECT_EQ(ops->EndOfBasicBlock(code.at(15), 0), code.at(15));  // unreadable

  // The marker sequence is the start of the block before the next word.
  Code marker(dir.path(), 0xD1000, {kRet, kMarker, kStoreX21, kNop, kNop});
  EXPECT_EQ(ops->StackEntryPrologueStart(marker.at(4)), marker.at(1));
  Code entry(dir.path(), 0xD2000, {kRet, kAdrEntry, kStoreX21, kNop, kNop});
  // The layout is the same, but an entry sequence does not satisfy this search; it wants the
  // marker.
  EXPECT_EQ(ops->StackEntryPrologueStart(entry.at(4)), 0u);
}

TEST_F(A64, EpilogueAdjustment) {
  // adr; str x21; movz x21, #274; store; ldp x29, x30, [sp], #32; nop; ret
  Code code(dir.path(), 0xE0000,
            {kRet, kAdrEntry, kStoreX21, movz21(274), kStoreX21, 0xA8C27BFD, kNop, kRet});
  // The ldp at 5 has already released 32 bytes of stack when the pc is at 6. With the pc still on
  // the ldp nothing has been released, so the answer there is 0.
  EXPECT_EQ(ops->FunctionEpilogueSPAdjustmentFromPC(code.at(6)), 32);
  EXPECT_EQ(ops->FunctionEpilogueSPAdjustmentFromPC(code.at(5)), 0);
  Code noAdjust(dir.path(), 0xE1000, {kRet, kAdrEntry, kStoreX21, movz21(274), kStoreX21, kRet});
  // The 274 is present but no instruction moves sp, which gives 1. That keeps it apart from 0 and
  // from real adjustments.
  EXPECT_EQ(ops->FunctionEpilogueSPAdjustmentFromPC(noAdjust.at(5)), 1);
  Code no274(dir.path(), 0xE2000, {kRet, kAdrEntry, kStoreX21, 0x9100C3FF, kNop, kRet});
  // The add to sp has run, but without the 274 before it the block is not taken for an epilogue.
  EXPECT_EQ(ops->FunctionEpilogueSPAdjustmentFromPC(no274.at(4)), 0);
  Code addSp(dir.path(), 0xE3000,
             {kRet, kAdrEntry, kStoreX21, movz21(274), kStoreX21, 0x9100C3FF, 0xF84107FE,
              kNop, kRet});
  // The add of 48 settles the answer. The ldr after it pops another 16 bytes, but these are not
  // added, so the result is 48 and not 64.
  EXPECT_EQ(ops->FunctionEpilogueSPAdjustmentFromPC(addSp.at(7)), 48);  // decided at once
}

TEST_F(A64, SpecialSimulationAndDivergence) {
  // 0 str x1 (instrumentation); 1 bl .+16 (plain); 2 svc; 3 nop; 4 bl .+8 (entry);
  // 5 plain target; 6 adr; 7 str x21.
  Code code(dir.path(), 0xF0000,
            {kStoreX1, 0x94000004, 0xD4000001, kNop, 0x94000002, kNop, kAdrEntry, kStoreX21});
  // One word per slot of the register state, 2406 as the first test checks, with the known bits
  // starting at word 2328.
  std::vector<uint32_t> regs(2406, 0);
  const int32_t list[] = {40, 70};
  // Registers the list for the plain target at 5, so that stepping over a call to it can mark
  // those slots as known.
  dt_AddBackendRegList(code.as(), code.at(5), 2, list);
  // Reads the known bit of a slot: slot 40 is bit 8 of word 2329, and slot 70 is bit 6 of word
  // 2330.
  auto known = [&](uint32_t slot) { return (regs[2328 + slot / 32] >> (slot % 32)) & 1; };
  // Writing the low half is enough, because the code addresses fit in 32 bits and the high half is
  // already 0.
  regs[192] = static_cast<uint32_t>(code.at(0));
  EXPECT_TRUE(ops->SpecialSimulation(code.as(), regs.data()));
  EXPECT_EQ(regs[192], code.at(1));
  // The call is stepped over as a whole: the pc moves to the next word, x30 receives that same
  // address as the call would have set it, and the listed slots become known. Slot 41, which is
  // not listed, must stay unknown.
  EXPECT_TRUE(ops->SpecialSimulation(code.as(), regs.data()));
  EXPECT_EQ(regs[192], code.at(2));
  EXPECT_EQ(regs[60], code.at(2));
  EXPECT_EQ(known(40), 1u);
  EXPECT_EQ(known(70), 1u);
  EXPECT_EQ(known(41), 0u);
  EXPECT_TRUE(ops->SpecialSimulation(code.as(), regs.data()));  // svc
  // A refusal leaves the pc where it was, on the nop at 3.
  EXPECT_FALSE(ops->SpecialSimulation(code.as(), regs.data()));  // nop
  EXPECT_EQ(regs[192], code.at(3));
  regs[192] = static_cast<uint32_t>(code.at(4));
  EXPECT_FALSE(ops->SpecialSimulation(code.as(), regs.data()));  // call into instrumented code

  // Clears the known bits left by the simulation, since the next checks depend on them.
  regs.assign(2406, 0);
  EXPECT_FALSE(ops->BranchLikelyToDiverge(code.as(), code.at(4), code.at(6), nullptr, regs.data()));
  EXPECT_TRUE(ops->BranchLikelyToDiverge(code.as(), code.at(4), code.at(5), nullptr, regs.data()));
  // Marks slot 194 as known, bit 2 of word 2334. The same branch and target that gave false above
  // now give true.
  regs[2328 + 194 / 32] |= 1u << (194 % 32);
  EXPECT_TRUE(ops->BranchLikelyToDiverge(code.as(), code.at(4), code.at(6), nullptr, regs.data()));
}

// Any word, and reads past the text, give an answer.
TEST_F(A64, RandomWordsAnswerWithoutCrashing) {
  // The seed is fixed and the generator's sequence is defined by the standard, so a failing word
  // comes up again on the next run.
  std::mt19937 rng(61);
  std::vector<uint32_t> words(2048);
  for (uint32_t& w : words) w = static_cast<uint32_t>(rng());
  Code code(dir.path(), 0x100000, words);
  std::vector<uint32_t> regs(2406, 0);
  // Starts two words before the code and ends two words after it, so that looking back and looking
  // ahead both cross an edge.
  for (int i = -2; i < static_cast<int>(words.size()) + 2; ++i) {
    uint64_t pc = code.at(i);
    uint64_t out = 0;
    int32_t width = 0, n = 0;
    ops->IsStore(pc);
    ops->IsBranch(code.as(), pc);
    ops->IsEndOfBasicBlock(pc);
    ops->DetectBasicBlockPrologue(pc, &out);
    ops->DetectControlWordInstrumentation(pc);
    ops->DetectVolatile(pc);
    ops->DetectLargeVolatileLoad(pc);
    ops->StoreHasntHappenedYet(pc);
    ops->FragmentedStoreInstrumentationInternal_(pc, &width, &n, 2);
    ops->PreimageLoaded(pc, &width);
    ops->PCIsBranchToUninstrumentedCode(code.as(), pc, &out);
    ops->GetVolatileDestinationRegister(code.as(), pc);
    ops->EndOfBasicBlock(pc, pc + 64);
    ops->BlockStartFromPC(code.as(), pc, nullptr, nullptr);
    ops->StackEntryPrologueStart(pc);
    ops->FunctionEpilogueSPAdjustmentFromPC(pc);
    ops->DetectAtomicInstrumentation(pc, nullptr);
    ops->PreviousPCCouldBeAtDifferentStackDepth(pc);
    // SpecialSimulation takes its pc from the register state and may advance it, so the slot is
    // set again for each word. The remaining state carries over from one word to the next.
    regs[192] = static_cast<uint32_t>(pc);
    ops->SpecialSimulation(code.as(), regs.data());
  }
  SUCCEED();
}

// The assertions end the process through the exit hook with their text.
TEST(A64Assertions, EndTheProcessWithTheirText) {
  const std::string probe = VANTREL_PROBE_DIR "/a64_probe";
  struct Case {
    const char* cmd;
    const char* text;
  } cases[] = {
      {"movn", "DetectControlWordInstrumentation"},
      {"movz-w", "DetectControlWordInstrumentation"},
      {"snapshot", "snapshot_regno, invalid register 31"},
      {"width", "FragmentedStoreInstrumentationInternal"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    // The probe runs as a child because the assertion ends its process, which would otherwise take
    // the test run down with it.
    auto r = testsupport::run_child(probe, {probe, dir.path(), c.cmd},
                                    {"QXR_RNE_DUMP_PATH=" + dir.path() + "/"});
    EXPECT_EQ(r.exit_status, 1) << c.cmd;
    std::string want = std::string("a64_probe: assertion: ") + c.text;
    // Just the beginning of the error text is compared, so whatever follows the name is free to
    // change. If the output is shorter than expected, substr returns what there is and the
    // comparison fails normally.
    EXPECT_EQ(r.err.substr(0, want.size()), want) << c.cmd << ": " << r.err;
    // This line on standard output shows that the process left through the exit hook with status
    // 1.
    EXPECT_EQ(r.out, "exit hook 1\n") << c.cmd;
  }
}

}  // namespace
