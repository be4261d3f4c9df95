// Switch values a demux test sets, put back when the scope ends.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace demuxtest {

// One switch set to a value for the scope.
struct SwitchScope {
  SwitchScope(int32_t index, uint8_t value) : index(index), saved(xswitch_values[index]) {
    xswitch_values[index] = value;
  }
  ~SwitchScope() { xswitch_values[index] = saved; }
  SwitchScope(const SwitchScope&) = delete;
  SwitchScope& operator=(const SwitchScope&) = delete;
  int32_t index;
  uint8_t saved;
};

// The switches the code under test may change, saved on entry and put back
// on exit; off lists those the scope turns off for its length.
class SwitchSet {
 public:
  explicit SwitchSet(std::initializer_list<int32_t> kept, std::initializer_list<int32_t> off = {}) {
    for (int32_t i : kept) saved_.emplace_back(i, xswitch_values[i]);
    for (int32_t i : off) {
      saved_.emplace_back(i, xswitch_values[i]);
      xswitch_values[i] = 0;
    }
  }
  ~SwitchSet() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) xswitch_values[it->first] = it->second;
  }
  SwitchSet(const SwitchSet&) = delete;
  SwitchSet& operator=(const SwitchSet&) = delete;

 private:
  std::vector<std::pair<int32_t, uint8_t>> saved_;
};

}  // namespace demuxtest
