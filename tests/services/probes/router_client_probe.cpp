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
//   requests  asks the router to connect a plugin, which plugin provides
//             "Svc", reports the persistent services, counts them and
//             launches an empty command line, printing each answer, then
//             shuts the proxy down in order;
//   shutdown  shuts the proxy down in order at once.
// Exit status 0 at the end of a mode, 1 when the start-up failed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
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
  if (mode == "requests") {
    char* error = nullptr;
    int32_t id = proxy->requestPluginConnect("far.example", 4711, nullptr, &error);
    gen_fprintf(stdout, "connect: %d \"%s\"\n", id, error != nullptr ? error : "(none)");
    gen_free_hook(error);
    bool found = false;
    id = proxy->requestPluginIdForService("Svc", "/work/dir", nullptr, true, &found);
    gen_fprintf(stdout, "service: %d found %d\n", id, found ? 1 : 0);
    gen_fprintf(stdout, "report: %d\n", proxy->reportPersistentServices(nullptr) ? 1 : 0);
    int32_t total = 0;
    int32_t persistent = proxy->getNumPersistentServices(nullptr, &total);
    gen_fprintf(stdout, "persistent: %d of %d\n", persistent, total);
    gen_fprintf(stdout, "launch: %d\n", proxy->requestPluginLaunch("", nullptr, false, nullptr));
    std::fflush(stdout);
    shutdownServiceRouterProxy(false);
    return 0;
  }
  if (mode == "shutdown") {
    shutdownServiceRouterProxy(false);
    return 0;
  }
  return 2;
}
