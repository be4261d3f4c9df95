// The state-manager client.
#include "services/whiteboard.h"

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_retryhandler.h"
#include "stp/stp_status.h"
#include "stp/stp_transport.h"

namespace {

// Keeps a local mirror of the state manager's named values, sorted into groups, and exchanges
// changes with the manager. The change methods and deleteName update the mirror first and then
// send, while messages from the manager go straight to the store methods and are never sent back.
// Defaults have to be registered before the client is created, because only its constructor reads
// them. requestAllChanges and requestChangesInGroup send a request and then wait until Changes()
// has filled the mirror and set changesReceived_. This pointer is the process's one client, made
// by instance() or connect() and given up by disconnect().
WhiteBoard* g_instance = nullptr;

// Null and "" become the same key, so a null group name reaches the same group as an empty one.
std::string key(const char* text) { return text != nullptr ? text : ""; }

// Keeps a null string apart from an empty one, where c_str() alone might not.
const char* textOf(const UTString& s) { return s.isNull() ? nullptr : s.c_str(); }

}  // namespace

// Only the string lists are held by pointer; the other maps free their values themselves.
WBGroupDefaults::~WBGroupDefaults() {
  for (auto& group : stringLists)
    for (auto& entry : group.second) delete entry.second;
}

// --- the process's client ---

WhiteBoard* WhiteBoard::instance() {
  // The pointer is set only after the constructor returns. Code reached from the constructor must
  // not call instance(), which would still see null and build another client.
  if (g_instance == nullptr) g_instance = new WhiteBoard();
  return g_instance;
}

WhiteBoard* WhiteBoard::instanceIfAny() { return g_instance; }

// An existing unconnected client is reused, with the values it already holds. If the router
// refuses, that client is released, so pointers obtained earlier from instance() must not be used
// after a null result.
WhiteBoard* WhiteBoard::connect(RetryHandler* retryHandler) {
  if (g_instance != nullptr && g_instance->connected_) return g_instance;
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
  if (proxy == nullptr) return nullptr;
  WhiteBoard* client = instance();
  bool found = false;
  bool accepted = false;
  char* error = nullptr;
  bool granted =
      proxy->requestServiceConnection("WhiteBoard", client, &found, &accepted, retryHandler,
                                      nullptr, false, false, false, false, &error);
  // The error text is ours to free whether or not the connection was granted; callers learn only
  // of success or failure.
  gen_free_hook(error);
  if (granted) {
    client->connected_ = true;
    return client;
  }
  client->release();
  g_instance = nullptr;
  return nullptr;
}

void WhiteBoard::disconnect() {
  WhiteBoard* client = g_instance;
  if (client == nullptr) return;
  // An instance that never got its connection has none to drop.
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
  // The router client lets go of the connection before the reference is given up, so it is not
  // left with a pointer to a destroyed service.
  if (proxy != nullptr && client->connected_) proxy->dropServiceConnection(client, nullptr, true);
  // Cleared before release(), so code reached from the destructor cannot pick up the dying client
  // through instanceIfAny().
  g_instance = nullptr;
  client->release();
}

// A later registration under the same group and name replaces the earlier one. It has no effect on
// a client that already exists.
void WhiteBoard::registerDefaultBool(const char* group, const char* name, bool value) {
  whiteboard_defaults(true)->bools[key(group)][key(name)] = value;
}

void WhiteBoard::registerDefaultInt32(const char* group, const char* name, int32_t value) {
  whiteboard_defaults(true)->int32s[key(group)][key(name)] = value;
}

void WhiteBoard::registerDefaultString(const char* group, const char* name, const char* text) {
  whiteboard_defaults(true)->strings[key(group)][key(name)] = text;
}

void WhiteBoard::registerDefaultStringList(const char* group, const char* name,
                                           const UTStringList* list) {
  // A reference into the map: the first use of a name creates a null entry, which is then filled
  // with a list that the defaults own and delete. Registering null leaves an empty list, not a
  // missing value.
  UTStringList*& slot = whiteboard_defaults(true)->stringLists[key(group)][key(name)];
  if (slot == nullptr) slot = new UTStringList();
  slot->clear();
  if (list != nullptr) slot->assign(list);
}

void WhiteBoard::registerDefaultNameCallback(const char* group, const char* name,
                                             WBNameCallback callback) {
  if (callback == nullptr) return;
  // The middle part of the key tells a callback registered without a name from one registered for
  // the name "", since key() turns both into "".
  whiteboard_defaults(true)->nameCallbacks[{key(group), name != nullptr, key(name)}] = callback;
}

WhiteBoard::WhiteBoard() {
  // Passing false asks for existing defaults only, so a process that registered none goes on with
  // an empty mirror. A default of 80 for "width" in group "ui" creates the group "ui" and sets the
  // value quietly.
  const WBGroupDefaults* defaults = whiteboard_defaults(false);
  if (defaults == nullptr) return;
  // Quiet: the name callbacks the groups just installed stay silent.
  for (const auto& [group, values] : defaults->bools)
    for (const auto& [name, value] : values)
      findGroup(group.c_str(), true)->setBoolValue(name.c_str(), value, true);
  for (const auto& [group, values] : defaults->int32s)
    for (const auto& [name, value] : values)
      findGroup(group.c_str(), true)->setInt32Value(name.c_str(), value, true);
  for (const auto& [group, values] : defaults->strings)
    for (const auto& [name, value] : values)
      findGroup(group.c_str(), true)->setStringValue(name.c_str(), textOf(value), true);
  for (const auto& [group, values] : defaults->stringLists)
    for (const auto& [name, value] : values)
      findGroup(group.c_str(), true)->setStringListValue(name.c_str(), value, true);
}

WhiteBoard::~WhiteBoard() {
  // The groups are the client's: they go with it.
  for (auto& entry : groups_) delete entry.second;
  groups_.clear();
  // Covers a client destroyed by a release other than those in connect() and disconnect(), so that
  // instanceIfAny() does not return a dead pointer.
  if (g_instance == this) g_instance = nullptr;
}

// --- groups ---

GroupClient* WhiteBoard::findGroup(const char* group, bool create) {
  // The map owns the groups. The returned pointer lasts until replaceGroupFromFile or the
  // destructor deletes the group, so look it up again instead of keeping it. Null comes back only
  // when create is false.
  auto it = groups_.find(key(group));
  if (it != groups_.end()) return it->second;
  if (!create) return nullptr;
  auto* made = new GroupClient(group, this);
  groups_.emplace(key(group), made);
  return made;
}

bool WhiteBoard::registerGroup(const char* group, bool broadcastChanges, bool useDisk,
                               const char* path, bool requestChanges, bool quiet) {
  GroupClient* client = findGroup(group, false);
  bool made = client == nullptr;
  // A new group stays out of the map until its file has loaded, so a failed load leaves no empty
  // group behind.
  if (made) client = new GroupClient(group, this);
  // Sent before the file is read and without waiting for an answer, so a false return because of
  // the file does not mean that the manager was never told.
  sendRegisterGroup(group, broadcastChanges, useDisk, path, false, nullptr, nullptr);
  if (useDisk || path != nullptr) {
    // Only a path looked up here is ours to free. The warning below may still print it through
    // file, so the free comes after.
    char* defaultPath = path == nullptr ? getGroupFilePath(group) : nullptr;
    const char* file = path != nullptr ? path : defaultPath;
    bool loaded = client->loadFile(file);
    if (!loaded) {
      if (!quiet) gen_warning("Unable to load configuration from file %s\n", file);
      gen_free_hook(defaultPath);
      // A group already known keeps its values and callbacks.
      if (made) delete client;
      return false;
    }
    gen_free_hook(defaultPath);
  }
  // Has to come before the request: an arriving value creates its group when the map lacks it, and
  // this client would then not be the one filled.
  if (made) groups_.emplace(key(group), client);
  // The group stays registered even if this wait fails; false then means only that the contents
  // did not arrive.
  if (requestChanges) return requestChangesInGroup(group, nullptr, quiet);
  return true;
}

// Creates the group if needed, as the other callback methods do, so a callback can be in place
// before the first value arrives.
bool WhiteBoard::addBoolChangeCallback(const char* group, WBBoolCallback callback) {
  findGroup(group, true)->addBoolCallback(callback);
  return true;
}

bool WhiteBoard::addInt32ChangeCallback(const char* group, WBInt32Callback callback) {
  findGroup(group, true)->addInt32Callback(callback);
  return true;
}

bool WhiteBoard::addStringChangeCallback(const char* group, WBStringCallback callback) {
  findGroup(group, true)->addStringCallback(callback);
  return true;
}

bool WhiteBoard::addStringListChangeCallback(const char* group, WBStringListCallback callback) {
  findGroup(group, true)->addStringListCallback(callback);
  return true;
}

bool WhiteBoard::addDeleteCallback(const char* group, WBDeleteCallback callback) {
  findGroup(group, true)->addDeleteCallback(callback);
  return true;
}

// The getters look up without creating, so asking for an unknown group leaves the mirror as it was
// and *value untouched.
bool WhiteBoard::getBoolValue(const char* group, const char* name, bool* value) {
  GroupClient* g = findGroup(group, false);
  return g != nullptr && g->getBoolValue(name, value);
}

bool WhiteBoard::getInt32Value(const char* group, const char* name, int32_t* value) {
  GroupClient* g = findGroup(group, false);
  return g != nullptr && g->getInt32Value(name, value);
}

bool WhiteBoard::getStringValue(const char* group, const char* name, UTString* value) {
  GroupClient* g = findGroup(group, false);
  return g != nullptr && g->getStringValue(name, value);
}

bool WhiteBoard::getStringListValue(const char* group, const char* name, UTStringList* value) {
  GroupClient* g = findGroup(group, false);
  return g != nullptr && g->getStringListValue(name, value);
}

bool WhiteBoard::listNames(const char* group, int32_t kind, UTStringList* names) {
  GroupClient* g = findGroup(group, false);
  if (g == nullptr) return false;
  // The group hands out a new list, which is copied into the caller's and deleted here.
  UTStringList* list = g->listNames(kind);
  names->assign(list);
  delete list;
  return true;
}

// --- changes made here ---

bool WhiteBoard::publishesAlways(const char* group) const {
  auto it = alwaysPublish_.find(key(group));
  return it != alwaysPublish_.end() && it->second;
}

// Switches off the comparison in the change methods for this group, so that setting a value equal
// to the held one is still stored and sent.
void WhiteBoard::setAlwaysPublish(const char* group, bool on) { alwaysPublish_[key(group)] = on; }

// An equal value returns true without a store or a message: held true and value true ends on the
// first line. Otherwise the mirror changes before the send, so a false result means the message
// failed while the new value is already held here.
bool WhiteBoard::changeBoolValue(const char* group, const char* name, bool value, bool publish) {
  bool held = false;
  if (!publishesAlways(group) && getBoolValue(group, name, &held) && held == value) return true;
  storeBoolValue(group, name, value);
  if (!publish) return true;
  STPStatus status;
  sendChangeBoolValue(BoolInfo(group, name, value), false, nullptr, &status);
  return status.code == STP_STATUS_OK;
}

bool WhiteBoard::changeInt32Value(const char* group, const char* name, int32_t value,
                                  bool publish) {
  int32_t held = 0;
  // held counts only when the lookup succeeds. Setting 0 for an unknown name is therefore a
  // change, although held also starts at 0.
  if (!publishesAlways(group) && getInt32Value(group, name, &held) && held == value) return true;
  storeInt32Value(group, name, value);
  if (!publish) return true;
  STPStatus status;
  sendChangeInt32Value(Int32Info(group, name, value), false, nullptr, &status);
  return status.code == STP_STATUS_OK;
}

bool WhiteBoard::changeStringValue(const char* group, const char* name, const UTString& value,
                                   bool publish) {
  UTString held;
  if (!publishesAlways(group) && getStringValue(group, name, &held) && held.equals(textOf(value)))
    return true;
  storeStringValue(group, name, value);
  if (!publish) return true;
  STPStatus status;
  // textOf passes a null string on as null, so the message does not turn it into "".
  sendChangeStringValue(StringInfo(group, name, textOf(value)), false, nullptr, &status);
  return status.code == STP_STATUS_OK;
}

bool WhiteBoard::changeStringListValue(const char* group, const char* name,
                                       const UTStringList* value, bool publish) {
  UTStringList held;
  UTStringList empty;
  // A null list means an empty one: if the held list is empty too, nothing is stored or sent.
  // wanted may point at the local empty, which lives until the function returns.
  const UTStringList* wanted = value != nullptr ? value : &empty;
  if (!publishesAlways(group) && getStringListValue(group, name, &held) && held == *wanted)
    return true;
  storeStringListValue(group, name, wanted);
  if (!publish) return true;
  STPStatus status;
  sendChangeStringListValue(StringListInfo(group, name, wanted), false, nullptr, &status);
  return status.code == STP_STATUS_OK;
}

// Deleting something not held counts as done and sends nothing. The always-publish setting is not
// consulted here, unlike in the change methods.
bool WhiteBoard::deleteName(const char* group, const char* name, int32_t kind, bool publish) {
  GroupClient* g = findGroup(group, false);
  if (g == nullptr || !g->holds(name, kind)) return true;
  storeDeleteName(group, name, kind);
  if (!publish) return true;
  STPStatus status;
  sendDeleteName(group, name, kind, false, nullptr, &status);
  return status.code == STP_STATUS_OK;
}

// --- waiting for the manager's contents ---

bool WhiteBoard::requestAllChanges(RetryHandler* retryHandler) {
  STPStatus status;
  sendRequestAllChanges(false, nullptr, &status);
  // If the request could not be sent, no answer will come, and waiting would only run into a
  // timeout or a lost connection.
  if (status.code != STP_STATUS_OK) return false;
  return waitForChanges(retryHandler);
}

bool WhiteBoard::requestChangesInGroup(const char* group, RetryHandler* retryHandler, bool quiet) {
  STPStatus status;
  sendRequestChangesInGroup(group, false, nullptr, &status);
  if (status.code != STP_STATUS_OK) {
    if (!quiet)
      gen_warning("Unable to request changes for group %s.\n\tReason: %s\n", group, status.message);
    return false;
  }
  return waitForChanges(retryHandler);
}

// Serves the connection until Changes() sets changesReceived_, the connection goes down or the
// retry handler gives up. Without a handler there is no limit on the time: only the contents or a
// lost connection end the loop.
bool WhiteBoard::waitForChanges(RetryHandler* retryHandler) {
  STPDepthGuard depth(true);
  STP_RetryCondition condition(this);
  RetryHandler* handler = retryHandler != nullptr ? retryHandler : getRetryHandler();
  if (handler != nullptr) {
    handler->beginOp();
    handler->installCondition(&condition);
  }
  // Cleared after the request is sent but before the loop, so contents received for an earlier
  // request do not end this wait.
  changesReceived_ = false;
  bool gaveUp = false;
  for (;;) {
    STPTransport* transport = getTransport();
    if (handler != nullptr)
      handler->waitForProgress();
    else if (transport != nullptr)
      transport->serviceOnce(4000);
    // Tested before the connection, so contents that arrive just ahead of a disconnect still count
    // as success.
    if (changesReceived_) break;
    // Fetched again because serving messages may have replaced or dropped the transport.
    transport = getTransport();
    // No transport at all can bring no changes: it counts as down.
    if (transport == nullptr || transport->isPhysicallyDown() || isDown()) break;
    if (handler != nullptr && !handler->retryOp()) {
      gaveUp = true;
      break;
    }
  }
  if (handler != nullptr) {
    // The condition lives on this stack frame, so the handler must forget it before the function
    // returns. Every way out of the loop passes through here.
    handler->removeCondition(&condition);
    handler->endOp();
  }
  if (changesReceived_) return true;
  const char* program = gen_get_program_name();
  // For the program svc_statemgr a failed wait is reported by the result alone, without warnings.
  if (program != nullptr && gen_strcasecmp(program, "svc_statemgr") == 0) return false;
  gen_warning("Did not get changes in group.\n");
  STPTransport* transport = getTransport();
  // The connection is tested before gaveUp, so a lost connection is named as the cause even if the
  // handler gave up as well.
  if (transport == nullptr || transport->isPhysicallyDown() || isDown())
    gen_warning("Whiteboard connection is down.\n");
  else if (gaveUp)
    gen_warning("Whiteboard timeout expired while waiting for group changes.\n");
  else
    gen_warning("Didn't get group changes, don't know why.\n");
  return false;
}

bool WhiteBoard::saveGroupChangesToFile(const char* group, const char* filename) {
  // Without a local group nothing is sent, and the result is true all the same. The send asks for
  // no status, so true does not prove that a file was written.
  if (findGroup(group, false) != nullptr)
    sendSaveGroupChangesToFile(group, filename, false, nullptr, nullptr);
  return true;
}

bool WhiteBoard::loadGroupFile(const char* group, const char* path) {
  GroupClient* client = findGroup(group, true);
  // The file is read into a separate Group first, so a failed load leaves the values in the mirror
  // alone. The lookup above may nevertheless have created an empty group.
  Group loaded(group);
  if (!loaded.loadFile(path)) return false;
  client->assignFrom(loaded);
  return true;
}

bool WhiteBoard::replaceGroupFromFile(const char* group, const char* path) {
  auto it = groups_.find(key(group));
  if (it != groups_.end()) {
    // Unlike loadGroupFile, the old group goes before the new file is read. After a failed load
    // the mirror has no such group, and earlier pointers to it are invalid in either case.
    delete it->second;
    groups_.erase(it);
  }
  auto* fresh = new GroupClient(group, this);
  if (!fresh->loadFile(path)) {
    delete fresh;
    return false;
  }
  groups_.emplace(key(group), fresh);
  return true;
}

// --- the local mirror ---

void WhiteBoard::storeBoolValue(const char* group, const char* name, bool value) {
  // The last argument is the quiet flag; false here and in the stores below, unlike in the
  // constructor, so changes made locally or by the manager are announced to callbacks.
  findGroup(group, true)->setBoolValue(name, value, false);
}

void WhiteBoard::storeInt32Value(const char* group, const char* name, int32_t value) {
  findGroup(group, true)->setInt32Value(name, value, false);
}

void WhiteBoard::storeStringValue(const char* group, const char* name, const UTString& value) {
  findGroup(group, true)->setStringValue(name, textOf(value), false);
}

void WhiteBoard::storeStringListValue(const char* group, const char* name,
                                      const UTStringList* value) {
  findGroup(group, true)->setStringListValue(name, value, false);
}

void WhiteBoard::storeDeleteName(const char* group, const char* name, int32_t kind) {
  // Does not create the group, since an unknown one has nothing to delete.
  if (GroupClient* g = findGroup(group, false)) g->deleteValue(name, kind, false);
}

// --- senders ---

void WhiteBoard::sendRegisterGroup(const char* groupname, bool broadcastChanges, bool useDisk,
                                   const char* useFilename, bool wait, RetryHandler* rt,
                                   STPStatus* status) {
  send_RegisterGroup(groupname, broadcastChanges, useDisk, useFilename, wait, rt, status);
}

void WhiteBoard::sendChangeBoolValue(const BoolInfo& info, bool wait, RetryHandler* rt,
                                     STPStatus* status) {
  send_ChangeBoolValue(info, wait, rt, status);
}

void WhiteBoard::sendChangeInt32Value(const Int32Info& info, bool wait, RetryHandler* rt,
                                      STPStatus* status) {
  send_ChangeInt32Value(info, wait, rt, status);
}

void WhiteBoard::sendChangeStringValue(const StringInfo& info, bool wait, RetryHandler* rt,
                                       STPStatus* status) {
  send_ChangeStringValue(info, wait, rt, status);
}

void WhiteBoard::sendChangeStringListValue(const StringListInfo& info, bool wait, RetryHandler* rt,
                                           STPStatus* status) {
  send_ChangeStringListValue(info, wait, rt, status);
}

void WhiteBoard::sendRequestAllChanges(bool wait, RetryHandler* rt, STPStatus* status) {
  send_RequestAllChanges(wait, rt, status);
}

void WhiteBoard::sendRequestChangesInGroup(const char* groupname, bool wait, RetryHandler* rt,
                                           STPStatus* status) {
  send_RequestChangesInGroup(groupname, wait, rt, status);
}

void WhiteBoard::sendSaveGroupChangesToFile(const char* groupname, const char* filename, bool wait,
                                            RetryHandler* rt, STPStatus* status) {
  send_SaveGroupChangesToFile(groupname, filename, wait, rt, status);
}

void WhiteBoard::sendDeleteName(const char* group, const char* name, int32_t type, bool wait,
                                RetryHandler* rt, STPStatus* status) {
  send_DeleteName(group, name, type, wait, rt, status);
}

// --- messages from the state manager ---

void WhiteBoard::SetBoolValue(BoolInfo& info) {
  // Calls the store method and not changeBoolValue, which could publish the value and send the
  // manager its own change back.
  storeBoolValue(info.group(), info.name(), info.value());
}

void WhiteBoard::SetInt32Value(Int32Info& info) {
  storeInt32Value(info.group(), info.name(), info.value());
}

void WhiteBoard::SetStringValue(StringInfo& info) {
  storeStringValue(info.group(), info.name(), UTString(info.value()));
}

void WhiteBoard::SetStringListValue(StringListInfo& info) {
  // The store gets a list of its own, separate from the one inside the message.
  UTStringList copy(info.value());
  storeStringListValue(info.group(), info.name(), &copy);
}

void WhiteBoard::DeleteEvent(const char* group, const char* name, int32_t type) {
  // The kind comes from a message, so values outside the known range are dropped before they reach
  // the group. Both ends are allowed, WB_KIND_ALL included.
  if (type < WB_KIND_ALL || type > WB_KIND_STRING_LIST) return;
  storeDeleteName(group, name, type);
}

// Feeds each element through the handler for a single value, so a bulk answer and a single change
// treat the mirror alike.
void WhiteBoard::Changes(BoolInfoArray& boolArray, Int32InfoArray& int32Array,
                         StringInfoArray& stringArray, StringListInfoArray& stringListArray) {
  // The decoder sized each array by the elements the body held.
  for (int32_t i = 0; i < boolArray.count(); ++i) SetBoolValue(boolArray._info[i]);
  for (int32_t i = 0; i < int32Array.count(); ++i) SetInt32Value(int32Array._info[i]);
  for (int32_t i = 0; i < stringArray.count(); ++i) SetStringValue(stringArray._info[i]);
  for (int32_t i = 0; i < stringListArray.count(); ++i)
    SetStringListValue(stringListArray._info[i]);
  // Set last, so whoever waits in waitForChanges finds all four kinds stored. Four empty arrays
  // are an answer too and end the wait.
  changesReceived_ = true;
}
