// Interim converter: packets and function entries are accepted and dropped.
#include "history/hvs_ul_parser.h"

void HVSParser_Init(const char*, int32_t, uint64_t, const HvsFeeOverheads*, bool, uint64_t) {}

void HVSParser_ProcessULPacket(uint64_t, const uint8_t*, uint32_t, int32_t) {}

bool HVSParser_FeeEntry(HVS_WriteEntry*, uint64_t, uint64_t, uint64_t, int32_t) { return false; }

int32_t HVSParser_SubTickShift() { return 0; }
