// Router events, processes started for the router, message logs forwarded
// to the router, and the name/value questions plugins ask each other.
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_log.h"
#include "stp/stp_transport.h"
#include "util/process/ut_system.h"

namespace {

constexpr const char* kInvalidLaunch =
    "Invalid arguments specified when attempting to launch plugin.";

}  // namespace

bool NameValueResolver::matches(const char* name) {
  return name != nullptr && !name_.isNull() && std::strcmp(name_.c_str(), name) == 0;
}

// ---------------------------------------------------------------------------

void ServiceRouter_Proxy::traceRequested(const char*, const char*) {}

void ServiceRouter_Proxy::RequestLogDump(const char* reason, bool trace, const char* trace_filename,
                                         const char* history_dir, uint64_t history_buf_size) {
  if (trace) traceRequested(reason, trace_filename);
  if (history_dir != nullptr && history_dir[0] != '\0') KAVRO_DumpAllRNEFiles(history_dir);
  // All ones asks for no resize. A size beyond 32 bits cannot be a host-log
  // buffer; cutting it down would resize to some unrelated size.
  if (history_buf_size != UINT64_MAX && history_buf_size <= UINT32_MAX)
    KAVRO_SetLogSize(static_cast<uint32_t>(history_buf_size));
}

void ServiceRouter_Proxy::LocationEvent(const char* hostname, int32_t port) {
  // The first host known (the command line's or an earlier event's) stays.
  if (!routerHost_.isNull()) return;
  routerHost_ = hostname != nullptr ? hostname : "";
  routerPort_ = port;
}

bool ServiceRouter_Proxy::getRouterLocation(const char** host, int32_t* port,
                                            RetryHandler* retryHandler) {
  auto known = [](ServiceRouter_Proxy* p) { return !p->routerHost_.isNull(); };
  if (!known(this)) {
    if (!isConnectedOrConnect(nullptr)) return false;
    send_RequestLocation(false, nullptr, nullptr);
    waitForReply(retryHandler, known, false);
    if (!known(this)) return false;
  }
  if (host != nullptr) *host = routerHost_.c_str();
  if (port != nullptr) *port = routerPort_;
  return true;
}

// ---------------------------------------------------------------------------

void ServiceRouter_Proxy::StartPlugin(StringArray args, int32_t cookie, const char* working_dir,
                                      StringArray envs) {
  bool valid = args.count >= 7 && args.data != nullptr;
  for (int32_t k = 0; valid && k < args.count; ++k) valid = args.data[k] != nullptr;
  if (!valid) {
    sendStartPluginEvent(cookie, false, kInvalidLaunch, false, nullptr, nullptr);
    return;
  }
  // The arguments reach the child as they are (no shell). The directory
  // and the variables are the child's alone: this process keeps its own,
  // so nothing else running here sees them, even for a moment.
  auto* command = new UTCommand(args.data, args.count);
  // A directory that cannot be entered leaves the child in ours, unreported.
  if (working_dir != nullptr && gen_is_directory(working_dir) == 1)
    command->setWorkingDirectory(working_dir);
  if (envs.count % 2 == 0 && envs.data != nullptr) {
    // A name given twice takes its later value.
    for (int32_t k = 0; k + 1 < envs.count; k += 2) {
      const char* name = envs.data[k];
      if (name == nullptr || name[0] == '\0') continue;
      bool later = false;
      for (int32_t m = k + 2; m + 1 < envs.count && !later; m += 2)
        later = envs.data[m] != nullptr && std::strcmp(envs.data[m], name) == 0;
      if (!later) command->addEnvironment(name, envs.data[k + 1]);
    }
  }
  command->setAddProgramDirToLibraryPath(true);
  if (!command->start()) {
    sendStartPluginEvent(cookie, false, "Unable to launch plugin.", false, nullptr, nullptr);
    delete command;
    return;
  }
  command->setKillOnDestroy(false);
  int32_t key = command->processId(false);
  launchedPluginNames_[key] = gen_basename(args.data[0]);
  launchedPlugins_.push_back(command);
  // Nothing is sent: the started plugin reports itself with its cookie.
}

void ServiceRouter_Proxy::getLaunchedPluginPids(std::vector<int32_t>* list) const {
  for (UTCommand* c : launchedPlugins_) list->push_back(c->processId(false));
}

bool ServiceRouter_Proxy::forgetLaunchedPlugin(int32_t processKey) {
  for (auto it = launchedPlugins_.begin(); it != launchedPlugins_.end(); ++it) {
    if ((*it)->processId(false) != processKey) continue;
    delete *it;
    launchedPlugins_.erase(it);
    launchedPluginNames_.erase(processKey);
    return true;
  }
  return false;
}

const char* ServiceRouter_Proxy::getLaunchedPluginName(int32_t processKey) const {
  auto it = launchedPluginNames_.find(processKey);
  return it != launchedPluginNames_.end() ? it->second.c_str() : nullptr;
}

// ---------------------------------------------------------------------------

void ServiceRouter_Proxy::StartLogging(bool log_full_message) {
  // Connections made before, the router link among them, may still write
  // to the previous log: it is kept until the proxy goes. The router link
  // never writes to the new one (each of its lines would send another
  // message).
  if (log_ != nullptr) retiredLogs_.push_back(log_);
  auto* log = new ForwardingSTPLog(this);
  log->setFullMessages(log_full_message);
  log_ = log;
}

void ForwardingSTPLog::startLine(STPSpecClass* originator) {
  char* stamp = STPLog::makeTimestamp();
  const char* program = gen_get_program_name();
  char* head = gen_asprintf_varargs(
      "%s: %s(%d): %s(%d,%d): ", stamp, program != nullptr ? program : "", gen_getpid(),
      originator != nullptr && originator->getGroupName() != nullptr ? originator->getGroupName()
                                                                     : "",
      originator != nullptr ? originator->getLocalRN() : 0,
      originator != nullptr ? originator->getRemoteRN() : 0);
  append(head);
  gen_free_hook(head);
  gen_free_hook(stamp);
}

void ForwardingSTPLog::writeLine(const char* line) {
  proxy_->send_LogMessageEvent(line, false, nullptr, nullptr);
}

// ---------------------------------------------------------------------------

void ServiceRouter_Proxy::ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id,
                                                              int32_t my_plugin_id,
                                                              const char* name) {
  const char* value = nullptr;
  // Every match answers in turn: the last one registered wins.
  for (int32_t k = 0; k < resolverCount_; ++k) {
    NameValueResolver* r = resolvers_[k];
    if (name != nullptr && std::strcmp(r->getName(), name) == 0) value = r->resolve(name);
  }
  sendValueOfNameOnPluginResponseEvent(requesting_plugin_id, my_plugin_id, name, value);
}

void ServiceRouter_Proxy::ValueOfNameOnPluginEvent(int32_t plugin_id, const char* name,
                                                   const char* value) {
  std::pair<int32_t, std::string> key{plugin_id, name != nullptr ? name : ""};
  std::string v = value != nullptr ? value : "";
  nameValueCache_[key] = v;
  valueReplies_[key] = v;
}

const char* ServiceRouter_Proxy::getValueOfNameOnPlugin(int32_t pluginId, const char* name,
                                                        RetryHandler* retryHandler) {
  if (name == nullptr) return nullptr;
  const char* cached = getCachedValue(pluginId, name);
  if (cached != nullptr) return cached;
  STPStatus status;
  sendRequestValueOfNameOnPlugin(pluginId, name, false, retryHandler, &status);
  if (status.code != STP_STATUS_OK) return nullptr;
  gen_free_hook(waitForValueOfName(pluginId, name, retryHandler));
  return getCachedValue(pluginId, name);
}

char* ServiceRouter_Proxy::waitForValueOfName(int32_t pluginId, const char* name,
                                              RetryHandler* retryHandler) {
  if (name == nullptr) return nullptr;
  // A handler run during the wait may wait for another value.
  std::pair<int32_t, std::string> outer = awaitedValue_;
  awaitedValue_ = {pluginId, name};
  waitForReply(
      retryHandler,
      [](ServiceRouter_Proxy* p) {
        return p->valueReplies_.find(p->awaitedValue_) != p->valueReplies_.end();
      },
      true);
  awaitedValue_ = outer;
  auto it = valueReplies_.find({pluginId, name});
  if (it == valueReplies_.end()) return nullptr;
  char* value = gen_strdup(it->second.c_str());
  valueReplies_.erase(it);
  return value;
}

const char* ServiceRouter_Proxy::getPluginCwd(int32_t pluginId, RetryHandler* retryHandler) {
  const char* cached = getCachedValue(pluginId, "cwd");
  return cached != nullptr ? cached : getValueOfNameOnPlugin(pluginId, "cwd", retryHandler);
}

char* ServiceRouter_Proxy::resolvePathOnPlugin(int32_t pluginId, const char* path,
                                               RetryHandler* retryHandler) {
  if (path == nullptr) return nullptr;
  if (gen_is_url(path)) return gen_strdup(path);
  if (!gen_path_is_absolute(path) && pluginId != -1) {
    const char* cwd = getPluginCwd(pluginId, retryHandler);
    if (cwd != nullptr) {
      char* resolved = gen_path_resolve(cwd, path);
      if (resolved != nullptr) {
        gen_path_normalize(resolved);
        return resolved;
      }
    }
  }
  return gen_full_path(path);
}

char* ServiceRouter_Proxy::resolvePathForService(STPSpecClass* service, const char* path,
                                                 RetryHandler* retryHandler) {
  if (path == nullptr) return nullptr;
  if (!gen_is_url(path)) {
    int32_t pluginId = getPluginIdOfService(service);
    if (pluginId != -1) return resolvePathOnPlugin(pluginId, path, retryHandler);
  }
  return gen_strdup(path);
}
