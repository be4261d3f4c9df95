// Inputs of the LZSS benchmark and identity test, the same bytes for both:
// text like the string tables of symbol files, random bytes and zeros.
#pragma once
#include <cstdint>
#include <vector>

namespace testsupport {

// A small deterministic generator (xorshift64*), so that the inputs do not
// depend on the standard library's distributions.
class LzssInputRng {
 public:
  explicit LzssInputRng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 0x2545F4914F6CDD1Dull;
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }

 private:
  uint64_t s_;
};

// Identifiers, paths and type names built from a vocabulary of syllables,
// words chosen with a skewed frequency, separated as in a string table.
inline std::vector<uint8_t> lzss_text_like(size_t size, uint64_t seed = 1) {
  static const char* const kSyllables[] = {
      "st",   "dnm",   "dbg",  "gf",   "read",  "write", "table", "index", "proc", "sym",  "line",
      "file", "sec",   "addr", "get",  "set",   "init",  "free",  "list",  "map",  "task", "core",
      "log",  "trace", "buf",  "size", "count", "type",  "name",  "elf",   "hdr",  "ent"};
  const int kCount = sizeof kSyllables / sizeof kSyllables[0];
  LzssInputRng rng(seed);
  std::vector<std::vector<uint8_t>> words(1500);
  for (auto& w : words) {
    int parts = 1 + static_cast<int>(rng.below(3));
    for (int i = 0; i < parts; ++i) {
      if (i > 0 && rng.below(2) == 0) w.push_back('_');
      for (const char* p = kSyllables[rng.below(kCount)]; *p; ++p)
        w.push_back(static_cast<uint8_t>(*p));
    }
  }
  static const char kSeparators[] = {'\0', '\0', '\0', '/', '.', ' ', ':', '\n'};
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    // Skewed: small indexes far more often than large ones.
    uint32_t r = rng.below(1500);
    const auto& w = words[(r * r) / 1500];
    out.insert(out.end(), w.begin(), w.end());
    if (rng.below(4) == 0) {
      uint32_t n = rng.below(1000);
      do {
        out.push_back(static_cast<uint8_t>('0' + n % 10));
        n /= 10;
      } while (n != 0);
    }
    out.push_back(static_cast<uint8_t>(kSeparators[rng.below(sizeof kSeparators)]));
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> lzss_random(size_t size, uint64_t seed = 2) {
  LzssInputRng rng(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng.next() >> 56);
  return out;
}

inline std::vector<uint8_t> lzss_zeros(size_t size) { return std::vector<uint8_t>(size, 0); }

}  // namespace testsupport
