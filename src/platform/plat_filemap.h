// Files mapped shared into memory: their pages reach the file even when the
// process dies without cleaning up.
#pragma once
#include <cstdint>

namespace plat {

// Creates path anew (an existing file is replaced; a symbolic link is not
// followed), owner read and write only, of size bytes, mapped whole for
// reading and writing. Returns the view and the descriptor, or null with
// nothing left behind (the file is removed again).
void* map_file_create(const char* path, uint64_t size, int* fd_out);

// Changes the size of an open mapped file (its view unmapped first) and
// maps it again whole; null when mapping fails.
bool map_file_set_size(int fd, uint64_t size);
void* map_file_view(int fd, uint64_t size);
void map_file_unmap(void* view, uint64_t size);

}  // namespace plat
