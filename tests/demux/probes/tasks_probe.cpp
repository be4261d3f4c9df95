// Runs one task or address-space path that ends the process, for the tests.
//   tasks_probe unique-exhausted N   a repeated id when N and the 32-bit top
//                                    are both used
//   tasks_probe task-limit 0|1       makes tasks until 10,000 or the end,
//                                    with the switch VantrelTaskLimit as given
//   tasks_probe task-twice | as-twice | as-unknown | dispatch-unknown |
//               created-dispatched
//   tasks_probe load-library DIR EXE loads EXE's address space through the
//                                    symbol-search library from DIR, then a
//                                    second one of the same image
//                                    (TASKS_PROBE_REPLAY set: as in replay)
//   tasks_probe load-direct - EXE    the same without the library
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

class SilentIO : public VantrelIO {
 public:
  void requestMemory(uint64_t, uint32_t, VantrelMemRange) override {}
  void waitForMemory(VantrelMemRequest*) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  vantrelStartup(argv[0]);
  xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
  xswitch_values[XSW_VantrelIgnoresEntitiesInInfoListFile] = 0;
  SilentIO io;
  Vantrel* v = io.vantrel();
  const char* mode = argv[1];
  if (std::strcmp(mode, "unique-exhausted") == 0 && argc == 3) {
    SplayMap<uint64_t> used;
    used.insertUnique({std::strtoull(argv[2], nullptr, 0)});
    used.insertUnique({0xfffffff0ull});
    used.insertUnique({5});
    makeUniqueId(used, 5);
  } else if (std::strcmp(mode, "task-limit") == 0 && argc == 3) {
    xswitch_values[XSW_VantrelTaskLimit] = std::atoi(argv[2]) != 0 ? 1 : 0;
    DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x100000, 3, "as", 1, false);
    int32_t made = 0;
    for (uint64_t tid = 1; tid <= 10000; ++tid) {
      if (tid == 10000) {
        std::printf("made %d\n", made);
        std::fflush(stdout);
      }
      v->handleTaskDestruction(tid, 0, as, "t", 0);
      v->handleTaskCreation(tid);
      ++made;
    }
    std::printf("made %d\n", made);
    return 0;
  } else if (std::strcmp(mode, "task-twice") == 0) {
    v->handleTaskDestruction(7, 1, nullptr, "t", 0);
    v->handleTaskDestruction(7, 2, nullptr, "t", 0);
  } else if (std::strcmp(mode, "as-twice") == 0) {
    v->handleAddressSpaceDestruction(0x40, 3, "a", 1, false);
    v->handleAddressSpaceDestruction(0x40, 4, "b", 1, false);
  } else if (std::strcmp(mode, "as-unknown") == 0) {
    v->handleAddressSpaceCreation(0x41);
  } else if (std::strcmp(mode, "dispatch-unknown") == 0) {
    DemuxCoreState core;
    core.handleDispatchFrom(9, 0);
  } else if (std::strcmp(mode, "created-dispatched") == 0) {
    DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "a", 1, false);
    v->handleTaskDestruction(7, 1, as, "t", 0);
    DemuxCoreState core;
    core.handleDispatchFrom(7, 0);
    v->handleTaskCreation(7);
  } else if ((std::strcmp(mode, "load-library") == 0 || std::strcmp(mode, "load-direct") == 0) &&
             argc == 4) {
    // Direct loading must not need the library: its directory is then empty.
    const bool direct = std::strcmp(mode, "load-direct") == 0;
    // In replay the library comes from beside the program, whatever the
    // description says.
    demux_replay_mode = std::getenv("TASKS_PROBE_REPLAY") != nullptr;
    xswitch_values[XSW_UseDNMSearchSharedObject] = direct ? 0 : 1;
    demux_target_state = new DemuxTargetState();
    demux_target_state->IDE_install_dir = gen_strdup(direct ? "" : argv[2]);
    DemuxAddressSpace* as = v->handleAddressSpaceDestruction(0x40, 3, "a", 1, false);
    as->executablePath = gen_strdup(argv[3]);
    const bool first = as->init();
    std::printf(first ? "returned true\n" : "returned false\n");
    if (first) {
      // A second address space of the same image shares what the first loaded.
      DemuxAddressSpace* again = v->handleAddressSpaceDestruction(0x41, 4, "b", 1, false);
      again->executablePath = gen_strdup(argv[3]);
      const bool second = again->init();
      std::printf("second %s, shared %s, users %d\n", second ? "true" : "false",
                  again->elfInfo == as->elfInfo ? "yes" : "no",
                  as->elfInfo != nullptr ? as->elfInfo->useCount : -1);
    }
    return 0;
  } else {
    return 2;
  }
  std::printf("returned\n");
  return 0;
}
