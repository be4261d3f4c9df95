// The event loop's socket and object waits, on real socket pairs, loopback
// TCP connections and event descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/startup/gen_switch.h"
#include "support/child.h"
#include "util/loop/ut_idle.h"
#include "util/loop/ut_retryhandler.h"

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so 299.9 ms reads as 299. The lower bounds in the tests
// therefore sit a little under the timeout they check, such as 280 for a wait of 300.
int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Owns both descriptors, and copying is deleted because a copy would close them a second time.
// Declare a Pair before the Listener that uses it: locals are destroyed in reverse order, so the
// listener leaves the notifier while its descriptor is still open.
struct Pair {
  int a = -1;  // served by the loop
  int b = -1;  // the test's end
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    a = sv[0];
    b = sv[1];
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
};

bool nonblocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A listener whose wishes the test sets, counting its handler calls.
class Listener : public SocketListener {
 public:
  // Registration sits in the constructor body, after the fields have their values, so the notifier
  // gets a fully set up listener. The notifier keeps a pointer to this object and must outlive it.
  Listener(IdleNotifier* n, int fd) : n_(n), fd(fd) { n_->addSocketListener(this); }
  // After leave() this is a second removal of the same listener, so the tests rely on
  // removeSocketListener accepting one that is already gone.
  ~Listener() override { n_->removeSocketListener(this); }
  void leave() { n_->removeSocketListener(this); }

  bool hasSocket() override { return has_socket; }
  int32_t getSocket() override { return fd; }
  bool wantsRead() override { return want_read; }
  bool wantsWrite() override { return want_write; }
  bool wantsOutOfBand() override { return want_oob; }
  bool hasPendingWork() override { return pending; }
  bool isClosed() override { return closed; }
  bool wantsBlockingMode() override { return blocking; }
  void handleRead() override {
    ++reads;
    if (on_read) {
      on_read();
    } else {
      char buf[256];
      // MSG_DONTWAIT keeps the test from hanging when the handler runs with nothing to read. With
      // fd -1 the call fails, data stays as it was and reads still goes up.
      ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) data.append(buf, static_cast<size_t>(got));
    }
  }
  void handleWrite() override { ++writes; }
  void handleOutOfBand() override {
    ++oobs;
    if (on_oob) on_oob();
  }
  void handlePendingWork() override { ++works; }
  void handleClosed() override {
    ++closes;
    if (on_closed) on_closed();
  }

  IdleNotifier* n_;
  int fd;
  bool has_socket = true;
  bool want_read = true;
  bool want_write = false;
  bool want_oob = false;
  bool pending = false;
  bool closed = false;
  bool blocking = false;
  int reads = 0, writes = 0, oobs = 0, works = 0, closes = 0;
  std::string data;
  std::function<void()> on_read, on_oob, on_closed;
};

void send_text(int fd, const char* text) {
  // A failed ASSERT here returns from this helper, not from the calling test. MSG_NOSIGNAL turns a
  // closed peer into an error instead of a SIGPIPE that would end the test process.
  ASSERT_EQ(::send(fd, text, std::strlen(text), MSG_NOSIGNAL),
            static_cast<ssize_t>(std::strlen(text)));
}

TEST(IdleSockets, ListenerWithoutSocketIsServedAtOnce) {
  IdleNotifier n(false);
  Listener l(&n, -1);
  l.has_socket = false;
  l.want_write = true;
  auto t0 = Clock::now();
  // The arguments are the timeout in milliseconds, whether to dispatch handlers, and whether this
  // is a retry wait. Finishing in under 2500 of the 5000 ms shows that the call did not sit out
  // its timeout.
  n.notifySocketActivity(5000, true, false);
  EXPECT_LT(ms_since(t0), 2500);
  EXPECT_EQ(l.reads, 1);
  EXPECT_EQ(l.writes, 1);
}

TEST(IdleSockets, FlagsLeftByAWaitWithoutDispatchAreDeliveredFirstNextTime) {
  IdleNotifier n(false);
  Pair p;
  Listener l(&n, p.a);
  send_text(p.b, "x");
  // This turn notes that the socket is readable but runs no handler, so the byte stays in the
  // socket for the dispatching call below.
  n.notifySocketActivity(100, false, false);
  EXPECT_EQ(l.reads, 0);
  EXPECT_TRUE(n.hasPendingSocketEvents());
  auto t0 = Clock::now();
  n.notifySocketActivity(5000, true, false);
  EXPECT_LT(ms_since(t0), 2500);
  EXPECT_EQ(l.reads, 1);
  EXPECT_EQ(l.data, "x");
}

TEST(IdleSockets, NoDispatchZeroTimeoutReturnsWithoutLookingUnlessAlwaysWait) {
  IdleNotifier n(false);
  Pair p;
  Listener l(&n, p.a);
  send_text(p.b, "x");
  n.notifySocketActivity(0, false, false);
  EXPECT_FALSE(n.hasPendingSocketEvents());
  // The loop switches a socket to non-blocking when it prepares to wait on it, so a socket still
  // in blocking mode shows that this call left it alone.
  EXPECT_FALSE(nonblocking(p.a));  // not even armed
  n.setAlwaysWait(true);
  n.notifySocketActivity(0, false, false);
  EXPECT_TRUE(n.hasPendingSocketEvents());
  EXPECT_EQ(l.reads, 0);
}

TEST(IdleSockets, ListenerRemovingItselfInHandleReadGetsNothingElse) {
  IdleNotifier n(false);
  Pair p1, p2;
  Listener self(&n, p1.a), other(&n, p2.a);
  self.want_write = true;  // writable too
  bool read_done = false;
  self.on_read = [&] {
    read_done = true;
    self.leave();
  };
  // Once the read ran, every other handler of the listener would be due.
  int slots_during = -1;
  // If self has already run, this makes it look pending and closed after it left. A loop that
  // still consulted the removed listener would then raise works or closes, which the sum below
  // would catch.
  other.on_read = [&] {
    self.pending = read_done;
    self.closed = read_done;
    slots_during = n.listenerCount();
  };
  send_text(p1.b, "a");
  send_text(p2.b, "b");
  n.notifySocketActivity(1000, true, false);
  EXPECT_EQ(self.reads, 1);
  EXPECT_EQ(self.writes + self.works + self.closes, 0);
  EXPECT_EQ(other.reads, 1);
  // The cleared slot stays until the outermost iteration ends.
  EXPECT_EQ(slots_during, 2);
  EXPECT_EQ(n.listenerCount(), 1);
}

TEST(IdleSockets, HandlersRunNestedTurnsUnderARetryHandler) {
  IdleNotifier n(false);
  Pair request, reply;
  Listener outer(&n, request.a), inner(&n, reply.a);
  bool nested_done = false;
  int slots_in_nested = -1;
  outer.on_read = [&] {
    char c;
    // Takes the request byte before any nested turn, so request.a is no longer readable while the
    // handler waits for the answer.
    ASSERT_EQ(::recv(request.a, &c, 1, 0), 1);
    // Ask the peer and wait for its answer in place, as a waiter does.
    send_text(reply.b, "answer");
    IdleNotifierRetryHandler h(1005000, 100, &n);
    h.beginOp();
    // Waits once before the first check, because inner can get its data only from a turn run
    // inside waitForProgress. retryOp is asked only while the answer is still missing.
    do {
      h.waitForProgress();
    } while (inner.data.empty() && h.retryOp());
    h.endOp();
    nested_done = !inner.data.empty();
    // A listener added and removed inside the nested turn leaves its slot
    // for the outermost iteration to compact.
    Pair extra;
    {
      Listener temp(&n, extra.a);
      // With no wish to read, temp just joins and leaves; its destructor removes it at the end of
      // this block, before the slots are counted.
      temp.want_read = false;
      n.notifySocketActivity(0, true, true);
    }
    slots_in_nested = n.listenerCount();
  };
  send_text(request.b, "?");
  n.notifySocketActivity(1000, true, false);
  EXPECT_TRUE(nested_done);
  EXPECT_EQ(inner.data, "answer");
  EXPECT_EQ(inner.reads, 1);
  EXPECT_EQ(outer.reads, 1);
  // The three slots are outer, inner and the cleared one of temp. The last is gone once the outer
  // call returns, which leaves 2.
  EXPECT_EQ(slots_in_nested, 3);
  EXPECT_EQ(n.listenerCount(), 2);
}

// A timer that counts its firings.
class CountTimer : public TimerListener {
 public:
  explicit CountTimer(bool retry) : retry_(retry) {}
  void timerFired(int32_t) override { ++fired; }
  bool runsDuringRetry() override { return retry_; }
  int fired = 0;

 private:
  bool retry_;
};

TEST(IdleSockets, WaitEndsAtTheNextTimerThatMayFireInItsMode) {
  IdleNotifier n(false);
  Pair p;
  Listener l(&n, p.a);
  CountTimer soon(false);
  n.addTimer(&soon, 30);
  auto t0 = Clock::now();
  n.notifySocketActivity(1000, true, false);
  int64_t took = ms_since(t0);
  // The timer is due after 30 ms, so about 30 is expected: 20 allows for an early wake-up, and 900
  // still tells it apart from the full 1000 ms timeout.
  EXPECT_GE(took, 20);
  EXPECT_LT(took, 900);

  // In retry mode that timer does not count: the full timeout passes.
  n.removeTimer(&soon);
  // Adding the timer afresh makes it due 30 ms from now, well inside the 300 ms wait, so a loop
  // that wrongly counted it in retry mode would return far too early.
  n.addTimer(&soon, 30);
  t0 = Clock::now();
  n.notifySocketActivity(300, true, true);
  EXPECT_GE(ms_since(t0), 280);
  // CountTimer does not take itself out of the queue in a destructor of its own, so it is removed
  // here while it is still alive.
  n.removeTimer(&soon);
}

TEST(IdleSockets, TwoHundredSocketsAreAllServedInOneTurn) {
  IdleNotifier n(false);
  constexpr int kCount = 200;
  // The notifier holds raw pointers to the listeners, so each is allocated on its own and stays
  // put when the vector grows. The listeners are declared after the pairs and so are destroyed
  // before the descriptors close. The 200 pairs need 400 open descriptors at once.
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 0; i < kCount; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    listeners.push_back(std::make_unique<Listener>(&n, pairs.back()->a));
    send_text(pairs.back()->b, std::to_string(i).c_str());
  }
  n.notifySocketActivity(1000, true, false);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(listeners[static_cast<size_t>(i)]->reads, 1) << i;
    // Each socket carries its own index as text, so a match also shows that an event reached the
    // right listener and not a neighbour.
    EXPECT_EQ(listeners[static_cast<size_t>(i)]->data, std::to_string(i));
  }
}

TEST(IdleSockets, SocketsAreNonBlockingUnlessTheListenerWantsBlockingMode) {
  IdleNotifier n(false);
  Pair p1, p2;
  Listener keeps(&n, p1.a), wants_blocking(&n, p2.a);
  wants_blocking.blocking = true;
  bool blocking_in_handler = false;
  // Samples the mode from inside the handler, since the check after the turn could not tell
  // whether the socket was blocking while the handler ran.
  wants_blocking.on_read = [&] { blocking_in_handler = !nonblocking(p2.a); };
  send_text(p2.b, "x");
  // The starting point for the last check: p1.a begins in blocking mode and receives no data, so
  // waiting on it is enough to change its mode.
  ASSERT_FALSE(nonblocking(p1.a));
  n.notifySocketActivity(1000, true, false);
  EXPECT_EQ(wants_blocking.reads, 1);
  EXPECT_TRUE(blocking_in_handler);
  EXPECT_FALSE(nonblocking(p2.a));
  EXPECT_TRUE(nonblocking(p1.a));
}

TEST(IdleSockets, LoopbackTcpAcceptDataUrgentByteAndClose) {
  IdleNotifier n(false);
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  socklen_t len = sizeof addr;
  // The port was left at zero, so bind picked a free one. This call writes it back into addr,
  // which the client then uses to connect.
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  Listener acceptor(&n, server);
  std::unique_ptr<Listener> conn;
  bool eof = false;
  acceptor.on_read = [&] {
    int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    conn = std::make_unique<Listener>(&n, fd);  // joins during the dispatch
    conn->want_oob = true;
    conn->on_oob = [&] {
      char c = 0;
      // The urgent byte is kept apart from the normal stream and needs MSG_OOB to be read. The
      // brackets mark in data that it came this way.
      EXPECT_EQ(::recv(conn->fd, &c, 1, MSG_OOB), 1);
      conn->data += '[';
      conn->data += c;
      conn->data += ']';
    };
    conn->on_read = [&] {
      char buf[64];
      ssize_t got = ::recv(conn->fd, buf, sizeof buf, 0);
      if (got > 0) {
        conn->data.append(buf, static_cast<size_t>(got));
      } else if (got == 0) {
        eof = true;
        // A socket at end of file stays readable, so the listener leaves to stop further read
        // events. conn must not be reset here, because that would destroy the std::function that
        // is running.
        conn->leave();
      }
    };
  };

  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection through the listen backlog, so this blocking connect
  // returns before accept has run, and one thread can play both sides.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Delivery may take several turns, so each step is retried up to 50 times at 100 ms, which
  // bounds a failing step to about 5 seconds.
  for (int i = 0; i < 50 && !conn; ++i) n.notifySocketActivity(100, true, false);
  ASSERT_TRUE(conn);

  send_text(client, "hello");
  // All of "hello" must have arrived before the urgent byte is sent, or the order in the expected
  // "hello[!]" would not be certain.
  for (int i = 0; i < 50 && conn->data != "hello"; ++i) n.notifySocketActivity(100, true, false);
  ASSERT_EQ(::send(client, "!", 1, MSG_OOB | MSG_NOSIGNAL), 1);
  for (int i = 0; i < 50 && conn->oobs == 0; ++i) n.notifySocketActivity(100, true, false);
  EXPECT_EQ(conn->oobs, 1);
  ::close(client);
  for (int i = 0; i < 50 && !eof; ++i) n.notifySocketActivity(100, true, false);
  EXPECT_TRUE(eof);
  EXPECT_EQ(conn->data, "hello[!]");
  EXPECT_EQ(n.listenerCount(), 1);
  ::close(conn->fd);
  ::close(server);
}

TEST(IdleSockets, ADescriptorThatIsNotOpenIsReportedOnceAndClosesItsListener) {
  IdleNotifier n(false);
  testsupport::CaptureFd err(2);
  // Duplicating and closing yields a number that is valid in form but not open. The capture is set
  // up first so that its own descriptors cannot take that number.
  int fd = ::dup(2);
  ASSERT_GE(fd, 0);
  ::close(fd);  // nothing below opens a descriptor that could take its number
  Listener l(&n, fd);
  n.notifySocketActivity(200, true, false);
  EXPECT_EQ(l.closes, 1);
  auto t0 = Clock::now();
  n.notifySocketActivity(200, true, false);
  n.notifySocketActivity(200, true, false);
  // Two waits of 200 ms should take about 400, while a loop that kept waking for the bad
  // descriptor would return almost at once.
  EXPECT_GE(ms_since(t0), 350);  // waited: no spinning on it
  EXPECT_EQ(l.closes, 1);
  // The exact match covers all three waits, so a second report of the same descriptor would fail
  // here.
  EXPECT_EQ(err.take(), std::string("Wait failed: ") + std::strerror(EBADF) + "\n");
}

// An empty handler is needed: the default action of SIGALRM would end the process, and an ignored
// signal would not interrupt the wait.
void on_alarm(int) {}

TEST(IdleSockets, ASignalDoesNotCutTheWaitShortNorCountAsFailure) {
  IdleNotifier n(false);
  Pair p;
  Listener l(&n, p.a);
  struct sigaction sa {
  }, old{};
  sa.sa_handler = on_alarm;  // no SA_RESTART: poll() sees EINTR
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
  itimerval it{};
  // The interval part stays zero, so the alarm goes off once, 30 ms into the 300 ms wait. About
  // 270 ms must then still be waited out.
  it.it_value.tv_usec = 30000;
  testsupport::CaptureFd err(2);
  ASSERT_EQ(::setitimer(ITIMER_REAL, &it, nullptr), 0);
  auto t0 = Clock::now();
  n.notifySocketActivity(300, true, false);
  EXPECT_GE(ms_since(t0), 280);
  ::sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(l.reads, 0);
}

// An event descriptor as a waitable object.
class Event : public ObjectListener {
 public:
  Event(IdleNotifier* n) : n_(n), fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    n_->addObjectListener(this);
  }
  ~Event() override {
    n_->removeObjectListener(this);
    ::close(fd);
  }
  bool isWaiting() override { return true; }
  int32_t getHandle() override { return fd; }
  void handleSignaled() override {
    uint64_t v;
    // Reading resets the event counter to zero, so the descriptor stops being ready. Without this
    // the next turn would find it signalled again.
    EXPECT_EQ(::read(fd, &v, sizeof v), 8);
    ++signalled;
  }
  void signal() {
    uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), 8);
  }
  IdleNotifier* n_;
  int fd;
  int signalled = 0;
};

struct StarvationCase {
  uint8_t fix;               // the switch "FixSocketActivityStarvation"
  int delivered_first_call;  // handleSignaled calls after the first turn
};

class IdleObjects : public ::testing::TestWithParam<StarvationCase> {};

TEST_P(IdleObjects, SignalledObjectIsFlaggedAndDelivered) {
  GSwitch* fix = GSwitch_Find("FixSocketActivityStarvation");
  ASSERT_NE(fix, nullptr);
  // The switch outlives this test, so its value is saved here and put back at the end. The checks
  // in between are EXPECTs, which do not return early and skip the restore.
  uint8_t saved = fix->value;
  GSwitch_Set(fix, GetParam().fix);
  IdleNotifier n(false);
  // The object left unsignalled is registered first, so a loop that credited the event to the
  // wrong entry would show up in first.signalled.
  Event first(&n), second(&n);
  second.signal();
  n.notifySocketActivity(1000, true, false);
  EXPECT_EQ(first.signalled, 0);
  EXPECT_EQ(second.signalled, GetParam().delivered_first_call);
  // With the switch at 1 the count goes from 0 to 1 in this call, even with a zero timeout. With 0
  // it was already 1 and must stay there, since the handler emptied the descriptor.
  n.notifySocketActivity(0, true, false);
  EXPECT_EQ(first.signalled, 0);
  EXPECT_EQ(second.signalled, 1);
  GSwitch_Set(fix, saved);
}

// With the fix on, object events never end a call early, so what a wait
// flags is delivered at the start of the next call.
INSTANTIATE_TEST_SUITE_P(Switch, IdleObjects,
                         ::testing::Values(StarvationCase{1, 0}, StarvationCase{0, 1}));

}  // namespace
