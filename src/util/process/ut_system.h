// Starting other programs: process creation from argument vectors, command
// lines and shell-style commands; waits with time limits and termination;
// pipes to a child's standard streams; splitting and editing argument
// vectors; the IDE, the browser and documents; a current-directory guard;
// and UTCommand, a child process whose output is collected while it runs.
//
// Process handles are the children's process ids (signed 32-bit, -1 for
// none). Standard-handle arguments are descriptors, -1 when not redirected.
#pragma once
#include <cstdint>
#include <cstdio>

#include "util/containers/binbuf.h"
#include "util/containers/ut_list.h"
#include "util/containers/ut_string.h"

// Creation flags. A child without a console and one with a new console start
// alike here: the flags are kept for the callers' sake.
constexpr uint32_t UT_DETACHED_PROCESS = 0x00000008;
constexpr uint32_t UT_CREATE_NEW_CONSOLE = 0x00000010;

// Outcomes of a wait handed to ut_wait_outcome.
constexpr int32_t UT_WAIT_EXITED = 0;
constexpr int32_t UT_WAIT_TIMEOUT = 258;
constexpr int32_t UT_WAIT_FAILED = -1;

// --- starting processes ---
// env: a block of "name=value" texts, each zero-terminated, ended by an
// empty one; null inherits the environment. The command line is split into
// arguments by the command-line quoting rules (gen_split_command_line); its
// first word names the program when program is null.
bool ut_create_process(const char* program, const char* command_line, const char* dir,
                       int32_t* handle, int32_t in, int32_t out, int32_t err, uint32_t flags,
                       const char* env);
// The arguments reach the child unchanged, as they are.
bool ut_create_process_argv(const char* program, const char* const* argv, const char* dir,
                            int32_t* handle, int32_t in, int32_t out, int32_t err, uint32_t flags,
                            const char* env);
bool ut_create_process_in_dir(const char* program, const char* const* argv, const char* dir,
                              int32_t* handle, int32_t in, int32_t out, int32_t err,
                              uint32_t flags);
bool ut_create_process_simple(const char* program, const char* const* argv, int32_t* handle,
                              int32_t in, int32_t out, int32_t err, uint32_t flags);
bool ut_create_process_program(const char* program, int32_t* handle, int32_t in, int32_t out,
                               int32_t err, uint32_t flags);
// "cd DIR ; COMMAND" runs COMMAND in DIR; single quotes group like double
// quotes. No shell is involved.
bool ut_create_process_shell(const char* command, int32_t* handle, int32_t in, int32_t out,
                             int32_t err, uint32_t flags);
char* ut_convert_shell_quotes(const char* text);

bool ut_set_hidden_console(bool on);  // returns the previous value
bool ut_hidden_console();
bool ut_set_ampersand_quoting(bool on);  // returns the previous value
bool ut_ampersand_quoting();

// --- waiting and terminating ---
// A handle that ended (its exit code through exit_code), 0 on timeout, -1 on
// failure. An exit code is 128 + the signal for a child a signal ended.
int32_t ut_wait_any_process(int32_t* exit_code, bool all, int32_t ms, const int32_t* handles,
                            int32_t count);
using ut_child_kill_fn = void (*)(int32_t handle, const char* name);
bool ut_wait_for_child(int32_t handle, const char* name, int32_t timeout_ms, bool warn, bool kill,
                       ut_child_kill_fn callback);
bool ut_wait_outcome(int32_t handle, const char* name, int32_t wait_result, int32_t timeout_ms,
                     bool warn, bool kill, ut_child_kill_fn callback);
struct UTWaitChild {
  int32_t handle;
  const char* name;
  bool exited;
};
void ut_wait_for_children(int32_t count, UTWaitChild* items, int32_t timeout_ms, bool warn,
                          bool kill);
// Kills the child (SIGKILL; a later wait reaps it); false for handle 0 or a
// handle that is not a running child of ours.
bool ut_terminate_process(int32_t handle);
int32_t ut_get_process_id(int32_t handle);

// --- running commands ---
// Standard output into the file (truncated), else the program's own; -1
// when the file cannot be created, the child not started or not waited for.
int32_t ut_system_to_file(const char* command, const char* output_path);
class UTFileHandle;
bool ut_run_in_directory(const char* command, int32_t* handle, UTFileHandle** stdin_pipe,
                         bool to_stdout, bool to_stderr, FILE* stream, bool unbuffered,
                         const char* dir);
bool ut_run_in_directory_file(const char* command, int32_t* handle, UTFileHandle** stdin_pipe,
                              bool to_stdout, bool to_stderr, const char* output_path,
                              bool unbuffered, const char* dir);

// --- the IDE, shells, the browser, documents ---
bool ut_start_ide(int32_t pid, const char* ide_path, const char* options);
bool ut_start_ide_for_self(const char* ide_path, const char* options);
bool ut_command_line_too_long(const char* text);
// The command line that runs the command through /bin/sh -c (the command
// quoted as one argument): a new text.
char* ut_shell_command(const char* command);
// Writes the script into a new executable temporary file; its path and, in
// command, ut_shell_command of it; null when that fails.
char* ut_shell_script_command(const char* script, char** command);
char* ut_html_browser_command(const char* ignored, const char** error);
char* ut_browser_command(const char* target, const char** error);
bool ut_open_in_browser(const char* target, const char** error);
bool ut_shell_open(const char* file);
const char* ut_program_display_name();

class UTCwdGuard {
 public:
  explicit UTCwdGuard(const char* dir = nullptr, bool create = false);
  ~UTCwdGuard();
  UTCwdGuard(const UTCwdGuard&) = delete;
  UTCwdGuard& operator=(const UTCwdGuard&) = delete;
  void changeTo(const char* dir, bool create);
  bool changeFailed() const { return change_failed_; }

 private:
  char* saved_ = nullptr;
  bool change_failed_ = false;
};

struct UTChildInfo {
  int32_t value = 0;
  UTString name;
  int32_t extra1 = 0;
  int32_t extra2 = 0;
  UTChildInfo() = default;
  UTChildInfo(const UTString& n, int32_t v) : value(v), name(n) {}
  UTChildInfo(const char* n, int32_t v) : value(v), name(n) {}
};

// --- one end of a pipe or file ---
class UTFileHandle {
 public:
  UTFileHandle(int32_t fd, bool no_close);
  ~UTFileHandle();
  UTFileHandle(const UTFileHandle&) = delete;
  UTFileHandle& operator=(const UTFileHandle&) = delete;

  bool isValid() const { return valid_; }
  void markInvalid() { valid_ = false; }
  void setNoClose(bool on) { no_close_ = on; }
  int32_t handle() const { return handle_; }
  int32_t fd() const { return fd_; }
  // Bytes are waiting, or the question cannot be answered.
  bool hasData() const;
  // Up to size - 1 bytes, zero-terminated; the count. Nothing waiting on a
  // non-blocking end reads 0 and stays valid.
  int32_t read(void* buffer, int32_t size);
  int32_t write(const void* data, int32_t n);

 private:
  int32_t fd_;
  bool no_close_;
  bool valid_ = true;
  int32_t handle_;
};

// --- pipes and child start ---
// server writes, client reads; both -1 on failure.
void ut_create_pipe(int32_t* server, int32_t* client);
bool ut_spawn(const char* const* argv, int32_t argc, const char* dir, int32_t* handle,
              UTFileHandle** in, UTFileHandle** out, UTFileHandle** err, bool merge_stderr,
              bool leading_char, const UTStringList* env_names, const UTStringList* env_values,
              bool hidden_console);
bool ut_spawn_argv(const char* const* argv, int32_t argc, const char* dir, int32_t* handle,
                   UTFileHandle** in, UTFileHandle** out, UTFileHandle** err, bool merge_stderr,
                   bool leading_char, const UTStringList* env_names, const UTStringList* env_values,
                   bool hidden_console);
bool ut_spawn_command_line(const char* command_line, const char* dir, int32_t* handle,
                           UTFileHandle** in, UTFileHandle** out, UTFileHandle** err,
                           bool merge_stderr, bool leading_char, bool hidden_console);

// --- argument vectors (null-terminated arrays of owned texts) ---
char** ut_split_command_line(const char* text, int32_t* count, bool leading_dash,
                             bool decode_escapes);
UTStringList* ut_split_to_list(const char* text, bool leading_dash);
char** ut_copy_argv(const char* const* argv, int32_t n);
void ut_free_argv(char** argv);
struct UTArgv {
  char** argv = nullptr;
  int32_t count = 0;
};
void ut_argv_insert(UTArgv* pair, int32_t position, const char* text);
void ut_argv_insert_vector(char*** argv, int32_t* count, int32_t position,
                           const char* const* insert);
void ut_argv_remove(char** argv, int32_t* count, int32_t position);
bool ut_argv_remove_text(char** argv, int32_t* count, const char* text);
char* ut_argv_take_option(char** argv, int32_t* count, const char* option);
void ut_argv_append(UTArgv* pair, const char* text);
void ut_argv_insert_at(UTArgv* pair, const char* text, int32_t position);
void ut_argv_replace(UTArgv* pair, const char* text, int32_t position);
void ut_argv_dash_prefix(char** slot);

// --- a child process with pipes and collected output ---
class UTCommand {
 public:
  explicit UTCommand(const char* command_line);
  UTCommand(const char* const* argv, int32_t argc);  // argc -1: up to the null
  virtual ~UTCommand();
  UTCommand(const UTCommand&) = delete;
  UTCommand& operator=(const UTCommand&) = delete;

  bool start();
  bool run();  // start, then wait without limit
  bool kill();
  // Negative ms waits without limit; true once the child has ended.
  bool wait(int32_t ms);
  // One pass of polling while the child runs; false once it has ended.
  bool pump(int32_t ms);
  void pollOutput(int32_t ms);
  void finishReads();

  // Only after the child ended. 128 + the signal for a child a signal ended
  // (signalNumber() tells which); -1 when the status could not be obtained.
  int32_t exitStatus() const;
  int32_t rawExitCode() const;
  int32_t signalNumber() const { return signal_; }

  const uint8_t* stdoutData(int32_t* length) const;
  const uint8_t* stderrData(int32_t* length) const;
  char* stdoutText(int32_t* length) const;  // new copy, null when nothing came
  char* stderrText(int32_t* length) const;

  bool writeStdin(const void* data, int32_t length);
  bool writeStdin(const char* text);

  enum Stream { kStdout = 1, kStderr = 2 };
  // ms -1 waits without limit, 0 polls once; the unterminated rest when no
  // full line comes, null when nothing is left.
  char* readLine(int32_t ms, Stream stream);
  char* readStdoutLine(int32_t ms) { return readLine(ms, kStdout); }
  char* readStderrLine(int32_t ms) { return readLine(ms, kStderr); }
  char* pollStdoutLine(int32_t ms) { return pollLine(ms, kStdout); }
  char* pollStderrLine(int32_t ms) { return pollLine(ms, kStderr); }

  void setKillOnDestroy(bool on) { kill_on_destroy_ = on; }
  void setWaitOnDestroy(bool on) { wait_on_destroy_ = on; }
  void setLeadingCharacter(bool on) { leading_char_ = on; }
  void setPipeStdin(bool on) { pipe_stdin_ = on; }
  void setCollectStdout(bool on) { _collect_stdout = on; }
  void setCollectStderr(bool on);  // switches merging off
  void setMergeStderr(bool on);    // switches collecting stderr off
  void setWantExitStatus(bool on) { want_exit_status_ = on; }
  void setOption1(bool on) { option1_ = on; }
  void setOption2(bool on) { option2_ = on; }
  void setHiddenConsole(bool on) { hidden_console_ = on; }
  void setNoAmpersandQuoting(bool on) { no_ampersand_quoting_ = on; }
  void setAddProgramDirToLibraryPath(bool on) { add_program_dir_ = on; }
  void setWorkingDirectory(const char* dir);
  void setCommandLine(const char* command_line);
  void setArgv(const char* const* argv, int32_t argc);
  void addEnvironment(const char* name, const char* value);

  const char* program() const { return argv_ != nullptr ? argv_[0] : nullptr; }
  char* const* argv() const { return argv_; }
  int32_t argc() const { return argc_; }
  UTFileHandle* stdinHandle() const { return _stdin; }
  UTFileHandle* stdoutHandle() const { return _stdout_handle; }
  UTFileHandle* stderrHandle() const { return _stderr_handle; }
  bool isExecuting() const { return _is_executing; }
  int32_t signalFlag() const { return signal_; }
  int32_t processId(bool as_id) const;
  void stopPolling() { poll_flags_ &= ~7; }
  void discardConsumed();

 private:
  enum : int32_t { kWritingStdin = 1, kReadingStdout = 2, kReadingStderr = 4, kRunning = 8 };
  char* pollLine(int32_t ms, Stream stream);
  // Reads what one stream has now; false when nothing was waiting.
  bool readStream(Stream stream);
  void recordExit(bool blocking);

  char** argv_ = nullptr;
  int32_t argc_ = -1;
  bool option1_ = false;
  bool option2_ = false;
  bool merge_stderr_ = false;
  char* working_dir_ = nullptr;
  bool kill_on_destroy_ = true;
  bool wait_on_destroy_ = false;
  bool leading_char_ = false;
  bool pipe_stdin_ = false;
  bool _collect_stdout = false;
  bool _collect_stderr = false;
  bool add_program_dir_ = false;
  bool want_exit_status_ = false;
  int32_t _child_pid = -1;
  bool _is_executing = false;
  bool hidden_console_ = false;
  BinBuf* stdout_buf_ = nullptr;
  BinBuf* stderr_buf_ = nullptr;
  UTFileHandle* _stdin = nullptr;
  UTFileHandle* _stdout_handle = nullptr;
  UTFileHandle* _stderr_handle = nullptr;
  UTStringList* env_names_ = nullptr;
  UTStringList* env_values_ = nullptr;
  int32_t poll_flags_ = 0;
  bool exit_known_ = false;
  int32_t exit_status_ = -1;
  int32_t signal_ = 0;
  int32_t raw_exit_code_ = -1;
  int32_t poll_count_ = 0;
  char* stdout_chunk_ = nullptr;
  char* stderr_chunk_ = nullptr;
  bool no_ampersand_quoting_ = false;
};

// Runs the command to its end; true when it started and finished. Texts are
// new copies, null when nothing was collected.
bool ut_run_command(const char* command_line, char** stdout_text, char** stderr_text,
                    int32_t* stdout_length, int32_t* stderr_length, int32_t* exit_status);
// Standard error first, then standard output, in one new text.
bool ut_run_command_output(char** text, const char* command_line, bool want_stdout,
                           bool want_stderr, bool* stderr_seen, int32_t* exit_status);
