// The host log engine: per-thread ring buffers of binary records, the files
// they are written to, and the dump control. It uses the C heap and the
// operating system directly, never the allocation hooks or the message
// output, so it keeps working while those fail; every writer preserves the
// caller's errno.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// A named nesting level; the program's scopes are static with depth 0.
struct QXRLogScope {
  const char* name;
  int32_t depth;
};

// A thread's handle into its buffer: the address of byte 16 of its header.
using KavroContext = void*;

// Layout shared by the buffers in memory and the ".rne" files.
constexpr size_t KAVRO_HEADER_SIZE = 5816;
constexpr size_t KAVRO_CONTEXT_OFFSET = 16;
constexpr size_t KAVRO_PATH_MAX = 4096;
// Room behind the wrap limit for the largest record (a type-3 record and a
// scope record with a full name and text).
constexpr uint32_t KAVRO_HEADROOM = 16664;
constexpr uint32_t KAVRO_DEFAULT_SIZE = 10485760;
constexpr size_t KAVRO_NAME_MAX = 255;
constexpr size_t KAVRO_TEXT_MAX = 16383;

enum KavroRecordType : uint32_t {
  KAVRO_FUNC_ENTER = 1,
  KAVRO_FUNC_EXIT = 2,
  KAVRO_TIME_HIGH = 3,
  KAVRO_STRING = 4,
  KAVRO_STRING_EX = 5,
  KAVRO_VALUE32 = 6,
  KAVRO_VALUE32_EX = 7,
  KAVRO_VALUE32B = 8,
  KAVRO_VALUE32B_EX = 9,
  KAVRO_FLOAT = 10,
  KAVRO_FLOAT_EX = 11,
  KAVRO_VALUE64 = 12,
  KAVRO_VALUE64_EX = 13,
  KAVRO_VALUE64B = 14,
  KAVRO_VALUE64B_EX = 15,
  KAVRO_DOUBLE = 16,
  KAVRO_DOUBLE_EX = 17,
  KAVRO_SCOPE_ENTER = 18,
  KAVRO_SCOPE_EXIT = 19,
  KAVRO_DIRECTION_IN = 20,
  KAVRO_DIRECTION_OUT = 21,
};

// Buffers and records.
KavroContext KAVRO_GetThreadContext();
KavroContext KAVRO_CreateThreadLog();
KavroContext KAVRO_BeginRecord();
void KAVRO_WriteRecord(const char* name, const void* value, uint32_t type, int32_t depth);

void KAVRO_LogValue32(const char* name, uint32_t value);
void KAVRO_LogValue32B(const char* name, uint32_t value);
void KAVRO_LogFloat(const char* name, float value);
void KAVRO_LogValue64(const char* name, uint64_t value);
void KAVRO_LogValue64B(const char* name, uint64_t value);
void KAVRO_LogDouble(const char* name, double value);
void KAVRO_LogString(const char* name, const char* text);
void KAVRO_LogValue32Ex(const char* name, uint32_t value);
void KAVRO_LogValue32BEx(const char* name, uint32_t value);
void KAVRO_LogFloatEx(const char* name, float value);
void KAVRO_LogValue64Ex(const char* name, uint64_t value);
void KAVRO_LogValue64BEx(const char* name, uint64_t value);
void KAVRO_LogDoubleEx(const char* name, double value);
void KAVRO_LogStringEx(const char* name, const char* text);

void KAVRO_LogPrintf(const char* name, const char* format, ...);
void KAVRO_LogVPrintf(const char* name, const char* format, va_list args);
void KAVRO_LogPrintfEx(const char* name, const char* format, ...);
void KAVRO_LogVPrintfEx(const char* name, const char* format, va_list args);

void KAVRO_LogDirection(uint32_t channel_id, int32_t flag);

void KAVRO_ScopeEnter(QXRLogScope* scope, const char* text);
void KAVRO_ScopeEnterf(QXRLogScope* scope, const char* format, ...);
void KAVRO_ScopeEnterv(QXRLogScope* scope, const char* format, va_list args);
void KAVRO_ScopeExit(QXRLogScope* scope);
void KAVRO_ScopeExitText(QXRLogScope* scope, const char* text);
void KAVRO_ScopeExitf(QXRLogScope* scope, const char* format, ...);
void KAVRO_ScopeExitv(QXRLogScope* scope, const char* format, va_list args);
QXRLogScope* KAVRO_NewScope(const char* name);
void KAVRO_FreeScope(QXRLogScope* scope);

void KAVRO_LogFunctionEnter();
void KAVRO_LogFunctionExit();
void KAVRO_LogFunctionExitId(uint32_t value);

void KAVRO_SetLogSize(uint32_t size);
void KAVRO_TimeSync();
bool KAVRO_MapLogsEnabled();
void KAVRO_ThreadLogEnd(void* context);

// Where loaded libraries find a thread's context: the cell holding the
// per-thread slot and the function that reads a slot.
using KavroTlsGetFn = void* (*)(uint32_t slot);
uint32_t* KAVRO_GetTlsInfo(uint32_t** cell_out, KavroTlsGetFn* get_out);
// The process-wide function-trace flag byte.
uint8_t* KAVRO_FunctionTraceFlag();

// Buffer size that the next new buffer gets.
uint32_t KAVRO_GetLogSize();
// True once the process has made any buffer.
bool KAVRO_HasBuffers();
// The calling thread's context if it has one; creates nothing.
KavroContext KAVRO_PeekThreadContext();

// Files and dumps.
int32_t KAVRO_WriteRNEFile(const char* directory, KavroContext context, uint32_t process_id);
void KAVRO_SetDumpDirectory(const char* path);
void KAVRO_DumpThreadRNEFile(const char* directory);
void KAVRO_DumpAllRNEFiles(const char* directory);

// Registration of a loaded shared library (a dynamic-loader handle).
void KAVRO_RegisterSharedLibrary(void* module);
