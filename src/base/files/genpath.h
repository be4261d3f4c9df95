// Path functions: joining, resolving, normalising, taking apart and testing
// file names as text. Both '/' and '\' separate components on input; paths
// the library builds leave with the process-wide separator ('/' here).
// Results that are strings are new strings (allocation hooks) unless noted.
#pragma once
#include <cstdint>

// The separator paths leave with; only '/' and '\' are accepted.
char gen_set_path_separator(char c);
char gen_get_path_separator();

// --- joining and resolving ---
char* gen_path_join(const char* dir, const char* name);
char* gen_path_join2(const char* dir, const char* name);  // the same
char* gen_path_append(char* dir, const char* name);       // frees dir
char* gen_path_resolve(const char* base, const char* name);
char* gen_path_resolve_replace(char* base, const char* name);  // frees base
char* gen_path_resolve3(const char* a, const char* b, const char* c);
char* gen_path_resolve_join(const char* a, const char* b, const char* c);
char* gen_path_resolve3_join(const char* a, const char* b, const char* c, const char* d);
char* gen_path_relative(const char* dir, const char* target, int retry_full, int32_t max_up);
char* gen_path_make_name(const char* dir, const char* name, const char* suffix, const char* ext);
char* gen_symbol_file_name(const char* name);

// --- normalisation, in place ---
void gen_path_normalize(char* path);
void gen_path_normalize2(char* path);  // the same
void gen_path_normalize_ex(char* path, int convert);
void gen_path_normalize_plain(char* path);  // gen_path_normalize_ex(path, 0)
char* gen_strcpy_left(char* dst, const char* src);

// --- tests (0 or 1) ---
int gen_path_is_absolute(const char* p);
int gen_path_is_absolute2(const char* p);  // the same
int gen_path_is_absolute_loose(const char* p);
int gen_path_is_bare_name(const char* p);
int gen_path_has_no_dir(const char* p);
int gen_basename_equals(const char* p, const char* name);
int gen_path_same_dir(const char* a, const char* b);
int gen_path_is_child(const char* dir, const char* p);
int gen_path_is_under(const char* dir, const char* p);
int gen_path_ends_with(const char* path, const char* tail, int exact_case);
int gen_same_stem(const char* a, const char* b);

// --- parts of a path ---
char* gen_dirname(const char* p);
const char* gen_basename(const char* p);                  // into p
const char* gen_basename_after_colon(const char* p);      // into p
const char* gen_path_first_component_end(const char* p);  // into p
char* gen_path_first_component(const char* p);
int32_t gen_path_depth(const char* p);
// Moves *a and *b past their common leading directories; 1 when either moved.
int gen_path_skip_common_dirs(const char** a, const char** b);

// --- extensions ---
const char* gen_get_extension(const char* p);  // into p, or "so"/"sa"
int gen_has_extension(const char* p, const char* ext);
char* gen_replace_extension(const char* p, const char* ext);
char* gen_add_extension(const char* p, const char* ext);
char* gen_replace_extension_of_basename(const char* p, const char* ext);
