// A small hand-written message interface over STPSpecClass, and a
// connection of it attached to one end of an in-process linked pair.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "stp/stp_specclass.h"

namespace vconntest {

// The tables are inline so that several test files can include this header and share one
// definition.
inline const char* const kFieldNames[] = {"addr", "core", "size", "task"};
inline const STPMessageRow kIncoming[] = {
    {"Halt", "core:%num% ", 0, 0x1},
    {"Ping", "", 1, 0x2},
};
inline const STPMessageRow kOutgoing[] = {
    {"Attach", "", 0, 0x1},
    {"Notify", "", 1, 0x2},
    {"Quiet", "", 2, 0x2 | 0x100},
};

class TestInterface : public STPSpecClass {
 public:
  struct Seen {
    int32_t kind;
    int32_t index;
    bool hadReply;
  };
  // Filled by all three handlers in order of arrival. The reply pointer is not kept, just whether
  // there was one.
  std::vector<Seen> seen;
  int32_t downCalls = 0;
  int32_t commandResult = 0;
  // Points to a flag of the test that must outlive this object; null means nobody is watching.
  bool* destroyed = nullptr;
  std::function<void(int32_t)> onAscii;  // runs inside the ASCII handler

  TestInterface() {
    // 4, 2 and 3 are the lengths of the three tables, so a row added above needs its count changed
    // here.
    setInterface("Test", "tester", "1", 0, kFieldNames, 4, kIncoming, 2, kOutgoing, 3);
  }
  ~TestInterface() override {
    if (destroyed != nullptr) *destroyed = true;
  }
  void setPeerFlags(uint32_t flags) { peerFlags_ = flags; }
  // The index is not checked, so it must be a row of kOutgoing, 0 to 2.
  void setOutgoingId(int32_t index, int32_t id) { outgoing_[index].id = id; }

 protected:
  STPSpecClass* onConnectionDown() override {
    ++downCalls;
    return this;
  }
  int32_t getDefaultLocalRN() override { return 1; }
  int32_t getDefaultRemoteRN() override { return 2; }
  void handleAsciiMessage(STPInMessage*, STPMessage* reply, int32_t index) override {
    seen.push_back({STPKind::Ascii, index, reply != nullptr});
    if (onAscii) onAscii(index);
  }
  void handleBinaryMessage(STPInMessage*, STPMessage* reply, int32_t index) override {
    seen.push_back({STPKind::Binary, index, reply != nullptr});
  }
  int32_t handleCommandMessage(STPInMessage*, STPMessage* reply, int32_t index,
                               int32_t action) override {
    // Packs two numbers into one: index 1 with action 5 is recorded as 1005. This can be read back
    // as long as actions stay within 0 to 999.
    seen.push_back({STPKind::Command, index * 1000 + action, reply != nullptr});
    return commandResult;
  }
};

// A message log that keeps the lines it writes.
class KeepLog : public STPLog {
 public:
  std::vector<std::string> written;

 protected:
  // Stores a copy of the text, so it does not matter how long the caller's line lives.
  void writeLine(const char* line) override { written.emplace_back(line); }
};

// A TestInterface on the first transport of a linked pair, numbers (1, 2).
struct LinkedConnection {
  STPTransport* near = nullptr;
  STPTransport* far = nullptr;
  TestInterface* spec = nullptr;

  LinkedConnection() {
    STPTransport::createLinkedPair(&near, &far);
    spec = new TestInterface();
    spec->setTransport(near, 0, 0, 7);
  }
  ~LinkedConnection() {
    // Released before the transports because it is attached to near. A test that releases spec
    // itself must set the pointer to null.
    if (spec != nullptr) spec->release();
    near->release();
    far->release();
  }
  // A copy would release the same three objects a second time.
  LinkedConnection(const LinkedConnection&) = delete;
  LinkedConnection& operator=(const LinkedConnection&) = delete;
};

}  // namespace vconntest
