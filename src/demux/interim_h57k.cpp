// Interim bodies of what the kernel-record code needs from units that have
// not landed: the debugger-break test of the RTrace code, the expansion of
// compressed register snapshots and the function entry/exit adjustment.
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

const uint8_t* expandRegSnapshot(const uint8_t* body, int32_t bodyWords, int32_t* outWords) {
  *outWords = bodyWords;
  return body;
}

bool feeAdjustAtKernelRecord(DemuxCoreState*, uint64_t, uint64_t) { return true; }
