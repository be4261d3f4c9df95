// A plugin that asks things of the router and answers its events, for the
// router tests:
//
//   router_client_probe MODE [--resolver NAME=VALUE ...] [proxy options]
//
// Modes:
//   value     asks plugin 4 for "cwd" twice, prints "value: V" each time,
//             and shuts the proxy down in order;
//   log       waits for StartLogging, logs "hello from the probe", then
//             serves the router until it goes;
//   serve     serves the router until it goes (exit 3: a ShutdownNowEvent
//             should have ended the process first);
//   shutdown  shuts the proxy down in order at once.
// Exit status 0 at the end of a mode, 1 when the start-up failed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_log.h"
#include "stp/stp_transport.h"

namespace {

void serve(ServiceRouter_Proxy* proxy, bool (*until)(ServiceRouter_Proxy*)) {
  while (proxy->isAlive() && !until(proxy)) proxy->getTransport()->serviceOnce(100);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gen_init(argv[0], 0, 0);
  // As main's handler does, the exit hook ends the process with the code.
  gen_exit_hook = [](int32_t code) {
    std::fflush(stdout);
    _exit(code);
  };
  std::string mode = argv[1];
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::global();
  int kept = 1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--resolver") == 0 && i + 1 < argc) {
      std::string pair = argv[++i];
      size_t eq = pair.find('=');
      proxy->addResolver(
          new NameValueResolver(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), false));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (!initServiceRouterProxy(false, &argc, argv, nullptr, false, nullptr, true, true)) return 1;

  if (mode == "value") {
    for (int k = 0; k < 2; ++k) {
      const char* v = proxy->getValueOfNameOnPlugin(4, "cwd", nullptr);
      gen_fprintf(stdout, "value: %s\n", v != nullptr ? v : "(none)");
      std::fflush(stdout);
    }
    shutdownServiceRouterProxy(false);
    return 0;
  }
  if (mode == "log") {
    serve(proxy, [](ServiceRouter_Proxy* p) { return p->getLog() != nullptr; });
    STPLog* log = proxy->getLog();
    if (log == nullptr) return 4;
    log->logStart(proxy);
    log->append("hello from the probe\n");
    log->logEnd(proxy);
    serve(proxy, [](ServiceRouter_Proxy*) { return false; });
    return 0;
  }
  if (mode == "serve") {
    serve(proxy, [](ServiceRouter_Proxy*) { return false; });
    return 3;
  }
  if (mode == "shutdown") {
    shutdownServiceRouterProxy(false);
    return 0;
  }
  return 2;
}
