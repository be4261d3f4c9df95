// Runs one of the x86 decoder's internal-inconsistency paths named on the
// command line, so the tests can check the exit status and message.
#include <cstdlib>
#include <cstring>

#include "arch/x86_decoder.h"
#include "arch/x86_decoder_internal.h"
#include "base/startup/indgeninit.h"

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  gen_init(argv[0], 0, 0);
  const char* what = argv[1];
  int32_t value = std::atoi(argv[2]);
  instdesc d{};
  if (std::strcmp(what, "form") == 0) {
    // A row whose form has no rule.
    d.mode = 64;
    d.form = value;
    x86_decodeOperands(&d);
    return 0;
  }
  if (std::strcmp(what, "nfd2nfc") == 0) return nfd2nfc(value) == 0 ? 0 : 1;
  if (std::strcmp(what, "regset") == 0) {
    d.regSet = value;
    return getRegNum(&d, 1, false);
  }
  if (std::strcmp(what, "operand") == 0) {
    InstOperand o{};
    o.mode = value;
    o.size = 32;
    char text[64];
    return d.prt_operand(&o, text, sizeof text);
  }
  if (std::strcmp(what, "imm-size") == 0) {
    InstOperand o{};
    o.mode = X86_OPD_IMM;
    o.size = static_cast<uint16_t>(value);
    char text[64];
    return d.prt_operand(&o, text, sizeof text);
  }
  return 101;
}
