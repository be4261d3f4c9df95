// Stream and descriptor I/O that reports its failures, and the file-system
// operations of the base library: tests, permissions, directories,
// deletion, renaming, moving, copying, touching and comparing files.
#pragma once
#include <cstdint>
#include <cstdio>

// --- I/O with reports (name is the file name for messages, may be null) ---
// Opens through the view or ends the process; a directory is refused.
FILE* gen_fopen_or_die(const char* path, const char* description, const char* mode);
int32_t gen_safe_fread(const char* name, void* buffer, int32_t size, int32_t count, FILE* stream);
// Reads one item of size bytes into buffer, or into a new block when buffer
// is null; returns the buffer.
void* gen_safe_fread_alloc(const char* name, FILE* stream, void* buffer, int32_t size);
int32_t gen_safe_fwrite(const char* name, const void* buffer, int32_t size, int32_t count,
                        FILE* stream);
int gen_safe_fclose(const char* name, const char* description, FILE* stream);
int gen_safe_fseek(const char* name, FILE* stream, int32_t offset, int whence);
int gen_safe_fseek64(const char* name, FILE* stream, int64_t offset, int whence);
int64_t gen_read(int fd, void* buffer, uint64_t count);
int64_t gen_write(int fd, const void* buffer, uint64_t count);

// --- tests ---
int gen_is_directory(const char* path);  // -1 null/empty, 1 directory, else 0
int gen_is_dir(const char* path);        // the same
int gen_is_directory_in(const char* dir, const char* name);
// -1 when missing or not a program, 0 for a directory, 1 for an executable.
int gen_program_file_exists(const char* name);
int gen_is_vcs_name(const char* name);
int gen_is_symlink(const char* path);
int64_t gen_readlink(const char* path, char* buffer, int64_t size);
int gen_link_stub();

// --- permissions (base 0: the file's current mode); each returns the mode
// before the change, 0 when the file cannot be examined ---
uint32_t gen_file_mode(const char* path, uint32_t* mode);
uint32_t gen_chmod_remove_read(const char* path, uint32_t base);
uint32_t gen_chmod_remove_write(const char* path, uint32_t base);
uint32_t gen_chmod_add_read(const char* path, uint32_t base);
uint32_t gen_chmod_add_write(const char* path, uint32_t base);
uint32_t gen_chmod_add_exec(const char* path);
uint32_t gen_chmod_make_writable(const char* path, uint32_t base);
uint32_t gen_chmod_owner_write_only(const char* path, uint32_t base);
uint32_t gen_copy_file_mode(const char* to, const char* from);

// --- directories and deletion ---
int gen_mkdir_raw(const char* path, uint32_t mode);
int gen_mkdir(const char* path, uint32_t mode);
int gen_mkdir_parents(const char* path, uint32_t mode);
int gen_mkdir_parents_ok(const char* path, uint32_t mode);
int gen_unlink(const char* path);
int gen_remove_tree(const char* dir);
int gen_empty_dir(const char* dir);
int gen_delete_files_in_dir(const char* dir);
int gen_delete_files_with_extension(const char* dir, const char* ext);
int gen_delete_files_except(const char* dir, const char* keep1, const char* keep2,
                            const char* keep3);

// --- moving and copying ---
// A plain rename: the target is replaced atomically or left as it was.
int gen_rename(const char* from, const char* to);
// Renames; across file systems copies to a new file beside the target and
// renames that over it, then deletes from.
int gen_move_file(const char* from, const char* to);
int gen_move_files_to_dir(const char* from_dir, const char* to_dir, const char* ext);
int gen_copy_file_data(const char* from, const char* to);
int gen_copy_file(const char* from, const char* to);
int gen_copy_file_replace(const char* from, const char* to);
int gen_touch(const char* path);
int gen_set_file_times(const char* path, int64_t access_time, int64_t modification_time, bool now);
// 0 equal, 1 different, -1 error.
int gen_compare_files(const char* a, const char* b);
