// Which PowerPC cores have the instruction forms the PowerPC back end must
// decode differently. Pure functions of the PowerPC core number of the CPU
// tables and, for some, of the processor number.
#pragma once
#include <cstdint>

// Used by the back end's core features.
// The 64-bit signal-processing (SPE) forms: e500v1/v2 and the e200 cores
// that carry them.
bool ppc_core_has_spe(int32_t core);
// The vector element stores of primary opcode 31 (AltiVec parts).
bool ppc_core_has_vector_stores(int32_t core, int32_t proc);
// The 4xx embedded cores (405, 440, 464, 465, 476); computed but not
// consulted by the decoder.
bool ppc_core_is_4xx(int32_t core, int32_t proc);

// Present for the core tables' users; not called by this program. The
// "e200 set" is the later e200 cores, numbers 30 to 44.
bool ppc_core_has_spe_without_e500(int32_t core);
bool ppc_core_has_spe_or_e200_set(int32_t core);
bool ppc_core_in_e200_set_but_41(int32_t core);
// e200z225, e200z425, e200z425s and e200z425d.
bool ppc_core_is_e200_x25(int32_t core);
bool ppc_core_in_e200_set(int32_t core);
// Tests its second argument.
bool ppc_core_is_0_or_1(int32_t unused, int32_t core);
bool ppc_core_is_e6500(int32_t core);
bool ppc_core_is_e500mc64_or_e6500(int32_t core);
bool ppc_core_is_e500mc_family(int32_t core);
bool ppc_core_is_any_listed(int32_t core);
