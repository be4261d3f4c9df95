// The viewpath layer: every file operation of the program passes here. A
// view stacks directory trees (nodes); node 0 is the writable top, and a file
// missing there is looked up at the same place in the lower nodes. The
// program runs with the layer off (mode 0), where each V_ function is the
// plain operation.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/files/genfile64.h"

// --- switching ---
// 0 off, 1 slow, 2 fast.
void gen_viewpathing(int32_t mode);
bool V_is_active();
void V_shutdown();
// Reads the node list (once); the number of nodes.
int32_t V_get_vpath();
int32_t gen_getviewpathnodes(int32_t* count, char*** nodes);

// --- file operations (-1 or null for a null path) ---
int V_open(const char* path, int32_t flags, uint32_t mode);
int V_creat(const char* path, uint32_t mode);
FILE* V_fopen(const char* path, const char* mode);
FILE* V_freopen(const char* path, const char* mode, FILE* stream);
int V_stat(const char* path, gen_stat_record* record);
int V_stat_search(const char* path, gen_stat_record* record);
int V_access(const char* path, int32_t mode);
int V_access_read(const char* path, int32_t mode);
int V_unlink(const char* path);
int V_chdir(const char* path);
// Closes a non-null stream unless the process is exiting.
int gen_fclose(FILE* stream);

// --- the plain layer ---
int gen_open_plain(const char* path, int32_t flags, uint32_t mode);
FILE* gen_fopen_plain(const char* path, const char* mode);
FILE* gen_freopen_plain(const char* path, const char* mode, FILE* stream);
int gen_creat_plain(const char* path, uint32_t mode);
int gen_access_plain(const char* path, int32_t mode);
int gen_chdir_plain(const char* path);
int gen_unlink_plain(const char* path);
// gen_stat64/gen_fstat64, but a size of 4 GiB or more fails with ERANGE
// (the record is still filled).
int gen_stat_limited(const char* path, gen_stat_record* record);
int gen_fstat_limited(int fd, gen_stat_record* record);
int gen_vp_plain_stub();  // no caller

// --- path functions of the view ---
constexpr int32_t V_PATH_MAX = 1024;
// Full path of a node into a buffer of V_PATH_MAX bytes; false on failure.
bool V_resolve_node(const char* path, char* buffer);
char* V2_compath(char* path);  // absolute paths only; in place
char* V_compath(char* path);   // any path; in place
// Appends the texts up to a null into a V_PATH_MAX buffer; returns buffer.
char* V_strcat_list(char* buffer, const char* text, ...);
// The following return new strings (or null).
char* V_locate(const char* path);
char* V_resolve_path(const char* path, int32_t kind);  // 0 read, 1 copy-up, 2 in place
char* V_find_in_source_roots(const char* path);
char* V_to_top_node(const char* path);
char* V_find_lower(const char* path);
int V_copy_up(const char* path);
int V_mkdir_like(const char* path);
void V_set_cwd(const char* path);
const char* V_get_nvpath();
