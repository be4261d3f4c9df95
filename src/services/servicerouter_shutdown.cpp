// How the service-router client ends: the router's order to stop, the
// orderly shutdown at the end of main, the listeners told about it, and
// the destructor that releases every connection and waits for the
// processes started for the router.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "platform/plat_proc.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_log.h"
#include "stp/stp_socketlistener.h"
#include "stp/stp_transport.h"
#include "util/process/ut_system.h"

namespace {
// Ends the router client in two steps. shutdownServiceRouterProxy tells the global client's
// listeners, asks the router to disconnect and gives up its reference; the destructor then drops
// service records, logs and transport and waits for the started processes, plugins before the
// router. checkRouterGone, handed to that last wait, can open a second client and print which
// plugins are still connected. shutdownNormal_ links the two steps: telling the listeners sets it,
// and the destructor reports an abnormal end when it is unset and this flag is on.
bool g_reportAbnormal = false;
}  // namespace

void setReportAbnormalShutdown(bool flag) { g_reportAbnormal = flag; }

void ServiceRouter_Proxy::ShutdownNowEvent(const char*) {
  // The exit hook's handlers finish the open outputs.
  gen_call_exit_hook(0);
}

// The disconnect request comes first because it needs the live connection, and the wait flag is
// set before release(), since a destructor run from there depends on it. A second call finds no
// global client and does nothing.
void shutdownServiceRouterProxy(bool waitForChildren) {
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
  if (proxy == nullptr) return;
  proxy->disconnectFromRouter(nullptr);
  proxy->setWaitForChildren(waitForChildren);
  ServiceRouter_Proxy::forgetGlobal(proxy);
  proxy->release();
}

// Listeners are told even when the connection is already dead; only the request depends on
// isAlive(). Svc_EventLoop::run may repeat this call, and a listener told once is no longer listed
// the next time.
void ServiceRouter_Proxy::disconnectFromRouter(RetryHandler* retryHandler) {
  notifyShutdownListeners();
  if (isAlive()) sendRequestServiceRouterDisconnect(true, retryHandler, nullptr);
}

void ServiceRouter_Proxy::notifyShutdownListeners() {
  std::vector<SRProxyShutdownListener*> listeners;
  // The swap empties the member list before anyone is called, so a listener may add or remove
  // entries without upsetting the loop. One that removes itself from within shutdown() gets false;
  // one added there waits for the next call.
  listeners.swap(shutdownListeners_);
  for (SRProxyShutdownListener* l : listeners) l->shutdown(this);
  shutdownNormal_ = true;
}

// Duplicates are kept: a listener added twice is told twice and takes two removals.
void ServiceRouter_Proxy::addShutdownListener(SRProxyShutdownListener* listener) {
  shutdownListeners_.push_back(listener);
}

bool ServiceRouter_Proxy::removeShutdownListener(SRProxyShutdownListener* listener) {
  for (auto it = shutdownListeners_.begin(); it != shutdownListeners_.end(); ++it) {
    if (*it != listener) continue;
    shutdownListeners_.erase(it);
    return true;
  }
  return false;
}

ServiceRouter_Proxy::~ServiceRouter_Proxy() {
  forgetLive(this);
  if (log_ != nullptr) {
    log_->logStart(this);
    log_->append("Destroying ServiceRouter_Proxy.\n");
    log_->logEnd(this);
  }
  debugFormat_.destroy();
  gen_free_hook(ownRNs_);
  ownRNs_ = nullptr;
  // Each pending entry takes two slots, so a count of 3 frees indexes 0 to 5 before the array
  // itself goes.
  for (int32_t k = 0; k < 2 * pendingEnvCount_; ++k) gen_free_hook(pendingEnv_[k]);
  gen_free_hook(pendingEnv_);
  pendingEnv_ = nullptr;

  // Service objects held elsewhere live on, down in both directions.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<ServiceConnectionRecord*>& list = pass == 0 ? negotiating_ : established_;
    // The records move to a local list, so code reached from markDown() finds the member list
    // already empty and cannot meet a deleted record there.
    std::vector<ServiceConnectionRecord*> records;
    records.swap(list);
    for (ServiceConnectionRecord* r : records) {
      if (r->service != nullptr) r->service->markDown();
      delete r;
    }
  }

  // STPSpecClass lets go of the log before it is deleted, and the FILE is closed only after the
  // current and retired logs are gone, so none of them outlives its output.
  STPSpecClass::setLog(nullptr);
  delete log_;
  log_ = nullptr;
  for (STPLog* old : retiredLogs_) delete old;
  retiredLogs_.clear();
  if (logFile_ != nullptr) std::fclose(logFile_);
  logFile_ = nullptr;

  delete routerListener_;
  routerListener_ = nullptr;
  if (routerTransport_ != nullptr) {
    // The transport is detached from the client before it is disconnected and released, so the
    // client keeps no pointer to it.
    setTransport(nullptr, 2, 1, 0);
    routerTransport_->disconnect();
    routerTransport_->release();
    routerTransport_ = nullptr;
  }

  for (int32_t k = 0; k < resolverCount_; ++k) delete resolvers_[k];
  gen_free_hook(resolvers_);
  resolvers_ = nullptr;
  resolverCount_ = 0;
  // The listeners belong to whoever registered them.
  diedListeners_.clear();
  shutdownListeners_.clear();
  for (ConnectionReply* r : connectionReplies_) delete r;
  connectionReplies_.clear();

  int32_t timeout = waitForChildrenAtExit_ ? 30000 : 0;
  for (UTCommand* command : launchedPlugins_) {
    // The process id is also the key to the plugin's name: id 4711 recorded as "abc" is waited for
    // as "plugin abc", an unrecorded one as plain "plugin".
    int32_t key = command->processId(false);
    std::string name = "plugin";
    auto it = launchedPluginNames_.find(key);
    if (it != launchedPluginNames_.end()) {
      name += " ";
      name += it->second.c_str();
      launchedPluginNames_.erase(it);
    }
    ut_wait_for_child(key, name.c_str(), timeout, waitForChildrenAtExit_, waitForChildrenAtExit_,
                      nullptr);
    delete command;
  }
  launchedPlugins_.clear();
  if (routerProcess_ != nullptr) {
    // The name passed here must contain "svc_router", because checkRouterGone returns at once for
    // other names.
    ut_wait_for_child(routerProcess_->processId(false), "svc_router", timeout,
                      waitForChildrenAtExit_, waitForChildrenAtExit_, checkRouterGone);
    delete routerProcess_;
    routerProcess_ = nullptr;
  }

  // Covers a client destroyed without shutdownServiceRouterProxy, which would otherwise leave the
  // global pointer dangling.
  forgetGlobal(this);
  if (!shutdownNormal_ && g_reportAbnormal) {
    const char* program = gen_get_program_name();
    gen_fprintf(stderr, "%s: Abnormal servicerouter proxy shutdown.\n",
                program != nullptr ? program : "");
  }
}

void checkRouterGone(int32_t processKey, const char* name) {
  ServiceRouter_Proxy* global = ServiceRouter_Proxy::globalIfAny();
  if (global == nullptr || name == nullptr || std::strstr(name, "svc_router") == nullptr) return;
  if (plat::process_liveness(processKey) != plat::Liveness::alive) {
    gen_fprintf(stderr, "svc_router apparently still exists, but we cannot find its PID.\n");
    return;
  }
  const char* host = nullptr;
  int32_t port = 0;
  if (!global->getRouterLocation(&host, &port, nullptr)) return;
  // Copied because the pointer comes from the other client, while the text is needed through both
  // connection attempts and their messages.
  std::string hostCopy = host != nullptr ? host : "";
  // When the call comes from the destructor, the old client's transport is already gone, so the
  // question needs a connection of its own. Each path from here on must release this client.
  auto* second = new ServiceRouter_Proxy();
  if (!second->startupConnect(true, hostCopy.c_str(), port, nullptr)) {
    gen_fprintf(stderr, "Unable to connect to sr_host %s, trying again with 127.0.0.1.\n",
                hostCopy.c_str());
    if (!second->startupConnect(true, "127.0.0.1", port, nullptr)) {
      gen_fprintf(stderr, "Unable to connect to svc_router which is apparently still alive.\n");
      second->release();
      return;
    }
  }
  if (second->isAlive()) {
    ServiceRouter_Proxy::ConnectedPluginInfoList list;
    if (!second->getConnectedPluginInfo(nullptr, &list)) {
      gen_fprintf(stderr, "Unable to get connected plugin info from svc_router.\n");
    } else if (list.count == 0) {
      gen_fprintf(stderr,
                  "Timed out waiting for svc_router to disconnect, but found no plugins still "
                  "connected.\n");
    } else {
      gen_fprintf(stderr, "Plugins still connected to svc_router:\n");
      for (int32_t k = 0; k < list.count; ++k) {
        const ServiceRouter_Proxy::ConnectedPluginInfo& info = list.data[k];
        gen_fprintf(stderr, "\tPlugin: %s (PID=%d), Persistent: %d, Plugin ID: %d\n",
                    info._exec != nullptr ? info._exec : "", info._pid,
                    static_cast<int32_t>(info._persistent), info._pluginID);
      }
      // The second client may itself appear in the list; its id lets the reader tell it from the
      // plugins that hold the router up.
      gen_fprintf(stderr, "I am plugin ID: %d\n", second->getPluginId());
    }
  }
  second->release();
}
