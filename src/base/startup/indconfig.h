// Where the program finds its own files outside the working directory:
// installation directories by install type (2 tools, 3 derived like 2,
// 4 IDE) with their configuration, site-defaults and target directories,
// the per-user configuration directory and its per-version subdirectory,
// the search for configuration files through these, and the program's
// version numbers. Directories are cached process-wide on first use (the
// caller does not free them); functions returning char* hand a new string
// to the caller.
#pragma once
#include <cstdint>

// --- installation directories ---
const char* gen_getinstalldir(int32_t type);
// Replaces the type-2 directory; only allowed when the marker is present.
bool gen_set_install_dir(const char* dir);
// Whether the type-4 installation directory holds ".rtos_is_kelvarion".
bool gen_rtos_marker_present();
// Whether the IDE marker "defaults/.ide_sequence" lies beside the program.
bool gen_is_ide_install();
const char* gen_getinstallconfigdir(int32_t type);
const char* gen_getsitedefaultconfigdir(int32_t type);
const char* gen_site_defaults_dir(int type);
const char* gen_get_install_config_dir();  // type 4
const char* gen_get_target_dir();
// The name of this host's directory of platform files.
const char* gen_host_platform_dir();
bool gen_is_host64();
char* gen_find_host_tool(const char* tool, const char* dir, bool prefer_64);
char* gen_redirect_tools_dir(const char* dir, bool ignore_environment);
const char* gen_program_path();
const char* gen_program_dir();
char* gen_progdir_file(const char* name);
const char* gen_host_type_name(int32_t number);
int32_t gen_host_type_from_name(const char* name);

// --- user configuration ---
// "QXR_VAL_CFG_DIR", when set and not empty, replaces the directory (read
// on every call). error (may be null) receives null or a new message.
void gen_set_user_config_dir(const char* dir);
const char* gen_get_user_config_dir(bool create, char** error);
const char* gen_get_user_version_config_dir(bool create, char** error);
void gen_release_config_dirs();
// Forgets every cached directory and answer of this unit, so that the next
// call looks again. For tests that move the program between directory trees
// within one process; the program itself never calls it.
void gen_reset_config_dirs();

// --- configuration-file search: new paths, or null ---
// types: install types ended by 0; dirs: directories ended by null; mode:
// an access mode of V_access.
bool gen_config_file_ok(const char* path, int32_t mode);
char* gen_find_in_install_dirs(const int32_t* types, const char* name, int32_t mode);
char* gen_find_config_file(const int32_t* types, bool defaults_only, const char* name,
                           int32_t mode);
char* gen_find_config_file_in(const int32_t* types, const char* extra_dir, bool defaults_only,
                              const char* name, int32_t mode);
char* gen_find_config_file_list(const char* name, int32_t mode, bool defaults_only,
                                const char* const* first_dirs, const char* const* last_dirs,
                                char** error);
char* gen_find_cfg_file(const char* dir, const char* name, bool fall_back_to_name,
                        bool use_override);
void gen_config_unit_noop();  // no caller

// --- version numbers ---
// The version stamp fixed at build time ("Version 2023.5.4" padded with
// blanks).
extern const char* gen_version_stamp;
bool gen_parse_version();
int32_t gen_get_version(int32_t* minor, int32_t* patch);
int32_t gen_major_version();
// The stamp itself, or the display text in a buffer the next call overwrites.
const char* gen_version_string(bool full);
int32_t gen_sequence_number();
int32_t gen_sequence_for_release(const char* name);
