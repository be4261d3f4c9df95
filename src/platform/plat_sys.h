// System information: memory, processors, disk space, the system's name,
// the host's canonical name, truncation of files.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

uint64_t physical_memory();
int32_t processor_count();
// Bytes available to the caller on the file system holding path; false on
// failure.
bool disk_free_bytes(const char* path, uint64_t* bytes);
// "sysname release" of the running kernel; false on failure.
bool system_name(char* buf, size_t size);
// The canonical (fully qualified) name of host; false when unknown.
bool canonical_host_name(const char* host, char* buf, size_t size);
int truncate_path(const char* path, int64_t size);

}  // namespace plat
