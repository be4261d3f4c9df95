// Canonical spelling of C++ function and type names, and wildcard matching
// of names: plain text and path patterns, and function-name patterns that
// understand scope prefixes, instance suffixes, parameter lists and a
// trailing " const". Pure string functions without state.
#pragma once
#include <cstdint>

// The length from the start of `text` through the bracket that closes its
// first `open`/`close` group; 0 when no bracket comes (or for null
// arguments), -1 when the text ends inside the group, -2 for a closing
// bracket before any opening one. Callers pass depth 0.
int32_t ST_BalancedSpanLength(const char* text, const char* open, const char* close, int32_t depth);

// 1 when the 9 characters before `position` are "operator " or the name
// begins with "operator ".
int32_t ST_IsAfterOperatorKeyword(const char* name, const char* position);

// Writes the canonical spelling of a C++ function or type name to `out`
// (blanks only where they separate words, after a comma, around pointer
// and reference marks and before suffixes; see the unit for the rules) and
// returns the position of its terminating NUL. Twice the name's length plus
// one byte is always enough; a smaller `outSize` cuts the result, which is
// still terminated. With `keepStarSpacing` a blank before "*" is kept and
// none is added. Null for a null or empty buffer.
char* ST_CanonicalizeFuncName(char* out, int64_t outSize, const char* name,
                              int32_t keepStarSpacing);

// Wildcard patterns: "*" and "@" match any run of characters, "?" any one;
// a case mask of 32 folds letters. Non-zero (1 plus the wildcard characters
// used) on a match. The path forms also let "/" and "\" match each other
// (with the FixAnyHostPath debug flag).
int32_t ST_WildMatchN(const char* pattern, const char* text, int64_t length, int32_t caseMask);
int32_t ST_WildMatchPathN(const char* pattern, const char* text, int64_t length, int32_t caseMask);
int32_t ST_WildMatch(const char* pattern, const char* text);
int32_t ST_WildMatchNoCase(const char* pattern, const char* text);
int32_t ST_WildMatchPath(const char* pattern, const char* text);
int32_t ST_WildMatchPathNoCase(const char* pattern, const char* text);

// Control bytes of function-name patterns.
enum : char {
  ST_WILD_ANY_SCOPES = 1,  // any number of leading "name::" components
  ST_WILD_NAME_END = 2,    // the text ends here or goes on with a parameter list
};

// Function-name patterns: as above, plus the two control bytes, a trailing
// " const" in the text, instance suffixes skipped before "::" or "]", and
// wildcards inside operator names taken literally.
int32_t ST_WildMatchFuncNameN(const char* pattern, const char* text, int64_t length,
                              int32_t caseMask);
int32_t ST_WildMatchFuncName(const char* pattern, const char* text);
int32_t ST_WildMatchFuncNameNoCase(const char* pattern, const char* text);

// The position just after the ")" of a " (instance N)" at the start of the
// text that is followed by "::" or "]", within `length` characters; else
// null.
const char* ST_SkipInstanceSuffix(const char* text, int64_t length);

// 2 when b is a followed by optional template arguments and "::", 1 when a
// is b so followed, 0 otherwise.
int32_t ST_ScopePrefixRelation(const char* a, const char* b);
