// The process's one event loop. It has no driver of its own: a caller runs
// one turn as
//   notifyIdle(false); notifyTimers(inRetry); notifySocketActivity(ms, true, inRetry);
// and every blocking wait of the program runs such turns in place. Any
// callback may add or remove idlers, timers and listeners, itself included,
// and may run nested turns; the tables survive that through snapshots, busy
// counts with deferred compaction, and a membership test before each call.
//
// Sockets and waitable objects are descriptors: one turn waits in a single
// poll() over all of them.
#pragma once
#include <cstdint>

#include "base/memory/indgen.h"
#include "util/loop/ut_deleteable.h"
#include "util/containers/ut_splay.h"

namespace plat {
struct PollEntry;
}

class IdleNotifier;

// An idle callback, run once per turn.
class Idler {
 public:
  virtual void idle(IdleNotifier* notifier) = 0;
  // Whether a restricted notifyIdle may call it.
  virtual bool runsWhenRestricted() = 0;

 protected:
  ~Idler() = default;
};

// A periodic timer: once queued it fires every interval until removed.
class TimerListener {
 public:
  TimerListener() = default;
  TimerListener(const TimerListener&) = delete;
  TimerListener& operator=(const TimerListener&) = delete;
  // Does not dequeue: the owner removes its timer before deleting it.
  virtual ~TimerListener() = default;
  // now: the tick at which the notifyTimers call began.
  virtual void timerFired(int32_t now) = 0;
  // Whether the timer fires, and bounds waits, during retry waits.
  virtual bool runsDuringRetry() { return true; }

  void setNotifier(IdleNotifier* notifier) { notifier_ = notifier; }
  IdleNotifier* getNotifier() const { return notifier_; }

 private:
  IdleNotifier* notifier_ = nullptr;
};

// A one-shot timer on the global notifier; must live on the heap: after
// alarm() it deletes itself. Never fires during retry waits.
class AlarmHandler : public TimerListener {
 public:
  explicit AlarmHandler(int32_t ms);
  ~AlarmHandler() override;
  void timerFired(int32_t now) final;
  bool runsDuringRetry() override { return false; }
  virtual void alarm() = 0;
  // Queues it again with its current interval, unless it fired.
  void restart();

 private:
  bool fired_ = false;
};

// One socket served by the loop. A concrete listener adds itself to the
// global notifier in its constructor and, while getIdleNotifier answers
// non-null, removes itself in its destructor.
class SocketListener {
 public:
  SocketListener() = default;
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;
  virtual ~SocketListener() = default;
  // False: no socket at the moment; every event it wants counts as ready.
  virtual bool hasSocket() = 0;
  virtual int32_t getSocket() = 0;
  virtual bool wantsRead() = 0;  // reading or accepting
  virtual bool wantsWrite() = 0;
  virtual bool wantsOutOfBand() { return false; }
  // Buffered work that needs no waiting.
  virtual bool hasPendingWork() = 0;
  virtual bool isClosed() = 0;
  // True: the socket is back in blocking mode whenever the loop is not
  // waiting on it.
  virtual bool wantsBlockingMode() { return false; }
  virtual void handleRead() = 0;
  virtual void handleWrite() = 0;
  virtual void handleOutOfBand() {}
  virtual void handlePendingWork() = 0;
  // The connection is gone; also called once when the loop finds that the
  // socket's descriptor is no longer open.
  virtual void handleClosed() = 0;
};

// A waitable descriptor (an event or process descriptor) served by the
// loop; it counts as signalled while it is readable, so handleSignaled
// consumes the signal where the descriptor keeps it.
class ObjectListener : public DeleteAble {
 public:
  ObjectListener() : value_(0xffffffffu) {}
  explicit ObjectListener(uint64_t value) : value_(value) {}
  virtual bool isWaiting() = 0;  // whether its descriptor joins the next wait
  virtual int32_t getHandle() = 0;
  virtual void handleSignaled() = 0;
  uint64_t value() const { return value_; }

 private:
  uint64_t value_;  // the owner's; the loop does not read it
};

// Slots of the socket and object tables. While an iteration runs (busy >
// 0) removal only clears slots, so every running iteration's indexes stay
// valid; the outermost release compacts, moving the last slot into each
// cleared one.
template <typename Slot>
struct UTSlotTable {
  Slot* slots = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  int32_t busy = 0;

  UTSlotTable() = default;
  UTSlotTable(const UTSlotTable&) = delete;
  UTSlotTable& operator=(const UTSlotTable&) = delete;
  ~UTSlotTable() { gen_free_hook(slots); }

  void acquire() { ++busy; }
  void release() {
    if (--busy == 0) compact();
  }
  template <typename L>
  void add(L* listener) {
    acquire();
    clearAll(listener);
    if (length == capacity) {
      int32_t grown = capacity > 0 ? capacity * 2 : 16;
      slots =
          static_cast<Slot*>(gen_realloc_array(slots, static_cast<uint64_t>(grown), sizeof(Slot)));
      capacity = grown;
    }
    slots[length] = Slot{};
    slots[length].listener = listener;
    ++length;
    release();
  }
  template <typename L>
  void remove(L* listener) {
    acquire();
    clearAll(listener);
    release();
  }

 private:
  template <typename L>
  void clearAll(L* listener) {
    for (int32_t i = 0; i < length; ++i)
      if (slots[i].listener == listener) slots[i] = Slot{};
  }
  void compact() {
    int32_t i = 0;
    while (i < length) {
      if (slots[i].listener != nullptr) {
        ++i;
        continue;
      }
      slots[i] = slots[length - 1];
      --length;
    }
  }
};

class IdleNotifier : public DeleteAble {
 public:
  // With global true it becomes the process's notifier (there may be only
  // one).
  explicit IdleNotifier(bool global);
  ~IdleNotifier() override;

  void addIdler(Idler* idler);
  void removeIdler(Idler* idler);
  void notifyIdle(bool restricted);

  // Queues the listener due at now + ms.
  void addTimer(TimerListener* listener, int32_t ms);
  // Removes every entry of the listener; true when there was one.
  bool removeTimer(TimerListener* listener);
  // Interval of the listener's first entry; -1 when not queued.
  int32_t getTimerInterval(TimerListener* listener);
  bool restartTimer(TimerListener* listener, int32_t ms);
  void notifyTimers(bool inRetry);
  // Milliseconds until the next timer that may fire in this mode: -1 when
  // there is none, 0 when it is overdue.
  int32_t msUntilNextTimer(bool inRetry);

  int32_t listenerCount();

  void addSocketListener(SocketListener* listener);
  void removeSocketListener(SocketListener* listener);
  void addObjectListener(ObjectListener* listener);
  void removeObjectListener(ObjectListener* listener);

  // One wait for sockets and objects: no longer than ms (negative: no
  // limit) nor past the next timer that may fire in this mode, and no wait
  // at all while events are pending.
  void notifySocketActivity(int32_t ms, bool dispatch, bool inRetry);
  bool dispatchSocketEvents();
  bool dispatchObjectEvents();
  bool hasPendingSocketEvents();
  bool hasPendingSocketWork();
  // Waits (or at least polls) even when nothing is to be dispatched and
  // the timeout is zero.
  void setAlwaysWait(bool on) { always_wait_ = on; }

 private:
  struct TimerEntry {
    TimerListener* listener;
    TimerEntry* next;
    int32_t interval;
    int32_t due;
    uint64_t serial;  // identity of the entry, never reused
  };
  struct SocketSlot {
    SocketListener* listener = nullptr;
    uint8_t read = 0;
    uint8_t write = 0;
    uint8_t oob = 0;
    uint8_t closed = 0;   // its descriptor was found not open
    int32_t bad_fd = -1;  // the descriptor reported as not open
  };
  struct ObjectSlot {
    ObjectListener* listener = nullptr;
    uint8_t signalled = 0;
    int32_t bad_fd = -1;
  };

  void insertTimer(TimerEntry* entry, int32_t now);
  TimerEntry* firstTimer(bool inRetry, TimerEntry** prev);
  bool timerQueued(const TimerEntry* entry, uint64_t serial) const;
  bool reportBadDescriptor(int32_t* bad_fd, int32_t fd, int32_t error);

  // Poll arrays reused from one wait to the next.
  struct PollScratch {
    plat::PollEntry* entries = nullptr;
    int32_t* owners = nullptr;
    int32_t* blocking = nullptr;
    int32_t capacity = 0;
    PollScratch() = default;
    PollScratch(const PollScratch&) = delete;
    PollScratch& operator=(const PollScratch&) = delete;
    ~PollScratch();
    void reserve(int32_t n);
  };

  SplayMap<Idler*> idlers_;
  UTSlotTable<SocketSlot> sockets_;
  PollScratch scratch_;
  bool scratch_busy_ = false;
  TimerEntry timer_head_;  // sentinel
  TimerEntry* timer_tail_;
  uint64_t timer_serial_ = 0;
  bool always_wait_ = false;
  UTSlotTable<ObjectSlot> objects_;
};

// The process's notifier, created on first use; null for good once it has
// been destroyed.
IdleNotifier* getIdleNotifier();
