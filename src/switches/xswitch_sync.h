// The store's link to the state manager, shared by the store and its sync.
#pragma once
#include "switches/xswitch.h"

// The open group handle, or null while the store is not connected.
XSwitchGroupHandle* XSwitch_CurrentHandle();
// The installed client hooks, or null when the process has no service-router proxy.
const XSwitchClientHooks* XSwitch_ClientHooks();
