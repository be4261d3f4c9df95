// JSON value tree and its typed helpers.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "util/json/json.h"

// Builds, edits, queries and frees trees of JsonValue nodes. A container owns its children: a
// successful append, add or set hands the value over, a failed one leaves it with the caller, and
// json_free releases a whole tree from its root. The typed helpers are thin layers over a few
// shared templates and the basic append, add and get functions. Integers of all widths are stored
// as int64 and cast back on reading, and getters hand out pointers that still belong to the tree.
uint32_t json_default_capacity = 4;

namespace {

// Sets only the kind. Nothing here sets a new container's count to zero, so the code depends on
// the hook returning zeroed memory.
JsonValue* new_value(int32_t kind) {
  JsonValue* v = static_cast<JsonValue*>(gen_alloc_hook(1, sizeof(JsonValue)));
  v->kind = kind;
  return v;
}

JsonValue* new_container(int32_t kind, uint64_t item_size) {
  JsonValue* v = new_value(kind);
  // At least one slot, because make_room doubles the capacity and doubling zero would never give
  // room.
  uint32_t cap = json_default_capacity > 0 ? json_default_capacity : 1;
  // Objects store their member block through items as well; it shares the union with members, and
  // item_size gives the real slot size.
  v->payload.items = static_cast<JsonValue**>(gen_alloc_hook(cap, item_size));
  v->capacity = cap;
  return v;
}

// Makes room for one more item, doubling the slots when full.
void make_room(JsonValue* v, uint64_t item_size) {
  // item_size must be the one the container was created with. Growth may move the block, so
  // pointers or references to slots do not survive an append or add.
  if (v->count < v->capacity) return;
  // Keeps the doubled capacity within 32 bits.
  GEN_ASSERT(v->capacity < UINT32_MAX / 2, "JSON container too large");
  uint32_t cap = v->capacity * 2;
  v->payload.items = static_cast<JsonValue**>(gen_realloc_array(v->payload.items, cap, item_size));
  v->capacity = cap;
}

bool is_array(const JsonValue* v) { return v != nullptr && v->kind == JSON_ARRAY; }
bool is_object(const JsonValue* v) { return v != nullptr && v->kind == JSON_OBJECT; }

// The arguments are checked before any value is created, so the appends in the loop cannot be
// refused and leave a value without an owner. With n of 0 and valid pointers it succeeds and adds
// nothing.
template <typename T>
bool append_ints(JsonValue* array, const T* values, uint32_t n) {
  if (!is_array(array) || values == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i)
    json_array_append(array, json_new_int(static_cast<int64_t>(values[i])));
  return true;
}

// Unlike appending, reading zero items is a failure. If an item is not an integer, the items
// before it have already been written to out.
template <typename T>
bool get_ints(const JsonValue* array, uint32_t start, T* out, uint32_t n) {
  if (!is_array(array) || out == nullptr || n == 0) return false;
  // Added in 64 bits: start 4294967295 with n 2 would wrap to 1 in 32 bits and pass the test.
  if (static_cast<uint64_t>(start) + n > array->count) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const JsonValue* item = array->payload.items[start + i];
    if (item->kind != JSON_INT) return false;
    // There is no range check, so a narrower type keeps the low bits: 300 read as uint8 gives 44.
    out[i] = static_cast<T>(item->payload.integer);
  }
  return true;
}

// Booleans share the payload field but are refused here by kind. out is left alone on failure.
template <typename T>
bool get_int_member(const JsonValue* object, const char* name, T* out) {
  JsonValue* v = nullptr;
  if (out == nullptr || !json_object_get(object, name, &v) || v->kind != JSON_INT) return false;
  *out = static_cast<T>(v->payload.integer);
  return true;
}

// For values made just for this call: json_object_add does not take the value when it refuses, and
// the caller has no pointer to it, so it is freed here.
bool add_member(JsonValue* object, const char* name, JsonValue* value) {
  if (!json_object_add(object, name, value)) {
    json_free(value);
    return false;
  }
  return true;
}

}  // namespace

// --- construction and release ---

JsonValue* json_new_null() { return new_value(JSON_NULL); }

JsonValue* json_new_bool(bool b) {
  JsonValue* v = new_value(JSON_BOOL);
  v->payload.integer = b ? 1 : 0;
  return v;
}

JsonValue* json_new_int(int64_t i) {
  JsonValue* v = new_value(JSON_INT);
  v->payload.integer = i;
  return v;
}

JsonValue* json_new_string(const char* text) {
  // Null text gives a string value whose text is null, not a JSON null.
  return json_new_string_owned(text != nullptr ? gen_strdup(text) : nullptr);
}

// The block is later released with gen_free_hook by json_free, so the caller must neither free it
// nor pass static text.
JsonValue* json_new_string_owned(char* text) {
  JsonValue* v = new_value(JSON_STRING);
  v->payload.text = text;
  return v;
}

JsonValue* json_new_array() { return new_container(JSON_ARRAY, sizeof(JsonValue*)); }

JsonValue* json_new_object() { return new_container(JSON_OBJECT, sizeof(JsonMember)); }

// Recurses once per level of nesting. A value still held by a container must not be passed, or the
// container would free it again.
void json_free(JsonValue* value) {
  if (value == nullptr) return;
  switch (value->kind) {
    case JSON_STRING:
      gen_free_hook(value->payload.text);
      break;
    case JSON_ARRAY:
      // Runs to count, not capacity; the slots beyond hold no items.
      for (uint32_t i = 0; i < value->count; ++i) json_free(value->payload.items[i]);
      gen_free_hook(value->payload.items);
      break;
    case JSON_OBJECT:
      for (uint32_t i = 0; i < value->count; ++i) {
        gen_free_hook(value->payload.members[i].name);
        json_free(value->payload.members[i].value);
      }
      gen_free_hook(value->payload.members);
      break;
    default:
      break;
  }
  gen_free_hook(value);
}

// --- arrays ---

bool json_array_append(JsonValue* array, JsonValue* value) {
  // On false the caller still owns value; on true the array does.
  if (!is_array(array) || value == nullptr) return false;
  make_room(array, sizeof(JsonValue*));
  array->payload.items[array->count++] = value;
  return true;
}

bool json_array_append_int8s(JsonValue* a, const int8_t* v, uint32_t n) {
  return append_ints(a, v, n);
}
bool json_array_append_uint8s(JsonValue* a, const uint8_t* v, uint32_t n) {
  return append_ints(a, v, n);
}
bool json_array_append_int16s(JsonValue* a, const int16_t* v, uint32_t n) {
  return append_ints(a, v, n);
}
bool json_array_append_int32s(JsonValue* a, const int32_t* v, uint32_t n) {
  return append_ints(a, v, n);
}
bool json_array_append_uint32s(JsonValue* a, const uint32_t* v, uint32_t n) {
  return append_ints(a, v, n);
}
bool json_array_append_int64s(JsonValue* a, const int64_t* v, uint32_t n) {
  return append_ints(a, v, n);
}
// Values above the int64 maximum are stored as negative numbers with the same bits, and
// json_array_get_uint64s restores them.
bool json_array_append_uint64s(JsonValue* a, const uint64_t* v, uint32_t n) {
  return append_ints(a, v, n);
}

bool json_array_append_bools(JsonValue* array, const uint8_t* values, uint32_t n) {
  if (!is_array(array) || values == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) json_array_append(array, json_new_bool(values[i] != 0));
  return true;
}

bool json_array_append_strings(JsonValue* array, const char* const* texts, uint32_t n) {
  if (!is_array(array) || texts == nullptr) return false;
  // Each text is copied. A null entry still adds a string value, so positions in the array match
  // those in texts.
  for (uint32_t i = 0; i < n; ++i) json_array_append(array, json_new_string(texts[i]));
  return true;
}

bool json_array_get_int8s(const JsonValue* a, uint32_t s, int8_t* o, uint32_t n) {
  return get_ints(a, s, o, n);
}
bool json_array_get_uint8s(const JsonValue* a, uint32_t s, uint8_t* o, uint32_t n) {
  return get_ints(a, s, o, n);
}
bool json_array_get_int16s(const JsonValue* a, uint32_t s, int16_t* o, uint32_t n) {
  return get_ints(a, s, o, n);
}
bool json_array_get_int32s(const JsonValue* a, uint32_t s, int32_t* o, uint32_t n) {
  return get_ints(a, s, o, n);
}
bool json_array_get_uint32s(const JsonValue* a, uint32_t s, uint32_t* o, uint32_t n) {
  return get_ints(a, s, o, n);
}
bool json_array_get_int64s(const JsonValue* a, uint32_t s, int64_t* o, uint32_t n) {
  return get_ints(a, s, o, n);
}
bool json_array_get_uint64s(const JsonValue* a, uint32_t s, uint64_t* o, uint32_t n) {
  return get_ints(a, s, o, n);
}

bool json_array_get_bools(const JsonValue* array, uint32_t start, uint8_t* out, uint32_t n) {
  if (!is_array(array) || out == nullptr || n == 0) return false;
  if (static_cast<uint64_t>(start) + n > array->count) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const JsonValue* item = array->payload.items[start + i];
    // Strict by kind: the integers 0 and 1 are not taken for booleans.
    if (item->kind != JSON_BOOL) return false;
    out[i] = item->payload.integer != 0 ? 1 : 0;
  }
  return true;
}

bool json_array_get_strings(const JsonValue* array, uint32_t start, const char** out, uint32_t n) {
  if (!is_array(array) || out == nullptr || n == 0) return false;
  if (static_cast<uint64_t>(start) + n > array->count) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const JsonValue* item = array->payload.items[start + i];
    if (item->kind != JSON_STRING) return false;
    // Borrowed from the tree and valid only while the item lives; it may be null.
    out[i] = item->payload.text;
  }
  return true;
}

// --- objects ---

bool json_object_add(JsonValue* object, const char* name, JsonValue* value) {
  // Does not look for an existing member of that name. A duplicate is stored and written out, but
  // lookups find the first one.
  if (!is_object(object) || name == nullptr || value == nullptr) return false;
  make_room(object, sizeof(JsonMember));
  // The name is copied while the value itself is taken over.
  object->payload.members[object->count++] = {gen_strdup(name), value};
  return true;
}

bool json_object_set(JsonValue* object, const char* name, JsonValue* value) {
  if (!is_object(object) || name == nullptr || value == nullptr) return false;
  int32_t i = json_object_find_index(object, name);
  if (i < 0) return json_object_add(object, name, value);
  JsonMember& m = object->payload.members[i];
  // Setting the value a member already holds must not free it, or the member would be left
  // pointing at released memory.
  if (m.value != value) json_free(m.value);
  m.value = value;
  return true;
}

int32_t json_object_find_index(const JsonValue* object, const char* name) {
  if (!is_object(object) || name == nullptr) return -1;
  // A linear, case-sensitive search in insertion order, so its cost grows with the number of
  // members.
  for (uint32_t i = 0; i < object->count; ++i)
    if (std::strcmp(object->payload.members[i].name, name) == 0) return static_cast<int32_t>(i);
  return -1;
}

// The value handed out remains owned by the object; out is not touched when the name is missing.
bool json_object_get(const JsonValue* object, const char* name, JsonValue** out) {
  if (out == nullptr) return false;
  int32_t i = json_object_find_index(object, name);
  if (i < 0) return false;
  *out = object->payload.members[i].value;
  return true;
}

bool json_object_remove(JsonValue* object, const char* name, JsonValue** out) {
  int32_t i = json_object_find_index(object, name);
  if (i < 0) return false;
  // Copied out first, because closing the gap overwrites the slot.
  JsonMember m = object->payload.members[i];
  gen_free_hook(m.name);
  // With out given, the value passes to the caller, who must free it; otherwise it is freed here.
  if (out != nullptr)
    *out = m.value;
  else
    json_free(m.value);
  // Shifts the later members down to keep insertion order. Removing index 1 of 5 moves 3 members;
  // removing the last moves none.
  std::memmove(&object->payload.members[i], &object->payload.members[i + 1],
               (object->count - static_cast<uint32_t>(i) - 1) * sizeof(JsonMember));
  --object->count;
  return true;
}

bool json_object_add_int64(JsonValue* o, const char* n, int64_t v) {
  return add_member(o, n, json_new_int(v));
}
// The cast keeps all 64 bits, so json_object_get_uint64 returns the original, though the writer
// prints values above the int64 maximum as negative.
bool json_object_add_uint64(JsonValue* o, const char* n, uint64_t v) {
  return add_member(o, n, json_new_int(static_cast<int64_t>(v)));
}
bool json_object_add_int32(JsonValue* o, const char* n, int32_t v) {
  return add_member(o, n, json_new_int(v));
}
// Widening to int64 keeps the value, so 4294967295 stays positive.
bool json_object_add_uint32(JsonValue* o, const char* n, uint32_t v) {
  return add_member(o, n, json_new_int(v));
}
bool json_object_add_uint16(JsonValue* o, const char* n, uint16_t v) {
  return add_member(o, n, json_new_int(v));
}
bool json_object_add_uint8(JsonValue* o, const char* n, uint8_t v) {
  return add_member(o, n, json_new_int(v));
}
bool json_object_add_bool(JsonValue* o, const char* n, bool v) {
  return add_member(o, n, json_new_bool(v));
}
bool json_object_add_string(JsonValue* o, const char* n, const char* t) {
  return add_member(o, n, json_new_string(t));
}
bool json_object_add_null(JsonValue* o, const char* n) { return add_member(o, n, json_new_null()); }

bool json_object_get_int64(const JsonValue* o, const char* n, int64_t* out) {
  return get_int_member(o, n, out);
}
bool json_object_get_uint64(const JsonValue* o, const char* n, uint64_t* out) {
  return get_int_member(o, n, out);
}
bool json_object_get_int32(const JsonValue* o, const char* n, int32_t* out) {
  return get_int_member(o, n, out);
}
bool json_object_get_uint32(const JsonValue* o, const char* n, uint32_t* out) {
  return get_int_member(o, n, out);
}
bool json_object_get_int16(const JsonValue* o, const char* n, int16_t* out) {
  return get_int_member(o, n, out);
}
bool json_object_get_uint16(const JsonValue* o, const char* n, uint16_t* out) {
  return get_int_member(o, n, out);
}
bool json_object_get_int8(const JsonValue* o, const char* n, int8_t* out) {
  return get_int_member(o, n, out);
}
bool json_object_get_uint8(const JsonValue* o, const char* n, uint8_t* out) {
  return get_int_member(o, n, out);
}

bool json_object_get_bool(const JsonValue* object, const char* name, uint8_t* out) {
  JsonValue* v = nullptr;
  // Checks out first, then presence, then kind, so v is read only after the lookup has set it.
  if (out == nullptr || !json_object_get(object, name, &v) || v->kind != JSON_BOOL) return false;
  *out = v->payload.integer != 0 ? 1 : 0;
  return true;
}

// The text still belongs to the object. True can come with a null text, if the member was added
// from one.
bool json_object_get_string(const JsonValue* object, const char* name, const char** out) {
  JsonValue* v = nullptr;
  if (out == nullptr || !json_object_get(object, name, &v) || v->kind != JSON_STRING) return false;
  *out = v->payload.text;
  return true;
}
