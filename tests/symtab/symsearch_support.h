// One module, described record by record, in a program of its own attached
// to a new symbol table: the fixture of the by-name and member searches.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dla_support.h"
#include "lookup_support.h"
#include "module_support.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/table/st_symtab.h"

namespace sttest {

// A module language `lc` (its file record says the same) with the magic
// the program expects.
inline DbgDescription single_module(int32_t lc) {
  DbgDescription d(module_magic(0), lc);
  d.file({.base = "m.c", .rel = "src/m.c", .language = lc});
  return d;
}

// A module built symbol by symbol: close() gives a scope's begin and end
// symbols their index fields, so the layouts below read like the file.
class ModuleBuilder {
 public:
  explicit ModuleBuilder(int32_t lc, uint32_t flagWord = 0) : d_(single_module(lc)) {
    d_.set("producerProperties", std::to_string(flagWord));
  }
  // Symbols added to a module described so far (header and file records).
  explicit ModuleBuilder(DbgDescription base) : d_(std::move(base)) {}
  int32_t sym(DbgSymRec r) {
    if (r.mangled.empty()) r.mangled = r.use;
    syms_.push_back(r);
    return static_cast<int32_t>(syms_.size()) - 1;
  }
  // A begin symbol; close() sets its index field.
  int32_t open(const std::string& name, int32_t st, int32_t stm, uint64_t value = 0,
               int32_t sc = 11) {
    const int32_t i = sym({.use = name, .value = value, .sc = sc, .st = st, .stm = stm});
    open_.push_back(i);
    return i;
  }
  int32_t close(int32_t st = 8) {
    const int32_t b = open_.back();
    open_.pop_back();
    const DbgSymRec& begin = syms_[static_cast<size_t>(b)];
    const int32_t e = sym(
        {.use = begin.use, .mangled = "-", .iAux = b, .sc = begin.sc, .st = st, .stm = begin.stm});
    syms_[static_cast<size_t>(b)].iAux = e + 1;
    return e;
  }
  // A procedure begin whose aux entry holds the index past its end, and
  // its end.
  int32_t proc(const std::string& name) {
    const int32_t i = sym({.use = name,
                           .value = 0x1000,
                           .iAux = static_cast<int32_t>(aux_.size()),
                           .sc = 1,
                           .st = 6,
                           .stm = 3});
    sym({.use = name, .mangled = "-", .iAux = i, .sc = 1, .st = 8, .stm = 3});
    aux_.push_back({ST_AUX_ISYM, static_cast<uint32_t>(i + 2)});
    return i;
  }
  int32_t aux(int32_t type, uint32_t word) {
    aux_.push_back({type, word});
    return static_cast<int32_t>(aux_.size()) - 1;
  }
  void set_aux(int32_t i, uint32_t word) { aux_[static_cast<size_t>(i)].second = word; }
  DbgSymRec& at(int32_t i) { return syms_[static_cast<size_t>(i)]; }
  DbgDescription description() const {
    DbgDescription d = d_;
    for (const auto& [type, word] : aux_) d.aux(type, word);
    for (const auto& r : syms_) d.sym(r);
    return d;
  }

 private:
  DbgDescription d_;
  std::vector<DbgSymRec> syms_;
  std::vector<int32_t> open_;
  std::vector<std::pair<int32_t, uint32_t>> aux_;
};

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
