// Helpers of the .dnm tests: .dnm files encoded by hand from the format's
// file-order field lists (only the container's block primitives are the
// library's), the generated fixtures, and a switch for libst flags.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gf_support.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dnm/st_dnm.h"

namespace sttest {

inline std::string dnm_fixture(const std::string& name) {
  return std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/dnm/" + name;
}

// Sets a libst flag for the life of the object.
class FlagSetting {
 public:
  FlagSetting(int32_t flag, int32_t value) : flag_(flag) {
    ST_InitDebugFlagNames();
    saved_ = st_debug_flag_values[flag];
    ST_SetDebugFlagFNumber(flag, value);
  }
  ~FlagSetting() { ST_SetDebugFlagFNumber(flag_, saved_); }

 private:
  int32_t flag_;
  int32_t saved_;
};

// Header values of a hand-made .dnm, written only where the version stores
// them.
struct HandHeader {
  const char* magic = "M1";
  const char* origMagic = "M2";
  const char* updateMagic = "U1";
  const char* updateOrigMagic = "U2";
  uint8_t encoding = 4;  // 32-bit addresses
  uint8_t endian = 1;
  uint8_t runTimeRelocation = 0;
  uint8_t programFlagA = 0;
  uint8_t update = 0;
  uint8_t selfUpdate = 1;
  uint32_t textA = 0x1000;
  uint32_t textB = 0x2000;
  uint8_t reserved1 = 0, format = 1, type = 2, reserved2 = 0;
  uint8_t overlap = 0, programFlagB = 0, programFlagC = 0, labelSectionNumbers = 0;
  uint8_t unitByte = 1;                // versions 25 to 31
  uint8_t textUnit = 1, dataUnit = 1;  // from 32
  uint8_t reserved3 = 0, reserved4 = 0, crossReference = 0;
  uint8_t strict = 0, abi = 0, mangle = 0, reserved5 = 0;
  uint32_t executableTime = 1000;
  uint32_t firstDloLink = 0, firstLabelLink = 0;
  uint32_t textLabelCount = 0;
  uint8_t encodingType = 1;  // raw strings unless a test packs them
  uint8_t headerFlags = 0;
  uint8_t reserved6 = 0, reserved7 = 0;
  uint32_t word3 = 3, word4 = 4;
};

// The strings every hand-made file carries: "" at 0, then four names.
inline const std::string kHandStrings = std::string("\0alpha\0beta\0gamma\0delta\0", 24);
enum : int32_t { kAlpha = 1, kBeta = 7, kGamma = 12, kDelta = 18 };

class HandDnm {
 public:
  using Body = std::function<void(GFile*)>;

  HandDnm(uint32_t version, uint32_t varint) : version_(version), varint_(varint) {
    table(STDNM_STRINGS, static_cast<int32_t>(kHandStrings.size()),
          [](GFile* gf) { gf_write_bytes(gf, kHandStrings.data(), kHandStrings.size()); });
  }

  HandHeader header;

  // A table block with `max` records written by `body`; `inline_maxes`
  // gives the counts of the index tables the body writes inside it.
  void table(int32_t t, int32_t max, Body body, std::map<int32_t, int32_t> inline_maxes = {}) {
    entries_[t].max = max;
    bodies_[t] = std::move(body);
    for (auto& [index, m] : inline_maxes) {
      entries_[index].max = m;
      entries_[index].state |= ST_TABLE_INLINE;
    }
  }
  // A directory entry that no block backs.
  void max_only(int32_t t, int32_t max) { entries_[t].max = max; }
  void second_size(int32_t t, uint32_t s) { entries_[t].secondSize = s; }

  // Writes the file; the block of table `end_on` (when given) is closed on
  // that entry instead of its own.
  void write(const std::string& path, std::map<int32_t, int32_t> end_on = {}) {
    const uint32_t v = version_;
    uint8_t mode_byte = header.encoding;
    int32_t mode = gadr_mode_from_encoding(mode_byte);
    GFile* gf = gf_open_write(nullptr, nullptr, path.c_str(), 3, varint_, mode, 0, v > 26);
    ASSERT_NE(gf, nullptr);
    const HandHeader& h = header;
    gf_write_u32(gf, v);
    if (v >= 16) gf_write_string(gf, h.magic);
    if (v >= 20) gf_write_string(gf, h.origMagic);
    if (v >= 16) gf_write_string(gf, h.updateMagic);
    if (v >= 21) gf_write_string(gf, h.updateOrigMagic);
    for (uint8_t b : {mode_byte, h.endian, h.runTimeRelocation, h.programFlagA, h.update})
      gf_write_u8(gf, b);
    if (v >= 16) gf_write_u8(gf, h.selfUpdate);
    gadr a{h.textA, 0};
    gf_write_adr(gf, &a);
    if (v >= 13) {
      gadr b{h.textB, 0};
      gf_write_adr(gf, &b);
    }
    if (v >= 19)
      for (uint8_t b : {h.reserved1, h.format, h.type, h.reserved2}) gf_write_u8(gf, b);
    if (v >= 25) {
      for (uint8_t b : {h.overlap, h.programFlagB, h.programFlagC, h.labelSectionNumbers})
        gf_write_u8(gf, b);
      if (v <= 31) {
        gf_write_u8(gf, h.unitByte);
      } else {
        gf_write_u8(gf, h.textUnit);
        gf_write_u8(gf, h.dataUnit);
      }
      for (uint8_t b : {h.reserved3, h.reserved4, h.crossReference}) gf_write_u8(gf, b);
    }
    if (v >= 29)
      for (uint8_t b : {h.strict, h.abi, h.mangle, h.reserved5}) gf_write_u8(gf, b);
    gf_write_u32(gf, h.executableTime);
    if (v >= 22) {
      gf_write_u32(gf, h.firstDloLink);
      gf_write_u32(gf, h.firstLabelLink);
    }
    if (v >= 31) {
      gf_write_u32(gf, h.textLabelCount);
      for (uint8_t b : {h.encodingType, h.headerFlags, h.reserved6, h.reserved7})
        gf_write_u8(gf, b);
      gf_write_u32(gf, h.word3);
      gf_write_u32(gf, h.word4);
    }
    gf_write_u8(gf, 36);
    int64_t directory = 0;
    gf_write_table_directory(gf, entries_, 36, &directory, v >= 40);
    for (auto& [t, body] : bodies_) {
      gf_table_begin(gf, &entries_[t], true);
      body(gf);
      auto other = end_on.find(t);
      gf_table_end(gf, &entries_[other != end_on.end() ? other->second : t], true);
    }
    gf_fix_table_directory(gf, entries_, 36, directory, v >= 40);
    EXPECT_FALSE(gf_has_error(gf));
    gf_close(gf);
  }

 private:
  uint32_t version_;
  uint32_t varint_;
  STTable entries_[36] = {};
  std::map<int32_t, Body> bodies_;
};

}  // namespace sttest
