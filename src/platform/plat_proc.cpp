#include "platform/plat_proc.h"

#include <unistd.h>

namespace plat {

int32_t process_id() { return static_cast<int32_t>(::getpid()); }

}  // namespace plat
