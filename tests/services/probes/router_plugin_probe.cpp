// A plugin doing what the program's main does in service mode, for the
// router tests: checks for the connect option, starts the proxy, then
// turns the router link until the router goes away.
//
//   router_plugin_probe [--env NAME=VALUE ...] [--factory NAME]
//                       [--late-factory NAME] [--serve NAME]
//                       [--late-closed NAME] [--request NAME]
//                       [--gone-factory NAME] [proxy options] [rest]
//   router_plugin_probe --startup connect|transport 0|1 PORT
//
// --env pairs are forwarded before the proxy starts (so they wait for the
// connection); --factory is registered globally before it starts,
// --late-factory after it; both serve nobody. --serve registers before the
// start a factory whose objects speak the demuxer interface: on
// DemuxSetPaused such an object tries to drop its own connection, first
// without force, then with it, and prints "drop unforced N forced N"; once
// negotiated it sends PrintToCommandPane "negotiated".
// --gone-factory registers a factory globally and destroys it at once,
// before the start. --late-closed registers a factory with limit 0 once the router has
// reserved spare routing numbers (so that the first block meets one
// waiting factory). --request asks the router for a connection to the
// service NAME after the start and prints "request found N accepted N
// error TEXT". The loop
// prints "state had=N accepted=N connections=N" whenever those change.
// Exit status: 0 once the router is gone, 1 when the start-up failed, 5
// without a connect option.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_retryhandler.h"
#include "stp/stp_transport.h"
#include "util/loop/ut_idle.h"

namespace {

// Offers a service but serves nobody.
class ProbeFactory : public ServiceFactory {
 public:
  explicit ProbeFactory(const char* name) : ServiceFactory(name, -1, true) {}
  STPSpecClass* create(STPTransport*, int32_t, int32_t) override { return nullptr; }
};

// A demuxer end that only answers DemuxSetPaused, by dropping itself.
class DroppingDemuxer : public Vantrel_demuxer_Impl {
 public:
  void Init(int32_t, DemuxTargetState&, const char*, const char*, StringArray, const char*,
            uint64_t, bool, bool, bool, const char*, const char*, bool*, bool*, char**, uint64_t*,
            uint64_t*, char**, int32_t*) override {}
  void Demux() override {}
  void GetLogRanges(bool, bool, bool, bool, uint64_t, char**) override {}
  void GetELFPaths(uint64_t, const char*, const char*) override {}
  void DemuxAbort() override {}
  void DemuxSetPaused(bool) override {
    ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::global();
    bool unforced = proxy->dropServiceConnection(this, nullptr, false);
    bool forced = proxy->dropServiceConnection(this, nullptr, true);
    gen_fprintf(stdout, "drop unforced %d forced %d\n", unforced ? 1 : 0, forced ? 1 : 0);
    std::fflush(stdout);
  }
};

class ServingFactory : public ServiceFactory {
 public:
  ServingFactory(const char* name, int32_t limit, bool global)
      : ServiceFactory(name, limit, global) {}
  STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) override {
    auto* service = new DroppingDemuxer();
    service->setTransport(transport, localRN, remoteRN, 0);
    return service;
  }
  // Tells the peer that the negotiation has ended.
  void noOpHook(STPSpecClass* service) override {
    if (!service->isDown())
      static_cast<DroppingDemuxer*>(service)->send_PrintToCommandPane(false, "negotiated", false,
                                                                      nullptr, nullptr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  const char* late = nullptr;
  const char* lateClosed = nullptr;
  const char* request = nullptr;
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::global();
  bool started = false;
  if (argc == 5 && std::strcmp(argv[1], "--startup") == 0) {
    bool persistent = std::strcmp(argv[3], "1") == 0;
    int32_t port = static_cast<int32_t>(std::strtol(argv[4], nullptr, 10));
    if (std::strcmp(argv[2], "connect") == 0) {
      started = proxy->startupConnect(persistent, "127.0.0.1", port, nullptr);
    } else {
      auto* transport = new STPTransport(0x8000);
      started = transport->connect("127.0.0.1", port) &&
                proxy->startupWithTransport(persistent, transport, nullptr);
      transport->release();
    }
    if (!started) return 1;
    proxy->sendSetWorkingDir("/started", false, nullptr, nullptr);
    argc = 1;
  }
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
    if (std::strcmp(argv[i], "--gone-factory") == 0 && i + 1 < argc) {
      delete new ProbeFactory(argv[++i]);
      continue;
    }
    if (std::strcmp(argv[i], "--late-factory") == 0 && i + 1 < argc) {
      late = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc) {
      new ServingFactory(argv[++i], -1, true);
      continue;
    }
    if (std::strcmp(argv[i], "--request") == 0 && i + 1 < argc) {
      request = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--late-closed") == 0 && i + 1 < argc) {
      lateClosed = argv[++i];
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (!started) {
    if (!hasServiceRouterConnectOption(argc, argv)) return 5;
    if (!initServiceRouterProxy(false, &argc, argv, nullptr, false, nullptr, false, true))
      return 1;
  }
  if (late != nullptr) {
    auto* factory = new ProbeFactory(late);
    if (!registerServiceFactory(factory)) return 1;
  }
  if (request != nullptr) {
    auto* client = new DroppingDemuxer();
    TimeoutSTPRetryHandler wait(proxy->getTransport(), 10000);
    bool found = true;
    bool accepted = true;
    char* error = nullptr;
    proxy->requestServiceConnection(request, client, &found, &accepted, &wait, nullptr, false,
                                    false, false, false, &error);
    gen_fprintf(stdout, "request found %d accepted %d error %s\n", found ? 1 : 0, accepted ? 1 : 0,
                error != nullptr ? error : "(none)");
    std::fflush(stdout);
    gen_free_hook(error);
    client->release();
  }
  // main's loop: the event loop turns until the router goes away.
  IdleNotifier* loop = getIdleNotifier();
  std::string shown;
  while (proxy->isAlive()) {
    if (lateClosed != nullptr && proxy->getSpareRNCount() > 0) {
      if (!registerServiceFactory(new ServingFactory(lateClosed, 0, false))) return 1;
      lateClosed = nullptr;
    }
    loop->notifyIdle(false);
    loop->notifyTimers(false);
    loop->notifySocketActivity(100, true, false);
    char state[96];
    gen_snprintf(state, sizeof state, "state had=%d accepted=%d connections=%d\n",
                 proxy->hadServiceConnection() ? 1 : 0, proxy->getNumAcceptedConnections(),
                 proxy->getNumServiceConnections());
    if (shown != state) {
      shown = state;
      std::fputs(state, stdout);
      std::fflush(stdout);
    }
  }
  return 0;
}
