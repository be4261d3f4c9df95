// Symbols of loaded shared libraries.
#pragma once

namespace plat {

// Address of the exported symbol name in module (a handle of the dynamic
// loader), or null.
void* module_symbol(void* module, const char* name);

}  // namespace plat
