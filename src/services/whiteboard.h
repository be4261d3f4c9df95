// The state-manager client: the process's one link to the IDE's state
// manager (the service "WhiteBoard"), mirroring the groups this process
// uses, publishing local changes and applying the manager's.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "services/whiteboard_group.h"
#include "stp/stp_interfaces.h"

class RetryHandler;

// Values and name callbacks registered for groups before they exist.
struct WBGroupDefaults {
  std::map<std::string, std::map<std::string, bool>> bools;
  std::map<std::string, std::map<std::string, int32_t>> int32s;
  std::map<std::string, std::map<std::string, UTString>> strings;
  std::map<std::string, std::map<std::string, UTStringList*>> stringLists;  // owned
  // (group, has a name, name): a callback without a name hears every name.
  std::map<std::tuple<std::string, bool, std::string>, WBNameCallback> nameCallbacks;
  WBGroupDefaults() = default;
  WBGroupDefaults(const WBGroupDefaults&) = delete;
  WBGroupDefaults& operator=(const WBGroupDefaults&) = delete;
  ~WBGroupDefaults();
};
// The registry; null until something is registered, unless create is set.
WBGroupDefaults* whiteboard_defaults(bool create);
// Forgets every registered default (tests start afresh).
void whiteboard_defaults_free();

class WhiteBoard : public WhiteBoard_client_Impl {
 public:
  using BoolInfo = WhiteBoard_client_Impl::BoolInfo;
  using Int32Info = WhiteBoard_client_Impl::Int32Info;
  using StringInfo = WhiteBoard_client_Impl::StringInfo;
  using StringListInfo = WhiteBoard_client_Impl::StringListInfo;

  // --- the process's client ---
  // The instance, created unconnected on first use.
  static WhiteBoard* instance();
  // The instance if there is one, without making it.
  static WhiteBoard* instanceIfAny();
  // The connected instance, or null when there is no service-router client
  // or the service is refused (then no instance is left).
  static WhiteBoard* connect(RetryHandler* retryHandler);
  // Drops the service connection (even during a delivery) and the instance.
  static void disconnect();

  static void registerDefaultBool(const char* group, const char* name, bool value);
  static void registerDefaultInt32(const char* group, const char* name, int32_t value);
  static void registerDefaultString(const char* group, const char* name, const char* text);
  static void registerDefaultStringList(const char* group, const char* name,
                                        const UTStringList* list);
  static void registerDefaultNameCallback(const char* group, const char* name,
                                          WBNameCallback callback);

  WhiteBoard();
  ~WhiteBoard() override;

  bool isConnected() const { return connected_; }
  GroupClient* findGroup(const char* group, bool create);
  bool registerGroup(const char* group, bool broadcastChanges, bool useDisk, const char* path,
                     bool requestChanges, bool quiet);

  bool addBoolChangeCallback(const char* group, WBBoolCallback callback);
  bool addInt32ChangeCallback(const char* group, WBInt32Callback callback);
  bool addStringChangeCallback(const char* group, WBStringCallback callback);
  bool addStringListChangeCallback(const char* group, WBStringListCallback callback);
  bool addDeleteCallback(const char* group, WBDeleteCallback callback);

  bool getBoolValue(const char* group, const char* name, bool* value);
  bool getInt32Value(const char* group, const char* name, int32_t* value);
  bool getStringValue(const char* group, const char* name, UTString* value);
  bool getStringListValue(const char* group, const char* name, UTStringList* value);
  bool listNames(const char* group, int32_t kind, UTStringList* names);

  // Local change, then (with publish) the message to the state manager;
  // false only when that send fails.
  bool changeBoolValue(const char* group, const char* name, bool value, bool publish);
  bool changeInt32Value(const char* group, const char* name, int32_t value, bool publish);
  bool changeStringValue(const char* group, const char* name, const UTString& value, bool publish);
  bool changeStringListValue(const char* group, const char* name, const UTStringList* value,
                             bool publish);
  bool deleteName(const char* group, const char* name, int32_t kind, bool publish);
  void setAlwaysPublish(const char* group, bool on);

  bool requestAllChanges(RetryHandler* retryHandler);
  bool requestChangesInGroup(const char* group, RetryHandler* retryHandler, bool quiet);
  bool waitForChanges(RetryHandler* retryHandler);
  bool saveGroupChangesToFile(const char* group, const char* filename);
  bool loadGroupFile(const char* group, const char* path);
  bool replaceGroupFromFile(const char* group, const char* path);

  // The local mirror only: callbacks fire, nothing is sent.
  void storeBoolValue(const char* group, const char* name, bool value);
  void storeInt32Value(const char* group, const char* name, int32_t value);
  void storeStringValue(const char* group, const char* name, const UTString& value);
  void storeStringListValue(const char* group, const char* name, const UTStringList* value);
  void storeDeleteName(const char* group, const char* name, int32_t kind);

  // Straight to the generated senders.
  void sendRegisterGroup(const char* groupname, bool broadcastChanges, bool useDisk,
                         const char* useFilename, bool wait, RetryHandler* rt, STPStatus* status);
  void sendChangeBoolValue(const BoolInfo& info, bool wait, RetryHandler* rt, STPStatus* status);
  void sendChangeInt32Value(const Int32Info& info, bool wait, RetryHandler* rt, STPStatus* status);
  void sendChangeStringValue(const StringInfo& info, bool wait, RetryHandler* rt,
                             STPStatus* status);
  void sendChangeStringListValue(const StringListInfo& info, bool wait, RetryHandler* rt,
                                 STPStatus* status);
  void sendRequestAllChanges(bool wait, RetryHandler* rt, STPStatus* status);
  void sendRequestChangesInGroup(const char* groupname, bool wait, RetryHandler* rt,
                                 STPStatus* status);
  void sendSaveGroupChangesToFile(const char* groupname, const char* filename, bool wait,
                                  RetryHandler* rt, STPStatus* status);
  void sendDeleteName(const char* group, const char* name, int32_t type, bool wait,
                      RetryHandler* rt, STPStatus* status);

  // --- messages from the state manager ---
  void SetBoolValue(BoolInfo& info) override;
  void SetInt32Value(Int32Info& info) override;
  void SetStringValue(StringInfo& info) override;
  void SetStringListValue(StringListInfo& info) override;
  void DeleteEvent(const char* group, const char* name, int32_t type) override;
  void Changes(BoolInfoArray& boolArray, Int32InfoArray& int32Array, StringInfoArray& stringArray,
               StringListInfoArray& stringListArray) override;

 private:
  bool publishesAlways(const char* group) const;

  bool connected_ = false;
  bool changesReceived_ = false;
  std::map<std::string, bool> alwaysPublish_;
  std::map<std::string, GroupClient*> groups_;  // owned
};

// Gives the switch store its link to this client and the service-router
// client; does nothing without a service-router client.
void installSwitchStoreClientHooks();
