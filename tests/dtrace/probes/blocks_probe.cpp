// Runs one block-tracer path as the program would, for its fatal exits:
//   blocks_probe rising-pc          a PC above the previous one in a block
//   blocks_probe register-to        a stream started from a REG_TO record
//   blocks_probe snapshot-same-pc   a stream started from a snapshot whose
//                                   PC register holds the record's PC
//   blocks_probe complete-nothing   a resume point completed when none is
//                                   pending
#include <cstdint>
#include <cstring>
#include <vector>

#include "../block_world.h"
#include "demux/program/vantrel.h"
#include "dtrace/dt_decode.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  new Vantrel();
  blocktest::BlockWorld b("");
  TaskDTraceState* state = b.world.state();
  if (std::strcmp(cmd, "rising-pc") == 0) {
    xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC] = 1;
    checkPCOrder(state, 0x1004);
    checkPCOrder(state, 0x1008);
  } else if (std::strcmp(cmd, "register-to") == 0) {
    std::vector<uint8_t> r = b.registerRecord(RTRACE_TYPE_REG_TO, 0x1010, 0x1010, 0x1800);
    streamInitializationDTrace(b.world.core(), r.data());
  } else if (std::strcmp(cmd, "snapshot-same-pc") == 0) {
    std::vector<uint8_t> r = b.registerRecord(RTRACE_TYPE_REG_SNAPSHOT, 0x1010, 0x1010, 0x1800);
    streamInitializationDTrace(b.world.core(), r.data());
  } else if (std::strcmp(cmd, "complete-nothing") == 0) {
    completePendingRTraceRecord(state, 0x1000, 1);
  } else {
    return 2;
  }
  return 0;
}
