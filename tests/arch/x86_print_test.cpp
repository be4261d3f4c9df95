// The printer's own rules (prefix words, suffixes, mnemonic replacements,
// operand texts, symbol hooks, bounded output), the decode-and-print entry,
// the pre-loaded buffer, the target hooks, bad input and the fatal paths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arch/x86_decoder.h"
#include "support/child.h"
#include "x86_test_util.h"

using x86test::decode;
using x86test::decodeText;
using x86test::hexBytes;

namespace {

// Feeds short hex strings and random bytes to the decoder and checks the printed text, the return
// codes and the lengths. The hook tests fill an X86TargetHooks, install it with x86_setHooks and
// leave its removal to HookGuard. The hooks, the preload buffer, the printing and fetch flags,
// g_mem and g_printed outlive a single call, so each test sets what it uses before decoding.
// Conditions that end the process are run in a child program instead.
struct PrintCase {
  const char* hex;
  int32_t mode;
  const char* text;
};

TEST(X86Print, TextOfEachRule) {
  // Operands start in column ten, as after "addps", unless the name is longer, as with cmpxchg16b;
  // after a prefix word a single space is used. Byte immediates from -9 to 10 appear in decimal in
  // these rows: f7 prints as $-9 and 0a as $10, while 0b prints as $0x0b.
  const PrintCase cases[] = {
      // invalid bytes
      {"0f 0b", 64, "ud2"},
      {"06", 64, ".byte\t0x06"},
      {"48 66 90", 64, ".byte\t0x48,0x66"},
      // lock and the rep family
      {"f0 01 07", 64, "lock addl %eax, (%rdi)"},
      {"f3 48 ab", 64, "rep stosq"},
      {"f3 a6", 64, "repz cmpsb"},
      {"f2 ae", 64, "repnz scasb"},
      {"f3 89 07", 64, "xrelease movl %eax, (%rdi)"},
      {"f2 f0 01 07", 64, "lock xacquire addl %eax, (%rdi)"},
      {"f2 89 07", 64, "repnz movl %eax, (%rdi)"},
      {"f2 f3 f0 01 07", 64, "lock xacquire xrelease addl %eax, (%rdi)"},
      {"f3 0f 58 c1", 64, "addss     %xmm1, %xmm0"},  // no rep word on SSE rows
      // size suffixes
      {"66 01 c8", 64, "addw      %cx, %ax"},
      {"48 01 c8", 64, "addq      %rcx, %rax"},
      {"0f 58 c1", 64, "addps     %xmm1, %xmm0"},
      {"66 0f 58 c1", 64, "addpd     %xmm1, %xmm0"},
      {"f2 0f 59 c1", 64, "mulsd     %xmm1, %xmm0"},
      {"f3 0f 10 07", 64, "movss     (%rdi), %xmm0"},
      {"48 0f 07", 64, "sysretq"},
      // replacements
      {"98", 64, "cwde"},
      {"66 98", 64, "cbtw"},
      {"48 98", 64, "cdqe"},
      {"99", 64, "cdtq"},
      {"48 99", 64, "cqto"},
      {"e3 00", 64, "jrcxz     0x1002"},
      {"67 e3 00", 64, "jecxz     0x1003"},
      {"48 0f c7 0f", 64, "cmpxchg16b (%rdi)"},
      {"66 48 0f 7e c0", 64, "movq      %xmm0, %rax"},
      {"66 0f e7 07", 64, "movntdq   %xmm0, (%rdi)"},
      {"66 48 0f 3a 16 c0 01", 64, "pextrq    $1, %xmm0, %rax"},
      {"66 0f 70 c1 1b", 64, "pshufd    $0x1b, %xmm1, %xmm0"},
      {"66 48 0f 3a 14 cb 11", 64, "pextrb    $0x11, %xmm1, %ebx"},
      {"67 a1 bc 8d", 32, "movl      0x8dbc, %eax"},
      {"0f e6 c1", 64, "cvtpd2dq? %xmm1, %xmm0"},
      {"f3 0f e6 c1", 64, "cvtdq2pd  %xmm1, %xmm0"},
      {"f2 0f 5b c1", 64, "cvtdq2ps? %xmm1, %xmm0"},
      {"0f 12 c1", 64, "movhlps   %xmm1, %xmm0"},
      {"0f 16 c1", 64, "movlhps   %xmm1, %xmm0"},
      {"66 0f 2a c1", 64, "cvtpi2pd  %mm1, %xmm0"},
      {"f2 0f 2a c0", 64, "cvtsi2sd  %eax, %xmm0"},
      {"f3 0f 5a c1", 64, "cvtss2sd  %xmm1, %xmm0"},
      // operands
      {"6a ff", 64, "pushq     $0xffffffffffffffff"},
      {"b0 f7", 64, "movb      $-9, %al"},
      {"b0 0b", 64, "movb      $0x0b, %al"},
      {"b0 0a", 64, "movb      $10, %al"},
      {"48 b8 88 77 66 55 44 33 22 11", 64, "movq      $0x1122334455667788, %rax"},
      // A nonzero high word prints as eight digits, then the low word's eight.
      {"48 b8 00 00 00 00 01 00 00 00", 64, "movq      $0x0000000100000000, %rax"},
      {"48 b8 78 56 34 12 ab 00 00 00", 64, "movq      $0x000000ab12345678, %rax"},
      {"0f ae f1", 64, "mfence"},
      {"0f ae fb", 64, "sfence"},
      {"8b 45 f8", 32, "movl      -0x8(%ebp), %eax"},
      {"8b 04 8d 00 10 00 00", 32, "movl      0x1000(,%ecx,4), %eax"},
      {"48 8d 05 10 00 00 00", 64, "leaq      0x10(%rip), %rax"},
      {"64 48 8b 04 25 28 00 00 00", 64, "movq      %fs:0x28, %rax"},
      {"ff e0", 64, "jmpq      *%rax"},
      {"ff 24 c5 00 10 00 00", 64, "jmpq      *0x1000(,%rax,8)"},
      {"d8 c1", 64, "fadd      %st(1), %st"},
      {"0f 20 c0", 64, "mov       %cr0, %rax"},
      {"8c d8", 64, "movl      %ds, %eax"},
      {"0f a1", 64, "popq      %fs"},
      {"88 e0", 64, "movb      %ah, %al"},
      {"45 88 c8", 64, "movb      %r9b, %r8b"},
      {"66 45 89 c8", 64, "movw      %r9w, %r8w"},
      {"45 89 c8", 64, "movl      %r9d, %r8d"},
      {"c5 f5 fe c2", 64, "vpaddd    %ymm2, %ymm1, %ymm0"},
      {"74 05", 64, "je        0x1007"},
      {"0f 4c c1", 64, "cmovll    %ecx, %eax"},
  };
  // Relative targets here assume decoding at 0x1000: 74 05 is two bytes long, so its target is
  // 0x1000 + 2 + 5 = 0x1007.
  for (const auto& c : cases) EXPECT_EQ(c.text, decodeText(hexBytes(c.hex), c.mode)) << c.hex;
}

// Symbol hooks: a relative target's name, an absolute address's name and
// offset, a frame slot's name and a general register's name.
const char* addressName(const gadr*, const gadr* address) {
  return gadr_to_u64(address) == 0x2000 ? "target" : nullptr;
}
const char* offsetName(const gadr*, int32_t reg, const gadr* address, int64_t* offset) {
  // In this hook 5 means %ebp, the decoder's own number, unlike the translated numbers
  // registerName receives. A frame slot is expected to print its name without an offset.
  if (reg == 5) return "local_x";
  *offset = static_cast<int64_t>(gadr_to_u64(address)) - 0x3000;
  return "table";
}
// Longer than the printer's limit for a name, to force the shortening checked below. It is a
// global so that the pointer from c_str stays valid after the hook returns.
std::string g_longName(200, 'n');
// A null answer leaves the register's plain name, as for %eax in the expected texts.
const char* registerName(const gadr*, int32_t reg) {
  if (reg == 75) return "counter";  // r8 in the hook's numbering
  if (reg == 3) return g_longName.c_str();
  return nullptr;
}

// Removes the hooks even when a failed ASSERT leaves the test early, so later tests do not call
// into this one's functions.
struct HookGuard {
  ~HookGuard() { x86_setHooks(nullptr); }
};

TEST(X86Print, SymbolHooksNameTargetsAddressesFramesAndRegisters) {
  HookGuard guard;
  instdesc d;
  auto withNames = [&](const char* hex, uint64_t at) {
    // The hooks installed below have no fetch function, so the bytes are decoded first; printing
    // then works from d.
    EXPECT_EQ(1, decode(&d, hexBytes(hex), 32, at));
    X86TargetHooks hooks{};
    hooks.addressName = addressName;
    hooks.offsetName = offsetName;
    hooks.registerName = registerName;
    x86_setHooks(&hooks);
    char text[512];
    EXPECT_EQ(1, d.print(text, sizeof text));
    return std::string(text);
  };
  // The call is five bytes long, so its target is 0x1000 + 5 + 0xffb = 0x2000, the one address
  // addressName knows.
  EXPECT_EQ("calll     0x2000 <target>", withNames("e8 fb 0f 00 00", 0x1000));
  EXPECT_EQ("movl      0x3008 <table+8>, %eax", withNames("a1 08 30 00 00", 0x1000));
  EXPECT_EQ("movl      -0x8(%ebp) <local_x>, %eax", withNames("8b 45 f8", 0x1000));
  // The name is cut to 125 characters and three dots, 128 in total.
  EXPECT_EQ("movl      %ebx <" + g_longName.substr(0, 125) + "...>, %eax",
            withNames("89 d8", 0x1000));
}

TEST(X86Print, TextThatDoesNotFitReturnsZero) {
  instdesc d;
  ASSERT_EQ(1, decode(&d, hexBytes("48 8b 44 24 08"), 64));
  char text[64];
  EXPECT_EQ(1, d.print(text, sizeof text));
  EXPECT_STREQ("movq      0x8(%rsp), %rax", text);
  // The full text has 25 characters. A short buffer must give 0 and still hold a terminated
  // string.
  char small[12];
  EXPECT_EQ(0, d.print(small, sizeof small));
  EXPECT_LT(std::strlen(small), sizeof small);
  // "%rax" needs five bytes with its terminator, so this buffer is one byte short.
  char reg[4];
  EXPECT_EQ(0, d.prt_register(0, 64, reg, sizeof reg));
  EXPECT_EQ(1, d.prt_register(0, 64, text, sizeof text));
  EXPECT_STREQ("%rax", text);
}

TEST(X86Print, RegisterNamesByNumberAndSize) {
  // The name depends on number and size together: 12 is %r12b, %r12w, %r12d or %r12. Number 4 with
  // size 8 is %spl, while the old high-byte registers have numbers of their own, such as 17 for
  // %ch. An unknown number still returns 1 and prints a placeholder.
  instdesc d{};
  const struct {
    int32_t reg, size;
    const char* text;
  } cases[] = {{0, 8, "%al"},        {4, 8, "%spl"},       {6, 8, "%sil"},
               {3, 16, "%bx"},       {5, 32, "%ebp"},      {7, 64, "%rdi"},
               {12, 8, "%r12b"},     {12, 16, "%r12w"},    {12, 32, "%r12d"},
               {12, 64, "%r12"},     {17, 8, "%ch"},       {32, 16, "%ip"},
               {32, 32, "%eip"},     {32, 64, "%rip"},     {34, 16, "%cs"},
               {39, 16, "%ss"},      {48, 80, "%st"},      {51, 80, "%st(3)"},
               {66, 64, "%mm2"},     {87, 128, "%xmm15"},  {120, 64, "%cr8"},
               {135, 64, "%dr7"},    {143, 32, "%tr1"},    {160, 32, "%err"},
               {161, 32, "%trapno"}, {185, 256, "%ymm15"}, {199, 32, "%unknown-register"}};
  for (const auto& c : cases) {
    char text[64];
    ASSERT_EQ(1, d.prt_register(c.reg, c.size, text, sizeof text));
    EXPECT_STREQ(c.text, text) << c.reg;
  }
}

// The print hook receives only the text, so the results have to be collected in a global.
std::vector<std::string> g_printed;
void printHook(const char* text) { g_printed.push_back(text); }
const uint8_t* g_mem = nullptr;
// Serves 16 bytes at 0x100 to 0x10F and returns 0 outside them, which stands for unreadable
// memory. g_mem must point to at least 16 bytes before a decode starts.
int32_t fetchMem(const gadr* address, uint8_t* byte) {
  uint64_t a = gadr_to_u64(address);
  if (a < 0x100 || a >= 0x110) return 0;
  *byte = g_mem[a - 0x100];
  return 1;
}
// Answers a one-byte nop at every address, so its use is recognisable from the decoded mnemonic.
int32_t fetchAlternate(const gadr*, uint8_t* byte) {
  *byte = 0x90;
  return 1;
}
// A result of 1 accepts the address; those below 0x100 are refused.
int32_t refuseLow(const gadr* address) { return gadr_to_u64(address) >= 0x100 ? 1 : 0; }

TEST(X86Print, DecodeAndPrintEntryHandsTextToThePrintHook) {
  HookGuard guard;
  std::vector<uint8_t> mem = hexBytes("48 89 e5 c3 00 00 00 00 00 00 00 00 00 00 00 00");
  g_mem = mem.data();
  X86TargetHooks hooks{};
  hooks.fetch = fetchMem;
  hooks.fetchAlternate = fetchAlternate;
  hooks.validAddress = refuseLow;
  hooks.print = printHook;
  x86_setHooks(&hooks);
  g_printed.clear();
  gadr at;
  gadr_from_u64(&at, 0x100);
  x86_printHex = true;
  ASSERT_EQ(1, x86_decodeAndPrint(&at, 64, true));
  x86_printHex = false;
  // The mov takes three bytes, so 0x103 is the c3 that follows it.
  gadr_from_u64(&at, 0x103);
  ASSERT_EQ(1, x86_decodeAndPrint(&at, 64, true));
  // With false the instruction is decoded but not printed, so three successful calls leave only
  // two texts.
  ASSERT_EQ(1, x86_decodeAndPrint(&at, 64, false));
  ASSERT_EQ(2u, g_printed.size());
  EXPECT_EQ("48 89 e5                      movq      %rsp, %rbp", g_printed[0]);
  EXPECT_EQ("retq", g_printed[1]);
  EXPECT_EQ(X86_MN_ret, x86_globalDesc.mnemonic);

  // The address-validity hook refuses; a fetch past readable memory fails.
  gadr_from_u64(&at, 0x80);
  EXPECT_EQ(0, x86_decodeAndPrint(&at, 64, true));
  // 48 B8 needs ten bytes in all, but only these two lie below 0x110, so fetching the third one
  // fails.
  gadr_from_u64(&at, 0x10E);
  mem[14] = 0x48;
  mem[15] = 0xB8;
  EXPECT_EQ(0, x86_decodeAndPrint(&at, 64, true));
  // The alternate fetch hook is used while the flag is set.
  x86_useAlternateFetch = true;
  gadr_from_u64(&at, 0x10E);
  // The address that just failed now succeeds because the alternate hook answers. Printing is off,
  // so the number of collected texts stays at two.
  EXPECT_EQ(1, x86_decodeAndPrint(&at, 64, false));
  x86_useAlternateFetch = false;
  EXPECT_EQ(X86_MN_nop, x86_globalDesc.mnemonic);
  EXPECT_EQ(2u, g_printed.size());
}

TEST(X86Print, PreloadedBufferServesBytesAndCountsTheOverrun) {
  HookGuard guard;
  std::vector<uint8_t> mem = hexBytes("b8 01 02 03 04 00 00 00 00 00 00 00 00 00 00 00");
  g_mem = mem.data();
  X86TargetHooks hooks{};
  hooks.fetch = fetchMem;
  x86_setHooks(&hooks);
  const uint8_t pre[] = {0x48, 0xB8, 1, 2, 3};  // movabs needs 10 bytes
  // The buffer starts with 48 B8 and the hook's memory with B8, so length and immediate show which
  // of them served the bytes.
  x86_setPreloadBuffer(pre, sizeof pre);
  instdesc d;
  gadr at;
  gadr_from_u64(&at, 0x100);
  ASSERT_EQ(1, d.decode(at, 64, nullptr, 0, nullptr, 0));
  // One REX byte, one opcode byte and eight immediate bytes. The immediate begins with 1, 2, 3
  // from the buffer, which in little-endian order is 0x00030201.
  EXPECT_EQ(10, d.length);
  // Bytes 0-4 came from the buffer, 5-9 from the hook (zeros there).
  EXPECT_EQ(0x00030201u, d.operands[0].value.low);
  EXPECT_EQ(0u, d.operands[0].value.high);
  // Ten bytes were used and the buffer held five, so the overrun is 5. Once cleared there is
  // nothing left to count, and a second call returns 0.
  EXPECT_EQ(5, x86_clearPreloadBuffer());
  EXPECT_EQ(0, x86_clearPreloadBuffer());
  // Without the buffer the same address reads the hook's bytes.
  ASSERT_EQ(1, d.decode(at, 64, nullptr, 0, nullptr, 0));
  // Without the REX byte, B8 takes a 32-bit immediate: one opcode byte plus four, read as
  // 0x04030201.
  EXPECT_EQ(5, d.length);
  EXPECT_EQ(0x04030201u, d.operands[0].value.low);
}

TEST(X86Print, HexTextOfTheDecodeEntry) {
  HookGuard guard;
  std::vector<uint8_t> mem = hexBytes("0f 1f 44 00 00 00 00 00 00 00 00 00 00 00 00 00");
  g_mem = mem.data();
  X86TargetHooks hooks{};
  hooks.fetch = fetchMem;
  x86_setHooks(&hooks);
  instdesc d;
  gadr at;
  gadr_from_u64(&at, 0x100);
  char hex[64];
  char text[64];
  ASSERT_EQ(1, d.decode(at, 64, hex, sizeof hex, text, sizeof text));
  // Each byte is followed by a space, the last one included.
  EXPECT_STREQ("0f 1f 44 00 00 ", hex);
  EXPECT_STREQ("nopl      (%rax,%rax)", text);
}

// Random code bytes from a user's executable: every decode ends inside the
// fetched bytes, in every mode, and printing stays inside its buffer.
TEST(X86Print, RandomBytesDecodeWithinTheirBuffer) {
  // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
  std::mt19937 rng(62);
  for (int32_t round = 0; round < 30000; round++) {
    // Lengths run from 1 to 17, which gives both truncated instructions and inputs beyond the
    // 15-byte limit of x86.
    std::vector<uint8_t> bytes(1 + rng() % 17);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Bias towards the interesting lead bytes.
    if (round % 4 == 1) bytes[0] = 0x0F;
    // Bit 3 of the round picks the lead byte: rounds 2 and 6 get C5, 10 and 14 get C4. The mode
    // cycles by three and the bias by four, so each mode meets each bias.
    if (round % 4 == 2) bytes[0] = (round & 8) != 0 ? 0xC4 : 0xC5;
    const int32_t modes[3] = {16, 32, 64};
    instdesc d;
    int32_t r = decode(&d, bytes, modes[round % 3]);
    // Checked before looking at r, so a failed decode must not report a length beyond its input
    // either.
    ASSERT_LE(d.length, bytes.size());
    if (r == 1) {
      char text[1024];
      ASSERT_EQ(1, d.print(text, sizeof text));
      char tiny[8];
      // The result is ignored because a short text may fit; only the termination matters here.
      d.print(tiny, sizeof tiny);
      ASSERT_LT(std::strlen(tiny), sizeof tiny);
    }
  }
}

TEST(X86Print, RegisterNumberingOfTheSymbolHook) {
  // Numbers 4 and 5 change places, and 8 to 15 become 75 to 82; the others stay the same.
  const int32_t expected[16] = {0, 1, 2, 3, 5, 4, 6, 7, 75, 76, 77, 78, 79, 80, 81, 82};
  for (int32_t r = 0; r < 16; r++) EXPECT_EQ(expected[r], nfd2nfc(r)) << r;
}

// The first two fields are the arguments given to x86_probe, the third is the last line it must
// write to its error output.
struct FatalCase {
  const char* what;
  const char* value;
  const char* text;
};

// Internal inconsistencies end the process with status 4 and name the case.
TEST(X86Print, InternalInconsistenciesEndWithStatusFour) {
  const FatalCase cases[] = {
      {"form", "31", " case from instruction table not found"},
      {"form", "33", " case from instruction table not found"},
      {"form", "36", " case from instruction table not found"},
      {"form", "43", " case from instruction table not found"},
      {"form", "44", " case from instruction table not found"},
      {"form", "99", " case from instruction table not found"},
      {"nfd2nfc", "16", " bad enum value in nfd2nfc"},
      {"regset", "7", " bad reg_set in getRegNum"},
      {"operand", "9", " bad opd->mode in instdesc::prt_operand"},
      {"imm-size", "24", " bad opd->size in instdesc::prt_operand"},
  };
  for (const auto& c : cases) {
    // A child process is needed because the reported condition ends the program that meets it. Its
    // whole error output is compared, not just the status.
    auto r = testsupport::run_child(std::string(VANTREL_PROBE_DIR) + "/x86_probe",
                                    {"x86_probe", c.what, c.value});
    EXPECT_EQ(4, r.exit_status) << c.what << " " << c.value;
    EXPECT_EQ(std::string("x86_probe: fatal: dis bug: notify implementor:\n") + c.text + "\n",
              r.err)
        << c.what << " " << c.value;
  }
  // A form with a rule does not stop.
  auto ok = testsupport::run_child(std::string(VANTREL_PROBE_DIR) + "/x86_probe",
                                   {"x86_probe", "form", "34"});
  // Serves as the control: the same program exits with 0 here, so status 4 above comes from the
  // case and not from starting the probe.
  EXPECT_EQ(0, ok.exit_status);
}

}  // namespace
