// A .dnm as JSON: the header, every table and the directory attributes, in
// one fixed member order, so that a description written by stgen and the
// dump of the file it produced compare equal.
//
//   {"compress": 1,
//    "header": {"version": 43, "magic": "...", ..., "textAddressA": "0x1000", ...},
//    "directory": {"31": [secondSize, attr1, attr2], ...},
//    "tables": {"0": ["", "main", ...], "1": [{"name": 1, ...}], "4": [0, 1], ...}}
//
// Strings (table 0) are the NUL-terminated texts one after another; names
// are offsets into them. Addresses and 64-bit unsigned values are hex texts;
// flags are the stored flag word. Empty tables are left out.
#pragma once
#include <cstdint>
#include <string>

#include "symtab/dnm/st_dnm.h"
#include "util/json/json.h"

namespace dnmjson {

// The field of a record: its JSON name, its place, and how it is held.
enum class Kind : uint8_t { U8, I16, I32, U32, I64, U64, ISS, ADR, FLAGS };

struct Field {
  const char* name;
  uint32_t offset;
  Kind kind;
};

struct RecordType {
  int32_t table;
  int32_t size;
  const Field* fields;
  int32_t fieldCount;
  int32_t flagCount;  // flags of the stored word held by the record
  bool (*flag)(const void* record, int32_t n);
  void (*setFlag)(void* record, int32_t n, bool on);
};

// One record as a JSON object of its fields, and back (false with a
// message in `error` when a field is missing or bad).
JsonValue* record_json(const RecordType& t, const void* r);
bool record_from_json(const RecordType& t, const JsonValue* o, void* r, std::string* error);

// The record type of a main table, or null (strings, indexes, buckets).
const RecordType* record_type(int32_t table);

// The JSON of a loaded .dnm; `compress` is the container's varint flag.
JsonValue* to_json(const STDnm* dnm, int32_t compress);

// A new .dnm (marked allocated, reference count 1) built from a
// description, with its .dnm path set to `path`; null with a message in
// `error` when the description does not fit. `compress` receives the
// description's varint flag (1 when absent).
STDnm* from_json(const JsonValue* description, const char* path, int32_t* compress,
                 std::string* error);

// Compact text of a value, for comparisons.
std::string text_of(const JsonValue* value);

}  // namespace dnmjson
