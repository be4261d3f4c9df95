// The one place that knows what a run leaves behind in the process: every
// accepted Init starts its set-up from what a fresh process starts from.
#include <vector>

#include "arch/x64_blocks.h"
#include "demux/images/demux_elf_info.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_regsnap.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_profiler.h"
#include "history/hvs_output.h"
#include "history/kavro_decoder.h"
#include "switches/xswitch.h"

namespace {

// A switch a set-up changed for its own run, and the value it had before.
struct RunSwitch {
  int32_t index;
  uint8_t before;
  uint8_t set;
};

// Reachable until the process ends (never torn down by exit).
std::vector<RunSwitch>& runSwitches() {
  static auto* list = new std::vector<RunSwitch>();
  return *list;
}

}  // namespace

void demuxSetRunSwitch(int32_t index, uint8_t value) {
  runSwitches().push_back({index, xswitch_values[index], value});
  xswitch_values[index] = value;
}

void demuxNoteRunSwitch(int32_t index, uint8_t before) {
  if (xswitch_values[index] != before)
    runSwitches().push_back({index, before, xswitch_values[index]});
}

void Vantrel::resetRunFields() {
  currentTime = 0;
  dispatchSeen = false;
  entityInfoComplete = false;
  stop = false;
  dtraceAddressSpaceCount = 0;
  taskCount = 0;
  timestampLowerBound = 0;
  decodingCore = nullptr;
  dtraceSwitchCore = nullptr;
}

void demuxResetProcessState() {
  // Both instances as their constructor leaves them: no entities, no
  // dispatch seen.
  for (Vantrel* v : {vantrel_lookahead_instance, vantrel_primary_instance}) {
    if (v == nullptr) continue;
    CurrentInstanceScope scope(v);
    v->clearEntities();
    v->resetRunFields();
  }
  // The address spaces it could name are gone.
  dt_current_as = nullptr;

  // The switches a set-up turned off held for its run only; a value the
  // IDE has set since stays. Put back newest first.
  std::vector<RunSwitch>& switches = runSwitches();
  for (auto it = switches.rbegin(); it != switches.rend(); ++it)
    if (xswitch_values[it->index] == it->set) xswitch_values[it->index] = it->before;
  switches.clear();

  // The history: an output never run is closed, the converter with its
  // entities and decoders released, then the program tables the decoders
  // shared, the names the log defined and the pending console text.
  resetHvsOutput();
  Kavro_ResetProcessTables();

  // Trace side: the store queue, the profiler (profiles, prototypes, times
  // and directory), the x86-64 blocks cached per address space and the
  // block starts cached per address-space id (the next run's address
  // spaces take the same ids, their code may have been rebuilt).
  storeQueueClear();
  profilerReset();
  x64ReleaseDecodeCache();
  dt_ReleaseBlockStarts();

  // The executables are read again as they are now.
  forgetDemuxELFInfos();

  // Register snapshot layouts are read from the target: this set-up's may
  // lie where the last one's did and differ.
  regSnapshotForgetLayouts();

  // The timing adjustment's figures are the run's own, and so is the
  // operation the kernel-record log compares the next atomic one with.
  resetTimingAdjustment();
  forgetLoggedAtomic();

  // What the log or the request said once per process.
  resetEntityUIDTable();
  resetSymbolSearchState();
  resetDelayedCallstacks();
  demux_log_version3 = false;
  demux_tools_21650 = true;
  demux_suppressed_message_count = 0;
}
