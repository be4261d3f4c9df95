// Requests to the router about other plugins: launching and connecting
// plugins, which plugin provides a service, the plugin list and the
// persistent services, log dumps, debugging and the router's shutdown.
#include <cstdio>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "services/servicerouter_proxy.h"
#include "util/process/ut_system.h"
#include "util/loop/ut_time.h"

namespace {
// Sends requests to the router and, where an answer is expected, turns the asynchronous reply back
// into a return value. Launch, connect and service-lookup requests draw a cookie from this
// counter, send it along, and wait until an event handler has filed an entry under that cookie in
// a reply map; the waiting side then takes the entry out. The queries about connected plugins and
// persistent services use no cookie: their calls fill in a result and a status. Shutdown, log dump
// and debug requests return without looking at any answer.
int32_t g_requestCookie = 0;
}  // namespace

// The first cookie is 1. One counter serves both reply maps and every proxy in the process, so two
// requests do not share a cookie.
int32_t ServiceRouter_Proxy::nextRequestCookie() { return ++g_requestCookie; }

// Runs when the router answers a launch or connect request; waitForPluginConnected looks for the
// entry made here. A second event with the same cookie would overwrite the first.
void ServiceRouter_Proxy::PluginConnectedEvent(int32_t cookie, int32_t pluginID,
                                               const char* errors) {
  PluginConnected& entry = pluginConnectedReplies_[cookie];
  entry.pluginId = pluginID;
  // Null becomes an empty text, so the waiting side can copy it without a null check.
  entry.errors = errors != nullptr ? errors : "";
}

// Files the reply even when found is false: the presence of the entry, not its content, ends the
// wait in waitForPluginIdForService.
void ServiceRouter_Proxy::PluginIdForServiceReplyEvent(int32_t cookie, const char* service_name,
                                                       int32_t plugin_id, bool found) {
  PluginIdForServiceReply& entry = pluginIdReplies_[cookie];
  entry.serviceName = service_name != nullptr ? service_name : "";
  entry.pluginId = plugin_id;
  entry.found = found;
}

// Splits the command line and launches with no working directory. A null or empty line is not
// rejected here; the argv checks in requestPluginLaunchArgv turn it into -1.
int32_t ServiceRouter_Proxy::requestPluginLaunch(const char* commandLine,
                                                 RetryHandler* retryHandler, bool clientStart,
                                                 char** error) {
  int32_t count = 0;
  char** argv =
      ut_split_command_line(commandLine != nullptr ? commandLine : "", &count, false, false);
  int32_t id = requestPluginLaunchArgv(argv, count, retryHandler, clientStart, error, nullptr);
  ut_free_argv(argv);
  return id;
}

// Returns the new plugin's id, or -1. The two early exits leave *error unwritten, so callers
// should set it to null beforehand if they mean to read it.
int32_t ServiceRouter_Proxy::requestPluginLaunchArgv(const char* const* argv, int32_t count,
                                                     RetryHandler* retryHandler, bool clientStart,
                                                     char** error, const char* workingDir) {
  if (count <= 0 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return -1;
  if (!isConnectedOrConnect(retryHandler)) return -1;
  int32_t cookie = nextRequestCookie();
  // The message takes a StringArray, so the const argv is duplicated into one that this function
  // owns and frees right after sending.
  StringArray copy{count, ut_copy_argv(argv, count)};
  send_RequestPluginLaunch(copy, cookie, clientStart, workingDir, false, nullptr, nullptr);
  ut_free_argv(copy.data);
  return waitForPluginConnected(cookie, retryHandler, error);
}

// Both early failures here write a message to *error, unlike a launch. The text is allocated with
// gen_strdup and belongs to the caller.
int32_t ServiceRouter_Proxy::requestPluginConnect(const char* host, int32_t port,
                                                  RetryHandler* retryHandler, char** error) {
  if (host == nullptr || host[0] == '\0') {
    if (error != nullptr) *error = gen_strdup("Invalid host specified.");
    return -1;
  }
  if (!isConnectedOrConnect(retryHandler)) {
    if (error != nullptr) *error = gen_strdup("Unable to connect to ServiceRouter.");
    return -1;
  }
  int32_t cookie = nextRequestCookie();
  sendRequestPluginConnect(host, port, cookie, false, nullptr, nullptr);
  return waitForPluginConnected(cookie, retryHandler, error);
}

int32_t ServiceRouter_Proxy::waitForPluginConnected(int32_t cookie, RetryHandler* retryHandler,
                                                    char** error) {
  // The predicate captures nothing and reads the cookie from this member. The old value is put
  // back afterwards so that waits can nest: if a wait for cookie 6 runs inside one for cookie 5,
  // the outer predicate must look for 5 again.
  int32_t outer = awaitedCookie_;
  awaitedCookie_ = cookie;
  waitForReply(
      retryHandler,
      [](ServiceRouter_Proxy* p) {
        return p->pluginConnectedReplies_.find(p->awaitedCookie_) !=
               p->pluginConnectedReplies_.end();
      },
      true);
  awaitedCookie_ = outer;
  auto it = pluginConnectedReplies_.find(cookie);
  // The wait can end without a reply; then the result is -1 and *error stays unwritten.
  if (it == pluginConnectedReplies_.end()) return -1;
  int32_t id = it->second.pluginId;
  // Written on success too, as an empty string when there were no errors, so a non-null *error
  // does not mean failure. The copy must precede the erase, which destroys the entry.
  if (error != nullptr) *error = gen_strdup(it->second.errors.c_str());
  pluginConnectedReplies_.erase(it);
  return id;
}

int32_t ServiceRouter_Proxy::requestPluginIdForService(const char* serviceName,
                                                       const char* workingDir,
                                                       RetryHandler* retryHandler,
                                                       bool startupIfNotRunning, bool* found) {
  // Cleared first, so that every failing return leaves found false.
  if (found != nullptr) *found = false;
  int32_t cookie = nextRequestCookie();
  // Unreachable router: -1 like every other failure (0 is a real id).
  if (!isConnectedOrConnect(retryHandler)) return -1;
  sendRequestPluginIdForService(cookie, serviceName, workingDir, startupIfNotRunning, false,
                                retryHandler, nullptr);
  PluginIdForServiceReply* reply = waitForPluginIdForService(cookie, retryHandler);
  if (reply == nullptr) return -1;
  if (found != nullptr) *found = reply->found;
  int32_t id = reply->pluginId;
  delete reply;
  return id;
}

PluginIdForServiceReply* ServiceRouter_Proxy::waitForPluginIdForService(
    int32_t cookie, RetryHandler* retryHandler) {
  int32_t outer = awaitedCookie_;
  awaitedCookie_ = cookie;
  waitForReply(
      retryHandler,
      [](ServiceRouter_Proxy* p) {
        return p->pluginIdReplies_.find(p->awaitedCookie_) != p->pluginIdReplies_.end();
      },
      true);
  awaitedCookie_ = outer;
  auto it = pluginIdReplies_.find(cookie);
  if (it == pluginIdReplies_.end()) return nullptr;
  // The caller gets a heap copy to delete, because erasing the map entry destroys the original.
  auto* reply = new PluginIdForServiceReply(it->second);
  pluginIdReplies_.erase(it);
  return reply;
}

// The list holds usable data only when this returns true.
bool ServiceRouter_Proxy::getConnectedPluginInfo(RetryHandler* retryHandler,
                                                 ConnectedPluginInfoList* list) {
  if (list == nullptr) return false;
  STPStatus status;
  send_GetConnectedPluginInfo(list, retryHandler, &status);
  return status.code == STP_STATUS_OK;
}

namespace {

int32_t countPersistent(const ServiceRouter_Proxy::ConnectedPluginInfoList& list) {
  int32_t n = 0;
  // A null data pointer counts as no services, whatever count says.
  for (int32_t k = 0; k < list.count && list.data != nullptr; ++k)
    if (list.data[k]._persistent) ++n;
  return n;
}

}  // namespace

// Polls about every 100 ms until fewer than two persistent services remain. False means the limit
// ran out; a limit of zero or less returns false without asking the router at all.
bool ServiceRouter_Proxy::waitForSinglePersistentService(RetryHandler* retryHandler,
                                                         int32_t limitMs) {
  uint64_t start = ut_time_ms();
  while (ut_time_ms() - start < static_cast<uint64_t>(limitMs < 0 ? 0 : limitMs)) {
    ConnectedPluginInfoList list;
    // A failed query also ends the wait with true, so true does not prove that the router was
    // reached.
    if (!getConnectedPluginInfo(retryHandler, &list) || countPersistent(list) < 2) return true;
    gen_sleep_ms(100);
  }
  return false;
}

// Returns true when two or more persistent services are alive, after listing them on stderr. A
// failed query gives false, just like a good state.
bool ServiceRouter_Proxy::reportPersistentServices(RetryHandler* retryHandler) {
  ConnectedPluginInfoList list;
  if (!getConnectedPluginInfo(retryHandler, &list) || list.count <= 1) return false;
  int32_t persistent = countPersistent(list);
  // Passing this check also proves list.data is non-null, since countPersistent returns 0 for a
  // null array; the loop below relies on that.
  if (persistent < 2) return false;
  gen_fprintf(stderr,
              "ERROR: %d persistent services still alive, only 1 expected. Still connected:\n",
              persistent);
  for (int32_t k = 0; k < list.count; ++k) {
    const ConnectedPluginInfo& info = list.data[k];
    // This plugin is counted in the total but not listed: with 3 persistent services, itself
    // included, the heading says 3 and two lines follow.
    if (!info._persistent || info._pluginID == pluginId_) continue;
    if (info._exec != nullptr && info._exec[0] != '\0')
      gen_fprintf(stderr, "\t%s, PluginId: %d, persistent: %d\n", info._exec, info._pluginID,
                  static_cast<int32_t>(info._persistent));
    else
      gen_fprintf(stderr, "\tUnnamed, PluginId: %d, persistent: %d\n", info._pluginID,
                  static_cast<int32_t>(info._persistent));
  }
  return true;
}

// Returns the persistent count, or -1 on failure, in which case *total is left untouched.
int32_t ServiceRouter_Proxy::getNumPersistentServices(RetryHandler* retryHandler, int32_t* total) {
  int32_t persistent = 0;
  int32_t all = 0;
  STPStatus status;
  sendNumPersistentServices(&persistent, &all, retryHandler, &status);
  if (status.code != STP_STATUS_OK) return -1;
  if (total != nullptr) *total = all;
  return persistent;
}

// True means the request was handed to a connected router, not that the router has stopped.
bool ServiceRouter_Proxy::requestRouterShutdown(const char* message) {
  if (!isConnectedOrConnect(nullptr)) return false;
  send_ShutdownNow(message, true, nullptr, nullptr);
  return true;
}

// The result is fixed, so it tells nothing about whether the log was written.
bool ServiceRouter_Proxy::dumpPluginLog(int32_t pluginId, const char* reason, bool trace,
                                        const char* traceFilename, const char* historyDir,
                                        uint64_t historyBufSize) {
  send_DumpPluginLog(pluginId, reason, trace, traceFilename, historyDir, historyBufSize, true,
                     nullptr, nullptr);
  return true;
}

bool ServiceRouter_Proxy::debugPlugin(const char* pluginName, bool doDebug) {
  sendDebugPlugin(pluginName, doDebug, nullptr, nullptr, debugFormat_, false, nullptr, nullptr);
  return true;
}
