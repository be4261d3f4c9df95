// The pluggable service event loop: the exit vote, the disconnect requests
// of its passes, the order of per-pass work, sleep times and the
// destructor's notifications.
#include "services/svc_eventloop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/servicerouter_proxy.h"

namespace {

// A condition with a fixed vote that counts how often it was asked.
class Vote : public ExitCondition {
 public:
  // A true registerGlobally puts the condition on the process-wide list that loops take over when
  // they are made. The default keeps it off, so such a vote counts just in the loops it is added
  // to.
  Vote(bool agrees, bool forces, bool registerGlobally = false)
      : ExitCondition(registerGlobally), agrees_(agrees), forces_(forces) {}
  bool agreesToExit() override {
    // Counting the question lets a test prove that a condition was skipped, which the result of
    // the vote alone cannot show.
    ++asked;
    return agrees_;
  }
  bool forcesExit() override { return forces_; }
  void set(bool agrees) { agrees_ = agrees; }
  int32_t asked = 0;

 private:
  bool agrees_;
  bool forces_;
};

bool yes() { return true; }
bool no() { return false; }

TEST(SvcEventLoop, TheExitVote) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, bool>> votes;  // agrees, forces
    std::vector<bool (*)()> callbacks;
    bool exits;
  } cases[] = {
      {"nothing to ask", {}, {}, true},
      {"all agree", {{true, false}, {true, false}}, {}, true},
      {"one disagrees", {{true, false}, {false, false}}, {}, false},
      {"a later force wins over an earlier no", {{false, false}, {false, true}}, {}, true},
      {"callbacks asked after agreeing conditions", {{true, false}}, {yes, no}, false},
      {"callbacks alone", {}, {yes, yes}, true},
      {"a disagreeing condition skips the callbacks", {{false, false}}, {yes}, false},
  };
  // Every row gets a fresh loop. For the row with a later force, the first vote says no and the
  // second says no but forces, so shouldExit() is true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Svc_EventLoop loop;
    // The loop is handed plain pointers. The votes stay the test's own, and it deletes them once
    // the row's vote is done.
    std::vector<Vote*> votes;
    for (auto [agrees, forces] : c.votes) {
      votes.push_back(new Vote(agrees, forces));
      loop.addExitCondition(votes.back());
    }
    for (auto cb : c.callbacks) loop.addExitCallback(cb);
    EXPECT_EQ(loop.shouldExit(), c.exits);
    for (Vote* v : votes) delete v;
  }
  // A force ends the vote before later conditions are asked.
  Svc_EventLoop loop;
  // This condition disagrees but forces, so a true result can come from the force alone.
  Vote force(false, true), later(true, false);
  loop.addExitCondition(&force);
  loop.addExitCondition(&later);
  EXPECT_TRUE(loop.shouldExit());
  EXPECT_EQ(later.asked, 0);
  EXPECT_TRUE(loop.removeExitCondition(&force));
  EXPECT_FALSE(loop.removeExitCondition(&force));
  // With the force gone the remaining condition agrees, so the vote still passes, now by
  // agreement.
  EXPECT_TRUE(loop.shouldExit());
  EXPECT_FALSE(loop.removeExitCallback(yes));
}

TEST(SvcEventLoop, RegisteredConditionsJoinOnlyLoopsMadeAfterThem) {
  Vote before(false, false, true);
  Svc_EventLoop loop;
  // It would force an exit if it joined the earlier loop. The false result below shows that this
  // loop asks just the condition registered before it, while the next loop has both and is forced.
  Vote after(true, true, true);
  EXPECT_FALSE(loop.shouldExit());
  Svc_EventLoop later;
  EXPECT_TRUE(later.shouldExit());
  {
    // A destroyed condition leaves the process-wide list.
    Vote gone(false, false, true);
  }
  Svc_EventLoop last;
  EXPECT_TRUE(last.shouldExit());
}

class FixedSleep : public SleepTime {
 public:
  FixedSleep(int32_t ms, bool makeDefault) : SleepTime(makeDefault), ms_(ms) {}
  int32_t getSleepTime() override { return ms_; }

 private:
  int32_t ms_;
};

int32_t fiveMs() { return 5; }

// Sources are added from the weakest to the strongest, so each one must override the last: 1000
// with nothing set, 70 from the default object, 5 from the callback, 3 from the loop's own object.
TEST(SvcEventLoop, SleepTimeComesFromTheObjectTheCallbackTheDefaultOrIsOneSecond) {
  Svc_EventLoop loop;
  EXPECT_EQ(loop.getSleepTime(), 1000);
  auto* byDefault = new FixedSleep(70, true);
  EXPECT_EQ(loop.getSleepTime(), 70);
  loop.setSleepCallback(fiveMs);
  EXPECT_EQ(loop.getSleepTime(), 5);
  FixedSleep own(3, false);
  loop.setSleepTime(&own);
  EXPECT_EQ(loop.getSleepTime(), 3);
  EXPECT_TRUE(byDefault->isDefault());
  EXPECT_FALSE(own.isDefault());

  Svc_EventLoop plain;
  {
    // Another object's end leaves the default alone.
    FixedSleep other(9, false);
  }
  // This loop has neither object nor callback, so it reads the default at call time: 70 while that
  // object lives, 1000 after its deletion clears the default.
  EXPECT_EQ(plain.getSleepTime(), 70);
  delete byDefault;
  EXPECT_EQ(SleepTime::getDefault(), nullptr);
  EXPECT_EQ(plain.getSleepTime(), 1000);
}

// Points to a vector local to the running test. The steps write through it unchecked, so it must
// be set before a pass or a loop's end and cleared before the vector goes.
std::vector<std::string>* g_order = nullptr;

class Step : public LoopAction {
 public:
  Step(const char* name, bool registerGlobally) : LoopAction(registerGlobally), name_(name) {}
  void run(void*) override { g_order->push_back(name_); }

 private:
  const char* name_;
};

void callbackStep() { g_order->push_back("callback"); }

TEST(SvcEventLoop, APassRunsItsActionsItsCallbacksThenTheSharedActions) {
  std::vector<std::string> order;
  g_order = &order;
  // Made first but expected last: the order of a pass follows the kind of work, not the order of
  // registration.
  Step shared("shared", true);
  Step own("own", false);
  Svc_EventLoop loop;
  // Zero sleep keeps a pass from waiting the default second.
  FixedSleep quick(0, false);
  loop.setSleepTime(&quick);
  loop.addLoopCallback(callbackStep);
  loop.addLoopAction(&own);
  EXPECT_TRUE(loop.runOnce());
  EXPECT_EQ(order, (std::vector<std::string>{"own", "callback", "shared"}));
  EXPECT_TRUE(loop.removeLoopAction(&own));
  EXPECT_TRUE(loop.removeLoopCallback(callbackStep));
  EXPECT_FALSE(loop.removeLoopCallback(callbackStep));
  order.clear();
  loop.runOnce();
  // The shared action was not added to this loop, so emptying the loop's own lists leaves it
  // running.
  EXPECT_EQ(order, (std::vector<std::string>{"shared"}));
  g_order = nullptr;
}

class Told : public Svc_ShutdownObject {
 public:
  explicit Told(const char* name) : name_(name) {}
  void loopDestroyed() override { g_order->push_back(name_); }

 private:
  const char* name_;
};

void toldCallback() { g_order->push_back("callback"); }

TEST(SvcEventLoop, DestroyingTheLoopTellsObjectsThenCallbacks) {
  std::vector<std::string> order;
  g_order = &order;
  // Declared outside the inner block so that both outlive the loop, whose destructor calls them.
  Told a("a"), b("b");
  {
    Svc_EventLoop loop;
    // Added before the objects, yet expected after them.
    loop.addShutdownCallback(toldCallback);
    loop.addShutdownObject(&a);
    loop.addShutdownObject(&b);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "callback"}));
  g_order = nullptr;
}

// --- run: the global proxy (not connected, so alive) stands for the
// client; its shutdown listeners show each disconnect request.

int32_t g_pass = 0;
// Number of passes that run with the client present; the Counter drops the client in the pass
// after it.
int32_t g_lastPass = 0;
std::vector<int32_t>* g_requests = nullptr;

class Requests : public SRProxyShutdownListener {
 public:
  Requests() : SRProxyShutdownListener(nullptr) {}
  void shutdown(ServiceRouter_Proxy* proxy) override {
    // Storing the pass number shows when a request came as well as how many there were.
    g_requests->push_back(g_pass);
    proxy->addShutdownListener(this);  // told once per request
  }
};

class Counter : public LoopAction {
 public:
  Counter() : LoopAction(false) {}
  void run(void*) override {
    // The increment comes first: with g_lastPass at 3, the fourth run resets the global proxy, and
    // run() ends because its client is gone.
    if (++g_pass > g_lastPass) servicerouter_proxy_reset_for_test();
  }
};

struct RunFixture {
  std::vector<int32_t> requests;
  Requests listener;
  Counter counter;
  FixedSleep quick{0, false};
  // Declared last and so destroyed first, while the counter and the sleep object it points to
  // still exist.
  Svc_EventLoop loop;
  explicit RunFixture(int32_t passes) {
    // Drops a proxy left by an earlier test, so the listener goes onto a new one and the pass
    // count starts with it.
    servicerouter_proxy_reset_for_test();
    g_pass = 0;
    g_lastPass = passes;
    g_requests = &requests;
    ServiceRouter_Proxy::global()->addShutdownListener(&listener);
    loop.addLoopAction(&counter);
    loop.setSleepTime(&quick);
  }
  ~RunFixture() { g_requests = nullptr; }
};

TEST(SvcEventLoopRun, NoConditionsAsksToDisconnectInTheFirstPass) {
  RunFixture f(3);
  EXPECT_TRUE(f.loop.run());
  EXPECT_EQ(ServiceRouter_Proxy::globalIfAny(), nullptr);
  // Asked once; the 30 s have not passed for a second request.
  EXPECT_EQ(f.requests, (std::vector<int32_t>{1}));
}

int32_t g_disagreeAt = 0;
bool agreeExceptOnePass() { return g_pass != g_disagreeAt; }

TEST(SvcEventLoopRun, ANoBetweenTwoAgreementsAsksAgainAtOnce) {
  // The callback is asked after the Counter has run, so g_pass is the current pass. Pass 1 agrees
  // and asks, pass 3 disagrees, and pass 4 agrees and asks again without waiting for the 30 s.
  RunFixture f(5);
  g_disagreeAt = 3;
  f.loop.addExitCallback(agreeExceptOnePass);
  f.loop.run();
  EXPECT_EQ(f.requests, (std::vector<int32_t>{1, 4}));
}

TEST(SvcEventLoopRun, WithoutAClientTheLoopEndsAtOnce) {
  servicerouter_proxy_reset_for_test();
  std::vector<std::string> order;
  g_order = &order;
  Step own("own", false);
  Svc_EventLoop loop;
  loop.addLoopAction(&own);
  EXPECT_TRUE(loop.run());
  // An empty list shows that run() looks for the client before its first pass, not after it.
  EXPECT_TRUE(order.empty());
  g_order = nullptr;
}

}  // namespace
