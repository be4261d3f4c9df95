// Switch files: the first byte chooses the reader of the rest: the ".gsw"
// file of the per-unit switch records, a ".xsw" file of the switch store, or
// the group file "xswitch_groups.udb" (an attribute file).
#include "base/startup/gen_switch.h"
#include "harness.h"
#include "switches/xswitch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (size == 0) return 0;
  fuzz::MemFile file(data + 1, size - 1);
  uint8_t which = data[0] % 3;
  fuzz::guarded(
      [&] {
        if (which == 0) {
          GSwitch_ReadGswPath(file.path());
          GSwitch_DropPendingGswSettings();
        } else if (which == 1) {
          XSwitch_LoadXswFile(file.path());
        } else {
          XSwitch_LoadGroupsFile(file.path(), "fuzz");
        }
      },
      GSwitch_DropPendingGswSettings);
  return 0;
}
