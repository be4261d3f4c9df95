// Stream services of the ELF code: opening, checked seeks and reads, in the
// form the base library's file layer gives them. They stand on the platform
// layer until that file layer is available to this library; the messages
// and exits are the file layer's.
#pragma once
#include <cstdint>
#include <cstdio>

// Opens a file for reading ("rb"); null with errno set. A directory is
// refused.
std::FILE* elfio_open_read(const char* path);

// Opens a file for reading or ends the process:
// "Unable to open %s '%s' for %s" with the system error text.
std::FILE* elfio_fopen_or_die(const char* path, const char* description);

// Seeks or ends the process with "seek failed to ..." and exit code 1.
int elfio_safe_fseek64(const char* path, std::FILE* stream, int64_t offset, int origin);
int elfio_safe_fseek(const char* path, std::FILE* stream, int32_t offset, int origin);

// Reads count elements; when none could be read, reports "Error reading from
// ..." with the system error text and returns.
int64_t elfio_safe_fread64(const char* path, void* dest, uint64_t size, uint64_t count,
                           std::FILE* stream);
// Writes count elements; a short write reports "Error writing to ...".
int64_t elfio_safe_fwrite64(const char* path, const void* src, uint64_t size, uint64_t count,
                            std::FILE* stream);

int64_t elfio_ftell64(std::FILE* stream);
int elfio_fseek64(std::FILE* stream, int64_t offset, int origin);

// Bytes between the stream's position and the end of its file, or -1 when
// that cannot be told.
int64_t elfio_remaining(std::FILE* stream);

// Size of the file behind the stream, or -1 when it cannot be told.
int64_t elfio_file_size(std::FILE* stream);
