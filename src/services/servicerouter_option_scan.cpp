// The one question main asks before anything of the router client is
// needed; kept apart so that a program that only asks it links nothing else.
#include "base/strings/genstr.h"
#include "services/servicerouter_proxy.h"

bool hasServiceRouterConnectOption(int argc, char** argv) {
  for (int i = 0; i < argc - 1; ++i) {
    const char* a = argv[i];
    if (a == nullptr) continue;
    if (gen_strequal_exact(a, "-connect_servicerouter") ||
        gen_strequal_exact(a, "-sr_connect_servicerouter_host") ||
        gen_strequal_exact(a, "-sr_connect_servicerouter_port"))
      return true;
  }
  return false;
}
