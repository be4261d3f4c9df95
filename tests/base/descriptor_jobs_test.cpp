// The platform seam's one rule per job, under a stream of signals that
// interrupt the system calls: a wait on descriptors goes on for the time
// that is left (in each of its shapes), a single write that a signal
// interrupts before it moved a byte is retried, and a write of everything
// continues after a short write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_child.h"
#include "platform/plat_file.h"
#include "platform/plat_io.h"
#include "platform/plat_poll.h"
#include "platform/plat_proc.h"
#include "platform/plat_rawfile.h"

namespace {

std::atomic<int32_t> g_alarms{0};
// Signals after which the handler stops the timer, so that a wait that
// starts over at each signal still ends (and fails) instead of hanging.
constexpr int32_t kAlarmLimit = 400;

void set_interval_us(int64_t us) {
  itimerval t{};
  t.it_interval.tv_usec = static_cast<suseconds_t>(us);
  t.it_value.tv_usec = static_cast<suseconds_t>(us);
  ::setitimer(ITIMER_REAL, &t, nullptr);
}

void on_alarm(int) {
  if (g_alarms.fetch_add(1) + 1 >= kAlarmLimit) set_interval_us(0);
}

// SIGALRM every few milliseconds, without SA_RESTART: each one ends a
// blocked poll or write with EINTR.
class SignalStorm : public ::testing::Test {
 protected:
  void SetUp() override {
    g_alarms = 0;
    struct sigaction sa{};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &saved_), 0);
  }
  void TearDown() override {
    set_interval_us(0);
    ::sigaction(SIGALRM, &saved_, nullptr);
  }
  static void start(int64_t us) { set_interval_us(us); }

  struct sigaction saved_{};
};

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    ::close(r);
    ::close(w);
  }
};

int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A reader that signals never reach, so that they interrupt the test's
// own thread.
std::thread quiet_thread(std::function<void()> body) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  std::thread t(std::move(body));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

struct WaitShape {
  const char* name;
  // Waits up to ms for the read end to become readable; what the wait returns.
  std::function<int(int fd, int32_t ms)> wait;
};

const WaitShape kWaits[] = {
    {"poll_wait",
     [](int fd, int32_t ms) {
       plat::PollEntry e{fd, plat::POLL_READ, 0};
       int32_t error = 0;
       return static_cast<int>(plat::poll_wait(&e, 1, ms, &error));
     }},
    {"poll_items",
     [](int fd, int32_t ms) {
       plat::PollItem item{fd, false, false};
       return plat::poll_items(&item, 1, ms);
     }},
    {"wait_readable",
     [](int fd, int32_t ms) { return plat::wait_readable(&fd, 1, static_cast<uint32_t>(ms)); }},
};

TEST_F(SignalStorm, AnInterruptedWaitKeepsItsDeadline) {
  for (const WaitShape& shape : kWaits) {
    SCOPED_TRACE(shape.name);
    Pipe p;
    g_alarms = 0;
    start(2000);
    auto begin = std::chrono::steady_clock::now();
    int r = shape.wait(p.r, 150);
    int64_t took = ms_since(begin);
    set_interval_us(0);
    EXPECT_EQ(r, 0) << "a signal ended the wait";
    EXPECT_GT(g_alarms.load(), 5) << "the signals did not arrive during the wait";
    // Not early (a signal does not end it), and not started over at each
    // signal (that one would run until the signals stop, 400 of them later).
    EXPECT_GE(took, 140);
    EXPECT_LT(took, 600);
  }
}

TEST_F(SignalStorm, AWaitStillSeesReadiness) {
  for (const WaitShape& shape : kWaits) {
    SCOPED_TRACE(shape.name);
    Pipe p;
    start(2000);
    std::thread writer = quiet_thread([&p] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_EQ(::write(p.w, "x", 1), 1);
    });
    EXPECT_EQ(shape.wait(p.r, 5000), 1);
    set_interval_us(0);
    writer.join();
  }
}

struct WriteShape {
  const char* name;
  std::function<int64_t(int fd, const void* buf, size_t n)> write;
};

const WriteShape kSingleWrites[] = {
    {"write_fd", [](int fd, const void* b, size_t n) { return plat::write_fd(fd, b, n); }},
    {"write_some",
     [](int fd, const void* b, size_t n) {
       return plat::write_some(fd, b, static_cast<int64_t>(n));
     }},
    {"write_fd_once",
     [](int fd, const void* b, size_t n) { return plat::write_fd_once(fd, b, n); }},
};

// A full pipe: the next write blocks until the reader makes room, and a
// signal meanwhile ends it before it moved a byte.
TEST_F(SignalStorm, AnInterruptedSingleWriteIsRetried) {
  for (const WriteShape& shape : kSingleWrites) {
    SCOPED_TRACE(shape.name);
    Pipe p;
    ASSERT_TRUE(plat::set_nonblocking(p.w, true));
    std::vector<char> fill(65536, 'f');
    int64_t filled = 0;
    for (ssize_t n; (n = ::write(p.w, fill.data(), fill.size())) > 0;) filled += n;
    ASSERT_TRUE(plat::set_nonblocking(p.w, false));
    g_alarms = 0;
    start(2000);
    std::atomic<int64_t> drained{0};
    std::thread reader = quiet_thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      std::vector<char> buf(static_cast<size_t>(filled) + 1);
      int64_t got = 0;
      while (got < filled + 1) {
        ssize_t n = ::read(p.r, buf.data(), buf.size());
        if (n <= 0) break;
        got += n;
      }
      drained = got;
    });
    EXPECT_EQ(shape.write(p.w, "z", 1), 1);
    EXPECT_GT(g_alarms.load(), 3) << "the signals did not arrive during the write";
    set_interval_us(0);
    reader.join();
    EXPECT_EQ(drained.load(), filled + 1);
  }
}

// A socket with a small send buffer and a slow reader: a blocked write of
// many bytes that a signal interrupts returns the bytes it moved so far.
TEST_F(SignalStorm, AShortWriteIsContinued) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int small = 4096;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::vector<uint8_t> got;
  std::thread reader = quiet_thread([&] {
    uint8_t buf[3000];
    for (;;) {
      ssize_t n = ::read(fds[1], buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
      if (got.size() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  g_alarms = 0;
  start(1000);
  EXPECT_TRUE(plat::write_all(fds[0], data.data(), data.size()));
  set_interval_us(0);
  EXPECT_GT(g_alarms.load(), 0) << "the signals did not arrive during the write";
  ::close(fds[0]);
  reader.join();
  ::close(fds[1]);
  EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
}

}  // namespace
