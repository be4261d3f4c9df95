// PowerPC core feature predicates over the core numbers of the CPU tables.
#include "arch/ta_dt_arch_ppc_cores.h"

#include <initializer_list>

namespace {

// Sorts PowerPC core and processor numbers into families by comparing them with fixed lists and
// ranges. Two private sets, 30 to 44 and the same range plus 16 and 17, feed the public
// predicates, and some of those build on others. No state is kept, so calls may come in any order,
// and a number on no list gives false.
bool oneOf(int32_t n, std::initializer_list<int32_t> list) {
  for (int32_t v : list) {
    if (v == n) return true;
  }
  return false;
}

// The e200 cores numbered 30 to 44.
bool inSetA(int32_t n) { return n >= 30 && n <= 44; }
// e200z4D and e200z7 with the e200 set.
bool inSetB(int32_t n) { return n == 16 || n == 17 || inSetA(n); }

}  // namespace

bool ppc_core_has_spe(int32_t core) {
  // 16 and 17 pass through inSetB below, and 44 by its own test: 41 is in the same range and
  // yields false.
  if (oneOf(core, {1, 2, 12, 13, 26})) return true;
  // Of the e200 set only e200z7260 has the SPE forms.
  return inSetB(core) && (!inSetA(core) || core == 44);
}

bool ppc_core_has_vector_stores(int32_t core, int32_t proc) {
  return oneOf(proc, {8, 18, 27, 28, 34, 40, 41, 42, 43, 64, 65, 74, 86, 100, 121, 123, 143,
                      224}) ||
         oneOf(core, {3, 21, 29});
}

bool ppc_core_is_4xx(int32_t core, int32_t proc) {
  return oneOf(proc, {20, 71, 73, 154, 159, 162, 222, 223}) || (proc >= 132 && proc <= 139) ||
         (proc >= 242 && proc <= 245) || (core >= 4 && core <= 10) || core == 25 || core == 28;
}

bool ppc_core_has_spe_without_e500(int32_t core) {
  return ppc_core_has_spe(core) && core != 1 && core != 2;
}

bool ppc_core_has_spe_or_e200_set(int32_t core) {
  return ppc_core_has_spe(core) || ppc_core_in_e200_set_but_41(core);
}

bool ppc_core_in_e200_set_but_41(int32_t core) { return inSetA(core) && core != 41; }

bool ppc_core_is_e200_x25(int32_t core) { return oneOf(core, {31, 33, 36, 39}); }

bool ppc_core_in_e200_set(int32_t core) { return inSetA(core); }

bool ppc_core_is_0_or_1(int32_t, int32_t core) { return core == 0 || core == 1; }

bool ppc_core_is_e6500(int32_t core) { return core == 29; }

bool ppc_core_is_e500mc64_or_e6500(int32_t core) { return core == 24 || core == 29; }

bool ppc_core_is_e500mc_family(int32_t core) { return oneOf(core, {23, 24, 29}); }

bool ppc_core_is_any_listed(int32_t core) {
  // The first term leaves out 41, so the inSetB term is what lets that core through.
  return ppc_core_has_spe_or_e200_set(core) || ppc_core_is_e500mc_family(core) ||
         oneOf(core, {11, 15, 150}) || inSetB(core);
}
