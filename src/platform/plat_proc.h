// Identity of the running process.
#pragma once
#include <cstdint>

namespace plat {

int32_t process_id();

}  // namespace plat
