// STP transport throughput against a peer in a child process, beside the
// same exchanges over raw sockets between the same kind of two processes:
//   BM_StpPipelined64   64 small requests outstanding on one connection
//   BM_StpSyncPairs     one request, wait for its reply, repeat
//   BM_RawPingPong      the same 48-byte exchange over a plain socket
//   BM_StpBulk64MiB     a 64 MiB message each way
//   BM_RawBulk64MiB     the same bytes streamed over a plain socket
// The child is forked before the parent makes any STP object, so the two
// never share STP state.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "stp/stp_transport.h"

namespace {

constexpr int32_t kBenchRN = 1;
constexpr int32_t kPeerRN = 2;
constexpr int64_t kBulk = 64 * 1024 * 1024;

int listenAny(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool readAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The STP peer: echoes the body of every request from the bench. A
// batching peer only queues its replies, so the replies to one read leave
// in one write of the next service step; otherwise each reply is flushed
// at once, as the dispatcher of a virtual connection does.
class Echo : public ResponseListener {
 public:
  Echo(STPTransport* t, bool batch) : t_(t), batch_(batch) {}
  bool handleMessage(STPInMessage* m, bool) override {
    STPMessage* r = t_->newReply(kPeerRN, kBenchRN, m->sequence, 0);
    int32_t n = m->bodyLength >= 4 ? m->bodyLength - 4 : 0;
    r->putArray(m->start + m->headerLength, n, 1);
    if (batch_)
      t_->enqueueMessage(r);
    else
      t_->sendAndFlush(r, 2);
    delete r;
    return true;
  }
  const char* getName() override { return "echo"; }
  const char* getMessageName(STPInMessage*) override { return nullptr; }

 private:
  STPTransport* t_;
  bool batch_;
};

[[noreturn]] void stpPeer(int port, bool batch) {
  auto* t = new STPTransport(STPTransport::kBaseSize);
  if (t->connect("127.0.0.1", port)) {
    Echo echo(t, batch);
    t->addListener(kBenchRN, kPeerRN, &echo, STPKind::Binary);
    while (t->isConnected()) t->serviceOnce(1000);
    t->removeListener(&echo);
  }
  t->release();
  ::_exit(0);
}

// The raw peer: echoes fixed-size chunks of `unit` bytes.
[[noreturn]] void rawPeer(int port, size_t unit) {
  int fd = connectTo(port);
  std::vector<uint8_t> buf(unit);
  while (readAll(fd, buf.data(), unit) && writeAll(fd, buf.data(), unit)) {
  }
  ::close(fd);
  ::_exit(0);
}

// A forked peer and the bench's end of its connection.
struct Peer {
  pid_t pid = -1;
  int fd = -1;
  // stp: an STP echo peer (batching its replies when batch), else a raw
  // echo of `unit`-byte chunks.
  Peer(bool stp, size_t unit, bool batch = false) {
    int port = 0;
    int lfd = listenAny(&port);
    // Freed blocks kept by an earlier run would be shared copy-on-write
    // with the child, and the first write to each page in either process
    // would measure the kernel's copies instead of the transport.
    malloc_trim(0);
    pid = ::fork();
    if (pid == 0) {
      ::close(lfd);
      if (stp) stpPeer(port, batch);
      rawPeer(port, unit);
    }
    fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(lfd);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Peer() {
    if (fd >= 0) ::close(fd);
    int s = 0;
    ::waitpid(pid, &s, 0);
  }
};

STPTransport* adopt(Peer* peer) {
  auto* t = new STPTransport(STPTransport::kBaseSize);
  // The transport owns the socket from here.
  t->bindFD(peer->fd);
  peer->fd = -1;
  // Non-blocking as every transport socket.
  int fl = ::fcntl(t->getSocket(), F_GETFL);
  ::fcntl(t->getSocket(), F_SETFL, fl | O_NONBLOCK);
  return t;
}

// Large blocks from the heap, kept after they are freed: on this kind of
// virtual machine the first touch of a fresh page costs tens of
// microseconds, which would measure the kernel's page faults instead of
// the transport. Set in both bulk benchmarks (and inherited by the peer).
void keepFreedMemory() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT32_MAX);
}

uint32_t sendRequest(STPTransport* t, const uint8_t* body, int32_t n) {
  STPMessage* m = t->newRequest(kBenchRN, kPeerRN, STPKind::Binary, 1, STPFlag::ReplyWanted);
  m->putArray(body, n, 1);
  uint32_t seq = t->enqueueMessage(m);
  delete m;
  return seq;
}

void BM_StpPipelined64(benchmark::State& state) {
  Peer peer(true, 0, true);
  STPTransport* t = adopt(&peer);
  uint8_t body[4] = {1, 2, 3, 4};
  uint32_t seqs[64];
  for (auto _ : state) {
    for (uint32_t& s : seqs) s = sendRequest(t, body, 4);
    int got = 0;
    while (got < 64 && t->isConnected()) {
      t->serviceOnce(1000);
      while (got < 64) {
        STPInMessage* r = t->takeResponse(seqs[got]);
        if (r == nullptr) break;
        delete r;
        ++got;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 64);
  t->release();
}
BENCHMARK(BM_StpPipelined64)->UseRealTime()->MinTime(2.0);

void BM_StpSyncPairs(benchmark::State& state) {
  Peer peer(true, 0);
  STPTransport* t = adopt(&peer);
  uint8_t body[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    STPMessage* m = t->newRequest(kBenchRN, kPeerRN, STPKind::Binary, 1, STPFlag::ReplyWanted);
    m->putArray(body, 4, 1);
    uint32_t seq = t->sendMessage(m, nullptr);
    delete m;
    delete t->awaitResponse(seq, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
  t->release();
}
BENCHMARK(BM_StpSyncPairs)->UseRealTime()->MinTime(2.0);

void BM_RawPingPong(benchmark::State& state) {
  // The size of a request with a 4-byte body.
  constexpr size_t kUnit = 52;
  Peer peer(false, kUnit);
  uint8_t buf[kUnit] = {};
  for (auto _ : state) {
    writeAll(peer.fd, buf, kUnit);
    readAll(peer.fd, buf, kUnit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPingPong)->UseRealTime()->MinTime(2.0);

bool bulkExchange(STPTransport* t, const std::vector<uint8_t>& body) {
  STPMessage* m = t->newRequest(kBenchRN, kPeerRN, STPKind::Binary, 1, STPFlag::ReplyWanted);
  m->putArray(body.data(), static_cast<int32_t>(kBulk), 1);
  uint32_t seq = t->sendMessage(m, nullptr);
  delete m;
  STPInMessage* r = t->awaitResponse(seq, nullptr, nullptr);
  bool ok = r != nullptr && r->bodyLength >= kBulk;
  delete r;
  return ok;
}

void BM_StpBulk64MiB(benchmark::State& state) {
  keepFreedMemory();
  Peer peer(true, 0);
  STPTransport* t = adopt(&peer);
  std::vector<uint8_t> body(kBulk, 0x5A);
  bulkExchange(t, body);  // warm-up: the heap grows to its working size
  for (auto _ : state)
    if (!bulkExchange(t, body)) state.SkipWithError("no echo");
  state.SetBytesProcessed(state.iterations() * 2 * kBulk);
  t->release();
}
BENCHMARK(BM_StpBulk64MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RawBulk64MiB(benchmark::State& state) {
  // The same exchange: all bytes one way, then all of them back.
  keepFreedMemory();
  Peer peer(false, kBulk);
  std::vector<uint8_t> out(kBulk, 0x5A), in(kBulk);
  writeAll(peer.fd, out.data(), kBulk);  // warm-up, as above
  readAll(peer.fd, in.data(), kBulk);
  for (auto _ : state) {
    writeAll(peer.fd, out.data(), kBulk);
    if (!readAll(peer.fd, in.data(), kBulk)) state.SkipWithError("no echo");
  }
  state.SetBytesProcessed(state.iterations() * 2 * kBulk);
}
BENCHMARK(BM_RawBulk64MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
