// Runs one libst path named on the command line that ends the process or
// depends on the fresh state of a process, so the tests can watch it from
// outside.
#include <cstdio>
#include <cstring>

#include "base/startup/indgeninit.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* what = argv[1];
  gen_init(argv[0], 0, 0);

  if (std::strcmp(what, "fatal") == 0) {
    ST_Fatal("[%s]: cannot go on", "ST_Probe");
    return 0;
  }
  if (std::strcmp(what, "flags-lazy") == 0) {
    // Before any flag operation the table reads as zeros.
    std::printf("%d ", st_debug_flag_values[STFLAG_keepLoadedTable]);
    STConfig_GetOption(STFLAG_useFileMemoryMappingForDnm);
    std::printf("%d\n", st_debug_flag_values[STFLAG_keepLoadedTable]);
    return 0;
  }
  if (std::strcmp(what, "grow-limit") == 0) {
    ST_InitDebugFlagNames();
    STTable_GrowMax("STDnm_TableDouble", "Labels", 104, 0x7FFFFFF0 / 104 - 10, 100);
    return 0;
  }
  if (std::strcmp(what, "alloc-for-build-null") == 0) {
    STTable entry{};
    entry.max = 4;
    STTable_AllocForBuild(&entry, nullptr, nullptr, 8);
    return 0;
  }
  if (std::strcmp(what, "alloc-for-build-negative") == 0) {
    STTable entry{};
    entry.max = -1;
    int32_t count = 0;
    void* array = nullptr;
    STTable_AllocForBuild(&entry, &count, &array, 8);
    return 0;
  }
  return 101;
}
