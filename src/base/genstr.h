// String functions of the base library. Results that are new strings come
// from the allocation hooks and are freed by the caller.
#pragma once
#include <cstdint>

// --- allocated copies and concatenation ---
char* gen_strdup(const char* s);
char* gen_strndup(const char* s, int64_t n);
char* gen_strcat2(const char* a, const char* b);

// --- comparisons (equality: null equals only null) ---
int gen_strequal_exact(const char* a, const char* b);
int gen_strequal(const char* a, const char* b);  // ASCII case folding
