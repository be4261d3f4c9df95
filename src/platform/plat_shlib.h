// Loading shared libraries at run time, and the file of the module that
// holds a given address.
#pragma once
#include <cstddef>

namespace plat {

// Loads the library at path (symbols resolved now, kept local); null on
// failure, with the loader's text kept for shlib_error.
void* shlib_open(const char* path);
// Address of the symbol exported by the library, or null (the text is kept).
// The one symbol lookup; module_symbol (plat_module.h) calls it.
void* shlib_symbol(void* handle, const char* name);
// Unloads the library; false on failure (the text is kept).
bool shlib_close(void* handle);
// The loader's text for the last failure of the three above, or null when the
// last of them succeeded. Valid until the next of them.
const char* shlib_error();

// Full path of the loaded module (the executable or a shared library) whose
// mapped segments contain address, into buf; false when no module holds it
// or the path does not fit.
bool module_file_of(const void* address, char* buf, size_t size);

}  // namespace plat
