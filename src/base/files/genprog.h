// Where the program is and what surrounds it: program directory, program
// search, development trees, user, home and application-data directories,
// full paths and the (cached) current directory, root and containment
// tests, host and system names, flat names and path lists.
#pragma once
#include <cstdint>

const char* gen_getprogdir();
const char* gen_setprogdir(const char* dir);
char* gen_find_program(const char* name, int try_progdir, int absolute_dir);
char* gen_find_program_dir(const char* name, int try_progdir, int absolute_dir);
char* gen_follow_redirect(const char* dir, const char* file);
int gen_is_source_tree(const char* dir);
int gen_running_from_source_tree();
int gen_running_from_source_tree2();  // the same, cached separately

char* gen_get_user_name();
const char* gen_get_appdata_dir();
const char* gen_get_home();

char* gen_expand_path_in(const char* dir, const char* path);
char* gen_full_path(const char* path);
char* gen_get_full_path_name(const char* path);
int gen_path_is_root(const char* path, int32_t length);
int gen_path_is_within(const char* path, const char* dir);

const char* gen_get_host_name();
const char* gen_get_full_host_name(int use_cache);
const char* gen_windows_version_name(int32_t index);

void gen_forget_cwd();
const char* gen_getcwd();

int gen_move_file_transacted(const char* from, const char* to);
char* gen_flat_name(const char* name, int32_t size, int hash_tail);
char* gen_flat_name64(const char* name);
uint32_t gen_flat_name_hash(const char* text);
const char* gen_path_list_next(const char* list, char* dst, int32_t size);
void gen_path_prepend_progdir();
