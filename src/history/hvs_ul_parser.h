// The history converter's entry points used by the history output. Until
// the converter is built they accept everything and produce no entries.
#pragma once
#include <cstdint>

#include "history/hvs_output.h"

void HVSParser_Init(const char* path, int32_t cores, uint64_t frequency,
                    const HvsFeeOverheads* adjustment, bool unreliable_frequency,
                    uint64_t tsc_offset);
void HVSParser_ProcessULPacket(uint64_t packet_id, const uint8_t* bytes, uint32_t length,
                               int32_t cpu);
// Fills entry as a function entry (kind 0) or exit (1); false when the
// function is excluded and the slot stays unused.
bool HVSParser_FeeEntry(HVS_WriteEntry* entry, uint64_t entity, uint64_t time, uint64_t address,
                        int32_t kind);
// The converter's sub-tick shift of timestamps.
int32_t HVSParser_SubTickShift();
