// libFuzzer target: the .dbg reader (version, magic, header, directory,
// every table with the old aux format, the checks) over one input held in a
// memory stream, then the string decoder over every name read. A fatal exit
// of the library ends that input only.
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "symtab/dbg/st_dbg.h"

namespace {

std::jmp_buf g_end_of_input;

[[noreturn]] void end_input(int32_t) { std::longjmp(g_end_of_input, 1); }
void quiet(uint32_t, const char*, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool ready = [] {
    ST_InitDebugFlagNames();
    gen_message_hook = quiet;
    gen_exit_hook = end_input;
    return true;
  }();
  (void)ready;
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;
  if (setjmp(g_end_of_input) == 0) {
    STDbg* d = STDbg_ReadFile(nullptr, f, "fuzz.dbg", 0);
    if (d != nullptr) {
      // What the query side reads first: every name the checks let in.
      for (int32_t i = 0; i < d->symCount; ++i) {
        STDbg_StringFromISS(d, d->syms[i].useName);
        STDbg_StringFromISS(d, d->syms[i].mangledName);
      }
      for (int32_t i = 0; i < d->procCount; ++i) STDbg_StringFromISS(d, d->procs[i].useName);
      for (int32_t i = 0; i < d->fileCount; ++i) STDbg_StringFromISS(d, d->files[i].fullName);
      STDbg_DetachFrom(d);
    }
  }
  std::fclose(f);
  gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
  return 0;
}
