// State shared by the history output's units: the entry buffer with its
// next free position and packet mark, and the target's byte order.
#pragma once
#include <cstdint>

#include "history/hvs_output.h"

extern HVS_WriteEntry hvs_buffer[kHvsBufferEntries];
extern int32_t hvs_next;
extern int32_t hvs_mark;  // -1 outside a packet
extern HvsTargetInfo hvs_target;

bool hvsSwitchOn(int32_t index);
// v in (from) the target's byte order, size bytes.
void hvsPutTarget(uint8_t* p, uint64_t v, int32_t size);
uint64_t hvsGetTarget(const uint8_t* p, int32_t size);
// Hands every buffered entry to the library and empties the buffer.
void hvsWriteAllEntries();
