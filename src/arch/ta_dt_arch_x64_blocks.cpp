// Instruction records, basic blocks and the decode cache of the x86-64 back
// end. Records keep only what the DTrace decoding asks about an instruction;
// blocks begin at the compiler's instrumentation sequences; the cache keeps
// the 1024 blocks used last and recycles the oldest in place.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "arch/ta_dt_arch.h"
#include "arch/x64_blocks.h"
#include "arch/x86_decoder.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "util/containers/ut_splay.h"

// Turns raw x86-64 code bytes into chained instruction records and serves them by address.
// x64FindInstruction asks x64LookupBlock for the block around an address. On a miss,
// x64FindBlockStart searches backwards for a start, x64DecodeBlock chains records from
// x64DecodeInstruction until a block boundary, and the result goes into a per-address-space map
// and one recency list. Decoding works through a shared fetch buffer, a shared decoder object and
// a free list of records, so calls must not overlap. Blocks own their records, and recycling a
// block puts its records back on the free list for reuse.
const uint8_t x64BlockEntrySequence[X64_BLOCK_ENTRY_LENGTH] = {
    0x2E, 0x4C, 0x8D, 0x3D, 0xF9, 0xFF, 0xFF, 0xFF, 0x2E,
    0x4D, 0x89, 0x3E, 0x2E, 0x4D, 0x8D, 0x76, 0x08};
const uint8_t x64MarkerRecordSequence[X64_MARKER_RECORD_LENGTH] = {
    0x2E, 0x49, 0xC7, 0x06, 0x11, 0x01, 0x00, 0x00, 0x2E, 0x4D, 0x8D, 0x76, 0x08};
const uint8_t x64SequenceStartMove[X64_SEQUENCE_START_LENGTH] = {0x3E, 0x49, 0xC7, 0xC7,
                                                                 0x14, 0x01, 0x00, 0x00};
const uint8_t x64NopPair10[X64_NOP_PAIR_LENGTH] = {0x0F, 0x1F, 0x44, 0x00, 0x00,
                                                   0x0F, 0x1F, 0x44, 0x00, 0x00};
const uint8_t x64NopRun15[X64_NOP_RUN_LENGTH] = {0x90, 0x0F, 0x1F, 0x00, 0x66, 0x90, 0x66, 0x0F,
                                                 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};

// Indexed by the byte under the backward search, gives how far the search may step back without
// passing a sequence start. Valid only after x64BuildSkipTable has run.
int32_t x64SkipTable[256];

namespace {

bool skipTableBuilt = false;

// --- panic ---

[[noreturn]] void panicV(const char* format, va_list args) {
  // Either allocation may fail, so each has a fallback text. std::free accepts the null pointers
  // left in that case.
  char* message = gen_vasprintf_malloc(format, args);
  char* line = gen_asprintf_malloc("ta_dt_arch_x64 panic: %s\n", message != nullptr ? message : "");
  const char* text = line != nullptr ? line : "ta_dt_arch_x64 panic\n";
  std::fputs(text, stderr);
  std::fflush(stderr);
  std::fputs(text, stdout);
  std::fflush(stdout);
  std::free(line);
  std::free(message);
  // Through the exit hook so the history buffer and both trace streams are
  // finished before the process goes.
  gen_call_exit_hook(1);
}

// --- the decoder's byte source ---

// The bytes of the instruction being decoded. Only the bytes the code read
// returned are served: near the end of readable code the buffer is short
// and the fetch fails there instead of handing out stale bytes.
uint8_t fetchBuffer[X64_FETCH_BYTES];
// Bytes valid in fetchBuffer and the next one to serve. x64DecodeInstruction sets both before each
// decode.
int32_t fetchAvailable = 0;
int32_t fetchPosition = 0;

// Returns 1 with a byte, or 0 once the buffer is used up. The address argument is ignored: bytes
// come out strictly in order, so the position must start at 0 for every instruction.
int32_t fetchByte(const gadr*, uint8_t* byte) {
  if (fetchPosition >= fetchAvailable) return 0;
  *byte = fetchBuffer[fetchPosition++];
  return 1;
}

int32_t acceptAddress(const gadr*) { return 1; }

const X86TargetHooks kHooks = {fetchByte, fetchByte, acceptAddress, nullptr, nullptr, nullptr,
                               nullptr};

// One decoder object is reused for all instructions, so its operands hold only until the next
// decode. Whatever must last is copied into an X64Inst.
instdesc decoded;
bool firstDecode = true;

// --- records ---

X64Inst* freeList = nullptr;

// Takes a recycled record if there is one, otherwise allocates. The reset clears links and flags
// left from earlier use, which matters because the x64DecodeInstruction helpers only OR bits into
// info and kind.
X64Inst* newRecord() {
  X64Inst* r = freeList;
  if (r != nullptr)
    freeList = r->next;
  else
    r = static_cast<X64Inst*>(gen_alloc_hook(1, sizeof(X64Inst)));
  *r = X64Inst{};
  // Zero is a real slot (x64RegStateIndex maps register 7 to it), so an unset register has to be
  // marked explicitly.
  r->mnemonic = X86_MN_INVALID;
  r->srcReg = X64_SLOT_NONE;
  r->dstReg = X64_SLOT_NONE;
  return r;
}

// Sign-extends the low half and ORs in the high half. With low = 0xFFFFFFF9 and high = 0 the
// result is the 64-bit value -7; with low = 5 and high = 1 it is 0x100000005.
uint64_t signedValue(const X86Value& v) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v.low))) |
         (static_cast<uint64_t>(v.high) << 32);
}

// Joins the halves without sign extension, as used for displacements. A displacement of -7
// therefore comes out as 64-bit -7 only when the high half is already all ones, the value
// x64MatchInstrumentationStore compares against.
uint64_t unsignedValue(const X86Value& v) {
  return static_cast<uint64_t>(v.low) | (static_cast<uint64_t>(v.high) << 32);
}

// For a memory operand this is the slot of its base register, so srcReg or dstReg alone does not
// tell a register access from a memory access; the load and store bits in info do.
int32_t slotOf(const InstOperand& o) {
  if (o.mode == X86_OPD_REG || o.mode == X86_OPD_MEM) return x64RegStateIndex(o.reg);
  return X64_SLOT_NONE;
}

bool isMem(const InstOperand& o) { return o.mode == X86_OPD_MEM; }
bool isImm(const InstOperand& o) { return o.mode == X86_OPD_IMM; }
int32_t bytesOf(const InstOperand& o) { return o.size / 8; }

bool isXmmRegister(const InstOperand& o) {
  return o.mode == X86_OPD_REG && o.reg >= X86_REG_XMM && o.reg < X86_REG_XMM + 16;
}

bool oneOf(int32_t mn, std::initializer_list<int32_t> list) {
  for (int32_t x : list)
    if (mn == x) return true;
  return false;
}

// Vector memory operands count as 128 bits except the narrower moves.
void vectorStoreSize(instdesc& d, uint8_t marker) {
  if (d.regSet != X86_SET_MMX && d.regSet != X86_SET_XMM) return;
  InstOperand& op2 = d.operands[1];
  if (!isMem(op2)) return;
  // Sizes here are in bits and bytesOf divides them by 8 later, so this has to run before the
  // operand helpers read op2.size.
  uint16_t bits = 128;
  int32_t mn = d.mnemonic;
  // A marker prefix sits in byte 0 and pushes the byte that selects the move width to byte 1.
  // Without this shift a marked movup starting 0x2E 0xF3 would count as 128 bits instead of 32.
  uint8_t lead = d.bytes[marker != 0 && d.length > 1 ? 1 : 0];
  if (mn == X86_MN_movup) {
    if (lead == 0xF3) bits = 32;
    if (lead == 0xF2) bits = 64;
  } else if (oneOf(mn, {X86_MN_movq, X86_MN_maskmovq, X86_MN_movhp, X86_MN_movlp})) {
    bits = 64;
  } else if (mn == X86_MN_movntq) {
    if (!isXmmRegister(d.operands[0])) bits = 64;
  } else if (mn == X86_MN_movd) {
    bits = 32;
  }
  op2.size = bits;
}

void threeOperands(X64Inst* r, const instdesc& d) {
  const InstOperand* op = d.operands;
  int32_t mn = d.mnemonic;
  // In these forms the last operand is the destination. When it is memory the record describes
  // only the store, with no source register.
  if (oneOf(mn, {X86_MN_shld, X86_MN_shrd, X86_MN_extractps, X86_MN_pextrb, X86_MN_pextrd,
                 X86_MN_pextrw}) &&
      isMem(op[2])) {
    r->info |= X64_INFO_STORE;
    r->srcReg = X64_SLOT_NONE;
    r->dstReg = slotOf(op[2]);
    r->size = bytesOf(op[2]);
  } else if (mn == X86_MN_setcc) {
    r->dstReg = slotOf(op[0]);
    if (isMem(op[0])) {
      r->info |= X64_INFO_STORE;
      r->size = 1;
    }
  }
}

void twoOperands(X64Inst* r, instdesc& d) {
  InstOperand* op = d.operands;
  int32_t mn = d.mnemonic;
  // Operand order is source, then destination. Swapping puts the memory side of an xchg in the
  // destination place, so the record shows a store with the register as its source.
  if (mn == X86_MN_xchg && isMem(op[0])) {
    InstOperand t = op[0];
    op[0] = op[1];
    op[1] = t;
  }
  if (mn == X86_MN_maskmovq) {
    // The store goes to (%rdi), which the decoder leaves implicit.
    op[2] = op[1];
    InstOperand& m = op[1];
    m = InstOperand{};
    m.mode = X86_OPD_MEM;
    m.scale = 1;
    m.reg = 7;
    m.baseSize = 64;
    m.index = X86_REG_NONE;
    m.segment = X86_REG_NONE;
    // The width follows the register operand: 128 bits, 16 bytes, for an XMM source and 64 bits
    // for an MMX one.
    m.size = isXmmRegister(op[0]) ? 128 : 64;
  }
  // Memory as source makes a load, memory as destination a store. The lines after this correct the
  // instructions for which that rule does not hold.
  if (isMem(op[0])) r->info |= X64_INFO_LOAD;
  if (isMem(op[1])) r->info |= X64_INFO_STORE;
  r->srcReg = slotOf(op[0]);
  r->dstReg = slotOf(op[1]);
  r->size = bytesOf(op[1]);
  if (mn == X86_MN_movq && d.regSet == X86_SET_MMX) r->size = 8;
  // These only read their second operand, so memory there is not written.
  if (oneOf(mn, {X86_MN_bsf, X86_MN_bsr, X86_MN_bt}))
    r->info &= static_cast<uint8_t>(~X64_INFO_STORE);
  // lea computes the address without reading memory.
  if (mn == X86_MN_lea) r->info &= static_cast<uint8_t>(~X64_INFO_LOAD);
}

void oneOperand(X64Inst* r, const instdesc& d) {
  const InstOperand& op = d.operands[0];
  int32_t mn = d.mnemonic;
  bool opsize16 = (d.prefixA & X86_PFX_OPSIZE) != 0;
  switch (mn) {
    // A push writes through the stack pointer, so the destination is the RSP slot. An immediate
    // may be encoded shorter than what is pushed, which is why its size comes from the
    // operand-size prefix: 2 bytes with it, 8 without.
    case X86_MN_push:
      r->info |= X64_INFO_STORE;
      r->dstReg = X64_SLOT_RSP;
      if (isImm(op)) {
        r->srcReg = X64_SLOT_NONE;
        r->size = opsize16 ? 2 : 8;
      } else {
        r->srcReg = slotOf(op);
        r->size = bytesOf(op);
      }
      return;
    case X86_MN_pop:
      r->info |= X64_INFO_LOAD;
      if (isMem(op)) {
        // Popping into memory reads the stack and also writes the operand, so both bits are set.
        r->info |= X64_INFO_STORE;
        r->size = bytesOf(op);
      }
      r->srcReg = X64_SLOT_RSP;
      r->dstReg = slotOf(op);
      return;
    case X86_MN_call:
      // A call stores its 8-byte return address on the stack.
      r->info |= X64_INFO_STORE;
      r->dstReg = X64_SLOT_RSP;
      r->size = 8;
      return;
    case X86_MN_inc:
    case X86_MN_dec:
    case X86_MN_neg:
    case X86_MN_not:
    case X86_MN_rcl:
    case X86_MN_rcr:
    case X86_MN_rol:
    case X86_MN_ror:
    case X86_MN_sar:
    case X86_MN_shl:
    case X86_MN_shr:
      // The single operand is both read and written, so it serves as source and destination alike.
      if (isMem(op)) r->info |= X64_INFO_LOAD | X64_INFO_STORE;
      r->srcReg = r->dstReg = slotOf(op);
      r->size = bytesOf(op);
      return;
    case X86_MN_ldmxcsr:
    case X86_MN_stmxcsr:
      r->info |= mn == X86_MN_stmxcsr ? X64_INFO_STORE : X64_INFO_LOAD;
      r->srcReg = slotOf(op);
      r->dstReg = X64_SLOT_MXCSR;
      r->size = 4;
      return;
    case X86_MN_cmpxchg8b:
      r->info |= X64_INFO_LOAD | X64_INFO_STORE;
      // The instruction handles a pair of operands: a 32-bit operand gives 8 bytes, a 64-bit one
      // gives 16.
      r->size = 2 * bytesOf(op);
      return;
    case X86_MN_fbstp:
    case X86_MN_fist:
    case X86_MN_fistl:
    case X86_MN_fistp:
    case X86_MN_fistpl:
    case X86_MN_fistpll:
    case X86_MN_fisttp:
    case X86_MN_fisttpl:
    case X86_MN_fisttpll:
    case X86_MN_fst:
    case X86_MN_fstl:
    case X86_MN_fstp:
    case X86_MN_fstpl:
    case X86_MN_fstps:
    case X86_MN_fstpt:
    case X86_MN_fsts:
      // Forms that work between floating-point registers touch no memory and leave the record
      // without access bits or size.
      if (!isMem(op)) return;
      r->info |= X64_INFO_STORE;
      r->srcReg = X64_SLOT_ST0;
      r->dstReg = slotOf(op);
      // x64FloatOperandSize panics on a mnemonic it does not list, so any float case added to this
      // switch needs an entry there too.
      r->size = x64FloatOperandSize(&d);
      return;
    case X86_MN_fild:
    case X86_MN_fildl:
    case X86_MN_fildll:
    case X86_MN_fld:
    case X86_MN_fldl:
    case X86_MN_flds:
    case X86_MN_fldt:
      if (!isMem(op)) return;
      r->info |= X64_INFO_LOAD;
      r->srcReg = slotOf(op);
      r->dstReg = X64_SLOT_ST0;
      r->size = x64FloatOperandSize(&d);
      return;
    case X86_MN_fnsave:
    case X86_MN_fnstcw:
    case X86_MN_fnstenv:
    case X86_MN_fnstsw:
    case X86_MN_fxsave:
      r->info |= X64_INFO_STORE;
      r->dstReg = slotOf(op);
      r->size = x64FloatOperandSize(&d);
      return;
    case X86_MN_fldcw:
    case X86_MN_fldenv:
    case X86_MN_frstor:
    case X86_MN_fxrstor:
      r->info |= X64_INFO_LOAD;
      r->srcReg = slotOf(op);
      r->size = x64FloatOperandSize(&d);
      return;
    default:
      return;
  }
}

void noOperands(X64Inst* r, const instdesc& d) {
  bool opsize16 = (d.prefixA & X86_PFX_OPSIZE) != 0;
  switch (d.mnemonic) {
    case X86_MN_pushf:
      r->info |= X64_INFO_STORE;
      r->srcReg = X64_SLOT_EFLAGS;
      r->dstReg = X64_SLOT_RSP;
      r->size = opsize16 ? 2 : 8;
      return;
    case X86_MN_ins: {
      r->info |= X64_INFO_STORE;
      r->dstReg = X64_SLOT_RDI;
      // The lowest opcode bit tells the byte form (0x6C) from the wider one (0x6D), and the opcode
      // is the last byte of the instruction.
      bool byteForm = (d.bytes[d.length - 1] & 1) == 0;
      r->size = byteForm ? 1 : (opsize16 ? 2 : 4);
      return;
    }
    case X86_MN_stos:
      r->info |= X64_INFO_STORE;
      r->srcReg = X64_SLOT_RAX;
      r->dstReg = X64_SLOT_RDI;
      // The operand modes are empty here, which is how the instruction reached this helper, yet
      // the size fields are still read. stos takes its size from operand 1, movs and lods from
      // operand 0.
      r->size = bytesOf(d.operands[1]);
      return;
    case X86_MN_movs:
      r->info |= X64_INFO_STORE;
      r->dstReg = X64_SLOT_RDI;
      r->size = bytesOf(d.operands[0]);
      return;
    case X86_MN_lods:
      r->info |= X64_INFO_LOAD;
      r->srcReg = X64_SLOT_RSI;
      r->dstReg = X64_SLOT_RAX;
      r->size = bytesOf(d.operands[0]);
      return;
    default:
      return;
  }
}

// Removes the last n records of a chain ending at *last; frees them.
void dropTail(X64Inst** first, X64Inst** last, int32_t n) {
  // Walks back n - 1 links from the end. With A B C D E and n = 3 the cut falls on C, B becomes
  // the new last record and C, D and E are freed. If the chain is shorter than n, nothing is
  // removed.
  X64Inst* cut = *last;
  for (int32_t i = 1; i < n && cut != nullptr; i++) cut = cut->prev;
  if (cut == nullptr) return;
  X64Inst* keep = cut->prev;
  if (keep != nullptr)
    keep->next = nullptr;
  else
    *first = nullptr;
  *last = keep;
  cut->prev = nullptr;
  x64FreeInstructions(cut);
}

// --- the cache ---

using BlockMap = SplayMap<uint64_t, X64Block*>;
using SpaceMap = SplayMap<DemuxAddressSpace*, BlockMap*>;

// Holds the address-space maps and the list that orders blocks by use. Each BlockMap is allocated
// separately and must be destroyed by hand. The destructor works on the global object, so there
// can be only one instance.
struct DecodeCache {
  SpaceMap spaces;
  X64Block* newest = nullptr;
  X64Block* oldest = nullptr;
  int32_t count = 0;
  ~DecodeCache() { x64ReleaseDecodeCache(); }
};
DecodeCache cache;

// Takes a linked block out of the recency list and moves the ends when it was first or last. On a
// block that is not linked it would clear both ends and lose the list, hence the test in
// makeNewest.
void unlinkBlock(X64Block* b) {
  if (b->newer != nullptr)
    b->newer->older = b->older;
  else
    cache.newest = b->older;
  if (b->older != nullptr)
    b->older->newer = b->newer;
  else
    cache.oldest = b->newer;
  b->newer = b->older = nullptr;
}

void makeNewest(X64Block* b) {
  if (cache.newest == b) return;
  // A new block has no neighbours and is not the oldest, so it skips the unlinking. A block being
  // recycled is the oldest and must be unlinked first.
  if (b->newer != nullptr || b->older != nullptr || cache.oldest == b) unlinkBlock(b);
  b->older = cache.newest;
  b->newer = nullptr;
  if (cache.newest != nullptr) cache.newest->newer = b;
  cache.newest = b;
  if (cache.oldest == nullptr) cache.oldest = b;
}

// The range is half open: the address just past the last instruction belongs to no part of the
// block.
bool holds(const X64Block* b, DemuxAddressSpace* as, uint64_t address) {
  return b->key == as && b->start <= address && address < b->end;
}

DemuxAddressSpace* resolve(DemuxAddressSpace* as) {
  return as != nullptr ? as : dt_CurrentAddressSpace();
}

}  // namespace

// --- tables ---

void x64BuildSkipTable() {
  // The default is the length of the shorter sequence. A longer step could jump over the start of
  // a marker record.
  for (int32_t& e : x64SkipTable) e = 13;
  auto apply = [](const uint8_t* seq, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
      // A byte at index i of a sequence means a start may lie i bytes back, so the smallest index
      // over both sequences wins. For example 0x76 is at 15 in one and 11 in the other and gets
      // 11. Index 0 still yields 1, because a byte that failed to match as a start must not stall
      // the search.
      int32_t step = i > 1 ? i : 1;
      int32_t& e = x64SkipTable[seq[i]];
      if (step < e) e = step;
    }
  };
  apply(x64BlockEntrySequence, X64_BLOCK_ENTRY_LENGTH);
  apply(x64MarkerRecordSequence, X64_MARKER_RECORD_LENGTH);
  skipTableBuilt = true;
}

// Conditions come in pairs that test the same flags with opposite outcome, so halving the code
// picks the mask: 4 and 5 both give 0x40. Codes outside 0 to 15 give 0.
int32_t x64ConditionFlags(int32_t condition) {
  static const int32_t masks[8] = {0x800, 0x001, 0x040, 0x041, 0x080, 0x004, 0x880, 0x8C0};
  if (condition < 0 || condition > 15) return 0;
  return masks[condition / 2];
}

// Maps a decoder register number to its slot, 4 apart within each group: register 10 gives
// X64_SLOT_R8 + 8. The XMM registers need two ranges because their lower and upper eight have
// separate bases. Anything else gives X64_SLOT_NONE.
int32_t x64RegStateIndex(int32_t reg) {
  static const int32_t general[8] = {28, 24, 20, 16, 48, 8, 4, 0};
  if (reg >= 0 && reg < 8) return general[reg];
  if (reg >= 8 && reg < 16) return X64_SLOT_R8 + 4 * (reg - 8);
  if (reg == X86_REG_IP) return X64_SLOT_RIP;
  if (reg == X86_REG_FS) return X64_SLOT_FS;
  if (reg == X86_REG_GS) return X64_SLOT_GS;
  if (reg >= X86_REG_ST && reg < X86_REG_ST + 8) return X64_SLOT_ST0 + 4 * (reg - X86_REG_ST);
  if (reg >= X86_REG_XMM && reg < X86_REG_XMM + 8) return X64_SLOT_XMM0 + 4 * (reg - X86_REG_XMM);
  if (reg >= X86_REG_XMM + 8 && reg < X86_REG_XMM + 16)
    return X64_SLOT_XMM8 + 4 * (reg - X86_REG_XMM - 8);
  return X64_SLOT_NONE;
}

void x64SetSlotBit(uint32_t* state, int32_t slot, bool on) {
  uint32_t numRegs = dt_arch_ops != nullptr ? dt_arch_ops->numRegs : 0;
  if (numRegs == 0 || state == nullptr || slot < 0) return;
  // The bitmap follows the numRegs register words, so the state array must be longer than numRegs.
  // Slot 48 lands in word numRegs + 1, bit 16.
  uint32_t& word = state[numRegs + static_cast<uint32_t>(slot) / 32];
  uint32_t bit = 1u << (slot % 32);
  if (on)
    word |= bit;
  else
    word &= ~bit;
}

// Size in bytes of the memory a floating-point instruction accesses. Where the mnemonic does not
// fix the width, the memory operand does, and a form without one gives 0.
int32_t x64FloatOperandSize(const instdesc* desc) {
  switch (desc->mnemonic) {
    case X86_MN_fbld:
    case X86_MN_fbstp:
    case X86_MN_fldt:
    case X86_MN_fstpt:
      return 10;
    case X86_MN_fild:
    case X86_MN_fist:
    case X86_MN_fistp:
    case X86_MN_fisttp:
    case X86_MN_fldcw:
    case X86_MN_fnstcw:
    case X86_MN_fnstsw:
      return 2;
    case X86_MN_fildl:
    case X86_MN_fistl:
    case X86_MN_fistpl:
    case X86_MN_fisttpl:
    case X86_MN_flds:
    case X86_MN_fstps:
    case X86_MN_fsts:
      return 4;
    case X86_MN_fildll:
    case X86_MN_fistpll:
    case X86_MN_fisttpll:
    case X86_MN_fldl:
    case X86_MN_fstl:
    case X86_MN_fstpl:
      return 8;
    case X86_MN_fld:
    case X86_MN_fst:
    case X86_MN_fstp:
      for (const InstOperand& o : desc->operands)
        if (o.mode == X86_OPD_MEM) return o.size / 8;
      return 0;
    case X86_MN_fldenv:
    case X86_MN_fnstenv:
      return 28;
    case X86_MN_fnsave:
    case X86_MN_frstor:
      return 108;
    case X86_MN_fxrstor:
    case X86_MN_fxsave:
      return 512;
    default:
      x64Panic("unhandled float instruction at %I64x", gadr_to_u64(&desc->address));
  }
}

// --- panic ---

void x64Panic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  panicV(format, args);
}

// --- code reads ---

int32_t x64ReadCode(DemuxAddressSpace* as, uint64_t address, uint8_t* buffer, int32_t length) {
  if (address == 0 || length <= 0) return 0;
  as = resolve(as);
  int32_t done = 0;
  while (done < length) {
    int32_t n = dt_ReadCodeBytes(as, address + static_cast<uint64_t>(done), length - done,
                                 buffer + done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

bool x64MatchBytes(DemuxAddressSpace* as, uint64_t address, const uint8_t* bytes, int32_t length) {
  // The local buffer holds 64 bytes; a longer pattern would overrun it.
  if (length >= 65) x64Panic("sequence too long");
  if (length <= 0) return true;
  uint8_t buf[64];
  // Reading one byte first rejects most candidates cheaply and keeps the match from touching
  // memory beyond a first byte that already differs.
  if (x64ReadCode(as, address, buf, 1) != 1 || buf[0] != bytes[0]) return false;
  if (length == 1) return true;
  if (x64ReadCode(as, address + 1, buf + 1, length - 1) != length - 1) return false;
  return std::memcmp(buf + 1, bytes + 1, static_cast<size_t>(length - 1)) == 0;
}

// --- one instruction ---

X64Inst* x64DecodeInstruction(DemuxAddressSpace* as, uint64_t pc) {
  fetchAvailable = x64ReadCode(as, pc, fetchBuffer, X64_FETCH_BYTES);
  fetchPosition = 0;
  if (firstDecode) {
    gadr_set_invalid(&decoded.address);
    gadr_set_invalid(&decoded.fetchAddress);
    firstDecode = false;
  }
  x86_setHooks(&kHooks);
  // The address mode is global to the gadr functions, so it is put back before the result is
  // tested and a failed decode leaves it unchanged too.
  int32_t savedMode = gadr_set_mode(GADR_MODE_64BIT);
  gadr at;
  gadr_from_u64(&at, pc);
  int32_t ok = decoded.decode(at, 64, nullptr, 0, nullptr, 0);
  gadr_set_mode(savedMode);
  if (ok == 0 || decoded.length == 0) return nullptr;

  instdesc& d = decoded;
  X64Inst* r = newRecord();
  r->pc = pc;
  // A leading segment-override prefix is kept as the marker that the sequence matchers compare. FS
  // and GS prefixes really change the address and are recorded in kind instead.
  uint8_t first = d.bytes[0];
  if (first == 0x26 || first == 0x2E || first == 0x36 || first == 0x3E)
    r->marker = first;
  else if ((d.prefixA & (X86_PFX_FS | X86_PFX_GS)) != 0)
    r->kind |= X64_KIND_FS_GS;
  r->info = static_cast<uint8_t>(d.length & X64_INFO_LENGTH);
  r->mnemonic = d.mnemonic;

  switch (d.mnemonic) {
    case X86_MN_jcc:
      r->info |= X64_INFO_CONTROL | X64_INFO_CONDITIONAL;
      r->flagsRead = x64ConditionFlags(static_cast<int32_t>(d.operands[2].value.low));
      break;
    case X86_MN_cmovcc:
    case X86_MN_setcc:
    case X86_MN_fcmovcc:
      r->info |= X64_INFO_CONDITIONAL;
      r->flagsRead = x64ConditionFlags(static_cast<int32_t>(d.operands[2].value.low));
      break;
    case X86_MN_jcxz:
      r->info |= X64_INFO_CONTROL | X64_INFO_CONDITIONAL;
      break;
    case X86_MN_loopz:
    case X86_MN_loopnz:
      r->info |= X64_INFO_CONTROL | X64_INFO_CONDITIONAL;
      // The same zero-flag mask x64ConditionFlags gives for conditions 4 and 5.
      r->flagsRead = 0x40;
      break;
    case X86_MN_loop:
      r->info |= X64_INFO_CONTROL;
      break;
    case X86_MN_call:
    case X86_MN_jmp:
    case X86_MN_ret:
      r->info |= X64_INFO_CONTROL;
      if (d.form == 23) r->kind |= X64_KIND_INDIRECT;
      break;
    default:
      break;
  }

  vectorStoreSize(d, r->marker);

  // The count is the highest used operand index plus one, not the number of used operands, so a
  // gap still selects the helper for the higher index.
  int32_t count = 0;
  for (int32_t i = 0; i < 4; i++)
    if (d.operands[i].mode != X86_OPD_NONE) count = i + 1;
  if (count >= 3)
    threeOperands(r, d);
  else if (count == 2)
    twoOperands(r, d);
  else if (count == 1)
    oneOperand(r, d);
  else
    noOperands(r, d);

  // This reads the operands after the helpers may have swapped or replaced them. An immediate in
  // operand 0 takes precedence over one in operand 1.
  if (isImm(d.operands[0]))
    r->imm = signedValue(d.operands[0].value);
  else if (isImm(d.operands[1]))
    r->imm = signedValue(d.operands[1].value);
  if (r->disp == 0) {
    if (isMem(d.operands[0]))
      r->disp = unsignedValue(d.operands[0].value);
    else if (isMem(d.operands[1]))
      r->disp = unsignedValue(d.operands[1].value);
  }

  // Must come last: x64ClassifyJump needs the length, the indirect bit and the displacement. It
  // may also clear the control bit of this record when the jump turns out to be a disabled one.
  if (x64IsControl(r) && x64ClassifyJump(as, r)) r->kind |= X64_KIND_UNINSTRUMENTED;
  return r;
}

// Pushes a whole chain, followed by next from the given record, onto the free list. Memory is kept
// for newRecord, and next is overwritten, so the records must not be used or freed again.
void x64FreeInstructions(X64Inst* first) {
  while (first != nullptr) {
    X64Inst* next = first->next;
    first->next = freeList;
    first->prev = nullptr;
    freeList = first;
    first = next;
  }
}

// --- classification ---

bool x64ClassifyJump(DemuxAddressSpace* as, X64Inst* inst) {
  if (inst == nullptr || inst->mnemonic != X86_MN_jmp || (inst->kind & X64_KIND_INDIRECT) != 0)
    return false;
  as = resolve(as);
  // Displacements count from the end of the instruction. A 2-byte jump at 0x1000 with disp 10 has
  // after = 0x1002 and target = 0x100C.
  uint64_t after = inst->pc + static_cast<uint64_t>(x64Length(inst));
  uint64_t target = after + inst->disp;
  uint8_t byte;
  if (target == 0 || x64ReadCode(as, target, &byte, 1) != 1) return false;
  // The two displacements equal the lengths of the two nop fillers, so a disabled jump skips
  // exactly its filler.
  if (x64Length(inst) == 2 && (inst->disp == 10 || inst->disp == 15)) {
    if (x64MatchBytes(as, target, x64MarkerRecordSequence, X64_MARKER_RECORD_LENGTH) ||
        x64MatchBytes(as, target, x64SequenceStartMove, X64_SEQUENCE_START_LENGTH))
      return false;
    bool disabled = inst->disp == 10
                        ? x64MatchBytes(as, after, x64NopPair10, X64_NOP_PAIR_LENGTH)
                        : x64MatchBytes(as, after, x64NopRun15, X64_NOP_RUN_LENGTH);
    if (disabled) {
      // Without the control bit x64DecodeBlock carries on through the filler instead of ending the
      // block at this jump.
      inst->info &= static_cast<uint8_t>(~X64_INFO_CONTROL);
      inst->kind |= X64_KIND_DISABLED_JUMP;
      return false;
    }
  }
  if (dt_BackendRangeStart(as, target) == target) return false;
  return !x64MatchBytes(as, target, x64BlockEntrySequence, X64_BLOCK_ENTRY_LENGTH) &&
         !x64MatchBytes(as, target, x64MarkerRecordSequence, X64_MARKER_RECORD_LENGTH);
}

// Recognises three linked records: a load of R15 or R13 from an FS or GS slot, an or of that
// register with itself, and a jump on the zero flag over 9 bytes. The test reads next, so the
// records must be chained before the call.
bool x64IsSegmentSkip(const X64Inst* inst) {
  if (inst == nullptr || inst->mnemonic != X86_MN_mov) return false;
  if (inst->srcReg != X64_SLOT_FS && inst->srcReg != X64_SLOT_GS) return false;
  int32_t reg = inst->dstReg;
  if (reg != X64_SLOT_R15 && reg != X64_SLOT_R13) return false;
  const X64Inst* o = inst->next;
  if (o == nullptr || o->mnemonic != X86_MN_or || o->srcReg != reg || o->dstReg != reg)
    return false;
  const X64Inst* j = o->next;
  return j != nullptr && j->mnemonic == X86_MN_jcc && j->flagsRead == 0x40 && j->disp == 9;
}

// Matches a store through R14 followed by the lea that advances R14. Returns the stored immediate,
// -1 when the stored value is an address taken with lea into R15, or 0 for no match.
int32_t x64MatchInstrumentationStore(const X64Inst* inst, bool exactStart, uint8_t marker,
                                     bool allowDisp) {
  if (inst == nullptr) return 0;
  // Lets the caller point at any record of the sequence. From the final lea the first step goes
  // back to the store, and if that stores R15 the second goes back to the lea that loaded it.
  if (!exactStart) {
    if (inst->mnemonic == X86_MN_lea && inst->srcReg != X64_SLOT_RIP && inst->marker == marker &&
        inst->prev != nullptr)
      inst = inst->prev;
    if (inst->mnemonic == X86_MN_mov && inst->srcReg == X64_SLOT_R15 && inst->marker == marker &&
        inst->prev != nullptr)
      inst = inst->prev;
  }
  if (inst->marker != marker) return 0;
  int32_t result;
  const X64Inst* tail;
  if (inst->mnemonic == X86_MN_mov) {
    if (inst->srcReg != X64_SLOT_NONE || inst->dstReg != X64_SLOT_R14) return 0;
    if (!allowDisp && inst->disp != 0) return 0;
    // The comparison is unsigned, so negative immediates are rejected along with large ones.
    if (inst->imm >= 4096) return 0;
    result = static_cast<int32_t>(inst->imm);
    tail = inst->next;
  } else if (inst->mnemonic == X86_MN_lea) {
    if (inst->srcReg != X64_SLOT_RIP || inst->dstReg != X64_SLOT_R15 ||
        inst->disp != static_cast<uint64_t>(-7))
      return 0;
    const X64Inst* st = inst->next;
    if (st == nullptr || st->marker != marker || st->mnemonic != X86_MN_mov || !x64IsStore(st) ||
        st->srcReg != X64_SLOT_R15 || st->dstReg != X64_SLOT_R14)
      return 0;
    if (!allowDisp && st->disp != 0) return 0;
    result = -1;
    tail = st->next;
  } else {
    return 0;
  }
  if (tail == nullptr || tail->marker != marker || tail->mnemonic != X86_MN_lea ||
      tail->srcReg != X64_SLOT_R14 || tail->dstReg != X64_SLOT_R14)
    return 0;
  return result;
}

// --- blocks ---

X64Inst* x64DecodeBlock(DemuxAddressSpace* as, uint64_t start, X64Inst** last, int32_t* count) {
  as = resolve(as);
  uint64_t limit = dt_BackendNextStart(as, start);
  uint64_t disabledEnd = 0;
  int32_t n = 0;
  int32_t total = 0;
  uint64_t pc = start;
  X64Inst* first = nullptr;
  X64Inst* tail = nullptr;
  for (;;) {
    X64Inst* r = x64DecodeInstruction(as, pc);
    if (r == nullptr) break;
    pc += static_cast<uint64_t>(x64Length(r));
    total++;
    // Linking comes before the checks below, since the segment-skip and sequence matchers walk
    // prev and next.
    r->prev = tail;
    if (tail != nullptr)
      tail->next = r;
    else
      first = r;
    tail = r;

    if (x64IsControl(r) && (r->kind & X64_KIND_UNINSTRUMENTED) == 0) {
      // The jump of a segment skip stays inside the instrumentation, so the block goes on. Two
      // earlier records guarantee that prev->prev exists.
      if (n >= 2 && x64IsSegmentSkip(r->prev->prev))
        r->info &= static_cast<uint8_t>(~X64_INFO_CONTROL);
      else
        break;
    }
    if ((r->kind & X64_KIND_DISABLED_JUMP) != 0) {
      // End of the filler behind a disabled jump. For a 2-byte jump at 0x1000 with disp 10 it is
      // 0x100C, and records starting below that are checked and marked as nops.
      disabledEnd = r->pc + static_cast<uint64_t>(x64Length(r)) + r->disp;
    } else if (r->pc < disabledEnd) {
      // xchg is accepted because the one-byte nop, 0x90, is an encoding of xchg.
      if (r->mnemonic != X86_MN_nop && r->mnemonic != X86_MN_xchg)
        x64Panic("non-nop in disabled FEE");
      r->kind |= X64_KIND_DISABLED_NOP;
    }
    if (pc == limit) break;
    n++;
    // This move opens the next block, so it is dropped and the block ends before it. The count of
    // at least 2 lets a block begin with the same move without ending at once.
    if (n >= 2 && r->marker == 0x3E && r->mnemonic == X86_MN_mov &&
        (r->imm == 0x114 || r->imm == 0x115) && r->srcReg == X64_SLOT_NONE &&
        r->dstReg == X64_SLOT_R15) {
      dropTail(&first, &tail, 1);
      total--;
      break;
    }
    // The three records just completed form the block entry sequence, which belongs to the
    // following block. At least 4 are required so that the sequence at this block's own start is
    // not taken for the next one.
    if (n >= 4 && r->mnemonic == X86_MN_lea &&
        x64MatchInstrumentationStore(r->prev->prev, true, 0x2E, false) == -1) {
      dropTail(&first, &tail, 3);
      total -= 3;
      break;
    }
  }
  if (last != nullptr) *last = tail;
  if (count != nullptr) *count = total;
  return first;
}

// Returns the start of the block around address, or 0 if none is found before unreadable code or
// the bottom of the address range. Range information from the backend is preferred to searching.
uint64_t x64FindBlockStart(DemuxAddressSpace* as, uint64_t address) {
  as = resolve(as);
  uint64_t ranged = dt_BackendRangeStart(as, address);
  if (ranged != 0) return ranged;
  if (!skipTableBuilt) x64BuildSkipTable();
  for (;;) {
    uint8_t byte;
    if (x64ReadCode(as, address, &byte, 1) != 1) return 0;
    // Coming from higher addresses the entry sequence is met first and is the start. The marker
    // record counts only with an entry directly behind it, which covers addresses that lie inside
    // the record itself.
    if (byte == 0x2E &&
        (x64MatchBytes(as, address, x64BlockEntrySequence, X64_BLOCK_ENTRY_LENGTH) ||
         (x64MatchBytes(as, address, x64MarkerRecordSequence, X64_MARKER_RECORD_LENGTH) &&
          x64MatchBytes(as, address + X64_MARKER_RECORD_LENGTH, x64BlockEntrySequence,
                        X64_BLOCK_ENTRY_LENGTH))))
      return address;
    uint64_t step = static_cast<uint64_t>(x64SkipTable[byte]);
    if (address <= step) return 0;  // would wrap below address 1
    address -= step;
  }
}

// Returns the cached block containing address, decoding it when needed, or null. The cache keeps
// ownership: a later look-up may recycle the block, so neither it nor its records should be held
// across calls.
X64Block* x64LookupBlock(DemuxAddressSpace* as, uint64_t address) {
  if (as == nullptr) return nullptr;
  // Repeated queries tend to hit the same few blocks, so the four newest are tried before the map.
  // A hit here leaves the recency order as it is.
  int32_t looked = 0;
  for (X64Block* b = cache.newest; b != nullptr && looked < 4; b = b->older, looked++)
    if (holds(b, as, address)) return b;

  BlockMap** slot = cache.spaces.findOrInsert(as);
  if (*slot == nullptr) {
    void* mem = gen_alloc_hook(1, sizeof(BlockMap));
    *slot = new (mem) BlockMap();
  }
  BlockMap* blocks = *slot;
  X64Block* below = nullptr;
  // Finds the block with the greatest start not above address. It contains the address only if its
  // end lies beyond it.
  BlockMap::Position p = blocks->floorNode(address);
  if (p != blocks->end()) {
    below = BlockMap::entry(p).value;
    if (address < below->end) {
      makeNewest(below);
      return below;
    }
  }

  uint64_t start = x64FindBlockStart(as, address);
  if (start == 0) return nullptr;
  // The search led back to a block already known to end too early. With a block from 0x1000 to
  // 0x1040 and address 0x1050, finding 0x1000 again means no block covers the address.
  if (below != nullptr && below->start == start) return nullptr;

  X64Inst* last = nullptr;
  int32_t count = 0;
  X64Inst* first = x64DecodeBlock(as, start, &last, &count);
  if (first == nullptr) return nullptr;
  uint64_t end = last->pc + static_cast<uint64_t>(x64Length(last));

  // A block that ends before the address is cached all the same: the next
  // look-up past its end finds it below and answers null without decoding
  // the whole block again.
  X64Block* b;
  // At the limit the oldest block object is reused and the count stays the same. The new records
  // were decoded before this point, so they cannot come from the chain about to be freed.
  if (cache.count >= X64_CACHE_BLOCKS) {
    b = cache.oldest;
    BlockMap** owner = cache.spaces.findOrInsert(b->key);
    if (*owner != nullptr) {
      // Only its own entry: a later decode of the same start may have
      // taken the key over.
      BlockMap::Node* mine = (*owner)->find(b->start);
      if (mine != nullptr && mine->entry.value == b) (*owner)->eraseKey(b->start);
      // An emptied map is released together with its address-space entry, except the one this
      // look-up is about to insert into.
      if ((*owner)->empty() && *owner != blocks) {
        (*owner)->~BlockMap();
        gen_free_hook(*owner);
        cache.spaces.eraseKey(b->key);
      }
    }
    x64FreeInstructions(b->first);
    makeNewest(b);
  } else {
    b = static_cast<X64Block*>(gen_alloc_hook(1, sizeof(X64Block)));
    *b = X64Block{};
    cache.count++;
    makeNewest(b);
  }
  // key, start and end are what holds tests, and start is also the map key, so they must change
  // only together with the map entry.
  b->key = as;
  b->start = start;
  b->end = end;
  b->count = count;
  b->first = first;
  b->last = last;
  b->cursor = first;
  // A start already mapped (range information that arrived after that
  // block was decoded) goes to the newer decode.
  BlockMap::Node* same = blocks->find(start);
  if (same != nullptr)
    same->entry.value = b;
  else
    blocks->insertUnique(BlockMap::Entry{start, b});
  return end <= address ? nullptr : b;
}

// Returns the record that starts exactly at address. An address in the middle of an instruction
// gives null and leaves the cursor alone.
X64Inst* x64FindInstruction(DemuxAddressSpace* as, uint64_t address) {
  if (address == 0) return nullptr;
  X64Block* b = x64LookupBlock(as, address);
  if (b == nullptr) return nullptr;
  // The search starts at the last hit, which keeps stepping through neighbouring instructions
  // short.
  X64Inst* c = b->cursor != nullptr ? b->cursor : b->first;
  X64Inst* found = nullptr;
  if (c->pc == address) {
    found = c;
  } else if (address < c->pc) {
    // Both ends of the block are tried directly, so only addresses strictly inside need a walk.
    // The walks rely on pc rising along the chain and stop as soon as they pass the address.
    if (b->first->pc == address) {
      found = b->first;
    } else {
      for (X64Inst* i = c->prev; i != nullptr && i->pc >= address; i = i->prev)
        if (i->pc == address) {
          found = i;
          break;
        }
    }
  } else {
    if (b->last->pc == address) {
      found = b->last;
    } else {
      for (X64Inst* i = c->next; i != nullptr && i->pc <= address; i = i->next)
        if (i->pc == address) {
          found = i;
          break;
        }
    }
  }
  if (found != nullptr) b->cursor = found;
  return found;
}

// --- cache inspection and release ---

X64Block* x64NewestBlock() { return cache.newest; }
X64Block* x64OldestBlock() { return cache.oldest; }
int32_t x64CachedBlockCount() { return cache.count; }

// Drops every cached block of one address space. The map is removed first without touching the
// blocks, which are then freed through the recency list.
void x64ForgetAddressSpace(DemuxAddressSpace* as) {
  if (cache.count == 0) return;
  if (SpaceMap::Node* n = cache.spaces.find(as); n != nullptr) {
    if (BlockMap* m = n->entry.value; m != nullptr) {
      m->~BlockMap();
      gen_free_hook(m);
    }
    cache.spaces.eraseKey(as);
  }
  // By the recency list: a block whose start a newer decode took over in
  // the map is still the address space's.
  for (X64Block* b = cache.newest; b != nullptr;) {
    // Saved beforehand, because unlinking clears the links and the block is then freed.
    X64Block* older = b->older;
    if (b->key == as) {
      unlinkBlock(b);
      x64FreeInstructions(b->first);
      gen_free_hook(b);
      cache.count--;
    }
    b = older;
  }
}

// Frees maps, blocks and recycled records and leaves an empty cache that can be used again. It
// runs from the DecodeCache destructor too; after an earlier call it then finds nothing left to
// free.
void x64ReleaseDecodeCache() {
  for (SpaceMap::Position p = cache.spaces.first(); p != cache.spaces.end();
       p = SpaceMap::next(p)) {
    BlockMap* m = SpaceMap::entry(p).value;
    if (m == nullptr) continue;
    // The maps were built with placement new in hook-allocated memory, so destructor and free are
    // separate steps. Clearing spaces afterwards drops the pointers to them.
    m->~BlockMap();
    gen_free_hook(m);
  }
  cache.spaces.clear();
  for (X64Block* b = cache.newest; b != nullptr;) {
    X64Block* older = b->older;
    // This only moves the records to the free list, so the loop that empties that list has to come
    // after this one.
    x64FreeInstructions(b->first);
    gen_free_hook(b);
    b = older;
  }
  cache.newest = cache.oldest = nullptr;
  cache.count = 0;
  // The records go back to the heap too: after this nothing decoded before
  // is reachable from the cache.
  while (freeList != nullptr) {
    X64Inst* next = freeList->next;
    gen_free_hook(freeList);
    freeList = next;
  }
}
