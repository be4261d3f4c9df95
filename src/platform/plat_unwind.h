// Stack walks and the list of loaded modules, usable from a fatal-signal
// handler once prepare_unwinder has run.
#pragma once
#include <cstdint>

namespace plat {

// Loads and warms up what a walk needs, so that a walk inside a signal
// handler neither loads libraries nor allocates on first use.
void prepare_unwinder();

// Program counters of the calling thread, innermost first; frame 0 is the
// caller of capture_stack, and the first `skip` frames are left out.
int32_t capture_stack(uint64_t* pcs, int32_t max, int32_t skip);

// Inside a fatal-signal handler: the program counters of the interrupted
// stack, starting with the faulting instruction `pc`. Returns -1 when the
// unwinder does not reach the faulting frame.
int32_t capture_fault_stack(uint64_t pc, uint64_t* pcs, int32_t max);

struct ModuleInfo {
  const char* name;  // full path; the main program's comes from /proc/self/exe
  uint64_t start;    // lowest loaded address
  uint64_t size;     // span of its loaded segments
};
// Calls fn for each loaded module until it returns false; false when the
// modules cannot be listed.
bool for_each_module(bool (*fn)(void* user, const ModuleInfo& module), void* user);

}  // namespace plat
