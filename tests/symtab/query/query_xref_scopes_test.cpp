// Cross references of names that several modules declare each on their
// own: a C structure that two files define differently (the definition of
// a file's own type comes from that file), and C++ namespaces of one last
// name nested in different chains (only the namespace of the whole chain
// is the same namespace).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symtab/dbg/st_names.h"
#include "symtab/dla_support.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/module_support.h"
#include "symtab/program_support.h"
#include "symtab/query/st_query.h"
#include "symtab/symsearch_support.h"
#include "symtab/table/st_symtab.h"

namespace {

enum : int32_t { kDecl = 1, kDef = 3, kRead = 4, kOther = 8 };

// a.c and b.c each define their own struct S; struct F is defined in a.c
// and only declared in b.c.
enum : int32_t { kS = 1, kF = 3 };

// c.cc: namespace app { namespace v2 { namespace detail {} } } and
// namespace lib { namespace v2 { namespace detail {} } }.
enum : int32_t { kApp = 1, kAppV2, kAppDetail, kLib = 7, kLibV2, kLibDetail };
// d.cc: app::v2::detail again, then namespace "lib::v2" { namespace
// detail {} }, the outer name written qualified.
enum : int32_t { kDApp = 1, kDAppV2, kDAppDetail, kDLibV2 = 7, kDLibDetail };

const char* const kFiles[] = {"a.c", "b.c", "c.cc", "d.cc"};

// Module k of the program in language lc: its one file is source file k.
sttest::ModuleBuilder module(int32_t k, int32_t lc) {
  sttest::DbgDescription d(sttest::module_magic(k), lc);
  d.file({.base = kFiles[k], .rel = kFiles[k], .language = lc, .iSourceFile = k});
  return sttest::ModuleBuilder(d);
}

// A cross reference of symbol iSym of the module's first file.
struct Xref {
  int32_t iSym, line, col, kind;
};

// Closes the module's file and gives its description with `refs`.
sttest::DbgDescription finished(sttest::ModuleBuilder& m, const std::vector<Xref>& refs) {
  m.close();
  sttest::DbgDescription d = m.description();
  for (const Xref& r : refs) d.cross_reference(r.iSym, 0, r.line, r.col, r.kind);
  return d;
}

sttest::DbgDescription c_module(int32_t k) {
  sttest::ModuleBuilder m = module(k, ST_LC_C);
  m.open(kFiles[k], ST_ST_FILE_BEGIN, ST_STM_FILE);
  m.open("S", ST_ST_BLOCK_BEGIN, ST_STM_STRUCT, k == 0 ? 4 : 8);
  m.close();
  m.open("F", ST_ST_BLOCK_BEGIN, ST_STM_STRUCT, 4);
  m.close();
  if (k == 0) return finished(m, {{kS, 10, 8, kDef}, {kF, 11, 8, kDef}});
  return finished(m, {{kS, 20, 8, kDef}, {kS, 21, 1, kRead}, {kF, 5, 8, kDecl}});
}

// Opens the namespaces of `chain` one inside the other and closes them.
void nest(sttest::ModuleBuilder& m, std::vector<const char*> chain) {
  for (const char* name : chain) m.open(name, ST_ST_NAMESPACE_BEGIN, ST_STM_NAMESPACE);
  for (size_t i = 0; i < chain.size(); ++i) m.close(ST_ST_NAMESPACE_END);
}

sttest::DbgDescription cpp_module(int32_t k) {
  sttest::ModuleBuilder m = module(k, ST_LC_CPP);
  m.open(kFiles[k], ST_ST_FILE_BEGIN, ST_STM_FILE);
  nest(m, {"app", "v2", "detail"});
  if (k == 2)
    nest(m, {"lib", "v2", "detail"});
  else
    nest(m, {"lib::v2", "detail"});
  if (k == 2) return finished(m, {{kAppDetail, 30, 11, kOther}, {kLibDetail, 40, 11, kOther}});
  return finished(m, {{kDAppDetail, 60, 11, kOther}, {kDLibDetail, 50, 11, kOther}});
}

struct Ref {
  std::string file;
  int32_t line, kind;
  bool operator==(const Ref&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Ref& r) {
  return o << r.file << ":" << r.line << " k" << r.kind;
}
using V = std::vector<Ref>;

class XrefScopes : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDbg* dbg_[4] = {};

  void SetUp() override {
    std::vector<sttest::ProgramModule> modules;
    for (int32_t k = 0; k < 2; ++k) modules.push_back({c_module(k), ST_LC_C, kFiles[k]});
    for (int32_t k = 2; k < 4; ++k) modules.push_back({cpp_module(k), ST_LC_CPP, kFiles[k]});
    ASSERT_NO_FATAL_FAILURE(sttest::open_program(dir_, modules, &table_, dbg_));
  }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  STSym* sym(int32_t k, int32_t i) { return &dbg_[k]->syms[i]; }
  std::string file_of(const STCrossReferenceLocation& l) {
    const STSourceFile* f = ST_SourceFileFromIDnmAndISourceFile(table_, l.iDnm, l.iSourceFile);
    return f != nullptr ? ST_BaseNameFromSourceFile(f) : "?";
  }
  V refs(STCrossReferenceList* list) {
    V out;
    if (list == nullptr) return out;
    for (int32_t i = 0; i < list->count; ++i) {
      const auto* l = static_cast<STCrossReferenceLocation*>(ST_ListElementGet(list, i));
      out.push_back({file_of(*l), l->iLine, l->kind});
    }
    STList_Free(list);
    return out;
  }
};

TEST_F(XrefScopes, ATypesDefinitionIsSearchedInItsOwnModuleFirst) {
  const struct Case {
    int32_t module, iSym;
    Ref definition;
  } cases[] = {
      {0, kS, {"a.c", 10, kDef}},
      {1, kS, {"b.c", 20, kDef}},  // not a.c's struct S, earlier in the table
      {1, kF, {"a.c", 11, kDef}},  // only declared here: another file's definition
      {0, kF, {"a.c", 11, kDef}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kFiles[c.module]) + " " + std::to_string(c.iSym));
    STCrossReferenceLocation l;
    ASSERT_EQ(ST_DefinitionFromSym(&l, sym(c.module, c.iSym)), 0);
    EXPECT_EQ((Ref{file_of(l), l.iLine, l.kind}), c.definition);
    EXPECT_EQ(ST_HasDefinitionFromSym(sym(c.module, c.iSym)), 1);
  }
  // The list search still gathers every module's type of the name.
  EXPECT_EQ(refs(ST_AllCrossReferenceListFromSym(sym(1, kS))),
            (V{{"a.c", 10, kDef}, {"b.c", 20, kDef}, {"b.c", 21, kRead}}));
}

TEST_F(XrefScopes, NamespacesMatchByTheirWholeChain) {
  const struct Case {
    int32_t module, iSym;
    V expected;
  } cases[] = {
      {2, kLibDetail, {{"c.cc", 40, kOther}, {"d.cc", 50, kOther}}},
      {2, kAppDetail, {{"c.cc", 30, kOther}, {"d.cc", 60, kOther}}},
      {3, kDLibDetail, {{"c.cc", 40, kOther}, {"d.cc", 50, kOther}}},
      {3, kDAppDetail, {{"c.cc", 30, kOther}, {"d.cc", 60, kOther}}},
      {2, kLibV2, {}},  // lib::v2 has no references of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kFiles[c.module]) + " " + std::to_string(c.iSym));
    EXPECT_EQ(refs(ST_AllCrossReferenceListFromSym(sym(c.module, c.iSym))), c.expected);
  }
}

}  // namespace
