// Host-log entry points and the registration of loaded shared libraries.
#include "base/hostlog/qxrlog.h"

#include <cstdlib>
#include <cstring>

#include "platform/plat_module.h"

// Passes values, strings, printf-style text and scope marks on to the KAVRO functions, under the
// names the rest of the program calls. The forwarders add no checks, and the variadic forms pack
// their arguments into a va_list to join the same engine call as their va_list twins. Registration
// differs: it looks up two exported functions in a library by name, asks the first for a version
// and hands the second a table of addresses in this program.
QXRLogScope QXRLog_Stack = {"Stack", 0};

void* QXRLog_GetThreadContext() { return KAVRO_GetThreadContext(); }

void QXRLog_ReportValue32(const char* name, uint32_t value) { KAVRO_LogValue32(name, value); }
void QXRLog_ReportValue32B(const char* name, uint32_t value) { KAVRO_LogValue32B(name, value); }
void QXRLog_ReportValue64(const char* name, uint64_t value) { KAVRO_LogValue64(name, value); }
void QXRLog_ReportValue64B(const char* name, uint64_t value) { KAVRO_LogValue64B(name, value); }
void QXRLog_ReportFloat(const char* name, float value) { KAVRO_LogFloat(name, value); }
void QXRLog_ReportDouble(const char* name, double value) { KAVRO_LogDouble(name, value); }
void QXRLog_String(const char* name, const char* text) { KAVRO_LogString(name, text); }
void QXRLog_ReportValue32Ex(const char* name, uint32_t value) { KAVRO_LogValue32Ex(name, value); }
void QXRLog_ReportValue32BEx(const char* name, uint32_t value) { KAVRO_LogValue32BEx(name, value); }
void QXRLog_ReportValue64Ex(const char* name, uint64_t value) { KAVRO_LogValue64Ex(name, value); }
void QXRLog_ReportValue64BEx(const char* name, uint64_t value) { KAVRO_LogValue64BEx(name, value); }
void QXRLog_ReportFloatEx(const char* name, float value) { KAVRO_LogFloatEx(name, value); }
void QXRLog_ReportDoubleEx(const char* name, double value) { KAVRO_LogDoubleEx(name, value); }
void QXRLog_StringEx(const char* name, const char* text) { KAVRO_LogStringEx(name, text); }

void QXRLog_Direction(uint32_t channel_id, int32_t flag) { KAVRO_LogDirection(channel_id, flag); }

void QXRLog_VPrintf(const char* name, const char* format, va_list args) {
  KAVRO_LogVPrintf(name, format, args);
}

// C++ cannot pass a "..." list on to another function, so it goes through a va_list; va_start and
// va_end must pair up within this same function.
void QXRLog_Printf(const char* name, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  KAVRO_LogVPrintf(name, format, ap);
  va_end(ap);
}

void QXRLog_VPrintfEx(const char* name, const char* format, va_list args) {
  KAVRO_LogVPrintfEx(name, format, args);
}

void QXRLog_PrintfEx(const char* name, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  KAVRO_LogVPrintfEx(name, format, ap);
  va_end(ap);
}

void QXRLog_ScopeEnter(QXRLogScope* scope, const char* text) { KAVRO_ScopeEnter(scope, text); }

void QXRLog_ScopeEnterv(QXRLogScope* scope, const char* format, va_list args) {
  KAVRO_ScopeEnterv(scope, format, args);
}

void QXRLog_ScopeEnterf(QXRLogScope* scope, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  KAVRO_ScopeEnterv(scope, format, ap);
  va_end(ap);
}

void QXRLog_ScopeExit(QXRLogScope* scope) { KAVRO_ScopeExit(scope); }

void QXRLog_ScopeExitText(QXRLogScope* scope, const char* text) {
  KAVRO_ScopeExitText(scope, text);
}

void QXRLog_ScopeExitv(QXRLogScope* scope, const char* format, va_list args) {
  KAVRO_ScopeExitv(scope, format, args);
}

void QXRLog_ScopeExitf(QXRLogScope* scope, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  KAVRO_ScopeExitv(scope, format, ap);
  va_end(ap);
}

void QXRLog_RegisterSharedLibrary(void* module) { KAVRO_RegisterSharedLibrary(module); }
void QXRLog_DumpThreadRNEFile(const char* directory) { KAVRO_DumpThreadRNEFile(directory); }
void QXRLog_DumpAllRNEFiles(const char* directory) { KAVRO_DumpAllRNEFiles(directory); }
void QXRLog_SetDumpDirectory(const char* path) { KAVRO_SetDumpDirectory(path); }
void QXRLog_SetLogSize(uint32_t size) { KAVRO_SetLogSize(size); }

namespace {

// The last slot starts at byte 64 and holds 8 bytes, which gives 72.
constexpr size_t kRegistrationSize = 72;
constexpr uint8_t kOfferedVersion = 4;

// Writes the lowest byte first, whatever the host's byte order: 0x0102 becomes 02 01 followed by
// six zero bytes.
void put64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <typename T>
uint64_t address_of(T* p) {
  return reinterpret_cast<uint64_t>(p);
}

// Offered together with heap_free, so that blocks a library gets through the record can go back to
// the heap they came from.
void* zeroed_alloc(size_t count, size_t size) { return std::calloc(count, size); }
void heap_free(void* p) { std::free(p); }

}  // namespace

void KAVRO_RegisterSharedLibrary(void* module) {
  if (module == nullptr) return;
  using VersionFn = int32_t (*)();
  using CallbackFn = void (*)(const void* record);
  auto version_fn = reinterpret_cast<VersionFn>(
      plat::module_symbol(module, "KAVRO_GetSharedLibraryLoggingVersion"));
  if (version_fn == nullptr) return;
  int32_t version = version_fn();
  // A library that answers with a version outside 2 to 4 gets no callback at all. The record
  // states kOfferedVersion whichever accepted version was answered.
  if (version < 2 || version > 4) return;

  // The zero fill also settles the gaps between fields, such as bytes 1 to 7 and 49 to 55. The
  // record lives on this stack frame, so its address is good only until the callback returns.
  alignas(8) uint8_t record[kRegistrationSize] = {};
  record[0] = kOfferedVersion;
  put64(record + 8, address_of(&KAVRO_CreateThreadLog));
  put64(record + 16, address_of(&KAVRO_GetTlsInfo));
  // This slot takes the pointer the call returns, unlike its neighbours, which take the address of
  // a function.
  put64(record + 24, address_of(KAVRO_FunctionTraceFlag()));
  put64(record + 32, address_of(&heap_free));
  put64(record + 40, address_of(&zeroed_alloc));
  record[48] = 1;
  put64(record + 56, 0);  // no record writer is offered
  put64(record + 64, 0);
  auto callback = reinterpret_cast<CallbackFn>(
      plat::module_symbol(module, "KAVRO_SharedLibraryRegistrationCallbackV2"));
  // The callback export is optional; without it the library is left unregistered and nothing is
  // reported.
  if (callback != nullptr) callback(record);
}
