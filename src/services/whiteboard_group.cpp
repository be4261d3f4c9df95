// Value groups and their change callbacks.
#include "services/whiteboard_group.h"

#include "services/whiteboard.h"

namespace {

// Constructing a std::string from a null pointer is undefined, so map lookups go through here. A
// null name and "" therefore reach the same entry.
std::string key(const char* name) { return name != nullptr ? name : ""; }

// Lists are equal with the same texts in the same order.
bool sameList(const UTStringList* a, const UTStringList* b) {
  // With a pointer missing, only the counts are compared: null equals null or an empty list, while
  // null against a list of two texts gives 0 == 2, so they differ. This also keeps null from being
  // dereferenced below.
  if (a == nullptr || b == nullptr)
    return (a == nullptr ? 0 : a->count) == (b == nullptr ? 0 : b->count);
  return *a == *b;
}

// Uses just the keys, so one template serves the four maps whatever their value type.
template <class M>
void appendNames(const M& map, UTStringList* out) {
  for (const auto& entry : map) out->appendText(entry.first.c_str());
}

}  // namespace

// --- Group ---

Group::Group(const char* name) : name_(name) {}

// The map holds raw pointers and would drop them without freeing the lists.
Group::~Group() {
  for (auto& entry : stringLists_) delete entry.second;
}

// The result tells a missing name from a stored false: a stored false returns true and writes
// false, while a missing name returns false and leaves *value as it was. The other getters follow
// the same pattern.
bool Group::getBoolValue(const char* name, bool* value) const {
  auto it = bools_.find(key(name));
  if (it == bools_.end()) return false;
  *value = it->second;
  return true;
}

bool Group::getInt32Value(const char* name, int32_t* value) const {
  auto it = int32s_.find(key(name));
  if (it == int32s_.end()) return false;
  *value = it->second;
  return true;
}

bool Group::getStringValue(const char* name, UTString* value) const {
  auto it = strings_.find(key(name));
  if (it == strings_.end()) return false;
  *value = it->second;
  return true;
}

bool Group::getStringListValue(const char* name, UTStringList* value) const {
  auto it = stringLists_.find(key(name));
  if (it == stringLists_.end()) return false;
  value->assign(it->second);
  return true;
}

// A first insertion counts as a change whatever the value, so storing false under a new name
// returns true. After that only a different value does: false again returns false, then true
// returns true.
bool Group::setBoolValue(const char* name, bool value, bool) {
  auto [it, inserted] = bools_.emplace(key(name), value);
  if (inserted) return true;
  if (it->second == value) return false;
  it->second = value;
  return true;
}

bool Group::setInt32Value(const char* name, int32_t value, bool) {
  auto [it, inserted] = int32s_.emplace(key(name), value);
  if (inserted) return true;
  if (it->second == value) return false;
  it->second = value;
  return true;
}

bool Group::setStringValue(const char* name, const char* text, bool) {
  // emplace leaves an existing entry alone, so the text built here is used only for a new name;
  // otherwise the comparison below decides.
  auto [it, inserted] = strings_.emplace(key(name), UTString(text));
  if (inserted) return true;
  if (it->second.equals(text)) return false;  // null equals ""
  it->second = text;
  return true;
}

bool Group::setStringListValue(const char* name, const UTStringList* list, bool) {
  auto it = stringLists_.find(key(name));
  if (it != stringLists_.end()) {
    if (sameList(it->second, list)) return false;
    it->second->assign(list);
    return true;
  }
  // Allocated only once the name is known to be new, since emplace on an existing key would leave
  // this list without an owner. A null list is stored as an empty one, so the map never holds a
  // null pointer.
  auto* copy = new UTStringList();
  if (list != nullptr) copy->assign(list);
  stringLists_.emplace(key(name), copy);
  return true;
}

bool Group::deleteValue(const char* name, int32_t kind, bool) {
  std::string k = key(name);
  bool removed = false;
  if (kind == WB_KIND_ALL || kind == WB_KIND_BOOL) removed |= bools_.erase(k) > 0;
  if (kind == WB_KIND_ALL || kind == WB_KIND_INT32) removed |= int32s_.erase(k) > 0;
  if (kind == WB_KIND_ALL || kind == WB_KIND_STRING) removed |= strings_.erase(k) > 0;
  if (kind == WB_KIND_ALL || kind == WB_KIND_STRING_LIST) {
    auto it = stringLists_.find(k);
    if (it != stringLists_.end()) {
      // Erasing the entry frees only the pointer, so the list has to go first.
      delete it->second;
      stringLists_.erase(it);
      removed = true;
    }
  }
  return removed;
}

bool Group::holds(const char* name, int32_t kind) const {
  std::string k = key(name);
  switch (kind) {
    case WB_KIND_ALL:
      // One name can exist in several kinds at once; a name held as a bool and a text gives 1 + 0
      // + 1 + 0 = 2, which is still just true.
      return bools_.count(k) + int32s_.count(k) + strings_.count(k) + stringLists_.count(k) > 0;
    case WB_KIND_BOOL:
      return bools_.count(k) > 0;
    case WB_KIND_INT32:
      return int32s_.count(k) > 0;
    case WB_KIND_STRING:
      return strings_.count(k) > 0;
    case WB_KIND_STRING_LIST:
      return stringLists_.count(k) > 0;
    default:
      return false;
  }
}

// A name held in two kinds is listed twice for kind 0: "a" as bool and int32 yields "a", "a".
UTStringList* Group::listNames(int32_t kind) const {
  auto* names = new UTStringList();
  if (kind == WB_KIND_ALL || kind == WB_KIND_BOOL) appendNames(bools_, names);
  if (kind == WB_KIND_ALL || kind == WB_KIND_INT32) appendNames(int32s_, names);
  if (kind == WB_KIND_ALL || kind == WB_KIND_STRING) appendNames(strings_, names);
  if (kind == WB_KIND_ALL || kind == WB_KIND_STRING_LIST) appendNames(stringLists_, names);
  return names;
}

// Merges rather than replaces: names that other lacks stay here. The setters are virtual, so on a
// GroupClient each changed value fires its callbacks. The |= always evaluates its right side, so
// values after the first change are still set.
bool Group::assignFrom(const Group& other) {
  bool changed = false;
  for (const auto& [name, value] : other.bools_)
    changed |= setBoolValue(name.c_str(), value, false);
  for (const auto& [name, value] : other.int32s_)
    changed |= setInt32Value(name.c_str(), value, false);
  for (const auto& [name, value] : other.strings_)
    changed |= setStringValue(name.c_str(), value.isNull() ? nullptr : value.c_str(), false);
  for (const auto& [name, value] : other.stringLists_)
    changed |= setStringListValue(name.c_str(), value, false);
  return changed;
}

// --- GroupClient ---

GroupClient::GroupClient(const char* name, WhiteBoard* whiteBoard)
    : Group(name), whiteBoard_(whiteBoard) {
  // Passing false avoids creating an empty registry just to look. Name callbacks are taken over
  // once, at construction. The flag in the key separates "no name" from the name "": (group,
  // false, "") is passed as null and hears every name.
  if (const WBGroupDefaults* defaults = whiteboard_defaults(false)) {
    for (const auto& [pair, callback] : defaults->nameCallbacks)
      if (std::get<0>(pair) == key(name))
        addNameCallback(std::get<1>(pair) ? std::get<2>(pair).c_str() : nullptr, callback);
  }
}

GroupClient::~GroupClient() = default;

// Callbacks are called by index: one may add another while the list runs.
bool GroupClient::setBoolValue(const char* name, bool value, bool quiet) {
  // An unchanged value ends here, so setting the same value twice fires callbacks once. The quiet
  // flag holds back only the name callbacks; the bool callbacks run either way.
  if (!Group::setBoolValue(name, value, quiet)) return false;
  for (size_t i = 0; i < boolCallbacks_.size(); ++i) boolCallbacks_[i](getName(), name, value);
  if (!quiet) notifyNameCallbacks(name);
  return true;
}

bool GroupClient::setInt32Value(const char* name, int32_t value, bool quiet) {
  if (!Group::setInt32Value(name, value, quiet)) return false;
  // Callbacks get the argument, not the stored value, so one that sets this name again does not
  // alter what later callbacks in this run receive.
  for (size_t i = 0; i < int32Callbacks_.size(); ++i) int32Callbacks_[i](getName(), name, value);
  if (!quiet) notifyNameCallbacks(name);
  return true;
}

bool GroupClient::setStringValue(const char* name, const char* text, bool quiet) {
  if (!Group::setStringValue(name, text, quiet)) return false;
  UTString value(text);
  for (size_t i = 0; i < stringCallbacks_.size(); ++i) stringCallbacks_[i](getName(), name, value);
  if (!quiet) notifyNameCallbacks(name);
  return true;
}

bool GroupClient::setStringListValue(const char* name, const UTStringList* list, bool quiet) {
  if (!Group::setStringListValue(name, list, quiet)) return false;
  // Callbacks see a null list as an empty one, never as a null pointer. The object is local, so
  // the pointer they get is valid only during the call.
  UTStringList value;
  if (list != nullptr) value.assign(list);
  for (size_t i = 0; i < stringListCallbacks_.size(); ++i)
    stringListCallbacks_[i](getName(), name, &value);
  if (!quiet) notifyNameCallbacks(name);
  return true;
}

bool GroupClient::deleteValue(const char* name, int32_t kind, bool quiet) {
  if (!Group::deleteValue(name, kind, quiet)) return false;
  // Runs once per call with the kind that was asked for: deleting kind 0 of a name held as bool
  // and text gives one call with kind 0. The entries are already gone by then.
  for (size_t i = 0; i < deleteCallbacks_.size(); ++i) deleteCallbacks_[i](getName(), name, kind);
  if (!quiet) notifyNameCallbacks(name);
  return true;
}

void GroupClient::notifyNameCallbacks(const char* name) {
  std::string k = key(name);
  // Callbacks are copied out before the first call, so one added for this name meanwhile waits for
  // the next notice. The every-name list is read live, so an addition there still runs in this
  // round.
  std::vector<WBNameCallback> bound;
  for (auto [it, end] = nameCallbacks_.equal_range(k); it != end; ++it) bound.push_back(it->second);
  for (WBNameCallback callback : bound) callback(getName(), name);
  for (size_t i = 0; i < everyNameCallbacks_.size(); ++i) everyNameCallbacks_[i](getName(), name);
}

void GroupClient::addNameCallback(const char* name, WBNameCallback callback) {
  // Notification calls each entry without a check, so null must not get in. Unlike in the value
  // maps, a null name here does not mean "".
  if (callback == nullptr) return;
  if (name == nullptr)
    everyNameCallbacks_.push_back(callback);
  else
    nameCallbacks_.emplace(name, callback);
}

void GroupClient::publishAllValues() {
  // Without a client there is nowhere to send, so the call does nothing. The sends pass no status
  // object, so this method learns nothing of their outcome.
  if (whiteBoard_ == nullptr) return;
  const char* group = getName();
  for (const auto& [name, value] : bools_)
    whiteBoard_->sendChangeBoolValue(WhiteBoard::BoolInfo(group, name.c_str(), value), false,
                                     nullptr, nullptr);
  for (const auto& [name, value] : int32s_)
    whiteBoard_->sendChangeInt32Value(WhiteBoard::Int32Info(group, name.c_str(), value), false,
                                      nullptr, nullptr);
  for (const auto& [name, value] : strings_)
    whiteBoard_->sendChangeStringValue(
        WhiteBoard::StringInfo(group, name.c_str(), value.isNull() ? nullptr : value.c_str()),
        false, nullptr, nullptr);
  for (const auto& [name, value] : stringLists_)
    whiteBoard_->sendChangeStringListValue(WhiteBoard::StringListInfo(group, name.c_str(), value),
                                           false, nullptr, nullptr);
}

// --- defaults registered before the client exists ---

namespace {
WBGroupDefaults* g_defaults = nullptr;
}

WBGroupDefaults* whiteboard_defaults(bool create) {
  if (g_defaults == nullptr && create) g_defaults = new WBGroupDefaults();
  return g_defaults;
}

// Pointers obtained earlier from whiteboard_defaults are invalid after this. Resetting to null
// lets a later call with create set start a fresh registry, and makes a repeated call harmless.
void whiteboard_defaults_free() {
  delete g_defaults;
  g_defaults = nullptr;
}
