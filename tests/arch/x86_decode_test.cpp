// The x86 decoder's own cases: prefixes, opcode maps, special rows, VEX,
// mandatory prefixes, sizes, ModRM/SIB, immediates, the length limit, the
// pre-loaded buffer, hooks and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "arch/x86_decoder.h"
#include "arch/x86_tables.h"
#include "support/child.h"
#include "x86_test_util.h"

using x86test::decode;
using x86test::decodeText;
using x86test::hexBytes;

namespace {

// The name is returned as a std::string so that EXPECT_EQ against a const char* compares the text
// and not two pointers. The mnemonic indexes x86_mnemonicNames with no range check, so d must come
// from a decode that returned 1.
std::string mnemonicName(const instdesc& d) { return x86_mnemonicNames[d.mnemonic]; }

// One row of the identity table. The mode is the code size in bits, and length is the count the
// decoder reports, which may be smaller than the number of bytes in hex when the instruction is
// rejected early.
struct IdentityCase {
  const char* hex;
  int32_t mode;
  const char* identity;
  int32_t length;
};

// Identity and length of instructions the decoder treats specially.
TEST(X86Decode, IdentityAndLengthOfSpecialCases) {
  // Rows named "invalid" pin the length as well as the rejection. In "0f b8 c1" without F3 the
  // length is 2, so the ModRM byte is not counted, and in "48 66 90" it is 2 because decoding ends
  // at the 66 that follows REX. Neighbouring rows often differ only in a prefix, which shows that
  // the prefix picks the instruction.
  const IdentityCase cases[] = {
      {"f3 90", 64, "pause", 2},
      {"66 66 90", 64, "nop", 3},
      {"90", 32, "nop", 1},
      {"41 90", 64, "xchg", 2},
      {"48 66 90", 64, "invalid", 2},  // REX ends the prefixes
      {"48 f3 a4", 64, "invalid", 2},
      {"63 c8", 64, "movslq", 2},
      {"63 c8", 32, "arpl", 2},
      {"c5 06", 32, "lds", 2},
      {"c4 05 00 10 00 00", 32, "les", 6},
      {"c5 f9 6f c1", 32, "vmovdqa", 4},  // mod 3 after C5: VEX
      {"0f 38 90 c0", 64, "invalid", 3},
      {"0f 3a 80 c0", 64, "invalid", 3},
      {"0f 38 e5 c0", 64, "invalid", 3},
      {"0f 3a f0 c0", 64, "invalid", 3},
      {"0f 38 f0 07", 64, "movbe", 4},
      {"f2 0f 38 f0 c1", 64, "crc32", 5},
      {"f3 0f b8 c1", 64, "popcnt", 4},
      {"0f b8 c1", 64, "invalid", 2},
      {"f3 0f bc c1", 64, "tzcnt", 4},
      {"0f bd c1", 64, "bsr", 3},
      {"66 0f 38 f6 c1", 64, "adcx", 5},
      {"f3 0f 38 f6 c1", 64, "adox", 5},
      {"0f 38 f6 c1", 64, "invalid", 3},
      {"0f c7 f0", 64, "rdrand", 3},
      {"0f c7 f8", 64, "rdseed", 3},
      {"66 0f c7 30", 64, "vmclear", 4},
      {"f3 0f c7 30", 64, "vmxon", 4},
      {"0f c7 30", 64, "vmptrld", 3},
      {"0f 01 c1", 64, "vmcall", 3},
      {"0f 01 c9", 64, "mwait", 3},
      {"0f 01 d0", 64, "xgetbv", 3},
      {"0f 01 d6", 64, "xtest", 3},
      {"0f 01 dd", 64, "clgi", 3},
      {"0f 01 d8", 64, "vmrun", 3},
      {"0f 01 f8", 64, "swapgs", 3},
      {"0f 01 f9", 64, "rdtscp", 3},
      {"f3 48 0f ae c0", 64, "rdfsbase", 5},
      {"0f ae f8", 64, "sfence", 3},
      {"0f ae e8", 64, "lfence", 3},
      {"0f ae f0", 64, "mfence", 3},
      // The fences ignore their r/m field like lfence does.
      {"0f ae ef", 64, "lfence", 3},
      {"0f ae f1", 64, "mfence", 3},
      {"0f ae f7", 64, "mfence", 3},
      {"0f ae f9", 64, "sfence", 3},
      {"0f ae ff", 64, "sfence", 3},
      {"66 0f ae 38", 64, "clflushopt", 4},
      {"0f ae 38", 64, "clflush", 3},
      {"f3 0f 1e fa", 64, "endbr64", 4},
      {"66 0f 6c c1", 64, "punpcklqdq", 4},
      {"0f 6c c1", 64, "invalid", 2},
      {"66 0f 6f c1", 64, "movdqa", 4},
      {"f3 0f 6f c1", 64, "movdqu", 4},
      {"f2 0f f0 07", 64, "lddqu", 4},
      {"f2 0f 7c c1", 64, "haddp", 4},
      {"f2 0f 12 c1", 64, "movddup", 4},
      {"f3 0f 16 c1", 64, "movshdup", 4},
      {"f2 0f d6 c1", 64, "movdq2q", 4},
      {"66 0f d6 07", 64, "movq", 4},
      {"f3 0f 2a c0", 64, "cvtsi2ss", 4},
      {"f2 0f 2c c0", 64, "cvttss2si", 4},
      {"d9 45 f8", 64, "flds", 3},
      {"df 6d 00", 64, "fildll", 3},
      {"df 45 00", 64, "fild", 3},
      {"db 7d 00", 64, "fstpt", 3},
      {"dd 4d 00", 64, "fisttpll", 3},
      {"d9 e8", 64, "fld1", 2},
      {"db e3", 64, "fninit", 2},
      {"df e0", 64, "fnstsw", 2},
      {"0f 05", 32, "syscall", 2},
      {"06", 64, "invalid", 1},  // not in 64-bit mode
      {"06", 32, "push", 1},
      {"62 c0", 32, "invalid", 2},  // EVEX
      {"c4 e2 75 00 c2", 64, "vpshufb", 5},
      {"c4 e1 fd 58 c1", 64, "invalid", 5},  // VEX floating point
      {"c4 e2 f0 f7 c2", 64, "bextr", 5},
      {"c4 e2 f3 f7 c2", 64, "shrx", 5},
      {"c4 e2 70 f3 da", 64, "blsi", 5},
      {"c5 f8 77", 64, "vzeroupper", 3},
      {"c5 fc 77", 64, "vzeroall", 3},
      {"70 05", 64, "jcc", 2},
      {"0f 9f c0", 64, "setcc", 3},
      {"0f 4c c1", 64, "cmovcc", 3},
      {"f6 c0 01", 64, "test", 3},
      {"c6 f8 05", 64, "xabort", 3},
  };
  for (const auto& c : cases) {
    instdesc d;
    // Every row expects 1, the invalid ones included: a bad opcode is reported through the
    // mnemonic, not through the return value. ASSERT stops the test here because the fields
    // compared below mean nothing after a failed decode.
    ASSERT_EQ(1, decode(&d, hexBytes(c.hex), c.mode)) << c.hex;
    EXPECT_EQ(c.identity, mnemonicName(d)) << c.hex << " mode " << c.mode;
    EXPECT_EQ(c.length, d.length) << c.hex << " mode " << c.mode;
  }
}

// F3 90 and 41 90 share the opcode byte 90 with nop, so the prefix alone decides the identity and
// the operands.
TEST(X86Decode, PauseConsumesF3AndXchgWithRexBTakesR8) {
  instdesc d;
  ASSERT_EQ(1, decode(&d, hexBytes("f3 90"), 64));
  // F3 is part of what makes this pause, so its flag must be gone; left set, it would read as a
  // repeat prefix.
  EXPECT_EQ(0, d.prefixB & X86_PFX_REP);
  EXPECT_EQ(X86_OPD_NONE, d.operands[0].mode);

  ASSERT_EQ(1, decode(&d, hexBytes("41 90"), 64));
  EXPECT_EQ(X86_OPD_REG, d.operands[0].mode);
  // The low three bits of opcode 90 give register 0 and REX.B adds 8, hence 8. The other operand
  // is the fixed accumulator, which REX.B does not touch.
  EXPECT_EQ(8, d.operands[0].reg);
  EXPECT_EQ(0, d.operands[1].reg);
  EXPECT_EQ(32, d.operands[0].size);
  // The whole of prefixB is compared, so a stray flag besides these two also fails the test.
  EXPECT_EQ(X86_PFX_REX | X86_PFX_REX_B, d.prefixB);
}

// Operands are stored source first and destination last, so the memory source is operand 0 and the
// register is operand 1. Each carries its own size, because this instruction widens its source.
TEST(X86Decode, MovslqReadsThirtyTwoBitsIntoSixtyFour) {
  instdesc d;
  ASSERT_EQ(1, decode(&d, hexBytes("48 63 47 08"), 64));
  EXPECT_EQ(X86_OPD_MEM, d.operands[0].mode);
  // ModRM 47 is mod 1, reg 0, rm 7: base register 7 with a one-byte displacement, here 08, and
  // destination register 0.
  EXPECT_EQ(7, d.operands[0].reg);
  EXPECT_EQ(8u, d.operands[0].value.low);
  EXPECT_EQ(32, d.operands[0].size);
  EXPECT_EQ(X86_OPD_REG, d.operands[1].mode);
  EXPECT_EQ(0, d.operands[1].reg);
  EXPECT_EQ(64, d.operands[1].size);

  // The same opcode is a different instruction outside 64-bit mode, and its direction is reversed.
  // ModRM c8 has reg 1 and rm 0, and here the reg field is the source.
  ASSERT_EQ(1, decode(&d, hexBytes("63 c8"), 32));  // arpl %cx,%ax
  EXPECT_EQ(1, d.operands[0].reg);
  EXPECT_EQ(0, d.operands[1].reg);
  EXPECT_EQ(16, d.operands[0].size);
}

TEST(X86Decode, RelativeTargetIsMemoryWithoutBaseHoldingTheDisplacement) {
  instdesc d;
  // The address passed in does not alter the operand: it keeps the raw displacement, f0 ff ff ff
  // or -16, sign-extended over both halves. Only the text form adds it up: 0x401000 + 5 - 16 =
  // 0x400ff5.
  ASSERT_EQ(1, decode(&d, hexBytes("e8 f0 ff ff ff"), 64, 0x401000));
  const InstOperand& o = d.operands[0];
  EXPECT_EQ(X86_OPD_MEM, o.mode);
  EXPECT_EQ(X86_REG_NONE, o.reg);
  EXPECT_EQ(X86_REG_NONE, o.index);
  EXPECT_EQ(0xFFFFFFF0u, o.value.low);
  EXPECT_EQ(0xFFFFFFFFu, o.value.high);
  EXPECT_EQ(5, d.length);
  // The target is the next instruction's address plus the displacement.
  EXPECT_EQ("callq     0x400ff5", decodeText(hexBytes("e8 f0 ff ff ff"), 64, 0x401000));
  // A one-byte displacement follows the same rule: 0x1000 + 2 + 2 = 0x1004.
  EXPECT_EQ("jmpq      0x1004", decodeText(hexBytes("eb 02"), 64, 0x1000));
}

TEST(X86Decode, ImmediatesAndTheirWidths) {
  instdesc d;
  // This form carries a full eight-byte immediate. The bytes are little-endian, so the first four,
  // 88 77 66 55, form the low half 0x55667788.
  ASSERT_EQ(1, decode(&d, hexBytes("48 b8 88 77 66 55 44 33 22 11"), 64));
  EXPECT_EQ(X86_OPD_IMM, d.operands[0].mode);
  EXPECT_EQ(0x55667788u, d.operands[0].value.low);
  EXPECT_EQ(0x11223344u, d.operands[0].value.high);
  EXPECT_EQ(64, d.operands[0].size);
  EXPECT_EQ(10, d.length);

  // REX.W does not lengthen the immediate of C7: four bytes are read and sign-extended, so the
  // high half becomes all ones. The length is 3 + 4 = 7.
  ASSERT_EQ(1, decode(&d, hexBytes("48 c7 c0 fe ff ff ff"), 64));
  EXPECT_EQ(0xFFFFFFFEu, d.operands[0].value.low);
  EXPECT_EQ(0xFFFFFFFFu, d.operands[0].value.high);
  EXPECT_EQ(7, d.length);

  ASSERT_EQ(1, decode(&d, hexBytes("b8 fe ff ff ff"), 64));  // no REX.W: 4 bytes
  EXPECT_EQ(0xFFFFFFFEu, d.operands[0].value.low);
  // The operand is 32 bits wide, so the sign is not carried into the high half, unlike the REX.W
  // case above.
  EXPECT_EQ(0u, d.operands[0].value.high);
  EXPECT_EQ(5, d.length);

  ASSERT_EQ(1, decode(&d, hexBytes("83 c0 ff"), 32));  // sign-extended imm8
  EXPECT_EQ(0xFFFFFFFFu, d.operands[0].value.low);
  // The size recorded is that of the operation, 32, not the one byte the immediate takes up in the
  // code.
  EXPECT_EQ(32, d.operands[0].size);

  ASSERT_EQ(1, decode(&d, hexBytes("66 05 34 12"), 32));  // 16-bit operand size
  EXPECT_EQ(0x1234u, d.operands[0].value.low);
  // The 66 prefix shortens the immediate to two bytes, so the length is 1 + 1 + 2 = 4. With four
  // immediate bytes the decoder would run into the next instruction.
  EXPECT_EQ(4, d.length);
  EXPECT_EQ(16, d.operands[1].size);
}

// The limit tested is the decoder's own, 17 bytes, which is more than the 15 a processor accepts.
// Twelve 2e prefixes and a five-byte nop reach it exactly.
TEST(X86Decode, SeventeenBytesDecodeAndAnEighteenthFails) {
  instdesc d;
  std::vector<uint8_t> seventeen = hexBytes("2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 0f 1f 44 00 00");
  ASSERT_EQ(17u, seventeen.size());
  ASSERT_EQ(1, decode(&d, seventeen, 64));
  EXPECT_EQ(17, d.length);
  EXPECT_EQ(X86_MN_nop, d.mnemonic);

  // One more prefix in front leaves the last byte of the nop beyond the limit. The result is then
  // 0, not an invalid mnemonic, and length still reports the 17 bytes.
  std::vector<uint8_t> eighteen = hexBytes("2e");
  eighteen.insert(eighteen.end(), seventeen.begin(), seventeen.end());
  EXPECT_EQ(0, decode(&d, eighteen, 64));
  EXPECT_EQ(17, d.length);
}

TEST(X86Decode, ModrmAndSibInEachAddressSize) {
  // Expected parts of a memory operand. Scale is the factor itself, not its two-bit code, and is 1
  // when there is no index. Disp is the low half after sign extension, so -2 appears as
  // 0xFFFFFFFE. A baseSize of 0 only fills the column where there is no base.
  struct MemCase {
    const char* hex;
    int32_t mode;
    int32_t base, baseSize, index, scale;
    uint32_t disp;
    int32_t segment;
  };
  // Sixteen-bit addressing uses fixed register pairs: rm 0 is registers 3 and 6, and rm 6 with mod
  // 0 is a bare displacement. In SIB byte e5 the index field is 4, which means no index, but REX.X
  // makes it 12, a real register. ModRM 05 is an absolute address in 32-bit mode and relative to
  // the instruction pointer in 64-bit mode, where the absolute form needs SIB byte 25.
  const MemCase cases[] = {
      {"8b 47 02", 16, 3, 16, X86_REG_NONE, 1, 2, X86_REG_NONE},  // 2(%bx)
      {"8b 00", 16, 3, 16, 6, 1, 0, X86_REG_NONE},                // (%bx,%si)
      {"8b 06 00 10", 16, X86_REG_NONE, 0, X86_REG_NONE, 1, 0x1000, X86_REG_NONE},
      {"8b 46 fe", 16, 5, 16, X86_REG_NONE, 1, 0xFFFFFFFE, X86_REG_NONE},  // -2(%bp)
      {"8b 04 8d 00 10 00 00", 32, X86_REG_NONE, 0, 1, 4, 0x1000, X86_REG_NONE},
      {"8b 44 24 08", 32, 4, 32, X86_REG_NONE, 1, 8, X86_REG_NONE},  // index 4 is none
      {"8b 05 00 10 00 00", 32, X86_REG_NONE, 0, X86_REG_NONE, 1, 0x1000, X86_REG_NONE},
      {"48 8b 05 10 00 00 00", 64, X86_REG_IP, 64, X86_REG_NONE, 1, 0x10, X86_REG_NONE},
      {"67 8b 05 10 00 00 00", 64, X86_REG_IP, 32, X86_REG_NONE, 1, 0x10, X86_REG_NONE},
      {"42 8b 44 e5 f8", 64, 5, 64, 12, 8, 0xFFFFFFF8, X86_REG_NONE},  // REX.X
      {"41 8b 45 00", 64, 13, 64, X86_REG_NONE, 1, 0, X86_REG_NONE},   // REX.B, mod 1
      {"67 8b 00", 32, 3, 16, 6, 1, 0, X86_REG_NONE},                  // 67: 16-bit
      {"64 48 8b 04 25 28 00 00 00", 64, X86_REG_NONE, 0, X86_REG_NONE, 1, 0x28, X86_REG_FS},
      {"2e 8b 00", 64, 0, 64, X86_REG_NONE, 1, 0, X86_REG_NONE},  // CS ignored in 64-bit
      {"2e 8b 00", 32, 0, 32, X86_REG_NONE, 1, 0, X86_REG_CS},
      {"26 8b 00", 32, 0, 32, X86_REG_NONE, 1, 0, X86_REG_ES},
  };
  for (const auto& c : cases) {
    instdesc d;
    ASSERT_EQ(1, decode(&d, hexBytes(c.hex), c.mode)) << c.hex;
    // Every row is a load with opcode 8b, so the memory operand is the source and sits in slot 0.
    const InstOperand& o = d.operands[0];
    EXPECT_EQ(X86_OPD_MEM, o.mode) << c.hex;
    EXPECT_EQ(c.base, o.reg) << c.hex;
    // Without a base register its size has no meaning, so the test leaves that value open.
    if (c.base != X86_REG_NONE) {
      EXPECT_EQ(c.baseSize, o.baseSize) << c.hex;
    }
    EXPECT_EQ(c.index, o.index) << c.hex;
    EXPECT_EQ(c.scale, o.scale) << c.hex;
    EXPECT_EQ(c.disp, o.value.low) << c.hex;
    EXPECT_EQ(c.segment, o.segment) << c.hex;
  }
}

// The condition sits at index 2, the third slot, whatever the number of real operands, so readers
// find it in one place for jumps, sets and moves alike.
TEST(X86Decode, ConditionNumberIsOperandThree) {
  struct CondCase {
    const char* hex;
    uint32_t condition;
  };
  // For jcc, setcc and cmovcc the number is the low four bits of the opcode: 74 gives 4 and 0f 8f
  // gives 15. The x87 moves hold no such bits, so theirs must be mapped to the same numbering: da
  // c1, move if below, gives 2, and db d1, move if not below or equal, gives 7.
  const CondCase cases[] = {{"74 05", 4},     {"0f 8f 00 00 00 00", 15},
                            {"0f 4c c1", 12}, {"0f 92 c0", 2},
                            {"da c1", 2},     {"db d1", 7},
                            {"db d9", 11},    {"da d9", 10}};
  for (const auto& c : cases) {
    instdesc d;
    ASSERT_EQ(1, decode(&d, hexBytes(c.hex), 64)) << c.hex;
    EXPECT_NE(0u, d.flags & X86_F_CONDITIONAL) << c.hex;
    EXPECT_EQ(X86_OPD_IMM, d.operands[2].mode) << c.hex;
    EXPECT_EQ(8, d.operands[2].size) << c.hex;
    EXPECT_EQ(c.condition, d.operands[2].value.low) << c.hex;
  }
}

// Register numbers share one space: each set has a base constant to which the index is added, so
// %mm1 and %xmm1 differ by number alone.
TEST(X86Decode, RegisterSetsAndByteRegisters) {
  instdesc d;
  ASSERT_EQ(1, decode(&d, hexBytes("0f 6f c1"), 64));  // movq %mm1,%mm0
  EXPECT_EQ(X86_REG_MM + 1, d.operands[0].reg);
  EXPECT_EQ(X86_REG_MM + 0, d.operands[1].reg);
  EXPECT_EQ(64, d.operands[0].size);
  ASSERT_EQ(1, decode(&d, hexBytes("66 0f fe c1"), 64));  // 66 makes MMX rows XMM
  EXPECT_EQ(X86_REG_XMM + 1, d.operands[0].reg);
  EXPECT_EQ(128, d.operands[1].size);
  ASSERT_EQ(1, decode(&d, hexBytes("66 44 0f 6e c0"), 64));  // movd %eax,%xmm8
  // The two operands come from different sets. REX.R extends only the reg field, 0 + 8, while the
  // general register in rm stays 0 and is 32 bits wide without REX.W.
  EXPECT_EQ(0, d.operands[0].reg);
  EXPECT_EQ(32, d.operands[0].size);
  EXPECT_EQ(X86_REG_XMM + 8, d.operands[1].reg);
  // The three sources of register numbers appear in the order rm, vvvv, reg: here 2, 1 and 0. The
  // vvvv field is stored inverted in the byte f5, where 1110 means 1.
  ASSERT_EQ(1, decode(&d, hexBytes("c5 f5 fe c2"), 64));  // vpaddd %ymm2,%ymm1,%ymm0
  EXPECT_EQ(X86_REG_YMM + 2, d.operands[0].reg);
  EXPECT_EQ(X86_REG_YMM + 1, d.operands[1].reg);
  EXPECT_EQ(X86_REG_YMM + 0, d.operands[2].reg);
  EXPECT_EQ(256, d.operands[2].size);
  EXPECT_EQ(X86_SET_YMM, d.regSet);

  ASSERT_EQ(1, decode(&d, hexBytes("88 e0"), 64));  // mov %ah,%al
  EXPECT_EQ(X86_REG_AH, d.operands[0].reg);
  // A bare 40 sets no extension bit, yet its presence alone turns byte register 4 from %ah into
  // %spl.
  ASSERT_EQ(1, decode(&d, hexBytes("40 88 e0"), 64));  // mov %spl,%al
  EXPECT_EQ(4, d.operands[0].reg);
  EXPECT_EQ(8, d.operands[0].size);
  // From here getRegNum is called directly. The prefix fields are cleared first because the REX
  // left by the last decode would select the %spl numbering, and 7 would no longer map to the high
  // byte registers.
  d.regSet = X86_SET_GENERAL;
  d.prefixB = 0;
  d.prefixC = 0;
  EXPECT_EQ(X86_REG_AH + 3, getRegNum(&d, 7, true));
  EXPECT_EQ(7, getRegNum(&d, 7, false));
  d.regSet = X86_SET_XMM;
  // The byte flag matters only for general registers; in the XMM set number 7 stays 7.
  EXPECT_EQ(X86_REG_XMM + 7, getRegNum(&d, 7, true));
}

TEST(X86Decode, VexFieldsAreStoredUninverted) {
  instdesc d;
  // c4 e2 75 00 c2: R X B set (un-inverted 0), map 2, W 0, vvvv 1, L 1, pp 1
  ASSERT_EQ(1, decode(&d, hexBytes("c4 e2 75 00 c2"), 64));
  EXPECT_EQ(X86_PFX_VEX, d.prefixC & X86_PFX_VEX);
  EXPECT_EQ(2 << 3, d.vex1);
  // With vvvv at bit 1, L at 0x20 and pp at bit 6, the value is 2 + 32 + 64 = 98. Code that reads
  // these fields must not invert them again.
  EXPECT_EQ((1 << 1) | 0x20 | (1 << 6), d.vex2);
  // c4 41 ...: R and B clear in the byte, so set un-inverted; X stays clear
  ASSERT_EQ(1, decode(&d, hexBytes("c4 41 7d 6f c1"), 64));  // vmovdqa %ymm9,%ymm8
  // R is bit value 1 and B is 4, with the map from bit 3 up: 1 + 4 + 8 = 13. ModRM c1 has reg 0
  // and rm 1, which R and B raise to 8 and 9.
  EXPECT_EQ(1 | 4 | (1 << 3), d.vex1);
  EXPECT_EQ(X86_REG_YMM + 9, d.operands[0].reg);
  EXPECT_EQ(X86_REG_YMM + 8, d.operands[1].reg);
  // C5 carries R only; the map is 0F
  ASSERT_EQ(1, decode(&d, hexBytes("c5 79 7f c0"), 64));  // vmovdqa %xmm8,%xmm0
  EXPECT_EQ(1 | (1 << 3), d.vex1);
  // Opcode 7f stores, so the reg field, extended by R to 8, is the source and comes first.
  EXPECT_EQ(X86_REG_XMM + 8, d.operands[0].reg);
}

// A prefix that selects the instruction is cleared once used, so later code does not take it for a
// repeat or an operand-size change. One that keeps its ordinary meaning stays set.
TEST(X86Decode, ConsumedPrefixesAreCleared) {
  instdesc d;
  ASSERT_EQ(1, decode(&d, hexBytes("f3 0f b8 c1"), 64));
  EXPECT_EQ(0, d.prefixB & X86_PFX_REP);
  ASSERT_EQ(1, decode(&d, hexBytes("66 0f 6c c1"), 64));
  EXPECT_EQ(0, d.prefixA & X86_PFX_OPSIZE);
  ASSERT_EQ(1, decode(&d, hexBytes("f3 48 ab"), 64));  // rep stos keeps its prefix
  EXPECT_EQ(X86_PFX_REP, d.prefixB & X86_PFX_REP);
  EXPECT_EQ(64, d.operands[1].size);  // dropped operand keeps its size
  EXPECT_EQ(X86_OPD_NONE, d.operands[1].mode);
}

// In 32-bit mode there is no REX to reach the upper control registers, so LOCK stands in for it:
// reg 0 becomes 8. The flag is then cleared, since it no longer means a locked access.
TEST(X86Decode, ControlRegistersWithLockAreCr8Up) {
  instdesc d;
  ASSERT_EQ(1, decode(&d, hexBytes("f0 0f 22 c0"), 32));
  EXPECT_EQ(X86_REG_CR + 8, d.operands[1].reg);
  EXPECT_EQ(0, d.prefixB & X86_PFX_LOCK);
  ASSERT_EQ(1, decode(&d, hexBytes("0f 21 c8"), 64));  // mov %dr1,%rax
  EXPECT_EQ(X86_REG_DR + 1, d.operands[0].reg);
  EXPECT_EQ(0, d.operands[1].reg);
  // Moves to and from debug registers are 64 bits wide in 64-bit mode even without REX.W.
  EXPECT_EQ(64, d.operands[1].size);
}

TEST(X86Decode, OpcodeTablesHaveTheirRowCounts) {
  // The counts guard the tables against a lost or added row, which would shift the rows after it.
  // Full opcode maps have 256 rows, one for each byte value.
  const std::pair<const char*, int32_t> expected[] = {
      {"one", 256},      {"two", 256},        {"three38", 144},    {"three38_c", 16},
      {"three38_d", 16}, {"three38_f", 16},   {"three3a", 112},    {"three3a_c", 16},
      {"three3a_d", 16}, {"x87mem", 64},      {"x87reg", 64},      {"x87_d9", 32},
      {"x87_db", 8},     {"grp0f01_reg0", 8}, {"grp0f01_reg1", 8}, {"grp1", 8},
      {"grp5", 8},       {"grp15", 8},        {"vex1", 256},       {"vex2", 256},
      {"vex3", 256},     {"vex4", 256}};
  for (const auto& [name, count] : expected) {
    // Without this flag a renamed or removed table would never match, and the count check would be
    // skipped silently.
    bool found = false;
    for (int32_t i = 0; i < x86_tableCount; i++) {
      if (std::strcmp(x86_tableInfo[i].name, name) != 0) continue;
      found = true;
      EXPECT_EQ(count, x86_tableInfo[i].count) << name;
    }
    EXPECT_TRUE(found) << name;
  }
  // Every group table has eight rows.
  for (int32_t i = 0; i < x86_tableCount; i++) {
    // The match is by name prefix, so a newly added group table is covered without being listed.
    // Eight is the number of values a three-bit ModRM field can take.
    if (std::strncmp(x86_tableInfo[i].name, "grp", 3) == 0) {
      EXPECT_EQ(8, x86_tableInfo[i].count) << x86_tableInfo[i].name;
    }
  }
  // The rows the x86-64 back end names by identity exist.
  for (const char* name :
       {"movup",   "movhp",   "movlp",    "fild",   "fist",      "fistp",    "fisttp", "fildl",
        "fildll",  "fistpll", "fisttpll", "flds",   "fldt",      "fstpt",    "fldl",   "fstl",
        "fstpl",   "fsts",    "fstps",    "fistl",  "fistpl",    "fisttpl",  "fbld",   "fbstp",
        "fldcw",   "fnstcw",  "fnstsw",   "fldenv", "fnstenv",   "fnsave",   "frstor", "fxsave",
        "fxrstor", "jcc",     "setcc",    "cmovcc", "fcmovcc",   "jcxz",     "loopz",  "loopnz",
        "loop",    "call",    "jmp",      "ret",    "cmpxchg8b", "maskmovq", "movntq", "lods",
        "stos",    "movs",    "ins",      "pushf",  "rdtsc",     "leave",    "xsave"}) {
    // This looks only for the spelling in the mnemonic list; it does not show that an opcode
    // decodes to it.
    bool found = false;
    for (int32_t m = 0; m < X86_MN_COUNT; m++)
      if (std::strcmp(x86_mnemonicNames[m], name) == 0) found = true;
    EXPECT_TRUE(found) << name;
  }
}

// Every x87 memory form decodes to a name the back end's float-size table
// lists (or an arithmetic form, which it does not ask about).
TEST(X86Decode, X87MemoryFormsHaveKnownNames) {
  // These are the test's own copies of the names. A new or renamed x87 memory mnemonic has to be
  // added to one of the two sets, or the loop below fails.
  const std::set<std::string> loadsAndStores = {
      "fbld",    "fbstp", "fldt",   "fstpt",  "fild",    "fist",    "fistp",
      "fisttp",  "fldcw", "fnstcw", "fnstsw", "fildl",   "fistl",   "fistpl",
      "fisttpl", "flds",  "fstps",  "fsts",   "fildll",  "fistpll", "fisttpll",
      "fldl",    "fstl",  "fstpl",  "fldenv", "fnstenv", "fnsave",  "frstor"};
  const std::set<std::string> arithmetic = {"fadd",  "fmul",   "fcom",  "fcomp", "fsub",  "fsubr",
                                            "fdiv",  "fdivr",  "fiadd", "fimul", "ficom", "ficomp",
                                            "fisub", "fisubr", "fidiv", "fidivr"};
  // Invalid slots are skipped in the loop, so this count is what notices a form that wrongly turns
  // invalid.
  int32_t valid = 0;
  for (int32_t op = 0xD8; op <= 0xDF; op++) {
    for (int32_t reg = 0; reg < 8; reg++) {
      instdesc d;
      // Shifting reg into bits 3 to 5 leaves mod and rm at 0, a plain base register with no
      // displacement, so two bytes are a complete instruction. For example, reg 5 gives 0x28. Mod
      // 3 would select the register forms instead.
      std::vector<uint8_t> bytes = {static_cast<uint8_t>(op), static_cast<uint8_t>(reg << 3)};
      ASSERT_EQ(1, decode(&d, bytes, 64));
      if (d.mnemonic == X86_MN_INVALID) continue;
      valid++;
      std::string name = mnemonicName(d);
      EXPECT_TRUE(loadsAndStores.count(name) != 0 || arithmetic.count(name) != 0) << name;
      EXPECT_EQ(X86_OPD_MEM, d.operands[0].mode);
    }
  }
  EXPECT_EQ(60, valid);  // 64 slots less D9 /1, DB /4, DB /6, DD /5
}

}  // namespace
