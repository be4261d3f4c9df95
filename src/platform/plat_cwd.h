// The process's current working directory.
#pragma once

namespace plat {

// A new block from malloc holding the absolute current directory, or null.
char* current_directory_malloc();

}  // namespace plat
