// A stable number for the machine and for a file system, standing for the
// volume serial numbers that tag lock files with their owner's host.
#pragma once
#include <cstdint>

namespace plat {

// A 32-bit hash of the machine identifier (/etc/machine-id, or D-Bus's copy);
// false when neither can be read.
bool machine_serial(uint32_t* serial);
// The identifier of the file system holding path, folded to 32 bits; false
// when it cannot be had.
bool filesystem_serial(const char* path, uint32_t* serial);

}  // namespace plat
