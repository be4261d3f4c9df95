// Runs one x86-64 back-end operation that stops the process, with the trace
// streams open in DIR, as the program would meet it during a demux.
//   x64_ops_probe DIR OP
// The code is an assembled snippet served as an executable's text at
// 0x400000. The exit hook reports "exit hook N" on standard output before
// finishing the outputs.
#include <cstdio>
#include <cstring>
#include <string>

#include "arch/ta_dt_arch.h"
#include "base/messages/genout.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

#include "../../support/x64_snippets.inc"

constexpr uint64_t kBase = 0x400000;

void traced_exit(int32_t code) {
  std::printf("exit hook %d\n", code);
  std::fflush(stdout);
  demuxExitHook(code);
}

DemuxELFInfo* image = nullptr;

template <size_t N>
bool serve(const char* dir, const uint8_t (&bytes)[N]) {
  std::string path = std::string(dir) + "/text";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes, 1, N, f) == N;
  if (std::fclose(f) != 0 || !ok) return false;
  image = new DemuxELFInfo("/nowhere/x64probe", false);
  image->addTextRange(kBase, kBase + N, 0, path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  vantrelStartup(argv[0]);
  static Vantrel primary;
  const char* dir = argv[1];
  const std::string op = argv[2];
  if (!openDTraceOutput(dir, 1)) return 3;
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  const bool deferred = op == "NextPCInsideLast";
  if (!(deferred ? serve(dir, kStoreAndBranchBytes) : serve(dir, kSinglesBytes))) return 3;
  demux_target_big_endian = 0;
  dtrace_as_access.image = [](DemuxAddressSpace*) { return image; };
  DemuxAddressSpace* as = reinterpret_cast<DemuxAddressSpace*>(image);
  dt_current_as = as;
  ta_dt_arch_x64_init();
  gen_exit_hook = traced_exit;
  uint32_t index = 0;
  if (op == "GetRegIndex31") {
    dt_arch_ops->GetRegIndex(31, 0, 0, &index);
  } else if (op == "GetRegIndexHalf4") {
    dt_arch_ops->GetRegIndex(20, 4, 0, &index);
  } else if (op == "GetConditionalStoreDest") {
    dt_arch_ops->GetConditionalStoreDest(as, kBase + 32);  // mov %rax,%rbx
  } else if (op == "GetVolatileDestinationRegisterStore") {
    dt_arch_ops->GetVolatileDestinationRegister(as, kBase + 35);  // fxsave
  } else if (op == "GetVolatileDestinationRegisterNone") {
    dt_arch_ops->GetVolatileDestinationRegister(as, kBase + 33);  // inside the move
  } else if (op == "NextPCInsideLast") {
    dt_arch_ops->NextPC(kBase + 33);  // inside the block's closing call
  } else if (op == "EndOfBasicBlockMidInstruction") {
    dt_arch_ops->EndOfBasicBlock(kBase, kBase + 18);
  } else {
    return 2;
  }
  std::printf("returned\n");
  return 0;
}
