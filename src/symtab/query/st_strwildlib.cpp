// Canonical C++ names and wildcard matching. Users and tools spell the same
// C++ name with different blanks; the canonical form lets names compare as
// text. The matchers recurse once per wildcard run and allocate nothing.
#include "symtab/query/st_strwildlib.h"

#include <cstring>

#include "base/startup/gen_switch.h"
#include "symtab/common/st_base.h"
#include "symtab/query/st_query.h"

// On: no blank goes before a nested "(" (except before an instance suffix).
GSWITCH_DECLARE(gsw_NoSpaceBeforeNestedParentheses, "NoSpaceBeforeNestedParentheses", 1);

namespace {

// Names are handled in two ways here: rewritten to one canonical spacing, or tested against
// wildcard patterns. The canonicalizer makes a single pass from left to right and settles each
// blank from the last character written and the next ones read, with Output guarding the buffer.
// The public matchers check for null, supply a length and a case mask, and end in match_plain or
// match_func, where 0 means no match. The function-name matcher counts on canonical spacing, such
// as the blank after "operator" and the one before "(instance N)".
constexpr int32_t kFlagFixTemplateFunc = 86;
constexpr int32_t kFlagFixSquareBracket = 89;
constexpr int32_t kFlagFixAnyHostPath = 103;

// Plain ASCII range tests do not depend on the C locale, and a negative char simply fails them.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The output of the canonical spelling: it stops taking characters once the
// buffer is full, keeping room for the terminator.
struct Output {
  char* buf;
  int64_t cap;  // characters it may hold, the terminator excluded
  int64_t len;
  bool full;

  // NUL stands for "nothing written yet", which is why some blank rules test for it before they
  // look at the character class.
  char prev() const { return len > 0 ? buf[len - 1] : '\0'; }
  // The full mark is set only when a character is refused, so a result that fits exactly does not
  // count as cut.
  void put(char c) {
    if (len < cap)
      buf[len++] = c;
    else
      full = true;
  }
  bool ends_with(const char* s) const {
    const int64_t n = static_cast<int64_t>(std::strlen(s));
    return len >= n && std::memcmp(buf + len - n, s, static_cast<size_t>(n)) == 0;
  }
};

// The prefix is 10 characters long, so s[10] is read only after all of them matched and is at
// worst the terminator.
bool instance_suffix_at(const char* s) { return starts_with(s, "(instance ") && is_digit(s[10]); }

// One pattern character against one text character.
bool same_char(char pc, char tc, int32_t mask, bool path) {
  if (pc == tc || pc == '?') return true;
  // Testing only the pattern side for a letter is enough: with mask 32, 'A' (65) and 'a' (97) both
  // become 97, and no character but a letter can become a small letter that way.
  if (mask != 0 && is_letter(pc) && (pc | mask) == (tc | mask)) return true;
  return path && is_slash(pc) && is_slash(tc) && ST_FlagOn(kFlagFixAnyHostPath);
}

// Walks both strings in step and recurses at a wildcard, each level adding 1 to the result. "a*c"
// against "abc" matches 'a', fails with an empty run, then succeeds with the run "b" and returns
// 2. The text is bounded by n alone and needs no terminator here.
int32_t match_plain(const char* p, const char* t, int64_t n, int32_t mask, bool path) {
  for (; *p != '\0'; ++p, ++t, --n) {
    const char pc = *p;
    const bool wild = pc == '*' || pc == '@';
    // An exhausted text can still match a wildcard, since a run may be empty; this test also keeps
    // *t from being read past the end.
    if (n <= 0 && !wild) return 0;
    if (n > 0 && same_char(pc, *t, mask, path)) continue;
    if (!wild) return 0;
    for (int64_t k = 0; k <= n; ++k) {
      const int32_t r = match_plain(p + 1, t + k, n - k, mask, path);
      if (r != 0) return r + 1;
    }
    return 0;
  }
  return n == 0 ? 1 : 0;
}

// Folds capitals whatever case mask the match uses. The caller makes sure that six characters are
// left.
bool equals_const(const char* t) {
  static const char kConst[] = " const";
  for (int32_t i = 0; i < 6; ++i) {
    char a = t[i], b = kConst[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != b) return false;
  }
  return true;
}

// Whether the text after the function name lets the name end there.
bool name_may_end(const char* t, int64_t n) {
  // The length test must come first, because *t may lie outside the text when n is 0.
  if (n == 0 || *t == '(') return true;
  if (!ST_FlagOn(kFlagFixTemplateFunc) || *t != '<') return false;
  const int32_t span = ST_BalancedSpanLength(t, "<", ">", 0);
  // The template arguments must close inside the text and be followed directly by "(": for
  // "<int>(x)" the span is 5 and t[5] is "(".
  return span > 0 && span < n && t[span] == '(';
}

// The start pointer goes unchanged through the recursion, so that the look-back for "operator "
// can reach pattern characters that were already consumed.
int32_t match_func(const char* start, const char* p, const char* t, int64_t n, int32_t mask) {
  while (*p != '\0') {
    const char pc = *p;
    if (pc == ST_WILD_ANY_SCOPES) {
      // Leading components of the text are skipped one by one.
      for (const char* from = t;;) {
        // The first try is at t itself, so zero skipped components are allowed. The result is
        // passed on without counting the control byte as a wildcard.
        const int32_t r = match_func(start, p + 1, from, n - (from - t), mask);
        if (r != 0) return r;
        const char* next = ST_NameAfterComponents(nullptr, from, 1);
        // The helper is not told the length, so a component start beyond the bounded text has to
        // be rejected here.
        if (next == nullptr || next > t + n) return 0;
        from = next;
      }
    }
    if (pc == ST_WILD_NAME_END) {
      if (n > 0 && *t == pc) {
        ++p, ++t, --n;
        continue;
      }
      // The answer is final: pattern characters after this control byte are not looked at.
      return name_may_end(t, n) ? 1 : 0;
    }
    const bool wild = (pc == '*' || pc == '@') && !ST_IsAfterOperatorKeyword(start, p);
    if (n <= 0 && !wild) return 0;
    if (n > 0 && same_char(pc, *t, mask, false)) {
      ++p, ++t, --n;
      continue;
    }
    if (wild) {
      // A run of wildcards is taken as one, which saves a recursion level for each extra
      // character, but the whole run is added to the result.
      int32_t run = 0;
      while (p[run] == '*' || p[run] == '@') ++run;
      for (int64_t k = 0; k <= n; ++k) {
        const int32_t r = match_func(start, p + run, t + k, n - k, mask);
        if (r != 0) return r + run;
      }
      return 0;
    }
    // The pattern stays where it is while the text moves on. For "A::f" against "A (instance
    // 2)::f", the 13 characters of the suffix are dropped and "::f" is compared next. This cannot
    // loop forever, since each skip shortens the text.
    if ((pc == ':' && p[1] == ':') || pc == ']') {
      const char* after = ST_SkipInstanceSuffix(t, n);
      if (after == nullptr) return 0;
      n -= after - t;
      t = after;
      continue;
    }
    return 0;
  }
  return n == 0 || (n == 6 && equals_const(t)) ? 1 : 0;
}

}  // namespace

// Only the first character of each bracket string is used. For "a<b<c>>d" the depth goes 1, 2, 1,
// 0 and the result is 7, the index just after the outer ">".
int32_t ST_BalancedSpanLength(const char* text, const char* open, const char* close,
                              int32_t depth) {
  if (text == nullptr || open == nullptr || close == nullptr) return 0;
  for (int32_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] == *open) {
      ++depth;
    } else if (text[i] == *close) {
      if (depth == 0) return -2;
      if (--depth == 0) return i + 1;
    }
  }
  return depth > 0 ? -1 : 0;
}

int32_t ST_IsAfterOperatorKeyword(const char* name, const char* position) {
  if (name == nullptr || position == nullptr) return 0;
  if (starts_with(name, "operator ")) return 1;
  // The distance is tested first so that the look-back does not start before the name.
  return position - name >= 9 && std::strncmp(position - 9, "operator ", 9) == 0 ? 1 : 0;
}

char* ST_CanonicalizeFuncName(char* out, int64_t outSize, const char* name,
                              int32_t keepStarSpacing) {
  if (out == nullptr || outSize <= 0) return nullptr;
  // One byte is reserved for the terminator. With outSize 1 the capacity is 0, so the first put
  // stops the loop and the result is empty.
  Output o{out, outSize - 1, 0, false};
  if (name == nullptr) name = "";
  const bool flag = keepStarSpacing != 0;
  int32_t depth = 0;
  for (int64_t i = 0; name[i] != '\0' && !o.full;) {
    const char c = name[i];
    const char prev = o.prev();
    if (c == ' ') {
      int64_t j = i;
      while (name[j] == ' ') ++j;
      const char next = name[j];
      if (prev != ' ' && next != ',') {
        // The whole run of blanks becomes one blank or none. A blank left out here may still be
        // added by the branch of the next character, so "int&r" and "int &r" come out alike.
        const bool blank =
            (flag && next == '*') || prev == ',' ||
            (is_ident(prev) && (is_ident(next) || (next == '(' && name[j + 1] == '*'))) ||
            (prev == '>' && next != '>' && next != ')' && next != ',' && next != '(') ||
            (prev != '\0' && !is_ident(prev) && prev != '<' && prev != '>' && next == '(' &&
             instance_suffix_at(name + j));
        if (blank) o.put(' ');
      }
      i = j;
      continue;
    }
    if (c == '*' || c == '&') {
      // A mark at the very end gets no blank: "char *" becomes "char*", while "char* p" becomes
      // "char *p".
      if (name[i + 1] != '\0' && (prev == '>' || (is_ident(prev) && (c == '&' || !flag))))
        o.put(' ');
      o.put(c);
      ++i;
      continue;
    }
    if (c == '(') {
      if (prev != ' ' && prev != '<') {
        const bool nested = !GSwitch_IsOn(&gsw_NoSpaceBeforeNestedParentheses) && depth > 0 &&
                            prev != '(' && prev != ')' && !o.ends_with("[lambda");
        // An instance suffix gets its blank even when the input has none, because
        // ST_SkipInstanceSuffix looks for the leading blank.
        if (nested || instance_suffix_at(name + i)) o.put(' ');
      }
      o.put('(');
      ++depth;
      ++i;
      continue;
    }
    if (c == ')') {
      o.put(')');
      ++i;
      while (name[i] == ' ') ++i;
      // Blanks after ")" were just dropped, so the separator is put back for these suffixes:
      // "f()const" and "f()  const" both give "f() const".
      if ((name[i] == '[' && name[i + 1] == 'w') || starts_with(name + i, "const") ||
          starts_with(name + i, "noexcept"))
        o.put(' ');
      --depth;
      continue;
    }
    if (c == ',') {
      o.put(',');
      if (!ST_IsAfterOperatorKeyword(o.buf, o.buf + o.len)) o.put(' ');
      ++i;
      continue;
    }
    if (c == '[') {
      // These spellings keep the bracket attached, as in "operator new[]", even when the
      // square-bracket flag is on.
      const bool noBlank = starts_with(name + i, "[lambda") || o.ends_with("operator new") ||
                           o.ends_with("operator delete");
      if (!noBlank && ((ST_FlagOn(kFlagFixSquareBracket) && prev != '\0' && prev != ' ' &&
                        prev != ']' && prev != ')') ||
                       (prev == ')' && depth == 0 && starts_with(name + i, "[with "))))
        o.put(' ');
      o.put('[');
      ++i;
      continue;
    }
    // Acts on the last letter of "operator" and writes exactly one blank after it, so "operator+"
    // and "operator  +" agree. The character before the word is checked so that "myoperator" is
    // left alone.
    if (c == 'r' && i >= 7 && std::strncmp(name + i - 7, "operator", 8) == 0 &&
        (i == 7 || !is_ident(name[i - 8])) && name[i + 1] != '\0' && !is_ident(name[i + 1])) {
      ++i;
      while (name[i] == ' ') ++i;
      o.put('r');
      o.put(' ');
      continue;
    }
    o.put(c);
    ++i;
  }
  // A blank may have been written before the input ended or the buffer filled; "A<int> " would
  // otherwise keep its last one.
  if (o.len > 0 && o.buf[o.len - 1] == ' ') --o.len;
  o.buf[o.len] = '\0';
  return o.buf + o.len;
}

int32_t ST_WildMatchN(const char* pattern, const char* text, int64_t length, int32_t caseMask) {
  if (pattern == nullptr || text == nullptr) return 0;
  return match_plain(pattern, text, length, caseMask, false);
}

int32_t ST_WildMatchPathN(const char* pattern, const char* text, int64_t length, int32_t caseMask) {
  if (pattern == nullptr || text == nullptr) return 0;
  return match_plain(pattern, text, length, caseMask, true);
}

int32_t ST_WildMatch(const char* pattern, const char* text) {
  return text != nullptr ? ST_WildMatchN(pattern, text, std::strlen(text), 0) : 0;
}

int32_t ST_WildMatchNoCase(const char* pattern, const char* text) {
  return text != nullptr ? ST_WildMatchN(pattern, text, std::strlen(text), 32) : 0;
}

int32_t ST_WildMatchPath(const char* pattern, const char* text) {
  return text != nullptr ? ST_WildMatchPathN(pattern, text, std::strlen(text), 0) : 0;
}

int32_t ST_WildMatchPathNoCase(const char* pattern, const char* text) {
  return text != nullptr ? ST_WildMatchPathN(pattern, text, std::strlen(text), 32) : 0;
}

int32_t ST_WildMatchFuncNameN(const char* pattern, const char* text, int64_t length,
                              int32_t caseMask) {
  if (pattern == nullptr || text == nullptr) return 0;
  return match_func(pattern, pattern, text, length, caseMask);
}

int32_t ST_WildMatchFuncName(const char* pattern, const char* text) {
  return text != nullptr ? ST_WildMatchFuncNameN(pattern, text, std::strlen(text), 0) : 0;
}

int32_t ST_WildMatchFuncNameNoCase(const char* pattern, const char* text) {
  return text != nullptr ? ST_WildMatchFuncNameN(pattern, text, std::strlen(text), 32) : 0;
}

const char* ST_SkipInstanceSuffix(const char* text, int64_t length) {
  static const char kSuffix[] = " (instance ";
  const int64_t prefix = sizeof kSuffix - 1;
  if (text == nullptr || length < prefix || std::strncmp(text, kSuffix, prefix) != 0)
    return nullptr;
  int64_t i = prefix;
  if (i >= length || !is_digit(text[i])) return nullptr;
  while (i < length && is_digit(text[i])) ++i;
  if (i >= length || text[i] != ')') return nullptr;
  // The count includes the ")" itself, hence 3 for ")::" and 2 for ")]".
  const int64_t left = length - i;
  if (left >= 3 && text[i + 1] == ':' && text[i + 2] == ':') return text + i + 1;
  if (left >= 2 && text[i + 1] == ']') return text + i + 1;
  return nullptr;
}

int32_t ST_ScopePrefixRelation(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  const size_t la = std::strlen(a), lb = std::strlen(b);
  const char* rest;
  int32_t relation;
  // Equal strings also take this branch, but nothing is left after the prefix, so the result is 0.
  if (la <= lb && std::strncmp(a, b, la) == 0) {
    rest = b + la;
    relation = 2;
  } else if (lb < la && std::strncmp(a, b, lb) == 0) {
    rest = a + lb;
    relation = 1;
  } else {
    return 0;
  }
  for (;;) {
    while (*rest != '\0' && std::strchr("[<(:", *rest) == nullptr) ++rest;
    if (*rest == '<') {
      const int32_t span = ST_BalancedSpanLength(rest, "<", ">", 0);
      // Template arguments are stepped over as a unit, so a "::" inside them does not count. With
      // "A" and "A<B::C>::f" the span is 6 and the scan resumes at "::f". An unclosed group gives
      // 0.
      if (span <= 0) return 0;
      rest += span;
      continue;
    }
    if (*rest == ':') return rest[1] == ':' ? relation : 0;
    return 0;
  }
}
