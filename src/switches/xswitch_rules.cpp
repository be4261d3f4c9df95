// Derived switches: some switches imply others. The rules run top to bottom
// on the values the earlier rules left, writing the store's bytes directly.
#include <cstdlib>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"
#include "platform/plat_hostinfo.h"
#include "switches/xswitch.h"
#include "switches/xswitch_sync.h"

namespace {

uint8_t* const v = xswitch_values;
bool on(int32_t n) { return v[n] != 0; }
void set(int32_t n) { v[n] = 1; }
void clear(int32_t n) { v[n] = 0; }

// Validation runs keep their configuration in "val_cfg" under the current
// directory unless the user named one; the router hands it on to the tools
// it starts.
void prepare_val_cfg_dir() {
  const char* name = "QXR_VAL_CFG_DIR";
  if (std::getenv(name) != nullptr) return;
  char cwd[4096];
  if (!plat::current_dir(cwd, sizeof cwd)) cwd[0] = '\0';
  char* path = gen_strjoin_char(cwd, '/', "val_cfg");
  if (!plat::set_env(name, path)) gen_error("Failed to set environment variable %s", name);
  if (const XSwitchClientHooks* hooks = XSwitch_ClientHooks())
    hooks->forwardEnvironmentVariable(name, path);
  gen_free_hook(path);
}

}  // namespace

void XSwitch_ApplyImplications() {
  if (on(1299)) {
    set(187), set(1297), set(1298), set(1028);
  }
  if (on(187) || on(787)) {
    clear(2919), clear(202);
    v[4392] = v[4393];
    clear(5421);
    if (!on(188)) set(1005);
    if (on(787) && on(1005) && on(381)) clear(1005);
    set(188), clear(341), clear(2321), clear(2322);
    if (!on(797))
      set(189);
    else
      clear(189);
    if (on(187)) set(1028);
    clear(1173);
    if (on(787)) {
      set(701);
      if (!on(2189)) clear(2186), clear(2187), clear(2188);
      set(5284);
    } else {
      clear(701);
    }
    clear(2508), clear(1528), set(1366);
    if (on(708)) set(707);
    clear(3476), set(4024);
  }
  if ((on(787) && !on(619)) || (on(188) && on(1497))) {
    clear(507), clear(515);
    if (!on(514)) set(930);
  }
  set(1173), clear(203), set(778);
  if (!on(1536)) clear(1539);
  if (on(1271)) set(1528);
  if (on(1782))
    set(1781);
  else if (on(188))
    clear(1781);
  if (!on(2226)) clear(2988);
  if (on(3312)) set(3311), clear(3265);
  if (on(188) && !on(1558)) prepare_val_cfg_dir();
  if (on(3265)) clear(3264);
  if (on(4363)) set(3337);
  if (on(4364)) clear(1005);
  if (on(4958)) clear(3301);
  if (on(188) || on(187)) set(2069);
  if (on(3058)) set(1020);
  if (on(929)) set(928);
  if (on(188) || on(187)) clear(4488);
  if (on(4025)) set(4026);
  if (on(435)) set(462);
  if (on(3664)) clear(462), clear(485);
  if (on(188) || on(187)) set(95), clear(1232);
  if (on(187) && on(449)) set(5377);
  if (!on(449)) clear(5051), clear(5481);
  if (on(2440)) set(2433);
  if (on(460)) set(5183), set(2422);
  if (on(2422)) set(5641), set(3061);
  if (on(3061)) set(3075);
}
