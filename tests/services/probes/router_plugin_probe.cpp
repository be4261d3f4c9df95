// A plugin doing what the program's main does in service mode, for the
// router tests: checks for the connect option, starts the proxy, then
// turns the router link until the router goes away.
//
//   router_plugin_probe [--env NAME=VALUE ...] [proxy options] [rest]
//
// --env pairs are forwarded before the proxy starts (so they wait for the
// connection). Exit status: 0 once the router is gone, 1 when the start-up
// failed, 5 without a connect option.
#include <cstdio>
#include <cstring>
#include <string>

#include "services/servicerouter_proxy.h"
#include "stp/stp_transport.h"

int main(int argc, char** argv) {
  int kept = 1;
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::global();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
      std::string pair = argv[++i];
      size_t eq = pair.find('=');
      proxy->forwardEnvironmentVariable(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (!hasServiceRouterConnectOption(argc, argv)) return 5;
  if (!initServiceRouterProxy(false, &argc, argv, nullptr, false, nullptr, false, true)) return 1;
  while (proxy->isAlive()) proxy->getTransport()->serviceOnce(100);
  return 0;
}
