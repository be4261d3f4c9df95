// The .dbg builder's scope stack, files, procedures, scopes, line stabs and
// frames; built files are written, read back with every check on and
// compared through stgen's dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/strings/genstr.h"
#include "stgen/dbg_json.h"
#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dbg_model.h"
#include "symtab/dbgbuild/st_dbgbuild.h"
#include "symtab/dnm_support.h"
#include "symtab/gf_support.h"

namespace sttest {
namespace {

// Builder calls take addresses by pointer, so the tests keep the result in a named local before
// passing it on. A null pointer in the same place says that the scope or symbol has no address.
gadr at(uint32_t v) {
  gadr a;
  gadr_from_u32(&a, v);
  return a;
}

// The fixture does not own the STDbg objects. Each test frees what it gets from fresh(), and
// several tests build more than one.
class DbgBuildScope : public GFileFixture {
 protected:
  // The source-information flag and the magic are written straight into the struct, so these tests
  // do not go through the builder's header setters. Passing false for source_info is what makes
  // file names and last lines disappear in NamesWithoutSourceInformation.
  STDbg* fresh(int32_t version = 40, bool source_info = true) {
    STDbg* dbg =
        STDbg_BuildInit(nullptr, version, false, false, true, GADR_MODE_32BIT, nullptr, -1);
    dbg->fHasSourceInfo = source_info;
    dbg->magic = gen_strdup("built-for-test");
    return dbg;
  }

  // Writes the finished .dbg, reads it back with the checks on and expects
  // the same dump; frees both.
  void expect_round_trip(STDbg* dbg) {
    FlagSetting no_compress(STFLAG_compress, 0);
    FlagSetting checks(STFLAG_NoSanityCheck, 0);
    // n_ gives each round trip its own file, because one test may call this helper repeatedly:
    // versions 39 and 40 of the nested procedure test write built0.dbg and built1.dbg.
    const std::string path = file("built" + std::to_string(n_++) + ".dbg");
    ASSERT_TRUE(write_dbg(dbg, path));
    // The log is opened after the write, so the count below covers reading alone. A failing ASSERT
    // leaves only this helper; the calling test carries on and still frees dbg.
    testsupport::MessageLog log;
    STDbg* back = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(back, nullptr) << log.joined();
    EXPECT_EQ(log.size(), 0u) << log.joined();
    JsonValue* a = dbgjson::to_json(dbg, 0);
    JsonValue* b = dbgjson::to_json(back, 0);
    EXPECT_EQ(dnmjson::text_of(a), dnmjson::text_of(b));
    json_free(a);
    json_free(b);
    // Only the copy that was read back is let go here. dbg stays with the caller, which passes it
    // to STDbg_Free after this returns, so freeing it here as well would release it twice.
    STDbg_DetachFrom(back);
  }
  int n_ = 0;
};

TEST_F(DbgBuildScope, StackGrowsOnThe51stPush) {
  for (int32_t stress : {0, 1}) {
    FlagSetting s(STFLAG_stressTableDoubling, stress);
    FlagSetting r(STFLAG_reportTableDoubling, 1);
    STDbg* dbg = fresh();
    testsupport::MessageLog log;
    // Each entry carries the same number as symbol index and as extra value, so the pops further
    // down can check both halves of an entry. Fifty entries fill the first allocation exactly and
    // must not report any growth.
    for (int i = 0; i < 50; ++i)
      ASSERT_EQ(STDbgBuild_StackPushISym(dbg, i, ST_ST_BLOCK_BEGIN, i), 0);
    EXPECT_EQ(STDbg_BuildInfo(dbg)->capacity, 50);
    EXPECT_EQ(log.size(), 0u);
    ASSERT_EQ(STDbgBuild_StackPushISym(dbg, 50, ST_ST_BLOCK_BEGIN, 50), 0);
    // The normal step doubles the stack, 50 to 100. With the stress flag it grows by only 6, to
    // 56, and the same number has to appear in the reported message.
    const int32_t grown = stress ? 56 : 100;
    EXPECT_EQ(STDbg_BuildInfo(dbg)->capacity, grown);
    EXPECT_EQ(log.texts(), "<libst>: [STDbgBuild_StackPushISym] growing sym stack from 50 to " +
                               std::to_string(grown) + "|");
    int32_t extra = 0;
    // Popping all 51 entries in reverse order shows that growing the stack kept the 50 older
    // entries intact and in place.
    for (int i = 50; i >= 0; --i) {
      ASSERT_EQ(STDbgBuild_StackPopISym(dbg, &extra), i);
      EXPECT_EQ(extra, i);
    }
    STDbg_Free(dbg);
  }
}

TEST_F(DbgBuildScope, PopOnAnEmptyStackMakesTheNextPushFail) {
  STDbg* dbg = fresh();
  testsupport::MessageLog log;
  // The value 7 is there to be overwritten: a failed pop must set the extra value to -1 and not
  // leave the caller's old one.
  int32_t extra = 7;
  EXPECT_EQ(STDbgBuild_StackPopISym(dbg, &extra), -1);
  EXPECT_EQ(extra, -1);
  EXPECT_EQ(STDbgBuild_StackPushISym(dbg, 3, ST_ST_BLOCK_BEGIN, -1), 1);
  // Asking for the top of an empty stack just answers -1. Four calls fail in this test but only
  // three messages are expected, and this is the silent one.
  EXPECT_EQ(STDbgBuild_StackTopGetISym(dbg, &extra), -1);
  EXPECT_EQ(STDbgBuild_StackTopSetITableInDnm(dbg, 4), 1);
  // The failure happens once. The push that followed the bad pop was refused and reported, and
  // this identical push works, so the refused call must have put the stack back to plain empty.
  EXPECT_EQ(STDbgBuild_StackPushISym(dbg, 3, ST_ST_BLOCK_BEGIN, -1), 0);
  EXPECT_EQ(STDbgBuild_StackTopSetITableInDnm(dbg, 4), 0);
  EXPECT_EQ(STDbgBuild_StackTopGetISym(dbg, &extra), 3);
  // The entry was pushed with -1; the 4 was written over it by STDbgBuild_StackTopSetITableInDnm,
  // which changes the top entry without moving the stack.
  EXPECT_EQ(extra, 4);
  EXPECT_EQ(log.texts(),
            "<libst>: [STDbgBuild_StackPopISym]: too few scopes|"
            "<libst>: [STDbgBuild_StackPushISym]: too few scopes in \"\"|"
            "<libst>: [STDbgBuild_StackTopSetITableInDnm]: too few scopes|");
  STDbg_Free(dbg);
  STDbg probe{};
  EXPECT_EQ(STDbgBuild_StackPushISym(&probe, 0, 0, 0), 1);  // no build running
}

TEST_F(DbgBuildScope, NestedProcedureClosesTheOuterLineStabRange) {
  // The two versions differ in one expectation, the flag on the enclosing procedure, which is set
  // from version 40 on. Everything else must come out the same.
  for (int32_t version : {39, 40}) {
    STDbg* dbg = fresh(version);
    testsupport::MessageLog log;
    STDbgBuild_FilePush(dbg, "a.c", "src/a.c", "/w/src/a.c");
    const gadr outer_begin = at(0x1000), inner_begin = at(0x1100);
    STDbgBuild_ProcPush(dbg, &outer_begin, false, 0, 10, 11, "outer", "outer", "outer");
    const gadr l1 = at(0x1004), l2 = at(0x1010);
    STDbgBuild_LineStabAdd(dbg, 12, &l1, -1);
    STDbgBuild_LineStabAdd(dbg, 13, &l2, -1);
    STDbgBuild_ProcPush(dbg, &inner_begin, true, 0, 20, 21, "inner", "inner", "inner");
    // The outer range is closed at the moment the inner procedure opens, not when the outer one is
    // popped. Stabs 0 and 1 belong to the outer procedure as the half-open range 0 to 2, and the
    // next stab starts the inner one's range.
    EXPECT_EQ(dbg->procs[0].iLineStabMax, 2);
    EXPECT_EQ(STDbgBuild_CurrProc(dbg), &dbg->procs[1]);
    EXPECT_EQ(STProc_Flag(&dbg->procs[0], 3, 1), version >= 40);
    EXPECT_TRUE(STProc_Flag(&dbg->procs[1], 1, 0));
    const gadr l3 = at(0x1108), inner_end = at(0x1120), outer_end = at(0x1200);
    STDbgBuild_LineStabAdd(dbg, 22, &l3, -1);
    STDbgBuild_ProcPop(dbg, &inner_end, 23);
    // Popping the inner procedure makes the outer one current again, although its line stab range
    // stays closed.
    EXPECT_EQ(STDbgBuild_CurrProc(dbg), &dbg->procs[0]);
    STDbgBuild_ProcPop(dbg, &outer_end, 30);
    EXPECT_EQ(STDbgBuild_CurrProc(dbg), nullptr);
    STDbgBuild_FilePop(dbg, 40);
    EXPECT_EQ(log.size(), 0u) << log.joined();
    const STProc& inner = dbg->procs[1];
    EXPECT_EQ(inner.iLineStab, 2);
    EXPECT_EQ(inner.iLineStabMax, 3);
    // A line stab stores its distance from the start of its own procedure: 0x1108 - 0x1100 = 8.
    // The procedure's end symbol, checked below, keeps the full address 0x1120.
    EXPECT_EQ(dbg->lineStabs[2].dadr, 8u);
    // Symbols: file begin, outer, inner, inner end, outer end, file end.
    ASSERT_EQ(dbg->symCount, 6);
    const uint8_t st[] = {11, 6, 6, 8, 8, 8};
    // An end symbol holds the index of its begin: 2, 1 and 0. The file's begin holds 6, one past
    // its end at 5. A procedure's begin holds an aux index instead. Those aux words are added at
    // the pop, two for each procedure, so the inner one gets 1 and the outer one, though opened
    // first, gets 3.
    const int32_t aux[] = {6, 3, 1, 2, 1, 0};  // begins: after the end (procs: their Isym)
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(dbg->syms[i].st, st[i]) << i;
      EXPECT_EQ(dbg->syms[i].iAux, aux[i]) << i;
    }
    EXPECT_EQ(dbg->syms[0].value, 0xFFFFFFFFu);  // no address: invalid in 32 bits
    EXPECT_EQ(dbg->syms[5].stm, ST_STM_FILE);
    EXPECT_EQ(dbg->syms[3].sc, ST_SC_TEXT);
    EXPECT_EQ(dbg->syms[3].value, 0x1120u);
    EXPECT_EQ(dbg->files[0].iProc, 0);
    EXPECT_EQ(dbg->files[0].iProcMax, 2);
    EXPECT_EQ(dbg->files[0].iLineMax, 40);
    STDbg_BuildFinish(dbg);
    expect_round_trip(dbg);
    STDbg_Free(dbg);
  }
}

// The enclosing procedure's walk down the stack for its parent.
TEST_F(DbgBuildScope, ParentWalkOfANestedProcedure) {
  // Each case puts one entry between the outer and the inner procedure. Scopes are walked past
  // quietly, unexpected kinds are reported but also walked past, and a struct or namespace ends
  // the walk, so that the outer procedure is not marked.
  struct Case {
    uint8_t between_st, between_stm;
    bool parent_flag;
    const char* messages;
  } cases[] = {
      {ST_ST_BLOCK_BEGIN, ST_STM_SCOPE, true, ""},
      {ST_ST_BLOCK_BEGIN, ST_STM_ENUM_VAL, true,
       "<libst>: [STDbgBuild_StackPushISym]: unexpected symbol minor type (EnumVal)|"},
      {ST_ST_MEMBER, 0, true,
       "<libst>: [STDbgBuild_StackPushISym]: unexpected symbol type (Member)|"},
      {ST_ST_BLOCK_BEGIN, ST_STM_STRUCT, false, ""},  // a struct is a parent of its own
      {ST_ST_NAMESPACE_BEGIN, ST_STM_NAMESPACE, false, ""},
  };
  for (const Case& c : cases) {
    STDbg* dbg = fresh();
    STDbgBuild_FilePush(dbg, "w.c", nullptr, nullptr);
    const gadr b = at(0x100), nb = at(0x180);
    STDbgBuild_ProcPush(dbg, &b, false, 0, 1, 1, "outer", "outer", "outer");
    STSym* between = STDbg_SymAdd(dbg, ST_SC_INFO, c.between_st, c.between_stm);
    testsupport::MessageLog log;
    // The symbol pointer is turned into an index straight away, since the stack stores indices and
    // a later add may move the symbol table.
    STDbgBuild_StackPushISym(dbg, static_cast<int32_t>(between - dbg->syms), c.between_st, -1);
    STDbgBuild_ProcPush(dbg, &nb, false, 0, 2, 2, "inner", "inner", "inner");
    EXPECT_EQ(STProc_Flag(&dbg->procs[0], 3, 1), c.parent_flag) << int(c.between_st);
    EXPECT_EQ(log.texts(), c.messages);
    // The file, both procedures and the entry between them are still open here. The build is
    // dropped without STDbg_BuildFinish because only the push is being tested.
    STDbg_Free(dbg);
  }
  // A procedure entry that is not the current procedure's.
  STDbg* dbg = fresh();
  STDbgBuild_FilePush(dbg, "w.c", nullptr, nullptr);
  const gadr b = at(0x100), nb = at(0x180);
  STDbgBuild_ProcPush(dbg, &b, false, 0, 1, 1, "outer", "outer", "outer");
  // The file's symbol entered as a procedure, past the push's own checks.
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  // top is the index of the last live entry, so it is raised before the write. The entry names
  // symbol 0, the file's, while the current procedure's symbol is 1; the walk meets a procedure
  // entry that does not match and reports it.
  info->stack[++info->top] = {0, -1, ST_ST_PROC_BEGIN};
  testsupport::MessageLog log;
  STDbgBuild_ProcPush(dbg, &nb, false, 0, 2, 2, "inner", "inner", "inner");
  EXPECT_EQ(log.texts(), "<libst>: [STDbgBuild_StackPushISym]: did not find parent proc|");
  STDbg_Free(dbg);
}

TEST_F(DbgBuildScope, ProcedureWithoutAuxGetsIsymAndFunctionReturningInt) {
  // With the dlo flag set, a C++ procedure whose mangled name equals its plain name is given
  // language 0, and one with a different mangled name keeps 3. With the flag clear the names do
  // not matter. Fortran keeps its own code, 1, even when the names are equal.
  struct Case {
    uint8_t language;
    bool dlo_flag0;
    const char* mangled;
    uint32_t expected_lc;
  } cases[] = {
      {ST_LC_CPP, false, "f", 3},
      {ST_LC_CPP, true, nullptr, 0},  // same string: described as C
      {ST_LC_CPP, true, "_Z1fv", 3},
      {ST_LC_FORTRAN, true, nullptr, 1},
  };
  for (const Case& c : cases) {
    STDnm* dnm = static_cast<STDnm*>(gen_alloc_hook(sizeof(STDnm), 1));
    dnm->allocated = 1;
    dnm->mapBase = reinterpret_cast<uintptr_t>(gf_no_map_address());
    dnm->mapSize = ~static_cast<uint64_t>(0);
    STDnm_TableDouble(dnm, STDNM_DLO_FILES, 1);
    dnm->dloFileCount = 1;
    STDloFile_SetFlag(&dnm->dloFiles[0], 0, c.dlo_flag0);
    STDbg* dbg = STDbg_BuildInit(nullptr, 40, false, true, true, GADR_MODE_32BIT, dnm, 0);
    dbg->fHasSourceInfo = 1;
    // Only the build state's current language is set. STDbgBuild_SetCurrLanguage, called before a
    // file is open, would change the language in the header too.
    STDbg_BuildInfo(dbg)->language = c.language;
    STDbgBuild_FilePush(dbg, "f.cpp", nullptr, nullptr);
    const gadr b = at(0x10), e = at(0x20);
    const char* use = "f";
    STDbgBuild_ProcPush(dbg, &b, false, 0, 1, 1, use, c.mangled ? c.mangled : use, nullptr);
    STDbgBuild_ProcPop(dbg, &e, 2);
    const STSym& begin = dbg->syms[1];
    ASSERT_EQ(begin.iAux, 1);
    EXPECT_EQ(dbg->auxTypes[1], ST_AUX_ISYM);
    // The word holds one past the procedure's end symbol: the file is symbol 0, the begin 1 and
    // the end 2, which gives 3. iSymMax of the procedure must agree with it.
    EXPECT_EQ(dbg->auxs[1], 3u);  // iSymMax
    EXPECT_EQ(dbg->auxTypes[2], ST_AUX_TYPE_INFO);
    const STTypeInfo t = ST_TypeInfoUnpack(dbg->auxs[2]);
    EXPECT_EQ(t.basicType, 6u);
    EXPECT_EQ(t.q[0], 2u);
    EXPECT_EQ(t.x, c.expected_lc) << int(c.language) << c.dlo_flag0;
    EXPECT_EQ(dbg->procs[0].iSymMax, 3);
    STDbgBuild_FilePop(dbg, 3);
    STDbg_BuildFinish(dbg);
    // The link is cut first so that freeing the dbg cannot reach the dnm, which this test
    // allocated itself and frees on its own.
    dbg->dnm = nullptr;
    STDbg_Free(dbg);
    STDnm_Free(dnm);
  }
}

TEST_F(DbgBuildScope, NamesWithoutSourceInformation) {
  // Without source information a file's names survive only if it is the first file and its name
  // ends like an object file. "a.c" and a null name lose the relative name as well; the full path
  // is dropped in every case.
  struct Case {
    const char* first;
    bool kept;
  } cases[] = {{"a.obj", true}, {"a.o", true}, {"a.dbo", true}, {"a.c", false}, {nullptr, false}};
  for (const Case& c : cases) {
    STDbg* dbg = fresh(40, false);
    STFile* f = STDbgBuild_FilePush(dbg, c.first, "rel/a", "/full/a");
    EXPECT_EQ(f->fullName, 0u);
    EXPECT_STREQ(STDbg_StringFromISS(dbg, f->baseName), c.kept ? c.first : "");
    EXPECT_STREQ(STDbg_StringFromISS(dbg, f->relName), c.kept ? "rel/a" : "");
    EXPECT_EQ(dbg->syms[0].useName, f->baseName);
    // The suffix would qualify, but this is the second file, so both names are dropped.
    // STDbgBuild_FileAdd opens no scope either, and the first file stays current.
    STFile* second = STDbgBuild_FileAdd(dbg, "b.obj", "rel/b", "/full/b", 9);
    EXPECT_EQ(second->baseName, 0u);
    EXPECT_EQ(second->relName, 0u);
    EXPECT_EQ(second->iLineMax, -1);  // no source information: kept at none
    EXPECT_EQ(STDbgBuild_CurrFile(dbg), &dbg->files[0]);
    STDbgBuild_FilePop(dbg, 5);
    EXPECT_EQ(dbg->files[0].iLineMax, -1);
    STDbg_BuildFinish(dbg);
    STDbg_Free(dbg);
  }
}

TEST_F(DbgBuildScope, BeginAndEndSymbolsOfEveryKind) {
  STDbg* dbg = fresh();
  testsupport::MessageLog log;
  STDbgBuild_FilePush(dbg, "k.c", nullptr, nullptr);
  struct Case {
    STSym* (*push)(STDbg*);
    uint8_t sc, st, stm, end_st;
  } cases[] = {
      {[](STDbg* d) { return STDbgBuild_AggregatePush(d, ST_STM_CLASS, 8, "C", "C"); }, 11, 7, 6,
       8},
      {[](STDbg* d) { return STDbgBuild_EnumPush(d, 4, "E", "E"); }, 11, 7, 8, 8},
      {[](STDbg* d) { return STDbgBuild_CommonPush(d, "blk", "blk_"); }, 11, 14, 15, 8},
      {[](STDbg* d) { return STDbgBuild_VariantPush(d, 2); }, 11, 16, 11, 17},
      {[](STDbg* d) { return STDbgBuild_NamespacePush(d, "ns", "ns"); }, 11, 25, 2, 26},
      {[](STDbg* d) { return STDbgBuild_PackagePush(d, "pk", "pk"); }, 11, 25, 14, 26},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.push(dbg), nullptr);
    const int32_t begin = dbg->symCount - 1;
    // The generic pop is given neither name nor address. It must work out the matching end kind
    // from the open begin symbol and copy that symbol's sc and stm.
    STSym* end = STDbgBuild_SymAddAndPopFromStack(dbg, nullptr, nullptr);
    ASSERT_NE(end, nullptr);
    const int32_t e = dbg->symCount - 1;
    const STSym& b = dbg->syms[begin];
    EXPECT_EQ(b.sc, c.sc);
    EXPECT_EQ(b.st, c.st);
    EXPECT_EQ(b.stm, c.stm);
    EXPECT_EQ(b.iAux, e + 1);
    EXPECT_EQ(dbg->syms[e].st, c.end_st);
    EXPECT_EQ(dbg->syms[e].sc, c.sc);
    EXPECT_EQ(dbg->syms[e].stm, c.stm);
    EXPECT_EQ(dbg->syms[e].iAux, begin);
  }
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // Index 5 follows from the order of the cases: the file is 0, the class takes 1 and 2, the enum
  // 3 and 4, and the common block 5 and 6.
  const STSym& common = dbg->syms[5];
  EXPECT_EQ(common.value, 0xFFFFFFFFull);
  EXPECT_EQ(common.linkName, common.mangledName);
  // An enum is the wrong kind for this call, yet it is only reported. The scope is opened all the
  // same, so it must still be popped to keep the stack balanced.
  STDbgBuild_AggregatePush(dbg, ST_STM_ENUM, 0, "X", "X");
  STDbgBuild_AggregatePop(dbg);
  EXPECT_EQ(log.texts(), "<libst>: [STDbgBuild_AggregatePush]: unexpected symbol type(Enum)|");
  STDbgBuild_FilePop(dbg, 1);
  STDbg_BuildFinish(dbg);
  expect_round_trip(dbg);
  STDbg_Free(dbg);
}

TEST_F(DbgBuildScope, ScopesInOptimizedAwayAndInlineCode) {
  STDbg* dbg = fresh();
  STDbgBuild_FilePush(dbg, "s.c", nullptr, nullptr);
  const gadr b = at(0x100), s = at(0x104), e = at(0x140);
  STDbgBuild_ProcPush(dbg, &b, false, 0, 1, 1, "p", "p", "p");
  testsupport::MessageLog log;
  // A missing address is reported by push and by pop, and the symbols keep sc 1. Optimized-away
  // scopes get sc 20 and no value; an address passed for one is reported and ignored. A wrong kind
  // is reported by the push alone.
  struct Case {
    const gadr* address;
    uint8_t stm;
    bool optimized;
    uint8_t sc;
    uint64_t value;
    const char* warnings;
  } cases[] = {
      {&s, ST_STM_SCOPE, false, 1, 0x104, ""},
      {nullptr, ST_STM_TRY_SCOPE, false, 1, ~0ull,
       "<libst>: [STDbgBuild_ScopePush]: adr not set!|<libst>: [STDbgBuild_ScopePop]: adr not "
       "set!|"},
      {&s, ST_STM_CATCH_SCOPE, true, 20, ~0ull,
       "<libst>: [STDbgBuild_ScopePush]: non nil adr for optimized-away or inline scope|"
       "<libst>: [STDbgBuild_ScopePop]: non nil adr for optimized-away or inline scope|"},
      {nullptr, ST_STM_STRUCT, true, 20, ~0ull,
       "<libst>: [STDbgBuild_ScopePush]: unexpected symbol type(Struct)|"},
  };
  for (const Case& c : cases) {
    log.clear();
    STSym* begin = STDbgBuild_ScopePush(dbg, c.address, c.stm, c.optimized);
    EXPECT_EQ(begin->sc, c.sc);
    EXPECT_EQ(begin->value, c.value);
    STSym* end = STDbgBuild_ScopePop(dbg, c.address, c.optimized);
    EXPECT_EQ(end->sc, c.sc);
    EXPECT_EQ(end->value, c.value);
    EXPECT_EQ(log.texts(), c.warnings);
  }
  // Inside an inline procedure scopes have no addresses.
  log.clear();
  STDbgBuild_InlineProcPush(dbg, false, 5, 5, "in", "in");
  EXPECT_EQ(STDbg_BuildInfo(dbg)->procInline, 1);
  // Neither an address nor the optimized flag is passed, and still no warning may appear: the open
  // inline procedure, counted in procInline, is enough to give the scope sc 20.
  EXPECT_EQ(STDbgBuild_ScopePush(dbg, nullptr, ST_STM_SCOPE, false)->sc, 20);
  STDbgBuild_ScopePop(dbg, nullptr, false);
  STProc* inl = STDbgBuild_InlineProcPop(dbg, 6);
  EXPECT_EQ(log.size(), 0u) << log.joined();
  EXPECT_TRUE(STProc_Flag(inl, 1, 1));
  EXPECT_EQ(inl->iLineMax, 6);
  EXPECT_EQ(dbg->syms[inl->iSym].sc, 20);
  // The count must return to 0, or later scopes of the enclosing procedure would be treated as
  // inline and lose their addresses.
  EXPECT_EQ(STDbg_BuildInfo(dbg)->procInline, 0);
  STDbgBuild_ProcPop(dbg, &e, 9);
  STDbgBuild_FilePop(dbg, 9);
  STDbg_BuildFinish(dbg);
  expect_round_trip(dbg);
  STDbg_Free(dbg);
}

TEST_F(DbgBuildScope, InlineCallsKeepTheirAuxAndLinkTheIsymWord) {
  STDbg* dbg = fresh();
  STDbgBuild_FilePush(dbg, "c.c", nullptr, nullptr);
  const gadr b = at(0x200), cb = at(0x210), ce = at(0x220), e = at(0x240);
  STDbgBuild_ProcPush(dbg, &b, false, 0, 1, 1, "caller", "caller", "caller");
  // The count is read before the word is added, so it is the index that the new word will get. The
  // caller supplies this word, and the pop later fills it with the call's iSymMax.
  const int32_t iAux = dbg->auxCount;
  *STDbg_AuxAdd(dbg, ST_AUX_ISYM) = 0;
  STProc* call = STDbgBuild_InlineCallPush(dbg, &cb, iAux);
  // The index is saved because the pointer may not outlive further adds; the pop returns a pointer
  // of its own, which must name the same record.
  const int32_t iCall = static_cast<int32_t>(call - dbg->procs);
  EXPECT_STREQ(STDbg_StringFromISS(dbg, dbg->syms[call->iSym].useName), "**inline call**");
  call = STDbgBuild_InlineCallPop(dbg, &ce);
  EXPECT_EQ(call - dbg->procs, iCall);
  EXPECT_EQ(call->end.low, 0x220u);
  EXPECT_EQ(dbg->auxs[iAux], static_cast<uint32_t>(call->iSymMax));
  EXPECT_EQ(dbg->syms[call->iSym].iAux, iAux);
  EXPECT_EQ(dbg->syms[call->iSymMax - 1].value, ~0ull);  // end without address
  STDbgBuild_ProcPop(dbg, &e, 3);
  STDbgBuild_FilePop(dbg, 3);
  STDbg_BuildFinish(dbg);
  expect_round_trip(dbg);
  STDbg_Free(dbg);
}

TEST_F(DbgBuildScope, LineStabsFramesAndTheirErrors) {
  STDbg* dbg = fresh();
  testsupport::MessageLog log;
  STDbgBuild_FilePush(dbg, "l.c", nullptr, nullptr);
  const gadr b = at(0x400), l = at(0x40C), e = at(0x480);
  // A stab without an open procedure is refused by returning null. None of the five messages
  // expected at the end comes from this call.
  EXPECT_EQ(STDbgBuild_LineStabAdd(dbg, 1, &l, -1), nullptr);  // no procedure yet
  // The plain and mangled names differ on purpose here: the messages below have to quote the
  // mangled one.
  STProc* p = STDbgBuild_ProcPush(dbg, &b, false, 0, 3, 4, "l", "l_mangled", "l");
  EXPECT_EQ(STDbgBuild_SetFrameInfo(dbg, nullptr, 1, 2, 3, 4), 1);
  dbg->frameForm = 2;
  EXPECT_EQ(STDbgBuild_SetFrameInfo(dbg, nullptr, -8, 16, 5, 6), 0);
  // A second call for the same procedure is reported but succeeds, and replaces the values in the
  // existing frame. That is why one frame is left, holding 1 and 4 and not -8 and 6. Passing null
  // and passing p mean the same procedure here.
  EXPECT_EQ(STDbgBuild_SetFrameInfo(dbg, p, 1, 2, 3, 4), 0);
  STLineStab* ls = STDbgBuild_LineStabAdd(dbg, 5, &l, 77);
  EXPECT_EQ(ls->dadr, 0xCu);
  EXPECT_EQ(STLineStab_Magic(ls), 77);
  EXPECT_EQ(dbg->directory[STDBG_LINES].attr1 & 1, 1);
  EXPECT_EQ(STDbgBuild_CurrProcLastLineStab(dbg), ls);
  // Setting the end by hand imitates a range that a nested procedure has closed. The stab is still
  // added, with a nesting message; the -1 put back afterwards lets the pop close the range at 2.
  p->iLineStabMax = 1;
  EXPECT_NE(STDbgBuild_LineStabAdd(dbg, 6, &l, -1), nullptr);
  p->iLineStabMax = -1;
  STDbgBuild_ProcPop(dbg, &e, 2);
  EXPECT_EQ(p->iLineStabMax, 2);
  ASSERT_EQ(dbg->frameCount, 1);
  EXPECT_EQ(dbg->frames[0].value1, 1);
  EXPECT_EQ(dbg->frames[0].word2, 4u);
  EXPECT_EQ(STDbgBuild_SetCurrFile(dbg, 3), &dbg->files[0]);  // unchanged
  EXPECT_EQ(log.texts(),
            "<libst>: [STDbgBuild_SetFrameInfo]: frame type not set|"
            "<libst>: [STDbgBuild_SetFrameInfo]: frame info already set for \"l_mangled\"|"
            "<libst>: [STDbgBuild_LineStabAdd]: nesting error?|"
            "<libst>: [STDbgBuild_ProcPop]: questionable iLineMax for \"l_mangled\"|"
            "<libst>: [STDbgBuild_SetCurrFile]: bad iFile|");
  STDbg_BuildFinish(dbg);
  STDbg_Free(dbg);
}

TEST_F(DbgBuildScope, ProcedureOutsideAnyFileHasABadIFile) {
  STDbg* dbg = fresh();
  STDbgBuild_FilePush(dbg, "x.c", nullptr, nullptr);
  STDbgBuild_FilePop(dbg, 1);
  testsupport::MessageLog log;
  const gadr b = at(0x10), e = at(0x20);
  // No file is open any more, but the push says nothing; the missing file is reported when the
  // procedure is popped.
  STDbgBuild_ProcPush(dbg, &b, false, 0, 1, 1, "lost", "lost", "lost");
  STProc* p = STDbgBuild_ProcPop(dbg, &e, 1);
  EXPECT_EQ(p->iFile, -1);
  EXPECT_EQ(log.texts(), "<libst>: [STDbgBuild_ProcPop]: bad iFile for \"lost\"|");
  EXPECT_EQ(STDbgBuild_ProcPop(dbg, &e, 1), nullptr);  // nothing open
  STDbg_BuildFinish(dbg);
  STDbg_Free(dbg);
}

}  // namespace
}  // namespace sttest
