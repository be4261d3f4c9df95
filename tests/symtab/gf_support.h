// Real container files in a temporary directory for the GFile tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"

namespace sttest {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path) { return testsupport::read_file_bytes(path); }

inline void write_file(const std::string& path, const Bytes& bytes) {
  ASSERT_TRUE(testsupport::write_file(path, bytes)) << path;
}

class GFileFixture : public testing::Test {
 protected:
  void SetUp() override { ST_InitDebugFlagNames(); }

  std::string file(const std::string& name) const { return dir_.file(name); }

  // The whole file written by `body` into a new container.
  Bytes written(uint32_t varint, int32_t mode, bool raw, const std::function<void(GFile*)>& body,
                uint32_t kind = 3) {
    std::string p = file("w" + std::to_string(counter_++));
    GFile* gf = gf_open_write(nullptr, nullptr, p.c_str(), kind, varint, mode, 0, raw);
    EXPECT_NE(gf, nullptr);
    if (gf == nullptr) return {};
    body(gf);
    EXPECT_FALSE(gf_has_error(gf));
    gf_close(gf);
    return read_file(p);
  }

  // The payload alone: what follows the 20-byte header.
  Bytes payload(uint32_t varint, int32_t mode, bool raw, const std::function<void(GFile*)>& body) {
    Bytes all = written(varint, mode, raw, body);
    return all.size() < 20 ? Bytes{} : Bytes(all.begin() + 20, all.end());
  }

  // A container holding `bytes`, opened for reading (null when refused).
  GFile* open_bytes(const Bytes& bytes) {
    std::string p = file("r" + std::to_string(counter_++));
    write_file(p, bytes);
    return gf_open_read(nullptr, nullptr, p.c_str());
  }

  // A header with the given settings followed by `body`.
  static Bytes header(uint32_t varint, uint8_t encoding, uint8_t raw, const Bytes& body = {}) {
    Bytes h = {0x7F,     'Q', 'X', 'R', 0, 0, 0, 1,
               0,        0,   0,   3,   0, 0, 0, static_cast<uint8_t>(varint),
               encoding, 0,   raw, 0};
    h.insert(h.end(), body.begin(), body.end());
    return h;
  }

 private:
  testsupport::TempDir dir_;
  int counter_ = 0;
};

}  // namespace sttest
