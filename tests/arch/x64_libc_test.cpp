// The x86-64 instruction records over real code of this machine: every
// function of the C library's text, decoded instruction by instruction and
// compared with Zydis (memory loads, stores and their sizes, conditional
// flags, control transfers), and decoded into blocks without a panic.
// Built only where Zydis is installed (build.sh installs it for the tests).
#ifdef VANTREL_HAVE_ZYDIS
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "arch/x64_blocks.h"
#include "arch/x86_decoder.h"
#include "support/files.h"
#include "x64_code.h"
#include "x86_test_util.h"

namespace {

using x64test::Code;

// --- the library's text and functions, read field by field ---

uint64_t le(const std::vector<uint8_t>& b, uint64_t at, int n) {
  // Assembles a little-endian value from its highest byte down: the bytes 34 12 with n = 2 give
  // 0x1234. The indexing is unchecked, so the caller must keep at + n within b.
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<uint64_t>(i)];
  return v;
}

// An address as the symbol table gives it, not a file offset. Library::load keeps only ranges that
// lie wholly inside .text, so a walk that starts here begins on bytes that bytesAt can reach.
struct Function {
  uint64_t start;
  uint64_t size;
};

struct Library {
  std::string path;
  std::vector<uint8_t> file;
  // The section's address and its file offset are separate numbers and may differ. Both stay 0
  // until load has found .text.
  uint64_t textAddr = 0;
  uint64_t textOffset = 0;
  uint64_t textSize = 0;
  std::vector<Function> functions;

  // Returns false for whatever makes the library unusable here, and the fixture turns that into a
  // skip rather than a failure. The first path that exists is the one used; if it doesn't parse,
  // the later ones are not tried.
  bool load() {
    for (const char* p : {"/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                          "/lib64/libc.so.6", "/usr/lib64/libc.so.6"})
      if (std::filesystem::exists(p)) {
        path = p;
        break;
      }
    if (path.empty()) return false;
    file = testsupport::read_file_bytes(path);
    // The length test comes first because the header fields read below reach up to offset 0x40.
    // Bytes 4 and 5 are the ELF class and data order: 2 is 64-bit and 1 is little-endian, the only
    // layout these fixed offsets fit.
    if (file.size() < 64 || file[0] != 0x7F || file[4] != 2 || file[5] != 1) return false;
    const uint64_t shoff = le(file, 0x28, 8);
    const uint64_t shentsize = le(file, 0x3A, 2);
    const uint64_t shnum = le(file, 0x3C, 2);
    const uint64_t shstrndx = le(file, 0x3E, 2);
    // The whole section header table must lie in the file and the name table's index within it,
    // because the sh lambda indexes without checks of its own.
    if (shentsize < 64 || shoff + shnum * shentsize > file.size() || shstrndx >= shnum)
      return false;
    auto sh = [&](uint64_t i, uint64_t field, int n) {
      return le(file, shoff + i * shentsize + field, n);
    };
    const uint64_t names = sh(shstrndx, 0x18, 8);
    auto nameOf = [&](uint64_t i) { return std::string(reinterpret_cast<const char*>(&file[names + sh(i, 0, 4)])); };
    // Index 0 can mean "not found" because ELF reserves section 0 as a null entry.
    uint64_t textIndex = 0;
    uint64_t symIndex = 0;
    for (uint64_t i = 0; i < shnum; ++i) {
      std::string n = nameOf(i);
      if (n == ".text") textIndex = i;
      // .symtab wins whichever order the two tables come in: it overwrites a .dynsym seen earlier,
      // and a later .dynsym is ignored once symIndex is set. A stripped library still has .dynsym
      // to offer.
      if (n == ".symtab" || (n == ".dynsym" && symIndex == 0)) symIndex = i;
    }
    if (textIndex == 0 || symIndex == 0) return false;
    textAddr = sh(textIndex, 0x10, 8);
    textOffset = sh(textIndex, 0x18, 8);
    textSize = sh(textIndex, 0x20, 8);
    const uint64_t symOff = sh(symIndex, 0x18, 8);
    const uint64_t symSize = sh(symIndex, 0x20, 8);
    std::map<uint64_t, uint64_t> starts;
    // A 64-bit ELF symbol takes 24 bytes, with its info byte at 4, value at 8 and size at 16.
    // Testing at + 24 keeps a partial last entry from being read.
    for (uint64_t at = symOff; at + 24 <= symOff + symSize; at += 24) {
      const uint64_t info = le(file, at + 4, 1);
      const uint64_t value = le(file, at + 8, 8);
      const uint64_t size = le(file, at + 16, 8);
      if ((info & 0xF) != 2 || size == 0) continue;  // functions only
      if (value < textAddr || value + size > textAddr + textSize) continue;
      // Several names often share one address. Keeping the largest size per start decodes that
      // code once and over its full extent: aliases of 16 and 40 bytes become one function of 40.
      starts[value] = std::max(starts[value], size);
    }
    for (auto& [s, n] : starts) functions.push_back({s, n});
    return !functions.empty();
  }

  // Valid for addresses inside .text after a successful load. With textAddr 0x1000 and textOffset
  // 0x800, address 0x1010 is byte 0x810 of the file. The pointer aims into the file vector and
  // lasts as long as that is unchanged.
  const uint8_t* bytesAt(uint64_t address) const {
    return &file[textOffset + (address - textAddr)];
  }
};

// --- what Zydis says of one instruction ---

struct Oracle {
  // While this is false the other fields hold only their defaults and must not be compared.
  bool ok = false;
  int32_t length = 0;
  bool load = false;
  bool store = false;
  int32_t loadBytes = 0;
  int32_t storeBytes = 0;
  bool control = false;
  bool indirect = false;
  bool conditionalBranch = false;
  // A mask in EFLAGS bit positions, so it can be compared directly with a record's flagsRead.
  uint32_t tested = 0;
};

Oracle askZydis(const ZydisDecoder& decoder, const uint8_t* bytes, uint64_t n) {
  Oracle o;
  ZydisDecodedInstruction zi;
  ZydisDecodedOperand zo[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes, n, &zi, zo))) return o;
  o.ok = true;
  o.length = zi.length;
  for (int32_t i = 0; i < zi.operand_count; ++i) {
    const ZydisDecodedOperand& op = zo[i];
    // An operand that only computes an address, as in lea, has another memory type and is passed
    // over. The loop also sees hidden operands, so the stack accesses of push, pop, call and ret
    // count as memory here; several excuses below exist for that reason.
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.type != ZYDIS_MEMOP_TYPE_MEM) continue;
    if (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) {
      o.load = true;
      // Zydis gives sizes in bits, so 64 becomes 8. If an instruction reads several memory
      // operands, the last one's size remains.
      o.loadBytes = op.size / 8;
    }
    if (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) {
      o.store = true;
      o.storeBytes = op.size / 8;
    }
  }
  const ZydisInstructionCategory cat = zi.meta.category;
  o.control = cat == ZYDIS_CATEGORY_COND_BR || cat == ZYDIS_CATEGORY_UNCOND_BR ||
              cat == ZYDIS_CATEGORY_CALL || cat == ZYDIS_CATEGORY_RET;
  o.conditionalBranch = cat == ZYDIS_CATEGORY_COND_BR;
  // A ret is left out and so stays not indirect. For jumps and calls the first operand decides: an
  // immediate is a direct target, while a register or memory operand, as in jmp *%rax, is
  // indirect.
  if (cat == ZYDIS_CATEGORY_UNCOND_BR || cat == ZYDIS_CATEGORY_CALL)
    o.indirect = zi.operand_count_visible > 0 && zo[0].type != ZYDIS_OPERAND_TYPE_IMMEDIATE;
  if (zi.cpu_flags != nullptr) o.tested = zi.cpu_flags->tested;
  return o;
}

std::string nameOf(int32_t mnemonic) {
  return mnemonic >= 0 && mnemonic < X86_MN_COUNT ? x86_mnemonicNames[mnemonic] : "?";
}

bool isOneOf(const std::string& n, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (n == x) return true;
  return false;
}

int32_t operandCount(const instdesc& d) {
  int32_t n = 0;
  // Returns the position after the last used slot, not the number of used ones: with slots 0 and 2
  // filled the answer is 3.
  for (int32_t i = 0; i < 4; ++i)
    if (d.operands[i].mode != X86_OPD_NONE) n = i + 1;
  return n;
}

// The differences the records make by their rules, each with its reason.
// Returns the reason, or null when the difference is not excused.
const char* excused(const X64Inst* r, const instdesc& d, const Oracle& o, const std::string& f) {
  // The first rule that fits gives the reason, and the test counts differences by that text. A
  // rule that is too wide would hide real disagreements, so each is tied to a field and mostly to
  // mnemonics or to the record's own state.
  const std::string n = nameOf(r->mnemonic);
  const bool vector = d.regSet == X86_SET_MMX || d.regSet == X86_SET_XMM;
  if (isOneOf(n, {"cmp", "test"}) && (f == "store" || f == "load"))
    return "cmp and test with a memory second operand count as stores";
  if (n == "fnstsw" && f == "store" && !o.store) return "fnstsw counts as a store also into %ax";
  if (f == "load" && isOneOf(n, {"ret", "leave", "pop", "call", "jmp", "push", "movs"}))
    return "stack, branch-pointer and string-source reads are not recorded";
  if (f == "load" && o.load && o.store && x64IsStore(r) && !x64IsLoad(r))
    return "read-modify-write of a memory second operand is recorded as a store";
  if (f == "load" && n == "nop") return "no-op memory operands access nothing";
  if (f == "load" && !x64IsLoad(r) && !x64IsStore(r) && operandCount(d) >= 3)
    return "three-operand forms record memory only for the listed mnemonics";
  if (f == "load" && !x64IsLoad(r) && !x64IsStore(r) && operandCount(d) == 1)
    return "one-operand forms record memory only for the listed mnemonics";
  if (f == "size" && n == "pop" && r->size == 0) return "pop into a register has size 0";
  if (f == "size" && vector && x64IsStore(r)) {
    int32_t listed = 16;
    // The prefix byte tells the movup forms apart: F3 moves 4 bytes, F2 moves 8 and the others 16.
    // The excuse holds only if the record has exactly the listed size, so a wrong size is still
    // reported.
    if (n == "movup") listed = d.bytes[0] == 0xF3 ? 4 : d.bytes[0] == 0xF2 ? 8 : 16;
    if (isOneOf(n, {"movq", "maskmovq", "movhp", "movlp"})) listed = 8;
    if (n == "movntq" && !(d.operands[0].mode == X86_OPD_REG && d.operands[0].reg >= X86_REG_XMM))
      listed = 8;
    if (n == "movd") listed = 4;
    if (r->size == listed) return "MMX and XMM memory operands are 128 bits except the listed forms";
  }
  // Covers widening loads: one byte loaded into a 32-bit register is recorded as 32 / 8 = 4, where
  // Zydis reports 1.
  if (f == "size" && x64IsLoad(r) && !x64IsStore(r) && r->size == d.operands[1].size / 8)
    return "a load's size is the second operand's (the destination register's)";
  return nullptr;
}

class X64Libc : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the tests may rely on a loaded
    // library with at least one function.
    if (!lib.load()) GTEST_SKIP() << "no x86-64 C library with function symbols here";
  }
  Library lib;
};

TEST_F(X64Libc, RecordsAgreeWithZydisOverEveryFunction) {
  Code code(lib.path, lib.textAddr, lib.textAddr + lib.textSize, lib.textOffset);
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  std::map<std::string, int32_t> unexcused;
  std::map<std::string, int32_t> rules;
  std::map<std::string, std::map<std::string, int32_t>> ruleMnemonics;
  std::vector<std::string> examples;
  int64_t compared = 0;
  int64_t memoryCompared = 0;
  auto note = [&](const X64Inst* r, const char* field, const std::string& detail) {
    const std::string key = nameOf(r->mnemonic) + " " + field;
    // The count per mnemonic and field keeps growing, but just the first occurrence gives an
    // example, and at most 40 are kept, so a systematic disagreement stays readable.
    if (++unexcused[key] == 1 && examples.size() < 40) {
      char pc[32];
      std::snprintf(pc, sizeof pc, "%llx", static_cast<unsigned long long>(r->pc));
      examples.push_back(key + " at " + pc + ": " + detail);
    }
  };
  instdesc d{};
  for (const Function& f : lib.functions) {
    uint64_t pc = f.start;
    while (pc < f.start + f.size) {
      X64Inst* r = x64DecodeInstruction(code.as(), pc);
      if (r == nullptr) break;
      const uint8_t* bytes = lib.bytesAt(pc);
      const uint64_t left = lib.textAddr + lib.textSize - pc;
      // An x86 instruction is at most 15 bytes long. The smaller of that and the rest of .text
      // keeps Zydis, and the vector built below, from reading past the section.
      Oracle o = askZydis(decoder, bytes, std::min<uint64_t>(left, 15));
      // Fields are compared only when both decoders agree on the length; otherwise they would
      // describe different instructions. The walk then goes on by our own length either way.
      if (o.ok && o.length == x64Length(r) && r->mnemonic != X86_MN_INVALID) {
        ++compared;
        // The decoder's own view (register set, operands) for the excuses.
        x86test::decode(&d, std::vector<uint8_t>(bytes, bytes + std::min<uint64_t>(left, 15)), 64,
                        pc);
        auto check = [&](const char* field, bool same, const std::string& detail) {
          if (same) return;
          const char* rule = excused(r, d, o, field);
          if (rule != nullptr) {
            ++rules[rule];
            ++ruleMnemonics[rule][nameOf(r->mnemonic)];
          }
          else
            note(r, field, detail);
        };
        check("load", x64IsLoad(r) == o.load,
              std::string("ours ") + (x64IsLoad(r) ? "load" : "none") + ", Zydis " +
                  (o.load ? "load" : "none"));
        check("store", x64IsStore(r) == o.store,
              std::string("ours ") + (x64IsStore(r) ? "store" : "none") + ", Zydis " +
                  (o.store ? "store" : "none"));
        if (o.load || o.store) ++memoryCompared;
        // A store's size takes precedence, so a read-modify-write is judged by what it writes. If
        // the two sides share neither a store nor a load there is no size to compare, and -1 skips
        // the check.
        int32_t theirs = x64IsStore(r) && o.store ? o.storeBytes
                         : x64IsLoad(r) && o.load ? o.loadBytes
                                                  : -1;
        if (theirs >= 0)
          check("size", r->size == theirs,
                "ours " + std::to_string(r->size) + ", Zydis " + std::to_string(theirs));
        check("control", x64IsControl(r) == o.control ||
                             (r->kind & X64_KIND_DISABLED_JUMP) != 0,
              std::string("ours ") + (x64IsControl(r) ? "branch" : "none"));
        if (o.control)
          check("indirect", ((r->kind & X64_KIND_INDIRECT) != 0) == o.indirect, "indirect");
        // Zydis also puts loop and jrcxz among the conditional branches; limiting this to jcc
        // leaves them out.
        if (o.conditionalBranch && nameOf(r->mnemonic) == "jcc")
          check("flags", static_cast<uint32_t>(r->flagsRead) == o.tested,
                "ours " + std::to_string(r->flagsRead) + ", Zydis " + std::to_string(o.tested));
      }
      // The length has to be taken before the record is freed on the next line.
      pc += static_cast<uint64_t>(x64Length(r));
      x64FreeInstructions(r);
    }
  }
  std::string summary;
  for (auto& [rule, n] : rules) {
    summary += "  " + rule + ": " + std::to_string(n) + " (";
    for (auto& [m, k] : ruleMnemonics[rule]) summary += " " + m + " " + std::to_string(k);
    summary += " )\n";
  }
  std::string faults;
  for (auto& [key, n] : unexcused) faults += "  " + key + ": " + std::to_string(n) + "\n";
  for (auto& e : examples) faults += "    " + e + "\n";
  // These floors keep the test from passing emptily, for instance if decoding stopped at the start
  // of each function or the lengths seldom agreed.
  EXPECT_GT(compared, 100000) << "too little code compared";
  EXPECT_GT(memoryCompared, 10000);
  EXPECT_TRUE(unexcused.empty()) << "unexcused differences:\n" << faults << "excused:\n" << summary;
  std::printf("compared %lld instructions (%lld with memory)\nexcused:\n%s",
              static_cast<long long>(compared), static_cast<long long>(memoryCompared),
              summary.c_str());
}

// Block by block from each function's start: no panic (every x87 memory
// form has its size), every record lies inside the text, and blocks link.
TEST_F(X64Libc, EveryFunctionDecodesIntoBlocks) {
  Code code(lib.path, lib.textAddr, lib.textAddr + lib.textSize, lib.textOffset);
  const uint64_t textEnd = lib.textAddr + lib.textSize;
  int64_t blocks = 0;
  for (const Function& f : lib.functions) {
    uint64_t pc = f.start;
    while (pc < f.start + f.size) {
      X64Inst* last = nullptr;
      int32_t count = 0;
      X64Inst* first = x64DecodeBlock(code.as(), pc, &last, &count);
      if (first == nullptr) break;
      ++blocks;
      ASSERT_EQ(first->pc, pc);
      ASSERT_GE(count, 1);
      // The end is worked out from the last record before the whole chain is freed, and it becomes
      // the next block's start. Requiring end > pc guarantees that the loop moves forward and
      // finishes.
      const uint64_t end = last->pc + static_cast<uint64_t>(x64Length(last));
      ASSERT_LE(end, textEnd);
      ASSERT_GT(end, pc);
      x64FreeInstructions(first);
      pc = end;
    }
  }
  // Strictly more blocks than functions means that at least one function was followed beyond its
  // first block.
  EXPECT_GT(blocks, static_cast<int64_t>(lib.functions.size()));
}

}  // namespace
#endif
