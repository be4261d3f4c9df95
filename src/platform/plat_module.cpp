/*
 * Forwards the older lookup name to shlib_symbol, adding nothing.
 */
#include "platform/plat_module.h"

#include "platform/plat_shlib.h"

namespace plat {

void* module_symbol(void* module, const char* name) { return shlib_symbol(module, name); }

}  // namespace plat
