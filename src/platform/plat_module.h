// Symbols of loaded shared libraries.
#pragma once

namespace plat {

// Address of the exported symbol name in module (a handle of the dynamic
// loader), or null. shlib_symbol (plat_shlib.h), the one symbol lookup,
// under its older name.
void* module_symbol(void* module, const char* name);

}  // namespace plat
