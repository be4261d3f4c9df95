// Runs the switch records and the start-up of the base library in a real
// process; the first argument picks the scenario (see main).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/hostlog/qxrlog.h"
#include "base/startup/gen_switch.h"
#include "base/startup/indgeninit.h"

namespace {
// Kept out of the record section unless asked for: registering all records
// would otherwise end every run of this probe.
struct DupRecords {
  GSwitch first = {"DupProbeSwitch", 1, {}, nullptr, 0, 0, 0, 0, 0, __FILE__, 10, {}};
  GSwitch second = {"DupProbeSwitch", 1, {}, nullptr, 0, 0, 0, 0, 0, __FILE__, 11, {}};
} dup;

void show(const char* name) {
  GSwitch* g = GSwitch_Find(name);
  if (g == nullptr) {
    gen_fprintf(stdout, "%s none\n", name);
    return;
  }
  bool on = GSwitch_IsOn(g);
  gen_fprintf(stdout, "%s %d %s\n", name, on ? 1 : 0,
              GSwitch_OriginName(g->real_switch_ptr->origin));
}
}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (std::strcmp(what, "dup") == 0) {
    GSwitch_IsOn(&dup.first);
    GSwitch_IsOn(&dup.second);
    return 0;
  }
  if (std::strcmp(what, "init") == 0) {  // init NAME...: values after start-up
    gen_init(argv[0], 0, 0);
    for (int i = 2; i < argc; ++i) show(argv[i]);
    return 0;
  }
  if (std::strcmp(what, "args") == 0) {  // args ARG...: the switch options
    int32_t n = argc;
    gen_init_args(&n, argv, 0, 0);
    for (int32_t i = 0; i < n; ++i) gen_fprintf(stdout, "%s%s", i > 0 ? "|" : "argv ", argv[i]);
    gen_fprintf(stdout, "\nend %s\n", argv[n] == nullptr ? "null" : "set");
    show("ExecCoreThreadCleanupFix");
    show("SampleGSwitch");
    for (GSwitchPendingArg* a = GSwitch_PendingArgs(); a != nullptr; a = a->next)
      gen_fprintf(stdout, "pending %s\n", a->arg);
    const char* env = std::getenv("QXR_GSW_ExecCoreThreadCleanupFix");
    gen_fprintf(stdout, "env %s\n", env != nullptr ? env : "unset");
    return 0;
  }
  if (std::strcmp(what, "late") == 0) {  // a record met only after start-up
    gen_init(argv[0], 0, 0);
    gen_fprintf(stdout, "late %d\n", GSwitch_IsOn(&dup.first) ? 1 : 0);
    GSwitch_Set(&dup.first, 0);
    std::fflush(stdout);
    GSwitch_Register(&dup.first);
    return 0;
  }
  if (std::strcmp(what, "byname") == 0) {
    bool early = GSwitch_SetByName("ExecCoreThreadCleanupFix", 0, false);
    gen_init(argv[0], 0, 0);
    gen_fprintf(stdout, "early %d\n", early ? 1 : 0);
    gen_fprintf(stdout, "empty %d\n", GSwitch_SetByName("", 0, true) ? 1 : 0);
    gen_fprintf(stdout, "known %d\n",
                GSwitch_SetByName("execcorethreadcleanupfix", 0, false) ? 1 : 0);
    gen_fprintf(stdout, "unknown %d\n", GSwitch_SetByName("NoSuchSwitch", 1, false) ? 1 : 0);
    gen_fprintf(stdout, "accepted %d\n", GSwitch_SetByName("NoSuchSwitch", 1, true) ? 1 : 0);
    show("ExecCoreThreadCleanupFix");
    for (GSwitchPendingArg* a = GSwitch_PendingArgs(); a != nullptr; a = a->next)
      gen_fprintf(stdout, "pending %s\n", a->arg);
    return 0;
  }
  if (std::strcmp(what, "name") == 0) {  // the program name and path
    gen_init(argv[0], 0, 0);
    gen_fprintf(stdout, "%s\n%s\n", gen_get_program_name(), gen_get_program_path());
    return 0;
  }
  if (std::strcmp(what, "destruct") == 0 && argc > 2) {  // destruct DIR: the teardown trace
    gen_init(argv[0], 0, 0);
    gen_destruct();
    gen_destruct();
    QXRLog_DumpThreadRNEFile(argv[2]);
    return 0;
  }
  return 2;
}
