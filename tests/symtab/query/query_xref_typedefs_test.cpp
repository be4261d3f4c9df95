// Cross references of C typedefs that name a structure through a pointer or
// an array, `typedef struct S *S;` in p.c and `typedef struct S S[4];` in
// q.c, and an enumeration through a pointer, `typedef enum E *E;` in s.c,
// where only r.c defines struct S and enum E: the type of the same name is
// the typedef's companion whatever qualifiers the typedef adds, so its
// references in r.c come with the typedef's and its definition is the
// typedef's. The same holds for a typedef of every enumeration basic type,
// not only the plain enum's.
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

// Module k's one file, `name`, holding `count` symbols with its end.
void file_begin(sttest::DbgDescription& d, const char* name, int32_t k, int32_t count) {
  d.file({.base = name, .rel = name, .language = ST_LC_C, .iSourceFile = k});
  d.sym({.use = name,
         .mangled = name,
         .iAux = count,
         .sc = 11,
         .st = ST_ST_FILE_BEGIN,
         .stm = ST_STM_FILE});
}
void file_end(sttest::DbgDescription& d, const char* name) {
  d.sym({.use = name, .iAux = kFile, .sc = 11, .st = ST_ST_END, .stm = ST_STM_FILE});
}
void file_begin(sttest::DbgDescription& d, int32_t k, int32_t count) {
  file_begin(d, kFiles[k], k, count);
}
void file_end(sttest::DbgDescription& d, int32_t k) { file_end(d, kFiles[k]); }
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

class XrefProgram : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDbg* dbg_[4] = {};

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
  // The typedef's references with its companion's, and its definition.
  void expect_references(STSym* typedefSym, const V& all, const Ref& definition) {
    ASSERT_EQ(typedefSym->st, ST_ST_TYPEDEF);
    EXPECT_EQ(refs(ST_AllCrossReferenceListFromSym(typedefSym)), all);
    STCrossReferenceLocation l;
    const int32_t found = ST_DefinitionFromSym(&l, typedefSym);
    EXPECT_EQ(found, 0);
    if (found == 0) {
      EXPECT_EQ((Ref{file_of(l), l.iLine, l.kind}), definition);
    }
    EXPECT_EQ(ST_HasDefinitionFromSym(typedefSym), 1);
  }
};

class XrefTypedefs : public XrefProgram {
 protected:
  void SetUp() override {
    std::vector<sttest::ProgramModule> modules = {
        {typedef_module(0, "S", ST_STM_STRUCT, ST_TQ_POINTER, 3), ST_LC_C, kFiles[0]},
        {typedef_module(1, "S", ST_STM_STRUCT, ST_TQ_ARRAY, 7), ST_LC_C, kFiles[1]},
        {definition_module(), ST_LC_C, kFiles[2]},
        {typedef_module(3, "E", ST_STM_ENUM, ST_TQ_POINTER, 5), ST_LC_C, kFiles[3]},
    };
    ASSERT_NO_FATAL_FAILURE(sttest::open_program(dir_, modules, &table_, dbg_));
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
    expect_references(&dbg_[c.module]->syms[kTypedef], c.all, c.definition);
  }
}

// A typedef of each enumeration basic type, as its own type and through a
// pointer: `typedef enum E33 E33;`, `typedef enum E33p *E33p;` and so on
// after declarations of the enumerations in t.c, read at line 100 + i;
// e.c defines each at line 10 + i.
struct EnumTypedef {
  int32_t bt, tq;
  std::string name;
};
std::vector<EnumTypedef> enum_typedefs() {
  std::vector<EnumTypedef> out;
  for (int32_t bt : {ST_BT_ENUM, ST_BT_ENUM1, ST_BT_ENUM2, ST_BT_ENUM8, ST_BT_SENUM1, ST_BT_SENUM2,
                     ST_BT_SENUM, ST_BT_SENUM8})
    for (int32_t tq : {0, static_cast<int32_t>(ST_TQ_POINTER)})
      out.push_back({bt, tq, "E" + std::to_string(bt) + (tq != 0 ? "p" : "")});
  return out;
}

// t.c: per typedef i, the enumeration's declaration at 1 + 3i, its end and
// the typedef at 3 + 3i.
int32_t typedef_sym(size_t i) { return 3 + 3 * static_cast<int32_t>(i); }
sttest::DbgDescription enum_typedefs_module(const std::vector<EnumTypedef>& typedefs) {
  sttest::DbgDescription d(sttest::module_magic(0), ST_LC_C);
  const int32_t count = 2 + 3 * static_cast<int32_t>(typedefs.size());
  file_begin(d, "t.c", 0, count);
  for (size_t i = 0; i < typedefs.size(); ++i) {
    const EnumTypedef& t = typedefs[i];
    const int32_t tag = typedef_sym(i) - 2;
    block(d, t.name.c_str(), ST_STM_ENUM, 0, tag + 1);
    block_end(d, t.name.c_str(), ST_STM_ENUM, tag);
    const int32_t type = type_info(d, t.bt, t.tq);
    if (ST_HasTypeSymBt(t.bt) != 0) d.aux(ST_AUX_ISYM, static_cast<uint32_t>(tag));
    d.sym({.use = t.name,
           .mangled = t.name,
           .iAux = type,
           .sc = 11,
           .st = ST_ST_TYPEDEF,
           .stm = ST_STM_TYPEDEF});
  }
  file_end(d, "t.c");
  for (size_t i = 0; i < typedefs.size(); ++i)
    d.cross_reference(typedef_sym(i), 0, 100 + static_cast<int32_t>(i), 1, kRead);
  return d;
}

// e.c: per typedef i, `enum Ei { Ai };` from 1 + 3i, defined at line 10 + i.
sttest::DbgDescription enum_definitions_module(const std::vector<EnumTypedef>& typedefs) {
  sttest::DbgDescription d(sttest::module_magic(1), ST_LC_C);
  const int32_t count = 2 + 3 * static_cast<int32_t>(typedefs.size());
  file_begin(d, "e.c", 1, count);
  for (size_t i = 0; i < typedefs.size(); ++i) {
    const std::string& name = typedefs[i].name;
    const int32_t begin = 1 + 3 * static_cast<int32_t>(i);
    block(d, name.c_str(), ST_STM_ENUM, 4, begin + 2);
    d.sym({.use = "A" + name,
           .mangled = "A" + name,
           .sc = 11,
           .st = ST_ST_MEMBER,
           .stm = ST_STM_ENUM_VAL});
    block_end(d, name.c_str(), ST_STM_ENUM, begin);
  }
  file_end(d, "e.c");
  for (size_t i = 0; i < typedefs.size(); ++i)
    d.cross_reference(1 + 3 * static_cast<int32_t>(i), 0, 10 + static_cast<int32_t>(i), 6, kDef);
  return d;
}

class XrefEnumTypedefs : public XrefProgram {
 protected:
  const std::vector<EnumTypedef> typedefs_ = enum_typedefs();

  void SetUp() override {
    std::vector<sttest::ProgramModule> modules = {
        {enum_typedefs_module(typedefs_), ST_LC_C, "t.c"},
        {enum_definitions_module(typedefs_), ST_LC_C, "e.c"},
    };
    ASSERT_NO_FATAL_FAILURE(sttest::open_program(dir_, modules, &table_, dbg_));
  }
};

TEST_F(XrefEnumTypedefs, ATypedefOfAnyEnumerationTypeFindsTheEnumerationsReferences) {
  for (size_t i = 0; i < typedefs_.size(); ++i) {
    SCOPED_TRACE(typedefs_[i].name);
    const int32_t line = 10 + static_cast<int32_t>(i);
    expect_references(&dbg_[0]->syms[typedef_sym(i)],
                      {{"e.c", line, kDef}, {"t.c", 100 + static_cast<int32_t>(i), kRead}},
                      {"e.c", line, kDef});
  }
}

}  // namespace
