// Reading the entries of a directory.
#pragma once

namespace plat {

struct DirStream;

// Null with errno when the directory cannot be opened ("" is the current
// directory).
DirStream* open_dir(const char* path);
// The next entry's name (valid until the next call), "." and ".." included;
// null at the end. is_dir is true only for a real directory, never for a
// symbolic link to one.
const char* read_dir(DirStream* dir, bool* is_dir);
void close_dir(DirStream* dir);

}  // namespace plat
