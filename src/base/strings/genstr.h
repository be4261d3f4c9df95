// String functions of the base library. Results that are new strings come
// from the allocation hooks and are freed by the caller. Names ending in
// _append or _replace, or starting gen_strappend, also free their first
// argument once the result is built, so `s = gen_strappend(s, t)` grows s.
// Case folding is ASCII only ('A'..'Z'), never the locale.
#pragma once
#include <cstdint>

// --- allocated copies ---
char* gen_strdup(const char* s);
char* gen_strndup(const char* s, int64_t n);  // n + 1 bytes; null for n < 0
char* gen_strdup_lower(const char* s);
char* gen_strdup_upper(const char* s);
char* gen_strdup_replace(char* old, const char* s);
char* gen_strndup_replace(char* old, const char* s, int32_t n);
// Stores a copy of s in *slot, freeing what was there; nothing happens when
// s already is the string in the slot.
void gen_strset(char** slot, const char* s);
void gen_strnset(char** slot, const char* s, int32_t n);

// --- concatenation ---
char* gen_strcat2(const char* a, const char* b);
char* gen_strncat2(const char* a, const char* b, int64_t n);
char* gen_strappend(char* a, const char* b);
char* gen_strnappend(char* a, const char* b, int32_t n);
char* gen_strcat3(const char* a, const char* b, const char* c);
char* gen_strappend2(char* a, const char* b, const char* c);
char* gen_strjoin_char(const char* a, char sep, const char* b);
char* gen_strappend_char(char* a, char sep, const char* b);
// Four to nine parts: a null part reads as empty; the result is never null.
char* gen_strcat4(const char* a, const char* b, const char* c, const char* d);
char* gen_strcat5(const char* a, const char* b, const char* c, const char* d, const char* e);
char* gen_strcat6(const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f);
char* gen_strcat7(const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f, const char* g);
char* gen_strcat8(const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f, const char* g, const char* h);
char* gen_strcat9(const char* a, const char* b, const char* c, const char* d, const char* e,
                  const char* f, const char* g, const char* h, const char* i);
char* gen_strappend3(char* a, const char* b, const char* c, const char* d);
char* gen_strappend4(char* a, const char* b, const char* c, const char* d, const char* e);
char* gen_strappend5(char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f);
char* gen_strappend6(char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f, const char* g);
char* gen_strappend7(char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f, const char* g, const char* h);
char* gen_strappend8(char* a, const char* b, const char* c, const char* d, const char* e,
                     const char* f, const char* g, const char* h, const char* i);

// --- numbers appended as decimal text ---
char* gen_strcat_int(const char* a, int32_t n);
char* gen_strappend_int(char* a, int32_t n);
char* gen_strjoin_char_long(const char* a, char sep, int32_t n);
char* gen_strappend_char_long(char* a, char sep, int32_t n);

// --- character tests (the argument is a byte in an int) ---
int gen_isspace(int c);  // tab, LF, FF, CR, space (not VT)
int gen_isalnum(int c);
int gen_isupper(int c);
int gen_isblank(int c);
int gen_iswhite(int c);  // 2 for tab, LF and space, else 0
int gen_is_path_separator(int c);
int gen_isident(int c);  // letters, digits, '$', bytes from 0x80 up
int gen_is_word_break(int c);

// --- string tests ---
int gen_str_is_blank(const char* s);
int gen_utf8_bom_length(const char* s);
int32_t gen_strlen(const char* s);

// --- comparisons ---
// Equality: null equals only null.
int gen_strequal_exact(const char* a, const char* b);
int gen_strequal(const char* a, const char* b);
int gen_strnequal_exact(const char* a, const char* b, uint64_t n);
int gen_strnequal(const char* a, const char* b, uint64_t n);
// Three-way: null reads as the empty string; results are -1, 0 or 1.
int gen_strcmp(const char* a, const char* b);
int gen_strcasecmp(const char* a, const char* b);
int gen_strncmp(const char* a, const char* b, int32_t n);
int gen_strncasecmp(const char* a, const char* b, int64_t n);

// --- prefixes and suffixes: with a null operand, 1 exactly when the
// prefix (suffix) is null ---
int gen_strstarts(const char* s, const char* prefix);
int gen_strnstarts(const char* s, const char* prefix, int64_t n);
int gen_strcasestarts(const char* s, const char* prefix);
int gen_strncasestarts(const char* s, const char* prefix, int64_t n);
int gen_strends(const char* s, const char* suffix);

// --- searches: pointers into s; null for a null argument ---
char* gen_strstr(const char* s, const char* t);
char* gen_strcasestr(const char* s, const char* t);
char* gen_strrstr(const char* s, const char* t);
char* gen_strrcasestr(const char* s, const char* t);

// --- in-place tokenizers; rest (optional) receives where the next call
// starts, or null at the end ---
char* gen_strtok(char* buf, const char* delims, char** rest);
char* gen_strsep(char* buf, const char* delims, char** rest);

// --- URLs (any text containing "://") ---
int gen_is_url(const char* s);
const char* gen_url_host_span(const char* s, int32_t* len);
char* gen_url_host(const char* s);
const char* gen_url_path(const char* s);
char* gen_url_scheme(const char* s);

// --- other ---
int gen_str_case_kind(const char* s);  // 0 upper, 1 lower, 2 mixed, 3 no letter
int gen_shell_quote_char(const char* s);
int gen_wildcard_match(const char* pattern, const char* text, int64_t length, int exact_case);
// Splits the first (possibly quoted) word off a command line; *word is a new
// string, *rest the text after the separating space or null.
void gen_split_first_word(const char* line, char** word, const char** rest);

// --- character classes of the word tokenizer ---
int gen_char_class(int c);
int gen_operator_class(int c);
int gen_token_class(int prev, int c, int next, int backslash_escapes, int comments);

// --- string hashes (31-bit results) ---
uint32_t gen_hash_sampled(const char* s, int32_t length);
uint32_t gen_hash_padded(const char* s, int32_t length);
