// The numbered switch store: 5757 on/off bytes, most with a name. Readers
// test xswitch_values[number] directly; values change by name, through the
// state manager's group "XSwitch" and the derived-switch rules.
#pragma once
#include <cstdint>

#include "switches/xswitch_defaults.h"
#include "util/containers/ut_list.h"

extern uint8_t xswitch_values[XSWITCH_COUNT];
extern const char* xswitch_names[XSWITCH_COUNT];

void XSwitch_InitDefaults();
int32_t XSwitch_IndexFromSpec(const char* text);  // -1: designates none
const char* XSwitch_NameFromIndex(int32_t number);
bool XSwitch_SetByName(const char* text, int32_t value);
bool XSwitch_SetByIndex(int32_t number, int32_t value);

// A change requested before the state manager is connected.
class XSwitchPendingChange {
 public:
  XSwitchPendingChange(const char* name, int32_t value);
  XSwitchPendingChange(const XSwitchPendingChange& other);
  XSwitchPendingChange& operator=(const XSwitchPendingChange& other);
  virtual ~XSwitchPendingChange();
  const char* name() const { return name_; }
  int32_t value() const { return value_; }

 private:
  char* name_;
  int32_t value_;
};

using XSwitchPendingList = UTValueList<XSwitchPendingChange*>;
// The changes waiting for the connection, oldest first.
XSwitchPendingList& XSwitch_PendingList();
// Destroys every queued record; with release set, also the list object.
void XSwitch_PendingListFree(XSwitchPendingList* list, bool release);

// Re-establishes the implications between switches over the whole store.
void XSwitch_ApplyImplications();

// --- synchronisation with the state manager ---

// What the store needs of the service-router and state-manager clients.
// Those live in a higher subsystem, which installs this table at start-up
// (XSwitch_SetClientHooks); without it the store has no service-router proxy.
struct XSwitchClientHooks {
  void* client;  // the process's state-manager client, passed back below
  bool (*isLaunchedByRouter)();
  void (*forwardEnvironmentVariable)(const char* name, const char* value);
  bool (*addBoolChangeCallback)(void* client, const char* group,
                                void (*callback)(const char* group, const char* name,
                                                 uint8_t value));
  bool (*registerGroup)(void* client, const char* group, bool broadcast, bool use_disk,
                        const char* path, bool request_changes, bool quiet);
  bool (*changeBoolValue)(void* client, const char* group, const char* name, uint8_t value,
                          bool publish);
};
void XSwitch_SetClientHooks(const XSwitchClientHooks* hooks);  // null: no proxy

class XSwitchGroupHandle {
 public:
  explicit XSwitchGroupHandle(void* client) : client_(client) {}
  virtual ~XSwitchGroupHandle() = default;
  void publish(const char* name, uint8_t value);
  void publishIndex(int32_t number, uint8_t value);

 private:
  void* client_;  // not owned
};

class RetryHandler;
XSwitchGroupHandle* XSwitch_OpenWhiteBoardGroup(RetryHandler* retry, bool broadcast, bool quiet);
bool XSwitch_ConnectWhiteBoard(RetryHandler* retry, bool broadcast, bool quiet);
void XSwitch_DisconnectWhiteBoard();
void XSwitch_OnWhiteBoardChange(const char* group, const char* name, uint8_t value);
