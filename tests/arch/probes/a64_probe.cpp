// Asks the AArch64 back end a question whose answer is an assertion, so the
// tests can see the text and the exit through the exit hook.
//   a64_probe DIR movn       control word loaded by movn
//   a64_probe DIR movz-w     control word loaded by a 32-bit movz
//   a64_probe DIR snapshot   atomic sequence storing xzr as its first value
//   a64_probe DIR width      fragmented store of a width without a record size
// DIR is a scratch directory for the code file.
#include <cstdio>
#include <cstring>

#include "../a64_code.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/program/vantrel.h"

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
  gen_exit_hook = traced_exit;
  const char* cmd = argv[2];
  const uint32_t store21 = 0xF8008E75;  // str x21, [x19, #8]!
  if (std::strcmp(cmd, "movn") == 0 || std::strcmp(cmd, "movz-w") == 0) {
    uint32_t load = cmd[3] == 'n' ? 0x92800075 : 0x52802815;
    a64test::Code code(argv[1], 0x10000, {load, store21});
    std::printf("%u\n", dt_arch_ops->DetectControlWordInstrumentation(code.at(1)));
    return 0;
  }
  if (std::strcmp(cmd, "snapshot") == 0) {
    a64test::Code code(argv[1], 0x10000,
                       {0xD53BE035, 0xC8037C41, 0xF8008E75, 0xF8008E7F, 0xF8008E60, 0xF8008E60,
                        0xF8008E61, 0x10FFFF35, 0xF8008E75, 0xD2802DB5, 0xF8008E75});
    int32_t reg1 = 0;
    DTAtomicOuts outs{};
    outs.source_reg1 = &reg1;
    bool found = dt_arch_ops->DetectAtomicInstrumentation(code.at(10), &outs);
    std::printf("%d %d\n", found, reg1);
    return 0;
  }
  if (std::strcmp(cmd, "width") == 0) {
    // st3 {v0.s, v1.s, v2.s}[0] stores 12 bytes, a width no record has.
    a64test::Code code(argv[1], 0x10000, {0xF8008E61, 0x0D00A000});
    int32_t width = 0;
    std::printf("%d\n", dt_arch_ops->FragmentedStoreInstrumentationInternal_(code.at(0), &width,
                                                                              nullptr, 2));
    return 0;
  }
  return 2;
}
