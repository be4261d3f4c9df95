// A .dbg as JSON, in the form of the .dnm descriptions:
//
//   {"compress": 1,
//    "header": {"magic": "...", "version": 36, "addressMode": 2, ...},
//    "directory": {"6": [secondSize, attr1, attr2], ...},
//    "tables": {"0": ["", "main", ...], "3": [{"useName": 1, ...}], "5": [261, ...], ...}}
//
// Strings (table 0) are the NUL-terminated texts one after another; names
// are offsets into them. Addresses and 64-bit unsigned values are hex texts;
// proc flags are one number, bit 8 * (byte - 1) + bit; the bucket heads,
// copy-forward links, include references, aux-index map, aux types and aux
// words are lists of numbers. Empty tables are left out.
#pragma once
#include <cstdint>
#include <string>

#include "stgen/dnm_json.h"
#include "symtab/dbg/st_dbg.h"
#include "util/json/json.h"

namespace dbgjson {

// The JSON of a loaded .dbg; `compress` is the container's varint flag.
JsonValue* to_json(STDbg* dbg, int32_t compress);

// A new .dbg (marked allocated, reference count 1) built from a
// description; null with a message in `error` when it does not fit.
STDbg* from_json(const JsonValue* description, int32_t* compress, std::string* error);

}  // namespace dbgjson
