// Host services of the base library: running commands, quoting, process
// identity and liveness, scheduling, sleeping, environment variables, file
// sizes and truncation, disk and memory figures, processor count, system
// version tests, inheritance of open files, path identities and "@@"
// response files.
#pragma once
#include <cstdint>
#include <cstdio>

// --- processes ---
// Runs a command line (split into arguments by the quoting rules below,
// never given to a shell) and returns the child's exit status, 128 + the
// signal that ended it, or -1 when it cannot start. Mode "q": the child's
// standard streams are /dev/null.
int32_t gen_system_ex(const char* command_line, const char* mode);
int32_t gen_system(const char* command_line);
// Splits a command line into arguments (a new null-terminated array of new
// strings; count may be null): white space separates, double quotes group,
// 2n backslashes before a quote give n and the quote acts, 2n+1 give n and
// a literal quote, other backslashes are literal.
char** gen_split_command_line(const char* command_line, int32_t* count);
char* gen_quote_argument(const char* text);
int gen_exec_quoted(const char* program, const char* const* argv);
void gen_set_cpu_time_limit(uint32_t seconds);
int32_t gen_getpid();
bool gen_process_is_alive(int32_t pid);
bool gen_set_idle_priority(int32_t n);
int gen_sleep_seconds(uint32_t n);
int gen_sleep_ms(uint32_t ms);
int gen_yield();
uint32_t gen_wait_sockets(uint32_t ms, int32_t count, const int* sockets);

// --- environment ---
// The variable's value when it is set and not empty, otherwise fallback.
const char* gen_getenv(const char* name, const char* fallback);
// Null for a null or empty name, else gen_getenv(name, null).
const char* gen_getenv_or_null(const char* name);
bool gen_setenv(const char* name, const char* value);

// --- files and volumes ---
int gen_truncate_file(const char* path, int64_t size);
int gen_truncate_fd(int fd, int64_t size);
// The file's full size through the viewpath layer, -1 when it cannot be
// examined.
int64_t gen_file_size(const char* path);
uint64_t gen_disk_free_bytes(const char* path);
bool gen_is_mvfs_volume(const char* path);
// Whether child processes inherit the descriptor under the stream; nothing
// for a null stream.
void gen_set_file_inheritable(FILE* stream, bool inheritable);

struct gen_file_identity_record {
  int32_t head_hash;  // over the first 15 bytes of the full path
  int32_t hash_a;
  int32_t hash_b;
};
// A process-wide record overwritten by the next call; null for no path.
const gen_file_identity_record* gen_file_identity(const char* path);
gen_file_identity_record* gen_file_identity_copy(const gen_file_identity_record* record);
bool gen_file_identity_equal(const gen_file_identity_record* a, const gen_file_identity_record* b);

// --- system information ---
uint64_t gen_physical_memory();
int32_t gen_host_processor_count();
int64_t gen_time(int64_t* t);
bool gen_is_win98_or_me();
bool gen_is_xp_or_later();
bool gen_is_vista_or_later();
bool gen_is_win8_or_later();

// --- "@@" response files ---
char** gen_expand_atat_args(char** argv, int32_t argc, int32_t* new_argc);
char** gen_expand_atat_file(const char* file, char** argv, int32_t* index, int32_t* argc);
// Packs a long list into a response file; argv (null-terminated) is
// replaced by {"@@" + file name, null} in place.
void gen_write_atat_file(char** argv, int32_t limit);

// Trivial entry points without callers.
const void* gen_sys_identity(const void* p);
int gen_sys_zero();
