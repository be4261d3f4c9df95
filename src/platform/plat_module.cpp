#include "platform/plat_module.h"

#include <dlfcn.h>

namespace plat {

void* module_symbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return ::dlsym(module, name);
}

}  // namespace plat
