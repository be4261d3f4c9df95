// Runs the fatal paths of the encoded-name builder and the name simplifier,
// so the tests see the exit status and standard error from outside.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/startup/indgeninit.h"
#include "elf/dsmangle.h"
#include "elf/simplify_demangled.h"

#if defined(__SANITIZE_ADDRESS__)
#define PROBE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROBE_ASAN 1
#endif
#endif
#ifndef PROBE_ASAN
#define PROBE_ASAN 0
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  gen_init(argv[0], 0, 0);
  gen_set_program_name("prog");
  const std::string what = argv[1];
  if (what == "build-small") {
    // "v.f.a.c." needs 9 bytes.
    char buffer[8];
    dsmangle_build(buffer, 8, "v", "f", "a.c", nullptr, '.', 0);
    std::printf("returned\n");
    return 0;
  }
  if (what == "build-exact") {
    char buffer[9];
    std::printf("%s\n", dsmangle_build(buffer, 9, "v", "f", "a.c", nullptr, '.', 0));
    return 0;
  }
  if (what == "simplify-oom") {
    // Two clauses take the work-buffer path, sized by the capacity; the
    // allocator is kept below that size so the allocation fails.
#if !PROBE_ASAN
    // Under AddressSanitizer the test caps allocations through its options.
    rlimit limit{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
    static char out[4];
    int overflow = 0;
    uint32_t needed = 0;
    simplify_demangled_name("f(T1) [with T1=int] [with U1=long]", out, 0x7fffffff, &overflow,
                            &needed);
    std::printf("returned\n");
    return 0;
  }
  return 100;
}
