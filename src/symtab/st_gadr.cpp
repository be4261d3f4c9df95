/*
 * Two inverse switches between address mode and file byte, whose fallbacks agree: mode 2 and byte
 * 4 are the same 32-bit pair.
 */
#include "symtab/st_gadr.h"

#include "base/genout.h"

namespace st_adr {

int32_t gadr_mode_from_encoding(uint32_t byte) {
  // Bits above the low eight are ignored: 0x142 is taken as 66 and gives mode 1.
  switch (byte & 0xFF) {
    case 2: return 0;
    case 66: return 1;
    case 4: return 2;
    case 8: return 3;
    default:
      gen_error("[gadr_mode_from_encoding]: unknown mode!");
      return 2;
  }
}

uint8_t gadr_encoding_from_mode(int32_t mode) {
  switch (mode) {
    case 0: return 2;
    case 1: return 66;
    case 2: return 4;
    case 3: return 8;
    default:
      gen_error("[gadr_encoding_from_mode]: unknown mode!");
      return 4;
  }
}

}  // namespace st_adr
