// The target-address value as the symbol-file container reads and writes it:
// a low and a high 32-bit word, interpreted in an address mode (0 16-bit,
// 1 16-bit offset with 16-bit segment, 2 32-bit, 3 64-bit), and the mapping
// between a mode and the byte that records it in a file.
//
// Local to libst until the base library's address values are available;
// the names inside the namespace are kept apart from theirs.
#pragma once
#include <cstdint>

namespace st_adr {

struct gadr {
  uint32_t low;
  uint32_t high;
};

inline void gadr_set_invalid(gadr* a) { a->low = a->high = 0xFFFFFFFFu; }

// 2 -> 0, 66 -> 1, 4 -> 2, 8 -> 3; any other byte reports and gives 2.
int32_t gadr_mode_from_encoding(uint32_t byte);
// The reverse; an unknown mode reports and gives 4.
uint8_t gadr_encoding_from_mode(int32_t mode);

}  // namespace st_adr

using st_adr::gadr;
