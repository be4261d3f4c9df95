// The pluggable service event loop.
#include "services/svc_eventloop.h"

#include <algorithm>

#include "services/servicerouter_proxy.h"
#include "util/loop/ut_idle.h"
#include "util/loop/ut_time.h"

namespace {

// Drives a plugin's main loop: each pass runs actions and callbacks, serves idle work, timers and
// sockets, and then polls the exit conditions. Agreement does not end the loop by itself; it makes
// run() ask the router for a disconnect, and the loop ends once the client is gone or dead.
// Conditions registered process-wide are copied when a loop is constructed, whereas shared actions
// are looked up afresh in each pass. The process-wide lists are allocated once and never freed, so
// static objects destroyed late can still unregister.
std::vector<ExitCondition*>& globalConditions() {
  static auto* list = new std::vector<ExitCondition*>();
  return *list;
}

std::vector<LoopAction*>& globalActions() {
  static auto* list = new std::vector<LoopAction*>();
  return *list;
}

// The latest object made default wins. When it is destroyed the default becomes null; an earlier
// one does not come back.
SleepTime* g_defaultSleepTime = nullptr;

// Unlinks the first entry with that identity.
template <class T>
bool removeFirst(std::vector<T>* list, T item) {
  auto it = std::find(list->begin(), list->end(), item);
  if (it == list->end()) return false;
  list->erase(it);
  return true;
}

}  // namespace

ExitCondition::ExitCondition(bool registerGlobally) {
  if (registerGlobally) globalConditions().push_back(this);
}

// Runs for unregistered conditions too, where the search finds nothing. A loop that already holds
// this pointer keeps it, so call removeExitCondition on that loop first.
ExitCondition::~ExitCondition() { removeFirst(&globalConditions(), this); }

LoopAction::LoopAction(bool registerGlobally) : registered_(registerGlobally) {
  if (registered_) globalActions().push_back(this);
}

LoopAction::~LoopAction() {
  if (registered_) removeFirst(&globalActions(), this);
}

SleepTime::SleepTime(bool makeDefault) {
  if (makeDefault) g_defaultSleepTime = this;
}

SleepTime::~SleepTime() {
  if (g_defaultSleepTime == this) g_defaultSleepTime = nullptr;
}

bool SleepTime::isDefault() const { return g_defaultSleepTime == this; }

SleepTime* SleepTime::getDefault() { return g_defaultSleepTime; }

// ---------------------------------------------------------------------------

Svc_EventLoop::Svc_EventLoop() : exitConditions_(globalConditions()) {}

// Objects are told before callbacks run, each group in the order added. The loop does not own the
// objects, and they must still exist here.
Svc_EventLoop::~Svc_EventLoop() {
  for (Svc_ShutdownObject* o : shutdownObjects_) o->loopDestroyed();
  for (ShutdownCallback c : shutdownCallbacks_) c();
}

bool Svc_EventLoop::run() {
  bool disconnectRequested = false;
  // Unsigned tick arithmetic: the count may wrap.
  uint32_t deadline = 0;
  for (;;) {
    ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
    if (proxy == nullptr || !proxy->isAlive()) break;
    runOnce();
    if (shouldExit()) {
      // A pass may have ended the client.
      proxy = ServiceRouter_Proxy::globalIfAny();
      if (proxy == nullptr) break;
      uint32_t now = static_cast<uint32_t>(ut_tick_count());
      // The signed difference survives a wrap. Asked at tick 4294967280, the deadline wraps to
      // 29984; at tick 4294967290 the difference is -29990, so nothing is sent, and at 29985 it is
      // 1, so the request is repeated.
      if (!disconnectRequested || static_cast<int32_t>(now - deadline) > 0) {
        proxy->disconnectFromRouter(nullptr);
        deadline = now + static_cast<uint32_t>(kDisconnectRepeatMs);
        disconnectRequested = true;
      }
    } else {
      // A withdrawn agreement clears the mark, so the next one sends its request at once instead
      // of waiting out the old deadline.
      disconnectRequested = false;
    }
  }
  return true;
}

// A refusal does not stop the poll, because a later condition may still force the exit. Callbacks
// are asked only when all conditions agree. With neither conditions nor callbacks the answer is
// true, and run() asks for the disconnect after its first pass.
bool Svc_EventLoop::shouldExit() {
  bool agreed = true;
  for (ExitCondition* c : exitConditions_) {
    if (c->forcesExit()) return true;
    if (!c->agreesToExit()) agreed = false;
  }
  if (!agreed) return false;
  for (ExitCallback cb : exitCallbacks_)
    if (!cb()) return false;
  return true;
}

// An action removed during a pass may still run from the copy, so it must not be deleted before
// the pass is over.
bool Svc_EventLoop::runOnce() {
  // Copies: a call may change the lists.
  std::vector<LoopAction*> actions = loopActions_;
  for (LoopAction* a : actions) a->run(nullptr);
  std::vector<LoopCallback> callbacks = loopCallbacks_;
  for (LoopCallback cb : callbacks) cb();
  std::vector<LoopAction*> shared = globalActions();
  for (LoopAction* a : shared) a->run(nullptr);
  IdleNotifier* notifier = getIdleNotifier();
  if (notifier != nullptr) {
    notifier->notifyIdle(false);
    notifier->notifyTimers(false);
    // The pass's only wait of its own; without a notifier runOnce returns as soon as the actions
    // are done.
    notifier->notifySocketActivity(getSleepTime(), true, true);
  }
  return true;
}

int32_t Svc_EventLoop::getSleepTime() {
  if (sleepTime_ != nullptr) return sleepTime_->getSleepTime();
  if (sleepCallback_ != nullptr) return sleepCallback_();
  if (g_defaultSleepTime != nullptr) return g_defaultSleepTime->getSleepTime();
  return kDefaultSleepMs;
}

bool Svc_EventLoop::addExitCondition(ExitCondition* condition) {
  exitConditions_.push_back(condition);
  return true;
}
bool Svc_EventLoop::removeExitCondition(ExitCondition* condition) {
  return removeFirst(&exitConditions_, condition);
}
bool Svc_EventLoop::addExitCallback(ExitCallback callback) {
  exitCallbacks_.push_back(callback);
  return true;
}
bool Svc_EventLoop::removeExitCallback(ExitCallback callback) {
  return removeFirst(&exitCallbacks_, callback);
}
// The class offers no way to take an object back, so it has to outlive the loop.
bool Svc_EventLoop::addShutdownObject(Svc_ShutdownObject* object) {
  shutdownObjects_.push_back(object);
  return true;
}
bool Svc_EventLoop::addShutdownCallback(ShutdownCallback callback) {
  shutdownCallbacks_.push_back(callback);
  return true;
}
bool Svc_EventLoop::addLoopAction(LoopAction* action) {
  loopActions_.push_back(action);
  return true;
}
bool Svc_EventLoop::removeLoopAction(LoopAction* action) {
  return removeFirst(&loopActions_, action);
}
bool Svc_EventLoop::addLoopCallback(LoopCallback callback) {
  loopCallbacks_.push_back(callback);
  return true;
}
bool Svc_EventLoop::removeLoopCallback(LoopCallback callback) {
  return removeFirst(&loopCallbacks_, callback);
}
bool Svc_EventLoop::setSleepTime(SleepTime* sleepTime) {
  sleepTime_ = sleepTime;
  return true;
}
bool Svc_EventLoop::setSleepCallback(SleepCallback callback) {
  sleepCallback_ = callback;
  return true;
}
