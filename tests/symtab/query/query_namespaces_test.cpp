// Namespace searches on a C++ module written by stgen: a namespace with a
// struct, a nested enumeration, a nested namespace and using symbols, the
// same namespace reopened, and damaged index fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/symsearch_support.h"
#include "symtab/symtab_support.h"

namespace {

using V = std::vector<int32_t>;

// Positions of the symbols in the loaded array, in the order describe() emits them: its open, sym
// and close calls each add one symbol. A symbol added there needs its entry here, because load()
// compares the total with kCount and the using symbols refer to their targets by these numbers.
enum : int32_t {
  kFile,
  kOuter,     // namespace outer
  kS,         //   struct S
  kDm,        //     data member dm
  kE,         //     enum E
  kRed,       //       enumerator RED
  kEEnd,      //
  kSEnd,      //
  kInner,     //   namespace inner
  kV,         //     static v
  kInnerEnd,  //
  kUsingId,   //   using inner::v
  kUsing,     //   using namespace inner
  kW,         //   static w
  kOuterEnd,  //
  kReopened,  // namespace outer again
  kW2,        //   static w2
  kReopenedEnd,
  kNotNs,  // a Namespace-Begin of scope kind Struct
  kNotNsEnd,
  kFileEnd,
  kCount
};

sttest::DbgDescription describe() {
  sttest::ModuleBuilder m(ST_LC_CPP);
  m.open("m.cpp", ST_ST_FILE_BEGIN, ST_STM_FILE);
  m.open("outer", ST_ST_NAMESPACE_BEGIN, ST_STM_NAMESPACE);
  m.open("S", ST_ST_BLOCK_BEGIN, ST_STM_STRUCT, 4);
  m.sym({.use = "dm", .sc = ST_SC_INFO, .st = ST_ST_MEMBER});
  m.open("E", ST_ST_BLOCK_BEGIN, ST_STM_ENUM, 4);
  // RED has the same sc and st as dm and differs in stm, yet DescendingSearchByName expects dm to
  // be passed over and RED to be found.
  m.sym({.use = "RED", .sc = ST_SC_INFO, .st = ST_ST_MEMBER, .stm = ST_STM_ENUM_VAL});
  m.close();
  m.close();
  m.open("inner", ST_ST_NAMESPACE_BEGIN, ST_STM_NAMESPACE);
  m.sym({.use = "v", .mangled = "_ZN5outer5inner1vE", .sc = ST_SC_DATA, .st = ST_ST_STATIC});
  m.close(ST_ST_NAMESPACE_END);
  // A using symbol refers to its target through iAux, here kV (9). No mangled name is given for
  // the using symbol itself, so the one checked in UsingAndDirectSteps has to come from the
  // target.
  m.sym({.use = "v", .iAux = kV, .sc = ST_SC_INFO, .st = ST_ST_NAMESPACE_USING_ID});
  m.sym({.use = "inner", .iAux = kInner, .sc = ST_SC_INFO, .st = ST_ST_NAMESPACE_USING});
  m.sym({.use = "w", .sc = ST_SC_DATA, .st = ST_ST_STATIC});
  m.close(ST_ST_NAMESPACE_END);
  m.open("outer", ST_ST_NAMESPACE_BEGIN, ST_STM_NAMESPACE);
  m.sym({.use = "w2", .sc = ST_SC_DATA, .st = ST_ST_STATIC});
  m.close(ST_ST_NAMESPACE_END);
  // The st says namespace but the stm says struct, so a search that looked at st alone would
  // accept it. StartAndEquivalence expects -1.
  m.open("NotNs", ST_ST_NAMESPACE_BEGIN, ST_STM_STRUCT);
  m.close(ST_ST_NAMESPACE_END);
  m.close();
  return m.description();
}

// Each load() writes the described module to a file and reads it back. The first module loaded
// becomes dbg_, which sym() and index() work on; dbgs_ holds every loaded module until it is
// freed.
class Namespaces : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::vector<STDbg*> dbgs_;
  STDbg* dbg_ = nullptr;

  STDbg* load() {
    // The number of modules already held goes into the name, so a second load() in one test writes
    // m1.dbg beside m0.dbg.
    const std::string path = dir_.file("m" + std::to_string(dbgs_.size()) + ".dbg");
    EXPECT_TRUE(describe().write(path));
    STDbg* d = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    // The fatal ASSERT macros cannot be used in a function that returns a value, so a failed read
    // is recorded here and returned as null for the test to assert on.
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return nullptr;
    EXPECT_EQ(d->symCount, kCount);
    dbgs_.push_back(d);
    if (dbg_ == nullptr) dbg_ = d;
    return d;
  }
  void TearDown() override {
    for (STDbg* d : dbgs_) STDbg_Free(d);
  }
  STSym* sym(int32_t i) { return &dbg_->syms[i]; }
  // Valid for symbols of dbg_ alone, since it subtracts the start of that module's array. Null
  // becomes -1, which the tables below use for no result.
  int32_t index(const STSym* s) const {
    return s == nullptr ? -1 : static_cast<int32_t>(s - dbg_->syms);
  }
  STNamespaceSearch start(int32_t i) {
    STNamespaceSearch s;
    EXPECT_EQ(ST_StartNamespaceSearchFromSym(&s, sym(i)), 0);
    return s;
  }
  // Runs one search to its end and collects the positions found. A finished search must have a
  // null current and keep answering null when asked again.
  V names(int32_t ns, const char* name) {
    STNamespaceSearch s = start(ns);
    V out;
    for (STSym* r; (r = ST_NextNamespaceSymFromName(&s, name)) != nullptr;) out.push_back(index(r));
    EXPECT_EQ(s.current, nullptr);
    EXPECT_EQ(ST_NextNamespaceSymFromName(&s, name), nullptr);
    return out;
  }
  V members(int32_t ns, const char* name) {
    STNamespaceSearch s = start(ns);
    V out;
    for (STSym* r; (r = ST_NextNamespaceMemberSymFromName(&s, name)) != nullptr;)
      out.push_back(index(r));
    return out;
  }
};

TEST_F(Namespaces, DescendingSearchByName) {
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(names(kOuter, "dm"), V{});  // a data member of a struct is no name of the namespace
  EXPECT_EQ(names(kOuter, "RED"), V{kRed});  // an enumerator of its nested enumeration is
  // The using symbol is itself named v, so it matches after the variable it refers to.
  EXPECT_EQ(names(kOuter, "v"), (V{kV, kUsingId}));
  EXPECT_EQ(names(kOuter, "w2"), V{});  // the reopened range is a search of its own
  EXPECT_EQ(names(kReopened, "w2"), V{kW2});
  EXPECT_EQ(names(kOuter, "V"), V{});  // case-sensitive
  {
    // Block-End symbols are stepped over once (the default)...
    sttest::FlagScope ignoreEnds(STFLAG_IgnoreStEndInSearch, 1);
    // After RED (5) the step meets the end of E (6), moves on once and returns the end of S (7),
    // although that is a Block-End too. The end of inner (10) is a Namespace-End and is returned
    // under both settings.
    EXPECT_EQ(names(kOuter, nullptr),
              (V{kS, kDm, kE, kRed, kSEnd, kInner, kV, kInnerEnd, kUsingId, kUsing, kW}));
  }
  {
    // ... or returned like any symbol.
    sttest::FlagScope keepEnds(STFLAG_IgnoreStEndInSearch, 0);
    EXPECT_EQ(names(kOuter, nullptr),
              (V{kS, kDm, kE, kRed, kEEnd, kSEnd, kInner, kV, kInnerEnd, kUsingId, kUsing, kW}));
  }

  struct Case {
    const char* first;
    const char* second;
    int32_t want, which;
  };
  // A null name beside a real one matches nothing by itself, so the second row goes on to inner.
  // With both names null the first symbol is returned and which stays 0.
  const Case cases[] = {
      {"w", "w", kW, 1},  // both match: the first name is reported
      {"nothing", "w", kW, 2},    {nullptr, "inner", kInner, 2},
      {"nothing", "else", -1, 0}, {nullptr, nullptr, kS, 0},
  };
  for (const Case& c : cases) {
    STNamespaceSearch s = start(kOuter);
    // A start value that no row expects shows that which is written even when nothing matches.
    int32_t which = -7;
    EXPECT_EQ(index(ST_NextNamespaceSymFromNames(&s, c.first, c.second, &which)), c.want);
    EXPECT_EQ(which, c.which);
  }
}

TEST_F(Namespaces, UsingAndDirectSteps) {
  ASSERT_NE(load(), nullptr);
  STNamespaceSearch s = start(kOuter);
  EXPECT_EQ(index(ST_NextNamespaceUsingIdSym(&s)), kUsingId);
  EXPECT_EQ(ST_NextNamespaceUsingIdSym(&s), nullptr);
  // The first search has run to its end, so the search for using namespace needs a fresh start.
  s = start(kOuter);
  EXPECT_EQ(index(ST_NextNamespaceUsingSym(&s)), kUsing);
  EXPECT_EQ(ST_NextNamespaceUsingSym(&s), nullptr);

  // Direct steps jump over the contents of a block or namespace: from S (2) to inner (8), then to
  // 11, 12 and 13. RED, which the descending search returns, is not reached this way.
  EXPECT_EQ(members(kOuter, nullptr), (V{kS, kInner, kUsingId, kUsing, kW}));
  EXPECT_EQ(members(kOuter, "v"), V{kUsingId});  // the nested namespace is not entered
  EXPECT_EQ(members(kOuter, "dm"), V{});
  EXPECT_EQ(members(kInner, "v"), V{kV});

  EXPECT_STREQ(ST_UseNameFromNamespaceUsingIdUsedSym(sym(kUsingId)), "v");
  EXPECT_STREQ(ST_MangledNameFromNamespaceUsingIdUsedSym(sym(kUsingId)), "_ZN5outer5inner1vE");
  EXPECT_STREQ(ST_UseNameFromNamespaceUsingIdUsedSym(nullptr), "");
  testsupport::MessageLog log;
  EXPECT_STREQ(ST_UseNameFromNamespaceUsingIdUsedSym(sym(kUsing)), "");
  EXPECT_STREQ(ST_MangledNameFromNamespaceUsingIdUsedSym(sym(kW)), "");
  EXPECT_TRUE(log.has(3, "<libst>: [ST_UseNameFromNamespaceUsingIdUsedSym]: bad st"))
      << log.joined();
  EXPECT_TRUE(log.has(3, "<libst>: [ST_MangledNameFromNamespaceUsingIdUsedSym]: bad st"));
}

TEST_F(Namespaces, StartAndEquivalence) {
  ASSERT_NE(load(), nullptr);
  STDbg* other = load();
  ASSERT_NE(other, nullptr);
  testsupport::MessageLog log;
  STNamespaceSearch s;
  EXPECT_EQ(ST_StartNamespaceSearchFromSym(&s, nullptr), 1);
  EXPECT_EQ(s.current, nullptr);
  EXPECT_EQ(ST_StartNamespaceSearchFromSym(&s, sym(kNotNs)), -1);
  EXPECT_EQ(ST_StartNamespaceSearchFromSym(&s, sym(kS)), -1);
  // Three starts were refused but two messages were written: a null symbol gives 1 silently, a
  // wrong symbol gives -1 and a message.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(log.has(3, "<libst>: [ST_StartNamespaceSearchFromSym]: bad sym")) << log.joined();
  EXPECT_EQ(ST_NextNamespaceSymFromName(&s, nullptr), nullptr);

  EXPECT_EQ(ST_AreEquivalentNamespaceSyms(sym(kOuter), sym(kOuter)), 1);
  // Both symbols are named outer, so equal names do not make two namespace symbols equivalent.
  EXPECT_EQ(ST_AreEquivalentNamespaceSyms(sym(kOuter), sym(kReopened)), 0);
  EXPECT_EQ(ST_AreEquivalentNamespaceSyms(sym(kOuter), nullptr), 0);
  EXPECT_EQ(ST_AreEquivalentNamespaceUsingSyms(sym(kUsing), sym(kUsing)), 1);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(ST_AreEquivalentNamespaceSyms(sym(kOuter), sym(kS)), 0);
  EXPECT_TRUE(log.has(3, "<libst>: [ST_AreEquivalentNamespaceSyms]: bad sym type"));
  EXPECT_EQ(ST_AreEquivalentNamespaceUsingSyms(sym(kUsingId), sym(kUsing)), 0);
  EXPECT_TRUE(log.has(3, "<libst>: [ST_AreEquivalentNamespaceUsingSyms]: bad sym type"));
  // The other module was written from the same description, so index and name agree. The differing
  // module alone gives 0 and a message.
  EXPECT_EQ(ST_AreEquivalentNamespaceSyms(sym(kOuter), &other->syms[kOuter]), 0);
  EXPECT_TRUE(log.has(3, "<libst>: [ST_AreEquivalentNamespaceSyms]: sym .dbo mismatch"));
  EXPECT_EQ(ST_AreEquivalentNamespaceUsingSyms(sym(kUsing), &other->syms[kUsing]), 0);
  EXPECT_TRUE(log.has(3, "<libst>: [ST_AreEquivalentNamespaceUsingSyms]: sym .dbo mismatch"));
}

// A nested namespace whose index field points at itself or back to its
// parent (the reader refuses such a file, so the loaded copy is damaged):
// starting on it is refused, and the searches of the parent end.
TEST_F(Namespaces, NamespaceNestedInItself) {
  // The values are 8, 7, 1 and 0, none of them past inner itself. The int32_t braces give the list
  // a single element type, which the loop needs.
  for (int32_t bad : {int32_t{kInner}, int32_t{kInner - 1}, int32_t{kOuter}, 0}) {
    SCOPED_TRACE(bad);
    // Drops the copy damaged in the previous pass. The list must be emptied, or TearDown would
    // free it again, and dbg_ must be null, or load() would leave it on the freed module.
    for (STDbg* d : dbgs_) STDbg_Free(d);
    dbgs_.clear();
    dbg_ = nullptr;
    ASSERT_NE(load(), nullptr);
    dbg_->syms[kInner].iAux = bad;
    testsupport::MessageLog log;
    STNamespaceSearch s;
    EXPECT_EQ(ST_StartNamespaceSearchFromSym(&s, sym(kInner)), -1);
    EXPECT_TRUE(
        log.has(3, "<libst>: [ST_StartNamespaceSearchFromSym]: Couldn't find end of namespace"))
        << log.joined();
    // The direct step returns inner and then needs its index field to go on. As that field does
    // not lead forward, the search ends there and w is lost.
    EXPECT_EQ(members(kOuter, nullptr), (V{kS, kInner}));
    // The descending search still reaches w behind inner, so it does not depend on the damaged
    // field.
    EXPECT_EQ(names(kOuter, "w"), V{kW});
  }
}

}  // namespace
