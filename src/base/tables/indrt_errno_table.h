// The target's error table behind INDRT_ErrnoName, indexed by number. A slot
// without a name is reported as an unknown number.
#pragma once
#include <cstdint>

struct IndrtErrnoEntry {
  const char* name;     // null: no entry
  const char* message;  // null for slots never described
};

extern const int32_t indrt_errno_count;  // slots, numbers 0 .. count - 1
extern const int32_t indrt_errno_named;  // slots with a name
extern const IndrtErrnoEntry indrt_errno_table[];
