// STPTransport read path: framing, routing, replies and the nested
// delivery rule. Bytes come from hand-built packets, fed through an
// in-process peer or a raw loopback socket.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/message_log.h"
#include "stp/stp_transport.h"
#include "support/watchdog.h"
#include "transport_support.h"

using namespace stptest;

namespace {

// Compared with EXPECT_STREQ, so the transport's status text must match it character for
// character.
constexpr const char* kInvalid = "[handleRead]: remote host sent invalid packet";

// Everything else keeps the Header defaults: 1 -> 2, kind 15, a 44-byte header and requestSequence
// 0. That is why the tests register their listeners on (1, 2, Binary).
Header request(uint32_t sequence, int32_t messageId = 1) {
  Header h;
  h.sequence = sequence;
  h.messageId = messageId;
  return h;
}

// The nonzero requestSequence is the number takeResponse looks up. The addresses stay 1 -> 2, so
// the reply seems to come from the same sender as request().
Header reply(uint32_t sequence, uint32_t requestSequence) {
  Header h;
  h.sequence = sequence;
  h.requestSequence = requestSequence;
  h.kind = -1;
  h.messageId = -1;
  return h;
}

// Restores the process-wide maximum packet size.
struct MaxPacket {
  explicit MaxPacket(int32_t bytes) { STPTransport::setMaxPacketSize(bytes); }
  // Goes back to the default, not to the value found on construction, so two of these must not be
  // nested.
  ~MaxPacket() { STPTransport::setMaxPacketSize(STPTransport::kDefaultMaxPacket); }
};

}  // namespace

// Accepted header lengths are multiples of 4 from 32 to 128. 28 and 132 fall outside the range, 30
// and 45 are not multiples of 4, and a body length of -4 fails even with a normal header of 44.
TEST(TransportFraming, HeaderLimitsTable) {
  const struct {
    int32_t headerLength;
    int32_t bodyLength;
    bool accepted;
  } rows[] = {
      {28, 4, false}, {30, 4, false}, {32, 4, true},   {36, 4, true},   {44, 4, true},
      {48, 4, true},  {128, 4, true}, {132, 4, false}, {44, -4, false}, {45, 4, false},
  };
  for (const auto& r : rows) {
    // A rejected packet disconnects the transport, so a row cannot share its Feeder with the next
    // one.
    Feeder f;
    Recorder rec;
    f.t->addListener(1, 2, &rec, STPKind::Binary);
    Header h = request(2);
    h.headerLength = r.headerLength;
    h.bodyLength = r.bodyLength;
    Bytes body = {0xB0, 0xB1, 0xB2, 0xB3};
    f.feed(packet(h, body));
    if (r.accepted) {
      ASSERT_EQ(rec.seen.size(), 1u) << r.headerLength;
      // The body starts at the header length, whatever the header holds.
      EXPECT_EQ(rec.seen[0].body, body) << r.headerLength;
      EXPECT_EQ(rec.seen[0].kind, 15);
      EXPECT_TRUE(f.t->isConnected());
    } else {
      EXPECT_TRUE(rec.seen.empty()) << r.headerLength;
      EXPECT_EQ(f.t->getStatus()->code, 1) << r.headerLength;
      EXPECT_STREQ(f.t->getStatus()->message, kInvalid);
      EXPECT_FALSE(f.t->isConnected());
    }
    // rec is destroyed before f, so the transport has to forget the pointer while rec still
    // exists. The other tests unregister at their end for the same reason.
    f.t->removeListener(&rec);
  }
}

// With a header length of 32, packet() writes 32 / 4 = 8 words and stops after messageId. The
// 0x10, 0x55 and 9 set below therefore never reach the stream, and the message must report zeros
// for them.
TEST(TransportFraming, ShortHeaderReadsMissingWordsAsZero) {
  Feeder f;
  Recorder rec;
  std::vector<uint32_t> tx;
  // Recorder::Seen does not keep these three words, so the hook copies them while the message is
  // being delivered.
  rec.onMessage = [&](STPInMessage* m) {
    tx.push_back(m->transactionId);
    tx.push_back(static_cast<uint32_t>(m->depth));
    tx.push_back(m->flags);
  };
  f.t->addListener(1, 2, &rec, STPKind::Binary);
  Header h = request(2);
  h.headerLength = 32;  // no flags, transaction or depth words
  h.bodyLength = 4;
  h.flags = 0x10;
  h.transactionId = 0x55;
  h.depth = 9;
  f.feed(packet(h, {0, 0, 0, 0}));
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(tx, (std::vector<uint32_t>{0, 0, 0}));
  f.t->removeListener(&rec);
}

TEST(TransportFraming, PartialPacketsWaitForTheirRoundedLength) {
  Feeder f;
  Recorder rec;
  f.t->addListener(1, 2, &rec, STPKind::Binary);
  // A body of 3 bytes occupies 4 in the stream.
  Header h = request(2);
  h.bodyLength = 3;
  // Padding is switched off, which leaves 44 + 3 = 47 bytes, one short of the 48 the transport
  // waits for.
  Bytes p = packet(h, {1, 2, 3}, false);
  ASSERT_EQ(p.size(), 47u);
  f.feed(p);
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_EQ(f.t->bufferedInput(), 47);
  EXPECT_TRUE(f.t->isConnected());
  // The missing pad byte completes the packet. The listener still sees a body of 3 bytes, while
  // all 48 leave the buffer.
  f.feed(Bytes{0});
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].body, (Bytes{1, 2, 3}));
  EXPECT_EQ(f.t->bufferedInput(), 0);

  // Seven bytes stay buffered until the rest arrives.
  Bytes q = wellFormed(request(3), {9});
  // Seven bytes end inside the second header word, so not even the body length is known yet.
  f.feed(q.data(), 7);
  EXPECT_EQ(f.t->bufferedInput(), 7);
  // bufferedInput counts raw bytes, whereas hasBufferedInput stays false as long as they do not
  // make up a packet that could be handled.
  EXPECT_FALSE(f.t->hasBufferedInput());
  f.feed(q.data() + 7, q.size() - 7);
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[1].sequence, 3u);
  f.t->removeListener(&rec);
}

// The header arrives alone and announces 44 + 4096 = 4140 bytes, so the refusal has to come from
// the length words. Waiting for the body would mean buffering a packet that can never be accepted.
TEST(TransportFraming, PacketAboveTheMaximumIsInvalidBeforeItsBodyArrives) {
  MaxPacket limit(4096);
  Feeder f;
  Header h = request(2);
  h.bodyLength = 4096;  // 44 + 4096 > 4096
  Bytes p = packet(h, {});
  f.feed(p);
  EXPECT_EQ(f.t->getStatus()->code, 1);
  EXPECT_STREQ(f.t->getStatus()->message, kInvalid);
  EXPECT_FALSE(f.t->isConnected());
  // The largest legal packet passes.
  Feeder g;
  Recorder rec;
  g.t->addListener(1, 2, &rec, STPKind::Binary);
  // 44 + 4052 is exactly 4096, which shows that the limit itself is still allowed and that it
  // covers header and body together.
  h.bodyLength = 4096 - 44;
  g.feed(packet(h, Bytes(4096 - 44, 7)));
  EXPECT_EQ(rec.seen.size(), 1u);
  g.t->removeListener(&rec);
}

// The stream holds sequences 2, 3 and 4 with payloads of 6, 9 and 12 bytes. With padding and the
// zero word they become packets of 56, 60 and 60 bytes, so the packet boundaries are unevenly
// spaced.
TEST(TransportFraming, StreamSplitAtEveryByteMergedAndTruncated) {
  Bytes stream;
  for (uint32_t s = 2; s < 5; ++s) {
    Bytes one = wellFormed(request(s), Bytes(s * 3, static_cast<uint8_t>(s)));
    stream.insert(stream.end(), one.begin(), one.end());
  }
  // Sequence and first body byte are both 2 + i, so a lost, repeated or reordered packet shows up.
  // The ASSERT leaves just the lambda, which keeps the loop from indexing past seen; the calling
  // test goes on.
  auto check = [](const Recorder& rec, size_t n) {
    ASSERT_EQ(rec.seen.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(rec.seen[i].sequence, 2 + i);
      EXPECT_EQ(rec.seen[i].body[0], static_cast<uint8_t>(2 + i));
    }
  };
  {
    Feeder f;
    Recorder rec;
    f.t->addListener(1, 2, &rec, STPKind::Binary);
    for (uint8_t b : stream) f.feed(&b, 1);
    check(rec, 3);
    f.t->removeListener(&rec);
  }
  {
    Feeder f;
    Recorder rec;
    f.t->addListener(1, 2, &rec, STPKind::Binary);
    f.feed(stream);
    check(rec, 3);
    f.t->removeListener(&rec);
  }
  {
    Feeder f;
    Recorder rec;
    f.t->addListener(1, 2, &rec, STPKind::Binary);
    // Cutting 5 bytes leaves 55 of the last packet's 60. Two packets are delivered, and the
    // incomplete third is no error, so the connection stays up.
    f.feed(stream.data(), stream.size() - 5);
    check(rec, 2);
    EXPECT_TRUE(f.t->isConnected());
    f.t->removeListener(&rec);
  }
  // The same over a real socket, one byte per write.
  {
    testsupport::Watchdog dog("split stream over loopback", 20000);
    RawPair p;
    Recorder rec;
    p.t->addListener(1, 2, &rec, STPKind::Binary);
    for (uint8_t b : stream) {
      raw_write(p.peer, Bytes{b});
      p.t->serviceOnce(0);
    }
    // serviceOnce(0) does not wait, so a byte just written may not have been read yet. This keeps
    // servicing for up to 3 seconds until the rest has come in.
    EXPECT_TRUE(p.serveUntil([&] { return rec.seen.size() == 3; }));
    check(rec, 3);
    p.t->removeListener(&rec);
  }
}

// Golden packets, derived by hand from the wire layout: eleven
// little-endian words {header length, body length, localRN, remoteRN,
// sequence, requestSequence, kind, messageId, flags, transactionId, depth},
// then the body, padding and the closing zero word.
TEST(TransportGolden, RequestReplyAndSyncBytes) {
  testsupport::Watchdog dog("golden packets", 20000);
  // Request 0x11 -> 0x22, kind 15, id 5, ReplyWanted, inside transaction
  // origin 7 number 3 at depth 1, body the word 0xDEADBEEF; first packet of
  // the connection: sequence 2.
  const Bytes kRequest = {
      0x2c, 0,    0,    0,    0x08, 0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0,  // 44, 8, 0x11, 0x22
      0x02, 0,    0,    0,    0x00, 0, 0, 0, 0x0f, 0, 0, 0, 0x05, 0, 0, 0,  // seq 2, req 0, 15, 5
      0x01, 0,    0,    0,    0x03, 0, 7, 0, 0x02, 0, 0, 0,  // flags 1, 0x00070003, depth 2
      0xef, 0xbe, 0xad, 0xde, 0,    0, 0, 0};                // body, zero word
  // Its reply from 0x22 to 0x11 with the body "OK": kind and id -1, the
  // request's transaction and depth, requestSequence 2.
  const Bytes kReply = {0x2c, 0,    0,    0, 0x08, 0, 0, 0, 0x22, 0,    0,    0,    0x11,
                        0,    0,    0,  // 44, 8, 0x22, 0x11
                        0x02, 0,    0,    0, 0x02, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff,
                        0xff, 0xff, 0xff,                                         // 2, 2, -1, -1
                        0x00, 0,    0,    0, 0x03, 0, 7, 0, 0x02, 0,    0,    0,  // 0, tx, depth 2
                        'O',  'K',  0,    0, 0,    0, 0, 0};                      // body, pad, zero
  // A sync 0x11 -> 0x22 after the request: sequence 3, kind 5, empty body.
  const Bytes kSync = {
      0x2c, 0, 0, 0, 0x04, 0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0,  // 44, 4, 0x11, 0x22
      0x03, 0, 0, 0, 0x00, 0, 0, 0, 0x05, 0, 0, 0, 0x00, 0, 0, 0,  // 3, 0, 5, 0
      0x00, 0, 0, 0, 0x03, 0, 7, 0, 0x02, 0, 0, 0,                 // 0, tx, depth 2
      0,    0, 0, 0};                                              // zero word

  RawPair p;
  // The context is at depth 1, and a request made under it goes out with depth 2. The sync carries
  // the same transaction and depth, so the context must stay pushed until both have been made.
  STPTransport::pushTransaction(0x00070003, 1, 0);
  STPMessage* m = p.t->newRequest(0x11, 0x22, STPKind::Binary, 5, STPFlag::ReplyWanted);
  m->putUInt32(0xDEADBEEF);
  EXPECT_EQ(p.t->enqueueMessage(m), 2u);
  // The caller still owns m after enqueueMessage. It is deleted before handleWrite runs, so the
  // bytes sent later must not depend on it.
  delete m;
  EXPECT_EQ(p.t->sendSync(0x11, 0x22), 3u);
  STPTransport::popTransaction();
  p.t->handleWrite();
  // 44 + 8 bytes of request and 44 + 4 of sync make 100. Reading them in one go also proves their
  // order and that nothing lies between them.
  Bytes got = raw_read(p.peer, kRequest.size() + kSync.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(kRequest.size())), kRequest);
  EXPECT_EQ(Bytes(got.begin() + static_cast<long>(kRequest.size()), got.end()), kSync);

  // The replying side: the request's context while it is handled.
  RawPair q;
  // Here the context is at depth 2 and the reply goes out with depth 2 as well: a reply keeps the
  // depth of the context, where a request adds one.
  STPTransport::pushTransaction(0x00070003, 2, 1);
  STPMessage* r = q.t->newReply(0x22, 0x11, 2, 0);
  r->putArray("OK", 2, 1);
  q.t->sendAndFlush(r, 2);
  delete r;
  STPTransport::popTransaction();
  EXPECT_EQ(raw_read(q.peer, kReply.size()), kReply);

  // And the golden reply read back by a transport is matched to sequence 2.
  Feeder f;
  // No listener is registered, so the reply is held until takeResponse asks for its
  // requestSequence. The message then belongs to the caller, who deletes it.
  f.feed(kReply);
  STPInMessage* back = f.t->takeResponse(2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->kind, -1);
  EXPECT_EQ(back->transactionId, 0x00070003u);
  delete back;
}

// The kind is looked at first: a dropped packet leaves nothing behind, a sync is noted under its
// pair of numbers, and a channel packet is logged. None of the three may end up among the queued
// requests or held replies.
TEST(TransportRouting, ByKindListenerCountAndReplyOrQueue) {
  Feeder f;
  testsupport::MessageLog caught;
  Header h = request(2);
  h.kind = STPKind::Dropped;
  f.feed(wellFormed(h, {1}));
  h.kind = STPKind::Sync;
  h.localRN = 5;
  h.remoteRN = 6;
  f.feed(wellFormed(h, {}));
  h.kind = STPKind::Channel;
  f.feed(wellFormed(h, {}));
  EXPECT_TRUE(caught.has(4, "Channels are not supported."));
  EXPECT_TRUE(f.t->takeSync(5, 6));
  // Taking a sync uses it up, so a second call for the same pair finds nothing.
  EXPECT_FALSE(f.t->takeSync(5, 6));
  EXPECT_EQ(f.t->heldReplies(), 0);
  EXPECT_EQ(f.t->queuedRequests(), 0);

  // No listener: requests queue, replies are held.
  f.feed(wellFormed(request(3, 44), {4}));
  f.feed(wellFormed(reply(4, 77), {5}));
  EXPECT_EQ(f.t->queuedRequests(), 1);
  EXPECT_EQ(f.t->heldReplies(), 1);
  // The lookup goes by requestSequence and a miss gives null. The held reply stays where it is and
  // is found under 77 afterwards.
  EXPECT_EQ(f.t->takeResponse(78), nullptr);
  STPInMessage* r = f.t->takeResponse(77);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sequence, 4u);
  delete r;

  // A queued request goes to the listener registered later.
  Recorder rec;
  f.t->addListener(1, 2, &rec, STPKind::Binary);
  // Registering a listener does not hand over what is queued; deliverQueued does, and the kind has
  // to match as well as the two numbers.
  EXPECT_FALSE(f.t->deliverQueued(1, 2, STPKind::Ascii));
  EXPECT_TRUE(f.t->deliverQueued(1, 2, STPKind::Binary));
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].messageId, 44);
  EXPECT_TRUE(rec.seen[0].onlyRecipient);
  EXPECT_EQ(f.t->queuedRequests(), 0);

  // A refused packet is held and offered again on the next pass.
  rec.take = false;
  f.feed(wellFormed(request(5), {}));
  EXPECT_EQ(rec.seen.size(), 2u);
  EXPECT_TRUE(f.t->hasUndeliveredMessages());
  rec.take = true;
  f.t->processInput();
  EXPECT_EQ(rec.seen.size(), 3u);
  EXPECT_FALSE(f.t->hasUndeliveredMessages());
  f.t->removeListener(&rec);
}

TEST(TransportRouting, TwoListenersOnOneKeyAndUnregisteringDuringDelivery) {
  Feeder f;
  Recorder a, b;
  f.t->addListener(1, 2, &a, STPKind::Binary);
  f.t->addListener(1, 2, &b, STPKind::Binary);
  f.feed(wellFormed(request(2), {}));
  ASSERT_EQ(a.seen.size(), 1u);
  ASSERT_EQ(b.seen.size(), 1u);
  EXPECT_FALSE(a.seen[0].onlyRecipient);
  // Freed after both: nothing held.
  EXPECT_EQ(f.t->queuedRequests(), 0);

  // a is offered the packet first and removes b in the middle of the delivery. b must then not be
  // called, so the transport's walk over its listeners has to cope with entries vanishing. This is
  // also why b is not removed at the end.
  a.onMessage = [&](STPInMessage*) { f.t->removeListener(&b); };
  f.feed(wellFormed(request(3), {}));
  EXPECT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(b.seen.size(), 1u);
  f.t->removeListener(&a);
}

TEST(TransportRouting, HandlerMayReleaseTheLastOtherReference) {
  int32_t offset = 0, length = 0, capacity = 0;
  uint8_t* data = nullptr;
  // Built by hand because Feeder's destructor would release the transport a second time after the
  // handler has given up the reference.
  auto* t = new STPTransport(STPTransport::kBaseSize);
  t->useHostFunctions(0, &offset, &length, &capacity, &data, nullptr, 0);
  Recorder rec;
  // The first handler gives up the only reference besides the delivery's.
  bool released = false;
  rec.onMessage = [&](STPInMessage*) {
    // Two packets are delivered and the handler runs for both, so the flag keeps it from releasing
    // twice.
    if (!released) t->release();
    released = true;
  };
  t->addListener(1, 2, &rec, STPKind::Binary);
  Bytes two = wellFormed(request(2), {1});
  Bytes next = wellFormed(request(3), {2});
  two.insert(two.end(), next.begin(), next.end());
  data = two.data();
  length = static_cast<int32_t>(two.size());
  int before = STPTransport::transportCount();
  // The id is saved because t must not be used once the callback has returned; the checks below go
  // through the id and the transport count.
  int32_t id = t->getId();
  STPTransport::hostInputCallback(id);
  // The transport lived through the rest of its input, then went.
  EXPECT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(STPTransport::transportCount(), before - 1);
  EXPECT_EQ(STPTransport::findById(id), nullptr);
}

// Request sequences run from 1000 to 5096, which is 4097 replies against a cap of 4096. The first
// one, 1000, has to go while the newest can still be taken.
TEST(TransportRouting, HeldListsDropTheOldestBeyondTheirCap) {
  Feeder f;
  for (uint32_t i = 0; i < 4097; ++i) {
    Header h = reply(i + 2, 1000 + i);
    f.feed(wellFormed(h, {}));
  }
  EXPECT_EQ(f.t->heldReplies(), 4096);
  EXPECT_EQ(f.t->takeResponse(1000), nullptr);
  STPInMessage* newest = f.t->takeResponse(1000 + 4096);
  ASSERT_NE(newest, nullptr);
  delete newest;

  // In bytes: twice the maximum packet.
  MaxPacket limit(1024);
  Feeder g;
  for (uint32_t i = 0; i < 4; ++i)
    g.feed(wellFormed(request(i + 2, static_cast<int32_t>(i)), Bytes(552, 1)));
  EXPECT_EQ(g.t->queuedRequests(), 3);  // 3 x 600 fit in 2048, 4 do not
  Recorder rec;
  g.t->addListener(1, 2, &rec, STPKind::Binary);
  // Runs until nothing is left for this key. Message 0 was dropped to make room, so the first one
  // delivered is 1, in order of arrival.
  while (g.t->deliverQueued(1, 2, STPKind::Binary)) {
  }
  ASSERT_EQ(rec.seen.size(), 3u);
  EXPECT_EQ(rec.seen[0].messageId, 1);
  g.t->removeListener(&rec);
}

namespace {

// A packet as a received message, for the delivery rule.
STPInMessage* received(const Header& h) {
  Bytes b = wellFormed(h, {});
  return new STPInMessage(b.data(), h.headerLength, static_cast<int32_t>(b.size()) - 44);
}

}  // namespace

// The held reply stays unclaimed through the whole table. A request from sender 1 is held back
// when the low 16 bits of its depth equal 3, so 0x10003 is caught as well, while depth 4 or sender
// 4 passes.
TEST(TransportDelivery, CanDeliverRulesInOrder) {
  Feeder f;
  // An unclaimed reply from sender 1 at depth 3.
  Header held = reply(2, 500);
  held.depth = 3;
  f.feed(wellFormed(held, {}));

  struct Row {
    const char* what;
    int32_t depth;    // process-wide message depth
    bool stack;       // context {7, 3, depth 2, flags 0} on the stack
    uint32_t reqSeq;  // of the message
    int32_t localRN;
    uint32_t flags;
    uint32_t tx;
    int32_t msgDepth;
    bool expected;
  };
  // With SameTransactionOnly, origin and number must both match the context on the stack, and the
  // message must lie deeper than its depth 2. So 3 passes, 2 does not, and an empty stack matches
  // nothing.
  const Row rows[] = {
      {"depth 0 delivers everything", 0, false, 0, 1, STPFlag::SameTransactionOnly, 0, 3, true},
      {"a reply always", 1, false, 9, 1, STPFlag::SameTransactionOnly, 0, 3, true},
      {"same-depth reply holds back AnyDepth", 1, false, 0, 1, STPFlag::AnyDepth, 0, 3, false},
      {"low 16 bits of the depth compared", 1, false, 0, 1, STPFlag::AnyDepth, 0, 0x10003, false},
      {"other sender not held back", 1, false, 0, 4,
       STPFlag::AnyDepth | STPFlag::SameTransactionOnly, 0, 3, true},
      {"other depth, AnyDepth", 1, false, 0, 1, STPFlag::AnyDepth | STPFlag::SameTransactionOnly, 0,
       4, true},
      {"plain request, no restricted wait", 1, false, 0, 4, 0, 0, 1, true},
      {"same transaction only, empty stack", 1, false, 0, 4, STPFlag::SameTransactionOnly,
       0x00070003, 3, false},
      {"same transaction, deeper", 1, true, 0, 4, STPFlag::SameTransactionOnly, 0x00070003, 3,
       true},
      {"same transaction, 16-bit depth", 1, true, 0, 4, STPFlag::SameTransactionOnly, 0x00070003,
       0x20003, true},
      {"same transaction, same depth", 1, true, 0, 4, STPFlag::SameTransactionOnly, 0x00070003, 2,
       false},
      {"other number", 1, true, 0, 4, STPFlag::SameTransactionOnly, 0x00070004, 3, false},
      {"other origin", 1, true, 0, 4, STPFlag::SameTransactionOnly, 0x00080003, 3, false},
  };
  for (const Row& r : rows) {
    // Depth and transaction stack are process-wide, so a row has to undo what it set up before the
    // next one starts.
    for (int32_t i = 0; i < r.depth; ++i) STPTransport::incMessageDepth();
    if (r.stack) STPTransport::pushTransaction(0x00070003, 2, 0);
    Header h = request(10);
    // A nonzero requestSequence is enough to count as a reply for canDeliver; the kind stays 15 in
    // the row that uses 9.
    h.requestSequence = r.reqSeq;
    h.localRN = r.localRN;
    h.flags = r.flags;
    h.transactionId = r.tx;
    h.depth = r.msgDepth;
    STPInMessage* m = received(h);
    // EXPECT and not ASSERT: a failing row must still reach the pop and the decrements below, or
    // it would falsify the later rows and tests.
    EXPECT_EQ(f.t->canDeliver(m), r.expected) << r.what;
    delete m;
    if (r.stack) STPTransport::popTransaction();
    for (int32_t i = 0; i < r.depth; ++i) STPTransport::decMessageDepth();
  }
}

namespace {

// A virtual connection's view: take a packet only when the rule allows.
struct RuleListener : Recorder {
  // Has to be set before the first packet arrives, since handleMessage uses it without a check.
  STPTransport* t = nullptr;
  int32_t refused = 0;
  // Returning false makes the transport hold the packet and offer it again later. Refused packets
  // do not reach Recorder, so here seen counts accepted packets, unlike in a plain Recorder.
  bool handleMessage(STPInMessage* m, bool only) override {
    if (!t->canDeliver(m)) {
      ++refused;
      return false;
    }
    return Recorder::handleMessage(m, only);
  }
};

}  // namespace

TEST(TransportDelivery, HeldRequestDeliveredOnFirstPassAfterTheReplyWasTaken) {
  Feeder f;
  RuleListener rec;
  rec.t = f.t;
  f.t->addListener(1, 2, &rec, STPKind::Binary);
  // At message depth 0 canDeliver lets everything through, so without this the request would be
  // accepted at once.
  STPTransport::incMessageDepth();
  Header held = reply(2, 500);
  held.depth = 3;
  f.feed(wellFormed(held, {}));
  Header h = request(3);
  h.flags = STPFlag::AnyDepth;
  h.depth = 3;
  f.feed(wellFormed(h, {}));
  EXPECT_EQ(rec.refused, 1);
  EXPECT_TRUE(rec.seen.empty());
  // Another pass changes nothing while the reply is unclaimed: request and reply share sender 1
  // and depth 3.
  f.t->processInput();
  EXPECT_TRUE(rec.seen.empty());
  delete f.t->takeResponse(500);
  // No new bytes have come in; it is the request still held that counts as input here and tells a
  // caller that another pass is worthwhile.
  EXPECT_TRUE(f.t->hasBufferedInput());
  f.t->processInput();
  EXPECT_EQ(rec.seen.size(), 1u);
  STPTransport::decMessageDepth();
  f.t->removeListener(&rec);
}

namespace {

// Each wait step hands the transport the next chunk of bytes.
class ScriptedWait : public RetryHandler {
 public:
  ScriptedWait(Feeder* f, std::vector<Bytes> steps, std::function<void(int)> after)
      : f_(f), steps_(std::move(steps)), after_(std::move(after)) {}
  // Feeding calls handleRead, so packets are delivered from inside the wait. The hook runs after
  // that with the step number from 0, and it still runs when the script has no bytes left.
  void waitForProgress() override {
    if (step_ < static_cast<int>(steps_.size())) f_->feed(steps_[static_cast<size_t>(step_)]);
    after_(step_++);
  }
  // Ends the wait after ten steps, so a reply that never comes makes the test fail instead of
  // hang.
  bool retryOp() override { return step_ < 10; }

 private:
  Feeder* f_;
  std::vector<Bytes> steps_;
  std::function<void(int)> after_;
  int step_ = 0;
};

}  // namespace

// The request goes from 2 to 1, so the reply's default addresses 1 -> 2 fit it. Step 0 brings a
// request of a foreign transaction, step 1 the awaited reply.
TEST(TransportDelivery, RestrictedWaitHoldsOtherTransactionsUntilTheReply) {
  Feeder f;
  RuleListener rec;
  rec.t = f.t;
  f.t->addListener(1, 2, &rec, STPKind::Binary);
  STPMessage* m =
      f.t->newRequest(2, 1, STPKind::Binary, 9, STPFlag::ReplyWanted | STPFlag::RestrictedWait);
  uint32_t seq = f.t->sendMessage(m, nullptr);
  delete m;
  ASSERT_NE(seq, 0u);
  Header other = request(2);
  other.transactionId = 0x0001FFF0;
  other.depth = 1;
  int32_t restrictedDuringWait = -1;
  // The counter is read after step 0 has been fed, while awaitResponse is still running; before or
  // after the wait it would not show the restriction.
  ScriptedWait wait(&f, {wellFormed(other, {}), wellFormed(reply(3, seq), {})}, [&](int step) {
    if (step == 0) restrictedDuringWait = STPTransport::restrictedWaits();
  });
  STPStatus st;
  STPInMessage* r = f.t->awaitResponse(seq, &wait, nullptr, &st);
  ASSERT_NE(r, nullptr);
  delete r;
  EXPECT_EQ(restrictedDuringWait, 1);
  // The foreign request was offered once and not again when the reply's bytes came in.
  EXPECT_EQ(rec.refused, 1);
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_EQ(STPTransport::restrictedWaits(), 0);
  EXPECT_EQ(STPTransport::getMessageDepth(), 0);
  // The wait is over and the message depth is back at 0, so the held request is now accepted.
  f.t->processInput();
  EXPECT_EQ(rec.seen.size(), 1u);
  f.t->removeListener(&rec);
}

// Needs an empty transaction stack, since inside a handler's context no new number would be drawn.
TEST(TransportDelivery, TransactionNumbersSkipZero) {
  // Numbers advance by one per new transaction outside any handler.
  STPTransactionContext* c = STPTransport::currentOrNewTransaction();
  uint16_t first = c->number;
  ASSERT_NE(first, 0);
  // Makes 0xFFFF - first calls; starting from 5, for example, 65530 calls lead to 0xFFFF. The next
  // number must be 1, because 0 is skipped when the 16 bits wrap.
  for (uint32_t i = first; i < 0xFFFF; ++i) STPTransport::currentOrNewTransaction();
  EXPECT_EQ(STPTransport::currentTransaction()->number, 0xFFFF);
  EXPECT_EQ(STPTransport::currentOrNewTransaction()->number, 1);
  STPTransport::setTransactionOrigin(0x42);
  Feeder f;
  // The request draws the next number, 2. The origin fills the upper 16 bits of the transaction
  // id, giving 0x00420002, and a transaction that starts here has depth 1.
  STPMessage* m = f.t->newRequest(1, 2, STPKind::Binary, 1, 0);
  EXPECT_EQ(m->transactionId, 0x00420002u);
  EXPECT_EQ(m->depth, 1);
  delete m;
  // The origin is process-wide, so it is put back for the tests that follow.
  STPTransport::setTransactionOrigin(0);
}

TEST(TransportDamage, RandomAndMutatedStreamsNeverOverrun) {
  MaxPacket limit(8192);
  testsupport::MessageLog quiet;
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20261214);
  Bytes good;
  for (uint32_t s = 2; s < 40; ++s) {
    Header h = s % 5 == 0 ? reply(s, s - 1) : request(s, static_cast<int32_t>(s));
    Bytes one = wellFormed(h, Bytes(rng() % 300, static_cast<uint8_t>(s)));
    good.insert(good.end(), one.begin(), one.end());
  }
  for (int round = 0; round < 300; ++round) {
    Feeder f;
    Recorder rec;
    f.t->addListener(1, 2, &rec, STPKind::Binary);
    Bytes b;
    // The rounds take turns: pure noise, the good stream with 1 to 8 bytes overwritten, and the
    // same cut at a random place. The damaged good streams get past the header checks more often
    // than noise does.
    if (round % 3 == 0) {
      b.resize(rng() % 20000);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
    } else {
      b = good;
      int flips = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < flips; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      if (round % 3 == 2) b.resize(rng() % b.size());
    }
    size_t at = 0;
    while (at < b.size()) {
      size_t n = 1 + rng() % 4000;
      if (n > b.size() - at) n = b.size() - at;
      // An invalid packet disconnects the transport. Attaching again lets the rest of the stream
      // be read too, starting wherever the chunk happens to begin.
      if (!f.t->isConnected()) f.attach();
      f.feed(b.data() + at, n);
      at += n;
      // The bound on the buffer is what is asserted here: a damaged length word must not make it
      // grow beyond two maximum packets plus three base sizes. What gets delivered is left open.
      EXPECT_LE(f.t->inputCapacity(), 2 * 8192 + STPTransport::kBaseSize * 3);
    }
    f.t->removeListener(&rec);
  }
}
