// The ARM back end's block walk over real code: from every word of the
// armel C library's samples (tools/gen_arm_libc_samples.py) the walk must
// end at the first word the disassembler names a branch, and the branch it
// ends at must end its block unless it is conditional and the next word is
// a branch too. Calls (bl) into code outside the text are calls into
// uninstrumented code, which are no branches. Where the back end
// deliberately answers otherwise than the manual, the difference is listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "sample_text.h"

namespace {

using sampletext::firstOperand;
using sampletext::in;
using sampletext::Sample;
using sampletext::startsWith;

bool listHasPC(const std::string& text) {
  size_t open = text.find('{'), close = text.find('}');
  if (open == std::string::npos || close == std::string::npos) return false;
  const std::string list = text.substr(open, close - open + 1);
  return list.find("pc") != std::string::npos;
}

// What the disassembler's decoding makes of a word: -1 not judged (data
// it could not decode; a call into Thumb code, which stops the process
// unless instrumented code follows it), 0 no branch, 1 a conditional
// branch, 2 an unconditional one.
int32_t branchKind(const Sample& s) {
  if (s.op == "?" || s.op == "BLXi") return -1;
  const uint32_t cond = s.word >> 28;
  std::string op = s.op;
  if (startsWith(op, "sys")) op.erase(0, 3);  // user-register ldm/stm
  const std::string first = firstOperand(s.text);
  bool branch = false;
  if (op == "BL") {
    branch = false;  // into uninstrumented code
  } else if (in(op, {"Bcc", "BL_pred", "BX_RET", "BX", "BX_pred", "BLX", "BLX_pred", "MOVPCLR"})) {
    branch = true;
  } else if (startsWith(op, "LDR")) {
    branch = sampletext::armRegNumber(first) == 15;
  } else if (startsWith(op, "LDM")) {
    branch = listHasPC(s.text);
  } else if (startsWith(op, "STRH") && first == "pc") {
    // Listed: the classifier takes any word of the data-processing space
    // that names r15 in bits 12-15 as writing it...
    branch = true;
  } else if (in(op, {"MUL", "MLA", "MLS", "UMULL", "UMLAL", "SMULL", "SMLAL", "UMAAL"})) {
    // ...so also a multiply whose bits 12-15 hold 15 (unpredictable)...
    branch = ((s.word >> 12) & 0xF) == 15;
  } else if (in(op, {"MOVTi16", "MOVi16"})) {
    // ...but not movw/movt to pc, whose opcode bits read as a compare.
    branch = false;
  } else if (first == "pc" && cond != 15) {
    for (const char* p : {"AND", "EOR", "SUB", "RSB", "ADD", "ADC", "SBC", "RSC", "ORR", "MOV",
                          "BIC", "MVN"})
      branch = branch || startsWith(op, p);
  }
  if (!branch) return 0;
  return cond == 14 ? 2 : 1;
}

// Walks from every word of the text; returns the number of walks judged.
int32_t compareWalks(const std::vector<Sample>& samples) {
  std::vector<uint32_t> words;
  std::vector<int32_t> kinds;
  for (const Sample& s : samples) {
    words.push_back(s.word);
    kinds.push_back(branchKind(s));
  }
  sampletext::Text code(words, ta_dt_arch_arm_init, false, 4);
  const DTArchOps& t = code.ops();
  DemuxAddressSpace* as = code.as();
  const size_t n = samples.size();
  // Past the text nothing can be read: a conditional branch there.
  auto kindAt = [&](size_t j) { return j >= n ? 1 : kinds[j]; };
  int32_t judged = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t j = i;
    while (kindAt(j) == 0) ++j;
    if (kindAt(j) < 0) continue;
    const std::string why =
        "walk from " + std::to_string(i) + " to " + (j < n ? samples[j].text : "the text's end");
    EXPECT_EQ(t.EndOfBasicBlock(code.at(i), 0), code.at(j)) << why;
    ++judged;
    // A walk with a limit stops before it.
    if (j > i) {
      EXPECT_EQ(t.EndOfBasicBlock(code.at(i), code.at(j)), code.at(j - 1)) << why;
    }
    if (j >= n || kindAt(j + 1) < 0) continue;
    EXPECT_TRUE(t.IsBranch(as, code.at(j))) << why;
    const bool ends = kindAt(j) == 2 || kindAt(j + 1) == 0;
    EXPECT_EQ(t.IsEndOfBasicBlock(code.at(j)), ends) << why << " then " << samples[j + 1].text;
  }
  return judged;
}

TEST(ArmBlockWalk, EndsAtTheDisassemblersBranchesInRunsOfRealCode) {
  std::vector<std::vector<Sample>> runs = sampletext::loadRuns("arm_libc_runs.txt");
  ASSERT_GT(runs.size(), 20u);
  int32_t judged = 0;
  for (const std::vector<Sample>& run : runs) {
    SCOPED_TRACE("run at " + std::to_string(&run - runs.data()));
    judged += compareWalks(run);
  }
  EXPECT_GT(judged, 1000);
}

TEST(ArmBlockWalk, EndsAtTheDisassemblersBranchesInSampledWords) {
  std::vector<Sample> samples = sampletext::load("arm_libc_samples.txt");
  ASSERT_GT(samples.size(), 1000u);
  EXPECT_GT(compareWalks(samples), 1000);
}

}  // namespace
