// The KAVRO decoder's entity-UID callback slot.
#include "history/kavro_decoder.h"

namespace {
KavroEntityUIDCallback g_entity_uid_callback = nullptr;
}

void Kavro_SetEntityUIDCallback(KavroEntityUIDCallback callback) {
  g_entity_uid_callback = callback;
}

KavroEntityUIDCallback Kavro_GetEntityUIDCallback() { return g_entity_uid_callback; }
