// Blocking mode of a socket (or any descriptor).
#pragma once
#include <cstdint>

namespace plat {

// Puts the descriptor in blocking or non-blocking mode; changes nothing
// when it is in that mode already. False with the system's error number in
// *error when the descriptor cannot be read or changed (EBADF when it is
// not open).
bool set_blocking(int32_t fd, bool blocking, int32_t* error);

}  // namespace plat
