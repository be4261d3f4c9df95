// A ready-made main loop for a service plugin: turns the event loop while
// the service-router client is alive, asks pluggable exit conditions
// whether the plugin may end, and then asks the router to let it go.
#pragma once
#include <cstdint>
#include <vector>

// Votes on whether the plugin may end. Registered ones join every loop
// constructed afterwards.
class ExitCondition {
 public:
  ExitCondition() = default;
  explicit ExitCondition(bool registerGlobally);
  // Leaves the process-wide list, so no later loop takes a dead condition.
  virtual ~ExitCondition();
  ExitCondition(const ExitCondition&) = delete;
  ExitCondition& operator=(const ExitCondition&) = delete;
  virtual bool agreesToExit() = 0;
  // True ends the vote at once: the plugin exits.
  virtual bool forcesExit() = 0;
};

// Work done in every pass of a loop.
class LoopAction {
 public:
  explicit LoopAction(bool registerGlobally);
  virtual ~LoopAction();
  LoopAction(const LoopAction&) = delete;
  LoopAction& operator=(const LoopAction&) = delete;
  virtual void run(void* argument) = 0;
  bool isRegistered() const { return registered_; }

 private:
  bool registered_ = false;
};

// How long a pass waits for socket activity.
class SleepTime {
 public:
  explicit SleepTime(bool makeDefault);
  virtual ~SleepTime();
  SleepTime(const SleepTime&) = delete;
  SleepTime& operator=(const SleepTime&) = delete;
  virtual int32_t getSleepTime() = 0;
  bool isDefault() const;
  static SleepTime* getDefault();
};

// Told when a loop is destroyed.
class Svc_ShutdownObject {
 public:
  virtual ~Svc_ShutdownObject() = default;
  virtual void loopDestroyed() = 0;
};

class Svc_EventLoop {
 public:
  using ExitCallback = bool (*)();
  using ShutdownCallback = void (*)();
  using LoopCallback = void (*)();
  using SleepCallback = int32_t (*)();

  // Takes every exit condition registered so far.
  Svc_EventLoop();
  virtual ~Svc_EventLoop();
  Svc_EventLoop(const Svc_EventLoop&) = delete;
  Svc_EventLoop& operator=(const Svc_EventLoop&) = delete;

  // Passes until the service-router client is gone; asks the router to
  // disconnect once the exit conditions agree, again at most every 30 s.
  virtual bool run();
  virtual bool shouldExit();
  virtual bool runOnce();
  // The wait of a pass in ms: the object's, the callback's, the default
  // object's, else 1000.
  virtual int32_t getSleepTime();

  bool addExitCondition(ExitCondition* condition);
  bool removeExitCondition(ExitCondition* condition);
  bool addExitCallback(ExitCallback callback);
  bool removeExitCallback(ExitCallback callback);
  bool addShutdownObject(Svc_ShutdownObject* object);
  bool addShutdownCallback(ShutdownCallback callback);
  bool addLoopAction(LoopAction* action);
  bool removeLoopAction(LoopAction* action);
  bool addLoopCallback(LoopCallback callback);
  bool removeLoopCallback(LoopCallback callback);
  bool setSleepTime(SleepTime* sleepTime);
  bool setSleepCallback(SleepCallback callback);

  static constexpr int32_t kDefaultSleepMs = 1000;
  static constexpr int32_t kDisconnectRepeatMs = 30000;

 private:
  std::vector<ExitCondition*> exitConditions_;
  std::vector<ExitCallback> exitCallbacks_;
  std::vector<Svc_ShutdownObject*> shutdownObjects_;
  std::vector<ShutdownCallback> shutdownCallbacks_;
  std::vector<LoopAction*> loopActions_;
  std::vector<LoopCallback> loopCallbacks_;
  SleepTime* sleepTime_ = nullptr;
  SleepCallback sleepCallback_ = nullptr;
};
