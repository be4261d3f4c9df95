// The checker link's listeners over real loopback sockets, served by the
// process's event loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/service/vantrel_listeners.h"
#include "platform/plat_socket.h"
#include "support/message_log.h"
#include "support/watchdog.h"
#include "util/loop/ut_idle.h"

namespace {

// A blocking client socket connected to 127.0.0.1:port.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void turn() { getIdleNotifier()->notifySocketActivity(20, true, false); }

// Turns the loop until done holds; false after about two seconds.
bool turn_until(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) turn();
  return done();
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Whether the peer of fd still has the connection open (nothing to read
// and no end of stream).
bool still_open(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class CheckerListenerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : clients_) ::close(fd);
    // Let the listeners see the closes, so none outlives the test.
    turn_until([] { return demux_checker_listener == nullptr; });
  }
  int client(uint16_t port) {
    int fd = connect_to(port);
    if (fd >= 0) clients_.push_back(fd);
    return fd;
  }
  testsupport::Watchdog watchdog_{"checker listener test", 30000};
  std::vector<int> clients_;
};

TEST_F(CheckerListenerTest, EachStartGivesAFurtherLoopbackPortAndBothAccept) {
  uint16_t first = startCheckerListener();
  uint16_t second = startCheckerListener();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);

  for (uint16_t port : {first, second}) {
    CheckerSocketListener* before = demux_checker_listener;
    int fd = client(port);
    ASSERT_GE(fd, 0) << port;
    ASSERT_TRUE(turn_until([&] { return demux_checker_listener != before; }));
    // The accepted socket is this client's peer, on the loopback interface.
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len), 0);
    sockaddr_in theirs{};
    len = sizeof theirs;
    ASSERT_EQ(::getpeername(demux_checker_listener->getSocket(),
                            reinterpret_cast<sockaddr*>(&theirs), &len),
              0);
    EXPECT_EQ(mine.sin_port, theirs.sin_port);
    EXPECT_EQ(ntohl(theirs.sin_addr.s_addr), INADDR_LOOPBACK);
  }
}

TEST_F(CheckerListenerTest, AnIdleCheckerStaysConnectedAndItsCloseRemovesTheListener) {
  int fd = client(startCheckerListener());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(turn_until([] { return demux_checker_listener != nullptr; }));
  for (int i = 0; i < 10; ++i) turn();
  EXPECT_NE(demux_checker_listener, nullptr);
  EXPECT_TRUE(still_open(fd));

  ::close(fd);
  clients_.clear();
  EXPECT_TRUE(turn_until([] { return demux_checker_listener == nullptr; }));
}

TEST_F(CheckerListenerTest, WhatArrivesIsHeldUpToOneMebibyte) {
  struct Case {
    size_t sent;
    size_t held;
  };
  // 100 KiB make the 16 KiB buffer grow; beyond 1 MiB the rest is dropped.
  for (Case c : {Case{100 * 1024, 100 * 1024}, Case{1536 * 1024, 1024 * 1024}}) {
    SCOPED_TRACE(c.sent);
    int fd = client(startCheckerListener());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(turn_until([] { return demux_checker_listener != nullptr; }));
    CheckerSocketListener* data = demux_checker_listener;
    std::vector<uint8_t> bytes = pattern(c.sent);
    // The send may fill the socket buffers: serve the loop beside it.
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) at += static_cast<size_t>(n);
      turn();
    }
    ASSERT_TRUE(turn_until([&] {
      return static_cast<size_t>(data->inputPending()) == c.held && still_open(fd);
    })) << data->inputPending();
    for (int i = 0; i < 5; ++i) turn();
    ASSERT_EQ(static_cast<size_t>(data->inputPending()), c.held);
    EXPECT_EQ(std::memcmp(data->inputBytes(), bytes.data(), c.held), 0);
    EXPECT_GT(data->inputCapacity(), CheckerSocketListener::kInputGrowthStep);
    EXPECT_LE(data->inputCapacity(), 2 * CheckerSocketListener::kHeldLimit +
                                         CheckerSocketListener::kInputGrowthStep * 2);
    EXPECT_TRUE(still_open(fd));
    ::close(fd);
    clients_.clear();
    ASSERT_TRUE(turn_until([] { return demux_checker_listener == nullptr; }));
  }
}

// Whether the program's end of fd's connection is gone (end of stream or
// a reset).
bool closed_by_peer(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Checkers that hold little, the newest included, stay while others flood
// far beyond the bound: the connections holding the most are closed.
TEST_F(CheckerListenerTest, BeyondTheTotalBoundThoseHoldingTheMostAreClosed) {
  const uint16_t port = startCheckerListener();
  int early = client(port);
  ASSERT_GE(early, 0);
  ASSERT_TRUE(turn_until([] { return demux_checker_listener != nullptr; }));
  CheckerSocketListener* held = demux_checker_listener;
  std::vector<uint8_t> bytes = pattern(100 * 1024);
  ASSERT_EQ(::send(early, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(turn_until([&] { return held->inputPending() == 100 * 1024; }));

  // Twelve that each send more than one connection holds: together far
  // beyond the bound. Then the newest, which sends nothing.
  std::vector<int> many;
  for (int i = 0; i < 12; ++i) {
    int fd = client(port);
    ASSERT_GE(fd, 0);
    many.push_back(fd);
    turn();
  }
  int newest = client(port);
  ASSERT_GE(newest, 0);
  ASSERT_TRUE(turn_until([&] { return demux_checker_listener != held; }));
  std::vector<uint8_t> flood = pattern(1536 * 1024);
  std::vector<size_t> sent(many.size(), 0);
  for (int round = 0; round < 2000; ++round) {
    bool more = false;
    for (size_t k = 0; k < many.size(); ++k) {
      if (sent[k] >= flood.size()) continue;
      ssize_t n = ::send(many[k], flood.data() + sent[k], flood.size() - sent[k],
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent[k] += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent[k] = flood.size();
      more = more || sent[k] < flood.size();
    }
    turn();
    if (!more) break;
  }
  for (int i = 0; i < 20; ++i) turn();

  EXPECT_LE(CheckerSocketListener::totalHeld(), CheckerSocketListener::kTotalLimit);
  EXPECT_TRUE(still_open(early));
  EXPECT_EQ(held->inputPending(), 100 * 1024);
  EXPECT_EQ(std::memcmp(held->inputBytes(), bytes.data(), bytes.size()), 0);
  EXPECT_TRUE(still_open(newest));
  size_t closed = 0;
  for (int fd : many) closed += closed_by_peer(fd) ? 1 : 0;
  EXPECT_GT(closed, 0u);
  EXPECT_LT(closed, many.size());
}

// An idle checker holds no buffer: many of them all stay.
TEST_F(CheckerListenerTest, ManyIdleCheckersAllStayOpen) {
  const uint16_t port = startCheckerListener();
  std::vector<int> idle;
  for (int i = 0; i < 110; ++i) {
    int fd = client(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    turn();
  }
  for (int i = 0; i < 20; ++i) turn();
  EXPECT_EQ(CheckerSocketListener::totalHeld(), 0);
  for (int fd : idle) EXPECT_TRUE(still_open(fd));
}

TEST(ListenSocketTest, OpensOnLoopbackWithAChosenPort) {
  int32_t socket = -1;
  uint16_t port = 0;
  const char* error = nullptr;
  ASSERT_TRUE(openListenSocket(&socket, &port, &error, true));
  EXPECT_NE(port, 0);
  char address[32];
  ASSERT_TRUE(plat::sock_local_address(socket, address, sizeof address));
  EXPECT_STREQ(address, "127.0.0.1");
  int fd = connect_to(port);
  EXPECT_GE(fd, 0);
  ::close(fd);
  int32_t e = 0;
  plat::sock_close(socket, &e);
}

TEST(ListenSocketTest, AFailedAcceptIsReportedAndTheListenerCarriesOn) {
  // A socket that is not listening cannot accept.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  auto* listener = new CheckerConnectionSocketListener(fd, 1);
  testsupport::MessageLog log;
  listener->acceptConnection();
  ASSERT_EQ(log.size(), 1u) << log.joined();
  EXPECT_EQ(log.messages()[0].level, GEN_LEVEL_WITH_ERRNO + GEN_LEVEL_ERROR);
  EXPECT_EQ(log.messages()[0].text, "Failed to accept feeder connection");
  EXPECT_EQ(demux_checker_listener, nullptr);
  delete listener;
}

// A data listener whose output the test fills, to see it sent.
class OutputListener : public FeederSocketListener {
 public:
  OutputListener(int32_t socket, bool* gone)
      : FeederSocketListener(socket, 128, 0x4000, 0x4000), gone_(gone) {}
  ~OutputListener() override { *gone_ = true; }
  void queue(const std::vector<uint8_t>& bytes) {
    std::memcpy(outBuffer_ + outStart_ + outPending_, bytes.data(), bytes.size());
    outPending_ += static_cast<int32_t>(bytes.size());
  }
  int32_t pendingOutput() const { return outPending_; }

 private:
  bool* gone_;
};

TEST(FeederSocketListenerTest, SendsPendingOutputAndDropsAConnectionThatFails) {
  testsupport::Watchdog watchdog("feeder output test", 30000);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  bool gone = false;
  auto* listener = new OutputListener(pair[0], &gone);
  EXPECT_FALSE(listener->wantsWrite());
  EXPECT_FALSE(listener->sendPending());

  std::vector<uint8_t> bytes = pattern(4000);
  listener->queue(bytes);
  EXPECT_TRUE(listener->wantsWrite());
  ASSERT_TRUE(turn_until([&] { return listener->pendingOutput() == 0; }));
  EXPECT_FALSE(listener->wantsWrite());
  std::vector<uint8_t> got(bytes.size());
  ASSERT_EQ(::recv(pair[1], got.data(), got.size(), MSG_WAITALL),
            static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, bytes);

  // The peer is gone: the next send fails and the listener goes with it.
  ::close(pair[1]);
  listener->queue(pattern(10));
  EXPECT_FALSE(listener->sendPending());
  EXPECT_TRUE(gone);
}

}  // namespace
