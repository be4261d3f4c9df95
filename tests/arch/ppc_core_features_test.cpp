// PowerPC core feature predicates: the target processors of the CPU tables
// and every core number against the sets each predicate stands for.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "arch/cpumapping.h"
#include "arch/ta_dt_arch_ppc_cores.h"

namespace {

std::set<int32_t> range(int32_t from, int32_t to) {
  std::set<int32_t> s;
  for (int32_t n = from; n <= to; ++n) s.insert(n);
  return s;
}

std::set<int32_t> unite(std::set<int32_t> a, const std::set<int32_t>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// The core numbers 0 to 199 for which pred holds.
template <typename Pred>
std::set<int32_t> coresWhere(Pred pred) {
  std::set<int32_t> s;
  for (int32_t n = -1; n < 200; ++n) {
    if (pred(n)) s.insert(n);
  }
  return s;
}

TEST(PpcCoreFeatures, TargetProcessorsThroughTheCpuTables) {
  struct Case {
    int32_t proc;
    int32_t core;  // what the CPU tables map the processor to
    bool spe, vectorStores, is4xx;
  } cases[] = {
      {91, 2, true, false, false},    // ppc8543 on e500v2
      {224, 29, false, true, false},  // t4240 on e6500, listed both ways
      {154, 10, false, false, true},  // ppc476fp
      {266, 44, true, false, false},  // e200z7260, the one SPE core of the e200 set
      {263, 41, false, false, false},
      {179, 3, false, true, false},   // e600 by its core number
      {180, 4, false, false, true},   // 405 by its core number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    const int32_t core = get_core_num_for_proc(CPU_ARCH_PPC, c.proc);
    const int32_t coreProc = get_core_proc_for_proc(CPU_ARCH_PPC, c.proc);
    ASSERT_EQ(core, c.core);
    ASSERT_EQ(coreProc, c.proc);
    EXPECT_EQ(ppc_core_has_spe(core), c.spe);
    EXPECT_EQ(ppc_core_has_vector_stores(core, coreProc), c.vectorStores);
    EXPECT_EQ(ppc_core_is_4xx(core, coreProc), c.is4xx);
  }
}

TEST(PpcCoreFeatures, ProcessorListsAndTheirEdges) {
  struct Case {
    int32_t proc;
    bool vectorStores, is4xx;
  } cases[] = {
      {8, true, false},    {9, false, false},   {39, false, false},  {40, true, false},
      {43, true, false},   {44, false, false},  {143, true, false},  {20, false, true},
      {131, false, false}, {132, false, true},  {139, false, true},  {140, false, false},
      {241, false, false}, {242, false, true},  {245, false, true},  {246, false, false},
      {223, false, true},  {224, true, false},  {0, false, false},
  };
  // Core 0: only the processor number can decide.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    EXPECT_EQ(ppc_core_has_vector_stores(0, c.proc), c.vectorStores);
    EXPECT_EQ(ppc_core_is_4xx(0, c.proc), c.is4xx);
  }
}

TEST(PpcCoreFeatures, EveryCoreNumberAgainstItsSet) {
  const std::set<int32_t> setA = range(30, 44);
  const std::set<int32_t> setB = unite({16, 17}, setA);
  const std::set<int32_t> spe = {1, 2, 12, 13, 16, 17, 26, 44};
  std::set<int32_t> setAbut41 = setA;
  setAbut41.erase(41);
  const std::set<int32_t> speOrSetA = unite(spe, setAbut41);
  struct Case {
    const char* name;
    std::set<int32_t> got;
    std::set<int32_t> want;
  } cases[] = {
      {"signal processing", coresWhere(ppc_core_has_spe), spe},
      // Processor 0 is none of the listed processors.
      {"vector stores", coresWhere([](int32_t n) { return ppc_core_has_vector_stores(n, 0); }),
       {3, 21, 29}},
      {"4xx", coresWhere([](int32_t n) { return ppc_core_is_4xx(n, 0); }),
       unite(range(4, 10), {25, 28})},
      {"signal processing without e500", coresWhere(ppc_core_has_spe_without_e500),
       {12, 13, 16, 17, 26, 44}},
      {"signal processing or e200 set", coresWhere(ppc_core_has_spe_or_e200_set), speOrSetA},
      {"e200 set but 41", coresWhere(ppc_core_in_e200_set_but_41), setAbut41},
      {"e200 x25", coresWhere(ppc_core_is_e200_x25), {31, 33, 36, 39}},
      {"e200 set", coresWhere(ppc_core_in_e200_set), setA},
      {"0 or 1", coresWhere([](int32_t n) { return ppc_core_is_0_or_1(7, n); }), {0, 1}},
      {"0 or 1, first argument ignored",
       coresWhere([](int32_t n) { return ppc_core_is_0_or_1(n, 5); }), {}},
      {"e6500", coresWhere(ppc_core_is_e6500), {29}},
      {"e500mc 64 or e6500", coresWhere(ppc_core_is_e500mc64_or_e6500), {24, 29}},
      {"e500mc family", coresWhere(ppc_core_is_e500mc_family), {23, 24, 29}},
      {"any listed", coresWhere(ppc_core_is_any_listed),
       unite(unite(speOrSetA, setB), {11, 15, 23, 24, 29, 150})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
