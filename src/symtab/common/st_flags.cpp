// The process-wide table of libst debug and configuration flags.
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/common/st_util.h"

// Keeps flag values and names in two parallel arrays indexed by flag number, filled on first use
// from the rows of the included table. The lookups and setters run that fill before they touch the
// arrays, so a default never overwrites a value set through them earlier. Setting by name or by
// switch text first resolves a number with ST_SetDebugFlagFName, then stores through
// ST_SetDebugFlagFNumber.
int32_t st_debug_flag_values[ST_NUM_DEBUG_FLAGS];
const char* st_debug_flag_names[ST_NUM_DEBUG_FLAGS];

namespace {

struct FlagRow {
  int32_t index;
  const char* name;
  int32_t value;
};

const FlagRow kRows[] = {
#define ST_FLAG_ROW(index, name, def) {index, name, def},
#include "symtab/common/st_flags_table.inc"
#undef ST_FLAG_ROW
};
// Checks the number of rows, not their indexes: each row needs its own index from 0 to 152,
// because the fill loop uses row.index unchecked.
static_assert(sizeof kRows / sizeof kRows[0] == ST_NUM_DEBUG_FLAGS);

bool g_initialised = false;

inline unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Stops at the first difference or at the end of `a`, then compares the two stopping bytes; "abc"
// against "ABCD" ends on 0 against 'd' and is unequal.
bool equal_ignoring_case(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && fold(*x) == fold(*y)) ++x, ++y;
  return fold(*x) == fold(*y);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

int32_t ST_InitDebugFlagNames() {
  if (g_initialised) return 0;
  // Set before the work, so a call made during the fill returns at once instead of recursing.
  g_initialised = true;
  ST_InitMemoryResidentStringBits();
  for (const FlagRow& row : kRows) {
    st_debug_flag_names[row.index] = row.name;
    st_debug_flag_values[row.index] = row.value;
  }
  return 0;
}

int32_t ST_SetDebugFlagFName(const char* name) {
  ST_InitDebugFlagNames();
  if (name != nullptr && *name != '\0') {
    // Digits followed only by white space name a flag by number.
    const char* p = name;
    int64_t number = 0;
    while (*p >= '0' && *p <= '9') {
      // Accumulation stops once the number is past the flag count, so a long digit string cannot
      // overflow and is still out of range: "99999" stays at 999.
      if (number <= ST_NUM_DEBUG_FLAGS) number = number * 10 + (*p - '0');
      ++p;
    }
    // "12 " gives flag 12, while "12ab" falls through to the search by name.
    if (p != name) {
      while (is_blank(*p)) ++p;
      if (*p == '\0') {
        if (number < ST_NUM_DEBUG_FLAGS) return static_cast<int32_t>(number);
        ST_Error("[ST_SetDebugFlagFName]: no such debug flag (\"%s\")", name);
        return -1;
      }
    }
    for (int32_t i = 0; i < ST_NUM_DEBUG_FLAGS; ++i) {
      const char* n = st_debug_flag_names[i];
      if (n != nullptr && equal_ignoring_case(n, name)) return i;
    }
  }
  ST_Error("[ST_SetDebugFlagFName]: no such debug flag (\"%s\")", name != nullptr ? name : "NULL");
  return -1;
}

int32_t ST_SetDebugFlagFNumber(int32_t number, int32_t value) {
  ST_InitDebugFlagNames();
  if (number < 0 || number >= ST_NUM_DEBUG_FLAGS) {
    ST_Error("[ST_SetDebugFlagFNumber]: bad debug flag number (%d)", number);
    return -1;
  }
  st_debug_flag_values[number] = value;
  return 0;
}

int32_t ST_SetDebugFlagByName(const char* name, int32_t value) {
  int32_t number = ST_SetDebugFlagFName(name);
  if (number < 0) return -1;
  return ST_SetDebugFlagFNumber(number, value);
}

// Returns 0 when a flag was set, -1 for an unknown flag and 1 when the text is not a flag switch.
// The leading letter is case-sensitive, though the flag name after it is not.
int32_t ST_SetDebugFlagFromSwitch(const char* text) {
  ST_InitDebugFlagNames();
  if (text == nullptr || *text == '\0') return 1;
  if (text[0] == 'X') return ST_SetDebugFlagByName(text + 1, 1);
  if (text[0] == 'Z') return ST_SetDebugFlagByName(text + 1, 0);
  return 1;
}

int32_t STConfig_GetOption(int32_t number) {
  ST_InitDebugFlagNames();
  if (number < 0 || number >= ST_NUM_DEBUG_FLAGS) {
    ST_Error("[STConfig_GetOption]: bad debug flag number (%d)", number);
    // A bad number reads the same as a flag that is off.
    return 0;
  }
  return st_debug_flag_values[number];
}

const char* STConfig_GetOptionName(int32_t number) {
  ST_InitDebugFlagNames();
  if (number < 0 || number >= ST_NUM_DEBUG_FLAGS) {
    ST_Error("[STConfig_GetOption]: bad debug flag number (%d)", number);
    return nullptr;
  }
  return st_debug_flag_names[number];
}

int32_t STConfig_UseCompression() { return STConfig_GetOption(STFLAG_compress) != 0; }
int32_t STConfig_UseDescriptors() { return STConfig_GetOption(STFLAG_useDescriptors) != 0; }
