// Member searches: the demux core's lookup of a member by type and member
// name, and the member cursor with parents, static fields and variant
// records, on modules written by stgen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/query/st_query.h"
#include "symtab/symsearch_support.h"
#include "symtab/var/st_var.h"

namespace {

using V = std::vector<int32_t>;

using Module = sttest::ModuleBuilder;

// Tests describe a module with the builder, whose calls return symbol indexes, then load it and
// compare results by those same indexes. sym() and index() convert between the two forms. Indexes
// are only meaningful for the module loaded into program_.
class Members : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  sttest::SingleModuleProgram program_;

  void load(Module& m, const sttest::DnmDescription& dnm = sttest::DnmDescription()) {
    program_ = sttest::single_module_program(dir_, m.description(), dnm);
    ASSERT_NE(program_.dbg, nullptr);
  }
  // A test that builds and destroys its own program leaves program_ empty, hence the check.
  void TearDown() override {
    if (program_.table != nullptr) ST_Destroy(program_.table);
  }
  STSym* sym(int32_t i) { return &program_.dbg->syms[i]; }
  // A miss becomes -1, which no symbol has, so hits and misses can share one table of numbers.
  int32_t index(const STSym* s) const {
    return s == nullptr ? -1 : static_cast<int32_t>(s - program_.dbg->syms);
  }
  int32_t member(const char* type, const char* name) {
    return index(STDbg_MemberSymFromTypeNameAndMemberName(program_.dbg, type, name));
  }
  // Runs the search to its end and uses it up; a further walk needs a new start. A finished search
  // must have a null current.
  V walk(STStructSearch* s) {
    V out;
    for (STSym* m; (m = ST_NextMemberSym(s)) != nullptr;) out.push_back(index(m));
    EXPECT_EQ(s->current, nullptr);
    return out;
  }
  // Uses the options a fresh start sets: static fields included and all variants walked.
  V walk_from(int32_t begin) {
    STStructSearch s;
    EXPECT_EQ(ST_StartStructSearchFromSym(&s, sym(begin)), 0);
    return walk(&s);
  }
};

// --- the demux core's member lookup ---

TEST_F(Members, LookupByTypeAndMemberName) {
  // Several types share the name task, so that the lookup has to choose by kind and by member and
  // not just by the first name match. The typedef, the union and the enumeration come ahead of the
  // structs and must be passed over.
  Module m(0);
  m.open("f.c", 11, 1);
  m.sym({.use = "task", .sc = 11, .st = 10, .stm = 10});
  m.open("task", 7, 7, 8);  // a union
  const int32_t uOnly = m.sym({.use = "u_only", .sc = 11, .st = 9});
  m.close();
  m.open("task", 7, 8, 4);  // an enumeration
  m.sym({.use = "e_only", .value = 1, .sc = 11, .st = 9, .stm = 9});
  m.close();
  m.open("task", 7, 5, 16);
  const int32_t prio1 = m.sym({.use = "prio", .sc = 11, .st = 9});
  m.close();
  m.open("task", 7, 5, 16);  // a second struct of that name
  const int32_t prio2 = m.sym({.use = "prio", .value = 64, .sc = 11, .st = 9});
  // Only the second struct has this member, so finding it means going on after the first struct
  // named task has failed.
  const int32_t extra = m.sym({.use = "extra", .value = 96, .sc = 11, .st = 9});
  m.close();
  m.sym({.use = "only_td", .sc = 11, .st = 10, .stm = 10});
  m.open("outer", 7, 5, 16);
  const int32_t a = m.sym({.use = "a", .sc = 11, .st = 9});
  m.open("inner", 7, 5, 4);
  const int32_t x = m.sym({.use = "x", .sc = 11, .st = 9});
  m.close();
  // Comes after inner is closed. The lookup takes that closing symbol for the end of outer, which
  // is why outer.b is expected as a miss while outer.x is a hit.
  m.sym({.use = "b", .value = 64, .sc = 11, .st = 9});
  m.close();
  m.open("Cls", 7, 6, 8);
  const int32_t vptr = m.sym({.use = "_vptr", .sc = 11, .st = 22});
  const int32_t method = m.sym({.use = "method", .sc = 11, .st = 23});
  const int32_t tag = m.sym({.use = "which", .sc = 11, .st = 15});
  m.sym({.use = "sf", .sc = 11, .st = 21});
  m.close();
  m.open("lam", 7, 20, 8);
  const int32_t cap = m.sym({.use = "cap", .sc = 11, .st = 9});
  m.close();
  m.close(8);
  load(m);

  struct Case {
    const char* type;
    const char* member;
    int32_t want;
  };
  const Case cases[] = {
      {"task", "prio", prio1},  // the first struct holding the member wins
      {"task", "extra", prio2 + 1},
      {"task", "u_only", -1},  // unions are never searched
      {"task", "e_only", -1},  // nor enumerations
      {"only_td", "x", -1},    // a typedef is no type to search
      {"outer", "a", a},
      {"outer", "x", x},   // a nested aggregate's member counts as the outer's
      {"outer", "b", -1},  // after the nested definition nothing is found
      {"inner", "x", x},
      {"Cls", "_vptr", vptr},
      {"Cls", "method", method},
      {"Cls", "which", tag},
      {"Cls", "sf", -1},  // static fields are no answer
      {"lam", "cap", cap},
      {"TASK", "prio", -1},  // C is case-sensitive
      {"task", "missing", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(member(c.type, c.member), c.want) << c.type << "." << c.member;
  // Ties the prio2 + 1 in the table to the index the builder really gave.
  EXPECT_EQ(extra, prio2 + 1);
  // Closing and opening symbols count too: the file scope is 0, the typedef 1, the union 2 and its
  // member 3.
  EXPECT_EQ(uOnly, 3);
  EXPECT_EQ(STDbg_MemberSymFromTypeNameAndMemberName(nullptr, "task", "prio"), nullptr);
  EXPECT_EQ(member(nullptr, "prio"), -1);
  EXPECT_EQ(member("task", nullptr), -1);
}

// Both the type name and the member name fold. PRIOR must still miss, so folding does not turn the
// comparison into one of prefixes.
TEST_F(Members, LookupIgnoresCaseInFortran) {
  Module m(1);
  m.open("f.f", 11, 1);
  m.open("task", 7, 5, 8);
  const int32_t prio = m.sym({.use = "prio", .sc = 11, .st = 9});
  m.close();
  m.close();
  load(m);
  EXPECT_EQ(member("TASK", "PRIO"), prio);
  EXPECT_EQ(member("Task", "prio"), prio);
  EXPECT_EQ(member("TASK", "PRIOR"), -1);
}

// The result is the difference of the first two bytes that differ, with the symbol's byte first.
// "Alpha" against "Alph" compares 'a' with the terminator and gives 'a' itself.
TEST(MemberNameCmp, ByteOrderAndCaseFolding) {
  testsupport::TempDir dir;
  for (int32_t lc : {0, 3, 1, 4}) {
    SCOPED_TRACE(lc);
    Module m(lc);
    m.sym({.use = "Alpha", .mangled = "_Alpha", .sc = 2, .st = 2});
    testsupport::TempDir one;
    sttest::SingleModuleProgram p = sttest::single_module_program(one, m.description());
    ASSERT_NE(p.dbg, nullptr);
    const STSym* s = &p.dbg->syms[0];
    // The module's language value decides: 1 and 4 ignore case, 0 and 3 do not.
    const bool folds = lc == 1 || lc == 4;
    EXPECT_EQ(ST_SymUseNameCmp(s, "Alpha"), 0);
    EXPECT_EQ(ST_SymMangledNameCmp(s, "_Alpha"), 0);
    EXPECT_EQ(ST_SymUseNameCmp(s, "alpha"), folds ? 0 : 'A' - 'a');
    // The first difference is at the third byte, since '_' and 'A' agree, so the result is
    // positive here and negative in the line above.
    EXPECT_EQ(ST_SymMangledNameCmp(s, "_ALPHA"), folds ? 0 : 'l' - 'L');
    EXPECT_EQ(ST_SymUseNameCmp(s, "Alph"), 'a');
    // The terminator, 0, meets 0xC3. Read as a signed byte, 0xC3 would be -61 and the result +61.
    EXPECT_EQ(ST_SymUseNameCmp(s, "Alpha\xC3"), -0xC3);  // unsigned bytes
    EXPECT_EQ(ST_SymUseNameCmp(s, "Alphb"), -1);
    // Each round has its own table, and no fixture is there to release it.
    ST_Destroy(p.table);
  }
}

// --- the member cursor ---

// struct S { m1; static sf; parents P1 (hidden), P2 (indirect), P3;
//            struct N { n1; }; typedef td; m2; enum E { ev }; void fn();
//            "" (unnamed); }
struct CursorLayout {
  // Symbol indexes as the builder returned them; end is the closing symbol of S.
  int32_t s, m1, sf, p1, p2, p3, n, n1, td, m2, e, ev, fn, unnamed, end;
};

CursorLayout cursor_module(Module& m) {
  CursorLayout l{};
  m.open("f.cc", 11, 1);
  l.s = m.open("S", 7, 5, 16);
  l.m1 = m.sym({.use = "m1", .sc = 11, .st = 9});
  l.sf = m.sym({.use = "sf", .value = 0x8000, .sc = 2, .st = 21});
  // Bit 0x10 makes a parent hidden and 0x08 makes it indirect; 0x01 is common to all three. P1 is
  // thus 0x11, P2 0x09 and P3 plain 0x01.
  l.p1 = m.sym({.use = "P1", .sc = 11, .st = 20, .parentClass = 0x11});
  l.p2 = m.sym({.use = "P2", .sc = 11, .st = 20, .parentClass = 0x09});
  l.p3 = m.sym({.use = "P3", .sc = 11, .st = 20, .parentClass = 0x01});
  l.n = m.open("N", 7, 5, 4);
  l.n1 = m.sym({.use = "n1", .sc = 11, .st = 9});
  m.close();
  l.td = m.sym({.use = "td", .sc = 11, .st = 10, .stm = 10});
  l.m2 = m.sym({.use = "m2", .value = 32, .sc = 11, .st = 9});
  l.e = m.open("E", 7, 8, 4);
  l.ev = m.sym({.use = "ev", .value = 7, .sc = 11, .st = 9, .stm = 9});
  m.close();
  l.fn = m.proc("fn");
  l.unnamed = m.sym({.use = "", .mangled = "-", .value = 64, .sc = 11, .st = 9});
  l.end = m.close();
  m.close();
  return l;
}

class Cursor : public Members {
 protected:
  CursorLayout l_{};
  // The flag word belongs to the module, not to a search. With 0 bit 4 is clear; passing 16 sets
  // it.
  void load_cursor(uint32_t flagWord = 0) {
    Module m(3, flagWord);
    l_ = cursor_module(m);
    load(m);
  }
};

TEST_F(Cursor, MembersInOrder) {
  load_cursor();
  // Parents, the typedef, the nested types with their contents and the procedure are all passed
  // over; the static field is not.
  EXPECT_EQ(walk_from(l_.s), (V{l_.m1, l_.sf, l_.m2, l_.unnamed}));
  STStructSearch s;
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
  EXPECT_EQ(s.begin, sym(l_.s));
  EXPECT_EQ(s.end, sym(l_.end));
  EXPECT_EQ(s.includeStatics, 1);
  EXPECT_EQ(s.allVariants, 1);
  EXPECT_EQ(s.unreadOption, 1);
  // One sum checks four fields: all have to be 0.
  EXPECT_EQ(s.nested + s.tagSeen + s.tagState + s.caseInsensitive, 0);
  // Options are set between the start and the first step, because each start puts the defaults
  // back. The start further down returns sf again although statics were turned off here.
  ST_SetStructSearchStatics(&s, 0);
  EXPECT_EQ(walk(&s), (V{l_.m1, l_.m2, l_.unnamed}));
  EXPECT_EQ(ST_NextMemberSym(&s), nullptr);  // stays ended
  // Nested declarations need the option and the module's flag bit 4; the
  // option alone walks into a nested enumeration.
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
  ST_SetStructSearchNested(&s, 1, 0);
  // The last argument of the call above ends up in this field.
  EXPECT_EQ(s.unreadOption, 0);
  EXPECT_EQ(walk(&s), (V{l_.m1, l_.sf, l_.m2, l_.ev, l_.unnamed}));
}

TEST_F(Cursor, NestedDeclarationsWithFlagBitFour) {
  load_cursor(16);
  STStructSearch s;
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
  ST_SetStructSearchNested(&s, 1, 1);
  // N is listed but not entered; E is listed and walked into.
  EXPECT_EQ(walk(&s), (V{l_.m1, l_.sf, l_.n, l_.td, l_.m2, l_.e, l_.ev, l_.fn, l_.unnamed}));
  // The module flag alone changes nothing: without the option the walk is the same as for a module
  // with bit 4 clear.
  EXPECT_EQ(walk_from(l_.s), (V{l_.m1, l_.sf, l_.m2, l_.unnamed}));
}

TEST_F(Cursor, ParentsStaticsAndNames) {
  load_cursor();
  STStructSearch s;
  struct Case {
    int32_t skipIndirect, includeHidden;
    V want;
  };
  // Skipping indirect parents drops P2 and including hidden ones adds P1, independently of each
  // other. With both set, P1 and P3 remain.
  const Case cases[] = {{0, 0, {l_.p2, l_.p3}},
                        {1, 0, {l_.p3}},
                        {0, 1, {l_.p1, l_.p2, l_.p3}},
                        {1, 1, {l_.p1, l_.p3}}};
  for (const Case& c : cases) {
    // The previous case has run the search to its end, so each case starts anew.
    ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
    V got;
    for (STSym* p; (p = ST_NextParentSym(&s, c.skipIndirect, c.includeHidden)) != nullptr;)
      got.push_back(index(p));
    EXPECT_EQ(got, c.want) << c.skipIndirect << c.includeHidden;
    EXPECT_EQ(s.current, nullptr);
  }
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
  EXPECT_EQ(index(ST_NextStaticFieldSym(&s)), l_.sf);
  EXPECT_EQ(ST_NextStaticFieldSym(&s), nullptr);
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
  EXPECT_EQ(index(ST_NextStaticFieldOrProcSym(&s)), l_.sf);
  // The procedure is returned without the nested option, which the member walk would need for it.
  EXPECT_EQ(index(ST_NextStaticFieldOrProcSym(&s)), l_.fn);
  EXPECT_EQ(ST_NextStaticFieldOrProcSym(&s), nullptr);

  EXPECT_EQ(index(ST_MemberSymFromSymAndName(sym(l_.s), "m2")), l_.m2);
  // n1 belongs to the nested N and is not found through S, unlike in the demux core's lookup,
  // where a nested member counts as the outer type's.
  EXPECT_EQ(index(ST_MemberSymFromSymAndName(sym(l_.s), "n1")), -1);
  EXPECT_EQ(index(ST_MemberSymFromSymAndName(sym(l_.e), "ev")), l_.ev);
  // An empty name finds nothing even though S has a member without a name; ST_NextUnnamedMemberSym
  // below is the way to it.
  EXPECT_EQ(ST_MemberSymFromSymAndName(sym(l_.s), ""), nullptr);
  EXPECT_EQ(ST_MemberSymFromSymAndName(sym(l_.s), nullptr), nullptr);
  EXPECT_EQ(ST_MemberSymFromSymAndName(nullptr, "m2"), nullptr);

  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
  EXPECT_EQ(index(ST_NextUnnamedMemberSym(&s)), l_.unnamed);
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
  EXPECT_EQ(index(ST_NextMemberSymFromName(&s, "m2", 0)), l_.m2);
  // The search goes on from where the first hit left it, so a second call finds no other m2.
  EXPECT_EQ(ST_NextMemberSymFromName(&s, "m2", 0), nullptr);
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), 0);
  // A null name matches any member, so the first one, m1, is returned.
  EXPECT_EQ(index(ST_NextMemberSymFromName(&s, nullptr, 0)), l_.m1);
}

// With no exact match, a member whose name starts with the wanted text may be taken, provided the
// flag is on, the caller allows it and exactly one member fits.
TEST_F(Cursor, PrefixFallbackOnlyForOneCandidate) {
  Module m(3);
  m.open("f.cc", 11, 1);
  const int32_t one = m.open("One", 7, 6, 8);
  const int32_t countA = m.sym({.use = "count_a", .sc = 11, .st = 9});
  m.sym({.use = "value", .sc = 11, .st = 9});
  m.close();
  const int32_t two = m.open("Two", 7, 6, 8);
  m.sym({.use = "count_a", .sc = 11, .st = 9});
  // The part after the last "::" is what the prefix is compared with, so this is a second
  // candidate beside count_a.
  m.sym({.use = "Two::count_b", .sc = 11, .st = 9});
  m.close();
  const int32_t three = m.open("Three", 7, 6, 8);
  const int32_t qualified = m.sym({.use = "Base::counter", .sc = 11, .st = 9});
  m.close();
  m.close();
  load(m);
  // The flag holds for as long as this object lives. The inner scope further down turns it off for
  // the same search on One, which then finds nothing.
  sttest::FlagScope on(STFLAG_FixClassNameSearch, 1);
  STStructSearch s;
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(one)), 0);
  EXPECT_EQ(index(ST_NextMemberSymFromName(&s, "count", 1)), countA);
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(one)), 0);
  EXPECT_EQ(ST_NextMemberSymFromName(&s, "count", 0), nullptr);  // fallback not allowed
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(two)), 0);
  EXPECT_EQ(ST_NextMemberSymFromName(&s, "count", 1), nullptr);  // two candidates
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(three)), 0);
  EXPECT_EQ(index(ST_NextMemberSymFromName(&s, "count", 1)), qualified);  // last component
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(three)), 0);
  // A qualified name is not reduced to its last part, or "count" would fit Base::counter.
  EXPECT_EQ(ST_NextMemberSymFromName(&s, "Other::count", 1), nullptr);
  {
    sttest::FlagScope off(STFLAG_FixClassNameSearch, 0);
    ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(one)), 0);
    EXPECT_EQ(ST_NextMemberSymFromName(&s, "count", 1), nullptr);
  }
}

// Three answers are told apart: 0 for a started search, 1 for a quiet refusal and -1 for a refusal
// with a message. After either refusal the search can still be stepped and is at its end.
TEST_F(Cursor, StartsOnTheRightSymbolsOnly) {
  load_cursor();
  STStructSearch s;
  testsupport::MessageLog log;
  EXPECT_EQ(ST_StartStructSearchFromSym(&s, nullptr), 1);
  EXPECT_EQ(ST_NextMemberSym(&s), nullptr);
  EXPECT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.e)), 1);  // enumerations refused quietly
  EXPECT_EQ(s.current, nullptr);
  // Checked before the bad symbol is tried, so it covers the null and the enumeration alone.
  EXPECT_EQ(log.size(), 0u) << log.joined();
  EXPECT_EQ(ST_StartStructOrEnumSearchFromSym(&s, sym(l_.e)), 0);
  EXPECT_EQ(walk(&s), (V{l_.ev}));
  // A typedef is accepted with 0, but the search has nothing to return.
  EXPECT_EQ(ST_StartStructSearchFromSym_Doit(&s, sym(l_.td), 0, 0), 0);  // a Typedef
  EXPECT_EQ(ST_NextMemberSym(&s), nullptr);
  EXPECT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.m1)), -1);
  EXPECT_TRUE(log.has(3, "<libst>: [ST_StartStructSearchFromSym_Doit]: bad sym")) << log.joined();
  EXPECT_EQ(ST_NextMemberSym(&s), nullptr);
}

TEST_F(Cursor, BackwardIndexFieldsStopAtTheScopeEnd) {
  load_cursor();
  // A nested scope whose index field points back before it, and one that
  // points at itself: the walk ends instead of going round.
  for (int32_t back : {l_.m1, l_.n}) {
    // m1 and sf lie before N and are still returned. N's index field is what carries the walk past
    // it, so m2 and the unnamed member are lost with it.
    program_.dbg->syms[l_.n].iAux = back;
    EXPECT_EQ(walk_from(l_.s), (V{l_.m1, l_.sf})) << back;
  }
  // The scope's own end pointing back: nothing to walk.
  program_.dbg->syms[l_.s].iAux = l_.m1;
  STStructSearch s;
  EXPECT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.s)), -1);
  EXPECT_EQ(ST_NextMemberSym(&s), nullptr);
  // The member lookup reads array order and is not misled.
  EXPECT_EQ(member("S", "m2"), -1);  // N's end closes the candidate
  // m1 comes before N, so the lookup reaches it before N's closing symbol.
  EXPECT_EQ(member("S", "m1"), l_.m1);
}

// --- variant records ---

// A client that answers every tag with a fixed value, or fails; it records
// the context variable and the symbol it was asked about.
struct TagClient {
  STClient table{};
  int64_t tag = 0;
  bool fails = false;
  void* context = nullptr;
  void* asked = nullptr;

  // The callbacks capture nothing and reach the object through the data value instead. varFromSym
  // gives the variable an integer type, then valueFromVar stores the tag in it.
  TagClient() {
    STClient_InitDefault(&table);
    table.varFromSym = [](uint64_t data, void* context, STVar* var, void* sym) {
      TagClient* self = from(data);
      self->context = context;
      self->asked = sym;
      ST_SetBtOfVar(var, 44);  // a signed 4-byte integer
      // A nonzero return tells the search that the tag's variable could not be had.
      return self->fails ? 1 : 0;
    };
    table.valueFromVar = [](uint64_t data, STVar* var) {
      return ST_SetVarFromInt64Value(var, from(data)->tag);
    };
  }
  static TagClient* from(uint64_t data) {
    return reinterpret_cast<TagClient*>(static_cast<uintptr_t>(data));
  }
  // The object's own address is the data value, so it must stay where it is for as long as the
  // table may call back.
  void install(STSymbolTable* t) {
    ASSERT_EQ(ST_SetClient(t, &table, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))), 0);
  }
};

// record R { kind: case 1 => a; 2..4 => b; end case; after }
struct VariantLayout {
  // Symbol indexes again. vb and ve are the opening and closing symbols of an alternative's block;
  // n1, range and n4 are the selectors ahead of the blocks.
  int32_t r, kind, n1, vb1, a, ve1, range, n4, vb2, b, ve2, after;
};

VariantLayout variant_module(Module& m) {
  VariantLayout l{};
  m.open("f.adb", 11, 1);
  l.r = m.open("R", 7, 5, 16);
  l.kind = m.sym({.use = "kind", .sc = 11, .st = 15});
  l.n1 = m.sym({.use = "", .mangled = "-", .value = 1, .sc = 11, .st = 18});
  l.vb1 = m.open("", 16, 11);
  l.a = m.sym({.use = "a", .value = 32, .sc = 11, .st = 9});
  l.ve1 = m.close(17);
  // A range takes two symbols: this one holds the low end, 2, and the number right after it the
  // high end, 4. The tag values 2, 3 and 4 therefore all lead to b.
  l.range = m.sym({.use = "", .mangled = "-", .value = 2, .sc = 11, .st = 19});
  l.n4 = m.sym({.use = "", .mangled = "-", .value = 4, .sc = 11, .st = 18});
  l.vb2 = m.open("", 16, 11);
  l.b = m.sym({.use = "b", .value = 32, .sc = 11, .st = 9});
  l.ve2 = m.close(17);
  l.after = m.sym({.use = "after", .value = 64, .sc = 11, .st = 9});
  m.close();
  m.close();
  return l;
}

class Variants : public Members {
 protected:
  VariantLayout l_{};
  TagClient client_;
  // The client is installed last because it needs the loaded table.
  void load_variants(int32_t lc) {
    Module m(lc);
    l_ = variant_module(m);
    load(m);
    client_.install(program_.table);
  }
  // The option has to follow the start, which sets allVariants to 1.
  V walk_tag(int32_t allVariants) {
    STStructSearch s;
    EXPECT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.r)), 0);
    ST_SetStructSearchAllVariants(&s, allVariants);
    return walk(&s);
  }
};

TEST_F(Variants, TheTagSelectsTheAlternative) {
  struct Case {
    int32_t lc;
    int64_t tag;
    const char* what;
  };
  // The tag 3 lies inside the range and 2 and 4 are its ends; 9 and -1 match no selector. With
  // language value 0 the walk ends after the chosen alternative, while with 4 it goes on to the
  // member after the variant part.
  const Case cases[] = {{0, 1, "a"}, {0, 3, "b"}, {0, 4, "b"},       {0, 2, "b"},
                        {0, 9, ""},  {0, -1, ""}, {4, 1, "a after"}, {4, 4, "b after"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lc) + " tag " + std::to_string(c.tag));
    testsupport::TempDir dir;
    Module m(c.lc);
    l_ = variant_module(m);
    // Every case needs its own module, as the language value is fixed when the module is built.
    sttest::SingleModuleProgram p = sttest::single_module_program(dir, m.description());
    ASSERT_NE(p.dbg, nullptr);
    client_.install(p.table);
    client_.tag = c.tag;
    STStructSearch s;
    ASSERT_EQ(ST_StartStructSearchFromSym(&s, &p.dbg->syms[l_.r]), 0);
    ST_SetStructSearchAllVariants(&s, 0);
    std::string got;
    // Returning the tag member is also the step that reads its value, so the state is checked
    // right here, before any alternative is reached.
    STSym* first = ST_NextMemberSym(&s);
    ASSERT_EQ(first, &p.dbg->syms[l_.kind]);
    EXPECT_EQ(s.tagSeen, 1);
    EXPECT_EQ(s.tagState, 1);
    EXPECT_EQ(s.tagValue, c.tag);
    EXPECT_EQ(client_.asked, first);
    EXPECT_EQ(client_.context, nullptr);  // no variable behind the search
    for (STSym* q; (q = ST_NextMemberSym(&s)) != nullptr;)
      got += std::string(got.empty() ? "" : " ") + STDbg_StringFromISS(p.dbg, q->useName);
    EXPECT_EQ(got, c.what);
    ST_Destroy(p.table);
  }
}

TEST_F(Variants, AllAlternativesByDefaultOrWhenTheTagIsUnknown) {
  load_variants(0);
  EXPECT_EQ(walk_tag(1), (V{l_.kind, l_.a, l_.b, l_.after}));
  // From here on the client cannot supply the tag, and a tag-selected walk has to fall back on all
  // alternatives.
  client_.fails = true;
  {
    testsupport::MessageLog log;
    // The flag suppresses the warning, so 0 lets it through; the second half sets 1 and expects
    // the same walk in silence.
    sttest::FlagScope warn(STFLAG_noCouldNotDetermineTagVariantWarning, 0);
    STStructSearch s;
    ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.r)), 0);
    ST_SetStructSearchAllVariants(&s, 0);
    EXPECT_EQ(walk(&s), (V{l_.kind, l_.a, l_.b, l_.after}));
    // 2 stands for a tag that could not be read, where a successful read leaves 1. The search
    // switches its own allVariants option back on.
    EXPECT_EQ(s.tagState, 2);
    EXPECT_EQ(s.allVariants, 1);
    EXPECT_EQ(log.joined(), "4:<libst>: [ST_NextMemberSym]: Could not determine tag variant!");
  }
  testsupport::MessageLog quiet;
  sttest::FlagScope noWarning(STFLAG_noCouldNotDetermineTagVariantWarning, 1);
  EXPECT_EQ(walk_tag(0), (V{l_.kind, l_.a, l_.b, l_.after}));
  EXPECT_EQ(quiet.size(), 0u) << quiet.joined();
}

TEST_F(Variants, ARangeWithoutItsNumberEndsTheSearch) {
  load_variants(0);
  // Turns the number after the range into an ordinary member. The range then has no high end, and
  // even a walk over all alternatives stops there, without b or after.
  program_.dbg->syms[l_.n4].st = 9;
  testsupport::MessageLog log;
  EXPECT_EQ(walk_tag(1), (V{l_.kind, l_.a}));
  EXPECT_EQ(log.joined(), "4:<libst>: [ST_NextMemberSym]: stVRange not followed by stVNumber");
}

TEST_F(Variants, SelectorsWithoutATagEndTheSearch) {
  load_variants(0);
  // No tag was read before the first selector: the tag-selected walk
  // cannot choose.
  program_.dbg->syms[l_.kind].st = 9;
  testsupport::MessageLog log;
  EXPECT_EQ(walk_tag(0), (V{l_.kind}));
  EXPECT_EQ(log.joined(), "4:<libst>: [ST_NextMemberSym]: Did not get tag variant!");
  log.clear();
  // The symbol after n1 becomes the number that a range needs. Without it the complaint would be
  // about the missing number and not about the tag.
  program_.dbg->syms[l_.n1].st = 19;  // a range first: the same answer
  program_.dbg->syms[l_.n1 + 1].st = 18;
  EXPECT_EQ(walk_tag(0), (V{l_.kind}));
  EXPECT_EQ(log.joined(), "4:<libst>: [ST_NextMemberSym]: Did not get tag variant!");
}

TEST_F(Members, GlobalsInsideAStructAreReturnedWithAWarning) {
  Module m(0);
  m.open("f.c", 11, 1);
  const int32_t s = m.open("S", 7, 5, 8);
  const int32_t g = m.sym({.use = "g", .value = 0x8000, .sc = 2, .st = 1});
  const int32_t st = m.sym({.use = "st", .value = 0x8004, .sc = 2, .st = 2});
  m.close();
  m.close();
  load(m);
  testsupport::MessageLog log;
  // The symbols are unexpected inside a struct but do not end the walk; each is returned and
  // logged once.
  EXPECT_EQ(walk_from(s), (V{g, st}));
  EXPECT_EQ(log.joined(),
            "4:<libst>: [ST_NextMemberSym]: unexpected global or static sym|"
            "4:<libst>: [ST_NextMemberSym]: unexpected global or static sym");
}

// Steps through the selectors by hand. ST_NextVariantRange answers 0 with a range, 1 when the
// block itself is reached and -1 when it cannot go on; current shows how far it got.
TEST_F(Variants, SelectorRangesAndVariantSearches) {
  load_variants(0);
  STStructSearch s;
  STVariantRange r{};
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.r)), 0);
  {
    testsupport::MessageLog log;
    // The selectors count only after the tag member has been returned, so a call straight after
    // the start is an error.
    EXPECT_EQ(ST_NextVariantRange(&s, &r), -1);
    EXPECT_EQ(log.joined(),
              "3:<libst>: [ST_NextVariantRange]: variant tag was not already encountered");
  }
  ASSERT_EQ(ST_NextMemberSym(&s), sym(l_.kind));
  EXPECT_EQ(ST_NextVariantRange(&s, nullptr), -1);
  EXPECT_EQ(ST_NextVariantRange(&s, &r), 0);
  EXPECT_EQ(r.kind, -1);
  // A single number comes back as a range whose two ends are equal.
  EXPECT_EQ(r.low, 1);
  EXPECT_EQ(r.high, 1);
  EXPECT_EQ(ST_NextVariantRange(&s, &r), 1);
  EXPECT_EQ(s.current, sym(l_.vb1));
  // Moved by hand to the end of the first block, so that the next call reads the selectors of the
  // second alternative.
  s.current = sym(l_.ve1);
  EXPECT_EQ(ST_NextVariantRange(&s, &r), 0);
  EXPECT_EQ(r.low, 2);
  EXPECT_EQ(r.high, 4);
  // The search stands on the second symbol of the range, so both have been consumed.
  EXPECT_EQ(s.current, sym(l_.n4));
  EXPECT_EQ(ST_NextVariantRange(&s, &r), 1);
  EXPECT_EQ(ST_NextVariantRange(&s, &r), -1);  // a member follows the Variant-Begin
  EXPECT_EQ(s.current, nullptr);

  // The position goes in as a block's opening symbol and comes back as its closing one, from where
  // a caller can go on. The search itself covers only what lies between.
  STSym* position = sym(l_.vb2);
  EXPECT_EQ(ST_StartVariantSearchFromSym(&s, &position), 0);
  EXPECT_EQ(position, sym(l_.ve2));
  EXPECT_EQ(walk(&s), (V{l_.b}));
  position = sym(l_.a);
  EXPECT_EQ(ST_StartVariantSearchFromSym(&s, &position), 1);
  EXPECT_EQ(s.current, nullptr);
  // After a refusal the position is unchanged.
  EXPECT_EQ(position, sym(l_.a));

  // Variant blocks start member searches, not struct-or-enum searches.
  EXPECT_EQ(ST_StartStructOrEnumSearchFromSym(&s, sym(l_.vb1)), 1);
  EXPECT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.vb1)), 0);
  EXPECT_EQ(walk(&s), (V{l_.a}));

  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l_.r)), 0);
  testsupport::MessageLog log;
  // Leads from a selector to the first member of the block it introduces. A member such as a is no
  // selector and gives null with a message.
  EXPECT_EQ(ST_FirstMemberOfNextVBlockSym(&s, sym(l_.n1)), sym(l_.a));
  EXPECT_EQ(ST_FirstMemberOfNextVBlockSym(&s, sym(l_.range)), sym(l_.b));
  EXPECT_EQ(ST_FirstMemberOfNextVBlockSym(&s, sym(l_.a)), nullptr);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_FirstMemberOfNextVBlockSym]");
}

TEST_F(Variants, StartedFromAVariableTheTagIsReadInItsContext) {
  load_variants(0);
  client_.tag = 4;
  STVar var;
  ST_InitVar(&var, program_.table);
  ST_SetVarTypeSym(&var, sym(l_.r));
  STStructSearch s;
  ASSERT_EQ(ST_StartStructSearchFromVar(&s, &var), 0);
  EXPECT_EQ(s.var, &var);
  EXPECT_EQ(s.begin, sym(l_.r));
  EXPECT_EQ(s.allVariants, 1);
  ST_SetStructSearchAllVariants(&s, 0);
  EXPECT_EQ(walk(&s), (V{l_.kind, l_.b}));
  // The client is handed the variable the search was started from; a search started from a symbol
  // passes null.
  EXPECT_EQ(client_.context, &var);
  ASSERT_EQ(ST_StartStructOrEnumSearchFromVar(&s, &var), 0);
  EXPECT_EQ(s.var, &var);
  // A variable without a type cannot start a search, and the search must not keep the earlier
  // variable.
  STVar none;
  ST_InitVar(&none, program_.table);
  EXPECT_EQ(ST_StartStructSearchFromVar(&s, &none), 1);
  EXPECT_EQ(s.var, nullptr);
}

// class C { t: tag; d: the variant part's descriptor;
//           union U { A1 { x; enum E1 { 1 } } A2 { y; enum E2 { 2 } } }; z }
struct CppVariantLayout {
  // Symbol indexes except for typeAux, which is the builder's number for an auxiliary entry.
  int32_t c, t, d, u, x, y, z, typeAux;
};

CppVariantLayout cpp_variant_module(Module& m) {
  CppVariantLayout l{};
  m.open("f.cc", 11, 1);
  l.c = m.open("C", 7, 6, 16);
  l.t = m.sym({.use = "t", .sc = 11, .st = 15});
  l.typeAux = m.aux(ST_AUX_TYPE_INFO, 13u << 8);  // basic type Union
  // The entry has to come right behind the type entry, but U has no index yet. It is written as 0
  // and filled in once U is open.
  const int32_t partAux = m.aux(ST_AUX_ISYM, 0);
  l.d = m.sym({.use = "d", .iAux = l.typeAux, .sc = 11, .st = 9});
  l.u = m.open("U", 7, 7, 8);
  m.set_aux(partAux, static_cast<uint32_t>(l.u));
  for (int32_t k = 1; k <= 2; ++k) {
    m.open("", 16, 11);
    // The member directly follows the block's opening symbol, so l.x - 1 and l.y - 1 are the two
    // Variant-Begins.
    const int32_t member = m.sym({.use = k == 1 ? "x" : "y", .sc = 11, .st = 9});
    (k == 1 ? l.x : l.y) = member;
    m.open("E" + std::to_string(k), 7, 8, 4);
    // The enumerator's value is the selector: the tag value 2 picks the block whose enumeration
    // holds 2, and with it y.
    m.sym({.use = "v" + std::to_string(k),
           .value = static_cast<uint64_t>(k),
           .sc = 11,
           .st = 9,
           .stm = 9});
    m.close();
    m.close(17);
  }
  m.close();
  l.z = m.sym({.use = "z", .sc = 11, .st = 9});
  m.close();
  m.close();
  return l;
}

TEST_F(Variants, CppVariantPartsChooseTheAlternativeByItsSelectorEnumeration) {
  Module m(3);
  const CppVariantLayout l = cpp_variant_module(m);
  load(m);
  client_.install(program_.table);
  // With all variants walked, the descriptor d is not listed. It shows up only below, when the tag
  // value matches no alternative.
  EXPECT_EQ(walk_from(l.c), (V{l.t, l.x, l.y, l.z}));
  struct Case {
    int64_t tag;
    V want;
  };
  // An unknown tag value leads nowhere: the step goes on after the tag.
  const Case cases[] = {{1, {l.t, l.x}}, {2, {l.t, l.y}}, {5, {l.t, l.d, l.z}}};
  for (const Case& c : cases) {
    client_.tag = c.tag;
    STStructSearch s;
    ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(l.c)), 0);
    ST_SetStructSearchAllVariants(&s, 0);
    EXPECT_EQ(walk(&s), c.want) << c.tag;
  }
  // The answer is the alternative's opening symbol. For the unmatched 7, a last argument of 1
  // yields the first alternative and 0 yields null.
  EXPECT_EQ(index(ST_VariantSymFromVMemberSym(sym(l.t), 2, 0)), l.y - 1);
  EXPECT_EQ(index(ST_VariantSymFromVMemberSym(sym(l.t), 7, 1)), l.x - 1);
  EXPECT_EQ(ST_VariantSymFromVMemberSym(sym(l.t), 7, 0), nullptr);

  // A descriptor whose type is no union is reported; the part is still used.
  const int32_t real = STDbg_RealIAuxFromIAux(program_.dbg, l.typeAux);
  // The builder's number had to be translated into an index of the loaded table, and a negative
  // result would not be usable as one.
  ASSERT_GE(real, 0);
  program_.dbg->auxs[real] = 12u << 8;
  testsupport::MessageLog log;
  EXPECT_EQ(index(ST_VariantSymFromVMemberSym(sym(l.t), 1, 0)), l.x - 1);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_VariantSymFromVMemberSym]: VariantTransition - no union");
  // Put back so that the next check sees only the message it is about.
  program_.dbg->auxs[real] = 13u << 8;

  // An alternative that is no Variant-Begin.
  log.clear();
  // Damages the first alternative and then asks for the second: the search goes through them in
  // order and stops at the first one.
  program_.dbg->syms[l.x - 1].st = 9;
  EXPECT_EQ(ST_VariantSymFromVMemberSym(sym(l.t), 2, 0), nullptr);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_NextMemberSym]: VariantTransition - no vblock");
}

// --- parents ---

TEST_F(Members, ParentsAndTheirClasses) {
  Module m(3);
  m.open("f.cc", 11, 1);
  const int32_t base = m.open("B", 7, 6, 4);
  m.sym({.use = "bm", .sc = 11, .st = 9});
  m.close();
  // A parent's iAux leads to this pair: a type entry and, right behind it, the index of the class
  // symbol. shadowType further down is built the same way.
  const int32_t type = m.aux(ST_AUX_TYPE_INFO, 12u << 8);
  m.aux(ST_AUX_ISYM, static_cast<uint32_t>(base));
  const int32_t d = m.open("D", 7, 6, 4);  // only a parent
  const int32_t dp = m.sym({.use = "B", .iAux = type, .sc = 11, .st = 20, .parentClass = 1});
  m.close();
  const int32_t e = m.open("E", 7, 6, 8);  // a parent and a member
  m.sym({.use = "B", .iAux = type, .sc = 11, .st = 20, .parentClass = 1});
  m.sym({.use = "em", .sc = 11, .st = 9});
  m.close();
  const int32_t f = m.open("F", 7, 6, 8);  // two parents
  m.sym({.use = "B", .iAux = type, .sc = 11, .st = 20, .parentClass = 1});
  m.sym({.use = "B2", .iAux = type, .sc = 11, .st = 20, .parentClass = 1});
  m.close();
  const int32_t g = m.open("G", 7, 6, 8);  // a hidden and an indirect parent
  m.sym({.use = "H", .iAux = type, .sc = 11, .st = 20, .parentClass = 0x11});
  // Still the sole parent, because the hidden one beside it is not counted and being indirect does
  // not matter.
  const int32_t gp = m.sym({.use = "B", .iAux = type, .sc = 11, .st = 20, .parentClass = 0x09});
  m.close();
  const int32_t fo = m.sym({.use = "fo", .iAux = type, .sc = 11, .st = 34});
  // A base given by its shadow-object class: its use name carries a
  // 6-character suffix, its mangled name the "__SO__" mark.
  const int32_t real = m.open("Real", 7, 6, 4);
  m.close();
  const int32_t shadow = m.open("Realshadow", 7, 6, 4);
  // The suffix is "shadow", so cutting six characters from Realshadow leaves Real, the name
  // entered in the program's type table below.
  m.at(shadow).mangled = "__SO__Real";
  m.close();
  const int32_t shadowType = m.aux(ST_AUX_TYPE_INFO, 12u << 8);
  m.aux(ST_AUX_ISYM, static_cast<uint32_t>(shadow));
  const int32_t sp =
      m.sym({.use = "Real", .iAux = shadowType, .sc = 11, .st = 20, .parentClass = 1});
  m.close();
  sttest::DnmDescription dnm;
  // This entry connects the name Real with the symbol of the real class; it is needed to get there
  // from the shadow class.
  dnm.type({.use = "Real", .mangled = "Real", .iDbg = 0, .iSym = real, .stm = 6});
  load(m, dnm);
  // With 0 the class named by the parent's type is returned as it is; with 1 the shadow class is
  // replaced by the real one.
  EXPECT_EQ(index(ST_ClassSymFromParent(sym(sp), 0)), shadow);
  EXPECT_EQ(index(ST_ClassSymFromParent(sym(sp), 1)), real);
  EXPECT_EQ(index(ST_ClassSymFromParentSym(sym(sp), 1, 0, 1)), real);

  EXPECT_EQ(index(ST_SoleParentSymFromClassSym(sym(d))), dp);
  EXPECT_EQ(ST_SoleParentSymFromClassSym(sym(e)), nullptr);
  EXPECT_EQ(ST_SoleParentSymFromClassSym(sym(f)), nullptr);
  EXPECT_EQ(index(ST_SoleParentSymFromClassSym(sym(g))), gp);
  // dp is a parent symbol and not a class, so there is nothing to search in it.
  EXPECT_EQ(ST_SoleParentSymFromClassSym(sym(dp)), nullptr);
  EXPECT_EQ(ST_SoleParentSymFromClassSym(nullptr), nullptr);

  EXPECT_EQ(index(ST_ClassSymFromParentSym(sym(dp), 0, 0, 1)), base);
  // B has no shadow mark, so asking for the real class changes nothing.
  EXPECT_EQ(index(ST_ClassSymFromParent(sym(dp), 1)), base);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_ClassSymFromParent(sym(fo), 0), nullptr);  // Field-Offset outside Ada
  EXPECT_EQ(ST_ClassSymFromParent(sym(base), 0), nullptr);
  EXPECT_EQ(log.joined(),
            "3:<libst>: [ST_ClassSymFromParentSym] bad sym|3:<libst>: [ST_ClassSymFromParentSym] "
            "bad sym");
}

TEST_F(Members, IncompleteTypesResolveThroughTheDnm) {
  Module m(3);
  m.open("f.cc", 11, 1);
  // Size 0 and no members: this is the incomplete declaration that the program's type entry
  // resolves to full.
  const int32_t fwd = m.open("Fwd", 7, 5, 0);
  m.close();
  const int32_t full = m.open("Fwd", 7, 5, 8);
  const int32_t x = m.sym({.use = "x", .sc = 11, .st = 9});
  m.close();
  m.close();
  sttest::DnmDescription dnm;
  dnm.type({.use = "Fwd", .mangled = "Fwd", .iDbg = 0, .iSym = full, .stm = 5});
  load(m, dnm);
  STStructSearch s;
  ASSERT_EQ(ST_StartStructSearchFromSym(&s, sym(fwd)), 0);
  EXPECT_EQ(s.begin, sym(full));
  EXPECT_EQ(walk(&s), (V{x}));
  // With the last argument 1 the incomplete type is not replaced. The start still succeeds, but
  // there is no member to return.
  ASSERT_EQ(ST_StartStructSearchFromSym_Doit(&s, sym(fwd), 0, 1), 0);
  EXPECT_EQ(walk(&s), V{});
}

}  // namespace
