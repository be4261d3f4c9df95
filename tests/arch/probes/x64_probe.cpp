// Stops the x86-64 back end with its panic, with the trace streams open, so
// tests see the status, both output copies of the text and the finished
// outputs.
//   x64_probe DIR match65   a 65-byte sequence compare
//   x64_probe DIR float     the float size of a non-float instruction at 0x401000
#include <cstdio>
#include <cstring>

#include "arch/x64_blocks.h"
#include "arch/x86_decoder.h"
#include "base/files/genprog.h"
#include "base/messages/genout.h"
#include "demux/program/vantrel.h"
#include "dtrace/vantrel_dtrace.h"

namespace {

void traced_exit(int32_t code) {
  std::printf("exit hook %d\n", code);
  std::fflush(stdout);
  demuxExitHook(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  vantrelStartup(argv[0]);
  static Vantrel primary;
  if (!openDTraceOutput(argv[1], 1)) return 3;
  gen_exit_hook = traced_exit;
  if (std::strcmp(argv[2], "match65") == 0) {
    uint8_t bytes[65] = {};
    x64MatchBytes(nullptr, 0x401000, bytes, 65);
  } else if (std::strcmp(argv[2], "float") == 0) {
    instdesc d{};
    d.mnemonic = X86_MN_add;
    gadr_from_u64(&d.address, 0x401000);
    x64FloatOperandSize(&d);
  } else {
    return 2;
  }
  std::printf("returned\n");
  return 0;
}
