/*
 * Lets getcwd allocate the buffer, so no path length is fixed here.
 */
#include "platform/plat_cwd.h"

#include <unistd.h>

namespace plat {

char* current_directory_malloc() { return ::getcwd(nullptr, 0); }

}  // namespace plat
