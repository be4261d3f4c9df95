// C streams with 64-bit positions, opened close-on-exec: what the symbol-file
// container needs of the host's stdio.
#pragma once
#include <cstdint>
#include <cstdio>

namespace plat {

// fopen whose descriptor is not inherited by child processes; null with
// errno set on failure.
std::FILE* stdio_open(const char* path, const char* mode);

// 64-bit seek and tell; -1 with errno set on failure.
int stdio_seek64(std::FILE* f, int64_t offset, int origin);
int64_t stdio_tell64(std::FILE* f);

}  // namespace plat
