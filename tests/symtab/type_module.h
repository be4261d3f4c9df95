// A module's .dbg with aux entries: symbols as in module_support.h plus the
// type chains behind their aux indexes, built entry by entry in the file's
// in-memory word layout and written by stgen.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dla_support.h"
#include "module_support.h"
#include "symtab/dbg/st_dbg.h"

namespace sttest {

// Collects aux entries in two parallel lists, one of type codes and one of words, and hands out
// each entry's position as its aux index. Symbols go into d, where they can refer to those
// indexes; write() then joins both into one file.
class TypeModule {
 public:
  explicit TypeModule(int32_t language = 0, const std::string& magic = module_magic(0))
      : d(magic, language), language_(language) {}

  DbgDescription d;

  // Both lists grow together here and nowhere else, which keeps them the same length. The result
  // is the new entry's index, starting at 0.
  int32_t aux(uint8_t type, uint32_t word) {
    types_.push_back(type);
    words_.push_back(word);
    return static_cast<int32_t>(words_.size()) - 1;
  }
  int32_t next_aux() const { return static_cast<int32_t>(words_.size()); }

  // A Type-Info entry (and its More-Type-Info entries when the qualifiers
  // need them); returns the index of the first.
  int32_t type_info(int32_t bt, std::initializer_list<int32_t> tqs = {}, bool bitField = false,
                    int32_t language = -1) {
    const std::vector<int32_t> q(tqs);
    const int32_t lc = language < 0 ? language_ : language;
    // Bit 0 marks a bit field, the language sits at bit 3, the basic type at bit 8 and four
    // qualifiers of four bits each from bit 16 up. Basic type 6 in language 3 with the single
    // qualifier 1 gives 0x10618.
    uint32_t w = (bitField ? 1u : 0u) | (static_cast<uint32_t>(lc) & 0x1F) << 3 |
                 (static_cast<uint32_t>(bt) & 0x7F) << 8;
    for (size_t i = 0; i < q.size() && i < 4; ++i)
      w |= (static_cast<uint32_t>(q[i]) & 0xF) << (16 + 4 * i);
    // Bit 1 tells the reader that another entry follows, so that entry has to be added directly
    // after this one.
    if (q.size() > 4) w |= 1u << 1;
    const int32_t first = aux(ST_AUX_TYPE_INFO, w);
    if (q.size() > 4) {
      // The seven qualifiers here skip bits 16 to 19, because bit 17 is the mark for a third
      // entry. That one holds eight more, so qualifiers beyond the nineteenth are dropped without
      // a word.
      static constexpr int32_t kShift[7] = {0, 4, 8, 12, 20, 24, 28};
      uint32_t m = 0;
      for (size_t i = 4; i < q.size() && i < 11; ++i)
        m |= (static_cast<uint32_t>(q[i]) & 0xF) << kShift[i - 4];
      if (q.size() > 11) m |= 1u << 17;
      aux(ST_AUX_MORE_TYPE_INFO, m);
      if (q.size() > 11) {
        uint32_t m2 = 0;
        for (size_t i = 11; i < q.size() && i < 19; ++i)
          m2 |= (static_cast<uint32_t>(q[i]) & 0xF) << (4 * (i - 11));
        aux(ST_AUX_MORE_TYPE_INFO2, m2);
      }
    }
    return first;
  }
  int32_t isym(int32_t iSym) { return aux(ST_AUX_ISYM, static_cast<uint32_t>(iSym)); }
  int32_t iaux(int32_t iAux) { return aux(ST_AUX_IAUX, static_cast<uint32_t>(iAux)); }
  int32_t width(uint32_t w) { return aux(ST_AUX_WIDTH, w); }
  int32_t dn(int64_t v) {
    const int32_t first = aux(ST_AUX_DN, static_cast<uint32_t>(v));
    // The second entry is written only if the value does not survive the cut to a signed 32-bit
    // number. -5 takes one entry, while 3000000000 takes two although its high word is 0.
    if (v != static_cast<int32_t>(v)) aux(ST_AUX_DN_HIGH32, static_cast<uint32_t>(v >> 32));
    return first;
  }
  // One array dimension: the range's aux index, then the bounds.
  void dim(int64_t low, int64_t high) {
    iaux(-1);
    dn(low);
    dn(high);
  }

  bool write(const std::string& path) const {
    std::string json = d.json();
    std::string t, w;
    for (size_t i = 0; i < words_.size(); ++i) {
      t += (i == 0 ? "" : ",") + std::to_string(types_[i]);
      w += (i == 0 ? "" : ",") + std::to_string(words_[i]);
    }
    const std::string key = "\"tables\":{";
    const size_t at = json.find(key);
    // The expectation records the failure but does not stop the function, so the next line has to
    // leave before at is used.
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return false;
    // The two lists are put in front of the tables already there, hence the comma at the end: the
    // description must hold at least one table of its own.
    if (!words_.empty()) json.insert(at + key.size(), "\"4\":[" + t + "],\"5\":[" + w + "],");
    EXPECT_TRUE(testsupport::write_file(path + ".json", json));
    auto r = run_stgen({"write-dbg", path + ".json", path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.exit_status == 0;
  }

 private:
  int32_t language_;
  std::vector<uint8_t> types_;
  std::vector<uint32_t> words_;
};

}  // namespace sttest
