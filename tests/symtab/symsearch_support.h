// One module, described record by record, in a program of its own attached
// to a new symbol table: the fixture of the by-name and member searches.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "dla_support.h"
#include "lookup_support.h"
#include "module_support.h"
#include "symtab/st_dbg.h"
#include "symtab/st_dnm.h"
#include "symtab/st_symtab.h"

namespace sttest {

// A module language `lc` (its file record says the same) with the magic
// the program expects.
inline DbgDescription single_module(int32_t lc) {
  DbgDescription d(module_magic(0), lc);
  d.file({.base = "m.c", .rel = "src/m.c", .language = lc});
  return d;
}

// The module's program: its table, with the module loaded for good; both
// null (with a test failure) when a file cannot be written or read. The
// caller destroys the table.
struct SingleModuleProgram {
  STSymbolTable* table = nullptr;
  STDbg* dbg = nullptr;
};

inline SingleModuleProgram single_module_program(const testsupport::TempDir& dir,
                                                 const DbgDescription& module,
                                                 const DnmDescription& base = DnmDescription()) {
  SingleModuleProgram out;
  const std::string dbgPath = dir.file("m0.o.dbg");
  if (!module.write(dbgPath)) return out;
  DnmDescription dnm = base;
  dnm.dlo({.name = "m0.o", .base = "m0.o", .magic = module_magic(0), .language = 3});
  const std::string path = dir.file("prog.dnm");
  if (!dnm.write_program(path, dir.file("prog.dla"), {dbgPath})) return out;
  out.table = ST_Create(nullptr, 0, nullptr, path.c_str());
  EXPECT_NE(out.table, nullptr);
  if (out.table == nullptr) return out;
  STDnm* d = ST_DnmFromIDnm(out.table, 1);
  out.dbg = d != nullptr ? ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(d, 0)) : nullptr;
  EXPECT_NE(out.dbg, nullptr);
  return out;
}

}  // namespace sttest
