// Little-endian field access inside an 80-byte history entry. Stores go
// through memcpy so an unaligned field (+41 of the lock-state entry) is fine.
#pragma once
#include <cstdint>
#include <cstring>

#include "history/hvs_write.h"

inline void hvsPut8(HVS_WriteEntry* e, int32_t off, uint8_t v) { e->bytes[off] = v; }
inline void hvsPut16(HVS_WriteEntry* e, int32_t off, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::memcpy(e->bytes + off, b, 2);
}
inline void hvsPut32(HVS_WriteEntry* e, int32_t off, uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  std::memcpy(e->bytes + off, b, 4);
}
inline void hvsPut64(HVS_WriteEntry* e, int32_t off, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  std::memcpy(e->bytes + off, b, 8);
}
inline uint64_t hvsGet64(const HVS_WriteEntry* e, int32_t off) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | e->bytes[off + i];
  return v;
}
inline uint32_t hvsGet32(const HVS_WriteEntry* e, int32_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | e->bytes[off + i];
  return v;
}
// Clears the entry and sets the common header.
inline void hvsSetHeader(HVS_WriteEntry* e, uint64_t time, uint8_t source, uint32_t type) {
  std::memset(e->bytes, 0, sizeof e->bytes);
  hvsPut64(e, 0, time);
  hvsPut8(e, 8, source);
  hvsPut32(e, 12, type);
}
