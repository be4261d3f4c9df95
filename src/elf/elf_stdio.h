// File services of the ELF code beyond the base library's file layer.
#pragma once
#include <cstdint>
#include <cstdio>

// Opens a file for reading ("rb") through the viewpath layer; null with
// errno set. A directory, which opens here but holds no bytes, is refused
// with EISDIR.
std::FILE* elfio_open_read(const char* path);

// Size of the regular file behind the stream, or -1 when it has none.
int64_t elfio_file_size(std::FILE* stream);

// Bytes between the stream's position and the end of its file, or -1 when
// that cannot be told.
int64_t elfio_remaining(std::FILE* stream);
