// Large packets on a socket: read straight into the block the received
// message keeps, written straight from the message being sent, and large
// arrays put into a message without clearing its storage first. Every
// wire byte is checked against packets built by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "stp/stp_retryhandler.h"
#include "stp/stp_transport.h"
#include "support/watchdog.h"
#include "transport_support.h"

using namespace stptest;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Bytes that differ at every offset within a 251-byte period, so a lost,
// doubled or shifted byte shows.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return b;
}

Header requestHeader(uint32_t sequence, int32_t messageId) {
  Header h;
  h.sequence = sequence;
  h.messageId = messageId;
  return h;
}

// Writes b in pieces ending at the given offsets (the last piece runs to
// the end), serving the transport after each until it read everything so
// far, so each piece arrives on its own.
void writeSplit(RawPair* p, const Bytes& b, const std::vector<size_t>& cuts,
                const std::function<int32_t()>& received) {
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(b.size());
  for (size_t end : ends) {
    raw_write(p->peer, Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                             b.begin() + static_cast<std::ptrdiff_t>(end)));
    at = end;
    int64_t want = static_cast<int64_t>(at);
    p->serveUntil([&] { return received() >= want || !p->t->isConnected(); }, 10000);
  }
}

}  // namespace

TEST(TransportBulkRead, LargePacketSplitAtAwkwardPointsArrivesWhole) {
  testsupport::Watchdog dog("large packet reads", 60000);
  // A small request, a large one whose body length is not divisible by 4
  // (padding on the wire carries junk the receiver must not keep), and a
  // small one behind it.
  Bytes small1 = wellFormed(requestHeader(2, 1), {0x11, 0x12});
  Bytes bigBody = pattern(STPTransport::kDirectFrom + 5, 3);
  Header bh = requestHeader(3, 2);
  bh.bodyLength = static_cast<int32_t>(bigBody.size());
  Bytes big = packet(bh, bigBody, false);
  big.insert(big.end(), {0xAB, 0xCD, 0xEF});  // padding to 4
  Bytes small2 = wellFormed(requestHeader(4, 3), {0x21});
  Bytes stream = small1;
  stream.insert(stream.end(), big.begin(), big.end());
  stream.insert(stream.end(), small2.begin(), small2.end());
  const size_t b0 = small1.size();
  const size_t b1 = b0 + big.size();

  const struct {
    const char* what;
    std::vector<size_t> cuts;
  } rows[] = {
      {"in one write", {}},
      {"inside the length words", {b0 + 5}},
      {"right after the header", {b0 + 44}},
      {"one byte into the body, then one short of the end", {b0 + 45, b1 - 1}},
      {"inside the padding", {b0 + 44 + bigBody.size() + 1}},
      {"with the next packet's first bytes", {b0 + 100, b1 + 3}},
      {"in 64 KiB steps", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawPair p;
    Recorder rec;
    std::vector<Bytes> guards;
    p.t->addListener(1, 2, &rec, STPKind::Binary);
    std::vector<size_t> cuts = row.cuts;
    if (std::string(row.what) == "in 64 KiB steps")
      for (size_t at = 65536; at < stream.size(); at += 65536) cuts.push_back(at);
    int64_t delivered = 0;
    rec.onMessage = [&](STPInMessage* m) {
      // A received message keeps four zero bytes behind its data.
      guards.emplace_back(m->capacityEnd, m->capacityEnd + 4);
      delivered += (static_cast<int64_t>(m->headerLength) + m->bodyLength + 3) & ~3;
    };
    writeSplit(&p, stream, cuts,
               [&] { return static_cast<int32_t>(delivered) + p.t->bufferedInput(); });
    ASSERT_TRUE(p.t->isConnected());
    ASSERT_EQ(rec.seen.size(), 3u);
    EXPECT_EQ(rec.seen[0].sequence, 2u);
    EXPECT_EQ(rec.seen[0].body, (Bytes{0x11, 0x12, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rec.seen[1].sequence, 3u);
    EXPECT_EQ(rec.seen[1].messageId, 2);
    EXPECT_TRUE(rec.seen[1].body == bigBody);
    EXPECT_EQ(rec.seen[2].sequence, 4u);
    for (const Bytes& g : guards) EXPECT_EQ(g, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(p.t->bufferedInput(), 0);
    p.t->removeListener(&rec);
  }
}

TEST(TransportBulkRead, LargeReplyIsHeldForItsWaiter) {
  testsupport::Watchdog dog("large reply", 30000);
  RawPair p;
  Header h;
  h.kind = STPKind::Reply;
  h.messageId = -1;
  h.requestSequence = 9;
  Bytes payload = pattern(3 * kMiB, 7);
  std::thread writer([&] { raw_write(p.peer, wellFormed(h, payload)); });
  STPInMessage* r = nullptr;
  p.serveUntil(
      [&] {
        if (r == nullptr) r = p.t->takeResponse(9);
        return r != nullptr;
      },
      20000);
  writer.join();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->bodyLength, static_cast<int32_t>(payload.size() + 4));
  EXPECT_TRUE(Bytes(r->getBody(), r->getBody() + payload.size()) == payload);
  // The closing zero word, then the message's own zero guard.
  EXPECT_EQ(Bytes(r->getBody() + payload.size(), r->getBody() + payload.size() + 8), Bytes(8, 0));
  delete r;
}

TEST(TransportBulkRead, PeerClosingMidBodyEndsTheConnectionAndTheNextOneStartsClean) {
  testsupport::Watchdog dog("close mid-body", 30000);
  RawPair p;
  Recorder rec;
  p.t->addListener(1, 2, &rec, STPKind::Binary);
  Bytes big = wellFormed(requestHeader(2, 1), pattern(2 * kMiB, 1));
  raw_write(p.peer, Bytes(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(kMiB + 44)));
  p.serveUntil([&] { return p.t->bufferedInput() >= static_cast<int32_t>(kMiB + 44); });
  EXPECT_EQ(p.t->bufferedInput(), static_cast<int32_t>(kMiB + 44));
  ::close(p.peer);
  p.peer = -1;
  p.serveUntil([&] { return !p.t->isConnected(); });
  EXPECT_FALSE(p.t->isConnected());
  EXPECT_EQ(p.t->getStatus()->code, 5);
  EXPECT_STREQ(p.t->getStatus()->message, "[handleRead]: peer has closed connection");
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_EQ(p.t->bufferedInput(), 0);

  // Reconnected, the transport frames from the first byte again.
  ASSERT_TRUE(p.t->connect("127.0.0.1", p.port));
  p.peer = raw_accept(p.listener);
  raw_write(p.peer, wellFormed(requestHeader(2, 5), {0x42}));
  p.serveUntil([&] { return !rec.seen.empty(); });
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].messageId, 5);
  p.t->removeListener(&rec);
}

namespace {

// Sends every packet for routing number 9 to one transport.
struct ToNine : STPForwardingResolver {
  STPTransport* to;
  explicit ToNine(STPTransport* t) : to(t) {}
  STPTransport* transportFor(int32_t remoteRN) override { return remoteRN == 9 ? to : nullptr; }
};

}  // namespace

TEST(TransportBulkRead, ResolverInstalledMidBodyStillForwardsThePacket) {
  testsupport::Watchdog dog("forward a large packet", 30000);
  RawPair p;
  Recorder local;
  p.t->addListener(1, 9, &local, STPKind::Binary);
  auto* dst = new STPTransport(STPTransport::kBaseSize);
  ToNine resolver(dst);
  Header h = requestHeader(2, 1);
  h.remoteRN = 9;
  Bytes big = wellFormed(h, pattern(2 * kMiB + 1, 6));
  raw_write(p.peer, Bytes(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(kMiB)));
  p.serveUntil([&] { return p.t->bufferedInput() >= static_cast<int32_t>(kMiB); });
  p.t->setForwardingResolver(&resolver);
  std::thread writer([&] {
    raw_write(p.peer, Bytes(big.begin() + static_cast<std::ptrdiff_t>(kMiB), big.end()));
  });
  p.serveUntil([&] { return dst->pendingOutput() > 0; }, 20000);
  writer.join();
  EXPECT_TRUE(local.seen.empty());
  ASSERT_EQ(dst->pendingOutput(), static_cast<int32_t>(big.size()));
  int32_t *off, *len, *cap;
  uint8_t** data;
  dst->getOutputBuffer(&off, &len, &cap, &data);
  EXPECT_TRUE(Bytes(*data + *off, *data + *off + *len) == big);
  EXPECT_EQ(p.t->bufferedInput(), 0);
  p.t->setForwardingResolver(nullptr);
  p.t->removeListener(&local);
  dst->release();
}

namespace {

// The packet a request 1 -> 2 (kind 15, id 7) with this payload is on the
// wire, built by hand: 44-byte header, payload, zero padding to 4 and the
// closing zero word.
Bytes expectedRequest(uint32_t sequence, const Bytes& payload, uint32_t flags,
                      uint32_t transactionId, int32_t depth) {
  Header h;
  h.sequence = sequence;
  h.messageId = 7;
  h.flags = flags;
  h.transactionId = transactionId;
  h.depth = depth;
  return wellFormed(h, payload);
}

STPMessage* largeRequest(STPTransport* t, const Bytes& payload, uint32_t flags) {
  STPMessage* m = t->newRequest(1, 2, STPKind::Binary, 7, flags);
  m->putArray(payload.data(), static_cast<int32_t>(payload.size()), 1);
  return m;
}

// Fills the message's storage with junk before freeing it, so a transport
// still reading from it would send the junk.
void spoilAndDelete(STPMessage* m) {
  if (m->start != nullptr) std::memset(m->start, 0xEE, static_cast<size_t>(m->writePos - m->start));
  delete m;
}

// A listener on a small receive window: the kernel takes only part of a
// large packet until the test reads.
struct NarrowPair : RawPair {
  NarrowPair() : RawPair(false) {
    int small = 16384;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    connectNow();
  }
};

}  // namespace

TEST(TransportBulkWrite, UnsentRestSurvivesTheMessageAndKeepsItsPlace) {
  testsupport::Watchdog dog("large writes", 60000);
  Bytes payload = pattern(6 * kMiB + 1, 9);
  enum class Send { MessageTimesOut, FlushOnce };
  for (Send how : {Send::MessageTimesOut, Send::FlushOnce}) {
    SCOPED_TRACE(how == Send::MessageTimesOut ? "sendMessage" : "sendAndFlush");
    NarrowPair p;
    STPMessage* m = largeRequest(p.t, payload, STPFlag::OneWay);
    uint32_t tx = m->transactionId;
    int32_t depth = m->depth;
    STPStatus st;
    uint32_t seq = 0;
    if (how == Send::MessageTimesOut) {
      // Nobody reads: the handler gives up with most of the packet unsent.
      TimeoutSTPRetryHandler rh(p.t, 200);
      seq = p.t->sendMessage(m, &rh, &st);
      EXPECT_EQ(seq, 0u);
      EXPECT_EQ(st.code, 7);
      EXPECT_STREQ(st.message, "[sendMessage]: reached timeout while waiting to send message");
    } else {
      seq = p.t->sendAndFlush(m, 1, &st);
      EXPECT_EQ(seq, 2u);
      EXPECT_EQ(st.code, 0);
      // The transport kept the message's storage instead of copying the
      // rest out of it.
      EXPECT_EQ(m->start, nullptr);
      EXPECT_EQ(m->bodyLength, 0);
    }
    EXPECT_EQ(STPTransport::getMessageDepth(), 0);
    EXPECT_TRUE(p.t->isConnected());
    int32_t pending = p.t->pendingOutput();
    EXPECT_GT(pending, 0);
    EXPECT_LT(pending, static_cast<int32_t>(payload.size()) + 52);
    spoilAndDelete(m);

    // A packet queued now goes behind the rest of the large one.
    STPMessage* next = p.t->newRequest(1, 2, STPKind::Binary, 7, STPFlag::OneWay);
    next->putUInt8(0x33);
    uint32_t tx2 = next->transactionId;
    EXPECT_EQ(p.t->enqueueMessage(next), 3u);
    delete next;

    Bytes want = expectedRequest(2, payload, STPFlag::OneWay, tx, depth);
    Bytes second = expectedRequest(3, {0x33}, STPFlag::OneWay, tx2, depth);
    want.insert(want.end(), second.begin(), second.end());
    Bytes got;
    std::thread reader([&] { got = raw_read(p.peer, want.size(), 20000); });
    p.serveUntil([&] { return p.t->pendingOutput() == 0; }, 30000);
    reader.join();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    // Whichever block held the rest, the emptied output is the usual size.
    EXPECT_EQ(p.t->outputCapacity(), 4194432);
  }
}

TEST(TransportBulkWrite, PacketQueuedByAHandlerDuringALargeSendFollowsIt) {
  testsupport::Watchdog dog("queue during a large send", 60000);
  NarrowPair p;
  // A request from the peer, read while the large packet is on its way:
  // the handler answers it at once.
  Recorder rec;
  rec.onMessage = [&](STPInMessage* m) {
    STPMessage* r = p.t->newReply(2, 1, m->sequence, 0);
    r->putUInt8(0x44);
    p.t->enqueueMessage(r);
    delete r;
  };
  p.t->addListener(1, 2, &rec, STPKind::Binary);
  raw_write(p.peer, wellFormed(requestHeader(2, 1), {0x01}));

  Bytes payload = pattern(4 * kMiB, 5);
  STPMessage* m = largeRequest(p.t, payload, STPFlag::OneWay);
  Bytes want = expectedRequest(2, payload, STPFlag::OneWay, m->transactionId, m->depth);
  Header rh;
  rh.localRN = 2;
  rh.remoteRN = 1;
  rh.sequence = 3;
  rh.requestSequence = 2;
  rh.kind = STPKind::Reply;
  rh.messageId = -1;
  // Answered inside the send: in the large request's transaction.
  rh.transactionId = m->transactionId;
  rh.depth = m->depth;
  Bytes reply = wellFormed(rh, {0x44});
  want.insert(want.end(), reply.begin(), reply.end());

  Bytes got;
  std::thread reader([&] {
    // Late enough that the request is handled before the send is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    got = raw_read(p.peer, want.size(), 20000);
  });
  STPStatus st;
  EXPECT_EQ(p.t->sendMessage(m, nullptr, &st), 2u);
  EXPECT_EQ(st.code, 0);
  spoilAndDelete(m);
  p.serveUntil([&] { return p.t->pendingOutput() == 0; }, 20000);
  reader.join();
  ASSERT_EQ(rec.seen.size(), 1u);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  p.t->removeListener(&rec);
}

TEST(TransportBulkWrite, PeerClosingDuringADirectWriteFreesNothingTwice) {
  testsupport::Watchdog dog("close during a large send", 30000);
  NarrowPair p;
  std::thread closer([&] {
    raw_read(p.peer, 256 * 1024);
    ::close(p.peer);
  });
  STPMessage* m = largeRequest(p.t, pattern(8 * kMiB, 2), STPFlag::OneWay);
  STPStatus st;
  EXPECT_EQ(p.t->sendMessage(m, nullptr, &st), 0u);
  closer.join();
  p.peer = -1;
  EXPECT_TRUE(st.code == 1 || st.code == 5) << st.code << " " << st.message;
  EXPECT_FALSE(p.t->isConnected());
  EXPECT_EQ(p.t->pendingOutput(), 0);
  // The message is still the caller's, whole.
  EXPECT_EQ(m->bodyLength, static_cast<int32_t>(8 * kMiB + 4));
  delete m;
}

TEST(MessageLargeArray, BytesAndZeroTailMatchTheSmallArrayLayout) {
  // Each case puts a byte, the large array, then a 32-bit word, and the
  // expected body is built by hand from the element values.
  const struct {
    const char* what;
    int32_t size;
    bool lowFirst;
  } rows[] = {
      {"bytes", 1, false},
      {"16-bit", 2, false},
      {"32-bit", 4, false},
      {"64-bit, high word first", 8, false},
      {"64-bit, extended order", 8, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Just above a mebibyte: large enough to skip the clearing.
    const int32_t count = static_cast<int32_t>(kMiB) / row.size + 1;
    Bytes elements = pattern(static_cast<size_t>(count) * row.size, 4);
    STPMessage m(1, 2, STPKind::Binary, 1, 0, row.lowFirst ? STPFlag::LowWordFirst : 0, 0, 0);
    m.putUInt8(0x99);
    m.putArray(elements.data(), count, row.size);
    m.putUInt32(0xA1B2C3D4);

    Bytes want = {0x99};
    if (row.lowFirst) want.push_back(static_cast<uint8_t>(row.size));
    size_t align = row.size == 1 ? 1 : row.size == 2 ? 2 : 4;
    while ((want.size() + STP_HEADER_LENGTH) % align != 0) want.push_back(0);
    for (size_t i = 0; i < elements.size(); i += static_cast<size_t>(row.size)) {
      if (row.size == 8 && !row.lowFirst) {
        want.insert(want.end(), elements.begin() + static_cast<std::ptrdiff_t>(i + 4),
                    elements.begin() + static_cast<std::ptrdiff_t>(i + 8));
        want.insert(want.end(), elements.begin() + static_cast<std::ptrdiff_t>(i),
                    elements.begin() + static_cast<std::ptrdiff_t>(i + 4));
      } else {
        want.insert(want.end(), elements.begin() + static_cast<std::ptrdiff_t>(i),
                    elements.begin() + static_cast<std::ptrdiff_t>(i + row.size));
      }
    }
    while ((want.size() + STP_HEADER_LENGTH) % 4 != 0) want.push_back(0);
    put_le32(&want, 0xA1B2C3D4);

    Bytes body(m.start + STP_HEADER_LENGTH, m.writePos);
    ASSERT_EQ(body.size(), want.size());
    EXPECT_TRUE(body == want);
    // Everything past the data reads as zero, the guard included.
    size_t tail = static_cast<size_t>(m.capacityEnd - m.writePos) + 4;
    EXPECT_EQ(Bytes(m.writePos, m.writePos + tail), Bytes(tail, 0));
  }
}

TEST(MessageLargeArray, CountedArrayAndTextBytesTakeTheSamePath) {
  Bytes elements = pattern(kMiB + 3, 8);
  STPMessage m(1, 2, STPKind::Binary, 1, 0, 0, 0, 0);
  m.putCountedArray(elements.data(), static_cast<int32_t>(elements.size()), 1);
  Bytes want;
  put_le32(&want, static_cast<uint32_t>(elements.size()));
  want.insert(want.end(), elements.begin(), elements.end());
  EXPECT_TRUE(Bytes(m.start + STP_HEADER_LENGTH, m.writePos) == want);
  size_t tail = static_cast<size_t>(m.capacityEnd - m.writePos) + 4;
  EXPECT_EQ(Bytes(m.writePos, m.writePos + tail), Bytes(tail, 0));

  STPMessage a;
  a.initAscii("bulk");
  int32_t before = a.writeOffset();
  a.asciiAppendBytes(elements.data(), static_cast<int32_t>(elements.size()));
  EXPECT_TRUE(Bytes(a.start + before, a.writePos) == elements);
  // The text stays terminated.
  EXPECT_EQ(Bytes(a.writePos, a.writePos + 4), Bytes(4, 0));
}
