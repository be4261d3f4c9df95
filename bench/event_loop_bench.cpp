// One turn of the event loop (idle callbacks, timers, a zero-timeout socket
// wait) with 1, 100 and 1000 idle sockets registered.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "util/loop/ut_idle.h"

namespace {

// Stays registered with the notifier from construction to destruction, so the notifier must
// outlive it. It closes no descriptor; the benchmark does that.
class IdleSocket : public SocketListener {
 public:
  IdleSocket(IdleNotifier* n, int fd) : n_(n), fd_(fd) { n_->addSocketListener(this); }
  ~IdleSocket() override { n_->removeSocketListener(this); }
  bool hasSocket() override { return true; }
  int32_t getSocket() override { return fd_; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasPendingWork() override { return false; }
  bool isClosed() override { return false; }
  void handleRead() override {}
  void handleWrite() override {}
  void handlePendingWork() override {}
  void handleClosed() override {}

 private:
  IdleNotifier* n_;
  int fd_;
};

void BM_LoopTurn(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Each listener takes a socket pair: 1000 of them need 2 * 1000 + 64 = 2064 descriptors. A
  // process may raise its soft limit up to the hard one without privilege.
  if (lim.rlim_cur < static_cast<rlim_t>(2 * count + 64)) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  IdleNotifier n(false);
  std::vector<int> fds;
  std::vector<IdleSocket*> listeners;
  for (int i = 0; i < count; ++i) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      state.SkipWithError("socketpair failed (descriptor limit?)");
      // After the error the timed loop runs no turns, and leaving by break still reaches the
      // clean-up below.
      break;
    }
    fds.push_back(sv[0]);
    fds.push_back(sv[1]);
    // The peer sv[1] stays open and silent, so the watched end never becomes readable or sees end
    // of file.
    listeners.push_back(new IdleSocket(&n, sv[0]));
  }
  for (auto _ : state) {
    n.notifyIdle(false);
    n.notifyTimers(false);
    n.notifySocketActivity(0, true, false);
  }
  // Listeners unregister while the notifier is alive and before their descriptors are closed.
  for (IdleSocket* l : listeners) delete l;
  for (int fd : fds) close(fd);
  // Items are sockets, so a turn with 100 listeners counts as 100.
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_LoopTurn)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
