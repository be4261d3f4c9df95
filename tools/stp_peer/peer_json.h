// Reading message members from the JSON objects of the STP test peer's
// scenarios: absent or null members give 0 or none.
#pragma once
#include <cstdint>

#include "util/json/json.h"

// An integer or boolean member (0 when absent or of another kind).
int64_t peer_json_int(const JsonValue* object, const char* name);
// A text member; null when absent, null or not a string.
const char* peer_json_text(const JsonValue* object, const char* name);
// A member of any kind, or null.
const JsonValue* peer_json_member(const JsonValue* object, const char* name);
// The element count of an array member (0 when it is not an array).
uint32_t peer_json_count(const JsonValue* object, const char* name);
const JsonValue* peer_json_item(const JsonValue* object, const char* name, uint32_t index);
const char* peer_json_text_at(const JsonValue* object, const char* name, uint32_t index);
int64_t peer_json_int_at(const JsonValue* object, const char* name, uint32_t index);
