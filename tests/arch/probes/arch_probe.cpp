// Runs the CPU tables and the operations table as the program would, for
// tests that need a real process: files below an installation directory,
// fatal exits and their statuses.
//   arch_probe INSTALL_DIR query A:P...       core number and core processor
//   arch_probe INSTALL_DIR late A:P SRC DST A:P  query, move a file in, query
//   arch_probe INSTALL_DIR lookup-arch A      the architecture's state
//   arch_probe INSTALL_DIR generic-stub NAME  a stub of the generic back end
// INSTALL_DIR stands for the directory of the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arch/cpumapping.h"
#include "arch/ta_dt_arch.h"
#include "base/files/genprog.h"
#include "base/messages/genout.h"
#include "demux/vantrel.h"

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
