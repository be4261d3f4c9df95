// Cross references of C typedefs that name a structure through a pointer or
// an array, `typedef struct S *S;` in p.c and `typedef struct S S[4];` in
// q.c, and an enumeration through a pointer, `typedef enum E *E;` in s.c,
// where only r.c defines struct S and enum E: the type of the same name is
// the typedef's companion whatever qualifiers the typedef adds, so its
// references in r.c come with the typedef's and its definition is the
// typedef's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/program_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

enum : int32_t { kDef = 3, kRead = 4 };

const char* const kFiles[] = {"p.c", "q.c", "r.c", "s.c"};

// p.c, q.c and s.c: the file, a declaration of the type and the typedef.
enum : int32_t { kFile = 0, kTag, kTagEnd, kTypedef, kFileEnd, kTypedefModuleCount };
// r.c: the file, struct S { int x; }, enum E { A }.
enum : int32_t { kDefS = 1, kDefX, kDefSEnd, kDefE, kDefA, kDefEEnd, kDefFileEnd, kDefModuleCount };

// A Type-Info entry of a C type with one qualifier (none for 0), in the
// in-memory word layout; returns its aux index.
int32_t type_info(sttest::DbgDescription& d, int32_t bt, int32_t tq) {
  return d.aux(ST_AUX_TYPE_INFO, static_cast<uint32_t>(ST_LC_C) << 3 |
                                     static_cast<uint32_t>(bt) << 8 |
                                     static_cast<uint32_t>(tq) << 16);
}

void file_begin(sttest::DbgDescription& d, int32_t k, int32_t count) {
  d.file({.base = kFiles[k], .rel = kFiles[k], .language = ST_LC_C, .iSourceFile = k});
  d.sym({.use = kFiles[k],
         .mangled = kFiles[k],
         .iAux = count,
         .sc = 11,
         .st = ST_ST_FILE_BEGIN,
         .stm = ST_STM_FILE});
}
void file_end(sttest::DbgDescription& d, int32_t k) {
  d.sym({.use = kFiles[k], .iAux = kFile, .sc = 11, .st = ST_ST_END, .stm = ST_STM_FILE});
}
void block(sttest::DbgDescription& d, const char* name, int32_t stm, uint64_t size, int32_t end) {
  d.sym({.use = name,
         .mangled = name,
         .value = size,
         .iAux = end + 1,
         .sc = 11,
         .st = ST_ST_BLOCK_BEGIN,
         .stm = stm});
}
void block_end(sttest::DbgDescription& d, const char* name, int32_t stm, int32_t begin) {
  d.sym({.use = name, .iAux = begin, .sc = 11, .st = ST_ST_END, .stm = stm});
}

// Module k: a declaration of struct or enum `name` and `typedef struct name
// *name;` (tq pointer) or `typedef struct name name[4];` (tq array), the
// typedef read at line `line`.
sttest::DbgDescription typedef_module(int32_t k, const char* name, int32_t stm, int32_t tq,
                                      int32_t line) {
  sttest::DbgDescription d(sttest::module_magic(k), ST_LC_C);
  file_begin(d, k, kTypedefModuleCount);
  block(d, name, stm, 0, kTagEnd);
  block_end(d, name, stm, kTag);
  const int32_t type = type_info(d, stm == ST_STM_ENUM ? ST_BT_ENUM : ST_BT_STRUCT, tq);
  d.aux(ST_AUX_ISYM, kTag);
  if (tq == ST_TQ_ARRAY) {  // [0, 3]
    d.aux(ST_AUX_IAUX, 0xFFFFFFFFu);
    d.aux(ST_AUX_DN, 0);
    d.aux(ST_AUX_DN, 3);
  }
  d.sym({.use = name,
         .mangled = name,
         .iAux = type,
         .sc = 11,
         .st = ST_ST_TYPEDEF,
         .stm = ST_STM_TYPEDEF});
  file_end(d, k);
  d.cross_reference(kTypedef, 0, line, 1, kRead);
  return d;
}

// r.c: struct S defined at line 10 and read at line 11, enum E defined at
// line 20.
sttest::DbgDescription definition_module() {
  sttest::DbgDescription d(sttest::module_magic(2), ST_LC_C);
  file_begin(d, 2, kDefModuleCount);
  block(d, "S", ST_STM_STRUCT, 4, kDefSEnd);
  d.sym({.use = "x",
         .mangled = "x",
         .iAux = type_info(d, ST_BT_INT, 0),
         .sc = 11,
         .st = ST_ST_MEMBER});
  block_end(d, "S", ST_STM_STRUCT, kDefS);
  block(d, "E", ST_STM_ENUM, 4, kDefEEnd);
  d.sym({.use = "A", .mangled = "A", .sc = 11, .st = ST_ST_MEMBER, .stm = ST_STM_ENUM_VAL});
  block_end(d, "E", ST_STM_ENUM, kDefE);
  file_end(d, 2);
  d.cross_reference(kDefS, 0, 10, 8, kDef);
  d.cross_reference(kDefS, 0, 11, 1, kRead);
  d.cross_reference(kDefE, 0, 20, 6, kDef);
  return d;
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

class XrefTypedefs : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDbg* dbg_[4] = {};

  void SetUp() override {
    std::vector<sttest::ProgramModule> modules = {
        {typedef_module(0, "S", ST_STM_STRUCT, ST_TQ_POINTER, 3), ST_LC_C, kFiles[0]},
        {typedef_module(1, "S", ST_STM_STRUCT, ST_TQ_ARRAY, 7), ST_LC_C, kFiles[1]},
        {definition_module(), ST_LC_C, kFiles[2]},
        {typedef_module(3, "E", ST_STM_ENUM, ST_TQ_POINTER, 5), ST_LC_C, kFiles[3]},
    };
    ASSERT_NO_FATAL_FAILURE(sttest::open_program(dir_, modules, &table_, dbg_));
  }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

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

TEST_F(XrefTypedefs, APointerOrArrayTypedefOfATypeFindsTheTypesReferences) {
  // Every typedef of the name in the program and r.c's type of the name;
  // sorted by kind, then file name and line.
  const V structS = {{"r.c", 10, kDef}, {"p.c", 3, kRead}, {"q.c", 7, kRead}, {"r.c", 11, kRead}};
  const struct Case {
    int32_t module;
    V all;
    Ref definition;
  } cases[] = {
      {0, structS, {"r.c", 10, kDef}},                                 // typedef struct S *S
      {1, structS, {"r.c", 10, kDef}},                                 // typedef struct S S[4]
      {3, {{"r.c", 20, kDef}, {"s.c", 5, kRead}}, {"r.c", 20, kDef}},  // typedef enum E *E
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kFiles[c.module]);
    STSym* typedefSym = &dbg_[c.module]->syms[kTypedef];
    ASSERT_EQ(typedefSym->st, ST_ST_TYPEDEF);
    EXPECT_EQ(refs(ST_AllCrossReferenceListFromSym(typedefSym)), c.all);
    STCrossReferenceLocation l;
    const int32_t found = ST_DefinitionFromSym(&l, typedefSym);
    EXPECT_EQ(found, 0);
    if (found == 0) {
      EXPECT_EQ((Ref{file_of(l), l.iLine, l.kind}), c.definition);
    }
    EXPECT_EQ(ST_HasDefinitionFromSym(typedefSym), 1);
  }
}

}  // namespace
