// Builders of rtrace records as they reach the trace decoder: the 56-byte
// head {u32 type, u32 length, u64 PC, u64 second value, u64 owner, u64
// address or address-space id, u32 interrupt depth, u32 flags, u64 time
// (or u32 size, u32 core)} and a body, in host order or in a big-endian
// target's order (every field big-endian in its own width, so 64-bit
// fields high word first); and the bodies of compressed register states
// (the TID as one address-sized value, then register groups) in target
// order.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

// One register group {first index, width in bits, count, values}.
struct RegGroup {
  uint32_t first;
  uint32_t width;  // 32 or 64 (others for malformed inputs)
  std::vector<uint64_t> values;
  int32_t countOverride = -1;  // a count field that disagrees with values
};

class ByteSink {
 public:
  explicit ByteSink(bool bigEndian) : big_(bigEndian) {}
  void put(uint64_t v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      bytes_.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  void u32(uint64_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void groups(const std::vector<RegGroup>& groups) {
    for (const RegGroup& g : groups) {
      u32(g.first);
      u32(g.width);
      u32(g.countOverride >= 0 ? static_cast<uint32_t>(g.countOverride)
                               : static_cast<uint32_t>(g.values.size()));
      for (uint64_t v : g.values) put(v, g.width == 64 ? 8 : 4);
    }
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  bool big_;
  std::vector<uint8_t> bytes_;
};

class RTraceRecord {
 public:
  explicit RTraceRecord(uint32_t type) : type_(type) {}

  RTraceRecord& pc(uint64_t v) { pc_ = v; return *this; }
  RTraceRecord& second(uint64_t v) { second_ = v; return *this; }
  RTraceRecord& owner(uint64_t v) { owner_ = v; return *this; }
  RTraceRecord& address(uint64_t v) { address_ = v; return *this; }
  RTraceRecord& depth(uint32_t v) { depth_ = v; return *this; }
  RTraceRecord& flags(uint32_t v) { flags_ = v; return *this; }
  RTraceRecord& time(uint64_t v) { time_ = v; sizeCore_ = false; return *this; }
  // Value records: the size in bytes and the core number instead of a time.
  RTraceRecord& sizeAndCore(uint32_t size, uint32_t core) {
    size_ = size;
    core_ = core;
    sizeCore_ = true;
    return *this;
  }
  RTraceRecord& group(RegGroup g) { groups_.push_back(std::move(g)); return *this; }
  // Raw body bytes after the groups (taken as they are in either order).
  RTraceRecord& body(std::vector<uint8_t> b) { body_ = std::move(b); return *this; }
  // A length field other than the bytes built.
  RTraceRecord& length(uint32_t v) { length_ = v; return *this; }

  // The record in host order (bigEndian false) or a big-endian target's.
  std::vector<uint8_t> bytes(bool bigEndian = false) const {
    ByteSink rest(bigEndian);
    rest.groups(groups_);
    std::vector<uint8_t> tail = rest.bytes();
    tail.insert(tail.end(), body_.begin(), body_.end());
    const uint32_t length = length_ != 0 ? length_ : static_cast<uint32_t>(56 + tail.size());
    ByteSink s(bigEndian);
    s.u32(type_);
    s.u32(length);
    s.u64(pc_);
    s.u64(second_);
    s.u64(owner_);
    s.u64(address_);
    s.u32(depth_);
    s.u32(flags_);
    if (sizeCore_) {
      s.u32(size_);
      s.u32(core_);
    } else {
      s.u64(time_);
    }
    std::vector<uint8_t> out = s.bytes();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }

 private:
  uint32_t type_;
  uint64_t pc_ = 0, second_ = 0, owner_ = 0, address_ = 0, time_ = 0;
  uint32_t depth_ = 0, flags_ = 0, size_ = 0, core_ = 0, length_ = 0;
  bool sizeCore_ = false;
  std::vector<RegGroup> groups_;
  std::vector<uint8_t> body_;
};

// A record of exactly `length` bytes of the type (head zero, body zero),
// for length limits; host order.
inline std::vector<uint8_t> rtraceOfLength(uint32_t type, uint32_t length) {
  std::vector<uint8_t> r(length < 8 ? 8 : (length + 3) / 4 * 4, 0);
  std::memcpy(r.data(), &type, 4);
  std::memcpy(r.data() + 4, &length, 4);
  return r;
}

// A compressed register state as the kernel's REG_TO / REG_FROM /
// REG_SNAPSHOT body, in target order: the TID (addressBytes), the groups,
// then the words a kernel record adds after its body (the address-sized
// record word and the timestamp word), so that its length in words is the
// bodyWords the decoder takes.
struct RegStateBody {
  std::vector<uint8_t> bytes;
  int32_t words() const { return static_cast<int32_t>(bytes.size() / 4); }
};
inline RegStateBody regStateBody(uint64_t tid, const std::vector<RegGroup>& groups,
                                 int32_t addressBytes, bool bigEndian) {
  ByteSink s(bigEndian);
  s.put(tid, addressBytes);
  s.groups(groups);
  RegStateBody b;
  b.bytes = s.bytes();
  // The decoder reads groups up to bodyWords - (words per value) - 2.
  b.bytes.resize(b.bytes.size() + static_cast<size_t>(addressBytes) + 8, 0);
  return b;
}

}  // namespace testsupport
