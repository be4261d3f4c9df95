// A scripted architecture for tests of code that walks target instructions
// before the real back ends answer for it: every instruction is 4 bytes
// (next-pc = pc + 4), and a basic block ends at the first scripted end at or
// after its start. While in scope, dt_arch_ops points at this record.
// The word decoder's questions are answered from tables a test fills:
// prologue starts, instructions whose pre-image is loaded, separated
// volatiles and control words by PC; an instruction count is the distance
// in 4-byte instructions.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "arch/ta_dt_arch.h"

namespace testsupport {

// No back end while in scope: dt_arch_ops is null, as before any set-up
// chose one, and is put back at the end. For tests of code that must take
// its no-back-end path whatever an earlier set-up in the process left.
class NoBackEnd {
 public:
  NoBackEnd() : saved_(dt_arch_ops) { dt_arch_ops = nullptr; }
  ~NoBackEnd() { dt_arch_ops = saved_; }
  NoBackEnd(const NoBackEnd&) = delete;
  NoBackEnd& operator=(const NoBackEnd&) = delete;

 private:
  const DTArchOps* saved_;
};

class ScriptedArch {
 public:
  explicit ScriptedArch(std::set<uint64_t> blockEnds = {})
      : saved_(dt_arch_ops), ends_(std::move(blockEnds)) {
    current() = this;
    record_.NextPC = [](uint64_t pc) { return pc + 4; };
    record_.PreviousPC = [](uint64_t pc) { return pc - 4; };
    record_.EndOfBasicBlock = [](uint64_t start, uint64_t) {
      auto it = current()->ends_.lower_bound(start);
      return it != current()->ends_.end() ? *it : start;
    };
    record_.StackEntryPrologueStart = [](uint64_t pc) {
      auto it = current()->prologueStarts.find(pc);
      return it != current()->prologueStarts.end() ? it->second : uint64_t{0};
    };
    record_.PreimageLoaded = [](uint64_t pc, int32_t* width) {
      auto it = current()->preimageLoaded.find(pc);
      if (it == current()->preimageLoaded.end()) return false;
      if (width != nullptr) *width = it->second;
      return true;
    };
    record_.DetectSeparatedVolatile = [](uint64_t pc) {
      auto it = current()->separatedVolatiles.find(pc);
      return it != current()->separatedVolatiles.end() ? it->second : uint32_t{0};
    };
    record_.DetectControlWordInstrumentation = [](uint64_t pc) {
      auto it = current()->controlWords.find(pc);
      return it != current()->controlWords.end() ? it->second : uint32_t{0};
    };
    record_.CountInstructions = [](DemuxAddressSpace*, uint64_t from, uint64_t to) {
      return to >= from ? (to - from) / 4 : uint64_t{0};
    };
    dt_arch_ops = &record_;
  }
  ~ScriptedArch() {
    dt_arch_ops = saved_;
    current() = nullptr;
  }
  ScriptedArch(const ScriptedArch&) = delete;
  ScriptedArch& operator=(const ScriptedArch&) = delete;

  // The record, for slots a test sets itself.
  DTArchOps& ops() { return record_; }

  // The scripted answers, by PC.
  std::map<uint64_t, uint64_t> prologueStarts;
  std::map<uint64_t, int32_t> preimageLoaded;  // PC -> store width
  std::map<uint64_t, uint32_t> separatedVolatiles;
  std::map<uint64_t, uint32_t> controlWords;

 private:
  static ScriptedArch*& current() {
    static ScriptedArch* p = nullptr;
    return p;
  }
  const DTArchOps* saved_;
  DTArchOps record_{};
  std::set<uint64_t> ends_;
};

}  // namespace testsupport
