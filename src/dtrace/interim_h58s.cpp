// Interim bodies of the deferred-DTrace calls the store code makes, until
// the instruction-block unit provides them: no deferred list answers.
#include "dtrace/dt_decode.h"

void setUnistoreBase(DemuxCoreState*, uint64_t) {}
bool unistoreAtPC(DemuxCoreState*, uint64_t, uint8_t*) { return false; }
