// C++ names: components and scopes of qualified names, compiler names of
// unnamed types, the name rules of the older mangling styles, instance
// suffixes and the matching of a searched name against a symbol.
#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/query/st_query.h"
#include "symtab/query/st_strwildlib.h"
#include "symtab/var/st_var.h"

namespace {

// Tested in ST_ScopeNameFromName. When on, a top-level '(' nests instead of ending the scan, and a
// '[' group is stepped over whole.
constexpr int32_t kFlagFixCpp11 = 102;
constexpr int32_t kLanguageC = 0;
// Nested template encodings deeper than this are taken as malformed.
constexpr int32_t kMaxTemplateDepth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The comparison ends at the terminator of s, so a text shorter than the prefix simply fails.
// After a match, the character just behind the prefix can be read, as it is at worst the
// terminator; the tests on name[3] and name[5] below rely on that.
bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Only decimal digits follow (none at all also counts).
bool only_digits(const char* s) {
  while (is_digit(*s)) ++s;
  return *s == '\0';
}

bool is_operator_at(const char* name, int32_t i) {
  return name[i] == 'o' && std::strncmp(name + i, "operator", 8) == 0;
}

// Steps over "operator" and, when a blank and '<' or '>' follow, over that
// bracket and a second identical one, so an operator's name is not taken for
// a template bracket. Returns the index of the last character consumed.
int32_t skip_operator(const char* name, int32_t i) {
  // Leaves i on the final 'r', so the caller's ++i goes on behind the word. For "operator <<" at
  // index 0, i becomes 7, then 9 on the first '<', then 10 on the second; neither bracket reaches
  // the caller's depth count.
  i += 7;
  if (name[i + 1] == ' ' && (name[i + 2] == '<' || name[i + 2] == '>')) {
    i += 2;
    if (name[i + 1] == name[i]) ++i;
  }
  return i;
}

// A decimal length and that many characters. Returns the end of the counted
// text and its start in *text; null when the digits are missing or the
// length runs past `end`.
const char* skip_counted(const char* p, const char* end, const char** text = nullptr) {
  // For "3foo" the result points behind the last 'o' and *text at the 'f'. On failure *text is
  // left alone. A count of 0 is accepted and gives an empty text.
  if (p >= end || !is_digit(*p)) return nullptr;
  uint64_t n = 0;
  while (p < end && is_digit(*p)) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Checking on each digit keeps n no larger than the text, so a long run of digits is refused
    // before the multiplication can overflow.
    if (n > static_cast<uint64_t>(end - p)) return nullptr;
    ++p;
  }
  // The digits themselves have now been consumed, so the room left is smaller than in the loop's
  // check: "3fo" passes there with 3 bytes left and fails here with 2.
  if (n > static_cast<uint64_t>(end - p)) return nullptr;
  if (text != nullptr) *text = p;
  return p + n;
}

// Declared ahead because template encodings and qualified groups contain each other; the depth
// passed between them bounds that recursion.
const char* skip_template(const char* p, const char* end, int32_t depth);

// "Q", one digit n (1 to 9) and n components, each a counted name or a
// template encoding.
const char* skip_qualified_digit(const char* p, const char* end, int32_t depth) {
  if (end - p < 2 || *p != 'Q' || p[1] < '1' || p[1] > '9') return nullptr;
  int32_t n = p[1] - '0';
  p += 2;
  // A component that fails to parse makes p null, which ends the loop and becomes the result.
  // "Q23foo3bar" has n = 2 and is consumed as "3foo" and "3bar".
  while (n-- > 0 && p != nullptr)
    p = *p == 't' ? skip_template(p, end, depth) : skip_counted(p, end);
  return p;
}

// A template encoding: "t", then counted names, nested encodings, qualified
// groups and one-letter type codes, ended by "_" and a counted name.
const char* skip_template(const char* p, const char* end, int32_t depth) {
  if (p >= end || *p != 't' || depth >= kMaxTemplateDepth) return nullptr;
  ++p;
  // Only the "_" branch returns success, so text that runs out before it is malformed. In
  // "t3Vec1Zi_4tail" the loop steps over "3Vec", "1Z" and 'i', then returns the end of "4tail".
  while (p != nullptr && p < end) {
    const char c = *p;
    if (is_digit(c)) {
      p = skip_counted(p, end);
    } else if (c == 't') {
      // 't' and 'Q' must be tested before the letter range below, which would otherwise take them
      // for one-letter codes and step over one character only.
      p = skip_template(p, end, depth + 1);
    } else if (c == 'Q') {
      p = skip_qualified_digit(p, end, depth + 1);
    } else if (c == '_') {
      return skip_counted(p + 1, end);
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      ++p;
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

// "Q", a decimal count, "_" and that many counted names.
const char* skip_qualified_count(const char* p, const char* end) {
  // The count may have several digits, so "_" is needed to part it from the first name's length:
  // "Q2_3foo3bar" is two names of three characters. Unlike in the one-digit form, components here
  // can't be template encodings.
  if (p >= end || *p != 'Q') return nullptr;
  ++p;
  if (p >= end || !is_digit(*p)) return nullptr;
  uint64_t n = 0;
  while (p < end && is_digit(*p)) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > static_cast<uint64_t>(end - p)) return nullptr;  // each name takes a byte at least
    ++p;
  }
  if (p >= end || *p != '_') return nullptr;
  ++p;
  while (n-- > 0 && p != nullptr) p = skip_counted(p, end);
  return p;
}

// The span of the wrapped name of a static-initialisation wrapper, or null.
const char* static_init_span(const char* name, uint64_t* length) {
  // Both prefixes are seven characters long, which is why the count is read at name + 7. In
  // "__STV__12__vtbl__3Foo___x" the count 12 covers "__vtbl__3Foo", and the "___" behind it
  // confirms the wrapper. *length is written only on success.
  if (name == nullptr || (!starts_with(name, "__STF__") && !starts_with(name, "__STV__")))
    return nullptr;
  const char* end = name + std::strlen(name);
  const char* p = name + 7;
  if (!is_digit(*p)) return nullptr;
  uint64_t n = 0;
  while (is_digit(*p)) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > static_cast<uint64_t>(end - p)) return nullptr;
    ++p;
  }
  // The length test comes before the look at p + n, which keeps that look inside the string.
  if (n == 0 || n > static_cast<uint64_t>(end - p) || !starts_with(p + n, "___")) return nullptr;
  *length = n;
  return p;
}

// Holds the copy last returned by ST_StripStaticInitPrefix. It belongs to this file, and callers
// must not free it.
char* static_init_buffer = nullptr;

// The virtual-table test on a name whose wrapper is already stripped.
int32_t is_vtable_stripped(int32_t style, const char* name) {
  // Styles without a case of their own share the "__vtbl__" rule, so an unknown style gets an
  // answer too.
  switch (style) {
    case 2:
      return (starts_with(name, "_vt") && (name[3] == '.' || name[3] == '$')) ||
                     starts_with(name, "__vt_")
                 ? 1
                 : 0;
    case 5:
      return starts_with(name, "_ZTV") ? 1 : 0;
    case 6:
      return starts_with(name, "__vt__") ? 1 : 0;
    default:
      return starts_with(name, "__vtbl__") ? 1 : 0;
  }
}

// A half-open range into the text being parsed. It owns nothing, so it must not outlive that text.
struct Span {
  const char* begin;
  const char* end;
};

// One class component of a virtual-table name at p; false when it cannot be
// parsed. `next` is where the following component would begin.
bool parse_vtable_component(int32_t style, const char* p, const char* end, Span* out,
                            const char** next) {
  // Set for styles where a separator precedes each component; style 5 clears it, since its
  // component starts directly at p.
  bool needs_separator = true;
  const char* start;
  if (style == 2) {
    if (p >= end || (*p != '.' && *p != '$' && *p != '_')) return false;
    start = p + 1;
  } else if (style == 5) {
    start = p;
    needs_separator = false;
  } else {
    if (end - p < 2 || (p[0] != '_' && p[1] != '_')) return false;
    start = p + 2;
  }
  // A qualified group is kept whole, with its "Q" and count, because the component names inside it
  // are not separated here. The two skip functions differ in whether "_" follows the count.
  if (start < end && *start == 'Q') {
    const char* q =
        style == 6 ? skip_qualified_digit(start, end, 0) : skip_qualified_count(start, end);
    if (q == nullptr) return false;
    *out = {start, q};
    *next = q;
    return true;
  }
  // A counted name loses its length, so "3Foo" yields "Foo", while *next still moves past the
  // whole of it.
  if (start < end && is_digit(*start)) {
    const char* text = nullptr;
    const char* q = skip_counted(start, end, &text);
    if (q == nullptr) return false;
    *out = {text, q};
    // An old-style counted name holding "__" is kept with its length.
    if ((style == 0 || style == 1) && std::string(text, q).find("__") != std::string::npos)
      out->begin = start;
    *next = q;
    return true;
  }
  // Style 6 has no plain, uncounted names: what is neither a group nor a counted name must be a
  // template encoding, or the parse fails.
  if (style == 6) {
    const char* q = skip_template(start, end, 0);
    if (q == nullptr) return false;
    *out = {start, q};
    *next = q;
    return true;
  }
  // Other text in style 5 counts as parsed but gives an empty span and does not advance, so the
  // class name comes out empty rather than null.
  if (!needs_separator) {
    *out = {start, start};
    *next = start;
    return true;
  }
  // A plain name runs to the next "__" or to the end. *next is left on that "__", where the
  // following component expects its separator.
  const char* q = start;
  while (q < end && !(q[0] == '_' && q + 1 < end && q[1] == '_')) ++q;
  *out = {start, q};
  *next = q;
  return true;
}

const char* sym_use_name(const STSym* sym) { return ST_UseNameFromSym(sym); }

}  // namespace

// Counts top-level "::" separators and adds one; a null name gives 0 and an empty one 1. With
// countTemplates set, a template's argument list is a component of its own: "A::B<int>::f(int)"
// gives 4, and 3 without it. A leading "::" is not a separator.
int32_t ST_NumComponentsFromName(int32_t, const char* name, int32_t countTemplates) {
  if (name == nullptr) return 0;
  int32_t angle = 0, paren = 0, components = 0, brackets = 0;
  for (int32_t i = 0; name[i] != '\0'; ++i) {
    const char c = name[i];
    if (is_operator_at(name, i)) {
      i = skip_operator(name, i);
      continue;
    }
    if (c == ':' && name[i + 1] == ':' && angle == 0 && paren == 0 && i != 0) {
      ++components;
      // Template lists seen so far belong to enclosing scopes and stay counted; only those of the
      // last component may be taken back at the parameter list.
      brackets = 0;
      ++i;
    } else if (c == '<') {
      if (i != 0 && countTemplates != 0 && angle == 0) ++components, ++brackets;
      ++angle;
    } else if (c == '>') {
      --angle;
    } else if (c == '(' && angle == 0 && paren == 0) {
      // The parameter list ends the name. Template arguments directly before it belong to the
      // function itself and are taken back: "A::f<int>(int)" has reached 2 with one bracket, drops
      // to 1 and returns 2.
      components -= brackets;
      break;
    } else if (c == '(') {
      ++paren;
    } else if (c == ')') {
      --paren;
    }
  }
  return components + 1;
}

// Finds the last place where the name can be cut and returns a new copy of what stands before it,
// for the caller to free. "A::B<int>::f" gives "A::B<int>". With countTemplates, "A::B<int>" gives
// "A::B", otherwise "A". Without a scope the result is null.
char* ST_ScopeNameFromName(int32_t, const char* name, int32_t countTemplates) {
  if (name == nullptr) return nullptr;
  const bool fixCpp11 = ST_FlagOn(kFlagFixCpp11);
  int32_t depth = 0, lastSeparator = -1, lastBracket = -1;
  for (int32_t i = 0; name[i] != '\0'; ++i) {
    const char c = name[i];
    if (is_operator_at(name, i)) {
      i = skip_operator(name, i);
      continue;
    }
    if (c == ':' && name[i + 1] == ':' && depth == 0 && i != 0) {
      lastSeparator = i;
      ++i;
    } else if (c == '<') {
      if (i != 0 && countTemplates != 0 && depth == 0) lastBracket = i;
      ++depth;
    } else if (c == '>' || c == ')') {
      --depth;
    } else if (c == '(') {
      // With the flag off, the parameter list ends the search and the function's own template
      // bracket is forgotten. With it on, a separator behind the list still counts: "f(int)::g" is
      // cut at index 6 to "f(int)", where the other way gives null.
      if (depth == 0 && !fixCpp11) {
        lastBracket = -1;
        break;
      }
      ++depth;
    } else if (c == '[' && fixCpp11) {
      // Stepping over the group keeps separators and brackets inside it out of the search. The
      // loop's ++i adds the last step, hence span - 1. An unbalanced group ends the scan, and the
      // cut found so far is used.
      const int32_t span = ST_BalancedSpanLength(name + i, "[", "]", 0);
      if (span <= 0) break;
      i += span - 1;
    }
  }
  // Whichever comes later is the innermost scope. Both start at -1 and neither is recorded at
  // index 0, so cut > 0 means that one was found.
  const int32_t cut = lastBracket > lastSeparator ? lastBracket : lastSeparator;
  return cut > 0 ? gen_strndup(name, cut) : nullptr;
}

// Drops the first n components and returns a pointer into name, not a copy: n = 1 turns "A::B::c"
// into "B::c", and n = 0 returns name itself. Null means that fewer than n separators stand before
// the parameter list.
const char* ST_NameAfterComponents(const void*, const char* name, int32_t n) {
  if (name == nullptr || n < 0) return nullptr;
  const char* after = name;
  int32_t angle = 0, paren = 0;
  for (int32_t i = 0; n > 0 && name[i] != '\0'; ++i) {
    const char c = name[i];
    if (is_operator_at(name, i)) {
      i = skip_operator(name, i);
      continue;
    }
    if (c == ':' && name[i + 1] == ':' && angle == 0 && paren == 0 && i != 0) {
      --n;
      after = name + i + 2;
      ++i;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>') {
      --angle;
    } else if (c == '(' && angle == 0 && paren == 0) {
      break;
    } else if (c == '(') {
      ++paren;
    } else if (c == ')') {
      --paren;
    }
  }
  return n == 0 ? after : nullptr;
}

// An empty name counts as unnamed. "_1" and "_123" match, since digits may follow "_1", but "_1a"
// and "_2" do not.
int32_t ST_IsUnnamedCName(const char* name) {
  if (name == nullptr) return 0;
  if (*name == '\0') return 1;
  if (starts_with(name, "_1")) return only_digits(name + 2) ? 1 : 0;
  if (starts_with(name, "noname")) return only_digits(name + 6) ? 1 : 0;
  return 0;
}

int32_t ST_IsUnnamedCppName(const char* name) {
  if (name == nullptr) return 0;
  if (*name == '\0') return 1;
  // Only the last component decides, so the enclosing scopes are dropped before the tests.
  for (const char* p = std::strstr(name, "::"); p != nullptr; p = std::strstr(p + 2, "::"))
    name = p + 2;
  if (starts_with(name, "__C")) return only_digits(name + 3) ? 1 : 0;
  if (starts_with(name, "[unnamed type")) {
    // The prefix is 13 characters long and leaves out the closing bracket, so both "[unnamed
    // type]" and "[unnamed type (instance 3)]" get here. Anything else behind it makes the name an
    // ordinary one.
    const char* rest = name + 13;
    if (std::strcmp(rest, "]") == 0) return 1;
    if (!starts_with(rest, " (instance ")) return 0;
    rest += 11;
    if (!is_digit(*rest)) return 0;
    while (is_digit(*rest)) ++rest;
    return std::strcmp(rest, ")]") == 0 ? 1 : 0;
  }
  return starts_with(name, "__unnamed_type") || starts_with(name, "__anon_union") ? 1 : 0;
}

// C++ symbols are judged by their use name and C symbols by their mangled name; symbols of other
// languages never count as unnamed.
int32_t ST_IsUnnamedSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  const int32_t lc = ST_LanguageFromSym(sym);
  if (lc == ST_LANGUAGE_CPP) return ST_IsUnnamedCppName(sym_use_name(sym));
  if (lc == kLanguageC) return ST_IsUnnamedCName(ST_MangledNameFromSym(sym));
  return 0;
}

int32_t ST_IsUnderscoreTName(const char* name) {
  return name != nullptr && starts_with(name, "__T") && only_digits(name + 3) ? 1 : 0;
}

// Looks at each component rather than just the last, and an empty name counts as a match. Brackets
// are not tracked, so a component inside template arguments counts as well.
int32_t ST_HasUnderscoreNComponentFromName(const char* name) {
  if (name == nullptr) return 0;
  if (*name == '\0' || starts_with(name, "__N")) return 1;
  for (const char* p = std::strstr(name, "::"); p != nullptr; p = std::strstr(p + 2, "::"))
    if (starts_with(p + 2, "__N")) return 1;
  return 0;
}

int32_t ST_IsMemberFunctionFromMangledName(int32_t style, const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  if (style == 2 &&
      (starts_with(name, "__") || starts_with(name, "_._") || starts_with(name, "_$_")))
    return 1;
  if (style != 5 && starts_with(name, "__")) return 1;
  // Looks behind each run of underscores for the start of an encoded signature: "foo__Fi" is a
  // free function and "foo__3BarFv" a member. Another character there means the underscores are
  // part of the name, and the search goes on from that point.
  for (const char* p = std::strstr(name, "__"); p != nullptr; p = std::strstr(p, "__")) {
    while (*p == '_') ++p;
    if (*p == 'F') return 0;
    if (*p == 'Q' || is_digit(*p)) return 1;
  }
  return 0;
}

const char* ST_SkipTemplateNameEncoding(const char* name) {
  if (name == nullptr) return nullptr;
  return skip_template(name, name + std::strlen(name), 0);
}

// Returns name itself when there is no wrapper, else the shared buffer, which the next call that
// strips a wrapper replaces. A caller that needs the text longer must copy it.
const char* ST_StripStaticInitPrefix(const char* name) {
  uint64_t length = 0;
  const char* inner = static_init_span(name, &length);
  if (inner == nullptr) return name;
  // The copy is made before the old buffer is freed, because name may itself point into that
  // buffer.
  char* copy = gen_strndup(inner, static_cast<int64_t>(length));
  gen_free_hook(static_init_buffer);
  static_init_buffer = copy;
  return static_init_buffer;
}

int32_t ST_IsVtableName(int32_t style, const char* name) {
  if (name == nullptr) return 0;
  if (style == 2 || style == 5 || style == 6) return is_vtable_stripped(style, name);
  uint64_t length = 0;
  const char* inner = static_init_span(name, &length);
  if (inner == nullptr) return is_vtable_stripped(style, name);
  // A local string is used instead of ST_StripStaticInitPrefix, so a mere test does not invalidate
  // a pointer handed out earlier.
  return is_vtable_stripped(style, std::string(inner, length).c_str());
}

// Returns a new string for the caller to free: null when the name is no virtual-table name or
// can't be parsed, and "" when nothing follows the prefix. "__vtbl__3Foo__3Bar" in style 0 gives
// "Bar".
char* ST_ClassNameFromVtableName(int32_t style, const char* name) {
  if (name == nullptr) return nullptr;
  // Works on its own copy: the shared buffer of the wrapper rule may be
  // replaced by a later call while the parse still runs.
  uint64_t length = 0;
  const char* inner = static_init_span(name, &length);
  const std::string text = inner != nullptr ? std::string(inner, length) : std::string(name);
  const char* s = text.c_str();
  const char* end = s + text.size();
  if (!is_vtable_stripped(style, s)) return nullptr;
  const char* p;
  switch (style) {
    case 2:
      // p must stop on the separator, which the component parser checks: the last '_' of "__vt_",
      // or the '.' or '$' behind "_vt".
      p = starts_with(s, "__vt") ? s + 4 : s + 3;
      break;
    case 5:
      p = s + 4;
      break;
    case 6: {
      p = nullptr;
      // The component starts at the last "__". The prefix test has already proved that there is
      // one, so p can't stay null.
      for (const char* q = std::strstr(s, "__"); q != nullptr; q = std::strstr(q + 1, "__")) p = q;
      break;
    }
    default:
      // Six and not eight: the closing "__" of "__vtbl__" serves as the separator of the first
      // component.
      p = s + 6;
      break;
  }
  Span component{p, p};
  const char* next = p;
  if (p >= end) return gen_strdup("");
  if (style == 0 || style == 1 || style == 4 || style > 6 || style < 0) {
    // Nested virtual tables name one class after the other; the last counts.
    while (p < end) {
      if (!parse_vtable_component(style, p, end, &component, &next)) return nullptr;
      if (next <= p) break;
      p = next;
    }
  } else if (!parse_vtable_component(style, p, end, &component, &next)) {
    return nullptr;
  }
  // The span points into the local string, so the result has to be copied before that string goes
  // away.
  return gen_strndup(component.begin, component.end - component.begin);
}

// Styles 2 and 5 accept further text behind "_vptr." or "_vptr$"; the others need the exact name.
int32_t ST_IsVptrName(int32_t style, const char* name) {
  if (name == nullptr || name[0] != '_') return 0;
  if (style == 2 || style == 5)
    return starts_with(name, "_vptr") && (name[5] == '.' || name[5] == '$') ? 1 : 0;
  if (style == 6) return std::strcmp(name, "__vftptr") == 0 ? 1 : 0;
  return std::strcmp(name, "__vptr") == 0 ? 1 : 0;
}

// testCtor and testDtor choose which kinds count. Style 2 has a test for destructors only, and
// style 5 names are not recognised here at all.
int32_t ST_IsCtorOrDtorName(int32_t style, const char* name, int32_t testCtor, int32_t testDtor) {
  if (name == nullptr || style == 5) return 0;
  if (style == 2) return testDtor != 0 && starts_with(name, "_._") ? 1 : 0;
  if (testCtor != 0 && starts_with(name, "__ct__")) return 1;
  if (testDtor != 0 && starts_with(name, "__dt__")) return 1;
  return 0;
}

int32_t ST_IsShadowObjectClassSym(const STSym* sym) {
  if (sym == nullptr) return 0;
  const int32_t style = ST_MangleStyleFromSym(sym);
  if (style >= 2 && style <= 6) return 0;
  return starts_with(ST_MangledNameFromSym(sym), "__SO__") ? 1 : 0;
}

// Returns a new string for the caller to free. A symbol that is not a shadow object class keeps
// its full use name; otherwise the last six characters are cut off.
char* ST_ClassNameFromShadowObjectSym(const STSym* sym) {
  if (sym == nullptr) return nullptr;
  char* name = gen_strdup(sym_use_name(sym));
  // Only a name long enough to hold the suffix loses it.
  const size_t length = std::strlen(name);
  if (length >= 6 && ST_IsShadowObjectClassSym(sym)) name[length - 6] = '\0';
  return name;
}

char* ST_ClassNameFromShadowObjectVar(const STVar* var) {
  return ST_ClassNameFromShadowObjectSym(ST_TypeSymFromVar(var));
}

int32_t ST_IsVirtualParentSym(const STSym* sym) {
  return sym != nullptr && sym->st == ST_ST_PARENT_CLASS &&
                 ST_IsVirtualFromAccessFlags(sym->parentClass) != 0
             ? 1
             : 0;
}

// Splits "Foo (instance 3)" into a new string "Foo", for the caller to free, and the number 3. On
// failure the result is null and *instance is -1.
char* ST_SplitInstanceSuffix(const char* name, int32_t* instance) {
  if (instance != nullptr) *instance = -1;
  if (name == nullptr) return nullptr;
  const char* suffix = std::strstr(name, " (instance ");
  if (suffix == nullptr) return nullptr;
  const char* digits = suffix + 11;
  char* end = nullptr;
  const uint32_t number = gen_strtoul(digits, &end, 0);
  if (end == nullptr || end == digits) return nullptr;  // no number read
  const char* p = end;
  while (*p == ' ') ++p;
  // Only blanks and one ')' may follow the number. "[unnamed type (instance 3)]" is therefore not
  // split, as its ']' comes after the parenthesis.
  if (*p != ')') return nullptr;
  ++p;
  while (*p == ' ') ++p;
  if (*p != '\0') return nullptr;
  if (instance != nullptr) *instance = static_cast<int32_t>(number);
  const char* cut = suffix;
  while (cut > name && cut[-1] == ' ') --cut;
  return gen_strndup(name, cut - name);
}

// A null searched name acts as a wildcard and matches even a null use name, so its test has to
// come first.
int32_t ST_NameMatches(const char* useName, const char* mangledName, const char* name, int32_t lc,
                       int32_t allowScopeSuffix) {
  if (name == nullptr) return 1;
  if (useName == nullptr) return 0;
  const bool caseSensitive = ST_IsCaseSensitiveLanguage(lc) != 0;
  auto same = [&](const char* a) {
    return caseSensitive ? std::strcmp(a, name) == 0 : gen_strcasecmp(a, name) == 0;
  };
  if (same(useName)) return 1;
  // An empty mangled name is passed over; otherwise an empty searched name would match each symbol
  // that has none.
  if (mangledName != nullptr && *mangledName != '\0' && same(mangledName)) return 1;
  if (lc != ST_LANGUAGE_CPP || allowScopeSuffix == 0) return 0;
  const size_t useLength = std::strlen(useName), nameLength = std::strlen(name);
  // A searched name starting with ':' brings its own separator; otherwise "::" must stand right
  // before the tail. "B::f" matches "A::B::f", but "f" does not match "A::gf", where ":g" precedes
  // it. The length check below keeps tail - 2 inside the use name.
  const size_t separator = name[0] == ':' ? 0 : 2;
  if (useLength < nameLength + separator) return 0;
  const char* tail = useName + useLength - nameLength;
  if (std::strcmp(tail, name) != 0) return 0;
  return separator == 0 || std::strncmp(tail - 2, "::", 2) == 0 ? 1 : 0;
}

int32_t ST_SymNameMatches(const STSym* sym, const char* name, int32_t allowScopeSuffix) {
  if (sym == nullptr) return 0;
  if (name == nullptr) return 1;
  const int32_t lc = ST_LanguageFromSym(sym);
  const char* useName = sym_use_name(sym);
  const char* mangledName = ST_MangledNameFromSym(sym);
  if (ST_NameMatches(useName, mangledName, name, lc, allowScopeSuffix)) return 1;
  if (lc != ST_LANGUAGE_CPP) return 0;
  // A second try without the instance suffix lets "Foo" find the C++ symbol "Foo (instance 2)".
  char* bare = ST_SplitInstanceSuffix(useName, nullptr);
  if (bare == nullptr) return 0;
  const int32_t result = ST_NameMatches(bare, mangledName, name, lc, allowScopeSuffix);
  gen_free_hook(bare);
  return result;
}

int32_t ST_SymNameMatchesInProc(const STProc* proc, const STSym* sym, const char* name) {
  if (ST_SymNameMatches(sym, name, 1)) return 1;
  // A null name gets this far only together with a null symbol; the test keeps it out of the
  // format call.
  if (proc == nullptr || name == nullptr || ST_LanguageFromProc(proc) != ST_LANGUAGE_CPP) return 0;
  char* qualified = gen_asprintf_varargs("%s::%s", ST_UseNameFromProc(proc), name);
  const int32_t result = ST_SymNameMatches(sym, qualified, 1);
  gen_free_hook(qualified);
  return result;
}
