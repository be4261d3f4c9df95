// Interim loader: the executable's log points are not read yet, so a
// program starts with no log points. Weak, so the real loader replaces it.
#include "history/kavro_load.h"

__attribute__((weak)) int32_t Kavro_LoadProgram(KavroDecoder*, const char*) { return 0; }
