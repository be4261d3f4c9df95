// Starting programs: from command lines, argument vectors and shell-style
// commands; waits with time limits; the IDE, the browser, documents; the
// current-directory guard.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "platform/plat_child.h"
#include "platform/plat_file.h"
#include "platform/plat_proc.h"
#include "platform/plat_rawfile.h"
#include "util/process/ut_system.h"

namespace {

// Process-wide switches. Their setters return the old value so that a caller can put it back after
// one spawn, as UTCommand::start and ut_run_in_directory do.
bool g_hidden_console = false;
bool g_ampersand_quoting = true;

// Extra time the IDE gets to come up when it is started on this very
// process, after the first second.
constexpr uint32_t kIdeSettleMs = 2000;

// The entries of an environment block, or null for none.
std::vector<const char*> block_entries(const char* env) {
  // The block is a run of zero-terminated strings closed by an empty one: "A=1", "B=2" and the
  // empty string give two entries and the closing null. The entries point into the block, which
  // must stay alive until the spawn is done.
  std::vector<const char*> entries;
  for (const char* p = env; p != nullptr && *p != '\0'; p += std::strlen(p) + 1)
    entries.push_back(p);
  entries.push_back(nullptr);
  return entries;
}

// A program named without a directory that is no file here is searched
// along PATH; any other name is used as it is.
bool needs_search(const char* program) {
  return std::strchr(program, '/') == nullptr && gen_program_file_exists(program) != 1;
}

bool start(const char* program, const char* const* argv, const char* dir, int32_t* handle,
           int32_t in, int32_t out, int32_t err, const char* env) {
  *handle = -1;
  if (program == nullptr || argv == nullptr || argv[0] == nullptr) return false;
  std::vector<const char*> envp = block_entries(env);
  // A missing block is passed as null and an empty one as a list holding just its closing null, so
  // the two stay distinguishable.
  int32_t pid = plat::child_spawn(program, argv, dir, in, out, err,
                                  env != nullptr ? envp.data() : nullptr, needs_search(program));
  if (pid < 0) return false;
  *handle = pid;
  return true;
}

const char* flag_text(bool b) { return b ? "true" : "false"; }
// Stands in for null names in the log calls, because %s with a null pointer is undefined in
// printf-style formatting.
const char* or_null(const char* s) { return s != nullptr ? s : "(null)"; }

}  // namespace

bool ut_set_hidden_console(bool on) {
  bool old = g_hidden_console;
  g_hidden_console = on;
  return old;
}
bool ut_hidden_console() { return g_hidden_console; }
bool ut_set_ampersand_quoting(bool on) {
  bool old = g_ampersand_quoting;
  g_ampersand_quoting = on;
  return old;
}
bool ut_ampersand_quoting() { return g_ampersand_quoting; }

// Splits the command line and uses its first word as the program unless one is given. A null or
// blank line yields no words and fails before argv[0] is looked at. On failure the handle stays
// -1.
bool ut_create_process(const char* program, const char* command_line, const char* dir,
                       int32_t* handle, int32_t in, int32_t out, int32_t err, uint32_t /*flags*/,
                       const char* env) {
  *handle = -1;
  int32_t argc = 0;
  char** argv = gen_split_command_line(command_line != nullptr ? command_line : "", &argc);
  bool ok = argc > 0 &&
            start(program != nullptr ? program : argv[0], argv, dir, handle, in, out, err, env);
  ut_free_argv(argv);
  return ok;
}

// The variants below all end here, with null standing for the directory or environment they do not
// take. argv must end with a null pointer and keeps its own first word even when program names
// another file.
bool ut_create_process_argv(const char* program, const char* const* argv, const char* dir,
                            int32_t* handle, int32_t in, int32_t out, int32_t err,
                            uint32_t /*flags*/, const char* env) {
  *handle = -1;
  if (argv == nullptr || argv[0] == nullptr) return false;
  return start(program != nullptr ? program : argv[0], argv, dir, handle, in, out, err, env);
}

bool ut_create_process_in_dir(const char* program, const char* const* argv, const char* dir,
                              int32_t* handle, int32_t in, int32_t out, int32_t err,
                              uint32_t flags) {
  return ut_create_process_argv(program, argv, dir, handle, in, out, err, flags, nullptr);
}

bool ut_create_process_simple(const char* program, const char* const* argv, int32_t* handle,
                              int32_t in, int32_t out, int32_t err, uint32_t flags) {
  return ut_create_process_argv(program, argv, nullptr, handle, in, out, err, flags, nullptr);
}

bool ut_create_process_program(const char* program, int32_t* handle, int32_t in, int32_t out,
                               int32_t err, uint32_t flags) {
  const char* argv[] = {program, nullptr};
  return ut_create_process_argv(program, argv, nullptr, handle, in, out, err, flags, nullptr);
}

// Rewrites single quotes as double quotes for a splitter that groups by the latter. The text echo
// 'a "b"' becomes echo "a \"b\"": the outer quotes change, and the inner ones gain a backslash so
// that they do not end the group. The result is a new string for the caller to free; null gives
// null.
char* ut_convert_shell_quotes(const char* text) {
  if (text == nullptr) return nullptr;
  std::string r;
  bool in_single = false;
  bool in_double = false;
  for (const char* p = text; *p != '\0'; ++p) {
    // A backslash and the character after it are copied as a pair, so an escaped quote does not
    // open or close a group. A backslash at the very end has no partner and is copied as plain
    // text.
    if (*p == '\\' && p[1] != '\0') {
      r += *p++;
      // An apostrophe inside double quotes is ordinary text: "it's" comes out unchanged.
      r += *p;
    } else if (*p == '\'' && !in_double) {
      in_single = !in_single;
      r += '"';
    } else if (*p == '"' && in_single) {
      r += "\\\"";
    } else if (*p == '"') {
      in_double = !in_double;
      r += '"';
    } else {
      r += *p;
    }
  }
  return gen_strndup(r.data(), static_cast<int64_t>(r.size()));
}

// Runs a shell-style command without a shell: the one construct understood is a leading "cd DIR
// ;", which becomes the child's working directory. From "cd /tmp ; make all" it takes /tmp as the
// directory and starts make with the argument all. Blank commands, a cd without a semicolon and a
// cd with nothing behind it are refused.
bool ut_create_process_shell(const char* command, int32_t* handle, int32_t in, int32_t out,
                             int32_t err, uint32_t flags) {
  *handle = -1;
  if (command == nullptr) return false;
  while (*command == ' ' || *command == '\t') ++command;
  if (*command == '\0') return false;
  char* dir = nullptr;
  const char* rest = command;
  // The blank is part of the match, so a program whose name merely begins with cd is run normally.
  if (std::strncmp(command, "cd ", 3) == 0) {
    const char* d = command + 3;
    while (*d == ' ' || *d == '\t') ++d;
    const char* semi = std::strchr(d, ';');
    const char* d_end = semi != nullptr ? semi : d + std::strlen(d);
    while (d_end > d && (d_end[-1] == ' ' || d_end[-1] == '\t')) --d_end;
    if (semi == nullptr) return false;
    rest = semi + 1;
    while (*rest == ' ' || *rest == '\t') ++rest;
    if (*rest == '\0') return false;
    char* raw = gen_strndup(d, d_end - d);
    // Quotes around the directory have to go, since it is handed over as a plain path and not
    // split again.
    dir = gen_strip_quotes(raw);
    gen_free_hook(raw);
  }
  // The command after "cd DIR ;" is converted like a whole command: its
  // single quotes group the same way.
  char* converted = ut_convert_shell_quotes(rest);
  bool ok = false;
  const char* p = converted;
  if (*p == '"') {
    // A quoted program word must be closed.
    const char* close = std::strchr(p + 1, '"');
    ok = close != nullptr;
  } else {
    ok = true;
  }
  if (ok) ok = ut_create_process(nullptr, converted, dir, handle, in, out, err, flags, nullptr);
  gen_free_hook(converted);
  gen_free_hook(dir);
  return ok;
}

// --- waits ---

int32_t ut_wait_any_process(int32_t* exit_code, bool all, int32_t ms, const int32_t* handles,
                            int32_t count) {
  plat::ChildExit e;
  // An index of -1 is turned into 0 and other negative ones into -1, so a positive result is the
  // handle that ended. exit_code is written just in that last case.
  int32_t index = plat::child_wait_any(handles, count, all, ms, &e);
  if (index == -1) return 0;
  if (index < 0) return -1;
  if (exit_code != nullptr) *exit_code = e.code;
  return handles[index];
}

bool ut_terminate_process(int32_t handle) {
  // In POSIX, signalling process 0 addresses the caller's whole process group, so 0 is turned away
  // here.
  if (handle == 0) return false;
  return plat::child_kill(handle);
}

// Turns the result of a wait into log lines, warnings and, if asked, a kill. False means that the
// child may still be running and was left alone, which happens just on a timeout without kill; a
// failed wait is logged and counts as finished.
bool ut_wait_outcome(int32_t handle, const char* name, int32_t wait_result, int32_t timeout_ms,
                     bool warn, bool kill, ut_child_kill_fn callback) {
  if (wait_result == UT_WAIT_EXITED) {
    KAVRO_LogPrintf("ut_waitpid", "%s (handle=%d) exited", or_null(name), handle);
    return true;
  }
  if (wait_result == UT_WAIT_TIMEOUT) {
    if (warn) {
      const char* tail = kill ? ", terminating process" : "";
      gen_fprintf(stderr, "%s: %s (handle=%d) took more than %d msecs to shut down%s\n",
                  ut_program_display_name(), or_null(name), handle, timeout_ms, tail);
      KAVRO_LogPrintf("ut_waitpid", "%s: %s (handle=%d) took more than %d msecs to shut down%s\n",
                      ut_program_display_name(), or_null(name), handle, timeout_ms, tail);
    }
    if (!kill) return false;
    // The callback runs before the kill, while the child can still be examined.
    if (callback != nullptr) callback(handle, name);
    KAVRO_LogPrintf("ut_waitpid", "TerminateProcess(%d)", handle);
    // The wait below has no time limit, so it is entered just when the termination request
    // succeeded.
    if (ut_terminate_process(handle)) {
      plat::ChildExit e;
      plat::child_wait(handle, -1, &e);  // a killed child is reaped at once
    }
    return true;
  }
  KAVRO_LogPrintf("ut_waitpid", "%s (handle=%d) wait returned %d", or_null(name), handle,
                  wait_result);
  return true;
}

namespace {

int32_t wait_result(int32_t handle, int32_t timeout_ms) {
  plat::ChildExit e;
  switch (plat::child_wait(handle, timeout_ms, &e)) {
    case plat::WaitResult::exited:
      return UT_WAIT_EXITED;
    case plat::WaitResult::timeout:
      return UT_WAIT_TIMEOUT;
    default:
      return UT_WAIT_FAILED;
  }
}

}  // namespace

// The waiting and the handling of its result are separate functions, so that ut_wait_for_children
// can log the raw result between the two.
bool ut_wait_for_child(int32_t handle, const char* name, int32_t timeout_ms, bool warn, bool kill,
                       ut_child_kill_fn callback) {
  KAVRO_LogPrintf("ut_waitpid",
                  "ut_wait_for_child: pid=%d,name='%s', timeout=%d, warn_if_no_exit=%s, "
                  "kill_if_no_exit=%s",
                  handle, or_null(name), timeout_ms, flag_text(warn), flag_text(kill));
  return ut_wait_outcome(handle, name, wait_result(handle, timeout_ms), timeout_ms, warn, kill,
                         callback);
}

// The children are waited for one after another, each with the full timeout: three that hang with
// a timeout of 2000 ms can take about 6000 ms. The exited marks are set but not cleared here, so
// the caller must start them as false.
void ut_wait_for_children(int32_t count, UTWaitChild* items, int32_t timeout_ms, bool warn,
                          bool kill) {
  KAVRO_LogPrintf("ut_wait_for_children",
                  "ut_wait_for_children: num_children=%d,timeout=%d,warn_if_no_exit=%s,"
                  "kill_if_no_exit=%s",
                  count, timeout_ms, flag_text(warn), flag_text(kill));
  for (int32_t i = 0; i < count; ++i) {
    KAVRO_LogPrintf("ut_wait_for_children", "ut_wait_for_children: WaitForSingleObject(%d,%d)",
                    items[i].handle, timeout_ms);
    int32_t r = wait_result(items[i].handle, timeout_ms);
    KAVRO_LogPrintf("ut_wait_for_children",
                    "ut_wait_for_children: WaitForSingleObject(%d,%d) returns %d", items[i].handle,
                    timeout_ms, r);
    if (ut_wait_outcome(items[i].handle, items[i].name, r, timeout_ms, warn, kill, nullptr))
      items[i].exited = true;
  }
}

// --- running commands ---

int32_t ut_system_to_file(const char* command, const char* output_path) {
  // Returns the command's exit code, or -1 when the output file cannot be opened, the command
  // cannot be started or the wait fails. Just standard output goes to the file.
  int fd = -1;
  if (output_path != nullptr) {
    fd = plat::open_output(output_path, false);
    if (fd < 0) return -1;
  }
  // Text still buffered in this process is written out first; otherwise it could appear after the
  // child's output.
  std::fflush(stdout);
  std::fflush(stderr);
  int32_t handle = -1;
  bool started = ut_create_process_shell(command, &handle, -1, fd, -1, 0);
  // The child has its own copy of the descriptor, so this one is closed whether or not the start
  // succeeded.
  if (fd >= 0) plat::close_fd(fd);
  if (!started) return -1;
  plat::ChildExit e;
  if (plat::child_wait(handle, -1, &e) != plat::WaitResult::exited) return -1;
  return e.code;
}

bool ut_run_in_directory(const char* command, int32_t* handle, UTFileHandle** stdin_pipe,
                         bool to_stdout, bool to_stderr, FILE* stream, bool unbuffered,
                         const char* dir) {
  *handle = -1;
  if (stream == nullptr || command == nullptr || *command == '\0') return false;
  if (unbuffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  std::fflush(stream);
  int32_t pipe_write = -1;
  int32_t pipe_read = -1;
  // The child reads from one end of this pipe and the caller writes to the other through
  // stdin_pipe, which stays null on failure from here on.
  if (stdin_pipe != nullptr) {
    *stdin_pipe = nullptr;
    ut_create_pipe(&pipe_write, &pipe_read);
    if (pipe_write < 0) return false;
  }
  int stream_fd = plat::stream_fd(stream);
  char* full = nullptr;
  // The directory travels as a prefix that ut_create_process_shell takes apart again: /tmp and
  // make give "cd /tmp ; make". It is quoted so that blanks in it survive.
  if (dir != nullptr) {
    char* quoted = gen_quote_if_needed(dir, 0);
    full = gen_asprintf_varargs("cd %s ; %s", quoted, command);
    gen_free_hook(quoted);
  }
  bool saved = ut_set_hidden_console(true);
  bool ok = ut_create_process_shell(full != nullptr ? full : command, handle, pipe_read,
                                    to_stdout ? stream_fd : -1, to_stderr ? stream_fd : -1,
                                    UT_DETACHED_PROCESS);
  ut_set_hidden_console(saved);
  gen_free_hook(full);
  // The read end belongs to the child now. If this process kept it open, writing after the child's
  // death would fill the pipe instead of failing.
  if (pipe_read >= 0) plat::close_fd(pipe_read);
  if (!ok) {
    if (pipe_write >= 0) plat::close_fd(pipe_write);
    return false;
  }
  // The caller owns the new handle, and deleting it is up to the caller.
  if (stdin_pipe != nullptr) *stdin_pipe = new UTFileHandle(pipe_write, false);
  return true;
}

bool ut_run_in_directory_file(const char* command, int32_t* handle, UTFileHandle** stdin_pipe,
                              bool to_stdout, bool to_stderr, const char* output_path,
                              bool unbuffered, const char* dir) {
  // A file is opened for appending, so earlier content stays; without a path the output goes to
  // this process's own stdout.
  FILE* stream = output_path != nullptr ? plat::open_stream(output_path, "a+") : stdout;
  if (stream == nullptr) {
    *handle = -1;
    return false;
  }
  bool ok = ut_run_in_directory(command, handle, stdin_pipe, to_stdout, to_stderr, stream,
                                unbuffered, dir);
  // Just a stream opened here is closed; the running child keeps writing through its inherited
  // descriptor.
  if (stream != stdout) std::fclose(stream);
  return ok;
}

// --- the IDE, shells, the browser, documents ---

bool ut_start_ide(int32_t pid, const char* ide_path, const char* options) {
  // Builds a line of path, options and process id, such as "/opt/ide -sr_private -nosplash -P 42".
  // The id comes last, so options passed by a caller must end with the switch that takes it. A
  // path that is a directory is refused.
  char* path = nullptr;
  if (ide_path != nullptr) {
    path = gen_strdup(ide_path);
  } else {
    path = gen_path_join(gen_getprogdir(), "../win64-ide/zenta");
  }
  if (gen_is_directory(path) == 1) {
    gen_free_hook(path);
    return false;
  }
  if (options == nullptr) options = "-sr_private -nosplash -P";
  char* quoted = gen_quote_if_needed(path, 0);
  char* line = gen_asprintf_varargs("%s %s %d", quoted, options, pid);
  gen_free_hook(quoted);
  gen_free_hook(path);
  UTCommand* command = new UTCommand(line);
  gen_free_hook(line);
  // Without this, the delete below could kill the program just started; with it, the destructor
  // detaches the child.
  command->setKillOnDestroy(false);
  bool started = command->start();
  delete command;  // the IDE runs on; it is reaped once it ends
  // When the IDE is started on the calling process, the call blocks for 1000 + 2000 = 3000 ms
  // before returning.
  if (started && pid == gen_getpid()) {
    plat::sleep_ms(1000);
    plat::sleep_ms(kIdeSettleMs);
  }
  return started;
}

bool ut_start_ide_for_self(const char* ide_path, const char* options) {
  return ut_start_ide(gen_getpid(), ide_path, options);
}

// 31999 characters still fit and 32000 do not; null counts as short enough.
bool ut_command_line_too_long(const char* text) {
  return text != nullptr && std::strlen(text) > 31999;
}

// Quoting keeps the command a single argument of -c. An empty one is written as a pair of quotes,
// since -c would otherwise be left without its argument.
char* ut_shell_command(const char* command) {
  char* quoted = gen_quote_argument(command != nullptr ? command : "");
  char* line = gen_strcat2("/bin/sh -c ", *quoted != '\0' ? quoted : "\"\"");
  gen_free_hook(quoted);
  return line;
}

// Returns the path of a new script file, which the caller must delete and whose string the caller
// must free, along with the command if one was asked for. On failure both are null and no file is
// left behind.
char* ut_shell_script_command(const char* script, char** command) {
  if (command != nullptr) *command = nullptr;
  char* path = gen_path_join(gen_get_temp_dir(nullptr), "cmdXXXXXX");
  // Created private and executable in one step: nobody can swap the file
  // between its creation and the permission change.
  int fd = plat::make_temp_file(path, 0700);
  if (fd < 0) {
    gen_free_hook(path);
    return nullptr;
  }
  size_t n = script != nullptr ? std::strlen(script) : 0;
  bool written = plat::write_all(fd, script != nullptr ? script : "", n);
  // Closed before anyone runs it: Linux refuses to execute a file that is still open for writing.
  plat::close_fd(fd);
  if (!written) {
    plat::unlink_file(path);
    gen_free_hook(path);
    return nullptr;
  }
  if (command != nullptr) *command = ut_shell_command(path);
  return path;
}

namespace {
const char kNoBrowser[] =
    "Error: Could not read Windows registry to find the default HTML browser.";
}

char* ut_html_browser_command(const char* /*ignored*/, const char** error) {
  // $BROWSER is a list of commands separated by ':'; the first is used, its
  // "%s" naming the target.
  const char* browser = gen_getenv("BROWSER", nullptr);
  if (browser != nullptr) {
    // For "view %s:other" the first entry is "view %s", returned as "view %1". An empty first
    // entry, as in ":other", falls through to xdg-open.
    std::string first(browser, std::strcspn(browser, ":"));
    size_t s = first.find("%s");
    if (s != std::string::npos) first.replace(s, 2, "%1");
    if (!first.empty()) return gen_strndup(first.data(), static_cast<int64_t>(first.size()));
  }
  char* opener = gen_find_program("xdg-open", 0, 1);
  if (opener == nullptr) {
    // The message is a constant and must not be freed; on success the error pointer is left
    // untouched.
    if (error != nullptr) *error = kNoBrowser;
    return nullptr;
  }
  char* quoted = gen_quote_if_needed(opener, 0);
  // The quotes around the placeholder keep a target with blanks in one argument when the line is
  // split after the replacement.
  char* command = gen_strcat2(quoted, " \"%1\"");
  gen_free_hook(quoted);
  gen_free_hook(opener);
  return command;
}

// Produces a command line as text. The first "%1" is replaced by the target; a command without one
// gets the target after a blank, or nothing when the target is empty.
char* ut_browser_command(const char* target, const char** error) {
  char* command = ut_html_browser_command(nullptr, error);
  if (command == nullptr) return nullptr;
  if (target == nullptr) target = "";
  std::string line(command);
  gen_free_hook(command);
  size_t at = line.find("%1");
  if (at != std::string::npos) {
    line.replace(at, 2, target);
  } else if (*target != '\0') {
    line += ' ';
    line += target;
  }
  return gen_strndup(line.data(), static_cast<int64_t>(line.size()));
}

bool ut_open_in_browser(const char* target, const char** error) {
  char* command = ut_html_browser_command(nullptr, error);
  if (command == nullptr) return false;
  if (target == nullptr) target = "";
  // The target goes into one argument of the split command: whatever quotes
  // or blanks it holds, it cannot become more arguments.
  int32_t argc = 0;
  char** argv = ut_split_command_line(command, &argc, false, false);
  gen_free_hook(command);
  bool placed = false;
  // Splitting comes before the replacement, and the search stops at the first argument holding
  // "%1". Replacing it inside that argument keeps surrounding text, as in --url=%1.
  for (int32_t i = 0; i < argc && !placed; ++i) {
    std::string arg(argv[i]);
    size_t at = arg.find("%1");
    if (at == std::string::npos) continue;
    arg.replace(at, 2, target);
    gen_free_hook(argv[i]);
    argv[i] = gen_strndup(arg.data(), static_cast<int64_t>(arg.size()));
    placed = true;
  }
  UTArgv pair{argv, argc};
  // A command without a placeholder gets the target as its last argument. Appending works on the
  // pair, so from here on the vector is reached through pair and no longer through argv.
  if (!placed && *target != '\0') ut_argv_append(&pair, target);
  UTCommand* run = new UTCommand(pair.argv, pair.count);
  // UTCommand made its own copy of the vector, so this one can go before the start.
  ut_free_argv(pair.argv);
  run->setKillOnDestroy(false);
  bool started = run->start();
  delete run;  // not waited for; reaped once it ends
  return started;
}

bool ut_shell_open(const char* file) {
  if (file == nullptr) return false;
  char* opener = gen_find_program("xdg-open", 0, 1);
  if (opener == nullptr) return false;
  // The file is passed as an argument of its own and not through a command line, so blanks and
  // quotes in its name need no treatment.
  const char* argv[] = {opener, file, nullptr};
  UTCommand* run = new UTCommand(argv, 2);
  gen_free_hook(opener);
  run->setKillOnDestroy(false);
  bool started = run->start();
  delete run;
  return started;
}

const char* ut_program_display_name() {
  const char* name = gen_get_program_name();
  return name != nullptr ? name : "ZENTA";
}

// --- UTCwdGuard ---

UTCwdGuard::UTCwdGuard(const char* dir, bool create) {
  const char* cwd = gen_getcwd();
  // If the current directory cannot be read, "." makes the later restore stay wherever the process
  // then is.
  saved_ = gen_strdup(cwd != nullptr ? cwd : ".");
  if (dir != nullptr) changeTo(dir, create);
}

// change_failed_ reflects the latest call. A failed change leaves the process where it was.
void UTCwdGuard::changeTo(const char* dir, bool create) {
  char* full = gen_full_path(dir);
  if (full == nullptr) {
    change_failed_ = true;
    return;
  }
  // 511 is octal 0777. The result is not tested, because a directory that could not be made shows
  // up as a failing V_chdir below.
  if (create) gen_mkdir_parents(full, 511);
  change_failed_ = V_chdir(full) != 0;
  gen_free_hook(full);
}

UTCwdGuard::~UTCwdGuard() {
  V_chdir(saved_);
  gen_free_hook(saved_);
}
