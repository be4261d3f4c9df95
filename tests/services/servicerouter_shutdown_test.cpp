// Requests to the router about other plugins, and the client's shutdown:
// senders intercepted in process, and the test peer as router.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hostlog/kavro_log.h"
#include "base/memory/indgen.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_transport.h"
#include "support/child.h"
#include "support/hostlog_reader.h"
#include "support/watchdog.h"
#include "util/process/ut_system.h"

namespace {

class RecordingProxy : public ServiceRouter_Proxy {
 public:
  std::vector<std::string> sent;
  // What the router answers at once to a connect request (cookie + 1000).
  bool answerConnect = false;
  using ServiceRouter_Proxy::markConnected;

  void sendRequestPluginConnect(const char* host, int32_t port, int32_t cookie, bool, RetryHandler*,
                                STPStatus*) override {
    sent.push_back("Connect " + std::string(host) + ":" + std::to_string(port) + " #" +
                   std::to_string(cookie));
    if (answerConnect) PluginConnectedEvent(cookie, cookie + 1000, "late");
  }
  void sendRequestPluginIdForService(int32_t cookie, const char* serviceName, const char*, bool,
                                     bool, RetryHandler*, STPStatus*) override {
    sent.push_back("PluginIdFor " + std::string(serviceName) + " #" + std::to_string(cookie));
  }
  void sendRequestServiceRouterDisconnect(bool wait, RetryHandler*, STPStatus*) override {
    sent.push_back(std::string("Disconnect") + (wait ? " waiting" : ""));
  }
  void sendConnectionAcceptedEvent(int32_t, int32_t, bool, bool, RetryHandler*,
                                   STPStatus*) override {}
  void sendRegisterServiceList(StringArray, bool, RetryHandler*, STPStatus*) override {}
};

int32_t cookieOf(const std::string& line) { return std::stoi(line.substr(line.find('#') + 1)); }

TEST(PluginRequests, CookiesFollowEachOtherAcrossRequests) {
  RecordingProxy* proxy = new RecordingProxy();
  proxy->markConnected();
  proxy->answerConnect = true;
  char* error = nullptr;
  int32_t id = proxy->requestPluginConnect("far.example", 7, nullptr, &error);
  bool found = true;
  EXPECT_EQ(proxy->requestPluginIdForService("Svc", nullptr, nullptr, false, &found), -1);
  EXPECT_FALSE(found);
  ASSERT_EQ(proxy->sent.size(), 2u);
  int32_t first = cookieOf(proxy->sent[0]);
  EXPECT_EQ(cookieOf(proxy->sent[1]), first + 1);
  EXPECT_EQ(ServiceRouter_Proxy::nextRequestCookie(), first + 2);
  // The answer to the connect request came with it.
  EXPECT_EQ(id, first + 1000);
  EXPECT_STREQ(error, "late");
  gen_free_hook(error);
  EXPECT_EQ(proxy->getPendingPluginConnectedCount(), 0);
  proxy->release();
}

TEST(PluginRequests, BadArgumentsAreRefusedWithoutSending) {
  RecordingProxy* proxy = new RecordingProxy();
  proxy->markConnected();
  struct Case {
    const char* host;
    const char* error;
  } cases[] = {{nullptr, "Invalid host specified."}, {"", "Invalid host specified."}};
  for (const Case& c : cases) {
    char* error = nullptr;
    EXPECT_EQ(proxy->requestPluginConnect(c.host, 7, nullptr, &error), -1);
    EXPECT_STREQ(error, c.error);
    gen_free_hook(error);
  }
  EXPECT_EQ(proxy->requestPluginLaunch("", nullptr, false, nullptr), -1);
  EXPECT_EQ(proxy->requestPluginLaunch("   ", nullptr, false, nullptr), -1);
  const char* empty[] = {"", nullptr};
  EXPECT_EQ(proxy->requestPluginLaunchArgv(empty, 1, nullptr, false, nullptr, nullptr), -1);
  EXPECT_EQ(proxy->requestPluginLaunchArgv(nullptr, 2, nullptr, false, nullptr, nullptr), -1);
  EXPECT_TRUE(proxy->sent.empty());
  proxy->release();
}

TEST(PluginRequests, AnUnreachableRouterGivesMinusOneForAServiceOwner) {
  RecordingProxy* proxy = new RecordingProxy();
  // A private router is asked for and none may be launched.
  char a0[] = "prog", a1[] = "-sr_private";
  char* argv[] = {a0, a1, nullptr};
  int argc = 2;
  // (A service library loaded earlier in this process may have offered a
  // service, which makes the start-up try to connect, in vain.)
  proxy->init(false, &argc, argv, nullptr, false, nullptr, false, false);
  bool found = true;
  EXPECT_EQ(proxy->requestPluginIdForService("Svc", nullptr, nullptr, false, &found), -1);
  EXPECT_FALSE(found);
  EXPECT_TRUE(proxy->sent.empty());
  proxy->release();
}

TEST(PluginRequests, UnclaimedAnswersStayUntilTakenAndAreCapped) {
  RecordingProxy* proxy = new RecordingProxy();
  proxy->PluginConnectedEvent(900, 1, "first");
  proxy->PluginConnectedEvent(900, 2, "second");
  EXPECT_EQ(proxy->getPendingPluginConnectedCount(), 1);
  char* error = nullptr;
  EXPECT_EQ(proxy->waitForPluginConnected(900, nullptr, &error), 2);
  EXPECT_STREQ(error, "second");
  gen_free_hook(error);
  EXPECT_EQ(proxy->waitForPluginConnected(900, nullptr, nullptr), -1);

  const int32_t n = static_cast<int32_t>(ServiceRouter_Proxy::kMaxUnclaimedReplies) + 5;
  for (int32_t k = 0; k < n; ++k) {
    proxy->PluginConnectedEvent(k, k, "e");
    proxy->PluginIdForServiceReplyEvent(k, "Svc", k, true);
  }
  EXPECT_EQ(proxy->getPendingPluginConnectedCount(),
            static_cast<int32_t>(ServiceRouter_Proxy::kMaxUnclaimedReplies));
  EXPECT_EQ(proxy->getPendingPluginIdCount(),
            static_cast<int32_t>(ServiceRouter_Proxy::kMaxUnclaimedReplies));
  EXPECT_EQ(proxy->waitForPluginIdForService(0, nullptr), nullptr);
  PluginIdForServiceReply* last = proxy->waitForPluginIdForService(n - 1, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->serviceName, "Svc");
  EXPECT_EQ(last->pluginId, n - 1);
  EXPECT_TRUE(last->found);
  delete last;
  proxy->release();
}

// --- shutdown ---

// A loopback port that takes connections and never answers.
struct QuietRouter {
  int32_t port = 0;
  int32_t socket = -1;
  QuietRouter() { socket = STPTransport::getListenSocketAnyPort(&port, nullptr, true); }
  ~QuietRouter() { STPTransport::closeSocket(socket, false); }
};

class Order : public SRProxyShutdownListener {
 public:
  Order(std::vector<std::string>* seen, const char* name)
      : SRProxyShutdownListener(nullptr), seen_(seen), name_(name) {}
  void shutdown(ServiceRouter_Proxy*) override { seen_->push_back(name_); }

 private:
  std::vector<std::string>* seen_;
  const char* name_;
};

TEST(Shutdown, ListenersAreToldInOrderAndTheDisconnectGoesOnlyToALiveRouter) {
  QuietRouter router;
  ASSERT_GE(router.socket, 0);
  std::vector<std::string> seen;
  Order a(&seen, "a"), b(&seen, "b"), c(&seen, "c");
  RecordingProxy* proxy = new RecordingProxy();
  ASSERT_TRUE(proxy->openRouterTransport("127.0.0.1", router.port, 0));
  proxy->markConnected();
  proxy->addShutdownListener(&a);
  proxy->addShutdownListener(&b);
  proxy->addShutdownListener(&c);
  EXPECT_TRUE(proxy->removeShutdownListener(&b));
  EXPECT_FALSE(proxy->removeShutdownListener(&b));
  EXPECT_FALSE(proxy->wasShutdownNormal());
  proxy->disconnectFromRouter(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(proxy->wasShutdownNormal());
  EXPECT_EQ(proxy->sent, (std::vector<std::string>{"Disconnect waiting"}));
  // Told once: the list is empty afterwards.
  proxy->getTransport()->disconnect();
  proxy->disconnectFromRouter(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(proxy->sent, (std::vector<std::string>{"Disconnect waiting"}));
  proxy->release();
}

class LocalService : public STPSpecClass {
 protected:
  int32_t getDefaultLocalRN() override { return 1; }
  int32_t getDefaultRemoteRN() override { return 2; }
};

class KeepingFactory : public ServiceFactory {
 public:
  KeepingFactory() : ServiceFactory("Kept", -1, false) {}
  STPSpecClass* create(STPTransport*, int32_t, int32_t) override {
    made = new LocalService();
    made->addRef();  // the test's own reference
    return made;
  }
  STPSpecClass* made = nullptr;
};

TEST(Shutdown, AServiceHeldElsewhereOutlivesTheProxyMarkedDown) {
  QuietRouter router;
  KeepingFactory factory;
  RecordingProxy* proxy = new RecordingProxy();
  ASSERT_TRUE(proxy->openRouterTransport("127.0.0.1", router.port, 0));
  proxy->PluginId(5);
  proxy->markConnected();
  ASSERT_TRUE(proxy->registerServiceFactory(&factory, nullptr));
  uint32_t rn = 40;
  proxy->RNBlockReservedEvent(ServiceRouter_Proxy::UInt32Array{1, &rn});
  ServiceRouter_Proxy::StringArray none{0, nullptr};
  // A request of this plugin itself is established at once.
  proxy->ConnectionRequestedEvent(5, getpid(), 40, 41, none, false, 0, nullptr);
  ASSERT_NE(factory.made, nullptr);
  ASSERT_EQ(proxy->getEstablishedCount(), 1);
  EXPECT_FALSE(factory.made->isSendDown());
  proxy->release();
  EXPECT_TRUE(factory.made->isSendDown());
  EXPECT_TRUE(factory.made->isReceiveDown());
  EXPECT_EQ(factory.made->getRefCount(), 1);
  factory.made->release();
}

TEST(Shutdown, ALaunchedPluginIsWaitedForUnderItsBaseName) {
  testsupport::TempDir dir;
  std::string tool = dir.file("tool.exe");
  std::filesystem::copy_file("/usr/bin/true", tool);
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  RecordingProxy* proxy = new RecordingProxy();
  std::vector<std::string> words = {tool, "1", "2", "3", "4", "5", "6"};
  std::vector<char*> ptrs;
  for (auto& w : words) ptrs.push_back(w.data());
  proxy->StartPlugin({7, ptrs.data()}, 1, nullptr, {0, nullptr});
  std::vector<int32_t> pids;
  proxy->getLaunchedPluginPids(&pids);
  ASSERT_EQ(pids.size(), 1u);
  proxy->setWaitForChildren(true);
  proxy->release();

  testsupport::TempDir logs;
  KAVRO_DumpThreadRNEFile(logs.path().c_str());
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(logs.path())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::string want = "pid=" + std::to_string(pids[0]) + ",name='plugin tool.exe', timeout=30000";
  bool seen = false;
  for (const hostlog_reader::Record& rec : hostlog_reader::read_file(files[0]).records())
    seen = seen || rec.text.find(want) != std::string::npos;
  EXPECT_TRUE(seen) << want;
}

TEST(Shutdown, AnAbnormalEndIsReportedOnlyWhenAskedAndNotAfterAnOrderlyOne) {
  struct Case {
    bool report;
    bool orderly;
    bool said;
  } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
  for (const Case& c : cases) {
    setReportAbnormalShutdown(c.report);
    testsupport::CaptureFd err(2);
    RecordingProxy* proxy = new RecordingProxy();
    if (c.orderly) proxy->notifyShutdownListeners();
    proxy->release();
    std::string text = err.take();
    EXPECT_EQ(text.find("Abnormal servicerouter proxy shutdown.\n") != std::string::npos, c.said)
        << text;
  }
  setReportAbnormalShutdown(false);
}

TEST(Shutdown, NothingHappensWithoutAGlobalProxy) {
  servicerouter_proxy_reset_for_test();
  ASSERT_EQ(ServiceRouter_Proxy::globalIfAny(), nullptr);
  shutdownServiceRouterProxy(true);
  testsupport::CaptureFd err(2);
  checkRouterGone(getpid(), "svc_router");
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(ServiceRouter_Proxy::globalIfAny(), nullptr);
}

// --- against the test peer as router ---

TEST(RouterRequests, AFreshProcessCountsCookiesFromOneAndReportsTheOtherPersistentPlugins) {
  testsupport::Watchdog dog("plugin requests", 120000);
  std::vector<std::string> args = {
      std::string(VANTREL_TOOLS_DIR) + "/stp_peer", "--plain",
      std::string("-Dprobe=") + VANTREL_PROBE_DIR + "/router_client_probe",
      std::string(VANTREL_SOURCE_DIR) + "/tests/services/scenarios/client_requests.json"};
  testsupport::ChildResult r = testsupport::run_child(args[0], args);
  ASSERT_EQ(r.exit_status, 0) << r.err << r.out;
  for (const char* line : {"connect: 12 \"no errors\"\n", "service: 0 found 1\n", "report: 1\n",
                           "persistent: 3 of 4\n", "launch: -1\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  EXPECT_NE(r.err.find("ERROR: 3 persistent services still alive, only 1 expected. Still "
                       "connected:\n"
                       "\t/opt/ide/bin/other, PluginId: 9, persistent: 1\n"
                       "\tUnnamed, PluginId: 10, persistent: 1\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("RequestPluginLaunch"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/opt/ide/bin/self,"), std::string::npos);
}

}  // namespace
