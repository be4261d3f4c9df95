// The switch store's link to the service-router and state-manager clients:
// the store sits below them and reaches them only through this table.
#include <string>
#include <utility>
#include <vector>

#include "services/servicerouter_proxy.h"
#include "services/whiteboard.h"
#include "switches/xswitch.h"

namespace {

using SwitchCallback = void (*)(const char* group, const char* name, uint8_t value);

// The store's callbacks by group; the client calls one forwarder per group.
std::vector<std::pair<std::string, SwitchCallback>>& switchCallbacks() {
  static auto* callbacks = new std::vector<std::pair<std::string, SwitchCallback>>();
  return *callbacks;
}

void forwardBoolChange(const char* group, const char* name, bool value) {
  auto& callbacks = switchCallbacks();
  for (size_t i = 0; i < callbacks.size(); ++i)
    if (callbacks[i].first == group) callbacks[i].second(group, name, value ? 1 : 0);
}

bool hookIsLaunchedByRouter() {
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
  return proxy != nullptr && proxy->isLaunchedByRouter();
}

void hookForwardEnvironmentVariable(const char* name, const char* value) {
  if (ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny())
    proxy->forwardEnvironmentVariable(name, value);
}

bool hookAddBoolChangeCallback(void* client, const char* group, SwitchCallback callback) {
  if (client == nullptr || callback == nullptr) return false;
  auto& callbacks = switchCallbacks();
  bool forwarded = false;
  for (auto& entry : callbacks) forwarded = forwarded || entry.first == group;
  callbacks.emplace_back(group, callback);
  if (forwarded) return true;
  return WhiteBoard::instance()->addBoolChangeCallback(group, forwardBoolChange);
}

bool hookRegisterGroup(void* client, const char* group, bool broadcast, bool useDisk,
                       const char* path, bool requestChanges, bool quiet) {
  return client != nullptr && WhiteBoard::instance()->registerGroup(group, broadcast, useDisk, path,
                                                                    requestChanges, quiet);
}

bool hookChangeBoolValue(void* client, const char* group, const char* name, uint8_t value,
                         bool publish) {
  return client != nullptr &&
         WhiteBoard::instance()->changeBoolValue(group, name, value != 0, publish);
}

// The store hands this back on every call; the client itself is looked up
// then, since a refused connection replaces the instance.
char g_client_marker;

}  // namespace

static const XSwitchClientHooks kHooks = {
    .client = &g_client_marker,
    .isLaunchedByRouter = hookIsLaunchedByRouter,
    .forwardEnvironmentVariable = hookForwardEnvironmentVariable,
    .addBoolChangeCallback = hookAddBoolChangeCallback,
    .registerGroup = hookRegisterGroup,
    .changeBoolValue = hookChangeBoolValue,
};

void installSwitchStoreClientHooks() {
  if (ServiceRouter_Proxy::globalIfAny() == nullptr) return;
  XSwitch_SetClientHooks(&kHooks);
}
