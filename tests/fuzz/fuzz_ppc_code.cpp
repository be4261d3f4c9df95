// The PowerPC back end over arbitrary code bytes (code_backend.h).
#include "code_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_code::run(data, size, ta_dt_arch_ppc_init);
}
