// The by-name search over one .dbg: which scopes it enters, which symbols
// are candidates, and how names match, on modules written by stgen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symtab/query/st_query.h"
#include "symtab/symsearch_support.h"

namespace {

// Module (C++, aggregates findable by name through flag bit 5):
//   0 File-Begin            1 node (typedef)      2 node (struct begin, 24)
//   3 next (member)         4 end node            5 color (enum begin)
//   6 red (enumerator)      7 end color           8 ns (namespace begin)
//   9 ns::counter (static) 10 end ns             11 foo(int) (proc, aux 0 -> 14)
//  12 inner (local)        13 end foo            14 ext_ok (extern, 0x9000)
//  15 ext_bad (extern, invalid address)          16 foobar (static)
//  17 foo (static)         18 K (constant)       19 inst (instance 2) (static)
//  20 code block (Text)    21 blk (local)        22 end block
//  23 after_block (static) 24 File-End
enum : int32_t {
  // Positions in dbg->syms, which follow the order of the d.sym calls in search_module. Inserting
  // a symbol there shifts these values and also the iAux links between begin and end symbols.
  kTypedefNode = 1,
  kStructNode = 2,
  kColor = 5,
  kRed = 6,
  kNs = 8,
  kNsCounter = 9,
  kFooProc = 11,
  kInner = 12,
  kExtOk = 14,
  kExtBad = 15,
  kFoobar = 16,
  kFoo = 17,
  kK = 18,
  kInst = 19,
  kAfterBlock = 23,
};

// Builds the module listed above. The iAux of a begin symbol is the index just past its end
// symbol, and the iAux of an end symbol is the index of its begin: the struct at 2 holds 5, and
// its end at 4 holds 2.
sttest::DbgDescription search_module(uint32_t flagWord, int32_t iSymGlobal) {
  sttest::DbgDescription d = sttest::single_module(3);
  d.set("producerProperties", std::to_string(flagWord));
  d.set("iSymGlobal", std::to_string(iSymGlobal));
  // A procedure reaches its end through an auxiliary entry and not directly: iAux selects this
  // entry, and the entry holds 14, the index after the end of foo.
  const int32_t procEnd = d.aux(ST_AUX_ISYM, 14);
  d.sym({.use = "m.cc", .iAux = 25, .sc = 11, .st = 11, .stm = 1});
  d.sym({.use = "node", .mangled = "node", .sc = 11, .st = 10, .stm = 10});
  // The value of a struct begin is its size, 24, which the size lookup test reads back.
  d.sym({.use = "node", .mangled = "node", .value = 24, .iAux = 5, .sc = 11, .st = 7, .stm = 5});
  d.sym({.use = "next", .mangled = "next", .sc = 11, .st = 9});
  d.sym({.use = "node", .iAux = 2, .sc = 11, .st = 8, .stm = 5});
  d.sym({.use = "color", .mangled = "color", .value = 4, .iAux = 8, .sc = 11, .st = 7, .stm = 8});
  d.sym({.use = "red", .mangled = "red", .value = 1, .sc = 11, .st = 9, .stm = 9});
  d.sym({.use = "color", .iAux = 5, .sc = 11, .st = 8, .stm = 8});
  d.sym({.use = "ns", .mangled = "ns", .iAux = 11, .sc = 11, .st = 25, .stm = 2});
  d.sym({.use = "ns::counter", .mangled = "_ZN2ns7counterE", .value = 0x8000, .sc = 2, .st = 2});
  d.sym({.use = "ns", .iAux = 8, .sc = 11, .st = 26, .stm = 2});
  d.sym({.use = "foo(int)",
         .mangled = "_Z3fooi",
         .value = 0x1000,
         .iAux = procEnd,
         .sc = 1,
         .st = 6,
         .stm = 3});
  d.sym({.use = "inner", .mangled = "inner", .sc = 4, .st = 4});
  d.sym({.use = "foo(int)", .value = 0x1040, .iAux = 11, .sc = 1, .st = 8, .stm = 3});
  d.sym({.use = "ext_ok", .mangled = "ext_ok", .value = 0x9000, .sc = 2, .st = 1});
  // All bits set stands for an extern that never received an address; ext_ok just above is the
  // counterpart with a valid one.
  d.sym({.use = "ext_bad", .mangled = "ext_bad", .value = ~0ull, .sc = 2, .st = 1});
  d.sym({.use = "foobar", .mangled = "foobar", .value = 0x8100, .sc = 2, .st = 2});
  d.sym({.use = "foo", .mangled = "foo", .value = 0x8200, .sc = 2, .st = 2});
  d.sym({.use = "K", .mangled = "K", .value = 3, .sc = 11, .st = 36});
  d.sym({.use = "inst (instance 2)", .mangled = "inst", .value = 0x8300, .sc = 2, .st = 2});
  // Has the same st 7 as the struct and enum begins but sc 1 where they have 11. This is the
  // symbol at which a search that is not flat stops.
  d.sym({.use = "", .value = 0x1100, .iAux = 23, .sc = 1, .st = 7, .stm = 4});
  d.sym({.use = "blk", .mangled = "blk", .sc = 4, .st = 4});
  d.sym({.use = "", .value = 0x1110, .iAux = 20, .sc = 1, .st = 8, .stm = 4});
  d.sym({.use = "after_block", .mangled = "after_block", .value = 0x8400, .sc = 2, .st = 2});
  d.sym({.use = "m.cc", .iAux = 0, .sc = 11, .st = 8, .stm = 1});
  return d;
}

// Each test calls load itself because the flag word and iSymGlobal differ between tests. The
// searches point into program_.dbg, so they are valid only until TearDown destroys the table.
class SymSearch : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  sttest::SingleModuleProgram program_;

  // The default 32 is bit 5 alone, which makes aggregates findable by name.
  void load(uint32_t flagWord = 32, int32_t iSymGlobal = -1) {
    program_ = sttest::single_module_program(dir_, search_module(flagWord, iSymGlobal));
    ASSERT_NE(program_.dbg, nullptr);
  }
  void TearDown() override {
    if (program_.table != nullptr) ST_Destroy(program_.table);
  }
  // Turns a result into its position so that failures print readable numbers; -1 stands for no
  // symbol.
  int32_t index(const STSym* sym) const {
    return sym == nullptr ? -1 : static_cast<int32_t>(sym - program_.dbg->syms);
  }
  // Starting overwrites the fields of the search, so a test sets its options on the returned value
  // and not before.
  STSymSearch start() {
    STSymSearch s;
    EXPECT_EQ(ST_StartSymSearchFromDbg(&s, program_.dbg), 0);
    return s;
  }
  // Every index the search returns for `name` until it ends.
  std::vector<int32_t> all(STSymSearch s, const char* name, int32_t useMangled = 0) {
    std::vector<int32_t> out;
    // The search is passed by value, so only this copy advances. A test can therefore run several
    // names from one prepared search, each beginning at the same place.
    for (STSym* sym; (sym = ST_NextSymFromNameEx(&s, name, useMangled)) != nullptr;)
      out.push_back(index(sym));
    EXPECT_EQ(s.current, nullptr);
    EXPECT_EQ(ST_NextSymFromNameEx(&s, name, useMangled), nullptr);  // stays ended
    return out;
  }
};

using V = std::vector<int32_t>;

TEST_F(SymSearch, StartSetsTheDefaults) {
  load();
  STSymSearch s = start();
  EXPECT_EQ(s.dbg, program_.dbg);
  EXPECT_EQ(s.current, &program_.dbg->syms[0]);
  EXPECT_EQ(s.first, &program_.dbg->syms[0]);
  // One past the last symbol, as the module has 25 symbols with indices 0 to 24.
  EXPECT_EQ(s.end, &program_.dbg->syms[25]);
  EXPECT_EQ(s.enterEnums, 1);
  EXPECT_EQ(s.skipUnresolvedExterns, 1);
  EXPECT_EQ(s.caseInsensitive, 0);
  EXPECT_EQ(s.superseded + s.flat + s.enterCommons + s.cppScopePrefix + s.includeProcDecls, 0);

  STSymSearch none;
  // A leftover value planted to show that a failed start still resets the fields. The search is
  // then already ended, and asking it for a symbol gives null.
  none.flat = 7;
  EXPECT_EQ(ST_StartSymSearchFromDbg(&none, nullptr), 1);
  EXPECT_EQ(none.dbg, nullptr);
  EXPECT_EQ(none.current, nullptr);
  EXPECT_EQ(none.flat, 0);
  EXPECT_EQ(none.enterEnums, 0);
  EXPECT_EQ(none.skipUnresolvedExterns, 1);
  EXPECT_EQ(ST_NextSymFromName(&none, nullptr), nullptr);
  EXPECT_EQ(ST_SymFromNameInDbg(nullptr, "foo"), nullptr);
}

TEST_F(SymSearch, EveryCandidateOfTheTopLevelInOrder) {
  load();
  // Pinned to 0 because K would join the expected list if the flag were on.
  sttest::FlagScope noConstants(STFLAG_FixIntTemplate, 0);
  // Not entered: the struct, the namespace and the procedure; the search
  // ends at the code block, so after_block is never reached; the Extern
  // with an invalid address and the Constant are no candidates.
  EXPECT_EQ(all(start(), nullptr), (V{kTypedefNode, kStructNode, kColor, kRed, kNs, kFooProc,
                                      kExtOk, kFoobar, kFoo, kInst}));
  // A flat search ignores scopes: it goes into the struct and the namespace and carries on past
  // the code block to after_block. The locals inner and blk remain left out, as do the end
  // symbols.
  STSymSearch flat = start();
  flat.flat = 1;
  EXPECT_EQ(all(flat, nullptr), (V{kTypedefNode, kStructNode, 3, kColor, kRed, kNs, kNsCounter,
                                   kFooProc, kExtOk, kFoobar, kFoo, kInst, kAfterBlock}));
}

TEST_F(SymSearch, TypedefThenStructWhenAggregatesAreFindable) {
  load();
  EXPECT_EQ(all(start(), "node"), (V{kTypedefNode, kStructNode}));
  // The demux core's size lookup: the first Block-Begin of a struct.
  STSymSearch s = start();
  STSym* sym;
  // The typedef (st 10) shares the name and comes first, so hits are skipped until one has st 7.
  // Taking the first hit would give a symbol that carries no size.
  while ((sym = ST_NextSymFromName(&s, "node")) != nullptr && sym->st != 7) {
  }
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(static_cast<int32_t>(sym->value), 24);

  // A caller that placed the start on the typedef gets the struct first.
  STSymSearch from = start();
  // The search steps on from current before it tests a symbol, so the one it stands on is not
  // returned. At a normal start that one is File-Begin.
  from.current = &program_.dbg->syms[kTypedefNode];
  EXPECT_EQ(all(from, "node"), (V{kStructNode}));
}

TEST_F(SymSearch, WithoutFlagBitFiveAggregatesAreNoCandidates) {
  load(0);
  // The typedef is not an aggregate and is still found; only the struct begin at 2 disappears.
  EXPECT_EQ(all(start(), "node"), (V{kTypedefNode}));
  EXPECT_EQ(all(start(), "red"), (V{kRed}));  // the enum is still entered
}

TEST_F(SymSearch, NamesMatchAloneOrWithTheirParameterList) {
  load();
  // The name must be followed by the end of the string or by an opening parenthesis. So foo
  // matches foo(int) at 11 and foo at 17 but not foobar, and fo matches none of them.
  EXPECT_EQ(all(start(), "foo"), (V{kFooProc, kFoo}));
  EXPECT_EQ(all(start(), "fo"), V{});
  EXPECT_EQ(all(start(), "FOO"), V{});  // C++ is case-sensitive
  // A last argument of 1 compares the mangled name, which the static foo does not share.
  EXPECT_EQ(all(start(), "_Z3fooi", 1), (V{kFooProc}));
  EXPECT_EQ(all(start(), "foo(int)"), (V{kFooProc}));
}

TEST_F(SymSearch, EnumerationValuesOnlyWhileEnumsAreEntered) {
  load();
  EXPECT_EQ(all(start(), "red"), (V{kRed}));
  STSymSearch s = start();
  s.enterEnums = 0;
  EXPECT_EQ(all(s, "red"), V{});
  // Flat wins over enterEnums, which is still 0 here: red is found because every symbol is visited
  // in turn.
  s.flat = 1;
  EXPECT_EQ(all(s, "red"), (V{kRed}));
}

TEST_F(SymSearch, CppScopeSuffix) {
  load();
  STSymSearch s = start();
  EXPECT_EQ(all(s, "counter"), V{});
  // An unqualified name now also matches when the symbol ends in :: plus that name, and namespaces
  // are entered to look for it. Thus counter finds ns::counter at 9.
  s.cppScopePrefix = 1;
  EXPECT_EQ(all(s, "counter"), (V{kNsCounter}));
  // A qualified name gets no suffix, and the namespace stays closed.
  EXPECT_EQ(all(s, "x::counter"), V{});
  EXPECT_EQ(all(s, "ns::counter"), V{});
  // Mangled names never take the suffix.
  EXPECT_EQ(all(s, "counter", 1), V{});
}

TEST_F(SymSearch, ANonFlatSearchEndsAtTheFirstCodeBlock) {
  load();
  EXPECT_EQ(all(start(), "after_block"), V{});
  EXPECT_EQ(all(start(), "inner"), V{});
  // This shortcut behaves as a flat search: it gets past the code block and also finds the struct
  // member next at 3.
  EXPECT_EQ(index(ST_SymFromNameInDbg(program_.dbg, "after_block")), kAfterBlock);
  EXPECT_EQ(index(ST_SymFromNameInDbg(program_.dbg, "inner")), -1);  // a Local
  EXPECT_EQ(index(ST_SymFromNameInDbg(program_.dbg, "next")), 3);
}

TEST_F(SymSearch, AFlatSearchFindsInstancesByTheBareName) {
  load();
  STSymSearch s = start();
  // The blank before the parenthesis prevents the parameter-list match. Only a flat search cuts
  // the instance suffix off, and what remains must then equal the whole name, so ins fails.
  EXPECT_EQ(all(s, "inst"), V{});
  s.flat = 1;
  EXPECT_EQ(all(s, "inst"), (V{kInst}));
  EXPECT_EQ(all(s, "inst (instance 2)"), (V{kInst}));
  EXPECT_EQ(all(s, "ins"), V{});
  EXPECT_EQ(index(ST_SymFromNameInDbg(program_.dbg, "inst")), kInst);
  // Mangled names are never split.
  EXPECT_EQ(all(s, "inst", 1), (V{kInst}));
  EXPECT_EQ(all(s, "ins", 1), V{});
}

TEST_F(SymSearch, ExternsWithoutAnAddress) {
  load();
  EXPECT_EQ(all(start(), "ext_bad"), V{});
  STSymSearch s = start();
  // Only the address check is lifted; ext_bad is then an ordinary candidate at 15.
  s.skipUnresolvedExterns = 0;
  EXPECT_EQ(all(s, "ext_bad"), (V{kExtBad}));
}

TEST_F(SymSearch, ConstantsOnlyUnderFixIntTemplate) {
  load();
  {
    // The inner block ends this setting before the next one is made, so the two do not overlap.
    sttest::FlagScope off(STFLAG_FixIntTemplate, 0);
    EXPECT_EQ(all(start(), "K"), V{});
  }
  sttest::FlagScope on(STFLAG_FixIntTemplate, 1);
  EXPECT_EQ(all(start(), "K"), (V{kK}));
}

TEST_F(SymSearch, ProcedureDeclarationsOnRequest) {
  // A module of its own, with the declaration as the only symbol between File-Begin and File-End,
  // hence index 1.
  sttest::DbgDescription d = sttest::single_module(3);
  d.sym({.use = "m.cc", .iAux = 3, .sc = 11, .st = 11, .stm = 1});
  d.sym({.use = "decl", .mangled = "_Z4declv", .sc = 1, .st = 35});
  d.sym({.use = "m.cc", .iAux = 0, .sc = 11, .st = 8, .stm = 1});
  program_ = sttest::single_module_program(dir_, d);
  ASSERT_NE(program_.dbg, nullptr);
  EXPECT_EQ(all(start(), "decl"), V{});
  STSymSearch s = start();
  s.includeProcDecls = 1;
  EXPECT_EQ(all(s, "decl"), (V{1}));
}

TEST_F(SymSearch, SupersededModuleSearchesBeforeItsGlobalsWithoutExterns) {
  // Index 17 is the static foo, so a bounded search ends just before it and foobar at 16 is the
  // last symbol it can reach.
  load(32, 17);
  STDnm* dnm = program_.dbg->dnm;
  ASSERT_NE(dnm, nullptr);
  STDnm* saved = dnm->nextUpdate;
  // Start reads this link once and records the result in s.superseded, so the link can be restored
  // before any search runs and s still behaves as superseded.
  dnm->nextUpdate = dnm;  // any newer update supersedes
  STSymSearch s = start();
  dnm->nextUpdate = saved;
  EXPECT_EQ(s.superseded, 1);
  EXPECT_EQ(s.end, &program_.dbg->syms[17]);
  // ext_ok has a valid address and lies before the end, so it is its being an extern that rules it
  // out. Clearing skipUnresolvedExterns does not bring externs back either.
  EXPECT_EQ(all(s, "ext_ok"), V{});
  s.skipUnresolvedExterns = 0;
  EXPECT_EQ(all(s, "ext_bad"), V{});
  EXPECT_EQ(all(s, "foo"), (V{kFooProc}));  // the static foo lies past the end
  EXPECT_EQ(all(s, "foobar"), (V{kFoobar}));

  // Not superseded: iSymGlobal does not bound the search.
  EXPECT_EQ(all(start(), "foo"), (V{kFooProc, kFoo}));
}

TEST_F(SymSearch, ABackwardScopeEndEndsTheSearch) {
  load();
  // A struct whose end index points back at the typedef: stepping over it
  // must not walk the same symbols for ever.
  program_.dbg->syms[kStructNode].iAux = kTypedefNode;
  EXPECT_EQ(all(start(), "after_block"), V{});
  EXPECT_EQ(all(start(), "node"), (V{kTypedefNode, kStructNode}));
}

TEST_F(SymSearch, TopLevelSymbolsOfAType) {
  load();
  STSymSearch s = start();
  // Each call continues from where the last one stopped. The module has one namespace, so the
  // second call ends the search and leaves current null.
  EXPECT_EQ(index(ST_NextTopLevelNamespaceSym(&s)), kNs);
  EXPECT_EQ(ST_NextTopLevelNamespaceSym(&s), nullptr);
  EXPECT_EQ(s.current, nullptr);
  STSymSearch c = start();
  EXPECT_EQ(ST_NextTopLevelCommonSym(&c), nullptr);
  STSymSearch t = start();
  EXPECT_EQ(index(ST_NextTopLevelSymOfType(&t, 2)), kFoobar);  // ns::counter is inside ns
}

TEST_F(SymSearch, CaseInFortranAndAda) {
  // Two language codes, unlike the 3 of the C++ module. Start derives caseInsensitive from the
  // module's language, with no option set by the caller.
  for (int32_t lc : {1, 4}) {
    SCOPED_TRACE(lc);
    testsupport::TempDir dir;
    sttest::DbgDescription d = sttest::single_module(lc);
    d.sym({.use = "m.f", .iAux = 3, .sc = 11, .st = 11, .stm = 1});
    d.sym({.use = "Counter", .mangled = "counter_", .value = 0x8000, .sc = 2, .st = 2});
    d.sym({.use = "m.f", .iAux = 0, .sc = 11, .st = 8, .stm = 1});
    sttest::SingleModuleProgram p = sttest::single_module_program(dir, d);
    ASSERT_NE(p.dbg, nullptr);
    STSymSearch s;
    ASSERT_EQ(ST_StartSymSearchFromDbg(&s, p.dbg), 0);
    EXPECT_EQ(s.caseInsensitive, 1);
    EXPECT_EQ(ST_NextSymFromName(&s, "COUNTER"), &p.dbg->syms[1]);
    // The first lookup moved the search onto symbol 1, so it has to be started again before the
    // mangled name of the same symbol can be found.
    ASSERT_EQ(ST_StartSymSearchFromDbg(&s, p.dbg), 0);
    EXPECT_EQ(ST_NextSymFromMangledName(&s, "Counter_"), &p.dbg->syms[1]);
    // The table is local to this pass and unknown to TearDown, which looks only at program_.
    ST_Destroy(p.table);
  }
}

TEST(SymNameMatch, Rules) {
  struct Case {
    const char* sym;
    const char* name;
    const char* suffix;
    int32_t ci, want;
  };
  // A null name accepts any symbol, a null symbol matches no name. The suffix is an alternative to
  // the name: ::counter matches although the name is x, while ounter is shorter than the suffix
  // and fails.
  const Case cases[] = {
      {"foo", "foo", nullptr, 0, 1},
      {"foo(int)", "foo", nullptr, 0, 1},
      {"foobar", "foo", nullptr, 0, 0},
      {"fo", "foo", nullptr, 0, 0},
      {"foo (int)", "foo", nullptr, 0, 0},
      {"FOO", "foo", nullptr, 0, 0},
      {"FOO", "foo", nullptr, 1, 1},
      {"Foo(x)", "fOO", nullptr, 1, 1},
      {"anything", nullptr, nullptr, 0, 1},
      {"", "", nullptr, 0, 1},
      {nullptr, "a", nullptr, 0, 0},
      {"ns::counter", "counter", "::counter", 0, 1},
      {"ns::Counter", "counter", "::counter", 0, 0},
      {"NS::COUNTER", "counter", "::counter", 1, 1},
      {"counter", "counter", "::counter", 0, 1},  // the name itself still matches
      {"::counter", "x", "::counter", 0, 1},
      {"ounter", "x", "::counter", 0, 0},
  };
  for (const Case& c : cases) {
    // The matcher takes lengths next to the strings, so a null name or suffix is passed with
    // length 0.
    const int32_t n = c.name != nullptr ? static_cast<int32_t>(std::string(c.name).size()) : 0;
    const int32_t m = c.suffix != nullptr ? static_cast<int32_t>(std::string(c.suffix).size()) : 0;
    EXPECT_EQ(ST_SymNameMatch(c.sym, c.name, n, c.suffix, m, c.ci), c.want)
        << (c.sym ? c.sym : "(null)") << " / " << (c.name ? c.name : "(null)");
  }
}

}  // namespace
