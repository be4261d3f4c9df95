// Helpers of the symbol-table tests: real .dnm files written by stgen from a
// small description, and a client that records every callback it receives.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/tables/gadr.h"
#include "stgen_run.h"
#include "support/child.h"
#include "support/files.h"
#include "symtab/common/st_base.h"
#include "symtab/table/st_symtab.h"

namespace sttest {

// A target address from a number.
inline gadr adr(uint64_t v) {
  gadr a;
  gadr_from_u64(&a, v);
  return a;
}

// Sets one of the library's debug flags for a scope and puts back the value
// it had.
class FlagScope {
 public:
  FlagScope(int32_t number, int32_t value) : number_(number) {
    ST_InitDebugFlagNames();
    saved_ = st_debug_flag_values[number];
    ST_SetDebugFlagFNumber(number, value);
  }
  ~FlagScope() { ST_SetDebugFlagFNumber(number_, saved_); }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  int32_t number_;
  int32_t saved_ = 0;
};

// What a generated .dnm varies in; everything else is a fixed version-43
// header without tables beyond strings, attributes and dlo files.
struct DnmShape {
  int32_t addressMode = 2;
  int32_t headerFlags = 0;
  int32_t updateFlag = 0;
  uint32_t executableTime = 1700000000;
  std::string magic = "..bof.prog..prog.dnm..00000020..00000000";
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<int32_t> dloLanguages;
  // Strings placed first in table 0 (the first at offset 1, each after the
  // previous one's NUL), records of table 2 that replace those dloLanguages
  // makes, and further tables as ",\"n\":[...]".
  std::vector<std::string> leadingStrings;
  std::string dloRecords;
  std::string extraTables;
};

inline std::string json_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes `path` with stgen; fails the test when stgen refuses.
inline void write_dnm(const std::string& path, const DnmShape& shape) {
  std::vector<std::string> strings{""};
  std::vector<int32_t> offsets{0};
  int32_t next = 1;
  auto add = [&](const std::string& s) {
    strings.push_back(s);
    offsets.push_back(next);
    next += static_cast<int32_t>(s.size()) + 1;
    return offsets.back();
  };
  std::string attributes, dlos;
  for (const std::string& s : shape.leadingStrings) add(s);
  for (const auto& [name, value] : shape.attributes) {
    int32_t n = add(name);
    int32_t v = add(value);
    attributes += std::string(attributes.empty() ? "" : ",") + "{\"name\":" + std::to_string(n) +
                  ",\"value\":" + std::to_string(v) + "}";
  }
  for (int32_t language : shape.dloLanguages)
    dlos += std::string(dlos.empty() ? "" : ",") +
            "{\"name\":0,\"baseName\":0,\"path\":0,\"magic\":0,\"replacedMagic\":0,"
            "\"iTopLevelSourceFile\":-1,\"iLibrary\":-1,\"objectFileBaseName\":0,"
            "\"timeStamp\":0,\"offset\":\"0x0\",\"language\":" +
            std::to_string(language) + ",\"flags\":0}";
  if (!shape.dloRecords.empty()) dlos = shape.dloRecords;
  std::string table0;
  for (const std::string& s : strings) table0 += (table0.empty() ? "" : ",") + json_quoted(s);
  std::string json =
      "{\"compress\":0,\"header\":{\"version\":43,\"magic\":" + json_quoted(shape.magic) +
      ",\"origMagic\":" + json_quoted(shape.magic) +
      ",\"updateMagic\":null,\"updateOrigMagic\":null,\"addressMode\":" +
      std::to_string(shape.addressMode) +
      ",\"endianFlag\":1,\"runTimeRelocationFlag\":0,\"programFlagA\":1,\"updateFlag\":" +
      std::to_string(shape.updateFlag) +
      ",\"selfUpdateFlag\":0,\"textAddressA\":\"0x1000\",\"textAddressB\":\"0xffffffffffffffff\","
      "\"reservedByte1\":0,\"objectModuleFormat\":1,\"objectModuleType\":2,\"reservedByte2\":0,"
      "\"storedOverlapFlag\":0,\"programFlagB\":0,\"programFlagC\":0,\"labelSectionNumberFlag\":1,"
      "\"bytesPerTextAddressUnit\":1,\"bytesPerDataAddressUnit\":1,\"reservedByte3\":0,"
      "\"reservedByte4\":0,\"crossReferenceFlag\":0,\"strictFlag\":0,\"cppAbiStyle\":1,"
      "\"cppMangleStyle\":2,\"reservedByte5\":0,\"executableTimeStamp\":" +
      std::to_string(shape.executableTime) +
      ",\"firstUpdateLinkedDloFile\":0,\"firstUpdateLinkedLinkLabel\":0,"
      "\"storedTextLabelCount\":0,\"encodingType\":0,\"headerFlags\":" +
      std::to_string(shape.headerFlags) +
      ",\"reservedByte6\":0,\"reservedByte7\":0,\"reservedWord3\":0,\"reservedWord4\":0},"
      "\"directory\":{},\"tables\":{\"0\":[" +
      table0 + "]" + (attributes.empty() ? "" : ",\"30\":[" + attributes + "]") +
      (dlos.empty() ? "" : ",\"2\":[" + dlos + "]") + shape.extraTables + "}}";
  std::string description = path + ".json";
  ASSERT_TRUE(testsupport::write_file(description, json));
  auto w = run_stgen({"write", description, path});
  ASSERT_EQ(w.exit_status, 0) << w.err;
}

// Sets a file's modification time through touch -d.
inline void touch_time(const std::string& path, const std::string& when) {
  auto t = testsupport::run_child("/usr/bin/touch", {"touch", "-d", when, path});
  ASSERT_EQ(t.exit_status, 0) << t.err;
}

// A client that records every callback as one line of text.
struct RecordingClient {
  STClient table{};
  std::vector<std::string> calls;
  int32_t systemResult = 0;

  static RecordingClient* self(uint64_t data) {
    return reinterpret_cast<RecordingClient*>(static_cast<uintptr_t>(data));
  }
  uint64_t data() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }

  RecordingClient() {
    STClient_InitDefault(&table);
    table.reportCorruption = [](uint64_t d, STSymbolTable*, int32_t code, void*, const char* m) {
      self(d)->calls.push_back("corrupt " + std::to_string(code) + " " + m);
      return 0;
    };
    table.system = [](uint64_t d, const char* command, const char* output) {
      self(d)->calls.push_back(std::string("system ") + command + " > " +
                               (output != nullptr ? output : "-"));
      return self(d)->systemResult;
    };
    table.symbolTableFree = [](uint64_t d, STSymbolTable*) {
      self(d)->calls.push_back("free");
      return 0;
    };
    table.dnmAttachNotify = [](uint64_t d, STSymbolTable*, STDnm* dnm, int32_t detaching,
                               int32_t phase) {
      self(d)->calls.push_back(std::string(detaching != 0 ? "detach " : "attach ") +
                               std::to_string(phase) + " slot " + std::to_string(dnm->iDnm));
      return 0;
    };
  }
};

}  // namespace sttest
