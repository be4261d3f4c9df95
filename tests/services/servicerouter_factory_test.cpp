// Service factories, routing numbers and accepted service connections,
// with the proxy's senders intercepted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_log.h"
#include "stp/stp_retryhandler.h"
#include "stp/stp_transport.h"
#include "support/files.h"
#include "support/message_log.h"
#include "support/silent_port.h"
#include "util/loop/ut_idle.h"
#include "util/loop/ut_retryhandler.h"

namespace {

// Records what the proxy would send to the router.
class RecordingProxy : public ServiceRouter_Proxy {
 public:
  // The overridden senders append one line each, in call order. A test compares the whole vector,
  // so it proves what was sent, in which order, and that none of the four recorded messages went
  // out besides.
  std::vector<std::string> sent;
  using ServiceRouter_Proxy::markConnected;

  // Keeps the two numbers and the verdict and ignores the other arguments: accepting remote 7 on
  // service number 40 is recorded as "Accepted 40 7 yes".
  void sendConnectionAcceptedEvent(int32_t serviceRN, int32_t remoteRN, bool accept, bool,
                                   RetryHandler*, STPStatus*) override {
    sent.push_back("Accepted " + std::to_string(serviceRN) + " " + std::to_string(remoteRN) +
                   (accept ? " yes" : " no"));
  }
  // One call gives one line however many names it carries, so two factories announced together
  // would read "Register A B", while separate announcements give separate entries.
  void sendRegisterServiceList(StringArray names, bool, RetryHandler*, STPStatus*) override {
    std::string line = "Register";
    for (int32_t i = 0; i < names.count; ++i) line += std::string(" ") + names.data[i];
    sent.push_back(line);
  }
  void sendReleaseRN(int32_t rn, bool wait, RetryHandler* rt, STPStatus* status) override {
    sent.push_back("Release " + std::to_string(rn));
    (void)wait;
    (void)rt;
    (void)status;
  }
  void sendDropServiceConnection(int32_t localRN, int32_t serviceRN, bool, RetryHandler*,
                                 STPStatus*) override {
    sent.push_back("Drop " + std::to_string(localRN) + " " + std::to_string(serviceRN));
  }
};

// The least an STPSpecClass needs to be created. The defaults 1 and 2 differ from numbers such as
// 70 that the tests expect later, so reading 70 from getLocalRN() shows that a reply really bound
// the object.
class Service : public STPSpecClass {
 protected:
  int32_t getDefaultLocalRN() override { return 1; }
  int32_t getDefaultRemoteRN() override { return 2; }
};

class TestFactory : public ServiceFactory {
 public:
  // The limit decides whether requests are served: the tests use -1 for factories that accept and
  // 0 for one that must refuse even though it holds a routing number.
  TestFactory(const char* name, int32_t limit) : ServiceFactory(name, limit, false) {}
  // Binds the new service to the given transport and numbers before returning it. The tests that
  // go through a factory never release these services themselves, unlike the client tests, which
  // release what they created with new.
  STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) override {
    auto* s = new Service();
    s->setTransport(transport, localRN, remoteRN, 0);
    return s;
  }
  // Counts the calls made when a connection leaves negotiation, both for one that is established
  // and for one the router dropped first.
  void noOpHook(STPSpecClass*) override { ++hooks; }
  int32_t hooks = 0;
};

using testsupport::SilentPort;

// A connected proxy with plugin id 5 and the factory "Svc" bound to number 40, leaving 41 and 42
// spare. The destructor body runs before the members are destroyed, so the proxy is released while
// the factory it refers to still exists.
struct Fixture {
  RecordingProxy* proxy = new RecordingProxy();
  TestFactory factory{"Svc", -1};
  SilentPort port;
  // The order matters. The transport needs the port that SilentPort has already opened, and
  // markConnected() must come before the registration, because a factory registered earlier is
  // only queued and no "Register Svc" is sent.
  Fixture() {
    EXPECT_TRUE(proxy->openRouterTransport("127.0.0.1", port.port, 0));
    proxy->PluginId(5);
    proxy->markConnected();
    // One factory waits; the router reserves three numbers.
    EXPECT_TRUE(proxy->registerServiceFactory(&factory, nullptr));
    // The block is handed out from its front: the one waiting factory takes 40, and the numbers
    // left over become spare in the same order.
    uint32_t rns[] = {40, 41, 42};
    proxy->RNBlockReservedEvent(ServiceRouter_Proxy::UInt32Array{3, rns});
  }
  ~Fixture() { proxy->release(); }
  // Plays a router request into the proxy. pairs is a flat list of name, value, name, value. The
  // pointer array lives only for the duration of this call, and the strings behind it belong to
  // the caller.
  void request(int32_t plugin, int32_t rn, int32_t remote, std::vector<const char*> pairs = {}) {
    std::vector<char*> data;
    for (const char* p : pairs) data.push_back(const_cast<char*>(p));
    // The count is the number of strings, not of pairs: {"cwd", "/w", "odd"} gives 3, and the last
    // name then has no value.
    ServiceRouter_Proxy::StringArray nv{static_cast<int32_t>(data.size()), data.data()};
    proxy->ConnectionRequestedEvent(plugin, 1234, rn, remote, nv, false, 0, nullptr);
  }
};

TEST(ServiceFactories, ReservedNumbersBindWaitingFactoriesAndTheRestAreSpare) {
  Fixture f;
  EXPECT_EQ(f.proxy->getFactoryForRN(40), &f.factory);
  EXPECT_TRUE(f.proxy->ownsRN(40));
  EXPECT_EQ(f.proxy->getFactoryForRN(41), nullptr);
  ASSERT_EQ(f.proxy->getSpareRNCount(), 2);
  EXPECT_EQ(f.proxy->getSpareRN(0), 41);
  EXPECT_EQ(f.proxy->getSpareRN(1), 42);
  EXPECT_EQ(f.proxy->getAwaitingFactoryCount(), 0);
  // Only the registration produced a message. Binding 40 and setting 41 and 42 aside are
  // bookkeeping inside the proxy.
  EXPECT_EQ(f.proxy->sent, std::vector<std::string>{"Register Svc"});
  EXPECT_EQ(f.proxy->getQueuedFactoryCount(), 0);

  // Before the connection a factory is only queued.
  RecordingProxy* early = new RecordingProxy();
  // Lives on the stack until the end of the test, so it outlasts the release of the proxy that has
  // it queued.
  TestFactory queued("Later", -1);
  EXPECT_TRUE(early->registerServiceFactory(&queued, nullptr));
  EXPECT_EQ(early->getQueuedFactoryCount(), 1);
  EXPECT_EQ(early->sent, std::vector<std::string>{});
  early->release();
}

TEST(ServiceFactories, RequestsThatCannotBeServedAreRefused) {
  Fixture f;
  // This factory is registered and then given number 50, so the refusal of the third request comes
  // from its limit of 0 and not from a missing factory.
  TestFactory none("None", 0);
  f.proxy->registerServiceFactory(&none, nullptr);
  uint32_t rn = 50;
  f.proxy->RNBlockReservedEvent(ServiceRouter_Proxy::UInt32Array{1, &rn});
  f.request(-1, 40, 7);  // no plugin id
  f.request(9, 99, 7);   // nobody holds 99
  f.request(9, 50, 8);   // limit 0
  // Each refusal is still answered, with the number and remote of its own request, so the asking
  // side is told in all three cases.
  EXPECT_EQ(f.proxy->sent,
            (std::vector<std::string>{"Register Svc", "Register None", "Accepted 40 7 no",
                                      "Accepted 99 7 no", "Accepted 50 8 no"}));
  EXPECT_EQ(f.proxy->getNumServiceConnections(), 0);
  EXPECT_FALSE(none.wasCreated());
}

TEST(ServiceFactories, ARequestFromOurOwnPluginIsNegotiatedLocally) {
  Fixture f;
  // Plugin id 5 is the fixture's own id, so no peer has to answer and the connection is
  // established within this call. The third string is a name without a value, which is why looking
  // up "odd" gives null further down.
  f.request(5, 40, 7, {"cwd", "/w", "odd"});
  EXPECT_EQ(f.proxy->sent, (std::vector<std::string>{"Register Svc", "Accepted 40 7 yes"}));
  EXPECT_EQ(f.proxy->getEstablishedCount(), 1);
  EXPECT_EQ(f.proxy->getNegotiatingCount(), 0);
  EXPECT_EQ(f.proxy->getNumAcceptedConnections(), 1);
  EXPECT_TRUE(f.proxy->hadServiceConnection());
  EXPECT_EQ(f.factory.hooks, 1);
  EXPECT_TRUE(ServiceFactory::serviceWasCreated());
  EXPECT_STREQ(f.proxy->getCachedValue(5, "cwd"), "/w");
  EXPECT_EQ(f.proxy->getCachedValue(5, "odd"), nullptr);
  // From here the service is found by the id of the plugin that asked, and the reverse lookup must
  // lead back to the same id.
  STPSpecClass* service = f.proxy->getServiceByPluginId(5);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(f.proxy->getPluginIdOfService(service), 5);
  EXPECT_FALSE(f.proxy->isClientConnection(service));

  // Dropped by this side: an accepted link sends no ReleaseRN.
  EXPECT_TRUE(f.proxy->dropServiceConnection(service, nullptr, false));
  // Number 40 belongs to the factory and stays with it for later requests, so only the drop is
  // sent. Compare the client test below, where the number belongs to the link and "Release 70"
  // follows the drop.
  EXPECT_EQ(f.proxy->sent,
            (std::vector<std::string>{"Register Svc", "Accepted 40 7 yes", "Drop 40 7"}));
  EXPECT_EQ(f.proxy->getNumAcceptedConnections(), 0);
  EXPECT_EQ(f.proxy->getNumServiceConnections(), 0);
}

// A new log replaces the old one on every service connection too, so that
// none keeps writing to the log the proxy has just destroyed.
TEST(ServiceFactories, ANewLogReachesEveryServiceConnection) {
  Fixture f;
  // The proxy takes the log over, so the test never deletes it.
  f.proxy->setLog(new STPLog());
  // Both requests go to number 40 but come from different plugins and remotes. Id 5 is our own and
  // is established; id 9 has to negotiate. That gives one service in each state for the new log to
  // reach.
  f.request(5, 40, 7);  // established at once
  f.request(9, 40, 8);  // still negotiating
  STPSpecClass* established = f.proxy->getServiceByPluginId(5);
  STPSpecClass* negotiating = f.proxy->getServiceByPluginId(9);
  ASSERT_NE(established, nullptr);
  ASSERT_NE(negotiating, nullptr);
  EXPECT_EQ(established->getSendLog(), f.proxy->getLog());
  auto* next = new STPLog();
  f.proxy->setLog(next);
  // Compares against the new pointer and does not touch the earlier log, which no longer exists
  // once setLog() has replaced it.
  for (STPSpecClass* s : {established, negotiating}) {
    EXPECT_EQ(s->getSendLog(), next);
    EXPECT_EQ(s->getReceiveLog(), next);
  }
}

TEST(ServiceFactories, ARouterDropWhileNegotiatingEndsThroughTheNegotiator) {
  Fixture f;
  // Id 9 is not our own, so the link stays in negotiation. The acceptance goes to the router all
  // the same, as the "yes" in the last check shows.
  f.request(9, 40, 7);
  EXPECT_EQ(f.proxy->getNegotiatingCount(), 1);
  // The proxy's count and the negotiator's list are separate. An idle pass without an answer
  // leaves the entry in place, so waiting for a slow peer does not end the negotiation.
  EXPECT_EQ(f.proxy->getNegotiator()->pendingCount(), 1);
  f.proxy->getNegotiator()->idle(nullptr);  // the peer has not answered
  EXPECT_EQ(f.proxy->getNegotiator()->pendingCount(), 1);
  EXPECT_FALSE(f.proxy->hadServiceConnection());

  // A drop must match both numbers. The link is 40 with 7, so a drop for 40 with 8 leaves it
  // alone.
  f.proxy->ConnectionDroppedEvent(40, 8);  // another link: nothing
  EXPECT_EQ(f.proxy->getNegotiatingCount(), 1);
  f.proxy->ConnectionDroppedEvent(40, 7);
  EXPECT_EQ(f.proxy->getNegotiatingCount(), 0);
  EXPECT_EQ(f.proxy->getNumAcceptedConnections(), 0);
  // The drop has already taken the link out of the proxy's count; this idle pass is where the test
  // expects the negotiator to let go of its own entry.
  f.proxy->getNegotiator()->idle(nullptr);
  EXPECT_EQ(f.proxy->getNegotiator()->pendingCount(), 0);
  // The hook runs once even though the link died before it was established, and
  // hadServiceConnection(), false while negotiating, is now true.
  EXPECT_EQ(f.factory.hooks, 1);
  EXPECT_TRUE(f.proxy->hadServiceConnection());
  EXPECT_EQ(f.proxy->getNumAcceptedConnections(), 0);
  // The router reported the drop itself, so no "Drop 40 7" is sent back to it.
  EXPECT_EQ(f.proxy->sent, (std::vector<std::string>{"Register Svc", "Accepted 40 7 yes"}));
}

// A factory destroyed while the proxy still knows it is forgotten wherever
// it waited: queued, awaiting a routing number, bound to one, or named by a
// connection still negotiating.
TEST(ServiceFactories, ADestroyedFactoryIsForgottenByTheProxy) {
  // Queued before the connection: nothing left to announce.
  RecordingProxy* early = new RecordingProxy();
  // Allocated with new so that the test can destroy it while the proxy still has it queued.
  auto* queued = new TestFactory("Queued", -1);
  EXPECT_TRUE(early->registerServiceFactory(queued, nullptr));
  delete queued;
  EXPECT_EQ(early->getQueuedFactoryCount(), 0);
  early->release();

  Fixture f;
  auto* bound = new TestFactory("Bound", -1);
  auto* awaiting = new TestFactory("Awaiting", -1);
  // The fixture already left 41 and 42 spare, yet this factory waits for the next block and takes
  // 50 from it. Registering does not draw on spare numbers.
  EXPECT_TRUE(f.proxy->registerServiceFactory(bound, nullptr));
  uint32_t rn = 50;
  f.proxy->RNBlockReservedEvent(ServiceRouter_Proxy::UInt32Array{1, &rn});
  ASSERT_EQ(f.proxy->getFactoryForRN(50), bound);
  // Registered after the block for 50 was used up, so it is still waiting for a number when it is
  // deleted.
  EXPECT_TRUE(f.proxy->registerServiceFactory(awaiting, nullptr));
  f.request(9, 50, 7);  // negotiating through the bound factory
  ASSERT_EQ(f.proxy->getNegotiator()->pendingCount(), 1);
  // At this point the factory is known in two places, by number 50 and by the connection under
  // negotiation, and both references must go before the proxy next uses them.
  delete bound;
  delete awaiting;
  EXPECT_EQ(f.proxy->getFactoryForRN(50), nullptr);
  EXPECT_EQ(f.proxy->getAwaitingFactoryCount(), 0);
  // Its routing number refuses; a new block finds nobody waiting.
  f.request(9, 50, 8);
  // With the waiting factory gone, 60 joins 41 and 42 as a spare number instead of being bound to
  // a deleted object.
  uint32_t more = 60;
  f.proxy->RNBlockReservedEvent(ServiceRouter_Proxy::UInt32Array{1, &more});
  EXPECT_EQ(f.proxy->getFactoryForRN(60), nullptr);
  EXPECT_EQ(f.proxy->getSpareRNCount(), 3);  // 41, 42 and 60
  // The negotiation still ends, without the gone factory's hook.
  f.proxy->ConnectionDroppedEvent(50, 7);
  // The entry was made through the deleted factory. This pass has to finish it without calling
  // that factory's hook, or it would use freed memory.
  f.proxy->getNegotiator()->idle(nullptr);
  EXPECT_EQ(f.proxy->getNegotiator()->pendingCount(), 0);
  EXPECT_TRUE(f.proxy->hadServiceConnection());
  EXPECT_EQ(f.proxy->sent,
            (std::vector<std::string>{"Register Svc", "Register Bound", "Register Awaiting",
                                      "Accepted 50 7 yes", "Accepted 50 8 no"}));
}

}  // namespace

namespace {

// A router stand-in that answers connection requests at once.
class AnsweringProxy : public RecordingProxy {
 public:
  // One scripted reply. rn is passed for both numbers of the reply, which is why a later drop of
  // such a link reads "Drop 70 70".
  struct Answer {
    int32_t cookie;
    bool found;
    bool accepted;
    int32_t rn;
    const char* error;
  };
  std::vector<Answer> answers;  // sent with the first request
  std::vector<int32_t> cookies;

  // The replies are delivered from inside the send, before the caller has begun to wait. They have
  // to be stored and then found by name and cookie; nothing arrives during the wait itself.
  void sendRequestServiceConnection(const char* name, int32_t, const char*, bool, int32_t cookie,
                                    bool, bool, bool, int32_t, bool, RetryHandler*,
                                    STPStatus*) override {
    cookies.push_back(cookie);
    for (const Answer& a : answers)
      ConnectionReplyEvent(name, a.rn, a.found, false, a.accepted, a.rn, 12, 345, "", a.cookie,
                           a.error);
    // Later requests get no reply of their own, so they can succeed only with one left over from
    // the first request.
    answers.clear();
  }
};

// A connected proxy without plugin id or factories, for the requesting side. The services belong
// to the tests, which release them before this destructor releases the proxy.
struct ClientFixture {
  AnsweringProxy* proxy = new AnsweringProxy();
  SilentPort port;
  ClientFixture() {
    EXPECT_TRUE(proxy->openRouterTransport("127.0.0.1", port.port, 0));
    proxy->markConnected();
  }
  ~ClientFixture() { proxy->release(); }
};

TEST(ClientConnections, RepliesAreMatchedByNameAndCookieInEitherOrder) {
  ClientFixture f;
  // Service numbers of our own: bound without a message exchange.
  f.proxy->answers = {{1, true, true, 60, ""}, {0, true, true, 70, ""}};
  Service* first = new Service();
  Service* second = new Service();
  TimeoutSTPRetryHandler wait(f.proxy->getTransport(), 2000);
  bool found = false;
  bool accepted = false;
  char* error = nullptr;
  // This request carries cookie 0. Both replies arrive, the one for cookie 1 first; it must be
  // passed over and kept, and the one for cookie 0 gives number 70.
  EXPECT_TRUE(f.proxy->requestServiceConnection("WhiteBoard", first, &found, &accepted, &wait,
                                                nullptr, false, false, false, false, &error));
  EXPECT_TRUE(found && accepted);
  EXPECT_EQ(first->getLocalRN(), 70);
  EXPECT_EQ(f.proxy->getPendingReplyCount(), 1);
  // Cookie 1 finds the stored reply with number 60, although this send delivers nothing.
  EXPECT_TRUE(f.proxy->requestServiceConnection("WhiteBoard", second, &found, &accepted, &wait,
                                                nullptr, false, false, false, false, &error));
  EXPECT_EQ(second->getLocalRN(), 60);
  EXPECT_EQ(f.proxy->cookies, (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(f.proxy->isClientConnection(first));
  EXPECT_EQ(f.proxy->getPluginIdOfService(first), 12);

  // Forced drop of a client link also gives its number back.
  f.proxy->sent.clear();
  EXPECT_TRUE(f.proxy->dropServiceConnection(first, nullptr, true));
  EXPECT_EQ(f.proxy->sent, (std::vector<std::string>{"Drop 70 70", "Release 70"}));
  EXPECT_EQ(f.proxy->getNumServiceConnections(), 1);
  // Dropping a connection does not end the service object. The test still holds its own reference
  // to both, whether dropped or still connected.
  first->release();
  second->release();
}

TEST(ClientConnections, RefusalsAndTimeoutsReachTheErrorOut) {
  ClientFixture f;
  // A single answer for cookie 0. It is used up by the first request, so the request for "Quiet"
  // below gets none and has to run into the time limit.
  f.proxy->answers = {{0, false, false, 80, "no such service"}};
  Service* service = new Service();
  TimeoutSTPRetryHandler wait(f.proxy->getTransport(), 200);
  // Both start as true, so that reading false afterwards shows the refusal was written to them.
  bool found = true;
  bool accepted = true;
  char* error = nullptr;
  EXPECT_FALSE(f.proxy->requestServiceConnection("Nope", service, &found, &accepted, &wait, nullptr,
                                                 false, false, false, false, &error));
  EXPECT_FALSE(found);
  EXPECT_FALSE(accepted);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "no such service");
  // The error text belongs to the caller and is freed here, before the next request overwrites the
  // pointer.
  gen_free_hook(error);

  // Nobody answers: the wait runs out with the transport still up.
  EXPECT_FALSE(f.proxy->requestServiceConnection("Quiet", service, &found, &accepted, &wait,
                                                 nullptr, false, false, false, false, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "Timed out while waiting for connection.");
  gen_free_hook(error);
  EXPECT_EQ(f.proxy->getNumServiceConnections(), 0);
  service->release();
}

// A router stand-in that never answers, and breaks something instead.
class BreakingProxy : public RecordingProxy {
 public:
  // Chooses what breaks: true disconnects the router transport, false leaves it up and only marks
  // the proxy down.
  bool closeRouter = false;
  void sendRequestServiceConnection(const char*, int32_t, const char*, bool, int32_t, bool, bool,
                                    bool, int32_t, bool, RetryHandler*, STPStatus*) override {
    if (closeRouter)
      getTransport()->disconnect();
    else
      markDown();
  }
};

TEST(ClientConnections, AWaitEndedByTheLinkSaysWhy) {
  struct Case {
    bool closeRouter;
    const char* error;
  };
  // Each cause must give its own message. The same wait without a break ends in "Timed out while
  // waiting for connection.", so the text shows that the state of the link was looked at.
  for (const Case& c : {Case{true, "Transport died while waiting for connection."},
                        Case{false, "Connection was marked down while waiting for connection."}}) {
    BreakingProxy* proxy = new BreakingProxy();
    proxy->closeRouter = c.closeRouter;
    SilentPort router;
    ASSERT_TRUE(proxy->openRouterTransport("127.0.0.1", router.port, 0));
    proxy->markConnected();
    Service* service = new Service();
    // The limit is far longer than the 200 of the timeout test, so the wait should end because of
    // the link and not because of the time.
    TimeoutSTPRetryHandler wait(proxy->getTransport(), 5000);
    char* error = nullptr;
    // Null is passed for found and accepted: a caller that wants only the result and the error
    // text may leave them out.
    EXPECT_FALSE(proxy->requestServiceConnection("Svc", service, nullptr, nullptr, &wait, nullptr,
                                                 false, false, false, false, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.error);
    gen_free_hook(error);
    service->release();
    proxy->release();
  }
}

TEST(ClientConnections, UnclaimedRepliesAreCapped) {
  ClientFixture f;
  // Nobody has asked for cookies 0 to 69, so each reply would be kept for a later request. Of the
  // 70 only 64 stay, which bounds what unrequested replies can take up.
  for (int32_t i = 0; i < 70; ++i)
    f.proxy->ConnectionReplyEvent("X", 1, true, false, true, 1, 1, 1, "", i, "");
  EXPECT_EQ(f.proxy->getPendingReplyCount(), 64);
}

}  // namespace

namespace {

TEST(ClientConnections, RetryHandlerGivesUpOnceItsConnectionIsDown) {
  ClientFixture f;
  Service* watched = new Service();
  // Watches the service as well as the time. With a limit of 5000 the first retryOp() says to go
  // on, and the second stops because the service was marked down in between.
  ServiceConnRetryHandler handler(watched, 5000, f.proxy->getTransport());
  handler.beginOp();
  EXPECT_TRUE(handler.retryOp());
  watched->markDown();
  EXPECT_FALSE(handler.retryOp());
  handler.endOp();
  watched->release();
}

}  // namespace

namespace {

// The local address (kernel hex form, "0100007F" for 127.0.0.1) of the
// socket listening on port, read from the kernel's table; "" when none.
std::string listeningAddress(int32_t port) {
  std::string table = testsupport::read_file("/proc/net/tcp");
  // A colon, four hex digits and the final null take 6 bytes for any valid port: 4242 becomes
  // ":1092".
  char want[8];
  gen_snprintf(want, sizeof want, ":%04X", static_cast<uint32_t>(port));
  size_t at = 0;
  // Each round steps past a line break before reading, which also skips the heading line. After
  // the last break there is no text left, so the next search ends the loop.
  while ((at = table.find('\n', at)) != std::string::npos) {
    ++at;
    // "  sl: local_address rem_address st ..."
    std::vector<std::string> words;
    size_t p = at;
    while (words.size() < 4 && p < table.size() && table[p] != '\n') {
      while (p < table.size() && table[p] == ' ') ++p;
      // If the text ends without a line break, e is npos: substr() then takes the rest, and p =
      // npos stops the inner loop.
      size_t e = table.find_first_of(" \n", p);
      words.push_back(table.substr(p, e - p));
      p = e;
    }
    // State 0A is a listening socket, so connected sockets on the same port are passed over. The
    // address word has 13 characters, 8 for the address, a colon and 4 for the port, so comparing
    // 5 characters from position 8 tests the port alone.
    if (words.size() == 4 && words[3] == "0A" && words[1].size() == 13 &&
        words[1].compare(8, 5, want) == 0)
      return words[1].substr(0, 8);
  }
  return "";
}

// Keeps the lines the proxy logs.
class LineLog : public STPLog {
 public:
  // Borrowed, not owned: the vector must outlive every write to this log. The test below releases
  // the proxy before its vector goes out of scope.
  std::vector<std::string>* lines;
  explicit LineLog(std::vector<std::string>* sink) : lines(sink) {}

 protected:
  void writeLine(const char* line) override { lines->emplace_back(line); }
};

// A router stand-in for direct requests: it looks at the listener the
// request opened, lets the serving plugin connect to it or not, and answers
// found and accepted with a routing number of our own (bound locally).
class DirectProxy : public RecordingProxy {
 public:
  bool servingConnects = true;
  // Stays -1 until a direct request reaches the sender, so the test can tell that a request was
  // turned down earlier.
  int32_t port = -1;
  std::string address;
  int serving = -1;

  void sendRequestServiceConnection(const char* name, int32_t, const char*, bool, int32_t cookie,
                                    bool, bool, bool direct, int32_t directPort, bool,
                                    RetryHandler*, STPStatus*) override {
    port = direct ? directPort : -1;
    // Read now, while the request holds the listener open; it may be closed again by the time the
    // test looks.
    address = listeningAddress(directPort);
    if (direct && servingConnects) {
      serving = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(directPort));
      // The kernel completes this connection from the listen backlog before anyone accepts it. One
      // thread can therefore connect here and accept later, during the wait.
      EXPECT_EQ(connect(serving, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ConnectionReplyEvent(name, 90, true, false, true, 90, 12, 345, "", cookie, "");
  }
  // The socket stays open as long as the proxy, so the direct link is not cut while the test still
  // checks it.
  ~DirectProxy() override {
    if (serving >= 0) close(serving);
  }
};

TEST(ClientConnections, DirectConnectionsListenOnLoopbackOnly) {
  for (bool connects : {true, false}) {
    SCOPED_TRACE(connects ? "the serving plugin connects" : "it goes through the router");
    DirectProxy* proxy = new DirectProxy();
    proxy->servingConnects = connects;
    SilentPort router;
    ASSERT_TRUE(proxy->openRouterTransport("127.0.0.1", router.port, 0));
    proxy->markConnected();
    std::vector<std::string> lines;
    proxy->setLog(new LineLog(&lines));
    Service* service = new Service();
    char* error = nullptr;
    // A direct request needs a retry handler.
    EXPECT_FALSE(proxy->requestServiceConnection("Svc", service, nullptr, nullptr, nullptr, nullptr,
                                                 false, false, false, true, &error));
    // The sender never ran, so the request without a retry handler failed before anything was sent
    // to the router.
    EXPECT_EQ(proxy->port, -1);
    // The event loop drives the listener during the wait.
    IdleNotifierRetryHandler wait(1000000 + 3000, 20, getIdleNotifier());
    bool found = false;
    bool accepted = false;
    ASSERT_TRUE(proxy->requestServiceConnection("Svc", service, &found, &accepted, &wait, nullptr,
                                                false, false, false, true, &error));
    EXPECT_TRUE(found && accepted);
    EXPECT_GT(proxy->port, 0);
    EXPECT_EQ(proxy->address, "0100007F");  // 127.0.0.1, not every interface
    EXPECT_EQ(service->getLocalRN(), 90);
    if (connects) {
      // A transport other than the proxy's shows that the service moved to the accepted socket;
      // the log line confirms it.
      EXPECT_NE(service->getTransport(), proxy->getTransport());
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Accepted direct connection.\n"),
                lines.end());
    } else {
      // The unused listener is gone and the router link carries the service.
      EXPECT_EQ(service->getTransport(), proxy->getTransport());
      EXPECT_EQ(listeningAddress(proxy->port), "");
      EXPECT_EQ(std::find(lines.begin(), lines.end(), "Accepted direct connection.\n"),
                lines.end());
    }
    EXPECT_TRUE(proxy->isClientConnection(service));
    proxy->sent.clear();
    EXPECT_TRUE(proxy->dropServiceConnection(service, nullptr, true));
    // The drop and the release of the number go to the router in both passes, whichever transport
    // carried the service.
    EXPECT_EQ(proxy->sent, (std::vector<std::string>{"Drop 90 90", "Release 90"}));
    service->release();
    proxy->release();
  }
}

// The statement runs in a child process, so the exit with code 1 ends the child and not the test
// run. Deleting the listener while a second reference is held must be caught, since the other
// holder would be left with a dangling pointer.
TEST(ClientConnections, DeletingASharedDirectListenerIsFatal) {
  EXPECT_EXIT(
      {
        static ServiceRouter_Proxy* proxy = new ServiceRouter_Proxy();
        int32_t port = 0;
        int32_t fd = STPTransport::getListenSocketAnyPort(&port, nullptr, true);
        static STPTransport* transport = new STPTransport(0x8000);
        transport->startListenOnFD(fd);
        auto* listener = new DirectConnect_STPSocketListener(transport, proxy, nullptr);
        listener->addRef();  // held twice, deleted once
        delete listener;
      },
      ::testing::ExitedWithCode(1), "Improper use of reference counting on DirectConnect object");
}

}  // namespace
