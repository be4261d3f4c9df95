// A program of a few described modules, as the cross-reference tests build
// it: each module's .dbg written by stgen, the .dnm naming them (with each
// module's one source file, where it has one) and the .dla holding them,
// and the symbol table opened on it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child.h"
#include "symtab/dla_support.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/module_support.h"
#include "symtab/table/st_symtab.h"

namespace sttest {

struct ProgramModule {
  DbgDescription dbg;
  int32_t language;
  // The module's one source file, its top-level one, full name
  // "/src/FILE"; none where empty.
  std::string file{};
};

// Writes module k as DIR/m<k>.o.dbg and the program DIR/prog.dnm (its dlo
// file k named m<k>.o, with module_magic(k)) and DIR/prog.dla, opens the
// table on it into *table (the caller destroys it) and sets dbgs[k] to
// module k's debug information. A step that fails fails the test fatally:
// call it under ASSERT_NO_FATAL_FAILURE.
inline void open_program(const testsupport::TempDir& dir, const std::vector<ProgramModule>& modules,
                         STSymbolTable** table, STDbg** dbgs) {
  std::vector<std::string> paths;
  DnmDescription dnm;
  int32_t files = 0;
  for (size_t i = 0; i < modules.size(); ++i) {
    const ProgramModule& m = modules[i];
    const int32_t k = static_cast<int32_t>(i);
    const std::string name = "m" + std::to_string(k) + ".o";
    paths.push_back(dir.file(name + ".dbg"));
    ASSERT_TRUE(m.dbg.write(paths.back()));
    dnm.dlo({.name = name,
             .base = name,
             .magic = module_magic(k),
             .iTop = m.file.empty() ? -1 : files,
             .language = m.language,
             .flags = (1u << 5) | (1u << 7)});
    if (m.file.empty()) continue;
    dnm.source_file({.base = m.file,
                     .rel = m.file,
                     .full = "/src/" + m.file,
                     .iDbg = k,
                     .iFile = 0,
                     .language = m.language});
    ++files;
  }
  const std::string path = dir.file("prog.dnm");
  ASSERT_TRUE(dnm.write_program(path, dir.file("prog.dla"), paths));
  *table = ST_Create(nullptr, 0, nullptr, path.c_str());
  ASSERT_NE(*table, nullptr);
  STDnm* d = ST_DnmFromIDnm(*table, 1);
  ASSERT_NE(d, nullptr);
  for (size_t k = 0; k < modules.size(); ++k) {
    dbgs[k] = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(d, static_cast<int32_t>(k)));
    ASSERT_NE(dbgs[k], nullptr);
  }
}

}  // namespace sttest
