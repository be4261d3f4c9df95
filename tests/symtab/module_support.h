// Helpers of the query tests: a module's .dbg described record by record
// (strings, files, procedures, symbols, line stabs, frames and stack
// frames) and written by stgen, so a test program's modules hold exactly
// the symbols a case needs.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "support/child.h"
#include "support/files.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab_support.h"

namespace sttest {

struct DbgFileRec {
  std::string base{}, rel{}, full{};
  int32_t iProc = -1, iProcMax = -1;
  int32_t language = 3;
  int32_t iSourceFile = -1;
};

// Flags as stgen takes them: bit 8 * (byte - 1) + bit of the three bytes.
struct DbgProcRec {
  std::string use{}, mangled{};
  uint64_t begin = 0, end = 0;
  int32_t iSym = -1, iSymMax = -1;
  int32_t iLineStab = -1, iLineStabMax = -1;
  int32_t iFile = 0;
  int32_t iFrameInfo = -1;
  uint32_t flags = 0;
  int32_t iLine = -1;  // -1: no line information; also the last line
  int32_t iLineFirstLbrac = -1;
  int32_t iLineMax = -2;  // -2: iLine
};

struct DbgSymRec {
  std::string use{}, mangled{}, link{};
  uint64_t value = 0;
  int32_t iAux = 0;
  int32_t sc = 0, st = 0, stm = 0;
  int32_t parentClass = 0;
  int32_t iAuxLifetime = -1;  // the life-time entry of a local or parameter
};

struct DbgStackFrameRec {
  uint64_t offset = 0;
  int32_t iSym = -1;
  int32_t iFrame = -1;
};

class DbgDescription {
 public:
  DbgDescription(const std::string& magic, int32_t language) {
    header_ = {
        {"magic", json_quoted(magic)},
        {"version", "41"},
        {"addressMode", "2"},
        {"fIsDlOFile", "1"},
        {"fHasAddresses", "1"},
        {"fHasSourceInfo", "1"},
        {"headerByte20", "0"},
        {"producerType", "3"},
        {"specialCh", "46"},
        {"producerProperties", "0"},
        {"language", std::to_string(language)},
        {"compilationHostType", "2"},
        {"lcAbiStyle", "1"},
        {"lcAbiVersion", "2"},
        {"lcMangleStyle", "1"},
        {"lcMangleVersion", "3"},
        {"headerByte34", "0"},
        {"fCodeCoverageAnalysis", "0"},
        {"headerBits36", "0"},
        {"headerByte37", "0"},
        {"iSymGlobal", "-1"},
        {"dnmStringBase", "0"},
        {"numDnmStrings", "0"},
    };
  }

  void set(const std::string& field, const std::string& json) { header_[field] = json; }
  // The directory attributes of a table (the Frames table's second one
  // holds its flag).
  void directory(int32_t table, int32_t attr1, int32_t attr2) {
    directory_[table] = "[0," + std::to_string(attr1) + "," + std::to_string(attr2) + "]";
  }

  int32_t str(const std::string& s) {
    if (s.empty()) return 0;
    auto it = offsets_.find(s);
    if (it != offsets_.end()) return it->second;
    strings_.push_back(s);
    offsets_[s] = next_;
    next_ += static_cast<int32_t>(s.size()) + 1;
    return offsets_[s];
  }

  int32_t file(const DbgFileRec& f) {
    return add(1, "{\"baseName\":" + num(str(f.base)) + ",\"relName\":" + num(str(f.rel)) +
                      ",\"fullName\":" + num(str(f.full)) + ",\"iProc\":" + num(f.iProc) +
                      ",\"iProcMax\":" + num(f.iProcMax) + ",\"language\":" + num(f.language) +
                      ",\"secondByte\":0,\"iSourceFile\":" + num(f.iSourceFile) +
                      ",\"iLineMax\":100,\"iLineStabBaseForSourceLineLabels\":0,"
                      "\"signedValue\":0}");
  }
  int32_t proc(const DbgProcRec& p) {
    return add(2, "{\"useName\":" + num(str(p.use)) +
                      ",\"mangledName\":" + num(str(p.mangled.empty() ? p.use : p.mangled)) +
                      ",\"begin\":" + hex(p.begin) + ",\"end\":" + hex(p.end) +
                      ",\"preData\":0,\"postData\":0,\"iSym\":" + num(p.iSym) +
                      ",\"iSymMax\":" + num(p.iSymMax) + ",\"iLineStab\":" + num(p.iLineStab) +
                      ",\"iLineStabFirstByILine\":" + num(p.iLineStab) +
                      ",\"iLineStabMax\":" + num(p.iLineStabMax) + ",\"iLine\":" + num(p.iLine) +
                      ",\"iLineFirstLbrac\":" + num(p.iLineFirstLbrac) +
                      ",\"iLineMax\":" + num(p.iLineMax == -2 ? p.iLine : p.iLineMax) +
                      ",\"iFile\":" + num(p.iFile) + ",\"iFrameInfo\":" + num(p.iFrameInfo) +
                      ",\"procByte\":0,\"flags\":" + num(p.flags) + "}");
  }
  int32_t sym(const DbgSymRec& s) {
    return add(3, "{\"useName\":" + num(str(s.use)) + ",\"mangledName\":" + num(str(s.mangled)) +
                      ",\"linkName\":" + num(str(s.link)) + ",\"value\":" + hex(s.value) +
                      ",\"secondValue\":0,\"iAux\":" + num(s.iAux) +
                      ",\"iAuxLifetime\":" + num(s.iAuxLifetime) + ",\"sc\":" + num(s.sc) +
                      ",\"st\":" + num(s.st) +
                      ",\"stm\":" + num(s.stm) + ",\"parentClass\":" + num(s.parentClass) + "}");
  }
  // One cross-reference record (records go in iSym order).
  int32_t cross_reference(int32_t iSym, int32_t iFile, int32_t iLine, int32_t iCol,
                          int32_t refType) {
    return add(12, "{\"iSym\":" + num(iSym) + ",\"iFile\":" + num(iFile) + ",\"iLine\":" +
                       num(iLine) + ",\"iCol\":" + num(iCol) + ",\"refType\":" + num(refType) +
                       "}");
  }
  int32_t line_stab(int32_t iLine, uint32_t dadr) {
    return add(10, "{\"iLine\":" + num(iLine) + ",\"dadr\":" + num(dadr) +
                       ",\"nextByILine\":0,\"stepBack\":-1,\"flags\":0}");
  }
  // A line stab with its line-order links and in-memory flag word.
  int32_t line_stab(int32_t iLine, uint32_t dadr, int32_t next, int32_t stepBack, uint32_t flags) {
    return add(10, "{\"iLine\":" + num(iLine) + ",\"dadr\":" + num(dadr) +
                       ",\"nextByILine\":" + num(next) + ",\"stepBack\":" + num(stepBack) +
                       ",\"flags\":" + num(flags) + "}");
  }
  // One #define record; `iPrev` links the next record of its bucket.
  int32_t hash_define(const std::string& name, const std::string& value, int32_t iPrev = -1) {
    return add(9, "{\"name\":" + num(str(name)) + ",\"value\":" + num(str(value)) +
                      ",\"iFile\":-1,\"iLine\":-1,\"iCol\":-1,\"iPrev\":" + num(iPrev) + "}");
  }
  // One #define bucket: the index of its first record.
  int32_t hash_define_bucket(int32_t head) { return add(8, std::to_string(head)); }
  // One aux entry: its aux type and its word in the in-memory form (stgen
  // writes the file form); returns its index.
  int32_t aux(int32_t type, uint32_t word) {
    add(STDBG_AUX_TYPES, num(type));
    return add(STDBG_AUXS, num(word));
  }
  int32_t frame() { return add(6, "{\"value1\":0,\"value2\":0,\"word1\":0,\"word2\":0}"); }
  int32_t stack_frame(const DbgStackFrameRec& f) {
    return add(20, "{\"address\":" + hex(f.offset) + ",\"iFrame\":" + num(f.iFrame) +
                       ",\"iSym\":" + num(f.iSym) + ",\"reg\":4294967295}");
  }

  std::string json() const {
    std::string h;
    for (const auto& [k, v] : header_) h += (h.empty() ? "" : ",") + ("\"" + k + "\":" + v);
    std::string s = "\"\"";
    for (const std::string& x : strings_) s += "," + json_quoted(x);
    std::string tables = "\"0\":[" + s + "]";
    for (const auto& [t, records] : tables_) {
      std::string r;
      for (const std::string& x : records) r += (r.empty() ? "" : ",") + x;
      tables += ",\"" + std::to_string(t) + "\":[" + r + "]";
    }
    std::string dir;
    for (const auto& [t, a] : directory_)
      dir += (dir.empty() ? "" : ",") + ("\"" + std::to_string(t) + "\":" + a);
    return "{\"compress\":0,\"header\":{" + h + "},\"directory\":{" + dir + "},\"tables\":{" +
           tables + "}}";
  }

  // Writes the module with stgen; false (with a test failure) when stgen
  // refuses the description.
  bool write(const std::string& path) const {
    EXPECT_TRUE(testsupport::write_file(path + ".json", json()));
    auto w = run_stgen({"write-dbg", path + ".json", path});
    EXPECT_EQ(w.exit_status, 0) << w.err;
    return w.exit_status == 0;
  }

 private:
  static std::string num(int64_t v) { return std::to_string(v); }
  static std::string hex(uint64_t v) {
    char buf[32];
    gen_snprintf(buf, sizeof buf, "\"0x%I64x\"", v);
    return buf;
  }
  int32_t add(int32_t table, const std::string& record) {
    tables_[table].push_back(record);
    return static_cast<int32_t>(tables_[table].size()) - 1;
  }

  std::map<std::string, std::string> header_;
  std::map<int32_t, std::string> directory_;
  std::vector<std::string> strings_;
  std::map<std::string, int32_t> offsets_;
  int32_t next_ = 1;
  std::map<int32_t, std::vector<std::string>> tables_;
};

}  // namespace sttest
