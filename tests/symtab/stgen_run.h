// stgen's writers run in the test process instead of as a child: the same
// code the program runs, without a sanitised process start per fixture.
// The flags and the address mode are those of a fresh process while it
// runs and are put back afterwards, so a fixture comes out the same whatever
// the test has set.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "stgen/stgen_commands.h"
#include "support/child.h"
#include "symtab/common/st_base.h"

namespace sttest {

// args as stgen takes them after its name ("write", DESCRIPTION, OUTPUT, ...);
// the exit status and what it wrote on standard output and error.
inline testsupport::ChildResult run_stgen(const std::vector<std::string>& args) {
  static const int32_t kDefaults[] = {
#define ST_FLAG_ROW(index, name, def) def,
#include "symtab/common/st_flags_table.inc"
#undef ST_FLAG_ROW
  };
  static_assert(sizeof kDefaults / sizeof kDefaults[0] == ST_NUM_DEBUG_FLAGS);
  ST_InitDebugFlagNames();
  int32_t saved[ST_NUM_DEBUG_FLAGS];
  for (int32_t i = 0; i < ST_NUM_DEBUG_FLAGS; ++i) {
    saved[i] = st_debug_flag_values[i];
    st_debug_flag_values[i] = kDefaults[i];
  }
  const int32_t mode = gadr_set_mode(GADR_MODE_32BIT);

  std::vector<std::string> store{"stgen"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  testsupport::ChildResult r;
  {
    testsupport::CaptureFd out(1);
    testsupport::CaptureFd err(2);
    r.exit_status = stgen::run(static_cast<int>(store.size()), argv.data());
    r.err = err.take();
    r.out = out.take();
  }

  gadr_set_mode(mode);
  for (int32_t i = 0; i < ST_NUM_DEBUG_FLAGS; ++i) st_debug_flag_values[i] = saved[i];
  return r;
}

}  // namespace sttest
