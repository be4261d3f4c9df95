// Read-only file streams with 64-bit positions, as the ELF readers need them.
// Streams are ordinary C streams; only opening and positioning need the host.
#pragma once
#include <cstdint>
#include <cstdio>

namespace plat {

// Opens path for reading in binary mode, close-on-exec. A directory is
// refused with EISDIR: it opens on this host but has no bytes to read.
// Null with errno set on failure.
std::FILE* elffile_open_read(const char* path);

// 64-bit seek (SEEK_SET, SEEK_CUR, SEEK_END): 0, or -1 with errno set.
int elffile_seek(std::FILE* stream, int64_t offset, int origin);

// 64-bit position, or -1 with errno set.
int64_t elffile_tell(std::FILE* stream);

// Size of the file behind the stream, or -1 when it has none (a pipe) or
// cannot be told.
int64_t elffile_size(std::FILE* stream);

}  // namespace plat
