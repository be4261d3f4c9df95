// Synchronisation with the state manager, against a stand-in client that
// behaves as the state-manager client's copy of a group does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "switches/xswitch.h"

namespace {

// Follows switch changes between the store and the state manager in both directions. The hook
// functions capture nothing and reach the fake through g_client, which records what they were
// asked to do. An outgoing change enters the last hook, passes through deliver to the registered
// callbacks and, if published, ends in `sent`. For an incoming change a test calls deliver or
// XSwitch_OnWhiteBoardChange itself. SetUp starts each test disconnected, with an empty queue and
// default values.
struct FakeClient {
  bool launched_by_router = true;
  bool register_ok = true;
  std::map<std::string, uint8_t> values;
  std::vector<void (*)(const char*, const char*, uint8_t)> callbacks;
  std::vector<std::string> sent;  // "name=value" published to the state manager
  std::vector<std::string> calls;
};

// Points at the running test's client_. TearDown takes the hooks away before that object is
// destroyed.
FakeClient* g_client;

// Stores into the client's copy; an unchanged value calls nothing.
void deliver(const char* name, uint8_t value) {
  auto it = g_client->values.find(name);
  // A name not yet in the map counts as changed whatever its value, so a first 0 is delivered as
  // well.
  if (it != g_client->values.end() && it->second == value) return;
  // Stored before the callbacks run, so a callback that delivers the same value again stops at the
  // check above.
  g_client->values[name] = value;
  for (auto cb : g_client->callbacks) cb("XSwitch", name, value);
}

// The context is the address of the pointer and not of a client, so one constant table serves each
// test's new FakeClient.
const XSwitchClientHooks kHooks = {
    &g_client,
    [] { return g_client->launched_by_router; },
    [](const char*, const char*) {},
    [](void*, const char* group, void (*cb)(const char*, const char*, uint8_t)) {
      g_client->calls.push_back(std::string("callback:") + group);
      g_client->callbacks.push_back(cb);
      return true;
    },
    [](void*, const char* group, bool, bool use_disk, const char* path, bool request, bool) {
      // Turns the arguments into one line of text, for example "register:XSwitch:request" when
      // only the request flag is set. Tests can then compare order and arguments together.
      g_client->calls.push_back(std::string("register:") + group + (use_disk ? ":disk" : "") +
                                (path ? ":path" : "") + (request ? ":request" : ""));
      return g_client->register_ok;
    },
    [](void*, const char*, const char* name, uint8_t value, bool publish) {
      auto it = g_client->values.find(name);
      // Repeats the check in deliver, because without it an unchanged value would still be
      // recorded in `sent`.
      if (it != g_client->values.end() && it->second == value) return true;
      deliver(name, value);
      if (publish) g_client->sent.push_back(std::string(name) + "=" + std::to_string(value));
      return true;
    },
};

class SwitchSync : public testing::Test {
 protected:
  void SetUp() override {
    client_ = FakeClient();
    g_client = &client_;
    // The connection and the queue outlive a test, so both are cleared before the defaults and the
    // hooks are put in place.
    XSwitch_DisconnectWhiteBoard();
    XSwitch_PendingListFree(&XSwitch_PendingList(), false);
    XSwitch_InitDefaults();
    XSwitch_SetClientHooks(&kHooks);
  }
  void TearDown() override {
    // Disconnects while the hooks and the client are still in place.
    XSwitch_DisconnectWhiteBoard();
    XSwitch_SetClientHooks(nullptr);
  }
  FakeClient client_;
};

TEST_F(SwitchSync, WithoutAProxyNothingConnects) {
  XSwitch_SetClientHooks(nullptr);
  XSwitch_SetByName("VantrelBranchCoverage", 1);
  EXPECT_FALSE(XSwitch_ConnectWhiteBoard(nullptr, false, false));
  // A connection that could not be made must not lose the queued change.
  EXPECT_EQ(XSwitch_PendingList().count, 1);
}

TEST_F(SwitchSync, FailedRegistrationKeepsTheQueueAndTheCallback) {
  client_.register_ok = false;
  XSwitch_SetByName("VantrelBranchCoverage", 1);
  EXPECT_FALSE(XSwitch_ConnectWhiteBoard(nullptr, false, false));
  EXPECT_EQ(XSwitch_PendingList().count, 1);
  // The callback is registered before the group, so it is already there when the registration
  // fails, and it stays.
  EXPECT_EQ(client_.callbacks.size(), 1u);
}

TEST_F(SwitchSync, QueuedChangesArePublishedInCallOrderOnConnect) {
  // Without a router launch the registration carries no request, so the text expected below is
  // plain "register:XSwitch".
  client_.launched_by_router = false;
  XSwitch_SetByName("VantrelBranchCoverage", 1);
  XSwitch_SetByName("dtracex64", 0);
  // Appended by hand, because XSwitch_SetByName refuses an unknown name and queues nothing. The
  // flush publishes it all the same.
  XSwitch_PendingList().appendValue(new XSwitchPendingChange("NotASwitch", 1));
  xswitch_values[4621] = 0;  // the flush stores the queued byte again

  ASSERT_TRUE(XSwitch_ConnectWhiteBoard(nullptr, false, false));
  EXPECT_EQ(client_.calls, (std::vector<std::string>{"callback:XSwitch", "register:XSwitch"}));
  // Names go out in the caller's spelling: "dtracex64" is not replaced by the slot's own
  // "DTraceX64".
  EXPECT_EQ(client_.sent,
            (std::vector<std::string>{"VantrelBranchCoverage=1", "dtracex64=0", "NotASwitch=1"}));
  EXPECT_EQ(XSwitch_PendingList().count, 0);
  EXPECT_EQ(xswitch_values[4621], 1);
  EXPECT_EQ(xswitch_values[4118], 0);
  EXPECT_EQ(xswitch_values[1173], 1);  // the publication ran the rules
}

TEST_F(SwitchSync, RegistrationAsksForCurrentValuesWhenLaunchedByRouter) {
  ASSERT_TRUE(XSwitch_ConnectWhiteBoard(nullptr, false, false));
  EXPECT_EQ(client_.calls.back(), "register:XSwitch:request");
}

TEST_F(SwitchSync, IncomingChanges) {
  ASSERT_TRUE(XSwitch_ConnectWhiteBoard(nullptr, false, false));
  xswitch_values[1173] = 0;  // shows whether the rules ran
  // Arrives through the callback registered on connecting, and the slot is found although the case
  // of the letters differs.
  deliver("VANTRELbranchcoverage", 1);
  EXPECT_EQ(xswitch_values[4621], 1);
  EXPECT_EQ(xswitch_values[1173], 1);

  xswitch_values[0] = 0;
  xswitch_values[1173] = 0;
  XSwitch_OnWhiteBoardChange("XSwitch", "KwoVariable", 1);  // slot 0 is never stored
  EXPECT_EQ(xswitch_values[0], 0);
  EXPECT_EQ(xswitch_values[1173], 1);

  xswitch_values[1173] = 0;
  XSwitch_OnWhiteBoardChange("XSwitch", "DTraceX64", 1);  // same value: rules still run
  EXPECT_EQ(xswitch_values[1173], 1);
}

TEST_F(SwitchSync, ConnectedSetsPublishAndDisconnectQueuesAgain) {
  ASSERT_TRUE(XSwitch_ConnectWhiteBoard(nullptr, false, false));
  XSwitch_SetByName("VantrelBranchCoverage", 1);
  // Exactly one entry: the change also comes back through the callback, and that must not publish
  // it a second time.
  EXPECT_EQ(client_.sent, std::vector<std::string>{"VantrelBranchCoverage=1"});
  EXPECT_EQ(XSwitch_PendingList().count, 0);

  XSwitch_DisconnectWhiteBoard();
  XSwitch_SetByName("VantrelBranchCoverage", 0);
  // Still the one entry from before: the second set went into the queue instead.
  EXPECT_EQ(client_.sent.size(), 1u);
  EXPECT_EQ(XSwitch_PendingList().count, 1);
}

TEST_F(SwitchSync, PublishIndexUsesTheSlotName) {
  // Takes the same context pointer as kHooks. No connection is made in this test, so the handle
  // publishes without one.
  XSwitchGroupHandle handle(&g_client);
  handle.publishIndex(4621, 1);
  handle.publishIndex(232, 1);  // no name: nothing
  EXPECT_EQ(client_.sent, std::vector<std::string>{"VantrelBranchCoverage=1"});
}

}  // namespace
