// Interim body of the converter's function declaration. It is weak so that
// the converter's own body, once it lands, takes its place without a clash.
#include "history/kavro_hvs_sink.h"

__attribute__((weak)) void HVSParser_DeclareFunction(KavroDecoder*, uint64_t, uint64_t, uint32_t,
                                                     const char*) {}
