// A scripted architecture for tests of code that walks target instructions
// before the real back ends answer for it: every instruction is 4 bytes
// (next-pc = pc + 4), and a basic block ends at the first scripted end at or
// after its start. While in scope, dt_arch_ops points at this record.
#pragma once
#include <cstdint>
#include <set>
#include <utility>

#include "arch/ta_dt_arch.h"

namespace testsupport {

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

 private:
  static ScriptedArch*& current() {
    static ScriptedArch* p = nullptr;
    return p;
  }
  DTArchOps* saved_;
  DTArchOps record_{};
  std::set<uint64_t> ends_;
};

}  // namespace testsupport
