// Symbol names: split as encoded local names, then each part and the whole
// text demangled and the result simplified, every buffer retried once at the
// size that was reported to be enough.
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf/demangle.h"
#include "elf/dsmangle.h"
#include "elf/simplify_demangled.h"
#include "harness.h"

namespace {

// Demangles name, growing the buffer once to the size reported as needed.
std::string demangled(const char* name) {
  std::vector<char> out(256);
  int error = 0, overflow = 0;
  uint64_t needed = 0;
  demangle(name, out.data(), out.size(), &error, &overflow, &needed);
  if (overflow && needed > out.size() && needed <= (uint64_t{1} << 22)) {
    out.resize(needed);
    demangle(name, out.data(), out.size(), &error, &overflow, &needed);
    if (overflow) std::abort();  // the reported size must be enough
  }
  return error ? std::string(name) : std::string(out.data());
}

void simplified(const std::string& text) {
  std::vector<char> out(256);
  int overflow = 0;
  uint32_t needed = 0;
  simplify_demangled_name(text.c_str(), out.data(), static_cast<uint32_t>(out.size()), &overflow,
                          &needed);
  if (overflow && needed > out.size() && needed <= (1u << 22)) {
    out.resize(needed);
    simplify_demangled_name(text.c_str(), out.data(), static_cast<uint32_t>(out.size()), &overflow,
                            &needed);
    if (overflow) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  fuzz::guarded([&] {
    char *name = nullptr, *scope = nullptr, *file = nullptr, *extra = nullptr;
    if (dsmangle_split(text.c_str(), &name, &scope, &file, &extra, '.') == 1 && name != nullptr)
      simplified(demangled(name));
    gen_free_hook(name);
    gen_free_hook(scope);
    gen_free_hook(file);
    gen_free_hook(extra);
    simplified(demangled(text.c_str()));
  });
  return 0;
}
