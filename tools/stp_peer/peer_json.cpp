// Members of the STP test peer's scenario objects.
#include "stp_peer/peer_json.h"

// Accepts a null or non-object `object`, so the result of one lookup can be passed straight into
// another without a check between them.
const JsonValue* peer_json_member(const JsonValue* object, const char* name) {
  JsonValue* v = nullptr;
  if (object == nullptr || object->kind != JSON_OBJECT) return nullptr;
  if (!json_object_get(object, name, &v)) return nullptr;
  return v;
}

namespace {
int64_t int_of(const JsonValue* v) {
  if (v == nullptr || (v->kind != JSON_INT && v->kind != JSON_BOOL)) return 0;
  return v->payload.integer;
}
// The text is not copied: the pointer belongs to the JSON value and lasts only as long as it does.
const char* text_of(const JsonValue* v) {
  if (v == nullptr || v->kind != JSON_STRING) return nullptr;
  return v->payload.text;
}
}  // namespace

int64_t peer_json_int(const JsonValue* object, const char* name) {
  return int_of(peer_json_member(object, name));
}

const char* peer_json_text(const JsonValue* object, const char* name) {
  return text_of(peer_json_member(object, name));
}

uint32_t peer_json_count(const JsonValue* object, const char* name) {
  const JsonValue* a = peer_json_member(object, name);
  return a != nullptr && a->kind == JSON_ARRAY ? a->count : 0;
}

// The index is unsigned, so one upper bound is enough: with three elements, 0 to 2 are valid and 3
// gives null.
const JsonValue* peer_json_item(const JsonValue* object, const char* name, uint32_t index) {
  const JsonValue* a = peer_json_member(object, name);
  if (a == nullptr || a->kind != JSON_ARRAY || index >= a->count) return nullptr;
  return a->payload.items[index];
}

const char* peer_json_text_at(const JsonValue* object, const char* name, uint32_t index) {
  return text_of(peer_json_item(object, name, index));
}

// An index past the end arrives at int_of as null and reads as 0, the same as a stored 0.
int64_t peer_json_int_at(const JsonValue* object, const char* name, uint32_t index) {
  return int_of(peer_json_item(object, name, index));
}
