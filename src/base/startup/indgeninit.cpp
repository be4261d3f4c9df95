// Base library start-up and shutdown.
#include "base/startup/indgeninit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files/genpath.h"
#include "base/files/genvpath.h"
#include "base/hostlog/qxrlog.h"
#include "base/memory/indgen.h"
#include "base/startup/gen_searchdirs.h"
#include "base/startup/gen_switch.h"
#include "base/strings/genstr.h"
#include "platform/plat_io.h"

// Starts the base library and takes it down again. Start-up runs through gen_init_impl, which
// fixes the program's name and path, lets the switch records read the command line, prepares
// logging and the viewpath mode, and registers the teardown for process exit. Process-wide flags
// keep the one-time steps from running twice, while name, path and viewpath mode are set anew on
// each call.
GSWITCH_DECLARE(gsw_KavroLogArgsOnStartup, "KavroLogArgsOnStartup", 1);

namespace {
char* g_program_name = nullptr;
char* g_program_path = nullptr;
// There is no socket library to start here; -1 keeps the teardown from
// shutting one down.
int32_t g_socket_startup = -1;
bool g_switch_args_processed = false;
bool g_log_thread_initialised = false;
bool g_destruct_registered = false;
bool g_destructed = false;

void trace(const char* text) { QXRLog_String("indgeninit", text); }

void destruct_at_exit() { gen_destruct(); }
}  // namespace

void gen_set_memory_priority() {
  // Memory priority classes do not exist here; nothing to set.
}

void gen_init(const char* program_path, int32_t flags, int32_t viewpath_mode) {
  char* argv[2] = {const_cast<char*>(program_path), nullptr};
  int32_t argc = 1;
  gen_init_impl(&argc, argv, flags, viewpath_mode);
}

void gen_init_impl(int32_t* argc, char** argv, int32_t /*flags*/, int32_t viewpath_mode) {
  gen_set_memory_priority();
  // Paths the library builds leave with this system's separator.
  gen_set_path_separator('/');
  // Broken pipes come back as EPIPE instead of ending the process.
  plat::ignore_sigpipe();

  const char* given = (argc != nullptr && *argc > 0 && argv != nullptr) ? argv[0] : nullptr;
  const char* path = given;
  // A missing or relative argv[0] does not tell where the program lies, for instance when the
  // shell found it through PATH, so the system is asked instead.
  if (path == nullptr || !gen_path_is_absolute(path)) path = plat::executable_path();

  gen_free_hook(g_program_name);
  gen_free_hook(g_program_path);
  // A name ending ".exe" in any case loses it; the name keeps its own case.
  const char* base = gen_basename(path);
  g_program_name =
      gen_has_extension(base, ".exe") ? gen_replace_extension(base, nullptr) : gen_strdup(base);
  g_program_path = gen_strdup(path);

  // The first start-up call settles the switches from its own vector; arguments given to a later
  // call are not read for switches.
  if (!g_switch_args_processed) {
    g_switch_args_processed = true;
    GSwitch_ProcessArgs(argc, argv);
  }
  if (!g_log_thread_initialised) {
    g_log_thread_initialised = true;
    gen_log_thread_init();
  }
  gen_viewpathing(viewpath_mode);
  if (!g_destruct_registered) {
    g_destruct_registered = true;
    std::atexit(destruct_at_exit);
  }
  RNEDump_Setup();
  // The steps above may leave errno set; clearing it keeps their leftovers from being taken for a
  // later failure.
  errno = 0;
}

void gen_init_args(int32_t* argc, char** argv, int32_t flags, int32_t viewpath_mode) {
  gen_init_impl(argc, argv, flags, viewpath_mode);
  // Tested only after gen_init_impl, because the command line processed there can settle this
  // switch.
  if (!GSwitch_IsOn(&gsw_KavroLogArgsOnStartup) || argc == nullptr || *argc < 1 ||
      argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0')
    return;
  char* text = gen_strdup("");
  for (int32_t i = 0; i < *argc && argv[i] != nullptr; ++i) {
    // Only arguments containing a blank are quoted: the arguments prog and a b are logged as prog
    // "a b".
    bool quote = std::strchr(argv[i], ' ') != nullptr;
    char* next = gen_strcat2(text, i > 0 ? " " : "");
    // Each concatenation yields a new string, so the previous one is released as soon as it has
    // been copied.
    gen_free_hook(text);
    text = gen_strcat2(next, quote ? "\"" : "");
    gen_free_hook(next);
    next = gen_strcat2(text, argv[i]);
    gen_free_hook(text);
    text = gen_strcat2(next, quote ? "\"" : "");
    gen_free_hook(next);
  }
  QXRLog_String("PROGRAM_ARGS", text);
  gen_free_hook(text);
}

void gen_log_thread_init() { QXRLog_GetThreadContext(); }

const char* gen_get_program_name() { return g_program_name; }

const char* gen_get_program_path() { return g_program_path; }

void gen_set_program_name(const char* name) {
  // A pointer obtained earlier from gen_get_program_name is no longer valid after this.
  gen_free_hook(g_program_name);
  g_program_name = gen_strdup(name);
}

void gen_destruct() {
  trace("gen_destruct: entered");
  if (g_destructed) {
    trace("gen_destruct: returning early");
    return;
  }
  // Set before the work begins, so a call made during the teardown, or the exit handler after a
  // direct call, returns early.
  g_destructed = true;
  if (g_socket_startup == 0) {
    trace("gen_destruct: calling WSACleanup");
    trace("gen_destruct: returned from WSACleanup");
  }
  gen_clear_search_dirs();
  V_shutdown();
  trace("gen_destruct: returning");
}
