// A task chunk's DTrace words built as the target writes them: records in
// writing order, each an address-sized value (4 or 8 bytes) in the target's
// byte order. The decoder reads the chunk backwards, so it meets the last
// value written first. The bytes serve as a chunk for a DemuxCoreState, or
// directly as its task words (attach).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "demux/run/demux_core_state.h"

namespace testsupport {

class DTraceWords {
 public:
  // valueBytes: the target's address size (4 or 8).
  DTraceWords(int32_t valueBytes, bool bigEndian) : wide_(valueBytes == 8), big_(bigEndian) {}

  // Values in the order the target wrote them.
  DTraceWords& written(std::initializer_list<uint64_t> values) {
    for (uint64_t v : values) value(v);
    return *this;
  }
  // A record given in the order the decoder reads it (first value first).
  DTraceWords& read(std::initializer_list<uint64_t> values) {
    std::vector<uint64_t> v(values);
    for (auto it = v.rbegin(); it != v.rend(); ++it) value(*it);
    return *this;
  }
  // A store pair (w1 read first).
  DTraceWords& store(uint64_t w1, uint64_t w2) { return read({w1, w2}); }
  DTraceWords& value(uint64_t v) {
    if (!wide_) return word(static_cast<uint32_t>(v));
    const uint32_t hi = static_cast<uint32_t>(v >> 32), lo = static_cast<uint32_t>(v);
    return big_ ? word(hi).word(lo) : word(lo).word(hi);
  }

  int32_t words() const { return static_cast<int32_t>(bytes.size() / 4); }
  int32_t values() const { return words() / (wide_ ? 2 : 1); }

  // Points the core's task cursor at the newest value, with
  // valuesBeforeKernel values left before the next kernel record (-1: all).
  void attach(DemuxCoreState& core, int32_t valuesBeforeKernel = -1) const {
    core.taskWords = bytes.data();
    core.taskIndex = words() - 1;
    core.kfdist = valuesBeforeKernel < 0 ? words() : valuesBeforeKernel * (wide_ ? 2 : 1);
  }

  std::vector<uint8_t> bytes;

 private:
  DTraceWords& word(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  bool wide_;
  bool big_;
};

}  // namespace testsupport
