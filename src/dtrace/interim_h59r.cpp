// Interim body of what the rtrace records call in the instruction-block
// code, until it lands: nothing happens.
#include "dtrace/dt_decode.h"

void setUnistoreBaseFromRegisters(DemuxCoreState*, const uint8_t*) {}
