// The debugger's "callstacks.list" as a replay reads it: the file parsed
// once, the call-stack text of each task looked up and scanned into return
// addresses against an image with FEE routines and one FEE procedure.
//
// Input: a script (harness.h) then the file. Script bytes: the number of
// task ids looked up (low two bits), then eight bytes (little-endian) per
// id. The file's own bytes are scanned as a call-stack text as well.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "harness.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

std::string g_list;
DemuxAddressSpace* g_space = nullptr;

// The list and its ready marker in the scratch directory, as a replay finds
// them; an address space whose image has an FEE entry routine [0x100,
// 0x140) (window end 0x120), exit routine [0x200, 0x240) (0x220) and one
// FEE procedure [0x1000, 0x1100). All made now, outside any guarded call.
bool set_up() {
  static bool ready = [] {
    const char* dir = fuzz::scratch_dir();
    if (dir == nullptr) return false;
    g_list = std::string(dir) + "/callstacks.list";
    if (!fuzz::write_file((g_list + ".ready").c_str(), nullptr, 0)) return false;
    demux_callstack_path = const_cast<char*>(g_list.c_str());
    demux_transcript_dir = nullptr;
    demux_replay_mode = true;
    resetDelayedCallstacks();
    const uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    auto* image = new DemuxELFInfo("/fuzz/callstack.elf", false);
    xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
    image->feeEntryRoutine = {0x100, 0x140, 0x120, false, 0, 0, 0, false};
    image->feeExitRoutine = {0x200, 0x240, 0x220, false, 0, 0, 0, false};
    image->feeProcs = static_cast<FeeProc*>(gen_alloc_hook(1, sizeof(FeeProc)));
    image->feeProcs[0] = {0x1000, 0x1100, 0x1010, 0x10f0, true};
    image->feeProcCount = 1;
    g_space = new DemuxAddressSpace(0x40, 3, "as", false, true, false, false, false, nullptr, 0,
                                    0, nullptr, nullptr, false, false);
    g_space->elfInfo = image;
    return true;
  }();
  return ready;
}

// The parsed list is the reader's until the next reset; after a fatal exit
// it is dropped before the harness frees what the call allocated.
void forget() { resetDelayedCallstacks(); }

void scan(const char* text) {
  uint64_t addresses[256];
  uint8_t marks[256];
  scanDelayedCallstack(g_space, text, "fuzz", addresses, marks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (!set_up()) std::abort();
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  uint64_t tids[4];
  const uint32_t n = in.script.u8() & 3;
  for (uint32_t i = 0; i < n; ++i) {
    tids[i] = in.script.u32();
    tids[i] |= static_cast<uint64_t>(in.script.u32()) << 32;
  }
  if (!fuzz::write_file(g_list.c_str(), in.data, in.size)) std::abort();
  const std::string text(reinterpret_cast<const char*>(in.data), in.size);
  resetDelayedCallstacks();
  fuzz::guarded(
      [&] {
        for (uint32_t i = 0; i < n; ++i) {
          char* calls = lookupDelayedCallstack(tids[i]);
          if (calls != nullptr) scan(calls);
          gen_free_hook(calls);
        }
        scan(text.c_str());
      },
      forget);
  return 0;
}
