// Memory operand sizes of the x86 decoder against Zydis, for the oracle's
// cases of general-purpose instructions: the x86-64 back end takes the size
// of every store and load from them. Built only where Zydis is installed
// (build.sh installs it for the tests).
#ifdef VANTREL_HAVE_ZYDIS
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "arch/x86_decoder.h"
#include "x86_test_util.h"

namespace {

// Rows whose memory operand is an address, a descriptor or a block rather
// than a value of the operand size, and far pointers.
bool notAValue(const instdesc& d) {
  const std::string n = x86_mnemonicNames[d.mnemonic];
  static const char* const names[] = {
      "lea",        "nop",       "bound",       "sgdt",        "sidt",       "lgdt",
      "lidt",       "invlpg",    "clflush",     "clflushopt",  "cmpxchg8b",  "fxsave",
      "fxrstor",    "xsave",     "xrstor",      "xsaveopt",    "lds",        "les",
      "lss",        "lfs",       "lgs",         "lcall",       "ljmp",       "invept",
      "invvpid",    "invpcid",   "vmptrld",     "vmptrst",     "vmclear",    "vmxon",
      "prefetch",   "prefetchw", "prefetchwt1", "prefetchnta", "prefetcht0", "prefetcht1",
      "prefetcht2", "sldt",      "str",         "smsw",        "lldt",       "ltr",
      "verr",       "verw",      "lmsw",        "ldmxcsr",     "stmxcsr",    "lar",
      "lsl",        "ud1",       "ud0",         "arpl",        "movbe"};
  for (const char* x : names)
    if (n == x) return true;
  return n[0] == 'f' && n != "fwait";  // x87: sized by mnemonic
}

// A row starts with mode, address and hex bytes, split by tabs. Both decoders read the same bytes,
// and a row is compared once both have found a memory operand in an instruction of the same
// length.
TEST(X86Zydis, MemoryOperandSizesOfGeneralInstructions) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/arch/data/x86_oracle.txt");
  std::string line;
  int32_t compared = 0;
  std::map<std::string, int32_t> differences;
  std::vector<std::string> examples;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string mode, address, hex;
    std::getline(ss, mode, '\t');
    std::getline(ss, address, '\t');
    std::getline(ss, hex, '\t');
    int32_t m = std::stoi(mode);
    // The Zydis setup below distinguishes just 64-bit and 32-bit mode.
    if (m == 16) continue;
    std::vector<uint8_t> bytes = x86test::hexBytes(hex);
    // Padding with one-byte NOPs to 32 bytes keeps both decoders from running out of input inside
    // an instruction, which can be up to 15 bytes long.
    bytes.resize(32, 0x90);
    instdesc d;
    // An invalid instruction is expected to return 1 as well; the next line then skips it by its
    // mnemonic.
    ASSERT_EQ(1, x86test::decode(&d, bytes, m));
    if (d.mnemonic == X86_MN_INVALID || (d.prefixC & X86_PFX_VEX) != 0) continue;
    if ((d.flags & (X86_F_MMX1 | X86_F_MMX2 | X86_F_XMM1 | X86_F_XMM2)) != 0) continue;
    if (notAValue(d) || d.form == 22 || d.form == 25) continue;
    // -1 means no memory operand was found. With several, the last one counts, here and for Zydis.
    int32_t ours = -1;
    for (const auto& o : d.operands)
      if (o.mode == X86_OPD_MEM) ours = o.size;
    if (ours < 0) continue;
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, m == 64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     m == 64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    ZydisDecodedInstruction zi;
    ZydisDecodedOperand zo[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes.data(), bytes.size(), &zi, zo)))
      continue;
    // With different lengths the two have read different instructions, and their operand sizes
    // cannot be compared.
    if (zi.length != d.length) continue;
    int32_t theirs = -1;
    // Implicit and hidden memory operands, such as the stack slot of a push, are passed over.
    // Zydis gives sizes in bits, so ours must be in bits too.
    for (int32_t i = 0; i < zi.operand_count_visible; i++)
      if (zo[i].type == ZYDIS_OPERAND_TYPE_MEMORY &&
          zo[i].visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT)
        theirs = zo[i].size;
    if (theirs < 0) continue;
    compared++;
    if (theirs == ours) continue;
    std::string n = x86_mnemonicNames[d.mnemonic];
    differences[n]++;
    // The map counts every difference by mnemonic, while the printed examples stop at 40.
    if (examples.size() < 40)
      examples.push_back(mode + " " + hex.substr(0, 24) + " " + n + " ours " +
                         std::to_string(ours) + " zydis " + std::to_string(theirs));
  }
  std::printf("zydis: %d memory operands compared\n", compared);
  for (const auto& [n, k] : differences) std::printf("  DIFFERENT %-12s %d\n", n.c_str(), k);
  for (const auto& e : examples) std::printf("    %s\n", e.c_str());
  // A data file that cannot be opened gives no rows and so no differences; this lower bound keeps
  // that from passing.
  EXPECT_GT(compared, 1000);
  EXPECT_TRUE(differences.empty());
}

}  // namespace
#endif
