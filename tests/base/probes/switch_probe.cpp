// Prints the state of a switch record; with "dup", tests a switch that is
// declared on two lines.
#include <cstdio>
#include <cstring>

#include "base/mt_vsprintf.h"
#include "base/gen_switch.h"

GSWITCH_DECLARE(gsw_ProbeSwitch, "ProbeSwitch", 1);

namespace {
// Kept out of the record section unless asked for: registering all records
// would otherwise end every run of this probe.
struct DupRecords {
  GSwitch first = {"DupProbeSwitch", 1, {}, nullptr, 0, 0, 0, 0, 0, __FILE__, 10, {}};
  GSwitch second = {"DupProbeSwitch", 1, {}, nullptr, 0, 0, 0, 0, 0, __FILE__, 11, {}};
} dup;
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "dup") == 0) {
    GSwitch_IsOn(&dup.first);
    GSwitch_IsOn(&dup.second);
    return 0;
  }
  bool on = GSwitch_IsOn(&gsw_ProbeSwitch);
  gen_fprintf(stdout, "%d %s\n", on ? 1 : 0, GSwitch_OriginName(gsw_ProbeSwitch.origin));
  return 0;
}
