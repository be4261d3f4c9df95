// Services loaded as shared libraries: the test libraries (built on the
// service-side registry) serve a service-router client object; the client
// side speaks to it with the router role of the STP test peer.
#include "services/servicerouter_sharedobject.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/startup/genshlib.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_log.h"
#include "stppeer/stp_peer_interfaces.h"
#include "support/child.h"
#include "support/message_log.h"
#include "util/json/json.h"
#include "util/loop/ut_idle.h"

namespace {

using Router = stppeer::plain::ServiceRouter_router_Impl;

std::string lib(const char* name) { return std::string(VANTREL_SOLIB_DIR) + "/" + name; }

class KeepLog : public STPLog {
 public:
  std::vector<std::string> lines;

 protected:
  void writeLine(const char* line) override { lines.emplace_back(line); }
};

// The test library's own inspection functions.
template <class F>
F libFunction(const char* path, const char* name) {
  void* handle = qxr_open_shared_library(path, 0);
  return reinterpret_cast<F>(qxr_get_shared_library_func_ptr(handle, name));
}

TEST(SharedObjectServices, ConnectsInProcessNegotiatesAndExchangesBothWays) {
  Router* client = new Router();
  KeepLog received;
  client->setReceiveLog(&received);
  auto* so = new SharedObjectConnection();
  testsupport::MessageLog messages;
  // Only the name with ".so" appended loads; that name goes to the library.
  ASSERT_TRUE(so->open(lib("so_service_full").c_str(), "RouterService", client))
      << messages.joined();
  EXPECT_EQ(messages.joined(), "");
  std::string path = lib("so_service_full") + ".so";
  EXPECT_EQ(std::string(so->getLibraryPath()), path);
  EXPECT_STREQ(libFunction<const char* (*)()>(path.c_str(), "soServiceLibraryPath")(),
               path.c_str());
  EXPECT_TRUE(client->isNegotiated());
  EXPECT_TRUE(so->getTransport()->usesHostFunctions());
  EXPECT_EQ(client->getLocalRN(), 1);
  EXPECT_EQ(client->getRemoteRN(), 2);
  EXPECT_EQ(findSharedObjectConnection(so->getConnectionId()), so);
  if (std::getenv("H48_FRESH_PROCESS") != nullptr) {
    EXPECT_EQ(so->getConnectionId(), 1);
  }

  // Client to service.
  JsonValue* fields = json_parse_text("{\"plugin_id\": 42}", nullptr);
  STPStatus status;
  EXPECT_TRUE(client->sendByName("PluginId", fields, false, nullptr, &status));
  json_free(fields);
  EXPECT_EQ(status.code, STP_STATUS_OK) << status.message;
  // One-way messages wait in the output buffer; the service side's
  // listener moves them in an event-loop pass.
  getIdleNotifier()->notifySocketActivity(0, true, false);
  auto pluginIdOf = libFunction<int32_t (*)(int32_t)>(path.c_str(), "soServicePluginId");
  EXPECT_EQ(pluginIdOf(so->getHandle()), 42);

  // Service to client.
  libFunction<void (*)(int32_t, const char*)>(path.c_str(), "soServiceSendLog")(so->getHandle(),
                                                                                "from the library");
  auto logged = [&received]() {
    for (const std::string& line : received.lines)
      if (line.find("RECV: LogMessageEvent: message:\"from the library\"") == 0) return true;
    return false;
  };
  EXPECT_FALSE(logged());
  getIdleNotifier()->notifySocketActivity(0, true, false);
  EXPECT_TRUE(logged());

  // A second connection takes the next id and its own handle.
  Router* other = new Router();
  auto* second = new SharedObjectConnection();
  ASSERT_TRUE(second->open(path.c_str(), "RouterService", other));
  EXPECT_EQ(second->getConnectionId(), so->getConnectionId() + 1);
  EXPECT_EQ(second->getHandle(), so->getHandle() + 1);
  auto count = libFunction<int32_t (*)()>(path.c_str(), "soServiceCount");
  EXPECT_EQ(count(), 2);

  // Unknown handles change nothing; deleting a connection shuts its
  // service down.
  auto shutdown = libFunction<bool (*)(int32_t)>(path.c_str(), "soServiceShutdown");
  EXPECT_FALSE(shutdown(999));
  EXPECT_EQ(count(), 2);
  int32_t id = second->getConnectionId();
  delete second;
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(findSharedObjectConnection(id), nullptr);
  delete so;
  EXPECT_EQ(count(), 0);
  other->release();
  client->setReceiveLog(nullptr);
  client->release();
}

// The first connection of a process is number 1: the test above, alone in
// a fresh process.
TEST(SharedObjectServices, TheFirstConnectionIdOfAProcessIsOne) {
  testsupport::ChildResult r = testsupport::run_child(
      "/proc/self/exe",
      {"test_services",
       "--gtest_filter=SharedObjectServices.ConnectsInProcessNegotiatesAndExchangesBothWays"},
      {"H48_FRESH_PROCESS=1"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
}

// binutils' view of the test libraries: the entry points are exported as
// plain C names, and a variant really lacks the one it leaves out.
TEST(SharedObjectServices, TheEntryPointsAreExportedUnmangled) {
  auto exported = [](const char* library) {
    testsupport::ChildResult r = testsupport::run_child(
        "/usr/bin/readelf", {"readelf", "--dyn-syms", "-W", lib(library) + ".so"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> names;
    for (const char* name : {"initializeService", "negotiate", "shutdownService", "driveIdle"}) {
      std::regex defined(std::string(" FUNC +GLOBAL +DEFAULT +[0-9]+ ") + name + "\n");
      if (std::regex_search(r.out, defined)) names.push_back(name);
    }
    return names;
  };
  EXPECT_EQ(
      exported("so_service_full"),
      (std::vector<std::string>{"initializeService", "negotiate", "shutdownService", "driveIdle"}));
  EXPECT_EQ(exported("so_service_without_driveidle"),
            (std::vector<std::string>{"initializeService", "negotiate", "shutdownService"}));
}

TEST(SharedObjectServices, EachFailureGivesItsText) {
  struct Case {
    const char* library;
    const char* service;
    const char* text;  // null: no message
  } cases[] = {
      {"so_service_nowhere", "RouterService", nullptr},
      {"so_service_without_initializeservice", "RouterService",
       "Failed to get pointer to initialize function.\n"},
      {"so_service_without_shutdownservice", "RouterService",
       "Failed to get pointer to shutdownService function.\n"},
      {"so_service_without_negotiate", "RouterService",
       "Failed to get pointer to negotiate function.\n"},
      // Required though the client never calls it.
      {"so_service_without_driveidle", "RouterService",
       "Failed to get pointer to driveIdle function.\n"},
      {"so_service_full", "NobodyOffersThis", "Unable to get handle to shared object transport.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    Router* client = new Router();
    auto* so = new SharedObjectConnection();
    testsupport::MessageLog messages;
    EXPECT_FALSE(so->open(lib(c.library).c_str(), c.service, client));
    EXPECT_EQ(messages.joined(), c.text != nullptr ? std::string("3:") + c.text : "");
    delete so;
    EXPECT_EQ(client->getRefCount(), 1);
    client->release();
  }
}

// The router names a shared library: the client connects to it in process.
class ReplyingProxy : public ServiceRouter_Proxy {
 public:
  using ServiceRouter_Proxy::markConnected;
  std::string library;
  void sendRequestServiceConnection(const char* serviceName, int32_t, const char*, bool,
                                    int32_t client_cookie, bool, bool, bool, int32_t, bool,
                                    RetryHandler*, STPStatus*) override {
    ConnectionReplyEvent(serviceName, 0, true, true, false, 0, 6, 0, library.c_str(), client_cookie,
                         "");
  }
};

TEST(SharedObjectServices, TheRoutersSharedObjectReplyConnectsInProcess) {
  // A router that answers nothing and hangs up at once, so the wait for
  // the reply turns only once.
  int32_t port = 0;
  int32_t listen = STPTransport::getListenSocketAnyPort(&port, nullptr, true);
  ASSERT_GE(listen, 0);
  ReplyingProxy* proxy = new ReplyingProxy();
  ASSERT_TRUE(proxy->openRouterTransport("127.0.0.1", port, 0));
  STPTransport::closeSocket(STPTransport::acceptClient(listen, true, nullptr), false);
  proxy->markConnected();
  proxy->library = lib("so_service_full") + ".so";
  Router* client = new Router();
  bool found = false;
  bool accepted = true;
  char* error = nullptr;
  testsupport::MessageLog messages;
  EXPECT_TRUE(proxy->requestServiceConnection("RouterService", client, &found, &accepted, nullptr,
                                              nullptr, false, false, false, false, &error));
  EXPECT_TRUE(found);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(proxy->getEstablishedCount(), 1);
  EXPECT_TRUE(client->isNegotiated());
  auto count = libFunction<int32_t (*)()>(proxy->library.c_str(), "soServiceCount");
  EXPECT_EQ(count(), 1);

  // A library that cannot serve is reported and leaves nothing behind.
  proxy->library = lib("so_service_without_driveidle");
  Router* refused = new Router();
  EXPECT_FALSE(proxy->requestServiceConnection("RouterService", refused, nullptr, nullptr, nullptr,
                                               nullptr, false, false, false, false, nullptr));
  EXPECT_TRUE(messages.has(3, "Unable to setup connection to shared object service.\n"))
      << messages.joined();
  EXPECT_EQ(proxy->getEstablishedCount(), 1);
  EXPECT_EQ(refused->getRefCount(), 1);
  refused->release();

  proxy->release();
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(client->isDown());
  client->release();
}

}  // namespace
