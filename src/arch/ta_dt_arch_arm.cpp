// The ARM back end. Its instruction decoder is not built yet: the init
// leaves the operations table unset, so a ARM target gets no back end.
#include "arch/ta_dt_arch.h"

void ta_dt_arch_arm_init() { dt_arch_ops = nullptr; }
