// Descriptors of symbols in a program attached to a symbol table: the
// location relocated through the table's client and the client's fix-up as
// the result, C++ parameter packs, lambda closure classes and the
// null-pointer constant.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/reloc_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/type_module.h"
#include "symtab/var/st_var.h"

namespace {

// Symbol indexes in the order write_module() adds the symbols. The tests index syms[] with these
// numbers and the begin and end symbols refer to one another by them, so a symbol added or moved
// there needs the same change here. SetUp() only compares the total with kCount, which catches a
// missing symbol but not two that were swapped.
enum : int32_t {
  kF = 0,
  kArgs0,
  kArgs1,
  kArgs2,
  kX,
  kEndF,
  kLab,
  kLambda,
  kCap0,
  kCap1,
  kEndLambda,
  kPlain,
  kP0,
  kP1,
  kEndPlain,
  kUnscoped,
  kEndUnscoped,
  kNull,
  kOpt0,  // two optimized-away parameters of one pack
  kOpt1,
  // An ordinary local named l. It stands between the two opt parameters and kOne, so that kOne has
  // no optimized-away parameter next to it.
  kEndOpt,
  kOne,  // an optimized-away parameter of its own
  kCount
};

// The scope before "::" matters: the same closure name without it, at kUnscoped, is not taken for
// a lambda class.
const char* const kLambdaName = "Outer::[lambda(int) (instance 1)]";

// Writes the one-module .dbg that program() attaches. Begin symbols hold the index one past their
// end symbol, end symbols hold the index of their begin. The result is false when the file could
// not be written.
bool write_module(const std::string& path, int32_t language) {
  sttest::TypeModule m(language);
  sttest::DbgDescription& d = m.d;
  d.set("version", "39");
  d.file({.base = "t.cc", .rel = "t.cc", .language = language});
  // f's aux index leads to this entry, one past its end symbol (kEndF + 1 = 6). The return type is
  // added straight after it and its own index is dropped, so it is found by position alone and the
  // two calls must stay in this order.
  int32_t a = m.isym(kEndF + 1);
  m.type_info(ST_BT_INT, {ST_TQ_PROTOTYPE});
  d.sym({.use = "f", .mangled = "_Z1fv", .value = 0x1000, .iAux = a, .sc = 1, .st = 6, .stm = 3});
  const int32_t intTi = m.type_info(ST_BT_INT);
  // Three neighbours with one name and one type are what makes a pack here: the tests expect
  // length 3 and kArgs0 as the first element from whichever of the three they ask.
  for (int32_t i = 0; i < 3; ++i)
    d.sym({.use = "args", .mangled = "args", .iAux = intTi, .sc = 2, .st = ST_ST_PARAM});
  // The value has four different bytes, so the test can check their order as well as their
  // presence in the descriptor's buffer.
  d.sym({.use = "x", .mangled = "x", .value = 0x11223344, .iAux = intTi, .sc = 5, .st = 3});
  // The end address 0x1040 is f's start 0x1000 plus the size 0x40 that program() gives the label.
  d.sym({.use = "f", .value = 0x1040, .iAux = kF, .sc = 1, .st = ST_ST_END, .stm = 3});
  d.sym({.use = "lab", .value = 0x1234, .iAux = -1, .sc = 1, .st = ST_ST_LABEL});
  d.sym({.use = kLambdaName, .value = 8, .iAux = kEndLambda + 1, .sc = 11, .st = 7, .stm = 6});
  d.sym({.use = "cap", .mangled = "cap", .iAux = intTi, .sc = 11, .st = 9});
  d.sym({.use = "cap", .mangled = "cap", .value = 32, .iAux = intTi, .sc = 11, .st = 9});
  d.sym({.use = kLambdaName, .iAux = kLambda, .sc = 11, .st = 8, .stm = 6});
  // Built like the lambda class, with two equally named members at 0 and 32, but with another name
  // and scope kind (stm 5 instead of 6). Its members are therefore no captures, which is the
  // difference the pack and lambda tests look for.
  d.sym({.use = "Plain", .value = 8, .iAux = kEndPlain + 1, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "p", .mangled = "p", .iAux = intTi, .sc = 11, .st = 9});
  d.sym({.use = "p", .mangled = "p", .value = 32, .iAux = intTi, .sc = 11, .st = 9});
  d.sym({.use = "Plain", .iAux = kPlain, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "[lambda(int) (instance 1)]",
         .value = 1,
         .iAux = kEndUnscoped + 1,
         .sc = 11,
         .st = 7,
         .stm = 6});
  d.sym({.use = "[lambda(int) (instance 1)]", .iAux = kUnscoped, .sc = 11, .st = 8, .stm = 6});
  // The constant's type is pointer to void, and its value is left unset in the description.
  a = m.type_info(ST_BT_VOID, {ST_TQ_POINTER});
  d.sym({.use = "nullptr", .iAux = a, .sc = 11, .st = ST_ST_CONSTANT});
  // Like args these two share a name and are neighbours, but they have the storage class of kOne
  // (20) instead of 2.
  for (int32_t i = 0; i < 2; ++i)
    d.sym({.use = "opt", .mangled = "opt", .iAux = intTi, .sc = 20, .st = ST_ST_PARAM});
  d.sym({.use = "l", .mangled = "l", .iAux = intTi, .sc = 2, .st = ST_ST_LOCAL});
  d.sym({.use = "one", .mangled = "one", .iAux = intTi, .sc = 20, .st = ST_ST_PARAM});
  return m.write(path);
}

// A program of that one module, attached to a new table.
STSymbolTable* program(const testsupport::TempDir& dir, int32_t language) {
  const std::string dbg = dir.file("t.o.dbg");
  // The .dbg has to exist before write_program() is given its path. A failure of either step comes
  // back as null, which the callers assert against.
  if (!write_module(dbg, language)) return nullptr;
  sttest::DnmDescription dnm;
  dnm.dlo({.name = "t.o", .base = "t.o", .magic = sttest::module_magic(0), .language = language});
  // Ties address 0x1000 to symbol kF of module 0, the only module of this program.
  dnm.label({.use = "f", .mangle = "_Z1fv", .iDbg = 0, .iSym = kF, .adr = 0x1000, .size = 0x40});
  const std::string path = dir.file("t.dnm");
  if (!dnm.write_program(path, dir.file("t.dla"), {dbg})) return nullptr;
  return ST_Create(nullptr, 0, nullptr, path.c_str());
}

// Takes program header 1 and its dlo file 0, the single one program() adds. Callers release the
// table only and never this pointer.
STDbg* module_of(STSymbolTable* table) {
  return ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(ST_DnmFromIDnm(table, 1), 0));
}

// A client that moves addresses and answers the fix-up with a count of its
// calls.
struct FixupClient : sttest::MovingClient {
  int32_t fixups = 0;
  // Replaces the table's varFixup entry. The lambda captures nothing and gets back to its object
  // through d, so the cast holds only while the data registered with the table belongs to a
  // FixupClient. The counter is raised before it is added: the first call answers 41, the second
  // 42. Starting above 40 keeps these answers apart from the plain results -1, 0 and 1.
  FixupClient() {
    table.varFixup = [](uint64_t d, STVar*) {
      auto* c = static_cast<FixupClient*>(self(d));
      return 40 + ++c->fixups;
    };
  }
};

// Opens the C++ program with a FixupClient attached. GoogleTest builds a new fixture for each
// test, so the fix-up count starts at 0 every time. TearDown() destroys the table while the client
// and the directory, both members, still exist.
class VarFromSymTable : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Set before SetUp() opens the program, since members are constructed first. The check on the
  // lambda's captures runs with this flag at 1.
  sttest::FlagScope captures_{STFLAG_HandleParamPackCaptures, 1};
  STSymbolTable* table_ = nullptr;
  STDbg* dbg_ = nullptr;
  FixupClient client_;

  void SetUp() override {
    table_ = program(dir_, ST_LC_CPP);
    ASSERT_NE(table_, nullptr);
    dbg_ = module_of(table_);
    ASSERT_NE(dbg_, nullptr);
    ASSERT_EQ(dbg_->symCount, kCount);
    // Attached only after the module has been loaded, so the recorded calls and the fix-up count
    // come from the tests' own builds.
    ST_SetClient(table_, &client_.table, client_.data());
  }
  void TearDown() override {
    // TearDown() also runs when an assertion in SetUp() has failed, and the table may then be
    // null.
    if (table_ != nullptr) ST_Destroy(table_);
  }
  STSym* sym(int32_t i) { return &dbg_->syms[i]; }
  // Clears the descriptor, then describes symbol i with typedefs expanded and declarations
  // resolved (the two trailing ones). With the client attached, a successful build returns the
  // fix-up's answer instead of 0.
  int32_t build(STVar* var, int32_t i) {
    std::memset(var, 0, sizeof *var);
    return ST_VarFromSym(var, nullptr, sym(i), 1, 1);
  }
};

// The order of the builds is part of the test: each one calls the fix-up once, so the results run
// 41, 42, 43. Another build in between would shift the numbers after it.
TEST_F(VarFromSymTable, LocationsAreRelocatedAndTheFixupAnswers) {
  STVar v;
  EXPECT_EQ(build(&v, kLab), 41);
  EXPECT_EQ(v.symTab, table_);
  EXPECT_EQ(v.asym.value, 0x1234u + client_.delta);
  EXPECT_EQ(build(&v, kF), 42);
  EXPECT_EQ(v.asym.value, 0x1000u + client_.delta);
  // An absolute parameter keeps its value in the buffer, unrelocated.
  EXPECT_EQ(build(&v, kX), 43);
  EXPECT_EQ(v.asym.value, 0x11223344u);
  // 0x11223344 with its lowest byte first; the fifth byte has to stay zero behind the four of the
  // int.
  const uint8_t low[5] = {0x44, 0x33, 0x22, 0x11, 0};
  EXPECT_EQ(std::memcmp(v.value, low, sizeof low), 0);
  // Three builds but two entries: the label and the procedure, both of storage class 1, went
  // through the client, and x did not.
  const std::vector<std::string> calls{"relocate sc 1", "relocate sc 1"};
  EXPECT_EQ(client_.calls, calls);
}

TEST_F(VarFromSymTable, ParameterPacks) {
  testsupport::MessageLog log;
  for (int32_t i : {kArgs0, kArgs1, kArgs2}) {
    STVar v;
    // The exact answer depends on how many builds came before, so only the fix-up's range above 40
    // is checked.
    ASSERT_GT(build(&v, i), 40) << i;
    EXPECT_EQ(ST_IsParamPackElementFromVar(&v, 0), 1) << i;
    EXPECT_EQ(ST_IsParamPackElementFromVar(&v, 1), 0) << i;
    EXPECT_EQ(ST_IsArrayFromVar(&v), 1) << i;  // a pack reads as an array
    int32_t length = 0;
    EXPECT_EQ(ST_ParamPackFromVar(&v, &length), sym(kArgs0)) << i;
    EXPECT_EQ(length, 3) << i;
    // Marks the descriptor as the whole pack instead of one element. The second argument chooses
    // which is accepted: 0 wants an unmarked descriptor, 1 a marked one, and 2 accepts this marked
    // one too. That is why the answers for 0 and 1 swap.
    v.varFlags2 |= ST_VARF2_PARAM_PACK;
    EXPECT_EQ(ST_IsParamPackElementFromVar(&v, 0), 0) << i;
    EXPECT_EQ(ST_IsParamPackElementFromVar(&v, 1), 1) << i;
    EXPECT_EQ(ST_IsParamPackElementFromVar(&v, 2), 1) << i;
  }
  // Optimized away, a pack element still belongs to its pack.
  for (int32_t i : {kOpt0, kOpt1, kOne}) {
    STVar v;
    build(&v, i);
    // All three have storage class 20, yet only kOne may carry the flag. For the two opt
    // parameters membership in a pack comes first and the flag stays clear.
    EXPECT_EQ((v.varFlags & ST_VARF_OPTIMIZED_AWAY) != 0, i == kOne) << i;
  }
  STVar x;
  build(&x, kX);
  EXPECT_EQ(ST_IsParamPackElementFromVar(&x, 0), 0);
  EXPECT_EQ(ST_IsArrayFromVar(&x), 0);
  // Starts at 0 to show that the call writes it: a symbol outside any pack gives no first element
  // but still a length of 1.
  int32_t length = 0;
  EXPECT_EQ(ST_ParamPackFromVar(&x, &length), nullptr);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(ST_ParamPackFromSym(sym(kArgs2), &length), sym(kArgs0));
  EXPECT_EQ(length, 3);

  // Captures of a lambda form packs; members of any other class are
  // reported when they look like one.
  EXPECT_EQ(ST_IsParamPackElementSym(sym(kCap0)), 1);
  // Must come before the query on kP0: the log accumulates, and that query adds the message
  // compared below while still answering 1.
  EXPECT_EQ(log.size(), 0u) << log.joined();
  EXPECT_EQ(ST_IsParamPackElementSym(sym(kP0)), 1);
  EXPECT_EQ(log.joined(), "3:<libst>: non-capture treated as parameter pack");
}

TEST_F(VarFromSymTable, LambdaClasses) {
  EXPECT_EQ(ST_IsLambdaClassSym(sym(kLambda)), 1);
  EXPECT_EQ(ST_IsLambdaClassSym(sym(kUnscoped)), 0);  // no scope before it
  EXPECT_EQ(ST_IsLambdaClassSym(sym(kPlain)), 0);
  EXPECT_EQ(ST_IsLambdaClassSym(sym(kCap0)), 0);
  // Asked from the second capture, so the search has to pass the first one to reach the class. The
  // class symbol itself is no member and gives null further down.
  EXPECT_EQ(ST_LambdaClassSymFromMember(sym(kCap1)), sym(kLambda));
  EXPECT_EQ(ST_LambdaClassSymFromMember(sym(kP0)), nullptr);
  EXPECT_EQ(ST_LambdaClassSymFromMember(sym(kLambda)), nullptr);
  EXPECT_EQ(ST_IsLambdaClassSym(nullptr), 0);
  // From version 40 the scope kind alone decides.
  dbg_->version = 40;
  EXPECT_EQ(ST_IsLambdaClassSym(sym(kLambda)), 0);
  dbg_->version = 39;
}

// Runs each name through a real module of version 39, where the name still counts; from version 40
// it would not be looked at.
TEST(LambdaNames, ShapesOfClosureClassNames) {
  struct Case {
    const char* name;
    int32_t lambda;
  };
  // The accepted names also show that none, one or two spaces may stand between the two groups,
  // and that the scope may itself hold brackets, templates or parameter lists.
  const Case cases[] = {
      {"Outer::[lambda(int) (instance 1)]", 1},
      {"ns::Outer<int>::f(char)::[lambda(int, char)  (instance 12)]", 1},
      {"a::[lambda() (instance 2)]", 1},
      {"a::[x]::[lambda()(instance 2)]", 1},
      {"[lambda(int) (instance 1)]", 0},             // no scope
      {"Outer::[lambda(int) (copy 1)]", 0},          // not an instance
      {"Outer::[lambda(int)]", 0},                   // no second group
      {"Outer::[lambda(int) (instance 1)]x", 0},     // the group does not end the name
      {"Outer:[lambda(int) (instance 1)]", 0},       // a single colon
      {"Outer<int::[lambda(int) (instance 1)]", 0},  // a group that does not close
      {"Outer::[other(int) (instance 1)]", 0},
      {"Outer::f", 0},
  };
  const int32_t n = static_cast<int32_t>(std::size(cases));
  sttest::TypeModule m(ST_LC_CPP);
  m.d.set("version", "39");
  m.d.file({.base = "t.cc", .rel = "t.cc", .language = ST_LC_CPP});
  // Case i takes two symbols, begin at 2i and end at 2i + 1. For i = 3 that is 6 and 7: the begin
  // points past the pair to 8, the end back to 6. The check below therefore reads syms[2 * i].
  for (int32_t i = 0; i < n; ++i) {
    m.d.sym({.use = cases[i].name, .iAux = 2 * i + 2, .sc = 11, .st = 7, .stm = 6});
    m.d.sym({.use = cases[i].name, .iAux = 2 * i, .sc = 11, .st = 8, .stm = 6});
  }
  testsupport::TempDir dir;
  const std::string path = dir.file("l.dbg");
  ASSERT_TRUE(m.write(path));
  // Read without a symbol table, so the module belongs to the test and is released with
  // STDbg_Free().
  STDbg* dbg = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
  ASSERT_NE(dbg, nullptr);
  for (int32_t i = 0; i < n; ++i)
    EXPECT_EQ(ST_IsLambdaClassSym(&dbg->syms[2 * i]), cases[i].lambda) << cases[i].name;
  STDbg_Free(dbg);
}

TEST(NullPointerConstant, OnlyInCppTables) {
  // The two programs differ only in the language given to the module and its dlo entry, so the
  // differing answer below can come from nothing else.
  for (int32_t language : {int32_t{ST_LC_CPP}, int32_t{ST_LC_C}}) {
    testsupport::TempDir dir;
    STSymbolTable* table = program(dir, language);
    ASSERT_NE(table, nullptr);
    STDbg* dbg = module_of(table);
    ASSERT_NE(dbg, nullptr);
    STVar v;
    std::memset(&v, 0, sizeof v);
    // No client is attached here, so a successful build returns 0 and not a fix-up count.
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, &dbg->syms[kNull], 1, 1), 0);
    EXPECT_EQ(ST_IsNullPtrConstantFromVar(&v), language == ST_LC_CPP ? 1 : 0) << language;
    // Without the value-set bit the descriptor no longer holds a known constant, and the answer is
    // 0 in C++ as well.
    v.typeInfo &= ~ST_TI_VALUE_SET;
    EXPECT_EQ(ST_IsNullPtrConstantFromVar(&v), 0);
    ST_Destroy(table);
  }
  EXPECT_EQ(ST_IsNullPtrConstantFromVar(nullptr), 0);
}

}  // namespace

namespace {

// Module a only declares (its dlo-file flag 0 is set): an external it takes
// from module b, a weak procedure nothing defines, a declaration without a
// weak label and a weak external nothing defines (no address). Module b
// defines the external and a procedure.
enum : int32_t { kAV = 0, kAWeak, kADecl, kAWeakData, kACount };
// Module b's symbols in the order they are written; kBCount doubles as the end of the procedure's
// symbol range.
enum : int32_t { kBV = 0, kBProc, kBProcEnd, kBCount };

// Gives v different types and locations in the two modules, int at 0x10 in a and double at 0x20 in
// b, so a test can tell which module supplied which part. Module b is not written when a fails.
bool write_declaring_modules(const testsupport::TempDir& dir) {
  sttest::TypeModule a(ST_LC_C, sttest::module_magic(0));
  a.d.file({.base = "a.c", .rel = "a.c", .language = 0});
  int32_t t = a.type_info(ST_BT_INT);
  a.d.sym({.use = "v", .mangled = "v", .value = 0x10, .iAux = t, .sc = 2, .st = ST_ST_EXTERN});
  a.d.sym({.use = "wk", .mangled = "wk", .sc = 1, .st = ST_ST_PROCEDURE_DECLARATION});
  a.d.sym({.use = "nd", .mangled = "nd", .sc = 1, .st = ST_ST_PROCEDURE_DECLARATION});
  a.d.sym({.use = "wd",
           .mangled = "wd",
           .link = "wd",
           .value = 0xFFFFFFFF,
           .iAux = t,
           .sc = 2,
           .st = ST_ST_EXTERN});
  sttest::TypeModule b(ST_LC_C, sttest::module_magic(1));
  b.d.file({.base = "b.c", .rel = "b.c", .iProc = 0, .iProcMax = 1, .language = 0});
  // Aux indexes belong to one module, so t has to be taken again from b before b's symbols use it.
  t = b.type_info(ST_BT_DOUBLE);
  b.d.sym({.use = "v", .mangled = "v", .value = 0x20, .iAux = t, .sc = 2, .st = ST_ST_EXTERN});
  b.d.sym({.use = "f", .mangled = "f", .value = 0x100, .sc = 1, .st = ST_ST_PROC_BEGIN});
  b.d.sym({.use = "f", .value = 0x120, .iAux = kBProc, .sc = 1, .st = 8});
  b.d.proc({.use = "f", .begin = 0x100, .end = 0x120, .iSym = kBProc, .iSymMax = kBCount});
  return a.write(dir.file("a.o.dbg")) && b.write(dir.file("b.o.dbg"));
}

// SetUp() writes the two .dbg files once; a test then calls open(), repeatedly if it likes, to put
// a new program header over the same modules. a_ and b_ are good only after open() has succeeded.
class VarFromSymDefinitions : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDbg* a_ = nullptr;
  STDbg* b_ = nullptr;

  void SetUp() override { ASSERT_TRUE(write_declaring_modules(dir_)); }
  // The program of the two modules, its .dnm header holding `kind` in the
  // byte after the C++ styles and `last` in the last reserved byte.
  void open(int32_t kind, int32_t last) {
    // Destroys the table of an earlier open(), since table_ is about to be overwritten.
    close();
    sttest::DnmDescription dnm;
    dnm.set("reservedByte5", std::to_string(kind));
    dnm.set("reservedByte7", std::to_string(last));
    dnm.dlo({.name = "a.o",
             .base = "a.o",
             .magic = sttest::module_magic(0),
             .language = 0,
             .flags = 1});
    dnm.dlo({.name = "b.o", .base = "b.o", .magic = sttest::module_magic(1), .language = 0});
    // Names symbol 0 of module 1 as the definition of v; this leads from a's declaration to b's
    // type.
    dnm.label({.use = "v", .mangle = "v", .iDbg = 1, .iSym = 0, .sc = ST_SC_DATA, .llc = 11});
    // Bit 3 is what sets wk and wd apart from nd, which the tests treat as not weak.
    dnm.label({.use = "wk", .mangle = "wk", .llc = 11, .flags = 1u << 3});
    dnm.label({.use = "nd", .mangle = "nd", .llc = 11});
    // Points back at module a's own declaration, so following the label leads to no definition
    // elsewhere.
    dnm.label({.use = "wd",
               .mangle = "wd",
               .link = "wd",
               .iDbg = 0,
               .iSym = kAWeakData,
               .sc = ST_SC_DATA,
               .llc = 11,
               .flags = 1u << 3});
    const std::string path = dir_.file("p.dnm");
    ASSERT_TRUE(
        dnm.write_program(path, dir_.file("p.dla"), {dir_.file("a.o.dbg"), dir_.file("b.o.dbg")}));
    table_ = ST_Create(nullptr, 0, nullptr, path.c_str());
    ASSERT_NE(table_, nullptr);
    a_ = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(ST_DnmFromIDnm(table_, 1), 0));
    ASSERT_NE(a_, nullptr);
    ASSERT_EQ(a_->symCount, kACount);
    b_ = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(ST_DnmFromIDnm(table_, 1), 1));
    ASSERT_NE(b_, nullptr);
    ASSERT_EQ(b_->symCount, kBCount);
  }
  void close() {
    if (table_ != nullptr) ST_Destroy(table_);
    // Cleared so that TearDown() after an explicit close() does not destroy the table twice.
    table_ = nullptr;
  }
  void TearDown() override { close(); }
};

TEST_F(VarFromSymDefinitions, AnExternalTakesTheTypeOfItsDefinition) {
  // A failed assertion inside open() leaves only open(); this wrapper ends the test as well,
  // before a_ is used.
  ASSERT_NO_FATAL_FAILURE(open(3, 0));
  STVar v;
  std::memset(&v, 0, sizeof v);
  ASSERT_EQ(ST_VarFromSym(&v, nullptr, &a_->syms[kAV], 1, 1), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_DOUBLE);
  EXPECT_NE(v.asym.dbg, a_);
  EXPECT_EQ(v.asym.value, 0x10u);  // the declaration's own location
  EXPECT_EQ(v.asym.sc, 2);
  // Without resolving, the declaration describes itself.
  std::memset(&v, 0, sizeof v);
  ASSERT_EQ(ST_VarFromSym(&v, nullptr, &a_->syms[kAV], 1, 0), 0);
  EXPECT_EQ(ST_BtFromVar(&v), ST_BT_INT);
  EXPECT_EQ(v.asym.dbg, a_);
}

// Weak symbols nothing defines are told by the .dnm header's kind, the byte
// after the C++ styles; the last reserved byte says nothing about them.
TEST_F(VarFromSymDefinitions, WeakSymbolsFollowTheHeadersKind) {
  // The same number 3 is placed once in each byte. Code that read the last reserved byte instead
  // of the kind would get both rows wrong.
  const struct Header {
    int32_t kind, last;
    bool weak;
  } headers[] = {{3, 0, true}, {0, 3, false}};
  for (const Header& h : headers) {
    SCOPED_TRACE(testing::Message() << "kind " << h.kind << ", last byte " << h.last);
    ASSERT_NO_FATAL_FAILURE(open(h.kind, h.last));
    // Created after open(), so messages from loading the program do not enter the comparison.
    testsupport::MessageLog log;
    STVar v;
    // A known weak procedure gives 1 with a level 5 message, which callers can tell from the error
    // -1 at level 3.
    EXPECT_EQ(ST_VarFromSym(&v, nullptr, &a_->syms[kAWeak], 1, 1), h.weak ? 1 : -1);
    EXPECT_EQ(log.joined(),
              h.weak ? "5:<libst>: wk is a nonexistent weak procedure."
                     : "3:<libst>: [ST_VarFromSym]: stProcDeclaration without linklabel cannot be "
                       "a var");
    log.clear();
    // A declaration whose label is not weak is no variable either way.
    EXPECT_EQ(ST_VarFromSym(&v, nullptr, &a_->syms[kADecl], 1, 1), -1);
    EXPECT_EQ(log.joined(),
              "3:<libst>: [ST_VarFromSym]: stProcDeclaration without linklabel cannot be a var");
    // An undefined weak external's missing address reads 0; any other
    // external keeps what it holds.
    std::memset(&v, 0, sizeof v);
    ASSERT_EQ(ST_VarFromSym(&v, nullptr, &a_->syms[kAWeakData], 1, 1), 0);
    gadr address;
    gadr_from_u64(&address, v.asym.value);
    if (h.weak) {
      EXPECT_EQ(v.asym.value, 0u);
    } else {
      EXPECT_TRUE(gadr_is_invalid(&address)) << v.asym.value;
    }
    // Follows the header's kind as well: the symbol is the same in both rounds, and only the first
    // calls it a nonexistent weak one.
    EXPECT_EQ(ST_IsNonexistentWeakFromVar(&v, nullptr, &a_->syms[kAWeakData]), h.weak ? 1 : 0);
    // In the second round this is 0 and not 3, which shows which byte is returned. Module b's
    // procedure leads to the same header.
    EXPECT_EQ(ST_DnmHeaderByteFromVar(&v), h.kind);
    EXPECT_EQ(ST_DnmHeaderByteFromProc(&b_->procs[0]), h.kind);
  }
}

}  // namespace
