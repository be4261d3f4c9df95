// The PowerPC back end. It decodes 32-bit instruction words (already in
// host order from the code-read hooks), recognises the sequences the
// compiler inserted around stores, volatile accesses, atomics and block
// entries, and classifies stores and branches. The instrumentation writes
// through r15 (the DTrace pointer) with r16 and r17 as scratch registers.
#include <initializer_list>

#include "arch/ta_dt_arch.h"
#include "arch/ta_dt_arch_ppc.h"
#include "arch/ta_dt_arch_ppc_cores.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"

namespace {

// Core features recorded by SetCpuType.
PpcCoreFeatures g_features;

constexpr uint32_t kPcSlot = 96;
constexpr uint32_t kPcHigh = 723;
constexpr uint32_t kCrSlot = 97;
constexpr uint32_t kLrSlot = 98;
constexpr uint32_t kLrHigh = 725;
// A 64-bit register is split in two: slot n holds the low half and slot 627 + n the high half, so
// the PC at 96 has its high half at 723 and LR at 98 has its at 725.
constexpr uint32_t kHighBase = 627;
// The words from this index on are a bitmap with one bit per register number. Its 74 words end at
// index 2436, just ahead of the 2437 entry in kRegTable.
constexpr uint32_t kNumRegs = 2363;

constexpr uint32_t kSc = 0x44000002;
constexpr uint32_t kMflrR17 = 0x7E2802A6;
constexpr uint32_t kMfcrR17 = 0x7E200026;
constexpr uint32_t kGlue0 = 0x4800000C;  // b .+12
constexpr uint32_t kGlue1 = 0x60000000;  // nop
constexpr uint32_t kGlue2 = 0x7C0803A6;  // mtlr r0

const DTArchRegPair kRegTable[5] = {
    {96, 723}, {98, 725}, {1, 628}, {15, 642}, {2437, 2439},
};

uint32_t P(uint32_t w) { return w >> 26; }
uint32_t XO(uint32_t w) { return (w >> 1) & 0x3FF; }
uint32_t RT(uint32_t w) { return (w >> 21) & 31; }
uint32_t RA(uint32_t w) { return (w >> 16) & 31; }
uint32_t RB(uint32_t w) { return (w >> 11) & 31; }
// The 16-bit immediate is signed: 0xFFFC gives -4. Callers that build addresses or compare codes
// depend on this extension.
int32_t SI(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

bool isAddi(uint32_t w) { return P(w) == 14; }
bool isAddis(uint32_t w) { return P(w) == 15; }
// In addi and addis an RA field of 0 means the constant zero, not the contents of r0, which is
// what makes these words plain loads of an immediate.
bool isLi(uint32_t w) { return isAddi(w) && RA(w) == 0; }
bool isLis(uint32_t w) { return isAddis(w) && RA(w) == 0; }
bool isOp31(uint32_t w) { return P(w) == 31; }
// The two low bits are part of the opcode here. With 01 the word would be ldu and with 10 lwa, so
// they must be tested along with the primary opcode.
bool isLd(uint32_t w) { return (w & 0xFC000003) == 0xE8000000; }
// This is "or" with both sources equal. The destination is in the RA field, not RT, which matters
// to callers asking which register was written.
bool isMr(uint32_t w) { return (w & 0xFC0007FF) == 0x7C000378 && RT(w) == RB(w); }
// Both words read the low time base into r17, one as mftb and the other as mfspr.
bool isTimeBaseRead(uint32_t w) { return w == 0x7E2C42E6 || w == 0x7E2C42A6; }
bool isEvmergehiR17(uint32_t w) { return (w & 0xFFE007FF) == 0x1220022C; }
bool isRelativeCall(uint32_t w) { return (w & 0xFC000003) == 0x48000001; }

// The gaps matter: 367 lies between two of these ranges but is a volatile code, so the ranges must
// not be merged.
bool isAtomicCode(int32_t v) {
  return (v >= 361 && v <= 366) || (v >= 369 && v <= 373) || (v >= 376 && v <= 379);
}
bool isVolatileCode(uint32_t v) { return v == 352 || v == 367 || v == 380; }

bool rd(DemuxAddressSpace* as, uint64_t pc, uint32_t& w) { return dt_ReadCodeWordAS(as, pc, w); }

// A word that can't be read counts as a mismatch, so pattern tests fail quietly at the edge of
// readable code.
bool wordIs(DemuxAddressSpace* as, uint64_t pc, uint32_t value) {
  uint32_t w = 0;
  return rd(as, pc, w) && w == value;
}

bool timeBaseAt(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  return rd(as, pc, w) && isTimeBaseRead(w);
}

// The target of a relative branch, truncated to 32 bits with 4-byte DTrace
// words.
uint64_t branchTarget(uint64_t pc, uint32_t w) {
  // The mask drops the AA and LK bits. The left shift moves the top bit of the offset into the
  // sign position and the signed right shift brings it back extended: 0x4BFFFFFD becomes
  // 0x03FFFFFC, then 0xFFFFFF00, then -4.
  int64_t li = static_cast<int32_t>((w & 0x03FFFFFC) << 6) >> 6;
  uint64_t target = pc + static_cast<uint64_t>(li);
  if (demux_dtrace_word_size == 4) target &= 0xFFFFFFFFu;
  return target;
}

bool instrStore(DemuxAddressSpace* as, uint64_t pc, int32_t* reg) {
  uint32_t w = 0;
  if (!rd(as, pc, w)) return false;
  // The mask blanks the source register field, so one case covers all 32 registers. Floating-point
  // sources report -1, which equals no general register in the callers' comparisons. When the
  // answer is false, *reg is left as it was.
  switch (w & 0xFC1FFFFF) {
    case 0x940F0004:  // stwu rS, 4(r15)
    case 0xF80F0009:  // stdu rS, 8(r15)
      if (reg != nullptr) *reg = static_cast<int32_t>(RT(w));
      return true;
    case 0xD40F0004:  // stfsu fS, 4(r15)
    case 0xD40F0008:  // stfsu fS, 8(r15)
    case 0xDC0F0008:  // stfdu fS, 8(r15)
      if (reg != nullptr) *reg = -1;
      return true;
    default:
      return false;
  }
}

// The branch in the first word jumps over the other two, so the three words run as straight-line
// code although they begin with a branch. The block scans need this test to avoid ending a block
// there.
bool glueStartsAt(DemuxAddressSpace* as, uint64_t pc) {
  return wordIs(as, pc, kGlue0) && wordIs(as, pc + 4, kGlue1) && wordIs(as, pc + 8, kGlue2);
}

// Returns the width in bytes, or 0 if the word is no store-conditional. The record bit must be
// set, since it belongs to the encoding of these four instructions.
int32_t conditionalStore(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  if (!rd(as, pc, w) || !isOp31(w) || (w & 1) == 0) return 0;
  switch (XO(w)) {
    case 694: return 1;  // stbcx.
    case 726: return 2;  // sthcx.
    case 150: return 4;  // stwcx.
    case 214: return 8;  // stdcx.
    default: return 0;
  }
}

// Returns the bytes written by the store at pc, or 0 for anything else. The instrumentation's own
// stores are stores too and get a width here, so callers that want program stores must also ask
// instrStore.
int32_t storeWidth(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  if (!rd(as, pc, w)) return 0;
  const uint32_t p = P(w);
  const bool op31 = isOp31(w);
  const uint32_t xo = XO(w);  // the Rc bit lies outside it
  // The indexed and the update form differ by 32 in the extended opcode, which is bit 0x40 of the
  // word. For a byte store, 215 << 1 is 0x1AE and 247 << 1 is 0x1EE; both are 0x1AE after the
  // mask.
  const uint32_t pair = w & 0x7BE;  // x/ux pairs: update and Rc bits masked
  const uint32_t spe = w & 0x7BE;
  const bool speFlag = g_features.signalProcessing;
  const bool vecFlag = g_features.vectorStore;

  if (p == 38 || p == 39) return 1;
  if (op31 && pair == (215u << 1)) return 1;
  if (vecFlag && op31 && (xo == 135 || xo == 389)) return 1;

  if (op31 && (xo == 918 || pair == (407u << 1))) return 2;
  if (p == 44 || p == 45) return 2;
  if (speFlag && p == 4 && spe == 830) return 2;
  if (vecFlag && op31 && (xo == 167 || xo == 421)) return 2;

  if (p == 36 || p == 37) return 4;
  if (op31 && (xo == 662 || pair == (151u << 1) || xo == 983)) return 4;
  if (p == 52 || p == 53) return 4;
  if (op31 && pair == (663u << 1)) return 4;
  if (speFlag && p == 4 && spe >= 816 && spe <= 828 && (spe & 1) == 0) return 4;
  if (vecFlag && op31 && (xo == 199 || xo == 453)) return 4;

  if (op31 && ((w & 0x7FF) == 298 || (w & 0x7FF) == 362)) return 8;
  if (p == 62 || p == 54 || p == 55) return 8;
  if (op31 && pair == (727u << 1)) return 8;
  if (speFlag && op31 && (w & 0x7FF) == 1854) return 8;
  // The mask has cleared the lowest opcode bit, so an odd code matches together with its even
  // neighbour: 801 becomes 800.
  if (speFlag && p == 4 && (spe == 800 || spe == 802 || spe == 804 || spe == 806)) return 8;

  // stmw stores every register from RT up to r31, so r31 alone is 4 bytes and r30 with r31 is 8.
  // Longer runs match neither case and end with a width of 0.
  if (p == 47) {
    if (RT(w) == 31) return 4;
    if (RT(w) == 30) return 8;
  }
  return conditionalStore(as, pc);
}

// The control word that the instrumentation store at pc, or at pc + 4,
// writes: the immediate of the li just before it.
uint32_t controlWord(DemuxAddressSpace* as, uint64_t pc) {
  // pc may stand on the li or on the store after it; both give the same answer. With the li at
  // 0x100 and the store at 0x104, either address leads to reading 0x100. The result 0 means that
  // no control word was found.
  if (!instrStore(as, pc, nullptr)) {
    pc += 4;
    if (!instrStore(as, pc, nullptr)) return 0;
  }
  uint32_t w = 0;
  if (!rd(as, pc - 4, w) || !isLi(w)) return 0;
  return static_cast<uint32_t>(SI(w));
}

// Declared early because the tests are mutually recursive: isBranch asks whether a call's target
// starts a sequence, and detectSequence asks isBranch about the word before a time-base read.
bool isBranch(DemuxAddressSpace* as, uint64_t pc);

// A time-base read after a branch starts a block. The branch test looks at
// a call's target, which may again be such a read after a call: calls that
// lead to each other would never end, so such a chain is followed only so
// far and then counts as no block start.
bool timeBaseAfterBranch(DemuxAddressSpace* as, uint64_t pc) {
  // The counter is static because the recursion runs through functions that carry no depth
  // argument. Each increment must be matched by a decrement before returning, or later calls would
  // hit the limit early.
  static int32_t depth = 0;
  if (depth >= 8) return false;
  ++depth;
  const bool branch = isBranch(as, pc - 4);
  --depth;
  return branch;
}

// A kind of 0 means no sequence, and start then has no meaning. Otherwise kind is 1 or 3 and start
// is the address of the sequence's first word, which may differ from the address asked about.
struct Sequence {
  int32_t kind;
  uint64_t start;
};

// Finds the block-entry sequence around pc. It looks for the first instrumentation store at pc, pc
// + 4 or pc + 8 and then checks the two words before that store, so pc may be on any word of a
// three-word sequence. The exact flag selects another variant: r16 instead of r17 in the load
// form, and the plain address instead of address + 1 in the lis/addi form.
Sequence detectSequence(DemuxAddressSpace* as, uint64_t pc, bool exact) {
  const Sequence none{0, 0};
  uint32_t w = 0;
  if (rd(as, pc, w)) {
    if (w == 0x3A200114) return {3, pc};  // li r17, 276
    if (w == 0x3A200115) return {1, pc};  // li r17, 277
    // A time-base read also opens the atomic sequences, which sit in the middle of a block. Only
    // one that follows a branch is taken as a block entry.
    if (isTimeBaseRead(w) && timeBaseAfterBranch(as, pc)) return {1, pc};
  }
  uint64_t a = 0;
  int32_t L = 0;
  bool found = false;
  for (uint64_t c = pc; c <= pc + 8; c += 4) {
    if (instrStore(as, c, &L)) {
      a = c;
      found = true;
      break;
    }
  }
  if (!found) return none;
  const uint64_t r = a - 4;
  const uint64_t t = a - 8;
  uint32_t rw = 0;
  uint32_t tw = 0;
  const bool rOk = rd(as, r, rw);
  const bool tOk = rd(as, t, tw);

  if (demux_dtrace_word_size == 8) {
    // This form has two words, with its first at a - 4. If the store is at pc + 8, the sequence
    // begins one word after pc, and pc itself is not part of it.
    if (rOk && rw == kMflrR17 && L == 17 && a != pc + 8) return {1, r};
    if (L == 17 && rOk && rw == 0x3A2C0009) return {1, r};  // addi r17, r12, 9
    const int32_t U = exact ? 16 : 17;
    // The address is loaded from a table reached through r2: addis, ld and the store must all use
    // the same register.
    if (tOk && isAddis(tw) && RT(tw) == static_cast<uint32_t>(U) && RA(tw) == 2 && L == U &&
        rOk && isLd(rw) && RT(rw) == static_cast<uint32_t>(U) && RA(rw) == static_cast<uint32_t>(U)) {
      uint32_t nw = 0;
      // The same three words occur inside an atomic record, where a li with an atomic code follows
      // them. That match is no block entry and must be turned down.
      if (rd(as, a + 4, nw) && isLi(nw) && RT(nw) == static_cast<uint32_t>(U) &&
          isAtomicCode(SI(nw)))
        return none;
      return {1, t};
    }
  }

  // The addi must produce the very register that is stored; otherwise the two words are unrelated.
  if (!rOk || !isAddi(rw) || static_cast<int32_t>(RT(rw)) != L) return none;
  const int32_t d = SI(rw);
  if (RA(rw) == 0 && d == 273 && a != pc + 8) return {3, r};
  if (!tOk || !isLis(tw) || RT(tw) != RA(rw)) return none;
  // Both immediates are signed, so a low half of 0x8000 or more is made up for by a high half one
  // larger. For t = 0x19000 the expected value is 0x19001: lis loads 2, giving 0x20000, and addi
  // adds -0x6FFF.
  const uint32_t loaded = (static_cast<uint32_t>(SI(tw)) << 16) + static_cast<uint32_t>(d);
  // The constant must be the sequence's own address, which keeps an ordinary lis/addi pair
  // followed by a store from passing as a block entry.
  const uint32_t expect = static_cast<uint32_t>(exact ? t : t + 1);
  if (loaded == expect) return {1, t};
  return none;
}

// detectSequence also accepts an address inside a sequence, so the start has to be compared with
// pc.
bool sequenceStartsAt(DemuxAddressSpace* as, uint64_t pc) {
  Sequence s = detectSequence(as, pc, false);
  return s.kind != 0 && s.start == pc;
}

// Rule 2 of the branch test: a word that may end a block.
bool branchCandidate(uint32_t w) {
  // A top nibble of 4 covers primary opcodes 16 to 19: conditional branches, sc, direct branches
  // and the group holding branches through LR and CTR. The tests below take out the members that
  // don't leave the straight path.
  if ((w >> 28) != 4) return false;
  if (w == kSc || w == 0x48000004 || w == 0x48000005) return false;
  // A conditional branch to the next word lands in the same place whether taken or not. The mask
  // ignores the link bit.
  if ((w & 0xFC00FFFE) == 0x40000004) return false;
  if (P(w) == 19) {
    const uint32_t xo = XO(w);
    // In opcode group 19 these are the branch to LR, the return from interrupt and the branch to
    // CTR. Condition-register logic and isync share the group and must not end a block.
    return xo == 16 || xo == 50 || xo == 528;
  }
  return true;
}

// A direct call whose target starts no sequence runs uninstrumented code
// and returns: the block goes on after it.
bool callIntoUninstrumented(DemuxAddressSpace* as, uint64_t pc, uint32_t w) {
  return isRelativeCall(w) && w != 0x48000005 && !sequenceStartsAt(as, branchTarget(pc, w));
}

// An unreadable word counts as a branch, which makes the scans in both directions stop there
// instead of running on through unmapped code.
bool isBranch(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  if (!rd(as, pc, w)) return true;
  if (branchCandidate(w)) {
    if (callIntoUninstrumented(as, pc, w)) return false;
    if (glueStartsAt(as, pc)) return false;
    return true;
  }
  // A branch to the next word normally changes nothing, so it counts only when li r17 with 273 or
  // 276 follows it, the constants that open a kind 3 sequence.
  if (w == 0x48000004 || w == 0x48000005) {
    uint32_t n = 0;
    return rd(as, pc + 4, n) && (n == 0x3A200111 || n == 0x3A200114);
  }
  return false;
}

bool isUnconditionalBranch(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  if (!rd(as, pc, w)) return true;
  // The field read by RT is the BO field in a conditional branch, and 20 there means "branch
  // always": 0x4E800020, a plain return, gives 20. In other instructions the field is a register
  // number, so the answer is meant for words known to be branches.
  return ((w >> 26) & 0x3B) == 0x12 || RT(w) == 20;
}

// A conditional branch directly followed by another branch forms a pair, and the block ends at the
// second. With bc at 0x100 and b at 0x104, the answer is false for 0x100 and true for 0x104.
bool isEndOfBasicBlock(DemuxAddressSpace* as, uint64_t pc) {
  return isBranch(as, pc) && (isUnconditionalBranch(as, pc) || !isBranch(as, pc + 4));
}

// Looks for an instrumentation store directly followed by the program store it belongs to,
// starting within five words of pc. On success, width is that of the program store. Both outputs
// are cleared first, so they read 0 after a failure at any point.
bool fragmented(DemuxAddressSpace* as, uint64_t pc, int32_t* width, int32_t* words,
                int32_t depth) {
  if (width != nullptr) *width = 0;
  if (words != nullptr) *words = 0;
  uint64_t s = 0;
  bool found = false;
  for (int32_t i = 0; i < 5; ++i) {
    if (storeWidth(as, pc + 4 * static_cast<uint64_t>(i)) != 0) {
      s = pc + 4 * static_cast<uint64_t>(i);
      found = true;
      break;
    }
  }
  if (!found) return false;
  int32_t D = 0;
  // The search stops at the first store of either sort. If that is a program store, nothing was
  // recorded ahead of it and the pattern fails.
  if (!instrStore(as, s, &D)) return false;
  const uint64_t e = s + 4;
  const int32_t f = storeWidth(as, e);
  const int32_t W = demux_dtrace_word_size;
  if (f == 0 || instrStore(as, e, nullptr)) {
    // With 4-byte DTrace words an 8-byte store needs several instrumentation stores before it.
    // Each level of depth allows one more in front and takes one off the count: the innermost
    // level reports 3 words, the next one out 2.
    int32_t iw = 0;
    int32_t iwords = 0;
    if (depth > 0 && fragmented(as, e, &iw, &iwords, depth - 1) && iw == 8 && W == 4) {
      if (width != nullptr) *width = 8;
      if (words != nullptr) *words = iwords - 1;
      return true;
    }
    return false;
  }
  // When the program store is as wide as a DTrace word, the value recorded before it must come
  // from r16. A store of another register that happens to stand there is not accepted.
  if (f == W && D != 16) return false;
  if (width != nullptr) *width = f;
  if (words != nullptr) *words = (W == 4 && f == 8) ? 3 : 1;
  return true;
}

// Recognises a volatile record from several positions within it and returns its control code, or
// 0. Because controlWord accepts the li or its store, each offset below covers two places. The
// mfcr form, for example, has mfcr at pc, a store at pc + 4, the li at pc + 8 and its store at pc
// + 12.
uint32_t separatedVolatile(DemuxAddressSpace* as, uint64_t pc) {
  const bool speFlag = g_features.signalProcessing;
  const uint32_t b = controlWord(as, pc + 8);
  if (isVolatileCode(b) && wordIs(as, pc, kMfcrR17) && instrStore(as, pc + 4, nullptr)) return b;
  if (speFlag && b == 358 && instrStore(as, pc, nullptr)) return 358;
  const uint32_t c = controlWord(as, pc + 4);
  if (instrStore(as, pc, nullptr) && (isVolatileCode(c) || (c >= 336 && c <= 341))) return c;
  const uint32_t d = controlWord(as, pc);
  if (isVolatileCode(d) || (d >= 336 && d <= 341) || d == 358) return d;
  uint32_t w = 0;
  if (speFlag && rd(as, pc, w) && isEvmergehiR17(w) && controlWord(as, pc + 12) == 358) return 358;
  return 0;
}

// Walks back one word at a time until a sequence is found. If the word before ends another block
// or can't be read, the walk gives up with 0, so callers must treat 0 as "no start found".
uint64_t blockStart(DemuxAddressSpace* as, uint64_t pc) {
  uint64_t cur = pc;
  for (;;) {
    Sequence s = detectSequence(as, cur, false);
    if (s.kind != 0) return s.start;
    uint32_t w = 0;
    if (!rd(as, cur - 4, w) || isEndOfBasicBlock(as, cur - 4)) return 0;
    cur -= 4;
  }
}

// Both halves must be written together, or a step across a 4 GB boundary would leave a stale high
// half.
void setPc(uint32_t* regs, uint64_t pc) {
  regs[kPcSlot] = static_cast<uint32_t>(pc);
  regs[kPcHigh] = static_cast<uint32_t>(pc >> 32);
}

// --- the operations ---

uint64_t PreviousPC(uint64_t pc) { return pc - 4; }
uint64_t NextPC(uint64_t pc) { return pc + 4; }

// The operations that read code but take no address space use dt_current_as, so it must be set to
// the space that pc belongs to before they are called.
bool IsInstrumentationStoreWithSourceReg(uint64_t pc, int32_t* reg) {
  return instrStore(dt_current_as, pc, reg);
}

// Only the target field is compared, so the answer is useful for a word already known to be a
// load.
bool IsInstrumentationLoad(uint64_t pc) {
  uint32_t w = 0;
  return rd(dt_current_as, pc, w) && (RT(w) == 16 || RT(w) == 17);
}

bool FragmentedStoreInstrumentationInternal_(uint64_t pc, int32_t* width, int32_t* words,
                                             int32_t depth) {
  return fragmented(dt_current_as, pc, width, words, depth);
}

// Returns the width of a program store at pc whose record has already been written, or 0. The
// evidence lies in the word before: a time-base read for a store-conditional, or else an
// instrumentation store that is not part of a block entry.
int32_t StoreHasntHappenedYet(uint64_t pc) {
  DemuxAddressSpace* as = dt_current_as;
  const int32_t w = storeWidth(as, pc);
  if (w == 0 || instrStore(as, pc, nullptr)) return 0;
  if (timeBaseAt(as, pc - 4) && conditionalStore(as, pc) != 0) return w;
  if (instrStore(as, pc - 4, nullptr) && detectSequence(as, pc - 4, false).kind == 0) {
    const uint32_t cw = controlWord(as, pc - 4);
    if (cw == 0 || (cw >= 320 && cw <= 326)) return w;
  }
  return 0;
}

// True when pc is an instrumentation store that does not itself sit right before the program
// store, while the search from pc + 4 finds one that does. Widths of 1 and 2 are refused. A depth
// of 0 keeps both searches to the adjacent pattern.
bool PreimageLoaded(uint64_t pc, int32_t* width) {
  DemuxAddressSpace* as = dt_current_as;
  if (!instrStore(as, pc, nullptr)) return false;
  if (fragmented(as, pc, nullptr, nullptr, 0)) return false;
  int32_t d = 0;
  if (!fragmented(as, pc + 4, &d, nullptr, 0) || d < 4) return false;
  if (width != nullptr) *width = d;
  return true;
}

uint32_t DetectControlWordInstrumentation(uint64_t pc) { return controlWord(dt_current_as, pc); }

uint32_t DetectSeparatedVolatile(uint64_t pc) { return separatedVolatile(dt_current_as, pc); }

uint32_t DetectVolatile(uint64_t pc) {
  DemuxAddressSpace* as = dt_current_as;
  if (timeBaseAt(as, pc)) return 352;
  if (conditionalStore(as, pc) != 0) return 367;
  const uint32_t r = separatedVolatile(as, pc + 4);
  // A separated record is reported at the word just before it: the test must hold at pc + 4 and
  // fail at pc. Without the second half, one record would be reported at several addresses.
  if (r != 0 && separatedVolatile(as, pc) == 0) return r;
  return 0;
}

bool DetectLargeVolatileLoad(uint64_t pc) {
  DemuxAddressSpace* as = dt_current_as;
  const uint32_t next = controlWord(as, pc + 4);
  // A control word seen from pc + 4 but not from pc puts pc on the instruction just ahead of the
  // li, so each match belongs to one address.
  return controlWord(as, pc) == 0 && next >= 353 && next <= 357;
}

int32_t DetectBasicBlockPrologue(uint64_t pc, uint64_t* start) {
  Sequence s = detectSequence(dt_current_as, pc, false);
  if (s.kind != 0 && start != nullptr) *start = s.start;
  return s.kind;
}

int32_t IsConditionalStore(DemuxAddressSpace* as, uint64_t pc) { return conditionalStore(as, pc); }

int32_t GetConditionalStoreDest(DemuxAddressSpace*, uint64_t) { return kCrSlot; }

// Bit 29 is the EQ bit of CR0, which a store-conditional sets on success. A status of 0x20000000
// gives true and 0 gives false.
bool DidConditionalStoreSucceed(uint64_t status) { return ((status >> 29) & 1) != 0; }

bool IsEndOfBasicBlock(uint64_t pc) { return isEndOfBasicBlock(dt_current_as, pc); }

bool IsUnconditionalBranchAndLinkToImmediate(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  // The AA bit is outside the mask, so a call to an absolute address counts as well, unlike in
  // isRelativeCall.
  return rd(as, pc, w) && (w & 0xEC000001) == 0x48000001;
}

int32_t GetVolatileDestinationRegister(DemuxAddressSpace* as, uint64_t pc) {
  if (conditionalStore(as, pc) != 0) return kCrSlot;
  uint32_t w = 0;
  if (!rd(as, pc, w)) return -1;
  const uint32_t xo = XO(w);
  // The unsigned addition wraps and turns the range 0xC0000000 to 0xCFFFFFFF, primary opcodes 48
  // to 51, into one comparison. The mask 0x39F does the same for the indexed loads 535, 567, 599
  // and 631.
  const bool floatLoad = (w + 0x40000000u) <= 0x0FFFFFFFu ||
                         (isOp31(w) && ((xo & 0x39F) == 0x217 || xo == 607 || xo == 803));
  // Each floating-point register takes two slots from 32 on: f0 maps to 32, f1 to 34 and f31 to
  // 94.
  return floatLoad ? static_cast<int32_t>(RT(w) * 2 + 32) : static_cast<int32_t>(RT(w));
}

// The target is written for a relative call even when the answer is false. The branch to the next
// word is refused, since it enters no other code.
bool PCIsBranchToUninstrumentedCode(DemuxAddressSpace* as, uint64_t pc, uint64_t* target) {
  uint32_t w = 0;
  if (!rd(as, pc, w) || !isRelativeCall(w) || w == 0x48000005) return false;
  const uint64_t t = branchTarget(pc, w);
  if (target != nullptr) *target = t;
  return detectSequence(as, t, false).kind == 0;
}

int32_t IsStore(uint64_t pc) { return storeWidth(dt_current_as, pc); }

uint64_t EndOfBasicBlock(uint64_t start, uint64_t limit) {
  DemuxAddressSpace* as = dt_current_as;
  uint64_t end = start;
  for (uint64_t r = start;; r += 4) {
    uint32_t w = 0;
    if (!rd(as, r, w)) {
      end = r;
      break;
    }
    // The sequence at start opens this very block, so it must not end the scan. A later one opens
    // the next block, and the word before it is the last of this one.
    if (r != start && sequenceStartsAt(as, r)) return r - 4;
    if (branchCandidate(w) && !callIntoUninstrumented(as, r, w) && !glueStartsAt(as, r)) {
      end = r;
      break;
    }
    if (r + 4 == limit) {
      end = r;
      break;
    }
  }
  // The scan stops at the first branch, which may be the conditional half of a pair; then the
  // second half is taken in. With bc at 0x100, b at 0x104 and a distant limit, the result is
  // 0x104. The step is not made when limit lies one or two words past end.
  if (!isEndOfBasicBlock(as, end) && limit != end + 4 && limit != end + 8) end += 4;
  return end;
}

uint64_t PCBeforeBranchPair(uint64_t pc, uint64_t next) {
  DemuxAddressSpace* as = dt_current_as;
  // An unconditional branch does not fall through. If control went on to pc + 4 from the second of
  // two branches, the step is credited to the one before it: for branches at 0x100 and 0x104 and a
  // next of 0x108, the result is 0x100.
  if (next == pc + 4 && isUnconditionalBranch(as, pc) && isBranch(as, pc - 4)) return pc - 4;
  return pc;
}

uint64_t StackEntryPrologueStart(uint64_t pc) {
  DemuxAddressSpace* as = dt_current_as;
  const uint64_t s = blockStart(as, pc - 4);
  if (s != 0 && detectSequence(as, s, false).kind == 3) return s;
  return 0;
}

uint64_t BlockStartFromPC(DemuxAddressSpace* as, uint64_t pc, void*, void*) {
  return blockStart(as, pc);
}

// Scans the block from its start for a write to the stack pointer r1. An add yields its amount; a
// register move yields 1, because the amount can't be read from the word. Without control word 274
// ahead of it, the change counts only if it comes before pc: with addi r1,r1,32 at 0x110, the
// result is 32 for pc 0x114 and 0 for 0x110.
int32_t FunctionEpilogueSPAdjustmentFromPC(uint64_t pc) {
  DemuxAddressSpace* as = dt_current_as;
  const uint64_t start = blockStart(as, pc);
  if (start == 0) return 0;
  bool met274 = false;
  int32_t adjustment = 0;
  uint64_t at = 0;
  for (uint64_t r = start;; r += 4) {
    uint32_t w = 0;
    if (!rd(as, r, w) || isEndOfBasicBlock(as, r)) break;
    if (controlWord(as, r) == 274) met274 = true;
    if (adjustment == 0) {
      if (isAddi(w) && RT(w) == 1 && SI(w) > 0) {
        adjustment = SI(w);
        at = r;
      } else if (isMr(w) && RA(w) == 1) {
        adjustment = 1;
        at = r;
      }
    }
    if (adjustment != 0 && !met274) return at < pc ? adjustment : 0;
  }
  // Once 274 has been met, the position of pc no longer matters, and a block without a visible
  // change still gives 1.
  if (!met274) return 0;
  return adjustment != 0 ? adjustment : 1;
}

// The condition register's bit in the bitmap is found from slot 97: word 3 of the bitmap, bit 1.
// Without a register state, the answer rests on the code alone.
bool BranchLikelyToDiverge(DemuxAddressSpace* as, uint64_t pc, uint64_t target, void*,
                           const uint32_t* regs) {
  if (timeBaseAt(as, pc + 4) || !sequenceStartsAt(as, target)) return true;
  // A known condition register decides the branch, so simulating it may
  // leave the logged path.
  return regs != nullptr && (regs[kNumRegs + kCrSlot / 32] >> (kCrSlot % 32) & 1) != 0;
}

// True means that the instruction was dealt with here and the PC moved past it. False leaves the
// PC alone, even in the system call case, where registers have been changed.
bool SpecialSimulation(DemuxAddressSpace* as, uint32_t* regs) {
  if (regs == nullptr) return false;
  const uint64_t pc = (static_cast<uint64_t>(regs[kPcHigh]) << 32) | regs[kPcSlot];
  uint32_t w = 0;
  if (!rd(as, pc, w)) return false;
  if (w == 3 || w == 0xB8000003 || w == 0xFFFF || w == 0xFFFD) {
    setPc(regs, pc + 4);
    return true;
  }
  if (isRelativeCall(w)) {
    const uint64_t target = branchTarget(pc, w);
    if (!sequenceStartsAt(as, target)) {
      // The call is treated as if it had already returned: LR gets the return address and the PC
      // goes to the word after the call, while the registers listed for the target are marked in
      // the bitmap.
      regs[kLrSlot] = static_cast<uint32_t>(pc + 4);
      regs[kLrHigh] = static_cast<uint32_t>((pc + 4) >> 32);
      if (const int32_t* list = dt_FindBackendRegList(as, target)) {
        uint32_t* bitmap = regs + kNumRegs;
        // Numbers outside the register state are not ours to mark.
        for (; *list != -1; ++list) {
          const int32_t k = *list;
          if (k >= 0 && static_cast<uint32_t>(k) < kNumRegs) bitmap[k / 32] |= 1u << (k % 32);
        }
      }
      setPc(regs, pc + 4);
      return true;
    }
  }
  if (instrStore(as, pc, nullptr)) {
    setPc(regs, pc + 4);
    return true;
  }
  if (w == kSc) {
    // Both halves are cleared for each register: 627 goes with 0, 637 to 639 with 10 to 12, and
    // 726 and 727 with 99 and 100.
    for (uint32_t slot : {0u, 10u, 11u, 12u, 627u, 637u, 638u, 639u, 99u, 100u, 726u, 727u})
      regs[slot] = 0;
    // Keeps CR2, CR3 and CR4, the fields that the calling convention preserves, and clears the
    // other five.
    regs[kCrSlot] &= 0x00FFF000u;
    return false;
  }
  return false;
}

// Must run before stores are classified, because storeWidth and separatedVolatile read these flags
// to decide which vector and signal-processing encodings exist on the core.
int32_t SetCpuType(int32_t coreNum, int32_t coreProc) {
  g_features.signalProcessing = ppc_core_has_spe(coreNum);
  g_features.vectorStore = ppc_core_has_vector_stores(coreNum, coreProc);
  g_features.third = ppc_core_is_4xx(coreNum, coreProc);
  return coreNum;
}

// Returns the number unchanged if it is kept and -1 otherwise. Slot 724, which would be the high
// half of the condition register, is among those dropped.
int32_t MapRegister(int32_t reg) {
  const bool kept = (reg >= 0 && reg <= 100) || (reg >= 399 && reg <= 526) ||
                    (reg >= 627 && reg <= 658) || (reg >= 725 && reg <= 727) || reg == 101 ||
                    reg == 397 || reg == 398 || reg == 659 || reg == 660 || reg == 662 ||
                    reg == 723 || reg == 794 || reg == 1025 || reg >= 2364;
  return kept ? reg : -1;
}

bool HandleVolatileLoadPayload(uint64_t pc, uint32_t flags, uint64_t* value, uint64_t payload,
                               int32_t width, bool flag, uint32_t opcode) {
  uint32_t w = 0;
  if (demux_dtrace_word_size == 8 && width == 4 && rd(dt_current_as, pc, w)) {
    const uint32_t p = P(w);
    // For a single-precision load recorded in an 8-byte word, the value sits in the upper half: a
    // payload of 0x3F80000000000000 gives 0x3F800000. A false result leaves *value untouched.
    if (p == 48 || p == 49 || (isOp31(w) && (XO(w) == 535 || XO(w) == 567))) {
      if (value != nullptr) *value = payload >> 32;
      return true;
    }
  }
  if (g_features.signalProcessing && demux_dtrace_word_size == 4 && flag && opcode == 358 &&
      (flags & 4) == 0) {
    if (value != nullptr) *value = payload >> 32;
    return true;
  }
  return false;
}

uint64_t BackStepPCAdjustment(uint64_t* pc) {
  // When *pc is on the last of the three glue words, it is moved back to the first, so the group
  // is stepped over as a unit. The returned target does not depend on pc.
  if (pc != nullptr && glueStartsAt(dt_current_as, *pc - 8)) *pc -= 8;
  return dt_GetBackStepTarget();
}

bool IgnorePCBreakpoint(DemuxAddressSpace* as, uint64_t pc) {
  // Matches the second and third glue words, which the branch in the first one jumps over. The
  // first word itself is not matched.
  return glueStartsAt(as, pc - 4) || glueStartsAt(as, pc - 8);
}

// Recognises the 13-word atomic record that starts with a time-base read and a store-conditional,
// and reports how far pc has come in it. Each output pointer may be null, and outs itself may be
// null when only the answer is wanted.
bool DetectAtomicInstrumentation(uint64_t pc, const DTAtomicOuts* outs) {
  DemuxAddressSpace* as = dt_current_as;
  uint64_t s = 0;
  bool found = false;
  // The last word of the record is 48 bytes after its start, so a start farther back than that
  // can't include pc. The nearest time-base read wins.
  for (uint64_t back = 0; back <= 48; back += 4) {
    if (timeBaseAt(as, pc - back)) {
      s = pc - back;
      found = true;
      break;
    }
  }
  if (!found) return false;
  int32_t src1 = 0;
  int32_t src2 = 0;
  uint32_t w32 = 0;
  uint32_t w36 = 0;
  uint32_t w44 = 0;
  if (conditionalStore(as, s + 4) == 0 || !instrStore(as, s + 8, nullptr) ||
      !instrStore(as, s + 12, &src1) || !instrStore(as, s + 16, nullptr) ||
      !wordIs(as, s + 20, kMfcrR17) || !instrStore(as, s + 24, nullptr) ||
      !instrStore(as, s + 28, &src2) || !rd(as, s + 32, w32) || !isAddis(w32) ||
      !rd(as, s + 36, w36) || !(isAddi(w36) || (isLd(w36) && RT(w36) == 17 && RA(w36) == 17)) ||
      !instrStore(as, s + 40, nullptr) || !rd(as, s + 44, w44) || !isAddi(w44) ||
      !isAtomicCode(SI(w44)) || !instrStore(as, s + 48, nullptr))
    return false;
  // Words from the final store, counted as 0 there and negative before it. The cast to a signed
  // type must come before the division. For pc = s + 8 this is (8 - 48) / 4 = -10.
  const int64_t m = static_cast<int64_t>(pc - (s + 48)) / 4;
  if (m > 0) return false;
  if (outs == nullptr) return true;
  int32_t kind = 6;
  if (m <= -10) kind = 0;
  else if (m == -9) kind = 1;
  else if (m == -8) kind = 2;
  else if (m >= -7 && m <= -6) kind = 3;
  else if (m == -5) kind = 4;
  else if (m >= -4 && m <= -2) kind = 5;
  if (outs->kind != nullptr) *outs->kind = kind;
  if (outs->start != nullptr) *outs->start = s;
  if (outs->start_plus_8 != nullptr) *outs->start_plus_8 = s + 8;
  if (outs->store_cond != nullptr) *outs->store_cond = s + 4;
  if (outs->start_plus_8b != nullptr) *outs->start_plus_8b = s + 8;
  if (outs->source_reg1 != nullptr) *outs->source_reg1 = src1;
  if (outs->source_reg2 != nullptr) *outs->source_reg2 = src2;
  if (outs->two != nullptr) *outs->two = 2;
  // This must follow the assignments above, because it takes some of them back. While pc is still
  // at s or s + 4, the addresses are reset to 0 and the count is left unwritten.
  if (outs->count != nullptr) {
    if (m < -10) {
      // pc lies before the first store after the store-conditional.
      if (outs->start_plus_8 != nullptr) *outs->start_plus_8 = 0;
      if (outs->store_cond != nullptr) *outs->store_cond = 0;
      if (outs->start_plus_8b != nullptr) *outs->start_plus_8b = 0;
    } else {
      if (outs->status_reg != nullptr) *outs->status_reg = kCrSlot;
      *outs->count = 1;
      if (outs->beyond != nullptr) *outs->beyond = m > -10;
      if (outs->scratch_reg != nullptr) *outs->scratch_reg = m == -10 ? 17 : 0;
      if (outs->control_word != nullptr) *outs->control_word = static_cast<uint32_t>(SI(w44));
    }
  }
  return true;
}

bool ProcessBackendData(DemuxAddressSpace* as, uint32_t type, const uint32_t* words,
                        uint32_t byteLength) {
  return dt_ProcessBackendData(as, type, words, byteLength);
}

// Maps a register and a half, 0 for low and 1 for high, to a slot. A general register has its high
// half 627 slots up, so r3 uses 3 and 630. The pairs from 32 to 95 keep the high half first, so 34
// uses 35 for the low half and 34 for the high. A false result leaves *out untouched.
bool GetRegIndex(uint32_t reg, int32_t half, int32_t kind, uint32_t* out) {
  uint32_t result = 0;
  if ((reg == 97 || reg == 101 || reg == 398) && half > 0) {
    result = 103;
  } else if (kind == 1 || (reg >= 32 && reg <= 95)) {
    if (half == 0) result = reg + 1;
    else if (half == 1) result = reg;
    else return false;
  } else if (kind >= 3) {
    if (half != 0) return false;
    result = reg;
  } else if (reg >= 32 && reg != 96 && reg != 98 && reg != 99 && reg != 100) {
    // Registers from 32 up have one word only, apart from the four named here, whose high halves
    // exist in the 627 range.
    if (half != 0) return false;
    result = reg;
  } else {
    if (half == 0) result = reg;
    else if (half == 1) result = reg + kHighBase;
    else return false;
  }
  if (out != nullptr) *out = result;
  return true;
}

bool IsUnconditionalBranch(DemuxAddressSpace* as, uint64_t pc) {
  return isUnconditionalBranch(as, pc);
}

bool IsBranch(DemuxAddressSpace* as, uint64_t pc) { return isBranch(as, pc); }

uint64_t CountInstructions(DemuxAddressSpace*, uint64_t from, uint64_t to) {
  // The instruction at "to" is not counted. The subtraction is unsigned, so "from" must not lie
  // above "to".
  return (to - from) / 4;
}

// Inside a kind 1 sequence the word before belongs to the same entry, so the depth can't differ.
// At its first word the answer is true unless a system call stands just before.
bool PreviousPCCouldBeAtDifferentStackDepth(uint64_t pc) {
  DemuxAddressSpace* as = dt_current_as;
  Sequence s = detectSequence(as, pc, false);
  if (s.kind != 1) return true;
  if (s.start != pc) return false;
  return !wordIs(as, pc - 4, kSc);
}

// Landing in the middle of a sequence would run its store without the words that set up the value.
// The mflr form is refused even at its first word, because r17 is then loaded from whatever LR
// holds at that moment.
bool IsDangerousPcChangeDest(uint64_t pc) {
  DemuxAddressSpace* as = dt_current_as;
  int32_t reg = 0;
  if (demux_dtrace_word_size == 8 && wordIs(as, pc, kMflrR17) && instrStore(as, pc + 4, &reg) &&
      reg == 17)
    return true;
  Sequence s = detectSequence(as, pc, true);
  return s.kind != 0 && s.start != pc;
}

uint64_t CallAddressFromFEEDescriptor(uint64_t descriptor) { return descriptor; }
uint64_t DeferredDescriptorTarget(uint64_t descriptor) { return descriptor + 8; }
uint64_t DeferredBlockNextPC(uint64_t pc) { return pc + 8; }
// True up to seven words after a, and also when b lies before a: for a = 0x100, b = 0x11C passes
// and 0x120 does not.
bool IsDeferredStoreAfter(uint64_t a, uint64_t b) { return a + 28 >= b; }

}  // namespace

// The caller gets a copy, so a later SetCpuType does not show in a result already taken.
PpcCoreFeatures ppcCurrentCoreFeatures() { return g_features; }

// The PowerPC back end's operations, in the record's order; a null slot is
// an operation this architecture does not provide.
static const DTArchOps kPpcOps = {
    .regTable = kRegTable,
    .numRegs = kNumRegs,
    .regStateWords = 2440,
    .tempRegsBlock = 0,
    .eatLimit = 0,
    .eatsBeforeStore = 0,
    .wrappedBlockWords = 0,
    .callStackDelta = 0,
    .volatileInline = 0,
    .patchBlocks = 0,
    .PreviousPC = PreviousPC,
    .NextPC = NextPC,
    .IsInstrumentationStoreWithSourceReg = IsInstrumentationStoreWithSourceReg,
    .IsInstrumentationLoad = IsInstrumentationLoad,
    .FragmentedStoreInstrumentationInternal_ = FragmentedStoreInstrumentationInternal_,
    .StoreHasntHappenedYet = StoreHasntHappenedYet,
    .PreimageLoaded = PreimageLoaded,
    .DetectControlWordInstrumentation = DetectControlWordInstrumentation,
    .DetectSeparatedVolatile = DetectSeparatedVolatile,
    .DetectVolatile = DetectVolatile,
    .DetectLargeVolatileLoad = DetectLargeVolatileLoad,
    .DetectBasicBlockPrologue = DetectBasicBlockPrologue,
    .IsConditionalStore = IsConditionalStore,
    .GetConditionalStoreDest = GetConditionalStoreDest,
    .DidConditionalStoreSucceed = DidConditionalStoreSucceed,
    .IsEndOfBasicBlock = IsEndOfBasicBlock,
    .IsUnconditionalBranchAndLinkToImmediate = IsUnconditionalBranchAndLinkToImmediate,
    .GetVolatileDestinationRegister = GetVolatileDestinationRegister,
    .PCIsBranchToUninstrumentedCode = PCIsBranchToUninstrumentedCode,
    .IsStore = IsStore,
    .EndOfBasicBlock = EndOfBasicBlock,
    .PCBeforeBranchPair = PCBeforeBranchPair,
    .StackEntryPrologueStart = StackEntryPrologueStart,
    .BlockStartFromPC = BlockStartFromPC,
    .IsInstrumentedPC = nullptr,
    .FunctionEpilogueSPAdjustmentFromPC = FunctionEpilogueSPAdjustmentFromPC,
    .BranchLikelyToDiverge = BranchLikelyToDiverge,
    .SpecialSimulation = SpecialSimulation,
    .SetCpuType = SetCpuType,
    .InstrumentationSequenceStart = nullptr,
    .InstrumentationSequenceEnd = nullptr,
    .MapRegister = MapRegister,
    .RegisterRangeWritten = nullptr,
    .HandleVolatileLoadPayload = HandleVolatileLoadPayload,
    .BackStepPCAdjustment = BackStepPCAdjustment,
    .IgnorePCBreakpoint = IgnorePCBreakpoint,
    .DetectAtomicInstrumentation = DetectAtomicInstrumentation,
    .ProcessBackendData = ProcessBackendData,
    .GetRegIndex = GetRegIndex,
    .SaveRestoreRegisters = nullptr,
    .IsUnconditionalBranch = IsUnconditionalBranch,
    .IsBranch = IsBranch,
    .CountInstructions = CountInstructions,
    .PreviousPCCouldBeAtDifferentStackDepth = PreviousPCCouldBeAtDifferentStackDepth,
    .IsDangerousPcChangeDest = IsDangerousPcChangeDest,
    .DTraceEatCountAtPC = nullptr,
    .CallAddressFromFEEDescriptor = CallAddressFromFEEDescriptor,
    .VerifySimulatedRegisters = nullptr,
    .IsStreamStartInstruction = nullptr,
    .DeferredDescriptorTarget = DeferredDescriptorTarget,
    .DeferredBlockNextPC = DeferredBlockNextPC,
    .IsDeferredStoreAfter = IsDeferredStoreAfter,
    .IsStoreAndBranchFromDeferred = nullptr,
    .DeferredMoveSource = nullptr,
    .StorePreimageIsSegmented = nullptr,
};

// Must run before anything goes through dt_arch_ops for this target. It leaves the core features
// alone; those come from SetCpuType. The record is static, so the pointer stays valid.
void ta_dt_arch_ppc_init() {
  // The whole record is replaced: nothing of an earlier target's back end
  // stays behind as this one's.
  dt_arch_ops = &kPpcOps;
}
