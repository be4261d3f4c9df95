// The KAVRO record decoder's hooks into the demux core.
#pragma once
#include <cstdint>

// Resolves the 64-bit UID held in an entity-information record's text area;
// 0 when found, nonzero otherwise.
using KavroEntityUIDCallback = int32_t (*)(uint8_t* record);

void Kavro_SetEntityUIDCallback(KavroEntityUIDCallback callback);
KavroEntityUIDCallback Kavro_GetEntityUIDCallback();
