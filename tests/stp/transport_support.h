// Helpers of the transport tests: raw loopback sockets that play the peer
// byte by byte, packets built by hand from the wire layout (eleven
// little-endian words, then the body), an in-process byte feeder, and a
// listener that records what it is offered.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stp/stp_transport.h"

struct STPTransportTestAccess {
  static void setSequence(STPTransport* t, uint32_t s) { t->sequence_ = s; }
};

namespace stptest {

using Bytes = std::vector<uint8_t>;

// The eleven header words of a packet, in wire order.
struct Header {
  int32_t headerLength = 44;
  int32_t bodyLength = 0;
  int32_t localRN = 1;
  int32_t remoteRN = 2;
  uint32_t sequence = 2;
  uint32_t requestSequence = 0;
  int32_t kind = 15;
  int32_t messageId = 1;
  uint32_t flags = 0;
  uint32_t transactionId = 0;
  int32_t depth = 0;
};

// A request 1 -> 2 of kind 15 with sequence 2.
inline Header request_header() { return Header(); }

inline void put_le32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t le32_at(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A packet of h.headerLength bytes of header (words beyond the eleventh
// are 0xEE filler) and the body as given; padded to a multiple of 4 unless
// pad is false. The body length word is h.bodyLength as set.
inline Bytes packet(const Header& h, const Bytes& body, bool pad = true) {
  Bytes b;
  const uint32_t words[11] = {static_cast<uint32_t>(h.headerLength),
                              static_cast<uint32_t>(h.bodyLength),
                              static_cast<uint32_t>(h.localRN),
                              static_cast<uint32_t>(h.remoteRN),
                              h.sequence,
                              h.requestSequence,
                              static_cast<uint32_t>(h.kind),
                              static_cast<uint32_t>(h.messageId),
                              h.flags,
                              h.transactionId,
                              static_cast<uint32_t>(h.depth)};
  int32_t n = h.headerLength / 4;
  for (int32_t i = 0; i < n; ++i) put_le32(&b, i < 11 ? words[i] : 0xEEEEEEEEu);
  b.insert(b.end(), body.begin(), body.end());
  if (pad)
    while (b.size() % 4 != 0) b.push_back(0);
  return b;
}

// A well-formed packet: header of 44 bytes, the body, padding and the
// closing zero word counted in bodyLength.
inline Bytes wellFormed(Header h, const Bytes& payload) {
  Bytes body = payload;
  while (body.size() % 4 != 0) body.push_back(0);
  for (int i = 0; i < 4; ++i) body.push_back(0);
  h.headerLength = 44;
  h.bodyLength = static_cast<int32_t>(body.size());
  return packet(h, body);
}

// --- raw sockets ---

inline int raw_listen(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 8);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

inline int raw_accept(int lfd) { return ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC); }

inline int raw_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

inline void raw_write(int fd, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads until n bytes came, the peer closed, or timeout_ms passed.
inline Bytes raw_read(int fd, size_t n, int timeout_ms = 3000) {
  Bytes b;
  uint8_t buf[65536];
  while (b.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    size_t want = n - b.size() < sizeof buf ? n - b.size() : sizeof buf;
    ssize_t k = ::recv(fd, buf, want, 0);
    if (k <= 0) break;
    b.insert(b.end(), buf, buf + k);
  }
  return b;
}

// A transport connected to a raw socket that the test holds.
struct RawPair {
  STPTransport* t = nullptr;
  int peer = -1;
  int listener = -1;
  int port = 0;
  RawPair() : RawPair(true) {}
  // Without connecting, a test may set options on the listener first and
  // then call connectNow.
  explicit RawPair(bool connect) {
    listener = raw_listen(&port);
    t = new STPTransport(STPTransport::kBaseSize);
    if (connect) connectNow();
  }
  void connectNow() {
    t->connect("127.0.0.1", port);
    peer = raw_accept(listener);
  }
  ~RawPair() {
    if (peer >= 0) ::close(peer);
    ::close(listener);
    t->release();
  }
  // Serves the transport until pred holds or the time passed.
  bool serveUntil(const std::function<bool()>& pred, int timeout_ms = 3000) {
    for (int waited = 0; waited < timeout_ms && !pred(); waited += 10) t->serviceOnce(10);
    return pred();
  }
};

// Feeds bytes to a transport in host-function mode, as an in-process peer
// would: the bytes sit in the peer's output variables until the transport
// pulls them. Its notification does nothing: what the transport sends
// stays in its output.
inline void ignoreNotify(int32_t) {}

struct Feeder {
  int32_t offset = 0;
  int32_t length = 0;
  int32_t capacity = 0;
  uint8_t* data = nullptr;
  Bytes store;
  STPTransport* t;
  Feeder() : t(new STPTransport(STPTransport::kBaseSize)) { attach(); }
  void attach() { t->useHostFunctions(0, &offset, &length, &capacity, &data, ignoreNotify, 0); }
  ~Feeder() { t->release(); }
  void feed(const uint8_t* p, size_t n) {
    store.assign(p, p + n);
    data = store.data();
    offset = 0;
    length = static_cast<int32_t>(n);
    capacity = static_cast<int32_t>(n);
    t->handleRead();
  }
  void feed(const Bytes& b) { feed(b.data(), b.size()); }
};

// Records every packet offered; answers `take`.
class Recorder : public ResponseListener {
 public:
  struct Seen {
    int32_t kind;
    int32_t messageId;
    uint32_t sequence;
    uint32_t requestSequence;
    bool onlyRecipient;
    Bytes body;
  };
  bool take = true;
  std::function<void(STPInMessage*)> onMessage;
  std::vector<Seen> seen;
  bool handleMessage(STPInMessage* m, bool onlyRecipient) override {
    Seen s{m->kind, m->messageId, m->sequence, m->requestSequence, onlyRecipient, {}};
    s.body.assign(m->start + m->headerLength, m->start + m->headerLength + m->bodyLength);
    seen.push_back(s);
    if (onMessage) onMessage(m);
    return take;
  }
  const char* getName() override { return "recorder"; }
  const char* getMessageName(STPInMessage*) override { return nullptr; }
};

}  // namespace stptest
