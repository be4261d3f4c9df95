// C++ questions about symbols: C++ names, member functions, constructors,
// the class of a name, virtual tables, lambda closures and this, on C++
// modules written by stgen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory/indgen.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/symsearch_support.h"
#include "symtab/var/st_var.h"

namespace {

using Module = sttest::ModuleBuilder;

// Type-Info word: language, basic type and the first qualifier.
uint32_t type_word(int32_t lc, int32_t bt, int32_t tq0 = 0) {
  return static_cast<uint32_t>(lc) << 3 | static_cast<uint32_t>(bt) << 8 |
         static_cast<uint32_t>(tq0) << 16;
}

constexpr uint32_t kMemberFlag = 1u << 7;   // flag byte 1, bit 7
constexpr uint32_t kLambdaFlag = 1u << 16;  // flag byte 3, bit 0
constexpr uint32_t kNestedDecls = 1u << 4;  // .dbg flag: nested declarations listed
constexpr uint32_t kNamedBlocks = 1u << 5;  // .dbg flag: aggregates found by name

constexpr const char* kLambda = "Outer::[lambda(int) (instance 1)]";
constexpr const char* kCallOp = "Outer::[lambda(int) (instance 1)]::operator ()(int)";

// One C++ module: a class with a virtual-table member, a member function
// and a constructor; a lambda closure with an unnamed captured this and its
// call operator; a class template with a member; a C-linkage function.
struct Layout {
  int32_t outer = 0, vptr = 0, method = 0, ctor = 0;
  int32_t lambda = 0, capThis = 0, capX = 0, callOp = 0;
  int32_t tmpl = 0, tmplMethod = 0, cfunc = 0, tmplVar = 0, plainVar = 0;
};

class CppClass : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  sttest::SingleModuleProgram program_;
  Layout l_;

  void load(int32_t version, int32_t language = ST_LC_CPP) {
    Module m(language, kNestedDecls | kNamedBlocks);
    const uint32_t adr = static_cast<uint32_t>(m.aux(ST_AUX_TYPE_INFO, type_word(language, 1)));
    const uint32_t intT = static_cast<uint32_t>(m.aux(ST_AUX_TYPE_INFO, type_word(language, 6)));
    const uint32_t tmplT =
        static_cast<uint32_t>(m.aux(ST_AUX_TYPE_INFO, type_word(language, 6, ST_TQ_TEMPLATE)));
    m.open("m.cpp", 11, 1);
    l_.outer = m.open("Outer", 7, 6, 8);
    l_.vptr = m.sym({.use = "_vptr", .sc = 11, .st = 22});
    l_.method = m.proc("Outer::f");
    l_.ctor = m.proc("Outer::Outer");
    m.close();
    l_.lambda = m.open(kLambda, 7, 6, 8);
    l_.capX = m.sym({.use = "x", .iAux = static_cast<int32_t>(intT), .sc = 11, .st = 9});
    l_.capThis = m.sym({.use = "", .iAux = static_cast<int32_t>(adr), .sc = 11, .st = 9});
    l_.callOp = m.proc(kCallOp);
    m.close();
    l_.tmpl = m.open("Box", 7, 6, 8);
    m.sym({.use = "T", .sc = 11, .st = 32});
    l_.tmplMethod = m.proc("Box::get");
    m.close();
    l_.cfunc = m.proc("cfunc");
    l_.tmplVar = m.sym({.use = "tv", .iAux = static_cast<int32_t>(tmplT), .sc = 2, .st = 1});
    l_.plainVar = m.sym({.use = "pv", .iAux = static_cast<int32_t>(intT), .sc = 2, .st = 1});
    m.close(8);
    // Mangled names differ from use names except for the C-linkage one.
    m.at(l_.method).mangled = "f__5OuterFi";
    m.at(l_.ctor).mangled = "_._5Outer";
    m.at(l_.callOp).mangled = "__cl__L1Fi";
    m.at(l_.tmplMethod).mangled = "get__3BoxFv";
    sttest::DbgDescription d = m.description();
    d.set("version", std::to_string(version));
    d.set("lcMangleStyle", "0");
    const auto proc = [&](int32_t i, const std::string& mangled, uint32_t flags) {
      d.proc({.use = m.at(i).use,
              .mangled = mangled,
              .begin = 0x1000,
              .end = 0x1010,
              .iSym = i,
              .iSymMax = i + 2,
              .flags = flags});
    };
    proc(l_.method, "f__5OuterFi", 0);
    proc(l_.ctor, "_._5Outer", kMemberFlag);
    proc(l_.callOp, "__cl__L1Fi", kMemberFlag | kLambdaFlag);
    proc(l_.tmplMethod, "get__3BoxFv", kMemberFlag);
    proc(l_.cfunc, "", 0);  // same string: C linkage
    program_ = sttest::single_module_program(dir_, d);
    ASSERT_NE(program_.dbg, nullptr);
  }
  void TearDown() override {
    if (program_.table != nullptr) ST_Destroy(program_.table);
  }
  STSym* sym(int32_t i) { return &program_.dbg->syms[i]; }
  STProc* proc(int32_t i) { return ST_ProcFromSym(sym(i)); }
};

TEST(CppNames, LastComponent) {
  struct Case {
    const char* name;
    const char* last;
  };
  const Case cases[] = {
      {"a::b<c::d>::f(x::y)", "f(x::y)"},
      {"f", "f"},
      {"ns::v", "v"},
      {"A::operator[]", "operator[]"},
      {"a::b<c::d", "b<c::d"},  // an unclosed group ends the walk
      {"a::b:c::d", "b:c::d"},  // so does a single colon
      {"x::[lambda(int) (instance 1)]::operator ()", "operator ()"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ST_LastComponentFromName(c.name), c.last) << c.name;
  EXPECT_EQ(ST_LastComponentFromName(nullptr), nullptr);
}

TEST_F(CppClass, CppNamesAndCLinkage) {
  load(39);
  int32_t style = -1;
  EXPECT_STREQ(ST_CppNameFromSym(sym(l_.method), 1, &style), "Outer::f");
  EXPECT_EQ(style, 2);  // the .dnm's style: the module sets none
  EXPECT_STREQ(ST_CppNameFromSym(sym(l_.method), 0, &style), "f__5OuterFi");
  EXPECT_STREQ(ST_CppNameFromProc(proc(l_.ctor), 0, &style), "_._5Outer");
  // A C-linkage procedure has none, symbol or record.
  style = -1;
  EXPECT_EQ(ST_CppNameFromSym(sym(l_.cfunc), 1, &style), nullptr);
  EXPECT_EQ(style, 0);
  EXPECT_EQ(ST_CppNameFromProc(proc(l_.cfunc), 1, &style), nullptr);
  // A non-procedure keeps its name even when both names are one string.
  EXPECT_STREQ(ST_CppNameFromSym(sym(l_.plainVar), 1, &style), "pv");
  EXPECT_EQ(ST_CppNameFromSym(nullptr, 1, &style), nullptr);
}

TEST_F(CppClass, NoCppNamesInCModule) {
  load(39, ST_LC_C);
  int32_t style = -1;
  EXPECT_EQ(ST_CppNameFromSym(sym(l_.method), 1, &style), nullptr);
  EXPECT_EQ(style, 0);
  EXPECT_EQ(ST_IsConstructorProc(proc(l_.ctor)), 0);
  EXPECT_EQ(ST_IsLambdaFunctionSym(sym(l_.callOp)), 0);
  EXPECT_EQ(ST_VptrMemberSymFromSym(sym(l_.outer)), nullptr);
}

TEST_F(CppClass, ConstructorsAndMemberFunctions) {
  load(22);
  // "_._5Outer" is a destructor in the module's mangle style (2).
  EXPECT_EQ(ST_IsCtorOrDtorProc(proc(l_.ctor)), 1);
  EXPECT_EQ(ST_IsConstructorProc(proc(l_.ctor)), 0);
  EXPECT_EQ(ST_IsCtorOrDtorProc(proc(l_.method)), 0);
  EXPECT_EQ(ST_IsConstructorProcFromLine(proc(l_.ctor), -1), 0);
  EXPECT_EQ(ST_IsConstructorProcFromLine(proc(l_.method), 1), 0);
  // Before version 23 the mangled-name shape stands in for a missing flag.
  EXPECT_EQ(ST_IsMemberFunctionProc(proc(l_.method)), 1);
  EXPECT_EQ(ST_IsMemberFunctionProc(proc(l_.ctor)), 1);
  EXPECT_EQ(ST_IsMemberFunctionProc(proc(l_.cfunc)), 0);
}

TEST_F(CppClass, MemberFlagTrustedFromVersion23) {
  load(23);
  EXPECT_EQ(ST_IsMemberFunctionProc(proc(l_.method)), 0);  // no flag
  EXPECT_EQ(ST_IsMemberFunctionProcAnyVersion(proc(l_.method)), 1);
  EXPECT_EQ(ST_IsMemberFunctionProc(proc(l_.ctor)), 1);
  EXPECT_EQ(ST_IsMemberFunctionProc(nullptr), 0);
  EXPECT_EQ(ST_IsClassTemplateMemberProc(proc(l_.tmplMethod)), 1);
  EXPECT_EQ(ST_IsClassTemplateMemberProc(proc(l_.ctor)), 0);  // Outer opens with no parameter
}

TEST_F(CppClass, TemplateTypes) {
  load(39);
  EXPECT_EQ(ST_IsTemplateTypeSym(sym(l_.tmplVar)), 1);
  EXPECT_EQ(ST_IsTemplateTypeSym(sym(l_.plainVar)), 0);
  EXPECT_EQ(ST_IsTemplateTypeSym(sym(l_.outer)), 0);  // a Block-Begin holds no type
  EXPECT_EQ(ST_IsTemplateTypeSym(nullptr), 0);
}

TEST_F(CppClass, ClassOfAName) {
  load(39);
  EXPECT_EQ(ST_ClassSymFromSym(sym(l_.method)), sym(l_.outer));
  EXPECT_EQ(ST_ClassSymFromProc(proc(l_.ctor)), sym(l_.outer));
  EXPECT_EQ(ST_ClassSymFromSym(sym(l_.callOp)), sym(l_.lambda));
  EXPECT_EQ(ST_ClassSymFromSym(sym(l_.plainVar)), nullptr);  // no qualifier
  EXPECT_EQ(ST_ClassSymFromProc(proc(l_.cfunc)), nullptr);
}

// Two namespaces each hold a class Inner: the class of a member function is
// the one around it, which the by-name search alone would miss for the
// second; a namespace around a function is its class too.
TEST(CppClassOfName, EnclosingScopesFirst) {
  testsupport::TempDir dir;
  Module m(ST_LC_CPP, kNestedDecls | kNamedBlocks);
  m.open("m.cpp", ST_ST_FILE_BEGIN, ST_STM_FILE);
  int32_t inner[2] = {};
  int32_t method[2] = {};
  int32_t ns[2] = {};
  int32_t inB = 0;
  const char* names[2] = {"A", "B"};
  for (int32_t k = 0; k < 2; ++k) {
    ns[k] = m.open(names[k], ST_ST_NAMESPACE_BEGIN, ST_STM_NAMESPACE);
    inner[k] = m.open("Inner", ST_ST_BLOCK_BEGIN, ST_STM_CLASS, 8);
    method[k] = m.proc("Inner::f");
    m.at(method[k]).mangled = "f__5InnerFv_" + std::string(names[k]);
    m.close();
    if (k == 1) {
      inB = m.proc("B::h");
      m.at(inB).mangled = "h__1BFv";
    }
    m.close(ST_ST_NAMESPACE_END);
  }
  const int32_t outside = m.proc("B::k");  // outside B: found by name
  m.at(outside).mangled = "k__1BFv";
  m.close();
  sttest::SingleModuleProgram p = sttest::single_module_program(dir, m.description());
  ASSERT_NE(p.dbg, nullptr);
  STSym* syms = p.dbg->syms;
  EXPECT_EQ(ST_ClassSymFromSym(&syms[method[0]]), &syms[inner[0]]);
  EXPECT_EQ(ST_ClassSymFromSym(&syms[method[1]]), &syms[inner[1]]);
  EXPECT_EQ(ST_ClassSymFromSym(&syms[inB]), &syms[ns[1]]);
  EXPECT_EQ(ST_ClassSymFromSym(&syms[outside]), &syms[ns[1]]);
  ST_Destroy(p.table);
}

TEST_F(CppClass, VirtualTablePointer) {
  load(39);
  EXPECT_EQ(ST_VptrMemberSymFromSym(sym(l_.outer)), sym(l_.vptr));
  EXPECT_EQ(ST_VptrMemberSymFromSym(sym(l_.tmpl)), nullptr);
  EXPECT_EQ(ST_VptrMemberSymFromSym(nullptr), nullptr);
}

TEST_F(CppClass, LambdaByNameInVersion39) {
  load(39);
  ASSERT_EQ(ST_IsLambdaClassSym(sym(l_.lambda)), 1);
  // The member left unnamed is the captured this: its type is an address.
  EXPECT_EQ(ST_LambdaThisCaptureSymFromSym(sym(l_.lambda)), sym(l_.capThis));
  EXPECT_EQ(ST_LambdaThisCaptureSymFromSym(sym(l_.outer)), nullptr);
  EXPECT_EQ(ST_IsLambdaFunctionSym(sym(l_.callOp)), 1);
  EXPECT_EQ(ST_IsLambdaFunctionSym(sym(l_.method)), 0);
  EXPECT_EQ(ST_IsLambdaFunctionProc(proc(l_.callOp)), 1);
  EXPECT_EQ(ST_LambdaCallOperatorProcFromSym(sym(l_.lambda)), proc(l_.callOp));
  EXPECT_EQ(ST_LambdaCallOperatorProcFromSym(sym(l_.outer)), nullptr);
}

TEST_F(CppClass, LambdaFlagFromVersion40) {
  load(40);
  // Version 40 decides by scope kind: this class is an ordinary Class.
  EXPECT_EQ(ST_IsLambdaClassSym(sym(l_.lambda)), 0);
  EXPECT_EQ(ST_LambdaThisCaptureSymFromSym(sym(l_.lambda)), nullptr);
  program_.dbg->syms[l_.lambda].stm = ST_STM_LAMBDA_CLASS;
  EXPECT_EQ(ST_IsLambdaClassSym(sym(l_.lambda)), 1);
  EXPECT_EQ(ST_LambdaThisCaptureSymFromSym(sym(l_.lambda)), sym(l_.capThis));
  // With the lambda flag trusted, the record's flag decides, not the name.
  EXPECT_EQ(ST_IsLambdaFunctionSym(sym(l_.callOp)), 1);
  EXPECT_EQ(ST_IsLambdaFunctionProc(proc(l_.ctor)), 0);
  proc(l_.callOp)->flags[2] = 0;
  EXPECT_EQ(ST_IsLambdaFunctionSym(sym(l_.callOp)), 0);
  {
    sttest::FlagScope off(STFLAG_UseLambdaFlag, 0);
    EXPECT_EQ(ST_IsLambdaFunctionSym(sym(l_.callOp)), 1);
    EXPECT_EQ(ST_IsLambdaFunctionProc(proc(l_.callOp)), 1);
  }
}

TEST_F(CppClass, ThisParameter) {
  load(39);
  STVar v;
  ASSERT_EQ(ST_InitVar(&v, program_.table), 0);
  ST_InitSym(&v.asym);
  v.asym.st = ST_ST_PARAM;
  v.typeInfo = type_word(ST_LC_CPP, 0);
  v.asym.useName = ST_MemoryISSFromString("this");
  EXPECT_EQ(ST_IsThisParamFromVar(&v), 1);
  v.typeInfo = type_word(ST_LC_C, 0);
  EXPECT_EQ(ST_IsThisParamFromVar(&v), 0);  // "this" is an ordinary name in C
  v.typeInfo = type_word(ST_LC_CPP, 0);
  v.asym.useName = ST_MemoryISSFromString("This");
  EXPECT_EQ(ST_IsThisParamFromVar(&v), 0);
  v.asym.useName = ST_MemoryISSFromString("this");
  v.asym.st = ST_ST_LOCAL;
  EXPECT_EQ(ST_IsThisParamFromVar(&v), 0);
  EXPECT_EQ(ST_IsThisParamFromVar(nullptr), 0);
}

}  // namespace
