// The operations table and the selection of its back end.
#include "arch/ta_dt_arch.h"

#include "arch/cpumapping.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

const DTArchOps* dt_arch_ops = nullptr;

DTArchSelection dt_arch_select(int32_t major, int32_t minor) {
  DTArchSelection sel{-1, 0, -1, false};
  switch (major) {
    case 16:
      ta_dt_arch_ppc_init();
      sel.arch = CPU_ARCH_PPC;
      break;
    case 24:
      ta_dt_arch_arm_init();
      sel.arch = CPU_ARCH_ARM;
      break;
    case 50:
      ta_dt_arch_a64_init();
      sel.arch = CPU_ARCH_ARM64;
      break;
    case 4:
      // Returning here leaves arch at -1 and dt_arch_ops unchanged, as for an unknown major type.
      if (minor != 4 || xswitch_values[XSW_DTraceX64] == 0) return sel;
      ta_dt_arch_x64_init();
      sel.arch = CPU_ARCH_X86;
      break;
    case 52:
      ta_dt_arch_generic_init();
      sel.arch = CPU_ARCH_RISCV;
      break;
    default:
      return sel;
  }
  // The minor type serves as the processor number in the CPU tables. An unknown one gives core
  // number 0 and core processor -1, and SetCpuType still receives them.
  sel.core_num = get_core_num_for_proc(sel.arch, minor);
  sel.core_proc = get_core_proc_for_proc(sel.arch, minor);
  // A back end without SetCpuType leaves the table as its init set it.
  if (dt_arch_ops != nullptr && dt_arch_ops->SetCpuType != nullptr) {
    dt_arch_ops->SetCpuType(sel.core_num, sel.core_proc);
    sel.set_cpu_type_called = true;
  }
  // Core number 0 means that the fallback chain reached no built-in core.
  if (major == 24 && sel.core_num == 0) xswitch_values[XSW_VantrelWarnsOnOutOfOrderPC] = 0;
  return sel;
}
