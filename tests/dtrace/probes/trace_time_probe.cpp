// A timestamp on a core that runs no task, as the kernel records give it:
//   trace_time_probe COUNT     the timestamp's instruction count
// A positive count cannot belong to any task: the process ends.
#include <cstdint>
#include <cstdlib>

#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "dtrace/dt_decode.h"

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  demux_address_bytes = 4;
  demux_dtrace_word_size = 4;
  DemuxCoreState core;
  const auto count = static_cast<int32_t>(std::strtol(argv[1], nullptr, 0));
  recordDTraceTimestamp(&core, 0x1000, 0x500, count, true, 416);
  return 0;
}
