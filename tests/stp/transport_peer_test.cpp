// STPTransport with peers: a replier in its own process, the event loop
// through STPSocketListener, retry handlers and the depth guard, linked
// in-process pairs and forwarding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "stp/stp_retryhandler.h"
#include "stp/stp_socketlistener.h"
#include "stp/stp_transport.h"
#include "support/child.h"
#include "support/watchdog.h"
#include "transport_support.h"

using namespace stptest;

namespace {

// VANTREL_PROBE_DIR must come from the build as a string literal; without it this file does not
// compile.
const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/stp_peer_probe";

int64_t msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

// Copies the four bytes right behind the header and decodes them as little endian. Nothing checks
// the length, so the caller must hold a non-null message with at least four body bytes.
uint32_t bodyWord(const STPInMessage* m) {
  return le32_at(Bytes(m->start + m->headerLength, m->start + m->headerLength + 4), 0);
}

// The test's side of the replier probe: connected through a listen on
// loopback, with a handler for the probe's nested request (id 10).
struct ProbePeer : ResponseListener {
  STPTransport* t = new STPTransport(STPTransport::kBaseSize);
  std::unique_ptr<testsupport::BackgroundChild> child;
  int nested = 0;

  // The listening socket comes first because its port goes to the child on the command line. A
  // failed listen is only recorded here, so a test has to check isConnected() itself before it
  // goes on.
  explicit ProbePeer(testsupport::Watchdog* dog) {
    STPStatus st;
    int32_t port = 0;
    int32_t lsock = STPTransport::getListenSocketAnyPort(&port, &st, true);
    child = std::make_unique<testsupport::BackgroundChild>(
        kProbe, std::vector<std::string>{kProbe, "replier", std::to_string(port)});
    dog->killOnExpiry(child->pid());
    TimeoutSTPRetryHandler rh(t, 10000);
    EXPECT_TRUE(t->listenOnFD(lsock, true, &rh, &st)) << st.message;
    t->addListener(2, 1, this, STPKind::Binary);
  }
  // The listener goes first, so that the transport keeps no pointer to a dying object. The
  // connection is closed before the wait, so a child still reading from it can see the end and
  // exit.
  ~ProbePeer() override {
    t->removeListener(this);
    t->disconnect();
    child->wait(5000);
    t->release();
  }
  // Runs while call() is still waiting for its own answer. The depth and the transaction are
  // raised around the reply and undone in reverse order; a missed step would leave the depth above
  // the 0 that the test checks afterwards.
  bool handleMessage(STPInMessage* m, bool) override {
    if (!t->canDeliver(m)) return false;
    ++nested;
    STPTransport::incMessageDepth();
    STPTransport::pushTransaction(m->transactionId, m->depth, m->flags);
    STPMessage* r = t->newReply(1, 2, m->sequence, 0);
    r->putUInt32(0xBEEF1234);
    t->sendAndFlush(r, 2);
    delete r;
    STPTransport::popTransaction();
    STPTransport::decMessageDepth();
    return true;
  }
  const char* getName() override { return "test"; }
  const char* getMessageName(STPInMessage*) override { return nullptr; }

  // Sends one word and waits for the matching answer. The caller owns the returned message and
  // must delete it; null means that the send or the wait failed, with the reason in st if one was
  // passed.
  STPInMessage* call(int32_t id, RetryHandler* rh, STPStatus* st) {
    STPMessage* m = t->newRequest(1, 2, STPKind::Binary, id, STPFlag::ReplyWanted);
    m->putUInt32(0x12345678);
    uint32_t seq = t->sendMessage(m, rh, st);
    delete m;
    // Sequence 0 means the request was not sent, so there is no answer to wait for.
    if (seq == 0) return nullptr;
    return t->awaitResponse(seq, rh, nullptr, st);
  }
};

}  // namespace

TEST(TransportPeer, RepliesNestedRequestsTimeoutAndClose) {
  // Declared before the peer and so destroyed after it, which keeps the watchdog running while the
  // peer's destructor waits for the child.
  testsupport::Watchdog dog("replier probe", 30000);
  ProbePeer peer(&dog);
  ASSERT_TRUE(peer.t->isConnected());
  STPStatus st;

  STPInMessage* r = peer.call(1, nullptr, &st);
  ASSERT_NE(r, nullptr) << st.message;
  EXPECT_EQ(bodyWord(r), 0x12345678u);
  EXPECT_EQ(r->kind, -1);
  delete r;

  // The probe asks back before it answers: our handler runs nested.
  r = peer.call(3, nullptr, &st);
  ASSERT_NE(r, nullptr) << st.message;
  EXPECT_EQ(peer.nested, 1);
  // The request carried 0x12345678, so this word can only have come from handleMessage, through
  // the probe and back in the outer answer.
  EXPECT_EQ(bodyWord(r), 0xBEEF1234u);
  delete r;
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);

  // No answer: the handler's limit ends the wait on time.
  TimeoutSTPRetryHandler rh(peer.t, 500);
  auto start = std::chrono::steady_clock::now();
  r = peer.call(4, &rh, &st);
  int64_t took = msSince(start);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(st.code, 7);
  EXPECT_STREQ(st.message, "[awaitResponse]: reached timeout while waiting to receive response");
  // The wait may not end before its 500 ms limit; the upper bound leaves a second for a slow
  // machine.
  EXPECT_GE(took, 500);
  EXPECT_LE(took, 1500);
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);

  // The peer goes away while we wait.
  TimeoutSTPRetryHandler rh2(peer.t, 5000);
  // With a limit of 5000 ms, code 5 instead of the timeout's 7 shows that the close ended the
  // wait, not the clock.
  r = peer.call(2, &rh2, &st);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(st.code, 5);
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);
  EXPECT_EQ(peer.child->wait(5000), 0);
}

TEST(TransportPeer, NegativeMessageDepthEndsTheProcess) {
  // Needs its own process, because the failed check exits and would take the whole test run with
  // it.
  testsupport::ChildResult r = testsupport::run_child(kProbe, {kProbe, "depth"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Decrement with negative message depth! -1"), std::string::npos) << r.err;
}

TEST(TransportLoop, EventLoopDrivesTheTransportThroughItsListener) {
  testsupport::Watchdog dog("event loop", 20000);
  IdleNotifier* loop = getIdleNotifier();
  ASSERT_NE(loop, nullptr);
  RawPair p;
  Recorder rec;
  p.t->addListener(1, 2, &rec, STPKind::Binary);
  auto* l = new STPSocketListener(p.t);
  // The listener holds its own reference; the count falls back to 1 once it is deleted below.
  EXPECT_EQ(p.t->getRefCount(), 2);
  EXPECT_TRUE(l->hasSocket());
  EXPECT_EQ(l->getSocket(), p.t->getSocket());
  raw_write(p.peer, wellFormed(request_header(), {1, 2, 3}));
  // The turns are bounded, so a message that never arrives fails the assertion below instead of
  // hanging the loop.
  for (int i = 0; i < 200 && rec.seen.empty(); ++i) loop->notifySocketActivity(10, true, false);
  ASSERT_EQ(rec.seen.size(), 1u);

  // Output is written when the socket is writable.
  STPMessage* m = p.t->newRequest(1, 2, STPKind::Binary, 3, STPFlag::OneWay);
  p.t->enqueueMessage(m);
  // The message can go at once: enqueueing has already put what is needed into the transport's
  // output.
  delete m;
  EXPECT_TRUE(l->wantsWrite());
  for (int i = 0; i < 200 && p.t->pendingOutput() > 0; ++i)
    loop->notifySocketActivity(10, true, false);
  // A request without a body is just its 48-byte header.
  EXPECT_EQ(raw_read(p.peer, 48).size(), 48u);

  // The peer closes: the listener reports closed and leaves the loop.
  ::close(p.peer);
  // The number is stale after the close and could be given to another descriptor, so the pair must
  // not keep it.
  p.peer = -1;
  for (int i = 0; i < 200 && !l->isClosed(); ++i) loop->notifySocketActivity(10, true, false);
  EXPECT_TRUE(l->isClosed());
  EXPECT_EQ(p.t->getStatus()->code, 5);
  // rec is declared after p and dies first, so it has to be unregistered while both exist.
  p.t->removeListener(&rec);
  delete l;
  EXPECT_EQ(p.t->getRefCount(), 1);
}

TEST(TransportLoop, ServiceFirstServesTheReadyTransport) {
  testsupport::Watchdog dog("serviceFirst", 20000);
  RawPair a, b;
  Recorder rec;
  b.t->addListener(1, 2, &rec, STPKind::Binary);
  raw_write(b.peer, wellFormed(request_header(), {}));
  STPTransport* both[] = {a.t, b.t};
  STPStatus st;
  // Only b has input. The silent a stands first in the array and must not keep b from being
  // served.
  for (int i = 0; i < 100 && rec.seen.empty(); ++i) STPTransport::serviceFirst(20, both, 2, &st);
  EXPECT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(st.code, 0);
  auto* idle = new STPTransport(STPTransport::kBaseSize);
  STPTransport* withIdle[] = {a.t, idle};
  // One transport that is neither bound nor listening is enough to fail the call, even next to a
  // connected one. st held 0 before, so the 1 comes from here.
  STPTransport::serviceFirst(0, withIdle, 2, &st);
  EXPECT_EQ(st.code, 1);
  EXPECT_STREQ(st.message, "[serviceFirst]: not bound and not listening.");
  idle->release();
  b.t->removeListener(&rec);
}

TEST(TransportRetry, RetryOpAndDepthGuard) {
  ASSERT_EQ(STPTransport::transportCount(), 0);
  {
    // No transport exists yet, so the guard does not count. It must remember that: if it
    // decremented on leaving because a transport had appeared meanwhile, the depth would reach -1
    // and end the process.
    STPDepthGuard guard(true);
    auto* t = new STPTransport(STPTransport::kBaseSize);
    EXPECT_EQ(STPTransport::getMessageDepth(), 0);
    t->release();
  }
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);

  STPRetryHandler none(static_cast<STPTransport*>(nullptr));
  none.beginOp();
  EXPECT_FALSE(none.retryOp());
  auto start = std::chrono::steady_clock::now();
  none.waitForProgress();
  // Even without a transport the wait takes time, which keeps a retry loop from spinning.
  EXPECT_GE(msSince(start), 40);

  RawPair p;
  {
    STPDepthGuard guard(true);
    // Now that p's transport exists, an active guard does count; one built with false leaves the
    // depth alone.
    EXPECT_EQ(STPTransport::getMessageDepth(), 1);
    STPDepthGuard inactive(false);
    EXPECT_EQ(STPTransport::getMessageDepth(), 1);
  }
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);
  STPRetryHandler healthy(p.t);
  healthy.beginOp();
  EXPECT_TRUE(healthy.retryOp());
  STPMessage kind0(1, 2, 0, 0, 0, 0, 0, 0);
  p.t->enqueueMessage(&kind0);  // leaves an error in the status
  EXPECT_FALSE(healthy.retryOp());
}

TEST(TransportHost, LinkedPairExchangesRequestAndReply) {
  STPTransport *a = nullptr, *b = nullptr;
  ASSERT_FALSE(STPTransport::createLinkedPair(&a, nullptr));
  ASSERT_TRUE(STPTransport::createLinkedPair(&a, &b));
  EXPECT_TRUE(a->isConnected());
  EXPECT_TRUE(b->usesHostFunctions());
  struct Answer : Recorder {
    STPTransport* t;
    explicit Answer(STPTransport* t_) : t(t_) {
      // The lambda captures this, so an Answer must stay where it was built and not be copied.
      onMessage = [this](STPInMessage* m) {
        STPMessage* r = t->newReply(2, 1, m->sequence, 0);
        // The body depends on the sequence, so a reply can be matched to its request: sequence 2
        // gives 20.
        r->putUInt32(m->sequence * 10);
        t->sendAndFlush(r, 2);
        delete r;
      };
    }
  } answer(b);
  b->addListener(1, 2, &answer, STPKind::Binary);

  // Without callbacks each side pulls when it is served.
  struct ServeB : RetryHandler {
    STPTransport* b;
    explicit ServeB(STPTransport* b_) : b(b_) {}
    // Sender and receiver share one thread, so the sender's wait step is used to give b a turn.
    void waitForProgress() override { b->serviceOnce(0); }
  } serveB(b);
  STPMessage* m = a->newRequest(1, 2, STPKind::Binary, 1, STPFlag::ReplyWanted);
  uint32_t seq = a->sendMessage(m, &serveB);
  delete m;
  ASSERT_EQ(seq, 2u);
  int32_t *off, *len, *cap;
  uint8_t** data;
  // These point at a's live buffer fields, not at copies, so they show the current state and can
  // later serve as b's input.
  a->getOutputBuffer(&off, &len, &cap, &data);
  EXPECT_EQ(*off, 0);  // the peer pulled it all
  EXPECT_EQ(*len, 0);
  EXPECT_TRUE(a->wantsRead());
  // No retry handler is needed: b answered while it was being served, and its reply is ready to be
  // pulled.
  STPInMessage* r = a->awaitResponse(seq, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(bodyWord(r), 20u);
  delete r;

  // With callbacks the exchange completes inside the send.
  STPHostCallback cbA, cbB;
  int32_t argA, argB;
  ASSERT_TRUE(a->getHostInputCallback(&cbA, &argA));
  ASSERT_TRUE(b->getHostInputCallback(&cbB, &argB));
  int32_t *boff, *blen, *bcap;
  uint8_t** bdata;
  b->getOutputBuffer(&boff, &blen, &bcap, &bdata);
  // The wiring is crossed: each side gets the other's output buffer as its input, and the other's
  // callback and argument to wake it.
  a->useHostFunctions(0, boff, blen, bcap, bdata, cbB, argB);
  b->useHostFunctions(0, off, len, cap, data, cbA, argA);
  m = a->newRequest(1, 2, STPKind::Binary, 1, STPFlag::ReplyWanted);
  seq = a->sendMessage(m, nullptr);
  delete m;
  // The reply came in during sendMessage, before anyone waited for it, so a holds it until
  // awaitResponse asks.
  EXPECT_EQ(a->heldReplies(), 1);
  r = a->awaitResponse(seq, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(bodyWord(r), seq * 10);
  delete r;
  b->removeListener(&answer);
  a->release();
  b->release();
  EXPECT_EQ(STPTransport::findById(argA), nullptr);
}

namespace {

struct ToNine : STPForwardingResolver {
  STPTransport* to;
  explicit ToNine(STPTransport* t) : to(t) {}
  // Null means the packet is not forwarded and goes to the local listeners.
  STPTransport* transportFor(int32_t remoteRN) override { return remoteRN == 9 ? to : nullptr; }
};

}  // namespace

TEST(TransportForward, BlocksAboveTenMiBReleasesBelowExactLimitDoesNeither) {
  Feeder src, dst;
  ToNine resolver(dst.t);
  src.t->setForwardingResolver(&resolver);
  Recorder local;
  src.t->addListener(1, 2, &local, STPKind::Binary);
  Header h = request_header();
  h.remoteRN = 9;
  // 48 bytes of header and 1048528 of body make exactly 1048576, so that whole packets can hit the
  // limit to the byte.
  Bytes mib = wellFormed(h, Bytes(1024 * 1024 - 48, 3));
  ASSERT_EQ(mib.size(), 1024u * 1024);
  for (int i = 0; i < 10; ++i) src.feed(mib);
  // Ten packets reach the limit exactly, and that does not block yet; only going above it does.
  EXPECT_EQ(dst.t->pendingOutput(), 10485760);
  EXPECT_FALSE(src.t->isForwardingBlocked());
  src.feed(wellFormed(request_header(), {}));  // for us, not forwarded
  EXPECT_EQ(local.seen.size(), 1u);
  src.feed(mib);
  // The eleventh packet brings the output to 11534336 bytes, above 10485760.
  EXPECT_TRUE(src.t->isForwardingBlocked());
  EXPECT_TRUE(dst.t->isForwardingBlocking());
  // The forwarded bytes are the packets unchanged.
  int32_t *off, *len, *cap;
  uint8_t** data;
  // The pointers lead into dst's own fields. Below, the test plays the reading peer by moving
  // offset and length together, then calls handleWrite so that dst looks at its output again.
  dst.t->getOutputBuffer(&off, &len, &cap, &data);
  EXPECT_EQ(Bytes(*data + *off, *data + *off + 48), Bytes(mib.begin(), mib.begin() + 48));

  // A peer drains to exactly the limit: no release.
  *off += 1024 * 1024;
  *len -= 1024 * 1024;
  dst.t->handleWrite();
  // 11534336 less 1048576 is 10485760, the limit itself, and the release needs less than that.
  EXPECT_TRUE(src.t->isForwardingBlocked());
  *off += 4;
  *len -= 4;
  dst.t->handleWrite();
  // Four bytes more leave 10485756, which is below the limit.
  EXPECT_FALSE(src.t->isForwardingBlocked());
  EXPECT_FALSE(dst.t->isForwardingBlocking());

  // A disconnect leaves both relations.
  src.feed(mib);
  // 10485756 plus 1048576 is 11534332, so src is blocked again.
  EXPECT_TRUE(src.t->isForwardingBlocked());
  dst.t->disconnect();
  EXPECT_FALSE(src.t->isForwardingBlocked());
  src.t->removeListener(&local);
}

TEST(TransportForward, BlockedSocketTransportStopsReading) {
  testsupport::Watchdog dog("forwarding over loopback", 30000);
  RawPair p;
  Feeder dst;
  ToNine resolver(dst.t);
  p.t->setForwardingResolver(&resolver);
  EXPECT_TRUE(p.t->wantsRead());
  Header h = request_header();
  h.remoteRN = 9;
  Bytes mib = wellFormed(h, Bytes(1024 * 1024 - 48, 3));
  // Eleven MiB are more than the socket can be expected to buffer, so the writes need their own
  // thread while this one keeps reading.
  std::thread writer([&] {
    for (int i = 0; i < 11; ++i) raw_write(p.peer, mib);
  });
  EXPECT_TRUE(p.serveUntil([&] { return p.t->isForwardingBlocked(); }, 20000));
  // The thread uses p and mib by reference and must end before they do.
  writer.join();
  EXPECT_FALSE(p.t->wantsRead());
  // With its blocked target gone, the source may read again at once.
  dst.t->disconnect();
  EXPECT_TRUE(p.t->wantsRead());
}

TEST(TransportHost, SyncExchangeAndItsTimeout) {
  STPTransport *a = nullptr, *b = nullptr;
  ASSERT_TRUE(STPTransport::createLinkedPair(&a, &b));
  // Each step lets both sides pull what the other queued.
  struct ServeBoth : RetryHandler {
    STPTransport *a, *b;
    ServeBoth(STPTransport* a_, STPTransport* b_) : RetryHandler(1000000 + 200), a(a_), b(b_) {}
    void waitForProgress() override {
      b->serviceOnce(0);
      a->serviceOnce(0);
      ::usleep(1000);
    }
  } serve(a, b);
  // b's sync is queued before a starts to wait. The two numbers are swapped because each side
  // names itself first.
  b->sendSync(2, 1);
  STPStatus st;
  a->awaitSync(1, 2, &serve, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(a->pendingOutput(), 0);
  // b received a's sync in turn.
  EXPECT_TRUE(b->takeSync(1, 2));

  // Nobody answers now.
  auto start = std::chrono::steady_clock::now();
  // The first wait used up b's only sync, and serving b does not make it send another, so only the
  // handler's limit ends this one.
  a->awaitSync(1, 2, &serve, &st);
  EXPECT_EQ(st.code, 7);
  EXPECT_STREQ(st.message, "[awaitSync]: reached timeout while waiting to receive sync packet");
  EXPECT_GE(msSince(start), 190);  // the tick and the clock differ by a tick
  a->release();
  b->release();
}

TEST(TransportHost, HostModeTransportReportsNoSocketToTheLoop) {
  Feeder f;
  STPSocketListener l(f.t);
  EXPECT_FALSE(l.hasSocket());
  EXPECT_EQ(l.getSocket(), -1);
  EXPECT_FALSE(l.wantsRead());
  f.length = 4;  // the peer has bytes for us
  // The listener reads the peer's length afresh on each query, so the change shows without any
  // call to the transport.
  EXPECT_TRUE(l.wantsRead());
  // No such four bytes were ever supplied, so the length goes back to 0 before anything is torn
  // down.
  f.length = 0;
}

TEST(TransportSockets, CloseFailuresAreReportedOnStandardError) {
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  std::string err;
  {
    testsupport::CaptureFd cap(2);
    // Not a socket: the shutdown fails and is reported, the close is not.
    STPTransport::closeSocket(devnull, false);
    // Already closed: the close is reported.
    STPTransport::closeSocket(devnull, true);
    // An unconnected socket: the shutdown's ENOTCONN is expected, silent.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    STPTransport::closeSocket(s, false);
    // Taken inside the block; the capture ends with it, before the comparison can print a failure.
    err = cap.take();
  }
  const std::string fd = std::to_string(devnull);
  // The whole text is compared, so a line from the third call would fail the test too. On Linux,
  // with descriptor 5, the first line ends in "socket 5 failed with error: 88" and the second in
  // "error: 9".
  EXPECT_EQ(err, ": shutdown of socket " + fd + " failed with error: " + std::to_string(ENOTSOCK) +
                     "\n: close of socket " + fd + " failed with error: " + std::to_string(EBADF) +
                     "\n");
}
