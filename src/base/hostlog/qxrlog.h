// The program's entry points to the host log (its binary flight recorder):
// each forwards to the engine function of the same meaning (kavro_log.h).
#pragma once
#include <cstdarg>
#include <cstdint>

#include "base/hostlog/kavro_log.h"

// The one scope shared by the STP message functions, the log statistics and
// the loading of shared libraries; its depth is their current nesting.
extern QXRLogScope QXRLog_Stack;

void* QXRLog_GetThreadContext();

void QXRLog_ReportValue32(const char* name, uint32_t value);
void QXRLog_ReportValue32B(const char* name, uint32_t value);
void QXRLog_ReportValue64(const char* name, uint64_t value);
void QXRLog_ReportValue64B(const char* name, uint64_t value);
void QXRLog_ReportFloat(const char* name, float value);
void QXRLog_ReportDouble(const char* name, double value);
void QXRLog_String(const char* name, const char* text);
void QXRLog_ReportValue32Ex(const char* name, uint32_t value);
void QXRLog_ReportValue32BEx(const char* name, uint32_t value);
void QXRLog_ReportValue64Ex(const char* name, uint64_t value);
void QXRLog_ReportValue64BEx(const char* name, uint64_t value);
void QXRLog_ReportFloatEx(const char* name, float value);
void QXRLog_ReportDoubleEx(const char* name, double value);
void QXRLog_StringEx(const char* name, const char* text);

void QXRLog_Direction(uint32_t channel_id, int32_t flag);

void QXRLog_Printf(const char* name, const char* format, ...);
void QXRLog_VPrintf(const char* name, const char* format, va_list args);
void QXRLog_PrintfEx(const char* name, const char* format, ...);
void QXRLog_VPrintfEx(const char* name, const char* format, va_list args);

void QXRLog_ScopeEnter(QXRLogScope* scope, const char* text);
void QXRLog_ScopeEnterf(QXRLogScope* scope, const char* format, ...);
void QXRLog_ScopeEnterv(QXRLogScope* scope, const char* format, va_list args);
void QXRLog_ScopeExit(QXRLogScope* scope);
void QXRLog_ScopeExitText(QXRLogScope* scope, const char* text);
void QXRLog_ScopeExitf(QXRLogScope* scope, const char* format, ...);
void QXRLog_ScopeExitv(QXRLogScope* scope, const char* format, va_list args);

// Hands a loaded shared library (a dynamic-loader handle) the means to
// write into this program's per-thread buffers.
void QXRLog_RegisterSharedLibrary(void* module);

void QXRLog_DumpThreadRNEFile(const char* directory);
void QXRLog_DumpAllRNEFiles(const char* directory);
void QXRLog_SetDumpDirectory(const char* path);
void QXRLog_SetLogSize(uint32_t size);

// Dump control, set up once by gen_init.
void RNEDump_Setup();
// Exit handler: writes the calling thread's ".rne" file into the dump
// directory.
void RNEDump_DumpIfEnabled();
// The dump taken on a failure; *directory_out (when given) receives the
// directory written, or null when no dump was made.
void RNEDump_DoOnAbortDump(const char** directory_out, const char* reason);
