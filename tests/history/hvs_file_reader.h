// An independent reader of the stand-in history writer's "output.hvs"
// (docs/hvs_standin_format.md), for checking what the program handed over.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// Reads a written history back into memory for tests to inspect. readHvsFile() walks the bytes
// with one cursor and turns each record into a call, except string tables, which fill a shared
// map, and the end mark, which sets ok. Check ok before relying on the rest, since a damaged file
// returns what was read so far.
struct HvsFileCall {
  char kind;
  std::string a, b;
  // Tells an absent second text from an empty one.
  bool has_b = false;
  std::vector<std::vector<uint8_t>> entries;
};

struct HvsFile {
  bool ok = false;
  std::vector<HvsFileCall> calls;
  // Keyed by handle; a repeated handle keeps the later text.
  std::map<uint64_t, std::string> strings;
  std::vector<std::vector<uint8_t>> entries() const {
    std::vector<std::vector<uint8_t>> all;
    for (const HvsFileCall& c : calls) all.insert(all.end(), c.entries.begin(), c.entries.end());
    return all;
  }
};

// Starts at the highest byte and shifts down. There is no bounds check, so callers test the length
// first.
inline uint64_t hvsLe(const std::vector<uint8_t>& b, size_t off, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[off + static_cast<size_t>(i)];
  return v;
}

inline HvsFile readHvsFile(const std::string& path) {
  HvsFile f;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no bytes and then fails the header check.
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = 0;
  auto need = [&](size_t n) { return p + n <= d.size(); };
  auto u32 = [&]() {
    uint64_t v = hvsLe(d, p, 4);
    p += 4;
    return static_cast<uint32_t>(v);
  };
  auto text = [&](std::string* out) {
    if (!need(4)) return false;
    uint32_t n = u32();
    if (!need(n)) return false;
    out->assign(d.begin() + static_cast<long>(p), d.begin() + static_cast<long>(p + n));
    p += n;
    return true;
  };
  if (!need(8) || std::string(d.begin(), d.begin() + 8) != "VHVS0001") return f;
  p = 8;
  while (need(1)) {
    char kind = static_cast<char>(d[p++]);
    if (kind == 'E') {
      // Bytes after the end mark make the file invalid.
      f.ok = p == d.size();
      return f;
    }
    if (kind == 'T') {
      if (!need(4)) return f;
      uint32_t n = u32();
      for (uint32_t i = 0; i < n; ++i) {
        if (!need(9)) return f;
        uint64_t handle = hvsLe(d, p, 8);
        p += 9;  // handle and flag
        std::string s;
        if (!text(&s)) return f;
        f.strings[handle] = s;
      }
      continue;
    }
    HvsFileCall c;
    c.kind = kind;
    if (kind == 'S') {
      if (!text(&c.a) || !need(1)) return f;
      c.has_b = d[p++] != 0;
      if (c.has_b && !text(&c.b)) return f;
    } else if (kind == 'P') {
      if (!text(&c.a)) return f;
    } else if (kind == 'D') {
      if (!need(4)) return f;
      uint32_t n = u32();
      for (uint32_t i = 0; i < n; ++i) {
        if (!need(80)) return f;
        c.entries.emplace_back(d.begin() + static_cast<long>(p),
                               d.begin() + static_cast<long>(p + 80));
        p += 80;
      }
    } else if (kind != 'F' && kind != 'C') {
      // An unknown kind has no known length, so reading cannot go on.
      return f;
    }
    f.calls.push_back(c);
  }
  // The data ran out without an end mark, so ok stays false.
  return f;
}
