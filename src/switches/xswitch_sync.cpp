// Synchronisation of the switch store with the state manager's group
// "XSwitch": changes made in the IDE arrive by name, changes made here are
// published back, and changes made before the connection wait in a queue.
#include "switches/xswitch_sync.h"

#include "switches/xswitch.h"

namespace {
const char kGroup[] = "XSwitch";
const XSwitchClientHooks* g_hooks = nullptr;
XSwitchGroupHandle* g_handle = nullptr;
}  // namespace

void XSwitch_SetClientHooks(const XSwitchClientHooks* hooks) { g_hooks = hooks; }

const XSwitchClientHooks* XSwitch_ClientHooks() { return g_hooks; }

XSwitchGroupHandle* XSwitch_CurrentHandle() { return g_handle; }

void XSwitchGroupHandle::publish(const char* name, uint8_t value) {
  if (client_ == nullptr || g_hooks == nullptr) return;
  g_hooks->changeBoolValue(client_, kGroup, name, value, true);
}

void XSwitchGroupHandle::publishIndex(int32_t number, uint8_t value) {
  const char* name = XSwitch_NameFromIndex(number);
  if (name != nullptr) publish(name, value);
}

XSwitchGroupHandle* XSwitch_OpenWhiteBoardGroup(RetryHandler*, bool broadcast, bool quiet) {
  if (g_hooks == nullptr) return nullptr;
  void* client = g_hooks->client;
  bool request = g_hooks->isLaunchedByRouter();
  // Added before the registration, so the current values that the
  // registration asks for already reach the store.
  g_hooks->addBoolChangeCallback(client, kGroup, XSwitch_OnWhiteBoardChange);
  if (!g_hooks->registerGroup(client, kGroup, broadcast, false, nullptr, request, quiet))
    return nullptr;
  return new XSwitchGroupHandle(client);
}

bool XSwitch_ConnectWhiteBoard(RetryHandler* retry, bool broadcast, bool quiet) {
  g_handle = XSwitch_OpenWhiteBoardGroup(retry, broadcast, quiet);
  if (g_handle == nullptr) return false;
  XSwitchPendingList& pending = XSwitch_PendingList();
  while (pending.head != nullptr) {
    XSwitchPendingChange* change = static_cast<XSwitchPendingList::Node*>(pending.head)->value;
    int32_t number = XSwitch_IndexFromSpec(change->name());
    if (number >= 0) xswitch_values[number] = static_cast<uint8_t>(change->value());
    g_handle->publish(change->name(), static_cast<uint8_t>(change->value()));
    delete change;
    pending.erase(pending.head);
  }
  return true;
}

void XSwitch_DisconnectWhiteBoard() {
  delete g_handle;
  g_handle = nullptr;
}

void XSwitch_OnWhiteBoardChange(const char*, const char* name, uint8_t value) {
  int32_t number = XSwitch_IndexFromSpec(name);
  if (number >= 1 && number < XSWITCH_COUNT && xswitch_values[number] != value)
    xswitch_values[number] = value;
  XSwitch_ApplyImplications();
}
