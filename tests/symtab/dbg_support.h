// Helpers of the .dbg tests: .dbg files encoded by hand from the format's
// file-order field lists (only the container's primitives and block framing
// are the library's), and a fixture that reads them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "dnm_support.h"
#include "gf_support.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dbg/st_dbg.h"

namespace sttest {

// Header values of a hand-made .dbg, written only where the version stores
// them.
struct DbgHeader {
  const char* magic = "M";
  uint8_t encoding = 4;  // 32-bit addresses
  uint8_t fIsDlOFile = 0;
  uint8_t fHasAddresses = 1;
  uint8_t fHasSourceInfo = 1;
  uint8_t byte20 = 0x20, producerType = 2, specialCh = '%';
  uint32_t producerProperties = 0x12;  // one byte below 21
  uint8_t language = 1;
  uint8_t abiStyle = 1, abiVersion = 2, mangleStyle = 3, mangleVersion = 4;
  uint8_t hostType = 5, byte34 = 0x34, coverage = 1, bits36 = 2, byte37 = 0x37;
  int32_t iSymGlobal = -1;
  int32_t dnmStringBase = 0, numDnmStrings = 0;
  int32_t numTables = 21;
};

class HandDbg {
 public:
  using Body = std::function<void(GFile*)>;

  HandDbg(uint32_t version, uint32_t varint) : version_(version), varint_(varint) {
    table(STDBG_STRINGS, static_cast<int32_t>(kHandStrings.size()),
          [](GFile* gf) { gf_write_bytes(gf, kHandStrings.data(), kHandStrings.size()); });
  }

  DbgHeader header;

  // A table block with `max` records written by `body`; `inline_maxes` gives
  // the counts of inline tables the body writes inside it.
  void table(int32_t t, int32_t max, Body body, std::map<int32_t, int32_t> inline_maxes = {}) {
    entries_[t].max = max;
    bodies_[t] = std::move(body);
    for (auto& [index, m] : inline_maxes) entries_[index].max = m;
  }
  // Bytes written right after the trailer of table `t`'s block.
  void after(int32_t t, int32_t inline_table, int32_t max, Body body) {
    entries_[inline_table].max = max;
    after_[t] = std::move(body);
  }
  void max_only(int32_t t, int32_t max) { entries_[t].max = max; }
  void attr(int32_t t, uint8_t a1, uint8_t a2 = 0) {
    entries_[t].attr1 = a1;
    entries_[t].attr2 = a2;
  }
  void second_size(int32_t t, uint32_t s) { entries_[t].secondSize = s; }

  void write(const std::string& path) {
    const uint32_t v = version_;
    const DbgHeader& h = header;
    int32_t mode = gadr_mode_from_encoding(h.encoding);
    GFile* gf = gf_open_write(nullptr, nullptr, path.c_str(), h.fIsDlOFile ? 2 : 1, varint_, mode,
                              0, v > 17);
    ASSERT_NE(gf, nullptr);
    gf_write_u32(gf, v);
    gf_write_string(gf, h.magic);
    gf_write_u8(gf, h.encoding);
    gf_write_u8(gf, h.fIsDlOFile);
    if (v >= 15) gf_write_u8(gf, h.fHasAddresses);
    gf_write_u8(gf, h.fHasSourceInfo);
    if (v >= 12) {
      for (uint8_t b : {h.byte20, h.producerType, h.specialCh}) gf_write_u8(gf, b);
      if (v <= 20)
        gf_write_u8(gf, static_cast<uint8_t>(h.producerProperties));
      else
        gf_write_u32(gf, h.producerProperties);
    }
    if (v >= 14) gf_write_u8(gf, h.language);
    if (v >= 23)
      for (uint8_t b : {h.abiStyle, h.abiVersion, h.mangleStyle, h.mangleVersion})
        gf_write_u8(gf, b);
    if (v >= 27)
      for (uint8_t b : {h.hostType, h.byte34, h.coverage, h.bits36, h.byte37}) gf_write_u8(gf, b);
    gf_write_u32(gf, static_cast<uint32_t>(h.iSymGlobal));
    if (h.fIsDlOFile) {
      gf_write_u32(gf, static_cast<uint32_t>(h.dnmStringBase));
      gf_write_u32(gf, static_cast<uint32_t>(h.numDnmStrings));
    }
    gf_write_u8(gf, static_cast<uint8_t>(h.numTables));
    std::vector<STTable> stored(static_cast<size_t>(h.numTables > 21 ? h.numTables : 21));
    for (int32_t i = 0; i < 21; ++i) stored[static_cast<size_t>(i)] = entries_[i];
    // Entries past the 21 tables carry numbers the reader must drop.
    for (size_t i = 21; i < stored.size(); ++i) stored[i].max = 7;
    int64_t directory = 0;
    gf_write_table_directory(gf, stored.data(), h.numTables, &directory, v >= 36);
    for (auto& [t, body] : bodies_) {
      gf_table_begin(gf, &entries_[t], true);
      stored[static_cast<size_t>(t)].offset = entries_[t].offset;
      body(gf);
      gf_table_end(gf, &entries_[t], true);
      auto more = after_.find(t);
      if (more != after_.end()) more->second(gf);
    }
    gf_fix_table_directory(gf, stored.data(), h.numTables, directory, v >= 36);
    EXPECT_FALSE(gf_has_error(gf));
    gf_close(gf);
  }

 private:
  uint32_t version_;
  uint32_t varint_;
  STTable entries_[21] = {};
  std::map<int32_t, Body> bodies_;
  std::map<int32_t, Body> after_;
};

class DbgFixture : public GFileFixture {
 protected:
  void SetUp() override {
    GFileFixture::SetUp();
    gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  }
  void TearDown() override { gen_free_hook(ST_LastCorruptionMessage(nullptr, true)); }

  STDbg* read(HandDbg& h, int32_t configuration = 0) {
    path_ = file("t" + std::to_string(n_++) + ".dbg");
    h.write(path_);
    return STDbg_ReadFile(nullptr, nullptr, path_.c_str(), configuration);
  }
  std::string path_;
  int n_ = 0;
};

}  // namespace sttest
