// JSON values with 64-bit integers and no fractions, the parser (which
// reports problems as text lines and never throws) and the writers. Every
// block comes from the allocation hooks.
#pragma once
#include <cstdint>

#include "util/containers/ut_strbuf.h"
#include "util/containers/ut_string.h"

enum JsonKind : int32_t {
  JSON_NULL = 0,
  JSON_BOOL = 1,
  JSON_INT = 2,
  JSON_STRING = 3,
  JSON_OBJECT = 4,
  JSON_ARRAY = 5,
};

struct JsonValue;

struct JsonMember {
  char* name;        // owned copy
  JsonValue* value;  // owned
};

struct JsonValue {
  int32_t kind;
  union {
    int64_t integer;      // also the boolean (non-zero is true)
    char* text;           // owned, may be null
    JsonValue** items;    // arrays
    JsonMember* members;  // objects, in insertion order
  } payload;
  uint32_t count;
  uint32_t capacity;
};

// New containers start with room for this many items and double when full.
extern uint32_t json_default_capacity;

// --- construction and release ---
JsonValue* json_new_null();
JsonValue* json_new_bool(bool b);
JsonValue* json_new_int(int64_t v);
JsonValue* json_new_string(const char* text);
JsonValue* json_new_string_owned(char* text);  // takes over a block from the hooks
JsonValue* json_new_array();
JsonValue* json_new_object();
void json_free(JsonValue* value);

// --- arrays (false, changing nothing, on a null or non-array argument) ---
bool json_array_append(JsonValue* array, JsonValue* value);
bool json_array_append_int8s(JsonValue* array, const int8_t* values, uint32_t n);
bool json_array_append_uint8s(JsonValue* array, const uint8_t* values, uint32_t n);
bool json_array_append_int16s(JsonValue* array, const int16_t* values, uint32_t n);
bool json_array_append_int32s(JsonValue* array, const int32_t* values, uint32_t n);
bool json_array_append_uint32s(JsonValue* array, const uint32_t* values, uint32_t n);
bool json_array_append_int64s(JsonValue* array, const int64_t* values, uint32_t n);
bool json_array_append_uint64s(JsonValue* array, const uint64_t* values, uint32_t n);
bool json_array_append_bools(JsonValue* array, const uint8_t* values, uint32_t n);
bool json_array_append_strings(JsonValue* array, const char* const* texts, uint32_t n);

bool json_array_get_int8s(const JsonValue* array, uint32_t start, int8_t* out, uint32_t n);
bool json_array_get_uint8s(const JsonValue* array, uint32_t start, uint8_t* out, uint32_t n);
bool json_array_get_int16s(const JsonValue* array, uint32_t start, int16_t* out, uint32_t n);
bool json_array_get_int32s(const JsonValue* array, uint32_t start, int32_t* out, uint32_t n);
bool json_array_get_uint32s(const JsonValue* array, uint32_t start, uint32_t* out, uint32_t n);
bool json_array_get_int64s(const JsonValue* array, uint32_t start, int64_t* out, uint32_t n);
bool json_array_get_uint64s(const JsonValue* array, uint32_t start, uint64_t* out, uint32_t n);
bool json_array_get_bools(const JsonValue* array, uint32_t start, uint8_t* out, uint32_t n);
bool json_array_get_strings(const JsonValue* array, uint32_t start, const char** out, uint32_t n);

// --- objects (false on a null object or name, or a non-object) ---
bool json_object_add(JsonValue* object, const char* name, JsonValue* value);
bool json_object_set(JsonValue* object, const char* name, JsonValue* value);
int32_t json_object_find_index(const JsonValue* object, const char* name);
bool json_object_get(const JsonValue* object, const char* name, JsonValue** out);
bool json_object_remove(JsonValue* object, const char* name, JsonValue** out);

bool json_object_add_int64(JsonValue* object, const char* name, int64_t v);
bool json_object_add_uint64(JsonValue* object, const char* name, uint64_t v);
bool json_object_add_int32(JsonValue* object, const char* name, int32_t v);
bool json_object_add_uint32(JsonValue* object, const char* name, uint32_t v);
bool json_object_add_uint16(JsonValue* object, const char* name, uint16_t v);
bool json_object_add_uint8(JsonValue* object, const char* name, uint8_t v);
bool json_object_add_bool(JsonValue* object, const char* name, bool v);
bool json_object_add_string(JsonValue* object, const char* name, const char* text);
bool json_object_add_null(JsonValue* object, const char* name);

bool json_object_get_int64(const JsonValue* object, const char* name, int64_t* out);
bool json_object_get_uint64(const JsonValue* object, const char* name, uint64_t* out);
bool json_object_get_int32(const JsonValue* object, const char* name, int32_t* out);
bool json_object_get_uint32(const JsonValue* object, const char* name, uint32_t* out);
bool json_object_get_int16(const JsonValue* object, const char* name, int16_t* out);
bool json_object_get_uint16(const JsonValue* object, const char* name, uint16_t* out);
bool json_object_get_int8(const JsonValue* object, const char* name, int8_t* out);
bool json_object_get_uint8(const JsonValue* object, const char* name, uint8_t* out);
bool json_object_get_bool(const JsonValue* object, const char* name, uint8_t* out);
bool json_object_get_string(const JsonValue* object, const char* name, const char** out);

// --- text ---
// Parses one value and ignores what follows it. On failure returns null and
// sets error to the "Error: ..." lines; on success clears error.
JsonValue* json_parse_text(const char* text, UTString* error);
void json_write(UTStringBuffer* buffer, const JsonValue* value);
void json_write_pretty(UTStringBuffer* buffer, const JsonValue* value, int32_t indent,
                       int32_t depth, bool tight);
void json_write_string(UTStringBuffer* buffer, const char* text);
