// Named groups of values as the state-manager client mirrors them: four
// kinds of values under names, callbacks that fire on changes and
// deletions, and group files that fill a group.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/containers/ut_list.h"
#include "util/containers/ut_string.h"

// Value kinds; 0 stands for all of them.
enum : int32_t {
  WB_KIND_ALL = 0,
  WB_KIND_BOOL = 1,
  WB_KIND_INT32 = 2,
  WB_KIND_STRING = 3,
  WB_KIND_STRING_LIST = 4,
};

// Callbacks receive the group's name first.
using WBNameCallback = void (*)(const char* group, const char* name);
using WBBoolCallback = void (*)(const char* group, const char* name, bool value);
using WBInt32Callback = void (*)(const char* group, const char* name, int32_t value);
using WBStringCallback = void (*)(const char* group, const char* name, const UTString& value);
using WBStringListCallback = void (*)(const char* group, const char* name,
                                      const UTStringList* value);
using WBDeleteCallback = void (*)(const char* group, const char* name, int32_t kind);

class WhiteBoard;

// A named set of values, each kind in its own map ordered by name (byte
// order). A null name or text is taken as the empty text.
class Group {
 public:
  explicit Group(const char* name);
  virtual ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  const char* getName() const { return name_.c_str(); }

  bool getBoolValue(const char* name, bool* value) const;
  bool getInt32Value(const char* name, int32_t* value) const;
  bool getStringValue(const char* name, UTString* value) const;
  bool getStringListValue(const char* name, UTStringList* value) const;

  // Each returns true when the group changed; Group itself ignores quiet.
  virtual bool setBoolValue(const char* name, bool value, bool quiet);
  virtual bool setInt32Value(const char* name, int32_t value, bool quiet);
  virtual bool setStringValue(const char* name, const char* text, bool quiet);
  virtual bool setStringListValue(const char* name, const UTStringList* list, bool quiet);
  // Kind 0 removes the name from every kind; kinds past 4 remove nothing.
  virtual bool deleteValue(const char* name, int32_t kind, bool quiet);

  // A new list (the caller's) of the names of one kind in map order; for
  // kind 0 bools, integers, texts, then lists.
  UTStringList* listNames(int32_t kind) const;
  // Reads a group file through the virtual setters; false without a path.
  bool loadFile(const char* path);
  // Sets every value of other here (quiet false); true when any changed.
  bool assignFrom(const Group& other);

  bool holds(const char* name, int32_t kind) const;

 protected:
  UTString name_;
  std::map<std::string, bool> bools_;
  std::map<std::string, int32_t> int32s_;
  std::map<std::string, UTString> strings_;
  std::map<std::string, UTStringList*> stringLists_;  // owned
};

// A group of the state-manager client, with its callbacks.
class GroupClient : public Group {
 public:
  GroupClient(const char* name, WhiteBoard* whiteBoard);
  ~GroupClient() override;

  bool setBoolValue(const char* name, bool value, bool quiet) override;
  bool setInt32Value(const char* name, int32_t value, bool quiet) override;
  bool setStringValue(const char* name, const char* text, bool quiet) override;
  bool setStringListValue(const char* name, const UTStringList* list, bool quiet) override;
  bool deleteValue(const char* name, int32_t kind, bool quiet) override;

  // Callbacks of this name, then those bound to every name (null).
  void notifyNameCallbacks(const char* name);
  void addNameCallback(const char* name, WBNameCallback callback);
  void addBoolCallback(WBBoolCallback callback) { boolCallbacks_.push_back(callback); }
  void addInt32Callback(WBInt32Callback callback) { int32Callbacks_.push_back(callback); }
  void addStringCallback(WBStringCallback callback) { stringCallbacks_.push_back(callback); }
  void addStringListCallback(WBStringListCallback callback) {
    stringListCallbacks_.push_back(callback);
  }
  void addDeleteCallback(WBDeleteCallback callback) { deleteCallbacks_.push_back(callback); }

  // Sends every value to the state manager, kinds in order, without waiting.
  void publishAllValues();

  WhiteBoard* getWhiteBoard() const { return whiteBoard_; }

 private:
  WhiteBoard* whiteBoard_;  // not owned
  std::multimap<std::string, WBNameCallback> nameCallbacks_;
  std::vector<WBNameCallback> everyNameCallbacks_;  // bound to the null name
  std::vector<WBBoolCallback> boolCallbacks_;
  std::vector<WBInt32Callback> int32Callbacks_;
  std::vector<WBStringCallback> stringCallbacks_;
  std::vector<WBStringListCallback> stringListCallbacks_;
  std::vector<WBDeleteCallback> deleteCallbacks_;
};

// --- group files ---
// The directory of group files (created 0755 on the first call and kept),
// or null without a user configuration directory.
const char* getWhiteBoardDir();
// group + ".wbd", a new string (gen_free).
char* getGroupFileName(const char* group);
// The group's file in that directory, else the bare file name; new string.
char* getGroupFilePath(const char* group);
// Forgets the kept directory (tests move the configuration directory).
void whiteboard_reset_dir_for_test();
