// The AArch64 back end: answers the decoder's questions about A64 code by
// reading 32-bit instruction words and recognising the instrumentation the
// compiler puts around stores, volatile accesses, exclusive (atomic)
// operations and block entries. x19 is the DTrace pointer; x20 and x21 are
// the instrumentation's scratch registers. The back end keeps no state.
#include <cstddef>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"

namespace {

// The state holds one 32-bit word for each slot below 2328, followed by a bitmap with one bit for
// each slot, so the bit of slot s is bit s % 32 of word 2328 + s / 32.
constexpr uint32_t kNumRegs = 2328;
constexpr uint32_t kPCSlot = 192;
// Slot 60 is the low half of x30, the link register, by the rule that xN's low half lies at 2N.
constexpr uint32_t kLinkSlot = 60;

constexpr uint32_t kCounterRead = 0xD53BE035;   // mrs x21, cntpct_el0
constexpr uint32_t kBlockEntryLoad = 0x30000015;  // adr x21, .+1
constexpr uint32_t kMarkerLoad = 0xD2802235;    // movz x21, #273
// At word 7 of the atomic sequence this yields s + 28 - 28 = s, the address of the counter read
// that opens the sequence.
constexpr uint32_t kSeqAddressLoad = 0x10FFFF35;  // adr x21, .-28
constexpr uint32_t kSvc0 = 0xD4000001;
// The branch skips the two words after it and lands right behind the triple, so control stays in
// the same stretch of code. is_branch therefore must not take this b for the end of a block.
constexpr uint32_t kGlue[3] = {0x14000003, 0xD503201F, 0xAA1003FE};  // b .+12; nop; mov x30, x16

// Slot pairs, low half first. By the 2N rule 60/61 belong to x30 and 38/39 to x19, the DTrace
// pointer; 192 is the slot from which SpecialSimulation takes the pc.
const DTArchRegPair kRegTable[5] = {
    {192, 193}, {60, 61}, {62, 63}, {38, 39}, {2403, 2405}};

// Nesting of the sequence detector inside the branch test: a call whose
// target's counter read asks about the call itself again ("bl .+4" in front
// of a counter read) would otherwise recurse without end.
int32_t detector_depth = 0;
// Past this depth detect_prologue leaves out its counter-read rule, the only one that can recurse,
// and still tries the marker and adr forms.
constexpr int32_t kMaxDetectorDepth = 8;

bool read(DemuxAddressSpace* as, uint64_t pc, uint32_t& w) { return dt_ReadCodeWordAS(as, pc, w); }

// The word at pc, 0 when it cannot be read.
uint32_t word_or_0(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  // Zero matches none of the instruction patterns the callers test for, so an unreadable word
  // simply counts as not recognised. Code that must tell the two cases apart calls read itself.
  return read(as, pc, w) ? w : 0;
}

// The base word is str x0, [x19, #8]!, and the low five bits are the source register. The unsigned
// difference is therefore that register, and smaller words wrap to a huge value and fail. For
// example 0xF8008E75 gives 21, a store of x21.
bool is_instr_store_word(uint32_t w) { return w - 0xF8008E60u < 32; }

bool is_instr_store(DemuxAddressSpace* as, uint64_t pc, int32_t* reg = nullptr) {
  uint32_t w = 0;
  if (!read(as, pc, w) || !is_instr_store_word(w)) return false;
  // reg is written only on a match, so callers preset it when they test it afterwards.
  if (reg != nullptr) *reg = static_cast<int32_t>(w & 31);
  return true;
}

bool is_direct_call(uint32_t w) { return w - 0x94000000u < 0x04000000u; }

uint64_t call_target(uint64_t pc, uint32_t w) {
  // Shifting left by 6 drops the opcode, and the arithmetic shift back extends the sign of the
  // 26-bit word offset. 0x94000001 gives +1 and the target pc + 4; 0x97FFFFFF gives -1 and pc - 4.
  int64_t imm = static_cast<int64_t>(static_cast<int32_t>(w << 6) >> 6);
  return pc + static_cast<uint64_t>(imm * 4);
}

// The mask leaves out the 16-bit immediate, so an svc with any number matches, whereas kSvc0
// stands for svc #0 alone.
bool is_svc(uint32_t w) { return (w & 0xFFE0001F) == 0xD4000001; }

int32_t exclusive_width(uint32_t w) {
  // The mask drops the status register, the release bit, the address and the data register, so
  // stxr and stlxr both match. The pair forms have bit 21 set and give 0. Callers use the width as
  // a yes/no answer too.
  switch (w & 0xFFE07C00) {
    case 0x08007C00:
      return 1;
    case 0x48007C00:
      return 2;
    case 0x88007C00:
      return 4;
    case 0xC8007C00:
      return 8;
    default:
      return 0;
  }
}

bool is_glue_at(DemuxAddressSpace* as, uint64_t pc) {
  for (int i = 0; i < 3; ++i) {
    uint32_t w = 0;
    if (!read(as, pc + 4 * static_cast<uint64_t>(i), w) || w != kGlue[i]) return false;
  }
  return true;
}

int32_t advsimd_multiple_width(uint32_t w) {
  bool q = (w >> 30) & 1;
  // The opcode field tells how many vector registers are stored, and q whether each gives 16 or 8
  // bytes. Opcode 10 stores two registers, so with q set the width is 2 * 16 = 32.
  switch ((w >> 12) & 0xF) {
    case 0:
    case 2:
      return q ? 64 : 32;
    case 4:
    case 6:
      return q ? 48 : 24;
    case 7:
      return q ? 16 : 8;
    case 8:
    case 10:
      return q ? 32 : 16;
    default:
      return 0;
  }
}

int32_t advsimd_single_width(uint32_t w) {
  // k packs the size bits (0-1), the S bit (2), the opcode (3-5) and, from bit 21 of the word, the
  // R bit (6). R separates the one- and three-element forms below 64 from the two- and
  // four-element forms above. For example k = 41 stores three 8-byte elements, 24 bytes, and k =
  // 105 stores four, 32 bytes.
  uint32_t k = ((w >> 10) & 0x3F) | ((w >> 15) & 0x40);
  if (k <= 7) return 1;
  if (k <= 15) return 3;
  switch (k) {
    case 16: case 18: case 20: case 22: return 2;
    case 24: case 26: case 28: case 30: return 6;
    case 32: case 36: return 4;
    case 33: return 8;
    case 40: case 44: return 12;
    case 41: return 24;
    case 82: case 84: case 86: return 4;
    case 88: case 90: case 92: case 94: return 8;
    case 96: case 100: return 8;
    case 97: return 16;
    case 104: case 108: return 16;
    case 105: return 32;
    default: break;
  }
  if (k >= 64 && k <= 71) return 2;
  // 80 is already a two-halfword form and belongs with 82, 84 and 86. It shares this line because
  // its width is 4 as well.
  if (k >= 72 && k <= 80) return 4;
  return 0;
}

int32_t store_width_of(uint32_t w) {
  // The top two bits are the log2 of the access size in the plain store forms, so sz = 3 means 8
  // bytes. The instrumentation store str xT, [x19, #8]! is itself a pre-indexed store and gets
  // width 8 here, so callers looking for application stores have to rule it out with
  // is_instr_store.
  int32_t sz = static_cast<int32_t>(w >> 30);
  uint32_t r1 = w & 0x3FE00C00;
  if (r1 == 0x38000400 || r1 == 0x38000C00 || r1 == 0x38200800 || r1 == 0x38000000 ||
      ((w >> 22) & 0xFF) == 0xE4)
    return 1 << sz;
  // The first mask leaves out bit 24 and so takes both post- and pre-indexed pairs; the second
  // test takes the signed-offset form. Bit 31 selects two x registers (16 bytes) or two w
  // registers (8).
  if ((w & 0x7EC00000) == 0x28800000 || ((w >> 22) & 0x1FF) == 0xA4) return (w >> 31) ? 16 : 8;
  if ((w & 0x3FFFFC00) == 0x089FFC00) return 1 << sz;
  uint32_t r4 = w & 0x3F600C00;
  if (r4 == 0x3C000400 || r4 == 0x3C000C00 || r4 == 0x3C200800 || r4 == 0x3C000000 ||
      (w & 0x3F400000) == 0x3D000000)
    return ((w >> 23) & 1) ? 16 : 1 << sz;
  // Vector pairs scale with sz: two s registers give 8 bytes, two d registers 16 and two q
  // registers 32.
  if ((w & 0x3EC00000) == 0x2C800000 || ((w >> 22) & 0xFF) == 0xB4) return 8 << sz;
  // Bit 30 is masked out here because advsimd_multiple_width reads it as q. The single-element
  // test below likewise leaves bit 21 to advsimd_single_width.
  if ((w & 0xBFFF0000) == 0x0C000000 || (w & 0xBFE00000) == 0x0C800000)
    return advsimd_multiple_width(w);
  if ((w & 0xBFDF0000) == 0x0D000000 || (w & 0xBFC00000) == 0x0D800000)
    return advsimd_single_width(w);
  return exclusive_width(w);
}

int32_t store_width(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  return read(as, pc, w) ? store_width_of(w) : 0;
}

// The branch test; *conditional tells b.cond, cbz, cbnz, tbz and tbnz from
// the others. An unreadable word is an (unconditional) branch.
bool is_branch(DemuxAddressSpace* as, uint64_t pc, bool* conditional);

// Returns 1 or 3 for the two kinds of entry sequence and 0 for none. A sequence is either a
// counter read directly behind a branch, or x21 loaded with a marker or an address and then
// stored. For the second form pc may stand on the load or on the store, and both give the same
// start.
int32_t detect_prologue(DemuxAddressSpace* as, uint64_t pc, uint64_t* start) {
  uint32_t w = 0;
  if (detector_depth < kMaxDetectorDepth && read(as, pc, w) && w == kCounterRead) {
    ++detector_depth;
    // A counter read may also occur in the middle of a block, so it counts as an entry only when
    // the word before it is a branch. is_branch may ask this detector about a call target, which
    // is the recursion the depth counter bounds.
    bool branch_before = is_branch(as, pc - 4, nullptr);
    --detector_depth;
    if (branch_before) {
      if (start != nullptr) *start = pc;
      return 1;
    }
  }
  int32_t reg = -1;
  uint64_t a = pc;
  // If pc is not on the store it may be on the load one word before it. With the load at 0x100 and
  // the store at 0x104, both addresses end up with a = 0x104 and start 0x100.
  if (!is_instr_store(as, a, &reg)) {
    a = pc + 4;
    if (!is_instr_store(as, a, &reg)) return 0;
  }
  uint32_t before = 0;
  if (reg != 21 || !read(as, a - 4, before)) return 0;
  // start is set before the kind is known, so it has a meaning only when the result is not 0.
  if (start != nullptr) *start = a - 4;
  if (before == kMarkerLoad) return 3;
  if (before == kBlockEntryLoad) return 1;
  return 0;
}

bool is_sequence_start(DemuxAddressSpace* as, uint64_t pc) {
  uint64_t s = 0;
  // The comparison rejects a pc on the second word of a sequence, for which the detector reports a
  // start one word earlier.
  return detect_prologue(as, pc, &s) != 0 && s == pc;
}

bool is_branch(DemuxAddressSpace* as, uint64_t pc, bool* conditional) {
  if (conditional != nullptr) *conditional = false;
  uint32_t w = 0;
  if (!read(as, pc, w)) return true;
  // A call to code without an entry sequence returns to the next word without the target reporting
  // a block, so the current block goes on across it. A bl to instrumented code falls through to
  // the unconditional case below, whose mask also covers bl.
  if (is_direct_call(w) && !is_sequence_start(as, call_target(pc, w))) return false;
  if (w == kGlue[0] && is_glue_at(as, pc)) return false;
  bool cond;
  // The second mask covers cbz, cbnz, tbz and tbnz in their 32- and 64-bit forms. Further down,
  // the 0xD61F0000 test covers br, blr and ret.
  if ((w & 0xFF000010) == 0x54000000 || (w & 0x7C000000) == 0x34000000)
    cond = true;
  else if ((w & 0x7C000000) == 0x14000000 || (w & 0xFF9FC01F) == 0xD61F0000)
    cond = false;
  else
    return false;
  if (conditional != nullptr) *conditional = cond;
  return true;
}

bool is_end_of_block(DemuxAddressSpace* as, uint64_t pc) {
  bool cond = false;
  if (!is_branch(as, pc, &cond)) return false;
  // A conditional branch directly followed by another branch forms a pair that belongs to one
  // block. With b.eq at 0x100 and b at 0x104 only 0x104 is the end.
  return !cond || !is_branch(as, pc + 4, nullptr);
}

uint32_t imm16_value(uint32_t w) {
  // Bits 21-22 give the position in units of 16 bits. A movz or movk with lsl #16 and immediate 5
  // gives 0x50000; positions 32 and 48 fall outside the 32-bit result and give 0.
  uint64_t v = static_cast<uint64_t>((w >> 5) & 0xFFFF) << (16 * ((w >> 21) & 3));
  return static_cast<uint32_t>(v);
}

uint32_t control_word(DemuxAddressSpace* as, uint64_t pc) {
  uint64_t a = pc;
  // The store is looked for at pc, pc + 4 and pc + 8, since the longest form is movz, movk, store
  // and pc may stand on any of the three.
  while (!is_instr_store(as, a)) {
    a += 4;
    if (a > pc + 8) return 0;
  }
  uint32_t w = word_or_0(as, a - 4);
  if ((w & 31) != 21) return 0;
  // Bits 23-30 tell the move-immediate forms apart: 0x25 is movn, 0xA5 movz and 0xE5 movk.
  uint32_t op = (w >> 23) & 0xFF;
  if (op == 0x25) {
    GEN_ASSERT(false, "DetectControlWordInstrumentation");
    return 0;
  }
  // With a single movz the sequence is two words long, so a store at pc + 8 would mean that pc
  // still lies before it. movz x21, #273 followed by the store gives 273 from either word.
  if (op == 0xA5 && a != pc + 8) {
    GEN_ASSERT((w >> 31) != 0, "DetectControlWordInstrumentation");
    return imm16_value(w);
  }
  if (op == 0xE5) {
    GEN_ASSERT((w >> 31) != 0, "DetectControlWordInstrumentation");
    uint32_t movz = word_or_0(as, a - 8);
    GEN_ASSERT((movz & 0xFFE0001F) == 0xD2800015, "DetectControlWordInstrumentation");
    // The movz gives the low half and the movk is expected to give the high one: movz #0x1234 with
    // movk #1, lsl #16 gives 0x11234.
    return imm16_value(w) | imm16_value(movz);
  }
  return 0;
}

// From pc, at most 20 words: the first application store, counting the
// instrumentation stores met on the way; 0 at a block end or when none.
uint64_t scan_to_store(DemuxAddressSpace* as, uint64_t pc, int32_t* count) {
  int32_t n = 0;
  for (uint64_t i = 0; i < 20; ++i) {
    uint64_t r = pc + 4 * i;
    if (is_end_of_block(as, r)) break;
    // This test must come before store_width, which would report an instrumentation store as an
    // 8-byte application store and end the scan at the first record word.
    if (is_instr_store(as, r)) {
      ++n;
    } else if (store_width(as, r) != 0) {
      if (count != nullptr) *count = n;
      return r;
    }
  }
  if (count != nullptr) *count = n;
  return 0;
}

bool preimage_segmented(int32_t width, DemuxAddressSpace* as, uint64_t pc, uint32_t* size_word) {
  if (width == 0) return false;
  uint64_t b = scan_to_store(as, pc, nullptr);
  GEN_ASSERT(b != 0, "StorePreimageIsSegmented");
  if (b == 0) return false;
  // The store right before the application store must have written 334. The size word is then
  // expected one load-and-store pair earlier, with its store at b - 12.
  if (control_word(as, b - 4) != 334) return false;
  // If there is no store at b - 12, control_word runs on to the store at b - 4, finds a single
  // movz two words away and returns 0, so 334 itself is not mistaken for the size.
  uint32_t size = control_word(as, b - 12);
  GEN_ASSERT(size != 0, "StorePreimageIsSegmented");
  if (size_word != nullptr) *size_word = size;
  return true;
}

// Tells whether pc stands in the middle of a store's record. It counts the record stores still to
// come and subtracts them from the length of the whole record; what is left is the number of words
// already written. Both outputs are 0 whenever the answer is no.
bool fragmented(DemuxAddressSpace* as, uint64_t pc, int32_t* width, int32_t* words) {
  if (width != nullptr) *width = 0;
  if (words != nullptr) *words = 0;
  if (store_width(as, pc) != 0 && !is_instr_store(as, pc)) return false;
  int32_t n = 0;
  uint64_t b = scan_to_store(as, pc, &n);
  // The record must end right before the application store. Instrumentation stores further back,
  // with other code in between, do not belong to it.
  if (b == 0 || n <= 0 || !is_instr_store(as, b - 4)) return false;
  int32_t w = store_width(as, b);
  int32_t left = 0;
  uint32_t size_word = 0;
  if (preimage_segmented(w, as, b, &size_word)) {
    left = static_cast<int32_t>(dt_StoreRecordLength(size_word, nullptr, nullptr)) - n;
  } else {
    switch (w) {
      // Stores of up to 8 bytes have a two-word record, wider ones two words plus one for each 8
      // bytes, so 16 gives 4 and 64 gives 10. With width 8 and pc between the two stores, n is 1
      // and one word is already written.
      case 1: case 2: case 4: case 8: left = 2 - n; break;
      case 16: left = 4 - n; break;
      case 24: left = 5 - n; break;
      case 32: left = 6 - n; break;
      case 48: left = 8 - n; break;
      case 64: left = 10 - n; break;
      default:
        GEN_ASSERT(false, "FragmentedStoreInstrumentationInternal");
        return false;
    }
  }
  // Zero means that pc is still at or before the first store of the record, so nothing has been
  // written.
  if (left <= 0) return false;
  if (width != nullptr) *width = w;
  if (words != nullptr) *words = left;
  return true;
}

bool in_volatile_set(uint32_t cw) {
  return cw == 352 || cw == 367 || cw == 380 || (cw >= 336 && cw <= 341);
}

uint32_t separated_volatile(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = word_or_0(as, pc);
  uint64_t a = pc;
  // A value from a vector register is first moved to a general one, by an fmov or by a umov of
  // halfword 0. That move is stepped over so the check starts at the store.
  if ((w & 0x7F36FC00) == 0x1E260000 || w - 0x0E023C00u < 1024) a += 4;
  if (is_instr_store(as, a)) {
    // When pc is on the store of the value, the control word follows it, so the next words are
    // asked first. Only if they hold no volatile code is the control word at this place
    // considered.
    uint32_t next = control_word(as, a + 4);
    if (in_volatile_set(next)) return next;
  }
  uint32_t here = control_word(as, a);
  return in_volatile_set(here) ? here : 0;
}

uint64_t block_start(DemuxAddressSpace* as, uint64_t pc) {
  uint64_t cached = dt_LookupBlockStart(as, pc);
  if (cached != 0) return cached;
  uint64_t s = 0;
  if (detect_prologue(as, pc, &s) != 0) return s;
  uint64_t r = pc;
  for (int32_t visited = 1;; ++visited) {
    uint32_t w = 0;
    // The walk gives up at the end of the preceding block, since a sequence found beyond it would
    // belong to other code. 0 means that no start is known.
    if (!read(as, r - 4, w) || is_end_of_block(as, r - 4)) return 0;
    r -= 4;
    if (detect_prologue(as, r, &s) != 0) {
      // Only walks of five words or more are cached; shorter ones are cheap to repeat. The entry
      // is made for the pc asked about, not for the words passed on the way.
      if (visited > 4) dt_CacheBlockStart(as, pc, s);
      return s;
    }
  }
}

// The register-state slot of a general register of the atomic sequence:
// xN's low half lies at 2N, as in every register state a recording carries
// (the high half, 2N + 1, is joined to it where values are 64-bit).
int32_t snapshot_regno(int32_t reg) {
  // Register number 31 means the zero register or the stack pointer in A64 encodings, and neither
  // has a slot under the 2N rule.
  if (reg >= 0 && reg <= 30) return 2 * reg;
  GEN_ASSERT(false, "snapshot_regno, invalid register %zu", static_cast<size_t>(reg));
  return -1;
}

bool is_atomic_code(uint32_t v) {
  // These codes and those of in_volatile_set do not overlap: 367 lies in the gap between the first
  // two ranges and is a volatile code.
  return (v >= 361 && v <= 366) || (v >= 369 && v <= 373) || (v >= 376 && v <= 379);
}

// --- the operations ---

DemuxAddressSpace* cur() { return dt_CurrentAddressSpace(); }

uint64_t PreviousPC(uint64_t pc) { return pc - 4; }
uint64_t NextPC(uint64_t pc) { return pc + 4; }

bool IsInstrumentationStoreWithSourceReg(uint64_t pc, int32_t* reg) {
  return is_instr_store(cur(), pc, reg);
}

bool IsInstrumentationLoad(uint64_t pc) {
  // Only the register field is compared, with the two scratch registers; the opcode is not looked
  // at. An unreadable word gives 0 and therefore false.
  uint32_t rt = word_or_0(cur(), pc) & 31;
  return rt == 20 || rt == 21;
}

bool FragmentedStoreInstrumentationInternal_(uint64_t pc, int32_t* width, int32_t* words,
                                              int32_t) {
  return fragmented(cur(), pc, width, words);
}

int32_t StoreHasntHappenedYet(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  int32_t w = store_width(as, pc);
  uint32_t here = word_or_0(as, pc);
  // In the atomic sequence the exclusive store comes straight after the counter read and its
  // record is written afterwards, so the test for a record store in front would miss it.
  if (word_or_0(as, pc - 4) == kCounterRead && exclusive_width(here) != 0) return w;
  // Besides needing a record store directly in front, this rules out a store whose predecessor is
  // the end of a block entry sequence, which says nothing about the store.
  if (w == 0 || is_instr_store(as, pc) || !is_instr_store(as, pc - 4) ||
      detect_prologue(as, pc - 4, nullptr) != 0)
    return 0;
  uint32_t cw = control_word(as, pc - 4);
  // The conditional covers the whole or-expression. A record without a control word, or with 320
  // to 326 or 334, announces a store still to come; with other codes, such as 336, the result is
  // 0.
  return cw == 0 || (cw >= 320 && cw <= 326) || cw == 334 ? w : 0;
}

bool PreimageLoaded(uint64_t pc, int32_t* width) {
  DemuxAddressSpace* as = cur();
  int32_t d = 0;
  // True only on the first store of a record: from pc nothing has been written yet, while from pc
  // + 4 one word has. For an 8-byte store n is 2 at pc, leaving 0, and 1 at pc + 4, leaving 1.
  if (!is_instr_store(as, pc) || fragmented(as, pc, nullptr, nullptr) ||
      !fragmented(as, pc + 4, &d, nullptr) || preimage_segmented(d, as, pc, nullptr))
    return false;
  if (width != nullptr) *width = d;
  return true;
}

uint32_t DetectControlWordInstrumentation(uint64_t pc) { return control_word(cur(), pc); }

uint32_t DetectSeparatedVolatile(uint64_t pc) { return separated_volatile(cur(), pc); }

uint32_t DetectVolatile(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  uint32_t w = word_or_0(as, pc);
  if (w == kCounterRead) return 352;
  if (exclusive_width(w) != 0) return 367;
  uint32_t next = separated_volatile(as, pc + 4);
  // The codes must be found from the next word but not yet from this one, which singles out the
  // word directly before the record. Without the second test the words inside the record would
  // answer too.
  return next != 0 && separated_volatile(as, pc) == 0 ? next : 0;
}

bool DetectLargeVolatileLoad(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  if (control_word(as, pc) != 0) return false;
  uint32_t next = control_word(as, pc + 4);
  return next >= 353 && next <= 357;
}

int32_t DetectBasicBlockPrologue(uint64_t pc, uint64_t* start) {
  return detect_prologue(cur(), pc, start);
}

int32_t IsConditionalStore(DemuxAddressSpace* as, uint64_t pc) {
  return exclusive_width(word_or_0(as, pc));
}

int32_t GetConditionalStoreDest(DemuxAddressSpace* as, uint64_t pc) {
  // Bits 16-20 hold the status register of the exclusive store, and doubling gives its slot: a
  // status in w5 gives 10.
  return static_cast<int32_t>(2 * ((word_or_0(as, pc) >> 16) & 31));
}

bool DidConditionalStoreSucceed(uint64_t status) { return status == 0; }

bool IsEndOfBasicBlock(uint64_t pc) { return is_end_of_block(cur(), pc); }

bool IsUnconditionalBranchAndLinkToImmediate(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = 0;
  return read(as, pc, w) && is_direct_call(w);
}

int32_t GetVolatileDestinationRegister(DemuxAddressSpace* as, uint64_t pc) {
  uint32_t w = word_or_0(as, pc);
  if (w == kCounterRead) return 21;
  if (exclusive_width(w) != 0) return static_cast<int32_t>(2 * ((w >> 16) & 31));
  uint32_t rt = w & 31;
  // Bit 26 marks a vector access. Vector registers take four slots each from 64 on, so q3 gives
  // 76, while x3 gives 6.
  return static_cast<int32_t>(((w >> 26) & 1) ? 4 * rt + 64 : 2 * rt);
}

bool PCIsBranchToUninstrumentedCode(DemuxAddressSpace* as, uint64_t pc, uint64_t* target) {
  uint32_t w = 0;
  if (!read(as, pc, w) || !is_direct_call(w)) return false;
  uint64_t t = call_target(pc, w);
  // target is filled in for each direct call, even when the code there is instrumented and the
  // answer is false.
  if (target != nullptr) *target = t;
  return !is_sequence_start(as, t);
}

int32_t IsStore(uint64_t pc) { return store_width(cur(), pc); }

uint64_t EndOfBasicBlock(uint64_t start, uint64_t limit) {
  DemuxAddressSpace* as = cur();
  for (uint64_t r = start;; r += 4) {
    uint32_t w = 0;
    if (!read(as, r, w)) return r;
    // start is exempt because it may itself be the entry sequence of the block. A later sequence
    // opens the next block, so this one ends a word earlier.
    if (r != start && is_sequence_start(as, r)) return r - 4;
    // Unlike is_end_of_block, this stops at the first branch of a conditional pair. limit is
    // compared for equality, so it takes effect only when a word of the walk ends exactly there.
    if (is_branch(as, r, nullptr)) return r;
    if (r + 4 == limit) return r;
  }
}

uint64_t BlockStartFromPC(DemuxAddressSpace* as, uint64_t pc, void*, void*) {
  return block_start(as, pc);
}

uint64_t StackEntryPrologueStart(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  // The lookup starts one word before pc, so a pc just behind the entry sequence still finds it.
  // Only kind 3, the movz #273 marker, counts as a stack entry.
  uint64_t s = block_start(as, pc - 4);
  uint64_t seq = 0;
  return s != 0 && detect_prologue(as, s, &seq) == 3 ? s : 0;
}

// Walks the block from its start until it has met both control word 274 and an instruction that
// raises sp. The result is the number of bytes already added to sp when execution stands at pc.
int32_t FunctionEpilogueSPAdjustmentFromPC(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  uint64_t start = block_start(as, pc);
  if (start == 0) return 0;
  bool met274 = false;
  bool known = false;
  int32_t adjustment = 0;
  uint64_t at = 0;
  for (uint64_t r = start;; r += 4) {
    uint32_t w = 0;
    if (!read(as, r, w)) break;
    if (control_word(as, r) == 274) met274 = true;
    // Three forms are recognised: add sp, xN, #imm, a post-indexed ldr from sp and a post-indexed
    // ldp from sp. As long as 274 has not been met, a later one replaces an earlier one.
    if ((w & 0xFFC0001F) == 0x9100001F) {
      adjustment = static_cast<int32_t>((w >> 10) & 0xFFF);
      known = true;
      at = r;
    } else if ((w & 0xFFE00FE0) == 0xF84007E0) {
      adjustment = static_cast<int32_t>((w >> 12) & 0x1FF);
      known = true;
      at = r;
    } else if ((w & 0xFFC003E0) == 0xA8C003E0) {
      // The 7-bit immediate counts 8-byte units; shifting by 12 instead of 15 leaves it multiplied
      // by 8. ldp x29, x30, [sp], #16 is 0xA8C17BFD and gives 16.
      adjustment = static_cast<int32_t>((w >> 12) & 1016);
      known = true;
      at = r;
    }
    // If the instruction lies at or after pc it has not run yet, so sp is still unchanged and the
    // answer is 0.
    if (met274 && known) return at < pc ? adjustment : 0;
    if (is_end_of_block(as, r)) break;
  }
  if (!met274) return 0;
  // Reached with 274 met but no change of sp seen; the 1 then reports that case and is not a byte
  // count.
  return known ? adjustment : 1;
}

bool bit_known(const uint32_t* regs, uint32_t slot) {
  // For slot 194 this is bit 2 of word 2328 + 6 = 2334.
  return (regs[kNumRegs + slot / 32] >> (slot % 32)) & 1;
}

bool BranchLikelyToDiverge(DemuxAddressSpace* as, uint64_t pc, uint64_t target, void*,
                           const uint32_t* regs) {
  // A counter read behind the branch or a target without an entry sequence is enough by itself;
  // the register state, which may be null, is consulted last.
  if (word_or_0(as, pc + 4) == kCounterRead) return true;
  if (!is_sequence_start(as, target)) return true;
  return regs != nullptr && bit_known(regs, 194);
}

// Steps the recorded state over a word that needs no real simulation: a call to uninstrumented
// code, an instrumentation store or an svc. When it returns false the state is unchanged.
bool SpecialSimulation(DemuxAddressSpace* as, uint32_t* regs) {
  if (regs == nullptr) return false;
  uint64_t pc = regs[kPCSlot];
  uint32_t w = 0;
  if (!read(as, pc, w)) return false;
  if (is_direct_call(w)) {
    uint64_t target = call_target(pc, w);
    if (is_sequence_start(as, target)) return false;
    // The callee is not simulated, so the link register gets the value bl would have left, and
    // execution goes on at the word after the call.
    regs[kLinkSlot] = static_cast<uint32_t>(pc + 4);
    if (const int32_t* list = dt_FindBackendRegList(as, target)) {
      // Register numbers come from the recording; one outside the state
      // has no validity bit to set.
      for (; *list != -1; ++list) {
        if (*list < 0 || static_cast<uint32_t>(*list) >= kNumRegs) continue;
        uint32_t slot = static_cast<uint32_t>(*list);
        regs[kNumRegs + slot / 32] |= 1u << (slot % 32);
      }
    }
  } else if (!is_instr_store_word(w) && !is_svc(w)) {
    return false;
  }
  regs[kPCSlot] += 4;
  return true;
}

int32_t SetCpuType(int32_t core_num, int32_t) { return core_num; }

int32_t MapRegister(int32_t n) {
  // Slot 195 has to be refused before the next range, which would otherwise pass it through.
  if (n == 195) return -1;
  if (n >= 0 && n <= 239) return n;
  if (n >= 256 && n <= 287) return 2 * (n - 256);
  // The ranges from 288, 320 and 352 are three views of the same vector registers: each starts at
  // slot 64 and advances by 4. The range from 384 names the two lowest slots of each register, so
  // 387 gives 1 + 4 + 64 = 69.
  if (n >= 288 && n <= 319) return 4 * n - 1088;
  if (n >= 320 && n <= 351) return 4 * n - 1216;
  if (n >= 352 && n <= 383) return 4 * n - 1344;
  if (n >= 384 && n <= 447) return (n & 1) + 4 * ((n - 384) / 2) + 64;
  if (n >= 2329 && n <= 2406) return n;
  return -1;
}

bool HandleVolatileLoadPayload(uint64_t, uint32_t, uint64_t*, uint64_t, int32_t, bool, uint32_t) {
  return false;
}

uint64_t BackStepPCAdjustment(uint64_t* pc) {
  // When pc is on the third word of the glue it is moved back to its first, for example from 0x108
  // to 0x100. The returned target does not depend on this change.
  if (pc != nullptr && is_glue_at(cur(), *pc - 8)) *pc -= 8;
  return dt_GetBackStepTarget();
}

bool IgnorePCBreakpoint(DemuxAddressSpace* as, uint64_t pc) {
  // True on the second and third word of the glue; its first word is not covered.
  return is_glue_at(as, pc - 4) || is_glue_at(as, pc - 8);
}

// Recognises the eleven words written around an atomic operation, with pc on any of them, and
// reports how far execution has got. Each output pointer may be null, and a null outs asks only
// for the yes or no.
bool DetectAtomicInstrumentation(uint64_t pc, const DTAtomicOuts* outs) {
  DemuxAddressSpace* as = cur();
  uint64_t s = 0;
  bool found = false;
  // The sequence is 11 words long, so its counter read lies at most 40 bytes behind pc. The
  // nearest one found is taken.
  for (uint64_t back = 0; back <= 40 && !found; back += 4) {
    if (word_or_0(as, pc - back) == kCounterRead) {
      s = pc - back;
      found = true;
    }
  }
  if (!found) return false;
  uint32_t w[11];
  for (int i = 0; i < 11; ++i) {
    if (!read(as, s + 4 * static_cast<uint64_t>(i), w[i])) return false;
  }
  // The layout is fixed: counter read, exclusive store, five record stores, the adr back to the
  // start, its store, the movz of the code and its store.
  if (exclusive_width(w[1]) == 0 || w[7] != kSeqAddressLoad) return false;
  for (int i : {2, 3, 4, 5, 6, 8, 10})
    if (!is_instr_store_word(w[i])) return false;
  uint32_t code = (w[9] >> 5) & 0xFFFF;
  if ((w[9] & 0xFFE0001F) != 0xD2800015 || !is_atomic_code(code)) return false;
  // t is the distance in words from the last store, so it runs from -10 on the counter read to 0
  // on the final store.
  int64_t t = static_cast<int64_t>(pc - (s + 40)) / 4;
  if (t > 0) return false;
  if (outs == nullptr) return true;
  if (outs->kind != nullptr) {
    int32_t kind;
    // The first three words give 0, the next four give 1 to 4, then two words each give 5 and 6.
    // For example pc = s + 20 gives t = -5 and kind 3.
    if (t <= -8) kind = 0;
    else if (t >= -3) kind = t >= -1 ? 6 : 5;
    else kind = static_cast<int32_t>(t + 8);
    *outs->kind = kind;
  }
  if (outs->start != nullptr) *outs->start = s;
  if (outs->start_plus_8 != nullptr) *outs->start_plus_8 = s + 8;
  if (outs->store_cond != nullptr) *outs->store_cond = s + 4;
  if (outs->start_plus_8b != nullptr) *outs->start_plus_8b = s + 8;
  if (outs->source_reg1 != nullptr) *outs->source_reg1 = snapshot_regno(w[3] & 31);
  if (outs->source_reg2 != nullptr) *outs->source_reg2 = snapshot_regno(w[6] & 31);
  if (outs->two != nullptr) *outs->two = 2;
  if (outs->count != nullptr) {
    // pc is on the counter read or on the exclusive store, which has not run yet, so the addresses
    // set above are taken back. count is not written on this path, so the caller must preset it.
    if (t < -8) {
      if (outs->start_plus_8 != nullptr) *outs->start_plus_8 = 0;
      if (outs->store_cond != nullptr) *outs->store_cond = 0;
      if (outs->start_plus_8b != nullptr) *outs->start_plus_8b = 0;
    } else {
      if (outs->status_reg != nullptr)
        *outs->status_reg = snapshot_regno(static_cast<int32_t>((w[1] >> 16) & 31));
      *outs->count = 1;
      if (outs->beyond != nullptr) *outs->beyond = t > -8;
      // Right after the store-exclusive the time is still in x21.
      if (outs->scratch_reg != nullptr) *outs->scratch_reg = t == -8 ? snapshot_regno(21) : 0;
      if (outs->control_word != nullptr) *outs->control_word = code;
    }
  }
  return true;
}

bool ProcessBackendData(DemuxAddressSpace* as, uint32_t type, const uint32_t* words,
                        uint32_t byte_length) {
  return dt_ProcessBackendData(as, type, words, byte_length);
}

bool GetRegIndex(uint32_t reg, int32_t half, int32_t kind, uint32_t* out) {
  if (kind < 0 || kind > 2 || (half != 0 && half != 1)) return false;
  // The low half lies at reg and the high half right behind it; a value that needs both is asked
  // for in two calls.
  if (out != nullptr) *out = reg + static_cast<uint32_t>(half);
  return true;
}

bool IsUnconditionalBranch(DemuxAddressSpace* as, uint64_t pc) {
  bool cond = false;
  // An unreadable word counts as unconditional here, because is_branch clears the flag before it
  // reads.
  return is_branch(as, pc, &cond) && !cond;
}

bool IsBranch(DemuxAddressSpace* as, uint64_t pc) { return is_branch(as, pc, nullptr); }

uint64_t CountInstructions(DemuxAddressSpace*, uint64_t from, uint64_t to) {
  return (to - from) / 4;
}

bool PreviousPCCouldBeAtDifferentStackDepth(uint64_t pc) {
  DemuxAddressSpace* as = cur();
  uint64_t s = 0;
  if (detect_prologue(as, pc, &s) != 1) return true;
  // On the second word of the entry the previous pc is its first word, in the same block, so the
  // depth cannot differ. On the first word the previous pc belongs to other code, and only svc #0
  // is known to leave the depth alone.
  if (s != pc) return false;
  return word_or_0(as, pc - 4) != kSvc0;
}

bool IsDangerousPcChangeDest(uint64_t) { return false; }

uint64_t CallAddressFromFEEDescriptor(uint64_t descriptor) { return descriptor; }

bool StorePreimageIsSegmented(int32_t width, DemuxAddressSpace* as, uint64_t pc,
                              uint32_t* size_word) {
  return preimage_segmented(width, as, pc, size_word);
}

}  // namespace

// The AArch64 back end's operations, in the record's order; a null slot is
// an operation this architecture does not provide.
static const DTArchOps kA64Ops = {
    .regTable = kRegTable,
    .numRegs = kNumRegs,
    .regStateWords = 2406,
    .tempRegsBlock = 101101,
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
    .PCBeforeBranchPair = nullptr,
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
    .DeferredDescriptorTarget = nullptr,
    .DeferredBlockNextPC = nullptr,
    .IsDeferredStoreAfter = nullptr,
    .IsStoreAndBranchFromDeferred = nullptr,
    .DeferredMoveSource = nullptr,
    .StorePreimageIsSegmented = StorePreimageIsSegmented,
};

void ta_dt_arch_a64_init() {
  // The whole record is replaced: nothing of an earlier target's back end
  // stays behind as this one's.
  dt_arch_ops = &kA64Ops;
}
