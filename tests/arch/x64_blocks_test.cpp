// Instruction records, blocks and the decode cache of the x86-64 back end,
// over code bytes served through the image's text pages. Encodings were
// checked with llvm-mc (triple x86_64).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "arch/x86_decoder.h"
#include "demux/images/demux_elf_info.h"
#include "demux/run/vantrel_run_types.h"
#include "support/child.h"
#include "x64_code.h"
#include "x86_test_util.h"

namespace {

using x64test::Code;
using x64test::join;
using B = std::vector<uint8_t>;

// Address of the first code byte in these tests, so kBase + n is the byte at offset n of the
// vector given to Code.
constexpr uint64_t kBase = 0x400000;
constexpr int32_t NONE = X64_SLOT_NONE;

const B kRet = {0xC3};
const B kMovStore = {0x48, 0x89, 0x4A, 0x10};  // mov %rcx,16(%rdx)
const B kPushUs = {0x06};                      // push %es: not an instruction in 64-bit code

// The framework builds a new fixture for each test, so the directory handed to the Code objects is
// not shared between tests.
class X64Blocks : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

// --- single records ---

enum : uint8_t { L = X64_INFO_LOAD, S = X64_INFO_STORE, C = X64_INFO_CONTROL,
                 Q = X64_INFO_CONDITIONAL };

// One instruction and the record expected for it. Registers are given as register-state slots, not
// as encoding numbers: rax is 28, rcx 24, rsp 48 and xmm1 204.
struct RecordCase {
  const char* text;
  B bytes;
  int32_t mnemonic;
  uint8_t bits;  // load, store, control, conditional
  // For a load this is the register that forms the address, for a store the register whose value
  // is written; dst is the other way round. So mov %rcx,16(%rdx) has 24 and 20, and the load from
  // 16(%rdx) into %ecx has 20 and 24.
  int32_t src;
  int32_t dst;
  // In bytes. It is compared only for rows with the load or store bit, so the 8 in the lea rows is
  // not checked.
  int32_t size;
  // Mask in EFLAGS bit positions: 0x001 carry, 0x040 zero, 0x080 sign, 0x800 overflow. For
  // example, ja reads carry and zero, which gives 0x041.
  int32_t flagsRead;
  uint8_t kind;
  // The segment prefix byte (0x2E, 0x36 or 0x3E) when the instruction carries one, otherwise 0.
  // 64-bit code ignores these prefixes for addressing, which leaves them free to mark
  // instrumentation.
  uint8_t marker;
  uint64_t imm;
  // Sign-extended to 64 bits, both for memory operands and for relative jumps. For a jump it is
  // the encoded distance, not the target address.
  uint64_t disp;
};

TEST_F(X64Blocks, RecordsOfSingleInstructions) {
  // Displacements are unsigned 64-bit fields, so negative ones are written as wrapped values. m7 +
  // 5 is -2, the distance by which a two-byte jump reaches its own start.
  const uint64_t m7 = static_cast<uint64_t>(-7);
  const RecordCase cases[] = {
      {"lodsb", {0xAC}, X86_MN_lods, L, 4, 28, 1, 0, 0, 0, 0, 0},
      {"lodsq", {0x48, 0xAD}, X86_MN_lods, L, 4, 28, 8, 0, 0, 0, 0, 0},
      {"stosb", {0xAA}, X86_MN_stos, S, 28, 0, 1, 0, 0, 0, 0, 0},
      {"stosw", {0x66, 0xAB}, X86_MN_stos, S, 28, 0, 2, 0, 0, 0, 0, 0},
      {"stosq", {0x48, 0xAB}, X86_MN_stos, S, 28, 0, 8, 0, 0, 0, 0, 0},
      {"pushq $5", {0x6A, 0x05}, X86_MN_push, S, NONE, 48, 8, 0, 0, 0, 5, 0},
      {"pushw $5", {0x66, 0x6A, 0x05}, X86_MN_push, S, NONE, 48, 2, 0, 0, 0, 5, 0},
      {"pushfq", {0x9C}, X86_MN_pushf, S, 44, 48, 8, 0, 0, 0, 0, 0},
      {"popq 8(%rax)", {0x8F, 0x40, 0x08}, X86_MN_pop, L | S, 48, 28, 8, 0, 0, 0, 0, 8},
      {"pop %rbx", {0x5B}, X86_MN_pop, L, 48, 16, 0, 0, 0, 0, 0, 0},
      {"call *%rax", {0xFF, 0xD0}, X86_MN_call, S | C, NONE, 48, 8, 0, X64_KIND_INDIRECT, 0, 0, 0},
      {"call *8(%rax)", {0xFF, 0x50, 0x08}, X86_MN_call, S | C, NONE, 48, 8, 0, X64_KIND_INDIRECT,
       0, 0, 8},
      {"jmp *%rax", {0xFF, 0xE0}, X86_MN_jmp, C, NONE, NONE, 0, 0, X64_KIND_INDIRECT, 0, 0, 0},
      {"mov %rcx,16(%rdx)", kMovStore, X86_MN_mov, S, 24, 20, 8, 0, 0, 0, 0, 16},
      {"mov 16(%rdx),%ecx", {0x8B, 0x4A, 0x10}, X86_MN_mov, L, 20, 24, 4, 0, 0, 0, 0, 16},
      {"lea 8(%rax),%rcx", {0x48, 0x8D, 0x48, 0x08}, X86_MN_lea, 0, 28, 24, 8, 0, 0, 0, 0, 8},
      {"bt %eax,(%rbx)", {0x0F, 0xA3, 0x03}, X86_MN_bt, 0, 28, 16, 4, 0, 0, 0, 0, 0},
      {"bts %eax,(%rbx)", {0x0F, 0xAB, 0x03}, X86_MN_bts, S, 28, 16, 4, 0, 0, 0, 0, 0},
      {"xchg %eax,(%rbx)", {0x87, 0x03}, X86_MN_xchg, S, 28, 16, 4, 0, 0, 0, 0, 0},
      {"incl (%rax)", {0xFF, 0x00}, X86_MN_inc, L | S, 28, 28, 4, 0, 0, 0, 0, 0},
      {"movss %xmm1,(%rax)", {0xF3, 0x0F, 0x11, 0x08}, X86_MN_movup, S, 204, 28, 4, 0, 0, 0, 0, 0},
      {"movsd %xmm1,(%rax)", {0xF2, 0x0F, 0x11, 0x08}, X86_MN_movup, S, 204, 28, 8, 0, 0, 0, 0, 0},
      {"movups %xmm1,(%rax)", {0x0F, 0x11, 0x08}, X86_MN_movup, S, 204, 28, 16, 0, 0, 0, 0, 0},
      {"movq %mm1,(%rax)", {0x0F, 0x7F, 0x08}, X86_MN_movq, S, NONE, 28, 8, 0, 0, 0, 0, 0},
      {"movq %xmm1,(%rax)", {0x66, 0x0F, 0xD6, 0x08}, X86_MN_movq, S, 204, 28, 8, 0, 0, 0, 0, 0},
      {"movd %xmm1,(%rax)", {0x66, 0x0F, 0x7E, 0x08}, X86_MN_movd, S, 204, 28, 4, 0, 0, 0, 0, 0},
      {"maskmovq %mm1,%mm2", {0x0F, 0xF7, 0xD1}, X86_MN_maskmovq, S, NONE, 0, 8, 0, 0, 0, 0, 0},
      {"maskmovdqu %xmm1,%xmm2", {0x66, 0x0F, 0xF7, 0xD1}, X86_MN_maskmovq, S, 204, 0, 16, 0, 0, 0,
       0, 0},
      {"sete (%rax)", {0x0F, 0x94, 0x00}, X86_MN_setcc, S | Q, NONE, 28, 1, 0x40, 0, 0, 0, 0},
      {"sete %al", {0x0F, 0x94, 0xC0}, X86_MN_setcc, Q, NONE, 28, 0, 0x40, 0, 0, 0, 0},
      {"cmovb (%rax),%ecx", {0x0F, 0x42, 0x08}, X86_MN_cmovcc, Q, NONE, NONE, 0, 0x001, 0, 0, 0,
       0},
      {"shld $3,%eax,(%rbx)", {0x0F, 0xA4, 0x03, 0x03}, X86_MN_shld, S, NONE, 16, 4, 0, 0, 0, 3, 0},
      {"cmpxchg8b (%rdi)", {0x0F, 0xC7, 0x0F}, X86_MN_cmpxchg8b, L | S, NONE, NONE, 8, 0, 0, 0, 0,
       0},
      {"cmpxchg16b (%rdi)", {0x48, 0x0F, 0xC7, 0x0F}, X86_MN_cmpxchg8b, L | S, NONE, NONE, 16, 0,
       0, 0, 0, 0},
      {"fstpl (%rax)", {0xDD, 0x18}, X86_MN_fstpl, S, 128, 28, 8, 0, 0, 0, 0, 0},
      {"fstp %st(1)", {0xDD, 0xD9}, X86_MN_fstp, 0, NONE, NONE, 0, 0, 0, 0, 0, 0},
      {"fldt (%rax)", {0xDB, 0x28}, X86_MN_fldt, L, 28, 128, 10, 0, 0, 0, 0, 0},
      {"fnstsw (%rax)", {0xDD, 0x38}, X86_MN_fnstsw, S, NONE, 28, 2, 0, 0, 0, 0, 0},
      {"ldmxcsr 4(%rsp)", {0x0F, 0xAE, 0x54, 0x24, 0x04}, X86_MN_ldmxcsr, L, 48, 192, 4, 0, 0, 0,
       0, 4},
      {"mov %fs:8,%rax", {0x64, 0x48, 0x8B, 0x04, 0x25, 0x08, 0x00, 0x00, 0x00}, X86_MN_mov, L,
       NONE, 28, 8, 0, X64_KIND_FS_GS, 0, 0, 8},
      {"pushq %fs:0", {0x64, 0xFF, 0x34, 0x25, 0, 0, 0, 0}, X86_MN_push, S, NONE, 48, 8, 0,
       X64_KIND_FS_GS, 0, 0, 0},
      {"mov %fs,%r15", {0x49, 0x8C, 0xE7}, X86_MN_mov, 0, 64, 328, 8, 0, 0, 0, 0, 0},
      {"loope .", {0xE1, 0xFE}, X86_MN_loopz, C | Q, NONE, NONE, 0, 0x40, 0, 0, 0, m7 + 5},
      {"jrcxz .", {0xE3, 0xFE}, X86_MN_jcxz, C | Q, NONE, NONE, 0, 0, 0, 0, 0, m7 + 5},
      {"ja .+100", {0x77, 0x62}, X86_MN_jcc, C | Q, NONE, NONE, 0, 0x041, 0, 0, 0, 0x62},
      {"jo .+100", {0x70, 0x62}, X86_MN_jcc, C | Q, NONE, NONE, 0, 0x800, 0, 0, 0, 0x62},
      {"jg .+100", {0x7F, 0x62}, X86_MN_jcc, C | Q, NONE, NONE, 0, 0x8C0, 0, 0, 0, 0x62},
      {"movabs $0x123456789a,%rax", {0x48, 0xB8, 0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0},
       X86_MN_mov, 0, NONE, 28, 8, 0, 0, 0, 0x123456789AULL, 0},
      {"mov $-1,%rax", {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}, X86_MN_mov, 0, NONE, 28, 8, 0, 0,
       0, ~0ULL, 0},
      {"cs lea -7(%rip),%r15", {0x2E, 0x4C, 0x8D, 0x3D, 0xF9, 0xFF, 0xFF, 0xFF}, X86_MN_lea, 0, 36,
       328, 8, 0, 0, 0x2E, 0, m7},
      {"ds mov $0x114,%r15", {0x3E, 0x49, 0xC7, 0xC7, 0x14, 0x01, 0, 0}, X86_MN_mov, 0, NONE, 328,
       8, 0, 0, 0x3E, 0x114, 0},
      {"ss movq $0x160,8(%r14)", {0x36, 0x49, 0xC7, 0x46, 0x08, 0x60, 0x01, 0, 0}, X86_MN_mov, S,
       NONE, 324, 8, 0, 0, 0x36, 0x160, 8},
      {"push %es", kPushUs, X86_MN_INVALID, 0, NONE, NONE, 0, 0, 0, 0, 0, 0},
  };
  for (const RecordCase& c : cases) {
    // A ret follows so that every instruction has bytes after it.
    Code code(dir.path(), kBase, join({c.bytes, kRet}));
    X64Inst* r = x64DecodeInstruction(code.as(), kBase);
    ASSERT_NE(r, nullptr) << c.text;
    EXPECT_EQ(r->pc, kBase) << c.text;
    EXPECT_EQ(r->mnemonic, c.mnemonic) << c.text;
    // The expected length is that of the row's own bytes; counting the ret appended after them
    // would make it one too long.
    EXPECT_EQ(x64Length(r), static_cast<int32_t>(c.bytes.size())) << c.text;
    EXPECT_EQ(r->info & (L | S | C | Q), c.bits) << c.text;
    EXPECT_EQ(r->srcReg, c.src) << c.text;
    EXPECT_EQ(r->dstReg, c.dst) << c.text;
    if (c.bits & (L | S)) {
      EXPECT_EQ(r->size, c.size) << c.text;
    }
    EXPECT_EQ(r->flagsRead, c.flagsRead) << c.text;
    // The uninstrumented bit is masked out because it depends on the code at the jump target
    // rather than on the encoding; DirectJumpsIntoUninstrumentedCode covers it.
    EXPECT_EQ(r->kind & ~X64_KIND_UNINSTRUMENTED, c.kind) << c.text;
    EXPECT_EQ(r->marker, c.marker) << c.text;
    EXPECT_EQ(r->imm, c.imm) << c.text;
    EXPECT_EQ(r->disp, c.disp) << c.text;
    x64FreeInstructions(r);
  }
}

// Records come back from the free list as fresh copies of the template.
TEST_F(X64Blocks, RecycledRecordsStartClean) {
  // The first instruction is nine bytes long and sets marker, immediate, displacement and
  // destination. The nop at offset 9 sets none of them, so a value left over from the freed record
  // would show.
  Code code(dir.path(), kBase, join({{0x36, 0x49, 0xC7, 0x46, 0x08, 0x60, 0x01, 0, 0}, {0x90}}));
  X64Inst* a = x64DecodeInstruction(code.as(), kBase);
  ASSERT_NE(a, nullptr);
  x64FreeInstructions(a);
  X64Inst* b = x64DecodeInstruction(code.as(), kBase + 9);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mnemonic, X86_MN_nop);
  EXPECT_EQ(b->marker, 0);
  EXPECT_EQ(b->imm, 0u);
  EXPECT_EQ(b->disp, 0u);
  EXPECT_EQ(b->srcReg, NONE);
  EXPECT_EQ(b->dstReg, NONE);
  EXPECT_EQ(b->info, 1);
  EXPECT_EQ(b->next, nullptr);
  x64FreeInstructions(b);
  // Freeing a null list is allowed and must do nothing.
  x64FreeInstructions(nullptr);
}

// The fetch stops at the bytes the code read returned: an instruction that
// ends at the last readable byte decodes, one that runs past it does not,
// and nothing is read at address 0.
TEST_F(X64Blocks, FetchEndsWithTheReadableCode) {
  {
    Code code(dir.path(), kBase, {0x90, 0x48, 0x89, 0x4A, 0x10});
    // The store covers offsets 1 to 4, and offset 4 is the last byte of the text.
    X64Inst* r = x64DecodeInstruction(code.as(), kBase + 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(x64Length(r), 4);
    x64FreeInstructions(r);
    EXPECT_EQ(x64DecodeInstruction(code.as(), kBase + 5), nullptr);
  }
  // Leaves one, two and three bytes of the four-byte store; none of these prefixes may produce a
  // record.
  for (size_t cut = 1; cut < kMovStore.size(); ++cut) {
    Code code(dir.path(), kBase, B(kMovStore.begin(), kMovStore.begin() + cut));
    EXPECT_EQ(x64DecodeInstruction(code.as(), kBase), nullptr) << cut;
  }
  Code code(dir.path(), kBase, {0x90});
  EXPECT_EQ(x64DecodeInstruction(code.as(), 0), nullptr);
  uint8_t buf[4] = {};
  // A failed read is reported as 0, a successful one as 1 on the next line.
  EXPECT_EQ(x64ReadCode(code.as(), 0, buf, 4), 0);
  EXPECT_EQ(x64ReadCode(nullptr, kBase, buf, 4), 1);  // the current address space
}

TEST_F(X64Blocks, ConditionMasksAndSlots) {
  // Indexed by the low four bits of a conditional opcode. Neighbours share a mask because an odd
  // condition is the negation of the even one before it: 4 and 5 both read zero, while 14 and 15
  // read overflow, sign and zero, 0x800 + 0x080 + 0x040 = 0x8C0.
  const int32_t masks[16] = {0x800, 0x800, 0x001, 0x001, 0x040, 0x040, 0x041, 0x041,
                             0x080, 0x080, 0x004, 0x004, 0x880, 0x880, 0x8C0, 0x8C0};
  for (int32_t c = 0; c < 16; ++c) EXPECT_EQ(x64ConditionFlags(c), masks[c]) << c;
  EXPECT_EQ(x64ConditionFlags(16), 0);
  EXPECT_EQ(x64ConditionFlags(-1), 0);

  // Pairs of register number and slot. The low eight run downwards in steps of 4 except for number
  // 4, which has slot 48; 8 to 15 run upwards from 300. Numbers without a slot, the gaps and -1
  // included, give 544, one past the last slot.
  const int32_t slots[][2] = {{0, 28},   {1, 24},   {2, 20},   {3, 16},   {4, 48},
                              {5, 8},    {6, 4},    {7, 0},    {8, 300},  {13, 320},
                              {14, 324}, {15, 328}, {32, 36},  {37, 64},  {38, 68},
                              {48, 128}, {55, 156}, {72, 200}, {79, 228}, {80, 400},
                              {87, 428}, {16, 544}, {36, 544}, {64, 544}, {88, 544},
                              {170, 544}, {200, 544}, {-1, 544}};
  for (auto& s : slots) EXPECT_EQ(x64RegStateIndex(s[0]), s[1]) << s[0];

  const DTArchOps* savedOps = dt_arch_ops;
  ta_dt_arch_x64_init();
  // A copy, so that numRegs can be changed below without altering the back end's own record.
  DTArchOps record = *dt_arch_ops;
  dt_arch_ops = &record;
  // 544 register words followed by a bitmap with one bit per slot: 544 / 32 = 17 words.
  std::vector<uint32_t> state(544 + 17, 0);
  // With no registers declared there is no bitmap to write to, and the call must leave the state
  // untouched.
  record.numRegs = 0;
  x64SetSlotBit(state.data(), 5, true);
  EXPECT_EQ(state, std::vector<uint32_t>(544 + 17, 0));
  record.numRegs = 544;
  x64SetSlotBit(state.data(), 5, true);
  x64SetSlotBit(state.data(), 328, true);
  x64SetSlotBit(state.data(), 543, true);
  // Slot n has bit n % 32 of word numRegs + n / 32. Slot 5 is bit 5 of the first bitmap word, slot
  // 328 is bit 8 of word 10, and slot 543 is the top bit of word 16, the last one.
  EXPECT_EQ(state[544], 1u << 5);
  EXPECT_EQ(state[544 + 10], 1u << 8);
  EXPECT_EQ(state[544 + 16], 1u << 31);
  x64SetSlotBit(state.data(), 5, false);
  EXPECT_EQ(state[544], 0u);
  // The word just below the bitmap belongs to the last register slot and must not be touched by
  // bitmap writes.
  EXPECT_EQ(state[543], 0u);
  // Has to be restored before record goes out of scope, or dt_arch_ops would point to a dead
  // local.
  dt_arch_ops = savedOps;
}

// Checks the step the table gives for a byte value: its earliest position in the block-entry or
// marker-record sequence. The smaller position has to win when a byte occurs more than once,
// because a search stepping by the larger one could pass over a sequence start.
TEST_F(X64Blocks, SkipTableAndFloatSizes) {
  x64BuildSkipTable();
  EXPECT_EQ(x64SkipTable[0x2E], 1);  // position 0 counts as 1
  EXPECT_EQ(x64SkipTable[0x4C], 1);
  EXPECT_EQ(x64SkipTable[0x8D], 2);
  EXPECT_EQ(x64SkipTable[0x3D], 3);
  EXPECT_EQ(x64SkipTable[0xF9], 4);
  EXPECT_EQ(x64SkipTable[0xFF], 5);
  EXPECT_EQ(x64SkipTable[0x4D], 9);
  EXPECT_EQ(x64SkipTable[0x89], 10);
  EXPECT_EQ(x64SkipTable[0x3E], 11);
  EXPECT_EQ(x64SkipTable[0x76], 11);  // the marker record's lea comes earlier
  EXPECT_EQ(x64SkipTable[0x08], 12);
  EXPECT_EQ(x64SkipTable[0x49], 1);   // from the marker record
  EXPECT_EQ(x64SkipTable[0xC7], 2);
  EXPECT_EQ(x64SkipTable[0x06], 3);
  EXPECT_EQ(x64SkipTable[0x11], 4);
  EXPECT_EQ(x64SkipTable[0x01], 5);
  EXPECT_EQ(x64SkipTable[0x00], 6);
  // The largest step here, equal to the length of the 13-byte marker record.
  EXPECT_EQ(x64SkipTable[0x90], 13);

  struct F {
    int32_t mnemonic;
    int32_t size;
  } sizes[] = {{X86_MN_fbld, 10},     {X86_MN_fstpt, 10},   {X86_MN_fild, 2},    {X86_MN_fnstsw, 2},
               {X86_MN_fistpl, 4},    {X86_MN_flds, 4},     {X86_MN_fildll, 8},  {X86_MN_fstpl, 8},
               {X86_MN_fldenv, 28},   {X86_MN_fnstenv, 28}, {X86_MN_fnsave, 108}, {X86_MN_frstor, 108},
               {X86_MN_fxsave, 512},  {X86_MN_fxrstor, 512}};
  // Zeroed, and for the rows above only the mnemonic is filled in: their operand size follows from
  // the mnemonic alone.
  instdesc d{};
  for (auto& f : sizes) {
    d.mnemonic = f.mnemonic;
    EXPECT_EQ(x64FloatOperandSize(&d), f.size) << f.mnemonic;
  }
  d.mnemonic = X86_MN_fld;
  d.operands[0].mode = X86_OPD_MEM;
  // Plain fld has several widths, so its size comes from the memory operand, which is given in
  // bits: 80 / 8 = 10 bytes.
  d.operands[0].size = 80;
  EXPECT_EQ(x64FloatOperandSize(&d), 10);
}

// The recognised sequences are those the assembler makes of their
// instructions (tests/arch/data/x64_sequences.txt, tools/gen_x64_sequences.py).
TEST(X64Sequences, MatchTheAssembledInstructions) {
  const std::string all =
      testsupport::read_file(std::string(VANTREL_SOURCE_DIR) + "/tests/arch/data/x64_sequences.txt");
  struct Known {
    const char* name;
    const uint8_t* bytes;
    int32_t length;
  } known[] = {
      {"BlockEntrySequence", x64BlockEntrySequence, X64_BLOCK_ENTRY_LENGTH},
      {"MarkerRecordSequence", x64MarkerRecordSequence, X64_MARKER_RECORD_LENGTH},
      {"SequenceStartMove", x64SequenceStartMove, X64_SEQUENCE_START_LENGTH},
      {"NopPair10", x64NopPair10, X64_NOP_PAIR_LENGTH},
      {"NopRun15", x64NopRun15, X64_NOP_RUN_LENGTH},
  };
  for (const Known& k : known) {
    // The tab belongs to the search text, so the whole name must match and the hex column starts
    // right after it.
    const std::string head = std::string(k.name) + "\t";
    size_t at = all.find(head);
    ASSERT_NE(at, std::string::npos) << k.name;
    size_t tab = all.find('\t', at + head.size());
    ASSERT_NE(tab, std::string::npos) << k.name;
    // The hex bytes lie between the tab that ends the name and the next one.
    B assembled = x86test::hexBytes(all.substr(at + head.size(), tab - at - head.size()));
    // Whole vectors are compared, so a wrong length constant fails as well as a wrong byte.
    EXPECT_EQ(assembled, x64test::bytesOf(k.bytes, k.length)) << k.name;
  }
}

// --- jumps ---

TEST_F(X64Blocks, DirectJumpsIntoUninstrumentedCode) {
  // jmp +2 lands on plain code, on a block entry, on a marker record, or on
  // a back-end range start.
  struct Case {
    const char* what;
    B target;
    bool rangeStart;
    bool uninstrumented;
  } cases[] = {
      {"plain code", {0x90, 0x90, 0xC3}, false, true},
      {"block entry", x64test::blockEntry(), false, false},
      {"marker record", x64test::markerRecord(), false, false},
      {"range start", {0x90, 0x90, 0xC3}, true, false},
  };
  for (const Case& c : cases) {
    // The jump ends at offset 2 and skips the two no-ops, so its target begins at offset 4, the
    // address that the range-start case registers.
    Code code(dir.path(), kBase, join({{0xEB, 0x02, 0x90, 0x90}, c.target}));
    if (c.rangeStart) code.image()->implicitBlockStarts.insert(kBase + 4);
    X64Inst* r = x64DecodeInstruction(code.as(), kBase);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ((r->kind & X64_KIND_UNINSTRUMENTED) != 0, c.uninstrumented) << c.what;
    EXPECT_TRUE(x64IsControl(r)) << c.what;
    x64FreeInstructions(r);
  }
  // Calls, indirect jumps and jumps to unreadable targets never are.
  Code code(dir.path(), kBase, {0xE8, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xE0, 0xEB, 0x40, 0x90});
  // The three starts are a call to the next instruction, jmp *%rax, and a jmp whose target is
  // offset 9 + 0x40 = 0x49, far beyond the ten bytes of text.
  for (uint64_t at : {kBase, kBase + 5, kBase + 7}) {
    X64Inst* r = x64DecodeInstruction(code.as(), at);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind & X64_KIND_UNINSTRUMENTED, 0) << at;
    EXPECT_FALSE(x64ClassifyJump(code.as(), r));
    x64FreeInstructions(r);
  }
}

// A 2-byte jmp of 10 over two 5-byte no-ops (or of 15 over the 15-byte run)
// disables an FEE: it is no branch and the no-ops are marked.
TEST_F(X64Blocks, DisabledFEEJumpDoesNotEndItsBlock) {
  struct Case {
    const char* what;
    B jump;
    B nops;
    int32_t nopCount;
  } cases[] = {
      {"pair of 10", {0xEB, 0x0A}, x64test::nopPair(), 2},
      {"run of 15", {0xEB, 0x0F}, x64test::nopRun(), 4},
  };
  for (const Case& c : cases) {
    // The block entry takes 17 bytes, so the jump sits at offset 17, the no-ops start at 19, and
    // the jump's target is the store right behind them.
    Code code(dir.path(), kBase, join({x64test::blockEntry(), c.jump, c.nops, kMovStore, kRet}));
    X64Block* b = x64LookupBlock(code.as(), kBase);
    ASSERT_NE(b, nullptr) << c.what;
    // Three instructions of the block entry, the jump, the no-ops, then the store and the ret: 3 +
    // 1 + 2 + 2 = 8 for the pair.
    EXPECT_EQ(b->count, 3 + 1 + c.nopCount + 2) << c.what;
    EXPECT_EQ(b->end, code.at(17 + 2 + c.nops.size() + 5)) << c.what;
    X64Inst* j = x64FindInstruction(code.as(), kBase + 17);
    ASSERT_NE(j, nullptr);
    // Compared as a whole value: a disabled jump must not also carry the uninstrumented bit,
    // although its target is plain code.
    EXPECT_EQ(j->kind, X64_KIND_DISABLED_JUMP) << c.what;
    EXPECT_FALSE(x64IsControl(j)) << c.what;
    int32_t marked = 0;
    for (X64Inst* i = j->next; i != nullptr; i = i->next)
      if (i->kind & X64_KIND_DISABLED_NOP) ++marked;
    EXPECT_EQ(marked, c.nopCount) << c.what;
    EXPECT_EQ(b->last->mnemonic, X86_MN_ret);
  }
  // The same jump over other bytes is an ordinary jump (here into
  // uninstrumented code, so the block runs on) and marks no no-ops.
  const B notDisabled[][2] = {
      {{0xEB, 0x0A}, {0x0F, 0x1F, 0x44, 0x00, 0x00, 0xB8, 0x01, 0x00, 0x00, 0x00}},
      {{0xEB, 0x0F}, x64test::nopPair()},
  };
  for (const auto& c : notDisabled) {
    // The 16 single-byte no-ops give both jumps a plain target: the jump of 10 lands at offset 29,
    // on the first of them, and the jump of 15 at offset 34.
    Code code(dir.path(), kBase, join({x64test::blockEntry(), c[0], c[1], B(16, 0x90), kRet}));
    X64Block* b = x64LookupBlock(code.as(), kBase);
    ASSERT_NE(b, nullptr);
    X64Inst* j = x64FindInstruction(code.as(), kBase + 17);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->kind, X64_KIND_UNINSTRUMENTED);
    EXPECT_TRUE(x64IsControl(j));
    for (X64Inst* i = b->first; i != nullptr; i = i->next)
      EXPECT_EQ(i->kind & X64_KIND_DISABLED_NOP, 0) << i->pc;
    EXPECT_EQ(b->last->mnemonic, X86_MN_ret);
  }
  // Onto a marker record or a sequence start it is no disabled FEE either.
  for (const B& target : {x64test::markerRecord(), x64test::sequenceStart()}) {
    // The target sequence starts at offset 17 + 2 + 10 = 29, exactly where the jump lands, so only
    // the target tells this apart from the disabled pair above.
    Code code(dir.path(), kBase,
              join({x64test::blockEntry(), {0xEB, 0x0A}, x64test::nopPair(), target, kRet}));
    X64Inst* j = x64DecodeInstruction(code.as(), kBase + 17);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->kind & X64_KIND_DISABLED_JUMP, 0);
    EXPECT_TRUE(x64IsControl(j));
    x64FreeInstructions(j);
  }
}

// mov %fs,%r15; or %r15,%r15; jz +9 skips a segment-relative access: the
// jcc does not end the block. Any other displacement or flag does.
TEST_F(X64Blocks, SegmentSkipEndsTheBlockOnlyWhenItIsNotOne) {
  struct Case {
    const char* what;
    B mov;
    B orr;
    B jcc;
    // True needs the whole pattern: a segment register moved into r15 or r13, an or of that same
    // register with itself, and a conditional jump of 9 that reads only the zero flag. The sense
    // of the test does not matter, so jnz qualifies and jc does not.
    bool skip;
  } cases[] = {
      {"fs r15 jz 9", {0x49, 0x8C, 0xE7}, {0x4D, 0x09, 0xFF}, {0x74, 0x09}, true},
      {"gs r13 jz 9", {0x49, 0x8C, 0xED}, {0x4D, 0x09, 0xED}, {0x74, 0x09}, true},
      {"jnz 9 tests ZF too", {0x49, 0x8C, 0xE7}, {0x4D, 0x09, 0xFF}, {0x75, 0x09}, true},
      {"jz 8", {0x49, 0x8C, 0xE7}, {0x4D, 0x09, 0xFF}, {0x74, 0x08}, false},
      {"jc 9", {0x49, 0x8C, 0xE7}, {0x4D, 0x09, 0xFF}, {0x72, 0x09}, false},
      {"or of another register", {0x49, 0x8C, 0xE7}, {0x4D, 0x09, 0xED}, {0x74, 0x09}, false},
      {"mov into r14", {0x49, 0x8C, 0xE6}, {0x4D, 0x09, 0xF6}, {0x74, 0x09}, false},
  };
  for (const Case& c : cases) {
    B skipped = {0x64, 0x48, 0x8B, 0x04, 0x25, 0x08, 0x00, 0x00, 0x00};  // mov %fs:8,%rax
    // The mov is at offset 17, the or at 20, the jump at 23 and the segment-relative load at 25.
    // The load is nine bytes long, so a jump of 9 lands on the ret at 34.
    Code code(dir.path(), kBase, join({x64test::blockEntry(), c.mov, c.orr, c.jcc, skipped, kRet}));
    X64Block* b = x64LookupBlock(code.as(), kBase);
    ASSERT_NE(b, nullptr) << c.what;
    // A recognised skip lets the block run to the ret: three entry instructions, mov, or, jump,
    // load and ret. Otherwise the jump is the sixth and last instruction.
    EXPECT_EQ(b->count, c.skip ? 8 : 6) << c.what;
    X64Inst* j = x64FindInstruction(code.as(), kBase + 23);
    ASSERT_NE(j, nullptr) << c.what;
    EXPECT_EQ(j->mnemonic, X86_MN_jcc) << c.what;
    EXPECT_EQ(x64IsControl(j), !c.skip) << c.what;
    // The check takes the first instruction of the pattern, the mov two records before the jump,
    // and so relies on the list links being in place.
    EXPECT_EQ(x64IsSegmentSkip(j->prev->prev), c.skip) << c.what;
  }
}

// --- blocks ---

TEST_F(X64Blocks, BlocksEndAtTheNextInstrumentationSequence) {
  // A block runs on over an unknown opcode and ends before the next
  // block-entry sequence or at a ds-marked sequence start (0x114 or 0x115),
  // which are not part of it.
  B start115 = x64test::sequenceStart();
  // Byte 4 is the low byte of the immediate in the ds-marked mov, so this turns 0x114 into 0x115.
  start115[4] = 0x15;
  struct Case {
    const char* what;
    B next;
    // Three entry instructions, a store, the unknown opcode and a store make 6. Plain code does
    // not stop the block, which then also takes two no-ops and that code's own ret.
    int32_t count;
  } cases[] = {
      {"block entry", x64test::blockEntry(), 6},
      {"sequence start 0x114", x64test::sequenceStart(), 6},
      {"sequence start 0x115", start115, 6},
      {"plain code", {0x90, 0x90, 0xC3}, 9},
  };
  for (const Case& c : cases) {
    Code code(dir.path(), kBase, join({x64test::blockEntry(), kMovStore, kPushUs, kMovStore, c.next,
                                       kRet}));
    X64Inst* last = nullptr;
    // Starts at a value no decode can give, so a count that was not written back is noticed.
    int32_t count = -1;
    X64Inst* first = x64DecodeBlock(code.as(), kBase, &last, &count);
    ASSERT_NE(first, nullptr) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    int32_t walked = 0;
    X64Inst* prev = nullptr;
    for (X64Inst* i = first; i != nullptr; i = i->next, ++walked) {
      EXPECT_EQ(i->prev, prev);
      prev = i;
    }
    EXPECT_EQ(walked, c.count) << c.what;
    EXPECT_EQ(prev, last) << c.what;
    // The fifth record, after the three of the block entry and the first store. The unknown byte
    // keeps a record of its own, so the addresses in the block stay contiguous.
    X64Inst* invalid = first->next->next->next->next;
    EXPECT_EQ(invalid->mnemonic, X86_MN_INVALID) << c.what;
    EXPECT_EQ(invalid->info & (L | S | C), 0) << c.what;
    // x64DecodeBlock hands its list to the caller and caches nothing, so the list has to be freed
    // here, through its first record.
    x64FreeInstructions(first);
  }
  // last and count may be left out; a back-end range start ends the block.
  Code code(dir.path(), kBase, join({x64test::blockEntry(), kMovStore, kMovStore, kRet}));
  // Offset 21 is the start of the second store (17 + 4), so the block keeps the three entry
  // instructions and one store.
  code.image()->implicitBlockStarts.insert(kBase + 21);
  X64Inst* first = x64DecodeBlock(code.as(), kBase, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  int32_t n = 0;
  for (X64Inst* i = first; i != nullptr; i = i->next) ++n;
  EXPECT_EQ(n, 4);
  x64FreeInstructions(first);
}

TEST_F(X64Blocks, LookupsFindInstructionStartsOnly) {
  B text = join({x64test::blockEntry(), kMovStore, kPushUs, kMovStore, kRet, B(8, 0x90)});
  Code code(dir.path(), kBase, text);
  const uint64_t end = kBase + 17 + 4 + 1 + 4 + 1;
  // Offset 20 is the last byte of the first store: a block look-up accepts any address within the
  // block, unlike x64FindInstruction below.
  X64Block* b = x64LookupBlock(code.as(), kBase + 20);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->start, kBase);
  EXPECT_EQ(b->end, end);
  EXPECT_EQ(b->count, 7);
  EXPECT_EQ(b->key, code.as());
  EXPECT_EQ(b->cursor, b->first);
  // Relies on the cache holding nothing from earlier tests.
  EXPECT_EQ(x64CachedBlockCount(), 1);

  // Every start, in both directions from the cursor; inside an instruction
  // (also the unknown one's and the last one's) nothing.
  const uint64_t starts[] = {0, 8, 12, 17, 21, 22, 26};
  // The first pass goes up through the starts and the second comes back down. The cursor is left
  // on the instruction last found, so both directions of the walk from it are used.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < 7; ++k) {
      uint64_t s = starts[pass == 0 ? k : 6 - k];
      X64Inst* i = x64FindInstruction(code.as(), kBase + s);
      ASSERT_NE(i, nullptr) << s;
      EXPECT_EQ(i->pc, kBase + s);
      EXPECT_EQ(b->cursor, i);
    }
  }
  for (uint64_t inside : {1, 9, 18, 23, 25}) EXPECT_EQ(x64FindInstruction(code.as(), kBase + inside), nullptr) << inside;
  EXPECT_EQ(x64FindInstruction(code.as(), 0), nullptr);
  EXPECT_EQ(x64LookupBlock(nullptr, kBase), nullptr);

  // Beyond the block, with the same instrumentation start: null, nothing
  // decoded or cached again.
  X64Block* newest = x64NewestBlock();
  // The address lies in the trailing no-ops, behind the ret. The search back from it arrives at
  // the same block entry, whose cached block does not reach that far.
  EXPECT_EQ(x64LookupBlock(code.as(), end + 2), nullptr);
  EXPECT_EQ(x64FindInstruction(code.as(), end), nullptr);
  EXPECT_EQ(x64CachedBlockCount(), 1);
  EXPECT_EQ(x64NewestBlock(), newest);
  // The ret at offset 26 is the block's last byte; end itself is already outside.
  EXPECT_EQ(x64LookupBlock(code.as(), kBase + 26), b);
}

TEST_F(X64Blocks, LookupPastAnUncachedBlockKeepsItsDecode) {
  B text = join({x64test::blockEntry(), kMovStore, kPushUs, kMovStore, kRet, B(8, 0x90)});
  Code code(dir.path(), kBase, text);
  const uint64_t end = kBase + 17 + 4 + 1 + 4 + 1;
  // The first look-up lies past the end of a block never decoded before:
  // null, and the block is kept.
  EXPECT_EQ(x64LookupBlock(code.as(), end + 2), nullptr);
  ASSERT_EQ(x64CachedBlockCount(), 1);
  // The failed look-up still left its decoded block in the cache, and this is the only way to get
  // at it, since the call returned null.
  X64Block* kept = x64NewestBlock();
  EXPECT_EQ(kept->start, kBase);
  EXPECT_EQ(kept->end, end);
  EXPECT_EQ(kept->count, 7);
  // Past it again: null, nothing more cached; inside it: that block.
  EXPECT_EQ(x64FindInstruction(code.as(), end + 4), nullptr);
  EXPECT_EQ(x64CachedBlockCount(), 1);
  EXPECT_EQ(x64LookupBlock(code.as(), kBase + 20), kept);
  EXPECT_EQ(x64CachedBlockCount(), 1);
}

TEST_F(X64Blocks, BlockWhoseFirstDecodeFailsIsNotCached) {
  // A back-end range start at a truncated instruction at the end of text.
  Code code(dir.path(), kBase, join({x64test::blockEntry(), kRet, {0x48, 0x89}}));
  // Makes offset 18 a block start of its own, so the look-up begins at the two truncated bytes
  // instead of going back to the block entry at 0.
  code.image()->implicitBlockStarts.insert(kBase + 18);
  EXPECT_EQ(x64LookupBlock(code.as(), kBase + 18), nullptr);
  EXPECT_EQ(x64FindInstruction(code.as(), kBase + 18), nullptr);
  EXPECT_EQ(x64CachedBlockCount(), 0);
  EXPECT_EQ(x64DecodeBlock(code.as(), kBase + 18, nullptr, nullptr), nullptr);
  // No instrumentation sequence before the address: no block.
  Code plain(dir.path(), kBase, {0x90, 0x90, 0xC3});
  EXPECT_EQ(x64LookupBlock(plain.as(), kBase + 1), nullptr);
  // 0 stands for "no start found", which works because code is never read at address 0.
  EXPECT_EQ(x64FindBlockStart(plain.as(), kBase + 2), 0u);
}

TEST_F(X64Blocks, BlockStartFromInsideEachSequence) {
  // Filler before the sequences holds bytes of the sequences themselves.
  const B filler = {0x4D, 0x89, 0x3E, 0x90, 0x08, 0x76, 0x90};
  // Inside a marker record that a block entry follows the marker's start
  // is found; inside that block entry, the block entry's own.
  struct Case {
    const char* what;
    B sequence;
    // Offset of the block entry within the sequence. It is 0 for a lone block entry and 13 behind
    // a marker record.
    uint64_t entryAt;
  } cases[] = {
      {"block entry", x64test::blockEntry(), 0},
      {"marker record then block entry", join({x64test::markerRecord(), x64test::blockEntry()}),
       13},
  };
  for (const Case& c : cases) {
    Code code(dir.path(), kBase, join({filler, c.sequence, kMovStore, kRet}));
    const uint64_t start = kBase + filler.size();
    // With the marker record in front, offsets 0 to 12 must give the marker's start and offsets 13
    // to 29 the block entry's, start + 13.
    for (uint64_t off = 0; off < c.sequence.size(); ++off)
      EXPECT_EQ(x64FindBlockStart(code.as(), start + off), start + (off < c.entryAt ? 0 : c.entryAt))
          << c.what << " +" << off;
    // The search looks backwards only: from the filler, the sequence that follows must not be
    // found, even though single bytes match.
    for (uint64_t off = 0; off < filler.size(); ++off)
      EXPECT_EQ(x64FindBlockStart(code.as(), kBase + off), 0u) << c.what << " filler " << off;
  }
  // A marker record alone does not start a block; a back-end range does.
  Code code(dir.path(), kBase, join({x64test::markerRecord(), kMovStore, kRet}));
  EXPECT_EQ(x64FindBlockStart(code.as(), kBase + 4), 0u);
  code.image()->implicitBlockStarts.insert(kBase + 2);
  EXPECT_EQ(x64FindBlockStart(code.as(), kBase + 4), kBase + 2);
}

TEST_F(X64Blocks, CacheReusesTheLeastRecentlyUsedBlock) {
  // 1030 blocks: a block entry and a ret each.
  const int32_t blocks = X64_CACHE_BLOCKS + 6;
  B text;
  for (int32_t i = 0; i < blocks; ++i) text = join({text, x64test::blockEntry(), kRet});
  Code code(dir.path(), kBase, text);
  // One block is 17 bytes of entry and a one-byte ret, hence 18 bytes from start to start, with
  // the ret at + 17.
  auto startOf = [&](int32_t i) { return kBase + 18 * static_cast<uint64_t>(i); };
  std::vector<X64Block*> got;
  // Fills the cache exactly; the pointers are kept so that later steps can tell which block object
  // was reused.
  for (int32_t i = 0; i < X64_CACHE_BLOCKS; ++i) {
    got.push_back(x64LookupBlock(code.as(), startOf(i) + 17));
    ASSERT_NE(got.back(), nullptr) << i;
  }
  EXPECT_EQ(x64CachedBlockCount(), X64_CACHE_BLOCKS);
  EXPECT_EQ(x64OldestBlock(), got[0]);

  // Block 0 used again becomes newest; block 1 is now the oldest and is
  // the one the 1025th distinct block reuses.
  EXPECT_EQ(x64LookupBlock(code.as(), startOf(0)), got[0]);
  EXPECT_EQ(x64NewestBlock(), got[0]);
  X64Block* fresh = x64LookupBlock(code.as(), startOf(X64_CACHE_BLOCKS));
  // Reuse keeps the same X64Block object and gives it new contents. A pointer held across later
  // look-ups, like got[1] here, can therefore come to describe other code.
  EXPECT_EQ(fresh, got[1]);
  EXPECT_EQ(fresh->start, startOf(X64_CACHE_BLOCKS));
  EXPECT_EQ(fresh->count, 4);
  EXPECT_EQ(x64CachedBlockCount(), X64_CACHE_BLOCKS);
  EXPECT_EQ(x64OldestBlock(), got[2]);

  // Block 1 is decoded again (into the then-oldest block 2) and holds the
  // right code.
  X64Block* again = x64LookupBlock(code.as(), startOf(1) + 17);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, got[2]);
  EXPECT_EQ(again->start, startOf(1));
  X64Inst* ret = x64FindInstruction(code.as(), startOf(1) + 17);
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->mnemonic, X86_MN_ret);

  // The four newest are found without changing their order.
  std::vector<X64Block*> before;
  // Six blocks in order of use, newest first: the four that are left in place, the fifth, which
  // moves, and one beyond it.
  for (X64Block* b = x64NewestBlock(); b != nullptr && before.size() < 6; b = b->older)
    before.push_back(b);
  for (int k = 3; k >= 0; --k) {
    // Any address in the block will do; start + 3 is inside its first instruction. Older ones are
    // tried first, so a wrongly moved block would change the order at once.
    EXPECT_EQ(x64LookupBlock(code.as(), before[k]->start + 3), before[k]);
    std::vector<X64Block*> now;
    for (X64Block* b = x64NewestBlock(); b != nullptr && now.size() < 6; b = b->older)
      now.push_back(b);
    EXPECT_EQ(now, before) << k;
  }
  // The fifth newest moves to the front.
  EXPECT_EQ(x64LookupBlock(code.as(), before[4]->start), before[4]);
  EXPECT_EQ(x64NewestBlock(), before[4]);
  // The former newest must come directly behind the block that moved to the front.
  EXPECT_EQ(before[4]->older, before[0]);

  // The recency list stays whole in both directions.
  int32_t forward = 0;
  X64Block* tail = nullptr;
  // Follows the older links from the newest block and, further down, the newer links from the
  // oldest. Both walks must meet all the blocks, or a move has updated only one of the two links.
  for (X64Block* b = x64NewestBlock(); b != nullptr; b = b->older, ++forward) tail = b;
  EXPECT_EQ(forward, X64_CACHE_BLOCKS);
  EXPECT_EQ(tail, x64OldestBlock());
  int32_t backward = 0;
  for (X64Block* b = x64OldestBlock(); b != nullptr; b = b->newer) ++backward;
  EXPECT_EQ(backward, X64_CACHE_BLOCKS);
}

TEST_F(X64Blocks, BlocksOfTwoAddressSpacesAreKeptApart) {
  // Both texts lie at the same address and begin with the same block entry; they differ from
  // offset 17 on, so an answer from the wrong address space changes the count and the mnemonic.
  Code one(dir.path(), kBase, join({x64test::blockEntry(), kMovStore, kRet}));
  Code two(dir.path(), kBase, join({x64test::blockEntry(), kRet}));
  X64Block* a = x64LookupBlock(one.as(), kBase + 17);
  X64Block* b = x64LookupBlock(two.as(), kBase + 17);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->count, 5);
  EXPECT_EQ(b->count, 4);
  X64Inst* i = x64FindInstruction(one.as(), kBase + 17);
  X64Inst* j = x64FindInstruction(two.as(), kBase + 17);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(i->mnemonic, X86_MN_mov);
  EXPECT_EQ(j->mnemonic, X86_MN_ret);
}

// The cache knows an address space by the object's address, which the
// allocator hands out again once the object is gone (the log is read
// newest first: a later process's address space ends, an earlier one's is
// made next). The second address space here lies where the first did and
// runs other code at the same addresses.
TEST_F(X64Blocks, BlocksGoWithTheirAddressSpace) {
  Code one(dir.path(), kBase, join({x64test::blockEntry(), kMovStore, kRet}));
  Code two(dir.path(), kBase, join({x64test::blockEntry(), kRet}));
  // Placement new puts the object at an address the test chooses, which makes the reuse of an
  // address certain instead of leaving it to the allocator.
  auto make = [](void* where, uint64_t aid, DemuxELFInfo* image) {
    auto* as = new (where) DemuxAddressSpace(aid, 5, "app", false, true, true, false, false,
                                             nullptr, 0, 1, nullptr, nullptr, false, false);
    as->elfInfo = image;
    // The image pointer is set directly, so its use is counted by hand here.
    ++image->useCount;
    return as;
  };
  alignas(DemuxAddressSpace) unsigned char place[sizeof(DemuxAddressSpace)];
  alignas(DemuxAddressSpace) unsigned char elsewhere[sizeof(DemuxAddressSpace)];
  // Compares the stored key as a bare address and does not look into the object, so it also works
  // after the address space there has been destroyed.
  auto blocksAt = [&](const void* where) {
    int32_t n = 0;
    for (X64Block* b = x64NewestBlock(); b != nullptr; b = b->older) n += b->key == where;
    return n;
  };

  DemuxAddressSpace* first = make(place, 0x30048, one.image());
  DemuxAddressSpace* other = make(elsewhere, 0x30050, two.image());
  ASSERT_NE(x64LookupBlock(other, kBase + 17), nullptr);
  X64Inst* i = x64FindInstruction(first, kBase + 17);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->mnemonic, X86_MN_mov);
  EXPECT_EQ(blocksAt(place), 1);
  // Ends the object but not its storage, which the second address space takes over below.
  first->~DemuxAddressSpace();
  // Nothing of it can be found; another address space's blocks stay.
  EXPECT_EQ(blocksAt(place), 0);
  EXPECT_EQ(blocksAt(elsewhere), 1);
  EXPECT_EQ(x64CachedBlockCount(), 1);

  DemuxAddressSpace* second = make(place, 0x30064, two.image());
  X64Inst* j = x64FindInstruction(second, kBase + 17);
  ASSERT_NE(j, nullptr);
  // The first address space had the store at this address. A block that outlived it would match
  // the key and give mov instead of ret.
  EXPECT_EQ(j->mnemonic, X86_MN_ret);
  X64Block* b = x64LookupBlock(second, kBase + 17);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->count, 4);
  second->~DemuxAddressSpace();
  other->~DemuxAddressSpace();
  // Neither address may stay in the cache as a key, since both are stack storage that ends with
  // this test.
  EXPECT_EQ(x64CachedBlockCount(), 0);
}

TEST_F(X64Blocks, MatchBytesOfSixtyFourBytes) {
  B text(64);
  // Multiplying by an odd number keeps all 64 values distinct modulo 256, so a comparison shifted
  // by some bytes cannot succeed by chance.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7 + 1);
  Code code(dir.path(), kBase, text);
  EXPECT_TRUE(x64MatchBytes(code.as(), kBase, text.data(), 64));
  B other = text;
  // Changes the last byte, and below the first, to show that the comparison covers both ends of
  // the longest length tried here; 65 bytes make the probe in the next test panic.
  other[63] ^= 1;
  EXPECT_FALSE(x64MatchBytes(code.as(), kBase, other.data(), 64));
  other = text;
  other[0] ^= 1;
  EXPECT_FALSE(x64MatchBytes(code.as(), kBase, other.data(), 64));
  // Past the readable end.
  EXPECT_FALSE(x64MatchBytes(code.as(), kBase + 1, text.data() + 1, 64));
}

// --- panics, in a child process ---

TEST(X64BlocksPanic, PanicsFinishTheOutputsAndExitWithStatusOne) {
  // A panic ends the process, so the probe program runs the operation and the test examines what
  // it leaves behind.
  const std::string probe = VANTREL_PROBE_DIR "/x64_probe";
  struct Case {
    const char* op;
    const char* text;
  } cases[] = {
      {"match65", "sequence too long"},
      {"float", "unhandled float instruction at 401000"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    auto r = testsupport::run_child(probe, {probe, dir.path(), c.op});
    std::string want = std::string("ta_dt_arch_x64 panic: ") + c.text + "\n";
    EXPECT_EQ(r.exit_status, 1) << c.op;
    EXPECT_EQ(r.err, want) << c.op;
    // The message goes to stdout as well as stderr, and the exit hook's line comes after it.
    EXPECT_EQ(r.out, want + "exit hook 1\n") << c.op;
    EXPECT_TRUE(std::filesystem::exists(dir.file("demuxer.done"))) << c.op;
  }
}

// --- bad input ---

// Random bytes, with instrumentation sequences planted among them, and
// every truncation of a real block: records, nulls, never a read past the
// text or a crash (the sanitizers watch).
TEST_F(X64Blocks, RandomAndTruncatedCodeGivesRecordsOrNothing) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 12; ++round) {
    B text(600);
    for (auto& b : text) b = static_cast<uint8_t>(rng());
    // Plants two of each kind. Later ones may overwrite parts of earlier ones, which adds broken
    // sequences to the mix.
    for (int k = 0; k < 6; ++k) {
      B seq = k % 3 == 0 ? x64test::blockEntry()
                         : k % 3 == 1 ? join({x64test::markerRecord(), x64test::blockEntry()})
                                      : x64test::sequenceStart();
      // Keeps the whole sequence inside the text, so the copy below cannot run past its end.
      size_t at = rng() % (text.size() - seq.size());
      std::copy(seq.begin(), seq.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
    }
    Code code(dir.path(), kBase, text);
    const uint64_t end = kBase + text.size();
    for (uint64_t a = kBase; a < end; ++a) {
      X64Inst* r = x64DecodeInstruction(code.as(), a);
      if (r != nullptr) {
        EXPECT_GE(x64Length(r), 1);
        EXPECT_LE(a + static_cast<uint64_t>(x64Length(r)), end);
        x64FreeInstructions(r);
      }
      X64Block* b = x64LookupBlock(code.as(), a);
      if (b != nullptr) {
        // A returned block must contain the address asked for, with end exclusive, and must not
        // claim bytes beyond the text.
        EXPECT_LE(b->start, a);
        EXPECT_GT(b->end, a);
        EXPECT_LE(b->end, end);
      }
      X64Inst* i = x64FindInstruction(code.as(), a);
      if (i != nullptr) {
        EXPECT_EQ(i->pc, a);
      }
    }
  }
  B block = join({x64test::blockEntry(), kMovStore, {0x0F, 0xA4, 0x03, 0x03}, kMovStore, kRet});
  for (size_t cut = 1; cut <= block.size(); ++cut) {
    Code code(dir.path(), kBase, B(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut)));
    X64Inst* last = nullptr;
    int32_t count = 0;
    X64Inst* first = x64DecodeBlock(code.as(), kBase, &last, &count);
    // The first instruction of the block entry is eight bytes long, so a shorter cut has no
    // complete instruction and gives no list. From 8 on, the block ends at the last complete
    // instruction.
    if (cut < 8) {
      EXPECT_EQ(first, nullptr) << cut;
      continue;
    }
    ASSERT_NE(first, nullptr) << cut;
    EXPECT_LE(last->pc + static_cast<uint64_t>(x64Length(last)), kBase + cut) << cut;
    x64FreeInstructions(first);
    // The results are ignored: the calls only have to get through the truncated text without a bad
    // read.
    for (uint64_t a = kBase; a < kBase + cut; ++a) x64FindInstruction(code.as(), a);
  }
}

}  // namespace
