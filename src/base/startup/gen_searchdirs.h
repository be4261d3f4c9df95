// The process-wide search-directory list: directories given as one text of
// ';' or ',' separated entries, and which of them holds a path (with the
// path relative to it).
#pragma once
#include <cstdint>

// Clears the list and stores the entries as full paths where possible; the
// new count.
int32_t gen_set_search_dirs(const char* text, bool normalise);
// Adds the entries as written, a repeated directory (any case) replacing the
// text at its index; without keep the list is cleared first. *index_map
// (when asked for) receives a new array of *map_count ints, one per entry of
// the text: -1 added, -2 empty, else the index of the equal directory. The
// number of entries added.
int32_t gen_add_search_dirs(const char* text, bool normalise, bool keep, int32_t** index_map,
                            int32_t* map_count);
void gen_clear_search_dirs();
// The count; the arrays stay owned by the list.
int32_t gen_get_search_dirs(char*** directories, char*** written_texts);

// A new string: path relative to the first listed directory that holds it,
// with that index in *index; null and -1 when none does. typed_override >= 0
// replaces the list's typed-entries flag for this call.
char* gen_search_dirs_split(const char* path, int32_t* index, char** directories,
                            char** written_texts, int32_t count, int32_t typed_override);
char* gen_search_dirs_lookup(const char* path, int32_t* index);
void gen_search_dirs_use_viewpath();

// The parser behind both setters; the new count.
int32_t gen_parse_dir_list(const char* text, bool normalise, char*** directories,
                           char*** written_texts, bool* typed_flag, bool resolve, int32_t start,
                           int32_t* capacity, int32_t** index_map, int32_t* map_count);

// A new string: path relative to directory, "." when they are the same,
// null when path is not below directory.
char* gen_path_under(const char* directory, const char* path);
bool gen_is_drive_path(const char* path);
