// Host services of the base library: environment, process identity,
// inheritance of open files and file sizes.
#pragma once
#include <cstdint>
#include <cstdio>

// The variable's value when it is set and not empty, otherwise fallback.
const char* gen_getenv(const char* name, const char* fallback);
// Null for a null or empty name, else gen_getenv(name, null).
const char* gen_getenv_or_null(const char* name);

int32_t gen_getpid();

// Whether child processes inherit the descriptor under the stream; nothing
// for a null stream.
void gen_set_file_inheritable(FILE* stream, bool inheritable);

// The file's full size through the viewpath layer, -1 when it cannot be
// examined.
int64_t gen_file_size(const char* path);
