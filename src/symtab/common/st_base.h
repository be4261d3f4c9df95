// The base of the symbol-table library (libst): its message printers, the
// process-wide table of debug and configuration flags, the checked integer
// narrowings and the checked record access that every lookup follows.
#pragma once
#include <cstdint>

// The library's scalar types: table indexes (-1 for none), table element
// counts and file times are all 32 bits wide.
using STIndex = int32_t;
using STTableSize = int32_t;
using STTime = int32_t;

// --- message printers: "<libst>: " + format, through the message hook ---
void ST_Fatal(const char* format, ...);       // level 2, then the exit hook with 1
void ST_Error(const char* format, ...);       // level 3
void ST_ErrorErrno(const char* format, ...);  // level 103: errno text appended
void ST_Warning(const char* format, ...);     // level 4
void ST_Warning2(const char* format, ...);    // level 4
void ST_Info(const char* format, ...);        // level 5
// Level 4 with "<libst>: unimplemented: " in front; a null format prints the
// plain "libst: unimplemented functionality" warning.
void ST_Unimplemented(const char* format, ...);

// --- debug and configuration flags ---
enum : int32_t { ST_NUM_DEBUG_FLAGS = 153 };

// Read directly by the code that depends on a flag (non-zero is on); all zero
// until the table is initialised by the first flag operation.
extern int32_t st_debug_flag_values[ST_NUM_DEBUG_FLAGS];
extern const char* st_debug_flag_names[ST_NUM_DEBUG_FLAGS];

// Flag numbers by name, for the readers.
enum STDebugFlag : int32_t {
#define ST_FLAG_ROW(index, name, def)
#define ST_FLAG_ENUM(name, index) STFLAG_##name = index,
#include "symtab/common/st_flags_table.inc"
#undef ST_FLAG_ENUM
#undef ST_FLAG_ROW
};

// True when the flag is on; reads the table as it stands (0 before it is
// initialised).
inline bool ST_FlagOn(int32_t number) { return st_debug_flag_values[number] != 0; }

int32_t ST_InitDebugFlagNames();
int32_t ST_SetDebugFlagFName(const char* name);
int32_t ST_SetDebugFlagFNumber(int32_t number, int32_t value);
int32_t ST_SetDebugFlagByName(const char* name, int32_t value);
int32_t ST_SetDebugFlagFromSwitch(const char* text);
int32_t STConfig_GetOption(int32_t number);
const char* STConfig_GetOptionName(int32_t number);
int32_t STConfig_UseCompression();
int32_t STConfig_UseDescriptors();

// --- checked narrowings: warn under flag warnOnIntInfoLost, narrow anyway ---
int32_t ST_Int32FromInt64(int64_t value);
STIndex ST_IndexFromInt64(int64_t value);
STTableSize ST_TableSizeFromInt64(int64_t value);
STTime ST_TimeFromTimeT(int64_t value);
uint32_t ST_UInt32FromUInt64(uint64_t value);
uint8_t ST_UInt8FromUInt64(uint64_t value);
int16_t ST_Int16FromInt64(int64_t value);
int32_t ST_LongFromInt64(int64_t value);     // the library's `long`
uint32_t ST_ULongFromUInt64(uint64_t value);  // the library's `ulong`
// The library's `long` is 32 bits wide, so these never change a value.
int32_t ST_IntFromLong(int32_t value);
STIndex ST_IndexFromLong(int32_t value);
STTime ST_TimeFromLong(int32_t value);

// --- checked record access ---
// The record `index` of an array of `count` records of `size` bytes. -1 gives
// null silently; any other index outside the table (compared unsigned) is
// reported at error level with `bad_index_format` (which takes the index as
// its one %d argument) and gives null.
void* ST_CheckedRecord(const void* array, int32_t count, int32_t index, int32_t size,
                       const char* bad_index_format);
