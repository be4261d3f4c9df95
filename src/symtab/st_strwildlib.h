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
