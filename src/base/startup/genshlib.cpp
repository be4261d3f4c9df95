/*
 * Opens, queries and closes shared libraries through the platform layer and keeps the outcome of
 * the latest operation for qxr_shared_library_error. Opening, symbol lookup and closing each call
 * record_error right after the platform call, so a later success erases an earlier failure. A
 * newly opened library is registered with the switch code and then with the host log before the
 * caller gets its handle. The error state is global and takes no lock.
 */
#include "base/startup/genshlib.h"

#include <cstdint>

#include "base/format/mt_vsprintf.h"
#include "base/hostlog/qxrlog.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "platform/plat_shlib.h"

namespace {
// The last library error: 0 after a success. The loader's texts name the
// library path, so the buffer is roomier than a bare error text needs.
int32_t g_last_error = 0;
char g_error_text[1024];
char g_loader_text[1024];

// No text from the loader counts as success and leaves 0 and an empty string. The text is copied,
// so it no longer depends on the loader's own storage.
void record_error() {
  const char* e = plat::shlib_error();
  g_last_error = e != nullptr ? 1 : 0;
  gen_snprintf(g_loader_text, sizeof g_loader_text, "%s", e != nullptr ? e : "");
}
}  // namespace

void* qxr_open_shared_library(const char* path, int /*flags*/) {
  QXRLog_ScopeEnterf(&QXRLog_Stack, "qxr_open_shared_library: %s", path != nullptr ? path : "");
  void* handle = plat::shlib_open(path);
  record_error();
  if (handle != nullptr) {
    QXRLog_ScopeEnterf(&QXRLog_Stack, "qxr_open_shared_library: GSwitch_RegisterSharedLibrary");
    GSwitch_RegisterSharedLibrary(path, handle);
    QXRLog_ScopeExit(&QXRLog_Stack);
    QXRLog_ScopeEnterf(&QXRLog_Stack, "qxr_open_shared_library: QXRLog_RegisterSharedLibrary");
    QXRLog_RegisterSharedLibrary(handle);
    QXRLog_ScopeExit(&QXRLog_Stack);
  }
  QXRLog_ScopeExit(&QXRLog_Stack);
  return handle;
}

void* qxr_get_shared_library_func_ptr(void* handle, const char* name) {
  QXRLog_ScopeEnterf(&QXRLog_Stack, "qxr_get_shared_library_func_ptr: %s",
                     name != nullptr ? name : "");
  void* p = plat::shlib_symbol(handle, name);
  record_error();
  QXRLog_ScopeExit(&QXRLog_Stack);
  return p;
}

void* qxr_resolve_shared_library_func(void* handle, const char* name) {
  void* p = qxr_get_shared_library_func_ptr(handle, name);
  if (p == nullptr) gen_error("Could not resolve \"%s\"", name != nullptr ? name : "");
  return p;
}

bool qxr_close_shared_library(void* handle) {
  bool ok = plat::shlib_close(handle);
  record_error();
  return ok;
}

// The answer goes into a second buffer because the loader text is emptied before returning. With
// no error recorded it reads "Unknown dynamic library error: 0".
const char* qxr_shared_library_error() {
  if (g_last_error != 0 && g_loader_text[0] != '\0')
    gen_snprintf(g_error_text, sizeof g_error_text, "%s", g_loader_text);
  else
    gen_snprintf(g_error_text, sizeof g_error_text, "Unknown dynamic library error: %d",
                 g_last_error);
  g_last_error = 0;
  g_loader_text[0] = '\0';
  return g_error_text;
}
