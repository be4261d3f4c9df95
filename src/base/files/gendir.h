// Directory iteration with filters, directory listing and search, file age
// and existence, temporary directory and names, exclusive temporary files,
// and whether two names denote one file.
#pragma once
#include <cstdint>
#include <cstdio>

namespace plat {
struct DirStream;
}

// A directory iterator held by the caller (usually on the stack).
struct gen_dir_iter {
  char* dir;                // owned copy of the directory
  const char* name;         // current entry's name (inside find_data)
  char* path;               // current entry's full path, owned
  uint8_t is_dir;           // the current entry is a directory
  char* find_data;          // owned copy of the current entry's name
  uint8_t dirs_only;        // entries that are not directories are passed over
  uint8_t skip_dirs;        // entries that are directories are passed over
  uint8_t skip_dots;        // "." and ".." are passed over
  uint8_t skip_vcs;         // directories "CVS" and ".svn" are passed over
  char* ext_filter;         // files must have this extension, or null
  plat::DirStream* handle;  // null until the first step
};

bool gen_dir_iter_open(gen_dir_iter* it, const char* dir);
const char* gen_dir_iter_set_filter(gen_dir_iter* it, bool dirs_only, const char* ext);
void gen_dir_iter_set_options(gen_dir_iter* it, bool skip_dirs, bool skip_dots, bool skip_vcs);
const char* gen_dir_iter_next_raw(gen_dir_iter* it);
const char* gen_dir_iter_next(gen_dir_iter* it);
void gen_dir_iter_close(gen_dir_iter* it);

// Number of entries ("." and ".." included); names (may be null) receives a
// new null-terminated array of new strings.
int32_t gen_list_dir(const char* dir, char*** names);
char* gen_find_file_in_tree(const char* dir, const char* name, int32_t access_mode, bool recurse);
int gen_dir_is_empty(const char* dir);
int gen_dir_is_empty2(const char* dir);

// --- file age and existence ---
int gen_file_is_newer(const char* a, const char* b);
int gen_file_newer_than(const char* path, int64_t time);
int gen_copy_file_times(const char* from, const char* to);
int gen_file_exists(const char* path);

// --- temporary directory and names ---
using gen_temp_dir_fn = const char* (*)(const char* preferred);
extern gen_temp_dir_fn gen_temp_dir_hook;

const char* gen_get_temp_dir(const char* preferred);
// A name that was free when checked, in buffer (V_PATH_MAX bytes; null when
// the name would not fit) or in a new block. The temporary directory is
// shared: create the file with GEN_O_CREAT | GEN_O_EXCL | GEN_O_NOFOLLOW and
// mode 0600, and take the next name when it exists by then.
char* gen_make_temp_name(const char* dir, char* buffer, const char* suffix);
// The same name also free in second_dir; second and third (may be null)
// receive that directory's and third_dir's names with the same counter.
char* gen_make_temp_name2(const char* dir, char* buffer, const char* suffix, const char* second_dir,
                          char* second, const char* third_dir, char* third);
char* gen_make_temp_name_near(const char* file, const char* suffix);
char* gen_make_temp_name_short(const char* dir);
char* gen_make_temp_dir(const char* dir, uint32_t mode);
int gen_open_temp_file(char* path_template);
FILE* gen_fopen_temp_file(char* path_template, const char* mode);

// --- file identity ---
bool gen_same_file(const char* a, const char* b);
bool gen_same_file_quick(const char* a, const char* b);
