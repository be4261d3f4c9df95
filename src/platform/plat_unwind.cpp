/*
 * Walks the calling thread's stack and the list of loaded modules by giving callbacks to the
 * unwinder and the dynamic linker. Each walk keeps its state in a struct on its caller's stack,
 * which reaches the callback through a void pointer, so walks share nothing.
 */
#include "platform/plat_unwind.h"

#include <link.h>
#include <unwind.h>

#include <cstring>

#include "platform/plat_io.h"

namespace plat {

namespace {

struct Walk {
  uint64_t* pcs;
  int32_t max;
  int32_t skip;  // frames still to pass over
  int32_t count;
  uint64_t start_pc;  // fault walks: the frame to start at, else 0
  bool started;
};

_Unwind_Reason_Code on_frame(_Unwind_Context* ctx, void* arg) {
  Walk* w = static_cast<Walk*>(arg);
  int before = 0;
  uint64_t pc = static_cast<uint64_t>(_Unwind_GetIPInfo(ctx, &before));
  if (pc == 0) return _URC_END_OF_STACK;
  // A fault walk passes over the handler's own frames until one reports start_pc exactly. If none
  // does, started stays false and capture_fault_stack returns -1.
  if (!w->started) {
    // The frame interrupted by the signal reports its exact instruction.
    if (w->start_pc != 0 && pc != w->start_pc) return _URC_NO_REASON;
    w->started = true;
  }
  if (w->skip > 0) {
    --w->skip;
    return _URC_NO_REASON;
  }
  if (w->count >= w->max) return _URC_END_OF_STACK;
  w->pcs[w->count++] = pc;
  return _URC_NO_REASON;
}

}  // namespace

void prepare_unwinder() {
  uint64_t pcs[4];
  capture_stack(pcs, 4, 0);
  for_each_module([](void*, const ModuleInfo&) { return false; }, nullptr);
}

// Must stay a frame of its own, because skip + 1 counts it: skip 0 stores the caller first.
__attribute__((noinline)) int32_t capture_stack(uint64_t* pcs, int32_t max, int32_t skip) {
  // Frame 0 of the walk is this function itself.
  Walk w{pcs, max, skip + 1, 0, 0, true};
  _Unwind_Backtrace(on_frame, &w);
  return w.count;
}

int32_t capture_fault_stack(uint64_t pc, uint64_t* pcs, int32_t max) {
  Walk w{pcs, max, 0, 0, pc, pc == 0};
  _Unwind_Backtrace(on_frame, &w);
  return w.started ? w.count : -1;
}

namespace {

struct ModuleWalk {
  bool (*fn)(void*, const ModuleInfo&);
  void* user;
  bool stopped;
};

int on_module(dl_phdr_info* info, size_t, void* arg) {
  ModuleWalk* m = static_cast<ModuleWalk*>(arg);
  if (m->stopped) return 1;
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uint64_t a = static_cast<uint64_t>(info->dlpi_addr + ph.p_vaddr);
    if (a < low) low = a;
    // Gaps between segments count too: 0x500 bytes at 0x1000 and 0x200 at 0x3000 give start 0x1000
    // and size 0x2200.
    if (a + ph.p_memsz > high) high = a + ph.p_memsz;
  }
  if (low == UINT64_MAX) return 0;
  const char* name = info->dlpi_name;
  if (name == nullptr || *name == '\0') name = executable_path();
  if (name == nullptr) name = "";
  ModuleInfo mi{name, low, high - low};
  if (!m->fn(m->user, mi)) m->stopped = true;
  return m->stopped ? 1 : 0;
}

}  // namespace

bool for_each_module(bool (*fn)(void*, const ModuleInfo&), void* user) {
  ModuleWalk m{fn, user, false};
  dl_iterate_phdr(on_module, &m);
  return true;
}

}  // namespace plat
