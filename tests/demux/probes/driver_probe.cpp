// Runs one path of the demux run that ends the process, for the tests.
//   driver_probe no-kernel        a description without a kernel address
//                                 space
//   driver_probe task-unknown-as  a described task in an address space the
//                                 description does not have
#include <cstring>

#include "base/strings/genstr.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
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
  demux_target_state = new DemuxTargetState();
  DemuxTargetState* state = demux_target_state;
  if (std::strcmp(argv[1], "no-kernel") == 0) {
    state->allocate(0, 1, 0);
    state->address_spaces[0].aid = 0x20;
    state->address_spaces[0].name = gen_strdup("app");
    v->createKernelAddressSpace();
  } else if (std::strcmp(argv[1], "task-unknown-as") == 0) {
    state->allocate(1, 1, 0);
    state->address_spaces[0].aid = 2;
    state->address_spaces[0].kernel = true;
    state->tasks[0].tid = 0x1234;
    state->tasks[0].aid = 0x77;
    state->tasks[0].name = gen_strdup("t");
    v->createEntitiesAndCores();
  } else {
    return 2;
  }
  return 0;
}
