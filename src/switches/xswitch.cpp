// The switch store, its designation by number or name, and the changes
// queued until the state manager is connected.
#include "switches/xswitch.h"

#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "switches/xswitch_sync.h"

uint8_t xswitch_values[XSWITCH_COUNT];
const char* xswitch_names[XSWITCH_COUNT];

namespace {
XSwitchPendingList* g_pending = nullptr;

// Clears the queue at process exit.
struct PendingListOwner {
  ~PendingListOwner() {
    if (g_pending != nullptr) XSwitch_PendingListFree(g_pending, true);
    g_pending = nullptr;
  }
} g_pending_owner;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

void XSwitch_InitDefaults() {
  // Clearing first matters: slots absent from the name table keep a null name, and slots whose
  // default is '-' keep 0.
  std::memset(xswitch_values, 0, sizeof xswitch_values);
  std::memset(xswitch_names, 0, sizeof xswitch_names);
  for (const XSwitchDefaultName& n : xswitch_default_names) xswitch_names[n.slot] = n.name;
  for (int32_t i = 0; i < XSWITCH_COUNT; ++i) {
    char v = xswitch_default_values[i];
    if (v != '-') xswitch_values[i] = static_cast<uint8_t>(v - '0');
  }
}

// Accepts a slot number or a name. "12 " gives 12, "5757" gives -1 because it is one past the last
// slot, and "12abc" is looked up whole as a name. Leading blanks are not skipped, so " 12" is
// tried only as a name.
int32_t XSwitch_IndexFromSpec(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  const char* p = text;
  int32_t number = 0;
  bool too_big = false;
  while (*p >= '0' && *p <= '9') {
    // Stop accumulating once past the last slot: a long number must not
    // wrap onto a real switch.
    if (!too_big) {
      number = number * 10 + (*p - '0');
      if (number >= XSWITCH_COUNT) too_big = true;
    }
    ++p;
  }
  if (p != text) {
    const char* rest = p;
    while (is_space(*rest)) ++rest;
    if (*rest == '\0') return too_big ? -1 : number;
  }
  for (int32_t i = 0; i < XSWITCH_COUNT; ++i) {
    if (xswitch_names[i] != nullptr && gen_strequal(xswitch_names[i], text)) return i;
  }
  return -1;
}

const char* XSwitch_NameFromIndex(int32_t number) {
  // Slot 0 gets no name here even though XSwitch_IndexFromSpec can return it, so
  // XSwitch_SetByIndex refuses it.
  if (number < 1 || number >= XSWITCH_COUNT) return nullptr;
  return xswitch_names[number];
}

bool XSwitch_SetByName(const char* text, int32_t value) {
  int32_t number = XSwitch_IndexFromSpec(text);
  if (number < 0) return false;
  uint8_t byte = static_cast<uint8_t>(value);
  // Compared after narrowing to a byte, so 256 counts as 0. An unchanged value succeeds without
  // being published or queued.
  if (xswitch_values[number] == byte) return true;
  xswitch_values[number] = byte;
  if (XSwitchGroupHandle* handle = XSwitch_CurrentHandle()) {
    handle->publish(text, byte);
  } else {
    // The queue owns the record until XSwitch_ConnectWhiteBoard publishes and deletes it, or
    // XSwitch_PendingListFree destroys it. The store already holds the new value meanwhile.
    XSwitch_PendingList().appendValue(new XSwitchPendingChange(text, value));
  }
  return true;
}

bool XSwitch_SetByIndex(int32_t number, int32_t value) {
  const char* name = XSwitch_NameFromIndex(number);
  if (name == nullptr) return false;
  return XSwitch_SetByName(name, value);
}

// Duplicates the name because the record may outlive the caller's string; the destructor frees
// this copy.
XSwitchPendingChange::XSwitchPendingChange(const char* name, int32_t value)
    : name_(gen_strdup(name)), value_(value) {}

XSwitchPendingChange::XSwitchPendingChange(const XSwitchPendingChange& other)
    : name_(gen_strdup(other.name_)), value_(other.value_) {}

XSwitchPendingChange& XSwitchPendingChange::operator=(const XSwitchPendingChange& other) {
  if (this != &other) {
    // The new copy is made before the old name is freed, so name_ is replaced only once its
    // successor exists.
    char* copy = gen_strdup(other.name_);
    gen_free_hook(name_);
    name_ = copy;
    value_ = other.value_;
  }
  return *this;
}

XSwitchPendingChange::~XSwitchPendingChange() { gen_free_hook(name_); }

XSwitchPendingList& XSwitch_PendingList() {
  if (g_pending == nullptr) g_pending = new XSwitchPendingList;
  return *g_pending;
}

void XSwitch_PendingListFree(XSwitchPendingList* list, bool release) {
  if (list == nullptr) return;
  // The nodes hold only pointers, so the records must be deleted before the list is cleared.
  // Without release the emptied list stays usable.
  for (UTListNode* n = list->head; n != nullptr; n = n->next)
    delete static_cast<XSwitchPendingList::Node*>(n)->value;
  list->clear();
  if (release) delete list;
}
