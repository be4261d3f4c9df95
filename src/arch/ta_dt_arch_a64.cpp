// The AArch64 back end. Its instruction decoder is not built yet: the init
// leaves the operations table unset, so a AArch64 target gets no back end.
#include "arch/ta_dt_arch.h"

void ta_dt_arch_a64_init() { dt_arch_ops = nullptr; }
