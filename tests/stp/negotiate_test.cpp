// Negotiation of ids and tags between the two ends of a virtual
// connection, and the interface and sync control messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/message_log.h"
#include "stp/transport_support.h"
#include "stp/vconn_support.h"
#include "support/watchdog.h"

namespace {

using vconntest::LinkedConnection;
using vconntest::TestInterface;

// The "WhiteBoard" client's description: no field names, six incoming
// one-way rows.
const STPMessageRow kWhiteBoardIncoming[] = {
    {"Changes", "", 0, 0x2},
    {"DeleteEvent", "", 1, 0x2},
    {"SetBoolValue", "", 2, 0x2},
    {"SetInt32Value", "", 3, 0x2},
    {"SetStringListValue", "", 4, 0x2},
    {"SetStringValue", "", 5, 0x2},
};

// An interface with only incoming messages: no field names and no outgoing rows. It shows what is
// announced when the tag list is empty.
class WhiteBoardLike : public STPSpecClass {
 public:
  WhiteBoardLike() {
    setInterface("WhiteBoard", "client", "1", 0, nullptr, 0, kWhiteBoardIncoming, 6, nullptr, 0);
  }

 protected:
  // The test attaches this object with 0, 0 and then listens on the far end for 1, 2, so these
  // defaults are the numbers that must take effect.
  int32_t getDefaultLocalRN() override { return 1; }
  int32_t getDefaultRemoteRN() override { return 2; }
};

// The text of a recorded body up to its closing zero word.
std::string bodyText(const stptest::Recorder::Seen& s) {
  // The search for the end is limited to the recorded size, so a body without a zero byte gives
  // its whole length and is not read past its end.
  const char* p = reinterpret_cast<const char*>(s.body.data());
  return std::string(p, strnlen(p, s.body.size()));
}

// Sends a control message with a text body from the far end and lets the
// near end take it in.
void controlToNear(LinkedConnection& c, int32_t id, const char* body, uint32_t flags = 0x2) {
  // The numbers mirror those of the near end, which is 1 and talks to 2. The ids used below are 1
  // for negotiate, 2 for interface and 3 for sync. The default flags mark a one-way message; a
  // request that wants an answer passes its own.
  STPMessage* m = c.far->newRequest(2, 1, STPKind::Control, id, flags);
  // The whole body is appended as one raw word, so a test can also send lists that a real encoder
  // would not write.
  m->asciiAppendWord(body);
  c.far->sendAndFlush(m, 1);
  delete m;
  c.near->serviceOnce(0);
}

TEST(STPNegotiateTest, SentBodiesMatchTheWireForm) {
  struct Case {
    bool whiteBoard;
    const char* expected;
  };
  // An end announces its field names and the messages it receives, with their ids; the messages it
  // sends are not listed. Both lists are in alphabetical order, which the merge on the other side
  // depends on.
  const Case cases[] = {
      {false,
       "name:tester vstamp:\"1\" flags:0x0 tags:(0x4 )[ addr core size task  ] msgs:(0x2 )[ "
       "{ id:0x0 name:Halt flags:0x1  } { id:0x1 name:Ping flags:0x2  }  ] "},
      {true,
       "name:client vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x6 )[ "
       "{ id:0x0 name:Changes flags:0x2  } { id:0x1 name:DeleteEvent flags:0x2  } "
       "{ id:0x2 name:SetBoolValue flags:0x2  } { id:0x3 name:SetInt32Value flags:0x2  } "
       "{ id:0x4 name:SetStringListValue flags:0x2  } { id:0x5 name:SetStringValue flags:0x2  }"
       "  ] "},
  };
  for (const Case& k : cases) {
    LinkedConnection c;
    STPSpecClass* spec = c.spec;
    WhiteBoardLike* wb = nullptr;
    if (k.whiteBoard) {
      wb = new WhiteBoardLike();
      c.spec->setTransport(nullptr, 9, 9, 0);  // only the white board is attached
      wb->setTransport(c.near, 0, 0, 0);
      spec = wb;
    }
    stptest::Recorder rec;
    c.far->addListener(1, 2, &rec, STPKind::Control);
    STPStatus status;
    spec->sendNegotiate(true, nullptr, &status);
    EXPECT_EQ(status.code, 0);
    // Nothing reaches the recorder until the far end is serviced.
    c.far->serviceOnce(0);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].messageId, 1);
    EXPECT_EQ(bodyText(rec.seen[0]), k.expected);
    // The recorder is destroyed before the connection, so it must be taken off the far end while
    // it still exists.
    c.far->removeListener(&rec);
    // Released while the connection is still there, since its transport belongs to that
    // connection.
    if (wb != nullptr) wb->release();
  }
}

TEST(STPNegotiateTest, SendNegotiateRefusals) {
  TestInterface* lone = new TestInterface();
  STPStatus status;
  lone->sendNegotiate(true, nullptr, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.message, "[sendNegotiate]: cannot send with NULL transport");
  lone->release();

  LinkedConnection c;
  // Only the sending direction is marked down, and that alone must make sendNegotiate refuse.
  c.spec->markSendDown();
  c.spec->sendNegotiate(false, nullptr, &status);
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.message, "[sendNegotiate]: virtual connection is down");
  // A refusal must leave nothing behind in the output buffer.
  EXPECT_EQ(c.near->pendingOutput(), 0);
}

TEST(STPNegotiateTest, PeerListsMergeIntoTagsIdsAndExtras) {
  LinkedConnection c;
  vconntest::KeepLog log;
  c.spec->setLog(&log);
  controlToNear(c, 1,
                "name:peer vstamp:\"7\" flags:0x1 tags:(0x3 )[ addr size task ] msgs:(0x2 )[ "
                "{ id:0x5 name:Notify flags:0x2 } { id:0x6 name:Other flags:0x1 } ] ");
  ASSERT_TRUE(c.spec->isNegotiated());
  EXPECT_STREQ(c.spec->getPeerName(), "peer");
  EXPECT_STREQ(c.spec->getPeerVersionStamp(), "7");
  EXPECT_EQ(c.spec->getPeerFlags(), 1u);
  // Each local name gets its position in the peer's list. The local names are addr, core, size and
  // task; the peer sent addr, size, task, so they map to 0, -1, 1 and 2, with -1 for a name the
  // peer does not know.
  const int32_t tags[] = {0, -1, 1, 2};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(c.spec->getTag(i), tags[i]) << i;
  // The outgoing rows are Attach, Notify and Quiet. The peer receives only Notify, under id 5, so
  // the other two get -1. Its message Other matches no row and is kept as an extra.
  const int32_t ids[] = {-1, 5, -1};
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(c.spec->getOutgoingRow(i)->id, ids[i]) << i;
  ASSERT_EQ(c.spec->getExtraCount(), 1);
  EXPECT_STREQ(c.spec->getExtraRow(0)->name, "Other");
  EXPECT_EQ(c.spec->getExtraRow(0)->id, 6);
  EXPECT_EQ(c.spec->getExtraRow(0)->flags, 1u);
  EXPECT_EQ(log.written,
            std::vector<std::string>{"RECV: CTL_MID_NEGOTIATE from service Test. localRN: 0x1, "
                                     "remoteRN: 0x2: name: \"peer\", vstamp: \"7\", flags: 1\n"});

  // A second negotiation with fewer names leaves nothing of the first.
  controlToNear(c, 1,
                "name:peer vstamp:\"8\" flags:0x0 tags:(0x1 )[ core ] msgs:(0x1 )[ "
                "{ id:0x2 name:Attach flags:0x1 } ] ");
  // Now core is the peer's only name. The tags found before must fall back to -1, the id 5 of
  // Notify must go, and the extra row must disappear.
  const int32_t tags2[] = {-1, 0, -1, -1};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(c.spec->getTag(i), tags2[i]) << i;
  const int32_t ids2[] = {2, -1, -1};
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(c.spec->getOutgoingRow(i)->id, ids2[i]) << i;
  EXPECT_EQ(c.spec->getExtraCount(), 0);
}

TEST(STPNegotiateTest, BadPeerListsGivePartialMaps) {
  // Bodies that are damaged or incomplete, with the maps that must still come out of them. In none
  // of these cases is the negotiation rejected.
  struct Case {
    const char* body;
    int32_t tags[4];
    int32_t ids[3];
    int32_t extras;
  };
  // In the first case the merge walks both sorted lists once. After task has matched the last
  // local name, addr can no longer match and keeps -1. In the same way Quiet matches with id 1,
  // and Attach, coming too late, ends up as an extra. In the third case the element without a name
  // is neither matched nor kept, and Notify is found although its id follows its name.
  const Case cases[] = {
      // Unsorted: "addr" after "task" sorts before the position reached.
      {"tags:(0x2 )[ task addr ] msgs:(0x2 )[ { id:0x1 name:Quiet } { id:0x0 name:Attach } ] ",
       {-1, -1, -1, 0},
       {-1, -1, 1},
       1},
      // Members missing: the static ids stay, the tags stay -1.
      {"name:x ", {-1, -1, -1, -1}, {0, 1, 2}, 0},
      // A count larger than the elements, and empty names.
      {"tags:(0x9 )[ core ] msgs:(0x3 )[ { id:0x4 } { name:Notify id:0x3 } ] ",
       {-1, 0, -1, -1},
       {-1, 3, -1},
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    LinkedConnection c;
    // Takes in whatever is reported about the damaged lists; the reports themselves are not
    // checked.
    testsupport::MessageLog caught;
    controlToNear(c, 1, k.body);
    EXPECT_TRUE(c.spec->isNegotiated());
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(c.spec->getTag(i), k.tags[i]) << i;
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(c.spec->getOutgoingRow(i)->id, k.ids[i]) << i;
    EXPECT_EQ(c.spec->getExtraCount(), k.extras);
  }
}

TEST(STPNegotiateTest, AwaitTagsTakesANegotiationThatCameFirst) {
  STPTransport *near = nullptr, *far = nullptr;
  ASSERT_TRUE(STPTransport::createLinkedPair(&near, &far));
  // Sent before any interface is attached to the near end. It must wait in the queue there and not
  // be dropped.
  STPMessage* m = far->newRequest(2, 1, STPKind::Control, 1, 0x2);
  m->asciiAppendWord("name:early tags:(0x1 )[ size ] ");
  far->sendAndFlush(m, 1);
  delete m;
  near->serviceOnce(0);  // nobody listens yet: queued
  EXPECT_EQ(near->queuedRequests(), 1);

  auto* spec = new TestInterface();
  // The queued message is not in flight any more, so awaitTags has to find it in the queue;
  // nothing further arrives during the 200 ms the handler allows.
  spec->setTransport(near, 0, 0, 0);
  TimeoutSTPRetryHandler handler(near, 200);
  STPStatus status;
  spec->awaitTags(&handler, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(spec->isNegotiated());
  EXPECT_STREQ(spec->getPeerName(), "early");
  // Local name 2 is size, the only one in the peer's list, so its tag is 0.
  EXPECT_EQ(spec->getTag(2), 0);
  spec->release();
  near->release();
  far->release();
}

TEST(STPNegotiateTest, AwaitTagsFailures) {
  TestInterface* lone = new TestInterface();
  STPStatus status;
  lone->awaitTags(nullptr, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.message, "[awaitTags]: cannot receive tags on NULL transport");
  lone->release();

  LinkedConnection c;
  // The connection has to be seen as down before any waiting starts.
  c.spec->markReceiveDown();
  c.spec->awaitTags(nullptr, &status);  // no handler: would wait 10 s per step
  EXPECT_EQ(status.code, 1);
  EXPECT_STREQ(status.message, "[awaitTags]: virtual connection is down");

  LinkedConnection d;
  // The connection is up but silent, so the wait runs out and gives code 7, unlike the 1 of a
  // connection that is down.
  TimeoutSTPRetryHandler handler(d.near, 50);
  d.spec->awaitTags(&handler, &status);
  EXPECT_EQ(status.code, 7);
  EXPECT_STREQ(status.message, "awaitNegotiate: timed out waiting for reply.");
  // Waiting must not leave the delivery depth raised, even when it ends in a timeout.
  EXPECT_EQ(d.spec->getDeliveryDepth(), 0);
}

TEST(STPNegotiateTest, NegotiateLocalSendsNothing) {
  LinkedConnection c;
  c.spec->negotiateLocal(nullptr);
  EXPECT_TRUE(c.spec->isNegotiated());
  // Tags and ids become the local positions themselves, as if the peer had the same description.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(c.spec->getTag(i), i);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(c.spec->getOutgoingRow(i)->id, i);
  EXPECT_EQ(c.near->pendingOutput(), 0);
  // The object can send right away, even though no peer has answered. The endSend call belongs to
  // this beginSend and has to follow it.
  EXPECT_TRUE(c.spec->beginSend(c.spec->getOutgoingRow(1), false, nullptr, nullptr, nullptr));
  c.spec->endSend(c.spec->getOutgoingRow(1), false, nullptr, nullptr, -1);
}

TEST(STPNegotiateTest, SyncMessages) {
  LinkedConnection c;
  vconntest::KeepLog log;
  c.spec->setLog(&log);
  testsupport::MessageLog caught;
  controlToNear(c, 3, "");
  EXPECT_TRUE(c.spec->isSyncPending());
  // A second sync before the first is used up does not count twice: it is reported and one stays
  // pending.
  controlToNear(c, 3, "");
  EXPECT_TRUE(
      caught.has(GEN_LEVEL_WARNING,
                 "Received synchronize when we already have a pending unhandled synchronize.\n"));
  EXPECT_EQ(log.written[0], "RECV: Test: localRN 0x1, remoteRN: 0x2. Got CTL_MID_SYNC\n");
  // Entry 1 is the arrival of the second sync; the warning about it follows as entry 2.
  EXPECT_EQ(log.written[2],
            "WARNING: Received synchronize when we already have a pending unhandled "
            "synchronize.\n");

  // The peer's sync is in: synchronize sends ours and returns at once.
  c.spec->negotiateLocal(nullptr);
  stptest::Recorder rec;
  c.far->addListener(1, 2, &rec, STPKind::Control);
  STPStatus status;
  c.spec->synchronize(nullptr, &status);
  EXPECT_EQ(status.code, 0);
  // The pending sync is used up by this call, which is why the next one has to wait for the peer.
  EXPECT_FALSE(c.spec->isSyncPending());
  // The sync sent by synchronize is written out here before the far end is asked to read it.
  c.near->handleWrite();
  c.far->serviceOnce(0);
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].messageId, 3);
  EXPECT_EQ(log.written.back(), "SEND: Test localRN: 0x1, remoteRN: 0x2. Sending CTL_MID_SYNC\n");

  // Nobody answers now.
  TimeoutSTPRetryHandler handler(c.near, 50);
  // No sync is pending now and the far end sends none, so the call must end with the handler's 50
  // ms timeout.
  c.spec->synchronize(&handler, &status);
  EXPECT_EQ(status.code, 7);
  EXPECT_STREQ(status.message, "awaitNegotiate: timed out waiting for reply.");
  c.far->removeListener(&rec);
}

TEST(STPNegotiateTest, InterfaceRequestIsAnswered) {
  LinkedConnection c;
  vconntest::KeepLog log;
  c.spec->setLog(&log);
  // ReplyWanted replaces the default one-way flag, because the list of messages goes back as a
  // reply.
  controlToNear(c, 2, "", STPFlag::ReplyWanted);
  c.far->serviceOnce(0);
  // No call on the far end is waiting for this answer, so it is held there, where the test can
  // count it.
  ASSERT_EQ(c.far->heldReplies(), 1);
  EXPECT_EQ(log.written,
            (std::vector<std::string>{
                "RECV: Test: localRN: 0x1, remoteRN: 0x2. Got CTL_MID_INTERFACE\n",
                "SEND: msgs:(2)[{ name:Halt fmt:\"core:%num% \"  } { name:Ping fmt:\"\"  }  ]\n"}));
}

TEST(STPNegotiateTest, TwoEndsNegotiateAndExchangeFormats) {
  LinkedConnection c;
  auto* peer = new TestInterface();
  // The peer has the two numbers the other way round, so each end's local number is the other's
  // remote one.
  peer->setTransport(c.far, 2, 1, 0);
  // Each step lets both ends take in what the other sent.
  struct ServeBoth : RetryHandler {
    STPTransport *a, *b;
    ServeBoth(STPTransport* a_, STPTransport* b_) : RetryHandler(1000000 + 2000), a(a_), b(b_) {}
    void waitForProgress() override {
      // The far end goes first: it takes in what the near end sent and may answer at once, so the
      // near end can read that answer in the same step.
      b->serviceOnce(0);
      a->serviceOnce(0);
    }
  } serve(c.near, c.far);
  STPStatus status;
  // The peer's list is sent before the near end negotiates, so negotiate has something to receive.
  // It sends its own list as well, which the far end takes in at the latest with the extra
  // serviceOnce below.
  peer->sendNegotiate(true, nullptr, &status);
  c.spec->negotiate(&serve, &status);
  EXPECT_EQ(status.code, 0);
  c.far->serviceOnce(0);
  EXPECT_TRUE(peer->isNegotiated());
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(c.spec->getTag(i), i);
  // The peer receives Halt and Ping, which this end does not send.
  ASSERT_EQ(c.spec->getExtraCount(), 2);
  EXPECT_STREQ(c.spec->getExtraRow(0)->name, "Halt");

  // Negotiation brings only names, ids and flags. The formats of the extra rows come with this
  // second exchange and are matched to the rows already there.
  c.spec->requestInterface(&serve, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(c.spec->isInterfaceReceived());
  EXPECT_STREQ(c.spec->getExtraRow(0)->format, "core:%num% ");
  EXPECT_STREQ(c.spec->getExtraRow(1)->format, "");
  peer->release();
}

}  // namespace

namespace {

// A peer in another process over loopback: its negotiation arrives while
// this side's handler is running (depth 1) and is taken all the same.
TEST(STPNegotiateTest, NegotiationInsideAHandlerWithAPeerProcess) {
  testsupport::Watchdog dog("vconn negotiator", 30000);
  const std::string probe = std::string(VANTREL_PROBE_DIR) + "/vconn_probe";
  auto* t = new STPTransport(STPTransport::kBaseSize);
  STPStatus status;
  int32_t port = 0;
  // The listening socket is opened before the child starts, since the child is given the port on
  // its command line.
  int32_t listenSocket = STPTransport::getListenSocketAnyPort(&port, &status, true);
  ASSERT_GE(listenSocket, 0);
  testsupport::BackgroundChild child(probe, {probe, "negotiator", std::to_string(port)});
  dog.killOnExpiry(child.pid());
  TimeoutSTPRetryHandler accept(t, 10000);
  ASSERT_TRUE(t->listenOnFD(listenSocket, true, &accept, &status)) << status.message;

  auto* spec = new TestInterface();
  spec->setTransport(t, 0, 0, 0);
  STPStatus nested;
  int32_t depthInHandler = -1;
  // Runs while an incoming message is being handled. The lambda refers to locals of the test, so
  // spec must not deliver messages once they are gone.
  spec->onAscii = [&](int32_t) {
    depthInHandler = STPTransport::getMessageDepth();
    // The nested negotiation has its own time limit, apart from that of the loop that waits for
    // the message.
    TimeoutSTPRetryHandler handler(t, 10000);
    spec->negotiate(&handler, &nested);
  };
  TimeoutSTPRetryHandler wait(t, 10000);
  wait.beginOp();
  while (spec->seen.empty() && wait.retryOp()) wait.waitForProgress();
  ASSERT_EQ(spec->seen.size(), 1u);
  EXPECT_EQ(spec->seen[0].index, 1);  // "Ping", found by name
  // Read inside the handler, where one message is being delivered. It proves that the negotiation
  // really ran nested and not from the outer loop.
  EXPECT_EQ(depthInHandler, 1);
  EXPECT_EQ(nested.code, 0) << nested.message;
  EXPECT_TRUE(spec->isNegotiated());
  EXPECT_STREQ(spec->getPeerName(), "tester");
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(spec->getTag(i), i);
  t->serviceOnce(100);
  t->disconnect();
  EXPECT_EQ(child.wait(10000), 0);
  spec->release();
  t->release();
}

}  // namespace
