// Programs with module debug information: each module's .dbg made by stgen
// from the committed full41 description with its own stamp and procedure
// names, the .dla written by stgen with those .dbg files as members, and the
// .dnm whose dlo files name them by offset.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "symtab/symtab_support.h"

namespace sttest {

struct ModuleShape {
  std::string base;   // member and dlo-file base name
  int32_t flags = 0;  // dlo-file flags as the description's word
};

struct Program {
  std::string dnm, dla;
  std::vector<uint64_t> offsets;  // where each module's .dbg begins
  std::vector<std::string> dbgs;  // the module files
};

inline std::string stgen_path() { return std::string(VANTREL_TOOLS_DIR) + "/stgen"; }

// The stamp module k carries (and its dlo file names).
inline std::string module_magic(int32_t k) {
  return "..bof.m" + std::to_string(k) + ".o..m.c..00000010..00000000";
}

// The two procedure names of module k: "mNNx" and "pNNx" (kept at the
// length of the names they replace, so every string offset stays).
inline std::string proc_name(int32_t k, int32_t which) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02dx", which == 0 ? 'm' : 'p', k % 100);
  return buf;
}

inline void replace_once(std::string* s, const std::string& from, const std::string& to) {
  size_t at = s->find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s->replace(at, from.size(), to);
}

// Writes dir/<base> for module k.
inline void write_module(const std::string& path, int32_t k) {
  std::string json = testsupport::read_file(std::string(VANTREL_SOURCE_DIR) +
                                            "/tests/symtab/data/dbg/full41.json");
  replace_once(&json, "\"..bof.main.o..main.c..00000010..00000000\"", json_quoted(module_magic(k)));
  replace_once(&json, "\"main\",", "\"" + proc_name(k, 0) + "\",");
  replace_once(&json, "\"puts\",", "\"" + proc_name(k, 1) + "\",");
  ASSERT_TRUE(testsupport::write_file(path + ".json", json));
  auto w = run_stgen({"write-dbg", path + ".json", path});
  ASSERT_EQ(w.exit_status, 0) << w.err;
}

// The .dnm description of modules (dlo file k names module k) with the
// "Dlo Files / Offset" index `byOffset` when it is not empty.
inline DnmShape program_shape(const std::vector<ModuleShape>& modules,
                              const std::vector<int32_t>& byOffset,
                              const std::vector<uint64_t>& offsets = {}) {
  DnmShape shape;
  int32_t next = 1;
  std::string records;
  for (size_t k = 0; k < modules.size(); ++k) {
    const int32_t base = next;
    shape.leadingStrings.push_back(modules[k].base);
    next += static_cast<int32_t>(modules[k].base.size()) + 1;
    const int32_t magic = next;
    shape.leadingStrings.push_back(module_magic(static_cast<int32_t>(k)));
    next += static_cast<int32_t>(module_magic(static_cast<int32_t>(k)).size()) + 1;
    records += std::string(records.empty() ? "" : ",") + "{\"name\":" + std::to_string(base) +
               ",\"baseName\":" + std::to_string(base) +
               ",\"path\":0,\"magic\":" + std::to_string(magic) +
               ",\"replacedMagic\":0,\"iTopLevelSourceFile\":-1,\"iLibrary\":-1,"
               "\"objectFileBaseName\":0,\"timeStamp\":0,\"offset\":\"" +
               std::to_string(k < offsets.size() ? offsets[k] : 0) +
               "\",\"language\":1,\"flags\":" + std::to_string(modules[k].flags) + "}";
  }
  shape.dloRecords = records;
  if (!byOffset.empty()) {
    std::string index;
    for (int32_t i : byOffset) index += (index.empty() ? "" : ",") + std::to_string(i);
    shape.extraTables = ",\"17\":[" + index + "]";
  }
  return shape;
}

inline void write_modules(const std::string& dir, const std::vector<ModuleShape>& modules,
                          Program* out) {
  out->dbgs.clear();
  for (size_t k = 0; k < modules.size(); ++k) {
    out->dbgs.push_back(dir + "/" + modules[k].base);
    write_module(out->dbgs.back(), static_cast<int32_t>(k));
  }
}

// Writes dir/<name>.dnm and dir/<name>.dla with stgen: member k of the .dla
// is module k, and stgen patches dlo file k's offset to it.
inline void write_program(const std::string& dir, const std::string& name,
                          const std::vector<ModuleShape>& modules,
                          const std::vector<int32_t>& byOffset, Program* out) {
  out->dnm = dir + "/" + name + ".dnm";
  out->dla = dir + "/" + name + ".dla";
  write_modules(dir, modules, out);
  write_dnm(out->dnm, program_shape(modules, byOffset));
  std::vector<std::string> args{"write-program", out->dnm + ".json", out->dnm, out->dla};
  for (const std::string& dbg : out->dbgs) args.push_back(dbg);
  auto w = run_stgen(args);
  ASSERT_EQ(w.exit_status, 0) << w.err;
  out->offsets.clear();
  for (size_t start = 0; start < w.out.size();) {
    size_t end = w.out.find('\n', start);
    if (end == std::string::npos) end = w.out.size();
    out->offsets.push_back(std::stoull(w.out.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(out->offsets.size(), modules.size());
}

// Member data offsets of a common-form ar archive, by walking its headers.
inline std::vector<std::pair<std::string, uint64_t>> ar_members(const std::string& path) {
  std::vector<std::pair<std::string, uint64_t>> out;
  std::string bytes = testsupport::read_file(path);
  size_t at = 8;
  while (at + 60 <= bytes.size()) {
    std::string name = bytes.substr(at, 16);
    name = name.substr(0, name.find_first_of("/ "));
    uint64_t size = std::stoull(bytes.substr(at + 48, 10));
    out.emplace_back(name, at + 60);
    at += 60 + size + (size & 1);
  }
  return out;
}

}  // namespace sttest

namespace sttest {

// The same program with the .dla made by GNU ar from the modules in
// `memberOrder`; the dlo files' offsets are found by walking its headers.
inline void write_program_with_ar(const std::string& dir, const std::string& name,
                                  const std::vector<ModuleShape>& modules,
                                  const std::vector<int32_t>& memberOrder,
                                  const std::vector<int32_t>& byOffset, Program* out) {
  out->dnm = dir + "/" + name + ".dnm";
  out->dla = dir + "/" + name + ".dla";
  write_modules(dir, modules, out);
  std::vector<std::string> args{"ar", "rcD", out->dla};
  for (int32_t k : memberOrder) args.push_back(out->dbgs[static_cast<size_t>(k)]);
  auto a = testsupport::run_child("/usr/bin/ar", args);
  ASSERT_EQ(a.exit_status, 0) << a.err;
  out->offsets.assign(modules.size(), 0);
  for (const auto& [member, at] : ar_members(out->dla))
    for (size_t k = 0; k < modules.size(); ++k)
      if (modules[k].base == member) out->offsets[k] = at;
  write_dnm(out->dnm, program_shape(modules, byOffset, out->offsets));
}

}  // namespace sttest
