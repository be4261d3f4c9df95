#include "util/loop/ut_deleteable.h"

#include <cstdlib>

#include "base/hostlog/kavro_log.h"
#include "util/containers/ut_splay.h"

namespace {

using ExitRegistry = SplayMap<float, DeleteAble*>;

ExitRegistry* g_registry = nullptr;
bool g_handler_installed = false;

}  // namespace

void DeleteAble::registerForExit(DeleteAble* object, float key) {
  if (!g_handler_installed) {
    g_handler_installed = true;
    std::atexit(zap_them);
  }
  if (g_registry == nullptr) g_registry = new ExitRegistry();
  g_registry->insertEqual({key, object});
}

void zap_them() {
  KAVRO_LogString("deleteable", "zap_them: called");
  if (g_registry == nullptr) {
    KAVRO_LogString("deleteable", "zap_them: returning early");
    return;
  }
  // Taken out first, so that a destructor registering or zapping again
  // meets a fresh registry and not the one being walked.
  ExitRegistry* registry = g_registry;
  g_registry = nullptr;
  for (ExitRegistry::Position p = registry->first(); p != registry->end();
       p = ExitRegistry::next(p)) {
    DeleteAble* object = ExitRegistry::entry(p).value;
    if (object != nullptr) delete object;
  }
  delete registry;
  KAVRO_LogString("deleteable", "zap_them: returning");
}
