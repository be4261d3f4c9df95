// The x86-64 back end. Its instruction decoder is not built yet: the init
// leaves the operations table unset, so a x86-64 target gets no back end.
#include "arch/ta_dt_arch.h"

void ta_dt_arch_x64_init() { dt_arch_ops = nullptr; }
