// Descriptors completed from definitions elsewhere: forward-declared types,
// arrays declared without bounds, relocation of globals with undefined weak
// symbols left at 0, address values, link-label descriptors and the smaller
// operations of the same family. Real two-module C programs from stgen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/tables/gadr.h"
#include "support/files.h"
#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dla_support.h"
#include "symtab/lookup_support.h"
#include "symtab/module_support.h"
#include "symtab/query/st_query.h"
#include "symtab/reloc_support.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

using sttest::DbgDescription;
using sttest::DnmDescription;

// Module a.o (C):
//   0 S (struct declaration, size 0, mangled "S")   1 end S
//   2 p (extern, pointer to S, 0x8000)
//   3 anonymous struct (size 8)   4 end   5 Anon_t (typedef naming 3)
//   6 v (extern of the anonymous struct, 0x8010)
//   7 arr (extern int[], bounds unknown, 0x9000)
//   8 wf (extern weak function, address 0)   9 nolab (extern, no label)
//  10 unnamed struct declaration   11 end   12 Fwd_t (typedef naming 13)
//  13 unnamed struct (size 4)   14 end
//  15 ns (namespace)   16 end ns   17 nsa (alias of ns)   18 using nsa
//  19, 20 aliases of each other   21 using 19
//  22 counter (static int, 0x8100)   23 r (register int)
//  24 fn (extern function, 0x1100, defined)
// Module b.o (C):
//   0 S (struct, size 8)   1 a (int member)   2 end S   3 arr (int[10], 0x9000)
enum : int32_t {
  // These are positions in the order of the d.sym calls of the two writers. The aux entries, the
  // block ends and the labels in def_dnm refer to symbols by them, so a new symbol is easiest to
  // add at the end of its module.
  kA_S = 0,
  kA_p = 2,
  kA_anon = 3,
  kA_Anon_t = 5,
  kA_v = 6,
  kA_arr = 7,
  kA_wf = 8,
  kA_nolab = 9,
  kA_fwd = 10,
  kA_Fwd_t = 12,
  kA_fwdDef = 13,
  kA_ns = 15,
  kA_nsa = 17,
  kA_using = 18,
  kA_cycleUsing = 21,
  kA_counter = 22,
  kA_r = 23,
  kA_fn = 24,
  kB_S = 0,
  kB_a = 1,
  kB_arr = 3,
};

// A Type-Info word in memory form: basic type, language C, tq0 and tq1.
uint32_t type_info(int32_t bt, int32_t tq0 = 0, int32_t tq1 = 0) {
  // The basic type starts at bit 8 and the two qualifiers take four bits each, from bits 16 and
  // 20; a larger tq0 would run into tq1. The language field is not filled here: described() adds
  // it.
  return static_cast<uint32_t>(bt) << 8 | static_cast<uint32_t>(tq0) << 16 |
         static_cast<uint32_t>(tq1) << 20;
}

bool write_module_a(const std::string& path) {
  // The same module_magic(0) goes into the a.o entry of def_dnm, so the two must be changed
  // together.
  DbgDescription d(sttest::module_magic(0), ST_LC_C);
  d.file({.base = "a.c", .rel = "src/a.c", .language = ST_LC_C});
  // The aux entries are written before the symbols because each symbol needs the index of its
  // Type-Info word. The entries that belong to the word, such as the index of the struct, have to
  // follow it directly.
  const int32_t pAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_STRUCT, ST_TQ_POINTER));
  d.aux(ST_AUX_ISYM, kA_S);
  const int32_t anonTypedefAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_STRUCT));
  d.aux(ST_AUX_ISYM, kA_anon);
  const int32_t vAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_STRUCT));
  d.aux(ST_AUX_ISYM, kA_anon);
  const int32_t arrAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_INT, ST_TQ_ARRAY));
  d.aux(ST_AUX_IAUX, 0xFFFFFFFFu);
  d.aux(ST_AUX_DN, 0);
  // The upper bound is stored as all ones and read back as -1. With the lower bound 0 this stands
  // for int[] without a known length.
  d.aux(ST_AUX_DN, 0xFFFFFFFFu);
  const int32_t wfAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_INT, ST_TQ_FUNCTION));
  const int32_t fwdTypedefAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_STRUCT));
  d.aux(ST_AUX_ISYM, kA_fwdDef);
  const int32_t intAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_INT));

  // The size 0 makes this S a mere declaration. The S of b.o with the same mangled name has the
  // size 8 and is the one that the resolver is expected to find.
  d.sym({.use = "S", .mangled = "S", .value = 0, .iAux = 2, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "S", .iAux = kA_S, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "p", .mangled = "p", .link = "p", .value = 0x8000, .iAux = pAux, .sc = 2, .st = 1});
  d.sym({.value = 8, .iAux = 5, .sc = 11, .st = 7, .stm = 5});
  d.sym({.iAux = kA_anon, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "Anon_t", .mangled = "Anon_t", .iAux = anonTypedefAux, .sc = 11, .st = 10});
  d.sym({.use = "v", .mangled = "v", .link = "v", .value = 0x8010, .iAux = vAux, .sc = 2, .st = 1});
  d.sym({.use = "arr", .mangled = "arr", .value = 0x9000, .iAux = arrAux, .sc = 2, .st = 1});
  d.sym({.use = "wf", .mangled = "wf", .link = "wf", .value = 0, .iAux = wfAux, .sc = 1, .st = 1});
  // No link name is given, and def_dnm has no label for it either. The relocation tests need an
  // Extern in just this state.
  d.sym({.use = "nolab", .mangled = "nolab", .value = 0x8020, .iAux = intAux, .sc = 2, .st = 1});
  // The typedef for this unnamed declaration stands two places on, at index 12, right after the
  // end symbol, and names the struct at 13. The resolver tests depend on that distance.
  d.sym({.value = 0, .iAux = 12, .sc = 11, .st = 7, .stm = 5});
  d.sym({.iAux = kA_fwd, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "Fwd_t", .mangled = "Fwd_t", .iAux = fwdTypedefAux, .sc = 11, .st = 10});
  d.sym({.value = 4, .iAux = 15, .sc = 11, .st = 7, .stm = 5});
  d.sym({.iAux = kA_fwdDef, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "ns", .mangled = "ns", .iAux = 17, .sc = 11, .st = 25, .stm = 2});
  d.sym({.use = "ns", .iAux = kA_ns, .sc = 11, .st = 26, .stm = 2});
  d.sym({.use = "nsa", .mangled = "nsa", .iAux = kA_ns, .sc = 11, .st = 29});
  d.sym({.use = "nsa", .iAux = kA_nsa, .sc = 11, .st = 27});
  // x1 names symbol 20 and x2 names symbol 19, which closes a loop. A search that follows aliases
  // without a limit would not end here.
  d.sym({.use = "x1", .iAux = 20, .sc = 11, .st = 29});
  d.sym({.use = "x2", .iAux = 19, .sc = 11, .st = 29});
  d.sym({.use = "x1", .iAux = 19, .sc = 11, .st = 27});
  d.sym(
      {.use = "counter", .mangled = "counter", .value = 0x8100, .iAux = intAux, .sc = 2, .st = 2});
  d.sym({.use = "r", .mangled = "r", .value = 5, .iAux = intAux, .sc = 4, .st = 4});
  d.sym({.use = "fn",
         .mangled = "fn",
         .link = "fn",
         .value = 0x1100,
         .iAux = wfAux,
         .sc = 1,
         .st = 1});
  return d.write(path);
}

bool write_module_b(const std::string& path) {
  DbgDescription d(sttest::module_magic(1), ST_LC_C);
  d.file({.base = "b.c", .rel = "src/b.c", .language = ST_LC_C});
  const int32_t intAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_INT));
  const int32_t arrAux = d.aux(ST_AUX_TYPE_INFO, type_info(ST_BT_INT, ST_TQ_ARRAY));
  d.aux(ST_AUX_IAUX, 0xFFFFFFFFu);
  d.aux(ST_AUX_DN, 0);
  // The bounds 0 to 9 make ten ints, 40 bytes, which agrees with the size of the label arr in
  // def_dnm.
  d.aux(ST_AUX_DN, 9);
  d.sym({.use = "S", .mangled = "S", .value = 8, .iAux = 3, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "a", .mangled = "a", .value = 0, .iAux = intAux, .sc = 11, .st = 9});
  d.sym({.use = "S", .iAux = kB_S, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "arr",
         .mangled = "arr",
         .link = "arr",
         .value = 0x9000,
         .iAux = arrAux,
         .sc = 2,
         .st = 1});
  return d.write(path);
}

// The .dnm: header kind 3 (undefined weak labels were left out at link
// time), labels of p, v, arr (defined in b), the weak wf and counter, two
// labels without module symbol, and the user type S defined in b.
DnmDescription def_dnm() {
  DnmDescription d;
  // This byte holds the kind of program. ST_IsNonexistentWeakFromVar is expected to say no when it
  // is 0, so the tests of weak symbols left at 0 depend on the 3.
  d.set("reservedByte5", "3");
  d.dlo({.name = "a.o", .base = "a.o", .magic = sttest::module_magic(0), .language = ST_LC_C});
  d.dlo({.name = "b.o", .base = "b.o", .magic = sttest::module_magic(1), .language = ST_LC_C});
  d.label({.use = "p",
           .mangle = "p",
           .link = "p",
           .iDbg = 0,
           .iSym = kA_p,
           .adr = 0x8000,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1});
  d.label({.use = "v",
           .mangle = "v",
           .link = "v",
           .iDbg = 0,
           .iSym = kA_v,
           .adr = 0x8010,
           .size = 8,
           .sc = ST_SC_DATA,
           .llc = 1});
  // The label leads to the definition in b.o, module 1, although a.o declares arr too. A
  // descriptor made from the label therefore has the bounds 0 to 9.
  d.label({.use = "arr",
           .mangle = "arr",
           .link = "arr",
           .iDbg = 1,
           .iSym = kB_arr,
           .adr = 0x9000,
           .size = 40,
           .sc = ST_SC_DATA,
           .llc = 1});
  // The class Undefined, the address 0 and flag bit 3 together mark a weak symbol that was not
  // found. The tests take these marks away one at a time.
  d.label({.use = "wf",
           .mangle = "wf",
           .link = "wf",
           .iDbg = 0,
           .iSym = kA_wf,
           .adr = 0,
           .sc = ST_SC_TEXT,
           .llc = ST_LLC_UNDEFINED,
           .flags = 1u << 3});
  d.label({.use = "counter",
           .mangle = "counter",
           .iDbg = 0,
           .iSym = kA_counter,
           .adr = 0x8100,
           .size = 4,
           .sc = ST_SC_DATA,
           .llc = 1,
           .flags = 1});
  d.label({.use = "fn",
           .mangle = "fn",
           .link = "fn",
           .iDbg = 0,
           .iSym = kA_fn,
           .adr = 0x1100,
           .size = 0x20,
           .sc = ST_SC_TEXT,
           .llc = ST_LLC_PROCEDURE});
  // Neither a module nor a symbol is given for this label and the next, so a descriptor can be
  // built from the label alone.
  d.label({.use = "here", .mangle = "here", .adr = 0x1234, .sc = ST_SC_TEXT, .llc = ST_LLC_LABEL});
  d.label({.use = "gone", .mangle = "gone", .sc = ST_SC_TEXT, .llc = ST_LLC_UNDEFINED});
  d.type({.use = "S", .mangled = "S", .iDbg = 1, .iSym = kB_S, .size = 8});
  // The 4 is the position of counter among the labels, counted from 0: p, v, arr, wf, counter. A
  // label put in before it changes this number.
  d.values(STDNM_STATIC_LABELS, {4});
  return d;
}

// Writes both modules and the program that links them, loads them into a fresh symbol table for
// each test and keeps pointers to the two loaded modules. Most tests build a descriptor with
// described() and call one completion step on it; the later ones run the whole symbol reader.
class VarDefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string a = dir_.file("a.o.dbg"), b = dir_.file("b.o.dbg");
    ASSERT_TRUE(write_module_a(a));
    ASSERT_TRUE(write_module_b(b));
    const std::string path = dir_.file("prog.dnm");
    ASSERT_TRUE(def_dnm().write_program(path, dir_.file("prog.dla"), {a, b}));
    table_ = ST_Create(nullptr, 0, nullptr, path.c_str());
    ASSERT_NE(table_, nullptr);
    dnm_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(dnm_, nullptr);
    a_ = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(dnm_, 0));
    b_ = ST_DbgFromDloFile(STDnm_DloFileFromIDloFile(dnm_, 1));
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    // Reading the program sets the address mode once the debug flags are
    // initialised (by whichever test ran first); these cases take all ones
    // in 32 bits as the missing address.
    saved_mode_ = gadr_set_mode(GADR_MODE_32BIT);
  }
  void TearDown() override {
    // SetUp may have stopped before the table existed. In that case saved_mode_ still holds its
    // initial value, which is a valid mode to set.
    if (table_ != nullptr) ST_Destroy(table_);
    gadr_set_mode(saved_mode_);
  }

  // This is the loaded module's own symbol, not a copy. A test that writes through the pointer
  // changes what later calls see, which is why the tests put the old value back.
  STSym* a(int32_t i) { return STDbg_SymFromISym(a_, i); }
  STSym* b(int32_t i) { return STDbg_SymFromISym(b_, i); }

  // A descriptor of module a's symbol as the symbol reader leaves it before
  // the completion steps: location copied, basic type and first qualifier
  // set, type key naming `typeSym`.
  STVar described(STSym* sym, int32_t bt, int32_t tq0 = 0, STSym* typeSym = nullptr,
                  int32_t lc = ST_LC_C) {
    STVar var;
    ST_InitVar(&var, table_);
    // The location is a copy, so steps that change var.asym leave the module's symbol as it was.
    var.asym = *sym;
    // The whole word is assigned, which also clears the flags. The descriptor therefore starts
    // without ST_TI_VALUE_SET, and the tests can see which step sets it.
    var.typeInfo = type_info(bt, tq0) | static_cast<uint32_t>(lc) << ST_TI_LANGUAGE_SHIFT;
    if (typeSym != nullptr) ST_SetVarTypeSym(&var, typeSym);
    return var;
  }

  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  // The program and both modules are reached through table_ and are not freed here; the pointers
  // are dead once TearDown has destroyed the table.
  STDnm* dnm_ = nullptr;
  STDbg* a_ = nullptr;
  STDbg* b_ = nullptr;
  int32_t saved_mode_ = GADR_MODE_32BIT;
};

// Reads the eight value bytes with the lowest first, whatever the byte order of the host: 0x44 in
// value[0] and 0x33 in value[1] give 0x3344.
uint64_t value_u64(const STVar& var) {
  uint64_t v = 0;
  for (int32_t i = 7; i >= 0; --i) v = v << 8 | var.value[i];
  return v;
}

// The flag is separate from the bytes: ST_SetAddressValueFromVar can fill in the value and leave
// the flag clear, so the tests look at both.
bool value_set(const STVar& var) { return (var.typeInfo & ST_TI_VALUE_SET) != 0; }

// --- forward references ---

TEST_F(VarDefTest, ForwardDeclaredStructIsCompletedFromTheModuleThatDefinesIt) {
  // The type key starts at the S of a.o, which has the size 0, and must end at the S of b.o. The
  // pointer qualifier has to survive, since only the struct behind it is exchanged.
  STVar var = described(a(kA_p), ST_BT_STRUCT, ST_TQ_POINTER, a(kA_S));
  EXPECT_EQ(ST_VarFromSym_ResolveForwardRefs(&var, nullptr), 0);
  STSym* type = ST_TypeSymFromVar(&var);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->dbg, b_);
  EXPECT_EQ(type, b(kB_S));
  EXPECT_EQ(ST_BtFromVar(&var), ST_BT_STRUCT);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, 0), ST_TQ_POINTER);
}

TEST_F(VarDefTest, ResolutionFromAnotherModuleThanTheScopesIsCounted) {
  STSymHandle scope;
  ST_SymHandleInitForDbg(&scope, table_, b_);
  // The counter is global and keeps its value between tests, so only the difference counts.
  const int32_t before = st_crossModuleTypeResolutions;
  STVar var = described(a(kA_p), ST_BT_STRUCT, ST_TQ_POINTER, a(kA_S));
  EXPECT_EQ(ST_VarFromSym_ResolveForwardRefs(&var, &scope), 0);
  EXPECT_EQ(ST_TypeSymFromVar(&var), b(kB_S));
  EXPECT_EQ(st_crossModuleTypeResolutions, before + 1);
  // Both calls end at the S of b.o. What differs is the scope: with b.o as scope a reference that
  // starts in a.o is counted, with a.o as scope it is not. The counter therefore stays at before +
  // 1.
  ST_SymHandleInitForDbg(&scope, table_, a_);
  var = described(a(kA_p), ST_BT_STRUCT, ST_TQ_POINTER, a(kA_S));
  ST_VarFromSym_ResolveForwardRefs(&var, &scope);
  EXPECT_EQ(st_crossModuleTypeResolutions, before + 1);
}

TEST_F(VarDefTest, AnonymousCStructIsKnownByTheTypedefAfterIt) {
  // The struct occupies 3 and 4, and the typedef comes right after it at 5. The type symbol stays
  // the struct itself; the typedef is recorded beside it as the original type, which supplies the
  // name.
  STVar var = described(a(kA_v), ST_BT_STRUCT, 0, a(kA_anon));
  EXPECT_EQ(ST_VarFromSym_ResolveForwardRefs(&var, nullptr), 0);
  EXPECT_EQ(ST_TypeSymFromVar(&var), a(kA_anon));
  EXPECT_EQ(ST_OrigTypeSymFromVar(&var), a(kA_Anon_t));
  EXPECT_STREQ(ST_OrigTypeNameFromVar(&var), "Anon_t");
  // C++ names such a type by itself.
  STVar cpp = described(a(kA_v), ST_BT_STRUCT, 0, a(kA_anon), ST_LC_CPP);
  EXPECT_EQ(ST_VarFromSym_ResolveForwardRefs(&cpp, nullptr), 0);
  EXPECT_EQ(cpp.origTypeKey.index, -1);
}

TEST_F(VarDefTest, UnnamedDeclarationTakesTheStructItsTypedefNames) {
  // From the declaration at 10 the resolver looks two places on, finds the typedef at 12 and takes
  // the struct at 13 that it names.
  STVar var = described(a(kA_v), ST_BT_STRUCT, 0, a(kA_fwd));
  EXPECT_EQ(ST_VarFromSym_ResolveForwardRefs(&var, nullptr), 0);
  EXPECT_EQ(ST_TypeSymFromVar(&var), a(kA_fwdDef));
  // Without a typedef two places on, the declaration stays.
  var = described(a(kA_v), ST_BT_STRUCT, 0, a(kA_fwdDef));
  a(kA_fwdDef)->value = 0;  // make it a declaration for this case
  // Two places after 13 stands the namespace at 15, which is no typedef. The result 1 tells that
  // the declaration was left unresolved.
  EXPECT_EQ(ST_VarFromSym_ResolveForwardRefs(&var, nullptr), 1);
  EXPECT_EQ(ST_TypeSymFromVar(&var), a(kA_fwdDef));
  a(kA_fwdDef)->value = 4;
}

TEST_F(VarDefTest, ForwardReferencesAreLeftAloneOutsideTheirCases) {
  // Each case differs from a resolvable C struct in one respect: the language, the basic type or
  // the first qualifier. None of them counts as an error, so the result is 0.
  struct Case {
    const char* what;
    int32_t bt;
    int32_t lc;
    int32_t tq0;
  };
  const Case cases[] = {
      {"Fortran", ST_BT_STRUCT, ST_LC_FORTRAN, 0},
      {"not an aggregate", ST_BT_INT, ST_LC_C, 0},
      {"a function has no type symbol", ST_BT_STRUCT, ST_LC_C, ST_TQ_FUNCTION},
  };
  for (const Case& c : cases) {
    STVar var = described(a(kA_p), c.bt, c.tq0, a(kA_S), c.lc);
    EXPECT_EQ(ST_VarFromSym_ResolveForwardRefs(&var, nullptr), 0) << c.what;
    EXPECT_EQ(var.typeKey.index, kA_S) << c.what;
  }
}

TEST_F(VarDefTest, TypeKeyNamingANonTypeSymbolIsReported) {
  testsupport::MessageLog log;
  // The key names p, a variable. The resolver returns 0 here as well and keeps the key, so the
  // message is the one sign of the wrong symbol.
  STVar var = described(a(kA_v), ST_BT_STRUCT, 0, a(kA_p));
  EXPECT_EQ(ST_VarFromSym_ResolveForwardRefs(&var, nullptr), 0);
  EXPECT_NE(log.texts().find("[ST_VarFromSym_ResolveForwardRefs]: bad sym"), std::string::npos)
      << log.joined();
  EXPECT_EQ(var.typeKey.index, kA_p);
}

TEST_F(VarDefTest, TypedefOfAnAnonymousAggregateNamesIt) {
  // The call goes from the typedef to the aggregate it names. Fwd_t yields the struct at 13 that
  // its aux entry refers to, not the declaration that stands before it at 10.
  EXPECT_EQ(ST_TypedefSymFromAnonymousSym(a(kA_Anon_t)), a(kA_anon));
  EXPECT_EQ(ST_TypedefSymFromAnonymousSym(a(kA_Fwd_t)), a(kA_fwdDef));
  EXPECT_EQ(ST_TypedefSymFromAnonymousSym(a(kA_v)), nullptr);  // not a typedef
  EXPECT_EQ(ST_TypedefSymFromAnonymousSym(nullptr), nullptr);
}

// --- relocation and weak symbols ---

class VarDefRelocTest : public VarDefTest {
 protected:
  void SetUp() override {
    VarDefTest::SetUp();
    // A fatal assertion in VarDefTest::SetUp returns from that function alone, so control gets
    // here even when no table was made.
    if (table_ != nullptr) ST_SetClient(table_, &client_.table, client_.data());
  }
  // The client moves addresses up by 0x100000 and records each request with the storage class it
  // was given. An empty list of calls shows that no relocation was asked for.
  sttest::MovingClient client_;
};

TEST_F(VarDefRelocTest, GlobalsRelocateThroughTheClientWithTheirStorageClass) {
  STVar var = described(a(kA_p), ST_BT_STRUCT, ST_TQ_POINTER);
  gadr address;
  // The result goes to two places, the address argument and the descriptor's location: 0x8000 +
  // 0x100000 = 0x108000.
  EXPECT_EQ(ST_RelocateSymAddressFromVar(&var, a(kA_p), &address), 0);
  EXPECT_EQ(gadr_to_u64(&address), 0x108000u);
  EXPECT_EQ(var.asym.value, 0x108000u);
  ASSERT_EQ(client_.calls.size(), 1u);
  EXPECT_EQ(client_.calls[0], "relocate sc 2");
}

TEST_F(VarDefRelocTest, ExternWithoutLinkLabelIsLeftUnrelocated) {
  STVar var = described(a(kA_nolab), ST_BT_INT);
  gadr address;
  // The result 1 says that nothing was relocated. The address is still filled in, with the 0x8020
  // of the symbol, so a caller can go on with it.
  EXPECT_EQ(ST_RelocateSymAddressFromVar(&var, a(kA_nolab), &address), 1);
  EXPECT_EQ(gadr_to_u64(&address), 0x8020u);
  EXPECT_TRUE(client_.calls.empty());
}

TEST_F(VarDefRelocTest, UndefinedWeakFunctionStaysAtZero) {
  // Both 0 and all ones in 32 bits stand for a missing address, the latter because SetUp chose the
  // 32-bit mode. Each must come out as 0; sent through the client, 0 would become 0x100000 and
  // look like a real function.
  for (uint64_t stored : {uint64_t{0}, uint64_t{0xFFFFFFFF}}) {
    a(kA_wf)->value = stored;
    STVar var = described(a(kA_wf), ST_BT_INT, ST_TQ_FUNCTION);
    gadr address;
    EXPECT_EQ(ST_RelocateSymAddressFromVar(&var, a(kA_wf), &address), 0) << stored;
    EXPECT_EQ(gadr_to_u64(&address), 0u) << stored;
    EXPECT_EQ(var.asym.value, 0u) << stored;
  }
  EXPECT_TRUE(client_.calls.empty());
  a(kA_wf)->value = 0;
}

TEST_F(VarDefRelocTest, WeakLabelWithAnAddressRelocatesAsData) {
  // With an address of its own, wf no longer counts as missing, although its label is still
  // Undefined with flag bit 3 set. It is moved from 0x3000 to 0x103000.
  a(kA_wf)->value = 0x3000;
  STVar var = described(a(kA_wf), ST_BT_INT, ST_TQ_FUNCTION);
  gadr address;
  EXPECT_EQ(ST_RelocateSymAddressFromVar(&var, a(kA_wf), &address), 0);
  EXPECT_EQ(gadr_to_u64(&address), 0x103000u);
  ASSERT_EQ(client_.calls.size(), 1u);
  EXPECT_EQ(client_.calls[0], "relocate sc 2");  // text turned into data
  a(kA_wf)->value = 0;
}

TEST_F(VarDefTest, NonexistentWeakNeedsEveryMarkOfTheLabel) {
  STLinkLabel* weak = STDnm_LinkLabelFromLinkName(dnm_, "wf");
  ASSERT_NE(weak, nullptr);
  STVar var = described(a(kA_wf), ST_BT_INT, ST_TQ_FUNCTION);
  // The label may be passed in, or be found from the symbol or from the variable itself; all three
  // ways have to agree.
  EXPECT_EQ(ST_IsNonexistentWeakFromVar(&var, weak, a(kA_wf)), 1);
  EXPECT_EQ(ST_IsNonexistentWeakFromVar(&var, nullptr, a(kA_wf)), 1);  // the symbol's label
  EXPECT_EQ(ST_IsNonexistentWeakFromVar(&var, nullptr, nullptr), 1);   // the variable's own

  struct Case {
    const char* what;
    void (*change)(STLinkLabel*, STVar*);
  };
  const Case cases[] = {
      {"class not Undefined", [](STLinkLabel* l, STVar*) { l->llc = ST_LLC_PROCEDURE; }},
      {"flag bit 3 clear", [](STLinkLabel* l, STVar*) { STLinkLabel_SetFlag(l, 3, false); }},
      {"address set", [](STLinkLabel*, STVar* v) { v->asym.value = 0x3000; }},
  };
  for (const Case& c : cases) {
    // The label and the descriptor are copied for each case, so that exactly one mark is missing
    // and the loaded label stays intact for the next.
    STLinkLabel copy = *weak;
    STVar changed = var;
    c.change(&copy, &changed);
    EXPECT_EQ(ST_IsNonexistentWeakFromVar(&changed, &copy, a(kA_wf)), 0) << c.what;
  }
  EXPECT_EQ(ST_IsNonexistentWeakFromVar(&var, weak, a(kA_counter)), 0);  // not an Extern
  // Another kind of program, also when the last of the header's reserved
  // bytes holds the kind's value.
  dnm_->reservedByte5 = 0;
  dnm_->reservedByte7 = 3;
  EXPECT_EQ(ST_IsNonexistentWeakFromVar(&var, weak, a(kA_wf)), 0);
  // The header belongs to the loaded program, so both bytes are put back.
  dnm_->reservedByte5 = 3;
  dnm_->reservedByte7 = 0;
}

TEST_F(VarDefTest, ClearingANonexistentWeakAddress) {
  STLinkLabel* weak = STDnm_LinkLabelFromLinkName(dnm_, "wf");
  STVar var = described(a(kA_wf), ST_BT_INT, ST_TQ_FUNCTION);
  // All ones is the missing address in this mode. Clearing turns it into 0 and reports 1, while
  // the symbol type stays Extern.
  var.asym.value = 0xFFFFFFFF;
  EXPECT_EQ(ST_ClearNonexistentWeakAddressFromVar(&var, weak, a(kA_wf)), 1);
  EXPECT_EQ(var.asym.value, 0u);
  EXPECT_EQ(var.asym.st, ST_ST_EXTERN);
  // Without a symbol the variable becomes an Extern whose value is unknown.
  STVar bare;
  ST_InitVar(&bare, table_);
  bare.asym.value = 0;
  bare.asym.st = ST_ST_LABEL;
  bare.typeInfo |= ST_TI_VALUE_SET;
  EXPECT_EQ(ST_ClearNonexistentWeakAddressFromVar(&bare, weak, nullptr), 1);
  EXPECT_EQ(bare.asym.st, ST_ST_EXTERN);
  EXPECT_FALSE(value_set(bare));
  // An ordinary global with an address is not touched: the result is 0 and 0x8000 remains.
  STVar plain = described(a(kA_p), ST_BT_INT);
  EXPECT_EQ(ST_ClearNonexistentWeakAddressFromVar(&plain, nullptr, a(kA_p)), 0);
  EXPECT_EQ(plain.asym.value, 0x8000u);
}

// The same Extern wf passes with the value 0 and fails with 0xFFFFFFFF: here 0 counts as an
// address and all ones as none. Its storage class, text, does not rule it out.
TEST_F(VarDefTest, PlainDataSymbols) {
  EXPECT_EQ(ST_IsPlainDataSym(a(kA_p)), 1);
  EXPECT_EQ(ST_IsPlainDataSym(a(kA_counter)), 1);
  EXPECT_EQ(ST_IsPlainDataSym(b(kB_a)), 0);  // a member
  a(kA_wf)->value = 0xFFFFFFFF;
  EXPECT_EQ(ST_IsPlainDataSym(a(kA_wf)), 0);  // an Extern without address
  a(kA_wf)->value = 0;
  EXPECT_EQ(ST_IsPlainDataSym(a(kA_wf)), 1);
  EXPECT_EQ(ST_IsPlainDataSym(nullptr), 0);
}

// --- address values ---

TEST_F(VarDefTest, FunctionsArraysAndLabelsHaveTheirAddressAsValue) {
  // The qualifier or the label type decides whether the address is the value, but the storage
  // class can overrule it: an array in a register or relative to one has no fixed address to
  // offer.
  struct Case {
    const char* what;
    int32_t tq0;
    uint8_t st;
    uint8_t sc;
    bool takesAddress;
  };
  const Case cases[] = {
      {"array", ST_TQ_ARRAY, ST_ST_EXTERN, ST_SC_DATA, true},
      {"function", ST_TQ_FUNCTION, ST_ST_EXTERN, ST_SC_TEXT, true},
      {"prototype", ST_TQ_PROTOTYPE, ST_ST_EXTERN, ST_SC_TEXT, true},
      {"label", 0, ST_ST_LABEL, ST_SC_TEXT, true},
      {"plain int", 0, ST_ST_EXTERN, ST_SC_DATA, false},
      {"pointer", ST_TQ_POINTER, ST_ST_EXTERN, ST_SC_DATA, false},
      {"array in a register", ST_TQ_ARRAY, ST_ST_LOCAL, ST_SC_REGISTER, false},
      {"array register-relative", ST_TQ_ARRAY, ST_ST_LOCAL, ST_SC_REG_PLUS_OFFSET, false},
  };
  for (const Case& c : cases) {
    STVar var = described(a(kA_counter), ST_BT_INT, c.tq0);
    // The descriptor starts from counter and is then given the symbol type and storage class of
    // the case, so no separate symbol is needed for each combination.
    var.asym.st = c.st;
    var.asym.sc = c.sc;
    var.asym.value = 0x8100;
    EXPECT_EQ(ST_SetAddressValueFromVar(&var, 1), 0) << c.what;
    EXPECT_EQ(value_set(var), c.takesAddress) << c.what;
    EXPECT_EQ(value_u64(var), c.takesAddress ? 0x8100u : 0u) << c.what;
  }
  // With the second argument 0 the bytes are written but not marked as set. Code that tests the
  // flag sees no value, although 0x8100 is there.
  STVar quiet = described(a(kA_counter), ST_BT_INT, ST_TQ_ARRAY);
  ST_SetAddressValueFromVar(&quiet, 0);
  EXPECT_EQ(value_u64(quiet), 0x8100u);
  EXPECT_FALSE(value_set(quiet));
}

TEST_F(VarDefTest, RegisterValueRestoresTheLocationOfAnAddress) {
  // A pointer held in a register says where its target lies, so the value bytes 0x44, 0x33 become
  // the location 0x3344. For a plain int the location stays at the 5 of the symbol and the value
  // is not marked as set.
  STVar var = described(a(kA_r), ST_BT_INT, ST_TQ_POINTER);
  var.value[0] = 0x44;
  var.value[1] = 0x33;
  EXPECT_EQ(ST_SetRegisterValueFromVar(&var, 1), 0);
  EXPECT_EQ(var.asym.value, 0x3344u);
  EXPECT_TRUE(value_set(var));
  STVar integer = described(a(kA_r), ST_BT_INT);
  integer.value[0] = 0x44;
  EXPECT_EQ(ST_SetRegisterValueFromVar(&integer, 1), 0);
  EXPECT_EQ(integer.asym.value, 5u);
  EXPECT_FALSE(value_set(integer));
}

// --- link labels ---

TEST_F(VarDefRelocTest, LabelWithoutSymbolBecomesARelocatedLabel) {
  STLinkLabel* here = STDnm_LinkLabelFromUseName(dnm_, "here", 0, ST_LLC_LABEL);
  ASSERT_NE(here, nullptr);
  STVar var;
  // The label has no module symbol, so the location, the type and the names come from the label.
  // One relocation, 0x1234 to 0x101234, serves both the location and the value.
  EXPECT_EQ(ST_VarFromLinkLabel(&var, nullptr, here, 1, 1), 0);
  EXPECT_EQ(var.asym.st, ST_ST_LABEL);
  EXPECT_EQ(var.asym.sc, ST_SC_TEXT);
  EXPECT_EQ(ST_BtFromVar(&var), ST_BT_ADR);
  EXPECT_TRUE(value_set(var));
  EXPECT_EQ(var.asym.value, 0x101234u);
  EXPECT_EQ(value_u64(var), 0x101234u);
  EXPECT_STREQ(ST_UseNameFromVar(&var), "here");
  EXPECT_STREQ(ST_MangledNameFromVar(&var), "here");
  ASSERT_EQ(client_.calls.size(), 1u);
  EXPECT_EQ(client_.calls[0], "relocate sc 1");
}

TEST_F(VarDefTest, UndefinedLabelWithoutSymbolHasNoDescriptor) {
  // The label has neither a symbol nor a definition, so there is nothing to describe and the
  // result is -1. A null label or a null descriptor gives the same result.
  STLinkLabel* gone = STDnm_LinkLabelFromUseName(dnm_, "gone", 0, ST_LLC_UNDEFINED);
  ASSERT_NE(gone, nullptr);
  STVar var;
  EXPECT_EQ(ST_VarFromLinkLabel(&var, nullptr, gone, 1, 1), -1);
  // Flag bit 2 makes it a label of its own.
  STLinkLabel copy = *gone;
  // The flag is set on a copy; its class is still Undefined, so the bit alone turns the failure
  // into a label descriptor.
  STLinkLabel_SetFlag(&copy, 2, true);
  EXPECT_EQ(ST_VarFromLinkLabel(&var, nullptr, &copy, 1, 1), 0);
  EXPECT_EQ(var.asym.st, ST_ST_LABEL);
  EXPECT_EQ(ST_VarFromLinkLabel(&var, nullptr, nullptr, 1, 1), -1);
  EXPECT_EQ(ST_VarFromLinkLabel(nullptr, nullptr, gone, 1, 1), -1);
}

// --- the rest of the family ---

TEST_F(VarDefTest, AggregateTypeOfASymbol) {
  // An aggregate stands for itself and a variable leads to its type, also through a pointer.
  // Forward references are not followed here: p gives the declaration in a.o, not the definition
  // in b.o.
  EXPECT_EQ(ST_AggregateTypeSymFromSym(a(kA_anon)), a(kA_anon));
  EXPECT_EQ(ST_AggregateTypeSymFromSym(a(kA_p)), a(kA_S));  // pointer to S
  EXPECT_EQ(ST_AggregateTypeSymFromSym(a(kA_v)), a(kA_anon));
  EXPECT_EQ(ST_AggregateTypeSymFromSym(a(kA_counter)), nullptr);  // an int
  EXPECT_EQ(ST_AggregateTypeSymFromSym(a(kA_Anon_t)), nullptr);   // a typedef
  EXPECT_EQ(ST_AggregateTypeSymFromSym(a(kA_ns)), nullptr);
}

TEST_F(VarDefTest, NamespaceOfASymbolFollowsAliasesAndStopsAtACycle) {
  // The using at 18 leads to the alias at 17 and from there to the namespace at 15. The using at
  // 21 runs from 19 to 20 and back to 19, and must end with null.
  EXPECT_EQ(ST_NamespaceSymFromSym(a(kA_ns)), a(kA_ns));
  EXPECT_EQ(ST_NamespaceSymFromSym(a(kA_using)), a(kA_ns));
  EXPECT_EQ(ST_NamespaceSymFromSym(a(kA_nsa)), nullptr);  // an alias is not a using
  EXPECT_EQ(ST_NamespaceSymFromSym(a(kA_cycleUsing)), nullptr);
  EXPECT_EQ(ST_NamespaceSymFromSym(a(kA_p)), nullptr);
}

TEST_F(VarDefTest, SymbolNameOfADescriptor) {
  STVar var = described(a(kA_counter), ST_BT_INT);
  EXPECT_STREQ(ST_SymNameFromVarISym(&var), "counter");
  STVar bare;
  ST_InitVar(&bare, table_);
  // Without a symbol, and for a null descriptor, the name is an empty string and not a null
  // pointer, so callers can use the result directly.
  EXPECT_STREQ(ST_SymNameFromVarISym(&bare), "");
  EXPECT_STREQ(ST_SymNameFromVarISym(nullptr), "");
}

TEST_F(VarDefTest, StrippingQualifiersThatATypedefRepeats) {
  STVar typedefVar = described(a(kA_Anon_t), ST_BT_INT);  // typedef of int
  STVar var = described(a(kA_counter), ST_BT_INT, ST_TQ_POINTER);
  var.typeInfo |= ST_TI_BITFIELD;
  // Anon_t is recorded as the original type. After the call the descriptor is a plain typedef:
  // Anon_t is its type symbol, and both the pointer qualifier and the bit-field mark are gone.
  ST_SetVarOrigTypeSym(&var, a(kA_Anon_t));
  EXPECT_EQ(ST_StripLeadingTypeQualifiersFromVar(&var, &typedefVar), 0);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, 0), 0);
  EXPECT_EQ(ST_BtFromVar(&var), ST_BT_TYPEDEF);
  EXPECT_EQ(var.typeInfo & ST_TI_BITFIELD, 0u);
  EXPECT_EQ(ST_TypeSymFromVar(&var), a(kA_Anon_t));

  // The array does not begin with the pointer that this typedef carries, so the call returns 1 and
  // changes no qualifier. A missing typedef descriptor gives -1.
  STVar pointerTypedef = described(a(kA_Anon_t), ST_BT_INT, ST_TQ_POINTER);
  STVar array = described(a(kA_counter), ST_BT_INT, ST_TQ_ARRAY);
  EXPECT_EQ(ST_StripLeadingTypeQualifiersFromVar(&array, &pointerTypedef), 1);
  EXPECT_EQ(ST_TypeQualifierFromVar(&array, 0), ST_TQ_ARRAY);
  EXPECT_EQ(ST_StripLeadingTypeQualifiersFromVar(&array, nullptr), -1);
}

TEST_F(VarDefTest, ProcedureTypeOfAMacroDescriptor) {
  STVar macro;
  // A macro descriptor makes the function qualifier go away and marks the value as set, leaving an
  // int that no longer refers to a symbol's location: st becomes ST_VAR_ST_FROM_BT. The result is
  // 0 with or without that change, so the qualifier has to be checked.
  ST_InitVarFromBt(&macro, table_, ST_BT_MACRO, 0);
  STVar var = described(a(kA_counter), ST_BT_INT, ST_TQ_FUNCTION);
  EXPECT_EQ(ST_ApplyProcTypeToVar(&var, &macro), 0);
  EXPECT_EQ(ST_BtFromVar(&var), ST_BT_INT);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, 0), 0);
  EXPECT_TRUE(value_set(var));
  EXPECT_EQ(var.asym.st, ST_VAR_ST_FROM_BT);
  // A procedure variable that is neither keeps the function qualifier.
  STVar plain = described(a(kA_counter), ST_BT_INT);
  var = described(a(kA_counter), ST_BT_INT, ST_TQ_FUNCTION);
  EXPECT_EQ(ST_ApplyProcTypeToVar(&var, &plain), 0);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, 0), ST_TQ_FUNCTION);
}

TEST_F(VarDefTest, UnknownBoundIsKeptUnderTheFlagAndOutsideExterns) {
  // While this flag is set the bounds stay 0 to -1, although b.o defines arr with 0 to 9.
  sttest::FlagScope keep(STFLAG_noUnkonwnBoundArrayCheck, 1);
  STVar var = described(a(kA_arr), ST_BT_INT, ST_TQ_ARRAY);
  var.dims[0] = {-1, 0, 0, -1};
  EXPECT_EQ(ST_VarFromSym_ResolveUnknownBound(&var, nullptr, a(kA_arr)), 0);
  EXPECT_EQ(var.dims[0].low, 0);
  EXPECT_EQ(var.dims[0].high, -1);
}

}  // namespace

namespace {

// --- through the symbol reader ---

TEST_F(VarDefTest, DescriptorOfAPointerToADeclaredStructNamesItsDefinition) {
  STVar var;
  // The last argument asks the reader to complete the type. With 1 the pointer leads to the S of
  // b.o; with 0 further down it stays at the declaration in a.o.
  EXPECT_EQ(ST_VarFromSym(&var, nullptr, a(kA_p), 1, 1), 0);
  EXPECT_EQ(ST_BtFromVar(&var), ST_BT_STRUCT);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, 0), ST_TQ_POINTER);
  EXPECT_EQ(ST_TypeSymFromVar(&var), b(kB_S));
  // Without resolving, the declaration stays.
  EXPECT_EQ(ST_VarFromSym(&var, nullptr, a(kA_p), 1, 0), 0);
  EXPECT_EQ(ST_TypeSymFromVar(&var), a(kA_S));
}

TEST_F(VarDefTest, DescriptorOfAnAnonymousStructNamesItsTypedef) {
  STVar var;
  // The reader finds the basic type and the type key by itself from the aux entries of v, and must
  // reach the same pair of symbols as the hand-made descriptor did.
  EXPECT_EQ(ST_VarFromSym(&var, nullptr, a(kA_v), 1, 1), 0);
  EXPECT_EQ(ST_BtFromVar(&var), ST_BT_STRUCT);
  EXPECT_EQ(ST_TypeSymFromVar(&var), a(kA_anon));
  EXPECT_EQ(ST_OrigTypeSymFromVar(&var), a(kA_Anon_t));
}

TEST_F(VarDefTest, ExternArrayTakesTheBoundsOfItsDefinition) {
  STVar var;
  EXPECT_EQ(ST_VarFromSym(&var, nullptr, a(kA_arr), 1, 1), 0);
  EXPECT_EQ(ST_TypeQualifierFromVar(&var, 0), ST_TQ_ARRAY);
  EXPECT_EQ(var.dims[0].low, 0);
  EXPECT_EQ(var.dims[0].high, 9);
  // The size follows from the bounds taken over from b.o: ten elements of 4 bytes.
  EXPECT_EQ(ST_ByteSizeFromVar(&var, 1), 40);
  {
    // The inner block ends the life of the flag before the last call, which shows that the
    // argument 0 by itself leaves the bound unknown.
    sttest::FlagScope keep(STFLAG_noUnkonwnBoundArrayCheck, 1);
    EXPECT_EQ(ST_VarFromSym(&var, nullptr, a(kA_arr), 1, 1), 0);
    EXPECT_EQ(var.dims[0].low, 0);
    EXPECT_EQ(var.dims[0].high, -1);
  }
  EXPECT_EQ(ST_VarFromSym(&var, nullptr, a(kA_arr), 1, 0), 0);  // not resolving
  EXPECT_EQ(var.dims[0].high, -1);
}

TEST_F(VarDefRelocTest, UndefinedWeakFunctionDescriptorStaysAtZero) {
  STVar var;
  // The value of a function is its address, so both the location and the value have to stay 0,
  // without a call to the client.
  EXPECT_EQ(ST_VarFromSym(&var, nullptr, a(kA_wf), 1, 1), 0);
  EXPECT_EQ(var.asym.value, 0u);
  EXPECT_EQ(value_u64(var), 0u);
  EXPECT_TRUE(client_.calls.empty());
}

TEST_F(VarDefRelocTest, ExternWithoutLabelDescriptorIsLeftUnrelocated) {
  STVar var;
  // The reader returns 0 although ST_RelocateSymAddressFromVar reports 1 for the same symbol: an
  // address left unrelocated does not make the descriptor fail.
  EXPECT_EQ(ST_VarFromSym(&var, nullptr, a(kA_nolab), 1, 1), 0);
  EXPECT_EQ(var.asym.value, 0x8020u);
  EXPECT_TRUE(client_.calls.empty());
}

TEST_F(VarDefRelocTest, ArrayAndFunctionValuesAreTheirRelocatedAddresses) {
  struct Case {
    const char* what;
    STSym* sym;
    uint64_t address;
    const char* call;
  };
  const Case cases[] = {
      {"array", b(kB_arr), 0x109000, "relocate sc 2"},
      {"function", a(kA_fn), 0x101100, "relocate sc 1"},
  };
  for (const Case& c : cases) {
    // The list is emptied so that the check for one call holds for each case by itself. One
    // relocation must serve both the location and the value; a second one would move the address
    // twice.
    client_.calls.clear();
    STVar var;
    EXPECT_EQ(ST_VarFromSym(&var, nullptr, c.sym, 1, 1), 0) << c.what;
    EXPECT_EQ(var.asym.value, c.address) << c.what;
    EXPECT_EQ(value_u64(var), c.address) << c.what;
    EXPECT_TRUE(value_set(var)) << c.what;
    ASSERT_EQ(client_.calls.size(), 1u) << c.what;
    EXPECT_EQ(client_.calls[0], c.call) << c.what;
  }
  // An int's value is not its address.
  STVar counter;
  EXPECT_EQ(ST_VarFromSym(&counter, nullptr, a(kA_counter), 1, 1), 0);
  // The static counter has no link name and is relocated all the same, from 0x8100 to 0x108100.
  // Being left alone for want of a label concerns Externs such as nolab.
  EXPECT_EQ(counter.asym.value, 0x108100u);
  EXPECT_FALSE(value_set(counter));
}

TEST_F(VarDefRelocTest, LabelWithASymbolIsDescribedFromIt) {
  STLinkLabel* arr = STDnm_LinkLabelFromLinkName(dnm_, "arr");
  ASSERT_NE(arr, nullptr);
  STVar var;
  // This label names a module symbol, so the descriptor is built from that symbol and is an Extern
  // with bounds, not a bare label like the one for here. The symbol is the one in b.o, hence the
  // upper bound 9.
  EXPECT_EQ(ST_VarFromLinkLabel(&var, nullptr, arr, 1, 1), 0);
  EXPECT_EQ(var.asym.st, ST_ST_EXTERN);
  EXPECT_EQ(var.dims[0].high, 9);
  EXPECT_EQ(var.asym.value, 0x109000u);
}

}  // namespace
