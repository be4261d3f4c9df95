// STPTransport connections and write path over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "stp/stp_retryhandler.h"
#include "stp/stp_transport.h"
#include "support/watchdog.h"
#include "transport_support.h"
#include "vconn_support.h"

using namespace stptest;

namespace {

STPMessage* request(STPTransport* t, int32_t payload, uint32_t flags = STPFlag::OneWay) {
  STPMessage* m = t->newRequest(1, 2, STPKind::Binary, 7, flags);
  if (payload > 0) {
    Bytes b(static_cast<size_t>(payload), 0x5A);
    m->putArray(b.data(), payload, 1);
  }
  return m;
}

// Queues one packet; returns its sequence.
uint32_t enqueue(STPTransport* t, int32_t payload) {
  STPMessage* m = request(t, payload);
  uint32_t s = t->enqueueMessage(m);
  delete m;
  return s;
}

}  // namespace

TEST(TransportState, EveryStateErrorHasItsCodeAndText) {
  testsupport::Watchdog dog("state errors", 20000);
  int port = 0;
  int lfd = raw_listen(&port);
  auto* connected = new STPTransport(STPTransport::kBaseSize);
  ASSERT_TRUE(connected->connect("127.0.0.1", port));
  int accepted = raw_accept(lfd);
  auto* listening = new STPTransport(STPTransport::kBaseSize);
  STPStatus st;
  int32_t lport = 0;
  int32_t lsock = STPTransport::getListenSocketAnyPort(&lport, &st, true);
  ASSERT_GE(lsock, 0);
  ASSERT_TRUE(listening->startListenOnFD(lsock));
  auto* idle = new STPTransport(STPTransport::kBaseSize);

  struct Case {
    const char* what;
    std::function<void(STPStatus*)> op;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"connect/connected", [&](STPStatus* s) { connected->connect("127.0.0.1", port, s); }, 3,
       "[connect]: Already connected"},
      {"connect/listening", [&](STPStatus* s) { listening->connect("127.0.0.1", port, s); }, 3,
       "[connect]: Already listening as server"},
      {"startListen/connected", [&](STPStatus* s) { connected->startListenOnFD(99, s); }, 3,
       "[startListenOnFD]: Already connected"},
      {"startListen/listening", [&](STPStatus* s) { listening->startListenOnFD(99, s); }, 3,
       "[startListenOnFD]: Already listening as server"},
      {"tryAccept/connected", [&](STPStatus* s) { connected->tryAccept(true, s); }, 3,
       "[tryAccept]: Already connected"},
      {"tryAccept/idle", [&](STPStatus* s) { idle->tryAccept(true, s); }, 3,
       "[tryAccept]: Not listening as server"},
      {"bindFD/connected", [&](STPStatus* s) { connected->bindFD(99, s); }, 3,
       "[bindFD]: Already bound"},
      {"bindFD/listening", [&](STPStatus* s) { listening->bindFD(99, s); }, 3,
       "[bindFD]: Already listening"},
      {"listen/connected", [&](STPStatus* s) { connected->listen(0, nullptr, s); }, 3,
       "[listen]: Already connected"},
      {"listen/listening", [&](STPStatus* s) { listening->listen(0, nullptr, s); }, 3,
       "[listen]: Already listening as server"},
      {"enqueue kind 0",
       [&](STPStatus* s) {
         STPMessage m(1, 2, 0, 0, 0, 0, 0, 0);
         EXPECT_EQ(connected->enqueueMessage(&m), 0u);
         *s = *connected->getStatus();
       },
       3, "[enqueueMessage]: invalid message header"},
      {"serviceOnce/idle", [&](STPStatus* s) { idle->serviceOnce(0, s); }, 1,
       "[serviceOnce]: not bound and not listening."},
      {"connect/refused",
       [&](STPStatus* s) {
         int p = 0;
         int f = raw_listen(&p);
         ::close(f);  // nothing listens there now
         idle->connect("127.0.0.1", p, s);
       },
       1, "[ConnectToServer]: connection refused"},
      {"connect/unresolvable", [&](STPStatus* s) { idle->connect("no-such-host.invalid", 80, s); },
       1, "[connectToServer]: Unable to resolve host"},
      {"connect/port above 65535",
       [&](STPStatus* s) { idle->connect("127.0.0.1", 65536 + port, s); }, 1,
       "[ConnectToServer]: connection failed"},
      {"listen/port below 0", [&](STPStatus* s) { STPTransport::getListenSocket(-1, s, true); }, 1,
       "[STPTransport::getListenSocket]: Could not bind to port."},
      {"listen/port in use",
       [&](STPStatus* s) { EXPECT_EQ(STPTransport::getListenSocket(lport, s, true), -1); }, 1,
       "[STPTransport::getListenSocket]: Could not bind to port."},
  };
  for (const Case& c : cases) {
    STPStatus s;
    c.op(&s);
    EXPECT_EQ(s.code, c.code) << c.what;
    EXPECT_STREQ(s.message, c.text) << c.what;
  }
  // The connection that refused the operations is untouched.
  EXPECT_TRUE(connected->isConnected());
  EXPECT_TRUE(listening->isListening());
  // disconnect of a listening transport only clears the status.
  listening->disconnect(&st);
  EXPECT_EQ(st.code, 0);
  EXPECT_STREQ(st.message, "");
  EXPECT_TRUE(listening->isListening());

  connected->release();
  listening->release();
  idle->release();
  ::close(accepted);
  ::close(lfd);
}

TEST(TransportState, ListenAcceptAndTryAcceptWithoutPendingAccept) {
  testsupport::Watchdog dog("listen and accept", 20000);
  auto* server = new STPTransport(STPTransport::kBaseSize);
  STPStatus st;
  int32_t port = 0;
  int32_t lsock = STPTransport::getListenSocketAnyPort(&port, &st, true);
  ASSERT_GE(lsock, 0);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(server->startListenOnFD(lsock));
  EXPECT_EQ(server->getSocket(), lsock);
  EXPECT_FALSE(server->tryAccept(true, &st));
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(server->isListening());

  auto* client = new STPTransport(STPTransport::kBaseSize);
  ASSERT_TRUE(client->connect("127.0.0.1", port));
  // A second listen on a listening transport is refused.
  EXPECT_FALSE(server->listenOnFD(lsock, true, nullptr, &st));
  EXPECT_STREQ(st.message, "[startListenOnFD]: Already listening as server");
  for (int i = 0; i < 300 && !server->isConnected(); ++i) {
    server->serviceOnce(10);
    server->tryAccept(true);
  }
  ASSERT_TRUE(server->isConnected());
  EXPECT_FALSE(server->isListening());
  EXPECT_STREQ(server->getPeerAddress(false), "127.0.0.1");
  EXPECT_STREQ(server->getLocalAddress(false), "127.0.0.1");

  // A packet crosses.
  uint32_t seq = enqueue(client, 8);
  EXPECT_EQ(seq, 2u);
  client->handleWrite();
  Recorder r;
  server->addListener(1, 2, &r, STPKind::Binary);
  for (int i = 0; i < 300 && r.seen.empty(); ++i) server->serviceOnce(10);
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].sequence, 2u);
  server->removeListener(&r);
  client->release();
  server->release();
}

namespace {

// Notes the address the transport's listening socket is bound to while the
// wait runs.
class AddressNotingRetryHandler : public TimeoutSTPRetryHandler {
 public:
  AddressNotingRetryHandler(STPTransport* transport, int32_t milliseconds)
      : TimeoutSTPRetryHandler(transport, milliseconds), transport_(transport) {}
  void waitForProgress() override {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (address.empty() && transport_->isListening() &&
        ::getsockname(transport_->getSocket(), reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
      address = text;
    }
    TimeoutSTPRetryHandler::waitForProgress();
  }
  std::string address;

 private:
  STPTransport* transport_;
};

}  // namespace

TEST(TransportState, ListenWaitsForAClientOnLoopbackAndTimesOut) {
  testsupport::Watchdog dog("listen", 20000);
  auto* server = new STPTransport(STPTransport::kBaseSize);
  STPStatus st;
  AddressNotingRetryHandler rh(server, 200);
  EXPECT_FALSE(server->listen(0, &rh, &st));
  EXPECT_EQ(st.code, 7);
  EXPECT_STREQ(st.message, "[listenOnFD]: timed out waiting for client");
  // Only this machine can reach it.
  EXPECT_EQ(rh.address, "127.0.0.1");
  server->release();

  // A client that is there: the accept completes through listen.
  int32_t port = 0;
  int32_t lsock = STPTransport::getListenSocketAnyPort(&port, &st, true);
  auto* client = new STPTransport(STPTransport::kBaseSize);
  ASSERT_TRUE(client->connect("127.0.0.1", port));
  server = new STPTransport(STPTransport::kBaseSize);
  TimeoutSTPRetryHandler rh2(server, 3000);
  EXPECT_TRUE(server->listenOnFD(lsock, true, &rh2, &st));
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(server->isConnected());
  client->release();
  server->release();
}

TEST(TransportSequence, FirstPacketCarriesTwoAgainAfterReconnectAndWrapsToOne) {
  testsupport::Watchdog dog("sequence numbers", 20000);
  RawPair p;
  EXPECT_EQ(enqueue(p.t, 0), 2u);
  EXPECT_EQ(enqueue(p.t, 0), 3u);
  // Reconnect: counter back to 1, stale output dropped.
  p.t->disconnect();
  ::close(p.peer);
  ASSERT_TRUE(p.t->connect("127.0.0.1", p.port));
  p.peer = raw_accept(p.listener);
  EXPECT_EQ(p.t->pendingOutput(), 0);
  uint32_t s = enqueue(p.t, 0);
  EXPECT_EQ(s, 2u);
  p.t->handleWrite();
  Bytes got = raw_read(p.peer, 48);
  ASSERT_EQ(got.size(), 48u);
  EXPECT_EQ(le32_at(got, 16), 2u);  // the sequence word on the wire

  STPTransportTestAccess::setSequence(p.t, 0xFFFFFFFEu);
  EXPECT_EQ(enqueue(p.t, 0), 0xFFFFFFFFu);
  EXPECT_EQ(enqueue(p.t, 0), 1u);
}

TEST(TransportWrite, EarlyWriteOnlyAboveSixtyFourKiBPending) {
  testsupport::Watchdog dog("early write", 20000);
  // Packets of exactly 65536 bytes: 44 header + body (payload + zero word).
  const int32_t payload = 65536 - 44 - 4;
  {
    RawPair p;
    enqueue(p.t, payload);
    EXPECT_EQ(p.t->pendingOutput(), 65536);  // only queued
  }
  {
    RawPair p;
    enqueue(p.t, payload);
    enqueue(p.t, 0);  // 48 more: 65584 pending, above the threshold
    EXPECT_LT(p.t->pendingOutput(), 65584);
    Bytes got = raw_read(p.peer, 65584 - static_cast<size_t>(p.t->pendingOutput()));
    EXPECT_EQ(got.size(), 65584u - static_cast<size_t>(p.t->pendingOutput()));
  }
}

TEST(TransportWrite, BufferGrowsToPendingPlusLargerAndShrinksToExactSize) {
  testsupport::Watchdog dog("buffer sizes", 30000);
  RawPair p;
  EXPECT_EQ(p.t->outputCapacity(), 32768);
  // A transport without a socket write: fill without crossing the early
  // write by disconnect-free queueing on a fresh pair is not possible
  // above 64 KiB, so check growth below it first.
  enqueue(p.t, 20000 - 48);  // 20000 bytes pending
  EXPECT_EQ(p.t->outputCapacity(), 32768);
  enqueue(p.t, 20000 - 48);  // needs 40000: 20000 + max(20000, 20000)
  EXPECT_EQ(p.t->outputCapacity(), 40000);
  enqueue(p.t, 5000 - 48);  // 45000 > 40000: 40000 + max(40000, 5000)
  EXPECT_EQ(p.t->outputCapacity(), 80000);

  // 8 MiB in one packet: written in steps of at most 1 MiB, then the
  // emptied buffer goes back to exactly 4194432 bytes.
  std::thread drain([&] { raw_read(p.peer, 45000 + 8u * 1024 * 1024, 20000); });
  enqueue(p.t, 8 * 1024 * 1024 - 48);
  EXPECT_GE(p.t->outputCapacity(), 8 * 1024 * 1024);
  for (int i = 0; i < 2000 && p.t->pendingOutput() > 0; ++i) p.t->serviceOnce(10);
  drain.join();
  EXPECT_EQ(p.t->pendingOutput(), 0);
  EXPECT_EQ(p.t->outputCapacity(), 4194432);
  // A buffer of that size or less stays.
  enqueue(p.t, 1000);
  p.t->handleWrite();
  EXPECT_EQ(p.t->outputCapacity(), 4194432);
}

TEST(TransportWrite, WouldBlockKeepsEveryByteQueued) {
  // Bounds are generous: 64 MiB through the sanitizers on a loaded machine
  // is slow, and only a stall should end the test.
  testsupport::Watchdog dog("would block", 150000);
  RawPair p;
  // The peer reads nothing: the socket fills, then sends would block.
  for (int i = 0; i < 64; ++i) enqueue(p.t, 1024 * 1024 - 48);
  int32_t before = 0;
  for (int i = 0; i < 100; ++i) {
    before = p.t->pendingOutput();
    p.t->handleWrite();
    if (p.t->pendingOutput() == before) break;
  }
  ASSERT_GT(before, 0);
  p.t->handleWrite();
  EXPECT_EQ(p.t->pendingOutput(), before);
  EXPECT_EQ(p.t->getStatus()->code, 0);
  EXPECT_TRUE(p.t->isConnected());
  // Everything queued still arrives, in order and complete.
  size_t total = 64u * 1024 * 1024;
  Bytes got;
  std::thread reader([&] { got = raw_read(p.peer, total, 20000); });
  for (int i = 0; i < 24000 && p.t->pendingOutput() > 0; ++i) p.t->serviceOnce(5);
  reader.join();
  ASSERT_EQ(got.size(), total);
  for (size_t at = 0; at < total; at += 1024 * 1024) {
    EXPECT_EQ(le32_at(got, at), 44u);
    EXPECT_EQ(le32_at(got, at + 16), static_cast<uint32_t>(2 + at / (1024 * 1024)));
  }
}

TEST(TransportWrite, PeerClosingDuringLargeWriteIsAnErrorNotASignal) {
  testsupport::Watchdog dog("peer closes during write", 30000);
  // No SIGPIPE handler of our own: the default would kill the test.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  // A small receive window on the peer, so the kernel cannot take the
  // whole 10 MiB before the peer goes.
  int port = 0;
  int lfd = raw_listen(&port);
  int small = 8192;
  ::setsockopt(lfd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto* t = new STPTransport(STPTransport::kBaseSize);
  ASSERT_TRUE(t->connect("127.0.0.1", port));
  int peer = raw_accept(lfd);
  std::thread closer([&] {
    raw_read(peer, 1024 * 1024);
    ::close(peer);
  });
  STPStatus st;
  STPMessage* m = request(t, 10 * 1024 * 1024, STPFlag::OneWay);
  uint32_t seq = t->sendMessage(m, nullptr, &st);
  delete m;
  closer.join();
  EXPECT_EQ(seq, 0u);
  EXPECT_TRUE(st.code == 1 || st.code == 5) << st.code << " " << st.message;
  EXPECT_FALSE(t->isConnected());
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);
  t->release();
  ::close(lfd);
  sigaction(SIGPIPE, &old, nullptr);
}

// While a send waits for its peer to take the bytes, the loop turns, but
// no incoming message is handed to a connection's handlers: a handler run
// then (another debugger's request) could change what the sender is in the
// middle of. A message that came in meanwhile is handed on once the send is
// over.
TEST(TransportWrite, NoMessageIsDeliveredWhileASendWaits) {
  testsupport::Watchdog dog("send gate", 30000);
  // The sender's peer reads nothing and takes little.
  RawPair sender(false);
  int small = 16384;
  ::setsockopt(sender.listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sender.connectNow();
  // Another connection, whose peer sends a message.
  RawPair other;
  auto* handlers = new vconntest::TestInterface();
  handlers->setTransport(other.t, 0, 0, 7);
  Header ping = request_header();
  ping.kind = STPKind::Binary;
  ping.messageId = 1;
  ping.localRN = 2;  // the interface's own numbers, as its peer sends them
  ping.remoteRN = 1;
  raw_write(other.peer, wellFormed(ping, {}));

  // Each wait step turns both connections, as the event loop does.
  struct Turns : RetryHandler {
    Turns(RawPair* a, RawPair* b, vconntest::TestInterface* h)
        : RetryHandler(1000000 + 500), a(a), b(b), h(h) {}
    void waitForProgress() override {
      b->t->serviceOnce(5);
      a->t->serviceOnce(5);
      ++steps;
      if (!h->seen.empty()) delivered = true;
    }
    RawPair *a, *b;
    vconntest::TestInterface* h;
    int steps = 0;
    bool delivered = false;
  } turns(&sender, &other, handlers);
  STPStatus st;
  STPMessage* m = request(sender.t, 8 * 1024 * 1024, STPFlag::OneWay);
  EXPECT_EQ(sender.t->sendMessage(m, &turns, &st), 0u);
  delete m;
  EXPECT_EQ(st.code, 7) << st.message;
  EXPECT_GT(turns.steps, 1);
  EXPECT_FALSE(turns.delivered);
  EXPECT_EQ(STPTransport::sendInProgress(), 0);

  // Once the send is over, it is handed on.
  EXPECT_TRUE(other.serveUntil([&] { return handlers->seen.size() == 1; }));
  ASSERT_EQ(handlers->seen.size(), 1u);
  EXPECT_EQ(handlers->seen[0].kind, STPKind::Binary);
  EXPECT_EQ(handlers->seen[0].index, 1);
  handlers->release();
}

TEST(TransportWrite, SendMessageOneWayRestoresDepthReplyWantedKeepsIt) {
  testsupport::Watchdog dog("send depth", 20000);
  RawPair p;
  STPMessage* m = request(p.t, 4, STPFlag::OneWay);
  EXPECT_EQ(p.t->sendMessage(m, nullptr), 2u);
  delete m;
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);
  EXPECT_EQ(STPTransport::currentTransaction()->number, 0);

  m = request(p.t, 4, STPFlag::ReplyWanted);
  uint32_t number = static_cast<uint32_t>(m->transactionId & 0xFFFF);
  uint32_t seq = p.t->sendMessage(m, nullptr);
  delete m;
  EXPECT_EQ(seq, 3u);
  EXPECT_EQ(STPTransport::getMessageDepth(), 1);
  EXPECT_EQ(STPTransport::currentTransaction()->number, number);
  EXPECT_EQ(STPTransport::currentTransaction()->depth, 1);
  // The exchange ends in awaitResponse, whatever its outcome.
  TimeoutSTPRetryHandler rh(p.t, 50);
  EXPECT_EQ(p.t->awaitResponse(seq, &rh, nullptr), nullptr);
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);
  EXPECT_EQ(STPTransport::currentTransaction()->number, 0);
}

TEST(TransportWrite, SocketErrorTextsByErrorNumber) {
  const struct {
    int error;
    const char* write;
  } rows[] = {
      {EINTR, "[handleWrite]: Call cancelled"},
      {EACCES, "[handleWrite]: Cannot broadcast"},
      {EFAULT, "[handleWrite]: Page fault"},
      {EINVAL, "[handleWrite]: Socket is not bound"},
      {EINPROGRESS, "[handleWrite]: Call in progress"},
      {ENOTSOCK, "[handleWrite]: Not a valid socket"},
      {EBADF, "[handleWrite]: Not a valid socket"},
      {EMSGSIZE, "[handleWrite]: Too big for message-type socket"},
      {EOPNOTSUPP, "[handleWrite]: Operation not supported"},
      {ENETDOWN, "[handleWrite]: Network subsystem has failed"},
      {ENETRESET, "[handleWrite]: Keep-alive failed"},
      {ECONNABORTED, "[handleWrite]: Virtual circuit terminated"},
      {ECONNRESET, "[handleWrite]: Virtual circuit reset"},
      {EPIPE, "[handleWrite]: Virtual circuit reset"},
      {ENOBUFS, "[handleWrite]: No buffer space is available"},
      {ENOTCONN, "[handleWrite]: Not connected"},
      {ESHUTDOWN, "[handleWrite]: The socket has been shut down"},
      {ETIMEDOUT, "[handleWrite]: Low-level timeout failure"},
      {EHOSTUNREACH, "[handleWrite]: Host unreachable"},
      {EROFS, "[handleWrite]: write failed"},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(STPTransport::socketErrorText(r.error, false), r.write) << r.error;
    std::string read = STPTransport::socketErrorText(r.error, true);
    std::string suffix = r.error == EROFS ? std::string("Unknown error type")
                                          : std::string(r.write + std::strlen("[handleWrite]: "));
    EXPECT_EQ(read, "[handleRead] read failed, closing connection, caused by: " + suffix);
  }
}

TEST(TransportRead, PeerResetGivesTheReadTextAndPeerCloseCodeFive) {
  testsupport::Watchdog dog("peer reset", 20000);
  {
    RawPair p;
    // A zero linger time makes the close a reset.
    struct linger l {
      1, 0
    };
    ::setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(p.peer);
    p.peer = -1;
    STPStatus st;
    for (int i = 0; i < 300 && p.t->isConnected(); ++i) p.t->serviceOnce(10, &st);
    EXPECT_EQ(st.code, 1);
    EXPECT_STREQ(st.message,
                 "[handleRead] read failed, closing connection, caused by: Virtual circuit reset");
  }
  {
    RawPair p;
    ::close(p.peer);
    p.peer = -1;
    STPStatus st;
    for (int i = 0; i < 300 && p.t->isConnected(); ++i) p.t->serviceOnce(10, &st);
    EXPECT_EQ(st.code, 5);
    EXPECT_STREQ(st.message, "[handleRead]: peer has closed connection");
  }
}
