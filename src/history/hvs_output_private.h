// State shared by the history output's units: the entry buffer with its
// next free position and packet mark, and the target's byte order.
#pragma once
#include <cstdint>

#include "history/hvs_output.h"
#include "switches/xswitch.h"

extern HVS_WriteEntry hvs_buffer[kHvsBufferEntries];
extern int32_t hvs_next;
extern int32_t hvs_mark;  // -1 outside a packet
extern HvsTargetInfo hvs_target;

// Inline, with the little-endian word's way: asked for every packet.
inline bool hvsSwitchOn(int32_t index) { return xswitch_values[index] != 0; }
// v in (from) the target's byte order, size bytes.
void hvsPutTargetBytes(uint8_t* p, uint64_t v, int32_t size);
inline void hvsPutTarget(uint8_t* p, uint64_t v, int32_t size) {
  if (size == 4 && !hvs_target.big_endian) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    return;
  }
  hvsPutTargetBytes(p, v, size);
}
uint64_t hvsGetTarget(const uint8_t* p, int32_t size);
// Hands every buffered entry to the library and empties the buffer.
void hvsWriteAllEntries();
