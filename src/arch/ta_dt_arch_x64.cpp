// The x86-64 back end's operations: every question about instrumented x86-64
// code is answered from the decoded instruction records and cached blocks
// (x64_blocks.h), mostly by recognising the shapes the compiler gives its
// instrumentation: marker prefixes (cs, ss, es, ds) on each instrumentation
// instruction, the DTrace pointer in r14 and scratch registers r15 and r13.
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "arch/ta_dt_arch_x64.h"
#include "arch/x64_blocks.h"
#include "arch/x86_mnemonics.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"

namespace {

// Works out what instrumented x86-64 code is doing at a given pc by comparing the instructions
// around it with known shapes. Most operations look up the record at pc, follow its prev and next
// links within one block and test marker, mnemonic and register slots, while the sequence bounds
// come from raw code bytes. The simulation operations read and change a caller's array of 32-bit
// register words; saving and restoring share g_save, so a save has to come before its restore.
// Callers reach the operations through dt_arch_ops, which the init function at the end points at
// kX64Ops.
constexpr uint64_t kMinus7 = static_cast<uint64_t>(-7);
constexpr uint64_t kMinus8 = static_cast<uint64_t>(-8);

// Pairs of state slots. Slots are numbered four to a register group, so 36 and 37 are the two
// words of rip (group 9) and 324 and 325 those of r14 (group 81).
const DTArchRegPair kRegTable[5] = {{36, 37}, {328, 329}, {48, 49}, {324, 325}, {562, 564}};

DemuxAddressSpace* cur() { return dt_CurrentAddressSpace(); }
// Lets an operation take null for the current address space. Operations that skip this call hand
// their argument on as it is.
DemuxAddressSpace* orCur(DemuxAddressSpace* as) { return as != nullptr ? as : cur(); }

X64Inst* find(uint64_t pc) { return x64FindInstruction(cur(), pc); }

// Accepts null, so callers can test a neighbour such as i->prev or n->next without checking first
// that the block goes on that far.
bool is(const X64Inst* i, int32_t mnemonic) { return i != nullptr && i->mnemonic == mnemonic; }
bool isCompareExchange(const X64Inst* i) {
  return is(i, X86_MN_cmpxchg) || is(i, X86_MN_cmpxchg8b);
}
// lea d(%r14),%r14
bool isDTracePointerAdvance(const X64Inst* i) {
  return is(i, X86_MN_lea) && i->srcReg == X64_SLOT_R14 && i->dstReg == X64_SLOT_R14;
}
// For a store, dstReg is the base register of the address written, so this asks where the value
// goes and not which register changes.
bool isStoreOffDTracePointer(const X64Inst* i) {
  return i != nullptr && x64IsStore(i) && i->dstReg == X64_SLOT_R14;
}
// mov $value,%r15: the start of an instrumentation sequence.
bool isSequenceStartMove(const X64Inst* i, uint64_t value) {
  return is(i, X86_MN_mov) && i->srcReg == X64_SLOT_NONE && i->dstReg == X64_SLOT_R15 &&
         i->imm == value;
}
// movq $0x111,(%r14): the marker record.
bool isMarkerRecordMove(const X64Inst* i) {
  return is(i, X86_MN_mov) && i->srcReg == X64_SLOT_NONE && i->dstReg == X64_SLOT_R14 &&
         i->imm == 0x111;
}
// lea -7(%rip),%r15: the block-entry record's address.
bool isBlockEntryLea(const X64Inst* i) {
  return is(i, X86_MN_lea) && i->srcReg == X64_SLOT_RIP && i->dstReg == X64_SLOT_R15 &&
         i->disp == kMinus7;
}

// The last instruction of the block that starts below pc; 0 when none.
uint64_t lastStartBelow(const X64Block* b, uint64_t pc) {
  // Going from the end makes the first hit the nearest start. With instructions at 0x10, 0x13 and
  // 0x18, a pc of 0x15 gives 0x13, and a pc of 0x10 gives 0 because the start must lie strictly
  // below.
  for (const X64Inst* i = b->last; i != nullptr; i = i->prev)
    if (i->pc < pc) return i->pc;
  return 0;
}

// --- sequence templates (a zero byte matches any byte) ---

const uint8_t kControlWordTemplate[13] = {0x2E, 0x49, 0xC7, 0x06, 0x00, 0x00, 0x00,
                                          0x00, 0x2E, 0x4D, 0x8D, 0x76, 0x08};
const uint8_t kBlockEntryTemplate[17] = {0x2E, 0x4C, 0x8D, 0x3D, 0x00, 0xFF, 0xFF, 0xFF, 0x2E,
                                         0x4D, 0x89, 0x3E, 0x2E, 0x4D, 0x8D, 0x76, 0x08};
const uint8_t kSsSequenceEnd[4] = {0x36, 0x0F, 0x1F, 0x41};
const uint8_t kEsSequenceEnd[6] = {0x26, 0x0F, 0x1F, 0x40, 0x00, 0x26};

constexpr int32_t kEsSearchRange = 255;
constexpr int32_t kSsSearchRange = 64;

bool readByte(DemuxAddressSpace* as, uint64_t address, uint8_t& b) {
  return x64ReadCode(as, address, &b, 1) == 1;
}

// Whether the template matches at address; unreadable bytes never match.
bool templateMatches(DemuxAddressSpace* as, uint64_t address, const uint8_t* t, int32_t length) {
  uint8_t bytes[32];
  if (length > static_cast<int32_t>(sizeof bytes)) return false;
  // A short read counts as no match, so a template that runs over the end of readable code is
  // refused whole.
  if (x64ReadCode(as, address, bytes, length) != length) return false;
  for (int32_t k = 0; k < length; ++k)
    if (t[k] != 0 && t[k] != bytes[k]) return false;
  return true;
}

// The half-open range [start, end) of one sequence. Both addresses are zero unless found is set.
struct Bounds {
  bool found;
  uint64_t start;
  uint64_t end;
};

}  // namespace

// Tests address itself first and then one byte lower each time, so the match nearest to address
// wins. A range of 0 tests address alone. An unreadable byte ends the search with false instead of
// being skipped, and found is written only on success.
bool x64FindPatternBackward(DemuxAddressSpace* as, uint64_t address, const uint8_t* pattern,
                            int32_t length, int32_t range, uint64_t* found) {
  if (pattern == nullptr || length <= 0 || found == nullptr) return false;
  // The second condition stops the subtraction below from wrapping when address is smaller than
  // range.
  for (int32_t back = 0; back <= range && static_cast<uint64_t>(back) <= address; ++back) {
    uint64_t a = address - static_cast<uint64_t>(back);
    uint8_t b = 0;
    if (!readByte(as, a, b)) return false;
    // The first byte has to match exactly, even if it is zero; the zero wildcard works from the
    // second byte on.
    if (b != pattern[0]) continue;
    uint8_t rest[64];
    if (length - 1 > static_cast<int32_t>(sizeof rest)) return false;
    if (x64ReadCode(as, a + 1, rest, length - 1) != length - 1) return false;
    bool same = true;
    for (int32_t k = 1; k < length && same; ++k)
      same = pattern[k] == 0 || pattern[k] == rest[k - 1];
    if (same) {
      *found = a;
      return true;
    }
  }
  return false;
}

namespace {

// The byte at pc chooses the method: 0x2E tries fixed templates, 0x26 searches backward for the
// head of the sequence, and 0x36 searches forward for its end. Any other byte means pc is in no
// sequence, so a pc on an unmarked instruction gets no bounds.
Bounds findSequence(DemuxAddressSpace* as, uint64_t pc) {
  Bounds none{false, 0, 0};
  uint8_t first = 0;
  if (!readByte(as, pc, first)) return none;
  if (first == 0x2E) {
    struct Template {
      const uint8_t* bytes;
      int32_t length;
      int32_t starts[3];
      int32_t nstarts;
    } templates[2] = {{kControlWordTemplate, 13, {0, 8, 0}, 2},
                      {kBlockEntryTemplate, 17, {0, 8, 12}, 3}};
    for (const Template& t : templates)
      for (int32_t k = 0; k < t.nstarts; ++k) {
        // Each listed start is a guess at how far into the template pc stands. For pc 0x1008 and
        // offset 8 the 13-byte template is tested at 0x1000, and a match gives the range 0x1000 to
        // 0x100D.
        uint64_t s = static_cast<uint64_t>(t.starts[k]);
        if (pc < s || !templateMatches(as, pc - s, t.bytes, t.length)) continue;
        return {true, pc - s, pc - s + static_cast<uint64_t>(t.length)};
      }
    return none;
  }
  if (first == 0x26) {
    uint64_t a = 0;
    if (!x64FindPatternBackward(as, pc, kEsSequenceEnd, 6, kEsSearchRange, &a)) return none;
    uint8_t d = 0;
    // The open byte of the pattern holds the length of the sequence. Found at 0x1000 with 0x30 in
    // that byte, the sequence covers 0x1000 to 0x102F, and a pc of 0x1030 or above belongs to
    // none.
    if (!readByte(as, a + 4, d)) return none;
    if (pc < a + d) return {true, a, a + d};
    return none;
  }
  if (first == 0x36) {
    int32_t matched = 0;
    // The whole end pattern has to lie within the 64 bytes that begin at pc; otherwise the loop
    // runs out and no bounds are given.
    for (int32_t k = 0; k < kSsSearchRange; ++k) {
      uint64_t a = pc + static_cast<uint64_t>(k);
      uint8_t b = 0;
      if (!readByte(as, a, b)) return none;
      if (b == kSsSequenceEnd[matched]) {
        ++matched;
      } else {
        // The pattern's first byte occurs nowhere else in it, so after a mismatch the byte at hand
        // can only begin a new attempt. The bytes 36 0F 36 0F 1F 41 take matched through 1, 2, 1,
        // 2, 3, 4.
        matched = b == kSsSequenceEnd[0] ? 1 : 0;
      }
      if (matched < 4) continue;
      // Here a is the last byte of the pattern, so a - 3 is its first and the end of the sequence.
      // The byte after the pattern holds the length: a pattern at 0x1040 followed by 0x30 gives
      // the range 0x1010 to 0x1040.
      uint64_t e = a - 3;
      uint8_t x = 0;
      if (!readByte(as, a + 1, x)) return none;
      // A pc on the end pattern itself is already outside the sequence.
      if (pc < e) return {true, e - x, e};
      return none;
    }
  }
  return none;
}

// --- the sequence step matcher ---

// Register groups: a slot divided by four.
constexpr int32_t kRdx = 5, kRax = 7, kRip = 9, kR13 = 80, kR14 = 81, kNoReg = 136, kAny = -1;

}  // namespace

// Matches one instruction and moves the cursor to the next, so calls can be chained in program
// order. A mismatch leaves the cursor where it was, which lets a caller try another form. The last
// instruction of a block never counts as a match: the cursor becomes null and the result is false,
// and a further call with that null cursor also returns false.
bool x64MatchSequenceStep(const X64Inst*& cursor, uint8_t marker, int32_t mnemonic,
                          int32_t srcGroup, int32_t dstGroup, uint64_t disp) {
  const X64Inst* i = cursor;
  if (i == nullptr || i->marker != marker || i->mnemonic != mnemonic) return false;
  if (srcGroup != kAny && i->srcReg != 4 * srcGroup) return false;
  if (dstGroup != kAny && i->dstReg != 4 * dstGroup) return false;
  // The displacement is compared only when at least one register group was named, so steps that
  // pass kAny twice accept whatever displacement the instruction has.
  if ((srcGroup != kAny || dstGroup != kAny) && i->disp != disp) return false;
  cursor = i->next;
  return cursor != nullptr;
}

namespace {

// --- the operations ---

// The last instruction of the block that ends exactly at pc; 0 when none.
uint64_t lastOfBlockEndingAt(DemuxAddressSpace* as, uint64_t pc) {
  // Asking for pc - 1 finds the block before pc even when another block starts at pc.
  X64Block* b = pc != 0 ? x64LookupBlock(as, pc - 1) : nullptr;
  if (b == nullptr || b->end < pc) return 0;
  if (b->end == pc) return b->last->pc;
  // The block runs on past pc, so the nearest instruction start below pc inside it is the answer.
  return lastStartBelow(b, pc);
}

// Uses the prev link when an instruction starts at pc, and the nearest lower start when pc falls
// inside a block but between starts. At the first instruction of a block it crosses into the block
// that ends there. A result of 0 means there is no predecessor.
uint64_t PreviousPC(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  if (X64Inst* i = x64FindInstruction(as, pc)) {
    if (i->prev != nullptr) return i->prev->pc;
    // Nothing leads into a block's marker record or sequence start.
    if (isMarkerRecordMove(i) || isSequenceStartMove(i, 0x114)) return 0;
    return lastOfBlockEndingAt(as, pc);
  }
  if (X64Block* b = x64LookupBlock(as, pc)) return lastStartBelow(b, pc);
  // Nothing at pc (the end of the text, or code no block start reaches):
  // a block may still end there.
  return lastOfBlockEndingAt(as, pc);
}

// Within known blocks the answer comes from the records; elsewhere one instruction is decoded for
// its length. An instruction at pc gives pc plus its length, without checking that anything is
// known at that address.
uint64_t NextPC(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  if (X64Inst* i = x64FindInstruction(as, pc)) {
    if (x64Length(i) == 0) x64Panic("bad nextpc");
    return pc + static_cast<uint64_t>(x64Length(i));
  }
  if (X64Block* b = x64LookupBlock(as, pc)) {
    // No instruction starts at pc, so this looks for the first start above it. With starts 0x10,
    // 0x13 and 0x18, a pc of 0x14 gives 0x18, while a pc of 0x19 lies beyond the last start and
    // panics.
    const X64Inst* i = b->last;
    while (i->prev != nullptr && i->prev->pc > pc) i = i->prev;
    if (i->pc < pc) x64Panic("bad nextpc");
    return i->pc;
  }
  X64Inst* d = x64DecodeInstruction(as, pc);
  if (d == nullptr) return 0;
  // The decoded record belongs to this function, so its length is taken before it is freed.
  uint64_t next = pc + static_cast<uint64_t>(x64Length(d));
  x64FreeInstructions(d);
  if (next < pc) x64Panic("bad nextpc");
  return next;
}

// Here pc names the lea that moves r14, not the store, which is the instruction before it. A store
// of an immediate has no source register and reports -1.
bool IsInstrumentationStoreWithSourceReg(uint64_t pc, int32_t* reg) {
  X64Inst* i = find(pc);
  if (!is(i, X86_MN_lea) || i->dstReg != X64_SLOT_R14 || !isStoreOffDTracePointer(i->prev))
    return false;
  if (reg != nullptr) *reg = i->prev->srcReg == X64_SLOT_NONE ? -1 : i->prev->srcReg;
  return true;
}

bool IsInstrumentationLoad(uint64_t pc) {
  X64Inst* i = find(pc);
  return i != nullptr && x64IsLoad(i) && i->dstReg == X64_SLOT_R15;
}

bool FragmentedStoreInstrumentationInternal_(uint64_t, int32_t*, int32_t*, int32_t) {
  return false;
}

// Returns the size of the program's own store when pc stands on it and its instrumentation comes
// just before, so memory still holds the old value. The store is either a compare-exchange inside
// an ss-marked run or a store not based on r14 that follows the es-marked lea into r14.
int32_t StoreHasntHappenedYet(uint64_t pc) {
  X64Inst* i = find(pc);
  if (i == nullptr) return 0;
  const X64Inst* p = i->prev;
  if (i->marker == 0x36 && isCompareExchange(i) && p != nullptr && p->marker == 0x36)
    return i->size;
  if (x64IsStore(i) && i->dstReg != X64_SLOT_R14 && p != nullptr && p->marker == 0x26 &&
      is(p, X86_MN_lea) && p->dstReg == X64_SLOT_R14)
    return i->size;
  return 0;
}

uint32_t DetectControlWordInstrumentation(uint64_t pc) {
  // Results of zero or less are folded into 0, the caller's sign that no record is here.
  int32_t v = x64MatchInstrumentationStore(find(pc), false, 0x2E, false);
  return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// The volatile-access opcode an ss-marked instruction belongs to, or 0.
uint32_t volatileKind(const X64Inst* i) {
  if (i == nullptr || i->marker != 0x36) return 0;
  while (isStoreOffDTracePointer(i)) i = i->next;
  int32_t v = x64MatchInstrumentationStore(i, false, 0x36, true);
  // Accepts 336 to 341, 352 to 357, 367 and 380. Another opcode, such as 376, is a match of the
  // record but not of this group, and gives 0.
  if (v == 352 || (v >= 353 && v <= 357) || v == 367 || v == 380 || (v >= 336 && v <= 341))
    return static_cast<uint32_t>(v);
  return 0;
}

uint32_t DetectSeparatedVolatile(uint64_t pc) { return volatileKind(find(pc)); }

uint32_t DetectVolatile(uint64_t pc) {
  X64Inst* i = find(pc);
  if (i == nullptr) return 0;
  if (i->marker == 0x36 && isCompareExchange(i)) return 1;
  switch (i->mnemonic) {
    case X86_MN_cpuid:
    case X86_MN_in:
    case X86_MN_rdpmc:
    case X86_MN_rdtsc:
    case X86_MN_rdtscp:
      return 1;
    default:
      break;
  }
  // An access is volatile when its record begins at the very next instruction. The record's own
  // stores are also followed by more of the record, and the test for volatileKind(i) == 0 keeps
  // them from being reported.
  if ((x64IsLoad(i) || x64IsStore(i)) && volatileKind(i) == 0 && i->next != nullptr &&
      volatileKind(i->next) != 0)
    return 1;
  return 0;
}

bool DetectLargeVolatileLoad(uint64_t) { return false; }

// Returns 1 for a block-entry record, 3 for a marker record and 0 for neither, and puts the first
// instruction's address in start. An answer from dt_BackendBasicBlockPrologue takes precedence
// over the shapes tested here.
int32_t DetectBasicBlockPrologue(uint64_t pc, uint64_t* start) {
  if (int32_t r = dt_BackendBasicBlockPrologue(pc, start)) return r;
  const X64Inst* i = find(pc);
  if (i == nullptr) return 0;
  if (isSequenceStartMove(i, 0x114) || isSequenceStartMove(i, 0x115)) {
    if (start != nullptr) *start = pc;
    // These starts load a constant into r15 and are recognised only at their first instruction:
    // 0x114 is kind 3 and 0x115 is kind 1.
    return i->imm == 0x114 ? 3 : 1;
  }
  // pc may stand on any instruction of the record, so the code peels them off from the back: first
  // the advance of r14, then the store of r15, until the head is left. For a block-entry record at
  // 0x1000 with instructions at offsets 0, 8 and 12, a pc of 0x100C goes to 0x1008, then to
  // 0x1000, and returns 1.
  if (!x64IsLoad(i) && !x64IsStore(i) && isDTracePointerAdvance(i) && i->disp == 8) {
    i = i->prev;
    if (i == nullptr) return 0;
  }
  if (is(i, X86_MN_mov) && x64IsStore(i) && i->srcReg == X64_SLOT_R15 &&
      i->dstReg == X64_SLOT_R14) {
    i = i->prev;
    if (i == nullptr) return 0;
  }
  if (isBlockEntryLea(i)) {
    if (start != nullptr) *start = i->pc;
    return 1;
  }
  if (isMarkerRecordMove(i)) {
    if (start != nullptr) *start = i->pc;
    return 3;
  }
  return 0;
}

int32_t IsConditionalStore(DemuxAddressSpace* as, uint64_t pc) {
  if (pc == 0) return 0;
  return isCompareExchange(x64FindInstruction(orCur(as), pc)) ? 1 : 0;
}

// The caller must already know that a compare-exchange is at pc, since anything else panics. Both
// results are among the few numbers that MapRegister passes through outside its register groups.
int32_t GetConditionalStoreDest(DemuxAddressSpace* as, uint64_t pc) {
  X64Inst* i = x64FindInstruction(orCur(as), pc);
  if (is(i, X86_MN_cmpxchg8b)) return 30;
  if (is(i, X86_MN_cmpxchg)) return 47;
  x64Panic("Unexpected opcode in GetConditionalStoreDest");
}

// Reads two kinds of status word. With bit 0x200 set, the word is an EFLAGS image and the zero
// flag, 0x40, means success; without it, a clear bit 0 means success. So 0x246 and 0 succeed,
// while 0x202 and 1 fail.
bool DidConditionalStoreSucceed(uint64_t status) {
  if ((status & 0x200) != 0) return (status & 0x40) != 0;
  return (status & 0x1) == 0;
}

bool IsEndOfBasicBlock(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  X64Block* b = x64LookupBlock(as, pc);
  X64Inst* i = x64FindInstruction(as, pc);
  // The record is compared by address with the block's last one, so both lookups have to return
  // the block's own record.
  if (b == nullptr || i == nullptr || i != b->last) return false;
  if (x64IsControl(i) && (i->kind & X64_KIND_UNINSTRUMENTED) == 0) return true;
  // A block can also stop at a plain instruction or at a jump into uninstrumented code. That is an
  // end only if no instruction is known at the address that follows.
  return x64FindInstruction(as, pc + static_cast<uint64_t>(x64Length(i))) == nullptr;
}

bool IsUnconditionalBranchAndLinkToImmediate(DemuxAddressSpace* as, uint64_t pc) {
  X64Inst* i = x64FindInstruction(orCur(as), pc);
  if (!is(i, X86_MN_jmp) || (i->kind & X64_KIND_INDIRECT) != 0) return false;
  const X64Inst* p = i->prev;
  // The link part is the rip-relative lea into r15 straight before a direct jmp. A direct jmp
  // without it is a plain branch.
  return is(p, X86_MN_lea) && p->srcReg == X64_SLOT_RIP && p->dstReg == X64_SLOT_R15;
}

int32_t GetVolatileDestinationRegister(DemuxAddressSpace* as, uint64_t pc) {
  X64Inst* i = x64FindInstruction(orCur(as), pc);
  if (i == nullptr) x64Panic("No such instruction");
  if (is(i, X86_MN_rdtsc)) return X64_SLOT_RAX;
  // Tested before the load case, because what a compare-exchange yields here is its outcome in the
  // flags, not a loaded value.
  if (isCompareExchange(i)) return X64_SLOT_EFLAGS;
  if (x64IsLoad(i)) return i->dstReg;
  x64Panic("Not a volatile load");
}

// Always asks the current address space: callers pass whatever they hold.
bool PCIsBranchToUninstrumentedCode(DemuxAddressSpace*, uint64_t pc, uint64_t* target) {
  X64Inst* i = find(pc);
  if (i == nullptr || !x64IsControl(i) || (i->kind & X64_KIND_UNINSTRUMENTED) == 0) return false;
  // The displacement counts from the end of the instruction, and unsigned wrap-around makes
  // negative ones work: a 5-byte jump at 0x1000 with displacement -0x20 goes to 0xFE5.
  if (target != nullptr) *target = pc + static_cast<uint64_t>(x64Length(i)) + i->disp;
  return true;
}

int32_t IsStore(uint64_t pc) {
  if (X64Inst* i = find(pc)) return x64IsStore(i) ? i->size : 0;
  // Inside a block but not at one of its instructions: nothing to decode.
  if (x64LookupBlock(cur(), pc) != nullptr) return 0;
  // Outside known blocks the instruction is decoded on the spot. The size is copied out before the
  // record is freed.
  X64Inst* d = x64DecodeInstruction(cur(), pc);
  if (d == nullptr) return 0;
  int32_t size = x64IsStore(d) ? d->size : 0;
  x64FreeInstructions(d);
  return size;
}

// Returns the address of the last instruction, not the end address of the block. A limit of 0, one
// below start, or one at or past the block's end has no effect on a known block.
uint64_t EndOfBasicBlock(uint64_t start, uint64_t limit) {
  DemuxAddressSpace* as = cur();
  if (X64Block* b = x64LookupBlock(as, start)) {
    uint64_t lastPC = b->last->pc;
    if (limit == 0 || limit >= b->end || limit < start) return lastPC;
    X64Inst* at = x64FindInstruction(as, limit);
    if (at == nullptr) x64Panic("endhint not on an instruction");
    // The limit is exclusive, so the instruction before it is the last one wanted. With starts
    // 0x10, 0x13 and 0x18, a limit of 0x18 gives 0x13. A limit in the middle of an instruction has
    // already caused a panic.
    if (at->prev != nullptr) return at->prev->pc;
    return limit < lastPC ? limit : lastPC;
  }
  X64Inst* last = nullptr;
  // No block is known at start, so one is decoded just for this question. The chain is owned here,
  // and last points into it, which is why its pc is read before the chain is freed.
  X64Inst* first = x64DecodeBlock(as, start, &last, nullptr);
  if (first == nullptr) return 0;
  uint64_t end = last->pc;
  x64FreeInstructions(first);
  if (limit != 0 && end > limit) end = limit;
  return end;
}

uint64_t BlockStartFromPC(DemuxAddressSpace* as, uint64_t pc, void*, void*) {
  if (pc == 0) return 0;
  // A result of 0 is taken as no cached answer, so the blocks are then searched and whatever they
  // give, 0 included, is stored.
  if (uint64_t s = dt_LookupBlockStart(as, pc)) return s;
  X64Block* b = x64LookupBlock(as, pc);
  uint64_t s = b != nullptr ? b->start : 0;
  dt_CacheBlockStart(as, pc, s);
  return s;
}

// Goes back block by block until it meets one whose first instruction matches opcode 273, and
// returns that block's start. It gives 0 when the chain of blocks breaks off.
uint64_t StackEntryPrologueStart(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  for (;;) {
    uint64_t b = BlockStartFromPC(as, pc, nullptr, nullptr);
    // Each round moves back; a start at or above the address asked about
    // would never end.
    if (b == 0 || b > pc) return 0;
    X64Inst* i = x64FindInstruction(as, b);
    if (i == nullptr) return 0;
    if (x64MatchInstrumentationStore(i, true, 0x2E, false) == 273) return b;
    if (b < 13) return 0;
    // 13 is the length of the control-word template, so this lands 13 bytes before the block: from
    // 0x1020 the next lookup asks about 0x1013. The check above keeps the subtraction from
    // wrapping.
    pc = b - 13;
  }
}

// Reports 1 only if both the record with opcode 274 and a leave come before pc in the same block,
// in either order. The instruction at pc itself is not counted, as it has not run yet.
int32_t FunctionEpilogueSPAdjustmentFromPC(uint64_t pc) {
  X64Block* b = x64LookupBlock(cur(), pc);
  if (b == nullptr) return 0;
  bool record = false;
  bool leave = false;
  for (const X64Inst* i = b->first; i != nullptr && i->pc < pc; i = i->next) {
    if (x64MatchInstrumentationStore(i, false, 0x2E, false) == 274) record = true;
    if (is(i, X86_MN_leave)) leave = true;
  }
  return record && leave ? 1 : 0;
}

bool BranchLikelyToDiverge(DemuxAddressSpace* as, uint64_t pc, uint64_t target, void*,
                           const uint32_t* regs) {
  X64Inst* i = x64FindInstruction(orCur(as), pc);
  if (i == nullptr) return false;
  // Copied before the next lookup, which may reuse the record.
  const bool conditional = x64IsConditional(i);
  const int32_t flags = i->flagsRead;
  uint64_t start = 0;
  // A target without a block prologue counts as leaving instrumented code, whatever the branch's
  // condition.
  if (DetectBasicBlockPrologue(target, &start) == 0) return true;
  // The flags the branch reads are tested against the mask of undefined ones. With mask 0x895, a
  // branch that reads 0x40 is fine, while one that reads 0x1 may go either way.
  return conditional && regs != nullptr &&
         (static_cast<uint32_t>(flags) & regs[X64_SLOT_EFLAGS_UNDEFINED]) != 0;
}

int32_t SetCpuType(int32_t, int32_t) { return 0; }

uint64_t InstrumentationSequenceStart(DemuxAddressSpace* as, uint64_t pc) {
  Bounds b = findSequence(as, pc);
  return b.found ? b.start : 0;
}

uint64_t InstrumentationSequenceEnd(DemuxAddressSpace* as, uint64_t pc) {
  Bounds b = findSequence(as, pc);
  return b.found ? b.end : 0;
}

bool IsDangerousPcChangeDest(uint64_t pc) {
  Bounds b = findSequence(cur(), pc);
  // Entering at the first byte runs the sequence whole. Any other entry skips part of it, and that
  // is what makes the destination dangerous.
  return b.found && b.start != pc;
}

int32_t RegisterRangeWritten(uint32_t first, uint32_t count, void* record) {
  const uint64_t eflags = X64_SLOT_EFLAGS;
  // Only a range that covers the flags slot matters, and it clears the record's first word. The
  // sum is made in 64 bits so that a large first plus count cannot wrap to a small number.
  if (record != nullptr && eflags >= first &&
      eflags < static_cast<uint64_t>(first) + static_cast<uint64_t>(count))
    static_cast<uint32_t*>(record)[0] = 0;
  return 0;
}

// Disabled FEEs: a no-op inside one steps back to the jump that skips it.
bool disabledFEEBranch(DemuxAddressSpace* as, uint64_t* pc) {
  X64Inst* i = x64FindInstruction(as, *pc);
  if (i == nullptr || (i->kind & X64_KIND_DISABLED_NOP) == 0) return false;
  for (const X64Inst* p = i->prev; p != nullptr; p = p->prev) {
    if ((p->kind & X64_KIND_DISABLED_JUMP) != 0) {
      *pc = p->pc;
      return true;
    }
    // Only no-ops may lie between the jump and pc. Any other instruction, or the start of the
    // block, ends the walk without a jump and leads to the panic below.
    if ((p->kind & X64_KIND_DISABLED_NOP) == 0) break;
  }
  x64Panic("didn't find disabled FEE branch for nop");
}

uint64_t BackStepPCAdjustment(uint64_t* pc) {
  // Moves the caller's pc in place when it stands on such a no-op. The return value is a separate
  // matter and does not depend on whether pc moved.
  if (pc != nullptr) disabledFEEBranch(cur(), pc);
  return dt_GetBackStepTarget();
}

// The address passed is that of the local copy, so the step back to the jump never reaches the
// caller.
bool IgnorePCBreakpoint(DemuxAddressSpace* as, uint64_t pc) { return disabledFEEBranch(as, &pc); }

// Applies only at the nop that follows a compare-exchange; elsewhere it returns false and leaves
// value alone.
bool HandleVolatileLoadPayload(uint64_t pc, uint32_t, uint64_t* value, uint64_t payload,
                               int32_t width, bool, uint32_t) {
  X64Inst* i = find(pc);
  if (!is(i, X86_MN_nop) || !isCompareExchange(i->prev)) return false;
  // The status word of a compare-exchange: ZF stands for success.
  if ((payload & 0x200) == 0) payload = payload == 0 ? 0x40 : 0;
  // Clamped to the eight bytes available: a width of 12 writes 8 and a width of -1 writes none.
  // With a width of 4, the other four bytes of value keep what they held.
  int32_t n = width < 0 ? 0 : width > 8 ? 8 : width;
  uint8_t bytes[8];
  for (int32_t k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(payload >> (8 * k));
  if (value != nullptr) std::memcpy(value, bytes, static_cast<size_t>(n));
  return true;
}

}  // namespace

// --- atomic sequences ---

bool x64DetectAtomicInstrumentation(uint64_t pc, const DTAtomicOuts* outs) {
  DTAtomicOuts none{};
  // Without outs, a record of null pointers stands in, so each write below needs to check just its
  // own field.
  const DTAtomicOuts& o = outs != nullptr ? *outs : none;
  const X64Inst* i = find(pc);
  int32_t unmarked = 0;
  int32_t steps = 0;
  // Walks back from pc to the head of the sequence, the ss-marked lea from rip, and the rest of
  // the function then matches forward from there. Outs are filled in as steps match, so they mean
  // something only when the result is true.
  while (i != nullptr) {
    if (i->marker == 0x36 && is(i, X86_MN_lea) && i->srcReg == X64_SLOT_RIP) break;
    if (i->marker == 0) {
      // The shape holds at most three unmarked instructions: the copy of the old value, setcc and
      // movzb.
      if (++unmarked > 3) return false;
    } else if (i->marker != 0x36) {
      return false;
    }
    // The longest form, the wide one, has 19 instructions, so 20 steps reach the head from any of
    // them.
    if (++steps > 20) return false;
    i = i->prev;
  }
  if (i == nullptr) return false;
  const X64Inst* c = i;
  // 1: the sequence's own address.
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_lea, kRip, kR13, kMinus8)) return false;
  if (o.start != nullptr) *o.start = i->pc;
  // 2, 3: fence, then the time stamp.
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_mfence, kAny, kAny, 0) &&
      !x64MatchSequenceStep(c, 0x36, X86_MN_lfence, kAny, kAny, 0))
    return false;
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_rdtsc, kNoReg, kNoReg, 0)) return false;
  // After a matched step c already stands on the next instruction, here the mov out of rax that is
  // checked just below. Both outs describe that mov.
  if (o.store_cond != nullptr) *o.store_cond = c->pc;
  if (o.scratch_reg != nullptr) *o.scratch_reg = c->dstReg;
  // 4, 5: the compare-exchange, wide or narrow.
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_mov, kRax, kAny, 0) ||
      !x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kRax, 0))
    return false;
  bool wide = false;
  // The wide attempt may get past its extra mov before it fails on the exchange, so the narrow
  // attempt has to start again from this point.
  const X64Inst* saved = c;
  if (x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kRdx, 0) &&
      x64MatchSequenceStep(c, 0x36, X86_MN_cmpxchg8b, kAny, kAny, 0)) {
    wide = true;
    if (o.two != nullptr) *o.two = 5;
  } else {
    c = saved;
    if (!x64MatchSequenceStep(c, 0x36, X86_MN_cmpxchg, kAny, kAny, 0)) return false;
    if (o.two != nullptr) *o.two = 4;
  }
  // The address just past the compare-exchange. A pc at or above it means the exchange has run,
  // and the steps below depend on that.
  const uint64_t after = c->pc;
  if (o.start_plus_8 != nullptr) *o.start_plus_8 = after;
  // 6: nop, and maybe the unmarked copy of the old value.
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_nop, kAny, kAny, 0)) return false;
  uint64_t copy = 0;
  if (c->marker == 0 && is(c, X86_MN_mov) && c->srcReg == X64_SLOT_RAX) {
    copy = c->pc;
    // This step bypasses the matcher because the mov is optional, so the end of the block has to
    // be checked by hand.
    c = c->next;
    if (c == nullptr) return false;
  }
  if (wide && copy != 0) return false;
  // 7: the success flag.
  if (!x64MatchSequenceStep(c, 0, X86_MN_setcc, kNoReg, kRax, 0) ||
      !x64MatchSequenceStep(c, 0, X86_MN_movzb, kRax, kRax, 0))
    return false;
  // 8: the pre-image stores.
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kR14, 0)) return false;
  // Between the exchange and the end of the copy, rax still holds the old value; at other times it
  // is reported from the register that the first store uses. Without a copy, copy is 0 and the
  // range is empty.
  if (o.source_reg1 != nullptr)
    *o.source_reg1 = after <= pc && pc <= copy ? X64_SLOT_RAX : c->srcReg;
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kR14, 8)) return false;
  // The wide form's second source register has no place among the outs.
  if (wide) {
    if (!x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kR14, 16) ||
        !x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kR14, 24))
      return false;
  } else if (!x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kR14, 16)) {
    return false;
  }
  // 9: the result, the sequence address and the control word.
  const uint64_t n = wide ? 32 : 24;
  // With n at 24 the narrow form stores at 24, 32, 40 and 48 and then advances r14 by 56. The wide
  // form has one more pre-image store, so it uses 32, 40, 48 and 56 and advances by 64.
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_mov, kRax, kR14, n)) return false;
  if (o.source_reg2 != nullptr) *o.source_reg2 = c->srcReg;
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kR14, n + 8) ||
      !x64MatchSequenceStep(c, 0x36, X86_MN_mov, kR13, kR14, n + 16))
    return false;
  // c now stands on the store at n + 24, whose immediate is the control word.
  if (o.control_word != nullptr) *o.control_word = static_cast<uint32_t>(c->imm);
  if (!x64MatchSequenceStep(c, 0x36, X86_MN_mov, kAny, kR14, n + 24) ||
      !x64MatchSequenceStep(c, 0x36, X86_MN_lea, kR14, kR14, n + 32))
    return false;
  // 10: pc lies past the sequence.
  if (c->pc <= pc) {
    // The walk back may have begun behind the sequence, which shows only now that its end is
    // known. What was filled in so far is taken back.
    if (o.control_word != nullptr) *o.control_word = 0;
    if (o.start != nullptr) *o.start = 0;
    if (o.store_cond != nullptr) *o.store_cond = 0;
    if (o.scratch_reg != nullptr) *o.scratch_reg = 0;
    if (o.two != nullptr) *o.two = 0;
    if (o.start_plus_8 != nullptr) *o.start_plus_8 = 0;
    if (o.source_reg2 != nullptr) *o.source_reg2 = 0;
    if (o.source_reg1 != nullptr) *o.source_reg1 = 0;
    return false;
  }
  // 11.
  if (o.kind != nullptr) {
    *o.kind = 0;
    if (o.beyond != nullptr) *o.beyond = false;
  }
  if (o.count != nullptr) {
    // Once the exchange has run, its outcome is in the flags. Before that, the outs that describe
    // the exchange are cleared and count keeps the caller's value. None of this happens for a
    // caller that passes no count.
    if (after <= pc) {
      if (o.status_reg != nullptr) *o.status_reg = X64_SLOT_EFLAGS;
      *o.count = 1;
    } else {
      if (o.scratch_reg != nullptr) *o.scratch_reg = 0;
      if (o.store_cond != nullptr) *o.store_cond = 0;
      if (o.start_plus_8b != nullptr) *o.start_plus_8b = 0;
      if (o.start_plus_8 != nullptr) *o.start_plus_8 = 0;
    }
  }
  return true;
}

namespace {

// --- register numbers ---

bool inGroups(int32_t g, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
  for (const auto& r : ranges)
    if (g >= r.first && g <= r.second) return true;
  return false;
}

// Returns a slot unchanged if it is a valid register number and -1 if not. In most groups only the
// first two of the four slots are valid: 325 (group 81, slot 1) passes and 326 does not.
int32_t MapRegister(int32_t k) {
  if (k >= 0) {
    const int32_t g = k / 4;
    const int32_t m = k % 4;
    if (m < 2 && inGroups(g, {{0, 2}, {4, 7}, {9, 9}, {11, 12}, {20, 20}, {22, 22}, {75, 82},
                              {109, 109}}))
      return k;
    // All four slots of these groups are valid, so 130, in group 32, passes.
    if (inGroups(g, {{32, 39}, {50, 57}, {100, 107}})) return k;
    // These groups are known by their first slot alone: 164 passes and 165 gives -1.
    if (inGroups(g, {{40, 42}, {48, 49}})) return m == 0 ? k : -1;
  }
  // 30, 31, 46 and 47 are the upper slots of groups 7 and 11, which the two-slot rule above turned
  // away, so they are let through one by one.
  if (k == 30 || k == 31 || k == 46 || k == 47 || k > 544) return k;
  return -1;
}

bool GetRegIndex(uint32_t reg, int32_t half, int32_t, uint32_t* out) {
  if (reg == 31) x64Panic("no vol dest overrides");
  if (half > 3) x64Panic("Reg is too large");
  if (out != nullptr) *out = reg + static_cast<uint32_t>(half);
  return true;
}

bool ProcessBackendData(DemuxAddressSpace* as, uint32_t type, const uint32_t* words,
                        uint32_t byteLength) {
  return dt_ProcessBackendData(as, type, words, byteLength);
}

bool DetectAtomicInstrumentation(uint64_t pc, const DTAtomicOuts* outs) {
  return x64DetectAtomicInstrumentation(pc, outs);
}

bool IsUnconditionalBranch(DemuxAddressSpace* as, uint64_t pc) {
  X64Inst* i = x64FindInstruction(orCur(as), pc);
  return i != nullptr && x64IsControl(i) && !x64IsConditional(i);
}

bool IsBranch(DemuxAddressSpace* as, uint64_t pc) {
  X64Inst* i = x64FindInstruction(orCur(as), pc);
  if (i == nullptr || !x64IsControl(i) || (i->kind & X64_KIND_UNINSTRUMENTED) != 0) return false;
  // A jump followed by a disabled no-op is the one that skips a disabled FEE, and it does not
  // count as a branch.
  return i->next == nullptr || (i->next->kind & X64_KIND_DISABLED_NOP) == 0;
}

// Counts the instructions that lie wholly in [from, to). Bad ranges and gaps only warn: a reversed
// range or an unknown start gives 0, and a gap gives the count up to it.
uint64_t CountInstructions(DemuxAddressSpace* as, uint64_t from, uint64_t to) {
  if (from == to) return 0;
  if (to < from) {
    gen_warning("Invalid instruction range: [0x%I64x, 0x%I64x)", from, to);
    return 0;
  }
  X64Block* b = x64LookupBlock(as, from);
  if (b == nullptr) {
    gen_warning("No basic block contains 0x%I64x", from);
    return 0;
  }
  if (b->start == from && b->end == to) return static_cast<uint64_t>(b->count);
  uint64_t count = 0;
  uint64_t at = from;
  while (at < to) {
    X64Inst* i = x64FindInstruction(as, at);
    if (i == nullptr) {
      gen_warning("Invalid instruction: 0x%I64x", at);
      return count;
    }
    const uint64_t end = at + static_cast<uint64_t>(x64Length(i));
    // An instruction that crosses to is left out: with starts 0x10, 0x13 and 0x18, the range 0x10
    // to 0x15 counts one. The second test ends the loop if the address does not move forward.
    if (end > to || end <= at) break;
    ++count;
    at = end;
  }
  return count;
}

bool PreviousPCCouldBeAtDifferentStackDepth(uint64_t pc) {
  uint64_t start = 0;
  // False only for a pc past the first instruction of a kind 1 prologue, where the step back stays
  // inside that prologue.
  return !(DetectBasicBlockPrologue(pc, &start) == 1 && start != pc);
}

int32_t DTraceEatCountAtPC(DemuxAddressSpace* as, uint64_t pc) {
  X64Inst* i = x64FindInstruction(orCur(as), pc);
  if (i == nullptr || !x64IsStore(i) || !isDTracePointerAdvance(i->prev)) return 0;
  // The displacement is cut to 32 bits and read as signed, so an advance of -16 comes out as -16.
  return static_cast<int32_t>(static_cast<uint32_t>(i->prev->disp));
}

uint64_t CallAddressFromFEEDescriptor(uint64_t descriptor) { return NextPC(descriptor - 2); }

// --- simulation support ---

const int32_t kSavedRegisterSlots[35] = {44,  46,  192, 28,  29,  16,  17,  24,  25,
                                         20,  21,  0,   1,   4,   5,   8,   9,   48,
                                         49,  300, 301, 304, 305, 308, 309, 312, 313,
                                         316, 317, 320, 321, 324, 325, 328, 329};
constexpr int32_t kSavedWordsFirst = 544;
constexpr int32_t kSavedWords = 18;

// One snapshot for SaveRestoreRegisters. flag tells whether the last save took anything, slots
// follows the order of kSavedRegisterSlots, and words holds state words 544 to 561.
struct SaveArea {
  uint32_t flag;
  uint32_t slots[35];
  uint32_t words[kSavedWords];
};
// There is a single snapshot, so a second save replaces the first.
SaveArea g_save;

uint64_t statePC(const uint32_t* state) {
  return static_cast<uint64_t>(state[X64_SLOT_RIP]) |
         static_cast<uint64_t>(state[X64_SLOT_RIP + 1]) << 32;
}

// Handles instructions whose effect cannot be computed from the registers alone: it marks the
// slots they may change and moves rip past them. False means the instruction is not handled here,
// and the state is then unchanged.
bool SpecialSimulation(DemuxAddressSpace* as, uint32_t* state) {
  if (state == nullptr) return false;
  as = orCur(as);
  const uint64_t pc = statePC(state);
  X64Inst* i = x64FindInstruction(as, pc);
  if (i == nullptr) return false;
  const uint64_t next = pc + static_cast<uint64_t>(x64Length(i));
  // A store through r14 only writes trace data, so moving rip on is all that is needed.
  if (!isStoreOffDTracePointer(i)) {
    uint64_t target = 0;
    if (is(i, X86_MN_syscall)) {
      for (int32_t slot : {28, 29, 312, 313}) x64SetSlotBit(state, slot, true);
    } else if (is(i, X86_MN_int)) {
      // Nothing the kernel returns is simulated.
    } else if (i->marker == 0x36 && isCompareExchange(i)) {
      const bool narrow = is(i, X86_MN_cmpxchg);
      // The mov two instructions on, behind the nop, is the copy of the old value. Only with it
      // present is the whole sequence decoded for its control word, and for words 376 to 379 the
      // function declines before it touches the state.
      if (narrow && i->next != nullptr && is(i->next->next, X86_MN_mov) &&
          dt_arch_ops != nullptr && dt_arch_ops->DetectAtomicInstrumentation != nullptr) {
        int32_t count = 0;
        uint32_t word = 0;
        DTAtomicOuts outs{};
        outs.count = &count;
        outs.control_word = &word;
        if (dt_arch_ops->DetectAtomicInstrumentation(pc, &outs) && word >= 376 && word <= 379)
          return false;
      }
      x64SetSlotBit(state, 28, true);
      x64SetSlotBit(state, 29, true);
      if (narrow) {
        // The mask leaves out 0x40, the zero flag, so a branch on the outcome of the exchange is
        // not taken for one that depends on undefined flags.
        state[X64_SLOT_EFLAGS_UNDEFINED] = 0x895;
      } else {
        // The wide form also loads rdx, slots 20 and 21, besides rax in slots 28 and 29.
        x64SetSlotBit(state, 20, true);
        x64SetSlotBit(state, 21, true);
      }
    } else if (x64IsControl(i) && PCIsBranchToUninstrumentedCode(as, pc, &target)) {
      // The list of slots for the target ends at -1, and entries outside the register slots are
      // passed over. Since rip moves to the next instruction, the code jumped to is treated as
      // having already returned.
      if (const int32_t* list = dt_FindBackendRegList(as, target))
        for (; *list != -1; ++list)
          if (*list >= 0 && *list < X64_SLOT_NONE) x64SetSlotBit(state, *list, true);
    } else if ((is(i, X86_MN_inc) || is(i, X86_MN_dec)) && x64IsStore(i) &&
               (i->kind & X64_KIND_FS_GS) != 0) {
      x64SetSlotBit(state, X64_SLOT_EFLAGS, true);
      state[X64_SLOT_EFLAGS_UNDEFINED] = 0xCD5;
    } else {
      return false;
    }
  }
  state[X64_SLOT_RIP] = static_cast<uint32_t>(next);
  state[X64_SLOT_RIP + 1] = static_cast<uint32_t>(next >> 32);
  return true;
}

// Returns 1 when nothing was copied and 53, the 35 slots plus 18 words, when the snapshot was
// taken or put back.
int32_t SaveRestoreRegisters(bool restore, uint32_t* state) {
  if (state == nullptr) return 1;
  if (!restore) {
    X64Inst* i = find(statePC(state));
    // A save takes effect only on a store instruction. The flag stays for the restore, which then
    // does nothing if the save took nothing, and so cannot bring back an older snapshot.
    g_save.flag = i != nullptr && x64IsStore(i) ? 1 : 0;
  }
  if (g_save.flag == 0) return 1;
  for (int32_t k = 0; k < 35; ++k) {
    uint32_t& word = state[kSavedRegisterSlots[k]];
    if (restore)
      word = g_save.slots[k];
    else
      g_save.slots[k] = word;
  }
  for (int32_t k = 0; k < kSavedWords; ++k) {
    uint32_t& word = state[kSavedWordsFirst + k];
    if (restore)
      word = g_save.words[k];
    else
      g_save.words[k] = word;
  }
  return 35 + kSavedWords;
}

bool isSlotOf(int32_t k, std::initializer_list<int32_t> slots) {
  for (int32_t s : slots)
    if (k == s) return true;
  return false;
}

// A difference the instruction at pc explains: the state takes the logged
// value (and the slot may lose its known bit).
bool differenceExplained(uint32_t* state, int32_t k, uint32_t value, uint64_t pc) {
  const X64Inst* i = find(pc);
  if (i == nullptr) return false;
  if (i->marker == 0x26) {
    // From a pc inside an es-marked record, j moves on to the instruction the record belongs to,
    // or becomes null if the block ends first.
    const X64Inst* j = i;
    while (j != nullptr && j->marker == 0x26 && (!x64IsStore(j) || j->dstReg == X64_SLOT_R14))
      j = j->next;
    if (j != nullptr) {
      if (k == X64_SLOT_EFLAGS &&
          (is(j, X86_MN_btc) || is(j, X86_MN_btr) || is(j, X86_MN_bts)))
        return true;
      if ((k == X64_SLOT_EFLAGS || k == X64_SLOT_RCX) &&
          (is(j, X86_MN_fnsave) || is(j, X86_MN_fxsave))) {
        state[k] = value;
        return true;
      }
    }
  }
  // These are the words of rdx and rax. Inside an ss-marked sequence, rdtsc and the
  // compare-exchange load them with values the simulation cannot know.
  if (i->marker == 0x36 && isSlotOf(k, {20, 21, 28, 29})) {
    state[k] = value;
    return true;
  }
  // This is the unmarked copy of the old value, with the nop before it and the compare-exchange
  // before that. The value came from memory, so the logged one is accepted.
  if (i->marker == 0 && is(i, X86_MN_mov) && i->srcReg == X64_SLOT_RAX && i->prev != nullptr &&
      isCompareExchange(i->prev->prev)) {
    state[k] = value;
    x64SetSlotBit(state, k, false);
    return true;
  }
  return false;
}

// Compares the simulated state with logged values and returns the collected failure text, or null
// if there is none; the text passes to the caller. failures is added to and never reset.
char* VerifySimulatedRegisters(uint32_t* state, int32_t n, const uint32_t* slots,
                               const uint32_t* values, uint64_t pc, bool apply,
                               uint64_t dtptrLogged, uint64_t dtptrSimulated,
                               int32_t* failures) {
  char* text = nullptr;
  if (state == nullptr || slots == nullptr || values == nullptr) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t slot = slots[i];
    // The DTrace pointer is checked by the caller; a slot outside the
    // register values has nothing to compare.
    if (slot == X64_SLOT_R14 || slot == X64_SLOT_R14 + 1 || slot >= X64_SLOT_NONE) continue;
    const int32_t k = static_cast<int32_t>(slot);
    // In this mode nothing is compared: the logged values overwrite the state, the slots' bits are
    // cleared, and a logged flags word leaves no flag undefined.
    if (apply) {
      state[k] = values[i];
      x64SetSlotBit(state, k, false);
      if (k == X64_SLOT_EFLAGS) state[X64_SLOT_EFLAGS_UNDEFINED] = 0;
      continue;
    }
    if (state[k] == values[i]) continue;
    // Flag differences are forgiven if they lie in undefined bits or outside 0xCD5. With an
    // undefined mask of 0x895, a difference of 0x205 passes, while 0x45 still leaves 0x40 and goes
    // on to the next check.
    if (k == X64_SLOT_EFLAGS &&
        ((state[k] ^ values[i]) & ~(state[X64_SLOT_EFLAGS_UNDEFINED] | ~0xCD5u)) == 0) {
      state[k] = values[i];
      continue;
    }
    if (differenceExplained(state, k, values[i], pc)) continue;
    char* more = gen_asprintf_varargs(
        "%sVERIFY FAIL:\tPC:0x%I64x, DTPTR(sim):0x%I64x, DTPTR(dtrace):0x%I64x\n\t\tReg "
        "%u(sim):0x%x, Reg %u(dtrace):0x%x\n",
        text != nullptr ? text : "", pc, dtptrSimulated, dtptrLogged, slot, values[i], slot,
        state[k]);
    // The old text is an argument of the format above, so it can be freed only after the new text
    // is built.
    if (text != nullptr) gen_free_hook(text);
    text = more;
    if (failures != nullptr) ++*failures;
  }
  return text;
}

bool IsStreamStartInstruction(uint64_t pc) {
  // Decodes afresh instead of looking up a block, so it also works where no block is known.
  X64Inst* d = x64DecodeInstruction(cur(), pc);
  if (d == nullptr) return false;
  const bool start = is(d, X86_MN_xsave) || is(d, X86_MN_fnsave) || is(d, X86_MN_fxsave);
  x64FreeInstructions(d);
  return start;
}

// --- deferred blocks ---

uint64_t DeferredDescriptorTarget(uint64_t pc) {
  // Three kinds of answer: 0 if there is no instruction at pc, -1 if there is one but the shape
  // does not fit, and otherwise the address of the lea that closes the shape.
  const X64Inst* i = find(pc);
  if (i == nullptr) return 0;
  const X64Inst* n = i->next;
  auto marked = [](const X64Inst* x, int32_t mnemonic) {
    return is(x, mnemonic) && x->marker != 0;
  };
  // pc may stand on the mov of an immediate or, in the other form, on the lea that comes before
  // the mov. The immediate has to exceed 4095, so 4096 is the smallest one accepted.
  if (marked(i, X86_MN_mov) && i->imm > 4095 && marked(n, X86_MN_lea)) return n->pc;
  if (marked(i, X86_MN_lea) && marked(n, X86_MN_mov) && marked(n->next, X86_MN_lea))
    return n->next->pc;
  return static_cast<uint64_t>(-1);
}

uint64_t DeferredBlockNextPC(uint64_t pc) {
  const X64Inst* i = find(pc);
  // Refusing a pc whose predecessor is ss-marked means that only the start of an ss-marked run
  // gets an answer.
  if (i == nullptr || is(i, X86_MN_nop) || (i->prev != nullptr && i->prev->marker == 0x36))
    return 0;
  // Follows the run forward to the lea that stands directly before a nop, and gives 0 if the run
  // or the block ends first.
  for (; i != nullptr && i->marker == 0x36 && i->next != nullptr; i = i->next)
    if (is(i, X86_MN_lea) && is(i->next, X86_MN_nop)) return i->pc;
  return 0;
}

bool IsDeferredStoreAfter(uint64_t, uint64_t) { return true; }

// Matches backward from the call: an es-marked lea with displacement 24, and before it a mov with
// displacement 16. The result is the address where the shape begins, or 0.
uint64_t IsStoreAndBranchFromDeferred(uint64_t pc) {
  const X64Inst* i = find(pc);
  if (!is(i, X86_MN_call)) return 0;
  const X64Inst* lea = i->prev;
  if (!is(lea, X86_MN_lea) || lea->marker != 0x26 || lea->disp != 24) return 0;
  const X64Inst* mov = lea->prev;
  if (!is(mov, X86_MN_mov) || mov->disp != 16) return 0;
  if (mov->imm > 4095) return mov->pc;
  // With an immediate of 0 the shape begins one instruction earlier, at a lea. Immediates from 1
  // to 4095 fit neither form and give 0.
  if (mov->imm == 0 && is(mov->prev, X86_MN_lea)) return mov->prev->pc;
  return 0;
}

uint64_t DeferredMoveSource(uint64_t pc) {
  const X64Inst* i = find(pc);
  if (i == nullptr || !x64IsStore(i) || i->dstReg != X64_SLOT_NONE) return 0;
  // The store has no base register, so its displacement is the whole address.
  return i->disp;
}

}  // namespace

// The x86-64 back end's operations, in the record's order; a null slot is
// an operation this architecture does not provide.
static const DTArchOps kX64Ops = {
    .regTable = kRegTable,
    .numRegs = X64_SLOT_NONE,
    .regStateWords = 565,
    .tempRegsBlock = 101101,
    .eatLimit = 0,
    .eatsBeforeStore = 1,
    .wrappedBlockWords = 1,
    .callStackDelta = 8,
    .volatileInline = 1,
    .patchBlocks = 1,
    .PreviousPC = PreviousPC,
    .NextPC = NextPC,
    .IsInstrumentationStoreWithSourceReg = IsInstrumentationStoreWithSourceReg,
    .IsInstrumentationLoad = IsInstrumentationLoad,
    .FragmentedStoreInstrumentationInternal_ = FragmentedStoreInstrumentationInternal_,
    .StoreHasntHappenedYet = StoreHasntHappenedYet,
    .PreimageLoaded = nullptr,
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
    .PCBeforeBranchPair = nullptr,
    .StackEntryPrologueStart = StackEntryPrologueStart,
    .BlockStartFromPC = BlockStartFromPC,
    .IsInstrumentedPC = nullptr,
    .FunctionEpilogueSPAdjustmentFromPC = FunctionEpilogueSPAdjustmentFromPC,
    .BranchLikelyToDiverge = BranchLikelyToDiverge,
    .SpecialSimulation = SpecialSimulation,
    .SetCpuType = SetCpuType,
    .InstrumentationSequenceStart = InstrumentationSequenceStart,
    .InstrumentationSequenceEnd = InstrumentationSequenceEnd,
    .MapRegister = MapRegister,
    .RegisterRangeWritten = RegisterRangeWritten,
    .HandleVolatileLoadPayload = HandleVolatileLoadPayload,
    .BackStepPCAdjustment = BackStepPCAdjustment,
    .IgnorePCBreakpoint = IgnorePCBreakpoint,
    .DetectAtomicInstrumentation = DetectAtomicInstrumentation,
    .ProcessBackendData = ProcessBackendData,
    .GetRegIndex = GetRegIndex,
    .SaveRestoreRegisters = SaveRestoreRegisters,
    .IsUnconditionalBranch = IsUnconditionalBranch,
    .IsBranch = IsBranch,
    .CountInstructions = CountInstructions,
    .PreviousPCCouldBeAtDifferentStackDepth = PreviousPCCouldBeAtDifferentStackDepth,
    .IsDangerousPcChangeDest = IsDangerousPcChangeDest,
    .DTraceEatCountAtPC = DTraceEatCountAtPC,
    .CallAddressFromFEEDescriptor = CallAddressFromFEEDescriptor,
    .VerifySimulatedRegisters = VerifySimulatedRegisters,
    .IsStreamStartInstruction = IsStreamStartInstruction,
    .DeferredDescriptorTarget = DeferredDescriptorTarget,
    .DeferredBlockNextPC = DeferredBlockNextPC,
    .IsDeferredStoreAfter = IsDeferredStoreAfter,
    .IsStoreAndBranchFromDeferred = IsStoreAndBranchFromDeferred,
    .DeferredMoveSource = DeferredMoveSource,
    .StorePreimageIsSegmented = nullptr,
};

// The table is static and constant, so dt_arch_ops stays valid for the rest of the program and
// nobody has to free it.
void ta_dt_arch_x64_init() {
  // The whole record is replaced: nothing of an earlier target's back end
  // stays behind as this one's.
  dt_arch_ops = &kX64Ops;
  x64BuildSkipTable();
}
