// The AArch64 back end against the disassembler: words sampled from the
// arm64 C library and random words (half of them from the loads-and-stores
// space), decoded by llvm-mc (tools/gen_backend_samples.py). Widths and
// branch kinds come from the instruction names through rules written from
// the architecture manual; where the back end deliberately answers
// otherwise, the difference is listed with its reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "sample_text.h"

namespace {

using sampletext::in;
using sampletext::Sample;
using sampletext::startsWith;

// Bytes of one register named by the type letters that follow the
// mnemonic in the disassembler's name (STRBBui, STPQi, STXRW ...).
int32_t typeBytes(const std::string& t) {
  if (t == "BB" || t == "B") return 1;
  if (t == "HH" || t == "H") return 2;
  if (t == "W" || t == "S") return 4;
  if (t == "X" || t == "D") return 8;
  if (t == "Q") return 16;
  return -1;
}

// The name without a form suffix (ui, pre, post, roW, roX, i).
std::string stripForm(const std::string& op) {
  for (const char* f : {"post", "pre", "roW", "roX", "ui", "i"}) {
    std::string suffix = f;
    if (op.size() > suffix.size() &&
        op.compare(op.size() - suffix.size(), suffix.size(), suffix) == 0)
      return op.substr(0, op.size() - suffix.size());
  }
  return op;
}

// The access size of an LSE atomic (SWPALX, LDADDALW, CASB ...): its last
// letter; CASP pairs twice that.
int32_t atomicBytes(const std::string& op) {
  int32_t b = typeBytes(std::string(1, op.back()));
  return startsWith(op, "CASP") ? 2 * b : b;
}

bool isAtomic(const std::string& op) {
  for (const char* p :
       {"SWP", "CAS", "LDADD", "LDCLR", "LDEOR", "LDSET", "LDSMAX", "LDSMIN", "LDUMAX", "LDUMIN",
        "STADD", "STCLR", "STEOR", "STSET", "STSMAX", "STSMIN", "STUMAX", "STUMIN"})
    if (startsWith(op, p)) return true;
  return false;
}

// Bytes of an Advanced SIMD structure store: ST<n>i<bits> stores one
// element of n registers; ST<n><One..Four>v<lanes><type> whole registers.
int32_t structureBytes(const std::string& op) {
  std::string name = op.substr(0, op.find('_'));
  const int32_t n = name[2] - '0';
  if (name[3] == 'i') return n * std::stoi(name.substr(4)) / 8;
  int32_t regs = 0;
  const char* counts[] = {"One", "Two", "Three", "Four"};
  for (int32_t i = 0; i < 4; ++i)
    if (name.compare(3, std::string(counts[i]).size(), counts[i]) == 0) regs = i + 1;
  size_t v = name.find('v', 3);
  const int32_t lanes = std::stoi(name.substr(v + 1));
  const char type = name.back();
  const int32_t bits = type == 'b' ? 8 : type == 'h' ? 16 : type == 's' ? 32 : 64;
  return regs * lanes * bits / 8;
}

// What the manual says the instruction stores; 0 for no store.
int32_t manualWidth(const std::string& op) {
  if (isAtomic(op)) return atomicBytes(op);
  if (startsWith(op, "ST1") || startsWith(op, "ST2") || startsWith(op, "ST3") ||
      startsWith(op, "ST4"))
    return structureBytes(op);
  std::string base = stripForm(op);
  for (const char* pair : {"STNP", "STP", "STLXP", "STXP"})
    if (startsWith(base, pair) && typeBytes(base.substr(std::string(pair).size())) > 0)
      return 2 * typeBytes(base.substr(std::string(pair).size()));
  for (const char* one : {"STLLR", "STLUR", "STLXR", "STLR", "STTR", "STUR", "STXR", "STR"})
    if (startsWith(base, one) && typeBytes(base.substr(std::string(one).size())) > 0)
      return typeBytes(base.substr(std::string(one).size()));
  // A store the rules do not name would go unchecked: name it.
  EXPECT_FALSE(startsWith(op, "ST")) << "unclassified store " << op;
  return 0;
}

// Listed: stores the back end's store classes leave out (width 0):
// non-temporal pairs, exclusive pairs, LSE atomics, unprivileged stores,
// and the store-release forms outside the plain store-release register
// class (LORegion and unscaled RCpc).
bool listedNoStore(const std::string& op) {
  return startsWith(op, "STNP") || startsWith(op, "STXP") || startsWith(op, "STLXP") ||
         isAtomic(op) || startsWith(op, "STTR") || startsWith(op, "STLLR") ||
         startsWith(op, "STLUR");
}

int32_t exclusiveWidth(const std::string& op) {
  for (const char* one : {"STXR", "STLXR"})
    if (startsWith(op, one)) return typeBytes(op.substr(std::string(one).size()));
  return 0;
}

// Listed: exclusive stores and store-release registers whose
// should-be-one fields (Rt2; Rs too for store-release) are not all ones
// fall outside the back end's classes; the disassembler decodes them.
bool shouldBeOneFieldsClear(const Sample& s) {
  const bool rt2 = ((s.word >> 10) & 31) == 31, rs = ((s.word >> 16) & 31) == 31;
  if (exclusiveWidth(s.op) != 0) return !rt2;
  if (startsWith(s.op, "STLR")) return !rt2 || !rs;
  return false;
}

// The register a load writes, in register-state numbering: xN and wN at
// 2N, SIMD&FP register N at 4N + 64; -1 for words that are no load (the
// LSE atomics, whose first operand is the source, are left out).
int32_t loadedRegister(const Sample& s) {
  if (!startsWith(s.op, "LD") || isAtomic(s.op)) return -1;
  size_t p = s.text.find(' ');
  if (p == std::string::npos) return -1;
  std::string reg = s.text.substr(p + 1);
  if (startsWith(reg, "{ ")) reg.erase(0, 2);
  reg = reg.substr(0, reg.find_first_of(",. "));
  if (reg == "xzr" || reg == "wzr") return 62;
  const int32_t n = std::stoi(reg.substr(1));
  return reg[0] == 'x' || reg[0] == 'w' ? 2 * n : 4 * n + 64;
}

void compareWithTheDisassembler(const char* file) {
  std::vector<Sample> samples = sampletext::load(file);
  ASSERT_GT(samples.size(), 1000u);
  std::vector<uint32_t> words;
  for (const Sample& s : samples) words.push_back(s.word);
  sampletext::Text code(words, ta_dt_arch_a64_init, false, 8);
  const DTArchOps& t = code.ops();
  DemuxAddressSpace* as = code.as();
  int compared = 0;
  // Per word: -1 not decoded, 0 no branch, 1 a branch.
  std::vector<int32_t> kinds(samples.size(), -1);
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    if (s.op == "?") continue;
    const uint64_t pc = code.at(i);
    const std::string why = s.op + " " + s.text;
    ++compared;

    const bool listed = listedNoStore(s.op) || shouldBeOneFieldsClear(s);
    EXPECT_EQ(t.IsStore(pc), listed ? 0 : manualWidth(s.op)) << why;
    EXPECT_EQ(t.IsConditionalStore(as, pc), listed ? 0 : exclusiveWidth(s.op)) << why;
    if (loadedRegister(s) >= 0) {
      EXPECT_EQ(t.GetVolatileDestinationRegister(as, pc), loadedRegister(s)) << why;
    }

    bool branch = in(s.op, {"B", "Bcc", "BR", "BLR", "RET"}) || startsWith(s.op, "CB") ||
                  startsWith(s.op, "TB");
    const bool conditional = s.op == "Bcc" || startsWith(s.op, "CB") || startsWith(s.op, "TB");
    uint64_t target = 0;
    if (s.op == "BL") {
      // A direct call into uninstrumented code is no branch; its target.
      EXPECT_TRUE(t.PCIsBranchToUninstrumentedCode(as, pc, &target)) << why;
      EXPECT_EQ(target, pc + static_cast<uint64_t>(sampletext::branchOffset(s.text))) << why;
      EXPECT_TRUE(t.IsUnconditionalBranchAndLinkToImmediate(as, pc)) << why;
    } else {
      EXPECT_FALSE(t.PCIsBranchToUninstrumentedCode(as, pc, &target)) << why;
    }
    // Listed: the pointer-authenticating branches and returns (braa,
    // blraa, retaa, eretaa) and the exception returns are no branches.
    EXPECT_EQ(t.IsBranch(as, pc), branch) << why;
    EXPECT_EQ(t.IsUnconditionalBranch(as, pc), branch && !conditional) << why;
    kinds[i] = branch ? 1 : 0;
  }
  EXPECT_GT(compared, 1000);

  // The block walk from every word ends at the first branch, or at the end
  // of the text; walks over words the disassembler could not decode are
  // not judged.
  const size_t n = samples.size();
  for (size_t i = 0; i < n; ++i) {
    size_t j = i;
    while (j < n && kinds[j] == 0) ++j;
    if (j < n && kinds[j] < 0) continue;
    EXPECT_EQ(t.EndOfBasicBlock(code.at(i), 0), code.at(j)) << "walk from " << i;
  }
}

TEST(A64Oracle, AgreesWithTheDisassemblerOnRealCode) {
  compareWithTheDisassembler("a64_libc_samples.txt");
}

TEST(A64Oracle, AgreesWithTheDisassemblerOnRandomWords) {
  compareWithTheDisassembler("a64_random_samples.txt");
}

}  // namespace
