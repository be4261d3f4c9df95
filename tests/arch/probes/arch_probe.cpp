// Runs the CPU tables and the operations table as the program would, for
// tests that need a real process: files below an installation directory,
// fatal exits and their statuses.
//   arch_probe INSTALL_DIR query A:P...       core number and core processor
//   arch_probe INSTALL_DIR late A:P SRC DST A:P  query, move a file in, query
//   arch_probe INSTALL_DIR lookup-arch A      the architecture's state
//   arch_probe INSTALL_DIR generic-stub NAME  a stub of the generic back end
//   arch_probe DIR arm-panic OP WORD...       an ARM back-end operation on the
//                                             words (decimal) at 0x10000, with
//                                             the trace streams open in DIR
// INSTALL_DIR stands for the directory of the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arch/cpumapping.h"
#include "arch/ta_dt_arch.h"
#include "base/files/genprog.h"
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

void query(const char* spec) {
  int32_t arch = std::atoi(spec);
  const char* colon = std::strchr(spec, ':');
  int32_t proc = colon != nullptr ? std::atoi(colon + 1) : 0;
  std::printf("%s -> %d/%d\n", spec, get_core_num_for_proc(arch, proc),
              get_core_proc_for_proc(arch, proc));
  std::fflush(stdout);
}

void traced_exit(int32_t code) {
  std::printf("exit hook %d\n", code);
  std::fflush(stdout);
  demuxExitHook(code);
}

DemuxELFInfo* arm_image = nullptr;

int arm_panic(const char* dir, const char* op, int count, char** words) {
  static Vantrel primary;
  if (!openDTraceOutput(dir, 1)) return 3;
  std::string path = std::string(dir) + "/text";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 3;
  for (int i = 0; i < count; ++i) {
    uint32_t w = static_cast<uint32_t>(std::strtoul(words[i], nullptr, 10));
    uint8_t bytes[4] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                        static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)};
    std::fwrite(bytes, 1, 4, f);
  }
  std::fclose(f);
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  arm_image = new DemuxELFInfo("/nowhere/armprobe", false);
  arm_image->addTextRange(0x10000, 0x10000 + 4 * static_cast<uint64_t>(count), 0, path.c_str());
  demux_target_big_endian = 0;
  dtrace_as_access.image = [](DemuxAddressSpace*) { return arm_image; };
  DemuxAddressSpace* as = reinterpret_cast<DemuxAddressSpace*>(arm_image);
  dt_current_as = as;
  ta_dt_arch_arm_init();
  gen_exit_hook = traced_exit;
  int32_t width = 0;
  uint32_t index = 0;
  if (std::strcmp(op, "IsStore") == 0)
    dt_arch_ops->IsStore(0x10000);
  else if (std::strcmp(op, "Fragmented") == 0)
    dt_arch_ops->FragmentedStoreInstrumentationInternal_(0x10000, &width, nullptr, 2);
  else if (std::strcmp(op, "IsBranch") == 0)
    dt_arch_ops->IsBranch(as, 0x10000);
  else if (std::strcmp(op, "GetVolatileDestinationRegister") == 0)
    dt_arch_ops->GetVolatileDestinationRegister(as, 0x10000);
  else if (std::strcmp(op, "GetRegIndex") == 0)
    dt_arch_ops->GetRegIndex(1, 0, 3, &index);
  else if (std::strcmp(op, "InstrumentationSequenceEnd") == 0)
    dt_arch_ops->InstrumentationSequenceEnd(as, 0x10004);
  else if (std::strcmp(op, "StorePreimageIsSegmented") == 0)
    dt_arch_ops->StorePreimageIsSegmented(4, as, 0x10000, &index);
  std::printf("returned\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  vantrelStartup(argv[0]);
  gen_setprogdir(argv[1]);
  const char* cmd = argv[2];
  if (std::strcmp(cmd, "query") == 0) {
    for (int i = 3; i < argc; ++i) query(argv[i]);
    return 0;
  }
  if (std::strcmp(cmd, "late") == 0 && argc == 7) {
    query(argv[3]);
    if (std::rename(argv[4], argv[5]) != 0) return 3;
    query(argv[6]);
    return 0;
  }
  if (std::strcmp(cmd, "lookup-arch") == 0 && argc == 4) {
    std::printf("%s\n", cpumapping_arch_data(std::atoi(argv[3]))->dir);
    return 0;
  }
  if (std::strcmp(cmd, "arm-panic") == 0 && argc >= 4)
    return arm_panic(argv[1], argv[3], argc - 4, argv + 4);
  if (std::strcmp(cmd, "generic-stub") == 0 && argc == 4) {
    gen_exit_hook = traced_exit;
    ta_dt_arch_generic_init();
    uint64_t start = 0;
    if (std::strcmp(argv[3], "DetectBasicBlockPrologue") == 0)
      dt_arch_ops->DetectBasicBlockPrologue(0x1000, &start);
    else if (std::strcmp(argv[3], "CountInstructions") == 0)
      dt_arch_ops->CountInstructions(nullptr, 0x1000, 0x1010);
    else if (std::strcmp(argv[3], "StorePreimageIsSegmented") == 0)
      dt_arch_ops->StorePreimageIsSegmented(4, nullptr, 0x1000, nullptr);
    std::printf("returned\n");
    return 0;
  }
  return 2;
}
