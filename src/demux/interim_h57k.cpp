// Interim body of what the kernel-record code needs from the RTrace code
// until it lands: the debugger-break test.
#include <cstdint>

#include "demux/demux_core_state.h"
#include "demux/demux_elf_info.h"
#include "demux/vantrel_params.h"
#include "demux/vantrel_run_types.h"
#include "dtrace/dt_decode.h"

bool isNotDebugBreakPC(DemuxCoreState* core, uint64_t pc) {
  if (demux_cpu_major != 4 || core == nullptr || core->current_task == nullptr) return true;
  DemuxAddressSpace* as = core->current_task->addressSpace;
  if (as == nullptr || as->elfInfo == nullptr) return true;
  return pc != as->elfInfo->debugBreakAddress;
}
