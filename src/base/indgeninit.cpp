// Base library start-up and shutdown.
#include "base/indgeninit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/genstr.h"
#include "base/indgen.h"
#include "base/qxrlog.h"
#include "platform/plat_io.h"

namespace {
// Fixes the program's name and path at start-up, prepares the host log and registers an exit
// handler. Name and path are heap copies held in globals; the getters return those pointers
// themselves, so a caller must not keep one across a later gen_init or gen_set_program_name, which
// release the old copy.
char* g_program_name = nullptr;
char* g_program_path = nullptr;
bool g_destruct_registered = false;
bool g_log_thread_initialised = false;
bool g_destructed = false;

void trace(const char* text) { QXRLog_String("indgeninit", text); }

// The base name of a path; both separators are accepted.
const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

void destruct_at_exit() { gen_destruct(); }
}  // namespace

void gen_init(const char* program_path, int32_t /*flags*/, int32_t /*viewpath_mode*/) {
  plat::ignore_sigpipe();
  const char* path = program_path;
  // Only a path starting with '/' is kept; "tool" or "./tool" gives way to the path of the running
  // executable.
  if (path == nullptr || path[0] != '/') path = plat::executable_path();

  gen_free_hook(g_program_name);
  gen_free_hook(g_program_path);
  const char* base = base_name(path);
  size_t n = std::strlen(base);
  // A name ending ".exe" in any case loses it; the name keeps its own case.
  if (n >= 4 && gen_strequal(base + n - 4, ".exe")) n -= 4;
  // For "/opt/Tool.EXE" the base has 8 characters, n drops to 4 and the stored name is "Tool".
  g_program_name = gen_strndup(base, static_cast<int64_t>(n));
  g_program_path = gen_strdup(path);

  if (!g_log_thread_initialised) {
    g_log_thread_initialised = true;
    gen_log_thread_init();
  }
  // A repeated gen_init must not register the handler twice.
  if (!g_destruct_registered) {
    g_destruct_registered = true;
    std::atexit(destruct_at_exit);
  }
  RNEDump_Setup();
  errno = 0;
}

void gen_log_thread_init() { QXRLog_GetThreadContext(); }

const char* gen_get_program_name() { return g_program_name; }

const char* gen_get_program_path() { return g_program_path; }

void gen_set_program_name(const char* name) {
  gen_free_hook(g_program_name);
  g_program_name = gen_strdup(name);
}

void gen_destruct() {
  trace("gen_destruct: entered");
  // After an explicit call, the exit handler's later call ends here.
  if (g_destructed) {
    trace("gen_destruct: returning early");
    return;
  }
  g_destructed = true;
  trace("gen_destruct: returning");
}
