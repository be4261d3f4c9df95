#include "util/loop/ut_idle.h"

#include <cerrno>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/gen_switch.h"
#include "platform/plat_poll.h"
#include "platform/plat_socket.h"
#include "util/loop/ut_qxrlog.h"
#include "util/loop/ut_time.h"

GSWITCH_DECLARE(gsw_FixSocketActivityStarvation, "FixSocketActivityStarvation", 1);
// Declared for the switch file and the environment; the poll-based wait
// flags every signalled descriptor, whatever its position, without asking.
GSWITCH_DECLARE(gsw_FixNotifySocketActivityObjectSignal, "FixNotifySocketActivityObjectSignal", 1);

namespace {

IdleNotifier* g_global_notifier = nullptr;
bool g_global_destroyed = false;

constexpr const char kNoNotifier[] = "Unable to get IdleNotifier in AlarmHandler.\n";

// Room on the stack for the idle snapshot; larger sets go to the heap.
constexpr int32_t kIdleSnapshot = 16;

}  // namespace

IdleNotifier* getIdleNotifier() {
  if (g_global_destroyed) return nullptr;
  if (g_global_notifier == nullptr) new IdleNotifier(true);
  return g_global_notifier;
}

IdleNotifier::IdleNotifier(bool global) {
  timer_head_ = TimerEntry{nullptr, nullptr, 0, 0, 0};
  timer_tail_ = &timer_head_;
  if (global) {
    ASSERT(!global || g_global_notifier == nullptr, "!global || globalNotifier == 0", __FILE__,
           __LINE__, 0);
    g_global_notifier = this;
  }
}

IdleNotifier::PollScratch::~PollScratch() {
  gen_free_hook(entries);
  gen_free_hook(owners);
  gen_free_hook(blocking);
}

// Grows the arrays to hold n entries (at least one, so they are never null).
void IdleNotifier::PollScratch::reserve(int32_t n) {
  if (n < 1) n = 1;
  if (n <= capacity) return;
  int32_t grown = capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2;
  if (grown < n) grown = n;
  gen_free_hook(entries);
  gen_free_hook(owners);
  gen_free_hook(blocking);
  entries = static_cast<plat::PollEntry*>(
      gen_alloc_hook(static_cast<uint64_t>(grown), sizeof(plat::PollEntry)));
  owners = static_cast<int32_t*>(gen_alloc_hook(static_cast<uint64_t>(grown), sizeof(int32_t)));
  blocking = static_cast<int32_t*>(gen_alloc_hook(static_cast<uint64_t>(grown), sizeof(int32_t)));
  capacity = grown;
}

IdleNotifier::~IdleNotifier() {
  if (this == g_global_notifier) g_global_destroyed = true;
  for (TimerEntry* e = timer_head_.next; e != nullptr;) {
    TimerEntry* next = e->next;
    delete e;
    e = next;
  }
  timer_head_.next = nullptr;
  timer_tail_ = &timer_head_;
}

// --- idlers ---

void IdleNotifier::addIdler(Idler* idler) { idlers_.insertUnique({idler}); }

void IdleNotifier::removeIdler(Idler* idler) { idlers_.eraseKey(idler); }

void IdleNotifier::notifyIdle(bool restricted) {
  static LogSpamSite site("void IdleNotifier::notifyIdle(bool)",
                          "Stats__void IdleNotifier::notifyIdle(bool)", 25, 100);
  LogScope scope("void IdleNotifier::notifyIdle(bool)", site.shouldLog());
  if (idlers_.empty()) return;

  // A snapshot: callbacks may add and remove idlers while we walk it.
  int32_t len = static_cast<int32_t>(idlers_.size());
  Idler* local[kIdleSnapshot];
  Idler** snapshot =
      len < kIdleSnapshot
          ? local
          : static_cast<Idler**>(gen_alloc_hook(static_cast<uint64_t>(len), sizeof(Idler*)));
  int32_t i = 0;
  for (auto p = idlers_.first(); p != idlers_.end(); p = SplayMap<Idler*>::next(p)) {
    ASSERT(i < len, "i < len", __FILE__, __LINE__, 0);
    snapshot[i++] = SplayMap<Idler*>::key(p);
  }
  for (int32_t k = 0; k < i; ++k) {
    Idler* idler = snapshot[k];
    if (idlers_.find(idler) == nullptr) continue;
    if (restricted && !idler->runsWhenRestricted()) continue;
    idler->idle(this);
  }
  if (snapshot != local) gen_free_hook(snapshot);
}

// --- timers ---

// Before the first entry due later than the new one, both measured from
// now: equal due ticks keep their insertion order, and the order holds
// across the tick's wrap.
void IdleNotifier::insertTimer(TimerEntry* entry, int32_t now) {
  int32_t until = ut_tick_diff(entry->due, now);
  TimerEntry* prev = &timer_head_;
  while (prev->next != nullptr && !(until < ut_tick_diff(prev->next->due, now))) prev = prev->next;
  entry->next = prev->next;
  prev->next = entry;
  if (entry->next == nullptr) timer_tail_ = entry;
}

void IdleNotifier::addTimer(TimerListener* listener, int32_t ms) {
  int32_t now = ut_tick_count();
  auto* e = new TimerEntry{listener, nullptr, ms, ut_tick_add(now, ms), ++timer_serial_};
  insertTimer(e, now);
  listener->setNotifier(this);
}

bool IdleNotifier::removeTimer(TimerListener* listener) {
  bool found = false;
  TimerEntry* prev = &timer_head_;
  while (prev->next != nullptr) {
    TimerEntry* e = prev->next;
    if (e->listener == listener) {
      prev->next = e->next;
      delete e;
      found = true;
    } else {
      prev = e;
    }
  }
  timer_tail_ = prev;
  return found;
}

int32_t IdleNotifier::getTimerInterval(TimerListener* listener) {
  for (TimerEntry* e = timer_head_.next; e != nullptr; e = e->next)
    if (e->listener == listener) return e->interval;
  return -1;
}

bool IdleNotifier::restartTimer(TimerListener* listener, int32_t ms) {
  if (!removeTimer(listener)) return false;
  addTimer(listener, ms);
  return true;
}

// The first entry that may fire in this mode, with the entry before it.
IdleNotifier::TimerEntry* IdleNotifier::firstTimer(bool inRetry, TimerEntry** prev) {
  TimerEntry* before = &timer_head_;
  for (TimerEntry* e = timer_head_.next; e != nullptr; before = e, e = e->next) {
    if (!inRetry || e->listener->runsDuringRetry()) {
      if (prev != nullptr) *prev = before;
      return e;
    }
  }
  return nullptr;
}

bool IdleNotifier::timerQueued(const TimerEntry* entry, uint64_t serial) const {
  for (const TimerEntry* e = timer_head_.next; e != nullptr; e = e->next)
    if (e == entry && e->serial == serial) return true;
  return false;
}

int32_t IdleNotifier::msUntilNextTimer(bool inRetry) {
  TimerEntry* e = firstTimer(inRetry, nullptr);
  if (e == nullptr) return -1;
  int32_t left = ut_tick_diff(e->due, ut_tick_count());
  return left < 0 ? 0 : left;
}

void IdleNotifier::notifyTimers(bool inRetry) {
  static LogSpamSite site("void IdleNotifier::notifyTimers(bool)",
                          "Stats__void IdleNotifier::notifyTimers(bool)", 25, 100);
  LogScope scope("void IdleNotifier::notifyTimers(bool)", site.shouldLog());
  if (timer_head_.next == nullptr) return;
  int32_t now = ut_tick_count();

  // Take out every due entry (the queue is sorted), then queue each again
  // before any callback runs, so that callbacks see a consistent queue.
  struct Taken {
    TimerEntry* entry;
    uint64_t serial;
  };
  Taken local[kIdleSnapshot];
  Taken* taken = local;
  int32_t count = 0;
  int32_t capacity = kIdleSnapshot;
  for (;;) {
    TimerEntry* prev = nullptr;
    TimerEntry* e = firstTimer(inRetry, &prev);
    if (e == nullptr || ut_tick_diff(now, e->due) < 0) break;
    prev->next = e->next;
    if (timer_tail_ == e) timer_tail_ = prev;
    if (count == capacity) {
      capacity *= 2;
      auto* grown =
          static_cast<Taken*>(gen_alloc_hook(static_cast<uint64_t>(capacity), sizeof(Taken)));
      std::memcpy(grown, taken, static_cast<size_t>(count) * sizeof(Taken));
      if (taken != local) gen_free_hook(taken);
      taken = grown;
    }
    taken[count++] = {e, e->serial};
  }
  for (int32_t i = 0; i < count; ++i) {
    TimerEntry* e = taken[i].entry;
    e->due = ut_tick_add(now, e->interval);
    insertTimer(e, now);
  }
  // An earlier callback may have removed a later entry; the serial keeps a
  // new entry that reuses its memory from being taken for it.
  for (int32_t i = 0; i < count; ++i)
    if (timerQueued(taken[i].entry, taken[i].serial)) taken[i].entry->listener->timerFired(now);
  if (taken != local) gen_free_hook(taken);
}

int32_t IdleNotifier::listenerCount() {
  int32_t timers = 0;
  for (TimerEntry* e = timer_head_.next; e != nullptr; e = e->next) ++timers;
  return static_cast<int32_t>(idlers_.size()) + sockets_.length + timers;
}

// --- alarms ---

AlarmHandler::AlarmHandler(int32_t ms) {
  IdleNotifier* notifier = getIdleNotifier();
  if (notifier == nullptr) ERROR_EXIT(1, kNoNotifier);
  notifier->addTimer(this, ms);
}

AlarmHandler::~AlarmHandler() {
  if (fired_) return;
  IdleNotifier* notifier = getIdleNotifier();
  if (notifier == nullptr) ERROR_EXIT(1, kNoNotifier);
  notifier->removeTimer(this);
}

void AlarmHandler::timerFired(int32_t) {
  fired_ = true;
  IdleNotifier* notifier = getIdleNotifier();
  if (notifier == nullptr) ERROR_EXIT(1, kNoNotifier);
  notifier->removeTimer(this);
  alarm();
  delete this;
}

void AlarmHandler::restart() {
  if (fired_) return;
  IdleNotifier* notifier = getIdleNotifier();
  if (notifier == nullptr) ERROR_EXIT(1, kNoNotifier);
  int32_t interval = notifier->getTimerInterval(this);
  notifier->removeTimer(this);
  notifier->addTimer(this, interval);
}

// --- sockets and objects ---

void IdleNotifier::addSocketListener(SocketListener* listener) { sockets_.add(listener); }

void IdleNotifier::removeSocketListener(SocketListener* listener) { sockets_.remove(listener); }

void IdleNotifier::addObjectListener(ObjectListener* listener) { objects_.add(listener); }

void IdleNotifier::removeObjectListener(ObjectListener* listener) { objects_.remove(listener); }

bool IdleNotifier::hasPendingSocketEvents() {
  for (int32_t i = 0; i < sockets_.length; ++i) {
    SocketSlot& s = sockets_.slots[i];
    if (s.listener == nullptr) continue;
    if (s.read || s.write || s.oob || s.closed) return true;
    if (s.listener->hasPendingWork() || s.listener->isClosed()) return true;
  }
  return false;
}

bool IdleNotifier::hasPendingSocketWork() {
  for (int32_t i = 0; i < sockets_.length; ++i) {
    SocketListener* l = sockets_.slots[i].listener;
    if (l != nullptr && l->hasPendingWork()) return true;
  }
  return false;
}

bool IdleNotifier::dispatchSocketEvents() {
  bool ran = false;
  sockets_.acquire();
  // Slots are indexed afresh after every handler: a handler may grow the
  // table (moving it) or clear slots, its own included.
  for (int32_t i = 0; i < sockets_.length; ++i) {
    SocketListener* l = sockets_.slots[i].listener;
    if (l == nullptr) continue;
    if (sockets_.slots[i].read) {
      sockets_.slots[i].read = 0;
      l->handleRead();
      ran = true;
      if (sockets_.slots[i].listener == nullptr) continue;
    }
    if (sockets_.slots[i].oob) {
      sockets_.slots[i].oob = 0;
      l->handleOutOfBand();
      ran = true;
      if (sockets_.slots[i].listener == nullptr) continue;
    }
    if (sockets_.slots[i].write) {
      sockets_.slots[i].write = 0;
      l->handleWrite();
      ran = true;
      if (sockets_.slots[i].listener == nullptr) continue;
    }
    if (l->hasPendingWork()) {
      l->handlePendingWork();
      ran = true;
      if (sockets_.slots[i].listener == nullptr) continue;
    }
    bool lost = sockets_.slots[i].closed != 0;
    sockets_.slots[i].closed = 0;
    if (lost || l->isClosed()) {
      l->handleClosed();
      ran = true;
    }
  }
  sockets_.release();
  if (GSwitch_IsOn(&gsw_FixSocketActivityStarvation)) return ran;
  return dispatchObjectEvents() || ran;
}

bool IdleNotifier::dispatchObjectEvents() {
  bool ran = false;
  objects_.acquire();
  for (int32_t i = 0; i < objects_.length; ++i) {
    ObjectListener* l = objects_.slots[i].listener;
    if (l == nullptr || !objects_.slots[i].signalled) continue;
    objects_.slots[i].signalled = 0;
    l->handleSignaled();
    ran = true;
  }
  objects_.release();
  return ran;
}

// A descriptor that is not open is reported once (while the slot keeps
// naming that same descriptor) and left out of the wait, so that it can
// neither make every wait fail nor make the loop spin. True the first
// time.
bool IdleNotifier::reportBadDescriptor(int32_t* bad_fd, int32_t fd, int32_t error) {
  if (*bad_fd == fd) return false;
  *bad_fd = fd;
  gen_fprintf(stderr, "Wait failed: %s\n", std::strerror(error));
  return true;
}

void IdleNotifier::notifySocketActivity(int32_t ms, bool dispatch, bool inRetry) {
  static LogSpamSite site("void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
                          "Stats__void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
                          25, 100);
  LogScope scope("void IdleNotifier::notifySocketActivity(signed int, bool, bool)",
                 site.shouldLog());

  if (dispatch) {
    if (dispatchSocketEvents()) return;
    if (GSwitch_IsOn(&gsw_FixSocketActivityStarvation) && dispatchObjectEvents()) ms = 0;
  } else if (hasPendingSocketEvents()) {
    ms = 0;
  }
  if (ms > 0) {
    int32_t t = msUntilNextTimer(inRetry);
    if (t >= 0 && t < ms) ms = t;
  }
  if (!dispatch && ms <= 0 && !always_wait_) return;

  sockets_.acquire();
  objects_.acquire();
  bool ready = false;

  // One poll entry per armed socket and waiting object; owners[] tells the
  // two apart (slot index, objects negative - 1). The arrays live across
  // turns; a wait nested inside a listener's callback gets its own.
  PollScratch nested;
  PollScratch& scratch = scratch_busy_ ? nested : scratch_;
  bool owns_scratch = !scratch_busy_;
  scratch_busy_ = true;
  scratch.reserve(sockets_.length + objects_.length);
  plat::PollEntry* entries = scratch.entries;
  int32_t* owners = scratch.owners;
  int32_t* blocking = scratch.blocking;
  int32_t n = 0;
  int32_t n_blocking = 0;

  // Arm the sockets: every one the loop watches is non-blocking while it
  // waits; a listener without a socket is ready at once for what it wants.
  int32_t socket_count = sockets_.length;
  for (int32_t i = 0; i < socket_count; ++i) {
    SocketListener* l = sockets_.slots[i].listener;
    if (l == nullptr) continue;
    bool has = l->hasSocket();
    uint16_t want = 0;
    // What a listener with a socket waits for joins the poll; without one
    // it is ready at once.
    auto arm = [&](bool wanted, uint16_t bit, uint8_t& flag) {
      if (!wanted) return;
      if (has) {
        want |= bit;
      } else {
        flag = 1;
        ms = 0;
        ready = true;
      }
    };
    arm(l->wantsWrite(), plat::POLL_WRITE, sockets_.slots[i].write);
    arm(l->wantsOutOfBand(), plat::POLL_PRIORITY, sockets_.slots[i].oob);
    arm(l->wantsRead(), plat::POLL_READ, sockets_.slots[i].read);
    if (l->hasPendingWork()) {
      ms = 0;
      ready = true;
    }
    if (want == 0) continue;
    int32_t fd = l->getSocket();
    if (fd < 0) continue;
    int32_t error = 0;
    if (!plat::set_blocking(fd, false, &error)) {
      if (reportBadDescriptor(&sockets_.slots[i].bad_fd, fd, error)) {
        sockets_.slots[i].closed = 1;
        ms = 0;
        ready = true;
      }
      continue;
    }
    sockets_.slots[i].bad_fd = -1;
    if (l->wantsBlockingMode()) blocking[n_blocking++] = fd;
    entries[n] = {fd, want, 0};
    owners[n] = i;
    ++n;
  }

  // Objects that wait join the same poll.
  int32_t object_count = objects_.length;
  for (int32_t i = 0; i < object_count; ++i) {
    ObjectListener* l = objects_.slots[i].listener;
    if (l == nullptr || !l->isWaiting()) continue;
    int32_t fd = l->getHandle();
    if (fd < 0) continue;
    if (fd == objects_.slots[i].bad_fd && !plat::descriptor_open(fd)) continue;
    entries[n] = {fd, plat::POLL_READ, 0};
    owners[n] = -1 - i;
    ++n;
  }

  int32_t error = 0;
  int32_t rc = plat::poll_wait(entries, n, ms, &error);

  for (int32_t k = 0; k < n_blocking; ++k) {
    int32_t ignored = 0;
    plat::set_blocking(blocking[k], true, &ignored);
  }

  if (rc < 0) {
    // As a failed select() would: the flags stay as they were.
    gen_fprintf(stderr, "Wait failed: %s\n", std::strerror(error));
  } else if (rc > 0) {
    for (int32_t k = 0; k < n; ++k) {
      uint16_t got = entries[k].got;
      if (got == 0) continue;
      if (owners[k] < 0) {
        ObjectSlot& o = objects_.slots[-1 - owners[k]];
        if (got & plat::POLL_INVALID) {
          reportBadDescriptor(&o.bad_fd, entries[k].fd, EBADF);
          continue;
        }
        o.bad_fd = -1;
        o.signalled = 1;
        ready = true;
        continue;
      }
      SocketSlot& s = sockets_.slots[owners[k]];
      if (got & plat::POLL_INVALID) {
        if (reportBadDescriptor(&s.bad_fd, entries[k].fd, EBADF)) {
          s.closed = 1;
          ready = true;
        }
        continue;
      }
      // Readiness as select() reports it: an error or hang-up makes a
      // socket readable (the read then tells what happened), an error also
      // writable.
      uint16_t want = entries[k].want;
      if ((want & plat::POLL_READ) &&
          (got & (plat::POLL_READ | plat::POLL_HANGUP | plat::POLL_ERROR))) {
        s.read = 1;
        ready = true;
      }
      if ((want & plat::POLL_PRIORITY) && (got & plat::POLL_PRIORITY)) {
        s.oob = 1;
        ready = true;
      }
      if ((want & plat::POLL_WRITE) && (got & (plat::POLL_WRITE | plat::POLL_ERROR))) {
        s.write = 1;
        ready = true;
      }
    }
  }
  if (owns_scratch) scratch_busy_ = false;

  objects_.release();
  if (dispatch && ready) dispatchSocketEvents();
  sockets_.release();
}
