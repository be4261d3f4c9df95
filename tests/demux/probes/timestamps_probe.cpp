// Runs a timestamp-queue path as the program would, for the fatal exit.
//   timestamps_probe aperture   a primary pop of an empty queue after the
//                               look-ahead stopped at an aperture store
#include <cstring>

#include "demux/program/vantrel.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "aperture") == 0) {
    auto* primary = new Vantrel();
    DemuxCoreState core;
    TimestampQueue queue(&core);
    demux_aperture_abort = true;
    uint64_t t = 0;
    queue.pop(&t, nullptr, nullptr);
    delete primary;
    return 3;  // not reached: the pop is fatal
  }
  return 2;
}
