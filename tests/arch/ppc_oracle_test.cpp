// The PowerPC back end against the disassembler: words sampled from the
// 32- and 64-bit PowerPC C libraries and random words, decoded by llvm-mc
// (tools/gen_backend_samples.py). The expected answers come from the
// instruction names through tables written from the architecture manual;
// where the back end deliberately answers otherwise, the difference is
// listed with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "sample_text.h"

namespace {

using sampletext::in;
using sampletext::Sample;
using sampletext::startsWith;

// Bytes written by each store, by instruction name (manual).
const std::map<std::string, int32_t> kStoreWidth = {
    {"STB", 1},    {"STBU", 1},   {"STBX", 1},   {"STBUX", 1}, {"STH", 2},   {"STHU", 2},
    {"STHX", 2},   {"STHUX", 2},  {"STHBRX", 2}, {"STW", 4},   {"STWU", 4},  {"STWX", 4},
    {"STWUX", 4},  {"STWBRX", 4}, {"STFS", 4},   {"STFSU", 4}, {"STFSX", 4}, {"STFSUX", 4},
    {"STFIWX", 4}, {"STD", 8},    {"STDU", 8},   {"STDX", 8},  {"STDUX", 8}, {"STFD", 8},
    {"STFDU", 8},  {"STFDX", 8},  {"STFDUX", 8}, {"STBCX", 1}, {"STHCX", 2}, {"STWCX", 4},
    {"STDCX", 8},
};
const std::map<std::string, int32_t> kConditionalWidth = {
    {"STBCX", 1}, {"STHCX", 2}, {"STWCX", 4}, {"STDCX", 8}};

// Stores the back end does not count (width 0) without the core features
// these tests leave off, or at all: vector and signal-processing stores need
// their core flag; quadword, string, external-PID, hashing and cache-block
// stores are outside its table.
bool listedNoStore(const std::string& op) {
  return in(op,
            {"STSWI", "STSWX", "STQCX", "STDBRX", "HASHST", "HASHSTP", "DCBZ", "DCBZL", "DCBA",
             "STVX", "STVXL", "STVEBX", "STVEHX", "STVEWX", "STFDP", "STFDPX", "STWAT", "STDAT"}) ||
         startsWith(op, "STX") || startsWith(op, "EVST") ||
         (startsWith(op, "ST") && op.find("EPX") != std::string::npos) ||
         (startsWith(op, "ST") && op.find("CIX") != std::string::npos);
}

int32_t field(uint32_t w, int shift) { return static_cast<int32_t>((w >> shift) & 31); }

// What IsStore should give for the sample.
int32_t expectedWidth(const Sample& s) {
  const std::string& op = s.op;
  // Listed: stmw writes 4 bytes per register from RS to r31; the back end
  // counts only the forms that start at r31 or r30.
  if (op == "STMW") {
    int32_t rs = field(s.word, 21);
    return rs >= 30 ? 4 * (32 - rs) : 0;
  }
  // Listed: stq (primary opcode 62) is read as std: 8 of its 16 bytes.
  if (op == "STQ") return 8;
  if (listedNoStore(op)) return 0;
  auto it = kStoreWidth.find(op);
  if (it != kStoreWidth.end()) return it->second;
  // A store the tables do not name would go unchecked: name it.
  EXPECT_FALSE(startsWith(op, "ST") || startsWith(op, "PST")) << "unclassified store " << op;
  return 0;
}

bool isBranchOp(const std::string& op) {
  return in(op, {"B", "BA", "BL", "BLA", "BLR", "BLRL", "BCTR", "BCTRL"}) ||
         startsWith(op, "gBC") || startsWith(op, "BCC") || startsWith(op, "BDNZ") ||
         startsWith(op, "BDZ") || startsWith(op, "BCTAR") || startsWith(op, "RF") ||
         startsWith(op, "HRF");
}

// The register a load writes, in register-state numbering: general
// registers as themselves, floating-point register n at 2n + 32; -1 for
// words that are no integer or floating-point load.
int32_t loadedRegister(const Sample& s) {
  const bool fp = in(s.op, {"LFS", "LFSU", "LFSX", "LFSUX", "LFD", "LFDU", "LFDX", "LFDUX"});
  // Listed: lfiwax and lfiwzx fill a floating-point register too, but the
  // back end gives their RT as it stands.
  const bool integer =
      in(s.op, {"LBZ",   "LBZU",  "LBZX",  "LBZUX", "LHZ",    "LHZU",  "LHZX",  "LHZUX", "LHA",
                "LHAU",  "LHAX",  "LHAUX", "LWZ",   "LWZU",   "LWZX",  "LWZUX", "LWA",   "LWAX",
                "LWAUX", "LD",    "LDU",   "LDX",   "LDUX",   "LHBRX", "LWBRX", "LDBRX", "LBARX",
                "LHARX", "LWARX", "LDARX", "LMW",   "LFIWAX", "LFIWZX"});
  if (!fp && !integer) return -1;
  size_t sp = s.text.find(' ');
  const int32_t rt = std::stoi(s.text.substr(sp + 1));
  return fp ? 2 * rt + 32 : rt;
}

void compareWithTheDisassembler(const char* file, int32_t wordSize) {
  std::vector<Sample> samples = sampletext::load(file);
  ASSERT_GT(samples.size(), 1000u);
  std::vector<uint32_t> words;
  for (const Sample& s : samples) words.push_back(s.word);
  sampletext::Text code(words, ta_dt_arch_ppc_init, true, wordSize);
  const DTArchOps& t = code.ops();
  t.SetCpuType(0, 0);
  DemuxAddressSpace* as = code.as();
  int compared = 0;
  // Per word: -1 not decoded, 0 no branch, 1 conditional, 2 unconditional.
  std::vector<int32_t> kinds(samples.size(), -1);
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    if (s.op == "?") continue;
    const uint64_t pc = code.at(i);
    const uint32_t w = s.word;
    const std::string why = s.op + " " + s.text;
    ++compared;

    EXPECT_EQ(t.IsStore(pc), expectedWidth(s)) << why;
    if (loadedRegister(s) >= 0) {
      EXPECT_EQ(t.GetVolatileDestinationRegister(as, pc), loadedRegister(s)) << why;
    }
    auto cond = kConditionalWidth.find(s.op);
    EXPECT_EQ(t.IsConditionalStore(as, pc), cond == kConditionalWidth.end() ? 0 : cond->second)
        << why;

    const uint32_t p = w >> 26;
    const bool relative = (p == 16 || p == 18) && (w & 2) == 0;
    const bool link = (w & 1) != 0;
    bool branch = isBranchOp(s.op);
    uint64_t target = 0;
    if (s.op == "BL" && w != 0x48000005) {
      // A direct call into uninstrumented code is no branch; its target,
      // cut to 32 bits with 4-byte DTrace words.
      EXPECT_TRUE(t.PCIsBranchToUninstrumentedCode(as, pc, &target)) << why;
      uint64_t expect = pc + static_cast<uint64_t>(sampletext::branchOffset(s.text));
      if (wordSize == 4) expect &= 0xFFFFFFFFu;
      EXPECT_EQ(target, expect) << why;
      branch = false;
    } else {
      EXPECT_FALSE(t.PCIsBranchToUninstrumentedCode(as, pc, &target)) << why;
    }
    // A relative branch to the next word (b .+4, bl .+4, bc/bcl to .+4)
    // only fetches the PC: no branch.
    if (relative && sampletext::branchOffset(s.text) == 4 && (p == 16 || !link || w == 0x48000005))
      branch = false;
    // Listed: of the primary-opcode-19 branches only bclr, bcctr and rfi
    // end a block; bctar and the other returns from interrupts do not.
    const uint32_t xo = (w >> 1) & 0x3FF;
    if (p == 19 && xo != 16 && xo != 528 && xo != 50) branch = false;
    // Listed: every primary-opcode-17 word but sc itself (sc with a level,
    // scv) is taken for a branch.
    if (p == 17 && w != 0x44000002) branch = true;
    EXPECT_EQ(t.IsBranch(as, pc), branch) << why;
    kinds[i] = 0;
    if (branch) {
      // Branch always: primary opcode 18, or BO 1z1zz; the back end takes
      // only BO 20, the form compilers write (listed).
      const bool always = p == 18 || field(w, 21) == 20;
      EXPECT_EQ(t.IsUnconditionalBranch(as, pc), always) << why;
      kinds[i] = always ? 2 : 1;
    }
  }
  EXPECT_GT(compared, 1000);

  // The block walk from every word: the first branch ends the block, one
  // word later when a conditional branch is followed by another branch (or
  // by the end of the text, which counts as one). Walks over words the
  // disassembler could not decode are not judged.
  const size_t n = samples.size();
  auto kindAt = [&](size_t j) { return j >= n ? 2 : kinds[j]; };
  for (size_t i = 0; i < n; ++i) {
    size_t j = i;
    while (kindAt(j) == 0) ++j;
    if (kindAt(j) < 0) continue;
    size_t end = j;
    if (kindAt(j) == 1) {
      if (kindAt(j + 1) < 0) continue;
      if (kindAt(j + 1) > 0) end = j + 1;
    }
    EXPECT_EQ(t.EndOfBasicBlock(code.at(i), 0), code.at(end))
        << "walk from " << i << ": " << samples[std::min(j, n - 1)].text;
  }
}

TEST(PpcOracle, AgreesWithTheDisassemblerOn32BitRealCode) {
  compareWithTheDisassembler("ppc32_libc_samples.txt", 4);
}

TEST(PpcOracle, AgreesWithTheDisassemblerOn64BitRealCode) {
  compareWithTheDisassembler("ppc64_libc_samples.txt", 8);
}

TEST(PpcOracle, AgreesWithTheDisassemblerOnRandomWords) {
  compareWithTheDisassembler("ppc32_random_samples.txt", 4);
  compareWithTheDisassembler("ppc64_random_samples.txt", 8);
}

}  // namespace

namespace {

// Stores that only some cores have, by instruction name (manual).
int32_t coreStoreWidth(const std::string& op) {
  if (in(op, {"EVSTDD", "EVSTDDX", "EVSTDH", "EVSTDHX", "EVSTDW", "EVSTDWX"})) return 8;
  if (in(op, {"EVSTWHE", "EVSTWHEX", "EVSTWHO", "EVSTWHOX", "EVSTWWE", "EVSTWWEX", "EVSTWWO",
              "EVSTWWOX"}))
    return 4;
  if (op == "STVEBX") return 1;
  if (op == "STVEHX") return 2;
  if (op == "STVEWX") return 4;
  if (op == "STVX" || op == "STVXL") return 16;
  EXPECT_FALSE(startsWith(op, "ST") || startsWith(op, "EVST")) << "unclassified store " << op;
  return 0;
}

// IsStore over the samples of a file on a core; only the words the
// disassembler names with the given prefix (primary opcode 4 is shared by
// the signal-processing and the vector unit, and a core has one of them).
void compareCoreStores(const char* file, const char* prefix, int32_t core, bool flag) {
  std::vector<Sample> samples = sampletext::load(file);
  ASSERT_GT(samples.size(), 500u);
  std::vector<uint32_t> words;
  for (const Sample& s : samples) words.push_back(s.word);
  sampletext::Text code(words, ta_dt_arch_ppc_init, true, 4);
  const DTArchOps& t = code.ops();
  t.SetCpuType(core, 0);
  int compared = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    if (!startsWith(s.op, prefix)) continue;
    ++compared;
    int32_t want = flag ? coreStoreWidth(s.op) : 0;
    // Listed: whole-register vector stores are no stores on any core.
    if (s.op == "STVX" || s.op == "STVXL") want = 0;
    EXPECT_EQ(t.IsStore(code.at(i)), want) << core << ": " << s.op << " " << s.text;
  }
  t.SetCpuType(0, 0);
  EXPECT_GT(compared, 100);
}

TEST(PpcOracle, SignalProcessingStoresOnlyWithTheCoreFlag) {
  compareCoreStores("ppc_spe_samples.txt", "EV", 1, true);
  compareCoreStores("ppc_spe_samples.txt", "EV", 0, false);
}

TEST(PpcOracle, VectorElementStoresOnlyWithTheCoreFlag) {
  compareCoreStores("ppc_vector_samples.txt", "STV", 3, true);
  compareCoreStores("ppc_vector_samples.txt", "STV", 0, false);
}

}  // namespace
