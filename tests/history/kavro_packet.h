// Builds KAVRO packets the way the target's logging library lays them out:
// records end to end, each {payload, length word, timestamp, descriptor},
// values in the target's byte order. Written from the record layout, apart
// from the decoder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kavrotest {

struct Target {
  bool big_endian = false;
  uint8_t address_size = 4;
  bool timestamps64 = false;
};

class PacketBuilder {
 public:
  explicit PacketBuilder(Target t = {}) : t_(t) {}

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

  void put(uint64_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t shift = t_.big_endian ? 8 * (n - 1 - i) : 8 * i;
      bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
  }
  void raw(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

  // Size class 0.
  PacketBuilder& record(uint64_t descriptor, uint64_t ts) {
    tail(descriptor, ts);
    return *this;
  }
  // Size class 1 or 2 by the descriptor's low bits.
  PacketBuilder& value(uint64_t descriptor, uint64_t ts, uint64_t v) {
    put(v, (descriptor & 3) == 2 ? 8 : 4);
    tail(descriptor, ts);
    return *this;
  }
  // Size class 3 with the short length form (below 192 bytes) or the long
  // form with the given k (0-3).
  PacketBuilder& payload(uint64_t descriptor, uint64_t ts, const std::string& data,
                         bool long_form = false, uint32_t k = 0) {
    uint32_t len = static_cast<uint32_t>(data.size());
    size_t word;  // offset of the length word
    if (!long_form) {
      size_t start = bytes_.size();
      bytes_.insert(bytes_.end(), data.begin(), data.end());
      word = start + 4 * (len / 4);
      bytes_.resize(word + 4, 0);
      bytes_[word + 3] = static_cast<uint8_t>(len);
    } else {
      uint32_t code = len == 4096 ? 0 : len;
      // The payload starts k - ((len + k + 1) & ~3) bytes from the word; the
      // word sits where that puts it after the aligned record start.
      size_t start = bytes_.size() + k;
      word = start - k + ((len + k + 1) & ~3u);
      bytes_.resize(word + 4, 0);
      for (uint32_t i = 0; i < len; ++i) bytes_[start + i] = static_cast<uint8_t>(data[i]);
      bytes_[word + 2] = static_cast<uint8_t>((k << 6) | ((code >> 6) & 0x3F));
      bytes_[word + 3] = static_cast<uint8_t>(0xC0 | (code & 0x3F));
    }
    tail(descriptor, ts);
    return *this;
  }
  // A payload given as bytes of a struct, fields in target order.
  std::string fields(const std::vector<std::pair<uint64_t, uint32_t>>& f) const {
    std::string s;
    for (auto [v, n] : f)
      for (uint32_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(v >> (t_.big_endian ? 8 * (n - 1 - i) : 8 * i)));
    return s;
  }

 private:
  void tail(uint64_t descriptor, uint64_t ts) {
    put(ts, t_.timestamps64 ? 8 : 4);
    put(descriptor, t_.address_size);
  }
  Target t_;
  std::vector<uint8_t> bytes_;
};

}  // namespace kavrotest
