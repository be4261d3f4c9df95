// Helpers of the lookup tests: a .dnm described record by record, written by
// stgen (which sorts every index the description leaves out with the
// library's orders) and read back through the ordinary reader.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "support/child.h"
#include "support/files.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab_support.h"

namespace sttest {

// Builds a .dnm for a test as JSON text and has stgen turn it into a file. A test fills small
// record structs and passes them to DnmDescription, which gives their strings offsets, stores each
// record as JSON text and returns its index for use in other records. load or write_program then
// joins header, directory and tables into one description, writes it beside the target and runs
// stgen; load also reads the result back. A record is rendered when it is added, so changing its
// struct afterwards has no effect.
struct LabelRec {
  std::string use{}, mangle{}, link{};
  int32_t iDbg = -1, iSym = -1;
  uint64_t adr = 0;
  int64_t size = 0;
  int32_t sc = ST_SC_TEXT, llc = 2;
  uint32_t flags = 0;  // stored flag word: bit n is flag n
  int32_t iSourceFile = -1;
};

// The stored record has more fields than this: section() writes secondName as offset 0, the empty
// string, and value2 to value5 as zero.
struct SectionRec {
  std::string name{};
  uint64_t start = 0, end = 0;
  int32_t number = -1;
  int32_t sc = ST_SC_TEXT;
  uint32_t flags = 0;
  uint64_t value1 = 0;
  int32_t linked = -1;
};

// offset can stay 0 for write_program, where stgen patches it. load passes no module files, so
// there stgen gets the value given here.
struct DloRec {
  std::string name{}, base{}, magic{}, replaced{}, objectBase{};
  int32_t iTop = -1;
  uint64_t offset = 0;
  int32_t language = 1;
  uint32_t flags = 0;
};

struct SourceFileRec {
  std::string base{}, rel{}, full{};
  int32_t iDbg = -1, iFile = -1;
  int32_t language = 1;
};

// Left alone, iDbg and iSym are 0 here, not -1 as in LabelRec, so a type meant to have no symbol
// must set them itself.
struct TypeRec {
  std::string use{}, mangled{};
  int32_t iDbg = 0, iSym = 0;
  int32_t stm = 5;
  int64_t size = 4;
  uint32_t flags = 0;  // stored flag word: bit n is type flag n
};

struct StubRec {
  std::string link{};
  uint64_t adr = 0;
  int32_t size = 0;
};

// chain goes out as given; nothing here links records. A test that wants a bucket of several
// records sets each chain itself and supplies the bucket heads through values().
struct DefineRec {
  std::string name{}, value{};
  int32_t chain = -1;
};

class DnmDescription {
 public:
  DnmDescription() {
    // Each value is pasted into the JSON unquoted, so a string carries its own quotes while
    // numbers and null stand bare. The same holds for what set() is given. A field name not listed
    // here is added, not rejected.
    header_ = {
        {"version", "43"},
        {"magic", "\"..bof.prog..prog.dnm..00000020..00000000\""},
        {"origMagic", "\"..bof.prog..prog.dnm..00000020..00000000\""},
        {"updateMagic", "null"},
        {"updateOrigMagic", "null"},
        {"addressMode", "2"},
        {"endianFlag", "1"},
        {"runTimeRelocationFlag", "0"},
        {"programFlagA", "1"},
        {"updateFlag", "0"},
        {"selfUpdateFlag", "0"},
        {"textAddressA", "\"0x1000\""},
        {"textAddressB", "\"0xffffffffffffffff\""},
        {"reservedByte1", "0"},
        {"objectModuleFormat", "1"},
        {"objectModuleType", "2"},
        {"reservedByte2", "0"},
        {"storedOverlapFlag", "0"},
        {"programFlagB", "0"},
        {"programFlagC", "0"},
        {"labelSectionNumberFlag", "1"},
        {"bytesPerTextAddressUnit", "1"},
        {"bytesPerDataAddressUnit", "1"},
        {"reservedByte3", "0"},
        {"reservedByte4", "0"},
        {"crossReferenceFlag", "0"},
        {"strictFlag", "0"},
        {"cppAbiStyle", "1"},
        {"cppMangleStyle", "2"},
        {"reservedByte5", "0"},
        {"executableTimeStamp", "1700000000"},
        {"firstUpdateLinkedDloFile", "0"},
        {"firstUpdateLinkedLinkLabel", "0"},
        {"storedTextLabelCount", "0"},
        {"encodingType", "0"},
        {"headerFlags", "0"},
        {"reservedByte6", "0"},
        {"reservedByte7", "0"},
        {"reservedWord3", "0"},
        {"reservedWord4", "0"},
    };
  }

  // A header field, its value as JSON text.
  void set(const std::string& field, const std::string& json) { header_[field] = json; }
  // json() writes attr1 as the middle of three numbers, with zeros around it: directory(5, 7)
  // gives "5":[0,7,0]. A table without a call gets no directory entry.
  void directory(int32_t table, int32_t attr1) { directory_[table] = attr1; }

  // The offset of a string in table 0 ("" is 0).
  int32_t str(const std::string& s) {
    if (s.empty()) return 0;
    // A repeated string shares its first offset, so records naming the same text hold equal
    // offsets.
    auto it = offsets_.find(s);
    if (it != offsets_.end()) return it->second;
    strings_.push_back(s);
    offsets_[s] = next_;
    // The offset advances by the length plus one for the terminator. With "main" added first and
    // "foo" second, "main" gets 1, "foo" gets 6 and next_ becomes 10. Lengths are bytes of the raw
    // string, not of its quoted JSON form.
    next_ += static_cast<int32_t>(s.size()) + 1;
    return offsets_[s];
  }

  // The str calls here are operands of one + chain, whose evaluation order C++ leaves open, so new
  // strings of one record may get their offsets in any order. A test that depends on a particular
  // offset should call str itself beforehand.
  int32_t label(const LabelRec& l) {
    return add(STDNM_LABELS,
               "{\"useName\":" + num(str(l.use)) + ",\"mangleName\":" + num(str(l.mangle)) +
                   ",\"linkName\":" + num(str(l.link)) + ",\"iDbg\":" + num(l.iDbg) +
                   ",\"iSym\":" + num(l.iSym) +
                   ",\"iSourceFile\":" + num(l.iSourceFile) +
                   ",\"sectionNumber\":-1,\"address\":" + hex(l.adr) +
                   ",\"size\":" + num(l.size) + ",\"sc\":" + num(l.sc) + ",\"llc\":" + num(l.llc) +
                   ",\"valueD\":0,\"flags\":" + num(l.flags) + "}");
  }
  int32_t section(const SectionRec& s) {
    return add(STDNM_SECTIONS,
               "{\"name\":" + num(str(s.name)) + ",\"secondName\":0,\"start\":" + hex(s.start) +
                   ",\"end\":" + hex(s.end) + ",\"value1\":" + hex(s.value1) +
                   ",\"value2\":\"0x0\",\"value3\":0,\"value4\":0,\"sectionNumber\":" +
                   num(s.number) + ",\"value5\":0,\"linkedSectionNumber\":" + num(s.linked) +
                   ",\"sc\":" + num(s.sc) + ",\"flags\":" + num(s.flags) + "}");
  }
  int32_t dlo(const DloRec& d) {
    return add(STDNM_DLO_FILES,
               "{\"name\":" + num(str(d.name)) + ",\"baseName\":" + num(str(d.base)) +
                   ",\"path\":0,\"magic\":" + num(str(d.magic)) + ",\"replacedMagic\":" +
                   num(str(d.replaced)) + ",\"iTopLevelSourceFile\":" + num(d.iTop) +
                   ",\"iLibrary\":-1,\"objectFileBaseName\":" + num(str(d.objectBase)) +
                   ",\"timeStamp\":0,\"offset\":" + hex(d.offset) +
                   ",\"language\":" + num(d.language) + ",\"flags\":" + num(d.flags) + "}");
  }
  int32_t source_file(const SourceFileRec& f) {
    return add(STDNM_FILES,
               "{\"baseName\":" + num(str(f.base)) + ",\"relName\":" + num(str(f.rel)) +
                   ",\"fullName\":" + num(str(f.full)) +
                   ",\"referenceA\":0,\"valueB\":0,\"iDbg\":" + num(f.iDbg) +
                   ",\"iFile\":" + num(f.iFile) + ",\"language\":" + num(f.language) +
                   ",\"valueC\":0,\"flags\":0}");
  }
  int32_t type(const TypeRec& t) {
    return add(STDNM_TYPES, "{\"useName\":" + num(str(t.use)) +
                                ",\"mangledName\":" + num(str(t.mangled)) +
                                ",\"iDbg\":" + num(t.iDbg) + ",\"iSym\":" + num(t.iSym) +
                                ",\"size\":" + num(t.size) + ",\"stm\":" + num(t.stm) +
                                ",\"flags\":" + num(t.flags) + "}");
  }
  int32_t stub(const StubRec& s) {
    return add(STDNM_STUBS, "{\"linkName\":" + num(str(s.link)) +
                                ",\"linkageSectionNumber\":-1,\"address\":" + hex(s.adr) +
                                ",\"size\":" + num(s.size) + "}");
  }
  int32_t define(const DefineRec& d) {
    return add(STDNM_HASH_DEFINES,
               "{\"name\":" + num(str(d.name)) + ",\"value\":" + num(str(d.value)) +
                   ",\"iFile\":-1,\"iLine\":-1,\"iCol\":-1,\"chain\":" + num(d.chain) +
                   ",\"flags\":1}");
  }
  int32_t attribute(const std::string& name, const std::string& value) {
    return add(STDNM_ATTRIBUTES,
               "{\"name\":" + num(str(name)) + ",\"value\":" + num(str(value)) + "}");
  }
  // A module that includes a header, in iSourceFile order.
  int32_t header_symbol(int32_t iSourceFile, int32_t iLine, int32_t iDbg) {
    return add(STDNM_HEADER_SYMBOLS, "{\"iSourceFile\":" + num(iSourceFile) + ",\"iLine\":" +
                                         num(iLine) + ",\"iDbg\":" + num(iDbg) + "}");
  }
  // A table of plain 4-byte values (an index or the bucket heads), written
  // as given rather than sorted.
  void values(int32_t table, const std::vector<int32_t>& v) {
    std::string text;
    for (int32_t x : v) text += (text.empty() ? "" : ",") + num(x);
    // A second call for the same table replaces the first. A table filled here must not also get
    // records through add, since json() would then write its key twice.
    values_[table] = text;
  }

  std::string json() const {
    std::string h;
    for (const auto& [k, v] : header_) h += (h.empty() ? "" : ",") + ("\"" + k + "\":" + v);
    // The leading empty string occupies offset 0, which is why next_ starts at 1. Strings must
    // follow in the order str() met them, or the offsets already written into records would point
    // at other text.
    std::string s = "\"\"";
    for (const std::string& x : strings_) s += "," + json_quoted(x);
    std::string tables = "\"0\":[" + s + "]";
    // Table 0 is written above from strings_, so no record or value table may use that number.
    for (const auto& [t, records] : tables_) {
      std::string r;
      for (const std::string& x : records) r += (r.empty() ? "" : ",") + x;
      tables += ",\"" + std::to_string(t) + "\":[" + r + "]";
    }
    for (const auto& [t, v] : values_) tables += ",\"" + std::to_string(t) + "\":[" + v + "]";
    std::string dir;
    for (const auto& [t, a] : directory_)
      dir += (dir.empty() ? "" : ",") + ("\"" + std::to_string(t) + "\":[0," + num(a) + ",0]");
    // sortIndexes asks stgen to build the indexes that the description leaves out; those given
    // through values() are kept as they are.
    return "{\"compress\":0,\"sortIndexes\":1,\"header\":{" + h + "},\"directory\":{" + dir +
           "},\"tables\":{" + tables + "}}";
  }

  // Writes the file with stgen into `path` and reads it; null (with a test
  // failure) when either refuses.
  STDnm* load(const std::string& path) const {
    std::string description = path + ".json";
    // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed write
    // is recorded and the run goes on to stgen.
    EXPECT_TRUE(testsupport::write_file(description, json()));
    auto w = run_stgen({"write", description, path});
    EXPECT_EQ(w.exit_status, 0) << w.err;
    // Returning here keeps STDnm_Read away from a file that an earlier run may have left at path.
    if (w.exit_status != 0) return nullptr;
    STDnm* dnm = STDnm_Read(nullptr, nullptr, path.c_str(), 0);
    EXPECT_NE(dnm, nullptr);
    return dnm;
  }

  // Writes the file with stgen into `path`, with `dla` holding the given
  // module files in order (stgen patches each dlo file's offset); false
  // (with a test failure) when stgen refuses.
  bool write_program(const std::string& path, const std::string& dla,
                     const std::vector<std::string>& modules) const {
    std::string description = path + ".json";
    EXPECT_TRUE(testsupport::write_file(description, json()));
    // The order is positional: description, output, dla, then the modules in the caller's order.
    std::vector<std::string> args{"write-program", description, path, dla};
    args.insert(args.end(), modules.begin(), modules.end());
    auto w = run_stgen(args);
    EXPECT_EQ(w.exit_status, 0) << w.err;
    return w.exit_status == 0;
  }

 private:
  // The wide signed parameter keeps a uint32_t flag word positive: with bit 31 set alone it prints
  // 2147483648.
  static std::string num(int64_t v) { return std::to_string(v); }
  static std::string hex(uint64_t v) {
    // The longest result is 20 characters, two quotes, 0x and 16 digits, plus the terminator, so
    // 32 bytes are enough.
    char buf[32];
    gen_snprintf(buf, sizeof buf, "\"0x%I64x\"", v);
    return buf;
  }
  // Records are kept in call order and never sorted here, so the returned index, 0 for a table's
  // first record, is also the position in the JSON array.
  int32_t add(int32_t table, const std::string& record) {
    tables_[table].push_back(record);
    return static_cast<int32_t>(tables_[table].size()) - 1;
  }

  std::map<std::string, std::string> header_;
  std::map<int32_t, int32_t> directory_;
  std::vector<std::string> strings_;
  std::map<std::string, int32_t> offsets_;
  int32_t next_ = 1;
  std::map<int32_t, std::vector<std::string>> tables_;
  // Holds the joined number list without its brackets; an empty vector therefore still produces an
  // empty table.
  std::map<int32_t, std::string> values_;
};

}  // namespace sttest
