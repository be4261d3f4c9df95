// A plugin doing what the program's main does in service mode, for the
// router tests: checks for the connect option, starts the proxy, then
// turns the router link until the router goes away.
//
//   router_plugin_probe [--env NAME=VALUE ...] [--factory NAME]
//                       [--late-factory NAME] [proxy options] [rest]
//
// --env pairs are forwarded before the proxy starts (so they wait for the
// connection); --factory is registered globally before it starts,
// --late-factory after it. Exit status: 0 once the router is gone, 1 when the start-up
// failed, 5 without a connect option.
#include <cstdio>
#include <cstring>
#include <string>

#include "services/servicerouter_proxy.h"
#include "stp/stp_transport.h"

namespace {

// Offers a service but serves nobody.
class ProbeFactory : public ServiceFactory {
 public:
  explicit ProbeFactory(const char* name) : ServiceFactory(name, -1, true) {}
  STPSpecClass* create(STPTransport*, int32_t, int32_t) override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  const char* late = nullptr;
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::global();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
      std::string pair = argv[++i];
      size_t eq = pair.find('=');
      proxy->forwardEnvironmentVariable(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
      continue;
    }
    if (std::strcmp(argv[i], "--factory") == 0 && i + 1 < argc) {
      new ProbeFactory(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "--late-factory") == 0 && i + 1 < argc) {
      late = argv[++i];
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (!hasServiceRouterConnectOption(argc, argv)) return 5;
  if (!initServiceRouterProxy(false, &argc, argv, nullptr, false, nullptr, false, true)) return 1;
  if (late != nullptr) {
    auto* factory = new ProbeFactory(late);
    if (!registerServiceFactory(factory)) return 1;
  }
  while (proxy->isAlive()) proxy->getTransport()->serviceOnce(100);
  return 0;
}
