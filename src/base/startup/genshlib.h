// Loading shared libraries at run time. A loaded library is handed the
// program's pending switch arguments and its host-log callbacks, so it
// reports into the same switch records and host log as the program.
#pragma once

// A library handle, or null (the reason is kept for
// qxr_shared_library_error). flags has no effect.
void* qxr_open_shared_library(const char* path, int flags);
// The address of an exported symbol, or null.
void* qxr_get_shared_library_func_ptr(void* handle, const char* name);
// The same, with an error message when the symbol is missing.
void* qxr_resolve_shared_library_func(void* handle, const char* name);
bool qxr_close_shared_library(void* handle);
// The text of the last library error, valid until the next call; clears it.
const char* qxr_shared_library_error();
