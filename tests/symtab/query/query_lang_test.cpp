// Languages, type predicates and stack frames over a real two-module C++
// program (entity_program.h describes its records).
#include <gtest/gtest.h>

#include <string>

#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/entity_program.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace {

using namespace sttest;

using sttest::adr;

uint32_t language_bits(int32_t lc) { return static_cast<uint32_t>(lc) << ST_TI_LANGUAGE_SHIFT; }

class Languages : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* dnm_ = nullptr;
  STDbg* a_ = nullptr;
  STDbg* b_ = nullptr;

  // Module a's dlo file says C and carries dlo flag 0 (built by a C
  // compiler) unless a test writes its own program.
  void load(const DnmDescription& d) {
    table_ = entity_program(dir_, d);
    ASSERT_NE(table_, nullptr);
    dnm_ = ST_DnmFromIDnm(table_, 1);
    a_ = entity_module(table_, 0);
    b_ = entity_module(table_, 1);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  void SetUp() override { load(entity_dnm(ST_LC_C, 1)); }
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }
  STVar var_of(const STSym& sym, int32_t lc) {
    STVar var;
    ST_InitVar(&var, table_);
    var.asym = sym;
    var.typeInfo = language_bits(lc);
    return var;
  }
};

TEST_F(Languages, OfModulesSymbolsDescriptorsAndHandles) {
  EXPECT_EQ(STDbg_Language(a_), ST_LC_CPP);  // its file record, not its dlo file
  EXPECT_EQ(ST_LanguageFromSym(&a_->syms[kA_shared]), ST_LC_CPP);
  EXPECT_EQ(ST_LanguageFromSym(nullptr), 0);

  struct VarCase {
    int32_t bits;
    STDbg* dbg;
    int32_t lc;
  };
  const VarCase vars[] = {
      {31, a_, ST_LC_CPP}, {31, nullptr, 31}, {1, a_, 1}, {0, a_, 0}, {7, nullptr, 7}};
  for (const VarCase& c : vars) {
    STVar var = var_of(a_->syms[kA_T], c.bits);
    var.asym.dbg = c.dbg;
    EXPECT_EQ(ST_LanguageFromVar(&var), c.lc) << c.bits;
  }
  EXPECT_EQ(ST_LanguageFromVar(nullptr), 0);

  STSymHandle h;
  ST_SymHandleInitForDbg(&h, table_, a_);
  EXPECT_EQ(ST_LanguageFromSymHandle(&h), ST_LC_CPP);
  EXPECT_EQ(ST_IsCaseSensitiveFromSymHandle(&h), 1);
  EXPECT_EQ(ST_CaseInsensitivityFromSymHandle(&h), 0);
  ST_SymHandleSetIgnoreCase(&h, 1);
  EXPECT_EQ(ST_IsCaseSensitiveFromSymHandle(&h), 0);
  EXPECT_EQ(ST_CaseInsensitivityFromSymHandle(&h), 1);
  EXPECT_EQ(ST_LanguageFromSymHandle(nullptr), 0);
  EXPECT_EQ(ST_IsCaseSensitiveFromSymHandle(nullptr), 1);
  EXPECT_EQ(ST_CaseInsensitivityFromSymHandle(nullptr), 0);
}

TEST_F(Languages, OfLinkLabels) {
  // Module a's dlo file says C with dlo flag 0: its mangled labels are C++,
  // a label whose names are one string stays C. Module b says C++.
  struct Case {
    int32_t label;
    int32_t lc;
  };
  const Case cases[] = {{0, ST_LC_CPP}, {3, ST_LC_C}, {9, ST_LC_C}, {2, ST_LC_CPP}, {5, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(ST_LanguageFromLinkLabel(&dnm_->linkLabels[c.label]), c.lc) << c.label;
  EXPECT_EQ(ST_LanguageFromLinkLabel(nullptr), 0);

  // Without dlo flag 0 the dlo file's language holds for every label.
  STDloFile_SetFlag(&dnm_->dloFiles[0], 0, false);
  EXPECT_EQ(ST_LanguageFromLinkLabel(&dnm_->linkLabels[0]), ST_LC_C);
  STDloFile_SetFlag(&dnm_->dloFiles[0], 0, true);
  // A label whose module index is past the table names no module.
  STLinkLabel stray = dnm_->linkLabels[0];
  stray.iDbg = 2;
  testsupport::MessageLog log;
  EXPECT_EQ(ST_LanguageFromLinkLabel(&stray), 0);
  EXPECT_EQ(log.joined(), "3:<libst>: bad iDloFile (2)");
}

TEST_F(Languages, PresentInTheProgramCachedPerTable) {
  // The .dnm's source files: a.cc (C++) and util.c (C).
  struct Case {
    int32_t lc, present;
  };
  const Case cases[] = {{0, 1}, {1, 0}, {3, 1}, {4, 0}, {7, 0}};
  for (const Case& c : cases) EXPECT_EQ(ST_HasSourceFromLanguage(table_, c.lc), c.present) << c.lc;

  for (int32_t bad : {8, -1, 31}) {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_HasSourceFromLanguage(table_, bad), 0);
    EXPECT_EQ(log.joined(),
              "3:<libst>: [ST_HasSourceFromLanguage]: bad language(" + std::to_string(bad) + ")");
  }
  EXPECT_EQ(ST_HasSourceFromLanguage(nullptr, 0), 0);

  // The answers stay those of the first walk until the table's query caches
  // are dropped.
  dnm_->sourceFiles[1].language = ST_LC_FORTRAN;
  EXPECT_EQ(ST_HasSourceFromLanguage(table_, ST_LC_FORTRAN), 0);
  EXPECT_EQ(ST_HasSourceFromLanguage(table_, ST_LC_C), 1);
  ST_InvalidateQueryCaches(table_);
  EXPECT_EQ(ST_HasSourceFromLanguage(table_, ST_LC_FORTRAN), 1);
  EXPECT_EQ(ST_HasSourceFromLanguage(table_, ST_LC_C), 0);
}

TEST_F(Languages, InTheScopeOfAHandle) {
  STSymHandle h;
  ST_SymHandleInitForDbg(&h, table_, a_);  // C++
  h.narrowLanguage = 0;
  EXPECT_EQ(ST_HasSourceFromLanguageInScope(&h, ST_LC_C), 1);  // the table's util.c
  EXPECT_EQ(ST_HasSourceFromLanguageInScope(&h, ST_LC_ADA), 0);
  h.narrowLanguage = 1;
  EXPECT_EQ(ST_HasSourceFromLanguageInScope(&h, ST_LC_C), 0);
  EXPECT_EQ(ST_HasSourceFromLanguageInScope(&h, ST_LC_CPP), 1);
  EXPECT_EQ(ST_HasSourceFromLanguageInScope(nullptr, ST_LC_C), 0);

  EXPECT_EQ(ST_IsLanguageOfSymHandle(&h, ST_LC_CPP), 1);
  EXPECT_EQ(ST_IsLanguageOfSymHandle(&h, ST_LC_C), 0);
  EXPECT_EQ(ST_IsLanguageOfSymHandle(nullptr, ST_LC_C), 1);
  EXPECT_EQ(ST_IsLanguageOfSymHandle(nullptr, ST_LC_CPP), 0);
}

TEST(ScopeKinds, AggregatesAndEnums) {
  for (int32_t stm = -1; stm <= 28; ++stm) {
    const bool aggregate = stm == 5 || stm == 6 || stm == 7 || stm == 20;
    EXPECT_EQ(ST_IsAggregateStm(stm), aggregate ? 1 : 0) << stm;
    EXPECT_EQ(ST_IsAggregateOrEnumStm(stm), aggregate || stm == 8 ? 1 : 0) << stm;
  }
  STUserType type{};
  type.stm = 8;
  EXPECT_EQ(ST_StmFromUserType(&type), 8);
  EXPECT_EQ(ST_StmFromUserType(nullptr), 0);
}

TEST_F(Languages, TypeConstantAndAuxPredicatesOfSymbols) {
  // Module a's flag word has bit 5 (aggregates found by name); b's has not.
  struct Case {
    STDbg* dbg;
    int32_t iSym;
    int32_t type, unqualified, constant, aux;
  };
  const Case files[] = {
      {a_, kA_f, 0, 0, 0, 0},      {a_, kA_x, 0, 0, 0, 0},     {a_, kA_T, 1, 1, 0, 0},
      {a_, kA_S, 1, 1, 0, 0},      {a_, kA_S + 2, 0, 0, 0, 0}, {a_, kA_K, 0, 0, 1, 0},
      {a_, kA_shared, 0, 0, 0, 0}, {b_, kB_S, 1, 0, 0, 0},     {b_, kB_T, 1, 1, 0, 0},
  };
  for (const Case& c : files) {
    const STSym* sym = &c.dbg->syms[c.iSym];
    const std::string where = (c.dbg == a_ ? "a:" : "b:") + std::to_string(c.iSym);
    EXPECT_EQ(ST_IsTypeSym(sym), c.type) << where;
    EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(sym), c.unqualified) << where;
    EXPECT_EQ(ST_IsConstantSym(sym), c.constant) << where;
    EXPECT_EQ(ST_HasAuxFromSym(sym), c.aux) << where;
  }

  // Kinds the modules do not hold, as records of module a.
  struct Shape {
    int32_t st, sc, stm, iAux;
    int32_t type, unqualified, constant, aux;
  };
  const Shape shapes[] = {
      {32, 11, 0, 0, 1, 0, 0, 0},   // template type parameter
      {31, 11, 0, 4, 0, 0, 1, 1},   // template value parameter
      {38, 11, 16, 0, 0, 0, 1, 0},  // double constant
      {7, 11, 8, 9, 1, 1, 0, 0},    // enum block
      {7, 11, 20, 9, 1, 1, 0, 0},   // lambda class
      {7, 11, 3, 9, 0, 0, 0, 0},    // a procedure's block
      {7, 2, 5, 9, 0, 0, 0, 0},     // a struct block outside Info
      {1, 2, 0, 5, 0, 0, 0, 1},     // extern with an aux index
      {4, 2, 0, 5, 0, 0, 0, 1},     // local with an aux index
      {33, 11, 0, 5, 0, 0, 0, 0},   // friend
      {27, 11, 0, 5, 0, 0, 0, 0},   // namespace using
      {29, 11, 0, 5, 0, 0, 0, 0},   // namespace alias
      {30, 11, 0, 5, 0, 0, 0, 1},
  };
  for (const Shape& s : shapes) {
    STSym sym = a_->syms[kA_T];
    sym.st = static_cast<uint8_t>(s.st);
    sym.sc = static_cast<uint8_t>(s.sc);
    sym.stm = static_cast<uint8_t>(s.stm);
    sym.iAux = s.iAux;
    EXPECT_EQ(ST_IsTypeSym(&sym), s.type) << s.st << "/" << s.stm;
    EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(&sym), s.unqualified) << s.st;
    EXPECT_EQ(ST_IsConstantSym(&sym), s.constant) << s.st;
    EXPECT_EQ(ST_HasAuxFromSym(&sym), s.aux) << s.st;
  }
  EXPECT_EQ(ST_IsTypeSym(nullptr), 0);
  EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromSym(nullptr), 0);
  EXPECT_EQ(ST_IsConstantSym(nullptr), 0);
  EXPECT_EQ(ST_HasAuxFromSym(nullptr), 0);
}

TEST_F(Languages, TypePredicatesOfDescriptors) {
  // A descriptor of a struct block: C and C++ may leave out the keyword of
  // a struct, union or enum, only C++ that of a class or lambda class.
  struct Case {
    int32_t lc, stm, unqualified;
  };
  const Case cases[] = {{ST_LC_CPP, 5, 1},     {ST_LC_CPP, 6, 1}, {ST_LC_CPP, 20, 1},
                        {ST_LC_CPP, 8, 1},     {ST_LC_C, 5, 1},   {ST_LC_C, 7, 1},
                        {ST_LC_C, 8, 1},       {ST_LC_C, 6, 0},   {ST_LC_C, 20, 0},
                        {ST_LC_FORTRAN, 5, 0}, {31, 6, 1},        {ST_LC_CPP, 3, 0}};
  for (const Case& c : cases) {
    STVar var = var_of(a_->syms[kA_S], c.lc);
    var.asym.stm = static_cast<uint8_t>(c.stm);
    EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromVar(&var), c.unqualified)
        << c.lc << "/" << c.stm;
  }
  // Module b's flag word does not allow it.
  STVar inB = var_of(b_->syms[kB_S], ST_LC_CPP);
  EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromVar(&inB), 0);
  EXPECT_EQ(ST_IsTypeVar(&inB), 1);
  STVar typedefVar = var_of(b_->syms[kB_T], ST_LC_FORTRAN);
  EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromVar(&typedefVar), 1);
  EXPECT_EQ(ST_IsTypeVar(&typedefVar), 1);
  // The descriptor test leaves template type parameters out.
  typedefVar.asym.st = 32;
  EXPECT_EQ(ST_IsTypeVar(&typedefVar), 0);
  EXPECT_EQ(ST_IsTypeVar(nullptr), 0);
  EXPECT_EQ(ST_IsTypedefOrPotentiallyUnqualifiedTypeFromVar(nullptr), 0);
}

TEST_F(Languages, SymbolsLocalToAProcedure) {
  const STProc* f = &a_->procs[0];
  const STProc* g = &a_->procs[1];
  struct Case {
    const STProc* proc;
    int32_t iSym;
    int32_t local;
  };
  const Case cases[] = {
      {f, kA_x, 1}, {nullptr, kA_y, 1}, {f, kA_fT, 1},       {g, kA_fT, 0},
      {f, kA_T, 0}, {f, kA_S, 0},       {nullptr, kA_fT, 0}, {f, kA_shared, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_IsLocalToProcSym(c.proc, &a_->syms[c.iSym]), c.local) << c.iSym;

  // The procedure's name must be followed by "::"; an unnamed procedure
  // owns nothing by name.
  struct Named {
    const char* name;
    int32_t local;
  };
  const Named names[] = {{"fx::T", 0}, {"f:T", 0}, {"f", 0}, {"f::", 1}, {"F::T", 0}};
  for (const Named& n : names) {
    STSym sym = a_->syms[kA_fT];
    sym.useName = ST_MemoryISSFromString(n.name);
    EXPECT_EQ(ST_IsLocalToProcSym(f, &sym), n.local) << n.name;
  }
  STProc unnamed = *f;
  unnamed.useName = 0;
  STSym sym = a_->syms[kA_fT];
  sym.useName = ST_MemoryISSFromString("::T");
  EXPECT_EQ(ST_IsLocalToProcSym(&unnamed, &sym), 0);
  EXPECT_EQ(ST_IsLocalToProcSym(f, nullptr), 0);
}

TEST_F(Languages, StackFramesOfProcedures) {
  const STProc* f = &a_->procs[0];
  const STProc* g = &a_->procs[1];
  const STProc* h = &a_->procs[2];
  const STProc* k = &b_->procs[0];
  STStackFrameByAdr* frames = a_->stackFrames;
  ASSERT_EQ(a_->stackFrameCount, 4);

  struct Count {
    const STProc* proc;
    STStackFrameByAdr* first;
    int32_t count, info, usable;
  };
  const Count counts[] = {{f, &frames[0], 3, 1, 1},
                          {g, &frames[3], 1, 1, 1},
                          {h, nullptr, 0, 0, 0},
                          {k, &b_->stackFrames[0], 1, 1, 0}};  // b's Frames flag is set
  for (const Count& c : counts) {
    const char* name = ST_UseNameFromProc(c.proc);
    EXPECT_EQ(ST_FirstStackFrameFromProc(c.proc), c.first) << name;
    EXPECT_EQ(ST_StackFrameCountFromProc(c.proc), c.count) << name;
    EXPECT_EQ(ST_HasStackFrameInfoFromProc(c.proc), c.info) << name;
    EXPECT_EQ(ST_HasStackFrameFromProc(c.proc), c.usable) << name;
    STStackFrameByAdr* any = ST_StackFrameFromProc(c.proc);
    if (c.first == nullptr) {
      EXPECT_EQ(any, nullptr) << name;
    } else {
      ASSERT_NE(any, nullptr) << name;
      EXPECT_EQ(any->iSym, c.proc->iSym) << name;
    }
  }

  // f's records lie at offsets 4, 8 and 0x20, g's one at 4.
  struct At {
    const STProc* proc;
    uint64_t address;
    int32_t frame;
  };
  const At ats[] = {{f, 0x1000, 0}, {f, 0x1003, 0}, {f, 0x1004, 0}, {f, 0x1007, 0}, {f, 0x1008, 1},
                    {f, 0x101F, 1}, {f, 0x1020, 2}, {f, 0x103F, 2}, {g, 0x1040, 3}, {g, 0x105F, 3}};
  for (const At& c : ats) {
    const gadr a = adr(c.address);
    EXPECT_EQ(ST_StackFrameFromProcAndAdr(c.proc, &a), &frames[c.frame]) << std::hex << c.address;
  }
  const gadr inH = adr(0x1000);
  EXPECT_EQ(ST_StackFrameFromProcAndAdr(h, &inH), nullptr);
  EXPECT_EQ(ST_StackFrameFromProcAndAdr(f, nullptr), nullptr);
  EXPECT_EQ(ST_StackFrameFromProcAndAdr(nullptr, &inH), nullptr);

  // A procedure record without its .dbg is reported; a null one is not.
  STProc lost = *f;
  lost.dbg = nullptr;
  testsupport::MessageLog log;
  EXPECT_EQ(ST_StackFrameFromProc(&lost), nullptr);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_StackFrameFromProc]: null dbg!");
  log.clear();
  EXPECT_EQ(ST_StackFrameFromProc(nullptr), nullptr);
  EXPECT_EQ(ST_HasStackFrameInfoFromProc(nullptr), 0);
  EXPECT_EQ(ST_StackFrameCountFromProc(nullptr), 0);
  EXPECT_EQ(log.size(), 0u);
}

}  // namespace
