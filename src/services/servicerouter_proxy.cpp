// The service-router client.
#include "services/servicerouter_proxy.h"

#include "base/strings/genstr.h"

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
