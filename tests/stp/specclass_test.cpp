// Virtual connections: names, attachment, sending checks, delivery with its
// nesting rule, and the retry condition and handler that watch them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/message_log.h"
#include "stp/stp_specclass.h"
#include "stp/vconn_support.h"
#include "support/loop_support.h"

namespace {

using vconntest::LinkedConnection;
using vconntest::TestInterface;

using vconntest::KeepLog;

// Sends one packet from the far end to the connection and lets the near
// end take it in; returns the packet's sequence.
uint32_t sendToNear(LinkedConnection& c, int32_t kind, int32_t id, uint32_t flags,
                    const char* asciiBody = nullptr, uint32_t transactionId = 0) {
  // Sent from routing number 2 to 1, the mirror of the near connection's [1,2], so it is routed to
  // c.spec.
  STPMessage* m = c.far->newRequest(2, 1, kind, id, flags);
  if (asciiBody != nullptr) m->asciiAppendWord(asciiBody);
  // 0 means keep the id that newRequest gave the message. A test passes another one to make the
  // packet look like part of a foreign transaction.
  if (transactionId != 0) m->transactionId = transactionId;
  uint32_t sequence = c.far->sendAndFlush(m, 1);
  // Sending does not take ownership, so the message is deleted here.
  delete m;
  c.near->serviceOnce(0);
  return sequence;
}

TEST(STPSpecClassTest, NamesFollowTheTransport) {
  TestInterface* spec = new TestInterface();
  char expected[64];
  // The name contains the object's address, which differs from run to run, so the expected text
  // has to be built from the pointer.
  gen_snprintf(expected, sizeof expected, "Uninitialized STPSpecClass: 0x%I64x",
               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(spec)));
  EXPECT_STREQ(spec->getLogName(), expected);

  STPTransport *a = nullptr, *b = nullptr;
  ASSERT_TRUE(STPTransport::createLinkedPair(&a, &b));
  spec->setTransport(a, 0, 0, 3);  // 0 means the interface's defaults
  EXPECT_EQ(spec->getLocalRN(), 1);
  EXPECT_EQ(spec->getRemoteRN(), 2);
  EXPECT_STREQ(spec->getLogName(), "STP__Test [1,2]");
  EXPECT_STREQ(spec->getIncomingScopeName(1), "Test[1,2]::msg_Ping");
  EXPECT_STREQ(spec->getSendScopeName(2), "Test[1,2]::send_Quiet");
  EXPECT_STREQ(spec->getIncomingName(5), "");
  // One reference is the test's own and the other is held by the attached connection.
  EXPECT_EQ(a->getRefCount(), 2);

  // Attaching the same transport again with swapped numbers must rebuild the names without adding
  // a reference, hence still 2 below.
  spec->setTransport(a, 2, 1, 3);
  EXPECT_STREQ(spec->getLogName(), "STP__Test [2,1]");
  EXPECT_STREQ(spec->getIncomingScopeName(0), "Test[2,1]::msg_Halt");
  EXPECT_EQ(a->getRefCount(), 2);
  // Detaching drops the reference even though nonzero routing numbers are passed along.
  spec->setTransport(nullptr, 5, 6, 0);
  EXPECT_EQ(a->getRefCount(), 1);
  spec->release();
  a->release();
  b->release();
}

TEST(STPSpecClassTest, UserRetryHandlerSurvivesLaterDefaults) {
  LinkedConnection c;
  RetryHandler* first = c.spec->getRetryHandler();
  ASSERT_NE(first, nullptr);
  // The cast is valid because the handler installed by default is an STPRetryHandler; it is bound
  // to the near transport.
  EXPECT_EQ(static_cast<STPRetryHandler*>(first)->getTransport(), c.near);
  auto* mine = new TimeoutSTPRetryHandler(c.near, 500);
  c.spec->setRetryHandler(mine);
  // Attaching again is the moment when a new default handler could replace the user's one; the
  // handler set by hand must win.
  c.spec->setTransport(c.near, 0, 0, 7);
  EXPECT_EQ(c.spec->getRetryHandler(), mine);
}

TEST(STPSpecClassTest, FindsIncomingNamesByExactLength) {
  LinkedConnection c;
  // Only the first four characters count, so "Pingx" matches Ping. The next two lines show that a
  // mere prefix and a zero length match nothing.
  EXPECT_EQ(c.spec->findIncomingIdN("Pingx", 4), 1);
  EXPECT_EQ(c.spec->findIncomingIdN("Pin", 3), -1);
  EXPECT_EQ(c.spec->findIncomingIdN("Halt", 0), -1);
  EXPECT_EQ(c.spec->findIncomingId("Halt"), 0);
  EXPECT_EQ(c.spec->findIncomingId(""), -1);
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_NE(c.spec->findOutgoing("Notify"), nullptr);
  EXPECT_EQ(c.spec->findOutgoing("Notify")->id, 1);
  EXPECT_EQ(c.spec->findOutgoing("Nope"), nullptr);
}

TEST(STPSpecClassTest, MarkDownCallsOnConnectionDownOnce) {
  LinkedConnection c;
  STP_RetryCondition condition(c.spec);
  // The condition holds a reference of its own, so the connection cannot vanish while a retry is
  // being watched.
  EXPECT_EQ(c.spec->getRefCount(), 2);
  EXPECT_TRUE(condition.allowsRetry());
  c.spec->markSendDown();
  EXPECT_TRUE(condition.allowsRetry());  // down only in one direction
  // Sending is already down, so this call completes the state and fires the callback. The repeat
  // finds both directions down and must not fire it again.
  c.spec->markDown();
  c.spec->markDown();
  EXPECT_EQ(c.spec->downCalls, 1);
  EXPECT_FALSE(condition.allowsRetry());
}

TEST(STPSpecClassTest, LastReleaseDestroys) {
  bool destroyed = false;
  auto* spec = new TestInterface();
  spec->destroyed = &destroyed;
  {
    STP_RetryCondition condition(spec);
    // Gives up the creator's reference. The condition now holds the last one, so the object is
    // destroyed when the block ends, and spec must not be used after that.
    spec->release();
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(STPSpecClassTest, SendRefusals) {
  struct Case {
    const char* what;
    int32_t row;
    int32_t expectedCode;
    const char* text;
  };
  // Row 0 needs a reply and row 1 does not. That is why a receive side that is down refuses row 0,
  // while the send-down case can use row 1.
  const Case cases[] = {
      {"no transport", 0, 3, "Attempted send on NULL transport."},
      {"not negotiated", 0, 3, "Attempted send before negotiation is complete."},
      {"send down", 1, 1, "[send]: virtual connection is down"},
      {"receive down, reply wanted", 0, 1, "[send]: virtual connection is down"},
      {"transport down", 1, 5, "[send]: physical connection is down"},
      {"peer lacks it", 1, 8, "[send]: sending a message the other side does not support"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LinkedConnection c;
    std::string what = k.what;
    if (what == "no transport") c.spec->setTransport(nullptr, 1, 2, 0);
    // All cases but one negotiate first, since an unfinished negotiation would be refused before
    // the state under test is reached. The case without a transport shows that the missing
    // transport is reported even so.
    if (what != "not negotiated") c.spec->negotiateLocal(nullptr);
    if (what == "send down") c.spec->markSendDown();
    if (what == "receive down, reply wanted") c.spec->markReceiveDown();
    if (what == "transport down") c.near->disconnect();
    // An outgoing id of -1 marks a message the peer does not know.
    if (what == "peer lacks it") c.spec->setOutgoingId(1, -1);
    KeepLog log;
    c.spec->setLog(&log);
    STPStatus status;
    RetryHandler* handler = nullptr;
    const STPMessageRow* row = c.spec->getOutgoingRow(k.row);
    EXPECT_FALSE(c.spec->beginSend(row, false, &handler, nullptr, &status));
    EXPECT_EQ(status.code, k.expectedCode);
    EXPECT_STREQ(status.message, k.text);
    // A refusal writes exactly one line, which carries the same text as the status.
    EXPECT_EQ(log.written, std::vector<std::string>{std::string("SEND FAILED: ") + row->name +
                                                    " (" + k.text + ")\n"});
    // A refused beginSend leaves nothing to undo: no handler is given out, no bytes are queued and
    // the delivery depth is back at 0. The caller therefore must not pair it with endSend.
    EXPECT_EQ(handler, nullptr);
    EXPECT_EQ(c.near->pendingOutput(), 0);
    EXPECT_EQ(c.spec->getDeliveryDepth(), 0);
  }
}

TEST(STPSpecClassTest, SendGoesAheadAndEndsWithItsLogLines) {
  LinkedConnection c;
  c.spec->negotiateLocal(nullptr);
  KeepLog log;
  c.spec->setLog(&log);
  STP_RetryCondition condition(c.spec);
  RetryHandler* handler = nullptr;
  const STPMessageRow* attach = c.spec->getOutgoingRow(0);
  // Success hands out the connection's handler, installs the condition on it and raises the
  // delivery depth to 1. endSend has to undo the last two. The status may be null.
  ASSERT_TRUE(c.spec->beginSend(attach, true, &handler, &condition, nullptr));
  EXPECT_EQ(handler, c.spec->getRetryHandler());
  EXPECT_EQ(c.spec->getDeliveryDepth(), 1);
  EXPECT_STREQ(log.line(), "SEND: Attach: ");
  log.append("x:1\n");
  // The SEND line is collected in pieces and reaches log.written only here, as one entry.
  log.logEnd(c.spec);
  // Installed on the handler: a second install is refused.
  testsupport::MessageLog caught;
  EXPECT_FALSE(handler->installCondition(&condition));
  // A result of 0 means the transport failed to send. endSend returns false and adds the failure
  // line, yet it still removes the condition and lowers the depth.
  EXPECT_FALSE(c.spec->endSend(attach, true, handler, &condition, 0));
  EXPECT_TRUE(handler->installCondition(&condition));  // was removed
  // The install just above was only a probe, so it is taken back before the condition goes out of
  // scope.
  handler->removeCondition(&condition);
  EXPECT_EQ(c.spec->getDeliveryDepth(), 0);
  EXPECT_EQ(log.written,
            (std::vector<std::string>{"SEND: Attach: x:1\n",
                                      "\tFAILED TO SEND: Attach, transport indicates erro\n"}));

  // A row marked not to be logged writes nothing; a peer that accepts
  // unannounced messages takes one with id -1.
  log.written.clear();
  c.spec->setPeerFlags(1);
  // The same id of -1 is refused in SendRefusals; here the peer flag set above lets the message
  // through.
  c.spec->setOutgoingId(2, -1);
  EXPECT_TRUE(c.spec->beginSend(c.spec->getOutgoingRow(2), false, nullptr, nullptr, nullptr));
  EXPECT_FALSE(c.spec->endSend(c.spec->getOutgoingRow(2), false, nullptr, nullptr, 0));
  // Only 0 counts as failure, so -1 is accepted as a sent result.
  EXPECT_TRUE(c.spec->endSend(c.spec->getOutgoingRow(2), false, nullptr, nullptr, -1));
  EXPECT_TRUE(log.written.empty());
}

TEST(STPSpecClassTest, DelayedPacketsAreDeliveredLaterInOrder) {
  LinkedConnection c;
  std::vector<hostlog_reader::Record> records = looptest::hostlog_of([&] {
    // A handler is running in another transaction: Ping asks for its own
    // transaction only, so both packets wait.
    STPTransport::incMessageDepth();
    // Both ends live in one process and share the transaction state, so this stands in for a
    // handler running at depth 1. The packets below carry other transaction ids and may not
    // interrupt it.
    STPTransport::pushTransaction(0x00090001, 1, 0);
    sendToNear(c, STPKind::Ascii, 1, STPFlag::OneWay | STPFlag::SameTransactionOnly, nullptr,
               0x00080001);
    sendToNear(c, STPKind::Ascii, 1, STPFlag::OneWay | STPFlag::SameTransactionOnly, nullptr,
               0x00080002);
    EXPECT_TRUE(c.spec->seen.empty());
    // Two packets are held but the count rises by only one, so the reference is not taken per
    // packet.
    EXPECT_EQ(c.spec->getRefCount(), 2);  // held packets keep the connection
    // Undone in reverse order of the setup. Held packets go out in the next serviceOnce, which
    // therefore has to come after both calls.
    STPTransport::popTransaction();
    STPTransport::decMessageDepth();
    c.near->serviceOnce(0);
  });
  ASSERT_EQ(c.spec->seen.size(), 2u);
  EXPECT_EQ(c.spec->getRefCount(), 1);
  // The pairs are sequence and transaction id in decimal: 0x00080001 is 524289 and 0x00080002 is
  // 524290. The notes also fix the order of delivery.
  EXPECT_EQ(looptest::strings_named(records, "STP__Test [1,2]"),
            (std::vector<std::string>{
                "Note: Delaying delivery of Ping (2,524289)",
                "Note: Delaying delivery of Ping (3,524290)",
                "Note: Delivered delayed message Ping (2,524289)",
                "Note: Delivered delayed message Ping (3,524290)",
                "Note: Finished delivering all delayed messages on connection",
            }));
}

TEST(STPSpecClassTest, RequestedReplyIsSentEmptyUnlessSendingIsDown) {
  LinkedConnection c;
  sendToNear(c, STPKind::Binary, 0, STPFlag::ReplyWanted);
  ASSERT_EQ(c.spec->seen.size(), 1u);
  EXPECT_TRUE(c.spec->seen[0].hadReply);
  c.far->serviceOnce(0);
  // Nobody on the far end awaits this reply, so it stays held there and can be counted.
  EXPECT_EQ(c.far->heldReplies(), 1);

  c.spec->markSendDown();
  auto records =
      looptest::hostlog_of([&] { sendToNear(c, STPKind::Binary, 0, STPFlag::ReplyWanted); });
  c.far->serviceOnce(0);
  // The request still reached the handler, as the count of seen messages shows, but no second
  // reply was sent.
  EXPECT_EQ(c.far->heldReplies(), 1);
  EXPECT_EQ(c.spec->seen.size(), 2u);

  // A packet that arrives after receiving went down is still delivered; the only difference is the
  // note in the host log. 0x00010001 prints as 65537.
  c.spec->markReceiveDown();
  records = looptest::hostlog_of(
      [&] { sendToNear(c, STPKind::Binary, 1, STPFlag::OneWay, nullptr, 0x00010001); });
  EXPECT_EQ(c.spec->seen.size(), 3u);
  EXPECT_EQ(looptest::strings_named(records, "STP__Test [1,2]"),
            std::vector<std::string>{"Note: Delivering when receiving is down: Ping (4,65537)"});
}

TEST(STPSpecClassTest, DispatchByKind) {
  LinkedConnection c;
  testsupport::MessageLog caught;
  // The id is -1, so the message is found by the name at the start of its body: Halt gives index
  // 0. An unknown name is still delivered, with index -1.
  sendToNear(c, STPKind::Ascii, -1, STPFlag::OneWay, "Halt a:0x1 ");
  sendToNear(c, STPKind::Ascii, -1, STPFlag::OneWay, "Unknown a:0x1 ");
  // Wider than a byte on purpose: the reply's __ret carries only the low eight bits, so 0x1FF
  // arrives as 0xFF.
  c.spec->commandResult = 0x1FF;
  uint32_t seq = sendToNear(c, STPKind::Command, -1, STPFlag::ReplyWanted, "Ping __action:0x5 ");
  ASSERT_EQ(c.spec->seen.size(), 3u);
  EXPECT_EQ(c.spec->seen[0].kind, STPKind::Ascii);
  EXPECT_EQ(c.spec->seen[0].index, 0);
  EXPECT_EQ(c.spec->seen[1].index, -1);
  EXPECT_EQ(c.spec->seen[2].kind, STPKind::Command);
  EXPECT_EQ(c.spec->seen[2].index, 1005);
  c.far->serviceOnce(0);
  // The reply is looked up by the request's sequence, and the caller owns what it gets, hence the
  // delete below.
  STPInMessage* reply = c.far->takeResponse(seq);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->asciiGetNumberMember("__ret"), 0xFFu);
  delete reply;
  EXPECT_TRUE(caught.messages().empty());
}

TEST(STPSpecClassTest, ControlIdsAndNestingDepth) {
  LinkedConnection c;
  STPTransport::incMessageDepth();
  STPTransport::pushTransaction(0x00090001, 1, 0);
  // The foreign transaction id would hold back an ordinary packet here, but a control id as low as
  // 7 is taken in at once.
  sendToNear(c, STPKind::Control, 7, STPFlag::OneWay, nullptr, 0x00080001);
  EXPECT_FALSE(c.near->hasUndeliveredMessages());  // below 9: any depth
  sendToNear(c, STPKind::Control, 9, STPFlag::OneWay, nullptr, 0x00080001);
  EXPECT_TRUE(c.near->hasUndeliveredMessages());        // another transaction
  sendToNear(c, STPKind::Control, 9, STPFlag::OneWay);  // made inside ours
  STPTransport::popTransaction();
  STPTransport::decMessageDepth();
  // Leaving the transaction delivers nothing by itself; the held packet and its reference remain
  // until the next serviceOnce.
  EXPECT_EQ(c.spec->getRefCount(), 2);
  c.near->serviceOnce(0);
  EXPECT_FALSE(c.near->hasUndeliveredMessages());
  EXPECT_EQ(c.spec->getRefCount(), 1);
}

TEST(STPSpecClassTest, UnknownKindWarns) {
  LinkedConnection c;
  testsupport::MessageLog caught;
  STPMessage* m = c.far->newRequest(2, 1, STPKind::Control, 0, STPFlag::ReplyWanted);
  uint32_t seq = c.far->sendAndFlush(m, 1);
  delete m;
  c.near->serviceOnce(0);
  // Built by hand and passed straight to deliverMessage, which bypasses the transport. Flag and
  // sequence are filled in so that the message asks for a reply.
  STPInMessage* fake = STPInMessage::fromText("x ");
  fake->flags = STPFlag::ReplyWanted;
  fake->sequence = 4242;
  EXPECT_TRUE(c.spec->deliverMessage(fake, 20, 0));
  // Delivery leaves ownership with the caller.
  delete fake;
  EXPECT_TRUE(caught.has(GEN_LEVEL_WARNING, "Unknown STP message type received"));
  c.far->serviceOnce(0);
  // Even a message that cannot be dispatched is answered, so its sender is not left waiting for a
  // reply.
  EXPECT_EQ(c.far->heldReplies(), 2);  // the control one and the unknown kind's
  (void)seq;
}

TEST(STPSpecClassTest, IdleConnRetryHandlerStopsWhenConnectionIsDown) {
  LinkedConnection c;
  IdleConnRetryHandler handler(c.spec, 300000, 1000);
  handler.beginOp();
  // The handler agrees to retry while the connection is up. The refusal below can then be put down
  // to markDown, and the logged reason confirms it.
  EXPECT_TRUE(handler.retryOp());
  std::vector<hostlog_reader::Record> records;
  c.spec->markDown();
  records = looptest::hostlog_of([&] { EXPECT_FALSE(handler.retryOp()); });
  EXPECT_EQ(looptest::strings_named(records, "retryOp"),
            std::vector<std::string>{"bool IdleConnRetryHandler::retryOp(): Connection down"});
}

}  // namespace

namespace {

// The host log learns the channel's direction: in for a delivery, out for
// a send.
TEST(STPSpecClassTest, DirectionRecordsNameTheChannel) {
  LinkedConnection c;  // channel 7
  // Without this, beginSend would refuse the message and the outgoing part would not be reached.
  c.spec->negotiateLocal(nullptr);
  auto records = looptest::hostlog_of([&] {
    sendToNear(c, STPKind::Binary, 1, STPFlag::OneWay);
    // No packet is sent between the two calls, so the outgoing record comes from the begin and end
    // steps alone.
    c.spec->beginSend(c.spec->getOutgoingRow(1), false, nullptr, nullptr, nullptr);
    c.spec->endSend(c.spec->getOutgoingRow(1), false, nullptr, nullptr, -1);
  });
  std::vector<std::pair<uint32_t, uint64_t>> directions;
  // Other records may be logged around these, so only the two direction types are kept. Their
  // value is the channel number, and the comparison also requires the delivery to come before the
  // send.
  for (const hostlog_reader::Record& r : records)
    if (r.type == KAVRO_DIRECTION_IN || r.type == KAVRO_DIRECTION_OUT)
      directions.emplace_back(r.type, r.value);
  EXPECT_EQ(directions, (std::vector<std::pair<uint32_t, uint64_t>>{{KAVRO_DIRECTION_IN, 7},
                                                                    {KAVRO_DIRECTION_OUT, 7}}));
}

}  // namespace
