// C++ name rules: scopes and components, unnamed types, the older mangling
// styles' names, static-initialisation wrappers, instance suffixes and the
// matching of searched names against symbols.
#include <gtest/gtest.h>

#include <string>

#include "base/memory/indgen.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/oracle_rows.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/var/st_var.h"

namespace {

// A new string from the library as a std::string ("<null>" for null).
std::string take(char* s) {
  // A null result and an empty string stay distinct, because several tables expect "" and "<null>"
  // for different inputs. The string is copied and then released through the library's hook, so
  // pass only strings the caller owns.
  if (s == nullptr) return "<null>";
  std::string r(s);
  gen_free_hook(s);
  return r;
}

// For borrowed pointers: nothing is freed here, unlike take(), so it also serves for string
// literals and for results that point into the searched name.
std::string opt(const char* s) { return s != nullptr ? std::string(s) : "<null>"; }

// A module without files whose string table holds the given names; syms
// index them by offset.
class FakeModule {
 public:
  // The leading NUL makes offset 0 the empty string, so no added name ever gets offset 0. The
  // string table pointer in dbg_ stays null until the first add().
  FakeModule(int32_t language, int32_t mangleStyle) {
    strings_.push_back('\0');
    dbg_.language = static_cast<uint8_t>(language);
    dbg_.lcMangleStyle = static_cast<uint8_t>(mangleStyle);
  }
  // Returns the offset of the new name: on a fresh module add("x") gives 1 and the next add gives
  // 3. Appending may move the buffer, so the pointer and count in dbg_ are renewed each time;
  // offsets handed out earlier stay valid, raw character pointers do not.
  ISS add(const std::string& s) {
    const ISS at = static_cast<ISS>(strings_.size());
    strings_ += s;
    strings_.push_back('\0');
    dbg_.strings = strings_.data();
    dbg_.stringCount = static_cast<int32_t>(strings_.size());
    return at;
  }
  // The symbol points back at this object's dbg_, so the module must outlive its symbols and must
  // not be moved or copied while they are in use. Fields not set here are zero.
  STSym sym(const std::string& use, const std::string& mangled, uint8_t st = ST_ST_BLOCK_BEGIN) {
    STSym s{};
    s.useName = add(use);
    s.mangledName = add(mangled);
    s.st = st;
    s.dbg = &dbg_;
    return s;
  }
  STDbg* dbg() { return &dbg_; }

 private:
  std::string strings_;
  STDbg dbg_{};
};

TEST(ScopeNameFromName, Table) {
  struct Case {
    const char* name;
    int32_t countTemplates;
    int32_t fixCpp11;
    const char* scope;
  };
  // With countTemplates set, an opening template bracket also ends a scope: "A<int>::B<char>"
  // gives "A<int>::B" with it and "A<int>" without. The last two rows differ by one space: after
  // "operator " the "<<" is part of the name, without the space it is taken as a bracket.
  const Case cases[] = {
      {"A::B::f(int)", 0, 0, "A::B"},
      {"f", 0, 0, "<null>"},
      {"::f", 0, 0, "<null>"},  // a leading "::" is no separator
      {"A<int>::B<char>", 1, 0, "A<int>::B"},
      {"A<int>::B<char>", 0, 0, "A<int>"},
      {"A<x::y>::f", 0, 0, "A<x::y>"},
      // Without the fix the first top-level "(" ends the scan and forgets a
      // template bracket; with it the parenthesis is a nesting level.
      {"N::f<int>(A::B)", 1, 0, "N"},
      {"N::f<int>(A::B)", 1, 1, "N::f"},
      {"N::g(int)::x", 0, 0, "N"},
      {"N::g(int)::x", 0, 1, "N::g(int)"},
      {"N::[lambda(a::b)]::x", 0, 1, "N::[lambda(a::b)]"},
      {"N::[lambda(a::b)::x", 0, 1, "N"},  // an unclosed group ends the scan
      {"A::operator <<(int)", 1, 0, "A"},
      {"A::operator<<(int)", 1, 0, "A::operator"},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so each row runs under its own value of flag 102 and the object is
    // gone before the next row starts.
    sttest::FlagScope fix(102, c.fixCpp11);
    EXPECT_EQ(take(ST_ScopeNameFromName(5, c.name, c.countTemplates)), c.scope)
        << c.name << " " << c.countTemplates << " " << c.fixCpp11;
  }
  EXPECT_EQ(ST_ScopeNameFromName(5, nullptr, 0), nullptr);
}

TEST(NameAfterComponents, Table) {
  struct Case {
    const char* name;
    int32_t n;
    const char* after;
  };
  // Only top-level separators count. "A::B::f" has two, so n = 2 leaves "f" and n = 3 runs out and
  // gives null, while n = 0 returns the whole name. Separators within brackets or parentheses are
  // skipped, and a leading "::" does not count as a component.
  const Case cases[] = {
      {"A::B::f", 1, "B::f"},   {"A::B::f", 2, "f"},
      {"A::B::f", 3, "<null>"}, {"A<x::y>::f", 1, "f"},
      {"f(A::B)", 1, "<null>"}, {"::A::f", 1, "f"},
      {"A::f", 0, "A::f"},      {"A::operator <(int)::x", 1, "operator <(int)::x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(opt(ST_NameAfterComponents(nullptr, c.name, c.n)), c.after) << c.name << " " << c.n;
  EXPECT_EQ(ST_NameAfterComponents(nullptr, nullptr, 1), nullptr);
}

TEST(UnnamedNames, Table) {
  struct Case {
    const char* name;
    int32_t c, cpp, underscoreT, underscoreN;
  };
  // The numbered forms need digits right up to the end, so "_123" passes and "_12a" fails. The C++
  // forms may follow a scope, as in "A::__C12", whereas the __N form is accepted in a leading
  // component too, as in "__N3::f".
  const Case cases[] = {
      {"", 1, 1, 0, 1},
      {"_1", 1, 0, 0, 0},
      {"_123", 1, 0, 0, 0},
      {"_12a", 0, 0, 0, 0},
      {"noname", 1, 0, 0, 0},
      {"noname7", 1, 0, 0, 0},
      {"noname_7", 0, 0, 0, 0},
      {"__C", 0, 1, 0, 0},
      {"A::__C12", 0, 1, 0, 0},
      {"__C12x", 0, 0, 0, 0},
      {"[unnamed type]", 0, 1, 0, 0},
      {"N::[unnamed type (instance 12)]", 0, 1, 0, 0},
      {"[unnamed type (instance x)]", 0, 0, 0, 0},
      {"[unnamed type (instance )]", 0, 0, 0, 0},
      {"[unnamed type (instance 12)] ", 0, 0, 0, 0},
      {"__unnamed_type_7", 0, 1, 0, 0},
      {"A::__anon_union3", 0, 1, 0, 0},
      {"__T", 0, 0, 1, 0},
      {"__T42", 0, 0, 1, 0},
      {"__T4x", 0, 0, 0, 0},
      {"__N3::f", 0, 0, 0, 1},
      {"A::__N3", 0, 0, 0, 1},
      {"A:__N3", 0, 0, 0, 0},  // a single colon is an ordinary character
      {"A::B", 0, 0, 0, 0},
  };
  // Every name goes through all four predicates, so a row also proves that the other rules reject
  // it.
  for (const Case& c : cases) {
    EXPECT_EQ(ST_IsUnnamedCName(c.name), c.c) << c.name;
    EXPECT_EQ(ST_IsUnnamedCppName(c.name), c.cpp) << c.name;
    EXPECT_EQ(ST_IsUnderscoreTName(c.name), c.underscoreT) << c.name;
    EXPECT_EQ(ST_HasUnderscoreNComponentFromName(c.name), c.underscoreN) << c.name;
  }
  // Null is not treated like the empty name, which three of these four predicates accept.
  EXPECT_EQ(ST_IsUnnamedCName(nullptr), 0);
  EXPECT_EQ(ST_IsUnnamedCppName(nullptr), 0);
  EXPECT_EQ(ST_IsUnderscoreTName(nullptr), 0);
  EXPECT_EQ(ST_HasUnderscoreNComponentFromName(nullptr), 0);
}

TEST(UnnamedNames, SymbolsByLanguage) {
  // C judges the mangled name, C++ the use name, other languages never.
  FakeModule c(0, 0), cpp(3, 5), fortran(1, 0);
  // Each pair holds the same two kinds of name with the fields swapped, so reading the wrong field
  // fails in both directions.
  STSym cSym = c.sym("x", "_17");
  STSym cNamed = c.sym("_17", "x");
  STSym cppSym = cpp.sym("N::[unnamed type]", "x");
  STSym cppNamed = cpp.sym("x", "[unnamed type]");
  // Both names are empty, which the C and the C++ rule would each call unnamed, so the 0 expected
  // below can only come from the language.
  STSym other = fortran.sym("", "");
  EXPECT_EQ(ST_IsUnnamedSym(&cSym), 1);
  EXPECT_EQ(ST_IsUnnamedSym(&cNamed), 0);
  EXPECT_EQ(ST_IsUnnamedSym(&cppSym), 1);
  EXPECT_EQ(ST_IsUnnamedSym(&cppNamed), 0);
  EXPECT_EQ(ST_IsUnnamedSym(&other), 0);
  EXPECT_EQ(ST_IsUnnamedSym(nullptr), 0);
}

TEST(MangledNameRules, MemberFunctions) {
  struct Case {
    int32_t style;
    const char* name;
    int32_t member;
  };
  // In style 0 a class name must follow a "__", starting with a length or a Q list: "f__3FooFi"
  // has one, "f__Fi" goes straight to its parameters. A "__" that leads nowhere does not end the
  // search, so "f__xx__3Foo" still matches. The "_._" and "_$_" forms belong to style 2 alone, and
  // the style 5 row yields 0 although it names a member.
  const Case cases[] = {
      {0, "__ct__3FooFv", 1},
      {5, "__x", 0},
      {2, "_._3Foo", 1},
      {2, "_$_3Foo", 1},
      {0, "_._3Foo", 0},
      {0, "f__3FooFi", 1},
      {0, "f__Fi", 0},
      {0, "f__Q23A3B", 1},
      {0, "f___3Foo", 1},
      {0, "f__xx__3Foo", 1},
      {0, "f__xx", 0},
      {5, "_ZN3Foo1fEv", 0},
      {0, "", 0},
      {0, "f__", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_IsMemberFunctionFromMangledName(c.style, c.name), c.member)
        << c.style << " " << c.name;
  EXPECT_EQ(ST_IsMemberFunctionFromMangledName(0, nullptr), 0);
}

TEST(MangledNameRules, VirtualTables) {
  struct Case {
    int32_t style;
    const char* name;
    int32_t isVtable;
    const char* className;
  };
  // The class column separates "" (a table whose class is not parsed) from "<null>" (no usable
  // class name). Style 0 may keep the count that style 3 drops, as the two "5A__Bx" rows show. In
  // "__STF__12__vtbl__3Foo___x" the 12 covers exactly "__vtbl__3Foo", which is unwrapped first and
  // then gives "Foo".
  const Case cases[] = {
      {2, "_vt.Foo", 1, "Foo"},
      {2, "_vt$3Foo", 1, "Foo"},
      {2, "__vt_3Foo", 1, "Foo"},
      {2, "_vtx", 0, "<null>"},
      {5, "_ZTV3Foo", 1, "Foo"},
      {5, "_ZTV", 1, ""},
      {5, "_ZTVN3foo3BarE", 1, ""},  // a nested class is not parsed
      {5, "_ZTV9", 1, "<null>"},     // the length runs past the end
      {5, "__vtbl__3Foo", 0, "<null>"},
      {6, "__vt__3Foo", 1, "Foo"},
      {6, "__vt__Q23Foo3Bar", 1, "Q23Foo3Bar"},
      {6, "__vt__t3Foo1i_3Foo", 1, "t3Foo1i_3Foo"},
      {6, "__vt__xyz", 1, "<null>"},
      {3, "__vtbl__3Foo", 1, "Foo"},
      {0, "__vtbl__3Foo", 1, "Foo"},
      {0, "__vtbl__3Foo__3Bar", 1, "Bar"},  // the last of nested tables
      {0, "__vtbl__Q2_3Foo3Bar", 1, "Q2_3Foo3Bar"},
      {0, "__vtbl__Foo", 1, "Foo"},
      {0, "__vtbl__5A__Bx", 1, "5A__Bx"},  // a counted name holding "__" keeps its length
      {3, "__vtbl__5A__Bx", 1, "A__Bx"},
      {0, "__vtbl__Q9_3Foo", 1, "<null>"},
      {0, "__STF__12__vtbl__3Foo___x", 1, "Foo"},
      {0, "__vtbl", 0, "<null>"},
      {6, "__vtbl__3Foo", 0, "<null>"},
  };
  // The two functions are checked separately because a name can be a table and still have no
  // class: "__vt__xyz" in style 6 gives 1 and null.
  for (const Case& c : cases) {
    EXPECT_EQ(ST_IsVtableName(c.style, c.name), c.isVtable) << c.style << " " << c.name;
    EXPECT_EQ(take(ST_ClassNameFromVtableName(c.style, c.name)), c.className)
        << c.style << " " << c.name;
  }
  EXPECT_EQ(ST_IsVtableName(5, nullptr), 0);
  EXPECT_EQ(ST_ClassNameFromVtableName(5, nullptr), nullptr);
}

TEST(MangledNameRules, VptrCtorDtor) {
  struct Vptr {
    int32_t style;
    const char* name;
    int32_t is;
  };
  // Style 6 takes only "__vftptr" here, and the rows for style 3 and 0 show the two plain
  // spellings are not interchangeable. "__vptr_" fails because the plain name must match whole,
  // while "_vptr" needs a "." or "$" directly after it.
  const Vptr vptrs[] = {
      {6, "__vptr", 0},   {3, "__vptr", 1},    {6, "__vftptr", 1},
      {0, "__vftptr", 0}, {2, "_vptr.Foo", 1}, {5, "_vptr$Foo", 1},
      {5, "_vptrFoo", 0}, {0, "__vptr_", 0},   {5, "vptr.x", 0},
  };
  for (const Vptr& v : vptrs) EXPECT_EQ(ST_IsVptrName(v.style, v.name), v.is) << v.style << v.name;
  EXPECT_EQ(ST_IsVptrName(0, nullptr), 0);

  struct Structor {
    int32_t style;
    const char* name;
    int32_t ctor, dtor, both;
  };
  const Structor structors[] = {
      {0, "__ct__3FooFv", 1, 0, 1}, {0, "__dt__3FooFv", 0, 1, 1}, {2, "_._3Foo", 0, 1, 1},
      {2, "__ct__3FooFv", 0, 0, 0}, {5, "__ct__3FooFv", 0, 0, 0}, {6, "f__3Foo", 0, 0, 0},
  };
  // The last two arguments select constructors and destructors. With both set, either kind is
  // enough, so the third column is the OR of the first two.
  for (const Structor& s : structors) {
    EXPECT_EQ(ST_IsCtorOrDtorName(s.style, s.name, 1, 0), s.ctor) << s.name;
    EXPECT_EQ(ST_IsCtorOrDtorName(s.style, s.name, 0, 1), s.dtor) << s.name;
    EXPECT_EQ(ST_IsCtorOrDtorName(s.style, s.name, 1, 1), s.both) << s.name;
  }
  EXPECT_EQ(ST_IsCtorOrDtorName(0, nullptr, 1, 1), 0);
}

TEST(MangledNameRules, TemplateEncodings) {
  struct Case {
    const char* name;
    int32_t consumed;  // -1: malformed
  };
  // The count is the length of the encoding: "t3Foo1i_3Foo" is t (1), 3Foo (4), 1i (2), _ (1) and
  // 3Foo (4), together 12. Trailing text is left alone, so the row ending in "rest" also stops at
  // 12. A length that runs past the end, as in "t3Foo_9Foo", makes the whole encoding malformed.
  const Case cases[] = {
      {"t3Foo1i_3Foo", 12}, {"t3Foo1i_3Foorest", 12}, {"tt1A1i_1Ai_3Foo", 15}, {"tQ21A1Bi_1C", 11},
      {"t3Foo", -1},        {"t3Foo_9Foo", -1},       {"t99Foo_3Foo", -1},     {"t3Foo#_3Foo", -1},
      {"x3Foo_3Foo", -1},   {"tQ9_1A", -1},
  };
  for (const Case& c : cases) {
    // Success returns a pointer just past the encoding, inside the given name; the subtraction
    // turns it into a count, which null must not reach.
    const char* end = ST_SkipTemplateNameEncoding(c.name);
    EXPECT_EQ(end == nullptr ? -1 : static_cast<int32_t>(end - c.name), c.consumed) << c.name;
  }
  // Nesting far beyond any real name is refused instead of recursing on.
  std::string deep(100000, 't');
  EXPECT_EQ(ST_SkipTemplateNameEncoding(deep.c_str()), nullptr);
  std::string nested;
  // Ten properly closed levels, 60 characters in all, must still be consumed to the end, so the
  // depth limit may not be set so low that it refuses moderate nesting.
  for (int i = 0; i < 10; ++i) nested += "t1A";
  for (int i = 0; i < 10; ++i) nested += "_1A";
  EXPECT_EQ(ST_SkipTemplateNameEncoding(nested.c_str()), nested.c_str() + nested.size());
  EXPECT_EQ(ST_SkipTemplateNameEncoding(nullptr), nullptr);
}

TEST(StaticInitPrefix, StripsIntoOneSharedBuffer) {
  // The count picks the name, "___" must follow it, and whatever comes after is dropped: 3 takes
  // "Foo" and "bar" is lost.
  EXPECT_STREQ(ST_StripStaticInitPrefix("__STF__3Foo___bar"), "Foo");
  // Check this result before the next successful call, which overwrites the same buffer. The count
  // of 5 also lets the name contain an underscore.
  const char* first = ST_StripStaticInitPrefix("__STV__5ab_cd___");
  EXPECT_STREQ(first, "ab_cd");
  const char* second = ST_StripStaticInitPrefix("__STF__1x___");
  EXPECT_STREQ(second, "x");
  // Names the rule does not take come back unchanged, the buffer untouched.
  const char* plain[] = {"Foo",           "__STF__",    "__STF__0___",
                         "__STF__3Foo__", "__STF__3Fo", "__STF__99999999999999999999Foo___",
                         "__STX__3Foo___"};
  // EXPECT_EQ on char pointers compares addresses, so this demands the very pointer passed in, not
  // an equal copy. The rows cover a missing or zero count, a short terminator, a count longer than
  // the text, one too large for an integer, and an unknown prefix letter.
  for (const char* name : plain) EXPECT_EQ(ST_StripStaticInitPrefix(name), name) << name;
  EXPECT_STREQ(second, "x");
  EXPECT_EQ(ST_StripStaticInitPrefix(nullptr), nullptr);
}

TEST(ShadowObjects, ClassNames) {
  FakeModule style0(3, 0), style5(3, 5);
  STSym shadow = style0.sym("Base__SO__", "__SO__4Base");
  // The mangled name marks a shadow class but the use name lacks the six-character "__SO__"
  // ending, so there is nothing to remove and "ab" must come back whole.
  STSym shortName = style0.sym("ab", "__SO__2ab");
  STSym plain = style0.sym("Base", "4Base");
  STSym newStyle = style5.sym("Base__SO__", "__SO__4Base");
  EXPECT_EQ(ST_IsShadowObjectClassSym(&shadow), 1);
  EXPECT_EQ(ST_IsShadowObjectClassSym(&plain), 0);
  EXPECT_EQ(ST_IsShadowObjectClassSym(&newStyle), 0);
  EXPECT_EQ(ST_IsShadowObjectClassSym(nullptr), 0);
  EXPECT_EQ(take(ST_ClassNameFromShadowObjectSym(&shadow)), "Base");
  EXPECT_EQ(take(ST_ClassNameFromShadowObjectSym(&shortName)), "ab");  // too short to cut
  EXPECT_EQ(take(ST_ClassNameFromShadowObjectSym(&plain)), "Base");
  // In style 5 the ending is an ordinary part of the name and stays.
  EXPECT_EQ(take(ST_ClassNameFromShadowObjectSym(&newStyle)), "Base__SO__");
  EXPECT_EQ(ST_ClassNameFromShadowObjectSym(nullptr), nullptr);
  EXPECT_EQ(ST_ClassNameFromShadowObjectVar(nullptr), nullptr);
}

TEST(ShadowObjects, VirtualParents) {
  FakeModule m(3, 0);
  STSym virt = m.sym("B", "B", ST_ST_PARENT_CLASS);
  // Value 4 is the bit that makes the parent virtual; the 1 beside it shows that other bits do not
  // disturb the test.
  virt.parentClass = 4 | 1;
  STSym nonVirtual = m.sym("B", "B", ST_ST_PARENT_CLASS);
  nonVirtual.parentClass = 1;
  STSym member = m.sym("B", "B", ST_ST_MEMBER);
  // The virtual bit alone is not enough: this symbol carries it but is no parent class, so it must
  // be refused.
  member.parentClass = 4;
  EXPECT_EQ(ST_IsVirtualParentSym(&virt), 1);
  EXPECT_EQ(ST_IsVirtualParentSym(&nonVirtual), 0);
  EXPECT_EQ(ST_IsVirtualParentSym(&member), 0);
  EXPECT_EQ(ST_IsVirtualParentSym(nullptr), 0);
}

TEST(InstanceSuffix, Split) {
  struct Case {
    const char* name;
    const char* bare;
    int32_t instance;
  };
  // The number follows C prefixes: 0x10 is 16, 010 is octal 8 and 12 is decimal. Blanks before the
  // suffix, before ")" and after it are dropped, but at least one blank must precede "(". A bare
  // suffix gives the empty name, not null.
  const Case cases[] = {
      {"f (instance 0x10)", "f", 16},
      {"f (instance 3) x", "<null>", -1},
      {"f (instance 010)", "f", 8},
      {"f (instance 12)", "f", 12},
      {"f   (instance 2 )  ", "f", 2},
      {"A::f(int) (instance 2)", "A::f(int)", 2},
      {"f (instance x)", "<null>", -1},
      {"f (instance )", "<null>", -1},
      {"f (instance 2", "<null>", -1},
      {"f(instance 2)", "<null>", -1},
      {"f", "<null>", -1},
      {" (instance 1)", "", 1},
      // Only the first suffix is read; what follows it must be the end.
      {"f (instance 1) (instance 2)", "<null>", -1},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so a refused name passes only if the function really
    // stores -1.
    int32_t instance = 77;
    EXPECT_EQ(take(ST_SplitInstanceSuffix(c.name, &instance)), c.bare) << c.name;
    EXPECT_EQ(instance, c.instance) << c.name;
  }
  EXPECT_EQ(take(ST_SplitInstanceSuffix("g (instance 5)", nullptr)), "g");
  int32_t instance = 77;
  EXPECT_EQ(ST_SplitInstanceSuffix(nullptr, &instance), nullptr);
  EXPECT_EQ(instance, -1);
}

TEST(NameMatching, Names) {
  struct Case {
    const char* use;
    const char* mangled;
    const char* name;
    int32_t lc;
    int32_t scopeSuffix;
    int32_t matches;
  };
  // A scope suffix must begin at a "::", so "f" matches "N::f" but not "N::xf", and "::f" needs a
  // scope before it and fails on plain "f". A null use name fails even where the mangled name is
  // equal, yet a null searched name matches, as the last row shows.
  const Case cases[] = {
      {"f", "_Z1fv", "f", 3, 0, 1}, {"f", "_Z1fv", "_Z1fv", 3, 0, 1},
      {"F", "", "f", 3, 0, 0},      {"FOO", "", "foo", 1, 0, 1},  // Fortran folds case
      {"FOO", "", "foo", 4, 0, 1},                                // so does Ada
      {"N::f", "", "f", 3, 0, 0},   {"N::f", "", "f", 3, 1, 1},
      {"N::f", "", "f", 0, 1, 0},  // only C++ has scope suffixes
      {"N::f", "", "::f", 3, 1, 1}, {"N::xf", "", "f", 3, 1, 0},
      {"N::F", "", "f", 3, 1, 0},   {"M::N::f", "", "N::f", 3, 1, 1},
      {"f", "", "::f", 3, 1, 0},    {"f", nullptr, "f", 3, 0, 1},
      {nullptr, "f", "f", 3, 0, 0}, {nullptr, nullptr, nullptr, 3, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ST_NameMatches(c.use, c.mangled, c.name, c.lc, c.scopeSuffix), c.matches)
        << opt(c.use) << " " << opt(c.name) << " " << c.lc << " " << c.scopeSuffix;
}

TEST(NameMatching, SymbolsAndProcedures) {
  FakeModule cpp(3, 5), c(0, 0);
  STSym instance = cpp.sym("N::f (instance 2)", "_ZN1N1fEv");
  STSym cInstance = c.sym("f (instance 2)", "f");
  STSym local = cpp.sym("g::x", "");
  EXPECT_EQ(ST_SymNameMatches(&instance, "N::f", 0), 1);  // suffix removed in C++
  EXPECT_EQ(ST_SymNameMatches(&instance, "f", 1), 1);
  EXPECT_EQ(ST_SymNameMatches(&instance, "f", 0), 0);
  EXPECT_EQ(ST_SymNameMatches(&instance, "_ZN1N1fEv", 0), 1);
  EXPECT_EQ(ST_SymNameMatches(&cInstance, "g", 0), 0);
  EXPECT_EQ(ST_SymNameMatches(&cInstance, "f (instance 2)", 0), 1);
  EXPECT_EQ(ST_SymNameMatches(&cInstance, "f", 0), 1);  // by its mangled name
  EXPECT_EQ(ST_SymNameMatches(nullptr, "f", 0), 0);
  // A null searched name places no restriction, so the symbol matches.
  EXPECT_EQ(ST_SymNameMatches(&local, nullptr, 0), 1);

  STProc proc{};
  proc.dbg = cpp.dbg();
  // No file index, since the fake module has no file records to look up.
  proc.iFile = -1;
  // Adding a name now is harmless to the symbols made above, as they hold offsets and add() renews
  // the table pointer.
  proc.useName = cpp.add("h");
  STSym inProc = cpp.sym("h::y", "");
  EXPECT_EQ(ST_SymNameMatchesInProc(&proc, &inProc, "y"), 1);  // scope suffix
  // The scope here is g, not the procedure's h: a plain scope suffix is accepted whatever
  // procedure is given.
  EXPECT_EQ(ST_SymNameMatchesInProc(&proc, &local, "x"), 1);
  EXPECT_EQ(ST_SymNameMatchesInProc(&proc, &local, "y"), 0);
  // The procedure's name qualifies the searched one, matched here by the
  // symbol's mangled name alone.
  STSym qualified = cpp.sym("other", "h::w");
  EXPECT_EQ(ST_SymNameMatchesInProc(&proc, &qualified, "w"), 1);
  // Without the procedure the same symbol fails even with suffixes allowed, which shows that the
  // match above came from joining "h" and "w" into "h::w".
  EXPECT_EQ(ST_SymNameMatches(&qualified, "w", 1), 0);
  STSym exact = cpp.sym("h::q", "");
  // A null procedure is allowed and leaves only the ordinary matching.
  EXPECT_EQ(ST_SymNameMatchesInProc(nullptr, &exact, "h::q"), 1);
  EXPECT_EQ(ST_SymNameMatchesInProc(nullptr, &exact, "r"), 0);
}

}  // namespace

namespace {

// Every "_ZTV" symbol of two system libraries, with the class c++filt names
// ("vtable for X"); tools/gen_vtable_names.py wrote them.
TEST(MangledNameRules, VirtualTablesAgainstCxxfilt) {
  const auto rows = sttest::oracle_rows("vtable_names.txt");
  // Guards against a missing or cut-off data file, with which the loop would check little or
  // nothing and still pass.
  ASSERT_GT(rows.size(), 200u);
  size_t global = 0;
  for (const auto& row : rows) {
    // Fatal rather than an expectation, because the columns are indexed right after it. Column 0
    // is the symbol and column 2 the expected class, empty where the class is not parsed.
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(ST_IsVtableName(5, row[0].c_str()), 1) << row[0];
    EXPECT_EQ(take(ST_ClassNameFromVtableName(5, row[0].c_str())), row[2]) << row[0];
    if (!row[2].empty()) ++global;
  }
  // Without this floor the test could pass on rows that all expect an empty class, and the
  // extraction of real names would go unchecked.
  EXPECT_GE(global, 40u);  // classes at global scope are among them
}

}  // namespace
